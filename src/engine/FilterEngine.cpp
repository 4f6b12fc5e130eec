/*
 * Keeps the engine's lifetime state. Its tuning records start from reset values, and progress is
 * one shared atomic that jobs add to. The stop flag latches once requestStop or the outside
 * notifier sets it, and cancelCheck and throwIfStopped read it for the stages. requestStop,
 * clearGpuFailure and releaseResources also reach the temporal context through its operations
 * table while one exists. The free helpers check that a frame window matches, view one field of a
 * frame, count the filter levels in use and bound the thread counts.
 */
#include "engine/FilterEngine.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "core/ErrorReport.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/TileLayout.h"
#include "image/ColorModel.h"
#include "image/Image.h"

void AutoTuneState::reset() {
    countdown = 1;
    // lastFrameTime starts at INT64_MAX, so any measured frame time compares lower; the gains and
    // the repeat factor start at a neutral 1.
    lastFrameTime = INT64_MAX;
    gains[0] = gains[1] = gains[2] = 1.0f;
    frameRepeatFactor = 1.0f;
}

void StageTuning::reset() {
    cycle = 0;
    // Two warm-up rounds come before timing, lastChoice -1 matches no choice, and bestTime
    // INT64_MAX lets the first timed run become the best.
    warmUps = 2;
    lastChoice = -1;
    choice = 0;
    bestChoice = 0;
    bestTime = INT64_MAX;
    slots = 0;
    workers = 0;
}

FilterEngine::FilterEngine()
    : progressValue(0.0f), stageWeight(0.0f), stopRequested(0), terminateNotifier(nullptr), workers{},
      cpuStageRunners(0), gpuStageRunners(0), brightnessTables{}, channelParams{}, spatialTileSize(0),
      spatialTileOverlap(0), profile(nullptr), defaultChannelParams(nullptr), settings(nullptr), autoTune{},
      frameJob(nullptr), temporalContext(nullptr), temporalContextOps(nullptr), temporalLayout(nullptr),
      spatialLayout(nullptr), neighbourStats{},
      workerStacks(nullptr), compensatedNeighbours{}, neighbourExcluded{}, temporalOutput(nullptr),
      lastWidth(0), lastHeight(0), lastDepthKind(0), appliedProfileChecksum(0),
      appliedSettingsChecksum(0), spatialTuning{}, temporalTuning{}, autoTuneKey(0), autoTuneScratch{},
      gpuStageFailed(0), frameJobState(0) {
    // The initializer list zeroes these records, and reset then puts in their real starting
    // values.
    autoTune.reset();
    spatialTuning.reset();
    temporalTuning.reset();
}

FilterEngine::~FilterEngine() {
    releaseResources();
}

void FilterEngine::resetProgress() {
    progressValue.store(0.0f, std::memory_order_relaxed);
}

void FilterEngine::addProgress(float delta) {
    // A relaxed add is enough because jobs on every thread add to one counter and only the sum is
    // read.
    progressValue.fetch_add(delta, std::memory_order_relaxed);
}

void FilterEngine::requestStop() {
    // The flag is set before the temporal context is told, so stages polling cancelCheck see the
    // stop as well.
    stopRequested.store(1, std::memory_order_release);
    TemporalFilterContext* context = temporalContext.load(std::memory_order_acquire);
    if (context != nullptr && temporalContextOps != nullptr) temporalContextOps->requestStop(context);
}

bool FilterEngine::cancelCheck() {
    TerminateNotifier* notifier = terminateNotifier;
    // Once the outside notifier says stop the flag stays set, so later calls return true whatever
    // the notifier says.
    if (notifier != nullptr && notifier->shouldStop()) stopRequested.store(1, std::memory_order_release);
    return stopRequested.load(std::memory_order_acquire) != 0;
}

void FilterEngine::throwIfStopped() {
    // Thrown by value; dispatchStage and the job threads catch it and turn it into a result of 0.
    if (cancelCheck()) throw ProcessingError::Stopped;
}

void FilterEngine::setAutoTuneState(const AutoTuneState& state) {
    autoTune = state;
}

void FilterEngine::loadWorkingProfile() {
    // With no profile neither copy is made.
    if (profile != nullptr) workingProfile = *profile;
}

void FilterEngine::storeWorkingProfile() {
    if (profile != nullptr) *profile = workingProfile;
}

void FilterEngine::clearGpuFailure() {
    gpuStageFailed.store(0, std::memory_order_relaxed);
    TemporalFilterContext* context = temporalContext.load(std::memory_order_acquire);
    if (context != nullptr && temporalContextOps != nullptr) temporalContextOps->clearGpuFailure(context);
}

void FilterEngine::releaseResources() {
    // Each pointer is nulled after delete, so a second call, such as the destructor's after an
    // explicit one, frees nothing twice.
    delete spatialLayout;
    spatialLayout = nullptr;
    delete temporalLayout;
    temporalLayout = nullptr;
    // The context is swapped out atomically first, so later loads in requestStop and
    // clearGpuFailure find null.
    TemporalFilterContext* context = temporalContext.exchange(nullptr, std::memory_order_acq_rel);
    if (context != nullptr && temporalContextOps != nullptr) temporalContextOps->destroy(context);
    delete temporalOutput;
    temporalOutput = nullptr;
    for (Image*& image : compensatedNeighbours) {
        delete image;
        image = nullptr;
    }
    if (workerStacks != nullptr) {
        for (int64_t i = 0; i < kEngineWorkerStacks; ++i) workerStacks[i].freeAll();
        delete[] workerStacks;
        workerStacks = nullptr;
    }
}

