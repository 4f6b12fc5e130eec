// The sample clip: a lossless still panned by known sub-pixel steps into 1080p frames, with Gaussian
// noise of a known strength, kept beside its clean frames so that what the filter removes can be
// measured (PSNR against the clean frames).
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "HostTool.h"
#include "RgbFrame.h"

namespace zhost {

inline constexpr int32_t kSampleFrames = 30;
inline constexpr int32_t kSampleWidth = 1920;
inline constexpr int32_t kSampleHeight = 1080;
inline constexpr double kSampleNoiseSigma = 20.0; // on the 8-bit scale, clipped to 0..255
inline constexpr uint64_t kSampleNoiseSeed = 0x5A17E2024ull;
// Top-left corner of the first frame in the still, and the pan per frame, in the still's pixels.
inline constexpr double kSampleStartX = 40.0;
inline constexpr double kSampleStartY = 120.0;
inline constexpr double kSampleStepX = 3.37;
inline constexpr double kSampleStepY = 1.71;
// Each worker that makes the clip holds two frames and the pan's rows: about 80 MB.
inline constexpr int32_t kSampleMaxWorkers = 8;

struct SampleOptions {
    std::string folder = "zephra-sample";
    std::string still = "/usr/share/libjxl-testdata/jxl/flower/flower.pnm";
    int32_t frames = kSampleFrames; // filtered and measured; the clip always has kSampleFrames
    DenoiseOptions denoise;         // radius, format, threads, module and settings folder
};

// The still seen through a width x height window whose top-left pixel sits at (x, y) in the still,
// resampled with the Catmull-Rom cubic (rows and columns past the still's edge repeat the edge). An
// 8-bit frame. `stop`, when given, is asked row by row; false when it said yes, `out` then incomplete.
bool panWindow(const RgbFrame& still, double x, double y, int32_t width, int32_t height, RgbFrame& out,
               const std::function<bool()>& stop = {});

// How many threads make the clip: one per processor this process may run on, at most kSampleMaxWorkers,
// and at most `threads` when that is given (above 0).
int32_t sampleClipWorkers(int32_t threads);

// Gaussian samples from a fixed seed, the same on every system (Box-Muller over a 64-bit Mersenne
// Twister).
class SampleNoise {
public:
    explicit SampleNoise(uint64_t seed);
    double next();

private:
    std::mt19937_64 bits_; // its output sequence is fixed by the standard, unlike the distributions
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// Squared differences on the 8-bit scale, summed over frames.
struct ErrorSum {
    double squares = 0.0;
    int64_t samples = 0;
    void add(const RgbFrame& a, const RgbFrame& b);
    // Infinite for identical frames.
    double psnr() const;
};

// Makes the clip in options.folder on first use (clean/, noisy/), filters noisy/ into filtered/ through
// the module, writes side-by-side.png (noisy | filtered | clean, a crop at 100 %) and reports.
int runSample(const SampleOptions& options, ToolContext& context);

} // namespace zhost
