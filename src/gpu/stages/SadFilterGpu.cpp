/*
 * Runs the SAD block-matching filter and the repeating-pattern removal on device planes of the
 * calling thread's GPU slot. uploadSadFilterParamsGpu fills the pattern and sector-size constant
 * tables and pushes six table buffers into the caller's scope. A GPUSadStage keeps a pointer to
 * those buffers, so the upload must come first and its scope must outlive every stage call.
 * sadFilterGpuLevel makes an 8-bit guide from q and, for each enabled parameter set, matches
 * blocks twice and twice subtracts an aggregate from an estimate started from p, then blends the
 * result with p into r. removeRepeatingPatternsGpu chains one removal per scored slot, alternating
 * between scratch and dst, and each method pushes its device scratch in one scope that ends with
 * the call.
 */
#include "gpu/stages/SadFilterGpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/GPUFilterOps.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUMathOps.h"
#include "gpu/GPUSADFilterOps.h"
#include "gpu/stages/BandImagesGpu.h"
#include "kernels/RepeatingPattern.h"
#include "kernels/SadBlockMatcher.h"
#include "kernels/SadTables.h"

namespace {

constexpr uint32_t kSadUploadTag = 0x5AD0C0B5;
constexpr int64_t kFloatBytes = 4;
constexpr int64_t kLevels = 5;
constexpr int64_t kSadRingEntries = 896;
constexpr int64_t kSadSectorsPerTable = 16;
// Pattern table: per channel 5 levels x 8 slots x 32 entries, x offsets in the first half, y in the second.
constexpr int64_t kPatternTableEntries = 3 * 1280;
constexpr int64_t kPatternTableBytes = 2 * kPatternTableEntries * 4;
// Room for 32 int32 sector sizes: kSadSectorsPerTable (16) for each of the two neighbourhood
// tables, side by side.
constexpr int64_t kSectorSizeBytes = 128;
constexpr int64_t kWindowBytes = 4096;
// 2 * 896 * 4 = 7168 bytes: the x displacements of a ring's capacity followed by its y
// displacements.
constexpr int64_t kRingBytes = 2 * kSadRingEntries * 4;
constexpr int64_t kSectorRowsBytes = kSadSectorsPerTable * kSadSectorRowEntries * 4;
// Device rows of the stage planes start on 128 bytes.
constexpr int64_t kRowAlignment = 128;
constexpr int64_t kReductionBytes = 1024;
constexpr int64_t kMinMaxBytes = 16;

// b is taken by value, so the caller's buffer is not moved; a negative count steps back, which
// subtractStage uses to reach into the left border.
GPUBuffer at(GPUBuffer b, int64_t elements) {
    GPUBuffer::advance(b, elements);
    return b;
}

// Rounds up to a multiple of step, for example roundUp(100, 32) = 128; it expects step > 0 and
// value >= 0.
int64_t roundUp(int64_t value, int64_t step) {
    return (value + step - 1) / step * step;
}

// A stage plane inside its buffer: kSadPlaneBorder rows above and samples to the left.
struct StageLayout {
    int64_t pitch; // bytes
    int64_t bytes; // of the whole buffer

    // The row, with kSadPlaneBorder samples on each side, is padded to a multiple of 128 bytes;
    // the buffer holds that many rows plus a border above and below, plus the kernels' slack.
    StageLayout(int64_t width, int64_t height, int64_t sampleBytes)
        : pitch(roundUp((width + 2 * kSadPlaneBorder) * sampleBytes, kRowAlignment)),
          bytes(pitch * (height + 2 * kSadPlaneBorder) + kGPUKernelSlackBytes) {}

