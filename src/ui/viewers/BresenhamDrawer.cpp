/*
 * Draws a source image into a 32-bit toolkit image at a given zoom and scroll area, mapping each
 * target pixel to one source pixel by Bresenham integer stepping instead of floating-point
 * division. draw works row by row: it resamples every plane it needs into float row buffers taken
 * from a memory stack, optionally splices in or mixes an alternative image inside a rectangle
 * (mixed through an overlay mask when there is one), then packs the rows into 0xFFRRGGBB words
 * through the scale/offset transforms, blending alpha over a grey background. Each packing step
 * has a plain loop and a four-pixel vector loop that give the same words. pixelValuesAt reports
 * the unscaled values at one source pixel, following the same alternative-image and mask rules.
 */
#include "ui/viewers/BresenhamDrawer.h"

#include <QImage>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/MemoryStack.h"
#include "core/ProcessorTopology.h"
#include "image/ColorModel.h"
#include "image/Image.h"
#include "ui/viewers/ImageWithLevels.h"
#include "ui/viewers/ViewerGeometry.h"
#include "ui/widgets/ApplicationStylist.h"

namespace {

// Tag under which draw pushes its scratch buffers onto the memory stack.
constexpr uint32_t kDrawerRowsTag = 0x44525752;
// The multiplier for 1/255; the plain and vector paths both multiply by it rather than divide, so
// the two give the same words.
constexpr float kInv255 = 0.003921569f;
// What a plane that is not there reads as.
constexpr float kAbsentSample = 127.0f;
// The toolkit's 32-bit RGB format keeps 0xFF in the top byte; with 0 there a copy into a surface with
// alpha would come out transparent.
constexpr uint32_t kOpaque = 0xFF000000u;
// Scaled sizes and first target positions beyond this are refused (or clamped), so that every product of
// the stepping stays far inside 64 bits.
constexpr double kMaxScaledSize = 2147483647.0;
// Stepper computes size * first; with first clamped to 2^40 the product stays far from overflow
// for the image sizes used.
constexpr int64_t kMaxTargetStart = int64_t{1} << 40;

// Plain (non-vector) clamp and rounding, with the vector instructions' semantics: max(x, 0) is x only when
// x > 0 (so NaN becomes 0), then the nearest integer with ties to even. Adding and taking away 1.5 * 2^23
// rounds a value of 0..255 to an integer in the current (nearest-even) mode, as the vector conversion does,
// without a library call.
inline uint32_t toByte(float x) {
    constexpr float kRounder = 12582912.0f;
    // Written as comparisons rather than std::max so that NaN fails x > 0 and becomes 0. Example:
    // 2.5 + 12582912 rounds to the even 12582914, so 2.5 gives 2, while 3.5 gives 4.
    x = x > 0.0f ? x : 0.0f;
    x = x < 255.0f ? x : 255.0f;
    return static_cast<uint32_t>((x + kRounder) - kRounder);
}

// True only for an image that has pixel storage and a depth kind from kDepth8u to kDepth32f;
// anything else is treated as nothing to draw.
bool holdsSamples(const Image* image) {
    return image && image->holdsPixels() && image->depthKind >= kDepth8u && image->depthKind <= kDepth32f;
}

// Inclusive pixel rectangle in 64-bit coordinates.
struct Span {
    // All four bounds are inclusive, so {0, 0, -1, -1} is the empty span draw and pixelValuesAt
    // start from.
    int64_t left, top, right, bottom;
    bool empty() const { return right < left || bottom < top; }
    // The intersection; disjoint spans give an empty result rather than a negative-size one, which
    // empty() detects.
    Span operator&(const Span& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
    bool contains(int64_t x, int64_t y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// True when inner lies wholly within outer; used to read an alternative levels image only when it
// spans the whole alternative region.
bool covers(const Span& outer, const Span& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

Span spanOf(const QRect& r) {
    return {r.left(), r.top(), r.right(), r.bottom()};
}
// The pixels an image covers when its top-left pixel lies at (left, top).
Span extentAt(const Image* image, int64_t left, int64_t top) {
    // Example: a 100 x 50 image placed at (10, 20) covers columns 10..109 and rows 20..69.
    return {left, top, left + image->width - 1, top + image->height - 1};
}

// One plane as the row resampler reads it: the samples (null: a run of `fill`), their depth kind, the row
// stride in samples, and where the plane's pixel (0, 0) lies in source coordinates.
struct PlaneRef {
    // Left null, the plane reads as `fill` for every sample; that is how planes that are absent or
    // refused are drawn.
    const void* data = nullptr;
    int32_t depth = kDepth8u;
    int64_t stride = 0;
    // Set to the placement of an alternative image, so that source columns and rows can be used
    // directly to index it.
    int64_t originX = 0;
    int64_t originY = 0;
    float fill = kAbsentSample;
};

// The stride is the image width, so rows are taken to be tightly packed.
PlaneRef planeOf(const Image* image, int index, int64_t originX = 0, int64_t originY = 0) {
    PlaneRef ref;
    ref.data = image->planes[index];
    ref.depth = image->depthKind;
    ref.stride = image->width;
    ref.originX = originX;
    ref.originY = originY;
    return ref;
}

inline float sampleValue(uint8_t v) {
    return static_cast<float>(v);
}
inline float sampleValue(uint16_t v) {
    // Sixteen-bit samples are scaled into the same range as the other depths by kSample16ToFloat.
    return static_cast<float>(v) * kSample16ToFloat;
}
inline float sampleValue(float v) {
    return v;
}

// Gathers n samples of one row through the column table; column c of the source is row[c - shift].
template <class T> void gatherRun(const T* row, const int64_t* cols, int64_t shift, float* out, int64_t n) {
    // Four samples per pass, then one at a time for the up to three left over.
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const float a = sampleValue(row[cols[i] - shift]);
        const float b = sampleValue(row[cols[i + 1] - shift]);
        const float c = sampleValue(row[cols[i + 2] - shift]);
        const float d = sampleValue(row[cols[i + 3] - shift]);
        out[i] = a;
        out[i + 1] = b;
        out[i + 2] = c;
        out[i + 3] = d;
    }
    for (; i < n; ++i) out[i] = sampleValue(row[cols[i] - shift]);
}

// The same with the integer-to-float conversion done four at a time (exact either way, so the words
// match the plain gather's).
void gatherRunSse2(const uint8_t* row, const int64_t* cols, int64_t shift, float* out, int64_t n) {
    const __m128i zero = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        // The four bytes are packed into one 32-bit word, widened to four 32-bit lanes against
        // zero and converted in one instruction.
        const uint32_t packed = uint32_t{row[cols[i] - shift]} | uint32_t{row[cols[i + 1] - shift]} << 8 |
                                uint32_t{row[cols[i + 2] - shift]} << 16 |
                                uint32_t{row[cols[i + 3] - shift]} << 24;
        const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(packed));
        const __m128i lanes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
        _mm_storeu_ps(out + i, _mm_cvtepi32_ps(lanes));
    }
    gatherRun(row, cols + i, shift, out + i, n - i);
}

void gatherRunSse2(const uint16_t* row, const int64_t* cols, int64_t shift, float* out, int64_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128 factor = _mm_set1_ps(kSample16ToFloat);
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint64_t packed = uint64_t{row[cols[i] - shift]} | uint64_t{row[cols[i + 1] - shift]} << 16 |
                                uint64_t{row[cols[i + 2] - shift]} << 32 |
                                uint64_t{row[cols[i + 3] - shift]} << 48;
        // Four 16-bit samples fill the low 64 bits; one unpack against zero widens them to 32-bit
        // lanes before conversion and scaling.
        const __m128i lanes = _mm_unpacklo_epi16(_mm_cvtsi64_si128(static_cast<long long>(packed)), zero);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(lanes), factor));
    }
    gatherRun(row, cols + i, shift, out + i, n - i);
}

