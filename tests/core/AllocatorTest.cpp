/*
 * Tests the block allocator: which system or host source serves a request, the header and
 * alignment it writes in front of each block, and what happens when memory runs out (quiet null, a
 * retrying box, std::bad_alloc or process exit). It also covers page-locked blocks, which are
 * pinned with whichever GPU interfaces are stored in cudaApi and openclApi, limited by
 * per-interface caps. The fixture installs counting failure hooks on both system heaps, so each
 * test can steer and observe which source was asked and for how many bytes. It clears the
 * interfaces and caps afterwards, because both are process-wide state.
 */
#include "core/Allocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "GPUApiStub.h"
#include "Recorders.h"
#include "core/ErrorReport.h"
#include "core/GPUApi.h"
#include "plat/Heap.h"

namespace {

// What each system source was asked for, and whether it must fail.
std::atomic<int64_t> gRuntimeAsks{0};
std::atomic<int64_t> gGlobalAsks{0};
std::atomic<std::size_t> gLastRuntimeBytes{0};
std::atomic<std::size_t> gLastGlobalBytes{0};
// The hooks read these on every ask, so a test can flip them mid-allocation, as the box callbacks
// do, to end a retry loop.
std::atomic<bool> gRuntimeFails{false};
std::atomic<bool> gGlobalFails{false};

// Counts the ask and records its byte count; a true return tells the heap to treat this request as
// failed.
bool runtimeHook(std::size_t bytes) {
    ++gRuntimeAsks;
    gLastRuntimeBytes = bytes;
    return gRuntimeFails.load();
}

bool globalHook(std::size_t bytes) {
    ++gGlobalAsks;
    gLastGlobalBytes = bytes;
    return gGlobalFails.load();
}

// Pinning stand-in for one GPU interface.
class FakePinApi : public GPUApiStub {
public:
    explicit FakePinApi(int api) : api_(api) {}
    int getAPIType() override { return api_; }
    uint64_t mallocGPU(uint64_t) override { return 0; }
    void freeGPU(uint64_t) override {}
    // Records every attempt, including refused ones, so tests can tell a refused pin from a pin
    // that was never tried.
    bool pinMemory(void* host, uint64_t bytes) override {
        pins.emplace_back(host, bytes);
        return !refuse;
    }
    void unpinMemory(void* host) override { unpins.push_back(host); }

    std::vector<std::pair<void*, uint64_t>> pins;
    std::vector<void*> unpins;
    bool refuse = false;

private:
    int api_;
};

class AllocatorTest : public testing::Test {
protected:
    // Counters and failure flags are reset before each test because they are globals shared by all
    // tests. The starting pinned totals are saved because those totals persist across tests, so
    // checks compare differences against them.
    void SetUp() override {
        gRuntimeAsks = 0;
        gGlobalAsks = 0;
        gRuntimeFails = false;
        gGlobalFails = false;
        plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, &runtimeHook);
        plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, &globalHook);
        cudaTotal0 = pinnedTotal(0);
        openclTotal0 = pinnedTotal(1);
    }
    // The fake interfaces are locals of each test, so the stored pointers must be cleared before
    // they go out of scope. A cap of -1 restores the unlimited value, int64 max.
    void TearDown() override {
        plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, nullptr);
        plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, nullptr);
        cudaApi.store(nullptr);
        openclApi.store(nullptr);
        setPinningCapMegabytes(0, -1);
        setPinningCapMegabytes(1, -1);
    }

    int64_t cudaTotal0 = 0;
    int64_t openclTotal0 = 0;
};

