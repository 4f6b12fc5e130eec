// Block matching on 8-bit guides and the SAD filter of one frequency level.
//
// For every block of a regular grid the matcher finds the displaced blocks of a guide plane that resemble
// it most (smallest sums of absolute differences), averages a float plane over those matches with a tent
// window, and subtracts from the input what this block-matched averaging reproduces. Whatever repeats
// across similar blocks of the guide thus stays out of the returned plane, so the band filter that removes
// the returned plane keeps it in the picture. The same grid and matching serve the repeating-pattern
// measurement and removal of the noise analysis (RepeatingPattern.h).
//
// One matcher per worker thread, on the caller's stack. All scratch memory comes from the caller's
// GrowingMemoryStack in scoped pushes; the matcher itself keeps only the coverage maps of its plane size.
//
// Degenerate inputs have defined answers:
// - A match parameter set takes part only when the plane is at least one block step (blockSize / 2) wide
//   and high; smaller planes leave the set out (as if it were disabled).
// - A block for which no sector qualifies gets a list of (0, 0) entries only: it averages itself.
// - Candidates outside the reachable area (SAD kSadOutside) are never listed; a list that cannot be
//   filled from valid candidates is padded with (0, 0) entries of value 0.
// - A weight ramp with hi <= lo gives block weight 0; a block without grid neighbours gets a direction
//   consistency of 0.
#pragma once

#include <cstdint>

#include "core/MemoryStack.h"
#include "kernels/PlaneView.h"
#include "kernels/SadTables.h"
#include "kernels/TerminateNotifier.h"

struct NoiseStatistics;

// Caller tags of the memory-stack pushes.
inline constexpr uint32_t kSadCoverageTag = 0x5AD0C0E1u;
inline constexpr uint32_t kSadFilterLevelTag = 0x5AD0F11Eu;
inline constexpr uint32_t kSadMatchTag = 0x5AD0A7C8u;
inline constexpr uint32_t kSadContrastTag = 0x5AD0C0A7u;

// SAD value of a candidate outside the reachable area; larger than every real SAD in every comparison.
inline constexpr uint32_t kSadOutside = 0xFFFFFFFFu;

// Bytes of one match list buffer: 32 entries of two signed bytes (x, then y displacement).
inline constexpr int64_t kSadListBytes = 64;

// Border of the planes the filter works on; covers the margin of both block sizes.
inline constexpr int64_t kSadPlaneBorder = 8;

// The block grid of a match parameter set on a plane: blocks every step = b / 2 pixels, shifted by the
// margin b / 4, the last column and row pulled back inside the plane.
struct SadBlockGrid {
    int64_t width;
    int64_t height;
    int64_t blockSize; // b
    int64_t step;      // b / 2
    int64_t margin;    // b / 4
    int64_t columns;   // ceil(width / step)
    int64_t rows;      // ceil(height / step)

    // The grid of a block side on a width x height plane (no blocks when a side is below 1).
    static SadBlockGrid make(int64_t blockSize, int64_t width, int64_t height);
    int64_t count() const { return columns * rows; }
    // A block step fits the plane both ways: every block then lies within margin pixels of the plane.
    bool usable() const { return width >= step && height >= step && step > 0; }
    int64_t x0(int64_t i) const { return (i * step > width - step ? width - step : i * step) - margin; }
    int64_t y0(int64_t j) const { return (j * step > height - step ? height - step : j * step) - margin; }
};

class SadBlockMatcher {
public:
    // notifier null, then setSize(width, height).
    SadBlockMatcher(int64_t width, int64_t height, GrowingMemoryStack* stack);
    // Resets the views and pops the coverage maps.
    ~SadBlockMatcher();
    SadBlockMatcher(const SadBlockMatcher&) = delete;
    SadBlockMatcher& operator=(const SadBlockMatcher&) = delete;

    // Rebuilds the coverage maps for a new plane size (nothing when the size is unchanged). The maps are
    // the newest push of the matcher's scope: nothing may have been pushed on the stack since the
    // previous set-up when the size changes.
    void setSize(int64_t width, int64_t height);

    // First matching of match set `set` on an 8-bit guide of the matcher's size (border >= the set's
    // margin; mirrored here). Per block: lists[block] receives matchCount1 entries (the best matches of
    // the winning direction sector, then (0, 0)); blockDirection[block] the winning sector or -1.
    void matchBySector(PlaneView& guide, int8_t* const* lists, int32_t* blockDirection, int64_t set);

    // Chooses k of the n candidates (SADs sads[i] at displacements dx[i], dy[i]) into list (k pairs of
    // signed bytes) and returns the sum of the picked values and the sum of the r largest valid values
    // (all valid ones when fewer; 0 when none), both in unsigned 32-bit arithmetic.
    // Spacing c < 2: the k smallest values, those below the k-th value in candidate order, then those
    // equal to it in candidate order. Spacing c >= 2: k greedy picks of the smallest value whose
    // displacement is not within c - 1 (both axes) of an earlier pick, earlier candidates winning ties;
    // when nothing is available the first candidate is taken again if it is valid. Candidates must lie
    // within reach a (both axes) to be picked in that mode.
    void selectMatches(const uint32_t* sads, int8_t* list, int64_t k, int64_t r, int64_t a, int64_t c,
                       uint32_t* sumPicked, uint32_t* sumLargest, const int32_t* dx, const int32_t* dy,
                       int64_t n);

