// The block motion search on PoCL against the CPU search: the same level planes searched on the CPU
// alone and with the fine levels on the device must give level 0 bit for bit (positions, vectors,
// errors and the reliable marks drawn from them), whether the device starts the search itself or takes
// the CPU's predictions for its top level. Pairs: a global shift with noise, a patchwork of blocks moved
// each its own way (far enough to send windows past the edges), flat areas, and planes 31, 32 and 40
// pixels wide.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../engine/MotionSearchSupport.h"
#include "EngineGpuTestSupport.h"
#include "core/GPUMemoryStack.h"
#include "engine/MotionDriver.h"

namespace {

using namespace motiontest;

Pixels withNoise(Pixels p, int amplitude, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    for (uint8_t& v : p) v = static_cast<uint8_t>(std::clamp(v + noise(rng), 0, 255));
    return p;
}

struct Pair {
    int64_t w, h, levels;
    Pixels neighbour, current;
};

// The current frame moved by (-6, 4), with noise of its own.
Pair globalShift() {
    const int64_t w = 256, h = 160, margin = 16;
    const Pixels base = smoothTexture(w + 2 * margin, h + 2 * margin, 15);
    return {w, h, 3, withNoise(crop(base, w + 2 * margin, margin + 6, margin - 4, w, h), 12, 16),
            crop(base, w + 2 * margin, margin, margin, w, h)};
}

// Every 16 x 16 block of the neighbour taken from its own place, up to 14 pixels away.
Pair blockShifts(int64_t w, int64_t h, uint32_t seed) {
    constexpr int64_t margin = 16;
    const int64_t bw = w + 2 * margin;
    const Pixels base = smoothTexture(bw, h + 2 * margin, seed);
    Pixels neighbour(static_cast<size_t>(w * h));
    std::mt19937 rng(seed + 1);
    std::uniform_int_distribution<int> shift(-14, 14);
    for (int64_t by = 0; by < h; by += 16) {
        for (int64_t bx = 0; bx < w; bx += 16) {
            const int64_t sx = margin + bx + shift(rng), sy = margin + by + shift(rng);
            for (int64_t y = by; y < std::min(by + 16, h); ++y)
                for (int64_t x = bx; x < std::min(bx + 16, w); ++x)
                    neighbour[y * w + x] = base[(sy + y - by) * bw + sx + x - bx];
        }
    }
    int64_t levels = 0;
    for (int64_t lw = w, lh = h; lw >= 16 && lh >= 16 && levels < 4; lw /= 2, lh /= 2) ++levels;
    return {w, h, levels, withNoise(neighbour, 6, seed + 2), crop(base, bw, margin, margin, w, h)};
}

// A textured band between flat areas, the neighbour moved by (-26, 24) with faint noise: the flat blocks
// find no clearly better vector than the one they inherit and fall to the 32 x 32 window check, whose
// window near the left and bottom edges then lies outside the bordered plane.
Pair flatAreas() {
    const int64_t w = 192, h = 128, margin = 40;
    const int64_t bw = w + 2 * margin, bh = h + 2 * margin;
    Pixels base = smoothTexture(bw, bh, 21);
    for (int64_t y = 0; y < bh; ++y)
        for (int64_t x = 0; x < bw; ++x)
            if (x < bw / 3 || y > bh * 2 / 3) base[y * bw + x] = 128;
    return {w, h, 3, withNoise(crop(base, bw, margin + 26, margin - 24, w, h), 1, 22),
            crop(base, bw, margin, margin, w, h)};
}

class MotionSearchGpuTest : public PoclEngineTest {
protected:
    // Level 0 of the CPU search against the search with levels gpuTop .. 0 on the device.
    static void expectSameField(const Pair& pair, int64_t gpuTop, const std::string& what) {
        SearchState cpu;
        cpu.setPyramid(pair.levels, pair.w, pair.h, pair.neighbour, pair.current);
        cpu.searchAll();

        SearchState gpu;
        gpu.setPyramid(pair.levels, pair.w, pair.h, pair.neighbour, pair.current);
        if (gpuTop < pair.levels - 1) {
            gpu.context.resetCoarsestVectors(gpu.levelBlocks);
            gpu.context.searchLevelsCpu(kNeighbourSlot, kCurrentSlot, gpu.levelBlocks, pair.levels - 1,
                                        gpuTop + 1, &gpu.stack);
        }
        searchOnDevice(gpu, gpuTop, what);
        expectSameLevelZero(cpu, gpu, what);
    }

