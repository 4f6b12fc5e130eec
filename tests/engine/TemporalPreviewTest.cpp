// The temporal half of the filter preview: filterTemporalPreview over real frame windows (motion run,
// choice of neighbours, repeat estimate, temporal stage) and the per-frame gains of prepareAutoFineTune.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"

namespace {

constexpr int64_t kWidth = 160;
constexpr int64_t kHeight = 128;
constexpr uint8_t kUntouched = 7;

float smoothPicture(int64_t x, int64_t y, int k) {
    return 60.0f +
           120.0f * static_cast<float>(x + y * (k + 1)) / static_cast<float>(kWidth + kHeight * (k + 1));
}

// Root mean square of a - b over plane k, without a 16-pixel border.
double rmsDifference(const Image& a, const Image& b, int k) {
    double squares = 0.0;
    int64_t n = 0;
    for (int64_t y = 16; y < a.height - 16; ++y) {
        for (int64_t x = 16; x < a.width - 16; ++x) {
            const double v =
                sampleOnByteScale(a, k, y * a.width + x) - sampleOnByteScale(b, k, y * a.width + x);
            squares += v * v;
            ++n;
        }
    }
    return std::sqrt(squares / static_cast<double>(n));
}

// Says stop once the engine's progress passes a mark (the motion run fills the first half).
class StopAtProgress : public TerminateNotifier {
public:
    StopAtProgress(const FilterEngine& engine, float mark) : engine_(engine), mark_(mark) {}
    bool shouldStop() override { return engine_.progress() > mark_; }

private:
    const FilterEngine& engine_;
    float mark_;
};

class AlwaysStop : public TerminateNotifier {
public:
    bool shouldStop() override { return true; }
};

// Public: the case tables spoil the fixture's window from lambdas.
class TemporalPreviewTest : public testing::Test {
public:
    TemporalPreviewTest() : threads(2), settings(BuiltInFilterSettings) {
        profile = measuredProfile();
        profile.refreshChecksum();
        settings.enableTemporalFilter = 1;
        settings.radius = 2;
        settings.slowShutter = 0;
        settings.adaptToChangingNoise = 0;
        wireEngine(engine, &profile, &settings);
    }

    // A window of 2 * radius + 1 frames of that picture with independent noise.
    void makeWindow(int64_t radius,
                    const std::function<float(int64_t, int64_t, int)>& picture = smoothPicture,
                    bool moving = false) {
        settings.radius = static_cast<int32_t>(radius);
        owned.clear();
        frames.clear();
        for (int64_t i = 0; i <= 2 * radius; ++i) {
            owned.push_back(std::make_unique<Image>());
            const auto shifted = moving ? texturedPicture(2 * (i - radius)) : picture;
            makeImage(*owned.back(), kWidth, kHeight, kTestNoiseSigma, 300 + static_cast<uint32_t>(i),
                      shifted);
            frames.push_back(owned.back().get());
        }
    }
    Image& frame(int64_t i) { return *owned[static_cast<size_t>(i)]; }
    Image& current() { return frame(static_cast<int64_t>(owned.size()) / 2); }

    bool run() {
        // Every frame of the window has the first one's size.
        scale.assign(static_cast<size_t>(owned.front()->width * owned.front()->height), -1.0f);
        std::memset(flags, kUntouched, sizeof flags);
        inverse = -1.0f;
        return engine.filterTemporalPreview(frames.data(), &output, scale.data(), flags, &inverse);
    }

    // The output holds the current frame as float and the noise scale is 1 throughout.
    void expectCurrentFrameUnchanged(const std::string& what) {
        ASSERT_EQ(output.depthKind, kDepth32f) << what;
        ASSERT_EQ(output.width, current().width) << what;
        for (int k = 0; k < 3; ++k)
            for (int64_t i = 0; i < output.width * output.height; ++i)
                ASSERT_EQ(sampleOnByteScale(output, k, i), sampleOnByteScale(current(), k, i))
                    << what << " plane " << k;
        for (float s : scale) ASSERT_EQ(s, 1.0f) << what;
    }