    // Second matching of match set `set` on an 8-bit guide (mirrored here): per block lists[block]
    // receives matchCount2 entries and blockWeight[block] a weight in [0, 1] from the match contrast
    // between the thresholds lo and hi (contrast divisor t), smoothed over the block's neighbourhood
    // with the directions of the first matching.
    void matchWeighted(PlaneView& guide, int8_t* const* lists, float* blockWeight,
                       const int32_t* blockDirection, float lo, float hi, float t, int64_t set);

    // ---- Repeating patterns (RepeatingPattern.cpp) ----

    // Searches p (width x height floats) for repeating patterns, records up to five in the level's
    // pattern slots of section, cleans d of them (in place) and stores the match-contrast quantiles of
    // both sets for the level. Planes whose smaller side is below 28 pixels are not measured. Planes
    // below 89 pixels on a side are searched as 3 x 3 tilings of themselves. The matcher works at the
    // plane's working size for the duration of the call; its own size and maps are unchanged after it.
    void measureRepeatingPatterns(float* d, const float* p, int64_t width, int64_t height, int64_t level,
                                  NoiseStatistics& section);
    // dst = src minus the gain-scaled mean of src at the count displacements (pairs of signed bytes);
    // with an accumulator, the removed part is added to it. Planes of the matcher's size; dst may be src.
    void removeRepeatingPattern(const float* src, float* dst, float* accumulator, const int8_t* offsets,
                                int64_t count);
    // Applies the level's pattern slots in order (while the score is above 0) from src into dst; the
    // accumulator, if given, is zeroed first and receives the sum of the removed parts. scratch is a
    // plane of the same size, distinct from dst; dst may be src. No slot: dst = src.
    void removeRepeatingPatterns(const float* src, float* dst, int64_t level, float* accumulator,
                                 float* scratch, const NoiseStatistics& section);
    // The low and high quantiles of the block match contrast of match set `set` on planes of the
    // matcher's size: d is aggregated with the first matching of an 8-bit guide from p, and the
    // contrast is taken on an 8-pixel grid of the result. -1 for both when the set's grid does not fit.
    void measureMatchContrast(const float* d, const float* p, float* low, float* high, int64_t set);

    TerminateNotifier* const* notifier; // asked between passes; the caller sets it
    int64_t width;                      // plane size of the coverage maps; -1 before the first set-up
    int64_t height;
    GrowingMemoryStack* stack;
    MemoryStackScope scope;      // holds the coverage maps
    PlaneView coverage[2];       // per set: reciprocal of matchCount1 times the summed windows
    PlaneView coverageScaled[2]; // per set: coverage * matchCount1 / matchCount2
};

// ---- Building blocks shared by the filter and the pattern search ----

// Zeroes the coverage view (border = the set's margin) and accumulates the constant block times the
// window of every block of the set's grid. With useShortcut, grids of at least 6 x 6 blocks accumulate
// only their bottom-right 5 x 5 blocks and copy the rest piecewise; the result is the same bit for bit.
void accumulateSadCoverage(const PlaneView& coverage, int64_t set, bool useShortcut);

// Builds, for the matcher's size, the coverage and scaled coverage views of both sets in the given scope
// (views of sets whose grid does not fit stay reset).
void buildSadCoverageMaps(MemoryStackScope& scope, int64_t width, int64_t height, PlaneView* coverage,
                          PlaneView* coverageScaled);

// SADs of the b x b block of guide at (x0, y0) against the blocks displaced by (dx[i], dy[i]); a candidate
// starting outside [-margin, size + margin - b] gets kSadOutside. The bounds are tested per candidate only
// when the block's search area (reach) leaves the reachable area.
void computeCandidateSads(const PlaneView& guide, int64_t x0, int64_t y0, int64_t blockSize, int64_t margin,
                          int64_t reach, BlockSadFunction blockSad, const int32_t* dx, const int32_t* dy,
                          int64_t n, uint32_t* sads);

// 8-bit guide from width x height floats (rows srcStride floats apart): the range [min, max] mapped onto
// 0..255, or 128 everywhere for a flat plane. Borders are not touched.
void floatToByteGuide(const float* src, int64_t srcStride, PlaneView& guide);

// Block-matched averaging: mirrors src by the set's margin, zeroes dst, accumulates for every block its
// `entries` list pieces of src times the window into dst at the block (factor = the block's weight, 1
// without weights; blocks of weight 0 are skipped), and multiplies dst's inner rows by norm.
void aggregateMatchedBlocks(PlaneView src, const PlaneView& dst, int64_t set, int8_t* const* lists,
                            int64_t entries, const float* weights, const PlaneView& norm);

// The SAD filter of one level: r = (1 - b) p + b E, E being p with the block-matched averages of both
// match sets removed (see the file comment). p, q and r are planes of the matcher's size; r may be p.
// An unmeasured level (patternScore[level][0] < 0, or a level outside 0..4), or a plane that no set
// fits, gives r = p. A stop request seen between passes returns at once without writing r.
void sadFilterLevel(SadBlockMatcher& matcher, const float* p, const float* q, float* r, int64_t level,
                    const NoiseStatistics& section, float a, float b);
