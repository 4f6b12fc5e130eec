/*
 * Fixed-size block kernels on strided images: sums of absolute differences of 16x16 and 32x32 byte
 * blocks (also at the nine one-pixel offsets around a position), sums of byte, 16-bit and float
 * blocks, weighted accumulation of float blocks, and copies of byte blocks. Each public function
 * chooses its body on every call from useAVX2 and useSSE2. AVX2 serves only the SADs; the other
 * kernels choose between an SSE2 body and a plain one. The SSE2 bodies take aligned loads only
 * when every row of every operand passes the alignment check. Strides count bytes for every block
 * type, and the plain and SSE2 float sums add in the same order.
 */
#include "kernels/BlockPrimitives.h"

#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/ProcessorTopology.h"
#include "image/SimdLoads.h"
#include "core/VectorTarget.h"

namespace {

using simd::aligned16;
using simd::ld;
using simd::ldi;
using simd::st;
using simd::sti;

// Aligned moves only when every row of every block starts on a 16-byte boundary.
inline bool rowsAligned(const void* a, int64_t strideA) {
    return aligned16(a) && (strideA & 15) == 0;
}
// Takes (pointer, stride) pairs and requires every pair to pass; accumulate checks source and
// destination this way and the unstrided weight array separately.
template <class... P> inline bool rowsAligned(const void* a, int64_t strideA, P... rest) {
    return rowsAligned(a, strideA) && rowsAligned(rest...);
}

// Offsets are in bytes: every stride in this file counts bytes, also for float and 16-bit blocks,
// so a float block packed 16 wide has a stride of 64.
inline const uint8_t* at(const void* p, int64_t offset) {
    return static_cast<const uint8_t*>(p) + offset;
}
inline uint8_t* at(void* p, int64_t offset) {
    return static_cast<uint8_t*>(p) + offset;
}
inline const float* rowF(const float* p, int64_t stride, int64_t y) {
    return reinterpret_cast<const float*>(at(p, y * stride));
}
inline float* rowF(float* p, int64_t stride, int64_t y) {
    return reinterpret_cast<float*>(at(p, y * stride));
}

// _mm_sad_epu8 leaves one sum in each 64-bit lane, and only the low 32 bits of each lane are read;
// that holds every total here, since a 32x32 block reaches at most 1024 * 255 = 261,120.
inline uint64_t sadTotal(__m128i acc) {
    return static_cast<uint64_t>(_mm_cvtsi128_si32(acc)) +
           static_cast<uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// ---- SAD ----

template <int N> uint64_t sadPlain(const uint8_t* a, const uint8_t* b, int64_t stride) {
    uint64_t sum = 0;
    for (int y = 0; y < N; ++y) {
        const uint8_t* ra = a + y * stride;
        const uint8_t* rb = b + y * stride;
        // Reference body: the bytes promote to int before subtracting, so std::abs sees -255..255.
        for (int x = 0; x < N; ++x) sum += static_cast<uint64_t>(std::abs(ra[x] - rb[x]));
    }
    return sum;
}

// N must be a multiple of 16: each step compares 16 bytes of a row and adds the two 8-byte partial
// sums into the two 64-bit lanes.
template <int N, bool A> uint64_t sadSse(const uint8_t* a, const uint8_t* b, int64_t stride) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < N; ++y) {
        const uint8_t* ra = a + y * stride;
        const uint8_t* rb = b + y * stride;
        for (int x = 0; x < N; x += 16)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(ldi<A>(ra + x), ldi<A>(rb + x)));
    }
    return sadTotal(acc);
}

ZC_AVX2_REGION_BEGIN

inline uint64_t sadTotal(__m256i acc) {
    // Folds the upper 128-bit half onto the lower one, leaving two lane totals for the 128-bit
    // reduction.
    return sadTotal(_mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
}

// Rows of 32 bytes fill a register; rows of 16 go in pairs. Unaligned loads throughout: they cost the
// same as aligned ones on aligned data.
uint64_t sad32Avx2(const uint8_t* a, const uint8_t* b, int64_t stride) {
    // Two accumulators take the even and odd rows of each step, so 16 steps cover the 32 rows.
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    for (int y = 0; y < 32; y += 2) {
        const uint8_t* ra = a + y * stride;
        const uint8_t* rb = b + y * stride;
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ra + stride));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rb + stride));
        acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(a0, b0));
        acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(a1, b1));
    }
    return sadTotal(_mm256_add_epi64(acc0, acc1));
}

