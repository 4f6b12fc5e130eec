// The noise filter engine: the one object through which every filtering user runs the filter. Each
// owner (a filter instance, the editing task and its job thread, the thumbnail model, the benchmark)
// holds one engine together with its own noise profile and settings and wires the three together. The
// engine keeps what survives from frame to frame: the per-channel parameter blocks, the brightness
// tables, the noise-level adaptation state, the tile layouts, the motion context, the workers' scratch
// stacks, the compensated neighbour frames and the self-tuning records of its two stages.
//
// It owns everything it creates and nothing it is given. It is not thread-safe as a whole: one owner
// drives it at a time, and inside a job it hands work to its own worker threads (EngineJobs.h). Only
// requestStop may be called from another thread at any time.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/GPUBuffer.h"
#include "core/Interpolator.h"
#include "core/MemoryStack.h"
#include "core/PreciseTimer.h"
#include "kernels/BandFilter.h"
#include "kernels/TerminateNotifier.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"

class Image;
class exf1gx;
class jnu1az;
class ghfq15;
class zxv12u;
class TemporalFilterContext;
class GPUMemoryStack;
struct TileKeepRect;

// One of the engine's three per-channel parameter blocks: 46 four-byte slots that the stage kernels
// read instead of the settings.
using ChannelParams = BandFilterParams;

// Worker slots of one stage: the thread that drives the stage works too (stack 0, no entry), worker i
// runs on processor i + 1 with memory stack i + 1.
inline constexpr int64_t kEngineWorkerSlots = 127;
inline constexpr int64_t kEngineWorkerStacks = 128;
// Neighbour frames of the largest window.
inline constexpr int64_t kMaxNeighbours = 2 * kMaxTemporalRadius;
// Frames and areas below this size on either side are never filtered.
inline constexpr int64_t kMinFilterExtent = 48;

// The per-frame noise-level adaptation state, copied as a whole in and out of the engine.
struct AutoTuneState {
    int64_t countdown;       // frames until the next noise-level check; 1: this frame is checked
    int64_t lastFrameTime;   // frame number of the previous frame job; INT64_MAX when none was given
    float gains[3];          // noise-level gain of channels 0, 1, 2
    float frameRepeatFactor; // source frames per distinct picture (1 for ordinary footage)

    // countdown 1, lastFrameTime INT64_MAX, gains 1, frameRepeatFactor 1.
    void reset();
};

// The self-tuning of the work split of one stage over a cycle of 100 frames.
struct StageTuning {
    int64_t cycle;      // frame position 0..99 in the tuning cycle
    int64_t warmUps;    // repeats left for the first candidate
    int64_t lastChoice; // candidate of the previous frame, -1 initially
    int64_t choice;     // candidate of this frame
    int64_t bestChoice;
    int64_t bestTime; // microseconds, INT64_MAX at the start of a cycle
    int64_t slots;    // GPU slots in force when the cycle began
    int64_t workers;  // workers in force when the cycle began

    // Everything 0 except warm-ups 2, last choice -1 and best time INT64_MAX.
    void reset();
};

// What the motion stage leaves per neighbour frame, in processing order.
struct NeighbourMotionStats {
    float gain[3];           // mean ratio of the neighbour's block means to the current frame's
    float meanDiff[3];       // mean absolute difference of the per-block means
    float meanDiffGained[3]; // the same after dividing the neighbour's means by gain
    float meanSad;           // mean match error of the reliable level-0 blocks, / 256
    int64_t meanVectorX;
    int64_t meanVectorY;
    uint8_t checkRepeat; // input: 1 when repeatSad is wanted
    int64_t repeatSad;   // change measure towards the current frame; -1 when not measured
};

// The engine reaches the motion context only through these operations, installed together with the
// context by the code that creates it (the context's type belongs to the motion stage).
struct TemporalContextOps {
    void (*requestStop)(TemporalFilterContext* context);
    void (*clearGpuFailure)(TemporalFilterContext* context);
    void (*destroy)(TemporalFilterContext* context);
};

