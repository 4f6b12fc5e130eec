#include "kernels/SadBlockMatcher.h"

#include <gtest/gtest.h>

#include "KernelTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "profile/NoiseProfile.h"

namespace {

struct Size {
    int64_t width;
    int64_t height;
};

// A plane view over memory the test owns.
struct OwnedView {
    OwnedView(int64_t width, int64_t height, int64_t border, int64_t elementSize) {
        view = PlaneView{};
        view.init(width, height, border, elementSize, 4);
        bytes.assign(static_cast<size_t>(view.totalSize + 32), 0);
        // 32-byte aligned block inside the vector, as the memory stack would give.
        const uintptr_t address = reinterpret_cast<uintptr_t>(bytes.data());
        view.setData(bytes.data() + ((32 - address % 32) % 32));
    }
    PlaneView view;
    std::vector<uint8_t> bytes;
};

std::vector<float> randomPlane(Size size, uint32_t seed, float lo = 0.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> plane(static_cast<size_t>(size.width * size.height));
    for (float& v : plane) v = dist(rng);
    return plane;
}

// Statistics whose level `level` is measured (no pattern) with contrast quantiles qL and qH for both sets.
NoiseStatistics measuredStats(int64_t level, float qL, float qH) {
    NoiseStatistics stats;
    stats.reset();
    stats.patternScore[level][0] = 0.0f;
    for (int set = 0; set < 2; ++set) {
        stats.matchContrastLow[set][level] = qL;
        stats.matchContrastHigh[set][level] = qH;
    }
    return stats;
}

class SadBlockMatcherTest : public testing::Test {
protected:
    // The stack's cached blocks are left full of NaNs, so results that read scratch they never wrote show.
    void SetUp() override {
        void* blocks[3];
        for (void*& block : blocks) {
            block = stack.push(int64_t{4} << 20, 1);
            std::memset(block, 0xFF, size_t{4} << 20);
        }
        for (int i = 0; i < 3; ++i) stack.pop();
    }

