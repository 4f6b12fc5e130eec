// The field motion state: window set-up, the prepared-frame cache, the high-pass pyramid, the block means
// and the normalisation plane; and the context's ready flags and incoming-frame preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/MemoryStack.h"
#include "core/ProcessorTopology.h"
#include "engine/MotionPyramid.h"
#include "engine/TemporalFilterContext.h"
#include "image/Image.h"

namespace {

using Frame = std::unique_ptr<Image>;

// A colour frame whose sample at (x, y) of plane c is value(x, y, c), in the depth's own scale.
template <class F> Frame makeFrame(int64_t w, int64_t h, int32_t depth, F value) {
    Frame image = std::make_unique<Image>();
    image->allocate(w, h, depth, false, false);
    for (int c = 0; c < 3; ++c) {
        // Samples are stored row-major, so index i maps to x = i % w and y = i / w; the value is
        // cast without clamping, so value must stay inside the depth's range.
        for (int64_t i = 0; i < w * h; ++i) {
            const double v = value(i % w, i / w, c);
            if (depth == kDepth8u)
                static_cast<uint8_t*>(image->planes[c])[i] = static_cast<uint8_t>(v);
            else if (depth == kDepth16u)
                static_cast<uint16_t*>(image->planes[c])[i] = static_cast<uint16_t>(v);
            else
                static_cast<float*>(image->planes[c])[i] = static_cast<float>(v);
        }
    }
    // Refreshes the signature once every plane is written; the cache tests below tell frames apart
    // only by this signature, and copied frames share it.
    image->updateSignature();
    return image;
}

// Random 8-bit content (seed gives distinct frames).
Frame randomFrame(int64_t w, int64_t h, uint32_t seed, int32_t depth = kDepth8u) {
    // A fixed seed makes each frame reproducible; the generator advances across all three planes,
    // so the planes differ from each other.
    std::mt19937 rng(seed);
    // A 16-bit frame scales each 0..255 draw by 256, so its samples span 0..65280 and read back as
    // the same values on the 0..255 scale.
    const double scale = depth == kDepth16u ? 256.0 : 1.0;
    return makeFrame(w, h, depth,
                     [&](int64_t, int64_t, int) { return static_cast<double>(rng() % 256) * scale; });
}

// The pointers are borrowed, so the frames must outlive the returned vector.
std::vector<Image*> pointers(const std::vector<Frame>& frames) {
    std::vector<Image*> out;
    for (const Frame& f : frames) out.push_back(f.get());
    return out;
}

// Asks only for the slot index: all three block-mean outputs are null, and the given stack
// supplies any scratch the build needs.
int64_t acquire(FieldMotionState& state, const Image* image, GrowingMemoryStack& stack) {
    return state.acquirePreparedFrame(image, nullptr, nullptr, nullptr, &stack);
}

// Key 0 marks a free slot in these tests, so slotsWithKey(state, 0) counts the unused slots.
int64_t slotsWithKey(const FieldMotionState& state, uint32_t key) {
    return std::count(state.slotKeys, state.slotKeys + state.slotCount, key);
}

// ---- Reference pyramid: plain indexing with reflection, no running sums ----

using Plane = std::vector<int>; // row-major, width x height

// Reflects without repeating the edge sample: for n = 5, -1 maps to 1, -3 to 3, 5 to 3 and 6 to 2.
// It is valid only while the overshoot is below n, so the ±8 taps below need every level to be
// more than 8 samples wide and high.
int64_t reflect(int64_t i, int64_t n) {
    return i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i;
}

// Every level's high-pass plane from the level-0 luma.
std::vector<Plane> referencePyramid(Plane luma, int64_t w, int64_t h, int64_t levels) {
    std::vector<Plane> out;
    for (int64_t l = 0; l < levels; ++l) {
        Plane next;
        // Only levels that have a successor get a 2 × 2 average with truncation; halving drops an
        // odd last column or row.
        if (l + 1 < levels) {
            for (int64_t y = 0; y < h / 2; ++y)
                for (int64_t x = 0; x < w / 2; ++x)
                    next.push_back((luma[2 * y * w + 2 * x] + luma[2 * y * w + 2 * x + 1] +
                                    luma[(2 * y + 1) * w + 2 * x] + luma[(2 * y + 1) * w + 2 * x + 1]) >>
                                   2);
        }
        // The blur is separable: a 17-tap horizontal box into across, then a 17-tap vertical box
        // over across.
        Plane across(w * h);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                int sum = 0;
                for (int64_t k = -8; k <= 8; ++k) sum += luma[y * w + reflect(x + k, w)];
                // Multiplying by 3855 and shifting by 16 divides by slightly more than 17, so
                // results round down a little: a flat 255 gives 4335 × 3855 >> 16 = 254.
                across[y * w + x] = (sum * 3855) >> 16;
            }
        Plane high(w * h);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                int sum = 0;
                for (int64_t k = -8; k <= 8; ++k) sum += across[reflect(y + k, h) * w + x];
                // The high-pass value is the blur minus the pixel, offset by 128 and clamped, so a
                // flat area stays just below 128 instead of at it.
                high[y * w + x] = std::clamp(128 + ((sum * 3855) >> 16) - luma[y * w + x], 0, 255);
            }
        out.push_back(high);
        // The next level works on the downsampled luma, and w and h halve to match it, truncating
        // as the averaging did.
        luma = std::move(next);
        w /= 2;
        h /= 2;
    }
    return out;
}

