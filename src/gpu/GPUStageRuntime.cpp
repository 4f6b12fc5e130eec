/*
 * Adapts the engine's StageGpuRuntime interface to the global GPU manager. Each slot, device and
 * count query loads the manager pointer with acquire order and falls back to null, zero or no
 * action when none is set. The stage and level calls pass straight through to the engine or the
 * temporal filter context. One file-local runtime object is published by installGPUStageRuntime
 * and withdrawn by removeGPUStageRuntime, and slotTileBudget sizes a stage's tiles from the
 * current device's memory share.
 */
#include "gpu/GPUStageRuntime.h"

#include <algorithm>

#include "core/GPUSettings.h"
#include "engine/TemporalFilterContext.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"

namespace {
// The single runtime object that install publishes and remove compares against; it lives for the
// whole program, so the published pointer never dangles.
GPUStageRuntime gRuntime;
}

GPUMemoryStack* GPUStageRuntime::acquireSlot(int64_t threadsLimit) {
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    if (manager == nullptr) return nullptr;
    GPUMemoryStack* stack = nullptr;
    int api = 0;
    // The API value the manager reports is discarded; the caller gets the slot's stack only when
    // the acquire succeeds, and null otherwise.
    return manager->acquireSlot(&stack, &api, threadsLimit, true, false) ? stack : nullptr;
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

uint64_t GPUStageRuntime::freeSlotCount(int64_t threadsLimit) {
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    return manager != nullptr ? manager->freeSlotCount(threadsLimit) : 0;
}

int GPUStageRuntime::currentDeviceIndex() {
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    return manager != nullptr ? manager->currentDeviceIndex() : 0;
}

uint64_t GPUStageRuntime::minLevelBlocks() {
    return currentGPUMinLevelBlocks();
}

void GPUStageRuntime::uploadCurrentLevelsGpu(TemporalFilterContext& context, int64_t currentSlot,
                                             int64_t gpuTop, GPUStackScope& scope, GPUBuffer* levels) {
    context.uploadCurrentLevelsGpu(currentSlot, gpuTop, scope, levels);
}

int32_t GPUStageRuntime::searchLevelsGpu(TemporalFilterContext& context, int64_t neighbourSlot,
                                         int64_t currentSlot, MotionBlock* const* levelBlocks,
                                         const GPUBuffer* currentLevels, int64_t gpuTop,
                                         GrowingMemoryStack* stack, GPUMemoryStack& slotStack) {
    return context.searchLevelsGpu(neighbourSlot, currentSlot, levelBlocks, currentLevels, gpuTop, stack,
                                   slotStack);
}

int64_t slotTileBudget(uint64_t bytesPerPixel, int64_t leastPixels, int64_t framePixels) {
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    const uint64_t memory = manager != nullptr ? manager->currentDeviceMemoryLimit() : 0;
    // Clamped to at least 1 so that a zero or negative setting cannot divide by zero.
    const uint64_t threads = static_cast<uint64_t>(std::max<int64_t>(liveGPUSettings.threadsPerDevice, 1));
    // Example: 1,000,000,000 bytes at 16 bytes per pixel over 2 threads gives 31,250,000 pixels;
    // for a 8,294,400-pixel frame, fits is 8,294,400. Without a manager the memory is 0, so the
    // result is leastPixels.
    const uint64_t share = memory / bytesPerPixel / threads;
    const int64_t fits = static_cast<int64_t>(std::min<uint64_t>(share, static_cast<uint64_t>(framePixels)));
    return std::max(leastPixels, fits);
}

void installGPUStageRuntime() {
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    // Only publishes when the manager has at least one slot, so the engine never sees a runtime
    // without slots; the release store makes the fully built object visible to acquire loads.
    if (manager != nullptr && manager->slotCountValue() > 0)
        stageGpuRuntime.store(&gRuntime, std::memory_order_release);
}

void removeGPUStageRuntime() {
    StageGpuRuntime* expected = &gRuntime;
    // Clears the pointer only if it still holds this file's runtime; any other installed runtime
    // is left in place.
    stageGpuRuntime.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}
