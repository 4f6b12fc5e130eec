// The noise-level adaptation: flat 32 x 32 cells of a frame are measured against the profile, and the
// ratios of their noise to the profile's, filed by brightness, either become per-frame channel gains
// (mode 2) or fine-tune the profile's equalizer (modes 0 and 1). Also the small helpers of the profile
// page and the area search, and the reference tolerance table of synthetic noise.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>

#include "core/Checksum.h"
#include "core/Locks.h"
#include "core/MemoryStack.h"
#include "core/Numeric.h"
#include "core/ProcessorTopology.h"
#include "core/ZIStatic.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseAnalysis.h"
#include "image/Image.h"
#include "image/RowPrimitives.h"
#include "kernels/NoiseStatisticsKernel.h"
#include "kernels/Quantile.h"
#include "kernels/TextureMeasure.h"

namespace {

constexpr uint32_t kAutoTuneTag = 0x7A3C5E01;
constexpr uint32_t kAreaNoiseLevelTag = 0x7A3C5E02;
// Caller tag of the synthetic noise plane the reference table is measured on.
constexpr uint32_t kReferenceAftTag = 0xAF7A0B51;

constexpr int64_t kCellSize = 32;
constexpr int64_t kCellPixels = kCellSize * kCellSize;
constexpr int kPoints = 9;
constexpr int kLists = 3 * kPoints; // list 9 c + p: channel c, equalizer point p

// The cells are measured with two levels and the direction plan the tolerance tables were made with.
constexpr int64_t kCellLevels = 2;
constexpr int64_t kCellPlan = 2;
// The difference to the reference is only compared by its level noise: no direction plan.
constexpr int64_t kLevelsOnly = 5;
// A cell whose clipping fraction in some channel is above this holds no usable noise.
constexpr float kClippedFraction = 0.33f;
// A cell is used when its match score reaches this.
constexpr float kMatchThreshold = 0.5f;
// Mode 2 stops measuring a brightness once all three of its lists hold this many samples.
constexpr int64_t kEnoughSamples = 32;
constexpr float kSampleQuantile = 0.66f;

// The words of autoTuneScratch during one call: cell size, cell table, cell count, next-cell counter,
// then a {count, samples} pair per list.
enum ScratchWord : int64_t {
    kWordCellSize = 0,
    kWordCells = 1,
    kWordCellCount = 2,
    kWordNextCell = 3,
    kWordLists = 4
};
static_assert(kWordLists + 2 * kLists == sizeof(FilterEngine::autoTuneScratch) / sizeof(int64_t));

template <class T> T* scratchPointer(const int64_t* scratch, int64_t word) {
    return reinterpret_cast<T*>(static_cast<intptr_t>(scratch[word]));
}
template <class T> void setScratchPointer(int64_t* scratch, int64_t word, T* pointer) {
    scratch[word] = static_cast<int64_t>(reinterpret_cast<intptr_t>(pointer));
}
std::atomic_ref<int64_t> listCount(int64_t* scratch, int list) {
    return std::atomic_ref<int64_t>(scratch[kWordLists + 2 * list]);
}
float* listSamples(const int64_t* scratch, int list) {
    return scratchPointer<float>(scratch, kWordLists + 2 * list + 1);
}

// A level the ratios can be taken against: a zero, negative or damaged equalizer value would turn
// them into infinities or flip their sign.
bool usableLevel(float value) {
    return value > 0.0f && std::isfinite(value);
}

bool hasSamples(const Image* image) {
    return image != nullptr && image->allocated && !image->headerOnly && image->planes[0] != nullptr &&
           image->depthKind >= kDepth8u && image->depthKind <= kDepth32f;
}

// 1 up to 0.75 x limit, 0 from 1.25 x limit.
float ramp(float value, float limit) {
    return SoftStep(value, limit, -0.25f);
}

// Two noisy copies of a still picture differ by at least the noise of one and at most twice it, at
// levels 0 and 1; a larger difference means motion or misalignment.
bool differenceLooksLikeNoise(const NoiseStatistics& frame, const NoiseStatistics& difference) {
    for (int index : {5, 6}) {
        const float f = std::fabs(frame.floats()[index]);
        const float d = std::fabs(difference.floats()[index]);
        if (!(f <= d && d <= 2.0f * f)) return false;
    }
    return true;
}

} // namespace

