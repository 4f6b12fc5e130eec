// Keeps a job thread running for as long as a test needs it to: a test that acts "while the job runs"
// otherwise races the job, which on a busy machine may end before the test's next line.
#pragma once

#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/ZEThread.h"
#include "engine/EngineJobs.h"

// Stands in for the GPU runtime (with no slot to give) while it lives. A job thread (a preview worker
// too) asks it for a slot at the start of each engine stage and is held there while holding is on, until
// that job is asked to stop: a request replacing it, which waits for its end, never waits for the test.
// The engine's other threads are not held and may do the stage's share meanwhile.
class HeldJobThreads {
public:
    explicit HeldJobThreads(bool holding = true) : previous_(stageGpuRuntime.exchange(&runtime())) {
        runtime().holding.store(holding);
    }
    ~HeldJobThreads() {
        letGo();
        stageGpuRuntime.store(previous_);
    }
    HeldJobThreads(const HeldJobThreads&) = delete;
    HeldJobThreads& operator=(const HeldJobThreads&) = delete;

    // From now on.
    void hold() { runtime().holding.store(true); }
    void letGo() { runtime().holding.store(false); }

private:
    class Runtime final : public StageGpuRuntime {
    public:
        GPUMemoryStack* acquireSlot(int64_t) override {
            if (const auto* job = qobject_cast<const ZEThread*>(QThread::currentThread()))
                while (holding.load() && !job->stopWasRequested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return nullptr;
        }
        void releaseSlot() override {}
        void countError(const GPUError&) override {}
        void spatialStageGpu(FilterEngine&, const Image*, const Image*, Image*, const float*, Image*, Image*,
                             Image*, uint8_t, jnu1az*, GrowingMemoryStack*, GPUMemoryStack&) override {}
        void temporalStageGpu(FilterEngine&, const Image*, Image*, float*, jnu1az*, GrowingMemoryStack*,
                              GPUMemoryStack&) override {}

        std::atomic<bool> holding{false};
    };
    // Never destroyed: a job of a failed test may still ask it after the test's end.
    static Runtime& runtime() {
        static Runtime* instance = new Runtime;
        return *instance;
    }

    StageGpuRuntime* previous_;
};
