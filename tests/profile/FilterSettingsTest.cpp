/*
 * Checks FilterSettings, a 2828-byte record of filter settings. The tests cover the built-in,
 * default and tuning-assist records, byte equality and the checksum, and the digest that leaves
 * out fields unable to change filtering. They also cover the effective values under the tuning
 * assists, loading with version upgrades and range repair, the temporal window radius, the version
 * signatures and the texture tile tables. Many expectations are written against raw byte offsets
 * rather than field names, so a field moved in the declaration fails here. Records are compared
 * byte by byte, padding included, through firstDifference.
 */
#include "profile/FilterSettings.h"

#include "core/Checksum.h"
#include "profile/TextureTile.h"
#include "profile/VersionSignature.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

namespace {

using Edit = std::function<void(FilterSettings&)>;

// Offset of the first byte in which the records differ, or -1.
int firstDifference(const FilterSettings& a, const FilterSettings& b) {
    // Walks every byte of both records, padding included, so a failure message can point at a
    // field by its offset.
    for (size_t i = 0; i < sizeof(FilterSettings); ++i) {
        if (a.bytes()[i] != b.bytes()[i]) return static_cast<int>(i);
    }
    return -1;
}

void setCode(FilterSettings& s, const char* code) {
    // Copies four bytes, so a three-character literal brings its terminating zero along and a
    // four-character one fills the field with no zero.
    std::memcpy(s.versionCode, code, 4);
}

// memcpy writes the float's bytes at any offset, aligned or not.
void putFloat(uint8_t* p, size_t at, float v) {
    std::memcpy(p + at, &v, 4);
}

TEST(FilterSettingsTest, BuiltInRecordHoldsExactlyTheDefaultsByOffset) {
    // Built from raw offsets, independently of the field declarations.
    uint8_t expected[2828] = {};
    // Floats at their offsets. Every other byte of the record stays zero unless set below.
    for (auto [at, v] : std::initializer_list<std::pair<size_t, float>>{
             {4, 1.0f},   {8, 1.0f},   {12, 1.0f},  {16, 1.0f},  {20, 1.0f},   {24, 1.0f},  {28, 1.0f},
             {32, 1.0f},  {36, 1.0f},  {48, 1.0f},  {52, 1.0f},  {56, 1.0f},   {60, 0.4f},  {64, 0.8f},
             {68, 0.8f},  {76, 1.5f},  {80, 1.5f},  {84, 1.0f},  {88, 1.0f},   {92, 1.0f},  {100, 0.5f},
             {104, 0.3f}, {116, 1.0f}, {128, 1.0f}, {132, 1.0f}, {136, 1.0f},  {140, 1.0f}, {148, 1.0f},
             {160, 1.0f}, {212, 1.0f}, {224, 1.5f}, {236, 0.5f}, {272, 0.75f}, {276, 1.0f}, {280, 1.0f},
             {284, 1.0f}, {296, 1.0f}, {300, 1.0f}, {312, 0.85f}}) {
        putFloat(expected, at, v);
    }
    // Single bytes that hold 1. Among them are the switches at 72 and 144 and the bytes the digest
    // test treats as collapsed groups.
    for (size_t at : {0,   72,  145, 172, 173, 174, 175, 176, 177, 178, 179, 180,
                      181, 182, 184, 185, 205, 240, 241, 242, 243, 244, 245, 288}) {
        expected[at] = 1;
    }
    expected[208] = 2; // radius
    // The code "805" with its terminating zero fills bytes 776 to 779.
    std::memcpy(expected + 776, "805", 4);

    // ASSERT stops at the first wrong byte, so one misplaced field gives one message instead of
    // one per byte.
    for (size_t i = 0; i < sizeof expected; ++i) {
        ASSERT_EQ(BuiltInFilterSettings.bytes()[i], expected[i]) << "byte " << i;
    }
    EXPECT_TRUE(FilterSettings::equals(DefaultFilterSettings, BuiltInFilterSettings));
}

// The tuning-assist record is the built-in one with exactly these five amounts changed.
// spatialQualityMode is also checked on its own to be 0.
TEST(FilterSettingsTest, TuningAssistRecordDiffersOnlyInItsAmounts) {
    FilterSettings expected = BuiltInFilterSettings;
    expected.veryLowFreqReductionAmount = 1.0f;
    expected.ultraLowFreqReductionAmount = 1.0f;
    expected.luminanceReductionAmount = 0.9f;
    expected.crReductionAmount = 0.9f;
    expected.cbReductionAmount = 0.9f;
    EXPECT_EQ(firstDifference(TuningAssistFilterSettings, expected), -1);
    EXPECT_EQ(TuningAssistFilterSettings.spatialQualityMode, 0);
}

TEST(FilterSettingsTest, EqualsAndChecksumSeeEveryByteIncludingPadding) {
    FilterSettings a = BuiltInFilterSettings;
    a.pad289[3] = 7; // padding is part of the stored bytes
    EXPECT_FALSE(FilterSettings::equals(a, BuiltInFilterSettings));
    EXPECT_NE(FilterSettings::checksum(a), FilterSettings::checksum(BuiltInFilterSettings));
    // The checksum is checksum32 over all 2828 bytes.
    EXPECT_EQ(FilterSettings::checksum(a), checksum32(a.bytes(), 2828));
}

// One row per field or byte. setup puts both records into a state, such as a filter switched off
// or an assist on, and change alters one field of the second record only.
struct DigestCase {
    const char* name;
    Edit setup;  // applied to both records
    Edit change; // applied to the second one only
    bool same;   // whether the digests must stay equal
};

// Setups shared by several rows below.
void noSetup(FilterSettings&) {}
void temporalOff(FilterSettings& s) {
    s.enableTemporalFilter = 0;
}
void noiseLevelAssist(FilterSettings& s) {
    s.noiseLevelTuningAssist = 1;
}
void filterTuningAssist(FilterSettings& s) {
    s.filterTuningAssist = 1;
}
void spatialOff(FilterSettings& s) {
    s.enableSpatialFilter = 0;
}

TEST(FilterSettingsTest, DigestIgnoresExactlyWhatCannotAffectFiltering) {
    // Rows by theme. View state, reserved bytes and the info text never count, but padding, the
    // version code and the mix amount do. A field ignored while its group is off counts once setup
    // switches the group on. Temporal off hides the temporal fields, except adaptToChangingNoise.
    // The level assist hides the spatial settings and the temporal amount, but not the temporal
    // level. The filter assist replaces the reduction amounts with tuneAssistAmount. Spatial off
    // hides the spatial fields, the filter assist and even active sharpening amounts.
    const DigestCase cases[] = {
        // View state, reserved bytes and the information text.
        {"preset info", noSetup, [](FilterSettings& s) { s.presetInfo[10] = 'x'; }, true},
        {"collapsed 172", noSetup, [](FilterSettings& s) { s.bytes()[172] = 0; }, true},
        {"collapsed 185", noSetup, [](FilterSettings& s) { s.bytes()[185] = 0; }, true},
        {"no-reader 204", noSetup, [](FilterSettings& s) { s.bytes()[204] = 1; }, true},
        {"collapsed 240", noSetup, [](FilterSettings& s) { s.bytes()[240] = 0; }, true},
        {"collapsed 244", noSetup, [](FilterSettings& s) { s.bytes()[244] = 0; }, true},
        {"no-reader 256", noSetup, [](FilterSettings& s) { s.bytes()[256] = 1; }, true},
        {"tab index", noSetup, [](FilterSettings& s) { s.settingsTab = 2; }, true},
        {"reserved 320", noSetup, [](FilterSettings& s) { s.reserved320[0] = 1; }, true},
        {"reserved 775", noSetup, [](FilterSettings& s) { s.reserved320[455] = 1; }, true},
        {"mix group collapsed 288", noSetup, [](FilterSettings& s) { s.mixWithOriginalCollapsed = 0; }, true},
        {"mix amount", noSetup, [](FilterSettings& s) { s.mixWithOriginalAmount = 0.5f; }, false},
        {"version code", noSetup, [](FilterSettings& s) { setCode(s, "802"); }, false},
        {"padding", noSetup, [](FilterSettings& s) { s.pad1[0] = 1; }, false},
        {"reserved float 120", noSetup, [](FilterSettings& s) { s.reserved120 = 2.0f; }, true},

        // Groups that are switched off.
        {"dust threshold, dust off", noSetup, [](FilterSettings& s) { s.dustAndScratchesThreshold = 3; },
         true},
        {"dust mode, dust off", noSetup, [](FilterSettings& s) { s.dustAndScratchesMode = 1; }, true},
        {"dust amount, dust off", noSetup, [](FilterSettings& s) { s.dustAndScratchesAmount = 0.2f; }, true},
        {"dust threshold, dust on", [](FilterSettings& s) { s.dustAndScratches = 1; },
         [](FilterSettings& s) { s.dustAndScratchesThreshold = 3; }, false},
        {"sharpening amount, off", noSetup, [](FilterSettings& s) { s.crSharpeningAmount = 2; }, true},
        {"prevent over-sharpening, off", noSetup, [](FilterSettings& s) { s.preventOverSharpening = 0; },
         true},
        {"sharpening amount, on", [](FilterSettings& s) { s.sharpening = 1; },
         [](FilterSettings& s) { s.crSharpeningAmount = 2; }, false},
        {"edge threshold, off", noSetup, [](FilterSettings& s) { s.midFreqEdgeSmoothingThreshold = 0.9f; },
         true},
        {"edge threshold, on", [](FilterSettings& s) { s.edgeSmoothing = 1; },
         [](FilterSettings& s) { s.midFreqEdgeSmoothingThreshold = 0.9f; }, false},
        {"artifact threshold, off", [](FilterSettings& s) { s.artifactRemoval = 0; },
         [](FilterSettings& s) { s.dotsRemovalThreshold = 2; }, true},
        {"artifact threshold, on", noSetup, [](FilterSettings& s) { s.dotsRemovalThreshold = 2; }, false},
        {"low freq artifact threshold, off", [](FilterSettings& s) { s.artifactRemoval = 0; },
         [](FilterSettings& s) { s.lowFreqArtifactRemovalThreshold = 2; }, true},
        {"low freq artifact threshold, on", noSetup,
         [](FilterSettings& s) { s.lowFreqArtifactRemovalThreshold = 2; }, false},
        {"block-matching factor, off", noSetup, [](FilterSettings& s) { s.blockMatchingLevel1Factor = 3; },
         true},
        {"block-matching factor, on", [](FilterSettings& s) { s.blockMatchingFilter = 1; },
         [](FilterSettings& s) { s.blockMatchingLevel1Factor = 3; }, false},
        {"slow shutter rate, off", noSetup, [](FilterSettings& s) { s.slowShutterFrameRate = 0.7f; }, true},
        {"slow shutter detection, off", noSetup, [](FilterSettings& s) { s.slowShutterDetection = 1; }, true},
        {"slow shutter rate, on", [](FilterSettings& s) { s.slowShutter = 1; },
         [](FilterSettings& s) { s.slowShutterFrameRate = 0.7f; }, false},

        // Temporal filter off hides every temporal field.
        {"radius, temporal off", temporalOff, [](FilterSettings& s) { s.radius = 5; }, true},
        {"temporal level, temporal off", temporalOff, [](FilterSettings& s) { s.temporalNoiseLevel = 2; },
         true},
        {"temporal amount, temporal off", temporalOff, [](FilterSettings& s) { s.temporalFilterAmount = 0; },
         true},
        {"temporal quality, temporal off", temporalOff, [](FilterSettings& s) { s.temporalQualityMode = 1; },
         true},
        {"dust on, temporal off", temporalOff, [](FilterSettings& s) { s.dustAndScratches = 1; }, true},
        {"slow shutter on, temporal off", temporalOff, [](FilterSettings& s) { s.slowShutter = 1; }, true},
        {"assist on, temporal off", temporalOff, [](FilterSettings& s) { s.noiseLevelTuningAssist = 1; },
         true},
        {"radius, temporal on", noSetup, [](FilterSettings& s) { s.radius = 5; }, false},
        {"adapt to noise, temporal off", temporalOff, [](FilterSettings& s) { s.adaptToChangingNoise = 1; },
         false},

        // Noise Level Tuning Assist: the temporal level counts, the spatial settings do not.
        {"overall level, level assist", noiseLevelAssist, [](FilterSettings& s) { s.overallNoiseLevel = 2; },
         true},
        {"temporal level, level assist", noiseLevelAssist,
         [](FilterSettings& s) { s.temporalNoiseLevel = 2; }, false},
        {"luminance amount, level assist", noiseLevelAssist,
         [](FilterSettings& s) { s.luminanceReductionAmount = 0.1f; }, true},
        {"high freq level, level assist", noiseLevelAssist,
         [](FilterSettings& s) { s.highFreqNoiseLevel = 2; }, true},
        {"spatial off, level assist", noiseLevelAssist, [](FilterSettings& s) { s.enableSpatialFilter = 0; },
         true},
        {"quality, level assist", noiseLevelAssist, [](FilterSettings& s) { s.spatialQualityMode = 2; },
         true},
        {"temporal amount, level assist", noiseLevelAssist,
         [](FilterSettings& s) { s.temporalFilterAmount = 0; }, true},
        {"sharpening, slow shutter assist",
         [](FilterSettings& s) {
             // The slow shutter assist hides sharpening only while slow shutter itself is on. In
             // the next row the assist alone leaves the change counted.
             s.slowShutter = 1;
             s.slowShutterTuningAssist = 1;
         },
         [](FilterSettings& s) { s.sharpening = 1; }, true},
        {"sharpening, assist without slow shutter", [](FilterSettings& s) { s.slowShutterTuningAssist = 1; },
         [](FilterSettings& s) { s.sharpening = 1; }, false},

        // Filter Tuning Assist replaces the reduction amounts by the tune assist amount.
        {"luminance amount, filter assist", filterTuningAssist,
         [](FilterSettings& s) { s.luminanceReductionAmount = 0.1f; }, true},
        {"cb amount, filter assist", filterTuningAssist,
         [](FilterSettings& s) { s.cbReductionAmount = 0.1f; }, true},
        {"high freq amount, filter assist", filterTuningAssist,
         [](FilterSettings& s) { s.highFreqReductionAmount = 0.1f; }, true},
        {"ultra low freq amount, filter assist", filterTuningAssist,
         [](FilterSettings& s) { s.ultraLowFreqReductionAmount = 0.1f; }, true},
        {"tune assist amount, filter assist", filterTuningAssist,
         [](FilterSettings& s) { s.tuneAssistAmount = 0.5f; }, false},
        {"tune assist amount, no assist", noSetup, [](FilterSettings& s) { s.tuneAssistAmount = 0.5f; },
         false},

        // Spatial filter off hides the spatial levels, amounts and quality.
        {"overall level, spatial off", spatialOff, [](FilterSettings& s) { s.overallNoiseLevel = 2; }, true},
        {"cr amount, spatial off", spatialOff, [](FilterSettings& s) { s.crReductionAmount = 0.1f; }, true},
        {"quality, spatial off", spatialOff, [](FilterSettings& s) { s.spatialQualityMode = 2; }, true},
        {"filter assist, spatial off", spatialOff, [](FilterSettings& s) { s.filterTuningAssist = 1; }, true},
        {"tune amount, spatial off", spatialOff, [](FilterSettings& s) { s.tuneAssistAmount = 0.5f; }, true},
        {"sharpening amount, on, spatial off",
         [](FilterSettings& s) {
             // With the spatial filter off, even active sharpening's amounts stay out of the
             // digest.
             s.enableSpatialFilter = 0;
             s.sharpening = 1;
         },
         [](FilterSettings& s) { s.luminanceSharpeningAmount = 2; }, true},
        {"quality, spatial on", noSetup, [](FilterSettings& s) { s.spatialQualityMode = 2; }, false},
    };
    for (const DigestCase& c : cases) {
        FilterSettings a = BuiltInFilterSettings;
        c.setup(a);
        FilterSettings b = a;
        c.change(b);
        // Ensures each change really alters the record, or a row expecting equal digests would
        // pass without testing anything.
        ASSERT_FALSE(FilterSettings::equals(a, b)) << c.name << ": the change must change the record";
        // The digests must be equal exactly when the row says the change is ignored.
        EXPECT_EQ(FilterSettings::digest(a) == FilterSettings::digest(b), c.same) << c.name;
    }
}

TEST(FilterSettingsTest, DigestDoesNotChangeItsInput) {
    FilterSettings s = BuiltInFilterSettings;
    s.enableTemporalFilter = 0;
    s.noiseLevelTuningAssist = 1;
    const FilterSettings before = s;
    // The digest works on its own copy: the record must still hold the fields that temporal-off
    // and the level assist would hide.
    FilterSettings::digest(s);
    EXPECT_EQ(firstDifference(s, before), -1);
}

// overallNoiseLevel is moved off its default so that clearing enableSpatialFilter visibly drops it
// from the digest. The cleared digest must equal the digest of a record with that flag set to 0,
// and differ from the plain one.
TEST(FilterSettingsTest, DigestWithFirstFlagCleared) {
    FilterSettings s = BuiltInFilterSettings;
    s.overallNoiseLevel = 1.7f;
    FilterSettings cleared = s;
    cleared.enableSpatialFilter = 0;
    EXPECT_EQ(FilterSettings::digestWithFirstFlagCleared(s), FilterSettings::digest(cleared));
    EXPECT_NE(FilterSettings::digestWithFirstFlagCleared(s), FilterSettings::digest(s));

    // A temporal tuning assist sets "Enable Spatial Filter" again from the tuning-assist record.
    s.noiseLevelTuningAssist = 1;
    EXPECT_EQ(FilterSettings::digestWithFirstFlagCleared(s), FilterSettings::digest(s));
}

// The base values 1.25, 0.5, 2 and 0.6 are set before setup. The level assist, with the temporal
// filter on, gives the temporal level 0.5, quality 0 and amount 0. The slow shutter assist, with
// slow shutter on, keeps the level 1.25 but gives quality 0 and amount 1. The level assist takes
// precedence when both are set.
TEST(FilterSettingsTest, EffectiveValuesFollowTheTuningAssists) {
    struct Case {
        const char* name;
        Edit setup;
        float overall;
        int32_t quality;
        float amount;
    } const cases[] = {
        {"no assist", noSetup, 1.25f, 2, 0.6f},
        {"level assist", noiseLevelAssist, 0.5f, 0, 0.0f},
        {"slow shutter assist",
         [](FilterSettings& s) {
             s.slowShutter = 1;
             s.slowShutterTuningAssist = 1;
         },
         1.25f, 0, 1.0f},
        {"slow shutter assist without slow shutter", [](FilterSettings& s) { s.slowShutterTuningAssist = 1; },
         1.25f, 2, 0.6f},
        {"level assist wins over slow shutter assist",
         [](FilterSettings& s) {
             s.noiseLevelTuningAssist = 1;
             s.slowShutter = 1;
             s.slowShutterTuningAssist = 1;
         },
         0.5f, 0, 0.0f},
        {"level assist, temporal off",
         [](FilterSettings& s) {
             s.noiseLevelTuningAssist = 1;
             s.enableTemporalFilter = 0;
         },
         1.25f, 2, 0.6f},
        // These compare bytes with 1, so other non-zero values count as off.
        {"temporal flag 2",
         [](FilterSettings& s) {
             s.noiseLevelTuningAssist = 1;
             s.enableTemporalFilter = 2;
         },
         1.25f, 2, 0.6f},
        {"level assist flag 2", [](FilterSettings& s) { s.noiseLevelTuningAssist = 2; }, 1.25f, 2, 0.6f},
    };
    for (const Case& c : cases) {
        FilterSettings s = BuiltInFilterSettings;
        s.overallNoiseLevel = 1.25f;
        s.temporalNoiseLevel = 0.5f;
        s.spatialQualityMode = 2;
        s.temporalFilterAmount = 0.6f;
        c.setup(s);
        // Compared exactly: each effective value is either a stored field or a fixed constant,
        // with no arithmetic applied.
        EXPECT_EQ(FilterSettings::effectiveOverallNoiseLevel(s), c.overall) << c.name;
        EXPECT_EQ(FilterSettings::effectiveSpatialQualityMode(s), c.quality) << c.name;
        EXPECT_EQ(FilterSettings::effectiveTemporalAmount(s), c.amount) << c.name;
    }
}

TEST(FilterSettingsTest, AssignKeepingSharedKeepsOnlyTheSharedViewState) {
    FilterSettings target;
    FilterSettings source;
    std::memset(&target, 0xAA, sizeof target);
    std::memset(&source, 0x55, sizeof source);
    FilterSettings::assignKeepingShared(target, source);
    for (size_t i = 0; i < sizeof target; ++i) {
        // Offsets 172 to 204, 240 to 256 and 288 come from target, and every other byte from
        // source. The 0xAA and 0x55 fills make each byte's origin visible.
        const bool kept = (i >= 172 && i <= 204) || (i >= 240 && i <= 256) || i == 288;
        ASSERT_EQ(target.bytes()[i], kept ? 0xAA : 0x55) << "byte " << i;
    }
}

// A stored record with every upgraded field away from its default, all tuning assists on and the
// later groups expanded.
FilterSettings storedRecord(const char* code, uint32_t dustMode) {
    FilterSettings s = BuiltInFilterSettings;
    setCode(s, code);
    s.temporalFilterAmount = 0.3f;
    s.dustAndScratchesAmount = 0.4f;
    // dustMode lets a row test the 800 upgrade. It turns mode 1 into mode 0 with amount 1.0, while
    // mode 0 gets amount 0.65.
    s.dustAndScratchesMode = dustMode;
    s.spatialQualityMode = 2;
    s.temporalQualityMode = 1;
    s.tuneAssistAmount = 0.5f;
    s.temporalAdvancedCollapsed = 0;
    s.noiseLevelTuningAssistCollapsed = 0;
    s.slowShutterTuningAssistCollapsed = 0;
    s.filterTuningAssistCollapsed = 0;
    s.reductionChrominanceCollapsed = 0;
    s.sharpeningCollapsed = 0; // not one of the later groups: never touched
    s.filterTuningAssist = 1;
    s.noiseLevelTuningAssist = 1;
    s.slowShutterTuningAssist = 1;
    s.radius = 4;
    return s;
}

void laterGroupsCollapsed(FilterSettings& s) {
    s.temporalAdvancedCollapsed = 1;
    s.noiseLevelTuningAssistCollapsed = 1;
    s.slowShutterTuningAssistCollapsed = 1;
    s.filterTuningAssistCollapsed = 1;
    s.reductionChrominanceCollapsed = 1;
}

void assistsCleared(FilterSettings& s) {
    s.filterTuningAssist = 0;
    s.noiseLevelTuningAssist = 0;
    s.slowShutterTuningAssist = 0;
}

void qualityAndTuneAmount(FilterSettings& s) {
    s.temporalQualityMode = 0; // taken from the spatial quality mode (2): no choice, so the default
    s.tuneAssistAmount = 0.85f;
}

void currentCode(FilterSettings& s) {
    setCode(s, "805");
}

// Each row gives the record expected after loading. The three assists are cleared for every known
// code, and each older code also takes the upgrades of every later version. 802 gets the later
// groups collapsed and code 805, 801 also gets the quality and tune amount, and 800 or an all-zero
// code also gets the temporal and dust amounts. An unknown code loads as the built-in record.
TEST(FilterSettingsTest, LoadUpgradedByVersion) {
    struct Case {
        const char* name;
        FilterSettings stored;
        Edit expect; // applied to a copy of stored
    } const cases[] = {
        {"code all zero counts as 800", storedRecord("\0\0\0", 0),
         [](FilterSettings& s) {
             s.temporalFilterAmount = 1.0f;
             s.dustAndScratchesAmount = 0.65f;
             qualityAndTuneAmount(s);
             laterGroupsCollapsed(s);
             assistsCleared(s);
             currentCode(s);
         }},
        {"800, aggressive dust mode", storedRecord("800", 1),
         [](FilterSettings& s) {
             s.temporalFilterAmount = 1.0f;
             s.dustAndScratchesAmount = 1.0f;
             s.dustAndScratchesMode = 0;
             qualityAndTuneAmount(s);
             laterGroupsCollapsed(s);
             assistsCleared(s);
             currentCode(s);
         }},
        {"801", storedRecord("801", 1),
         [](FilterSettings& s) {
             qualityAndTuneAmount(s);
             laterGroupsCollapsed(s);
             assistsCleared(s);
             currentCode(s);
         }},
        {"802", storedRecord("802", 1),
         [](FilterSettings& s) {
             laterGroupsCollapsed(s);
             assistsCleared(s);
             currentCode(s);
         }},
        {"805 keeps its code, fourth byte included", storedRecord("805x", 1), assistsCleared},
        {"unknown code", storedRecord("806", 1), [](FilterSettings& s) { s = BuiltInFilterSettings; }},
    };
    for (const Case& c : cases) {
        FilterSettings expected = c.stored;
        c.expect(expected);
        FilterSettings target;
        // The 0xEE fill exposes any byte that loadUpgraded leaves unwritten.
        std::memset(&target, 0xEE, sizeof target);
        FilterSettings::loadUpgraded(target, c.stored);
        EXPECT_EQ(firstDifference(target, expected), -1) << c.name;

        FilterSettings inPlace = c.stored;
        // Source and target are the same object here, and the result must match the separate-copy
        // load.
        FilterSettings::loadUpgraded(inPlace, inPlace);
        EXPECT_EQ(firstDifference(inPlace, expected), -1) << c.name << " (in place)";
    }
}

TEST(FilterSettingsTest, LoadUpgradedEndsAnUnterminatedInfoText) {
    FilterSettings stored = BuiltInFilterSettings;
    std::memset(stored.presetInfo, 'x', sizeof stored.presetInfo); // a damaged or crafted record
    FilterSettings loaded;
    FilterSettings::loadUpgraded(loaded, stored);
    // Only the last byte is forced to zero, so the text keeps all of its characters but the last
    // one.
    EXPECT_EQ(loaded.presetInfo[sizeof loaded.presetInfo - 1], 0);
    EXPECT_EQ(std::strlen(loaded.presetInfo), sizeof loaded.presetInfo - 1);
}

// The stored ranges by raw offset, independently of the field declarations.
enum class Kind { Float, Int32, Choice, Switch };
struct RangedField {
    size_t at;
    Kind kind;
    double low, high; // high: +infinity where the field has no upper end
};

// Floats step by 4 through each span. A Switch is one byte read as on or off, an Int32 is clamped
// into its range, and a Choice is a code with two allowed values.
std::vector<RangedField> rangedFields() {
    constexpr double kNoEnd = std::numeric_limits<double>::infinity();
    std::vector<RangedField> fields;
    auto floats = [&](size_t first, size_t last, double low, double high) {
        for (size_t at = first; at <= last; at += 4) fields.push_back({at, Kind::Float, low, high});
    };
    floats(4, 24, 0, 2.5);
    floats(28, 44, 0, 1);
    floats(48, 56, 0, 2.5);
    floats(60, 68, 0, 1);
    floats(76, 92, 0, 2.5);
    floats(100, 108, 0, 1);
    // Offsets 116 and 128 to 140 have no upper end, so only values below 0 are raised.
    floats(116, 116, 0, kNoEnd);
    floats(128, 140, 0, kNoEnd);
    floats(148, 168, 0, 2.5);
    floats(212, 212, 0, 2.5);
    floats(224, 224, 0, 5);
    floats(236, 236, 0, 1);
    floats(272, 284, 0, 1);
    floats(296, 300, 0, 1);
    floats(312, 312, 0, 1);
    for (size_t at : {72, 96, 112, 144}) fields.push_back({at, Kind::Switch, 0, 1});
    fields.push_back({208, Kind::Int32, 1, 5});
    fields.push_back({220, Kind::Choice, 0, 1});
    fields.push_back({232, Kind::Choice, 0, 1});
    fields.push_back({260, Kind::Int32, 0, 2});
    fields.push_back({304, Kind::Choice, 0, 1});
    return fields;
}

void put32(FilterSettings& s, size_t at, const void* v) {
    std::memcpy(s.bytes() + at, v, 4);
}

// A current record with every ranged field at one end of its range (the lower, or the upper where
// there is one).
FilterSettings recordAtEnds(bool upper) {
    FilterSettings s = BuiltInFilterSettings;
    for (const RangedField& f : rangedFields()) {
        // upper takes high only where it is finite. Fields with no upper end hold low in both
        // records.
        const double v = upper && std::isfinite(f.high) ? f.high : f.low;
        if (f.kind == Kind::Float) {
            putFloat(s.bytes(), f.at, static_cast<float>(v));
        } else if (f.kind == Kind::Switch) {
            s.bytes()[f.at] = static_cast<uint8_t>(v);
        } else {
            const int32_t i = static_cast<int32_t>(v);
            put32(s, f.at, &i);
        }
    }
    return s;
}

// For each ranged field, bad bits are put into an otherwise built-in record, and the load must
// repair that word only. Floats below the range go to low and above it to high. Any NaN or
// infinity, +inf included even where there is no upper end, falls back to the built-in value. A
// field with no upper end keeps 3e38.
TEST(FilterSettingsTest, LoadBringsEveryRangedFieldIntoRange) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (const RangedField& f : rangedFields()) {
        const bool bounded = std::isfinite(f.high);
        struct Case {
            const char* name;
            uint32_t stored; // the bits of the field's word
            uint32_t expected;
        };
        std::vector<Case> cases;
        uint32_t low, high, builtIn;
        std::memcpy(&builtIn, BuiltInFilterSettings.bytes() + f.at, 4);
        if (f.kind == Kind::Switch) {
            // The switch is the first byte of the word; the bytes after it keep their values.
            const uint32_t rest = builtIn & ~0xFFu;
            // Both 2 and 255 read as on and are stored back as 1.
            cases = {{"2", rest | 2, rest | 1}, {"255", rest | 255, rest | 1}};
        } else if (f.kind == Kind::Float) {
            low = std::bit_cast<uint32_t>(static_cast<float>(f.low));
            high = std::bit_cast<uint32_t>(static_cast<float>(f.high));
            // Every float's low end is 0, so -0.25 lies below each range.
            cases = {{"below", std::bit_cast<uint32_t>(-0.25f), low},
                     {"far below", std::bit_cast<uint32_t>(-3.0e38f), low},
                     {"NaN", std::bit_cast<uint32_t>(kNaN), builtIn},
                     {"negative NaN", 0xFFC00001u, builtIn},
                     {"+inf", std::bit_cast<uint32_t>(kInf), builtIn},
                     {"-inf", std::bit_cast<uint32_t>(-kInf), builtIn}};
            if (bounded) {
                // Just above the end, for example 2.75 for a range ending at 2.5.
                cases.push_back({"above", std::bit_cast<uint32_t>(static_cast<float>(f.high) + 0.25f), high});
                cases.push_back({"far above", std::bit_cast<uint32_t>(3.0e38f), high});
            } else {
                cases.push_back(
                    {"large kept", std::bit_cast<uint32_t>(3.0e38f), std::bit_cast<uint32_t>(3.0e38f)});
            }
        } else if (f.kind == Kind::Choice) {
            // A code that is none of the choices (a negative pattern included) takes the default.
            cases = {{"2", 2, builtIn}, {"INT32_MAX", 0x7FFFFFFFu, builtIn}, {"-1", 0xFFFFFFFFu, builtIn}};
        } else {
            // Out-of-range integers are clamped: above the range or INT32_MAX goes to the high
            // end, and -1 or INT32_MIN to the low end. Only offset 208, with range 1 to 5, has a
            // low end above 0, so only it also tests 0.
            low = static_cast<uint32_t>(static_cast<int32_t>(f.low));
            high = static_cast<uint32_t>(static_cast<int32_t>(f.high));
            cases = {{"above", high + 1, high}, {"INT32_MAX", 0x7FFFFFFFu, high},
                     {"-1", 0xFFFFFFFFu, low}, {"INT32_MIN", 0x80000000u, low}};
            if (f.low > 0) cases.push_back({"below", low - 1, low});
        }
        for (const Case& c : cases) {
            FilterSettings stored = BuiltInFilterSettings;
            put32(stored, f.at, &c.stored);
            // The expected record is the built-in one with just this word replaced.
            FilterSettings expected = BuiltInFilterSettings;
            put32(expected, f.at, &c.expected);
            FilterSettings loaded;
            FilterSettings::loadUpgraded(loaded, stored);
            EXPECT_EQ(firstDifference(loaded, expected), -1) << "byte " << f.at << ", " << c.name;
        }
    }
}

