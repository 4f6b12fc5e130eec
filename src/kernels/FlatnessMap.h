// Candidate positions for a uniform image area, picked from a coarse map with one value per grid cell:
// the flattest cells first, spread over the map by blocking each candidate's neighbourhood and over the
// value range by a quota per brightness bin.
#pragma once

#include <cstdint>

// Caller tags of the scratch blocks (three planes and the bin counters) taken from the allocator.
constexpr uint32_t kFlatnessPlaneTags[3] = {0xF94C9A84, 0xD4135C85, 0x82CB1386};
constexpr uint32_t kFlatnessCounterTag = 0x802F9287;

// Variation value of a blocked cell; cells at or above it are never chosen.
constexpr float kFlatnessBlocked = 10000.0f;

// cellMap: cols x rows floats (rows packed, only read). For every cell the variation V is the RMS, over
// the (2 radiusX + 1) x (2 radiusY + 1) box around it (cells off the map counting as 0), of the map's
// detail: the map minus its (2 detailRadius + 1)-box mean (end cells repeating), lightly smoothed by a
// 3 x 3 box. M is the map's box mean over the same box as V, end cells repeating.
//
// Then, up to perBinLimit x binCount times: the cell of smallest V below 10000 whose whole box lies on
// the map (scanned from the bottom-right cell backwards, so the first found wins a tie) becomes the next
// candidate; every cell of the box around it is blocked; its bin floor(M x binCount / 256) (clamped to
// 0..binCount - 1) counts it, and a bin that reaches perBinLimit blocks every cell whose M lies in the
// bin's range [b w, (b + 1) w], w = 256 / binCount, both ends included, the first and last bin open
// towards -inf and +inf.
//
// Outputs, perBinLimit x binCount entries each in the order found: candX, candY (column, row), candMean
// (M) and candVariation (V); entries after the last candidate hold -1 and -1.0. A map no larger than one
// box (cols <= 2 radiusX or rows <= 2 radiusY), or an empty one, gives no candidate. Negative radii count
// as 0; with binCount or perBinLimit below 1 there are no entries and nothing is written.
//
// context is accepted for the callers' sake and not read. Scratch from the allocator, freed on return.
void computeFlatnessMap(const void* context, const float* cellMap, int64_t cols, int64_t rows,
                        int64_t radiusX, int64_t radiusY, int64_t detailRadius, int64_t binCount,
                        int64_t perBinLimit, int64_t* candX, int64_t* candY, float* candMean,
                        float* candVariation);