    SadGpuStage view(GPUBuffer buffer, int64_t width, int64_t height, int64_t sampleBytes) const {
        // The byte offset of the first inner sample divides evenly by sampleBytes (1 or 4),
        // because pitch is a multiple of 128, so the element advance below is exact.
        const int64_t firstSample = kSadPlaneBorder * pitch + kSadPlaneBorder * sampleBytes;
        return SadGpuStage{width, height, pitch, at(buffer, firstSample / sampleBytes)};
    }
};

// The match contrast's divisor from the level's SAD parameter, kept above the CPU's floor.
float contrastDivisor(float a) {
    // At a below 1 the divisor is halfway between a and 1: a = 0.4 gives 0.7, a = -1 gives 0 and
    // is raised to 0.000001. A NaN a also fails both tests and ends at 0.000001.
    const float t = a >= 1.0f ? a : (a - 1.0f) * 0.5f + 1.0f;
    return t > 0.000001f ? t : 0.000001f;
}

} // namespace

void uploadSadFilterParamsGpu(const NoiseStatistics* const sections[3], GPUBuffer (&tables)[kSadTableBuffers],
                              GrowingMemoryStack& stack, GPUStackScope& scope) {
    int32_t* patterns = nullptr;
    int32_t* sectorSizes = nullptr;
    MemoryStackScope host(&stack);
    // Host scratch for the two staged tables; it lives only until this function returns.
    host.push(kSadUploadTag, {{&patterns, kPatternTableBytes}, {&sectorSizes, kSectorSizeBytes}});

    for (int64_t channel = 0; channel < 3; ++channel) {
        const NoiseStatistics& section = *sections[channel];
        for (int64_t level = 0; level < kLevels; ++level)
            for (int64_t slot = 0; slot < kPatternSlots; ++slot) {
                const int8_t* pairs = section.patternOffsets[level][slot];
                const int64_t base = GPUSADFilterOps::patternTableOffset(channel, level, slot);
                // Each slot takes 32 entries whatever kPatternOffsetCount is; entries past the
                // filled count are zero, and the source pairs interleave x then y.
                for (int64_t m = 0; m < 32; ++m) {
                    const bool filled = m < kPatternOffsetCount;
                    patterns[base + m] = filled ? pairs[2 * m] : 0;
                    patterns[kPatternTableEntries + base + m] = filled ? pairs[2 * m + 1] : 0;
                }
            }
    }
    const SADFilterStatics& statics = sadFilterStatics();
    // Zeroed first, so sizes past a table's sector count stay 0; a table with more than 16 sectors
    // is clipped to 16.
    std::memset(sectorSizes, 0, kSectorSizeBytes);
    for (int64_t t = 0; t < 2; ++t) {
        const SadNeighbourhoodTable& table = statics.tables[t];
        const int64_t count = std::min<int64_t>(table.sectorCount, kSadSectorsPerTable);
        std::memcpy(sectorSizes + t * kSadSectorsPerTable, table.sectorSizes, static_cast<size_t>(count) * 4);
    }
    GPUSADFilterOps::uploadConstantTable(1, sectorSizes, kSectorSizeBytes);
    GPUSADFilterOps::uploadConstantTable(0, patterns, kPatternTableBytes);

    GPUBuffer::fillNullFloats(tables, kSadTableBuffers);
    // Pushed into the caller's scope, not a local one, so the buffers stay valid for the stages
    // that later read them through tableBuffers.
    scope.push(kSadTablesGpuTag, {{&tables[kSadRing0], kRingBytes},
                                  {&tables[kSadRing1], kRingBytes},
                                  {&tables[kSadWindow0], kWindowBytes},
                                  {&tables[kSadWindow1], kWindowBytes},
                                  {&tables[kSadSectors0], kSectorRowsBytes},
                                  {&tables[kSadSectors1], kSectorRowsBytes}});
    GPUApi* api = stageGpuApi();
    for (int64_t t = 0; t < 2; ++t) {
        const SadNeighbourhoodTable& table = statics.tables[t];
        // The rings' y displacements follow their x displacements in one allocation of the capacity.
        memcpyHtoDBuffer(api, table.ringDx, tables[kSadRing0 + t], kRingBytes);
        memcpyHtoDBuffer(api, table.window, tables[kSadWindow0 + t],
                         static_cast<uint64_t>(table.windowSize * table.windowSize * kFloatBytes));
        memcpyHtoDBuffer(api, table.sectorLists, tables[kSadSectors0 + t],
                         static_cast<uint64_t>(table.sectorCount * kSadSectorRowEntries * 4));
    }
}

