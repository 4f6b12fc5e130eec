// Speed of the filter stage kernels on a 416 x 416 plane (a tile with its borders; the directional filter
// also on the band filter's smaller tile levels), each with the vector path and with the plain path forced.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "PathChoice.h"
#include "image/RowPrimitives.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/Pyramid.h"

namespace {

constexpr int64_t kTileSide = 416;

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using Plane = std::unique_ptr<float[], FreeDeleter>;

// A 64-byte aligned plane of `count` floats, random values in [0, 1) when seeded.
Plane makePlane(int64_t count, uint32_t seed = 0) {
    const size_t bytes = static_cast<size_t>((count * int64_t(sizeof(float)) + 63) / 64 * 64);
    Plane plane(static_cast<float*>(std::aligned_alloc(64, bytes)));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (int64_t i = 0; i < count; ++i) plane[i] = seed ? dist(rng) : 0.0f;
    return plane;
}

// Arguments: path (PathChoice.h), angle (0: 0, 1: pi/2, 2: atan 1/2, 3: atan 2, 4: pi/4, 5: pi - atan 1/2),
// radius, plane side (416: a tile with its borders; 104, 56 and 32: the band filter's tile levels), fixed
// weights (the band filter's choice) or windows cut at the ends.
void BM_DirectionalFilterApply(benchmark::State& state) {
    PathChoice path(state);
    const float angles[] = {0.0f, 1.5707964f, 0.4636476f, 1.1071488f, 0.78539819f, 2.6779451f};
    const int64_t side = state.range(3);
    const int64_t count = side * side;
    Plane src = makePlane(count, 1);
    Plane dst = makePlane(count);
    auto filter = std::make_unique<DirectionalFilter>(side, side, angles[state.range(1)]);
    const int64_t radius = state.range(2);
    const auto fixedWeight = static_cast<uint8_t>(state.range(4));
    for (auto _ : state) {
        filter->apply(src.get(), dst.get(), radius, fixedWeight);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_DirectionalFilterApply)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}, {1, 4, 12}, {kTileSide}, {0}})
    ->ArgsProduct({{0, 1, 2}, {2, 3, 4, 5}, {1, 4, 8}, {104, 56, 32}, {1}})
    ->ArgsProduct({{0, 1}, {2, 3}, {4}, {104}, {0}});

