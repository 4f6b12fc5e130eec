/*
 * Prepares frames for the temporal filter's motion search and caches them per field. setUpFrame
 * sizes a FieldMotionState for a window of frames: slots holding a pyramid of 8-bit luminance
 * levels, each halved 2 x 2 and then high-passed against 17-pixel box means, the level-0 block
 * means of the three colour planes, and one shared normalisation plane of reciprocal window-weight
 * sums. acquirePreparedFrame finds a frame's slot by signature under cacheLock, or claims a free
 * one and builds it outside the lock, while other callers wait on that slot's building flag.
 * Frames must match the set-up's size and depth kind.
 */
#include "engine/TemporalFilterContext.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/Allocator.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/MotionPyramid.h"
#include "image/Image.h"
#include "kernels/BlockPrimitives.h"

namespace {

constexpr uint32_t kMotionLevelTag = 0x4D7C0A01;
constexpr uint32_t kMotionMeansTag = 0x4D7C0A02;
constexpr uint32_t kNormalisationTag = 0x4D7C0A03;
constexpr uint32_t kPrepareScratchTag = 0x4D7C0A04;

constexpr int kPlaneAlignShift = 4;  // 16-byte rows
constexpr int64_t kBoxRadius = 8;    // the box means span 17 pixels
// sum * 3855 >> 16 stands in for sum / 17. A flat run of 255 sums to 4335 and gives 254, so box
// means stay within 0..254.
constexpr uint32_t kBoxScale = 3855; // 65536 / 17

// A frame that can be prepared: colour planes present and a known depth kind.
bool usableFrame(const Image* image) {
    // Accepts any depth kind from kDepth8u to kDepth32f in enum order, and the three colour planes
    // must exist.
    return image != nullptr && image->width > 0 && image->height > 0 && image->depthKind >= kDepth8u &&
           image->depthKind <= kDepth32f && image->planes[0] != nullptr && image->planes[1] != nullptr &&
           image->planes[2] != nullptr;
}

// Top-left of a block along one axis: the last block is moved back to end at the edge (never before 0,
// for frames smaller than a block).
int64_t blockStart(int64_t index, int64_t size) {
    // For a size of 40, block 0 starts at 0, block 1 at 16 and block 2 at 24, overlapping block 1.
    // For a size of 10, 10 - 16 is negative, so the start is 0.
    return std::max<int64_t>(0, std::min(index * kMotionBlockSize, size - kMotionBlockSize));
}

// ---- Level 0 and block means ----

void lumaRow(const Image& image, int64_t y, uint8_t* out) {
    // Computes the luminance estimate (R + 2G + B) / 4 of one row on the 8-bit scale, whatever the
    // depth kind.
    const int64_t w = image.width;
    const int64_t at = y * w;
    switch (image.depthKind) {
    case kDepth8u: {
        const uint8_t* p0 = static_cast<const uint8_t*>(image.planes[0]) + at;
        const uint8_t* p1 = static_cast<const uint8_t*>(image.planes[1]) + at;
        const uint8_t* p2 = static_cast<const uint8_t*>(image.planes[2]) + at;
        for (int64_t x = 0; x < w; ++x) out[x] = static_cast<uint8_t>((p0[x] + 2 * p1[x] + p2[x]) >> 2);
        break;
    }
    case kDepth16u: {
        const uint16_t* p0 = static_cast<const uint16_t*>(image.planes[0]) + at;
        const uint16_t* p1 = static_cast<const uint16_t*>(image.planes[1]) + at;
        const uint16_t* p2 = static_cast<const uint16_t*>(image.planes[2]) + at;
        for (int64_t x = 0; x < w; ++x) {
            // Shifting by 10 divides the weighted sum by 4 and by 256 for the 16-bit scale, so
            // four times 65535 gives 255.
            const uint32_t v = (static_cast<uint32_t>(p0[x]) + 2u * p1[x] + p2[x]) >> 10;
            out[x] = static_cast<uint8_t>(std::min<uint32_t>(v, 255));
        }
        break;
    }
    default: {
        const float* p0 = static_cast<const float*>(image.planes[0]) + at;
        const float* p1 = static_cast<const float*>(image.planes[1]) + at;
        const float* p2 = static_cast<const float*>(image.planes[2]) + at;
        for (int64_t x = 0; x < w; ++x) {
            // Float samples are taken on a 0..255 scale, rounded to nearest and clamped.
            const float v = (p0[x] + 2.0f * p1[x] + p2[x]) * 0.25f;
            // Written so that NaN lands on 0.
            out[x] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(std::lrint(v));
        }
        break;
    }
    }
}

// Mean of one colour plane over a block on the 0..255 scale. Full blocks divide the plain sum by 256
// (8-bit, float) or 65,536 (16-bit); a frame smaller than a block averages what it has.
float blockMean(const Image& image, int c, int64_t x, int64_t y, int64_t bw, int64_t bh) {
    // The sample size depends on the depth kind, so the block start is a byte offset with a stride
    // of width * bytes.
    const int64_t bytes = kBytesPerSample[image.depthKind];
    const int64_t stride = image.width * bytes;
    const uint8_t* at = static_cast<const uint8_t*>(image.planes[c]) + y * stride + x * bytes;
    if (bw == kMotionBlockSize && bh == kMotionBlockSize) {
        switch (image.depthKind) {
        case kDepth8u:
            return static_cast<float>(blockSum16x16U8(at, stride)) * (1.0f / 256.0f);
        case kDepth16u:
            // 65536 is 256 pixels times 256, which brings 16-bit values down to the 0..255 scale.
            return static_cast<float>(blockSum16x16U16(reinterpret_cast<const uint16_t*>(at), stride)) *
                   (1.0f / 65536.0f);
        default:
            return blockSum16x16Float(reinterpret_cast<const float*>(at), stride) * (1.0f / 256.0f);
        }
    }
    // Only a frame narrower or lower than a block reaches this path, and it is summed pixel by
    // pixel.
    double sum = 0.0;
    for (int64_t j = 0; j < bh; ++j) {
        const uint8_t* row = at + j * stride;
        for (int64_t i = 0; i < bw; ++i) {
            switch (image.depthKind) {
            case kDepth8u:
                sum += row[i];
                break;
            case kDepth16u:
                sum += reinterpret_cast<const uint16_t*>(row)[i];
                break;
            default:
                sum += reinterpret_cast<const float*>(row)[i];
                break;
            }
        }
    }
    // 16-bit sums are also divided by 256. For example, a 10 x 10 block of 25600 averages to 100.
    const double scale = image.depthKind == kDepth16u ? 256.0 : 1.0;
    return static_cast<float>(sum / (static_cast<double>(bw * bh) * scale));
}

// ---- Pyramid ----

// Level l + 1 from level l: 2 x 2 averages.
void halveLevel(const PlaneView& source, const PlaneView& target) {
    // Target sizes are the source's sizes halved and rounded down, so an odd last row or column of
    // the source is dropped.
    for (int64_t y = 0; y < target.height; ++y) {
        const uint8_t* r0 = source.row(2 * y);
        const uint8_t* r1 = source.row(2 * y + 1);
        uint8_t* out = target.row(y);
        for (int64_t x = 0; x < target.width; ++x)
            out[x] = static_cast<uint8_t>((r0[2 * x] + r0[2 * x + 1] + r1[2 * x] + r1[2 * x + 1]) >> 2);
    }
}

// Horizontal 17-pixel box means of the level's inner rows (left and right borders mirrored).
void boxMeanRows(const PlaneView& level, const PlaneView& scratch) {
    // The running sum starts over columns -8..8 and reads up to column w + 7, so the level's
    // columns must be mirrored at least 8 wide first. The sum is not advanced after the last
    // column, which would read column w + 8.
    const int64_t w = level.width;
    for (int64_t y = 0; y < level.height; ++y) {
        const uint8_t* in = level.row(y);
        uint8_t* out = scratch.row(y);
        uint32_t sum = 0;
        for (int64_t k = -kBoxRadius; k <= kBoxRadius; ++k) sum += in[k];
        for (int64_t x = 0; x < w; ++x) {
            out[x] = static_cast<uint8_t>((sum * kBoxScale) >> 16);
            if (x + 1 < w) sum = sum + in[x + kBoxRadius + 1] - in[x - kBoxRadius];
        }
    }
}

inline uint8_t highPassPixel(uint16_t columnSum, uint8_t pixel) {
    // Values above 128 mark pixels darker than their neighbourhood mean. For example, a mean of
    // 100 and a pixel of 90 give 138. The result is clamped to 0..255.
    const int32_t v =
        128 + static_cast<int32_t>((static_cast<uint32_t>(columnSum) * kBoxScale) >> 16) - pixel;
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// 16 columns: the vertical mean from the column sums, high-passed against the level pixel.
inline void highPassSse(const uint16_t* sums, uint8_t* row) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i scale = _mm_set1_epi16(static_cast<int16_t>(kBoxScale));
    const __m128i bias = _mm_set1_epi16(128);
    // mulhi_epu16 by 3855 is the same (sum * 3855) >> 16 as the scalar path. The 16-bit
    // difference, between -127 and 382, fits signed lanes before packus saturates it to 0..255,
    // just as the clamp does.
    const __m128i m0 = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums)), scale);
    const __m128i m1 = _mm_mulhi_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 8)), scale);
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    const __m128i v0 = _mm_sub_epi16(_mm_add_epi16(m0, bias), _mm_unpacklo_epi8(pixels, zero));
    const __m128i v1 = _mm_sub_epi16(_mm_add_epi16(m1, bias), _mm_unpackhi_epi8(pixels, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(v0, v1));
}

