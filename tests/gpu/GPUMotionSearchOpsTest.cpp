// The host side of the block set-up and search-step operations on recording kernel sets: kernel, geometry
// and argument bytes of each launch (buffers in their kernels' units, the level offset as a 64-bit
// scalar), the choice between the word and byte forms of the neighbour SADs, the folding of large grids
// into rows of groups, and the requests refused before anything is launched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Recorders.h"
#include "RecordingKernels.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUMotionOps.h"
#include "gpu/GPUOperationLaunch.h"

namespace {

namespace mk = motionKernel;
using M = GPUMotionOps;

// Planes of 100 x 60 at a stride of 128: the source starts past its 8 border rows and columns. Every
// buffer starts somewhere of its own so that a swapped argument shows in the recorded bytes.
constexpr int32_t kW = 100, kS = 128, kH = 60;
// Offsets here are in bytes, since shift 0 leaves them unscaled. The source's 8 * 128 + 8 steps
// over 8 border rows at stride 128 and then 8 border columns, for 5128 in all. The destination
// starts at byte 8192 and the marks at byte 40.
const GPUBuffer kSrc{0x51, 8 * 128 + 8 + 4096, 0}, kDst{0x52, 8192, 0}, kMarks{0x53, 40, 0};
// Offsets count units of 1 << shift bytes, so shift 2 makes this buffer's offset a count of 4-byte
// words.
GPUBuffer words(uint64_t handle, int64_t offset) {
    return GPUBuffer{handle, offset, 2};
}
// Gives the argument a word-typed kernel parameter records: the offset is scaled to bytes and then
// divided by 4. kA (11 words) stays 11, while a byte buffer at 40 would become 10.
Ref w(const GPUBuffer& b) {
    return Ref{b.handle, (b.offset << b.shift) >> 2};
}
// Gives the argument a byte-typed kernel parameter records: the offset in bytes. kMarks stays 40
// and kSrc 5128, while kA (11 words) would become 44.
Ref bytes(const GPUBuffer& b) {
    return Ref{b.handle, b.offset << b.shift};
}
// Both sit at offset 0, so only their handles tell them apart in the recorded arguments.
const GPUBuffer kDX = words(0x61, 0), kDY = words(0x62, 0);
// Offsets 11 to 17 paired with handles 0x71 to 0x77 make each of the seven word buffers distinct
// in both fields.
const GPUBuffer kA = words(0x71, 11), kB = words(0x72, 12), kC = words(0x73, 13), kD = words(0x74, 14);
const GPUBuffer kE = words(0x75, 15), kF = words(0x76, 16), kG = words(0x77, 17);

class GPUMotionSearchOpsTest : public RecordingGpuTest {
protected:
    // The expected groups below are worked out for 256-item groups and for a set flag, which makes
    // the word forms run. Clearing the record keeps launches made during start-up out of every
    // test.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startManagerWithSlot());
        limits_ = currentGPULaunchLimits();
        ASSERT_NE(limits_, nullptr);
        ASSERT_EQ(limits_->groupVz10ak4, 256u); // field 51: the per-block kernels' groups
        ASSERT_EQ(limits_->motionFlag52, 1u);
        recorded().clear();
    }
    GPULaunchLimits* limits_ = nullptr;
};