class FilterEngine {
public:
    // Everything zeroed, the working profile empty, autoTune reset, both tuning records reset, all
    // pointers null. Allocates nothing else.
    FilterEngine();
    // releaseResources, then the working profile goes.
    ~FilterEngine();
    FilterEngine(const FilterEngine&) = delete;
    FilterEngine& operator=(const FilterEngine&) = delete;

    // ---- Wiring (every owner calls all three right after construction) ----

    void setProfile(NoiseProfile* p) { profile = p; }
    void setDefaultChannelParams(const ChannelParams* table) { defaultChannelParams = table; }
    void setFilterSettings(FilterSettings* s) { settings = s; }

    // ---- Around a job ----

    // Progress of the running job back to 0; owners call it before starting a job thread.
    void resetProgress();
    // The running job's progress fraction, 0..1 (defined with the work estimates).
    float progress() const;
    // Adds to the progress fraction; workers call it concurrently (display value only).
    void addProgress(float delta);
    // Sets the stop flag (and the motion context's); the job ends at its next cancel check. Any
    // thread, any time.
    void requestStop();
    // The cancel check of every engine loop: asks the outside notifier first (a yes latches the stop
    // flag), then answers whether the stop flag is set.
    bool cancelCheck();
    // The cancel check that ends a stage: throws ProcessingError::Stopped when stopped.
    void throwIfStopped();
    // Copy autoTune out (defined with the work estimates) and in.
    void getAutoTuneState(AutoTuneState& out) const;
    void setAutoTuneState(const AutoTuneState& state);
    // Copies the current profile into the working profile, and back.
    void loadWorkingProfile();
    void storeWorkingProfile();
    // Clears gpuStageFailed and the motion context's failure flag.
    void clearGpuFailure();
    // Frees the owned objects (layouts, motion context, temporal output, compensated frames, worker
    // stacks) and nulls their pointers; the engine stays usable. Harmless when nothing is held.
    void releaseResources();
    // The 128 worker stacks, created on first use.
    GrowingMemoryStack* ensureWorkerStacks();

    // ---- Host frame pipeline (FramePipeline.cpp) ----

    // Starts the frame job on its own thread and returns at once. window: 2r + 1 frames in time order,
    // the current one in the middle; frameTime: the current frame's number, INT64_MAX when none.
    void startFrameJob(Image** window, Image* output, int64_t frameTime);
    // The caller's thread, while the job runs: hands the next incoming frame to the motion stage's cache
    // once the job has set its window up (waits at most 3 s).
    void prepareNextFrame(Image* next);
    // Waits for the frame job: 1 the output holds the frame to show, 0 stopped or failed.
    uint8_t waitFrameJob();
    // Job kind FilterFrame: one frame from its window.
    uint8_t filterFrameJob(Image** window, Image* output, int64_t frameTime);
    // One frame or field of the frame job: frames in time order (2r + 1), firstPass 1 for a progressive
    // frame or the first field.
    uint8_t filterField(Image** frames, Image* output, int64_t frameTime, uint8_t firstPass);
    // The motion context, created on first use with the given progress share (0.25 frame pipeline, 0.5
    // preview) together with its operations, and given the engine's notifier.
    TemporalFilterContext* ensureTemporalContext(float progressShare);

    // ---- Temporal preview (TemporalPreview.cpp) ----

    // The per-frame gains the host pipeline would use for this frame (measured once per frame and
    // profile); returns the third gain.
    float prepareAutoFineTune(Image* current);
    // The motion-compensated temporal stage over a window of 2R + 1 area images (time order, the current
    // one in the middle) into output and the noise-scale plane. pairRepeatFlags (2R bytes) and
    // inverseRepeatFactor may be null. False on a window mismatch, a stop or a failed stage.
    bool filterTemporalPreview(Image** frames, Image* output, float* noiseScale, uint8_t* pairRepeatFlags,
                               float* inverseRepeatFactor);

    // ---- Noise-level adaptation (NoiseAdaptation.cpp; applyGains in NoiseMaps.cpp) ----

