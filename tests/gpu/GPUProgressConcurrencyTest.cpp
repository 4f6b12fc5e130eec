// The polling thread folds steps by the clock while the stage's thread records and finishes them.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "ScriptedGpu.h"
#include "gpu/GPUManager.h"
#include "gpu/GPUProgress.h"

namespace {

// Atomic because the job's thread and the test's thread both read the clock.
std::atomic<int64_t> gNow{0};
// Each read moves the clock 997 ticks ahead, so every poll sees time pass without sleeping.
int64_t injectedClock() {
    return gNow.fetch_add(997);
}

TEST(GPUProgressConcurrencyTest, PollingAndRecordingShareTheJob) {
    initGPUSettingsGlobals();
    GPUProgress::resetHistory();
    GPUProgress::setClock(&injectedClock);
    ScriptedDevice device;
    device.name = "D";
    ScriptedGpuScope scope({device}, {});
    gpuManager.store(new GPUManager(nullptr, nullptr, nullptr));
    liveGPUSettings.deviceEnabled[0] = 1;
    liveGPUSettings.enabledDeviceCount = 1;
    GPUMemoryStack* stack = nullptr;
    int api = 0;
    // The device slot is held by this thread, so the jobs can record their events on it.
    ASSERT_EQ(gpuManager.load()->acquireSlot(&stack, &api, 0, true, false), 1);

    BandFilterParams params = kDefaultChannelParams;
    NoiseStatistics statistics{};
    for (float& v : statistics.noiseMean) v = 1.0f;
    const NoiseStatistics* s[3] = {&statistics, &statistics, &statistics};
    const BandFilterParams* p[3] = {&params, &params, &params};
    const void* d[3] = {nullptr, nullptr, nullptr};
    // Each job adds its share of 1.0 when it ends, so three rounds must bring the total to 3.0.
    std::atomic<float> target{0.0f};
    for (int round = 0; round < 3; ++round) { // the later rounds have a history to follow
        // Progress is left on, so each job runs with a thread alongside the recording and polling
        // here.
        GPUProgress job(ScriptedGpuScope::cuda(), &target, 1.0f, false, false, s, p, d, 256, 128);
        for (int64_t i = 0; i < job.plannedCount(); ++i) {
            job.addStep(job.step(i).kind, job.step(i).column, 1, job.step(i).amount, true);
            // Finishing two events on every third step keeps finished and queued events mixed
            // while polling runs.
            if (i % 3 == 0) ScriptedGpuScope::cuda()->completeEvents(2);
            for (int k = 0; k < 20; ++k) job.poll();
        }
        // finish() brings the reported fraction to 1 whatever the polls reached.
        job.finish();
        EXPECT_NEAR(job.reportedFraction(), 1.0f, 1e-4f);
    }
    EXPECT_NEAR(target.load(), 3.0f, 1e-3f);

    // Restores the manager, clock, history and settings globals so that later tests start clean.
    gpuManager.load()->releaseSlot(true);
    delete gpuManager.exchange(nullptr);
    GPUProgress::setClock(nullptr);
    GPUProgress::resetHistory();
    initGPUSettingsGlobals();
}

} // namespace
