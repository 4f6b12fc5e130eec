// Whole-frame filtering on the machine's default number of worker threads: the editor's spatial-only
// filtering of one 1920x1080 8-bit frame at the default settings, and the host pipeline's frame job
// (motion search and compensation, temporal and spatial stages) on a sliding window of radius 2.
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

void makeFrame(Image& frame, int64_t width, int64_t height, uint32_t seed = 3) {
    frame.allocate(width, height, kDepth8u, false, false);
    std::mt19937 rng(seed);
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

void BM_FrameJob1080pRadius2(benchmark::State& state) {
    DetectProcessorTopology();
    const int64_t threads = processorTopology().defaultThreadCount;
    filterThreadCount.store(threads);
    analysisThreadCount.store(threads);

    NoiseProfile profile;
    measureProfile(profile);
    FilterSettings settings = BuiltInFilterSettings;
    settings.enableTemporalFilter = 1;
    settings.radius = 2;
    FilterEngine engine;
    engine.setProfile(&profile);
    engine.setDefaultChannelParams(&kDefaultChannelParams);
    engine.setFilterSettings(&settings);

    // A still picture with fresh noise in every frame; each job's window slides by one frame, so one new
    // frame is prepared per job, as in playback.
    constexpr int64_t kPool = 8;
    constexpr int64_t kWindow = 5;
    std::vector<Image> pool(kPool);
    for (int64_t i = 0; i < kPool; ++i) {
        makeFrame(pool[i], 1920, 1080, static_cast<uint32_t>(11 + i));
        pool[i].updateSignature();
    }
    Image output;
    int64_t frame = 0;
    const auto runJob = [&] {
        Image* window[kWindow];
        for (int64_t k = 0; k < kWindow; ++k) window[k] = &pool[(frame + k) % kPool];
        engine.startFrameJob(window, &output, frame + 2);
        engine.prepareNextFrame(&pool[(frame + kWindow) % kPool]);
        const uint8_t done = engine.waitFrameJob();
        ++frame;
        return done;
    };
    // The first job sizes the stacks, layouts and the prepared-frame cache.
    runJob();

    for (auto _ : state) {
        const uint8_t done = runJob();
        benchmark::DoNotOptimize(done);
        benchmark::DoNotOptimize(output.planes[0]);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_FrameJob1080pRadius2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