// The slanted angles of the sixteen-direction plans, one pass each at one radius with fixed weights (the
// band filter's mix). Arguments: path, radius, plane side.
void BM_DirectionalFilterPlanAngles(benchmark::State& state) {
    PathChoice path(state);
    const int64_t side = state.range(2);
    const int64_t count = side * side;
    Plane src = makePlane(count, 1);
    Plane dst = makePlane(count);
    const DirectionPlan& plan = kDirectionPlans[3];
    std::vector<std::unique_ptr<DirectionalFilter>> filters;
    for (int64_t i = 0; i < plan.angleCount; ++i) {
        auto filter = std::make_unique<DirectionalFilter>(side, side, plan.angles[i]);
        if (!filter->horizontal && !filter->vertical) filters.push_back(std::move(filter));
    }
    const int64_t radius = state.range(1);
    for (auto _ : state) {
        for (const auto& filter : filters) filter->apply(src.get(), dst.get(), radius, 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count * static_cast<int64_t>(filters.size()));
}
BENCHMARK(BM_DirectionalFilterPlanAngles)->ArgsProduct({{0, 1, 2}, {1, 2, 4, 8}, {104, 56, 32}});

// Setting up the sixteen directions of a plan for one plane (the band filter does so per tile level).
// Argument: plane side.
void BM_DirectionalFilterSetup(benchmark::State& state) {
    const int64_t side = state.range(0);
    const DirectionPlan& plan = kDirectionPlans[3];
    auto filters = std::make_unique<DirectionalFilter[]>(static_cast<size_t>(plan.angleCount));
    for (auto _ : state) {
        for (int64_t i = 0; i < plan.angleCount; ++i) filters[i].setup(side, side, plan.angles[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * plan.angleCount);
}
BENCHMARK(BM_DirectionalFilterSetup)->Arg(104)->Arg(32);

// The band split of five levels: blur, halve, double, subtract per level, bands into one pyramid buffer.
void BM_PyramidBandSplit(benchmark::State& state) {
    PathChoice path(state);
    constexpr int kLevels = 5;
    PyramidLayout layout;
    initPyramidLayout(&layout, kTileSide, kTileSide);
    Plane bands = makePlane(layout.offset[kLevels - 1] + layout.count[kLevels - 1]);
    Plane level0 = makePlane(layout.count[0], 2);
    Plane levels = makePlane(layout.offset[kLevels] + layout.count[kLevels]); // levels 1-5
    Plane blurred = makePlane(layout.count[0]);
    Plane scratch = makePlane(layout.count[0]);
    Plane expanded = makePlane(layout.count[0]);
    for (auto _ : state) {
        const float* level = level0.get();
        for (int j = 0; j < kLevels; ++j) {
            float* half = levels.get() + layout.offset[j + 1];
            blurPlane3x3(level, blurred.get(), scratch.get(), layout.width[j], layout.height[j]);
            Downsample2x2Plane(blurred.get(), half, layout.width[j], layout.height[j]);
            upsample2x(half, expanded.get(), layout.width[j + 1], layout.height[j + 1], layout.oddWidth[j],
                       layout.oddHeight[j]);
            SubtractRows(level, expanded.get(), bands.get() + layout.offset[j], layout.count[j]);
            level = half;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * layout.count[0]);
}
BENCHMARK(BM_PyramidBandSplit)->Arg(0)->Arg(1);

} // namespace

// ---- Band images ----

#include <cstring>

#include "core/MemoryStack.h"
#include "kernels/BandImages.h"

namespace {

// Arguments: path (0 vector, 1 plain), mode (0 band images, 1 detail map), normaliseDetail. The kernel
// consumes its source, so every round starts from a fresh copy (a small part of the time measured).
void BM_BuildBandImagesCpu(benchmark::State& state) {
    PathChoice path(state);
    const int64_t count = kTileSide * kTileSide;
    const auto mode = static_cast<uint8_t>(state.range(1));
    const auto normaliseDetail = static_cast<uint8_t>(state.range(2));
    Plane original = makePlane(count, 3);
    Plane source = makePlane(count);
    Plane output = makePlane(3 * count);
    GrowingMemoryStack stack;
    for (auto _ : state) {
        std::memcpy(source.get(), original.get(), static_cast<size_t>(count) * sizeof(float));
        buildBandImagesCpu(nullptr, source.get(), output.get(), mode, normaliseDetail, kTileSide, kTileSide,
                           stack);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_BuildBandImagesCpu)->ArgsProduct({{0, 1}, {0}, {0}})->ArgsProduct({{0, 1}, {1}, {0, 1}});

} // namespace

// ---- Temporal stage kernels ----

#include "kernels/TemporalKernels.h"

namespace {

NoiseStatistics benchTemporalStats() {
    NoiseStatistics stats;
    stats.reset();
    for (float& v : stats.noiseQ99) v = 1.0f;
    for (auto& plan : stats.directionQ99)
        for (auto& level : plan)
            for (float& v : level) v = 0.4f;
    return stats;
}

// Arguments: path (0 vector, 1 plain), direction plan (0 Normal, 2 High).
void BM_TemporalFilterPlaneCpu(benchmark::State& state) {
    PathChoice path(state);
    const int64_t count = kTileSide * kTileSide;
    PyramidLayout layout;
    initPyramidLayout(&layout, kTileSide, kTileSide);
    Plane difference = makePlane(count, 4);
    Plane noise = makePlane(layout.offset[3] + layout.count[3], 5);
    Plane mask = makePlane(count);
    const NoiseStatistics stats = benchTemporalStats();
    GrowingMemoryStack stack;
    for (auto _ : state) {
        temporalFilterPlaneCpu(nullptr, difference.get(), noise.get(), mask.get(), kTileSide, kTileSide, 1.0f,
                               stats, state.range(1), stack);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TemporalFilterPlaneCpu)->ArgsProduct({{0, 1}, {0, 2}});

// Arguments: path (0 vector, 1 plain).
void BM_TemporalLevelMaskCpu(benchmark::State& state) {
    PathChoice path(state);
    const int64_t count = kTileSide * kTileSide;
    Plane source = makePlane(count, 6);
    Plane mask = makePlane(count);
    const NoiseStatistics stats = benchTemporalStats();
    GrowingMemoryStack stack;
    for (auto _ : state) {
        temporalLevelMaskCpu(nullptr, source.get(), mask.get(), kTileSide, kTileSide, 1.0f, stats, stack);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_TemporalLevelMaskCpu)->Arg(0)->Arg(1);

} // namespace