inline __m256i loadRowPair16(const uint8_t* row, int64_t stride) {
    // The low half holds row and the high half the row one stride below, so one 256-bit SAD
    // compares two 16-byte rows.
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + stride)), 1);
}

uint64_t sad16Avx2(const uint8_t* a, const uint8_t* b, int64_t stride) {
    __m256i acc0 = _mm256_setzero_si256();
    __m256i acc1 = _mm256_setzero_si256();
    // Each step covers four rows as two row pairs; four steps cover all 16.
    for (int y = 0; y < 16; y += 4) {
        const uint8_t* ra = a + y * stride;
        const uint8_t* rb = b + y * stride;
        acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(loadRowPair16(ra, stride), loadRowPair16(rb, stride)));
        acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(loadRowPair16(ra + 2 * stride, stride),
                                                      loadRowPair16(rb + 2 * stride, stride)));
    }
    return sadTotal(_mm256_add_epi64(acc0, acc1));
}

// The nine SADs of blockSads32x32Around: row R of the neighbourhood (R = -1 ... 32) is read once at each
// of the three column offsets and compared with the reference rows R + 1, R and R - 1 (the rows it
// holds for the offsets one row up, none and one row down).
void sads32AroundAvx2(const uint8_t* reference, const uint8_t* centre, int64_t stride, uint64_t sads[9]) {
    __m256i acc[9];
    for (__m256i& a : acc) a = _mm256_setzero_si256();
    // The loads reach from one row above to one row below the centre block, and from one byte left
    // of it to one byte right of it (n + 1 reads up to column 32), so the caller's plane must hold
    // that border.
    for (int64_t row = -1; row <= 32; ++row) {
        const uint8_t* n = centre + row * stride;
        const __m256i n0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n - 1));
        const __m256i n1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n));
        const __m256i n2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + 1));
        for (int dy = -1; dy <= 1; ++dy) {
            const int64_t y = row - dy;
            // Rows outside the reference block are skipped, so the first and last neighbourhood
            // rows each feed only one vertical offset and every accumulator collects exactly 32
            // rows.
            if (y < 0 || y >= 32) continue;
            const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reference + y * stride));
            // Accumulator 3 * (dy + 1) + k pairs vertical offset dy with horizontal offset k - 1,
            // the order the fallback in blockSads32x32Around writes: sads[4] is the centre block
            // itself and sads[0] the block one row up and one column left.
            __m256i* a = acc + 3 * (dy + 1);
            a[0] = _mm256_add_epi64(a[0], _mm256_sad_epu8(r, n0));
            a[1] = _mm256_add_epi64(a[1], _mm256_sad_epu8(r, n1));
            a[2] = _mm256_add_epi64(a[2], _mm256_sad_epu8(r, n2));
        }
    }
    for (int i = 0; i < 9; ++i) sads[i] = sadTotal(acc[i]);
}

ZC_AVX2_REGION_END

template <int N> uint64_t sad(const uint8_t* a, const uint8_t* b, int64_t stride) {
    // AVX2 needs no alignment check because its bodies load unaligned; only N of 16 or 32 reach
    // here, and any N but 16 takes the 32-row body.
    if (useAVX2()) return N == 16 ? sad16Avx2(a, b, stride) : sad32Avx2(a, b, stride);
    if (!useSSE2()) return sadPlain<N>(a, b, stride);
    // Both blocks share one stride, so one stride check covers the rows of both.
    if (aligned16(a) && aligned16(b) && (stride & 15) == 0) return sadSse<N, true>(a, b, stride);
    return sadSse<N, false>(a, b, stride);
}

// ---- Float block sums ----
//
// The vector body keeps one register per group of four columns, added down the rows; the registers are
// then added pairwise and the four lanes left to right. The plain body repeats exactly these steps on
// scalar lanes, so both give the same float.

template <int N> float sumFloatPlain(const float* block, int64_t stride) {
    constexpr int G = N / 4;
    float acc[G][4] = {};
    for (int y = 0; y < N; ++y) {
        const float* r = rowF(block, stride, y);
        for (int g = 0; g < G; ++g)
            for (int l = 0; l < 4; ++l) acc[g][l] += r[4 * g + l];
    }
    // Each pass halves the register count, which needs G to be a power of two (4 for 16 columns, 8
    // for 32). Writing acc[g] from acc[2g] and acc[2g+1] in rising g never overwrites a pair
    // before it is read. For N = 16: acc0 = acc0 + acc1 and acc1 = acc2 + acc3, then acc0 = acc0 +
    // acc1.
    for (int width = G; width > 1; width /= 2)
        for (int g = 0; g < width / 2; ++g)
            for (int l = 0; l < 4; ++l) acc[g][l] = acc[2 * g][l] + acc[2 * g + 1][l];
    return ((acc[0][0] + acc[0][1]) + acc[0][2]) + acc[0][3];
}

