#include "image/RowPrimitives.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/ProcessorTopology.h"
#include "image/SimdLoads.h"

namespace {

using simd::aligned16;
using simd::ld;
using simd::st;

// ---- Vector helpers ----

template <class... P> inline bool allAligned(const P*... p) {
    return (aligned16(p) && ...);
}

inline __m128 absMask() {
    return _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
}

inline float laneSum(__m128 v) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
}

// ---- Element-wise drivers ----
//
// The vector body handles whole groups of G floats (G/4 registers per step) and finishes with the scalar
// formula, which is also the plain path; both compute in single precision in the same order.

template <int G, bool A, class V, class S> void mapSse1(const float* x, float* y, int64_t n, V vop, S sop) {
    int64_t i = 0;
    for (; i + G <= n; i += G) {
        __m128 r[G / 4];
        for (int k = 0; k < G / 4; ++k) r[k] = vop(ld<A>(x + i + 4 * k));
        for (int k = 0; k < G / 4; ++k) st<A>(y + i + 4 * k, r[k]);
    }
    for (; i < n; ++i) y[i] = sop(x[i]);
}

template <int G, class V, class S> void map1(const float* x, float* y, int64_t n, V vop, S sop) {
    if (n <= 0) return;
    if (!useSSE2()) {
        for (int64_t i = 0; i < n; ++i) y[i] = sop(x[i]);
    } else if (allAligned(x, y)) {
        mapSse1<G, true>(x, y, n, vop, sop);
    } else {
        mapSse1<G, false>(x, y, n, vop, sop);
    }
}

template <int G, bool A, class V, class S>
void mapSse2(const float* a, const float* b, float* y, int64_t n, V vop, S sop) {
    int64_t i = 0;
    for (; i + G <= n; i += G) {
        __m128 r[G / 4];
        for (int k = 0; k < G / 4; ++k) r[k] = vop(ld<A>(a + i + 4 * k), ld<A>(b + i + 4 * k));
        for (int k = 0; k < G / 4; ++k) st<A>(y + i + 4 * k, r[k]);
    }
    for (; i < n; ++i) y[i] = sop(a[i], b[i]);
}

template <int G, class V, class S>
void map2(const float* a, const float* b, float* y, int64_t n, V vop, S sop) {
    if (n <= 0) return;
    if (!useSSE2()) {
        for (int64_t i = 0; i < n; ++i) y[i] = sop(a[i], b[i]);
    } else if (allAligned(a, b, y)) {
        mapSse2<G, true>(a, b, y, n, vop, sop);
    } else {
        mapSse2<G, false>(a, b, y, n, vop, sop);
    }
}

template <int G, bool A, class V, class S>
void mapSse3(const float* a, const float* b, const float* c, float* y, int64_t n, V vop, S sop) {
    int64_t i = 0;
    for (; i + G <= n; i += G) {
        __m128 r[G / 4];
        for (int k = 0; k < G / 4; ++k)
            r[k] = vop(ld<A>(a + i + 4 * k), ld<A>(b + i + 4 * k), ld<A>(c + i + 4 * k));
        for (int k = 0; k < G / 4; ++k) st<A>(y + i + 4 * k, r[k]);
    }
    for (; i < n; ++i) y[i] = sop(a[i], b[i], c[i]);
}

template <int G, class V, class S>
void map3(const float* a, const float* b, const float* c, float* y, int64_t n, V vop, S sop) {
    if (n <= 0) return;
    if (!useSSE2()) {
        for (int64_t i = 0; i < n; ++i) y[i] = sop(a[i], b[i], c[i]);
    } else if (allAligned(a, b, c, y)) {
        mapSse3<G, true>(a, b, c, y, n, vop, sop);
    } else {
        mapSse3<G, false>(a, b, c, y, n, vop, sop);
    }
}

// ---- Running-sum box filter ----
//
// Sample k of lane l is at src[k*step + l*laneStep] (likewise dst). One window sum per lane; the lanes
// only share the loop. The vector form below runs exactly the same steps per lane.

