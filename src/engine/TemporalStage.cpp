// The temporal stage on the CPU: each worker claims the finest tiles of the layout and averages the
// current frame with the motion-compensated neighbours, every neighbour weighted per pixel by how well
// it matches the current frame within the expected noise (the current frame keeps weight 1). Besides
// the averaged frame it writes the factor by which the averaging lowered the noise, which the spatial
// stage multiplies into its noise maps. The optional dust-and-scratches pass first takes pixels that
// two other frames agree on, and the current frame does not, from those frames.
#include "engine/TemporalStage.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/GPUSettings.h"
#include "core/Locks.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/TileLayout.h"
#include "image/ColorModel.h"
#include "image/Image.h"
#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/TemporalKernels.h"

const DustPairTable kNormalDustPairs = {1, 3, {{-1, 1}, {-1, -2}, {1, 2}}};
const DustPairTable kAggressiveDustPairs = {
    4, 10, {{-1, 1}, {-1, 2}, {-2, 1}, {-2, 2}, {-1, -2}, {-1, -3}, {-2, -3}, {1, 2}, {1, 3}, {2, 3}}};

namespace {

constexpr uint32_t kTemporalStageTag = 0xF12148A5;
// Hand-set repeat factors go up to 10.
constexpr float kMostRepeatFactor = 10.0f;
constexpr float kSquareWeightFactor = 0.64000005f;
// A neighbour whose gain lies outside this range has nothing comparable to the current frame (and its
// samples divided by the gain would overflow or turn into NaN): it takes no part.
constexpr float kLeastGain = 1.0f / 1024.0f;
constexpr float kMostGain = 1024.0f;
// The pyramid levels start on multiples of 16 floats: room for that padding on tiny tiles.
constexpr int64_t kPyramidPadding = 16 * 6;

bool hasColourPlanes(const Image& image) {
    return image.planes[0] != nullptr && image.planes[1] != nullptr && image.planes[2] != nullptr &&
           image.depthKind >= kDepth8u && image.depthKind <= kDepth32f &&
           image.bytesPerSample == kBytesPerSample[image.depthKind];
}

// What the stage needs before it touches anything: a frame with planes, a layout split for its size, and
// the engine wired.
bool canRunOn(const FilterEngine& engine, const Image* current, const jnu1az* layout) {
    return engine.settings != nullptr && engine.profile != nullptr && current != nullptr &&
           layout != nullptr && hasColourPlanes(*current) && current->width > 0 && current->height > 0 &&
           layout->lastLevel > 0 && layout->frameWidth == current->width &&
           layout->frameHeight == current->height;
}

// Samples of a neighbour are read at the current frame's positions: it must have that size (its own
// depth kind is read as it is) and gains that can divide.
bool neighbourUsable(const Image* neighbour, const Image& current, const float gain[3]) {
    if (neighbour == nullptr || !hasColourPlanes(*neighbour)) return false;
    if (neighbour->width != current.width || neighbour->height != current.height) return false;
    for (int c = 0; c < 3; ++c)
        if (!(gain[c] >= kLeastGain && gain[c] <= kMostGain)) return false;
    return true;
}

// A weight scale from the settings; NaN or a negative amount would turn the average's denominator to 0
// or below, so it counts as 0.
float weightAmount(float amount) {
    return amount >= 0.0f ? amount : 0.0f;
}

// The buffer rectangle of a neighbour's planes divided by its gains, into d (packed, bufferWidth).
void readScaled(const Image& image, const float inverseGain[3], const TileRecord& tile, float* const d[3]) {
    const int64_t pitch = image.width * image.bytesPerSample;
    const int64_t offset = tile.bufferY * pitch + tile.bufferX * image.bytesPerSample;
    const int64_t count = tile.bufferWidth * tile.bufferHeight;
    for (int c = 0; c < 3; ++c) {
        ConvertSampleRect(static_cast<const uint8_t*>(image.planes[c]) + offset, image.depthKind, pitch, d[c],
                          kDepth32f, tile.bufferWidth * 4, tile.bufferWidth, tile.bufferHeight);
        if (inverseGain[c] != 1.0f) ScaleRow(d[c], d[c], inverseGain[c], count);
    }
}

// Source rows this far ahead of the one being read are requested early: a tile's rows are short and
// lie a frame row apart, a pattern the processor's own prefetching does not follow.
constexpr int64_t kPrefetchRows = 4;

// Asks for the bytes of row `row` of a plane from `column` on, `count` samples.
void prefetchSourceRow(const Image& image, int c, int64_t row, int64_t column, int64_t count) {
    const int64_t bytes = count * image.bytesPerSample;
    const char* p =
        static_cast<const char*>(image.planes[c]) + (row * image.width + column) * image.bytesPerSample;
    for (int64_t k = 0; k < bytes; k += 64) _mm_prefetch(p + k, _MM_HINT_T0);
    _mm_prefetch(p + bytes - 1, _MM_HINT_T0);
}

// The current frame's buffer rectangle as floats into a, and its inner rectangle into n: copied out of a,
// which holds the same conversion of the same samples.
void readCurrent(const Image& image, const TileRecord& tile, float* const a[3], float* const n[3]) {
    const int64_t bw = tile.bufferWidth;
    const int64_t bh = tile.bufferHeight;
    const int64_t pitch = image.width * image.bytesPerSample;
    for (int c = 0; c < 3; ++c) {
        const auto* plane = static_cast<const uint8_t*>(image.planes[c]);
        for (int64_t y = 0; y < bh; ++y) {
            const int64_t row = tile.bufferY + y;
            if (y + kPrefetchRows < bh) prefetchSourceRow(image, c, row + kPrefetchRows, tile.bufferX, bw);
            ConvertSampleRect(plane + row * pitch + tile.bufferX * image.bytesPerSample, image.depthKind,
                              pitch, a[c] + y * bw, kDepth32f, bw * 4, bw, 1);
        }
        for (int64_t y = 0; y < tile.innerHeight; ++y) {
            std::memcpy(n[c] + y * tile.innerWidth, a[c] + (tile.innerOffsetY + y) * bw + tile.innerOffsetX,
                        static_cast<size_t>(tile.innerWidth) * 4);
        }
    }
}

// out[c] = in[c] - inverseGain[c] x frame over the tile's buffer rectangle; convertRow(offset of the row)
// runs on each row of out as soon as its three channels are done, while they are still in the first-level
// cache.
template <class ConvertRow>
void differenceRows(const Image& frame, const float inverseGain[3], const TileRecord& tile,
                    float* const in[3], float* const out[3], ConvertRow convertRow) {
    const int64_t bw = tile.bufferWidth;
    const int64_t bh = tile.bufferHeight;
    for (int64_t y = 0; y < bh; ++y) {
        const int64_t row = tile.bufferY + y;
        if (y + kPrefetchRows < bh)
            for (int c = 0; c < 3; ++c) prefetchSourceRow(frame, c, row + kPrefetchRows, tile.bufferX, bw);
        for (int c = 0; c < 3; ++c) {
            FilterEngine::subtractSourceRows(frame.planes[c], frame.depthKind, frame.width, tile.bufferX, row,
                                             in[c] + y * bw, out[c] + y * bw, bw, 1, inverseGain[c]);
        }
        convertRow(y * bw);
    }
}

} // namespace

