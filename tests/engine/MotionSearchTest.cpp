// The CPU block motion search on level planes built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "MotionSearchSupport.h"
#include "VectorLevels.h"
#include "core/ProcessorTopology.h"
#include "engine/MotionSearch.h"
#include "engine/TemporalFilterContext.h"

namespace {

using namespace motiontest;

MotionBlock blockAt(int32_t x, int32_t y, int32_t dx = 0, int32_t dy = 0) {
    MotionBlock block{};
    block.x = x;
    block.y = y;
    block.dx = dx;
    block.dy = dy;
    for (int k = 0; k < 4; ++k) {
        block.candidateDx[k] = dx;
        block.candidateDy[k] = dy;
    }
    return block;
}

// Every level-0 block whose match lies wholly inside the frame has the vector, with error 0.
void expectShiftFound(const SearchState& s, int32_t dx, int32_t dy) {
    const int64_t w = s.state.levelPlanes[kCurrentSlot][0].width;
    const int64_t h = s.state.levelPlanes[kCurrentSlot][0].height;
    int64_t checked = 0;
    for (const MotionBlock& b : s.blocks[0]) {
        if (b.x + dx < 0 || b.x + dx > w - 16 || b.y + dy < 0 || b.y + dy > h - 16) continue;
        EXPECT_EQ(b.dx, dx) << "block " << b.x << "," << b.y;
        EXPECT_EQ(b.dy, dy) << "block " << b.x << "," << b.y;
        EXPECT_EQ(b.error, 0u) << "block " << b.x << "," << b.y;
        ++checked;
    }
    EXPECT_GT(checked, static_cast<int64_t>(s.blocks[0].size()) / 2);
}

TEST(MotionSearch, FindsAShiftWithinReachOnOneLevel) {
    SearchState s;
    setShiftedPyramid(s, 1, 96, 80, 3, -2, 11);
    s.searchAll();
    expectShiftFound(s, 3, -2);
}

TEST(MotionSearch, FindsALargeShiftThroughThePyramid) {
    // 12 pixels is far beyond one level's reach; the coarsest level sees 3.
    SearchState s;
    setShiftedPyramid(s, 3, 256, 192, 12, -8, 12);
    s.searchAll();
    expectShiftFound(s, 12, -8);
}

TEST(MotionSearch, LastBlockColumnAndRowEndAtTheLevelEdge) {
    SearchState s;
    const Pixels frame = smoothTexture(200, 120, 13);
    s.setPyramid(3, 200, 120, frame, frame); // 200 x 120, 100 x 60, 50 x 30
    s.searchAll();
    for (int64_t l = 0; l < 3; ++l) {
        const int64_t w = s.state.levelPlanes[kCurrentSlot][l].width;
        const int64_t h = s.state.levelPlanes[kCurrentSlot][l].height;
        const int64_t bw = s.state.blocksWide[l];
        for (int64_t i = 0; i < s.state.blocksHigh[l]; ++i)
            for (int64_t j = 0; j < bw; ++j) {
                const MotionBlock& b = s.blocks[l][i * bw + j];
                EXPECT_EQ(b.x, std::min(16 * j, w - 16));
                EXPECT_EQ(b.y, std::min(16 * i, h - 16));
                // Identical frames: no motion anywhere.
                EXPECT_EQ(b.dx, 0);
                EXPECT_EQ(b.dy, 0);
                EXPECT_EQ(b.error, 0u);
            }
        EXPECT_EQ(s.blocks[l].back().x, w - 16) << "level " << l;
        EXPECT_EQ(s.blocks[l].back().y, h - 16) << "level " << l;
    }
    EXPECT_EQ(s.blocks[0].back().x, 184);
    EXPECT_EQ(s.blocks[2].back().x, 34);
}

TEST(MotionSearch, PredictionOutsideTheValidRange) {
    struct Case {
        const char* name;
        int32_t candidateDx;
        int32_t candidateDy;
        int32_t dx, dy;
        uint32_t error;
    };
    // The plane is 64 x 64 and moved by (3, -2); the block sits at (16, 16) and predicts (100, 0).
    const Case cases[] = {
        {"no other candidate", 100, 0, 100, 0, kNoMatchError},
        {"candidate outside too", -40, 0, 100, 0, kNoMatchError},
        {"candidate inside, refined to the match", 5, -2, 3, -2, 0},
    };
    SearchState s;
    setShiftedPyramid(s, 1, 64, 64, 3, -2, 14);
    for (const Case& c : cases) {
        MotionBlock block = blockAt(16, 16, 100, 0);
        block.candidateDx[2] = c.candidateDx;
        block.candidateDy[2] = c.candidateDy;
        const MotionBlock out = s.searchOne(block);
        EXPECT_EQ(out.dx, c.dx) << c.name;
        EXPECT_EQ(out.dy, c.dy) << c.name;
        EXPECT_EQ(out.error, c.error) << c.name;
    }
}

TEST(MotionSearch, PositionsAtAndJustPastTheEdgesOfTheValidRange) {
    // A 16 x 16 window may start from -8 to 64 - 8 = 56 on each axis of a 64 x 64 level; the block sits
    // at (16, 16). Flat planes give every valid position the SAD 16 x 16 x 10, so nothing moves a vector
    // and the 32 x 32 check (out of its own range at these vectors) leaves it too.
    struct Case {
        int32_t dx, dy;                   // the prediction
        int32_t candidateDx, candidateDy; // candidate 2; the others repeat the prediction
        int32_t expectedDx, expectedDy;
        uint32_t error;
    };
    constexpr uint32_t kFlatSad = 2560;
    const Case cases[] = {
        {40, 0, 40, 0, 40, 0, kFlatSad},
        {41, 0, 41, 0, 41, 0, kNoMatchError},
        {-24, 0, -24, 0, -24, 0, kFlatSad},
        {-25, 0, -25, 0, -25, 0, kNoMatchError},
        {0, 40, 0, 40, 0, 40, kFlatSad},
        {0, 41, 0, 41, 0, 41, kNoMatchError},
        {0, -24, 0, -24, 0, -24, kFlatSad},
        {0, -25, 0, -25, 0, -25, kNoMatchError},
        // An invalid prediction: a candidate at the edge is taken, one past it is not.
        {100, 0, 40, 40, 40, 40, kFlatSad},
        {100, 0, 41, 40, 100, 0, kNoMatchError},
        {100, 0, -24, -24, -24, -24, kFlatSad},
        {100, 0, -24, -25, 100, 0, kNoMatchError},
    };
    SearchState s;
    s.setLevel(0, 64, 64, Pixels(64 * 64, 10), Pixels(64 * 64, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "prediction " << c.dx << "," << c.dy << " candidate "
                                        << c.candidateDx << "," << c.candidateDy);
        MotionBlock block = blockAt(16, 16, c.dx, c.dy);
        block.candidateDx[2] = c.candidateDx;
        block.candidateDy[2] = c.candidateDy;
        const MotionBlock out = s.searchOne(block);
        EXPECT_EQ(out.dx, c.expectedDx);
        EXPECT_EQ(out.dy, c.expectedDy);
        EXPECT_EQ(out.error, c.error);
    }
}

TEST(MotionSearch, TiesKeepTheEarlierOffsetAndTheCurrentBest) {
    // Current block all 0, so a SAD is the neighbour's block sum. A hole of zeros is covered equally by
    // the step-2 offsets (-1, -1), (0, -1) and (+1, -1); a bright strip under the prediction makes the move
    // clear. Around (-2, -2) three step-1 offsets tie with the best and must not move it.
    constexpr int64_t n = 96;
    Pixels current(n * n, 0);
    Pixels neighbour(n * n, 10);
    for (int64_t y = 38; y <= 39; ++y)
        for (int64_t x = 42; x <= 53; ++x) neighbour[y * n + x] = 0;
    for (int64_t y = 54; y <= 55; ++y)
        for (int64_t x = 40; x <= 55; ++x) neighbour[y * n + x] = 255;
    SearchState s;
    s.setLevel(0, n, n, neighbour, current);
    const MotionBlock out = s.searchOne(blockAt(40, 40));
    EXPECT_EQ(out.dx, -2);
    EXPECT_EQ(out.dy, -2);
    EXPECT_EQ(out.error, 2560u - 240u);
}

// Columns repeat with period 7 (values 100 at phases 0 and 3, else 0); the neighbour's pattern sits 3
// columns to the right, so it matches exactly at dx = 3 (and -4), in every row. From the prediction
// (0, 0) the step search ends at (-1, -1), short of the match.
void setPeriodicColumns(SearchState& s) {
    constexpr int64_t n = 64;
    const int values[7] = {100, 0, 0, 100, 0, 0, 0};
    auto column = [&](int64_t x) { return static_cast<uint8_t>(values[((x % 7) + 7) % 7]); };
    Pixels current(n * n);
    Pixels neighbour(n * n);
    for (int64_t y = 0; y < n; ++y)
        for (int64_t x = 0; x < n; ++x) {
            current[y * n + x] = column(x - 16);
            neighbour[y * n + x] = column(x - 19);
        }
    s.setLevel(0, n, n, neighbour, current);
}

TEST(MotionSearch, CandidatesNearThePredictionOrWithZeroSadAreNotTaken) {
    SearchState s;
    setPeriodicColumns(s);
    const MotionBlock baseline = s.searchOne(blockAt(16, 16));
    ASSERT_EQ(baseline.dx, -1);
    ASSERT_EQ(baseline.dy, -1);
    ASSERT_EQ(baseline.error, 6400u);

    struct Case {
        const char* name;
        int32_t candidateDx, candidateDy;
        bool taken; // then refined to the match (3, 2) with error 0
    };
    const Case cases[] = {
        {"within 3 of the prediction: skipped", 1, 3, false},
        {"4 away in y: evaluated and refined", 1, 4, true},
        {"own SAD 0: refinement cannot beat 1.15 x 0", 3, 4, false},
        {"far, refined onto the match", 5, 4, true},
    };
    for (const Case& c : cases) {
        MotionBlock block = blockAt(16, 16);
        block.candidateDx[1] = c.candidateDx;
        block.candidateDy[1] = c.candidateDy;
        const MotionBlock out = s.searchOne(block);
        if (c.taken) {
            EXPECT_EQ(out.dx, 3) << c.name;
            EXPECT_EQ(out.dy, 2) << c.name;
            EXPECT_EQ(out.error, 0u) << c.name;
        } else {
            EXPECT_EQ(out.dx, baseline.dx) << c.name;
            EXPECT_EQ(out.dy, baseline.dy) << c.name;
            EXPECT_EQ(out.error, baseline.error) << c.name;
        }
    }
}

TEST(MotionSearch, WindowCheckOnlyOnLevelsOf32AndMore) {
    // The neighbour is flat, so no 16 x 16 position beats the prediction and it is kept. Its error is
    // the 16 x 16 SAD (256 x 10) unless the 32 x 32 check replaces it by its own SAD / 4, which also sees
    // the 40s around the current block: (256 x 10 + 768 x 30) / 4.
    struct Case {
        int64_t w, h;
        uint32_t error;
    };
    const Case cases[] = {{64, 64, 6400}, {32, 32, 6400}, {31, 64, 2560}, {64, 31, 2560}};
    for (const Case& c : cases) {
        Pixels current(c.w * c.h, 40);
        for (int64_t y = 8; y < 24; ++y)
            for (int64_t x = 8; x < 24; ++x) current[y * c.w + x] = 0;
        SearchState s;
        s.setLevel(0, c.w, c.h, Pixels(c.w * c.h, 10), current);
        const MotionBlock out = s.searchOne(blockAt(8, 8));
        EXPECT_EQ(out.dx, 0) << c.w << "x" << c.h;
        EXPECT_EQ(out.dy, 0) << c.w << "x" << c.h;
        EXPECT_EQ(out.error, c.error) << c.w << "x" << c.h;
    }
}

TEST(MotionSearch, UnreadableLevelsKeepThePrediction) {
    // A level narrower than 8 puts the reference block beyond the mirrored border.
    SearchState s;
    s.setLevel(0, 6, 20, Pixels(6 * 20, 1), Pixels(6 * 20, 2));
    s.blocks[0][0].dx = 2;
    s.searchAll();
    EXPECT_EQ(s.blocks[0][0].x, -10);
    EXPECT_EQ(s.blocks[0][0].dx, 0); // reset as the coarsest level
    EXPECT_EQ(s.blocks[0][0].error, kNoMatchError);

    // Planes of different sizes cannot be compared.
    SearchState t;
    t.setLevel(0, 64, 64, Pixels(64 * 64, 1), Pixels(64 * 64, 1));
    t.state.levelPlanes[kNeighbourSlot][0].width = 48;
    const MotionBlock out = t.searchOne(blockAt(16, 16, 1, 1));
    EXPECT_EQ(out.dx, 1);
    EXPECT_EQ(out.error, kNoMatchError);

    // Slots outside the state: nothing is touched.
    t.blocks[0][0].error = 7;
    t.context.searchLevelsCpu(kMotionSlots, kCurrentSlot, t.levelBlocks, 0, 0, &t.stack);
    t.context.searchLevelsCpu(kNeighbourSlot, -1, t.levelBlocks, 0, 0, &t.stack);
    EXPECT_EQ(t.blocks[0][0].error, 7u);
}

TEST(MotionSearch, PropagationBlendsFourDoubledCoarseVectors) {
    // Coarse level 3 x 2 blocks, fine level 5 x 4.
    const int32_t coarseVectors[2][3][2] = {{{-1, 2}, {5, -3}, {7, 1}}, {{0, -4}, {2, 9}, {-6, 0}}};
    MotionBlock coarse[6] = {};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j) {
            coarse[i * 3 + j].dx = coarseVectors[i][j][0];
            coarse[i * 3 + j].dy = coarseVectors[i][j][1];
        }
    MotionBlock fine[20] = {};
    propagateLevelVectors(coarse, 3, 2, fine, 5, 4);

