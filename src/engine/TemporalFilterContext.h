// The motion-compensated side of the temporal filter: the state kept from frame to frame (the
// prepared-frame cache of each field), the block motion search, the compensation of a neighbour towards
// the current frame, and the workers that do this for every neighbour of a frame window.
//
// A prepared frame is what the search and the blending need of one source frame whatever it is compared
// with: an 8-bit luma pyramid of high-pass levels (128 + local mean - pixel, 8-pixel mirrored borders)
// and the per-block means of the three colour planes. Frames are prepared once and reused for every
// output frame whose window holds them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/GPUBuffer.h"
#include "core/Locks.h"
#include "core/MemoryStack.h"
#include "core/ZIThread.h"
#include "engine/FilterEngine.h"
#include "kernels/PlaneView.h"
#include "kernels/TerminateNotifier.h"

class GPUMemoryStack;
class Image;

inline constexpr int64_t kMotionSlots = 12;  // frames a field state caches: 10 neighbours, current, incoming
inline constexpr int64_t kMotionLevels = 16; // pyramid levels at most
inline constexpr int64_t kMotionBlockSize = 16;
inline constexpr int64_t kMotionBorder = 8; // border of every level plane and of the normalisation plane
inline constexpr int64_t kMotionDeviceLocks = 16; // one per GPU device index
// The error of a block for which no vector could be evaluated.
inline constexpr uint32_t kNoMatchError = 0xFFFFFFFFu;

// One 16 x 16 block of one pyramid level.
struct MotionBlock {
    int32_t x; // top-left pixel of the block in its level
    int32_t y;
    int32_t dx;             // on entry to a level the prediction, on exit the result: the block matches the
    int32_t dy;             // neighbour at (x + dx, y + dy)
    int32_t candidateDx[4]; // candidates from the coarser level
    int32_t candidateDy[4];
    uint32_t error;   // match error of the chosen vector; kNoMatchError when none was evaluated
    uint8_t reliable; // set after the search of level 0
    uint8_t padding[11];
};
static_assert(sizeof(MotionBlock) == 64);

// The geometry of the current frame window of one field and its cache of prepared frames.
class FieldMotionState {
public:
    FieldMotionState();
    ~FieldMotionState(); // empty()
    FieldMotionState(const FieldMotionState&) = delete;
    FieldMotionState& operator=(const FieldMotionState&) = delete;

    // Per-frame set-up for a window of neighbourCount neighbours and the current frame: keeps the cache
    // when the geometry (size, depth kind, neighbour count, page-locked mode) is unchanged and only
    // recounts which slots the window uses; otherwise frees everything and lays out the pyramid, slots
    // and normalisation plane afresh. Sets the ready flag.
    void setUpFrame(Image* const* neighbours, int64_t neighbourCount, const Image* current);
    // The slot holding the image's prepared frame, built first when it is not cached (a second thread
    // asking for a frame being built waits for it). Each non-null means pointer receives the slot's
    // block-mean table of that colour plane. Scratch comes from stack and is popped before returning.
    int64_t acquirePreparedFrame(const Image* image, float** means0, float** means1, float** means2,
                                 GrowingMemoryStack* stack);
    // Frees every slot, the normalisation plane and its row table, empties the scratch stack and zeroes
    // the geometry.
    void empty();

    const PlaneView& levelPlane(int64_t slot, int64_t level) const { return levelPlanes[slot][level]; }

    // ---- Fields, in order ----

    PlaneView levelPlanes[kMotionSlots][kMotionLevels];
    float* blockMeans[3][kMotionSlots]; // per colour plane and slot: blocksWide[0] x blocksHigh[0] means
    uint32_t slotKeys[kMotionSlots];    // content signature of the cached frame; 0 empty
    int64_t useCounts[kMotionSlots];    // 0: free to be rebuilt
    std::atomic<uint8_t> building[kMotionSlots]; // 1 while a thread builds the slot
    ZICriticalSection cacheLock;                 // guards keys, use counts and building flags
    uint8_t pageLocked;
    std::atomic<int32_t> ready; // 1 once set up for the current window
    GrowingMemoryStack scratch; // the host thread's preparations only
    int64_t width;
    int64_t height;
    int64_t slotCount; // neighbourCount + 2
    int64_t neighbourCount;
    int64_t levelCount; // 1..16
    int32_t depthKind;
    int64_t blocksWide[kMotionLevels];
    int64_t blocksHigh[kMotionLevels];
    // Per pixel the fixed-point reciprocal of the summed blending weights (16-bit, 32-bit integer or float
    // elements for depth kinds 0, 1, 2), border 8, and one row pointer per frame row (identical rows
    // share one).
    PlaneView normalisation;
    uint8_t** normalisationRows;
};