GrowingMemoryStack* FilterEngine::ensureWorkerStacks() {
    // Allocated on first use and kept until releaseResources; stack i serves the thread running
    // share i.
    if (workerStacks == nullptr) workerStacks = new GrowingMemoryStack[kEngineWorkerStacks];
    return workerStacks;
}

// ---- Window checks, field views, level count ----

bool checkFrameWindow(Image* const* frames, int64_t radius, const char* label) {
    const Image& first = *frames[0];
    // Frames 1 to 2*radius are compared with frame 0, from the last back: radius 2 checks frames
    // 4, 3, 2 and 1. Only the first mismatch found is logged.
    for (int64_t i = 2 * radius; i >= 1; --i) {
        const Image& frame = *frames[i];
        const bool alike = frame.allocated && frame.width == first.width && frame.height == first.height &&
                           frame.mono == first.mono && frame.depthKind == first.depthKind &&
                           frame.scanType == first.scanType && frame.gammaKind == first.gammaKind;
        if (alike) continue;
        if (label != nullptr) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "%s: Incorrect Input Data.\n%i: X=%i, Y=%i, BD=%i, Field=%i, Gamma=%i \n%i: X=%i, "
                          "Y=%i, BD=%i, Field=%i, Gamma=%i",
                          label, 0, static_cast<int>(first.width), static_cast<int>(first.height),
                          static_cast<int>(first.depthKind), static_cast<int>(first.scanType),
                          static_cast<int>(first.gammaKind), static_cast<int>(i),
                          static_cast<int>(frame.width), static_cast<int>(frame.height),
                          static_cast<int>(frame.depthKind), static_cast<int>(frame.scanType),
                          static_cast<int>(frame.gammaKind));
            LogError(text, nullptr, -1);
        }
        return false;
    }
    return true;
}

void attachFieldView(const Image& frame, int32_t field, Image& view) {
    // Each field holds height / 2 rows; an odd last row belongs to neither (as the field layout keeps it).
    const int64_t rows = frame.height / 2;
    // Example: a 1081-row frame gives fields of 540 rows. Field 2 starts 540 rows in, and any
    // other field value starts at row 0.
    const int64_t offset = (field == 2 ? rows : 0) * frame.width * frame.bytesPerSample;
    auto at = [offset](void* plane) -> void* {
        return plane != nullptr ? static_cast<uint8_t*>(plane) + offset : nullptr;
    };
    // Null planes stay null in the view.
    view.attach(at(frame.planes[0]), at(frame.planes[1]), at(frame.planes[2]), at(frame.planes[3]),
                frame.width, rows, frame.depthKind, frame.mono);
    view.signature = frame.signature;
    view.gammaKind = frame.gammaKind;
    view.scanType = field;
}

bool tuningAssistInForce(const FilterSettings& s) {
    // True only with the temporal filter on and either tuning assist enabled.
    return s.enableTemporalFilter != 0 &&
           (s.noiseLevelTuningAssist != 0 || (s.slowShutter != 0 && s.slowShutterTuningAssist != 0));
}

int64_t activeLevelCount(const FilterSettings& settings, uint8_t mode) {
    // Mode 1 always uses all five levels.
    if (mode == 1) return 5;
    // While the tuning assist is in force, the reduction amounts come from
    // TuningAssistFilterSettings.
    const FilterSettings& r = tuningAssistInForce(settings) ? TuningAssistFilterSettings : settings;
    const float amounts[5] = {r.highFreqReductionAmount, r.midFreqReductionAmount, r.lowFreqReductionAmount,
                              r.veryLowFreqReductionAmount, r.ultraLowFreqReductionAmount};
    int64_t highest = -1;
    for (int64_t level = 4; level >= 0; --level) {
        if (amounts[level] > 0.0f) {
            highest = level;
            break;
        }
    }
    // At least three levels are used. Only a high-frequency amount gives 3, a positive very-low
    // amount gives 4, and no positive amount still gives 3.
    return (highest > 2 ? highest : 2) + 1;
}

int64_t filterJobThreads() {
    // A count of 0 or below gives 1 thread; a count above kEngineWorkerStacks gives
    // kEngineWorkerStacks.
    return std::clamp<int64_t>(filterThreadCount.load(std::memory_order_relaxed), 1, kEngineWorkerStacks);
}

int64_t analysisJobThreads() {
    return std::clamp<int64_t>(analysisThreadCount.load(std::memory_order_relaxed), 1, kEngineWorkerStacks);
}

int32_t profileColorModel(const NoiseProfile* profile) {
    // A null profile, or a colorModel outside 0 to kColorModelCount - 1, gives model 0.
    const int32_t model = profile != nullptr ? profile->colorModel : 0;
    return model >= 0 && model < kColorModelCount ? model : 0;
}
