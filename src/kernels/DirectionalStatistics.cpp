#include "kernels/DirectionalStatistics.h"

#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/NoiseStatisticsKernel.h"
#include "kernels/Pyramid.h"
#include "kernels/SadBlockMatcher.h"

namespace {

constexpr float kHalfPi = 1.5707964f;

// Sets the axis filters up for width x height unless they already are.
void setUpAxisFilters(DirectionalFilter& h, DirectionalFilter& v, int64_t width, int64_t height) {
    if (h.width != width || h.height != height || !h.horizontal) h.setup(width, height, 0.0f);
    if (v.width != width || v.height != height || !v.vertical) v.setup(width, height, kHalfPi);
}

// Sets the first angleCount filters up for the plan's angles at width x height; filters that already
// match (the same level, or an earlier plan with the same angle in that place) keep their tables.
void setUpAngleFilters(const DirectionPlan& plan, DirectionalFilter* filters, int64_t width, int64_t height) {
    for (int64_t a = 0; a < plan.angleCount; ++a) {
        DirectionalFilter& f = filters[a];
        if (f.width != width || f.height != height || f.angle != plan.angles[a])
            f.setup(width, height, plan.angles[a]);
    }
}

// dst = D_A(src, radius): the filter of angle a, then, where the plan has one, its second pass along
// another of the plan's directions. dst must differ from src and tmp.
void directionalPass(const DirectionPlan& plan, const DirectionalFilter* filters, int64_t a, const float* src,
                     float* dst, float* tmp, int64_t radius) {
    const int64_t second = plan.secondPassIndex[a];
    if (second < 0) {
        filters[a].apply(src, dst, radius, 1);
        return;
    }
    filters[a].apply(src, tmp, radius, 1);
    filters[second].apply(tmp, dst, plan.secondPassRadius[a], 1);
}

// dst[i] = plane idx[i] of planes at position i.
void gatherSelected(const float* planes, int64_t stride, const uint8_t* idx, float* dst, int64_t n) {
    for (int64_t i = 0; i < n; ++i) dst[i] = planes[static_cast<int64_t>(idx[i]) * stride + i];
}

// Forwards to the engine's notifier and remembers whether it answered stop.
class RememberingNotifier : public TerminateNotifier {
public:
    explicit RememberingNotifier(TerminateNotifier* const* inner) : inner_(inner) {}
    bool shouldStop() override {
        if (!stopped) stopped = isNotifierSet(inner_);
        return stopped;
    }
    bool stopped = false;

private:
    TerminateNotifier* const* inner_;
};

} // namespace

void boxMean(const DirectionalFilter& h, const DirectionalFilter& v, const float* src, float* dst,
             float* scratch, int64_t r, uint8_t fixedWeight) {
    h.apply(src, scratch, r, fixedWeight);
    v.apply(scratch, dst, r, fixedWeight);
}

void localRms(const DirectionalFilter& h, const DirectionalFilter& v, const float* src, float* dst,
              float* scratch, int64_t r, int passes) {
    const int64_t n = h.width * h.height;
    SquareRow(src, dst, n);
    for (int p = 0; p < passes; ++p) boxMean(h, v, dst, dst, scratch, r, 1);
    SqrtAbsRow(dst, dst, n);
}

bool usableWindow(InnerWindow* window, int64_t width, int64_t height, int64_t margin, int64_t group) {
    ComputeInnerWindow(window, width, height, margin, group);
    return !window->marginsReduced && !window->marginsDropped;
}

int64_t copyWindowSamples(const float* plane, int64_t width, const InnerWindow& window, float* samples) {
    const int64_t rowBytes = window.innerWidth * static_cast<int64_t>(sizeof(float));
    if (window.innerWidth == width) {
        // Whole rows: one copy.
        CopyBytes(samples, plane + window.marginY * width, rowBytes * window.innerHeight);
        return window.area;
    }
    for (int64_t r = 0; r < window.innerHeight; ++r)
        CopyBytes(samples + r * window.innerWidth, plane + (window.marginY + r) * width + window.marginX,
                  rowBytes);
    return window.area;
}

float windowQuantile(const float* plane, int64_t width, const InnerWindow& window, float q, int64_t g,
                     float* samples) {
    const int64_t count = copyWindowSamples(plane, width, window, samples);
    return QuantileByBisection(samples, q, 1, g, count) + 1e-6f;
}

