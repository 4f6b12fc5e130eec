// A picture as the command-line host keeps it between the files and the host's frame buffers: R, G, B
// interleaved, 16 bits per sample on the full 0..65535 scale whatever the source held, so that 8-bit
// and 16-bit sources and every host pixel format pass through one form.
#pragma once

#include <cstdint>
#include <vector>

namespace zhost {

class FrameBuffer;

struct RgbFrame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 8; // what the source held: 8 or 16; writers keep it where the format can
    std::vector<uint16_t> samples;

    void resize(int32_t w, int32_t h) {
        width = w;
        height = h;
        samples.assign(std::size_t(w) * std::size_t(h) * 3, 0);
    }
    uint16_t* pixel(int32_t x, int32_t y) {
        return samples.data() + (std::size_t(y) * std::size_t(width) + x) * 3;
    }
    const uint16_t* pixel(int32_t x, int32_t y) const {
        return samples.data() + (std::size_t(y) * std::size_t(width) + x) * 3;
    }
};

// 8-bit sample to the 16-bit scale and back (round to nearest).
inline uint16_t widen8(uint8_t v) {
    return uint16_t(v * 257);
}
inline uint8_t narrow16(uint16_t v) {
    return uint8_t((uint32_t(v) * 255 + 32767) / 65535);
}

// Host samples: 8-bit 0..255, 16-bit 0..32768 (hosts of version 10 and later), float 0..1. Alpha is
// written opaque. The buffer must have the frame's size.
void rgbToHost(const RgbFrame& frame, FrameBuffer& buffer);
// The buffer's picture (alpha dropped, out-of-range and NaN samples clamped) as a frame of bitDepth.
void hostToRgb(const FrameBuffer& buffer, int32_t bitDepth, RgbFrame& frame);

} // namespace zhost
