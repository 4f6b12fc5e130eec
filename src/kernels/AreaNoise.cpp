#include "kernels/AreaNoise.h"

#include "core/MemoryStack.h"
#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/Pyramid.h"
#include "kernels/Quantile.h"

#include <algorithm>
#include <utility>

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr int kAreaLevels = 5;
constexpr int64_t kWindowMargin = 2;
constexpr int64_t kWindowGroup = 4;
constexpr float kStatisticOffset = 1e-6f;
constexpr int kSpreadSteps = 8;

// The window's rows of plane, one after another, into samples.
void copyWindow(const float* plane, int64_t width, const InnerWindow& window, float* samples) {
    const int64_t rowBytes = window.innerWidth * static_cast<int64_t>(sizeof(float));
    for (int64_t r = 0; r < window.innerHeight; ++r)
        CopyBytes(samples + r * window.innerWidth, plane + (r + window.marginY) * width + window.marginX,
                  rowBytes);
}

// spread[k] = RMS deviation of the set from m, relative to m, for the set and its 2x2 block means taken
// k times, while at least 4 values remain. set and spare are scratch of the set's size; set is consumed.
void storeScaleSpread(float* set, float* spare, int64_t width, int64_t height, float m, float* spread) {
    if (m == 0.0f) return;
    for (int k = 0; k < kSpreadSteps && width * height >= 4; ++k) {
        float deviation = 0.0f;
        RmsDeviation(set, m, &deviation, width * height);
        spread[k] = deviation / m;
        const int64_t halfWidth = width / 2;
        const int64_t halfHeight = height / 2;
        for (int64_t r = 0; r < halfHeight; ++r)
            Downsample2x2Rows(set + 2 * r * width, spare + r * halfWidth, width);
        std::swap(set, spare);
        width = halfWidth;
        height = halfHeight;
    }
}

} // namespace

void measureAreaNoise(const void* /*context*/, const float* plane, int64_t width, int64_t height,
                      NoiseStatistics* stats) {
    std::fill(stats->floats(), stats->floats() + NoiseStatistics::kMeasuredFloats, kUnsetStatistic);
    stats->clearBlockMatchingSection();

    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    const int64_t planeBytes = layout.count[0] * static_cast<int64_t>(sizeof(float));

    GrowingMemoryStack stack;
    MemoryStackScope scope(&stack);
    // Two planes take the next level in turn; two are work planes (the blur, the band, its local RMS and
    // the window samples with their halvings).
    float* levels[2] = {nullptr, nullptr};
    float* workA = nullptr;
    float* workB = nullptr;
    scope.push(
        kAreaNoiseStackTag,
        {{&levels[0], planeBytes}, {&levels[1], planeBytes}, {&workA, planeBytes}, {&workB, planeBytes}});

    DirectionalFilter rows;
    DirectionalFilter columns;
    const float* current = plane;
    for (int level = 0; level < kAreaLevels; ++level) {
        const int64_t w = layout.width[level];
        const int64_t h = layout.height[level];
        const int64_t n = layout.count[level];
        InnerWindow window;
        ComputeInnerWindow(&window, w, h, kWindowMargin, kWindowGroup);
        if (window.marginsReduced || w < 3 || h < 3) break;

        rows.setup(w, h, 0.0f);
        columns.setup(w, h, kHalfPi);
        float* next = levels[level & 1];

        // Band: the level minus its blurred, halved and doubled copy.
        rows.apply(current, workA, 1, 0);
        columns.apply(workA, workB, 1, 0);
        Downsample2x2Plane(workB, next, w, h);
        upsample2x(next, workA, layout.width[level + 1], layout.height[level + 1], layout.oddWidth[level],
                   layout.oddHeight[level]);
        SubtractRows(current, workA, workA, n);

        // Local RMS of the band over a 3x3 box, samples off the level counting as 0.
        SquareRow(workA, workB, n);
        rows.apply(workB, workA, 1, 1);
        columns.apply(workA, workB, 1, 1);
        SqrtAbsRow(workB, workB, n);

        copyWindow(workB, w, window, workA);
        const float* samples = workA;
        const int64_t count = window.area;
        float mean = 0.0f;
        MeanRow(samples, &mean, count);
        stats->noiseMean[level] = mean + kStatisticOffset;
        stats->noiseQ99[level] =
            QuantileByBisection(samples, 0.99f, 1, kWindowGroup, count) + kStatisticOffset;
        stats->noiseMedian[level] =
            QuantileByBisection(samples, 0.5f, 1, kWindowGroup, count) + kStatisticOffset;
        storeScaleSpread(workA, workB, window.innerWidth, window.innerHeight, mean,
                         stats->scaleSpread[level]);

        current = next;
    }
}
