// Progress of a GPU tile: the plan and its weights, folding by finished events and by the clock with a
// history of earlier jobs, and the bounds of the step table and the history.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "Recorders.h"
#include "ScriptedGpu.h"
#include "gpu/GPUManager.h"
#include "gpu/GPUProgress.h"

namespace {

std::atomic<int64_t> gNow{0};
int64_t injectedClock() {
    return gNow.load();
}

BandFilterParams paramsWith(int64_t levels, float sharpen, float sad) {
    BandFilterParams p = kDefaultChannelParams;
    p.levelCount = levels;
    p.planIndex = 2;
    for (int l = 0; l < 5; ++l) {
        p.sharpening[l] = l == 0 ? sharpen : 0.0f;
        p.sadStrength[l] = sad;
    }
    return p;
}

NoiseStatistics measured() {
    NoiseStatistics s{};
    for (float& v : s.noiseMean) v = 2.0f;
    return s;
}

// A device slot held by the test's thread, so that jobs know their device and can record events.
class GPUProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        initGPUSettingsGlobals();
        GPUProgress::resetHistory();
        GPUProgress::setClock(&injectedClock);
        gNow = 1000;
        ScriptedDevice device;
        device.name = "D";
        scope.emplace(std::vector<ScriptedDevice>{device}, std::vector<ScriptedDevice>{});
        gpuManager.store(new GPUManager(nullptr, nullptr, nullptr));
        liveGPUSettings.deviceEnabled[0] = 1;
        liveGPUSettings.enabledDeviceCount = 1;
        GPUMemoryStack* stack = nullptr;
        int api = 0;
        ASSERT_EQ(gpuManager.load()->acquireSlot(&stack, &api, 0, true, false), 1);
        gpu = ScriptedGpuScope::cuda();
        params = paramsWith(3, 1.0f, 1.0f);
        statistics = measured();
    }
    void TearDown() override {
        gpuManager.load()->releaseSlot(true);
        delete gpuManager.exchange(nullptr);
        scope.reset();
        GPUProgress::setClock(nullptr);
        GPUProgress::resetHistory();
        initGPUSettingsGlobals();
    }

    std::unique_ptr<GPUProgress> job(bool off, int64_t width = 64, int64_t height = 64, bool mono = true) {
        const NoiseStatistics* s[3] = {&statistics, &statistics, &statistics};
        const BandFilterParams* p[3] = {&params, &params, &params};
        const void* d[3] = {nullptr, nullptr, nullptr};
        return std::make_unique<GPUProgress>(gpu, &target, 0.5f, off, mono, s, p, d, width, height);
    }
    // Queues the planned passes as the band filter would.
    static void queueAll(GPUProgress& g, std::vector<GPUProgress::Step>& plan) {
        for (const GPUProgress::Step& s : plan) g.addStep(s.kind, s.column, 1, s.amount, true);
    }
    static std::vector<GPUProgress::Step> planOf(const GPUProgress& g) {
        std::vector<GPUProgress::Step> plan;
        for (int64_t i = 0; i < g.plannedCount(); ++i) plan.push_back(g.step(i));
        return plan;
    }

    std::optional<ScriptedGpuScope> scope;
    ScriptedGpu* gpu = nullptr;
    BandFilterParams params;
    NoiseStatistics statistics;
    std::atomic<float> target{0.0f};
};

TEST_F(GPUProgressTest, PlanOrderAndWeights) {
    struct Case {
        BandFilterParams params;
        bool mono;
        int64_t width;
        std::vector<int32_t> kinds; // of the first channel
        int64_t planned;
    };
    BandFilterParams idle = paramsWith(2, 0.0f, 0.0f);
    for (float& r : idle.reductionAmount) r = 0.0f;
    const Case cases[] = {
        // Coarsest level first; 16 x 16 is too small for the spatial passes; sharpening on level 0.
        {paramsWith(3, 1.0f, 1.0f), true, 64, {0, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 7}, 17},
        {paramsWith(2, 0.0f, 0.0f), false, 64, {0, 1, 2, 3, 5, 6, 0, 1, 2, 3, 5, 6}, 36},
        {idle, true, 64, {}, 0}, // nothing to do on the channel
    };
    for (const Case& c : cases) {
        params = c.params;
        std::unique_ptr<GPUProgress> g = job(true, c.width, c.width, c.mono);
        ASSERT_EQ(g->plannedCount(), c.planned);
        std::vector<int32_t> kinds;
        float sum = 0.0f;
        for (int64_t i = 0; i < g->plannedCount(); ++i) {
            if (i < static_cast<int64_t>(c.kinds.size())) kinds.push_back(g->step(i).kind);
            sum += g->step(i).weight;
            EXPECT_EQ(g->step(i).column, 2);
        }
        EXPECT_EQ(kinds, c.kinds);
        if (c.planned > 0) {
            EXPECT_NEAR(sum, 1.0f, 1e-5f);
        }
    }
    // Weights follow amount x cost: kind 3 of a level outweighs kind 0 of the same level by the cost ratio.
    params = paramsWith(1, 0.0f, 0.0f);
    std::unique_ptr<GPUProgress> g = job(true);
    EXPECT_NEAR(g->step(3).weight / g->step(0).weight, GPUProgress::cost(3, 2) / GPUProgress::cost(0, 2),
                1e-4);
}