    ThreadCounts threads;
    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
    std::vector<std::unique_ptr<Image>> owned;
    std::vector<Image*> frames;
    Image output;
    std::vector<float> scale;
    uint8_t flags[kMaxNeighbours];
    float inverse = -1.0f;
};

// ---- Inputs the preview cannot filter ----

TEST_F(TemporalPreviewTest, AreaBelowTheSmallestExtentIsCopied) {
    settings.radius = 1;
    for (uint32_t i = 0; i < 3; ++i) {
        owned.push_back(std::make_unique<Image>());
        makeImage(*owned.back(), 40, 40, kTestNoiseSigma, 10 + i, smoothPicture);
        frames.push_back(owned.back().get());
    }
    ASSERT_TRUE(run());
    EXPECT_TRUE(samePlanes(output, current()));
    EXPECT_EQ(output.signature, current().signature);
    for (float s : scale) ASSERT_EQ(s, 1.0f);
    // Without a noise-scale plane only the copy is made.
    Image other;
    EXPECT_TRUE(engine.filterTemporalPreview(frames.data(), &other, nullptr, nullptr, nullptr));
    EXPECT_TRUE(samePlanes(other, current()));
}

TEST_F(TemporalPreviewTest, BadWindowsAreRefusedWithoutTouchingTheOutput) {
    struct Case {
        const char* name;
        std::function<void(TemporalPreviewTest&)> spoil;
        std::string logLine; // the one error console entry
    };
    const std::string mismatch = "Temporal Preview: Incorrect Input Data.\n0: X=160, Y=128, BD=0, Field=0, "
                                 "Gamma=0 \n3: X=160, Y=128, BD=0, Field=0, Gamma=2";
    const Case cases[] = {
        {"neighbour of another gamma kind", [](TemporalPreviewTest& t) { t.frame(3).gammaKind = 2; },
         mismatch},
        {"missing frame", [](TemporalPreviewTest& t) { t.frames[1] = nullptr; },
         "Temporal Preview: Incorrect Input Data.\n1: no frame"},
        {"window shorter than the radius asks for: radius 9 reads 11 frames",
         [](TemporalPreviewTest& t) {
             t.settings.radius = 9;
             t.frames.resize(11, nullptr);
         },
         "Temporal Preview: Incorrect Input Data.\n5: no frame"},
    };
    for (const Case& c : cases) {
        makeWindow(2);
        c.spoil(*this);
        ConsoleRecorder console;
        output.allocate(8, 8, kDepth8u, false, false);
        EXPECT_FALSE(run()) << c.name;
        EXPECT_EQ(output.width, 8) << c.name;
        EXPECT_EQ(scale.front(), -1.0f) << c.name;
        const auto lines = logged(console);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_NE(lines[0].find(c.logLine), std::string::npos) << c.name << ": " << lines[0];
    }
    // No output to write to.
    makeWindow(1);
    EXPECT_FALSE(engine.filterTemporalPreview(frames.data(), nullptr, scale.data(), nullptr, nullptr));
    EXPECT_FALSE(engine.filterTemporalPreview(nullptr, &output, scale.data(), nullptr, nullptr));
}

// ---- Choice of neighbours ----

// Neighbours that repeat the current frame count only for slow-shutter footage.
TEST_F(TemporalPreviewTest, RepeatedNeighboursCountOnlyWithSlowShutter) {
    for (uint8_t slowShutter : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(slowShutter));
        makeWindow(1);
        frame(0).copyFrom(current());
        frame(2).copyFrom(current());
        settings.slowShutter = slowShutter;
        settings.slowShutterDetection = 0;
        settings.slowShutterFrameRate = 1.0f;
        ASSERT_TRUE(run());
        EXPECT_EQ(inverse, 1.0f);
        if (slowShutter == 0) {
            EXPECT_EQ(engine.neighbourExcluded[0], 1);
            EXPECT_EQ(engine.neighbourExcluded[1], 1);
            expectCurrentFrameUnchanged("both excluded");
        } else {
            EXPECT_EQ(engine.neighbourExcluded[0], 0);
            EXPECT_EQ(engine.neighbourExcluded[1], 0);
            for (float s : scale) ASSERT_LT(s, 0.9f);
        }
        expectStacksBalanced(engine);
    }
}

