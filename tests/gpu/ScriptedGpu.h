// A GPU interface that runs in the test process: scripted devices with names and memory, per-thread
// context records parked and adopted as the real back ends keep them, device memory as host arrays,
// events completed by the test, and failures injected per operation. Installed behind the manager's
// probe and factory seams by ScriptedGpuScope.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/GPUApi.h"

struct ScriptedDevice {
    std::string name;     // board name (form 0)
    std::string chipName; // form 1; empty: the board name
    int64_t totalBytes = int64_t{4} << 30;
    int64_t availableBytes = int64_t{3} << 30; // -1: not reported
    bool passesTest = true;
    bool memoryQueryFails = false;
    int32_t version = 610;
    uint32_t kernelMaximum = 1024; // every kernel's largest group size
};

class ScriptedGpu : public GPUApi {
public:
    ScriptedGpu(int api, std::vector<ScriptedDevice> devices);
    ~ScriptedGpu() override;

    // The nth next call (1 = the next) of the named operation fails with a driver status.
    void failOn(const std::string& operation, int nth = 1, int32_t status = 2);

    // Events queued so far complete (in order) up to this many; waitForGPUEventOnCPU completes one.
    void completeEvents(int64_t count);
    void completeAllEvents();

    struct Counts {
        int64_t contextsCreated = 0;
        int64_t contextsDestroyed = 0;
        int64_t contextsAcquired = 0;
        int64_t contextsReleased = 0;
        int64_t liveContexts = 0; // owned or parked
        int64_t parkedContexts = 0;
        int64_t liveEvents = 0;
        int64_t liveAllocations = 0;
    };
    Counts counts() const;
    // The thread's context device (API index), -1 without a context.
    int contextDeviceOf(uint64_t thread) const;
    const std::vector<ScriptedDevice>& devices() const { return devices_; }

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
    int getAPIType() override { return api_; }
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
    bool rectCopyHtoDSupported() override;
    bool rectCopyDtoHSupported() override;
    bool rectCopyDtoDSupported() override;
    uint32_t getMaxWorkGroupSize() override;
    int getCurrentDeviceNumber() override;
    const char* getErrorString(int32_t status) override;

private:
    struct Context {
        uint64_t owner = 0; // 0 = parked
        uint64_t handle = 0;
        int device = 0;
        int managerDevice = 0;
        bool synchronised = true;
    };
    struct Event {
        uint64_t handle;
        bool done;
    };

    // Throws (after the report) when the operation is scripted to fail now. Lock held.
    void maybeFail(const char* operation, int device);
    [[noreturn]] void raise(uint32_t kind, int device, const char* operation, int32_t status = 0);
    Context& own(const char* operation); // the calling thread's record; kind 9 without one
    uint8_t* deviceBytes(uint64_t handle, uint64_t offset, uint64_t bytes, const char* operation);

    int api_;
    std::vector<ScriptedDevice> devices_;
    mutable std::recursive_mutex mutex_;
    bool initialised_ = false;
    std::vector<Context> contexts_;
    std::map<std::string, std::pair<int, int32_t>> failures_;
    std::map<uint64_t, std::vector<uint8_t>> memory_;
    std::vector<Event> events_;
    uint64_t nextHandle_ = 0x1000;
    Counts counts_;
};

// Installs the scripted interfaces behind the manager's seams while it lives: an interface with no
// devices listed is reported absent by its probe. The objects the manager makes are reachable through
// cuda()/opencl() until the manager deletes them.
class ScriptedGpuScope {
public:
    ScriptedGpuScope(std::vector<ScriptedDevice> cudaDevices, std::vector<ScriptedDevice> openclDevices);
    ~ScriptedGpuScope();
    ScriptedGpuScope(const ScriptedGpuScope&) = delete;
    ScriptedGpuScope& operator=(const ScriptedGpuScope&) = delete;

    static ScriptedGpu* cuda();
    static ScriptedGpu* opencl();
    // Failures scripted for an object not made yet (init, getDeviceCount), applied when it is made.
    void failOnCreate(int api, const std::string& operation, int nth = 1, int32_t status = 2);
};
