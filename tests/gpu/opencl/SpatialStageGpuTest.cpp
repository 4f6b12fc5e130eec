// The engine's spatial stage with the GPU layer started on PoCL: whole frames through filterImage, where
// the engine's workers take the GPU slot themselves, against the same frames filtered on the CPU alone and
// against the CPU's filtering of each tile the GPU took. Covered: a lone GPU worker on a full-HD frame and
// at a small memory share, GPU and CPU workers sharing one frame, GPU failures in the middle of a frame up
// to the device being switched off, and 8-bit output.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../engine/EngineTestSupport.h"
#include "EngineGpuTestSupport.h"
#include "PoclPlanes.h"
#include "engine/EngineJobs.h"
#include "engine/TileLayout.h"
#include "gpu/GPUStageRuntime.h"
#include "kernels/BandFilterDriver.h"
#include "kernels/DirectionalFilter.h"

namespace {

class SpatialStageGpuTest : public PoclEngineTest {
protected:
    void SetUp() override {
        PoclEngineTest::SetUp();
        if (IsSkipped()) return;
        profile = measuredProfile();
        settings = BuiltInFilterSettings;
        settings.enableTemporalFilter = 0;
        wireEngine(engine, &profile, &settings);
    }

    bool filter(const Image& input, Image& output, int32_t depth) {
        return engine.filterImage(&input, &input, &output, depth, nullptr, nullptr, nullptr, nullptr, 0);
    }
    // The frame filtered by the CPU workers alone.
    void filterOnCpu(const Image& input, Image& output, int32_t depth) {
        CpuOnly cpu;
        ASSERT_TRUE(filter(input, output, depth));
    }
    // After every frame: all of it reported done.
    void expectCleanEnd() { ::expectCleanEnd(engine, 1.0f); }

    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
};

// A GPU tile against the CPU's filtering of the same tile: the device rounds differently (it filters each
// level whole and fuses steps), which stays near 3e-4 of one step of the 8-bit scale; a step done wrongly
// moves samples by hundredths or more.
constexpr double kSameTileDifference = 1e-3;
// With the block-matching filter, equal SADs at the edge of a block's selection are ordered by the
// device's sorting network where the CPU keeps candidate order: both are right, but such a tie moves the
// block's matches and the samples around it (on this frame by up to 0.03 of a step).
constexpr double kSameTileDifferenceWithBlockMatching = 0.1;

// Device memory of the test library's scripted device.
constexpr float kScriptedDeviceMemory = 256.0f * 1024.0f * 1024.0f;

// The frame's layout as filterImage sets it up.
void setUpFrameLayout(jnu1az& layout, const FilterEngine& engine, int64_t width, int64_t height) {
    ASSERT_TRUE(layout.setUp(width, height, engine.spatialTileSize, engine.spatialTileSize,
                             engine.spatialTileOverlap, kMinFilterExtent, 0, 0, width, height, 1));
    layout.resetClaims();
}

// The largest difference over a tile's kept rectangle between image and the CPU's filtering of that tile
// alone, with the engine's set-up for the last frame. The GPU filters every level of a tile whole, where
// the CPU's workers crop each level to the kept rectangle and a margin (which moves samples near the
// crop by up to a few tenths of a step): the twin is the CPU filtering the tile with all of it kept.
double differenceFromCpuTile(FilterEngine& engine, const Image& input, const Image& image,
                             const TileRecord& t) {
    const int64_t bw = t.bufferWidth, bh = t.bufferHeight;
    std::array<std::vector<float>, 3> in, out;
    for (int k = 0; k < 3; ++k) {
        in[k].resize(bw * bh);
        out[k].resize(bw * bh);
        for (int64_t y = 0; y < bh; ++y)
            for (int64_t x = 0; x < bw; ++x)
                in[k][y * bw + x] =
                    sampleOnByteScale(input, k, (t.bufferY + y) * input.width + t.bufferX + x);
    }
    TerminateNotifier* const none = nullptr;
    engine.spatialFilterTileCpu(in[0].data(), in[0].data(), out[0].data(), in[1].data(), in[1].data(),
                                out[1].data(), in[2].data(), in[2].data(), out[2].data(), nullptr, nullptr,
                                nullptr, nullptr, 0, TileKeepRect{0, 0, bw, bh}, bw, bh, 0, 0.0f,
                                &engine.workerStacks[0], &none);
    double largest = 0.0;
    for (int k = 0; k < 3; ++k) {
        for (int64_t y = 0; y < t.innerHeight; ++y) {
            for (int64_t x = 0; x < t.innerWidth; ++x) {
                const float cpu = out[k][(t.innerOffsetY + y) * bw + t.innerOffsetX + x];
                const float gpu = sampleOnByteScale(image, k, (t.innerY + y) * image.width + t.innerX + x);
                largest =
                    std::max(largest, std::isnan(gpu) ? INFINITY : std::fabs(double{gpu} - double{cpu}));
            }
        }
    }
    return largest;
}

// Whether the channel's plan runs the block-matching filter on some level.
bool runsBlockMatching(const ChannelParams& p) {
    if (sadStage[std::clamp<int64_t>(p.planIndex, 0, kDirectionPlanCount - 1)] != 1) return false;
    for (int64_t l = 0; l < std::clamp<int64_t>(p.levelCount, 1, 5); ++l)
        if (p.sadStrength[l] > 0.0f) return true;
    return false;
}

std::string describe(const TileRecord& t) {
    return "tile at " + std::to_string(t.innerX) + "," + std::to_string(t.innerY) + " of " +
           std::to_string(t.innerWidth) + "x" + std::to_string(t.innerHeight) + " (buffer " +
           std::to_string(t.bufferWidth) + "x" + std::to_string(t.bufferHeight) + ")";
}

// With one worker the GPU form takes every tile, in the order its rule gives for the budget of
// memoryPercent of the scripted device at the quality mode's bytes a pixel (400 in mode 0, else 500), one
// thread per device: each must then be the CPU's filtering of that very tile, to the device's rounding.
struct LoneCase {
    const char* name;
    int64_t width, height, memoryPercent;
    int32_t qualityMode;
    uint8_t blockMatching;
    bool eachTile; // also check every tile against the CPU's filtering of it (slow on large frames)
};

class LoneGpuWorkerTest : public SpatialStageGpuTest, public ::testing::WithParamInterface<LoneCase> {};

TEST_P(LoneGpuWorkerTest, FiltersTheFrameAsTheCpuFiltersItsTiles) {
    const LoneCase& c = GetParam();
    settings.spatialQualityMode = c.qualityMode;
    settings.blockMatchingFilter = c.blockMatching;
    gpuManager.load()->resetErrorCounts();
    Image input;
    makeNoisyImage(input, c.width, c.height, 21);
    Image cpu;
    {
        // The CPU stage's result does not depend on its worker count.
        ThreadCounts reference(4);
        filterOnCpu(input, cpu, kDepth32f);
    }
    ThreadCounts threads(1);
    ASSERT_EQ(runsBlockMatching(engine.channelParams[0]), c.blockMatching != 0);

    liveGPUSettings.memoryPercent[0] = c.memoryPercent;
    ConsoleRecorder console;
    Image gpu;
    LaunchCounter launches;
    ASSERT_TRUE(filter(input, gpu, kDepth32f));
    EXPECT_GT(launches.count(), 0) << "the GPU form claimed no tile";
    EXPECT_TRUE(logged(console).empty()) << console.text();
    EXPECT_EQ(gpuErrorCounts[0], 0);
    expectCleanEnd();

    const Difference d = differenceOf(gpu, cpu);
    std::printf("[ %lldx%lld, float, mode %d, %lld%% share ] GPU against the CPU stage: largest "
                "difference %.6f, mean %.7f (8-bit scale)\n",
                static_cast<long long>(c.width), static_cast<long long>(c.height), c.qualityMode,
                static_cast<long long>(c.memoryPercent), d.largest, d.mean);
    RecordProperty("largest_difference", std::to_string(d.largest));
    RecordProperty("mean_difference", std::to_string(d.mean));
    EXPECT_LE(d.largest, kTilingLargest);
    EXPECT_LE(d.mean, kTilingMean);

    if (!c.eachTile) return;
    ghfq15 layout;
    ASSERT_NO_FATAL_FAILURE(setUpFrameLayout(layout, engine, c.width, c.height));
    const auto memory =
        static_cast<int64_t>(static_cast<float>(c.memoryPercent) / 100.0f * kScriptedDeviceMemory);
    const int64_t bytesPerPixel = c.qualityMode == 0 ? 400 : 500;
    const int64_t budget =
        std::max(layout.bufferPixels, std::min(memory / bytesPerPixel, c.width * c.height));
    int64_t covered = 0;
    while (const TileRecord* tile = layout.claimTileForGpu(budget, 0)) {
        covered += tile->innerWidth * tile->innerHeight;
        EXPECT_LE(differenceFromCpuTile(engine, input, gpu, *tile),
                  c.blockMatching ? kSameTileDifferenceWithBlockMatching : kSameTileDifference)
            << describe(*tile);
    }
    EXPECT_EQ(covered, c.width * c.height);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LoneGpuWorkerTest,
    ::testing::Values(LoneCase{"FullHdWholeShare", 1920, 1080, 100, 0, 0, true},
                      LoneCase{"SmallShareEdgeTiles", 480, 270, 5, 0, 0, true},
                      LoneCase{"HighestWithBlockMatching", 480, 270, 100, 2, 1, true},
                      LoneCase{"FullHdHighestWithBlockMatching", 1920, 1080, 100, 2, 1, false}),
    [](const ::testing::TestParamInfo<LoneCase>& info) { return std::string(info.param.name); });

// The GPU stage runtime, changed in two ways to watch one frame shared by both kinds of worker: the GPU
// form writes into an image of its own, so every sample shows who made it, and a worker that finds the
// slot taken starts its CPU share only once the GPU form has claimed its first tile, and the GPU form
// makes its third claim only once a CPU worker has made its first (the CPU cursor moves at every CPU
// claim), so both kinds get tiles however the threads are scheduled. The GPU form asks the engine's
// notifier once before each claim; its second question comes after the first claim (or it has returned
// by then).
class SplitFrameRuntime final : public StageGpuRuntime, public TerminateNotifier {
public:
    explicit SplitFrameRuntime(Image& gpuOutput) : gpuOutput_(gpuOutput) {}

