/*
 * Checks the tile layouts built by setUp: the level hierarchy, each tile's inner and buffer
 * rectangles, table sizing, and the claim calls that hand tiles to CPU and GPU workers. Helpers
 * turn a Geometry into a setUp call, and checkLayout walks every level, checks parent and child
 * links, and checks that the finest inner rectangles cover the region exactly once. Typed tests
 * run the shared checks on both ghfq15 and zxv12u, while the plain tests pin down one type's
 * cutting, widening or table rules. Each claim test calls resetClaims after setUp and before any
 * claimNextTile, claimTileForGpu or returnTile, then reads the claimed flags and counters those
 * calls share.
 */
#include "engine/TileLayout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kAnyCapacity = std::numeric_limits<int64_t>::max();

// Field order matters because the cases below build Geometry by aggregate initialisation; one tile
// value serves as both tile width and tile height.
struct Geometry {
    int64_t frameWidth, frameHeight;
    int64_t tile, overlap, minExtent;
    int64_t regionX, regionY, regionWidth, regionHeight;
    int64_t splitParameter;
};

// Passes g.tile twice, so every layout under test uses square tile cells.
bool setUp(jnu1az& layout, const Geometry& g) {
    return layout.setUp(g.frameWidth, g.frameHeight, g.tile, g.tile, g.overlap, g.minExtent, g.regionX,
                        g.regionY, g.regionWidth, g.regionHeight, g.splitParameter);
}

Geometry wholeFrame(int64_t width, int64_t height, int64_t tile, int64_t overlap, int64_t splitParameter) {
    // Whole-frame geometry: the region is the full frame and the minimum extent is fixed at 48.
    return Geometry{width, height, tile, overlap, 48, 0, 0, width, height, splitParameter};
}

std::vector<int64_t> levelCounts(const jnu1az& layout) {
    std::vector<int64_t> counts;
    // Levels are numbered from 1 up to lastLevel inclusive, so element 0 of the result is the
    // count of level 1.
    for (int64_t l = 1; l <= layout.lastLevel; ++l) counts.push_back(layout.level(l).count);
    return counts;
}

// One axis of a tile: buffer inside the frame, inner inside the buffer, margins as wide as the overlap
// wherever the frame allows (the left one may be wider, to reach the minimum extent).
void checkAxis(int64_t bufferStart, int64_t bufferLength, int64_t innerStart, int64_t innerLength,
               int64_t innerOffset, int64_t frameLength, int64_t overlap, int64_t minExtent) {
    EXPECT_GE(bufferStart, 0);
    EXPECT_LE(bufferStart + bufferLength, frameLength);
    EXPECT_EQ(innerStart - bufferStart, innerOffset);
    const int64_t left = innerOffset;
    // Right margin is the buffer's end minus the inner end; it must equal the overlap unless the
    // frame ends first, e.g. an inner span ending at pixel 257 of a 257-wide frame gets min(8, 0)
    // = 0.
    const int64_t right = bufferStart + bufferLength - innerStart - innerLength;
    EXPECT_EQ(right, std::min(overlap, frameLength - innerStart - innerLength));
    // Only a lower bound on the left margin, because the buffer may be widened leftwards to reach
    // the minimum extent.
    EXPECT_GE(left, std::min(overlap, innerStart));
    // A buffer is widened to exactly the minimum extent unless the frame's start stops it.
    if (left > overlap) {
        EXPECT_TRUE(bufferLength == minExtent || bufferStart == 0);
    }
    if (bufferLength < minExtent) {
        EXPECT_EQ(bufferStart, 0);
    }
}

