// The frequency images of the editor's viewers: the band images of one colour-model channel (levels 0-2)
// or one combined detail plane per channel, built tile by tile on the analysis threads, and the value
// range of each plane from which the viewer maps values to grey levels.
#include <algorithm>
#include <cmath>

#include "core/Locks.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/TileLayout.h"
#include "image/Image.h"
#include "image/RowPrimitives.h"

namespace {

// The band images read a wider margin than the filter: five levels of halving need it at the tile edge.
constexpr int64_t kBandImagesOverlap = 64;

// Quantile jobs of one range measurement: six for the middle of the three planes, two more for the
// tails of plane 0 in mode 1.
constexpr int kMaxQuantileJobs = 8;

// Spreads a measured pair around its middle so that the viewer's grey scale covers the plane's tails; a
// pair that is practically one value collapses onto it.
void widen(float& low, float& high, float factor) {
    const float m = (low + high) / 2.0f;
    if (std::fabs(low - high) < 0.01f) {
        low = m;
        high = m;
        return;
    }
    low = m - factor * (m - low);
    high = m + factor * (high - m);
}

} // namespace

bool FilterEngine::buildFrequencyImages(const Image* source, Image* output0, Image* output1, Image* output2,
                                        uint8_t mode, uint8_t levels) {
    // The band kernel knows modes 0 and 1 only; any other would leave the outputs unwritten.
    if (source == nullptr || !source->allocated || source->planes[0] == nullptr || mode > 1) return false;
    const int64_t width = source->width;
    const int64_t height = source->height;
    if (width < kMinFilterExtent || height < kMinFilterExtent) return false;

    setUpChannelParams(mode);
    stopRequested.store(0, std::memory_order_release);
    GrowingMemoryStack* stacks = ensureWorkerStacks();

    ghfq15 layout;
    if (!layout.setUp(width, height, spatialTileSize, spatialTileSize, kBandImagesOverlap, kMinFilterExtent,
                      0, 0, width, height, 1))
        return false;
    layout.resetClaims();

    Image* const outputs[3] = {output0, output1, output2};
    for (Image* output : outputs) {
        // Mode 1 keeps one combined plane per channel: a mono float image.
        if (output != nullptr) output->allocate(width, height, kDepth32f, mode == 1, false);
    }

    progressValue.store(0.0f, std::memory_order_relaxed);
    const int64_t threads = analysisJobThreads();
    EngineJobGroup started;
    for (int64_t i = 1; i < threads; ++i) {
        exf1gx* job = new exf1gx(i);
        job->kind = EngineJobKind::BandImages;
        job->engine = this;
        job->source = source;
        job->detail0 = output0;
        job->detail1 = output1;
        job->detail2 = output2;
        job->mode = mode;
        job->levels = levels;
        job->stack = &stacks[i];
        job->layout = &layout;
        started.start(job);
    }

    bool done = bandImagesJob(source, output0, output1, output2, mode, levels, &layout, &stacks[0]) != 0;
    done = started.joinAll() && done;
    return done;
}

void FilterEngine::computeQuantiles(const Image* image, float low[3], float high[3], uint8_t mode) {
    // Only float planes can be read as samples; anything else has no samples, and every quantile of
    // no samples is 0.
    const bool usable = image != nullptr && image->allocated && image->depthKind == kDepth32f;
    const int64_t n = usable ? std::max<int64_t>(image->width * image->height, 0) : 0;
    auto plane = [&](int k) -> const float* {
        if (!usable) return nullptr;
        return static_cast<const float*>(image->planes[image->mono ? 0 : k]);
    };

    struct Request {
        const float* samples;
        float fraction;
        float* out;
    };
    float tailLow = 0.0f;
    float tailHigh = 0.0f;
    Request requests[kMaxQuantileJobs] = {
        {plane(0), 0.3f, &low[0]},   {plane(0), 0.7f, &high[0]},   {plane(1), 0.3f, &low[1]},
        {plane(1), 0.7f, &high[1]},  {plane(2), 0.3f, &low[2]},    {plane(2), 0.7f, &high[2]},
        {plane(0), 0.01f, &tailLow}, {plane(0), 0.99f, &tailHigh},
    };
    // Mode 1 also needs the tails of plane 0; they are measured alongside the rest.
    const int jobCount = mode == 1 ? 8 : 6;

    CountingGate gate;
    gate.init(analysisJobThreads());
    {
        EngineJobGroup started;
        for (int j = 0; j < jobCount; ++j) {
            exf1gx* job = new exf1gx(-1);
            job->kind = EngineJobKind::Quantile;
            job->engine = this;
            job->samples = requests[j].samples;
            job->fraction = requests[j].fraction;
            job->smallSampleFlag = 0;
            job->groupSize = 1;
            job->sampleCount = n;
            job->quantileOut = requests[j].out;
            job->gate = &gate;
            started.start(job, &gate);
        }
        started.joinAll();
    }
    gate.checkZero();

    // A stopped measurement stays as measured; the caller discards it.
    if (cancelCheck()) return;

    // The bisection has no spread to walk in a plane of one value (it answers 0): that value is its range.
    for (int k = 0; k < 3; ++k) {
        const float* samples = plane(k);
        if (samples == nullptr || n == 0) continue;
        float lowest = 0.0f;
        float highest = 0.0f;
        MinMaxRow(samples, &lowest, &highest, n);
        if (lowest == highest) low[k] = high[k] = lowest;
    }

    for (int k = 0; k < 3; ++k) widen(low[k], high[k], k == 0 || mode != 1 ? 8.0f : 16.0f);
    if (mode == 1 && std::fabs(tailHigh - tailLow) > 0.01f) {
        low[0] = std::max(low[0], tailLow);
        high[0] = std::min(high[0], tailHigh);
    }
}
