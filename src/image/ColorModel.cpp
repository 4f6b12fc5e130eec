/*
 * Converts rows of three float planes between RGB and two other models, a luma/chroma one (Y, Cr,
 * Cb) and a mean/difference one, fills 3×3 matrices for those models and for their variances, and
 * reduces 8-bit, 16-bit or float RGB rows to one brightness row (green only, weighted luma or
 * plain mean). The conversions use an SSE2 routine when the CPU has it and the row holds at least
 * four elements, then finish the tail in scalar code. The brightness rows without a delegated
 * routine share lumaWalk, which aligns the output and then works eight elements per step. 16-bit
 * input is scaled by 1/256, so results land on the same 0..255 scale as 8-bit input.
 */
#include "image/ColorModel.h"

#include <emmintrin.h>

#include <cstring>

#include "core/ProcessorTopology.h"
#include "image/RowConversions.h"
#include "image/SimdLoads.h"

namespace {

using simd::aligned16;

// ORing the six addresses keeps any low bit set in any of them, so the test passes only when every
// pointer is a multiple of 16.
bool allAligned16(const void* a, const void* b, const void* c, const void* d, const void* e, const void* f) {
    const uintptr_t bits = reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) |
                           reinterpret_cast<uintptr_t>(c) | reinterpret_cast<uintptr_t>(d) |
                           reinterpret_cast<uintptr_t>(e) | reinterpret_cast<uintptr_t>(f);
    return (bits & 15) == 0;
}

// Whether two rows of count floats share an element (addresses compared as integers: the rows are
// separate arrays).
bool overlaps(const float* a, const float* out, int64_t count) {
    const uintptr_t pa = reinterpret_cast<uintptr_t>(a), po = reinterpret_cast<uintptr_t>(out);
    const uintptr_t bytes = static_cast<uintptr_t>(count) * sizeof(float);
    // Half-open byte ranges intersect when each one starts before the other ends: count 4 (16
    // bytes), a at 0x100 and out at 0x108 overlap. A count of 0 gives 0 bytes and never overlaps.
    return pa < po + bytes && po < pa + bytes;
}

// The float nearest 1/3; k16uMean is 1/3 × 1/256 = 1/768.
constexpr float kMeanWeight = 0.33333334f;
constexpr float k16uTo8u = 0.00390625f;   // 1/256
constexpr float k16uMean = 0.0013020834f; // 1/768

// Luma weights; the 16-bit ones fold in the 1/256 of the 0..255 scale.
constexpr float kLumaR = 0.2989f, kLumaG = 0.5866f, kLumaB = 0.1145f;
constexpr float kLuma16R = 0.0011675782f, kLuma16G = 0.0022914063f, kLuma16B = 0.00044726563f;
// Dividing by 256, a power of two, is exact in float, so the 16-bit weights match the 8-bit ones
// bit for bit.
static_assert(kLuma16R == kLumaR / 256.0f && kLuma16G == kLumaG / 256.0f && kLuma16B == kLumaB / 256.0f);

// Writes the nine values in row-major order, one through each pointer; no pointer may be null.
inline void setMatrix(float* const (&m)[9], const float (&v)[9]) {
    for (int k = 0; k < 9; ++k) *m[k] = v[k];
}

// Shared walk of the brightness rows that have a vector form: leading elements one by one until the
// output is 16-byte aligned, then 8 per step, then the rest one by one. `one(i)` and `eight(i)`
// compute the same values, so the split never changes a result.
template <typename One, typename Eight> void lumaWalk(float* out, int64_t count, One one, Eight eight) {
    int64_t i = 0;
    // An output that is not float-aligned can never reach 16-byte alignment by stepping whole
    // floats, so it goes element by element. Out ending in 0x4 with count 20: one(0..2), eight(3)
    // and eight(11), then one(19).
    if (useSSE2() && (reinterpret_cast<uintptr_t>(out) & 3) == 0) {
        for (; i < count && !aligned16(out + i); ++i) one(i);
        for (; i + 8 <= count; i += 8) eight(i);
    }
    for (; i < count; ++i) one(i);
}

} // namespace

// ================= Conversions =================

void CopyPlanes3(const float* in0, const float* in1, const float* in2, float* out0, float* out1, float* out2,
                 int64_t count) {
    // All three inputs are read before any write, so an output row that is also an input row still
    // reads its original value at index i.
    for (int64_t i = 0; i < count; ++i) {
        const float a = in0[i], b = in1[i], c = in2[i];
        out0[i] = a;
        out1[i] = b;
        out2[i] = c;
    }
}

