// The stand-in driver as the tests reach it: the library opened by its path, so that the back end's own
// dlopen("libcuda.so.1") then finds it by its name, as it would find it on the library path; and the
// script functions it exports beside the driver's entry points.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <type_traits>

#include "StandInCudaScript.h"

struct StandIn {
    void* library = nullptr;
    StandInResetFn reset;
    StandInAddDeviceFn addDevice;
    StandInFailFn fail;
    StandInCrashFn crash;
    StandInEventsPendingFn eventsPending;
    StandInEventClockStepFn eventClockStep;
    StandInCountFn count;
    StandInAllocationSizeFn allocationSize;
    StandInLaunchFn launch;
    StandInKernelMaxThreadsFn kernelMaxThreads;
    StandInFunctionParametersFn functionParameters;
};

inline const StandIn& standIn() {
    static const StandIn s = [] {
        StandIn r;
        r.library = dlopen(ZC_STANDIN_CUDA_DIR "/libcuda.so.1", RTLD_NOW | RTLD_GLOBAL);
        if (r.library == nullptr) throw std::runtime_error(dlerror());
        auto take = [&](auto& entry, const char* name) {
            entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(r.library, name));
            if (entry == nullptr) throw std::runtime_error(name);
        };
        take(r.reset, "standInReset");
        take(r.addDevice, "standInAddDevice");
        take(r.fail, "standInFail");
        take(r.crash, "standInCrash");
        take(r.eventsPending, "standInEventsPending");
        take(r.eventClockStep, "standInEventClockStep");
        take(r.count, "standInCount");
        take(r.allocationSize, "standInAllocationSize");
        take(r.launch, "standInLaunch");
        take(r.kernelMaxThreads, "standInKernelMaxThreads");
        take(r.functionParameters, "standInFunctionParameters");
        return r;
    }();
    return s;
}
