#include "kernels/Quantile.h"

#include "core/Numeric.h"
#include "image/RowPrimitives.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kMaxRounds = 100;
constexpr int kMaxReversals = 8;
// Below this many samples the walk's result is refined between neighbouring samples.
constexpr int64_t kRefineBelow = 50;

// Widening of the normal estimate for few independent groups, indexed by the group count capped at 10.
constexpr float kSmallSampleFactors[11] = {0.0f,   0.0f,   1.691f, 1.242f, 1.132f, 1.082f,
                                           1.054f, 1.036f, 1.024f, 1.015f, 1.008f};

int64_t countAtMost(const float* samples, float threshold, int64_t n) {
    int64_t k = 0;
    CountAtMost(samples, threshold, &k, n);
    return k;
}

// Linear interpolation in rank between the samples either side of the walk's estimate e.
float refineBetweenNeighbours(const float* samples, int64_t n, float e, float t) {
    bool haveBelow = false;
    bool haveAbove = false;
    float below = 0.0f;
    float above = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        const float x = samples[i];
        if (x < e) {
            if (!haveBelow || x > below) below = x;
            haveBelow = true;
        } else {
            if (!haveAbove || x < above) above = x;
            haveAbove = true;
        }
    }
    if (!haveAbove) return below;
    if (!haveBelow) return above;
    const int64_t countToAbove = countAtMost(samples, above, n);
    const int64_t between = countToAbove - countAtMost(samples, below, n); // >= 1: above itself
    return above + (t - static_cast<float>(countToAbove)) * (above - below) / static_cast<float>(between);
}

} // namespace

float QuantileByBisection(const float* samples, float q, uint8_t smallSample, int64_t g, int64_t n) {
    if (n <= 0 || samples == nullptr) return 0.0f;
    if (q != q) return std::numeric_limits<float>::quiet_NaN();
    if (q >= 1.0f || q <= 0.0f) {
        float lo = 0.0f;
        float hi = 0.0f;
        MinMaxRow(samples, &lo, &hi, n);
        return q >= 1.0f ? hi : lo;
    }

    float m = 0.0f;
    float s = 0.0f;
    MeanRow(samples, &m, n);
    RmsDeviation(samples, m, &s, n);
    if (s == 0.0f) return 0.0f;
    // A NaN or infinite sample leaves no meaningful mean or deviation to walk from.
    if (!std::isfinite(m) || !std::isfinite(s)) return std::numeric_limits<float>::quiet_NaN();

    const float t = static_cast<float>(n) * q;
    float e = m;
    float d = s;
    int reversals = 0;
    for (int round = 0; round < kMaxRounds; ++round) {
        e = e + d;
        const float k = static_cast<float>(countAtMost(samples, e, n));
        // A count equal to the target reverses the step in either direction.
        if ((k >= t && d > 0.0f) || (k <= t && d < 0.0f)) {
            d = -d / 2.0f;
            if (++reversals == kMaxReversals) break;
        }
    }
    float estimate = e;
    if (n < kRefineBelow) estimate = refineBetweenNeighbours(samples, n, e, t);

    if (smallSample && g > 0) {
        const int64_t groups = n / g;
        const int64_t limit =
            std::max<int64_t>(10, static_cast<int64_t>(1.0 / (1.0 - static_cast<double>(q))));
        if (groups < limit) {
            const float factor = kSmallSampleFactors[std::min<int64_t>(groups, 10)];
            return std::max(m + s * factor * NormalQuantile(q), estimate);
        }
    }
    return estimate;
}

void ComputeInnerWindow(InnerWindow* window, int64_t width, int64_t height, int64_t margin,
                        int64_t minimumCount) {
    width = std::max<int64_t>(width, 0);
    height = std::max<int64_t>(height, 0);
    margin = std::max<int64_t>(margin, 0);
    const int64_t capX = (width - 1) / 2; // 0 for an empty plane: integer division truncates
    const int64_t capY = (height - 1) / 2;
    int64_t marginX = std::min(margin, capX);
    int64_t marginY = std::min(margin, capY);
    uint8_t reduced = (margin > capX || margin > capY) ? 1 : 0;
    // 8 * minimumCount, saturated so that a huge count cannot wrap round.
    const int64_t needed = minimumCount > std::numeric_limits<int64_t>::max() / 8
                               ? std::numeric_limits<int64_t>::max()
                               : 8 * minimumCount;
    uint8_t dropped = 0;
    while ((width - 2 * marginX) * (height - 2 * marginY) < needed) {
        if (marginX == 0 && marginY == 0) {
            dropped = 1;
            break;
        }
        if (marginX > 0) --marginX;
        if (marginY > 0) --marginY;
        reduced = 1;
    }
    window->marginY = marginY;
    window->marginX = marginX;
    window->innerWidth = width - 2 * marginX;
    window->innerHeight = height - 2 * marginY;
    window->area = window->innerWidth * window->innerHeight;
    window->marginsDropped = dropped;
    window->marginsReduced = reduced;
}