// Only pointers to tables and to the stack are kept; both must outlive the stage.
GPUSadStage::GPUSadStage(int64_t w, int64_t h, const GPUBuffer* tables, GPUMemoryStack& s)
    : width(w), height(h), stack(&s), tableBuffers(tables) {}

namespace {

// Everything one call of the level filter works on.
struct LevelPlanes {
    SadGpuStage g0, g1;    // 8-bit guides
    SadGpuStage e, f1, f2; // estimate and the two aggregates
    GPUBuffer temp;        // packed plane
    GPUBuffer sads, vx1, vy1, vx2, vy2;
    GPUBuffer direction, sumBest, sumWorst, strength, weights;
    GPUBuffer partials, minMax;
};

// Minimum and maximum of the packed plane, then the 8-bit guide.
void toByteGuideGpu(const LevelPlanes& planes, GPUBuffer source, const SadGpuStage& guide) {
    // The reduction writes the packed plane's minimum and maximum into minMax through the partials
    // buffer; the guide kernel then reads them with the source row length of width floats.
    GPUMathOps::reduce(source, planes.partials, planes.minMax, guide.width * guide.height);
    GPUMathOps::GvEt2C1(source, planes.minMax, guide.width * kFloatBytes, guide.plane, guide.pitch,
                        guide.width, guide.height);
}

// dst = the block-matched average of src along the lists, as aggregateMatchedBlocks.
void aggregate(const SadGpuStage& src, const SadGpuStage& dst, const SadMatchParams& params, GPUBuffer window,
               GPUBuffer vx, GPUBuffer vy, int64_t entries, GPUBuffer weights) {
    // The stage step runs on src with a margin of a quarter block before the aggregation reads it,
    // in line with the re-mirroring of borders before every use noted below.
    runSADStageA2iXKroGPU(src, params.blockSize / 4);
    GPUSADFilterOps::ZBKZjWX(src.plane, src.width, src.height, src.pitch, params.blockSize, entries, weights,
                             vx, vy, window, dst.plane);
}

// a -= b over the inner rows of two stage planes of one layout (their borders are mirrored again before
// every use).
void subtractStage(const SadGpuStage& a, const SadGpuStage& b) {
    // pitch is a multiple of 128 bytes, so it divides into whole floats, e.g. 512 bytes gives 128;
    // starting kSadPlaneBorder samples to the left covers whole padded rows, side borders
    // included.
    const int64_t rowFloats = a.pitch / kFloatBytes;
    GPUMathOps::subtract(at(a.plane, -kSadPlaneBorder), at(b.plane, -kSadPlaneBorder),
                         at(a.plane, -kSadPlaneBorder), a.height * rowFloats);
}

} // namespace

