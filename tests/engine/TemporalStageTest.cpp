// The temporal stage on the CPU, run through runTemporalStage on small frames with the real tile layout,
// kernels and noise maps, and the pure choice of the dust-and-scratches pairs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "EngineTestSupport.h"
#include "VectorLevels.h"
#include "core/GPUSettings.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/TemporalStage.h"
#include "engine/TileLayout.h"
#include "image/Image.h"

namespace {

constexpr int64_t kWidth = 200;
constexpr int64_t kHeight = 150;

float smoothPicture(int64_t x, int64_t y, int k) {
    return 60.0f +
           120.0f * static_cast<float>(x + y * (k + 1)) / static_cast<float>(kWidth + kHeight * (k + 1));
}

// The same picture in another depth kind, on the same 0..255 scale (16-bit: x 257).
void convertedCopy(const Image& from, Image& to, int32_t depth) {
    to.allocate(from.width, from.height, depth, from.mono, false);
    for (int k = 0; k < 3; ++k) {
        for (int64_t i = 0; i < from.width * from.height; ++i) {
            const float v = sampleOnByteScale(from, k, i);
            if (depth == kDepth8u)
                static_cast<uint8_t*>(to.planes[k])[i] = static_cast<uint8_t>(std::lround(v));
            else if (depth == kDepth16u)
                static_cast<uint16_t*>(to.planes[k])[i] = static_cast<uint16_t>(std::lround(v * 257.0f));
            else
                static_cast<float*>(to.planes[k])[i] = v;
        }
    }
}

// Standard deviation of a - b over plane k, without a 16-pixel border.
double deviation(const Image& a, const Image& b, int k) {
    double sum = 0.0, squares = 0.0;
    int64_t n = 0;
    for (int64_t y = 16; y < a.height - 16; ++y) {
        for (int64_t x = 16; x < a.width - 16; ++x) {
            const double v =
                sampleOnByteScale(a, k, y * a.width + x) - sampleOnByteScale(b, k, y * a.width + x);
            sum += v;
            squares += v * v;
            ++n;
        }
    }
    const double mean = sum / static_cast<double>(n);
    return std::sqrt(squares / static_cast<double>(n) - mean * mean);
}

// Says stop from its stopAt-th question on; the stage's threads ask it concurrently.
class StopAfter : public TerminateNotifier {
public:
    explicit StopAfter(int stopAt) : stopAt_(stopAt) {}
    bool shouldStop() override { return asked_.fetch_add(1) + 1 >= stopAt_; }

private:
    int stopAt_;
    std::atomic<int> asked_{0};
};

// Public: the case tables prepare the fixture from lambdas.
class TemporalStageTest : public testing::Test {
public:
    TemporalStageTest() : settings(BuiltInFilterSettings) {
        profile = measuredProfile();
        settings.enableTemporalFilter = 1;
        settings.radius = 2;
        wireEngine(engine, &profile, &settings);
        // The motion stage leaves the gains; a new engine holds zeros.
        for (NeighbourMotionStats& stats : engine.neighbourStats)
            for (float& g : stats.gain) g = 1.0f;
    }

    Image& neighbour(int m) {
        if (engine.compensatedNeighbours[m] == nullptr) engine.compensatedNeighbours[m] = new Image;
        return *engine.compensatedNeighbours[m];
    }

    // The clean picture plus independent noise of the profile's strength in the current frame and in
    // every neighbour of the radius.
    void makeNoisyFrames(Image& current, Image* clean = nullptr,
                         const std::function<float(int64_t, int64_t, int)>& picture = smoothPicture) {
        makeImage(current, kWidth, kHeight, kTestNoiseSigma, 100, picture);
        for (int m = 0; m < 2 * settings.radius; ++m)
            makeImage(neighbour(m), kWidth, kHeight, kTestNoiseSigma, 200 + m, picture);
        if (clean != nullptr) makeImage(*clean, kWidth, kHeight, 0.0f, 0, picture);
    }

