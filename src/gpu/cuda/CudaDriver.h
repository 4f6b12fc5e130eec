// The CUDA driver interface as this program uses it: the handle and record types, the statuses it
// reads, and the table of entry points resolved with dlsym from libcuda.so.1 on first use. Only the
// calls the back end and the kernel sets make are listed.
#pragma once

#include <cstddef>
#include <cstdint>

using CUresult = int;
using CUdevice = int;
using CUdeviceptr = unsigned long long;
using CUcontext = struct CUctx_st*;
using CUmodule = struct CUmod_st*;
using CUfunction = struct CUfunc_st*;
using CUstream = struct CUstream_st*;
using CUevent = struct CUevent_st*;

// Driver statuses with a meaning of their own here.
inline constexpr CUresult kCudaSuccess = 0;
inline constexpr CUresult kCudaInvalidValue = 1;
inline constexpr CUresult kCudaNotInitialized = 3;
inline constexpr CUresult kCudaNoDevice = 100;
inline constexpr CUresult kCudaInvalidImage = 200;
inline constexpr CUresult kCudaInvalidContext = 201;
inline constexpr CUresult kCudaInvalidHandle = 400;
inline constexpr CUresult kCudaNotFound = 500;
inline constexpr CUresult kCudaNotReady = 600;
inline constexpr CUresult kCudaIllegalAddress = 700;
inline constexpr CUresult kCudaLaunchOutOfResources = 701;
inline constexpr CUresult kCudaLaunchFailed = 719;

// Statuses after which the context is unusable: every later call in it fails too.
constexpr bool isStickyCudaStatus(CUresult status) {
    return status == kCudaIllegalAddress || status == 710 || (status >= 714 && status <= 719);
}

// Flags and attributes.
inline constexpr int kCudaDeviceAttributeMaxThreadsPerBlock = 1;
inline constexpr int kCudaFunctionAttributeMaxThreadsPerBlock = 0;
inline constexpr unsigned kCudaEventDisableTiming = 2;
inline constexpr unsigned kCudaHostAllocPortable = 1;
inline constexpr unsigned kCudaHostRegisterPortable = 1;

// Memory kinds of a 2-D copy description.
inline constexpr int kCudaMemoryTypeHost = 1;
inline constexpr int kCudaMemoryTypeDevice = 2;

// A 2-D copy: source and destination each as memory kind, address, x in bytes, row and pitch.
struct CUDA_MEMCPY2D {
    size_t srcXInBytes;
    size_t srcY;
    int srcMemoryType;
    const void* srcHost;
    CUdeviceptr srcDevice;
    void* srcArray;
    size_t srcPitch;
    size_t dstXInBytes;
    size_t dstY;
    int dstMemoryType;
    void* dstHost;
    CUdeviceptr dstDevice;
    void* dstArray;
    size_t dstPitch;
    size_t WidthInBytes;
    size_t Height;
};
static_assert(sizeof(CUDA_MEMCPY2D) == 128);

// Markers of the packed-argument form of a launch ("extra" array: pointer, its buffer, size, its size,
// end).
inline void* const kCudaLaunchParamEnd = reinterpret_cast<void*>(0x00);
inline void* const kCudaLaunchParamBufferPointer = reinterpret_cast<void*>(0x01);
inline void* const kCudaLaunchParamBufferSize = reinterpret_cast<void*>(0x02);

// The driver's file name; found through the library search path.
inline constexpr const char* kCudaDriverLibrary = "libcuda.so.1";

