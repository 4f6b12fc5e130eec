#include "kernels/RepeatingPattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "profile/NoiseProfile.h"

namespace {

struct Size {
    int64_t width;
    int64_t height;
};

// The period of the planted pattern: 16 of its lattice points lie within the search radius of 24, none
// of them 8-neighbours of another.
constexpr int kPeriodX = 12;
constexpr int kPeriodY = 10;

struct PlantedPlane {
    std::vector<float> pattern; // periodic part
    std::vector<float> noise;   // Gaussian part
    std::vector<float> plane;   // their sum
};

// A random pattern of period (12, 10) and amplitude patternSigma under Gaussian noise of sigma 1.
PlantedPlane plantedPlane(Size size, float patternSigma, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> cell(kPeriodX * kPeriodY);
    for (float& v : cell) v = patternSigma * gauss(rng);
    PlantedPlane out;
    const size_t n = static_cast<size_t>(size.width * size.height);
    out.pattern.resize(n);
    out.noise.resize(n);
    out.plane.resize(n);
    for (int64_t y = 0; y < size.height; ++y)
        for (int64_t x = 0; x < size.width; ++x) {
            const size_t i = static_cast<size_t>(y * size.width + x);
            out.pattern[i] = cell[(y % kPeriodY) * kPeriodX + x % kPeriodX];
            out.noise[i] = gauss(rng);
            out.plane[i] = out.pattern[i] + out.noise[i];
        }
    return out;
}

double squaredDistance(const std::vector<float>& a, const std::vector<float>& b) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * double(a[i] - b[i]);
    return sum;
}

double squaredNorm(const std::vector<float>& a) {
    return squaredDistance(a, std::vector<float>(a.size(), 0.0f));
}

NoiseStatistics resetStats() {
    NoiseStatistics stats;
    stats.reset();
    return stats;
}

class RepeatingPatternTest : public testing::Test {
protected:
    void expectBalanced() { EXPECT_EQ(stack.pushCount, 0); }
    GrowingMemoryStack stack;
};

