// Which neighbours of a frame window the temporal stage may use, and how many consecutive frames of the
// footage repeat one picture: the rules the host frame pipeline and the temporal preview share.
#pragma once

#include <cstdint>

#include "engine/FilterEngine.h"

class Image;

// The content signature of a cleared (missing or blank) image.
inline constexpr uint32_t kClearedImageSignature = 1;

// Gives every frame of the window whose content signature was never computed (0) its signature: the
// motion stage's cache and the repeat rules find frames by it.
void ensureWindowSignatures(Image* const* frames, int64_t count);

// Time offset of neighbour k in work order: +1, -1, +2, -2, ...
int64_t neighbourTimeOffset(int64_t k);

// Marks neighbour k (work order, 2 * radius of them) excluded when it is a cleared image; when
// slowShutter is off also when it repeats the current frame or an earlier neighbour (same content
// signature); and when its score S[k] (sum over the colour planes of max(|profile noise at level 3|,
// meanDiffGained)) is above 3 x the mean of the radius smallest scores. scores (2 * radius) receives S.
void chooseNeighbours(const Image* current, Image* const* neighbours, int64_t radius,
                      const NeighbourMotionStats* stats, const NoiseProfile& profile, bool slowShutter,
                      uint8_t* excluded, float* scores);

// The repeat measures of the window's frame pairs in time order: pair p holds frames p and p + 1 (of
// 2 * radius + 1, the current one at radius), its measure is the repeatSad of the one of the two that is
// farther from the current frame (stats in work order); usable[p] is 0 when either frame is a cleared
// image (the current frame never counts as one) or the measure is negative (not measured).
void windowRepeatMeasures(Image* const* frames, int64_t radius, const NeighbourMotionStats* stats,
                          int64_t* measures, uint8_t* usable);

// The adaptive repeat factor from the usable measures: 1 with fewer than two; else, lo and hi the means of
// the smaller and the larger half (count / 2 each), 1 when both are 0, 2 when only lo is, otherwise
// min(2, 1 + SoftStep(hi / lo, 1.6, 0.25)). high (may be null) receives hi (0 with fewer than two).
float adaptiveRepeatFactor(const int64_t* measures, const uint8_t* usable, int64_t count, float* high);