// ASSERT_EQ stops the helper before the loop can index past expected when the level counts differ.
void expectLevelsMatch(const FieldMotionState& state, int64_t slot, const std::vector<Plane>& expected) {
    ASSERT_EQ(state.levelCount, static_cast<int64_t>(expected.size()));
    for (int64_t l = 0; l < state.levelCount; ++l) {
        const PlaneView& v = state.levelPlane(slot, l);
        int64_t wrong = 0;
        for (int64_t y = 0; y < v.height; ++y)
            for (int64_t x = 0; x < v.width; ++x) wrong += v.row(y)[x] != expected[l][y * v.width + x];
        EXPECT_EQ(wrong, 0) << "level " << l;
        // Borders reflect the inner pixels.
        EXPECT_EQ(v.row(-3)[-5], v.row(3)[5]) << "level " << l;
        // With reflection about the last sample, row h + 1 maps to 2(h − 1) − (h + 1) = h − 3 and
        // column w + 7 to w − 9; these reads need at least 7 padding columns and 1 padding row
        // beyond the bottom-right edge.
        EXPECT_EQ(v.row(v.height + 1)[v.width + 7], v.row(v.height - 3)[v.width - 9]) << "level " << l;
    }
}

// Scoped switch: it forces or unforces the plain paths for its lifetime and restores the previous
// setting on destruction, so later tests see the global flag unchanged.
class PlainPaths {
public:
    explicit PlainPaths(bool force) : before_(plainPathsForced()) { setForcePlainPaths(force); }
    ~PlainPaths() { setForcePlainPaths(before_); }

private:
    bool before_;
};

} // namespace

// ---- Window set-up and the cache ----

TEST(FieldMotionState, IdenticalFramesShareOneSlot) {
    // Four byte-for-byte copies of the current frame get the same signature, so the whole window
    // should map onto one cached slot.
    const Frame current = randomFrame(48, 40, 1);
    std::vector<Frame> neighbours;
    for (int i = 0; i < 4; ++i) {
        neighbours.push_back(std::make_unique<Image>());
        neighbours.back()->copyFrom(*current);
    }
    FieldMotionState state;
    GrowingMemoryStack stack;
    state.setUpFrame(pointers(neighbours).data(), 4, current.get());
    // The slot count is the neighbour count plus two: 4 neighbours give 6 slots.
    EXPECT_EQ(state.slotCount, 6);
    const int64_t slot = acquire(state, current.get(), stack);
    ASSERT_GE(slot, 0);
    for (const Frame& n : neighbours) EXPECT_EQ(acquire(state, n.get(), stack), slot);
    // Only the slot that was built holds a key; every other slot keeps key 0.
    EXPECT_EQ(slotsWithKey(state, 0), state.slotCount - 1);
    // A build that touched the caller's stack would raise its push count; zero shows it took
    // nothing from it.
    EXPECT_EQ(stack.pushCount, 0);
}