    // brightnessTables from the profile's equalizer, scaled by autoTune's gains when useGains is set.
    void applyGains(uint8_t useGains);
    // Measures the frame's noise against the profile in flat 32 x 32 cells. Modes 0 and 1 fine-tune the
    // profile's equalizer (1 is the stricter); mode 2 writes three channel gains to gainsOut (-1 for a
    // channel without samples) and leaves the profile alone. reference: an earlier copy of the same
    // picture, or null. stacks: kEngineWorkerStacks stacks, or null for local ones. True when every cell
    // was processed without a stop.
    bool autoFineTune(Image* frame, int32_t mode, Image* reference, float* gainsOut,
                      GrowingMemoryStack* stacks);
    // Job kind AreaNoiseLevel: the per-thread cell loop of autoFineTune. 1 done, 0 stopped.
    uint8_t measureAreaNoiseLevel(const Image* source, const Image* reference, int32_t tuneMode,
                                  GrowingMemoryStack* stack);

    // ---- Profile building and fine-tuning (ProfileBuilding.cpp) ----

    // Measures the area in every colour plane and colour-model channel and makes it the profile's
    // statistics, tolerance tables and noise sample; resetEqualizer 1 also restarts the equalizer at the
    // area's brightness. False (profile unchanged) when a stop was requested or the area is empty.
    bool buildProfile(const Image* area, uint8_t resetEqualizer);
    // The 51-entry tolerance table of a plane against its area statistics (half-overlapping 32 x 32
    // windows); floorFlag 1 raises each entry to at least the synthetic-noise reference's.
    static void computeAftNoiseParams(const float* plane, int64_t width, int64_t height,
                                      const NoiseStatistics& areaBlock, float* table, uint8_t floorFlag,
                                      GrowingMemoryStack* stack);
    // buildProfile again from the profile's stored noise sample; the equalizer keeps its points.
    bool rebuildProfileFromSample();
    // Noise level and per-channel uniformity of a selected area.
    void analyzeAreaChannels(const Image* area, uint8_t uniform[3], float* noiseLevel);
    // Files the area's noise, relative to the profile's, into the equalizer at the area's brightness.
    // False (nothing changed) when a stop was requested, the area is under 16 pixels a side, or the
    // profile has no usable noise level to compare with.
    bool fineTune(const Image* area, GrowingMemoryStack* stack);

    // ---- Uniform-area search (FlatAreaSearch.cpp) ----

    // The best uniform square of the frame (quick 1: one size, 18 % of the width). A FindFlatAreaError
    // value; the outputs are written only when an area was found.
    int32_t findFlatArea(const Image* frame, uint8_t quick, int64_t* x, int64_t* y, int64_t* width,
                         int64_t* height);
    // The frame's typical texture energy per brightness bin of 32 levels; false when a job failed.
    bool measureTextureCurve(const Image* frame, LinearInterpolator<double>* curve);

    // ---- Frequency images (FrequencyImages.cpp) ----

    // Band images of the source into the given outputs (mode 0: levels 0-2 of one channel as three
    // planes; mode 1: one combined plane per channel). False for a source under 48 pixels (outputs
    // untouched) or when a worker failed.
    bool buildFrequencyImages(const Image* source, Image* output0, Image* output1, Image* output2,
                              uint8_t mode, uint8_t levels);
    // Display range of each of the image's three float planes.
    void computeQuantiles(const Image* image, float low[3], float high[3], uint8_t mode);

    // ---- Channel parameter set-up (ChannelParams.cpp) ----

    // Fills channelParams, spatialTileSize and spatialTileOverlap from the settings, the profile, the
    // default table and autoTune's frameRepeatFactor; allLevels 1 forces five levels.
    void setUpChannelParams(uint8_t allLevels);

    // ---- Work estimates and progress accessors (WorkEstimates.cpp) ----
    // settings null: the engine's own.