void RgbToYCrCbRows(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                    float* out2, int64_t count) {
    if (count <= 0) return;
    int64_t i = 0;
    if (useSSE2() && count >= 4) {
        if (allAligned16(in0, in1, in2, out0, out1, out2))
            RgbToYCrCbSse(in0, in1, in2, out0, out1, out2, count);
        else
            RgbToYCrCbSseUnaligned(in0, in1, in2, out0, out1, out2, count);
        // The scalar loop resumes after the last whole group of four: count 10 leaves elements 8
        // and 9 to it.
        i = count & ~int64_t{3};
    }
    for (; i < count; ++i) {
        const float r = in0[i], g = in1[i], b = in2[i];
        const float y = (0.2989f * r + 0.5866f * g) + 0.1145f * b;
        out0[i] = y;
        // 0.71316504 is 0.5/(1 − 0.2989) and 0.56465274 is 0.5/(1 − 0.1145). Pure red (1,0,0)
        // gives Y 0.2989, Cr 0.5, Cb about −0.1688.
        out1[i] = (r - y) * 0.71316504f;
        out2[i] = (b - y) * 0.56465274f;
    }
}

void YCrCbToRgbRows(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                    float* out2, int64_t count) {
    if (count <= 0) return;
    int64_t i = 0;
    // The vector body needs aligned rows; callers pass them, but a stray unaligned row is converted
    // by the scalar formulas instead of faulting.
    if (useSSE2() && count >= 4 && allAligned16(in0, in1, in2, out0, out1, out2)) {
        YCrCbToRgbSse(in0, in1, in2, out0, out1, out2, count);
        i = count & ~int64_t{3};
    }
    for (; i < count; ++i) {
        const float y = in0[i], cr = in1[i], cb = in2[i];
        // 1.4022 and 1.771 are the reciprocals of the forward chroma scales. Y 0.2989 with Cr 0.5
        // gives red 0.7011 + 0.2989 = 1.
        out0[i] = 1.4022f * cr + y;
        out1[i] = (y - 0.7145f * cr) - 0.3456f * cb;
        out2[i] = y + 1.771f * cb;
    }
}

void RgbToMeanDiffRows(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                       float* out2, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const float r = in0[i], g = in1[i], b = in2[i];
        const float m = ((g + r) + b) / 3.0f;
        out0[i] = m;
        // (r − m) × 0.75 equals 0.5r − 0.25g − 0.25b, the second row of MeanDiffColorMatrix.
        out1[i] = (r - m) * 0.75f;
        out2[i] = (b - m) * 0.75f;
    }
}

void MeanDiffToRgbRows(const float* in0, const float* in1, const float* in2, float* out0, float* out1,
                       float* out2, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        const float m = in0[i], d1 = in1[i], d2 = in2[i];
        out0[i] = (4.0f * d1) / 3.0f + m;
        // Green comes from 3m − r − b. Input (3,0,0): m 1, d1 1.5, d2 −0.75, which converts back
        // to (3,0,0).
        out1[i] = m - ((d1 + d2) * 4.0f) / 3.0f;
        out2[i] = (4.0f * d2) / 3.0f + m;
    }
}

// ================= Matrices =================

void IdentityColorMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12, float* m20,
                         float* m21, float* m22) {
    setMatrix({m00, m01, m02, m10, m11, m12, m20, m21, m22}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

void YCrCbColorMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12, float* m20,
                      float* m21, float* m22) {
    // The rows produce Y, Cr and Cb, in the order of out0..out2 in RgbToYCrCbRows.
    setMatrix({m00, m01, m02, m10, m11, m12, m20, m21, m22},
              {0.2989f, 0.5866f, 0.1145f, 0.5f, -0.4186f, -0.0813f, -0.1687f, -0.3312f, 0.5f});
}

void MeanDiffColorMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12, float* m20,
                         float* m21, float* m22) {
    setMatrix({m00, m01, m02, m10, m11, m12, m20, m21, m22},
              {0.3333f, 0.3333f, 0.3333f, 0.5f, -0.25f, -0.25f, -0.25f, -0.25f, 0.5f});
}

void YCrCbVarianceMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12, float* m20,
                         float* m21, float* m22) {
    // Each entry is the square of the matching YCrCbColorMatrix entry, for example 0.2989² ≈
    // 0.0893 and 0.5² = 0.25.
    setMatrix({m00, m01, m02, m10, m11, m12, m20, m21, m22},
              {0.0893f, 0.344f, 0.0131f, 0.25f, 0.175f, 0.0066f, 0.0284f, 0.1096f, 0.25f});
}

void MeanDiffVarianceMatrix(float* m00, float* m01, float* m02, float* m10, float* m11, float* m12,
                            float* m20, float* m21, float* m22) {
    // Squares of the MeanDiffColorMatrix entries: 0.3333² ≈ 0.111 and 0.25² = 0.0625.
    setMatrix({m00, m01, m02, m10, m11, m12, m20, m21, m22},
              {0.111f, 0.111f, 0.111f, 0.25f, 0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.25f});
}

// ================= Brightness rows =================

