// The host frame pipeline: one frame of a clip from the window of frames around it. The work runs on a
// job thread of the engine so that the caller can meanwhile prepare the next incoming frame for the
// motion stage. Per frame (or per field of material stored as two fields): motion stage, choice of the
// usable neighbours, noise-level adaptation, temporal stage, spatial stage.
//
// With GPU devices enabled, the planes that go to and from them are page-locked, and the work split of
// each stage is tuned over the frames of a cycle: the candidates that give every GPU slot a tile are
// timed and the fastest is kept.
#include "engine/FramePipeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/Allocator.h"
#include "core/ErrorReport.h"
#include "core/GPUSettings.h"
#include "core/Locks.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/NeighbourChoice.h"
#include "engine/TemporalFilterContext.h"
#include "engine/TemporalStage.h"
#include "engine/TileLayout.h"
#include "image/Image.h"

namespace {

constexpr const char* kFrameLabel = "Filter Video";
constexpr uint32_t kNoiseScaleTag = 0x7A3C51E9;
constexpr float kFrameProgressShare = 0.25f;
constexpr int64_t kHandOverLimitMs = 3000;
constexpr uint64_t kSequenceReach = 4;
constexpr float kSceneCutFactor = 4.0f;
// Share of the previous gains in a measurement of a continuing sequence.
constexpr float kGainMemory = 0.7f;
// Share of the previous repeat factor in an adaptive estimate of a continuing sequence.
constexpr float kRepeatMemory = 0.9f;

void contextRequestStop(TemporalFilterContext* context) {
    context->requestStop();
}
void contextClearGpuFailure(TemporalFilterContext* context) {
    context->gpuFailed.store(0);
}
void contextDestroy(TemporalFilterContext* context) {
    delete context;
}
const TemporalContextOps kTemporalContextOps = {contextRequestStop, contextClearGpuFailure, contextDestroy};

// A frame whose colour planes can be read.
bool hasSamples(const Image* image) {
    return image != nullptr && image->allocated && !image->headerOnly && image->planes[0] != nullptr &&
           image->planes[1] != nullptr && image->planes[2] != nullptr && image->depthKind >= kDepth8u &&
           image->depthKind <= kDepth32f && image->width > 0 && image->height > 0;
}

// The samples of from into to; a view of the same shape is written in place, anything else reshaped.
void copySamples(const Image& from, Image& to) {
    const bool sameShape = to.allocated && to.width == from.width && to.height == from.height &&
                           to.depthKind == from.depthKind && to.mono == from.mono &&
                           to.hasAlpha() == from.hasAlpha() && to.planes[0] != nullptr;
    if (!sameShape) {
        to.copyFrom(from);
        return;
    }
    const int64_t pitch = from.width * from.bytesPerSample;
    for (int k = 0; k < 4; ++k) {
        if (from.planes[k] == nullptr || (from.mono && (k == 1 || k == 2))) continue;
        ConvertSampleRect(from.planes[k], from.depthKind, pitch, to.planes[k], to.depthKind, pitch,
                          from.width, from.height);
    }
}

// The frame job's state goes back to 0 on every way out of it, so the caller's hand-over never waits
// for a job that has ended.
struct FrameJobStateReset {
    std::atomic<int32_t>& state;
    ~FrameJobStateReset() { state.store(0, std::memory_order_release); }
};

} // namespace

bool chooseWorkSplit(StageTuning& t, int64_t slots, int64_t workers, int64_t freeSlots,
                     bool geometryChanged) {
    t.choice = 0;
    if (slots != t.slots || workers != t.workers || geometryChanged) {
        // A new cycle: every candidate is timed again under the new conditions.
        t.cycle = 0;
        t.bestChoice = kWorkSplitCandidateCount - 1;
        t.bestTime = INT64_MAX;
        t.warmUps = 2;
        t.slots = slots;
        t.workers = workers;
    }
    if (slots >= 1 && freeSlots == slots) {
        const int64_t wanted = slots + (slots < workers ? 1 : 0);
        int64_t c = t.cycle;
        while (c < kWorkSplitCandidateCount) {
            if (wanted <= kWorkSplitCandidates[c]) {
                t.choice = c;
                if (t.warmUps > 0) {
                    // The same candidate again next frame.
                    t.warmUps -= 1;
                    c -= 1;
                }
                break;
            }
            c += 1;
        }
        if (c >= kWorkSplitCandidateCount) t.choice = t.bestChoice;
        t.cycle = c + 1;
        if (t.cycle >= kWorkSplitCycle) {
            // The timings start afresh with the next cycle. (Resetting them whenever the cycle position
            // reads 0 would repeat the warm-up of candidate 0 for ever: its repeats leave the position 0.)
            t.cycle = 0;
            t.bestTime = INT64_MAX;
            t.warmUps = 2;
        }
    }
    const bool changed = t.choice != t.lastChoice;
    t.lastChoice = t.choice;
    return changed;
}

