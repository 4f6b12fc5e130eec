// The level-result and motion-field kernels run for real on PoCL, through their host operations where
// they have one and launched directly where not, against plain references written from the kernels'
// rules (integer SADs and choices compared exactly) and, for the seeding of the finer level, against
// the CPU search's propagateLevelVectors. Every array lies between guards and the levels sit at nonzero
// offsets of the motion field, so a write outside a level or a buffer shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "PoclPlanes.h"
#include "engine/MotionSearch.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPUMotionOps.h"

namespace {

constexpr uint32_t kNoSad = 0xFFFFFFFFu;
// Guard settings for each element type, given to placeGuarded and fetchGuarded so that a kernel
// writing before or after its array shows when the array is fetched back; kNoSad is the value
// every reference uses for no SAD, and since choices use a strict `<`, any real SAD beats it.
const Guards<int32_t> kIntGuards{16, 16, 0x5A5A5A5A};
const Guards<uint32_t> kSadGuards{16, 16, 0xA5A5A5A5u};
const Guards<uint8_t> kByteGuards{64, 64, 0x5A};
const Guards<float> kFloatGuards{16, 16, -777.0f};

// put and get place and fetch guarded arrays on the suite's slot; every buffer a test makes goes
// through them.
class MotionFieldKernelsOnPocl : public PoclSuite {
protected:
    template <class T> GPUBuffer put(const std::vector<T>& v, const Guards<T>& g) {
        return placeGuarded(*slot, v, g);
    }
    template <class T> std::vector<T> get(const GPUBuffer& b, size_t n, const Guards<T>& g) {
        return fetchGuarded(*slot, b, n, g);
    }
};

// A level of n blocks at random places of a W x H plane, with inherited vectors and four predictors
// each, the level at element `off` of the motion field.
struct Level {
    // w and h are the plane size, stride the bytes per row of both planes, n the block count and
    // off the level's first element in the motion field arrays.
    int32_t w, h, stride, n, off;
    std::vector<uint8_t> src; // (h + 16) rows of stride bytes, the plane at row 8, column 8
    std::vector<uint8_t> dst; // h rows
    // dx, dy and the four predictors in dxt, dyt are indexed from off (element off + i, predictor
    // 4 * (off + i) + c), while the block positions x, y are indexed from zero.
    std::vector<int32_t> dx, dy, dxt, dyt, x, y;

    // The 8 added to each coordinate lets positions down to -8 reach the border; the reference
    // reads at most 8 + 15 past the plane's far edge, which the h + 16 rows and w + 20 stride
    // still hold.
    int32_t srcAt(int32_t px, int32_t py) const {
        return src[static_cast<size_t>((py + 8) * stride + px + 8)];
    }
    // dst has no border: block positions keep x + 15 and y + 15 inside the plane.
    int32_t dstAt(int32_t px, int32_t py) const { return dst[static_cast<size_t>(py * stride + px)]; }
};

Level randomLevel(std::mt19937& rng, int32_t w, int32_t h, int32_t n, int32_t off) {
    // The stride is w plus 16 border columns plus 4 more, so for w = 100 a row is 120 bytes and
    // src holds 76 rows.
    Level l{w, h, w + 16 + 4, n, off, {}, {}, {}, {}, {}, {}, {}, {}};
    l.src.resize(static_cast<size_t>((h + 16) * l.stride));
    l.dst.resize(static_cast<size_t>(h * l.stride));
    for (uint8_t& b : l.src) b = static_cast<uint8_t>(rng());
    for (uint8_t& b : l.dst) b = static_cast<uint8_t>(rng());
    // Elements outside the level keep 1000, -1000, 2000 and -2000, values no drawn vector takes,
    // so a kernel that reads another element gives a result the reference does not.
    l.dx.assign(static_cast<size_t>(off + n), 1000);
    l.dy.assign(static_cast<size_t>(off + n), -1000);
    l.dxt.assign(static_cast<size_t>(4 * (off + n)), 2000);
    l.dyt.assign(static_cast<size_t>(4 * (off + n)), -2000);
    auto r = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int32_t i = 0; i < n; ++i) {
        // Positions run to w - 16 and h - 16 so that the block's 16 x 16 pixels lie inside dst.
        const int32_t X = r(0, w - 16), Y = r(0, h - 16);
        l.x.push_back(X);
        l.y.push_back(Y);
        const size_t j = static_cast<size_t>(off + i);
        l.dx[j] = r(-12, 12);
        l.dy[j] = r(-12, 12);
        for (int c = 0; c < 4; ++c) {
            int32_t vx = r(-30, 30), vy = r(-30, 30);
            // The kind cycles with i + c, so each block's four predictors mix kinds and each kind
            // meets every predictor slot.
            const int kind = (i + c) % 6;
            if (kind == 0) { // within 3 pixels of the inherited vector: not tested
                vx = l.dx[j] + r(-3, 3);
                vy = l.dy[j] + r(-3, 3);
            } else if (kind == 1) { // 4 away in x: tested when in range
                vx = l.dx[j] + 4;
                vy = l.dy[j];
            } else if (kind == 2) { // at the edges of the bordered plane, in and out
                // The candidate column lands exactly on -8 or w - 8 when (i / 2) is even and one
                // pixel outside when it is odd; with w = 100 and X = 40, block 0 gets cx = -8
                // (tested) and block 2 gets cx = -9 (no SAD).
                vx = (i % 2 == 0 ? -8 : w - 8) - X + ((i / 2) % 2 == 0 ? 0 : (i % 2 == 0 ? -1 : 1));
            } else if (kind == 3) {
                vy = (i % 2 == 0 ? -8 : h - 8) - Y + ((i / 2) % 2 == 0 ? 0 : (i % 2 == 0 ? -1 : 1));
            } else if (kind == 4 && i % 5 == 0) { // far out: no 32-bit wrap takes it back in
                vx = 2147483000;
            }
            l.dxt[4 * j + c] = vx;
            l.dyt[4 * j + c] = vy;
        }
    }
    return l;
}