bool measurePlanStatistics(int64_t plan, const PlanLevel& lv, PlanScratch& s, NoiseStatistics* stats) {
    const DirectionPlan& dp = kDirectionPlans[plan];
    const int64_t L = lv.level;
    const int64_t w = lv.width;
    const int64_t h = lv.height;
    const int64_t n = w * h;
    const int64_t angleCount = dp.angleCount;
    const float levelFactor = kNoiseLevelFactor[L];
    const float ratio = lv.ratio;
    const int64_t stride = s.planeStride;
    DirectionalFilter& hf = *s.horizontal;
    DirectionalFilter& vf = *s.vertical;
    float* const work1 = s.work1;
    float* const work2 = s.work2;
    float* const band = lv.band;

    // A plan without directions measures nothing and extrapolates nothing.
    const int64_t r1 = dp.stages[0].stageRadius;
    if (r1 <= 0) return true;

    setUpAxisFilters(hf, vf, w, h);

    // ---- Stage 1: directional responses of the softly normalised band, residual and texture ----
    InnerWindow w1;
    const bool stage1 =
        2 * r1 < w && 2 * r1 < h &&
        usableWindow(&w1, w, h, dp.stageWindows[0].stageMargin, dp.stageWindows[0].stageGroup);
    if (!stage1) {
        if (L >= 1) {
            for (int64_t a = 0; a < angleCount; ++a)
                stats->directionQ99[plan][L][a] =
                    extrapolateStatistic(stats->directionQ99[plan][L - 1][a], ratio);
            stats->residualQ99[plan][L] = extrapolateStatistic(stats->residualQ99[plan][L - 1], ratio);
            stats->textureQ99[plan][L] = extrapolateStatistic(stats->textureQ99[plan][L - 1], ratio);
        }
    } else {
        setUpAngleFilters(dp, s.angleFilters, w, h);
        const bool multi = dp.multiScale != 0;
        // Strong local contrast is damped before the directional passes, so that edges and lines do not
        // drive the quantiles of the noise.
        const float t1 = lv.threshold * 1.1f * levelFactor * (multi ? 0.75f : 1.0f);
        const int64_t b1 = dp.stages[0].stageBoxRadius;
        const int64_t g1 = dp.stageWindows[0].stageGroup;
        for (int64_t a = 0; a < angleCount; ++a) {
            float* U = s.responses + a * stride;
            float* V = s.localRmsPlanes + a * stride;
            // e = band minus its directional mean (its local RMS with the multi-scale plans), in work1.
            s.angleFilters[a].apply(band, work1, r1, 1);
            SubtractRows(band, work1, work1, n);
            if (multi) localRms(hf, vf, work1, work1, work2, 1, 1);
            // x = band / max(|e| / T1, 1)^2, in work2.
            SoftNormalizeSquaredRow(band, work1, work2, t1, n);
            directionalPass(dp, s.angleFilters, a, work2, U, work1, r1);
            localRms(hf, vf, U, V, work1, b1, multi ? 2 : 1);
            if (multi) {
                // Refinement: the response also takes the directional mean of what it left of x. The angle
                // choice below still uses V, the local RMS before this pass.
                SubtractRows(work2, U, work2, n);
                directionalPass(dp, s.angleFilters, a, work2, s.selected, work1, r1);
                AddRows(U, s.selected, U, n);
            }
            const float q = windowQuantile(V, w, w1, 0.99f, g1, work1);
            stats->directionQ99[plan][L][a] = q;
            ScaleRow(V, V, 1.0f / q, n);
        }
        // The strongest direction relative to its own noise level; the residual is what is left beside it.
        MaxAcrossPlanes(s.localRmsPlanes, s.angleIndex, work1, n, stride, static_cast<int>(angleCount));
        gatherSelected(s.responses, stride, s.angleIndex, s.selected, n);
        SubtractRows(band, s.selected, s.residual, n);

        InnerWindow levelWindow;
        usableWindow(&levelWindow, w, h, 4, 4); // holds whenever the stage 1 window does
        localRms(hf, vf, s.residual, work2, work1, 1, 2);
        stats->residualQ99[plan][L] = windowQuantile(work2, w, levelWindow, 0.99f, 4, work1);

        const int64_t rT = textureRadius[plan];
        InnerWindow tw;
        if (rT > 0 && 2 * rT < w && 2 * rT < h &&
            usableWindow(&tw, w, h, kTextureMargin[plan], kTextureGroup[plan])) {
            // The residual damped where the band itself is strong.
            SoftNormalizeSquaredRow(s.residual, lv.localRms, work2, lv.threshold * 1.25f * levelFactor, n);
            localRms(hf, vf, work2, work2, work1, rT, doubleBoxPasses[plan] ? 2 : 1);
            stats->textureQ99[plan][L] = windowQuantile(work2, w, tw, 0.99f, kTextureGroup[plan], work1);
        } else if (L >= 1) {
            stats->textureQ99[plan][L] = extrapolateStatistic(stats->textureQ99[plan][L - 1], ratio);
        }
    }

    // ---- Stages 2 and 3: longer filters on the band combined with the next coarser one ----
    const float* smoothedBand = nullptr; // C', made once for both stages
    auto prepareCombined = [&]() {
        const int64_t lw = lv.levelWidth;
        const int64_t lh = lv.levelHeight;
        const bool whole = lv.cropX == 0 && lv.cropY == 0 && lw == w && lh == h;
        if (lv.nextBand != nullptr)
            upsample2x(lv.nextBand, work1, lw >> 1, lh >> 1, static_cast<uint8_t>(lw & 1),
                       static_cast<uint8_t>(lh & 1));
        if (whole) {
            if (lv.nextBand != nullptr)
                AddRows(lv.levelBand, work1, s.combined, n);
            else
                CopyBytes(s.combined, lv.levelBand, n * static_cast<int64_t>(sizeof(float)));
        } else {
            for (int64_t r = 0; r < h; ++r) {
                const int64_t at = (lv.cropY + r) * lw + lv.cropX;
                if (lv.nextBand != nullptr)
                    AddRows(lv.levelBand + at, work1 + at, s.combined + r * w, w);
                else
                    CopyBytes(s.combined + r * w, lv.levelBand + at, w * static_cast<int64_t>(sizeof(float)));
            }
        }
        if (L == 0) {
            // The finest level is half smoothed so that its pixel noise does not dominate the long filters.
            boxMean(hf, vf, s.combined, s.smoothed, work1, 1, 1);
            AddRows(s.combined, s.smoothed, s.smoothed, n);
            ScaleRow(s.smoothed, s.smoothed, 0.5f, n);
            smoothedBand = s.smoothed;
        } else {
            smoothedBand = s.combined;
        }
    };

    // stages[1] is stage 2 (directionQ99Wide), stages[2] stage 3 (directionQ99Widest).
    for (int k = 1; k < 3; ++k) {
        const bool widest = k == 2;
        const int64_t rk = dp.stages[k].stageRadius;
        if (rk <= 0) continue;
        float(*dest)[5][16] = widest ? stats->directionQ99Widest : stats->directionQ99Wide;
        const int64_t gk = dp.stageWindows[k].stageGroup;
        InnerWindow wk;
        const bool runs =
            2 * rk < w && 2 * rk < h && usableWindow(&wk, w, h, dp.stageWindows[k].stageMargin, gk);
        if (!runs) {
            if (L >= 1)
                for (int64_t a = 0; a < angleCount; ++a)
                    dest[plan][L][a] = extrapolateStatistic(dest[plan][L - 1][a], ratio);
            continue;
        }
        if (isNotifierSet(s.notifier)) return false;
        setUpAngleFilters(dp, s.angleFilters, w, h);
        if (smoothedBand == nullptr) prepareCombined();
        const int64_t bk = dp.stages[k].stageBoxRadius;
        for (int64_t a = 0; a < angleCount; ++a) {
            float* U = s.responses + a * stride;
            float* V = s.localRmsPlanes + a * stride;
            directionalPass(dp, s.angleFilters, a, smoothedBand, U, work1, rk);
            localRms(hf, vf, U, V, work1, bk, 2);
            dest[plan][L][a] = windowQuantile(V, w, wk, 0.99f, gk, work1);
            // Stage 3 keeps, per angle, the half-length response of the unsmoothed combined band for the
            // pattern search.
            if (widest) directionalPass(dp, s.angleFilters, a, s.combined, U, work1, rk / 2);
        }
        if (!widest || !sadStage[plan]) continue;

        // Repeating patterns: searched in the band strengthened by the coarser band and the strongest
        // directional response, removed from the band itself.
        MaxAcrossPlanes(s.localRmsPlanes, s.angleIndex, work1, n, stride, static_cast<int>(angleCount));
        gatherSelected(s.responses, stride, s.angleIndex, s.selected, n);
        if (isNotifierSet(s.notifier)) return false;
        AddRows(band, s.combined, work2, n);
        AddRows(work2, s.selected, work2, n);
        // The search asks the notifier between its passes; a stop it saw ends this measurement too,
        // without asking again.
        RememberingNotifier remembering(s.notifier);
        TerminateNotifier* rememberingPtr = &remembering;
        SadBlockMatcher matcher(w, h, s.stack);
        matcher.notifier = &rememberingPtr;
        matcher.measureRepeatingPatterns(band, work2, w, h, L, *stats);
        if (remembering.stopped) return false;
    }
    return true;
}
