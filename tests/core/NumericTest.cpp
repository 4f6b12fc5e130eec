#include "core/Numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(NumericTest, NormalQuantileLookups) {
    struct Case {
        float p;
        float expected;
    };
    const Case cases[] = {
        {0.5f, 0.0f},
        {0.01f, -2.326f},
        {0.05f, -1.645f},
        {0.95f, 1.645f},
        {0.99f, 2.326f},
        {0.98f, 2.054f},
        {0.0f, -2.5f},
        {1.0f, 2.5f},
        {-3.0f, -2.5f},
        {7.0f, 2.5f},
        {0.004f, -2.5f},
        {0.994f, 2.326f},
        {0.996f, 2.5f},
        {0.124f, -1.175f},
        // Halves round up, in single precision: 0.975 * 100 + 0.5 lands on 98.0 and 0.985 on 99.0. The
        // floats nearest 0.005 and 0.945 lie just below the half; only single precision rounds them up
        // (to q[1] and q[95]), a wider product would give q[0] and q[94].
        {0.975f, 2.054f},
        {0.985f, 2.326f},
        {0.005f, -2.326f},
        {0.945f, 1.645f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(NormalQuantile(c.p), c.expected) << "p=" << c.p;
}

TEST(NumericTest, NormalQuantileOfNaNIsTheMedian) {
    EXPECT_EQ(NormalQuantile(kNaN), 0.0f);
}

// Checks every entry of the table against the normal distribution: q[i] is the probit at i / 100 rounded
// to 3 decimals, so the cumulative probability at q[i] is i / 100 to within half a unit of the third
// decimal times the density there.
TEST(NumericTest, NormalQuantileTableIsTheRoundedProbit) {
    for (int i = 1; i <= 99; ++i) {
        const double q = NormalQuantile(static_cast<float>(i) / 100.0f);
        const double cumulative = 0.5 * std::erfc(-q / std::sqrt(2.0));
        const double density = std::exp(-0.5 * q * q) / std::sqrt(2.0 * std::numbers::pi);
        EXPECT_NEAR(cumulative, i / 100.0, 0.0005 * density * 1.005) << "i=" << i;
        EXPECT_EQ(NormalQuantile(static_cast<float>(100 - i) / 100.0f), -q) << "i=" << i;
        EXPECT_LT(NormalQuantile(static_cast<float>(i - 1) / 100.0f), q) << "i=" << i;
    }
}

TEST(NumericTest, PolyFitInterpolatesLineAndParabola) {
    {
        const double x[] = {1.0, 3.0};
        const double y[] = {3.0, 7.0};
        double c[2] = {};
        PolyFit(x, y, 2, c, 2);
        EXPECT_NEAR(c[0], 1.0, 1e-12);
        EXPECT_NEAR(c[1], 2.0, 1e-12);
    }
    {
        // y = 2 - x + 0.5 x^2
        const double x[] = {-1.0, 0.5, 2.0};
        const double y[] = {3.5, 1.625, 2.0};
        double c[3] = {};
        PolyFit(x, y, 3, c, 3);
        EXPECT_NEAR(c[0], 2.0, 1e-12);
        EXPECT_NEAR(c[1], -1.0, 1e-12);
        EXPECT_NEAR(c[2], 0.5, 1e-12);
    }
}

TEST(NumericTest, PolyFitIsLeastSquares) {
    // Regression line of (0,1) (1,3) (2,2) (3,5) (4,4): slope 0.8, intercept 1.4.
    const double x[] = {0, 1, 2, 3, 4};
    const double y[] = {1, 3, 2, 5, 4};
    double c[2] = {};
    PolyFit(x, y, 5, c, 2);
    EXPECT_NEAR(c[0], 1.4, 1e-12);
    EXPECT_NEAR(c[1], 0.8, 1e-12);

    const float xf[] = {0, 1, 2, 3, 4};
    const float yf[] = {1, 3, 2, 5, 4};
    double cf[2] = {};
    PolyFitFloat(xf, yf, 5, cf, 2);
    EXPECT_NEAR(cf[0], 1.4, 1e-12);
    EXPECT_NEAR(cf[1], 0.8, 1e-12);
}

// A fit asks for at most 6 coefficients; more fit degree 5 and zero the rest, without writing further.
TEST(NumericTest, PolyFitBeyondSixCoefficients) {
    std::vector<double> x, y;
    for (int k = 0; k < 9; ++k) {
        const double v = -1.0 + 0.25 * k;
        x.push_back(v);
        y.push_back(0.5 - v + 2.0 * v * v);
    }
    double c[10];
    std::fill(std::begin(c), std::end(c), 42.0);
    PolyFit(x.data(), y.data(), 9, c, 9);
    const double expected[6] = {0.5, -1.0, 2.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(c[i], expected[i], 1e-8) << "c[" << i << "]";
    EXPECT_EQ(c[6], 0.0);
    EXPECT_EQ(c[7], 0.0);
    EXPECT_EQ(c[8], 0.0);
    EXPECT_EQ(c[9], 42.0);

    double none[1] = {42.0};
    PolyFit(x.data(), y.data(), 9, none, 0);
    EXPECT_EQ(none[0], 42.0);
}

TEST(NumericTest, DeterminantReadsOnlyTheTopLeftPart) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    double A[6][6];
    for (auto& row : A) std::fill(std::begin(row), std::end(row), nan);
    const double m3[3][3] = {{2, -1, 0}, {1, 3, 4}, {0, 5, -2}}; // 2(-6 - 20) + 1(-2 - 0) = -54
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) A[i][j] = m3[i][j];
    EXPECT_DOUBLE_EQ(Determinant(A, 3), -54.0);
    EXPECT_DOUBLE_EQ(Determinant(A, 2), 7.0);
    EXPECT_DOUBLE_EQ(Determinant(A, 1), 2.0);
    EXPECT_DOUBLE_EQ(Determinant(A, 0), 1.0); // empty matrix
}

