/*
 * Row kernels for the image code: depth conversion, scaled and weighted sums into float rows,
 * float to byte with clamping, dithering or an affine map, 2 by 2 down- and 2x up-sampling, a
 * signed power curve, colour transforms, and splitting or merging four-channel pixels. Most entry
 * points run a 256-bit step when useAVX2() holds, then a 128-bit step when useSSE2() holds, then a
 * scalar loop, each starting where the last stopped, with the same single-precision operations per
 * sample. The Sse entry points handle only whole aligned vector groups; the Row wrappers check
 * alignment and finish the tails.
 */
#include "image/RowConversions.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "core/ProcessorTopology.h"
#include "image/SimdLoads.h"
#include "core/VectorTarget.h"

namespace {

using simd::aligned16;
using simd::ld;
using simd::st;

// ---- Shared scalar formulas (the vector lanes compute exactly these) ----

// Clamping first gives the same byte as rounding and then saturating (0 and 255 are integers and
// rounding is monotonic); the comparison also turns NaN into 0, as the vector max does.
inline uint8_t toByte(float v) {
    v = v > 0.0f ? v : 0.0f;
    v = v < 255.0f ? v : 255.0f;
    // Example: 2.5 gives 2 and 3.5 gives 4 under the default ties-to-even mode; 300 gives 255, and
    // -3 and NaN give 0.
    return static_cast<uint8_t>(std::lrintf(v));
}

// Square root of the magnitude, carrying the input's sign: -9 gives -3 and 16 gives 4.
inline float signedSqrt(float x) {
    return std::copysign(std::sqrt(std::fabs(x)), x);
}

// The vector clamp to bytes: max returns its second operand for NaN, so NaN becomes 0.
inline __m128 clampBytePs(__m128 v) {
    return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
}

// Eight clamped floats rounded (current mode: nearest, ties to even) into the low 8 bytes.
inline __m128i packBytes8(__m128 lo, __m128 hi) {
    // packs_epi32 saturates to signed 16 bits, which loses nothing on 0..255, and packus narrows
    // to unsigned bytes. w is packed with itself, so the high 8 bytes repeat the low 8 and only
    // the low 8 are stored.
    const __m128i w = _mm_packs_epi32(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi));
    return _mm_packus_epi16(w, w);
}

