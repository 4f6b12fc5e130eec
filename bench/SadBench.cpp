// Speed of the SAD filter of one level on a 416 x 416 plane (a tile with its borders), with the vector
// path and with the plain path forced.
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
