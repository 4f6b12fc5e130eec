// The CUDA objects of the four kernel sets.
#pragma once

#include "gpu/cuda/DD1.h"
#include "gpu/kernels/GPUKernelSetTraits.h"

// Runs a set's kernels on the calling thread's CUDA context and current stream; the constant tables
// are module globals, written with upload.
template <int Set> struct CUDALauncher {
    static void launch(int slot, const GPUDim3& grid, const GPUDim3& block,
                       const GPUKernelArgument* arguments, int count);
    static const uint64_t* limits();
    static void upload(const void* source, int index, uint64_t bytes);
};

class a81hCo final : public GPUMathAPIOver<CUDALauncher<kMathKernelSet>> {};
class Acj128a final : public jevx6kOver<CUDALauncher<kFilterKernelSet>> {};
class qC10pq final : public Mwi7lpOver<CUDALauncher<kSADFilterKernelSet>> {};
class X1h65a5 final : public Kzv9a1Over<CUDALauncher<kMotionKernelSet>> {};
