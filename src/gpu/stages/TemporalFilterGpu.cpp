#include "gpu/stages/TemporalFilterGpu.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "gpu/GPUFilterOps.h"
#include "gpu/GPUMathOps.h"
#include "gpu/stages/BandImagesGpu.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/Pyramid.h"
#include "kernels/TemporalKernels.h"

namespace {

constexpr int kStatisticLevels = 5;
constexpr int64_t kFloatBytes = 4;

using MathOps = GPUMathOps;
using FilterOps = GPUFilterOps;

// Ramp(x; T): 1 up to T, 0 from 2T on, linear between (the remap widens the range when T is 0).
void ramp(GPUBuffer x, GPUBuffer y, float t, int64_t n) {
    MathOps::remapClamp(x, y, t, 2.0f * t, 1.0f, 0.0f, n);
}

GPUBuffer levelOf(GPUBuffer pyramid, const PyramidLayout& layout, int level) {
    GPUBuffer::advance(pyramid, layout.offset[level]);
    return pyramid;
}

// Whether the CPU's slanted filters can be set up for every angle of the plan on a level of this size.
// Where one cannot, the CPU kernel skips the directional test, and so does this one.
bool cpuCoversAngles(const DirectionPlan& plan, int64_t width, int64_t height) {
    DirectionalFilter probe;
    for (int64_t i = 0; i < plan.angleCount; ++i)
        if (!probe.setup(width, height, plan.angles[i])) return false;
    return true;
}

// dst = the pass along plan angle i with radius r, then the plan's second pass for that angle; src, dst
// and tmp differ.
void directionalPass(const DirectionPlan& plan, int64_t i, GPUBuffer src, GPUBuffer dst, GPUBuffer tmp,
                     int64_t width, int64_t height, int64_t r) {
    const int64_t second = plan.secondPassIndex[i];
    if (second == -1) {
        FilterOps::rotateVariant0(plan.angles[i], src, dst, width, height, static_cast<int32_t>(r));
        return;
    }
    FilterOps::rotateVariant0(plan.angles[i], src, tmp, width, height, static_cast<int32_t>(r));
    FilterOps::rotateVariant0(plan.angles[second], tmp, dst, width, height,
                              static_cast<int32_t>(plan.secondPassRadius[i]));
}

} // namespace

