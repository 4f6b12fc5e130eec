#include "profile/FilterSettings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/Checksum.h"
#include "profile/VersionSignature.h"

namespace {

constexpr FilterSettings makeBuiltInFilterSettings() {
    FilterSettings s{}; // every byte not set below stays zero, padding included
    s.enableSpatialFilter = 1;
    s.overallNoiseLevel = 1.0f;
    s.highFreqNoiseLevel = 1.0f;
    s.midFreqNoiseLevel = 1.0f;
    s.lowFreqNoiseLevel = 1.0f;
    s.veryLowFreqNoiseLevel = 1.0f;
    s.ultraLowFreqNoiseLevel = 1.0f;
    s.highFreqReductionAmount = 1.0f;
    s.midFreqReductionAmount = 1.0f;
    s.lowFreqReductionAmount = 1.0f;
    s.veryLowFreqReductionAmount = 0.0f;
    s.ultraLowFreqReductionAmount = 0.0f;
    s.luminanceNoiseLevel = 1.0f;
    s.crNoiseLevel = 1.0f;
    s.cbNoiseLevel = 1.0f;
    s.luminanceReductionAmount = 0.4f;
    s.crReductionAmount = 0.8f;
    s.cbReductionAmount = 0.8f;
    s.artifactRemoval = 1;
    s.dotsRemovalThreshold = 1.5f;
    s.linesRemovalThreshold = 1.5f;
    s.highFreqArtifactRemovalThreshold = 1.0f;
    s.midFreqArtifactRemovalThreshold = 1.0f;
    s.lowFreqArtifactRemovalThreshold = 1.0f;
    s.edgeSmoothing = 0;
    s.highFreqEdgeSmoothingThreshold = 0.5f;
    s.midFreqEdgeSmoothingThreshold = 0.3f;
    s.lowFreqEdgeSmoothingThreshold = 0.0f;
    s.blockMatchingFilter = 0;
    s.blockMatchingStrength = 1.0f;
    s.blockMatchingCommonFactor = 1.0f;
    s.blockMatchingLevel0Factor = 1.0f;
    s.blockMatchingLevel1Factor = 1.0f;
    s.blockMatchingLevel2Factor = 1.0f;
    s.sharpening = 0;
    s.preventOverSharpening = 1;
    s.luminanceSharpeningAmount = 1.0f;
    s.highFreqSharpeningAmount = 1.0f;

    s.reductionFrequenciesCollapsed = 1;
    s.noiseLevelCollapsed = 1;
    s.artifactRemovalCollapsed = 1;
    s.artifactFrequenciesCollapsed = 1;
    s.edgeSmoothingCollapsed = 1;
    s.viewState177[0] = 1;
    s.viewState177[1] = 1;
    s.viewState177[2] = 1;
    s.sharpeningCollapsed = 1;
    s.sharpeningChannelsCollapsed = 1;
    s.noiseLevelFrequenciesCollapsed = 1;
    s.reductionAmountCollapsed = 0;
    s.filterTuningAssistCollapsed = 1;
    s.reductionChrominanceCollapsed = 1;

    s.enableTemporalFilter = 1;
    s.radius = 2;
    s.temporalNoiseLevel = 1.0f;
    s.dustAndScratchesMode = 0;
    s.dustAndScratchesThreshold = 1.5f;
    s.slowShutterDetection = 0;
    s.slowShutterFrameRate = 0.5f;

    s.dustAndScratchesCollapsed = 1;
    s.slowShutterCollapsed = 1;
    s.temporalAdvancedCollapsed = 1;
    s.noiseLevelTuningAssistCollapsed = 1;
    s.slowShutterTuningAssistCollapsed = 1;
    s.viewState245[0] = 1;

    s.spatialQualityMode = 0;
    s.settingsTab = 0;
    s.mixWithOriginalAmount = 0.75f;
    s.luminanceMixWithOriginalAmount = 1.0f;
    s.crMixWithOriginalAmount = 1.0f;
    s.cbMixWithOriginalAmount = 1.0f;
    s.mixWithOriginalCollapsed = 1;
    s.temporalFilterAmount = 1.0f;
    s.dustAndScratchesAmount = 1.0f;
    s.temporalQualityMode = 0;
    s.tuneAssistAmount = 0.85f;

    for (int i = 0; i < 4; ++i) s.versionCode[i] = CurrentVersionCode[i];
    return s;
}

constexpr FilterSettings makeTuningAssistFilterSettings() {
    FilterSettings s = makeBuiltInFilterSettings();
    s.luminanceReductionAmount = 0.9f;
    s.crReductionAmount = 0.9f;
    s.cbReductionAmount = 0.9f;
    s.veryLowFreqReductionAmount = 1.0f;
    s.ultraLowFreqReductionAmount = 1.0f;
    return s;
}

// Byte-range helpers; from and to are inclusive byte offsets into the record.
void zeroBytes(FilterSettings& s, size_t from, size_t to) {
    std::memset(s.bytes() + from, 0, to - from + 1);
}

void copyBytes(FilterSettings& s, const FilterSettings& from, size_t first, size_t last) {
    std::memcpy(s.bytes() + first, from.bytes() + first, last - first + 1);
}

void putFloat(FilterSettings& s, size_t at, float v) {
    std::memcpy(s.bytes() + at, &v, sizeof v);
}
void putU32(FilterSettings& s, size_t at, uint32_t v) {
    std::memcpy(s.bytes() + at, &v, sizeof v);
}

// The ranges of the stored fields (the editor's), from byte first to byte last in steps of 4. The
// switches the engine multiplies by (single bytes) are 0 or 1: another value would scale their amounts
// past their ranges. The other switches stay as stored, since their readers tell on from off differently.
// A two-way choice stored as a code (unsigned) takes its default (0) when the code is neither, so every
// reader sees one of the two. The filter read an unknown dust-and-scratches mode or temporal quality as the
// default already, so those records render as before (records upgraded from older versions carry a
// temporal quality of 2, their spatial "Highest"); an unknown slow-shutter detection code, which the frame
// pipeline read as no compensation, now means the default, manual compensation at the record's frame rate.
enum class StoredKind : uint8_t { Float, Int32, Choice, Switch };
struct StoredRange {
    uint16_t first, last;
    StoredKind kind;
    float low, high;
};

constexpr float kNoEnd = std::numeric_limits<float>::infinity();
constexpr auto kFloat = StoredKind::Float;
constexpr auto kInt32 = StoredKind::Int32;
constexpr auto kChoice = StoredKind::Choice;
constexpr auto kSwitch = StoredKind::Switch;

constexpr StoredRange kStoredRanges[] = {
    {4, 24, kFloat, 0.0f, 2.5f},     // noise levels
    {28, 44, kFloat, 0.0f, 1.0f},    // frequency reduction amounts
    {48, 56, kFloat, 0.0f, 2.5f},    // channel noise levels
    {60, 68, kFloat, 0.0f, 1.0f},    // channel reduction amounts
    {72, 72, kSwitch, 0.0f, 1.0f},   // artifact removal
    {76, 92, kFloat, 0.0f, 2.5f},    // artifact removal thresholds
    {96, 96, kSwitch, 0.0f, 1.0f},   // edge smoothing
    {100, 108, kFloat, 0.0f, 1.0f},  // edge smoothing thresholds
    {112, 112, kSwitch, 0.0f, 1.0f}, // block-matching filter
    // Block-matching strength and factors: no control, so no upper end; negative counts as 0.
    {116, 116, kFloat, 0.0f, kNoEnd},
    {128, 140, kFloat, 0.0f, kNoEnd},
    {144, 144, kSwitch, 0.0f, 1.0f}, // sharpening
    {148, 168, kFloat, 0.0f, 2.5f},  // sharpening amounts
    {208, 208, kInt32, float(kMinTemporalRadius), float(kMaxTemporalRadius)},
    {212, 212, kFloat, 0.0f, 2.5f},  // temporal noise level
    {220, 220, kChoice, 0.0f, 1.0f}, // dust and scratches mode
    {224, 224, kFloat, 0.0f, 5.0f},  // dust and scratches threshold
    {232, 232, kChoice, 0.0f, 1.0f}, // slow shutter detection
    {236, 236, kFloat, 0.0f, 1.0f},  // slow shutter frame rate
    {260, 260, kInt32, 0.0f, 2.0f},  // spatial quality mode
    {272, 284, kFloat, 0.0f, 1.0f},  // mix amounts
    {296, 300, kFloat, 0.0f, 1.0f},  // temporal filter and dust and scratches amounts
    {304, 304, kChoice, 0.0f, 1.0f}, // temporal quality mode
    {312, 312, kFloat, 0.0f, 1.0f},  // tune assist amount
};

// Version index of a record's own code; all-zero code bytes come from records written before the
// code was stored and count as index 9.
int32_t recordVersionIndex(const FilterSettings& s) {
    if (s.versionCode[0] == 0 && s.versionCode[1] == 0 && s.versionCode[2] == 0) return 9;
    return signatureIndex(s.versionCode);
}

} // namespace