inline void storeBytes8(uint8_t* p, __m128i v) {
    // Stores only the low 8 bytes, so exactly eight destination bytes change and no alignment is
    // needed.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// ---- Upsample2xRows ----

// Horizontal doubling of one strip row into 8 values.
void doubleStripRowPlain(const float* x, bool atLeftEdge, bool atRightEdge, float* h) {
    // Reads x[-1] unless atLeftEdge and x[4] unless atRightEdge, so a strip in the middle of a row
    // needs both neighbours; at an edge the end sample repeats. Example: x = [0, 4, 8, 12] at both
    // edges gives [0, 1, 3, 5, 7, 9, 11, 12].
    const float left = atLeftEdge ? x[0] : x[-1];
    const float right = atRightEdge ? x[3] : x[4];
    for (int j = 0; j < 4; ++j) {
        const float prev = j == 0 ? left : x[j - 1];
        const float next = j == 3 ? right : x[j + 1];
        h[2 * j] = 0.75f * x[j] + 0.25f * prev;
        h[2 * j + 1] = 0.75f * x[j] + 0.25f * next;
    }
}

// Forms the same products as the plain version, with 0.75 x computed once and shared by the even
// and odd outputs. lo receives e0 o0 e1 o1 and hi receives e2 o2 e3 o3.
void doubleStripRowSse(const float* x, bool atLeftEdge, bool atRightEdge, __m128& lo, __m128& hi) {
    const __m128 v = _mm_loadu_ps(x);
    const __m128 left = _mm_set_ss(atLeftEdge ? x[0] : x[-1]);
    const __m128 right = _mm_set_ss(atRightEdge ? x[3] : x[4]);
    // prev = [left, x0, x1, x2], next = [x1, x2, x3, right]
    const __m128 t0 = _mm_shuffle_ps(left, v, _MM_SHUFFLE(1, 0, 0, 0)); // left, left, x0, x1
    // Lanes 0 and 2 of t0, then lanes 1 and 2 of v: [left, x0, x1, x2].
    const __m128 prev = _mm_shuffle_ps(t0, v, _MM_SHUFFLE(2, 1, 2, 0));
    const __m128 t1 = _mm_shuffle_ps(v, right, _MM_SHUFFLE(0, 0, 3, 3)); // x3, x3, right, right
    // Lanes 1 and 2 of v, then lanes 0 and 2 of t1: [x1, x2, x3, right].
    const __m128 next = _mm_shuffle_ps(v, t1, _MM_SHUFFLE(2, 0, 2, 1));
    const __m128 c75 = _mm_set1_ps(0.75f), c25 = _mm_set1_ps(0.25f);
    const __m128 centre = _mm_mul_ps(c75, v);
    const __m128 even = _mm_add_ps(centre, _mm_mul_ps(c25, prev));
    const __m128 odd = _mm_add_ps(centre, _mm_mul_ps(c25, next));
    lo = _mm_unpacklo_ps(even, odd);
    hi = _mm_unpackhi_ps(even, odd);
}

void upsample2xRowsPlain(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                         bool atLeftEdge, bool atRightEdge) {
    float prev[8], cur[8];
    doubleStripRowPlain(src, atLeftEdge, atRightEdge, prev);
    std::memcpy(dst, prev, sizeof prev);
    for (int64_t k = 1; k < rows; ++k) {
        doubleStripRowPlain(src + k * srcStride, atLeftEdge, atRightEdge, cur);
        float* upper = dst + (2 * k - 1) * dstStride;
        float* lower = dst + 2 * k * dstStride;
        for (int j = 0; j < 8; ++j) {
            upper[j] = 0.75f * prev[j] + 0.25f * cur[j];
            lower[j] = 0.25f * prev[j] + 0.75f * cur[j];
        }
        // The current doubled row becomes the previous one, so each source row is doubled only
        // once.
        std::memcpy(prev, cur, sizeof cur);
    }
    std::memcpy(dst + (2 * rows - 1) * dstStride, prev, sizeof prev);
}

// Follows the same row schedule as the plain version, holding each doubled row in two 4-lane
// registers.
void upsample2xRowsSse(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                       bool atLeftEdge, bool atRightEdge) {
    const __m128 c75 = _mm_set1_ps(0.75f), c25 = _mm_set1_ps(0.25f);
    __m128 prevLo, prevHi;
    doubleStripRowSse(src, atLeftEdge, atRightEdge, prevLo, prevHi);
    _mm_storeu_ps(dst, prevLo);
    _mm_storeu_ps(dst + 4, prevHi);
    for (int64_t k = 1; k < rows; ++k) {
        __m128 lo, hi;
        doubleStripRowSse(src + k * srcStride, atLeftEdge, atRightEdge, lo, hi);
        float* upper = dst + (2 * k - 1) * dstStride;
        float* lower = dst + 2 * k * dstStride;
        _mm_storeu_ps(upper, _mm_add_ps(_mm_mul_ps(c75, prevLo), _mm_mul_ps(c25, lo)));
        _mm_storeu_ps(upper + 4, _mm_add_ps(_mm_mul_ps(c75, prevHi), _mm_mul_ps(c25, hi)));
        _mm_storeu_ps(lower, _mm_add_ps(_mm_mul_ps(c25, prevLo), _mm_mul_ps(c75, lo)));
        _mm_storeu_ps(lower + 4, _mm_add_ps(_mm_mul_ps(c25, prevHi), _mm_mul_ps(c75, hi)));
        prevLo = lo;
        prevHi = hi;
    }
    float* last = dst + (2 * rows - 1) * dstStride;
    _mm_storeu_ps(last, prevLo);
    _mm_storeu_ps(last + 4, prevHi);
}

// ---- SignedPowerRow ----

constexpr float kMinNormal = 1.17549435e-38f; // 2^-126
// Holds t inside ±127.499992 so that i + 127 stays in 0..254 and the shift building pow2i never
// reaches the sign bit. 127.499992 + 0.5 stays below 128 and gives i = 127. -127.499992 gives th
// near -126.99999, which truncates to -126 and is lowered to -127, an exponent field of 0 that
// makes pow2i zero.
constexpr float kPowerClamp = 127.499992f;

// Returns sign(a x) * |a x|^b * c, computed as 2 raised to b * log2|a x| with rational formulas
// instead of library calls, the same steps signedPowerSse takes in each lane. Example: a = 255, b
// = 0.5, c = 1 and x = 64 give v = 16320 and a result near 127.75.
float signedPowerPlain(float x, float a, float b, float c) {
    const float v = a * x;
    // The sign of v is split off here and ORed back at the end, so negative inputs give negative
    // results.
    const uint32_t sign = std::bit_cast<uint32_t>(v) & 0x80000000u;
    float u = std::fabs(v);
    const bool nonZero = u > 0.0f; // false for NaN as well
    // A subnormal magnitude is raised to 2^-126 so the exponent field is nonzero. Zero and NaN
    // also pass through here but are cleared later through nonZero.
    u = u > kMinNormal ? u : kMinNormal;
    const uint32_t bits = std::bit_cast<uint32_t>(u);
    // e is the unbiased exponent and m is the mantissa given exponent bits 127, so it lies in [1,
    // 2). Example: u = 12 = 1.5 * 2^3 gives e = 3 and m = 1.5.
    const float e = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);

    // log2u = e + 1.44269502 * (z + z * w * p / q), where 1.44269502 is log2 of Euler's number and
    // w = z^2. m = 1 gives z = 0 and log2u = e exactly, and m = 1.5 gives z = 0.4.
    const float z = (2.0f * (m - 1.0f)) / (m + 1.0f);
    const float w = z * z;
    const float p = (-0.789580286f * w + 16.3866653f) * w - 64.1409988f;
    const float q = (-35.6722794f * w + 312.093781f) * w - 769.691956f;
    const float log2u = (e + 1.44269502f * z) + 1.44269502f * (((w * p) / q) * z);

    float t = b * log2u;
    t = t > -kPowerClamp ? t : -kPowerClamp;
    t = t < kPowerClamp ? t : kPowerClamp;
    // i is the integer nearest to t, and f = t - i lies in [-0.5, 0.5]. Example: t = 2.3 gives th
    // = 2.8, i = 2 and f = 0.3; t = -2.3 gives th = -1.8, which truncates to -1 and is lowered to
    // -2, so f = -0.3.
    const float th = t + 0.5f;
    int32_t i = static_cast<int32_t>(th);
    if (th <= 0.0f) i -= 1;
    const float f = t - static_cast<float>(i);

    const float f2 = f * f;
    const float r = f * ((0.0230933484f * f2 + 20.2020664f) * f2 + 1513.90686f);
    const float s = 233.184204f * f2 + 4368.21143f;
    // pow2f stands for 2^f on that short interval; f = 0 gives r = 0 and exactly 1.
    const float pow2f = 1.0f + (2.0f * r) / (s - r);
    // 2^i is built by writing i + 127 straight into the exponent field.
    const float pow2i = std::bit_cast<float>(static_cast<uint32_t>(i + 127) << 23);
    // Zero and NaN inputs end as a signed zero times c.
    const float mag = nonZero ? pow2f * pow2i : 0.0f;
    return std::bit_cast<float>(std::bit_cast<uint32_t>(mag) | sign) * c;
}

// Computes four lanes of signedPowerPlain with the same operations in the same order. andnot
// clears the sign bit to get the magnitude, and max with kMinNormal returns its second operand for
// NaN, matching the scalar comparison that sends NaN to kMinNormal.
__m128 signedPowerSse(__m128 x, __m128 a, __m128 b, __m128 c) {
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 v = _mm_mul_ps(a, x);
    const __m128 sign = _mm_and_ps(v, signMask);
    __m128 u = _mm_andnot_ps(signMask, v);
    const __m128 nonZero = _mm_cmpgt_ps(u, _mm_setzero_ps());
    u = _mm_max_ps(u, _mm_set1_ps(kMinNormal));
    const __m128i bits = _mm_castps_si128(u);
    const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
    const __m128 m = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));

    const __m128 z = _mm_div_ps(_mm_mul_ps(two, _mm_sub_ps(m, one)), _mm_add_ps(m, one));
    const __m128 w = _mm_mul_ps(z, z);
    const __m128 p = _mm_sub_ps(
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(-0.789580286f), w), _mm_set1_ps(16.3866653f)), w),
        _mm_set1_ps(64.1409988f));
    const __m128 q = _mm_sub_ps(
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(-35.6722794f), w), _mm_set1_ps(312.093781f)), w),
        _mm_set1_ps(769.691956f));
    const __m128 log2e = _mm_set1_ps(1.44269502f);
    const __m128 log2u = _mm_add_ps(_mm_add_ps(e, _mm_mul_ps(log2e, z)),
                                    _mm_mul_ps(log2e, _mm_mul_ps(_mm_div_ps(_mm_mul_ps(w, p), q), z)));

    __m128 t = _mm_mul_ps(b, log2u);
    t = _mm_max_ps(t, _mm_set1_ps(-kPowerClamp));
    t = _mm_min_ps(t, _mm_set1_ps(kPowerClamp));
    const __m128 th = _mm_add_ps(t, _mm_set1_ps(0.5f));
    // The all-ones mask of (th <= 0) is -1: truncation becomes floor.
    const __m128i i =
        _mm_add_epi32(_mm_cvttps_epi32(th), _mm_castps_si128(_mm_cmple_ps(th, _mm_setzero_ps())));
    // f = t - i lies in [-0.5, 0.5], as in signedPowerPlain.
    const __m128 f = _mm_sub_ps(t, _mm_cvtepi32_ps(i));

    const __m128 f2 = _mm_mul_ps(f, f);
    const __m128 r = _mm_mul_ps(
        f,
        _mm_add_ps(
            _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.0230933484f), f2), _mm_set1_ps(20.2020664f)), f2),
            _mm_set1_ps(1513.90686f)));
    const __m128 s = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(233.184204f), f2), _mm_set1_ps(4368.21143f));
    const __m128 pow2f = _mm_add_ps(one, _mm_div_ps(_mm_mul_ps(two, r), _mm_sub_ps(s, r)));
    const __m128 pow2i = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(i, _mm_set1_epi32(127)), 23));
    // The nonZero mask clears the magnitude of zero and NaN lanes before the sign is ORed back.
    const __m128 mag = _mm_and_ps(_mm_mul_ps(pow2f, pow2i), nonZero);
    return _mm_mul_ps(_mm_or_ps(mag, sign), c);
}

