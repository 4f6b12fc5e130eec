// The engine's view of the GPU manager: slots for the stage dispatch, errors counted against the slot's
// device. Installed by the GPU start when a device exists, removed by the GPU stop.
#pragma once

#include "engine/EngineJobs.h"

class GPUStageRuntime final : public StageGpuRuntime {
public:
    GPUMemoryStack* acquireSlot() override;
    void releaseSlot() override;
    void countError(const GPUError& error) override;
    // GPU: the stage forms join here with the GPU stages; until then they claim no tile, so the CPU
    // forms finish every tile.
    void spatialStageGpu(FilterEngine&, const Image*, const Image*, Image*, const float*, Image*, Image*,
                         Image*, uint8_t, jnu1az*, GrowingMemoryStack*, GPUMemoryStack&) override {}
    void temporalStageGpu(FilterEngine&, const Image*, Image*, float*, jnu1az*, GrowingMemoryStack*,
                          GPUMemoryStack&) override {}
};

// Makes the runtime the engine's when the manager has a device; removes it again.
void installGPUStageRuntime();
void removeGPUStageRuntime();
