#include "kernels/TemporalKernels.h"

#include <gtest/gtest.h>

#include "KernelTestSupport.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "kernels/Pyramid.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Size {
    int64_t width;
    int64_t height;
};

// A statistics block with every level's noiseQ99 at sigma and every directionQ99 at directionSigma.
NoiseStatistics makeStats(float sigma, float directionSigma) {
    NoiseStatistics stats;
    stats.reset();
    for (float& v : stats.noiseQ99) v = sigma;
    for (auto& plan : stats.directionQ99)
        for (auto& level : plan)
            for (float& v : level) v = directionSigma;
    return stats;
}

// A noise pyramid of constant amplitude, exactly as long as the levels 0-3 that exist need.
std::vector<float> noisePyramid(Size size, float amplitude = 1.0f) {
    PyramidLayout layout;
    initPyramidLayout(&layout, size.width, size.height);
    int64_t floats = 0;
    for (int level = 0; level < 4; ++level)
        if (layout.count[level] > 0) floats = layout.offset[level] + layout.count[level];
    return std::vector<float>(static_cast<size_t>(floats), amplitude);
}

class TemporalKernelsTest : public testing::Test {
protected:
    // The stack's cached block is left full of NaNs, so results that read scratch they never wrote show.
    void SetUp() override {
        void* block = stack.push(int64_t{8} << 20, 1);
        std::memset(block, 0xFF, size_t{8} << 20);
        stack.pop();
    }

    void expectBalanced() {
        EXPECT_EQ(stack.pushCount, 0);
        EXPECT_EQ(stack.depth[GrowingMemoryStack::kOrdinary], 0);
    }

    std::vector<float> planeMask(const std::vector<float>& difference, Size size, float c,
                                 const NoiseStatistics& stats, int64_t plan,
                                 TerminateNotifier* const* notifier = nullptr) {
        const std::vector<float> noise = noisePyramid(size);
        std::vector<float> mask(difference.size(), kNaN);
        temporalFilterPlaneCpu(notifier, difference.data(), noise.data(), mask.data(), size.width,
                               size.height, c, stats, plan, stack);
        expectBalanced();
        return mask;
    }

    std::vector<float> levelMask(const std::vector<float>& source, Size size, float c,
                                 const NoiseStatistics& stats, TerminateNotifier* const* notifier = nullptr) {
        std::vector<float> mask(source.size(), kNaN);
        temporalLevelMaskCpu(notifier, source.data(), mask.data(), size.width, size.height, c, stats, stack);
        expectBalanced();
        return mask;
    }

    GrowingMemoryStack stack;
};

std::vector<float> constantPlane(Size size, float v) {
    return std::vector<float>(static_cast<size_t>(size.width * size.height), v);
}

std::vector<float> randomPlane(Size size, float lo, float hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> plane(static_cast<size_t>(size.width * size.height));
    for (float& v : plane) v = dist(rng);
    return plane;
}

// ---- temporalFilterPlaneCpu ----

TEST_F(TemporalKernelsTest, ZeroDifferenceGivesOnesAtEverySizeAndPlan) {
    const NoiseStatistics stats = makeStats(1.0f, 0.5f);
    const Size sizes[] = {{64, 64}, {37, 29}, {101, 75}, {9, 9}, {8, 8},
                          {7, 3},   {1, 1},   {1, 6},    {5, 1}, {200, 17}};
    for (const Size size : sizes) {
        for (const int64_t plan : {0, 2}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " plan " << plan);
            const std::vector<float> mask = planeMask(constantPlane(size, 0.0f), size, 1.0f, stats, plan);
            for (const float v : mask) ASSERT_EQ(v, 1.0f);
        }
    }
}