// At zoom 1 the columns follow one another: a straight conversion the compiler vectorises.
template <class T> void copyRun(const T* row, float* out, int64_t n) {
    for (int64_t i = 0; i < n; ++i) out[i] = sampleValue(row[i]);
}

template <class T>
void resampleTyped(const T* samples, const PlaneRef& plane, int64_t row, const int64_t* cols, bool contiguous,
                   float* out, int64_t n) {
    // The row is taken relative to the plane's origin, so an alternative plane placed at altRect
    // reads its own row r - top.
    const T* line = samples + (row - plane.originY) * plane.stride;
    // contiguous means the columns step by exactly one, so only the first column table entry is
    // needed.
    if (contiguous)
        copyRun(line + (cols[0] - plane.originX), out, n);
    else if constexpr (!std::is_same_v<T, float>)
        useSSE2() ? gatherRunSse2(line, cols, plane.originX, out, n)
                  : gatherRun(line, cols, plane.originX, out, n);
    else
        gatherRun(line, cols, plane.originX, out, n);
}

// Resamples n target columns (source columns `cols`) of source row `row` from the plane.
void resampleRun(const PlaneRef& plane, int64_t row, const int64_t* cols, bool contiguous, float* out,
                 int64_t n) {
    // Empty or negative runs, e.g. an empty left or right run beside the alternative region, do
    // nothing.
    if (n <= 0) return;
    // A plane without data yields a constant row, 127 by default or 255 for an opaque alternative
    // alpha.
    if (!plane.data) {
        std::fill(out, out + n, plane.fill);
        return;
    }
    switch (plane.depth) {
    case kDepth8u:
        resampleTyped(static_cast<const uint8_t*>(plane.data), plane, row, cols, contiguous, out, n);
        break;
    case kDepth16u:
        resampleTyped(static_cast<const uint16_t*>(plane.data), plane, row, cols, contiguous, out, n);
        break;
    default:
        resampleTyped(static_cast<const float*>(plane.data), plane, row, cols, contiguous, out, n);
        break;
    }
}