template <int Lanes>
void boxPlain(const float* src, float* dst, int64_t step, int64_t laneStep, int64_t count, int radius,
              bool zeroEdges) {
    const int64_t r = radius;
    const float w = 1.0f / static_cast<float>(2 * radius + 1);
    auto at = [&](int64_t k, int l) { return src[k * step + l * laneStep]; };
    auto put = [&](int64_t k, int l, float v) { dst[k * step + l * laneStep] = v; };

    float sum[Lanes];
    float e[Lanes];
    for (int l = 0; l < Lanes; ++l) {
        e[l] = zeroEdges ? 0.0f : at(0, l);
        sum[l] = at(0, l);
        // r copies of the edge value stand for the samples before the start.
        for (int64_t k = 1; k <= r; ++k) sum[l] = sum[l] + (e[l] + at(k, l));
    }
    int64_t i = 0;
    for (; i < r; ++i) {
        for (int l = 0; l < Lanes; ++l) {
            put(i, l, sum[l] * w);
            sum[l] = sum[l] - e[l] + at(i + r + 1, l);
        }
    }
    for (; i < count - r - 1; ++i) {
        for (int l = 0; l < Lanes; ++l) {
            put(i, l, sum[l] * w);
            sum[l] = sum[l] - at(i - r, l) + at(i + r + 1, l);
        }
    }
    for (int l = 0; l < Lanes; ++l) e[l] = zeroEdges ? 0.0f : at(count - 1, l);
    for (; i < count - 1; ++i) {
        for (int l = 0; l < Lanes; ++l) {
            put(i, l, sum[l] * w);
            sum[l] = sum[l] + e[l] - at(i - r, l);
        }
    }
    for (int l = 0; l < Lanes; ++l) put(count - 1, l, sum[l] * w);
}

// V registers of four adjacent columns each.
template <int V, bool A>
void boxColumnsSse(const float* src, float* dst, int64_t stride, int64_t count, int radius, bool zeroEdges) {
    const int64_t r = radius;
    const __m128 w = _mm_set1_ps(1.0f / static_cast<float>(2 * radius + 1));
    auto at = [&](int64_t k, int v) { return ld<A>(src + k * stride + 4 * v); };
    auto put = [&](int64_t k, int v, __m128 x) { st<A>(dst + k * stride + 4 * v, x); };

    __m128 sum[V];
    __m128 e[V];
    for (int v = 0; v < V; ++v) {
        const __m128 x0 = at(0, v);
        e[v] = zeroEdges ? _mm_setzero_ps() : x0;
        sum[v] = x0;
        for (int64_t k = 1; k <= r; ++k) sum[v] = _mm_add_ps(sum[v], _mm_add_ps(e[v], at(k, v)));
    }
    int64_t i = 0;
    for (; i < r; ++i) {
        for (int v = 0; v < V; ++v) {
            put(i, v, _mm_mul_ps(sum[v], w));
            sum[v] = _mm_add_ps(_mm_sub_ps(sum[v], e[v]), at(i + r + 1, v));
        }
    }
    for (; i < count - r - 1; ++i) {
        for (int v = 0; v < V; ++v) {
            put(i, v, _mm_mul_ps(sum[v], w));
            sum[v] = _mm_add_ps(_mm_sub_ps(sum[v], at(i - r, v)), at(i + r + 1, v));
        }
    }
    for (int v = 0; v < V; ++v) e[v] = zeroEdges ? _mm_setzero_ps() : at(count - 1, v);
    for (; i < count - 1; ++i) {
        for (int v = 0; v < V; ++v) {
            put(i, v, _mm_mul_ps(sum[v], w));
            sum[v] = _mm_sub_ps(_mm_add_ps(sum[v], e[v]), at(i - r, v));
        }
    }
    for (int v = 0; v < V; ++v) put(count - 1, v, _mm_mul_ps(sum[v], w));
}

template <int V>
void boxColumns(const float* src, float* dst, int64_t stride, int64_t count, int radius, bool zeroEdges) {
    if (count <= 0) return;
    if (!useSSE2())
        boxPlain<4 * V>(src, dst, stride, 1, count, radius, zeroEdges);
    else if (allAligned(src, dst) && stride % 4 == 0)
        boxColumnsSse<V, true>(src, dst, stride, count, radius, zeroEdges);
    else
        boxColumnsSse<V, false>(src, dst, stride, count, radius, zeroEdges);
}

