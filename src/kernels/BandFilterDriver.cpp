#include "kernels/BandFilterDriver.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/Pyramid.h"

namespace {

constexpr int kMaxLevels = 5;

// The part of one level that is filtered: columns x0..x1, rows y0..y1 (empty when x1 < x0 or y1 < y0).
struct LevelRegion {
    int64_t x0;
    int64_t x1;
    int64_t y0;
    int64_t y1;
    bool cropped; // fewer than four sides reached the level's edges

    int64_t width() const { return std::max<int64_t>(x1 - x0 + 1, 0); }
    int64_t height() const { return std::max<int64_t>(y1 - y0 + 1, 0); }
};

LevelRegion levelRegion(const TileKeepRect& core, int level, int64_t margin, int64_t levelWidth,
                        int64_t levelHeight) {
    const int64_t right = core.innerOffsetX + core.innerWidth - 1;
    const int64_t bottom = core.innerOffsetY + core.innerHeight - 1;
    LevelRegion r{(core.innerOffsetX >> level) - margin, (right >> level) + margin,
                  (core.innerOffsetY >> level) - margin, (bottom >> level) + margin, false};
    int clamped = 0;
    if (r.x0 <= 0) r.x0 = 0, ++clamped;
    if (r.x1 >= levelWidth - 1) r.x1 = levelWidth - 1, ++clamped;
    if (r.y0 <= 0) r.y0 = 0, ++clamped;
    if (r.y1 >= levelHeight - 1) r.y1 = levelHeight - 1, ++clamped;
    r.cropped = clamped < 4;
    return r;
}

bool hasWork(const BandFilterParams& params, int levelCount, const float* frequencyOutput) {
    if (frequencyOutput != nullptr || params.residualNoiseCap > 0.0f) return true;
    for (int l = 0; l < levelCount; ++l)
        if (params.reductionAmount[l] != 0.0f || params.sharpening[l] != 0.0f) return true;
    return false;
}

// Copies the region's rows of a levelWidth-wide plane into a packed region-sized plane. src and dst may be
// the same plane: every row moves towards the start, so rows are taken in order and moved with memmove.
template <class T> void compactRegion(const T* src, T* dst, int64_t levelWidth, const LevelRegion& r) {
    const int64_t w = r.width();
    const int64_t h = r.height();
    if (w == 0) return;
    for (int64_t y = 0; y < h; ++y)
        std::memmove(dst + y * w, src + (r.y0 + y) * levelWidth + r.x0, static_cast<size_t>(w) * sizeof(T));
}

// dst (levelWidth x levelHeight) = the packed region plane src at the region's place, zeros elsewhere.
template <class T>
void pasteRegion(const T* src, T* dst, int64_t levelWidth, int64_t levelHeight, const LevelRegion& r) {
    std::fill(dst, dst + levelWidth * levelHeight, T{});
    const int64_t w = r.width();
    const int64_t h = r.height();
    for (int64_t y = 0; y < h; ++y)
        CopyBytes(dst + (r.y0 + y) * levelWidth + r.x0, src + y * w, w * static_cast<int64_t>(sizeof(T)));
}

// dst ((2 * width + oddWidth) x (2 * height + oddHeight)) = every byte of src repeated into a 2 x 2
// block; the extra last column and row repeat the ones before them.
void doubleBytes(const uint8_t* src, uint8_t* dst, int64_t width, int64_t height, uint8_t oddWidth,
                 uint8_t oddHeight) {
    const int64_t dstWidth = 2 * width + (oddWidth ? 1 : 0);
    if (width <= 0 || height <= 0) {
        const int64_t dstHeight = 2 * std::max<int64_t>(height, 0) + (oddHeight ? 1 : 0);
        std::fill(dst, dst + std::max<int64_t>(dstWidth, 0) * dstHeight, uint8_t{0});
        return;
    }
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * width;
        uint8_t* d = dst + 2 * y * dstWidth;
        for (int64_t x = 0; x < width; ++x) d[2 * x] = d[2 * x + 1] = s[x];
        if (oddWidth) d[2 * width] = s[width - 1];
        CopyBytes(d + dstWidth, d, dstWidth);
    }
    if (oddHeight) CopyBytes(dst + 2 * height * dstWidth, dst + (2 * height - 1) * dstWidth, dstWidth);
}

} // namespace

