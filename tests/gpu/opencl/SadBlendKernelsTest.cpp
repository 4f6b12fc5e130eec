// The SAD filter's match strength, block weight, blend and pattern-mean kernels run for real on PoCL. The
// weights and blends are checked against the CPU block matcher on textured planes: the strength and weight
// kernels from the CPU's own best and worst sums against its smoothed block weights, the blend with the
// CPU's vector lists (unit and real weights) against its block-matched averaging. Planes are odd sizes, a
// grid of one block among them, so that corner blocks, pulled-back last columns and rows, and clipped
// neighbourhoods all take part; grids too small for real matches get set strengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "PoclPlanes.h"
#include "core/MemoryStack.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPUSADFilterOps.h"
#include "kernels/SadBlockMatcher.h"

namespace {

using S = GPUSADFilterOps;

// What the stages pass to the weight kernel.
constexpr float kImpThreshold = 0.4f;
constexpr int64_t kDirMismatch = 2, kDirBlocksLow = 4, kDirBlocksHigh = 8;

class SadBlendKernels : public PoclSuite {};

// A float plane of the matcher's size in a PlaneView with the filter's border, and the same bytes on the
// device (the buffer's offset at the first inner sample, its pitch the view's stride).
struct BorderedPlane {
    PlaneView view{};
    std::vector<float> block;

    BorderedPlane(int64_t width, int64_t height) {
        view.init(width, height, kSadPlaneBorder, 4, 4);
        block.assign(static_cast<size_t>(view.totalSize / 4), 0.0f);
        view.setData(block.data());
    }
    BorderedPlane(const BorderedPlane&) = delete;
    BorderedPlane& operator=(const BorderedPlane&) = delete;
    int64_t firstFloat() const { return (view.first - view.data) / 4; }
    GPUBuffer upload(PoclSlot& slot) const {
        GPUBuffer buffer = slot.upload(block);
        buffer.offset += firstFloat();
        return buffer;
    }
    float at(int64_t x, int64_t y) const { return view.rowAs<float>(y)[x]; }
};

// Stripes in one part, blobs in another, noise everywhere: blocks that match clearly, poorly and along
// different directions.
std::vector<float> texture(int64_t width, int64_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    std::vector<float> plane(static_cast<size_t>(width * height));
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const float stripes = x < width / 2 ? 60.0f * std::sin(0.9f * fx + 0.4f * fy) : 0.0f;
            const float blobs = 40.0f * std::sin(0.21f * fx) * std::cos(0.17f * fy);
            plane[static_cast<size_t>(y * width + x)] = 100.0f + stripes + blobs + noise(rng);
        }
    return plane;
}

float quantile(std::vector<float> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
}

// The inner samples of a device plane laid out as `layout`; every sample outside them (the border and
// the row padding) must still hold `untouched`.
std::vector<float> innerSamples(const std::vector<float>& device, const BorderedPlane& layout,
                                float untouched) {
    const PlaneView& v = layout.view;
    const int64_t pitch = v.stride / 4;
    std::vector<float> inner;
    int64_t outsideWritten = 0;
    for (size_t i = 0; i < device.size(); ++i) {
        const int64_t rel = static_cast<int64_t>(i) - layout.firstFloat();
        const int64_t y = rel >= 0 ? rel / pitch : -1 - (-rel - 1) / pitch;
        const int64_t x = rel - y * pitch;
        const bool isInner = y >= 0 && y < v.height && x >= 0 && x < v.width;
        if (isInner) continue;
        if (std::memcmp(&device[i], &untouched, 4) != 0) ++outsideWritten;
    }
    EXPECT_EQ(outsideWritten, 0) << "the blend wrote outside the plane's samples";
    for (int64_t y = 0; y < v.height; ++y)
        for (int64_t x = 0; x < v.width; ++x)
            inner.push_back(device[static_cast<size_t>(layout.firstFloat() + y * pitch + x)]);
    return inner;
}

struct GridCase {
    int64_t width, height, set;
};