// ---- Average3Row ----

constexpr float kThird = 0.33333334f;

// Output of one group of four: (left + centre + right) / 3, where prev and next are the groups around it
// (only the lane next to the centre group is used).
inline __m128 average3(__m128 prev, __m128 cur, __m128 next) {
    const __m128i c = _mm_castps_si128(cur);
    const __m128 left =
        _mm_castsi128_ps(_mm_or_si128(_mm_slli_si128(c, 4), _mm_srli_si128(_mm_castps_si128(prev), 12)));
    const __m128 right =
        _mm_castsi128_ps(_mm_or_si128(_mm_srli_si128(c, 4), _mm_slli_si128(_mm_castps_si128(next), 12)));
    return _mm_mul_ps(_mm_add_ps(_mm_add_ps(left, cur), right), _mm_set1_ps(kThird));
}

// Blocks of eight outputs: the first from the start, further ones while more than eight remain, then a
// last block of four or eight. Needs a count that is a multiple of 4 and at least 12. Each group is loaded
// before anything at or after it is written, so it also runs in place.
template <bool A> void average3Sse(const float* src, float* dst, int64_t count, bool zeroEdges) {
    const __m128 edgeLeft = zeroEdges ? _mm_setzero_ps() : _mm_set1_ps(src[0]);
    const __m128 edgeRight = zeroEdges ? _mm_setzero_ps() : _mm_set1_ps(src[count - 1]);
    __m128 prev = edgeLeft;
    __m128 g0 = ld<A>(src);
    __m128 g1 = ld<A>(src + 4);
    int64_t i = 0;
    for (; count - i > 8; i += 8) {
        const __m128 g2 = ld<A>(src + i + 8);
        st<A>(dst + i, average3(prev, g0, g1));
        st<A>(dst + i + 4, average3(g0, g1, g2));
        prev = g1;
        g0 = g2;
        if (count - i - 8 > 4) g1 = ld<A>(src + i + 12);
    }
    if (count - i == 8) {
        st<A>(dst + i, average3(prev, g0, g1));
        st<A>(dst + i + 4, average3(g0, g1, edgeRight));
    } else {
        st<A>(dst + i, average3(prev, g0, edgeRight));
    }
}

void average3Plain(const float* src, float* dst, int64_t count, bool zeroEdges) {
    const float last = zeroEdges ? 0.0f : src[count - 1];
    float left = zeroEdges ? 0.0f : src[0];
    for (int64_t i = 0; i < count; ++i) {
        const float cur = src[i];
        const float right = i + 1 < count ? src[i + 1] : last;
        dst[i] = ((left + cur) + right) * kThird;
        left = cur;
    }
}

// ---- MaxAcrossPlanes ----

void maxAcrossPlanesPlain(const float* src, uint8_t* index, float* max, int64_t count, int64_t planeStride,
                          int planes) {
    for (int64_t i = 0; i < count; ++i) {
        float m = 0.0f;
        int k = 0;
        for (int j = 0; j < planes; ++j) {
            const float v = src[i + j * planeStride];
            if (v >= m) { // ">=" hands ties to the later plane
                m = v;
                k = j;
            }
        }
        max[i] = m;
        index[i] = static_cast<uint8_t>(k);
    }
}

template <bool A>
void maxAcrossPlanesSse(const float* src, uint8_t* index, float* max, int64_t count, int64_t planeStride,
                        int planes) {
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 m = _mm_setzero_ps();
        __m128i k = _mm_setzero_si128();
        const float* p = src + i;
        const bool prefetch = (i & 15) == 0; // once per cache line of each plane
        for (int j = 0; j < planes; ++j, p += planeStride) {
            if (prefetch) {
                _mm_prefetch(reinterpret_cast<const char*>(p + 16), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(p + 32), _MM_HINT_T0);
            }
            const __m128 v = ld<A>(p);
            const __m128 take = _mm_cmpge_ps(v, m);
            m = _mm_or_ps(_mm_and_ps(take, v), _mm_andnot_ps(take, m));
            const __m128i takeI = _mm_castps_si128(take);
            k = _mm_or_si128(_mm_and_si128(takeI, _mm_set1_epi32(j)), _mm_andnot_si128(takeI, k));
        }
        st<A>(max + i, m);
        const __m128i words = _mm_packs_epi32(k, k);
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(index + i, &bytes, 4);
    }
    maxAcrossPlanesPlain(src + i, index + i, max + i, count - i, planeStride, planes);
}

