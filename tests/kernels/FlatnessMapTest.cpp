#include "kernels/FlatnessMap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Candidate {
    int64_t x;
    int64_t y;
    float mean;
    float variation;
};

struct Search {
    std::vector<Candidate> found; // entries up to the first -1
    std::vector<Candidate> all;   // every entry
};

Search search(const std::vector<float>& map, int64_t cols, int64_t rows, int64_t radius, int64_t detailRadius,
              int64_t binCount = 16, int64_t perBinLimit = 4) {
    const size_t entries = static_cast<size_t>(binCount * perBinLimit);
    // Poisoned outputs, so an entry the call skips shows.
    std::vector<int64_t> x(entries, 77);
    std::vector<int64_t> y(entries, 77);
    std::vector<float> mean(entries, 77.0f);
    std::vector<float> variation(entries, 77.0f);
    computeFlatnessMap(nullptr, map.data(), cols, rows, radius, radius, detailRadius, binCount, perBinLimit,
                       x.data(), y.data(), mean.data(), variation.data());
    Search s;
    for (size_t t = 0; t < entries; ++t) {
        s.all.push_back({x[t], y[t], mean[t], variation[t]});
        if (s.found.size() == t && x[t] != -1) s.found.push_back(s.all.back());
    }
    return s;
}

// Every entry after the last candidate is marked -1 in all four outputs.
void expectTailMarked(const Search& s) {
    for (size_t t = s.found.size(); t < s.all.size(); ++t) {
        EXPECT_EQ(s.all[t].x, -1) << t;
        EXPECT_EQ(s.all[t].y, -1) << t;
        EXPECT_EQ(s.all[t].mean, -1.0f) << t;
        EXPECT_EQ(s.all[t].variation, -1.0f) << t;
    }
}

// Each candidate blocks its box: no two lie within radius of each other on both axes.
void expectSpread(const Search& s, int64_t radius) {
    for (size_t i = 0; i < s.found.size(); ++i)
        for (size_t j = i + 1; j < s.found.size(); ++j)
            EXPECT_TRUE(std::llabs(s.found[i].x - s.found[j].x) > radius ||
                        std::llabs(s.found[i].y - s.found[j].y) > radius)
                << i << " and " << j;
}

int64_t binOf(float mean) {
    return std::clamp<int64_t>(static_cast<int64_t>(mean * 16.0f / 256.0f), 0, 15);
}

std::vector<float> noiseMap(int64_t cols, int64_t rows, float centre, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(centre - amplitude, centre + amplitude);
    std::vector<float> map(static_cast<size_t>(cols * rows));
    for (float& v : map) v = dist(rng);
    return map;
}

// A constant map is flat everywhere inside the borders: the scan takes the bottom-right valid cell first,
// each candidate blocks its box, and the one bin fills after four candidates and ends the search.
TEST(FlatnessMapTest, ConstantMapFillsItsOnlyBinFromTheBottomRight) {
    const std::vector<float> map(20 * 16, 100.0f);
    const Search s = search(map, 20, 16, 2, 2);
    ASSERT_EQ(s.found.size(), 4u);
    const int64_t expectedX[] = {17, 14, 11, 8};
    for (size_t t = 0; t < 4; ++t) {
        EXPECT_EQ(s.found[t].x, expectedX[t]) << t;
        EXPECT_EQ(s.found[t].y, 13) << t;
        EXPECT_EQ(s.found[t].mean, 100.0f) << t;
        EXPECT_EQ(s.found[t].variation, 0.0f) << t;
    }
    expectTailMarked(s);
}

// A flat patch planted in a noisy map is found first, with a variation far below any the noise has.
TEST(FlatnessMapTest, PlantedFlatPatchRanksFirst) {
    const std::vector<float> noise = noiseMap(40, 40, 128.0f, 20.0f, 3);
    std::vector<float> map = noise;
    for (int64_t y = 20; y < 32; ++y)
        for (int64_t x = 6; x < 18; ++x) map[static_cast<size_t>(y * 40 + x)] = 128.0f;
    const Search s = search(map, 40, 40, 2, 2);
    ASSERT_GE(s.found.size(), 2u);
    const Candidate& first = s.found[0];
    EXPECT_TRUE(first.x >= 6 && first.x < 18 && first.y >= 20 && first.y < 32) << first.x << "," << first.y;
    EXPECT_LT(first.variation, 0.01f);
    const Search plain = search(noise, 40, 40, 2, 2);
    ASSERT_FALSE(plain.found.empty());
    EXPECT_GT(plain.found[0].variation, 0.5f);
    // Blocking only ever removes cells, so the variation of the candidates never falls.
    for (size_t t = 1; t < s.found.size(); ++t)
        EXPECT_GE(s.found[t].variation, s.found[t - 1].variation) << t;
    expectSpread(s, 2);
    expectTailMarked(s);
}

