// Motion-compensated re-assembly of a neighbour: every 16 x 16 block of the current frame takes the
// 32 x 32 window of the neighbour its vector points to, weighted with a tent that peaks at the window's
// centre. Windows overlap by 16 pixels and the tents of neighbouring windows sum to a constant, so the
// accumulated picture times the precomputed reciprocal of the summed weights has no block edges.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Allocator.h"
#include "core/ProcessorTopology.h"
#include "core/VectorTarget.h"
#include "core/ZIStatic.h"
#include "engine/EngineJobs.h"
#include "engine/TemporalFilterContext.h"
#include "image/Image.h"
#include "image/SimdLoads.h"
#include "kernels/BlockPrimitives.h"

namespace {

using simd::aligned16;
using simd::ld;
using simd::ldi;
using simd::st;
using simd::sti;

// Tag passed to Malloc for the three blend-weight tables, which the destructor frees again.
constexpr uint32_t kWeightTableTag = 0x5A871B02;
// Tag under which compensateFrame pushes its per-frame scratch (rings, row tables and block means)
// onto the memory stack.
constexpr uint32_t kCompensationScratchTag = 0x5A871B03;
// Side of a source window in samples: a 16-sample block plus 8 on each side.
constexpr int kWindow = 32;
// Accumulator element size per depthKind. planeJobUsable requires both the ring and the
// normalisation plane to use exactly this size.
constexpr int64_t kAccumulatorBytes[3] = {2, 4, 4};
// Accumulator rows held at once: the 32 rows one block row's windows span (y - 8 to y + 23).
constexpr int64_t kRingRows = 32;

// Shared weight tables; blendWeights() hands out the object behind this static.
constinit ZIStatic<BlendWeightFuncs> gBlendWeightFuncs{1000, 0x5A871B01};

// Triangle over window index 0..31: 0 at the edge, 16 at the centre, e.g. tent(4) = 4 and tent(20)
// = 12. Two windows 16 apart add up to 16 at every offset, e.g. tent(4) + tent(20) = 16.
int tent(int k) {
    return 16 - std::abs(k - 16);
}

// True when every destination row of the window starts on a 16-byte boundary at the column.
bool windowRowsAligned(uint8_t* const* rows, int64_t columnBytes) {
    // ORing every row address together leaves a low bit set if any one row is misaligned.
    // columnBytes may be negative (column -8) because the rows have a border.
    uintptr_t bits = 0;
    for (int i = 0; i < kWindow; ++i) bits |= reinterpret_cast<uintptr_t>(rows[i] + columnBytes);
    return (bits & 15) == 0;
}

// ---- Tent accumulation ----
//
// The integer paths wrap like the vector lanes do; with the tables' weights (at most 16) and samples of
// the frame's range they never reach the wrap.

void accumulate8uPlain(const uint8_t* source, int64_t sourceStride, const int16_t* weights,
                       uint8_t* const* rows, int64_t column) {
    // Plain form of the SSE2 step, so every dispatch path gives the same bits.
    for (int i = 0; i < kWindow; ++i) {
        const uint8_t* s = source + i * sourceStride;
        const int16_t* w = weights + i * kWindow;
        // column is an element index into the accumulator row and may be -8, which lands in the
        // ring's left border.
        int16_t* d = reinterpret_cast<int16_t*>(rows[i]) + column;
        for (int j = 0; j < kWindow; ++j)
            d[j] = static_cast<int16_t>(static_cast<uint16_t>(d[j]) +
                                        static_cast<uint16_t>(s[j] * static_cast<uint16_t>(w[j])));
    }
}

// The dispatcher picks A = true only after checking that the weights and all 32 destination rows
// are 16-byte aligned at the column. The source is always loaded unaligned, since its offset
// follows the motion vector.
template <bool A>
void accumulate8uSse(const uint8_t* source, int64_t sourceStride, const int16_t* weights,
                     uint8_t* const* rows, int64_t column) {
    // Interleaving bytes with zero widens 8-bit samples to 16 bits without sign extension.
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < kWindow; ++i) {
        const uint8_t* s = source + i * sourceStride;
        const int16_t* w = weights + i * kWindow;
        int16_t* d = reinterpret_cast<int16_t*>(rows[i]) + column;
        for (int j = 0; j < kWindow; j += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
            // lo covers samples j..j+7 with weights j..j+7, and hi covers samples j+8..j+15. mullo
            // keeps the low 16 bits, the same wrap the plain form has.
            const __m128i lo = _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), ldi<A>(w + j));
            const __m128i hi = _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), ldi<A>(w + j + 8));
            sti<A>(d + j, _mm_add_epi16(ldi<A>(d + j), lo));
            sti<A>(d + j + 8, _mm_add_epi16(ldi<A>(d + j + 8), hi));
        }
    }
}

// sourceStride is in bytes, hence the byte-pointer arithmetic before each row is addressed.
void accumulate16uPlain(const uint16_t* source, int64_t sourceStride, const int32_t* weights,
                        uint8_t* const* rows, int64_t column) {
    // Accumulates with 32-bit unsigned wrap, matching _mm_add_epi32.
    for (int i = 0; i < kWindow; ++i) {
        const uint16_t* s =
            reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(source) + i * sourceStride);
        const int32_t* w = weights + i * kWindow;
        int32_t* d = reinterpret_cast<int32_t*>(rows[i]) + column;
        for (int j = 0; j < kWindow; ++j)
            d[j] = static_cast<int32_t>(static_cast<uint32_t>(d[j]) + s[j] * static_cast<uint32_t>(w[j]));
    }
}

