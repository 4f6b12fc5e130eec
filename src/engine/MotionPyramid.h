// Geometry of the motion search pyramid, shared by the frame cache and its tests.
#pragma once

#include <cstdint>

// Lays out the pyramid of a width x height frame: per level, blocksWide = ceil(level width / 16) and
// blocksHigh = ceil(level height / 16) (arrays of kMotionLevels entries, those past the count zeroed).
// Each level halves the one above; the layout stops before a level less than 16 pixels wide or high
// and after 16 levels. Returns the level count: 1 for any non-empty frame below 32 pixels on a side,
// 0 for an empty one.
int64_t layoutMotionPyramid(int64_t width, int64_t height, int64_t* blocksWide, int64_t* blocksHigh);
