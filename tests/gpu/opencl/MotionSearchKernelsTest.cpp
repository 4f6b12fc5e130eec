// The block search kernels of one level run for real on PoCL, launched by their host operations, against
// plain references written here from the kernels' rules: the block set-up and its start windows, the
// 16 x 16 and 32 x 32 start SADs, the neighbour SADs of both forms (byte and word reads, which must agree
// for every column modulo 4 of the block and of the window, at the edges of the bordered plane), and the
// choice of the best position. Planes are random, borders included (the kernels read them as they are),
// with rows exactly as long as the plane and its borders, so that a word read past a window's right edge
// lands in the next row or the buffer's slack, never outside it. Outputs sit between guards and start
// filled, so a block that must be skipped shows when it is written.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "PoclPlanes.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUMotionOps.h"

namespace {

constexpr int kBorder = 8;
constexpr uint32_t kInvalid = 0xFFFFFFFFu;
constexpr uint32_t kUntouched = 0xCDCDCDCDu;
const Guards<uint32_t> kWordGuards{3, 5, 0xA5A5A5A5u};

// Source and destination planes of w x h with 8-pixel borders, rows of w + 16 bytes (a multiple of 4),
// random everywhere.
struct Level {
    int w, h, stride;
    std::vector<uint8_t> src, dst;

    Level(int width, int height, uint32_t seed) : w(width), h(height), stride(width + 2 * kBorder) {
        std::mt19937 rng(seed);
        const size_t bytes = static_cast<size_t>(stride) * (h + 2 * kBorder);
        src.resize(bytes);
        dst.resize(bytes);
        for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
        for (uint8_t& b : dst) b = static_cast<uint8_t>(rng());
    }
    int64_t first() const { return int64_t{kBorder} * stride + kBorder; }
    int s(int x, int y) const { return src[static_cast<size_t>(first() + int64_t{y} * stride + x)]; }
    int d(int x, int y) const { return dst[static_cast<size_t>(first() + int64_t{y} * stride + x)]; }