// 16 columns: the column sums move down one row.
inline void slideSumsSse(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering));
    const __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving));
    __m128i* s = reinterpret_cast<__m128i*>(sums);
    const __m128i s0 = _mm_loadu_si128(s);
    const __m128i s1 = _mm_loadu_si128(s + 1);
    // Column sums stay within 0..4335, so wrapping 16-bit add and subtract give the exact new
    // sums.
    _mm_storeu_si128(
        s, _mm_sub_epi16(_mm_add_epi16(s0, _mm_unpacklo_epi8(in, zero)), _mm_unpacklo_epi8(out, zero)));
    _mm_storeu_si128(
        s + 1, _mm_sub_epi16(_mm_add_epi16(s1, _mm_unpackhi_epi8(in, zero)), _mm_unpackhi_epi8(out, zero)));
}

// Vertical 17-row box means of the scratch plane (top and bottom borders mirrored), written back into
// the level as 128 + mean - pixel. Column sums stay below 17 x 255, so 16-bit lanes hold them.
void highPassColumns(const PlaneView& level, const PlaneView& scratch, uint16_t* sums) {
    const int64_t w = level.width;
    const int64_t h = level.height;
    // Columns up to the last multiple of 16 go through SSE2 when it is available. The rest, or all
    // columns without it, take the scalar path, which gives the same values.
    const int64_t vectorEnd = useSSE2() ? w & ~int64_t{15} : 0;
    for (int64_t x = 0; x < w; ++x) {
        uint32_t sum = 0;
        // The initial sums cover scratch rows -8..8, which relies on the scratch's mirrored top
        // border.
        for (int64_t k = -kBoxRadius; k <= kBoxRadius; ++k) sum += scratch.row(k)[x];
        sums[x] = static_cast<uint16_t>(sum);
    }
    for (int64_t y = 0; y < h; ++y) {
        // The level row is overwritten in place. The vertical pass reads only the scratch box
        // means, so earlier writes cannot change later rows.
        uint8_t* row = level.row(y);
        for (int64_t x = 0; x < vectorEnd; x += 16) highPassSse(sums + x, row + x);
        for (int64_t x = vectorEnd; x < w; ++x) row[x] = highPassPixel(sums[x], row[x]);
        // The last row stops before sliding, because sliding would read scratch row h + 8.
        if (y + 1 == h) break;
        const uint8_t* entering = scratch.row(y + kBoxRadius + 1);
        const uint8_t* leaving = scratch.row(y - kBoxRadius);
        for (int64_t x = 0; x < vectorEnd; x += 16) slideSumsSse(sums + x, entering + x, leaving + x);
        for (int64_t x = vectorEnd; x < w; ++x)
            sums[x] = static_cast<uint16_t>(sums[x] + entering[x] - leaving[x]);
    }
}

