// The level statistics of one plane of a candidate uniform area: for up to five band levels the
// distribution of the local RMS amplitude and how much block means of it spread at growing block sizes.
// The flat-area search and the area analysis score how uniform an area is from these values.
#pragma once

#include "profile/NoiseProfile.h"

#include <cstdint>

// Caller tag of the call's one scratch push.
constexpr uint32_t kAreaNoiseStackTag = 0x6A12BD03;

// Measures the width x height plane (rows packed, only read) into stats, level by level from 0:
// noiseMean, noiseQ99 and noiseMedian (each + 1e-6) and scaleSpread of the local RMS of the level's band
// over the level with a margin of 2 samples. The first level too small for that window (below 5 samples
// a side, or fewer than 32 samples inside the margin) ends the measurement: it and every later level keep
// kUnsetStatistic, nothing is extrapolated. Floats 0-1304 are set to kUnsetStatistic and the
// block-matching section is cleared first, so the plan fields always read as unset afterwards. A level
// whose local RMS has a mean of exactly 0 keeps its scaleSpread unset.
//
// context is accepted for the callers' sake and not read. The call brings its own memory stack, so it
// needs no worker's stack; several calls may run at once on their own plane and block.
void measureAreaNoise(const void* context, const float* plane, int64_t width, int64_t height,
                      NoiseStatistics* stats);
