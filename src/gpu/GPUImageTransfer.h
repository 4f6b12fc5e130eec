// Image planes between host images and float device planes. Uploads send the host's own samples and
// convert them to float on the device; downloads convert on the device (with or without the dither
// table) and move only host samples, only the kept rectangle where the device copies rectangles.
//
// Pixel type t: 0 8-bit, 1 16-bit, 2 float (bytes per sample b = 1, 2, 4). Float device planes carry
// samples on the 8-bit scale whatever t is. Host row bytes >= width * b; host rows are packed when they
// are exactly width * b. The kept rectangle of a download is width x height samples from (column, row)
// of a tile of c x tileRows samples.
//
// Room and alignment each transfer needs of its buffers (n = the samples converted: width x height for
// uploads and convertPlaneFromFloatGPU, c x tileRows for downloadImagePlane(s)FromGPU):
// - GPU staging buffer: n * b bytes plus kGPUKernelSlackBytes (the conversions work on groups of four
//   samples, and with dither on groups of sixteen, so they touch up to 15 samples past n); its start on
//   4 bytes (8-bit) or 8 bytes (16-bit). Unused for float planes.
// - Float device planes: n floats plus kGPUKernelSlackBytes (the conversions of 8-bit and 16-bit planes
//   may touch 3 floats past n, the dithered download reads up to 15), starting on 16 bytes for uploads
//   and plain downloads of 8-bit and 16-bit samples (four floats move at a time), else on 4 bytes.
// - Raw device planes of stageAndUploadImagePlanes / convertPlanesToFloatGPU: n * b bytes plus
//   kGPUKernelSlackBytes, aligned as the GPU staging buffer.
// - Host staging buffers: page-locked (the copies from them run asynchronously), width * height * b
//   bytes for uploads and c * tileRows * b bytes for downloads; used only where the device cannot copy
//   rectangles and the host rows are not packed (the whole tile goes through them).
// - The dither table: the 16,384-float table on the device, starting on 4 bytes.
// A start that breaks these alignments, a pixel type outside 0..2, host row bytes below width * b, a
// kept rectangle outside its tile, or a plane of more than 2^31 - 16 samples is refused with GPUError kind
// gekNotSupported before anything is copied or launched; empty work does nothing.
//
// Copies into page-locked host memory complete asynchronously: synchronise the thread's device work
// before reading the host destination. The host source of an upload must stay unchanged until the
// device has taken it. Copy and launch failures throw GPUError.
#pragma once

#include <cstdint>

#include "core/GPUBuffer.h"

// One plane rectangle (host rows of hostRowBytes from `host`) to float on the device.
void uploadImagePlaneToGPU(const void* host, int32_t pixelType, int64_t hostRowBytes, void* hostStaging,
                           GPUBuffer gpuStaging, GPUBuffer destination, int64_t width, int64_t height);
// Packed host samples (width x height) to float on the device.
void uploadPackedPlaneToGPU(const void* packed, int32_t pixelType, GPUBuffer gpuStaging,
                            GPUBuffer destination, int64_t width, int64_t height);
// uploadImagePlaneToGPU for three planes whose rectangles start `startOffset` bytes into their planes; they
// share the GPU staging buffer.
void uploadImagePlanesToGPU(const void* const (&planes)[3], int64_t startOffset, int32_t pixelType,
                            int64_t hostRowBytes, void* const (&hostStaging)[3], GPUBuffer gpuStaging,
                            const GPUBuffer (&destinations)[3], int64_t width, int64_t height);
// Three plane rectangles copied unchanged (packed) into raw device planes.
void stageAndUploadImagePlanes(const void* const (&planes)[3], int64_t startOffset, int32_t pixelType,
                               int64_t hostRowBytes, void* const (&hostStaging)[3], const GPUBuffer (&raw)[3],
                               int64_t width, int64_t height);
// The raw planes of stageAndUploadImagePlanes (n samples each) converted into float planes.
void convertPlanesToFloatGPU(const GPUBuffer (&raw)[3], int32_t pixelType, const GPUBuffer (&destinations)[3],
                             int64_t n);

// The kept rectangle of a float tile to host rows, dithered on request (8-bit and 16-bit only; the dither
// pattern is laid over the whole tile from its top-left sample).
void downloadImagePlaneFromGPU(GPUBuffer source, int64_t column, int64_t row, int64_t c, int64_t tileRows,
                               void* hostStaging, GPUBuffer gpuStaging, void* host, int32_t pixelType,
                               int64_t hostRowBytes, int64_t width, int64_t height, GPUBuffer ditherTable,
                               bool dither);
// A packed width x height float plane to packed host samples.
void convertPlaneFromFloatGPU(GPUBuffer source, GPUBuffer gpuStaging, GPUBuffer ditherTable, void* host,
                              int32_t pixelType, int64_t width, int64_t height, bool dither);
// downloadImagePlaneFromGPU for three planes. Where the device cannot copy rectangles and the transfer is
// not contiguous (and `direct` is not set), the host copy of one plane's kept rectangle overlaps the
// conversion and transfer of the next.
void downloadImagePlanesFromGPU(const GPUBuffer (&sources)[3], int64_t column, int64_t row, int64_t c,
                                int64_t tileRows, void* const (&hostStaging)[3], GPUBuffer gpuStaging,
                                void* const (&hosts)[3], int32_t pixelType, int64_t hostRowBytes,
                                int64_t width, int64_t height, GPUBuffer ditherTable, bool dither,
                                bool direct);