// ---- Colour bodies ----

template <bool Aligned>
void rgbToYCrCbBody(const float* R, const float* G, const float* B, float* Y, float* Cr, float* Cb,
                    int64_t n) {
    // y is the weighted sum of r, g and b; Cr and Cb are r - y and b - y scaled by kr and kb. Only
    // n & ~3 samples are written, so n = 10 leaves the last 2 to the caller. Aligned picks aligned
    // or unaligned loads and stores through ld and st.
    const __m128 wr = _mm_set1_ps(0.2989f), wg = _mm_set1_ps(0.5866f), wb = _mm_set1_ps(0.1145f);
    const __m128 kr = _mm_set1_ps(0.713165f), kb = _mm_set1_ps(0.5646527f);
    const int64_t end = n & ~int64_t{3};
    for (int64_t i = 0; i < end; i += 4) {
        const __m128 r = ld<Aligned>(R + i), g = ld<Aligned>(G + i), b = ld<Aligned>(B + i);
        const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, r), _mm_mul_ps(wg, g)), _mm_mul_ps(wb, b));
        st<Aligned>(Y + i, y);
        st<Aligned>(Cr + i, _mm_mul_ps(_mm_sub_ps(r, y), kr));
        st<Aligned>(Cb + i, _mm_mul_ps(_mm_sub_ps(b, y), kb));
    }
}

// ---- Pixel bodies: the plain per-pixel forms finish what the bodies leave ----

void splitPixels8uPlain(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t from,
                        int64_t n) {
    // Sends byte k of each four-byte pixel to plane k for pixels from through n - 1, finishing
    // what the vector body left.
    for (int64_t i = from; i < n; ++i) {
        p0[i] = src[4 * i];
        p1[i] = src[4 * i + 1];
        p2[i] = src[4 * i + 2];
        p3[i] = src[4 * i + 3];
    }
}

void mergePixels8uPlain(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                        uint8_t* dst, int64_t from, int64_t n) {
    // The inverse of splitPixels8uPlain: byte k of pixel i comes from plane k.
    for (int64_t i = from; i < n; ++i) {
        dst[4 * i] = p0[i];
        dst[4 * i + 1] = p1[i];
        dst[4 * i + 2] = p2[i];
        dst[4 * i + 3] = p3[i];
    }
}

// Optionally takes the signed square root of each channel, then scales it by s; for example, s = 2
// and x = -16 give -8.
void splitPixels32fPlain(const float* src, float* p0, float* p1, float* p2, float* p3, bool signedSqrtFlag,
                         float s, int64_t from, int64_t n) {
    float* planes[4] = {p0, p1, p2, p3};
    for (int64_t i = from; i < n; ++i) {
        for (int k = 0; k < 4; ++k) {
            const float x = src[4 * i + k];
            planes[k][i] = s * (signedSqrtFlag ? signedSqrt(x) : x);
        }
    }
}

// Scales by s first, then optionally squares while keeping the sign; for example, s = 0.5 and a
// sample of -6 give -3 and then -9.
void mergePixels32fPlain(const float* p0, const float* p1, const float* p2, const float* p3, float* dst,
                         float s, bool signedSquare, int64_t from, int64_t n) {
    const float* planes[4] = {p0, p1, p2, p3};
    for (int64_t i = from; i < n; ++i) {
        for (int k = 0; k < 4; ++k) {
            const float v = s * planes[k][i];
            dst[4 * i + k] = signedSquare ? v * std::fabs(v) : v;
        }
    }
}

// ---- 256-bit bodies ----
//
// The same single-precision operations as the 128-bit steps, in the same order per lane, on 8 or 16
// samples a step. Each returns how many samples it did; the caller finishes with the narrower steps.

ZC_AVX2_REGION_BEGIN

inline void loadX16(const uint8_t* p, __m256& lo, __m256& hi) {
    // Widens 16 bytes into two vectors of 8 floats, the second from bytes 8..15 after the byte
    // shift moves them down.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    lo = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(v));
    hi = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(v, 8)));
}

inline void loadX16(const uint16_t* p, __m256& lo, __m256& hi) {
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    // Sixteen 16-bit samples from two 16-byte loads, each widened to 8 floats.
    lo = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(q)));
    hi = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(q + 1)));
}

// Converts whole groups of 16 and returns the count done, a multiple of 16, for U8ToFloatRow to
// continue from.
int64_t u8ToFloatAvx(const uint8_t* src, float* dst, int64_t n) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256 lo, hi;
        loadX16(src + i, lo, hi);
        _mm256_storeu_ps(dst + i, lo);
        _mm256_storeu_ps(dst + i + 8, hi);
    }
    return i;
}

// dst = a + s * x over whole groups of 16, with the product formed before the sum as in the
// 128-bit and scalar versions.
template <typename T> int64_t addScaledAvx(const T* src, float s, const float* a, float* dst, int64_t n) {
    const __m256 vs = _mm256_set1_ps(s);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256 lo, hi;
        loadX16(src + i, lo, hi);
        const __m256 alo = _mm256_loadu_ps(a + i), ahi = _mm256_loadu_ps(a + i + 8);
        _mm256_storeu_ps(dst + i, _mm256_add_ps(alo, _mm256_mul_ps(vs, lo)));
        _mm256_storeu_ps(dst + i + 8, _mm256_add_ps(ahi, _mm256_mul_ps(vs, hi)));
    }
    return i;
}

