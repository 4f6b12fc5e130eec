// The temporal half of the editor's filter preview: the preview area of the current frame is averaged
// with the same area of its neighbours, motion-compensated, the way the host frame pipeline's temporal
// stage treats a progressive frame. The spatial half (filterImage) then filters the result with the
// noise-scale plane left here. prepareAutoFineTune gives the preview the noise-level gains the host
// pipeline would measure for this frame.
#include <algorithm>
#include <cstdio>

#include "core/ErrorReport.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/NeighbourChoice.h"
#include "engine/TemporalFilterContext.h"
#include "engine/TemporalStage.h"
#include "engine/TileLayout.h"
#include "image/Image.h"

namespace {

constexpr const char* kPreviewLabel = "Temporal Preview";
constexpr float kPreviewProgressShare = 0.5f;
constexpr float kPreviewStageWeight = 0.5f;

// Source frames per distinct picture, as the host pipeline computes it but without smoothing over frames.
// frames: the window in time order; measures and usable: 2 * radius entries. Writes the pair flags when
// the adaptive estimate had enough pairs to go by.
float previewRepeatFactor(const FilterSettings& s, Image* const* frames, int64_t radius,
                          const NeighbourMotionStats* stats, uint8_t* pairRepeatFlags) {
    if (s.slowShutter == 0) return 1.0f;
    if (s.slowShutterDetection == 0) return 1.0f / std::max(0.1f, s.slowShutterFrameRate);
    if (s.slowShutterDetection != 1) return 1.0f;

    const int64_t pairs = 2 * radius;
    int64_t measures[kMaxNeighbours] = {};
    uint8_t usable[kMaxNeighbours] = {};
    windowRepeatMeasures(frames, radius, stats, measures, usable);
    // A pair the motion run could not measure says nothing about repeats.
    for (int64_t p = 0; p < pairs; ++p)
        if (measures[p] < 0) usable[p] = 0;
    float high = 0.0f;
    const float factor = adaptiveRepeatFactor(measures, usable, pairs, &high);

    const int64_t usableCount = std::count_if(usable, usable + pairs, [](uint8_t u) { return u != 0; });
    if (pairRepeatFlags != nullptr && usableCount >= 2) {
        for (int64_t p = 0; p < pairs; ++p) {
            // Frame p + 1 repeats frame p when their change is small beside the window's larger changes;
            // a pair with a missing frame repeats nothing.
            pairRepeatFlags[p] = usable[p] != 0 && static_cast<float>(measures[p]) < 0.5f * high ? 1 : 0;
        }
    }
    return factor;
}

} // namespace

float FilterEngine::prepareAutoFineTune(Image* current) {
    // The first step of a preview job: a stop left over from an earlier job must not cut its
    // measurement short.
    stopRequested.store(0, std::memory_order_release);
    AutoTuneState previous = autoTune;
    autoTune.reset();
    autoTune.frameRepeatFactor = previous.frameRepeatFactor;
    if (current == nullptr || settings == nullptr || profile == nullptr) return autoTune.gains[2];

    const uint32_t key = current->signature + profile->contentChecksum;
    const bool adapt = settings->adaptToChangingNoise != 0;
    if (adapt && key == autoTuneKey) {
        // Already measured for this frame and profile: the gains the job thread restored are that
        // measurement, and the preview keeps using them.
        std::copy(previous.gains, previous.gains + 3, autoTune.gains);
    } else if (adapt) {
        float gains[3];
        if (!autoFineTune(current, 2, nullptr, gains, ensureWorkerStacks())) {
            // Stopped or nothing to measure: the next preview of this frame tries again.
            return autoTune.gains[2];
        }
        for (int c = 0; c < 3; ++c)
            if (gains[c] >= 0.0f) autoTune.gains[c] = gains[c];
    }
    autoTuneKey = key;
    return autoTune.gains[2];
}

