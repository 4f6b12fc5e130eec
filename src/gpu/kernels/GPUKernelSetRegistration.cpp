// The eight registrations behind GPU start and stop, in their order: CUDA math, filter, SAD filter,
// motion, then the same four for OpenCL.
#include "gpu/kernels/GPUKernelSetTraits.h"

void installGPUKernelSets() {
    GPUKernelSetRegistration* registry = gpuKernelSetRegistry();
    const GPUKernelSetRegistration sets[kGPUKernelSetRegistrations] = {
        {"CUDA math", &registerCUDAMathKernels, &unregisterCUDAMathKernels},
        {"CUDA filter", &registerCUDAFilterKernels, &unregisterCUDAFilterKernels},
        {"CUDA SAD filter", &registerCUDASADFilterKernels, &unregisterCUDASADFilterKernels},
        {"CUDA motion", &registerCUDAMotionKernels, &unregisterCUDAMotionKernels},
        {"OpenCL math", &registerOpenCLMathKernels, &unregisterOpenCLMathKernels},
        {"OpenCL filter", &registerOpenCLFilterKernels, &unregisterOpenCLFilterKernels},
        {"OpenCL SAD filter", &registerOpenCLSADFilterKernels, &unregisterOpenCLSADFilterKernels},
        {"OpenCL motion", &registerOpenCLMotionKernels, &unregisterOpenCLMotionKernels},
    };
    for (int i = 0; i < kGPUKernelSetRegistrations; ++i) registry[i] = sets[i];
}
