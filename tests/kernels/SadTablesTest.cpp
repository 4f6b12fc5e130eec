/*
 * These tests check the SAD filter statics singleton and the builders behind it. The singleton
 * holds three neighbourhood tables, and each table has rings of offsets sorted by dy and then dx,
 * a tent window, a constant block and, for the first two tables, sector rows. Helper functions
 * find an offset's ring index and the sectors whose rows hold it. They also check that no sector
 * row stores an index twice and that each row holds the mirror of every offset in it. Further
 * tests call buildSadNeighbourhood and buildSadSectors directly, and check that each match
 * parameter set agrees with the table it points to.
 */
#include "kernels/SadTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "kernels/BlockPrimitives.h"

namespace {

using Offset = std::pair<int, int>;

// Ring index of (dx, dy), or -1.
int64_t ringIndex(const SadNeighbourhoodTable& t, int dx, int dy) {
    // The search is linear over the first ringCount entries and returns the lowest matching index.
    for (int64_t i = 0; i < t.ringCount; ++i)
        if (t.ringDx[i] == dx && t.ringDy[i] == dy) return i;
    return -1;
}

// An offset missing from the ring gives index -1, so the set is empty unless some row stores -1.
std::set<int64_t> sectorsHolding(const SadNeighbourhoodTable& t, int dx, int dy) {
    const int64_t i = ringIndex(t, dx, dy);
    std::set<int64_t> found;
    for (int64_t s = 0; s < t.sectorCount; ++s)
        for (int32_t k = 0; k < t.sectorSizes[s]; ++k)
            if (t.sector(s)[k] == i) found.insert(s);
    return found;
}

// Copying the sizes into a vector lets a whole layout be compared with one EXPECT_EQ.
std::vector<int64_t> sectorSizes(const SadNeighbourhoodTable& t) {
    return std::vector<int64_t>(t.sectorSizes, t.sectorSizes + t.sectorCount);
}

// Every row holds each index once and the mirror of each offset it holds.
void expectSectorsClosed(const SadNeighbourhoodTable& t) {
    for (int64_t s = 0; s < t.sectorCount; ++s) {
        const int32_t* row = t.sector(s);
        // The set drops repeats, so a size below sectorSizes[s] shows an index stored twice.
        const std::set<int32_t> members(row, row + t.sectorSizes[s]);
        EXPECT_EQ(static_cast<int64_t>(members.size()), t.sectorSizes[s]) << "sector " << s;
        for (int32_t i : members) {
            ASSERT_GE(i, 0);
            ASSERT_LT(i, t.ringCount);
            // A missing mirror gives -1, which the set cannot hold once every member has passed
            // ASSERT_GE.
            EXPECT_TRUE(members.count(static_cast<int32_t>(ringIndex(t, -t.ringDx[i], -t.ringDy[i]))))
                << "sector " << s << " lacks the mirror of (" << t.ringDx[i] << ", " << t.ringDy[i] << ")";
        }
    }
}

// Repeated calls must return the same object, and the first two match tables point into that
// object's own tables array.
TEST(SadTablesTest, SingletonIsRegisteredAndBuiltOnce) {
    EXPECT_EQ(gSADFilterStatics.order(), 1000);
    EXPECT_EQ(gSADFilterStatics.id(), 0x5C7109E1u);
    const SADFilterStatics& a = sadFilterStatics();
    EXPECT_EQ(&a, &sadFilterStatics());
    EXPECT_EQ(gSADFilterStatics.state(), BaseZIStatic::kCreated);
    EXPECT_EQ(a.matchTables[0], &a.tables[0]);
    EXPECT_EQ(a.matchTables[1], &a.tables[1]);
}

TEST(SadTablesTest, RingsHoldTheStatedOffsets) {
    const SADFilterStatics& st = sadFilterStatics();
    struct Case {
        int64_t count, pow2, radius, capacity;
    };
    // Each case gives the ring count, its power-of-two round-up, the radius and the allocated
    // capacity. For example, 852 rounds up to 1024, while the capacity of 896 only has to cover
    // the count.
    const Case cases[3] = {{224, 256, 8, 896}, {852, 1024, 16, 896}, {1840, 2048, 24, 1856}};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const SadNeighbourhoodTable& tab = st.tables[t];
        EXPECT_EQ(tab.ringCount, cases[t].count);
        EXPECT_EQ(tab.ring2Count, cases[t].count);
        EXPECT_EQ(tab.ringCountPow2, cases[t].pow2);
        EXPECT_EQ(tab.radius, cases[t].radius);
        EXPECT_EQ(tab.radius2, cases[t].radius);
        EXPECT_EQ(tab.capacity, cases[t].capacity);
        // ringDy shares ringDx's allocation and starts capacity entries after it.
        EXPECT_EQ(tab.ringDy, tab.ringDx + tab.capacity);
        // The zero offset is never part of a ring.
        EXPECT_EQ(ringIndex(tab, 0, 0), -1);
        for (int64_t i = 0; i < tab.ringCount; ++i) {
            // Both rings have the same radius here, so they hold the same entries in the same order.
            ASSERT_EQ(tab.ring2Dx[i], tab.ringDx[i]);
            ASSERT_EQ(tab.ring2Dy[i], tab.ringDy[i]);
            ASSERT_GE(ringIndex(tab, -tab.ringDx[i], -tab.ringDy[i]), 0) << "no mirror of entry " << i;
            if (i > 0) { // dy is the outer loop, dx the inner
                // The pairs are (dy, dx), so a strictly increasing order checks both the dy-outer,
                // dx-inner order and the absence of duplicates.
                const Offset prev{tab.ringDy[i - 1], tab.ringDx[i - 1]}, cur{tab.ringDy[i], tab.ringDx[i]};
                ASSERT_LT(prev, cur);
            }
        }
    }
    const SadNeighbourhoodTable& t0 = st.tables[0];
    EXPECT_GE(ringIndex(t0, 1, 0), 0);
    EXPECT_EQ(ringIndex(st.tables[1], 1, 0), -1); // minimum radius 2
    EXPECT_GE(ringIndex(t0, 8, 2), 0);            // 68 <= 72
    EXPECT_EQ(ringIndex(t0, 8, 3), -1);           // 73 > 72
    // At dy = -8 the first admitted dx is -2, because 4 + 64 = 68 fits within 72 while 9 + 64 = 73
    // does not.
    EXPECT_EQ(t0.ringDx[0], -2);
    EXPECT_EQ(t0.ringDy[0], -8);
}

