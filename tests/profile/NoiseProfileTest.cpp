/*
 * The tests exercise NoiseProfile and its equalizer. They cover default construction, the upgrade
 * of unset markers, the merge rules a curve point applies in each mode, snapshot, reset and
 * auto-completion, the two quality measures, the content checksum, deep copying, reset and clear,
 * device facts taken from an image, and Exif export. fillProfile sets a value in every checksummed
 * area and refreshes the checksum last. Tests that change a profile afterwards call checksumOf so
 * they compare a fresh checksum rather than the stored one. The merge and quality rules are
 * checked through parameterised tables whose case names become the test names.
 */
#include "profile/NoiseProfile.h"

#include "core/Allocator.h"
#include "core/Checksum.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffDirectory.h"
#include "profile/DeviceText.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Only the count is touched. Values stay at 1 and the flags stay clear, so every point scores as a
// plain good measurement and the equalizer part of the quality becomes 1.
void markAllMeasured(ProfileEqualizer& eq) {
    for (auto& curve : eq.curves) {
        for (EqualizerPoint& p : curve) p.count = 1;
    }
}

// Byte i is seed + 7 * i modulo 256, so seed 11 gives 11, 18, 25 and so on, wrapping after 256.
// Copies can then be checked byte for byte against a fresh call.
std::vector<uint8_t> bytePattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

// Gives the profile a noise sample of three small planes with distinct bytes.
void giveSample(NoiseProfile& p) {
    // Each plane gets its own size and its own seed (1, 11 and 21). A swapped plane or size would
    // therefore show in the later byte and checksum comparisons.
    const int32_t sizes[3] = {37, 64, 5};
    for (int k = 0; k < 3; ++k) {
        auto bytes = bytePattern(static_cast<size_t>(sizes[k]), static_cast<uint8_t>(10 * k + 1));
        // Allocated through Malloc with the sample tag, the same way the profile's own sample
        // planes are held. Assignment and dropNoiseSample are then expected to replace or release
        // these pointers.
        p.samplePlanes[k] = static_cast<uint8_t*>(Malloc(sizes[k], kNoiseSampleTag));
        std::memcpy(p.samplePlanes[k], bytes.data(), bytes.size());
        p.samplePlaneSizes[k] = sizes[k];
    }
    // The 8 x 4 dimensions are not derived from the plane sizes. The tests only check that they
    // are copied and zeroed along with the planes.
    p.sampleWidth = 8;
    p.sampleHeight = 4;
    // Without this flag the planes would be present, but the profile would not report a noise
    // sample.
    p.hasNoiseSample = 1;
}

// A built profile: statistics, tables, equalizer, flags, source facts, texts, metadata and sample.
void fillProfile(NoiseProfile& p) {
    // Model 2 differs from the default of 1, so the copy and checksum tests can see whether the
    // model was carried over.
    p.colorModel = 2;
    p.statistics[0].noiseMean[2] = 3.5f;
    p.statistics[4].patternOffsets[1][2][3] = 7;
    p.channelTables[1][17] = 0.25f;
    p.reservedWords[2] = 9;
    p.ready = 1;
    p.sampleLevelCount = 4;
    p.clipping[2] = 1;
    // Mode 3 (replace) stores the measurement unconditionally, giving this point a count of 1.
    // ResetDataKeepsMeasurementsAndNames later checks that resetData drops this count.
    p.equalizer.curves[1][3].addMeasurement(1.3f, std::array<float, 5>{1, 2, 3, 4, 5}.data(), false, 3);
    p.equalizer.mergeMode = kMergeAverage;
    p.sourceSignature = 0x1234;
    p.scanType = 1;
    p.sourceWidth = 1920;
    p.sourceHeight = 540;
    p.gammaKind = 1;
    p.areaWidth = 200;
    p.areaHeight = 120;
    p.reserved[5] = 3;
    std::strcpy(p.deviceName, "Maker Model");
    std::strcpy(p.description, "ISO level: 200");
    auto meta = bytePattern(300, 99);
    p.cameraMetadata.assign(meta.data(), meta.size());
    giveSample(p);
    // Refreshed last so that contentChecksum matches everything set above; several tests use this
    // stored value as their reference.
    p.refreshChecksum();
}

// Refreshes before reading, so the result reflects the current contents even after a field was
// changed without a refresh.
uint32_t checksumOf(NoiseProfile& p) {
    p.refreshChecksum();
    return p.contentChecksum;
}

