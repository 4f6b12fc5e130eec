// The pure pieces of the engine's noise analysis: how well a measured area matches a profile, the
// uniformity of an area, the level count an area size allows, equalizer bins, the reference tolerance
// table of synthetic noise, and the per-cell colour means of the uniform-area search.
#pragma once

#include <cstdint>

#include "core/ZIStatic.h"
#include "profile/NoiseProfile.h"

class Image;

// Entries of a tolerance table (the profile's channelTables rows and the synthetic reference).
inline constexpr int64_t kAftNoiseParamCount = 51;

// The tolerance table of the synthetic reference noise, process-wide, created zeroed.
struct AFT_NoiseParams {
    float values[kAftNoiseParamCount];
};

// How far apart two positive magnitudes are: max / min - 1, so 0 when equal; 10,000 (no match) when
// either is 0, negative or not a finite number (a ratio of an unmeasured or zero value).
float relativeDiscrepancy(float a, float b);

// The 0.66 quantile of the noise-ratio samples of one brightness (n >= 1); a list of equal samples
// gives that value.
float sampleListQuantile(const float* samples, int64_t n);

// 0..1: how well measured statistics M match a profile block P with tolerance table T (51 floats);
// limit u caps the per-level noise ratios of levels 0 and 1, toleranceScale v widens every tolerance.
float areaNoiseMatchScore(const NoiseStatistics& measured, const NoiseStatistics& profile,
                          const float* tolerance, float limit, float toleranceScale);

// Fractional number of pyramid levels an area of a x b allows: 0 at a smaller side of 2, 1 at 16, 2 at
// 32, 3 at 64, 4 at 128, 5 from 256 on, linear in between (negative below 2).
float levelsForAreaSize(int64_t a, int64_t b);

// Equalizer point 0..8 of a brightness on the 0..255 scale.
int32_t equalizerIndexForValue(float x);

// Uniformity score of area statistics (from measureAreaNoise): about 1 on pure noise, larger with
// texture. Levels firstLevel..4 (until one has no noise), the variation limits start at firstStep and
// shrink by 0.6 per halving, the quantile-to-median ratio is divided by divisor. 1.0 when no level
// counts.
float uniformityScore(const NoiseStatistics& statistics, int64_t firstLevel, float firstStep, float divisor);
// The fine (1) or coarse (0) form: levels from 1, step 0.3, divisor 1.8; or from 2, 0.6, 2.7.
float areaUniformityScore(const NoiseStatistics& statistics, bool fine);

// The error flag bit of a findFlatArea result: 1 -> 4, 2 -> 8, 3 -> 16, 4 -> 32, 5 -> 2, else 1.
int32_t findFlatAreaErrorFlag(int32_t error);

// The singleton record of the reference table (order 50, id 0x08F81943). Read through
// referenceAftNoiseParams().
extern constinit ZIStatic<AFT_NoiseParams> gAftNoiseParams;
// The reference tolerance table of synthetic noise: built on first use (with the reference statistics,
// referenceNoiseParameters) under the reference lock; later calls return it at once.
const AFT_NoiseParams& referenceAftNoiseParams();

// Mean of each colour plane over every cellSize x cellSize cell, row-major, (width / cellSize) x
// (height / cellSize) cells, on the 0..255 scale (16-bit means divided by 257).
void cellChannelMeans(const Image& frame, float* red, float* green, float* blue, int64_t cellSize);
