/*
 * Runs the filter engine on synthetic noise frames to measure speed, and describes the run as
 * text. prepare allocates 2·radius+1 test frames plus one next frame, fills each from a
 * process-wide noise generator guarded by a mutex, and builds a profile from the top-left corner
 * of the first frame. runOnce then starts one engine job on those frames, feeds the next frame
 * with a fresh content key and waits. prepare has to run before runOnce, which does nothing
 * without frames, and release and the destructor free them; the text helpers lay out settings
 * through TableWriter as HTML or tab-separated lines.
 */
#include "ui/preferences/ZVBenchmark.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "core/NameTables.h"
#include "engine/FilterEngine.h"

namespace {

// Builds the two test presets from BuiltInFilterSettings. Record A uses chroma reduction 0.6 with
// the chroma sharpening amounts and the two reserved fields at 1, while record B uses 0.8 with
// mid-frequency sharpening instead. Both turn the temporal filter off and use radius 1.
FilterSettings makeTestPreset(bool recordA) {
    FilterSettings s = BuiltInFilterSettings;
    s.veryLowFreqReductionAmount = 1.0f;
    s.ultraLowFreqReductionAmount = 1.0f;
    s.luminanceReductionAmount = 0.6f;
    s.crReductionAmount = recordA ? 0.6f : 0.8f;
    s.cbReductionAmount = recordA ? 0.6f : 0.8f;
    s.dotsRemovalThreshold = 1.0f;
    s.linesRemovalThreshold = 1.0f;
    s.blockMatchingFilter = 1;
    s.reserved120 = recordA ? 1.0f : 0.0f;
    s.reserved124 = recordA ? 1.0f : 0.0f;
    s.crSharpeningAmount = recordA ? 1.0f : 0.0f;
    s.cbSharpeningAmount = recordA ? 1.0f : 0.0f;
    s.midFreqSharpeningAmount = recordA ? 0.0f : 0.5f;
    s.enableTemporalFilter = 0;
    s.radius = 1;
    s.spatialQualityMode = 1;
    return s;
}

// The tile the test frames repeat: a prime side, so the repetition does not line up with the engine's
// power-of-two tiles and blocks.
constexpr int64_t kTileSide = 389;

// One generator for the whole process; every fill continues where the last one stopped.
std::mutex generatorMutex;
// The xorshift steps below keep a zero state at zero forever, so the state starts nonzero.
uint32_t generatorState = 0x2545F491u;

// One xorshift32 step with shifts 13, 17 and 5, returning the top byte of the new state; callers
// must hold generatorMutex.
uint8_t nextNoiseByte() {
    generatorState ^= generatorState << 13;
    generatorState ^= generatorState >> 17;
    generatorState ^= generatorState << 5;
    return static_cast<uint8_t>(generatorState >> 24);
}

// Row y copies tile row y mod 389 across the plane in 389-sample pieces, with the last piece cut
// short: a 1000-wide row gets pieces at 0, 389 and 778 of 389, 389 and 222 samples. Rows are taken
// to be width samples apart.
template <typename T> void repeatTile(const std::vector<T>& tile, T* plane, int64_t width, int64_t height) {
    for (int64_t y = 0; y < height; ++y) {
        const T* source = tile.data() + (y % kTileSide) * kTileSide;
        T* row = plane + y * width;
        for (int64_t x = 0; x < width; x += kTileSide)
            std::memcpy(row + x, source, static_cast<size_t>(std::min(kTileSide, width - x)) * sizeof(T));
    }
}

// bytes holds planeCount tiles of 389×389 noise bytes, one per plane in order. Each tile is
// converted to the sample type once and then repeated over the whole plane.
template <typename T>
void fillPlanes(Image& frame, int planeCount, const std::vector<uint8_t>& bytes, T (*convert)(uint8_t)) {
    std::vector<T> tile(static_cast<size_t>(kTileSide * kTileSide));
    for (int k = 0; k < planeCount; ++k) {
        const uint8_t* source = bytes.data() + k * kTileSide * kTileSide;
        for (size_t i = 0; i < tile.size(); ++i) tile[i] = convert(source[i]);
        repeatTile(tile, static_cast<T*>(frame.planes[k]), frame.width, frame.height);
    }
}

// Formats with PRId64 so the same code prints int64_t on every platform.
std::string number(int64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, n);
    return text;
}

