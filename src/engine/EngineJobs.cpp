/*
 * Runs the engine's stages and tile jobs across threads. A stage share first tries the GPU form on
 * a slot from the installed runtime, then lets the CPU form claim whatever tiles remain. Tile jobs
 * loop claiming tiles from a shared layout, work in float scratch pushed on a per-thread memory
 * stack, and write only each tile's kept inner rectangle. Job threads pick their work by kind,
 * turn every exception into a result of 0, and release a counting gate for the measurement kinds.
 * EngineJobGroup starts such threads and joins them in order, ANDing their results with the
 * caller's own share.
 */
#include "engine/EngineJobs.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "core/Allocator.h"
#include "core/ErrorReport.h"
#include "core/GPUMemoryStack.h"
#include "core/GPUSettings.h"
#include "engine/TileLayout.h"
#include "image/ColorModel.h"
#include "image/Image.h"
#include "kernels/AreaNoise.h"
#include "kernels/BandImages.h"
#include "kernels/NoiseStatisticsKernel.h"
#include "kernels/Quantile.h"
#include "kernels/TextureMeasure.h"

// The installed GPU runtime, loaded with acquire by each dispatch; while it is null every stage
// runs on the CPU.
std::atomic<StageGpuRuntime*> stageGpuRuntime{nullptr};

namespace {

constexpr uint32_t kBandImagesJobTag = 0x5B1D07E4;
constexpr uint32_t kBandImagesTileTag = 0x5B1D07E5;
constexpr uint32_t kTextureJobTag = 0x7E47C0A1;
// Clip test parameters: blocks of 16 by 16 pixels, and a block is masked out when clipping
// fraction 0 or 2 exceeds 0.33.
constexpr int64_t kClipBlock = 16;
constexpr float kClipLimit = 0.33f;

// Writes "what" of the exception in flight (or a plain note) after prefix to the error console; nothing
// for a shortage that the program reports itself.
void logUnexpected(const char* prefix) {
    if (shortageReportedByProgram()) return;
    // snprintf cuts any message longer than 511 characters.
    char text[512];
    try {
        // Rethrowing the exception in flight sorts it by type, so this may only be called from
        // inside a catch handler; with no exception in flight the language calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        std::snprintf(text, sizeof text, "%s: %s", prefix, e.what());
    } catch (const GPUError& e) {
        std::snprintf(text, sizeof text, "%s: GPU error 0x%08X", prefix, e.code);
    } catch (ProcessingError e) {
        std::snprintf(text, sizeof text, "%s: processing error %d", prefix, static_cast<int>(e));
    } catch (...) {
        std::snprintf(text, sizeof text, "%s: unknown exception", prefix);
    }
    LogError(text, nullptr, -1);
}

int32_t colorModelOf(const NoiseProfile* profile) {
    const int32_t model = profile != nullptr ? profile->colorModel : 0;
    // A null profile, or a colorModel below 0 or at or above kColorModelCount, selects model 0.
    return model >= 0 && model < kColorModelCount ? model : 0;
}

// The rectangle of the three colour planes of image, as floats of pitch width (a mono image gives three
// copies of its one plane).
void readRectAsFloat(const Image& image, const TileRecord& tile, float* const out[3]) {
    const int64_t pitch = image.width * image.bytesPerSample;
    // Example: width 1920 at 2 bytes per sample gives pitch 3840, and bufferY 10 with bufferX 32
    // starts at byte 10*3840 + 32*2 = 38464. Output rows are bufferWidth floats apart.
    const int64_t offset = tile.bufferY * pitch + tile.bufferX * image.bytesPerSample;
    for (int k = 0; k < 3; ++k) {
        ConvertSampleRect(static_cast<const uint8_t*>(image.planes[k]) + offset, image.depthKind, pitch,
                          out[k], kDepth32f, tile.bufferWidth * 4, tile.bufferWidth, tile.bufferHeight);
    }
}

// Copies the kept rectangle of a float buffer plane to its place in a float image plane.
void writeKeptRect(const float* buffer, const TileRecord& tile, const Image& image, int k) {
    // The source skips the buffer's overlap border by the inner offsets. The destination is the
    // same rectangle at innerX, innerY of a float plane whose rows are image.width floats apart.
    const float* from = buffer + tile.innerOffsetY * tile.bufferWidth + tile.innerOffsetX;
    float* to = static_cast<float*>(image.planes[k]) + tile.innerY * image.width + tile.innerX;
    ConvertSampleRect(from, kDepth32f, tile.bufferWidth * 4, to, kDepth32f, image.width * 4, tile.innerWidth,
                      tile.innerHeight);
}

// Gives the GPU slot back on every way out of the GPU attempt.
class SlotGuard {
public:
    explicit SlotGuard(StageGpuRuntime* gpu) : gpu_(gpu) {}
    ~SlotGuard() { release(); }
    SlotGuard(const SlotGuard&) = delete;
    SlotGuard& operator=(const SlotGuard&) = delete;
    // release nulls the pointer, so calling it early in a catch handler and again from the
    // destructor gives the slot back only once.
    void release() {
        if (gpu_ != nullptr) gpu_->releaseSlot();
        gpu_ = nullptr;
    }

private:
    StageGpuRuntime* gpu_;
};

} // namespace

