// What the reader tests compare: an image's samples laid out as the independent tools dump them, and
// the binary PNM those tools write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/Image.h"

namespace testtools {

// The samples of an 8-bit image as a raw dump holds them: one grey byte, or red, green and blue, per
// pixel. Empty without planes.
inline std::vector<uint8_t> interleavedSamples(const Image& image) {
    if (!image.planes[0] || image.depthKind != kDepth8u) return {};
    const int64_t n = image.width * image.height;
    const int channels = image.mono ? 1 : 3;
    std::vector<uint8_t> out(static_cast<size_t>(n * channels));
    for (int c = 0; c < channels; ++c) {
        const auto* plane = static_cast<const uint8_t*>(image.planes[c]);
        for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i * channels + c)] = plane[i];
    }
    return out;
}

// A binary PNM (P5 grey or P6 colour, maximum 255), as djpeg writes it.
struct Pnm {
    int64_t width = 0;
    int64_t height = 0;
    int channels = 0;
    std::vector<uint8_t> samples;
};

inline bool parsePnm(const std::string& text, Pnm& pnm) {
    int width = 0, height = 0, maximum = 0, used = 0;
    char kind = 0;
    if (std::sscanf(text.c_str(), "P%c %d %d %d%n", &kind, &width, &height, &maximum, &used) != 4)
        return false;
    if ((kind != '5' && kind != '6') || maximum != 255 || width <= 0 || height <= 0) return false;
    pnm.width = width;
    pnm.height = height;
    pnm.channels = kind == '5' ? 1 : 3;
    const size_t start = static_cast<size_t>(used) + 1; // one whitespace byte ends the header
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * pnm.channels;
    if (text.size() != start + bytes) return false;
    pnm.samples.assign(text.begin() + static_cast<std::ptrdiff_t>(start), text.end());
    return true;
}

} // namespace testtools