void GPUSadStage::sadFilterGpuLevel(GPUBuffer p, GPUBuffer q, GPUBuffer r, int64_t level,
                                    const NoiseStatistics& section, float a, float b) {
    const int64_t w = width;
    const int64_t h = height;
    // An empty plane writes nothing, not even r.
    if (w <= 0 || h <= 0) return;
    const int64_t n = w * h;
    GPUApi* api = stageGpuApi();
    // Copies p to r unchanged unless they are the same buffer; used wherever the filter cannot
    // run.
    const auto passThrough = [&] {
        if (p != r) memcpyDtoDBuffer(api, p, r, static_cast<uint64_t>(n * kFloatBytes));
    };
    // Written as !(score >= 0) so that a NaN score also takes the pass-through.
    if (level < 0 || level >= kLevels || !(section.patternScore[level][0] >= 0.0f)) return passThrough();
    bool runs[2];
    for (int64_t set = 0; set < 2; ++set) {
        const SadBlockGrid grid = SadBlockGrid::make(kSadMatchParams[set].blockSize, w, h);
        // A set runs only when enabled and when its block size gives a usable grid for this plane.
        runs[set] = kSadMatchParams[set].enabled != 0 && grid.usable();
    }
    if (!runs[0] && !runs[1]) return passThrough();

    const StageLayout bytes(w, h, 1);
    const StageLayout floats(w, h, kFloatBytes);
    // Set 0 has the most blocks: one per 8 x 8 cell.
    const int64_t cells = roundUp(((w + 7) / 8) * ((h + 7) / 8), 32);
    GPUBuffer g0{0, 0, 0}, g1{0, 0, 0}, e{0, 0, 2}, f1{0, 0, 2}, f2{0, 0, 2};
    LevelPlanes planes{};
    GPUBuffer::fillNullFloats({&planes.temp, &planes.sads, &planes.vx1, &planes.vy1, &planes.vx2, &planes.vy2,
                               &planes.direction, &planes.sumBest, &planes.sumWorst, &planes.strength,
                               &planes.weights, &planes.partials, &planes.minMax});
    GPUStackScope scope(stack);
    // One push for every buffer; all are released when scope ends, including on the early returns
    // after a stop.
    scope.push(kSadFilterLevelGpuTag, {{&g0, bytes.bytes},
                                       {&g1, bytes.bytes},
                                       {&e, floats.bytes},
                                       {&f1, floats.bytes},
                                       {&f2, floats.bytes},
                                       {&planes.temp, n * kFloatBytes + kGPUKernelSlackBytes},
                                       {&planes.sads, cells * kSadRingEntries * 4},
                                       {&planes.vx1, cells * 128},
                                       {&planes.vy1, cells * 128},
                                       {&planes.vx2, cells * 128},
                                       {&planes.vy2, cells * 128},
                                       {&planes.direction, cells * 4},
                                       {&planes.sumBest, cells * 4},
                                       {&planes.sumWorst, cells * 4},
                                       {&planes.strength, cells * 4},
                                       {&planes.weights, cells * 4},
                                       {&planes.partials, kReductionBytes},
                                       {&planes.minMax, kMinMaxBytes}});
    planes.g0 = bytes.view(g0, w, h, 1);
    planes.g1 = bytes.view(g1, w, h, 1);
    planes.e = floats.view(e, w, h, kFloatBytes);
    planes.f1 = floats.view(f1, w, h, kFloatBytes);
    planes.f2 = floats.view(f2, w, h, kFloatBytes);

    // Guide: q plus its 3 x 3 moving average, spread over 0..255.
    GPUFilterOps::uXol70F(q, planes.temp, w, h);
    GPUMathOps::add(q, planes.temp, planes.temp, n);
    toByteGuideGpu(planes, planes.temp, planes.g0);
    // The estimate e starts as p; each set's rounds subtract from it in place.
    copySADStageRectGPU(planes.e, p);

    const float t = contrastDivisor(a);
    const SADFilterStatics& statics = sadFilterStatics();
    for (int64_t set = 0; set < 2; ++set) {
        if (!runs[set]) continue;
        const SadMatchParams& params = kSadMatchParams[set];
        const int64_t ti = params.tableIndex;
        const SadNeighbourhoodTable& table = *statics.matchTables[ti];
        const GPUBuffer ring = tableBuffers[kSadRing0 + ti];
        const GPUBuffer window = tableBuffers[kSadWindow0 + ti];
        const GPUBuffer sectors = tableBuffers[kSadSectors0 + ti];
        const SadBlockGrid grid = SadBlockGrid::make(params.blockSize, w, h);
        const int64_t margin = params.blockSize / 4;

        // First matching: the best matches within the strongest direction sector.
        runSADStageVa81jzfGPU(planes.g0, margin);
        GPUSADFilterOps::VsQqGQX(planes.g0.plane, w, h, planes.g0.pitch, params.blockSize, table.ringCount,
                                 ring, planes.sads);
        GPUSADFilterOps::VU3Kjzs(planes.sads, ti, table.sectorCount, params.matchCount1 - 1,
                                 table.maxSectorSizePow2, ring, sectors, planes.vx1, planes.vy1,
                                 planes.direction, w, h, params.blockSize, table.maxSectorSizeRounded);
        // On a stop the call returns at once and r receives nothing from it.
        if (isNotifierSet(notifier)) return;

        aggregate(planes.e, planes.f1, params, window, planes.vx1, planes.vy1, params.matchCount1,
                  GPUBuffer::nullFloats());
        if (isNotifierSet(notifier)) return;
        copySADStageRectDirectGPU(planes.f1, planes.temp);
        toByteGuideGpu(planes, planes.temp, planes.g1);

        // Second matching on the aggregate: the best matches over the whole ring, weighted by how clearly
        // they stand out, smoothed over the block's neighbourhood with the first matching's directions.
        runSADStageVa81jzfGPU(planes.g1, margin);
        GPUSADFilterOps::VsQqGQX(planes.g1.plane, w, h, planes.g1.pitch, params.blockSize, table.ring2Count,
                                 ring, planes.sads);
        GPUSADFilterOps::UBFcQhH(planes.sads, params.matchCount2 - 1, params.rankCount, table.ring2Count,
                                 table.ringCountPow2, ring, planes.vx2, planes.vy2, planes.sumBest,
                                 planes.sumWorst, w, h, params.blockSize);
        const float qL = section.matchContrastLow[set][level];
        const float qH = section.matchContrastHigh[set][level];
        // lo and hi lie between the two contrast bounds at the level's weights: qL = 2, qH = 6 and
        // a low weight of 0.25 give lo = 3.
        const float lo = qL + params.levelWeightLow[level] * (qH - qL);
        const float hi = qL + params.levelWeightHigh[level] * (qH - qL);
        // For example rankCount 4, matchCount2 9 and t = 0.7 give 4 / 8 * 0.7 = 0.35.
        const float sensitivity =
            static_cast<float>(params.rankCount) / static_cast<float>(params.matchCount2 - 1) * t;
        GPUSADFilterOps::UX7E0cH(planes.sumBest, planes.sumWorst, grid.columns, grid.rows, sensitivity, lo,
                                 hi, planes.strength);
        GPUSADFilterOps::Z04JvYC(planes.strength, planes.direction, grid.columns, grid.rows,
                                 params.weightSpread, params.directionScale,
                                 static_cast<int64_t>(params.consistencyLow),
                                 static_cast<int64_t>(params.consistencyHigh), planes.weights);
        if (isNotifierSet(notifier)) return;

        // Two rounds of: average along the first lists, average that along the weighted second lists,
        // take the result out of the estimate.
        for (int round = 0; round < 2; ++round) {
            // Round 0 reuses f1 from the first matching; round 1 must aggregate again because
            // round 0 changed e.
            if (round == 1) {
                aggregate(planes.e, planes.f1, params, window, planes.vx1, planes.vy1, params.matchCount1,
                          GPUBuffer::nullFloats());
                if (isNotifierSet(notifier)) return;
            }
            aggregate(planes.f1, planes.f2, params, window, planes.vx2, planes.vy2, params.matchCount2,
                      planes.weights);
            if (isNotifierSet(notifier)) return;
            // e -= f2 over the inner rows; the borders are left for the next re-mirroring.
            subtractStage(planes.e, planes.f2);
        }
    }

    copySADStageRectDirectGPU(planes.e, planes.temp);
    // b sets the share of the filtered estimate against p in r: weights 1 - b and b, so b = 0
    // gives p.
    GPUMathOps::blend(p, planes.temp, r, 1.0f - b, b, n);
}

