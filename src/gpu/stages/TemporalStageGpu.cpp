// The temporal stage on a GPU: a worker that holds a GPU slot claims the largest tiles its slot's memory
// share holds, sends the tile's rectangle of the current frame and of every neighbour that takes part to
// the device, and computes there what the CPU form computes for the tile (dust-and-scratches pass,
// neighbour weights, weighted average, noise scale); only the inner rectangles come back. Tiles it does
// not claim are left to the CPU workers of the same layout.
//
// On a device with transfer streams the frames go up on a second stream while the kernels of the frame
// before run on the first; each frame's use waits for the event of its upload. Without streams every
// upload is synchronous.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "core/GPUBuffer.h"
#include "core/GPUMemoryStack.h"
#include "core/GPUSettings.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/TemporalStage.h"
#include "engine/TileLayout.h"
#include "gpu/GPUImageTransfer.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUMathOps.h"
#include "gpu/GPUStageRuntime.h"
#include "gpu/stages/BandImagesGpu.h"
#include "gpu/stages/TemporalFilterGpu.h"
#include "image/ColorModel.h"
#include "image/Image.h"

namespace {

constexpr uint32_t kTemporalGpuStreamTag = 0xB8D68AE4;
constexpr uint32_t kTemporalGpuTag = 0x10CCBC17;
constexpr uint32_t kTemporalGpuStagingTag = 0x5A1E0C2B;
constexpr int64_t kFloatBytes = 4;
// Device memory one buffer pixel of a tile takes, by Temporal Quality Mode.
constexpr uint64_t kBytesPerPixel[2] = {400, 500};
// The pyramid levels start on multiples of 16 floats: room for that padding on small tiles.
constexpr int64_t kPyramidPadding = 16 * 6;
// Room past a plane's last float for the kernels that touch groups of samples past its end.
constexpr int64_t kSlackFloats = kGPUKernelSlackBytes / kFloatBytes;
// The frame list of a tile: the current frame, then every neighbour it needs once.
constexpr int64_t kMostFrames = 1 + kMaxNeighbours;

using Difference3 = void (*)(GPUBuffer, GPUBuffer, GPUBuffer, float, float, float, GPUBuffer, GPUBuffer,
                             GPUBuffer, float, float, float, GPUBuffer, GPUBuffer, GPUBuffer, int64_t);
using DifferenceLuma = void (*)(GPUBuffer, GPUBuffer, GPUBuffer, float, float, float, GPUBuffer, GPUBuffer,
                                GPUBuffer, float, float, float, GPUBuffer, int64_t);
constexpr Difference3 kDifference[kColorModelCount] = {GPUMathOps::DFKFsfq, GPUMathOps::pWEga13,
                                                       GPUMathOps::bNMw51a};

// Model 0's luma is plane 1 as it is: its fused kernel takes that plane alone.
void greenDifference(GPUBuffer, GPUBuffer X1, GPUBuffer, float, float x1, float, GPUBuffer, GPUBuffer Y1,
                     GPUBuffer, float, float y1, float, GPUBuffer out, int64_t n) {
    GPUMathOps::Az67Agp(X1, x1, Y1, y1, out, n);
}
constexpr DifferenceLuma kDifferenceLuma[kColorModelCount] = {greenDifference, GPUMathOps::yRta1y0,
                                                              GPUMathOps::s9ANf1a};

// The tile capacity in buffer pixels: the slot's share of the device memory at the quality mode's bytes
// per pixel, at most the frame and at least one finest tile's buffer, on a multiple of 4.
int64_t tileCapacity(const FilterEngine& engine, const jnu1az& layout, int64_t framePixels) {
    const uint64_t perPixel = kBytesPerPixel[engine.settings->temporalQualityMode == 1 ? 1 : 0];
    return roundUpTo4(slotTileBudget(perPixel, layout.bufferPixels, framePixels));
}

// The least buffer area a GPU claim takes: with CPU workers beside it, one finest buffer per worker, so
// that the small tiles stay with the CPU; none when the GPU works alone.
int64_t leastClaimArea(const jnu1az& layout) {
    if (liveGPUSettings.useOnlyGPU != 0) return 0;
    return layout.bufferPixels * filterJobThreads();
}

// Plane index of a set of planes stride floats apart.
GPUBuffer planeAt(GPUBuffer set, int64_t index, int64_t stride) {
    return GPUBuffer::atFloatOffset(set, index * stride);
}

// The three colour planes of an image, the rectangle's start and the row bytes, for the transfers.
struct HostFrame {
    const void* planes[3];
    int64_t startOffset;
    int32_t depthKind;
    int64_t rowBytes;