    GrowingMemoryStack stack;
};

// ---- selectMatches against a sort-based reference ----

struct Selection {
    std::vector<int8_t> list; // k pairs
    uint32_t picked = 0;
    uint32_t largest = 0;
};

// The contract written out with sorting: the k smallest valid values (stable), listed as those below the
// k-th value (of all n) then those equal to it, each in candidate order; or, with spacing c >= 2, the first
// value in stable sorted order that is within reach and not within c - 1 of an earlier pick, k times.
Selection referenceSelect(const std::vector<uint32_t>& sads, const int32_t* dx, const int32_t* dy, int64_t k,
                          int64_t r, int64_t a, int64_t c) {
    const int64_t n = static_cast<int64_t>(sads.size());
    std::vector<int64_t> valid;
    for (int64_t i = 0; i < n; ++i)
        if (sads[i] != kSadOutside) valid.push_back(i);
    std::vector<int64_t> ascending = valid;
    std::stable_sort(ascending.begin(), ascending.end(),
                     [&](int64_t x, int64_t y) { return sads[x] < sads[y]; });

    Selection out;
    const int64_t largestCount = std::min<int64_t>(r, static_cast<int64_t>(valid.size()));
    for (int64_t i = 0; i < largestCount; ++i) out.largest += sads[ascending[ascending.size() - 1 - i]];

    auto append = [&](int64_t i) {
        out.list.push_back(static_cast<int8_t>(dx[i]));
        out.list.push_back(static_cast<int8_t>(dy[i]));
        out.picked += sads[i];
    };
    if (c < 2) {
        const int64_t count = std::min<int64_t>(k, static_cast<int64_t>(ascending.size()));
        std::vector<int64_t> chosen(ascending.begin(), ascending.begin() + count);
        // The k-th value of all n (the largest when n < k); an outside value there lists all valid ones.
        std::vector<uint32_t> sorted = sads;
        std::sort(sorted.begin(), sorted.end());
        const uint32_t t = k > 0 && n > 0 ? sorted[std::min(k, n) - 1] : kSadOutside;
        const bool full = t != kSadOutside;
        std::sort(chosen.begin(), chosen.end(), [&](int64_t x, int64_t y) {
            const bool xEqual = full && sads[x] == t;
            const bool yEqual = full && sads[y] == t;
            return xEqual != yEqual ? yEqual : x < y;
        });
        for (int64_t i : chosen) append(i);
    } else {
        std::vector<int64_t> picks;
        auto inReach = [&](int64_t i) { return std::abs(dx[i]) <= a && std::abs(dy[i]) <= a; };
        auto free = [&](int64_t i) {
            for (int64_t p : picks)
                if (std::abs(dx[i] - dx[p]) <= c - 1 && std::abs(dy[i] - dy[p]) <= c - 1) return false;
            return true;
        };
        for (int64_t pick = 0; pick < k; ++pick) {
            int64_t best = -1;
            for (int64_t i : ascending)
                if (inReach(i) && free(i)) {
                    best = i;
                    break;
                }
            if (best < 0 && n > 0 && sads[0] != kSadOutside && inReach(0)) best = 0;
            if (best < 0) {
                out.list.push_back(0);
                out.list.push_back(0);
                continue;
            }
            append(best);
            picks.push_back(best);
        }
    }
    out.list.resize(static_cast<size_t>(2 * k), 0); // short lists end in (0, 0)
    return out;
}

TEST_F(SadBlockMatcherTest, SelectMatchesEqualsSortedReference) {
    SadBlockMatcher matcher(0, 0, &stack);
    const SADFilterStatics& statics = sadFilterStatics();
    struct Case {
        int table;
        int64_t n;             // candidates: the first n of the table's first ring
        int64_t reach;         // a
        int64_t k, r, spacing; // pick count, rank count, c
        uint32_t valueRange;   // small ranges make many ties
        double outsideShare;   // share of kSadOutside values
    };
    const Case cases[] = {
        {0, 224, 8, 15, 64, 1, 40, 0.0},       {0, 224, 8, 15, 64, 1, 40, 0.3},
        {1, 852, 16, 31, 128, 1, 100000, 0.1}, {0, 224, 8, 15, 64, 1, 40, 0.97},
        {0, 10, 8, 15, 64, 1, 5, 0.0},         {2, 1840, 24, 12, 12, 2, 30, 0.0},
        {2, 1840, 24, 12, 12, 2, 100000, 0.2}, {0, 224, 8, 40, 12, 3, 20, 0.1},
        {0, 224, 6, 12, 12, 2, 50, 0.0},       {2, 1840, 24, 12, 12, 2, 30, 0.999},
    };
    std::mt19937 rng(7);
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "table " << tc.table << " n " << tc.n << " k " << tc.k << " c "
                                        << tc.spacing << " outside " << tc.outsideShare);
        const SadNeighbourhoodTable& table = statics.tables[tc.table];
        for (int round = 0; round < 20; ++round) {
            std::uniform_int_distribution<uint32_t> value(0, tc.valueRange);
            std::bernoulli_distribution outside(tc.outsideShare);
            std::vector<uint32_t> sads(static_cast<size_t>(tc.n));
            for (uint32_t& v : sads) v = outside(rng) ? kSadOutside : value(rng);
            const Selection expected =
                referenceSelect(sads, table.ringDx, table.ringDy, tc.k, tc.r, tc.reach, tc.spacing);
            std::vector<int8_t> list(static_cast<size_t>(2 * tc.k), 99);
            uint32_t picked = 1;
            uint32_t largest = 1;
            matcher.selectMatches(sads.data(), list.data(), tc.k, tc.r, tc.reach, tc.spacing, &picked,
                                  &largest, table.ringDx, table.ringDy, tc.n);
            ASSERT_EQ(list, expected.list) << "round " << round;
            ASSERT_EQ(picked, expected.picked) << "round " << round;
            ASSERT_EQ(largest, expected.largest) << "round " << round;
        }
    }
    EXPECT_EQ(stack.pushCount, 0); // a 0 x 0 matcher holds no coverage maps
}

