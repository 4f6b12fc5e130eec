#include "kernels/Pyramid.h"

#include <algorithm>

#include "image/RowConversions.h"
#include "kernels/BoxMean.h"
#include "kernels/DirectionalFilter.h"

PyramidLayout* initPyramidLayout(PyramidLayout* layout, int64_t width, int64_t height) {
    // A negative size would keep its sign through the shifts; treat it as an empty plane.
    int64_t w = std::max<int64_t>(width, 0);
    int64_t h = std::max<int64_t>(height, 0);
    int64_t offset = 0;
    for (int i = 0; i < kPyramidLevels; ++i) {
        layout->width[i] = w;
        layout->oddWidth[i] = static_cast<uint8_t>(w & 1);
        layout->height[i] = h;
        layout->oddHeight[i] = static_cast<uint8_t>(h & 1);
        layout->count[i] = w * h;
        layout->offset[i] = offset;
        offset += (w * h + 15) & ~int64_t{15};
        w >>= 1;
        h >>= 1;
    }
    return layout;
}

void Downsample2x2Plane(const float* src, float* dst, int64_t width, int64_t height) {
    const int64_t outWidth = width >> 1;
    if (outWidth <= 0) return;
    for (int64_t r = 0; r < (height >> 1); ++r)
        Downsample2x2Rows(src + 2 * r * width, dst + r * outWidth, width);
}

namespace {

// The doubling for planes too narrow for the 4-column strips or with a single row: each output value
// is the vertical combination v = 3 x[j] + x[neighbour row], then (3 v[k] + v[k +- 1]) / 16 across,
// and v / 4 at the clamped ends. Works without a row buffer: v is formed where it is needed.
void upsample2xScalar(const float* src, float* dst, int64_t width, int64_t height, int64_t dstStride) {
    for (int64_t j = 0; j < height; ++j) {
        const float* x = src + j * width;
        for (int half = 0; half < 2; ++half) {
            const int64_t neighbourRow =
                half == 0 ? std::max<int64_t>(j - 1, 0) : std::min(j + 1, height - 1);
            const float* n = src + neighbourRow * width;
            float* y = dst + (2 * j + half) * dstStride;
            auto v = [&](int64_t k) { return 3.0f * x[k] + n[k]; };
            for (int64_t k = 0; k < width; ++k) {
                const float vk = v(k);
                y[2 * k] = k == 0 ? vk * 0.25f : (3.0f * vk + v(k - 1)) * 0.0625f;
                y[2 * k + 1] = k == width - 1 ? vk * 0.25f : (3.0f * vk + v(k + 1)) * 0.0625f;
            }
        }
    }
}

} // namespace

void upsample2x(const float* src, float* dst, int64_t width, int64_t height, uint8_t oddWidth,
                uint8_t oddHeight) {
    const int64_t ow = oddWidth ? 1 : 0;
    const int64_t oh = oddHeight ? 1 : 0;
    const int64_t dstWidth = 2 * std::max<int64_t>(width, 0) + ow;
    const int64_t dstHeight = 2 * std::max<int64_t>(height, 0) + oh;
    if (width <= 0 || height <= 0) {
        if (dstWidth > 0 && dstHeight > 0) std::fill(dst, dst + dstWidth * dstHeight, 0.0f);
        return;
    }

    if (width >= 5 && height >= 2) {
        // Strips of four source columns; the last one starts at width - 4 and may overlap the one before.
        Upsample2xRows(src, dst, width, height, dstWidth, true, false);
        for (int64_t c = 4; c < width - 4; c += 4)
            Upsample2xRows(src + c, dst + 2 * c, width, height, dstWidth, false, false);
        Upsample2xRows(src + width - 4, dst + 2 * (width - 4), width, height, dstWidth, false, true);
    } else {
        upsample2xScalar(src, dst, width, height, dstWidth);
    }

    if (ow)
        for (int64_t row = 0; row < 2 * height; ++row)
            dst[row * dstWidth + 2 * width] = dst[row * dstWidth + 2 * width - 1];
    if (oh)
        CopyBytes(dst + 2 * height * dstWidth, dst + (2 * height - 1) * dstWidth,
                  dstWidth * static_cast<int64_t>(sizeof(float)));
}

void blurPlane3x3(const float* src, float* dst, float* scratch, int64_t width, int64_t height) {
    // The pass along rows and the one along columns, in one sweep (the scratch holds its ring of rows).
    const DirectionalFilter rows(width, height, 0.0f);
    const DirectionalFilter columns(width, height, 1.5707964f);
    boxMean(rows, columns, src, dst, 1, 0, scratch, NoRowOp{}, NoRowOp{});
}
