// The automatic search for a uniform area: the frame's mean colour on a grid of small cells, a curve of
// the frame's typical texture energy by brightness, candidate squares where the cells' luma is flattest,
// and a score of each candidate from the band energies measured in it. The best square is where the
// noise profile is built from when the user asks for a profile without selecting an area.
#include "engine/FlatAreaSearch.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/Allocator.h"
#include "core/Locks.h"
#include "core/Numeric.h"
#include "core/ProcessorTopology.h"
#include "engine/EngineJobs.h"
#include "engine/FilterEngine.h"
#include "engine/NoiseAnalysis.h"
#include "engine/TileLayout.h"
#include "image/ColorModel.h"
#include "image/Image.h"
#include "kernels/FlatnessMap.h"
#include "kernels/TextureMeasure.h"

namespace {

constexpr uint32_t kCandidatePlaneTag = 0x3C5A0E71;
constexpr uint32_t kCellMapTag = 0x3C5A0E72;

constexpr int64_t kFirstCellSize = 8;
constexpr int64_t kSmallAreaSide = 128; // a found area below this on a side is reported as small
constexpr int64_t kLargestArea = 512;   // a found area is cut to at most this on a side
constexpr int64_t kQuickMinSize = 64;
constexpr float kClipLimit = 0.33f;  // a plane clipped beyond this counts against the candidate
constexpr float kClipPenalty = 0.1f; // ... and beyond this doubles its score
constexpr double kNoCandidate = 10000.0;

// Flatness map: 16 brightness bins, at most 4 candidates each.
constexpr int64_t kFlatnessBins = 16;
constexpr int64_t kCandidatesPerBin = 4;
constexpr int64_t kMaxCandidates = kFlatnessBins * kCandidatesPerBin;

// Texture curve: tiles of the texture jobs.
constexpr int64_t kTextureTile = 96;
constexpr int64_t kTextureOverlap = 12;
constexpr int64_t kTextureMinExtent = 48;
constexpr double kTextureBinWidth = 32.0;

// Progress of findFlatArea: the texture curve takes 0.8, the cell maps up to 0.9, the sizes the rest.
constexpr float kTextureStageWeight = 0.8f;
constexpr float kSizesStageWeight = 0.1f;

constexpr FlatAreaSizeEntry kSizeTable[3] = {
    {6, {320, 192, 128, 96, 64, 48, 0}, {1.0f, 1.15f, 1.33f, 2.0f, 4.0f, 6.0f, 0.0f}},
    {7, {512, 320, 192, 128, 96, 64, 48}, {1.0f, 1.15f, 1.25f, 2.0f, 4.0f, 6.0f, 8.0f}},
    {7, {512, 320, 192, 128, 96, 64, 48}, {1.15f, 1.33f, 2.0f, 4.0f, 6.0f, 8.0f, 10.0f}},
};
constexpr int64_t kSizeTableBounds[2] = {2621440, 10485760};

struct FreeDeleter {
    void operator()(void* p) const { Free(p); }
};
using ScratchFloats = std::unique_ptr<float[], FreeDeleter>;

ScratchFloats scratchFloats(int64_t count, uint32_t tag) {
    return ScratchFloats(static_cast<float*>(Malloc(count * static_cast<int64_t>(sizeof(float)), tag)));
}

bool hasSamples(const Image* image) {
    return image != nullptr && image->allocated && image->planes[0] != nullptr &&
           image->depthKind >= kDepth8u && image->depthKind <= kDepth32f && image->width > 0 &&
           image->height > 0;
}

// A measured statistics value: unset entries hold kUnsetStatistic, a failed measurement NaN.
bool isMeasured(float v) {
    return v >= 0.0f;
}

// The line through bins x[0..n) (n >= 2) evaluated at bin b.
double lineAt(const double* x, const double* y, int n, int b) {
    double c[2];
    PolyFit(x, y, n, c, 2);
    return PolyEval(static_cast<double>(b), c, 2);
}

// Sum of one cell of one plane.
template <typename T>
double cellSum(const void* plane, int64_t stride, int64_t x0, int64_t y0, int64_t cellSize) {
    const T* p = static_cast<const T*>(plane) + y0 * stride + x0;
    double sum = 0.0;
    for (int64_t r = 0; r < cellSize; ++r, p += stride) {
        for (int64_t c = 0; c < cellSize; ++c) sum += static_cast<double>(p[c]);
    }
    return sum;
}

// Measures the three channel planes of a candidate on job threads, at most as many at once as the gate
// admits, and waits for them. False when a measurement was stopped or failed (its block is incomplete).
bool measureCandidate(FilterEngine& engine, CountingGate& gate, float* const planes[3], int64_t width,
                      int64_t height, NoiseStatistics blocks[3], TerminateNotifier* const* notifier) {
    EngineJobGroup jobs;
    for (int c = 0; c < 3; ++c) {
        exf1gx* job = new exf1gx(c + 1);
        job->kind = EngineJobKind::MeasureAreaNoise;
        job->engine = &engine;
        job->samples = planes[c];
        job->width = width;
        job->height = height;
        job->statistics = &blocks[c];
        job->resultRecord = notifier;
        job->gate = &gate;
        jobs.start(job, &gate);
    }
    return jobs.joinAll();
}

} // namespace