// Four entries per block in predictor order, indexed 4 * i + c from zero: kNoSad when the moved
// block starts outside [-8, w - 8] x [-8, h - 8] or the predictor is within 3 of the inherited
// vector on both axes, else the 16 x 16 sum of absolute differences.
std::vector<uint32_t> referencePredictorSads(const Level& l) {
    std::vector<uint32_t> sads;
    for (int32_t i = 0; i < l.n; ++i) {
        const size_t j = static_cast<size_t>(l.off + i);
        for (int c = 0; c < 4; ++c) {
            // The position and the distance are computed in 64 bits, so the far predictor of
            // 2147483000 stays far out and its distance to the inherited vector stays large.
            const int64_t vx = l.dxt[4 * j + c], vy = l.dyt[4 * j + c];
            const int64_t cx = l.x[i] + vx, cy = l.y[i] + vy;
            const bool out = cx < -8 || cx > l.w - 8 || cy < -8 || cy > l.h - 8;
            // Both axes must be within 3, so kind 1, four away in x only, is tested.
            const bool nearby = std::llabs(vx - l.dx[j]) <= 3 && std::llabs(vy - l.dy[j]) <= 3;
            if (out || nearby) {
                sads.push_back(kNoSad);
                continue;
            }
            // The largest SAD is 256 * 255 = 65280, so a real SAD can never equal kNoSad.
            uint32_t s = 0;
            for (int32_t r = 0; r < 16; ++r)
                for (int32_t k = 0; k < 16; ++k)
                    s += static_cast<uint32_t>(
                        std::abs(l.srcAt(static_cast<int32_t>(cx) + k, static_cast<int32_t>(cy) + r) -
                                 l.dstAt(l.x[i] + k, l.y[i] + r)));
            sads.push_back(s);
        }
    }
    return sads;
}

