#include "kernels/DirectionalFilter.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/ProcessorTopology.h"
#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "core/VectorTarget.h"

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

// The row and column primitives take an int radius. Beyond this any row or column is shorter than its
// window, so such radii only ever reach the scalar loop; capping keeps 2r + 1 from overflowing.
constexpr int64_t kRadiusCap = INT_MAX;

// Moving average of one row or column shorter than its window (count < 2r + 1), with the same rule as
// the primitives: samples beyond either end are the end sample, or 0 with zeroEdges.
void boxFilterShort(const float* src, float* dst, int64_t stride, int64_t count, int64_t r, bool zeroEdges) {
    const float w = 1.0f / static_cast<float>(2 * r + 1);
    const float first = zeroEdges ? 0.0f : src[0];
    const float last = zeroEdges ? 0.0f : src[(count - 1) * stride];
    // inside = sum of the samples of window i that lie in the row.
    float inside = 0.0f;
    for (int64_t j = 0; j <= std::min(r, count - 1); ++j) inside += src[j * stride];
    for (int64_t i = 0; i < count; ++i) {
        const int64_t before = std::max<int64_t>(r - i, 0);
        const int64_t after = std::max<int64_t>(i + r - (count - 1), 0);
        dst[i * stride] =
            (inside + static_cast<float>(before) * first + static_cast<float>(after) * last) * w;
        if (i + 1 + r < count) inside += src[(i + 1 + r) * stride];
        if (i - r >= 0) inside -= src[(i - r) * stride];
    }
}

} // namespace

DirectionalFilter::DirectionalFilter(int64_t width, int64_t height, float angle) {
    clear();
    setup(width, height, angle);
}

void DirectionalFilter::clear() {
    stepCount = 0;
    lineCount = 0;
    width = 0;
    height = 0;
    angle = 0.0f;
    horizontal = 0;
    vertical = 0;
    nearHorizontal = 0;
    mirrored = 0;
}

bool DirectionalFilter::setup(int64_t width_, int64_t height_, float angle_) {
    width = width_;
    height = height_;
    angle = angle_;
    stepCount = 0;
    lineCount = 0;
    horizontal = 0;
    vertical = 0;
    nearHorizontal = 0;
    mirrored = 0;
    if (width < 0 || height < 0) return false;

    if (std::fabs(angle) < 0.01f) {
        horizontal = 1;
        return true;
    }
    if (std::fabs(kHalfPi - angle) < 0.01f) {
        vertical = 1;
        return true;
    }
    if (!(angle >= 0.0f && angle <= kPi)) return false; // also NaN

    // Past pi/2 the lines are mirrored: they run right to left (near the horizontal) or upwards.
    const bool backwards = angle > kHalfPi;
    const float theta = backwards ? kPi - angle : angle;
    const bool alongRows = static_cast<double>(theta) <= 0.7853981633974483;
    const int64_t n = alongRows ? width : height;
    const int64_t cross = alongRows ? height : width;
    if (n == 0 || cross == 0) return true; // an empty plane: nothing to filter
    if (n > kMaxSteps) return false;
    const float t = static_cast<float>(alongRows ? std::tan(static_cast<double>(theta))
                                                 : std::tan(static_cast<double>(kHalfPi - theta)));

    // v[k]: the cross position of step k relative to the line's base. It must start at 0 and rise by at
    // most 1 per step for every pixel to lie on exactly one line.
    int32_t v[kMaxSteps];
    for (int64_t k = 0; k < n; ++k) {
        const float x = static_cast<float>(k) * t + 0.26f;
        v[k] = static_cast<int32_t>(std::nearbyint(x));
        const int32_t rise = k == 0 ? v[0] : v[k] - v[k - 1];
        if (rise < 0 || rise > 1) return false;
    }
    const int64_t rise = v[n - 1];
    if (cross + rise > kMaxLines) return false;

    // firstAt[u] = first step with v == u, lastAt[u] = last step with v == u.
    int32_t firstAt[kMaxSteps];
    int32_t lastAt[kMaxSteps];
    for (int64_t k = n - 1; k >= 0; --k) firstAt[v[k]] = static_cast<int32_t>(k);
    for (int64_t k = 0; k < n; ++k) lastAt[v[k]] = static_cast<int32_t>(k);

    for (int64_t k = 0; k < n; ++k) {
        const int64_t along = backwards ? n - 1 - k : k;
        stepOffset[k] = static_cast<uint32_t>(alongRows ? along + width * v[k] : width * along + v[k]);
    }
    // Lines in order of their base b: step k lies at cross position b + v[k], in the plane for
    // 0 <= b + v[k] < cross.
    for (int64_t b = -rise; b < cross; ++b) {
        const int64_t kFirst = b >= 0 ? 0 : firstAt[-b];
        const int64_t kLast = cross - 1 - b >= rise ? n - 1 : lastAt[cross - 1 - b];
        Line& line = lines[b + rise];
        line.start = static_cast<int32_t>(alongRows ? b * width : b);
        line.firstStep = static_cast<uint32_t>(kFirst);
        line.length = static_cast<uint32_t>(kLast - kFirst + 1);
    }
    stepCount = n;
    lineCount = cross + rise;
    nearHorizontal = alongRows ? 1 : 0;
    mirrored = backwards ? 1 : 0;
    return true;
}