    bool valid(int x, int y, int size) const {
        return x >= -kBorder && x <= w - size + kBorder && y >= -kBorder && y <= h - size + kBorder;
    }
    uint32_t sad(int size, int sx, int sy, int bx, int by) const {
        if (!valid(sx, sy, size)) return kInvalid;
        uint32_t sum = 0;
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                sum += static_cast<uint32_t>(std::abs(s(sx + c, sy + r) - d(bx + c, by + r)));
        return sum;
    }
    // The eight neighbour SADs at distance step, all invalid when the start is.
    std::array<uint32_t, 8> step(int size, int sx, int sy, int bx, int by, int distance) const {
        static const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
        std::array<uint32_t, 8> out;
        for (int k = 0; k < 8; ++k)
            out[k] = valid(sx, sy, size) ? sad(size, sx + distance * dx[k], sy + distance * dy[k], bx, by)
                                         : kInvalid;
        return out;
    }
};

class MotionSearchKernelsOnPocl : public PoclSuite {
protected:
    struct Planes {
        GPUBuffer src, dst;
    };
    Planes place(const Level& level) {
        GPUBuffer src = slot->upload(level.src), dst = slot->upload(level.dst);
        src.offset += level.first();
        dst.offset += level.first();
        return {src, dst};
    }
    GPUBuffer words(const std::vector<int32_t>& v) { return slot->upload(v); }
    std::vector<uint32_t> fetch(const GPUBuffer& b, size_t n) {
        return fetchGuarded(*slot, b, n, kWordGuards);
    }
    std::vector<int32_t> fetchInts(const GPUBuffer& b, size_t n) {
        const std::vector<uint32_t> u = fetch(b, n);
        return std::vector<int32_t>(u.begin(), u.end());
    }
    GPUBuffer untouched(size_t n) {
        return placeGuarded(*slot, std::vector<uint32_t>(n, kUntouched), kWordGuards);
    }
};

// Every third block is left out of the search (marks 0 and 2 alternate); the others are marked 1.
std::vector<uint8_t> someMarks(size_t n) {
    std::vector<uint8_t> marks(n, 1);
    for (size_t i = 0; i < n; i += 3) marks[i] = (i / 3) % 2 == 0 ? 0 : 2;
    return marks;
}

TEST_F(MotionSearchKernelsOnPocl, SetUpAndStartSadsEqualTheReference) {
    // 100 x 60: 7 x 4 blocks, the last column pulled back to 84 and the last row to 44; the level's vectors
    // at element 1000 and wide enough to put starts on both sides of the valid range.
    const Level level(100, 60, 5);
    const int nx = 7, ny = 4, n = nx * ny;
    const int64_t off = 1000;
    std::mt19937 rng(9);
    std::vector<int32_t> vx(off + n, 12345), vy(off + n, -12345);
    for (int i = 0; i < n; ++i) {
        vx[off + i] = static_cast<int32_t>(rng() % 29) - 14;
        vy[off + i] = static_cast<int32_t>(rng() % 29) - 14;
    }
    vx[off] = -8; // start (-8, -8) is valid for both sizes
    vy[off] = -8;
    const Planes p = place(level);
    const GPUBuffer dx = words(vx), dy = words(vy);
    const GPUBuffer marks = slot->upload(std::vector<uint8_t>(n, 7));
    const GPUBuffer dstX = untouched(n), dstY = untouched(n), startX = untouched(n), startY = untouched(n);
    GPUMotionOps::Vz10ak4(level.w, level.h, dx, dy, off, nx, ny, marks, dstX, dstY, startX, startY);

    std::vector<int32_t> refX(n), refY(n), refSX(n), refSY(n);
    for (int i = 0; i < n; ++i) {
        refX[i] = std::min(16 * (i % nx), level.w - 16);
        refY[i] = std::min(16 * (i / nx), level.h - 16);
        refSX[i] = refX[i] + vx[off + i];
        refSY[i] = refY[i] + vy[off + i];
    }
    EXPECT_EQ(slot->download<uint8_t>(marks, n), std::vector<uint8_t>(n, 1));
    EXPECT_EQ(fetchInts(dstX, n), refX);
    EXPECT_EQ(fetchInts(dstY, n), refY);
    EXPECT_EQ(fetchInts(startX, n), refSX);
    EXPECT_EQ(fetchInts(startY, n), refSY);

    // Start SADs of the marked blocks; the others keep theirs.
    const std::vector<uint8_t> m = someMarks(n);
    const GPUBuffer marked = slot->upload(m);
    const GPUBuffer startSAD = untouched(n);
    GPUMotionOps::V8xda14(marked, p.src, p.dst, level.w, level.stride, level.h, n, dstX, dstY, startX, startY,
                          startSAD);
    std::vector<uint32_t> ref16(n, kUntouched);
    int invalid = 0;
    for (int i = 0; i < n; ++i)
        if (m[i] == 1)
            invalid += (ref16[i] = level.sad(16, refSX[i], refSY[i], refX[i], refY[i])) == kInvalid;
    EXPECT_TRUE(sameAsTwin(fetch(startSAD, n), ref16, 0.0));
    EXPECT_GT(invalid, 0);
    EXPECT_LT(invalid, n / 2);

    // The 32 x 32 windows: 8 pixels around the grid position, pushed inside the plane. A block whose start
    // window leaves the bordered plane is marked 2 and gets no SAD.
    const GPUBuffer dstX32 = untouched(n), dstY32 = untouched(n), startX32 = untouched(n),
                    startY32 = untouched(n);
    GPUMotionOps::G2ja9fa(marked, level.w, level.h, dx, dy, off, nx, ny, dstX32, dstY32, startX32, startY32);
    auto window = [](int p, int size) { return p - 8 > size - 32 ? size - 32 : (p < 8 ? 0 : p - 8); };
    std::vector<uint32_t> refX32(n, kUntouched), refY32(n, kUntouched), refSX32(n, kUntouched),
        refSY32(n, kUntouched), ref32(n, kUntouched);
    std::vector<uint8_t> marksAfter = m;
    int leaving = 0;
    for (int i = 0; i < n; ++i) {
        if (m[i] != 1) continue;
        const int x = window(16 * (i % nx), level.w), y = window(16 * (i / nx), level.h);
        refX32[i] = x;
        refY32[i] = y;
        refSX32[i] = x + vx[off + i];
        refSY32[i] = y + vy[off + i];
        if (level.valid(x + vx[off + i], y + vy[off + i], 32))
            ref32[i] = level.sad(32, x + vx[off + i], y + vy[off + i], x, y);
        else
            leaving += (marksAfter[i] = 2) == 2;
    }
    EXPECT_GT(leaving, 0);
    EXPECT_EQ(slot->download<uint8_t>(marked, n), marksAfter);
    EXPECT_EQ(refX32[1], 8u);  // column 1 at 16 - 8
    EXPECT_EQ(refX32[5], 68u); // column 5 at W - 32
    EXPECT_EQ(fetch(dstX32, n), refX32);
    EXPECT_EQ(fetch(dstY32, n), refY32);
    EXPECT_EQ(fetch(startX32, n), refSX32);
    EXPECT_EQ(fetch(startY32, n), refSY32);
    const GPUBuffer startSAD32 = untouched(n);
    GPUMotionOps::H58anx5(marked, p.src, p.dst, level.w, level.stride, level.h, n, dstX32, dstY32, startX32,
                          startY32, startSAD32);
    EXPECT_TRUE(sameAsTwin(fetch(startSAD32, n), ref32, 0.0));
}

// Blocks and starts chosen to cover every column modulo 4 of both, at and past both edges of the range.
struct StepCase {
    int bx, by, sx, sy;
};
std::vector<StepCase> stepCases(const Level& level, int size) {
    const int far = level.w - size + kBorder, low = level.h - size + kBorder;
    std::vector<StepCase> cases;
    const int starts[][2] = {{-8, -8},           {-7, 0},      {-6, 3},       {-5, low}, {far, 5},
                             {far - 1, low - 1}, {far - 2, 7}, {far - 3, -8}, {-9, 0},   {far + 1, 0},
                             {0, low + 1},       {10, 9}};
    int i = 0;
    for (const auto& s : starts) {
        for (int a = 0; a < 4; ++a, ++i) {
            const int bx = std::min(4 * (i % 5) + a, level.w - size),
                      by = std::min(3 * (i % 7), level.h - size);
            cases.push_back({bx, by, s[0], s[1]});
        }
    }
    return cases;
}

TEST_F(MotionSearchKernelsOnPocl, NeighbourSadsOfBothFormsEqualTheReference) {
    const Level level(72, 56, 21);
    const Planes p = place(level);
    GPULaunchLimits& limits = *currentGPULaunchLimits();
    for (const int size : {16, 32}) {
        const std::vector<StepCase> cases = stepCases(level, size);
        const int n = static_cast<int>(cases.size());
        std::vector<int32_t> bx, by, sx, sy;
        for (const StepCase& c : cases) {
            bx.push_back(c.bx);
            by.push_back(c.by);
            sx.push_back(c.sx);
            sy.push_back(c.sy);
        }
        const std::vector<uint8_t> m = someMarks(n);
        const GPUBuffer marks = slot->upload(m);
        const GPUBuffer dX = words(bx), dY = words(by), sX = words(sx), sY = words(sy);
        for (const int distance : size == 16 ? std::vector<int>{1, 2} : std::vector<int>{1}) {
            std::vector<uint32_t> ref(8 * static_cast<size_t>(n), kUntouched);
            for (int b = 0; b < n; ++b) {
                if (m[b] != 1) continue;
                const auto sads = level.step(size, sx[b], sy[b], bx[b], by[b], distance);
                std::copy(sads.begin(), sads.end(), ref.begin() + 8 * b);
            }
            for (const uint8_t words : {uint8_t{1}, uint8_t{0}}) {
                SCOPED_TRACE(testing::Message() << size << " x " << size << ", distance " << distance
                                                << (words ? ", words" : ", bytes"));
                limits.motionFlag52 = words;
                const GPUBuffer stepSAD = untouched(8 * static_cast<size_t>(n));
                if (size == 16)
                    GPUMotionOps::UFvz18a(marks, p.src, p.dst, level.w, level.stride, level.h, distance, n,
                                          dX, dY, sX, sY, stepSAD);
                else
                    GPUMotionOps::e831kzm(marks, p.src, p.dst, level.w, level.stride, level.h, n, dX, dY, sX,
                                          sY, stepSAD);
                EXPECT_TRUE(sameAsTwin(fetch(stepSAD, ref.size()), ref, 0.0));
            }
        }
    }
    limits.motionFlag52 = 1;
}

TEST_F(MotionSearchKernelsOnPocl, BestPositionPrefersTheStartThenTheLowestNeighbour) {
    struct Case {
        uint8_t mark;
        uint32_t start;
        std::array<uint32_t, 8> steps;
        int ox, oy; // expected offset in steps, when the block is searched
    };
    const Case cases[] = {
        {1, 100, {200, 100, 300, 300, 300, 300, 300, 300}, 0, 0}, // a neighbour only equal
        {1, 100, {200, 50, 300, 50, 10, 10, 300, 300}, 1, 0},     // the first of two equal best
        {1, kInvalid, {kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, 7}, 1, 1},
        {1, kInvalid, {kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid, kInvalid}, 0, 0},
        {1, 5, {4, 6, 6, 6, 6, 6, 6, 6}, -1, -1},
        {0, 100, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 0},
        {2, 100, {1, 1, 1, 1, 1, 1, 1, 1}, 0, 0},
    };
    const int n = static_cast<int>(std::size(cases));
    std::vector<uint8_t> marks;
    std::vector<uint32_t> start, steps;
    std::vector<int32_t> x, y;
    for (int i = 0; i < n; ++i) {
        marks.push_back(cases[i].mark);
        start.push_back(cases[i].start);
        steps.insert(steps.end(), cases[i].steps.begin(), cases[i].steps.end());
        x.push_back(10 * i - 7);
        y.push_back(-3 * i);
    }
    for (const int distance : {1, 2}) {
        SCOPED_TRACE(distance);
        // In place, as the search runs it: the start arrays are the best arrays.
        const GPUBuffer m = slot->upload(marks), st = slot->upload(steps);
        const GPUBuffer sad = placeGuarded(*slot, start, kWordGuards);
        const GPUBuffer sx = placeGuarded(*slot, std::vector<uint32_t>(x.begin(), x.end()), kWordGuards);
        const GPUBuffer sy = placeGuarded(*slot, std::vector<uint32_t>(y.begin(), y.end()), kWordGuards);
        GPUMotionOps::qna814f(m, distance, n, sad, sx, sy, st, sad, sx, sy);
        std::vector<uint32_t> refSad(start), refX(x.begin(), x.end()), refY(y.begin(), y.end());
        for (int i = 0; i < n; ++i) {
            if (cases[i].mark != 1) continue;
            const auto& k = cases[i];
            uint32_t best = k.start;
            for (uint32_t v : k.steps) best = std::min(best, v);
            refSad[i] = best;
            refX[i] += distance * k.ox;
            refY[i] += distance * k.oy;
        }
        EXPECT_EQ(fetch(sad, n), refSad);
        EXPECT_EQ(fetch(sx, n), refX);
        EXPECT_EQ(fetch(sy, n), refY);
    }
}

TEST_F(MotionSearchKernelsOnPocl, RowsOfGroupsCoverEveryBlockOnce) {
    // 600,000 blocks on a 48 x 48 level: 75,000 groups of the 16 x 16 step in 2 rows, 150,000 of the
    // 32 x 32 step in 4. Every block names its own start; most starts lie outside the range (eight
    // invalid SADs, cheap), every 97th inside it, so a block computed under another's number shows.
    const Level level(48, 48, 33);
    const Planes p = place(level);
    const int n = 600000;
    std::vector<uint8_t> marks(n, 1);
    marks[n - 1] = 0;
    std::vector<int32_t> zeros(n, 0), sx(n), sy(n);
    for (int b = 0; b < n; ++b) {
        const bool inside = b % 97 == 0;
        sx[b] = inside ? (b / 97) % 9 - 4 : -9 - b % 5;
        sy[b] = inside ? (b / 873) % 9 - 4 : b % 7;
    }
    const GPUBuffer m = slot->upload(marks), z = words(zeros), x = words(sx), y = words(sy);
    GPULaunchLimits& limits = *currentGPULaunchLimits();
    for (const int size : {16, 32}) {
        for (const uint8_t form : {uint8_t{1}, uint8_t{0}}) {
            SCOPED_TRACE(testing::Message() << size << (form ? ", words" : ", bytes"));
            limits.motionFlag52 = form;
            const GPUBuffer stepSAD = untouched(8 * static_cast<size_t>(n));
            if (size == 16)
                GPUMotionOps::UFvz18a(m, p.src, p.dst, level.w, level.stride, level.h, 1, n, z, z, x, y,
                                      stepSAD);
            else
                GPUMotionOps::e831kzm(m, p.src, p.dst, level.w, level.stride, level.h, n, z, z, x, y,
                                      stepSAD);
            const std::vector<uint32_t> gpu = fetch(stepSAD, 8 * static_cast<size_t>(n));
            std::vector<uint32_t> ref(gpu.size(), kInvalid);
            std::vector<std::array<uint32_t, 8>> cache(81);
            std::vector<bool> cached(81, false);
            for (int b = 0; b < n; ++b) {
                if (marks[b] != 1) {
                    std::fill(ref.begin() + 8 * static_cast<int64_t>(b),
                              ref.begin() + 8 * static_cast<int64_t>(b) + 8, kUntouched);
                } else if (b % 97 == 0) {
                    const int key = (sx[b] + 4) * 9 + sy[b] + 4;
                    if (!cached[key]) cache[key] = level.step(size, sx[b], sy[b], 0, 0, 1);
                    cached[key] = true;
                    std::copy(cache[key].begin(), cache[key].end(),
                              ref.begin() + 8 * static_cast<int64_t>(b));
                }
            }
            EXPECT_TRUE(sameAsTwin(gpu, ref, 0.0));
        }
    }
    limits.motionFlag52 = 1;
}

TEST_F(MotionSearchKernelsOnPocl, HalvingTakesTheTruncatingMeanOfEachFullPair) {
    // No host operation launches the halving; the test launches the kernel itself, one item per output
    // pixel. 37 x 23 with an odd last column and row that are not read; the corner block 255, 255, 255, 254.
    const int w = 37, h = 23, srcStride = 40, dstStride = 20;
    std::mt19937 rng(3);
    std::vector<uint8_t> src(static_cast<size_t>(srcStride) * h);
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
    src[0] = src[1] = src[srcStride] = 255;
    src[srcStride + 1] = 254;
    const Guards<uint8_t> guards{16, 16, 0x5A};
    const std::vector<uint8_t> untouchedDst(static_cast<size_t>(dstStride) * (h / 2), 0xEE);
    const GPUBuffer s = slot->upload(src), d = placeGuarded(*slot, untouchedDst, guards);
    GPUDim3 block, grid;
    block.x = 8;
    block.y = 4;
    grid.x = (w / 2 + 7) / 8;
    grid.y = (h / 2 + 3) / 4;
    motionKernelTable[1]->i128AA1(grid, block, s.handle, s.offset, d.handle, d.offset, w, h, srcStride,
                                  dstStride);
    std::vector<uint8_t> ref = untouchedDst;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            const int at = 2 * y * srcStride + 2 * x;
            ref[static_cast<size_t>(y * dstStride + x)] = static_cast<uint8_t>(
                (src[at] + src[at + 1] + src[at + srcStride] + src[at + srcStride + 1]) >> 2);
        }
    const std::vector<uint8_t> gpu = fetchGuarded(*slot, d, ref.size(), guards);
    EXPECT_EQ(gpu[0], 254);
    EXPECT_EQ(gpu, ref);
}

} // namespace
