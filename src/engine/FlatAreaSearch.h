// The pure pieces of the automatic search for a uniform area (FilterEngine::findFlatArea): the cell
// grid, the candidate sizes, where a candidate square lies, the band-energy terms of its score, the
// result value, and the filling of the brightness bins of the texture curve.
#pragma once

#include <cstdint>

#include "profile/NoiseProfile.h"

// ---- Grid and candidate sizes ----

// Most cells the grid may hold; the cell size grows from 8 until the grid fits.
inline constexpr int64_t kFlatAreaMaxCells = 0x40000;

struct FlatAreaGrid {
    int64_t cellSize;
    int64_t columns; // width / cellSize
    int64_t rows;    // height / cellSize
};

// Cells of 8 pixels, larger while the grid has more than kFlatAreaMaxCells cells and both sides more than
// 4. A side of 0 cells means the frame is too small to search.
FlatAreaGrid flatAreaGrid(int64_t width, int64_t height);

inline constexpr int64_t kFlatAreaMaxSizes = 7;

// One row of the candidate size table: square edges, largest first, and their score weights.
struct FlatAreaSizeEntry {
    int64_t count;
    int64_t sizes[kFlatAreaMaxSizes];
    float weights[kFlatAreaMaxSizes];
};

// The row for a frame of that many pixels.
const FlatAreaSizeEntry& flatAreaSizeEntry(int64_t frameArea);

// What one search tries: sizeCount sizes of the entry from firstIndex on (the quick search: one size of
// its own, weighted as the entry's first). sizeCount 0: no size fits the frame.
struct FlatAreaSizePlan {
    const FlatAreaSizeEntry* entry;
    int64_t firstSize;
    int64_t firstIndex;
    int64_t sizeCount;
};

// Quick: one square of 18 % of the width (none below 64); else the entry's sizes from the first that
// fits the frame.
FlatAreaSizePlan planFlatAreaSizes(int64_t width, int64_t height, bool quick);

// ---- Candidates ----

struct FlatAreaRect {
    int64_t x;
    int64_t y;
    int64_t width;
    int64_t height;
};

// The square of edge size centred on grid cell (column, row), moved inside the frame; where the frame is
// narrower than the square, cut at the frame's edge instead.
FlatAreaRect candidateSquare(int64_t column, int64_t row, int64_t cellSize, int64_t size, int64_t width,
                             int64_t height);

// The area as reported: a side above 512 is cut to 512 around its centre.
FlatAreaRect reportedFlatArea(FlatAreaRect area);

// Band energy of a candidate from the area statistics of its three colour-model channels, over the
// levels 0.. that all three measured: the level-weighted energy per level step and the steepness term
// rho = max(0, 2 - mean ratio of neighbouring levels). False, with nothing written, when fewer than two
// levels were measured: such a square has no level step to compare.
bool candidateBandEnergy(const NoiseStatistics* const blocks[3], double* energyPerStep, double* rho);

// A FindFlatAreaError value from the best candidate (found false: none scored).
int32_t flatAreaResult(bool found, bool uniform, bool clipped, int64_t width, int64_t height);

// ---- Texture curve ----

inline constexpr int kTextureCurveBins = 8;

// Mean per bin where the bin holds samples and at least minCount of them (and the mean is finite).
void textureBinMeans(const double* sums, const uint64_t* counts, uint64_t minCount, double* means,
                     uint8_t* valid);
// Every bin a value: the valid means, polynomial fits between them, a line or the end mean beyond them,
// 1.0 everywhere when none is valid.
void fillTextureBins(const double* means, const uint8_t* valid, double* values);
// Bins 1-6 averaged half with the mean of their neighbours (bins 0 and 7 kept); out may not be values.
void smoothTextureBins(const double* values, double* out);