TEST_F(SadBlockMatcherTest, SpreadPicksAreNeverNeighboursButMirrorsMayBePicked) {
    SadBlockMatcher matcher(0, 0, &stack);
    const SadNeighbourhoodTable& table = sadFilterStatics().tables[2];
    // Values that favour short displacements: the best ones cluster, the spacing spreads them out.
    std::vector<uint32_t> sads(static_cast<size_t>(table.ringCount));
    for (int64_t i = 0; i < table.ringCount; ++i)
        sads[i] =
            static_cast<uint32_t>(table.ringDx[i] * table.ringDx[i] + table.ringDy[i] * table.ringDy[i]);
    std::vector<int8_t> list(24);
    uint32_t picked = 0;
    uint32_t largest = 0;
    matcher.selectMatches(sads.data(), list.data(), 12, 12, 24, 2, &picked, &largest, table.ringDx,
                          table.ringDy, table.ringCount);
    bool mirrorPicked = false;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j) {
            if (i == j) continue;
            const int ddx = list[2 * i] - list[2 * j];
            const int ddy = list[2 * i + 1] - list[2 * j + 1];
            EXPECT_FALSE(std::abs(ddx) <= 1 && std::abs(ddy) <= 1) << i << " " << j;
            mirrorPicked |= list[2 * i] == -list[2 * j] && list[2 * i + 1] == -list[2 * j + 1];
        }
    EXPECT_TRUE(mirrorPicked);
}

// ---- Coverage maps ----

TEST_F(SadBlockMatcherTest, CoverageShortcutEqualsFullAccumulationBitForBit) {
    const Size sizes[] = {{96, 96}, {100, 77}, {101, 131}, {48, 200}, {416, 416}, {83, 95}};
    for (int64_t set = 0; set < 2; ++set)
        for (const Size size : sizes) {
            SCOPED_TRACE(testing::Message() << "set " << set << " " << size.width << " x " << size.height);
            const int64_t margin = kSadMatchParams[set].blockSize / 4;
            OwnedView full(size.width, size.height, margin, 4);
            OwnedView shortcut(size.width, size.height, margin, 4);
            accumulateSadCoverage(full.view, set, false);
            accumulateSadCoverage(shortcut.view, set, true);
            const int64_t rowBytes = (size.width + 2 * margin) * 4;
            for (int64_t y = -margin; y < size.height + margin; ++y)
                ASSERT_EQ(std::memcmp(full.view.row(y) - margin * 4, shortcut.view.row(y) - margin * 4,
                                      static_cast<size_t>(rowBytes)),
                          0)
                    << "row " << y;
            // Every inner pixel is covered, so the reciprocal the filter takes is finite.
            for (int64_t y = 0; y < size.height; ++y)
                for (int64_t x = 0; x < size.width; ++x) ASSERT_GT(full.view.rowAs<float>(y)[x], 0.0f);
        }
}

// ---- First matching ----

TEST_F(SadBlockMatcherTest, MatchBySectorFollowsStripesAndPrefersTheLowerSectorOnTies) {
    const Size size{64, 64};
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> stripe(64);
    for (uint8_t& v : stripe) v = static_cast<uint8_t>(byte(rng));
    const SadBlockGrid grid = SadBlockGrid::make(16, size.width, size.height);
    // Rows constant along x: every horizontal displacement matches exactly; sectors 0 and 1 (or 7) both
    // hold all of them, and the lower one wins. Columns: sectors 4 and 5, and 4 wins.
    struct Case {
        bool horizontal;
        int32_t sector;
    };
    for (const Case tc : {Case{true, 0}, Case{false, 4}}) {
        OwnedView guide(size.width, size.height, kSadPlaneBorder, 1);
        for (int64_t y = 0; y < size.height; ++y)
            for (int64_t x = 0; x < size.width; ++x) guide.view.row(y)[x] = stripe[tc.horizontal ? y : x];
        std::vector<int8_t> listData(static_cast<size_t>(grid.count() * kSadListBytes));
        std::vector<int8_t*> lists(static_cast<size_t>(grid.count()));
        for (int64_t bi = 0; bi < grid.count(); ++bi) lists[bi] = listData.data() + bi * kSadListBytes;
        std::vector<int32_t> directions(static_cast<size_t>(grid.count()), -7);
        SadBlockMatcher matcher(size.width, size.height, &stack);
        matcher.matchBySector(guide.view, lists.data(), directions.data(), 0);

        for (int64_t j = 0; j < grid.rows; ++j)
            for (int64_t i = 0; i < grid.columns; ++i) {
                // Blocks whose whole search area is reachable.
                if (grid.x0(i) < 4 || grid.x0(i) > 44 || grid.y0(j) < 4 || grid.y0(j) > 44) continue;
                const int64_t bi = j * grid.columns + i;
                SCOPED_TRACE(testing::Message() << "block " << i << ", " << j);
                EXPECT_EQ(directions[bi], tc.sector);
                const int8_t* list = lists[bi];
                for (int e = 0; e < 15; ++e) {
                    EXPECT_TRUE(list[2 * e] != 0 || list[2 * e + 1] != 0) << "entry " << e;
                    EXPECT_EQ(tc.horizontal ? list[2 * e + 1] : list[2 * e], 0) << "entry " << e;
                }
                EXPECT_EQ(list[30], 0);
                EXPECT_EQ(list[31], 0);
            }
    }
}