// acc += (s * x) * w over whole groups of 16, multiplying by s before w as the narrower versions
// do.
template <typename T>
int64_t accumulateWeightedAvx(const T* src, float s, const float* w, float* acc, int64_t n) {
    const __m256 vs = _mm256_set1_ps(s);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256 lo, hi;
        loadX16(src + i, lo, hi);
        const __m256 wlo = _mm256_loadu_ps(w + i), whi = _mm256_loadu_ps(w + i + 8);
        _mm256_storeu_ps(acc + i,
                         _mm256_add_ps(_mm256_loadu_ps(acc + i), _mm256_mul_ps(_mm256_mul_ps(vs, lo), wlo)));
        _mm256_storeu_ps(acc + i + 8, _mm256_add_ps(_mm256_loadu_ps(acc + i + 8),
                                                    _mm256_mul_ps(_mm256_mul_ps(vs, hi), whi)));
    }
    return i;
}

// Outputs k .. k + 7 from the columns 2k .. 2k + 15 of both rows.
int64_t downsample2x2Avx(const float* r0, const float* r1, float* dst, int64_t outputs) {
    // Handles outputs in groups of 8 and returns how many it did; each group reads 16 columns of
    // both rows.
    const __m256 quarter = _mm256_set1_ps(0.25f);
    int64_t k = 0;
    for (; k + 8 <= outputs; k += 8) {
        const __m256 a = _mm256_add_ps(_mm256_loadu_ps(r0 + 2 * k), _mm256_loadu_ps(r1 + 2 * k));
        const __m256 b = _mm256_add_ps(_mm256_loadu_ps(r0 + 2 * k + 8), _mm256_loadu_ps(r1 + 2 * k + 8));
        // Per 128-bit lane: outputs k, k+1, k+4, k+5 | k+2, k+3, k+6, k+7; the 64-bit pairs are then
        // put in order.
        const __m256 even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 odd = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256 mean = _mm256_mul_ps(_mm256_add_ps(even, odd), quarter);
        _mm256_storeu_ps(dst + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mean),
                                                                         _MM_SHUFFLE(3, 1, 2, 0))));
    }
    return k;
}

// Horizontal doubling of one strip row: [e0 o0 e1 o1 e2 o2 e3 o3], each 0.75 x + 0.25 neighbour.
inline __m256 doubleStripRowAvx(const float* x, bool atLeftEdge, bool atRightEdge) {
    const __m128 ends =
        _mm_unpacklo_ps(_mm_set_ss(atLeftEdge ? x[0] : x[-1]), _mm_set_ss(atRightEdge ? x[3] : x[4]));
    // [x0 x1 x2 x3 left right - -]
    const __m256 all = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(x)), ends, 1);
    // Each source sample twice: x0 x0 x1 x1 x2 x2 x3 x3.
    const __m256 centre = _mm256_permutevar8x32_ps(all, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    // The neighbour for each output, the previous sample for even outputs and the next for odd
    // ones: left, x1, x0, x2, x1, x3, x2, right.
    const __m256 side = _mm256_permutevar8x32_ps(all, _mm256_setr_epi32(4, 1, 0, 2, 1, 3, 2, 5));
    return _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.75f), centre),
                         _mm256_mul_ps(_mm256_set1_ps(0.25f), side));
}

// Follows the same row schedule as upsample2xRowsPlain, with one 8-lane register per doubled row.
void upsample2xRowsAvx(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                       bool atLeftEdge, bool atRightEdge) {
    const __m256 c75 = _mm256_set1_ps(0.75f), c25 = _mm256_set1_ps(0.25f);
    __m256 prev = doubleStripRowAvx(src, atLeftEdge, atRightEdge);
    _mm256_storeu_ps(dst, prev);
    // Each doubled row enters two output rows on either side: its products are kept for the next step.
    __m256 prev75 = _mm256_mul_ps(c75, prev), prev25 = _mm256_mul_ps(c25, prev);
    for (int64_t k = 1; k < rows; ++k) {
        prev = doubleStripRowAvx(src + k * srcStride, atLeftEdge, atRightEdge);
        const __m256 cur75 = _mm256_mul_ps(c75, prev), cur25 = _mm256_mul_ps(c25, prev);
        _mm256_storeu_ps(dst + (2 * k - 1) * dstStride, _mm256_add_ps(prev75, cur25));
        _mm256_storeu_ps(dst + 2 * k * dstStride, _mm256_add_ps(prev25, cur75));
        prev75 = cur75;
        prev25 = cur25;
    }
    // The last output row, 2 * rows - 1, repeats the last doubled row unblended.
    _mm256_storeu_ps(dst + (2 * rows - 1) * dstStride, prev);
}

// Sixteen floats, already clamped to 0..255, rounded (current mode) into 16 bytes in order.
inline __m128i packBytes16(__m256 lo, __m256 hi) {
    // [lo0-3 hi0-3 | lo4-7 hi4-7] as words, then the 64-bit quarters in order.
    const __m256i words = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(_mm256_cvtps_epi32(lo), _mm256_cvtps_epi32(hi)), _MM_SHUFFLE(3, 1, 2, 0));
    // Unsigned saturation of lo0-7 and then hi0-7 gives the 16 bytes in sample order.
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The 8-lane counterpart of clampBytePs; NaN lanes become 0 the same way.
inline __m256 clampByteAvx(__m256 v) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
}

// Clamps and rounds whole groups of 16 and returns the count done.
int64_t floatToByteAvx(const float* src, uint8_t* dst, int64_t n) {
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 lo = clampByteAvx(_mm256_loadu_ps(src + i));
        const __m256 hi = clampByteAvx(_mm256_loadu_ps(src + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), packBytes16(lo, hi));
    }
    return i;
}

// d is the dither index (a multiple of 8) and moves on with the samples done.
int64_t floatToByteDitheredAvx(const float* src, const float* ditherRow, int64_t& d, uint8_t* dst,
                               int64_t n) {
    // Example: d = 248 reads dither values 248..255 for the first eight samples, d2 wraps to 0 for
    // the next eight, and d leaves as 8. Because 256 is a multiple of 8 and d starts on one, no
    // eight-value load runs past index 255.
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const int64_t d2 = (d + 8) & 255;
        const __m256 lo = _mm256_add_ps(_mm256_loadu_ps(src + i), _mm256_loadu_ps(ditherRow + d));
        const __m256 hi = _mm256_add_ps(_mm256_loadu_ps(src + i + 8), _mm256_loadu_ps(ditherRow + d2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         packBytes16(clampByteAvx(lo), clampByteAvx(hi)));
        d = (d2 + 8) & 255;
    }
    return i;
}

