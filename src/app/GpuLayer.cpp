#include "GpuLayer.h"

#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"
#include "gpu/cuda/DD1.h"
#include "gpu/kernels/GPUKernelSetTraits.h"
#include "gpu/opencl/BB1.h"

namespace {

GpuLayer gpuRuntimeLayer() {
    // Both interfaces and every kernel set are put behind the GPU start's seams once, before anything
    // can start it; tests may then put scripted interfaces in their place.
    installCUDABackEnd();
    installOpenCLBackEnd();
    installGPUKernelSets();
    GpuLayer layer;
    layer.start = [](const std::string& logHeader) { startGPU(logHeader.c_str()); };
    layer.stop = [] { stopGPU(); };
    layer.hasManager = [] { return gpuManager.load(std::memory_order_acquire) != nullptr; };
    layer.applySettings = [](const GPUSettings& settings) {
        if (GPUManager* manager = gpuManager.load(std::memory_order_acquire))
            manager->applySettings(settings, true);
    };
    layer.parseDeviceList = &parseGPUDeviceList;
    layer.formatDeviceList = &formatGPUDeviceList;
    return layer;
}

} // namespace

GpuLayer& gpuLayer() {
    static GpuLayer layer = gpuRuntimeLayer();
    return layer;
}
