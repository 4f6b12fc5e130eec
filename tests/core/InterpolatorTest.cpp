#include "core/Interpolator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

TEST(InterpolatorTest, LinearInsideAndOutsideTheSamples) {
    // Used through the interface and destroyed through it, as its owners do.
    std::unique_ptr<BaseInterpolator<double>> lin = std::make_unique<LinearInterpolator<double>>();
    const double x[] = {0, 1, 2};
    const double y[] = {0, 10, 30};
    lin->setPoints(x, y, 3);
    struct Case {
        double x, expected;
    };
    const Case cases[] = {
        {0.5, 5},  {1, 10},    {1.5, 20}, {0, 0}, // inside; 1 lies in the second interval
        {2, 30},   {3, 50},    {2.5, 40},         // the line through the last two samples
        {-1, -10}, {-0.5, -5},                    // the line through the first two samples
    };
    for (const auto& c : cases) EXPECT_NEAR(lin->value(c.x), c.expected, 1e-12) << "x=" << c.x;
}

TEST(InterpolatorTest, LinearSetPointsReplacesAndClearEmpties) {
    LinearInterpolator<double> lin;
    EXPECT_EQ(lin.value(1.0), 0.0); // no samples yet

    const double x1[] = {0, 1, 2, 3};
    const double y1[] = {5, 5, 5, 5};
    lin.setPoints(x1, y1, 4);
    const double x2[] = {10, 20};
    const double y2[] = {1, 3};
    lin.setPoints(x2, y2, 2);
    EXPECT_NEAR(lin.value(15), 2.0, 1e-12);
    EXPECT_NEAR(lin.value(0), -1.0, 1e-12);
    EXPECT_NEAR(lin.value(30), 5.0, 1e-12);

    lin.clear();
    EXPECT_EQ(lin.value(15), 0.0);
}

TEST(InterpolatorTest, FewerThanTwoSamples) {
    const double x[] = {2.0};
    const double y[] = {7.5};
    LinearInterpolator<double> lin;
    SplineInterpolator<double> spline;
    for (BaseInterpolator<double>* ip :
         {static_cast<BaseInterpolator<double>*>(&lin), static_cast<BaseInterpolator<double>*>(&spline)}) {
        ip->setPoints(x, y, 1); // a single sample holds everywhere
        for (double at : {-5.0, 2.0, 9.0}) EXPECT_EQ(ip->value(at), 7.5) << "x=" << at;
        ip->setPoints(x, y, 0); // none gives 0
        EXPECT_EQ(ip->value(2.0), 0.0);
        ip->setPoints(nullptr, nullptr, 3);
        EXPECT_EQ(ip->value(2.0), 0.0);
    }
}

TEST(InterpolatorTest, SplineThroughCollinearPointsIsTheLine) {
    const double x[] = {-2, -1.5, 0, 0.25, 3, 7};
    std::vector<double> y;
    for (double v : x) y.push_back(0.5 - 1.25 * v);
    SplineInterpolator<double> spline;
    spline.setPoints(x, y.data(), 6);
    for (double at = -4; at <= 9; at += 0.125) EXPECT_NEAR(spline.value(at), 0.5 - 1.25 * at, 1e-12) << at;

    // Two knots: the straight segment, continued on both sides.
    spline.setPoints(x + 2, y.data() + 2, 2);
    for (double at : {-1.0, 0.0, 0.1, 0.25, 1.0}) EXPECT_NEAR(spline.value(at), 0.5 - 1.25 * at, 1e-12) << at;
}

TEST(InterpolatorTest, SplineThroughThreeKnots) {
    // Natural spline through (0,0) (1,1) (2,0): segment 0 is 1.5 t - 0.5 t^3, segment 1 is
    // 1 - 1.5 t^2 + 0.5 t^3.
    const double x[] = {0, 1, 2};
    const double y[] = {0, 1, 0};
    std::unique_ptr<BaseInterpolator<double>> spline = std::make_unique<SplineInterpolator<double>>();
    spline->setPoints(x, y, 3);
    struct Case {
        double x, expected;
    };
    const Case cases[] = {
        {0, 0},         {0.5, 0.6875}, {1, 1},
        {1.5, 0.6875},  {2, 0},        {-1, -1}, // below the first knot: segment 0's cubic
        {3, -1},                                 // beyond the last knot: the last segment's cubic
        {2.5, -0.6875},
    };
    for (const auto& c : cases) EXPECT_NEAR(spline->value(c.x), c.expected, 1e-12) << "x=" << c.x;
}

// A natural cubic spline is the only piecewise cubic that passes through the knots, is twice continuously
// differentiable and has no curvature at both ends; check those properties on uneven knots.
TEST(InterpolatorTest, SplineIsNaturalAndSmooth) {
    const double x[] = {0.0, 0.7, 1.0, 2.5, 3.1, 4.0};
    const double y[] = {1.0, -0.5, 2.0, 2.2, 0.0, 1.5};
    SplineInterpolator<double> spline;
    spline.setPoints(x, y, 6);
    auto f = [&](double at) { return spline.value(at); };
    // One-sided four-point differences: exact for a cubic, so each side's polynomial is measured on its
    // own and only rounding remains.
    const double h = 1e-3;
    auto slope = [&](double at, double s) {
        return s * (-11 * f(at) + 18 * f(at + s * h) - 9 * f(at + 2 * s * h) + 2 * f(at + 3 * s * h)) /
               (6 * h);
    };
    auto curvature = [&](double at, double s) {
        return (2 * f(at) - 5 * f(at + s * h) + 4 * f(at + 2 * s * h) - f(at + 3 * s * h)) / (h * h);
    };

    for (int i = 0; i < 6; ++i) EXPECT_NEAR(f(x[i]), y[i], 1e-12) << "knot " << i;
    for (int i = 1; i < 5; ++i) {
        EXPECT_NEAR(slope(x[i], -1), slope(x[i], 1), 1e-6) << "knot " << i;
        EXPECT_NEAR(curvature(x[i], -1), curvature(x[i], 1), 1e-5) << "knot " << i;
    }
    EXPECT_NEAR(curvature(x[0], 1), 0.0, 1e-5);
    EXPECT_NEAR(curvature(x[5], -1), 0.0, 1e-5);
}

TEST(InterpolatorTest, SplineClearAndRefill) {
    SplineInterpolator<double> spline;
    EXPECT_EQ(spline.value(0.5), 0.0);
    const double x[] = {0, 1, 2};
    const double y[] = {0, 1, 0};
    spline.setPoints(x, y, 3);
    spline.clear();
    EXPECT_EQ(spline.value(0.5), 0.0);
    const double y2[] = {4, 4, 4};
    spline.setPoints(x, y2, 3);
    EXPECT_NEAR(spline.value(0.5), 4.0, 1e-12);
    EXPECT_TRUE(std::isnan(spline.value(std::numeric_limits<double>::quiet_NaN())));
}

} // namespace