// The CPU block matcher's two matchings of one match set on a textured plane, with everything the GPU
// kernels need to reproduce its weights and averages.
struct CpuMatching {
    const SadMatchParams& params;
    SadBlockGrid grid;
    std::vector<int8_t> lists1, lists2;
    std::vector<int32_t> directions;
    std::vector<float> weights;                 // the CPU's smoothed block weights
    std::vector<uint32_t> sumBest, sumWorst;    // per block, as the second matching sums them
    float lo = 0.0f, hi = 0.0f, t = 1.0f;       // the strength thresholds and contrast divisor
    BorderedPlane source, unweighted, weighted; // the averaged plane, and the CPU's two averages of it

    CpuMatching(const GridCase& c, GrowingMemoryStack& stack)
        : params(kSadMatchParams[c.set]), grid(SadBlockGrid::make(params.blockSize, c.width, c.height)),
          source(c.width, c.height), unweighted(c.width, c.height), weighted(c.width, c.height) {
        const int64_t blocks = grid.count();
        SadBlockMatcher matcher(c.width, c.height, &stack);
        const std::vector<float> picture = texture(c.width, c.height, 7 + static_cast<uint32_t>(c.width));
        PlaneView guide{};
        guide.init(c.width, c.height, kSadPlaneBorder, 1, 4);
        std::vector<uint8_t> guideBlock(static_cast<size_t>(guide.totalSize));
        guide.setData(guideBlock.data());
        floatToByteGuide(picture.data(), c.width, guide);
        source.view.copyRowsFrom(picture.data());

        lists1.assign(static_cast<size_t>(blocks * kSadListBytes), 0);
        lists2 = lists1;
        directions.assign(static_cast<size_t>(blocks), 0);
        weights.assign(static_cast<size_t>(blocks), 0.0f);
        std::vector<int8_t*> rows1(static_cast<size_t>(blocks)), rows2(rows1.size());
        for (int64_t b = 0; b < blocks; ++b) {
            rows1[static_cast<size_t>(b)] = lists1.data() + b * kSadListBytes;
            rows2[static_cast<size_t>(b)] = lists2.data() + b * kSadListBytes;
        }
        matcher.matchBySector(guide, rows1.data(), directions.data(), c.set);

        // The second matching's sums, exactly as the matcher forms them, and thresholds around the
        // contrasts they give, so that the strengths spread over the whole ramp.
        const SadNeighbourhoodTable& table = *sadFilterStatics().matchTables[params.tableIndex];
        guide.mirrorBorders(grid.margin);
        std::vector<uint32_t> sads(static_cast<size_t>(table.ring2Count));
        std::vector<int8_t> scratchList(kSadListBytes);
        std::vector<float> contrasts;
        for (int64_t j = 0; j < grid.rows; ++j)
            for (int64_t i = 0; i < grid.columns; ++i) {
                computeCandidateSads(guide, grid.x0(i), grid.y0(j), grid.blockSize, grid.margin,
                                     params.searchRadius2, params.blockSad, table.ring2Dx, table.ring2Dy,
                                     table.ring2Count, sads.data());
                uint32_t best = 0, worst = 0;
                matcher.selectMatches(sads.data(), scratchList.data(), params.matchCount2 - 1,
                                      params.rankCount, params.searchRadius2, 1, &best, &worst, table.ring2Dx,
                                      table.ring2Dy, table.ring2Count);
                sumBest.push_back(best);
                sumWorst.push_back(worst);
                contrasts.push_back(static_cast<float>(params.matchCount2 - 1) * static_cast<float>(worst) /
                                    (static_cast<float>(best) + 1.0f) / static_cast<float>(params.rankCount));
            }
        lo = 0.9f * quantile(contrasts, 0.1);
        hi = 1.1f * quantile(contrasts, 0.9);
        matcher.matchWeighted(guide, rows2.data(), weights.data(), directions.data(), lo, hi, t, c.set);

        aggregateMatchedBlocks(source.view, unweighted.view, c.set, rows1.data(), params.matchCount1, nullptr,
                               matcher.coverage[c.set]);
        aggregateMatchedBlocks(source.view, weighted.view, c.set, rows2.data(), params.matchCount2,
                               weights.data(), matcher.coverageScaled[c.set]);
    }

