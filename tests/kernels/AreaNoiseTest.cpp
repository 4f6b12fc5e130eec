#include "kernels/AreaNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "kernels/Quantile.h"

namespace {

// A plane of doubles with its size; the reference computation below works on these.
struct Grid {
    int64_t w = 0;
    int64_t h = 0;
    std::vector<double> v;
    double at(int64_t x, int64_t y) const { return v[static_cast<size_t>(y * w + x)]; }
};

std::vector<float> gaussianPlane(int64_t w, int64_t h, double mean, double sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(mean, sigma);
    std::vector<float> plane(static_cast<size_t>(w * h));
    for (float& x : plane) x = static_cast<float>(dist(rng));
    return plane;
}

// 3 x 3 mean with the end samples repeating.
Grid blur3(const Grid& g) {
    Grid out{g.w, g.h, std::vector<double>(g.v.size())};
    for (int64_t y = 0; y < g.h; ++y)
        for (int64_t x = 0; x < g.w; ++x) {
            double s = 0;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx)
                    s += g.at(std::clamp<int64_t>(x + dx, 0, g.w - 1),
                              std::clamp<int64_t>(y + dy, 0, g.h - 1));
            out.v[static_cast<size_t>(y * g.w + x)] = s / 9;
        }
    return out;
}

Grid halve(const Grid& g) {
    Grid out{g.w / 2, g.h / 2, {}};
    for (int64_t y = 0; y < out.h; ++y)
        for (int64_t x = 0; x < out.w; ++x)
            out.v.push_back((g.at(2 * x, 2 * y) + g.at(2 * x + 1, 2 * y) + g.at(2 * x, 2 * y + 1) +
                             g.at(2 * x + 1, 2 * y + 1)) /
                            4);
    return out;
}

// Doubling with taps 0.75 / 0.25, neighbours clamped; an odd target size repeats the last column or row.
double doubledTap(int64_t t, int64_t sourceSize, const std::function<double(int64_t)>& s) {
    t = std::min(t, 2 * sourceSize - 1);
    const int64_t i = t / 2;
    const int64_t neighbour = t % 2 == 0 ? std::max<int64_t>(i - 1, 0) : std::min(i + 1, sourceSize - 1);
    return 0.75 * s(i) + 0.25 * s(neighbour);
}

Grid doubleTo(const Grid& g, int64_t w, int64_t h) {
    Grid out{w, h, std::vector<double>(static_cast<size_t>(w * h), 0.0)};
    if (g.w == 0 || g.h == 0) return out;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            out.v[static_cast<size_t>(y * w + x)] = doubledTap(
                y, g.h, [&](int64_t r) { return doubledTap(x, g.w, [&](int64_t c) { return g.at(c, r); }); });
    return out;
}

// sqrt of the 3 x 3 mean of band^2, samples off the plane counting as 0.
Grid localRms(const Grid& band) {
    Grid out{band.w, band.h, std::vector<double>(band.v.size())};
    for (int64_t y = 0; y < band.h; ++y)
        for (int64_t x = 0; x < band.w; ++x) {
            double s = 0;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    const int64_t xx = x + dx;
                    const int64_t yy = y + dy;
                    if (xx >= 0 && xx < band.w && yy >= 0 && yy < band.h)
                        s += band.at(xx, yy) * band.at(xx, yy);
                }
            out.v[static_cast<size_t>(y * band.w + x)] = std::sqrt(s / 9);
        }
    return out;
}

struct LevelResult {
    double mean;
    std::vector<float> samples;
    std::vector<double> spread; // one entry per halving step that runs
};

