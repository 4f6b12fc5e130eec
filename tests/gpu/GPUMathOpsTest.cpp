// The host side of the math operations on recording kernel sets: which kernel each one launches, its
// geometry from the slot's launch limits, the argument bytes (offsets in the kernel's units, host-side
// scalars), and the requests that are refused before anything is launched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Recorders.h"
#include "RecordingKernels.h"
#include "ScriptedGpu.h"
#include "core/GPUSettings.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"
#include "gpu/GPUMathOps.h"
#include "image/RowPrimitives.h"

namespace {

// Every math kernel reports its own maximum (100 + slot) so that each operation's group size shows
// whose limit it took; the uncapped kernels report more than 256 (300 + slot), and Fqu18ca reports 1024,
// capped to 256.
constexpr uint64_t kUncapped[] = {mathKernel::Aj8kV1c, mathKernel::G891jaz, mathKernel::I18af8f,
                                  mathKernel::YT81jaf};

class GPUMathOpsTest : public RecordingGpuTest {
protected:
    void SetUp() override {
        initGPUSettingsGlobals();
        for (int slot = 0; slot < mathKernel::count; ++slot) sets_.setMaximum(0, slot, 100 + slot);
        for (uint64_t slot : kUncapped) sets_.setMaximum(0, static_cast<int>(slot), 300 + slot);
        sets_.setMaximum(0, mathKernel::Fqu18ca, 1024);
        startManager();
    }