TEST_F(SadBlockMatcherTest, BlocksWithoutQualifyingSectorAverageThemselves) {
    // Too narrow for any sector: only vertical displacements are reachable, fewer than the list needs.
    struct Case {
        int64_t set;
        Size size;
    };
    for (const Case tc : {Case{0, {8, 64}}, Case{0, {8, 8}}, Case{1, {16, 40}}, Case{0, {5, 5}}}) {
        SCOPED_TRACE(testing::Message()
                     << "set " << tc.set << " " << tc.size.width << " x " << tc.size.height);
        OwnedView guide(tc.size.width, tc.size.height, kSadPlaneBorder, 1);
        std::mt19937 rng(11);
        for (int64_t y = 0; y < tc.size.height; ++y)
            for (int64_t x = 0; x < tc.size.width; ++x) guide.view.row(y)[x] = static_cast<uint8_t>(rng());
        const SadBlockGrid grid =
            SadBlockGrid::make(kSadMatchParams[tc.set].blockSize, tc.size.width, tc.size.height);
        // Stale list bytes that would point far outside the plane if they were used.
        std::vector<int8_t> listData(static_cast<size_t>(grid.count() * kSadListBytes), 127);
        std::vector<int8_t*> lists(static_cast<size_t>(grid.count()));
        for (int64_t bi = 0; bi < grid.count(); ++bi) lists[bi] = listData.data() + bi * kSadListBytes;
        std::vector<int32_t> directions(static_cast<size_t>(grid.count()), 9);
        SadBlockMatcher matcher(tc.size.width, tc.size.height, &stack);
        matcher.matchBySector(guide.view, lists.data(), directions.data(), tc.set);
        const int64_t entries = kSadMatchParams[tc.set].matchCount1;
        for (int64_t bi = 0; bi < grid.count(); ++bi) {
            EXPECT_EQ(directions[bi], -1);
            for (int64_t e = 0; e < 2 * entries; ++e) ASSERT_EQ(lists[bi][e], 0) << "block " << bi;
        }
    }
}

