// The filter speed benchmark: a real measurement through the engine's frame job, the test data it
// prepares and releases, and the texts it formats (speed, result line, settings table).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ProcessorTopology.h"
#include "image/Image.h"
#include "ui/preferences/ZVBenchmark.h"

namespace {

// A record with every switch of the table spelled out, so the expected texts do not hang on the
// built-in defaults.
FilterSettings tableSettings() {
    // Starts from test preset 1 so that the fields not set here, such as the frequency amounts,
    // come from that preset. The mix amounts drive the Mix row: with the first amount at 1.0,
    // luminance at 0.8, Cr at 1.0 and Cb at 0.5, the table expects "Luminance, Cb", the channels
    // whose amount is below one.
    FilterSettings s = benchmarkTestPreset(1);
    s.enableSpatialFilter = 1;
    s.spatialQualityMode = 1;
    s.artifactRemoval = 1;
    s.edgeSmoothing = 0;
    s.sharpening = 1;
    s.enableTemporalFilter = 1;
    s.temporalQualityMode = 0;
    s.radius = 3;
    s.dustAndScratches = 1;
    s.dustAndScratchesMode = 1;
    s.slowShutter = 1;
    s.slowShutterDetection = 0;
    // The tables below expect this rate to show as "25% of repeated frames".
    s.slowShutterFrameRate = 0.75f;
    s.mixWithOriginal = 1;
    s.mixWithOriginalAmount = 1.0f;
    s.luminanceMixWithOriginalAmount = 0.8f;
    s.crMixWithOriginalAmount = 1.0f;
    s.cbMixWithOriginalAmount = 0.5f;
    return s;
}

// Fixes the format at 1920x1080, progressive, depth 1 (shown as 16 bits per channel), so only the
// settings record and the html switch vary between tables.
std::unique_ptr<ZVBenchmark> tableBenchmark(bool html, const FilterSettings& s) {
    auto b = std::make_unique<ZVBenchmark>(1, html);
    b->setFrameSize(1920, 1080);
    b->setBitDepth(1);
    b->setInterlaced(false);
    b->setFilterSettings(s);
    return b;
}

} // namespace

TEST(ZVBenchmarkTest, TestPresetsDifferFromTheDefaultInTheirOwnFields) {
    const FilterSettings& a = benchmarkTestPreset(0);
    const FilterSettings& b = benchmarkTestPreset(1);
    // Index 2 gives the very record of index 1 (the same address), not a copy or a third preset.
    EXPECT_EQ(&benchmarkTestPreset(2), &b);
    for (const FilterSettings* s : {&a, &b}) {
        EXPECT_EQ(s->enableTemporalFilter, 0);
        EXPECT_EQ(s->radius, 1);
        EXPECT_EQ(s->spatialQualityMode, 1);
        EXPECT_EQ(s->ultraLowFreqReductionAmount, 1.0f);
        EXPECT_EQ(s->blockMatchingFilter, 1);
        // Both presets leave the high frequency amount at the built-in default.
        EXPECT_EQ(s->highFreqReductionAmount, BuiltInFilterSettings.highFreqReductionAmount);
    }
    EXPECT_EQ(a.crReductionAmount, 0.6f);
    EXPECT_EQ(b.crReductionAmount, 0.8f);
    EXPECT_EQ(a.cbSharpeningAmount, 1.0f);
    EXPECT_EQ(b.midFreqSharpeningAmount, 0.5f);
}

TEST(ZVBenchmarkTest, RealMeasureGivesASpeedAndRestoresTheWorkerCount) {
    struct Format {
        int bitDepth;
        bool interlaced;
    };
    // The worker count is global, so it is saved here and put back at the end for the tests that
    // follow.
    const int64_t originalWorkers = filterThreadCount.load();
    // Three workers, while the performance settings below ask for one core, so the check after
    // measure shows the global count is restored, not merely left alone.
    filterThreadCount = 3;
    // Two formats: depth 0 (8 bits) progressive and depth 1 (16 bits) interlaced.
    for (const Format f : {Format{0, false}, Format{1, true}}) {
        SCOPED_TRACE(testing::Message() << "depth " << f.bitDepth << " interlaced " << f.interlaced);
        ZVBenchmark b(1, true);
        b.setFrameSize(320, 240);
        b.setBitDepth(f.bitDepth);
        b.setInterlaced(f.interlaced);
        PerformanceSettings performance;
        performance.cores = 1;
        b.setPerformanceSettings(performance);
        b.measure();
        EXPECT_GT(b.resultSpeed(), 0.0f);
        EXPECT_FALSE(b.gpuErrorWasSeen());
        EXPECT_EQ(filterThreadCount.load(), 3);
        // Measure releases its test frames when it finishes, so nothing stays allocated after a
        // run.
        EXPECT_EQ(b.testFrameCount(), 0);
        EXPECT_EQ(b.nextTestFrame(), nullptr);
    }
    filterThreadCount = originalWorkers;
}

