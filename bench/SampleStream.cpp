// Writes the sample clip's kind of frames as a YUV4MPEG2 stream (4:2:0, 1920 x 1080, 25 fps) to standard
// output, as long as asked: the still panned by the sample's steps, back and forth, with fresh Gaussian
// noise of the sample's sigma in every frame. What the command-line host's speed and memory are measured
// on, through a pipe:
//   zc_sample_stream FRAMES [STILL] | zephra-host denoise - out.y4m --radius 2 --threads 8
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ClipFrames.h"
#include "SampleClip.h"
#include "Y4M.h"

int main(int argc, char** argv) {
    using namespace zhost;
    if (argc < 2) {
        std::cerr << "usage: zc_sample_stream FRAMES [STILL]\n";
        return 2;
    }
    const long frames = std::strtol(argv[1], nullptr, 10);
    const std::string stillPath = argc > 2 ? argv[2] : SampleOptions().still;
    RgbFrame still;
    std::string error;
    if (frames < 1 || !readImageFile(stillPath, still, error)) {
        std::cerr << "zc_sample_stream: " << (frames < 1 ? "FRAMES must be 1 or more" : error) << "\n";
        return 1;
    }
    // Pan positions 0 .. kLast and back, inside the still.
    constexpr int kLast = 59;
    Y4MHeader header;
    header.width = kSampleWidth;
    header.height = kSampleHeight;
    std::ios::sync_with_stdio(false);
    if (!writeY4MHeader(std::cout, header)) return 1;
    RgbFrame clean;
    std::vector<uint8_t> planes;
    for (long i = 0; i < frames; ++i) {
        const long k = i % (2 * kLast);
        const int step = int(k <= kLast ? k : 2 * kLast - k);
        panWindow(still, kSampleStartX + kSampleStepX * step, kSampleStartY + kSampleStepY * step,
                  kSampleWidth, kSampleHeight, clean);
        SampleNoise noise(kSampleNoiseSeed + uint64_t(i));
        for (uint16_t& v : clean.samples) {
            const double noisy = std::round(narrow16(v) + kSampleNoiseSigma * noise.next());
            v = widen8(uint8_t(std::clamp(noisy, 0.0, 255.0)));
        }
        rgbToY4M(header, clean, planes);
        if (!writeY4MFrame(std::cout, header, planes)) return 1;
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