// Bytes from s * x + t, clamped and rounded, over whole groups of 16.
int64_t affineToByteAvx(const float* src, float s, float t, uint8_t* dst, int64_t n) {
    const __m256 vs = _mm256_set1_ps(s), vt = _mm256_set1_ps(t);
    int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256 lo = _mm256_add_ps(_mm256_mul_ps(vs, _mm256_loadu_ps(src + i)), vt);
        const __m256 hi = _mm256_add_ps(_mm256_mul_ps(vs, _mm256_loadu_ps(src + i + 8)), vt);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         packBytes16(clampByteAvx(lo), clampByteAvx(hi)));
    }
    return i;
}

ZC_AVX2_REGION_END

} // namespace

// ================= Copy and resampling =================

void CopyBytes(void* dst, const void* src, int64_t n) {
    // The C library's copy picks the widest moves the processor has and handles short tails well.
    if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
}

// src holds two rows back to back, each n floats long, and dst receives n / 2 means of 2 by 2
// blocks; with odd n the last column is unused, so n = 5 gives 2 outputs. Each path adds the top
// and bottom of each column first, then the two columns, then multiplies by 0.25.
void Downsample2x2Rows(const float* src, float* dst, int64_t n) {
    if (n <= 0) return;
    const float* r0 = src;
    const float* r1 = src + n;
    const int64_t outputs = n / 2;
    int64_t k = 0;
    // The 256-bit step stops at a multiple of 8; the 128-bit loop continues in fours and the
    // scalar loop takes the last 0 to 3.
    if (useAVX2()) k = downsample2x2Avx(r0, r1, dst, outputs);
    if (useSSE2()) {
        const __m128 quarter = _mm_set1_ps(0.25f);
        for (; k + 4 <= outputs; k += 4) {
            const __m128 a = _mm_add_ps(_mm_loadu_ps(r0 + 2 * k), _mm_loadu_ps(r1 + 2 * k));
            const __m128 b = _mm_add_ps(_mm_loadu_ps(r0 + 2 * k + 4), _mm_loadu_ps(r1 + 2 * k + 4));
            const __m128 even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            _mm_storeu_ps(dst + k, _mm_mul_ps(_mm_add_ps(even, odd), quarter));
        }
    }
    for (; k < outputs; ++k) dst[k] = ((r0[2 * k] + r1[2 * k]) + (r0[2 * k + 1] + r1[2 * k + 1])) * 0.25f;
}

// Dispatches to the widest available version; rows of 0 or fewer write nothing. dst must hold 2 *
// rows rows of 8 floats at dstStride.
void Upsample2xRows(const float* src, float* dst, int64_t srcStride, int64_t rows, int64_t dstStride,
                    bool atLeftEdge, bool atRightEdge) {
    if (rows <= 0) return;
    if (useAVX2())
        upsample2xRowsAvx(src, dst, srcStride, rows, dstStride, atLeftEdge, atRightEdge);
    else if (useSSE2())
        upsample2xRowsSse(src, dst, srcStride, rows, dstStride, atLeftEdge, atRightEdge);
    else
        upsample2xRowsPlain(src, dst, srcStride, rows, dstStride, atLeftEdge, atRightEdge);
}

// ================= Sample conversions =================

