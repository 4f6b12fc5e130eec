// Launch limits from the kernels' maxima, reduction and rotation plans, and the GPU start and stop.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "RecordingKernels.h"
#include "ScriptedGpu.h"
#include "Worker.h"
#include "engine/EngineJobs.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"

namespace {

// Every kernel reports the same maximum, except three.
class KernelTables {
public:
    // Registers recording kernel sets that report one maximum for every kernel, then overrides the
    // math slot Fqu18ca to 64 and motion slot Zl19Fvk to 512.
    explicit KernelTables(uint32_t maximum) : sets_(maximum) {
        sets_.setMaximum(0, mathKernel::Fqu18ca, 64);
        sets_.setMaximum(3, motionKernel::Zl19Fvk, 512);
    }

private:
    // The recording sets are a member, so they live as long as the KernelTables object that the
    // test keeps in scope while limits are built.
    RecordingKernelSets sets_;
};

// The limits are built while the scripted device's context exists, and the context is destroyed
// before the copy is returned; kernelMaximum 512 is the device's own group limit.
GPULaunchLimits limitsFor(int api) {
    ScriptedDevice device;
    device.name = "D";
    device.kernelMaximum = 512;
    ScriptedGpu gpu(api, {device});
    gpu.init();
    gpu.createContext(0, 0, u"", false);
    GPULaunchLimits limits(&gpu);
    gpu.destroyContext();
    return limits;
}

// With every kernel at 1024, the fields show where each limit applies its own cap: one field takes
// 1024 as is, one caps it to 256, and the 64 override passes through unchanged.
TEST(GPULaunchLimitsTest, FieldsFromTheKernelMaxima) {
    KernelTables tables(1024);
    for (int api : {0, 1}) {
        SCOPED_TRACE(api);
        const GPULaunchLimits l = limitsFor(api);
        EXPECT_EQ(l.api, api);
        EXPECT_EQ(l.groupAj8kV1c, 1024u) << "uncapped";
        EXPECT_EQ(l.groupAdd, 256u) << "1024 is capped to 256";
        EXPECT_EQ(l.groupAbs, 64u) << "64 stays";
        EXPECT_EQ(l.filterGroupWidth, 128u);
        EXPECT_EQ(l.filterGroupRows, 16u);
        EXPECT_EQ(l.groupG81jaa7, 512u);
        EXPECT_EQ(l.columnGroupRows, 64u);
        EXPECT_EQ(l.zl19GroupRows, 16u);
        EXPECT_EQ(l.minLevelBlocks, 700u);
        EXPECT_EQ(l.gCar39nWidth, api == 1 ? 64u : 32u);
        EXPECT_EQ(l.cm6uV9wWidth, api == 1 ? 64u : 32u);
        EXPECT_EQ(l.rotationIsOpenCL, api == 1 ? 1u : 0u);
        EXPECT_EQ(l.temporalStageMode, api == 1 ? 0u : 2u);
    }
    // Without registered kernel sets the device's largest group size stands in for every kernel.
    mathKernelTable[0] = nullptr;
    // Once mathKernelTable[0] is cleared, groupAj8kV1c falls back to the scripted device's 512.
    EXPECT_EQ(limitsFor(0).groupAj8kV1c, 512u);
}

TEST(GPULaunchLimitsTest, ReductionGroupCounts) {
    KernelTables tables(256);
    const GPULaunchLimits cuda = limitsFor(0);
    const GPULaunchLimits opencl = limitsFor(1);
    // Each row holds an item count, then the CUDA and OpenCL group counts: CUDA uses 32 up to
    // 65,536 items and 128 above, while OpenCL uses 64 throughout.
    const int64_t counts[][3] = {{1, 32, 64}, {65536, 32, 64}, {65537, 128, 64}, {10000000, 128, 64}};
    for (const auto& c : counts) {
        EXPECT_EQ(cuda.reductionGroupCount(c[0]), static_cast<uint64_t>(c[1])) << c[0];
        EXPECT_EQ(opencl.reductionGroupCount(c[0]), static_cast<uint64_t>(c[2])) << c[0];
    }
}

TEST(GPULaunchLimitsTest, RotationPlans) {
    KernelTables tables(256);
    const GPULaunchLimits cuda = limitsFor(0);
    const GPULaunchLimits opencl = limitsFor(1);
    // atan(0.5) is the angle whose plan below steps 2 across and 1 down.
    const double halfSlope = std::atan(0.5);
    struct Case {
        const GPULaunchLimits* limits;
        int64_t width, height;
        double angle;
        int64_t count;
        int mode;
        int64_t stepX, stepY, groupWidth, groupRows; // modes 1 and 2
    };
    const Case cases[] = {
        {&cuda, 300, 150, 0.7853981, 1, 3, 0, 0, 0, 0},      {&cuda, 300, 150, 2.3561945, 1, 4, 0, 0, 0, 0},
        {&opencl, 300, 150, 0.7853981, 1, 3, 0, 0, 0, 0},    // small enough for the fast path
        {&opencl, 400, 400, 0.7853981, 1, 2, 1, 1, 128, 16}, // 160,000 pixels: too large for the fast path
        {&cuda, 80, 40, 0.7853981, 8, 2, 1, 1, 64, 8},       // count 2 and more go through the table
        {&cuda, 80, 40, 0.7853981, 7, 0, 0, 0, 0, 0},        // below the entry's minimum count
        {&cuda, 80, 40, halfSlope, 16, 1, 2, 1, 256, 8},     {&cuda, 80, 60, halfSlope, 15, 0, 0, 0, 0, 0},
        {&opencl, 80, 40, halfSlope, 64, 0, 0, 0, 0, 0}, // no tuned path for small OpenCL planes
        {&cuda, 300, 150, 0.5, 100, 0, 0, 0, 0, 0},      // not a tuned angle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " angle " << c.angle << " count " << c.count);
        // The mode starts at -1, so a call that never sets it fails every case.
        int mode = -1;
        int64_t stepX = 0, stepY = 0, groupWidth = 0, groupRows = 0;
        c.limits->planRotation(c.width, c.height, c.angle, c.count, &mode, &stepX, &stepY, &groupWidth,
                               &groupRows);
        EXPECT_EQ(mode, c.mode);
        // Steps and group sizes are compared only for modes 1 and 2; the other modes leave them
        // unchecked.
        if (mode == 1 || mode == 2) {
            EXPECT_EQ(stepX, c.stepX);
            EXPECT_EQ(stepY, c.stepY);
            EXPECT_EQ(groupWidth, c.groupWidth);
            EXPECT_EQ(groupRows, c.groupRows);
        }
    }
}

// Each row gives a plane's width and height and its size column, from 0 to 44: 10 x 10 and 79 x 39
// give column 0, 300 x 150 gives 15, and 5000 x 5000 gives the last column, 44.
TEST(GPULaunchLimitsTest, RotationTablesAndSizeColumns) {
    const int64_t columns[][3] = {{300, 150, 15}, {79, 39, 0},      {79, 59, 1},
                                  {10, 10, 0},    {5000, 5000, 44}, {1551, 2000, 43}};
    for (const auto& c : columns) EXPECT_EQ(rotationSizeColumn(c[0], c[1]), c[2]) << c[0] << "x" << c[1];

    // These are the only values a filled tuning entry may hold for its minimum count, group width
    // and group rows.
    const std::set<int64_t> counts = {0, 2, 4, 8, 16};
    const std::set<int32_t> widths = {32, 64, 128, 256};
    const std::set<int32_t> rows = {8, 16, 32, 64};
    for (int api : {0, 1}) {
        int none = 0;
        // 14 angles by 45 columns gives 630 entries per interface; entries whose minimum count is
        // negative are counted as empty, 73 for CUDA and 177 for OpenCL.
        for (int angle = 0; angle < 14; ++angle)
            for (int column = 0; column < 45; ++column) {
                const RotationTuning t = rotationTuning(api, angle, column);
                if (t.minimumCount < 0) {
                    ++none;
                    continue;
                }
                EXPECT_TRUE(counts.count(t.minimumCount) && widths.count(t.groupWidth) &&
                            rows.count(t.groupRows))
                    << api << " " << angle << " " << column;
            }
        EXPECT_EQ(none, api == 0 ? 73 : 177);
    }
    // OpenCL has no tuning for angle 0 in the ten smallest size columns.
    for (int column = 0; column < 10; ++column) EXPECT_EQ(rotationTuning(1, 0, column).minimumCount, -1);
    EXPECT_EQ(rotationTuning(0, 0, 1).minimumCount, 16);
    EXPECT_EQ(rotationTuning(0, 1, 0).groupWidth, 64);
}

// SetUp saves every registry entry and swaps in recorders that log "+I" or "-I"; TearDown stops
// the GPU before putting the saved entries back.
class GPUStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        initGPUSettingsGlobals();
        calls.clear();
        GPUKernelSetRegistration* registry = gpuKernelSetRegistry();
        for (int i = 0; i < kGPUKernelSetRegistrations; ++i) {
            saved[i] = registry[i];
            registry[i].registerSet = registerers[i];
            registry[i].unregisterSet = unregisterers[i];
        }
    }
    void TearDown() override {
        stopGPU();
        for (int i = 0; i < kGPUKernelSetRegistrations; ++i) gpuKernelSetRegistry()[i] = saved[i];
        initGPUSettingsGlobals();
    }

    // The log is static because the recorders are plain function pointers and cannot reach a
    // fixture object.
    static inline std::vector<std::string> calls;
    template <int I> static void registerSet() { calls.push_back("+" + std::to_string(I)); }
    template <int I> static void unregisterSet() { calls.push_back("-" + std::to_string(I)); }
    // SetUp indexes these arrays up to kGPUKernelSetRegistrations, so that count must stay at 8 or
    // fewer.
    static constexpr void (*registerers[8])() = {&registerSet<0>, &registerSet<1>, &registerSet<2>,
                                                 &registerSet<3>, &registerSet<4>, &registerSet<5>,
                                                 &registerSet<6>, &registerSet<7>};
    static constexpr void (*unregisterers[8])() = {&unregisterSet<0>, &unregisterSet<1>, &unregisterSet<2>,
                                                   &unregisterSet<3>, &unregisterSet<4>, &unregisterSet<5>,
                                                   &unregisterSet<6>, &unregisterSet<7>};
    GPUKernelSetRegistration saved[kGPUKernelSetRegistrations];
};