    // The layout as the frame pipeline sets it up, brightness tables with unit gains, then the stage.
    bool run(const Image& current) {
        EXPECT_TRUE(setUpTemporalLayout(layout, current.width, current.height, settings, 1));
        engine.applyGains(0);
        engine.stageWeight = 0.25f;
        engine.resetProgress();
        engine.stopRequested.store(0);
        scale.assign(static_cast<size_t>(current.width * current.height), -1.0f);
        return engine.runTemporalStage(&current, &output, scale.data(), &layout, engine.ensureWorkerStacks());
    }

    void expectBalanced() {
        expectStacksBalanced(engine);
        EXPECT_EQ(engine.cpuStageRunners.load(), 0);
    }

    double meanScale() const {
        double sum = 0.0;
        for (float s : scale) sum += s;
        return sum / static_cast<double>(scale.size());
    }

    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
    ghfq15 layout;
    Image output;
    std::vector<float> scale;
};

// ---- Neighbours that take no part ----

// Excluded neighbours, and neighbours the stage cannot use (missing, of another size, with a gain that
// cannot divide), leave the current frame as it is: same samples as float, noise scale 1.
TEST_F(TemporalStageTest, NeighboursThatTakeNoPartLeaveTheCurrentFrame) {
    struct Case {
        const char* name;
        std::function<void(TemporalStageTest&)> prepare;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"all excluded",
         [](TemporalStageTest& t) {
             for (int m = 0; m < 4; ++m) t.engine.neighbourExcluded[m] = 1;
         }},
        {"noise level tuning assist: amount 0",
         [](TemporalStageTest& t) { t.settings.noiseLevelTuningAssist = 1; }},
        {"missing, smaller, gain 0, gain NaN",
         [nan](TemporalStageTest& t) {
             delete t.engine.compensatedNeighbours[0];
             t.engine.compensatedNeighbours[0] = nullptr;
             t.neighbour(1).allocate(kWidth - 8, kHeight, kDepth8u, false, false);
             t.engine.neighbourStats[2].gain[1] = 0.0f;
             t.engine.neighbourStats[3].gain[2] = nan;
         }},
        {"negative gains",
         [](TemporalStageTest& t) {
             for (int m = 0; m < 4; ++m) t.engine.neighbourStats[m].gain[0] = -1.0f;
         }},
    };
    for (const Case& c : cases) {
        Image current;
        makeNoisyFrames(current);
        c.prepare(*this);
        ASSERT_TRUE(run(current)) << c.name;
        ASSERT_EQ(output.depthKind, kDepth32f);
        for (int k = 0; k < 3; ++k)
            for (int64_t i = 0; i < kWidth * kHeight; ++i)
                ASSERT_EQ(sampleOnByteScale(output, k, i), sampleOnByteScale(current, k, i))
                    << c.name << " plane " << k << " at " << i;
        for (float s : scale) ASSERT_EQ(s, 1.0f) << c.name;
        expectBalanced();
        settings = BuiltInFilterSettings;
        settings.radius = 2;
        for (int m = 0; m < 4; ++m) {
            engine.neighbourExcluded[m] = 0;
            for (float& g : engine.neighbourStats[m].gain) g = 1.0f;
        }
    }
}

// ---- Averaging ----

// Neighbours identical to the current frame match everywhere with weight 1 (or the amount): the
// output is the frame, the noise scale sqrt(1 + z n w^2) / (1 + n w) with z = 0.64 f.
TEST_F(TemporalStageTest, IdenticalNeighboursTakeTheFullWeight) {
    struct Case {
        int32_t radius;
        float repeatFactor;
        float amount;
    };
    for (const Case c : {Case{1, 1.0f, 1.0f}, Case{2, 1.0f, 1.0f}, Case{5, 1.0f, 1.0f}, Case{2, 2.0f, 1.0f},
                         Case{2, 1.0f, 0.5f}}) {
        settings.radius = c.radius;
        settings.temporalFilterAmount = c.amount;
        engine.autoTune.frameRepeatFactor = c.repeatFactor;
        Image current;
        makeImage(current, kWidth, kHeight, kTestNoiseSigma, 5, smoothPicture);
        for (int m = 0; m < 2 * c.radius; ++m) neighbour(m).copyFrom(current);
        ASSERT_TRUE(run(current));
        const float n = static_cast<float>(2 * c.radius);
        const float z = 0.64000005f * c.repeatFactor;
        const float expected = std::sqrt(1.0f + z * n * c.amount * c.amount) / (1.0f + n * c.amount);
        for (float s : scale) ASSERT_NEAR(s, expected, 1e-5f) << "radius " << c.radius;
        for (int k = 0; k < 3; ++k)
            for (int64_t i = 0; i < kWidth * kHeight; ++i)
                ASSERT_NEAR(sampleOnByteScale(output, k, i), sampleOnByteScale(current, k, i), 1e-3f)
                    << "radius " << c.radius;
        expectBalanced();
    }
}