void GreenPlane8uToFloat(const uint8_t*, const uint8_t* g, const uint8_t*, float* out, int64_t count) {
    // Only the green row is read; the red and blue arguments are ignored.
    lumaWalk(
        out, count, [&](int64_t i) { out[i] = static_cast<float>(g[i]); },
        [&](int64_t i) {
            __m128 lo, hi;
            loadU8x8(g + i, lo, hi);
            _mm_store_ps(out + i, lo);
            _mm_store_ps(out + i + 4, hi);
        });
}

void Luma8uRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, float* out, int64_t count) {
    WeightedSum3Rows8u(r, g, b, kLumaR, kLumaG, kLumaB, out, count);
}

namespace {

// ((R + G) + B) × scale for integer samples, eight per vector step.
template <typename T, void (*Load)(const T*, __m128&, __m128&)>
void meanIntRow(const T* r, const T* g, const T* b, float* out, int64_t count, float scale) {
    // The scale is applied after the three samples are summed, in both the scalar path and the
    // vector path.
    const __m128 vscale = _mm_set1_ps(scale);
    lumaWalk(
        out, count,
        [&](int64_t i) {
            out[i] =
                ((static_cast<float>(r[i]) + static_cast<float>(g[i])) + static_cast<float>(b[i])) * scale;
        },
        [&](int64_t i) {
            __m128 r0, r1, g0, g1, b0, b1;
            Load(r + i, r0, r1);
            Load(g + i, g0, g1);
            Load(b + i, b0, b1);
            _mm_store_ps(out + i, _mm_mul_ps(_mm_add_ps(_mm_add_ps(r0, g0), b0), vscale));
            _mm_store_ps(out + i + 4, _mm_mul_ps(_mm_add_ps(_mm_add_ps(r1, g1), b1), vscale));
        });
}

} // namespace

void Mean8uRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, float* out, int64_t count) {
    meanIntRow<uint8_t, loadU8x8>(r, g, b, out, count, kMeanWeight);
}

void GreenPlane16uToFloat(const uint16_t*, const uint16_t* g, const uint16_t*, float* out, int64_t count) {
    // Maps 16-bit samples onto the 8-bit scale: 65535 becomes about 255.996.
    const __m128 scale = _mm_set1_ps(k16uTo8u);
    lumaWalk(
        out, count, [&](int64_t i) { out[i] = static_cast<float>(g[i]) * k16uTo8u; },
        [&](int64_t i) {
            __m128 lo, hi;
            loadU16x8(g + i, lo, hi);
            _mm_store_ps(out + i, _mm_mul_ps(lo, scale));
            _mm_store_ps(out + i + 4, _mm_mul_ps(hi, scale));
        });
}

void Luma16uRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, float* out, int64_t count) {
    WeightedSum3Rows16u(r, g, b, kLuma16R, kLuma16G, kLuma16B, out, count);
}

void Mean16uRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, float* out, int64_t count) {
    meanIntRow<uint16_t, loadU16x8>(r, g, b, out, count, k16uMean);
}

void GreenPlaneFloatCopy(const float*, const float* g, const float*, float* out, int64_t count) {
    // memcpy is used only for rows longer than 24 elements that do not overlap the source.
    // Overlapping rows are copied forward one element at a time.
    if (count > 24 && !overlaps(g, out, count)) {
        std::memcpy(out, g, static_cast<size_t>(count) * sizeof(float));
        return;
    }
    for (int64_t i = 0; i < count; ++i) out[i] = g[i];
}

void LumaFloatRow(const float* r, const float* g, const float* b, float* out, int64_t count) {
    WeightedSum3Rows32f(r, g, b, kLumaR, kLumaG, kLumaB, out, count);
}

void MeanFloatRow(const float* r, const float* g, const float* b, float* out, int64_t count) {
    const auto one = [&](int64_t i) { out[i] = ((r[i] + g[i]) + b[i]) * kMeanWeight; };
    // The vector step loads eight elements of each input before it stores any output, so an output
    // row sharing memory with an input could give different results from the one-by-one loop.
    // Overlapping rows therefore take the scalar loop only.
    if (overlaps(r, out, count) || overlaps(g, out, count) || overlaps(b, out, count)) {
        for (int64_t i = 0; i < count; ++i) one(i);
        return;
    }
    const __m128 third = _mm_set1_ps(kMeanWeight);
    lumaWalk(out, count, one, [&](int64_t i) {
        // The inputs are loaded unaligned; only the output has been aligned by lumaWalk.
        const __m128 s0 =
            _mm_add_ps(_mm_add_ps(_mm_loadu_ps(r + i), _mm_loadu_ps(g + i)), _mm_loadu_ps(b + i));
        const __m128 s1 =
            _mm_add_ps(_mm_add_ps(_mm_loadu_ps(r + i + 4), _mm_loadu_ps(g + i + 4)), _mm_loadu_ps(b + i + 4));
        _mm_store_ps(out + i, _mm_mul_ps(s0, third));
        _mm_store_ps(out + i + 4, _mm_mul_ps(s1, third));
    });
}
