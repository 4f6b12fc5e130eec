// The temporal stage's weight masks on the GPU: the twins of temporalFilterPlaneCpu,
// temporalFilterLevelCpu and temporalLevelMaskCpu (kernels/TemporalKernels.h) over device planes of the
// calling thread's GPU slot. Each runs the CPU kernel's steps in the same order, one GPU operation per
// step on whole planes; the host works out every scalar (thresholds, ramp ends, reciprocals) as the CPU
// kernel does, so the masks agree with the CPU's to float rounding and the device's division and square
// root, not bit for bit.
//
// Buffers are device views; every plane the twins write, and the noise pyramid they read, needs the
// kernels' slack (kGPUKernelSlackBytes) past its end. Scratch comes from the slot's memory stack in one
// push per call and is released on every exit, also while a GPUError passes out; the engine then reruns
// the stage with the CPU kernels.
#pragma once

#include <cstdint>

#include "core/GPUBuffer.h"
#include "core/GPUMemoryStack.h"
#include "kernels/TerminateNotifier.h"
#include "profile/NoiseProfile.h"

// Caller tags of the twins' device scratch pushes.
constexpr uint32_t kTemporalFilterPlaneGpuTag = 0x6D438F03;
constexpr uint32_t kTemporalFilterLevelGpuTag = 0xD600981C;
constexpr uint32_t kTemporalLevelMaskGpuTag = 0x154FA143;

// mask (width x height) = m0 x up(m1 x up(m2 x up(m3))), as temporalFilterPlaneCpu. difference is only
// read; noisePyramid holds the expected noise of levels 0-3 in the PyramidLayout of width x height.
// Scratch: the bands of levels 0-2 and three planes. The notifier is asked before every band split and
// every level test, as on the CPU; on a stop the call returns at once and mask is incomplete. A plan
// outside kDirectionPlans writes nothing.
void temporalFilterPlaneGpu(TerminateNotifier* const* notifier, GPUBuffer difference, GPUBuffer noisePyramid,
                            GPUBuffer mask, int64_t width, int64_t height, float thresholdScale,
                            const NoiseStatistics& stats, int64_t plan, GPUMemoryStack& stack);

// The test of one level, as temporalFilterLevelCpu: band is overwritten with its normalised form and
// levelMask receives the level's weights in [0, 1]. Scratch: three planes of the level's size on every
// call. Levels past the slanted filters' reach (512 a side) get the energy test alone, as on the CPU.
// A level outside 0-4 or a plan outside kDirectionPlans writes nothing.
void temporalFilterLevelGpu(GPUBuffer band, GPUBuffer levelMask, GPUBuffer levelNoise, int64_t width,
                            int64_t height, int64_t level, const NoiseStatistics& stats, float thresholdScale,
                            int64_t plan, GPUMemoryStack& stack);

// The coarse test on 8 x 8 block means, as temporalLevelMaskCpu: source is only read, mask (width x
// height) is filled. Scratch: two planes. The notifier is asked before every halving and every doubling;
// on a stop the call returns at once and mask is incomplete.
void temporalLevelMaskGpu(TerminateNotifier* const* notifier, GPUBuffer source, GPUBuffer mask, int64_t width,
                          int64_t height, float thresholdScale, const NoiseStatistics& stats,
                          GPUMemoryStack& stack);