void U8ToFloatRow(const uint8_t* src, float* dst, int64_t n) {
    // 256-bit groups of 16, then 128-bit groups of 8, then single samples, each loop continuing
    // from i.
    int64_t i = 0;
    if (useAVX2()) i = u8ToFloatAvx(src, dst, n);
    if (useSSE2()) {
        for (; i + 8 <= n; i += 8) {
            __m128 lo, hi;
            loadU8x8(src + i, lo, hi);
            _mm_storeu_ps(dst + i, lo);
            _mm_storeu_ps(dst + i + 4, hi);
        }
    }
    for (; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

namespace {

// a + s * x and acc + (s * x) * w over 8-bit or 16-bit sources; Load widens eight samples.
template <typename T, void (*Load)(const T*, __m128&, __m128&)>
void addScaledIntRow(const T* src, float s, const float* a, float* dst, int64_t n) {
    // Uses the same three-stage schedule; the scalar tail forms a + s * x in the same order as the
    // vector steps.
    int64_t i = 0;
    if (useAVX2()) i = addScaledAvx(src, s, a, dst, n);
    if (useSSE2()) {
        const __m128 vs = _mm_set1_ps(s);
        for (; i + 8 <= n; i += 8) {
            __m128 lo, hi;
            Load(src + i, lo, hi);
            const __m128 alo = _mm_loadu_ps(a + i), ahi = _mm_loadu_ps(a + i + 4);
            _mm_storeu_ps(dst + i, _mm_add_ps(alo, _mm_mul_ps(vs, lo)));
            _mm_storeu_ps(dst + i + 4, _mm_add_ps(ahi, _mm_mul_ps(vs, hi)));
        }
    }
    for (; i < n; ++i) dst[i] = a[i] + s * static_cast<float>(src[i]);
}

template <typename T, void (*Load)(const T*, __m128&, __m128&)>
void accumulateWeightedIntRow(const T* src, float s, const float* w, float* acc, int64_t n) {
    // Same schedule as addScaledIntRow; acc is read and then rewritten at each index.
    int64_t i = 0;
    if (useAVX2()) i = accumulateWeightedAvx(src, s, w, acc, n);
    if (useSSE2()) {
        const __m128 vs = _mm_set1_ps(s);
        for (; i + 8 <= n; i += 8) {
            __m128 lo, hi;
            Load(src + i, lo, hi);
            const __m128 wlo = _mm_loadu_ps(w + i), whi = _mm_loadu_ps(w + i + 4);
            _mm_storeu_ps(acc + i, _mm_add_ps(_mm_loadu_ps(acc + i), _mm_mul_ps(_mm_mul_ps(vs, lo), wlo)));
            _mm_storeu_ps(acc + i + 4,
                          _mm_add_ps(_mm_loadu_ps(acc + i + 4), _mm_mul_ps(_mm_mul_ps(vs, hi), whi)));
        }
    }
    for (; i < n; ++i) acc[i] = acc[i] + (s * static_cast<float>(src[i])) * w[i];
}

template <typename T, void (*Load)(const T*, __m128&, __m128&)>
void weightedSum3IntRows(const T* r0, const T* r1, const T* r2, float w0, float w1, float w2, float* dst,
                         int64_t n) {
    // There is no 256-bit step here, only 128-bit groups of 8 and then single samples; each path
    // forms (w0 r0 + w1 r1) + w2 r2 in that order.
    int64_t i = 0;
    if (useSSE2()) {
        const __m128 v0 = _mm_set1_ps(w0), v1 = _mm_set1_ps(w1), v2 = _mm_set1_ps(w2);
        for (; i + 8 <= n; i += 8) {
            __m128 a0, a1, b0, b1, c0, c1;
            Load(r0 + i, a0, a1);
            Load(r1 + i, b0, b1);
            Load(r2 + i, c0, c1);
            _mm_storeu_ps(dst + i,
                          _mm_add_ps(_mm_add_ps(_mm_mul_ps(v0, a0), _mm_mul_ps(v1, b0)), _mm_mul_ps(v2, c0)));
            _mm_storeu_ps(dst + i + 4,
                          _mm_add_ps(_mm_add_ps(_mm_mul_ps(v0, a1), _mm_mul_ps(v1, b1)), _mm_mul_ps(v2, c1)));
        }
    }
    for (; i < n; ++i)
        dst[i] = (w0 * static_cast<float>(r0[i]) + w1 * static_cast<float>(r1[i])) +
                 w2 * static_cast<float>(r2[i]);
}

} // namespace

// The 8-bit and 16-bit wrappers pick the widening load used by the shared templates.
void AddScaled8uRow(const uint8_t* src, float s, const float* a, float* dst, int64_t n) {
    addScaledIntRow<uint8_t, loadU8x8>(src, s, a, dst, n);
}

void AddScaled16uRow(const uint16_t* src, float s, const float* a, float* dst, int64_t n) {
    addScaledIntRow<uint16_t, loadU16x8>(src, s, a, dst, n);
}

void AccumulateWeighted8uRow(const uint8_t* src, float s, const float* w, float* acc, int64_t n) {
    accumulateWeightedIntRow<uint8_t, loadU8x8>(src, s, w, acc, n);
}

void AccumulateWeighted16uRow(const uint16_t* src, float s, const float* w, float* acc, int64_t n) {
    accumulateWeightedIntRow<uint16_t, loadU16x8>(src, s, w, acc, n);
}

// Each stage clamps to 0..255 and rounds in the current mode, so the vector and scalar parts give
// the same bytes.
void FloatToByteRow(const float* src, uint8_t* dst, int64_t n) {
    int64_t i = 0;
    if (useAVX2()) i = floatToByteAvx(src, dst, n);
    if (useSSE2()) {
        for (; i + 8 <= n; i += 8) {
            const __m128 lo = clampBytePs(_mm_loadu_ps(src + i));
            const __m128 hi = clampBytePs(_mm_loadu_ps(src + i + 4));
            storeBytes8(dst + i, packBytes8(lo, hi));
        }
    }
    for (; i < n; ++i) dst[i] = toByte(src[i]);
}

// ditherRow is read at indices 0..255, starting at startIndex modulo 256, and each sample adds its
// dither value before clamping and rounding. Example: startIndex 260 gives d = 4, not a multiple
// of 8, so the whole row takes the scalar path.
void FloatToByteRowDithered(const float* src, const float* ditherRow, int64_t startIndex, uint8_t* dst,
                            int64_t n) {
    int64_t i = 0;
    int64_t d = startIndex & 255;
    // The vector step reads 8 dither values at once: it needs a start on a multiple of 8 (so a step
    // never runs past the end of the dither row) and an aligned dither row.
    if (useSSE2() && (d & 7) == 0 && aligned16(ditherRow)) {
        // The 256-bit step uses unaligned loads but runs only after the alignment test has passed,
        // and it advances d so the 128-bit loop continues the dither sequence.
        if (useAVX2()) i = floatToByteDitheredAvx(src, ditherRow, d, dst, n);
        for (; i + 8 <= n; i += 8) {
            const __m128 lo = _mm_add_ps(_mm_loadu_ps(src + i), _mm_load_ps(ditherRow + d));
            const __m128 hi = _mm_add_ps(_mm_loadu_ps(src + i + 4), _mm_load_ps(ditherRow + d + 4));
            storeBytes8(dst + i, packBytes8(clampBytePs(lo), clampBytePs(hi)));
            d = (d + 8) & 255;
        }
    }
    for (; i < n; ++i) {
        // The scalar tail advances the dither index by one per sample, continuing where the vector
        // steps stopped.
        dst[i] = toByte(src[i] + ditherRow[d]);
        d = (d + 1) & 255;
    }
}

// Example: s = 2 and t = 10 turn 100 into 210, and 200 into 410, which clamps to 255.
void AffineToByteRow(const float* src, float s, float t, uint8_t* dst, int64_t n) {
    int64_t i = 0;
    if (useAVX2()) i = affineToByteAvx(src, s, t, dst, n);
    if (useSSE2()) {
        const __m128 vs = _mm_set1_ps(s), vt = _mm_set1_ps(t);
        for (; i + 8 <= n; i += 8) {
            const __m128 lo = _mm_add_ps(_mm_mul_ps(vs, _mm_loadu_ps(src + i)), vt);
            const __m128 hi = _mm_add_ps(_mm_mul_ps(vs, _mm_loadu_ps(src + i + 4)), vt);
            storeBytes8(dst + i, packBytes8(clampBytePs(lo), clampBytePs(hi)));
        }
    }
    for (; i < n; ++i) dst[i] = toByte(s * src[i] + t);
}

void WeightedSum3Rows8u(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, float w0, float w1, float w2,
                        float* dst, int64_t n) {
    weightedSum3IntRows<uint8_t, loadU8x8>(r0, r1, r2, w0, w1, w2, dst, n);
}

void WeightedSum3Rows16u(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, float w0, float w1,
                         float w2, float* dst, int64_t n) {
    weightedSum3IntRows<uint16_t, loadU16x8>(r0, r1, r2, w0, w1, w2, dst, n);
}

// Has only the 128-bit and scalar stages; the scalar tail also reads the three sources at each
// index before writing it.
void WeightedSum3Rows32f(const float* r0, const float* r1, const float* r2, float w0, float w1, float w2,
                         float* dst, int64_t n) {
    int64_t i = 0;
    if (useSSE2()) {
        const __m128 v0 = _mm_set1_ps(w0), v1 = _mm_set1_ps(w1), v2 = _mm_set1_ps(w2);
        for (; i + 8 <= n; i += 8) {
            // All loads of a step before its stores: dst may be one of the sources.
            const __m128 a0 = _mm_loadu_ps(r0 + i), a1 = _mm_loadu_ps(r0 + i + 4);
            const __m128 b0 = _mm_loadu_ps(r1 + i), b1 = _mm_loadu_ps(r1 + i + 4);
            const __m128 c0 = _mm_loadu_ps(r2 + i), c1 = _mm_loadu_ps(r2 + i + 4);
            _mm_storeu_ps(dst + i,
                          _mm_add_ps(_mm_add_ps(_mm_mul_ps(v0, a0), _mm_mul_ps(v1, b0)), _mm_mul_ps(v2, c0)));
            _mm_storeu_ps(dst + i + 4,
                          _mm_add_ps(_mm_add_ps(_mm_mul_ps(v0, a1), _mm_mul_ps(v1, b1)), _mm_mul_ps(v2, c1)));
        }
    }
    for (; i < n; ++i) dst[i] = (w0 * r0[i] + w1 * r1[i]) + w2 * r2[i];
}

// Only 128-bit groups of 4 and a scalar tail. src and dst may be the same row, since each group is
// loaded before it is stored; n = 10 sends 8 samples through signedPowerSse and 2 through
// signedPowerPlain.
void SignedPowerRow(const float* src, float* dst, float a, float b, float c, int64_t n) {
    int64_t i = 0;
    if (useSSE2()) {
        const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b), vc = _mm_set1_ps(c);
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(dst + i, signedPowerSse(_mm_loadu_ps(src + i), va, vb, vc));
    }
    for (; i < n; ++i) dst[i] = signedPowerPlain(src[i], a, b, c);
}

// ================= Vector bodies =================

void RgbToYCrCbSse(const float* R, const float* G, const float* B, float* Y, float* Cr, float* Cb,
                   int64_t n) {
    // Aligned version: all six rows must be 16-byte aligned, and the trailing n % 4 samples are
    // left unwritten.
    rgbToYCrCbBody<true>(R, G, B, Y, Cr, Cb, n);
}

// The same transform with unaligned loads and stores.
void RgbToYCrCbSseUnaligned(const float* R, const float* G, const float* B, float* Y, float* Cr, float* Cb,
                            int64_t n) {
    rgbToYCrCbBody<false>(R, G, B, Y, Cr, Cb, n);
}

// The reverse colour transform with its own constants: R = y + kr cr, G = y - kgb cb - kgr cr, B =
// y + kb cb. It needs aligned rows and writes only n & ~3 samples.
void YCrCbToRgbSse(const float* Y, const float* Cr, const float* Cb, float* R, float* G, float* B,
                   int64_t n) {
    const __m128 kr = _mm_set1_ps(1.4022f), kgb = _mm_set1_ps(0.3456f), kgr = _mm_set1_ps(0.7145f);
    const __m128 kb = _mm_set1_ps(1.771f);
    const int64_t end = n & ~int64_t{3};
    for (int64_t i = 0; i < end; i += 4) {
        const __m128 y = _mm_load_ps(Y + i), cr = _mm_load_ps(Cr + i), cb = _mm_load_ps(Cb + i);
        _mm_store_ps(R + i, _mm_add_ps(y, _mm_mul_ps(kr, cr)));
        _mm_store_ps(G + i, _mm_sub_ps(_mm_sub_ps(y, _mm_mul_ps(kgb, cb)), _mm_mul_ps(kgr, cr)));
        _mm_store_ps(B + i, _mm_add_ps(y, _mm_mul_ps(kb, cb)));
    }
}

// Splits 16 four-byte pixels (64 source bytes) per step. Every pointer must be 16-byte aligned,
// and the last n % 16 pixels are left to the caller.
void SplitPixels8uSse(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t n) {
    const __m128i lowBytes = _mm_set1_epi16(0x00FF);
    const int64_t end = n & ~int64_t{15};
    for (int64_t i = 0; i < end; i += 16) {
        const __m128i* s = reinterpret_cast<const __m128i*>(src + 4 * i);
        const __m128i v0 = _mm_load_si128(s), v1 = _mm_load_si128(s + 1);
        const __m128i v2 = _mm_load_si128(s + 2), v3 = _mm_load_si128(s + 3);
        // Bytes 0 and 2 of each pixel, then bytes 1 and 3, as 16-bit words; pixels 0-7 and 8-15.
        const __m128i even0 = _mm_packus_epi16(_mm_and_si128(v0, lowBytes), _mm_and_si128(v1, lowBytes));
        const __m128i even1 = _mm_packus_epi16(_mm_and_si128(v2, lowBytes), _mm_and_si128(v3, lowBytes));
        const __m128i odd0 = _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8));
        const __m128i odd1 = _mm_packus_epi16(_mm_srli_epi16(v2, 8), _mm_srli_epi16(v3, 8));
        // Masking the low bytes of even0 and even1 gives byte 0 of each pixel for p0, and shifting
        // gives byte 2 for p2; the odd pair yields bytes 1 and 3 the same way.
        _mm_store_si128(reinterpret_cast<__m128i*>(p0 + i),
                        _mm_packus_epi16(_mm_and_si128(even0, lowBytes), _mm_and_si128(even1, lowBytes)));
        _mm_store_si128(reinterpret_cast<__m128i*>(p2 + i),
                        _mm_packus_epi16(_mm_srli_epi16(even0, 8), _mm_srli_epi16(even1, 8)));
        _mm_store_si128(reinterpret_cast<__m128i*>(p1 + i),
                        _mm_packus_epi16(_mm_and_si128(odd0, lowBytes), _mm_and_si128(odd1, lowBytes)));
        _mm_store_si128(reinterpret_cast<__m128i*>(p3 + i),
                        _mm_packus_epi16(_mm_srli_epi16(odd0, 8), _mm_srli_epi16(odd1, 8)));
    }
}

