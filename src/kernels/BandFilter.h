// The spatial noise filter of one band level, and the per-channel parameter record that drives it.
//
// One colour-channel plane of a tile is split into band levels by the driver (filterLevelsCpu); for each
// level filterBandLevelCpu estimates which part of the band is noise by comparing local band energy and
// directional structure with the channel's measured noise statistics, removes a settable fraction of
// that estimate, optionally adds sharpened detail back, and writes the level's correction. Every
// threshold is relative to the measured noise: the band is first divided by the level's noise-level
// plane (expected noise amplitude per pixel) and the statistics of the level scale every ramp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/MemoryStack.h"
#include "kernels/TerminateNotifier.h"
#include "profile/NoiseProfile.h"

// One per colour channel, owned by the engine: a copy of kDefaultChannelParams scaled from the settings
// when a job starts. 46 four-byte cells; the engine and the GPU twin address the cells by position.
struct BandFilterParams {
    float noiseLevel[5];           // cells 0-4: multiplier of every threshold of the level
    float reductionAmount[5];      // cells 5-9: fraction of the level's noise estimate that is removed
    float dotsRemoval[5];          // cells 10-14: strength of the removal of isolated noise dots
    float linesRemoval[5];         // cells 15-19: strength of the spreading of line weights
    float sadStrength[5];          // cells 20-24: blend amount of the block-matching filter
    float sadParameter[5];         // cells 25-29: parameter handed to the block-matching filter
    float edgeSmoothing[5];        // cells 30-34: raises structure thresholds, lowers energy on edges
    uint8_t preventOverSharpening; // cell 35: limit sharpened detail by the local energy
    uint8_t reserved[3];
    float sharpening[5];    // cells 36-40: amount of high-pass detail added back
    float residualNoiseCap; // cell 41: when > 0, caps the noise left behind (see filterBandLevelCpu)
    int64_t levelCount;     // cells 42-43: levels processed, 1 to 5
    int64_t planIndex;      // cells 44-45: index into kDirectionPlans
};
static_assert(sizeof(BandFilterParams) == 184);
static_assert(offsetof(BandFilterParams, noiseLevel) == 0);
static_assert(offsetof(BandFilterParams, reductionAmount) == 20);
static_assert(offsetof(BandFilterParams, dotsRemoval) == 40);
static_assert(offsetof(BandFilterParams, linesRemoval) == 60);
static_assert(offsetof(BandFilterParams, sadStrength) == 80);
static_assert(offsetof(BandFilterParams, sadParameter) == 100);
static_assert(offsetof(BandFilterParams, edgeSmoothing) == 120);
static_assert(offsetof(BandFilterParams, preventOverSharpening) == 140);
static_assert(offsetof(BandFilterParams, reserved) == 141);
static_assert(offsetof(BandFilterParams, sharpening) == 144);
static_assert(offsetof(BandFilterParams, residualNoiseCap) == 164);
static_assert(offsetof(BandFilterParams, levelCount) == 168);
static_assert(offsetof(BandFilterParams, planIndex) == 176);

// The engine's constant default record. Cells 0-4 double as the per-level factors of the noise
// statistics kernel and the temporal kernels.
inline constexpr BandFilterParams kDefaultChannelParams = {
    {1.06f, 1.0f, 1.0f, 1.0f, 1.0f}, // noiseLevel
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},  // reductionAmount
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},  // dotsRemoval
    {1.0f, 1.0f, 1.0f, 1.0f, 1.0f},  // linesRemoval
    {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},  // sadStrength
    {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},  // sadParameter
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},  // edgeSmoothing
    1,                               // preventOverSharpening
    {0, 0, 0},
    {1.0f, 1.0f, 1.0f, 0.0f, 0.0f}, // sharpening
    0.0f,                           // residualNoiseCap
    4,                              // levelCount
    2,                              // planIndex
};

// Direction plan of the spatial stage by the profile's colour model (0-2), the "Spatial Quality Mode"
// (0-2) and the channel (0-2). Plans 0 and 5 are never chosen here.
inline constexpr int64_t kBandFilterPlanChoice[3][3][3] = {
    {{2, 2, 2}, {3, 3, 3}, {4, 4, 4}},
    {{2, 1, 1}, {3, 2, 2}, {4, 2, 2}},
    {{2, 1, 1}, {3, 2, 2}, {4, 2, 2}},
};

