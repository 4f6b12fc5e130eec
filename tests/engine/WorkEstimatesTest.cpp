/*
 * Checks the work-unit estimates FilterEngine gives for analysis, profile building, temporal and
 * spatial filtering, along with the slow-shutter repeat factors and the progress and auto-tune
 * state accessors. The fixture wires the engine to its own profile and settings, so changing
 * settings in a test changes what the engine reads when no settings pointer is passed.
 * analysisThreadCount is process-wide, so the fixture saves it before each test and restores it
 * afterwards. Expected units follow the operation counts shifted right by 10.
 */
#include <gtest/gtest.h>

#include <climits>

#include "EngineTestSupport.h"
#include "core/ProcessorTopology.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"

namespace {

class WorkEstimatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests store into analysisThreadCount, so the value is saved here and put back in
        // TearDown to keep other tests unaffected.
        savedThreads = analysisThreadCount.load();
        wireEngine(engine, &profile, &settings);
    }
    void TearDown() override { analysisThreadCount.store(savedThreads); }

    static void shape(Image& image, int64_t width, int64_t height, bool mono) {
        image.width = width;
        image.height = height;
        image.mono = mono;
    }

    int64_t savedThreads = 1;
    NoiseProfile profile;
    FilterSettings settings = BuiltInFilterSettings;
    FilterEngine engine;
};

TEST_F(WorkEstimatesTest, AnalysisEstimates) {
    Image frame;
    shape(frame, 1920, 1080, false);
    Image area;
    shape(area, 256, 256, false);

    analysisThreadCount.store(4);
    // 1920 * 1080 = 2,073,600 pixels; the operation count is pixels / 10 / threads, e.g. 2,073,600
    // / 40 = 51,840.
    EXPECT_EQ(engine.autoFineTuneWork(1920, 1080), 50); // 51,840 >> 10
    EXPECT_EQ(engine.autoFineTuneWorkForImage(frame), 50);
    EXPECT_EQ(engine.findAreaWorkForImage(frame), 100);
    EXPECT_EQ(engine.autoFineTuneWork(32, 32), 0); // no floor of one unit here

    analysisThreadCount.store(1);
    EXPECT_EQ(engine.autoFineTuneWork(1920, 1080), 202); // 207,360 >> 10

    // Profile building is 3 operations per pixel: 256 * 256 * 3 = 196,608 >> 10 = 192, and the
    // full frame gives 6075.
    EXPECT_EQ(engine.buildProfileWorkForImage(area), 192);
    EXPECT_EQ(engine.buildProfileWorkForImage(frame), 6075);
    // The automatic profile build is 300 units for both the small area and the full frame.
    EXPECT_EQ(engine.autoBuildProfileWorkForImage(area), 300);
    EXPECT_EQ(engine.autoBuildProfileWorkForImage(frame), 300);
}

TEST_F(WorkEstimatesTest, TemporalEstimate) {
    FilterSettings other = BuiltInFilterSettings;
    other.radius = 1;
    // The engine reads the fixture's settings, so a nullptr settings pointer below uses radius 2.
    settings.radius = 2;

    // Work scales with radius: radius 1 gives half of radius 2.
    EXPECT_EQ(engine.temporalWork(1920, 1080, nullptr), 810); // 829,440 >> 10, the engine's radius 2
    EXPECT_EQ(engine.temporalWork(1920, 1080, &other), 405);
    EXPECT_EQ(engine.temporalWork(32, 32, &other), 1); // 204 operations still count as one unit

    Image frame;
    shape(frame, 1920, 1080, true);
    EXPECT_EQ(engine.temporalWorkForImage(frame, nullptr), 810);
}

