/*
 * Tests GPUMemoryStack, which hands out room for the elements of each pushed frame from device
 * blocks obtained through the calling thread's GPU interface object. The tests also cover the
 * GPUBuffer views, the packing of GPUError codes and the per-thread choice of interface. The
 * fixture installs a fake device in the cuda slot, so every block allocation and free can be
 * counted and made to fail. Tests push frames of (buffer, size) pairs, then check the block sizes,
 * the offsets written back into the buffers, and which blocks are kept or freed as frames pop.
 */
#include "core/GPUMemoryStack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <thread>
#include <vector>

#include "GPUApiStub.h"
#include "Recorders.h"
#include "core/ErrorReport.h"
#include "core/GPUApi.h"
#include "core/GPUBuffer.h"

namespace {

// Block sizes below are whole multiples of this 2^20 bytes.
constexpr int64_t kMiB = 1048576;

// Device memory stand-in: hands out distinct handles, can fail the n-th allocation and every free.
class FakeDeviceApi : public GPUApiStub {
public:
    // The API type it reports: 0 by default, which matches the cuda slot the fixture fills; one
    // test passes 1 for the opencl slot.
    explicit FakeDeviceApi(int api = 0) : api_(api) {}
    int getAPIType() override { return api_; }
    // The failing call throws before recording anything, so live and mallocs show only successful
    // allocations. Handles step by 2^32 from 2^32, so each is nonzero and distinct from the
    // others.
    uint64_t mallocGPU(uint64_t bytes) override {
        if (++mallocCalls == failOnMalloc) throw kMallocError;
        const uint64_t handle = nextHandle;
        nextHandle += uint64_t{1} << 32;
        live[handle] = bytes;
        mallocs.push_back(static_cast<int64_t>(bytes));
        return handle;
    }
    // The handle leaves live before the optional throw, so a free that throws still counts as
    // done; the EXPECT catches double or unknown frees.
    void freeGPU(uint64_t handle) override {
        ++frees;
        EXPECT_EQ(live.erase(handle), 1u) << "freeing an unknown handle";
        if (throwOnFree) throw GPUError::make(api_, 0, gekNativeError, 1);
    }
    // Refuses every pin request; no test here relies on pinned host memory.
    bool pinMemory(void*, uint64_t) override { return false; }
    void unpinMemory(void*) override {}

    // constexpr, so a test can compare the code of a caught error with it.
    static constexpr GPUError kMallocError = GPUError::make(0, 0, gekNativeError, 2);
    std::map<uint64_t, uint64_t> live;
    std::vector<int64_t> mallocs;
    int64_t mallocCalls = 0;
    int64_t failOnMalloc = 0; // 1-based; 0 never
    int64_t frees = 0;
    bool throwOnFree = false;
    uint64_t nextHandle = uint64_t{1} << 32;

private:
    int api_;
};

// The stack is declared after the device, so it is destroyed first, while the fake it allocated
// from is still alive.
class GPUMemoryStackTest : public testing::Test {
protected:
    void SetUp() override {
        cudaApi.store(&device);
        setCurrentGPUApiIndex(0);
    }
    // Both slots are cleared so no later test on this thread finds a pointer to a destroyed fake.
    void TearDown() override {
        cudaApi.store(nullptr);
        openclApi.store(nullptr);
        setCurrentGPUApiIndex(0);
    }

