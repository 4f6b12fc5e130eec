/*
 * Holds the live GPU settings and both interfaces' hook slots, and compares records by the
 * preferences a user can change.
 */
#include "GPUSettings.h"

GPUSettings liveGPUSettings;
GPUEnableHooks cudaEnableHooks;
GPUEnableHooks openclEnableHooks;

bool GPUSettings::operator==(const GPUSettings& o) const {
    if (useGPU != o.useGPU || deviceCount != o.deviceCount || useOnlyGPU != o.useOnlyGPU ||
        enabledDeviceCount != o.enabledDeviceCount || threadsPerDevice != o.threadsPerDevice ||
        freeMemoryOnRelease != o.freeMemoryOnRelease)
        return false;
    // Per-device entries are compared only up to deviceCount, capped at kMaxDevices to stay inside
    // the arrays.
    const int n = deviceCount < kMaxDevices ? deviceCount : kMaxDevices;
    for (int i = 0; i < n; ++i)
        if (deviceEnabled[i] != o.deviceEnabled[i] || memoryPercent[i] != o.memoryPercent[i]) return false;
    return true;
}

void initGPUSettingsGlobals() {
    liveGPUSettings = GPUSettings();
}