bool ZETerminateNotifier::shouldStop() {
    return engine->cancelCheck();
}

// ---- The stage dispatch ----

uint64_t freeGpuSlots(int64_t threadsLimit) {
    StageGpuRuntime* gpu = stageGpuRuntime.load(std::memory_order_acquire);
    return gpu != nullptr ? gpu->freeSlotCount(threadsLimit) : 0;
}

int64_t filterStageThreads() {
    if (liveGPUSettings.useOnlyGPU != 0) {
        const uint64_t free = freeGpuSlots(0);
        // With no free slot the normal filter thread count is used; for example, 3 free slots give
        // 3 threads, capped at kEngineWorkerStacks.
        if (free > 0) return static_cast<int64_t>(std::min<uint64_t>(free, kEngineWorkerStacks));
    }
    return filterJobThreads();
}

int64_t layoutSplitParameter(int64_t gpuSlots, int64_t threads) {
    // Example: 2 slots and 8 threads give 3, 4 slots and 4 threads give 4, and 0 slots and 4
    // threads give 1.
    return gpuSlots < threads ? gpuSlots + 1 : gpuSlots;
}

bool gpuDevicesEnabled() {
    return liveGPUSettings.enabledDeviceCount != 0;
}

uint8_t dispatchStage(FilterEngine& engine, jnu1az& layout, StageGpuRuntime* gpu, StageForms& forms) {
    // acquireSlot returns null when no slot is free, so this thread goes straight to the CPU form.
    GPUMemoryStack* slotStack = gpu != nullptr ? gpu->acquireSlot(0) : nullptr;
    if (slotStack != nullptr) {
        SlotGuard slot(gpu);
        bool gpuFailed = false;
        try {
            forms.runGpu(*slotStack);
        } catch (ProcessingError e) {
            // A stop returns 0 at once: the guard's destructor gives the slot back and no CPU form
            // runs. Any other ProcessingError marks the GPU attempt failed without a console line.
            if (e == ProcessingError::Stopped) return 0;
            gpuFailed = true;
        } catch (const GPUError& e) {
            // The error is counted against its device, the slot's unused GPU blocks are freed and
            // the slot is released before the console line; the CPU form then takes the remaining
            // tiles.
            gpu->countError(e);
            slotStack->freeUnusedBlocks();
            slot.release();
            LogError(kContinueOnCpuText, nullptr, -1);
            gpuFailed = true;
        } catch (...) {
            // Anything else from a GPU form counts as a failed GPU stage: the CPU still finishes it.
            logUnexpected("Unexpected exception in a GPU stage");
            slotStack->freeUnusedBlocks();
            slot.release();
            LogError(kContinueOnCpuText, nullptr, -1);
            gpuFailed = true;
        }
        // Does nothing when a handler already released the slot; otherwise it frees the slot
        // before the CPU form starts.
        slot.release();
        // After a GPU success the CPU form is skipped only when the layout has no tile left;
        // otherwise the CPU form claims the remainder alongside the other threads.
        if (gpuFailed)
            engine.gpuStageFailed.store(1, std::memory_order_relaxed);
        else if (layout.allTilesClaimed())
            return 1;
    }
    try {
        forms.runCpu();
    } catch (ProcessingError) {
        return 0;
    } catch (...) {
        logUnexpected("Unexpected exception in a CPU stage");
        return 0;
    }
    return 1;
}