// The low 32 bits of four 32 x 32-bit products, from the two even-lane multiplies SSE2 offers.
inline __m128i mulLo32(__m128i a, __m128i b) {
    // _mm_mul_epu32 multiplies only lanes 0 and 2. Shifting by 32 moves lanes 1 and 3 into those
    // positions for the second multiply.
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    // Shuffle (0,0,2,0) keeps the low dwords of the two products. The unpack interleaves even and
    // odd results back into lane order 0,1,2,3. The low 32 bits are the same for signed and
    // unsigned operands, so int32 weights are fine.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

template <bool A>
void accumulate16uSse(const uint16_t* source, int64_t sourceStride, const int32_t* weights,
                      uint8_t* const* rows, int64_t column) {
    // Eight 16-bit samples per step: the unpacks widen them to two groups of four 32-bit lanes.
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < kWindow; ++i) {
        const uint8_t* s = reinterpret_cast<const uint8_t*>(source) + i * sourceStride;
        const int32_t* w = weights + i * kWindow;
        int32_t* d = reinterpret_cast<int32_t*>(rows[i]) + column;
        for (int j = 0; j < kWindow; j += 8) {
            // s is a byte pointer and j counts samples, hence 2 * j.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j));
            const __m128i lo = mulLo32(_mm_unpacklo_epi16(v, zero), ldi<A>(w + j));
            const __m128i hi = mulLo32(_mm_unpackhi_epi16(v, zero), ldi<A>(w + j + 4));
            sti<A>(d + j, _mm_add_epi32(ldi<A>(d + j), lo));
            sti<A>(d + j + 4, _mm_add_epi32(ldi<A>(d + j + 4), hi));
        }
    }
}

// The float path needs no wrap rule; weights are the same integers stored as float.
void accumulate32fPlain(const float* source, int64_t sourceStride, const float* weights, uint8_t* const* rows,
                        int64_t column) {
    for (int i = 0; i < kWindow; ++i) {
        const float* s =
            reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(source) + i * sourceStride);
        const float* w = weights + i * kWindow;
        float* d = reinterpret_cast<float*>(rows[i]) + column;
        for (int j = 0; j < kWindow; ++j) d[j] = d[j] + s[j] * w[j];
    }
}

// Four floats per step; only the accumulator and the weights take the aligned form.
template <bool A>
void accumulate32fSse(const float* source, int64_t sourceStride, const float* weights, uint8_t* const* rows,
                      int64_t column) {
    for (int i = 0; i < kWindow; ++i) {
        const float* s =
            reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(source) + i * sourceStride);
        const float* w = weights + i * kWindow;
        float* d = reinterpret_cast<float*>(rows[i]) + column;
        for (int j = 0; j < kWindow; j += 4)
            st<A>(d + j, _mm_add_ps(ld<A>(d + j), _mm_mul_ps(_mm_loadu_ps(s + j), ld<A>(w + j))));
    }
}

// ---- 256-bit accumulation and normalisation ----
//
// The same integer and single-precision operations as the 128-bit steps on twice the lanes; unaligned
// loads and stores cost nothing extra on aligned data at this level, so there is one form only.

ZC_AVX2_REGION_BEGIN

void accumulate8uAvx(const uint8_t* source, int64_t sourceStride, const int16_t* weights,
                     uint8_t* const* rows, int64_t column) {
    // _mm256_cvtepu8_epi16 zero-extends 16 bytes in order, so no unpack or reordering is needed.
    for (int i = 0; i < kWindow; ++i) {
        const uint8_t* s = source + i * sourceStride;
        const int16_t* w = weights + i * kWindow;
        int16_t* d = reinterpret_cast<int16_t*>(rows[i]) + column;
        for (int j = 0; j < kWindow; j += 16) {
            const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j)));
            const __m256i p =
                _mm256_mullo_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j)));
            __m256i* out = reinterpret_cast<__m256i*>(d + j);
            _mm256_storeu_si256(out, _mm256_add_epi16(_mm256_loadu_si256(out), p));
        }
    }
}

// Eight 16-bit samples per step, zero-extended to 32 bits. mullo_epi32 keeps the low half of each
// product, like mulLo32.
void accumulate16uAvx(const uint16_t* source, int64_t sourceStride, const int32_t* weights,
                      uint8_t* const* rows, int64_t column) {
    for (int i = 0; i < kWindow; ++i) {
        const uint8_t* s = reinterpret_cast<const uint8_t*>(source) + i * sourceStride;
        const int32_t* w = weights + i * kWindow;
        int32_t* d = reinterpret_cast<int32_t*>(rows[i]) + column;
        for (int j = 0; j < kWindow; j += 8) {
            const __m256i v =
                _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j)));
            const __m256i p =
                _mm256_mullo_epi32(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j)));
            __m256i* out = reinterpret_cast<__m256i*>(d + j);
            _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), p));
        }
    }
}

// Eight floats per step, two steps per window row.
void accumulate32fAvx(const float* source, int64_t sourceStride, const float* weights, uint8_t* const* rows,
                      int64_t column) {
    for (int i = 0; i < kWindow; ++i) {
        const float* s =
            reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(source) + i * sourceStride);
        const float* w = weights + i * kWindow;
        float* d = reinterpret_cast<float*>(rows[i]) + column;
        for (int j = 0; j < kWindow; j += 8)
            _mm256_storeu_ps(d + j,
                             _mm256_add_ps(_mm256_loadu_ps(d + j),
                                           _mm256_mul_ps(_mm256_loadu_ps(s + j), _mm256_loadu_ps(w + j))));
    }
}

// The packs work per 128-bit lane: this puts the 64-bit quarters of their result back in order.
inline __m256i inOrder(__m256i packed) {
    // After a 256-bit pack the quarters hold lo[0..7], hi[0..7], lo[8..15], hi[8..15]. Selecting
    // quarters 0, 2, 1, 3 yields lo then hi in sample order.
    return _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));
}