TEST_F(SadBlockMatcherTest, ListsStayInsideTheReachableArea) {
    // Blocks near the edges see only part of their candidates; neither matching may list one outside.
    for (const Size size : {Size{64, 64}, Size{70, 45}, Size{17, 90}})
        for (int64_t set = 0; set < 2; ++set) {
            SCOPED_TRACE(testing::Message() << "set " << set << " " << size.width << " x " << size.height);
            const SadMatchParams& params = kSadMatchParams[set];
            const SadBlockGrid grid = SadBlockGrid::make(params.blockSize, size.width, size.height);
            OwnedView guide(size.width, size.height, kSadPlaneBorder, 1);
            std::mt19937 rng(13);
            for (int64_t y = 0; y < size.height; ++y)
                for (int64_t x = 0; x < size.width; ++x) guide.view.row(y)[x] = static_cast<uint8_t>(rng());
            std::vector<int8_t> listData(static_cast<size_t>(2 * grid.count() * kSadListBytes));
            std::vector<int8_t*> lists1(static_cast<size_t>(grid.count()));
            std::vector<int8_t*> lists2(static_cast<size_t>(grid.count()));
            for (int64_t bi = 0; bi < grid.count(); ++bi) {
                lists1[bi] = listData.data() + 2 * bi * kSadListBytes;
                lists2[bi] = lists1[bi] + kSadListBytes;
            }
            std::vector<int32_t> directions(static_cast<size_t>(grid.count()));
            std::vector<float> weights(static_cast<size_t>(grid.count()));
            SadBlockMatcher matcher(size.width, size.height, &stack);
            matcher.matchBySector(guide.view, lists1.data(), directions.data(), set);
            matcher.matchWeighted(guide.view, lists2.data(), weights.data(), directions.data(), 0.5f, 2.0f,
                                  1.0f, set);
            for (int64_t j = 0, bi = 0; j < grid.rows; ++j)
                for (int64_t i = 0; i < grid.columns; ++i, ++bi)
                    for (const auto& [list, count] : {std::pair{lists1[bi], params.matchCount1},
                                                      std::pair{lists2[bi], params.matchCount2}})
                        for (int64_t e = 0; e < count; ++e) {
                            const int64_t x = grid.x0(i) + list[2 * e];
                            const int64_t y = grid.y0(j) + list[2 * e + 1];
                            ASSERT_TRUE(
                                x >= -grid.margin && x <= size.width + grid.margin - params.blockSize &&
                                y >= -grid.margin && y <= size.height + grid.margin - params.blockSize)
                                << "block " << i << ", " << j << " entry " << e;
                        }
            // On a plane that is not narrow, the corner block still finds a direction.
            if (size.width > 32) {
                EXPECT_GE(directions[0], 0);
            }
        }
}

TEST_F(SadBlockMatcherTest, CandidatesOnTheEdgeOfTheReachableAreaGetTheirSad) {
    // Set 0 on 40 x 40: a 16 x 16 candidate may start from -4 (the margin) to 40 + 4 - 16 = 28 on each
    // axis. The block at (0, 0) with a reach of 30 leaves that area, so every candidate is bounded alone.
    constexpr int64_t kSide = 40;
    const SadMatchParams& params = kSadMatchParams[0];
    ASSERT_EQ(params.blockSize, 16);
    OwnedView guide(kSide, kSide, kSadPlaneBorder, 1);
    std::mt19937 rng(17);
    for (int64_t y = -kSadPlaneBorder; y < kSide + kSadPlaneBorder; ++y)
        for (int64_t x = -kSadPlaneBorder; x < kSide + kSadPlaneBorder; ++x)
            guide.view.row(y)[x] = static_cast<uint8_t>(rng());
    const auto sadAt = [&](int32_t dx, int32_t dy) {
        uint32_t sum = 0;
        for (int64_t y = 0; y < 16; ++y)
            for (int64_t x = 0; x < 16; ++x)
                sum += static_cast<uint32_t>(std::abs(guide.view.row(y)[x] - guide.view.row(y + dy)[x + dx]));
        return sum;
    };
    struct Candidate {
        int32_t dx, dy;
        bool reachable;
    };
    const Candidate candidates[] = {
        {28, 0, true},   {29, 0, false},  {-4, 0, true},  {-5, 0, false}, {0, 28, true},
        {0, 29, false},  {0, -4, true},   {0, -5, false}, {28, 28, true}, {-4, -4, true},
        {28, -5, false}, {-5, 28, false}, {3, 2, true},
    };
    std::vector<int32_t> dx, dy;
    for (const Candidate& c : candidates) {
        dx.push_back(c.dx);
        dy.push_back(c.dy);
    }
    std::vector<uint32_t> sads(dx.size(), 1);
    computeCandidateSads(guide.view, 0, 0, params.blockSize, params.blockSize / 4, 30, params.blockSad,
                         dx.data(), dy.data(), static_cast<int64_t>(dx.size()), sads.data());
    for (size_t i = 0; i < dx.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "candidate " << dx[i] << ", " << dy[i]);
        const uint32_t expected = candidates[i].reachable ? sadAt(dx[i], dy[i]) : kSadOutside;
        EXPECT_EQ(sads[i], expected);
        if (candidates[i].reachable) {
            EXPECT_GT(sads[i], 0u);
        }
    }
}

// ---- Second matching: weights ----