// Without test frames (no frame size here) nothing is timed: no fake speed, no best combination.
TEST(ZVBenchmarkTest, NoTestDataGivesNoResult) {
    // The callback lambda captures nothing, so the lines reach the test through a static; it is
    // cleared first so that a repeated run of the test starts empty.
    static std::vector<std::string> lines;
    lines.clear();
    ZVBenchmark b(1, false);
    // A zero width means no frame can be prepared, so measure gives no speed and marks the run as
    // terminated.
    b.setFrameSize(0, 240);
    b.measure();
    EXPECT_EQ(b.resultSpeed(), 0.0f);
    EXPECT_TRUE(b.terminationRequested());
    // Detection reports through the callback; without test data it must report the preparation
    // failure and end on the terminated line, never with a speed.
    b.detectBestParameters([](Benchmark*, const std::string& text, bool) { lines.push_back(text); }, nullptr,
                           1);
    EXPECT_EQ(b.resultSpeed(), 0.0f);
    EXPECT_FALSE(b.gpuErrorWasSeen());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Could not prepare the test data"), lines.end());
    EXPECT_EQ(lines.back(), "Detection of best combination terminated");
}

TEST(ZVBenchmarkTest, PrepareBuildsTheWindowAndProfileAreaAndReleaseFreesThem) {
    struct Case {
        int64_t width, height;
        int32_t radius;
        int64_t frames, areaWidth, areaHeight;
    };
    // The window holds 2 * radius + 1 frames: radius 1 gives 3 and radius 5 gives 11. The profile
    // area is the frame itself up to 256 per side, so 200x100 stays 200x100 while 400x300 becomes
    // 256x256.
    for (const Case c : {Case{200, 100, 1, 3, 200, 100}, Case{400, 300, 5, 11, 256, 256}}) {
        ZVBenchmark b(1, false);
        b.setFrameSize(c.width, c.height);
        b.setBitDepth(0);
        // Interlaced input makes every test frame carry the fields scan type.
        b.setInterlaced(true);
        FilterSettings s = benchmarkTestPreset(1);
        s.radius = c.radius;
        b.setFilterSettings(s);
        b.prepare(nullptr, nullptr);
        ASSERT_EQ(b.testFrameCount(), c.frames);
        ASSERT_NE(b.nextTestFrame(), nullptr);
        EXPECT_EQ(b.nextTestFrame()->scanType, kScanFields);
        // The last frame of the window has the full frame width, so every frame is allocated at
        // full size and not only the first.
        EXPECT_EQ(b.testFrame(c.frames - 1)->width, c.width);
        EXPECT_EQ(b.profileAreaWidth(), c.areaWidth);
        EXPECT_EQ(b.profileAreaHeight(), c.areaHeight);
        // Every frame holds fresh noise: no two frames of the window are alike.
        EXPECT_NE(b.testFrame(0)->signature, b.testFrame(1)->signature);
        // Release empties the window, and the next-frame accessor returns null afterwards.
        b.release();
        EXPECT_EQ(b.testFrameCount(), 0);
        EXPECT_EQ(b.nextTestFrame(), nullptr);
    }
}