// Values at either end of their ranges, -0.0 and fields the load does not range-check all come
// back byte for byte.
TEST(FilterSettingsTest, InRangeRecordsLoadByteForByte) {
    FilterSettings unusual = BuiltInFilterSettings;
    unusual.overallNoiseLevel = -0.0f; // in range: its bits stay
    unusual.blockMatchingLevel2Factor = 40.0f;
    unusual.reserved120 = std::numeric_limits<float>::quiet_NaN(); // never read: left alone
    unusual.reserved124 = -1.0f;
    unusual.slowShutter = 7; // the other switches and the view state as stored
    unusual.settingsTab = -9;
    for (const FilterSettings& s : {recordAtEnds(false), recordAtEnds(true), unusual}) {
        FilterSettings loaded;
        FilterSettings::loadUpgraded(loaded, s);
        EXPECT_EQ(firstDifference(loaded, s), -1);
    }
}

// With the temporal filter off the radius is 0 whatever is stored. With it on, the radius is
// clamped to 1 to 5, so 0 and negatives give 1 and 6 or more give 5.
TEST(FilterSettingsTest, TemporalWindowRadius) {
    struct Case {
        uint8_t temporal;
        int32_t radius;
        int32_t expected;
    } const cases[] = {
        {0, 3, 0}, {1, 0, 1}, {1, -3, 1},        {1, INT32_MIN, 1}, {1, 3, 3},
        {1, 5, 5}, {1, 6, 5}, {1, INT32_MAX, 5}, {2, 2, 2}, // any non-zero byte switches the filter on
    };
    for (const Case& c : cases) {
        FilterSettings s = BuiltInFilterSettings;
        s.enableTemporalFilter = c.temporal;
        s.radius = c.radius;
        EXPECT_EQ(FilterSettings::temporalWindowRadius(s), c.expected)
            << "temporal " << int(c.temporal) << " radius " << c.radius;
    }
}

