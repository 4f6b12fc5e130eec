// The spatial stage on the CPU: each worker claims the finest tiles of the layout, filters the three
// colour-model channels of a tile with the multi-level band filter against the per-pixel noise maps,
// blends the original back in where Mix with Original asks for it, and writes the kept rectangle.
#include <cstring>

#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/TileLayout.h"
#include "image/ColorModel.h"
#include "image/HostRows.h"
#include "image/Image.h"
#include "image/RowPrimitives.h"
#include "kernels/BandFilterDriver.h"
#include "kernels/BandImages.h"

namespace {

constexpr uint32_t kSpatialStageTag = 0x2B20F913;
constexpr uint32_t kSpatialTileTag = 0x93FA0C13;

// The buffer rectangle of the three colour planes of image as floats of pitch bufferWidth.
void readBufferRect(const Image& image, const TileRecord& tile, float* const out[3]) {
    // Image rows are full width, so the pitch is width times the sample size. The buffer
    // rectangle's top-left at (bufferX, bufferY) becomes a byte offset into each plane. Each plane
    // is converted to packed floats whose rows are bufferWidth samples (bufferWidth * 4 bytes)
    // apart.
    const int64_t pitch = image.width * image.bytesPerSample;
    const int64_t offset = tile.bufferY * pitch + tile.bufferX * image.bytesPerSample;
    for (int k = 0; k < 3; ++k) {
        ConvertSampleRect(static_cast<const uint8_t*>(image.planes[k]) + offset, image.depthKind, pitch,
                          out[k], kDepth32f, tile.bufferWidth * 4, tile.bufferWidth, tile.bufferHeight);
    }
}

} // namespace

// True only when Mix with Original is on and at least one of the four amounts is not exactly 1;
// the !(a == 1.0f) form also treats NaN as not 1. When it is false, the original buffers below get
// size 0 and are never read.
bool mixingActive(const FilterSettings& s) {
    return s.mixWithOriginal != 0 &&
           (!(s.mixWithOriginalAmount == 1.0f) || !(s.luminanceMixWithOriginalAmount == 1.0f) ||
            !(s.crMixWithOriginalAmount == 1.0f) || !(s.cbMixWithOriginalAmount == 1.0f));
}