// With the square-weight factor z at 1 (repeat factor 1 / 0.64) the noise scale is exactly what the
// weights do to independent noise, so it has to agree with the measured reduction; neighbours of the
// same picture carry nearly full weight, so that is close to 1 / sqrt(1 + 2 r).
TEST_F(TemporalStageTest, IndependentNoiseFallsAsTheNoiseScaleSays) {
    engine.autoTune.frameRepeatFactor = 1.0f / 0.64f;
    for (int32_t radius : {1, 2}) {
        settings.radius = radius;
        Image current, clean;
        makeNoisyFrames(current, &clean);
        ASSERT_TRUE(run(current));
        const double ideal = 1.0 / std::sqrt(1.0 + 2.0 * radius);
        for (int k = 0; k < 3; ++k) {
            const double ratio = deviation(output, clean, k) / deviation(current, clean, k);
            EXPECT_GT(ratio, ideal * 0.97) << "radius " << radius << " plane " << k;
            EXPECT_LT(ratio, ideal * 1.1) << "radius " << radius << " plane " << k;
            EXPECT_NEAR(meanScale() / ratio, 1.0, 0.05) << "radius " << radius << " plane " << k;
        }
        EXPECT_NEAR(engine.progressValue.load(), 0.25f, 1e-4f);
        expectBalanced();
    }
}

// A neighbour whose picture moved against the current frame (motion compensation failed) matches
// nowhere near the edges of a textured picture: it gets little weight there, and the output keeps the
// current frame's detail instead of blurring it.
TEST_F(TemporalStageTest, MovedNeighbourGetsLittleWeight) {
    settings.radius = 1;
    const auto stripes = [](int64_t x, int64_t y, int) {
        return 128.0f + 60.0f * std::sin(0.4f * static_cast<float>(x) + 0.1f * static_cast<float>(y));
    };
    const auto moved = [&](int64_t x, int64_t y, int k) { return stripes(x + 8, y, k); };
    Image current, clean;
    makeImage(current, kWidth, kHeight, kTestNoiseSigma, 100, stripes);
    makeImage(clean, kWidth, kHeight, 0.0f, 0, stripes);
    makeImage(neighbour(0), kWidth, kHeight, kTestNoiseSigma, 200, moved);
    makeImage(neighbour(1), kWidth, kHeight, kTestNoiseSigma, 201, moved);
    ASSERT_TRUE(run(current));
    EXPECT_GT(meanScale(), 0.9);
    for (int k = 0; k < 3; ++k) {
        const double moving = deviation(neighbour(0), clean, k);
        EXPECT_GT(moving, 30.0);
        EXPECT_LT(deviation(output, clean, k), 1.1 * kTestNoiseSigma) << "plane " << k;
    }
    expectBalanced();
}

