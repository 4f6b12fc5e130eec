#include "gpu/GPUKernelSets.h"

GPUKernelSet* gpuMathKernels[2] = {};
GPUKernelSet* gpuFilterKernels[2] = {};
GPUKernelSet* gpuSADFilterKernels[2] = {};
GPUKernelSet* gpuMotionKernels[2] = {};

GPUKernelSetRegistration* gpuKernelSetRegistry() {
    static GPUKernelSetRegistration registry[kGPUKernelSetRegistrations] = {
        {"CUDA math"},   {"CUDA filter"},   {"CUDA SAD filter"},   {"CUDA motion"},
        {"OpenCL math"}, {"OpenCL filter"}, {"OpenCL SAD filter"}, {"OpenCL motion"},
    };
    return registry;
}