TemporalSetup setUpTemporalCall(const FilterEngine& engine, const Image& current) {
    const FilterSettings& s = *engine.settings;
    TemporalSetup setup{};
    setup.radius = FilterSettings::temporalWindowRadius(s);
    const float f = temporalRepeatFactor(engine.autoTune.frameRepeatFactor);
    setup.span = dustRepeatSpan(f, setup.radius);
    setup.squareFactor = kSquareWeightFactor * f;
    setup.amount = weightAmount(FilterSettings::effectiveTemporalAmount(s));
    setup.dustAmount = weightAmount(s.dustAndScratchesAmount);
    setup.noiseLevel = s.temporalNoiseLevel;
    setup.dustThreshold = s.dustAndScratchesThreshold;
    setup.plan = s.temporalQualityMode == 1 ? 2 : 0;
    for (int64_t m = 0; m < kMaxNeighbours; ++m) {
        const float* gain = engine.neighbourStats[m].gain;
        const bool inWindow = m < 2 * setup.radius;
        setup.skip[m] = !inWindow || engine.neighbourExcluded[m] != 0 ||
                        !neighbourUsable(engine.compensatedNeighbours[m], current, gain);
        for (int c = 0; c < 3; ++c) setup.inverseGain[m][c] = setup.skip[m] != 0 ? 0.0f : 1.0f / gain[c];
    }
    if (s.dustAndScratches == 1)
        setup.pairs = selectDustPairs(s.dustAndScratchesMode, setup.radius, setup.span, setup.skip);
    return setup;
}

