// Band-pass details of a device float plane over five pyramid levels: the GPU form of buildBandImagesCpu,
// for a worker that holds a GPU slot.
#pragma once

#include <cstdint>

#include "core/GPUApi.h"
#include "core/GPUBuffer.h"
#include "core/GPUMemoryStack.h"
#include "kernels/TerminateNotifier.h"

// Caller tag of the kernel's device scratch push.
constexpr uint32_t kBandImagesGpuStackTag = 0x7FCAE56D;

// The same as buildBandImagesCpu (kernels/BandImages.h), step for step, on device planes of the calling
// thread's GPU slot: source (width x height floats) is consumed; output receives three planes (mode 0) or
// one detail map (mode 1); any other mode, or an empty plane, writes nothing. Scratch is three planes
// from stack in one push, released on every exit, also while a GPUError passes. The notifier is asked
// between levels; on a stop the call returns with the output incomplete. Device failures throw GPUError.
void buildBandImagesGpu(TerminateNotifier* const* notifier, GPUBuffer source, GPUBuffer output, uint8_t mode,
                        uint8_t normaliseDetail, int64_t width, int64_t height, GPUMemoryStack& stack);

// destination ((2 * width + oddWidth) x (2 * height + oddHeight)) = source doubled, as
// GPUMathOps::upsample2x; an empty source gives a destination of zeros, as the CPU doubling does, so that a
// level whose next level is empty keeps all of its content in its band. The destination needs the kernels'
// slack.
void doubleLevelGpu(GPUBuffer source, GPUBuffer destination, int64_t width, int64_t height, bool oddWidth,
                    bool oddHeight);

// The calling thread's GPU interface for plain copies; GPUError gekThreadIsNotInitialized without a slot.
GPUApi* stageGpuApi();
