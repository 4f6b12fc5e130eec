// The host side of the motion operations on recording kernel sets: the border mirroring's two launches
// (kernels, order, geometry from the slot's row and column group limits, the column pass's moved-up
// plane and taller height), and the requests refused before anything is launched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Recorders.h"
#include "RecordingKernels.h"
#include "core/GPUSettings.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"
#include "gpu/GPUMotionOps.h"

namespace {

namespace mk = motionKernel;
using M = GPUMotionOps;

class GPUMotionOpsTest : public RecordingGpuTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startManagerWithSlot());
        limits_ = currentGPULaunchLimits();
        ASSERT_NE(limits_, nullptr);
        // Every kernel reports 1024.
        ASSERT_EQ(limits_->groupVa81jzf, 1024u);
        ASSERT_EQ(limits_->columnGroupRows, 64u);
        recorded().clear();
    }

    GPULaunchLimits* limits_ = nullptr;
};

TEST_F(GPUMotionOpsTest, MirroringLaunchesRowsThenColumnsWithTheSlotsGroupLimits) {
    struct Case {
        const char* name;
        bool floats;
        int64_t w, h, pitch, m;
        uint64_t rowLimit, columnRows; // fields 46 and 48
        GPUDim3 rowGrid, rowBlock, columnGrid, columnBlock;
    };
    const Case cases[] = {
        // 1024 threads: field 48 is 1024 / 16 = 64, the 66 rows with margins take two groups of rows.
        {"100 x 50, m 8", false, 100, 50, 128, 8, 1024, 64, dim(1, 16), dim(100), dim(1, 2), dim(16, 64)},
        {"100 x 50, m 8, floats", true, 100, 50, 464, 8, 1024, 64, dim(1, 16), dim(100), dim(1, 2),
         dim(16, 64)},
        // Smaller limits: several groups across, 2m below 16 columns, groups of rows not dividing.
        {"small limits", false, 100, 50, 106, 3, 64, 12, dim(2, 6), dim(64), dim(1, 5), dim(6, 12)},
        {"small limits, floats", true, 100, 50, 424, 3, 64, 12, dim(2, 6), dim(64), dim(1, 5), dim(6, 12)},
        // Margins wider than the plane; one group of rows covers them all.
        {"3 x 2, m 8", false, 3, 2, 19, 8, 1024, 64, dim(1, 16), dim(3), dim(1, 1), dim(16, 18)},
        // More than 16 margin columns: two groups across.
        {"m 12", true, 40, 30, 256, 12, 1024, 64, dim(1, 24), dim(40), dim(2, 1), dim(16, 54)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        limits_->groupVa81jzf = k.rowLimit;
        limits_->columnGroupRows = k.columnRows;
        recorded().clear();
        const int shift = k.floats ? 2 : 0;
        const int64_t offset = 5000; // in elements
        const GPUBuffer plane{0x77, offset, shift};
        const int64_t movedUp = offset - k.m * (k.pitch >> shift);
        const int32_t w = static_cast<int32_t>(k.w), h = static_cast<int32_t>(k.h);
        const int32_t pitch = static_cast<int32_t>(k.pitch), m = static_cast<int32_t>(k.m);
        if (k.floats)
            M::a2iXKro(plane, k.w, k.h, k.pitch, k.m);
        else
            M::Va81jzf(plane, k.w, k.h, k.pitch, k.m);
        ASSERT_EQ(recorded().size(), 2u);
        expectLaunch(recorded()[0], 3, k.floats ? mk::a2iXKro : mk::Va81jzf, k.rowGrid, k.rowBlock,
                     args(Ref{0x77, offset}, w, h, pitch, m));
        expectLaunch(recorded()[1], 3, k.floats ? mk::c83XdpG : mk::A1jv8aa, k.columnGrid, k.columnBlock,
                     args(Ref{0x77, movedUp}, w, h + 2 * m, pitch, m));
    }
}

TEST_F(GPUMotionOpsTest, RefusedAndEmptyRequestsLaunchNothing) {
    // Byte planes of 100 x 50 with margins of 8 need a pitch of 116 and 8 * 128 + 8 bytes in front at
    // pitch 128; float planes 116 floats (464 bytes) and 8 * 116 + 8 floats in front.
    const GPUBuffer bytes{0xB0, 1032, 0}, floats{0xF0, 936, 2};
    const std::vector<Refusal> cases = {
        {"no columns", [&] { M::Va81jzf(bytes, 0, 50, 128, 8); }, gekSuccess},
        {"no rows", [&] { M::a2iXKro(floats, 100, 0, 464, 8); }, gekSuccess},
        {"no margin", [&] { M::Va81jzf(bytes, 100, 50, 128, 0); }, gekSuccess},
        {"negative width", [&] { M::Va81jzf(bytes, -1, 50, 128, 8); }, gekNotSupported},
        {"negative margin", [&] { M::a2iXKro(floats, 100, 50, 464, -8); }, gekNotSupported},
        {"negative pitch", [&] { M::Va81jzf(bytes, 100, 50, -128, 8); }, gekNotSupported},
        {"pitch without room for both margins", [&] { M::Va81jzf(bytes, 100, 50, 115, 8); }, gekNotSupported},
        {"float pitch without room", [&] { M::a2iXKro(floats, 100, 50, 460, 8); }, gekNotSupported},
        {"float pitch between floats", [&] { M::a2iXKro(floats, 100, 50, 466, 8); }, gekNotSupported},
        {"float plane between floats",
         [] {
             M::a2iXKro(GPUBuffer{0xF0, 4001, 0}, 100, 50, 464, 8);
         },
         gekNotSupported},
        {"top margin before the buffer",
         [] {
             M::Va81jzf(GPUBuffer{0xB0, 1031, 0}, 100, 50, 128, 8);
         },
         gekNotSupported},
        {"float top margin before the buffer",
         [] {
             M::a2iXKro(GPUBuffer{0xF0, 935, 2}, 100, 50, 464, 8);
         },
         gekNotSupported},
        {"past 32-bit indices",
         [] {
             M::Va81jzf(GPUBuffer{0xB0, 1 << 20, 0}, 100, 32768 - 16, 65536, 8);
         },
         gekNotSupported},
        {"width past 32 bits", [&] { M::Va81jzf(bytes, int64_t{1} << 31, 1, 128, 8); }, gekNotSupported},
        {"more than 65,535 groups of rows",
         [this] {
             limits_->columnGroupRows = 1;
             M::Va81jzf(GPUBuffer{0xB0, 100, 0}, 1, 65534, 3, 1);
         },
         gekNotSupported},
        {"column kernel narrower than 16",
         [&] {
             limits_->columnGroupRows = 0;
             M::Va81jzf(bytes, 100, 50, 128, 8);
         },
         gekNotSupported},
    };
    ConsoleRecorder console;
    expectRefusals(cases, [this] { limits_->columnGroupRows = 64; });
    EXPECT_NE(console.text().find("GPUMotionOps::a2iXKro"), std::string::npos) << "refusals are reported";

    // The largest of these planes still goes: the refusals above are at the limits, not short of them.
    limits_->columnGroupRows = 1;
    M::Va81jzf(GPUBuffer{0xB0, 100, 0}, 1, 65533, 3, 1);
    M::Va81jzf(GPUBuffer{0xB0, 1 << 20, 0}, 100, 32768 - 17, 65536, 8);
    M::Va81jzf(GPUBuffer{0xB0, 1032, 0}, 100, 50, 116, 8);
    M::a2iXKro(GPUBuffer{0xF0, 4000, 0}, 100, 50, 464, 8);
    EXPECT_EQ(recorded().size(), 8u);

    // A thread without a slot.
    gpuManager.load()->releaseSlot(true);
    try {
        M::Va81jzf(bytes, 100, 50, 128, 8);
        ADD_FAILURE() << "no slot";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
    }
}

} // namespace