namespace {

// Binds the spatial stage's arguments so dispatchStage can run either form with the same pointers;
// every pointer field is borrowed, not owned.
class SpatialForms final : public StageForms {
public:
    SpatialForms(FilterEngine& e, StageGpuRuntime* g, const Image* s, const Image* u, Image* o,
                 const float* n, Image* d0, Image* d1, Image* d2, uint8_t m, jnu1az* l,
                 GrowingMemoryStack* st)
        : engine(e), gpu(g), source(s), unfiltered(u), output(o), noiseScale(n), detail0(d0), detail1(d1),
          detail2(d2), mode(m), layout(l), stack(st) {}
    void runGpu(GPUMemoryStack& slotStack) override {
        gpu->spatialStageGpu(engine, source, unfiltered, output, noiseScale, detail0, detail1, detail2, mode,
                             layout, stack, slotStack);
    }
    void runCpu() override {
        engine.spatialStageCpu(source, unfiltered, output, noiseScale, detail0, detail1, detail2, mode,
                               layout, stack);
    }

    FilterEngine& engine;
    StageGpuRuntime* gpu;
    const Image* source;
    const Image* unfiltered;
    Image* output;
    const float* noiseScale;
    Image *detail0, *detail1, *detail2;
    uint8_t mode;
    jnu1az* layout;
    GrowingMemoryStack* stack;
};

// The temporal counterpart, passing the writable noiseScale to both forms.
class TemporalForms final : public StageForms {
public:
    TemporalForms(FilterEngine& e, StageGpuRuntime* g, const Image* s, Image* o, float* n, jnu1az* l,
                  GrowingMemoryStack* st)
        : engine(e), gpu(g), source(s), output(o), noiseScale(n), layout(l), stack(st) {}
    void runGpu(GPUMemoryStack& slotStack) override {
        gpu->temporalStageGpu(engine, source, output, noiseScale, layout, stack, slotStack);
    }
    void runCpu() override { engine.temporalStageCpu(source, output, noiseScale, layout, stack); }

    FilterEngine& engine;
    StageGpuRuntime* gpu;
    const Image* source;
    Image* output;
    float* noiseScale;
    jnu1az* layout;
    GrowingMemoryStack* stack;
};

} // namespace

uint8_t FilterEngine::spatialStageDispatch(const Image* source, const Image* unfiltered, Image* output,
                                           const float* noiseScale, Image* detail0, Image* detail1,
                                           Image* detail2, uint8_t mode, jnu1az* layout,
                                           GrowingMemoryStack* stack) {
    // The runtime is loaded once, so the forms and the dispatch use the same runtime even if the
    // global changes during the stage.
    StageGpuRuntime* gpu = stageGpuRuntime.load(std::memory_order_acquire);
    SpatialForms forms(*this, gpu, source, unfiltered, output, noiseScale, detail0, detail1, detail2, mode,
                       layout, stack);
    return dispatchStage(*this, *layout, gpu, forms);
}

uint8_t FilterEngine::temporalStageDispatch(const Image* source, Image* output, float* noiseScale,
                                            jnu1az* layout, GrowingMemoryStack* stack) {
    StageGpuRuntime* gpu = stageGpuRuntime.load(std::memory_order_acquire);
    TemporalForms forms(*this, gpu, source, output, noiseScale, layout, stack);
    return dispatchStage(*this, *layout, gpu, forms);
}

// ---- Tile jobs ----