// Two flat regions in different bins: the flatter one's bin gives its four candidates first, the other
// bin its four next; no bin ever holds more than four.
TEST(FlatnessMapTest, QuotaPerBrightnessBin) {
    const int64_t cols = 64;
    const int64_t rows = 24;
    std::vector<float> map = noiseMap(cols, rows, 0.0f, 1.0f, 11);
    for (int64_t y = 0; y < rows; ++y)
        for (int64_t x = 0; x < cols; ++x) {
            float& v = map[static_cast<size_t>(y * cols + x)];
            v = x < cols / 2 ? 40.0f + 0.2f * v : 200.0f + 2.0f * v; // bins 2 and 12
        }
    const Search s = search(map, cols, rows, 2, 2);
    ASSERT_GE(s.found.size(), 8u);
    for (size_t t = 0; t < 4; ++t) EXPECT_EQ(binOf(s.found[t].mean), 2) << t;
    for (size_t t = 4; t < 8; ++t) EXPECT_EQ(binOf(s.found[t].mean), 12) << t;
    int64_t perBin[16] = {};
    for (const Candidate& c : s.found) EXPECT_LE(++perBin[binOf(c.mean)], 4) << c.mean;
    expectSpread(s, 2);
    expectTailMarked(s);
}

// A mean of exactly 16 lies in bin 1 but on bin 0's upper border: filling bin 0 blocks it too.
TEST(FlatnessMapTest, FullBinBlocksItsBorderValues) {
    struct Case {
        float upper; // value of the upper half; the lower half is 8 (bin 0)
        bool moreThanFour;
    };
    for (const Case c : {Case{16.0f, false}, Case{16.5f, true}}) {
        SCOPED_TRACE(c.upper);
        std::vector<float> map(24 * 16, 8.0f);
        for (size_t i = 0; i < 24 * 8; ++i) map[i] = c.upper;
        const Search s = search(map, 24, 16, 1, 1);
        ASSERT_GE(s.found.size(), 4u);
        for (size_t t = 0; t < 4; ++t) { // ties go to the bottom rows, scanned first
            EXPECT_EQ(s.found[t].y, 14) << t;
            EXPECT_EQ(s.found[t].mean, 8.0f) << t;
        }
        if (c.moreThanFour) {
            ASSERT_GT(s.found.size(), 4u);
            EXPECT_EQ(s.found[4].mean, 16.5f);
        } else {
            EXPECT_EQ(s.found.size(), 4u);
        }
        expectTailMarked(s);
    }
}

// Maps no larger than one box give no candidate; the smallest valid one gives its single cell.
TEST(FlatnessMapTest, SmallMaps) {
    struct Case {
        int64_t cols;
        int64_t rows;
        int64_t radius;
        size_t candidates;
    };
    const Case cases[] = {{4, 10, 2, 0}, {10, 4, 2, 0}, {5, 5, 2, 1}, {1, 1, 0, 1},
                          {1, 1, 1, 0},  {0, 0, 0, 0},  {3, 7, 1, 3}, {6, 1, -3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << " r " << c.radius);
        const std::vector<float> map(static_cast<size_t>(c.cols * c.rows), 50.0f);
        const Search s = search(map, c.cols, c.rows, c.radius, 1);
        EXPECT_EQ(s.found.size(), c.candidates);
        expectTailMarked(s);
    }
}

// Without entries (no bins or no quota) nothing is written.
TEST(FlatnessMapTest, NoEntriesWritesNothing) {
    const std::vector<float> map(8 * 8, 50.0f);
    int64_t x = 77;
    int64_t y = 77;
    float mean = 77.0f;
    float variation = 77.0f;
    computeFlatnessMap(nullptr, map.data(), 8, 8, 1, 1, 1, 0, 4, &x, &y, &mean, &variation);
    computeFlatnessMap(nullptr, map.data(), 8, 8, 1, 1, 1, 16, 0, &x, &y, &mean, &variation);
    EXPECT_EQ(x, 77);
    EXPECT_EQ(y, 77);
    EXPECT_EQ(mean, 77.0f);
    EXPECT_EQ(variation, 77.0f);
}

} // namespace