// ---- Reductions ----

double sumSquaredDeviationPlain(const float* src, float m, int64_t n) {
    double total = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(src[i]) - m;
        total += d * d;
    }
    return total;
}

// Four single-precision lane sums over whole groups, moved into the double total every kFlushGroups
// groups: on long rows of positive terms (a whole frame) float lanes alone drift by up to a few 0.1 %.
constexpr int64_t kFlushGroups = 1024;

inline double lanesToDouble(__m128 acc) {
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    return (static_cast<double>(lanes[0]) + lanes[1]) + (static_cast<double>(lanes[2]) + lanes[3]);
}

// Sum of term(group) over the whole groups of four of n elements; returns the elements covered in *done.
template <class Term> double laneSums(int64_t n, int64_t* done, Term term) {
    double total = 0.0;
    int64_t i = 0;
    while (n - i >= 4) {
        const int64_t end = i + std::min((n - i) & ~int64_t{3}, 4 * kFlushGroups);
        __m128 acc = _mm_setzero_ps();
        for (; i < end; i += 4) acc = _mm_add_ps(acc, term(i));
        total += lanesToDouble(acc);
    }
    *done = i;
    return total;
}

template <bool A> double sumSquaredDeviationSse(const float* src, float m, int64_t n) {
    const __m128 vm = _mm_set1_ps(m);
    int64_t done = 0;
    const double total = laneSums(n, &done, [&](int64_t i) {
        const __m128 d = _mm_sub_ps(ld<A>(src + i), vm);
        return _mm_mul_ps(d, d);
    });
    return total + sumSquaredDeviationPlain(src + done, m, n - done);
}

double sumPlain(const float* src, int64_t n) {
    double total = 0.0;
    for (int64_t i = 0; i < n; ++i) total += src[i];
    return total;
}

template <bool A> double sumSse(const float* src, int64_t n) {
    int64_t done = 0;
    const double total = laneSums(n, &done, [&](int64_t i) { return ld<A>(src + i); });
    return total + sumPlain(src + done, n - done);
}

int64_t countAtMostPlain(const float* src, float t, int64_t n) {
    int64_t count = 0;
    for (int64_t i = 0; i < n; ++i) count += src[i] <= t ? 1 : 0;
    return count;
}

template <bool A> int64_t countAtMostSse(const float* src, float t, int64_t n) {
    // Set bits of a four-lane comparison mask.
    static constexpr uint8_t kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const __m128 vt = _mm_set1_ps(t);
    auto bits = [&](const float* p) { return kBits[_mm_movemask_ps(_mm_cmple_ps(ld<A>(p), vt))]; };
    int64_t count = 0;
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        count += (bits(src + i) + bits(src + i + 4)) + (bits(src + i + 8) + bits(src + i + 12));
    for (; i + 4 <= n; i += 4) count += bits(src + i);
    return count + countAtMostPlain(src + i, t, n - i);
}

// The ternaries keep the SSE min/max semantics: a NaN element never replaces the running value.
void minMaxPlain(const float* src, int64_t n, float& mn, float& mx) {
    for (int64_t i = 0; i < n; ++i) {
        const float x = src[i];
        mn = x < mn ? x : mn;
        mx = x > mx ? x : mx;
    }
}

template <bool A> void minMaxSse(const float* src, int64_t n, float& mn, float& mx) {
    __m128 vmin = _mm_set1_ps(mn);
    __m128 vmax = _mm_set1_ps(mx);
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = ld<A>(src + i);
        vmin = _mm_min_ps(x, vmin);
        vmax = _mm_max_ps(x, vmax);
    }
    alignas(16) float lo[4];
    alignas(16) float hi[4];
    _mm_store_ps(lo, vmin);
    _mm_store_ps(hi, vmax);
    for (int k = 0; k < 4; ++k) {
        mn = lo[k] < mn ? lo[k] : mn;
        mx = hi[k] > mx ? hi[k] : mx;
    }
    minMaxPlain(src + i, n - i, mn, mx);
}

} // namespace