// Fills the slot's level-0 luminance and block means from image, then builds and high-passes each
// pyramid level in turn.
void buildPreparedFrame(FieldMotionState& state, int64_t slot, const Image& image,
                        GrowingMemoryStack* stack) {
    MemoryStackScope scope(stack);
    PlaneView scratch;
    // Scratch takes level 0's geometry, so its block is large enough for every smaller level. The
    // column sums are sized for level 0's width.
    scratch.copyGeometry(state.levelPlanes[slot][0]); // level 0 is the largest
    uint8_t* scratchBlock = nullptr;
    uint16_t* sums = nullptr;
    scope.push(kPrepareScratchTag, {{&scratchBlock, scratch.totalSize},
                                    {&sums, scratch.width * static_cast<int64_t>(sizeof(uint16_t))}});

    const PlaneView& top = state.levelPlanes[slot][0];
    const int64_t w = state.width;
    const int64_t h = state.height;
    // Full frames average 16 x 16 blocks. A frame narrower or lower than a block averages its
    // whole extent on that axis.
    const int64_t bw = std::min(w, kMotionBlockSize);
    const int64_t bh = std::min(h, kMotionBlockSize);
    for (int64_t j = 0; j < state.blocksHigh[0]; ++j) {
        for (int64_t y = j * kMotionBlockSize; y < std::min(h, (j + 1) * kMotionBlockSize); ++y)
            lumaRow(image, y, top.row(y));
        // The means of a band read the image itself, with the last block moved back to end at the
        // frame edge, and are stored at j * blocksWide[0] + k.
        const int64_t y0 = blockStart(j, h);
        for (int64_t k = 0; k < state.blocksWide[0]; ++k) {
            const int64_t x0 = blockStart(k, w);
            for (int c = 0; c < 3; ++c)
                state.blockMeans[c][slot][j * state.blocksWide[0] + k] = blockMean(image, c, x0, y0, bw, bh);
        }
    }

    for (int64_t l = 0; l < state.levelCount; ++l) {
        PlaneView level = state.levelPlanes[slot][l];
        // The next level is halved from this one before the high-pass below overwrites it, so
        // every level is built from plain luminance.
        if (l + 1 < state.levelCount) halveLevel(level, state.levelPlanes[slot][l + 1]);
        level.mirrorColumns(kMotionBorder);
        // The scratch is re-laid out with each level's smaller size over the same block.
        scratch.init(level.width, level.height, kMotionBorder, 1, kPlaneAlignShift);
        scratch.setData(scratchBlock);
        boxMeanRows(level, scratch);
        scratch.mirrorRows(kMotionBorder);
        // Mirrored columns feed the row box means, and the mirrored scratch rows feed this column
        // pass. The finished high-pass then gets its full border mirrored.
        highPassColumns(level, scratch, sums);
        level.mirrorBorders(kMotionBorder);
    }
}