// Entry points, named as the library exports them.
struct CudaDriver {
    CUresult (*cuInit)(unsigned flags);
    CUresult (*cuDriverGetVersion)(int* version);
    CUresult (*cuDeviceGetCount)(int* count);
    CUresult (*cuDeviceGet)(CUdevice* device, int ordinal);
    CUresult (*cuDeviceGetName)(char* name, int length, CUdevice device);
    CUresult (*cuDeviceComputeCapability)(int* major, int* minor, CUdevice device);
    CUresult (*cuDeviceTotalMem_v2)(size_t* bytes, CUdevice device);
    CUresult (*cuDeviceGetAttribute)(int* value, int attribute, CUdevice device);
    CUresult (*cuCtxCreate_v2)(CUcontext* context, unsigned flags, CUdevice device);
    CUresult (*cuCtxDestroy_v2)(CUcontext context);
    CUresult (*cuCtxPushCurrent_v2)(CUcontext context);
    CUresult (*cuCtxPopCurrent_v2)(CUcontext* context);
    CUresult (*cuCtxSynchronize)();
    CUresult (*cuModuleLoadData)(CUmodule* module, const void* image);
    CUresult (*cuModuleUnload)(CUmodule module);
    CUresult (*cuModuleGetFunction)(CUfunction* function, CUmodule module, const char* name);
    CUresult (*cuModuleGetGlobal_v2)(CUdeviceptr* pointer, size_t* bytes, CUmodule module, const char* name);
    CUresult (*cuFuncGetAttribute)(int* value, int attribute, CUfunction function);
    CUresult (*cuMemGetInfo_v2)(size_t* free, size_t* total);
    CUresult (*cuMemAlloc_v2)(CUdeviceptr* pointer, size_t bytes);
    CUresult (*cuMemFree_v2)(CUdeviceptr pointer);
    CUresult (*cuMemHostAlloc)(void** pointer, size_t bytes, unsigned flags);
    CUresult (*cuMemFreeHost)(void* pointer);
    CUresult (*cuMemHostRegister_v2)(void* pointer, size_t bytes, unsigned flags);
    CUresult (*cuMemHostUnregister)(void* pointer);
    CUresult (*cuMemcpyHtoD_v2)(CUdeviceptr destination, const void* source, size_t bytes);
    CUresult (*cuMemcpyDtoH_v2)(void* destination, CUdeviceptr source, size_t bytes);
    CUresult (*cuMemcpyDtoD_v2)(CUdeviceptr destination, CUdeviceptr source, size_t bytes);
    CUresult (*cuMemcpy2D_v2)(const CUDA_MEMCPY2D* copy);
    CUresult (*cuMemcpyHtoDAsync_v2)(CUdeviceptr destination, const void* source, size_t bytes,
                                     CUstream stream);
    CUresult (*cuMemcpyDtoHAsync_v2)(void* destination, CUdeviceptr source, size_t bytes, CUstream stream);
    CUresult (*cuMemcpyDtoDAsync_v2)(CUdeviceptr destination, CUdeviceptr source, size_t bytes,
                                     CUstream stream);
    CUresult (*cuMemcpy2DAsync_v2)(const CUDA_MEMCPY2D* copy, CUstream stream);
    CUresult (*cuStreamCreate)(CUstream* stream, unsigned flags);
    CUresult (*cuStreamDestroy_v2)(CUstream stream);
    CUresult (*cuStreamWaitEvent)(CUstream stream, CUevent event, unsigned flags);
    CUresult (*cuEventCreate)(CUevent* event, unsigned flags);
    CUresult (*cuEventRecord)(CUevent event, CUstream stream);
    CUresult (*cuEventDestroy_v2)(CUevent event);
    CUresult (*cuEventQuery)(CUevent event);
    CUresult (*cuEventSynchronize)(CUevent event);
    CUresult (*cuEventElapsedTime)(float* milliseconds, CUevent start, CUevent end);
    CUresult (*cuLaunchKernel)(CUfunction function, unsigned gridX, unsigned gridY, unsigned gridZ,
                               unsigned blockX, unsigned blockY, unsigned blockZ, unsigned sharedBytes,
                               CUstream stream, void** parameters, void** extra);
    CUresult (*cuGetErrorString)(CUresult status, const char** text);
};

// The entry points of the process's driver, loaded on the first call and kept for the process; null
// when the library cannot be loaded or lacks one of them.
const CudaDriver* cudaDriver();
// Resolves every entry point from an opened library handle; false when one is missing.
bool resolveCudaDriver(void* library, CudaDriver& table);
