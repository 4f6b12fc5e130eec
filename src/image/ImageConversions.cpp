/*
 * Converts, resamples and measures an Image's separate sample planes at 8-bit, 16-bit or float
 * depth, handing whole rows to the kernels of RowConversions and RowPrimitives. collectPlanes
 * lists the planes an operation visits in a fixed order. copyRect and resampleTo first allocate
 * the destination with this image's mono and alpha shape, then walk the source and destination
 * lists with the same index. setGamma and setScanType rewrite samples in place and then call
 * updateSignature; updateValueRange skips its scan while rangeSignature still equals signature.
 * Scratch memory comes from the allocator (bin bounds) or from a caller's GrowingMemoryStack
 * (field reordering), and both are released before the method returns.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Allocator.h"
#include "core/MemoryStack.h"
#include "core/ProcessorTopology.h"
#include "image/Image.h"
#include "image/RowConversions.h"
#include "image/RowPrimitives.h"

namespace {

// Tags handed to Malloc with the column and row bound arrays of BinBounds.
constexpr uint32_t kColumnBoundsTag = 0xF8C015C9;
constexpr uint32_t kRowBoundsTag = 0xA910C941;
// Single-precision 1/255, the divisor of the squaring curve in setGamma, used by the scalar tail
// and passed to SignedPowerRow as its final factor.
constexpr float kInv255 = 0.003921569f;

// Round to nearest with ties to even for 0 <= v < 2^23: after adding 2^23 no fraction bits are left,
// so the addition itself rounds (in the default rounding mode), and the loop stays vectorisable.
inline float roundHalfEven(float v) {
    // Example: 2.5 + 8388608 = 8388610.5 lies halfway between two floats and rounds to the even
    // 8388610, so the result is 2; 3.5 gives 4.
    return (v + 8388608.0f) - 8388608.0f;
}

// Maps the 0..255 float scale onto 0..65535 by multiplying by 257 (255 * 257 = 65535), rounding
// ties to even. Example: 1.0 gives 257, 127.5 gives 32767.5 which rounds to 32768, and 300
// saturates to 65535.
inline uint16_t floatTo16(float x) {
    const float v = x * 257.0f;
    if (!(v > 0.0f)) return 0; // negatives and NaN
    if (v >= 65535.0f) return 65535;
    return static_cast<uint16_t>(roundHalfEven(v));
}

// Converts n samples of one row. srcDepth and dstDepth are 0, 1 or 2 for 8-bit, 16-bit and float,
// and the key srcDepth * 3 + dstDepth picks one of nine cases; for example, 16-bit to float is 1 *
// 3 + 2 = 5. The same-depth cases are byte copies of n, 2n or 4n bytes, and keys outside 0..8 do
// nothing, which ConvertSampleRect rules out with validDepth.
void convertRow(const void* src, int32_t srcDepth, void* dst, int32_t dstDepth, int64_t n) {
    const auto* s8 = static_cast<const uint8_t*>(src);
    const auto* s16 = static_cast<const uint16_t*>(src);
    const auto* s32 = static_cast<const float*>(src);
    auto* d8 = static_cast<uint8_t*>(dst);
    auto* d16 = static_cast<uint16_t*>(dst);
    auto* d32 = static_cast<float*>(dst);
    switch (srcDepth * 3 + dstDepth) {
    case 0:
        CopyBytes(dst, src, n);
        break;
    case 1:
        // Shifting up by 8 bits puts the byte in the high half, so 255 becomes 65280 rather than
        // 65535, and the low byte is always zero.
        for (int64_t i = 0; i < n; ++i) d16[i] = static_cast<uint16_t>(s8[i] << 8);
        break;
    case 2:
        U8ToFloatRow(s8, d32, n);
        break;
    case 3:
        // Keeps only the high byte, truncating: 65535 gives 255 and 511 gives 1.
        for (int64_t i = 0; i < n; ++i) d8[i] = static_cast<uint8_t>(s16[i] >> 8);
        break;
    case 4:
        CopyBytes(dst, src, 2 * n);
        break;
    case 5:
        // Scales by kSample16ToFloat, the same factor pixelAt and channelMeans apply to 16-bit
        // data.
        for (int64_t i = 0; i < n; ++i) d32[i] = static_cast<float>(s16[i]) * kSample16ToFloat;
        break;
    case 6:
        // FloatToByteRow clamps to 0..255 and rounds in the current rounding mode.
        FloatToByteRow(s32, d8, n);
        break;
    case 7:
        for (int64_t i = 0; i < n; ++i) d16[i] = floatTo16(s32[i]);
        break;
    case 8:
        CopyBytes(dst, src, 4 * n);
        break;
    default:
        break;
    }
}

// The depth kinds accepted by conversion and statistics: 0, 1 and 2, matching the three source
// rows of convertRow's switch.
bool validDepth(int32_t kind) {
    return kind >= 0 && kind <= 2;
}

// The planes an operation visits: R; G and B unless mono; alpha when present.
int collectPlanes(const Image& image, void** out) {
    // out must have room for four pointers, and the count is 1 to 4. Example: a mono image with
    // alpha gives two entries, planes[0] then planes[3], so index 1 of the list is alpha, not G.
    int count = 0;
    out[count++] = image.planes[0];
    if (!image.mono) {
        out[count++] = image.planes[1];
        out[count++] = image.planes[2];
    }
    if (image.planes[3]) out[count++] = image.planes[3];
    return count;
}

// Bin bounds of the area-average resampler: b[j] = trunc(j * (from / to)) in single precision, b[to] = from.
void fillBounds(int64_t* b, int64_t from, int64_t to) {
    // b must hold to + 1 entries; with to <= 0 nothing is written, not even b[0]. Example: from =
    // 10, to = 4 gives a ratio of 2.5 and b = [0, 2, 5, 7, 10], bins of 2, 3, 2 and 3 source
    // samples. Enlarging from = 3 to to = 6 gives b = [0, 0, 1, 1, 2, 2, 3], where every other bin
    // is empty.
    if (to <= 0) return;
    const float ratio = static_cast<float>(from) / static_cast<float>(to);
    for (int64_t j = 0; j < to; ++j) {
        const int64_t v = static_cast<int64_t>(static_cast<float>(j) * ratio);
        // Float rounding must never push a lower bound onto the end of the source.
        b[j] = from > 0 ? std::min(v, from - 1) : 0;
    }
    // The closing bound is exact, so the last bin reaches the final source row or column.
    b[to] = from;
}

// Column and row bounds, from the allocator and freed on every way out.
struct BinBounds {
    // Allocates max(w, 0) + 1 and max(h, 0) + 1 eight-byte entries, so even a zero or negative
    // target size gets a one-entry array, then fills both arrays. The destructor frees them, and
    // because copying is deleted the arrays are never freed twice.
    BinBounds(int64_t W, int64_t w, int64_t H, int64_t h)
        : bx(static_cast<int64_t*>(Malloc((std::max<int64_t>(w, 0) + 1) * 8, kColumnBoundsTag))),
          by(static_cast<int64_t*>(Malloc((std::max<int64_t>(h, 0) + 1) * 8, kRowBoundsTag))) {
        fillBounds(bx, W, w);
        fillBounds(by, H, h);
    }
    ~BinBounds() {
        Free(bx);
        Free(by);
    }
    BinBounds(const BinBounds&) = delete;
    BinBounds& operator=(const BinBounds&) = delete;
    int64_t* bx;
    int64_t* by;
};

// An empty bin (enlarging) takes the single row or column at its lower bound.
inline int64_t binEnd(const int64_t* b, int64_t k) {
    // Example with the enlarging bounds [0, 0, 1, 1, 2, 2, 3]: bin 0 is [0, 0) and becomes [0, 1),
    // bin 1 is [0, 1) and stays, so each source sample is used for two outputs.
    return std::max(b[k + 1], b[k] + 1);
}

// Mean of each bin of an 8-bit or 16-bit plane; src has a row stride of W samples and dst is
// packed w by h. The integer division truncates, so a 2 by 3 bin summing to 13 gives 2.
template <typename T>
void resampleInteger(const T* src, int64_t W, T* dst, int64_t w, int64_t h, const BinBounds& bounds) {
    for (int64_t i = 0; i < h; ++i) {
        const int64_t r0 = bounds.by[i], r1 = binEnd(bounds.by, i);
        for (int64_t j = 0; j < w; ++j) {
            const int64_t c0 = bounds.bx[j], c1 = binEnd(bounds.bx, j);
            int64_t sum = 0;
            for (int64_t r = r0; r < r1; ++r) {
                const T* row = src + r * W;
                for (int64_t c = c0; c < c1; ++c) sum += row[c];
            }
            dst[i * w + j] = static_cast<T>(sum / ((r1 - r0) * (c1 - c0)));
        }
    }
}

// Uses the same bins as resampleInteger but takes a float mean with no truncation. count adds 1
// per sample, so it equals the bin area exactly for bins below 2^24 samples.
void resampleFloat(const float* src, int64_t W, float* dst, int64_t w, int64_t h, const BinBounds& bounds) {
    for (int64_t i = 0; i < h; ++i) {
        const int64_t r0 = bounds.by[i], r1 = binEnd(bounds.by, i);
        for (int64_t j = 0; j < w; ++j) {
            const int64_t c0 = bounds.bx[j], c1 = binEnd(bounds.bx, j);
            // Single precision, rows top to bottom and each row right to left: the order fixes the bits.
            float sum = 0.0f, count = 0.0f;
            for (int64_t r = r0; r < r1; ++r) {
                const float* row = src + r * W;
                for (int64_t c = c1 - 1; c >= c0; --c) {
                    sum += row[c];
                    count += 1.0f;
                }
            }
            dst[i * w + j] = sum / count;
        }
    }
}

// Field conversion of one plane; H is the height rounded down to even, rows are rowBytes long.
void rowsToFields(uint8_t* p, uint8_t* scratch, int64_t H, int64_t rowBytes) {
    // Reorders rows in place so the even rows fill the top half and the odd rows the bottom half;
    // with H = 6, rows 0..5 end up as 0, 2, 4, 1, 3, 5. scratch holds the odd rows while the even
    // ones are gathered, and row 0 never moves, so the middle loop starts at 1.
    const int64_t half = H / 2;
    for (int64_t i = 0; i < half; ++i)
        CopyBytes(scratch + i * rowBytes, p + (2 * i + 1) * rowBytes, rowBytes);
    // Ascending, so an even row is read (at step k/2) before it is written over (at step k).
    for (int64_t k = 1; k < half; ++k) CopyBytes(p + k * rowBytes, p + 2 * k * rowBytes, rowBytes);
    for (int64_t i = 0; i < half; ++i) CopyBytes(p + (half + i) * rowBytes, scratch + i * rowBytes, rowBytes);
}

// Undoes rowsToFields: the bottom half (the odd rows) goes to scratch, the top half spreads out to
// the even rows, and scratch then fills the odd rows, so 0, 2, 4, 1, 3, 5 becomes 0, 1, 2, 3, 4,
// 5.
void fieldsToRows(uint8_t* p, uint8_t* scratch, int64_t H, int64_t rowBytes) {
    const int64_t half = H / 2;
    for (int64_t i = 0; i < half; ++i) CopyBytes(scratch + i * rowBytes, p + (half + i) * rowBytes, rowBytes);
    // Descending, so row k is written only after it has been read as the source of row 2k.
    for (int64_t k = H - 2; k >= 2; k -= 2) CopyBytes(p + k * rowBytes, p + (k / 2) * rowBytes, rowBytes);
    for (int64_t i = 0; i < half; ++i)
        CopyBytes(p + (2 * i + 1) * rowBytes, scratch + i * rowBytes, rowBytes);
}

// Returns the share of samples at the most frequent of 256 levels when one side of that level
// holds more than ten times the other, or the level holds over half the samples; otherwise it
// returns 0. 16-bit samples are binned by their high byte. Float samples are mapped linearly from
// [min(lo, 0), max(hi, 255)] onto 0..255, so a float range of -10..300 is spread over the 255
// levels.
float clippingFraction(const void* plane, int32_t kind, int64_t n) {
    int64_t histogram[256] = {};
    if (kind == kDepth8u) {
        const auto* p = static_cast<const uint8_t*>(plane);
        for (int64_t i = 0; i < n; ++i) ++histogram[p[i]];
    } else if (kind == kDepth16u) {
        const auto* p = static_cast<const uint16_t*>(plane);
        for (int64_t i = 0; i < n; ++i) ++histogram[p[i] >> 8];
    } else {
        const auto* p = static_cast<const float*>(plane);
        float lo = 0.0f, hi = 0.0f;
        if (n > 0) {
            MinMaxRow(p, &lo, &hi, n);
            // A constant float plane counts as fully clipped and returns 1 without building a
            // histogram.
            if (lo == hi) return 1.0f;
        }
        lo = std::min(lo, 0.0f);
        hi = std::max(hi, 255.0f);
        const float scale = 255.0f / (hi - lo);
        for (int64_t i = 0; i < n; ++i) {
            float v = (p[i] - lo) * scale;
            // Infinities and NaN samples can give NaN here; clamp before turning it into an index.
            v = v > 0.0f ? std::min(v, 255.0f) : 0.0f;
            ++histogram[static_cast<int>(roundHalfEven(v))];
        }
    }

    int peak = 0;
    // The strict > keeps the lowest level among equal counts.
    for (int level = 1; level < 256; ++level) {
        if (histogram[level] > histogram[peak]) peak = level;
    }
    int64_t below = 0, above = 0;
    for (int level = 0; level < peak; ++level) below += histogram[level];
    for (int level = peak + 1; level < 256; ++level) above += histogram[level];
    const int64_t top = histogram[peak];
    // Example with n = 100: a peak at 255 holding 30, with 70 below and 0 above, gives 0 * 10 <
    // 70, so 0.3 is returned. A peak holding 40 with 30 on each side passes no test and gives 0.
    // With n = 0 every count is zero and the result is 0.
    if (below * 10 < above || above * 10 < below || n < 2 * top) {
        return static_cast<float>(static_cast<double>(top) / static_cast<double>(n));
    }
    return 0.0f;
}

} // namespace

// Converts a rectangle row by row between the depth kinds of convertRow; the two strides are in
// bytes and may differ, and a height of 0 or less converts nothing.
void ConvertSampleRect(const void* src, int32_t srcDepth, int64_t srcStrideBytes, void* dst, int32_t dstDepth,
                       int64_t dstStrideBytes, int64_t width, int64_t height) {
    if (!validDepth(srcDepth) || !validDepth(dstDepth) || width <= 0) return;
    for (int64_t r = 0; r < height; ++r) {
        convertRow(static_cast<const uint8_t*>(src) + r * srcStrideBytes, srcDepth,
                   static_cast<uint8_t*>(dst) + r * dstStrideBytes, dstDepth, width);
    }
}

// The destination is allocated rectWidth by rectHeight at destinationDepth and filled packed.
// offset and the source stride width * bytesPerSample place the rectangle inside each full source
// plane; for example, x = 3, y = 2 in a 16-bit image of width 100 starts at byte (3 + 200) * 2 =
// 406.
void Image::copyRect(int64_t x, int64_t y, int64_t rectWidth, int64_t rectHeight, Image& destination,
                     int32_t destinationDepth) const {
    if (!allocated) return;
    destination.allocate(rectWidth, rectHeight, destinationDepth, mono, hasAlpha(), false);
    void* from[4];
    void* to[4];
    const int count = collectPlanes(*this, from);
    collectPlanes(destination, to);
    const int64_t offset = (x + y * width) * bytesPerSample;
    for (int k = 0; k < count; ++k) {
        ConvertSampleRect(static_cast<const uint8_t*>(from[k]) + offset, depthKind, width * bytesPerSample,
                          to[k], destinationDepth, rectWidth * destination.bytesPerSample, rectWidth,
                          rectHeight);
    }
}

// Treats each whole plane as one row of width * height samples with height 1, so the strides are
// never used to step. R, G and B come from planes 0, 1 and 2.
void Image::toFloatRGB(float* r, float* g, float* b) const {
    const int64_t n = width * height;
    float* out[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) {
        ConvertSampleRect(planes[k], depthKind, n * bytesPerSample, out[k], kDepth32f, n * 4, n, 1);
    }
}

// The same single-row conversion, for planes[0] alone.
void Image::firstPlaneToFloat(float* out) const {
    const int64_t n = width * height;
    ConvertSampleRect(planes[0], depthKind, n * bytesPerSample, out, kDepth32f, n * 4, n, 1);
}

// Reads the pixel at offset x + y * width. 8-bit samples stay on the 0..255 scale, 16-bit ones are
// scaled by kSample16ToFloat and floats are returned as stored; alpha reads 255 unless an alpha
// plane exists.
void Image::pixelAt(int64_t x, int64_t y, float* r, float* g, float* b, float* a) const {
    const int64_t p = x + y * width;
    auto sample = [&](const void* plane, float* out) {
        switch (depthKind) {
        case kDepth8u:
            *out = static_cast<float>(static_cast<const uint8_t*>(plane)[p]);
            break;
        case kDepth16u:
            *out = static_cast<float>(static_cast<const uint16_t*>(plane)[p]) * kSample16ToFloat;
            break;
        case kDepth32f:
            *out = static_cast<const float*>(plane)[p];
            break;
        default:
            break;
        }
    };
    sample(planes[0], r);
    sample(planes[1], g);
    sample(planes[2], b);
    *a = 255.0f;
    if (planes[3]) sample(planes[3], a);
}

// Only float images change. Asking for kGammaSqrt while the label is kGammaAsSupplied or
// kGammaSqrt, or for kGammaLinear while already linear, does nothing, and an unallocated image
// only takes the new label. Any other change transforms the samples: from linear with the signed
// curve sign(x) * sqrt(255 |x|), otherwise with x * |x| / 255. gammaKind then becomes target.
void Image::setGamma(int32_t target) {
    if (depthKind != kDepth32f) return;
    const int32_t current = gammaKind;
    if ((current == kGammaAsSupplied || current == kGammaSqrt) && target == kGammaSqrt) return;
    if (current == kGammaLinear && target == kGammaLinear) return;
    if (!allocated) {
        gammaKind = target;
        return;
    }

    // Example: a linear 64 becomes sqrt(255 * 64) = sqrt(16320), about 127.75, and squaring that
    // and dividing by 255 gives about 64 again.
    const bool toSqrt = current == kGammaLinear;
    const int64_t n = width * height;
    const int planeCount = mono ? 1 : 3;
    for (int k = 0; k < planeCount; ++k) {
        float* p = static_cast<float*>(planes[k]);
        int64_t i = 0;
        // The first n & ~3 samples go through SignedPowerRow, whose power is built from rational
        // formulas, and the remaining 0 to 3 go through std::sqrt or the plain product. For
        // example, n = 10 sends 8 samples one way and 2 the other.
        if (useSSE2() && n >= 4) {
            i = n & ~int64_t{3};
            if (toSqrt) {
                SignedPowerRow(p, p, 255.0f, 0.5f, 1.0f, i);
            } else {
                SignedPowerRow(p, p, 1.0f, 2.0f, kInv255, i);
            }
        }
        for (; i < n; ++i) {
            const float x = p[i];
            p[i] = toSqrt ? std::copysign(std::sqrt(255.0f * std::fabs(x)), x) : x * std::fabs(x) * kInv255;
        }
    }
    gammaKind = target;
    // Marks the samples as changed, so the next updateValueRange rescans.
    updateSignature();
}

// Between kScanInterlaced1 and kScanInterlaced2 only the label swaps, and any other target from
// those labels is ignored. From kScanProgressive the planes are split into fields and from
// kScanFields they are merged back into rows, whatever the target; from any other label only the
// label changes.
void Image::setScanType(int32_t target, GrowingMemoryStack& stack) {
    const int32_t current = scanType;
    if (target == current) return;
    if (!allocated) {
        scanType = target;
        return;
    }
    // The two interlaced labels only turn into each other; the samples stay.
    if (current == kScanInterlaced1 || current == kScanInterlaced2) {
        // current is one of the two labels, so the sum minus current is the other one.
        if (target == kScanInterlaced1 + kScanInterlaced2 - current) scanType = target;
        return;
    }

    // Room for half the rows of one plane, reused for each plane and popped before returning.
    // Example: width 4, height 5 at one byte per sample gives 10 bytes, of which the 2 odd rows of
    // 4 bytes use 8.
    auto* scratch = static_cast<uint8_t*>(stack.push(width * height / 2 * bytesPerSample, 0));
    const int64_t rowBytes = width * bytesPerSample;
    const int64_t evenHeight = height & ~int64_t{1}; // an odd last row stays where it is
    void* list[4];
    const int count = collectPlanes(*this, list);
    for (int k = 0; k < count; ++k) {
        auto* p = static_cast<uint8_t*>(list[k]);
        if (current == kScanProgressive) {
            rowsToFields(p, scratch, evenHeight, rowBytes);
        } else if (current == kScanFields) {
            fieldsToRows(p, scratch, evenHeight, rowBytes);
        }
    }
    scanType = target;
    updateSignature();
    stack.pop();
}

// Releases the destination, then gives it newWidth by newHeight planes of this image's depth, mono
// and alpha shape. Each output sample is the mean of its area bin.
void Image::resampleTo(Image& destination, int64_t newWidth, int64_t newHeight) const {
    if (!allocated) return;
    destination.release();
    destination.allocate(newWidth, newHeight, depthKind, mono, hasAlpha(), false);
    // One set of bounds serves every plane, since all planes share this image's size.
    const BinBounds bounds(width, newWidth, height, newHeight);
    void* from[4];
    void* to[4];
    const int count = collectPlanes(*this, from);
    collectPlanes(destination, to);
    for (int k = 0; k < count; ++k) {
        switch (depthKind) {
        case kDepth8u:
            resampleInteger(static_cast<const uint8_t*>(from[k]), width, static_cast<uint8_t*>(to[k]),
                            newWidth, newHeight, bounds);
            break;
        case kDepth16u:
            resampleInteger(static_cast<const uint16_t*>(from[k]), width, static_cast<uint16_t*>(to[k]),
                            newWidth, newHeight, bounds);
            break;
        case kDepth32f:
            resampleFloat(static_cast<const float*>(from[k]), width, static_cast<float*>(to[k]), newWidth,
                          newHeight, bounds);
            break;
        default:
            break;
        }
    }
}

// Area-resamples one caller-supplied float plane, laid out at this image's width and height, into
// a packed newWidth by newHeight buffer.
void Image::resamplePlane(const float* source, float* destination, int64_t newWidth,
                          int64_t newHeight) const {
    const BinBounds bounds(width, newWidth, height, newHeight);
    resampleFloat(source, width, destination, newWidth, newHeight, bounds);
}

// Sets headerOnly even when nothing is freed. When external is set the planes are neither freed
// nor nulled, and for mono images planes 1 and 2 are nulled but not freed.
void Image::dropPixels() {
    headerOnly = true;
    if (!allocated || external) return;
    if (planes[0]) Free(planes[0]);
    if (!mono) {
        if (planes[1]) Free(planes[1]);
        if (planes[2]) Free(planes[2]);
    }
    if (planes[3]) Free(planes[3]);
    planes[0] = planes[1] = planes[2] = planes[3] = nullptr;
    allocated = false;
}

void Image::updateValueRange() {
    // The cached ranges are reused while rangeSignature matches signature; setGamma and
    // setScanType call updateSignature after rewriting samples.
    if (allocated && rangeSignature == signature) return;
    for (int k = 0; k < 3; ++k) rangeMin[k] = rangeMax[k] = 0.0f;
    if (!allocated) {
        rangeSignature = 0;
        return;
    }
    const int64_t n = width * height;
    // 8-bit and 16-bit ranges stay in raw units, so a 16-bit maximum can be 65535; channelMeans,
    // by contrast, rescales 16-bit means.
    for (int k = 0; k < 3; ++k) {
        if (depthKind == kDepth8u) {
            const auto* p = static_cast<const uint8_t*>(planes[k]);
            uint8_t lo = 255, hi = 0;
            for (int64_t i = 0; i < n; ++i) {
                lo = std::min(lo, p[i]);
                hi = std::max(hi, p[i]);
            }
            rangeMin[k] = lo;
            rangeMax[k] = hi;
        } else if (depthKind == kDepth16u) {
            const auto* p = static_cast<const uint16_t*>(planes[k]);
            uint16_t lo = 65535, hi = 0;
            for (int64_t i = 0; i < n; ++i) {
                lo = std::min(lo, p[i]);
                hi = std::max(hi, p[i]);
            }
            rangeMin[k] = lo;
            rangeMax[k] = hi;
        } else if (depthKind == kDepth32f) {
            // The scan starts from 255 and 0, so those bound the result; NaN samples are passed over.
            float lo = 255.0f, hi = 0.0f;
            if (n > 0) MinMaxRow(static_cast<const float*>(planes[k]), &lo, &hi, n);
            rangeMin[k] = std::min(lo, 255.0f);
            rangeMax[k] = std::max(hi, 0.0f);
        }
    }
    // Records which sample state these ranges describe.
    rangeSignature = signature;
}

// Smallest minimum and largest maximum over the three channels, refreshing the cache first.
void Image::valueRange(float* minimum, float* maximum) {
    updateValueRange();
    *minimum = std::min({rangeMin[0], rangeMin[1], rangeMin[2]});
    *maximum = std::max({rangeMax[0], rangeMax[1], rangeMax[2]});
}

// Leaves means untouched when the image has no pixels or an unknown depth. Sums are kept in
// double; 8-bit means stay on 0..255 and 16-bit means are scaled by kSample16ToFloat.
void Image::channelMeans(float* means) const {
    if (!allocated || headerOnly || !validDepth(depthKind)) return;
    const int64_t n = width * height;
    for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        if (depthKind == kDepth8u) {
            const auto* p = static_cast<const uint8_t*>(planes[k]);
            for (int64_t i = 0; i < n; ++i) sum += p[i];
        } else if (depthKind == kDepth16u) {
            const auto* p = static_cast<const uint16_t*>(planes[k]);
            for (int64_t i = 0; i < n; ++i) sum += p[i];
        } else {
            const auto* p = static_cast<const float*>(planes[k]);
            for (int64_t i = 0; i < n; ++i) sum += p[i];
        }
        // No samples give 0 rather than 0/0.
        double mean = n > 0 ? sum / static_cast<double>(n) : 0.0;
        if (depthKind == kDepth16u) mean *= static_cast<double>(kSample16ToFloat);
        means[k] = static_cast<float>(mean);
    }
}

// One fraction per colour channel from clippingFraction. An empty image gets 0 for each channel,
// while an unallocated image or an unknown depth leaves fractions untouched.
void Image::clippingFractions(float* fractions) const {
    if (!allocated || !validDepth(depthKind)) return;
    const int64_t n = width * height;
    for (int k = 0; k < 3; ++k) fractions[k] = n > 0 ? clippingFraction(planes[k], depthKind, n) : 0.0f;
}