    HostFrame(const Image& image, const TileRecord& tile)
        : planes{image.planes[0], image.planes[1], image.planes[2]},
          startOffset((tile.bufferY * image.width + tile.bufferX) * image.bytesPerSample),
          depthKind(image.depthKind), rowBytes(image.width * image.bytesPerSample) {}
};

// Streams, raw upload planes, events and host staging of the two-stream path. Frame t of a tile's list
// goes up into raw slot t % 2 on the upload stream; its use waits for the upload's event and converts
// it to float on the compute stream, after which an event marks the raw slot free again.
class StreamedUploads {
public:
    StreamedUploads(GPUApi* api, const GPUBuffer (&raw)[2][3], void* const (&staging)[2][3]) : api_(api) {
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < 3; ++c) {
                raw_[s][c] = raw[s][c];
                staging_[s][c] = staging[s][c];
            }
        try {
            compute_ = api_->createStream();
            upload_ = api_->createStream();
            api_->setCurrentStream(compute_);
        } catch (...) {
            destroy();
            throw;
        }
    }
    ~StreamedUploads() { destroy(); }
    StreamedUploads(const StreamedUploads&) = delete;
    StreamedUploads& operator=(const StreamedUploads&) = delete;

    // Starts the upload of frame t's rectangle (bw x bh) into raw slot t % 2.
    void issue(int64_t t, const HostFrame& frame, int64_t bw, int64_t bh, bool hostStaged) {
        const int s = static_cast<int>(t & 1);
        api_->setCurrentStream(upload_);
        if (released_[s] != 0) {
            // The host staging is packed at once: the copy out of it must be over, not merely queued.
            if (hostStaged) {
                api_->waitForGPUEventOnCPU(released_[s]);
                api_->destroyEvent(released_[s]);
            } else {
                api_->waitAndDestroyEvent(released_[s]);
            }
        }
        stageAndUploadImagePlanes(frame.planes, frame.startOffset, frame.depthKind, frame.rowBytes,
                                  staging_[s], raw_[s], bw, bh);
        uploaded_[s] = api_->createEvent(true);
        depth_[s] = frame.depthKind;
        api_->setCurrentStream(compute_);
    }
    // Frame t as float into destination, once its upload is over.
    void use(int64_t t, const GPUBuffer (&destination)[3], int64_t n) {
        const int s = static_cast<int>(t & 1);
        api_->waitAndDestroyEvent(uploaded_[s]);
        convertPlanesToFloatGPU(raw_[s], depth_[s], destination, n);
        released_[s] = api_->createEvent(true);
    }
    // The compute stream's work done; the events of the tile are over.
    void synchronize() {
        api_->synchronize();
        for (uint64_t& e : released_)
            if (e != 0) api_->destroyEvent(e);
    }
    // Pending events and both streams go; errors here are ignored (the device may be the one failing).
    void destroy() noexcept {
        for (uint64_t* e : {&uploaded_[0], &uploaded_[1], &released_[0], &released_[1]}) {
            if (*e == 0) continue;
            try {
                api_->destroyEvent(*e);
            } catch (...) {
            }
            *e = 0;
        }
        // The compute stream goes last: the thread's current stream falls back to the default with it.
        for (uint64_t* stream : {&upload_, &compute_}) {
            if (*stream == 0) continue;
            try {
                api_->destroyStream(*stream);
            } catch (...) {
            }
            *stream = 0;
        }
    }

private:
    GPUApi* api_;
    GPUBuffer raw_[2][3];
    void* staging_[2][3];
    uint64_t compute_ = 0, upload_ = 0;
    uint64_t uploaded_[2] = {0, 0};
    uint64_t released_[2] = {0, 0};
    int32_t depth_[2] = {0, 0};
};

} // namespace

