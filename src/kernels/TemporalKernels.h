// Weight masks for the temporal stage: per pixel, whether the difference between the current frame and a
// prepared neighbour frame is what the device's noise would produce (1), clearly a change (0), or in
// between (a linear ramp). The engine blends neighbour frames with these weights.
//
// Planes are width x height floats, rows packed without padding. The kernels keep no state between
// calls, lock nothing and take their scratch from the caller's memory stack in scoped pushes, which are
// popped on every return (also by a stop or an exception). Several threads may run them at once, each
// with its own stack.
//
// Statistics are read as absolute values (extrapolated values are stored negative). An unset
// noiseQ99 value (kUnsetStatistic) so becomes 1,000,000, a threshold so high that the energy test
// passes everywhere; an unset directionQ99[plan][level][0] skips that level's directional test.
//
// Zero statistics and a zero threshold scale are allowed and divide nothing by zero:
// - a threshold T of 0 makes the ramp the narrow one of RemapClampRow, [-1e-5, 1e-5] onto [1, 0], so a
//   measure of 0 gives 0.5 and one of 1e-5 or more gives 0;
// - the damping of the band before the directional test, band / max(rho / T1, 1)^2, is taken at its
//   limit for T1 = 0: the band becomes 0 wherever its local RMS rho is above 0 and stays where rho is 0;
// - a directional response divided by a zero directionQ99 value is taken at its limit too: 0 where the
//   response is 0, the largest float (so a weight of 0) where it is above 0.
// A negative or NaN threshold scale counts as 0.
#pragma once

#include <cstdint>

#include "core/MemoryStack.h"
#include "kernels/BandFilter.h"
#include "kernels/Pyramid.h"
#include "kernels/TerminateNotifier.h"
#include "profile/NoiseProfile.h"

// Per-level factors of both thresholds, levels 0-3: cells 0-3 of the engine's default channel parameters,
// read from there so that the two cannot drift apart.
inline constexpr const float (&kTemporalLevelFactor)[5] = kDefaultChannelParams.noiseLevel;
inline constexpr float kTemporalTopLevelScale = 1.3f;          // level 3 tests with 1.3 x c
inline constexpr float kTemporalEnergyFactor = 1.2678186f;     // T1 = sigma_L x this x factor x c
inline constexpr float kTemporalDirectionFactor = 1.2101904f;  // T2 = this x factor x c
inline constexpr float kTemporalNoiseOffset = 1e-4f;           // added to the expected noise before dividing
inline constexpr float kTemporalCoarseMaskFactor = 5.0713744f; // l = this x c x sigma_3

// A temporal mask works on levels 0-3 of its plane's pyramid.
inline constexpr int kTemporalLevels = 4;

// The geometry a temporal mask of a width x height plane works on (shared by its CPU and GPU forms):
// the pyramid layout, the pixels of level 0 (0 for an empty plane, when the other fields mean
// nothing), the deepest of levels 0-3 that holds pixels, and the levels that have a band (0-2, or up to
// the deepest) with the floats of those bands.
struct TemporalPyramid {
    PyramidLayout layout;
    int64_t pixels;
    int top;
    int bandLevels;
    int64_t bandFloats;
};
TemporalPyramid temporalPyramid(int64_t width, int64_t height);

// A negative or NaN threshold scale would turn the ramps around; it counts as 0.
inline float usableTemporalScale(float c) {
    return c > 0.0f ? c : 0.0f;
}

// Caller tags of the kernels' scratch pushes.
constexpr uint32_t kTemporalFilterPlaneTag = 0x905B22A1;
constexpr uint32_t kTemporalFilterLevelTag = 0xC0398A4C;
constexpr uint32_t kTemporalLevelMaskTag = 0xE0512DC1;

// Fills mask (width x height) with the product of four per-level weights, coarse to fine:
// mask = m0 x up(m1 x up(m2 x up(m3))). Levels 0-2 test the bands of the difference's pyramid with
// temporalFilterLevelCpu and the given direction plan (0 or 2 from the engine); level 3 tests the
// low-pass remainder itself with 1.3 x thresholdScale and the energy test only.
//
// difference is only read. noisePyramid holds, in the PyramidLayout of width x height, the expected
// noise amplitude of levels 0-3 (only the levels that exist are read). stats is the profile's statistics
// block for the difference plane; plan indexes kDirectionPlans.
//
// Planes below 8 pixels a side have empty pyramid levels: an empty level takes no test (its weight is
// 1), and the deepest level that exists keeps all of its content in its band, so the coarse content is
// still tested there. A 1 x 1 plane is tested at level 0 alone.
//
// Scratch: the bands of levels 0-2 and three width x height planes. The notifier (the address may be
// null or hold null) is asked before every band split and before every level test; when it answers
// stop the call returns at once and mask is incomplete (partly written, not to be used).
void temporalFilterPlaneCpu(TerminateNotifier* const* notifier, const float* difference,
                            const float* noisePyramid, float* mask, int64_t width, int64_t height,
                            float thresholdScale, const NoiseStatistics& stats, int64_t plan,
                            GrowingMemoryStack& stack);

// The test of one level (0-3) of width x height:
//   d = band / (levelNoise + 1e-4)                            (band is overwritten with d)
//   rho = local RMS of d (3x3 box, samples beyond the plane count as 0)
//   levelMask = Ramp(rho; T1), T1 = |noiseQ99[level]| x 1.2678186 x kTemporalLevelFactor[level] x c
// and, when the plan has a stage-1 radius R, the level is measured (directionQ99[plan][level][0] set)
// and larger than 2R a side, the directional test: d is damped by max(rho / T1, 1)^2, the strongest of
// the plan's directional RMS responses, each divided by |directionQ99[plan][level][angle]|, gives E, and
// levelMask *= Ramp(E; T2), T2 = 1.2101904 x kTemporalLevelFactor[level] x c. Ramp(x; T) is 1 up to T,
// 0 from 2T on, linear between. Every value of levelMask lies in [0, 1].
//
// scratchA and scratchB are caller planes of the level's size, or null to take them from the stack; a
// third plane comes from the stack when the plan has angles. The slanted filters hold at most 512 pixels
// a side: a larger level gets the energy test alone.
void temporalFilterLevelCpu(float* band, float* levelMask, const float* levelNoise, float* scratchA,
                            float* scratchB, int64_t width, int64_t height, int64_t level,
                            const NoiseStatistics& stats, float thresholdScale, int64_t plan,
                            GrowingMemoryStack& stack);

// Coarse test on block means: source (only read) is halved three times without blurring (means of 8 x 8
// blocks), each mean becomes Ramp(|mean|; l) with l = 5.0713744 x thresholdScale x |noiseQ99[3]|, and
// the result is doubled back into mask (width x height). Large-area changes drive it to 0.
//
// Planes below 8 pixels a side halve only as far as their levels exist (a 1 x 1 plane is not halved at
// all), and l then takes noiseQ99 of the level reached.
//
// Scratch: two width x height planes. The notifier is asked before every halving and every doubling;
// when it answers stop the call returns at once and mask is incomplete (partly written, not to be used).
void temporalLevelMaskCpu(TerminateNotifier* const* notifier, const float* source, float* mask, int64_t width,
                          int64_t height, float thresholdScale, const NoiseStatistics& stats,
                          GrowingMemoryStack& stack);