// ---- Packing ----

// One pixel's 0xFFRRGGBB word, its three channel values blended over the background by *alpha / 255
// when alpha is given; the same arithmetic, in the same order, as the four-pixel path below.
inline uint32_t packWord(float c0, float c1, float c2, const float* alpha, float background) {
    // Example: c0 = 200, alpha 51 and background 255 give m = 0.2, rest = 204 and c0 = 40 + 204 =
    // 244; alpha 255 keeps the colour and alpha 0 gives the background.
    if (alpha) {
        const float m = *alpha * kInv255;
        const float rest = background * (1.0f - m);
        c0 = c0 * m + rest;
        c1 = c1 * m + rest;
        c2 = c2 * m + rest;
    }
    // Red goes into bits 16..23, green into 8..15 and blue into 0..7, under the opaque top byte.
    return kOpaque | (toByte(c0) << 16) | (toByte(c1) << 8) | toByte(c2);
}

// Four pixels' three channel values blended over the background by alpha / 255.
inline void blendOverBackground(__m128& c0, __m128& c1, __m128& c2, const float* alpha, __m128 background) {
    // The alpha values are loaded unaligned, four at a time from alpha.
    const __m128 m = _mm_mul_ps(_mm_loadu_ps(alpha), _mm_set1_ps(kInv255));
    const __m128 rest = _mm_mul_ps(background, _mm_sub_ps(_mm_set1_ps(1.0f), m));
    c0 = _mm_add_ps(_mm_mul_ps(c0, m), rest);
    c1 = _mm_add_ps(_mm_mul_ps(c1, m), rest);
    c2 = _mm_add_ps(_mm_mul_ps(c2, m), rest);
}

// Four 0xFFRRGGBB words: each value clamped to 0..255 (max(q, 0) gives 0 for NaN; clamping first keeps
// the conversion in range) and rounded to nearest, ties to even.
inline __m128i packWords(__m128 c0, __m128 c1, __m128 c2) {
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f);
    const __m128i r = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(c0, zero), top));
    const __m128i g = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(c1, zero), top));
    const __m128i b = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(c2, zero), top));
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(g, 8)),
                        _mm_or_si128(b, _mm_set1_epi32(static_cast<int>(kOpaque))));
}

// Handles only whole groups of four; count must already be a multiple of four, which
// packPlanesToRgb32 ensures.
template <bool kAlpha>
void packPlanesSse2(const float* p1, const float* p2, const float* p3, const float* alpha, uint32_t* out,
                    float scale, float offset, float background, int64_t count) {
    const __m128 s = _mm_set1_ps(scale), o = _mm_set1_ps(offset), bg = _mm_set1_ps(background);
    // The scale and offset transform is applied to each channel before blending, in the same order
    // as packWord.
    for (int64_t i = 0; i + 4 <= count; i += 4) {
        __m128 q1 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p1 + i), s), o);
        __m128 q2 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p2 + i), s), o);
        __m128 q3 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(p3 + i), s), o);
        if constexpr (kAlpha) blendOverBackground(q1, q2, q3, alpha + i, bg);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packWords(q1, q2, q3));
    }
}