void filterLevelsCpu(TerminateNotifier* const* notifier, const float* input, float* output,
                     const float* noiseLevelPyramid, int64_t width, int64_t height,
                     const TileKeepRect& region, const BandFilterParams& params,
                     const NoiseStatistics& statistics, float* frequencyOutput, uint8_t sumFlag,
                     GrowingMemoryStack& stack) {
    if (width <= 0 || height <= 0) return;
    const int64_t n = width * height;
    const int levelCount = static_cast<int>(std::clamp<int64_t>(params.levelCount, 1, kMaxLevels));

    if (!hasWork(params, levelCount, frequencyOutput)) {
        CopyBytes(output, input, n * static_cast<int64_t>(sizeof(float)));
        return;
    }

    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);

    // Which carried planes the plan needs. (The level filter takes plans 0-5; the clamp only keeps this
    // driver's own table reads inside the tables.)
    const int64_t plan = std::clamp<int64_t>(params.planIndex, 0, kDirectionPlanCount - 1);
    const DirectionPlan& directionPlan = kDirectionPlans[plan];
    bool anySad = false;
    for (int l = 0; l < levelCount; ++l) anySad = anySad || params.sadStrength[l] > 0.0f;
    const bool needStructure = directionPlan.multiScale == 1;
    const bool needGuide = sadStage[plan] == 1 && anySad;
    const bool needContinuity = directionPlan.continuityWeight > 0.0f;

    const int64_t planeBytes = n * static_cast<int64_t>(sizeof(float));
    const int64_t bandFloats = layout.offset[levelCount - 1] + layout.count[levelCount - 1];
    MemoryStackScope scope(&stack);
    float* t1 = nullptr;
    float* t2 = nullptr;
    float* t3 = nullptr;
    float* bands = nullptr;
    float* carriedStructure = nullptr;
    float* carriedGuide = nullptr;
    float* carriedWeight = nullptr;
    uint8_t* carriedAngle = nullptr;
    uint8_t* byteScratch = nullptr;
    scope.push(kFilterLevelsStackTag, {{&t1, planeBytes},
                                       {&t2, planeBytes},
                                       {&t3, planeBytes},
                                       {&bands, bandFloats * static_cast<int64_t>(sizeof(float))},
                                       {&carriedStructure, needStructure ? planeBytes : 0},
                                       {&carriedGuide, needGuide ? planeBytes : 0},
                                       {&carriedWeight, needContinuity ? planeBytes : 0},
                                       {&carriedAngle, needContinuity ? n : 0},
                                       {&byteScratch, needContinuity ? n : 0}});

    // Decompose: band[l] = C - up(down(blur(C))), the halved blur being the next level's C. The level
    // planes alternate between t2 and t3; output is the blur's scratch.
    const float* current = input;
    float* next = t2;
    float* spare = t3;
    for (int l = 0; l < levelCount; ++l) {
        blurPlane3x3(current, t1, output, layout.width[l], layout.height[l]);
        Downsample2x2Plane(t1, next, layout.width[l], layout.height[l]);
        upsample2x(next, t1, layout.width[l + 1], layout.height[l + 1], layout.oddWidth[l],
                   layout.oddHeight[l]);
        SubtractRows(current, t1, bands + layout.offset[l], layout.count[l]);
        current = next;
        std::swap(next, spare);
    }
    // The low-pass remainder (in spare) is not used: its plane becomes the accumulator of the corrections,
    // and t1 and t2 are the two level planes of the filtering loop.
    float* accumulator = spare;
    t2 = next;

    const int64_t coarsest = layout.count[levelCount - 1];
    std::fill(accumulator, accumulator + coarsest, 0.0f);
    if (carriedStructure) std::fill(carriedStructure, carriedStructure + coarsest, 0.0f);
    if (carriedGuide) std::fill(carriedGuide, carriedGuide + coarsest, 0.0f);
    if (carriedWeight) std::fill(carriedWeight, carriedWeight + coarsest, 0.0f);
    if (carriedAngle) std::fill(carriedAngle, carriedAngle + coarsest, uint8_t{0});

    LevelRegion regions[kMaxLevels];
    for (int l = 0; l < kMaxLevels; ++l)
        regions[l] = levelRegion(region, l, cropMargin[plan], layout.width[l], layout.height[l]);

    const bool sum = sumFlag != 0;
    for (int G = levelCount - 1; G >= 0; --G) {
        const int64_t w = layout.width[G];
        const int64_t h = layout.height[G];
        const int64_t count = layout.count[G];
        const float* band = bands + layout.offset[G];
        const float* noise = noiseLevelPyramid + layout.offset[G];
        const LevelRegion& r = regions[G];

        float* delta;
        if (!r.cropped) {
            filterBandLevelCpu(notifier, band, t1, noise, w, h, G, params, statistics, carriedStructure,
                               carriedGuide, carriedWeight, carriedAngle, stack);
            delta = t1;
        } else {
            // Filter the region in compact planes; the carried planes are compacted in place.
            compactRegion(band, t1, w, r);
            compactRegion(noise, t2, w, r);
            for (float* c : {carriedStructure, carriedGuide, carriedWeight})
                if (c) compactRegion(c, c, w, r);
            if (carriedAngle) compactRegion(carriedAngle, carriedAngle, w, r);
            if (r.width() > 0 && r.height() > 0)
                filterBandLevelCpu(notifier, t1, t1, t2, r.width(), r.height(), G, params, statistics,
                                   carriedStructure, carriedGuide, carriedWeight, carriedAngle, stack);
            pasteRegion(t1, t2, w, h, r);
            delta = t2;
        }
        if (isNotifierSet(notifier)) return;
        float* other = delta == t1 ? t2 : t1;

        if (frequencyOutput != nullptr) {
            // The filtered band, doubled up to full size; the doublings alternate between other and output,
            // the last one writing straight into its frequency plane where the plane is not summed into.
            float* target = sum ? frequencyOutput : frequencyOutput + G * n;
            const bool direct = !sum || G == levelCount - 1;
            AddRows(band, delta, other, count);
            const float* from = other;
            float* a = output;
            float* b = other;
            for (int i = G; i > 0; --i) {
                float* to = (i == 1 && direct) ? target : a;
                upsample2x(from, to, layout.width[i], layout.height[i], layout.oddWidth[i - 1],
                           layout.oddHeight[i - 1]);
                from = to;
                std::swap(a, b);
            }
            if (!direct)
                AddRows(target, from, target, n);
            else if (from != target)
                CopyBytes(target, from, planeBytes);
        }

        if (G == 0) {
            AddRows(accumulator, delta, accumulator, count);
            break;
        }
        AddRows(accumulator, delta, other, count);
        upsample2x(other, accumulator, w, h, layout.oddWidth[G - 1], layout.oddHeight[G - 1]);

        // Hand the carried planes to level G - 1: restore the level's full size, then double.
        const uint8_t oddW = layout.oddWidth[G - 1];
        const uint8_t oddH = layout.oddHeight[G - 1];
        for (float** c : {&carriedStructure, &carriedGuide, &carriedWeight}) {
            if (*c == nullptr) continue;
            if (r.cropped) {
                pasteRegion(*c, other, w, h, r);
                upsample2x(other, *c, w, h, oddW, oddH);
            } else {
                upsample2x(*c, other, w, h, oddW, oddH);
                std::swap(*c, other);
            }
        }
        if (carriedAngle) {
            if (r.cropped) {
                pasteRegion(carriedAngle, byteScratch, w, h, r);
                doubleBytes(byteScratch, carriedAngle, w, h, oddW, oddH);
            } else {
                doubleBytes(carriedAngle, byteScratch, w, h, oddW, oddH);
                std::swap(carriedAngle, byteScratch);
            }
        }
        // Keep t1 and t2 naming the two planes that are free for the next level (the carried planes may
        // have traded places with other).
        if (delta == t1)
            t2 = other;
        else
            t1 = other;
    }

    AddRows(input, accumulator, output, n);
}
