// The frame driver of the motion-compensated temporal filter: it hands the neighbours of one frame
// window to workers, each of which searches its neighbour's motion on the pyramid, re-assembles it
// towards the current frame and records the statistics the temporal stage weighs it by.
//
// A worker that gets a GPU slot searches the fine levels (those with enough blocks) on its device and
// the coarse ones on the CPU; when the device fails, it searches the fine levels again on the CPU and
// stays there for the rest of the run.
#include "engine/MotionDriver.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "core/Allocator.h"
#include "core/ErrorReport.h"
#include "core/GPUMemoryStack.h"
#include "core/GPUSettings.h"
#include "core/Numeric.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "image/Image.h"
#include "kernels/BlockPrimitives.h"

namespace {

constexpr uint32_t kMotionBlocksTag = 0x3D61A0F4;
constexpr int64_t kMaxWindowNeighbours = kMotionSlots - 2;

bool hasColourPlanes(const Image* image) {
    return image != nullptr && image->planes[0] != nullptr && image->planes[1] != nullptr &&
           image->planes[2] != nullptr && image->width > 0 && image->height > 0 && image->depthKind >= 0 &&
           image->depthKind <= 2;
}

// A neighbour is searched only when its planes can be read at the current frame's positions.
bool neighbourMatches(const Image* neighbour, const Image* current) {
    return hasColourPlanes(neighbour) && neighbour->width == current->width &&
           neighbour->height == current->height && neighbour->depthKind == current->depthKind;
}

// Frames smaller than one block give the search nothing to compare.
bool searchable(const Image* current) {
    return current->width >= kMotionBlockSize && current->height >= kMotionBlockSize;
}

// The answer for a neighbour that could not be compensated: the current frame itself, with no gain and
// no motion, so that averaging with it changes nothing.
void fillUncompensated(const Image* current, Image* output, NeighbourMotionStats* stats) {
    if (output != nullptr && output != current) output->copyFrom(*current);
    for (int c = 0; c < 3; ++c) {
        stats->gain[c] = 1.0f;
        stats->meanDiff[c] = 0.0f;
        stats->meanDiffGained[c] = 0.0f;
    }
    stats->meanSad = 0.0f;
    stats->meanVectorX = 0;
    stats->meanVectorY = 0;
    stats->repeatSad = -1;
}

// Mean 16 x 16 SAD at zero motion between two level-0 planes over the block grid of the frame.
int64_t zeroMotionSad(const PlaneView& a, const PlaneView& b, int64_t blocksWide, int64_t blocksHigh) {
    if (a.first == nullptr || b.first == nullptr || a.stride != b.stride || blocksWide <= 0 ||
        blocksHigh <= 0)
        return -1;
    int64_t sum = 0;
    for (int64_t j = 0; j < blocksHigh; ++j) {
        const int64_t y = std::min(j * kMotionBlockSize, a.height - kMotionBlockSize);
        for (int64_t k = 0; k < blocksWide; ++k) {
            const int64_t x = std::min(k * kMotionBlockSize, a.width - kMotionBlockSize);
            sum += blockSad16x16(a.row(y) + x, b.row(y) + x, a.stride);
        }
    }
    return sum / (blocksWide * blocksHigh);
}

// Counts a worker out of the run on every way out of motionWorker.
struct ActiveWorkerExit {
    std::atomic<int64_t>& count;
    ~ActiveWorkerExit() { count.fetch_sub(1); }
};

// A motion worker's GPU slot: given back on every way out, after the stack's unused device blocks were
// freed when the device failed. The device levels pushed on the slot's stack are popped before (their
// scope is declared after this).
struct MotionSlot {
    StageGpuRuntime* gpu = nullptr;
    GPUMemoryStack* stack = nullptr;
    bool failed = false;

    MotionSlot(StageGpuRuntime* runtime, int64_t perDevice)
        : gpu(runtime), stack(runtime != nullptr ? runtime->acquireSlot(perDevice) : nullptr) {}
    ~MotionSlot() {
        if (stack == nullptr) return;
        if (failed) stack->freeUnusedBlocks();
        gpu->releaseSlot();
    }
    MotionSlot(const MotionSlot&) = delete;
    MotionSlot& operator=(const MotionSlot&) = delete;
};

} // namespace

int64_t motionNeighbourOffset(int64_t item) {
    return item % 2 == 0 ? item / 2 + 1 : -(item + 1) / 2;
}

