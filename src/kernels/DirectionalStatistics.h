// The per-plan half of the noise measurement: for one band level and one direction plan, how the noise
// looks through the plan's directional filters (0.99 quantiles of directional responses at up to three
// filter lengths, of the residual beside the strongest direction and of a texture measure of it), and,
// for the plan with the SAD stage, the repeating noise patterns of the level. Also the small measuring
// steps both halves share.
#pragma once

#include "core/MemoryStack.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/Quantile.h"
#include "kernels/TerminateNotifier.h"
#include "profile/NoiseProfile.h"

#include <cstdint>

// ---- Shared measuring steps ----
//
// Planes are width x height floats, rows packed. The axis filters h (angle 0) and v (angle pi/2) must be
// set up for the plane's size.

// dst = (2r+1) x (2r+1) box mean of src: h then v, through scratch. fixedWeight 1 counts samples off the
// plane as 0, fixedWeight 0 repeats the end samples. dst may be src; scratch must differ from both.
void boxMean(const DirectionalFilter& h, const DirectionalFilter& v, const float* src, float* dst,
             float* scratch, int64_t r, uint8_t fixedWeight);

// dst = sqrt of `passes` box means (radius r, off-plane samples 0) of src squared. dst may be src; scratch
// must differ from both.
void localRms(const DirectionalFilter& h, const DirectionalFilter& v, const float* src, float* dst,
              float* scratch, int64_t r, int passes);

// Fills window with ComputeInnerWindow(width, height, margin, group) and tells whether it is usable, that
// is needed no reduction: margin <= (size - 1) / 2 on both axes and at least 8 x group samples inside.
bool usableWindow(InnerWindow* window, int64_t width, int64_t height, int64_t margin, int64_t group);

// Copies the window's rows of the width-wide plane one after another into samples (room for
// window.area floats); returns window.area.
int64_t copyWindowSamples(const float* plane, int64_t width, const InnerWindow& window, float* samples);

// The q-quantile of the window's samples of plane with the small-sample correction for groups of g, plus
// 1e-6 (the stored form). samples is scratch of window.area floats.
float windowQuantile(const float* plane, int64_t width, const InnerWindow& window, float q, int64_t g,
                     float* samples);

// The stored stand-in of a value a level is too small to measure: -|previous| x ratio, or the unset
// marker when the previous level's value is unset.
inline float extrapolateStatistic(float previous, float ratio) {
    return previous == kUnsetStatistic ? kUnsetStatistic : -(previous < 0.0f ? -previous : previous) * ratio;
}

// ---- Per-plan measurement ----

// The level measureNoiseStatistics hands over. The plan measurement runs on a plane of width x height:
// the whole level, or for a level wider or higher than the slanted filters reach, its central crop
// (band and localRms then hold copies of the crop).
struct PlanLevel {
    int64_t level; // L, 0-4
    int64_t width; // measured size (the level's, or the crop's)
    int64_t height;
    float* band;           // band_L (measured size); the repeating-pattern measurement may clean it in place
    const float* localRms; // the level's local RMS (3 x 3, one pass), measured size
    // The whole level, for the combined band band_L + doubled band_(L+1) of stages 2 and 3.
    const float* levelBand; // band_L, levelWidth x levelHeight
    const float* nextBand;  // band_(L+1), (levelWidth >> 1) x (levelHeight >> 1); null at the last level
    int64_t levelWidth;
    int64_t levelHeight;
    int64_t cropX; // top-left of the measured crop in the level
    int64_t cropY;
    float threshold; // t = |noiseQ99[L]| as just stored
    float ratio;     // the level ratio of the extrapolation
};

// Scratch and filters of the running measurement.
struct PlanScratch {
    float* responses;      // 16 planes (U_A), angle A at A * planeStride
    float* localRmsPlanes; // 16 planes (V_A), likewise
    int64_t planeStride;   // at least the measured size, a multiple of 4
    float* selected;       // S
    float* residual;       // Z
    uint8_t* angleIndex;   // strongest angle per position
    float* work1;          // general work planes, each at least the whole level's size
    float* work2;
    float* combined;                 // C
    float* smoothed;                 // C' at level 0
    DirectionalFilter* angleFilters; // 16, set up here as each plan needs them
    DirectionalFilter* horizontal;   // axis filters, set up here for the measured size
    DirectionalFilter* vertical;
    GrowingMemoryStack* stack;
    TerminateNotifier* const* notifier; // asked between the stages
};

// Texture window of each plan: margin and group (the texture radius and box passes come with the plans).
inline constexpr int64_t kTextureMargin[5] = {0, 0, 4, 6, 6};
inline constexpr int64_t kTextureGroup[5] = {0, 0, 16, 36, 36};

// Measures plan (0-4) at the given level into stats: directionQ99, residualQ99, textureQ99,
// directionQ99Wide and directionQ99Widest of [plan][level], and for the SAD plan the level's entries of
// the block-matching section. A stage the level is too small for is extrapolated from the level before
// (level >= 1) or left unset; a stage of radius 0 is left alone. Returns false when the notifier asked to
// stop (stats then incomplete).
bool measurePlanStatistics(int64_t plan, const PlanLevel& level, PlanScratch& scratch,
                           NoiseStatistics* stats);