// Indexes outside QualityModeNames give "?" instead of reading past the table.
const char* qualityModeName(int64_t mode) {
    return mode >= 0 && mode < static_cast<int64_t>(QualityModeNames.size()) ? QualityModeNames[mode] : "?";
}

// Builds the label/value rows in HTML or as tab-separated lines.
class TableWriter {
public:
    // Rows accumulate in text; finish closes the table in HTML, or adds a final blank line in text
    // form.
    explicit TableWriter(bool html) : html(html) {
        if (html) text = "<table border=0 cellspacing=0 cellpadding=0>";
    }
    void row(const std::string& label, const std::string& value) {
        if (html)
            text += "<tr><td><nobr>" + label + "  </nobr></td><td>" + value + "</td></tr>";
        else
            text += label + "\t" + value + "\n";
    }
    void subRow(const std::string& label, const std::string& value) {
        if (html)
            text += "<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;<nobr>" + label + "  </nobr></td><td>" + value +
                    "</td></tr>";
        else
            text += "    " + label + "\t" + value + "\n";
    }
    std::string enabled(bool flag) const {
        if (flag) return "Enabled";
        // "Disabled" is greyed only in HTML.
        return html ? "<span style=\"color: grey;\">Disabled</span>" : "Disabled";
    }
    std::string finish() { return text + (html ? "</table>" : "\n"); }

    const bool html;

private:
    std::string text;
};

std::string mixWithOriginalText(const FilterSettings& s, const TableWriter& table) {
    const float amounts[4] = {s.mixWithOriginalAmount, s.luminanceMixWithOriginalAmount,
                              s.crMixWithOriginalAmount, s.cbMixWithOriginalAmount};
    if (s.mixWithOriginal == 0 || std::all_of(amounts, amounts + 4, [](float a) { return a == 1.0f; }))
        return table.enabled(false);
    if (amounts[0] != 1.0f) return "All channels";
    static const char* const kChannels[3] = {"Luminance", "Cr", "Cb"};
    std::string list;
    for (int c = 0; c < 3; ++c) {
        if (amounts[c + 1] == 1.0f) continue;
        if (!list.empty()) list += ", ";
        list += kChannels[c];
    }
    return list;
}

std::string frequencyListText(const FilterSettings& s, bool html) {
    static const char* const kLevels[5] = {"High", "Mid", "Low", "Very Low", "Ultra Low"};
    // The active level count is clamped to the five names, so 3 gives "High, Mid, Low" and 0 an
    // empty list.
    const int64_t levels = std::clamp<int64_t>(activeLevelCount(s, 0), 0, 5);
    std::string list;
    for (int64_t i = 0; i < levels; ++i) {
        if (i > 0) list += ", ";
        list += html ? std::string("<nobr>") + kLevels[i] + "</nobr>" : std::string(kLevels[i]);
    }
    return list;
}

} // namespace

// Each preset is built once, on the first call; kind 0 selects record A and any other kind record
// B.
const FilterSettings& benchmarkTestPreset(int kind) {
    static const FilterSettings recordA = makeTestPreset(true);
    static const FilterSettings recordB = makeTestPreset(false);
    return kind == 0 ? recordA : recordB;
}

int64_t benchmarkExtraSteps(bool gpu) {
    return gpu ? 7 : 0;
}

ZVBenchmark::ZVBenchmark(int kind, bool htmlOutput) : Benchmark(kind, htmlOutput) {
    testSettings = benchmarkTestPreset(kind);
}

ZVBenchmark::~ZVBenchmark() {
    freeTestFrames();
}

