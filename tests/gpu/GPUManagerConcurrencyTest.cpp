// Slot acquisition and release from many threads at once, while the settings change underneath.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ScriptedGpu.h"
#include "gpu/GPUManager.h"

namespace {

// Twelve threads each make 150 rounds against two devices. Every device has two slots, so there
// are four slots in all. holders counts the current holders of each slot, so a holder that finds a
// nonzero count proves that two threads share that slot.
TEST(GPUManagerConcurrencyTest, EverySlotHasOneHolderAtATime) {
    initGPUSettingsGlobals();
    ScriptedDevice cudaDevice;
    cudaDevice.name = "C";
    ScriptedDevice openclDevice;
    openclDevice.name = "O";
    ScriptedGpuScope scope({cudaDevice}, {openclDevice});
    auto* manager = new GPUManager(nullptr, nullptr, nullptr);
    for (int d = 0; d < 2; ++d) liveGPUSettings.deviceEnabled[d] = 1;
    liveGPUSettings.enabledDeviceCount = 2;
    liveGPUSettings.threadsPerDevice = 2;
    const GPUSettings base = liveGPUSettings;

    std::atomic<int> holders[2 * 2] = {};
    std::atomic<int> overlaps{0};
    std::atomic<int> granted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 150; ++round) {
                GPUMemoryStack* stack = nullptr;
                int api = t % 2;
                // Threads with t % 3 == 0 ask with limit 1 and the rest with 0. Threads with t % 4
                // == 0 accept only their own API. A refused request just skips the round.
                if (!manager->acquireSlot(&stack, &api, t % 3 == 0 ? 1 : 0, true, t % 4 == 0)) continue;
                ++granted;
                const int device = manager->currentDeviceIndex();
                int slot = -1;
                for (int i = 0; i < 4; ++i)
                    if (manager->slot(i).stack == stack) slot = i;
                if (slot < 0 || slot % 2 != device || manager->currentAPI() != api) ++overlaps;
                // fetch_add returns the count from before this thread entered, so any value other
                // than zero is an overlap.
                if (slot >= 0 && holders[slot].fetch_add(1) != 0) ++overlaps;
                (void)manager->currentDeviceMemoryLimit();
                // The count is lowered before releasing, so the next holder of this slot starts
                // from zero.
                if (slot >= 0) holders[slot].fetch_sub(1);
                manager->releaseSlot(true);
            }
        });
    }
    // Settings arrive while slots are busy: they are applied by whoever releases last.
    std::thread settings([&] {
        for (int i = 0; i < 100; ++i) {
            GPUSettings s = base;
            // The changed device alternates and the percent runs from 50 to 56, so consecutive
            // records differ.
            s.memoryPercent[i % 2] = 50 + i % 7;
            manager->applySettings(s, true);
            manager->freeSlotCount(0);
        }
        manager->destroyParkedContexts(true);
    });
    for (auto& t : threads) t.join();
    settings.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_GT(granted, 0);
    // Once every thread has joined, all four slots are free and nothing waits. That means the last
    // release applied any queued settings or destruction.
    EXPECT_EQ(manager->freeSlotsValue(), 4u);
    EXPECT_EQ(manager->pendingActionValue(), 0);
    delete manager;
    initGPUSettingsGlobals();
}

} // namespace