float relativeDiscrepancy(float a, float b) {
    constexpr float kNoMatch = 10000.0f;
    if (!(a > 0.0f) || !(b > 0.0f) || !std::isfinite(a) || !std::isfinite(b)) return kNoMatch;
    const float d = a > b ? a / b - 1.0f : b / a - 1.0f;
    return std::isfinite(d) ? d : kNoMatch;
}

float sampleListQuantile(const float* samples, int64_t n) {
    // The bisection has no spread to walk when every sample is the same (it answers 0).
    const auto [low, high] = std::minmax_element(samples, samples + n);
    if (*low == *high) return *low;
    return QuantileByBisection(samples, kSampleQuantile, 0, 0, n);
}

// ---- The cell loop ----

uint8_t FilterEngine::measureAreaNoiseLevel(const Image* source, const Image* reference, int32_t tuneMode,
                                            GrowingMemoryStack* stack) {
    const float limit = tuneMode == 1 ? 2.0f : 3.0f;
    const float toleranceScale = tuneMode == 1 ? 3.0f : 4.0f;
    int64_t* const scratch = autoTuneScratch;
    const int64_t cells = scratch[kWordCellCount];
    const int64_t* const cellTable = scratchPointer<int64_t>(scratch, kWordCells);
    std::atomic_ref<int64_t> nextCell(scratch[kWordNextCell]);

    float* plane[3];
    float* difference[3];
    NoiseStatistics* blocks;
    MemoryStackScope scope(stack);
    scope.push(kAreaNoiseLevelTag, {{&plane[0], kCellPixels * 4},
                                    {&plane[1], kCellPixels * 4},
                                    {&plane[2], kCellPixels * 4},
                                    {&difference[0], kCellPixels * 4},
                                    {&difference[1], kCellPixels * 4},
                                    {&difference[2], kCellPixels * 4},
                                    {&blocks, 6 * sizeof(NoiseStatistics)}});
    for (int k = 0; k < 6; ++k) blocks[k].reset();
    NoiseStatistics* const measured = blocks;
    NoiseStatistics* const differenceStats = blocks + 3;

    Image cell;
    Image referenceCell;
    const NoiseProfile& p = *profile;
    const float progressStep = cells > 0 ? 1.0f / static_cast<float>(cells) : 0.0f;

    while (true) {
        if (cancelCheck()) return 0;
        const int64_t k = nextCell.fetch_add(1);
        if (k >= cells) return 1;
        addProgress(progressStep);

        const int64_t x = cellTable[2 * k];
        const int64_t y = cellTable[2 * k + 1];
        source->copyRect(x, y, kCellSize, kCellSize, cell, source->depthKind);
        cell.toFloatRGB(plane[0], plane[1], plane[2]);

        float fractions[3] = {0.0f, 0.0f, 0.0f};
        cell.clippingFractions(fractions);
        if (!(fractions[0] <= kClippedFraction && fractions[1] <= kClippedFraction &&
              fractions[2] <= kClippedFraction))
            continue;

        float means[3] = {0.0f, 0.0f, 0.0f};
        cell.channelMeans(means);
        int list[3];
        for (int c = 0; c < 3; ++c) list[c] = kPoints * c + equalizerIndexForValue(means[c]);

        if (tuneMode == 2 && listCount(scratch, list[0]).load(std::memory_order_relaxed) >= kEnoughSamples &&
            listCount(scratch, list[1]).load(std::memory_order_relaxed) >= kEnoughSamples &&
            listCount(scratch, list[2]).load(std::memory_order_relaxed) >= kEnoughSamples)
            continue;

        // The channels are scored one after the other so that a cell that fails early is not measured
        // further.
        float score = 1.0f;
        for (int c : {1, 0, 2}) {
            measureNoiseStatistics(nullptr, plane[c], kCellSize, kCellSize, &measured[c], kCellLevels,
                                   kCellPlan, *stack);
            score *=
                areaNoiseMatchScore(measured[c], p.statistics[c], p.channelTables[c], limit, toleranceScale);
            if (!(score >= kMatchThreshold)) break;
        }
        if (!(score > kMatchThreshold)) continue;

        if (reference != nullptr) {
            reference->copyRect(x, y, kCellSize, kCellSize, referenceCell, reference->depthKind);
            referenceCell.toFloatRGB(difference[0], difference[1], difference[2]);
            bool still = true;
            for (int c = 0; c < 3 && still; ++c) {
                SubtractRows(difference[c], plane[c], difference[c], kCellPixels);
                measureNoiseStatistics(nullptr, difference[c], kCellSize, kCellSize, &differenceStats[c],
                                       kCellLevels, kLevelsOnly, *stack);
                still = differenceLooksLikeNoise(measured[c], differenceStats[c]);
            }
            if (!still) continue;
        }

        for (int c = 0; c < 3; ++c) {
            const float ratio = std::fabs(measured[c].floats()[0]) / std::fabs(p.statistics[c].floats()[0]);
            // A profile without a noise value for the channel gives no ratio.
            if (!std::isfinite(ratio)) continue;
            const int64_t index = listCount(scratch, list[c]).fetch_add(1);
            if (index < cells) listSamples(scratch, list[c])[index] = ratio;
        }
    }
}