// ---- Pure pieces ----

FlatAreaGrid flatAreaGrid(int64_t width, int64_t height) {
    FlatAreaGrid grid{kFirstCellSize, std::max<int64_t>(width, 0) / kFirstCellSize,
                      std::max<int64_t>(height, 0) / kFirstCellSize};
    while (grid.columns * grid.rows > kFlatAreaMaxCells && grid.columns > 4 && grid.rows > 4) {
        ++grid.cellSize;
        grid.columns = width / grid.cellSize;
        grid.rows = height / grid.cellSize;
    }
    return grid;
}

const FlatAreaSizeEntry& flatAreaSizeEntry(int64_t frameArea) {
    if (frameArea <= kSizeTableBounds[0]) return kSizeTable[0];
    if (frameArea <= kSizeTableBounds[1]) return kSizeTable[1];
    return kSizeTable[2];
}

FlatAreaSizePlan planFlatAreaSizes(int64_t width, int64_t height, bool quick) {
    const FlatAreaSizeEntry& entry = flatAreaSizeEntry(width * height);
    FlatAreaSizePlan plan{&entry, 0, 0, 0};
    if (quick) {
        // The whole part of 0.18 x width, in integers so that no rounding moves it.
        const int64_t size = width * 18 / 100;
        if (size >= kQuickMinSize) {
            plan.firstSize = size;
            plan.sizeCount = 1;
        }
        return plan;
    }
    for (int64_t i = 0; i < entry.count; ++i) {
        if (entry.sizes[i] <= width && entry.sizes[i] <= height) {
            plan.firstSize = entry.sizes[i];
            plan.firstIndex = i;
            plan.sizeCount = entry.count - i;
            break;
        }
    }
    return plan;
}

FlatAreaRect candidateSquare(int64_t column, int64_t row, int64_t cellSize, int64_t size, int64_t width,
                             int64_t height) {
    // One axis: the start and the last pixel.
    const auto place = [size](int64_t centre, int64_t extent, int64_t* start, int64_t* last) {
        int64_t s = centre - size / 2;
        if (s < 1) s = 0;
        int64_t e = s + size - 1;
        if (e >= extent) {
            if (extent >= size) s = extent - size;
            e = extent - 1;
        }
        *start = s;
        *last = e;
    };
    int64_t x, right, y, bottom;
    place(column * cellSize, width, &x, &right);
    place(row * cellSize, height, &y, &bottom);
    return {x, y, right - x + 1, bottom - y + 1};
}

