#include "kernels/TextureMeasure.h"

#include "core/ZIStatic.h"
#include "image/RowPrimitives.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/NoiseStatisticsKernel.h"
#include "kernels/Pyramid.h"
#include "profile/TextureTile.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <utility>

namespace {

constinit ZIStatic<NoiseParameters> gNoiseParameters{50, 0xD838A933};
constinit ZIStatic<ZICriticalSection> gNoiseParametersLock{50, 0x61F4C9F6};
constinit std::atomic<uint8_t> gNoiseParametersBuilt{0};

// Caller tag of the synthetic plane on the measurement's local stack: the block's own identifier.
constexpr uint32_t kReferenceNoiseStackTag = 0xD838A933;
constexpr int64_t kReferenceNoiseLevels = 5;

constexpr float kHalfPi = 1.5707964f;
constexpr int kAngles = 16;

// dst = sqrt(|src|) / sigma. For sigma = 0 the limit: 0 where the response is 0, the largest float
// elsewhere, so that no infinity or NaN enters the comparison of the angles.
void normaliseResponse(const float* src, float* dst, float sigma, int64_t n) {
    if (sigma > 0.0f) {
        ScaledSqrtAbsRow(src, dst, 1.0f / sigma, n);
        return;
    }
    for (int64_t i = 0; i < n; ++i) dst[i] = src[i] != 0.0f ? FLT_MAX : 0.0f;
}

// destination = the angle's pass of the plan followed, where the plan asks for it, by its second pass
// (through temp). source, destination and temp are three different planes.
void directionalPass(const DirectionalFilter* filters, const DirectionPlan& plan, int angle,
                     const float* source, float* destination, float* temp, int64_t radius) {
    const int64_t second = plan.secondPassIndex[angle];
    if (second == -1) {
        filters[angle].apply(source, destination, radius, 1);
        return;
    }
    filters[angle].apply(source, temp, radius, 1);
    filters[second].apply(temp, destination, plan.secondPassRadius[angle], 1);
}

// Doubles a weight plane of pyramid level `level` up to level 0, each step with its target level's odd
// flags, alternating between a and b (both of level 0's size). Returns the full-size plane.
const float* toLevel0(const PyramidLayout& layout, int level, const float* weight, float* a, float* b) {
    const float* from = weight;
    for (int i = level; i > 0; --i) {
        upsample2x(from, a, layout.width[i], layout.height[i], layout.oddWidth[i - 1],
                   layout.oddHeight[i - 1]);
        from = a;
        std::swap(a, b);
    }
    return from;
}

} // namespace

void fillReferenceNoisePlane(float* plane, int64_t count) {
    uint32_t state = kReferenceNoiseSeed;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t sum = 0;
        for (int k = 0; k < 8; ++k) {
            state = state * 1664525u + 1013904223u;
            sum += state >> 27; // the top bits: the low bits of the sequence have short periods
        }
        plane[i] = static_cast<float>(sum);
    }
}

ZICriticalSection& noiseParametersLock() {
    return *gNoiseParametersLock;
}

const NoiseStatistics& referenceNoiseParameters() {
    NoiseParameters& block = *gNoiseParameters;
    if (gNoiseParametersBuilt.load(std::memory_order_acquire)) return block;

    ZICriticalSectionGuard guard(noiseParametersLock());
    if (gNoiseParametersBuilt.load(std::memory_order_relaxed)) return block;
    constexpr int64_t count = kReferenceNoiseSize * kReferenceNoiseSize;
    GrowingMemoryStack stack;
    {
        MemoryStackScope scope(&stack);
        float* plane = nullptr;
        scope.push(kReferenceNoiseStackTag, {{&plane, count * static_cast<int64_t>(sizeof(float))}});
        fillReferenceNoisePlane(plane, count);
        measureNoiseStatistics(nullptr, plane, kReferenceNoiseSize, kReferenceNoiseSize, &block,
                               kReferenceNoiseLevels, -1, stack);
    }
    gNoiseParametersBuilt.store(1, std::memory_order_release);
    return block;
}

