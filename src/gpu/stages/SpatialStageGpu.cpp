// The spatial stage on a GPU: a worker that holds a GPU slot claims the largest tiles its slot's memory
// share holds, sends each tile's planes to the device, runs the same steps as the CPU stage there (noise
// maps, colour model, band filter per channel, Mix with Original) and takes back only the kept rectangle
// and the band details. Tiles it does not claim are left to the CPU workers of the same layout.
#include <algorithm>
#include <cstring>

#include "core/GPUBuffer.h"
#include "core/GPUMemoryStack.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/TileLayout.h"
#include "gpu/GPUImageTransfer.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUMathOps.h"
#include "gpu/GPUProgress.h"
#include "gpu/GPUStageRuntime.h"
#include "gpu/stages/BandFilterGpu.h"
#include "gpu/stages/BandImagesGpu.h"
#include "gpu/stages/SadFilterGpu.h"
#include "image/ColorModel.h"
#include "image/HostRows.h"
#include "image/Image.h"
#include "image/RowConversions.h"

namespace {

// Caller tags of this stage's host and device pushes, one per scope: tables, host staging, host
// details, tile planes and the per-tile work planes.
constexpr uint32_t kSpatialGpuTablesTag = 0x4D303CB4;
constexpr uint32_t kSpatialGpuStagingTag = 0x590C30E1;
constexpr uint32_t kSpatialGpuDetailTag = 0x2B20F913;
constexpr uint32_t kSpatialGpuPlanesTag = 0x148F3CE1;
constexpr uint32_t kSpatialGpuTileTag = 0x3948F79D;
constexpr int64_t kFloatBytes = 4;
// Each channel's detail buffer holds five band planes of a tile's pixels; the host copy-out later
// reads only the first one or three of them.
constexpr int64_t kDetailPlanes = 5;
// Device memory one buffer pixel of a tile takes, by Spatial Quality Mode.
constexpr uint64_t kBytesPerPixel[3] = {400, 500, 500};

// Bytes of a device plane of n floats, with the room the kernels may touch past its end.
int64_t planeBytes(int64_t n) {
    // Example: a plane of 1000 floats takes 4000 bytes plus kGPUKernelSlackBytes.
    return n * kFloatBytes + kGPUKernelSlackBytes;
}

// The tile budget in buffer pixels, at the bytes per pixel of the Spatial Quality Mode in force.
int64_t tileBudget(const FilterEngine& engine, const jnu1az& layout, int64_t imagePixels) {
    // While tuning assist is in force, the quality mode is read from TuningAssistFilterSettings
    // and not from the engine's own settings.
    const FilterSettings& r =
        tuningAssistInForce(*engine.settings) ? TuningAssistFilterSettings : *engine.settings;
    // The mode is clamped into 0..2 before it indexes the table, so a mode of 5 is costed at 500
    // bytes per pixel like mode 2.
    const uint64_t perPixel = kBytesPerPixel[std::clamp<int32_t>(r.spatialQualityMode, 0, 2)];
    // Every device and host plane below is sized for this many pixels, and only tiles whose buffer
    // fits in it are claimed.
    return slotTileBudget(perPixel, layout.bufferPixels, imagePixels);
}

// Host rows of an image plane from the sample at (x, y).
const void* sampleAt(const Image& image, int k, int64_t x, int64_t y) {
    // The byte offset is (row times image width plus column) times the sample size. Example: width
    // 100, x 3, y 2 and 2-byte samples give (200 + 3) x 2 = 406 bytes.
    return static_cast<const uint8_t*>(image.planes[k]) + (y * image.width + x) * image.bytesPerSample;
}

// Some channel asks for block matching at one of its levels: the block-matching tables go up once per call.
bool anyBlockMatchingStrength(const ChannelParams (&params)[3]) {
    for (const ChannelParams& p : params) {
        // The count is clamped to 1..5, so a channel with a level count of 0 still has its level-0
        // strength looked at, and no more than five strengths are read.
        const int64_t levels = std::clamp<int64_t>(p.levelCount, 1, 5);
        for (int64_t l = 0; l < levels; ++l)
            if (p.sadStrength[l] > 0.0f) return true;
    }
    return false;
}

using Convert3 = void (*)(GPUBuffer, GPUBuffer, GPUBuffer, GPUBuffer, GPUBuffer, GPUBuffer, int64_t);
// Both tables are indexed by the profile's colour model. Model 0 uses the same routine in both
// directions, and each routine reads three planes and writes three planes of n samples.
constexpr Convert3 kForward[kColorModelCount] = {GPUMathOps::F9vm1ka, GPUMathOps::Wl18vja,
                                                 GPUMathOps::V901ka9};
constexpr Convert3 kInverse[kColorModelCount] = {GPUMathOps::F9vm1ka, GPUMathOps::fvj8Af8,
                                                 GPUMathOps::P9ajmf3};

} // namespace