bool FilterEngine::filterTemporalPreview(Image** frames, Image* output, float* noiseScale,
                                         uint8_t* pairRepeatFlags, float* inverseRepeatFactor) {
    stopRequested.store(0, std::memory_order_release);
    resetProgress();
    if (settings == nullptr || profile == nullptr || frames == nullptr || output == nullptr) return false;
    const FilterSettings& s = *settings;
    const int64_t radius = FilterSettings::temporalWindowRadius(s);
    const int64_t neighbourCount = 2 * radius;

    for (int64_t i = 0; i <= neighbourCount; ++i) {
        if (frames[i] != nullptr) continue;
        char text[128];
        std::snprintf(text, sizeof text, "%s: Incorrect Input Data.\n%i: no frame", kPreviewLabel,
                      static_cast<int>(i));
        LogError(text, nullptr, -1);
        return false;
    }
    if (!checkFrameWindow(frames, radius, kPreviewLabel)) return false;
    ensureWindowSignatures(frames, 2 * radius + 1);
    Image* const current = frames[radius];

    GrowingMemoryStack* stacks = ensureWorkerStacks();
    if (temporalLayout == nullptr) temporalLayout = new ghfq15;
    TemporalFilterContext* context = ensureTemporalContext(kPreviewProgressShare);

    const int64_t width = current->width;
    const int64_t height = current->height;
    if (width < kMinFilterExtent || height < kMinFilterExtent) {
        if (noiseScale != nullptr) std::fill(noiseScale, noiseScale + width * height, 1.0f);
        output->copyFrom(*current);
        return true;
    }

    const int64_t gpuSlots = static_cast<int64_t>(freeGpuSlots(0));
    const int64_t threads = filterStageThreads();
    setUpChannelParams(0);

    if (!setUpTemporalLayout(*temporalLayout, width, height, s, layoutSplitParameter(gpuSlots, threads)))
        return false;
    for (int64_t m = 0; m < neighbourCount; ++m)
        if (compensatedNeighbours[m] == nullptr) compensatedNeighbours[m] = new Image;
    applyGains(1);

    const uint8_t checkRepeat = s.slowShutter != 0 && s.slowShutterDetection == 1 ? 1 : 0;
    for (int64_t m = 0; m < neighbourCount; ++m) neighbourStats[m].checkRepeat = checkRepeat;

    if (cancelCheck()) return false;
    if (radius > 0) {
        if (context == nullptr) return false;
        Image* work[kMaxNeighbours];
        for (int64_t m = 0; m < neighbourCount; ++m) work[m] = frames[radius + neighbourTimeOffset(m)];
        const int32_t moved =
            context->runMotionFilter(work, compensatedNeighbours, current, 0, neighbourCount,
                                     s.dustAndScratches, neighbourStats, stacks);
        if (context->gpuFailed.load() != 0) gpuStageFailed.store(1);
        // A stop the motion run heard from the cancel object is the engine's stop too.
        if (moved == 0 && context->stopFlag.load() != 0) stopRequested.store(1, std::memory_order_release);
        if (cancelCheck() || moved == 0) return false;

        float scores[kMaxNeighbours];
        chooseNeighbours(current, work, radius, neighbourStats, *profile, s.slowShutter != 0,
                         neighbourExcluded, scores);
    }
    autoTune.frameRepeatFactor = previewRepeatFactor(s, frames, radius, neighbourStats, pairRepeatFlags);

    stageWeight = kPreviewStageWeight;
    const bool done = runTemporalStage(current, output, noiseScale, temporalLayout, stacks);
    if (cancelCheck() || !done) return false;

    // The stage carried the alpha plane over; the labels follow the frame.
    output->scanType = current->scanType;
    output->gammaKind = current->gammaKind;
    if (inverseRepeatFactor != nullptr) {
        const float f = autoTune.frameRepeatFactor;
        *inverseRepeatFactor = f > 0.0f ? 1.0f / f : 1.0f;
    }
    return true;
}
