#include "image/RowPrimitives.h"

#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "core/ProcessorTopology.h"
#include "image/SimdLoads.h"
#include "core/VectorTarget.h"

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

// ---- Element-wise formulas ----
//
// Each element-wise member states its formula once, as an expression over its source rows (kA, kB, kC)
// and float scalars, and every level evaluates that same expression on its own lanes: float, __m128 or
// __m256. So all levels run the same single-precision operations in the same order. The expression holds
// only data; each level compiles its own evaluation, the 256-bit one inside the AVX2 region below, since
// code compiled outside that region must not take or return __m256 values.

enum class Op { Add, Sub, Mul, Div, IfGreater, IfLess, Sqrt, Abs, Square };

template <int I> struct Arg {};
struct Splat {
    float v;
};
// The row arguments take no room, so an expression is just its scalars: up to four of them pass in
// registers, which matters where a call carries it into the AVX2 region.
template <Op O, class A> struct Unary { [[no_unique_address]] A a; };
template <Op O, class A, class B> struct Binary {
    [[no_unique_address]] A a;
    [[no_unique_address]] B b;
};

template <class T> struct IsTerm : std::false_type {};
template <int I> struct IsTerm<Arg<I>> : std::true_type {};
template <> struct IsTerm<Splat> : std::true_type {};
template <Op O, class A> struct IsTerm<Unary<O, A>> : std::true_type {};
template <Op O, class A, class B> struct IsTerm<Binary<O, A, B>> : std::true_type {};
template <class T>
concept Term = IsTerm<T>::value;
template <class T>
concept Operand = Term<T> || std::same_as<T, float>;

template <Operand T> Term auto term(T t) {
    if constexpr (std::same_as<T, float>)
        return Splat{t};
    else
        return t;
}
template <Op O, Operand A, Operand B> Term auto binary(A a, B b) {
    return Binary<O, decltype(term(a)), decltype(term(b))>{term(a), term(b)};
}

template <Operand A, Operand B>
requires(Term<A> || Term<B>) Term auto operator+(A a, B b) {
    return binary<Op::Add>(a, b);
}
template <Operand A, Operand B>
requires(Term<A> || Term<B>) Term auto operator-(A a, B b) {
    return binary<Op::Sub>(a, b);
}
template <Operand A, Operand B>
requires(Term<A> || Term<B>) Term auto operator*(A a, B b) {
    return binary<Op::Mul>(a, b);
}
template <Operand A, Operand B>
requires(Term<A> || Term<B>) Term auto operator/(A a, B b) {
    return binary<Op::Div>(a, b);
}
// a if a > b, else b (so b when either is NaN): the SSE max.
template <Operand A, Operand B> Term auto ifGreater(A a, B b) {
    return binary<Op::IfGreater>(a, b);
}
// a if a < b, else b (so b when either is NaN): the SSE min.
template <Operand A, Operand B> Term auto ifLess(A a, B b) {
    return binary<Op::IfLess>(a, b);
}
template <Term A> Term auto sqrtOf(A a) {
    return Unary<Op::Sqrt, A>{a};
}
template <Term A> Term auto absOf(A a) { // the sign bit cleared
    return Unary<Op::Abs, A>{a};
}
// x * x, x evaluated once.
template <Term A> Term auto squareOf(A a) {
    return Unary<Op::Square, A>{a};
}

constexpr Arg<0> kA;
constexpr Arg<1> kB;
constexpr Arg<2> kC;