// A neighbour twice as bright with gain 2 acts as the plain neighbour with gain 1; without its gain it
// matches nothing and the output stays near the current frame.
TEST_F(TemporalStageTest, GainDividesTheNeighbour) {
    Image current, clean;
    makeNoisyFrames(current, &clean);
    for (int m = 0; m < 4; ++m) {
        Image plain;
        convertedCopy(neighbour(m), plain, kDepth32f);
        neighbour(m).copyFrom(plain);
    }
    ASSERT_TRUE(run(current));
    Image plainOutput;
    plainOutput.copyFrom(output);
    const std::vector<float> plainScale = scale;

    for (int m : {0, 3}) {
        for (int k = 0; k < 3; ++k) {
            auto* plane = static_cast<float*>(neighbour(m).planes[k]);
            for (int64_t i = 0; i < kWidth * kHeight; ++i) plane[i] *= 2.0f;
        }
        for (float& g : engine.neighbourStats[m].gain) g = 2.0f;
    }
    ASSERT_TRUE(run(current));
    for (int k = 0; k < 3; ++k)
        for (int64_t i = 0; i < kWidth * kHeight; ++i)
            ASSERT_NEAR(sampleOnByteScale(output, k, i), sampleOnByteScale(plainOutput, k, i), 1e-3f)
                << "plane " << k << " at " << i;
    for (size_t i = 0; i < scale.size(); ++i) ASSERT_NEAR(scale[i], plainScale[i], 1e-5f) << i;

    for (int m : {0, 3})
        for (float& g : engine.neighbourStats[m].gain) g = 1.0f;
    ASSERT_TRUE(run(current));
    EXPECT_NEAR(meanScale(), std::sqrt(1.0f + 0.64000005f * 2.0f) / 3.0f, 0.01);
    expectBalanced();
}

// ---- Dust and scratches ----

// A speck in the current frame that the neighbours agree against is taken from them; everywhere else
// the pass changes nothing. With slow-shutter footage the neighbours within the repeat span show the
// current picture again, speck included: they must not bring it back.
TEST_F(TemporalStageTest, SpeckThatTwoNeighboursAgreeAgainstIsRemoved) {
    struct Case {
        const char* name;
        int32_t radius;
        uint32_t mode;
        float repeatFactor;
        bool nearestRepeat; // neighbours +1 and -1 are copies of the current frame
    };
    const int64_t specks[][2] = {{50, 40}, {121, 90}, {78, 79}}; // the last on a tile boundary
    // Chebyshev distance to the nearest speck centre.
    const auto distance = [&](int64_t x, int64_t y) {
        int64_t nearest = kWidth;
        for (const auto& p : specks)
            nearest = std::min(nearest, std::max(std::abs(x - p[0]), std::abs(y - p[1])));
        return nearest;
    };
    const auto speckled = [&](int64_t x, int64_t y, int k) {
        return distance(x, y) <= 1 ? 250.0f : smoothPicture(x, y, k);
    };
    for (const Case& c :
         {Case{"normal, radius 1", 1, 0, 1.0f, false}, Case{"aggressive, radius 2", 2, 1, 1.0f, false},
          Case{"normal, radius 2, repeat span 2", 2, 0, 2.0f, true}}) {
        settings.radius = c.radius;
        settings.dustAndScratchesMode = c.mode;
        engine.autoTune.frameRepeatFactor = c.repeatFactor;
        Image current, clean;
        makeNoisyFrames(current, &clean);
        makeImage(current, kWidth, kHeight, kTestNoiseSigma, 100, speckled);
        if (c.nearestRepeat) {
            neighbour(0).copyFrom(current);
            neighbour(1).copyFrom(current);
        }
        settings.dustAndScratches = 0;
        ASSERT_TRUE(run(current));
        Image plain;
        plain.copyFrom(output);
        settings.dustAndScratches = 1;
        ASSERT_TRUE(run(current));
        double farChange = 0.0, farSum = 0.0;
        int64_t farCount = 0;
        for (int k = 0; k < 3; ++k) {
            for (int64_t y = 0; y < kHeight; ++y) {
                for (int64_t x = 0; x < kWidth; ++x) {
                    const int64_t i = y * kWidth + x;
                    const int64_t d = distance(x, y);
                    if (d <= 1) {
                        EXPECT_GT(sampleOnByteScale(plain, k, i) - sampleOnByteScale(clean, k, i), 40.0f)
                            << c.name;
                        EXPECT_LT(std::abs(sampleOnByteScale(output, k, i) - sampleOnByteScale(clean, k, i)),
                                  3.0f * kTestNoiseSigma)
                            << c.name << " speck at " << x << ", " << y;
                    } else if (d > 20) {
                        // The weight pyramid reaches about 16 pixels around a speck. Beyond, only pixels
                        // where the noise made the current frame stand out from an agreeing pair change.
                        const double change =
                            std::abs(sampleOnByteScale(output, k, i) - sampleOnByteScale(plain, k, i));
                        farChange = std::max(farChange, change);
                        farSum += change;
                        ++farCount;
                    }
                }
            }
        }
        EXPECT_LT(farChange, 0.25 * kTestNoiseSigma) << c.name;
        EXPECT_LT(farSum / static_cast<double>(farCount), 0.01) << c.name;
        expectBalanced();
    }
}