class MatchWeightedTest : public SadBlockMatcherTest {
protected:
    // Block weights of set 0 on a guide of the given size filled by fill(x, y).
    template <class Fill> std::vector<float> weights(Size size, float lo, float hi, Fill fill) {
        OwnedView guide(size.width, size.height, kSadPlaneBorder, 1);
        for (int64_t y = 0; y < size.height; ++y)
            for (int64_t x = 0; x < size.width; ++x) guide.view.row(y)[x] = fill(x, y);
        const SadBlockGrid grid = SadBlockGrid::make(16, size.width, size.height);
        std::vector<int8_t> listData(static_cast<size_t>(grid.count() * kSadListBytes));
        std::vector<int8_t*> lists(static_cast<size_t>(grid.count()));
        for (int64_t bi = 0; bi < grid.count(); ++bi) lists[bi] = listData.data() + bi * kSadListBytes;
        std::vector<int32_t> directions(static_cast<size_t>(grid.count()));
        std::vector<float> result(static_cast<size_t>(grid.count()), -5.0f);
        SadBlockMatcher matcher(size.width, size.height, &stack);
        matcher.matchBySector(guide.view, lists.data(), directions.data(), 0);
        matcher.matchWeighted(guide.view, lists.data(), result.data(), directions.data(), lo, hi, 1.0f, 0);
        for (int64_t bi = 0; bi < grid.count(); ++bi) {
            EXPECT_EQ(lists[bi][30], 0);
            EXPECT_EQ(lists[bi][31], 0);
        }
        return result;
    }
};

TEST_F(MatchWeightedTest, DegenerateRampsAndGridsGiveDefinedWeights) {
    std::mt19937 rng(5);
    std::vector<uint8_t> noise(64 * 64);
    for (uint8_t& v : noise) v = static_cast<uint8_t>(rng());
    auto random = [&](int64_t x, int64_t y) { return noise[y * 64 + x]; };
    auto flat = [](int64_t, int64_t) { return uint8_t{90}; };

    // Equal thresholds switch the weights off.
    for (float w : weights({64, 64}, 1.5f, 1.5f, random)) EXPECT_EQ(w, 0.0f);
    // A flat guide: every SAD is 0, so is the match contrast, and with lo >= 0 every weight.
    for (float w : weights({64, 48}, 0.0f, 1.0f, flat)) EXPECT_EQ(w, 0.0f);
    // A single block has no neighbours: its direction consistency counts as 0, the smoothed level as its
    // own weight (0.5 here, above the ramp's top), so the weight stays 0.5 instead of turning into NaN.
    const std::vector<float> single = weights({8, 8}, -1.0f, 1.0f, random);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], 0.5f);
    // A random guide gives weights in [0, 1], not all equal.
    const std::vector<float> spread = weights({64, 64}, 0.5f, 2.0f, random);
    for (float w : spread) {
        EXPECT_GE(w, 0.0f);
        EXPECT_LE(w, 1.0f);
    }
    EXPECT_NE(*std::min_element(spread.begin(), spread.end()),
              *std::max_element(spread.begin(), spread.end()));
}

// ---- The filter of one level ----

class SadFilterLevelTest : public SadBlockMatcherTest {
protected:
    std::vector<float> run(Size size, const std::vector<float>& p, const std::vector<float>& q, int64_t level,
                           const NoiseStatistics& stats, float a, float b,
                           TerminateNotifier* notifier = nullptr) {
        std::vector<float> r(p.size(), -123.0f);
        SadBlockMatcher matcher(size.width, size.height, &stack);
        TerminateNotifier* const slot = notifier;
        matcher.notifier = &slot;
        const int64_t before = stack.pushCount;
        sadFilterLevel(matcher, p.data(), q.data(), r.data(), level, stats, a, b);
        EXPECT_EQ(stack.pushCount, before);
        return r;
    }
};