bool frameNumberContinues(int64_t lastFrameTime, int64_t frameTime) {
    if (frameTime == lastFrameTime) return false;
    // The distance taken unsigned: exact for any two 64-bit numbers.
    const uint64_t distance = frameTime > lastFrameTime
                                  ? static_cast<uint64_t>(frameTime) - static_cast<uint64_t>(lastFrameTime)
                                  : static_cast<uint64_t>(lastFrameTime) - static_cast<uint64_t>(frameTime);
    return distance <= kSequenceReach;
}

bool isSceneCut(const float* scores) {
    return scores[1] > kSceneCutFactor * scores[0];
}

TemporalFilterContext* FilterEngine::ensureTemporalContext(float progressShare) {
    TemporalFilterContext* context = temporalContext.load(std::memory_order_acquire);
    if (context == nullptr) {
        context = new TemporalFilterContext(this, progressShare);
        // requestStop may read the context from another thread at once: its operations come first.
        temporalContextOps = &kTemporalContextOps;
        temporalContext.store(context, std::memory_order_release);
    }
    context->progressShare = progressShare;
    context->notifier = terminateNotifier;
    return context;
}

void FilterEngine::startFrameJob(Image** window, Image* output, int64_t frameTime) {
    // A job the caller never waited for ends first: one frame job at a time.
    if (frameJob != nullptr) waitFrameJob();
    // Cleared here rather than on the job thread, so that a stop requested right after the start is kept.
    stopRequested.store(0, std::memory_order_release);
    frameJobState.store(1, std::memory_order_release);
    exf1gx* job = nullptr;
    try {
        job = new exf1gx(-1);
        job->kind = EngineJobKind::FilterFrame;
        job->engine = this;
        job->window = window;
        job->output = output;
        job->frameTime = frameTime;
        job->start();
        frameJob = job;
    } catch (...) {
        // No thread: waitFrameJob answers 0 and the caller shows the source frame.
        if (!shortageReportedByProgram())
            LogError("Filter Video: the frame job could not be started", nullptr, -1);
        if (job != nullptr) job->deleteThread(1);
        frameJobState.store(0, std::memory_order_release);
    }
}

uint8_t FilterEngine::waitFrameJob() {
    exf1gx* job = frameJob;
    if (job == nullptr) return 0;
    job->wait();
    const uint8_t result = job->result.load(std::memory_order_acquire);
    job->deleteThread(1);
    frameJob = nullptr;
    frameJobState.store(0, std::memory_order_release);
    return result;
}

void FilterEngine::prepareNextFrame(Image* next) {
    TemporalFilterContext* context = temporalContext.load(std::memory_order_acquire);
    if (context == nullptr || settings == nullptr || settings->enableTemporalFilter == 0 || !hasSamples(next))
        return;
    // A steady clock: the limit holds even where the performance counter cannot be read.
    const auto start = std::chrono::steady_clock::now();
    auto withinLimit = [&start] {
        return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kHandOverLimitMs);
    };

    Image fieldView;
    const bool fields = next->scanType == kScanFields;
    const int32_t passes = fields ? 2 : 1;
    for (int32_t pass = 1; pass <= passes; ++pass) {
        const Image* image = next;
        if (fields) {
            attachFieldView(*next, pass, fieldView);
            image = &fieldView;
        }
        while (withinLimit()) {
            const int32_t state = frameJobState.load(std::memory_order_acquire);
            if (state == 2 && context->isFieldReady(image->scanType) == 1) {
                context->prepareIncomingFrame(image, image->scanType);
                break;
            }
            if (state == 0) break;
            SleepYield();
        }
    }
}