// A constant difference has no detail: only the low-pass remainder of level 3 sees it, with the
// thresholds T3 = sigma x 1.2678186 x 1.0 x 1.3c, so it passes up to T3 and fails from 2T3 on.
TEST_F(TemporalKernelsTest, ConstantDifferenceIsTestedOnTheRemainderWithTheTopLevelScale) {
    const NoiseStatistics stats = makeStats(1.0f, 0.5f);
    const float t3 = 1.0f * 1.2678186f * 1.0f * 1.3f;
    const float offset = 1.0f + 1e-4f; // the kernel divides by the noise plus 1e-4
    struct Case {
        float value;
        float expectedInside;
        bool wholePlane; // the expectation holds at the borders too (the ramp is saturated there)
    };
    const Case cases[] = {{0.5f, 1.0f, true},
                          {-0.5f, 1.0f, true},
                          {100.0f, 0.0f, true},
                          {-100.0f, 0.0f, true},
                          {1.5f * t3 * offset, 0.5f, false}};
    for (const Size size : {Size{64, 64}, Size{67, 61}}) {
        for (const int64_t plan : {0, 2}) {
            for (const Case& k : cases) {
                SCOPED_TRACE(testing::Message() << size.width << " plan " << plan << " value " << k.value);
                const std::vector<float> mask =
                    planeMask(constantPlane(size, k.value), size, 1.0f, stats, plan);
                for (int64_t y = 0; y < size.height; ++y) {
                    for (int64_t x = 0; x < size.width; ++x) {
                        const bool inside = x >= 24 && x < 40 && y >= 24 && y < 40;
                        const float v = mask[y * size.width + x];
                        ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << x << "," << y << " " << v;
                        if (k.wholePlane) {
                            ASSERT_EQ(v, k.expectedInside) << x << "," << y;
                        } else if (inside) {
                            ASSERT_NEAR(v, k.expectedInside, 1e-3) << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// A checkerboard lies wholly in band 0, whose thresholds carry the level factor 1.06.
TEST_F(TemporalKernelsTest, FinestBandIsTestedWithItsLevelFactor) {
    const NoiseStatistics stats = makeStats(1.0f, 0.5f);
    const Size size{64, 64};
    const float t1 = 1.0f * 1.2678186f * 1.06f * 1.0f;
    const float amplitude = 1.5f * t1 * (1.0f + 1e-4f);
    std::vector<float> difference(64 * 64);
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 64; ++x) difference[y * 64 + x] = ((x + y) & 1) ? amplitude : -amplitude;
    const std::vector<float> mask = planeMask(difference, size, 1.0f, stats, 0);
    for (int64_t y = 24; y < 40; ++y)
        for (int64_t x = 24; x < 40; ++x) ASSERT_NEAR(mask[y * 64 + x], 0.5f, 1e-3) << x << "," << y;
}

TEST_F(TemporalKernelsTest, BigStepGivesZeroAcrossItAndOnesFarAway) {
    const NoiseStatistics stats = makeStats(1.0f, 0.5f);
    const Size size{128, 64};
    std::vector<float> difference(128 * 64);
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 128; ++x) difference[y * 128 + x] = x < 64 ? 0.0f : 1000.0f;
    for (const int64_t plan : {0, 2}) {
        SCOPED_TRACE(plan);
        const std::vector<float> mask = planeMask(difference, size, 1.0f, stats, plan);
        for (int64_t y = 0; y < 64; ++y) {
            for (int64_t x = 0; x < 128; ++x) {
                const float v = mask[y * 128 + x];
                const float expected = x < 32 ? 1.0f : x >= 60 ? 0.0f : v;
                ASSERT_EQ(v, expected) << x << "," << y;
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << x << "," << y;
            }
        }
    }
}

// Small planes have empty pyramid levels; every pixel is still written, with weights in [0, 1], and
// nothing outside the exact-size planes is touched.
TEST_F(TemporalKernelsTest, TinyPlanesAreFilledWithinTheirBuffers) {
    const NoiseStatistics stats = makeStats(1.0f, 0.5f);
    const Size sizes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 3}, {7, 7}, {8, 1}, {1, 9}, {9, 9}, {15, 4}};
    for (const Size size : sizes) {
        for (const int64_t plan : {0, 2}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " plan " << plan);
            const std::vector<float> mask =
                planeMask(randomPlane(size, -3.0f, 3.0f, 7), size, 1.0f, stats, plan);
            for (const float v : mask) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
            // A huge difference fails even where the levels above are missing.
            for (const float v : planeMask(constantPlane(size, 1000.0f), size, 1.0f, stats, plan))
                ASSERT_EQ(v, 0.0f);
        }
    }
}

// c = 0 gives T1 = T2 = 0, whose ramps map a measure of 0 to 0.5 (four levels: 0.5^4); with plan 2 the
// directional test of levels 0-2 halves each of them once more. Zero statistics make only T1 zero.
TEST_F(TemporalKernelsTest, ZeroThresholdsGiveTheWidenedRampsMidpoint) {
    struct Case {
        float c;
        float sigma;
        int64_t plan;
        float expected;
    };
    const Case cases[] = {{0.0f, 1.0f, 0, 0.0625f},
                          {0.0f, 1.0f, 2, 0.5f * 0.25f * 0.25f * 0.25f},
                          {-1.0f, 1.0f, 0, 0.0625f},
                          {1.0f, 0.0f, 0, 0.0625f},
                          {1.0f, 0.0f, 2, 0.0625f}};
    const Size size{64, 64};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "c " << k.c << " sigma " << k.sigma << " plan " << k.plan);
        const std::vector<float> mask =
            planeMask(constantPlane(size, 0.0f), size, k.c, makeStats(k.sigma, k.sigma), k.plan);
        for (const float v : mask) ASSERT_EQ(v, k.expected);
    }
}

