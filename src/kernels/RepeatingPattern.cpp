/*
 * Measures noise that repeats at fixed displacements and removes it from a plane.
 * measureRepeatingPatterns turns p plus its 3 x 3 average into a byte guide and scans a grid of 32
 * x 32 blocks. At each scan position it picks 12 spread-out displacements and adds their mirrors,
 * then scores the resulting 24 with patternScoreAt. It stores the best pattern of each iteration
 * in the NoiseStatistics section and removes it from the working plane before the next search. It
 * then removes the stored patterns from d through removeRepeatingPatterns and records
 * match-contrast quantiles for both match sets. All temporaries come from the matcher's memory
 * stack in nested scopes, and WorkingSize switches the matcher to a tiled plane size and back
 * around one measurement.
 */
#include "kernels/RepeatingPattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/BlockPrimitives.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/Quantile.h"
#include "profile/NoiseProfile.h"

namespace {

// Angle given to DirectionalFilter for the column pass; an angle of 0 gives the row pass.
constexpr float kHalfPi = 1.5707964f;
// Row alignment shift passed to PlaneView::init for the search guide.
constexpr int kAlignShift = 4;
// Number of levels the statistics arrays hold; the level checks below use it to reject indices
// outside 0..4.
constexpr int kLevels = 5;
// 32 x 32 = 1024 floats, the size of meanBlock.
constexpr int64_t kBlockFloats = kPatternBlock * kPatternBlock;
// 128 bytes: the byte stride of meanBlock, and the byte count of one block row copied into it.
constexpr int64_t kBlockRowBytes = kPatternBlock * 4;
constexpr int64_t kContrastGrid = 8; // spacing of the match-contrast positions

// The matcher works at another plane size for the duration of a measurement: coverage maps of that size
// come from the measurement's own scope (so the stack keeps its nesting whatever the caller pushed after
// the matcher), and the matcher's own size and maps are back in place when the measurement ends.
class WorkingSize {
public:
    // The matcher's size and all four coverage views are saved before anything changes, so the
    // destructor restores them whether or not new maps were built.
    WorkingSize(SadBlockMatcher& matcher, MemoryStackScope& scope, int64_t width, int64_t height)
        : matcher_(matcher), width_(matcher.width), height_(matcher.height) {
        for (int set = 0; set < 2; ++set) {
            coverage_[set] = matcher.coverage[set];
            coverageScaled_[set] = matcher.coverageScaled[set];
        }
        // Same size: the matcher's own maps serve the measurement and nothing is pushed on the
        // scope.
        if (width == matcher.width && height == matcher.height) return;
        // The new maps live in the caller's scope, so that scope must be popped only after this
        // object is destroyed.
        buildSadCoverageMaps(scope, width, height, matcher.coverage, matcher.coverageScaled);
        matcher.width = width;
        matcher.height = height;
    }
    // Only the views are put back; the memory of the maps built in the constructor is released
    // when the caller's scope pops.
    ~WorkingSize() {
        matcher_.width = width_;
        matcher_.height = height_;
        for (int set = 0; set < 2; ++set) {
            matcher_.coverage[set] = coverage_[set];
            matcher_.coverageScaled[set] = coverageScaled_[set];
        }
    }
    // Not copyable, so the matcher's saved state is put back exactly once.
    WorkingSize(const WorkingSize&) = delete;
    WorkingSize& operator=(const WorkingSize&) = delete;

private:
    SadBlockMatcher& matcher_;
    int64_t width_;
    int64_t height_;
    PlaneView coverage_[2];
    PlaneView coverageScaled_[2];
};

// a = the mean of src at the displacements that land inside the plane (0 where none does). The rectangle
// where every displacement lands inside is summed row by row without tests; the same order of additions
// elsewhere gives the same values wherever all displacements count.
void patternMean(const float* src, float* a, int64_t w, int64_t h, const int8_t* offsets, int64_t count) {
    // With no displacements the mean is 0, so a later removal subtracts nothing.
    if (count <= 0) {
        std::memset(a, 0, static_cast<size_t>(w * h * 4));
        return;
    }
    // The bounds start at 0, so the unchecked rectangle can only shrink. For example, with dx in
    // {-3, 5}, xLo = 3 and xHi = w - 5, and every x in [3, w - 5) keeps x + dx inside [0, w).
    int64_t minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
    for (int64_t k = 0; k < count; ++k) {
        minDx = std::min<int64_t>(minDx, offsets[2 * k]);
        maxDx = std::max<int64_t>(maxDx, offsets[2 * k]);
        minDy = std::min<int64_t>(minDy, offsets[2 * k + 1]);
        maxDy = std::max<int64_t>(maxDy, offsets[2 * k + 1]);
    }
    const int64_t xLo = -minDx;
    const int64_t xHi = w - maxDx;
    const int64_t yLo = -minDy;
    const int64_t yHi = h - maxDy;
    const float inverse = 1.0f / static_cast<float>(count);

    auto meanAt = [&](int64_t x, int64_t y) {
        float sum = 0.0f;
        int64_t valid = 0;
        for (int64_t k = 0; k < count; ++k) {
            const int64_t xx = x + offsets[2 * k];
            const int64_t yy = y + offsets[2 * k + 1];
            if (xx < 0 || xx >= w || yy < 0 || yy >= h) continue;
            sum += src[yy * w + xx];
            ++valid;
        }
        // Pixels where only some displacements land inside average just those; a pixel where none
        // lands inside gets 0.
        return valid == count ? sum * inverse : valid > 0 ? sum * (1.0f / static_cast<float>(valid)) : 0.0f;
    };

    for (int64_t y = 0; y < h; ++y) {
        float* out = a + y * w;
        // Rows where some displacement leaves the plane vertically, or planes narrower than the
        // horizontal spread, are done pixel by pixel.
        if (y < yLo || y >= yHi || xLo >= xHi) {
            for (int64_t x = 0; x < w; ++x) out[x] = meanAt(x, y);
            continue;
        }
        for (int64_t x = 0; x < xLo; ++x) out[x] = meanAt(x, y);
        const int64_t span = xHi - xLo;
        // The first displaced row initialises the sum and the rest add into it in offset order.
        // This is the same order meanAt uses, so both paths give equal values.
        for (int64_t k = 0; k < count; ++k) {
            const float* in = src + (y + offsets[2 * k + 1]) * w + xLo + offsets[2 * k];
            if (k == 0)
                CopyBytes(out + xLo, in, span * 4);
            else
                AddRows(out + xLo, in, out + xLo, span);
        }
        ScaleRow(out + xLo, out + xLo, inverse, span);
        for (int64_t x = xHi; x < w; ++x) out[x] = meanAt(x, y);
    }
}

// Score of a pattern at scan position (x, y) of plane (w floats a row): how much more the mean of the 24
// displaced blocks varies than the mean of 24 independent blocks of their variation would. Negative when
// the blocks are flat.
float patternScoreAt(const float* plane, int64_t w, int64_t x, int64_t y, const int8_t* pattern,
                     float* meanBlock) {
    // Block primitives take byte strides, so the float row width is scaled by 4.
    const int64_t stride = w * 4;
    auto blockAt = [&](int64_t k) { return plane + (y + pattern[2 * k + 1]) * w + x + pattern[2 * k]; };
    float sumSquares = 0.0f;
    for (int64_t k = 0; k < kPatternOffsetCount; ++k) {
        const float* block = blockAt(k);
        const float mean = blockSum32x32(block, stride) / static_cast<float>(kBlockFloats);
        const float deviation = RmsDeviationBlock32(block, stride, mean);
        sumSquares += deviation * deviation;
    }
    // u is the deviation that the mean of 24 independent blocks with these deviations would have.
    // For example, 24 blocks of deviation 2 give u = sqrt(24 * 4) / 24 = 0.408.
    const float u = std::sqrt(sumSquares) / static_cast<float>(kPatternOffsetCount);
    // Also rejects NaN, since the comparison is negated.
    if (!(u >= 0.001f)) return -1.0f;
    // Averages the 24 blocks pixel by pixel into meanBlock; the first block is copied in and the
    // others are added row by row.
    for (int64_t k = 0; k < kPatternOffsetCount; ++k) {
        const float* block = blockAt(k);
        for (int64_t row = 0; row < kPatternBlock; ++row) {
            float* out = meanBlock + row * kPatternBlock;
            if (k == 0)
                CopyBytes(out, block + row * w, kBlockRowBytes);
            else
                AddRows(out, block + row * w, out, kPatternBlock);
        }
    }
    ScaleRow(meanBlock, meanBlock, 1.0f / static_cast<float>(kPatternOffsetCount), kBlockFloats);
    const float mean = blockSum32x32(meanBlock, kBlockRowBytes) / static_cast<float>(kBlockFloats);
    const float sigma = RmsDeviationBlock32(meanBlock, kBlockRowBytes, mean);
    // Identical blocks of deviation s give sigma = s and u = s / 4.899, so (4.899 - 1) / 3.899 =
    // 1. Independent blocks give sigma close to u and a score near 0.
    return (sigma / u - 1.0f) / kPatternScoreScale;
}

// dst (3w x 3h) = src (w x h) repeated three times across and three times down.
void tile3x3(const float* src, float* dst, int64_t w, int64_t h) {
    for (int64_t ty = 0; ty < 3; ++ty)
        for (int64_t y = 0; y < h; ++y) {
            // Output rows are 3w floats wide; each source row is copied into the three tiles side
            // by side.
            float* out = dst + (ty * h + y) * 3 * w;
            for (int64_t tx = 0; tx < 3; ++tx) CopyBytes(out + tx * w, src + y * w, w * 4);
        }
}

// Scan positions along one side of n pixels: ((n - 81) / 24) OR 3 of them from 24 on, so that every block
// of the 24-pixel search around them stays inside the plane.
void scanAxis(int64_t n, int64_t* count, int64_t* step) {
    *count = ((n - 81) / 24) | 3;
    *step = (n - 81) / (*count - 1);
}

} // namespace