TEST_F(MotionFieldKernelsOnPocl, PredictorSadsAndBestPredictorMatchTheReference) {
    std::mt19937 rng(5);
    // One block, a group of 8 blocks with a part-filled second one, and several groups.
    for (const int32_t n : {1, 11, 70}) {
        SCOPED_TRACE(testing::Message() << n << " blocks");
        const Level l = randomLevel(rng, 100, 60, n, 8);
        const GPUBuffer srcAll = put(l.src, kByteGuards);
        // A view 8 rows and 8 columns into the bordered buffer, so the kernel's (0, 0) is the
        // plane's first pixel and negative positions reach the border.
        const GPUBuffer src{srcAll.handle, srcAll.offset + 8 * l.stride + 8, 0};
        const GPUBuffer dst = put(l.dst, kByteGuards);
        const GPUBuffer dx = put(l.dx, kIntGuards), dy = put(l.dy, kIntGuards);
        const GPUBuffer dxt = put(l.dxt, kIntGuards), dyt = put(l.dyt, kIntGuards);
        const GPUBuffer x = put(l.x, kIntGuards), y = put(l.y, kIntGuards);
        const size_t count = static_cast<size_t>(n);
        // Filled with 7 so that any entry the kernel leaves unwritten differs from the reference.
        const GPUBuffer sads = put(std::vector<uint32_t>(4 * count, 7), kSadGuards);
        // The test expects amv91A9 to write exactly the reference's SADs, four per block from
        // index zero, while reading vectors and predictors at element off + i.
        GPUMotionOps::amv91A9(src, dst, l.w, l.stride, l.h, dx, dy, dxt, dyt, l.off, n, x, y, sads);
        const std::vector<uint32_t> expected = referencePredictorSads(l);
        ASSERT_EQ(get(sads, 4 * count, kSadGuards), expected);

        const GPUBuffer marks = put(std::vector<uint8_t>(count, 9), kByteGuards);
        const GPUBuffer bestSad = put(std::vector<uint32_t>(count, 7), kSadGuards);
        const GPUBuffer bestX = put(std::vector<int32_t>(count, 7), kIntGuards);
        const GPUBuffer bestY = put(std::vector<int32_t>(count, 7), kIntGuards);
        // Bka89vq reads the SADs written just above and the same predictors at off + i; its four
        // outputs start filled with 9 or 7 so unwritten entries show.
        GPUMotionOps::Bka89vq(l.w, l.h, dxt, dyt, l.off, n, x, y, sads, marks, bestSad, bestX, bestY);
        std::vector<uint32_t> eSad;
        std::vector<int32_t> eX, eY;
        std::vector<uint8_t> eMarks;
        for (size_t i = 0; i < count; ++i) {
            const size_t j = static_cast<size_t>(l.off) + i;
            // Predictor 0 starts the choice and only a strictly smaller SAD replaces it, so ties
            // keep the lowest predictor; the result is an absolute position (block plus
            // predictor), and with no valid predictor it stays at (0, 0) with kNoSad and mark 0.
            uint32_t best = expected[4 * i];
            int32_t bx = best != kNoSad ? l.x[i] + l.dxt[4 * j] : 0;
            int32_t by = best != kNoSad ? l.y[i] + l.dyt[4 * j] : 0;
            for (int c = 1; c < 4; ++c)
                if (expected[4 * i + c] < best) {
                    best = expected[4 * i + c];
                    bx = l.x[i] + l.dxt[4 * j + c];
                    by = l.y[i] + l.dyt[4 * j + c];
                }
            eSad.push_back(best);
            eX.push_back(bx);
            eY.push_back(by);
            eMarks.push_back(best != kNoSad ? 1 : 0);
        }
        EXPECT_EQ(get(bestSad, count, kSadGuards), eSad);
        EXPECT_EQ(get(bestX, count, kIntGuards), eX);
        EXPECT_EQ(get(bestY, count, kIntGuards), eY);
        EXPECT_EQ(get(marks, count, kByteGuards), eMarks);
        slot->release();
    }
}

TEST_F(MotionFieldKernelsOnPocl, BestPredictorTiesAndInvalidPredictors) {
    // Predictor c of block i is (10 i + c, -c); the blocks sit at (16 i, 3).
    const std::vector<uint32_t> sads = {5,      5, 5, 5, kNoSad, kNoSad, kNoSad, kNoSad,
                                        kNoSad, 7, 3, 3, 2,      kNoSad, 1,      9};
    // The predictors sit at 4 * (off + i) + c, while SADs, positions and outputs are indexed from
    // zero. Traced: block 0 ties at 5 and keeps predictor 0, (0, 3); block 2 picks predictor 2
    // over the equal predictor 3, (32 + 22, 3 - 2); block 3 picks its SAD of 1 at predictor 2, (48
    // + 32, 1).
    const int32_t n = 4, off = 4;
    std::vector<int32_t> dxt(4 * (off + n), 0), dyt(4 * (off + n), 0), x, y;
    for (int32_t i = 0; i < n; ++i) {
        x.push_back(16 * i);
        y.push_back(3);
        for (int32_t c = 0; c < 4; ++c) {
            dxt[static_cast<size_t>(4 * (off + i) + c)] = 10 * i + c;
            dyt[static_cast<size_t>(4 * (off + i) + c)] = -c;
        }
    }
    const GPUBuffer marks = put(std::vector<uint8_t>(4, 9), kByteGuards);
    const GPUBuffer bestSad = put(std::vector<uint32_t>(4, 0), kSadGuards);
    const GPUBuffer bestX = put(std::vector<int32_t>(4, 0), kIntGuards),
                    bestY = put(std::vector<int32_t>(4, 0), kIntGuards);
    // The plane is given as 64 x 64, large enough that no chosen position is cut.
    GPUMotionOps::Bka89vq(64, 64, put(dxt, kIntGuards), put(dyt, kIntGuards), off, n, put(x, kIntGuards),
                          put(y, kIntGuards), put(sads, kSadGuards), marks, bestSad, bestX, bestY);
    // Ties keep the lowest predictor; no valid predictor gives (0, 0), no SAD and mark 0.
    EXPECT_EQ(get(bestSad, 4, kSadGuards), (std::vector<uint32_t>{5, kNoSad, 3, 1}));
    EXPECT_EQ(get(bestX, 4, kIntGuards), (std::vector<int32_t>{0, 0, 32 + 22, 48 + 32}));
    EXPECT_EQ(get(bestY, 4, kIntGuards), (std::vector<int32_t>{3, 0, 1, 1}));
    EXPECT_EQ(get(marks, 4, kByteGuards), (std::vector<uint8_t>{1, 0, 1, 1}));
}

