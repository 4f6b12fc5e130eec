// The device manager: finds the usable CUDA and OpenCL devices, gives each two thread slots with a
// device context and a GPU memory stack, applies new preferences only while no slot is busy, keeps the
// per-device memory budget, names the devices and switches a device off after its third error.
#pragma once

#include <cstdint>
#include <string>

#include "core/GPUApi.h"
#include "core/GPUMemoryStack.h"
#include "core/GPUSettings.h"
#include "core/Locks.h"

// How the manager reaches a GPU interface: a probe that says whether the driver can be used (it may
// append lines to the detection log) and a factory for the interface object. Unset entries mean the
// interface is absent. Index 0 CUDA, 1 OpenCL.
struct GPUBackEnd {
    bool (*probe)(std::string& log) = nullptr;
    GPUApi* (*create)() = nullptr;
};
GPUBackEnd& gpuBackEnd(int api);

// The detection log (header, probe lines, one result per device), kept for troubleshooting.
extern std::string gpuDetectionLog;
// Errors counted per manager device index.
extern int64_t gpuErrorCounts[GPUSettings::kMaxDevices];

inline constexpr const char* kTooManyGPUErrorsText = "Too many errors, disabling GPU device...";

class GPUManager {
public:
    using ThreadDataFactory = void* (*)(int api);
    using ThreadDataDeleter = void (*)(void* data);

    static constexpr int kMaxSlots = 2 * GPUSettings::kMaxDevices;

    struct GPUSlot {
        uint64_t owner = 0;  // thread id, 0 = free
        uint64_t parked = 0; // parked context, 0 = none
        GPUMemoryStack* stack = nullptr;
        void* threadData = nullptr;
    };

    GPUManager(ThreadDataFactory factory, ThreadDataDeleter deleter, const char* logHeader);
    ~GPUManager();
    GPUManager(const GPUManager&) = delete;
    GPUManager& operator=(const GPUManager&) = delete;

    // 1 when the calling thread now holds a slot. threadsLimit 0 = threadsPerDevice of the live
    // settings. With onlyThisApi only devices of *api are taken; on success *api gets the slot's API and
    // *stack its memory stack (null on failure).
    int acquireSlot(GPUMemoryStack** stack, int* api, int64_t threadsLimit, bool noThrow, bool onlyThisApi);
    // Gives the calling thread's slot back; no effect when it holds none. The slot is freed even when
    // the back end fails to park its context (the context is then destroyed).
    void releaseSlot(bool noThrow);
    // 1 when the settings are (or were already) in force, 0 when they wait for the last busy slot.
    int applySettings(const GPUSettings& settings, bool noThrow);
    void destroyParkedContexts(bool noThrow);
    uint64_t freeSlotCount(int64_t threadsLimit);
    int currentAPI();
    int currentDeviceIndex();
    void* currentThreadData();
    uint64_t currentDeviceMemoryLimit();
    void deviceMemory(int device, int64_t* total, int64_t* free, bool* reported);
    std::string deviceDisplayName(int device);
    // The "GPUDevices" option text. defaultPercents has one entry per device of the record.
    void parseDeviceList(const std::string& text, GPUSettings& settings, const int64_t* defaultPercents);
    std::string formatDeviceList(const GPUSettings& settings);
    void countError();
    void resetErrorCounts();

    // Read-only views for the troubleshooting dialog and tests.
    uint64_t slotCountValue() const { return slotCount; }
    uint64_t freeSlotsValue() const { return freeSlots; }
    const GPUSlot& slot(int i) const { return slots[i]; }
    int pendingActionValue() const { return pendingAction; }
    const std::u16string& tempFolderText() const { return tempFolder; }

private:
    int slotOfCaller() const;
    int deviceOfSlot(int i) const { return i % devices; }
    int apiOfDevice(int d) const { return d >= cudaDevices ? 1 : 0; }
    // The interface object and its device index for a manager device index.
    GPUApi* apiObject(int d) const;
    void detectApi(int api, int& position);
    // Binds each parked context to the calling thread and ends it. Lock held. Throws GPUError.
    void destroyAllParked();
    void runPendingActionIfIdle();

    uint64_t slotCount = 0;
    // Fixed at detection: the slot layout never follows a changed settings record.
    int devices = 0;
    int cudaDevices = 0;
    uint8_t deviceNumbers[GPUSettings::kMaxDevices] = {};
    uint64_t freeSlots = 0;
    GPUSlot slots[kMaxSlots];
    int64_t memoryLimitCache[GPUSettings::kMaxDevices];
    mutable ZICriticalSection lock;
    ThreadDataFactory threadDataFactory;
    ThreadDataDeleter threadDataDeleter;
    GPUSettings pendingSettings;
    int32_t pendingAction = 0;     // 0 none, 1 apply pendingSettings, 2 destroy parked contexts
    bool destroyRequested = false; // a destruction waits inside action 1
    std::u16string tempFolder;
};

// The one manager; null while GPU use is off, before startGPU and after stopGPU.
extern std::atomic<GPUManager*> gpuManager;

// The path without one trailing backslash.
std::u16string stripTrailingBackslash(const std::u16string& path);

// The "GPUDevices" option text through the manager; without one no device is named: parsing disables
// every device of the record and formatting gives an empty text.
void parseGPUDeviceList(const std::string& text, GPUSettings& settings, int64_t defaultPercent);
std::string formatGPUDeviceList(const GPUSettings& settings);
