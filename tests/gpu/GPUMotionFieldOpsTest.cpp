// The host side of the level-result and motion-field operations on recording kernel sets: kernel,
// geometry and argument bytes of each launch (buffers in their kernels' units, the level offsets as
// 64-bit scalars, the packed transfers' sections rounded to the wave width of the interface), and the
// requests refused before anything is launched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Recorders.h"
#include "RecordingKernels.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUMotionOps.h"

namespace {

namespace mk = motionKernel;
using M = GPUMotionOps;

// Byte buffers (planes, marks) and 32-bit buffers, each at a start of its own so that a swapped argument
// shows in the recorded bytes. Ref gives the offset in the kernel's units.
const GPUBuffer kSrc{0x51, 4096, 0}, kDst{0x52, 8192, 0}, kMarks{0x53, 40, 0};
GPUBuffer words(uint64_t handle, int64_t offset) {
    return GPUBuffer{handle, offset, 2};
}
Ref ref(const GPUBuffer& b, int shift) {
    return Ref{b.handle, (b.offset << b.shift) >> shift};
}
Ref w(const GPUBuffer& b) {
    return ref(b, 2);
}
Ref bytes(const GPUBuffer& b) {
    return ref(b, 0);
}

const GPUBuffer kDX = words(0x61, 0), kDY = words(0x62, 0), kDXT = words(0x63, 0), kDYT = words(0x64, 0);
const GPUBuffer kSAD = words(0x65, 0);
const GPUBuffer kA = words(0x71, 11), kB = words(0x72, 12), kC = words(0x73, 13), kD = words(0x74, 14);
const GPUBuffer kE = words(0x75, 15), kF = words(0x76, 16), kG = words(0x77, 17), kH = words(0x78, 18);

class GPUMotionFieldOpsTest : public RecordingGpuTest {
protected:
    void start(int api) {
        ASSERT_NO_FATAL_FAILURE(startManagerWithSlot(api));
        limits_ = currentGPULaunchLimits();
        ASSERT_NE(limits_, nullptr);
        recorded().clear();
    }
    GPULaunchLimits* limits_ = nullptr;
};

TEST_F(GPUMotionFieldOpsTest, LevelResultOperationsLaunchTheirKernelsWithTheirGroups) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    ASSERT_EQ(limits_->groupVz10ak4, 256u); // field 51: the per-block kernels' groups
    const int64_t off = 1004;
    struct Case {
        const char* name;
        std::function<void(int32_t)> call;
        int slot;
        std::function<Args(int32_t)> expected;
    };
    const Case cases[] = {
        {"amv91A9",
         [&](int32_t n) { M::amv91A9(kSrc, kDst, 100, 128, 60, kDX, kDY, kDXT, kDYT, off, n, kA, kB, kC); },
         mk::amv91A9,
         [&](int32_t n) {
             return args(bytes(kSrc), bytes(kDst), int32_t{100}, int32_t{128}, int32_t{60}, w(kDX), w(kDY),
                         w(kDXT), w(kDYT), int64_t{off}, n, w(kA), w(kB), w(kC));
         }},
        {"Bka89vq",
         [&](int32_t n) { M::Bka89vq(100, 60, kDXT, kDYT, off, n, kA, kB, kC, kMarks, kD, kE, kF); },
         mk::Bka89vq,
         [&](int32_t n) {
             return args(int32_t{100}, int32_t{60}, w(kDXT), w(kDYT), int64_t{off}, n, w(kA), w(kB), w(kC),
                         bytes(kMarks), w(kD), w(kE), w(kF));
         }},
        {"Zasm1iv", [&](int32_t n) { M::Zasm1iv(100, 60, n, kA, kB, kC, kD, kE, kMarks, kF, kG, kH); },
         mk::Zasm1iv,
         [&](int32_t n) {
             return args(int32_t{100}, int32_t{60}, n, w(kA), w(kB), w(kC), w(kD), w(kE), bytes(kMarks),
                         w(kF), w(kG), w(kH));
         }},
        {"V4ka891", [&](int32_t n) { M::V4ka891(kMarks, kA, kB, kC, kD, kE, kSAD, kDX, kDY, off, n); },
         mk::V4ka891,
         [&](int32_t n) {
             return args(bytes(kMarks), w(kA), w(kB), w(kC), w(kD), w(kE), w(kSAD), w(kDX), w(kDY),
                         int64_t{off}, n);
         }},
    };
    // Block counts: one group smaller than the limits, and several groups with a part-filled last one.
    for (const Case& k : cases) {
        for (const int32_t n : {3, 1000}) {
            SCOPED_TRACE(testing::Message() << k.name << ", " << n << " blocks");
            recorded().clear();
            k.call(n);
            ASSERT_EQ(recorded().size(), 1u);
            GPUDim3 grid, block;
            if (k.slot == mk::amv91A9) {
                // 32 items per block, 8 blocks per group at most.
                block = dim(n < 8 ? 32 * n : 256);
                grid = dim(static_cast<uint32_t>((32 * n + block.x - 1) / block.x));
            } else {
                block = dim(n < 256 ? n : 256);
                grid = dim(static_cast<uint32_t>((n + block.x - 1) / block.x));
            }
            expectLaunch(recorded()[0], 3, k.slot, grid, block, k.expected(n));
        }
    }
}