TEST_F(WorkEstimatesTest, SpatialEstimate) {
    FilterSettings fiveLevelsHigh = BuiltInFilterSettings;
    fiveLevelsHigh.veryLowFreqReductionAmount = 1.0f;
    fiveLevelsHigh.ultraLowFreqReductionAmount = 1.0f;
    fiveLevelsHigh.spatialQualityMode = 1;

    // The built-in preset: three levels, Normal quality, no tuning assist.
    FilterSettings assisted = BuiltInFilterSettings;
    assisted.spatialQualityMode = 2;
    assisted.noiseLevelTuningAssist = 1;
    FilterSettings assistWithoutTemporal = assisted;
    assistWithoutTemporal.enableTemporalFilter = 0;

    struct Case {
        const char* name;
        const FilterSettings* s;
        int64_t width, height;
        uint8_t mono;
        int64_t units;
    };
    // Built-in three-level colour work is one operation per pixel (2,073,600 >> 10 = 2025), halved
    // for mono; the tiny area rounds to 0 and is raised to one unit.
    const Case cases[] = {
        {"five levels, High", &fiveLevelsHigh, 1920, 1080, 0, 4657},       // x 2.3
        {"five levels, High, mono", &fiveLevelsHigh, 1920, 1080, 1, 2632}, // x 1.3
        {"engine's settings: three levels, Normal", nullptr, 1920, 1080, 0, 2025},
        {"three levels, mono", nullptr, 1920, 1080, 1, 1012},
        // The fixed record: all five levels, Normal quality, whatever the preset says.
        {"tuning assist in force", &assisted, 1920, 1080, 0, 2328},
        {"tuning assist without the temporal filter", &assistWithoutTemporal, 1920, 1080, 0, 6075},
        {"tiny area", &fiveLevelsHigh, 16, 16, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(engine.spatialWork(k.width, k.height, k.mono, k.s), k.units);
    }

    Image mono;
    shape(mono, 1920, 1080, true);
    EXPECT_EQ(engine.spatialWorkForImage(mono, &fiveLevelsHigh), 2632);
}

TEST(SlowShutterFactors, RepeatFactors) {
    struct Case {
        uint8_t slowShutter;
        uint32_t detection;
        float presetRate;
        float detectedRate;
        uint32_t dustMode;
        int64_t factor;
        int64_t dustFactor;
    };
    // Factor is trunc(1 / rate + 0.95) capped at 5, with rates below 0.1 taken as 0.1; dust mode 1
    // doubles it (also capped at 5), mode 0 keeps it, other modes give 1.
    const Case cases[] = {
        {1, 0, 0.25f, 0.9f, 0, 4, 4},  // manual: trunc(4.95)
        {1, 0, 0.05f, 0.9f, 0, 5, 5},  // taken as 0.1: trunc(10.95) = 10, capped
        {0, 0, 0.25f, 0.25f, 0, 1, 1}, // slow shutter off
        {0, 0, 0.25f, 0.25f, 1, 1, 2}, {1, 1, 0.25f, 0.5f, 0, 2, 2}, // adaptive: the detected rate
        {1, 2, 0.25f, 0.0f, 0, 5, 5}, // any non-zero detection is adaptive; rate 0 taken as 0.1
        {1, 0, 0.5f, 0.9f, 1, 2, 4},  // 2 * trunc(2.95)
        {1, 0, 0.5f, 0.9f, 2, 2, 1},  // other modes: 1
        {1, 0, 0.25f, 0.9f, 1, 4, 5}, // 2 * 4, capped
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "slow shutter " << int(k.slowShutter) << " detection " << k.detection << " rates "
                     << k.presetRate << "/" << k.detectedRate << " dust mode " << k.dustMode);
        FilterSettings s = BuiltInFilterSettings;
        s.slowShutter = k.slowShutter;
        s.slowShutterDetection = k.detection;
        s.slowShutterFrameRate = k.presetRate;
        s.dustAndScratchesMode = k.dustMode;
        EXPECT_EQ(slowShutterFactor(s, k.detectedRate), k.factor);
        EXPECT_EQ(slowShutterDustFactor(s, k.detectedRate), k.dustFactor);
    }
}

TEST_F(WorkEstimatesTest, ProgressAndAdaptationStateAccessors) {
    engine.resetProgress();
    EXPECT_EQ(engine.progress(), 0.0f);
    engine.addProgress(0.25f);
    engine.addProgress(0.5f);
    EXPECT_FLOAT_EQ(engine.progress(), 0.75f);

    AutoTuneState fresh;
    // A fresh state reads countdown 1, no last frame time (INT64_MAX) and a repeat factor of 1.
    engine.getAutoTuneState(fresh);
    EXPECT_EQ(fresh.countdown, 1);
    EXPECT_EQ(fresh.lastFrameTime, INT64_MAX);
    EXPECT_EQ(fresh.frameRepeatFactor, 1.0f);

    AutoTuneState saved{7, 42, {1.5f, 0.5f, 2.0f}, 2.0f};
    // Every field set here must read back unchanged through getAutoTuneState.
    engine.setAutoTuneState(saved);
    AutoTuneState out{};
    engine.getAutoTuneState(out);
    EXPECT_EQ(out.countdown, 7);
    EXPECT_EQ(out.lastFrameTime, 42);
    EXPECT_EQ(out.gains[0], 1.5f);
    EXPECT_EQ(out.gains[1], 0.5f);
    EXPECT_EQ(out.gains[2], 2.0f);
    EXPECT_EQ(out.frameRepeatFactor, 2.0f);
}

} // namespace
