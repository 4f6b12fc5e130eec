// Building a noise profile from a uniform area and tuning it from further areas: the measurement of
// the area in every colour plane and colour-model channel (buildProfile), the tolerance tables the
// per-frame noise-level adaptation compares against (computeAftNoiseParams), the rebuild from the
// stored noise sample, the uniformity check of a selected area and the brightness fine-tuning that
// files an area's noise into the profile's equalizer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/Allocator.h"
#include "core/Locks.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseAnalysis.h"
#include "image/ColorModel.h"
#include "image/Image.h"
#include "kernels/AreaNoise.h"
#include "kernels/NoiseStatisticsKernel.h"

namespace {

constexpr uint32_t kBuildPlanesTag = 0x5B1D7A20;
constexpr uint32_t kBuildScratchTag = 0x5B1D7A21;
constexpr uint32_t kAnalysisPlanesTag = 0x5B1D7A22;
constexpr uint32_t kAftWindowTag = 0x5B1D7A23;
constexpr uint32_t kFineTunePlanesTag = 0xD7B14753;

// Tolerance windows: 32 x 32, half-overlapping.
constexpr int64_t kAftWindow = 32;
constexpr int64_t kAftWindowStep = 16;

// A plane counts as clipped when this share of its samples piles up at one level.
constexpr float kClippedFraction = 0.33f;

// The largest sample side rebuildProfileFromSample measures.
constexpr int64_t kRebuildSide = 256;

// Blocks from Malloc, given back when the owner goes.
struct FreeBlock {
    void operator()(void* p) const {
        if (p != nullptr) Free(p);
    }
};
template <typename T> using Block = std::unique_ptr<T, FreeBlock>;

template <typename T> Block<T> allocateBlock(int64_t count, uint32_t tag) {
    return Block<T>(static_cast<T*>(Malloc(count * static_cast<int64_t>(sizeof(T)), tag)));
}

// The measured parts of the profile's statistics area; the build fills them before any of it reaches
// the profile.
struct BuildResult {
    NoiseStatistics blocks[6];
    float tables[3][kAftNoiseParamCount];
};

float squared(float x) {
    return x * x;
}

// Whole part of levelsForAreaSize, 0 for areas below 16 (and for anything not a number).
int32_t wholeLevels(int64_t width, int64_t height) {
    const float levels = levelsForAreaSize(width, height);
    if (!(levels > 0.0f)) return 0;
    return static_cast<int32_t>(std::min(levels, 5.0f));
}

bool hasSamples(const Image* image) {
    return image != nullptr && image->allocated && !image->headerOnly && image->planes[0] != nullptr &&
           image->width > 0 && image->height > 0;
}

// Brightness of the three planes on the 0..255 scale and whether each is clipped.
void brightnessAndClipping(const Image& area, float means[3], uint8_t clipped[3]) {
    float fractions[3] = {0.0f, 0.0f, 0.0f};
    std::fill(means, means + 3, 0.0f);
    area.channelMeans(means);
    area.clippingFractions(fractions);
    for (int c = 0; c < 3; ++c) clipped[c] = fractions[c] > kClippedFraction ? 1 : 0;
}

} // namespace