TEST(NumericTest, DeterminantOfSixBySix) {
    // Upper triangular: the product of the diagonal; swapping two rows flips the sign; equal rows give 0.
    double A[6][6] = {};
    for (int i = 0; i < 6; ++i) {
        A[i][i] = i + 2.0;
        for (int j = i + 1; j < 6; ++j) A[i][j] = 0.5 * (i + j) - 1.0;
    }
    EXPECT_DOUBLE_EQ(Determinant(A, 6), 5040.0);
    for (int j = 0; j < 6; ++j) std::swap(A[1][j], A[4][j]);
    EXPECT_DOUBLE_EQ(Determinant(A, 6), -5040.0);
    for (int j = 0; j < 6; ++j) A[2][j] = A[5][j];
    EXPECT_DOUBLE_EQ(Determinant(A, 6), 0.0);
    // More than 6 is limited to the stored 6 x 6.
    EXPECT_DOUBLE_EQ(Determinant(A, 9), 0.0);
}

TEST(NumericTest, SolveByCramer) {
    // Solution (1, -2, 3).
    const double A[6][6] = {{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}};
    const double r[3] = {2 * 1 + 1 * -2 - 1 * 3, -3 * 1 - 1 * -2 + 2 * 3, -2 * 1 + 1 * -2 + 2 * 3};
    double c[4] = {0, 0, 0, 42.0};
    SolveByCramer(A, r, c, 3);
    EXPECT_NEAR(c[0], 1.0, 1e-12);
    EXPECT_NEAR(c[1], -2.0, 1e-12);
    EXPECT_NEAR(c[2], 3.0, 1e-12);
    EXPECT_EQ(c[3], 42.0);

    // Singular: nothing reported, the coefficients are simply not finite.
    const double S[6][6] = {{1, 2}, {2, 4}};
    const double rs[2] = {1, 1};
    double cs[2] = {};
    SolveByCramer(S, rs, cs, 2);
    EXPECT_FALSE(std::isfinite(cs[0]));
}

TEST(NumericTest, PolyEval) {
    const double line[] = {1.0, 2.0};
    EXPECT_EQ(PolyEval(3.0, line, 2), 7.0);
    EXPECT_EQ(PolyEval(3.0, line, 0), 0.0);
    EXPECT_EQ(PolyEval(3.0, nullptr, -1), 0.0);
    const double quintic[] = {1, 0, 0, 0, 0, 1};
    EXPECT_EQ(PolyEval(2.0, quintic, 6), 33.0);
    EXPECT_EQ(PolyEval(-2.0, quintic, 6), -31.0);
    EXPECT_EQ(PolyEval(0.0, quintic, 6), 1.0); // x^0 = 1 also at 0
}