uintptr_t addr(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// The header and the placement of a block of size bytes from a source asked for size + 56.
void expectWellFormed(void* p, int64_t size, int32_t kind) {
    ASSERT_NE(p, nullptr);
    // The returned block is expected to be 32-byte aligned.
    EXPECT_EQ(addr(p) % 32, 0u);
    const BlockHeader* header = blockHeaderOf(p);
    EXPECT_EQ(header->kind, kind);
    // A block from Malloc is never pinned with either interface.
    EXPECT_EQ(header->pinnedCUDA, 0);
    EXPECT_EQ(header->pinnedOpenCL, 0);
    EXPECT_EQ(header->size, size);
    // The user pointer is raw + 55 rounded down to a multiple of 32, so it sits 24 to 55 bytes
    // after raw. For example, raw 0x1001 gives 0x1038 & ~31 = 0x1020, which is 31 bytes in. That
    // leaves room for the header, and p + size stays within the size + 56 bytes asked for.
    EXPECT_EQ(addr(p), (addr(header->rawPointer) + 55) & ~uintptr_t{31});
    if (size > 0) std::memset(p, 0xA5, static_cast<std::size_t>(size)); // the sanitizer checks the bounds
}

TEST_F(AllocatorTest, SizeChoosesTheSourceAtTheRuntimeHeapLimit) {
    struct Case {
        int64_t size;
        int32_t kind;
        bool runtimeAsked;
    };
    // Sizes below 4000000 go to the runtime heap. At 4000000 the global heap is used and the
    // runtime heap is not asked at all. A size of 0 still gets a header-bearing block.
    const Case cases[] = {
        {0, kBlockRuntimeHeap, true},
        {1, kBlockRuntimeHeap, true},
        {3999999, kBlockRuntimeHeap, true},
        {4000000, kBlockGlobalHeap, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        gRuntimeAsks = 0;
        gGlobalAsks = 0;
        void* p = Malloc(c.size, 0x1234);
        expectWellFormed(p, c.size, c.kind);
        EXPECT_EQ(gRuntimeAsks.load(), c.runtimeAsked ? 1 : 0);
        EXPECT_EQ(gGlobalAsks.load(), c.runtimeAsked ? 0 : 1);
        const std::size_t asked = c.runtimeAsked ? gLastRuntimeBytes.load() : gLastGlobalBytes.load();
        // Every source request adds the fixed 56-byte overhead to the size.
        EXPECT_EQ(asked, static_cast<std::size_t>(c.size + 56));
        Free(p);
    }
}

TEST_F(AllocatorTest, FailingRuntimeHeapFallsBackToTheGlobalHeap) {
    // Only the runtime heap fails, so the block must come from the global heap after exactly one
    // runtime ask.
    gRuntimeFails = true;
    void* p = Malloc(100, 0x1234);
    expectWellFormed(p, 100, kBlockGlobalHeap);
    EXPECT_EQ(gRuntimeAsks.load(), 1);
    Free(p);
}

TEST_F(AllocatorTest, QuietTagGivesNullWithoutABox) {
    BoxRecorder boxes;
    // Both sources fail, yet the quiet tag makes both allocation paths return null without showing
    // any box.
    gRuntimeFails = true;
    gGlobalFails = true;
    EXPECT_EQ(Malloc(100, kQuietFailureTag), nullptr);
    EXPECT_EQ(MallocPageLocked(100, kQuietFailureTag), nullptr);
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(AllocatorTest, ExhaustedMemoryShowsTheBoxAndRetriesUntilMemoryComes) {
    BoxRecorder boxes;
    // The callback runs as each box is shown. When the second box is shown it lets memory come
    // back, so the retry after it succeeds and exactly two identical boxes are expected.
    boxes.onBox([&](const plat::BoxRequest&) {
        if (boxes.count() == 2) {
            gRuntimeFails = false;
            gGlobalFails = false;
        }
    });
    gRuntimeFails = true;
    gGlobalFails = true;

    void* p = Malloc(1234, 0xABCD1234);
    expectWellFormed(p, 1234, kBlockRuntimeHeap);
    Free(p);

    // The text shows the size in decimal and the tag in lowercase hexadecimal.
    const std::string expected =
        "Line: 280\nFunc: Malloc\nError: Zephra Video (64 bit) cannot get free memory block from the "
        "operating "
        "system (or plug-in host).\n(1234-byte memory block is requested from: abcd1234)\n\nPlease make more "
        "memory available for application and retry.\nID1: 0x0\nID2: 0x0";
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 2u);
    for (const plat::BoxRequest& box : shown) {
        EXPECT_EQ(box.title, "Error!");
        EXPECT_EQ(box.text, expected);
        EXPECT_EQ(box.buttons, plat::BoxButtons::Ok);
    }
}

// A program that reports a shortage of memory itself asks for std::bad_alloc in place of the box that
// retries, and can count the refusals; the quiet tag still gives null, and the switch off brings the box
// back.
TEST_F(AllocatorTest, ExhaustedMemoryIsABadAllocWhereTheProgramAsks) {
    BoxRecorder boxes;
    gRuntimeFails = true;
    gGlobalFails = true;
    setAllocationFailureThrows(true);
    const uint64_t before = refusedAllocations();
    // Both throwing calls count as refusals. The quiet-tag null does not, so the counter grows by
    // exactly 2.
    EXPECT_THROW(Malloc(1234, 0xABCD1234), std::bad_alloc);
    EXPECT_THROW(MallocPageLocked(1234, 0xABCD1234), std::bad_alloc);
    EXPECT_EQ(Malloc(100, kQuietFailureTag), nullptr);
    EXPECT_EQ(refusedAllocations() - before, 2u);
    EXPECT_EQ(boxes.count(), 0u);
    setAllocationFailureThrows(false);
    // With throwing switched off, the box returns. The callback restores memory at the first box,
    // so one box is shown.
    boxes.onBox([&](const plat::BoxRequest&) { gRuntimeFails = gGlobalFails = false; });
    void* p = Malloc(1234, 0xABCD1234);
    EXPECT_EQ(boxes.count(), 1u);
    Free(p);
}

// An answer other than OK means nobody can free memory: the process ends after that one box. The box
// prints the low 32 bits of the size as a signed number.
TEST_F(AllocatorTest, BoxAnsweredOtherThanOkEndsTheProcess) {
    // In the child, 0x1FFFFFFFE has low 32 bits 0xFFFFFFFE, which is printed as -2, and tag 5 is
    // printed as "5". The regex requires stderr to hold only the one box line, so reaching
    // "returned" would fail the test.
    EXPECT_EXIT(
        {
            BoxRecorder boxes;
            boxes.setAnswer(plat::BoxAnswer::Cancel);
            boxes.onBox(
                [](const plat::BoxRequest& box) { std::fprintf(stderr, "<%s>\n", box.text.c_str()); });
            gRuntimeFails = true;
            gGlobalFails = true;
            Malloc(int64_t{0x1FFFFFFFE}, 0x5);
            std::fprintf(stderr, "returned\n");
        },
        testing::ExitedWithCode(kFatalStopExitCode),
        "^<[^<]*\\(-2-byte memory block is requested from: 5\\)[^<]*>\n$");
}

TEST_F(AllocatorTest, PageLockedWithoutInterfaceIsAPlainBlock) {
    // With no interface stored, the page-locked call yields the same layout and source as Malloc.
    void* p = MallocPageLocked(5000, 0x1234);
    expectWellFormed(p, 5000, kBlockRuntimeHeap);
    Free(p);
}

TEST_F(AllocatorTest, PageLockedStartsOnAPageAndPinsWholePages) {
    FakePinApi cuda(0);
    cudaApi.store(&cuda);
    // Sizes of 1, 4096 and 5000 pin 4096, 4096 and 8192 bytes respectively, since the pinned
    // length is the size rounded up to whole 4096-byte pages.
    for (int64_t size : {int64_t{1}, int64_t{4096}, int64_t{5000}}) {
        SCOPED_TRACE(size);
        cuda.pins.clear();
        cuda.unpins.clear();
        void* s = MallocPageLocked(size, 0x1234);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(addr(s) % 4096, 0u);
        const BlockHeader* header = blockHeaderOf(s);
        // Page-locked blocks record size + 8192 in the header, and that amount is what the pinned
        // total grows by.
        EXPECT_EQ(header->size, size + 8192);
        EXPECT_EQ(header->pinnedCUDA, 1);
        EXPECT_EQ(header->pinnedOpenCL, 0);
        const uintptr_t raw = addr(header->rawPointer);
        // The page-aligned start keeps at least the 24 header bytes after raw and ends within the
        // size + 8192 + 56 bytes obtained.
        EXPECT_GE(addr(s), raw + 24);
        EXPECT_LE(addr(s) + size, raw + size + 8192 + 56);
        std::memset(s, 0x5A, static_cast<std::size_t>(size));

        ASSERT_EQ(cuda.pins.size(), 1u);
        EXPECT_EQ(cuda.pins[0].first, s);
        EXPECT_EQ(cuda.pins[0].second, static_cast<uint64_t>((size + 4095) / 4096 * 4096));
        EXPECT_EQ(pinnedTotal(0) - cudaTotal0, size + 8192);

        Free(s);
        ASSERT_EQ(cuda.unpins.size(), 1u);
        EXPECT_EQ(cuda.unpins[0], s);
        EXPECT_EQ(pinnedTotal(0), cudaTotal0);
    }
}

TEST_F(AllocatorTest, PinningStopsWhereTotalPlusRequestReachesTheCap) {
    FakePinApi cuda(0);
    cudaApi.store(&cuda);
    // A 1-megabyte cap is 1048576 bytes. cudaTotal0 must be 0 here so that the cap arithmetic
    // starts from nothing.
    setPinningCapMegabytes(0, 1);
    ASSERT_EQ(pinningCap(0), 1048576);
    ASSERT_EQ(cudaTotal0, 0);

    // 0 + 1048576 reaches the cap, so this block is not pinned. The block is still returned, only
    // unpinned.
    void* atCap = MallocPageLocked(1048576, 0x1234);
    EXPECT_EQ(blockHeaderOf(atCap)->pinnedCUDA, 0);
    EXPECT_TRUE(cuda.pins.empty());
    EXPECT_EQ(pinnedTotal(0), 0);

    // 0 + 1048575 is below the cap, so this block is pinned. The check uses the requested size,
    // while the total grows by the header size, 1048575 + 8192.
    void* below = MallocPageLocked(1048575, 0x1234);
    EXPECT_EQ(blockHeaderOf(below)->pinnedCUDA, 1);
    EXPECT_EQ(pinnedTotal(0), 1048575 + 8192);

    void* small = MallocPageLocked(1, 0x1234); // the total already counts the first pinned block
    EXPECT_EQ(blockHeaderOf(small)->pinnedCUDA, 0);
    EXPECT_EQ(pinnedTotal(0), 1048575 + 8192);

    // Freeing unpinned blocks must not call unpin; only the pinned block is unpinned, which brings
    // the total back to 0.
    Free(small);
    Free(atCap);
    EXPECT_EQ(cuda.unpins.size(), 0u);
    Free(below);
    EXPECT_EQ(cuda.unpins.size(), 1u);
    EXPECT_EQ(pinnedTotal(0), 0);

    setPinningCapMegabytes(0, -1);
    EXPECT_EQ(pinningCap(0), std::numeric_limits<int64_t>::max());
}

TEST_F(AllocatorTest, RefusedPinLeavesTheBlockUnpinned) {
    FakePinApi cuda(0);
    // The pin is attempted once and refused. The block stays page-aligned but unpinned, is not
    // counted, and is not unpinned on Free.
    cuda.refuse = true;
    cudaApi.store(&cuda);
    void* s = MallocPageLocked(100, 0x1234);
    EXPECT_EQ(addr(s) % 4096, 0u);
    EXPECT_EQ(blockHeaderOf(s)->pinnedCUDA, 0);
    EXPECT_EQ(cuda.pins.size(), 1u);
    EXPECT_EQ(pinnedTotal(0), cudaTotal0);
    std::memset(s, 0, 100);
    Free(s);
    EXPECT_TRUE(cuda.unpins.empty());
}

TEST_F(AllocatorTest, BlockPinnedWithBothInterfacesIsUnpinnedWithBoth) {
    FakePinApi cuda(0);
    FakePinApi opencl(1);
    openclApi.store(&opencl);
    cudaApi.store(&cuda);
    // Each stored interface pins the same pointer, and each interface's total grows by size + 8192
    // independently.
    void* s = MallocPageLocked(10000, 0x1234);
    EXPECT_EQ(blockHeaderOf(s)->pinnedCUDA, 1);
    EXPECT_EQ(blockHeaderOf(s)->pinnedOpenCL, 1);
    EXPECT_EQ(pinnedTotal(0) - cudaTotal0, 10000 + 8192);
    EXPECT_EQ(pinnedTotal(1) - openclTotal0, 10000 + 8192);

    Free(s);
    EXPECT_EQ(cuda.unpins, std::vector<void*>{s});
    EXPECT_EQ(opencl.unpins, std::vector<void*>{s});
    EXPECT_EQ(pinnedTotal(0), cudaTotal0);
    EXPECT_EQ(pinnedTotal(1), openclTotal0);
}

// The host allocator can be installed once per process, so these run in a child.
std::atomic<int64_t> gHostAllocs{0};
std::atomic<int64_t> gHostReleases{0};
std::atomic<bool> gHostFails{false};
std::atomic<std::size_t> gLastHostBytes{0};
std::atomic<void*> gLastHostBlock{nullptr};

// Returning null when gHostFails is set makes the allocator fall back to its own sources.
void* hostAllocate(std::size_t bytes) {
    ++gHostAllocs;
    gLastHostBytes = bytes;
    if (gHostFails) return nullptr;
    void* p = std::malloc(bytes);
    gLastHostBlock = p;
    return p;
}

void hostRelease(void* p) {
    ++gHostReleases;
    std::free(p);
}

// Any call to this pair aborts the child, which proves that the later install was ignored.
void* otherAllocate(std::size_t) {
    std::abort();
}
void otherRelease(void*) {
    std::abort();
}

// Inside the child, EXPECT failures do not reach the parent, so the exit code carries the result.
// The host allocator serves even 5000000 bytes, above the runtime heap limit, and is asked for
// size + 56. When it returns null, requests fall back by size, and those blocks are freed to their
// own sources without calling hostRelease.
TEST_F(AllocatorTest, HostAllocatorIsPreferredAndFallsBackWhenItReturnsNull) {
    EXPECT_EXIT(
        {
            installHostAllocator(&hostAllocate, nullptr); // incomplete pairs are ignored
            void* p = Malloc(10, 0x1234);
            expectWellFormed(p, 10, kBlockRuntimeHeap);
            Free(p);
            EXPECT_EQ(gHostAllocs.load(), 0);

            installHostAllocator(&hostAllocate, &hostRelease);
            installHostAllocator(&otherAllocate, &otherRelease); // the first pair stays
            p = Malloc(5000000, 0x1234);
            expectWellFormed(p, 5000000, kBlockHost);
            EXPECT_EQ(gLastHostBytes.load(), 5000056u);
            EXPECT_EQ(blockHeaderOf(p)->rawPointer, gLastHostBlock.load());
            Free(p);
            EXPECT_EQ(gHostReleases.load(), 1);

            gHostFails = true;
            void* small = Malloc(100, 0x1234);
            void* large = Malloc(4000000, 0x1234);
            expectWellFormed(small, 100, kBlockRuntimeHeap);
            expectWellFormed(large, 4000000, kBlockGlobalHeap);
            Free(small);
            Free(large);
            EXPECT_EQ(gHostReleases.load(), 1); // released to their own sources

            gRuntimeFails = true;
            gGlobalFails = true;
            EXPECT_EQ(Malloc(100, kQuietFailureTag), nullptr);
            std::exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