TEST(FieldMotionState, BlockMeansCoverLastBlocksMovedBackToTheEdge) {
    // 40 x 40: block columns and rows at 0, 16 and 24. Plane 0 holds x, plane 1 y, plane 2 a constant,
    // so a block's mean gives its position; every depth reports on the 0..255 scale.
    for (int32_t depth : {kDepth8u, kDepth16u, kDepth32f}) {
        // The frame's planes hold x, y and 50, scaled by 256 for 16 bit, so each mean should read
        // back as a block position on the 0..255 scale whatever the depth.
        const double unit = depth == kDepth16u ? 256.0 : 1.0;
        const Frame frame = makeFrame(40, 40, depth, [&](int64_t x, int64_t y, int c) {
            return unit * (c == 0 ? x : c == 1 ? y : 50);
        });
        FieldMotionState state;
        GrowingMemoryStack stack;
        state.setUpFrame(nullptr, 0, frame.get());
        // A 40-wide frame needs ceil(40 / 16) = 3 block columns; the third starts at 40 − 16 = 24
        // and overlaps the second instead of running past the edge.
        ASSERT_EQ(state.blocksWide[0], 3);
        ASSERT_EQ(state.blocksHigh[0], 3);
        float* means[3] = {};
        ASSERT_GE(state.acquirePreparedFrame(frame.get(), &means[0], &means[1], &means[2], &stack), 0);
        // A block starting at s covers s..s+15, whose mean is s + 7.5; the means are row-major, so
        // k picks the column start and j the row start.
        const float starts[3] = {0, 16, 24};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) {
                EXPECT_FLOAT_EQ(means[0][j * 3 + k], starts[k] + 7.5f) << "depth " << depth;
                EXPECT_FLOAT_EQ(means[1][j * 3 + k], starts[j] + 7.5f) << "depth " << depth;
                EXPECT_FLOAT_EQ(means[2][j * 3 + k], 50.0f) << "depth " << depth;
            }
    }
}