    FakeDeviceApi device;
    GPUMemoryStack stack;
};

// Null float view with shift 2, so its element offset is a quarter of the byte offset.
GPUBuffer floats() {
    return GPUBuffer::nullFloats();
}
// Byte view: element offset and byte offset are equal.
GPUBuffer bytes() {
    return GPUBuffer::fromBytes({0, 0});
}

// A used count of 256 for a 1-byte element shows each element taking a 256-byte slot.
TEST_F(GPUMemoryStackTest, FirstOneByteElementCreatesAnEightMiBBlock) {
    GPUBuffer a = bytes();
    stack.pushList({{&a, 1}});
    EXPECT_EQ(device.mallocs, std::vector<int64_t>{8 * kMiB});
    EXPECT_EQ(stack.blockCount, 1);
    EXPECT_EQ(stack.blockUsed[0], 256);
    EXPECT_EQ(a.handle, stack.blocks[0].handle);
    EXPECT_EQ(a.offset, 0);
    EXPECT_EQ(stack.heldBytes(), 8 * kMiB);

    stack.pop();
    EXPECT_EQ(stack.blockUsed[0], 0);
    EXPECT_EQ(stack.blockCount, 1); // a block of the current size stays cached
    EXPECT_EQ(device.frees, 0);
}

// The expected sizes match growing 8 MiB by a quarter and rounding up to a multiple of 8 MiB until
// the request fits: 8 to 10 gives 16 for 9 MiB; 24 to 30 gives 32, then 40 for 40 MiB; 40 to 50
// gives 56 for 41 MiB.
TEST_F(GPUMemoryStackTest, BlockSizeGrowsByAQuarterInWholeEightMiBSteps) {
    struct Case {
        int64_t request;
        int64_t block;
    };
    const Case cases[] = {
        {8 * kMiB, 8 * kMiB},   {9 * kMiB, 16 * kMiB},  {17 * kMiB, 24 * kMiB},
        {40 * kMiB, 40 * kMiB}, {41 * kMiB, 56 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        GPUMemoryStack fresh;
        GPUBuffer a = bytes();
        fresh.pushList({{&a, c.request}});
        EXPECT_EQ(fresh.blockSize, c.block);
        EXPECT_EQ(device.mallocs.back(), c.block);
        fresh.pop();
        fresh.freeUnusedBlocks();
    }
    EXPECT_TRUE(device.live.empty());
}

// The cached 8 MiB block is too small once the block size grows to 16 MiB, so it is freed before
// the new block is allocated, and the count stays at 1.
TEST_F(GPUMemoryStackTest, LargerRequestFirstFreesEmptyTrailingBlocks) {
    GPUBuffer a = bytes();
    stack.pushList({{&a, 1}});
    stack.pop();
    stack.pushList({{&a, 9 * kMiB}});
    EXPECT_EQ(device.frees, 1);
    EXPECT_EQ(device.mallocs, (std::vector<int64_t>{8 * kMiB, 16 * kMiB}));
    EXPECT_EQ(stack.blockCount, 1);
    EXPECT_EQ(stack.heldBytes(), 16 * kMiB);
    EXPECT_EQ(device.live.size(), 1u);
}

// Slots: 512 bytes at 0, then 4 bytes rounded to 256 at 512, then 1 byte at 768, for 1024 used.
// The zero-size entry is not placed: its handle and offset are cleared and it is not counted.
TEST_F(GPUMemoryStackTest, ElementOffsetsFollowEachBuffersShift) {
    GPUBuffer buffers[4] = {floats(), floats(), bytes(), floats()};
    buffers[3].handle = 77;
    buffers[3].offset = 5;
    const int64_t sizes[4] = {512, 4, 1, 0};
    stack.push(4, sizes, buffers);
    const uint64_t handle = stack.blocks[0].handle;
    EXPECT_EQ(buffers[0].handle, handle);
    EXPECT_EQ(buffers[0].offset, 0);
    EXPECT_EQ(buffers[1].offset, 128); // byte 512 in floats
    EXPECT_EQ(buffers[1].byteOffset(), 512);
    EXPECT_EQ(buffers[2].offset, 768); // byte 768 in bytes
    EXPECT_EQ(buffers[3].handle, 0u);
    EXPECT_EQ(buffers[3].offset, 0);
    EXPECT_EQ(stack.elementCount, 3);
    EXPECT_EQ(stack.frameElements[0], 3);
    EXPECT_EQ(stack.blockUsed[0], 1024);
    stack.pop();
    EXPECT_EQ(stack.elementCount, 0);
}

// c (0.5 MiB) fits both blocks and goes to block 0, which has least room; d (2 MiB) no longer fits
// block 0's remaining 0.5 MiB, so it lands after b in block 1.
TEST_F(GPUMemoryStackTest, BestFitTakesTheBlockWithLeastRoomThatHoldsTheElement) {
    GPUBuffer a = bytes(), b = bytes(), c = bytes(), d = bytes();
    stack.pushList({{&a, 7 * kMiB}}); // block 0, 1 MiB free
    stack.pushList({{&b, 2 * kMiB}}); // block 1, 6 MiB free
    ASSERT_EQ(stack.blockCount, 2);
    stack.pushList({{&c, kMiB / 2}});
    stack.pushList({{&d, 2 * kMiB}});
    EXPECT_EQ(c.handle, stack.blocks[0].handle);
    EXPECT_EQ(c.offset, 7 * kMiB);
    EXPECT_EQ(d.handle, stack.blocks[1].handle);
    EXPECT_EQ(d.offset, 2 * kMiB);
    for (int i = 0; i < 4; ++i) stack.pop();

    // Equal room: the lowest block wins.
    GPUMemoryStack equal;
    equal.pushList({{&a, 6 * kMiB}});
    equal.pushList({{&b, 6 * kMiB}});
    equal.pushList({{&c, kMiB}});
    EXPECT_EQ(c.handle, equal.blocks[0].handle);
    for (int i = 0; i < 3; ++i) equal.pop();
    equal.freeUnusedBlocks();
}

// Once a smaller block empties, every trailing empty block is freed, the cached 24 MiB one
// included, hence two frees.
TEST_F(GPUMemoryStackTest, PopTrimsOnceABlockSmallerThanTheBlockSizeEmpties) {
    GPUBuffer a = bytes(), b = bytes();
    stack.pushList({{&a, 1}});         // block 0: 8 MiB
    stack.pushList({{&b, 20 * kMiB}}); // block 1: 24 MiB, the block size from now on
    ASSERT_EQ(stack.blockSize, 24 * kMiB);
    stack.pop();
    EXPECT_EQ(stack.blockCount, 2); // block 1 has the current size: kept
    stack.pop();
    EXPECT_EQ(stack.blockCount, 0); // block 0 emptied: trailing empty blocks go
    EXPECT_EQ(device.frees, 2);
    EXPECT_TRUE(device.live.empty());
}

// held leaves 256 bytes in block 0 and used the first malloc. In the scope's frame, a fits those
// 256 bytes but b needs a second block, and the second malloc throws. The stack must undo a's
// placement and the half-built frame.
TEST_F(GPUMemoryStackTest, DeviceErrorHalfwayThroughAFrameLeavesTheStackAsBefore) {
    GPUBuffer held = bytes();
    stack.pushList({{&held, 8 * kMiB - 256}});
    device.failOnMalloc = 2;

    GPUStackScope scope(&stack);
    GPUBuffer a = bytes(), b = floats();
    try {
        scope.push(0x99, {{&a, 256}, {&b, kMiB}});
        FAIL() << "no GPUError";
    } catch (const GPUError& e) {
        EXPECT_EQ(e.code, FakeDeviceApi::kMallocError.code);
    }
    EXPECT_EQ(scope.count, 0);
    EXPECT_EQ(stack.frameCount, 1);
    EXPECT_EQ(stack.elementCount, 1);
    EXPECT_EQ(stack.blockCount, 1);
    EXPECT_EQ(stack.blockUsed[0], 8 * kMiB - 256);
    EXPECT_EQ(stack.blockSize, 8 * kMiB);

    scope.push({{&a, 256}});
    EXPECT_EQ(a.offset, 8 * kMiB - 256); // the same room is handed out again
}

// Both blocks have the current 8 MiB size, so pops keep them. Each free then throws, yet the stack
// still frees the second block and ends empty.
TEST_F(GPUMemoryStackTest, FreeingUnusedBlocksIgnoresDeviceErrors) {
    GPUBuffer a = bytes(), b = bytes();
    stack.pushList({{&a, 8 * kMiB}});
    stack.pushList({{&b, 1}});
    stack.pop();
    stack.pop();
    ASSERT_EQ(stack.blockCount, 2);
    device.throwOnFree = true;
    stack.freeUnusedBlocks();
    EXPECT_EQ(device.frees, 2);
    EXPECT_EQ(stack.blockCount, 0);
    EXPECT_EQ(stack.heldBytes(), 0);
}

// The recorder is created after the balanced pop, so it sees only the box from the extra pop,
// which leaves the stack unchanged.
TEST_F(GPUMemoryStackTest, PopWithoutFrameReportsAndChangesNothing) {
    GPUBuffer a = bytes();
    stack.pushList({{&a, 1}});
    stack.pop();
    BoxRecorder boxes;
    stack.pop();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, "Assertion failed!");
    EXPECT_EQ(boxes.boxes()[0].text, "Error: GPU stack imbalance\nID1: 0x581054CE\nID2: 0x0");
    EXPECT_EQ(stack.blockCount, 1);
    EXPECT_EQ(stack.frameCount, 0);
}

// A scope pops what it pushed when it ends, on unwinding too, and pop and popAll lower its count
// so nothing is popped twice. No box means no imbalance was reported.
TEST_F(GPUMemoryStackTest, ScopePopsItsFramesAtEveryExit) {
    GPUBuffer outer = bytes(), a = bytes(), b = bytes(), c = floats();
    stack.pushList({{&outer, 64}});
    BoxRecorder boxes;
    { GPUStackScope unused(&stack); }
    EXPECT_EQ(stack.frameCount, 1);

    try {
        GPUStackScope scope(&stack);
        scope.push({{&a, 1}});
        scope.push(0x77, {{&b, 1}, {&c, 8}});
        scope.push({{&a, 1}});
        EXPECT_EQ(stack.frameCount, 4);
        scope.pop();
        EXPECT_EQ(scope.count, 2);
        EXPECT_EQ(stack.frameCount, 3);
        throw GPUError::make(0, 0, gekNativeError, 700);
    } catch (const GPUError&) {
    }
    EXPECT_EQ(stack.frameCount, 1);
    EXPECT_EQ(stack.elementCount, 1);

    {
        GPUStackScope scope(&stack);
        scope.push({{&a, 1}});
        scope.popAll();
        EXPECT_EQ(scope.count, 0);
        EXPECT_EQ(stack.frameCount, 1);
    }
    EXPECT_EQ(stack.frameCount, 1);
    EXPECT_EQ(boxes.count(), 0u);
    stack.pop();
}

// Without an interface in the current slot the push throws before touching the stack, with no
// device in the code.
TEST_F(GPUMemoryStackTest, WithoutAnInterfaceObjectAPushFailsWithGPUError) {
    cudaApi.store(nullptr);
    GPUBuffer a = bytes();
    try {
        stack.pushList({{&a, 1}});
        FAIL() << "no GPUError";
    } catch (const GPUError& e) {
        EXPECT_EQ(e.kind(), gekNotInitialized);
        EXPECT_EQ(e.device(), GPUError::kNoDevice);
    }
    EXPECT_EQ(stack.frameCount, 0);
    EXPECT_EQ(stack.blockCount, 0);
}

// Each EXPECT_EXIT runs in a child process. 64 full 8 MiB blocks leave no room, so the 65th block
// overflows. 97 elements in one frame and 97 frames of one zero-size element end with the same
// elements message.
TEST_F(GPUMemoryStackTest, FatalStops) {
    EXPECT_EXIT(
        {
            GPUBuffer a = bytes();
            for (int i = 0; i < 64; ++i) stack.pushList({{&a, 8 * kMiB}});
            stack.pushList({{&a, 1}});
        },
        testing::ExitedWithCode(kFatalStopExitCode),
        "Error: GPU Memory blocks overflow!\nID1: 0xA19E482\nID2: 0x0");
    EXPECT_EXIT(
        {
            std::vector<GPUBuffer> buffers(97, bytes());
            std::vector<int64_t> sizes(97, 256);
            stack.push(97, sizes.data(), buffers.data());
        },
        testing::ExitedWithCode(kFatalStopExitCode),
        "Error: GPU Memory elements overflow!\nID1: 0x51CE8A04\nID2: 0x0");
    EXPECT_EXIT(
        {
            GPUBuffer a = bytes();
            for (int i = 0; i < 97; ++i) stack.pushList({{&a, 0}});
        },
        testing::ExitedWithCode(kFatalStopExitCode),
        "Error: GPU Memory elements overflow!\nID1: 0x51CE8A04\nID2: 0x0");
    // Zeroing the count makes the frame's one element exceed what is outstanding.
    EXPECT_EXIT(
        {
            GPUBuffer a = bytes();
            stack.pushList({{&a, 1}});
            stack.elementCount = 0; // a frame that claims more elements than are outstanding
            stack.pop();
        },
        testing::ExitedWithCode(kFatalStopExitCode),
        "Error: ElemsCount out of range\nID1: 0x410C1AE0\nID2: 0x0");
}

// The byte offset is the element offset shifted left by the view's shift: 10 floats give 40 bytes,
// 10 bytes give 10. != compares handle and offset only.
TEST(GPUBufferTest, ViewsAndComparison) {
    const GPUMemoryRef ref{0x5000, 10};
    EXPECT_EQ(GPUBuffer::fromFloats(ref).byteOffset(), 40);
    EXPECT_EQ(GPUBuffer::fromBytes(ref).byteOffset(), 10);
    // The shift is not compared.
    EXPECT_FALSE(GPUBuffer::fromFloats({0x5000, 0}) != GPUBuffer::fromBytes({0x5000, 0}));
    EXPECT_TRUE(GPUBuffer::fromFloats({0x5000, 0}) != GPUBuffer::fromFloats({0x6000, 0}));
    EXPECT_TRUE(GPUBuffer::fromFloats({0x5000, 0}) != GPUBuffer::fromFloats({0x5000, 1}));
    EXPECT_TRUE(GPUBuffer::fromFloats(ref) != GPUBuffer::nullFloats());
    EXPECT_FALSE(GPUBuffer::fromFloats({0, 0}) != GPUBuffer::nullFloats());
    EXPECT_EQ(GPUBuffer::nullFloats().shift, 2);

    const int64_t counts[][2] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}};
    for (const auto& c : counts) EXPECT_EQ(roundUpTo4(c[0]), c[1]) << c[0];
}