void DirectionalFilter::apply(const float* source, float* destination, int64_t radius,
                              uint8_t fixedWeight) const {
    // A cleared filter, or one whose setup was refused, has neither a flag nor steps.
    if (!horizontal && !vertical && stepCount == 0) return;
    if (width <= 0 || height <= 0) return;
    if (radius <= 0) {
        CopyBytes(destination, source, width * height * static_cast<int64_t>(sizeof(float)));
        return;
    }
    if (horizontal)
        applyHorizontal(source, destination, radius, fixedWeight);
    else if (vertical)
        applyVertical(source, destination, radius, fixedWeight);
    else
        applySlanted(source, destination, radius, fixedWeight);
}

void DirectionalFilter::applyHorizontal(const float* source, float* destination, int64_t radius,
                                        uint8_t fixedWeight) const {
    if (width <= 0 || height <= 0) return;
    if (radius <= 0) {
        CopyBytes(destination, source, width * height * static_cast<int64_t>(sizeof(float)));
        return;
    }
    const int64_t r = std::min(radius, kRadiusCap);
    const bool zeroEdges = fixedWeight != 0;
    if (width < 2 * r + 1) {
        for (int64_t y = 0; y < height; ++y)
            boxFilterShort(source + y * width, destination + y * width, 1, width, r, zeroEdges);
        return;
    }
    if (r == 1 && width % 4 == 0 && width >= 12) {
        for (int64_t y = 0; y < height; ++y)
            Average3Row(source + y * width, destination + y * width, width, zeroEdges);
        return;
    }
    const int ri = static_cast<int>(r);
    int64_t y = 0;
    // Several rows side by side: each row's running sum is a chain of dependent additions.
    if (useAVX2())
        for (; y + 8 <= height; y += 8)
            BoxFilterRows8(source + y * width, destination + y * width, width, ri, zeroEdges);
    for (; y + 3 <= height; y += 3)
        BoxFilterRows3(source + y * width, destination + y * width, width, ri, zeroEdges);
    for (; y < height; ++y) BoxFilterRow(source + y * width, destination + y * width, width, ri, zeroEdges);
}

void DirectionalFilter::applyVertical(const float* source, float* destination, int64_t radius,
                                      uint8_t fixedWeight) const {
    if (width <= 0 || height <= 0) return;
    if (radius <= 0) {
        CopyBytes(destination, source, width * height * static_cast<int64_t>(sizeof(float)));
        return;
    }
    const int64_t r = std::min(radius, kRadiusCap);
    const bool zeroEdges = fixedWeight != 0;
    if (height < 2 * r + 1) {
        for (int64_t x = 0; x < width; ++x)
            boxFilterShort(source + x, destination + x, width, height, r, zeroEdges);
        return;
    }
    const int ri = static_cast<int>(r);
    int64_t x = 0;
    if (width % 4 == 0 && width >= 8) {
        for (; x + 16 <= width; x += 16)
            BoxFilterColumns16(source + x, destination + x, width, height, ri, zeroEdges);
        for (; x + 8 <= width; x += 8)
            BoxFilterColumns8(source + x, destination + x, width, height, ri, zeroEdges);
    }
    for (; x + 4 <= width; x += 4)
        BoxFilterColumns4(source + x, destination + x, width, height, ri, zeroEdges);
    for (; x < width; ++x) BoxFilterColumn(source + x, destination + x, width, height, ri, zeroEdges);
}