// Each case builds its call and its expected argument list from the same block count n, and with()
// attaches the grid and group the call must produce.
TEST_F(GPUMotionSearchOpsTest, OperationsLaunchTheirKernelsWithTheirGroups) {
    const int64_t off = 1004;
    struct Case {
        const char* name;
        std::function<void(int32_t)> call;
        int slot;
        std::function<Args(int32_t)> expected;
        int32_t n;
        GPUDim3 grid, block;
    };
    // Set-up: nx x ny blocks; n is their product.
    auto vz = [&](int32_t nx, int32_t ny) {
        // The call ignores its argument, because the block count is nx and ny captured here. n =
        // nx * ny only sizes the expected groups and labels the trace.
        return Case{"Vz10ak4",
                    [=](int32_t) { M::Vz10ak4(kW, kH, kDX, kDY, off, nx, ny, kMarks, kA, kB, kC, kD); },
                    mk::Vz10ak4,
                    [=](int32_t) {
                        // The level offset is wrapped in int64_t so that the expected bytes hold
                        // an 8-byte scalar, where an int would match only the 4-byte form.
                        return args(kW, kH, w(kDX), w(kDY), int64_t{off}, nx, ny, bytes(kMarks), w(kA), w(kB),
                                    w(kC), w(kD));
                    },
                    nx * ny,
                    {},
                    {}};
    };
    auto g2 = [&](int32_t nx, int32_t ny) {
        // The same values as the case above in a different order, with the marks first, so a
        // mix-up between the two orders fails the byte comparison.
        return Case{"G2ja9fa",
                    [=](int32_t) { M::G2ja9fa(kMarks, kW, kH, kDX, kDY, off, nx, ny, kA, kB, kC, kD); },
                    mk::G2ja9fa,
                    [=](int32_t) {
                        return args(bytes(kMarks), kW, kH, w(kDX), w(kDY), int64_t{off}, nx, ny, w(kA), w(kB),
                                    w(kC), w(kD));
                    },
                    nx * ny,
                    {},
                    {}};
    };
    // Here the block count is passed straight through as the call's count and also appears in the
    // expected arguments.
    auto v8 = [&](int32_t n) {
        return Case{"V8xda14",
                    [](int32_t k) { M::V8xda14(kMarks, kSrc, kDst, kW, kS, kH, k, kA, kB, kC, kD, kE); },
                    mk::V8xda14,
                    [](int32_t k) {
                        return args(bytes(kMarks), bytes(kSrc), bytes(kDst), kW, kS, kH, k, w(kA), w(kB),
                                    w(kC), w(kD), w(kE));
                    },
                    n,
                    {},
                    {}};
    };
    auto h5 = [&](int32_t n) {
        return Case{"H58anx5",
                    [](int32_t k) { M::H58anx5(kMarks, kSrc, kDst, kW, kS, kH, k, kA, kB, kC, kD, kE); },
                    mk::H58anx5,
                    [](int32_t k) {
                        return args(bytes(kMarks), bytes(kSrc), bytes(kDst), kW, kS, kH, k, w(kA), w(kB),
                                    w(kC), w(kD), w(kE));
                    },
                    n,
                    {},
                    {}};
    };
    // The expected slot is gpdprcQ rather than UFvz18a: with the flag at 1 and word-aligned
    // planes, the word form is launched. The step is passed through but does not change the
    // geometry.
    auto uf = [&](int32_t n, int32_t step) {
        return Case{
            "UFvz18a",
            [=](int32_t k) { M::UFvz18a(kMarks, kSrc, kDst, kW, kS, kH, step, k, kA, kB, kC, kD, kE); },
            mk::gpdprcQ,
            [=](int32_t k) {
                return args(bytes(kMarks), bytes(kSrc), bytes(kDst), kW, kS, kH, step, k, w(kA), w(kB), w(kC),
                            w(kD), w(kE));
            },
            n,
            {},
            {}};
    };
    // As with the case above, the aligned planes and the set flag make the expected slot cbZAqEY.
    auto e8 = [&](int32_t n) {
        return Case{"e831kzm",
                    [](int32_t k) { M::e831kzm(kMarks, kSrc, kDst, kW, kS, kH, k, kA, kB, kC, kD, kE); },
                    mk::cbZAqEY,
                    [](int32_t k) {
                        return args(bytes(kMarks), bytes(kSrc), bytes(kDst), kW, kS, kH, k, w(kA), w(kB),
                                    w(kC), w(kD), w(kE));
                    },
                    n,
                    {},
                    {}};
    };
    // No planes here: only the byte-addressed marks, the step, the count and seven word buffers.
    auto qn = [&](int32_t n, int32_t step) {
        return Case{"qna814f",
                    [=](int32_t k) { M::qna814f(kMarks, step, k, kA, kB, kC, kD, kE, kF, kG); },
                    mk::qna814f,
                    [=](int32_t k) {
                        return args(bytes(kMarks), step, k, w(kA), w(kB), w(kC), w(kD), w(kE), w(kF), w(kG));
                    },
                    n,
                    {},
                    {}};
    };
    // Takes the Case by value, so the builders' results are copied and never shared between
    // entries.
    auto with = [](Case c, GPUDim3 grid, GPUDim3 block) {
        c.grid = grid;
        c.block = block;
        return c;
    };
    // Worked through: 3 x 2 = 6 blocks gives one group of 6, and 1000 gives ceil(1000 / 256) = 4
    // groups. v8(1000) needs 16,000 items, or ceil(16000 / 256) = 63 groups. uf(100000) needs
    // 3,200,000 items, or 12,500 groups. uf(600000) needs 75,000 groups, folded into 37,500 x 2.
    // e8(100000) needs 100,000 / 4 = 25,000 groups.
    const std::vector<Case> cases = {
        // One item per block in groups of min(field 51, n).
        with(vz(3, 2), dim(1), dim(6)),
        with(vz(40, 25), dim(4), dim(256)),
        with(g2(40, 25), dim(4), dim(256)),
        with(qn(7, 2), dim(1), dim(7)),
        with(qn(1000, 1), dim(4), dim(256)),
        // 16 items per block, up to 16 blocks a group; 32 items, up to 8.
        with(v8(5), dim(1), dim(80)),
        with(v8(1000), dim(63), dim(256)),
        with(h5(3), dim(1), dim(96)),
        with(h5(1000), dim(125), dim(256)),
        with(uf(3, 2), dim(1), dim(96)),
        with(uf(100000, 1), dim(12500), dim(256)),
        // Past 65,535 groups: rows of groups.
        with(uf(600000, 2), dim(37500, 2), dim(256)),
        with(uf(3000000, 1), dim(46875, 8), dim(256)),
        // Groups of 256 serving four blocks, however few there are.
        with(e8(1), dim(1), dim(256)),
        with(e8(100000), dim(25000), dim(256)),
        with(e8(600000), dim(37500, 4), dim(256)),
    };
    // Clearing before each call lets the single-launch check pin each case to the one launch it
    // makes.
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.name << ", " << k.n << " blocks");
        recorded().clear();
        k.call(k.n);
        ASSERT_EQ(recorded().size(), 1u);
        // Every operation here is expected in kernel set 3.
        expectLaunch(recorded()[0], 3, k.slot, k.grid, k.block, k.expected(k.n));
    }
}

