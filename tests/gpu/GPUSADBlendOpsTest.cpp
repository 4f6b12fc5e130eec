// The host side of the SAD filter's strength, weight, blend and pattern-mean operations on recording kernel
// sets: the kernel, geometry and argument bytes of each launch, and the requests refused before anything
// is launched.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Recorders.h"
#include "RecordingKernels.h"
#include "core/GPUSettings.h"
#include "gpu/GPUManager.h"
#include "gpu/GPUSADFilterOps.h"

namespace {

namespace sk = sadFilterKernel;
using S = GPUSADFilterOps;
constexpr int kSad = 2;

const GPUBuffer A{0xA0, 10, 2}, B{0xB0, 20, 2}, C{0xC0, 30, 2}, D{0xD0, 40, 2}, E{0xE0, 50, 2},
    F{0xF0, 60, 2};
const Ref a{0xA0, 10}, b{0xB0, 20}, c{0xC0, 30}, d{0xD0, 40}, e{0xE0, 50}, f{0xF0, 60}, none{0, 0};

class GPUSADBlendOpsTest : public RecordingGpuTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startManagerWithSlot()); }
    const RecordedLaunch& only() {
        EXPECT_EQ(recorded().size(), 1u);
        return recorded().at(0);
    }
};

TEST_F(GPUSADBlendOpsTest, PatternMeanCoversThePlaneInGroupsOf256AtItsPatternsTableOffset) {
    // 1000 samples: groups of 256, 4 of them; pattern 3 of table 1, level 2.
    S::Khr34Az(A, 40, 25, 1, 2, 3, B);
    expectLaunch(only(), kSad, sk::Khr34Az, dim(4), dim(256),
                 args(a, int32_t{40}, int32_t{25}, int32_t{3}, int32_t{24}, int32_t{1280 + 512 + 96}, b));
    // A plane smaller than a group gets one group of its size.
    recorded().clear();
    S::Khr34Az(A, 10, 3, 0, 0, 0, B);
    EXPECT_EQ(only().block.x, 30u);
    EXPECT_EQ(only().grid.x, 1u);
}

TEST_F(GPUSADBlendOpsTest, StrengthAndWeightsRunOneGroupPerBlock) {
    S::UX7E0cH(A, B, 12, 5, 1.5f, 0.25f, 2.5f, C);
    expectLaunch(only(), kSad, sk::UX7E0cH, dim(12, 5), dim(256),
                 args(a, b, int32_t{60}, 1.5f, 0.25f, 2.5f, c));
    recorded().clear();
    S::Z04JvYC(A, B, 12, 5, 0.4f, 2, 4, 8, C);
    expectLaunch(only(), kSad, sk::Z04JvYC, dim(12, 5), dim(7, 7),
                 args(a, b, int32_t{12}, int32_t{5}, 0.4f, 2.0f, 4.0f, 8.0f, c));
}

TEST_F(GPUSADBlendOpsTest, BlendRunsHalfBlockGroupsOverTheBlockGrid) {
    // Full HD at block 16: 8 x 8 items, 240 x 135 blocks; without weights the kernel gets a null buffer.
    S::ZBKZjWX(A, 1920, 1080, 1936 * 4, 16, 16, GPUBuffer::nullFloats(), C, D, E, F);
    expectLaunch(
        only(), kSad, sk::ZBKZjWX, dim(240, 135), dim(8, 8),
        args(a, int32_t{1920}, int32_t{1080}, int32_t{1936 * 4}, int32_t{16}, int32_t{16}, none, c, d, e, f));
    // Block 32 with weights: 16 x 16 items, the last row of blocks for the half step left over.
    recorded().clear();
    S::ZBKZjWX(A, 1920, 1080, 1936 * 4, 32, 32, B, C, D, E, F);
    expectLaunch(
        only(), kSad, sk::ZBKZjWX, dim(120, 68), dim(16, 16),
        args(a, int32_t{1920}, int32_t{1080}, int32_t{1936 * 4}, int32_t{32}, int32_t{32}, b, c, d, e, f));
}

