// The noise-level adaptation: the equalizer curve fit as the engine uses it, the match score of a cell,
// the small helpers, the reference tolerance table, and autoFineTune in its per-frame gain mode and its
// profile fine-tuning mode.
#include <gtest/gtest.h>

#include "Gauss.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseAnalysis.h"
#include "image/Image.h"

namespace {

// ---- fitEqualizerCurve ----

struct FitCase {
    const char* name;
    std::vector<std::pair<int, float>> sources; // point, measured value
    std::vector<std::pair<int, float>> filled;  // point, value filled in earlier
    float expected[9];                          // NaN: the point is left as it was
};

class EqualizerFit : public ::testing::TestWithParam<FitCase> {};

TEST_P(EqualizerFit, FillsTheOtherPointsAsTheEngineAsks) {
    const FitCase& c = GetParam();
    ProfileEqualizer eq{};
    eq.reset();
    EqualizerPoint* curve = eq.curves[1];
    const float odd[5] = {0.5f, 2, 2, 2, 2};
    for (auto [p, v] : c.sources) curve[p].addMeasurement(v, odd, false, kMergeReplace);
    for (auto [p, v] : c.filled) {
        curve[p].init(v);
        std::copy(odd, odd + 5, curve[p].levelFactors);
    }
    EqualizerPoint before[9];
    std::copy(curve, curve + 9, before);

    fitEqualizerCurve(eq, curve, false);

    for (int p = 0; p < 9; ++p) {
        SCOPED_TRACE(p);
        const bool source =
            std::any_of(c.sources.begin(), c.sources.end(), [p](auto s) { return s.first == p; });
        const bool filled =
            std::any_of(c.filled.begin(), c.filled.end(), [p](auto s) { return s.first == p; });
        if (source || filled || std::isnan(c.expected[p])) {
            // Sources and earlier filled points are kept as they were, per-level values included.
            EXPECT_EQ(0, std::memcmp(&before[p], &curve[p], sizeof(EqualizerPoint)));
            continue;
        }
        EXPECT_NEAR(c.expected[p], curve[p].value, 1e-5f);
        EXPECT_EQ(0, curve[p].count);
        EXPECT_EQ(1, curve[p].userSet);
        EXPECT_EQ(curve[p].value > 3.0f ? 1 : 0, curve[p].outOfRange);
        for (float f : curve[p].levelFactors) EXPECT_EQ(1.0f, f);
    }
    // The other curves are not touched.
    EXPECT_EQ(1.0f, eq.curves[0][0].value);
    EXPECT_EQ(0, eq.curves[0][0].userSet);
}

constexpr float kKeep = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, EqualizerFit,
    ::testing::Values(
        // A line through points 2 and 5 inside and below them, the last value above.
        FitCase{
            "TwoSources", {{2, 1.0f}, {5, 1.6f}}, {}, {0.6f, 0.8f, 1.0f, 1.2f, 1.4f, 1.6f, 1.6f, 1.6f, 1.6f}},
        FitCase{"OneSource", {{6, 1.7f}}, {}, {1.7f, 1.7f, 1.7f, 1.7f, 1.7f, 1.7f, 1.7f, 1.7f, 1.7f}},
        FitCase{"NoSource", {}, {{3, 2.0f}}, {kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep}},
        // Filled points stay; the line below a first source at 1 would go negative: 0.
        FitCase{"FilledKeptAndFloorAtZero",
                {{1, 0.2f}, {2, 1.2f}},
                {{5, 0.5f}},
                {0.0f, 0.2f, 1.2f, 1.2f, 1.2f, kKeep, 1.2f, 1.2f, 1.2f}},
        // Three sources: a parabola inside, a line through the last two above a last source at 6 or
        // later, the first value below a first source at 3 or later.
        FitCase{"ParabolaAndOuterRules",
                {{3, 1.0f}, {5, 2.0f}, {7, 2.0f}},
                {},
                {1.0f, 1.0f, 1.0f, kKeep, 1.625f, kKeep, 2.125f, kKeep, 2.0f}},
        FitCase{"OverRangeOnTheLine",
                {{6, 2.0f}, {7, 3.0f}},
                {},
                {2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f, 3.0f, 4.0f}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- areaNoiseMatchScore ----

// A block whose measured floats are all 1, the rest unset.
NoiseStatistics unitBlock() {
    NoiseStatistics b;
    b.reset();
    std::fill(b.floats(), b.floats() + 505, 1.0f);
    return b;
}

TEST(AreaNoiseMatchScore, RampsEachComparisonBetweenThreeQuartersAndFiveQuartersOfItsLimit) {
    const NoiseStatistics profile = unitBlock();
    std::vector<float> tolerance(kAftNoiseParamCount, 0.1f);
    constexpr float u = 3.0f;
    constexpr float v = 4.0f; // tolerances 0.4

    struct Case {
        const char* name;
        std::function<void(float*, float*)> change; // measured floats, tolerance table
        float expected;
    };
    // The noise of levels 0 and 1 scaled together leaves every shape ratio alone.
    auto scaledNoise = [](float k) {
        return [k](float* m, float*) {
            for (int i : {0, 1, 5, 6}) m[i] *= k;
        };
    };
    const Case cases[] = {
        {"Identical", [](float*, float*) {}, 1.0f},
        {"NoiseWithin0.75u", scaledNoise(0.7f * u), 1.0f},
        {"NoiseAtU", scaledNoise(u), 0.25f},
        {"NoiseBeyond1.25u", scaledNoise(1.3f * u), 0.0f},
        {"QuieterNoiseIsFine", scaledNoise(0.2f), 1.0f},
        // A directional ratio 0.3 off its residual (0.75 of 0.4): still 1; 0.4 off: 0.5.
        {"DirectionWithin", [](float* m, float*) { m[243] = 1.3f; }, 1.0f},
        {"DirectionAtLimit", [](float* m, float*) { m[258] = 1.4f; }, 0.5f},
        {"ZeroResidual", [](float* m, float*) { m[490] = 0.0f; }, 0.0f},
        {"ZeroNoiseValue", [](float* m, float*) { m[5] = 0.0f; }, 0.0f},
        {"SpreadOff", [](float* m, float*) { m[17] = 2.0f; }, 0.0f},
        // A zero tolerance entry leaves that spread out; an unset spread ends its group.
        {"ZeroSpreadTolerance", [](float* m, float* t) { m[17] = 2.0f, t[35] = 0.0f; }, 1.0f},
        {"UnsetSpreadEndsGroup", [](float* m, float*) { m[26] = -1e6f, m[27] = 5.0f; }, 1.0f},
        {"SpreadLevel0NotCompared", [](float* m, float*) { m[15] = 5.0f; }, 1.0f},
        {"MeanToQuantileOff", [](float* m, float*) { m[1] = 1.5f; }, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseStatistics measured = unitBlock();
        std::vector<float> t = tolerance;
        c.change(measured.floats(), t.data());
        EXPECT_NEAR(c.expected, areaNoiseMatchScore(measured, profile, t.data(), u, v), 1e-5f);
    }
    EXPECT_EQ(0.0f, areaNoiseMatchScore(profile, profile, nullptr, u, v));
}

// ---- Helpers ----

TEST(NoiseAnalysisHelpers, SampleListQuantile) {
    // Equal ratios are that ratio, not the bisection's 0 for a set without spread.
    const float equal[5] = {1.25f, 1.25f, 1.25f, 1.25f, 1.25f};
    EXPECT_EQ(sampleListQuantile(equal, 5), 1.25f);
    EXPECT_EQ(sampleListQuantile(equal, 1), 1.25f);
    const float spread[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const float q = sampleListQuantile(spread, 4);
    EXPECT_GT(q, 2.0f);
    EXPECT_LT(q, 4.0f);
}

TEST(NoiseAnalysisHelpers, LevelsForAreaSize) {
    const struct {
        int64_t a, b;
        float levels;
    } cases[] = {{100, 100, 3.5625f}, {16, 500, 1.0f},  {2, 2, 0.0f},           {500, 256, 5.0f},
                 {4000, 3000, 5.0f},  {24, 40, 1.5f},   {255, 300, 4.9921875f}, {9, 9, 0.5f},
                 {1, 8, -1.0f / 14},  {0, 0, -1.0f / 7}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(c.levels, levelsForAreaSize(c.a, c.b)) << c.a << " x " << c.b;
}

TEST(NoiseAnalysisHelpers, EqualizerIndexAndErrorFlag) {
    const std::pair<float, int32_t> indexes[] = {
        {15.9f, 0},  {16.0f, 1}, {47.9f, 1},   {48.0f, 2}, {240.0f, 8},
        {300.0f, 8}, {-5.0f, 0}, {-100.0f, 0}, {1e30f, 8}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (auto [x, index] : indexes) EXPECT_EQ(index, equalizerIndexForValue(x)) << x;

    const std::pair<int32_t, int32_t> flags[] = {{0, 1},  {1, 4}, {2, 8}, {3, 16},
                                                 {4, 32}, {5, 2}, {6, 1}, {-1, 1}};
    for (auto [error, flag] : flags) EXPECT_EQ(flag, findFlatAreaErrorFlag(error)) << error;
}

TEST(NoiseAnalysisHelpers, UniformityScore) {
    NoiseStatistics s;
    s.reset(); // every spread unset
    float* v = s.floats();
    for (int level = 0; level < 5; ++level) {
        v[5 + level] = 2.0f; // quantile / median = 2
        v[10 + level] = 1.0f;
    }
    const float ratioFine = 2.0f / 1.8f;
    EXPECT_FLOAT_EQ(ratioFine, areaUniformityScore(s, true));
    EXPECT_FLOAT_EQ(1.0f, areaUniformityScore(s, false)); // 2 / 2.7 is below the floor of 1

    // A spread of 0.6 after one halving is twice the fine limit 0.3 and one coarse limit 0.6; after two
    // halvings the limits have shrunk by 0.6.
    v[15 + 8 * 2 + 1] = 0.6f;
    v[15 + 8 * 3 + 1] = 0.1f;
    v[15 + 8 * 3 + 2] = 0.36f; // fine: 0.36 / 0.18 = 2
    EXPECT_FLOAT_EQ((2.0f * ratioFine + 2.0f + 2.0f) / 4.0f, areaUniformityScore(s, true));
    EXPECT_FLOAT_EQ((1.0f + 1.0f + 1.0f) / 3.0f, areaUniformityScore(s, false));

    // The levels end at the first without noise; none left gives 1.
    v[5 + 3] = 0.0f;
    EXPECT_FLOAT_EQ((ratioFine + 2.0f) / 2.0f, areaUniformityScore(s, true));
    v[5 + 1] = 0.0f;
    v[5 + 2] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ(1.0f, areaUniformityScore(s, true));
    // A first level below 0 starts at level 0.
    EXPECT_FLOAT_EQ(ratioFine, uniformityScore(s, -3, 0.3f, 1.8f));
}

TEST(ReferenceAftNoiseParams, BuiltOnceFromTheSyntheticNoise) {
    const AFT_NoiseParams* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = &referenceAftNoiseParams(); });
    for (auto& t : threads) t.join();
    for (const AFT_NoiseParams* s : seen) EXPECT_EQ(seen[0], s);

    const float* t = seen[0]->values;
    for (int i = 0; i < kAftNoiseParamCount; ++i) {
        EXPECT_TRUE(std::isfinite(t[i]) && t[i] >= 0.0f) << i;
        if ((i >= 9 && i <= 16) || (i >= 25 && i <= 32)) {
            EXPECT_EQ(0.0f, t[i]) << i;
        }
    }
    // Synthetic noise measured in 32 x 32 windows scatters around the whole plane's statistics.
    EXPECT_GT(t[0], 0.0f);
    EXPECT_GT(t[49], 0.0f);
    EXPECT_LT(t[0], 1.0f);
}

// ---- autoFineTune ----

auto flat(float level) {
    return [level](int64_t, int64_t, int) { return level; };
}

constexpr float kSigma = 4.0f;

// An engine with a profile built from a flat area of noise sigma 4 at brightness 128 (point 4 measured).
class AutoFineTune : public ::testing::Test {
protected:
    // Building the profile is the slow part: once for the suite, copied into every test.
    static void SetUpTestSuite() {
        built = new NoiseProfile;
        ThreadCounts threads(4);
        FilterEngine builder;
        builder.setProfile(built);
        Image area;
        makeImage(area, 128, 128, kSigma, 11, flat(128.0f));
        ASSERT_TRUE(builder.buildProfile(&area, 1));
    }
    static void TearDownTestSuite() {
        delete built;
        built = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(nullptr, built);
        profile = *built;
        engine.setProfile(&profile);
    }

    static NoiseProfile* built;

    // Mode-2 gains on a flat frame of the given noise and brightness.
    std::array<float, 3> gainsOn(int64_t width, int64_t height, float sigma, float level, uint32_t seed,
                                 Image* reference = nullptr) {
        Image frame;
        makeImage(frame, width, height, sigma, seed, flat(level));
        std::array<float, 3> gains{0.0f, 0.0f, 0.0f};
        EXPECT_TRUE(engine.autoFineTune(&frame, 2, reference, gains.data(), nullptr));
        return gains;
    }

    NoiseProfile profile;
    FilterEngine engine;
};

NoiseProfile* AutoFineTune::built = nullptr;

TEST_F(AutoFineTune, Mode2GainsFollowTheFramesNoiseLevel) {
    const ProfileEqualizer before = profile.equalizer;
    const uint32_t checksum = profile.contentChecksum;
    for (float factor : {1.0f, 1.5f}) {
        SCOPED_TRACE(factor);
        const auto gains = gainsOn(320, 256, factor * kSigma, 128.0f, 21);
        for (float g : gains) EXPECT_NEAR(factor, g, 0.1f * factor);
    }
    // The profile is only read.
    EXPECT_EQ(0, std::memcmp(&before, &profile.equalizer, sizeof(before)));
    EXPECT_EQ(checksum, profile.contentChecksum);
}

TEST_F(AutoFineTune, Mode2GainsDoNotDependOnTheThreadCount) {
    // 30 cells: fewer than a brightness needs to stop measuring, so every thread count sees every cell.
    std::array<float, 3> gains[2];
    int i = 0;
    for (int64_t threads : {1, 4}) {
        ThreadCounts counts(threads);
        gains[i++] = gainsOn(192, 160, 1.5f * kSigma, 128.0f, 31);
    }
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(gains[0][c], 1.0f);
        EXPECT_NEAR(gains[0][c], gains[1][c], 1e-4f * gains[0][c]);
    }
}

TEST_F(AutoFineTune, FramesWithoutUsableCellsGiveNoGain) {
    const std::array<float, 3> none{-1.0f, -1.0f, -1.0f};
    // Under one cell: nothing measured, still a success.
    EXPECT_EQ(none, gainsOn(31, 64, kSigma, 128.0f, 41));
    EXPECT_EQ(none, gainsOn(64, 31, kSigma, 128.0f, 41));
    // Every cell clipped at white in all channels.
    EXPECT_EQ(none, gainsOn(128, 128, kSigma, 255.0f, 42));
    // A measured brightness with an equalizer value of 0 gives no ratio, not an infinite gain.
    profile.equalizer.curves[1][4].value = 0.0f;
    const auto gains = gainsOn(128, 128, kSigma, 128.0f, 43);
    EXPECT_EQ(-1.0f, gains[1]);
    EXPECT_NEAR(1.0f, gains[0], 0.1f);
}

TEST_F(AutoFineTune, CellsPiledUpAtOneLevelAreLeftOut) {
    // 16-bit frames of quiet noise around brightness 129.5: the noise has the profile's shape at any
    // strength, but with a deviation of 40 of 65535 nearly every sample falls into one 8-bit level.
    auto quietFrame = [](Image& frame, float deviation) {
        frame.allocate(128, 128, kDepth16u, false, false);
        Gauss gauss(45);
        for (int k = 0; k < 3; ++k) {
            auto* plane = static_cast<uint16_t*>(frame.planes[k]);
            for (int64_t i = 0; i < 128 * 128; ++i)
                plane[i] = static_cast<uint16_t>(
                    std::clamp(std::round(33152.0f + deviation * gauss()), 0.0f, 65535.0f));
        }
    };
    float gains[3];
    Image frame;
    quietFrame(frame, 40.0f);
    ASSERT_TRUE(engine.autoFineTune(&frame, 2, nullptr, gains, nullptr));
    for (float g : gains) EXPECT_EQ(-1.0f, g);
    // Spread over several levels the same kind of frame counts (noise 1 on the 0..255 scale).
    quietFrame(frame, 257.0f);
    ASSERT_TRUE(engine.autoFineTune(&frame, 2, nullptr, gains, nullptr));
    for (float g : gains) EXPECT_NEAR(1.0f / kSigma, g, 0.1f / kSigma);
}

TEST_F(AutoFineTune, ReferenceRejectsCellsThatDoNotDifferLikeNoise) {
    Image other;
    makeImage(other, 256, 256, 1.5f * kSigma, 52, flat(128.0f));
    // An independent noisy copy of the same still picture: the cells count.
    for (float g : gainsOn(256, 256, 1.5f * kSigma, 128.0f, 51, &other)) EXPECT_NEAR(1.5f, g, 0.15f);
    // The same frame again differs by nothing; a moved picture by far more than noise.
    Image same;
    makeImage(same, 256, 256, 1.5f * kSigma, 51, flat(128.0f));
    for (float g : gainsOn(256, 256, 1.5f * kSigma, 128.0f, 51, &same)) EXPECT_EQ(-1.0f, g);
    Image moved;
    makeImage(moved, 256, 256, 1.5f * kSigma, 53,
              [](int64_t x, int64_t y, int) { return (x / 8 + y / 8) % 2 ? 100.0f : 156.0f; });
    for (float g : gainsOn(256, 256, 1.5f * kSigma, 128.0f, 51, &moved)) EXPECT_EQ(-1.0f, g);
}

TEST_F(AutoFineTune, Mode0MovesMeasuredPointsAndRescalesAndFillsTheRest) {
    // A point filled earlier moves with the measured ratio and stays filled.
    profile.equalizer.curves[0][8].init(0.5f);
    Image frame;
    // Left half at point 4 (the profile's own brightness), right half at point 2.
    makeImage(frame, 512, 256, 2.0f * kSigma, 61,
              [](int64_t x, int64_t, int) { return x < 256 ? 128.0f : 64.0f; });
    const ProfileEqualizer before = profile.equalizer;

    ASSERT_TRUE(engine.autoFineTune(&frame, 0, nullptr, nullptr, nullptr));

    const ProfileEqualizer& eq = profile.equalizer;
    EXPECT_EQ(1, eq.snapshotHeld);
    EXPECT_EQ(0, std::memcmp(before.curves, eq.snapshot.points, sizeof(eq.curves)));
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        for (int p = 0; p < 9; ++p) {
            SCOPED_TRACE(p);
            const EqualizerPoint& point = eq.curves[c][p];
            const bool measured = p == 2 || p == 4;
            EXPECT_EQ(measured ? 1 : 0, point.count);
            EXPECT_EQ(measured ? 0 : 1, point.userSet);
            const float expected = c == 0 && p == 8 ? 1.0f : 2.0f;
            EXPECT_NEAR(expected, point.value, 0.2f * expected);
            for (float f : point.levelFactors) EXPECT_EQ(1.0f, f);
        }
        // The measured ratio at point 4 (old value 1) is what moved the filled point.
        if (c == 0) {
            EXPECT_FLOAT_EQ(eq.curves[0][4].value * 0.5f, eq.curves[0][8].value);
        }
    }
}

TEST_F(AutoFineTune, Mode1NeedsMoreSamplesAndACloserMatch) {
    const struct {
        int32_t mode;
        int64_t width, height; // 6 or 64 cells
        float factor;
        bool measured;
    } cases[] = {{0, 96, 64, 1.2f, true},
                 {1, 96, 64, 1.2f, false},
                 {1, 256, 256, 1.2f, true},
                 {1, 256, 256, 2.0f, false},
                 {0, 256, 256, 2.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << ", " << c.width << " x " << c.height << ", noise x" << c.factor);
        profile = *built;
        Image frame;
        makeImage(frame, c.width, c.height, c.factor * kSigma, 81, flat(128.0f));
        ASSERT_TRUE(engine.autoFineTune(&frame, c.mode, nullptr, nullptr, nullptr));
        // Point 4 held the build's measurement 1.0; a new one replaces it.
        const float value = profile.equalizer.curves[1][4].value;
        if (c.measured) {
            EXPECT_NEAR(c.factor, value, 0.15f * c.factor);
        } else {
            EXPECT_EQ(1.0f, value);
        }
    }
}

TEST_F(AutoFineTune, Mode0WithAZeroPointValueCountsNoRatio) {
    profile.equalizer.curves[0][4].value = 0.0f; // measured before, value 0
    profile.equalizer.curves[0][8].init(0.5f);
    Image frame;
    makeImage(frame, 256, 256, 2.0f * kSigma, 62, flat(128.0f));

    ASSERT_TRUE(engine.autoFineTune(&frame, 0, nullptr, nullptr, nullptr));

    const EqualizerPoint* curve = profile.equalizer.curves[0];
    EXPECT_NEAR(2.0f, curve[4].value, 0.4f); // replaced by the measurement
    EXPECT_EQ(0.5f, curve[8].value);         // no ratio: the filled point stays
    for (const auto& c : profile.equalizer.curves)
        for (const EqualizerPoint& p : c) EXPECT_TRUE(std::isfinite(p.value));
}

TEST_F(AutoFineTune, StopBeforeTheCallIsKept) {
    Image frame;
    makeImage(frame, 256, 256, 2.0f * kSigma, 71, flat(128.0f));

    // Mode 0 starts afresh: an old stop flag is cleared, but a stop from outside ends the call and the
    // equalizer stays as it was.
    ScriptedNotifier stop({true});
    engine.terminateNotifier = &stop;
    const ProfileEqualizer before = profile.equalizer;
    EXPECT_FALSE(engine.autoFineTune(&frame, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, std::memcmp(&before, &profile.equalizer, sizeof(before)));
    ASSERT_EQ(1, engine.stopRequested.load());
    engine.terminateNotifier = nullptr;
    EXPECT_TRUE(engine.autoFineTune(&frame, 0, nullptr, nullptr, nullptr));

    // Inside a frame job (mode 2) a stop already set stays set.
    engine.requestStop();
    float gains[3] = {0, 0, 0};
    EXPECT_FALSE(engine.autoFineTune(&frame, 2, nullptr, gains, nullptr));
    EXPECT_EQ(1, engine.stopRequested.load());
    for (float g : gains) EXPECT_EQ(-1.0f, g);
}

} // namespace
