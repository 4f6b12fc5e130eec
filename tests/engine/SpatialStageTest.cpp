// The spatial stage on the CPU, run on whole small frames through the real tile layout, kernels and
// channel set-up.
#include <gtest/gtest.h>

#include "Gauss.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/TileLayout.h"
#include "image/Image.h"
#include "kernels/NoiseStatisticsKernel.h"

namespace {

constexpr int64_t kWidth = 200;
constexpr int64_t kHeight = 150;

// Statistics measured on unit-sigma noise, once: a noise map of s then stands for noise of sigma s.
const NoiseStatistics& unitStatistics() {
    static const NoiseStatistics stats = [] {
        std::vector<float> flat(256 * 256);
        Gauss g(7);
        for (float& v : flat) v = g();
        GrowingMemoryStack stack;
        NoiseStatistics s;
        measureNoiseStatistics(nullptr, flat.data(), 256, 256, &s, 5, -1, stack);
        return s;
    }();
    return stats;
}

// Says stop from its stopAt-th question on.
class StopAfter : public TerminateNotifier {
public:
    explicit StopAfter(int stopAt) : stopAt_(stopAt) {}
    bool shouldStop() override { return ++asked_ >= stopAt_; }

private:
    int stopAt_;
    int asked_ = 0;
};

float sampleAt(const Image& image, int k, int64_t i) {
    switch (image.depthKind) {
    case kDepth8u:
        return static_cast<const uint8_t*>(image.planes[k])[i];
    case kDepth16u:
        return static_cast<const uint16_t*>(image.planes[k])[i];
    default:
        return static_cast<const float*>(image.planes[k])[i];
    }
}

void fill(Image& image, const std::function<float(int k, int64_t i)>& value) {
    const int planes = image.mono ? 1 : 3;
    for (int k = 0; k < planes; ++k) {
        for (int64_t i = 0; i < image.width * image.height; ++i) {
            const float v = value(k, i);
            if (image.depthKind == kDepth8u)
                static_cast<uint8_t*>(image.planes[k])[i] =
                    static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
            else
                static_cast<float*>(image.planes[k])[i] = v;
        }
    }
}

// Standard deviation of plane k over the frame without a 16-pixel border.
double innerDeviation(const Image& image, int k) {
    double sum = 0.0, squares = 0.0;
    int64_t n = 0;
    for (int64_t y = 16; y < image.height - 16; ++y) {
        for (int64_t x = 16; x < image.width - 16; ++x) {
            const double v = sampleAt(image, k, y * image.width + x);
            sum += v;
            squares += v * v;
            ++n;
        }
    }
    const double mean = sum / static_cast<double>(n);
    return std::sqrt(squares / static_cast<double>(n) - mean * mean);
}

class SpatialStageTest : public testing::Test {
protected:
    void SetUp() override {
        profile.colorModel = 1;
        for (int c = 0; c < 3; ++c) {
            profile.statistics[3 + c] = unitStatistics();
            for (float& q : profile.statistics[c].noiseQ99) q = 1.0f;
        }
        setNoiseSigma(1.0f);
        wireEngine(engine, &profile, &settings);
    }

    // Every point of the three equalizer curves at sigma, unit level factors.
    void setNoiseSigma(float sigma) {
        for (auto& curve : profile.equalizer.curves) {
            for (EqualizerPoint& p : curve) {
                p.value = sigma;
                for (float& f : p.levelFactors) f = 1.0f;
            }
        }
    }

    // Channel set-up, brightness tables and layout for the frame, then one stage run on stack.
    void run(const Image& input, const Image& unfiltered, Image& output, Image* detail0 = nullptr,
             uint8_t mode = 0, const float* noiseScale = nullptr) {
        engine.setUpChannelParams(mode);
        engine.applyGains(0);
        engine.stageWeight = 1.0f;
        ASSERT_TRUE(layout.setUp(input.width, input.height, engine.spatialTileSize, engine.spatialTileSize,
                                 engine.spatialTileOverlap, kMinFilterExtent, 0, 0, input.width, input.height,
                                 1));
        layout.resetClaims();
        engine.spatialStageCpu(&input, &unfiltered, &output, noiseScale, detail0, nullptr, nullptr, mode,
                               &layout, &stack);
    }