// layoutMotionPyramid fills wide and high with each level's block counts, ceil(extent / 16): 300
// gives 19. A next level is added only while both extents are at least 32. For 1920 × 1080, level
// 6 is 30 × 16, which gives 2 × 1 blocks and no seventh halving. For 2^22 squares the count stops
// at 16, and a zero extent gives no levels.
TEST(FieldMotionState, PyramidLevelCounts) {
    struct Case {
        int64_t w, h, levels, lastWide, lastHigh;
    };
    const Case cases[] = {
        {31, 300, 1, 2, 19}, {300, 31, 1, 19, 2},   {32, 32, 2, 1, 1},
        {10, 6, 1, 1, 1},    {1920, 1080, 7, 2, 1}, {int64_t{1} << 22, int64_t{1} << 22, 16, 8, 8},
        {0, 100, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int64_t wide[kMotionLevels];
        int64_t high[kMotionLevels];
        // The arrays are sized kMotionLevels, and the test relies on the returned count never
        // exceeding that size.
        const int64_t levels = layoutMotionPyramid(c.w, c.h, wide, high);
        EXPECT_EQ(levels, c.levels) << c.w << " x " << c.h;
        if (levels > 0) {
            EXPECT_EQ(wide[levels - 1], c.lastWide) << c.w << " x " << c.h;
            EXPECT_EQ(high[levels - 1], c.lastHigh) << c.w << " x " << c.h;
        }
    }

    // A frame narrower than 32 gets only level 0, and a frame smaller than a block is still prepared:
    // its one block's means average the whole frame.
    for (auto [w, h] : {std::pair<int64_t, int64_t>{24, 64}, {10, 6}}) {
        // Plane 0 holds x and the others 90. A 24-wide frame gets only level 0; a 10 × 6 frame
        // fits inside one block whose means average every pixel.
        const Frame frame =
            makeFrame(w, h, kDepth8u, [](int64_t x, int64_t, int c) { return c == 0 ? x : 90; });
        FieldMotionState state;
        GrowingMemoryStack stack;
        state.setUpFrame(nullptr, 0, frame.get());
        EXPECT_EQ(state.levelCount, 1);
        EXPECT_EQ(state.levelPlane(0, 0).width, w);
        EXPECT_EQ(state.levelPlane(0, 1).data, nullptr);
        float* means = nullptr;
        ASSERT_GE(state.acquirePreparedFrame(frame.get(), &means, nullptr, nullptr, &stack), 0);
        // For 10 columns, x = 0..9 averages (10 − 1) / 2 = 4.5.
        if (w < 16) {
            EXPECT_FLOAT_EQ(means[0], (w - 1) / 2.0f);
        }
    }
}

TEST(FieldMotionState, WindowMovesReuseSlotsAndGeometryChangesRebuild) {
    std::vector<Frame> frames;
    for (uint32_t i = 0; i < 6; ++i) frames.push_back(randomFrame(64, 48, 10 + i));
    FieldMotionState state;
    GrowingMemoryStack stack;

    // Window 0..4 (current frame 2), then 1..5 (current 3).
    auto setUp = [&](int first) {
        Image* window[4] = {frames[first + 3].get(), frames[first + 1].get(), frames[first + 4].get(),
                            frames[first].get()};
        // The neighbours are passed out of order, with frame first + 2 as the current frame; slot
        // reuse must not depend on that order.
        state.setUpFrame(window, 4, frames[first + 2].get());
    };
    setUp(0);
    int64_t slotOf[6];
    for (int i = 0; i < 5; ++i) slotOf[i] = acquire(state, frames[i].get(), stack);
    const uint8_t* levelData = state.levelPlane(0, 0).data;

    setUp(1);
    // The same geometry keeps the level storage in place, so the plane's data pointer does not
    // move.
    EXPECT_EQ(state.levelPlane(0, 0).data, levelData);
    // Frame 0 left the window, so its slot's use count falls to 0; frames 1..4 stay and keep both
    // their counts and their keys.
    EXPECT_EQ(state.useCounts[slotOf[0]], 0);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ(state.useCounts[slotOf[i]], 1);
        EXPECT_EQ(state.slotKeys[slotOf[i]], frames[i]->signature);
    }
    // Only the frame that entered is built, into a slot that was never used or the one left free.
    slotOf[5] = acquire(state, frames[5].get(), stack);
    // The entering frame must not take a slot still held by a frame that stayed in the window.
    for (int i = 1; i < 5; ++i) EXPECT_NE(slotOf[5], slotOf[i]);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(acquire(state, frames[i].get(), stack), slotOf[i]);

    // A different size, depth kind or neighbour count frees every slot and lays out afresh.
    const Frame wider = randomFrame(80, 48, 20);
    const Frame deeper = randomFrame(64, 48, 21, kDepth16u);
    struct Change {
        const Image* current;
        int64_t count;
    };
    for (const Change& change :
         {Change{wider.get(), 4}, Change{deeper.get(), 4}, Change{frames[2].get(), 2}}) {
        // Each change starts from window 0 with frame 2 built, so at least one slot holds a key
        // before the rebuild.
        setUp(0);
        acquire(state, frames[2].get(), stack);
        Image* window[4] = {frames[3].get(), frames[1].get(), frames[4].get(), frames[0].get()};
        state.setUpFrame(window, change.count, change.current);
        // After a geometry change every slot is free again; the slot count follows the new
        // neighbour count plus two; width and depth kind follow the new current frame.
        EXPECT_EQ(slotsWithKey(state, 0), state.slotCount);
        EXPECT_EQ(state.slotCount, change.count + 2);
        EXPECT_EQ(state.width, change.current->width);
        EXPECT_EQ(state.depthKind, change.current->depthKind);
        EXPECT_GE(acquire(state, change.current, stack), 0);
    }
}