// ---- Box filters and neighbourhood members ----

void BoxFilterColumn(const float* src, float* dst, int64_t stride, int64_t count, int radius,
                     bool zeroEdges) {
    if (count <= 0) return;
    boxPlain<1>(src, dst, stride, 0, count, radius, zeroEdges);
}

void BoxFilterColumns4(const float* src, float* dst, int64_t stride, int64_t count, int radius,
                       bool zeroEdges) {
    boxColumns<1>(src, dst, stride, count, radius, zeroEdges);
}

void BoxFilterColumns8(const float* src, float* dst, int64_t stride, int64_t count, int radius,
                       bool zeroEdges) {
    boxColumns<2>(src, dst, stride, count, radius, zeroEdges);
}

void BoxFilterRow(const float* src, float* dst, int64_t count, int radius, bool zeroEdges) {
    if (count <= 0) return;
    boxPlain<1>(src, dst, 1, 0, count, radius, zeroEdges);
}

void BoxFilterRows3(const float* src, float* dst, int64_t count, int radius, bool zeroEdges) {
    if (count <= 0) return;
    boxPlain<3>(src, dst, 1, count, count, radius, zeroEdges);
}

void Average3Row(const float* src, float* dst, int64_t count, bool zeroEdges) {
    if (count <= 0) return;
    if (!useSSE2() || count % 4 != 0 || count < 12)
        average3Plain(src, dst, count, zeroEdges);
    else if (allAligned(src, dst))
        average3Sse<true>(src, dst, count, zeroEdges);
    else
        average3Sse<false>(src, dst, count, zeroEdges);
}

void MaxAcrossPlanes(const float* src, uint8_t* index, float* max, int64_t count, int64_t planeStride,
                     int planes) {
    if (count <= 0) return;
    if (!useSSE2())
        maxAcrossPlanesPlain(src, index, max, count, planeStride, planes);
    else if (allAligned(src, max) && planeStride % 4 == 0)
        maxAcrossPlanesSse<true>(src, index, max, count, planeStride, planes);
    else
        maxAcrossPlanesSse<false>(src, index, max, count, planeStride, planes);
}

// ---- Element-wise float members ----

void SquareRow(const float* src, float* dst, int64_t n) {
    map1<16>(
        src, dst, n, [](__m128 x) { return _mm_mul_ps(x, x); }, [](float x) { return x * x; });
}

void SqrtAbsRow(const float* src, float* dst, int64_t n) {
    const __m128 mask = absMask();
    map1<8>(
        src, dst, n, [=](__m128 x) { return _mm_sqrt_ps(_mm_and_ps(x, mask)); },
        [](float x) { return std::sqrt(std::fabs(x)); });
}

void ScaledSqrtAbsRow(const float* src, float* dst, float s, int64_t n) {
    const __m128 mask = absMask();
    const __m128 vs = _mm_set1_ps(s);
    map1<8>(
        src, dst, n, [=](__m128 x) { return _mm_mul_ps(vs, _mm_sqrt_ps(_mm_and_ps(x, mask))); },
        [=](float x) { return s * std::sqrt(std::fabs(x)); });
}

void ReciprocalRow(const float* src, float* dst, int64_t n) {
    const __m128 one = _mm_set1_ps(1.0f);
    map1<8>(
        src, dst, n, [=](__m128 x) { return _mm_div_ps(one, x); }, [](float x) { return 1.0f / x; });
}

void ScaleRow(const float* src, float* dst, float s, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    map1<8>(
        src, dst, n, [=](__m128 x) { return _mm_mul_ps(vs, x); }, [=](float x) { return s * x; });
}

void MultiplyRows(const float* a, const float* b, float* dst, int64_t n) {
    map2<16>(
        a, b, dst, n, [](__m128 x, __m128 y) { return _mm_mul_ps(x, y); },
        [](float x, float y) { return x * y; });
}

void MultiplyScaleAddRows(const float* a, const float* b, const float* c, float* dst, float s, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    map3<4>(
        a, b, c, dst, n,
        [=](__m128 x, __m128 y, __m128 z) { return _mm_add_ps(_mm_mul_ps(_mm_mul_ps(x, y), vs), z); },
        [=](float x, float y, float z) { return (x * y) * s + z; });
}