// Draws fresh noise for every frame, so no two test frames or runs match. Only 8-bit, 16-bit and
// float frames are filled: 16-bit scales bytes onto the full range (0 to 0, 255 to 65535), and
// float keeps the 0 to 255 values. Other depths return before updateSignature, and frames without
// pixels are left alone.
void ZVBenchmark::fillTestFrame(Image& frame) {
    if (!frame.holdsPixels()) return;
    const int planeCount = frame.mono ? 1 : 3;
    std::vector<uint8_t> bytes(static_cast<size_t>(planeCount * kTileSide * kTileSide));
    {
        // The lock covers only the drawing of bytes, so frames filled from several threads each
        // take a distinct stretch of the sequence.
        std::lock_guard<std::mutex> lock(generatorMutex);
        for (uint8_t& b : bytes) b = nextNoiseByte();
    }
    switch (frame.depthKind) {
    case kDepth8u:
        fillPlanes<uint8_t>(frame, planeCount, bytes, [](uint8_t b) { return b; });
        break;
    case kDepth16u:
        fillPlanes<uint16_t>(frame, planeCount, bytes,
                             [](uint8_t b) { return static_cast<uint16_t>(b / 255.0 * 65535.0); });
        break;
    case kDepth32f:
        fillPlanes<float>(frame, planeCount, bytes, [](uint8_t b) { return static_cast<float>(b); });
        break;
    default:
        return;
    }
    frame.updateSignature();
}

// Frames left from a previous prepare are freed first. A bad size or depth returns with no frames
// and frameCount 0, which runOnce treats as nothing to do.
void ZVBenchmark::prepare(BenchmarkLogFunction log, const char* title) {
    Benchmark::prepare(log, title);
    freeTestFrames();
    profileWidth = 0;
    profileHeight = 0;
    if (width <= 0 || height <= 0 || bitDepth < kDepth8u || bitDepth > kDepth32f) return;

    // The frame count follows the preset radius clamped to 1 … kMaxNeighbours/2, so radius 1 gives
    // 3 frames plus the separate next frame. The pointer array gets one extra zeroed slot.
    const int64_t radius = std::clamp<int64_t>(testSettings.radius, 1, kMaxNeighbours / 2);
    const int64_t count = 2 * radius + 1;
    testFrames = new Image*[count + 1]();
    frameCount = count;
    // The last pass, with i equal to count, makes the next frame. If any allocation fails,
    // everything made so far is freed and the benchmark is left without frames.
    for (int64_t i = 0; i <= count; ++i) {
        Image* frame = new Image();
        (i < count ? testFrames[i] : nextFrame) = frame;
        if (!frame->allocate(width, height, bitDepth, false, false, true)) {
            freeTestFrames();
            return;
        }
        frame->scanType = interlaced ? kScanFields : kScanProgressive;
        fillTestFrame(*frame);
    }

    Image area;
    // The profile comes from at most a 256×256 corner of the first frame: a 1920×1080 frame gives
    // 256×256, and a 200×100 frame gives its whole area.
    profileWidth = std::min<int64_t>(width, 256);
    profileHeight = std::min<int64_t>(height, 256);
    testFrames[0]->copyRect(0, 0, profileWidth, profileHeight, area, bitDepth);
    engine->buildProfile(&area, 1);
}

// Pointers are nulled and frameCount is zeroed after deleting, so a second call finds nothing to
// free.
void ZVBenchmark::freeTestFrames() {
    if (testFrames != nullptr) {
        for (int64_t i = 0; i < frameCount; ++i) delete testFrames[i];
        delete[] testFrames;
    }
    delete nextFrame;
    testFrames = nullptr;
    nextFrame = nullptr;
    frameCount = 0;
}

void ZVBenchmark::release() {
    freeTestFrames();
    outputImage.release();
    Benchmark::release();
}

// The engine works on the test frames while the next frame is prepared, and the run then waits for
// the job, so each call measures one whole frame job.
void ZVBenchmark::runOnce() {
    if (frameCount == 0) return;
    engine->startFrameJob(testFrames, &outputImage, std::numeric_limits<int64_t>::max());
    // A new content key makes the engine take the next frame as a new picture every run (0 and 1 are
    // the keys of "never computed" and "cleared").
    nextFrame->signature += 1;
    if (nextFrame->signature <= kClearedSignature) nextFrame->signature = kClearedSignature + 1;
    engine->prepareNextFrame(nextFrame);
    engine->waitFrameJob();
}

