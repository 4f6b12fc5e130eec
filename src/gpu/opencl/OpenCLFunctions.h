// The OpenCL entry points the GPU layer calls, loaded late from the OpenCL library (never linked).
#pragma once

#include "gpu/opencl/BB1.h"

// X-macro list of every OpenCL entry point the GPU layer uses, 33 in all; a caller defines X(name)
// and expands the list, as ZC_DECLARE does below, so adding a function here adds it to every
// expansion at once. Each name must be declared in CL/cl.h, because the member types come from
// decltype of those declarations; clCreateCommandQueue resolves only because BB1.h targets OpenCL
// 1.2 and enables the deprecated 1.2 APIs before including it.
#define ZC_OPENCL_FUNCTIONS(X)                                                                               \
    X(clGetPlatformIDs)                                                                                      \
    X(clGetPlatformInfo)                                                                                     \
    X(clGetDeviceIDs)                                                                                        \
    X(clGetDeviceInfo)                                                                                       \
    X(clCreateContextFromType)                                                                               \
    X(clGetContextInfo)                                                                                      \
    X(clReleaseContext)                                                                                      \
    X(clCreateCommandQueue)                                                                                  \
    X(clReleaseCommandQueue)                                                                                 \
    X(clFinish)                                                                                              \
    X(clFlush)                                                                                               \
    X(clCreateProgramWithSource)                                                                             \
    X(clBuildProgram)                                                                                        \
    X(clGetProgramBuildInfo)                                                                                 \
    X(clReleaseProgram)                                                                                      \
    X(clCreateBuffer)                                                                                        \
    X(clReleaseMemObject)                                                                                    \
    X(clEnqueueReadBuffer)                                                                                   \
    X(clEnqueueWriteBuffer)                                                                                  \
    X(clEnqueueReadBufferRect)                                                                               \
    X(clEnqueueWriteBufferRect)                                                                              \
    X(clEnqueueCopyBuffer)                                                                                   \
    X(clEnqueueCopyBufferRect)                                                                               \
    X(clEnqueueMarkerWithWaitList)                                                                           \
    X(clReleaseEvent)                                                                                        \
    X(clWaitForEvents)                                                                                       \
    X(clGetEventInfo)                                                                                        \
    X(clGetEventProfilingInfo)                                                                               \
    X(clCreateKernel)                                                                                        \
    X(clReleaseKernel)                                                                                       \
    X(clGetKernelWorkGroupInfo)                                                                              \
    X(clSetKernelArg)                                                                                        \
    X(clEnqueueNDRangeKernel)

// One function-pointer member per listed entry point, each named after its OpenCL function and
// typed exactly as its cl.h declaration, so a call through a member takes the same arguments and
// checks as a direct call. Every member starts null.
struct OpenCLFunctions {
// ZC_DECLARE(clFinish) expands to a member "decltype(&::clFinish) clFinish = nullptr;". The
// global-scope qualifier makes the type come from the cl.h function rather than from the member of
// the same name being declared.
#define ZC_DECLARE(name) decltype(&::name) name = nullptr;
    // Expanding the list here declares the members in list order; the #undef that follows keeps
    // the helper macro from reaching any file that includes this header.
    ZC_OPENCL_FUNCTIONS(ZC_DECLARE)
#undef ZC_DECLARE
};

// The loaded entry points; null when the library or one of them is missing. Loaded once per process.
const OpenCLFunctions* openclFunctions();