constinit const FilterSettings BuiltInFilterSettings = makeBuiltInFilterSettings();
constinit FilterSettings DefaultFilterSettings = makeBuiltInFilterSettings();
constinit const FilterSettings TuningAssistFilterSettings = makeTuningAssistFilterSettings();

uint32_t FilterSettings::checksum(const FilterSettings& s) {
    return checksum32(&s, sizeof(FilterSettings));
}

uint32_t FilterSettings::digest(const FilterSettings& r) {
    FilterSettings c = r;
    const FilterSettings& ta = TuningAssistFilterSettings;

    // 1. A temporal tuning assist replaces the spatial settings (except the overall level).
    if (c.enableTemporalFilter != 0 &&
        ((c.slowShutter != 0 && c.slowShutterTuningAssist != 0) || c.noiseLevelTuningAssist != 0)) {
        copyBytes(c, ta, 0, 0);
        copyBytes(c, ta, 8, 71);
        copyBytes(c, ta, 72, 72);
        copyBytes(c, ta, 76, 95);
        copyBytes(c, ta, 96, 96);
        copyBytes(c, ta, 100, 111);
        copyBytes(c, ta, 112, 112);
        copyBytes(c, ta, 116, 143);
        copyBytes(c, ta, 144, 145);
        copyBytes(c, ta, 148, 171);
        copyBytes(c, ta, 308, 308);
        copyBytes(c, ta, 312, 315);
    }

    // 2. Values in effect, judged on the original record.
    c.overallNoiseLevel = effectiveOverallNoiseLevel(r);
    c.spatialQualityMode = effectiveSpatialQualityMode(r);
    const float amount = effectiveTemporalAmount(r);

    // 3-4. Temporal fields that cannot take effect.
    bool slowShutterOn = c.slowShutter != 0;
    if (c.enableTemporalFilter == 0) {
        zeroBytes(c, 208, 215);
        zeroBytes(c, 296, 299);
        zeroBytes(c, 217, 217);
        zeroBytes(c, 228, 228);
        zeroBytes(c, 304, 307);
        zeroBytes(c, 316, 317);
        zeroBytes(c, 220, 227);
        zeroBytes(c, 300, 303);
        slowShutterOn = false;
    } else {
        c.temporalFilterAmount = amount;
        if (c.dustAndScratches == 0) {
            zeroBytes(c, 220, 227);
            zeroBytes(c, 300, 303);
        }
    }
    if (!slowShutterOn) {
        putU32(c, 232, 1);
        putFloat(c, 236, 0.0f);
    }

    // 5. Temporal view state.
    zeroBytes(c, 240, 256);

    // 6. Filter Tuning Assist overrides the reduction amounts; a disabled spatial filter hides them all.
    if (c.enableSpatialFilter != 0 && c.filterTuningAssist != 0) {
        c.luminanceReductionAmount = c.tuneAssistAmount;
        c.crReductionAmount = c.tuneAssistAmount;
        c.cbReductionAmount = c.tuneAssistAmount;
        for (size_t at = 28; at <= 44; at += 4) putFloat(c, at, 1.0f);
    } else if (c.enableSpatialFilter == 0) {
        zeroBytes(c, 4, 71);
        zeroBytes(c, 260, 263);
        zeroBytes(c, 308, 308);
        zeroBytes(c, 312, 315);
    }

    // 7. Groups that are switched off.
    const bool spatialOff = c.enableSpatialFilter == 0;
    if (c.artifactRemoval == 0 || spatialOff) zeroBytes(c, 76, 95);
    if (c.edgeSmoothing == 0 || spatialOff) zeroBytes(c, 100, 111);
    if (c.blockMatchingFilter == 0 || spatialOff) zeroBytes(c, 116, 143);
    if (c.sharpening == 0 || spatialOff) {
        zeroBytes(c, 145, 145);
        zeroBytes(c, 148, 171);
    }

    // 8. View state, reserved bytes and the information text never affect filtering.
    zeroBytes(c, 172, 204);
    zeroBytes(c, 264, 267);
    zeroBytes(c, 288, 288);
    zeroBytes(c, 320, 775);
    zeroBytes(c, 780, 2827);

    return checksum32(&c, sizeof(FilterSettings));
}

