// The filter preset: every setting of the spatial and temporal filters, dust and scratches removal,
// slow shutter, mixing, quality modes and tuning assists, a version code, a free information text and
// the remembered view state of the settings panels.
//
// The record is stored whole in preset files and in the host's project, so its byte layout is a file
// layout: every field sits at a fixed offset, and padding is spelled out as named byte arrays so the
// compiler adds none and every byte (padding included) is part of the checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct FilterSettings {
    // Spatial filter (bytes 0-171). Floats hold the editor's percentage minus the lower end of its
    // range, over 100.
    uint8_t enableSpatialFilter; // 0
    uint8_t pad1[3];
    float overallNoiseLevel;           // 4
    float highFreqNoiseLevel;          // 8
    float midFreqNoiseLevel;           // 12
    float lowFreqNoiseLevel;           // 16
    float veryLowFreqNoiseLevel;       // 20
    float ultraLowFreqNoiseLevel;      // 24
    float highFreqReductionAmount;     // 28
    float midFreqReductionAmount;      // 32
    float lowFreqReductionAmount;      // 36
    float veryLowFreqReductionAmount;  // 40
    float ultraLowFreqReductionAmount; // 44
    float luminanceNoiseLevel;         // 48
    float crNoiseLevel;                // 52
    float cbNoiseLevel;                // 56
    float luminanceReductionAmount;    // 60
    float crReductionAmount;           // 64
    float cbReductionAmount;           // 68
    uint8_t artifactRemoval;           // 72
    uint8_t pad73[3];
    float dotsRemovalThreshold;             // 76
    float linesRemovalThreshold;            // 80
    float highFreqArtifactRemovalThreshold; // 84
    float midFreqArtifactRemovalThreshold;  // 88
    float lowFreqArtifactRemovalThreshold;  // 92
    uint8_t edgeSmoothing;                  // 96
    uint8_t pad97[3];
    float highFreqEdgeSmoothingThreshold; // 100
    float midFreqEdgeSmoothingThreshold;  // 104
    float lowFreqEdgeSmoothingThreshold;  // 108
    // Block-matching group: no editor control, read only by the engine.
    uint8_t blockMatchingFilter; // 112
    uint8_t pad113[3];
    float blockMatchingStrength;     // 116
    float reserved120;               // 120, never read
    float reserved124;               // 124, never read
    float blockMatchingCommonFactor; // 128
    float blockMatchingLevel0Factor; // 132
    float blockMatchingLevel1Factor; // 136
    float blockMatchingLevel2Factor; // 140
    uint8_t sharpening;              // 144
    uint8_t preventOverSharpening;   // 145
    uint8_t pad146[2];
    float luminanceSharpeningAmount; // 148
    float crSharpeningAmount;        // 152
    float cbSharpeningAmount;        // 156
    float highFreqSharpeningAmount;  // 160
    float midFreqSharpeningAmount;   // 164
    float lowFreqSharpeningAmount;   // 168

    // View state, 1 = group collapsed (bytes 172-204; shared by all variants of a task).
    uint8_t reductionFrequenciesCollapsed;  // 172 "Noise Reduction Amount" > "Frequencies"
    uint8_t noiseLevelCollapsed;            // 173
    uint8_t artifactRemovalCollapsed;       // 174
    uint8_t artifactFrequenciesCollapsed;   // 175 "Artifact Removal" > "Frequencies"
    uint8_t edgeSmoothingCollapsed;         // 176
    uint8_t viewState177[3];                // 177-179, no reader
    uint8_t sharpeningCollapsed;            // 180
    uint8_t sharpeningChannelsCollapsed;    // 181
    uint8_t noiseLevelFrequenciesCollapsed; // 182
    uint8_t reductionAmountCollapsed;       // 183
    uint8_t filterTuningAssistCollapsed;    // 184
    uint8_t reductionChrominanceCollapsed;  // 185 "Noise Reduction Amount" > "Chrominance"
    uint8_t viewState186[19];               // 186-204, no reader

    // Temporal filter, dust and scratches, slow shutter (bytes 205-239).
    uint8_t enableTemporalFilter; // 205
    uint8_t pad206[2];
    int32_t radius;               // 208, frames before and after the current one, 1..5
    float temporalNoiseLevel;     // 212
    uint8_t adaptToChangingNoise; // 216
    uint8_t dustAndScratches;     // 217
    uint8_t pad218[2];
    uint32_t dustAndScratchesMode;   // 220, 0 Normal, 1 Aggressive
    float dustAndScratchesThreshold; // 224
    uint8_t slowShutter;             // 228
    uint8_t pad229[3];
    uint32_t slowShutterDetection; // 232, 0 Manual, 1 Adaptive
    float slowShutterFrameRate;    // 236, share of unique frames

    // View state of the temporal panels (bytes 240-256; shared by all variants of a task).
    uint8_t dustAndScratchesCollapsed;        // 240
    uint8_t slowShutterCollapsed;             // 241
    uint8_t temporalAdvancedCollapsed;        // 242
    uint8_t noiseLevelTuningAssistCollapsed;  // 243
    uint8_t slowShutterTuningAssistCollapsed; // 244
    uint8_t viewState245[12];                 // 245-256, no reader
    uint8_t pad257[3];

    // Quality, mixing, amounts and tuning assist (bytes 260-317).
    int32_t spatialQualityMode; // 260, 0 Normal, 1 High, 2 Highest
    int32_t settingsTab;        // 264, 1 Spatial, 2 General, other Temporal
    uint8_t mixWithOriginal;    // 268
    uint8_t pad269[3];
    float mixWithOriginalAmount;          // 272
    float luminanceMixWithOriginalAmount; // 276
    float crMixWithOriginalAmount;        // 280
    float cbMixWithOriginalAmount;        // 284
    uint8_t mixWithOriginalCollapsed;     // 288, view state shared by all variants
    uint8_t pad289[7];
    float temporalFilterAmount;   // 296
    float dustAndScratchesAmount; // 300
    uint32_t temporalQualityMode; // 304, 0 Normal, 1 High
    uint8_t filterTuningAssist;   // 308
    uint8_t pad309[3];
    float tuneAssistAmount;          // 312
    uint8_t noiseLevelTuningAssist;  // 316
    uint8_t slowShutterTuningAssist; // 317
    uint8_t pad318[2];

    uint8_t reserved320[456]; // 320-775, zero
    char versionCode[4];      // 776, three characters and a NUL
    char presetInfo[2048];    // 780, UTF-8, NUL-terminated

    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }

    // checksum32 over all 2,828 bytes.
    static uint32_t checksum(const FilterSettings& s);
    // Checksum of a normalised copy: equal for two records that filter alike (cache key of previews
    // and benchmark results).
    static uint32_t digest(const FilterSettings& s);
    // Digest with "Enable Spatial Filter" cleared: key of temporal-only results.
    static uint32_t digestWithFirstFlagCleared(const FilterSettings& s);
    // All 2,828 bytes identical.
    static bool equals(const FilterSettings& a, const FilterSettings& b);
    // Copies source into target but keeps the target's shared view state (bytes 172-204, 240-256, 288).
    static void assignKeepingShared(FilterSettings& target, const FilterSettings& source);
    // Copies a stored record into target, upgrades it from its version to the current one and brings
    // it into range.
    static void loadUpgraded(FilterSettings& target, const FilterSettings& stored);
    // Every field with a stored range into it: a value outside goes to the nearer end, NaN and
    // infinities to the built-in value, a two-way choice's unknown code to the built-in choice, a switch
    // the engine multiplies by to 0 or 1. In-range records keep every byte.
    static void clampToStoredRanges(FilterSettings& s);
    // Frames on each side of the current one that the temporal filter reads: 0 while it is off, else
    // the radius within 1..kMaxTemporalRadius. The render's window and the engine's both follow it.
    static int32_t temporalWindowRadius(const FilterSettings& s);

    // Values in effect while a tuning assist mode runs.
    static float effectiveOverallNoiseLevel(const FilterSettings& s);
    static int32_t effectiveSpatialQualityMode(const FilterSettings& s);
    static float effectiveTemporalAmount(const FilterSettings& s);
};

