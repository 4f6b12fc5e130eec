#include "kernels/NoiseStatisticsKernel.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/DirectionalStatistics.h"
#include "kernels/Pyramid.h"
#include "kernels/Quantile.h"

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr int64_t kMaxLevels = 5;
constexpr int64_t kPlanCount = 5;
// The slanted filters' reach: a level larger than this on either side measures its plans on a crop.
constexpr int64_t kPlanCropSide = DirectionalFilter::kMaxSteps;
constexpr int64_t kAngleFilters = 16;

// The filters live in the scratch block, so the measurement never puts 18 filter tables on the stack.
static_assert(std::is_trivially_destructible_v<DirectionalFilter>);

int64_t roundUp4(int64_t n) {
    return (n + 3) & ~int64_t{3};
}

// The level ratio of the extrapolation: how much the 0.99 quantile fell from the previous level, kept
// within [0.5, 1] (a NaN gives 0.5).
float clampRatio(float r) {
    if (!(r >= 0.5f)) return 0.5f;
    return r > 1.0f ? 1.0f : r;
}

// Mean, quantiles and scale spread of the level's local RMS over its window; false when the level is
// too small for the window.
bool measureLevel(NoiseStatistics* stats, int64_t L, const float* rms, int64_t w, int64_t h, float* work1,
                  float* work2) {
    InnerWindow win;
    if (!usableWindow(&win, w, h, 4, 4)) return false;
    const int64_t count = copyWindowSamples(rms, w, win, work1);
    float mean = 0.0f;
    MeanRow(work1, &mean, count);
    stats->noiseMean[L] = mean + 1e-6f;
    stats->noiseQ99[L] = QuantileByBisection(work1, 0.99f, 1, 4, count) + 1e-6f;
    stats->noiseMedian[L] = QuantileByBisection(work1, 0.5f, 1, 4, count) + 1e-6f;

    // How the noise level varies between blocks of 1, 2, 4, ... 128 samples a side, relative to the
    // mean; all steps measure against the mean of the single samples.
    float* set = work1;
    float* next = work2;
    int64_t sw = win.innerWidth;
    int64_t sh = win.innerHeight;
    for (int k = 0; k < 8; ++k) {
        if (sw * sh < 4 || mean == 0.0f) break;
        float deviation = 0.0f;
        RmsDeviation(set, mean, &deviation, sw * sh);
        stats->scaleSpread[L][k] = deviation / mean;
        Downsample2x2Plane(set, next, sw, sh);
        sw >>= 1;
        sh >>= 1;
        std::swap(set, next);
    }
    return true;
}

} // namespace

