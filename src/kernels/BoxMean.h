// Square box means over a float plane in one sweep down the plane, with element-wise row operations
// before and after.
//
// The two-pass box (a row pass into a whole scratch plane, then a column pass) reads and writes every
// sample twice more than it must, and the passes the box is usually wrapped in (squaring before,
// a square root after) add two more sweeps. boxMean produces the same bits in one sweep: each source
// row is transformed by `pre` and filtered along the row into a small ring of rows, the column running
// sums advance by one row with exactly the operations of the column pass, and each finished row is
// transformed by `post` while it is still in the cache.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kernels/DirectionalFilter.h"

// The column half of the running-sum box, one row of window sums at a time. These are the steps the
// column pass runs per column, so that a sweep that calls them in the same sequence gives its bits.
namespace box_columns {
// sum = sum + (a + b)
void addPair(float* sum, const float* a, const float* b, int64_t n);
// out = sum * w, then sum = (sum - a) + b
void emitSlide(float* sum, const float* a, const float* b, float* out, float w, int64_t n);
// out = sum * w, then sum = (sum + a) - b
void emitTail(float* sum, const float* a, const float* b, float* out, float w, int64_t n);
// out = sum * w
void emit(const float* sum, float* out, float w, int64_t n);
} // namespace box_columns

// The identity in place of a row operation.
struct NoRowOp {
    static constexpr bool kIdentity = true;
};

template <class Op> constexpr bool isIdentityRowOp() {
    if constexpr (requires { Op::kIdentity; })
        return Op::kIdentity;
    else
        return false;
}

namespace box_mean_detail {
// Rows the row pass filters in one call for this width and radius: one for the three-tap mean, else
// eight (AVX2) or three running sums side by side.
int64_t rowGroup(int64_t width, int64_t r);
// The row half for `count` consecutive rows (1, 3 or 8) into consecutive rows of dst, by the primitive
// the row pass picks for this width and radius.
void filterRows(const float* src, float* dst, int64_t width, int64_t count, int64_t r, bool zeroEdges);
// Rows of the ring for groups of g rows: every row from the oldest one still read to the newest one
// made, rounded up to whole groups so that a group's rows are consecutive.
inline int64_t ringRows(int64_t r, int64_t g) {
    return (2 * r + 1 + g + g - 1) / g * g;
}
} // namespace box_mean_detail

// Floats of scratch a one-sweep box of radius r over rows of this width uses, made in groups of g rows:
// the ring, g pre-transformed rows, the sums and a row of zeros.
inline int64_t boxMeanScratchFloats(int64_t width, int64_t r, int64_t g) {
    return (box_mean_detail::ringRows(r, g) + g + 2) * width;
}

// dst = post(box_r(pre(src))), where box_r is rows.apply then columns.apply with radius r and the given
// edge rule (fixedWeight 1: samples off the plane count as 0), exactly as the two passes compute it.
// pre(const float* in, float* out, int64_t count) and post(float* row, int64_t count) are element-wise.
// dst may be src; scratch, a plane of the same size, differs from both. When the plane is shorter than
// the ring of rows, the two passes run with the scratch as their middle plane.
template <class Pre, class Post>
void boxMean(const DirectionalFilter& rows, const DirectionalFilter& columns, const float* src, float* dst,
             int64_t r, uint8_t fixedWeight, float* scratch, Pre&& pre, Post&& post);

// ---- Implementation ----

template <class Pre, class Post>
void boxMean(const DirectionalFilter& rows, const DirectionalFilter& columns, const float* src, float* dst,
             int64_t r, uint8_t fixedWeight, float* scratch, Pre&& pre, Post&& post) {
    const int64_t width = rows.width;
    const int64_t height = rows.height;
    const int64_t n = width * height;
    if (width <= 0 || height <= 0) return;
    constexpr bool kNoPre = isIdentityRowOp<std::remove_cvref_t<Pre>>();
    constexpr bool kNoPost = isIdentityRowOp<std::remove_cvref_t<Post>>();

    // Groups of eight rows when their ring fits the scratch, else of three.
    int64_t group = box_mean_detail::rowGroup(width, r);
    if (group == 8 && boxMeanScratchFloats(width, r, group) > n) group = 3;
    const bool fused = r >= 1 && 2 * r + 1 <= width && 2 * r + 1 <= height && rows.horizontal &&
                       columns.vertical && columns.width == width && columns.height == height &&
                       boxMeanScratchFloats(width, r, group) <= n;
    if (!fused) {
        const float* in = src;
        if constexpr (!kNoPre) {
            pre(src, dst, n);
            in = dst;
        }
        rows.apply(in, scratch, r, fixedWeight);
        columns.apply(scratch, dst, r, fixedWeight);
        if constexpr (!kNoPost) post(dst, n);
        return;
    }

    const bool zeroEdges = fixedWeight != 0;
    const int64_t ringRows = box_mean_detail::ringRows(r, group);
    float* const ring = scratch;
    float* const preRows = ring + ringRows * width;
    float* const sum = preRows + group * width;
    float* const zeros = sum + width;
    for (int64_t x = 0; x < width; ++x) zeros[x] = 0.0f;

    // Row k of the row-filtered plane, made on first use: a whole group at a time while the plane has
    // one left (a group's slots are consecutive, as ringRows is a multiple of the group), then one.
    int64_t made = 0;
    const auto row = [&](int64_t k) -> const float* {
        while (made <= k) {
            const int64_t count = made + group <= height ? group : 1;
            const float* in = src + made * width;
            if constexpr (!kNoPre) {
                pre(in, preRows, count * width);
                in = preRows;
            }
            box_mean_detail::filterRows(in, ring + (made % ringRows) * width, width, count, r, zeroEdges);
            made += count;
        }
        return ring + (k % ringRows) * width;
    };
    const auto finish = [&](int64_t i) {
        if constexpr (!kNoPost) post(dst + i * width, width);
    };

    const float w = 1.0f / static_cast<float>(2 * r + 1);
    const float* const first = row(0);
    for (int64_t x = 0; x < width; ++x) sum[x] = first[x];
    const float* edge = zeroEdges ? zeros : first;
    for (int64_t k = 1; k <= r; ++k) box_columns::addPair(sum, edge, row(k), width);
    int64_t i = 0;
    for (; i < r; ++i) {
        box_columns::emitSlide(sum, edge, row(i + r + 1), dst + i * width, w, width);
        finish(i);
    }
    for (; i < height - r - 1; ++i) {
        const float* const leaving = row(i - r);
        box_columns::emitSlide(sum, leaving, row(i + r + 1), dst + i * width, w, width);
        finish(i);
    }
    edge = zeroEdges ? zeros : row(height - 1);
    for (; i < height - 1; ++i) {
        box_columns::emitTail(sum, edge, row(i - r), dst + i * width, w, width);
        finish(i);
    }
    box_columns::emit(sum, dst + i * width, w, width);
    finish(i);
}