// ---- The driver ----

namespace {

// Modes 0 and 1: the measured points take the measurements, the other points that held a value move
// by the mean ratio of the measured ones to their old values, and the curve fit fills the rest.
void fineTuneEqualizer(NoiseProfile& profile, int64_t* scratch, int64_t minimumSamples) {
    ProfileEqualizer& equalizer = profile.equalizer;
    EqualizerSnapshot::capture(equalizer);
    const float unit[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

    for (int c = 0; c < 3; ++c) {
        EqualizerPoint* const curve = equalizer.curves[c];
        bool measured[kPoints] = {};
        float ratioSum = 0.0f;
        int ratioCount = 0;
        for (int p = 0; p < kPoints; ++p) {
            const int list = kPoints * c + p;
            const int64_t n = listCount(scratch, list).load(std::memory_order_relaxed);
            if (n < minimumSamples) continue;
            const float m = sampleListQuantile(listSamples(scratch, list), n);
            measured[p] = true;
            if (curve[p].count > 0 && usableLevel(curve[p].value)) {
                ratioSum += m / curve[p].value;
                ++ratioCount;
            }
            curve[p].addMeasurement(m, unit, false, kMergeReplace);
        }
        if (ratioCount == 0) continue;

        const float factor = ratioSum / static_cast<float>(ratioCount);
        for (int p = 0; p < kPoints; ++p) {
            EqualizerPoint& point = curve[p];
            if (measured[p] || (point.count <= 0 && !point.userSet)) continue;
            point.value *= factor;
            std::fill(std::begin(point.levelFactors), std::end(point.levelFactors), 1.0f);
            point.count = 0;
            point.userSet = 1;
            point.outOfRange = point.value > 3.0f ? 1 : 0;
        }
    }
    for (auto& curve : equalizer.curves) fitEqualizerCurve(equalizer, curve, false);
    profile.refreshChecksum();
}

// Mode 2: per channel the mean ratio of the measured noise to the equalizer's level over the
// brightnesses with more than two samples; -1 when there is none.
void channelGains(const ProfileEqualizer& equalizer, int64_t* scratch, float* gains) {
    for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        int count = 0;
        for (int p = 0; p < kPoints; ++p) {
            const int list = kPoints * c + p;
            const int64_t n = listCount(scratch, list).load(std::memory_order_relaxed);
            const float level = equalizer.curves[c][p].value;
            if (n <= 2 || !usableLevel(level)) continue;
            sum += sampleListQuantile(listSamples(scratch, list), n) / level;
            ++count;
        }
        gains[c] = count > 0 ? sum / static_cast<float>(count) : -1.0f;
    }
}

} // namespace