// Structure and geometry of every tile; the finest inner rectangles cover the region exactly once.
void checkLayout(jnu1az& layout, const Geometry& g) {
    ASSERT_GE(layout.lastLevel, 1);
    ASSERT_LE(layout.tileCount, layout.capacity);
    EXPECT_EQ(layout.level(1).count, 1);
    // Running sum of the counts of earlier levels, used to check that all levels sit back to back
    // in one table.
    int64_t index = 0;
    for (int64_t l = 1; l <= layout.lastLevel; ++l) {
        const TileLevel& level = layout.level(l);
        // Level l must start right after the last tile of level l - 1, so tiles() + index is its
        // first record.
        ASSERT_EQ(level.first, layout.tiles() + index) << "level " << l << " does not follow the one before";
        index += level.count;
        for (int64_t i = 0; i < level.count; ++i) {
            const TileRecord& t = level.first[i];
            SCOPED_TRACE(testing::Message() << "level " << l << " tile " << i);
            checkAxis(t.bufferX, t.bufferWidth, t.innerX, t.innerWidth, t.innerOffsetX, g.frameWidth,
                      g.overlap, g.minExtent);
            checkAxis(t.bufferY, t.bufferHeight, t.innerY, t.innerHeight, t.innerOffsetY, g.frameHeight,
                      g.overlap, g.minExtent);
            if (l == 1) {
                EXPECT_EQ(t.parent, nullptr);
            } else {
                ASSERT_NE(t.parent, nullptr);
                EXPECT_GE(t.parent, layout.level(l - 1).first);
                // A parent must lie inside the previous level's slice of the table.
                EXPECT_LT(t.parent, layout.level(l - 1).first + layout.level(l - 1).count);
            }
            if (l == layout.lastLevel) {
                EXPECT_EQ(t.childCount, 0);
                EXPECT_LE(t.innerWidth, g.tile);
                EXPECT_LE(t.innerHeight, g.tile);
                // The bufferPixels bound is checked on finest buffers only, since coarser buffers
                // are larger.
                EXPECT_LE(t.bufferWidth * t.bufferHeight, layout.bufferPixels);
                continue;
            }
            // The children tile the parent's inner rectangle without gaps or overlaps.
            ASSERT_GE(t.childCount, 1);
            int64_t area = 0;
            for (int64_t c = 0; c < t.childCount; ++c) {
                const TileRecord& child = t.children[c];
                EXPECT_EQ(child.parent, &t);
                EXPECT_GE(child.innerX, t.innerX);
                EXPECT_GE(child.innerY, t.innerY);
                EXPECT_LE(child.innerX + child.innerWidth, t.innerX + t.innerWidth);
                EXPECT_LE(child.innerY + child.innerHeight, t.innerY + t.innerHeight);
                area += child.innerWidth * child.innerHeight;
            }
            // Containment plus equal area ties the children to the parent's inner rectangle; the
            // per-pixel pass below checks the finest level directly.
            EXPECT_EQ(area, t.innerWidth * t.innerHeight);
        }
    }
    EXPECT_EQ(index, layout.tileCount);

    // One hit counter per frame pixel, row-major with stride frameWidth.
    std::vector<uint8_t> hits(static_cast<size_t>(g.frameWidth * g.frameHeight), 0);
    const TileLevel& finest = layout.finestLevel();
    for (int64_t i = 0; i < finest.count; ++i) {
        const TileRecord& t = finest.first[i];
        for (int64_t y = t.innerY; y < t.innerY + t.innerHeight; ++y)
            for (int64_t x = t.innerX; x < t.innerX + t.innerWidth; ++x) ++hits[y * g.frameWidth + x];
    }
    int64_t wrong = 0;
    for (int64_t y = 0; y < g.frameHeight; ++y)
        for (int64_t x = 0; x < g.frameWidth; ++x) {
            const bool inRegion = x >= g.regionX && x < g.regionX + g.regionWidth && y >= g.regionY &&
                                  y < g.regionY + g.regionHeight;
            // A pixel counts as wrong if it is inside the region and not hit exactly once, or
            // outside and hit at all.
            wrong += hits[y * g.frameWidth + x] != (inRegion ? 1 : 0);
        }
    EXPECT_EQ(wrong, 0) << "pixels kept zero or several times, or outside the region";
}

template <class Layout> class TileLayoutKinds : public testing::Test {};
using LayoutKinds = testing::Types<ghfq15, zxv12u>;
// Every TYPED_TEST below runs once with ghfq15 and once with zxv12u.
TYPED_TEST_SUITE(TileLayoutKinds, LayoutKinds);