uint8_t FilterEngine::bandImagesJob(const Image* source, Image* detail0, Image* detail1, Image* detail2,
                                    uint8_t mode, uint8_t levels, jnu1az* layout, GrowingMemoryStack* stack) {
    Image* const details[3] = {detail0, detail1, detail2};
    // Scratch is pushed once per job at f pixels per plane and reused for each tile's n =
    // bufferWidth * bufferHeight pixels.
    const int64_t f = layout->bufferPixels;
    // Mode 1 yields one output plane per channel and any other mode three; a channel without a
    // detail image gets a zero-size output block.
    const int64_t planesOut = mode == 1 ? 1 : 3;
    float* in[3];
    float* out[3];
    MemoryStackScope scope(stack);
    scope.push(kBandImagesJobTag, {{&in[0], f * 4},
                                   {&in[1], f * 4},
                                   {&in[2], f * 4},
                                   {&out[0], details[0] != nullptr ? f * planesOut * 4 : 0},
                                   {&out[1], details[1] != nullptr ? f * planesOut * 4 : 0},
                                   {&out[2], details[2] != nullptr ? f * planesOut * 4 : 0}});

    ZETerminateNotifier notifier(this);
    TerminateNotifier* notifierPointer = &notifier;
    const ColorConvertFn forward = ColorModelForward[colorModelOf(profile)];
    const float frameArea = static_cast<float>(source->width * source->height);

    for (;;) {
        TileRecord* tile = layout->claimNextTile();
        // No tile left to claim means this thread's share is done.
        if (tile == nullptr) return 1;
        const int64_t n = tile->bufferWidth * tile->bufferHeight;
        readRectAsFloat(*source, *tile, in);
        {
            // The per-tile channel planes are popped at the end of this block, so the stack does
            // not grow with the tile count; the band kernels use the stack above them.
            MemoryStackScope inner(stack);
            float* channel[3];
            inner.push(kBandImagesTileTag,
                       {{&channel[0], n * 4}, {&channel[1], n * 4}, {&channel[2], n * 4}});
            forward(in[0], in[1], in[2], channel[0], channel[1], channel[2], n);
            for (int c = 0; c < 3; ++c) {
                if (details[c] != nullptr)
                    buildBandImagesCpu(&notifierPointer, channel[c], out[c], mode, levels, tile->bufferWidth,
                                       tile->bufferHeight, *stack);
            }
        }
        // A kernel stopped half-way leaves its planes incomplete: nothing of the tile is written then.
        if (stopRequested.load(std::memory_order_acquire) != 0) return 0;
        for (int c = 0; c < 3; ++c) {
            if (details[c] == nullptr) continue;
            // Plane k of a channel's output starts k*n floats into its block and goes to plane k
            // of that channel's detail image, so mode 1 writes only plane 0.
            for (int k = 0; k < planesOut; ++k) writeKeptRect(out[c] + k * n, *tile, *details[c], k);
        }
        // Progress counts the kept area against the frame: a 256 by 256 inner rectangle of a 1920
        // by 1080 frame adds 65536 / 2073600, about 0.0316.
        addProgress(static_cast<float>(tile->innerWidth * tile->innerHeight) / frameArea);
        // The cancel check comes after the write, so a tile that is already written stays written
        // even when the stop arrives now.
        if (cancelCheck()) return 0;
    }
}

