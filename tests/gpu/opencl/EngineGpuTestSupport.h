// What the engine's GPU tests on PoCL share: the GPU layer with the stage runtime and no slot held by the
// test thread (the engine's workers take the slots), the switch to CPU-only runs, the device made usable
// again before each test, and the checks after a frame.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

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
