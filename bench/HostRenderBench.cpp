// The render road through the module's entry against the engine's frame job on the same frames: at
// 1920x1080, 8-bit, radius 2, consecutive frames. The difference is the host-side work (row
// conversions, the window's rotation, the frame callback and the instance's bookkeeping); the ratio
// counter is render time over frame-job time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "HostClip.h"
#include "HostLayout.h"
#include "HostTool.h"
#include "StandInHost.h"
#include "core/Checksum.h"
#include "core/ProcessorTopology.h"
#include "engine/FilterEngine.h"
#include "host/HostFrames.h"
#include "host/HostInterface.h"
#include "host/PluginEntry.h"
#include "image/Image.h"
#include "kernels/NoiseStatisticsKernel.h"
#include "profile/NoiseProfile.h"

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kPool = 8;
constexpr int32_t kRadius = 2;

// Host rows of a still picture with fresh noise in every frame, made once.
class PoolFrames : public zhost::ClipSource {
public:
    PoolFrames() {
        for (int32_t i = 0; i < kPool; ++i) {
            frames_.emplace_back(
                std::make_unique<zhost::FrameBuffer>(kWidth, kHeight, zhost::PixelFormat::Bgra8));
            std::mt19937 rng(11 + i);
            std::normal_distribution<float> noise(0.0f, 4.0f);
            for (int32_t y = 0; y < kHeight; ++y) {
                uint8_t* row = frames_.back()->row(y);
                for (int32_t x = 0; x < kWidth; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const float base = 40.0f + 160.0f * float(x + y) / float(kWidth + kHeight);
                        row[4 * x + c] =
                            c == 3 ? 255 : uint8_t(std::clamp(base + noise(rng), 0.0f, 255.0f) + 0.5f);
                    }
            }
        }
    }
    int32_t width() const override { return kWidth; }
    int32_t height() const override { return kHeight; }
    int32_t frameCount() const override { return 1 << 20; }
    bool render(int32_t index, int32_t, zhost::FrameBuffer& into) override {
        const zhost::FrameBuffer& f = *frames_[size_t(index % kPool)];
        std::memcpy(into.pixels(), f.pixels(), f.byteSize());
        return true;
    }
    const zhost::FrameBuffer& frame(int32_t index) const { return *frames_[size_t(index % kPool)]; }

private:
    std::vector<std::unique_ptr<zhost::FrameBuffer>> frames_;
};

NoiseProfile& benchProfile() {
    static NoiseProfile* profile = [] {
        auto* made = new NoiseProfile;
        NoiseProfile& p = *made;
        constexpr int64_t kSide = 256;
        std::vector<float> patch(kSide * kSide);
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 4.0f);
        for (float& v : patch) v = 128.0f + noise(rng);
        GrowingMemoryStack stack;
        measureNoiseStatistics(nullptr, patch.data(), kSide, kSide, &p.statistics[0], 5, -1, stack);
        for (int b = 1; b < 6; ++b) p.statistics[b] = p.statistics[0];
        p.ready = 1;
        return made;
    }();
    return *profile;
}

FilterSettings benchSettings() {
    FilterSettings s = BuiltInFilterSettings;
    s.enableTemporalFilter = 1;
    s.radius = kRadius;
    s.adaptToChangingNoise = 0;
    return s;
}