TEST_F(SadFilterLevelTest, PassesTheInputThroughWhenThereIsNothingToDo) {
    struct Case {
        const char* what;
        Size size;
        int64_t level;
        NoiseStatistics stats;
        float b;
    };
    NoiseStatistics unmeasured;
    unmeasured.reset();
    // qL, qH such that every weight is 1 where the filter does run: only the case's reason stops it.
    const NoiseStatistics measured0 = measuredStats(0, -10.0f, -9.0f);
    const NoiseStatistics measured3 = measuredStats(3, -10.0f, -9.0f);
    const Case cases[] = {
        {"unmeasured level", {64, 48}, 0, unmeasured, 1.0f},
        {"level outside the section", {64, 48}, 5, measured0, 1.0f},
        {"strength 0", {64, 48}, 0, measured0, 0.0f},
        {"equal thresholds at level 3", {70, 52}, 3, measured3, 1.0f},
        {"single block of set 0, no set 1", {8, 8}, 0, measuredStats(0, 0.5f, 1.0f), 1.0f},
        {"smaller than a block step", {5, 7}, 0, measured0, 1.0f},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const std::vector<float> p = randomPlane(tc.size, 1, -2.0f, 2.0f);
        const std::vector<float> q = randomPlane(tc.size, 2);
        const std::vector<float> r = run(tc.size, p, q, tc.level, tc.stats, 1.0f, tc.b);
        EXPECT_EQ(std::memcmp(r.data(), p.data(), p.size() * sizeof(float)), 0);
        // In place as well.
        std::vector<float> inPlace = p;
        SadBlockMatcher matcher(tc.size.width, tc.size.height, &stack);
        sadFilterLevel(matcher, inPlace.data(), q.data(), inPlace.data(), tc.level, tc.stats, 1.0f, tc.b);
        EXPECT_EQ(std::memcmp(inPlace.data(), p.data(), p.size() * sizeof(float)), 0);
    }
}

TEST_F(SadFilterLevelTest, FullWeightsRemoveAConstantPlaneCompletely) {
    // With every block weight 1 the block-matched average of a constant reproduces it wherever the
    // coverage normalisation is right, so the residual E vanishes.
    const NoiseStatistics stats = measuredStats(0, -10.0f, -9.0f);
    for (const Size size : {Size{64, 48}, Size{100, 70}, Size{33, 130}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const std::vector<float> p(static_cast<size_t>(size.width * size.height), 5.0f);
        const std::vector<float> q = randomPlane(size, 3);
        const std::vector<float> r = run(size, p, q, 0, stats, 1.0f, 1.0f);
        for (float v : r) ASSERT_NEAR(v, 0.0f, 2e-5f);
        // Strength 0.25 keeps three quarters of the input.
        const std::vector<float> blended = run(size, p, q, 0, stats, 1.0f, 0.25f);
        for (float v : blended) ASSERT_NEAR(v, 3.75f, 2e-5f);
    }
}

TEST_F(SadFilterLevelTest, FiltersANoisyLevel) {
    const Size size{96, 80};
    const std::vector<float> p = randomPlane(size, 4, -1.0f, 1.0f);
    const std::vector<float> q = randomPlane(size, 5);
    const std::vector<float> r = run(size, p, q, 0, measuredStats(0, 1.0f, 1.2f), 0.5f, 1.0f);
    double changed = 0.0;
    for (size_t i = 0; i < p.size(); ++i) {
        ASSERT_TRUE(std::isfinite(r[i]));
        changed += std::fabs(r[i] - p[i]);
    }
    EXPECT_GT(changed / static_cast<double>(p.size()), 0.01);
}

TEST_F(SadFilterLevelTest, StopAtEveryCheckLeavesTheOutputUntouched) {
    const Size size{64, 64};
    const std::vector<float> p = randomPlane(size, 6);
    const std::vector<float> q = randomPlane(size, 7);
    const NoiseStatistics stats = measuredStats(1, 1.0f, 1.2f);
    CountingNotifier never(0);
    run(size, p, q, 1, stats, 1.0f, 1.0f, &never);
    // After both matchings and after each of the passes 2, 3 and 4 of both sets.
    ASSERT_EQ(never.asked, 10);
    for (int stopAt = 1; stopAt <= never.asked; ++stopAt) {
        SCOPED_TRACE(stopAt);
        CountingNotifier notifier(stopAt);
        const std::vector<float> r = run(size, p, q, 1, stats, 1.0f, 1.0f, &notifier);
        EXPECT_EQ(notifier.asked, stopAt);
        for (float v : r) ASSERT_EQ(v, -123.0f);
    }
}

} // namespace