void AffineRow(const float* src, float* dst, float s, float t, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    const __m128 vt = _mm_set1_ps(t);
    map1<8>(
        src, dst, n, [=](__m128 x) { return _mm_add_ps(_mm_mul_ps(vs, x), vt); },
        [=](float x) { return s * x + t; });
}

void DivideOffsetRows(const float* a, const float* b, float* dst, float s, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    map2<8>(
        a, b, dst, n, [=](__m128 x, __m128 y) { return _mm_div_ps(x, _mm_add_ps(y, vs)); },
        [=](float x, float y) { return x / (y + s); });
}

void SubtractRows(const float* a, const float* b, float* dst, int64_t n) {
    map2<8>(
        a, b, dst, n, [](__m128 x, __m128 y) { return _mm_sub_ps(x, y); },
        [](float x, float y) { return x - y; });
}

void AddRows(const float* a, const float* b, float* dst, int64_t n) {
    map2<8>(
        a, b, dst, n, [](__m128 x, __m128 y) { return _mm_add_ps(x, y); },
        [](float x, float y) { return x + y; });
}

void AddScaledRow(const float* a, const float* b, float* dst, float s, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    map2<8>(
        a, b, dst, n, [=](__m128 x, __m128 y) { return _mm_add_ps(x, _mm_mul_ps(vs, y)); },
        [=](float x, float y) { return x + s * y; });
}

void AddScaledSquareRow(const float* a, const float* b, float* dst, float s, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    map2<8>(
        a, b, dst, n, [=](__m128 x, __m128 y) { return _mm_add_ps(x, _mm_mul_ps(vs, _mm_mul_ps(y, y))); },
        [=](float x, float y) { return x + s * (y * y); });
}

void BlendRows(const float* a, const float* b, float* dst, float s, float t, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    const __m128 vt = _mm_set1_ps(t);
    map2<8>(
        a, b, dst, n, [=](__m128 x, __m128 y) { return _mm_add_ps(_mm_mul_ps(vs, x), _mm_mul_ps(vt, y)); },
        [=](float x, float y) { return s * x + t * y; });
}

void MaxRows(const float* a, const float* b, float* dst, int64_t n) {
    map2<4>(
        a, b, dst, n, [](__m128 x, __m128 y) { return _mm_max_ps(x, y); },
        [](float x, float y) { return x > y ? x : y; });
}

void AbsRow(const float* src, float* dst, int64_t n) {
    const __m128 mask = absMask();
    map1<8>(
        src, dst, n, [=](__m128 x) { return _mm_and_ps(x, mask); }, [](float x) { return std::fabs(x); });
}

void AffineClampRow(const float* src, float* dst, float s, float t, float lo, float hi, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    const __m128 vt = _mm_set1_ps(t);
    const __m128 vlo = _mm_set1_ps(lo);
    const __m128 vhi = _mm_set1_ps(hi);
    map1<8>(
        src, dst, n,
        [=](__m128 x) { return _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(vs, x), vt), vlo), vhi); },
        [=](float x) {
            // Written as the SSE max and min behave, so a NaN becomes lo in both paths.
            float y = s * x + t;
            y = y > lo ? y : lo;
            return y < hi ? y : hi;
        });
}

void RemapClampRow(const float* src, float* dst, float a0, float b0, float c0, float d0, int64_t n) {
    float lo = a0;
    float hi = b0;
    if (b0 - a0 <= 0.00001f * b0) {
        // A (nearly) empty source range: widen it rather than divide by (almost) zero.
        lo = 0.99999f * a0 - 0.00001f;
        hi = 1.00001f * b0 + 0.00001f;
    }
    const float scale = (d0 - c0) / (hi - lo);
    const float offset = c0 - lo * scale;
    AffineClampRow(src, dst, scale, offset, c0 < d0 ? c0 : d0, c0 < d0 ? d0 : c0, n);
}

