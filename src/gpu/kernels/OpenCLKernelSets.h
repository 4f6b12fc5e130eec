// The OpenCL objects of the four kernel sets.
#pragma once

#include "gpu/kernels/GPUKernelSetTraits.h"
#include "gpu/opencl/BB1.h"

// Runs a set's kernels on the calling thread's OpenCL context: arguments set one by one (the constant
// tables after them), then the kernel enqueued on the thread's command queue.
template <int Set> struct OpenCLLauncher {
    static void launch(int slot, const GPUDim3& grid, const GPUDim3& block,
                       const GPUKernelArgument* arguments, int count);
    static const uint64_t* limits();
    static void upload(const void* source, int index, uint64_t bytes);
};

class zu6a9d final : public GPUMathAPIOver<OpenCLLauncher<kMathKernelSet>> {};
class F3a1th1 final : public jevx6kOver<OpenCLLauncher<kFilterKernelSet>> {};
class iK2vSl final : public Mwi7lpOver<OpenCLLauncher<kSADFilterKernelSet>> {};
class gA15fAh final : public Kzv9a1Over<OpenCLLauncher<kMotionKernelSet>> {};
