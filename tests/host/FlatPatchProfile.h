// A noise profile for the host tests' clips: one flat patch with the clips' kind of noise measured, its
// statistics in every block the stages read (the profile command's tests cover the flat-area search and
// the engine's whole build).
#pragma once

#include <cstdint>
#include <vector>

#include "SampleClip.h"
#include "core/MemoryStack.h"
#include "kernels/NoiseStatisticsKernel.h"
#include "profile/NoiseProfile.h"

// Noise of `sigma` levels on the 0..255 scale around mid-grey, from the sample noise of seed 3.
inline void makeFlatPatchProfile(double sigma, NoiseProfile& p) {
    constexpr int64_t kSide = 128;
    std::vector<float> patch(kSide * kSide);
    zhost::SampleNoise noise(3);
    for (float& v : patch) v = float(128 + sigma * noise.next());
    GrowingMemoryStack stack;
    measureNoiseStatistics(nullptr, patch.data(), kSide, kSide, &p.statistics[0], 5, -1, stack);
    for (int b = 1; b < 6; ++b) p.statistics[b] = p.statistics[0];
    p.ready = 1;
    p.refreshChecksum();
}
