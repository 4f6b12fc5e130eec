/*
 * Finds candidate flat cells in a coarse map by building two planes with separable box means: a
 * variation plane (RMS of the map's detail) and a mean plane. It then repeatedly takes the
 * lowest-variation cell whose box lies wholly on the map, records it, and blocks its neighbourhood
 * in the variation plane. Each candidate also counts toward a brightness bin, and a full bin
 * blocks every cell whose mean falls in that bin. ScratchBlocks owns the four allocator blocks and
 * frees them when the function returns.
 */
#include "kernels/FlatnessMap.h"

#include "core/Allocator.h"
#include "image/RowPrimitives.h"
#include "kernels/DirectionalFilter.h"

#include <algorithm>
#include <cfloat>

namespace {

constexpr float kHalfPi = 1.5707964f;

// Frees the scratch blocks on every way out.
class ScratchBlocks {
public:
    ~ScratchBlocks() {
        for (void* block : blocks)
            if (block != nullptr) Free(block);
    }
    // The pointer is stored in its slot before it is returned, so the destructor frees whatever
    // was taken; each slot is taken once per use.
    void* take(int64_t bytes, uint32_t tag, int slot) { return blocks[slot] = Malloc(bytes, tag); }

private:
    void* blocks[4] = {nullptr, nullptr, nullptr, nullptr};
};

// plane = Box(source, rx, ry, mode): rows, then columns; tmp is overwritten.
void boxMean(const DirectionalFilter& horizontal, const DirectionalFilter& vertical, const float* source,
             float* tmp, float* destination, int64_t rx, int64_t ry, uint8_t mode) {
    horizontal.apply(source, tmp, rx, mode);
    vertical.apply(tmp, destination, ry, mode);
}

// The bin of a box mean, clamped to 0..binCount - 1 before the conversion (a NaN goes to bin 0).
int64_t binOf(float mean, int64_t binCount) {
    // Example with binCount 8: a mean of 100 gives x = 3.125, so bin 3; a mean of 300 gives 9.375,
    // so bin 7; a negative mean gives bin 0.
    const float x = mean * static_cast<float>(binCount) / 256.0f;
    if (!(x >= 0.0f)) return 0;
    if (x >= static_cast<float>(binCount)) return binCount - 1;
    return std::min(static_cast<int64_t>(x), binCount - 1);
}

} // namespace

void computeFlatnessMap(const void* /*context*/, const float* cellMap, int64_t cols, int64_t rows,
                        int64_t radiusX, int64_t radiusY, int64_t detailRadius, int64_t binCount,
                        int64_t perBinLimit, int64_t* candX, int64_t* candY, float* candMean,
                        float* candVariation) {
    // With no entries, even the -1 fill at the end is skipped.
    if (binCount < 1 || perBinLimit < 1) return;
    const int64_t entries = perBinLimit * binCount;
    radiusX = std::max<int64_t>(radiusX, 0);
    radiusY = std::max<int64_t>(radiusY, 0);

    int64_t found = 0;
    // Only then can some cell have its whole box on the map; otherwise found stays 0 and every
    // entry gets -1.
    if (cols > 2 * radiusX && rows > 2 * radiusY) {
        const int64_t n = cols * rows;
        const int64_t planeBytes = n * static_cast<int64_t>(sizeof(float));
        ScratchBlocks scratch;
        float* work = static_cast<float*>(scratch.take(planeBytes, kFlatnessPlaneTags[0], 0));
        float* variation = static_cast<float*>(scratch.take(planeBytes, kFlatnessPlaneTags[1], 1));
        float* mean = static_cast<float*>(scratch.take(planeBytes, kFlatnessPlaneTags[2], 2));
        auto* binCounts = static_cast<int64_t*>(
            scratch.take(binCount * static_cast<int64_t>(sizeof(int64_t)), kFlatnessCounterTag, 3));
        const DirectionalFilter horizontal(cols, rows, 0.0f);
        const DirectionalFilter vertical(cols, rows, kHalfPi);

        // V: RMS of the smoothed detail left after removing the slow trend.
        boxMean(horizontal, vertical, cellMap, work, variation, detailRadius, detailRadius, 0);
        SubtractRows(cellMap, variation, variation, n);
        // variation is both source and destination here; boxMean keeps the row pass in work, so
        // that is allowed.
        boxMean(horizontal, vertical, variation, work, variation, 1, 1, 1);
        SquareRow(variation, variation, n);
        boxMean(horizontal, vertical, variation, work, variation, radiusX, radiusY, 1);
        SqrtAbsRow(variation, variation, n);
        boxMean(horizontal, vertical, cellMap, work, mean, radiusX, radiusY, 0);

        std::fill(binCounts, binCounts + binCount, int64_t{0});
        const float binWidth = 256.0f / static_cast<float>(binCount);
        // Each round rescans the whole interior, so the cost grows as entries times the interior
        // area.
        for (; found < entries; ++found) {
            // Starting at the blocked value means blocked cells never win; once every interior
            // cell is blocked, bestX stays -1 and the search ends.
            float best = kFlatnessBlocked;
            int64_t bestX = -1;
            int64_t bestY = -1;
            // The strict < in the scan from the bottom-right keeps the first cell found when
            // values tie.
            for (int64_t y = rows - 1 - radiusY; y >= radiusY; --y) {
                const float* row = variation + y * cols;
                for (int64_t x = cols - 1 - radiusX; x >= radiusX; --x) {
                    if (row[x] < best) {
                        best = row[x];
                        bestX = x;
                        bestY = y;
                    }
                }
            }
            if (bestX < 0) break;

            const float m = mean[bestY * cols + bestX];
            candX[found] = bestX;
            candY[found] = bestY;
            candVariation[found] = best;
            candMean[found] = m;

            // Block the box around the candidate.
            const int64_t x0 = std::max<int64_t>(0, bestX - radiusX);
            const int64_t x1 = std::min(cols - 1, bestX + radiusX);
            // The blocked box is clipped to the map, so it may also cover border cells, which are
            // never candidates anyway.
            for (int64_t y = std::max<int64_t>(0, bestY - radiusY); y <= std::min(rows - 1, bestY + radiusY);
                 ++y)
                std::fill(variation + y * cols + x0, variation + y * cols + x1 + 1, kFlatnessBlocked);

            // A full bin blocks every cell whose mean lies in it, its borders included.
            const int64_t bin = binOf(m, binCount);
            // The count is raised before the test: with perBinLimit 2, the second candidate in a
            // bin fills it.
            if (++binCounts[bin] < perBinLimit) continue;
            // With binCount 8 the width is 32, so bin 3 covers [96, 128]; a mean of exactly 128 is
            // also blocked when bin 4 fills.
            const float lo = bin == 0 ? -FLT_MAX : static_cast<float>(bin) * binWidth;
            const float hi = bin == binCount - 1 ? FLT_MAX : static_cast<float>(bin + 1) * binWidth;
            for (int64_t i = 0; i < n; ++i)
                if (mean[i] >= lo && mean[i] <= hi) variation[i] = kFlatnessBlocked;
        }
    }

    // Covers both the early break and the map that was too small.
    for (int64_t t = found; t < entries; ++t) {
        candX[t] = -1;
        candY[t] = -1;
        candMean[t] = -1.0f;
        candVariation[t] = -1.0f;
    }
}
