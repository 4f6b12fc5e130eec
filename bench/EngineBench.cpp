// Whole-frame filtering: the editor's spatial-only filtering of one 1920x1080 8-bit frame at the default
// settings, and the host pipeline's frame job (motion search and compensation, temporal and spatial
// stages) on a sliding window of radius 2, on two kinds of footage: a still picture with faint noise, and
// a picture panned along a circle with strong noise (sigma 20), where the motion search and the
// compensation have real work to do.
//
// The frame-job benchmarks take the worker count as their argument (0: the machine's default), so that
// `taskset` can give each count as many cores; see README.md.
//
// The cases ending in Gpu do the same work with the GPU layer started on PoCL and one device enabled, so
// that the worker holding the GPU slot runs the stages' GPU forms. PoCL runs its kernels on the
// processor: these cases check that the GPU path holds up on whole frames, their times say nothing about
// a real GPU.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "gpu/GPUStageRuntime.h"
#include "image/Image.h"
#include "kernels/NoiseStatisticsKernel.h"

#ifdef ZC_BENCH_CL_FORWARDER
#include "PoclLayer.h"
#endif

namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
constexpr float kStillNoiseSigma = 4.0f;
constexpr float kPanNoiseSigma = 20.0f;

// A profile measured on a flat patch with noise of the footage's strength.
void measureProfile(NoiseProfile& profile, float sigma) {
    constexpr int64_t kSide = 256;
    std::vector<float> patch(kSide * kSide);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, sigma);
    for (float& v : patch) v = 128.0f + noise(rng);
    GrowingMemoryStack stack;
    measureNoiseStatistics(nullptr, patch.data(), kSide, kSide, &profile.statistics[0], 5, -1, stack);
    for (int b = 1; b < 6; ++b) profile.statistics[b] = profile.statistics[0];
}

// A smooth ramp with fresh noise of sigma 4 for every seed.
void makeStillFrame(Image& frame, int64_t width, int64_t height, uint32_t seed = 3) {
    frame.allocate(width, height, kDepth8u, false, false);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, kStillNoiseSigma);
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