// Interlaced runs report no progress.
float ZVBenchmark::runProgress() {
    return interlaced ? 0.0f : Benchmark::runProgress();
}

std::string ZVBenchmark::speedText(float speed) {
    char text[64];
    // Three significant digits: 12.345 gives "12.3 frames/sec", and 1234.5 gives "1.23e+03
    // frames/sec".
    std::snprintf(text, sizeof text, "%.3g frames/sec", static_cast<double>(speed));
    return text;
}

// An example result is "12.3 frames/sec (1920x1080 p, 8 bits, radius: 1)"; depths outside 0 to 2
// print "? bits".
std::string ZVBenchmark::describeResult(const std::string& text, int64_t width, int64_t height,
                                        bool interlaced, int bitDepth, int radius) {
    static const char* const kBits[3] = {"8 bits", "16 bits", "32 bits"};
    const char* bits = bitDepth >= 0 && bitDepth < 3 ? kBits[bitDepth] : "? bits";
    return text + " (" + number(width) + "x" + number(height) + (interlaced ? " i" : " p") + ", " + bits +
           ", radius: " + number(radius) + ")";
}

// details adds the mix row and the spatial edge and sharpening rows. brief removes those again
// along with the quality modes, slow shutter, frequencies and artifact removal, keeping frame
// size, depth, filter states, temporal radius and dust.
std::string ZVBenchmark::settingsTable(bool details, bool brief) {
    const FilterSettings& s = testSettings;
    TableWriter table(htmlOutput);

    table.row("Frame Size:",
              number(width) + "x" + number(height) + (interlaced ? " interlaced" : " progressive"));
    static const char* const kDepths[3] = {"8 bits per channel", "16 bits per channel",
                                           "32 bits per channel"};
    table.row("Bitdepth:", bitDepth >= 0 && bitDepth < 3 ? kDepths[bitDepth] : "? bits per channel");
    if (details && !brief) table.row("Mix with Original:", mixWithOriginalText(s, table));

    table.row("Temporal Filter:", table.enabled(s.enableTemporalFilter != 0));
    if (s.enableTemporalFilter != 0) {
        if (!brief) table.subRow("Quality Mode:", qualityModeName(s.temporalQualityMode));
        table.subRow("Radius:", countText(s.radius, "frame"));
        std::string dust = table.enabled(false);
        if (s.dustAndScratches != 0) dust = s.dustAndScratchesMode != 0 ? "Aggressive" : "Normal";
        table.subRow("Dust and Scratches:", dust);
        if (!brief) {
            std::string shutter = table.enabled(false);
            if (s.slowShutter != 0) {
                if (s.slowShutterDetection == 1) {
                    shutter = "Auto";
                } else {
                    // Adding 0.5 before truncation rounds to the nearest percent for non-negative
                    // values: a frame rate of 0.25 gives 75.5, printed as 75%.
                    const double percent = (1.0 - static_cast<double>(s.slowShutterFrameRate)) * 100.0 + 0.5;
                    const double clamped = std::clamp(percent, -1e9, 1e9); // NaN stays NaN
                    shutter = number(clamped == clamped ? static_cast<int64_t>(clamped) : 0) +
                              "% of repeated frames";
                }
            }
            table.subRow("Slow Shutter:", shutter);
        }
    }

    table.row("Spatial Filter:", table.enabled(s.enableSpatialFilter != 0));
    if (s.enableSpatialFilter != 0) {
        if (!brief) {
            table.subRow("Quality Mode:", qualityModeName(s.spatialQualityMode));
            table.subRow("Frequencies", frequencyListText(s, table.html));
            table.subRow("Artifact Removal:", table.enabled(s.artifactRemoval != 0));
        }
        if (details && !brief) {
            table.subRow("Edge Smoothing:", table.enabled(s.edgeSmoothing != 0));
            table.subRow("Sharpening:", table.enabled(s.sharpening != 0));
        }
    }
    return table.finish();
}
