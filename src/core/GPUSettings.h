// The GPU preferences as a plain record copied by value, the process-wide copy in force, and the
// crash-guard hook slots that the device probes call around a driver's first use.
#pragma once

#include <cstdint>
#include <string>

struct GPUSettings {
    static constexpr int kMaxDevices = 16;

    uint8_t useGPU = 1;      // GPU use switched on; the GPU start does nothing while clear
    uint8_t deviceCount = 0; // usable devices, CUDA devices first
    uint8_t cudaDeviceCount = 0;
    uint8_t openclDeviceCount = 0;
    uint8_t deviceNumber[kMaxDevices] = {};  // each device's index within its own API
    uint8_t deviceEnabled[kMaxDevices] = {}; // the device may be used
    int64_t memoryPercent[kMaxDevices] = {100, 100, 100, 100, 100, 100, 100, 100,
                                          100, 100, 100, 100, 100, 100, 100, 100};
    uint8_t enabledDeviceCount = 0;
    int64_t threadsPerDevice = 1;    // slots usable per device (1 or 2)
    uint8_t freeMemoryOnRelease = 1; // free a slot's unused device blocks when it is released
    uint8_t useOnlyGPU = 0;

    // The preferences the user can change; device numbering and the per-API counts take no part.
    bool operator==(const GPUSettings& other) const;
};

// The record in force: detection fills its counts, errors switch devices off, applying new
// preferences replaces it whole.
extern GPUSettings liveGPUSettings;
// Back to the defaults (what the process starts with).
void initGPUSettingsGlobals();

// The crash guard of one GPU interface. A probe asks check first (false: skip the interface; the
// reason is appended to the log text when one is given), marks the attempt before it loads the
// driver, and marks success when the driver came back.
struct GPUEnableHooks {
    bool (*check)(std::string* log) = nullptr;
    void (*markAttempt)() = nullptr;
    void (*markSuccess)() = nullptr;
};
extern GPUEnableHooks cudaEnableHooks;
extern GPUEnableHooks openclEnableHooks;
