// The motion driver with the GPU layer started on PoCL: the workers search the fine levels on the device
// and compensate on the CPU, and every neighbour must come out byte for byte as with the CPU alone, with
// the same statistics, whether the device takes level 0 only or every level, and also when the device
// fails (an upload, or a search in the middle of a worker's third neighbour) and the CPU takes over.
// Also: the slots the workers ask for, the worker count under "use GPU only", and small frames that
// never reach the device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "../../engine/EngineTestSupport.h"
#include "EngineGpuTestSupport.h"
#include "core/GPUMemoryStack.h"
#include "engine/TemporalFilterContext.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"

namespace {

// Level 0 of a 480 x 400 frame has 30 x 25 = 750 blocks, enough for the device; level 1 has 195.
constexpr int64_t kWidth = 480;
constexpr int64_t kHeight = 400;
constexpr int64_t kNeighbours = 4;
// Items +1, -1, +2, -2 moved by these vectors.
constexpr int64_t kShift[kNeighbours][2] = {{3, 0}, {-5, 2}, {9, -6}, {-12, 7}};

// A picture without repeats at the search's reach, moved by (dx, dy).
std::function<float(int64_t, int64_t, int)> movedPicture(int64_t dx, int64_t dy) {
    return [dx, dy](int64_t x, int64_t y, int k) {
        const float u = static_cast<float>(x - dx), v = static_cast<float>(y - dy);
        return 128.0f + 45.0f * std::sin(0.13f * u + 0.05f * k) * std::cos(0.11f * v) +
               30.0f * std::sin(0.031f * (u + 1.7f * v)) + 20.0f * std::cos(0.0023f * u * v);
    };
}

// Records the slot limits the motion workers ask for.
class RecordingRuntime final : public ForwardingRuntime {
public:
    GPUMemoryStack* acquireSlot(int64_t limit) override {
        {
            std::lock_guard lock(mutex_);
            limits.push_back(limit);
        }
        return real_.acquireSlot(limit);
    }

    std::vector<int64_t> limits;

private:
    std::mutex mutex_;
};

// The fewest blocks a level needs to go to the device, on every slot, for one scope.
class MinLevelBlocks {
public:
    explicit MinLevelBlocks(uint64_t blocks) { set(blocks); }
    ~MinLevelBlocks() { set(700); }
    MinLevelBlocks(const MinLevelBlocks&) = delete;
    MinLevelBlocks& operator=(const MinLevelBlocks&) = delete;

private:
    static void set(uint64_t blocks) {
        GPUManager* manager = gpuManager.load();
        for (uint64_t i = 0; i < manager->slotCountValue(); ++i)
            if (auto* limits = static_cast<GPULaunchLimits*>(manager->slot(static_cast<int>(i)).threadData))
                limits->minLevelBlocks = blocks;
    }
};

// The neighbours' results of one run.
struct DriverRun {
    Image outputs[kNeighbours];
    NeighbourMotionStats stats[kNeighbours];
    uint8_t gpuFailed = 0;
};

class MotionDriverGpuTest : public PoclEngineTest {
protected:
    void SetUp() override {
        PoclEngineTest::SetUp();
        if (IsSkipped()) return;
        makeImage(current, width, height, 3.0f, 100, movedPicture(0, 0));
        for (int64_t m = 0; m < kNeighbours; ++m) {
            makeImage(neighbourImages[m], width, height, 3.0f, 200 + static_cast<uint32_t>(m),
                      movedPicture(kShift[m][0], kShift[m][1]));
            neighbours[m] = &neighbourImages[m];
        }
    }

    // One run with a fresh context; the slot's stack must be as it was before.
    void run(DriverRun& out, int64_t count = kNeighbours) {
        GPUMemoryStack* slotStack = gpuManager.load()->slot(0).stack;
        const int64_t framesBefore = slotStack != nullptr ? slotStack->frameCount : 0;
        TemporalFilterContext context(&engine, 0.25f);
        Image* outputs[kNeighbours];
        for (int64_t m = 0; m < kNeighbours; ++m) {
            outputs[m] = &out.outputs[m];
            std::memset(&out.stats[m], 0, sizeof out.stats[m]);
            out.stats[m].checkRepeat = 1;
        }
        ASSERT_EQ(context.runMotionFilter(neighbours, outputs, &current, 0, count, 0, out.stats, stacks), 1);
        out.gpuFailed = context.gpuFailed.load();
        if (slotStack != nullptr) {
            EXPECT_EQ(slotStack->frameCount, framesBefore);
        }
        for (GrowingMemoryStack& s : stacks) {
            EXPECT_EQ(s.depth[0], 0);
            EXPECT_EQ(s.depth[1], 0);
        }
    }

    void runOnCpu(DriverRun& out) {
        CpuOnly cpu;
        run(out);
    }

    static void expectSame(const DriverRun& a, const DriverRun& b, int64_t count = kNeighbours) {
        for (int64_t m = 0; m < count; ++m) {
            EXPECT_TRUE(samePlanes(a.outputs[m], b.outputs[m])) << "neighbour " << m;
            EXPECT_EQ(std::memcmp(&a.stats[m], &b.stats[m], sizeof a.stats[m]), 0) << "neighbour " << m;
        }
    }