bool setUpTemporalLayout(jnu1az& layout, int64_t width, int64_t height, const FilterSettings& settings,
                         int64_t splitParameter) {
    constexpr int64_t kTileSize = 80;
    const int64_t overlap = settings.temporalQualityMode == 1 || settings.dustAndScratches != 0 ? 16 : 8;
    return layout.setUp(width, height, kTileSize, kTileSize, overlap, kMinFilterExtent, 0, 0, width, height,
                        splitParameter);
}

bool temporalStageFits(const FilterEngine& engine, const Image* current, const Image* output,
                       const jnu1az* layout) {
    return canRunOn(engine, current, layout) && output != nullptr && hasColourPlanes(*output) &&
           output->depthKind == kDepth32f && output->width == current->width &&
           output->height == current->height;
}

// ---- Dust pairs ----

float temporalRepeatFactor(float frameRepeatFactor) {
    if (!(frameRepeatFactor >= 1.0f)) return 1.0f;
    return std::min(frameRepeatFactor, kMostRepeatFactor);
}

int64_t dustRepeatSpan(float frameRepeatFactor, int64_t radius) {
    const int64_t span = static_cast<int64_t>(temporalRepeatFactor(frameRepeatFactor) + 0.95f);
    return std::max<int64_t>(std::min(span, radius), 1);
}

int64_t neighbourOfOffset(int64_t offset) {
    return offset > 0 ? 2 * offset - 2 : -2 * offset - 1;
}

int64_t offsetOfNeighbour(int64_t neighbour) {
    return (neighbour & 1) == 0 ? (neighbour + 2) / 2 : -(neighbour + 1) / 2;
}

DustPairSelection selectDustPairs(uint32_t mode, int64_t radius, int64_t span, const uint8_t* excluded) {
    const DustPairTable& table = mode == 1 && radius >= 2 * span ? kAggressiveDustPairs : kNormalDustPairs;
    DustPairSelection selection{};
    bool used[kMaxNeighbours] = {};
    for (int64_t i = 0; i < table.candidateCount && selection.pairCount < table.mostPairs; ++i) {
        const int64_t a = span * table.candidates[i][0];
        const int64_t b = span * table.candidates[i][1];
        if (std::abs(a) > radius || std::abs(b) > radius) continue;
        const int64_t ma = neighbourOfOffset(a);
        const int64_t mb = neighbourOfOffset(b);
        if (ma >= kMaxNeighbours || mb >= kMaxNeighbours || excluded[ma] != 0 || excluded[mb] != 0) continue;
        selection.pairs[selection.pairCount][0] = ma;
        selection.pairs[selection.pairCount][1] = mb;
        ++selection.pairCount;
        used[ma] = used[mb] = true;
    }
    for (int64_t m = 0; m < kMaxNeighbours; ++m)
        if (used[m]) selection.used[selection.usedCount++] = m;
    return selection;
}