// With GPU use off, startGPU registers nothing and makes nothing; each stopGPU still unregisters
// all eight sets, so two calls record the sequence twice.
TEST_F(GPUStartTest, WithGpuUseOffNothingIsMade) {
    ScriptedDevice device;
    device.name = "C";
    ScriptedGpuScope scope({device}, {});
    liveGPUSettings.useGPU = 0;
    startGPU("Header");
    EXPECT_EQ(gpuManager.load(), nullptr);
    EXPECT_EQ(ScriptedGpuScope::cuda(), nullptr);
    EXPECT_EQ(stageGpuRuntime.load(), nullptr);
    EXPECT_TRUE(calls.empty());
    stopGPU();
    stopGPU();
    EXPECT_EQ(gpuManager.load(), nullptr);
    EXPECT_EQ(calls, (std::vector<std::string>{"-0", "-1", "-2", "-3", "-4", "-5", "-6", "-7", "-0", "-1",
                                               "-2", "-3", "-4", "-5", "-6", "-7"}));
}

// With no device, the manager is still made and every set registered, but no stage runtime is
// installed; with one device, the runtime appears.
TEST_F(GPUStartTest, StartRegistersMakesTheManagerAndInstallsTheStageRuntime) {
    struct Case {
        bool device;
        bool runtime;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.device);
        calls.clear();
        initGPUSettingsGlobals();
        ScriptedDevice device;
        device.name = "C";
        ScriptedGpuScope scope(c.device ? std::vector<ScriptedDevice>{device} : std::vector<ScriptedDevice>{},
                               {});
        startGPU("Header");
        ASSERT_NE(gpuManager.load(), nullptr);
        EXPECT_EQ(calls, (std::vector<std::string>{"+0", "+1", "+2", "+3", "+4", "+5", "+6", "+7"}));
        EXPECT_EQ(stageGpuRuntime.load() != nullptr, c.runtime)
            << "with no device nothing changes for the engine";
        if (c.runtime) {
            // Device 0 is enabled before the slot is asked for.
            liveGPUSettings.deviceEnabled[0] = 1;
            liveGPUSettings.enabledDeviceCount = 1;
            Worker worker;
            worker.run([] {
                StageGpuRuntime* runtime = stageGpuRuntime.load();
                EXPECT_NE(runtime->acquireSlot(0), nullptr);
                ASSERT_NE(currentGPULaunchLimits(), nullptr);
                EXPECT_EQ(currentGPUMinLevelBlocks(), 700u);
                // Counting GPUError{0} adds one to gpuErrorCounts[0]; that count is reset after
                // the worker finishes, so the next case starts at zero.
                runtime->countError(GPUError{0});
                EXPECT_EQ(gpuErrorCounts[0], 1);
                runtime->releaseSlot();
                // Releasing the slot also clears the current thread's launch limits.
                EXPECT_EQ(currentGPULaunchLimits(), nullptr);
            });
            gpuErrorCounts[0] = 0;
        }
        stopGPU();
        EXPECT_EQ(gpuManager.load(), nullptr);
        EXPECT_EQ(stageGpuRuntime.load(), nullptr);
        // stopGPU also clears the installed CUDA interface.
        EXPECT_EQ(cudaApi.load(), nullptr);
    }
}

} // namespace