// One operation on float and on __m128 lanes; a unary operation takes its operand twice (Square is
// x * y on it).
template <Op O> inline float lane(float x, float y) {
    if constexpr (O == Op::Add)
        return x + y;
    else if constexpr (O == Op::Sub)
        return x - y;
    else if constexpr (O == Op::Mul || O == Op::Square)
        return x * y;
    else if constexpr (O == Op::Div)
        return x / y;
    else if constexpr (O == Op::IfGreater)
        return x > y ? x : y;
    else if constexpr (O == Op::IfLess)
        return x < y ? x : y;
    else if constexpr (O == Op::Sqrt)
        return std::sqrt(x);
    else
        return std::fabs(x);
}
template <Op O> inline __m128 lane(__m128 x, __m128 y) {
    if constexpr (O == Op::Add)
        return _mm_add_ps(x, y);
    else if constexpr (O == Op::Sub)
        return _mm_sub_ps(x, y);
    else if constexpr (O == Op::Mul || O == Op::Square)
        return _mm_mul_ps(x, y);
    else if constexpr (O == Op::Div)
        return _mm_div_ps(x, y);
    else if constexpr (O == Op::IfGreater)
        return _mm_max_ps(x, y);
    else if constexpr (O == Op::IfLess)
        return _mm_min_ps(x, y);
    else if constexpr (O == Op::Sqrt)
        return _mm_sqrt_ps(x);
    else
        return _mm_and_ps(x, absMask());
}
inline float broadcast(float s, float) {
    return s;
}
inline __m128 broadcast(float s, __m128) {
    return _mm_set1_ps(s);
}

// The value of an expression on one set of lanes, in[k] holding source row k.
namespace narrow {
template <class V, int I, int K> V eval(Arg<I>, const V (&in)[K]) {
    static_assert(I < K, "the formula reads more rows than the member has");
    return in[I];
}
template <class V, int K> V eval(Splat s, const V (&)[K]) {
    return broadcast(s.v, V{});
}
template <class V, Op O, class A, class B, int K> V eval(const Binary<O, A, B>& e, const V (&in)[K]);
template <class V, Op O, class A, int K> V eval(const Unary<O, A>& e, const V (&in)[K]) {
    const V x = eval(e.a, in);
    return lane<O>(x, x);
}
template <class V, Op O, class A, class B, int K> V eval(const Binary<O, A, B>& e, const V (&in)[K]) {
    return lane<O>(eval(e.a, in), eval(e.b, in));
}
} // namespace narrow

// K source rows, the destination possibly equal to one of them. The drivers take it and the expression by
// value: as locals of their own, the compiler knows the stores to the rows cannot change them and keeps the
// pointers and scalars in registers.
template <int K> struct RowSet {
    const float* src[K];
    float* dst;
    bool aligned16() const {
        bool all = simd::aligned16(dst);
        for (const float* p : src) all = all && simd::aligned16(p);
        return all;
    }
};

template <class E, int K> void mapPlain(E e, RowSet<K> rows, int64_t from, int64_t n) {
    for (int64_t i = from; i < n; ++i) {
        float in[K];
        for (int k = 0; k < K; ++k) in[k] = rows.src[k][i];
        rows.dst[i] = narrow::eval(e, in);
    }
}