void FilterEngine::spatialStageCpu(const Image* input, const Image* unfiltered, Image* output,
                                   const float* noiseScale, Image* detail0, Image* detail1, Image* detail2,
                                   uint8_t mode, jnu1az* layout, GrowingMemoryStack* stack) {
    // The runner count goes up before any allocation, and it is handed to the guard together with
    // the stage timer for the rest of the call.
    AtomicAdd(&cpuStageRunners, 1);
    StageRunGuard guard{&cpuStageRunners, &spatialCpuTimer};

    const bool mixing = mixingActive(*settings);
    ZETerminateNotifier notifier(this);
    TerminateNotifier* const notifierPointer = &notifier;

    Image* const details[3] = {detail0, detail1, detail2};
    // Every buffer is sized for bufferPixels samples, so each claimed tile's bufferWidth *
    // bufferHeight must not exceed it. Buffers that are not needed (no mixing, no noise scale, no
    // detail image) get size 0. Each detail buffer holds five planes of that size.
    const int64_t f = layout->bufferPixels;
    float* in[3];
    float* original[3];
    float* out[3];
    float* scale;
    float* detail[3];
    MemoryStackScope scope(stack);
    scope.push(kSpatialStageTag, {{&in[0], f * 4},
                                  {&in[1], f * 4},
                                  {&in[2], f * 4},
                                  {&original[0], mixing ? f * 4 : 0},
                                  {&original[1], mixing ? f * 4 : 0},
                                  {&original[2], mixing ? f * 4 : 0},
                                  {&out[0], f * 4},
                                  {&out[1], f * 4},
                                  {&out[2], f * 4},
                                  {&scale, noiseScale != nullptr ? f * 4 : 0},
                                  {&detail[0], details[0] != nullptr ? 5 * f * 4 : 0},
                                  {&detail[1], details[1] != nullptr ? 5 * f * 4 : 0},
                                  {&detail[2], details[2] != nullptr ? 5 * f * 4 : 0}});

    // Progress per tile is stageWeight times the kept rectangle's share of the image. For a 1920 x
    // 1080 image, a 256 x 256 kept rectangle adds stageWeight * 65536 / 2073600, about 0.032 *
    // stageWeight.
    const float imageArea = static_cast<float>(input->width * input->height);
    const int64_t outBytes = output->bytesPerSample;
    // Mode 1 writes only the first detail plane of each channel; every other mode writes three.
    const int64_t detailPlanes = mode == 1 ? 1 : 3;

    // Each worker keeps claiming tiles until the layout returns none, and checks for a stop before
    // every claim.
    for (;;) {
        throwIfStopped();
        TileRecord* tile = layout->claimNextTile();
        if (tile == nullptr) break;
        const int64_t bw = tile->bufferWidth;
        const int64_t bh = tile->bufferHeight;

        readBufferRect(*input, *tile, in);
        if (mixing) readBufferRect(*unfiltered, *tile, original);
        // The noise scale is one float plane with the input's width as pitch, cut to the same
        // buffer rectangle as the colour planes.
        if (noiseScale != nullptr) {
            ConvertSampleRect(noiseScale + tile->bufferY * input->width + tile->bufferX, kDepth32f,
                              input->width * 4, scale, kDepth32f, bw * 4, bw, bh);
        }

        const float increment =
            stageWeight * static_cast<float>(tile->innerWidth * tile->innerHeight) / imageArea;
        const TileKeepRect keep{tile->innerOffsetY, tile->innerOffsetX, tile->innerWidth, tile->innerHeight};
        spatialFilterTileCpu(in[0], original[0], out[0], in[1], original[1], out[1], in[2], original[2],
                             out[2], noiseScale != nullptr ? scale : nullptr, detail[0], detail[1], detail[2],
                             mode, keep, bw, bh, input->mono ? 1 : 0, increment, stack, &notifierPointer);
        // A tile stopped half-way is dropped here, before anything of it is written.
        throwIfStopped();

        // inner is the kept rectangle's start inside the tile buffer (pitch bw), and at is its
        // start in the output (pitch output width), both in samples. Only the kept rectangle is
        // stored; the margin around it is read for filtering but never written.
        const int64_t inner = tile->innerOffsetY * bw + tile->innerOffsetX;
        const int64_t at = tile->innerY * output->width + tile->innerX;
        for (int k = 0; k < 3; ++k) {
            // Plane k of the filtered tile goes to plane k of the output, converted from float
            // with dithering into the output's depth kind.
            ConvertFloatRowsDithered(
                out[k] + inner, bw * 4, static_cast<uint8_t*>(output->planes[k]) + at * outBytes,
                output->depthKind, output->width * outBytes, tile->innerWidth, tile->innerHeight);
        }
        for (int c = 0; c < 3; ++c) {
            Image* image = details[c];
            if (image == nullptr) continue;
            const int64_t detailAt = tile->innerY * image->width + tile->innerX;
            for (int64_t i = 0; i < detailPlanes; ++i) {
                // Detail plane i of channel c starts at i * bw * bh in its buffer and is copied,
                // still as floats, into plane i of that channel's detail image.
                ConvertSampleRect(detail[c] + i * bw * bh + inner, kDepth32f, bw * 4,
                                  static_cast<float*>(image->planes[i]) + detailAt, kDepth32f,
                                  image->width * 4, tile->innerWidth, tile->innerHeight);
            }
        }
    }
}

