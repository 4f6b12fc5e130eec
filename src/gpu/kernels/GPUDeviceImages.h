// The device programs the kernel sets carry, one compressed record per set and interface, and the
// choice of record for a device: by compute capability for CUDA, by family name for OpenCL. A record is
// unpacked the first time a context needs it and kept until the set is unregistered.
#pragma once

#include <cstdint>

#include "core/Locks.h"
#include "core/ZIStatic.h"
#include "gpu/GPUInterface.h"

enum GPUKernelSetIndex : int {
    kMathKernelSet = 0,
    kFilterKernelSet = 1,
    kSADFilterKernelSet = 2,
    kMotionKernelSet = 3
};
inline constexpr int kGPUKernelSetCount = 4;

// CUDA record slots, one per device generation: sm_35, sm_50, sm_60, sm_70, sm_30, sm_61.
inline constexpr int kCUDAImageSlots = 6;
// The slot a compute capability (major × 100 + minor × 10) selects; -1 when no record suits it.
int cudaImageSlot(int32_t deviceVersion);

// OpenCL record slots, one per device family, in the order of their names.
inline constexpr int kOpenCLImageSlots = 11;
extern const char* const kOpenCLFamilyNames[kOpenCLImageSlots];
// The family slot of a device name (exact, case-sensitive; "gfx901" takes "gfx900"); -1 for none.
int openclFamilySlot(const char* deviceName);

// The record a slot of a set and interface holds; null when this build carries none. Every slot of an
// interface holds the same program: the OpenCL programs are source built for the device, and the CUDA
// program is one cubin for compute capability 7.5, the oldest the compiler still builds for (devices
// it cannot load fail their module load and leave the work to the CPU).
const DeviceBinaryRecord* gpuDeviceImageRecord(int set, int api, int slot);
// Tests put another record in the place of a set's built-in one (null restores it).
void overrideGPUDeviceImageRecord(int set, int api, const DeviceBinaryRecord* record);

// The unpacked programs of one set and interface, one per slot, under the set's image lock.
class GPUDeviceImageCache {
public:
    constexpr GPUDeviceImageCache(int set, int api, ZIStatic<ZICriticalSection>* lock)
        : set_(set), api_(api), lock_(lock) {}
    GPUDeviceImageCache(const GPUDeviceImageCache&) = delete;
    GPUDeviceImageCache& operator=(const GPUDeviceImageCache&) = delete;

    // The unpacked program of a slot; false with null and size 0 when the slot has no record or the
    // record cannot be unpacked (a later call tries again).
    bool get(int slot, const uint8_t** image, uint64_t* size);
    // Frees every unpacked program (at unregistration, when no context exists any more).
    void clear();
    // Unpacked programs held (tests).
    int unpackedCount();

private:
    static constexpr int kSlots = kOpenCLImageSlots;
    int set_;
    int api_;
    ZIStatic<ZICriticalSection>* lock_;
    uint8_t* unpacked_[kSlots] = {};
};

// The caches of every set: [set][api].
GPUDeviceImageCache& gpuDeviceImageCache(int set, int api);