FlatAreaRect reportedFlatArea(FlatAreaRect area) {
    if (area.width > kLargestArea) {
        area.x += (area.width - kLargestArea) / 2;
        area.width = kLargestArea;
    }
    if (area.height > kLargestArea) {
        area.y += (area.height - kLargestArea) / 2;
        area.height = kLargestArea;
    }
    return area;
}

bool candidateBandEnergy(const NoiseStatistics* const blocks[3], double* energyPerStep, double* rho) {
    double energy = 0.0;
    double ratios = 0.0;
    double previous = 0.0;
    int levels = 0;
    for (int y = 0; y < 5; ++y) {
        if (!isMeasured(blocks[0]->noiseMean[y]) || !isMeasured(blocks[1]->noiseMean[y]) ||
            !isMeasured(blocks[2]->noiseMean[y]))
            break;
        double e = 0.0;
        for (int c = 0; c < 3; ++c) e += std::fabs(static_cast<double>(blocks[c]->noiseMean[y]));
        energy += std::ldexp(e, y);
        // A measured level holds at least 1e-6 per channel, so e is never 0 here.
        if (y >= 1) ratios += previous / e;
        previous = e;
        ++levels;
    }
    if (levels < 2) return false;
    const double steps = static_cast<double>(levels - 1);
    *energyPerStep = energy / steps;
    *rho = std::max(0.0, 2.0 - ratios / steps);
    return true;
}

int32_t flatAreaResult(bool found, bool uniform, bool clipped, int64_t width, int64_t height) {
    if (!found) return kFlatAreaNone;
    if (!uniform) return kFlatAreaNotUniform;
    if (clipped) return kFlatAreaClipped;
    if (width < kSmallAreaSide || height < kSmallAreaSide) return kFlatAreaSmall;
    return kFlatAreaFound;
}

void textureBinMeans(const double* sums, const uint64_t* counts, uint64_t minCount, double* means,
                     uint8_t* valid) {
    for (int b = 0; b < kTextureCurveBins; ++b) {
        // A small frame makes minCount 0: an empty bin still has no mean.
        const bool enough = counts[b] > 0 && counts[b] >= minCount;
        means[b] = enough ? sums[b] / static_cast<double>(counts[b]) : 0.0;
        valid[b] = enough && std::isfinite(means[b]) ? 1 : 0;
    }
}

void fillTextureBins(const double* means, const uint8_t* valid, double* values) {
    double px[kTextureCurveBins];
    double py[kTextureCurveBins];
    int n = 0;
    for (int b = 0; b < kTextureCurveBins; ++b) {
        if (valid[b] == 0) continue;
        px[n] = b;
        py[n] = means[b];
        ++n;
    }
    if (n <= 1) {
        std::fill(values, values + kTextureCurveBins, n == 0 ? 1.0 : py[0]);
        return;
    }
    const int first = static_cast<int>(px[0]);
    const int last = static_cast<int>(px[n - 1]);

    double inner[3];
    const int innerCoefficients = n >= 3 ? 3 : 2;
    PolyFit(px, py, n, inner, innerCoefficients);
    for (int b = first; b <= last; ++b)
        values[b] = valid[b] != 0 ? means[b] : PolyEval(static_cast<double>(b), inner, innerCoefficients);

    const int endPoints = std::min(n, 3);
    // Below the first valid bin: a line when it lies near the dark end, else its mean held.
    for (int b = first - 1; b >= 0; --b) {
        const double fit = first < kTextureCurveBins / 3 ? lineAt(px, py, endPoints, b) : py[0];
        values[b] = fit > 0.0 ? fit : values[b + 1];
    }
    // Above the last valid bin: its mean held while it lies in the lower part, else a line.
    for (int b = last + 1; b < kTextureCurveBins; ++b) {
        const double fit = last < 2 * kTextureCurveBins / 3
                               ? py[n - 1]
                               : lineAt(px + (n - endPoints), py + (n - endPoints), endPoints, b);
        values[b] = fit > 0.0 ? fit : values[b - 1];
    }
}

