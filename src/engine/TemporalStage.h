// The frame pairs of the temporal stage's dust-and-scratches pass. A pixel where two other frames agree
// with each other but both disagree with the current frame is taken from those two frames; which pairs
// of neighbours are compared depends on the mode, the radius, the repeat span of slow-shutter footage
// and the neighbours that take part. The choice is made once per stage call.
#pragma once

#include <cstdint>

#include "engine/FilterEngine.h"

// A constant table of candidate pairs, each a pair of signed neighbour offsets in units of the repeat
// span, tried in order until mostPairs are taken.
struct DustPairTable {
    int64_t mostPairs;
    int64_t candidateCount;
    int8_t candidates[10][2];
};

// Mode Normal, or Aggressive with a radius below two repeat spans.
extern const DustPairTable kNormalDustPairs;
// Mode Aggressive with a radius of at least two repeat spans.
extern const DustPairTable kAggressiveDustPairs;

inline constexpr int64_t kMostDustPairs = 4;

// The pairs chosen for one stage call, as neighbour indices (window order: +1, -1, +2, -2, ...).
struct DustPairSelection {
    int64_t pairCount; // 0: no dust pass
    int64_t pairs[kMostDustPairs][2];
    int64_t usedCount;            // distinct neighbours in the pairs
    int64_t used[kMaxNeighbours]; // those neighbours in window order
};

// The frame repeat factor as the stage uses it: 1 for ordinary footage, at most 10; a value below 1 or
// NaN counts as 1.
float temporalRepeatFactor(float frameRepeatFactor);
// The repeat span d: trunc(f + 0.95) of the repeat factor f, at most the radius, at least 1.
int64_t dustRepeatSpan(float frameRepeatFactor, int64_t radius);
// Neighbour index of a signed offset (+1 -> 0, -1 -> 1, +2 -> 2, ...) and back.
int64_t neighbourOfOffset(int64_t offset);
int64_t offsetOfNeighbour(int64_t neighbour);
// Tries the table of the mode (1 Aggressive, else Normal) with offsets scaled by span: a candidate is
// taken when both offsets lie within the radius and neither neighbour is excluded (excluded holds
// kMaxNeighbours flags).
DustPairSelection selectDustPairs(uint32_t mode, int64_t radius, int64_t span, const uint8_t* excluded);

// Everything one stage call decides before its first tile; the CPU and GPU forms share it.
struct TemporalSetup {
    int64_t radius;
    int64_t span;       // d: neighbours closer than this repeat the current picture
    float squareFactor; // z: how strongly the squared weights of the neighbours count in the noise
    float amount;       // scale of the neighbour weights
    float dustAmount;   // scale of the dust weights
    float noiseLevel;   // threshold scale of the neighbour weights
    float dustThreshold;
    int64_t plan;                 // kernel parameter set
    uint8_t skip[kMaxNeighbours]; // 1: the neighbour takes no part (outside the radius, excluded, unusable)
    float inverseGain[kMaxNeighbours][3];
    DustPairSelection pairs;
};

// Splits the temporal layout over a width x height frame: tiles of 80 with the overlap the settings ask
// for (16 with the dust-and-scratches pass or the high quality mode, else 8), split by splitParameter.
// False when the layout could not be set up.
bool setUpTemporalLayout(jnu1az& layout, int64_t width, int64_t height, const FilterSettings& settings,
                         int64_t splitParameter);

// The set-up of one stage call for the current frame with the engine's settings, neighbours and gains.
TemporalSetup setUpTemporalCall(const FilterEngine& engine, const Image& current);
// The frame, the float output of its size and the layout split for it fit together, and the engine is
// wired: what both forms of the stage check before their first tile.
bool temporalStageFits(const FilterEngine& engine, const Image* current, const Image* output,
                       const jnu1az* layout);
