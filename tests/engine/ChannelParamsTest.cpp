/*
 * Checks how FilterEngine::setUpChannelParams turns a NoiseProfile and FilterSettings into three
 * ChannelParams blocks, one per channel, plus the spatial tile size and overlap. The fixture
 * passes its own profile and settings to wireEngine, and the tests then edit those members before
 * each call. A test may also set the frame repeat factor through the auto-tune state, then calls
 * setUpChannelParams and compares engine.channelParams cell by cell. distinctSettings gives every
 * factor its own value and distinctExpected holds the worked result, so each table-driven case
 * lists only its changes from that result. The last test requires the tile class table to match
 * the band filter's plan table entry for entry.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "EngineTestSupport.h"
#include "engine/FilterEngine.h"

namespace {

using Blocks = std::array<ChannelParams, 3>;

// Checks five levels of every per-level array, then the per-channel scalars. EXPECT_FLOAT_EQ lets
// values within a few ULPs pass, so products such as 1.06f * 0.5f need not match bit for bit. The
// trace and the streamed labels name the level and field of any failure.
void expectCells(const ChannelParams& a, const ChannelParams& e) {
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("level " + std::to_string(i));
        EXPECT_FLOAT_EQ(a.noiseLevel[i], e.noiseLevel[i]) << "noise level";
        EXPECT_FLOAT_EQ(a.reductionAmount[i], e.reductionAmount[i]) << "reduction amount";
        EXPECT_FLOAT_EQ(a.dotsRemoval[i], e.dotsRemoval[i]) << "dots removal";
        EXPECT_FLOAT_EQ(a.linesRemoval[i], e.linesRemoval[i]) << "lines removal";
        EXPECT_FLOAT_EQ(a.sadStrength[i], e.sadStrength[i]) << "block-matching strength";
        EXPECT_FLOAT_EQ(a.sadParameter[i], e.sadParameter[i]) << "block-matching parameter";
        EXPECT_FLOAT_EQ(a.edgeSmoothing[i], e.edgeSmoothing[i]) << "edge smoothing";
        EXPECT_FLOAT_EQ(a.sharpening[i], e.sharpening[i]) << "sharpening";
    }
    EXPECT_EQ(a.preventOverSharpening, e.preventOverSharpening);
    EXPECT_FLOAT_EQ(a.residualNoiseCap, e.residualNoiseCap) << "temporal strength factor";
    EXPECT_EQ(a.levelCount, e.levelCount);
    EXPECT_EQ(a.planIndex, e.planIndex) << "tile class";
}

// actual must point at three consecutive blocks in channel order 0 to 2, as engine.channelParams
// holds them.
void expectBlocks(const ChannelParams* actual, const Blocks& expected) {
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        expectCells(actual[c], expected[c]);
    }
}

// N is deduced from the target array. A longer brace list does not compile, and a shorter one
// zero-fills the remaining cells rather than keeping their old values.
template <size_t N> void put(float (&cells)[N], std::array<float, N> values) {
    for (size_t i = 0; i < N; ++i) cells[i] = values[i];
}

// A preset in which every factor differs by channel and level, so that a factor taken from the wrong
// channel, level or field shows up in the cells.
FilterSettings distinctSettings() {
    // Fields not set below keep the built-in preset's values. Each switch is turned on here so
    // that its factors reach the cells.
    FilterSettings s = BuiltInFilterSettings;
    s.enableSpatialFilter = 1;
    s.overallNoiseLevel = 0.5f;
    s.highFreqNoiseLevel = 1.0f;
    s.midFreqNoiseLevel = 2.0f;
    s.lowFreqNoiseLevel = 4.0f;
    s.veryLowFreqNoiseLevel = 8.0f;
    s.ultraLowFreqNoiseLevel = 16.0f;
    s.highFreqReductionAmount = 0.5f;
    s.midFreqReductionAmount = 0.25f;
    s.lowFreqReductionAmount = 1.0f;
    s.veryLowFreqReductionAmount = 0.75f;
    s.ultraLowFreqReductionAmount = 0.0f;
    s.luminanceNoiseLevel = 1.0f;
    s.crNoiseLevel = 2.0f;
    s.cbNoiseLevel = 4.0f;
    s.luminanceReductionAmount = 0.4f;
    s.crReductionAmount = 0.8f;
    s.cbReductionAmount = 0.2f;
    s.artifactRemoval = 1;
    s.dotsRemovalThreshold = 2.0f;
    s.linesRemovalThreshold = 3.0f;
    s.highFreqArtifactRemovalThreshold = 0.5f;
    s.midFreqArtifactRemovalThreshold = 1.0f;
    s.lowFreqArtifactRemovalThreshold = 1.5f;
    s.edgeSmoothing = 1;
    s.highFreqEdgeSmoothingThreshold = 0.5f;
    s.midFreqEdgeSmoothingThreshold = 0.3f;
    s.lowFreqEdgeSmoothingThreshold = 0.1f;
    s.blockMatchingFilter = 1;
    s.blockMatchingStrength = 0.6f;
    s.blockMatchingCommonFactor = 2.0f;
    s.blockMatchingLevel0Factor = 0.5f;
    s.blockMatchingLevel1Factor = 0.25f;
    s.blockMatchingLevel2Factor = 1.5f;
    s.sharpening = 1;
    s.preventOverSharpening = 0;
    s.luminanceSharpeningAmount = 1.5f;
    s.crSharpeningAmount = 0.5f;
    s.cbSharpeningAmount = 0.25f;
    s.highFreqSharpeningAmount = 1.0f;
    s.midFreqSharpeningAmount = 0.5f;
    s.lowFreqSharpeningAmount = 0.25f;
    s.enableTemporalFilter = 1;
    s.radius = 3;
    s.temporalNoiseLevel = 3.0f;
    s.temporalFilterAmount = 0.5f;
    s.spatialQualityMode = 1;
    s.filterTuningAssist = 0;
    s.tuneAssistAmount = 0.85f;
    return s;
}

// The cells of distinctSettings() with a YCrCb profile and a frame repeat factor of 1.
Blocks distinctExpected() {
    // Cells no rule writes keep kDefaultChannelParams. The noise rows follow level 0 = 1.06 ×
    // overall × channel level and level i = band i−1 × channel level: for Cr, 1.06 × 0.5 × 2 =
    // 1.06, then 1 × 2 = 2. Reductions are channel amount × band amount with no shift, e.g. Cb
    // level 1 is 0.2 × 0.25 = 0.05.
    Blocks b{kDefaultChannelParams, kDefaultChannelParams, kDefaultChannelParams};
    put(b[0].noiseLevel, {0.53f, 1.0f, 2.0f, 4.0f, 8.0f});
    put(b[1].noiseLevel, {1.06f, 2.0f, 4.0f, 8.0f, 16.0f});
    put(b[2].noiseLevel, {2.12f, 4.0f, 8.0f, 16.0f, 32.0f});
    put(b[0].reductionAmount, {0.2f, 0.1f, 0.4f, 0.3f, 0.0f});
    put(b[1].reductionAmount, {0.4f, 0.2f, 0.8f, 0.6f, 0.0f});
    put(b[2].reductionAmount, {0.1f, 0.05f, 0.2f, 0.15f, 0.0f});
    const float sharpening[3] = {1.5f, 0.5f, 0.25f};
    for (int c = 0; c < 3; ++c) {
        // Dots and lines are the threshold × the per-level artifact factor on levels 0 to 2: 2 ×
        // 1.5 = 3 and 3 × 1.5 = 4.5. Levels 3 and 4 keep the default 1.
        put(b[c].dotsRemoval, {1.0f, 2.0f, 3.0f, 1.0f, 1.0f});
        put(b[c].linesRemoval, {1.5f, 3.0f, 4.5f, 1.0f, 1.0f});
        // Only luminance gets the block-matching strength. The parameter is the common factor ×
        // the level factor for every channel, e.g. 2 × 1.5 = 3.
        put(b[c].sadStrength, {c == 0 ? 0.6f : 0.0f, c == 0 ? 0.6f : 0.0f, c == 0 ? 0.6f : 0.0f, 0.0f, 0.0f});
        put(b[c].sadParameter, {1.0f, 0.5f, 3.0f, 0.0f, 0.0f});
        put(b[c].edgeSmoothing, {0.5f, 0.3f, 0.1f, 0.0f, 0.0f});
        // The channel amount × the band amount, e.g. Cr level 1 is 0.5 × 0.5 = 0.25.
        put(b[c].sharpening, {sharpening[c], sharpening[c] * 0.5f, sharpening[c] * 0.25f, 0.0f, 0.0f});
        b[c].preventOverSharpening = 0;
        // With amount 0.5 and c = 3, sqrt(1 + 0.5 × 3) / (1 + 3) gives sqrt(2.5) / 4.
        b[c].residualNoiseCap = std::sqrt(2.5f) / 4.0f; // radius 3, amount 0.5: c = 3
        b[c].levelCount = 4;                            // Very Low is the highest level with a reduction
        b[c].planIndex = c == 0 ? 3 : 2;                // YCrCb, High
    }
    return b;
}

// The cells that the fixed tuning-assist record gives (its spatial values are the built-in preset's,
// with reduction amounts 0.9 and every frequency level reduced).
Blocks tuningAssistExpected(float overall, float strength) {
    // overall feeds only the noise row. strength is the expected residual cap, so each caller
    // passes the cap its own temporal settings give.
    Blocks b{kDefaultChannelParams, kDefaultChannelParams, kDefaultChannelParams};
    for (int c = 0; c < 3; ++c) {
        put(b[c].noiseLevel, {1.06f * overall, overall, overall, overall, overall});
        put(b[c].reductionAmount, {0.9f, 0.9f, 0.9f, 0.9f, 0.9f});
        put(b[c].dotsRemoval, {1.5f, 1.5f, 1.5f, 1.0f, 1.0f});
        put(b[c].linesRemoval, {1.5f, 1.5f, 1.5f, 1.0f, 1.0f});
        put(b[c].sadStrength, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        put(b[c].sharpening, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        b[c].residualNoiseCap = strength;
        b[c].levelCount = 5;
        b[c].planIndex = c == 0 ? 2 : 1; // the record's Normal quality
    }
    return b;
}

// Colour model 1 is set in SetUp because distinctExpected is worked for the YCrCb profile.
class ChannelParamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        profile.colorModel = 1;
        wireEngine(engine, &profile, &settings);
    }

    // Read-modify-write of the engine's auto-tune state, so only the frame repeat factor changes.
    // The state outlives a single setUpChannelParams call, so every case sets it again, including
    // back to 1.
    void setRepeatFactor(float factor) {
        AutoTuneState state;
        engine.getAutoTuneState(state);
        state.frameRepeatFactor = factor;
        engine.setAutoTuneState(state);
    }

    NoiseProfile profile;
    FilterSettings settings = BuiltInFilterSettings;
    FilterEngine engine;
};

TEST_F(ChannelParamsTest, BuiltInPresetGivesItsCellsAndTiles) {
    // The built-in preset reduces levels 0 to 2 only. That gives three levels and tile class
    // 2/1/1, which is the {1, 0, 2} row of TileClassAndGeometry with its 96/16 tiles.
    engine.setUpChannelParams(0);

    Blocks e{kDefaultChannelParams, kDefaultChannelParams, kDefaultChannelParams};
    const float reduction[3] = {0.4f, 0.8f, 0.8f};
    for (int c = 0; c < 3; ++c) {
        put(e[c].reductionAmount, {reduction[c], reduction[c], reduction[c], 0.0f, 0.0f});
        put(e[c].dotsRemoval, {1.5f, 1.5f, 1.5f, 1.0f, 1.0f});
        put(e[c].linesRemoval, {1.5f, 1.5f, 1.5f, 1.0f, 1.0f});
        put(e[c].sadStrength, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        put(e[c].sharpening, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        e[c].residualNoiseCap = 1.0f / std::sqrt(5.0f); // radius 2, amount 1: five frames averaged
        e[c].levelCount = 3;
        e[c].planIndex = c == 0 ? 2 : 1;
    }
    expectBlocks(engine.channelParams, e);
    // A second check on the cap against the decimal value, so it does not rest only on std::sqrt
    // in the expected block.
    EXPECT_NEAR(engine.channelParams[0].residualNoiseCap, 0.4472136f, 1e-6f);
    EXPECT_EQ(engine.spatialTileSize, 96);
    EXPECT_EQ(engine.spatialTileOverlap, 16);
}

TEST_F(ChannelParamsTest, SettingsToCells) {
    struct Case {
        const char* name;
        std::function<void(FilterSettings&)> set;
        float repeatFactor;
        std::function<void(Blocks&)> expect; // changes from distinctExpected()
    };
    // Each case edits a fresh distinctSettings(), picks the repeat factor, and patches a fresh
    // distinctExpected() with the cells it changes.
    const Case cases[] = {
        {"every factor distinct", [](FilterSettings&) {}, 1.0f, [](Blocks&) {}},
        {"spatial filter off", [](FilterSettings& s) { s.enableSpatialFilter = 0; }, 1.0f,
         [](Blocks& b) {
             // Only the default noise levels, the block-matching parameter and the switches that are
             // copied survive.
             for (ChannelParams& p : b) {
                 put(p.noiseLevel, {1.06f, 1.0f, 1.0f, 1.0f, 1.0f});
                 put(p.reductionAmount, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
                 // Levels 0 to 2 fall to 0, while 3 and 4 keep the default table's 1.
                 put(p.dotsRemoval, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f});
                 put(p.linesRemoval, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f});
                 put(p.sadStrength, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
                 put(p.edgeSmoothing, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
                 put(p.sharpening, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
             }
         }},
        {"artifact removal off", [](FilterSettings& s) { s.artifactRemoval = 0; }, 1.0f,
         [](Blocks& b) {
             for (ChannelParams& p : b) {
                 put(p.dotsRemoval, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f});
                 put(p.linesRemoval, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f});
             }
         }},
        {"edge smoothing off keeps nothing of the thresholds", [](FilterSettings& s) { s.edgeSmoothing = 0; },
         1.0f,
         [](Blocks& b) {
             for (ChannelParams& p : b) put(p.edgeSmoothing, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
         }},
        {"block matching off", [](FilterSettings& s) { s.blockMatchingFilter = 0; }, 1.0f,
         [](Blocks& b) {
             // Only block 0 carried a strength, so Cr and Cb are unchanged, and every sadParameter
             // row keeps its values.
             put(b[0].sadStrength, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
         }},
        {"sharpening off, over-sharpening guard on",
         [](FilterSettings& s) {
             s.sharpening = 0;
             s.preventOverSharpening = 1;
         },
         1.0f,
         [](Blocks& b) {
             for (ChannelParams& p : b) {
                 put(p.sharpening, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
                 p.preventOverSharpening = 1;
             }
         }},
        {"filter tuning assist", [](FilterSettings& s) { s.filterTuningAssist = 1; }, 1.0f,
         [](Blocks& b) {
             // tuneAssistAmount 0.85 replaces every channel × band product, ultra low included.
             // The level count stays 4, as in distinctExpected.
             for (ChannelParams& p : b) put(p.reductionAmount, {0.85f, 0.85f, 0.85f, 0.85f, 0.85f});
         }},
        {"filter tuning assist with the spatial filter off",
         [](FilterSettings& s) {
             s.filterTuningAssist = 1;
             s.enableSpatialFilter = 0;
         },
         1.0f,
         [](Blocks& b) {
             // Turning tuning assist on does not bring the spatial cells back: the result equals
             // the "spatial filter off" case.
             for (ChannelParams& p : b) {
                 put(p.noiseLevel, {1.06f, 1.0f, 1.0f, 1.0f, 1.0f});
                 put(p.reductionAmount, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
                 put(p.dotsRemoval, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f});
                 put(p.linesRemoval, {0.0f, 0.0f, 0.0f, 1.0f, 1.0f});
                 put(p.sadStrength, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
                 put(p.edgeSmoothing, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
                 put(p.sharpening, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
             }
         }},
        {"noise level tuning assist", [](FilterSettings& s) { s.noiseLevelTuningAssist = 1; }, 1.0f,
         // The fixed record's spatial values, the Temporal Noise Level (3) as overall level, and an
         // amount of 0, which leaves the whole noise to the spatial stage.
         [](Blocks& b) { b = tuningAssistExpected(3.0f, 1.0f); }},
        {"slow shutter tuning assist",
         [](FilterSettings& s) {
             // The assist record is applied only when slow shutter is also set, as the next case
             // checks.
             s.slowShutter = 1;
             s.slowShutterTuningAssist = 1;
         },
         1.0f,
         // Overall level stays the preset's; amount 1 with radius 3 averages seven frames.
         [](Blocks& b) { b = tuningAssistExpected(0.5f, 1.0f / std::sqrt(7.0f)); }},
        {"slow shutter tuning assist without slow shutter",
         [](FilterSettings& s) { s.slowShutterTuningAssist = 1; }, 1.0f, [](Blocks&) {}},
        {"noise level tuning assist with the temporal filter off",
         [](FilterSettings& s) {
             s.noiseLevelTuningAssist = 1;
             s.enableTemporalFilter = 0;
         },
         1.0f,
         [](Blocks& b) {
             // Only the cap changes from distinctExpected. With the temporal filter off, neither
             // the record's spatial values nor its amount are taken, and the cap is 0.
             for (ChannelParams& p : b) p.residualNoiseCap = 0.0f;
         }},
        {"frame repeat factor 2 halves the frames averaged", [](FilterSettings&) {}, 2.0f,
         [](Blocks& b) {
             // c = 2 * (3 / 2) * 0.5 = 1.5
             for (ChannelParams& p : b) p.residualNoiseCap = std::sqrt(1.75f) / 2.5f;
         }},
    };

    // settings is reassigned in full and the repeat factor set on every pass, so no case inherits
    // another's edits.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        settings = distinctSettings();
        k.set(settings);
        setRepeatFactor(k.repeatFactor);
        engine.setUpChannelParams(0);
        Blocks expected = distinctExpected();
        k.expect(expected);
        expectBlocks(engine.channelParams, expected);
    }
}

TEST_F(ChannelParamsTest, TemporalStrengthFactor) {
    struct Case {
        uint8_t temporal;
        int32_t radius;
        float amount;
        float repeatFactor;
        float factor;
    };
    // The expected factors fit sqrt(1 + amount × c) / (1 + c), with c = 2 × amount × radius /
    // repeat factor. A disabled temporal filter gives 0, radius 0 counts as 1 and radius 9 counts
    // as 5: 1 / sqrt(11) is the same as for radius 5.
    const Case cases[] = {
        {0, 2, 1.0f, 1.0f, 0.0f},
        {1, 2, 1.0f, 1.0f, 1.0f / std::sqrt(5.0f)},
        {1, 5, 1.0f, 1.0f, 1.0f / std::sqrt(11.0f)},
        {1, 2, 0.0f, 1.0f, 1.0f},                    // nothing averaged
        {1, 2, 0.5f, 1.0f, std::sqrt(2.0f) / 3.0f},  // c = 2: sqrt(1 + 1) / 3
        {1, 4, 1.0f, 2.0f, 1.0f / std::sqrt(5.0f)},  // repeated frames count once
        {1, 2, 1.0f, 10.0f, std::sqrt(1.4f) / 1.4f}, // c = 0.4
        {1, 0, 1.0f, 1.0f, 1.0f / std::sqrt(3.0f)},  // the window's radius: 1 at least
        {1, 9, 1.0f, 1.0f, 1.0f / std::sqrt(11.0f)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "temporal " << int(k.temporal) << " radius " << k.radius
                                          << " amount " << k.amount << " repeat " << k.repeatFactor);
        settings = BuiltInFilterSettings;
        settings.enableTemporalFilter = k.temporal;
        settings.radius = k.radius;
        settings.temporalFilterAmount = k.amount;
        setRepeatFactor(k.repeatFactor);
        engine.setUpChannelParams(0);
        for (const ChannelParams& p : engine.channelParams) EXPECT_FLOAT_EQ(p.residualNoiseCap, k.factor);
    }
}

TEST_F(ChannelParamsTest, TileClassAndGeometry) {
    struct Case {
        int32_t colorModel;
        int32_t quality;
        int highestReducedLevel; // -1: none
        uint8_t allLevels;
        int64_t levels;
        int64_t classes[3];
        int64_t tileSize;
        int64_t overlap;
    };
    // levels is the highest reduced level + 1 but at least 3, or 5 when allLevels is set. Quality
    // q gives luminance class q + 2; chroma gets 1 at quality 0 and 2 above, except model 0, which
    // uses the luminance class on every channel. Every quality-2 row here expects 160/128 tiles.
    // Below quality 2, five levels give 128, and fewer give 96 with an overlap that grows with
    // levels, e.g. 24 then 48 at quality 1.
    const Case cases[] = {
        {0, 0, 2, 0, 3, {2, 2, 2}, 96, 16},   {0, 1, 3, 0, 4, {3, 3, 3}, 96, 48},
        {0, 2, 4, 0, 5, {4, 4, 4}, 160, 128}, {0, 0, 4, 0, 5, {2, 2, 2}, 128, 64},
        {1, 0, 2, 0, 3, {2, 1, 1}, 96, 16},   {1, 1, 4, 0, 5, {3, 2, 2}, 128, 96},
        {1, 2, 4, 0, 5, {4, 2, 2}, 160, 128}, {1, 0, 0, 1, 5, {2, 1, 1}, 128, 64},
        {2, 0, 3, 0, 4, {2, 1, 1}, 96, 32},   {2, 1, 2, 0, 3, {3, 2, 2}, 96, 24},
        {2, 2, 3, 0, 4, {4, 2, 2}, 160, 128}, {1, 1, -1, 0, 3, {3, 2, 2}, 96, 24},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "model " << k.colorModel << " quality " << k.quality << " highest "
                     << k.highestReducedLevel << " all levels " << int(k.allLevels));
        profile.colorModel = k.colorModel;
        settings = BuiltInFilterSettings;
        settings.spatialQualityMode = k.quality;
        float* amounts[5] = {&settings.highFreqReductionAmount, &settings.midFreqReductionAmount,
                             &settings.lowFreqReductionAmount, &settings.veryLowFreqReductionAmount,
                             &settings.ultraLowFreqReductionAmount};
        // Levels up to highestReducedLevel get 0.5 and the rest 0. With −1 nothing is reduced, and
        // the row still expects three levels.
        for (int i = 0; i < 5; ++i) *amounts[i] = i <= k.highestReducedLevel ? 0.5f : 0.0f;
        engine.setUpChannelParams(k.allLevels);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(engine.channelParams[c].planIndex, k.classes[c]) << "channel " << c;
            EXPECT_EQ(engine.channelParams[c].levelCount, k.levels) << "channel " << c;
        }
        EXPECT_EQ(engine.spatialTileSize, k.tileSize);
        EXPECT_EQ(engine.spatialTileOverlap, k.overlap);
    }
}

// The preset's quality 2 is ignored once the record is in use: the classes 2/1 and the 128/64
// tiles are the quality-0, five-level values from the table above.
TEST_F(ChannelParamsTest, QualityModeComesFromTheTuningAssistRecord) {
    settings.spatialQualityMode = 2;
    settings.noiseLevelTuningAssist = 1;
    engine.setUpChannelParams(0);
    EXPECT_EQ(engine.channelParams[0].planIndex, 2);
    EXPECT_EQ(engine.channelParams[1].planIndex, 1);
    EXPECT_EQ(engine.spatialTileSize, 128); // the record reduces all five levels
    EXPECT_EQ(engine.spatialTileOverlap, 64);
}

// The cells no rule touches come from the engine's default table, whatever it holds.
TEST_F(ChannelParamsTest, UntouchedCellsKeepTheGivenDefaults) {
    // Distinct markers in the default table, on levels 3 and 4 that distinctSettings leaves alone,
    // show the engine reads the table handed to setDefaultChannelParams rather than a fixed copy.
    ChannelParams table = kDefaultChannelParams;
    table.dotsRemoval[3] = 7.0f;
    table.linesRemoval[4] = 8.0f;
    table.sadStrength[4] = 9.0f;
    table.sadParameter[3] = 10.0f;
    table.edgeSmoothing[4] = 11.0f;
    table.sharpening[3] = 12.0f;
    engine.setDefaultChannelParams(&table);
    settings = distinctSettings();
    engine.setUpChannelParams(0);
    for (const ChannelParams& p : engine.channelParams) {
        EXPECT_FLOAT_EQ(p.dotsRemoval[3], 7.0f);
        EXPECT_FLOAT_EQ(p.linesRemoval[4], 8.0f);
        EXPECT_FLOAT_EQ(p.sadStrength[4], 9.0f);
        EXPECT_FLOAT_EQ(p.sadParameter[3], 10.0f);
        EXPECT_FLOAT_EQ(p.edgeSmoothing[4], 11.0f);
        EXPECT_FLOAT_EQ(p.sharpening[3], 12.0f);
    }
}

// The band filter reads the tile class as its direction plan: the two tables must agree.
TEST(ChannelParamsTables, TileClassIsTheBandFilterPlan) {
    // Compares all 27 entries, one per colour model, quality mode and channel.
    for (int m = 0; m < 3; ++m)
        for (int q = 0; q < 3; ++q)
            for (int c = 0; c < 3; ++c) EXPECT_EQ(kTileClassTable[m][q][c], kBandFilterPlanChoice[m][q][c]);
}

} // namespace
