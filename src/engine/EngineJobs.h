// The engine's parallel work: job threads (exf1gx) that run one job kind on a cached worker thread,
// the cancel machinery (ZETerminateNotifier, ProcessingError) and the dispatch that runs a stage on a
// GPU first and finishes it on the CPU.
//
// A stage driver starts one job thread per extra worker, does a share of the work on its own thread,
// then waits for and deletes the job threads and ANDs their results. Tile jobs take their work from a
// shared tile layout, so the number of threads never changes the result, only the speed.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/GPUApi.h"
#include "core/Locks.h"
#include "core/ZIThread.h"
#include "engine/FilterEngine.h"

class GPUMemoryStack;
class GPUStackScope;
class TemporalFilterContext;
struct GPUBuffer;
struct MotionBlock;

// Job kinds of exf1gx.
enum class EngineJobKind : int32_t {
    None = 0,
    SpatialFilter = 1,
    TemporalFilter = 2,
    AreaNoiseLevel = 3,
    BandImages = 4,
    FilterFrame = 5,
    AreaTexture = 6,
    MeasureNoise = 7,
    MeasureAreaNoise = 8,
    Quantile = 9,
};

// Thrown by value by stage code. Stopped is the value of a cancel check that found the engine stopped;
// any other value is a stage failure.
enum class ProcessingError : int32_t { Stopped = 2 };

// The notifier the stages hand to the kernels: asks the engine's outside notifier and latches the
// engine's stop flag, so once it said stop it keeps saying it for the rest of the job.
class ZETerminateNotifier : public TerminateNotifier {
public:
    explicit ZETerminateNotifier(FilterEngine* e) : engine(e) {}
    bool shouldStop() override;

    FilterEngine* engine;
};

// One job of the engine on a cached worker thread. Calling order: construct with the processor number
// (or -1); fill kind and inputs; start; wait; read result; deleteThread(1). Nothing escapes run: a
// stop or a failure, also an unexpected exception (which is logged), leaves result 0.
class exf1gx : public ZIThread {
public:
    explicit exf1gx(int64_t processorNumber);
    void run() override;

    EngineJobKind kind = EngineJobKind::None;
    FilterEngine* engine = nullptr;
    const Image* source = nullptr;
    const Image* unfiltered = nullptr; // the frame before filtering, for mixing
    const Image* reference = nullptr;  // reference frame of the area noise level job
    Image* output = nullptr;
    Image* detail0 = nullptr; // per-channel detail or band planes
    Image* detail1 = nullptr;
    Image* detail2 = nullptr;
    uint8_t mode = 0;
    uint8_t levels = 0;
    float* noiseScale = nullptr;
    double* binSums = nullptr; // this thread's slice of the texture histogram
    uint64_t* binCounts = nullptr;
    int64_t binCount = 0;
    const float* samples = nullptr;
    GrowingMemoryStack* stack = nullptr;
    int32_t tuneMode = 0;
    jnu1az* layout = nullptr;
    NoiseStatistics* statistics = nullptr;
    TerminateNotifier* const* resultRecord = nullptr; // handed to the measurement kernels
    CountingGate* gate = nullptr;                     // kinds 7-9: released when the job is done
    Image** window = nullptr;
    int64_t frameTime = 0;
    int64_t width = 0;
    int64_t height = 0;
    int64_t levelCount = 0;
    int64_t channelSelect = 0;
    float fraction = 0.0f;
    uint8_t smallSampleFlag = 0;
    int64_t sampleCount = 0;
    int64_t groupSize = 0;
    float* quantileOut = nullptr;
    // 0 until run returns; then 1 done, 0 stopped or failed.
    std::atomic<uint8_t> result{0};

private:
    uint8_t runKind();
};

// The job threads one driver started. joinAll waits for and deletes them in creation order and tells
// whether every one succeeded; the destructor does the same for those still held, so no job outlives
// the layout, stacks or gate on the driver's frame when the driver's own share throws.
class EngineJobGroup {
public:
    EngineJobGroup() = default;
    ~EngineJobGroup() { joinAll(); }
    EngineJobGroup(const EngineJobGroup&) = delete;
    EngineJobGroup& operator=(const EngineJobGroup&) = delete;

    // Starts the filled-in job and keeps it, first taking a place in the gate when one is given (the job
    // releases it when it ends). A job that cannot start gives the place back and is deleted, and the
    // error passes on.
    void start(exf1gx* job, CountingGate* gate = nullptr);
    // True when every job started since the last join reported success.
    bool joinAll();

private:
    exf1gx* jobs_[kEngineWorkerStacks] = {};
    int64_t count_ = 0;
};