TEST(SadTablesTest, WindowsAreTentsThatTileToOne) {
    const SADFilterStatics& st = sadFilterStatics();
    // Table 2 fills its constant block with 24 even though its window is 32 wide.
    const float constants[3] = {16.0f, 32.0f, 24.0f};
    const int64_t sizes[3] = {16, 32, 32};
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        const SadNeighbourhoodTable& tab = st.tables[t];
        // h is half the window side, and the tent peaks at (h, h).
        const int64_t n = tab.windowSize, h = n / 2;
        ASSERT_EQ(n, sizes[t]);
        EXPECT_FLOAT_EQ(tab.window[h * n + h], 1.0f);
        for (int64_t i = 0; i < n; ++i) {
            EXPECT_EQ(tab.window[i], 0.0f);     // row 0
            EXPECT_EQ(tab.window[i * n], 0.0f); // column 0
        }
        // Windows every h pixels cover each inner pixel four times; their weights sum to 1.
        for (int64_t r = 0; r < h; ++r)
            for (int64_t c = 0; c < h; ++c) {
                // These are the four samples that overlap one pixel when windows are placed every
                // h pixels in both directions.
                const float sum = tab.window[r * n + c] + tab.window[r * n + c + h] +
                                  tab.window[(r + h) * n + c] + tab.window[(r + h) * n + c + h];
                ASSERT_FLOAT_EQ(sum, 1.0f) << r << ", " << c;
            }
        for (int64_t i = 0; i < n * n; ++i) ASSERT_EQ(tab.constantBlock[i], constants[t]);
    }
    // In table 0 the peak is at (8, 8), and two pixels to its left the weight is 1 - 2/8 = 0.75.
    EXPECT_EQ(st.tables[0].window[8 * 16 + 6], 0.75f);
}

