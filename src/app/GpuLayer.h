// What the options and the application context ask of the GPU layer: start and stop, applying the
// preferences, and the "GPUDevices" text. By default they lead to the GPU runtime (start and stop, the
// manager); tests may put their own in. Without a manager no device exists, the device list is empty
// and nothing is applied.
#pragma once

#include <cstdint>
#include <string>

#include "core/GPUSettings.h"

struct GpuLayer {
    void (*start)(const std::string& logHeader) = nullptr;
    void (*stop)() = nullptr;
    // True while a device manager exists.
    bool (*hasManager)() = nullptr;
    void (*applySettings)(const GPUSettings& settings) = nullptr;
    void (*parseDeviceList)(const std::string& text, GPUSettings& settings, int64_t defaultPercent) = nullptr;
    std::string (*formatDeviceList)(const GPUSettings& settings) = nullptr;
};

GpuLayer& gpuLayer();