// Interleaves 16 pixels per step from four aligned planes; the last n % 16 are left to the caller.
void MergePixels8uSse(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                      uint8_t* dst, int64_t n) {
    const int64_t end = n & ~int64_t{15};
    for (int64_t i = 0; i < end; i += 16) {
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(p0 + i));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(p1 + i));
        const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(p2 + i));
        const __m128i d = _mm_load_si128(reinterpret_cast<const __m128i*>(p3 + i));
        // The byte unpacks pair p0 with p1 and p2 with p3, and the word unpacks below join the
        // pairs into pixels a0 b0 c0 d0 a1 b1 c1 d1 and so on.
        const __m128i abLo = _mm_unpacklo_epi8(a, b), abHi = _mm_unpackhi_epi8(a, b);
        const __m128i cdLo = _mm_unpacklo_epi8(c, d), cdHi = _mm_unpackhi_epi8(c, d);
        __m128i* out = reinterpret_cast<__m128i*>(dst + 4 * i);
        _mm_store_si128(out, _mm_unpacklo_epi16(abLo, cdLo));
        _mm_store_si128(out + 1, _mm_unpackhi_epi16(abLo, cdLo));
        _mm_store_si128(out + 2, _mm_unpacklo_epi16(abHi, cdHi));
        _mm_store_si128(out + 3, _mm_unpackhi_epi16(abHi, cdHi));
    }
}

