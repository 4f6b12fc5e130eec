#include "gpu/stages/BandImagesGpu.h"

#include <utility>

#include "gpu/GPUFilterOps.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUMathOps.h"
#include "kernels/Pyramid.h"

namespace {

constexpr int kBandLevels = 5;
constexpr int kBandImageLevels = 3; // mode 0 shows levels 0-2; the coarser bands reach no output
constexpr float kNormaliseOffset = 0.01f;
constexpr float kLevelWeightFactor = 1.25f;
constexpr int64_t kFloatBytes = 4;

// Doubles band, a plane of pyramid level `level`, up to level 0 and returns the full-size result; the
// steps alternate between a and b, and when `last` is given the final step writes there instead.
GPUBuffer doubleToFullSize(const PyramidLayout& layout, int level, GPUBuffer band, GPUBuffer a, GPUBuffer b,
                           const GPUBuffer* last) {
    GPUBuffer from = band;
    for (int i = level; i > 0; --i) {
        const GPUBuffer to = (i == 1 && last != nullptr) ? *last : a;
        doubleLevelGpu(from, to, layout.width[i], layout.height[i], layout.oddWidth[i - 1] != 0,
                       layout.oddHeight[i - 1] != 0);
        from = to;
        std::swap(a, b);
    }
    return from;
}

} // namespace

GPUApi* stageGpuApi() {
    GPUApi* api = currentGPUApi();
    if (api == nullptr) {
        const GPUError error =
            GPUError::make(currentGPUApiIndex(), GPUError::kNoDevice, gekThreadIsNotInitialized);
        logGPUError(error.code, "stageGpuApi", nullptr);
        throw error;
    }
    return api;
}

void doubleLevelGpu(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height, bool oddWidth,
                    bool oddHeight) {
    if (width > 0 && height > 0) {
        GPUMathOps::upsample2x(source, destination, width, height, oddWidth, oddHeight);
        return;
    }
    const int64_t outWidth = 2 * (width > 0 ? width : 0) + (oddWidth ? 1 : 0);
    const int64_t outHeight = 2 * (height > 0 ? height : 0) + (oddHeight ? 1 : 0);
    GPUMathOps::Aj8kV1c(destination, outWidth * outHeight * kFloatBytes);
}

void buildBandImagesGpu(TerminateNotifier* const* notifier, GPUBuffer source, GPUBuffer output, uint8_t mode,
                        uint8_t normaliseDetail, int64_t width, int64_t height, GPUMemoryStack& stack) {
    if (mode > 1 || width <= 0 || height <= 0) return;

    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    const int64_t planeCount = layout.count[0]; // no level is larger than level 0
    const int64_t planeBytes = planeCount * kFloatBytes;
    GPUApi* const api = stageGpuApi();

    GPUStackScope scope(&stack);
    GPUBuffer scratch0 = GPUBuffer::nullFloats();
    GPUBuffer scratch1 = GPUBuffer::nullFloats();
    GPUBuffer scratch2 = GPUBuffer::nullFloats();
    scope.push(kBandImagesGpuStackTag, {{&scratch0, planeBytes + kGPUKernelSlackBytes},
                                        {&scratch1, planeBytes + kGPUKernelSlackBytes},
                                        {&scratch2, planeBytes + kGPUKernelSlackBytes}});

    // The planes rotate as in the CPU kernel: the current level (which becomes its band), the blurred or
    // doubled copy, the plane that receives the next level, and one spare.
    GPUBuffer level = source;
    GPUBuffer work = scratch0;
    GPUBuffer next = scratch1;
    GPUBuffer spare = scratch2;

    const int levels = mode == 0 ? kBandImageLevels : kBandLevels;
    float weight = 1.0f;
    for (int j = 0; j < levels; ++j) {
        if (j > 0 && isNotifierSet(notifier)) return;
        const int64_t w = layout.width[j];
        const int64_t h = layout.height[j];
        const int64_t count = layout.count[j];

        GPUFilterOps::neRt513(level, work, w, h);
        GPUMathOps::downsample2x(work, next, w, h);
        doubleLevelGpu(next, work, layout.width[j + 1], layout.height[j + 1], layout.oddWidth[j] != 0,
                       layout.oddHeight[j] != 0);
        GPUMathOps::subtract(level, work, level, count);
        const GPUBuffer band = level;

        if (mode == 0) {
            GPUBuffer target = output;
            target.offset += j * planeCount;
            if (j == 0)
                memcpyDtoDBuffer(api, band, target, static_cast<uint64_t>(count * kFloatBytes));
            else
                doubleToFullSize(layout, j, band, work, spare, &target);
        } else {
            if (normaliseDetail) {
                // Divide by the local contrast: the fourth root of the local mean square of the band.
                GPUMathOps::square(band, work, count);
                GPUFilterOps::neRt513(work, spare, w, h);
                GPUFilterOps::neRt513(spare, work, w, h);
                GPUMathOps::sqrtAbs(work, work, count);
                GPUMathOps::sqrtAbs(work, work, count);
                GPUMathOps::divideOffset(band, work, band, kNormaliseOffset, count);
            }
            if (j == 0) {
                memcpyDtoDBuffer(api, band, output, static_cast<uint64_t>(count * kFloatBytes));
            } else {
                const GPUBuffer full = doubleToFullSize(layout, j, band, work, spare, nullptr);
                GPUMathOps::addScaled(output, full, output, weight, planeCount);
            }
            if (normaliseDetail) weight *= kLevelWeightFactor;
        }

        // Level j+1 continues from the plane that received it; the band's plane becomes scratch.
        std::swap(level, next);
    }
}