bool FilterEngine::autoFineTune(Image* frame, int32_t mode, Image* reference, float* gainsOut,
                                GrowingMemoryStack* stacks) {
    if (mode == 2 && gainsOut != nullptr) std::fill(gainsOut, gainsOut + 3, -1.0f);
    if (mode < 0 || mode > 2 || profile == nullptr) return false;

    // Inside a frame job (mode 2) a stop that already came must survive; the editor's calls start
    // afresh.
    if (mode != 2) stopRequested.store(0, std::memory_order_release);
    resetProgress();

    const int64_t columns = hasSamples(frame) ? frame->width / kCellSize : 0;
    const int64_t rows = hasSamples(frame) ? frame->height / kCellSize : 0;
    const int64_t cells = columns > 0 && rows > 0 ? columns * rows : 0;
    // A reference that does not cover the same picture cannot tell motion from noise.
    if (cells == 0 || !hasSamples(reference) || reference->width != frame->width ||
        reference->height != frame->height)
        reference = nullptr;

    const int64_t threads = std::clamp<int64_t>(
        std::min(analysisThreadCount.load(std::memory_order_relaxed), std::max<int64_t>(cells, 1)), 1,
        kEngineWorkerStacks);
    std::unique_ptr<GrowingMemoryStack[]> localStacks;
    if (stacks == nullptr) {
        localStacks.reset(new GrowingMemoryStack[threads]);
        stacks = localStacks.get();
    }

    const int64_t capacity = (cells + 3) / 4 * 4;
    int64_t* cellTable;
    uint64_t* order;
    float* samples;
    MemoryStackScope scope(&stacks[0]);
    scope.push(kAutoTuneTag,
               {{&cellTable, 2 * cells * 8}, {&order, cells * 8}, {&samples, kLists * capacity * 4}});

    // In mode 2 a frame often fills its lists early: a shuffled order spreads the cells that count
    // over the whole frame.
    if (mode == 2) {
        shuffledIndexTable(order, cells);
    } else {
        for (int64_t k = 0; k < cells; ++k) order[k] = static_cast<uint64_t>(k);
    }
    for (int64_t k = 0; k < cells; ++k) {
        const int64_t index = static_cast<int64_t>(order[k]);
        cellTable[2 * k] = kCellSize * (index % columns);
        cellTable[2 * k + 1] = kCellSize * (index / columns);
    }

    int64_t* const scratch = autoTuneScratch;
    scratch[kWordCellSize] = kCellSize;
    setScratchPointer(scratch, kWordCells, cellTable);
    scratch[kWordCellCount] = cells;
    scratch[kWordNextCell] = 0;
    for (int list = 0; list < kLists; ++list) {
        scratch[kWordLists + 2 * list] = 0;
        setScratchPointer(scratch, kWordLists + 2 * list + 1,
                          samples != nullptr ? samples + list * capacity : nullptr);
    }

    EngineJobGroup jobs;
    for (int64_t i = 1; i < threads; ++i) {
        exf1gx* job = new exf1gx(i);
        job->kind = EngineJobKind::AreaNoiseLevel;
        job->engine = this;
        job->source = frame;
        job->reference = reference;
        job->tuneMode = mode;
        job->stack = &stacks[i];
        jobs.start(job);
    }

    bool done = false;
    std::exception_ptr failure;
    try {
        done = measureAreaNoiseLevel(frame, reference, mode, &stacks[0]) != 0;
    } catch (...) {
        // The workers read the scratch on this thread's stack: hand out no more cells and join them
        // before anything leaves.
        std::atomic_ref<int64_t>(scratch[kWordNextCell]).store(cells);
        failure = std::current_exception();
    }
    done = jobs.joinAll() && done;
    if (failure) std::rethrow_exception(failure);
    if (!done) return false;

    if (mode == 2) {
        if (gainsOut != nullptr) channelGains(profile->equalizer, scratch, gainsOut);
    } else {
        fineTuneEqualizer(*profile, scratch, mode == 0 ? 4 : 8);
    }
    return true;
}

// ---- Scores and helpers ----

float areaNoiseMatchScore(const NoiseStatistics& measured, const NoiseStatistics& profile,
                          const float* tolerance, float limit, float toleranceScale) {
    if (tolerance == nullptr) return 0.0f;
    const float* const m = measured.floats();
    const float* const p = profile.floats();
    const float* const t = tolerance;
    const float v = toleranceScale;

    float score = ramp(std::fabs(m[5] / p[5]), limit) * ramp(std::fabs(m[6] / p[6]), limit);
    score *= ramp(relativeDiscrepancy(std::fabs(m[6] / m[5]), std::fabs(p[6] / p[5])), t[0] * v);

    // The directional responses against the residual of the same level, relative to the profile.
    const float residual0 = std::fabs(m[490] / p[490]);
    const float residual1 = std::fabs(m[491] / p[491]);
    for (int i = 0; i < 8; ++i) {
        score *= ramp(relativeDiscrepancy(std::fabs(m[240 + i] / p[240 + i]), residual0), t[1 + i] * v);
        score *= ramp(relativeDiscrepancy(std::fabs(m[256 + i] / p[256 + i]), residual1), t[17 + i] * v);
    }

    // The spread of block means over growing blocks, and the mean-to-quantile shape, of levels 0 and 1.
    for (int g = 0; g < 2; ++g) {
        for (int j = 1; j < 8; ++j) {
            const int index = 15 + 8 * g + j;
            if (m[index] < 0.0f || p[index] < 0.0f) break;
            const float allowed = t[33 + 8 * g + j];
            if (allowed != 0.0f)
                score *= ramp(relativeDiscrepancy(std::fabs(m[index]), std::fabs(p[index])), allowed * v);
        }
        score *=
            ramp(relativeDiscrepancy(std::fabs(m[g] / m[5 + g]), std::fabs(p[g] / p[5 + g])), t[49 + g] * v);
    }
    return score;
}

