// Speed of the SAD filter of one level on a 416 x 416 plane (a tile with its borders), and of the block
// SADs beneath it and the motion search, with the vector path and with the plain path forced.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "PathChoice.h"
#include "kernels/SadBlockMatcher.h"
#include "profile/NoiseProfile.h"

namespace {

constexpr int64_t kTileSide = 416;

std::vector<float> randomPlane(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> plane(static_cast<size_t>(kTileSide * kTileSide));
    for (float& v : plane) v = dist(rng);
    return plane;
}

// Argument: path (0 vector, 1 plain). Both match sets run; the thresholds give a mix of block weights.
void BM_SadFilterLevel(benchmark::State& state) {
    PathChoice path(state);
    const std::vector<float> p = randomPlane(1);
    const std::vector<float> q = randomPlane(2);
    std::vector<float> r(p.size());
    NoiseStatistics stats;
    stats.reset();
    stats.patternScore[0][0] = 0.0f;
    for (int set = 0; set < 2; ++set) {
        stats.matchContrastLow[set][0] = 1.0f;
        stats.matchContrastHigh[set][0] = 1.2f;
    }
    GrowingMemoryStack stack;
    SadBlockMatcher matcher(kTileSide, kTileSide, &stack);
    for (auto _ : state) {
        sadFilterLevel(matcher, p.data(), q.data(), r.data(), 0, stats, 1.0f, 1.0f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kTileSide * kTileSide);
}
BENCHMARK(BM_SadFilterLevel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

// ---- Block SADs ----

#include "kernels/BlockPrimitives.h"

namespace {

// Arguments: path (PathChoice.h), block side (16 or 32). The SADs of a block against the 64 blocks
// around it, at odd byte offsets as in a motion search.
void BM_BlockSad(benchmark::State& state) {
    PathChoice path(state);
    const int side = static_cast<int>(state.range(1));
    constexpr int64_t kStride = 1960; // a level row with its borders
    std::mt19937 rng(3);
    std::vector<uint8_t> plane(static_cast<size_t>(kStride * 64));
    for (uint8_t& x : plane) x = static_cast<uint8_t>(rng());
    const uint8_t* reference = plane.data() + 20 * kStride + 21;
    uint64_t total = 0;
    for (auto _ : state) {
        for (int dy = -4; dy < 4; ++dy)
            for (int dx = -4; dx < 4; ++dx) {
                const uint8_t* candidate = reference + (dy * 3) * kStride + dx * 3 + 1;
                total += side == 16 ? blockSad16x16(reference, candidate, kStride)
                                    : blockSad32x32(reference, candidate, kStride);
            }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_BlockSad)->ArgsProduct({{0, 1, 2}, {16, 32}});

// Argument: path. The nine 32 x 32 SADs around a centre (the motion search's window check).
void BM_BlockSads32x32Around(benchmark::State& state) {
    PathChoice path(state);
    constexpr int64_t kStride = 1960;
    std::mt19937 rng(4);
    std::vector<uint8_t> plane(static_cast<size_t>(kStride * 64));
    for (uint8_t& x : plane) x = static_cast<uint8_t>(rng());
    const uint8_t* reference = plane.data() + 10 * kStride + 21;
    const uint8_t* centre = plane.data() + 14 * kStride + 26;
    uint64_t sads[9];
    for (auto _ : state) {
        blockSads32x32Around(reference, centre, kStride, sads);
        benchmark::DoNotOptimize(sads);
    }
    state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_BlockSads32x32Around)->Arg(0)->Arg(1)->Arg(2);

} // namespace