void measureTextureCpu(const void* /*context*/, const float* plane, float* mask, float* lowPass,
                       float* localRms, int64_t width, int64_t height, const NoiseStatistics& reference,
                       GrowingMemoryStack& stack) {
    const DirectionPlan& plan = kDirectionPlans[TextureMeasurePlan];
    const int64_t stageRadius = plan.stages[0].stageRadius;
    const int64_t stageBoxRadius = plan.stages[0].stageBoxRadius;

    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    const int64_t n0 = layout.count[0];
    if (n0 <= 0) return;

    // Every angle's filter is set up before anything is written, so a tile beyond the slanted filters'
    // tables leaves all outputs untouched.
    DirectionalFilter filters[kAngles];
    for (int a = 0; a < kAngles; ++a)
        if (!filters[a].setup(width, height, plan.angles[a])) return;
    DirectionalFilter rows;
    DirectionalFilter columns;

    const int64_t planeBytes = n0 * static_cast<int64_t>(sizeof(float));
    const int64_t stride0 = (n0 + 3) & ~int64_t{3};
    const int64_t angleBytes = kAngles * stride0 * static_cast<int64_t>(sizeof(float));
    MemoryStackScope scope(&stack);
    float* levels[2] = {nullptr, nullptr};
    float* band = nullptr;
    float* t0 = nullptr;
    float* t1 = nullptr;
    float* selected = nullptr;
    float* maximum = nullptr;
    float* residual = nullptr;
    float* responses = nullptr;
    float* responseRms = nullptr;
    uint8_t* angleIndex = nullptr;
    scope.push(kTextureMeasureStackTag, {{&levels[0], planeBytes},
                                         {&levels[1], planeBytes},
                                         {&band, planeBytes},
                                         {&t0, planeBytes},
                                         {&t1, planeBytes},
                                         {&selected, planeBytes},
                                         {&maximum, planeBytes},
                                         {&residual, planeBytes},
                                         {&responses, angleBytes},
                                         {&responseRms, angleBytes},
                                         {&angleIndex, n0}});

    const float* current = plane;
    for (int level = 0; level < TextureMeasureLevels; ++level) {
        const int64_t w = layout.width[level];
        const int64_t h = layout.height[level];
        const int64_t n = layout.count[level];
        if (n <= 0) break; // no pixels: no weight, and every later level is empty too
        rows.setup(w, h, 0.0f);
        columns.setup(w, h, kHalfPi);
        if (level > 0)
            for (int a = 0; a < kAngles; ++a)
                if (!filters[a].setup(w, h, plan.angles[a])) return; // cannot fail once level 0 fitted
        float* next = levels[level & 1];

        // Band split; at level 0 the doubled low-pass copy is the lowPass output.
        rows.apply(current, t0, 1, 0);
        columns.apply(t0, t1, 1, 0);
        Downsample2x2Plane(t1, next, w, h);
        float* lowPassCopy = level == 0 ? lowPass : t0;
        upsample2x(next, lowPassCopy, layout.width[level + 1], layout.height[level + 1],
                   layout.oddWidth[level], layout.oddHeight[level]);
        SubtractRows(current, lowPassCopy, band, n);

        // Per angle: the response U, its local RMS divided by the reference's quantile, and the refinement
        // of U by the same pass over what it left of the band.
        const int64_t stride = (n + 3) & ~int64_t{3};
        const float* quantiles = reference.directionQ99[TextureMeasurePlan][level];
        for (int a = 0; a < kAngles; ++a) {
            float* response = responses + a * stride;
            directionalPass(filters, plan, a, band, response, t0, stageRadius);
            SquareRow(response, t0, n);
            rows.apply(t0, t1, stageBoxRadius, 1);
            columns.apply(t1, t0, stageBoxRadius, 1);
            normaliseResponse(t0, responseRms + a * stride, std::fabs(quantiles[a]), n);
            if (plan.multiScale) {
                SubtractRows(band, response, t0, n);
                directionalPass(filters, plan, a, t0, t1, residual, stageRadius);
                AddRows(response, t1, response, n);
            }
        }

        // The strongest angle's response S and the residual Z beside it.
        MaxAcrossPlanes(responseRms, angleIndex, maximum, n, stride, kAngles);
        for (int64_t i = 0; i < n; ++i) selected[i] = responses[angleIndex[i] * stride + i];
        SubtractRows(band, selected, residual, n);

        float* residualSquare = maximum;
        SquareRow(residual, residualSquare, n);
        if (level == 0) {
            rows.apply(residualSquare, t0, 1, 1);
            columns.apply(t0, localRms, 1, 1);
            SqrtAbsRow(localRms, localRms, n);
        }

        // Structure weight from RMS(S) / RMS(Z) over 5 x 5.
        float* rmsZ = t1;
        rows.apply(residualSquare, t0, kTextureStructureRadius, 1);
        columns.apply(t0, rmsZ, kTextureStructureRadius, 1);
        SqrtAbsRow(rmsZ, rmsZ, n);
        float* weight = selected;
        SquareRow(selected, selected, n);
        rows.apply(selected, t0, kTextureStructureRadius, 1);
        columns.apply(t0, weight, kTextureStructureRadius, 1);
        SqrtAbsRow(weight, weight, n);
        DivideOffsetRows(weight, rmsZ, weight, kTextureRatioOffset, n);
        RemapClampRow(weight, weight, kTextureStructureRamp[0], kTextureStructureRamp[1], 1.0f, 0.0f, n);
        MultiplyRows(mask, toLevel0(layout, level, weight, band, t0), mask, n0);

        // Contrast weight from RMS(Z) over 5 x 5 against RMS(Z) over 21 x 21.
        float* rmsWide = residualSquare;
        rows.apply(residualSquare, t0, kTextureContrastRadius, 0);
        columns.apply(t0, rmsWide, kTextureContrastRadius, 0);
        SqrtAbsRow(rmsWide, rmsWide, n);
        weight = rmsZ;
        DivideOffsetRows(rmsZ, rmsWide, weight, kTextureRatioOffset, n);
        RemapClampRow(weight, weight, kTextureContrastRamp[0], kTextureContrastRamp[1], 1.0f, 0.0f, n);
        MultiplyRows(mask, toLevel0(layout, level, weight, band, t0), mask, n0);

        current = next;
    }
}