template <int N, bool A> float sumFloatSse(const float* block, int64_t stride) {
    constexpr int G = N / 4;
    __m128 acc[G];
    for (int g = 0; g < G; ++g) acc[g] = _mm_setzero_ps();
    for (int y = 0; y < N; ++y) {
        const float* r = rowF(block, stride, y);
        for (int g = 0; g < G; ++g) acc[g] = _mm_add_ps(acc[g], ld<A>(r + 4 * g));
    }
    for (int width = G; width > 1; width /= 2)
        for (int g = 0; g < width / 2; ++g) acc[g] = _mm_add_ps(acc[2 * g], acc[2 * g + 1]);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc[0]);
    return ((lanes[0] + lanes[1]) + lanes[2]) + lanes[3];
}

template <int N> float sumFloat(const float* block, int64_t stride) {
    if (!useSSE2()) return sumFloatPlain<N>(block, stride);
    if (rowsAligned(block, stride)) return sumFloatSse<N, true>(block, stride);
    return sumFloatSse<N, false>(block, stride);
}

// ---- Weighted accumulation ----

template <int N>
void accumulatePlain(const float* src, int64_t srcStride, float* dst, int64_t dstStride, const float* weights,
                     float scale) {
    for (int y = 0; y < N; ++y) {
        const float* s = rowF(src, srcStride, y);
        float* d = rowF(dst, dstStride, y);
        // Weights form a packed N x N array with no stride; in the aligned SSE body its rows keep
        // the base's alignment because each row is N * 4 = 64 or 128 bytes.
        const float* w = weights + y * N;
        // Multiplies as (s * w) * scale, the same order as the SSE body.
        for (int x = 0; x < N; ++x) d[x] = d[x] + s[x] * w[x] * scale;
    }
}

template <int N, bool A>
void accumulateSse(const float* src, int64_t srcStride, float* dst, int64_t dstStride, const float* weights,
                   float scale) {
    const __m128 f = _mm_set1_ps(scale);
    for (int y = 0; y < N; ++y) {
        const float* s = rowF(src, srcStride, y);
        float* d = rowF(dst, dstStride, y);
        const float* w = weights + y * N;
        for (int x = 0; x < N; x += 4) {
            const __m128 p = _mm_mul_ps(_mm_mul_ps(ld<A>(s + x), ld<A>(w + x)), f);
            st<A>(d + x, _mm_add_ps(ld<A>(d + x), p));
        }
    }
}

template <int N>
void accumulate(const float* src, int64_t srcStride, float* dst, int64_t dstStride, const float* weights,
                float scale) {
    if (!useSSE2())
        accumulatePlain<N>(src, srcStride, dst, dstStride, weights, scale);
    else if (rowsAligned(src, srcStride, dst, dstStride) && aligned16(weights))
        accumulateSse<N, true>(src, srcStride, dst, dstStride, weights, scale);
    else
        accumulateSse<N, false>(src, srcStride, dst, dstStride, weights, scale);
}

// ---- Block copies ----

template <int Bytes, int Rows, bool A>
void copySse(const void* src, int64_t srcStride, void* dst, int64_t dstStride) {
    for (int y = 0; y < Rows; ++y) {
        const uint8_t* s = at(src, y * srcStride);
        uint8_t* d = at(dst, y * dstStride);
        // All 16-byte chunks of a row are loaded before any is stored; Bytes must be a multiple of
        // 16.
        __m128i v[Bytes / 16];
        for (int k = 0; k < Bytes / 16; ++k) v[k] = ldi<A>(s + 16 * k);
        for (int k = 0; k < Bytes / 16; ++k) sti<A>(d + 16 * k, v[k]);
    }
}

template <int Bytes, int Rows>
void copyBlock(const void* src, int64_t srcStride, void* dst, int64_t dstStride) {
    if (!useSSE2()) {
        // Bytes is the row width in bytes, whatever the pixel type of the block.
        for (int y = 0; y < Rows; ++y) std::memcpy(at(dst, y * dstStride), at(src, y * srcStride), Bytes);
    } else if (rowsAligned(src, srcStride, dst, dstStride)) {
        copySse<Bytes, Rows, true>(src, srcStride, dst, dstStride);
    } else {
        copySse<Bytes, Rows, false>(src, srcStride, dst, dstStride);
    }
}