// ---- Depth kinds ----

// 16-bit and float frames are read on the 0..255 scale, whatever mix of kinds the current frame and the
// neighbours have; the alpha plane goes through.
TEST_F(TemporalStageTest, SixteenBitAndFloatFramesGiveTheSameScale) {
    Image current8;
    makeNoisyFrames(current8);
    ASSERT_TRUE(run(current8));
    Image reference;
    reference.copyFrom(output);
    const std::vector<float> referenceScale = scale;
    Image neighbours8[4];
    for (int m = 0; m < 4; ++m) neighbours8[m].copyFrom(neighbour(m));

    struct Case {
        const char* name;
        int32_t currentDepth;
        int32_t neighbourDepth;
    };
    for (const Case& c : {Case{"16-bit", kDepth16u, kDepth16u}, Case{"float", kDepth32f, kDepth32f},
                          Case{"16-bit frame, 8-bit neighbours", kDepth16u, kDepth8u},
                          Case{"float frame, 16-bit neighbours", kDepth32f, kDepth16u}}) {
        Image current;
        convertedCopy(current8, current, c.currentDepth);
        // An alpha plane of its own depth kind.
        Image alpha;
        alpha.allocate(kWidth, kHeight, c.currentDepth, true, false);
        std::memset(alpha.planes[0], 0x11, static_cast<size_t>(kWidth * kHeight * alpha.bytesPerSample));
        current.planes[3] = alpha.planes[0];
        for (int m = 0; m < 4; ++m) convertedCopy(neighbours8[m], neighbour(m), c.neighbourDepth);
        const bool done = run(current);
        current.planes[3] = nullptr;
        ASSERT_TRUE(done) << c.name;
        ASSERT_TRUE(output.hasAlpha()) << c.name;
        const float alphaValue = sampleOnByteScale(alpha, 0, 0);
        for (int64_t i = 0; i < kWidth * kHeight; ++i)
            ASSERT_EQ(sampleOnByteScale(output, 3, i), alphaValue) << c.name;
        for (int k = 0; k < 3; ++k)
            for (int64_t i = 0; i < kWidth * kHeight; ++i)
                ASSERT_NEAR(sampleOnByteScale(output, k, i), sampleOnByteScale(reference, k, i), 1e-2f)
                    << c.name << " at " << i;
        for (size_t i = 0; i < scale.size(); ++i) ASSERT_NEAR(scale[i], referenceScale[i], 1e-3f) << c.name;
        expectBalanced();
    }
}

// ---- Threads, stops, refusals ----