// The frame is made 11 and 7 pixels larger than the tile, so sampling crosses the tile's edge in
// both directions. The steps of 3 rows and 5 columns keep the check sparse.
TEST(ZVBenchmarkTest, TestFramesRepeatOneTileOfBytesInEveryDepth) {
    constexpr int64_t kTile = 389;
    for (int depth = 0; depth < 3; ++depth) {
        SCOPED_TRACE(depth);
        Image frame;
        frame.allocate(kTile + 11, kTile + 7, depth, false, false);
        ZVBenchmark::fillTestFrame(frame);
        const uint32_t firstSignature = frame.signature;
        auto sample = [&](int plane, int64_t x, int64_t y) -> double {
            const int64_t i = y * frame.width + x;
            if (depth == 0) return static_cast<const uint8_t*>(frame.planes[plane])[i];
            if (depth == 1) return static_cast<const uint16_t*>(frame.planes[plane])[i];
            return static_cast<const float*>(frame.planes[plane])[i];
        };
        bool planesDiffer = false;
        for (int plane = 0; plane < 3; ++plane) {
            for (int64_t y = 0; y < frame.height; y += 3) {
                for (int64_t x = 0; x < frame.width; x += 5) {
                    const double v = sample(plane, x, y);
                    // Each sample must repeat its tile position. For example, x = 395 is checked
                    // against x = 6.
                    EXPECT_EQ(v, sample(plane, x % kTile, y % kTile));
                    // One byte per sample: 16-bit scales it to 0..65535 (multiples of 257), float keeps it.
                    const double byte = depth == 1 ? v / 257.0 : v;
                    // A 16-bit sample must be a whole multiple of 257, for example byte 200 gives
                    // 51400. A float sample must be a whole number no larger than 255.
                    ASSERT_EQ(byte, static_cast<double>(static_cast<int>(byte)));
                    ASSERT_LE(byte, 255.0);
                    // Set once any Cb or Cr sample differs from luminance at the same place, which
                    // proves the three planes are not copies of one plane.
                    if (plane > 0 && v != sample(0, x, y)) planesDiffer = true;
                }
            }
        }
        EXPECT_TRUE(planesDiffer);
        // The generator continues: a second fill gives other noise.
        ZVBenchmark::fillTestFrame(frame);
        // A second fill must give other noise, seen through the changed signature.
        EXPECT_NE(frame.signature, firstSignature);
    }
}

TEST(ZVBenchmarkTest, SpeedTextAndResultLine) {
    ZVBenchmark b(1, true);
    // Rounds to one decimal, so 23.456 gives "23.5 frames/sec".
    EXPECT_EQ(b.speedText(23.456f), "23.5 frames/sec");
    // The arguments are width, height, interlaced, depth and radius. Interlaced shows as "i" and
    // progressive as "p"; depth 0, 1 and 2 show as 8, 16 and 32 bits.
    EXPECT_EQ(b.describeResult("23.5 frames/sec", 1280, 720, false, 1, 2),
              "23.5 frames/sec (1280x720 p, 16 bits, radius: 2)");
    EXPECT_EQ(b.describeResult("x", 720, 576, true, 0, 5), "x (720x576 i, 8 bits, radius: 5)");
    // A width beyond 32 bits is printed in full.
    EXPECT_EQ(b.describeResult("x", 8000000000, 1, false, 2, 1), "x (8000000000x1 p, 32 bits, radius: 1)");
    // An unknown depth such as 7 shows "?" in place of the bit count.
    EXPECT_EQ(b.describeResult("x", 1, 1, false, 7, 1), "x (1x1 p, ? bits, radius: 1)");
}

TEST(ZVBenchmarkTest, SettingsTablePlainWithDetails) {
    auto b = tableBenchmark(false, tableSettings());
    // Plain rows are a label and a value joined by a tab. Filter sub-rows are indented by four
    // spaces, sub-rows follow only an enabled filter, and the table ends with an empty line.
    EXPECT_EQ(b->settingsTable(true, false), "Frame Size:\t1920x1080 progressive\n"
                                             "Bitdepth:\t16 bits per channel\n"
                                             "Mix with Original:\tLuminance, Cb\n"
                                             "Temporal Filter:\tEnabled\n"
                                             "    Quality Mode:\tNormal\n"
                                             "    Radius:\t3 frames\n"
                                             "    Dust and Scratches:\tAggressive\n"
                                             "    Slow Shutter:\t25% of repeated frames\n"
                                             "Spatial Filter:\tEnabled\n"
                                             "    Quality Mode:\tHigh\n"
                                             "    Frequencies\tHigh, Mid, Low, Very Low, Ultra Low\n"
                                             "    Artifact Removal:\tEnabled\n"
                                             "    Edge Smoothing:\tDisabled\n"
                                             "    Sharpening:\tEnabled\n"
                                             "\n");
    // brief keeps only the format, the filters' switches, the radius and dust and scratches.
    EXPECT_EQ(b->settingsTable(true, true), "Frame Size:\t1920x1080 progressive\n"
                                            "Bitdepth:\t16 bits per channel\n"
                                            "Temporal Filter:\tEnabled\n"
                                            "    Radius:\t3 frames\n"
                                            "    Dust and Scratches:\tAggressive\n"
                                            "Spatial Filter:\tEnabled\n"
                                            "\n");
}