void FilterEngine::temporalStageGpu(const Image* current, Image* output, float* noiseScale, jnu1az* layout,
                                    GrowingMemoryStack* stack, GPUMemoryStack& slotStack) {
    AtomicAdd(&gpuStageRunners, 1);
    StageRunGuard guard{&gpuStageRunners, &temporalGpuTimer};
    GPUStackScope gpuScope(&slotStack);
    MemoryStackScope scope(stack);
    if (!temporalStageFits(*this, current, output, layout))
        throw std::invalid_argument("temporal stage: frame, output and tile layout do not fit together");

    const TemporalSetup setup = setUpTemporalCall(*this, *current);
    const DustPairSelection& selection = setup.pairs;
    const int64_t p = selection.pairCount;
    const int64_t u = selection.usedCount;
    const int64_t width = current->width;
    const int64_t framePixels = width * current->height;
    const int64_t capacity = tileCapacity(*this, *layout, framePixels);
    const int64_t leastArea = leastClaimArea(*layout);
    GPUApi* api = stageGpuApi();
    const GPULaunchLimits* limits = currentGPULaunchLimits();
    const bool streamed = limits != nullptr && limits->temporalStageMode == 2;

    // The frames of a tile in the order the stage needs them: the current frame; the frames of the dust
    // pairs in pair order; the other neighbours that take part in window order. Each goes up once a tile.
    int64_t frames[kMostFrames];
    int64_t frameCount = 0;
    frames[frameCount++] = -1;
    int64_t listed[kMaxNeighbours];
    std::fill(std::begin(listed), std::end(listed), -1);
    for (int64_t q = 0; q < p; ++q) {
        for (const int64_t m : {selection.pairs[q][0], selection.pairs[q][1]}) {
            if (listed[m] >= 0) continue;
            listed[m] = frameCount;
            frames[frameCount++] = m;
        }
    }
    for (int64_t m = 0; m < 2 * setup.radius; ++m) {
        if (setup.skip[m] != 0 || listed[m] >= 0) continue;
        listed[m] = frameCount;
        frames[frameCount++] = m;
    }
    int64_t sampleBytes = current->bytesPerSample;
    for (int64_t t = 1; t < frameCount; ++t)
        sampleBytes = std::max(sampleBytes, compensatedNeighbours[frames[t]]->bytesPerSample);

    // Host staging, where the device cannot copy rectangles: three per stream with streams, else one
    // the uploads and downloads take turns with.
    const bool hostStaged = !api->rectCopyHtoDSupported() || !api->rectCopyDtoHSupported();
    void* staging[2][3] = {};
    if (hostStaged) {
        if (streamed) {
            for (auto& set : staging)
                for (void*& s : set) s = scope.pushPageLocked(capacity * kFloatBytes, kTemporalGpuStagingTag);
        } else {
            void* shared = scope.pushPageLocked(capacity * kFloatBytes, kTemporalGpuStagingTag);
            for (void*& s : staging[0]) s = shared;
        }
    }

    // Device memory: planes of the tile capacity, each with the kernels' slack past its end.
    const int64_t stride = capacity + kSlackFloats;
    const int64_t planeBytes = stride * kFloatBytes;
    GPUBuffer frameSet[2], raw[2][3];
    GPUBuffer::fillNullFloats(frameSet, 2);
    for (auto& set : raw) GPUBuffer::fillNullFloats(set, 3);
    const int64_t rawBytes = capacity * sampleBytes + kGPUKernelSlackBytes;
    for (int s = 0; s < (streamed ? 2 : 1); ++s) {
        for (GPUBuffer& b : raw[s]) b.shift = 0;
        gpuScope.push(kTemporalGpuStreamTag, {{&frameSet[s], 3 * planeBytes},
                                              {&raw[s][0], streamed ? rawBytes : 0},
                                              {&raw[s][1], streamed ? rawBytes : 0},
                                              {&raw[s][2], streamed ? rawBytes : 0}});
    }
    GPUBuffer planes, pyramid, dust, dustFrames, similarities, accumulators;
    GPUBuffer::fillNullFloats({&planes, &pyramid, &dust, &dustFrames, &similarities, &accumulators});
    gpuScope.push(kTemporalGpuTag,
                  {{&planes, 13 * planeBytes},
                   {&pyramid, (2 * capacity + kPyramidPadding) * kFloatBytes + kGPUKernelSlackBytes},
                   {&dust, p > 0 ? planeBytes : 0},
                   {&dustFrames, 3 * u * planeBytes},
                   {&similarities, u * planeBytes},
                   {&accumulators, u * planeBytes}});
    GPUBuffer a[3], n[3], d[3];
    for (int c = 0; c < 3; ++c) {
        a[c] = planeAt(planes, c, stride);
        n[c] = planeAt(planes, 3 + c, stride);
        d[c] = planeAt(planes, 6 + c, stride);
    }
    const GPUBuffer w = planeAt(planes, 9, stride);
    const GPUBuffer s1 = planeAt(planes, 10, stride);
    const GPUBuffer s2 = planeAt(planes, 11, stride);
    // The upload conversions' device staging on the synchronous path.
    const GPUBuffer scratch = planeAt(planes, 12, stride);
    // Where each frame of the list lives on the device: a used neighbour of the dust pass in its own
    // planes for the whole tile, the others in the stream sets by turns.
    GPUBuffer framePlanes[kMostFrames][3];
    GPUBuffer similarity[kMaxNeighbours], accumulator[kMaxNeighbours];
    bool dustNeighbour[kMaxNeighbours] = {};
    for (int64_t i = 0; i < u; ++i) {
        const int64_t m = selection.used[i];
        dustNeighbour[m] = true;
        similarity[m] = planeAt(similarities, i, stride);
        accumulator[m] = planeAt(accumulators, i, stride);
        for (int c = 0; c < 3; ++c) framePlanes[listed[m]][c] = planeAt(dustFrames, 3 * i + c, stride);
    }
    for (int c = 0; c < 3; ++c) framePlanes[0][c] = a[c];
    int64_t turn = 0;
    for (int64_t t = 1; t < frameCount; ++t) {
        if (dustNeighbour[frames[t]]) continue;
        const int64_t set = streamed ? (turn++ & 1) : 0;
        for (int c = 0; c < 3; ++c) framePlanes[t][c] = planeAt(frameSet[set], c, stride);
    }

    uploadBrightnessTablesGpu();

    TerminateNotifier* const noNotifier = nullptr;
    const int32_t model = profileColorModel(profile);
    const NoiseStatistics* const stats = profile->statistics;
    const float frameArea = static_cast<float>(framePixels);
    const float e = p == 0 ? 1.0f : 0.0f;
    const auto imageOf = [&](int64_t t) -> const Image& {
        return frames[t] < 0 ? *current : *compensatedNeighbours[frames[t]];
    };
    const auto inverseGainOf = [&](int64_t m) { return setup.inverseGain[m]; };

    // Destroyed on every way out, before the scopes give the device memory back.
    std::optional<StreamedUploads> streamedUploads;
    StreamedUploads* streams = nullptr;
    TileRecord* tile = nullptr;
    try {
        if (streamed) streams = &streamedUploads.emplace(api, raw, staging);
        for (;;) {
            throwIfStopped();
            tile = layout->claimTileForGpu(capacity, leastArea);
            if (tile == nullptr) break;
            const int64_t bw = tile->bufferWidth;
            const int64_t bh = tile->bufferHeight;
            const int64_t count = bw * bh;

            // Frame t of the list on the device as float; with streams frame t + 1 goes up meanwhile.
            int64_t issued = 0;
            const auto bring = [&](int64_t t) {
                if (streams == nullptr) {
                    const HostFrame frame(imageOf(t), *tile);
                    uploadImagePlanesToGPU(frame.planes, frame.startOffset, frame.depthKind, frame.rowBytes,
                                           staging[0], scratch, framePlanes[t], bw, bh);
                    return;
                }
                for (; issued <= std::min(t + 1, frameCount - 1); ++issued)
                    streams->issue(issued, HostFrame(imageOf(issued), *tile), bw, bh, hostStaged);
                streams->use(t, framePlanes[t], count);
            };
            int64_t brought = 1;
            const auto ensureOnDevice = [&](int64_t m) {
                const int64_t t = listed[m];
                for (; brought <= t; ++brought) bring(brought);
            };

            bring(0);
            buildNoiseMapsGpu(a[0], a[1], a[2], bw, bh, GPUBuffer::nullFloats(), pyramid,
                              GPUBuffer::nullFloats(), GPUBuffer::nullFloats(), 0, 5, slotStack);
            for (int c = 0; c < 3; ++c) memcpyDtoDBuffer(api, a[c], n[c], static_cast<uint64_t>(count * 4));

            bool sumsStarted = false;
            if (p > 0) {
                bool similarityDone[kMaxNeighbours] = {};
                bool accumulatorDone[kMaxNeighbours] = {};
                for (int64_t q = 0; q < p; ++q) {
                    const int64_t i = selection.pairs[q][0];
                    const int64_t j = selection.pairs[q][1];
                    ensureOnDevice(i);
                    ensureOnDevice(j);
                    const GPUBuffer(&fi)[3] = framePlanes[listed[i]];
                    const GPUBuffer(&fj)[3] = framePlanes[listed[j]];
                    const float* gi = inverseGainOf(i);
                    const float* gj = inverseGainOf(j);
                    // How alike the two frames of the pair are.
                    kDifferenceLuma[model](fi[0], fi[1], fi[2], gi[0], gi[1], gi[2], fj[0], fj[1], fj[2],
                                           gj[0], gj[1], gj[2], d[0], count);
                    temporalFilterPlaneGpu(&noNotifier, d[0], pyramid, w, bw, bh, setup.dustThreshold,
                                           stats[3], setup.plan, slotStack);
                    // How alike each of them is to the current frame, once per tile.
                    for (const int64_t k : {i, j}) {
                        if (similarityDone[k]) continue;
                        const GPUBuffer(&fk)[3] = framePlanes[listed[k]];
                        const float* gk = inverseGainOf(k);
                        kDifferenceLuma[model](a[0], a[1], a[2], 1.0f, 1.0f, 1.0f, fk[0], fk[1], fk[2], gk[0],
                                               gk[1], gk[2], d[0], count);
                        temporalFilterPlaneGpu(&noNotifier, d[0], pyramid, similarity[k], bw, bh,
                                               setup.noiseLevel, stats[3], setup.plan, slotStack);
                        similarityDone[k] = true;
                    }
                    // Dust: the pair agrees with itself more than either frame agrees with the current one.
                    GPUMathOps::max(w, similarity[i], d[1], count);
                    GPUMathOps::subtract(d[1], similarity[i], d[1], count);
                    GPUMathOps::max(w, similarity[j], d[2], count);
                    GPUMathOps::subtract(d[2], similarity[j], d[2], count);
                    GPUMathOps::multiply(d[1], d[2], w, count);
                    if (setup.dustAmount != 1.0f) GPUMathOps::scale(w, w, setup.dustAmount, count);
                    for (const int64_t k : {i, j}) {
                        if (accumulatorDone[k])
                            GPUMathOps::max(accumulator[k], w, accumulator[k], count);
                        else
                            memcpyDtoDBuffer(api, w, accumulator[k], static_cast<uint64_t>(count * 4));
                        accumulatorDone[k] = true;
                    }
                    if (q == 0)
                        memcpyDtoDBuffer(api, w, dust, static_cast<uint64_t>(count * 4));
                    else
                        GPUMathOps::max(dust, w, dust, count);
                }
                // The current frame keeps the weight 1 - dust.
                for (int c = 0; c < 3; ++c)
                    GPUMathOps::multiplyScaleAdd(a[c], dust, n[c], n[c], -1.0f, count);
                GPUMathOps::affine(dust, dust, -1.0f, 1.0f, count);
                memcpyDtoDBuffer(api, dust, s1, static_cast<uint64_t>(count * 4));
                GPUMathOps::square(s1, s2, count);
                sumsStarted = true;
            }

            for (int64_t m = 0; m < 2 * setup.radius; ++m) {
                // An excluded neighbour's weight would go nowhere: it is not computed at all.
                if (setup.skip[m] != 0) continue;
                ensureOnDevice(m);
                const GPUBuffer(&f)[3] = framePlanes[listed[m]];
                const float* g = inverseGainOf(m);
                kDifference[model](a[0], a[1], a[2], 1.0f, 1.0f, 1.0f, f[0], f[1], f[2], g[0], g[1], g[2],
                                   d[0], d[1], d[2], count);
                // The weight's three factors, multiplied in the CPU form's order.
                temporalLevelMaskGpu(&noNotifier, d[1], w, bw, bh, setup.noiseLevel, stats[4], slotStack);
                temporalLevelMaskGpu(&noNotifier, d[2], d[1], bw, bh, setup.noiseLevel, stats[5], slotStack);
                temporalFilterPlaneGpu(&noNotifier, d[0], pyramid, d[2], bw, bh, setup.noiseLevel, stats[3],
                                       setup.plan, slotStack);
                GPUMathOps::multiply(w, d[1], w, count);
                GPUMathOps::multiply(w, d[2], w, count);
                if (setup.amount != 1.0f) GPUMathOps::scale(w, w, setup.amount, count);
                if (dustNeighbour[m]) GPUMathOps::max(w, accumulator[m], w, count);
                // Neighbours within the repeat span show the current picture again, dust included.
                if (p > 0 && setup.span > 1 && std::abs(offsetOfNeighbour(m)) < setup.span)
                    GPUMathOps::multiply(w, dust, w, count);
                for (int c = 0; c < 3; ++c) GPUMathOps::multiplyScaleAdd(f[c], w, n[c], n[c], g[c], count);
                if (sumsStarted) {
                    GPUMathOps::add(s1, w, s1, count);
                    GPUMathOps::addSquaredPic(s2, w, s2, setup.squareFactor, count);
                } else {
                    memcpyDtoDBuffer(api, w, s1, static_cast<uint64_t>(count * 4));
                    GPUMathOps::square(w, s2, count);
                    if (setup.squareFactor != 1.0f) GPUMathOps::scale(s2, s2, setup.squareFactor, count);
                    sumsStarted = true;
                }
            }
            if (!sumsStarted) {
                GPUMathOps::Aj8kV1c(s1, count * kFloatBytes);
                GPUMathOps::Aj8kV1c(s2, count * kFloatBytes);
            }

            for (int c = 0; c < 3; ++c) GPUMathOps::divideOffset(n[c], s1, n[c], e, count);
            if (p == 0) GPUMathOps::affine(s2, s2, 1.0f, 1.0f, count);
            GPUMathOps::sqrtAbs(s2, s2, count);
            GPUMathOps::divideOffset(s2, s1, s2, e, count);

            void* const hosts[3] = {
                static_cast<float*>(output->planes[0]) + tile->innerY * width + tile->innerX,
                static_cast<float*>(output->planes[1]) + tile->innerY * width + tile->innerX,
                static_cast<float*>(output->planes[2]) + tile->innerY * width + tile->innerX};
            // With one shared host staging buffer the planes go down one after the other.
            downloadImagePlanesFromGPU(n, tile->innerOffsetX, tile->innerOffsetY, bw, bh, staging[0], scratch,
                                       hosts, kDepth32f, width * kFloatBytes, tile->innerWidth,
                                       tile->innerHeight, GPUBuffer::nullFloats(), false, !streamed);
            if (noiseScale != nullptr)
                downloadImagePlaneFromGPU(s2, tile->innerOffsetX, tile->innerOffsetY, bw, bh, staging[0][0],
                                          scratch, noiseScale + tile->innerY * width + tile->innerX,
                                          kDepth32f, width * kFloatBytes, tile->innerWidth, tile->innerHeight,
                                          GPUBuffer::nullFloats(), false);
            if (streams != nullptr)
                streams->synchronize();
            else
                api->ensureSynchronized();
            addProgress(stageWeight * static_cast<float>(tile->innerWidth * tile->innerHeight) / frameArea);
            tile = nullptr;
        }
    } catch (...) {
        // The tile in hand goes back to the layout: the CPU form computes it again and writes it whole.
        if (tile != nullptr) layout->returnTile(tile);
        throw;
    }
}
