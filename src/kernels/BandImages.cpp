#include "kernels/BandImages.h"

#include "image/RowPrimitives.h"
#include "kernels/Pyramid.h"

#include <cstring>
#include <utility>

namespace {

constexpr int kBandLevels = 5;
constexpr int kBandImageLevels = 3; // mode 0 shows levels 0-2; the coarser bands reach no output
constexpr float kNormaliseOffset = 0.01f;
constexpr float kLevelWeightFactor = 1.25f;

// Doubles band, a plane of pyramid level `level`, up to level 0 and returns the full-size result. Each
// doubling uses the odd flags of its target level so that the result has the plane's exact size. The steps
// alternate between a and b; when last is given the final step writes there instead.
const float* doubleToFullSize(const PyramidLayout& layout, int level, const float* band, float* a, float* b,
                              float* last) {
    const float* from = band;
    for (int i = level; i > 0; --i) {
        float* to = (i == 1 && last != nullptr) ? last : a;
        upsample2x(from, to, layout.width[i], layout.height[i], layout.oddWidth[i - 1],
                   layout.oddHeight[i - 1]);
        from = to;
        std::swap(a, b);
    }
    return from;
}

} // namespace

void buildBandImagesCpu(TerminateNotifier* const* notifier, float* source, float* output, uint8_t mode,
                        uint8_t normaliseDetail, int64_t width, int64_t height, GrowingMemoryStack& stack) {
    if (mode > 1 || width <= 0 || height <= 0) return;

    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    const int64_t planeCount = layout.count[0]; // no level is larger than level 0
    const int64_t planeBytes = planeCount * static_cast<int64_t>(sizeof(float));

    MemoryStackScope scope(&stack);
    float* scratch0 = nullptr;
    float* scratch1 = nullptr;
    float* scratch2 = nullptr;
    scope.push(kBandImagesStackTag,
               {{&scratch0, planeBytes}, {&scratch1, planeBytes}, {&scratch2, planeBytes}});

    // Four planes rotate through the levels: the current level (which becomes its band), the blurred or
    // doubled copy, the blur's scratch (which receives the next level) and one spare.
    float* level = source;
    float* work = scratch0;
    float* next = scratch1;
    float* spare = scratch2;

    const int levels = mode == 0 ? kBandImageLevels : kBandLevels;
    float weight = 1.0f;
    for (int j = 0; j < levels; ++j) {
        if (j > 0 && isNotifierSet(notifier)) return;
        const int64_t w = layout.width[j];
        const int64_t h = layout.height[j];
        const int64_t count = layout.count[j];

        // Band split: level j+1 is the halved blur, the band is the level minus its doubled copy.
        blurPlane3x3(level, work, next, w, h);
        Downsample2x2Plane(work, next, w, h);
        upsample2x(next, work, layout.width[j + 1], layout.height[j + 1], layout.oddWidth[j],
                   layout.oddHeight[j]);
        SubtractRows(level, work, level, count);
        float* band = level;

        if (mode == 0) {
            float* target = output + j * planeCount;
            if (j == 0) {
                std::memcpy(target, band, static_cast<size_t>(count) * sizeof(float));
            } else {
                doubleToFullSize(layout, j, band, work, spare, target);
            }
        } else {
            if (normaliseDetail) {
                // Divide by the local contrast: the fourth root of the local mean square of the band.
                SquareRow(band, work, count);
                blurPlane3x3(work, work, spare, w, h);
                blurPlane3x3(work, work, spare, w, h);
                SqrtAbsRow(work, work, count);
                SqrtAbsRow(work, work, count);
                DivideOffsetRows(band, work, band, kNormaliseOffset, count);
            }
            if (j == 0) {
                std::memcpy(output, band, static_cast<size_t>(count) * sizeof(float));
            } else {
                const float* full = doubleToFullSize(layout, j, band, work, spare, nullptr);
                AddScaledRow(output, full, output, weight, planeCount);
            }
            if (normaliseDetail) weight *= kLevelWeightFactor;
        }

        // Level j+1 continues from the plane that received it; the band's plane becomes scratch.
        std::swap(level, next);
    }
}