namespace {

// ---- Slanted filters in step order ----
//
// The plain body below runs each line on its own, so every step waits for the previous add of that line's
// running sum. The vector bodies take the steps as the outer loop instead and advance the sums of all
// lines by one step at a time, the lines side by side in vector lanes. Work row k holds step k of every
// line, widened to double, at the sample's cross position (the plane's column for near-vertical lines,
// its row for near-horizontal ones), so lane li reads it at offset li - rise + v[k]: a plain unaligned
// load. Each line's sum still sees exactly the plain body's additions in the same order:
//
//   t = 0 ... m + r - 1:  sum += double(s(t)) - double(s(t - 2r - 1)),  output p = t - r from t = r on,
//
// with s = 0 off the line. Before the line starts the sum stays +0 (+0 + (0 - 0)); in the first 2r + 1
// steps x - 0 is x, and past the line's end 0 - x is -x, which the sum adds as it would subtract x (the
// sum is never -0: it starts at +0 and x + y is -0 only for two -0 operands). Samples off the plane come
// from zero margins around each work row, and lanes whose line is not under way cost a few adds of 0.
// Short lines (m < 2r + 1) get garbage here and are overwritten by the plain body afterwards.
//
// Near-vertical lines read and write whole rows of the plane. Near-horizontal ones go through blocks of
// kBlock columns, transposed into work rows and back.

struct StepRow {
    double* sums;         // running sums of the lanes, 32-byte aligned
    const double* add;    // sample entering each lane's window
    const double* remove; // sample leaving it
    float* out;           // output of each lane, or null before the first output step
    int64_t count;        // lanes, a multiple of 8
    double weight;        // fixed weight
    // Windows cut at the line ends (first and last null with fixed weights): the lane's weight is
    // 1 / (r + 1 + q), q = min(p - first, last - p, r) clamped at 0 for lanes off their line.
    const int32_t* first;
    const int32_t* last;
    double position; // p, the output step
    double radius;   // r
};

ZC_AVX2_REGION_BEGIN

__m256d cutWeightsAvx2(const StepRow& row, int64_t i) {
    const __m256d p = _mm256_set1_pd(row.position);
    const __m256d first =
        _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.first + i)));
    const __m256d last = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.last + i)));
    __m256d q = _mm256_min_pd(_mm256_sub_pd(p, first), _mm256_sub_pd(last, p));
    q = _mm256_max_pd(_mm256_min_pd(q, _mm256_set1_pd(row.radius)), _mm256_setzero_pd());
    return _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_add_pd(_mm256_set1_pd(row.radius + 1.0), q));
}

template <bool Out, bool Cut> void stepRowAvx2(const StepRow& row) {
    double* __restrict sums = row.sums;
    const double* __restrict add = row.add;
    const double* __restrict remove = row.remove;
    float* __restrict out = row.out;
    const int64_t count = row.count;
    const __m256d weight = _mm256_set1_pd(row.weight);
    for (int64_t i = 0; i < count; i += 8) {
        const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(add + i), _mm256_loadu_pd(remove + i));
        const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(add + i + 4), _mm256_loadu_pd(remove + i + 4));
        const __m256d s0 = _mm256_add_pd(_mm256_load_pd(sums + i), d0);
        const __m256d s1 = _mm256_add_pd(_mm256_load_pd(sums + i + 4), d1);
        _mm256_store_pd(sums + i, s0);
        _mm256_store_pd(sums + i + 4, s1);
        if constexpr (Out) {
            const __m256d w0 = Cut ? cutWeightsAvx2(row, i) : weight;
            const __m256d w1 = Cut ? cutWeightsAvx2(row, i + 4) : weight;
            _mm_storeu_ps(out + i, _mm256_cvtpd_ps(_mm256_mul_pd(s0, w0)));
            _mm_storeu_ps(out + i + 4, _mm256_cvtpd_ps(_mm256_mul_pd(s1, w1)));
        }
    }
}