// The word forms need the flag set and, in bytes, a source offset, destination offset and stride
// that are each a multiple of 4. Each case below breaks just one of these.
TEST_F(GPUMotionSearchOpsTest, ByteFormsRunWithoutTheFlagOrWithoutWordAlignment) {
    struct Case {
        const char* name;
        uint8_t flag;
        GPUBuffer src, dst;
        int32_t stride;
        bool words;
    };
    const Case cases[] = {
        {"flag set, aligned", 1, kSrc, kDst, kS, true},
        {"flag clear", 0, kSrc, kDst, kS, false},
        {"source between words", 1, GPUBuffer{0x51, kSrc.offset + 1, 0}, kDst, kS, false},
        {"destination between words", 1, kSrc, GPUBuffer{0x52, 8194, 0}, kS, false},
        {"stride between words", 1, GPUBuffer{0x51, 8 * 130 + 8, 0}, kDst, 130, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Writes the flag into the live limits record that the operations consult, so it takes
        // effect on the next call.
        limits_->motionFlag52 = k.flag;
        recorded().clear();
        // Nine blocks need 288 items for the step kernel, more than one group of 256, so both
        // forms show a full group of 256.
        M::UFvz18a(kMarks, k.src, k.dst, kW, k.stride, kH, 1, 9, kA, kB, kC, kD, kE);
        M::e831kzm(kMarks, k.src, k.dst, kW, k.stride, kH, 9, kA, kB, kC, kD, kE);
        ASSERT_EQ(recorded().size(), 2u);
        // Without the word form, the kernel launched is the one in the slot named after the
        // operation.
        EXPECT_EQ(recorded()[0].slot, k.words ? mk::gpdprcQ : mk::UFvz18a);
        EXPECT_EQ(recorded()[1].slot, k.words ? mk::cbZAqEY : mk::e831kzm);
        EXPECT_EQ(recorded()[0].block.x, 256u);
        EXPECT_EQ(recorded()[1].block.x, 256u);
    }
}

// Folding keeps each row at most 65,535 groups and x * y at least the groups asked for. Among the
// fits, these cases expect the fewest rows, and the fewest surplus groups where rows differ. Zero
// groups, or more than 65,535 x 256, is reported as not fitting.
TEST(FoldedGrid, RowsOfGroupsPastTheOneRowLimit) {
    struct Case {
        uint64_t groups;
        bool fits;
        uint32_t x, y;
    };
    const Case cases[] = {
        {1, true, 1, 1},
        {65535, true, 65535, 1},
        {65536, true, 32768, 2},
        {75000, true, 37500, 2},
        {150000, true, 37500, 4}, // 2 rows would need 75,000 groups each
        {375000, true, 46875, 8},
        {65540, true, 32770, 2},  // 2 and 4 rows both fit without surplus: the fewer rows win
        {131071, true, 32768, 4}, // 2 rows would need 65,536 groups each
        {131069, true, 65535, 2}, // 1 surplus group with 2 rows, 3 with 4 or 8
        {65535 * 256, true, 65535, 256},
        {65535 * 256 + 1, false, 0, 0},
        {0, false, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.groups);
        GPUDim3 grid;
        // The returned flag alone decides the case, so grid is read only when it fits.
        ASSERT_EQ(gpulaunch::foldedGrid(k.groups, grid), k.fits);
        if (!k.fits) continue;
        EXPECT_EQ(grid.x, k.x);
        EXPECT_EQ(grid.y, k.y);
        // Worked for 131,071 groups: 2 rows would need 65,536 per row, so 4 rows of 32,768 leave 1
        // surplus group. The product is taken in 64 bits.
        EXPECT_GE(uint64_t{grid.x} * grid.y, k.groups);
    }
}

// gekSuccess entries are empty requests that must return with no launch. gekNotSupported entries
// must be refused with an error before anything is recorded.
TEST_F(GPUMotionSearchOpsTest, RefusedAndEmptyRequestsLaunchNothing) {
    // The offset 2^31 breaks 32-bit block numbers, and 65,536 x 65,536 is 2^32 blocks. Stride 115
    // is one short of the width plus two 8-column borders. A count of 2^31 / 64 blocks reaches
    // 2^31 items at 64 items per block, which is four blocks to a 256-item group.
    const std::vector<Refusal> cases = {
        {"no blocks across", [] { M::Vz10ak4(kW, kH, kDX, kDY, 0, 0, 5, kMarks, kA, kB, kC, kD); },
         gekSuccess},
        {"no blocks", [] { M::V8xda14(kMarks, kSrc, kDst, kW, kS, kH, 0, kA, kB, kC, kD, kE); }, gekSuccess},
        {"no blocks to move", [] { M::qna814f(kMarks, 1, 0, kA, kB, kC, kD, kE, kF, kG); }, gekSuccess},
        {"negative level offset", [] { M::Vz10ak4(kW, kH, kDX, kDY, -1, 7, 4, kMarks, kA, kB, kC, kD); },
         gekNotSupported},
        {"level past 32-bit block numbers",
         [] { M::G2ja9fa(kMarks, kW, kH, kDX, kDY, int64_t{1} << 31, 7, 4, kA, kB, kC, kD); },
         gekNotSupported},
        {"more blocks than 32 bits",
         [] { M::Vz10ak4(kW, kH, kDX, kDY, 0, 65536, 65536, kMarks, kA, kB, kC, kD); }, gekNotSupported},
        {"stride without both borders",
         [] { M::V8xda14(kMarks, kSrc, kDst, kW, kW + 15, kH, 9, kA, kB, kC, kD, kE); }, gekNotSupported},
        {"source border before its buffer",
         [] {
             // Offset 8 * 128 + 7 is one byte short of the 8 rows and 8 columns of border, so the
             // border would begin before the buffer.
             M::H58anx5(kMarks, GPUBuffer{0x51, 8 * 128 + 7, 0}, kDst, kW, kS, kH, 9, kA, kB, kC, kD, kE);
         },
         gekNotSupported},
        {"step 0", [] { M::UFvz18a(kMarks, kSrc, kDst, kW, kS, kH, 0, 9, kA, kB, kC, kD, kE); },
         gekNotSupported},
        {"step 0 of the choice", [] { M::qna814f(kMarks, 0, 9, kA, kB, kC, kD, kE, kF, kG); },
         gekNotSupported},
        {"negative count", [] { M::e831kzm(kMarks, kSrc, kDst, kW, kS, kH, -1, kA, kB, kC, kD, kE); },
         gekNotSupported},
        {"positions between words",
         [] {
             // Byte offset 3 in a buffer the kernel reads by words.
             M::V8xda14(kMarks, kSrc, kDst, kW, kS, kH, 9, GPUBuffer{0x71, 3, 0}, kB, kC, kD, kE);
         },
         gekNotSupported},
        {"item numbers past 32 bits",
         [] { M::e831kzm(kMarks, kSrc, kDst, kW, kS, kH, (int64_t{1} << 31) / 64, kA, kB, kC, kD, kE); },
         gekNotSupported},
        // Exact groups: a device that cannot run them whole is refused, never given smaller ones.
        {"start SAD group above the device's limit",
         [this] {
             // Sixteen blocks of 16 items need an exact group of 256, one more than this maximum
             // allows.
             sets_.setMaximum(3, mk::V8xda14, 255);
             M::V8xda14(kMarks, kSrc, kDst, kW, kS, kH, 16, kA, kB, kC, kD, kE);
         },
         gekNotSupported},
        {"neighbour group above the device's limit",
         [this] {
             // Even a single block gets a group of 256 here, so a maximum of 128 refuses it.
             sets_.setMaximum(3, mk::cbZAqEY, 128);
             M::e831kzm(kMarks, kSrc, kDst, kW, kS, kH, 1, kA, kB, kC, kD, kE);
         },
         gekNotSupported},
    };
    ConsoleRecorder console;
    expectRefusals(cases);
    // Only one refusal's operation name is searched for, as proof that refusals reach the console.
    EXPECT_NE(console.text().find("GPUMotionOps::e831kzm"), std::string::npos) << "refusals are reported";

    // Below the device's limit the same launches go; a smaller level fits a smaller group.
    sets_.setMaximum(3, mk::V8xda14, 255);
    // Fifteen blocks need 15 x 16 = 240 items, which fit under the 255 maximum set just above.
    M::V8xda14(kMarks, kSrc, kDst, kW, kS, kH, 15, kA, kB, kC, kD, kE);
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].block.x, 240u);

    // Without a held slot the next call must throw a not-initialized error, not launch.
    gpuManager.load()->releaseSlot(true);
    try {
        M::qna814f(kMarks, 1, 9, kA, kB, kC, kD, kE, kF, kG);
        // Reached only if the call returned normally.
        ADD_FAILURE() << "no slot";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
    }
}

} // namespace