uint8_t FilterEngine::textureHistogramJob(const Image* source, double* binSums, uint64_t* binCounts,
                                          int64_t binCount, jnu1az* layout, GrowingMemoryStack* stack) {
    const int64_t f = layout->bufferPixels;
    float* plane[3];
    float* luminance;
    float* mask;
    float* block;
    MemoryStackScope scope(stack);
    // The last block holds three 16 by 16 float planes for the clip test.
    scope.push(kTextureJobTag, {{&plane[0], f * 4},
                                {&plane[1], f * 4},
                                {&plane[2], f * 4},
                                {&luminance, f * 4},
                                {&mask, f * 4},
                                {&block, kClipBlock * kClipBlock * 3 * 4}});
    const NoiseStatistics& reference = referenceNoiseParameters();
    const float frameArea = static_cast<float>(source->width * source->height);
    Image blockImage;

    for (;;) {
        // A stop makes the job return 0 before it claims another tile.
        if (cancelCheck()) return 0;
        TileRecord* tile = layout->claimNextTile();
        if (tile == nullptr) return 1;
        const int64_t bw = tile->bufferWidth;
        const int64_t bh = tile->bufferHeight;
        const int64_t n = bw * bh;
        readRectAsFloat(*source, *tile, plane);
        // Every pixel starts as usable; the clip test below clears whole blocks.
        for (int64_t i = 0; i < n; ++i) mask[i] = 1.0f;

        // Blocks piled up at one level (clipped highlights or shadows) carry no texture information.
        float* blockPlane[3] = {block, block + kClipBlock * kClipBlock, block + 2 * kClipBlock * kClipBlock};
        // For a mono source all three plane pointers of the block view are its first plane.
        blockImage.attach(blockPlane[0], blockPlane[source->mono ? 0 : 1], blockPlane[source->mono ? 0 : 2],
                          nullptr, kClipBlock, kClipBlock, kDepth32f, source->mono);
        for (int64_t y = 0; y < bh; y += kClipBlock) {
            // A last block that would cross the edge is moved back to end on it, overlapping its
            // neighbour: with bh 40 the block rows start at 0, 16 and 24. A tile shorter than 16
            // is tested as one block of its full height at 0, and columns work the same way.
            const int64_t by = y + kClipBlock <= bh ? y : (bh > kClipBlock ? bh - kClipBlock : 0);
            const int64_t blockHeight = bh < kClipBlock ? bh : kClipBlock;
            for (int64_t x = 0; x < bw; x += kClipBlock) {
                const int64_t bx = x + kClipBlock <= bw ? x : (bw > kClipBlock ? bw - kClipBlock : 0);
                const int64_t blockWidth = bw < kClipBlock ? bw : kClipBlock;
                for (int k = 0; k < 3; ++k) {
                    ConvertSampleRect(plane[k] + by * bw + bx, kDepth32f, bw * 4, blockPlane[k], kDepth32f,
                                      blockWidth * 4, blockWidth, blockHeight);
                }
                // The block copy is compact, with pitch blockWidth, so the view's size is set to
                // the block actually copied.
                blockImage.width = blockWidth;
                blockImage.height = blockHeight;
                float fractions[3] = {0.0f, 0.0f, 0.0f};
                blockImage.clippingFractions(fractions);
                if (fractions[0] > kClipLimit || fractions[2] > kClipLimit) {
                    for (int64_t r = 0; r < blockHeight; ++r) {
                        for (int64_t c = 0; c < blockWidth; ++c) mask[(by + r) * bw + bx + c] = 0.0f;
                    }
                }
            }
        }

        LumaFloatRow(plane[0], plane[1], plane[2], luminance, n);
        // The three colour planes are free now: brightness into the first, texture into the second.
        float* brightness = plane[0];
        float* texture = plane[1];
        // The kernel runs without a notifier, so a stop takes effect only at the next tile's
        // cancel check.
        measureTextureCpu(nullptr, luminance, mask, brightness, texture, bw, bh, reference, *stack);

        // Only the kept inner rectangle is counted, never the buffer's overlap border.
        for (int64_t r = 0; r < tile->innerHeight; ++r) {
            const int64_t row = (tile->innerOffsetY + r) * bw + tile->innerOffsetX;
            for (int64_t c = 0; c < tile->innerWidth; ++c) {
                const int64_t i = row + c;
                // The negated comparison also skips a NaN mask value.
                if (!(mask[i] >= 0.5f)) continue;
                // Brightness maps onto binCount bins over 0 to 256. With 64 bins, a brightness of
                // 100 gives 25.0 and bin 25, 300 gives 75.0 and is clamped to bin 63, and a
                // negative value goes to bin 0.
                const float scaled = static_cast<float>(binCount) * brightness[i] / 256.0f;
                // Clamped before the conversion; NaN falls into bin 0.
                const int64_t bin =
                    scaled > 0.0f ? (scaled < static_cast<float>(binCount) ? static_cast<int64_t>(scaled)
                                                                           : binCount - 1)
                                  : 0;
                binCounts[bin] += 1;
                binSums[bin] += texture[i];
            }
        }
        // Unlike bandImagesJob, the progress added here is scaled by stageWeight.
        addProgress(stageWeight * static_cast<float>(tile->innerWidth * tile->innerHeight) / frameArea);
    }
}

// ---- Job threads ----

exf1gx::exf1gx(int64_t processorNumber) : ZIThread(-1, processorNumber) {}

uint8_t exf1gx::runKind() {
    // Each kind forwards the job's fields to one engine call. The three measurement kinds return 1
    // once their call returns, and None gives 0.
    switch (kind) {
    case EngineJobKind::SpatialFilter:
        return engine->spatialStageDispatch(source, unfiltered, output, noiseScale, detail0, detail1, detail2,
                                            mode, layout, stack);
    case EngineJobKind::TemporalFilter:
        return engine->temporalStageDispatch(source, output, noiseScale, layout, stack);
    case EngineJobKind::AreaNoiseLevel:
        return engine->measureAreaNoiseLevel(source, reference, tuneMode, stack);
    case EngineJobKind::BandImages:
        return engine->bandImagesJob(source, detail0, detail1, detail2, mode, levels, layout, stack);
    case EngineJobKind::FilterFrame:
        return engine->filterFrameJob(window, output, frameTime);
    case EngineJobKind::AreaTexture:
        return engine->textureHistogramJob(source, binSums, binCounts, binCount, layout, stack);
    case EngineJobKind::MeasureNoise:
        measureNoiseStatistics(resultRecord, samples, width, height, statistics, levelCount, channelSelect,
                               *stack);
        return 1;
    case EngineJobKind::MeasureAreaNoise:
        measureAreaNoise(resultRecord, samples, width, height, statistics);
        return 1;
    case EngineJobKind::Quantile:
        *quantileOut = QuantileByBisection(samples, fraction, smallSampleFlag, groupSize, sampleCount);
        return 1;
    case EngineJobKind::None:
        break;
    }
    return 0;
}

