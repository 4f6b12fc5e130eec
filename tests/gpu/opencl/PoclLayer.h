// The GPU layer started on PoCL through the test-only OpenCL library, which shows PoCL's device to the
// OpenCL interface as a GPU: the OpenCL interface and the kernel sets installed, the GPU started and, when
// the one device came up, that device enabled. Stopped again when the layer goes, after the work queued on
// the device has finished.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "ClForwarder.h"
#include "core/GPUApi.h"
#include "core/GPUMemoryStack.h"
#include "core/GPUSettings.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"
#include "gpu/kernels/GPUKernelSetTraits.h"
#include "gpu/opencl/BB1.h"

class PoclLayer {
public:
    // PoCL keeps compiled kernels in `cacheDir`; `logHeader` heads the GPU log. `script` edits the test-only
    // library's script (device identities, driver versions) before the start.
    PoclLayer(const char* cacheDir, const char* logHeader,
              const std::function<void(ClFwdScript&)>& script = nullptr) {
        // PoCL runs one thread; settings made outside the program win.
        setenv("POCL_CACHE_DIR", cacheDir, 0);
        setenv("POCL_MAX_PTHREAD_COUNT", "1", 0);
        setenv("POCL_WORK_GROUP_SPECIALIZATION", "0", 0);
        clfwdReset();
        if (script) script(*clfwdScript());
        initGPUSettingsGlobals();
        liveGPUSettings.useGPU = 1;
        installOpenCLBackEnd();
        gpuBackEnd(0) = {};
        installGPUKernelSets();
        startGPU(logHeader);
        if (!up()) return;
        liveGPUSettings.deviceEnabled[0] = 1;
        liveGPUSettings.enabledDeviceCount = 1;
    }
    ~PoclLayer() {
        // Kernels still queued must not outlive their buffers and the context: finish them on the slot held,
        // or on one taken for it (with the device switched back on, should a failure have switched it off).
        if (GPUManager* manager = gpuManager.load()) {
            bool onSlot = slotHeld_;
            if (!onSlot) {
                GPUMemoryStack* stack = nullptr;
                int api = -1;
                liveGPUSettings.deviceEnabled[0] = 1;
                onSlot = manager->acquireSlot(&stack, &api, 1, true, false) == 1;
            }
            if (onSlot) {
                try {
                    if (GPUApi* object = openclApi.load()) object->ensureSynchronized();
                } catch (const GPUError&) {
                }
                manager->releaseSlot(true);
            }
        }
        stopGPU();
        gpuBackEnd(1) = {};
        initGPUSettingsGlobals();
    }
    PoclLayer(const PoclLayer&) = delete;
    PoclLayer& operator=(const PoclLayer&) = delete;

    // A manager runs and it found exactly the one (scripted) OpenCL device.
    bool up() const { return gpuManager.load() != nullptr && liveGPUSettings.openclDeviceCount == 1; }

    // Takes a slot of the OpenCL device for the calling thread, held until the layer stops; its memory
    // stack, or null when no such slot could be had.
    GPUMemoryStack* takeSlot() {
        if (!up()) return nullptr;
        GPUMemoryStack* stack = nullptr;
        int api = -1;
        slotHeld_ = gpuManager.load()->acquireSlot(&stack, &api, 1, true, false) == 1;
        return slotHeld_ && api == 1 ? stack : nullptr;
    }

private:
    bool slotHeld_ = false;
};

// Counts the kernel launches made while it lives, and can make a later launch fail: the test library's
// failure script is armed on the launch call with a countdown far out of reach, and the part of it the
// launches used up is the count.
class LaunchCounter {
public:
    static constexpr int32_t kOutOfReach = 1 << 30;
    LaunchCounter() { arm(kOutOfReach); }
    ~LaunchCounter() { clfwdScript()->failFunction[0] = 0; }
    LaunchCounter(const LaunchCounter&) = delete;
    LaunchCounter& operator=(const LaunchCounter&) = delete;

    int64_t count() const { return kOutOfReach - clfwdScript()->failAfter; }
    // Makes the launch after the next `launches` ones fail with an out-of-resources status.
    static void failAfter(int32_t launches) { arm(launches); }
    // The armed failure has happened (the script disarms itself then).
    static bool failureReached() { return clfwdScript()->failFunction[0] == 0; }

private:
    static void arm(int32_t after) {
        ClFwdScript& script = *clfwdScript();
        std::snprintf(script.failFunction, sizeof script.failFunction, "clEnqueueNDRangeKernel");
        script.failAfter = after;
        script.failStatus = -5; // CL_OUT_OF_RESOURCES
    }
};