TEST_F(MotionFieldKernelsOnPocl, PathDecisionAndLevelResultsMatchTheReference) {
    std::mt19937 rng(9);
    auto r = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    // Crafted blocks first: (mark, bestTest, startTest, old, best).
    struct Block {
        uint8_t mark;
        uint32_t bestTest, startTest, old, best;
    };
    // Each crafted block's expected outcome is listed in the crafted vector below and traced
    // there.
    std::vector<Block> blocks = {
        {1, 10, 100, 1000, 50},     // predictor path wins, result stands
        {1, 50, 100, 1000, 50},     // equal results: the inherited-vector path stays
        {0, 10, 100, 1000, 50},     // no predictor path (mark 0 from the best predictor)
        {1, 90, 70, 1000, 95},      // predictor path without a 1.15 improvement on its start
        {1, kNoSad, 100, 1000, 50}, // predictor path without a result
        {1, 20, 100, 23, 1000},     // old exactly 1.15 times the result: stands
        {1, 20, 100, 22, 1000},     // old slightly less: back to the inherited position
        {0, 0, 0, kNoSad, kNoSad},  // nothing valid
        {0, 0, 0, kNoSad, 40},      // no SAD at the inherited position: the result stands
    };
    for (int i = 0; i < 300; ++i) {
        // About one value in ten is kNoSad and the marks cover 0, 1 and 2, so every branch of the
        // decision meets random values too.
        const uint32_t best = r(0, 9) == 0 ? kNoSad : r(0, 5000);
        blocks.push_back({static_cast<uint8_t>(r(0, 2)), r(0, 9) == 0 ? kNoSad : r(0, 5000), r(0, 6000),
                          r(0, 9) == 0 ? kNoSad : r(0, 6000), best});
    }
    const size_t n = blocks.size();
    std::vector<uint8_t> marks;
    std::vector<uint32_t> bestTest, startTest, old, best;
    std::vector<int32_t> testX, testY, blockX, blockY;
    for (size_t i = 0; i < n; ++i) {
        marks.push_back(blocks[i].mark);
        bestTest.push_back(blocks[i].bestTest);
        startTest.push_back(blocks[i].startTest);
        old.push_back(blocks[i].old);
        best.push_back(blocks[i].best);
        // Every block gets its own test and block positions, so a kernel taking another element's
        // position shows; block 0's test position is (0, 0), which the check on eX[0] uses.
        testX.push_back(static_cast<int32_t>(i) * 3);
        testY.push_back(-static_cast<int32_t>(i));
        blockX.push_back(static_cast<int32_t>(i) + 1000);
        blockY.push_back(static_cast<int32_t>(i) + 2000);
    }
    // The two widths differ only in the mark given when the block falls back to its inherited
    // position: 1 at width 100, 2 at width 31.
    for (const int32_t width : {100, 31}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        // Reference decision.
        std::vector<uint8_t> eMarks(n);
        std::vector<uint32_t> eBest = best;
        std::vector<int32_t> eX = blockX, eY = blockY;
        const float factor = 1.15f;
        // The predictor path wins only with mark 1, a result, a result below 1.15 times its start
        // and below the inherited path's SAD; then kNoSad gives mark 2, an old SAD at least 1.15
        // times the result keeps it with mark 0, and otherwise the old SAD and the block's own
        // position come back.
        for (size_t i = 0; i < n; ++i) {
            uint32_t s = best[i];
            if (marks[i] == 1 && bestTest[i] != kNoSad &&
                static_cast<float>(bestTest[i]) < factor * static_cast<float>(startTest[i]) &&
                bestTest[i] < s) {
                s = bestTest[i];
                eX[i] = testX[i];
                eY[i] = testY[i];
            }
            if (s == kNoSad) {
                eMarks[i] = 2;
            } else if (static_cast<float>(old[i]) >= factor * static_cast<float>(s)) {
                eMarks[i] = 0;
            } else {
                s = old[i];
                eMarks[i] = width < 32 ? 2 : 1;
            }
            eBest[i] = s;
        }
        // The crafted blocks' outcomes, as the rules give them.
        const std::vector<uint8_t> crafted = {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(width < 32 ? 2 : 1),
                                              2, 0};
        EXPECT_EQ(std::vector<uint8_t>(eMarks.begin(), eMarks.begin() + 9), crafted);
        EXPECT_EQ(eX[0], 0);

        const GPUBuffer gMarks = put(marks, kByteGuards), gBest = put(best, kSadGuards);
        const GPUBuffer gX = put(blockX, kIntGuards), gY = put(blockY, kIntGuards);
        // Zasm1iv gets the width, a height of 60 and the block count, and is checked for updating
        // marks, best SADs and positions in place.
        GPUMotionOps::Zasm1iv(width, 60, static_cast<int64_t>(n), put(bestTest, kSadGuards),
                              put(testX, kIntGuards), put(testY, kIntGuards), put(startTest, kSadGuards),
                              put(old, kSadGuards), gMarks, gBest, gX, gY);
        ASSERT_EQ(get(gMarks, n, kByteGuards), eMarks);
        EXPECT_EQ(get(gBest, n, kSadGuards), eBest);
        EXPECT_EQ(get(gX, n, kIntGuards), eX);
        EXPECT_EQ(get(gY, n, kIntGuards), eY);

        // Level results at field offset 12, with the decision's marks.
        const int32_t off = 12;
        // Field elements outside the level start at 77, -77 and 99, so writes outside offset 12 ..
        // 12 + n show.
        std::vector<int32_t> dstX, dstY, fieldDX(off + n, 77), fieldDY(off + n, -77);
        std::vector<uint32_t> fieldSad(off + n, 99);
        for (size_t i = 0; i < n; ++i) {
            dstX.push_back(static_cast<int32_t>(r(0, 2000)));
            dstY.push_back(static_cast<int32_t>(r(0, 2000)));
            fieldDX[off + i] = static_cast<int32_t>(i);
            fieldDY[off + i] = -static_cast<int32_t>(i);
        }
        // Block 9 is made mark 1 with a SAD of 1023, which the reference shifts right by two to
        // 255.
        eBest[9] = 1023; // a 32 x 32 SAD of 1,023 brought to 255
        eMarks[9] = 1;
        const GPUBuffer vSad = put(fieldSad, kSadGuards), vDX = put(fieldDX, kIntGuards),
                        vDY = put(fieldDY, kIntGuards);
        GPUMotionOps::V4ka891(put(eMarks, kByteGuards), put(dstX, kIntGuards), put(dstY, kIntGuards),
                              put(eBest, kSadGuards), put(eX, kIntGuards), put(eY, kIntGuards), vSad, vDX,
                              vDY, off, static_cast<int64_t>(n));
        std::vector<uint32_t> rSad = fieldSad;
        std::vector<int32_t> rDX = fieldDX, rDY = fieldDY;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t m = eMarks[i];
            // Mark 1 divides a present SAD by four, truncating; every mark stores the SAD, but
            // mark 2 leaves the field's vector as it was, and other marks store the position minus
            // the block's dst position.
            rSad[off + i] = m == 1 && eBest[i] != kNoSad ? eBest[i] >> 2 : eBest[i];
            if (m != 2) {
                rDX[off + i] = eX[i] - dstX[i];
                rDY[off + i] = eY[i] - dstY[i];
            }
        }
        EXPECT_EQ(rSad[off + 9], 255u);
        EXPECT_EQ(get(vSad, off + n, kSadGuards), rSad);
        EXPECT_EQ(get(vDX, off + n, kIntGuards), rDX);
        EXPECT_EQ(get(vDY, off + n, kIntGuards), rDY);
        slot->release();
    }
}

