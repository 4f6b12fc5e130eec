// The engine's temporal stage with the GPU layer started on PoCL: runTemporalStage over a noisy window of
// radius 2 whose neighbours are moved against the current frame, with the GPU form taking the tiles,
// against the same stage on the CPU alone. Covered: the three colour models, the dust-and-scratches
// pass in both modes, 16-bit frames at the high quality mode, uploads with and without streams and with
// and without host staging, a full-HD frame in the GPU's own large tiles, which tiles the GPU claims
// beside CPU workers, and a launch failure in the middle of a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../../engine/EngineTestSupport.h"
#include "EngineGpuTestSupport.h"
#include "engine/EngineJobs.h"
#include "engine/TemporalStage.h"
#include "engine/TileLayout.h"
#include "gpu/GPUStageRuntime.h"

namespace {

// Largest and mean absolute difference of the output planes and of the noise-scale planes.
struct Difference {
    double largest = 0.0, mean = 0.0, largestScale = 0.0, meanScale = 0.0;
};
Difference differenceOf(const Image& a, const std::vector<float>& scaleA, const Image& b,
                        const std::vector<float>& scaleB) {
    Difference d;
    const int64_t n = a.width * a.height;
    const auto gap = [](double x, double y) {
        const double e = std::fabs(x - y);
        return std::isnan(e) ? INFINITY : e;
    };
    for (int k = 0; k < 3; ++k) {
        for (int64_t i = 0; i < n; ++i) {
            const double e = gap(sampleOnByteScale(a, k, i), sampleOnByteScale(b, k, i));
            d.largest = std::max(d.largest, e);
            d.mean += e;
        }
    }
    d.mean /= static_cast<double>(3 * n);
    for (int64_t i = 0; i < n; ++i) {
        const double e = gap(scaleA[i], scaleB[i]);
        d.largestScale = std::max(d.largestScale, e);
        d.meanScale += e;
    }
    d.meanScale /= static_cast<double>(n);
    return d;
}

// Same tiles on both sides: the device divides, takes square roots and fuses steps with its own
// rounding, and the weights' ramps pass that on; a wrong step moves samples by tenths or more.
constexpr double kSameTilesLargest = 2e-3;
constexpr double kSameTilesScaleLargest = 2e-4;

class TemporalStageGpuTest : public testing::Test {
protected:
    static void TearDownTestSuite() {
        delete layer;
        layer = nullptr;
    }
    virtual bool wantsRectangleCopies() const { return false; }

    void SetUp() override {
        // The layer of the device the test wants, started again only when that changes.
        if (layer == nullptr || layer->rectangleCopies != wantsRectangleCopies()) {
            delete layer;
            layer = nullptr;
            layer = new PoclGpuLayer(wantsRectangleCopies());
        }
        if (!layer->ready()) GTEST_SKIP() << "no GPU device on PoCL: " << gpuDetectionLog;
        makeDeviceUsable();

        profile = measuredProfile();
        settings = BuiltInFilterSettings;
        settings.enableTemporalFilter = 1;
        settings.radius = 2;
        wireEngine(engine, &profile, &settings);
        for (NeighbourMotionStats& stats : engine.neighbourStats)
            for (float& g : stats.gain) g = 1.0f;
        // One neighbour brighter than the current frame, as the motion stage measures it.
        for (float& g : engine.neighbourStats[2].gain) g = 1.03f;
    }
    void TearDown() override {
        liveGPUSettings.useOnlyGPU = 0;
        for (Image*& image : engine.compensatedNeighbours) {
            delete image;
            image = nullptr;
        }
    }