void measureNoiseStatistics(TerminateNotifier* const* notifier, const float* plane, int64_t width,
                            int64_t height, NoiseStatistics* stats, int64_t levelCount, int64_t planSelector,
                            GrowingMemoryStack& stack) {
    std::fill(stats->floats(), stats->floats() + NoiseStatistics::kMeasuredFloats, kUnsetStatistic);
    stats->clearBlockMatchingSection();

    const int64_t levels = std::min(levelCount, kMaxLevels);
    if (width <= 0 || height <= 0 || levels < 1) return;
    int64_t firstPlan = 0;
    int64_t lastPlan = -1; // no plan
    if (planSelector == -1) {
        lastPlan = kPlanCount - 1;
    } else if (planSelector >= 0 && planSelector < kPlanCount) {
        firstPlan = planSelector;
        lastPlan = planSelector;
    }
    // Plan 0 has no directions, so it needs none of the angle planes.
    const bool anglePlanes = lastPlan >= 1;

    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    const int64_t n = width * height;
    const int64_t N = roundUp4(n);
    const bool crops = anglePlanes && (width > kPlanCropSide || height > kPlanCropSide);
    const int64_t planN = roundUp4(std::min(width, kPlanCropSide) * std::min(height, kPlanCropSide));
    const int64_t fb = static_cast<int64_t>(sizeof(float));

    float* bands = nullptr;
    float* rms = nullptr;
    float* work1 = nullptr;
    float* work2 = nullptr;
    float* combined = nullptr;
    float* smoothed = nullptr;
    float* responses = nullptr;
    float* localRmsPlanes = nullptr;
    float* selected = nullptr;
    float* residual = nullptr;
    uint8_t* angleIndex = nullptr;
    float* cropBand = nullptr;
    float* cropRms = nullptr;
    DirectionalFilter* filters = nullptr;
    MemoryStackScope scope(&stack);
    scope.push(kNoiseStatisticsStackTag,
               {{&bands, levels * N * fb},
                {&rms, N * fb},
                {&work1, n * fb},
                {&work2, n * fb},
                {&combined, anglePlanes ? n * fb : 0},
                {&smoothed, anglePlanes ? n * fb : 0},
                {&responses, anglePlanes ? kAngleFilters * planN * fb : 0},
                {&localRmsPlanes, anglePlanes ? kAngleFilters * planN * fb : 0},
                {&selected, anglePlanes ? planN * fb : 0},
                {&residual, anglePlanes ? planN * fb : 0},
                {&angleIndex, anglePlanes ? planN : 0},
                {&cropBand, crops ? planN * fb : 0},
                {&cropRms, crops ? planN * fb : 0},
                {&filters, (kAngleFilters + 2) * static_cast<int64_t>(sizeof(DirectionalFilter))}});
    for (int64_t i = 0; i < kAngleFilters + 2; ++i) new (filters + i) DirectionalFilter();
    DirectionalFilter& hf = filters[kAngleFilters];
    DirectionalFilter& vf = filters[kAngleFilters + 1];

    // ---- Band images: each level minus the doubled copy of its blurred and halved self ----
    // G_(k+1) is made in band slot k+1 (or, after the last level, in the local RMS plane) and becomes
    // band k+1 in place on the next round.
    const float* g = plane;
    for (int64_t k = 0; k < levels; ++k) {
        if (isNotifierSet(notifier)) return;
        const int64_t wk = layout.width[k];
        const int64_t hk = layout.height[k];
        hf.setup(wk, hk, 0.0f);
        vf.setup(wk, hk, kHalfPi);
        boxMean(hf, vf, g, work2, work1, 1, 0);
        float* next = k + 1 < levels ? bands + (k + 1) * N : rms;
        Downsample2x2Plane(work2, next, wk, hk);
        upsample2x(next, work1, layout.width[k + 1], layout.height[k + 1], layout.oddWidth[k],
                   layout.oddHeight[k]);
        SubtractRows(g, work1, bands + k * N, layout.count[k]);
        g = next;
    }

    // ---- Statistics per level, then per plan ----
    PlanScratch scratch{responses, localRmsPlanes, planN,   selected, residual, angleIndex, work1,   work2,
                        combined,  smoothed,       filters, &hf,      &vf,      &stack,     notifier};
    float ratio = 0.5f;
    for (int64_t L = 0; L < levels; ++L) {
        if (isNotifierSet(notifier)) return;
        const int64_t w = layout.width[L];
        const int64_t h = layout.height[L];
        float* band = bands + L * N;
        hf.setup(w, h, 0.0f);
        vf.setup(w, h, kHalfPi);
        localRms(hf, vf, band, rms, work1, 1, 1);

        if (measureLevel(stats, L, rms, w, h, work1, work2)) {
            if (L >= 1) ratio = clampRatio(std::fabs(stats->noiseQ99[L] / stats->noiseQ99[L - 1]));
        } else if (L >= 1) {
            stats->noiseMean[L] = extrapolateStatistic(stats->noiseMean[L - 1], ratio);
            stats->noiseQ99[L] = extrapolateStatistic(stats->noiseQ99[L - 1], ratio);
            stats->noiseMedian[L] = extrapolateStatistic(stats->noiseMedian[L - 1], ratio);
            std::copy(stats->scaleSpread[L - 1], stats->scaleSpread[L - 1] + 8, stats->scaleSpread[L]);
        }
        if (lastPlan < firstPlan) continue;

        PlanLevel lv{};
        lv.level = L;
        lv.width = w;
        lv.height = h;
        lv.band = band;
        lv.localRms = rms;
        lv.levelBand = band;
        lv.nextBand = L + 1 < levels ? bands + (L + 1) * N : nullptr;
        lv.levelWidth = w;
        lv.levelHeight = h;
        lv.threshold = std::fabs(stats->noiseQ99[L]);
        lv.ratio = ratio;
        if (crops && (w > kPlanCropSide || h > kPlanCropSide)) {
            // The central crop the slanted filters can take; the plans then see it as their level.
            lv.width = std::min(w, kPlanCropSide);
            lv.height = std::min(h, kPlanCropSide);
            lv.cropX = (w - lv.width) / 2;
            lv.cropY = (h - lv.height) / 2;
            for (int64_t r = 0; r < lv.height; ++r) {
                const int64_t at = (lv.cropY + r) * w + lv.cropX;
                CopyBytes(cropBand + r * lv.width, band + at, lv.width * fb);
                CopyBytes(cropRms + r * lv.width, rms + at, lv.width * fb);
            }
            lv.band = cropBand;
            lv.localRms = cropRms;
        }
        for (int64_t P = firstPlan; P <= lastPlan; ++P) {
            if (isNotifierSet(notifier)) return;
            if (!measurePlanStatistics(P, lv, scratch, stats)) return;
        }
    }
}
