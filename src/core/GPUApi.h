// The GPU interface: the operations every GPU back end (CUDA, OpenCL) offers, the error value of the
// whole GPU layer, and the calling thread's interface choice. It lives below the GPU layer because the
// allocator pins page-locked blocks and the GPU memory stack allocates device blocks through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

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

// One GPU programming interface (CUDA or OpenCL). Each thread works in its own context record, keyed
// by gpuThreadId(); the operations marked "no context" work without one. Failures are reported with
// logGPUError and thrown as GPUError unless a slot says otherwise. Handles, streams, events and parked
// contexts are opaque 64-bit values.
class GPUApi {
public:
    virtual ~GPUApi() = default;

    // Slots 0-5: copies. Offsets, x positions and pitches are in bytes.
    virtual void memcpyHtoD(const void* host, uint64_t handle, uint64_t byteOffset, uint64_t bytes) = 0;
    virtual void memcpyHtoDRect(const void* host, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch,
                                uint64_t handle, uint64_t byteOffset, uint64_t dstX, uint64_t dstRow,
                                uint64_t dstPitch, uint64_t width, uint64_t height) = 0;
    virtual void memcpyDtoH(uint64_t handle, uint64_t byteOffset, void* host, uint64_t bytes) = 0;
    virtual void memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, uint64_t srcX, uint64_t srcRow,
                                uint64_t srcPitch, void* host, uint64_t dstX, uint64_t dstRow,
                                uint64_t dstPitch, uint64_t width, uint64_t height) = 0;
    // Asynchronous.
    virtual void memcpyDtoD(uint64_t src, uint64_t srcOffset, uint64_t dst, uint64_t dstOffset,
                            uint64_t bytes) = 0;
    virtual void memcpyDtoDRect(uint64_t src, uint64_t srcOffset, uint64_t srcX, uint64_t srcRow,
                                uint64_t srcPitch, uint64_t dst, uint64_t dstOffset, uint64_t dstX,
                                uint64_t dstRow, uint64_t dstPitch, uint64_t width, uint64_t height) = 0;
    // 0 = CUDA, 1 = OpenCL. No context.
    virtual int getAPIType() = 0;
    // No context; gekNotInitialized before init.
    virtual uint8_t getDeviceCount() = 0;
    // No context. Appends the device's check lines to the log; the base body writes the lines both
    // interfaces share and answers false when one of its queries failed.
    virtual bool testDevice(int device, std::string& log);
    // No context. At most 127 characters and the terminator; form 0 the board name, 1 the chip name.
    virtual void getDeviceName(int device, char* name, int form) = 0;
    // No context. Bytes; available -1 when the driver does not report it.
    virtual void getDeviceMemory(int device, int64_t limit, int64_t* total, int64_t* available) = 0;
    // The calling thread's device / a given device (no context).
    virtual int32_t getDeviceVersion() = 0;
    virtual int32_t getDeviceVersion(int device) = 0;
    // No context; returns the major version.
    virtual int32_t getDriverVersion(int32_t* major, int32_t* minor) = 0;
    virtual void init() = 0;
    virtual void createContext(int device, int managerDevice, const std::u16string& tempFolder,
                               bool profiling) = 0;
    virtual void acquireContext(uint64_t parked) = 0;
    virtual void destroyContext() = 0;
    virtual void releaseContext(uint64_t* parked) = 0;
    virtual uint64_t createStream() = 0;
    virtual void destroyStream(uint64_t stream) = 0;
    virtual void setCurrentStream(uint64_t stream) = 0;
    virtual uint64_t createEvent(bool noTiming) = 0;
    // Both set the event to 0.
    virtual void destroyEvent(uint64_t& event) = 0;
    virtual void waitAndDestroyEvent(uint64_t& event) = 0;
    // Microseconds, truncated.
    virtual int64_t timeBetweenEvents(uint64_t first, uint64_t second) = 0;
    virtual int64_t getEventTimestamp(uint64_t event) = 0;
    // 1 done, 0 pending; does not wait.
    virtual int getEventStatus(uint64_t event) = 0;
    virtual void waitForGPUEventOnCPU(uint64_t event) = 0;
    virtual bool getByteAddressableStoreSupported() = 0;
    virtual void synchronize() = 0;
    // synchronize() only when the thread has queued work since the last one.
    virtual void ensureSynchronized() = 0;
    // Device memory in the calling thread's context, rounded up to 16 bytes. Throws GPUError; before init
    // or without a context the failure is reported and 0 returned.
    virtual uint64_t mallocGPU(uint64_t bytes) = 0;
    virtual void freeGPU(uint64_t handle) = 0;
    // No context; a failure is reported and gives null.
    virtual void* mallocPinned(uint64_t bytes) = 0;
    virtual void freePinned(void* host) = 0;
    // Page-locks a host range for this interface; false when it could not. Never throws.
    virtual bool pinMemory(void* host, uint64_t bytes) = 0;
    // Undoes pinMemory for that pointer. Never throws.
    virtual void unpinMemory(void* host) = 0;
    // Whether the rectangle copies may be used on the thread's device; false without a context.
    virtual bool rectCopyHtoDSupported() = 0;
    virtual bool rectCopyDtoHSupported() = 0;
    virtual bool rectCopyDtoDSupported() = 0;
    virtual uint32_t getMaxWorkGroupSize() = 0;
    virtual int getCurrentDeviceNumber() = 0;
    // Never null for a status of this interface.
    virtual const char* getErrorString(int32_t status) = 0;
};

// The calling OS thread's id: the key of every per-thread GPU table.
uint64_t gpuThreadId();

// minor a - minor b when the majors are equal, else major a - major b.
constexpr int compareVersions(int majorA, int minorA, int majorB, int minorB) {
    return majorA == majorB ? minorA - minorB : majorA - majorB;
}

// The process-wide interface objects, null until the GPU start-up found the interface.
extern std::atomic<GPUApi*> cudaApi;
extern std::atomic<GPUApi*> openclApi;

// The interface of the calling thread's GPU slot: 0 CUDA, 1 OpenCL; 0 while the thread holds no slot.
// The GPU manager sets it when a thread takes a slot.
int currentGPUApiIndex();
void setCurrentGPUApiIndex(int api);
// The interface object of the calling thread's slot (may be null when that interface is absent).
GPUApi* currentGPUApi();