TEST_F(MotionFieldKernelsOnPocl, SeedingTheFinerLevelEqualsTheCpuSearch) {
    struct Case {
        int32_t cw, ch, fw, fh;
    };
    // One coarse block; odd fine sizes whose last column or row maps past the coarse level; wide levels
    // spanning several groups across and down.
    const Case cases[] = {{1, 1, 2, 3}, {3, 2, 7, 5}, {23, 15, 45, 30}, {40, 3, 81, 70}, {5, 40, 10, 81}};
    std::mt19937 rng(13);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.cw << " x " << k.ch << " -> " << k.fw << " x " << k.fh);
        const int32_t nf = k.fw * k.fh, nc = k.cw * k.ch;
        // The coarse level sits after the fine level in the same arrays, with gap elements between
        // them keeping their fill.
        const int32_t fineOff = 4, coarseOff = static_cast<int32_t>(roundUpTo4(fineOff + nf));
        const size_t total = static_cast<size_t>(coarseOff + nc);
        // The fills 31, -31, 41 and -41 stay wherever the kernel must not write, since the
        // expected arrays are copies in which only the fine level's elements are replaced.
        std::vector<int32_t> dx(total, 31), dy(total, -31), dxt(4 * total, 41), dyt(4 * total, -41);
        std::vector<MotionBlock> coarse(static_cast<size_t>(nc)), fine(static_cast<size_t>(nf));
        for (int32_t i = 0; i < nc; ++i) {
            coarse[i] = MotionBlock{};
            coarse[i].dx = std::uniform_int_distribution<int32_t>(-40, 40)(rng);
            coarse[i].dy = std::uniform_int_distribution<int32_t>(-40, 40)(rng);
            dx[coarseOff + i] = coarse[i].dx;
            dy[coarseOff + i] = coarse[i].dy;
        }
        // The CPU search seeds the fine blocks from the coarse ones; its fine dx, dy and four
        // candidates are the expected values at fineOff + i.
        propagateLevelVectors(coarse.data(), k.cw, k.ch, fine.data(), k.fw, k.fh);
        std::vector<int32_t> eDX = dx, eDY = dy, eDXT = dxt, eDYT = dyt;
        for (int32_t i = 0; i < nf; ++i) {
            eDX[fineOff + i] = fine[i].dx;
            eDY[fineOff + i] = fine[i].dy;
            for (int c = 0; c < 4; ++c) {
                eDXT[4 * (fineOff + i) + c] = fine[i].candidateDx[c];
                eDYT[4 * (fineOff + i) + c] = fine[i].candidateDy[c];
            }
        }
        const GPUBuffer gDX = put(dx, kIntGuards), gDY = put(dy, kIntGuards);
        const GPUBuffer gDXT = put(dxt, kIntGuards), gDYT = put(dyt, kIntGuards);
        GPUMotionOps::Zl19Fvk(gDX, gDY, gDXT, gDYT, coarseOff, k.cw, k.ch, fineOff, k.fw, k.fh);
        EXPECT_EQ(get(gDX, total, kIntGuards), eDX);
        EXPECT_EQ(get(gDY, total, kIntGuards), eDY);
        EXPECT_EQ(get(gDXT, 4 * total, kIntGuards), eDXT);
        EXPECT_EQ(get(gDYT, 4 * total, kIntGuards), eDYT);
        slot->release();
    }
}

