// The editor's filtering jobs on a still image: the filter preview and whole-frame filtering
// (filterImage), the output viewer (filterViewerImage) and the tile edge the preview aligns its area to
// (areaAlignment). Both drivers run the spatial stage over the whole image outside the frame pipeline:
// they split the image into tiles, start job threads that claim tiles from one layout, filter a share
// on the calling thread and join the jobs before returning.
#include <algorithm>

#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/TileLayout.h"
#include "image/Image.h"

bool FilterEngine::filterImage(const Image* input, const Image* unfiltered, Image* output,
                               int32_t outputDepth, const float* noiseScale, Image* detail0, Image* detail1,
                               Image* detail2, uint8_t mode) {
    const int64_t width = input->width;
    const int64_t height = input->height;
    // Too small to filter: nothing is written and the engine's state stays as it was.
    if (width < kMinFilterExtent || height < kMinFilterExtent) return false;

    stopRequested.store(0, std::memory_order_release);
    GrowingMemoryStack* stacks = ensureWorkerStacks();
    applyGains(1);
    setUpChannelParams(mode);

    const int64_t gpuSlots = static_cast<int64_t>(freeGpuSlots(0));
    const int64_t threads = filterStageThreads();
    ghfq15 layout;
    if (!layout.setUp(width, height, spatialTileSize, spatialTileSize, spatialTileOverlap, kMinFilterExtent,
                      0, 0, width, height, layoutSplitParameter(gpuSlots, threads)))
        return false;
    layout.resetClaims();

    output->allocate(width, height, outputDepth, input->mono, input->hasAlpha());
    if (input->hasAlpha()) {
        ConvertSampleRect(input->planes[3], input->depthKind, width * input->bytesPerSample,
                          output->planes[3], output->depthKind, width * output->bytesPerSample, width,
                          height);
    }
    for (Image* detail : {detail0, detail1, detail2}) {
        // Mode 1 keeps one combined plane per channel: a mono float image.
        if (detail != nullptr) detail->allocate(width, height, kDepth32f, mode == 1, false);
    }

    progressValue.store(0.0f, std::memory_order_relaxed);
    stageWeight = 1.0f;
    return runSpatialStageJobs(*this, threads, input, unfiltered, output, noiseScale, detail0, detail1,
                               detail2, mode, &layout, stacks);
}

bool FilterEngine::filterViewerImage(const Image* input, Image* output, int32_t outputDepth) {
    const int64_t width = input->width;
    const int64_t height = input->height;
    // The stage overwrites every tile's kept rectangle of this copy; an image too small to filter is
    // shown as it is.
    input->copyRect(0, 0, width, height, *output, outputDepth);
    if (width < kMinFilterExtent || height < kMinFilterExtent) return true;

    stopRequested.store(0, std::memory_order_release);
    GrowingMemoryStack* stacks = ensureWorkerStacks();
    applyGains(0);
    setUpChannelParams(0);

    const int64_t gpuSlots = static_cast<int64_t>(freeGpuSlots(0));
    const int64_t threads = filterStageThreads();
    // The viewer runs again and again on frames of one size: the engine keeps its layout.
    if (spatialLayout == nullptr) spatialLayout = new zxv12u;
    if (!spatialLayout->setUp(width, height, spatialTileSize, spatialTileSize, spatialTileOverlap,
                              kMinFilterExtent, 0, 0, width, height, layoutSplitParameter(gpuSlots, threads)))
        return false;
    spatialLayout->resetClaims();

    progressValue.store(0.0f, std::memory_order_relaxed);
    stageWeight = 1.0f;
    return runSpatialStageJobs(*this, threads, input, input, output, nullptr, nullptr, nullptr, nullptr, 0,
                               spatialLayout, stacks);
}

int64_t FilterEngine::areaAlignment(uint8_t allLevels) {
    const FilterSettings& s = *settings;
    // A tuning assist filters with its own fixed record: its level count and quality mode decide.
    const FilterSettings& r = tuningAssistInForce(s) ? TuningAssistFilterSettings : s;
    const int64_t levels = allLevels != 0 ? 5 : activeLevelCount(s, 0);
    const int64_t model = std::clamp<int64_t>(profile->colorModel, 0, 2);
    const int64_t quality = std::clamp<int64_t>(r.spatialQualityMode, 0, 2);

    int64_t size = 0;
    for (int c = 0; c < 3; ++c) {
        const int64_t tileClass = kTileClassTable[model][quality][c];
        size = std::max(size, kSpatialTileSize[tileClass - 1][levels - 3]);
    }
    spatialTileSize = size;
    return size;
}
