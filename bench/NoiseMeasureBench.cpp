// Speed of the noise measurements on the areas the engine measures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "PathChoice.h"
#include "core/MemoryStack.h"
#include "kernels/NoiseStatisticsKernel.h"

namespace noise_statistics_bench {

// White Gaussian noise of sigma 4 around 128.
std::vector<float> noisePlane(int64_t width, int64_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(128.0f, 4.0f);
    std::vector<float> plane(static_cast<size_t>(width * height));
    for (float& v : plane) v = dist(rng);
    return plane;
}

// Arguments: path (0 vector, 1 plain), side, level count, plan selector (-1: all plans).
void BM_MeasureNoiseStatistics(benchmark::State& state) {
    PathChoice path(state);
    const int64_t side = state.range(1);
    const int64_t levels = state.range(2);
    const int64_t plan = state.range(3);
    const std::vector<float> plane = noisePlane(side, side, 1);
    auto stats = std::make_unique<NoiseStatistics>();
    GrowingMemoryStack stack;
    for (auto _ : state) {
        measureNoiseStatistics(nullptr, plane.data(), side, side, stats.get(), levels, plan, stack);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
// The profile build's measurement of a 512 x 512 area, the engine's reference plane, and the area
// analysis and per-frame check shapes.
BENCHMARK(BM_MeasureNoiseStatistics)
    ->Args({0, 512, 5, -1})
    ->Args({1, 512, 5, -1})
    ->Args({0, 256, 5, -1})
    ->Args({0, 512, 5, 0})
    ->Args({0, 128, 2, 2})
    ->Unit(benchmark::kMillisecond);

} // namespace noise_statistics_bench

// ---- The flat-area search: area noise, texture measure and flatness map ----

#include <algorithm>

#include "kernels/AreaNoise.h"
#include "kernels/FlatnessMap.h"
#include "kernels/TextureMeasure.h"

namespace flat_area_bench {

// Arguments: path (0 vector, 1 plain), side of the square area.
void BM_MeasureAreaNoise(benchmark::State& state) {
    PathChoice path(state);
    const int64_t side = state.range(1);
    const std::vector<float> plane = noise_statistics_bench::noisePlane(side, side, 2);
    auto stats = std::make_unique<NoiseStatistics>();
    for (auto _ : state) {
        measureAreaNoise(nullptr, plane.data(), side, side, stats.get());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
// The candidate areas of the search and a large selected area.
BENCHMARK(BM_MeasureAreaNoise)->Args({0, 64})->Args({1, 64})->Args({0, 256})->Unit(benchmark::kMicrosecond);

// Arguments: path (0 vector, 1 plain), side of the tile. The reference holds equal angle quantiles.
void BM_MeasureTexture(benchmark::State& state) {
    PathChoice path(state);
    const int64_t side = state.range(1);
    const size_t n = static_cast<size_t>(side * side);
    const std::vector<float> plane = noise_statistics_bench::noisePlane(side, side, 3);
    auto reference = std::make_unique<NoiseStatistics>();
    reference->reset();
    for (auto& level : reference->directionQ99[3])
        for (float& v : level) v = 1.0f;
    std::vector<float> mask(n);
    std::vector<float> lowPass(n);
    std::vector<float> localRms(n);
    GrowingMemoryStack stack;
    for (auto _ : state) {
        std::fill(mask.begin(), mask.end(), 1.0f);
        measureTextureCpu(nullptr, plane.data(), mask.data(), lowPass.data(), localRms.data(), side, side,
                          *reference, stack);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
// The engine's texture tiles: 96 samples with a border of 12 on each side.
BENCHMARK(BM_MeasureTexture)->Args({0, 120})->Args({1, 120})->Unit(benchmark::kMillisecond);

// Arguments: side of the cell map, box radius. The search's largest map has 0x40000 cells.
void BM_ComputeFlatnessMap(benchmark::State& state) {
    const int64_t side = state.range(0);
    const int64_t radius = state.range(1);
    const std::vector<float> map = noise_statistics_bench::noisePlane(side, side, 4);
    std::vector<int64_t> x(64);
    std::vector<int64_t> y(64);
    std::vector<float> mean(64);
    std::vector<float> variation(64);
    for (auto _ : state) {
        computeFlatnessMap(nullptr, map.data(), side, side, radius, radius, 2, 16, 4, x.data(), y.data(),
                           mean.data(), variation.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_ComputeFlatnessMap)->Args({128, 4})->Args({512, 4})->Unit(benchmark::kMillisecond);

} // namespace flat_area_bench
