#include "kernels/Pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "image/RowPrimitives.h"

namespace {

std::vector<float> randomPlane(int64_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> plane(static_cast<size_t>(count));
    for (float& x : plane) x = dist(rng);
    return plane;
}

// Doubling as defined: separable 0.75 / 0.25 taps with clamped neighbours, then the extra column and row.
std::vector<double> referenceUpsample(const std::vector<float>& x, int64_t w, int64_t h, int ow, int oh) {
    const int64_t dw = 2 * w + ow, dh = 2 * h + oh;
    std::vector<double> across(static_cast<size_t>(2 * w * h));
    for (int64_t j = 0; j < h; ++j)
        for (int64_t k = 0; k < w; ++k) {
            const double c = x[j * w + k];
            across[j * 2 * w + 2 * k] = 0.75 * c + 0.25 * x[j * w + std::max<int64_t>(k - 1, 0)];
            across[j * 2 * w + 2 * k + 1] = 0.75 * c + 0.25 * x[j * w + std::min(k + 1, w - 1)];
        }
    std::vector<double> y(static_cast<size_t>(dw * dh));
    for (int64_t j = 0; j < h; ++j)
        for (int64_t c = 0; c < 2 * w; ++c) {
            const double m = across[j * 2 * w + c];
            y[2 * j * dw + c] = 0.75 * m + 0.25 * across[std::max<int64_t>(j - 1, 0) * 2 * w + c];
            y[(2 * j + 1) * dw + c] = 0.75 * m + 0.25 * across[std::min(j + 1, h - 1) * 2 * w + c];
        }
    if (ow)
        for (int64_t row = 0; row < 2 * h; ++row) y[row * dw + 2 * w] = y[row * dw + 2 * w - 1];
    if (oh)
        for (int64_t c = 0; c < dw; ++c) y[2 * h * dw + c] = y[(2 * h - 1) * dw + c];
    return y;
}

// 3x3 box with repeated edges, rows first.
std::vector<double> referenceBlur(const std::vector<float>& x, int64_t w, int64_t h) {
    auto at = [&](int64_t r, int64_t c) {
        return static_cast<double>(
            x[std::clamp<int64_t>(r, 0, h - 1) * w + std::clamp<int64_t>(c, 0, w - 1)]);
    };
    std::vector<double> y(static_cast<size_t>(w * h));
    for (int64_t r = 0; r < h; ++r)
        for (int64_t c = 0; c < w; ++c) {
            double sum = 0.0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) sum += at(r + dr, c + dc);
            y[r * w + c] = sum / 9.0;
        }
    return y;
}

TEST(PyramidLayoutTest, LevelsOfAnOddPlane) {
    PyramidLayout layout;
    EXPECT_EQ(initPyramidLayout(&layout, 101, 75), &layout);
    const int64_t widths[] = {101, 50, 25, 12, 6, 3};
    const int64_t heights[] = {75, 37, 18, 9, 4, 2};
    const int oddWidths[] = {1, 0, 1, 0, 0, 1};
    const int oddHeights[] = {1, 1, 0, 1, 0, 0};
    const int64_t offsets[] = {0, 7584, 9440, 9904, 10016, 10048};
    for (int i = 0; i < kPyramidLevels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.width[i], widths[i]);
        EXPECT_EQ(layout.height[i], heights[i]);
        EXPECT_EQ(layout.oddWidth[i], oddWidths[i]);
        EXPECT_EQ(layout.oddHeight[i], oddHeights[i]);
        EXPECT_EQ(layout.offset[i], offsets[i]);
        EXPECT_EQ(layout.count[i], widths[i] * heights[i]);
    }
}

TEST(PyramidLayoutTest, EmptyLevelsShareTheNextOffset) {
    PyramidLayout layout;
    initPyramidLayout(&layout, 5, 2);
    const int64_t widths[] = {5, 2, 1, 0, 0, 0};
    const int64_t heights[] = {2, 1, 0, 0, 0, 0};
    const int64_t counts[] = {10, 2, 0, 0, 0, 0};
    const int64_t offsets[] = {0, 16, 32, 32, 32, 32};
    for (int i = 0; i < kPyramidLevels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.width[i], widths[i]);
        EXPECT_EQ(layout.height[i], heights[i]);
        EXPECT_EQ(layout.count[i], counts[i]);
        EXPECT_EQ(layout.offset[i], offsets[i]);
    }
}