TYPED_TEST(TileLayoutKinds, HdRegionWith256TilesGivesTheLevelsOfTheSplit) {
    TypeParam layout;
    // 1920 / 256 rounds up to 8 columns and 1080 / 256 to 5 rows, giving the 40 finest tiles;
    // coarser levels double from 1, so the total is 1 + 2 + 4 + 8 + 16 + 32 + 40 = 103.
    const Geometry g = wholeFrame(1920, 1080, 256, 32, 4);
    ASSERT_TRUE(setUp(layout, g));
    EXPECT_EQ(levelCounts(layout), (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 40}));
    EXPECT_EQ(layout.tileCount, 103);
    // 160 equals 8 columns times 5 rows times the split parameter 4, and 320 * 320 is the tile
    // plus an overlap of 32 on each side.
    EXPECT_EQ(layout.capacity, 160);
    EXPECT_EQ(layout.bufferPixels, 320 * 320);
    checkLayout(layout, g);

    const Geometry three = wholeFrame(1920, 1080, 256, 32, 3);
    // Calls setUp again on the same object, so a layout must be rebuildable; with split 3 level 2
    // holds three tiles but the finest grid stays 8 by 5.
    ASSERT_TRUE(setUp(layout, three));
    EXPECT_EQ(layout.level(2).count, 3);
    EXPECT_EQ(layout.finestLevel().count, 40);
    checkLayout(layout, three);
}

TYPED_TEST(TileLayoutKinds, FrameSizesAreCoveredExactlyOnce) {
    // Covers a 1 by 1 frame, sizes that are not tile multiples, frames narrower than the minimum
    // extent, an overlap of 128 on a 160 tile, a split of 6, and regions placed inside a larger
    // frame.
    const Geometry cases[] = {
        wholeFrame(1, 1, 96, 12, 1),
        wholeFrame(33, 17, 96, 12, 1),
        wholeFrame(47, 300, 96, 12, 2),
        wholeFrame(721, 405, 96, 12, 1),
        wholeFrame(721, 405, 80, 16, 6),
        wholeFrame(1918, 1078, 96, 12, 1),
        wholeFrame(1918, 1078, 80, 8, 3),
        wholeFrame(1918, 1078, 160, 128, 4),
        wholeFrame(257, 256, 256, 8, 1),
        wholeFrame(5000, 97, 96, 12, 2),
        wholeFrame(97, 5000, 96, 12, 5),
        // A region inside a larger frame takes its margins from outside the region.
        Geometry{300, 200, 32, 16, 48, 50, 30, 130, 90, 1},
        Geometry{300, 200, 32, 16, 48, 270, 190, 30, 10, 2},
        Geometry{64, 64, 8, 2, 48, 20, 20, 30, 30, 3},
    };
    for (const Geometry& g : cases) {
        SCOPED_TRACE(testing::Message() << g.frameWidth << "x" << g.frameHeight << " region " << g.regionX
                                        << "," << g.regionY << " " << g.regionWidth << "x" << g.regionHeight
                                        << " tile " << g.tile << " split " << g.splitParameter);
        TypeParam layout;
        ASSERT_TRUE(setUp(layout, g));
        checkLayout(layout, g);
    }
}