// dst[i] = double(src[i]), i < count.
void widenAvx2(double* dst, const float* src, int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm256_storeu_pd(dst + i, _mm256_cvtps_pd(_mm_loadu_ps(src + i)));
        _mm256_storeu_pd(dst + i + 4, _mm256_cvtps_pd(_mm_loadu_ps(src + i + 4)));
    }
    for (; i < count; ++i) dst[i] = src[i];
}

// dst[i] = src[i], i < count.
void copyAvx2(float* dst, const float* src, int64_t count) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) _mm256_storeu_ps(dst + i, _mm256_loadu_ps(src + i));
    for (; i < count; ++i) dst[i] = src[i];
}

inline void transpose8x8(__m256 r[8]) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// rows[j][y] = double(block[y * stride + j]), j < 8, y < count.
void columnsToRowsAvx2(const float* block, int64_t stride, int64_t count, double* const* rows) {
    int64_t y = 0;
    for (; y + 8 <= count; y += 8) {
        __m256 r[8];
        for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(block + (y + i) * stride);
        transpose8x8(r);
        for (int j = 0; j < 8; ++j) {
            _mm256_storeu_pd(rows[j] + y, _mm256_cvtps_pd(_mm256_castps256_ps128(r[j])));
            _mm256_storeu_pd(rows[j] + y + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(r[j], 1)));
        }
    }
    for (; y < count; ++y)
        for (int j = 0; j < 8; ++j) rows[j][y] = block[y * stride + j];
}

// block[y * stride + j] = rows[j][y], j < 8, y < count.
void rowsToColumnsAvx2(const float* const* rows, int64_t count, float* block, int64_t stride) {
    int64_t y = 0;
    for (; y + 8 <= count; y += 8) {
        __m256 r[8];
        for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(rows[j] + y);
        transpose8x8(r);
        for (int i = 0; i < 8; ++i) _mm256_storeu_ps(block + (y + i) * stride, r[i]);
    }
    for (; y < count; ++y)
        for (int j = 0; j < 8; ++j) block[y * stride + j] = rows[j][y];
}

ZC_AVX2_REGION_END

struct Avx2Steps {
    static constexpr int64_t kBlock = 8;
    static void step(const StepRow& row, bool out, bool cut) {
        if (!out)
            stepRowAvx2<false, false>(row);
        else if (cut)
            stepRowAvx2<true, true>(row);
        else
            stepRowAvx2<true, false>(row);
    }
    static void widen(double* dst, const float* src, int64_t count) { widenAvx2(dst, src, count); }
    static void copy(float* dst, const float* src, int64_t count) { copyAvx2(dst, src, count); }
    static void columnsToRows(const float* block, int64_t stride, int64_t count, double* const* rows) {
        columnsToRowsAvx2(block, stride, count, rows);
    }
    static void rowsToColumns(const float* const* rows, int64_t count, float* block, int64_t stride) {
        rowsToColumnsAvx2(rows, count, block, stride);
    }
};

__m128d cutWeightsSse2(const StepRow& row, int64_t i) {
    const __m128d p = _mm_set1_pd(row.position);
    const __m128d first = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.first + i)));
    const __m128d last = _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.last + i)));
    __m128d q = _mm_min_pd(_mm_sub_pd(p, first), _mm_sub_pd(last, p));
    q = _mm_max_pd(_mm_min_pd(q, _mm_set1_pd(row.radius)), _mm_setzero_pd());
    return _mm_div_pd(_mm_set1_pd(1.0), _mm_add_pd(_mm_set1_pd(row.radius + 1.0), q));
}