void smoothTextureBins(const double* values, double* out) {
    out[0] = values[0];
    out[kTextureCurveBins - 1] = values[kTextureCurveBins - 1];
    for (int b = 1; b < kTextureCurveBins - 1; ++b)
        out[b] = ((values[b - 1] + values[b + 1]) / 2.0 + values[b]) / 2.0;
}

void cellChannelMeans(const Image& frame, float* red, float* green, float* blue, int64_t cellSize) {
    if (cellSize < 1 || !hasSamples(&frame)) return;
    const int64_t columns = frame.width / cellSize;
    const int64_t rows = frame.height / cellSize;
    const double cellArea = static_cast<double>(cellSize * cellSize);
    // 16-bit samples reach the 0..255 scale by / 257.
    const double scale = frame.depthKind == kDepth16u ? 1.0 / 257.0 : 1.0;
    float* const out[3] = {red, green, blue};
    for (int k = 0; k < 3; ++k) {
        const void* plane = frame.planes[k];
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t q = 0; q < columns; ++q) {
                const int64_t x0 = q * cellSize;
                const int64_t y0 = r * cellSize;
                double sum = 0.0;
                switch (frame.depthKind) {
                case kDepth8u:
                    sum = cellSum<uint8_t>(plane, frame.width, x0, y0, cellSize);
                    break;
                case kDepth16u:
                    sum = cellSum<uint16_t>(plane, frame.width, x0, y0, cellSize);
                    break;
                default:
                    sum = cellSum<float>(plane, frame.width, x0, y0, cellSize);
                    break;
                }
                out[k][r * columns + q] = static_cast<float>(sum / cellArea * scale);
            }
        }
    }
}

// ---- The engine's search ----

bool FilterEngine::measureTextureCurve(const Image* frame, LinearInterpolator<double>* curve) {
    if (!hasSamples(frame) || curve == nullptr) return false;
    const int64_t width = frame->width;
    const int64_t height = frame->height;
    const int64_t threads = analysisJobThreads();

    std::unique_ptr<GrowingMemoryStack[]> stacks(new GrowingMemoryStack[threads]);
    std::vector<double> sums(threads * kTextureCurveBins, 0.0);
    std::vector<uint64_t> counts(threads * kTextureCurveBins, 0);
    // Filled once per process, under its own lock, before any job reads it.
    referenceNoiseParameters();

    zxv12u layout;
    if (!layout.setUp(width, height, kTextureTile, kTextureTile, kTextureOverlap, kTextureMinExtent, 0, 0,
                      width, height, 1))
        return false;
    layout.resetClaims();

    EngineJobGroup jobs;
    for (int64_t i = 1; i < threads; ++i) {
        exf1gx* job = new exf1gx(i);
        job->kind = EngineJobKind::AreaTexture;
        job->engine = this;
        job->source = frame;
        job->binSums = &sums[i * kTextureCurveBins];
        job->binCounts = &counts[i * kTextureCurveBins];
        job->binCount = kTextureCurveBins;
        job->layout = &layout;
        job->stack = &stacks[i];
        jobs.start(job);
    }
    const bool done =
        textureHistogramJob(frame, sums.data(), counts.data(), kTextureCurveBins, &layout, &stacks[0]) != 0;
    if (!jobs.joinAll() || !done) return false;

    double binSums[kTextureCurveBins] = {};
    uint64_t binCounts[kTextureCurveBins] = {};
    for (int64_t i = 0; i < threads; ++i) {
        for (int b = 0; b < kTextureCurveBins; ++b) {
            binSums[b] += sums[i * kTextureCurveBins + b];
            binCounts[b] += counts[i * kTextureCurveBins + b];
        }
    }
    double means[kTextureCurveBins];
    uint8_t valid[kTextureCurveBins];
    textureBinMeans(binSums, binCounts, static_cast<uint64_t>(width * height / 1024), means, valid);
    double filled[kTextureCurveBins];
    fillTextureBins(means, valid, filled);
    double smoothed[kTextureCurveBins];
    smoothTextureBins(filled, smoothed);

    double x[kTextureCurveBins];
    for (int b = 0; b < kTextureCurveBins; ++b) x[b] = (b + 0.5) * kTextureBinWidth;
    curve->setPoints(x, smoothed, kTextureCurveBins);
    return true;
}