TEST(SadTablesTest, SectorSizesMatchTheLayout) {
    const SADFilterStatics& st = sadFilterStatics();
    const SadNeighbourhoodTable& t0 = st.tables[0];
    const SadNeighbourhoodTable& t1 = st.tables[1];
    EXPECT_EQ(t0.sectorCount, 8);
    EXPECT_EQ(t0.stripRadius, 8);
    EXPECT_EQ(sectorSizes(t0), (std::vector<int64_t>{66, 68, 70, 68, 66, 76, 70, 68}));
    EXPECT_EQ(t0.maxSectorSize, 76);
    // 76 rounds up to 96, the next multiple of 32, and to 128 as a power of two. For table 1, 132
    // gives 160 and 256.
    EXPECT_EQ(t0.maxSectorSizeRounded, 96);
    EXPECT_EQ(t0.maxSectorSizePow2, 128);

    EXPECT_EQ(t1.sectorCount, 16);
    EXPECT_EQ(t1.stripRadius, 16);
    EXPECT_EQ(sectorSizes(t1), (std::vector<int64_t>{118, 132, 126, 116, 128, 128, 126, 132, 118, 132, 126,
                                                     128, 128, 128, 126, 132}));
    EXPECT_EQ(t1.maxSectorSize, 132);
    EXPECT_EQ(t1.maxSectorSizeRounded, 160);
    EXPECT_EQ(t1.maxSectorSizePow2, 256);

    const SadNeighbourhoodTable& t2 = st.tables[2];
    // Table 2 gets no sectors, so its row pointers stay null.
    EXPECT_EQ(t2.sectorCount, 0);
    EXPECT_EQ(t2.sectorLists, nullptr);
    EXPECT_EQ(t2.sectorSizes, nullptr);

    expectSectorsClosed(t0);
    expectSectorsClosed(t1);

    // Rows are ordered by first arrival, each offset followed by its mirror.
    const int32_t* s0 = t0.sector(0);
    // Row 0 starts with (-8, -2), and each offset is followed at once by its mirror.
    EXPECT_EQ(s0[0], ringIndex(t0, -8, -2));
    EXPECT_EQ(s0[1], ringIndex(t0, 8, 2));
    EXPECT_EQ(s0[2], ringIndex(t0, -7, -2));
    EXPECT_EQ(s0[3], ringIndex(t0, 7, 2));
}

TEST(SadTablesTest, OffsetsOnSectorBordersAndShortOffsets) {
    const SADFilterStatics& st = sadFilterStatics();
    struct Case {
        int table, dx, dy;
        std::set<int64_t> sectors;
    };
    // Offsets on a border join both neighbouring sectors, (6, -6) joins three, and the short
    // offset (1, 0) joins all eight.
    const Case cases[] = {
        {0, 8, 0, {0, 1}},     {0, 0, 8, {4, 5}}, {0, 4, 4, {2, 3}},
        {0, 6, -6, {5, 6, 7}}, {1, 8, 8, {4, 5}}, {0, 1, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "table " << c.table << " (" << c.dx << ", " << c.dy << ")");
        const SadNeighbourhoodTable& t = st.tables[c.table];
        EXPECT_EQ(sectorsHolding(t, c.dx, c.dy), c.sectors);
        EXPECT_EQ(sectorsHolding(t, -c.dx, -c.dy), c.sectors); // mirrors travel together
    }
}