// Subtracts the displaced mean of src, scaled by a gain from 0 to 1, and adds the subtracted part
// to accumulator when one is given. src and dst may be the same plane, because every step works
// element by element.
void SadBlockMatcher::removeRepeatingPattern(const float* src, float* dst, float* accumulator,
                                             const int8_t* offsets, int64_t count) {
    const int64_t w = width;
    const int64_t h = height;
    // An empty plane leaves dst as it was.
    if (w <= 0 || h <= 0) return;
    const int64_t n = w * h;
    // The four planes pushed here are released when the method returns.
    MemoryStackScope local(stack);
    float* a = nullptr;
    float* b = nullptr;
    float* c = nullptr;
    float* e = nullptr;
    // a holds the displaced mean, and b, c and e are working planes of the same size.
    local.push(kRepeatingPatternTag, {{&a, n * 4}, {&b, n * 4}, {&c, n * 4}, {&e, n * 4}});

    patternMean(src, a, w, h, offsets, count);
    const DirectionalFilter rows(w, h, 0.0f);
    const DirectionalFilter columns(w, h, kHalfPi);
    // b = S, the local level of src over 33 x 33.
    SquareRow(src, b, n);
    // Filters the rows into c, then the columns back into b.
    rows.apply(b, c, 16, 1);
    columns.apply(c, b, 16, 1);
    // The square root of the filtered squares gives a level in the units of src.
    SqrtAbsRow(b, b, n);
    // c = T, the local level of the mean over 5 x 5.
    SquareRow(a, c, n);
    // e is the row-pass scratch here, so b keeps S.
    rows.apply(c, e, 2, 1);
    columns.apply(e, c, 2, 1);
    SqrtAbsRow(c, c, n);
    // Gain: full removal where the mean is strong against the signal, none where it is as weak as the
    // mean of count independent samples would be.
    DivideOffsetRows(b, c, b, 0.000001f, n);
    // With count 24, g = 0.64 * 4.899 = 3.135. A ratio up to 3.135 removes fully, one of 4.70 or
    // more removes nothing, and the gain falls linearly between. Pure noise gives T close to S /
    // 4.899, a ratio of about 4.9, so it is left alone.
    const float g = kPatternGainFactor * std::sqrt(static_cast<float>(std::max<int64_t>(count, 0)));
    RemapClampRow(b, b, g, 1.5f * g, 1.0f, 0.0f, n);
    // b is now the part to remove: gain times mean.
    MultiplyRows(b, a, b, n);
    // Callers can read back the total amount removed over successive calls.
    if (accumulator) AddRows(accumulator, b, accumulator, n);
    // dst = src - gain * mean.
    SubtractRows(src, b, dst, n);
}