TEST_F(TemporalKernelsTest, UnsetNoiseStatisticsPassEverything) {
    const NoiseStatistics unset = makeStats(kUnsetStatistic, kUnsetStatistic);
    const Size size{64, 48};
    for (const int64_t plan : {0, 2})
        for (const float v : planeMask(randomPlane(size, -50.0f, 50.0f, 3), size, 1.0f, unset, plan))
            ASSERT_EQ(v, 1.0f);
}

// ---- temporalFilterLevelCpu ----

// The energy test against a plain evaluation: d = band / (noise + 1e-4), rho = sqrt of the 3x3 mean of
// d^2 with samples beyond the plane as 0, mask = clamp((2T1 - rho) / T1, 0, 1).
TEST_F(TemporalKernelsTest, LevelEnergyTestMatchesAPlainEvaluation) {
    for (const Size size : {Size{13, 7}, Size{2, 3}, Size{1, 1}, Size{40, 33}}) {
        for (const int64_t level : {0, 2}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " level " << level);
            // Level 0 reads an extrapolated (negative) value: its magnitude counts.
            const NoiseStatistics stats = makeStats(level == 0 ? -0.8f : 0.8f, 0.5f);
            const int64_t w = size.width, h = size.height, n = w * h;
            const std::vector<float> band = randomPlane(size, -2.5f, 2.5f, 11);
            const std::vector<float> noise = randomPlane(size, 0.5f, 2.0f, 12);
            const float c = 1.1f;
            const double t1 = 0.8 * 1.2678186 * (level == 0 ? 1.06 : 1.0) * c;

            std::vector<float> d(n);
            for (int64_t i = 0; i < n; ++i) d[i] = band[i] / (noise[i] + 1e-4f);
            std::vector<float> expected(n);
            for (int64_t y = 0; y < h; ++y) {
                for (int64_t x = 0; x < w; ++x) {
                    double sum = 0.0;
                    for (int64_t dy = -1; dy <= 1; ++dy)
                        for (int64_t dx = -1; dx <= 1; ++dx)
                            if (y + dy >= 0 && y + dy < h && x + dx >= 0 && x + dx < w) {
                                const double v = d[(y + dy) * w + x + dx];
                                sum += v * v;
                            }
                    const double rho = std::sqrt(sum / 9.0);
                    expected[y * w + x] = static_cast<float>(std::clamp((2.0 * t1 - rho) / t1, 0.0, 1.0));
                }
            }

            // Once with the caller's scratch planes, once with scratch from the stack: the same masks.
            std::vector<float> outputs[2];
            for (int own = 0; own < 2; ++own) {
                std::vector<float> work = band, mask(n, kNaN), a(n, kNaN), b(n, kNaN);
                temporalFilterLevelCpu(work.data(), mask.data(), noise.data(), own ? nullptr : a.data(),
                                       own ? nullptr : b.data(), w, h, level, stats, c, 0, stack);
                expectBalanced();
                for (int64_t i = 0; i < n; ++i) {
                    ASSERT_EQ(work[i], d[i]) << "band is left normalised, " << i;
                    ASSERT_NEAR(mask[i], expected[i], 1e-5) << i;
                }
                outputs[own] = mask;
            }
            EXPECT_EQ(outputs[0], outputs[1]);
        }
    }
}