    void expectBalanced() {
        EXPECT_EQ(stack.pushCount, 0);
        EXPECT_EQ(stack.depth[GrowingMemoryStack::kOrdinary], 0);
        EXPECT_EQ(engine.cpuStageRunners.load(), 0);
    }

    NoiseProfile profile;
    FilterSettings settings = BuiltInFilterSettings;
    FilterEngine engine;
    zxv12u layout;
    GrowingMemoryStack stack;
};

TEST_F(SpatialStageTest, FlatImagesComeBackUnchanged) {
    struct Case {
        const char* name;
        int32_t depth;
        bool mono;
        float value;
    };
    const Case cases[] = {
        {"8-bit zero", kDepth8u, false, 0.0f},    {"8-bit grey", kDepth8u, false, 128.0f},
        {"8-bit white", kDepth8u, false, 255.0f}, {"8-bit mono grey", kDepth8u, true, 77.0f},
        {"float zero", kDepth32f, false, 0.0f},   {"float grey", kDepth32f, false, 93.25f},
    };
    setNoiseSigma(4.0f);
    for (const Case& c : cases) {
        Image input, output;
        input.allocate(kWidth, kHeight, c.depth, c.mono, false);
        output.allocate(kWidth, kHeight, c.depth, c.mono, false);
        fill(input, [&](int, int64_t) { return c.value; });
        fill(output, [](int, int64_t) { return 1.0f; });
        run(input, input, output);
        const int planes = c.mono ? 1 : 3;
        for (int k = 0; k < planes; ++k)
            for (int64_t i = 0; i < kWidth * kHeight; ++i)
                ASSERT_NEAR(sampleAt(output, k, i), c.value, 1e-3f)
                    << c.name << " plane " << k << " at " << i;
        expectBalanced();
    }
}

TEST_F(SpatialStageTest, SpatialFilterOffReturnsTheInputByteForByte) {
    // With the temporal filter on the stage still caps the noise the temporal stage left behind.
    settings.enableSpatialFilter = 0;
    settings.enableTemporalFilter = 0;
    Image input, output;
    input.allocate(kWidth, kHeight, kDepth8u, false, false);
    output.allocate(kWidth, kHeight, kDepth8u, false, false);
    Gauss g(3);
    fill(input,
         [&](int k, int64_t i) { return 60.0f + 40.0f * k + static_cast<float>(i % 37) + 10.0f * g(); });
    run(input, input, output);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::memcmp(input.planes[k], output.planes[k], kWidth * kHeight), 0) << "plane " << k;
    expectBalanced();
}

TEST_F(SpatialStageTest, NoisyFlatImageGetsQuieterAsFarAsTheProfileSays) {
    // The spatial filter alone: the temporal stage's residual cap would quieten the image too.
    settings.enableTemporalFilter = 0;
    Image input, output;
    input.allocate(kWidth, kHeight, kDepth8u, false, false);
    output.allocate(kWidth, kHeight, kDepth8u, false, false);
    Gauss g(11);
    fill(input, [&](int, int64_t) { return 128.0f + 8.0f * g(); });

    // The profile's brightness curves reach the kernel through the noise maps: a profile that knows
    // of only an eighth of the noise leaves most of it.
    struct Case {
        float profileSigma;
        double lowest, highest; // bounds of the deviation after / before
    };
    for (const Case& c : {Case{8.0f, 0.0, 0.6}, Case{1.0f, 0.85, 1.0}}) {
        setNoiseSigma(c.profileSigma);
        engine.resetProgress();
        run(input, input, output);
        for (int k = 0; k < 3; ++k) {
            const double before = innerDeviation(input, k);
            const double ratio = innerDeviation(output, k) / before;
            EXPECT_GT(before, 7.0) << "plane " << k;
            EXPECT_GE(ratio, c.lowest) << "sigma " << c.profileSigma << " plane " << k;
            EXPECT_LE(ratio, c.highest) << "sigma " << c.profileSigma << " plane " << k;
        }
        EXPECT_NEAR(engine.progressValue.load(), 1.0f, 1e-3f);
        expectBalanced();
    }
}