// One value per pixel through three channel transforms.
template <bool kAlpha>
void packValuePlain(const float* v, const float* alpha, uint32_t* out, const float* scale,
                    const float* offset, float background, int64_t count) {
    // Each channel has its own scale and offset, so one value can be mapped to a colour ramp
    // rather than only to grey.
    for (int64_t i = 0; i < count; ++i)
        out[i] = packWord(v[i] * scale[0] + offset[0], v[i] * scale[1] + offset[1],
                          v[i] * scale[2] + offset[2], kAlpha ? alpha + i : nullptr, background);
}

template <bool kAlpha>
void packValueSse2(const float* v, const float* alpha, uint32_t* out, const float* scale, const float* offset,
                   float background, int64_t count) {
    const __m128 s0 = _mm_set1_ps(scale[0]), s1 = _mm_set1_ps(scale[1]), s2 = _mm_set1_ps(scale[2]);
    const __m128 o0 = _mm_set1_ps(offset[0]), o1 = _mm_set1_ps(offset[1]), o2 = _mm_set1_ps(offset[2]);
    const __m128 bg = _mm_set1_ps(background);
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(v + i);
        __m128 c0 = _mm_add_ps(_mm_mul_ps(x, s0), o0);
        __m128 c1 = _mm_add_ps(_mm_mul_ps(x, s1), o1);
        __m128 c2 = _mm_add_ps(_mm_mul_ps(x, s2), o2);
        if constexpr (kAlpha) blendOverBackground(c0, c1, c2, alpha + i, bg);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packWords(c0, c1, c2));
    }
    // The up to three pixels left over go through the plain loop, whose arithmetic matches, so the
    // row has no seam.
    packValuePlain<kAlpha>(v + i, kAlpha ? alpha + i : nullptr, out + i, scale, offset, background,
                           count - i);
}

void packValueToRgb32(const float* v, const float* alpha, uint32_t* out, const float* scale,
                      const float* offset, float background, int64_t count) {
    // The vector path is taken only when useSSE2() is true; alpha picks the template so the
    // per-pixel test is compiled out.
    if (useSSE2()) {
        if (alpha)
            packValueSse2<true>(v, alpha, out, scale, offset, background, count);
        else
            packValueSse2<false>(v, nullptr, out, scale, offset, background, count);
    } else {
        if (alpha)
            packValuePlain<true>(v, alpha, out, scale, offset, background, count);
        else
            packValuePlain<false>(v, nullptr, out, scale, offset, background, count);
    }
}

// Falls back to white, 255, when there is no application stylist.
float drawerBackground() {
    const ApplicationStylist* stylist = applicationStylist();
    return stylist ? static_cast<float>(stylist->drawerBackgroundLevel()) : 255.0f;
}

inline uint32_t greyWord(float level) {
    const uint32_t v = toByte(level);
    return kOpaque | (v << 16) | (v << 8) | v;
}

// Bresenham stepping of one axis: target position p (0 <= p < scaled) lies on source index
// size * p / scaled; the error term keeps the remainder so that no coordinate drifts.
struct Stepper {
    // index is the current source position; error holds the remainder part of size * p, always
    // kept below scaled.
    int64_t index, error, quotient, remainder, scaled;
    // Example: size 10, scaled 4 and first 1 give index 2, error 2, quotient 2 and remainder 2.
    Stepper(int64_t size, int64_t scaledSize, int64_t first)
        : index(size * first / scaledSize), error(size * first % scaledSize), quotient(size / scaledSize),
          remainder(size % scaledSize), scaled(scaledSize) {}
    // Continuing the example: one step gives index 4 and error 4, which reaches scaled, so error
    // becomes 0 and index 5, equal to 10 * 2 / 4; the next step gives 7, equal to the floor of 30
    // / 4.
    void step() {
        index += quotient;
        error += remainder;
        if (error >= scaled) {
            error -= scaled;
            ++index;
        }
    }
};