int32_t FilterEngine::findFlatArea(const Image* frame, uint8_t quick, int64_t* x, int64_t* y, int64_t* width,
                                   int64_t* height) {
    stopRequested.store(0, std::memory_order_release);
    progressValue.store(0.0f, std::memory_order_relaxed);
    const auto noArea = [this] {
        progressValue.store(1.0f, std::memory_order_relaxed);
        return kFlatAreaNone;
    };
    if (!hasSamples(frame)) return noArea();
    const int64_t frameWidth = frame->width;
    const int64_t frameHeight = frame->height;

    const FlatAreaGrid grid = flatAreaGrid(frameWidth, frameHeight);
    if (grid.columns == 0 || grid.rows == 0) return noArea();
    const FlatAreaSizePlan plan = planFlatAreaSizes(frameWidth, frameHeight, quick != 0);
    if (plan.sizeCount == 0) return noArea();

    stageWeight = kTextureStageWeight;
    LinearInterpolator<double> textureCurve;
    if (!measureTextureCurve(frame, &textureCurve)) return kFlatAreaStopped;

    // Mean colour and luma of every cell.
    const int64_t c = grid.cellSize;
    const int64_t cells = grid.columns * grid.rows;
    progressValue.store(0.83f, std::memory_order_relaxed);
    ScratchFloats cellRed = scratchFloats(cells, kCellMapTag);
    ScratchFloats cellGreen = scratchFloats(cells, kCellMapTag);
    ScratchFloats cellBlue = scratchFloats(cells, kCellMapTag);
    ScratchFloats cellLuma = scratchFloats(cells, kCellMapTag);
    cellChannelMeans(*frame, cellRed.get(), cellGreen.get(), cellBlue.get(), c);
    progressValue.store(0.87f, std::memory_order_relaxed);
    LumaFloatRow(cellRed.get(), cellGreen.get(), cellBlue.get(), cellLuma.get(), cells);
    progressValue.store(0.9f, std::memory_order_relaxed);
    stageWeight = kSizesStageWeight;

    // A candidate never extends past the frame: the planes need no more than the frame's extent.
    const int64_t planeWidth = std::min(plan.firstSize, frameWidth);
    const int64_t planeHeight = std::min(plan.firstSize, frameHeight);
    ScratchFloats planeStore[3] = {scratchFloats(planeWidth * planeHeight, kCandidatePlaneTag),
                                   scratchFloats(planeWidth * planeHeight, kCandidatePlaneTag),
                                   scratchFloats(planeWidth * planeHeight, kCandidatePlaneTag)};
    float* const planes[3] = {planeStore[0].get(), planeStore[1].get(), planeStore[2].get()};

    const int32_t model = profileColorModel(profile);
    const ColorConvertFn forward = ColorModelForward[model];
    CountingGate gate;
    gate.init(analysisJobThreads());
    ZETerminateNotifier notifier(this);
    TerminateNotifier* const notifierPointer = &notifier;

    int64_t candX[kMaxCandidates];
    int64_t candY[kMaxCandidates];
    float candMean[kMaxCandidates];
    float candVariation[kMaxCandidates];
    NoiseStatistics blocks[3];
    const NoiseStatistics* const blockList[3] = {&blocks[0], &blocks[1], &blocks[2]};
    Image square;

    double best = kNoCandidate;
    bool found = false;
    bool uniform = false;
    bool clipped = false;
    FlatAreaRect area{0, 0, 0, 0};

    for (int64_t s = 0; s < plan.sizeCount; ++s) {
        const int64_t sizeIndex = plan.firstIndex + s;
        const int64_t size = quick != 0 ? plan.firstSize : plan.entry->sizes[sizeIndex];
        const double weight = plan.entry->weights[sizeIndex];
        if (cancelCheck()) return kFlatAreaStopped;

        const int64_t radius = std::max<int64_t>(1, static_cast<int64_t>((size / c - 1) * 0.5));
        const int64_t detailRadius = 16 / c < 2 ? 1 : 16 / c;
        computeFlatnessMap(nullptr, cellLuma.get(), grid.columns, grid.rows, radius, radius, detailRadius,
                           kFlatnessBins, kCandidatesPerBin, candX, candY, candMean, candVariation);

        for (int64_t j = 0; j < kMaxCandidates && candVariation[j] >= 0.0f; ++j) {
            // Measuring a large square takes a while: a stop is not kept waiting for the whole size.
            if (cancelCheck()) return kFlatAreaStopped;
            const FlatAreaRect rect = candidateSquare(candX[j], candY[j], c, size, frameWidth, frameHeight);
            frame->copyRect(rect.x, rect.y, rect.width, rect.height, square, frame->depthKind);

            float fractions[3] = {0.0f, 0.0f, 0.0f};
            square.clippingFractions(fractions);
            int64_t clippedPlanes = 0;
            bool anyClipping = false;
            for (float f : fractions) {
                if (f > kClipLimit) ++clippedPlanes;
                if (f > kClipPenalty) anyClipping = true;
            }
            if (clippedPlanes >= 2) continue;

            // A brightness without a texture level gives no score: no need to measure the square.
            const double brightness = candMean[j];
            const double texture = textureCurve.value(brightness);
            if (!(texture >= 1e-6)) continue;

            square.toFloatRGB(planes[0], planes[1], planes[2]);
            forward(planes[0], planes[1], planes[2], planes[0], planes[1], planes[2],
                    rect.width * rect.height);
            if (!measureCandidate(*this, gate, planes, rect.width, rect.height, blocks, &notifierPointer))
                continue;

            float u[3];
            for (int k = 0; k < 3; ++k) {
                const bool luma = ColorModelLumaFlags[model * 3 + k] != 0;
                u[k] = luma ? uniformityScore(blocks[k], 1, 0.3f, 1.8f)
                            : uniformityScore(blocks[k], 2, 0.6f, 2.6999998f);
            }

            double energyPerStep = 0.0;
            double rho = 0.0;
            if (!candidateBandEnergy(blockList, &energyPerStep, &rho)) continue;

            const double score = weight * static_cast<double>(4 * clippedPlanes + 1) * u[0] * u[1] * u[2] *
                                 (std::fabs(brightness - 96.0) / 512.0 + 1.0) * (energyPerStep / texture) *
                                 (anyClipping ? 2.0 : 1.0) * (1.0 + 2.0 * rho);
            // A NaN score never compares below the best.
            if (score < best) {
                best = score;
                found = true;
                area = rect;
                uniform = u[0] < 2.0f && u[1] < 2.0f && u[2] < 2.0f;
                clipped = clippedPlanes > 0;
            }
        }
        addProgress(kSizesStageWeight / static_cast<float>(plan.sizeCount));
    }
    gate.checkZero();

    if (found) {
        area = reportedFlatArea(area);
        if (x != nullptr) *x = area.x;
        if (y != nullptr) *y = area.y;
        if (width != nullptr) *width = area.width;
        if (height != nullptr) *height = area.height;
    }
    progressValue.store(1.0f, std::memory_order_relaxed);
    return flatAreaResult(found, uniform, clipped, area.width, area.height);
}