    int64_t autoFineTuneWork(int64_t width, int64_t height) const;
    int64_t autoFineTuneWorkForImage(const Image& image) const;
    int64_t findAreaWorkForImage(const Image& image) const;
    int64_t autoBuildProfileWorkForImage(const Image& image) const;
    int64_t buildProfileWorkForImage(const Image& image) const;
    int64_t spatialWork(int64_t width, int64_t height, uint8_t mono, const FilterSettings* s) const;
    int64_t spatialWorkForImage(const Image& image, const FilterSettings* s) const;
    int64_t temporalWork(int64_t width, int64_t height, const FilterSettings* s) const;
    int64_t temporalWorkForImage(const Image& image, const FilterSettings* s) const;

    // ---- Stage dispatch and tile jobs (EngineJobs.cpp) ----

    // One thread's share of the spatial stage: the GPU form when a slot is free, then the CPU form for
    // the tiles left. 1 when this thread's part finished, 0 when stopped or failed.
    uint8_t spatialStageDispatch(const Image* source, const Image* unfiltered, Image* output,
                                 const float* noiseScale, Image* detail0, Image* detail1, Image* detail2,
                                 uint8_t mode, jnu1az* layout, GrowingMemoryStack* stack);
    // The same for the temporal stage.
    uint8_t temporalStageDispatch(const Image* source, Image* output, float* noiseScale, jnu1az* layout,
                                  GrowingMemoryStack* stack);
    // Band images of every tile of the layout into the present detail images; 1 done, 0 stopped.
    uint8_t bandImagesJob(const Image* source, Image* detail0, Image* detail1, Image* detail2, uint8_t mode,
                          uint8_t levels, jnu1az* layout, GrowingMemoryStack* stack);
    // Texture histogram by brightness over the tiles of the layout; 1 done, 0 stopped.
    uint8_t textureHistogramJob(const Image* source, double* binSums, uint64_t* binCounts, int64_t binCount,
                                jnu1az* layout, GrowingMemoryStack* stack);

    // ---- Temporal stage (TemporalStage.cpp; buildNoiseMapsCpu in NoiseMaps.cpp) ----

    // Averages the current frame with the compensated neighbours over the tiles of layout (set up for
    // the current frame's size) on the filter threads: output becomes a float image of the frame's shape
    // on the 0..255 scale, noiseScale (width x height, may be null) the factor by which the averaging
    // lowered the noise. stacks: kEngineWorkerStacks stacks, or null for the engine's own. False when a
    // stop ended some share, or the frame or layout cannot be processed (then nothing is written).
    bool runTemporalStage(const Image* current, Image* output, float* noiseScale, jnu1az* layout,
                          GrowingMemoryStack* stacks);
    // Claims tiles until none is left; throws ProcessingError::Stopped on a stop. A tile is written
    // whole or not at all.
    void temporalStageCpu(const Image* current, Image* output, float* noiseScale, jnu1az* layout,
                          GrowingMemoryStack* stack);

    // Row work of the temporal stage over a rectangle of rows of length rowLength. A source plane is an
    // image plane of depth kind 0, 1 or 2 and row pitch imageWidth, read from (column, row); its 16-bit
    // samples count 1/257 each, so every value is on the 0..255 scale (another depth kind does nothing).
    // The float rows that carry no pitch are packed (pitch rowLength); weights are read from
    // (weightColumn, weightRow) of rows weightPitch apart.