    GPUMemoryStack* acquireSlot(int64_t limit) override {
        std::unique_lock lock(mutex_);
        GPUMemoryStack* stack = real_.acquireSlot(limit);
        if (stack != nullptr)
            slotTaken_ = true;
        else if (slotTaken_)
            claimed_.wait(lock, [this] { return gpuClaimed_; });
        return stack;
    }
    void releaseSlot() override { real_.releaseSlot(); }
    void countError(const GPUError& error) override { real_.countError(error); }
    void spatialStageGpu(FilterEngine& engine, const Image* source, const Image* unfiltered, Image*,
                         const float* noiseScale, Image* detail0, Image* detail1, Image* detail2,
                         uint8_t mode, jnu1az* layout, GrowingMemoryStack* stack,
                         GPUMemoryStack& slotStack) override {
        struct InGpuForm {
            SplitFrameRuntime& runtime;
            explicit InGpuForm(SplitFrameRuntime& r) : runtime(r) { inGpuForm = true; }
            ~InGpuForm() {
                inGpuForm = false;
                runtime.openGate();
            }
        } scope(*this);
        layout_ = layout;
        real_.spatialStageGpu(engine, source, unfiltered, &gpuOutput_, noiseScale, detail0, detail1, detail2,
                              mode, layout, stack, slotStack);
    }
    void temporalStageGpu(FilterEngine&, const Image*, Image*, float*, jnu1az*, GrowingMemoryStack*,
                          GPUMemoryStack&) override {}