// The level statistics straight from their definitions, level after level, until the first level that is
// too small for a margin of 2 with 32 samples inside.
std::vector<LevelResult> referenceLevels(const std::vector<float>& plane, int64_t w, int64_t h) {
    std::vector<LevelResult> levels;
    Grid g{w, h, std::vector<double>(plane.begin(), plane.end())};
    for (int level = 0; level < 5; ++level) {
        if (g.w < 5 || g.h < 5 || (g.w - 4) * (g.h - 4) < 32) break;
        const Grid next = halve(blur3(g));
        const Grid low = doubleTo(next, g.w, g.h);
        Grid band = g;
        for (size_t i = 0; i < band.v.size(); ++i) band.v[i] -= low.v[i];
        const Grid rms = localRms(band);

        LevelResult r;
        Grid set{g.w - 4, g.h - 4, {}};
        for (int64_t y = 2; y < g.h - 2; ++y)
            for (int64_t x = 2; x < g.w - 2; ++x) set.v.push_back(rms.at(x, y));
        for (const double x : set.v) r.samples.push_back(static_cast<float>(x));
        double sum = 0;
        for (const double x : set.v) sum += x;
        r.mean = sum / static_cast<double>(set.v.size());
        for (int k = 0; k < 8 && set.w * set.h >= 4 && r.mean != 0; ++k) {
            double dev = 0;
            for (const double x : set.v) dev += (x - r.mean) * (x - r.mean);
            r.spread.push_back(std::sqrt(dev / static_cast<double>(set.v.size())) / r.mean);
            set = halve(set);
        }
        levels.push_back(std::move(r));
        g = next;
    }
    return levels;
}

NoiseStatistics filledWith(float value) {
    NoiseStatistics stats;
    std::fill(stats.floats(), stats.floats() + sizeof(NoiseStatistics) / sizeof(float), value);
    return stats;
}

void expectRelative(double actual, double expected, double tolerance) {
    EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected)) << "expected " << expected;
}

void expectPlanFieldsUnsetAndMatchingCleared(const NoiseStatistics& stats) {
    for (int64_t i = 55; i < NoiseStatistics::kMeasuredFloats; ++i)
        ASSERT_EQ(stats.floats()[i], kUnsetStatistic) << "float " << i;
    NoiseStatistics cleared;
    cleared.clearBlockMatchingSection();
    EXPECT_EQ(std::memcmp(&stats.patternScore, &cleared.patternScore,
                          sizeof(NoiseStatistics) - offsetof(NoiseStatistics, patternScore)),
              0);
}

// Levels from `first` on hold the unset marker everywhere.
void expectUnsetFrom(const NoiseStatistics& stats, int first) {
    for (int level = first; level < 5; ++level) {
        EXPECT_EQ(stats.noiseMean[level], kUnsetStatistic) << level;
        EXPECT_EQ(stats.noiseQ99[level], kUnsetStatistic) << level;
        EXPECT_EQ(stats.noiseMedian[level], kUnsetStatistic) << level;
        for (const float v : stats.scaleSpread[level]) EXPECT_EQ(v, kUnsetStatistic) << level;
    }
}

