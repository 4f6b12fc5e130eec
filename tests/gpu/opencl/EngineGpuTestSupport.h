// What the engine's GPU tests on PoCL share: the GPU layer with the stage runtime and no slot held by the
// test thread (the engine's workers take the slots), the switch to CPU-only runs, the device made usable
// again before each test, and the checks after a frame.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "../../engine/EngineTestSupport.h"
#include "PoclLayer.h"
#include "engine/EngineJobs.h"
#include "gpu/GPUStageRuntime.h"

// The GPU layer on PoCL with the device enabled and the stage runtime installed. The scripted device's
// family copies rectangles with drivers before 1642.5 only: the default driver makes the transfers pack
// rows in page-locked host staging, rectangleCopies asks for the older driver.
class PoclGpuLayer {
public:
    explicit PoclGpuLayer(bool rectangleCopies = false)
        : rectangleCopies(rectangleCopies), layer_(ZC_POCL_CACHE, "test", [rectangleCopies](ClFwdScript& s) {
              if (!rectangleCopies) return;
              const char* version = "OpenCL 1.2 AMD-APP (1642.4)";
              std::snprintf(s.platforms[0].version, sizeof s.platforms[0].version, "%s", version);
              std::snprintf(s.devices[0].version, sizeof s.devices[0].version, "%s", version);
          }) {}
    bool ready() const { return layer_.up() && stageGpuRuntime.load() != nullptr; }

    const bool rectangleCopies;

private:
    PoclLayer layer_;
};

// The calling thread holds the device's slot while it lives.
class HeldSlot {
public:
    HeldSlot() : stack(stageGpuRuntime.load()->acquireSlot(0)) {}
    ~HeldSlot() {
        if (stack != nullptr) stageGpuRuntime.load()->releaseSlot();
    }
    HeldSlot(const HeldSlot&) = delete;
    HeldSlot& operator=(const HeldSlot&) = delete;

    GPUMemoryStack* stack;
};

// Installs a runtime in place of the engine's for one scope.
class RuntimeSwap {
public:
    explicit RuntimeSwap(StageGpuRuntime* runtime) : previous_(stageGpuRuntime.exchange(runtime)) {}
    ~RuntimeSwap() { stageGpuRuntime.store(previous_); }
    RuntimeSwap(const RuntimeSwap&) = delete;
    RuntimeSwap& operator=(const RuntimeSwap&) = delete;

private:
    StageGpuRuntime* previous_;
};

// The engine's runtime behind one of a test's own, which overrides what it watches or changes.
class ForwardingRuntime : public StageGpuRuntime {
public:
    GPUMemoryStack* acquireSlot(int64_t limit) override { return real_.acquireSlot(limit); }
    void releaseSlot() override { real_.releaseSlot(); }
    void countError(const GPUError& error) override { real_.countError(error); }
    void spatialStageGpu(FilterEngine& engine, const Image* source, const Image* unfiltered, Image* output,
                         const float* noiseScale, Image* detail0, Image* detail1, Image* detail2,
                         uint8_t mode, jnu1az* layout, GrowingMemoryStack* stack,
                         GPUMemoryStack& slotStack) override {
        real_.spatialStageGpu(engine, source, unfiltered, output, noiseScale, detail0, detail1, detail2, mode,
                              layout, stack, slotStack);
    }
    void temporalStageGpu(FilterEngine& engine, const Image* source, Image* output, float* noiseScale,
                          jnu1az* layout, GrowingMemoryStack* stack, GPUMemoryStack& slotStack) override {
        real_.temporalStageGpu(engine, source, output, noiseScale, layout, stack, slotStack);
    }
    uint64_t freeSlotCount(int64_t limit) override { return real_.freeSlotCount(limit); }
    int currentDeviceIndex() override { return real_.currentDeviceIndex(); }
    uint64_t minLevelBlocks() override { return real_.minLevelBlocks(); }
    void uploadCurrentLevelsGpu(TemporalFilterContext& context, int64_t currentSlot, int64_t gpuTop,
                                GPUStackScope& scope, GPUBuffer* levels) override {
        real_.uploadCurrentLevelsGpu(context, currentSlot, gpuTop, scope, levels);
    }
    int32_t searchLevelsGpu(TemporalFilterContext& context, int64_t neighbourSlot, int64_t currentSlot,
                            MotionBlock* const* levelBlocks, const GPUBuffer* currentLevels, int64_t gpuTop,
                            GrowingMemoryStack* stack, GPUMemoryStack& slotStack) override {
        return real_.searchLevelsGpu(context, neighbourSlot, currentSlot, levelBlocks, currentLevels, gpuTop,
                                     stack, slotStack);
    }

protected:
    GPUStageRuntime real_;
};