    struct Case {
        int i, j;
        int32_t dx, dy;
        int32_t candidates[4][2];
    };
    const Case cases[] = {
        // Top-left corner: all four are block (0, 0).
        {0, 0, -2, 4, {{-2, 4}, {-2, 4}, {-2, 4}, {-2, 4}}},
        // Odd row: (rowA, rowB) = (0, 1); even column: colB clamps to 0. -24 / 16 truncates to -1.
        {1, 0, -1, 1, {{-2, 4}, {-2, 4}, {0, -8}, {0, -8}}},
        {1, 1, 1, 0, {{-2, 4}, {10, -6}, {0, -8}, {4, 18}}},
        // Even row and column: the second row and column lie before the first. 124 / 16 truncates to 7.
        {2, 2, 4, 7, {{4, 18}, {0, -8}, {10, -6}, {-2, 4}}},
        // Past the coarse level: rows and columns clamp to the last.
        {3, 4, -8, 4, {{-12, 0}, {4, 18}, {-12, 0}, {4, 18}}},
    };
    for (const Case& c : cases) {
        const MotionBlock& b = fine[c.i * 5 + c.j];
        EXPECT_EQ(b.dx, c.dx) << c.i << "," << c.j;
        EXPECT_EQ(b.dy, c.dy) << c.i << "," << c.j;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(b.candidateDx[k], c.candidates[k][0]) << c.i << "," << c.j << " candidate " << k;
            EXPECT_EQ(b.candidateDy[k], c.candidates[k][1]) << c.i << "," << c.j << " candidate " << k;
        }
    }
}