// A tile wider than a tile cell is cut across its width only when it is wider than high: a square is cut
// across its height, like a tile whose width already fits.
TEST(TileLayout, TilesAreCutAcrossTheirWidthOnlyWhenWiderThanHigh) {
    struct Rect {
        int64_t x, y, width, height;
    };
    struct Case {
        int64_t width, height;
        int64_t level; // the level whose first two tiles are shown
        // Both expected rectangles start on multiples of 256, so every cut in these cases falls on
        // the tile grid.
        Rect parts[2]; // inner rectangles
    };
    // In 300x300 the square is cut across its height into 256 and 44 rows; 513x512 is wider than
    // high, so it is cut across its width into 256 and 257 columns.
    const Case cases[] = {
        {512, 512, 2, {{0, 0, 512, 256}, {0, 256, 512, 256}}},
        {300, 300, 2, {{0, 0, 300, 256}, {0, 256, 300, 44}}},
        {513, 512, 2, {{0, 0, 256, 512}, {256, 0, 257, 512}}},
        {512, 513, 2, {{0, 0, 512, 256}, {0, 256, 512, 257}}},
        {200, 600, 2, {{0, 0, 200, 512}, {0, 512, 200, 88}}},
        // The halves of level 2 are squares.
        {1024, 512, 3, {{0, 0, 512, 256}, {0, 256, 512, 256}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " level " << c.level);
        ghfq15 layout;
        // Split parameter 1 and overlap 8 with 256 tiles; ghfq15 is the only type checked here.
        const Geometry g = wholeFrame(c.width, c.height, 256, 8, 1);
        ASSERT_TRUE(setUp(layout, g));
        ASSERT_GE(layout.lastLevel, c.level);
        ASSERT_GE(layout.level(c.level).count, 2);
        for (int i = 0; i < 2; ++i) {
            const TileRecord& t = layout.level(c.level).first[i];
            EXPECT_EQ(t.innerX, c.parts[i].x) << "tile " << i;
            EXPECT_EQ(t.innerY, c.parts[i].y) << "tile " << i;
            EXPECT_EQ(t.innerWidth, c.parts[i].width) << "tile " << i;
            EXPECT_EQ(t.innerHeight, c.parts[i].height) << "tile " << i;
        }
        checkLayout(layout, g);
    }
}

TEST(TileLayout, OneWideTileIsWidenedToTheMinimumExtentLeftwards) {
    ghfq15 layout;
    // Frame 257 wide with tile 256 gives two finest tiles: one 256 wide and one a single pixel
    // wide.
    ASSERT_TRUE(setUp(layout, wholeFrame(257, 256, 256, 8, 1)));
    ASSERT_EQ(levelCounts(layout), (std::vector<int64_t>{1, 2}));
    const TileRecord& wide = layout.level(2).first[0];
    const TileRecord& thin = layout.level(2).first[1];
    EXPECT_EQ(wide.innerWidth, 256);
    EXPECT_EQ(wide.bufferX, 0);
    // The wide tile's right margin is min(8, 1) = 1 pixel and its left margin is 0, so its buffer
    // spans 257.
    EXPECT_EQ(wide.bufferWidth, 257);
    EXPECT_EQ(thin.innerX, 256);
    EXPECT_EQ(thin.innerWidth, 1);
    EXPECT_EQ(thin.bufferWidth, 48);
    // The thin tile has no room on its right, so its buffer is widened leftwards to 48: it starts
    // at 257 - 48 = 209, which puts the inner pixel at offset 47.
    EXPECT_EQ(thin.bufferX, 209);
    EXPECT_EQ(thin.innerOffsetX, 47);

    // Near the frame's start the widening stops at pixel 0, and a frame narrower than the minimum
    // extent gives buffers of the whole frame.
    ASSERT_TRUE(layout.setUp(300, 300, 10, 10, 8, 48, 10, 0, 5, 5, 1));
    EXPECT_EQ(layout.tiles()[0].bufferX, 0);
    EXPECT_EQ(layout.tiles()[0].innerOffsetX, 10);
    EXPECT_EQ(layout.tiles()[0].bufferWidth, 23);
    // Frame 33x17 is below the minimum extent of 48 in both directions, so the buffer is the whole
    // frame.
    ASSERT_TRUE(setUp(layout, wholeFrame(33, 17, 96, 12, 1)));
    EXPECT_EQ(layout.tiles()[0].bufferWidth, 33);
    EXPECT_EQ(layout.tiles()[0].bufferHeight, 17);
}

// The spatial layout over a whole frame: record counts of real frame sizes, which outgrow any small
// fixed table, and a table that grows when a larger frame comes and is reused for smaller ones.
TEST(TileLayout, SpatialLayoutHoldsEveryTileOfLargeFrames) {
    struct Case {
        int64_t width, height, tiles;
    };
    // A tile count of -1 means the count is not checked for that size; checkLayout still runs.
    const Case cases[] = {{1920, 1080, 703}, {3840, 2160, 2751}, {7680, 4320, -1}, {8192, 8192, -1}};
    zxv12u layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const Geometry g = wholeFrame(c.width, c.height, 96, 12, 1);
        ASSERT_TRUE(setUp(layout, g));
        if (c.tiles >= 0) {
            EXPECT_EQ(layout.tileCount, c.tiles);
        }
        checkLayout(layout, g);
    }

    const TileRecord* table = layout.tiles();
    const int64_t capacity = layout.capacity;
    // After the 8192x8192 setUp, a smaller frame must reuse the same table pointer and capacity
    // instead of shrinking it.
    ASSERT_TRUE(setUp(layout, wholeFrame(1920, 1080, 96, 12, 1)));
    EXPECT_EQ(layout.tiles(), table);
    EXPECT_EQ(layout.capacity, capacity);
    EXPECT_EQ(layout.tileCount, 703);
}

