// The host side of the block-matching operations on recording kernel sets: one group per block of the
// grid, the exact group sizes the matching kernels are written for, the argument bytes, the copies and
// border mirroring of a stage's plane, and the requests refused before anything is launched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Recorders.h"
#include "RecordingKernels.h"
#include "core/GPUSettings.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"
#include "gpu/GPUSADFilterOps.h"

namespace {

using S = GPUSADFilterOps;
namespace sk = sadFilterKernel;

// The kernel-set numbers the launches are checked against: the copy kernel sits in the math set
// and the border mirroring in the motion set.
constexpr int kMathSet = 0, kSadSet = 2, kMotionSet = 3;

class GPUSADFilterOpsTest : public RecordingGpuTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startManagerWithSlot()); }
};

// An 8-bit plane of 1920 x 1080 with a border of 8 (pitch 1936, first sample 8 rows and 8 bytes in);
// word buffers: candidate table, SADs, vectors, sums, sector table and indices.
constexpr int64_t kPitch = 1936, kStart = 8 * kPitch + 8;
// The plane's offset is in bytes (shift 0), and the other buffers' offsets are in words (shift 2).
const GPUBuffer Plane{0xA0, kStart, 0}, Table{0xB0, 12, 2}, Sads{0xC0, 16, 2}, Vx{0xD0, 20, 2},
    Vy{0xE0, 24, 2}, Best{0xF0, 28, 2}, Worst{0x100, 32, 2}, Sectors{0x110, 36, 2}, Index{0x120, 40, 2};
// These expected references carry the same numbers as the buffers: the plane's in bytes, the
// others' in words, as the kernels take them.
const Ref plane{0xA0, kStart}, table{0xB0, 12}, sads{0xC0, 16}, vx{0xD0, 20}, vy{0xE0, 24}, best{0xF0, 28},
    worst{0x100, 32}, sectors{0x110, 36}, index{0x120, 40};
// A stage's float plane 50 x 20 with pitch 64 floats, and a packed buffer.
const SadGpuStage Stage{50, 20, 256, GPUBuffer{0x130, 64 * 4 + 4, 2}};
// The packed rows are 50 floats, 200 bytes, as the copy arguments below show.
const GPUBuffer Packed{0x140, 8, 2};
// 64 * 4 + 4 is the stage plane's offset in words, taken unchanged from its buffer.
const Ref stagePlane{0x130, 64 * 4 + 4}, packed{0x140, 8};