    // The current frame and its motion-compensated neighbours, each with its own noise: the background
    // lines up, a square that the compensation missed sits where the neighbour's time put it, and a speck
    // shows in the current frame only.
    void makeWindow(int64_t width, int64_t height, int32_t depth) {
        const auto picture = [width, height](int64_t offset) {
            return [=](int64_t x, int64_t y, int k) {
                const int64_t left = width / 4 + 6 * offset;
                if (x >= left && x < left + 48 && y >= height / 2 && y < height / 2 + 48) return 215.0f;
                return texturedPicture(0)(x, y, k);
            };
        };
        Image eight;
        makeImage(eight, width, height, kTestNoiseSigma, 100, picture(0));
        for (int64_t y = height / 3; y < height / 3 + 4; ++y)
            for (int k = 0; k < 3; ++k) static_cast<uint8_t*>(eight.planes[k])[y * width + width / 2] = 250;
        convert(eight, current, depth);
        for (int64_t m = 0; m < 2 * settings.radius; ++m) {
            makeImage(eight, width, height, kTestNoiseSigma, 200 + static_cast<uint32_t>(m),
                      picture(offsetOfNeighbour(m)));
            engine.compensatedNeighbours[m] = new Image;
            convert(eight, *engine.compensatedNeighbours[m], depth);
        }
    }
    static void convert(const Image& eight, Image& to, int32_t depth) {
        to.allocate(eight.width, eight.height, depth, false, false);
        for (int k = 0; k < 3; ++k) {
            for (int64_t i = 0; i < eight.width * eight.height; ++i) {
                const uint8_t v = static_cast<const uint8_t*>(eight.planes[k])[i];
                if (depth == kDepth8u)
                    static_cast<uint8_t*>(to.planes[k])[i] = v;
                else
                    static_cast<uint16_t*>(to.planes[k])[i] =
                        static_cast<uint16_t>(std::min<int64_t>(v * 257 + i % 200, 65535));
            }
        }
    }

    // The layout as the frame pipeline sets it up for the settings.
    void setUpLayout() {
        ASSERT_TRUE(setUpTemporalLayout(layout, current.width, current.height, settings, 1));
    }

    bool run(Image& output, std::vector<float>& scale) {
        engine.applyGains(0);
        engine.stageWeight = 0.25f;
        engine.resetProgress();
        engine.stopRequested.store(0);
        scale.assign(static_cast<size_t>(current.width * current.height), -1.0f);
        return engine.runTemporalStage(&current, &output, scale.data(), &layout, engine.ensureWorkerStacks());
    }
    void runOnCpu(Image& output, std::vector<float>& scale) {
        CpuOnly cpu;
        ASSERT_TRUE(run(output, scale));
    }

    // After every frame: the temporal stage's quarter of it reported done.
    void expectCleanEnd() { ::expectCleanEnd(engine, 0.25f); }