template <bool Out, bool Cut> void stepRowSse2(const StepRow& row) {
    double* __restrict sums = row.sums;
    const double* __restrict add = row.add;
    const double* __restrict remove = row.remove;
    float* __restrict out = row.out;
    const int64_t count = row.count;
    const __m128d weight = _mm_set1_pd(row.weight);
    for (int64_t i = 0; i < count; i += 4) {
        const __m128d d0 = _mm_sub_pd(_mm_loadu_pd(add + i), _mm_loadu_pd(remove + i));
        const __m128d d1 = _mm_sub_pd(_mm_loadu_pd(add + i + 2), _mm_loadu_pd(remove + i + 2));
        const __m128d s0 = _mm_add_pd(_mm_load_pd(sums + i), d0);
        const __m128d s1 = _mm_add_pd(_mm_load_pd(sums + i + 2), d1);
        _mm_store_pd(sums + i, s0);
        _mm_store_pd(sums + i + 2, s1);
        if constexpr (Out) {
            const __m128d w0 = Cut ? cutWeightsSse2(row, i) : weight;
            const __m128d w1 = Cut ? cutWeightsSse2(row, i + 2) : weight;
            _mm_storeu_ps(out + i,
                          _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(s0, w0)), _mm_cvtpd_ps(_mm_mul_pd(s1, w1))));
        }
    }
}

struct Sse2Steps {
    static constexpr int64_t kBlock = 4;
    static void step(const StepRow& row, bool out, bool cut) {
        if (!out)
            stepRowSse2<false, false>(row);
        else if (cut)
            stepRowSse2<true, true>(row);
        else
            stepRowSse2<true, false>(row);
    }
    static void widen(double* dst, const float* src, int64_t count) {
        int64_t i = 0;
        for (; i + 4 <= count; i += 4) {
            const __m128 x = _mm_loadu_ps(src + i);
            _mm_storeu_pd(dst + i, _mm_cvtps_pd(x));
            _mm_storeu_pd(dst + i + 2, _mm_cvtps_pd(_mm_movehl_ps(x, x)));
        }
        for (; i < count; ++i) dst[i] = src[i];
    }
    static void copy(float* dst, const float* src, int64_t count) {
        int64_t i = 0;
        for (; i + 4 <= count; i += 4) _mm_storeu_ps(dst + i, _mm_loadu_ps(src + i));
        for (; i < count; ++i) dst[i] = src[i];
    }
    static void columnsToRows(const float* block, int64_t stride, int64_t count, double* const* rows) {
        int64_t y = 0;
        for (; y + 4 <= count; y += 4) {
            __m128 r[4];
            for (int i = 0; i < 4; ++i) r[i] = _mm_loadu_ps(block + (y + i) * stride);
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            for (int j = 0; j < 4; ++j) {
                _mm_storeu_pd(rows[j] + y, _mm_cvtps_pd(r[j]));
                _mm_storeu_pd(rows[j] + y + 2, _mm_cvtps_pd(_mm_movehl_ps(r[j], r[j])));
            }
        }
        for (; y < count; ++y)
            for (int j = 0; j < 4; ++j) rows[j][y] = block[y * stride + j];
    }
    static void rowsToColumns(const float* const* rows, int64_t count, float* block, int64_t stride) {
        int64_t y = 0;
        for (; y + 4 <= count; y += 4) {
            __m128 r[4];
            for (int j = 0; j < 4; ++j) r[j] = _mm_loadu_ps(rows[j] + y);
            _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
            for (int i = 0; i < 4; ++i) _mm_storeu_ps(block + (y + i) * stride, r[i]);
        }
        for (; y < count; ++y)
            for (int j = 0; j < 4; ++j) block[y * stride + j] = rows[j][y];
    }
};