// Whole groups of G floats (G/4 registers per step, all loaded before any is stored), then the plain
// formula for the rest.
template <int G, bool A, class E, int K> void mapSse(E e, RowSet<K> rows, int64_t n) {
    int64_t i = 0;
    for (; i + G <= n; i += G) {
        __m128 r[G / 4];
        for (int g = 0; g < G / 4; ++g) {
            __m128 in[K];
            for (int k = 0; k < K; ++k) in[k] = ld<A>(rows.src[k] + i + 4 * g);
            r[g] = narrow::eval(e, in);
        }
        for (int g = 0; g < G / 4; ++g) st<A>(rows.dst + i + 4 * g, r[g]);
    }
    mapPlain(e, rows, i, n);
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

// ---- The 256-bit paths ----
//
// Compiled for AVX2 (never FMA) in this region only, so the rest of the file still runs on SSE2 alone.
// Every body runs the same single-precision operations per lane, in the same order, as its SSE2 twin
// above; they use unaligned moves throughout, which cost nothing extra on aligned rows.

ZC_AVX2_REGION_BEGIN

namespace wide {

template <Op O> inline __m256 lane(__m256 x, __m256 y) {
    if constexpr (O == Op::Add)
        return _mm256_add_ps(x, y);
    else if constexpr (O == Op::Sub)
        return _mm256_sub_ps(x, y);
    else if constexpr (O == Op::Mul || O == Op::Square)
        return _mm256_mul_ps(x, y);
    else if constexpr (O == Op::Div)
        return _mm256_div_ps(x, y);
    else if constexpr (O == Op::IfGreater)
        return _mm256_max_ps(x, y);
    else if constexpr (O == Op::IfLess)
        return _mm256_min_ps(x, y);
    else if constexpr (O == Op::Sqrt)
        return _mm256_sqrt_ps(x);
    else
        return _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
}

template <int I, int K> __m256 eval(Arg<I>, const __m256 (&in)[K]) {
    static_assert(I < K, "the formula reads more rows than the member has");
    return in[I];
}
template <int K> __m256 eval(Splat s, const __m256 (&)[K]) {
    return _mm256_set1_ps(s.v);
}
template <Op O, class A, class B, int K> __m256 eval(const Binary<O, A, B>& e, const __m256 (&in)[K]);
template <Op O, class A, int K> __m256 eval(const Unary<O, A>& e, const __m256 (&in)[K]) {
    const __m256 x = eval(e.a, in);
    return lane<O>(x, x);
}
template <Op O, class A, class B, int K> __m256 eval(const Binary<O, A, B>& e, const __m256 (&in)[K]) {
    return lane<O>(eval(e.a, in), eval(e.b, in));
}

template <int R, class E, int K> inline void mapStep(const E& e, const RowSet<K>& rows, int64_t i) {
    __m256 r[R];
    for (int g = 0; g < R; ++g) {
        __m256 in[K];
        for (int k = 0; k < K; ++k) in[k] = _mm256_loadu_ps(rows.src[k] + i + 8 * g);
        r[g] = eval(e, in);
    }
    for (int g = 0; g < R; ++g) _mm256_storeu_ps(rows.dst + i + 8 * g, r[g]);
}

// Groups of 2G floats (as many registers per step as the SSE2 body), then single registers, then one
// group of four and the plain formula for the rest. Called, not inlined, from code outside this region, so
// the rows come as separate pointers, in registers: a row set built on the stack by the caller costs a
// failed store-to-load forwarding on every call.
template <int G, class E, class... Src> void map(E e, int64_t n, float* y, Src... src) {
    constexpr int K = sizeof...(Src);
    constexpr int R = G / 4;
    const RowSet<K> rows{{src...}, y};
    int64_t i = 0;
    for (; i + 8 * R <= n; i += 8 * R) mapStep<R>(e, rows, i);
    for (; i + 8 <= n; i += 8) mapStep<1>(e, rows, i);
    if (i + 4 <= n) {
        __m128 in[K];
        for (int k = 0; k < K; ++k) in[k] = _mm_loadu_ps(rows.src[k] + i);
        _mm_storeu_ps(rows.dst + i, narrow::eval(e, in));
        i += 4;
    }
    mapPlain(e, rows, i, n);
}

// V registers of eight adjacent columns each: boxColumnsSse's steps on eight lanes.
template <int V>
void boxColumns(const float* src, float* dst, int64_t stride, int64_t count, int radius, bool zeroEdges) {
    const int64_t r = radius;
    const __m256 w = _mm256_set1_ps(1.0f / static_cast<float>(2 * radius + 1));
    auto at = [&](int64_t k, int v) { return _mm256_loadu_ps(src + k * stride + 8 * v); };
    auto put = [&](int64_t k, int v, __m256 x) { _mm256_storeu_ps(dst + k * stride + 8 * v, x); };

    __m256 sum[V];
    __m256 e[V];
    for (int v = 0; v < V; ++v) {
        const __m256 x0 = at(0, v);
        e[v] = zeroEdges ? _mm256_setzero_ps() : x0;
        sum[v] = x0;
        for (int64_t k = 1; k <= r; ++k) sum[v] = _mm256_add_ps(sum[v], _mm256_add_ps(e[v], at(k, v)));
    }
    int64_t i = 0;
    for (; i < r; ++i) {
        for (int v = 0; v < V; ++v) {
            put(i, v, _mm256_mul_ps(sum[v], w));
            sum[v] = _mm256_add_ps(_mm256_sub_ps(sum[v], e[v]), at(i + r + 1, v));
        }
    }
    for (; i < count - r - 1; ++i) {
        for (int v = 0; v < V; ++v) {
            put(i, v, _mm256_mul_ps(sum[v], w));
            sum[v] = _mm256_add_ps(_mm256_sub_ps(sum[v], at(i - r, v)), at(i + r + 1, v));
        }
    }
    for (int v = 0; v < V; ++v) e[v] = zeroEdges ? _mm256_setzero_ps() : at(count - 1, v);
    for (; i < count - 1; ++i) {
        for (int v = 0; v < V; ++v) {
            put(i, v, _mm256_mul_ps(sum[v], w));
            sum[v] = _mm256_sub_ps(_mm256_add_ps(sum[v], e[v]), at(i - r, v));
        }
    }
    for (int v = 0; v < V; ++v) put(count - 1, v, _mm256_mul_ps(sum[v], w));
}

// average3 on a group of eight: the left neighbours are prev's last lane and cur's first seven, the right
// ones cur's last seven and next's first lane.
inline __m256 average3(__m256 prev, __m256 cur, __m256 next) {
    const __m256i c = _mm256_castps_si256(cur);
    const __m256i prevCur = _mm256_castps_si256(_mm256_permute2f128_ps(prev, cur, 0x21));
    const __m256i curNext = _mm256_castps_si256(_mm256_permute2f128_ps(cur, next, 0x21));
    const __m256 left = _mm256_castsi256_ps(_mm256_alignr_epi8(c, prevCur, 12));
    const __m256 right = _mm256_castsi256_ps(_mm256_alignr_epi8(curNext, c, 4));
    return _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(left, cur), right), _mm256_set1_ps(kThird));
}