uint32_t FilterSettings::digestWithFirstFlagCleared(const FilterSettings& s) {
    FilterSettings c = s;
    c.enableSpatialFilter = 0;
    return digest(c);
}

bool FilterSettings::equals(const FilterSettings& a, const FilterSettings& b) {
    return std::memcmp(&a, &b, sizeof(FilterSettings)) == 0;
}

void FilterSettings::assignKeepingShared(FilterSettings& target, const FilterSettings& source) {
    FilterSettings c = source;
    copyBytes(c, target, 172, 204);
    copyBytes(c, target, 240, 256);
    copyBytes(c, target, 288, 288);
    target = c;
}

void FilterSettings::loadUpgraded(FilterSettings& target, const FilterSettings& stored) {
    FilterSettings c = stored; // stored may be the target itself
    const int32_t v = recordVersionIndex(c);

    if (v <= 11) {
        if (v <= 9) {
            c.temporalFilterAmount = 1.0f;
            c.dustAndScratchesAmount = c.dustAndScratchesMode != 0 ? 1.0f : 0.65f;
            c.dustAndScratchesMode = 0;
        }
        if (v <= 10) {
            c.temporalQualityMode = static_cast<uint32_t>(c.spatialQualityMode);
            c.tuneAssistAmount = 0.85f;
        }
        // Collapsed states of the groups added later.
        c.temporalAdvancedCollapsed = 1;
        c.noiseLevelTuningAssistCollapsed = 1;
        c.slowShutterTuningAssistCollapsed = 1;
        c.filterTuningAssistCollapsed = 1;
        c.reductionChrominanceCollapsed = 1;
    }
    // No record is ever taken over with a tuning assist mode on.
    c.filterTuningAssist = 0;
    c.noiseLevelTuningAssist = 0;
    c.slowShutterTuningAssist = 0;

    if (v == -1) c = BuiltInFilterSettings;
    if (v < CurrentVersionIndex) std::memcpy(c.versionCode, CurrentVersionCode, 4);
    // After the upgrade, which derives fields from others.
    clampToStoredRanges(c);
    // Stored records come from files and host projects: the text is read as a zero-terminated
    // string, so it always ends inside its field, whatever was stored.
    c.presetInfo[sizeof c.presetInfo - 1] = 0;
    target = c;
}