    // A list of pairs of signed bytes as the kernels' 32 x and 32 y entries per block.
    static void vectorsOf(const std::vector<int8_t>& lists, std::vector<int32_t>& xs,
                          std::vector<int32_t>& ys) {
        const size_t blocks = lists.size() / kSadListBytes;
        xs.assign(blocks * 32, 0);
        ys.assign(blocks * 32, 0);
        for (size_t b = 0; b < blocks; ++b)
            for (size_t e = 0; e < 32; ++e) {
                xs[b * 32 + e] = lists[b * kSadListBytes + 2 * e];
                ys[b * 32 + e] = lists[b * kSadListBytes + 2 * e + 1];
            }
    }
};

const GridCase kGridCases[] = {
    {50, 37, 0}, // 7 x 5 blocks: last column pulled back to 42, last row to 29
    {50, 37, 1}, // 4 x 3 blocks of 32
    {75, 61, 0}, // 10 x 8 blocks: some with all 48 neighbours
    {16, 19, 1}, // one column of two blocks of 32
};

TEST_F(SadBlendKernels, StrengthsAndWeightsMatchTheCpuSmoothedBlockWeights) {
    for (const GridCase& c : kGridCases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " set " << c.set);
        GrowingMemoryStack stack;
        const CpuMatching cpu(c, stack);
        const size_t blocks = static_cast<size_t>(cpu.grid.count());
        const GPUBuffer best = slot->upload(cpu.sumBest), worst = slot->upload(cpu.sumWorst);
        const GPUBuffer sectors = slot->upload(cpu.directions);
        const Guards<float> guards{5, 5, -7.0f};
        const GPUBuffer strength = placeGuarded(*slot, std::vector<float>(blocks, -3.0f), guards);
        const GPUBuffer weights = placeGuarded(*slot, std::vector<float>(blocks, -3.0f), guards);
        // The sums compare mean SADs: worst over rankCount picks against best over matchCount2 - 1.
        const float sensitivity =
            static_cast<float>(cpu.params.rankCount) / static_cast<float>(cpu.params.matchCount2 - 1) * cpu.t;
        S::UX7E0cH(best, worst, cpu.grid.columns, cpu.grid.rows, sensitivity, cpu.lo, cpu.hi, strength);
        S::Z04JvYC(strength, sectors, cpu.grid.columns, cpu.grid.rows, kImpThreshold, kDirMismatch,
                   kDirBlocksLow, kDirBlocksHigh, weights);
        const std::vector<float> strengths = fetchGuarded(*slot, strength, blocks, guards);
        for (float s : strengths) EXPECT_TRUE(s >= 0.0f && s <= 1.0f) << s;
        EXPECT_TRUE(sameAsTwin(fetchGuarded(*slot, weights, blocks, guards), cpu.weights, 2e-6, 2e-5));
        slot->release();
    }
}