class TemporalFilterContext {
public:
    // Both field states empty, the device locks ready, notifier null, flags 0. progressShare: the part of
    // the engine's progress one whole run adds (0.25 for the frame pipeline, 0.5 for the preview).
    TemporalFilterContext(FilterEngine* engine, float progressShare);
    ~TemporalFilterContext();
    TemporalFilterContext(const TemporalFilterContext&) = delete;
    TemporalFilterContext& operator=(const TemporalFilterContext&) = delete;

    // The ready flag of the state of field 2 when field is 2, else of the first state.
    int isFieldReady(int32_t field) const;
    // Host thread: prepares the frame that enters the window next, when it matches the state's geometry.
    void prepareIncomingFrame(const Image* image, int32_t field);
    void clearReadyFlags();
    void requestStop();

    // ---- The frame driver and its workers (MotionDriver.cpp) ----

    // Compensates every neighbour (order +1, -1, +2, -2, ...) towards the current frame into outputs and
    // fills stats. field: 0 progressive, 1 or 2 a field. stacks: one per worker, 0 for the caller.
    // 1 when the run completed, 0 when stopped.
    int32_t runMotionFilter(Image* const* neighbours, Image** outputs, const Image* current, int32_t field,
                            int64_t neighbourCount, uint8_t dustAndScratches, NeighbourMotionStats* stats,
                            GrowingMemoryStack* stacks);
    // One worker: claims neighbours until none is left or a stop.
    void motionWorker(GrowingMemoryStack* stack, Image* const* neighbours, const Image* current,
                      Image** outputs, NeighbourMotionStats* stats);
    // Asks the notifier (a yes sets the stop flag) and answers whether the stop flag is set.
    bool stopRequested();

    // ---- Block motion search (MotionSearch.cpp) ----

    // levelBlocks[l]: the block array of level l of the current state (blocksWide[l] x blocksHigh[l]).
    void resetCoarsestVectors(MotionBlock* const* levelBlocks) const;
    // Searches the levels firstLevel (coarser) down to lastLevel (finer) of the neighbour's prepared frame
    // (slot) against the current frame's, propagating each level's vectors to the next finer one.
    void searchLevelsCpu(int64_t neighbourSlot, int64_t currentSlot, MotionBlock* const* levelBlocks,
                         int64_t firstLevel, int64_t lastLevel, GrowingMemoryStack* stack);

    // ---- Motion search on the GPU (defined with the GPU stages) ----
    //
    // The finest levels go to the device of the calling thread's slot: levels 0 .. gpuTop, where gpuTop
    // is the largest level with at least minLevelBlocks blocks (-1 when none has, or when minLevelBlocks
    // is 0: a slot without that limit does no motion search).
    int64_t gpuMotionTop(uint64_t minLevelBlocks) const;
    // Pushes one frame of device planes for the current frame's levels 0 .. gpuTop through scope and
    // uploads them; levels[l] receives level l's plane, positioned at its first pixel with the host
    // plane's layout. A GPUError passes on (the frame stays pushed when only the upload failed).
    void uploadCurrentLevelsGpu(int64_t currentSlot, int64_t gpuTop, GPUStackScope& scope, GPUBuffer* levels);
    // Searches levels gpuTop .. 0 of the neighbour's prepared frame on the device, as searchLevelsCpu
    // does, starting from the predictions of level gpuTop's records (zero when it is the coarsest level),
    // and writes level 0's vectors, errors and positions into its records. 1 on success; 0 after a
    // GPUError (gpuFailed set, level 0's records untouched, device and host scratch released).
    int32_t searchLevelsGpu(int64_t neighbourSlot, int64_t currentSlot, MotionBlock* const* levelBlocks,
                            const GPUBuffer* currentLevels, int64_t gpuTop, GrowingMemoryStack* stack,
                            GPUMemoryStack& slotStack);

    // ---- Compensation (MotionCompensation.cpp) ----

    // Re-assembles the neighbour in the current frame's geometry from the level-0 vectors into output
    // (allocated like the neighbour) and writes the gain and mean differences of stats.
    void compensateFrame(const Image* neighbour, Image* output, const MotionBlock* blocks, int64_t blocksWide,
                         int64_t blocksHigh, NeighbourMotionStats* stats, GrowingMemoryStack* stack);

    // ---- Fields, in order ----