    int64_t width = kWidth, height = kHeight;
    FilterEngine engine;
    GrowingMemoryStack stacks[8];
    Image current;
    Image neighbourImages[kNeighbours];
    Image* neighbours[kNeighbours] = {};
};

TEST_F(MotionDriverGpuTest, NeighboursComeOutAsOnTheCpuWithAnyWorkerCountAndGpuLevels) {
    DriverRun cpu;
    runOnCpu(cpu);
    for (int64_t m = 0; m < kNeighbours; ++m) {
        // The search found the motion (the mean of whole vectors, truncated).
        EXPECT_NEAR(cpu.stats[m].meanVectorX, kShift[m][0], 1) << m;
        EXPECT_NEAR(cpu.stats[m].meanVectorY, kShift[m][1], 1) << m;
    }
    // Level 0 alone on the device (the CPU predicts it), then every level (the device starts from zero).
    for (const uint64_t minBlocks : {uint64_t{700}, uint64_t{1}}) {
        const MinLevelBlocks levels(minBlocks);
        for (const int64_t threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, levels of " << minBlocks << " blocks");
            ThreadCounts counts(threads);
            SlotWorkersFirst deviceShare;
            const RuntimeSwap swap(&deviceShare);
            DriverRun gpu;
            const LaunchCounter launches;
            run(gpu);
            EXPECT_GT(launches.count(), 0);
            EXPECT_EQ(gpu.gpuFailed, 0);
            expectSame(gpu, cpu);
        }
    }
}

// A device failure: the upload of the current frame's levels (nothing goes to the device for the run),
// or a search in the middle of the third of a single worker's four neighbours (the first two keep the
// device's results, the third and fourth are searched on the CPU). Either way the result is the CPU's.
TEST_F(MotionDriverGpuTest, DeviceFailuresEndInTheCpuResult) {
    DriverRun cpu;
    runOnCpu(cpu);
    ThreadCounts counts(1);
    int64_t perNeighbour = 0;
    {
        DriverRun clean;
        const LaunchCounter launches;
        run(clean);
        perNeighbour = launches.count() / kNeighbours;
        ASSERT_GT(perNeighbour, 4);
    }
    {
        ConsoleRecorder console;
        DriverRun failed;
        const LaunchCounter launches;
        LaunchCounter::failAfter(static_cast<int32_t>(2 * perNeighbour + perNeighbour / 2));
        run(failed);
        EXPECT_TRUE(LaunchCounter::failureReached());
        EXPECT_EQ(failed.gpuFailed, 1);
        EXPECT_FALSE(logged(console).empty());
        expectSame(failed, cpu);
    }
    // The uploads go through whichever copy the device has for them; each case fails the first one.
    int reachedCopies = 0;
    for (const char* copy : {"clEnqueueWriteBuffer", "clEnqueueCopyBuffer"}) {
        SCOPED_TRACE(copy);
        ClFwdScript& script = *clfwdScript();
        std::snprintf(script.failFunction, sizeof script.failFunction, "%s", copy);
        script.failAfter = 0;
        script.failStatus = -5;
        ConsoleRecorder console;
        DriverRun failed;
        run(failed);
        const bool reached = script.failFunction[0] == 0;
        script.failFunction[0] = 0;
        if (!reached) continue; // this device does not use that copy
        ++reachedCopies;
        EXPECT_EQ(failed.gpuFailed, 1);
        expectSame(failed, cpu);
    }
    EXPECT_GT(reachedCopies, 0);
    // The device was never counted against: the next run uses it again.
    DriverRun again;
    const LaunchCounter launches;
    run(again);
    EXPECT_GT(launches.count(), 0);
    expectSame(again, cpu);
}

// One slot per device for a worker below three neighbours, two from three on; "use GPU only" makes the
// free slots (two per device) the worker count whatever the CPU thread count.
TEST_F(MotionDriverGpuTest, SlotsAskedForAndGpuOnlyWorkers) {
    struct Case {
        int64_t neighbours, threads;
        uint8_t gpuOnly;
        size_t workers;
        int64_t limit;
    };
    const Case cases[] = {{2, 4, 0, 2, 1}, {4, 4, 0, 4, 2}, {4, 1, 1, 2, 2}, {4, 8, 1, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.neighbours << " neighbours, " << c.threads
                                        << " threads, GPU only " << int{c.gpuOnly});
        ThreadCounts counts(c.threads);
        liveGPUSettings.useOnlyGPU = c.gpuOnly;
        RecordingRuntime recording;
        DriverRun out;
        {
            const RuntimeSwap swap(&recording);
            run(out, c.neighbours);
        }
        liveGPUSettings.useOnlyGPU = 0;
        EXPECT_EQ(recording.limits, std::vector<int64_t>(c.workers, c.limit));
    }
}

// A frame whose level 0 has fewer blocks than a device level needs is searched on the CPU alone, even
// by a worker holding a slot.
TEST_F(MotionDriverGpuTest, SmallFramesNeverReachTheDevice) {
    width = 320;
    height = 240; // 20 x 15 = 300 blocks
    SetUp();
    DriverRun cpu;
    runOnCpu(cpu);
    DriverRun gpu;
    const LaunchCounter launches;
    run(gpu);
    EXPECT_EQ(launches.count(), 0);
    expectSame(gpu, cpu);
}

} // namespace
