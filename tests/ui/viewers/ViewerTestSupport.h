// Pictures for the viewer tests.
#pragma once

#include <cstdint>
#include <memory>

#include "image/Image.h"

// An 8-bit RGB image whose samples differ from pixel to pixel and from plane to plane.
inline std::unique_ptr<Image> makeRamp(int width, int height) {
    auto image = std::make_unique<Image>();
    image->allocate(width, height, kDepth8u, false, false);
    for (int k = 0; k < 3; ++k) {
        auto* plane = static_cast<uint8_t*>(image->planes[k]);
        for (int64_t i = 0; i < int64_t(width) * height; ++i) plane[i] = uint8_t((i * 7 + k * 50) & 255);
    }
    image->updateSignature();
    return image;
}
