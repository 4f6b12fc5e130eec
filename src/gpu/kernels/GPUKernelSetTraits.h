// What the CUDA and OpenCL implementations of the kernel sets share: per set, its interface, its
// generated description, its table of objects, and the text of a failure's location.
#pragma once

#include <cstdio>

#include "gpu/GPUKernelSets.h"
#include "gpu/kernels/GPUDeviceImages.h"

template <int Set> struct GPUKernelSetTraits;

template <> struct GPUKernelSetTraits<kMathKernelSet> {
    using Interface = GPUMathAPI;
    template <class Launcher> using Over = GPUMathAPIOver<Launcher>;
    static constexpr const GPUKernelSetDescription& description = mathKernel::description;
    static Interface** table() { return mathKernelTable; }
};
template <> struct GPUKernelSetTraits<kFilterKernelSet> {
    using Interface = jevx6k;
    template <class Launcher> using Over = jevx6kOver<Launcher>;
    static constexpr const GPUKernelSetDescription& description = filterKernel::description;
    static Interface** table() { return filterKernelTable; }
};
template <> struct GPUKernelSetTraits<kSADFilterKernelSet> {
    using Interface = Mwi7lp;
    template <class Launcher> using Over = Mwi7lpOver<Launcher>;
    static constexpr const GPUKernelSetDescription& description = sadFilterKernel::description;
    static Interface** table() { return sadFilterKernelTable; }
};
template <> struct GPUKernelSetTraits<kMotionKernelSet> {
    using Interface = Kzv9a1;
    template <class Launcher> using Over = Kzv9a1Over<Launcher>;
    static constexpr const GPUKernelSetDescription& description = motionKernel::description;
    static Interface** table() { return motionKernelTable; }
};

// "class::operation", the location of a failure report; cut to the buffer, never overflowed.
struct GPUKernelLocation {
    char text[96];
    GPUKernelLocation(const char* className, const char* operation) {
        std::snprintf(text, sizeof text, "%s::%s", className, operation);
    }
};

// The registrations of the eight sets and interfaces, in the order GPU start runs them.
void registerCUDAMathKernels();
void unregisterCUDAMathKernels();
void registerCUDAFilterKernels();
void unregisterCUDAFilterKernels();
void registerCUDASADFilterKernels();
void unregisterCUDASADFilterKernels();
void registerCUDAMotionKernels();
void unregisterCUDAMotionKernels();
void registerOpenCLMathKernels();
void unregisterOpenCLMathKernels();
void registerOpenCLFilterKernels();
void unregisterOpenCLFilterKernels();
void registerOpenCLSADFilterKernels();
void unregisterOpenCLSADFilterKernels();
void registerOpenCLMotionKernels();
void unregisterOpenCLMotionKernels();

// Per-thread records a set holds on an interface (tests).
int cudaKernelRecordCount(int set);
int openclKernelRecordCount(int set);

// Puts the eight registrations behind GPU start and stop.
void installGPUKernelSets();
