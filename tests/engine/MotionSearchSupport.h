// Level planes built by hand for the block motion search: a field state whose slot 0 holds the
// neighbour and slot 1 the current frame, textures to fill them, and the context that searches them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/MemoryStack.h"
#include "engine/TemporalFilterContext.h"

namespace motiontest {

constexpr int64_t kNeighbourSlot = 0;
constexpr int64_t kCurrentSlot = 1;

using Pixels = std::vector<uint8_t>;

// Random noise blurred by two 7-tap box passes each way: SADs then fall steadily towards a match.
inline Pixels smoothTexture(int64_t w, int64_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, 255);
    std::vector<int> a(static_cast<size_t>(w * h));
    for (int& v : a) v = noise(rng);
    std::vector<int> b(a.size());
    for (int pass = 0; pass < 4; ++pass) {
        const bool horizontal = (pass & 1) == 0;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                int sum = 0;
                for (int64_t k = -3; k <= 3; ++k) {
                    const int64_t sx = horizontal ? std::clamp<int64_t>(x + k, 0, w - 1) : x;
                    const int64_t sy = horizontal ? y : std::clamp<int64_t>(y + k, 0, h - 1);
                    sum += a[sy * w + sx];
                }
                b[y * w + x] = sum / 7;
            }
        std::swap(a, b);
    }
    // Stretch the narrowed range back out.
    const auto [lo, hi] = std::minmax_element(a.begin(), a.end());
    Pixels out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = static_cast<uint8_t>((a[i] - *lo) * 255 / std::max(*hi - *lo, 1));
    return out;
}

inline Pixels crop(const Pixels& source, int64_t sourceWidth, int64_t x0, int64_t y0, int64_t w, int64_t h) {
    Pixels out(static_cast<size_t>(w * h));
    for (int64_t y = 0; y < h; ++y)
        std::memcpy(&out[y * w], &source[(y0 + y) * sourceWidth + x0], static_cast<size_t>(w));
    return out;
}

inline Pixels halve(const Pixels& p, int64_t w, int64_t h) {
    const int64_t hw = w / 2;
    const int64_t hh = h / 2;
    Pixels out(static_cast<size_t>(hw * hh));
    for (int64_t y = 0; y < hh; ++y)
        for (int64_t x = 0; x < hw; ++x)
            out[y * hw + x] =
                static_cast<uint8_t>((p[2 * y * w + 2 * x] + p[2 * y * w + 2 * x + 1] +
                                      p[(2 * y + 1) * w + 2 * x] + p[(2 * y + 1) * w + 2 * x + 1]) >>
                                     2);
    return out;
}

// A field state whose level planes point at the test's own buffers, and a context searching it.
class SearchState {
public:
    SearchState() : context(nullptr, 0.25f) {
        context.current = &state;
        context.activeWorkers.store(1);
        state.slotCount = 2;
    }
    ~SearchState() {
        // The buffers are ours: detach them before the state frees what it believes it owns.
        for (auto& slot : state.levelPlanes)
            for (PlaneView& view : slot) view = PlaneView{};
        state.slotCount = 0;
        state.levelCount = 0;
    }
    SearchState(const SearchState&) = delete;
    SearchState& operator=(const SearchState&) = delete;

    void setLevel(int64_t level, int64_t w, int64_t h, const Pixels& neighbour, const Pixels& current) {
        attach(kNeighbourSlot, level, w, h, neighbour);
        attach(kCurrentSlot, level, w, h, current);
        state.blocksWide[level] = (w + 15) / 16;
        state.blocksHigh[level] = (h + 15) / 16;
        state.levelCount = std::max(state.levelCount, level + 1);
        blocks[level].assign(static_cast<size_t>(state.blocksWide[level] * state.blocksHigh[level]),
                             MotionBlock{});
        levelBlocks[level] = blocks[level].data();
    }
    // Level 0 from the two planes, the coarser levels by 2 x 2 means, while a level stays 16 or more.
    void setPyramid(int64_t levels, int64_t w, int64_t h, Pixels neighbour, Pixels current) {
        for (int64_t l = 0; l < levels; ++l) {
            setLevel(l, w, h, neighbour, current);
            neighbour = halve(neighbour, w, h);
            current = halve(current, w, h);
            w /= 2;
            h /= 2;
        }
    }
    void searchAll() {
        context.resetCoarsestVectors(levelBlocks);
        context.searchLevelsCpu(kNeighbourSlot, kCurrentSlot, levelBlocks, state.levelCount - 1, 0, &stack);
    }
    // One hand-made block record searched on level 0.
    MotionBlock searchOne(MotionBlock block) {
        std::atomic<int64_t> counter{0};
        searchBlocksCpu(&context, state.levelPlanes[kNeighbourSlot][0], state.levelPlanes[kCurrentSlot][0], 1,
                        &counter, &block);
        return block;
    }

    std::vector<std::unique_ptr<uint8_t[]>> memory; // before state: freed after it
    FieldMotionState state;
    TemporalFilterContext context;
    GrowingMemoryStack stack;
    std::vector<MotionBlock> blocks[kMotionLevels];
    MotionBlock* levelBlocks[kMotionLevels] = {};

private:
    void attach(int64_t slot, int64_t level, int64_t w, int64_t h, const Pixels& pixels) {
        PlaneView& view = state.levelPlanes[slot][level];
        view.init(w, h, kMotionBorder, 1, 4);
        memory.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(view.totalSize + 16)));
        const uintptr_t raw = reinterpret_cast<uintptr_t>(memory.back().get());
        view.setData(reinterpret_cast<void*>((raw + 15) & ~uintptr_t{15}));
        view.copyRowsFrom(pixels.data());
        view.mirrorBorders(kMotionBorder);
    }
};

// The neighbour is the current frame moved by (dx, dy): the current block at p lies at p + (dx, dy).
inline void setShiftedPyramid(SearchState& s, int64_t levels, int64_t w, int64_t h, int64_t dx, int64_t dy,
                              uint32_t seed) {
    constexpr int64_t margin = 16;
    const int64_t bw = w + 2 * margin;
    const Pixels base = smoothTexture(bw, h + 2 * margin, seed);
    s.setPyramid(levels, w, h, crop(base, bw, margin - dx, margin - dy, w, h),
                 crop(base, bw, margin, margin, w, h));
}

} // namespace motiontest