    std::atomic<uint8_t> stopFlag;
    TerminateNotifier* notifier; // the engine's; may be null
    FilterEngine* engine;        // whose progress the runs add to
    float progressShare;
    FieldMotionState states[2]; // [0] progressive frames and field 1, [1] field 2
    FieldMotionState* current;  // chosen at the start of every run
    uint8_t dustAndScratches;
    const float* currentMeans[3]; // block means of the current frame, per colour plane
    int64_t currentSlot;          // the current frame's prepared frame in the current state; -1 none
    std::atomic<int64_t> nextWorkItem;
    std::atomic<int64_t> activeWorkers;
    ZICriticalSection deviceLocks[kMotionDeviceLocks];
    std::atomic<uint8_t> gpuFailed;
};

// ---- Block motion search (MotionSearch.cpp) ----

// Searches blocks of one level until the shared counter passes blockCount; returns the last counter
// value. Runs on the worker and on its extra search threads.
int64_t searchBlocksCpu(TemporalFilterContext* context, const PlaneView& neighbour, const PlaneView& current,
                        int64_t blockCount, std::atomic<int64_t>* counter, MotionBlock* blocks);
// Prefetch hint for 16 rows.
void prefetchBlockRows(const uint8_t* p, int64_t stride);

// ---- Compensation (MotionCompensation.cpp) ----

// The 32 x 32 tent weights w(i, j) = t(i) t(j) / 16, t(k) = 16 - |k - 16|, in the three accumulator types.
struct BlendWeightFuncs {
    BlendWeightFuncs();
    ~BlendWeightFuncs();
    BlendWeightFuncs(const BlendWeightFuncs&) = delete;
    BlendWeightFuncs& operator=(const BlendWeightFuncs&) = delete;

    int16_t* weights16;  // 8-bit frames
    int32_t* weights32;  // 16-bit frames
    float* weightsFloat; // float frames
};
// The process-wide tables, created on first use.
const BlendWeightFuncs& blendWeights();

// accumulator(row i, column + j) += source(i, j) x w(i, j) over the 32 x 32 window; rows: the accumulator
// row table positioned at the window's top row (row pointers to int16, int32 or float elements).
void accumulateTent8u(const uint8_t* source, int64_t sourceStride, const int16_t* weights,
                      uint8_t* const* rows, int64_t column);
void accumulateTent16u(const uint16_t* source, int64_t sourceStride, const int32_t* weights,
                       uint8_t* const* rows, int64_t column);
void accumulateTent32f(const float* source, int64_t sourceStride, const float* weights, uint8_t* const* rows,
                       int64_t column);

// One output row from an accumulator row and its reciprocal row.
void normalizeRow8u(const int16_t* accumulator, const uint16_t* reciprocal, uint8_t* out, int64_t width);
void normalizeRow16u(const int32_t* accumulator, const uint32_t* reciprocal, uint16_t* out, int64_t width);
void normalizeRow32f(const float* accumulator, const float* reciprocal, float* out, int64_t width);

// Compensates one colour plane (see compensateFrame). statistics: gain, meanDiff, meanDiffGained.
void compensatePlane(TemporalFilterContext* context, const void* neighbourPlane, void* outputPlane,
                     int64_t width, int64_t height, int32_t depthKind, const MotionBlock* blocks,
                     int64_t blocksWide, int64_t blocksHigh, PlaneView* ring, uint8_t** rowTable,
                     const float* currentMeans, float* outputMeans, float statistics[3]);

// ---- Worker threads of the driver (MotionDriver.cpp) ----

// Mode 0: a motion worker; 1: a block-search thread of one level; 2: the compensation of one colour plane.
class vF16s2 : public ZIThread {
public:
    vF16s2(int32_t mode, TemporalFilterContext* context, int64_t groupIndex);
    void run() override;

    int32_t mode;
    TemporalFilterContext* context;
    // Mode 0.
    GrowingMemoryStack* stack = nullptr;
    Image* const* neighbours = nullptr;
    const Image* currentImage = nullptr;
    Image** outputs = nullptr;
    NeighbourMotionStats* stats = nullptr;
    // Mode 1.
    const PlaneView* neighbourLevel = nullptr;
    const PlaneView* currentLevel = nullptr;
    int64_t blockCount = 0;
    std::atomic<int64_t>* blockCounter = nullptr;
    MotionBlock* blocks = nullptr;
    // Mode 2.
    const void* neighbourPlane = nullptr;
    void* outputPlane = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    int32_t depthKind = 0;
    const MotionBlock* levelZeroBlocks = nullptr;
    int64_t blocksWide = 0;
    int64_t blocksHigh = 0;
    PlaneView* ring = nullptr;
    uint8_t** rowTable = nullptr;
    const float* currentMeans = nullptr;
    float* outputMeans = nullptr;
    float* statistics = nullptr;
};