    bool shouldStop() override {
        if (!inGpuForm) return false;
        const int question = ++gpuQuestions_;
        if (question == 2) openGate();
        if (question == 3)
            while (layout_->cpuCursor.load() == 0) std::this_thread::yield();
        return false;
    }

private:
    void openGate() {
        std::lock_guard lock(mutex_);
        gpuClaimed_ = true;
        claimed_.notify_all();
    }

    static inline thread_local bool inGpuForm = false;
    GPUStageRuntime real_;
    Image& gpuOutput_;
    jnu1az* layout_ = nullptr; // the GPU form's, on its thread
    std::mutex mutex_;
    std::condition_variable claimed_;
    bool slotTaken_ = false;
    bool gpuClaimed_ = false;
    int gpuQuestions_ = 0; // asked on the GPU form's thread only
};

// Every sample of a float image set to NaN.
void fillNaN(Image& image, int64_t width, int64_t height) {
    image.allocate(width, height, kDepth32f, false, false);
    for (int k = 0; k < 3; ++k) std::fill_n(static_cast<float*>(image.planes[k]), width * height, NAN);
}

// A memory share that gives the GPU a few finest tiles' worth per claim but never the whole frame.
TEST_F(SpatialStageGpuTest, GpuAndCpuWorkersShareOneFrame) {
    constexpr int64_t kWidth = 480, kHeight = 270;
    Image input;
    makeNoisyImage(input, kWidth, kHeight, 22);
    ThreadCounts threads(3);
    Image cpu;
    filterOnCpu(input, cpu, kDepth32f);

    liveGPUSettings.memoryPercent[0] = 5; // about 33,500 pixels at 400 bytes a pixel
    Image byGpu, byCpu;
    fillNaN(byGpu, kWidth, kHeight);
    fillNaN(byCpu, kWidth, kHeight);
    SplitFrameRuntime runtime(byGpu);
    engine.terminateNotifier = &runtime;
    {
        RuntimeSwap swap(&runtime);
        ConsoleRecorder console;
        ASSERT_TRUE(filter(input, byCpu, kDepth32f));
        EXPECT_TRUE(logged(console).empty());
    }
    engine.terminateNotifier = nullptr;

    // Every sample made once, by one kind of worker; the CPU's exactly as the CPU alone makes them.
    int64_t gpuSamples = 0, cpuSamples = 0, both = 0, neither = 0, cpuChanged = 0;
    for (int k = 0; k < 3; ++k) {
        const auto* g = static_cast<const float*>(byGpu.planes[k]);
        const auto* c = static_cast<const float*>(byCpu.planes[k]);
        const auto* reference = static_cast<const float*>(cpu.planes[k]);
        for (int64_t i = 0; i < kWidth * kHeight; ++i) {
            const bool fromGpu = !std::isnan(g[i]), fromCpu = !std::isnan(c[i]);
            gpuSamples += fromGpu;
            cpuSamples += fromCpu;
            both += fromGpu && fromCpu;
            neither += !fromGpu && !fromCpu;
            cpuChanged += fromCpu && c[i] != reference[i];
        }
    }
    std::printf("[ shared frame ] GPU made %lld samples, CPU %lld\n", static_cast<long long>(gpuSamples),
                static_cast<long long>(cpuSamples));
    EXPECT_GT(gpuSamples, 0);
    EXPECT_GT(cpuSamples, 0);
    EXPECT_EQ(both, 0);
    EXPECT_EQ(neither, 0);
    EXPECT_EQ(cpuChanged, 0);

    // The GPU's part is whole tiles of the layout, each the CPU's filtering of that tile.
    ghfq15 layout;
    ASSERT_NO_FATAL_FAILURE(setUpFrameLayout(layout, engine, kWidth, kHeight));
    const auto byGpuWhole = [&](const TileRecord& t) {
        for (int64_t y = t.innerY; y < t.innerY + t.innerHeight; ++y)
            for (int64_t x = t.innerX; x < t.innerX + t.innerWidth; ++x)
                if (std::isnan(static_cast<const float*>(byGpu.planes[0])[y * kWidth + x])) return false;
        return true;
    };
    int64_t covered = 0;
    for (int64_t i = 0; i < layout.tileCount; ++i) {
        const TileRecord& tile = layout.tiles()[i];
        if (!byGpuWhole(tile) || (tile.parent != nullptr && byGpuWhole(*tile.parent))) continue;
        covered += tile.innerWidth * tile.innerHeight;
        EXPECT_LE(differenceFromCpuTile(engine, input, byGpu, tile), kSameTileDifference) << describe(tile);
    }
    EXPECT_EQ(3 * covered, gpuSamples);
    EXPECT_EQ(gpuErrorCounts[0], 0);
    expectCleanEnd();
}

// The GPU form fails half-way through its launches of a frame: the tile in hand goes back, the CPU
// finishes the frame, and the third such frame switches the device off for good.
TEST_F(SpatialStageGpuTest, GpuFailuresMidFrameLeaveTheFrameToTheCpuAndEndInTheDeviceSwitchedOff) {
    Image input;
    makeNoisyImage(input, 320, 240, 23);
    ThreadCounts threads(1);
    // Tiles smaller than the frame, so the failure comes after some tiles are done.
    liveGPUSettings.memoryPercent[0] = 5;
    Image cpu;
    filterOnCpu(input, cpu, kDepth32f);

    int64_t clean = 0;
    {
        Image output;
        LaunchCounter launches;
        ASSERT_TRUE(filter(input, output, kDepth32f));
        clean = launches.count();
    }
    ASSERT_GT(clean, 10);

    for (int64_t frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        ConsoleRecorder console;
        LaunchCounter::failAfter(static_cast<int32_t>(clean / 2));
        Image output;
        ASSERT_TRUE(filter(input, output, kDepth32f));
        EXPECT_EQ(clfwdScript()->failFunction[0], 0) << "the injected failure was not reached";

        // The device's report of the failure, the switch-off on the third, then the CPU taking over.
        const std::vector<std::string> lines = logged(console);
        ASSERT_EQ(lines.size(), frame < 3 ? 2u : 3u);
        EXPECT_NE(lines.front().find("CL_OUT_OF_RESOURCES"), std::string::npos) << lines.front();
        if (frame == 3) {
            EXPECT_EQ(lines[1], std::string(kTooManyGPUErrorsText) + "\n");
        }
        EXPECT_EQ(lines.back(), std::string(kContinueOnCpuText) + "\n");
        EXPECT_EQ(gpuErrorCounts[0], frame);
        EXPECT_EQ(liveGPUSettings.deviceEnabled[0], frame < 3 ? 1 : 0);
        // The tiles the GPU finished before the failure stay; the CPU filtered the rest.
        EXPECT_FALSE(samePlanes(output, cpu));
        const Difference d = differenceOf(output, cpu);
        EXPECT_LE(d.largest, kTilingLargest);
        EXPECT_LE(d.mean, kTilingMean);
        expectCleanEnd();
    }

    // With the device off the frame is the CPU's, sample for sample.
    ConsoleRecorder console;
    LaunchCounter launches;
    Image output;
    ASSERT_TRUE(filter(input, output, kDepth32f));
    EXPECT_EQ(launches.count(), 0);
    EXPECT_TRUE(samePlanes(output, cpu));
    EXPECT_TRUE(logged(console).empty());
    expectCleanEnd();
}

// The device dithers from each tile's top-left sample, the CPU from the kept rectangle's: a sample may
// round the other way, by one level. Two unrelated dither patterns disagree on about a third of the
// samples; a rounding fault on every sample shows as a half or more.
TEST_F(SpatialStageGpuTest, EightBitOutputDiffersFromTheCpuByAtMostOneLevel) {
    Image input;
    makeNoisyImage(input, 320, 240, 25);
    ThreadCounts threads(1);
    Image cpu;
    filterOnCpu(input, cpu, kDepth8u);

    LaunchCounter launches;
    Image gpu;
    ASSERT_TRUE(filter(input, gpu, kDepth8u));
    EXPECT_GT(launches.count(), 0);
    const Difference d = differenceOf(gpu, cpu);
    std::printf("[ 8-bit ] GPU against CPU: largest difference %.0f, mean %.7f\n", d.largest, d.mean);
    EXPECT_LE(d.largest, 1.0);
    EXPECT_LE(d.mean, 1.0 / 3.0);
    expectCleanEnd();
}

} // namespace