uint8_t FilterEngine::filterFrameJob(Image** window, Image* output, int64_t frameTime) {
    FrameJobStateReset stateReset{frameJobState};
    frameTimer.restart();
    if (window == nullptr || output == nullptr || settings == nullptr || profile == nullptr ||
        defaultChannelParams == nullptr)
        return 0;
    const FilterSettings& s = *settings;
    const int64_t radius = FilterSettings::temporalWindowRadius(s);
    Image* const current = window[radius];
    // Without a readable current frame there is nothing to show: the caller shows its source.
    if (!hasSamples(current)) return 0;

    for (int64_t i = 0; i <= 2 * radius; ++i) {
        if (window[i] != nullptr) continue;
        char text[128];
        std::snprintf(text, sizeof text, "%s: Incorrect Input Data.\n%i: no frame", kFrameLabel,
                      static_cast<int>(i));
        LogError(text, nullptr, -1);
        output->copyFrom(*current);
        return 1;
    }
    if (radius > 0 && !checkFrameWindow(window, radius, kFrameLabel)) {
        output->copyFrom(*current);
        return 1;
    }
    ensureWindowSignatures(window, 2 * radius + 1);

    ensureWorkerStacks();
    output->setPageLocked(gpuDevicesEnabled());
    output->copyFrom(*current);

    if (appliedProfileChecksum != profile->contentChecksum) {
        autoTune.reset();
        applyGains(1);
        appliedProfileChecksum = profile->contentChecksum;
        // The channel parameters and tile sizes depend on the profile's colour model too.
        lastWidth = 0;
    }

    if (spatialLayout == nullptr) {
        spatialLayout = new zxv12u;
        lastWidth = 0;
    }
    if (temporalLayout == nullptr) {
        temporalLayout = new ghfq15;
        lastWidth = 0;
    }
    TemporalFilterContext* context = ensureTemporalContext(kFrameProgressShare);

    if (radius > 0) {
        context->clearReadyFlags();
        frameJobState.store(2, std::memory_order_release);
    } else {
        frameJobState.store(0, std::memory_order_release);
    }

    if (current->scanType != kScanFields) return filterField(window, output, frameTime, 1);

    Image frameViews[kMaxNeighbours + 1];
    Image* views[kMaxNeighbours + 1];
    Image outputView;
    uint8_t result = 0;
    for (int32_t field = 1; field <= 2; ++field) {
        for (int64_t i = 0; i <= 2 * radius; ++i) {
            attachFieldView(*window[i], field, frameViews[i]);
            views[i] = &frameViews[i];
        }
        attachFieldView(*output, field, outputView);
        result = filterField(views, &outputView, frameTime, field == 1 ? 1 : 0);
        if (result == 0) break;
    }
    return result;
}