// The target positions [begin, end) whose scaled position first + i lies inside 0..scaled - 1.
void validRange(int64_t first, int64_t scaled, int64_t count, int64_t& begin, int64_t& end) {
    // Example: first -3, scaled 10 and count 20 give begin 3 and end 13, so target pixels 3..12
    // show scaled positions 0..9.
    begin = std::clamp<int64_t>(-first, 0, count);
    // Clamping end to at least begin keeps the range empty, never reversed, when the scaled image
    // lies wholly left of or above the target.
    end = std::clamp<int64_t>(scaled - first, begin, count);
}

} // namespace

// Handles any count, including the up to three pixels that packPlanesToRgb32 leaves out.
void packPlanesToRgb32Plain(const float* p1, const float* p2, const float* p3, const float* alpha,
                            uint32_t* out, float scale, float offset, float background, int64_t count) {
    for (int64_t i = 0; i < count; ++i)
        out[i] = packWord(p1[i] * scale + offset, p2[i] * scale + offset, p3[i] * scale + offset,
                          alpha ? alpha + i : nullptr, background);
}

void packPlanesToRgb32(const float* p1, const float* p2, const float* p3, const float* alpha, uint32_t* out,
                       float scale, float offset, float background, int64_t count) {
    // Rounds count down to a multiple of four, e.g. 10 gives 8, and a negative count gives 0; the
    // remaining pixels are left for the caller, as draw does after calling this.
    const int64_t whole = count > 0 ? count & ~int64_t{3} : 0;
    if (!useSSE2())
        packPlanesToRgb32Plain(p1, p2, p3, alpha, out, scale, offset, background, whole);
    else if (alpha)
        packPlanesSse2<true>(p1, p2, p3, alpha, out, scale, offset, background, whole);
    else
        packPlanesSse2<false>(p1, p2, p3, nullptr, out, scale, offset, background, whole);
}

// Without a given stack the drawer creates its own and frees it in the destructor; a given stack
// stays the caller's.
BresenhamDrawer::BresenhamDrawer(const Image* source_, GrowingMemoryStack* stack)
    : source(source_), memoryStack(stack ? stack : new GrowingMemoryStack),
      ownsMemoryStack(stack == nullptr) {}

BresenhamDrawer::~BresenhamDrawer() {
    if (ownsMemoryStack) delete memoryStack;
}