TEST(TileLayout, TemporalLayoutTableFollowsTheRegion) {
    ghfq15 layout;
    // Capacity is columns times rows times the split: 3840 / 80 = 48, 2160 / 80 = 27, times 4.
    ASSERT_TRUE(setUp(layout, wholeFrame(3840, 2160, 80, 16, 4)));
    EXPECT_EQ(layout.capacity, 48 * 4 * 27);
    ASSERT_TRUE(setUp(layout, wholeFrame(1920, 1080, 80, 16, 4)));
    EXPECT_EQ(layout.capacity, 24 * 4 * 14);
    checkLayout(layout, wholeFrame(1920, 1080, 80, 16, 4));
}

// The capacity rule has to hold for every size, including the copies of tiles that finish early.
TEST(TileLayout, TableCapacityHoldsEverySplit) {
    zxv12u layout;
    // Sweeps about 36 widths and 32 heights with both split values, reusing one layout for every
    // setUp.
    for (int64_t width = 1; width <= 1300; width += 37)
        for (int64_t height = 1; height <= 1300; height += 41)
            for (int64_t split : {1, 3}) {
                ASSERT_TRUE(layout.setUp(width, height, 16, 16, 4, 48, 0, 0, width, height, split))
                    << width << "x" << height << " split " << split;
                // tableCapacityFor is called on the class with no layout, so it bounds the tile
                // count from frame and tile size alone.
                ASSERT_LE(layout.tileCount, jnu1az::tableCapacityFor(width, height, 16, 16));
                // Finest count is the rounded-up grid, e.g. 38x42 gives 3 * 3 = 9 cells of 16.
                ASSERT_EQ(layout.finestLevel().count, ((width + 15) / 16) * ((height + 15) / 16));
            }
}

TEST(TileLayout, RefusedSetUpLeavesAnEmptyLayout) {
    // Zero region width, a region past the frame edge, a negative region start, a zero tile and a
    // negative overlap must each make setUp return false.
    const Geometry refused[] = {
        Geometry{100, 100, 32, 8, 48, 0, 0, 0, 100, 1},    // empty region
        Geometry{100, 100, 32, 8, 48, 10, 0, 100, 100, 1}, // region leaves the frame
        Geometry{100, 100, 32, 8, 48, -1, 0, 50, 50, 1},
        Geometry{100, 100, 0, 8, 48, 0, 0, 100, 100, 1}, // no tile size
        Geometry{100, 100, 32, -1, 48, 0, 0, 100, 100, 1},
    };
    for (const Geometry& g : refused) {
        ghfq15 layout;
        // Each refused setUp comes after a successful one, so a refusal must clear state left by
        // the earlier layout.
        ASSERT_TRUE(setUp(layout, wholeFrame(500, 500, 64, 8, 1)));
        EXPECT_FALSE(setUp(layout, g));
        EXPECT_EQ(layout.tileCount, 0);
        EXPECT_EQ(layout.lastLevel, 0);
        layout.resetClaims();
        EXPECT_EQ(layout.claimNextTile(), nullptr);
        EXPECT_EQ(layout.claimTileForGpu(kAnyCapacity, 0), nullptr);
        // An empty layout reports all tiles claimed, so workers waiting on it stop at once.
        EXPECT_TRUE(layout.allTilesClaimed());
    }
}

TEST(TileLayoutClaims, RegionOfOneTileIsHandedOutOnce) {
    ghfq15 layout;
    // A 90x60 frame fits inside one 96 cell, so the layout is a single tile that is both root and
    // finest.
    ASSERT_TRUE(setUp(layout, wholeFrame(90, 60, 96, 12, 4)));
    ASSERT_EQ(layout.lastLevel, 1);
    TileRecord* only = layout.tiles();

    layout.resetClaims();
    EXPECT_FALSE(layout.allTilesClaimed());
    EXPECT_EQ(layout.claimNextTile(), only);
    EXPECT_EQ(layout.claimNextTile(), nullptr);
    EXPECT_TRUE(layout.allTilesClaimed());

    layout.resetClaims();
    int64_t number = -1;
    // The optional third argument receives 0 for this first GPU claim.
    EXPECT_EQ(layout.claimTileForGpu(kAnyCapacity, 0, &number), only);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(layout.claimTileForGpu(kAnyCapacity, 0), nullptr);
    EXPECT_EQ(layout.claimNextTile(), nullptr);
}

