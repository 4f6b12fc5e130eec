/*
 * Converts pictures between the RgbFrame form (RGB, 16 bits on 0..65535) and the host's frame
 * buffers, which hold BGRA as 16-bit 0..32768, float or 8-bit samples. Both directions swap the
 * channel order to B, G, R per pixel. rgbToHost writes only where the two sizes overlap. hostToRgb
 * reshapes the frame to the buffer's size first.
 */
#include "RgbFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "StandInHost.h"

namespace zhost {

namespace {

// 16-bit host samples run from 0 to 32768.
constexpr float kHost16Max = 32768.0f;

// Rounds to nearest and clamps to 0..65535; for example 0.5 gives lround(32767.5) = 32768.
uint16_t fromUnit(float v) {
    // NaN fails both comparisons and becomes 0.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return uint16_t(std::lround(v * 65535.0f));
}

} // namespace

void rgbToHost(const RgbFrame& frame, FrameBuffer& buffer) {
    // Only the overlap of the two sizes is written; buffer pixels outside it keep what they held.
    const int32_t width = std::min(frame.width, buffer.width());
    const int32_t height = std::min(frame.height, buffer.height());
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = buffer.row(y);
        const uint16_t* p = frame.pixel(0, y);
        switch (buffer.format()) {
        case PixelFormat::Bgra16: {
            auto* out = reinterpret_cast<uint16_t*>(row);
            for (int32_t x = 0; x < width; ++x, p += 3, out += 4) {
                // Rounds up, so a nonzero sample stays nonzero: 1 gives (32768 + 32767) / 65535 =
                // 1, and 65535 gives 32768.
                for (int c = 0; c < 3; ++c) out[2 - c] = uint16_t((uint32_t(p[c]) * 32768 + 32767) / 65535);
                out[3] = uint16_t(kHost16Max);
            }
            break;
        }
        case PixelFormat::BgraFloat:
            for (int32_t x = 0; x < width; ++x, p += 3) {
                float px[4] = {p[2] / 65535.0f, p[1] / 65535.0f, p[0] / 65535.0f, 1.0f};
                // Each float pixel takes 16 bytes; memcpy writes it without relying on the row's
                // alignment.
                std::memcpy(row + std::size_t(x) * sizeof px, px, sizeof px);
            }
            break;
        default:
            for (int32_t x = 0; x < width; ++x, p += 3) {
                uint8_t* out = row + std::size_t(x) * 4;
                out[0] = narrow16(p[2]);
                out[1] = narrow16(p[1]);
                out[2] = narrow16(p[0]);
                out[3] = 255;
            }
            break;
        }
    }
}

void hostToRgb(const FrameBuffer& buffer, int32_t bitDepth, RgbFrame& frame) {
    // Every sample is written below: a frame of the size already is not cleared first.
    if (frame.width != buffer.width() || frame.height != buffer.height() ||
        frame.samples.size() != std::size_t(buffer.width()) * std::size_t(buffer.height()) * 3)
        frame.resize(buffer.width(), buffer.height());
    frame.bitDepth = bitDepth;
    for (int32_t y = 0; y < buffer.height(); ++y) {
        const uint8_t* row = buffer.row(y);
        uint16_t* p = frame.pixel(0, y);
        switch (buffer.format()) {
        case PixelFormat::Bgra16: {
            const auto* in = reinterpret_cast<const uint16_t*>(row);
            // Samples above 32768 are clamped, then rescaled to nearest: 16384 gives 32768, and
            // 32768 gives 65535.
            for (int32_t x = 0; x < buffer.width(); ++x, p += 3, in += 4)
                for (int c = 0; c < 3; ++c)
                    p[c] = uint16_t((std::min<uint32_t>(in[2 - c], 32768) * 65535 + 16384) / 32768);
            break;
        }
        case PixelFormat::BgraFloat:
            for (int32_t x = 0; x < buffer.width(); ++x, p += 3) {
                float px[4];
                std::memcpy(px, row + std::size_t(x) * sizeof px, sizeof px);
                // Float samples outside 0..1 and NaN are clamped by fromUnit.
                for (int c = 0; c < 3; ++c) p[c] = fromUnit(px[2 - c]);
            }
            break;
        default:
            for (int32_t x = 0; x < buffer.width(); ++x, p += 3) {
                const uint8_t* in = row + std::size_t(x) * 4;
                for (int c = 0; c < 3; ++c) p[c] = widen8(in[2 - c]);
            }
            break;
        }
    }
}

} // namespace zhost
