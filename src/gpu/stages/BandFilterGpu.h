// The band filter on the GPU: the twins of filterLevelsCpu and filterBandLevelCpu (kernels/
// BandFilterDriver.h, kernels/BandFilter.h) over device planes of the calling thread's GPU slot. Every
// step of the CPU filter becomes one or more GPU operations on whole planes; the host works out every
// scalar (thresholds, ramp ends, radii, reciprocals) exactly as the CPU path does.
//
// Differences from the CPU path: every level is filtered whole (no cropping to the tile's core, the carried
// planes are never compacted); stop requests are asked between levels and inside the block-matching
// filter only; several steps are fused into one device pass, so results agree with the CPU to float
// rounding and the device's division and square root, not bit for bit.
#pragma once

#include <cstdint>

#include "core/GPUBuffer.h"
#include "core/GPUMemoryStack.h"
#include "gpu/GPUProgress.h"
#include "kernels/BandFilter.h"
#include "kernels/TerminateNotifier.h"
#include "profile/NoiseProfile.h"

// Caller tags of the device scratch pushes: the driver's, then the level filter's two.
constexpr uint32_t kFilterLevelsGpuStackTag = 0xBEF84D4E;
constexpr uint32_t kBandFilterLevelGpuTag = 0xC0398A4C;
constexpr uint32_t kBandFilterLevelGpuStacksTag = 0xC0398A4E;

// Band-filters the width x height device plane input into output (distinct planes), as filterLevelsCpu
// does for a tile whose core covers it whole.
// - noiseLevelPyramid: in the PyramidLayout of width x height, per level the expected noise amplitude.
// - channel: 0-2, for the block-matching filter's pattern tables; sadTables: the six table buffers
//   uploadSadFilterParamsGpu pushed (may be null when the plan runs no block matching).
// - frequencyOutput: an empty buffer (handle 0, offset 0) for none; else one plane per level, or with
//   sumFlag one plane holding the sum of the filtered bands, as filterLevelsCpu.
// - progress: the tile's progress record (may be null); every pass is recorded in the order
//   GPUProgress::planSteps lists it.
// With nothing to do, output becomes a device copy of input. A plan whose block-matching stage would run
// without sadTables is refused with GPUError gekNotSupported before anything is queued. Device scratch
// comes from stack in one push, the level filter takes its own; all of it is released on every exit,
// also while a GPUError passes. The notifier is asked after every level and between the block-matching
// filter's steps; on a stop the call returns at once and output holds no result.
void filterLevelsGpu(TerminateNotifier* const* notifier, GPUBuffer input, GPUBuffer output,
                     GPUBuffer noiseLevelPyramid, int64_t width, int64_t height, int64_t channel,
                     const BandFilterParams& params, const NoiseStatistics& statistics,
                     GPUBuffer frequencyOutput, const GPUBuffer* sadTables, GPUProgress* progress,
                     uint8_t sumFlag, GPUMemoryStack& stack);

// Filters one band level of width x height, as filterBandLevelCpu: band is read, deltaOut receives the
// level's correction (it may be band), noiseLevel is the level's noise-level plane. The carried planes
// are empty buffers when the plan does not use them (see filterBandLevelCpu); the carried angle is a
// byte plane. Device scratch: two pushes from stack (the planes, then the angle stacks, the index plane
// and two more planes, the second released before the block-matching filter takes its own), released on
// every exit. Stop requests are asked only inside the block-matching filter (the driver asks between
// levels); on a stop the call returns at once with deltaOut incomplete.
void filterBandLevelGpu(TerminateNotifier* const* notifier, GPUBuffer band, GPUBuffer deltaOut,
                        GPUBuffer noiseLevel, int64_t width, int64_t height, int64_t channel, int64_t level,
                        const BandFilterParams& params, const NoiseStatistics& statistics,
                        GPUBuffer carriedStructure, GPUBuffer carriedGuide, const GPUBuffer* sadTables,
                        GPUBuffer carriedWeight, GPUBuffer carriedAngle, GPUProgress* progress,
                        GPUMemoryStack& stack);
