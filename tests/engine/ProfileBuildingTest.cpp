// Building a profile from a uniform area, its tolerance tables, the area analysis and the brightness
// fine-tuning; at the end a profile built here, saved and loaded again, filters a noisy picture.
#include <gtest/gtest.h>

#include "Gauss.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unistd.h>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseAnalysis.h"
#include "image/Image.h"
#include "kernels/NoiseStatisticsKernel.h"

namespace {

// Fills all three planes of a side x side image with one level everywhere (the lambda ignores x, y
// and plane) and leaves the rest to makeImage's noise of the given sigma and seed.
void makeFlatArea(Image& image, int64_t side, float level, float sigma, uint32_t seed) {
    makeImage(image, side, side, sigma, seed, [level](int64_t, int64_t, int) { return level; });
}

// Counts the questions and says stop from question stopAt on (never with a negative stopAt).
class CountingStop : public TerminateNotifier {
public:
    explicit CountingStop(int64_t stopAt) : stopAt_(stopAt) {}
    // fetch_add hands back the count before this question, so each caller gets its own number even
    // when several ask at once; with stopAt 5, questions 0 to 4 go on and question 5 and every
    // later one stop.
    bool shouldStop() override {
        const int64_t n = asked.fetch_add(1);
        return stopAt_ >= 0 && n >= stopAt_;
    }
    // Counts every question, including those answered with stop, so a build run with stopAt -1
    // tells how many questions a whole build asks.
    std::atomic<int64_t> asked{0};

private:
    int64_t stopAt_;
};

// Says stop once the engine's progress passed a mark.
class StopAtProgress : public TerminateNotifier {
public:
    // Keeps a reference to the engine, which must outlive this notifier.
    StopAtProgress(const FilterEngine& e, float mark) : engine_(e), mark_(mark) {}
    // Strictly greater: with mark 0.3 the first stop comes at a question asked once progress has
    // reached 1/3.
    bool shouldStop() override { return engine_.progress() > mark_; }

private:
    const FilterEngine& engine_;
    float mark_;
};

// Everything buildProfile and fineTune may write, as bytes.
std::vector<uint8_t> profileBytes(const NoiseProfile& p) {
    std::vector<uint8_t> bytes;
    auto add = [&](const void* from, size_t n) {
        const auto* b = static_cast<const uint8_t*>(from);
        bytes.insert(bytes.end(), b, b + n);
    };
    // The statistics area: colour model through the flag bytes and the spare byte.
    add(&p.colorModel, 48760);
    add(&p.equalizer, sizeof(p.equalizer));
    add(&p.hasNoiseSample, 1);
    add(&p.sampleWidth, 4);
    add(&p.sampleHeight, 4);
    // Each plane adds its 4-byte size and then its samples when present, so a null plane adds only
    // its size.
    for (int k = 0; k < 3; ++k) {
        add(&p.samplePlaneSizes[k], 4);
        if (p.samplePlanes[k] != nullptr) add(p.samplePlanes[k], static_cast<size_t>(p.samplePlaneSizes[k]));
    }
    add(&p.areaWidth, 4);
    add(&p.areaHeight, 4);
    add(&p.contentChecksum, 4);
    return bytes;
}

// Declared in this order, engine is destroyed before the profile and settings whose addresses it
// was given.
class ProfileBuilding : public testing::Test {
protected:
    // The engine is wired to the fixture's own profile and settings, so tests read what the engine
    // wrote straight from profile and edit it in place before a call.
    ProfileBuilding() : settings(BuiltInFilterSettings) { wireEngine(engine, &profile, &settings); }

    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
    BoxRecorder boxes; // the gate's "Error: FD9AE1" would show here
};

// ---- The equalizer's brightness bins ----

TEST(ProfileEqualizerChannels, EachChannelGoesToThePointOfItsBrightness) {
    struct Case {
        float brightness;
        int bin;
    };
    // 15.9 and 16.0 sit either side of the first bin edge; 300 goes to the last bin like 240, and
    // -5 and NaN both go to bin 0.
    const Case cases[] = {{15.9f, 0},  {16.0f, 1}, {100.0f, 3}, {240.0f, 8},
                          {300.0f, 8}, {-5.0f, 0}, {NAN, 0}};
    // Five level factors per channel; channel 0's fifth, 5, is read back below, and channel 1's
    // first, 0.5, likewise.
    const float shape[3][5] = {{1, 2, 3, 4, 5}, {0.5f, 1, 1, 1, 1}, {2, 2, 2, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brightness);
        // A fresh profile per case, so a count of exactly 1 means this one call filed the point.
        NoiseProfile p;
        ProfileEqualizer& eq = p.equalizer;
        // Channels 1 and 2 sit at fixed points, so a mix-up of the channels shows.
        eq.addChannelMeasurements(1.5f, 0.7f, 3.5f, shape[0], shape[1], shape[2], c.brightness, 64.0f, 255.0f,
                                  0, 1, 0);
        for (int ch = 0; ch < 3; ++ch) {
            // Channel 1 goes in at brightness 64 and is expected at point 2, channel 2 at 255 and
            // point 8, whatever channel 0 does.
            const int expected = ch == 0 ? c.bin : ch == 1 ? 2 : 8;
            for (int b = 0; b < 9; ++b)
                EXPECT_EQ(eq.curves[ch][b].count, b == expected ? 1 : 0) << ch << " " << b;
        }
        const EqualizerPoint& r = eq.curves[0][c.bin];
        EXPECT_EQ(r.value, 1.5f);
        EXPECT_EQ(r.levelFactors[4], 5.0f);
        // Channel 1's point records one clipped measurement and channel 2's one out of range.
        EXPECT_EQ(eq.curves[1][2].clipped, 1);
        EXPECT_EQ(eq.curves[1][2].levelFactors[0], 0.5f);
        EXPECT_EQ(eq.curves[2][8].outOfRange, 1);
    }
}

// ---- Tolerance tables ----

std::vector<float> noisePlane(int64_t width, int64_t height, float sigma, uint32_t seed) {
    // Exactly width * height samples at 128 plus Gauss noise; a 0 x 0 size gives an empty vector.
    std::vector<float> plane(static_cast<size_t>(width * height));
    Gauss gauss(seed);
    for (float& v : plane) v = 128.0f + sigma * gauss();
    return plane;
}

std::vector<float> aftTable(const std::vector<float>& plane, int64_t width, int64_t height,
                            const NoiseStatistics& area, uint8_t floorFlag) {
    // Filled with -1 first, so an entry the call leaves unwritten cannot pass for 0 or a reference
    // value.
    std::vector<float> table(kAftNoiseParamCount, -1.0f);
    GrowingMemoryStack stack;
    FilterEngine::computeAftNoiseParams(plane.data(), width, height, area, table.data(), floorFlag, &stack);
    // The call must give back everything it took from the stack.
    EXPECT_EQ(stack.depth[0], 0);
    return table;
}

// Each entry is the root mean square over the half-overlapping 32 x 32 windows: the table of a 48 x 80
// plane follows from the tables of its 2 x 4 windows measured one by one.
TEST(AftNoiseParams, EntriesAreTheRootMeanSquareOverHalfOverlappingWindows) {
    // With 32 x 32 windows at a step of 16, a width of 48 holds (48 - 32) / 16 + 1 = 2 windows and
    // a height of 80 holds 4, eight in all.
    constexpr int64_t kW = 48, kH = 80;
    const std::vector<float> plane = noisePlane(kW, kH, 6.0f, 3);
    NoiseStatistics area;
    GrowingMemoryStack stack;
    // One set of area statistics, from the whole plane, serves the whole table and every window's
    // table, so only the samples differ.
    measureNoiseStatistics(nullptr, plane.data(), kW, kH, &area, 5, -1, stack);

    const std::vector<float> whole = aftTable(plane, kW, kH, area, 0);
    std::vector<double> meanSquares(kAftNoiseParamCount, 0.0);
    for (int64_t j = 0; j < 4; ++j) {
        for (int64_t i = 0; i < 2; ++i) {
            std::vector<float> window(32 * 32);
            for (int64_t y = 0; y < 32; ++y)
                std::copy_n(&plane[(16 * j + y) * kW + 16 * i], 32, &window[y * 32]);
            const std::vector<float> one = aftTable(window, 32, 32, area, 0);
            // Each of the eight windows adds its square divided by 8; the square root of the sum
            // is their root mean square.
            for (int e = 0; e < kAftNoiseParamCount; ++e) meanSquares[e] += double(one[e]) * one[e] / 8.0;
        }
    }
    for (int e = 0; e < kAftNoiseParamCount; ++e) {
        SCOPED_TRACE(e);
        // The tolerance grows with the value: 1e-4 at 0, about 1e-3 at 9.
        EXPECT_NEAR(whole[e], std::sqrt(meanSquares[e]), 1e-4 * (1.0 + whole[e]));
        // On this plane these two runs of entries are expected to be exactly zero in the whole
        // table.
        if ((e >= 9 && e <= 16) || (e >= 25 && e <= 32)) {
            EXPECT_EQ(whole[e], 0.0f);
        }
    }
    // Something was compared: the directional entries and the level ratios.
    EXPECT_GT(whole[1], 0.0f);
    EXPECT_GT(whole[49], 0.0f);
    EXPECT_LT(whole[49], 1.0f) << "a window of the same noise is close to its area";
}

// A plane too small for one window has no window; the floor then is the reference table.
TEST(AftNoiseParams, PlaneBelowOneWindowGivesZerosOrTheReference) {
    const AFT_NoiseParams& reference = referenceAftNoiseParams();
    NoiseStatistics area;
    area.reset();
    struct Size {
        int64_t w, h;
    };
    // Every size has a side below 32, down to no samples at all.
    for (const Size s : {Size{31, 64}, Size{64, 31}, Size{16, 16}, Size{5, 200}, Size{0, 0}}) {
        SCOPED_TRACE(testing::Message() << s.w << "x" << s.h);
        // Exactly the plane's samples: a read past them shows under the address sanitizer.
        const std::vector<float> plane = noisePlane(s.w, s.h, 4.0f, 1);
        for (float v : aftTable(plane, s.w, s.h, area, 0)) EXPECT_EQ(v, 0.0f);
        // With the floor flag set, the same windowless plane returns the reference values exactly
        // instead of zeros.
        const std::vector<float> floored = aftTable(plane, s.w, s.h, area, 1);
        for (int e = 0; e < kAftNoiseParamCount; ++e) EXPECT_EQ(floored[e], reference.values[e]) << e;
    }
}

// A process-wide record of the engine's order, created by its first reader.
TEST(AftNoiseParams, ReferenceTableIsAnOrderFiftySingleton) {
    EXPECT_EQ(gAftNoiseParams.order(), 50);
    EXPECT_EQ(gAftNoiseParams.id(), 0x08F81943u);
    const AFT_NoiseParams& table = referenceAftNoiseParams();
    // After the first referenceAftNoiseParams call the singleton reports it was created, and that
    // call returns the very object it holds.
    EXPECT_EQ(gAftNoiseParams.state(), BaseZIStatic::kCreated);
    EXPECT_EQ(&table, gAftNoiseParams.get());
}

// A zero in the area's level values makes every ratio against it a complete mismatch of 10,000.
TEST(AftNoiseParams, ZeroLevelValueIsACompleteMismatch) {
    const std::vector<float> plane = noisePlane(32, 32, 4.0f, 2);
    NoiseStatistics area;
    GrowingMemoryStack stack;
    measureNoiseStatistics(nullptr, plane.data(), 32, 32, &area, 5, -1, stack);
    // Only the first level value is zeroed; entry 50 stays below 10,000, so it is not a ratio
    // against that value.
    area.noiseQ99[0] = 0.0f;
    const std::vector<float> table = aftTable(plane, 32, 32, area, 0);
    EXPECT_EQ(table[0], 10000.0f);
    EXPECT_EQ(table[49], 10000.0f);
    EXPECT_LT(table[50], 10000.0f);
}

// ---- Building ----

TEST_F(ProfileBuilding, NoiseLevelsFollowTheAreaNoise) {
    ThreadCounts counts(3);
    // Six statistics blocks per build, one row per sigma.
    NoiseStatistics measured[2][6];
    // The second sigma is twice the first, so every measured level should come out near twice as
    // large.
    const float sigmas[2] = {4.0f, 8.0f};
    for (int s = 0; s < 2; ++s) {
        Image area;
        makeFlatArea(area, 128, 128.0f, sigmas[s], 21);
        ASSERT_TRUE(engine.buildProfile(&area, 1));
        std::copy(std::begin(profile.statistics), std::end(profile.statistics), measured[s]);

        EXPECT_EQ(profile.ready, 1);
        // A 128 x 128 area gives four levels; the 100 x 140 area below gives three.
        EXPECT_EQ(profile.sampleLevelCount, 4);
        EXPECT_EQ(profile.areaWidth, 128);
        EXPECT_EQ(profile.hasNoiseSample, 1);
        EXPECT_NEAR(engine.progress(), 1.0f, 1e-5f);
        // The equalizer starts again with one unit point per channel at the area's brightness.
        for (int c = 0; c < 3; ++c) {
            for (int b = 0; b < 9; ++b) EXPECT_EQ(profile.equalizer.curves[c][b].count, b == 4 ? 1 : 0);
            EXPECT_EQ(profile.equalizer.curves[c][4].value, 1.0f);
        }
        // The tables are floored at the reference.
        const AFT_NoiseParams& reference = referenceAftNoiseParams();
        for (int c = 0; c < 3; ++c)
            for (int e = 0; e < kAftNoiseParamCount; ++e)
                EXPECT_GE(profile.channelTables[c][e], reference.values[e]);
    }
    for (int b = 0; b < 6; ++b) {
        for (int l = 0; l < 5; ++l) {
            SCOPED_TRACE(testing::Message() << "block " << b << " level " << l);
            const float low = std::fabs(measured[0][b].noiseMean[l]);
            ASSERT_GT(low, 0.0f);
            // Magnitudes are compared for each of the six blocks and five levels; 0.2 leaves room
            // for rounding to 8-bit samples.
            EXPECT_NEAR(std::fabs(measured[1][b].noiseMean[l]) / low, 2.0f, 0.2f);
        }
    }
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(ProfileBuilding, LevelCountFollowsTheSmallerSide) {
    ThreadCounts counts(2);
    Image area;
    makeImage(area, 100, 140, 5.0f, 4, [](int64_t, int64_t, int) { return 90.0f; });
    ASSERT_TRUE(engine.buildProfile(&area, 0));
    // Three levels at a smaller side of 100 against four at 128, although the height here is 140.
    EXPECT_EQ(profile.sampleLevelCount, 3);
    EXPECT_EQ(profile.areaWidth, 100);
    EXPECT_EQ(profile.areaHeight, 140);
}

// A stop while the third of the six measurements runs leaves every byte of the profile as it was.
TEST_F(ProfileBuilding, StopDuringTheMeasurementsLeavesTheProfileAlone) {
    Image first, second;
    makeFlatArea(first, 64, 100.0f, 4.0f, 5);
    makeFlatArea(second, 64, 180.0f, 9.0f, 6);
    ThreadCounts counts(1);

    // One measurement after the other: the questions of one build show where the third one runs.
    CountingStop counter(-1);
    engine.terminateNotifier = &counter;
    ASSERT_TRUE(engine.buildProfile(&second, 1));
    const int64_t questions = counter.asked.load();
    // More than 12 questions keeps the integer mark questions * 5 / 12 clear of the first
    // measurements.
    ASSERT_GT(questions, 12);

    engine.terminateNotifier = nullptr;
    ASSERT_TRUE(engine.buildProfile(&first, 1));
    // Refreshing the checksum after the edit makes before hold a consistent profile, so any later
    // byte change is the build's.
    profile.equalizer.curves[1][6].init(1.7f); // an edit the failed build must keep
    profile.refreshChecksum();
    const std::vector<uint8_t> before = profileBytes(profile);

    for (int64_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        counts.set(threads);
        // Six measurements share the questions; the third spans 4/12 to 6/12 of them, and 5/12
        // lands inside it: with 120 questions the stop comes from question 50 on.
        CountingStop stop(questions * 5 / 12);
        engine.terminateNotifier = &stop;
        EXPECT_FALSE(engine.buildProfile(&second, 1));
        EXPECT_EQ(engine.stopRequested.load(), 1);
        // The build must end early, before it has asked as many questions as a whole build.
        EXPECT_LT(stop.asked.load(), questions) << "the measurements ended early";
        EXPECT_TRUE(profileBytes(profile) == before);
    }
    engine.terminateNotifier = nullptr;
    EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(ProfileBuilding, AreaWithoutSamplesIsRefused) {
    Image empty;
    const std::vector<uint8_t> before = profileBytes(profile);
    // A default image and a null pointer are both refused without touching a byte of the profile.
    EXPECT_FALSE(engine.buildProfile(&empty, 1));
    EXPECT_FALSE(engine.buildProfile(nullptr, 1));
    EXPECT_TRUE(profileBytes(profile) == before);
}

// The sample holds the area's samples losslessly, so the rebuild measures the same planes.
TEST_F(ProfileBuilding, RebuildFromTheSampleRepeatsTheBuild) {
    ThreadCounts counts(4);
    Image area;
    makeFlatArea(area, 96, 120.0f, 6.0f, 8);
    ASSERT_TRUE(engine.buildProfile(&area, 1));
    NoiseStatistics built[6];
    std::copy(std::begin(profile.statistics), std::end(profile.statistics), built);
    float tables[3][kAftNoiseParamCount];
    std::memcpy(tables, profile.channelTables, sizeof(tables));
    // An equalizer edit made after the build; the rebuild must keep it byte for byte.
    profile.equalizer.curves[0][2].init(0.8f);
    const ProfileEqualizer equalizer = profile.equalizer;

    ASSERT_TRUE(engine.rebuildProfileFromSample());
    for (int b = 0; b < 6; ++b) {
        // Every measured float of every block is compared, with a tolerance that grows with its
        // size.
        for (int i = 0; i < NoiseStatistics::kMeasuredFloats; ++i) {
            const float expected = built[b].floats()[i];
            ASSERT_NEAR(profile.statistics[b].floats()[i], expected, 1e-5f * (1.0f + std::fabs(expected)))
                << "block " << b << " float " << i;
        }
    }
    for (int c = 0; c < 3; ++c)
        for (int e = 0; e < kAftNoiseParamCount; ++e)
            EXPECT_NEAR(profile.channelTables[c][e], tables[c][e], 1e-5f * (1.0f + tables[c][e]));
    EXPECT_EQ(std::memcmp(&profile.equalizer, &equalizer, sizeof(equalizer)), 0) << "the equalizer stays";
    EXPECT_EQ(profile.areaWidth, 96);
}

TEST_F(ProfileBuilding, RebuildMeasuresAtMost256SquareAndNeedsASample) {
    ThreadCounts counts(4);
    const std::vector<uint8_t> empty = profileBytes(profile);
    // A fresh profile holds no sample, so the rebuild is refused and nothing changes.
    EXPECT_FALSE(engine.rebuildProfileFromSample());
    EXPECT_TRUE(profileBytes(profile) == empty);

    Image area;
    makeImage(area, 300, 40, 5.0f, 9, [](int64_t, int64_t, int) { return 140.0f; });
    ASSERT_TRUE(engine.buildProfile(&area, 1));
    ASSERT_EQ(profile.sampleWidth, 300);
    ASSERT_TRUE(engine.rebuildProfileFromSample());
    // The 300-wide sample is cut to 256 across and measured at that width; the height of 40 is
    // below the cap and stays.
    EXPECT_EQ(profile.areaWidth, 256);
    EXPECT_EQ(profile.areaHeight, 40);
    EXPECT_EQ(profile.sampleWidth, 256);
}

// ---- Area analysis ----

TEST_F(ProfileBuilding, AnalysisFindsNoiseUniformAndTextureNot) {
    uint8_t uniform[3];
    float level[2];
    for (int s = 0; s < 2; ++s) {
        Image area;
        makeFlatArea(area, 128, 128.0f, s == 0 ? 4.0f : 8.0f, 10);
        // Writes one uniform flag per channel and one noise level per area.
        engine.analyzeAreaChannels(&area, uniform, &level[s]);
        EXPECT_EQ(uniform[0] + uniform[1] + uniform[2], 3);
    }
    EXPECT_GT(level[0], 0.0f);
    // Twice the noise gives twice the level, within 10 %.
    EXPECT_NEAR(level[1] / level[0], 2.0f, 0.2f);

    // Grey texture in the left half: only brightness channels see it; in RGB all three are brightness.
    Image textured;
    // The same texture on all three planes, on the left half only.
    makeImage(textured, 128, 128, 4.0f, 11, [](int64_t x, int64_t y, int) {
        return x < 64 ? 128.0f + 50.0f * std::sin(0.9f * static_cast<float>(x) + 0.4f * static_cast<float>(y))
                      : 128.0f;
    });
    for (int32_t model : {0, 1}) {
        SCOPED_TRACE(model);
        profile.colorModel = model;
        float unused;
        engine.analyzeAreaChannels(&textured, uniform, &unused);
        EXPECT_EQ(uniform[0], 0);
        EXPECT_EQ(uniform[1], model == 0 ? 0 : 1);
        EXPECT_EQ(uniform[2], model == 0 ? 0 : 1);
    }
}

TEST_F(ProfileBuilding, AnalysisOfAnAreaBelow16IsUniformAndSilent) {
    Image area;
    // Stripes of 0 and 250, as far from uniform as an area can be, but 15 wide, below 16: all
    // three flags come back set and the level 0.
    makeImage(area, 15, 300, 0.0f, 12, [](int64_t x, int64_t, int) { return x % 2 ? 250.0f : 0.0f; });
    uint8_t uniform[3] = {0, 0, 0};
    float level = -1.0f;
    engine.analyzeAreaChannels(&area, uniform, &level);
    EXPECT_EQ(uniform[0] + uniform[1] + uniform[2], 3);
    EXPECT_EQ(level, 0.0f);
}

// ---- Fine-tuning ----

// The profile's level values set so that the area's measured noise has chosen ratios to them.
void setProfileRatios(NoiseProfile& p, const Image& area, int64_t levels, const float ratios[3][5]) {
    const int64_t n = area.width * area.height;
    std::vector<float> planes(static_cast<size_t>(3 * n));
    area.toFloatRGB(&planes[0], &planes[n], &planes[2 * n]);
    GrowingMemoryStack stack;
    for (int c = 0; c < 3; ++c) {
        NoiseStatistics s;
        measureNoiseStatistics(nullptr, &planes[c * n], area.width, area.height, &s, levels, 0, stack);
        p.statistics[c].reset();
        for (int l = 0; l < 5; ++l)
            p.statistics[c].noiseMean[l] = l < levels ? s.noiseMean[l] / ratios[c][l] : 1.0f;
    }
    // Marked ready so fineTune accepts the profile without a build.
    p.ready = 1;
}

TEST_F(ProfileBuilding, FineTuneFilesMeanRatioAndShapeAtTheAreaBrightness) {
    Image area; // 32 x 32: two levels; brightness 100: point 3
    makeFlatArea(area, 32, 100.0f, 6.0f, 13);
    struct Case {
        float ratios[3][5];
        float value[3];
        float shape0[2];
    };
    const Case cases[] = {
        {{{1, 1}, {1, 1}, {1, 1}}, {1, 1, 1}, {1, 1}},
        {{{2, 2}, {1, 1}, {1, 1}}, {2, 1, 1}, {1, 1}},
        {{{1, 2}, {1, 1}, {0.5f, 0.5f}}, {1.5f, 1, 0.5f}, {2.0f / 3.0f, 4.0f / 3.0f}},
    };
    GrowingMemoryStack stack;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value[0]);
        setProfileRatios(profile, area, 2, c.ratios);
        profile.equalizer.reset();
        const ProfileEqualizer before = profile.equalizer;
        ASSERT_TRUE(engine.fineTune(&area, &stack));
        EXPECT_EQ(stack.depth[0], 0);

        const ProfileEqualizer& eq = profile.equalizer;
        EXPECT_EQ(eq.snapshotHeld, 1);
        // The snapshot holds the curves as they were before fineTune filed its point.
        EXPECT_EQ(std::memcmp(eq.snapshot.points, before.curves, sizeof(before.curves)), 0);
        for (int ch = 0; ch < 3; ++ch) {
            const EqualizerPoint& p = eq.curves[ch][3];
            EXPECT_EQ(p.count, 1);
            EXPECT_NEAR(p.value, c.value[ch], 1e-5f);
            const float first = ch == 0 ? c.shape0[0] : 1.0f;
            const float second = ch == 0 ? c.shape0[1] : 1.0f;
            EXPECT_NEAR(p.levelFactors[0], first, 1e-5f);
            EXPECT_NEAR(p.levelFactors[1], second, 1e-5f);
            for (int l = 2; l < 5; ++l) EXPECT_EQ(p.levelFactors[l], 1.0f);
            for (int b = 0; b < 9; ++b)
                if (b != 3) {
                    // The first 32 bytes of every other point must match their state before the
                    // call.
                    EXPECT_EQ(std::memcmp(&eq.curves[ch][b], &before.curves[ch][b], 32), 0) << ch << " " << b;
                }
        }
    }
}

TEST_F(ProfileBuilding, FineTuneOnTwiceTheNoiseGivesTwo) {
    ThreadCounts counts(4);
    Image built, brighter;
    makeFlatArea(built, 128, 128.0f, 5.0f, 14);
    makeFlatArea(brighter, 128, 190.0f, 10.0f, 15);
    ASSERT_TRUE(engine.buildProfile(&built, 1));
    GrowingMemoryStack stack;
    ASSERT_TRUE(engine.fineTune(&brighter, &stack));
    for (int c = 0; c < 3; ++c) {
        // Built at 128 with sigma 5, fine-tuned at 190 with sigma 10: point 6 gets a value near 2
        // and a flat shape, and point 4 keeps the 1 the build left.
        const EqualizerPoint& p = profile.equalizer.curves[c][6];
        EXPECT_NEAR(p.value, 2.0f, 0.2f) << c;
        for (int l = 0; l < 5; ++l) EXPECT_NEAR(p.levelFactors[l], 1.0f, 0.2f) << c << " " << l;
        EXPECT_EQ(profile.equalizer.curves[c][4].value, 1.0f);
    }
}

TEST_F(ProfileBuilding, FineTuneStoppedAfterTheFirstPlaneChangesNothing) {
    Image area;
    makeFlatArea(area, 64, 70.0f, 6.0f, 16);
    const float unit[3][5] = {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
    setProfileRatios(profile, area, 3, unit);
    profile.refreshChecksum();
    const std::vector<uint8_t> before = profileBytes(profile);

    // With three planes, progress reaches 1/3 after the first one, past the mark of 0.3, so the
    // stop comes there.
    StopAtProgress stop(engine, 0.3f);
    engine.terminateNotifier = &stop;
    GrowingMemoryStack stack;
    EXPECT_FALSE(engine.fineTune(&area, &stack));
    engine.terminateNotifier = nullptr;
    EXPECT_EQ(engine.stopRequested.load(), 1);
    EXPECT_NEAR(engine.progress(), 1.0f / 3.0f, 1e-5f);
    EXPECT_EQ(stack.depth[0], 0);
    // The stopped run leaves the profile byte for byte as it was and the stack balanced.
    EXPECT_TRUE(profileBytes(profile) == before);
}

// Without level values to compare against there is no ratio: nothing is filed.
TEST_F(ProfileBuilding, FineTuneNeedsAMeasuredProfileAndAnAreaOf16) {
    Image area, small;
    makeFlatArea(area, 64, 70.0f, 6.0f, 17);
    makeImage(small, 15, 64, 6.0f, 18, [](int64_t, int64_t, int) { return 70.0f; });
    GrowingMemoryStack stack;
    const std::vector<uint8_t> unbuilt = profileBytes(profile);
    EXPECT_FALSE(engine.fineTune(&area, &stack));
    EXPECT_TRUE(profileBytes(profile) == unbuilt);

    const float unit[3][5] = {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
    setProfileRatios(profile, area, 3, unit);
    // A zero level value in channel 2 leaves no ratio for that level, and the call is refused.
    profile.statistics[2].noiseMean[1] = 0.0f;
    const std::vector<uint8_t> zero = profileBytes(profile);
    EXPECT_FALSE(engine.fineTune(&area, &stack));
    EXPECT_TRUE(profileBytes(profile) == zero);

    setProfileRatios(profile, area, 3, unit);
    const std::vector<uint8_t> measured = profileBytes(profile);
    // The 15-wide area is below 16 and refused.
    EXPECT_FALSE(engine.fineTune(&small, &stack));
    EXPECT_TRUE(profileBytes(profile) == measured);

    // A float area with a sample that is not a number measures nothing the equalizer could keep.
    Image damaged;
    damaged.allocate(64, 64, kDepth32f, false, false);
    for (int k = 0; k < 3; ++k) {
        auto* plane = static_cast<float*>(damaged.planes[k]);
        // A float copy of the 8-bit area's samples, read through a byte pointer.
        for (int64_t i = 0; i < 64 * 64; ++i) plane[i] = static_cast<const uint8_t*>(area.planes[k])[i];
    }
    // A single NaN in the second plane is enough to make the call fail.
    static_cast<float*>(damaged.planes[1])[100] = std::nanf("");
    damaged.updateSignature();
    EXPECT_FALSE(engine.fineTune(&damaged, &stack));
    EXPECT_TRUE(profileBytes(profile) == measured);
}

// ---- End to end ----

double psnr(const Image& a, const Image& b) {
    const int64_t n = a.width * a.height;
    double squares = 0.0;
    for (int k = 0; k < 3; ++k) {
        const auto* p = static_cast<const uint8_t*>(a.planes[k]);
        const auto* q = static_cast<const uint8_t*>(b.planes[k]);
        for (int64_t i = 0; i < n; ++i) squares += (double(p[i]) - q[i]) * (double(p[i]) - q[i]);
    }
    return 10.0 * std::log10(255.0 * 255.0 / (squares / double(3 * n)));
}

// A profile built from a flat noisy area, saved to a file and loaded again, removes noise of the same
// strength from a picture.
TEST_F(ProfileBuilding, SavedProfileFiltersAPictureOfTheSameNoise) {
    ThreadCounts counts(4);
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("zc_profile_" + std::to_string(::getpid()) + ".dnp");
    auto smooth = [](int64_t x, int64_t y, int k) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        return 128.0f + 60.0f * std::sin(0.02f * fx + 0.8f * k) * std::cos(0.015f * fy) + 0.1f * fx -
               0.05f * fy;
    };
    Image clean;
    makeImage(clean, 320, 240, 0.0f, 1, smooth);

    FilterSettings full = BuiltInFilterSettings;
    // The full settings turn all eight reduction amounts up to 1.
    for (float* amount :
         {&full.highFreqReductionAmount, &full.midFreqReductionAmount, &full.lowFreqReductionAmount,
          &full.veryLowFreqReductionAmount, &full.ultraLowFreqReductionAmount, &full.luminanceReductionAmount,
          &full.crReductionAmount, &full.cbReductionAmount})
        *amount = 1.0f;

    std::string report = "[ measured ] PSNR dB noisy -> filtered:";
    for (float sigma : {10.0f, 20.0f}) {
        Image area;
        makeFlatArea(area, 256, 128.0f, sigma, 30);
        ASSERT_TRUE(engine.buildProfile(&area, 1));
        ASSERT_EQ(NoiseProfile::saveToFile(profile, file, true), 0);
        NoiseProfile loaded;
        bool needsRebuild = false;
        ASSERT_EQ(NoiseProfile::loadFromFile(loaded, file, &needsRebuild), 0);
        std::filesystem::remove(file);
        // The loaded statistics must equal the built ones byte for byte before the loaded profile
        // is used.
        ASSERT_EQ(std::memcmp(&loaded.statistics, &profile.statistics, sizeof(profile.statistics)), 0);

        Image noisy;
        makeImage(noisy, 320, 240, sigma, 31, smooth);
        const double before = psnr(noisy, clean);
        // The cast gives both pointers one type, so the braced list can deduce its element type.
        for (const FilterSettings* s : {&BuiltInFilterSettings, static_cast<const FilterSettings*>(&full)}) {
            FilterSettings used = *s;
            // Only the spatial filter runs: one picture has no neighbours for the temporal one.
            used.enableSpatialFilter = 1;
            used.enableTemporalFilter = 0;
            FilterEngine filter;
            wireEngine(filter, &loaded, &used);
            Image output;
            ASSERT_TRUE(
                filter.filterImage(&noisy, &noisy, &output, kDepth8u, nullptr, nullptr, nullptr, nullptr, 0));
            const double after = psnr(output, clean);
            // Both the built-in and the full settings must raise the PSNR by more than 1 dB at
            // each strength.
            EXPECT_GT(after, before + 1.0) << "sigma " << sigma;
            char line[96];
            // The buffer of 96 bytes cuts a longer line short rather than overflowing.
            std::snprintf(line, sizeof(line), " sigma %.0f %s %.2f -> %.2f;", sigma,
                          s == &BuiltInFilterSettings ? "built-in" : "full", before, after);
            report += line;
        }
    }
    std::printf("%s\n", report.c_str());
}

} // namespace