TEST_F(SadBlendKernels, WeightsOfSmallGridsTakeTheTermsThatAreDefined) {
    // Strength 0.15 everywhere: the mean strength alone (below 0.2) gives nothing, neighbours of the same
    // sector give the direction term (0.15 - 4/48) x 12 = 0.8, neighbours three sectors away none.
    struct Case {
        const char* name;
        int64_t across, down;
        float strength;
        int32_t neighbourSector; // the first block's sector is 0
        float expected;          // the first block's weight
    };
    const Case cases[] = {
        {"one block, strength 0.3", 1, 1, 0.3f, 0, 0.15f}, // no neighbours: ms x f1 = 0.3 x 0.5
        {"one block, strength 0.5", 1, 1, 0.5f, 0, 0.5f},
        {"one block, strength 0.15", 1, 1, 0.15f, 0, 0.0f},
        {"corner of 4 x 4, same sectors", 4, 4, 0.15f, 0, 0.12f},
        {"corner of 4 x 4, far sectors", 4, 4, 0.15f, 3, 0.0f},
        {"corner of 9 x 9, same sectors", 9, 9, 0.15f, 0, 0.12f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t blocks = static_cast<size_t>(k.across * k.down);
        std::vector<int32_t> sectors(blocks, k.neighbourSector);
        sectors[0] = 0;
        const Guards<float> guards{2, 2, 5.0f};
        const GPUBuffer weights = placeGuarded(*slot, std::vector<float>(blocks, -1.0f), guards);
        S::Z04JvYC(slot->upload(std::vector<float>(blocks, k.strength)), slot->upload(sectors), k.across,
                   k.down, kImpThreshold, kDirMismatch, kDirBlocksLow, kDirBlocksHigh, weights);
        EXPECT_NEAR(fetchGuarded(*slot, weights, blocks, guards)[0], k.expected, 1e-6);
        slot->release();
    }
}

TEST_F(SadBlendKernels, BlendMatchesTheCpuBlockMatchedAveraging) {
    for (const GridCase& c : kGridCases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " set " << c.set);
        GrowingMemoryStack stack;
        CpuMatching cpu(c, stack);
        const SadNeighbourhoodTable& table = *sadFilterStatics().matchTables[cpu.params.tableIndex];
        const int64_t s = cpu.params.blockSize;
        cpu.source.view.mirrorBorders(kSadPlaneBorder);
        const GPUBuffer plane = cpu.source.upload(*slot);
        const GPUBuffer mask = slot->upload(std::vector<float>(table.window, table.window + s * s));
        const float untouched = std::numeric_limits<float>::quiet_NaN();
        const std::vector<float> fresh(cpu.source.block.size(), untouched);
        const int64_t pitch = cpu.source.view.stride;

        struct Run {
            const char* name;
            const std::vector<int8_t>& lists;
            int64_t vectors;
            const std::vector<float>* weights;
            const BorderedPlane& expected;
        };
        const Run runs[] = {
            {"unit weights", cpu.lists1, cpu.params.matchCount1, nullptr, cpu.unweighted},
            {"block weights", cpu.lists2, cpu.params.matchCount2, &cpu.weights, cpu.weighted}};
        for (const Run& r : runs) {
            SCOPED_TRACE(r.name);
            std::vector<int32_t> xs, ys;
            CpuMatching::vectorsOf(r.lists, xs, ys);
            const GPUBuffer vx = slot->upload(xs), vy = slot->upload(ys);
            const GPUBuffer weights = r.weights ? slot->upload(*r.weights) : GPUBuffer::nullFloats();
            GPUBuffer result = slot->upload(fresh);
            result.offset += cpu.source.firstFloat();
            S::ZBKZjWX(plane, c.width, c.height, pitch, s, r.vectors, weights, vx, vy, mask, result);
            const GPUBuffer whole{result.handle, result.offset - cpu.source.firstFloat(), 2};
            const std::vector<float> gpu =
                innerSamples(slot->download<float>(whole, fresh.size()), cpu.source, untouched);
            std::vector<float> expected;
            for (int64_t y = 0; y < c.height; ++y)
                for (int64_t x = 0; x < c.width; ++x) expected.push_back(r.expected.at(x, y));
            EXPECT_TRUE(sameAsTwin(gpu, expected, 4e-4, 4e-6));
        }
        slot->release();
    }
}

