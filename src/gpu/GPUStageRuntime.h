// The engine's view of the GPU manager: slots for the stage dispatch, errors counted against the slot's
// device. Installed by the GPU start when a device exists, removed by the GPU stop.
#pragma once

#include "engine/EngineJobs.h"

class GPUStageRuntime final : public StageGpuRuntime {
public:
    GPUMemoryStack* acquireSlot(int64_t threadsLimit) override;
    void releaseSlot() override;
    void countError(const GPUError& error) override;
    void spatialStageGpu(FilterEngine& engine, const Image* source, const Image* unfiltered, Image* output,
                         const float* noiseScale, Image* detail0, Image* detail1, Image* detail2,
                         uint8_t mode, jnu1az* layout, GrowingMemoryStack* stack,
                         GPUMemoryStack& slotStack) override;
    void temporalStageGpu(FilterEngine& engine, const Image* source, Image* output, float* noiseScale,
                          jnu1az* layout, GrowingMemoryStack* stack, GPUMemoryStack& slotStack) override;
    uint64_t freeSlotCount(int64_t threadsLimit) override;
    int currentDeviceIndex() override;
    uint64_t minLevelBlocks() override;
    void uploadCurrentLevelsGpu(TemporalFilterContext& context, int64_t currentSlot, int64_t gpuTop,
                                GPUStackScope& scope, GPUBuffer* levels) override;
    int32_t searchLevelsGpu(TemporalFilterContext& context, int64_t neighbourSlot, int64_t currentSlot,
                            MotionBlock* const* levelBlocks, const GPUBuffer* currentLevels, int64_t gpuTop,
                            GrowingMemoryStack* stack, GPUMemoryStack& slotStack) override;
};

// The tile budget of a GPU stage in buffer pixels: the calling thread's share of its slot's device memory
// (the device's limit over the threads per device) at bytesPerPixel, at most the frame's pixels and at
// least one finest tile's buffer (leastPixels).
int64_t slotTileBudget(uint64_t bytesPerPixel, int64_t leastPixels, int64_t framePixels);

// Makes the runtime the engine's when the manager has a device; removes it again.
void installGPUStageRuntime();
void removeGPUStageRuntime();