TEST_F(GPUMotionFieldOpsTest, SeedingAndPackedTransfersUseTheirGroupsAndSections) {
    struct Case {
        const char* name;
        int api;
        std::function<void()> call;
        int slot;
        GPUDim3 grid, block;
        Args expected;
    };
    const std::vector<Case> cases = {
        // A level of 10 blocks on CUDA: sections of 32 items, 320 in all, groups of min(256, 320).
        {"gCar39n, CUDA", 0, [] { M::gCar39n(kA, kDX, kDY, kDXT, kDYT, 1004, 10); }, mk::gCar39n, dim(2),
         dim(256), args(w(kA), w(kDX), w(kDY), w(kDXT), w(kDYT), int32_t{1004}, int32_t{10}, int32_t{32})},
        // On OpenCL sections of 64: 640 items.
        {"gCar39n, OpenCL", 1, [] { M::gCar39n(kA, kDX, kDY, kDXT, kDYT, 0, 10); }, mk::gCar39n, dim(3),
         dim(256), args(w(kA), w(kDX), w(kDY), w(kDXT), w(kDYT), int32_t{0}, int32_t{10}, int32_t{64})},
        // One block: 320 items of which 5 write; a count filling whole waves is not rounded further.
        {"CM6uV9w, 1 block", 1, [] { M::CM6uV9w(kSAD, kDX, kDY, kA, kB, kC, 1); }, mk::CM6uV9w, dim(2),
         dim(256), args(w(kSAD), w(kDX), w(kDY), w(kA), w(kB), w(kC), int32_t{1}, int32_t{64})},
        {"CM6uV9w, 128 blocks, CUDA", 0, [] { M::CM6uV9w(kSAD, kDX, kDY, kA, kB, kC, 128); }, mk::CM6uV9w,
         dim(3), dim(256), args(w(kSAD), w(kDX), w(kDY), w(kA), w(kB), w(kC), int32_t{128}, int32_t{128})},
        // Fine level 45 x 30 from 23 x 15: groups 32 wide, 1024 / 32 rows at most.
        {"Zl19Fvk", 1, [] { M::Zl19Fvk(kDX, kDY, kDXT, kDYT, 1352, 23, 15, 0, 45, 30); }, mk::Zl19Fvk,
         dim(2, 1), dim(32, 30),
         args(w(kDX), w(kDY), w(kDXT), w(kDYT), int64_t{1352}, int32_t{23}, int32_t{15}, int64_t{0},
              int32_t{45}, int32_t{30})},
        {"Zl19Fvk, tall and narrow", 1, [] { M::Zl19Fvk(kDX, kDY, kDXT, kDYT, 200, 2, 50, 0, 3, 100); },
         mk::Zl19Fvk, dim(1, 4), dim(3, 32),
         args(w(kDX), w(kDY), w(kDXT), w(kDYT), int64_t{200}, int32_t{2}, int32_t{50}, int64_t{0}, int32_t{3},
              int32_t{100})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(start(k.api));
        k.call();
        ASSERT_EQ(recorded().size(), 1u);
        expectLaunch(recorded()[0], 3, k.slot, k.grid, k.block, k.expected);
        TearDown();
    }
    ASSERT_NO_FATAL_FAILURE(start(1)); // for the fixture's own TearDown
}

TEST_F(GPUMotionFieldOpsTest, RefusedAndEmptyRequestsLaunchNothing) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    const GPUBuffer between = GPUBuffer{0x79, 6, 0}; // a 32-bit array starting between words
    const std::vector<Refusal> cases = {
        {"no blocks", [] { M::amv91A9(kSrc, kDst, 100, 128, 60, kDX, kDY, kDXT, kDYT, 0, 0, kA, kB, kC); },
         gekSuccess},
        {"no blocks to decide", [] { M::Zasm1iv(100, 60, 0, kA, kB, kC, kD, kE, kMarks, kF, kG, kH); },
         gekSuccess},
        {"no fine blocks", [] { M::Zl19Fvk(kDX, kDY, kDXT, kDYT, 100, 4, 4, 0, 0, 8); }, gekSuccess},
        {"nothing to upload", [] { M::gCar39n(kA, kDX, kDY, kDXT, kDYT, 0, 0); }, gekSuccess},
        {"negative count", [] { M::V4ka891(kMarks, kA, kB, kC, kD, kE, kSAD, kDX, kDY, 0, -1); },
         gekNotSupported},
        {"negative level offset",
         [] { M::Bka89vq(100, 60, kDXT, kDYT, -4, 10, kA, kB, kC, kMarks, kD, kE, kF); }, gekNotSupported},
        {"predictors past 32-bit indices",
         [] { M::V4ka891(kMarks, kA, kB, kC, kD, kE, kSAD, kDX, kDY, (int64_t{1} << 29) - 8, 9); },
         gekNotSupported},
        {"a vector array between words",
         [&] { M::V4ka891(kMarks, kA, kB, kC, kD, kE, kSAD, between, kDY, 0, 9); }, gekNotSupported},
        {"stride narrower than the plane",
         [] { M::amv91A9(kSrc, kDst, 100, 99, 60, kDX, kDY, kDXT, kDYT, 0, 10, kA, kB, kC); },
         gekNotSupported},
        {"no coarse level", [] { M::Zl19Fvk(kDX, kDY, kDXT, kDYT, 100, 0, 4, 0, 8, 8); }, gekNotSupported},
        {"upload sections past 32 bits", [] { M::gCar39n(kA, kDX, kDY, kDXT, kDYT, 0, 300000000); },
         gekNotSupported},
        {"predictor groups the device cannot run",
         [this] {
             sets_.setMaximum(3, mk::amv91A9, 128);
             M::amv91A9(kSrc, kDst, 100, 128, 60, kDX, kDY, kDXT, kDYT, 0, 5, kA, kB, kC);
         },
         gekNotSupported},
        {"seeding groups of no row",
         [this] {
             limits_->zl19GroupRows = 0;
             M::Zl19Fvk(kDX, kDY, kDXT, kDYT, 100, 4, 4, 0, 8, 8);
         },
         gekNotSupported},
    };
    ConsoleRecorder console;
    expectRefusals(cases);
    EXPECT_NE(console.text().find("GPUMotionOps::amv91A9"), std::string::npos) << "refusals are reported";

    // At the device's limit the predictor SADs still go: 4 blocks in a group of 128.
    M::amv91A9(kSrc, kDst, 100, 128, 60, kDX, kDY, kDXT, kDYT, 0, 4, kA, kB, kC);
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].block.x, 128u);
}

} // namespace
