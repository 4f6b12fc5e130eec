// The host frame job with the GPU layer started on PoCL: a noisy moving window of radius 2, large
// enough that the motion search takes its finest level to the device, filtered whole (motion, temporal
// and spatial stage) with the GPU slot against the same frame on the CPU alone. Covered: one worker and
// several, an injected launch failure in each stage, and "use GPU only".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../engine/EngineTestSupport.h"
#include "EngineGpuTestSupport.h"
#include "PoclPlanes.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "gpu/GPUManager.h"
#include "gpu/GPUStageRuntime.h"

namespace {

// 30 x 25 blocks of 16 x 16 on level 0: past the 700 from which the motion search uses the device.
constexpr int64_t kWidth = 480;
constexpr int64_t kHeight = 400;
constexpr int32_t kRadius = 2;

// The GPU frame against the CPU frame on the 8-bit output. The filter stages work in the GPU's large
// tiles where the CPU's workers take the finest ones, which the engine allows to differ by up to
// kTilingLargest steps, and the spatial stage dithers from each tile's corner on the device, from the
// kept rectangle's on the CPU, so a sample may round the other way. Measured on this window: largest 2,
// mean 0.17 with the device doing the whole spatial stage (0.07 beside CPU workers). Two unrelated
// dither patterns disagree on a third of the samples: a rounding fault shows as a mean of 1/3 or more,
// a stage gone wrong as samples several steps away.
constexpr double kFrameLargest = kTilingLargest;
constexpr double kFrameMean = 0.25;

// Where the frame job's launches fall: the engine's stage weight tells the stage at each question (0
// motion, 0.25 temporal, 0.5 spatial), the launch count how far the frame has got. Each stage's range
// ends at the last question it asks, and the next one begins there.
class StageLaunches : public TerminateNotifier {
public:
    explicit StageLaunches(const LaunchCounter& launches) : launches_(launches) {}
    bool shouldStop() override {
        const float weight = engine->stageWeight;
        const int stage = weight < 0.125f ? 0 : weight < 0.375f ? 1 : 2;
        std::lock_guard lock(mutex_);
        end[stage] = std::max(end[stage], launches_.count());
        return false;
    }
    int64_t begin(int stage) const { return stage == 0 ? 0 : end[stage - 1]; }

    const FilterEngine* engine = nullptr;
    int64_t end[3] = {};

private:
    const LaunchCounter& launches_;
    std::mutex mutex_;
};

class FrameJobGpu : public PoclEngineTest {
protected:
    static void SetUpTestSuite() {
        // The picture moves 3 pixels right and 2 down per frame, each frame with its own noise.
        for (int64_t i = 0; i <= 2 * kRadius; ++i) {
            frames.push_back(std::make_unique<Image>());
            const auto moved = texturedPicture(3 * i);
            makeImage(*frames.back(), kWidth, kHeight, kTestNoiseSigma, 300 + static_cast<uint32_t>(i),
                      [moved, i](int64_t x, int64_t y, int k) { return moved(x, y - 2 * i, k); });
        }
    }
    static void TearDownTestSuite() {
        frames.clear();
        delete cpuFrame;
        cpuFrame = nullptr;
        PoclEngineTest::TearDownTestSuite();
    }

    void SetUp() override {
        PoclEngineTest::SetUp();
        if (IsSkipped()) return;
        profile = measuredProfile();
        settings = frameJobSettings(kRadius);
        if (cpuFrame == nullptr) {
            cpuFrame = new Image;
            // The CPU's frame does not depend on its worker count.
            CpuOnly cpu;
            ThreadCounts threads(4);
            ConsoleRecorder console;
            ASSERT_EQ(runFrame(*cpuFrame), 1);
            ASSERT_TRUE(logged(console).empty()) << console.text();
        }
    }
    void TearDown() override { liveGPUSettings.useOnlyGPU = 0; }

    // One frame on a new engine, so that every run starts from the same state.
    uint8_t runFrame(Image& output, StageLaunches* stages = nullptr) {
        engine = std::make_unique<FilterEngine>();
        wireEngine(*engine, &profile, &settings);
        if (stages != nullptr) {
            stages->engine = engine.get();
            engine->terminateNotifier = stages;
        }
        std::vector<Image*> window;
        for (auto& f : frames) window.push_back(f.get());
        engine->startFrameJob(window.data(), &output, 1000);
        const uint8_t done = engine->waitFrameJob();
        engine->terminateNotifier = nullptr;
        return done;
    }

    // After a GPU frame: all of it done, no worker left in a stage, nothing left on a slot's stack.
    void expectCleanEnd(uint8_t gpuStageFailed) {
        ::expectCleanEnd(*engine, 1.0f);
        EXPECT_EQ(engine->gpuStageFailed.load(), gpuStageFailed);
        const GPUManager& manager = *gpuManager.load();
        for (int i = 0; i < static_cast<int>(manager.slotCountValue()); ++i)
            if (manager.slot(i).stack != nullptr) {
                EXPECT_EQ(manager.slot(i).stack->frameCount, 0) << "slot " << i;
            }
    }