void FilterSettings::clampToStoredRanges(FilterSettings& s) {
    for (const StoredRange& r : kStoredRanges) {
        for (size_t at = r.first; at <= r.last; at += 4) {
            uint8_t* field = s.bytes() + at;
            if (r.kind == StoredKind::Switch) {
                *field = std::min<uint8_t>(*field, 1);
                continue;
            }
            if (r.kind == StoredKind::Float) {
                float v;
                std::memcpy(&v, field, sizeof v);
                // Written back only when changed: an in-range value keeps its bits (-0 included).
                if (!std::isfinite(v))
                    std::memcpy(field, BuiltInFilterSettings.bytes() + at, sizeof v);
                else if (v < r.low || v > r.high)
                    putFloat(s, at, std::clamp(v, r.low, r.high));
                continue;
            }
            if (r.kind == StoredKind::Choice) {
                uint32_t code;
                std::memcpy(&code, field, sizeof code);
                if (code > static_cast<uint32_t>(r.high))
                    std::memcpy(field, BuiltInFilterSettings.bytes() + at, sizeof code);
                continue;
            }
            int32_t i;
            std::memcpy(&i, field, sizeof i);
            const int32_t clamped = std::clamp(i, static_cast<int32_t>(r.low), static_cast<int32_t>(r.high));
            std::memcpy(field, &clamped, sizeof clamped);
        }
    }
}

int32_t FilterSettings::temporalWindowRadius(const FilterSettings& s) {
    return s.enableTemporalFilter != 0 ? std::clamp(s.radius, kMinTemporalRadius, kMaxTemporalRadius) : 0;
}

float FilterSettings::effectiveOverallNoiseLevel(const FilterSettings& s) {
    if (s.enableTemporalFilter == 1 && s.noiseLevelTuningAssist == 1) return s.temporalNoiseLevel;
    return s.overallNoiseLevel;
}

int32_t FilterSettings::effectiveSpatialQualityMode(const FilterSettings& s) {
    if (s.enableTemporalFilter == 1 &&
        (s.noiseLevelTuningAssist == 1 || (s.slowShutter == 1 && s.slowShutterTuningAssist == 1))) {
        return TuningAssistFilterSettings.spatialQualityMode;
    }
    return s.spatialQualityMode;
}

float FilterSettings::effectiveTemporalAmount(const FilterSettings& s) {
    if (s.enableTemporalFilter != 1) return s.temporalFilterAmount;
    if (s.noiseLevelTuningAssist == 1) return NoiseLevelTuningAssistTemporalAmount;
    if (s.slowShutter == 1 && s.slowShutterTuningAssist == 1) return SlowShutterTuningAssistTemporalAmount;
    return s.temporalFilterAmount;
}