TEST(FieldMotionState, ConcurrentAcquisitionsBuildOnce) {
    const Frame frame = randomFrame(256, 192, 3);
    const Frame other = randomFrame(256, 192, 4);
    for (int round = 0; round < 4; ++round) {
        FieldMotionState state;
        Image* window[1] = {other.get()};
        state.setUpFrame(window, 1, frame.get());
        constexpr int kThreads = 4;
        GrowingMemoryStack stacks[kThreads];
        int64_t slots[kThreads] = {};
        // The arrival counter is a start barrier: each thread spins until all four have arrived,
        // so their acquisitions overlap as closely as possible.
        std::atomic<int> arrived{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                arrived.fetch_add(1);
                while (arrived.load() < kThreads) std::this_thread::yield();
                slots[t] = acquire(state, frame.get(), stacks[t]);
            });
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(slots[t], slots[0]);
        // However the four calls interleave, exactly one slot is keyed with the frame's signature,
        // so the frame was placed only once.
        EXPECT_EQ(slotsWithKey(state, frame->signature), 1);
        EXPECT_EQ(slotsWithKey(state, 0), state.slotCount - 1);
    }

    // A waiter holds on until the builder clears the building flag, then sees the slot's data.
    FieldMotionState state;
    state.setUpFrame(nullptr, 0, frame.get());
    {
        // Under the cache lock, this marks slot 1 as claimed and mid-build for the frame without
        // building it, so the next acquisition for that frame must wait.
        ZICriticalSectionGuard guard(state.cacheLock);
        state.slotKeys[1] = frame->signature;
        state.useCounts[1] = 1;
        state.building[1].store(1);
    }
    std::atomic<int64_t> got{-2};
    std::thread waiter([&] {
        GrowingMemoryStack stack;
        float* means = nullptr;
        got.store(state.acquirePreparedFrame(frame.get(), &means, nullptr, nullptr, &stack));
        EXPECT_EQ(means[0], 42.0f);
    });
    // -2 is the sentinel, neither -1 nor a slot; after 20 ms it should still be unchanged because
    // the waiter is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.load(), -2);
    state.blockMeans[0][1][0] = 42.0f;
    // The mean is written before the flag is cleared with release order, so a waiter that sees the
    // flag clear can read 42.
    state.building[1].store(0, std::memory_order_release);
    waiter.join();
    EXPECT_EQ(got.load(), 1);
}

TEST(FieldMotionState, BadInputGetsNoSlot) {
    const Frame current = randomFrame(48, 32, 1);
    const Frame smaller = randomFrame(40, 32, 2);
    const Frame deeper = randomFrame(48, 32, 3, kDepth32f);
    GrowingMemoryStack stack;
    FieldMotionState state;

    EXPECT_EQ(acquire(state, current.get(), stack), -1); // never set up

    state.setUpFrame(nullptr, 0, current.get());
    EXPECT_EQ(acquire(state, nullptr, stack), -1);
    EXPECT_EQ(acquire(state, smaller.get(), stack), -1);
    EXPECT_EQ(acquire(state, deeper.get(), stack), -1);

    // Two slots: once both hold window frames, a third frame finds none free.
    const Frame third = randomFrame(48, 32, 4);
    // With no neighbours there are two slots, and the current frame takes slot 0.
    EXPECT_EQ(acquire(state, current.get(), stack), 0);
    EXPECT_EQ(acquire(state, smaller.get(), stack), -1);
    Frame unsigned_ = randomFrame(48, 32, 5);
    unsigned_->signature = 0; // a frame without a signature is built, never found
    EXPECT_EQ(acquire(state, unsigned_.get(), stack), 1);
    // Signature 0 matches the free-slot key, so the frame is never found again, and with both
    // slots now held a second build finds no slot.
    EXPECT_EQ(acquire(state, unsigned_.get(), stack), -1);
    EXPECT_EQ(acquire(state, third.get(), stack), -1);

    // A window without a usable current frame: set up empty, ready, no slots; more than ten
    // neighbours are capped at ten.
    state.setUpFrame(nullptr, 0, nullptr);
    EXPECT_EQ(state.ready.load(), 1);
    EXPECT_EQ(state.slotCount, 0);
    EXPECT_EQ(acquire(state, current.get(), stack), -1);
    // No neighbour array is passed; the count of 25 alone sets the slot count, which stops at
    // kMotionSlots.
    state.setUpFrame(nullptr, 25, current.get());
    // No call in this test pushed onto the caller's stack.
    EXPECT_EQ(state.slotCount, kMotionSlots);
    EXPECT_EQ(stack.pushCount, 0);
}

// ---- Level 0 and the pyramid ----