// ---- Normalisation plane ----

// The blending weights of one 32 x 32 window with its top-left at (left, top), clipped to the plane
// and its border.
template <class T> void addWindowWeights(const PlaneView& plane, int64_t left, int64_t top) {
    // Adds one 32 x 32 block of blending weights, dropping positions outside the plane and its
    // border. T is the plane's accumulation type.
    const int32_t* const weights = blendWeights().weights32;
    for (int64_t i = 0; i < 32; ++i) {
        const int64_t y = top + i;
        if (y < -kMotionBorder || y >= plane.height + kMotionBorder) continue;
        T* row = plane.rowAs<T>(y);
        for (int64_t j = 0; j < 32; ++j) {
            const int64_t x = left + j;
            if (x >= -kMotionBorder && x < plane.width + kMotionBorder)
                row[x] = static_cast<T>(row[x] + static_cast<T>(weights[i * 32 + j]));
        }
    }
}

// Fixed-point reciprocals of the summed weights. Only border pixels can sum to 0 (or, for the integer
// kinds, to a weight whose reciprocal does not fit); they get 0 or the largest value.
template <class Acc, class Out, class F> void replaceByReciprocals(const PlaneView& plane, F reciprocal) {
    // Rewrites every pixel of the plane and its border in place. Acc and Out have the same size in
    // each use, so each value is read before its own entry is overwritten and neighbours are
    // untouched.
    for (int64_t y = -kMotionBorder; y < plane.height + kMotionBorder; ++y) {
        uint8_t* row = plane.row(y);
        for (int64_t x = -kMotionBorder; x < plane.width + kMotionBorder; ++x) {
            Acc e;
            std::memcpy(&e, row + x * static_cast<int64_t>(sizeof(Acc)), sizeof e);
            const Out r = reciprocal(e);
            std::memcpy(row + x * static_cast<int64_t>(sizeof(Out)), &r, sizeof r);
        }
    }
}

