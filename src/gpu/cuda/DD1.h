// The CUDA back end: the GPU interface over the CUDA driver (libcuda.so.1, loaded late), its probe,
// and the registry through which the CUDA kernel sets hand their device programs to new contexts.
#pragma once

#include <cstdint>
#include <string>

#include "core/GPUApi.h"
#include "core/Locks.h"
#include "gpu/GPUKernelSetInterfaces.h"
#include "gpu/cuda/CudaDriver.h"

// One CUDA kernel set's callbacks, called for every context the back end makes, parks, adopts or ends.
struct CudaModuleCallbacks {
    // Hands out the device program for the calling thread's new context (it stays owned by the set).
    bool (*imageProvider)(const void** image, size_t* size) = nullptr;
    // Makes the set's per-thread data once the program is loaded as module.
    bool (*createThreadData)(int device, CUmodule module) = nullptr;
    void (*destroyThreadData)() = nullptr;
    void (*adoptThreadData)(uint64_t parked) = nullptr;
    void (*parkThreadData)(uint64_t parked) = nullptr;

    bool operator==(const CudaModuleCallbacks&) const = default;
};

// One kernel argument of a launch: its bytes as the kernel declares it.
using CudaKernelArgument = GPUKernelArgument;

class DD1 : public GPUApi {
public:
    static constexpr int kMaxContexts = 32;
    static constexpr int kMaxDevices = 16;
    static constexpr int kMaxModules = 16;

    DD1();
    ~DD1() override;
    DD1(const DD1&) = delete;
    DD1& operator=(const DD1&) = delete;

    // The registry: entry j is loaded as module j of every new context. Changed only while no context
    // exists (start and stop of GPU use). Registration beyond kMaxModules is ignored.
    static void registerModule(const CudaModuleCallbacks& callbacks);
    // Removes every entry equal to these callbacks, keeping the order of the rest.
    static void unregisterModule(const CudaModuleCallbacks& callbacks);
    static int registeredModuleCount();

    // The calling thread's current stream (null = the context's default stream).
    CUstream getCurrentStream();
    // Clears the calling thread's synchronised flag (kernel launches call it).
    void markAsNotSynchronized();
    // The calling thread's module j (null when not loaded).
    CUmodule getModule(int j);
    // Launches on the calling thread's current stream with the arguments packed as the kernel lays
    // them out (each aligned to its own size, at most 8). Any status but success is a failure, reported
    // at the location with the tag "L".
    void launchKernel(CUfunction function, const char* location, const unsigned grid[3],
                      const unsigned block[3], unsigned sharedBytes, const CudaKernelArgument* arguments,
                      int argumentCount);
    // Copies host bytes to device memory on the calling thread's current stream without waiting; a
    // failure is reported at the location without a tag.
    void uploadAsync(CUdeviceptr destination, const void* source, uint64_t bytes, const char* location);

