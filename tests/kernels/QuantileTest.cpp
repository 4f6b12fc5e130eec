#include "kernels/Quantile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace {

std::vector<float> ramp(int n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

float quantile(const std::vector<float>& v, float q, uint8_t smallSample = 0, int64_t g = 1) {
    return QuantileByBisection(v.data(), q, smallSample, g, static_cast<int64_t>(v.size()));
}

TEST(QuantileByBisection, LargeSetIsTheWalkWithoutRefinement) {
    // From 499.5 in steps of 288.7, eight reversals around rank 990 leave the threshold near 988.89;
    // with 1,000 samples it is not moved onto a sample.
    EXPECT_NEAR(quantile(ramp(1000), 0.99f), 988.894f, 0.01f);
}

TEST(QuantileByBisection, SmallSetIsInterpolatedBetweenNeighbours) {
    // The walk ends near 8.92, between 8 and 9; all 10 samples are <= 9 and one lies in (8, 9], so
    // 9 + (9 - 10) * (9 - 8) / 1 = 8. The samples' order must not matter.
    EXPECT_FLOAT_EQ(quantile(ramp(10), 0.9f), 8.0f);
    const std::vector<float> shuffled = {7, 2, 9, 0, 5, 8, 1, 6, 3, 4};
    EXPECT_FLOAT_EQ(quantile(shuffled, 0.9f), 8.0f);
    // Near q = 1 the result stays within the top two samples whichever side of 9 the walk ends.
    const float top = quantile(ramp(10), 0.999f);
    EXPECT_GE(top, 8.0f);
    EXPECT_LE(top, 9.0f);
}

TEST(QuantileByBisection, FewGroupsTakeTheNormalEstimateWhenLarger) {
    const std::vector<float> v = ramp(200); // mean 99.5, deviation sqrt((200^2 - 1) / 12)
    const double m = 99.5;
    const double s = std::sqrt((200.0 * 200.0 - 1.0) / 12.0);
    const float plain = quantile(v, 0.99f);
    EXPECT_NEAR(plain, 197.38f, 0.01f);

    // Two groups of 100, limit max(10, 1 / 0.01) = 100: the normal estimate with factor 1.691 wins.
    EXPECT_NEAR(quantile(v, 0.99f, 1, 100), m + 1.691 * s * 2.326, 1e-3);
    // 66 groups: the factor is capped at 1.008; 100 groups reach the limit and the walk's estimate stands.
    EXPECT_NEAR(quantile(v, 0.99f, 1, 3), m + 1.008 * s * 2.326, 1e-3);
    EXPECT_EQ(quantile(v, 0.99f, 1, 2), plain);
    // One group has factor 0, so the result is max(mean, estimate); at q = 0.1 the mean is larger.
    EXPECT_NEAR(quantile(v, 0.1f, 1, 200), m, 1e-4);
    EXPECT_LT(quantile(v, 0.1f), m);

    // The limit is never below 10 groups, even for the median (1 / (1 - q) = 2). Right-skewed samples
    // have their median below the mean, and NormalQuantile(0.5) = 0, so a correction gives the mean.
    std::vector<float> skewed(200);
    for (int i = 0; i < 200; ++i) skewed[i] = float(i) * float(i);
    const float skewedMean = 199.0f * 399.0f / 6.0f;
    EXPECT_LT(quantile(skewed, 0.5f), 0.9f * skewedMean);
    EXPECT_NEAR(quantile(skewed, 0.5f, 1, 22), skewedMean, 0.5f);     // 9 groups
    EXPECT_EQ(quantile(skewed, 0.5f, 1, 20), quantile(skewed, 0.5f)); // 10 groups
}

TEST(QuantileByBisection, EdgeAndDegenerateInputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> threes(30, 3.0f);
    const std::vector<float> mixed = {4.0f, -2.0f, nan, 11.0f, 0.5f};
    const std::vector<float> withInf = {1.0f, 2.0f, inf, 3.0f};

    // No spread: 0, whatever q below 1.
    EXPECT_EQ(quantile(threes, 0.99f), 0.0f);
    EXPECT_EQ(quantile(threes, 0.5f, 1, 3), 0.0f);
    // q >= 1: the largest sample whatever the other arguments; q <= 0: the smallest. NaNs are passed over.
    EXPECT_EQ(quantile(threes, 1.0f), 3.0f);
    EXPECT_EQ(quantile(ramp(1000), 1.0f, 1, 0), 999.0f);
    EXPECT_EQ(quantile(mixed, 1.0f), 11.0f);
    EXPECT_EQ(quantile(mixed, 2.0f), 11.0f);
    EXPECT_EQ(quantile(mixed, 0.0f), -2.0f);
    EXPECT_EQ(quantile(mixed, -0.5f), -2.0f);
    // Without a mean and a deviation to walk from, the answer is NaN.
    EXPECT_TRUE(std::isnan(quantile(mixed, 0.5f)));
    EXPECT_TRUE(std::isnan(quantile(withInf, 0.5f)));
    EXPECT_TRUE(std::isnan(quantile(ramp(10), nan)));
    // No samples.
    EXPECT_EQ(QuantileByBisection(nullptr, 0.99f, 1, 1, 0), 0.0f);
    EXPECT_EQ(QuantileByBisection(threes.data(), 0.99f, 0, 1, -5), 0.0f);
    // A group size of 0 or less skips the small-sample step instead of dividing by it.
    EXPECT_EQ(quantile(ramp(200), 0.99f, 1, 0), quantile(ramp(200), 0.99f));
    EXPECT_EQ(quantile(ramp(200), 0.99f, 1, -4), quantile(ramp(200), 0.99f));
    // A single sample has no spread.
    EXPECT_EQ(quantile({7.0f}, 0.5f, 1, 1), 0.0f);
}

struct WindowCase {
    int64_t width, height, margin, minimumCount;
    int64_t marginX, marginY;
    uint8_t dropped, reduced;
};

TEST(ComputeInnerWindow, MarginsAreCappedThenGivenUpStepByStep) {
    const int64_t huge = std::numeric_limits<int64_t>::max();
    const WindowCase cases[] = {
        {20, 20, 4, 10, 4, 4, 0, 0},   // 12 x 12 = 144 >= 80
        {20, 20, 4, 0, 4, 4, 0, 0},    // nothing required
        {20, 20, 4, 40, 1, 1, 0, 1},   // 14 x 14, 16 x 16, then 18 x 18 = 324 >= 320
        {20, 20, 4, 50, 0, 0, 0, 1},   // 20 x 20 = 400 = 400: enough without margins
        {20, 20, 4, 51, 0, 0, 1, 1},   // 400 < 408
        {5, 3, 4, 10, 0, 0, 1, 1},     // capped to 2 and 1, then 5 x 3 = 15 < 80
        {5, 3, 2, 0, 2, 1, 0, 1},      // capped on one axis only: still reduced
        {40, 6, 4, 28, 1, 0, 0, 1},    // capped to 4 and 2; the top margin is used up first: 38 x 6 >= 224
        {0, 0, 4, 1, 0, 0, 1, 1},      // empty plane
        {20, 20, -3, 10, 0, 0, 0, 0},  // a negative margin counts as none
        {20, 20, 4, huge, 0, 0, 1, 1}, // 8 * count must not wrap round
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " margin " << c.margin << " count "
                                        << c.minimumCount);
        InnerWindow w;
        ComputeInnerWindow(&w, c.width, c.height, c.margin, c.minimumCount);
        EXPECT_EQ(w.marginX, c.marginX);
        EXPECT_EQ(w.marginY, c.marginY);
        EXPECT_EQ(w.innerWidth, c.width - 2 * c.marginX);
        EXPECT_EQ(w.innerHeight, c.height - 2 * c.marginY);
        EXPECT_EQ(w.area, w.innerWidth * w.innerHeight);
        EXPECT_EQ(w.marginsDropped, c.dropped);
        EXPECT_EQ(w.marginsReduced, c.reduced);
    }
}

} // namespace
