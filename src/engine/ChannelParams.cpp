// The per-channel parameter blocks of the stage kernels and the spatial tile geometry, derived from the
// settings before a job filters anything. The kernels read only these blocks, so every rule that
// combines several settings lives here.
#include <algorithm>
#include <cmath>

#include "engine/FilterEngine.h"

// The tile class of a channel is also the direction plan its band filter runs with: the tile geometry
// below is sized so that every tile and level stays within the directional filter's limits for that
// plan.
const int64_t kTileClassTable[3][3][3] = {
    // Normal, High, Highest; entries: channel 0, 1, 2
    {{2, 2, 2}, {3, 3, 3}, {4, 4, 4}}, // RGB
    {{2, 1, 1}, {3, 2, 2}, {4, 2, 2}}, // YCrCb
    {{2, 1, 1}, {3, 2, 2}, {4, 2, 2}}, // mean / difference
};

// Columns: 3, 4 and 5 levels.
const int64_t kSpatialTileSize[4][3] = {
    {96, 96, 96},
    {96, 96, 128},
    {96, 96, 128},
    {160, 160, 160},
};
const int64_t kSpatialTileOverlap[4][3] = {
    {8, 16, 32},
    {16, 32, 64},
    {24, 48, 96},
    {128, 128, 128},
};

namespace {

// Profiles and presets come from files: an index outside the tables takes the nearest row rather than
// reading past it.
int64_t clampIndex(int64_t value, int64_t count) {
    return std::clamp<int64_t>(value, 0, count - 1);
}

} // namespace

void FilterEngine::setUpChannelParams(uint8_t allLevels) {
    const FilterSettings& s = *settings;
    const bool temporalOn = s.enableTemporalFilter != 0;
    const bool noiseLevelAssist = temporalOn && s.noiseLevelTuningAssist != 0;
    const bool slowShutterAssist = temporalOn && s.slowShutter != 0 && s.slowShutterTuningAssist != 0;
    // R: the record the spatial values come from; a tuning assist replaces them by the fixed record.
    const FilterSettings& r = tuningAssistInForce(s) ? TuningAssistFilterSettings : s;
    const float on = r.enableSpatialFilter != 0 ? 1.0f : 0.0f;

    ChannelParams* blocks = channelParams;
    for (int c = 0; c < 3; ++c) blocks[c] = *defaultChannelParams;

    // Temporal strength factor: the share of the noise that is left after the temporal stage (with an
    // amount of 1, one over the square root of the number of frames averaged).
    float strength = 0.0f;
    if (temporalOn) {
        float amount = s.temporalFilterAmount;
        if (noiseLevelAssist)
            amount = NoiseLevelTuningAssistTemporalAmount;
        else if (slowShutterAssist)
            amount = SlowShutterTuningAssistTemporalAmount;
        const float radius = static_cast<float>(FilterSettings::temporalWindowRadius(s));
        const float frames = 2.0f * (radius / autoTune.frameRepeatFactor) * amount;
        strength = std::sqrt(amount * frames + 1.0f) / (1.0f + frames);
    }

    const float overall = noiseLevelAssist ? s.temporalNoiseLevel : s.overallNoiseLevel;
    const float freqNoise[5] = {r.highFreqNoiseLevel, r.midFreqNoiseLevel, r.lowFreqNoiseLevel,
                                r.veryLowFreqNoiseLevel, r.ultraLowFreqNoiseLevel};
    const float freqReduction[5] = {r.highFreqReductionAmount, r.midFreqReductionAmount,
                                    r.lowFreqReductionAmount, r.veryLowFreqReductionAmount,
                                    r.ultraLowFreqReductionAmount};
    const float channelNoise[3] = {r.luminanceNoiseLevel, r.crNoiseLevel, r.cbNoiseLevel};
    const float channelReduction[3] = {r.luminanceReductionAmount, r.crReductionAmount, r.cbReductionAmount};
    const float channelSharpening[3] = {r.luminanceSharpeningAmount, r.crSharpeningAmount,
                                        r.cbSharpeningAmount};
    const float artifactThreshold[3] = {r.highFreqArtifactRemovalThreshold, r.midFreqArtifactRemovalThreshold,
                                        r.lowFreqArtifactRemovalThreshold};
    const float edgeThreshold[3] = {r.highFreqEdgeSmoothingThreshold, r.midFreqEdgeSmoothingThreshold,
                                    r.lowFreqEdgeSmoothingThreshold};
    const float blockMatchingLevel[3] = {r.blockMatchingLevel0Factor, r.blockMatchingLevel1Factor,
                                         r.blockMatchingLevel2Factor};
    const float freqSharpening[3] = {r.highFreqSharpeningAmount, r.midFreqSharpeningAmount,
                                     r.lowFreqSharpeningAmount};

    // The switches enter the products as their byte values, so a switch that is off zeroes its feature.
    const float artifacts = static_cast<float>(r.artifactRemoval) * on;
    const float dots = r.dotsRemovalThreshold * artifacts;
    const float lines = r.linesRemovalThreshold * artifacts;
    const float edges = static_cast<float>(r.edgeSmoothing) * on;
    const float blockMatching = static_cast<float>(r.blockMatchingFilter) * on * r.blockMatchingStrength;
    const float sharpen = on * static_cast<float>(r.sharpening);

    const int64_t model = clampIndex(profile->colorModel, 3);
    const int64_t quality = clampIndex(r.spatialQualityMode, 3);
    const int64_t levels = activeLevelCount(s, allLevels == 1 ? 1 : 0);

    int64_t tileSize = 0;
    int64_t tileOverlap = 0;
    for (int c = 0; c < 3; ++c) {
        ChannelParams& b = blocks[c];
        for (int i = 0; i < 5; ++i) {
            if (on != 0.0f) b.noiseLevel[i] *= channelNoise[c] * overall * freqNoise[i];
            if (r.filterTuningAssist != 0)
                b.reductionAmount[i] *= on * r.tuneAssistAmount;
            else
                b.reductionAmount[i] *= channelReduction[c] * on * freqReduction[i];
        }
        for (int k = 0; k < 3; ++k) {
            b.dotsRemoval[k] *= artifactThreshold[k] * dots;
            b.linesRemoval[k] *= artifactThreshold[k] * lines;
            b.edgeSmoothing[k] = edgeThreshold[k] * edges;
            // The block-matching filter works on the luminance channel only.
            if (c == 0)
                b.sadStrength[k] *= blockMatching;
            else
                b.sadStrength[k] = 0.0f;
            b.sadParameter[k] *= r.blockMatchingCommonFactor * blockMatchingLevel[k];
            b.sharpening[k] *= channelSharpening[c] * freqSharpening[k] * sharpen;
        }
        b.preventOverSharpening = r.preventOverSharpening;
        b.residualNoiseCap = strength;
        b.levelCount = levels;
        b.planIndex = kTileClassTable[model][quality][c];

        const int64_t row = b.planIndex - 1;
        const int64_t column = levels - 3;
        tileSize = std::max(tileSize, kSpatialTileSize[row][column]);
        tileOverlap = std::max(tileOverlap, kSpatialTileOverlap[row][column]);
    }
    spatialTileSize = tileSize;
    spatialTileOverlap = tileOverlap;
}