TEST(PyramidTest, HalvingTakesMeansAndSkipsTheOddColumnAndRow) {
    // 5 x 3: the last column and row are poisoned; they must not reach the result.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> src = {1,   2,   3,   4,   nan, //
                                    5,   6,   7,   8,   nan, //
                                    nan, nan, nan, nan, nan};
    std::vector<float> dst(2, -1.0f);
    Downsample2x2Plane(src.data(), dst.data(), 5, 3);
    EXPECT_FLOAT_EQ(dst[0], 3.5f);
    EXPECT_FLOAT_EQ(dst[1], 5.5f);

    // A plane one pixel wide or high has nothing to halve.
    std::vector<float> untouched(4, -1.0f);
    Downsample2x2Plane(src.data(), untouched.data(), 1, 3);
    Downsample2x2Plane(src.data(), untouched.data(), 5, 1);
    EXPECT_EQ(untouched, std::vector<float>(4, -1.0f));
}

// Every size class of the doubling against the definition: the scalar path (width below 5 or a single
// row), the strip path (including 5 x 2, whose two strips overlap) and both odd flags.
TEST(PyramidTest, DoublingMatchesTheDefinition) {
    const int64_t widths[] = {1, 2, 3, 4, 5, 6, 8, 9, 13, 37};
    const int64_t heights[] = {1, 2, 3, 7};
    for (int64_t w : widths)
        for (int64_t h : heights)
            for (int ow = 0; ow <= 1; ++ow)
                for (int oh = 0; oh <= 1; ++oh) {
                    SCOPED_TRACE(testing::Message() << w << "x" << h << " ow " << ow << " oh " << oh);
                    const std::vector<float> src = randomPlane(w * h, static_cast<uint32_t>(w * 100 + h));
                    const int64_t dw = 2 * w + ow, dh = 2 * h + oh;
                    // One sentinel past the end shows a write beyond the destination.
                    std::vector<float> dst(static_cast<size_t>(dw * dh + 1), 99.0f);
                    upsample2x(src.data(), dst.data(), w, h, static_cast<uint8_t>(ow),
                               static_cast<uint8_t>(oh));
                    const std::vector<double> ref = referenceUpsample(src, w, h, ow, oh);
                    for (int64_t i = 0; i < dw * dh; ++i) ASSERT_NEAR(dst[i], ref[i], 1e-6) << "at " << i;
                    EXPECT_EQ(dst[dw * dh], 99.0f);
                    // The copied column and row repeat their neighbours exactly.
                    for (int64_t row = 0; ow && row < dh; ++row)
                        ASSERT_EQ(dst[row * dw + dw - 1], dst[row * dw + dw - 2]);
                    for (int64_t c = 0; oh && c < dw; ++c)
                        ASSERT_EQ(dst[(dh - 1) * dw + c], dst[(dh - 2) * dw + c]);
                }
}

TEST(PyramidTest, DoublingDegenerateSources) {
    // One column: two equal columns, each the vertical interpolation of the source.
    const std::vector<float> column = {1.0f, 5.0f, 9.0f};
    std::vector<float> dst(12);
    upsample2x(column.data(), dst.data(), 1, 3, 0, 0);
    const float expected[] = {1.0f, 2.0f, 4.0f, 6.0f, 8.0f, 9.0f};
    for (int row = 0; row < 6; ++row) {
        EXPECT_FLOAT_EQ(dst[2 * row], expected[row]) << row;
        EXPECT_EQ(dst[2 * row + 1], dst[2 * row]) << row;
    }

    // One row: two equal rows.
    const std::vector<float> row = {1.0f, 5.0f, 9.0f, 13.0f, 17.0f, 21.0f};
    std::vector<float> rows(24);
    upsample2x(row.data(), rows.data(), 6, 1, 0, 0);
    for (int c = 0; c < 12; ++c) EXPECT_EQ(rows[12 + c], rows[c]) << c;
    EXPECT_FLOAT_EQ(rows[1], 2.0f);

    // A constant plane stays constant, the extra column and row included, on both paths.
    for (int64_t w : {3, 7}) {
        const std::vector<float> constant(static_cast<size_t>(w * 3), 2.5f);
        std::vector<float> out(static_cast<size_t>((2 * w + 1) * 7));
        upsample2x(constant.data(), out.data(), w, 3, 1, 1);
        for (float v : out) EXPECT_EQ(v, 2.5f);
    }

    // An empty source doubles to zeros of the odd target's size (here 1 x 5).
    std::vector<float> zeros(6, 7.0f);
    upsample2x(column.data(), zeros.data(), 0, 2, 1, 1);
    EXPECT_EQ(zeros, (std::vector<float>{0, 0, 0, 0, 0, 7.0f}));
}

