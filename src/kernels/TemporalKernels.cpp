#include "kernels/TemporalKernels.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "image/RowPrimitives.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/Pyramid.h"

namespace {

constexpr float kHalfPi = 1.5707964f;

// Ramp(x; T): 1 up to T, 0 from 2T on, linear between (RemapClampRow widens the range when T is 0).
void rampRow(const float* src, float* dst, float t, int64_t n) {
    RemapClampRow(src, dst, t, 2.0f * t, 1.0f, 0.0f, n);
}

// plane = box of plane (rows, then columns), samples beyond the plane counting as 0; tmp is overwritten.
void zeroEdgeBox(const DirectionalFilter& rows, const DirectionalFilter& columns, float* plane, float* tmp,
                 int64_t radius) {
    rows.apply(plane, tmp, radius, 1);
    columns.apply(tmp, plane, radius, 1);
}

// d = d / max(rho / t, 1)^2. For t = 0 the limit: d becomes 0 wherever rho is above 0.
void dampBand(float* d, const float* rho, float t, int64_t n) {
    if (t > 0.0f) {
        SoftNormalizeSquaredRow(d, rho, d, t, n);
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        if (rho[i] > 0.0f) d[i] = 0.0f;
}

// dst = sqrt(|src|) / sigma. For sigma = 0 the limit: 0 where the response is 0, the largest float
// elsewhere, so that the response counts as a change without an infinity entering the masks.
void normaliseResponse(const float* src, float* dst, float sigma, int64_t n) {
    if (sigma > 0.0f) {
        ScaledSqrtAbsRow(src, dst, 1.0f / sigma, n);
        return;
    }
    for (int64_t i = 0; i < n; ++i) dst[i] = src[i] != 0.0f ? FLT_MAX : 0.0f;
}

} // namespace

TemporalPyramid temporalPyramid(int64_t width, int64_t height) {
    TemporalPyramid p{};
    initPyramidLayout(&p.layout, width, height);
    p.pixels = std::max<int64_t>(p.layout.count[0], 0);
    if (p.pixels == 0) return p;
    while (p.top + 1 < kTemporalLevels && p.layout.count[p.top + 1] > 0) ++p.top;
    // The deepest level keeps all of its content in its band.
    p.bandLevels = std::min(p.top + 1, kTemporalLevels - 1);
    p.bandFloats = p.layout.offset[p.bandLevels - 1] + p.layout.count[p.bandLevels - 1];
    return p;
}

void temporalFilterLevelCpu(float* band, float* levelMask, const float* levelNoise, float* scratchA,
                            float* scratchB, int64_t width, int64_t height, int64_t level,
                            const NoiseStatistics& stats, float thresholdScale, int64_t plan,
                            GrowingMemoryStack& stack) {
    const int64_t n = width * height;
    if (width <= 0 || height <= 0) return;
    const DirectionPlan& directions = kDirectionPlans[plan];
    const int64_t bytes = n * static_cast<int64_t>(sizeof(float));

    MemoryStackScope scope(&stack);
    float* ownA = nullptr;
    float* ownB = nullptr;
    float* c = nullptr;
    scope.push(kTemporalFilterLevelTag, {{&ownA, scratchA ? 0 : bytes},
                                         {&ownB, scratchB ? 0 : bytes},
                                         {&c, directions.angleCount >= 1 ? bytes : 0}});
    float* a = scratchA ? scratchA : ownA;
    float* b = scratchB ? scratchB : ownB;
    const DirectionalFilter rows(width, height, 0.0f);
    const DirectionalFilter columns(width, height, kHalfPi);

    const float scale = usableTemporalScale(thresholdScale);
    const float factor = kTemporalLevelFactor[level];
    const float t1 = std::fabs(stats.noiseQ99[level]) * kTemporalEnergyFactor * factor * scale;
    const float t2 = kTemporalDirectionFactor * factor * scale;

    // Energy test on the band normalised by the expected noise.
    DivideOffsetRows(band, levelNoise, band, kTemporalNoiseOffset, n);
    SquareRow(band, a, n);
    zeroEdgeBox(rows, columns, a, b, 1);
    SqrtAbsRow(a, b, n); // b = rho
    rampRow(b, levelMask, t1, n);

    const int64_t radius = directions.stages[0].stageRadius;
    const float* sigmas = stats.directionQ99[plan][level];
    if (radius <= 0 || sigmas[0] == kUnsetStatistic || 2 * radius >= width || 2 * radius >= height) return;

    DirectionalFilter filters[16];
    for (int64_t i = 0; i < directions.angleCount; ++i)
        if (!filters[i].setup(width, height, directions.angles[i])) return; // beyond the slanted tables

    // Where the band is already louder than the energy threshold, its directional responses are damped.
    dampBand(band, b, t1, n);
    const int64_t boxRadius = directions.stages[0].stageBoxRadius;
    for (int64_t i = 0; i < directions.angleCount; ++i) {
        const int64_t second = directions.secondPassIndex[i];
        if (second != -1) {
            filters[i].apply(band, a, radius, 1);
            filters[second].apply(a, c, directions.secondPassRadius[i], 1);
        } else {
            filters[i].apply(band, c, radius, 1);
        }
        SquareRow(c, c, n);
        zeroEdgeBox(rows, columns, c, a, boxRadius);
        // The running maximum over the angles is kept in b (rho is no longer needed).
        if (i == 0) {
            normaliseResponse(c, b, std::fabs(sigmas[i]), n);
        } else {
            normaliseResponse(c, c, std::fabs(sigmas[i]), n);
            MaxRows(b, c, b, n);
        }
    }
    rampRow(b, c, t2, n);
    MultiplyRows(levelMask, c, levelMask, n);
}

void temporalFilterPlaneCpu(TerminateNotifier* const* notifier, const float* difference,
                            const float* noisePyramid, float* mask, int64_t width, int64_t height,
                            float thresholdScale, const NoiseStatistics& stats, int64_t plan,
                            GrowingMemoryStack& stack) {
    const TemporalPyramid pyramid = temporalPyramid(width, height);
    const PyramidLayout& layout = pyramid.layout;
    const int64_t n = pyramid.pixels;
    if (n == 0) return;
    const int top = pyramid.top;
    const int bandLevels = pyramid.bandLevels;
    const int64_t bandFloats = pyramid.bandFloats;
    const int64_t planeBytes = n * static_cast<int64_t>(sizeof(float));

    MemoryStackScope scope(&stack);
    float* bands = nullptr;
    float* x = nullptr;
    float* y = nullptr;
    float* z = nullptr;
    scope.push(kTemporalFilterPlaneTag, {{&bands, bandFloats * static_cast<int64_t>(sizeof(float))},
                                         {&x, planeBytes},
                                         {&y, planeBytes},
                                         {&z, planeBytes}});

    // Band split of levels 0..2. The low-pass planes alternate between z and y (x is the work plane),
    // so that the remainder of level 3 ends in z.
    const float* low = difference;
    for (int j = 0; j < bandLevels; ++j) {
        if (isNotifierSet(notifier)) return;
        float* next = low == z ? y : z;
        blurPlane3x3(low, x, next, layout.width[j], layout.height[j]);
        Downsample2x2Plane(x, next, layout.width[j], layout.height[j]);
        upsample2x(next, x, layout.width[j + 1], layout.height[j + 1], layout.oddWidth[j],
                   layout.oddHeight[j]);
        SubtractRows(low, x, bands + layout.offset[j], layout.count[j]);
        low = next;
    }

    const float scale = usableTemporalScale(thresholdScale);
    if (top == kTemporalLevels - 1) {
        // Level 3 tests the remainder itself, with the energy test only (plan 0).
        if (isNotifierSet(notifier)) return;
        temporalFilterLevelCpu(z, x, noisePyramid + layout.offset[3], y, nullptr, layout.width[3],
                               layout.height[3], 3, stats, kTemporalTopLevelScale * scale, 0, stack);
        upsample2x(x, mask, layout.width[3], layout.height[3], layout.oddWidth[2], layout.oddHeight[2]);
    } else {
        // No level 3: nothing coarser to weigh in.
        std::fill(mask, mask + layout.count[top], 1.0f);
    }

    for (int level = std::min(top, kTemporalLevels - 2); level >= 0; --level) {
        if (isNotifierSet(notifier)) return;
        temporalFilterLevelCpu(bands + layout.offset[level], x, noisePyramid + layout.offset[level], y, z,
                               layout.width[level], layout.height[level], level, stats, scale, plan, stack);
        if (level > 0) {
            MultiplyRows(mask, x, y, layout.count[level]);
            upsample2x(y, mask, layout.width[level], layout.height[level], layout.oddWidth[level - 1],
                       layout.oddHeight[level - 1]);
        } else {
            MultiplyRows(mask, x, mask, n);
        }
    }
}

void temporalLevelMaskCpu(TerminateNotifier* const* notifier, const float* source, float* mask, int64_t width,
                          int64_t height, float thresholdScale, const NoiseStatistics& stats,
                          GrowingMemoryStack& stack) {
    const TemporalPyramid pyramid = temporalPyramid(width, height);
    const PyramidLayout& layout = pyramid.layout;
    const int64_t n = pyramid.pixels;
    if (n == 0) return;
    const int top = pyramid.top;
    const int64_t planeBytes = n * static_cast<int64_t>(sizeof(float));

    MemoryStackScope scope(&stack);
    float* planes[2] = {nullptr, nullptr};
    scope.push(kTemporalLevelMaskTag, {{&planes[0], planeBytes}, {&planes[1], planeBytes}});

    // Halving without blurring: means of 2^top x 2^top blocks, alternating between the two planes.
    const float* current = source;
    for (int j = 0; j < top; ++j) {
        if (isNotifierSet(notifier)) return;
        Downsample2x2Plane(current, planes[j & 1], layout.width[j], layout.height[j]);
        current = planes[j & 1];
    }

    const float limit =
        kTemporalCoarseMaskFactor * usableTemporalScale(thresholdScale) * std::fabs(stats.noiseQ99[top]);
    float* coarse = top == 0 ? mask : planes[(top - 1) & 1];
    AbsRow(current, coarse, layout.count[top]);
    rampRow(coarse, coarse, limit, layout.count[top]);

    for (int j = top; j > 0; --j) {
        if (isNotifierSet(notifier)) return;
        float* target = j == 1 ? mask : planes[j & 1];
        upsample2x(coarse, target, layout.width[j], layout.height[j], layout.oddWidth[j - 1],
                   layout.oddHeight[j - 1]);
        coarse = target;
    }
}