// Four pixels per step: the 4 by 4 transpose turns pixel vectors into channel vectors, then the
// optional signed square root and the scale by s are applied.
void SplitPixels32fSse(const float* src, float* p0, float* p1, float* p2, float* p3, bool signedSqrtFlag,
                       float s, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    const int64_t end = n & ~int64_t{3};
    for (int64_t i = 0; i < end; i += 4) {
        __m128 c0 = _mm_load_ps(src + 4 * i), c1 = _mm_load_ps(src + 4 * i + 4);
        __m128 c2 = _mm_load_ps(src + 4 * i + 8), c3 = _mm_load_ps(src + 4 * i + 12);
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        if (signedSqrtFlag) {
            // Square root of the magnitude with the sign bit ORed back, as signedSqrt does.
            c0 = _mm_or_ps(_mm_sqrt_ps(_mm_andnot_ps(signMask, c0)), _mm_and_ps(signMask, c0));
            c1 = _mm_or_ps(_mm_sqrt_ps(_mm_andnot_ps(signMask, c1)), _mm_and_ps(signMask, c1));
            c2 = _mm_or_ps(_mm_sqrt_ps(_mm_andnot_ps(signMask, c2)), _mm_and_ps(signMask, c2));
            c3 = _mm_or_ps(_mm_sqrt_ps(_mm_andnot_ps(signMask, c3)), _mm_and_ps(signMask, c3));
        }
        _mm_store_ps(p0 + i, _mm_mul_ps(vs, c0));
        _mm_store_ps(p1 + i, _mm_mul_ps(vs, c1));
        _mm_store_ps(p2 + i, _mm_mul_ps(vs, c2));
        _mm_store_ps(p3 + i, _mm_mul_ps(vs, c3));
    }
}

// Scales, optionally squares with the sign kept, then transposes the channel vectors back into
// four pixels.
void MergePixels32fSse(const float* p0, const float* p1, const float* p2, const float* p3, float* dst,
                       float s, bool signedSquare, int64_t n) {
    const __m128 vs = _mm_set1_ps(s);
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    const int64_t end = n & ~int64_t{3};
    for (int64_t i = 0; i < end; i += 4) {
        __m128 c0 = _mm_mul_ps(vs, _mm_load_ps(p0 + i)), c1 = _mm_mul_ps(vs, _mm_load_ps(p1 + i));
        __m128 c2 = _mm_mul_ps(vs, _mm_load_ps(p2 + i)), c3 = _mm_mul_ps(vs, _mm_load_ps(p3 + i));
        if (signedSquare) {
            // Multiplying v by its magnitude gives v * |v| with v's sign.
            c0 = _mm_mul_ps(c0, _mm_andnot_ps(signMask, c0));
            c1 = _mm_mul_ps(c1, _mm_andnot_ps(signMask, c1));
            c2 = _mm_mul_ps(c2, _mm_andnot_ps(signMask, c2));
            c3 = _mm_mul_ps(c3, _mm_andnot_ps(signMask, c3));
        }
        _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
        _mm_store_ps(dst + 4 * i, c0);
        _mm_store_ps(dst + 4 * i + 4, c1);
        _mm_store_ps(dst + 4 * i + 8, c2);
        _mm_store_ps(dst + 4 * i + 12, c3);
    }
}

// ================= Whole-row pixel forms =================

namespace {

// True when all five addresses are 16-byte aligned, found by OR-ing them and testing the low four
// bits.
bool rowsAligned(const void* a, const void* b, const void* c, const void* d, const void* e) {
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) |
             reinterpret_cast<uintptr_t>(c) | reinterpret_cast<uintptr_t>(d) |
             reinterpret_cast<uintptr_t>(e)) &
            15) == 0;
}

} // namespace

// The vector body runs only for n of 16 or more, with SSE2 and all five pointers aligned; the
// plain loop then starts at the first pixel it left. Example: n = 37 sends 32 pixels through the
// vector body and 5 through the plain loop, and one misaligned pointer sends all 37 through the
// plain loop.
void SplitPixels8uRow(const uint8_t* src, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t n) {
    int64_t done = 0;
    if (n >= 16 && useSSE2() && rowsAligned(src, p0, p1, p2, p3)) {
        SplitPixels8uSse(src, p0, p1, p2, p3, n);
        done = n & ~int64_t{15};
    }
    splitPixels8uPlain(src, p0, p1, p2, p3, done, n);
}

// Same dispatch as SplitPixels8uRow.
void MergePixels8uRow(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                      uint8_t* dst, int64_t n) {
    int64_t done = 0;
    if (n >= 16 && useSSE2() && rowsAligned(p0, p1, p2, p3, dst)) {
        MergePixels8uSse(p0, p1, p2, p3, dst, n);
        done = n & ~int64_t{15};
    }
    mergePixels8uPlain(p0, p1, p2, p3, dst, done, n);
}

// The vector body takes n of 4 or more in groups of 4 pixels, so n = 7 splits into 4 and 3.
void SplitPixels32fRow(const float* src, float* p0, float* p1, float* p2, float* p3, bool signedSqrtFlag,
                       float s, int64_t n) {
    int64_t done = 0;
    if (n >= 4 && useSSE2() && rowsAligned(src, p0, p1, p2, p3)) {
        SplitPixels32fSse(src, p0, p1, p2, p3, signedSqrtFlag, s, n);
        done = n & ~int64_t{3};
    }
    splitPixels32fPlain(src, p0, p1, p2, p3, signedSqrtFlag, s, done, n);
}

// Same dispatch as SplitPixels32fRow.
void MergePixels32fRow(const float* p0, const float* p1, const float* p2, const float* p3, float* dst,
                       float s, bool signedSquare, int64_t n) {
    int64_t done = 0;
    if (n >= 4 && useSSE2() && rowsAligned(p0, p1, p2, p3, dst)) {
        MergePixels32fSse(p0, p1, p2, p3, dst, s, signedSquare, n);
        done = n & ~int64_t{3};
    }
    mergePixels32fPlain(p0, p1, p2, p3, dst, s, signedSquare, done, n);
}