TEST(FieldMotionState, LevelZeroLumaPerDepth) {
    // 40 x 40 samples of (p0 + 2 p1 + p2) / 4 with rounding, clamping and NaN per depth kind.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int32_t depth;
        double p[3];
        int luma;
    };
    // 8 and 16 bit truncate: (3 + 0 + 0) / 4 = 0.75 gives 0, and (1024 + 1024) / 4 / 256 = 2.
    // Floats round to nearest (100.6 gives 101) and clamp: (−40 + 20) / 4 = −5 gives 0, and (300 +
    // 600 + 255) / 4 = 288.75 gives 255. NaN gives 0.
    const Case cases[] = {
        {kDepth8u, {255, 255, 255}, 255},
        {kDepth8u, {3, 0, 0}, 0},
        {kDepth8u, {1, 1, 2}, 1},
        {kDepth16u, {65535, 65535, 65535}, 255},
        {kDepth16u, {1023, 0, 0}, 0},
        {kDepth16u, {1024, 512, 0}, 2},
        {kDepth32f, {100.4, 100.4, 100.4}, 100},
        {kDepth32f, {100.6, 100.6, 100.6}, 101},
        {kDepth32f, {-40, 10, 0}, 0},
        {kDepth32f, {300, 300, 255}, 255},
        {kDepth32f, {nan, 5, 5}, 0},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        // The case's samples at every fourth pixel; elsewhere one random 8-bit value in all three planes,
        // which is its own luma at every depth.
        const double unit = c.depth == kDepth16u ? 256.0 : 1.0;
        Plane luma(40 * 40);
        for (int& v : luma) v = static_cast<int>(rng() % 256);
        auto special = [](int64_t x, int64_t y) { return (x + y) % 4 == 0; };
        const Frame frame = makeFrame(40, 40, c.depth, [&](int64_t x, int64_t y, int k) {
            return special(x, y) ? c.p[k] : luma[y * 40 + x] * unit;
        });
        // The reference luma takes the expected value at each special pixel; everywhere else it
        // already equals the random sample.
        for (int64_t i = 0; i < 40 * 40; ++i)
            if (special(i % 40, i / 40)) luma[i] = c.luma;
        FieldMotionState state;
        GrowingMemoryStack stack;
        state.setUpFrame(nullptr, 0, frame.get());
        const int64_t slot = acquire(state, frame.get(), stack);
        ASSERT_GE(slot, 0);
        SCOPED_TRACE(testing::Message()
                     << "depth " << c.depth << " samples " << c.p[0] << ", " << c.p[1] << ", " << c.p[2]);
        // 40 × 40 has two levels, and comparing the whole pyramid lets a wrong luma at one pixel
        // show up through the blurred neighbourhoods too.
        expectLevelsMatch(state, slot, referencePyramid(luma, 40, 40, 2));
    }
}

TEST(FieldMotionState, PyramidMatchesReferenceOnBothPaths) {
    // 88 x 72: levels 88 x 72, 44 x 36 and 22 x 18; every width leaves columns past the last group of
    // 16 that the vector path handles.
    std::mt19937 rng(9);
    std::vector<int> luma0(88 * 72);
    const Frame frame = makeFrame(88, 72, kDepth8u, [&](int64_t x, int64_t y, int) {
        return std::clamp(128.0 + 90.0 * std::sin(0.3 * x) * std::cos(0.2 * y) + (rng() % 60) - 30.0, 0.0,
                          255.0);
    });
    const uint8_t* p[3] = {static_cast<uint8_t*>(frame->planes[0]), static_cast<uint8_t*>(frame->planes[1]),
                           static_cast<uint8_t*>(frame->planes[2])};
    // This is the 8-bit luma with truncation, matching the integer cases of the previous test.
    for (int64_t i = 0; i < 88 * 72; ++i) luma0[i] = (p[0][i] + 2 * p[1][i] + p[2][i]) >> 2;
    const std::vector<Plane> expected = referencePyramid(luma0, 88, 72, 3);

    // Each path gets its own state, so the byte comparison below reads two independent builds of
    // the same frame.
    FieldMotionState states[2];
    GrowingMemoryStack stack;
    for (int plain = 0; plain < 2; ++plain) {
        // Declared inside the loop, the guard restores the plain-path setting at the end of each
        // pass.
        PlainPaths paths(plain == 1);
        states[plain].setUpFrame(nullptr, 0, frame.get());
        const int64_t slot = acquire(states[plain], frame.get(), stack);
        ASSERT_EQ(slot, 0);
        SCOPED_TRACE(plain ? "plain" : "vector");
        expectLevelsMatch(states[plain], slot, expected);
    }
    // Both paths agree on every byte, borders included.
    for (int64_t l = 0; l < 3; ++l) {
        const PlaneView& a = states[0].levelPlane(0, l);
        const PlaneView& b = states[1].levelPlane(0, l);
        // Rows −8 to height + 8 and columns −8 to width + 8 are compared, so the builds must agree
        // on 8 padding samples on every side.
        for (int64_t y = -8; y < a.height + 8; ++y)
            ASSERT_EQ(std::memcmp(a.row(y) - 8, b.row(y) - 8, a.width + 16), 0)
                << "level " << l << " row " << y;
    }
}