    // A frame with some launches, nothing logged, a clean end and the CPU's frame within the tolerance.
    void expectGpuFrameNearCpu(const std::string& label) {
        ConsoleRecorder console;
        LaunchCounter launches;
        Image output;
        ASSERT_EQ(runFrame(output), 1);
        EXPECT_GT(launches.count(), 0);
        EXPECT_TRUE(logged(console).empty()) << console.text();
        expectCleanEnd(0);
        expectNearCpu(output, label);
    }

    // The frame against the CPU's, printed and held to the tolerance.
    static void expectNearCpu(const Image& output, const std::string& label) {
        ASSERT_EQ(output.depthKind, kDepth8u);
        const Difference d = differenceOf(output, *cpuFrame);
        std::printf("[ %s ] GPU frame against CPU frame: largest %.0f, mean %.5f\n", label.c_str(), d.largest,
                    d.mean);
        EXPECT_LE(d.largest, kFrameLargest) << label;
        EXPECT_LE(d.mean, kFrameMean) << label;
    }

    static inline std::vector<std::unique_ptr<Image>> frames;
    static inline Image* cpuFrame = nullptr; // the CPU's frame, made by the suite's first test
    NoiseProfile profile;
    FilterSettings settings;
    std::unique_ptr<FilterEngine> engine;
};

// One worker: each stage launches on the device, the motion search before the temporal stage starts.
TEST_F(FrameJobGpu, EveryStageRunsOnTheDeviceAndTheFrameMatchesTheCpu) {
    ThreadCounts threads(1);
    ConsoleRecorder console;
    LaunchCounter launches;
    StageLaunches stages(launches);
    Image output;
    ASSERT_EQ(runFrame(output, &stages), 1);
    const int64_t total = launches.count();
    std::printf("[ launches ] motion %lld, temporal %lld, spatial %lld\n",
                static_cast<long long>(stages.end[0]), static_cast<long long>(stages.end[1] - stages.end[0]),
                static_cast<long long>(total - stages.end[1]));
    EXPECT_GT(stages.end[0], 0) << "the motion search launched nothing";
    EXPECT_GT(stages.end[1], stages.end[0]) << "the temporal stage launched nothing";
    EXPECT_GT(total, stages.end[1]) << "the spatial stage launched nothing";
    EXPECT_TRUE(logged(console).empty()) << console.text();
    EXPECT_EQ(gpuErrorCounts[0], 0);
    expectCleanEnd(0);
    expectNearCpu(output, "1 worker");
}

// CPU workers beside the GPU's take tiles of their own in both filter stages. The motion workers with a
// slot get neighbours however the threads are scheduled, so the device always has launches to count.
TEST_F(FrameJobGpu, SeveralWorkersStayWithinTheTolerance) {
    for (const int64_t n : {2, 4}) {
        SCOPED_TRACE(n);
        ThreadCounts threads(n);
        SlotWorkersFirst deviceShare;
        const RuntimeSwap swap(&deviceShare);
        expectGpuFrameNearCpu(std::to_string(n) + " workers");
    }
}

// A launch fails half-way through one stage's launches: the CPU takes that stage's remaining work (the
// motion search its remaining levels and neighbours), the later stages still run on the device, and the
// frame is the CPU's within the tolerance. The filter stages count the error against the device; the
// motion search only reports it.
TEST_F(FrameJobGpu, AGpuFailureInAnyStageLeavesTheFrameToTheCpu) {
    ThreadCounts threads(1);
    LaunchCounter launches;
    StageLaunches stages(launches);
    int64_t total = 0;
    {
        Image output;
        ASSERT_EQ(runFrame(output, &stages), 1);
        total = launches.count();
    }
    struct Case {
        const char* name;
        int stage;
        bool countedAgainstDevice;
    };
    for (const Case c :
         {Case{"motion search", 0, false}, Case{"temporal stage", 1, true}, Case{"spatial stage", 2, true}}) {
        SCOPED_TRACE(c.name);
        makeDeviceUsable();
        const int64_t begin = stages.begin(c.stage);
        const int64_t end = c.stage < 2 ? stages.end[c.stage] : total;
        ASSERT_GT(end - begin, 1);
        ConsoleRecorder console;
        LaunchCounter::failAfter(static_cast<int32_t>(begin + (end - begin) / 2));
        Image output;
        ASSERT_EQ(runFrame(output), 1);
        EXPECT_TRUE(LaunchCounter::failureReached()) << "the injected failure was not reached";

        const std::vector<std::string> lines = logged(console);
        ASSERT_EQ(lines.size(), c.countedAgainstDevice ? 2u : 1u) << console.text();
        EXPECT_NE(lines.front().find("CL_OUT_OF_RESOURCES"), std::string::npos) << lines.front();
        if (c.countedAgainstDevice) {
            EXPECT_EQ(lines.back(), std::string(kContinueOnCpuText) + "\n");
        }
        EXPECT_EQ(gpuErrorCounts[0], c.countedAgainstDevice ? 1 : 0);
        expectCleanEnd(1);
        expectNearCpu(output, std::string("failure in the ") + c.name);
    }
}

// "Use GPU only": the workers come from the free slots, whatever the worker count says.
TEST_F(FrameJobGpu, GpuOnlyMatchesTheCpu) {
    ThreadCounts threads(4);
    liveGPUSettings.useOnlyGPU = 1;
    expectGpuFrameNearCpu("GPU only");
}

} // namespace