// average3Sse's rule on groups of eight: blocks of eight while more than eight remain, then a last block
// of four or eight. Each group is loaded before the block in front of it is written, so it runs in place.
void average3(const float* src, float* dst, int64_t count, bool zeroEdges) {
    const __m256 edgeLeft = zeroEdges ? _mm256_setzero_ps() : _mm256_set1_ps(src[0]);
    const __m256 edgeRight = zeroEdges ? _mm256_setzero_ps() : _mm256_set1_ps(src[count - 1]);
    __m256 prev = edgeLeft;
    __m256 cur = _mm256_loadu_ps(src);
    int64_t i = 0;
    for (; count - i > 8; i += 8) {
        // At least four more follow; only the first of them is needed here.
        const __m256 next = count - i >= 16 ? _mm256_loadu_ps(src + i + 8)
                                            : _mm256_castps128_ps256(_mm_loadu_ps(src + i + 8));
        _mm256_storeu_ps(dst + i, average3(prev, cur, next));
        prev = cur;
        cur = next;
    }
    if (count - i == 8)
        _mm256_storeu_ps(dst + i, average3(prev, cur, edgeRight));
    else
        _mm_storeu_ps(dst + i, ::average3(_mm256_extractf128_ps(prev, 1), _mm256_castps256_ps128(cur),
                                          _mm256_castps256_ps128(edgeRight)));
}