TEST(NoiseProfileTest, NewProfileIsEmptyAndUnready) {
    NoiseProfile p;
    EXPECT_EQ(p.ready, 0);
    EXPECT_EQ(p.colorModel, 1);
    EXPECT_EQ(p.hasNoiseSample, 0);
    EXPECT_TRUE(p.cameraMetadata.empty());
    EXPECT_STREQ(p.deviceName, "");
    EXPECT_STREQ(p.description, "");
    EXPECT_EQ(p.equalizer.mergeMode, kMergeReplace);
    EXPECT_EQ(p.equalizer.snapshotHeld, 0);
    EXPECT_EQ(p.quality(), 0.0f);
    for (const NoiseStatistics& s : p.statistics) {
        // ASSERT stops at the first mismatching float of the measured section, which floats()
        // exposes as kMeasuredFloats values, instead of reporting hundreds.
        for (int i = 0; i < NoiseStatistics::kMeasuredFloats; ++i) ASSERT_EQ(s.floats()[i], kUnsetStatistic);
        for (float v : s.patternScore[4]) EXPECT_EQ(v, -1.0f);
        EXPECT_EQ(s.patternOffsets[0][0][0], -1); // byte 255
        EXPECT_EQ(s.patternOffsets[4][7][63], -1);
        EXPECT_EQ(s.matchContrastLow[1][4], -1.0f);
        EXPECT_EQ(s.matchContrastHigh[0][0], -1.0f);
    }
    for (const auto& curve : p.equalizer.curves) {
        for (const EqualizerPoint& q : curve) {
            EXPECT_EQ(q.value, 1.0f);
            for (float f : q.levelFactors) EXPECT_EQ(f, 1.0f);
            EXPECT_EQ(q.count, 0);
            EXPECT_EQ(q.userSet + q.clipped + q.outOfRange, 0);
        }
    }
}

// Only the measured-float section is rewritten, and only values of exactly -1. Other negatives,
// such as the extrapolated -2, and the block-matching section stay as they are.
TEST(NoiseProfileTest, UpgradeUnsetMarkersTouchesOnlyTheMeasurements) {
    NoiseStatistics s;
    // reset first, so every field starts from its default before the markers are planted.
    s.reset();
    s.noiseMean[0] = -1.0f;
    s.directionQ99Widest[4][4][15] = -1.0f; // float 1304, the last measurement
    s.textureQ99[2][2] = -2.0f;             // an extrapolated value, not a marker
    s.upgradeUnsetMarkers();
    EXPECT_EQ(s.noiseMean[0], kUnsetStatistic);
    EXPECT_EQ(s.floats()[1304], kUnsetStatistic);
    EXPECT_EQ(s.textureQ99[2][2], -2.0f);
    EXPECT_EQ(s.patternScore[0][0], -1.0f); // the block-matching section keeps its -1
    EXPECT_EQ(s.matchContrastLow[0][0], -1.0f);
}

// ---- point merging ----

struct MergeCase {
    const char* name;
    // Point before the merge; built with measured or userPoint below.
    EqualizerPoint start;
    // Value of the new measurement.
    float x;
    // Whether the new measurement itself is clipped.
    bool clipped;
    // Merge mode number: 0, 1, 2 and 3 as the case names show, and 7 for an unlisted mode.
    int32_t mode;
    float value;
    int32_t count;
    uint8_t userSet, clippedAfter, outOfRange;
    float level0; // level factor 0 afterwards (start 1.0, new measurement 3.0)
};

// Aggregate order: value, five level factors, count, user-set, clipped, out-of-range, reserved.
constexpr EqualizerPoint measured(float v, int32_t count = 1, uint8_t clipped = 0, uint8_t over = 0) {
    return {v, {1, 1, 1, 1, 1}, count, 0, clipped, over, 0};
}
// Counted, so that only the user-set flag keeps the point from being a good measurement.
constexpr EqualizerPoint userPoint(float v) {
    return {v, {1, 1, 1, 1, 1}, 1, 1, 0, 0, 0};
}

// Worked rows for the table. AverageMerges takes 1.0 with count 2 plus 2.0 to (1.0 + 2.0) / 2 =
// 1.5, not the count-weighted 1.33, and the factors go to (1 + 3) / 2 = 2. AverageAboveThree
// reaches 3.5, which sets outOfRange. A clipped point or an empty point takes the new measurement
// outright, resetting its count to 1. A clipped new measurement is refused unless mode is replace
// or the point is empty.
const MergeCase kMergeCases[] = {
    {"LargerStoresLarger", measured(1.2f), 1.5f, false, 0, 1.5f, 1, 0, 0, 0, 3.0f},
    {"LargerKeepsAgainstClipped", measured(1.2f), 1.5f, true, 0, 1.2f, 1, 0, 0, 0, 1.0f},
    {"LargerKeepsLarger", measured(1.2f), 1.0f, false, 0, 1.2f, 1, 0, 0, 0, 1.0f},
    {"LargerReplacesClippedPoint", measured(1.2f, 4, 1), 0.5f, false, 0, 0.5f, 1, 0, 0, 0, 3.0f},
    {"LargerKeepsOutOfRangePoint", measured(3.5f, 1, 0, 1), 2.0f, false, 0, 3.5f, 1, 0, 0, 1, 1.0f},
    {"SmallerStoresSmaller", measured(1.2f), 1.0f, false, 1, 1.0f, 1, 0, 0, 0, 3.0f},
    {"SmallerKeepsSmaller", measured(1.2f), 1.5f, false, 1, 1.2f, 1, 0, 0, 0, 1.0f},
    {"SmallerKeepsAgainstClipped", measured(1.2f), 1.0f, true, 1, 1.2f, 1, 0, 0, 0, 1.0f},
    {"SmallerStoresIntoEmpty", measured(1.0f, 0), 1.5f, true, 1, 1.5f, 1, 0, 1, 0, 3.0f},
    {"AverageMerges", measured(1.0f, 2), 2.0f, false, 2, 1.5f, 3, 0, 0, 0, 2.0f},
    {"AverageAboveThree", measured(3.0f, 1), 4.0f, false, 2, 3.5f, 2, 0, 0, 1, 2.0f},
    {"AverageKeepsAgainstClipped", measured(1.0f, 2), 2.0f, true, 2, 1.0f, 2, 0, 0, 0, 1.0f},
    {"AverageStopsCountingAtTheBound", measured(1.0f, EqualizerPoint::kMaxCount), 2.0f, false, 2, 1.5f,
     EqualizerPoint::kMaxCount, 0, 0, 0, 2.0f},
    {"AverageStoresOverClipped", measured(1.0f, 2, 1), 2.0f, false, 2, 2.0f, 1, 0, 0, 0, 3.0f},
    {"ReplaceStoresClipped", measured(1.0f, 5), 3.5f, true, 3, 3.5f, 1, 0, 1, 1, 3.0f},
    {"UnknownModeChangesNothing", measured(1.0f, 2), 2.0f, false, 7, 1.0f, 2, 0, 0, 0, 1.0f},
    // A user-set point takes the new value in every mode.
    {"UserSetLarger", userPoint(0.8f), 0.5f, false, 0, 0.5f, 1, 0, 0, 0, 3.0f},
    {"UserSetSmaller", userPoint(0.8f), 1.5f, false, 1, 1.5f, 1, 0, 0, 0, 3.0f},
    {"UserSetAverage", userPoint(0.8f), 0.5f, false, 2, 0.5f, 1, 0, 0, 0, 3.0f},
    {"UserSetReplace", userPoint(0.8f), 0.5f, false, 3, 0.5f, 1, 0, 0, 0, 3.0f},
};

