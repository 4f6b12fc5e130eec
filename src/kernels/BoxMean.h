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

// Floats of scratch a one-sweep box of radius r over rows of this width uses.
inline int64_t boxMeanScratchFloats(int64_t width, int64_t r) {
    const int64_t ring = (2 * r + 4 + 2) / 3 * 3; // rows live at once, rounded up to whole triples
    return (ring + 5) * width;                    // ring, three pre-transformed rows, sums, zeros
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

namespace box_mean_detail {
// The row half for rows [y, y + count) of the source, count 1 or 3, into consecutive rows of dst: the
// primitive the row pass picks for this width and radius.
void filterRows(const float* src, float* dst, int64_t width, int64_t count, int64_t r, bool zeroEdges);
// True when the row pass of this width and radius uses the three-row primitive.
bool rowsInTriples(int64_t width, int64_t r);
} // namespace box_mean_detail

template <class Pre, class Post>
void boxMean(const DirectionalFilter& rows, const DirectionalFilter& columns, const float* src, float* dst,
             int64_t r, uint8_t fixedWeight, float* scratch, Pre&& pre, Post&& post) {
    const int64_t width = rows.width;
    const int64_t height = rows.height;
    const int64_t n = width * height;
    if (width <= 0 || height <= 0) return;
    constexpr bool kNoPre = isIdentityRowOp<std::remove_cvref_t<Pre>>();
    constexpr bool kNoPost = isIdentityRowOp<std::remove_cvref_t<Post>>();

    const bool fused = r >= 1 && 2 * r + 1 <= width && 2 * r + 1 <= height && rows.horizontal &&
                       columns.vertical && columns.width == width && columns.height == height &&
                       boxMeanScratchFloats(width, r) <= n;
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
    const bool triples = box_mean_detail::rowsInTriples(width, r);
    const int64_t ringRows = (2 * r + 4 + 2) / 3 * 3;
    float* const ring = scratch;
    float* const preRows = ring + ringRows * width;
    float* const sum = preRows + 3 * width;
    float* const zeros = sum + width;
    for (int64_t x = 0; x < width; ++x) zeros[x] = 0.0f;

    // Row k of the row-filtered plane, made on first use: three at a time when the row pass runs in
    // triples (slots of a triple are consecutive, as ringRows is a multiple of 3), else one.
    int64_t made = 0;
    const auto row = [&](int64_t k) -> const float* {
        while (made <= k) {
            const int64_t count = triples && made + 3 <= height ? 3 : 1;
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