void BresenhamDrawer::draw(QImage* target, const QRectF& area, double zoom) {
    // Only 32-bit targets are drawn, since every pixel is written as one 32-bit word; any other
    // target is left untouched.
    if (!target || target->isNull() || target->depth() != 32) return;
    const int64_t targetWidth = target->width(), targetHeight = target->height();
    uchar* const bits = target->bits();
    const int64_t bytesPerLine = target->bytesPerLine();
    auto scanLine = [&](int64_t j) { return reinterpret_cast<uint32_t*>(bits + j * bytesPerLine); };
    const float background = drawerBackground();
    const uint32_t backgroundWord = greyWord(background);
    auto fillRows = [&](int64_t from, int64_t to) {
        for (int64_t j = from; j < to; ++j) std::fill(scanLine(j), scanLine(j) + targetWidth, backgroundWord);
    };

    // Nothing to draw (no samples, no sensible zoom or area): the background throughout.
    const double scaledWidth = holdsSamples(source) ? static_cast<double>(source->width) * zoom : 0.0;
    // The test below is negated, so a NaN or infinite zoom fails every comparison and yields the
    // plain background. A size of at least 0.5 rounds to at least 1, so Stepper never divides by
    // zero.
    const double scaledHeight = holdsSamples(source) ? static_cast<double>(source->height) * zoom : 0.0;
    const double firstX = zoom * area.x(), firstY = zoom * area.y();
    if (!(scaledWidth >= 0.5 && scaledWidth < kMaxScaledSize && scaledHeight >= 0.5 &&
          scaledHeight < kMaxScaledSize && std::isfinite(firstX) && std::isfinite(firstY))) {
        fillRows(0, targetHeight);
        return;
    }
    const int64_t W = source->width, H = source->height;
    // SW and SH are the scaled size in target pixels; x0 and y0 are the scaled position of the
    // target's first pixel.
    const int64_t SW = roundHalfUp<int64_t>(scaledWidth), SH = roundHalfUp<int64_t>(scaledHeight);
    const int64_t x0 = std::clamp(roundHalfUp<int64_t>(firstX), -kMaxTargetStart, kMaxTargetStart);
    const int64_t y0 = std::clamp(roundHalfUp<int64_t>(firstY), -kMaxTargetStart, kMaxTargetStart);

    // Target pixels outside the scaled image show the background.
    int64_t iBegin, iEnd, jBegin, jEnd;
    validRange(x0, SW, targetWidth, iBegin, iEnd);
    validRange(y0, SH, targetHeight, jBegin, jEnd);
    const int64_t n = iEnd - iBegin;
    // Rows above and below the scaled image are filled once here; the columns beside it are filled
    // per row in the loop.
    fillRows(0, jBegin);
    fillRows(jEnd, targetHeight);
    // A scaled image wholly outside the target leaves only background.
    if (n <= 0 || jEnd <= jBegin) {
        fillRows(jBegin, jEnd);
        return;
    }

    // ---- Which planes the mode reads ----
    enum Packing { kThreePlanes, kOneValue, kYCrCb };
    const bool colour = !source->mono;
    Packing packing = kOneValue;
    int valueCount = 1;
    PlaneRef planes[3], altPlanes[3];
    // Modes 7 to 18 read a precomputed levels image, apart from modes 10 to 15 on a mono source,
    // which take the one-plane branch below.
    const bool levelsMode = mode >= 7 && mode < 19 && !(source->mono && mode >= 10 && mode <= 15);

    // ---- Where the alternative image is shown ----
    Span region{0, 0, -1, -1};
    bool blending = false;
    if (useAlt && holdsSamples(altImage)) {
        // The alternative region is where altRect, the source bounds and the alternative image's
        // own extent overlap; an overlay narrows it further and turns replacement into mask
        // blending.
        region =
            spanOf(altRect) & Span{0, 0, W - 1, H - 1} & extentAt(altImage, altRect.left(), altRect.top());
        if (holdsSamples(overlay)) {
            blending = true;
            region = region & spanOf(overlayRect) & extentAt(overlay, overlayRect.left(), overlayRect.top());
        }
    }
    const bool altUsed = !region.empty();
    const int64_t altLeft = altRect.left(), altTop = altRect.top();

    if (levelsMode) {
        // Modes 7, 10, 13 and 16 read levels plane 0, the next mode of each triple plane 1, the
        // last plane 2.
        const int index = (mode - 7) % 3;
        // A levels image is read only where it covers what is drawn.
        if (holdsSamples(levelsImage) && levelsImage->planes[index] && levelsImage->width >= W &&
            levelsImage->height >= H)
            planes[0] = planeOf(levelsImage, index);
        // Without a usable levels plane, planes[0] keeps null data and the row reads as
        // kAbsentSample.
        if (altUsed && holdsSamples(altLevelsImage) && altLevelsImage->planes[index] &&
            covers(extentAt(altLevelsImage, altLeft, altTop), region))
            altPlanes[0] = planeOf(altLevelsImage, index, altLeft, altTop);
    } else if (colour && (mode == 0 || (mode >= 4 && mode <= 6))) {
        // Mode 0 packs the three planes as they are; modes 4 to 6 convert to YCrCb per row and
        // show one of the three results.
        packing = mode == 0 ? kThreePlanes : kYCrCb;
        valueCount = 3;
        for (int k = 0; k < 3; ++k) {
            planes[k] = planeOf(source, k);
            if (altUsed) altPlanes[k] = planeOf(altImage, k, altLeft, altTop);
        }
    } else {
        // One plane: red for modes 0 and 1, green for 2, blue for the others (a mono image has only one).
        const int index = mode == 2 ? 1 : (mode >= 3 ? 2 : 0);
        planes[0] = planeOf(source, index);
        if (altUsed) altPlanes[0] = planeOf(altImage, index, altLeft, altTop);
    }
    // Plane 3 is taken as alpha; when present, every pixel is blended over the background.
    const bool hasAlpha = source->planes[3] != nullptr;
    PlaneRef alphaPlane, altAlphaPlane;
    if (hasAlpha) {
        alphaPlane = planeOf(source, 3);
        // An alternative image without alpha is opaque.
        altAlphaPlane.fill = 255.0f;
        if (altUsed && altImage->planes[3]) altAlphaPlane = planeOf(altImage, 3, altLeft, altTop);
    }
    PlaneRef maskPlane;
    // The mask is read from overlay plane 0, placed at overlayRect's top-left.
    if (blending) maskPlane = planeOf(overlay, 0, overlayRect.left(), overlayRect.top());

    // ---- Scratch: the column table and one row buffer per plane ----
    MemoryStackScope scope(memoryStack);
    int64_t* cols = nullptr;
    float* rows[4] = {nullptr, nullptr, nullptr, nullptr};
    float* altRow = nullptr;
    float* maskRow = nullptr;
    const int64_t rowBytes = n * static_cast<int64_t>(sizeof(float));
    // Buffers a mode does not need get zero bytes; every buffer lasts until scope ends at the end
    // of draw.
    scope.push(kDrawerRowsTag, {{&cols, n * static_cast<int64_t>(sizeof(int64_t))},
                                {&rows[0], rowBytes},
                                {&rows[1], valueCount > 1 ? rowBytes : 0},
                                {&rows[2], valueCount > 2 ? rowBytes : 0},
                                {&rows[3], hasAlpha ? rowBytes : 0},
                                {&altRow, blending ? rowBytes : 0},
                                {&maskRow, blending ? rowBytes : 0}});

    // The column table is built once and reused for every row, since the horizontal mapping is the
    // same for each.
    Stepper columns(W, SW, x0 + iBegin);
    for (int64_t i = 0; i < n; ++i, columns.step()) cols[i] = columns.index;
    // When the scaled width equals the source width the stepper advances by exactly one, so rows
    // are converted straight rather than gathered.
    const bool contiguous = W == SW;

    // The split of every row into the runs left of, inside and right of the alternative region.
    int64_t insideBegin = n, insideCount = 0;
    if (altUsed) {
        // cols never decreases, so binary searches find the target columns whose source columns
        // lie in region.left..region.right.
        insideBegin = std::lower_bound(cols, cols + n, region.left) - cols;
        insideCount = (std::upper_bound(cols, cols + n, region.right) - cols) - insideBegin;
    }
    const int64_t rightBegin = insideBegin + insideCount;
    // With alpha, the alpha buffer and planes move to index valueCount, so a single loop over
    // planeCount fills the value rows and then alpha.
    const int planeCount = valueCount + (hasAlpha ? 1 : 0);
    const PlaneRef* sourcePlane[4] = {&planes[0], &planes[1], &planes[2], &alphaPlane};
    const PlaneRef* altPlane[4] = {&altPlanes[0], &altPlanes[1], &altPlanes[2], &altAlphaPlane};
    if (hasAlpha) {
        sourcePlane[valueCount] = &alphaPlane;
        altPlane[valueCount] = &altAlphaPlane;
        rows[valueCount] = rows[3];
    }
    const float* alphaRow = hasAlpha ? rows[valueCount] : nullptr;

    // Rows advance by the same stepping as columns, giving source row r for each target row j.
    Stepper rowStep(H, SH, y0 + jBegin);
    for (int64_t j = jBegin; j < jEnd; ++j, rowStep.step()) {
        const int64_t r = rowStep.index;
        uint32_t* out = scanLine(j);
        // Target columns left and right of the scaled image get the background on every drawn row.
        std::fill(out, out + iBegin, backgroundWord);
        std::fill(out + iEnd, out + targetWidth, backgroundWord);
        out += iBegin;

        // Only source rows inside the region and rows with at least one inside column take the
        // split path.
        const bool altRowUsed = insideCount > 0 && r >= region.top && r <= region.bottom;
        if (!altRowUsed) {
            for (int p = 0; p < planeCount; ++p)
                resampleRun(*sourcePlane[p], r, cols, contiguous, rows[p], n);
        } else {
            const int64_t* insideCols = cols + insideBegin;
            // The mask row is read once per target row and reused for every plane.
            if (blending) resampleRun(maskPlane, r, insideCols, contiguous, maskRow, insideCount);
            for (int p = 0; p < planeCount; ++p) {
                float* row = rows[p];
                // The runs left and right of the region always come from the source.
                resampleRun(*sourcePlane[p], r, cols, contiguous, row, insideBegin);
                resampleRun(*sourcePlane[p], r, cols + rightBegin, contiguous, row + rightBegin,
                            n - rightBegin);
                if (blending) {
                    float* inside = row + insideBegin;
                    resampleRun(*sourcePlane[p], r, insideCols, contiguous, inside, insideCount);
                    resampleRun(*altPlane[p], r, insideCols, contiguous, altRow, insideCount);
                    for (int64_t i = 0; i < insideCount; ++i) {
                        // The mask is a 0..255 weight: 0 keeps the source, 255 the alternative
                        // image, e.g. m = 51 mixes 80% source with 20% alternative.
                        const float m = maskRow[i];
                        inside[i] = (inside[i] * (255.0f - m) + altRow[i] * m) * kInv255;
                    }
                } else {
                    resampleRun(*altPlane[p], r, insideCols, contiguous, row + insideBegin, insideCount);
                }
            }
        }

        switch (packing) {
        case kThreePlanes: {
            packPlanesToRgb32(rows[0], rows[1], rows[2], alphaRow, out, scale[0], offset[0], background, n);
            // packPlanesToRgb32 leaves the last n mod 4 pixels, which the plain loop packs here
            // with the same transform.
            const int64_t whole = n & ~int64_t{3};
            packPlanesToRgb32Plain(rows[0] + whole, rows[1] + whole, rows[2] + whole,
                                   alphaRow ? alphaRow + whole : nullptr, out + whole, scale[0], offset[0],
                                   background, n - whole);
            break;
        }
        case kYCrCb:
            // Converts the three rows in place; mode - 4 then picks row 0, 1 or 2 of the result.
            RgbToYCrCbRows(rows[0], rows[1], rows[2], rows[0], rows[1], rows[2], n);
            packValueToRgb32(rows[mode - 4], alphaRow, out, scale, offset, background, n);
            break;
        case kOneValue:
            packValueToRgb32(rows[0], alphaRow, out, scale, offset, background, n);
            break;
        }
    }
}