TEST_F(SadBlendKernels, TheZeroVectorAloneReproducesThePlane) {
    // A plane 50 wide at block 16 (the last column of blocks starts at 42, its items from 42 to 47 stop)
    // and one at block 32 whose last row is pulled back.
    for (const GridCase& c : {GridCase{50, 23, 0}, GridCase{41, 37, 1}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const int64_t s = kSadMatchParams[c.set].blockSize;
        const SadBlockGrid grid = SadBlockGrid::make(s, c.width, c.height);
        BorderedPlane source(c.width, c.height);
        const std::vector<float> picture = texture(c.width, c.height, 3);
        source.view.copyRowsFrom(picture.data());
        source.view.mirrorBorders(kSadPlaneBorder);
        const SadNeighbourhoodTable& table =
            *sadFilterStatics().matchTables[kSadMatchParams[c.set].tableIndex];
        const std::vector<int32_t> zero(static_cast<size_t>(grid.count() * 32), 0);
        const GPUBuffer vectors = slot->upload(zero);
        const GPUBuffer mask = slot->upload(std::vector<float>(table.window, table.window + s * s));
        GPUBuffer result = slot->upload(std::vector<float>(source.block.size(), -1.0f));
        result.offset += source.firstFloat();
        S::ZBKZjWX(source.upload(*slot), c.width, c.height, source.view.stride, s, 1, GPUBuffer::nullFloats(),
                   vectors, vectors, mask, result);
        const GPUBuffer whole{result.handle, result.offset - source.firstFloat(), 2};
        const std::vector<float> gpu =
            innerSamples(slot->download<float>(whole, source.block.size()), source, -1.0f);
        EXPECT_TRUE(sameAsTwin(gpu, picture, 0.0, 1e-6));
        slot->release();
    }
}

TEST_F(SadBlendKernels, StrengthEdgesOfTheRatio) {
    struct Case {
        uint32_t best, worst;
        float low, high, expected;
    };
    const Case cases[] = {
        {0, 100, 0.5f, 3.0f, 1.0f},    // no best SAD: the ratio is huge and clamps to 1
        {0, 0, 0.0f, 3.0f, 0.0f},      // nothing at all: ratio 0, clamped to the low threshold
        {100, 200, 0.5f, 2.5f, 0.75f}, // ratio 2 (over the sensitivity of 1)
        {1000, 10, 0.5f, 2.5f, 0.0f},  // a poor match
        {100, 200, 2.0f, 2.0f, 0.0f},  // equal thresholds switch the strength off
        {100, 200, 3.0f, 1.0f, 0.0f},  // and so do crossed ones
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.best << " " << k.worst << " " << k.low << " " << k.high);
        const Guards<float> guards{3, 3, 9.0f};
        const GPUBuffer out = placeGuarded(*slot, std::vector<float>(1, -1.0f), guards);
        S::UX7E0cH(slot->upload(std::vector<uint32_t>{k.best}), slot->upload(std::vector<uint32_t>{k.worst}),
                   1, 1, 1.0f, k.low, k.high, out);
        EXPECT_NEAR(fetchGuarded(*slot, out, 1, guards)[0], k.expected, 1e-6);
        slot->release();
    }
}

TEST_F(SadBlendKernels, PatternMeanAveragesThePointsInsideThePlane) {
    // Pattern 3 of table 1, level 2 spreads its points over -6..6; pattern 5 points far down and right, so
    // that the samples near the bottom-right corner see none of them. Points 24..31 hold values that would
    // leave the table if they were read.
    std::vector<int32_t> table(7680, 0);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> near(-6, 6), far(6, 12);
    const int64_t spread = S::patternTableOffset(1, 2, 3), away = S::patternTableOffset(1, 2, 5);
    for (int k = 0; k < 32; ++k) {
        const bool used = k < 24;
        table[spread + k] = used ? near(rng) : 1 << 20;
        table[3840 + spread + k] = used ? near(rng) : 1 << 20;
        table[away + k] = used ? far(rng) : -(1 << 20);
        table[3840 + away + k] = used ? far(rng) : -(1 << 20);
    }
    sadFilterKernelTable[1]->MbtI3Sv(table.data(), 0, table.size() * 4);

    const int64_t w = 13, h = 9;
    const std::vector<float> plane = uniformPlane(rng, w * h, -50.0f, 50.0f);
    const GPUBuffer in = placeGuarded(*slot, plane, Guards<float>{7, 7, 1e6f});
    for (int64_t pattern : {int64_t{3}, int64_t{5}}) {
        SCOPED_TRACE(pattern);
        const int64_t at = S::patternTableOffset(1, 2, pattern);
        std::vector<float> expected(plane.size());
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                float sum = 0.0f;
                int count = 0;
                for (int k = 0; k < 24; ++k) {
                    const int64_t sx = x + table[at + k], sy = y + table[3840 + at + k];
                    if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
                    sum += plane[static_cast<size_t>(sy * w + sx)];
                    ++count;
                }
                expected[static_cast<size_t>(y * w + x)] = count > 0 ? sum / static_cast<float>(count) : 0.0f;
            }
        if (pattern == 5) {
            EXPECT_EQ(expected.back(), 0.0f) << "the corner sees no point of the pattern";
        }
        const Guards<float> guards{4, 4, -9.0f};
        const GPUBuffer out = placeGuarded(*slot, std::vector<float>(plane.size(), 123.0f), guards);
        S::Khr34Az(in, w, h, 1, 2, pattern, out);
        EXPECT_TRUE(sameAsTwin(fetchGuarded(*slot, out, plane.size(), guards), expected, 0.0, 4e-7));
    }
}

} // namespace