TEST(NumericTest, SoftStep) {
    struct Case {
        float a, b, c, expected;
    };
    const Case cases[] = {
        {5, 10, 0.5f, 0.0f}, {10, 10, 0.5f, 0.5f},   {15, 10, 0.5f, 1.0f},  {12.5f, 10, 0.5f, 0.75f},
        {0, 10, 0.5f, 0.0f}, {40, 10, 0.5f, 1.0f},   {-7, -10, 0.5f, 0.2f}, // a / b = 0.7
        {1, 0, 1, 1.0f},     {-1, 0, 1, 0.0f},       {1, 0, -1, 0.0f},      {-1, 0, -1, 1.0f},
        {0, 0, 1, 0.0f},     {kNaN, 10, 0.5f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(SoftStep(c.a, c.b, c.c), c.expected, 1e-6f)
            << "a=" << c.a << " b=" << c.b << " c=" << c.c;
}

TEST(NumericTest, RadixSelectSmallCases) {
    const uint32_t v[] = {5, 1, 9, 1};
    struct Case {
        bool largest;
        int64_t k;
        uint32_t expected;
    };
    const Case cases[] = {
        {false, 0, 1},
        {false, 1, 1},
        {false, 2, 5},
        {false, 3, 9},
        {true, 0, 9},
        {true, 1, 5},
        {true, 2, 1},
        {true, 3, 1},
        // Ranks outside [0, count) are clamped to the nearest end.
        {false, -1, 1},
        {false, 4, 9},
        {false, 1000, 9},
        {true, -5, 9},
        {true, 4, 1},
    };
    for (const auto& c : cases) {
        for (uint32_t maxValue : {9u, 255u, 70000u, 0xFFFFFFFFu}) {
            const uint32_t got = c.largest ? RadixSelectLargest(v, 4, c.k, maxValue)
                                           : RadixSelectSmallest(v, 4, c.k, maxValue);
            EXPECT_EQ(got, c.expected)
                << (c.largest ? "largest" : "smallest") << " k=" << c.k << " maxValue=" << maxValue;
        }
    }
    EXPECT_EQ(RadixSelectLargest(v, 0, 0, 255), 0u);
    EXPECT_EQ(RadixSelectSmallest(v, -2, 0, 255), 0u);
    EXPECT_EQ(RadixSelectSmallest(nullptr, 4, 0, 255), 0u);
}

TEST(NumericTest, RadixSelectComparesOnlyTheBytesOfMaxValue) {
    // With maxValue 255 only the low byte is examined: 0x105 counts as 5, and the result holds that byte.
    const uint32_t v[] = {0x105, 7, 3};
    EXPECT_EQ(RadixSelectLargest(v, 3, 0, 255), 7u);
    EXPECT_EQ(RadixSelectSmallest(v, 3, 1, 255), 5u);
}

TEST(NumericTest, RadixSelectAgreesWithNthElement) {
    std::mt19937 rng(1234);
    // Each byte-count boundary, and a narrow range inside a wide maxValue (many equal values).
    struct Range {
        uint32_t maxValue, drawnMax;
    };
    const Range ranges[] = {
        {255, 255},           {256, 256},           {65535, 65535},           {65536, 65536},
        {16777215, 16777215}, {16777216, 16777216}, {0xFFFFFFFF, 0xFFFFFFFF}, {65535, 3},
        {0xFFFFFFFF, 1000}};
    for (const auto& range : ranges) {
        for (int64_t count : {1, 2, 1000, 20011}) {
            std::uniform_int_distribution<uint32_t> draw(0, range.drawnMax);
            std::vector<uint32_t> values(static_cast<size_t>(count));
            for (auto& v : values) v = draw(rng);
            for (int64_t k : {int64_t{0}, count / 3, count / 2, count - 1}) {
                std::vector<uint32_t> sorted = values;
                std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end());
                EXPECT_EQ(RadixSelectSmallest(values.data(), count, k, range.maxValue), sorted[k])
                    << "maxValue=" << range.maxValue << " count=" << count << " k=" << k;
                std::nth_element(sorted.begin(), sorted.begin() + k, sorted.end(), std::greater<>());
                EXPECT_EQ(RadixSelectLargest(values.data(), count, k, range.maxValue), sorted[k])
                    << "maxValue=" << range.maxValue << " count=" << count << " k=" << k;
            }
        }
    }
}

} // namespace