TEST_F(MotionFieldKernelsOnPocl, PackedUploadAndDownloadMoveEveryValueOnce) {
    std::mt19937 rng(17);
    for (const int32_t n : {1, 64, 130}) {
        SCOPED_TRACE(testing::Message() << n << " blocks");
        const int32_t off = 8;
        // Three elements past the level are added so that a write past element off + n - 1 shows
        // as a changed fill.
        const size_t total = static_cast<size_t>(off + n + 3);
        // The packed layout is n dx, n dy, 4n dxt and 4n dyt, 10n values; for n = 64, dy starts at
        // 64, dxt at 128 and dyt at 384.
        std::vector<int32_t> packed(10 * static_cast<size_t>(n));
        for (int32_t& v : packed) v = static_cast<int32_t>(rng());
        const std::vector<int32_t> fill(total, 3), fillTest(4 * total, 4);
        const GPUBuffer dx = put(fill, kIntGuards), dy = put(fill, kIntGuards);
        const GPUBuffer dxt = put(fillTest, kIntGuards), dyt = put(fillTest, kIntGuards);
        GPUMotionOps::gCar39n(put(packed, kIntGuards), dx, dy, dxt, dyt, off, n);
        std::vector<int32_t> eDX = fill, eDY = fill, eDXT = fillTest, eDYT = fillTest;
        for (int32_t j = 0; j < n; ++j) {
            eDX[off + j] = packed[j];
            eDY[off + j] = packed[n + j];
            for (int c = 0; c < 4; ++c) {
                eDXT[4 * (off + j) + c] = packed[2 * n + 4 * j + c];
                eDYT[4 * (off + j) + c] = packed[6 * n + 4 * j + c];
            }
        }
        EXPECT_EQ(get(dx, total, kIntGuards), eDX);
        EXPECT_EQ(get(dy, total, kIntGuards), eDY);
        EXPECT_EQ(get(dxt, 4 * total, kIntGuards), eDXT);
        EXPECT_EQ(get(dyt, 4 * total, kIntGuards), eDYT);

        // The download: five sections of n values, the SAD's bits unchanged.
        std::vector<uint32_t> sad(static_cast<size_t>(n));
        std::vector<int32_t> a(n), b(n), c(n), d(n);
        for (int32_t j = 0; j < n; ++j) {
            // Every third SAD is kNoSad, whose bits must come through as the int32 -1.
            sad[j] = j % 3 == 0 ? kNoSad : static_cast<uint32_t>(rng());
            a[j] = static_cast<int32_t>(rng());
            b[j] = static_cast<int32_t>(rng());
            c[j] = static_cast<int32_t>(rng());
            d[j] = static_cast<int32_t>(rng());
        }
        // Filled with 6 so that an unwritten value in any of the five sections shows.
        const GPUBuffer out = put(std::vector<int32_t>(5 * static_cast<size_t>(n), 6), kIntGuards);
        GPUMotionOps::CM6uV9w(put(sad, kSadGuards), put(a, kIntGuards), put(b, kIntGuards),
                              put(c, kIntGuards), put(d, kIntGuards), out, n);
        std::vector<int32_t> expected;
        // The SAD section keeps its bits, then a, b, c and d follow in that order, n values each.
        for (uint32_t s : sad) expected.push_back(static_cast<int32_t>(s));
        for (const auto* v : {&a, &b, &c, &d}) expected.insert(expected.end(), v->begin(), v->end());
        EXPECT_EQ(get(out, 5 * static_cast<size_t>(n), kIntGuards), expected);
        slot->release();
    }
}