// Holds a motion worker that got no slot until a worker with one has reached the device's search or
// given its slot back. A slot's worker first uploads the current frame's levels; meanwhile, on a busy
// machine, the CPU workers could take every neighbour and leave the device none. The stage dispatch
// (which asks with limit 0, where the motion workers name theirs) is never held.
class SlotWorkersFirst final : public ForwardingRuntime {
public:
    GPUMemoryStack* acquireSlot(int64_t limit) override {
        std::unique_lock lock(mutex_);
        GPUMemoryStack* stack = real_.acquireSlot(limit);
        if (limit == 0) return stack;
        if (stack != nullptr)
            ++holders_;
        else if (holders_ > 0)
            deviceReached_.wait(lock, [this] { return reached_; });
        return stack;
    }
    void releaseSlot() override {
        real_.releaseSlot();
        letOthersOn();
    }
    int32_t searchLevelsGpu(TemporalFilterContext& context, int64_t neighbourSlot, int64_t currentSlot,
                            MotionBlock* const* levelBlocks, const GPUBuffer* currentLevels, int64_t gpuTop,
                            GrowingMemoryStack* stack, GPUMemoryStack& slotStack) override {
        letOthersOn();
        return real_.searchLevelsGpu(context, neighbourSlot, currentSlot, levelBlocks, currentLevels, gpuTop,
                                     stack, slotStack);
    }

private:
    void letOthersOn() {
        {
            std::lock_guard lock(mutex_);
            reached_ = true;
        }
        deviceReached_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable deviceReached_;
    int64_t holders_ = 0;
    bool reached_ = false;
};

// Every stage on the CPU while it lives.
class CpuOnly {
public:
    CpuOnly() { removeGPUStageRuntime(); }
    ~CpuOnly() { installGPUStageRuntime(); }
    CpuOnly(const CpuOnly&) = delete;
    CpuOnly& operator=(const CpuOnly&) = delete;
};

// A test that switched the device off, used up its errors or armed a failure leaves it usable for the
// next one: enabled, the whole memory share, one thread, not GPU-only, no errors counted.
inline void makeDeviceUsable() {
    liveGPUSettings.deviceEnabled[0] = 1;
    liveGPUSettings.enabledDeviceCount = 1;
    liveGPUSettings.memoryPercent[0] = 100;
    liveGPUSettings.threadsPerDevice = 1;
    liveGPUSettings.useOnlyGPU = 0;
    gpuManager.load()->resetErrorCounts();
    clfwdScript()->failFunction[0] = 0;
}

// A test suite on the GPU layer: the layer starts with the suite's first test and ends with the suite;
// every test starts with the device usable, and is skipped without an OpenCL device.
class PoclEngineTest : public testing::Test {
protected:
    static void TearDownTestSuite() {
        delete layer;
        layer = nullptr;
    }
    void SetUp() override {
        if (layer == nullptr) layer = new PoclGpuLayer;
        if (!layer->ready()) GTEST_SKIP() << "no GPU device on PoCL: " << gpuDetectionLog;
        makeDeviceUsable();
    }

    static inline PoclGpuLayer* layer = nullptr;
};

// After every frame: the stage's share of it reported done, scratch balanced, no worker left inside it.
inline void expectCleanEnd(FilterEngine& engine, float progress) {
    EXPECT_NEAR(engine.progress(), progress, 1e-3f);
    expectStacksBalanced(engine);
    EXPECT_EQ(engine.gpuStageRunners.load(), 0);
    EXPECT_EQ(engine.cpuStageRunners.load(), 0);
}

// The GPU's large tiles against the CPU workers' finest ones: the gap the engine allows between tilings,
// on the 8-bit scale.
constexpr double kTilingLargest = 3.0;
constexpr double kTilingMean = 0.03;