// Returns how many samples it wrote, a multiple of 32. The caller finishes the rest with narrower
// steps.
int64_t normalizeRow8uAvx(const int16_t* accumulator, const uint16_t* reciprocal, uint8_t* out,
                          int64_t width) {
    int64_t x = 0;
    for (; x + 32 <= width; x += 32) {
        // mulhi_epu16 gives (acc x r) >> 16 unsigned. For example, acc 4080 (255 under a weight
        // sum of 16) times r 4096 gives 255. packus then saturates to 0..255 treating each word as
        // signed.
        const __m256i lo =
            _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(accumulator + x)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + x)));
        const __m256i hi =
            _mm256_mulhi_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(accumulator + x + 16)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + x + 16)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), inOrder(_mm256_packus_epi16(lo, hi)));
    }
    return x;
}

// Eight unsigned (acc x r) >> 32, saturated to 65,535.
inline __m256i normalize16uAvx(__m256i acc, __m256i r) {
    // even holds the 64-bit products of lanes 0,2,4,6. Shifting them right by 32 puts their high
    // halves in the even dwords.
    const __m256i even = _mm256_mul_epu32(acc, r);
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(acc, 32), _mm256_srli_epi64(r, 32));
    // odd's products already have their high halves in the odd dwords, and blend mask 0xAA takes
    // exactly those.
    const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(even, 32), odd, 0xAA);
    // After the clamp every lane is at most 65,535, so the signed 32-to-16 pack that follows never
    // saturates it again.
    return _mm256_min_epu32(high, _mm256_set1_epi32(65535));
}

// Sixteen samples per step, written in sample order via inOrder. Returns the count done.
int64_t normalizeRow16uAvx(const int32_t* accumulator, const uint32_t* reciprocal, uint16_t* out,
                           int64_t width) {
    int64_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i lo =
            normalize16uAvx(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(accumulator + x)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + x)));
        const __m256i hi =
            normalize16uAvx(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(accumulator + x + 8)),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reciprocal + x + 8)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), inOrder(_mm256_packus_epi32(lo, hi)));
    }
    return x;
}

// Returns the multiple of 8 it handled; the caller continues from there.
int64_t normalizeRow32fAvx(const float* accumulator, const float* reciprocal, float* out, int64_t width) {
    int64_t x = 0;
    for (; x + 8 <= width; x += 8)
        _mm256_storeu_ps(out + x,
                         _mm256_mul_ps(_mm256_loadu_ps(accumulator + x), _mm256_loadu_ps(reciprocal + x)));
    return x;
}

ZC_AVX2_REGION_END

// ---- Row normalisation ----

// (acc x r) >> 16 of the 16-bit patterns, then saturated to 0..255 as a signed 16-bit value (the vector
// pack does exactly that).
inline uint8_t normalize8u(int16_t acc, uint16_t r) {
    // The accumulator's bits are read as unsigned, as mulhi_epu16 reads them. A result of 32,768
    // or more becomes negative as int16 and clamps to 0, e.g. 40,000 maps to 0, not 255.
    const int16_t v = static_cast<int16_t>((static_cast<uint32_t>(static_cast<uint16_t>(acc)) * r) >> 16);
    return static_cast<uint8_t>(std::clamp<int16_t>(v, 0, 255));
}

// The 64-bit product cannot overflow; only results above 65,535 are clamped.
inline uint16_t normalize16u(int32_t acc, uint32_t r) {
    const uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(acc)) * r) >> 32;
    return static_cast<uint16_t>(std::min<uint64_t>(v, 65535));
}

// The high 32 bits of four unsigned 32 x 32-bit products.
inline __m128i mulHiU32(__m128i a, __m128i b) {
    // Shuffle (0,0,3,1) keeps dwords 1 and 3, the high halves of the two 64-bit products.
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 3, 1)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 3, 1)));
}

// Four unsigned 32-bit lanes saturated to 65,535 and moved into the signed range packs_epi32 keeps.
inline __m128i saturateU16Biased(__m128i v) {
    // SSE2 has only signed 32-bit compares. Flipping the sign bit makes the signed comparison
    // order the lanes as unsigned values.
    const __m128i sign = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
    // 0x8000FFFF is 65,535 with the sign flip applied, so over marks lanes above 65,535.
    const __m128i over =
        _mm_cmpgt_epi32(_mm_xor_si128(v, sign), _mm_set1_epi32(static_cast<int32_t>(0x8000FFFFu)));
    const __m128i clamped =
        _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, _mm_set1_epi32(65535)));
    // Shifting 0..65,535 down by 32,768 fits the signed range packs_epi32 keeps unchanged. For
    // example, 70,000 becomes 65,535, then 32,767; the caller's XOR with 0x8000 restores 0xFFFF.
    return _mm_sub_epi32(clamped, _mm_set1_epi32(32768));
}

// Reads or writes through a byte address and a typed element offset; keeps the vector loops short.
template <class T> inline const __m128i* vec(const T* p, int64_t x) {
    // The const overload serves loads, the non-const one serves stores.
    return reinterpret_cast<const __m128i*>(p + x);
}
template <class T> inline __m128i* vec(T* p, int64_t x) {
    return reinterpret_cast<__m128i*>(p + x);
}

// ---- Source windows that leave the plane ----