void temporalFilterLevelGpu(GPUBuffer band, GPUBuffer levelMask, GPUBuffer levelNoise, int64_t width,
                            int64_t height, int64_t level, const NoiseStatistics& stats, float thresholdScale,
                            int64_t plan, GPUMemoryStack& stack) {
    if (width <= 0 || height <= 0) return;
    if (level < 0 || level >= kStatisticLevels || plan < 0 || plan >= kDirectionPlanCount) return;
    const int64_t n = width * height;
    const DirectionPlan& directions = kDirectionPlans[plan];
    const int64_t planeBytes = n * kFloatBytes + kGPUKernelSlackBytes;

    GPUStackScope scope(&stack);
    GPUBuffer a = GPUBuffer::nullFloats();
    GPUBuffer b = GPUBuffer::nullFloats();
    GPUBuffer c = GPUBuffer::nullFloats();
    scope.push(kTemporalFilterLevelGpuTag, {{&a, planeBytes}, {&b, planeBytes}, {&c, planeBytes}});

    const float scale = usableTemporalScale(thresholdScale);
    const float factor = kTemporalLevelFactor[level];
    const float t1 = std::fabs(stats.noiseQ99[level]) * kTemporalEnergyFactor * factor * scale;
    const float t2 = kTemporalDirectionFactor * factor * scale;

    // Energy test on the band normalised by the expected noise: rho = sqrt(3 x 3 box of d^2) in b.
    MathOps::divideOffset(band, levelNoise, band, kTemporalNoiseOffset, n);
    {
        GPUBuffer rho = b, spare = a;
        FilterOps::windowedQ4UVZbP(band, rho, spare, width, height, 1);
        b = rho;
        a = spare;
    }
    ramp(b, levelMask, t1, n);

    const int64_t radius = directions.stages[0].stageRadius;
    const float* sigmas = stats.directionQ99[plan][level];
    if (radius <= 0 || sigmas[0] == kUnsetStatistic || 2 * radius >= width || 2 * radius >= height) return;
    if (!cpuCoversAngles(directions, width, height)) return;

    // Where the band is already louder than the energy threshold, its directional responses are damped.
    // A threshold of 0 reaches the device as an infinite reciprocal, which gives the CPU's limit: 0
    // wherever rho is above 0, and the band unchanged where rho is 0 (0 x inf is NaN, which the device's
    // max turns into a divisor of 1).
    MathOps::softNormalizeSquared(band, b, band, t1, n);

    // The running maximum over the angles is kept in b (rho is no longer needed); the response of each
    // angle and the box pass's scratch trade places, so the two are whichever of a and c the box left.
    const int64_t boxRadius = directions.stages[0].stageBoxRadius;
    GPUBuffer response = c;
    GPUBuffer spare = a;
    for (int64_t i = 0; i < directions.angleCount; ++i) {
        directionalPass(directions, i, band, response, spare, width, height, radius);
        MathOps::square(response, response, n);
        FilterOps::windowedUXol70F(response, response, spare, width, height, static_cast<int32_t>(boxRadius));
        // A zero expectation makes any response a change, as on the CPU (which takes the largest float
        // there): scaled by the largest float a response becomes huge, and no response stays 0.
        const float sigma = std::fabs(sigmas[i]);
        const float inverse = sigma > 0.0f ? 1.0f / sigma : FLT_MAX;
        if (i == 0) {
            MathOps::scaledSqrtAbs(response, b, inverse, n);
        } else {
            MathOps::scaledSqrtAbs(response, response, inverse, n);
            MathOps::max(b, response, b, n);
        }
    }
    ramp(b, response, t2, n);
    MathOps::multiply(levelMask, response, levelMask, n);
}