// A thin line whose energy looks like noise (rho = 2 / sqrt 3 below T1 = 1.2678) but whose directional
// response, against a directional noise of 1/3, is beyond 2 T2: plans with directions catch it.
TEST_F(TemporalKernelsTest, DirectionalTestCatchesAThinLineWhereItRuns) {
    struct Case {
        const char* name;
        int64_t plan;
        Size size;
        float directionSigma; // every angle of every level
        bool unsetFirstAngle; // directionQ99[plan][1][0] unset
        bool caught;
    };
    const float third = 1.0f / 3.0f;
    const Case cases[] = {
        {"plan 0 has no directions", 0, {32, 32}, third, false, false},
        {"plan 2", 2, {32, 32}, third, false, true},
        {"extrapolated (negative) statistics", 2, {32, 32}, -third, false, true},
        {"extrapolated large noise", 2, {32, 32}, -100.0f, false, false},
        {"unmeasured level", 2, {32, 32}, third, true, false},
        {"9 x 9 is the smallest level with the test", 2, {9, 9}, third, false, true},
        {"8 wide is too narrow for radius 4", 2, {8, 32}, third, false, false},
        {"8 high is too low for radius 4", 2, {32, 8}, third, false, false},
        {"zero directional noise: any response is a change", 2, {32, 32}, 0.0f, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        NoiseStatistics stats = makeStats(1.0f, k.directionSigma);
        if (k.unsetFirstAngle) stats.directionQ99[k.plan][1][0] = kUnsetStatistic;
        const int64_t w = k.size.width, h = k.size.height, line = h / 2;
        std::vector<float> band(w * h, 0.0f);
        for (int64_t x = 0; x < w; ++x) band[line * w + x] = 2.0f * (1.0f + 1e-4f);
        const std::vector<float> noise(w * h, 1.0f);
        std::vector<float> mask(w * h, kNaN);
        temporalFilterLevelCpu(band.data(), mask.data(), noise.data(), nullptr, nullptr, w, h, 1, stats, 1.0f,
                               k.plan, stack);
        expectBalanced();
        for (const float v : mask) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        EXPECT_EQ(mask[line * w + w / 2], k.caught ? 0.0f : 1.0f);
        // Far from the line no direction reaches it.
        if (h >= 32) {
            for (int64_t i = 0; i < 8 * w; ++i) ASSERT_EQ(mask[i], 1.0f) << i;
        }
    }
}

// Zero statistics and zero thresholds stay finite: no division by zero, no invalid operation.
TEST_F(TemporalKernelsTest, ZeroStatisticsDivideNothingByZero) {
    const Size size{48, 40};
    const std::vector<float> difference = randomPlane(size, -2.0f, 2.0f, 5);
    const std::vector<float> noise = noisePyramid(size);
    struct Case {
        float sigma;
        float directionSigma;
        float c;
    };
    for (const Case k :
         {Case{0.0f, 0.0f, 1.0f}, Case{1.0f, 0.0f, 1.0f}, Case{0.0f, 1.0f, 1.0f}, Case{1.0f, 1.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << k.sigma << " " << k.directionSigma << " " << k.c);
        const NoiseStatistics stats = makeStats(k.sigma, k.directionSigma);
        std::vector<float> mask(difference.size(), kNaN), coarse(difference.size(), kNaN);
        std::feclearexcept(FE_ALL_EXCEPT);
        temporalFilterPlaneCpu(nullptr, difference.data(), noise.data(), mask.data(), size.width, size.height,
                               k.c, stats, 2, stack);
        temporalLevelMaskCpu(nullptr, difference.data(), coarse.data(), size.width, size.height, k.c, stats,
                             stack);
        EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_INVALID));
        expectBalanced();
        for (const float v : mask) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        for (const float v : coarse) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    }
}

// ---- temporalLevelMaskCpu ----