// Applies the stored patterns of one level in slot order. Each removal works on the previous
// result, and dst receives the final one.
void SadBlockMatcher::removeRepeatingPatterns(const float* src, float* dst, int64_t level, float* accumulator,
                                              float* scratch, const NoiseStatistics& section) {
    const int64_t n = std::max<int64_t>(width, 0) * std::max<int64_t>(height, 0);
    if (n == 0) return;
    // The accumulator is cleared, so afterwards it holds only this call's removals.
    if (accumulator) std::memset(accumulator, 0, static_cast<size_t>(n * 4));
    const float* current = src;
    // The loop stops at the first slot whose score is not positive; measureRepeatingPatterns sets
    // the slot that ended its search to 0.
    if (level >= 0 && level < kLevels)
        for (int64_t slot = 0; slot < kPatternSlots && section.patternScore[level][slot] > 0.0f; ++slot) {
            // Results alternate between scratch and dst, so the first removal never writes into
            // src. This leaves the caller's input unchanged when src and dst differ.
            float* out = slot % 2 == 0 ? scratch : dst;
            removeRepeatingPattern(current, out, accumulator, section.patternOffsets[level][slot],
                                   kPatternOffsetCount);
            current = out;
        }
    // One slot leaves the result in scratch and it is copied. Two slots end in dst and nothing is
    // copied. No slots copy src, unless src is dst.
    if (current != dst) CopyBytes(dst, current, n * 4);
}