    // out = in - s x source.
    static void subtractSourceRows(const void* source, int32_t depthKind, int64_t imageWidth, int64_t column,
                                   int64_t row, const float* in, float* out, int64_t rowLength,
                                   int64_t rowCount, float s);
    // acc += s x source x weight.
    static void accumulateWeightedSourceRows(const void* source, int32_t depthKind, int64_t imageWidth,
                                             int64_t column, int64_t row, const float* weights,
                                             int64_t weightPitch, int64_t weightColumn, int64_t weightRow,
                                             float* acc, int64_t rowLength, int64_t rowCount, float s);
    // plane (float, pitch imageWidth, from (column, row)) = numerator / (denominator + e).
    static void divideRowsIntoPlane(const float* numerator, float* plane, int64_t imageWidth, int64_t column,
                                    int64_t row, const float* denominator, float e, int64_t rowLength,
                                    int64_t rowCount);
    // sums = weight; squares = s x weight^2.
    static void startWeightSums(const float* weights, int64_t weightPitch, int64_t weightColumn,
                                int64_t weightRow, float* sums, float* squares, int64_t rowLength,
                                int64_t rowCount, float s);
    // sums += weight; squares += s x weight^2.
    static void addWeightSums(const float* weights, int64_t weightPitch, int64_t weightColumn,
                              int64_t weightRow, float* sums, float* squares, int64_t rowLength,
                              int64_t rowCount, float s);
    // Weights of the noise maps at pyramid level 0-4: map r = sum over planes k of a[r][k] x the squared
    // brightness-table value of plane k, from the colour model's variance matrix and the profile's noise.
    void noiseMapWeights(int64_t level, float (&a)[3][3]) const;
    void buildNoiseMapsCpu(const float* in0, const float* in1, const float* in2, int64_t width,
                           int64_t height, const float* noiseScale, float* out0, float* out1, float* out2,
                           int64_t levelOffset, int64_t levelCount, GrowingMemoryStack* stack);

    // ---- Spatial stage and editor filtering jobs ----
    // built with the spatial stage

    // Claims tiles until none is left; throws ProcessingError::Stopped on a stop.
    void spatialStageCpu(const Image* input, const Image* unfiltered, Image* output, const float* noiseScale,
                         Image* detail0, Image* detail1, Image* detail2, uint8_t mode, jnu1az* layout,
                         GrowingMemoryStack* stack);
    // One tile in float planes: for channel slots 0, 1, 2 its input, unfiltered and output plane.
    void spatialFilterTileCpu(float* in0, float* unfiltered0, float* out0, float* in1, float* unfiltered1,
                              float* out1, float* in2, float* unfiltered2, float* out2,
                              const float* noiseScale, float* detail0, float* detail1, float* detail2,
                              uint8_t mode, const TileKeepRect& keep, int64_t tileWidth, int64_t tileHeight,
                              uint8_t mono, float progressIncrement, GrowingMemoryStack* stack,
                              TerminateNotifier* const* notifier);

    // ---- Stages and noise maps on a GPU (the GPU layer defines these, src/gpu/stages/) ----
    // For a worker that holds a GPU slot; slotStack is the slot's device memory. Device failures throw
    // GPUError.

    // The GPU form of spatialStageCpu: claims the largest tiles the slot's memory share holds (a tile's
    // whole sub-tree with it) until none fits, and writes them as the CPU form does. Throws
    // ProcessingError::Stopped on a stop; any exception gives the tile in hand back to the layout (with its
    // progress) before it passes on.
    void spatialStageGpu(const Image* input, const Image* unfiltered, Image* output, const float* noiseScale,
                         Image* detail0, Image* detail1, Image* detail2, uint8_t mode, jnu1az* layout,
                         GrowingMemoryStack* stack, GPUMemoryStack& slotStack);
    // One tile of width x height in device planes, as spatialFilterTileCpu; the detail buffers are the
    // host's (5 planes of the tile each, or null) and receive the tile's band details. staging is a
    // device plane of the tile's size for the detail downloads. Returns early on a stop.
    void spatialFilterTileGpu(GPUBuffer in0, GPUBuffer unfiltered0, GPUBuffer out0, GPUBuffer in1,
                              GPUBuffer unfiltered1, GPUBuffer out1, GPUBuffer in2, GPUBuffer unfiltered2,
                              GPUBuffer out2, GPUBuffer noiseScale, float* detail0, float* detail1,
                              float* detail2, uint8_t mode, int64_t tileWidth, int64_t tileHeight,
                              uint8_t mono, GPUBuffer staging, const GPUBuffer* sadTables,
                              float progressIncrement, GPUMemoryStack& slotStack,
                              TerminateNotifier* const* notifier);
    // The GPU form of temporalStageCpu: claims the largest tiles the slot's memory share holds (none
    // smaller than one finest buffer per CPU worker unless the GPU works alone) until none fits, and
    // writes them as the CPU form does. Throws ProcessingError::Stopped on a stop; any exception gives
    // the tile in hand back to the layout before it passes on.
    void temporalStageGpu(const Image* current, Image* output, float* noiseScale, jnu1az* layout,
                          GrowingMemoryStack* stack, GPUMemoryStack& slotStack);
    // buildNoiseMapsCpu on device planes; an empty buffer (handle 0, offset 0) stands for a null plane.
    // Reads the brightness tables uploaded by uploadBrightnessTablesGpu.
    void buildNoiseMapsGpu(GPUBuffer in0, GPUBuffer in1, GPUBuffer in2, int64_t width, int64_t height,
                           GPUBuffer noiseScale, GPUBuffer out0, GPUBuffer out1, GPUBuffer out2,
                           int64_t levelOffset, int64_t levelCount, GPUMemoryStack& stack);
    // The three brightness tables into the constant tables 0-2 of the slot's math kernel set.
    void uploadBrightnessTablesGpu() const;