TEST_F(MotionFieldKernelsOnPocl, SadSumsCountValidBlocksPerGroup) {
    Kzv9a1& set = *motionKernelTable[1];
    struct Case {
        int32_t n, groups;
        bool allInvalid;
    };
    // 300 blocks in one group (items 0 .. 43 read two elements); several groups striding; no valid SAD.
    const Case cases[] = {{300, 1, false}, {5000, 3, false}, {700, 2, true}, {10, 4, false}};
    std::mt19937 rng(19);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.n << " SADs, " << k.groups << " groups");
        const int32_t off = 20;
        std::vector<uint32_t> sads(static_cast<size_t>(off + k.n), 5);
        for (int32_t i = 0; i < k.n; ++i)
            sads[off + i] =
                k.allInvalid || rng() % 7 == 0 ? kNoSad : (rng() % 4 == 0 ? 0xF0000000u : rng() % 70000);
        std::vector<uint32_t> eSums(k.groups, 0), eCounts(k.groups, 0);
        // Lane l of group g starts at 512 * g + l and strides 512 * groups, reading each element
        // and the one 256 further on, both only below n.
        for (int32_t g = 0; g < k.groups; ++g)
            for (int32_t l = 0; l < 256; ++l)
                for (int64_t e = 512 * g + l; e < k.n; e += 512 * k.groups)
                    for (const int64_t at : {e, e + 256})
                        if (at < k.n && sads[off + at] != kNoSad) {
                            eSums[g] += sads[off + at]; // wraps as the kernel's sums do
                            ++eCounts[g];
                        }
        const GPUBuffer in = put(sads, kSadGuards);
        // Sums and counts start at 1 so that a kernel adding to them instead of writing gives a
        // different result.
        const GPUBuffer sums = put(std::vector<uint32_t>(k.groups, 1), kSadGuards);
        const GPUBuffer counts = put(std::vector<uint32_t>(k.groups, 1), kSadGuards);
        GPUDim3 grid, block;
        grid.x = static_cast<uint32_t>(k.groups);
        block.x = 256;
        // Vja8vjn is launched directly with 256 lanes per group, buffer handles and byte offsets,
        // the level's element offset and its length.
        set.Vja8vjn(grid, block, in.handle, in.offset, off, k.n, sums.handle, sums.offset, counts.handle,
                    counts.offset);
        EXPECT_EQ(get(sums, k.groups, kSadGuards), eSums);
        EXPECT_EQ(get(counts, k.groups, kSadGuards), eCounts);
        slot->release();
    }
}

// The compensated planes by the blend's rules, visiting blocks in the same order and adding in float.
std::vector<float> referenceCompensation(const std::vector<float>& src, const std::vector<int32_t>& dx,
                                         const std::vector<int32_t>& dy, int32_t bw, int32_t bh, int32_t w,
                                         int32_t h) {
    // Reflects about the edge without repeating it: -1 becomes 1 and size becomes size - 2; only
    // one reflection is made.
    auto mirror = [](int32_t v, int32_t size) { return v < 0 ? -v : (v >= size ? 2 * size - 2 - v : v); };
    std::vector<float> out(src.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t total = 0;
            float sum = 0.0f;
            for (int32_t j = 0; j < bh; ++j)
                for (int32_t i = 0; i < bw; ++i) {
                    // The last block column or row is pulled back so that it ends on the plane's
                    // edge; with w = 70, block 4 starts at 54, not 64.
                    const int32_t ox = std::min(16 * i, w - 16), oy = std::min(16 * j, h - 16);
                    // A block reaches 8 pixels before its origin and 23 after, a 32-pixel window
                    // about its centre at origin + 8.
                    if (x - ox < -8 || x - ox > 23 || y - oy < -8 || y - oy > 23) continue;
                    // A tent in each axis, 16 minus the distance to the block's centre, multiplied
                    // and divided by 16 in integers: 16 at the centre, 1 at offset 23 on one axis
                    // with the other centred, 0 at offset -8.
                    const int32_t weight = (16 - std::abs(x - ox - 8)) * (16 - std::abs(y - oy - 8)) / 16;
                    // The weight is counted before the vector check, so a block whose moved origin
                    // leaves the plane still adds to the total but adds nothing to the sum.
                    total += weight;
                    const int32_t vx = dx[j * bw + i], vy = dy[j * bw + i];
                    if (oy + vy < -8 || oy + vy > h - 8 || ox + vx < -8 || ox + vx > w - 8) continue;
                    const float p = static_cast<float>(weight) *
                                    src[static_cast<size_t>(mirror(y + vy, h) * w + mirror(x + vx, w))];
                    // Products are added in float in block order, row by row, so rounding follows
                    // the kernel's order.
                    sum = sum + p;
                }
            // A pixel with no weight from any block comes out 0.
            out[static_cast<size_t>(y * w + x)] = total > 0 ? sum / static_cast<float>(total) : 0.0f;
        }
    return out;
}