void exf1gx::run() {
    uint8_t value = 0;
    try {
        value = runKind();
    } catch (ProcessingError) {
        value = 0; // stopped or failed: the driver shows the frame unfiltered
    } catch (...) {
        // Nothing may leave a worker thread: the job fails, the process goes on.
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "Engine job %d failed", static_cast<int>(kind));
        logUnexpected(prefix);
        value = 0;
    }
    // Stored with release after the work, so joinAll's acquire load after wait also sees the job's
    // outputs.
    result.store(value, std::memory_order_release);
    const bool gated = kind == EngineJobKind::MeasureNoise || kind == EngineJobKind::MeasureAreaNoise ||
                       kind == EngineJobKind::Quantile;
    // The creator blocks in acquire while the gate is full: release it on every way out.
    if (gated && gate != nullptr) gate->release();
}

void EngineJobGroup::start(exf1gx* job, CountingGate* gate) {
    // At capacity the job is deleted unstarted before the error, so the caller must not touch it
    // after the throw.
    if (count_ == kEngineWorkerStacks) {
        job->deleteThread(1);
        throw std::length_error("too many engine jobs in one group");
    }
    // The gate place is taken before start, so a job that ends at once cannot release before this
    // acquire.
    if (gate != nullptr) gate->acquire();
    try {
        job->start();
    } catch (...) {
        if (gate != nullptr) gate->release();
        job->deleteThread(1);
        throw;
    }
    // The job is recorded only after a successful start, so joinAll never waits on a thread that
    // did not start.
    jobs_[count_++] = job;
}

bool EngineJobGroup::joinAll() {
    bool done = true;
    for (int64_t i = 0; i < count_; ++i) {
        jobs_[i]->wait();
        // Each job is waited for and deleted even after an earlier failure; the result is loaded
        // after wait, so the job's stored value is seen.
        done = jobs_[i]->result.load(std::memory_order_acquire) != 0 && done;
        jobs_[i]->deleteThread(1);
    }
    // Reset so the destructor's joinAll finds nothing left after an explicit join.
    count_ = 0;
    return done;
}

bool runSpatialStageJobs(FilterEngine& engine, int64_t threads, const Image* input, const Image* unfiltered,
                         Image* output, const float* noiseScale, Image* detail0, Image* detail1,
                         Image* detail2, uint8_t mode, jnu1az* layout, GrowingMemoryStack* stacks) {
    EngineJobGroup jobs;
    // Job threads take processors and stacks 1 to threads - 1: threads 4 starts jobs 1, 2 and 3,
    // while threads 1 or less starts none and the caller does all the work.
    for (int64_t i = 1; i < threads; ++i) {
        exf1gx* job = new exf1gx(i);
        job->kind = EngineJobKind::SpatialFilter;
        job->engine = &engine;
        job->source = input;
        job->unfiltered = unfiltered;
        job->output = output;
        // The job record holds a writable pointer for the temporal stage; the spatial stage only reads.
        job->noiseScale = const_cast<float*>(noiseScale);
        job->detail0 = detail0;
        job->detail1 = detail1;
        job->detail2 = detail2;
        job->mode = mode;
        job->stack = &stacks[i];
        job->layout = layout;
        // If start throws, the group's destructor still joins the jobs already started.
        jobs.start(job);
    }

    const bool done = engine.spatialStageDispatch(input, unfiltered, output, noiseScale, detail0, detail1,
                                                  detail2, mode, layout, &stacks[0]) != 0;
    // joinAll is called first, so the jobs are joined even when the caller's own share failed.
    return jobs.joinAll() && done;
}