// ---- Row work ----

void FilterEngine::subtractSourceRows(const void* source, int32_t depthKind, int64_t imageWidth,
                                      int64_t column, int64_t row, const float* in, float* out,
                                      int64_t rowLength, int64_t rowCount, float s) {
    for (int64_t y = 0; y < rowCount; ++y) {
        const int64_t at = (row + y) * imageWidth + column;
        const float* a = in + y * rowLength;
        float* o = out + y * rowLength;
        switch (depthKind) {
        case kDepth8u:
            AddScaled8uRow(static_cast<const uint8_t*>(source) + at, -s, a, o, rowLength);
            break;
        case kDepth16u:
            AddScaled16uRow(static_cast<const uint16_t*>(source) + at, -s * kSample16ToFloat, a, o,
                            rowLength);
            break;
        case kDepth32f:
            AddScaledRow(a, static_cast<const float*>(source) + at, o, -s, rowLength);
            break;
        default:
            return;
        }
    }
}

void FilterEngine::accumulateWeightedSourceRows(const void* source, int32_t depthKind, int64_t imageWidth,
                                                int64_t column, int64_t row, const float* weights,
                                                int64_t weightPitch, int64_t weightColumn, int64_t weightRow,
                                                float* acc, int64_t rowLength, int64_t rowCount, float s) {
    for (int64_t y = 0; y < rowCount; ++y) {
        const int64_t at = (row + y) * imageWidth + column;
        const float* w = weights + (weightRow + y) * weightPitch + weightColumn;
        float* a = acc + y * rowLength;
        switch (depthKind) {
        case kDepth8u:
            AccumulateWeighted8uRow(static_cast<const uint8_t*>(source) + at, s, w, a, rowLength);
            break;
        case kDepth16u:
            AccumulateWeighted16uRow(static_cast<const uint16_t*>(source) + at, s * kSample16ToFloat, w, a,
                                     rowLength);
            break;
        case kDepth32f:
            MultiplyScaleAddRows(static_cast<const float*>(source) + at, w, a, a, s, rowLength);
            break;
        default:
            return;
        }
    }
}

void FilterEngine::divideRowsIntoPlane(const float* numerator, float* plane, int64_t imageWidth,
                                       int64_t column, int64_t row, const float* denominator, float e,
                                       int64_t rowLength, int64_t rowCount) {
    for (int64_t y = 0; y < rowCount; ++y) {
        DivideOffsetRows(numerator + y * rowLength, denominator + y * rowLength,
                         plane + (row + y) * imageWidth + column, e, rowLength);
    }
}

void FilterEngine::startWeightSums(const float* weights, int64_t weightPitch, int64_t weightColumn,
                                   int64_t weightRow, float* sums, float* squares, int64_t rowLength,
                                   int64_t rowCount, float s) {
    for (int64_t y = 0; y < rowCount; ++y) {
        const float* w = weights + (weightRow + y) * weightPitch + weightColumn;
        float* sum = sums + y * rowLength;
        float* square = squares + y * rowLength;
        std::memcpy(sum, w, static_cast<size_t>(rowLength) * 4);
        SquareRow(w, square, rowLength);
        if (s != 1.0f) ScaleRow(square, square, s, rowLength);
    }
}

void FilterEngine::addWeightSums(const float* weights, int64_t weightPitch, int64_t weightColumn,
                                 int64_t weightRow, float* sums, float* squares, int64_t rowLength,
                                 int64_t rowCount, float s) {
    for (int64_t y = 0; y < rowCount; ++y) {
        const float* w = weights + (weightRow + y) * weightPitch + weightColumn;
        float* sum = sums + y * rowLength;
        float* square = squares + y * rowLength;
        AddRows(sum, w, sum, rowLength);
        AddScaledSquareRow(square, w, square, s, rowLength);
    }
}