class HdClaims : public testing::Test {
protected:
    void SetUp() override {
        // Split 1 on the HD frame; each test starts with all claims reset.
        ASSERT_TRUE(setUp(layout, wholeFrame(1920, 1080, 256, 32, 1)));
        layout.resetClaims();
    }
    static bool isAncestor(const TileRecord* maybe, const TileRecord* of) {
        // Walks parent links from of's parent upwards, so a tile is never its own ancestor.
        for (const TileRecord* t = of->parent; t; t = t->parent)
            if (t == maybe) return true;
        return false;
    }
    static int64_t area(const TileRecord* t) { return t->bufferWidth * t->bufferHeight; }
    ghfq15 layout;
};

TEST_F(HdClaims, GpuClaimOfTheWholeRegionLeavesNothingForCpus) {
    // tiles()[0] is the level-1 root; claiming it covers the whole region, so CPUs get nothing and
    // the counter rises by one.
    EXPECT_EQ(layout.claimTileForGpu(kAnyCapacity, 0), layout.tiles());
    EXPECT_EQ(layout.claimNextTile(), nullptr);
    EXPECT_TRUE(layout.allTilesClaimed());
    EXPECT_EQ(layout.claimedCount.load(), 1);
}

TEST_F(HdClaims, GpuNeverTakesAnAncestorOfACpuTile) {
    TileRecord* cpuTile = layout.claimNextTile();
    ASSERT_NE(cpuTile, nullptr);
    int64_t claims = 0;
    // Keeps claiming until nullptr; no GPU claim may contain the tile a CPU already holds.
    while (TileRecord* t = layout.claimTileForGpu(kAnyCapacity, 0)) {
        EXPECT_FALSE(isAncestor(t, cpuTile));
        EXPECT_NE(t, cpuTile);
        ++claims;
    }
    EXPECT_GT(claims, 0);
    EXPECT_TRUE(layout.allTilesClaimed());
    EXPECT_EQ(layout.claimNextTile(), nullptr);
}

TEST_F(HdClaims, FirstTwoGpuClaimsTakeTheLargestFittingTileThenTheFirst) {
    // Capacity of a level-3 buffer: level 1 and 2 do not fit.
    const TileLevel& third = layout.level(3);
    int64_t capacity = 0;
    // Capacity is the largest level-3 buffer area, so every level-2 buffer is too large, as the
    // next line asserts.
    for (int64_t i = 0; i < third.count; ++i) capacity = std::max(capacity, area(&third.first[i]));
    for (int64_t i = 0; i < layout.level(2).count; ++i) ASSERT_GT(area(&layout.level(2).first[i]), capacity);

    // Each of the first two attempts takes the largest free buffer that fits, first on equal areas.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TileRecord* largest = nullptr;
        for (TileRecord* t = layout.tiles(); t < layout.tiles() + layout.tileCount; ++t)
            if (t->claimed == 0 && area(t) <= capacity && (!largest || area(t) > area(largest))) largest = t;
        EXPECT_EQ(layout.claimTileForGpu(capacity, 0), largest) << "attempt " << attempt;
    }
    // From the third attempt on, the scan takes the first free fitting tile in table order.
    TileRecord* thirdClaim = layout.claimTileForGpu(capacity, 0);
    ASSERT_NE(thirdClaim, nullptr);
    for (TileRecord* t = layout.tiles(); t < thirdClaim; ++t)
        EXPECT_TRUE(t->claimed == 1 || area(t) > capacity) << "tile " << (t - layout.tiles()) << " skipped";

    // A fitting tile below the minimum area is not claimed.
    const int64_t before = layout.claimedCount.load();
    EXPECT_EQ(layout.claimTileForGpu(capacity, kAnyCapacity), nullptr);
    EXPECT_EQ(layout.claimedCount.load(), before);
}