TEST(PyramidTest, BlurIsA3x3BoxWithRepeatedEdges) {
    // Sizes that reach every row and column path, from single pixels to whole vector groups.
    const std::pair<int64_t, int64_t> sizes[] = {{1, 1},  {1, 6},  {6, 1},  {2, 2},  {3, 5},
                                                 {12, 5}, {13, 4}, {16, 9}, {20, 3}, {9, 17}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const std::vector<float> src = randomPlane(w * h, static_cast<uint32_t>(7 * w + h));
        const std::vector<double> ref = referenceBlur(src, w, h);
        std::vector<float> dst(src.size()), scratch(src.size());
        blurPlane3x3(src.data(), dst.data(), scratch.data(), w, h);
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_NEAR(dst[i], ref[i], 1e-6) << "at " << i;
        // In place: the rows pass goes to the scratch plane first.
        std::vector<float> inPlace = src;
        blurPlane3x3(inPlace.data(), inPlace.data(), scratch.data(), w, h);
        EXPECT_EQ(inPlace, dst);
    }
}

// The whole band split on planes down to 1 x 1, every buffer sized exactly from the layout, so the
// sanitizer sees any access past a level. A constant plane has no detail wherever a coarser level exists,
// and keeps all of it in the band of the last level before the pyramid runs out.
TEST(PyramidTest, BandSplitOfTinyPlanes) {
    for (int64_t w0 = 1; w0 <= 7; ++w0)
        for (int64_t h0 = 1; h0 <= 7; ++h0)
            for (bool constant : {false, true}) {
                SCOPED_TRACE(testing::Message() << w0 << "x" << h0 << (constant ? " constant" : " random"));
                PyramidLayout layout;
                initPyramidLayout(&layout, w0, h0);
                const int levels = kPyramidLevels - 1; // the bands of levels 0-4
                std::vector<float> bands(
                    static_cast<size_t>(layout.offset[levels - 1] + layout.count[levels - 1]));
                std::vector<float> level = constant
                                               ? std::vector<float>(static_cast<size_t>(w0 * h0), 2.0f)
                                               : randomPlane(w0 * h0, static_cast<uint32_t>(w0 * 8 + h0));
                for (int j = 0; j < levels; ++j) {
                    const int64_t w = layout.width[j], h = layout.height[j];
                    const size_t n = static_cast<size_t>(layout.count[j]);
                    std::vector<float> blurred(n), scratch(n), expanded(n);
                    std::vector<float> half(static_cast<size_t>(layout.count[j + 1]));
                    blurPlane3x3(level.data(), blurred.data(), scratch.data(), w, h);
                    Downsample2x2Plane(blurred.data(), half.data(), w, h);
                    upsample2x(half.data(), expanded.data(), layout.width[j + 1], layout.height[j + 1],
                               layout.oddWidth[j], layout.oddHeight[j]);
                    float* band = bands.data() + layout.offset[j];
                    SubtractRows(level.data(), expanded.data(), band, layout.count[j]);
                    if (constant) {
                        const float expected = layout.count[j + 1] > 0 ? 0.0f : 2.0f;
                        for (size_t i = 0; i < n; ++i) ASSERT_NEAR(band[i], expected, 1e-6) << "level " << j;
                    }
                    level = std::move(half);
                }
            }
}

} // namespace
