// The four kernel sets (math, filter, SAD filter, motion) as the GPU operations see them: one interface
// per set, generated from the kernel tables, and one table per set holding the set's CUDA object at
// index 0 and its OpenCL object at index 1. The objects are made when the sets are registered at GPU
// start (src/gpu/kernels/); before that, and when GPU use is off, the entries are null.
#pragma once

#include <cstdint>

#include "gpu/GPUKernelSetInterfaces.h"

extern GPUMathAPI* mathKernelTable[2];
extern jevx6k* filterKernelTable[2];
extern Mwi7lp* sadFilterKernelTable[2];
extern Kzv9a1* motionKernelTable[2];

// The eight registrations in the order the GPU start calls them: CUDA math, filter, SAD filter,
// motion, then the same four for OpenCL. Each registers its set with its back end and makes the set's
// table entry; unregistering frees the set's unpacked device images and removes it. The kernel sets
// fill these in (installGPUKernelSets); until then GPU start registers nothing.
struct GPUKernelSetRegistration {
    const char* name;
    void (*registerSet)() = nullptr;
    void (*unregisterSet)() = nullptr;
};
inline constexpr int kGPUKernelSetRegistrations = 8;
GPUKernelSetRegistration* gpuKernelSetRegistry();