// ---- Normalisation plane ----

TEST(FieldMotionState, NormalisationUndoesTheBlendingWeights) {
    // Summed weights per pixel (the tents of every block window over it), from the block grid.
    auto summedWeights = [](int64_t w, int64_t h) {
        auto tent = [](int64_t k) { return 16 - std::abs(k - 16); };
        auto starts = [](int64_t n) {
            std::vector<int64_t> s;
            // The last window start is pulled back to n − 16, as in the block means, so some
            // pixels near the far edge are covered by overlapping windows.
            for (int64_t k = 0; k < (n + 15) / 16; ++k) s.push_back(std::min(16 * k, n - 16));
            return s;
        };
        std::vector<int64_t> e(w * h, 0);
        for (int64_t by : starts(h))
            for (int64_t bx : starts(w))
                for (int64_t i = 0; i < 32; ++i)
                    for (int64_t j = 0; j < 32; ++j) {
                        // Each 32-wide window starts 8 before its block. At (16, 16) in 64 × 48,
                        // blocks at 0 and 16 both cover the pixel with tent 8 on each axis, giving
                        // four windows of 8 × 8 / 16 = 4 each, 16 in all.
                        const int64_t y = by - 8 + i, x = bx - 8 + j;
                        // Pixels of a window that fall outside the frame add nothing to any sum.
                        if (x >= 0 && x < w && y >= 0 && y < h) e[y * w + x] += tent(i) * tent(j) / 16;
                    }
        return e;
    };

    for (auto [w, h] : {std::pair<int64_t, int64_t>{40, 40}, {64, 48}}) {
        const std::vector<int64_t> e = summedWeights(w, h);
        for (int32_t depth : {kDepth8u, kDepth16u, kDepth32f}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << " depth " << depth);
            const Frame frame = randomFrame(w, h, 1, depth);
            FieldMotionState state;
            state.setUpFrame(nullptr, 0, frame.get());
            const PlaneView& n = state.normalisation;
            // The plane holds 16-bit reciprocals for 8-bit frames and 4-byte values for the other
            // depths.
            ASSERT_EQ(n.elementSize, depth == kDepth8u ? 2 : 4);
            int64_t wrong = 0;
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x) {
                    const int64_t weight = e[y * w + x];
                    // Zero-motion blending of a flat value v accumulates v x weight; normalising must
                    // give v back exactly (integers) or to float rounding.
                    if (depth == kDepth8u) {
                        const uint16_t r = n.rowAs<uint16_t>(y)[x];
                        // For weight 16, r = 65664 / 16 = 4104, and 255 × 16 × 4104 >> 16 = 255,
                        // so the flat value comes back exactly.
                        wrong += r != 65664 / weight;
                        for (int64_t v : {1, 128, 255}) wrong += ((v * weight * r) >> 16) != v;
                    } else if (depth == kDepth16u) {
                        const uint32_t r = n.rowAs<uint32_t>(y)[x];
                        // For weight 16, r = 2147483712 / 16 × 2 = 268435464, which returns 65535
                        // exactly after the 32-bit shift.
                        wrong += r != (2147483712u / weight) * 2;
                        for (uint64_t v : {1, 257, 65535})
                            wrong += ((v * static_cast<uint64_t>(weight) * r) >> 32) != v;
                    } else {
                        const float r = n.rowAs<float>(y)[x];
                        wrong += std::abs(200.0f * static_cast<float>(weight) * r - 200.0f) > 1e-3f;
                    }
                }
            EXPECT_EQ(wrong, 0);
            if (w == 64) {
                // Away from the edges every pixel gets four windows' weight 4: 16 in all.
                if (depth == kDepth8u) {
                    // These values are the weight-16 cases traced above: 4104 for 8 bit, 268435464
                    // for 16 bit and 1 / 16 for float.
                    EXPECT_EQ(n.rowAs<uint16_t>(16)[16], 4104);
                }
                if (depth == kDepth16u) {
                    EXPECT_EQ(n.rowAs<uint32_t>(16)[16], 268435464u);
                }
                if (depth == kDepth32f) {
                    EXPECT_EQ(n.rowAs<float>(16)[16], 0.0625f);
                }
            }

            // Each row points at the first row with the same bytes.
            int64_t shared = 0;
            for (int64_t y = 0; y < h; ++y) {
                int64_t first = y;
                for (int64_t k = 0; k < y; ++k)
                    if (std::memcmp(n.row(k), n.row(y), n.rowBytes) == 0) {
                        first = k;
                        break;
                    }
                // A row's pointer must be that of the first row with identical bytes, not of any
                // later matching row.
                EXPECT_EQ(state.normalisationRows[y], n.row(first)) << "row " << y;
                shared += first != y;
            }
            // At least one row in each frame is identical to an earlier one and shares its
            // storage.
            EXPECT_GT(shared, 0);
        }
    }
}