// ---- The stage ----

void FilterEngine::temporalStageCpu(const Image* current, Image* output, float* noiseScale, jnu1az* layout,
                                    GrowingMemoryStack* stack) {
    AtomicAdd(&cpuStageRunners, 1);
    StageRunGuard guard{&cpuStageRunners, &temporalCpuTimer};
    if (!temporalStageFits(*this, current, output, layout))
        throw std::invalid_argument("temporal stage: frame, output and tile layout do not fit together");

    const TemporalSetup setup = setUpTemporalCall(*this, *current);
    const DustPairSelection& selection = setup.pairs;
    const int64_t p = selection.pairCount;
    const int64_t u = selection.usedCount;
    const int64_t f = layout->bufferPixels;
    float* a[3];
    float* n[3];
    float* d[3];
    float* pyramid;
    float* w;
    float* dust;
    float* s1;
    float* s2;
    float* similarities;
    float* accumulators;
    MemoryStackScope scope(stack);
    scope.push(kTemporalStageTag, {{&a[0], f * 4},
                                   {&a[1], f * 4},
                                   {&a[2], f * 4},
                                   {&n[0], f * 4},
                                   {&n[1], f * 4},
                                   {&n[2], f * 4},
                                   {&d[0], f * 4},
                                   {&d[1], f * 4},
                                   {&d[2], f * 4},
                                   {&pyramid, (2 * f + kPyramidPadding) * 4},
                                   {&w, f * 4},
                                   {&dust, p > 0 ? f * 4 : 0},
                                   {&s1, f * 4},
                                   {&s2, f * 4},
                                   {&similarities, u * f * 4},
                                   {&accumulators, u * f * 4}});
    float* similarity[kMaxNeighbours] = {};
    float* accumulator[kMaxNeighbours] = {};
    for (int64_t i = 0; i < u; ++i) {
        similarity[selection.used[i]] = similarities + i * f;
        accumulator[selection.used[i]] = accumulators + i * f;
    }

    // The kernels run a tile to its end: stops are taken between tiles.
    TerminateNotifier* const noNotifier = nullptr;
    const ColorConvertFn forward = ColorModelForward[profileColorModel(profile)];
    const ColorLumaFloatFn luma = ColorModelLumaFloat[profileColorModel(profile)];
    const NoiseStatistics* const stats = profile->statistics;
    const int64_t width = current->width;
    const float frameArea = static_cast<float>(width * current->height);
    // Without dust pairs the current frame's weight 1 is not in the sums but in this offset.
    const float e = p == 0 ? 1.0f : 0.0f;

    for (;;) {
        throwIfStopped();
        TileRecord* tile = layout->claimNextTile();
        if (tile == nullptr) break;
        const int64_t bw = tile->bufferWidth;
        const int64_t bh = tile->bufferHeight;
        const int64_t count = bw * bh;
        const auto lumaRow = [&](int64_t at) { luma(d[0] + at, d[1] + at, d[2] + at, d[0] + at, bw); };
        const int64_t iw = tile->innerWidth;
        const int64_t ih = tile->innerHeight;
        const int64_t ox = tile->innerOffsetX;
        const int64_t oy = tile->innerOffsetY;

        readCurrent(*current, *tile, a, n);
        buildNoiseMapsCpu(a[0], a[1], a[2], bw, bh, nullptr, pyramid, nullptr, nullptr, 0, 5, stack);

        bool sumsStarted = false;
        if (p > 0) {
            bool similarityDone[kMaxNeighbours] = {};
            bool accumulatorDone[kMaxNeighbours] = {};
            for (int64_t q = 0; q < p; ++q) {
                const int64_t i = selection.pairs[q][0];
                const int64_t j = selection.pairs[q][1];
                // How alike the two frames of the pair are.
                readScaled(*compensatedNeighbours[i], setup.inverseGain[i], *tile, d);
                differenceRows(*compensatedNeighbours[j], setup.inverseGain[j], *tile, d, d, lumaRow);
                temporalFilterPlaneCpu(&noNotifier, d[0], pyramid, w, bw, bh, setup.dustThreshold, stats[3],
                                       setup.plan, *stack);
                // How alike each of them is to the current frame, once per tile.
                for (const int64_t k : {i, j}) {
                    if (similarityDone[k]) continue;
                    differenceRows(*compensatedNeighbours[k], setup.inverseGain[k], *tile, a, d, lumaRow);
                    temporalFilterPlaneCpu(&noNotifier, d[0], pyramid, similarity[k], bw, bh,
                                           setup.noiseLevel, stats[3], setup.plan, *stack);
                    similarityDone[k] = true;
                }
                // Dust: the pair agrees with itself more than either frame agrees with the current one.
                MaxRows(w, similarity[i], d[1], count);
                SubtractRows(d[1], similarity[i], d[1], count);
                MaxRows(w, similarity[j], d[2], count);
                SubtractRows(d[2], similarity[j], d[2], count);
                MultiplyRows(d[1], d[2], w, count);
                if (setup.dustAmount != 1.0f) ScaleRow(w, w, setup.dustAmount, count);
                for (const int64_t k : {i, j}) {
                    if (accumulatorDone[k])
                        MaxRows(accumulator[k], w, accumulator[k], count);
                    else
                        std::memcpy(accumulator[k], w, static_cast<size_t>(count) * 4);
                    accumulatorDone[k] = true;
                }
                if (q == 0)
                    std::memcpy(dust, w, static_cast<size_t>(count) * 4);
                else
                    MaxRows(dust, w, dust, count);
            }
            // The current frame keeps the weight 1 - dust.
            for (int c = 0; c < 3; ++c) {
                accumulateWeightedSourceRows(current->planes[c], current->depthKind, width, tile->innerX,
                                             tile->innerY, dust, bw, ox, oy, n[c], iw, ih, -1.0f);
            }
            AffineRow(dust, dust, -1.0f, 1.0f, count);
            startWeightSums(dust, bw, ox, oy, s1, s2, iw, ih, 1.0f);
            sumsStarted = true;
        }

        for (int64_t m = 0; m < 2 * setup.radius; ++m) {
            // An excluded neighbour's weight would go nowhere: it is not computed at all.
            if (setup.skip[m] != 0) continue;
            const Image& frame = *compensatedNeighbours[m];
            const float* inverseGain = setup.inverseGain[m];
            differenceRows(frame, inverseGain, *tile, a, d, [&](int64_t at) {
                forward(d[0] + at, d[1] + at, d[2] + at, d[0] + at, d[1] + at, d[2] + at, bw);
            });
            // The weight's three factors: the coarse masks of the two colour-difference planes (w, d[1]) and
            // the brightness plane's mask (d[2]), multiplied together row by row below.
            temporalLevelMaskCpu(&noNotifier, d[1], w, bw, bh, setup.noiseLevel, stats[4], *stack);
            temporalLevelMaskCpu(&noNotifier, d[2], d[1], bw, bh, setup.noiseLevel, stats[5], *stack);
            temporalFilterPlaneCpu(&noNotifier, d[0], pyramid, d[2], bw, bh, setup.noiseLevel, stats[3],
                                   setup.plan, *stack);
            // Neighbours within the repeat span show the current picture again, dust included.
            const bool dustWeighs = p > 0 && setup.span > 1 && std::abs(offsetOfNeighbour(m)) < setup.span;

            // Only the inner rectangle of the weight is used: each row of it is finished and taken into
            // the averages at once.
            for (int64_t y = 0; y < ih; ++y) {
                if (y + kPrefetchRows < ih)
                    for (int c = 0; c < 3; ++c)
                        prefetchSourceRow(frame, c, tile->innerY + y + kPrefetchRows, tile->innerX, iw);
                const int64_t at = (oy + y) * bw + ox;
                float* weight = w + at;
                MultiplyRows(weight, d[1] + at, weight, iw);
                MultiplyRows(weight, d[2] + at, weight, iw);
                if (setup.amount != 1.0f) ScaleRow(weight, weight, setup.amount, iw);
                if (accumulator[m] != nullptr) MaxRows(weight, accumulator[m] + at, weight, iw);
                if (dustWeighs) MultiplyRows(weight, dust + at, weight, iw);
                for (int c = 0; c < 3; ++c) {
                    accumulateWeightedSourceRows(frame.planes[c], frame.depthKind, width, tile->innerX,
                                                 tile->innerY + y, w, bw, ox, oy + y, n[c] + y * iw, iw, 1,
                                                 inverseGain[c]);
                }
                if (sumsStarted)
                    addWeightSums(w, bw, ox, oy + y, s1 + y * iw, s2 + y * iw, iw, 1, setup.squareFactor);
                else
                    startWeightSums(w, bw, ox, oy + y, s1 + y * iw, s2 + y * iw, iw, 1, setup.squareFactor);
            }
            sumsStarted = true;
        }
        if (!sumsStarted) {
            std::memset(s1, 0, static_cast<size_t>(iw * ih) * 4);
            std::memset(s2, 0, static_cast<size_t>(iw * ih) * 4);
        }

        for (int c = 0; c < 3; ++c) {
            divideRowsIntoPlane(n[c], static_cast<float*>(output->planes[c]), width, tile->innerX,
                                tile->innerY, s1, e, iw, ih);
        }
        if (noiseScale != nullptr) {
            if (p == 0) AffineRow(s2, s2, 1.0f, 1.0f, iw * ih);
            SqrtAbsRow(s2, s2, iw * ih);
            divideRowsIntoPlane(s2, noiseScale, width, tile->innerX, tile->innerY, s1, e, iw, ih);
        }
        addProgress(stageWeight * static_cast<float>(iw * ih) / frameArea);
    }
}