void GPUSadStage::removeRepeatingPatternGpu(GPUBuffer src, GPUBuffer dst, GPUBuffer accumulator, int64_t slot,
                                            int64_t count, int64_t channel, int64_t level) {
    const int64_t w = width;
    const int64_t h = height;
    if (w <= 0 || h <= 0) return;
    const int64_t n = w * h;
    const int64_t planeBytes = n * kFloatBytes + kGPUKernelSlackBytes;
    GPUBuffer mean = GPUBuffer::nullFloats(), s = GPUBuffer::nullFloats(), u = GPUBuffer::nullFloats();
    GPUStackScope scope(stack);
    scope.push(kSadPatternGpuTag, {{&mean, planeBytes}, {&s, planeBytes}, {&u, planeBytes}});

    GPUSADFilterOps::Khr34Az(src, w, h, channel, level, slot, mean);
    // S: the local level of src over 33 x 33; T: the local level of the mean over 5 x 5. Neither source is
    // its destination, so each result lands where its destination names (dst serves as the second's
    // scratch: it is written last).
    GPUBuffer srcLevel = s, scratch = u;
    // A half-width of 16 gives the 33 x 33 window and 2 below gives 5 x 5.
    GPUFilterOps::windowedQ4UVZbP(src, srcLevel, scratch, w, h, 16);
    // meanLevel takes whichever of s and u does not hold srcLevel, so the second filter cannot
    // overwrite the first result.
    GPUBuffer meanLevel = srcLevel != s ? s : u, scratch2 = dst;
    GPUFilterOps::windowedQ4UVZbP(mean, meanLevel, scratch2, w, h, 2);
    // Gain: full removal where the mean is strong against the signal, none where it is as weak as the mean
    // of count independent samples would be.
    const GPUBuffer gain = srcLevel;
    GPUMathOps::divideOffset(srcLevel, meanLevel, gain, 0.000001f, n);
    // The bound grows with the square root of count, clamped at 0; count 16 gives g = 4 *
    // kPatternGainFactor, and ratios between g and 1.5 g fade the gain from 1 to 0.
    const float g = kPatternGainFactor * std::sqrt(static_cast<float>(std::max<int64_t>(count, 0)));
    GPUMathOps::remapClamp(gain, gain, g, 1.5f * g, 1.0f, 0.0f, n);
    GPUMathOps::multiply(gain, mean, gain, n);
    // The accumulator collects the removed pattern of every slot, summed over the chain.
    if (!accumulator.isEmpty()) GPUMathOps::add(accumulator, gain, accumulator, n);
    GPUMathOps::subtract(src, gain, dst, n);
}