    bool filterImage(const Image* input, const Image* unfiltered, Image* output, int32_t outputDepth,
                     const float* noiseScale, Image* detail0, Image* detail1, Image* detail2, uint8_t mode);
    bool filterViewerImage(const Image* input, Image* output, int32_t outputDepth);
    // The tile edge a preview area is aligned to; also stored as spatialTileSize.
    int64_t areaAlignment(uint8_t allLevels);

    // ---- Fields, in order ----

    std::atomic<float> progressValue; // fraction 0..1 of the running job
    // Share of the frame the running stage adds to progress: 1.0 spatial alone, 0.25 temporal, 0.5 the
    // spatial stage after a temporal one. Set by the driver before its workers start.
    float stageWeight;
    std::atomic<uint8_t> stopRequested;   // cleared at the start of every frame job
    TerminateNotifier* terminateNotifier; // not owned, may be null; set by the owner
    exf1gx* workers[kEngineWorkerSlots];  // job threads of the running stage
    std::atomic<int64_t> cpuStageRunners; // workers inside the current stage on the CPU
    std::atomic<int64_t> gpuStageRunners; // ... and on a GPU
    PreciseTimer temporalCpuTimer;
    PreciseTimer temporalGpuTimer;
    PreciseTimer spatialCpuTimer;
    PreciseTimer spatialGpuTimer;
    PreciseTimer frameTimer;
    // [channel][level][brightness 0..256]: squared noise multiplier.
    float brightnessTables[3][5][257];
    ChannelParams channelParams[3]; // luminance (channel 0) and the two colour channels
    int64_t spatialTileSize;
    int64_t spatialTileOverlap;
    NoiseProfile* profile; // not owned
    NoiseProfile workingProfile;
    const ChannelParams* defaultChannelParams; // not owned
    FilterSettings* settings;                  // not owned
    AutoTuneState autoTune;
    exf1gx* frameJob; // the frame job while one runs
    // Published after temporalContextOps; requestStop reads it from any thread.
    std::atomic<TemporalFilterContext*> temporalContext;
    const TemporalContextOps* temporalContextOps; // installed with temporalContext
    ghfq15* temporalLayout;
    zxv12u* spatialLayout;
    NeighbourMotionStats neighbourStats[kMaxNeighbours];
    GrowingMemoryStack* workerStacks; // kEngineWorkerStacks of them, or null
    Image* compensatedNeighbours[kMaxNeighbours];
    uint8_t neighbourExcluded[kMaxNeighbours];
    Image* temporalOutput;
    int64_t lastWidth; // geometry of the previous frame job; 0 forces a rebuild
    int64_t lastHeight;
    int64_t lastDepthKind;
    uint32_t appliedProfileChecksum;
    uint32_t appliedSettingsChecksum;
    StageTuning spatialTuning;
    PreciseTimer spatialTuningTimer;
    StageTuning temporalTuning;
    PreciseTimer temporalTuningTimer;
    uint32_t autoTuneKey;
    int64_t autoTuneScratch[58];
    std::atomic<uint8_t> gpuStageFailed;
    // 0 no frame job, 1 started, 2 running a temporal stage that accepts prepared incoming frames.
    std::atomic<int32_t> frameJobState;
};