void temporalFilterPlaneGpu(TerminateNotifier* const* notifier, GPUBuffer difference, GPUBuffer noisePyramid,
                            GPUBuffer mask, int64_t width, int64_t height, float thresholdScale,
                            const NoiseStatistics& stats, int64_t plan, GPUMemoryStack& stack) {
    if (plan < 0 || plan >= kDirectionPlanCount) return;
    const TemporalPyramid pyramid = temporalPyramid(width, height);
    const PyramidLayout& layout = pyramid.layout;
    const int64_t n = pyramid.pixels;
    if (n == 0) return;
    const int top = pyramid.top;
    const int bandLevels = pyramid.bandLevels;
    const int64_t bandFloats = pyramid.bandFloats;
    const int64_t planeBytes = n * kFloatBytes + kGPUKernelSlackBytes;

    GPUStackScope scope(&stack);
    GPUBuffer bands = GPUBuffer::nullFloats();
    GPUBuffer x = GPUBuffer::nullFloats();
    GPUBuffer y = GPUBuffer::nullFloats();
    GPUBuffer z = GPUBuffer::nullFloats();
    scope.push(kTemporalFilterPlaneGpuTag, {{&bands, bandFloats * kFloatBytes + kGPUKernelSlackBytes},
                                            {&x, planeBytes},
                                            {&y, planeBytes},
                                            {&z, planeBytes}});

    // Band split of levels 0..2. The low-pass planes alternate between z and y (x is the work plane), so
    // that the remainder of level 3 ends in z.
    GPUBuffer low = difference;
    bool lowInZ = false;
    for (int j = 0; j < bandLevels; ++j) {
        if (isNotifierSet(notifier)) return;
        const GPUBuffer next = lowInZ ? y : z;
        FilterOps::neRt513(low, x, layout.width[j], layout.height[j]);
        MathOps::downsample2x(x, next, layout.width[j], layout.height[j]);
        doubleLevelGpu(next, x, layout.width[j + 1], layout.height[j + 1], layout.oddWidth[j] != 0,
                       layout.oddHeight[j] != 0);
        MathOps::subtract(low, x, levelOf(bands, layout, j), layout.count[j]);
        low = next;
        lowInZ = !lowInZ;
    }

    const float scale = usableTemporalScale(thresholdScale);
    if (top == kTemporalLevels - 1) {
        // Level 3 tests the remainder itself, with the energy test only (plan 0).
        if (isNotifierSet(notifier)) return;
        temporalFilterLevelGpu(z, x, levelOf(noisePyramid, layout, 3), layout.width[3], layout.height[3], 3,
                               stats, kTemporalTopLevelScale * scale, 0, stack);
        doubleLevelGpu(x, mask, layout.width[3], layout.height[3], layout.oddWidth[2] != 0,
                       layout.oddHeight[2] != 0);
    } else {
        // No level 3: nothing coarser to weigh in. A scale of 0 and an offset of 1 give 1 whatever the
        // buffer held, NaN included (a NaN fails the lower bound and takes it).
        MathOps::remapClampInPlace(mask, mask, 0.0f, 1.0f, 1.0f, 1.0f, layout.count[top]);
    }

    for (int level = std::min(top, kTemporalLevels - 2); level >= 0; --level) {
        if (isNotifierSet(notifier)) return;
        temporalFilterLevelGpu(levelOf(bands, layout, level), x, levelOf(noisePyramid, layout, level),
                               layout.width[level], layout.height[level], level, stats, scale, plan, stack);
        if (level > 0) {
            MathOps::multiply(mask, x, y, layout.count[level]);
            doubleLevelGpu(y, mask, layout.width[level], layout.height[level],
                           layout.oddWidth[level - 1] != 0, layout.oddHeight[level - 1] != 0);
        } else {
            MathOps::multiply(mask, x, mask, n);
        }
    }
}

void temporalLevelMaskGpu(TerminateNotifier* const* notifier, GPUBuffer source, GPUBuffer mask, int64_t width,
                          int64_t height, float thresholdScale, const NoiseStatistics& stats,
                          GPUMemoryStack& stack) {
    const TemporalPyramid pyramid = temporalPyramid(width, height);
    const PyramidLayout& layout = pyramid.layout;
    const int64_t n = pyramid.pixels;
    if (n == 0) return;
    const int top = pyramid.top;
    const int64_t planeBytes = n * kFloatBytes + kGPUKernelSlackBytes;

    GPUStackScope scope(&stack);
    GPUBuffer planes[2] = {GPUBuffer::nullFloats(), GPUBuffer::nullFloats()};
    scope.push(kTemporalLevelMaskGpuTag, {{&planes[0], planeBytes}, {&planes[1], planeBytes}});

    // Halving without blurring: means of 2^top x 2^top blocks, alternating between the two planes.
    GPUBuffer current = source;
    for (int j = 0; j < top; ++j) {
        if (isNotifierSet(notifier)) return;
        MathOps::downsample2x(current, planes[j & 1], layout.width[j], layout.height[j]);
        current = planes[j & 1];
    }

    const float limit =
        kTemporalCoarseMaskFactor * usableTemporalScale(thresholdScale) * std::fabs(stats.noiseQ99[top]);
    GPUBuffer coarse = top == 0 ? mask : planes[(top - 1) & 1];
    MathOps::abs(current, coarse, layout.count[top]);
    ramp(coarse, coarse, limit, layout.count[top]);

    for (int j = top; j > 0; --j) {
        if (isNotifierSet(notifier)) return;
        const GPUBuffer target = j == 1 ? mask : planes[j & 1];
        doubleLevelGpu(coarse, target, layout.width[j], layout.height[j], layout.oddWidth[j - 1] != 0,
                       layout.oddHeight[j - 1] != 0);
        coarse = target;
    }
}
