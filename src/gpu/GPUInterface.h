// The shared pieces of the GPU layer: the error report, buffer transfers, the bookkeeping of device
// allocations and the unpacking of the compressed device binaries that kernel sets ship.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/GPUApi.h"
#include "core/GPUBuffer.h"

// The text that GPU reports are appended to while device detection runs; null otherwise (reports then
// go to the error console). Set and read on the detecting thread only.
extern std::string* gpuLogTarget;

// The API object by API number (0 cudaApi, 1 openclApi); may be null.
GPUApi* gpuApiObject(int api);

// Writes the report of a failure: its first sentence, " in <location>(.)" and, with a tag, " [tag]".
// A report naming a device of an interface that is not initialised may throw that interface's own
// GPUError in place of the one being reported.
void logGPUError(uint32_t code, const char* location, const char* tag);
// Only the first sentence of the report, cut to fit the 208-character field.
inline constexpr size_t kGPUErrorMessageSize = 208;
void formatGPUErrorMessage(GPUError error, char* out);

// Transfers by buffer: the handle and the byte offset (offset << shift) go to the interface.
void memcpyHtoDBuffer(GPUApi* api, const void* host, const GPUBuffer& buffer, uint64_t bytes);
void memcpyDtoHBuffer(GPUApi* api, const GPUBuffer& buffer, void* host, uint64_t bytes);
void memcpyDtoDBuffer(GPUApi* api, const GPUBuffer& source, const GPUBuffer& destination, uint64_t bytes);
void memcpyHtoDRectBuffer(GPUApi* api, const void* host, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch,
                          const GPUBuffer& destination, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                          uint64_t width, uint64_t height);
void memcpyDtoHRectBuffer(GPUApi* api, const GPUBuffer& source, uint64_t srcX, uint64_t srcRow,
                          uint64_t srcPitch, void* host, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                          uint64_t width, uint64_t height);

// Device allocation bookkeeping: 16 devices x 1024 entries. Size >= 1 records an allocation, size -1
// removes one (an unmatched removal is reported, never thrown).
inline constexpr int kMallocStatsDevices = 16;
inline constexpr int kMallocStatsEntries = 1024;
struct MallocGPUStatsEntry {
    uint64_t handle;
    int64_t contextKey;
    int64_t size; // -1 ends the used part of the row, 0 marks a hole
};
void UpdateMallocGPUStats(int device, int64_t contextKey, uint64_t handle, int64_t size);
// A copy of one entry, for the troubleshooting view and tests.
MallocGPUStatsEntry mallocGPUStatsEntry(int device, int index);
// Back to the state at load (tests).
void resetMallocGPUStats();

// The stored form of a compressed device binary, followed by packed-size bytes of raw LZMA data.
struct DeviceBinaryRecord {
    uint32_t unpackedSize;
    uint32_t packedSize;
    uint8_t lzmaProperties[5]; // properties byte (lc, lp, pb), then the 32-bit dictionary size
    uint8_t padding[3];
};
static_assert(sizeof(DeviceBinaryRecord) == 16);
static_assert(offsetof(DeviceBinaryRecord, packedSize) == 4);
static_assert(offsetof(DeviceBinaryRecord, lzmaProperties) == 8);

// Unpacks the record into a new array of the unpacked size (freed with delete[]); on a decoder failure
// nothing stays allocated and the out pointer is null. False then.
bool unpackGPUImage(const DeviceBinaryRecord* record, uint8_t** out);