// A missing neighbour (a cleared image) takes no part, and its pair says nothing about repeats: with
// t+1 a copy of the current frame, the one usable pair is too few for an estimate.
TEST_F(TemporalPreviewTest, ClearedNeighbourIsLeftOutOfAveragingAndRepeatEstimate) {
    makeWindow(1);
    frame(0).clear();
    frame(2).copyFrom(current());
    settings.slowShutter = 1;
    settings.slowShutterDetection = 1;
    ASSERT_TRUE(run());
    EXPECT_EQ(engine.neighbourExcluded[1], 1); // t-1
    EXPECT_EQ(engine.neighbourExcluded[0], 0); // t+1, kept for slow-shutter footage
    EXPECT_EQ(engine.autoTune.frameRepeatFactor, 1.0f);
    EXPECT_EQ(inverse, 1.0f);
    EXPECT_EQ(flags[0], kUntouched);
    EXPECT_EQ(flags[1], kUntouched);
}

// ---- Repeat factor ----

TEST_F(TemporalPreviewTest, RepeatFactorAndPairFlags) {
    struct Case {
        const char* name;
        uint8_t slowShutter;
        uint32_t detection;
        float rate;
        std::vector<int64_t> copiesOfCurrent; // frames of the window that repeat the current picture
        float factor;
        std::vector<uint8_t> flags; // empty: left alone
    };
    const Case cases[] = {
        {"slow shutter off", 0, 1, 1.0f, {1, 3}, 1.0f, {}},
        {"manual, rate 0.05", 1, 0, 0.05f, {}, 10.0f, {}},
        {"manual, rate 0 counts as 0.1", 1, 0, 0.0f, {}, 10.0f, {}},
        {"manual, rate 0.5", 1, 0, 0.5f, {}, 2.0f, {}},
        {"adaptive, independent frames", 1, 1, 1.0f, {}, 1.0f, {0, 0, 0, 0}},
        // Pair measures 0, 0 (t-1 and t+1 repeat t) and two noise differences: lo = 0, factor 2, taken
        // as it is although the previous case left 1.
        {"adaptive, every picture twice", 1, 1, 1.0f, {1, 3}, 2.0f, {0, 1, 1, 0}},
        {"detection of no known kind", 1, 7, 1.0f, {1, 3}, 1.0f, {}},
    };
    for (const Case& c : cases) {
        makeWindow(2);
        for (int64_t i : c.copiesOfCurrent) frame(i).copyFrom(current());
        settings.slowShutter = c.slowShutter;
        settings.slowShutterDetection = c.detection;
        settings.slowShutterFrameRate = c.rate;
        ASSERT_TRUE(run()) << c.name;
        EXPECT_FLOAT_EQ(engine.autoTune.frameRepeatFactor, c.factor) << c.name;
        EXPECT_FLOAT_EQ(inverse, 1.0f / c.factor) << c.name;
        for (int p = 0; p < 4; ++p) {
            const uint8_t expected = c.flags.empty() ? kUntouched : c.flags[static_cast<size_t>(p)];
            EXPECT_EQ(flags[p], expected) << c.name << " pair " << p;
        }
    }
}

// ---- Filtering ----

// A textured picture moving two pixels a frame, with independent noise in every frame: the preview
// follows the motion and lowers the noise clearly without smearing the picture.
TEST_F(TemporalPreviewTest, MovingNoisyWindowLosesMostOfItsNoise) {
    makeWindow(2, smoothPicture, true);
    Image clean;
    makeImage(clean, kWidth, kHeight, 0.0f, 0, texturedPicture(0));
    ASSERT_TRUE(run());
    for (int k = 0; k < 3; ++k) {
        const double before = rmsDifference(current(), clean, k);
        const double after = rmsDifference(output, clean, k);
        EXPECT_LT(after, 0.7 * before) << "plane " << k;
    }
    double sum = 0.0;
    for (float s : scale) sum += s;
    EXPECT_LT(sum / static_cast<double>(scale.size()), 0.8);
    for (int m = 0; m < 4; ++m) EXPECT_EQ(engine.neighbourExcluded[m], 0) << m;
    expectStacksBalanced(engine);
    // The same window again reuses the prepared frames and gives the same result.
    Image first;
    first.copyFrom(output);
    ASSERT_TRUE(run());
    EXPECT_TRUE(samePlanes(first, output));
}