void GPUSadStage::removeRepeatingPatternsGpu(GPUBuffer src, GPUBuffer dst, int64_t level,
                                             GPUBuffer accumulator, GPUBuffer scratch,
                                             const NoiseStatistics& section, int64_t channel) {
    const int64_t n = std::max<int64_t>(width, 0) * std::max<int64_t>(height, 0);
    if (n == 0) return;
    // Zeroed first, so the accumulator holds only the patterns removed by this call.
    if (!accumulator.isEmpty()) GPUMathOps::Aj8kV1c(accumulator, n * kFloatBytes);
    GPUBuffer current = src;
    if (level >= 0 && level < kLevels)
        for (int64_t slot = 0; slot < kPatternSlots && section.patternScore[level][slot] > 0.0f; ++slot) {
            // Slot 0 writes scratch, slot 1 dst, slot 2 scratch again, so no removal reads the
            // buffer it writes.
            const GPUBuffer out = slot % 2 == 0 ? scratch : dst;
            removeRepeatingPatternGpu(current, out, accumulator, slot, kPatternOffsetCount, channel, level);
            current = out;
        }
    // With no scored slot, src is copied to dst; after an odd number of slots the result is in
    // scratch and is copied to dst.
    if (current != dst) memcpyDtoDBuffer(stageGpuApi(), current, dst, static_cast<uint64_t>(n * kFloatBytes));
}