void BresenhamDrawer::pixelValuesAt(int col, int row, float& r, float& g, float& b, float& a,
                                    int& depthKind) {
    // Every output is 0 when the source holds no samples or the position is outside it; depthKind
    // is still reported when there is a source.
    r = g = b = a = 0.0f;
    depthKind = source ? source->depthKind : 0;
    if (!holdsSamples(source) || col < 0 || row < 0 || col >= source->width || row >= source->height) return;

    Span region{0, 0, -1, -1};
    const bool hasMask = holdsSamples(overlay);
    if (useAlt && holdsSamples(altImage)) {
        // Unlike draw, the region is not clipped to the source bounds; col and row were already
        // checked against them above.
        region = spanOf(altRect) & extentAt(altImage, altRect.left(), altRect.top());
        if (hasMask)
            region = region & spanOf(overlayRect) & extentAt(overlay, overlayRect.left(), overlayRect.top());
    }
    if (!region.contains(col, row)) {
        source->pixelAt(col, row, &r, &g, &b, &a);
        return;
    }
    float alt[4];
    altImage->pixelAt(col - altRect.left(), row - altRect.top(), &alt[0], &alt[1], &alt[2], &alt[3]);
    // With no overlay the alternative image is shown fully, as if the mask read 255.
    float m = 255.0f;
    if (hasMask) {
        float unused[3];
        overlay->pixelAt(col - overlayRect.left(), row - overlayRect.top(), &m, &unused[0], &unused[1],
                         &unused[2]);
    }
    // A zero mask weight shows the source pixel, and its depth kind, unchanged.
    if (m == 0.0f) {
        source->pixelAt(col, row, &r, &g, &b, &a);
        return;
    }
    // From here on the values come wholly or partly from the alternative image, so its depth kind
    // is reported.
    depthKind = altImage->depthKind;
    if (m < 255.0f) {
        float src[4];
        source->pixelAt(col, row, &src[0], &src[1], &src[2], &src[3]);
        for (int k = 0; k < 4; ++k) {
            // Same 0..255 weighting as draw; for 8-bit alternative images the mix is rounded half
            // up to a whole sample value, e.g. 100.5 gives 101.
            alt[k] = (m * alt[k] + (255.0f - m) * src[k]) * kInv255;
            if (altImage->depthKind == kDepth8u) alt[k] = std::floor(alt[k] + 0.5f);
        }
    }
    r = alt[0];
    g = alt[1];
    b = alt[2];
    a = alt[3];
}