// Runs the spatial stage over the layout: threads - 1 job threads (job i on processor i with stack i) and
// the calling thread's own share with stack 0, joined in order. True when every share finished.
bool runSpatialStageJobs(FilterEngine& engine, int64_t threads, const Image* input, const Image* unfiltered,
                         Image* output, const float* noiseScale, Image* detail0, Image* detail1,
                         Image* detail2, uint8_t mode, jnu1az* layout, GrowingMemoryStack* stacks);

// What the stage dispatch needs of the GPU runtime. While none is installed (stageGpuRuntime null)
// every stage runs on the CPU.
class StageGpuRuntime {
public:
    virtual ~StageGpuRuntime() = default;
    // A GPU slot for the calling thread (any API) with at most threadsLimit slots per device taken
    // (0: the live threads-per-device setting), or null when none is free. Never throws.
    virtual GPUMemoryStack* acquireSlot(int64_t threadsLimit) = 0;
    // Gives the calling thread's slot back. Never throws.
    virtual void releaseSlot() = 0;
    // Counts a failure against the device it names.
    virtual void countError(const GPUError& error) = 0;
    // The GPU forms of the stages on the slot's stack: they claim tiles with claimTileForGpu until none
    // fits, and give the tile in hand back when an exception leaves them.
    virtual void spatialStageGpu(FilterEngine& engine, const Image* source, const Image* unfiltered,
                                 Image* output, const float* noiseScale, Image* detail0, Image* detail1,
                                 Image* detail2, uint8_t mode, jnu1az* layout, GrowingMemoryStack* stack,
                                 GPUMemoryStack& slotStack) = 0;
    virtual void temporalStageGpu(FilterEngine& engine, const Image* source, Image* output, float* noiseScale,
                                  jnu1az* layout, GrowingMemoryStack* stack, GPUMemoryStack& slotStack) = 0;

    // What the motion workers ask of it; the defaults stand for a runtime without the motion search, whose
    // slots the workers then leave unused.
    //
    // Slots acquireSlot could take with the same limit.
    virtual uint64_t freeSlotCount(int64_t /*threadsLimit*/) { return 0; }
    // The calling thread's device (manager index) and the fewest blocks a level must have to be searched
    // on it; 0 without a slot (for the fewest blocks: the slot searches nothing).
    virtual int currentDeviceIndex() { return 0; }
    virtual uint64_t minLevelBlocks() { return 0; }
    // The GPU form of the motion search (TemporalFilterContext::uploadCurrentLevelsGpu and
    // TemporalFilterContext::searchLevelsGpu).
    virtual void uploadCurrentLevelsGpu(TemporalFilterContext& /*context*/, int64_t /*currentSlot*/,
                                        int64_t /*gpuTop*/, GPUStackScope& /*scope*/, GPUBuffer* /*levels*/) {
    }
    virtual int32_t searchLevelsGpu(TemporalFilterContext& /*context*/, int64_t /*neighbourSlot*/,
                                    int64_t /*currentSlot*/, MotionBlock* const* /*levelBlocks*/,
                                    const GPUBuffer* /*currentLevels*/, int64_t /*gpuTop*/,
                                    GrowingMemoryStack* /*stack*/, GPUMemoryStack& /*slotStack*/) {
        return 0;
    }
};

extern std::atomic<StageGpuRuntime*> stageGpuRuntime;

// The two forms of one stage share, as the dispatch runs them.
class StageForms {
public:
    virtual void runGpu(GPUMemoryStack& slotStack) = 0;
    virtual void runCpu() = 0;

protected:
    ~StageForms() = default;
};

// The free GPU slots (threadsLimit as for acquireSlot) of the installed runtime; 0 without one.
uint64_t freeGpuSlots(int64_t threadsLimit);
// The threads of a filtering stage or job: the free GPU slots when "use GPU only" is set and one is
// free, else the filter thread count; at most one per engine worker stack.
int64_t filterStageThreads();
// The split parameter of an editor job's layout: one more than the free GPU slots while the threads
// outnumber them.
int64_t layoutSplitParameter(int64_t gpuSlots, int64_t threads);
// Planes that GPU transfers read or write are allocated page-locked while a GPU device is enabled.
bool gpuDevicesEnabled();

// The line the error console gets when a GPU stage failed and the CPU takes over.
inline constexpr const char* kContinueOnCpuText = "Continuing processing this frame using CPU only...";

// One thread's share of a stage: with a runtime that gives this thread a slot, the GPU form, then the
// slot back; unless every finest tile of the layout is claimed by then, the CPU form. A GPU failure
// (GPUError, a ProcessingError other than Stopped, or an unexpected exception) releases the slot, sets
// the engine's gpuStageFailed and lets the CPU finish. 1 when this thread's part finished, 0 when it
// was stopped or the CPU form failed. Never throws.
uint8_t dispatchStage(FilterEngine& engine, jnu1az& layout, StageGpuRuntime* gpu, StageForms& forms);