// maxAcrossPlanesSse on eight positions at a time; the selections take whole lanes, so they match.
void maxAcrossPlanes(const float* src, uint8_t* index, float* max, int64_t count, int64_t planeStride,
                     int planes) {
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 m = _mm256_setzero_ps();
        __m256 k = _mm256_setzero_ps(); // plane numbers as 32-bit integers
        const float* p = src + i;
        const bool prefetch = (i & 15) == 0; // once per cache line of each plane
        for (int j = 0; j < planes; ++j, p += planeStride) {
            if (prefetch) {
                _mm_prefetch(reinterpret_cast<const char*>(p + 16), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(p + 32), _MM_HINT_T0);
            }
            const __m256 v = _mm256_loadu_ps(p);
            const __m256 take = _mm256_cmp_ps(v, m, _CMP_GE_OQ);
            m = _mm256_blendv_ps(m, v, take);
            k = _mm256_blendv_ps(k, _mm256_castsi256_ps(_mm256_set1_epi32(j)), take);
        }
        _mm256_storeu_ps(max + i, m);
        const __m256i ki = _mm256_castps_si256(k);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(ki), _mm256_extracti128_si256(ki, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(index + i), _mm_packus_epi16(words, words));
    }
    maxAcrossPlanesSse<false>(src + i, index + i, max + i, count - i, planeStride, planes);
}

// In-register transpose of eight rows of eight floats.
inline void transpose8(__m256 (&v)[8]) {
    __m256 t[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_ps(v[2 * k], v[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_ps(v[2 * k], v[2 * k + 1]);
    }
    __m256 u[8];
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * k + 1] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[4 * k + 2] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * k + 3] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int k = 0; k < 4; ++k) {
        v[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
        v[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
    }
}

// Eight rows of count floats (row l at src + l * count) to count groups of eight, one per column: group x
// holds sample x of every row. And back.
void rowsToColumns8(const float* src, float* columns, int64_t count) {
    int64_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256 v[8];
        for (int l = 0; l < 8; ++l) v[l] = _mm256_loadu_ps(src + l * count + x);
        transpose8(v);
        for (int k = 0; k < 8; ++k) _mm256_storeu_ps(columns + (x + k) * 8, v[k]);
    }
    for (; x < count; ++x)
        for (int l = 0; l < 8; ++l) columns[x * 8 + l] = src[l * count + x];
}

void columnsToRows8(const float* columns, float* dst, int64_t count) {
    int64_t x = 0;
    for (; x + 8 <= count; x += 8) {
        __m256 v[8];
        for (int k = 0; k < 8; ++k) v[k] = _mm256_loadu_ps(columns + (x + k) * 8);
        transpose8(v);
        for (int l = 0; l < 8; ++l) _mm256_storeu_ps(dst + l * count + x, v[l]);
    }
    for (; x < count; ++x)
        for (int l = 0; l < 8; ++l) dst[l * count + x] = columns[x * 8 + l];
}

// boxPlain<8> over eight rows, one row per lane: the rows turned into columns, the running sums of all
// eight advanced together, and the means turned back. buffer holds 16 x count floats.
void boxRows8(const float* src, float* dst, int64_t count, int radius, bool zeroEdges, float* buffer) {
    float* const in = buffer;
    float* const out = buffer + 8 * count;
    rowsToColumns8(src, in, count);
    const int64_t r = radius;
    const __m256 w = _mm256_set1_ps(1.0f / static_cast<float>(2 * radius + 1));
    auto at = [&](int64_t k) { return _mm256_loadu_ps(in + 8 * k); };
    auto put = [&](int64_t k, __m256 x) { _mm256_storeu_ps(out + 8 * k, _mm256_mul_ps(x, w)); };

    __m256 e = zeroEdges ? _mm256_setzero_ps() : at(0);
    __m256 sum = at(0);
    for (int64_t k = 1; k <= r; ++k) sum = _mm256_add_ps(sum, _mm256_add_ps(e, at(k)));
    int64_t i = 0;
    for (; i < r; ++i) {
        put(i, sum);
        sum = _mm256_add_ps(_mm256_sub_ps(sum, e), at(i + r + 1));
    }
    for (; i < count - r - 1; ++i) {
        put(i, sum);
        sum = _mm256_add_ps(_mm256_sub_ps(sum, at(i - r)), at(i + r + 1));
    }
    e = zeroEdges ? _mm256_setzero_ps() : at(count - 1);
    for (; i < count - 1; ++i) {
        put(i, sum);
        sum = _mm256_sub_ps(_mm256_add_ps(sum, e), at(i - r));
    }
    put(count - 1, sum);
    columnsToRows8(out, dst, count);
}

} // namespace wide