TEST_F(TemporalStageTest, ResultDoesNotDependOnTheThreadCount) {
    settings.dustAndScratches = 1;
    settings.dustAndScratchesMode = 1;
    settings.temporalQualityMode = 1;
    Image current;
    makeNoisyFrames(current);
    engine.neighbourExcluded[2] = 1;
    Image first;
    std::vector<float> firstScale;
    for (int64_t threads : {1, 4, 16}) {
        ThreadCounts counts(threads);
        ASSERT_TRUE(run(current)) << threads;
        if (threads == 1) {
            first.copyFrom(output);
            firstScale = scale;
            continue;
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(std::memcmp(first.planes[k], output.planes[k], kWidth * kHeight * 4), 0) << threads;
        EXPECT_EQ(scale, firstScale) << threads;
        EXPECT_NEAR(engine.progressValue.load(), 0.25f, 1e-4f) << threads;
        expectBalanced();
    }
}

// Every vector level gives the plain path's bits, for each depth kind of the frames, with every step of
// the neighbours' weights in use: the dust pass, a weight amount other than 1, the repeat span's dust
// factor and a neighbour left out.
TEST_F(TemporalStageTest, EveryVectorLevelGivesThePlainBits) {
    VectorLevelScope restore(VectorLevel::AVX2);
    settings.dustAndScratches = 1;
    settings.dustAndScratchesMode = 1;
    settings.temporalFilterAmount = 0.8f;
    engine.autoTune.frameRepeatFactor = 2.0f;
    engine.neighbourExcluded[3] = 1;
    Image current8;
    makeNoisyFrames(current8);
    Image neighbours8[4];
    for (int m = 0; m < 4; ++m) neighbours8[m].copyFrom(neighbour(m));
    for (int32_t depth : {kDepth8u, kDepth16u, kDepth32f}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        Image current;
        convertedCopy(current8, current, depth);
        for (int m = 0; m < 4; ++m) convertedCopy(neighbours8[m], neighbour(m), depth);
        Image plain;
        std::vector<float> plainScale;
        for (VectorLevel level : runnableVectorLevels()) {
            SCOPED_TRACE(vectorLevelName(level));
            setVectorLevelCap(level);
            ASSERT_TRUE(run(current));
            if (level == VectorLevel::Plain) {
                plain.copyFrom(output);
                plainScale = scale;
                continue;
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(std::memcmp(plain.planes[k], output.planes[k], kWidth * kHeight * 4), 0) << k;
            EXPECT_EQ(std::memcmp(plainScale.data(), scale.data(), scale.size() * 4), 0);
        }
    }
    expectBalanced();
}

// A stop from the outside notifier ends the run between tiles: false, the stacks balanced, and every
// tile's inner rectangle written whole or not at all (with one thread: exactly the tiles before the stop).
TEST_F(TemporalStageTest, StopEndsTheRunBetweenTiles) {
    settings.dustAndScratches = 1;
    Image current;
    makeNoisyFrames(current);
    constexpr float kUntouched = -7.0f;
    for (int64_t threads : {1, 4}) {
        for (int stopAt : {1, 3}) {
            ThreadCounts counts(threads);
            // Allocated as the stage allocates it, so that the stage keeps these planes.
            output.setPageLocked(liveGPUSettings.useGPU != 0);
            output.allocate(kWidth, kHeight, kDepth32f, false, false);
            for (int k = 0; k < 3; ++k)
                std::fill_n(static_cast<float*>(output.planes[k]), kWidth * kHeight, kUntouched);
            StopAfter notifier(stopAt);
            engine.terminateNotifier = &notifier;
            EXPECT_FALSE(run(current)) << threads << " threads, stop at " << stopAt;
            engine.terminateNotifier = nullptr;
            EXPECT_EQ(engine.stopRequested.load(), 1);
            expectBalanced();
            int64_t written = 0;
            const TileLevel& finest = layout.finestLevel();
            for (int64_t t = 0; t < finest.count; ++t) {
                const TileRecord& tile = finest.first[t];
                int64_t untouched = 0;
                for (int64_t y = tile.innerY; y < tile.innerY + tile.innerHeight; ++y)
                    for (int64_t x = tile.innerX; x < tile.innerX + tile.innerWidth; ++x)
                        untouched += sampleOnByteScale(output, 0, y * kWidth + x) == kUntouched;
                const int64_t area = tile.innerWidth * tile.innerHeight;
                EXPECT_TRUE(untouched == 0 || untouched == area) << "tile " << t;
                written += untouched == 0;
            }
            if (threads == 1) {
                EXPECT_EQ(written, stopAt - 1) << "stop at " << stopAt;
            }
        }
    }
}

// A layout split for another frame size, or a frame without planes, is refused before anything runs.
TEST_F(TemporalStageTest, LayoutOfAnotherSizeIsRefused) {
    Image current;
    makeNoisyFrames(current);
    ASSERT_TRUE(
        layout.setUp(kWidth + 16, kHeight, 80, 80, 8, kMinFilterExtent, 0, 0, kWidth + 16, kHeight, 1));
    scale.assign(kWidth * kHeight, -1.0f);
    EXPECT_FALSE(engine.runTemporalStage(&current, &output, scale.data(), &layout, nullptr));
    ASSERT_TRUE(layout.setUp(kWidth, kHeight, 80, 80, 8, kMinFilterExtent, 0, 0, kWidth, kHeight, 1));
    Image empty;
    EXPECT_FALSE(engine.runTemporalStage(&empty, &output, scale.data(), &layout, nullptr));
    EXPECT_FALSE(engine.runTemporalStage(nullptr, &output, scale.data(), &layout, nullptr));
    EXPECT_EQ(output.planes[0], nullptr);
    for (float s : scale) ASSERT_EQ(s, -1.0f);
}

TEST(DustPairSelection, FollowsTheTableOfTheModeAndTheRepeatSpan) {
    struct Case {
        const char* name;
        uint32_t mode;
        int64_t radius;
        float repeatFactor;
        std::vector<int64_t> excludedOffsets;
        std::vector<std::pair<int64_t, int64_t>> pairs; // signed offsets
        std::vector<int64_t> used;                      // neighbour indices
    };
    const Case cases[] = {
        {"normal, radius 1", 0, 1, 1.0f, {}, {{-1, 1}}, {0, 1}},
        {"normal, radius 1, -1 excluded", 0, 1, 1.0f, {-1}, {}, {}},
        {"normal, radius 2, +1 excluded", 0, 2, 1.0f, {1}, {{-1, -2}}, {1, 3}},
        {"aggressive, radius 1: normal table", 1, 1, 1.0f, {}, {{-1, 1}}, {0, 1}},
        {"aggressive, radius 2", 1, 2, 1.0f, {}, {{-1, 1}, {-1, 2}, {-2, 1}, {-2, 2}}, {0, 1, 2, 3}},
        {"aggressive, radius 3, -1 excluded",
         1,
         3,
         1.0f,
         {-1},
         {{-2, 1}, {-2, 2}, {-2, -3}, {1, 2}},
         {0, 2, 3, 5}},
        {"aggressive, radius 3, f 2: normal table at span 2", 1, 3, 2.0f, {}, {{-2, 2}}, {2, 3}},
        {"aggressive, radius 4, f 2", 1, 4, 2.0f, {}, {{-2, 2}, {-2, 4}, {-4, 2}, {-4, 4}}, {2, 3, 6, 7}},
        {"normal, radius 1, f 2: span 1", 0, 1, 2.0f, {}, {{-1, 1}}, {0, 1}},
        {"normal, radius 5, f 1.04: span 1", 0, 5, 1.04f, {}, {{-1, 1}}, {0, 1}},
        {"normal, radius 5, f 1.06: span 2", 0, 5, 1.06f, {}, {{-2, 2}}, {2, 3}},
        {"normal, radius 2, f NaN: span 1",
         0,
         2,
         std::numeric_limits<float>::quiet_NaN(),
         {},
         {{-1, 1}},
         {0, 1}},
        {"normal, radius 5, f 1e30: span 5", 0, 5, 1e30f, {}, {{-5, 5}}, {8, 9}},
    };
    for (const Case& c : cases) {
        uint8_t excluded[kMaxNeighbours] = {};
        for (int64_t o : c.excludedOffsets) excluded[neighbourOfOffset(o)] = 1;
        const DustPairSelection s =
            selectDustPairs(c.mode, c.radius, dustRepeatSpan(c.repeatFactor, c.radius), excluded);
        ASSERT_EQ(s.pairCount, static_cast<int64_t>(c.pairs.size())) << c.name;
        for (size_t q = 0; q < c.pairs.size(); ++q) {
            EXPECT_EQ(offsetOfNeighbour(s.pairs[q][0]), c.pairs[q].first) << c.name << " pair " << q;
            EXPECT_EQ(offsetOfNeighbour(s.pairs[q][1]), c.pairs[q].second) << c.name << " pair " << q;
        }
        EXPECT_EQ(std::vector<int64_t>(s.used, s.used + s.usedCount), c.used) << c.name;
    }
}

} // namespace
