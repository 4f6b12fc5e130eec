// The script interface of the stand-in CUDA driver (our own libcuda.so.1 for tests): what the test
// sets up before the back end calls the driver, and what it reads back afterwards. The library exports
// these next to the driver's entry points; tests reach them with dlsym.
#pragma once

#include <cstdint>

extern "C" {

struct StandInLaunch {
    char kernel[64];
    unsigned grid[3];
    unsigned block[3];
    unsigned sharedBytes;
    uint64_t stream;
    uint32_t parameterBytes;
    uint32_t parameterCount; // the parameters the kernel's records declare
    unsigned char parameters[256];
};

// Forgets everything (devices, contexts, memory, scripts) and reports this driver version.
typedef void (*StandInResetFn)(int driverVersion);
// Appends a device.
typedef void (*StandInAddDeviceFn)(const char* name, int major, int minor, uint64_t totalBytes,
                                   uint64_t freeBytes, int maxThreadsPerBlock);
// The nth next call (1 = the next) of the named entry point returns status and does nothing. A sticky
// status (700 ...) also breaks the calling thread's current context for every later call.
typedef void (*StandInFailFn)(const char* function, int nth, int status);
// The next call of the named entry point crashes (a segmentation fault).
typedef void (*StandInCrashFn)(const char* function);
// While set, recorded events stay pending until they or their context are synchronised.
typedef void (*StandInEventsPendingFn)(int pending);
// Milliseconds the event clock advances at each record.
typedef void (*StandInEventClockStepFn)(float milliseconds);
// Live objects: "contexts", "allocations", "streams", "events", "modules", "hostBlocks", "registered",
// "launches", "stack" (contexts bound to the calling thread); or the calls made so far of an entry point.
typedef int64_t (*StandInCountFn)(const char* what);
// The size the allocation at this address was asked with; -1 when there is none.
typedef int64_t (*StandInAllocationSizeFn)(uint64_t pointer);
// Launch i in order; 0 when there is none.
typedef int (*StandInLaunchFn)(int index, StandInLaunch* out);
// From now on the named kernel takes at most this many threads per block (its attribute and its
// launches); otherwise the device's maximum holds.
typedef void (*StandInKernelMaxThreadsFn)(const char* kernel, int maxThreads);
// The parameters a loaded kernel's records declare: offsets in the block and sizes, by ordinal, up to
// capacity; the result is their count, -1 for an unknown function.
typedef int (*StandInFunctionParametersFn)(struct CUfunc_st* function, uint32_t* offsets, uint32_t* sizes,
                                           int capacity);
}