float levelsForAreaSize(int64_t a, int64_t b) {
    constexpr float kBounds[6] = {2.0f, 16.0f, 32.0f, 64.0f, 128.0f, 256.0f}; // B(-1) .. B4
    const float s = static_cast<float>(std::min(a, b));
    if (s >= kBounds[5]) return 5.0f;
    int i = 0;
    while (!(kBounds[i + 1] > s)) ++i;
    return static_cast<float>(i) + (s - kBounds[i]) / (kBounds[i + 1] - kBounds[i]);
}

int32_t equalizerIndexForValue(float x) {
    const float t = (16.0f + x) * 0.03125f;
    if (!(t > 0.0f)) return 0; // also NaN
    return t < 8.0f ? static_cast<int32_t>(t) : 8;
}

float uniformityScore(const NoiseStatistics& statistics, int64_t firstLevel, float firstStep, float divisor) {
    const float* const v = statistics.floats();
    float sum = 0.0f;
    int terms = 0;
    for (int64_t level = std::max<int64_t>(firstLevel, 0); level < 5; ++level) {
        if (!(v[5 + level] >= 0.00001f)) break;
        float d = 1.0f;
        float step = firstStep;
        for (int j = 1; j < 8; ++j) {
            const float spread = v[15 + 8 * level + j];
            if (spread < 0.0f) break;
            d = std::max(d, std::fabs(spread) / step);
            step *= 0.6f;
        }
        sum += std::max(d, std::fabs(v[5 + level] / v[10 + level]) / divisor);
        ++terms;
    }
    return terms > 0 ? sum / static_cast<float>(terms) : 1.0f;
}

float areaUniformityScore(const NoiseStatistics& statistics, bool fine) {
    return fine ? uniformityScore(statistics, 1, 0.3f, 1.8f) : uniformityScore(statistics, 2, 0.6f, 2.7f);
}

int32_t findFlatAreaErrorFlag(int32_t error) {
    switch (error) {
    case kFlatAreaNone:
        return 4;
    case kFlatAreaSmall:
        return 8;
    case kFlatAreaNotUniform:
        return 16;
    case kFlatAreaClipped:
        return 32;
    case kFlatAreaStopped:
        return 2;
    default:
        return 1;
    }
}

// ---- The reference tolerance table ----

constinit ZIStatic<AFT_NoiseParams> gAftNoiseParams{50, 0x08F81943};

namespace {

constinit std::atomic<uint8_t> gAftNoiseParamsBuilt{0};

} // namespace

const AFT_NoiseParams& referenceAftNoiseParams() {
    AFT_NoiseParams& table = *gAftNoiseParams;
    if (gAftNoiseParamsBuilt.load(std::memory_order_acquire)) return table;

    ZICriticalSectionGuard guard(noiseParametersLock());
    if (gAftNoiseParamsBuilt.load(std::memory_order_relaxed)) return table;
    const NoiseStatistics& statistics = referenceNoiseParameters();
    constexpr int64_t count = kReferenceNoiseSize * kReferenceNoiseSize;
    GrowingMemoryStack stack;
    {
        MemoryStackScope scope(&stack);
        float* plane = nullptr;
        scope.push(kReferenceAftTag, {{&plane, count * static_cast<int64_t>(sizeof(float))}});
        fillReferenceNoisePlane(plane, count);
        FilterEngine::computeAftNoiseParams(plane, kReferenceNoiseSize, kReferenceNoiseSize, statistics,
                                            table.values, 0, &stack);
    }
    gAftNoiseParamsBuilt.store(1, std::memory_order_release);
    return table;
}