uint8_t FilterEngine::filterField(Image** frames, Image* output, int64_t frameTime, uint8_t firstPass) {
    if (frames == nullptr || output == nullptr || settings == nullptr || profile == nullptr) return 0;
    const FilterSettings& s = *settings;
    const int64_t radius = FilterSettings::temporalWindowRadius(s);
    const int64_t neighbourCount = 2 * radius;
    Image* const current = frames[radius];
    if (!hasSamples(current)) return 0;
    const int64_t w = current->width;
    const int64_t h = current->height;

    if (w < kMinFilterExtent || h < kMinFilterExtent) {
        copySamples(*current, *output);
        return 1;
    }
    if (output->width != w || output->height != h || !hasSamples(output)) output->copyFrom(*current);

    GrowingMemoryStack* stacks = ensureWorkerStacks();
    TemporalFilterContext* context = ensureTemporalContext(kFrameProgressShare);
    if (spatialLayout == nullptr) spatialLayout = new zxv12u;
    if (temporalLayout == nullptr) temporalLayout = new ghfq15;

    // Same sequence: only a frame with a number can tell, on its first pass.
    bool continuing = true;
    if (firstPass != 0 && frameTime != INT64_MAX) {
        continuing =
            frameNumberContinues(autoTune.lastFrameTime, frameTime) && w == lastWidth && h == lastHeight;
        autoTune.lastFrameTime = frameTime;
    }

    const uint32_t settingsChecksum = FilterSettings::checksum(s);
    const bool settingsChanged = settingsChecksum != appliedSettingsChecksum;
    const bool geometryChanged = w != lastWidth || h != lastHeight || current->depthKind != lastDepthKind;

    const int64_t slots = int64_t{liveGPUSettings.enabledDeviceCount} * liveGPUSettings.threadsPerDevice;
    const int64_t workers = slots >= 1 && liveGPUSettings.useOnlyGPU != 0
                                ? slots
                                : filterThreadCount.load(std::memory_order_relaxed);
    const int64_t freeSlots = slots >= 1 ? static_cast<int64_t>(freeGpuSlots(0)) : 0;
    bool layoutChanged = chooseWorkSplit(spatialTuning, slots, workers, freeSlots, geometryChanged);
    if (radius > 0)
        layoutChanged =
            chooseWorkSplit(temporalTuning, slots, workers, freeSlots, geometryChanged) || layoutChanged;

    // The editor jobs and the preview set the same layouts and parameters up for their own areas: a
    // layout not split for this frame would send the stages past its edges.
    auto splitFor = [w, h](const jnu1az& layout) {
        return layout.lastLevel > 0 && layout.frameWidth == w && layout.frameHeight == h &&
               layout.regionX == 0 && layout.regionY == 0 && layout.regionWidth == w &&
               layout.regionHeight == h;
    };
    const bool layoutsStale = !splitFor(*spatialLayout) || !splitFor(*temporalLayout);
    if (geometryChanged || settingsChanged || layoutsStale) {
        setUpChannelParams(0);
        if (s.adaptToChangingNoise == 0) {
            const float repeatFactor = autoTune.frameRepeatFactor;
            autoTune.reset();
            autoTune.frameRepeatFactor = repeatFactor;
        }
        // Also with the adaptation on: a profile whose checksum was never computed (0, as on a new
        // engine) would otherwise leave the tables unbuilt until the first measurement.
        applyGains(1);
        lastWidth = w;
        lastHeight = h;
        lastDepthKind = current->depthKind;
    }
    for (int64_t k = 0; k < neighbourCount; ++k)
        if (compensatedNeighbours[k] == nullptr) compensatedNeighbours[k] = new Image;
    if (radius > 0 && temporalOutput == nullptr) temporalOutput = new Image;

    if (geometryChanged || settingsChanged || layoutChanged || layoutsStale) {
        const bool spatialReady =
            spatialLayout->setUp(w, h, spatialTileSize, spatialTileSize, spatialTileOverlap, kMinFilterExtent,
                                 0, 0, w, h, kWorkSplitCandidates[spatialTuning.choice]);
        const bool temporalReady =
            setUpTemporalLayout(*temporalLayout, w, h, s, kWorkSplitCandidates[temporalTuning.choice]);
        if (!spatialReady || !temporalReady) {
            // An empty layout would leave the frame unfiltered and call it done: set up again next time.
            lastWidth = 0;
            return 0;
        }
        appliedSettingsChecksum = settingsChecksum;
    }

    const bool adaptiveRepeats = s.slowShutter != 0 && s.slowShutterDetection == 1 && firstPass != 0;

    progressValue.store(0.0f, std::memory_order_relaxed);
    stageWeight = 0.0f;
    if (cancelCheck()) return 0;

    MemoryStackScope scope(&stacks[0]);
    float* noiseScale = nullptr;
    const Image* spatialInput = current;
    bool sceneCut = false;

    Image* neighbours[kMaxNeighbours];
    if (radius > 0) {
        if (gpuDevicesEnabled())
            noiseScale = static_cast<float*>(scope.pushPageLocked(w * h * 4, kNoiseScaleTag));
        else
            scope.push(kNoiseScaleTag, {{&noiseScale, w * h * 4}});
        for (int64_t k = 0; k < neighbourCount; ++k) {
            neighbourStats[k].checkRepeat = adaptiveRepeats ? 1 : 0;
            neighbours[k] = frames[radius + neighbourTimeOffset(k)];
        }
        const int32_t moved =
            context->runMotionFilter(neighbours, compensatedNeighbours, current, current->scanType,
                                     neighbourCount, s.dustAndScratches, neighbourStats, stacks);
        if (context->gpuFailed.load() != 0) gpuStageFailed.store(1);
        // A stop the motion stage heard from the notifier is the engine's stop too.
        if (moved == 0 && context->stopFlag.load() != 0) stopRequested.store(1, std::memory_order_release);
        if (cancelCheck() || moved == 0) return 0;

        float scores[kMaxNeighbours];
        chooseNeighbours(current, neighbours, radius, neighbourStats, *profile, s.slowShutter != 0,
                         neighbourExcluded, scores);
        sceneCut = isSceneCut(scores);
    }

    if (s.adaptToChangingNoise != 0) {
        if (!continuing || sceneCut) autoTune.countdown = 1;
        if (firstPass != 0) {
            autoTune.countdown -= 1;
            if (autoTune.countdown < 1) {
                // The neighbour one distinct picture ahead shows the same scene with independent noise.
                // An excluded neighbour (missing, or other content) would pass its differences off as noise.
                Image* reference = nullptr;
                if (radius > 0) {
                    float ahead = autoTune.frameRepeatFactor + 0.95f;
                    ahead = ahead >= 1.0f ? std::min(ahead, static_cast<float>(radius)) : 1.0f;
                    const int64_t k = 2 * static_cast<int64_t>(ahead) - 2;
                    if (neighbourExcluded[k] == 0) reference = compensatedNeighbours[k];
                }
                float gains[3];
                if (autoFineTune(current, 2, reference, gains, stacks)) {
                    const float memory = continuing && !sceneCut ? kGainMemory : 0.0f;
                    for (int c = 0; c < 3; ++c) {
                        if (gains[c] >= 0.0f)
                            autoTune.gains[c] = (1.0f - memory) * gains[c] + memory * autoTune.gains[c];
                        else
                            autoTune.countdown = 1;
                    }
                    applyGains(1);
                }
                if (autoTune.countdown < 1) autoTune.countdown = 3;
            }
        }
    }

    if (radius > 0) {
        stageWeight = 0.25f;
        if (s.slowShutter == 0) {
            autoTune.frameRepeatFactor = 1.0f;
        } else if (s.slowShutterDetection == 0) {
            autoTune.frameRepeatFactor = 1.0f / std::max(0.1f, s.slowShutterFrameRate);
        } else if (s.slowShutterDetection == 1) {
            if (firstPass != 0) {
                int64_t measures[kMaxNeighbours];
                uint8_t usable[kMaxNeighbours];
                windowRepeatMeasures(frames, radius, neighbourStats, measures, usable);
                const float f = adaptiveRepeatFactor(measures, usable, neighbourCount, nullptr);
                autoTune.frameRepeatFactor =
                    continuing ? (1.0f - kRepeatMemory) * f + kRepeatMemory * autoTune.frameRepeatFactor : f;
            }
        } else {
            autoTune.frameRepeatFactor = 1.0f;
        }

        const bool filtered = runTemporalStage(current, temporalOutput, noiseScale, temporalLayout, stacks);
        if (cancelCheck() || !filtered) return 0;
        spatialInput = temporalOutput;
        stageWeight = 0.5f;
    } else {
        stageWeight = 1.0f;
    }

    if (cancelCheck()) return 0;

    spatialLayout->resetClaims();
    const int64_t threads = filterStageThreads();
    spatialTuningTimer.restart();
    cpuStageRunners.store(0);
    gpuStageRunners.store(0);
    const bool done = runSpatialStageJobs(*this, threads, spatialInput, current, output, noiseScale, nullptr,
                                          nullptr, nullptr, 0, spatialLayout, stacks);
    // A stopped run ended early: its time says nothing about the work split.
    const int64_t elapsed = spatialTuningTimer.elapsedUs();
    if (done && elapsed < spatialTuning.bestTime) {
        spatialTuning.bestTime = elapsed;
        spatialTuning.bestChoice = spatialTuning.choice;
    }
    return done ? 1 : 0;
}