    // Levels gpuTop .. 0 of the state on the device, from the predictions in level gpuTop's records.
    static void searchOnDevice(SearchState& s, int64_t gpuTop, const std::string& what) {
        // Whatever level 0 held before must be replaced by the device's results.
        if (gpuTop > 0)
            for (MotionBlock& b : s.blocks[0]) std::memset(&b, 0xA5, sizeof b);
        HeldSlot held;
        ASSERT_NE(held.stack, nullptr);
        const int64_t framesBefore = held.stack->frameCount;
        {
            GPUStackScope scope(held.stack);
            GPUBuffer levels[kMotionLevels];
            s.context.uploadCurrentLevelsGpu(kCurrentSlot, gpuTop, scope, levels);
            ASSERT_EQ(s.context.searchLevelsGpu(kNeighbourSlot, kCurrentSlot, s.levelBlocks, levels, gpuTop,
                                                &s.stack, *held.stack),
                      1)
                << what;
            EXPECT_EQ(held.stack->frameCount, framesBefore + 1) << what;
        }
        EXPECT_EQ(held.stack->frameCount, framesBefore) << what;
        EXPECT_EQ(s.context.gpuFailed.load(), 0) << what;
    }

    static void expectSameLevelZero(SearchState& cpu, SearchState& gpu, const std::string& what) {
        std::vector<MotionBlock>& a = cpu.blocks[0];
        std::vector<MotionBlock>& b = gpu.blocks[0];
        EXPECT_EQ(markReliableBlocks(a.data(), static_cast<int64_t>(a.size())),
                  markReliableBlocks(b.data(), static_cast<int64_t>(b.size())))
            << what;
        int64_t differing = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            const bool same = a[i].x == b[i].x && a[i].y == b[i].y && a[i].dx == b[i].dx &&
                              a[i].dy == b[i].dy && a[i].error == b[i].error &&
                              a[i].reliable == b[i].reliable;
            if (!same && ++differing <= 5)
                ADD_FAILURE() << what << ", block " << i << ": CPU (" << a[i].x << "," << a[i].y << ") "
                              << a[i].dx << "," << a[i].dy << " error " << a[i].error << " reliable "
                              << int{a[i].reliable} << "; GPU (" << b[i].x << "," << b[i].y << ") " << b[i].dx
                              << "," << b[i].dy << " error " << b[i].error << " reliable "
                              << int{b[i].reliable};
        }
        EXPECT_EQ(differing, 0) << what;
    }
};

TEST_F(MotionSearchGpuTest, LevelZeroEqualsTheCpuSearchBitForBit) {
    const struct {
        const char* name;
        Pair pair;
    } cases[] = {{"global shift", globalShift()},       {"block shifts", blockShifts(320, 208, 31)},
                 {"flat areas", flatAreas()},           {"31 wide", blockShifts(31, 200, 41)},
                 {"32 wide", blockShifts(32, 200, 51)}, {"40 wide", blockShifts(40, 200, 61)}};
    for (const auto& c : cases) {
        // The device alone from zero predictions, and below the CPU's coarsest level.
        expectSameField(c.pair, c.pair.levels - 1, std::string(c.name) + ", every level on the device");
        if (c.pair.levels > 1)
            expectSameField(c.pair, c.pair.levels - 2, std::string(c.name) + ", top level on the CPU");
    }
}

// Predictions and candidates written by hand into level 0 (the CPU's propagation would have put them
// there) reach the device in the upload format: up to 24 pixels each way over faintly noisy flat planes,
// so that the searches stay doubtful, many windows of the 32 x 32 check leave the bordered plane, and
// blocks whose prediction is unusable take a candidate or keep their prediction with no error.
TEST_F(MotionSearchGpuTest, HandMadePredictionsReachTheDeviceAndDecideAsOnTheCpu) {
    const int64_t w = 96, h = 64;
    const Pixels neighbour = withNoise(Pixels(static_cast<size_t>(w * h), 128), 1, 71);
    const Pixels current = withNoise(Pixels(static_cast<size_t>(w * h), 128), 1, 72);
    SearchState cpu, gpu;
    for (SearchState* s : {&cpu, &gpu}) s->setPyramid(2, w, h, neighbour, current);
    std::mt19937 rng(73);
    std::uniform_int_distribution<int32_t> vector(-24, 24);
    for (size_t i = 0; i < cpu.blocks[0].size(); ++i) {
        MotionBlock& b = cpu.blocks[0][i];
        b.dx = vector(rng);
        b.dy = vector(rng);
        for (int k = 0; k < 4; ++k) {
            b.candidateDx[k] = vector(rng);
            b.candidateDy[k] = vector(rng);
        }
        gpu.blocks[0][i] = b;
    }
    cpu.context.searchLevelsCpu(kNeighbourSlot, kCurrentSlot, cpu.levelBlocks, 0, 0, &cpu.stack);
    searchOnDevice(gpu, 0, "hand-made predictions");
    expectSameLevelZero(cpu, gpu, "hand-made predictions");
}

} // namespace
