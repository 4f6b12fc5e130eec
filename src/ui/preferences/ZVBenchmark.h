// The filter speed benchmark: the measurement of Benchmark on a window of synthetic noise frames of the
// chosen size, depth and scan. One run filters one output frame through the engine's host path exactly
// as rendering does (frame job started, next frame prepared meanwhile, job waited for). It also formats
// its results: the speed text, the result line with the test format and the settings table.
#pragma once

#include <cstdint>
#include <string>

#include "image/Image.h"
#include "ui/preferences/Benchmark.h"

// The built-in test settings by benchmark kind: kind 0 has its own record, kinds 1 and 2 (and any other
// value) share the second. Both differ from the built-in default preset in a few amounts, the temporal
// filter (off, radius 1) and the spatial quality mode (High).
const FilterSettings& benchmarkTestPreset(int kind);

// Runs before the timed runs: 7 with GPU use (the devices' queues and caches settle), none without.
int64_t benchmarkExtraSteps(bool gpu);

class ZVBenchmark : public Benchmark {
public:
    // Every user passes the options' benchmark kind (1) and htmlOutput true.
    ZVBenchmark(int kind, bool htmlOutput);
    ~ZVBenchmark() override;

    float workPerRun() override { return 1.0f; }
    // The base's wiring, then the test frames (2 × radius + 1 and the next frame) and a test profile
    // built from the first frame's top-left area (at most 256 × 256).
    void prepare(BenchmarkLogFunction log, const char* title) override;
    // Frees the test frames and the output planes, then the base's release.
    void release() override;
    bool hasTestData() const override { return frameCount > 0; }
    // One frame through the frame job, with the next frame prepared while it runs.
    void runOnce() override;
    int64_t warmupRuns(bool gpu) override { return benchmarkExtraSteps(gpu); }
    int64_t totalRuns(bool gpu) override { return benchmarkExtraSteps(gpu) + (gpu ? 4 : 3); }
    // Interlaced tests run two fields per job and report no progress of their own.
    float runProgress() override;

    // "23.5 frames/sec".
    std::string speedText(float speed) override;
    // text + " (1280x720 p, 16 bits, radius: 2)".
    std::string describeResult(const std::string& text, int64_t width, int64_t height, bool interlaced,
                               int bitDepth, int radius) override;
    // Label and value rows of the measured format and settings, as HTML table rows or tab-separated
    // lines. details adds Mix with Original, Edge Smoothing and Sharpening; brief leaves out the quality
    // modes, Slow Shutter, the frequencies and Artifact Removal.
    std::string settingsTable(bool details, bool brief) override;

    // Test frames present between prepare and release (0 otherwise).
    int64_t testFrameCount() const { return frameCount; }
    const Image* testFrame(int64_t index) const { return testFrames[index]; }
    const Image* nextTestFrame() const { return nextFrame; }
    // The area the last prepare built the test profile from.
    int64_t profileAreaWidth() const { return profileWidth; }
    int64_t profileAreaHeight() const { return profileHeight; }

    // Fills the frame's three planes by repeating one 389 × 389 tile of pseudo-random bytes (one
    // generator for the whole process, continued from call to call) and refreshes its signature.
    static void fillTestFrame(Image& frame);

private:
    void freeTestFrames();

    Image** testFrames = nullptr;
    Image* nextFrame = nullptr;
    int64_t frameCount = 0;
    Image outputImage;
    int64_t profileWidth = 0;
    int64_t profileHeight = 0;
};