TEST(MotionSearch, SearchThreadCount) {
    struct Case {
        int64_t cpuThreads, activeWorkers, threads;
    };
    const Case cases[] = {{1, 1, 0}, {0, 3, 0}, {8, 4, 3}, {8, 8, 2}, {2, 1, 3}, {8, 0, 9}};
    for (const Case& c : cases)
        EXPECT_EQ(motionSearchThreadCount(c.cpuThreads, c.activeWorkers), c.threads)
            << c.cpuThreads << " CPU threads, " << c.activeWorkers << " active workers";
}

// A moved frame with noise of its own, so that the errors and some decisions differ from block to block
// (many blocks fall to the 32 x 32 window check), searched on three levels of w x h.
struct NoisyPair {
    static constexpr int64_t w = 256;
    static constexpr int64_t h = 160;
    Pixels neighbour, current;
    NoisyPair() {
        const Pixels base = smoothTexture(w + 32, h + 32, 15);
        neighbour = crop(base, w + 32, 16 - 6, 16 + 4, w, h);
        std::mt19937 rng(16);
        std::uniform_int_distribution<int> noise(-12, 12);
        for (uint8_t& v : neighbour) v = static_cast<uint8_t>(std::clamp(v + noise(rng), 0, 255));
        current = crop(base, w + 32, 16, 16, w, h);
    }
    // Searches all levels; the first call's blocks become the reference of the later ones.
    void searchAndCompare(std::vector<MotionBlock> (&reference)[3], const char* what) const {
        SearchState s;
        s.setPyramid(3, w, h, neighbour, current);
        s.searchAll();
        for (int64_t l = 0; l < 3; ++l) {
            if (reference[l].empty()) {
                reference[l] = s.blocks[l];
                continue;
            }
            ASSERT_EQ(s.blocks[l].size(), reference[l].size());
            for (size_t b = 0; b < reference[l].size(); ++b)
                EXPECT_EQ(std::memcmp(&s.blocks[l][b], &reference[l][b], sizeof(MotionBlock)), 0)
                    << what << ", level " << l << ", block " << b;
        }
    }
};

TEST(MotionSearch, SameResultForAnyThreadCount) {
    const NoisyPair pair;
    std::vector<MotionBlock> reference[3];
    for (int64_t threads : {1, 4, 9}) {
        ThreadCounts counts(threads);
        pair.searchAndCompare(reference, (std::to_string(threads) + " threads").c_str());
    }
}

TEST(MotionSearch, SameResultOnEveryVectorLevel) {
    const NoisyPair pair;
    std::vector<MotionBlock> reference[3];
    ThreadCounts counts(1);
    for (VectorLevel level : runnableVectorLevels()) {
        setVectorLevelCap(level);
        pair.searchAndCompare(reference,
                              (std::string("level ") + std::to_string(static_cast<int>(level))).c_str());
    }
    setForcePlainPaths(false);
}

} // namespace