static_assert(sizeof(FilterSettings) == 2828);
static_assert(std::is_standard_layout_v<FilterSettings>);
static_assert(std::is_trivially_copyable_v<FilterSettings>);
static_assert(offsetof(FilterSettings, enableSpatialFilter) == 0);
static_assert(offsetof(FilterSettings, overallNoiseLevel) == 4);
static_assert(offsetof(FilterSettings, highFreqNoiseLevel) == 8);
static_assert(offsetof(FilterSettings, midFreqNoiseLevel) == 12);
static_assert(offsetof(FilterSettings, lowFreqNoiseLevel) == 16);
static_assert(offsetof(FilterSettings, veryLowFreqNoiseLevel) == 20);
static_assert(offsetof(FilterSettings, ultraLowFreqNoiseLevel) == 24);
static_assert(offsetof(FilterSettings, highFreqReductionAmount) == 28);
static_assert(offsetof(FilterSettings, midFreqReductionAmount) == 32);
static_assert(offsetof(FilterSettings, lowFreqReductionAmount) == 36);
static_assert(offsetof(FilterSettings, veryLowFreqReductionAmount) == 40);
static_assert(offsetof(FilterSettings, ultraLowFreqReductionAmount) == 44);
static_assert(offsetof(FilterSettings, luminanceNoiseLevel) == 48);
static_assert(offsetof(FilterSettings, crNoiseLevel) == 52);
static_assert(offsetof(FilterSettings, cbNoiseLevel) == 56);
static_assert(offsetof(FilterSettings, luminanceReductionAmount) == 60);
static_assert(offsetof(FilterSettings, crReductionAmount) == 64);
static_assert(offsetof(FilterSettings, cbReductionAmount) == 68);
static_assert(offsetof(FilterSettings, artifactRemoval) == 72);
static_assert(offsetof(FilterSettings, dotsRemovalThreshold) == 76);
static_assert(offsetof(FilterSettings, linesRemovalThreshold) == 80);
static_assert(offsetof(FilterSettings, highFreqArtifactRemovalThreshold) == 84);
static_assert(offsetof(FilterSettings, midFreqArtifactRemovalThreshold) == 88);
static_assert(offsetof(FilterSettings, lowFreqArtifactRemovalThreshold) == 92);
static_assert(offsetof(FilterSettings, edgeSmoothing) == 96);
static_assert(offsetof(FilterSettings, highFreqEdgeSmoothingThreshold) == 100);
static_assert(offsetof(FilterSettings, midFreqEdgeSmoothingThreshold) == 104);
static_assert(offsetof(FilterSettings, lowFreqEdgeSmoothingThreshold) == 108);
static_assert(offsetof(FilterSettings, blockMatchingFilter) == 112);
static_assert(offsetof(FilterSettings, blockMatchingStrength) == 116);
static_assert(offsetof(FilterSettings, reserved120) == 120);
static_assert(offsetof(FilterSettings, reserved124) == 124);
static_assert(offsetof(FilterSettings, blockMatchingCommonFactor) == 128);
static_assert(offsetof(FilterSettings, blockMatchingLevel0Factor) == 132);
static_assert(offsetof(FilterSettings, blockMatchingLevel1Factor) == 136);
static_assert(offsetof(FilterSettings, blockMatchingLevel2Factor) == 140);
static_assert(offsetof(FilterSettings, sharpening) == 144);
static_assert(offsetof(FilterSettings, preventOverSharpening) == 145);
static_assert(offsetof(FilterSettings, luminanceSharpeningAmount) == 148);
static_assert(offsetof(FilterSettings, crSharpeningAmount) == 152);
static_assert(offsetof(FilterSettings, cbSharpeningAmount) == 156);
static_assert(offsetof(FilterSettings, highFreqSharpeningAmount) == 160);
static_assert(offsetof(FilterSettings, midFreqSharpeningAmount) == 164);
static_assert(offsetof(FilterSettings, lowFreqSharpeningAmount) == 168);
static_assert(offsetof(FilterSettings, reductionFrequenciesCollapsed) == 172);
static_assert(offsetof(FilterSettings, noiseLevelCollapsed) == 173);
static_assert(offsetof(FilterSettings, artifactRemovalCollapsed) == 174);
static_assert(offsetof(FilterSettings, artifactFrequenciesCollapsed) == 175);
static_assert(offsetof(FilterSettings, edgeSmoothingCollapsed) == 176);
static_assert(offsetof(FilterSettings, viewState177) == 177);
static_assert(offsetof(FilterSettings, sharpeningCollapsed) == 180);
static_assert(offsetof(FilterSettings, sharpeningChannelsCollapsed) == 181);
static_assert(offsetof(FilterSettings, noiseLevelFrequenciesCollapsed) == 182);
static_assert(offsetof(FilterSettings, reductionAmountCollapsed) == 183);
static_assert(offsetof(FilterSettings, filterTuningAssistCollapsed) == 184);
static_assert(offsetof(FilterSettings, reductionChrominanceCollapsed) == 185);
static_assert(offsetof(FilterSettings, viewState186) == 186);
static_assert(offsetof(FilterSettings, enableTemporalFilter) == 205);
static_assert(offsetof(FilterSettings, radius) == 208);
static_assert(offsetof(FilterSettings, temporalNoiseLevel) == 212);
static_assert(offsetof(FilterSettings, adaptToChangingNoise) == 216);
static_assert(offsetof(FilterSettings, dustAndScratches) == 217);
static_assert(offsetof(FilterSettings, dustAndScratchesMode) == 220);
static_assert(offsetof(FilterSettings, dustAndScratchesThreshold) == 224);
static_assert(offsetof(FilterSettings, slowShutter) == 228);
static_assert(offsetof(FilterSettings, slowShutterDetection) == 232);
static_assert(offsetof(FilterSettings, slowShutterFrameRate) == 236);
static_assert(offsetof(FilterSettings, dustAndScratchesCollapsed) == 240);
static_assert(offsetof(FilterSettings, slowShutterCollapsed) == 241);
static_assert(offsetof(FilterSettings, temporalAdvancedCollapsed) == 242);
static_assert(offsetof(FilterSettings, noiseLevelTuningAssistCollapsed) == 243);
static_assert(offsetof(FilterSettings, slowShutterTuningAssistCollapsed) == 244);
static_assert(offsetof(FilterSettings, viewState245) == 245);
static_assert(offsetof(FilterSettings, spatialQualityMode) == 260);
static_assert(offsetof(FilterSettings, settingsTab) == 264);
static_assert(offsetof(FilterSettings, mixWithOriginal) == 268);
static_assert(offsetof(FilterSettings, mixWithOriginalAmount) == 272);
static_assert(offsetof(FilterSettings, luminanceMixWithOriginalAmount) == 276);
static_assert(offsetof(FilterSettings, crMixWithOriginalAmount) == 280);
static_assert(offsetof(FilterSettings, cbMixWithOriginalAmount) == 284);
static_assert(offsetof(FilterSettings, mixWithOriginalCollapsed) == 288);
static_assert(offsetof(FilterSettings, temporalFilterAmount) == 296);
static_assert(offsetof(FilterSettings, dustAndScratchesAmount) == 300);
static_assert(offsetof(FilterSettings, temporalQualityMode) == 304);
static_assert(offsetof(FilterSettings, filterTuningAssist) == 308);
static_assert(offsetof(FilterSettings, tuneAssistAmount) == 312);
static_assert(offsetof(FilterSettings, noiseLevelTuningAssist) == 316);
static_assert(offsetof(FilterSettings, slowShutterTuningAssist) == 317);
static_assert(offsetof(FilterSettings, reserved320) == 320);
static_assert(offsetof(FilterSettings, versionCode) == 776);
static_assert(offsetof(FilterSettings, presetInfo) == 780);

// The constant built-in default record (version code "805").
extern const FilterSettings BuiltInFilterSettings;
// The default preset in use: starts as a copy of the built-in record; the options may replace it by
// the user's default preset file.
extern FilterSettings DefaultFilterSettings;
// Replaces the spatial fields while a temporal tuning assist mode runs.
extern const FilterSettings TuningAssistFilterSettings;

// The radius range of the temporal filter.
inline constexpr int32_t kMinTemporalRadius = 1;
inline constexpr int32_t kMaxTemporalRadius = 5;

// Temporal filter amount in effect during Noise Level Tuning Assist and Slow Shutter Tuning Assist.
inline constexpr float NoiseLevelTuningAssistTemporalAmount = 0.0f;
inline constexpr float SlowShutterTuningAssistTemporalAmount = 1.0f;
