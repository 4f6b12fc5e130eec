// The kernel-set tables and their registration. The kernel sets themselves (math, filter, SAD filter,
// motion, each with a CUDA and an OpenCL object) join with the kernels; until then the tables stay
// empty and registration does nothing.
#pragma once

#include <cstdint>

// What the launch limits need of every kernel set: for the calling thread's device, the largest group
// size of each kernel, in the set's kernel order. Valid once the thread's context exists.
class GPUKernelSet {
public:
    virtual ~GPUKernelSet() = default;
    virtual const uint32_t* uOi6jA() = 0;
};

// Index = API: 0 CUDA, 1 OpenCL. Entries are made by registration and may be null.
extern GPUKernelSet* gpuMathKernels[2];
extern GPUKernelSet* gpuFilterKernels[2];
extern GPUKernelSet* gpuSADFilterKernels[2];
extern GPUKernelSet* gpuMotionKernels[2];

// Kernel positions in their sets, as the launch limits read them.
namespace mathKernel {
enum : int {
    Aj8kV1c = 0,
    C9f88f1 = 6,
    F9vm1ka = 12,
    f8ak19a = 25,
    Fqu18ca = 26,
    A91kf83 = 27,
    u83F8zv = 28,
    f910am3 = 31,
    kjv8378 = 32,
    fi1f891 = 33,
    V18a1la = 34,
    PPaf5qa = 36,
    R1kanve = 37,
    Fkq891F = 38,
    T18fjaa = 39,
    GF81ka8 = 40,
    G19a8zn = 41,
    Q11fia1 = 42,
    G11agna = 43,
    A891k3b = 47,
    nv8q1zc = 48,
    G18znaA = 49,
    E91nYcd = 50,
    G891jaz = 52,
    I18af8f = 53,
    YT81jaf = 54,
    count = 56
};
}
namespace filterKernel {
enum : int {
    gf80la4 = 2,
    WyX810a = 10,
    G81jaa7 = 11,
    V1ja83A = 16,
    SYW1ja7 = 30,
    kaKJ1cn = 32,
    Cmi8a81 = 34,
    pKAB00L = 36,
    count = 37
};
}
namespace motionKernel {
enum : int {
    i128AA1 = 0,
    Va81jzf = 1,
    A1jv8aa = 2,
    Vz10ak4 = 5,
    Zl19Fvk = 19,
    gCar39n = 22,
    CM6uV9w = 23,
    count = 24
};
}

// The eight registrations in the order the GPU start calls them: CUDA math, filter, SAD filter,
// motion, then the same four for OpenCL. Each registers its set with its back end and makes the set's
// table entry; unregistering frees the set's unpacked device images and removes it.
struct GPUKernelSetRegistration {
    const char* name;
    void (*registerSet)() = nullptr;
    void (*unregisterSet)() = nullptr;
};
inline constexpr int kGPUKernelSetRegistrations = 8;
GPUKernelSetRegistration* gpuKernelSetRegistry();