TEST_F(SpatialStageTest, NoiseScalePlaneScalesTheNoiseMaps) {
    settings.enableTemporalFilter = 0;
    Image input, plain, scaled;
    for (Image* image : {&input, &plain, &scaled}) image->allocate(kWidth, kHeight, kDepth8u, false, false);
    Gauss g(17);
    fill(input, [&](int, int64_t) { return 128.0f + 8.0f * g(); });
    setNoiseSigma(2.0f);
    run(input, input, plain);
    // An eighth of sigma 16 is sigma 2 again; powers of two keep the maps bit-identical.
    setNoiseSigma(16.0f);
    const std::vector<float> scale(kWidth * kHeight, 0.125f);
    run(input, input, scaled, nullptr, 0, scale.data());
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::memcmp(plain.planes[k], scaled.planes[k], kWidth * kHeight), 0) << "plane " << k;
    expectBalanced();
}

// The amounts are the share of the filtered result; with the identity colour model each channel is one
// plane, so the blend can be checked plane by plane against an original that differs from the input.
TEST_F(SpatialStageTest, MixWithOriginalBlendsTheUnfilteredImageIn) {
    profile.colorModel = 0;
    setNoiseSigma(8.0f);
    Image input, original, filtered;
    for (Image* image : {&input, &original, &filtered})
        image->allocate(kWidth, kHeight, kDepth32f, false, false);
    Gauss g(5);
    fill(input, [&](int, int64_t) { return 128.0f + 8.0f * g(); });
    fill(original, [&](int k, int64_t i) { return 20.0f + 30.0f * k + static_cast<float>(i % 50); });
    settings.mixWithOriginal = 0;
    run(input, original, filtered);

    struct Case {
        const char* name;
        uint8_t on;
        float overall, luminance, cr, cb;
        float share[3]; // of the filtered result, per plane
    };
    const Case cases[] = {
        {"off", 0, 0.0f, 0.0f, 0.0f, 0.0f, {1.0f, 1.0f, 1.0f}},
        {"on, all amounts 1", 1, 1.0f, 1.0f, 1.0f, 1.0f, {1.0f, 1.0f, 1.0f}},
        {"overall 0.75", 1, 0.75f, 1.0f, 1.0f, 1.0f, {0.75f, 0.75f, 0.75f}},
        {"per channel 1, 0, 0.5", 1, 1.0f, 1.0f, 0.0f, 0.5f, {1.0f, 0.0f, 0.5f}},
        {"overall 0", 1, 0.0f, 1.0f, 1.0f, 1.0f, {0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        settings.mixWithOriginal = c.on;
        settings.mixWithOriginalAmount = c.overall;
        settings.luminanceMixWithOriginalAmount = c.luminance;
        settings.crMixWithOriginalAmount = c.cr;
        settings.cbMixWithOriginalAmount = c.cb;
        Image output;
        output.allocate(kWidth, kHeight, kDepth32f, false, false);
        run(input, original, output);
        for (int k = 0; k < 3; ++k) {
            const float w = c.share[k];
            for (int64_t i = 0; i < kWidth * kHeight; ++i) {
                const float expected = (1.0f - w) * sampleAt(original, k, i) + w * sampleAt(filtered, k, i);
                ASSERT_NEAR(sampleAt(output, k, i), expected, 1e-3f)
                    << c.name << " plane " << k << " at " << i;
            }
        }
        expectBalanced();
    }
}

TEST_F(SpatialStageTest, StopEndsTheRunWithTheStackBalancedAndNoHalfTile) {
    setNoiseSigma(8.0f);
    Image input, output;
    input.allocate(kWidth, kHeight, kDepth8u, false, false);
    output.allocate(kWidth, kHeight, kDepth8u, false, false);
    Gauss g(13);
    fill(input, [&](int, int64_t) { return 128.0f + 8.0f * g(); });
    // Several stop points: before the first tile, between channels and levels of the first tile, later.
    for (int stopAt : {1, 2, 4, 9, 30}) {
        fill(output, [](int, int64_t) { return 0.0f; });
        StopAfter notifier(stopAt);
        engine.terminateNotifier = &notifier;
        engine.stopRequested.store(0);
        bool stopped = false;
        try {
            run(input, input, output);
        } catch (ProcessingError e) {
            stopped = e == ProcessingError::Stopped;
        }
        EXPECT_TRUE(stopped) << "stop at " << stopAt;
        EXPECT_EQ(engine.stopRequested.load(), 1);
        expectBalanced();
        // A tile is written whole or not at all: every kept rectangle is either all zero or has no zero.
        const TileLevel& finest = layout.finestLevel();
        for (int64_t t = 0; t < finest.count; ++t) {
            const TileRecord& tile = finest.first[t];
            int64_t zeros = 0;
            for (int64_t y = tile.innerY; y < tile.innerY + tile.innerHeight; ++y)
                for (int64_t x = tile.innerX; x < tile.innerX + tile.innerWidth; ++x)
                    zeros += sampleAt(output, 0, y * kWidth + x) == 0.0f;
            const int64_t area = tile.innerWidth * tile.innerHeight;
            EXPECT_TRUE(zeros == 0 || zeros == area) << "stop at " << stopAt << " tile " << t;
        }
        if (stopAt == 1) {
            for (int64_t i = 0; i < kWidth * kHeight; ++i) ASSERT_EQ(sampleAt(output, 0, i), 0.0f);
        }
    }
    engine.terminateNotifier = nullptr;
}

TEST_F(SpatialStageTest, DetailImageGetsTheBandsOfTheKeptRectangles) {
    // Mode 1 gives one combined detail plane; a flat image has no detail anywhere.
    Image input, output, detail;
    input.allocate(kWidth, kHeight, kDepth32f, false, false);
    output.allocate(kWidth, kHeight, kDepth32f, false, false);
    detail.allocate(kWidth, kHeight, kDepth32f, false, false);
    fill(input, [](int, int64_t) { return 100.0f; });
    fill(detail, [](int, int64_t) { return 55.0f; });
    run(input, input, output, &detail, 1);
    for (int64_t i = 0; i < kWidth * kHeight; ++i) {
        ASSERT_NEAR(sampleAt(detail, 0, i), 0.0f, 1e-3f) << i;
        ASSERT_EQ(sampleAt(detail, 1, i), 55.0f) << i; // only the first plane in mode 1
    }
    expectBalanced();
}

// ---- Tile seams and frame edges ----

// The stage over the engine's tile layout and over one tile holding the whole frame, on frames whose
// sizes are multiples of neither the tile size nor the pyramid's block sizes.
class SpatialSeams : public testing::Test {
protected:
    SpatialSeams() : settings(BuiltInFilterSettings) {
        profile = measuredProfile();
        settings.enableSpatialFilter = 1;
        settings.enableTemporalFilter = 0;
        wireEngine(engine, &profile, &settings);
    }

    // Filters input into a float image as filterImage sets the stage up, over tiles of tileWidth x
    // tileHeight (0: the engine's tile size). A forced plan replaces every channel's direction plan.
    void run(const Image& input, Image& output, int64_t tileWidth, int64_t tileHeight, int64_t forcedPlan) {
        engine.setUpChannelParams(0);
        if (forcedPlan >= 0)
            for (ChannelParams& params : engine.channelParams) params.planIndex = forcedPlan;
        engine.applyGains(1);
        engine.stageWeight = 1.0f;
        const int64_t w = input.width, h = input.height;
        if (tileWidth == 0) tileWidth = tileHeight = engine.spatialTileSize;
        output.allocate(w, h, kDepth32f, false, false);
        ghfq15 layout;
        ASSERT_TRUE(layout.setUp(w, h, tileWidth, tileHeight, engine.spatialTileOverlap, kMinFilterExtent, 0,
                                 0, w, h, 1));
        layout.resetClaims();
        tileCount = layout.finestLevel().count;
        engine.spatialStageCpu(&input, &input, &output, nullptr, nullptr, nullptr, nullptr, 0, &layout,
                               &stack);
        EXPECT_TRUE(layout.allTilesClaimed());
        EXPECT_EQ(stack.pushCount, 0);
        EXPECT_EQ(stack.depth[GrowingMemoryStack::kOrdinary], 0);
    }

    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
    GrowingMemoryStack stack;
    int64_t tileCount = 0;
};

// The tiles start on multiples of the tile size, their buffers 8 to 128 pixels earlier, so the coarse
// pyramid levels of a tile are sampled in another phase than the whole frame's, and the block matcher's grid
// follows the filtered region: the tiled result is close to the whole-frame one, not equal. What must not
// happen is a seam: the difference next to the tile boundaries may not stand out from the rest of the tile.
TEST_F(SpatialSeams, TiledResultFollowsTheWholeFrameWithoutSeams) {
    struct Plan {
        int32_t quality;
        int64_t forcedPlan; // -1: the one the colour model and quality choose
        int64_t plan;       // the plan every channel runs with
    };
    // The identity colour model keeps each channel one output plane. No setting chooses plans 0, 1 or 3;
    // they are forced onto the geometry of the normal quality mode.
    const Plan plans[] = {{0, 0, 0}, {0, 1, 1}, {0, -1, 2}, {0, 3, 3}, {2, -1, 4}};
    struct Size {
        int64_t width, height;
        bool seamsMeasured; // at least two tiles each way, so that seams are a fair sample of the frame
    };
    // Samples of the 8-bit scale, against a noise of kTestNoiseSigma.
    constexpr float kLargestDifference = 3.0f;
    constexpr double kMeanDifference = 0.03;
    constexpr double kSeamToInterior = 1.5;
    for (const Size size : {Size{721, 405, true}, Size{300, 49, false}, Size{33, 17, false}}) {
        Image input;
        makeNoisyImage(input, size.width, size.height, 23);
        float low[3], high[3];
        for (int k = 0; k < 3; ++k) {
            const auto* p = static_cast<const uint8_t*>(input.planes[k]);
            const auto [lo, hi] = std::minmax_element(p, p + size.width * size.height);
            low[k] = *lo;
            high[k] = *hi;
        }
        for (const Plan& plan : plans) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " plan " << plan.plan);
            profile.colorModel = 0;
            settings.spatialQualityMode = plan.quality;
            Image tiled, whole;
            run(input, tiled, 0, 0, plan.forcedPlan);
            ASSERT_EQ(engine.channelParams[0].planIndex, plan.plan);
            const int64_t tileSize = engine.spatialTileSize;
            const int64_t tiledCount = tileCount;
            run(input, whole, size.width, size.height, plan.forcedPlan);
            ASSERT_EQ(tileCount, 1);

            // Seam pixels: the two columns or rows on either side of a boundary between tiles.
            const auto nearBoundary = [tileSize](int64_t v, int64_t extent) {
                const int64_t d = v % tileSize;
                return (v >= tileSize && d < 2) || (v + 2 < extent && d >= tileSize - 2);
            };
            float largest = 0.0f;
            double sum = 0.0, seamSum = 0.0, interiorSum = 0.0;
            int64_t seamCount = 0, interiorCount = 0;
            for (int k = 0; k < 3; ++k) {
                const auto* t = static_cast<const float*>(tiled.planes[k]);
                const auto* o = static_cast<const float*>(whole.planes[k]);
                for (int64_t y = 0; y < size.height; ++y) {
                    for (int64_t x = 0; x < size.width; ++x) {
                        const int64_t i = y * size.width + x;
                        ASSERT_TRUE(std::isfinite(t[i]) && std::isfinite(o[i]))
                            << "plane " << k << " at " << x << "," << y;
                        const float difference = std::fabs(t[i] - o[i]);
                        largest = std::max(largest, difference);
                        sum += difference;
                        if (nearBoundary(x, size.width) || nearBoundary(y, size.height)) {
                            seamSum += difference;
                            ++seamCount;
                        } else {
                            interiorSum += difference;
                            ++interiorCount;
                        }
                        // The frame edges: within the input's range widened by the noise.
                        const int64_t edge = std::min({x, y, size.width - 1 - x, size.height - 1 - y});
                        if (edge < 8) {
                            EXPECT_GE(t[i], low[k] - 3.0f * kTestNoiseSigma) << k << " at " << x << "," << y;
                            EXPECT_LE(t[i], high[k] + 3.0f * kTestNoiseSigma) << k << " at " << x << "," << y;
                        }
                    }
                }
            }
            const double mean = sum / static_cast<double>(3 * size.width * size.height);
            const double seamMean = seamCount > 0 ? seamSum / static_cast<double>(seamCount) : 0.0;
            const double interiorMean =
                interiorCount > 0 ? interiorSum / static_cast<double>(interiorCount) : 0.0;
            std::cout << "[ measured ] " << size.width << "x" << size.height << " plan " << plan.plan << ", "
                      << tiledCount << " tiles: tiled/whole difference largest " << largest << ", mean "
                      << mean << " (next to seams " << seamMean << ", elsewhere " << interiorMean << ")\n";
            EXPECT_LE(largest, kLargestDifference);
            EXPECT_LE(mean, kMeanDifference);
            if (size.seamsMeasured) {
                EXPECT_LE(seamMean, kSeamToInterior * interiorMean);
            }
        }
    }
}

} // namespace
