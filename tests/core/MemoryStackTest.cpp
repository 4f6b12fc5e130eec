/*
 * Tests GrowingMemoryStack, whose pushes hand out heap blocks that pops keep cached for reuse, and
 * MemoryStackScope, which pops its own pushes when it ends. A hook on both system heaps counts
 * every real allocation, so a test can tell a reused block from a new one. A stub GPU API counts
 * the pinning done by page-locked pushes. The tests read the stack's block, size and depth arrays
 * directly, capture reports as boxes, and run process-wide or fatal cases in child processes.
 */
#include "core/MemoryStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "GPUApiStub.h"
#include "Recorders.h"
#include "core/Allocator.h"
#include "core/ErrorReport.h"
#include "core/GPUApi.h"
#include "plat/Heap.h"

namespace {

// Every request that reaches a system heap; the hooks never make one fail.
std::atomic<int64_t> gHeapAllocations{0};
// Size of the most recent heap request, which for a push is larger than the size pushed.
std::atomic<std::size_t> gLastHeapBytes{0};

bool countingHook(std::size_t bytes) {
    ++gHeapAllocations;
    gLastHeapBytes = bytes;
    return false;
}

// Pinning always succeeds and is counted; the GPU allocation calls do nothing.
class CountingPinApi : public GPUApiStub {
public:
    int getAPIType() override { return 0; }
    uint64_t mallocGPU(uint64_t) override { return 0; }
    void freeGPU(uint64_t) override {}
    bool pinMemory(void*, uint64_t) override {
        ++pins;
        return true;
    }
    void unpinMemory(void*) override { ++unpins; }
    int64_t pins = 0;
    int64_t unpins = 0;
};

class MemoryStackTest : public testing::Test {
protected:
    void SetUp() override {
        gHeapAllocations = 0;
        plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, &countingHook);
        plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, &countingHook);
    }
    // A test's stub lives on its own stack, so the global pointer is cleared before the stub goes
    // away.
    void TearDown() override {
        plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, nullptr);
        plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, nullptr);
        cudaApi.store(nullptr);
    }

    GrowingMemoryStack stack;
};

TEST_F(MemoryStackTest, CachedBlocksAreReusedSwappedDownOrReplaced) {
    void* a = stack.push(100, 0x11);
    void* b = stack.push(300, 0x11);
    stack.pop();
    stack.pop();
    EXPECT_EQ(gHeapAllocations.load(), 2);

    // The same size again takes the block at the depth without allocating.
    EXPECT_EQ(stack.push(100, 0x11), a);
    stack.pop();
    EXPECT_EQ(gHeapAllocations.load(), 2);

    // A larger request finds the larger cached block further up and swaps it down.
    EXPECT_EQ(stack.push(200, 0x11), b);
    // a (100 bytes) at the depth is too small for 200, so b (300 bytes) moved down from slot 1 to
    // slot 0 and a took slot 1.
    EXPECT_EQ(stack.blocks[0][0], b);
    EXPECT_EQ(stack.blocks[0][1], a);
    EXPECT_EQ(stack.blockSizes[0][0], 300);
    EXPECT_EQ(stack.blockSizes[0][1], 100);
    stack.pop();
    EXPECT_EQ(gHeapAllocations.load(), 2);

    // Larger than every cached block: the block at the depth is replaced by one of exactly that size.
    void* c = stack.push(1000, 0x11);
    // Nothing cached fits 1000, so the block at slot 0 is replaced; the heap is asked for 1056
    // bytes, 56 more than pushed, and a stays at slot 1.
    EXPECT_EQ(gHeapAllocations.load(), 3);
    EXPECT_EQ(gLastHeapBytes.load(), 1000u + 56u);
    EXPECT_EQ(stack.blockSizes[0][0], 1000);
    EXPECT_EQ(stack.blocks[0][1], a);
    std::memset(c, 0, 1000);
    stack.pop();
}