ZC_AVX2_REGION_END

// ---- Dispatch ----

template <int G, class E, class... Src> void mapRows(E e, int64_t n, float* y, Src... src) {
    if (n <= 0) return;
    const RowSet<sizeof...(Src)> rows{{src...}, y};
    switch (vectorLevel()) {
    case VectorLevel::AVX2:
        return wide::map<G>(e, n, y, src...);
    case VectorLevel::SSE2:
        return rows.aligned16() ? mapSse<G, true>(e, rows, n) : mapSse<G, false>(e, rows, n);
    default:
        return mapPlain(e, rows, 0, n);
    }
}

// The formula over one, two or three source rows.
template <int G, class E> void map1(const float* x, float* y, int64_t n, E e) {
    mapRows<G>(e, n, y, x);
}
template <int G, class E> void map2(const float* a, const float* b, float* y, int64_t n, E e) {
    mapRows<G>(e, n, y, a, b);
}
template <int G, class E>
void map3(const float* a, const float* b, const float* c, float* y, int64_t n, E e) {
    mapRows<G>(e, n, y, a, b, c);
}

template <int V>
void boxColumns(const float* src, float* dst, int64_t stride, int64_t count, int radius, bool zeroEdges) {
    if (count <= 0) return;
    switch (vectorLevel()) {
    case VectorLevel::AVX2:
        if constexpr (V % 2 == 0) return wide::boxColumns<V / 2>(src, dst, stride, count, radius, zeroEdges);
        [[fallthrough]];
    case VectorLevel::SSE2:
        if (allAligned(src, dst) && stride % 4 == 0)
            return boxColumnsSse<V, true>(src, dst, stride, count, radius, zeroEdges);
        return boxColumnsSse<V, false>(src, dst, stride, count, radius, zeroEdges);
    default:
        return boxPlain<4 * V>(src, dst, stride, 1, count, radius, zeroEdges);
    }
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

void BoxFilterColumns16(const float* src, float* dst, int64_t stride, int64_t count, int radius,
                        bool zeroEdges) {
    boxColumns<4>(src, dst, stride, count, radius, zeroEdges);
}

void BoxFilterRow(const float* src, float* dst, int64_t count, int radius, bool zeroEdges) {
    if (count <= 0) return;
    boxPlain<1>(src, dst, 1, 0, count, radius, zeroEdges);
}

void BoxFilterRows3(const float* src, float* dst, int64_t count, int radius, bool zeroEdges) {
    if (count <= 0) return;
    boxPlain<3>(src, dst, 1, count, count, radius, zeroEdges);
}

void BoxFilterRows8(const float* src, float* dst, int64_t count, int radius, bool zeroEdges) {
    if (count <= 0) return;
    if (!useAVX2()) {
        boxPlain<8>(src, dst, 1, count, count, radius, zeroEdges);
        return;
    }
    // The running sums are a chain of dependent additions per row: eight rows side by side in one
    // register run eight chains for the price of one. The rows are turned into columns for that.
    thread_local std::vector<float> buffer;
    if (static_cast<int64_t>(buffer.size()) < 16 * count) buffer.resize(static_cast<size_t>(16 * count));
    wide::boxRows8(src, dst, count, radius, zeroEdges, buffer.data());
}

void Average3Row(const float* src, float* dst, int64_t count, bool zeroEdges) {
    if (count <= 0) return;
    const VectorLevel level = vectorLevel();
    if (level == VectorLevel::Plain || count % 4 != 0 || count < 12)
        average3Plain(src, dst, count, zeroEdges);
    else if (level == VectorLevel::AVX2)
        wide::average3(src, dst, count, zeroEdges);
    else if (allAligned(src, dst))
        average3Sse<true>(src, dst, count, zeroEdges);
    else
        average3Sse<false>(src, dst, count, zeroEdges);
}

void MaxAcrossPlanes(const float* src, uint8_t* index, float* max, int64_t count, int64_t planeStride,
                     int planes) {
    if (count <= 0) return;
    switch (vectorLevel()) {
    case VectorLevel::AVX2:
        return wide::maxAcrossPlanes(src, index, max, count, planeStride, planes);
    case VectorLevel::SSE2:
        if (allAligned(src, max) && planeStride % 4 == 0)
            return maxAcrossPlanesSse<true>(src, index, max, count, planeStride, planes);
        return maxAcrossPlanesSse<false>(src, index, max, count, planeStride, planes);
    default:
        return maxAcrossPlanesPlain(src, index, max, count, planeStride, planes);
    }
}

// ---- Element-wise float members ----
//
// The template argument is the unrolling: floats per step of the SSE2 body (twice that for AVX2).

void SquareRow(const float* src, float* dst, int64_t n) {
    map1<16>(src, dst, n, squareOf(kA));
}

void SqrtAbsRow(const float* src, float* dst, int64_t n) {
    map1<8>(src, dst, n, sqrtOf(absOf(kA)));
}

void ScaledSqrtAbsRow(const float* src, float* dst, float s, int64_t n) {
    map1<8>(src, dst, n, s * sqrtOf(absOf(kA)));
}

void ReciprocalRow(const float* src, float* dst, int64_t n) {
    map1<8>(src, dst, n, 1.0f / kA);
}

void ScaleRow(const float* src, float* dst, float s, int64_t n) {
    map1<8>(src, dst, n, s * kA);
}

void MultiplyRows(const float* a, const float* b, float* dst, int64_t n) {
    map2<16>(a, b, dst, n, kA * kB);
}

void MultiplyScaleAddRows(const float* a, const float* b, const float* c, float* dst, float s, int64_t n) {
    map3<4>(a, b, c, dst, n, (kA * kB) * s + kC);
}

void AffineRow(const float* src, float* dst, float s, float t, int64_t n) {
    map1<8>(src, dst, n, s * kA + t);
}

void DivideOffsetRows(const float* a, const float* b, float* dst, float s, int64_t n) {
    map2<8>(a, b, dst, n, kA / (kB + s));
}

void SubtractRows(const float* a, const float* b, float* dst, int64_t n) {
    map2<8>(a, b, dst, n, kA - kB);
}

void AddRows(const float* a, const float* b, float* dst, int64_t n) {
    map2<8>(a, b, dst, n, kA + kB);
}

void AddScaledRow(const float* a, const float* b, float* dst, float s, int64_t n) {
    map2<8>(a, b, dst, n, kA + s * kB);
}

void AddScaledSquareRow(const float* a, const float* b, float* dst, float s, int64_t n) {
    map2<8>(a, b, dst, n, kA + s * squareOf(kB));
}

void BlendRows(const float* a, const float* b, float* dst, float s, float t, int64_t n) {
    map2<8>(a, b, dst, n, s * kA + t * kB);
}

void MaxRows(const float* a, const float* b, float* dst, int64_t n) {
    map2<4>(a, b, dst, n, ifGreater(kA, kB));
}

void AbsRow(const float* src, float* dst, int64_t n) {
    map1<8>(src, dst, n, absOf(kA));
}

void AffineClampRow(const float* src, float* dst, float s, float t, float lo, float hi, int64_t n) {
    // A NaN becomes lo: ifGreater gives its second operand then.
    map1<8>(src, dst, n, ifLess(ifGreater(s * kA + t, lo), hi));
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
    map2<16>(a, b, dst, n, kA / ifGreater(absOf(kB) / s, 1.0f));
}

void SoftNormalizeSquaredRow(const float* a, const float* b, float* dst, float s, int64_t n) {
    map2<16>(a, b, dst, n, kA / squareOf(ifGreater(absOf(kB) / s, 1.0f)));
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