void FilterEngine::spatialStageGpu(const Image* input, const Image* unfiltered, Image* output,
                                   const float* noiseScale, Image* detail0, Image* detail1, Image* detail2,
                                   uint8_t mode, jnu1az* layout, GrowingMemoryStack* stack,
                                   GPUMemoryStack& slotStack) {
    // Counts this worker among the GPU stage runners. The guard built next holds that counter and
    // the stage timer for the rest of the call.
    AtomicAdd(&gpuStageRunners, 1);
    StageRunGuard guard{&gpuStageRunners, &spatialGpuTimer};

    const int64_t imagePixels = input->width * input->height;
    const int64_t t = tileBudget(*this, *layout, imagePixels);
    const bool mixing = mixingActive(*settings);
    // Only a 32-bit float output is written without dithering; every other output depth needs the
    // dither table on the device.
    const bool dither = output->depthKind != kDepth32f;
    GPUApi* api = stageGpuApi();

    GPUBuffer ditherBuffer, scale;
    GPUBuffer::fillNullFloats({&ditherBuffer, &scale});
    GPUStackScope gpuScope(&slotStack);
    // Buffers that are not needed get a size of 0: the dither table only when dithering, and the
    // scale plane only when a noise scale is given.
    gpuScope.push(kSpatialGpuTablesTag, {{&ditherBuffer, dither ? kDitherTableSize * kFloatBytes : 0},
                                         {&scale, noiseScale != nullptr ? planeBytes(t) : 0}});
    uploadBrightnessTablesGpu();
    GPUBuffer sadTables[kSadTableBuffers];
    // When no channel sets a block-matching strength at any level, no tables are uploaded and the
    // tile filter receives a null table pointer.
    const bool blockMatching = anyBlockMatchingStrength(channelParams);
    if (blockMatching) {
        // Profile statistics 3, 4 and 5 are the sections of the three channels; the same indexing
        // is used per channel in the tile filter.
        const NoiseStatistics* const sections[3] = {&profile->statistics[3], &profile->statistics[4],
                                                    &profile->statistics[5]};
        uploadSadFilterParamsGpu(sections, sadTables, *stack, gpuScope);
    }
    if (dither) memcpyHtoDBuffer(api, ditherTable(), ditherBuffer, kDitherTableSize * kFloatBytes);

    ZETerminateNotifier notifier(this);
    // The notifier's address is kept in a local so that a pointer to it can be handed to the tile
    // filter.
    TerminateNotifier* const notifierPointer = &notifier;
    Image* const details[3] = {detail0, detail1, detail2};
    MemoryStackScope scope(stack);
    // Host staging is page-locked and holds one plane of t floats; every upload and download
    // passes through it.
    void* hostStaging = scope.pushPageLocked(t * kFloatBytes, kSpatialGpuStagingTag);
    float* hostDetail[3];
    // A channel gets five host planes of t floats only when it has a detail image; otherwise its
    // push has size 0.
    scope.push(kSpatialGpuDetailTag,
               {{&hostDetail[0], details[0] != nullptr ? kDetailPlanes * t * kFloatBytes : 0},
                {&hostDetail[1], details[1] != nullptr ? kDetailPlanes * t * kFloatBytes : 0},
                {&hostDetail[2], details[2] != nullptr ? kDetailPlanes * t * kFloatBytes : 0}});

    GPUBuffer in[3], original[3], out[3], staging;
    GPUBuffer::fillNullFloats({&in[0], &in[1], &in[2], &original[0], &original[1], &original[2], &out[0],
                               &out[1], &out[2], &staging});
    const int64_t plane = planeBytes(t);
    // Planes for the unfiltered image are only allocated when Mix with Original is active.
    const int64_t mixPlane = mixing ? plane : 0;
    gpuScope.push(kSpatialGpuPlanesTag, {{&in[0], plane},
                                         {&in[1], plane},
                                         {&in[2], plane},
                                         {&original[0], mixPlane},
                                         {&original[1], mixPlane},
                                         {&original[2], mixPlane},
                                         {&out[0], plane},
                                         {&out[1], plane},
                                         {&out[2], plane},
                                         {&staging, plane}});

    const float imageArea = static_cast<float>(imagePixels);
    // Mode 1 copies one band plane of each detail out; the other modes copy three.
    const int64_t detailPlanes = mode == 1 ? 1 : 3;
    TileRecord* tile = nullptr;
    float tileProgress = 0.0f;
    try {
        for (;;) {
            // The stop check comes before a claim, so a stopped run takes no more tiles away from
            // the CPU workers.
            throwIfStopped();
            // A null tile means none is left that fits the budget, and the loop ends.
            tile = layout->claimTileForGpu(t, 0);
            if (tile == nullptr) break;
            // Progress is zeroed so that a throw during the uploads gives back nothing that was
            // never added.
            tileProgress = 0.0f;
            const int64_t bw = tile->bufferWidth;
            const int64_t bh = tile->bufferHeight;

            for (int k = 0; k < 3; ++k) {
                uploadImagePlaneToGPU(sampleAt(*input, k, tile->bufferX, tile->bufferY), input->depthKind,
                                      input->width * input->bytesPerSample, hostStaging, staging, in[k], bw,
                                      bh);
                if (mixing)
                    uploadImagePlaneToGPU(sampleAt(*unfiltered, k, tile->bufferX, tile->bufferY),
                                          unfiltered->depthKind,
                                          unfiltered->width * unfiltered->bytesPerSample, hostStaging,
                                          staging, original[k], bw, bh);
            }
            // The noise scale is a float plane with the input's width, so a tile's buffer origin
            // is at row bufferY times width plus bufferX.
            if (noiseScale != nullptr)
                uploadImagePlaneToGPU(noiseScale + tile->bufferY * input->width + tile->bufferX, kDepth32f,
                                      input->width * kFloatBytes, hostStaging, staging, scale, bw, bh);

            // The tile's share is its inner area over the image area. Example: a 256 x 256 inner
            // rectangle of a 1024 x 1024 image with a stage weight of 1 gives 0.0625.
            const float increment =
                stageWeight * static_cast<float>(tile->innerWidth * tile->innerHeight) / imageArea;
            // The tile step's progress record completes its share on every way out.
            tileProgress = increment;
            spatialFilterTileGpu(in[0], original[0], out[0], in[1], original[1], out[1], in[2], original[2],
                                 out[2], noiseScale != nullptr ? scale : GPUBuffer::nullFloats(),
                                 hostDetail[0], hostDetail[1], hostDetail[2], mode, bw, bh,
                                 input->mono ? 1 : 0, staging, blockMatching ? sadTables : nullptr, increment,
                                 slotStack, &notifierPointer);
            // A tile stopped half-way is dropped here, before anything of it is written.
            throwIfStopped();

            const int64_t outBytes = output->bytesPerSample;
            for (int k = 0; k < 3; ++k) {
                // Only the inner rectangle is taken back. It starts at the inner offset within the
                // buffer and is written at (innerX, innerY) with the output's row stride.
                downloadImagePlaneFromGPU(out[k], tile->innerOffsetX, tile->innerOffsetY, bw, bh, hostStaging,
                                          staging,
                                          static_cast<uint8_t*>(output->planes[k]) +
                                              (tile->innerY * output->width + tile->innerX) * outBytes,
                                          output->depthKind, output->width * outBytes, tile->innerWidth,
                                          tile->innerHeight, ditherBuffer, dither);
            }
            // Waits for the device before the host copies below read hostDetail, which the tile
            // filter filled from device planes.
            api->ensureSynchronized();

            // The inner rectangle's start within each band plane. Example: offsets (16, 16) in a
            // buffer 288 wide give 16 x 288 + 16 = 4624.
            const int64_t inner = tile->innerOffsetY * bw + tile->innerOffsetX;
            for (int c = 0; c < 3; ++c) {
                Image* image = details[c];
                if (image == nullptr) continue;
                const int64_t detailAt = tile->innerY * image->width + tile->innerX;
                // Band plane i of a channel starts i x bw x bh floats into its host buffer.
                for (int64_t i = 0; i < detailPlanes; ++i) {
                    ConvertSampleRect(hostDetail[c] + i * bw * bh + inner, kDepth32f, bw * kFloatBytes,
                                      static_cast<float*>(image->planes[i]) + detailAt, kDepth32f,
                                      image->width * kFloatBytes, tile->innerWidth, tile->innerHeight);
                }
            }
            // A finished tile is cleared so that a later throw does not return it to the layout.
            tile = nullptr;
        }
    } catch (...) {
        // The tile in hand goes back to the layout for the CPU workers, and its progress with it.
        if (tile != nullptr) {
            layout->returnTile(tile);
            addProgress(-tileProgress);
        }
        // The exception is rethrown after the tile goes back, so the caller still sees the stop or
        // the failure.
        throw;
    }
}

