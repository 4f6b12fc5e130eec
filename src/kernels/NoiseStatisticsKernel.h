// The noise measurement of one float plane: band images of up to five frequency levels, the local RMS
// distribution of every level (mean, 0.99 and 0.5 quantiles, spread of block means over growing block
// sizes) and, per direction plan, how the noise looks through the plan's directional filters. The
// result goes into one NoiseStatistics block; the filter stages later compare a frame against it.
#pragma once

#include "core/MemoryStack.h"
#include "kernels/BandFilter.h"
#include "kernels/TerminateNotifier.h"
#include "profile/NoiseProfile.h"

#include <cstdint>

// Caller tag of the measurement's one scratch push.
constexpr uint32_t kNoiseStatisticsStackTag = 0x038C94A0;

// Per-level factors of the thresholds, levels 0-4: cells 0-4 of the engine's default channel parameters,
// read from there so that the two cannot drift apart.
inline constexpr const float (&kNoiseLevelFactor)[5] = kDefaultChannelParams.noiseLevel;

// Measures the width x height plane (rows packed, only read) into stats.
// - levelCount: band levels measured, 1-5 (above 5: 5; below 1: none, the block is only reset).
// - planSelector: -1 measures the direction plans 0-4 in turn; 0-4 measures that plan only (any other
//   value measures no plan).
// Floats 0-1304 of stats are set to kUnsetStatistic and the block-matching section is cleared first,
// so values of plans that are not measured read as unset. Every stored quantile and mean has 1e-6
// added. A value a level is too small to measure is, from level 1 on, extrapolated from the level
// before and stored negative: -|previous| x the ratio of the 0.99 quantiles of the last measured level
// and the one before it, clamped to [0.5, 1] (0.5 while only level 0 is measured). At level 0 it stays
// unset. An empty plane (width or height <= 0) only resets the block.
//
// Slanted directional filters cover at most 512 samples a side, so a level wider or higher than 512
// measures its plans 1-4 on its central crop of at most 512 x 512 (the level's own statistics always
// cover the whole level). Noise statistics need no more samples than that.
//
// Scratch from stack in one push, released on return (also by a stop or an exception); the plan with
// the pattern search also pushes its block matcher's buffers for the search. The notifier (the address
// may be null or hold null) is asked before each band level, before each level's statistics and each
// plan, and between a plan's stages (the pattern search asks between its passes too); when it answers
// stop the call returns at once, without asking again, and stats is incomplete (not to be used). Several
// threads may run it at once on their own plane, block and stack.
void measureNoiseStatistics(TerminateNotifier* const* notifier, const float* plane, int64_t width,
                            int64_t height, NoiseStatistics* stats, int64_t levelCount, int64_t planSelector,
                            GrowingMemoryStack& stack);