// Computes a 64-bit FNV-1a hash over the row's bytes. It only preselects candidate rows; memcmp
// decides equality.
uint64_t rowHash(const uint8_t* p, int64_t bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (int64_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

} // namespace

// Level 0 always exists, and another follows while both halved sizes still hold a whole block, up
// to kMotionLevels. For 1920 x 1080 the sizes run 960 x 540 and so on down to 30 x 16 (2 x 1
// blocks), and 15 wide stops there: seven levels if kMotionLevels allows. Integer halving matches
// the width >> l used in setUpFrame.
int64_t layoutMotionPyramid(int64_t width, int64_t height, int64_t* blocksWide, int64_t* blocksHigh) {
    for (int64_t l = 0; l < kMotionLevels; ++l) blocksWide[l] = blocksHigh[l] = 0;
    // Nonpositive sizes give no levels, and all block counts stay 0.
    if (width <= 0 || height <= 0) return 0;
    int64_t w = width;
    int64_t h = height;
    int64_t count = 0;
    for (;;) {
        blocksWide[count] = (w + kMotionBlockSize - 1) / kMotionBlockSize;
        blocksHigh[count] = (h + kMotionBlockSize - 1) / kMotionBlockSize;
        ++count;
        w /= 2;
        if (w / kMotionBlockSize == 0) break;
        h /= 2;
        if (h / kMotionBlockSize == 0 || count >= kMotionLevels) break;
    }
    return count;
}

// ---- FieldMotionState ----

FieldMotionState::FieldMotionState()
    : levelPlanes{}, blockMeans{}, slotKeys{}, useCounts{}, building{}, pageLocked(0), ready(0), width(0),
      height(0), slotCount(0), neighbourCount(0), levelCount(0),
      depthKind(0), blocksWide{}, blocksHigh{}, normalisation{}, normalisationRows(nullptr) {}

FieldMotionState::~FieldMotionState() {
    empty();
}

// Frees every slot up to kMotionSlots, not just slotCount, and zeroes the geometry, so the next
// setUpFrame cannot take the reuse path. ready is left as it was.
void FieldMotionState::empty() {
    for (int64_t s = 0; s < kMotionSlots; ++s) {
        for (PlaneView& level : levelPlanes[s]) {
            if (level.data != nullptr) Free(level.data);
            level.reset();
        }
        for (auto& means : blockMeans) {
            if (means[s] != nullptr) Free(means[s]);
            means[s] = nullptr;
        }
        slotKeys[s] = 0;
        useCounts[s] = 0;
        building[s].store(0, std::memory_order_relaxed);
    }
    if (normalisation.data != nullptr) Free(normalisation.data);
    normalisation.reset();
    if (normalisationRows != nullptr) Free(normalisationRows);
    normalisationRows = nullptr;
    scratch.freeAll();
    pageLocked = 0;
    width = height = 0;
    slotCount = neighbourCount = levelCount = 0;
    depthKind = 0;
    std::fill(std::begin(blocksWide), std::end(blocksWide), 0);
    std::fill(std::begin(blocksHigh), std::end(blocksHigh), 0);
}

namespace {

// Adds one window per level-0 block, starting kMotionBorder above and to the left of the block's
// start. A last block moved back adds its window at the moved position, overlapping its
// neighbour's.
template <class Acc> void accumulateNormalisationWeights(FieldMotionState& s) {
    for (int64_t j = 0; j < s.blocksHigh[0]; ++j)
        for (int64_t k = 0; k < s.blocksWide[0]; ++k)
            addWindowWeights<Acc>(s.normalisation, blockStart(k, s.width) - kMotionBorder,
                                  blockStart(j, s.height) - kMotionBorder);
}

void buildNormalisation(FieldMotionState& s) {
    PlaneView& plane = s.normalisation;
    // 8-bit frames accumulate into 2-byte entries, and 16-bit and float frames into 4-byte
    // entries, matching the accumulation types below.
    plane.init(s.width, s.height, kMotionBorder, s.depthKind == kDepth8u ? 2 : 4, kPlaneAlignShift);
    plane.setData(Malloc(plane.totalSize, kNormalisationTag));
    // Weights are added, so the plane must start at zero.
    std::memset(plane.data, 0, static_cast<size_t>(plane.totalSize));

    switch (s.depthKind) {
    case kDepth8u:
        accumulateNormalisationWeights<int16_t>(s);
        // A sum of 1 would give 65664, more than 16 bits hold, so it is capped at 65535. A sum of
        // 0 or below gives 0.
        replaceByReciprocals<int16_t, uint16_t>(plane, [](int16_t e) -> uint16_t {
            return e > 0 ? static_cast<uint16_t>(std::min(65664 / e, 65535)) : 0;
        });
        break;
    case kDepth16u:
        accumulateNormalisationWeights<int32_t>(s);
        replaceByReciprocals<int32_t, uint32_t>(plane, [](int32_t e) -> uint32_t {
            if (e <= 0) return 0;
            // The quotient is taken from half the numerator and then doubled, which keeps the
            // division within 32 bits. A sum of 1 gives 4294967424, capped at 0xFFFFFFFF.
            const uint64_t r = uint64_t{2147483712u / static_cast<uint32_t>(e)} * 2u;
            return static_cast<uint32_t>(std::min<uint64_t>(r, 0xFFFFFFFFu));
        });
        break;
    default:
        accumulateNormalisationWeights<float>(s);
        replaceByReciprocals<float, float>(plane, [](float e) { return e > 0.0f ? 1.0f / e : 0.0f; });
        break;
    }

    // Each row points at the first row with the same bytes, so runs of identical rows share one.
    s.normalisationRows =
        static_cast<uint8_t**>(Malloc(s.height * static_cast<int64_t>(sizeof(uint8_t*)), kNormalisationTag));
    // hashes is indexed by row, and distinct holds the first row of each distinct content, so each
    // new row is compared against only those.
    std::vector<uint64_t> hashes(static_cast<size_t>(s.height));
    std::vector<int64_t> distinct;
    for (int64_t y = 0; y < s.height; ++y) {
        const uint8_t* row = plane.row(y);
        hashes[y] = rowHash(row, plane.rowBytes);
        s.normalisationRows[y] = plane.row(y);
        for (int64_t earlier : distinct) {
            if (hashes[earlier] == hashes[y] &&
                std::memcmp(plane.row(earlier), row, static_cast<size_t>(plane.rowBytes)) == 0) {
                s.normalisationRows[y] = plane.row(earlier);
                break;
            }
        }
        // A row with no earlier match keeps its own pointer and joins distinct.
        if (s.normalisationRows[y] == row) distinct.push_back(y);
    }
}

} // namespace

// Sizes the state for the current window, or keeps the existing slots when nothing that shapes
// them changed, then sets ready.
void FieldMotionState::setUpFrame(Image* const* neighbours, int64_t count, const Image* currentImage) {
    // The fine levels go up to a device for the search while one is enabled.
    const uint8_t wantPageLocked = gpuDevicesEnabled() ? 1 : 0;
    // At most 10 neighbours fit the slots (radius 5).
    const int64_t n = std::clamp<int64_t>(count, 0, kMotionSlots - 2);

    if (!usableFrame(currentImage)) {
        // Nothing to prepare: every acquisition answers -1 until a usable window arrives.
        empty();
        ready.store(1, std::memory_order_release);
        return;
    }

    // Reuse needs the same size, depth kind, neighbour count and page-locking as the existing
    // slots.
    const bool reuse = slotCount > 0 && width == currentImage->width && height == currentImage->height &&
                       depthKind == currentImage->depthKind && neighbourCount == n &&
                       pageLocked == wantPageLocked;
    if (reuse) {
        ZICriticalSectionGuard guard(cacheLock);
        // Use counts are rebuilt from the new window. Slots whose frames are still in it get a
        // count above 0, and the others drop to 0 and become free to build into; their keys stay
        // until a build overwrites them.
        std::fill(std::begin(useCounts), std::end(useCounts), 0);
        auto countFrame = [&](const Image* image) {
            // Frames without a signature (0) match no slot and add no count.
            if (image == nullptr || image->signature == 0) return;
            for (int64_t s = 0; s < slotCount; ++s) {
                if (slotKeys[s] == image->signature) {
                    ++useCounts[s];
                    return;
                }
            }
        };
        for (int64_t i = 0; neighbours != nullptr && i < n; ++i) countFrame(neighbours[i]);
        countFrame(currentImage);
    } else {
        empty();
        width = currentImage->width;
        height = currentImage->height;
        depthKind = currentImage->depthKind;
        neighbourCount = n;
        // There are two slots more than neighbours, so with the current frame counted, at least
        // one slot remains beyond the window's frames.
        slotCount = n + 2;
        pageLocked = wantPageLocked;
        levelCount = layoutMotionPyramid(width, height, blocksWide, blocksHigh);
        // One float mean per level-0 block, for each colour plane.
        const int64_t meanBytes = blocksWide[0] * blocksHigh[0] * static_cast<int64_t>(sizeof(float));
        for (int64_t s = 0; s < slotCount; ++s) {
            for (int64_t l = 0; l < levelCount; ++l) {
                PlaneView& level = levelPlanes[s][l];
                level.init(width >> l, height >> l, kMotionBorder, 1, kPlaneAlignShift);
                // Page-locked memory follows the GPU setting at set-up. A change of that setting
                // fails the reuse test and forces a rebuild.
                level.setData(pageLocked != 0 ? MallocPageLocked(level.totalSize, kMotionLevelTag)
                                              : Malloc(level.totalSize, kMotionLevelTag));
            }
            for (auto& means : blockMeans) means[s] = static_cast<float*>(Malloc(meanBytes, kMotionMeansTag));
        }
        // The normalisation plane is built last, because it reads the width, height, depth kind
        // and level-0 block counts set above.
        buildNormalisation(*this);
    }
    // This release store pairs with isFieldReady's acquire load, so a reader that sees 1 also sees
    // the set-up.
    ready.store(1, std::memory_order_release);
}

// Returns the slot holding image's prepared data, building it if needed, or -1 when the frame does
// not fit the set-up or every slot is in use or being built. means0..2 receive that slot's block
// means, which stay valid until empty() or a non-reusing setUpFrame frees them.
int64_t FieldMotionState::acquirePreparedFrame(const Image* image, float** means0, float** means1,
                                               float** means2, GrowingMemoryStack* stack) {
    if (!usableFrame(image) || image->width != width || image->height != height ||
        image->depthKind != depthKind)
        return -1;
    // Key 0 marks an empty slot: a frame without a signature is never found, only built.
    const uint32_t key = image->signature;
    for (;;) {
        int64_t slot = -1;
        bool build = false;
        {
            ZICriticalSectionGuard guard(cacheLock);
            // Lookup and claiming happen under cacheLock; the build itself runs outside it.
            for (int64_t s = 0; key != 0 && s < slotCount; ++s) {
                if (slotKeys[s] == key) {
                    slot = s;
                    break;
                }
            }
            if (slot >= 0) {
                // A frame outside the window stays put until the next set-up.
                if (useCounts[slot] == 0) useCounts[slot] = 1;
            } else {
                for (int64_t s = 0; s < slotCount; ++s) {
                    // A free slot has no use and no build in progress. Claiming sets its key and
                    // its building flag under the lock, so no other caller can pick it.
                    if (useCounts[s] == 0 && building[s].load(std::memory_order_relaxed) == 0) {
                        slot = s;
                        break;
                    }
                }
                if (slot < 0) return -1;
                useCounts[slot] = 1;
                slotKeys[slot] = key;
                building[slot].store(1, std::memory_order_relaxed);
                build = true;
            }
        }

        if (build) {
            // Without a caller stack, a local one is made for this build.
            std::optional<GrowingMemoryStack> own;
            if (stack == nullptr) stack = &own.emplace();
            // If the build fails, the slot is released under the lock and its key is cleared, so
            // waiters see the mismatch and retry.
            try {
                buildPreparedFrame(*this, slot, *image, stack);
            } catch (...) {
                ZICriticalSectionGuard guard(cacheLock);
                slotKeys[slot] = 0;
                useCounts[slot] = 0;
                building[slot].store(0, std::memory_order_release);
                throw;
            }
            // Publishes the slot's data to the threads waiting for it.
            building[slot].store(0, std::memory_order_release);
        } else {
            while (building[slot].load(std::memory_order_acquire) != 0) SleepYield();
            // Reached once the slot's building flag is clear; the acquire load pairs with the
            // builder's release store.
            ZICriticalSectionGuard guard(cacheLock);
            if (slotKeys[slot] != key) continue; // the build failed and gave the slot up
        }
        // Null out-pointers are skipped; prepareIncomingFrame passes all three as null.
        if (means0 != nullptr) *means0 = blockMeans[0][slot];
        if (means1 != nullptr) *means1 = blockMeans[1][slot];
        if (means2 != nullptr) *means2 = blockMeans[2][slot];
        return slot;
    }
}

// ---- TemporalFilterContext ----

TemporalFilterContext::TemporalFilterContext(FilterEngine* engine_, float progressShare_)
    : stopFlag(0), notifier(nullptr), engine(engine_), progressShare(progressShare_), current(&states[0]),
      dustAndScratches(0), currentMeans{}, currentSlot(-1), nextWorkItem(0), activeWorkers(0), gpuFailed(0) {}

TemporalFilterContext::~TemporalFilterContext() = default;

// Field 2 maps to the second state, and every other value maps to the first.
int TemporalFilterContext::isFieldReady(int32_t field) const {
    return states[field == 2 ? 1 : 0].ready.load(std::memory_order_acquire);
}

// Prebuilds the frame's slot using the state's own scratch stack, and drops the slot index. Frames
// that arrive before a set-up (slotCount 0), or with another size or depth kind, are ignored.
void TemporalFilterContext::prepareIncomingFrame(const Image* image, int32_t field) {
    FieldMotionState& state = states[field == 2 ? 1 : 0];
    if (image == nullptr || state.slotCount == 0 || image->width != state.width ||
        image->height != state.height || image->depthKind != state.depthKind)
        return;
    state.acquirePreparedFrame(image, nullptr, nullptr, nullptr, &state.scratch);
}

// Both fields read as not ready until their next setUpFrame stores 1.
void TemporalFilterContext::clearReadyFlags() {
    states[0].ready.store(0, std::memory_order_release);
    states[1].ready.store(0, std::memory_order_release);
}

void TemporalFilterContext::requestStop() {
    stopFlag.store(1);
}