void FilterEngine::spatialFilterTileGpu(GPUBuffer in0, GPUBuffer unfiltered0, GPUBuffer out0, GPUBuffer in1,
                                        GPUBuffer unfiltered1, GPUBuffer out1, GPUBuffer in2,
                                        GPUBuffer unfiltered2, GPUBuffer out2, GPUBuffer noiseScale,
                                        float* detail0, float* detail1, float* detail2, uint8_t mode,
                                        int64_t tileWidth, int64_t tileHeight, uint8_t mono,
                                        GPUBuffer staging, const GPUBuffer* sadTables,
                                        float progressIncrement, GPUMemoryStack& slotStack,
                                        TerminateNotifier* const* notifier) {
    const int64_t n = tileWidth * tileHeight;
    const int64_t levels = activeLevelCount(*settings, mode);
    float* const hostDetail[3] = {detail0, detail1, detail2};
    GPUApi* api = stageGpuApi();

    const NoiseStatistics* const statistics[3] = {&profile->statistics[3], &profile->statistics[4],
                                                  &profile->statistics[5]};
    const BandFilterParams* const params[3] = {&channelParams[0], &channelParams[1], &channelParams[2]};
    const void* const plannedDetails[3] = {detail0, detail1, detail2};
    GPUProgress progress(api, &progressValue, progressIncrement, false, mono != 0, statistics, params,
                         plannedDetails, tileWidth, tileHeight);

    GPUBuffer detail[3], channel[3], maps[3];
    GPUBuffer::fillNullFloats({&detail[0], &detail[1], &detail[2], &channel[0], &channel[1], &channel[2],
                               &maps[0], &maps[1], &maps[2]});
    // Only channels with a host detail buffer get device detail planes, five planes of n floats
    // each.
    const auto detailBytes = [&](int c) {
        return hostDetail[c] != nullptr ? planeBytes(kDetailPlanes * n) : 0;
    };
    GPUStackScope scope(&slotStack);
    // Channel 0's maps take 3n floats and the others 2n. This extra room is what lets maps[0]
    // later hold three band planes.
    scope.push(kSpatialGpuTileTag, {{&detail[0], detailBytes(0)},
                                    {&detail[1], detailBytes(1)},
                                    {&detail[2], detailBytes(2)},
                                    {&channel[0], planeBytes(n)},
                                    {&channel[1], planeBytes(n)},
                                    {&channel[2], planeBytes(n)},
                                    {&maps[0], planeBytes(3 * n)},
                                    {&maps[1], planeBytes(2 * n)},
                                    {&maps[2], planeBytes(2 * n)}});

    // The noise maps are built from the input planes before the colour conversion overwrites
    // nothing of them; the conversion writes into the channel planes.
    buildNoiseMapsGpu(in0, in1, in2, tileWidth, tileHeight, noiseScale, maps[0], maps[1], maps[2], 0, levels,
                      slotStack);
    const int32_t model = profileColorModel(profile);
    kForward[model](in0, in1, in2, channel[0], channel[1], channel[2], n);

    const GPUBuffer out[3] = {out0, out1, out2};
    const uint8_t sumFlag = mode == 1 ? 1 : 0;
    for (int c = 0; c < 3; ++c) {
        // In a grey image, channels 1 and 2 are copied to the output unfiltered. Their details are
        // copied from channel 0 only when both host buffers exist.
        if (c > 0 && mono != 0) {
            // A grey image's colour differences pass through, and their details show the luminance's.
            memcpyDtoDBuffer(api, channel[c], out[c], static_cast<uint64_t>(n * kFloatBytes));
            if (hostDetail[c] != nullptr && hostDetail[0] != nullptr)
                memcpyDtoDBuffer(api, detail[0], detail[c],
                                 static_cast<uint64_t>(kDetailPlanes * n * kFloatBytes));
        } else {
            filterLevelsGpu(notifier, channel[c], out[c], maps[c], tileWidth, tileHeight, c, channelParams[c],
                            profile->statistics[3 + c], detail[c], sadTables, &progress, sumFlag, slotStack);
        }
        // The cancel check runs after channels 0 and 1. A return here leaves the outputs partly
        // written, and the caller's stop check then drops the tile.
        if (c < 2 && cancelCheck()) return;
    }

    const FilterSettings& s = *settings;
    if (mixingActive(s)) {
        const int64_t planes = mode == 1 ? 1 : 3;
        // The unfiltered image is converted into the channel planes, which the filtered values no
        // longer need.
        kForward[model](unfiltered0, unfiltered1, unfiltered2, channel[0], channel[1], channel[2], n);
        const float amounts[3] = {s.luminanceMixWithOriginalAmount, s.crMixWithOriginalAmount,
                                  s.cbMixWithOriginalAmount};
        for (int c = 0; c < 3; ++c) {
            // W is the share of the filtered result.
            const float w = amounts[c] * s.mixWithOriginalAmount;
            // At w = 1 both the output and the details stay fully filtered, so the channel is
            // skipped.
            if (w == 1.0f) continue;
            GPUMathOps::blend(channel[c], out[c], out[c], 1.0f - w, w, n);
            if (hostDetail[c] == nullptr) continue;
            // The channel-0 maps are no longer needed and are large enough for three band planes.
            const GPUBuffer band = maps[0];
            // The original channel is split into bands so that its details can be mixed with the
            // filtered details at the same weights.
            buildBandImagesGpu(notifier, channel[c], band, mode, 0, tileWidth, tileHeight, slotStack);
            for (int64_t i = 0; i < planes; ++i) {
                GPUBuffer bandPlane = band, detailPlane = detail[c];
                // Both views are moved to band plane i, n floats per plane, and each band is
                // blended on its own.
                GPUBuffer::advance(bandPlane, i * n);
                GPUBuffer::advance(detailPlane, i * n);
                GPUMathOps::blend(bandPlane, detailPlane, detailPlane, 1.0f - w, w, n);
            }
        }
        if (cancelCheck()) return;
    }

    // Model 0's inverse is the identity: nothing to copy in place.
    if (model != 0) kInverse[model](out0, out1, out2, out0, out1, out2, n);
    // The progress record is finished before the detail downloads.
    progress.finish();

    for (int c = 0; c < 3; ++c) {
        // The five band planes are downloaded in one conversion, as tileWidth x (5 x tileHeight)
        // rows.
        if (hostDetail[c] != nullptr)
            convertPlaneFromFloatGPU(detail[c], staging, GPUBuffer::nullFloats(), hostDetail[c], kDepth32f,
                                     tileWidth, kDetailPlanes * tileHeight, false);
    }
}