TEST_F(GPUSADFilterOpsTest, BlocksAcrossAndDownInGroupsOfTheKernelsExactSize) {
    struct Case {
        const char* name;
        std::function<void()> call;
        int set, slot;
        GPUDim3 grid, block;
        Args arguments;
    };
    // The ring grid 7 x 2 is ceil(50 / 8) by ceil(9 / 8) from the last three values at block 16,
    // and those three are not among the recorded arguments. The sectors group of 96 is the call's
    // last argument. The copies cover 50 x 20 in 16 x 16 groups: ceil(50 / 16) = 4 by ceil(20 /
    // 16) = 2. Their pitches are 256 bytes for the stage and 50 * 4 = 200 for the packed rows.
    const Case cases[] = {
        // 1920 x 1080 at block 16: blocks every 8 samples.
        {"candidates 16", [] { S::VsQqGQX(Plane, 1920, 1080, kPitch, 16, 224, Table, Sads); }, kSadSet,
         sk::VsQqGQX, dim(240, 135), dim(128),
         args(plane, 1920, 1080, int32_t{kPitch}, 16, 224, table, sads)},
        // At block 32 the last row of blocks is a partial step: ceil(1080 / 16) = 68.
        {"candidates 32", [] { S::VsQqGQX(Plane, 1920, 1080, kPitch, 32, 852, Table, Sads); }, kSadSet,
         sk::VsQqGQX, dim(120, 68), dim(128), args(plane, 1920, 1080, int32_t{kPitch}, 32, 852, table, sads)},
        {"ring", [] { S::UBFcQhH(Sads, 15, 64, 224, 256, Table, Vx, Vy, Best, Worst, 50, 9, 16); }, kSadSet,
         sk::UBFcQhH, dim(7, 2), dim(256), args(sads, 15, 64, 224, 256, table, vx, vy, best, worst)},
        {"sectors",
         [] { S::VU3Kjzs(Sads, 1, 16, 31, 128, Table, Sectors, Vx, Vy, Index, 1920, 1080, 32, 96); }, kSadSet,
         sk::VU3Kjzs, dim(120, 68), dim(96), args(sads, 1, 16, 31, 128, table, sectors, vx, vy, index)},
        // Copy out: the math copy kernel launched directly, 16 x 16 groups.
        {"copy out", [] { copySADStageRectDirectGPU(Stage, Packed); }, kMathSet, mathKernel::KvQHS1b,
         dim(4, 2), dim(16, 16), args(stagePlane, 256, packed, 200, 50, 20)},
        {"copy in", [] { copySADStageRectGPU(Stage, Packed); }, kMathSet, mathKernel::KvQHS1b, dim(4, 2),
         dim(16, 16), args(packed, 200, stagePlane, 256, 50, 20)},
    };
    // Each case must make exactly one launch, in the set and slot it names.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        recorded().clear();
        k.call();
        ASSERT_EQ(recorded().size(), 1u);
        expectLaunch(recorded()[0], k.set, k.slot, k.grid, k.block, k.arguments);
    }

    // A device kind without the word form gets the byte-wise kernel, same shape.
    recorded().clear();
    // With the flag cleared, a 50 x 20 plane gives ceil(50 / 8) = 7 by ceil(20 / 8) = 3 groups in
    // the byte-wise slot, with the same arguments.
    currentGPULaunchLimits()->motionFlag52 = 0;
    S::VsQqGQX(Plane, 50, 20, kPitch, 16, 224, Table, Sads);
    ASSERT_EQ(recorded().size(), 1u);
    expectLaunch(recorded()[0], kSadSet, sk::jFL7mUj, dim(7, 3), dim(128),
                 args(plane, 50, 20, int32_t{kPitch}, 16, 224, table, sads));

    // The border mirroring runs on the stage's plane in the motion set.
    for (auto mirror : {&runSADStageVa81jzfGPU, &runSADStageA2iXKroGPU}) {
        // Cleared on each pass so that only this mirror's launches are checked.
        recorded().clear();
        mirror(Stage, 4);
        ASSERT_FALSE(recorded().empty());
        for (const RecordedLaunch& launch : recorded()) {
            EXPECT_EQ(launch.set, kMotionSet);
            // The first argument is read as a 64-bit handle and must be the stage plane's.
            EXPECT_EQ(launch.argument<uint64_t>(0), Stage.plane.handle);
        }
    }

    // Each table adds 1280, each level 256 and each pattern 32. The blend test's 1280 + 512 + 96
    // for table 1, level 2, pattern 3 is the same sum.
    EXPECT_EQ(S::patternTableOffset(2, 4, 7), 2 * 1280 + 4 * 256 + 7 * 32);
    EXPECT_EQ(S::patternTableOffset((int64_t{1} << 24) + 1, -1, 0), 1280 + ((int64_t{1} << 24) - 1) * 256);
}