TEST_F(GPUSADBlendOpsTest, RefusedAndEmptyRequestsLaunchNothing) {
    const GPUBuffer null = GPUBuffer::nullFloats();
    const std::vector<Refusal> cases = {
        {"empty pattern plane", [] { S::Khr34Az(A, 0, 10, 0, 0, 0, B); }, gekSuccess},
        {"no blocks", [] { S::UX7E0cH(A, B, 0, 5, 1.f, 0.f, 1.f, C); }, gekSuccess},
        {"no weight blocks", [] { S::Z04JvYC(A, B, 4, 0, 0.4f, 2, 4, 8, C); }, gekSuccess},
        {"empty blend", [=] { S::ZBKZjWX(A, 0, 10, 64, 16, 16, null, C, D, E, F); }, gekSuccess},
        {"pattern 8", [] { S::Khr34Az(A, 10, 10, 0, 0, 8, B); }, gekNotSupported},
        {"pattern table 3", [] { S::Khr34Az(A, 10, 10, 3, 0, 0, B); }, gekNotSupported},
        {"negative table", [] { S::Khr34Az(A, 10, 10, -1, 0, 0, B); }, gekNotSupported},
        {"pattern mean in place", [] { S::Khr34Az(A, 10, 10, 0, 0, 0, A); }, gekNotSupported},
        {"pattern plane of 2^32", [] { S::Khr34Az(A, 65536, 65536, 0, 0, 0, B); }, gekNotSupported},
        {"70,000 block rows", [] { S::UX7E0cH(A, B, 1, 70000, 1.f, 0.f, 1.f, C); }, gekNotSupported},
        {"block size 24", [=] { S::ZBKZjWX(A, 64, 64, 256, 24, 16, null, C, D, E, F); }, gekNotSupported},
        {"no vectors", [=] { S::ZBKZjWX(A, 64, 64, 256, 16, 0, null, C, D, E, F); }, gekNotSupported},
        {"33 vectors", [=] { S::ZBKZjWX(A, 64, 64, 256, 32, 33, null, C, D, E, F); }, gekNotSupported},
        {"plane below a step", [=] { S::ZBKZjWX(A, 64, 7, 256, 16, 16, null, C, D, E, F); }, gekNotSupported},
        {"pitch between floats", [=] { S::ZBKZjWX(A, 64, 64, 258, 16, 16, null, C, D, E, F); },
         gekNotSupported},
        {"pitch below a row", [=] { S::ZBKZjWX(A, 64, 64, 252, 16, 16, null, C, D, E, F); }, gekNotSupported},
        {"blend in place", [=] { S::ZBKZjWX(A, 64, 64, 256, 16, 16, null, C, D, E, A); }, gekNotSupported},
        {"weights between floats",
         [=] {
             S::ZBKZjWX(A, 64, 64, 256, 16, 16, GPUBuffer{0xB0, 6, 0}, C, D, E, F);
         },
         gekNotSupported},
    };
    ConsoleRecorder console;
    expectRefusals(cases);
    EXPECT_NE(console.text().find("GPUSADFilterOps::ZBKZjWX"), std::string::npos) << "refusals are reported";
}

TEST_F(GPUSADBlendOpsTest, ExactGroupsAreRefusedWhereTheDeviceCannotRunThem) {
    // The device's largest groups: 48 items for the weights, 63 for the blend.
    sets_.setMaximum(kSad, sk::Z04JvYC, 48);
    sets_.setMaximum(kSad, sk::ZBKZjWX, 63);
    ConsoleRecorder console;
    EXPECT_THROW(S::Z04JvYC(A, B, 4, 4, 0.4f, 2, 4, 8, C), GPUError);
    EXPECT_THROW(S::ZBKZjWX(A, 64, 64, 256, 16, 16, GPUBuffer::nullFloats(), C, D, E, F), GPUError);
    EXPECT_TRUE(recorded().empty());
    // The strength and pattern kernels work with any group: a small device gets smaller groups.
    sets_.setMaximum(kSad, sk::Khr34Az, 100);
    S::Khr34Az(A, 1000, 1, 0, 0, 0, B);
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].block.x, 100u);
    EXPECT_EQ(recorded()[0].grid.x, 10u);
}

} // namespace