TEST_F(HdClaims, ReturnedCoarseTileIsClaimableAgainByCpus) {
    TileRecord* coarse = &layout.level(2).first[0];
    // Capacity is exactly this tile's buffer area, so the first fitting tile is the first level-2
    // tile.
    const int64_t capacity = area(coarse);
    int64_t number = -1;
    ASSERT_EQ(layout.claimTileForGpu(capacity, 0, &number), coarse);
    EXPECT_EQ(number, 0);

    // Everything else goes to a CPU; the returned tile's pieces come back after it.
    std::vector<TileRecord*> cpu;
    while (TileRecord* t = layout.claimNextTile()) cpu.push_back(t);
    EXPECT_TRUE(layout.allTilesClaimed());
    // Returning the tile clears only its own claim; the root claimed by CPUs stays claimed.
    layout.returnTile(coarse);
    EXPECT_EQ(coarse->claimed, 0);
    EXPECT_EQ(layout.tiles()[0].claimed, 1) << "ancestors stay claimed";
    EXPECT_FALSE(layout.allTilesClaimed());

    int64_t pixels = 0;
    int64_t reclaimed = 0;
    // Only descendants of the returned tile remain free, and their inner pixels must add up to its
    // inner area.
    while (TileRecord* t = layout.claimNextTile()) {
        EXPECT_TRUE(isAncestor(coarse, t));
        pixels += t->innerWidth * t->innerHeight;
        ++reclaimed;
    }
    EXPECT_EQ(pixels, coarse->innerWidth * coarse->innerHeight);
    // The returned GPU claim no longer counts: the total is the CPU claims before and after the
    // return.
    EXPECT_EQ(layout.claimedCount.load(), static_cast<int64_t>(cpu.size()) + reclaimed);
}

TEST(TileLayoutClaims, GpuScanStartsAtTheFirstLevelWithEnoughTiles) {
    ghfq15 layout;
    // Levels 1, 2, 4, 8, 16, 32, 40 tiles: with the work split in four, GPU claims start at level 3.
    ASSERT_TRUE(setUp(layout, wholeFrame(1920, 1080, 256, 32, 4)));
    layout.resetClaims();
    // With split 4 the cursor points at level 3, the first level with at least 4 tiles (1, 2, 4).
    EXPECT_EQ(layout.gpuCursor.load(), 3);
    EXPECT_EQ(layout.claimTileForGpu(kAnyCapacity, 0), layout.level(3).first);

    // No coarse level has enough tiles: claims start at the finest level.
    ASSERT_TRUE(setUp(layout, wholeFrame(512, 256, 256, 32, 4)));
    layout.resetClaims();
    EXPECT_EQ(layout.gpuCursor.load(), 1);
    EXPECT_EQ(layout.claimTileForGpu(kAnyCapacity, 0), layout.level(2).first);
}

// Workers of both kinds at once, one of them giving a tile back: every finest tile is processed once.
TEST(TileLayoutClaims, ConcurrentWorkersProcessEveryTileOnce) {
    ghfq15 layout;
    ASSERT_TRUE(setUp(layout, wholeFrame(1918, 1078, 96, 12, 4)));
    const TileLevel& finest = layout.finestLevel();
    for (int round = 0; round < 5; ++round) {
        layout.resetClaims();
        // Atomic counters because several threads mark finest tiles at once; each must end at
        // exactly 1.
        std::vector<std::atomic<int>> done(static_cast<size_t>(finest.count));
        auto markFinest = [&](auto&& self, const TileRecord* t) -> void {
            if (t->childCount == 0) {
                // Finest tiles are contiguous, so a leaf's index is its offset from finest.first.
                done[static_cast<size_t>(t - finest.first)].fetch_add(1);
                return;
            }
            for (int64_t c = 0; c < t->childCount; ++c) self(self, &t->children[c]);
        };
        auto gpuWorker = [&](int64_t capacity, bool giveOneBack) {
            while (TileRecord* t = layout.claimTileForGpu(capacity, 0)) {
                if (giveOneBack) {
                    giveOneBack = false;
                    // The first claim of this worker goes back unprocessed; some worker, this one
                    // included, must claim it or its pieces again.
                    layout.returnTile(t);
                    continue;
                }
                markFinest(markFinest, t);
            }
        };
        auto cpuWorker = [&] {
            while (TileRecord* t = layout.claimNextTile()) markFinest(markFinest, t);
        };
        std::vector<std::thread> workers;
        // Two GPU workers with different capacities and two CPU workers race on the same layout;
        // five rounds reuse it through resetClaims.
        workers.emplace_back(gpuWorker, 400 * 400, true);
        workers.emplace_back(gpuWorker, 700 * 700, false);
        workers.emplace_back(cpuWorker);
        workers.emplace_back(cpuWorker);
        for (std::thread& w : workers) w.join();

        EXPECT_TRUE(layout.allTilesClaimed());
        for (int64_t i = 0; i < finest.count; ++i)
            ASSERT_EQ(done[static_cast<size_t>(i)].load(), 1) << "round " << round << " finest tile " << i;
    }
}

} // namespace