int64_t repeatNeighbourItem(int64_t item) {
    // Offsets +k and -k (k > 1) sit next to +(k - 1) and -(k - 1), two items earlier.
    return item >= 2 ? item - 2 : -1;
}

int64_t motionWorkerCount(int64_t neighbourCount, int64_t cpuThreads, uint64_t freeGpuSlots) {
    if (freeGpuSlots > 0)
        return std::min<int64_t>(std::max<int64_t>(neighbourCount, 0),
                                 static_cast<int64_t>(std::min<uint64_t>(freeGpuSlots, kMotionSlots)));
    return std::clamp<int64_t>(neighbourCount, 0, std::max<int64_t>(cpuThreads, 1));
}

int64_t TemporalFilterContext::gpuMotionTop(uint64_t minLevelBlocks) const {
    // No limit is no motion search on the device.
    if (current == nullptr || minLevelBlocks == 0) return -1;
    for (int64_t l = std::min(current->levelCount, kMotionLevels) - 1; l >= 0; --l)
        if (static_cast<uint64_t>(current->blocksWide[l] * current->blocksHigh[l]) >= minLevelBlocks)
            return l;
    return -1;
}

uint32_t markReliableBlocks(MotionBlock* blocks, int64_t count) {
    uint64_t sum = 0;
    int64_t evaluated = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (blocks[i].error == kNoMatchError) continue;
        sum += blocks[i].error;
        ++evaluated;
    }
    const uint32_t mean = evaluated > 0 ? static_cast<uint32_t>(sum / static_cast<uint64_t>(evaluated)) : 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t e = blocks[i].error;
        blocks[i].reliable = e != kNoMatchError && e < mean && mean < static_cast<uint32_t>(e * 8u);
    }
    return mean;
}

void meanReliableVector(const MotionBlock* blocks, int64_t count, int64_t* meanX, int64_t* meanY) {
    int64_t sumX = 0;
    int64_t sumY = 0;
    int64_t n = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (blocks[i].reliable == 0) continue;
        sumX += blocks[i].dx;
        sumY += blocks[i].dy;
        ++n;
    }
    *meanX = n > 0 ? sumX / n : 0;
    *meanY = n > 0 ? sumY / n : 0;
}

float adjustedGain(float gain, float meanDiff, float meanDiffGained) {
    const float t = SoftStep(meanDiff, 1.75f * meanDiffGained, 0.25f);
    return 1.0f - t + t * gain;
}

vF16s2::vF16s2(int32_t mode_, TemporalFilterContext* context_, int64_t groupIndex)
    : ZIThread(groupIndex, -1), mode(mode_), context(context_) {}

void vF16s2::run() {
    switch (mode) {
    case 0:
        context->motionWorker(stack, neighbours, currentImage, outputs, stats);
        break;
    case 1:
        searchBlocksCpu(context, *neighbourLevel, *currentLevel, blockCount, blockCounter, blocks);
        break;
    case 2:
        compensatePlane(context, neighbourPlane, outputPlane, width, height, depthKind, levelZeroBlocks,
                        blocksWide, blocksHigh, ring, rowTable, currentMeans, outputMeans, statistics);
        break;
    default:
        break;
    }
}

bool TemporalFilterContext::stopRequested() {
    if (notifier != nullptr && notifier->shouldStop()) stopFlag.store(1);
    return stopFlag.load() != 0;
}