    static inline PoclGpuLayer* layer = nullptr;
    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
    ghfq15 layout;
    Image current;
};

// ---- The GPU form against the CPU form on the same tiles ----

struct SameTilesCase {
    const char* name;
    int32_t colorModel;
    uint8_t dust;
    int32_t dustMode; // 1 Aggressive
    int32_t depth;
    int32_t qualityMode;
    bool streams;         // the two-stream upload path of devices that have streams
    bool rectangleCopies; // a device that copies rectangles: no host staging
    bool gpuOnly;         // else the lone worker's CPU form takes what the GPU leaves
};

class SameTilesTest : public TemporalStageGpuTest, public testing::WithParamInterface<SameTilesCase> {
protected:
    bool wantsRectangleCopies() const override { return GetParam().rectangleCopies; }
};

// A share of device memory below one finest buffer makes the GPU take the finest tiles, the CPU's own;
// GPU-only lets it take every one, edge tiles included. Without it the edge tiles, below the GPU's least
// claim, fall to the same worker's CPU form. Each tile then goes through the same steps on both sides.
TEST_P(SameTilesTest, GpuGivesTheCpuResult) {
    const SameTilesCase& c = GetParam();
    profile.colorModel = c.colorModel;
    settings.dustAndScratches = c.dust;
    settings.dustAndScratchesMode = c.dustMode;
    settings.temporalQualityMode = c.qualityMode;
    // Without GPU-only the GPU takes only tiles with both margins inside the frame: three rows of tiles.
    makeWindow(240, c.gpuOnly ? 160 : 240, c.depth);
    ASSERT_NO_FATAL_FAILURE(setUpLayout());
    ThreadCounts threads(1);
    Image cpu;
    std::vector<float> cpuScale;
    ASSERT_NO_FATAL_FAILURE(runOnCpu(cpu, cpuScale));

    liveGPUSettings.memoryPercent[0] = 1;
    liveGPUSettings.useOnlyGPU = c.gpuOnly ? 1 : 0;
    uint64_t* streamMode = nullptr;
    {
        HeldSlot slot;
        ASSERT_NE(slot.stack, nullptr);
        streamMode = &currentGPULaunchLimits()->temporalStageMode;
        ASSERT_EQ(currentGPUApi()->rectCopyHtoDSupported(), c.rectangleCopies);
    }
    const uint64_t ownMode = *streamMode;
    ASSERT_EQ(ownMode, 0u) << "OpenCL devices upload without streams";
    if (c.streams) *streamMode = 2;
    ConsoleRecorder console;
    LaunchCounter launches;
    Image gpu;
    std::vector<float> gpuScale;
    const bool done = run(gpu, gpuScale);
    *streamMode = ownMode;
    ASSERT_TRUE(done);
    EXPECT_GT(launches.count(), 0);
    EXPECT_TRUE(logged(console).empty()) << console.text();
    EXPECT_EQ(gpuErrorCounts[0], 0);
    expectCleanEnd();

    const Difference d = differenceOf(gpu, gpuScale, cpu, cpuScale);
    std::printf("[ %s ] GPU against CPU: output largest %.6f mean %.8f; noise scale largest %.7f mean "
                "%.9f\n",
                c.name, d.largest, d.mean, d.largestScale, d.meanScale);
    EXPECT_LE(d.largest, kSameTilesLargest);
    EXPECT_LE(d.largestScale, kSameTilesScaleLargest);
}

INSTANTIATE_TEST_SUITE_P(
    Window, SameTilesTest,
    testing::Values(SameTilesCase{"Rgb", 0, 0, 0, kDepth8u, 0, false, false, true},
                    SameTilesCase{"YCrCb", 1, 0, 0, kDepth8u, 0, false, false, true},
                    SameTilesCase{"MeanDifference", 2, 0, 0, kDepth8u, 0, false, false, true},
                    SameTilesCase{"DustNormal", 1, 1, 0, kDepth8u, 0, false, false, true},
                    SameTilesCase{"DustAggressiveRgb", 0, 1, 1, kDepth8u, 0, false, false, true},
                    SameTilesCase{"SixteenBitHighQualityDust", 2, 1, 1, kDepth16u, 1, false, false, true},
                    SameTilesCase{"TwoStreamsDust", 1, 1, 1, kDepth8u, 0, true, false, true},
                    SameTilesCase{"TwoStreamsSixteenBit", 1, 0, 0, kDepth16u, 0, true, false, true},
                    SameTilesCase{"RectangleCopiesDust", 1, 1, 0, kDepth8u, 0, false, true, true},
                    SameTilesCase{"RectangleCopiesTwoStreams", 1, 1, 0, kDepth16u, 0, true, true, true},
                    SameTilesCase{"BesideItsOwnCpuForm", 1, 1, 0, kDepth8u, 0, false, false, false}),
    [](const testing::TestParamInfo<SameTilesCase>& info) { return std::string(info.param.name); });

// ---- Large tiles ----

// A full-HD frame with dust removal: the lone worker's GPU form takes the largest tiles its share of the
// device holds, where the CPU works in the finest ones.
TEST_F(TemporalStageGpuTest, FullHdFrameInLargeTilesStaysWithinTheTilingGap) {
    settings.dustAndScratches = 1;
    makeWindow(1920, 1080, kDepth8u);
    ASSERT_NO_FATAL_FAILURE(setUpLayout());
    ThreadCounts threads(1);
    Image cpu;
    std::vector<float> cpuScale;
    ASSERT_NO_FATAL_FAILURE(runOnCpu(cpu, cpuScale));

    ConsoleRecorder console;
    LaunchCounter launches;
    Image gpu;
    std::vector<float> gpuScale;
    ASSERT_TRUE(run(gpu, gpuScale));
    EXPECT_GT(launches.count(), 0);
    EXPECT_TRUE(logged(console).empty()) << console.text();
    expectCleanEnd();
    const Difference d = differenceOf(gpu, gpuScale, cpu, cpuScale);
    std::printf("[ 1920x1080 ] GPU against CPU: output largest %.6f mean %.8f; noise scale largest %.7f "
                "mean %.9f\n",
                d.largest, d.mean, d.largestScale, d.meanScale);
    EXPECT_LE(d.largest, kTilingLargest);
    EXPECT_LE(d.mean, kTilingMean);
}

// ---- Which tiles the GPU claims ----

// With CPU workers beside it the GPU form takes only tiles whose buffer holds a finest buffer per
// worker: on a frame whose largest tile is smaller it claims nothing. With "use GPU only" it takes them
// all. Run on the test thread alone, so that no CPU worker claims anything.
TEST_F(TemporalStageGpuTest, LeastClaimAreaKeepsSmallTilesForTheCpuUnlessTheGpuWorksAlone) {
    makeWindow(200, 150, kDepth8u);
    ASSERT_NO_FATAL_FAILURE(setUpLayout());
    layout.resetClaims();
    int64_t finest = 0;
    while (layout.claimNextTile() != nullptr) ++finest;
    const TileRecord* whole = nullptr;
    layout.resetClaims();
    whole = layout.claimTileForGpu(200 * 150 * 4, 0);
    ASSERT_NE(whole, nullptr);
    const int64_t largest = whole->bufferWidth * whole->bufferHeight;
    ASSERT_LT(largest, 4 * layout.bufferPixels) << "the frame's largest tile must be below the area";

    ThreadCounts threads(4);
    engine.applyGains(0);
    engine.stageWeight = 0.25f;
    Image output;
    output.allocate(200, 150, kDepth32f, false, false);
    std::vector<float> scale(200 * 150, -1.0f);
    for (const uint8_t gpuOnly : {0, 1}) {
        SCOPED_TRACE(gpuOnly);
        liveGPUSettings.useOnlyGPU = gpuOnly;
        layout.resetClaims();
        {
            HeldSlot slot;
            ASSERT_NE(slot.stack, nullptr);
            engine.temporalStageGpu(&current, &output, scale.data(), &layout, &engine.ensureWorkerStacks()[0],
                                    *slot.stack);
            EXPECT_EQ(slot.stack->frameCount, 0);
        }
        int64_t left = 0;
        while (layout.claimNextTile() != nullptr) ++left;
        EXPECT_EQ(left, gpuOnly != 0 ? 0 : finest);
        EXPECT_EQ(std::count(scale.begin(), scale.end(), -1.0f), gpuOnly != 0 ? 0 : 200 * 150);
    }
}

// ---- Failure ----

// A launch fails half-way through the GPU's work on a frame of several tiles: the tile in hand goes back
// and the CPU finishes the frame, the error is counted and reported, and the slot's memory stack holds
// no frame afterwards.
TEST_F(TemporalStageGpuTest, LaunchFailureMidFrameLeavesTheFrameToTheCpu) {
    settings.dustAndScratches = 1;
    makeWindow(320, 240, kDepth8u);
    ASSERT_NO_FATAL_FAILURE(setUpLayout());
    ThreadCounts threads(1);
    liveGPUSettings.memoryPercent[0] = 1;
    liveGPUSettings.useOnlyGPU = 1;
    Image cpu;
    std::vector<float> cpuScale;
    ASSERT_NO_FATAL_FAILURE(runOnCpu(cpu, cpuScale));

    int64_t clean = 0;
    {
        Image output;
        std::vector<float> scale;
        LaunchCounter launches;
        ASSERT_TRUE(run(output, scale));
        clean = launches.count();
    }
    ASSERT_GT(clean, 100);

    ConsoleRecorder console;
    LaunchCounter::failAfter(static_cast<int32_t>(clean / 2));
    Image output;
    std::vector<float> scale;
    ASSERT_TRUE(run(output, scale));
    EXPECT_TRUE(LaunchCounter::failureReached()) << "the injected failure was not reached";
    const std::vector<std::string> lines = logged(console);
    ASSERT_EQ(lines.size(), 2u) << console.text();
    EXPECT_NE(lines.front().find("CL_OUT_OF_RESOURCES"), std::string::npos) << lines.front();
    EXPECT_EQ(lines.back(), std::string(kContinueOnCpuText) + "\n");
    EXPECT_EQ(gpuErrorCounts[0], 1);
    EXPECT_EQ(engine.gpuStageFailed.load(), 1);
    expectCleanEnd();
    {
        HeldSlot slot;
        ASSERT_NE(slot.stack, nullptr);
        EXPECT_EQ(slot.stack->frameCount, 0);
        EXPECT_EQ(slot.stack->elementCount, 0);
    }
    // Tiles the GPU finished before the failure differ from the CPU's by rounding only; the rest are
    // the CPU's.
    const Difference d = differenceOf(output, scale, cpu, cpuScale);
    EXPECT_LE(d.largest, kSameTilesLargest);
    EXPECT_LE(d.largestScale, kSameTilesScaleLargest);
}

} // namespace
