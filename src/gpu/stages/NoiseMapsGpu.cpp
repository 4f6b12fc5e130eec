// The per-level noise maps on the GPU: the twin of FilterEngine::buildNoiseMapsCpu over device planes of
// the calling thread's slot, reading the brightness tables from the math set's constant tables.
#include <algorithm>

#include "core/GPUBuffer.h"
#include "core/GPUMemoryStack.h"
#include "engine/FilterEngine.h"
#include "gpu/GPUMathOps.h"
#include "gpu/stages/BandImagesGpu.h"
#include "kernels/Pyramid.h"

namespace {

constexpr uint32_t kNoiseMapsGpuTag = 0x48ECC885;
constexpr int64_t kFloatBytes = 4;
constexpr uint64_t kBrightnessTableBytes = sizeof(float) * 5 * 257;

} // namespace

void FilterEngine::uploadBrightnessTablesGpu() const {
    for (int k = 0; k < 3; ++k)
        GPUMathOps::uploadConstantTable(k, brightnessTables[k], kBrightnessTableBytes);
}

void FilterEngine::buildNoiseMapsGpu(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, int64_t width,
                                     int64_t height, GPUBuffer noiseScale, GPUBuffer out0, GPUBuffer out1,
                                     GPUBuffer out2, int64_t levelOffset, int64_t levelCount,
                                     GPUMemoryStack& stack) {
    if (width <= 0 || height <= 0 || levelCount <= 0) return;
    // A halving kernel cannot write the plane it reads, so, as on the CPU, the halved planes alternate
    // between two parts of one buffer: level 1 in the first (a quarter of the tile), level 2 in the
    // second, and so on.
    const int64_t quarter = (width * height) / 4;
    const int64_t halvedFloats = quarter + quarter / 4 + 16;
    const bool scaled = !noiseScale.isEmpty();
    const int64_t halvedBytes = halvedFloats * kFloatBytes + kGPUKernelSlackBytes;
    const int64_t mapBytes = quarter * kFloatBytes + kGPUKernelSlackBytes;
    GPUBuffer halved[3], map[3], halvedScale;
    GPUBuffer::fillNullFloats({&halved[0], &halved[1], &halved[2], &map[0], &map[1], &map[2], &halvedScale});
    GPUStackScope scope(&stack);
    scope.push(kNoiseMapsGpuTag, {{&halved[0], halvedBytes},
                                  {&halved[1], halvedBytes},
                                  {&halved[2], halvedBytes},
                                  {&map[0], mapBytes},
                                  {&map[1], mapBytes},
                                  {&map[2], mapBytes},
                                  {&halvedScale, scaled ? halvedBytes : 0}});

    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    const GPUBuffer outputs[3] = {out0, out1, out2};
    GPUBuffer source[3] = {in0, in1, in2};
    GPUBuffer scaleSource = noiseScale;

    const int64_t levels = std::min<int64_t>(levelCount, kPyramidLevels - 1);
    for (int64_t i = 0; i < levels; ++i) {
        const int64_t w = layout.width[i];
        const int64_t h = layout.height[i];
        const int64_t count = (w >> 1) * (h >> 1);
        const int64_t at = (i & 1) == 0 ? 0 : quarter;
        GPUBuffer next[3];
        for (int k = 0; k < 3; ++k) {
            next[k] = GPUBuffer::atFloatOffset(halved[k], at);
            GPUMathOps::downsample2x(source[k], next[k], w, h);
        }
        GPUBuffer nextScale = GPUBuffer::nullFloats();
        if (scaled) {
            nextScale = GPUBuffer::atFloatOffset(halvedScale, at);
            GPUMathOps::downsample2x(scaleSource, nextScale, w, h);
        }

        const int64_t level = std::clamp<int64_t>(levelOffset + i, 0, 4);
        float a[3][3];
        noiseMapWeights(level, a);
        if (count > 0) {
            // Plane k's weights for maps 0, 1, 2, plane by plane.
            GPUMathOps::f8ak19a(next[0], next[1], next[2], map[0], map[1], map[2], a[0][0], a[1][0], a[2][0],
                                a[0][1], a[1][1], a[2][1], a[0][2], a[1][2], a[2][2],
                                static_cast<int32_t>(level), count);
        }
        for (int r = 0; r < 3; ++r) {
            if (outputs[r].isEmpty()) continue;
            GPUMathOps::sqrtAbs(map[r], map[r], count);
            if (scaled) GPUMathOps::multiply(map[r], nextScale, map[r], count);
            doubleLevelGpu(map[r], GPUBuffer::atFloatOffset(outputs[r], layout.offset[i]), w >> 1, h >> 1,
                           layout.oddWidth[i] != 0, layout.oddHeight[i] != 0);
        }

        for (int k = 0; k < 3; ++k) source[k] = next[k];
        scaleSource = nextScale;
    }
}