int32_t TemporalFilterContext::runMotionFilter(Image* const* neighbours, Image** outputs,
                                               const Image* currentImage, int32_t field,
                                               int64_t neighbourCount, uint8_t dustAndScratches_,
                                               NeighbourMotionStats* stats, GrowingMemoryStack* stacks) {
    stopFlag.store(0);
    const int64_t itemCount = std::max<int64_t>(neighbourCount, 0);
    // Nothing can be compared without a current frame, nor recorded without somewhere to put it.
    if (!hasColourPlanes(currentImage) || stacks == nullptr ||
        (itemCount > 0 && (outputs == nullptr || stats == nullptr))) {
        // The host thread waits for the field's ready flag before it hands the next frame over: give it
        // an empty state rather than let it wait out its time limit.
        FieldMotionState& state = states[field == 2 ? 1 : 0];
        state.empty();
        state.ready.store(1, std::memory_order_release);
        return 0;
    }

    if (field == 0) states[1].empty();
    current = &states[field == 2 ? 1 : 0];
    dustAndScratches = dustAndScratches_;

    // The cache holds at most kMaxWindowNeighbours neighbours; neighbours that cannot be read like the
    // current frame stand in as the current frame, so the window's geometry and slot count stay as they are.
    const int64_t windowCount = std::min(itemCount, kMaxWindowNeighbours);
    Image* window[kMaxWindowNeighbours];
    for (int64_t m = 0; m < windowCount; ++m) {
        Image* neighbour = neighbours != nullptr ? neighbours[m] : nullptr;
        window[m] = neighbourMatches(neighbour, currentImage) ? neighbour : const_cast<Image*>(currentImage);
    }
    current->setUpFrame(window, windowCount, currentImage);
    for (int64_t m = windowCount; m < itemCount; ++m) fillUncompensated(currentImage, outputs[m], &stats[m]);

    for (const float*& means : currentMeans) means = nullptr;
    float* means[3] = {nullptr, nullptr, nullptr};
    // The workers share this slot: a frame without a content signature could not be found again.
    currentSlot = current->acquirePreparedFrame(currentImage, &means[0], &means[1], &means[2], &stacks[0]);
    if (currentSlot >= 0)
        for (int c = 0; c < 3; ++c) currentMeans[c] = means[c];

    // "Use GPU only": one worker per free device slot (two per device at most).
    const uint64_t gpuWorkers = liveGPUSettings.useOnlyGPU != 0 ? freeGpuSlots(2) : 0;
    const int64_t workerCount = motionWorkerCount(windowCount, filterThreadCount.load(), gpuWorkers);
    activeWorkers.store(workerCount);
    nextWorkItem.store(0);

    vF16s2* threads[kMaxWindowNeighbours] = {};
    int64_t started = 0;
    for (int64_t i = 1; i < workerCount; ++i) {
        vF16s2* thread = nullptr;
        try {
            thread = new vF16s2(0, this, i);
            thread->stack = &stacks[i];
            thread->neighbours = neighbours;
            thread->currentImage = currentImage;
            thread->outputs = outputs;
            thread->stats = stats;
            thread->start();
            threads[started++] = thread;
        } catch (...) {
            // The workers that did start share the items among themselves.
            if (thread != nullptr) thread->deleteThread(1);
            activeWorkers.fetch_sub(1);
        }
    }
    if (workerCount > 0) motionWorker(&stacks[0], neighbours, currentImage, outputs, stats);
    for (int64_t i = 0; i < started; ++i) {
        threads[i]->wait();
        threads[i]->deleteThread(1);
    }

    stopRequested();
    return stopFlag.load() != 0 ? 0 : 1;
}