void BM_RenderAgainstFrameJob1080pRadius2(benchmark::State& state) {
    // The module keeps its settings in a folder of its own here, not in the user's.
    const std::filesystem::path settings = std::filesystem::temp_directory_path() / "zc-render-bench";
    std::filesystem::create_directories(settings);
    setenv("VA4DA_64_PATH", settings.c_str(), 1);
    DetectProcessorTopology();
    const int64_t threads = processorTopology().defaultThreadCount;

    PoolFrames frames;
    zhost::StandInHost host;
    zhost::PluginModule module;
    module.attach(reinterpret_cast<zhost::PluginModule::Entry>(&xFilter));
    zhost::HostClip clip(host, module, frames, zhost::PixelFormat::Bgra8, {});
    clip.createSettings();
    const FilterSettings preset = benchSettings();
    std::memcpy(clip.clipSettings() + 40, &preset, sizeof preset);
    std::vector<uint8_t> blob(60000);
    int64_t size = 0;
    NoiseProfile::saveToMemory(benchProfile(), blob.data(), 60000, &size, false);
    std::memcpy(clip.clipSettings() + 2900, blob.data(), blob.size());
    const int32_t checksum = int32_t(blobChecksum(blob.data(), 60000));
    std::memcpy(clip.clipSettings() + 36, &checksum, 4);
    filterThreadCount.store(threads);
    analysisThreadCount.store(threads);

    FilterSettings engineSettings = preset;
    FilterEngine engine;
    engine.setProfile(&benchProfile());
    engine.setDefaultChannelParams(&kDefaultChannelParams);
    engine.setFilterSettings(&engineSettings);
    std::vector<Image> images(kPool);
    for (int32_t i = 0; i < kPool; ++i) {
        const zhost::FrameBuffer& f = frames.frame(i);
        hostRowsToImage(f.pixels(), kWidth, kHeight, f.stride(), kPixelFormat8, true, images[size_t(i)],
                        kDepth8u);
    }
    Image output;

    zhost::FrameBuffer destination(kWidth, kHeight, zhost::PixelFormat::Bgra8);
    int32_t frame = 0;
    auto runBoth = [&](double* renderSeconds, double* engineSeconds) {
        const auto t0 = std::chrono::steady_clock::now();
        clip.render(frame + kRadius, destination);
        const auto t1 = std::chrono::steady_clock::now();
        Image* window[2 * kRadius + 1];
        for (int32_t k = 0; k <= 2 * kRadius; ++k) window[k] = &images[size_t((frame + k) % kPool)];
        engine.startFrameJob(window, &output, frame + kRadius);
        engine.prepareNextFrame(&images[size_t((frame + 2 * kRadius + 1) % kPool)]);
        engine.waitFrameJob();
        const auto t2 = std::chrono::steady_clock::now();
        *renderSeconds += std::chrono::duration<double>(t1 - t0).count();
        *engineSeconds += std::chrono::duration<double>(t2 - t1).count();
        ++frame;
    };
    double warmRender = 0, warmEngine = 0;
    runBoth(&warmRender, &warmEngine); // sizes the stacks, layouts and caches of both

    double renderSeconds = 0, engineSeconds = 0;
    for (auto _ : state) runBoth(&renderSeconds, &engineSeconds);
    const double n = double(state.iterations());
    state.counters["render_ms"] = 1000.0 * renderSeconds / n;
    state.counters["frame_job_ms"] = 1000.0 * engineSeconds / n;
    state.counters["ratio"] = engineSeconds > 0 ? renderSeconds / engineSeconds : 0.0;
    state.counters["threads"] = double(threads);
}
BENCHMARK(BM_RenderAgainstFrameJob1080pRadius2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

// zephra-host's denoise into a folder of PNG frames at 1920x1080 (8-bit, 4:2:0 input, radius 2, the
// module's default thread count): frames per second over the whole run, reading and writing included,
// and the bytes of a written frame. The frames are a smooth picture with fresh noise in each, so that
// the files compress as filtered frames do.
void BM_FolderOutput1080pPng(benchmark::State& state) {
    namespace fs = std::filesystem;
    constexpr int32_t kFrames = 24;
    const fs::path work = fs::temp_directory_path() / "zc-folder-output-bench";
    fs::remove_all(work);
    fs::create_directories(work / "settings");
    {
        std::ofstream clip(work / "clip.y4m", std::ios::binary);
        clip << "YUV4MPEG2 W" << kWidth << " H" << kHeight << " F25:1 C420\n";
        std::vector<uint8_t> planes(size_t(kWidth) * kHeight * 3 / 2);
        std::mt19937 rng(3);
        std::normal_distribution<float> noise(0.0f, 4.0f);
        for (int32_t f = 0; f < kFrames; ++f) {
            for (int32_t y = 0; y < kHeight; ++y)
                for (int32_t x = 0; x < kWidth; ++x) {
                    const float base = 40.0f + 160.0f * float(x + y + 4 * f) / float(kWidth + kHeight);
                    planes[size_t(y) * kWidth + x] = uint8_t(std::clamp(base + noise(rng), 0.0f, 255.0f));
                }
            for (size_t i = size_t(kWidth) * kHeight; i < planes.size(); ++i)
                planes[i] = uint8_t(128 + int(noise(rng) / 2));
            clip << "FRAME\n";
            clip.write(reinterpret_cast<const char*>(planes.data()), std::streamsize(planes.size()));
        }
    }
    double seconds = 0, bytes = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        fs::remove_all(work / "out");
        zhost::DenoiseOptions options;
        options.input = (work / "clip.y4m").string();
        options.output = (work / "out").string();
        options.radius = kRadius;
        options.settingsFolder = work / "settings";
        std::istringstream in;
        std::ostringstream out, err;
        zhost::ToolContext context{in, out, err, ZC_MODULE_PATH};
        zhost::DenoiseReport report;
        if (zhost::runDenoise(options, context, &report) != 0) {
            state.SkipWithError(err.str().c_str());
            break;
        }
        seconds += report.totalSeconds;
        frames += report.frames;
        for (const fs::directory_entry& e : fs::directory_iterator(work / "out"))
            bytes += double(e.file_size());
    }
    if (frames > 0) {
        state.counters["frames_per_s"] = double(frames) / seconds;
        state.counters["frame_MB"] = bytes / double(frames) / 1e6;
    }
    fs::remove_all(work);
}
BENCHMARK(BM_FolderOutput1080pPng)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

} // namespace