    // Takes a slot of the given API on this thread (giving back the one it held).
    GPULaunchLimits& take(int api) {
        GPUManager* manager = gpuManager.load();
        manager->releaseSlot(true);
        GPUMemoryStack* stack = nullptr;
        int taken = api;
        EXPECT_EQ(manager->acquireSlot(&stack, &taken, 0, false, true), 1);
        EXPECT_EQ(taken, api);
        recorded().clear();
        return *currentGPULaunchLimits();
    }
};

// Float buffers (offsets in floats) and byte buffers (offsets in bytes).
const GPUBuffer A{0xA0, 10, 2}, B{0xB0, 20, 2}, C{0xC0, 30, 2}, D{0xD0, 40, 2}, E{0xE0, 50, 2},
    F{0xF0, 60, 2}, G{0x100, 70, 2}, H{0x110, 80, 2}, I{0x120, 90, 2};
const Ref a{0xA0, 10}, b{0xB0, 20}, c{0xC0, 30}, d{0xD0, 40}, e{0xE0, 50}, f{0xF0, 60}, g{0x100, 70},
    h{0x110, 80}, i{0x120, 90};

TEST_F(GPUMathOpsTest, EveryOperationLaunchesItsKernelWithItsGeometryAndArguments) {
    take(0);
    using M = GPUMathOps;
    struct Case {
        const char* name;
        std::function<void()> call;
        int slot;
        GPUDim3 grid, block;
        Args arguments;
    };
    const int32_t n = 1000;
    const Case cases[] = {
        // Clearing: 100 bytes are 7 whole 16-byte items (the last counted whole); a start 20 bytes in
        // is not on a 16-byte item and falls back to 25 four-byte items at word 5.
        {"clear",
         [] {
             M::Aj8kV1c(GPUBuffer{0xA0, 4, 2}, 100);
         },
         0, dim(1), dim(7), args(Ref{0xA0, 1}, 7)},
        {"clear 16-byte multiple",
         [] {
             M::Aj8kV1c(GPUBuffer{0xA0, 32, 0}, 4800);
         },
         0, dim(1), dim(300), args(Ref{0xA0, 2}, 300)},
        {"clear unaligned",
         [] {
             M::Aj8kV1c(GPUBuffer{0xA0, 5, 2}, 100);
         },
         1, dim(1), dim(25), args(Ref{0xA0, 5}, 25)},
        // Colour models: all under F9vm1ka's limit (112): 1000 items are 9 groups.
        {"F9vm1ka", [] { M::F9vm1ka(A, B, C, D, E, F, n); }, 12, dim(9), dim(112), args(a, b, c, d, e, f, n)},
        {"Wl18vja", [] { M::Wl18vja(A, B, C, D, E, F, n); }, 15, dim(9), dim(112), args(a, b, c, d, e, f, n)},
        {"fvj8Af8", [] { M::fvj8Af8(A, B, C, D, E, F, n); }, 19, dim(9), dim(112), args(a, b, c, d, e, f, n)},
        {"V901ka9", [] { M::V901ka9(A, B, C, D, E, F, n); }, 20, dim(9), dim(112), args(a, b, c, d, e, f, n)},
        {"P9ajmf3", [] { M::P9ajmf3(A, B, C, D, E, F, n); }, 24, dim(9), dim(112), args(a, b, c, d, e, f, n)},
        {"DFKFsfq", [] { M::DFKFsfq(A, B, C, 1.f, 2.f, 3.f, D, E, F, 4.f, 5.f, 6.f, G, H, I, n); }, 13,
         dim(9), dim(112), args(a, b, c, 1.f, 2.f, 3.f, d, e, f, 4.f, 5.f, 6.f, g, h, i, n)},
        {"pWEga13", [] { M::pWEga13(A, B, C, 1.f, 2.f, 3.f, D, E, F, 4.f, 5.f, 6.f, G, H, I, n); }, 16,
         dim(9), dim(112), args(a, b, c, 1.f, 2.f, 3.f, d, e, f, 4.f, 5.f, 6.f, g, h, i, n)},
        {"bNMw51a", [] { M::bNMw51a(A, B, C, 1.f, 2.f, 3.f, D, E, F, 4.f, 5.f, 6.f, G, H, I, n); }, 21,
         dim(9), dim(112), args(a, b, c, 1.f, 2.f, 3.f, d, e, f, 4.f, 5.f, 6.f, g, h, i, n)},
        {"yRta1y0", [] { M::yRta1y0(A, B, C, 1.f, 2.f, 3.f, D, E, F, 4.f, 5.f, 6.f, G, n); }, 18, dim(9),
         dim(112), args(a, b, c, 1.f, 2.f, 3.f, d, e, f, 4.f, 5.f, 6.f, g, n)},
        {"s9ANf1a", [] { M::s9ANf1a(A, B, C, 1.f, 2.f, 3.f, D, E, F, 4.f, 5.f, 6.f, G, n); }, 23, dim(9),
         dim(112), args(a, b, c, 1.f, 2.f, 3.f, d, e, f, 4.f, 5.f, 6.f, g, n)},
        {"Az67Agp", [] { M::Az67Agp(A, 1.5f, B, 2.5f, C, n); }, 14, dim(9), dim(112),
         args(a, 1.5f, b, 2.5f, c, n)},
        {"f8ak19a", [] { M::f8ak19a(A, B, C, D, E, F, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f, 4, n); },
         25, dim(8), dim(125),
         args(a, b, c, d, e, f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f, int32_t{4}, n)},
        // Element-wise; abs's kernel reports 1024, capped to 256: one group below it, two just past it.
        {"abs", [] { M::abs(A, B, n); }, 26, dim(4), dim(256), args(a, b, n)},
        {"abs 5", [] { M::abs(A, B, 5); }, 26, dim(1), dim(5), args(a, b, int32_t{5})},
        {"abs 257", [] { M::abs(A, B, 257); }, 26, dim(2), dim(256), args(a, b, int32_t{257})},
        {"add", [] { M::add(A, B, C, n); }, 27, dim(8), dim(127), args(a, b, c, n)},
        {"addScaled", [] { M::addScaled(A, B, C, 0.5f, n); }, 28, dim(8), dim(128), args(a, b, c, 0.5f, n)},
        {"addSquaredPic", [] { M::addSquaredPic(A, B, C, 0.5f, n); }, 29, dim(8), dim(128),
         args(a, b, c, 0.5f, n)},
        {"blend", [] { M::blend(A, B, C, 0.25f, 0.75f, n); }, 30, dim(8), dim(128),
         args(a, b, c, 0.25f, 0.75f, n)},
        {"divideOffset", [] { M::divideOffset(A, B, C, 1e-3f, n); }, 31, dim(8), dim(131),
         args(a, b, c, 1e-3f, n)},
        {"affine", [] { M::affine(A, B, 2.f, -1.f, n); }, 34, dim(8), dim(134), args(a, b, 2.f, -1.f, n)},
        {"max", [] { M::max(A, B, C, n); }, 36, dim(8), dim(136), args(a, b, c, n)},
        {"multiplyScaleAdd", [] { M::multiplyScaleAdd(A, B, C, D, 3.f, n); }, 37, dim(8), dim(137),
         args(a, b, c, d, 3.f, n)},
        {"scale", [] { M::scale(A, B, 3.f, n); }, 38, dim(8), dim(138), args(a, b, 3.f, n)},
        // A byte-offset view of float data reaches a float kernel in floats.
        {"scale, byte view", [] { M::scale(GPUBuffer{0xE0, 64, 0}, B, 3.f, n); }, 38, dim(8), dim(138),
         args(Ref{0xE0, 16}, b, 3.f, n)},
        {"multiply", [] { M::multiply(A, B, C, n); }, 39, dim(8), dim(139), args(a, b, c, n)},
        {"sqrtAbs", [] { M::sqrtAbs(A, B, n); }, 40, dim(8), dim(140), args(a, b, n)},
        {"scaledSqrtAbs", [] { M::scaledSqrtAbs(A, B, 2.f, n); }, 41, dim(8), dim(141), args(a, b, 2.f, n)},
        {"reciprocal", [] { M::reciprocal(A, B, n); }, 42, dim(8), dim(142), args(a, b, n)},
        {"square", [] { M::square(A, B, n); }, 47, dim(7), dim(147), args(a, b, n)},
        {"subtract", [] { M::subtract(A, B, C, n); }, 48, dim(7), dim(148), args(a, b, c, n)},
        // The soft-normalise family passes 1 / s.
        {"softNormalize", [] { M::softNormalize(A, B, C, 4.f, n); }, 49, dim(7), dim(149),
         args(a, b, c, 0.25f, n)},
        {"softNormalizeSquared", [] { M::softNormalizeSquared(A, B, C, 8.f, n); }, 50, dim(7), dim(150),
         args(a, b, c, 0.125f, n)},
        {"MQPF34a", [] { M::MQPF34a(A, B, C, 2.f, n); }, 51, dim(7), dim(149), args(a, b, c, 0.5f, n)},
        // Clamped remaps: bounds as given, or s, t, lo, hi from the ranges (c > d swaps the bounds).
        {"remapClampInPlace", [] { M::remapClampInPlace(A, A, 2.f, 1.f, 5.f, -5.f, n); }, 43, dim(7),
         dim(143), args(a, a, 2.f, 1.f, 5.f, -5.f, n)},
        {"remapClamp", [] { M::remapClamp(A, B, 0.f, 10.f, 0.f, 255.f, n); }, 43, dim(7), dim(143),
         args(a, b, 25.5f, 0.f, 0.f, 255.f, n)},
        {"remapClamp c > d", [] { M::remapClamp(A, B, 0.f, 10.f, 255.f, 0.f, n); }, 43, dim(7), dim(143),
         args(a, b, -25.5f, 255.f, 0.f, 255.f, n)},
        {"remapClampRatio", [] { M::remapClampRatio(A, B, 2.f, 5.f, 0.f, 80.f, n); }, 43, dim(7), dim(143),
         args(a, b, 10.f, -20.f, 0.f, 80.f, n)},
        // 8-bit conversion over 100 x 30 items under affine's limit, the scale pair two floats in.
        {"GvEt2C1", [] { M::GvEt2C1(A, B, 400, GPUBuffer{0xD0, 7, 0}, 100, 100, 30); }, 35, dim(23), dim(134),
         args(a, Ref{0xB0, 22}, int32_t{400}, Ref{0xD0, 7}, int32_t{100}, int32_t{100}, int32_t{30})},
        // 2-D: a row of groups per output row (halving) or source row (doubling).
        {"downsample2x", [] { M::downsample2x(A, B, 101, 51); }, 52, dim(1, 25), dim(50),
         args(a, b, int32_t{101}, int32_t{51})},
        {"downsample2x wide", [] { M::downsample2x(A, B, 1000, 8); }, 52, dim(2, 4), dim(352),
         args(a, b, int32_t{1000}, int32_t{8})},
        {"upsample2x", [] { M::upsample2x(A, B, 500, 3, true, false); }, 53, dim(2, 3), dim(353),
         args(a, b, int32_t{500}, int32_t{3}, int32_t{1}, int32_t{0})},
        {"YT81jaf", [] { M::YT81jaf(GPUBuffer{0xE0, 3, 0}, GPUBuffer{0xF0, 5, 0}, 10, 2, false, true); }, 54,
         dim(1, 2), dim(10),
         args(Ref{0xE0, 3}, Ref{0xF0, 5}, int32_t{10}, int32_t{2}, int32_t{0}, int32_t{1})},
        {"G91klaF", [] { M::G91klaF(A, B, 400, 1, true, true); }, 55, dim(2, 1), dim(354),
         args(a, b, int32_t{400}, int32_t{1}, int32_t{1}, int32_t{1})},
        // Starts: 10 + 3 + 2 * 400 / 4 and 20 + 1 + 4 * 256 / 4.
        {"copyRect", [] { M::copyRect(A, 3, 2, 400, B, 1, 4, 256, 20, 5); }, 4, dim(2, 1), dim(16, 16),
         args(Ref{0xA0, 213}, int32_t{400}, Ref{0xB0, 277}, int32_t{256}, int32_t{20}, int32_t{5})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        recorded().clear();
        k.call();
        ASSERT_EQ(recorded().size(), 1u);
        expectLaunch(recorded()[0], 0, k.slot, k.grid, k.block, k.arguments);
    }
}

TEST_F(GPUMathOpsTest, ReduceRunsTwoPassesWithThePartialCountOfTheSlotsApi) {
    struct Case {
        int api;
        int32_t n;
        uint32_t block, groups;
    };
    const Case cases[] = {
        {0, 100000, 256, 128}, {1, 100000, 256, 64}, {0, 70000, 256, 128}, {1, 70000, 256, 64},
        {0, 5000, 256, 20},    {1, 5000, 256, 20},   {0, 65536, 256, 32},  {0, 100, 100, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "api " << k.api << " n " << k.n);
        take(k.api);
        EXPECT_EQ(GPUMathOps::reduceGroupCount(k.n), k.groups);
        GPUMathOps::reduce(A, B, C, k.n);
        ASSERT_EQ(recorded().size(), 2u);
        const RecordedLaunch& first = recorded()[0];
        const RecordedLaunch& second = recorded()[1];
        EXPECT_EQ(first.slot, mathKernel::KefwZb2);
        EXPECT_EQ(first.grid.x, k.groups);
        EXPECT_EQ(first.block.x, k.block);
        EXPECT_EQ(first.arguments, args(a, b, k.n));
        // One group combines the minima at the partials' start and the maxima behind them.
        EXPECT_EQ(second.slot, mathKernel::ZerPFa1);
        EXPECT_EQ(second.grid.x, 1u);
        EXPECT_EQ(second.block.x, k.groups);
        EXPECT_EQ(second.arguments,
                  args(b, Ref{0xB0, 20 + int64_t{k.groups}}, c, static_cast<int32_t>(k.groups)));
    }
}

TEST_F(GPUMathOpsTest, RemapClampMatchesTheCpuRemapIncludingEmptyRanges) {
    struct Range {
        float a, b, c, d;
    };
    const Range ranges[] = {{0, 10, 0, 255}, {0, 10, 255, 0},     {0, 0, 10, 20},      {2, 2, 10, 20},
                            {-3, 7, -1, 1},  {5, 5.00001f, 0, 1}, {1e6f, 1e6f, 0, 255}};
    const float inputs[] = {-1e9f, -5.f, -1.f, 0.f, 1.f, 2.f, 4.999f, 5.f, 5.00001f, 7.f, 10.f, 1e6f, 1e9f};
    constexpr int kCount = sizeof inputs / sizeof inputs[0];
    for (const Range& r : ranges) {
        SCOPED_TRACE(testing::Message()
                     << "[" << r.a << ", " << r.b << "] onto [" << r.c << ", " << r.d << "]");
        const GPUMathOps::RemapClampParameters p = GPUMathOps::remapClampParameters(r.a, r.b, r.c, r.d);
        EXPECT_TRUE(std::isfinite(p.s) && std::isfinite(p.t));
        EXPECT_LE(p.lo, p.hi);
        float cpu[kCount];
        RemapClampRow(inputs, cpu, r.a, r.b, r.c, r.d, kCount);
        for (int k = 0; k < kCount; ++k) {
            // The clamp as the kernel makes it: lo below lo, else the smaller of u and hi.
            const float u = inputs[k] * p.s + p.t;
            const float gpu = u < p.lo ? p.lo : (u < p.hi ? u : p.hi);
            EXPECT_EQ(gpu, cpu[k]) << "x = " << inputs[k];
        }
    }
    // An empty range around 0 sends 0 to the middle of the target.
    const GPUMathOps::RemapClampParameters p = GPUMathOps::remapClampParameters(0, 0, 10, 20);
    EXPECT_NEAR(p.t, 15.f, 1e-4f);
}

TEST_F(GPUMathOpsTest, RefusedAndEmptyRequestsLaunchNothing) {
    GPULaunchLimits& limits = take(0);
    using M = GPUMathOps;
    const int64_t past32 = int64_t{1} << 31;
    const std::vector<Refusal> cases = {
        {"n 0", [] { M::add(A, B, C, 0); }, gekSuccess},
        {"n -1", [] { M::scale(A, B, 2.f, -1); }, gekSuccess},
        {"0 bytes", [] { M::Aj8kV1c(A, 0); }, gekSuccess},
        {"reduce of nothing", [] { M::reduce(A, B, C, 0); }, gekSuccess},
        {"halving a single column", [] { M::downsample2x(A, B, 1, 100); }, gekSuccess},
        {"empty rectangle", [] { M::copyRect(A, 0, 0, 400, B, 0, 0, 400, 0, 5); }, gekSuccess},
        {"empty doubling", [] { M::upsample2x(A, B, 10, 0, false, false); }, gekSuccess},
        {"n 2^31", [=] { M::add(A, B, C, past32); }, gekNotSupported},
        {"reduce 2^31", [=] { M::reduce(A, B, C, past32); }, gekNotSupported},
        {"clear of 2^31 items", [=] { M::Aj8kV1c(A, past32 * 16); }, gekNotSupported},
        {"clear between words",
         [] {
             M::Aj8kV1c(GPUBuffer{0xA0, 6, 0}, 64);
         },
         gekNotSupported},
        {"float kernel between floats",
         [] {
             M::sqrtAbs(GPUBuffer{0xA0, 6, 0}, B, 10);
         },
         gekNotSupported},
        {"plane of 2^32 pixels", [] { M::downsample2x(A, B, 65536, 65536); }, gekNotSupported},
        {"doubling past 2^31", [] { M::G91klaF(A, B, 30000, 30000, false, false); }, gekNotSupported},
        {"8-bit plane of 2^32 pixels", [] { M::GvEt2C1(A, B, 262144, C, 65536, 65536, 65536); },
         gekNotSupported},
        {"rectangle index past 2^31", [] { M::copyRect(A, 0, 0, 4000000, B, 0, 0, 400, 100, 6000); },
         gekNotSupported},
        {"rectangle pitch between floats", [] { M::copyRect(A, 0, 0, 402, B, 0, 0, 400, 10, 10); },
         gekNotSupported},
        {"noise-map level 5", [] { M::f8ak19a(A, B, C, D, E, F, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 10); },
         gekNotSupported},
    };
    ConsoleRecorder console;
    expectRefusals(cases);
    EXPECT_NE(console.text().find("GPUMathOps::copyRect"), std::string::npos) << "refusals are reported";

    // Without 16-byte items an aligned clear takes 4-byte items too.
    limits.aj8kV1cWideItems = 0;
    GPUMathOps::Aj8kV1c(GPUBuffer{0xA0, 4, 2}, 10);
    ASSERT_EQ(recorded().size(), 1u);
    EXPECT_EQ(recorded()[0].slot, mathKernel::F8szl1f);
    EXPECT_EQ(recorded()[0].arguments, args(Ref{0xA0, 4}, int32_t{3}));

    // The kernel set is the slot's API's: a missing CUDA set fails on a CUDA slot.
    recorded().clear();
    mathKernelTable[1] = nullptr;
    GPUMathOps::add(A, B, C, 10);
    EXPECT_EQ(recorded().size(), 1u);
    mathKernelTable[0] = nullptr;
    try {
        GPUMathOps::add(A, B, C, 10);
        ADD_FAILURE() << "no kernel set";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekNotInitialized);
    }

    // A thread without a slot.
    gpuManager.load()->releaseSlot(true);
    try {
        GPUMathOps::add(A, B, C, 10);
        ADD_FAILURE() << "no slot";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
    }
}

} // namespace