    void memcpyHtoD(const void* host, uint64_t handle, uint64_t byteOffset, uint64_t bytes) override;
    void memcpyHtoDRect(const void* host, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch, uint64_t handle,
                        uint64_t byteOffset, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                        uint64_t width, uint64_t height) override;
    void memcpyDtoH(uint64_t handle, uint64_t byteOffset, void* host, uint64_t bytes) override;
    void memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, uint64_t srcX, uint64_t srcRow,
                        uint64_t srcPitch, void* host, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                        uint64_t width, uint64_t height) override;
    void memcpyDtoD(uint64_t src, uint64_t srcOffset, uint64_t dst, uint64_t dstOffset,
                    uint64_t bytes) override;
    void memcpyDtoDRect(uint64_t src, uint64_t srcOffset, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch,
                        uint64_t dst, uint64_t dstOffset, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                        uint64_t width, uint64_t height) override;
    int getAPIType() override { return 0; }
    uint8_t getDeviceCount() override;
    bool testDevice(int device, std::string& log) override;
    void getDeviceName(int device, char* name, int form) override;
    void getDeviceMemory(int device, int64_t limit, int64_t* total, int64_t* available) override;
    int32_t getDeviceVersion() override;
    int32_t getDeviceVersion(int device) override;
    int32_t getDriverVersion(int32_t* major, int32_t* minor) override;
    void init() override;
    void createContext(int device, int managerDevice, const std::u16string& tempFolder,
                       bool profiling) override;
    void acquireContext(uint64_t parked) override;
    void destroyContext() override;
    void releaseContext(uint64_t* parked) override;
    uint64_t createStream() override;
    void destroyStream(uint64_t stream) override;
    void setCurrentStream(uint64_t stream) override;
    uint64_t createEvent(bool noTiming) override;
    void destroyEvent(uint64_t& event) override;
    void waitAndDestroyEvent(uint64_t& event) override;
    int64_t timeBetweenEvents(uint64_t first, uint64_t second) override;
    int64_t getEventTimestamp(uint64_t event) override;
    int getEventStatus(uint64_t event) override;
    void waitForGPUEventOnCPU(uint64_t event) override;
    bool getByteAddressableStoreSupported() override { return true; }
    void synchronize() override;
    void ensureSynchronized() override;
    uint64_t mallocGPU(uint64_t bytes) override;
    void freeGPU(uint64_t handle) override;
    void* mallocPinned(uint64_t bytes) override;
    void freePinned(void* host) override;
    bool pinMemory(void* host, uint64_t bytes) override;
    void unpinMemory(void* host) override;
    bool rectCopyHtoDSupported() override { return true; }
    bool rectCopyDtoHSupported() override { return true; }
    bool rectCopyDtoDSupported() override { return true; }
    uint32_t getMaxWorkGroupSize() override;
    int getCurrentDeviceNumber() override;
    const char* getErrorString(int32_t status) override;

    // For tests and the troubleshooting view: live context records, parked ones among them.
    int contextRecordCount();
    int parkedContextCount();

private:
    struct Record {
        uint64_t owner = 0; // 0 while parked
        CUcontext context = nullptr;
        uint8_t device = 0;
        uint8_t managerDevice = 0;
        CUdevice handle = 0;
        int32_t maxThreads = 0;
        CUmodule modules[kMaxModules] = {};
        int moduleCount = 0;     // modules loaded, in registry order
        int threadDataCount = 0; // sets whose per-thread data exists
        uint8_t synchronised = 1;
        CUstream stream = nullptr;
        // A sticky driver failure happened: the context is ended at release instead of parked.
        bool faulted = false;
    };

    const CudaDriver& driver(uint32_t device, const char* location);
    Record& own(const char* location); // kinds 2 and 9
    Record* findOwned();               // lock held
    int indexOf(const Record* record); // lock held
    [[noreturn]] void fail(uint32_t device, uint32_t kind, int32_t status, const char* location,
                           const char* tag);
    // Reports and throws a failing driver status of the record's context.
    void check(Record& record, CUresult status, const char* location, const char* tag = nullptr);
    void copy2D(Record& record, const CUDA_MEMCPY2D& copy, const char* location);
    // Ends the record's modules, callbacks and context and drops it; the first failing status.
    CUresult endRecord(Record* record, const char** tag);
    void adopt(Record& record);
    bool makePinningContextCurrent(CUresult* status, const char** tag); // lock held

    uint8_t pinningDevice = 0;
    Record* records[kMaxContexts] = {};
    int32_t recordCount = 0;
    uint8_t deviceCount = 0;
    uint8_t initialised = 0;
    ZICriticalSection lock;
    CUcontext pinningContext = nullptr;
    int32_t driverVersion = 0;
    int32_t driverVersionMinor = 0;
    std::string deviceNames[kMaxDevices];
    uint32_t deviceVersions[kMaxDevices] = {};
};

// 1 when the CUDA driver can be loaded, initialised and is new enough; lines go to the log when given.
int probeCUDA(std::string* log);
// 1 when the loaded driver is version 6.5 or newer.
int checkCUDADriverVersion(std::string* log);
// Puts the probe and the factory of this back end behind the manager's seam.
void installCUDABackEnd();