void SoftNormalizeRow(const float* a, const float* b, float* dst, float s, int64_t n) {
    const __m128 mask = absMask();
    const __m128 vs = _mm_set1_ps(s);
    const __m128 one = _mm_set1_ps(1.0f);
    map2<16>(
        a, b, dst, n,
        [=](__m128 x, __m128 y) {
            return _mm_div_ps(x, _mm_max_ps(_mm_div_ps(_mm_and_ps(y, mask), vs), one));
        },
        [=](float x, float y) {
            const float r = std::fabs(y) / s;
            return x / (r > 1.0f ? r : 1.0f);
        });
}

void SoftNormalizeSquaredRow(const float* a, const float* b, float* dst, float s, int64_t n) {
    const __m128 mask = absMask();
    const __m128 vs = _mm_set1_ps(s);
    const __m128 one = _mm_set1_ps(1.0f);
    map2<16>(
        a, b, dst, n,
        [=](__m128 x, __m128 y) {
            const __m128 d = _mm_max_ps(_mm_div_ps(_mm_and_ps(y, mask), vs), one);
            return _mm_div_ps(x, _mm_mul_ps(d, d));
        },
        [=](float x, float y) {
            const float r = std::fabs(y) / s;
            const float d = r > 1.0f ? r : 1.0f;
            return x / (d * d);
        });
}

// ---- Reductions ----

void RmsDeviation(const float* src, float m, float* out, int64_t n) {
    if (n <= 0) return;
    double total;
    if (!useSSE2())
        total = sumSquaredDeviationPlain(src, m, n);
    else if (aligned16(src))
        total = sumSquaredDeviationSse<true>(src, m, n);
    else
        total = sumSquaredDeviationSse<false>(src, m, n);
    *out = static_cast<float>(std::sqrt(total / static_cast<double>(n)));
}

float RmsDeviationBlock32(const float* block, int64_t rowBytes, float m) {
    const char* base = reinterpret_cast<const char*>(block);
    if (!useSSE2()) {
        double total = 0.0;
        for (int row = 0; row < 32; ++row)
            total += sumSquaredDeviationPlain(reinterpret_cast<const float*>(base + row * rowBytes), m, 32);
        return static_cast<float>(std::sqrt(total / 1024.0));
    }
    // Eight lanes: the even and the odd groups of four of each row.
    const __m128 vm = _mm_set1_ps(m);
    __m128 acc0 = _mm_setzero_ps();
    __m128 acc1 = _mm_setzero_ps();
    for (int row = 0; row < 32; ++row) {
        const float* p = reinterpret_cast<const float*>(base + row * rowBytes);
        for (int k = 0; k < 32; k += 8) {
            const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(p + k), vm);
            const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(p + k + 4), vm);
            acc0 = _mm_add_ps(acc0, _mm_mul_ps(d0, d0));
            acc1 = _mm_add_ps(acc1, _mm_mul_ps(d1, d1));
        }
    }
    const __m128 scale = _mm_set1_ps(0.0009765625f); // 1/1024
    return std::sqrt(laneSum(_mm_add_ps(_mm_mul_ps(acc0, scale), _mm_mul_ps(acc1, scale))));
}

void MeanRow(const float* src, float* out, int64_t n) {
    if (n <= 0) return;
    double total;
    if (!useSSE2())
        total = sumPlain(src, n);
    else if (aligned16(src))
        total = sumSse<true>(src, n);
    else
        total = sumSse<false>(src, n);
    *out = static_cast<float>(total / static_cast<double>(n));
}

void CountAtMost(const float* src, float t, int64_t* out, int64_t n) {
    if (n <= 0) return;
    if (!useSSE2())
        *out = countAtMostPlain(src, t, n);
    else if (aligned16(src))
        *out = countAtMostSse<true>(src, t, n);
    else
        *out = countAtMostSse<false>(src, t, n);
}

void MinMaxRow(const float* src, float* outMin, float* outMax, int64_t n) {
    if (n <= 0) return;
    float mn = FLT_MAX; // 3.4028235e38
    float mx = -FLT_MAX;
    if (!useSSE2())
        minMaxPlain(src, n, mn, mx);
    else if (aligned16(src))
        minMaxSse<true>(src, n, mn, mx);
    else
        minMaxSse<false>(src, n, mn, mx);
    *outMin = mn;
    *outMax = mx;
}
