#include "image/HostRows.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/ProcessorTopology.h"
#include "image/Image.h"
#include "image/RowConversions.h"

namespace {

using DitherValues = std::array<float, kDitherTableSize>;

// Ten generator steps per value, low seven bits centred on 63.
constexpr DitherValues BuildDitherTable() {
    DitherValues table{};
    uint32_t x = 0x93F02C74u;
    for (float& value : table) {
        for (int i = 0; i < 10; ++i) x = signatureStep(x);
        value = static_cast<float>(static_cast<int32_t>(x & 0x7F) - 63) * 0.00390625f;
    }
    return table;
}

// Computed by the compiler: the values are in place at load, before any other code of the module runs
// (static initialisers elsewhere may already read them), and the table sits in read-only memory.
alignas(16) constexpr DitherValues DitherTable = BuildDitherTable();

static_assert(DitherTable[0] == -0.06640625f && DitherTable[1] == -0.2265625f &&
              DitherTable[2] == -0.0859375f && DitherTable[3] == 0.140625f);

constexpr uint32_t kRowDitherSeed = 0x8C10FC91u;
// Only four 1 KB blocks are used by the 8-bit rows, so they stay in the cache.
constexpr int64_t kRowDitherBlocks = 4;

// Brings the start of the next source row into the cache when the rows are far enough apart that the
// hardware prefetcher would not follow on its own.
inline void prefetchNextRow(const char* nextRow, int64_t gap) {
    if (gap >= 128) {
        for (int k = 0; k < 256; k += 64) __builtin_prefetch(nextRow + k);
    }
}

// The 16-bit rounding offsets, one per sample: the two-bit groups of a generator value from the lowest
// up, until the rest of the value is zero (at least one group), then those of the next value. Whole
// values are unpacked ahead into a buffer, which keeps the data-dependent branch out of the sample loop.
class OffsetStream {
public:
    static constexpr int kChunk = 256;

    // The next n (at most kChunk) offsets, in order.
    const uint8_t* take(int n) {
        if (end_ - pos_ < n) refill(n);
        const uint8_t* p = buf_ + pos_;
        pos_ += n;
        return p;
    }

private:
    void refill(int n) {
        const int left = end_ - pos_;
        std::memmove(buf_, buf_ + pos_, static_cast<size_t>(left));
        pos_ = 0;
        end_ = left;
        while (end_ < n) {
            // All 16 groups are written; only those up to the value's highest set bit count.
            for (int i = 0; i < 16; ++i) buf_[end_ + i] = static_cast<uint8_t>((e_ >> (2 * i)) & 3);
            end_ += e_ == 0 ? 1 : (33 - std::countl_zero(e_)) / 2;
            e_ = signatureStep(e_);
        }
    }