class MergeTest : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, AddMeasurement) {
    const MergeCase& c = GetParam();
    // Works on a copy because the table entries are const and shared by all instances.
    EqualizerPoint p = c.start;
    // All five factors are 3 against a start of 1. level0 is therefore 3 when the measurement is
    // stored, 1 when it is refused and 2 when it is averaged.
    const float f[5] = {3.0f, 3.0f, 3.0f, 3.0f, 3.0f};
    p.addMeasurement(c.x, f, c.clipped, c.mode);
    EXPECT_FLOAT_EQ(p.value, c.value);
    EXPECT_EQ(p.count, c.count);
    EXPECT_EQ(p.userSet, c.userSet);
    EXPECT_EQ(p.clipped, c.clippedAfter);
    EXPECT_EQ(p.outOfRange, c.outOfRange);
    for (float v : p.levelFactors) EXPECT_FLOAT_EQ(v, c.level0);
}

// gtest requires generated names to be unique and made only of letters, digits and underscores,
// which every case name in kMergeCases is.
INSTANTIATE_TEST_SUITE_P(Modes, MergeTest, testing::ValuesIn(kMergeCases),
                         [](const testing::TestParamInfo<MergeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(NoiseProfileTest, InitMarksTheValueAsEntered) {
    EqualizerPoint p = measured(1.0f, 3, 1);
    // init overwrites value and flags together: count 0, user-set on, clipped off, and outOfRange
    // set here because 3.5 exceeds 3, as in the merge rows.
    p.init(3.5f);
    EXPECT_EQ(p.value, 3.5f);
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.userSet, 1);
    EXPECT_EQ(p.clipped, 0);
    EXPECT_EQ(p.outOfRange, 1);
}

// ---- equalizer operations ----

TEST(NoiseProfileTest, SnapshotRestoreAndReset) {
    NoiseProfile p;
    ProfileEqualizer& eq = p.equalizer;
    eq.curves[2][8].init(2.0f);
    // capture copies every point into the snapshot and sets snapshotHeld.
    EqualizerSnapshot::capture(eq);
    EXPECT_EQ(eq.snapshotHeld, 1);
    eq.curves[2][8].init(0.5f);
    eq.curves[0][0].count = 4;
    // restore brings back every field of every point, including the count changed after capture,
    // and clears snapshotHeld.
    EqualizerSnapshot::restore(eq);
    EXPECT_EQ(eq.snapshotHeld, 0);
    EXPECT_EQ(eq.curves[2][8].value, 2.0f);
    EXPECT_EQ(eq.curves[0][0].count, 0);

    EqualizerSnapshot::capture(eq);
    eq.mergeMode = kMergeKeepSmaller;
    // reset returns the points to their defaults and clears snapshotHeld. The merge mode and the
    // snapshot contents stay as they were.
    eq.reset();
    EXPECT_EQ(eq.curves[2][8].value, 1.0f);
    EXPECT_EQ(eq.curves[2][8].userSet, 0);
    EXPECT_EQ(eq.snapshotHeld, 0);
    EXPECT_EQ(eq.mergeMode, kMergeKeepSmaller);    // reset leaves the merge mode
    // The snapshot stores the curves flat with nine points each, so curves[2][8] is index 2 * 9 +
    // 8 = 26.
    EXPECT_EQ(eq.snapshot.points[26].value, 2.0f); // and the snapshot
}

TEST(NoiseProfileTest, AutoCompleteFitsEveryCurve) {
    // Both refill settings run on fresh profiles; only the user-set point's result depends on it.
    for (bool refill : {false, true}) {
        SCOPED_TRACE(refill);
        NoiseProfile p;
        ProfileEqualizer& eq = p.equalizer;
        const float f[5] = {1, 1, 1, 1, 1};
        // Replace mode stores each value outright: curve k gets 1 + k at point 4 and nothing else
        // measured.
        for (int k = 0; k < 3; ++k) eq.curves[k][4].addMeasurement(1.0f + k, f, false, kMergeReplace);
        eq.curves[2][0].init(0.3f);
        // Each curve's single measurement spreads to its other points. With refill false the
        // user-set 0.3 survives; with refill true it too takes its curve's 3.0.
        eq.autoComplete(refill);
        EXPECT_EQ(eq.curves[0][8].value, 1.0f);
        EXPECT_EQ(eq.curves[1][0].value, 2.0f);
        EXPECT_EQ(eq.curves[2][8].value, 3.0f);
        EXPECT_EQ(eq.curves[2][0].value, refill ? 3.0f : 0.3f);
    }
}

TEST(NoiseProfileTest, PointScore) {
    // Value initialisation followed by reset gives the default points, none of them counted.
    ProfileEqualizer eq{};
    eq.reset();
    EXPECT_EQ(equalizerQuality(eq), 0.0f); // nothing measured

    markAllMeasured(eq);
    // With 27 points (three curves of nine), each good counted point adds 1/27, so all 27 give 1.
    EXPECT_NEAR(equalizerQuality(eq), 1.0f, 1e-6f);

    // The first matching rule counts: clipped and out of range before a zero value before the count.
    eq.curves[0][0].clipped = 1;  // -1/27
    eq.curves[0][1].value = 0.0f; // -1/81
    eq.curves[0][2].count = 0;    // user-set without a count: +1/81
    eq.curves[0][2].userSet = 1;
    eq.curves[1][3].outOfRange = 1; // -1/27
    eq.curves[2][4].userSet = 1;    // counted: +1/27
    eq.curves[0][5].value = 0.0f;   // zero but clipped: -1/27 only
    eq.curves[0][5].clipped = 1;
    // 22 counted points, 3 of them flagged, one zero and one user-set.
    EXPECT_NEAR(equalizerQuality(eq), (22.0f - 3.0f) / 27.0f - 1.0f / 81.0f + 1.0f / 81.0f, 1e-6f);

    // Every point flagged gives a total of -1, which is reported as 0.
    for (auto& curve : eq.curves) {
        for (EqualizerPoint& q : curve) q.clipped = 1;
    }
    EXPECT_EQ(equalizerQuality(eq), 0.0f); // negative scores count as 0
}

// ---- quality ----

struct QualityCase {
    const char* name;
    // Applied after the shared base setup in the QualityTest fixture, so each case changes only
    // what it names.
    std::function<void(NoiseProfile&)> setUp;
    float expected;
};

// Block 3 + k at level L: a 99% quantile twice the divisor above the median gives the channel average 2.
void setLevelRatio(NoiseProfile& p, int block, int level, float q99) {
    p.statistics[block].noiseQ99[level] = q99;
    p.statistics[block].noiseMedian[level] = 1.0f;
}

// Each row changes one thing on a ready, five-level, fully counted profile whose base quality is
// 1. Each clipping flag halves the result (0.5, then 0.25), an uncounted equalizer halves it, an
// unready profile gives 0, and two levels instead of five give 2 / 5 = 0.4.
const QualityCase kQualityCases[] = {
    {"AllMeasuredFiveLevels", [](NoiseProfile&) {}, 1.0f},
    {"OneClippingFlagHalves", [](NoiseProfile& p) { p.clipping[1] = 1; }, 0.5f},
    {"TwoClippingFlagsQuarter", [](NoiseProfile& p) { p.clipping[0] = p.clipping[2] = 1; }, 0.25f},
    {"NoMeasuredPointsHalveTheFactor", [](NoiseProfile& p) { p.equalizer.reset(); }, 0.5f},
    {"NotReady", [](NoiseProfile& p) { p.ready = 0; }, 0.0f},
    {"FewerLevels", [](NoiseProfile& p) { p.sampleLevelCount = 2; }, 0.4f},
    // Brightness channel 0 (Y): from level 1, divisor 1.8: r = 3.6 / 1.8 = 2 -> q = 0.5.
    // Colour channel 1: from level 2, step 0.6: spreads 0.9 / 0.6 = 1.5, 0.72 / 0.36 = 2 -> a = 2,
    // q = 0.5 * 0.5 + 0.5 = 0.75; level 3 has no noise and ends the list.
    // Area 100 x 64: size factor 3.
    {"ChannelAveragesAndAreaSize",
     [](NoiseProfile& p) {
         setLevelRatio(p, 3, 1, 3.6f);
         p.statistics[3].scaleSpread[1][1] = -1.0f;
         setLevelRatio(p, 4, 2, 1.0f);
         p.statistics[4].scaleSpread[2][1] = 0.9f;
         p.statistics[4].scaleSpread[2][2] = 0.72f;
         p.statistics[4].scaleSpread[2][3] = -1.0f;
         p.statistics[4].noiseQ99[3] = 0.0f;
         p.areaWidth = 100;
         p.areaHeight = 64;
     },
     (1.0f * 1.25f * 1.5f + 0.25f) / 3.625f * 3.0f / 5.0f},
    // A small area: (9 - 2) / 14 = 0.5.
    {"SmallArea",
     [](NoiseProfile& p) {
         p.areaWidth = 9;
         p.areaHeight = 300;
     },
     0.1f},
    // Below 2 pixels, and for a side gone negative, the size factor is 0 (never below).
    {"AreaOfOnePixel",
     [](NoiseProfile& p) {
         p.areaWidth = 1;
         p.areaHeight = 300;
     },
     0.0f},
    {"NegativeAreaSide",
     [](NoiseProfile& p) {
         p.areaWidth = 300;
         // INT32_MIN as a side must still give the size factor 0, as any negative side does.
         p.areaHeight = INT32_MIN;
     },
     0.0f},
    {"LargeArea",
     [](NoiseProfile& p) {
         p.areaWidth = 256;
         p.areaHeight = 4000;
         // A single level with a large area still reaches 1.0, so the area factor offsets the
         // lower level count here.
         p.sampleLevelCount = 1;
     },
     1.0f},
    // Model 0: channel 1 (G) is a brightness channel and starts at level 1.
    {"ModelZeroTreatsEveryChannelAsBrightness",
     [](NoiseProfile& p) {
         p.colorModel = 0;
         setLevelRatio(p, 4, 1, 3.6f);
     },
     (1.5f * 1.0f * 1.5f + 0.25f) / 3.625f},
    // Model 1: the same statistics are ignored, colour channels start at level 2.
    {"ModelOneColourChannelsStartAtLevelTwo", [](NoiseProfile& p) { setLevelRatio(p, 4, 1, 3.6f); }, 1.0f},
};

class QualityTest : public testing::TestWithParam<QualityCase> {};

TEST_P(QualityTest, Quality) {
    NoiseProfile p;
    p.ready = 1;
    p.sampleLevelCount = 5;
    markAllMeasured(p.equalizer);
    GetParam().setUp(p);
    // The tolerance absorbs float rounding in the longer expected formulas of the table.
    EXPECT_NEAR(p.quality(), GetParam().expected, 2e-6f);
}

INSTANTIATE_TEST_SUITE_P(Cases, QualityTest, testing::ValuesIn(kQualityCases),
                         [](const testing::TestParamInfo<QualityCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(NoiseProfileTest, QualityDetailsByHand) {
    NoiseProfile p;
    // Model 0 treats every channel as brightness, so all three channels use the same level range.
    p.colorModel = 0;
    const float n[3] = {1.0f, 2.0f, 2.0f};
    for (int L = 0; L < 5; ++L) {
        for (int k = 0; k < 3; ++k) {
            p.statistics[k].noiseMean[L] = n[k];
            p.statistics[3 + k].noiseMean[L] = k == 0 ? 2.0f : n[k]; // channel 0 weight 4, others 1
        }
    }
    // Curve 1 values of 2 double channel 1's noise of 2, giving (2 * 2)^2 = 16 per point.
    for (EqualizerPoint& q : p.equalizer.curves[1]) q.value = 2.0f;
    p.equalizer.curves[2][4].levelFactors[3] = 3.0f;

    // The scalar outputs start at -1 so that a value qualityDetails failed to write would not pass
    // as a result.
    float overall = -1, raw = -1, levels[5], c1 = -1, c2 = -1, c3 = -1;
    p.qualityDetails(&overall, &raw, levels, &c1, &c2, &c3);

    // Per level the squared noise of the 9 points: channel 0: 1, channel 1: (2 * 2)^2 = 16,
    // channel 2: 4, except point 4 at level 3: (2 * 3)^2 = 36.
    const float e = 1.0f + 16.0f + 4.0f;
    // Level 3 averages nine points: nine of 1, nine of 16, eight of 4 and one of 36, which is (9 +
    // 144 + 32 + 36) / 9.
    const float e3 = (9.0f * 1.0f + 9.0f * 16.0f + 8.0f * 4.0f + 36.0f) / 9.0f;
    for (int L = 0; L < 5; ++L) EXPECT_NEAR(levels[L], std::sqrt(L == 3 ? e3 : e), 1e-5f) << L;
    // Overall sums four ordinary levels and level 3 before the square root.
    EXPECT_NEAR(overall, std::sqrt(4.0f * e + e3), 1e-5f);
    // The raw value ignores the equalizer: each level gives 1^2 + 2^2 + 2^2 = 9, and five levels
    // give 45.
    EXPECT_NEAR(raw, std::sqrt(5.0f * 9.0f), 1e-5f);
    // Channel 2 has four ordinary levels of 4 plus level 3's (8 * 4 + 36) / 9 = 68/9. Channel 0
    // carries weight 4 from block 3.
    const float ch[3] = {std::sqrt(5.0f * 1.0f * 4.0f), std::sqrt(5.0f * 16.0f),
                         std::sqrt(4.0f * 4.0f + 68.0f / 9.0f)};
    const float norm = std::sqrt(ch[0] * ch[0] + ch[1] * ch[1] + ch[2] * ch[2]);
    // The channel values are scaled so that their squares sum to overall squared.
    const float scale = std::sqrt(4.0f * e + e3) / norm;
    EXPECT_NEAR(c1, ch[0] * scale, 1e-5f);
    EXPECT_NEAR(c2, ch[1] * scale, 1e-5f);
    EXPECT_NEAR(c3, ch[2] * scale, 1e-5f);
}

TEST(NoiseProfileTest, QualityDetailsOfAProfileWithoutMeasuredNoiseAreZeroNotNaN) {
    NoiseProfile p; // no noise measured at all
    // Every noise mean is zero, so the channel normalisation would otherwise divide zero by zero.
    for (NoiseStatistics& s : p.statistics)
        for (float& m : s.noiseMean) m = 0.0f;
    float overall = -1, raw = -1, levels[5], c1 = -1, c2 = -1, c3 = -1;
    p.qualityDetails(&overall, &raw, levels, &c1, &c2, &c3);
    EXPECT_EQ(overall, 0.0f);
    EXPECT_EQ(raw, 0.0f);
    EXPECT_EQ(c1, 0.0f);
    EXPECT_EQ(c2, 0.0f);
    EXPECT_EQ(c3, 0.0f);
}

// ---- content checksum and copies ----

TEST(NoiseProfileTest, ChecksumDoesNotDependOnTheMemoryBefore) {
    // Storage pre-filled with 0xAB receives a profile through placement new. A checksummed byte
    // left unwritten by the constructor and fillProfile would therefore differ from the normally
    // constructed profile.
    alignas(NoiseProfile) unsigned char storage[sizeof(NoiseProfile)];
    std::memset(storage, 0xAB, sizeof(storage));
    NoiseProfile* dirty = new (storage) NoiseProfile;
    NoiseProfile clean;
    fillProfile(*dirty);
    fillProfile(clean);
    EXPECT_EQ(dirty->contentChecksum, clean.contentChecksum);
    // The explicit destructor call matches the placement new, since storage itself is not a
    // NoiseProfile.
    dirty->~NoiseProfile();
}

TEST(NoiseProfileTest, CopyIsDeep) {
    // Heap allocation lets the source be destroyed before the checks, so the copy cannot be
    // reading the source's buffers.
    auto source = std::make_unique<NoiseProfile>();
    fillProfile(*source);
    EqualizerSnapshot::capture(source->equalizer);
    // Set only on the source to show that assignment does not carry byteOrderMarker over.
    source->byteOrderMarker = 1;
    const uint32_t checksum = source->contentChecksum;

    NoiseProfile copy;
    giveSample(copy); // replaced, not leaked
    copy = *source;
    // Distinct pointers show that the planes and the metadata were duplicated rather than shared.
    EXPECT_NE(copy.samplePlanes[0], source->samplePlanes[0]);
    EXPECT_NE(copy.cameraMetadata.data, source->cameraMetadata.data);
    EXPECT_EQ(copy.byteOrderMarker, 0);
    source.reset();

    EXPECT_EQ(copy.contentChecksum, checksum);
    EXPECT_EQ(checksumOf(copy), checksum); // the copied contents really are equal
    EXPECT_EQ(copy.hasNoiseSample, 1);
    EXPECT_EQ(copy.sampleWidth, 8);
    EXPECT_EQ(copy.samplePlaneSizes[1], 64);
    EXPECT_EQ(std::vector<uint8_t>(copy.samplePlanes[1], copy.samplePlanes[1] + 64), bytePattern(64, 11));
    EXPECT_EQ(
        std::vector<uint8_t>(copy.cameraMetadata.data, copy.cameraMetadata.data + copy.cameraMetadata.size),
        bytePattern(300, 99));
    EXPECT_EQ(copy.equalizer.snapshotHeld, 1);
    EXPECT_EQ(copy.equalizer.mergeMode, kMergeAverage);
    EXPECT_EQ(copy.sourceSignature, 0x1234u);
    EXPECT_EQ(copy.reserved[5], 3);
    EXPECT_STREQ(copy.description, "ISO level: 200");

    // A profile without a sample or metadata leaves none behind.
    NoiseProfile empty;
    // Assigning a profile without sample or metadata must release the copy's own and zero the
    // sample dimensions.
    copy = empty;
    EXPECT_EQ(copy.hasNoiseSample, 0);
    EXPECT_EQ(copy.samplePlanes[0], nullptr);
    EXPECT_EQ(copy.sampleWidth, 0);
    EXPECT_EQ(copy.sampleHeight, 0);
    EXPECT_TRUE(copy.cameraMetadata.empty());
    EXPECT_EQ(checksumOf(copy), checksumOf(empty));
}

TEST(NoiseProfileTest, DroppingTheSampleRemovesExactlyItsTerms) {
    NoiseProfile p;
    fillProfile(p);
    uint32_t sampleTerms = 0;
    for (int k = 0; k < 3; ++k) {
        std::vector<uint8_t> plane(p.samplePlanes[k], p.samplePlanes[k] + p.samplePlaneSizes[k]);
        // Each plane is checksummed on its own. The sum wraps modulo 2^32, like the content
        // checksum that is built from these terms.
        sampleTerms += checksum32(plane.data(), static_cast<int64_t>(plane.size()));
    }
    const uint32_t before = p.contentChecksum;
    p.dropNoiseSample();
    EXPECT_EQ(p.hasNoiseSample, 0);
    EXPECT_EQ(p.samplePlanes[2], nullptr);
    EXPECT_EQ(p.sampleWidth, 0);
    EXPECT_EQ(p.sampleHeight, 0);
    // The content checksum is a sum of terms, so removing the sample lowers it by exactly the
    // three plane terms, in unsigned arithmetic.
    EXPECT_EQ(before - p.contentChecksum, sampleTerms);
}

TEST(NoiseProfileTest, ChecksumCoversTheContentsOnly) {
    NoiseProfile base;
    fillProfile(base);
    const uint32_t reference = base.contentChecksum;

    // The fields listed here lie outside the checksummed contents: changing them must leave the
    // checksum equal to base's.
    const std::pair<const char*, std::function<void(NoiseProfile&)>> ignored[] = {
        {"snapshot", [](NoiseProfile& p) { EqualizerSnapshot::capture(p.equalizer); }},
        {"merge mode", [](NoiseProfile& p) { p.equalizer.mergeMode = kMergeKeepLarger; }},
        {"source signature", [](NoiseProfile& p) { p.sourceSignature = 77; }},
        {"reserved bytes", [](NoiseProfile& p) { p.reserved[0] = 1; }},
    };
    for (const auto& [name, change] : ignored) {
        NoiseProfile p;
        // Each change works on a fresh copy, so base and its reference checksum stay untouched
        // across all the entries.
        p = base;
        change(p);
        EXPECT_EQ(checksumOf(p), reference) << name;
    }

    // Each entry flips one covered field, from the colour model to the last sample byte, and must
    // change the checksum.
    const std::pair<const char*, std::function<void(NoiseProfile&)>> covered[] = {
        {"colour model", [](NoiseProfile& p) { p.colorModel = 1; }},
        {"statistics", [](NoiseProfile& p) { p.statistics[5].matchContrastHigh[1][4] = 0.5f; }},
        {"channel table", [](NoiseProfile& p) { p.channelTables[2][50] = 1.0f; }},
        {"reserved word", [](NoiseProfile& p) { p.reservedWords[0] = 1; }},
        {"ready", [](NoiseProfile& p) { p.ready = 0; }},
        {"level count", [](NoiseProfile& p) { p.sampleLevelCount = 5; }},
        {"last clipping flag", [](NoiseProfile& p) { p.clipping[2] = 0; }},
        {"curve point", [](NoiseProfile& p) { p.equalizer.curves[2][8].reserved = 1; }},
        {"scan type", [](NoiseProfile& p) { p.scanType = 3; }},
        {"source width", [](NoiseProfile& p) { p.sourceWidth = 1; }},
        {"gamma kind", [](NoiseProfile& p) { p.gammaKind = 0; }},
        {"area height", [](NoiseProfile& p) { p.areaHeight = 1; }},
        {"device name", [](NoiseProfile& p) { p.deviceName[0] = 'm'; }},
        {"description", [](NoiseProfile& p) { std::strcat(p.description, "\n"); }},
        {"metadata", [](NoiseProfile& p) { p.cameraMetadata.data[299] ^= 1; }},
        {"sample", [](NoiseProfile& p) { p.samplePlanes[2][4] ^= 1; }},
    };
    for (const auto& [name, change] : covered) {
        NoiseProfile p;
        p = base;
        change(p);
        EXPECT_NE(checksumOf(p), reference) << name;
    }
}

// ---- reset, clear and source facts ----

TEST(NoiseProfileTest, ResetDataKeepsMeasurementsAndNames) {
    NoiseProfile p;
    fillProfile(p);
    // resetData clears readiness, sample, metadata, equalizer counts and source facts. It keeps
    // statistics, channel tables, area and texts, and refreshes the checksum itself.
    p.resetData();
    EXPECT_EQ(p.ready, 0);
    EXPECT_EQ(p.hasNoiseSample, 0);
    EXPECT_EQ(p.sampleWidth, 0);
    EXPECT_TRUE(p.cameraMetadata.empty());
    EXPECT_EQ(p.equalizer.curves[1][3].count, 0);
    EXPECT_EQ(p.sourceSignature, 0u);
    EXPECT_EQ(p.scanType, 0);
    EXPECT_EQ(p.sourceWidth, 0u);
    EXPECT_EQ(p.gammaKind, 0);
    EXPECT_EQ(p.statistics[0].noiseMean[2], 3.5f);
    EXPECT_EQ(p.channelTables[1][17], 0.25f);
    EXPECT_EQ(p.areaWidth, 200);
    EXPECT_STREQ(p.deviceName, "Maker Model");
    const uint32_t afterReset = p.contentChecksum;
    // Recomputing gives the stored value, showing that resetData left the checksum current.
    EXPECT_EQ(checksumOf(p), afterReset);

    // clear goes further and also empties the texts; it, too, refreshes the checksum, which the
    // next two checks confirm.
    p.clear();
    EXPECT_STREQ(p.deviceName, "");
    EXPECT_STREQ(p.description, "");
    EXPECT_NE(p.contentChecksum, afterReset);
    EXPECT_EQ(checksumOf(p), p.contentChecksum);
}

// Sets the image facts that setDeviceInfo copies into the profile, and returns the same image so
// it can be passed inline.
ImageIO& videoFrame(ImageIO& image) {
    image.width = 720;
    image.height = 576;
    image.scanType = 3;
    image.gammaKind = 1;
    image.signature = 0xABCD;
    return image;
}

TEST(NoiseProfileTest, DeviceInfoFromVideo) {
    NoiseProfile p;
    std::memset(p.deviceName, 'x', sizeof(p.deviceName)); // an unterminated field is fully replaced
    ImageIO image;
    // Without an Exif marker and with true, the name becomes the generic device text and the
    // description comes from videoProfileText built from size, scan type and gamma.
    p.setDeviceInfo(videoFrame(image), true);
    EXPECT_TRUE(p.cameraMetadata.empty());
    EXPECT_EQ(p.sourceSignature, 0xABCDu);
    EXPECT_EQ(p.scanType, 3);
    EXPECT_EQ(p.sourceWidth, 720u);
    EXPECT_EQ(p.sourceHeight, 576u);
    EXPECT_EQ(p.gammaKind, 1);
    EXPECT_STREQ(p.deviceName, "Unspecified device");
    // Even after a field full of 'x', the last byte is a terminator.
    EXPECT_EQ(p.deviceName[NoiseProfile::kNameBytes - 1], 0);
    EXPECT_EQ(std::string(p.description), videoProfileText(720, 576, 3, 1));
    EXPECT_EQ(p.contentChecksum, checksumOf(p));
}

TEST(NoiseProfileTest, DeviceInfoKeepsTheExifBlockAndTheOldNamesWithoutFacts) {
    NoiseProfile p;
    std::strcpy(p.deviceName, "Old name");
    std::strcpy(p.description, "Old text");
    ImageIO image;
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // 0xE1 is the JPEG APP1 marker, where Exif blocks are kept.
    ASSERT_TRUE(image.markers.add(0xE1, app1.data(), static_cast<uint32_t>(app1.size())));
    p.setDeviceInfo(videoFrame(image), false);
    // The source's structure has an empty directory: the block is a TIFF header without one.
    const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // The stored block is the eight-byte TIFF header alone; the "Exif" prefix and the empty
    // directory are not kept.
    ASSERT_EQ(p.cameraMetadata.size, sizeof header);
    EXPECT_EQ(std::memcmp(p.cameraMetadata.data, header, sizeof header), 0);
    EXPECT_STREQ(p.deviceName, "Old name"); // a block without camera facts leaves the texts
    EXPECT_STREQ(p.description, "Old text");
    EXPECT_EQ(p.sourceWidth, 720u);
    EXPECT_EQ(p.contentChecksum, checksumOf(p));

    // The stored facts rebuild the texts in either mode.
    p.setDeviceNameMode(true);
    EXPECT_STREQ(p.deviceName, "Unspecified device");
    EXPECT_EQ(std::string(p.description), videoProfileText(720, 576, 3, 1));
}

// A block that cannot be written leaves the profile without one, not with the previous image's.
TEST(NoiseProfileTest, DeviceInfoEmptiesTheBlockItCannotWrite) {
    // A TIFF structure whose main directory holds Make "Zephra", after the APP1 "Exif" header.
    const std::string camera(
        "Exif\0\0II*\0\x08\0\0\0\x01\0\x0F\x01\x02\0\x07\0\0\0\x1A\0\0\0\0\0\0\0Zephra\0", 39);
    ImageIO first;
    ASSERT_TRUE(first.markers.add(0xE1, camera.data(), static_cast<uint32_t>(camera.size())));

    ImageIO tooLarge; // a kept TIFF directory with more than the profile's buffer holds
    tooLarge.tiffDirectory = new TiffDirectory(nullptr, 0, 0);
    // The tag's payload alone fills kMaxCameraMetadata, so the directory with its header and entry
    // cannot fit.
    tooLarge.tiffDirectory->addTag(
        TiffTagEntryT<std::vector<char>>(50000, kTiffUndefined, NoiseProfile::kMaxCameraMetadata,
                                         std::vector<char>(NoiseProfile::kMaxCameraMetadata, 'x')));
    ImageIO damaged; // an Exif block whose TIFF header is not one
    // Explicit length again, for the embedded NULs.
    const std::string bad("Exif\0\0XX*\0\x08\0\0\0", 14);
    ASSERT_TRUE(damaged.markers.add(0xE1, bad.data(), static_cast<uint32_t>(bad.size())));

    // Each failing source follows a profile that already holds the first image's block, so leaving
    // that block in place would be caught.
    for (ImageIO* next : {&tooLarge, &damaged}) {
        NoiseProfile p;
        p.setDeviceInfo(first, false);
        ASSERT_FALSE(p.cameraMetadata.empty());
        p.setDeviceInfo(*next, false);
        EXPECT_TRUE(p.cameraMetadata.empty());
        EXPECT_EQ(p.contentChecksum, checksumOf(p));
    }
}

TEST(NoiseProfileTest, SaveExifToFile) {
    // The process id in the directory name keeps concurrent test runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("zc_exif_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    NoiseProfile p;
    // With no metadata, 0 is returned and no file is created.
    EXPECT_EQ(p.saveExifToFile(dir / "empty.exif"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.exif")); // nothing to write, no file

    const auto bytes = bytePattern(1000, 5);
    p.cameraMetadata.assign(bytes.data(), bytes.size());
    EXPECT_EQ(p.saveExifToFile(dir / "camera.exif"), 0);
    std::ifstream in(dir / "camera.exif", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
    // 1 means the file could not be opened, here because the parent directory does not exist.
    EXPECT_EQ(p.saveExifToFile(dir / "missing" / "camera.exif"), 1);                       // cannot be opened
    // On Linux, writes to /dev/full fail for lack of space. The check runs only where that device
    // exists and expects code 2.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(p.saveExifToFile("/dev/full"), 2); // no room
    }
    // Removes the directory and every file written into it.
    std::filesystem::remove_all(dir);
}

} // namespace