// Work memory of one application: on the stack up to kStackBytes, else from the heap.
class SlantedScratch {
public:
    static constexpr int64_t kStackBytes = 64 * 1024;
    // Returns null when the heap refuses.
    unsigned char* get(int64_t bytes) {
        if (bytes <= kStackBytes) return stack_;
        heap_.reset(new (std::nothrow) unsigned char[static_cast<size_t>(bytes) + 64]);
        if (!heap_) return nullptr;
        const auto at = reinterpret_cast<uintptr_t>(heap_.get());
        return heap_.get() + ((64 - (at & 63)) & 63);
    }

private:
    alignas(64) unsigned char stack_[kStackBytes];
    std::unique_ptr<unsigned char[]> heap_;
};

constexpr int64_t roundUp8(int64_t x) {
    return (x + 7) & ~int64_t{7};
}

// Filters every line of a slanted filter in step order (see above); short lines get garbage. Returns
// false, having written nothing, when the window spans more than half the steps (few lines are long,
// and the plain body is as fast) or the work memory is not to be had.
template <class Steps>
bool filterSlantedInSteps(const DirectionalFilter& f, const float* source, float* destination, int64_t r,
                          bool fixed) {
    const int64_t n = f.stepCount;
    const int64_t window = 2 * r + 1;
    if (2 * window > n) return false;
    const bool alongRows = f.nearHorizontal != 0;
    const bool backwards = f.mirrored != 0;
    const int64_t width = f.width;
    const int64_t cross = alongRows ? f.height : f.width;
    const int64_t lineCount = f.lineCount;
    const int64_t rise = lineCount - cross;
    const int64_t block = alongRows ? Steps::kBlock : 1;

    // Lanes go in groups of 8, so a step reads up to 7 lanes beyond its lines on either side, and the
    // lines under way span up to 2r + 1 cross positions more than the plane: margins of window + 8.
    const int64_t margin = window + 8;
    const int64_t rowLength = roundUp8(cross + 2 * margin);
    const int64_t ringRows = window + block; // steps k - 2r - 1 ... k + block - 1
    const int64_t lanes = roundUp8(lineCount);
    // The sums, the ring of work rows and a zero row in double, the output rows in float.
    const int64_t bytes =
        lanes * 8 + (ringRows + 1) * rowLength * 8 + block * rowLength * 4 + (fixed ? 0 : 2 * lanes * 4);
    SlantedScratch scratch;
    unsigned char* memory = scratch.get(bytes);
    if (memory == nullptr) return false;
    double* sums = reinterpret_cast<double*>(memory);
    double* ring = sums + lanes;
    double* zeroRow = ring + ringRows * rowLength;
    float* outRows = reinterpret_cast<float*>(zeroRow + rowLength);
    int32_t* firstStep = reinterpret_cast<int32_t*>(outRows + block * rowLength);
    int32_t* lastStep = firstStep + lanes;

    std::fill(sums, sums + lanes, 0.0);
    std::fill(zeroRow, zeroRow + rowLength, 0.0);
    for (int64_t i = 0; i < ringRows; ++i) {
        double* row = ring + i * rowLength;
        std::fill(row, row + margin, 0.0);
        std::fill(row + margin + cross, row + rowLength, 0.0);
    }
    if (!fixed) {
        for (int64_t li = 0; li < lineCount; ++li) {
            firstStep[li] = static_cast<int32_t>(f.lines[li].firstStep);
            lastStep[li] = static_cast<int32_t>(f.lines[li].firstStep + f.lines[li].length) - 1;
        }
        std::fill(firstStep + lineCount, firstStep + lanes, 0);
        std::fill(lastStep + lineCount, lastStep + lanes, -1);
    }

    // The cross position of step k relative to the line's base, and the plane column or row it lies in.
    // v rises by 0 or 1 per step, so the offset moves by one step along the main axis plus 0 or one
    // across it.
    int32_t v[DirectionalFilter::kMaxSteps];
    auto along = [&](int64_t k) { return backwards ? n - 1 - k : k; };
    const int64_t alongStep = (alongRows ? 1 : width) * (backwards ? -1 : 1);
    v[0] = 0;
    for (int64_t k = 1; k < n; ++k) {
        const int64_t across = static_cast<int64_t>(f.stepOffset[k]) - f.stepOffset[k - 1] - alongStep;
        v[k] = v[k - 1] + (across != 0 ? 1 : 0);
    }

    // Near-horizontal lines: the plane's columns of steps k ... k + count - 1 into work rows
    // (stepRows[i] holds step k + i), and the output rows of such steps into the plane's columns.
    auto columnsToRows = [&](int64_t k, int64_t count, double* const* stepRows) {
        double* rows[Steps::kBlock];
        const int64_t x0 = backwards ? n - k - count : k; // leftmost column
        for (int64_t j = 0; j < count; ++j) rows[j] = stepRows[backwards ? count - 1 - j : j] + margin;
        if (count == Steps::kBlock) {
            Steps::columnsToRows(source + x0, width, cross, rows);
            return;
        }
        for (int64_t y = 0; y < cross; ++y)
            for (int64_t j = 0; j < count; ++j) rows[j][y] = source[y * width + x0 + j];
    };
    auto rowsToColumns = [&](int64_t k, int64_t count, float* const* stepRows) {
        const float* rows[Steps::kBlock];
        const int64_t x0 = backwards ? n - k - count : k;
        for (int64_t j = 0; j < count; ++j) rows[j] = stepRows[backwards ? count - 1 - j : j] + margin;
        if (count == Steps::kBlock) {
            Steps::rowsToColumns(rows, cross, destination + x0, width);
            return;
        }
        for (int64_t y = 0; y < cross; ++y)
            for (int64_t j = 0; j < count; ++j) destination[y * width + x0 + j] = rows[j][y];
    };
    float* outRowOf[Steps::kBlock];
    for (int64_t j = 0; j < block; ++j) outRowOf[j] = outRows + j * rowLength;

    const double fixedWeightD = 1.0 / static_cast<double>(window);
    int64_t addSlot = 0;                    // ring slot of step k
    int64_t removeSlot = ringRows - window; // ring slot of step k - 2r - 1
    int64_t outSlot = 0;                    // output row of step k - r, once that is 0 or more
    for (int64_t k = 0; k < n + r; ++k) {
        if (k < n) {
            if (!alongRows) {
                Steps::widen(ring + addSlot * rowLength + margin, source + along(k) * width, cross);
            } else if (k % block == 0) {
                double* stepRows[Steps::kBlock];
                for (int64_t j = 0, slot = addSlot; j < block;
                     ++j, slot = slot + 1 == ringRows ? 0 : slot + 1)
                    stepRows[j] = ring + slot * rowLength;
                columnsToRows(k, std::min(block, n - k), stepRows);
            }
        }
        const int64_t kTop = std::min(k, n - 1);
        const int64_t kOut = k - window;
        const int64_t kBottom = std::max<int64_t>(kOut, 0);
        const int64_t p = k - r;
        const int64_t lo = (rise - v[kTop]) & ~int64_t{7};
        const int64_t hi = std::min(roundUp8(rise - v[kBottom] + cross), lanes);

        StepRow row;
        row.sums = sums + lo;
        row.add = (k < n ? ring + addSlot * rowLength : zeroRow) + margin + lo - rise + v[kTop];
        row.remove = (kOut >= 0 ? ring + removeSlot * rowLength : zeroRow) + margin + lo - rise + v[kBottom];
        row.out = p >= 0 ? outRowOf[outSlot] + margin + lo - rise + v[p] : nullptr;
        row.count = hi - lo;
        row.weight = fixedWeightD;
        row.first = fixed ? nullptr : firstStep + lo;
        row.last = fixed ? nullptr : lastStep + lo;
        row.position = static_cast<double>(p);
        row.radius = static_cast<double>(r);
        Steps::step(row, p >= 0, !fixed);

        if (++addSlot == ringRows) addSlot = 0;
        if (++removeSlot == ringRows) removeSlot = 0;
        if (p < 0) continue;
        if (!alongRows) {
            Steps::copy(destination + along(p) * width, outRows + margin, cross);
        } else if (outSlot == block - 1 || p == n - 1) {
            rowsToColumns(p - outSlot, outSlot + 1, outRowOf);
            outSlot = 0;
            continue;
        }
        if (++outSlot == block) outSlot = 0;
    }
    return true;
}

} // namespace