    uint32_t e_ = kRowDitherSeed;
    int pos_ = 0;
    int end_ = 0;
    uint8_t buf_[kChunk + 32];
};

// Any value outside these bounds saturates anyway; clamping first keeps the conversion defined.
constexpr float kLow16 = -4.0f;
constexpr float kHigh16 = 65537.0f * 4.0f;

// n = round(1028 x), then the offset k (0..3) before dividing by 4, so that the mean is 257 x - 0.25.
inline uint16_t toUint16Dithered(float x, int k) {
    float v = x * 1028.0f;
    if (!(v >= kLow16)) v = kLow16; // NaN as well
    if (v > kHigh16) v = kHigh16;
    const int32_t n = _mm_cvtss_si32(_mm_set_ss(v)); // nearest, ties to even
    const int32_t t = (n + k - 1) >> 2;
    return static_cast<uint16_t>(t < 0 ? 0 : (t > 65535 ? 65535 : t));
}

// One row to 16-bit, from its last sample to its first, taking the offsets from the stream in that
// order. The vector step computes the same values four samples at a time.
void floatRowTo16uDithered(const float* src, uint16_t* dst, int64_t width, OffsetStream& offsets) {
    const bool vector = useSSE2();
    const __m128 scale = _mm_set1_ps(1028.0f), low = _mm_set1_ps(kLow16), high = _mm_set1_ps(kHigh16);
    // t - 32768 = (n + k - 1 - 4 * 32768) >> 2, which the signed 16-bit pack saturates to the range that
    // flipping the top bit maps onto 0..65535.
    const __m128i bias = _mm_set1_epi32(1 + 4 * 32768);
    const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i zero = _mm_setzero_si128();
    for (int64_t j = width; j > 0;) { // samples [0, j) are left
        const int n = static_cast<int>(std::min<int64_t>(j, OffsetStream::kChunk));
        const uint8_t* k = offsets.take(n);
        int i = 0;
        if (vector) {
            for (; i + 4 <= n; i += 4) {
                const int64_t base = j - 4 - i; // lane 3 is sample j - 1 - i, which takes k[i]
                uint32_t four;
                std::memcpy(&four, k + i, 4);
                __m128i kv = _mm_unpacklo_epi16(
                    _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero), zero);
                kv = _mm_shuffle_epi32(kv, _MM_SHUFFLE(0, 1, 2, 3));
                __m128 v = _mm_mul_ps(_mm_loadu_ps(src + base), scale);
                v = _mm_min_ps(_mm_max_ps(v, low), high); // max gives `low` for NaN
                const __m128i t =
                    _mm_srai_epi32(_mm_add_epi32(_mm_cvtps_epi32(v), _mm_sub_epi32(kv, bias)), 2);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + base),
                                 _mm_xor_si128(_mm_packs_epi32(t, t), flip));
            }
        }
        for (; i < n; ++i) dst[j - 1 - i] = toUint16Dithered(src[j - 1 - i], k[i]);
        j -= n;
    }
}

} // namespace

const float* ditherTable() {
    return DitherTable.data();
}

void SplitPixels8u(const uint8_t* pixels, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int64_t count) {
    SplitPixels8uRow(pixels, p0, p1, p2, p3, count);
}

void MergePixels8u(const uint8_t* p0, const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                   uint8_t* pixels, int64_t count) {
    MergePixels8uRow(p0, p1, p2, p3, pixels, count);
}

void SplitPixels32f(const float* pixels, float* p0, float* p1, float* p2, float* p3, bool signedSqrt,
                    float scale, int64_t count) {
    SplitPixels32fRow(pixels, p0, p1, p2, p3, signedSqrt, scale, count);
}

void MergePixels32f(const float* p0, const float* p1, const float* p2, const float* p3, float* pixels,
                    float scale, bool signedSquare, int64_t count) {
    MergePixels32fRow(p0, p1, p2, p3, pixels, scale, signedSquare, count);
}

void ConvertFloatRowsDithered(const float* source, int64_t sourceStride, void* destination, int32_t kind,
                              int64_t destinationStride, int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || kind < kDepth8u || kind > kDepth32f) return;
    const char* src = reinterpret_cast<const char*>(source);
    char* dst = static_cast<char*>(destination);
    const int64_t sourceGap = sourceStride - 4 * width;

    uint32_t d = kRowDitherSeed;
    OffsetStream offsets16; // carried across the rows of the call
    int64_t block = 0;
    int64_t offset = 0;
    for (int64_t y = 0; y < height; ++y) {
        if (y + 1 < height) prefetchNextRow(src + sourceStride, sourceGap);
        const float* row = reinterpret_cast<const float*>(src);
        switch (kind) {
        case kDepth8u:
            FloatToByteRowDithered(row, DitherTable.data() + block * kDitherBlockSize, offset,
                                   reinterpret_cast<uint8_t*>(dst), width);
            block = (block + 1) % kRowDitherBlocks;
            // Always a multiple of 8 below 256, which keeps the vector dither reads aligned.
            offset = (static_cast<int64_t>(d & 0x7F) + offset + 8) & 0xF8;
            d = signatureStep(d);
            break;
        case kDepth16u:
            floatRowTo16uDithered(row, reinterpret_cast<uint16_t*>(dst), width, offsets16);
            break;
        default:
            CopyBytes(dst, row, 4 * width);
            break;
        }
        src += sourceStride;
        dst += destinationStride;
    }
}