TEST(ZVBenchmarkTest, SettingsTableRowsFollowTheSwitches) {
    auto rowOf = [](const std::string& table, const std::string& label) {
        const size_t at = table.find(label + "\t");
        if (at == std::string::npos) return std::string("<none>");
        const size_t start = at + label.size() + 1;
        return table.substr(start, table.find('\n', start) - start);
    };
    struct Case {
        const char* name;
        void (*change)(FilterSettings&);
        const char* label;
        const char* value;
    };
    // Each case changes one field of the table record and checks the single row it should move.
    // The "mix first amount" case shows that a first amount below one turns the row into "All
    // channels", whatever the channel amounts.
    const Case cases[] = {
        {"mix first amount", [](FilterSettings& s) { s.mixWithOriginalAmount = 0.9f; },
         "Mix with Original:", "All channels"},
        {"mix all at one",
         [](FilterSettings& s) { s.luminanceMixWithOriginalAmount = s.cbMixWithOriginalAmount = 1.0f; },
         "Mix with Original:", "Disabled"},
        {"mix off", [](FilterSettings& s) { s.mixWithOriginal = 0; }, "Mix with Original:", "Disabled"},
        {"shutter auto", [](FilterSettings& s) { s.slowShutterDetection = 1; }, "    Slow Shutter:", "Auto"},
        {"shutter off", [](FilterSettings& s) { s.slowShutter = 0; }, "    Slow Shutter:", "Disabled"},
        {"dust normal", [](FilterSettings& s) { s.dustAndScratchesMode = 0; },
         "    Dust and Scratches:", "Normal"},
        {"dust off", [](FilterSettings& s) { s.dustAndScratches = 0; },
         "    Dust and Scratches:", "Disabled"},
        {"radius one", [](FilterSettings& s) { s.radius = 1; }, "    Radius:", "1 frame"},
        {"three levels",
         [](FilterSettings& s) { s.veryLowFreqReductionAmount = s.ultraLowFreqReductionAmount = 0.0f; },
         "    Frequencies", "High, Mid, Low"},
        {"temporal off", [](FilterSettings& s) { s.enableTemporalFilter = 0; }, "    Radius:", "<none>"},
        {"spatial off", [](FilterSettings& s) { s.enableSpatialFilter = 0; },
         "    Artifact Removal:", "<none>"},
    };
    // Every case starts from a fresh table record, so the changes never add up from one case to
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterSettings s = tableSettings();
        c.change(s);
        EXPECT_EQ(rowOf(tableBenchmark(false, s)->settingsTable(true, false), c.label), c.value);
    }

    // With both filters off the switches are the last rows.
    FilterSettings off = tableSettings();
    off.enableTemporalFilter = 0;
    off.enableSpatialFilter = 0;
    const std::string table = tableBenchmark(false, off)->settingsTable(false, false);
    // With both filters off, the two switch rows close the table, followed by the empty line.
    EXPECT_EQ(table.substr(table.find("Temporal")),
              "Temporal Filter:\tDisabled\nSpatial Filter:\tDisabled\n\n");
}

// In HTML, label cells get two spaces inside nobr, sub-rows are indented by four non-breaking
// spaces and Disabled values are greyed. The disabled temporal filter loses its sub-rows, while
// the disabled artifact removal still shows as a greyed row. With the first argument false, the
// Mix, Edge Smoothing and Sharpening rows are absent.
TEST(ZVBenchmarkTest, SettingsTableHtml) {
    FilterSettings s = tableSettings();
    s.enableTemporalFilter = 0;
    s.artifactRemoval = 0;
    auto b = tableBenchmark(true, s);
    // Changed after the benchmark is built, yet the table shows "interlaced", so the table reads
    // the format when it is asked for.
    b->setInterlaced(true);
    EXPECT_EQ(b->settingsTable(false, false),
              "<table border=0 cellspacing=0 cellpadding=0>"
              "<tr><td><nobr>Frame Size:  </nobr></td><td>1920x1080 interlaced</td></tr>"
              "<tr><td><nobr>Bitdepth:  </nobr></td><td>16 bits per channel</td></tr>"
              "<tr><td><nobr>Temporal Filter:  </nobr></td><td><span style=\"color: "
              "grey;\">Disabled</span></td></tr>"
              "<tr><td><nobr>Spatial Filter:  </nobr></td><td>Enabled</td></tr>"
              "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;<nobr>Quality Mode:  </nobr></td><td>High</td></tr>"
              "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;<nobr>Frequencies  </nobr></td><td><nobr>High</nobr>, "
              "<nobr>Mid</nobr>, "
              "<nobr>Low</nobr>, <nobr>Very Low</nobr>, <nobr>Ultra Low</nobr></td></tr>"
              "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;<nobr>Artifact Removal:  </nobr></td><td><span style=\"color: "
              "grey;\">Disabled</span></td></tr>"
              "</table>");
}