// The cached sizes are 50, 500, 400 and 400 in slots 0 to 3. For 300 the smallest fitting size is
// 400, and of the two the lower slot 2 wins; swapping it to slot 0 leaves 400, 500, 50, 400.
TEST_F(MemoryStackTest, BestFitTakesTheSmallestFittingBlockAndTheLowestOfEqualOnes) {
    stack.push(50, 0x11);
    stack.push(500, 0x11);
    void* first400 = stack.push(400, 0x11);
    void* second400 = stack.push(400, 0x11);
    for (int i = 0; i < 4; ++i) stack.pop();
    EXPECT_EQ(stack.push(300, 0x11), first400);
    EXPECT_EQ(stack.blockSizes[0][0], 400);
    EXPECT_EQ(stack.blockSizes[0][1], 500);
    EXPECT_EQ(stack.blockSizes[0][2], 50);
    EXPECT_EQ(stack.blockSizes[0][3], 400);

    // Exactly a cached block's size fits it, at the depth (500) and further up (the second 400 past the
    // 50 at the depth): no new allocation.
    const int64_t allocations = gHeapAllocations.load();
    stack.push(500, 0x11);
    EXPECT_EQ(stack.push(400, 0x11), second400);
    EXPECT_EQ(gHeapAllocations.load(), allocations);
    for (int i = 0; i < 3; ++i) stack.pop();
}

// Sizes are in bytes and each part starts on a 32-byte boundary: a's 1 byte takes 32 and b's 33
// bytes take 64, so the block is exactly 96 bytes. A size of 0 sets its pointer to null and uses
// no space.
TEST_F(MemoryStackTest, PushListCarvesAlignedPartsAndNullForSizeZero) {
    uint8_t* a = nullptr;
    float* b = nullptr;
    double sentinel = 0;
    double* c = &sentinel; // must be overwritten with null
    void* end = stack.pushList(0x22, {{&a, 1}, {&b, 33}, {&c, 0}});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 32, 0u);
    EXPECT_EQ(reinterpret_cast<char*>(b) - reinterpret_cast<char*>(a), 32);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(static_cast<char*>(end) - reinterpret_cast<char*>(a), 96);
    EXPECT_EQ(stack.blockSizes[0][0], 96);
    EXPECT_EQ(stack.depth[0], 1);
    std::memset(a, 1, 96);
    stack.pop();
    EXPECT_EQ(stack.depth[0], 0);
}

// pushCount counts pushes while depth counts occupied slots. A list of only zero sizes raises the
// first but not the second, and its pop must balance it without a report.
TEST_F(MemoryStackTest, ListOfZeroSizesTakesNoSlotButCountsAsAPush) {
    BoxRecorder boxes;
    float sentinel = 0;
    float* a = &sentinel;
    void* end = stack.pushList(0x22, {{&a, 0}});
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(end, nullptr);
    EXPECT_EQ(stack.depth[0], 0);
    EXPECT_EQ(stack.pushCount, 1);
    EXPECT_EQ(gHeapAllocations.load(), 0);
    stack.pop();
    EXPECT_EQ(stack.pushCount, 0);
    EXPECT_EQ(boxes.count(), 0u);
}

// The recorder is created after the balanced pair, so it sees only the extra pop.
TEST_F(MemoryStackTest, PopOnAnEmptyStackReportsAndChangesNothing) {
    stack.push(64, 0x11);
    stack.pop();
    BoxRecorder boxes;
    stack.pop();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, "Assertion failed!");
    EXPECT_EQ(boxes.boxes()[0].text, "Error: CPU stack imbalance\nID1: 0x91A98401\nID2: 0x0");
    EXPECT_EQ(stack.pushCount, 0);
    EXPECT_EQ(stack.depth[0], 0);
    EXPECT_NE(stack.blocks[0][0], nullptr); // the cached block is kept
}

// freeAll frees only cached blocks above the current depth and resets their sizes; the block held
// by the open push survives until it is popped.
TEST_F(MemoryStackTest, FreeAllReleasesOnlyBlocksNoPushHolds) {
    void* held = stack.push(64, 0x11);
    stack.push(128, 0x11);
    stack.push(256, 0x11);
    stack.pop();
    stack.pop();
    stack.freeAll();
    EXPECT_EQ(stack.blocks[0][0], held);
    EXPECT_EQ(stack.blocks[0][1], nullptr);
    EXPECT_EQ(stack.blockSizes[0][1], 0);
    EXPECT_EQ(stack.blocks[0][2], nullptr);
    stack.pop();
    stack.freeAll();
    EXPECT_EQ(stack.blocks[0][0], nullptr);
}

