// Repeating-pattern measurement and removal.
//
// Some noise repeats: a pattern that looks the same at fixed displacements. The noise measurement searches
// a level of a uniform area for such patterns with 32 x 32 block matching over the radius-24 neighbourhood
// (table 2 of SADFilterStatics), records up to five per level in the block-matching section of the
// channel's NoiseStatistics together with the match-contrast quantiles the SAD filter takes its thresholds
// from, and the band filter later removes the recorded patterns from the same level of the picture.
//
// A pattern is 24 displacements: 12 found ones, spread out (no two 8-neighbours), and their mirrors.
// Removing it subtracts from every pixel the mean of the plane at those displacements, scaled down where
// that mean is no stronger than averaged noise would be.
//
// The operations are members of SadBlockMatcher (SadBlockMatcher.h); this header holds their constants.
#pragma once

#include <cstdint>

#include "kernels/SadBlockMatcher.h"

inline constexpr uint32_t kRepeatingPatternTag = 0x5AD0B47Eu;

inline constexpr int64_t kPatternPicks = 12;            // displacements found per search iteration
inline constexpr int64_t kPatternOffsetCount = 24;      // the picks and their mirrors
inline constexpr int64_t kPatternIterations = 5;        // slots searched per level
inline constexpr int64_t kPatternSlots = 8;             // slots stored per level
inline constexpr int64_t kPatternBlock = 32;            // block side of the search
inline constexpr int64_t kPatternReach = 24;            // radius of table 2
inline constexpr int64_t kPatternBorder = 8;            // border (and margin) of the search guide
inline constexpr int64_t kPatternMinimumSide = 28;      // smaller planes are not measured
inline constexpr int64_t kPatternTileBelow = 89;        // smaller planes are searched as 3 x 3 tilings
inline constexpr float kPatternScoreScale = 3.8989797f; // sqrt(24) - 1: score 1 for identical blocks
inline constexpr float kPatternThreshold = 0.1f;        // least score kept
inline constexpr float kPatternThresholdTiled = 0.15f;  // least score kept on a tiled plane
inline constexpr float kPatternGainFactor = 0.64f;      // gain ramp from G = 0.64 sqrt(n) to 1.5 G
