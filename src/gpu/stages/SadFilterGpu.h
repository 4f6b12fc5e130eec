// The block-matching (SAD) filter of one band level and the repeating-pattern removal on the GPU: the
// twins of sadFilterLevel and SadBlockMatcher::removeRepeatingPatterns (kernels/SadBlockMatcher.h) over
// device planes of the calling thread's GPU slot.
//
// Differences from the CPU path: the per-block SADs of all blocks are kept at once; equal SADs are ordered
// by the device's sorting network, not by candidate order; a block for which no direction sector
// qualifies carries the sector count as its direction (the CPU carries -1); the aggregation divides by
// the blend masks that cover each sample instead of multiplying by a coverage map. Results agree with
// the CPU's to float rounding except where these choices differ.
#pragma once

#include <cstdint>

#include "core/GPUBuffer.h"
#include "core/GPUMemoryStack.h"
#include "core/MemoryStack.h"
#include "kernels/TerminateNotifier.h"
#include "profile/NoiseProfile.h"

// Caller tags of the device pushes.
constexpr uint32_t kSadTablesGpuTag = 0x5AD07AB1;
constexpr uint32_t kSadFilterLevelGpuTag = 0x5AD0F11F;
constexpr uint32_t kSadPatternGpuTag = 0x5AD0EA77;

// The six device tables the block-matching stages read, in this order.
enum SadTableBuffer : int {
    kSadRing0 = 0,    // first ring of table 0 (896 x displacements, then 896 y displacements)
    kSadRing1 = 1,    // first ring of table 1
    kSadWindow0 = 2,  // blend window of table 0 (16 x 16 floats)
    kSadWindow1 = 3,  // blend window of table 1 (32 x 32 floats)
    kSadSectors0 = 4, // sector rows of table 0 (136 candidate numbers per sector)
    kSadSectors1 = 5, // sector rows of table 1
    kSadTableBuffers = 6,
};

// Packs the pattern displacements of the three channels' noise statistics and the sector sizes into the
// constant tables of the calling thread's SAD filter set, and pushes and fills the six table buffers on
// scope. Host scratch comes from stack and is given back.
void uploadSadFilterParamsGpu(const NoiseStatistics* const sections[3], GPUBuffer (&tables)[kSadTableBuffers],
                              GrowingMemoryStack& stack, GPUStackScope& scope);

// One block-matching filter job on width x height planes. Scratch is taken from the slot's memory stack
// per call and released on every exit; the tables must stay uploaded while the stage is used.
class GPUSadStage {
public:
    GPUSadStage(int64_t width, int64_t height, const GPUBuffer* tableBuffers, GPUMemoryStack& stack);
    GPUSadStage(const GPUSadStage&) = delete;
    GPUSadStage& operator=(const GPUSadStage&) = delete;

    // r = (1 - b) p + b E, E being p with the block-matched averages of both match sets removed, as
    // sadFilterLevel; p, q and r are packed device planes (r may be p). An unmeasured level gives r = p. A
    // stop request seen between steps returns at once without writing r.
    void sadFilterGpuLevel(GPUBuffer p, GPUBuffer q, GPUBuffer r, int64_t level,
                           const NoiseStatistics& section, float a, float b);
    // The level's pattern slots of channel `channel` applied in order from src into dst (dst may be src);
    // the accumulator, unless empty, is zeroed first and receives the removed parts. scratch is a plane of
    // the same size, distinct from dst.
    void removeRepeatingPatternsGpu(GPUBuffer src, GPUBuffer dst, int64_t level, GPUBuffer accumulator,
                                    GPUBuffer scratch, const NoiseStatistics& section, int64_t channel);
    // One pattern slot: dst = src minus the gain-scaled mean of src at the slot's `count` displacements.
    void removeRepeatingPatternGpu(GPUBuffer src, GPUBuffer dst, GPUBuffer accumulator, int64_t slot,
                                   int64_t count, int64_t channel, int64_t level);

    TerminateNotifier* const* notifier = nullptr; // asked between steps
    int64_t width;
    int64_t height;
    GPUMemoryStack* stack;
    const GPUBuffer* tableBuffers;
};

// Hands the stage the job's stop notifier.
inline void attachNotifier(GPUSadStage& stage, TerminateNotifier* const* notifier) {
    stage.notifier = notifier;
}
