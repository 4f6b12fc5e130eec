// The editor's whole-frame filtering: one 1920x1080 8-bit frame through the spatial stage at the
// default settings, on the machine's default number of worker threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/ProcessorTopology.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "kernels/NoiseStatisticsKernel.h"

namespace {

constexpr float kNoiseSigma = 4.0f;

void measureProfile(NoiseProfile& profile) {
    constexpr int64_t kSide = 256;
    std::vector<float> patch(kSide * kSide);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, kNoiseSigma);
    for (float& v : patch) v = 128.0f + noise(rng);
    GrowingMemoryStack stack;
    measureNoiseStatistics(nullptr, patch.data(), kSide, kSide, &profile.statistics[0], 5, -1, stack);
    for (int b = 1; b < 6; ++b) profile.statistics[b] = profile.statistics[0];
}

void makeFrame(Image& frame, int64_t width, int64_t height) {
    frame.allocate(width, height, kDepth8u, false, false);
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, kNoiseSigma);
    for (int k = 0; k < 3; ++k) {
        auto* plane = static_cast<uint8_t*>(frame.planes[k]);
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const float base =
                    40.0f + 160.0f * static_cast<float>(x + y) / static_cast<float>(width + height);
                plane[y * width + x] =
                    static_cast<uint8_t>(std::clamp(base + noise(rng), 0.0f, 255.0f) + 0.5f);
            }
        }
    }
}

void BM_FilterImage1080p(benchmark::State& state) {
    DetectProcessorTopology();
    const int64_t threads = processorTopology().defaultThreadCount;
    filterThreadCount.store(threads);
    analysisThreadCount.store(threads);

    NoiseProfile profile;
    measureProfile(profile);
    FilterSettings settings = BuiltInFilterSettings;
    FilterEngine engine;
    engine.setProfile(&profile);
    engine.setDefaultChannelParams(&kDefaultChannelParams);
    engine.setFilterSettings(&settings);

    Image input;
    makeFrame(input, 1920, 1080);
    Image output;
    // The first call sizes the worker stacks; later calls reuse them.
    engine.filterImage(&input, &input, &output, kDepth8u, nullptr, nullptr, nullptr, nullptr, 0);

    for (auto _ : state) {
        const bool done =
            engine.filterImage(&input, &input, &output, kDepth8u, nullptr, nullptr, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(done);
        benchmark::DoNotOptimize(output.planes[0]);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_FilterImage1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