TEST_F(MemoryStackTest, ScopePopsItsPushesAlsoDuringUnwinding) {
    stack.push(16, 0x11); // an outer push the scope must not touch
    try {
        MemoryStackScope scope(&stack);
        float* a = nullptr;
        int32_t* b = nullptr;
        void* end = scope.push(0x33, {{&a, int64_t{10} * 4}, {&b, std::size_t{3}}});
        // 40 bytes round up to 64 and 3 bytes to 32.
        EXPECT_EQ(static_cast<char*>(end) - reinterpret_cast<char*>(a), 64 + 32);
        scope.push(0x33, {{&a, 8}});
        EXPECT_EQ(scope.pushCount, 2);
        EXPECT_EQ(stack.pushCount, 3);
        throw std::runtime_error("stage failed");
    } catch (const std::runtime_error&) {
    }
    // The scope's destructor popped exactly its two pushes while the exception unwound, leaving
    // the outer push in place.
    EXPECT_EQ(stack.pushCount, 1);
    EXPECT_EQ(stack.depth[0], 1);
    stack.pop();
}

// Each frame pushes the same sizes in the same order, so after the first frame every push finds
// its cached block. That means no further heap requests and no second pinning of the page-locked
// staging block, which freeAll unpins once.
TEST_F(MemoryStackTest, RepeatedWorkloadAllocatesAndPinsNothingAfterItsFirstFrame) {
    CountingPinApi cuda;
    cudaApi.store(&cuda);
    auto frame = [&] {
        MemoryStackScope outer(&stack);
        float* plane = nullptr;
        float* rows = nullptr;
        outer.push(0x44, {{&plane, 5000000}, {&rows, 4096}});
        void* staging = stack.pushPageLocked(100000, 0x44);
        {
            MemoryStackScope inner(&stack);
            uint8_t* mask = nullptr;
            inner.push(0x44, {{&mask, 200}});
            inner.push(0x44, {{&mask, 0}});
            void* scratch = stack.push(3000, 0x44);
            std::memset(scratch, 0, 3000);
            stack.pop();
        }
        std::memset(staging, 0, 100000);
        stack.pop();
    };
    frame();
    const int64_t allocations = gHeapAllocations.load();
    const int64_t pins = cuda.pins;
    EXPECT_GT(allocations, 0);
    EXPECT_EQ(pins, 1);
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(gHeapAllocations.load(), allocations);
    EXPECT_EQ(cuda.pins, pins);
    EXPECT_EQ(stack.pushCount, 0);

    stack.freeAll();
    EXPECT_EQ(cuda.unpins, 1);
}

// The balance report is process-wide state, so it is checked in a child process.
TEST_F(MemoryStackTest, BalanceIsReportedOncePerProcess) {
    // Two stacks are destroyed with three pushes outstanding each, yet only one report appears.
    // The held blocks are freed by hand, and the child's exit code carries any EXPECT failure back
    // to the parent.
    EXPECT_EXIT(
        {
            BoxRecorder boxes;
            void* held[6] = {};
            for (int s = 0; s < 2; ++s) {
                auto unbalanced = std::make_unique<GrowingMemoryStack>();
                for (int i = 0; i < 3; ++i) held[s * 3 + i] = unbalanced->push(64, 0x55);
                unbalanced->push(64, 0x55);
                unbalanced->pop(); // a cached block, released by the destructor
            }
            // Blocks of outstanding pushes are not released by the destructor.
            for (void* p : held) Free(p);
            const auto shown = boxes.boxes();
            EXPECT_EQ(shown.size(), 1u);
            if (!shown.empty()) {
                EXPECT_EQ(shown[0].title, "Error!");
                EXPECT_EQ(
                    shown[0].text,
                    "Line: 601\nFunc: GrowingMemoryStack::~GrowingMemoryStack\nError: Balance: 3\nID1: 0x0\n"
                    "ID2: 0x0");
            }
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// 96 outstanding pushes are allowed. The 97th, even a zero-size list or a page-locked push, stops
// the process with the fatal exit code and the message on stderr. Each EXPECT_EXIT runs in its own
// child, so the parent's stack stays empty.
TEST_F(MemoryStackTest, NinetySeventhOutstandingPushIsAFatalStop) {
    EXPECT_EXIT(
        {
            float* p = nullptr;
            for (int i = 0; i < 96; ++i) stack.pushList(0x66, {{&p, 0}});
            stack.pushList(0x66, {{&p, 0}});
        },
        testing::ExitedWithCode(kFatalStopExitCode),
        "Error: Memory stack overflow!\nID1: 0x1491A014\nID2: 0x0");
    EXPECT_EXIT(
        {
            for (int i = 0; i < 96; ++i) stack.push(8, 0x66);
            stack.pushPageLocked(8, 0x66);
        },
        testing::ExitedWithCode(kFatalStopExitCode),
        "Error: Memory stack overflow!\nID1: 0x1491A014\nID2: 0x0");
}

} // namespace
