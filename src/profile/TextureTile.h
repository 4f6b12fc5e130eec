// Tile size and border of the texture measure that the automatic search for a uniform area runs tile
// by tile. Chosen from two tables by the measure's fixed direction plan and level count.
#pragma once

#include <cstdint>

inline constexpr int64_t TextureMeasurePlan = 3;
inline constexpr int64_t TextureMeasureLevels = 2;

// Row = direction plan 0-4, column = level count 0-4.
inline constexpr int64_t kTextureTileSizes[5][5] = {
    {4, 96, 96, 96, 96},   {96, 96, 96, 96, 96},     {96, 96, 96, 96, 96},
    {128, 96, 96, 96, 96}, {128, 96, 128, 160, 160},
};
inline constexpr int64_t kTextureTileBorders[5][5] = {
    {160, 1, 2, 4, 8}, {16, 2, 4, 8, 16}, {32, 4, 8, 16, 32}, {64, 6, 12, 24, 48}, {96, 32, 64, 128, 128},
};

// Set before any other use (96 and 12); nothing changes them afterwards. Tiles are processed with
// buffers of TextureTileSize + 2 * TextureTileBorder samples on a side.
extern const int64_t TextureTileSize;
extern const int64_t TextureTileBorder;
