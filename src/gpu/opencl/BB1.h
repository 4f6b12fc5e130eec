// The OpenCL interface: one context over the GPU devices of the AMD platform, a command queue per
// worker thread with every registered kernel program built into it, and the probe that device
// detection runs first. The OpenCL library is loaded late; nothing links against it.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_2_APIS
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#endif
#include <CL/cl.h>

#include <cstdint>
#include <string>

#include "core/GPUApi.h"
#include "core/GPUSettings.h"
#include "core/Locks.h"

// Kernel programs travel as OpenCL C source and are built for the device when a thread's context is
// made. Relaxed arithmetic (denormals flushed, signed zeros ignored), but never the finite-only
// assumption: the kernels rely on NaN tests. No fused multiply-add, so that results stay close to the
// CPU path's. Argument information is kept so that signatures can be checked against the kernel tables.
inline constexpr const char* kOpenCLBuildOptions =
    "-cl-denorms-are-zero -cl-no-signed-zeros -cl-kernel-arg-info";

// What a kernel set hands the OpenCL interface.
struct OpenCLModuleCallbacks {
    bool (*supported)(int device) = nullptr;
    // The program source (owned by the set) and its size in bytes.
    bool (*image)(const uint8_t** source, uint64_t* size) = nullptr;
    bool (*createThreadData)(int device, cl_device_id id, cl_program program) = nullptr;
    void (*destroyThreadData)() = nullptr;
    void (*adoptThreadData)(uint64_t parked) = nullptr;
    void (*parkThreadData)(uint64_t parked) = nullptr;
    bool operator==(const OpenCLModuleCallbacks&) const = default;
};

// The library the interface loads ("libOpenCL.so.1", the ICD loader). Tests point it elsewhere to
// play a machine without OpenCL; call before the first probe.
void setOpenCLLibraryName(const char* name);

// 1 when a usable AMD platform with at least one GPU was found.
int probeOpenCL(std::string* log);
// "OpenCL <major>.<minor> ... (<driver major>.<driver minor>)"; all outputs 0 when unreadable.
void parseOpenCLVersion(const char* text, int32_t* major, int32_t* minor, int32_t* driverMajor,
                        int32_t* driverMinor);
// Generation and family id of a chip name; {0, 0} for an unknown chip.
struct OpenCLFamily {
    int32_t generation;
    int32_t familyId;
};
OpenCLFamily openclFamilyOf(const char* chipName);
// Whether rectangle copies may be used on a device.
bool openclRectCopiesUsable(int32_t platformVersion, int32_t deviceVersion, OpenCLFamily family,
                            int32_t driverMajor, int32_t driverMinor);

// Sets the manager's OpenCL probe and factory to this interface.
void installOpenCLBackEnd();

class BB1 : public GPUApi {
public:
    static constexpr int kMaxRecords = 32;
    static constexpr int kMaxDevices = 16;
    static constexpr int kMaxModules = 16;
    static constexpr int kMaxExtraQueues = 32;
    static constexpr int kMaxPinned = 1024;
    static constexpr int kNameCapacity = 128;

    BB1();
    ~BB1() override;
    BB1(const BB1&) = delete;
    BB1& operator=(const BB1&) = delete;

    static void registerModule(const OpenCLModuleCallbacks& module);
    static void unregisterModule(const OpenCLModuleCallbacks& module);
    static int registeredModuleCount();

    cl_context context();
    cl_command_queue queue();
    void markAsNotSynchronized();
    // Held around OpenCL calls while an OpenCL 1.0 device is present (kernel launches use it too).
    class OldDeviceLock {
    public:
        explicit OldDeviceLock(BB1& api);
        ~OldDeviceLock();
        OldDeviceLock(const OldDeviceLock&) = delete;
        OldDeviceLock& operator=(const OldDeviceLock&) = delete;

    private:
        BB1& api_;
        bool held_;
    };
    int32_t minimumDeviceVersion() const { return minimumDeviceVersion_; }
    int32_t platformVersion() const { return platformVersion_; }
    bool isSynchronized();
    // The calling thread's extra queue count (tests).
    int extraQueueCount();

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
    int getAPIType() override { return 1; }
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
    bool getByteAddressableStoreSupported() override;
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
    struct Record {
        uint64_t owner = 0;
        uint8_t device = 0;
        uint8_t managerDevice = 0;
        uint8_t profiling = 0;
        cl_command_queue current = nullptr;
        cl_command_queue defaultQueue = nullptr;
        cl_command_queue extra[kMaxExtraQueues] = {};
        int32_t extraCount = 0;
        cl_device_id deviceId = nullptr;
        uint64_t maxWorkGroupSize = 0;
        uint8_t byteAddressable = 0;
        uint8_t rectHtoD = 0;
        uint8_t rectDtoH = 0;
        cl_program programs[kMaxModules] = {};
        int32_t moduleCount = 0;
        uint8_t synchronised = 1;
    };
    struct PinnedEntry {
        uint8_t* host;
        cl_mem buffer;
        uint64_t bytes;
    };

    // The calling thread's record; throws kind 2 before init and kind 9 without one.
    Record* record(const char* location);
    Record* findOwned(uint64_t thread);
    [[noreturn]] void fail(uint32_t code, const char* location, const char* tag);
    void check(cl_int status, const Record* rec, const char* location, const char* tag);
    // The pinned entry holding the pointer: its buffer and the offset inside it.
    bool findPinned(const void* host, cl_mem* buffer, uint64_t* offset);
    void finishOrClear(Record* rec, const char* location);
    void freeDeviceTables();

    uint8_t reportDevice_ = 0;
    int32_t platformVersion_ = 0;
    int32_t minimumDeviceVersion_ = 0;
    int32_t driverMajor_ = 0;
    int32_t driverMinor_ = 0;
    cl_context context_ = nullptr;
    uint8_t initialised_ = 0;
    cl_context_properties properties_[3] = {};
    Record* records_[kMaxRecords] = {};
    int32_t recordCount_ = 0;
    ZICriticalSection recordLock_;
    // A real recursive lock: a nested enter and leave on one thread keeps it held.
    ZICriticalSection oldDeviceLock_;
    ZICriticalSection pinnedLock_;
    uint8_t deviceCount_ = 0;
    cl_device_id* deviceIds_ = nullptr;
    char* boardNames_[kMaxDevices] = {};
    char* chipNames_[kMaxDevices] = {};
    OpenCLFamily families_[kMaxDevices] = {};
    int32_t deviceVersions_[kMaxDevices] = {};
    PinnedEntry pinned_[kMaxPinned] = {};
    int32_t pinnedCount_ = 0;
};
