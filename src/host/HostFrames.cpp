/*
 * Converts frames between the host's interleaved, bottom-up rows and the engine's planar Image,
 * one row at a time. hostRowsToImage allocates the image to the host frame's size, fills every
 * row, then refreshes its signature. imageToHostRows writes into host memory that must already
 * hold the image's width and height at the given stride. 8-bit and float rows go through the split
 * and merge helpers, while 16-bit rows are copied here, rescaled when version10 is set.
 */
#include "HostFrames.h"

#include <algorithm>
#include <bit>

#include "HostInterface.h"
#include "image/HostRows.h"
#include "image/Image.h"

namespace {

// 1/255 as the host expects it back.
const float kFromImageScale = std::bit_cast<float>(0x3B808081u);

// Rows of a plane follow each other with no padding, so row y of plane k starts y * width elements
// in.
template <class T> T* planeRow(const Image& image, int k, int64_t y) {
    return static_cast<T*>(image.planes[k]) + y * image.width;
}

// Image row y is host row height - 1 - y.
const uint8_t* hostRow(const uint8_t* pixels, int64_t height, int64_t stride, int64_t y) {
    // Example: with height 4, image row 0 reads host row 3, at pixels + 3 * stride.
    return pixels + (height - 1 - y) * stride;
}

} // namespace

// Any other code, kPixelFormatUnset included, gives -1, so callers must check before converting.
int32_t depthKindOfPixelFormat(uint32_t format) {
    switch (format) {
    case kPixelFormat8:
        return kDepth8u;
    case kPixelFormat16:
        return kDepth16u;
    case kPixelFormatFloat:
        return kDepth32f;
    default:
        return -1;
    }
}

void hostRowsToImage(const uint8_t* pixels, int64_t width, int64_t height, int64_t stride, uint32_t format,
                     bool version10, Image& image, int32_t depthKind) {
    image.allocate(width, height, depthKind, false, true, false);
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = hostRow(pixels, height, stride, y);
        if (depthKind == kDepth8u) {
            // The host's blue, green, red and alpha go to planes 2, 1, 0 and 3.
            SplitPixels8u(row, planeRow<uint8_t>(image, 2, y), planeRow<uint8_t>(image, 1, y),
                          planeRow<uint8_t>(image, 0, y), planeRow<uint8_t>(image, 3, y), width);
        } else if (format == kPixelFormat16) {
            const auto* in = reinterpret_cast<const uint16_t*>(row);
            uint16_t* out[4] = {planeRow<uint16_t>(image, 2, y), planeRow<uint16_t>(image, 1, y),
                                planeRow<uint16_t>(image, 0, y), planeRow<uint16_t>(image, 3, y)};
            for (int64_t x = 0; x < width; ++x)
                for (int k = 0; k < 4; ++k) {
                    const uint16_t v = in[4 * x + k];
                    // The host's range ends at 32768; the image's at 65535.
                    out[k][x] = version10 ? static_cast<uint16_t>(2 * std::min<uint16_t>(v, 32767)) : v;
                }
        } else {
            SplitPixels32f(reinterpret_cast<const float*>(row), planeRow<float>(image, 2, y),
                           planeRow<float>(image, 1, y), planeRow<float>(image, 0, y),
                           planeRow<float>(image, 3, y), false, 255.0f, width);
        }
    }
    // Run only after the last row is written, so the signature covers the final pixels.
    image.updateSignature();
}

void imageToHostRows(const Image& image, uint8_t* pixels, int64_t stride, uint32_t format, bool version10) {
    const int64_t width = image.width;
    const int64_t height = image.height;
    for (int64_t y = 0; y < height; ++y) {
        // The same bottom-up flip as hostRow, computed in place.
        uint8_t* row = pixels + (height - 1 - y) * stride;
        if (image.depthKind == kDepth8u) {
            MergePixels8u(planeRow<uint8_t>(image, 2, y), planeRow<uint8_t>(image, 1, y),
                          planeRow<uint8_t>(image, 0, y), planeRow<uint8_t>(image, 3, y), row, width);
        } else if (format == kPixelFormat16) {
            auto* out = reinterpret_cast<uint16_t*>(row);
            const uint16_t* in[4] = {planeRow<uint16_t>(image, 2, y), planeRow<uint16_t>(image, 1, y),
                                     planeRow<uint16_t>(image, 0, y), planeRow<uint16_t>(image, 3, y)};
            for (int64_t x = 0; x < width; ++x)
                for (int k = 0; k < 4; ++k)
                    out[4 * x + k] = version10 ? static_cast<uint16_t>(in[k][x] >> 1) : in[k][x];
        } else {
            MergePixels32f(planeRow<float>(image, 2, y), planeRow<float>(image, 1, y),
                           planeRow<float>(image, 0, y), planeRow<float>(image, 3, y),
                           reinterpret_cast<float*>(row), kFromImageScale, false, width);
        }
    }
}
