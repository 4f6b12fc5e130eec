/*
 * Holds the packed device programs of each kernel set and interface, lets tests swap in another
 * record, maps a device's compute capability or family name to a slot, and unpacks records lazily
 * into per-set caches. gpuDeviceImageRecord returns the stored override if there is one, else the
 * built-in record. GPUDeviceImageCache::get unpacks that record once under its cache's lock and
 * hands out the same buffer until clear frees it. Index 0 of every [set][api] pair is CUDA and
 * index 1 is OpenCL.
 */
#include "gpu/kernels/GPUDeviceImages.h"

#include <atomic>
#include <cstring>

// The packed programs, generated at build time from the device sources.
extern const uint8_t gpuMathOpenCLImage[];
extern const uint8_t gpuFilterOpenCLImage[];
extern const uint8_t gpuSADFilterOpenCLImage[];
extern const uint8_t gpuMotionOpenCLImage[];
#if defined(ZC_HAVE_CUDA_IMAGES)
extern const uint8_t gpuMathCUDAImage[];
extern const uint8_t gpuFilterCUDAImage[];
extern const uint8_t gpuSADFilterCUDAImage[];
extern const uint8_t gpuMotionCUDAImage[];
#endif

namespace {

const DeviceBinaryRecord* asRecord(const uint8_t* bytes) {
    return reinterpret_cast<const DeviceBinaryRecord*>(bytes);
}

// Rows follow GPUKernelSetIndex; without CUDA images the CUDA column is null, so every CUDA lookup
// yields null and get returns false.
const DeviceBinaryRecord* const kBuiltIn[kGPUKernelSetCount][2] = {
#if defined(ZC_HAVE_CUDA_IMAGES)
    {asRecord(gpuMathCUDAImage), asRecord(gpuMathOpenCLImage)},
    {asRecord(gpuFilterCUDAImage), asRecord(gpuFilterOpenCLImage)},
    {asRecord(gpuSADFilterCUDAImage), asRecord(gpuSADFilterOpenCLImage)},
    {asRecord(gpuMotionCUDAImage), asRecord(gpuMotionOpenCLImage)},
#else
    {nullptr, asRecord(gpuMathOpenCLImage)},
    {nullptr, asRecord(gpuFilterOpenCLImage)},
    {nullptr, asRecord(gpuSADFilterOpenCLImage)},
    {nullptr, asRecord(gpuMotionOpenCLImage)},
#endif
};

// Zero-initialised, so each entry starts null and lookups fall back to kBuiltIn until a test
// stores a record.
std::atomic<const DeviceBinaryRecord*> overrides[kGPUKernelSetCount][2] = {};

// The image locks: one per set and interface, made on first use.
constinit ZIStatic<ZICriticalSection> imageLocks[kGPUKernelSetCount][2] = {
    {{1000, 0x438AA8E1}, {1000, 0x199F8CB1}},
    {{1000, 0x438AA8E1}, {1000, 0x199F8CB1}},
    {{1000, 0x438AA8E1}, {1000, 0x199F8CB1}},
    {{1000, 0x438AA8E1}, {1000, 0x199F8CB1}},
};

// Each cache carries its own set, interface and lock pointer; constinit makes them usable before
// any dynamic initialisation.
constinit GPUDeviceImageCache caches[kGPUKernelSetCount][2] = {
    {{0, 0, &imageLocks[0][0]}, {0, 1, &imageLocks[0][1]}},
    {{1, 0, &imageLocks[1][0]}, {1, 1, &imageLocks[1][1]}},
    {{2, 0, &imageLocks[2][0]}, {2, 1, &imageLocks[2][1]}},
    {{3, 0, &imageLocks[3][0]}, {3, 1, &imageLocks[3][1]}},
};

bool validSetAndApi(int set, int api) {
    return set >= 0 && set < kGPUKernelSetCount && (api == 0 || api == 1);
}

} // namespace

const char* const kOpenCLFamilyNames[kOpenCLImageSlots] = {
    "Capeverde", "Pitcairn",  "Tahiti", "Bonaire", "Hawaii", "Tonga",
    "Fiji",      "Ellesmere", "Baffin", "gfx900",  "gfx804",
};

int cudaImageSlot(int32_t v) {
    enum { sm35 = 0, sm50 = 1, sm60 = 2, sm70 = 3, sm30 = 4, sm61 = 5 };
    // The exact matches for 300 and 610 come before the descending thresholds: 610 gives slot 5,
    // 620 falls to the 600 test and gives 2, 750 gives 3, and 320 matches nothing and gives -1.
    if (v == 300) return sm30;
    if (v == 610) return sm61;
    if (v >= 700) return sm70;
    if (v >= 600) return sm60;
    if (v >= 500) return sm50;
    if (v >= 350) return sm35;
    return -1;
}

int openclFamilySlot(const char* name) {
    if (name == nullptr) return -1;
    if (std::strcmp(name, "gfx901") == 0) name = "gfx900";
    for (int i = 0; i < kOpenCLImageSlots; ++i)
        if (std::strcmp(name, kOpenCLFamilyNames[i]) == 0) return i;
    return -1;
}

const DeviceBinaryRecord* gpuDeviceImageRecord(int set, int api, int slot) {
    if (!validSetAndApi(set, api)) return nullptr;
    if (slot < 0 || slot >= (api == 0 ? kCUDAImageSlots : kOpenCLImageSlots)) return nullptr;
    // The acquire load pairs with the release store below, so a record a test stores is fully
    // visible here; the slot only gates the range and never changes which record comes back.
    if (const DeviceBinaryRecord* record = overrides[set][api].load(std::memory_order_acquire)) return record;
    return kBuiltIn[set][api];
}

void overrideGPUDeviceImageRecord(int set, int api, const DeviceBinaryRecord* record) {
    if (validSetAndApi(set, api)) overrides[set][api].store(record, std::memory_order_release);
}

bool GPUDeviceImageCache::get(int slot, const uint8_t** image, uint64_t* size) {
    *image = nullptr;
    *size = 0;
    const DeviceBinaryRecord* record = gpuDeviceImageRecord(set_, api_, slot);
    if (record == nullptr) return false;
    // The record is looked up before the lock; the unpack and the pointer read happen under it, so
    // two threads using one cache cannot unpack a slot at the same time.
    ZICriticalSectionGuard guard(**lock_);
    // A failed unpack leaves the slot empty, so the next context tries again.
    if (unpacked_[slot] == nullptr && !unpackGPUImage(record, &unpacked_[slot])) unpacked_[slot] = nullptr;
    if (unpacked_[slot] == nullptr) return false;
    *image = unpacked_[slot];
    *size = record->unpackedSize;
    return true;
}

void GPUDeviceImageCache::clear() {
    ZICriticalSectionGuard guard(**lock_);
    for (uint8_t*& image : unpacked_) {
        delete[] image;
        image = nullptr;
    }
}

int GPUDeviceImageCache::unpackedCount() {
    ZICriticalSectionGuard guard(**lock_);
    int count = 0;
    for (const uint8_t* image : unpacked_) count += image != nullptr;
    return count;
}

GPUDeviceImageCache& gpuDeviceImageCache(int set, int api) {
    return caches[set][api];
}