TEST_F(GPUProgressTest, FirstJobFollowsFinishedEventsSecondAlsoTheClock) {
    std::vector<GPUProgress::Step> plan;
    {
        std::unique_ptr<GPUProgress> g = job(false);
        plan = planOf(*g);
        ASSERT_TRUE(g->hasThread());
        // Three passes queued, the first two finished: the next record folds them.
        g->addStep(plan[0].kind, plan[0].column, 1, plan[0].amount, true);
        g->addStep(plan[1].kind, plan[1].column, 1, plan[1].amount, true);
        gpu->completeEvents(2);
        gNow = 1000 + 500000; // no history yet: the clock tells nothing
        g->poll();
        g->addStep(plan[2].kind, plan[2].column, 1, plan[2].amount, true);
        EXPECT_EQ(g->stepsDone(), 2);
        EXPECT_FLOAT_EQ(g->reportedFraction(), plan[0].weight + plan[1].weight);
        EXPECT_FLOAT_EQ(target.load(), 0.5f * (plan[0].weight + plan[1].weight));
        for (size_t i = 3; i < plan.size(); ++i)
            g->addStep(plan[i].kind, plan[i].column, 1, plan[i].amount, true);
        gNow = 1000 + 1000000; // the job took one second
        g->finish();
        EXPECT_FALSE(g->hasThread());
        EXPECT_EQ(g->stepsDone(), static_cast<int64_t>(plan.size()));
        EXPECT_NEAR(g->reportedFraction(), 1.0f, 1e-5f);
        EXPECT_EQ(gpu->counts().liveEvents, 0);
    }
    EXPECT_NEAR(target.load(), 0.5f, 1e-6f);
    int32_t key = 0;
    int64_t amount = 0, elapsed = 0;
    GPUProgress::historyEntry(0, 0, &key, &amount, &elapsed);
    EXPECT_EQ(amount, 64 * 64);
    EXPECT_EQ(elapsed, 1000000);

    // The same plan and size again: at 40 % of the expected second the steps expected by then are folded.
    target = 0.0f;
    gNow = 5000000;
    std::unique_ptr<GPUProgress> g = job(false);
    EXPECT_EQ(g->jobKey(), key);
    queueAll(*g, plan);
    gNow = 5000000 + 400000;
    g->poll();
    float expected = 0.0f;
    float cumulative = 0.0f;
    for (const GPUProgress::Step& s : plan) {
        cumulative += s.weight;
        if (cumulative * 1.0e6f < 400000.0f) expected = cumulative;
    }
    EXPECT_GE(g->reportedFraction(), expected);
    EXPECT_NEAR(g->reportedFraction(), 0.4f, 1e-5f) << "the clock's share is at least as far";
    EXPECT_EQ(g->stepsDone(), 0) << "no event has finished";

    // Slower than the estimate: the clock no longer moves it.
    gNow = 5000000 + 1500000;
    g->poll();
    EXPECT_NEAR(g->reportedFraction(), 0.4f, 1e-5f);
    gpu->completeAllEvents();
    g->finish();
    EXPECT_NEAR(g->reportedFraction(), 1.0f, 1e-5f);
}

TEST_F(GPUProgressTest, ProgressOffAddsTheShareAtTheEnd) {
    {
        std::unique_ptr<GPUProgress> g = job(true);
        EXPECT_FALSE(g->hasThread());
        std::vector<GPUProgress::Step> plan = planOf(*g);
        queueAll(*g, plan);
        EXPECT_EQ(gpu->counts().liveEvents, 0);
        EXPECT_EQ(target.load(), 0.0f);
    }
    EXPECT_NEAR(target.load(), 0.5f, 1e-6f);
}

TEST_F(GPUProgressTest, StepsBeyondTheTableAreIgnoredAndLoggedOnce) {
    ConsoleRecorder console;
    std::unique_ptr<GPUProgress> g = job(true);
    for (int i = 0; i < 130; ++i) g->addStep(6, 2, 8, 8, false);
    EXPECT_EQ(g->stepCount(), GPUProgress::kMaxSteps);
    const std::string text = console.text();
    EXPECT_NE(text.find("more than 120 steps"), std::string::npos);
    EXPECT_EQ(text.find("more than 120 steps"), text.rfind("more than 120 steps"));
}

TEST_F(GPUProgressTest, HistoryReplacesRoundRobinWhenFull) {
    for (int64_t width = 1; width <= 102; ++width) {
        gNow = width * 10;
        std::unique_ptr<GPUProgress> g = job(true, width, 1);
        gNow = width * 10 + width;
        g->finish();
    }
    int32_t key = 0;
    int64_t amount = 0, elapsed = 0;
    GPUProgress::historyEntry(0, 0, &key, &amount, &elapsed);
    EXPECT_EQ(amount, 101) << "the 101st job replaces entry 0";
    GPUProgress::historyEntry(0, 1, &key, &amount, &elapsed);
    EXPECT_EQ(amount, 102) << "the next one entry 1";
    GPUProgress::historyEntry(0, 2, &key, &amount, &elapsed);
    EXPECT_EQ(amount, 3);
    // The same key and amount again updates its entry in place.
    gNow = 0;
    std::unique_ptr<GPUProgress> g = job(true, 3, 1);
    gNow = 777;
    g->finish();
    GPUProgress::historyEntry(0, 2, &key, &amount, &elapsed);
    EXPECT_EQ(elapsed, 777);
}

} // namespace
