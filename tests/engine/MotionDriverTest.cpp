#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "EngineTestSupport.h"
#include "core/GPUMemoryStack.h"
#include "engine/EngineJobs.h"
#include "engine/MotionDriver.h"
#include "engine/TemporalFilterContext.h"
#include "image/Image.h"

namespace {

// ---- The pure rules ----

TEST(MotionDriverRules, NeighbourOrderAndRepeatNeighbour) {
    struct Case {
        int64_t item;
        int64_t offset;
        int64_t beside; // item next to it towards the current frame; -1 the current frame
    };
    const Case cases[] = {{0, 1, -1}, {1, -1, -1}, {2, 2, 0}, {3, -2, 1},
                          {4, 3, 2},  {5, -3, 3},  {8, 5, 6}, {9, -5, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(motionNeighbourOffset(c.item), c.offset) << "item " << c.item;
        EXPECT_EQ(repeatNeighbourItem(c.item), c.beside) << "item " << c.item;
        // The frame beside it is one step closer to the current frame on the same side.
        if (c.beside >= 0) {
            EXPECT_EQ(motionNeighbourOffset(c.beside), c.offset > 0 ? c.offset - 1 : c.offset + 1);
        }
    }
}

TEST(MotionDriverRules, WorkerCount) {
    struct Case {
        int64_t neighbours;
        int64_t threads;
        uint64_t gpuSlots; // free slots under "use GPU only"
        int64_t workers;
    };
    const Case cases[] = {{4, 8, 0, 4},
                          {10, 3, 0, 3},
                          {2, 0, 0, 1},
                          {2, -5, 0, 1},
                          {0, 8, 0, 0},
                          {-1, 8, 0, 0},
                          // Free slots set the count, above the CPU thread count too.
                          {4, 1, 2, 2},
                          {10, 2, 4, 4},
                          {2, 8, 4, 2},
                          {0, 8, 2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(motionWorkerCount(c.neighbours, c.threads, c.gpuSlots), c.workers)
            << c.neighbours << " " << c.threads << " " << c.gpuSlots;
}

std::vector<MotionBlock> blocksWithErrors(const std::vector<uint32_t>& errors) {
    std::vector<MotionBlock> blocks(errors.size());
    for (size_t i = 0; i < errors.size(); ++i) {
        blocks[i] = MotionBlock{};
        blocks[i].error = errors[i];
        blocks[i].reliable = 7; // stale value from an earlier neighbour
    }
    return blocks;
}

TEST(MotionDriverRules, ReliableBlocks) {
    struct Case {
        std::vector<uint32_t> errors;
        uint32_t mean;
        std::vector<uint8_t> reliable;
    };
    const uint32_t none = kNoMatchError;
    const Case cases[] = {
        // Mean 65: reliable below it and above 65 / 8.
        {{100, 50, 150, 8, 17, none}, 65, {0, 1, 0, 0, 1, 0}},
        {{40, 80, 120, none}, 80, {1, 0, 0, 0}},
        // Exact matches everywhere: nothing is reliable.
        {{0, 0, 0}, 0, {0, 0, 0}},
        {{none, none}, 0, {0, 0}},
        // error x 8 wraps in 32 bits, so the block fails the second test.
        {{0x20000001u, 0x60000000u}, 0x40000000u, {0, 0}},
    };
    for (const Case& c : cases) {
        std::vector<MotionBlock> blocks = blocksWithErrors(c.errors);
        EXPECT_EQ(markReliableBlocks(blocks.data(), static_cast<int64_t>(blocks.size())), c.mean);
        for (size_t i = 0; i < blocks.size(); ++i)
            EXPECT_EQ(blocks[i].reliable, c.reliable[i]) << "block " << i << " mean " << c.mean;
    }
}

TEST(MotionDriverRules, MeanVectorOfReliableBlocks) {
    std::vector<MotionBlock> blocks = blocksWithErrors({1, 1, 1, 1});
    const int32_t dx[] = {-3, -2, 40, 0};
    const int32_t dy[] = {5, 2, 40, 0};
    const uint8_t reliable[] = {1, 1, 0, 1};
    for (size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].dx = dx[i];
        blocks[i].dy = dy[i];
        blocks[i].reliable = reliable[i];
    }
    int64_t x = 99;
    int64_t y = 99;
    meanReliableVector(blocks.data(), 4, &x, &y);
    EXPECT_EQ(x, -1); // -5 / 3 truncates towards zero
    EXPECT_EQ(y, 2);
    for (MotionBlock& b : blocks) b.reliable = 0;
    meanReliableVector(blocks.data(), 4, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(MotionDriverRules, GainAdjustment) {
    struct Case {
        float meanDiff;
        float meanDiffGained;
        float gain; // what 1.1 becomes
    };
    const float g = 2.0f; // 1.75 x g = 3.5: the ramp runs from 2.625 to 4.375
    const Case cases[] = {
        {5.0f, 0.0f, 1.1f},       // the gain removes the whole difference
        {0.0f, 0.0f, 1.0f},       // nothing to correct
        {2.625f, g, 1.0f},        // foot of the ramp
        {3.5f, g, 1.05f},         // middle
        {4.375f, g, 1.1f},        // top of the ramp
        {1.0f, g, 1.0f},          // dividing made it worse
        {std::nanf(""), g, 1.0f}, // no measure
    };
    for (const Case& c : cases)
        EXPECT_NEAR(adjustedGain(1.1f, c.meanDiff, c.meanDiffGained), c.gain, 1e-5f)
            << c.meanDiff << " " << c.meanDiffGained;
}

// ---- Whole runs ----

constexpr int64_t kWidth = 192;
constexpr int64_t kHeight = 128;
constexpr int64_t kMargin = 16; // the texture reaches this far beyond the frame, for shifted copies

// A fine random texture (3 x 3 box of uniform values), per plane, around 55..185.
class Texture {
public:
    explicit Texture(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> value(20.0f, 220.0f);
        const int64_t w = kWidth + 2 * kMargin + 2;
        const int64_t h = kHeight + 2 * kMargin + 2;
        std::vector<float> raw(static_cast<size_t>(w * h));
        for (int k = 0; k < 3; ++k) {
            for (float& v : raw) v = value(rng);
            planes_[k].resize(static_cast<size_t>((w - 2) * (h - 2)));
            for (int64_t y = 0; y < h - 2; ++y)
                for (int64_t x = 0; x < w - 2; ++x) {
                    float sum = 0.0f;
                    for (int64_t j = 0; j < 3; ++j)
                        for (int64_t i = 0; i < 3; ++i) sum += raw[(y + j) * w + x + i];
                    planes_[k][y * (w - 2) + x] = sum / 9.0f;
                }
        }
    }
    // Frame pixel (x, y) of a frame whose content moved by (dx, dy).
    float at(int64_t x, int64_t y, int k, int64_t dx, int64_t dy) const {
        return planes_[k][(y - dy + kMargin) * (kWidth + 2 * kMargin) + x - dx + kMargin];
    }

private:
    std::vector<float> planes_[3];
};

void makeFrame(Image& image, const Texture& texture, int64_t dx, int64_t dy, float brightness,
               uint32_t seed) {
    makeImage(image, kWidth, kHeight, 1.5f, seed,
              [&](int64_t x, int64_t y, int k) { return brightness * texture.at(x, y, k, dx, dy); });
}

// Mean absolute difference of plane k of a at (x, y) and b at (x + dx, y + dy) over the frame less margin.
double meanAbsDiff(const Image& a, const Image& b, int k, int64_t dx, int64_t dy, int64_t margin) {
    const auto* pa = static_cast<const uint8_t*>(a.planes[k]);
    const auto* pb = static_cast<const uint8_t*>(b.planes[k]);
    double sum = 0.0;
    int64_t n = 0;
    for (int64_t y = margin; y < kHeight - margin; ++y)
        for (int64_t x = margin; x < kWidth - margin; ++x, ++n)
            sum += std::abs(pa[y * kWidth + x] - pb[(y + dy) * kWidth + x + dx]);
    return sum / static_cast<double>(n);
}

class MotionDriverRun : public ::testing::Test {
protected:
    static constexpr int64_t kStacks = 8;

    void SetUp() override {
        context = std::make_unique<TemporalFilterContext>(&engine, 0.25f);
        for (NeighbourMotionStats& s : stats) {
            std::memset(&s, 0, sizeof s);
            s.checkRepeat = 1;
        }
    }
    void TearDown() override {
        for (int64_t i = 0; i < kStacks; ++i) {
            EXPECT_EQ(stacks[i].depth[0], 0) << "stack " << i;
            EXPECT_EQ(stacks[i].depth[1], 0) << "stack " << i;
        }
    }
    int32_t run(Image* const* neighbours, const Image* current, int64_t count, int32_t field = 0) {
        Image* out[kMaxNeighbours];
        for (int64_t m = 0; m < kMaxNeighbours; ++m) out[m] = &outputs[m];
        return context->runMotionFilter(neighbours, out, current, field, count, 0, stats, stacks);
    }

    FilterEngine engine;
    std::unique_ptr<TemporalFilterContext> context;
    GrowingMemoryStack stacks[kStacks];
    Image outputs[kMaxNeighbours];
    NeighbourMotionStats stats[kMaxNeighbours];
};

// Radius 2: items +1, -1, +2, -2 moved by these vectors.
constexpr int64_t kShift[4][2] = {{3, 0}, {-2, 1}, {5, -4}, {-6, 3}};

TEST_F(MotionDriverRun, ShiftedNeighboursAreCompensatedTheSameWithAnyThreadCount) {
    const Texture texture(11);
    Image current;
    makeFrame(current, texture, 0, 0, 1.0f, 100);
    Image neighbourImages[4];
    Image* neighbours[4];
    for (int m = 0; m < 4; ++m) {
        makeFrame(neighbourImages[m], texture, kShift[m][0], kShift[m][1], 1.0f, 200 + m);
        neighbours[m] = &neighbourImages[m];
    }

    Image firstOutputs[4];
    NeighbourMotionStats firstStats[4];
    for (int64_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ThreadCounts counts(threads);
        SetUp(); // a fresh context each time
        engine.resetProgress();
        ASSERT_EQ(run(neighbours, &current, 4), 1);
        EXPECT_NEAR(engine.progress(), 0.25f, 1e-4f);

        for (int m = 0; m < 4; ++m) {
            SCOPED_TRACE(m);
            const int64_t dx = kShift[m][0];
            const int64_t dy = kShift[m][1];
            EXPECT_EQ(stats[m].meanVectorX, dx); // so reliable blocks were found
            EXPECT_EQ(stats[m].meanVectorY, dy);
            EXPECT_GT(stats[m].meanSad, 0.0f);
            EXPECT_GE(stats[m].repeatSad, 0);
            ASSERT_EQ(outputs[m].width, kWidth);
            for (int k = 0; k < 3; ++k) {
                // Interior pixels are the neighbour's, moved back exactly; so they match the current frame
                // up to the two frames' noise, far below the moved neighbour's difference.
                EXPECT_LT(meanAbsDiff(outputs[m], neighbourImages[m], k, dx, dy, 24), 0.05);
                const double compensated = meanAbsDiff(outputs[m], current, k, 0, 0, 24);
                EXPECT_LT(compensated, 3.0);
                EXPECT_LT(compensated * 4.0, meanAbsDiff(neighbourImages[m], current, k, 0, 0, 24));
                EXPECT_NEAR(stats[m].gain[k], 1.0f, 0.02f);
            }
        }
        if (threads == 1) {
            for (int m = 0; m < 4; ++m) {
                firstOutputs[m].copyFrom(outputs[m]);
                firstStats[m] = stats[m];
            }
        } else {
            for (int m = 0; m < 4; ++m) {
                EXPECT_TRUE(samePlanes(outputs[m], firstOutputs[m])) << "item " << m;
                EXPECT_EQ(std::memcmp(&stats[m], &firstStats[m], sizeof stats[m]), 0) << "item " << m;
            }
        }
    }
}

TEST_F(MotionDriverRun, RepeatMeasureAndBrightnessGain) {
    const Texture texture(12);
    Image current, same, brighter, moved, far;
    makeFrame(current, texture, 0, 0, 1.0f, 300);
    same.copyFrom(current);
    makeFrame(brighter, texture, 0, 0, 1.1f, 301);
    makeFrame(moved, texture, 2, 2, 1.0f, 302);
    makeFrame(far, texture, 2, 2, 1.0f, 303);
    Image* neighbours[4] = {&same, &brighter, &moved, &far};
    stats[1].checkRepeat = 0;
    // Item 2 (+2) is compared with item 0 (+1), item 3 (-2) with item 1 (-1).
    ASSERT_EQ(run(neighbours, &current, 4), 1);

    // The repeated frame: no motion, no error, nothing reliable, and no change towards the current frame.
    EXPECT_EQ(stats[0].repeatSad, 0);
    EXPECT_EQ(stats[0].meanSad, 0.0f);
    EXPECT_EQ(stats[0].meanVectorX, 0);
    EXPECT_EQ(stats[0].meanVectorY, 0);
    EXPECT_TRUE(samePlanes(outputs[0], same));

    EXPECT_EQ(stats[1].repeatSad, -1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(stats[1].gain[k], 1.1f, 0.02f) << k;
        EXPECT_LT(stats[1].meanDiffGained[k], 1.0f) << k;
        EXPECT_GT(stats[1].meanDiff[k], 5.0f) << k;
    }

    // Moved content differs at zero motion from the frame beside it; a frame repeated on one side does not.
    EXPECT_GT(stats[2].repeatSad, 256);
    EXPECT_GT(stats[3].repeatSad, 256);
    Image* pair[4] = {&same, &moved, &brighter, &moved};
    ASSERT_EQ(run(pair, &current, 4), 1);
    EXPECT_EQ(stats[3].repeatSad, 0);
}

class StopAfter : public TerminateNotifier {
public:
    explicit StopAfter(size_t questions) : questions_(questions) {}
    bool shouldStop() override { return ++asked > questions_; }
    size_t asked = 0;

private:
    size_t questions_;
};

TEST_F(MotionDriverRun, StopFromNotifier) {
    const Texture texture(13);
    Image current, a, b;
    makeFrame(current, texture, 0, 0, 1.0f, 400);
    makeFrame(a, texture, 1, 0, 1.0f, 401);
    makeFrame(b, texture, 0, 1, 1.0f, 402);
    Image* neighbours[2] = {&a, &b};
    ThreadCounts counts(1);
    // Stopped before the first item, and after the search of the first item.
    for (size_t questions : {0, 1}) {
        SCOPED_TRACE(questions);
        SetUp();
        for (NeighbourMotionStats& s : stats) s.meanSad = -7.0f;
        StopAfter notifier(questions);
        context->notifier = &notifier;
        EXPECT_EQ(run(neighbours, &current, 2), 0);
        // Neighbours that were not finished keep their statistics.
        EXPECT_EQ(stats[1].meanSad, -7.0f);
        EXPECT_EQ(stats[0].repeatSad, 0);
        context->notifier = nullptr;
    }
    // A stop left by an earlier run does not carry over.
    context->requestStop();
    EXPECT_EQ(run(neighbours, &current, 2), 1);
}

TEST_F(MotionDriverRun, FieldTwoUsesTheSecondStateAndProgressiveFramesEmptyIt) {
    const Texture texture(14);
    Image current, a, b;
    makeFrame(current, texture, 0, 0, 1.0f, 500);
    makeFrame(a, texture, 1, 0, 1.0f, 501);
    makeFrame(b, texture, 0, 1, 1.0f, 502);
    Image* neighbours[2] = {&a, &b};

    ASSERT_EQ(run(neighbours, &current, 2, 2), 1);
    EXPECT_EQ(context->current, &context->states[1]);
    EXPECT_EQ(context->isFieldReady(2), 1);
    EXPECT_EQ(context->states[1].width, kWidth);
    EXPECT_EQ(context->states[0].width, 0);

    ASSERT_EQ(run(neighbours, &current, 2, 1), 1);
    EXPECT_EQ(context->current, &context->states[0]);
    EXPECT_EQ(context->states[1].width, kWidth); // field 1 leaves the second field's cache alone

    ASSERT_EQ(run(neighbours, &current, 2, 0), 1);
    EXPECT_EQ(context->current, &context->states[0]);
    EXPECT_EQ(context->states[1].width, 0);
    EXPECT_EQ(context->states[1].height, 0);
    EXPECT_EQ(context->states[1].slotCount, 0);
    EXPECT_EQ(context->states[0].width, kWidth);
}

// Neighbours that cannot be searched are answered with the current frame, gain 1 and no motion.
void expectUncompensated(const NeighbourMotionStats& s, const Image& output, const Image& current) {
    EXPECT_TRUE(samePlanes(output, current));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(s.gain[k], 1.0f);
        EXPECT_EQ(s.meanDiff[k], 0.0f);
        EXPECT_EQ(s.meanDiffGained[k], 0.0f);
    }
    EXPECT_EQ(s.meanVectorX, 0);
    EXPECT_EQ(s.meanVectorY, 0);
    EXPECT_EQ(s.repeatSad, -1);
}

TEST_F(MotionDriverRun, UnusableNeighboursAndFrames) {
    const Texture texture(15);
    Image current, good, small, deep, empty;
    makeFrame(current, texture, 0, 0, 1.0f, 600);
    makeFrame(good, texture, 2, 0, 1.0f, 601);
    makeImage(small, 64, 64, 1.0f, 602, [](int64_t, int64_t, int) { return 100.0f; });
    deep.allocate(kWidth, kHeight, kDepth16u, false, false);
    deep.clear();
    // Item 2 (+2) has the null neighbour; item 4 (+3) is compared with it for the repeat measure.
    Image* neighbours[6] = {&good, &small, nullptr, &deep, &good, &empty};
    ASSERT_EQ(run(neighbours, &current, 6), 1);
    EXPECT_EQ(stats[0].meanVectorX, 2);
    for (int m : {1, 2, 3, 5}) {
        SCOPED_TRACE(m);
        expectUncompensated(stats[m], outputs[m], current);
    }
    EXPECT_EQ(stats[4].meanVectorX, 2);
    EXPECT_EQ(stats[4].repeatSad, -1);

    // A frame smaller than one block: every neighbour is answered with it.
    Image tiny, tinyNeighbour;
    makeImage(tiny, 12, 9, 1.0f, 603, [](int64_t x, int64_t, int) { return 10.0f * x; });
    makeImage(tinyNeighbour, 12, 9, 1.0f, 604, [](int64_t x, int64_t, int) { return 10.0f * x + 5; });
    Image* tinyNeighbours[2] = {&tinyNeighbour, &tinyNeighbour};
    ASSERT_EQ(run(tinyNeighbours, &tiny, 2), 1);
    for (int m = 0; m < 2; ++m) expectUncompensated(stats[m], outputs[m], tiny);

    // Without a current frame nothing is done, but the field is marked ready: the host thread waiting
    // to hand the next frame over is not kept waiting for its time limit.
    context->clearReadyFlags();
    EXPECT_EQ(run(neighbours, nullptr, 2), 0);
    EXPECT_EQ(context->isFieldReady(0), 1);
    EXPECT_EQ(run(neighbours, &empty, 2), 0);
}

// A runtime that hands out slots but has no motion search (its level limit is 0): the workers take a
// slot each, search on the CPU, count no GPU failure and give every slot back.
class SlotsWithoutMotionSearch final : public StageGpuRuntime {
public:
    GPUMemoryStack* acquireSlot(int64_t) override {
        ++acquired;
        return &stack;
    }
    void releaseSlot() override { ++released; }
    void countError(const GPUError&) override { ADD_FAILURE() << "no error to count"; }
    void spatialStageGpu(FilterEngine&, const Image*, const Image*, Image*, const float*, Image*, Image*,
                         Image*, uint8_t, jnu1az*, GrowingMemoryStack*, GPUMemoryStack&) override {}
    void temporalStageGpu(FilterEngine&, const Image*, Image*, float*, jnu1az*, GrowingMemoryStack*,
                          GPUMemoryStack&) override {}
    void uploadCurrentLevelsGpu(TemporalFilterContext&, int64_t, int64_t, GPUStackScope&,
                                GPUBuffer*) override {
        ADD_FAILURE() << "nothing goes to a device";
    }
    int32_t searchLevelsGpu(TemporalFilterContext&, int64_t, int64_t, MotionBlock* const*, const GPUBuffer*,
                            int64_t, GrowingMemoryStack*, GPUMemoryStack&) override {
        ADD_FAILURE() << "nothing is searched on a device";
        return 0;
    }

    std::atomic<int> acquired{0}, released{0};
    GPUMemoryStack stack;
};

TEST_F(MotionDriverRun, ASlotWithoutTheMotionSearchIsLeftUnused) {
    const Texture texture(16);
    Image current, neighbour;
    makeFrame(current, texture, 0, 0, 1.0f, 700);
    makeFrame(neighbour, texture, 3, 0, 1.0f, 701);
    Image* neighbours[2] = {&neighbour, &neighbour};
    ThreadCounts counts(2);
    SlotsWithoutMotionSearch runtime;
    StageGpuRuntime* previous = stageGpuRuntime.exchange(&runtime);
    const int32_t done = run(neighbours, &current, 2);
    stageGpuRuntime.store(previous);
    ASSERT_EQ(done, 1);
    EXPECT_EQ(runtime.acquired.load(), 2);
    EXPECT_EQ(runtime.released.load(), 2);
    EXPECT_EQ(context->gpuFailed.load(), 0);
    EXPECT_EQ(stats[0].meanVectorX, 3);
}

} // namespace