TEST_F(MotionFieldKernelsOnPocl, CompensatedPlanesMatchTheReference) {
    Kzv9a1& set = *motionKernelTable[1];
    std::mt19937 rng(23);
    struct Case {
        int32_t w, h, range;
    };
    // Zero vectors; vectors that leave the plane; sizes whose last block column or row is pulled back.
    const Case cases[] = {{64, 48, 0}, {70, 45, 12}, {37, 29, 30}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << " x " << k.h << ", vectors up to " << k.range);
        // Block counts round up: 37 x 29 gives 3 x 2 blocks, whose last origins are pulled back to
        // 21 and 13.
        const int32_t bw = (k.w + 15) / 16, bh = (k.h + 15) / 16;
        const size_t pixels = static_cast<size_t>(k.w * k.h);
        std::vector<int32_t> dx(static_cast<size_t>(bw * bh)), dy(dx.size());
        for (size_t b = 0; b < dx.size(); ++b) {
            dx[b] = std::uniform_int_distribution<int32_t>(-k.range, k.range)(rng);
            dy[b] = std::uniform_int_distribution<int32_t>(-k.range, k.range)(rng);
        }
        const std::vector<float> a = uniformPlane(rng, pixels, 0.0f, 255.0f);
        // The three planes have different ranges: 0 to 255, -1 to 1, and 1000 to 2000.
        const std::vector<float> b = uniformPlane(rng, pixels, -1.0f, 1.0f);
        const std::vector<float> c = uniformPlane(rng, pixels, 1000.0f, 2000.0f);
        const GPUBuffer ga = put(a, kFloatGuards), gb = put(b, kFloatGuards), gc = put(c, kFloatGuards);
        const GPUBuffer gdx = put(dx, kIntGuards), gdy = put(dy, kIntGuards);
        const std::vector<float> fill(pixels, 5.0f);
        // jLcJxoK writes one compensated plane into `one` and MZhUl1n three planes into o1, o2 and
        // o3; each is filled with 5 first so that unwritten pixels show, and `one` and o1 are
        // checked against the same reference.
        const GPUBuffer one = put(fill, kFloatGuards);
        const GPUBuffer o1 = put(fill, kFloatGuards), o2 = put(fill, kFloatGuards),
                        o3 = put(fill, kFloatGuards);
        // Groups of 16 x 8 work items with grid counts rounded up; 70 x 45 gives a grid of 5 x 6.
        GPUDim3 grid, block;
        block.x = 16;
        block.y = 8;
        grid.x = static_cast<uint32_t>((k.w + 15) / 16);
        grid.y = static_cast<uint32_t>((k.h + 7) / 8);
        set.jLcJxoK(grid, block, ga.handle, ga.offset, one.handle, one.offset, gdx.handle, gdx.offset,
                    gdy.handle, gdy.offset, bw, bh, k.w, k.h);
        set.MZhUl1n(grid, block, ga.handle, ga.offset, gb.handle, gb.offset, gc.handle, gc.offset, o1.handle,
                    o1.offset, o2.handle, o2.offset, o3.handle, o3.offset, gdx.handle, gdx.offset, gdy.handle,
                    gdy.offset, bw, bh, k.w, k.h);
        const std::vector<float> ea = referenceCompensation(a, dx, dy, bw, bh, k.w, k.h);
        EXPECT_TRUE(sameAsTwin(get(one, pixels, kFloatGuards), ea, 0.0, 1e-6));
        EXPECT_TRUE(sameAsTwin(get(o1, pixels, kFloatGuards), ea, 0.0, 1e-6));
        EXPECT_TRUE(sameAsTwin(get(o2, pixels, kFloatGuards),
                               referenceCompensation(b, dx, dy, bw, bh, k.w, k.h), 1e-6, 1e-6));
        EXPECT_TRUE(sameAsTwin(get(o3, pixels, kFloatGuards),
                               referenceCompensation(c, dx, dy, bw, bh, k.w, k.h), 0.0, 1e-6));
        // With zero vectors every block samples the pixels under it, its weight cancels in the
        // division and no block is skipped, so the reference returns the plane itself.
        if (k.range == 0) {
            EXPECT_TRUE(sameAsTwin(ea, a, 0.0, 1e-5)) << "zero vectors reproduce the plane";
        }
        slot->release();
    }
}

} // namespace