// Runs the first matching pass of one set on p and d, then samples on an 8-pixel grid how much the
// largest SADs exceed the picked ones. The low and high quantiles of that ratio are written to low
// and high.
void SadBlockMatcher::measureMatchContrast(const float* d, const float* p, float* low, float* high,
                                           int64_t set) {
    const SadMatchParams& params = kSadMatchParams[set];
    const SadNeighbourhoodTable& table = *sadFilterStatics().matchTables[params.tableIndex];
    const int64_t w = std::max<int64_t>(width, 0);
    const int64_t h = std::max<int64_t>(height, 0);
    const SadBlockGrid grid = SadBlockGrid::make(params.blockSize, w, h);
    // -1 in both outputs marks a set that cannot be measured at this size or has no coverage map.
    if (!grid.usable() || coverage[set].data == nullptr) {
        *low = -1.0f;
        *high = -1.0f;
        return;
    }
    const int64_t blocks = grid.count();
    // One contrast sample per 8 x 8 cell, rounded up: for example, w = 100 gives 13 columns.
    const int64_t across = (w + kContrastGrid - 1) / kContrastGrid;
    const int64_t down = (h + kContrastGrid - 1) / kContrastGrid;

    PlaneView guide{};
    PlaneView plane{};
    PlaneView aggregate{};
    // The guide holds one byte per pixel and the planes hold floats; all share the same border.
    guide.init(w, h, kSadPlaneBorder, 1, kAlignShift);
    plane.init(w, h, kSadPlaneBorder, 4, kAlignShift);
    aggregate.copyGeometry(plane);
    MemoryStackScope local(stack);
    uint8_t* guideData = nullptr;
    uint8_t* planeData = nullptr;
    uint8_t* aggregateData = nullptr;
    int8_t* listData = nullptr;
    int8_t** lists = nullptr;
    int32_t* directions = nullptr;
    uint32_t* sads = nullptr;
    float* contrast = nullptr;
    int8_t* list2 = nullptr;
    local.push(kSadContrastTag, {{&guideData, guide.totalSize},
                                 {&planeData, plane.totalSize},
                                 {&aggregateData, aggregate.totalSize},
                                 {&listData, blocks * kSadListBytes},
                                 {&lists, blocks * 8},
                                 {&directions, blocks * 4},
                                 {&sads, table.ring2Count * 4},
                                 {&contrast, across * down * 4},
                                 {&list2, kSadListBytes}});
    guide.setData(guideData);
    plane.setData(planeData);
    aggregate.setData(aggregateData);
    // Each block's list is a kSadListBytes slice of one buffer.
    for (int64_t bi = 0; bi < blocks; ++bi) lists[bi] = listData + bi * kSadListBytes;

    // This is the same order sadFilterLevel uses. Blocks are matched on a guide from p, d is
    // aggregated over those matches and normalised by the coverage map, and the guide is rebuilt
    // from the aggregate for the second search.
    floatToByteGuide(p, w, guide);
    matchBySector(guide, lists, directions, set);
    plane.copyRowsFrom(d);
    aggregateMatchedBlocks(plane, aggregate, set, lists, params.matchCount1, nullptr, coverage[set]);
    // The aggregate's row stride in floats, since its rows include the border.
    floatToByteGuide(aggregate.rowAs<float>(0), aggregate.stride / 4, guide);
    guide.mirrorBorders(grid.margin);

    const int64_t s = grid.step;
    const int64_t m = grid.margin;
    const float picks = static_cast<float>(params.matchCount2 - 1);
    const float ranks = static_cast<float>(params.rankCount);
    int64_t count = 0;
    for (int64_t j = 0; j < down; ++j) {
        // A grid point past h - s is pulled back to h - s so the block stays within the margin,
        // and the margin is then subtracted to get the block origin.
        const int64_t y = (kContrastGrid * j > h - s ? h - s : kContrastGrid * j) - m;
        for (int64_t i = 0; i < across; ++i) {
            const int64_t x = (kContrastGrid * i > w - s ? w - s : kContrastGrid * i) - m;
            computeCandidateSads(guide, x, y, grid.blockSize, m, params.searchRadius2, params.blockSad,
                                 table.ring2Dx, table.ring2Dy, table.ring2Count, sads);
            uint32_t sum = 0;
            uint32_t largest = 0;
            // c = 1 gives the plain smallest-k selection. sum is the total of the matchCount2 - 1
            // picked SADs, and largest is the total of the rankCount largest.
            selectMatches(sads, list2, params.matchCount2 - 1, params.rankCount, params.searchRadius2, 1,
                          &sum, &largest, table.ring2Dx, table.ring2Dy, table.ring2Count);
            // (largest / ranks) / (sum / picks): the mean of the largest SADs over the mean of the
            // picked ones. matchWeighted uses the same formula before it divides by t.
            contrast[count++] =
                picks * static_cast<float>(largest) / (static_cast<float>(sum) + 0.00001f) / ranks;
        }
    }
    *low = QuantileByBisection(contrast, params.contrastQuantileLow, 1, 1, count);
    *high = QuantileByBisection(contrast, params.contrastQuantileHigh, 1, 1, count);
}