// The window is the render's: a radius below 1 reads a window of radius 1, above 5 one of radius 5, and
// with the temporal filter off nothing is averaged.
TEST_F(TemporalPreviewTest, RadiusIsClamped) {
    makeWindow(1);
    ASSERT_TRUE(run());
    Image radiusOne;
    radiusOne.copyFrom(output);
    settings.radius = -3;
    ASSERT_TRUE(run());
    EXPECT_TRUE(samePlanes(output, radiusOne));

    makeWindow(0);
    settings.radius = 2;
    settings.enableTemporalFilter = 0;
    ASSERT_TRUE(run());
    expectCurrentFrameUnchanged("temporal filter off");
    settings.enableTemporalFilter = 1;

    makeWindow(5);
    settings.radius = 12;
    ASSERT_TRUE(run());
    for (int m = 0; m < kMaxNeighbours; ++m) EXPECT_NE(engine.compensatedNeighbours[m], nullptr) << m;
    double sum = 0.0;
    for (float s : scale) sum += s;
    EXPECT_LT(sum / static_cast<double>(scale.size()), 0.6);
}

// Alpha is carried over, and the labels follow the current frame.
TEST_F(TemporalPreviewTest, OutputTakesAlphaAndLabelsOfTheCurrentFrame) {
    makeWindow(1);
    for (Image* f : frames) f->gammaKind = 1;
    Image withAlpha;
    withAlpha.allocate(kWidth, kHeight, kDepth8u, false, true);
    for (int k = 0; k < 3; ++k)
        std::memcpy(withAlpha.planes[k], current().planes[k], static_cast<size_t>(kWidth * kHeight));
    std::memset(withAlpha.planes[3], 200, static_cast<size_t>(kWidth * kHeight));
    withAlpha.updateSignature();
    withAlpha.gammaKind = 1;
    frames[1] = &withAlpha;
    ASSERT_TRUE(run());
    ASSERT_TRUE(output.hasAlpha());
    EXPECT_EQ(static_cast<const float*>(output.planes[3])[77], 200.0f);
    EXPECT_EQ(output.gammaKind, 1);
    EXPECT_EQ(output.scanType, 0);
}

// ---- Stop ----

// A stop before, inside or after the motion run ends the preview with false, and the engine's stop flag
// tells so afterwards even when only the motion run heard it.
TEST_F(TemporalPreviewTest, StopEndsThePreviewAndStaysVisible) {
    threads.set(1);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TerminateNotifier>(FilterEngine&)> notifier;
    };
    const Case cases[] = {
        {"before the motion run",
         [](FilterEngine&) { return std::make_unique<ScriptedNotifier>(std::vector<bool>{true}); }},
        {"inside the motion run",
         [](FilterEngine&) {
             return std::make_unique<ScriptedNotifier>(std::vector<bool>{false, true});
         }},
        {"inside the temporal stage",
         [](FilterEngine& e) { return std::make_unique<StopAtProgress>(e, 0.55f); }},
    };
    for (const Case& c : cases) {
        makeWindow(2);
        auto notifier = c.notifier(engine);
        engine.terminateNotifier = notifier.get();
        EXPECT_FALSE(run()) << c.name;
        EXPECT_EQ(engine.stopRequested.load(), 1) << c.name;
        expectStacksBalanced(engine);
        engine.terminateNotifier = nullptr;
        // The next preview starts afresh.
        EXPECT_TRUE(run()) << c.name;
    }
}

// ---- Per-frame gains ----

class PrepareAutoFineTuneTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        built = new NoiseProfile;
        ThreadCounts threads(2);
        FilterEngine builder;
        builder.setProfile(built);
        Image area;
        makeImage(area, 128, 128, kTestNoiseSigma, 11, [](int64_t, int64_t, int) { return 128.0f; });
        ASSERT_TRUE(builder.buildProfile(&area, 1));
    }
    static void TearDownTestSuite() {
        delete built;
        built = nullptr;
    }

    PrepareAutoFineTuneTest() : threads(2), settings(BuiltInFilterSettings) {
        settings.adaptToChangingNoise = 1;
        profile = *built;
        wireEngine(engine, &profile, &settings);
        // Noise 1.5 times the profile's.
        makeImage(frame, 192, 160, 1.5f * kTestNoiseSigma, 21, [](int64_t, int64_t, int) { return 128.0f; });
        engine.autoTune.frameRepeatFactor = 2.0f;
        engine.autoTune.countdown = 3;
        engine.autoTune.lastFrameTime = 17;
    }

    // autoFineTune leaves its cell size in the scratch block: a marker there shows whether it ran.
    void markScratch() { engine.autoTuneScratch[0] = -5; }
    bool measured() const { return engine.autoTuneScratch[0] != -5; }

    void expectResetExceptGains() {
        EXPECT_EQ(engine.autoTune.countdown, 1);
        EXPECT_EQ(engine.autoTune.lastFrameTime, INT64_MAX);
        EXPECT_EQ(engine.autoTune.frameRepeatFactor, 2.0f);
    }

    static NoiseProfile* built;
    ThreadCounts threads;
    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
    Image frame;
};

NoiseProfile* PrepareAutoFineTuneTest::built = nullptr;

// Measured once per frame and profile; the measurement stays in force while the key is the same.
TEST_F(PrepareAutoFineTuneTest, MeasuresOncePerFrameAndProfile) {
    markScratch();
    // A stop left over from an earlier job does not cut the measurement short.
    engine.stopRequested.store(1);
    const float third = engine.prepareAutoFineTune(&frame);
    ASSERT_TRUE(measured());
    expectResetExceptGains();
    for (float g : engine.autoTune.gains) EXPECT_NEAR(g, 1.5f, 0.15f);
    EXPECT_EQ(third, engine.autoTune.gains[2]);
    EXPECT_EQ(engine.autoTuneKey, frame.signature + profile.contentChecksum);

    const AutoTuneState first = engine.autoTune;
    markScratch();
    engine.prepareAutoFineTune(&frame);
    EXPECT_FALSE(measured());
    for (int c = 0; c < 3; ++c) EXPECT_EQ(engine.autoTune.gains[c], first.gains[c]);

    // Another profile is another key.
    profile.equalizer.curves[0][4].value *= 1.25f;
    profile.refreshChecksum();
    markScratch();
    engine.prepareAutoFineTune(&frame);
    EXPECT_TRUE(measured());
}

TEST_F(PrepareAutoFineTuneTest, SwitchOffKeepsUnitGainsAndMeasuresNothing) {
    settings.adaptToChangingNoise = 0;
    engine.autoTune.gains[0] = 3.0f;
    markScratch();
    EXPECT_EQ(engine.prepareAutoFineTune(&frame), 1.0f);
    EXPECT_FALSE(measured());
    expectResetExceptGains();
    for (float g : engine.autoTune.gains) EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(engine.autoTuneKey, frame.signature + profile.contentChecksum);
}

// A channel without samples keeps gain 1; a stopped measurement is tried again on the next call.
TEST_F(PrepareAutoFineTuneTest, UnmeasuredChannelsAndStoppedMeasurements) {
    profile.equalizer.curves[1][4].value = 0.0f;
    profile.refreshChecksum();
    AlwaysStop stop;
    engine.terminateNotifier = &stop;
    engine.autoTuneKey = 0;
    engine.prepareAutoFineTune(&frame);
    for (float g : engine.autoTune.gains) EXPECT_EQ(g, 1.0f);
    EXPECT_EQ(engine.autoTuneKey, 0u);

    engine.terminateNotifier = nullptr;
    engine.stopRequested.store(0);
    engine.prepareAutoFineTune(&frame);
    EXPECT_EQ(engine.autoTuneKey, frame.signature + profile.contentChecksum);
    EXPECT_NEAR(engine.autoTune.gains[0], 1.5f, 0.15f);
    EXPECT_EQ(engine.autoTune.gains[1], 1.0f);
}

TEST_F(PrepareAutoFineTuneTest, MissingFrameOnlyResets) {
    engine.autoTune.gains[1] = 2.0f;
    EXPECT_EQ(engine.prepareAutoFineTune(nullptr), 1.0f);
    expectResetExceptGains();
    EXPECT_EQ(engine.autoTune.gains[1], 1.0f);
}

} // namespace