TEST_F(TemporalKernelsTest, LevelMaskOfAConstantFollowsTheCoarseRamp) {
    const NoiseStatistics stats = makeStats(0.9f, 0.5f);
    const float c = 1.2f;
    const float l = 5.0713744f * c * 0.9f;
    struct Case {
        float value;
        float expected;
    };
    const Case cases[] = {{0.0f, 1.0f},     {l, 1.0f},         {-l, 1.0f},
                          {1.5f * l, 0.5f}, {-2.0f * l, 0.0f}, {1e6f, 0.0f}};
    for (const Size size : {Size{64, 64}, Size{37, 29}, Size{200, 9}}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " value " << k.value);
            for (const float v : levelMask(constantPlane(size, k.value), size, c, stats))
                ASSERT_NEAR(v, k.expected, 1e-5);
        }
    }
}

TEST_F(TemporalKernelsTest, LevelMaskFallsAcrossALargeStep) {
    const NoiseStatistics stats = makeStats(1.0f, 0.5f);
    const Size size{128, 40};
    std::vector<float> source(128 * 40);
    for (int64_t y = 0; y < 40; ++y)
        for (int64_t x = 0; x < 128; ++x) source[y * 128 + x] = x < 64 ? 0.5f : -300.0f;
    const std::vector<float> mask = levelMask(source, size, 1.0f, stats);
    for (int64_t y = 0; y < 40; ++y) {
        const float* row = &mask[y * 128];
        for (int64_t x = 0; x < 48; ++x) ASSERT_EQ(row[x], 1.0f) << x << "," << y;
        for (int64_t x = 80; x < 128; ++x) ASSERT_EQ(row[x], 0.0f) << x << "," << y;
        for (int64_t x = 1; x < 128; ++x) ASSERT_LE(row[x], row[x - 1]) << x << "," << y;
    }
}

// Planes below 8 pixels a side halve only as far as their levels exist; l then takes that level's sigma.
TEST_F(TemporalKernelsTest, LevelMaskOfTinyPlanesUsesTheLevelReached) {
    NoiseStatistics stats = makeStats(1.0f, 0.5f);
    for (int level = 0; level < 4; ++level) stats.noiseQ99[level] = static_cast<float>(level + 1);
    struct Case {
        Size size;
        int reached;
    };
    for (const Case k :
         {Case{{1, 1}, 0}, Case{{3, 2}, 1}, Case{{7, 5}, 2}, Case{{1, 40}, 0}, Case{{8, 8}, 3}}) {
        SCOPED_TRACE(testing::Message() << k.size.width << "x" << k.size.height);
        const float l = 5.0713744f * stats.noiseQ99[k.reached];
        for (const float v : levelMask(constantPlane(k.size, 1.5f * l), k.size, 1.0f, stats))
            ASSERT_NEAR(v, 0.5f, 1e-5);
    }
}

// ---- Stops ----

// Runs call with a notifier that stops at each of its questions in turn: every stopped call returns at
// once (no further question) with the stack balanced, and a run without stop matches one without any
// notifier, or with an address holding none.
void checkStops(const std::function<std::vector<float>(TerminateNotifier* const*)>& call,
                int expectedQuestions) {
    const std::vector<float> plain = call(nullptr);
    TerminateNotifier* none = nullptr;
    EXPECT_EQ(call(&none), plain);
    CountingNotifier never(0);
    TerminateNotifier* neverAddress = &never;
    EXPECT_EQ(call(&neverAddress), plain);
    EXPECT_EQ(never.asked, expectedQuestions);
    for (int stopAt = 1; stopAt <= never.asked; ++stopAt) {
        SCOPED_TRACE(stopAt);
        CountingNotifier stopping(stopAt);
        TerminateNotifier* address = &stopping;
        call(&address);
        EXPECT_EQ(stopping.asked, stopAt);
    }
}

TEST_F(TemporalKernelsTest, StopsAtEveryCheckPointWithTheStackBalanced) {
    const NoiseStatistics stats = makeStats(1.0f, 0.5f);
    const Size size{64, 40};
    const std::vector<float> difference = randomPlane(size, -3.0f, 3.0f, 9);
    // Three band splits and four level tests; three halvings and three doublings.
    checkStops([&](TerminateNotifier* const* n) { return planeMask(difference, size, 1.0f, stats, 2, n); },
               7);
    checkStops([&](TerminateNotifier* const* n) { return levelMask(difference, size, 1.0f, stats, n); }, 6);
}

} // namespace