bool FilterEngine::buildProfile(const Image* area, uint8_t resetEqualizer) {
    // Nothing to measure: the profile stays as it is.
    if (profile == nullptr || !hasSamples(area)) return false;

    auto local = allocateBlock<BuildResult>(1, kBuildScratchTag);
    std::copy(std::begin(profile->statistics), std::end(profile->statistics), local->blocks);
    std::memcpy(local->tables, profile->channelTables, sizeof(local->tables));
    stopRequested.store(0, std::memory_order_release);
    resetProgress();

    const int64_t width = area->width;
    const int64_t height = area->height;
    const int64_t n = width * height;
    auto planeBlock = allocateBlock<float>(6 * n, kBuildPlanesTag);
    float* planes[6];
    for (int k = 0; k < 6; ++k) planes[k] = planeBlock.get() + k * n;
    area->toFloatRGB(planes[0], planes[1], planes[2]);
    ColorModelForward[profileColorModel(profile)](planes[0], planes[1], planes[2], planes[3], planes[4],
                                                  planes[5], n);

    ZETerminateNotifier notifier(this);
    TerminateNotifier* const notifierPointer = &notifier;
    GrowingMemoryStack stacks[6];
    CountingGate gate;
    gate.init(std::max<int64_t>(1, analysisThreadCount.load(std::memory_order_relaxed)));

    // The gate lets at most analysisThreadCount measurements run; acquire blocks for a free place.
    EngineJobGroup jobs;
    for (int k = 0; k < 6; ++k) {
        exf1gx* job = new exf1gx(-1);
        job->kind = EngineJobKind::MeasureNoise;
        job->engine = this;
        job->resultRecord = &notifierPointer;
        job->samples = planes[k];
        job->width = width;
        job->height = height;
        job->statistics = &local->blocks[k];
        job->levelCount = 5;
        job->channelSelect = -1;
        job->stack = &stacks[k];
        job->gate = &gate;
        // Progress grows just before the colour-model channels are measured.
        if (k == 3) addProgress(0.4f);
        jobs.start(job, &gate);
    }
    const bool measured = jobs.joinAll();
    gate.checkZero();
    // A measurement cut short by a stop is incomplete: the profile keeps what it had.
    if (cancelCheck() || !measured) return false;

    addProgress(0.4f);
    float means[3];
    uint8_t clipped[3];
    brightnessAndClipping(*area, means, clipped);
    for (int k = 0; k < 3; ++k) {
        computeAftNoiseParams(planes[k], width, height, local->blocks[k], local->tables[k], 1, &stacks[k]);
    }

    addProgress(0.2f);
    std::copy(std::begin(local->blocks), std::end(local->blocks), profile->statistics);
    std::memcpy(profile->channelTables, local->tables, sizeof(local->tables));
    profile->ready = 1;

    if (resetEqualizer == 1) {
        const float unit[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
        profile->equalizer.reset();
        profile->equalizer.addChannelMeasurements(1.0f, 1.0f, 1.0f, unit, unit, unit, means[0], means[1],
                                                  means[2], clipped[0], clipped[1], clipped[2]);
    }
    NoiseProfile::storeNoiseSample(*profile, *area);
    profile->sampleLevelCount = wholeLevels(width, height);
    profile->areaWidth = static_cast<int32_t>(width);
    profile->areaHeight = static_cast<int32_t>(height);
    profile->refreshChecksum();
    return true;
}

void FilterEngine::computeAftNoiseParams(const float* plane, int64_t width, int64_t height,
                                         const NoiseStatistics& areaBlock, float* table, uint8_t floorFlag,
                                         GrowingMemoryStack* stack) {
    std::fill(table, table + kAftNoiseParamCount, 0.0f);

    // A plane narrower or lower than one window has no window: every entry stays 0.
    const bool fits = plane != nullptr && width >= kAftWindow && height >= kAftWindow;
    const int64_t nx = fits ? (width - kAftWindow) / kAftWindowStep + 1 : 0;
    const int64_t ny = fits ? (height - kAftWindow) / kAftWindowStep + 1 : 0;

    if (nx > 0 && ny > 0) {
        GrowingMemoryStack ownStack;
        GrowingMemoryStack& s = stack != nullptr ? *stack : ownStack;
        MemoryStackScope scope(&s);
        float* window = nullptr;
        scope.push(kAftWindowTag, {{&window, kAftWindow * kAftWindow * 4}});

        const NoiseStatistics& g = areaBlock;
        NoiseStatistics b;
        for (int64_t j = 0; j < ny; ++j) {
            for (int64_t i = 0; i < nx; ++i) {
                const float* from = plane + j * kAftWindowStep * width + i * kAftWindowStep;
                for (int64_t y = 0; y < kAftWindow; ++y)
                    std::memcpy(window + y * kAftWindow, from + y * width, kAftWindow * 4);
                // Levels 0 and 1 through direction plan 2, the plan the adaptation compares.
                measureNoiseStatistics(nullptr, window, kAftWindow, kAftWindow, &b, 2, 2, s);

                table[0] += squared(relativeDiscrepancy(std::fabs(b.noiseQ99[1] / b.noiseQ99[0]),
                                                        std::fabs(g.noiseQ99[1] / g.noiseQ99[0])));
                for (int64_t level = 0; level < 2; ++level) {
                    const float residual = std::fabs(b.residualQ99[2][level] / g.residualQ99[2][level]);
                    for (int64_t a = 0; a < 8; ++a) {
                        const float direction =
                            std::fabs(b.directionQ99[2][level][a] / g.directionQ99[2][level][a]);
                        table[1 + 16 * level + a] += squared(relativeDiscrepancy(direction, residual));
                    }
                }
                for (int64_t k = 0; k < 2; ++k) {
                    for (int64_t l = 0; l < 8; ++l) {
                        const float mine = b.scaleSpread[k][l];
                        const float area = g.scaleSpread[k][l];
                        if (mine < 0.0f || area < 0.0f) break;
                        table[33 + 8 * k + l] +=
                            squared(relativeDiscrepancy(std::fabs(mine), std::fabs(area)));
                    }
                    table[49 + k] += squared(relativeDiscrepancy(std::fabs(b.noiseMean[k] / b.noiseQ99[k]),
                                                                 std::fabs(g.noiseMean[k] / g.noiseQ99[k])));
                }
            }
        }
        const float windows = static_cast<float>(nx * ny);
        for (int64_t e = 0; e < kAftNoiseParamCount; ++e) table[e] = std::sqrt(table[e] / windows);
    }

    if (floorFlag != 0) {
        // Entries 9-16 and 25-32 are 0 in both tables, so raising every entry leaves them 0.
        const AFT_NoiseParams& reference = referenceAftNoiseParams();
        for (int64_t e = 0; e < kAftNoiseParamCount; ++e) table[e] = std::max(table[e], reference.values[e]);
    }
}

bool FilterEngine::rebuildProfileFromSample() {
    stopRequested.store(0, std::memory_order_release);
    if (profile == nullptr || profile->hasNoiseSample == 0) return false;
    Image sample;
    NoiseProfile::decodeNoiseSample(*profile, sample);
    // A sample that does not decode leaves the old statistics in place.
    if (!hasSamples(&sample)) return false;
    Image area;
    sample.copyRect(0, 0, std::min(sample.width, kRebuildSide), std::min(sample.height, kRebuildSide), area,
                    kDepth8u);
    return buildProfile(&area, 0);
}

void FilterEngine::analyzeAreaChannels(const Image* area, uint8_t uniform[3], float* noiseLevel) {
    std::fill(uniform, uniform + 3, uint8_t{1});
    *noiseLevel = 0.0f;
    if (!hasSamples(area) || levelsForAreaSize(area->width, area->height) < 1.0f) return;

    const int64_t width = area->width;
    const int64_t height = area->height;
    const int64_t n = width * height;
    auto planeBlock = allocateBlock<float>(3 * n, kAnalysisPlanesTag);
    float* planes[3] = {planeBlock.get(), planeBlock.get() + n, planeBlock.get() + 2 * n};
    area->toFloatRGB(planes[0], planes[1], planes[2]);

    GrowingMemoryStack stack;
    NoiseStatistics blocks[3];
    double energy = 0.0;
    for (int c = 0; c < 3; ++c) {
        measureNoiseStatistics(nullptr, planes[c], width, height, &blocks[c], 5, 0, stack);
        for (int l = 0; l < 5; ++l) {
            // An unmeasured level carries the unset marker, not a noise value.
            const float v = blocks[c].noiseMean[l];
            if (v != kUnsetStatistic) energy += static_cast<double>(v) * v;
        }
    }
    *noiseLevel = static_cast<float>(std::sqrt(energy));

    const int32_t model = profileColorModel(profile);
    ColorModelForward[model](planes[0], planes[1], planes[2], planes[0], planes[1], planes[2], n);
    for (int c = 0; c < 3; ++c) {
        measureAreaNoise(nullptr, planes[c], width, height, &blocks[c]);
        // Texture shows in brightness from the finest levels on: those channels are judged from level 1
        // with tighter limits, the colour differences from level 2.
        const bool luma = ColorModelLumaFlags[model * 3 + c] != 0;
        const float score = luma ? uniformityScore(blocks[c], 1, 0.3f, 1.8f)
                                 : uniformityScore(blocks[c], 2, 0.6f, 2.6999998f);
        uniform[c] = score < 2.0f ? 1 : 0;
    }
}

bool FilterEngine::fineTune(const Image* area, GrowingMemoryStack* stack) {
    stopRequested.store(0, std::memory_order_release);
    resetProgress();
    if (profile == nullptr || !hasSamples(area)) return false;

    const int64_t width = area->width;
    const int64_t height = area->height;
    // Areas below 16 pixels a side measure no level: there is nothing to compare.
    const int32_t levels = wholeLevels(width, height);
    if (levels < 1) return false;
    // The measured levels are compared against the profile's: a profile without them (never built, or
    // zero noise) gives no ratio.
    for (int c = 0; c < 3; ++c) {
        for (int l = 0; l < levels; ++l) {
            const float v = profile->statistics[c].noiseMean[l];
            if (v == kUnsetStatistic || !(std::fabs(v) > 0.0f) || !std::isfinite(v)) return false;
        }
    }

    GrowingMemoryStack ownStack;
    GrowingMemoryStack* s = stack != nullptr ? stack : &ownStack;
    MemoryStackScope scope(s);
    const int64_t n = width * height;
    float* planes[3];
    scope.push(kFineTunePlanesTag, {{&planes[0], n * 4}, {&planes[1], n * 4}, {&planes[2], n * 4}});
    area->toFloatRGB(planes[0], planes[1], planes[2]);

    ZETerminateNotifier notifier(this);
    TerminateNotifier* const notifierPointer = &notifier;
    NoiseStatistics measured[3];
    for (int c = 0; c < 3; ++c) {
        measured[c].reset();
        measureNoiseStatistics(&notifierPointer, planes[c], width, height, &measured[c], levels, 0, *s);
        addProgress(0.33333334f);
        if (cancelCheck()) return false;
    }

    float values[3];
    float shapes[3][5];
    for (int c = 0; c < 3; ++c) {
        float ratio[5];
        double sum = 0.0;
        for (int l = 0; l < levels; ++l) {
            ratio[l] = std::fabs(measured[c].noiseMean[l]) / std::fabs(profile->statistics[c].noiseMean[l]);
            sum += ratio[l];
        }
        const double mean = sum / levels;
        // An area without any noise has no shape: it keeps the flat one.
        const bool shaped = mean > 0.0 && std::isfinite(mean);
        values[c] = static_cast<float>(mean);
        for (int l = 0; l < 5; ++l)
            shapes[c][l] = l < levels && shaped ? static_cast<float>(ratio[l] / mean) : 1.0f;
    }

    // A sample that is not a number (float areas) or an overflowing ratio measures nothing the
    // equalizer could keep.
    for (const float value : values)
        if (!std::isfinite(value)) return false;

    float means[3];
    uint8_t clipped[3];
    brightnessAndClipping(*area, means, clipped);
    EqualizerSnapshot::capture(profile->equalizer);
    profile->equalizer.addChannelMeasurements(values[0], values[1], values[2], shapes[0], shapes[1],
                                              shapes[2], means[0], means[1], means[2], clipped[0], clipped[1],
                                              clipped[2]);
    profile->refreshChecksum();
    return true;
}