// ---- The context ----

TEST(TemporalFilterContext, ReadyFlagsAndStop) {
    // The first argument becomes the notifier and the second the progress share; the stop and
    // GPU-failure flags start at 0.
    TemporalFilterContext context(nullptr, 0.25f);
    EXPECT_EQ(context.progressShare, 0.25f);
    EXPECT_EQ(context.notifier, nullptr);
    EXPECT_EQ(context.stopFlag.load(), 0);
    EXPECT_EQ(context.gpuFailed.load(), 0);
    for (int32_t field : {0, 1, 2}) EXPECT_EQ(context.isFieldReady(field), 0);

    const Frame frame = randomFrame(32, 32, 1);
    // Setting up states[1] makes field 2 ready and nothing else.
    context.states[1].setUpFrame(nullptr, 0, frame.get());
    EXPECT_EQ(context.isFieldReady(2), 1);
    EXPECT_EQ(context.isFieldReady(0), 0);
    EXPECT_EQ(context.isFieldReady(1), 0);
    context.states[0].setUpFrame(nullptr, 0, frame.get());
    // Setting up states[0] makes field 1 ready.
    EXPECT_EQ(context.isFieldReady(1), 1);
    // Clearing the flags turns every field back to not ready, even though both states remain set
    // up.
    context.clearReadyFlags();
    for (int32_t field : {0, 1, 2}) EXPECT_EQ(context.isFieldReady(field), 0);

    context.requestStop();
    EXPECT_EQ(context.stopFlag.load(), 1);
}

TEST(TemporalFilterContext, PrepareIncomingFrameOnlyWhenTheGeometryMatches) {
    TemporalFilterContext context(nullptr, 0.5f);
    const Frame current = randomFrame(48, 32, 1);
    const Frame incoming = randomFrame(48, 32, 2);
    const Frame wider = randomFrame(64, 32, 3);
    const Frame floatFrame = randomFrame(48, 32, 4, kDepth32f);

    context.prepareIncomingFrame(incoming.get(), 0); // not set up yet
    Image* window[2] = {current.get(), current.get()};
    // States[1] gets two neighbours and so four slots; none is built here, because setUpFrame
    // alone builds nothing.
    context.states[1].setUpFrame(window, 2, current.get());
    for (const Image* image : {incoming.get(), wider.get(), floatFrame.get(), static_cast<Image*>(nullptr)})
        context.prepareIncomingFrame(image, 0);
    // Only field 2 targets states[1], and even there a wider or float frame that does not match
    // the set-up geometry is turned away; after all these calls, all four slots are still free.
    context.prepareIncomingFrame(wider.get(), 2);
    context.prepareIncomingFrame(floatFrame.get(), 2);
    EXPECT_EQ(slotsWithKey(context.states[1], 0), 4);

    // A matching frame for field 2 is built into exactly one slot, using the state's own scratch
    // stack, which ends with a push count of zero.
    context.prepareIncomingFrame(incoming.get(), 2);
    EXPECT_EQ(slotsWithKey(context.states[1], incoming->signature), 1);
    EXPECT_EQ(context.states[1].scratch.pushCount, 0);
    // The next window finds it prepared.
    GrowingMemoryStack stack;
    const int64_t slot =
        std::find(context.states[1].slotKeys, context.states[1].slotKeys + 4, incoming->signature) -
        context.states[1].slotKeys;
    Image* next[2] = {incoming.get(), current.get()};
    // Once the prepared frame is a neighbour in the next window, the acquisition finds its slot
    // instead of building it again.
    context.states[1].setUpFrame(next, 2, current.get());
    EXPECT_EQ(acquire(context.states[1], incoming.get(), stack), slot);
}