// Caller tag of the level filter's scratch push.
constexpr uint32_t kBandFilterLevelTag = 0xC0398A4C;

// The scalars and stage decisions of one band level, worked out in one place so that the CPU filter and
// its GPU twin use the same threshold bits and take the same stages.
struct BandLevelScalars {
    float sigma;       // the level's noise amplitude (|noiseQ99|)
    float lambda;      // the level's threshold multiplier (noiseLevel, kept above 0)
    float K;           // structure threshold of the direction strengths
    float energyLow;   // simple path: the band counts as noise up to this local energy,
    float energyHigh;  // and as structure from this one
    float softLimit;   // limit of the soft-limited band Zs
    float attenuation; // limit of the attenuated directional component DA
    float edge;        // edgeSmoothing amount
    float dots;        // dotsRemoval amount
    float lines;       // linesRemoval amount
    float g1;          // widening of the stage-1 structure ramp by edge smoothing (per later stage that runs)
    float g3;          // widening of the stage-2 structure ramp (when stage 3 runs)
    float residual;    // |residualQ99|, scale of the noise-likeness ramp (0 unless directional)
    bool stage2;       // the wide directional stage runs
    bool stage3;       // the widest directional stage runs
    // The directional analysis has its statistics and room for stage 1; each path still requires its
    // slanted passes to cover the level, or takes the simple path.
    bool directional;
    bool textureGuard;  // the texture guard runs (radius textureRadius[plan])
    float texture;      // |textureQ99|, scale of the texture guard's ramp (0 without the guard)
    float textureLimit; // limit of the soft-limited residual the texture guard measures
};

// The scalars of level 0-4 of width x height under params.planIndex (0-5); callers check both ranges.
BandLevelScalars bandLevelScalars(const BandFilterParams& params, const NoiseStatistics& statistics,
                                  int64_t level, int64_t width, int64_t height);

// Filters one band level of width x height (the level's plane, or its cropped region).
//
// band is read; deltaOut receives the level's correction in the band's units (it may be the same plane
// as band). noiseLevel is the level's plane of the noise-level pyramid (expected noise amplitude per
// pixel, positive). level is 0 (finest) to 4; params and statistics are the channel's; the plan is
// params.planIndex (0-5).
//
// The carried planes pass information from a coarser level to the next finer one; the driver owns them,
// upsamples them between levels and passes null for those the plan does not use:
// - carriedStructure (float): when the plan is multi-scale; read, then overwritten with this level's
//   attenuated directional component;
// - carriedGuide (float): when the plan has a block-matching stage and some sadStrength is positive;
//   read, then overwritten with this level's guide (cleared when the level runs no third stage);
// - carriedWeight (float) and carriedAngle (byte): when the plan has a continuity weight; read, and at
//   levels above 0 overwritten with this level's (1 - flatness weight) and chosen direction.
//
// Statistics are read as absolute values; an unset value (-1,000,000) switches the directional
// analysis, stage 2 or the texture guard off. A level too small for a stage skips it; a level too small
// for the directional analysis (or a plan without angles) takes the simple path, which removes the band
// where its local energy is noise-like. Degenerate sizes (0 or 1 pixel) give a defined correction.
//
// Scratch comes from stack in one push (plus the block-matching filter's own pushes) and is returned on
// every exit. The notifier (the address may be null or hold null) is asked after the second estimate,
// after stage 2, after the block-matching filter, after stage 3 (each only when it ran) and after the
// removal step; the block matcher also asks between its passes. On a stop the call returns at once,
// without asking again, and deltaOut is incomplete.
//
// The call builds 18 DirectionalFilters (about 260 KB) on its own frame, and the slanted filters take up
// to 64 KB more below it: the calling thread needs that much stack (worker threads reserve 1.1 MB).
void filterBandLevelCpu(TerminateNotifier* const* notifier, const float* band, float* deltaOut,
                        const float* noiseLevel, int64_t width, int64_t height, int64_t level,
                        const BandFilterParams& params, const NoiseStatistics& statistics,
                        float* carriedStructure, float* carriedGuide, float* carriedWeight,
                        uint8_t* carriedAngle, GrowingMemoryStack& stack);
