// The multi-level band filter of one colour-channel plane of a tile: splits the plane into up to five
// band levels, filters them coarsest first with filterBandLevelCpu while handing the carried planes from
// each level to the next finer one, and rebuilds the plane as input plus the sum of the level
// corrections. Only the part of each level that can reach the tile's kept core is filtered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/MemoryStack.h"
#include "kernels/BandFilter.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/TerminateNotifier.h"
#include "profile/NoiseProfile.h"

// The part of a tile whose result the caller keeps, in pixels of the full-size plane.
struct TileKeepRect {
    int64_t innerOffsetY; // top row
    int64_t innerOffsetX; // left column
    int64_t innerWidth;
    int64_t innerHeight;
};
static_assert(sizeof(TileKeepRect) == 32);
static_assert(offsetof(TileKeepRect, innerOffsetY) == 0);
static_assert(offsetof(TileKeepRect, innerOffsetX) == 8);
static_assert(offsetof(TileKeepRect, innerWidth) == 16);
static_assert(offsetof(TileKeepRect, innerHeight) == 24);

// Per direction plan: how many pixels of a level around the core's footprint are filtered with it. Plan 5
// (no directions, never chosen for this stage) takes the simple path like plan 0 and gets its margin.
inline constexpr int64_t cropMargin[kDirectionPlanCount] = {2, 4, 4, 8, 32, 2};

// Caller tag of the driver's scratch push.
constexpr uint32_t kFilterLevelsStackTag = 0x471A021D;

// Band-filters the width x height plane input into output (distinct planes, rows packed).
//
// - noiseLevelPyramid: in the PyramidLayout of width x height, per level the expected noise amplitude
//   of that level's band at every pixel (positive).
// - region: the tile's kept core. Each level l is filtered over the core's footprint (coordinates >> l)
//   widened by cropMargin[planIndex] pixels of that level; a level whose widened footprint reaches all
//   four sides is filtered whole, any other level only over that part, with a zero correction outside.
//   Away from the core's edges a cropped run gives what a whole run gives; near them the difference
//   stays small (the margin is a speed trade-off).
// - params, statistics: the channel's; params.levelCount is taken within 1-5.
// - frequencyOutput: null, or the filtered bands (band plus correction) at width x height: one plane
//   per level (level l's at frequencyOutput + l * width * height), or with sumFlag non-zero one plane
//   holding the sum of all levels' filtered bands.
//
// With nothing to do (no frequency output, no residualNoiseCap and every reductionAmount and sharpening
// of the processed levels 0) output becomes a bit-exact copy of input and no scratch is taken. A zero
// width or height writes nothing.
//
// output also serves as scratch during the call; input is never written. All scratch comes from stack in
// one push (the level filter takes its own), returned on every exit. The notifier (the address may be
// null or hold null) is asked after every level, and by the level filter inside it; when it answers stop
// the call returns at once and output holds no result (the caller, asking the same notifier, drops the
// tile).
void filterLevelsCpu(TerminateNotifier* const* notifier, const float* input, float* output,
                     const float* noiseLevelPyramid, int64_t width, int64_t height,
                     const TileKeepRect& region, const BandFilterParams& params,
                     const NoiseStatistics& statistics, float* frequencyOutput, uint8_t sumFlag,
                     GrowingMemoryStack& stack);