// Filters one tile buffer. The noise maps come from the RGB input, the three colour-model channels
// are filtered level by level against them, the original may be blended back in, and the result is
// turned back to RGB in out0..out2.
void FilterEngine::spatialFilterTileCpu(float* in0, float* unfiltered0, float* out0, float* in1,
                                        float* unfiltered1, float* out1, float* in2, float* unfiltered2,
                                        float* out2, const float* noiseScale, float* detail0, float* detail1,
                                        float* detail2, uint8_t mode, const TileKeepRect& keep,
                                        int64_t tileWidth, int64_t tileHeight, uint8_t mono,
                                        float progressIncrement, GrowingMemoryStack* stack,
                                        TerminateNotifier* const* notifier) {
    const int64_t n = tileWidth * tileHeight;
    const int64_t levels = activeLevelCount(*settings, mode);

    float* channel[3];
    float* maps[3];
    MemoryStackScope scope(stack);
    // Channel 0's noise map holds three planes of n samples, and channels 1 and 2 hold two each.
    // maps[0] is reused further down as band scratch.
    scope.push(kSpatialTileTag, {{&channel[0], n * 4},
                                 {&channel[1], n * 4},
                                 {&channel[2], n * 4},
                                 {&maps[0], 3 * n * 4},
                                 {&maps[1], 2 * n * 4},
                                 {&maps[2], 2 * n * 4}});

    // The maps are built from the RGB samples. The forward transform that follows writes into the
    // channel scratch, not into in0..in2.
    buildNoiseMapsCpu(in0, in1, in2, tileWidth, tileHeight, noiseScale, maps[0], maps[1], maps[2], 0, levels,
                      stack);
    const int32_t model = profileColorModel(profile);
    ColorModelForward[model](in0, in1, in2, channel[0], channel[1], channel[2], n);

    float* const out[3] = {out0, out1, out2};
    float* const detail[3] = {detail0, detail1, detail2};
    const uint8_t sumFlag = mode == 1 ? 1 : 0;
    // Each channel adds a third of the tile's progress, so a finished tile adds progressIncrement
    // in all.
    const float third = progressIncrement / 3.0f;
    for (int c = 0; c < 3; ++c) {
        if (c > 0 && mono != 0) {
            // A grey image has no colour differences worth filtering: they pass through, and their detail
            // views show the luminance's.
            std::memcpy(out[c], channel[c], static_cast<size_t>(n) * 4);
            // Copied only when the luminance detail buffer exists as well; the five planes match
            // the detail buffer's size.
            if (detail[c] != nullptr && detail[0] != nullptr)
                std::memcpy(detail[c], detail[0], static_cast<size_t>(5 * n) * 4);
        } else {
            filterLevelsCpu(notifier, channel[c], out[c], maps[c], tileWidth, tileHeight, keep,
                            channelParams[c], profile->statistics[3 + c], detail[c], sumFlag, *stack);
        }
        // A cancel returns before mixing and before the inverse transform, so out is left in
        // colour-model form.
        if (cancelCheck()) return;
        addProgress(third);
    }

    const FilterSettings& s = *settings;
    if (mixingActive(s)) {
        const int64_t planes = mode == 1 ? 1 : 3;
        // The channel buffers are free once filtering is done, so they take the unfiltered tile in
        // colour-model form.
        ColorModelForward[model](unfiltered0, unfiltered1, unfiltered2, channel[0], channel[1], channel[2],
                                 n);
        const float amounts[3] = {s.luminanceMixWithOriginalAmount, s.crMixWithOriginalAmount,
                                  s.cbMixWithOriginalAmount};
        for (int c = 0; c < 3; ++c) {
            // W is the share of the filtered result.
            const float w = amounts[c] * s.mixWithOriginalAmount;
            // A w of exactly 1 keeps the filtered channel unchanged. For example, a mix amount of
            // 0.5 and a channel amount of 0.8 give w = 0.4, weighting the original 0.6 and the
            // filtered result 0.4.
            if (w == 1.0f) continue;
            BlendRows(channel[c], out[c], out[c], 1.0f - w, w, n);
            if (detail[c] == nullptr) continue;
            // The channel-0 maps are no longer needed and are large enough for three band planes.
            float* band = maps[0];
            // The unfiltered channel's band images are built so that the detail views get the same
            // blend as the channel itself.
            buildBandImagesCpu(notifier, channel[c], band, mode, 0, tileWidth, tileHeight, *stack);
            for (int64_t i = 0; i < planes; ++i)
                BlendRows(band + i * n, detail[c] + i * n, detail[c] + i * n, 1.0f - w, w, n);
        }
    }

    // The inverse transform runs in place and turns the three channels back to RGB for the
    // caller's write.
    ColorModelInverse[model](out0, out1, out2, out0, out1, out2, n);
}
