// The texture measure of the automatic search for a uniform area: per pixel of a tile, how much the tile
// looks like plain noise rather than structure, and the process-wide measurement of synthetic white noise
// that its directional responses are normalised by.
#pragma once

#include "core/Locks.h"
#include "core/MemoryStack.h"
#include "profile/NoiseProfile.h"

#include <cstdint>

// ---- The reference measurement of synthetic noise ----

// The process-wide statistics of synthetic white noise, created reset to kUnsetStatistic and filled once
// by referenceNoiseParameters.
struct NoiseParameters : NoiseStatistics {
    NoiseParameters() { reset(); }
};
static_assert(sizeof(NoiseParameters) == sizeof(NoiseStatistics));

// Side of the square synthetic plane.
constexpr int64_t kReferenceNoiseSize = 256;
// The synthetic samples come from the 32-bit linear congruential sequence
// state = state * 1664525 + 1013904223, started at this seed; each sample is the sum of eight
// successive 5-bit values (the top 5 bits of each new state), so it lies in 0..248 with mean 124 and
// standard deviation about 26.1.
constexpr uint32_t kReferenceNoiseSeed = 0x2F6B1D35;

// Fills count samples (the first count of the fixed sequence; the reference plane is 256 x 256 of them).
void fillReferenceNoisePlane(float* plane, int64_t count);

// The lock that guards the filling of the reference records. Recursive: a caller that fills further
// records from the same plane may hold it around referenceNoiseParameters.
ZICriticalSection& noiseParametersLock();

// The reference block: on the first call (under noiseParametersLock, with a done flag) the 256 x 256
// synthetic plane is measured with measureNoiseStatistics, five levels and all direction plans; later
// calls, from any thread, return the same block at once. The block is never written again afterwards.
const NoiseStatistics& referenceNoiseParameters();

// ---- The texture measure ----

// Caller tag of the measure's one scratch push.
constexpr uint32_t kTextureMeasureStackTag = 0x023CE1A7;

// Fixed settings: the ramps map a ratio at the first value to weight 1 and at the second to weight 0.
constexpr float kTextureStructureRamp[2] = {0.8f, 1.2f};
constexpr float kTextureContrastRamp[2] = {1.1f, 1.5f};
constexpr float kTextureRatioOffset = 1e-4f;
constexpr int64_t kTextureStructureRadius = 2; // box of both local RMS values of the structure ratio
constexpr int64_t kTextureContrastRadius = 10; // box of the wide surroundings of the contrast ratio

// Measures one width x height tile (every plane width x height floats, rows packed) over two band levels
// with the 16 directions of plan TextureMeasurePlan. Per level and pixel the strongest directional
// response S of the band (each angle's local RMS divided by |reference.directionQ99[3][level][angle]|
// chooses the angle; ties go to the later angle) leaves the residual Z = band - S, and two weights in
// [0, 1], doubled up to the tile's size, multiply mask:
// - structure: ramp 0.8 -> 1, 1.2 -> 0 of RMS5x5(S) / (RMS5x5(Z) + 1e-4);
// - contrast: ramp 1.1 -> 1, 1.5 -> 0 of RMS5x5(Z) / (RMS21x21(Z) + 1e-4), the wide box repeating edge
//   samples.
// lowPass receives the level-0 low-pass image (the tile's 3x3 blur halved and doubled back), localRms the
// 3x3 local RMS of the level-0 residual Z. plane is only read; the weights never raise mask, so values
// that entered as 0 stay 0.
//
// A zero reference value is taken at its limit: an angle whose response is 0 there scores 0, any other
// the largest float. Unset reference values (kUnsetStatistic) are used as they are; the reference must
// be filled before the first call (referenceNoiseParameters).
//
// Sizes: an empty tile writes nothing; a level without pixels (tiles below 2 samples a side) adds no
// weight. The slanted filters cover at most 512 samples a side: a larger tile writes nothing either (the
// engine's tiles stay near 120 a side).
//
// context is accepted for the callers' sake and not read. Scratch from stack in one push, released on
// return (also by an exception). Several threads may run it at once, each with its own planes and stack.
void measureTextureCpu(const void* context, const float* plane, float* mask, float* lowPass, float* localRms,
                       int64_t width, int64_t height, const NoiseStatistics& reference,
                       GrowingMemoryStack& stack);
