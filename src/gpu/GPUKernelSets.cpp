/*
 * Defines the four kernel tables, which start null, and the eight-entry registry, whose callbacks
 * stay null until the kernel sets fill them in.
 */
#include "gpu/GPUKernelSets.h"

GPUMathAPI* mathKernelTable[2] = {};
jevx6k* filterKernelTable[2] = {};
Mwi7lp* sadFilterKernelTable[2] = {};
Kzv9a1* motionKernelTable[2] = {};

GPUKernelSetRegistration* gpuKernelSetRegistry() {
    // This function-local static is built on the first call and keeps its callbacks for the
    // process.
    static GPUKernelSetRegistration registry[kGPUKernelSetRegistrations] = {
        {"CUDA math"},   {"CUDA filter"},   {"CUDA SAD filter"},   {"CUDA motion"},
        {"OpenCL math"}, {"OpenCL filter"}, {"OpenCL SAD filter"}, {"OpenCL motion"},
    };
    return registry;
}
