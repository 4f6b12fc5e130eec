// Summaries of float sample sets for the noise measurements: a high quantile found by walking a threshold
// (no sorting, no allocation), and the inner window of a plane over which such statistics are taken.
#pragma once

#include <cstddef>
#include <cstdint>

// The q-quantile estimate of n samples (only read). The walk starts at the mean and moves in steps of
// the standard deviation, halving and reversing whenever the count of samples at or below the threshold
// crosses n * q; sets below 50 samples are then refined between the two neighbouring samples. With
// smallSample set, a set of fewer than max(10, 1 / (1 - q)) independent groups of g samples is raised
// to the normal-distribution estimate mean + factor(groups) * deviation * NormalQuantile(q) if that
// is larger.
//
// Inputs the measurements never pass are answered without fault:
// - n <= 0 (or no samples): 0.
// - q >= 1: the largest sample; q <= 0: the smallest (NaN samples are passed over in both).
// - all samples equal (zero deviation): 0.
// - a NaN q, or a NaN or infinite sample with 0 < q < 1: NaN, as the
//   mean and deviation are undefined.
// - smallSample with g <= 0: no group count is known, so the small-sample step is skipped.
float QuantileByBisection(const float* samples, float q, uint8_t smallSample, int64_t g, int64_t n);

// The part of a plane left after a margin on every side. Usable for a measurement only when
// marginsReduced is 0.
struct InnerWindow {
    int64_t marginY;        // rows left out at the top and at the bottom
    int64_t marginX;        // columns left out at the left and at the right
    int64_t innerWidth;     // width - 2 * marginX
    int64_t innerHeight;    // height - 2 * marginY
    int64_t area;           // innerWidth * innerHeight
    uint8_t marginsDropped; // both margins reached 0 and the window still holds too few samples
    uint8_t marginsReduced; // a margin was capped or lowered below the requested one
};
static_assert(sizeof(InnerWindow) == 48);
static_assert(offsetof(InnerWindow, marginY) == 0);
static_assert(offsetof(InnerWindow, marginX) == 8);
static_assert(offsetof(InnerWindow, innerWidth) == 16);
static_assert(offsetof(InnerWindow, innerHeight) == 24);
static_assert(offsetof(InnerWindow, area) == 32);
static_assert(offsetof(InnerWindow, marginsDropped) == 40);
static_assert(offsetof(InnerWindow, marginsReduced) == 41);

// Fills window with the plane minus margin on each side, each margin capped to (size - 1) / 2 and then
// lowered one step at a time (both together) while the window holds fewer than 8 * minimumCount
// samples. A negative width, height or margin counts as 0.
void ComputeInnerWindow(InnerWindow* window, int64_t width, int64_t height, int64_t margin,
                        int64_t minimumCount);