// White Gaussian noise of a known sigma against the definitions, computed in double: which levels are
// measured, and every value of those levels. The block starts out full of garbage.
TEST(AreaNoiseTest, MatchesTheDefinitionsOnGaussianNoise) {
    struct Case {
        int64_t w;
        int64_t h;
        int levels; // measured levels
    };
    const Case cases[] = {
        {192, 192, 5}, // level 4 is 12 x 12: 8 x 8 samples inside
        {70, 45, 3},   // odd sizes on the way down; level 3 (8 x 5) has 4 x 1 samples inside
        {64, 64, 3},   // 60 x 60, 28 x 28, 12 x 12; level 3 (8 x 8) has 16 < 32 samples, and nothing
                       // is extrapolated beyond it
        {16, 16, 1},   // 12 x 12; level 1 (8 x 8) has 16
        {10, 10, 1},   // 6 x 6 = 36; level 1 is 5 x 5
        {10, 8, 0},    // 6 x 4 = 24 < 32
        {4, 100, 0},   // narrower than 5
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const std::vector<float> plane =
            gaussianPlane(c.w, c.h, 100.0, 3.0, static_cast<unsigned>(c.w * 131 + c.h));
        NoiseStatistics stats = filledWith(123.0f);
        measureAreaNoise(nullptr, plane.data(), c.w, c.h, &stats);

        const std::vector<LevelResult> expected = referenceLevels(plane, c.w, c.h);
        ASSERT_EQ(static_cast<int>(expected.size()), c.levels);
        for (int level = 0; level < c.levels; ++level) {
            SCOPED_TRACE(level);
            const LevelResult& r = expected[static_cast<size_t>(level)];
            const int64_t n = static_cast<int64_t>(r.samples.size());
            expectRelative(stats.noiseMean[level], r.mean + 1e-6, 1e-4);
            expectRelative(stats.noiseQ99[level],
                           QuantileByBisection(r.samples.data(), 0.99f, 1, 4, n) + 1e-6, 1e-4);
            expectRelative(stats.noiseMedian[level],
                           QuantileByBisection(r.samples.data(), 0.5f, 1, 4, n) + 1e-6, 1e-4);
            for (size_t k = 0; k < 8; ++k) {
                if (k < r.spread.size())
                    expectRelative(stats.scaleSpread[level][k], r.spread[k], 1e-3);
                else
                    EXPECT_EQ(stats.scaleSpread[level][k], kUnsetStatistic) << k;
            }
        }
        expectUnsetFrom(stats, c.levels);
        expectPlanFieldsUnsetAndMatchingCleared(stats);
    }
}

// The amplitude statistics follow the noise's sigma; the relative spreads do not depend on it.
TEST(AreaNoiseTest, ScalesWithTheNoiseAmplitude) {
    const std::vector<float> unit = gaussianPlane(96, 96, 0.0, 1.0, 7);
    std::vector<float> scaled(unit.size());
    for (size_t i = 0; i < unit.size(); ++i) scaled[i] = 5.0f * unit[i] + 40.0f;
    NoiseStatistics a;
    NoiseStatistics b;
    measureAreaNoise(nullptr, unit.data(), 96, 96, &a);
    measureAreaNoise(nullptr, scaled.data(), 96, 96, &b);
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        ASSERT_GT(a.noiseMean[level], 0.01f);
        expectRelative(b.noiseMean[level], 5.0 * a.noiseMean[level], 1e-3);
        expectRelative(b.noiseQ99[level], 5.0 * a.noiseQ99[level], 1e-3);
        expectRelative(b.noiseMedian[level], 5.0 * a.noiseMedian[level], 1e-3);
        for (int k = 0; k < 8; ++k)
            if (a.scaleSpread[level][k] != kUnsetStatistic)
                expectRelative(b.scaleSpread[level][k], a.scaleSpread[level][k], 1e-3);
        // White noise: the 0.99 quantile lies above the median, which lies near the mean.
        EXPECT_GT(a.noiseQ99[level], 1.2f * a.noiseMedian[level]);
        EXPECT_NEAR(a.noiseMedian[level], a.noiseMean[level], 0.1f * a.noiseMean[level]);
    }
}

// A constant area has empty bands: the quantiles and the mean hold the bare offset, and a mean of 0
// leaves the spreads unset.
TEST(AreaNoiseTest, ConstantAreaStoresTheOffsetAndNoSpread) {
    const std::vector<float> plane(48 * 40, 50.0f);
    NoiseStatistics stats = filledWith(7.0f);
    measureAreaNoise(nullptr, plane.data(), 48, 40, &stats);
    for (int level = 0; level < 3; ++level) { // 44 x 36, 20 x 16 and 8 x 6 samples; 6 x 5 is too small
        SCOPED_TRACE(level);
        EXPECT_EQ(stats.noiseMean[level], 1e-6f);
        EXPECT_EQ(stats.noiseQ99[level], 1e-6f);
        EXPECT_EQ(stats.noiseMedian[level], 1e-6f);
        for (const float v : stats.scaleSpread[level]) EXPECT_EQ(v, kUnsetStatistic);
    }
    expectUnsetFrom(stats, 3);
}

} // namespace