void TemporalFilterContext::motionWorker(GrowingMemoryStack* stack, Image* const* neighbours,
                                         const Image* currentImage, Image** outputs,
                                         NeighbourMotionStats* stats) {
    ActiveWorkerExit exit{activeWorkers};
    FieldMotionState& state = *current;
    try {
        MemoryStackScope scope(stack);
        const int64_t levelCount = std::clamp<int64_t>(state.levelCount, 0, kMotionLevels);
        MotionBlock* levelBlocks[kMotionLevels] = {};
        int64_t blockTotal = 0;
        for (int64_t l = 0; l < levelCount; ++l) blockTotal += state.blocksWide[l] * state.blocksHigh[l];
        MotionBlock* blocks = nullptr;
        scope.push(kMotionBlocksTag, {{&blocks, blockTotal * static_cast<int64_t>(sizeof(MotionBlock))}});
        for (int64_t l = 0, at = 0; l < levelCount; ++l) {
            levelBlocks[l] = blocks + at;
            at += state.blocksWide[l] * state.blocksHigh[l];
        }
        const int64_t levelZeroCount = levelCount > 0 ? state.blocksWide[0] * state.blocksHigh[0] : 0;

        const bool canSearch = currentSlot >= 0 && levelZeroCount > 0 && searchable(currentImage);
        const int64_t itemCount = state.neighbourCount;

        // A device slot (one per device below three neighbours, else two), and the current frame's fine
        // levels on it once for all of this worker's neighbours.
        MotionSlot gpuSlot(canSearch ? stageGpuRuntime.load(std::memory_order_acquire) : nullptr,
                           itemCount < 3 ? 1 : 2);
        GPUStackScope deviceLevels(gpuSlot.stack);
        GPUBuffer currentLevels[kMotionLevels] = {};
        int64_t gpuTop = -1;
        int deviceLock = 0;
        if (gpuSlot.stack != nullptr) {
            gpuTop = gpuMotionTop(gpuSlot.gpu->minLevelBlocks());
            deviceLock = std::clamp(gpuSlot.gpu->currentDeviceIndex(), 0, int{kMotionDeviceLocks} - 1);
            if (gpuTop >= 0) {
                try {
                    gpuSlot.gpu->uploadCurrentLevelsGpu(*this, currentSlot, gpuTop, deviceLevels,
                                                        currentLevels);
                } catch (const GPUError&) {
                    gpuTop = -1;
                    gpuSlot.failed = true;
                    gpuFailed.store(1);
                }
            }
        }

        for (;;) {
            if (stopRequested()) break;
            const int64_t m = nextWorkItem.fetch_add(1);
            if (m >= itemCount) break;
            NeighbourMotionStats& record = stats[m];
            const Image* neighbour = neighbours != nullptr ? neighbours[m] : nullptr;
            const int64_t slot =
                canSearch && outputs[m] != nullptr && neighbourMatches(neighbour, currentImage)
                    ? state.acquirePreparedFrame(neighbour, nullptr, nullptr, nullptr, stack)
                    : -1;
            if (slot < 0) {
                fillUncompensated(currentImage, outputs[m], &record);
                if (engine != nullptr) engine->addProgress(progressShare / static_cast<float>(itemCount));
                continue;
            }

            // The coarse levels on the CPU, the fine ones on the device (one worker at a time per
            // device); a failed device search is redone on the CPU from the same predictions.
            if (gpuTop < levelCount - 1) {
                resetCoarsestVectors(levelBlocks);
                searchLevelsCpu(slot, currentSlot, levelBlocks, levelCount - 1, gpuTop + 1, stack);
            }
            if (gpuTop >= 0) {
                int32_t searched;
                {
                    ZICriticalSectionGuard guard(deviceLocks[deviceLock]);
                    searched = gpuSlot.gpu->searchLevelsGpu(*this, slot, currentSlot, levelBlocks,
                                                            currentLevels, gpuTop, stack, *gpuSlot.stack);
                }
                if (searched == 0) {
                    if (gpuTop == levelCount - 1) resetCoarsestVectors(levelBlocks);
                    searchLevelsCpu(slot, currentSlot, levelBlocks, gpuTop, 0, stack);
                    gpuTop = -1;
                    gpuSlot.failed = true;
                }
            }

            const uint32_t meanError = markReliableBlocks(levelBlocks[0], levelZeroCount);
            record.meanSad = static_cast<float>(meanError) * (1.0f / 256.0f);
            if (stopRequested()) break;

            record.repeatSad = -1;
            if (record.checkRepeat == 1) {
                const int64_t beside = repeatNeighbourItem(m);
                const Image* besideImage = beside < 0 ? currentImage : neighbours[beside];
                const int64_t besideSlot =
                    beside < 0 ? currentSlot
                    : neighbourMatches(besideImage, currentImage)
                        ? state.acquirePreparedFrame(besideImage, nullptr, nullptr, nullptr, stack)
                        : -1;
                if (besideSlot >= 0)
                    record.repeatSad =
                        zeroMotionSad(state.levelPlane(slot, 0), state.levelPlane(besideSlot, 0),
                                      state.blocksWide[0], state.blocksHigh[0]);
            }

            compensateFrame(neighbour, outputs[m], levelBlocks[0], state.blocksWide[0], state.blocksHigh[0],
                            &record, stack);
            meanReliableVector(levelBlocks[0], levelZeroCount, &record.meanVectorX, &record.meanVectorY);
            for (int c = 0; c < 3; ++c)
                record.gain[c] = adjustedGain(record.gain[c], record.meanDiff[c], record.meanDiffGained[c]);
            if (engine != nullptr) engine->addProgress(progressShare / static_cast<float>(itemCount));
        }
    } catch (...) {
        // Nothing may leave a worker thread: the run ends as not completed.
        if (!shortageReportedByProgram()) {
            char text[256];
            try {
                throw;
            } catch (const std::exception& e) {
                std::snprintf(text, sizeof text, "Motion worker failed: %s", e.what());
            } catch (...) {
                std::snprintf(text, sizeof text, "Motion worker failed: unknown exception");
            }
            LogError(text, nullptr, -1);
        }
        stopFlag.store(1);
    }
}