// Fills patternScore, patternOffsets and the match-contrast quantiles of one level. d leaves with
// the found patterns removed.
void SadBlockMatcher::measureRepeatingPatterns(float* d, const float* p, int64_t planeWidth,
                                               int64_t planeHeight, int64_t level, NoiseStatistics& section) {
    if (level < 0 || level >= kLevels || planeWidth <= 0 || planeHeight <= 0) return;
    // The smaller side must leave room for the 24-pixel search around a 32-pixel block: at least 28.
    if ((3 * std::min(planeWidth, planeHeight) - 35) / 2 < kPatternReach) return;
    // Sides below 89 are searched on a 3 x 3 tiling, so the scan has room for its blocks and
    // search.
    const bool tiled = planeWidth < kPatternTileBelow || planeHeight < kPatternTileBelow;
    const int64_t w = tiled ? 3 * planeWidth : planeWidth;
    const int64_t h = tiled ? 3 * planeHeight : planeHeight;
    const int64_t n = w * h;
    // The radius-24 neighbourhood that the 32-pixel search uses.
    const SadNeighbourhoodTable& table = sadFilterStatics().tables[2];

    MemoryStackScope local(stack);
    // Declared after local, so it is destroyed first and the matcher's own maps are restored
    // before local frees the working-size maps.
    const WorkingSize working(*this, local, w, h);
    PlaneView guide{};
    guide.init(w, h, kPatternBorder, 1, kAlignShift);
    float* dTiled = nullptr;
    float* pTiled = nullptr;
    float* plane = nullptr;
    float* scratch = nullptr;
    float* meanBlock = nullptr;
    uint8_t* guideData = nullptr;
    uint32_t* sads = nullptr;
    int8_t* pattern = nullptr;
    // Zero-sized entries take no memory when the plane is not tiled.
    local.push(kRepeatingPatternTag, {{&dTiled, tiled ? n * 4 : 0},
                                      {&pTiled, tiled ? n * 4 : 0},
                                      {&plane, n * 4},
                                      {&scratch, n * 4},
                                      {&meanBlock, kBlockFloats * 4},
                                      {&guideData, guide.totalSize},
                                      {&sads, table.ringCount * 4},
                                      {&pattern, kPatternOffsetCount * 2}});
    guide.setData(guideData);
    float* dWork = d;
    const float* pWork = p;
    if (tiled) {
        tile3x3(d, dTiled, planeWidth, planeHeight);
        tile3x3(p, pTiled, planeWidth, planeHeight);
        dWork = dTiled;
        pWork = pTiled;
    }

    // Working plane: p plus its 3 x 3 moving average.
    {
        const DirectionalFilter rows(w, h, 0.0f);
        const DirectionalFilter columns(w, h, kHalfPi);
        // Radius 1: a 3 x 3 moving average, in two passes through scratch.
        rows.apply(pWork, scratch, 1, 1);
        columns.apply(scratch, plane, 1, 1);
    }
    // plane = p + its 3 x 3 average.
    AddRows(pWork, plane, plane, n);

    int64_t across, stepX, down, stepY;
    // For a side of 100: (100 - 81) / 24 = 0, OR 3 gives 3 positions and step 19 / 2 = 9, so x =
    // 24, 33, 42, and 42 + 32 + 24 stays within 100. A side of 200 gives 7 positions, 19 apart.
    scanAxis(w, &across, &stepX);
    scanAxis(h, &down, &stepY);
    // Tiled planes repeat by construction, so they need a higher score.
    const float threshold = tiled ? kPatternThresholdTiled : kPatternThreshold;
    float* scores = section.patternScore[level];
    for (int64_t iteration = 0; iteration < kPatternIterations; ++iteration) {
        // The guide is rebuilt each iteration because plane changes after every removal.
        floatToByteGuide(plane, w, guide);
        guide.mirrorBorders(kPatternBorder);
        // A slot gets offsets only when some position scores above 0.
        scores[iteration] = 0.0f;
        for (int64_t j = 0; j < down; ++j) {
            const int64_t y = kPatternReach + j * stepY;
            for (int64_t i = 0; i < across; ++i) {
                const int64_t x = kPatternReach + i * stepX;
                computeCandidateSads(guide, x, y, kPatternBlock, kPatternBorder, kPatternReach, blockSad32x32,
                                     table.ringDx, table.ringDy, table.ringCount, sads);
                uint32_t sum = 0;
                uint32_t largest = 0;
                // c = 2 marks the 3 x 3 cells around each pick, so no two of the 12 picks are
                // 8-neighbours.
                selectMatches(sads, pattern, kPatternPicks, kPatternPicks, kPatternReach, 2, &sum, &largest,
                              table.ringDx, table.ringDy, table.ringCount);
                // Entries 12..23 are the mirrors of the picks.
                for (int64_t k = 0; k < kPatternPicks; ++k) {
                    pattern[2 * (kPatternPicks + k)] = static_cast<int8_t>(-pattern[2 * k]);
                    pattern[2 * (kPatternPicks + k) + 1] = static_cast<int8_t>(-pattern[2 * k + 1]);
                }
                const float score = patternScoreAt(plane, w, x, y, pattern, meanBlock);
                // Strictly greater: on equal scores the earlier scan position keeps the slot.
                if (score > scores[iteration]) {
                    scores[iteration] = score;
                    std::memcpy(section.patternOffsets[level][iteration], pattern, kPatternOffsetCount * 2);
                }
            }
        }
        const float best = scores[iteration];
        // The search ends when the best score is below the threshold, or when it exceeds the
        // previous iteration's. The slot is set to 0 so removeRepeatingPatterns stops there.
        if (best < threshold || (iteration > 0 && best > scores[iteration - 1])) {
            scores[iteration] = 0.0f;
            break;
        }
        // The found pattern is removed from the working plane in place, so the next iteration
        // finds a different one.
        removeRepeatingPattern(plane, plane, nullptr, section.patternOffsets[level][iteration],
                               kPatternOffsetCount);
    }

    // When tiled, this cleans the tiled copy; the caller's plane is filled from its centre at the
    // end.
    if (scores[0] > 0.0f) removeRepeatingPatterns(dWork, dWork, level, nullptr, scratch, section);
    // Contrast is measured on the cleaned d with the cleaned plane as guide, using the
    // working-size coverage maps.
    for (int64_t set = 0; set < 2; ++set)
        measureMatchContrast(dWork, plane, &section.matchContrastLow[set][level],
                             &section.matchContrastHigh[set][level], set);
    // A tiled search cleaned the tiling; the caller's plane takes its centre.
    if (tiled)
        for (int64_t y = 0; y < planeHeight; ++y)
            CopyBytes(d + y * planeWidth, dTiled + (planeHeight + y) * w + planeWidth, planeWidth * 4);
}