TEST_F(RepeatingPatternTest, PlantedPatternIsFoundRemovedAndRestorable) {
    // 120 x 120 is searched as it is; 60 x 60 as a 3 x 3 tiling (180 x 180) with the tiled threshold.
    for (const Size size : {Size{120, 120}, Size{60, 60}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const PlantedPlane planted = plantedPlane(size, 1.0f, 21);
        NoiseStatistics stats = resetStats();
        std::vector<float> d = planted.plane;
        {
            SadBlockMatcher matcher(size.width, size.height, &stack);
            matcher.measureRepeatingPatterns(d.data(), planted.plane.data(), size.width, size.height, 2,
                                             stats);
            EXPECT_EQ(matcher.width, size.width); // the matcher is back at its own size
            EXPECT_EQ(matcher.height, size.height);
        }
        expectBalanced();

        // Detected: a strong score, and all 24 offsets are lattice vectors, the last 12 mirroring the first.
        EXPECT_GT(stats.patternScore[2][0], 0.4f);
        const int8_t* offsets = stats.patternOffsets[2][0];
        for (int k = 0; k < 24; ++k) {
            const int dx = offsets[2 * k];
            const int dy = offsets[2 * k + 1];
            EXPECT_TRUE(dx % kPeriodX == 0 && dy % kPeriodY == 0 && (dx != 0 || dy != 0)) << dx << ", " << dy;
            if (k >= 12) {
                EXPECT_EQ(dx, -offsets[2 * (k - 12)]);
                EXPECT_EQ(dy, -offsets[2 * (k - 12) + 1]);
            }
        }
        for (int b = 48; b < 64; ++b) EXPECT_EQ(offsets[b], -1); // untouched reset bytes
        // The slot list ends after the last pattern found, and other levels stay unmeasured.
        int slots = 0;
        while (slots < 5 && stats.patternScore[2][slots] > 0.0f) ++slots;
        ASSERT_LT(slots, 5);
        EXPECT_EQ(stats.patternScore[2][slots], 0.0f);
        EXPECT_EQ(stats.patternScore[1][0], -1.0f);
        for (int set = 0; set < 2; ++set) {
            EXPECT_TRUE(std::isfinite(stats.matchContrastLow[set][2]));
            EXPECT_GT(stats.matchContrastLow[set][2], 0.0f);
            EXPECT_GE(stats.matchContrastHigh[set][2], stats.matchContrastLow[set][2]);
            EXPECT_EQ(stats.matchContrastLow[set][1], -1.0f);
        }
        // The measurement cleaned d of the pattern.
        EXPECT_LT(squaredDistance(d, planted.noise), 0.3 * squaredNorm(planted.pattern));

        // Removal from the plane: most of the pattern goes, the noise stays.
        SadBlockMatcher matcher(size.width, size.height, &stack);
        const size_t n = planted.plane.size();
        std::vector<float> dst(n, -9.0f), accumulator(n, 7.0f), scratch(n);
        matcher.removeRepeatingPatterns(planted.plane.data(), dst.data(), 2, accumulator.data(),
                                        scratch.data(), stats);
        EXPECT_LT(squaredDistance(dst, planted.noise), 0.3 * squaredNorm(planted.pattern));
        // Restoring adds the removed part back: the input again, within float rounding (each slot's
        // subtraction and the accumulation round once per element).
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(dst[i] + accumulator[i], planted.plane[i],
                        2e-6f * (std::fabs(planted.plane[i]) + 4.0f))
                << i;
        // In place, without an accumulator, the same result.
        std::vector<float> inPlace = planted.plane;
        matcher.removeRepeatingPatterns(inPlace.data(), inPlace.data(), 2, nullptr, scratch.data(), stats);
        EXPECT_EQ(inPlace, dst);
    }
    expectBalanced();
}

TEST_F(RepeatingPatternTest, PlainNoiseHoldsNoPattern) {
    const Size size{128, 112};
    const PlantedPlane planted = plantedPlane(size, 0.0f, 5);
    NoiseStatistics stats = resetStats();
    std::vector<float> d = planted.plane;
    SadBlockMatcher matcher(size.width, size.height, &stack);
    matcher.measureRepeatingPatterns(d.data(), planted.plane.data(), size.width, size.height, 0, stats);
    EXPECT_EQ(stats.patternScore[0][0], 0.0f);
    EXPECT_EQ(d, planted.plane);
    for (int set = 0; set < 2; ++set) EXPECT_GT(stats.matchContrastLow[set][0], 0.0f);
}

TEST_F(RepeatingPatternTest, NarrowPlanesAreNotMeasured) {
    for (const Size size : {Size{27, 200}, Size{200, 27}, Size{5, 5}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const PlantedPlane planted = plantedPlane(size, 1.0f, 8);
        const NoiseStatistics before = resetStats();
        NoiseStatistics stats = before;
        std::vector<float> d = planted.plane;
        SadBlockMatcher matcher(size.width, size.height, &stack);
        matcher.measureRepeatingPatterns(d.data(), planted.plane.data(), size.width, size.height, 0, stats);
        EXPECT_EQ(std::memcmp(&stats, &before, sizeof stats), 0);
        EXPECT_EQ(d, planted.plane);
    }
}

TEST_F(RepeatingPatternTest, WithoutPatternSlotsTheSourceIsCopied) {
    const Size size{40, 30};
    const PlantedPlane planted = plantedPlane(size, 1.0f, 9);
    const NoiseStatistics stats = resetStats(); // slot 0 at -1
    SadBlockMatcher matcher(size.width, size.height, &stack);
    const size_t n = planted.plane.size();
    std::vector<float> dst(n, -9.0f), accumulator(n, 7.0f), scratch(n);
    matcher.removeRepeatingPatterns(planted.plane.data(), dst.data(), 0, accumulator.data(), scratch.data(),
                                    stats);
    EXPECT_EQ(dst, planted.plane);
    EXPECT_EQ(accumulator, std::vector<float>(n, 0.0f));
}

TEST_F(RepeatingPatternTest, ExactRepetitionIsRemovedUpToTheEdges) {
    // A plane that repeats exactly at every displacement of the pattern: its mean there is the plane itself,
    // at the edges (where only some displacements land inside) as much as in the interior.
    const Size size{37, 29};
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> value(1.0f, 2.0f);
    float cell[4][4];
    for (auto& row : cell)
        for (float& v : row) v = value(rng);
    std::vector<float> src(static_cast<size_t>(size.width * size.height));
    for (int64_t y = 0; y < size.height; ++y)
        for (int64_t x = 0; x < size.width; ++x) src[y * size.width + x] = cell[y % 4][x % 4];
    const int8_t offsets[] = {4, 0, -4, 0, 0, 4, 0, -4};
    SadBlockMatcher matcher(size.width, size.height, &stack);
    std::vector<float> dst(src.size()), accumulator(src.size(), 0.0f);
    matcher.removeRepeatingPattern(src.data(), dst.data(), accumulator.data(), offsets, 4);
    for (size_t i = 0; i < src.size(); ++i) {
        ASSERT_NEAR(dst[i], 0.0f, 1e-5f) << "pixel " << i % size.width << ", " << i / size.width;
        ASSERT_EQ(accumulator[i], src[i] - dst[i]);
    }
}

TEST_F(RepeatingPatternTest, PixelsWhoseDisplacementsAllLeaveThePlaneStay) {
    const Size size{64, 64};
    std::mt19937 rng(2);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::vector<float> src(static_cast<size_t>(size.width * size.height));
    for (float& v : src) v = gauss(rng);
    // 24 displacements from (20, 20) to (24, 24): from x >= 44 and y >= 44 on, none lands inside.
    int8_t offsets[48];
    for (int k = 0; k < 24; ++k) {
        offsets[2 * k] = static_cast<int8_t>(20 + k % 5);
        offsets[2 * k + 1] = static_cast<int8_t>(20 + k / 5);
    }
    SadBlockMatcher matcher(size.width, size.height, &stack);
    std::vector<float> dst(src.size(), -9.0f);
    matcher.removeRepeatingPattern(src.data(), dst.data(), nullptr, offsets, 24);
    for (int64_t y = 44; y < size.height; ++y)
        for (int64_t x = 44; x < size.width; ++x) ASSERT_EQ(dst[y * size.width + x], src[y * size.width + x]);
    for (float v : dst) ASSERT_TRUE(std::isfinite(v));
}

} // namespace
