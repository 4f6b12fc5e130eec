// Speed of the band filter on one tile: the three channels of a 416 x 416 tile (a 160-pixel core with
// 128 pixels of border on every side) filtered one after the other at the default settings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "PathChoice.h"
#include "core/MemoryStack.h"
#include "kernels/BandFilterDriver.h"
#include "kernels/NoiseStatisticsKernel.h"
#include "kernels/Pyramid.h"

namespace band_filter_bench {

constexpr int64_t kTileSide = 416;
constexpr float kSigma = 4.0f;

// A scene of flats, a step and a texture with Gaussian noise of kSigma.
std::vector<float> channelPlane(uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, kSigma);
    std::vector<float> plane(static_cast<size_t>(kTileSide * kTileSide));
    for (int64_t y = 0; y < kTileSide; ++y)
        for (int64_t x = 0; x < kTileSide; ++x) {
            const float base = y < kTileSide / 2 ? (x < kTileSide / 2 ? 60.0f : 180.0f)
                                                 : 100.0f + 30.0f * std::sin(0.9f * static_cast<float>(x)) *
                                                                std::sin(0.7f * static_cast<float>(y));
            plane[static_cast<size_t>(y * kTileSide + x)] = base + noise(rng);
        }
    return plane;
}

// The channel records the engine makes from the built-in default settings (temporal filter off) for a
// YCrCb profile at Normal quality: reduction 0.4 (luminance) or 0.8 (Cr, Cb) on levels 0-2, dots and
// lines removal 1.5 there, sharpening, block matching and edge smoothing off, 3 levels, plans 2, 1, 1.
BandFilterParams defaultChannel(int channel) {
    BandFilterParams p = kDefaultChannelParams;
    const float amount = channel == 0 ? 0.4f : 0.8f;
    for (int l = 0; l < 5; ++l) {
        p.reductionAmount[l] = l < 3 ? amount : 0.0f;
        p.dotsRemoval[l] = l < 3 ? 1.5f : 1.0f;
        p.linesRemoval[l] = l < 3 ? 1.5f : 1.0f;
        p.sadStrength[l] = 0.0f;
        p.sharpening[l] = 0.0f;
    }
    p.levelCount = 3;
    p.planIndex = channel == 0 ? 2 : 1;
    return p;
}

// Arguments: path (0 vector, 1 plain), core (0: the whole tile, 1: the 160-pixel core).
void BM_FilterLevelsCpuTile(benchmark::State& state) {
    PathChoice path(state);
    NoiseStatistics profile;
    {
        std::mt19937 rng(99);
        std::normal_distribution<float> unit(0.0f, 1.0f);
        std::vector<float> flat(256 * 256);
        for (float& v : flat) v = unit(rng);
        GrowingMemoryStack measureStack;
        measureNoiseStatistics(nullptr, flat.data(), 256, 256, &profile, 5, -1, measureStack);
    }
    PyramidLayout layout;
    initPyramidLayout(&layout, kTileSide, kTileSide);
    const std::vector<float> maps(static_cast<size_t>(layout.offset[4] + layout.count[4]), kSigma);
    const std::vector<float> planes[3] = {channelPlane(1), channelPlane(2), channelPlane(3)};
    const BandFilterParams params[3] = {defaultChannel(0), defaultChannel(1), defaultChannel(2)};
    std::vector<float> output(planes[0].size());
    const TileKeepRect core =
        state.range(1) ? TileKeepRect{128, 128, 160, 160} : TileKeepRect{0, 0, kTileSide, kTileSide};
    GrowingMemoryStack stack;

    for (auto _ : state) {
        for (int c = 0; c < 3; ++c)
            filterLevelsCpu(nullptr, planes[c].data(), output.data(), maps.data(), kTileSide, kTileSide, core,
                            params[c], profile, nullptr, 0, stack);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 3 * kTileSide * kTileSide);
}
BENCHMARK(BM_FilterLevelsCpuTile)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace band_filter_bench