TEST_F(GPUSADFilterOpsTest, RefusedAndEmptyRequestsLaunchNothing) {
    // Each helper returns a call with its values bound by copy, so every case runs its own request
    // later, inside expectRefusals.
    const auto candidates = [](GPUBuffer p, int64_t w, int64_t h, int64_t pitch, int64_t s, int64_t n) {
        return [=] { S::VsQqGQX(p, w, h, pitch, s, n, Table, Sads); };
    };
    // The last three values (64, 64, 16) are fixed so that only the ring limits vary.
    const auto ring = [](int64_t nb, int64_t nw, int64_t n, int64_t pow2) {
        return [=] { S::UBFcQhH(Sads, nb, nw, n, pow2, Table, Vx, Vy, Best, Worst, 64, 64, 16); };
    };
    const auto sector = [](int64_t stage, int64_t count, int64_t m, int64_t pow2, int64_t group) {
        return [=] {
            S::VU3Kjzs(Sads, stage, count, m, pow2, Table, Sectors, Vx, Vy, Index, 64, 64, 16, group);
        };
    };
    // Worked limits: width 7 and height 15 are each one short of the step at blocks 16 and 32.
    // Pitch 1934 and start kStart + 2 are not multiples of 4. Pitch 68 leaves only 4 of the 16
    // border columns for width 64. A start of 4 pitches has 4 of the 8 border rows. 65,536 * 8
    // rows give 65,536 rows of blocks, one past 65,535. Each other value is one step past an
    // accepted one: 15 to 32 best, 64 to 129 worst, a sort of 128 below the count of 224, a group
    // of 257.
    const std::vector<Refusal> cases = {
        {"no columns", candidates(Plane, 0, 10, kPitch, 16, 224), gekSuccess},
        {"no candidates", candidates(Plane, 10, 10, kPitch, 16, 0), gekSuccess},
        {"no rows to select",
         [] { S::UBFcQhH(Sads, 15, 64, 224, 256, Table, Vx, Vy, Best, Worst, 9, 0, 16); }, gekSuccess},
        {"block 24", candidates(Plane, 64, 64, kPitch, 24, 224), gekNotSupported},
        {"narrower than a step", candidates(Plane, 7, 64, kPitch, 16, 224), gekNotSupported},
        {"lower than a step", candidates(Plane, 64, 15, kPitch, 32, 224), gekNotSupported},
        {"897 candidates", candidates(Plane, 64, 64, kPitch, 16, 897), gekNotSupported},
        {"pitch not in words", candidates(Plane, 64, 64, 1934, 16, 224), gekNotSupported},
        {"pitch without the border", candidates(GPUBuffer{0xA0, 4 * 68 + 4, 0}, 64, 64, 68, 16, 224),
         gekNotSupported},
        {"start not in words", candidates(GPUBuffer{0xA0, kStart + 2, 0}, 64, 64, kPitch, 16, 224),
         gekNotSupported},
        {"border before the allocation", candidates(GPUBuffer{0xA0, 4 * kPitch, 0}, 64, 64, kPitch, 16, 224),
         gekNotSupported},
        {"65,536 rows of blocks", candidates(Plane, 8, 65536 * 8, kPitch, 16, 224), gekNotSupported},
        {"SADs between words",
         [] {
             // Byte offset 6 is not a multiple of 4.
             S::VsQqGQX(Plane, 64, 64, kPitch, 16, 224, Table, GPUBuffer{0xC0, 6, 0});
         },
         gekNotSupported},
        {"32 best", ring(32, 64, 224, 256), gekNotSupported},
        {"129 worst", ring(15, 129, 224, 256), gekNotSupported},
        {"sort not a power of two", ring(15, 64, 224, 384), gekNotSupported},
        {"sort below the count", ring(15, 64, 224, 128), gekNotSupported},
        {"sort past 1024", ring(15, 64, 852, 2048), gekNotSupported},
        {"stage 2", sector(2, 8, 15, 64, 64), gekNotSupported},
        {"17 sectors", sector(0, 17, 15, 64, 64), gekNotSupported},
        {"32 matches", sector(0, 8, 32, 64, 64), gekNotSupported},
        {"sector sort past 256", sector(1, 16, 31, 512, 256), gekNotSupported},
        {"group of 257", sector(1, 16, 31, 256, 257), gekNotSupported},
        {"copy out of a pitch below the width",
         [] {
             // A pitch of 196 bytes is below the 50 * 4 = 200 bytes of one row.
             copySADStageRectDirectGPU({50, 20, 196, Stage.plane}, Packed);
         },
         gekNotSupported},
        // Exact groups that the device cannot run are refused, never shrunk.
        {"candidate group past the device",
         [this] {
             // The candidate kernel needs an exact group of 128, one more than this maximum.
             sets_.setMaximum(kSadSet, sk::VsQqGQX, 127);
             S::VsQqGQX(Plane, 64, 64, kPitch, 16, 224, Table, Sads);
         },
         gekNotSupported},
        {"ring group past the device",
         [this, ring] {
             // The ring kernel's group of 256 is one over this maximum.
             sets_.setMaximum(kSadSet, sk::UBFcQhH, 255);
             ring(15, 64, 224, 256)();
         },
         gekNotSupported},
        {"sector group past the device",
         [this, sector] {
             // The sector group of 64 passed by the call exceeds this maximum of 63.
             sets_.setMaximum(kSadSet, sk::VU3Kjzs, 63);
             sector(0, 8, 15, 64, 64)();
         },
         gekNotSupported},
        {"copy group past the device",
         [this] {
             // A 16 x 16 copy group is 256 items, one over this maximum.
             sets_.setMaximum(kMathSet, mathKernel::KvQHS1b, 255);
             copySADStageRectDirectGPU(Stage, Packed);
         },
         gekNotSupported},
    };
    ConsoleRecorder console;
    expectRefusals(cases);
    EXPECT_NE(console.text().find("GPUSADFilterOps::VU3Kjzs"), std::string::npos) << "refusals are reported";

    // With the slot released, the next call must fail with the not-initialized kind, not launch.
    gpuManager.load()->releaseSlot(true);
    try {
        S::UBFcQhH(Sads, 15, 64, 224, 256, Table, Vx, Vy, Best, Worst, 64, 64, 16);
        ADD_FAILURE() << "no slot";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
    }
}

} // namespace