void DirectionalFilter::applySlanted(const float* source, float* destination, int64_t radius,
                                     uint8_t fixedWeight) const {
    const int64_t r = std::min(radius, kRadiusCap);
    const bool fixed = fixedWeight != 0;
    const double fixedWeightD = 1.0 / static_cast<double>(2 * r + 1);
    const float fixedWeightF = 1.0f / static_cast<float>(2 * r + 1);

    // The vector bodies fill the whole plane with the long lines' bits; the short lines are then
    // overwritten below.
    bool longLinesDone = false;
    if (useAVX2())
        longLinesDone = filterSlantedInSteps<Avx2Steps>(*this, source, destination, r, fixed);
    else if (useSSE2())
        longLinesDone = filterSlantedInSteps<Sse2Steps>(*this, source, destination, r, fixed);

    // Running sums only serve lines of at least 2r + 1 steps, so the weights of windows cut at a line's
    // end are needed only while 2r + 1 <= kMaxSteps, which bounds r below kMaxWeights.
    constexpr int64_t kMaxWeights = kMaxSteps / 2;
    double cutWeight[kMaxWeights]; // cutWeight[q] = 1 / (r + 1 + q): window cut at a line end
    const bool anyLong = !longLinesDone && 2 * r + 1 <= stepCount;
    if (anyLong)
        for (int64_t q = 0; q <= r; ++q)
            cutWeight[q] = fixed ? fixedWeightD : 1.0 / static_cast<double>(r + 1 + q);

    for (int64_t li = 0; li < lineCount; ++li) {
        const Line& line = lines[li];
        const int64_t m = line.length;
        const int64_t start = line.start;
        const uint32_t* offsets = stepOffset + line.firstStep;
        auto s = [&](int64_t i) { return source[start + offsets[i]]; };
        auto d = [&](int64_t i) -> float& { return destination[start + offsets[i]]; };

        if (m >= 2 * r + 1) {
            if (longLinesDone) continue;
            // Long line: a running sum in double, so that it does not drift along the line.
            double sum = 0.0;
            for (int64_t i = 0; i < r; ++i) sum += s(i);
            for (int64_t p = 0; p <= r; ++p) {
                sum += s(p + r);
                d(p) = static_cast<float>(sum * cutWeight[p]);
            }
            for (int64_t p = r + 1; p < m - r; ++p) {
                // Only one add per step on the sum's dependency chain; the difference of the two floats
                // is formed in double beside it.
                sum += static_cast<double>(s(p + r)) - static_cast<double>(s(p - r - 1));
                d(p) = static_cast<float>(sum * fixedWeightD);
            }
            for (int64_t p = m - r; p < m; ++p) {
                sum -= s(p - r - 1);
                d(p) = static_cast<float>(sum * cutWeight[m - 1 - p]);
            }
            continue;
        }

        // Short line: every window is cut at one end at least; float sums.
        auto weight = [&](int64_t samples) {
            return fixed ? fixedWeightF : 1.0f / static_cast<float>(samples);
        };
        if (r + 1 >= m) {
            float total = 0.0f;
            for (int64_t i = 0; i < m; ++i) total += s(i);
            const float value = total * weight(m);
            for (int64_t p = 0; p < m; ++p) d(p) = value;
            continue;
        }
        // r + 1 < m <= 2r: prefix sums, then the whole line, then suffix sums.
        float prefix = 0.0f;
        for (int64_t i = 0; i < r; ++i) prefix += s(i);
        for (int64_t p = 0; p < m - r; ++p) {
            prefix += s(p + r);
            d(p) = prefix * weight(p + r + 1);
        }
        const float whole = prefix * weight(m); // the prefix now spans the whole line
        for (int64_t p = m - r; p <= r; ++p) d(p) = whole;
        float suffix = 0.0f;
        for (int64_t i = m - r; i < m; ++i) suffix += s(i);
        for (int64_t p = m - 1; p > r; --p) {
            suffix += s(p - r);
            d(p) = suffix * weight(m - p + r);
        }
    }
}