// The scene the panned frames are cut from: shading, discs with sharp edges in a grid of cells, and fine
// texture, in 30..225 so that the noise is rarely clipped.
float panScene(int64_t x, int64_t y, int k) {
    const float fx = static_cast<float>(x);
    const float fy = static_cast<float>(y);
    float v = 128.0f + 35.0f * std::sin(0.011f * fx + 0.7f * static_cast<float>(k)) * std::cos(0.008f * fy);
    constexpr int64_t kCell = 120;
    const int64_t cx = x / kCell;
    const int64_t cy = y / kCell;
    const uint32_t hash = static_cast<uint32_t>(cx * 73856093) ^ static_cast<uint32_t>(cy * 19349663);
    const float radius = 20.0f + static_cast<float>(hash % 37);
    const float level = static_cast<float>(static_cast<int32_t>((hash >> 8) % 81) - 40);
    const float dx = fx - (static_cast<float>(cx * kCell) + 60.0f);
    const float dy = fy - (static_cast<float>(cy * kCell) + 60.0f);
    const float edge = std::clamp(radius - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
    v += edge * level * (1.0f - 0.2f * static_cast<float>(k));
    v += 12.0f * std::sin(0.35f * fx + 0.2f * fy) * std::sin(0.29f * fy - 0.1f * fx);
    return std::clamp(v, 30.0f, 225.0f);
}

// Frame t of a camera moving along a circle of radius kPanRadius in kPanFrames frames (about 3 pixels a
// frame, in fractions of a pixel), so that the pool repeats without a jump; fresh noise of sigma 20 in
// every frame.
constexpr int64_t kPanFrames = 12;
constexpr float kPanRadius = 6.0f;

// frames: kPanFrames images.
void makePanFrames(std::vector<Image>& frames) {
    constexpr int64_t kMargin = 2 * static_cast<int64_t>(kPanRadius) + 2;
    constexpr int64_t kCanvasWidth = kWidth + kMargin;
    constexpr int64_t kCanvasHeight = kHeight + kMargin;
    std::vector<float> canvas(kCanvasWidth * kCanvasHeight);
    for (int k = 0; k < 3; ++k) {
        for (int64_t y = 0; y < kCanvasHeight; ++y)
            for (int64_t x = 0; x < kCanvasWidth; ++x) canvas[y * kCanvasWidth + x] = panScene(x, y, k);
        for (int64_t t = 0; t < kPanFrames; ++t) {
            Image& frame = frames[t];
            if (k == 0) frame.allocate(kWidth, kHeight, kDepth8u, false, false);
            const double angle = 6.283185307179586 * static_cast<double>(t) / kPanFrames;
            const float ox = kPanRadius * (1.0f + static_cast<float>(std::cos(angle)));
            const float oy = kPanRadius * (1.0f + static_cast<float>(std::sin(angle)));
            const int64_t ix = static_cast<int64_t>(ox);
            const int64_t iy = static_cast<int64_t>(oy);
            const float fx = ox - static_cast<float>(ix);
            const float fy = oy - static_cast<float>(iy);
            std::mt19937 rng(static_cast<uint32_t>(1000 + 3 * t + k));
            std::normal_distribution<float> noise(0.0f, kPanNoiseSigma);
            auto* plane = static_cast<uint8_t*>(frame.planes[k]);
            for (int64_t y = 0; y < kHeight; ++y) {
                const float* r0 = &canvas[(y + iy) * kCanvasWidth + ix];
                const float* r1 = r0 + kCanvasWidth;
                for (int64_t x = 0; x < kWidth; ++x) {
                    const float top = r0[x] + fx * (r0[x + 1] - r0[x]);
                    const float bottom = r1[x] + fx * (r1[x + 1] - r1[x]);
                    const float v = top + fy * (bottom - top) + noise(rng);
                    plane[y * kWidth + x] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
                }
            }
        }
    }
    for (Image& frame : frames) frame.updateSignature();
}

// The frame pools, made once per process: every thread count filters the same frames.
const std::vector<Image>& stillFrames() {
    static std::vector<Image>* frames = [] {
        auto* f = new std::vector<Image>(8);
        for (size_t i = 0; i < f->size(); ++i) {
            makeStillFrame((*f)[i], kWidth, kHeight, static_cast<uint32_t>(11 + i));
            (*f)[i].updateSignature();
        }
        return f;
    }();
    return *frames;
}

const std::vector<Image>& panFrames() {
    static std::vector<Image>* frames = [] {
        auto* f = new std::vector<Image>(kPanFrames);
        makePanFrames(*f);
        return f;
    }();
    return *frames;
}

// Worker count of a frame-job benchmark: its argument, or the machine's default for 0.
int64_t useThreads(benchmark::State& state) {
    DetectProcessorTopology();
    const int64_t threads = state.range(0) > 0 ? state.range(0) : processorTopology().defaultThreadCount;
    filterThreadCount.store(threads);
    analysisThreadCount.store(threads);
    return threads;
}

// The GPU layer on PoCL for one run of a GPU case: the OpenCL interface and the kernel sets installed, the
// test-only OpenCL library's script reset so that PoCL's device answers as a GPU, that one device enabled
// and the stage runtime installed, so that the engine's workers take GPU slots. Stopped again at the end
// of the run, after the work queued on the device has finished.
class PoclGpu {
public:
    PoclGpu() {
#ifdef ZC_BENCH_CL_FORWARDER
        if (!layer_.up()) return;
        installGPUStageRuntime();
        up_ = stageGpuRuntime.load() != nullptr;
#endif
    }
    PoclGpu(const PoclGpu&) = delete;
    PoclGpu& operator=(const PoclGpu&) = delete;

    // Skips the case unless the device came up; labels it otherwise. True when the case may run.
    bool ready(benchmark::State& state) const {
        if (!up_) {
#ifdef ZC_BENCH_CL_FORWARDER
            state.SkipWithError("no OpenCL device came up on PoCL");
#else
            state.SkipWithError("built without the test-only OpenCL library (configure with the tests on)");
#endif
            return false;
        }
        state.SetLabel("PoCL device: a correctness vehicle, not a speed one");
        return true;
    }

private:
#ifdef ZC_BENCH_CL_FORWARDER
    // Compiled kernels are kept in the build tree, shared with the OpenCL tests.
    PoclLayer layer_{ZC_BENCH_POCL_CACHE, "bench"};
#endif
    bool up_ = false;
};

// The GPU cases' counter: 1 when a GPU form failed in any job and the CPU finished the stage instead.
void countGpuFailure(benchmark::State& state, const FilterEngine& engine) {
    state.counters["gpuFailed"] = static_cast<double>(engine.gpuStageFailed.load());
}

void runFilterImage(benchmark::State& state, bool gpuCase) {
    DetectProcessorTopology();
    const int64_t threads = processorTopology().defaultThreadCount;
    filterThreadCount.store(threads);
    analysisThreadCount.store(threads);

    NoiseProfile profile;
    measureProfile(profile, kStillNoiseSigma);
    FilterSettings settings = BuiltInFilterSettings;
    FilterEngine engine;
    engine.setProfile(&profile);
    engine.setDefaultChannelParams(&kDefaultChannelParams);
    engine.setFilterSettings(&settings);

    Image input;
    makeStillFrame(input, kWidth, kHeight);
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
    if (gpuCase) countGpuFailure(state, engine);
}

void BM_FilterImage1080p(benchmark::State& state) {
    runFilterImage(state, false);
}
BENCHMARK(BM_FilterImage1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilterImage1080pGpu(benchmark::State& state) {
    const PoclGpu gpu;
    if (gpu.ready(state)) runFilterImage(state, true);
}
BENCHMARK(BM_FilterImage1080pGpu)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frame jobs over the pool, temporal filter on, radius 2: each job's window slides by one frame and the
// next frame is prepared while the job runs, as in playback.
void runFrameJobs(benchmark::State& state, const std::vector<Image>& frames, float noiseSigma,
                  bool gpuCase = false) {
    const int64_t threads = useThreads(state);
    NoiseProfile profile;
    measureProfile(profile, noiseSigma);
    FilterSettings settings = BuiltInFilterSettings;
    settings.enableTemporalFilter = 1;
    settings.radius = 2;
    FilterEngine engine;
    engine.setProfile(&profile);
    engine.setDefaultChannelParams(&kDefaultChannelParams);
    engine.setFilterSettings(&settings);

    constexpr int64_t kWindow = 5;
    const int64_t pool = static_cast<int64_t>(frames.size());
    // The engine only reads its input frames.
    auto frameAt = [&](int64_t i) { return const_cast<Image*>(&frames[i % pool]); };
    Image output;
    int64_t frame = 0;
    int64_t excluded = 0;
    const auto runJob = [&] {
        Image* window[kWindow];
        for (int64_t k = 0; k < kWindow; ++k) window[k] = frameAt(frame + k);
        engine.startFrameJob(window, &output, frame + 2);
        engine.prepareNextFrame(frameAt(frame + kWindow));
        const uint8_t done = engine.waitFrameJob();
        for (int64_t k = 0; k < kWindow - 1; ++k) excluded += engine.neighbourExcluded[k];
        ++frame;
        return done;
    };
    // The first job sizes the stacks, layouts and the prepared-frame cache.
    runJob();
    excluded = 0;

    for (auto _ : state) {
        const uint8_t done = runJob();
        benchmark::DoNotOptimize(done);
        benchmark::DoNotOptimize(output.planes[0]);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = static_cast<double>(threads);
    // Neighbours the frame jobs left out (a scene cut or a failed match would show here).
    state.counters["excluded"] =
        static_cast<double>(excluded) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    if (gpuCase) countGpuFailure(state, engine);
}

// A still picture with faint fresh noise in every frame.
void BM_FrameJob1080pRadius2(benchmark::State& state) {
    runFrameJobs(state, stillFrames(), kStillNoiseSigma);
}
// Worker counts: 0 is the machine's default.
void threadCounts(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Args({0})->Args({1})->Args({2})->Args({4})->Args({8});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_FrameJob1080pRadius2)->Apply(threadCounts);

// The panned picture with sigma-20 noise.
void BM_FrameJob1080pRadius2Pan(benchmark::State& state) {
    runFrameJobs(state, panFrames(), kPanNoiseSigma);
}
BENCHMARK(BM_FrameJob1080pRadius2Pan)->Apply(threadCounts);

void BM_FrameJob1080pRadius2PanGpu(benchmark::State& state) {
    const PoclGpu gpu;
    if (gpu.ready(state)) runFrameJobs(state, panFrames(), kPanNoiseSigma, true);
}
BENCHMARK(BM_FrameJob1080pRadius2PanGpu)->Apply(threadCounts);

} // namespace