// Counts a worker out of a stage on every way out of it: the last one to leave restarts the stage's
// timer, so the timer measures the time between stage runs.
struct StageRunGuard {
    std::atomic<int64_t>* runners; // cpuStageRunners or gpuStageRunners, already counted up
    PreciseTimer* timer;           // one of the engine's four stage timers

    StageRunGuard(std::atomic<int64_t>* r, PreciseTimer* t) : runners(r), timer(t) {}
    ~StageRunGuard() { release(); }
    StageRunGuard(const StageRunGuard&) = delete;
    StageRunGuard& operator=(const StageRunGuard&) = delete;
    void release() {
        if (runners == nullptr) return;
        if (runners->fetch_sub(1) == 1) timer->restart();
        runners = nullptr;
    }
};

// ---- Window checks, field views, level count (FilterEngine.cpp) ----

// True when frames 1 … 2 × radius are alike frame 0 (allocated, size, mono, depth, scan type, gamma).
// At the first that differs the "Incorrect Input Data" report goes to the error console when a label is
// given, and the answer is false. Radius 0: true.
bool checkFrameWindow(Image* const* frames, int64_t radius, const char* label);

// A view of field 1 or 2 of a frame whose fields are stored as two halves (scan type 3): the field's rows
// of the frame's planes, attached without copying; it keeps the frame's signature and gamma and gets
// the field number as its scan type. Field 1 is the upper half.
void attachFieldView(const Image& frame, int32_t field, Image& view);

// Level count of the spatial stage: 5 in mode 1, else from the highest level with a reduction amount
// (TuningAssistFilterSettings' while an assist is in force), at least 3.
int64_t activeLevelCount(const FilterSettings& settings, uint8_t mode);

// True when Mix with Original changes the spatial stage's result: it is on and some amount is not 1.0 (a
// NaN amount counts as one that differs).
bool mixingActive(const FilterSettings& settings);
// True when a tuning assist replaces the spatial settings by TuningAssistFilterSettings: the temporal
// filter on, and Noise Level Tuning Assist, or Slow Shutter with Slow Shutter Tuning Assist.
bool tuningAssistInForce(const FilterSettings& settings);

// Result of findFlatArea.
enum FindFlatAreaError : int32_t {
    kFlatAreaFound = 0,      // a uniform, unclipped area of at least 128 x 128
    kFlatAreaNone = 1,       // frame too small, or no candidate scored
    kFlatAreaSmall = 2,      // uniform and unclipped, but under 128 wide or high
    kFlatAreaNotUniform = 3, // some colour-model channel is not uniform
    kFlatAreaClipped = 4,    // uniform, but some colour plane is clipped
    kFlatAreaStopped = 5,    // stopped, or the texture measurement failed
};

// ---- Shared by the jobs (FilterEngine.cpp) ----

// Threads of a filtering or a measuring job: the configured count, at least the calling thread and at
// most one per worker stack.
int64_t filterJobThreads();
int64_t analysisJobThreads();
// The profile's colour model as an index into the colour-model tables; none or one outside them counts
// as model 0.
int32_t profileColorModel(const NoiseProfile* profile);

// ---- Channel set-up tables (ChannelParams.cpp) ----

// Tile class (1-4) by colour model, Spatial Quality Mode and channel.
extern const int64_t kTileClassTable[3][3][3];
// Spatial tile size and overlap by tile class (row 0 = class 1) and level count (3, 4, 5).
extern const int64_t kSpatialTileSize[4][3];
extern const int64_t kSpatialTileOverlap[4][3];

// ---- Repeat factors for slow-shutter footage (WorkEstimates.cpp) ----

int64_t slowShutterFactor(const FilterSettings& settings, float detectedRate);
int64_t slowShutterDustFactor(const FilterSettings& settings, float detectedRate);