// The expected codes follow this layout: device in bits 0–6, API in bit 7, kind in bits 8–15 and
// status as a signed 16-bit value in bits 16–31. For example, API 1, device 1 and status -4 give
// 0xFFFC0181.
TEST(GPUErrorTest, CodeComposesAndDecomposes) {
    struct Case {
        int api;
        uint32_t device;
        uint32_t kind;
        int32_t status;
        uint32_t code;
    };
    const Case cases[] = {
        {0, 127, gekNotInitialized, 0, 0x0000027F}, {1, 127, gekThreadIsNotInitialized, 0, 0x000009FF},
        {1, 1, gekNativeError, -4, 0xFFFC0181},     {0, 0, gekNativeError, 2, 0x00020100},
        {0, 3, gekNativeError, 32767, 0x7FFF0103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const GPUError e = GPUError::make(c.api, c.device, c.kind, c.status);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.api(), c.api);
        EXPECT_EQ(e.device(), c.device);
        EXPECT_EQ(e.kind(), c.kind);
        EXPECT_EQ(e.status(), c.status);
    }
    EXPECT_STREQ(GPUErrorKindName(gekSuccess), "gekSuccess");
    EXPECT_STREQ(GPUErrorKindName(gekThreadIsNotInitialized), "gekThreadIsNotInitialized");
    EXPECT_STREQ(GPUErrorKindName(gekOutOfPinnedBuffers), "gekOutOfPinnedBuffers");
    EXPECT_STREQ(GPUErrorKindName(gekCouldNotCreateTempFile), "gekCouldNotCreateTempFile");
    // An index at or past the kind count has no name.
    EXPECT_EQ(GPUErrorKindName(kGPUErrorKindCount), nullptr);
}

// The index is per thread: the new thread still sees the default 0 and the fixture's device, while
// the stack allocates through this thread's opencl fake.
TEST_F(GPUMemoryStackTest, InterfaceFollowsTheCallingThreadsSlot) {
    FakeDeviceApi opencl(1);
    openclApi.store(&opencl);
    setCurrentGPUApiIndex(1);
    EXPECT_EQ(currentGPUApiIndex(), 1);
    EXPECT_EQ(currentGPUApi(), &opencl);

    int otherIndex = -1;
    GPUApi* otherApi = nullptr;
    std::thread other([&] {
        otherIndex = currentGPUApiIndex();
        otherApi = currentGPUApi();
    });
    other.join();
    EXPECT_EQ(otherIndex, 0);
    EXPECT_EQ(otherApi, &device);

    GPUBuffer a = bytes();
    stack.pushList({{&a, 1}});
    EXPECT_EQ(opencl.mallocs.size(), 1u);
    EXPECT_TRUE(device.mallocs.empty());
    stack.pop();
    stack.freeUnusedBlocks();
    EXPECT_TRUE(opencl.live.empty());
}

} // namespace