// ---- Integer block sums ----

// The sum of 256 bytes is at most 65,280, so the 16-bit saturating sum never saturates: both bodies add
// exactly and clamp only to keep the stated arithmetic.
uint16_t sumU8Plain(const uint8_t* block, int64_t stride) {
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) sum += block[y * stride + x];
    return static_cast<uint16_t>(sum > 65535 ? 65535 : sum);
}

template <bool A> uint16_t sumU8Sse(const uint8_t* block, int64_t stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    // A SAD against zero sums each 8-byte half of the row into its 64-bit lane.
    for (int y = 0; y < 16; ++y) acc = _mm_add_epi64(acc, _mm_sad_epu8(ldi<A>(block + y * stride), zero));
    const uint64_t sum = sadTotal(acc);
    return static_cast<uint16_t>(sum > 65535 ? 65535 : sum);
}

uint32_t sumU16Plain(const uint16_t* block, int64_t stride) {
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* r = at(block, y * stride);
        for (int x = 0; x < 16; ++x) {
            uint16_t v;
            // memcpy reads each value without needing the row to be 2-byte aligned; the total
            // reaches at most 256 * 65535 = 16,776,960, which fits in 32 bits.
            std::memcpy(&v, r + 2 * x, 2);
            sum += v;
        }
    }
    return sum;
}

template <bool A> uint32_t sumU16Sse(const uint16_t* block, int64_t stride) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y) {
        const uint8_t* r = at(block, y * stride);
        for (int k = 0; k < 2; ++k) {
            const __m128i v = ldi<A>(r + 16 * k);
            // Zero-extending to 32 bits gives four lanes that each collect 64 values, at most 64 *
            // 65535 = 4,194,240.
            acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(v, zero));
            acc = _mm_add_epi32(acc, _mm_unpackhi_epi16(v, zero));
        }
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

} // namespace

uint16_t blockSad16x16(const uint8_t* a, const uint8_t* b, int64_t stride) {
    // The cast keeps the exact value: a 16x16 SAD is at most 256 * 255 = 65,280.
    return static_cast<uint16_t>(sad<16>(a, b, stride));
}

uint64_t blockSad32x32(const uint8_t* a, const uint8_t* b, int64_t stride) {
    return sad<32>(a, b, stride);
}

void blockSads32x32Around(const uint8_t* reference, const uint8_t* centre, int64_t stride, uint64_t sads[9]) {
    if (useAVX2()) {
        sads32AroundAvx2(reference, centre, stride, sads);
        return;
    }
    // Without AVX2 each of the nine offsets is a separate 32x32 SAD; with an aligned centre the
    // candidates at dx = -1 and dx = +1 fail the alignment check and take unaligned loads.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            sads[3 * (dy + 1) + dx + 1] = sad<32>(reference, centre + dy * stride + dx, stride);
}

uint16_t blockSum16x16U8(const uint8_t* block, int64_t stride) {
    if (!useSSE2()) return sumU8Plain(block, stride);
    if (rowsAligned(block, stride)) return sumU8Sse<true>(block, stride);
    return sumU8Sse<false>(block, stride);
}

uint32_t blockSum16x16U16(const uint16_t* block, int64_t stride) {
    if (!useSSE2()) return sumU16Plain(block, stride);
    if (rowsAligned(block, stride)) return sumU16Sse<true>(block, stride);
    return sumU16Sse<false>(block, stride);
}

float blockSum16x16Float(const float* block, int64_t stride) {
    return sumFloat<16>(block, stride);
}

float blockSum32x32(const float* block, int64_t stride) {
    return sumFloat<32>(block, stride);
}

void accumulateWeighted16x16(const float* src, int64_t srcStride, float* dst, int64_t dstStride,
                             const float* weights, float scale) {
    accumulate<16>(src, srcStride, dst, dstStride, weights, scale);
}

void accumulateWeighted32x32(const float* src, int64_t srcStride, float* dst, int64_t dstStride,
                             const float* weights, float scale) {
    accumulate<32>(src, srcStride, dst, dstStride, weights, scale);
}

void copyBlock32x8(const void* src, int64_t srcStride, void* dst, int64_t dstStride) {
    // Copies 8 rows of 32 bytes; copyBlock64x16 below copies 16 rows of 64 bytes.
    copyBlock<32, 8>(src, srcStride, dst, dstStride);
}

void copyBlock64x16(const void* src, int64_t srcStride, void* dst, int64_t dstStride) {
    copyBlock<64, 16>(src, srcStride, dst, dstStride);
}
