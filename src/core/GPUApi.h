// The GPU interface as far as the memory code needs it. It lives below the GPU layer because the
// allocator pins page-locked blocks and the GPU memory stack allocates device blocks through it; the
// CUDA and OpenCL back ends implement it and add the remaining operations (copies, contexts, streams,
// events, synchronisation and the device queries).
#pragma once

#include <atomic>
#include <cstdint>

// Kinds of GPU failure, held in bits 8-15 of a GPUError code.
enum GPUErrorKind : uint32_t {
    gekSuccess = 0,
    gekNativeError = 1,
    gekNotInitialized = 2,
    gekNoSourceToLoad = 3,
    gekAlreadyInitialized = 4,
    gekNoDeviceFound = 5,
    gekInvalidDeviceRequested = 6,
    gekKernelNotFound = 7,
    gekZMustBeOne = 8,
    gekThreadIsNotInitialized = 9,
    gekUnknownModule = 10,
    gekIncorrectSymbolSize = 11,
    gekUnknownSymbol = 12,
    gekInvalidGPUContext = 13,
    gekGetModuleFailed = 14,
    gekNotSupported = 15,
    gekInitThreadDataFailed = 16,
    gekFreePinnedWithoutAlloc = 17,
    gekOutOfPinnedBuffers = 18,
    gekCouldNotCreateTempFile = 19,
};

inline constexpr uint32_t kGPUErrorKindCount = 20;

// The name text of a kind ("gekSuccess" ... "gekCouldNotCreateTempFile"); null for an unknown kind.
const char* GPUErrorKindName(uint32_t kind);

// Every failure of the GPU layer, thrown by value. The code packs device (bits 0-6, 127 = no particular
// device), API (bit 7: 0 CUDA, 1 OpenCL), kind (bits 8-15) and the driver status (bits 16-31, signed).
struct GPUError {
    uint32_t code;

    static constexpr uint32_t kNoDevice = 127;

    static constexpr uint32_t compose(int api, uint32_t device, uint32_t kind, int32_t status = 0) {
        return (device & 0x7Fu) | (static_cast<uint32_t>(api & 1) << 7) | ((kind & 0xFFu) << 8) |
               (static_cast<uint32_t>(static_cast<uint16_t>(status)) << 16);
    }
    static constexpr GPUError make(int api, uint32_t device, uint32_t kind, int32_t status = 0) {
        return GPUError{compose(api, device, kind, status)};
    }

    constexpr uint32_t device() const { return code & 0x7Fu; }
    constexpr int api() const { return static_cast<int>((code >> 7) & 1u); }
    constexpr uint32_t kind() const { return (code >> 8) & 0xFFu; }
    // Read back as signed 16-bit so that negative OpenCL statuses survive.
    constexpr int32_t status() const { return static_cast<int16_t>(static_cast<uint16_t>(code >> 16)); }
};
static_assert(sizeof(GPUError) == 4);

class GPUApi {
public:
    virtual ~GPUApi() = default;

    // 0 = CUDA, 1 = OpenCL.
    virtual int getAPIType() = 0;
    // Device memory in the calling thread's context; 0 bytes give a null handle. Throws GPUError.
    virtual uint64_t mallocGPU(uint64_t bytes) = 0;
    // Throws GPUError.
    virtual void freeGPU(uint64_t handle) = 0;
    // Page-locks a host range for this interface; false when it could not. Never throws.
    virtual bool pinMemory(void* host, uint64_t bytes) = 0;
    // Undoes pinMemory for that pointer. Never throws.
    virtual void unpinMemory(void* host) = 0;
};

// The process-wide interface objects, null until the GPU start-up found the interface.
extern std::atomic<GPUApi*> cudaApi;
extern std::atomic<GPUApi*> openclApi;

// The interface of the calling thread's GPU slot: 0 CUDA, 1 OpenCL; 0 while the thread holds no slot.
// The GPU manager sets it when a thread takes a slot.
int currentGPUApiIndex();
void setCurrentGPUApiIndex(int api);
// The interface object of the calling thread's slot (may be null when that interface is absent).
GPUApi* currentGPUApi();