bool FilterEngine::runTemporalStage(const Image* current, Image* output, float* noiseScale, jnu1az* layout,
                                    GrowingMemoryStack* stacks) {
    if (!canRunOn(*this, current, layout) || output == nullptr) return false;
    if (stacks == nullptr) stacks = ensureWorkerStacks();
    const int64_t width = current->width;
    const int64_t height = current->height;

    output->setPageLocked(liveGPUSettings.useGPU != 0);
    output->allocate(width, height, kDepth32f, current->mono, current->hasAlpha());
    // The stage averages the colour planes only; the alpha plane goes through as it is.
    if (current->hasAlpha()) {
        ConvertSampleRect(current->planes[3], current->depthKind, width * current->bytesPerSample,
                          output->planes[3], kDepth32f, width * 4, width, height);
    }

    const int64_t threads = filterStageThreads();
    layout->resetClaims();
    temporalTuningTimer.restart();
    cpuStageRunners.store(0);
    gpuStageRunners.store(0);

    bool done;
    {
        EngineJobGroup jobs;
        for (int64_t i = 1; i < threads; ++i) {
            exf1gx* job = new exf1gx(i);
            job->kind = EngineJobKind::TemporalFilter;
            job->engine = this;
            job->source = current;
            job->output = output;
            job->noiseScale = noiseScale;
            job->layout = layout;
            job->stack = &stacks[i];
            jobs.start(job);
        }
        const bool own = temporalStageDispatch(current, output, noiseScale, layout, &stacks[0]) != 0;
        done = jobs.joinAll() && own;
    }

    // A stopped run ended early: its time says nothing about the work split.
    const int64_t elapsed = temporalTuningTimer.elapsedUs();
    if (done && elapsed < temporalTuning.bestTime) {
        temporalTuning.bestTime = elapsed;
        temporalTuning.bestChoice = temporalTuning.choice;
    }
    return done;
}