// Only the first three bytes are compared with the known codes. 805, 802 and 800 map to 12, 11 and
// 9, and an unknown, short or all-zero code gives -1, as does nullptr.
TEST(VersionSignatureTest, SignatureIndex) {
    struct Case {
        char code[4];
        int32_t index;
    } const cases[] = {
        {"805", 12},
        {"802", 11},
        {"800", 9},
        {"10h", 2},
        {{'\x40', '\x20', '\x2E', 0}, 0},
        {{'\x40', '\x20', '\x3B', 0}, 1},
        {"806", -1},
        {{0, 0, 0, 0}, -1},
        {"80", -1},
        {{'8', '0', '5', 'x'}, 12}, // the fourth byte is not compared
        {{'8', '0', '5', '\xFF'}, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signatureIndex(c.code), c.index) << std::string(c.code, 3);
    }
    EXPECT_EQ(signatureIndex(nullptr), -1);
    // Both the current code and the built-in record's code map to CurrentVersionIndex.
    EXPECT_EQ(signatureIndex(CurrentVersionCode), CurrentVersionIndex);
    EXPECT_EQ(signatureIndex(BuiltInFilterSettings.versionCode), CurrentVersionIndex);
}

// The tile size and border hold 96 and 12 once the program has loaded, and two table entries are
// pinned to 160.
TEST(TextureTileTest, SizeAndBorderChosenAtLoad) {
    EXPECT_EQ(TextureTileSize, 96);
    EXPECT_EQ(TextureTileBorder, 12);
    EXPECT_EQ(kTextureTileSizes[4][3], 160);
    EXPECT_EQ(kTextureTileBorders[0][0], 160);
}

} // namespace