// Reflection about the first and last sample (the edge sample is not repeated), bouncing back and forth
// for windows wider than the plane.
inline int64_t reflect(int64_t i, int64_t n) {
    // Also stops the bounce from looping forever: with n = 1 the reflection of 1 is -1 and back.
    if (n <= 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// The plane is read as a dense array of width samples per row.
template <class T>
void copyMirroredWindow(const T* plane, int64_t width, int64_t height, int64_t sx, int64_t sy, T* window) {
    // Columns [inFrom, inTo) of the window lie inside the plane and are copied as they are.
    const int64_t inFrom = std::clamp<int64_t>(-sx, 0, kWindow);
    // Clamped to at least inFrom, so the copy range is never negative.
    const int64_t inTo = std::clamp<int64_t>(width - sx, inFrom, kWindow);
    for (int i = 0; i < kWindow; ++i) {
        // Rows are reflected the same way, one row lookup per window row.
        const T* row = plane + reflect(sy + i, height) * width;
        T* out = window + i * kWindow;
        for (int64_t j = 0; j < inFrom; ++j) out[j] = row[reflect(sx + j, width)];
        std::copy(row + (sx + inFrom), row + (sx + inTo), out + inFrom);
        for (int64_t j = inTo; j < kWindow; ++j) out[j] = row[reflect(sx + j, width)];
    }
}

// Requests the rows of a source window that lies inside the plane. The windows of a block row are a
// frame row apart per row, a pattern the processor's own prefetching does not follow.
template <class T>
void prefetchWindow(const T* plane, int64_t width, int64_t height, int64_t sx, int64_t sy) {
    // Windows touching the edge go through copyMirroredWindow, so only whole in-plane windows are
    // prefetched.
    if (sx < 0 || sx > width - kWindow || sy < 0 || sy > height - kWindow) return;
    for (int i = 0; i < kWindow; ++i) {
        const char* row = reinterpret_cast<const char*>(plane + (sy + i) * width + sx);
        // Hints the first and last byte of each window row.
        _mm_prefetch(row, _MM_HINT_T0);
        _mm_prefetch(row + kWindow * sizeof(T) - 1, _MM_HINT_T0);
    }
}

// Constant window used when a block's source lies too far outside the plane.
template <class T> void fillWindow(T value, T* window) {
    std::fill(window, window + kWindow * kWindow, value);
}

// One colour plane's accumulation and output, typed by the sample.
template <class Sample> struct PlaneTraits;
// The accumulator is int16 and the reciprocals uint16 for 8-bit samples.
template <> struct PlaneTraits<uint8_t> {
    // A 16 x 16 block has 256 samples, so the sum times 1/256 is the block mean.
    static constexpr float kMeanScale = 1.0f / 256.0f;
    static void accumulate(const uint8_t* s, int64_t stride, uint8_t* const* rows, int64_t column) {
        accumulateTent8u(s, stride, blendWeights().weights16, rows, column);
    }
    static void normalize(const uint8_t* acc, const uint8_t* recip, uint8_t* out, int64_t width) {
        normalizeRow8u(reinterpret_cast<const int16_t*>(acc), reinterpret_cast<const uint16_t*>(recip), out,
                       width);
    }
    static float blockMean(const uint8_t* p, int64_t stride) {
        return blockSum16x16U8(p, stride) * kMeanScale;
    }
    static uint8_t fromMean(float m) { return static_cast<uint8_t>(std::clamp(m, 0.0f, 255.0f)); }
};
template <> struct PlaneTraits<uint16_t> {
    // 1/65,536 divides by 256 samples and by 256 more, putting 16-bit means on the 8-bit scale the
    // 16..240 test uses. For example, a block of all 32,768 gives 128.
    static constexpr float kMeanScale = 1.0f / 65536.0f;
    static void accumulate(const uint16_t* s, int64_t stride, uint8_t* const* rows, int64_t column) {
        accumulateTent16u(s, stride, blendWeights().weights32, rows, column);
    }
    static void normalize(const uint8_t* acc, const uint8_t* recip, uint16_t* out, int64_t width) {
        normalizeRow16u(reinterpret_cast<const int32_t*>(acc), reinterpret_cast<const uint32_t*>(recip), out,
                        width);
    }
    static float blockMean(const uint16_t* p, int64_t stride) {
        return static_cast<float>(blockSum16x16U16(p, stride) * static_cast<double>(kMeanScale));
    }
    static uint16_t fromMean(float m) {
        // Undoes the extra 1/256 of kMeanScale to get back to 16-bit sample values.
        return static_cast<uint16_t>(std::clamp(m * 256.0f, 0.0f, 65535.0f));
    }
};
template <> struct PlaneTraits<float> {
    static void accumulate(const float* s, int64_t stride, uint8_t* const* rows, int64_t column) {
        accumulateTent32f(s, stride, blendWeights().weightsFloat, rows, column);
    }
    static void normalize(const uint8_t* acc, const uint8_t* recip, float* out, int64_t width) {
        normalizeRow32f(reinterpret_cast<const float*>(acc), reinterpret_cast<const float*>(recip), out,
                        width);
    }
    // Float means stay on the sample scale and are tested against the same 16..240 bounds.
    static float blockMean(const float* p, int64_t stride) { return blockSum16x16Float(p, stride) / 256.0f; }
    static float fromMean(float m) { return m; }
};

// Gain 1 with no difference: what callers get when nothing could be measured.
void setNeutral(float statistics[3]) {
    statistics[0] = 1.0f;
    statistics[1] = 0.0f;
    statistics[2] = 0.0f;
}

// One plane's inputs, bundled so compensatePlane can validate them before the typed work.
struct PlaneJob {
    TemporalFilterContext* context;
    const void* neighbourPlane;
    void* outputPlane;
    int64_t width;
    int64_t height;
    const MotionBlock* blocks;
    int64_t blocksWide;
    int64_t blocksHigh;
    PlaneView* ring;
    // Table of height + 2 x kMotionBorder row pointers into the 32-row ring, filled per plane.
    uint8_t** rowTable;
    const float* currentMeans;
    // One entry per block: the neighbour's mean for blocks that entered the gain, or -1.
    float* outputMeans;
    float* statistics;
};

// Top-left of block row j or column k: a step of 16, the last one moved back to end at the edge.
inline int64_t blockStart(int64_t index, int64_t size) {
    // Example: height 100 gives 7 block rows. Row 6 starts at min(96, 84) = 84, overlapping row 5
    // so the last block still ends at the edge.
    return std::min(16 * index, size - kMotionBlockSize);
}

template <class Sample> void compensateTyped(const PlaneJob& job) {
    using Traits = PlaneTraits<Sample>;
    // The current state supplies the per-row reciprocals of the summed weights.
    const FieldMotionState& state = *job.context->current;
    const int64_t width = job.width;
    const int64_t height = job.height;
    // Byte stride of the neighbour plane, which the accumulators expect.
    const int64_t stride = width * static_cast<int64_t>(sizeof(Sample));
    const int64_t accBytes = job.ring->elementSize;
    const Sample* neighbour = static_cast<const Sample*>(job.neighbourPlane);
    Sample* output = static_cast<Sample*>(job.outputPlane);
    // rows[r] is plane row r of the ring, for r = -8 .. height + 7.
    uint8_t** rows = job.rowTable + kMotionBorder;
    // Plane row r maps to ring row ((r + 8) mod 32) - 8, so rows 32 apart share storage. For
    // example, rows 0 and 32 both use ring row 0.
    for (int64_t k = 0; k < height + 2 * kMotionBorder; ++k)
        job.rowTable[k] = job.ring->row(k % kRingRows - kMotionBorder);

    // Scratch for a mirrored or filled window, passed to the accumulator with stride kWindow
    // samples.
    alignas(16) Sample window[kWindow * kWindow];
    // Windows beyond the mirroring range are filled with the block's own mean only in this mode;
    // otherwise they add nothing.
    const bool dustFill = job.context->dustAndScratches != 0 && job.currentMeans != nullptr;
    // Ring rows are cleared just before their first use, since each one last held a row 32 lines
    // up.
    int64_t nextClear = -kMotionBorder;
    int64_t nextOut = 0;
    int64_t samples = 0;
    double ratioSum = 0.0;

    for (int64_t j = 0; j < job.blocksHigh; ++j) {
        const int64_t y = blockStart(j, height);
        // y + 23 is the last row this block row's windows reach. Clearing includes the left
        // border, which windows at column -8 write into.
        for (; nextClear <= y + 23; ++nextClear)
            std::memset(rows[nextClear] - kMotionBorder * accBytes, 0, static_cast<size_t>(job.ring->stride));

        for (int64_t k = 0; k < job.blocksWide; ++k) {
            const int64_t index = j * job.blocksWide + k;
            const MotionBlock& block = job.blocks[index];
            const int64_t x = blockStart(k, width);
            // The window starts 8 samples before the block, shifted by the block's vector.
            const int64_t sx = x + block.dx - 8;
            const int64_t sy = y + block.dy - 8;
            // Destination rows y - 8 .. y + 23 and columns x - 8 .. x + 23 receive this window.
            uint8_t* const* windowRows = rows + y - 8;
            const int64_t column = x - 8;
            // Stays -1 unless the block passes every test of the gain measurement below.
            job.outputMeans[index] = -1.0f;
            // The next block's source can be anywhere its vector points, so it is prefetched one
            // block ahead.
            if (k + 1 < job.blocksWide) {
                const MotionBlock& next = job.blocks[index + 1];
                prefetchWindow(neighbour, width, height, blockStart(k + 1, width) + next.dx - 8,
                               y + next.dy - 8);
            }

            // Whole window inside the plane: read in place, and the only case that may feed the
            // gain.
            if (sx >= 0 && sx <= width - kWindow && sy >= 0 && sy <= height - kWindow) {
                Traits::accumulate(neighbour + sy * width + sx, stride, windowRows, column);
                // Only reliable blocks with a known current mean are compared.
                if (block.reliable == 0 || job.currentMeans == nullptr) continue;
                const float m = job.currentMeans[index];
                // Excludes near-black and near-white blocks, whose means are clipped. NaN fails
                // this test too.
                if (!(m > 16.0f && m < 240.0f)) continue;
                // Mean of the neighbour's 16 x 16 centre of the window, i.e. the block the vector
                // points to.
                const float n = Traits::blockMean(neighbour + (sy + 8) * width + sx + 8, stride);
                if (!(n > 16.0f && n < 240.0f)) continue;
                job.outputMeans[index] = n;
                ++samples;
                // For example, m = 100 and n = 110 add 0.1.
                ratioSum += static_cast<double>(n) / m - 1.0;
            } else if (sx >= -16 && sx <= width - 16 && sy >= -16 && sy <= height - 16) {
                copyMirroredWindow(neighbour, width, height, sx, sy, window);
                Traits::accumulate(window, kWindow * sizeof(Sample), windowRows, column);
            } else if (dustFill) {
                fillWindow(Traits::fromMean(job.currentMeans[index]), window);
                Traits::accumulate(window, kWindow * sizeof(Sample), windowRows, column);
            }
        }

        // Rows above the next block row's windows are final.
        const int64_t limit = j + 1 < job.blocksHigh ? blockStart(j + 1, height) - 8 : height;
        for (; nextOut < limit; ++nextOut)
            Traits::normalize(rows[nextOut], state.normalisationRows[nextOut], output + nextOut * width,
                              width);
    }

    if (samples == 0) return; // statistics stay neutral
    // Mean ratio plus 1, kept in 0.3..3. For example, ratios 0.1 and 0.3 give gain 1.2.
    const double gain = std::clamp(ratioSum / static_cast<double>(samples) + 1.0, 0.3, 3.0);
    double diff = 0.0;
    double diffGained = 0.0;
    const int64_t blockCount = job.blocksWide * job.blocksHigh;
    // Only blocks that entered the gain have a mean other than -1.
    for (int64_t i = 0; i < blockCount; ++i) {
        if (job.outputMeans[i] == -1.0f) continue;
        const double n = job.outputMeans[i];
        const double m = job.currentMeans[i];
        diff += std::fabs(n - m);
        // With gain 1.2, n = 120 and m = 100 add 20 to diff but 0 to diffGained.
        diffGained += std::fabs(n / gain - m);
    }
    job.statistics[0] = static_cast<float>(gain);
    job.statistics[1] = static_cast<float>(diff / static_cast<double>(samples));
    job.statistics[2] = static_cast<float>(diffGained / static_cast<double>(samples));
}

// Everything the accumulation relies on: the window grid fits the ring and the normalisation plane of the
// current state was built for this plane's size and type.
bool planeJobUsable(const PlaneJob& job, int32_t depthKind) {
    // Checked before any row is touched, so a failing job falls back to a plain copy.
    if (job.context == nullptr || job.context->current == nullptr) return false;
    if (depthKind < 0 || depthKind > 2) return false;
    if (job.neighbourPlane == nullptr || job.outputPlane == nullptr || job.blocks == nullptr ||
        job.ring == nullptr || job.ring->first == nullptr || job.rowTable == nullptr ||
        job.outputMeans == nullptr)
        return false;
    if (job.width < kMotionBlockSize || job.height < kMotionBlockSize) return false;
    // The block grid must be ceil(size / 16) on each axis, e.g. width 100 needs 7 columns.
    if (job.blocksWide != (job.width + 15) / 16 || job.blocksHigh != (job.height + 15) / 16) return false;
    const int64_t accBytes = kAccumulatorBytes[depthKind];
    const PlaneView& ring = *job.ring;
    // Windows reach 8 outside the plane on each side and span 32 rows, hence the border and height
    // checks.
    if (ring.width != job.width || ring.elementSize != accBytes || ring.border < kMotionBorder ||
        ring.height + 2 * ring.border < kRingRows)
        return false;
    const FieldMotionState& state = *job.context->current;
    const PlaneView& norm = state.normalisation;
    // The reciprocal rows must match the plane exactly, since normalisation reads width entries
    // for every row.
    return state.normalisationRows != nullptr && norm.first != nullptr && norm.width == job.width &&
           norm.height == job.height && norm.elementSize == accBytes;
}

// Lays out a ring view of 32 accumulator rows (border 8) over block, which has ringBytes(width, depthKind).
void initRing(PlaneView& ring, int64_t width, int32_t depthKind, void* block) {
    // 16 rows plus a border of 8 on each side makes the 32 ring rows.
    ring.init(width, kRingRows - 2 * kMotionBorder, kMotionBorder, kAccumulatorBytes[depthKind], 4);
    ring.setData(block);
}

int64_t ringBytes(int64_t width, int32_t depthKind) {
    // Throwaway view with the same parameters as initRing, so the sizes agree.
    PlaneView ring{};
    // The same row count, border and element size as initRing, so the returned total fits the ring
    // laid out there.
    ring.init(width, kRingRows - 2 * kMotionBorder, kMotionBorder, kAccumulatorBytes[depthKind], 4);
    return ring.totalSize;
}

// Skips null planes, copying onto itself and empty sizes.
void copyPlane(const void* source, void* destination, int64_t bytes) {
    if (source != nullptr && destination != nullptr && source != destination && bytes > 0)
        std::memcpy(destination, source, static_cast<size_t>(bytes));
}

} // namespace

// ---- Weight tables ----

BlendWeightFuncs::BlendWeightFuncs() {
    // One table per accumulator type, all holding the same integer weights.
    weights16 = static_cast<int16_t*>(Malloc(kWindow * kWindow * sizeof(int16_t), kWeightTableTag));
    weights32 = static_cast<int32_t*>(Malloc(kWindow * kWindow * sizeof(int32_t), kWeightTableTag));
    weightsFloat = static_cast<float*>(Malloc(kWindow * kWindow * sizeof(float), kWeightTableTag));
    for (int i = 0; i < kWindow; ++i) {
        for (int j = 0; j < kWindow; ++j) {
            // Integer division truncates: the corner weight tent(1) x tent(1) / 16 is 0, the
            // centre one 16 x 16 / 16 = 16, the largest.
            const int w = tent(i) * tent(j) / 16;
            weights16[i * kWindow + j] = static_cast<int16_t>(w);
            weights32[i * kWindow + j] = w;
            weightsFloat[i * kWindow + j] = static_cast<float>(w);
        }
    }
}

// Frees the tables the constructor allocated.
BlendWeightFuncs::~BlendWeightFuncs() {
    Free(weights16);
    Free(weights32);
    Free(weightsFloat);
}

// Every accumulation reads the weights through this accessor.
const BlendWeightFuncs& blendWeights() {
    return *gBlendWeightFuncs;
}

// ---- Accumulation ----

void accumulateTent8u(const uint8_t* source, int64_t sourceStride, const int16_t* weights,
                      uint8_t* const* rows, int64_t column) {
    // AVX2 first, then plain when SSE2 is missing. The aligned SSE2 form needs the weights and all
    // 32 destination rows aligned; column * 2 is the byte offset of int16 elements.
    if (useAVX2())
        accumulate8uAvx(source, sourceStride, weights, rows, column);
    else if (!useSSE2())
        accumulate8uPlain(source, sourceStride, weights, rows, column);
    else if (aligned16(weights) && windowRowsAligned(rows, column * 2))
        accumulate8uSse<true>(source, sourceStride, weights, rows, column);
    else
        accumulate8uSse<false>(source, sourceStride, weights, rows, column);
}

void accumulateTent16u(const uint16_t* source, int64_t sourceStride, const int32_t* weights,
                       uint8_t* const* rows, int64_t column) {
    // Same order; column * 4 because the accumulators are int32.
    if (useAVX2())
        accumulate16uAvx(source, sourceStride, weights, rows, column);
    else if (!useSSE2())
        accumulate16uPlain(source, sourceStride, weights, rows, column);
    else if (aligned16(weights) && windowRowsAligned(rows, column * 4))
        accumulate16uSse<true>(source, sourceStride, weights, rows, column);
    else
        accumulate16uSse<false>(source, sourceStride, weights, rows, column);
}

void accumulateTent32f(const float* source, int64_t sourceStride, const float* weights, uint8_t* const* rows,
                       int64_t column) {
    // Same order; column * 4 for float accumulators.
    if (useAVX2())
        accumulate32fAvx(source, sourceStride, weights, rows, column);
    else if (!useSSE2())
        accumulate32fPlain(source, sourceStride, weights, rows, column);
    else if (aligned16(weights) && windowRowsAligned(rows, column * 4))
        accumulate32fSse<true>(source, sourceStride, weights, rows, column);
    else
        accumulate32fSse<false>(source, sourceStride, weights, rows, column);
}

// ---- Normalisation ----

void normalizeRow8u(const int16_t* accumulator, const uint16_t* reciprocal, uint8_t* out, int64_t width) {
    // Each stage continues where the wider one stopped. For example, width 70 gives 64 samples by
    // AVX2, none by SSE2, and 6 by the scalar tail.
    int64_t x = 0;
    if (useAVX2()) x = normalizeRow8uAvx(accumulator, reciprocal, out, width);
    if (useSSE2()) {
        for (; x + 16 <= width; x += 16) {
            const __m128i lo =
                _mm_mulhi_epu16(_mm_loadu_si128(vec(accumulator, x)), _mm_loadu_si128(vec(reciprocal, x)));
            const __m128i hi = _mm_mulhi_epu16(_mm_loadu_si128(vec(accumulator, x + 8)),
                                               _mm_loadu_si128(vec(reciprocal, x + 8)));
            _mm_storeu_si128(vec(out, x), _mm_packus_epi16(lo, hi));
        }
    }
    // The scalar tail saturates exactly as the vector pack does, so the output does not depend on
    // the path.
    for (; x < width; ++x) out[x] = normalize8u(accumulator[x], reciprocal[x]);
}

void normalizeRow16u(const int32_t* accumulator, const uint32_t* reciprocal, uint16_t* out, int64_t width) {
    int64_t x = 0;
    if (useAVX2()) x = normalizeRow16uAvx(accumulator, reciprocal, out, width);
    if (useSSE2()) {
        // XOR with 0x8000 undoes the -32,768 shift of saturateU16Biased in every 16-bit lane.
        const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
        for (; x + 8 <= width; x += 8) {
            const __m128i lo = saturateU16Biased(
                mulHiU32(_mm_loadu_si128(vec(accumulator, x)), _mm_loadu_si128(vec(reciprocal, x))));
            const __m128i hi = saturateU16Biased(
                mulHiU32(_mm_loadu_si128(vec(accumulator, x + 4)), _mm_loadu_si128(vec(reciprocal, x + 4))));
            _mm_storeu_si128(vec(out, x), _mm_xor_si128(_mm_packs_epi32(lo, hi), bias));
        }
    }
    // Remainder, and every sample on processors without SSE2.
    for (; x < width; ++x) out[x] = normalize16u(accumulator[x], reciprocal[x]);
}

void normalizeRow32f(const float* accumulator, const float* reciprocal, float* out, int64_t width) {
    int64_t x = 0;
    if (useAVX2()) x = normalizeRow32fAvx(accumulator, reciprocal, out, width);
    if (useSSE2())
        for (; x + 4 <= width; x += 4)
            _mm_storeu_ps(out + x, _mm_mul_ps(_mm_loadu_ps(accumulator + x), _mm_loadu_ps(reciprocal + x)));
    for (; x < width; ++x) out[x] = accumulator[x] * reciprocal[x];
}

// ---- One plane ----

void compensatePlane(TemporalFilterContext* context, const void* neighbourPlane, void* outputPlane,
                     int64_t width, int64_t height, int32_t depthKind, const MotionBlock* blocks,
                     int64_t blocksWide, int64_t blocksHigh, PlaneView* ring, uint8_t** rowTable,
                     const float* currentMeans, float* outputMeans, float statistics[3]) {
    // Lets the typed work write statistics unconditionally when the caller passes none.
    float ignored[3];
    if (statistics == nullptr) statistics = ignored;
    // Set before validation, so every exit leaves neutral values unless measured.
    setNeutral(statistics);
    const PlaneJob job{context,      neighbourPlane, outputPlane, width, height,
                       blocks,       blocksWide,     blocksHigh,  ring,  rowTable,
                       currentMeans, outputMeans,    statistics};
    // Any unusable input leaves the output as a copy of the neighbour.
    if (!planeJobUsable(job, depthKind)) {
        // Nothing to align it with: the neighbour as it is.
        if (depthKind >= 0 && depthKind <= 2 && width > 0 && height > 0)
            copyPlane(neighbourPlane, outputPlane, width * height * kBytesPerSample[depthKind]);
        return;
    }
    // Only depthKind values accepted by planeJobUsable get here.
    switch (depthKind) {
    case kDepth8u:
        compensateTyped<uint8_t>(job);
        break;
    case kDepth16u:
        compensateTyped<uint16_t>(job);
        break;
    default:
        compensateTyped<float>(job);
        break;
    }
}

// ---- The frame ----

void TemporalFilterContext::compensateFrame(const Image* neighbour, Image* output, const MotionBlock* blocks,
                                            int64_t blocksWide, int64_t blocksHigh,
                                            NeighbourMotionStats* stats, GrowingMemoryStack* stack) {
    // Set neutral first, so an early return still publishes gain 1 and zero differences.
    float triples[3][3];
    for (float* t : triples) setNeutral(t);
    auto publish = [&] {
        if (stats == nullptr) return;
        for (int c = 0; c < 3; ++c) {
            stats->gain[c] = triples[c][0];
            stats->meanDiff[c] = triples[c][1];
            stats->meanDiffGained[c] = triples[c][2];
        }
    };
    // Output equal to neighbour is refused because the output is written while the neighbour is
    // read.
    if (neighbour == nullptr || output == nullptr || output == neighbour || neighbour->planes[0] == nullptr ||
        neighbour->headerOnly || neighbour->depthKind < 0 || neighbour->depthKind > 2) {
        publish();
        return;
    }

    const int64_t width = neighbour->width;
    const int64_t height = neighbour->height;
    const int32_t depthKind = neighbour->depthKind;
    const bool mono = neighbour->mono;
    // Page-locked only when GPU devices are enabled.
    output->setPageLocked(gpuDevicesEnabled());
    output->allocate(width, height, depthKind, mono, false);
    // Scan type and gamma pass through unchanged.
    output->scanType = neighbour->scanType;
    output->gammaKind = neighbour->gammaKind;
    const int planeCount = mono ? 1 : 3;
    const int64_t planeBytes = width * height * kBytesPerSample[depthKind];

    // The block grid must match the state's level-0 grid, or the vectors describe another geometry
    // and the planes are copied instead.
    const FieldMotionState* state = current;
    const bool geometryMatches = state != nullptr && stack != nullptr && state->width == width &&
                                 state->height == height && state->depthKind == depthKind &&
                                 blocksWide == state->blocksWide[0] && blocksHigh == state->blocksHigh[0];
    if (!geometryMatches) {
        for (int c = 0; c < planeCount; ++c) copyPlane(neighbour->planes[c], output->planes[c], planeBytes);
    } else {
        // The scratch comes from the caller's stack for the life of this scope.
        MemoryStackScope scope(stack);
        const int64_t ringSize = ringBytes(width, depthKind);
        const int64_t tableEntries = height + 2 * kMotionBorder;
        const int64_t blockCount = blocksWide * blocksHigh;
        uint8_t* ringBlocks[3] = {};
        uint8_t** rowTables[3] = {};
        float* outputMeans[3] = {};
        // Planes 1 and 2 of a mono frame get zero-size entries.
        scope.push(
            kCompensationScratchTag,
            {{&ringBlocks[0], ringSize},
             {&ringBlocks[1], planeCount > 1 ? ringSize : 0},
             {&ringBlocks[2], planeCount > 1 ? ringSize : 0},
             {&rowTables[0], tableEntries * static_cast<int64_t>(sizeof(uint8_t*))},
             {&rowTables[1], planeCount > 1 ? tableEntries * static_cast<int64_t>(sizeof(uint8_t*)) : 0},
             {&rowTables[2], planeCount > 1 ? tableEntries * static_cast<int64_t>(sizeof(uint8_t*)) : 0},
             {&outputMeans[0], blockCount * static_cast<int64_t>(sizeof(float))},
             {&outputMeans[1], planeCount > 1 ? blockCount * static_cast<int64_t>(sizeof(float)) : 0},
             {&outputMeans[2], planeCount > 1 ? blockCount * static_cast<int64_t>(sizeof(float)) : 0}});
        // Each plane gets its own ring, row table and means, so planes can run at the same time
        // without sharing writes.
        PlaneView rings[3] = {};
        for (int c = 0; c < planeCount; ++c) initRing(rings[c], width, depthKind, ringBlocks[c]);

        auto runPlane = [&](int c) {
            compensatePlane(this, neighbour->planes[c], output->planes[c], width, height, depthKind, blocks,
                            blocksWide, blocksHigh, &rings[c], rowTables[c], currentMeans[c], outputMeans[c],
                            triples[c]);
        };
        vF16s2* threads[2] = {};
        // Planes 1 and 2 go to worker threads only for three planes and more than one filter
        // thread.
        if (planeCount == 3 && filterThreadCount.load() > 1) {
            for (int c = 1; c < 3; ++c) {
                vF16s2* thread = nullptr;
                try {
                    // A failed construction or start throws. The plane is then left to this
                    // thread.
                    thread = new vF16s2(2, this, -1);
                    thread->neighbourPlane = neighbour->planes[c];
                    thread->outputPlane = output->planes[c];
                    thread->width = width;
                    thread->height = height;
                    thread->depthKind = depthKind;
                    thread->levelZeroBlocks = blocks;
                    thread->blocksWide = blocksWide;
                    thread->blocksHigh = blocksHigh;
                    thread->ring = &rings[c];
                    thread->rowTable = rowTables[c];
                    thread->currentMeans = currentMeans[c];
                    thread->outputMeans = outputMeans[c];
                    thread->statistics = triples[c];
                    thread->start();
                    // Recorded only after start succeeded, so waiting below covers only running
                    // threads.
                    threads[c - 1] = thread;
                } catch (...) {
                    // No thread: the plane is done below on this one.
                    if (thread != nullptr) thread->deleteThread(1);
                }
            }
        }
        // Planes without a worker run here first, then plane 0 while any workers run.
        for (int c = 1; c < planeCount; ++c)
            if (threads[c - 1] == nullptr) runPlane(c);
        runPlane(0);
        // Waits for each worker before the triples and scratch it uses go out of scope.
        for (vF16s2* thread : threads) {
            if (thread == nullptr) continue;
            thread->wait();
            thread->deleteThread(1);
        }
    }
    // A mono frame reports plane 0's statistics for all three channels.
    if (mono)
        for (int c = 1; c < 3; ++c) std::copy(triples[0], triples[0] + 3, triples[c]);
    // Called after every plane is written.
    output->updateSignature();
    // Publishes the measured or neutral statistics on the normal path as well.
    publish();
}
