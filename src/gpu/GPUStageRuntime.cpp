#include "gpu/GPUStageRuntime.h"

#include "gpu/GPUManager.h"

namespace {
GPUStageRuntime gRuntime;
}

GPUMemoryStack* GPUStageRuntime::acquireSlot() {
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    if (manager == nullptr) return nullptr;
    GPUMemoryStack* stack = nullptr;
    int api = 0;
    return manager->acquireSlot(&stack, &api, 0, true, false) ? stack : nullptr;
}

void GPUStageRuntime::releaseSlot() {
    if (GPUManager* manager = gpuManager.load(std::memory_order_acquire)) manager->releaseSlot(true);
}

void GPUStageRuntime::countError(const GPUError&) {
    // The slot still belongs to this thread: the manager counts against its device.
    if (GPUManager* manager = gpuManager.load(std::memory_order_acquire)) manager->countError();
}

void GPUStageRuntime::spatialStageGpu(FilterEngine& engine, const Image* source, const Image* unfiltered,
                                      Image* output, const float* noiseScale, Image* detail0, Image* detail1,
                                      Image* detail2, uint8_t mode, jnu1az* layout, GrowingMemoryStack* stack,
                                      GPUMemoryStack& slotStack) {
    engine.spatialStageGpu(source, unfiltered, output, noiseScale, detail0, detail1, detail2, mode, layout,
                           stack, slotStack);
}

void GPUStageRuntime::temporalStageGpu(FilterEngine& engine, const Image* source, Image* output,
                                       float* noiseScale, jnu1az* layout, GrowingMemoryStack* stack,
                                       GPUMemoryStack& slotStack) {
    engine.temporalStageGpu(source, output, noiseScale, layout, stack, slotStack);
}

void installGPUStageRuntime() {
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    if (manager != nullptr && manager->slotCountValue() > 0)
        stageGpuRuntime.store(&gRuntime, std::memory_order_release);
}

void removeGPUStageRuntime() {
    StageGpuRuntime* expected = &gRuntime;
    stageGpuRuntime.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}