TEST(SadTablesTest, BuildersOnOtherParameters) {
    SadNeighbourhoodTable t;
    // m = 1, R = 1: the eight neighbours (1 <= d^2 <= 2), dy outer, dx inner.
    buildSadNeighbourhood(t, 1, 1, 2, 5.0f, 4, 64);
    ASSERT_EQ(t.ringCount, 8);
    const Offset expected[8] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    for (int i = 0; i < 8; ++i) EXPECT_EQ((Offset{t.ringDx[i], t.ringDy[i]}), expected[i]);
    EXPECT_EQ(t.ring2Count, 20); // R = 2: d^2 <= 6 leaves out the four (+-2, +-2)
    // The power of two follows the larger second ring, so 20 entries give 32 rather than the 8 of
    // the first ring.
    EXPECT_EQ(t.ringCountPow2, 32);
    EXPECT_EQ(t.window[2 * 4 + 2], 1.0f);
    // With a 4-wide window the peak is at (2, 2), and one row above it the weight is 0.5.
    EXPECT_EQ(t.window[1 * 4 + 2], 0.5f);
    EXPECT_EQ(t.constantBlock[15], 5.0f);

    // Rebuilding frees the previous arrays (the leak checker sees it) and a short capacity caps the rings.
    buildSadNeighbourhood(t, 1, 2, 2, 1.0f, 2, 5);
    // A capacity of 5 caps both rings, and building the neighbourhood leaves no sector rows.
    EXPECT_EQ(t.ringCount, 5);
    EXPECT_EQ(t.ring2Count, 5);
    EXPECT_EQ(t.sectorLists, nullptr);

    // Without overlap only the home sector and the (halved) strip rule place an offset: (8, 2), at 14
    // degrees, stays in its home sector 1 instead of also joining the nearer neighbour, sector 0.
    for (bool overlap : {true, false}) {
        buildSadSectors(t, 1, 8, 8, 8, overlap, 16.0f, 16);
        SCOPED_TRACE(overlap);
        expectSectorsClosed(t);
        EXPECT_EQ(t.stripRadius, 8);
        const int64_t biggest = *std::max_element(t.sectorSizes, t.sectorSizes + 8);
        // maxSectorSize only has to stay at or below the largest row size, and the rounded value
        // only has to cover it in steps of 32.
        EXPECT_LE(t.maxSectorSize, biggest);
        EXPECT_GE(t.maxSectorSizeRounded, t.maxSectorSize);
        EXPECT_EQ(t.maxSectorSizeRounded % 32, 0);
        if (!overlap) {
            EXPECT_EQ(sectorsHolding(t, 8, 2), (std::set<int64_t>{1}));
        } else {
            EXPECT_EQ(sectorsHolding(t, 8, 2), (std::set<int64_t>{0, 1}));
        }
    }
    // Releasing the table frees its arrays and resets both the pointers and the counts.
    t.release();
    EXPECT_EQ(t.ringDx, nullptr);
    EXPECT_EQ(t.ringCount, 0);
}

TEST(SadTablesTest, MatchParameterSetsFitTheirTables) {
    const SADFilterStatics& st = sadFilterStatics();
    // The fixed seed keeps the random byte planes the same on every run.
    std::mt19937 rng(7);
    std::vector<uint8_t> a(48 * 40), b(48 * 40);
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const SadMatchParams& p = kSadMatchParams[s];
        EXPECT_EQ(p.enabled, 1);
        EXPECT_EQ(p.tableIndex, s);
        const SadNeighbourhoodTable& t = *st.matchTables[p.tableIndex];
        // The table's window covers one block, its constant block is the match count (coverage), and
        // the search reach and sectors are the table's.
        EXPECT_EQ(p.blockSize, t.windowSize);
        // The float constant converts to a whole count, for example 16.0 gives 16 for set 0.
        EXPECT_EQ(p.matchCount1, static_cast<int64_t>(t.constantBlock[0]));
        EXPECT_EQ(p.searchRadius1, t.radius);
        EXPECT_EQ(p.searchRadius2, t.radius2);
        EXPECT_EQ(p.sectorCount, t.sectorCount);
        // For example, a block size of 16 gives 64 ranks.
        EXPECT_EQ(p.rankCount, 4 * p.blockSize);
        EXPECT_EQ(p.levelWeightHigh[0], 5.0f);
        EXPECT_EQ(p.levelWeightLow[3], 0.0f);
    }
    // The selected primitives work on the set's block size.
    EXPECT_EQ(kSadMatchParams[0].blockSad(a.data() + 3, b.data() + 5, 48),
              blockSad16x16(a.data() + 3, b.data() + 5, 48));
    EXPECT_EQ(kSadMatchParams[1].blockSad(a.data() + 3, b.data() + 5, 48),
              blockSad32x32(a.data() + 3, b.data() + 5, 48));
    EXPECT_EQ(kSadMatchParams[0].accumulateBlock, &accumulateWeighted16x16);
    EXPECT_EQ(kSadMatchParams[1].accumulateBlock, &accumulateWeighted32x32);
    EXPECT_EQ(kSadMatchParams[0].copyHalfBlock, &copyBlock32x8);
    EXPECT_EQ(kSadMatchParams[1].copyHalfBlock, &copyBlock64x16);
}

} // namespace
