// The render road through the module's entry against the engine's frame job on the same frames: at
// 1920x1080, 8-bit, radius 2, consecutive frames. The difference is the host-side work (row
// conversions, the window's rotation, the frame callback and the instance's bookkeeping); the ratio
// counter is render time over frame-job time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "ClipFrames.h"
#include "HostClip.h"
#include "HostLayout.h"
#include "HostTool.h"
#include "SampleClip.h"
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

// The module reads its settings folder at its first call and keeps it for the process: every denoise
// run here shares one.
const std::filesystem::path& denoiseSettingsFolder() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "zc-host-bench-settings";
    static const int made = [] {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        return std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }();
    (void)made;
    return folder;
}

// zephra-host's denoise of work/input into work/output at radius 2; false with its messages in error.
bool denoiseAtRadius2(const std::filesystem::path& work, const char* input, const char* output,
                      std::string& error, zhost::DenoiseReport* report = nullptr) {
    zhost::DenoiseOptions options;
    options.input = (work / input).string();
    options.output = (work / output).string();
    options.radius = kRadius;
    options.settingsFolder = denoiseSettingsFolder();
    std::istringstream in;
    std::ostringstream out, err;
    zhost::ToolContext context{in, out, err, ZC_MODULE_PATH};
    if (zhost::runDenoise(options, context, report) == 0) return true;
    error = err.str();
    return false;
}

// zephra-host's denoise into a folder of PNG frames at 1920x1080 (8-bit, 4:2:0 input, radius 2, the
// module's default thread count): frames per second over the whole run, reading and writing included,
// and the bytes of a written frame. The frames are a smooth picture with fresh noise in each, so that
// the files compress as filtered frames do.
void BM_FolderOutput1080pPng(benchmark::State& state) {
    namespace fs = std::filesystem;
    constexpr int32_t kFrames = 24;
    const fs::path work = fs::temp_directory_path() / "zc-folder-output-bench";
    fs::remove_all(work);
    fs::create_directories(work);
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
        zhost::DenoiseReport report;
        std::string error;
        if (!denoiseAtRadius2(work, "clip.y4m", "out", error, &report)) {
            state.SkipWithError(error.c_str());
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

// The work a folder output's writer thread does per 1920x1080 8-bit frame: the host rows to a picture,
// its encoding and the file's write, for PNG, TIFF and JPEG frames against a 4:2:0 .y4m file, on the
// sample clip's kind of frame (the still panned, noise of sigma 20) as it comes (noisy) and as the
// module filters it (radius 2). The CPU column is the encode's processor time per frame; frame_MB the
// bytes a frame takes.
enum class FrameContent { Filtered, Noisy };
const char* const kFrameFileTypes[] = {"y4m", "png", "tif", "jpg"};

// The noisy clip and its filtered frames as .y4m files, made once; empty with the reason in error.
std::filesystem::path encodeBenchClip(FrameContent content, std::string& error) {
    namespace fs = std::filesystem;
    static const fs::path work = fs::temp_directory_path() / "zc-frame-file-bench";
    static std::string made = [] {
        constexpr int32_t kFrames = 2 * kRadius + 2;
        fs::remove_all(work);
        fs::create_directories(work);
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(work, ignored);
        });
        zhost::RgbFrame still, frame;
        std::string reason;
        if (!zhost::readImageFile(zhost::SampleOptions().still, still, reason))
            return "the sample still: " + reason;
        zhost::Y4MHeader header;
        header.width = kWidth;
        header.height = kHeight;
        std::ofstream clip(work / "noisy.y4m", std::ios::binary);
        zhost::writeY4MHeader(clip, header);
        std::vector<uint8_t> planes;
        for (int32_t i = 0; i < kFrames; ++i) {
            zhost::panWindow(still, zhost::kSampleStartX + zhost::kSampleStepX * i,
                             zhost::kSampleStartY + zhost::kSampleStepY * i, kWidth, kHeight, frame);
            zhost::SampleNoise noise(zhost::kSampleNoiseSeed + uint64_t(i));
            for (uint16_t& v : frame.samples) {
                const double noisy = std::round(zhost::narrow16(v) + zhost::kSampleNoiseSigma * noise.next());
                v = zhost::widen8(uint8_t(std::clamp(noisy, 0.0, 255.0)));
            }
            zhost::rgbToY4M(header, frame, planes);
            zhost::writeY4MFrame(clip, header, planes);
        }
        clip.close();
        if (!clip) return std::string("cannot write the noisy clip");
        std::string failure;
        denoiseAtRadius2(work, "noisy.y4m", "filtered.y4m", failure);
        return failure;
    }();
    error = made;
    if (!made.empty()) return {};
    return work / (content == FrameContent::Noisy ? "noisy.y4m" : "filtered.y4m");
}

void BM_FrameFileEncode1080p(benchmark::State& state) {
    namespace fs = std::filesystem;
    const std::string type = kFrameFileTypes[state.range(0)];
    const auto content = FrameContent(state.range(1));
    std::string error;
    const fs::path clip = encodeBenchClip(content, error);
    std::istringstream in;
    std::unique_ptr<zhost::FrameSequence> sequence;
    if (!clip.empty()) sequence = zhost::openFrameSequence(clip.string(), in, 0, error);
    if (!sequence) {
        state.SkipWithError(error.c_str());
        return;
    }
    // A frame from the middle of the clip, where the filter had its whole window.
    zhost::FrameBuffer frame(kWidth, kHeight, zhost::PixelFormat::Bgra8);
    zhost::RgbFrame scratch;
    if (!sequence->readHost(kRadius + 1, frame, scratch, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const fs::path output = clip.parent_path() / (type == "y4m" ? "out.y4m" : "out-" + type);
    fs::remove_all(output);
    std::ostringstream out;
    std::unique_ptr<zhost::FrameSink> sink =
        zhost::openFrameSink(output.string(), *sequence, type, out, error);
    if (!sink) {
        state.SkipWithError(error.c_str());
        return;
    }
    // One frame first, untimed: the writer's first frame pays for its buffers and the toolkit's plug-in.
    int32_t index = 0;
    if (!sink->writeHost(index++, frame, 8, scratch, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        if (!sink->writeHost(index++, frame, 8, scratch, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    // The output is written under a hidden name beside its own until it is put in place.
    double bytes = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(clip.parent_path()))
        if (e.is_regular_file() &&
            e.path().filename().string().find(type == "y4m" ? "out.y4m" : "frame_") != std::string::npos)
            bytes += double(e.file_size());
    if (index > 0) state.counters["frame_MB"] = bytes / double(index) / 1e6;
    sink->abort();
    fs::remove_all(output);
}
// Few iterations: every one leaves a frame on the disk until the end of the case.
BENCHMARK(BM_FrameFileEncode1080p)
    ->ArgNames({"type", "noisy"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace
