/*
 * Supplies the column steps of the one-sweep box mean at three vector levels, plus the helpers
 * that choose how its row half runs. Each box_columns function reads vectorLevel() on every call
 * and hands the whole row to AvxSteps, SseSteps or PlainSteps. A wider level handles as many full
 * vectors as fit, then passes the rest to the next narrower level: AVX2 to SSE2, SSE2 to plain. So
 * every column gets the same single-precision operations in the same order, whichever level runs.
 * rowGroup and filterRows use the same width and radius test as
 * DirectionalFilter::applyHorizontal, so the sweep's rows come out as the row pass would make
 * them.
 */
#include "kernels/BoxMean.h"

#include <immintrin.h>

#include "core/ProcessorTopology.h"
#include "image/RowPrimitives.h"
#include "core/VectorTarget.h"

namespace {

// ---- One row of column steps, at each vector level ----
//
// Every level runs the same single-precision operations per column in the same order.

struct PlainSteps {
    static void addPair(float* sum, const float* a, const float* b, int64_t n) {
        // The parentheses fix the order: a + b is rounded first, then added to sum. Regrouping the
        // adds would change the bits that every level and the column pass must share.
        for (int64_t x = 0; x < n; ++x) sum[x] = sum[x] + (a[x] + b[x]);
    }
    // The output is taken before the sum moves, so out holds window i; then the leaving row a is
    // subtracted and the entering row b added. Example, r = 1 and i = 1: out = (rows 0 + 1 + 2) *
    // w, and sum becomes rows 1 + 2 + 3.
    static void emitSlide(float* sum, const float* a, const float* b, float* out, float w, int64_t n) {
        for (int64_t x = 0; x < n; ++x) {
            out[x] = sum[x] * w;
            sum[x] = (sum[x] - a[x]) + b[x];
        }
    }
    // The order is the reverse of emitSlide's, (sum + a) - b: near the bottom a is the edge row
    // (zeros or the last row) and b the row leaving the window.
    static void emitTail(float* sum, const float* a, const float* b, float* out, float w, int64_t n) {
        for (int64_t x = 0; x < n; ++x) {
            out[x] = sum[x] * w;
            sum[x] = (sum[x] + a[x]) - b[x];
        }
    }
    static void emit(const float* sum, float* out, float w, int64_t n) {
        for (int64_t x = 0; x < n; ++x) out[x] = sum[x] * w;
    }
};

struct SseSteps {
    static void addPair(float* sum, const float* a, const float* b, int64_t n) {
        int64_t x = 0;
        // Only whole 4-lane blocks run here; the 0 to 3 columns left go to the plain body, which
        // does nothing when none are left. Example, n = 10: vectors cover 0 to 7, plain covers 8
        // and 9.
        for (; x + 4 <= n; x += 4)
            _mm_storeu_ps(sum + x, _mm_add_ps(_mm_loadu_ps(sum + x),
                                              _mm_add_ps(_mm_loadu_ps(a + x), _mm_loadu_ps(b + x))));
        PlainSteps::addPair(sum + x, a + x, b + x, n - x);
    }
    static void emitSlide(float* sum, const float* a, const float* b, float* out, float w, int64_t n) {
        const __m128 vw = _mm_set1_ps(w);
        int64_t x = 0;
        for (; x + 4 <= n; x += 4) {
            const __m128 s = _mm_loadu_ps(sum + x);
            _mm_storeu_ps(out + x, _mm_mul_ps(s, vw));
            // The sub and add are applied per lane in the same order as the plain body, so each
            // lane's bits match it.
            _mm_storeu_ps(sum + x, _mm_add_ps(_mm_sub_ps(s, _mm_loadu_ps(a + x)), _mm_loadu_ps(b + x)));
        }
        PlainSteps::emitSlide(sum + x, a + x, b + x, out + x, w, n - x);
    }
    static void emitTail(float* sum, const float* a, const float* b, float* out, float w, int64_t n) {
        const __m128 vw = _mm_set1_ps(w);
        int64_t x = 0;
        for (; x + 4 <= n; x += 4) {
            const __m128 s = _mm_loadu_ps(sum + x);
            _mm_storeu_ps(out + x, _mm_mul_ps(s, vw));
            _mm_storeu_ps(sum + x, _mm_sub_ps(_mm_add_ps(s, _mm_loadu_ps(a + x)), _mm_loadu_ps(b + x)));
        }
        PlainSteps::emitTail(sum + x, a + x, b + x, out + x, w, n - x);
    }
    static void emit(const float* sum, float* out, float w, int64_t n) {
        const __m128 vw = _mm_set1_ps(w);
        int64_t x = 0;
        for (; x + 4 <= n; x += 4) _mm_storeu_ps(out + x, _mm_mul_ps(_mm_loadu_ps(sum + x), vw));
        PlainSteps::emit(sum + x, out + x, w, n - x);
    }
};

ZC_AVX2_REGION_BEGIN

struct AvxSteps {
    static void addPair(float* sum, const float* a, const float* b, int64_t n) {
        int64_t x = 0;
        // The remainder of fewer than 8 columns goes to SseSteps, which can still take one 4-lane
        // block. Example, n = 13: AVX2 covers 0 to 7, SSE2 covers 8 to 11, plain covers 12.
        for (; x + 8 <= n; x += 8)
            _mm256_storeu_ps(sum + x,
                             _mm256_add_ps(_mm256_loadu_ps(sum + x),
                                           _mm256_add_ps(_mm256_loadu_ps(a + x), _mm256_loadu_ps(b + x))));
        SseSteps::addPair(sum + x, a + x, b + x, n - x);
    }
    static void emitSlide(float* sum, const float* a, const float* b, float* out, float w, int64_t n) {
        const __m256 vw = _mm256_set1_ps(w);
        int64_t x = 0;
        for (; x + 8 <= n; x += 8) {
            const __m256 s = _mm256_loadu_ps(sum + x);
            _mm256_storeu_ps(out + x, _mm256_mul_ps(s, vw));
            _mm256_storeu_ps(sum + x,
                             _mm256_add_ps(_mm256_sub_ps(s, _mm256_loadu_ps(a + x)), _mm256_loadu_ps(b + x)));
        }
        SseSteps::emitSlide(sum + x, a + x, b + x, out + x, w, n - x);
    }
    static void emitTail(float* sum, const float* a, const float* b, float* out, float w, int64_t n) {
        const __m256 vw = _mm256_set1_ps(w);
        int64_t x = 0;
        for (; x + 8 <= n; x += 8) {
            const __m256 s = _mm256_loadu_ps(sum + x);
            _mm256_storeu_ps(out + x, _mm256_mul_ps(s, vw));
            _mm256_storeu_ps(sum + x,
                             _mm256_sub_ps(_mm256_add_ps(s, _mm256_loadu_ps(a + x)), _mm256_loadu_ps(b + x)));
        }
        SseSteps::emitTail(sum + x, a + x, b + x, out + x, w, n - x);
    }
    static void emit(const float* sum, float* out, float w, int64_t n) {
        const __m256 vw = _mm256_set1_ps(w);
        int64_t x = 0;
        for (; x + 8 <= n; x += 8) _mm256_storeu_ps(out + x, _mm256_mul_ps(_mm256_loadu_ps(sum + x), vw));
        SseSteps::emit(sum + x, out + x, w, n - x);
    }
};

ZC_AVX2_REGION_END

} // namespace

namespace box_columns {

void addPair(float* sum, const float* a, const float* b, int64_t n) {
    // The level is looked up on every call rather than cached, so a sweep's calls always use the
    // level in force at that call.
    switch (vectorLevel()) {
    case VectorLevel::AVX2:
        return AvxSteps::addPair(sum, a, b, n);
    case VectorLevel::SSE2:
        return SseSteps::addPair(sum, a, b, n);
    default:
        return PlainSteps::addPair(sum, a, b, n);
    }
}

void emitSlide(float* sum, const float* a, const float* b, float* out, float w, int64_t n) {
    switch (vectorLevel()) {
    case VectorLevel::AVX2:
        return AvxSteps::emitSlide(sum, a, b, out, w, n);
    case VectorLevel::SSE2:
        return SseSteps::emitSlide(sum, a, b, out, w, n);
    default:
        return PlainSteps::emitSlide(sum, a, b, out, w, n);
    }
}

void emitTail(float* sum, const float* a, const float* b, float* out, float w, int64_t n) {
    switch (vectorLevel()) {
    case VectorLevel::AVX2:
        return AvxSteps::emitTail(sum, a, b, out, w, n);
    case VectorLevel::SSE2:
        return SseSteps::emitTail(sum, a, b, out, w, n);
    default:
        return PlainSteps::emitTail(sum, a, b, out, w, n);
    }
}

void emit(const float* sum, float* out, float w, int64_t n) {
    switch (vectorLevel()) {
    case VectorLevel::AVX2:
        return AvxSteps::emit(sum, out, w, n);
    case VectorLevel::SSE2:
        return SseSteps::emit(sum, out, w, n);
    default:
        return PlainSteps::emit(sum, out, w, n);
    }
}

} // namespace box_columns

namespace box_mean_detail {

// The row pass's choice for a row at least 2r + 1 long: the three-tap mean for radius 1 on rows it
// takes, else running sums, several rows side by side (the same steps per row as one at a time).
int64_t rowGroup(int64_t width, int64_t r) {
    // The three-tap mean needs a width that is a multiple of 4 and at least 12. It filters one row
    // at a time, so the sweep makes rows one by one.
    if (r == 1 && width % 4 == 0 && width >= 12) return 1;
    // The 8 and 3 here are the row counts of BoxFilterRows8 and BoxFilterRows3, the primitives
    // filterRows picks for those counts.
    return useAVX2() ? 8 : 3;
}

void filterRows(const float* src, float* dst, int64_t width, int64_t count, int64_t r, bool zeroEdges) {
    // This test must match rowGroup's. When it holds, any count is filtered row by row with the
    // three-tap mean.
    if (r == 1 && width % 4 == 0 && width >= 12) {
        for (int64_t y = 0; y < count; ++y) Average3Row(src + y * width, dst + y * width, width, zeroEdges);
    } else if (count == 8) {
        BoxFilterRows8(src, dst, width, static_cast<int>(r), zeroEdges);
    } else if (count == 3) {
        BoxFilterRows3(src, dst, width, static_cast<int>(r), zeroEdges);
    } else {
        for (int64_t y = 0; y < count; ++y)
            BoxFilterRow(src + y * width, dst + y * width, width, static_cast<int>(r), zeroEdges);
    }
}

} // namespace box_mean_detail
