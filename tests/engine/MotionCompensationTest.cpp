/*
 * Checks TemporalFilterContext::compensateFrame: each block's 32 x 32 window, moved by its vector,
 * is blended into the output with integer tent weights and then scaled by a per-pixel reciprocal
 * plane. CompensationFixture builds the current state as a set-up would: a 16-pixel block grid,
 * block positions, block means of 128, and a normalisation plane made by accumulating ones with
 * the accumulateTent kernels and inverting the sums. Tests then set vectors, reliability and the
 * dust flag, run compensate, and compare the output and NeighbourMotionStats with a pixel-by-pixel
 * blend, fixed numbers, other thread counts or vector levels. The weight tables and the
 * normalizeRow kernels are also checked directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "EngineTestSupport.h"
#include "VectorLevels.h"
#include "core/Allocator.h"
#include "core/MemoryStack.h"
#include "core/ProcessorTopology.h"
#include "engine/TemporalFilterContext.h"
#include "image/Image.h"

namespace {

// Tent over 0..31: 0 at k = 0, 16 at the centre k = 16, 1 at k = 31.
int tent(int k) {
    return 16 - std::abs(k - 16);
}
// Integer product scaled by 16: (8, 8) gives 64 / 16 = 4, (16, 31) gives 1, (31, 31) gives 1 / 16
// = 0.
int weight(int i, int j) {
    return tent(i) * tent(j) / 16;
}
// The last block is pulled back so it ends on the frame edge: for size 37, index 2 gives min(32,
// 21) = 21. A size below 16 would give a negative start.
int64_t blockStart(int64_t index, int64_t size) {
    return std::min<int64_t>(16 * index, size - 16);
}
// Mirrors about 0 and n - 1 without repeating the edge sample (-3 gives 3; with n = 10, 11 gives
// 7); the loop handles indices more than one length away.
int64_t reflect(int64_t i, int64_t n) {
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * (n - 1) - i;
    return i;
}

// A context whose current state carries a normalisation plane built from the accumulation itself, the
// way a set-up builds it: ones accumulated at every block, then the fixed-point reciprocals.
class CompensationFixture {
public:
    CompensationFixture(int64_t width, int64_t height, int32_t depthKind) : context(nullptr, 0.25f) {
        FieldMotionState& s = *context.current;
        s.width = width;
        s.height = height;
        s.depthKind = depthKind;
        // One block per started 16 pixels: width 37 gives 3 blocks across.
        s.blocksWide[0] = (width + 15) / 16;
        s.blocksHigh[0] = (height + 15) / 16;
        // Reciprocals are stored as 16-bit integers for 8-bit images and as 32-bit integers or
        // floats otherwise.
        const int64_t elem = depthKind == kDepth8u ? 2 : 4;
        PlaneView& plane = s.normalisation;
        plane.init(width, height, kMotionBorder, elem, 4);
        block = Malloc(plane.totalSize, 0x7E570001);
        // The accumulation below adds into the plane, so it must start from zero, border included.
        std::memset(block, 0, static_cast<size_t>(plane.totalSize));
        plane.setData(block);

        // rows[k] is plane row k - 8, so top[i] below is row blockStart - 8 + i: each 32-row
        // window begins 8 rows above its block, and the plane's border must take those rows.
        std::vector<uint8_t*> rows(static_cast<size_t>(height + 16));
        for (int64_t k = 0; k < height + 16; ++k) rows[k] = plane.row(k - 8);
        // A window of ones makes the accumulated value of each pixel the sum of the tent weights
        // of every window that covers it, which is what the blend divides by. The strides passed
        // below are 32, 64 and 128 bytes: 32 samples of 1, 2 or 4 bytes.
        std::vector<uint8_t> o8(32 * 32, 1);
        std::vector<uint16_t> o16(32 * 32, 1);
        std::vector<float> o32(32 * 32, 1.0f);
        for (int64_t j = 0; j < s.blocksHigh[0]; ++j)
            for (int64_t k = 0; k < s.blocksWide[0]; ++k) {
                uint8_t* const* top = rows.data() + blockStart(j, height);
                const int64_t column = blockStart(k, width) - 8;
                if (depthKind == kDepth8u)
                    accumulateTent8u(o8.data(), 32, blendWeights().weights16, top, column);
                else if (depthKind == kDepth16u)
                    accumulateTent16u(o16.data(), 64, blendWeights().weights32, top, column);
                else
                    accumulateTent32f(o32.data(), 128, blendWeights().weightsFloat, top, column);
            }
        rowTable.resize(static_cast<size_t>(height));
        for (int64_t y = 0; y < height; ++y) {
            rowTable[y] = plane.row(y);
            for (int64_t x = 0; x < width; ++x) {
                if (depthKind == kDepth8u) {
                    uint16_t& e = plane.rowAs<uint16_t>(y)[x];
                    // The same constant and integer division that referenceBlend8u uses, so its
                    // output can be matched exactly.
                    e = static_cast<uint16_t>(65664u / e);
                } else if (depthKind == kDepth16u) {
                    uint32_t& e = plane.rowAs<uint32_t>(y)[x];
                    e = (2147483712u / e) * 2u;
                } else {
                    float& e = plane.rowAs<float>(y)[x];
                    e = 1.0f / e;
                }
            }
        }
        // Only the height rows inside the frame go into the table the state reads.
        s.normalisationRows = rowTable.data();

        // Value-initialised blocks start with zero vectors and unreliable; tests set the fields
        // they need.
        blocks.assign(static_cast<size_t>(s.blocksWide[0] * s.blocksHigh[0]), MotionBlock{});
        for (int64_t j = 0; j < s.blocksHigh[0]; ++j)
            for (int64_t k = 0; k < s.blocksWide[0]; ++k) {
                MotionBlock& b = blocks[j * s.blocksWide[0] + k];
                b.x = static_cast<int32_t>(blockStart(k, width));
                b.y = static_cast<int32_t>(blockStart(j, height));
            }
        for (int c = 0; c < 3; ++c) {
            // Each channel gets one current-frame mean per block, all 128, which the brightness
            // statistics and dust fill read.
            means[c].assign(blocks.size(), 128.0f);
            context.currentMeans[c] = means[c].data();
        }
    }
    ~CompensationFixture() {
        // The plane is the test's own: the state must not free it.
        FieldMotionState& s = *context.current;
        s.normalisation = PlaneView{};
        s.normalisationRows = nullptr;
        // Freed only after the state has dropped its view, so the state never refers to freed
        // memory.
        Free(block);
    }

    NeighbourMotionStats compensate(const Image& neighbour, Image& output) {
        NeighbourMotionStats stats{};
        const FieldMotionState& s = *context.current;
        // Passes the fixture's vectors with the level-0 grid size.
        context.compensateFrame(&neighbour, &output, blocks.data(), s.blocksWide[0], s.blocksHigh[0], &stats,
                                &stack);
        return stats;
    }

    TemporalFilterContext context;
    std::vector<MotionBlock> blocks;
    std::vector<float> means[3];
    GrowingMemoryStack stack;

private:
    void* block = nullptr;
    std::vector<uint8_t*> rowTable;
};

void fillRandom(Image& image, uint32_t seed) {
    std::mt19937 rng(seed);
    const int64_t n = image.width * image.height;
    for (int c = 0; c < (image.mono ? 1 : 3); ++c) {
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t r = rng();
            if (image.depthKind == kDepth8u)
                static_cast<uint8_t*>(image.planes[c])[i] = static_cast<uint8_t>(r);
            else if (image.depthKind == kDepth16u)
                static_cast<uint16_t*>(image.planes[c])[i] = static_cast<uint16_t>(r);
            else
                static_cast<float*>(image.planes[c])[i] = static_cast<float>(r % 25600) / 100.0f;
        }
    }
    image.updateSignature();
}

void fillConstant(Image& image, float value) {
    const int64_t n = image.width * image.height;
    for (int c = 0; c < (image.mono ? 1 : 3); ++c)
        for (int64_t i = 0; i < n; ++i) {
            if (image.depthKind == kDepth8u)
                static_cast<uint8_t*>(image.planes[c])[i] = static_cast<uint8_t>(value);
            else if (image.depthKind == kDepth16u)
                static_cast<uint16_t*>(image.planes[c])[i] =
                    static_cast<uint16_t>(std::lround(value * 256.0f));
            else
                static_cast<float*>(image.planes[c])[i] = value;
        }
    image.updateSignature();
}

double sampleAt(const Image& image, int c, int64_t i) {
    if (image.depthKind == kDepth8u) return static_cast<const uint8_t*>(image.planes[c])[i];
    if (image.depthKind == kDepth16u) return static_cast<const uint16_t*>(image.planes[c])[i];
    return static_cast<const float*>(image.planes[c])[i];
}

bool planesEqual(const Image& a, const Image& b) {
    // Compares three planes as packed rows of width * bytesPerSample bytes each.
    const int64_t bytes = a.width * a.height * a.bytesPerSample;
    for (int c = 0; c < 3; ++c)
        if (std::memcmp(a.planes[c], b.planes[c], static_cast<size_t>(bytes)) != 0) return false;
    return true;
}

// The blending written out pixel by pixel for an 8-bit plane: the same integer weights and reciprocal,
// without the ring, the row tables or the vector paths.
std::vector<uint8_t> referenceBlend8u(const uint8_t* plane, int64_t width, int64_t height,
                                      const std::vector<MotionBlock>& blocks, bool dust, const float* means) {
    // The same block grid and placement as the fixture, rebuilt here independently.
    const int64_t wide = (width + 15) / 16;
    const int64_t high = (height + 15) / 16;
    std::vector<int64_t> acc(width * height, 0);
    std::vector<int64_t> sum(width * height, 0);
    for (int64_t j = 0; j < high; ++j)
        for (int64_t k = 0; k < wide; ++k) {
            const MotionBlock& b = blocks[j * wide + k];
            const int64_t x = blockStart(k, width);
            const int64_t y = blockStart(j, height);
            const int64_t sx = x + b.dx - 8;
            const int64_t sy = y + b.dy - 8;
            // A window lies wholly inside when it starts at 0..width-32 and 0..height-32 (0..40
            // and 0..24 for 72 x 56). It counts as mirrored when it starts no more than 16 pixels
            // outside on any side, and then its samples come through reflect.
            const bool inside = sx >= 0 && sx <= width - 32 && sy >= 0 && sy <= height - 32;
            const bool mirrored = !inside && sx >= -16 && sx <= width - 16 && sy >= -16 && sy <= height - 16;
            for (int i = 0; i < 32; ++i)
                for (int jj = 0; jj < 32; ++jj) {
                    const int64_t py = y - 8 + i;
                    const int64_t px = x - 8 + jj;
                    // Window pixels outside the frame are skipped: they belong to no output pixel.
                    if (py < 0 || py >= height || px < 0 || px >= width) continue;
                    const int w = weight(i, jj);
                    // The weight counts toward the divisor even when no value is added, so a
                    // window that contributes nothing darkens its pixels instead of being ignored.
                    sum[py * width + px] += w;
                    int64_t v = -1;
                    if (inside || mirrored)
                        v = plane[reflect(sy + i, height) * width + reflect(sx + jj, width)];
                    else if (dust)
                        v = static_cast<int64_t>(means[j * wide + k]);
                    if (v >= 0) acc[py * width + px] += v * w;
                }
        }
    std::vector<uint8_t> out(width * height);
    for (int64_t i = 0; i < width * height; ++i)
        out[i] = static_cast<uint8_t>(std::min<int64_t>((acc[i] * (65664 / sum[i])) >> 16, 255));
    return out;
}

} // namespace

TEST(MotionCompensation, WeightTablesHoldTheTent) {
    const BlendWeightFuncs& w = blendWeights();
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) {
            const int k = i * 32 + j;
            // All three tables must hold the same tent weights, in integer and float form.
            ASSERT_EQ(w.weights16[k], weight(i, j));
            ASSERT_EQ(w.weights32[k], weight(i, j));
            ASSERT_EQ(w.weightsFloat[k], static_cast<float>(weight(i, j)));
        }
    EXPECT_EQ(w.weights16[16 * 32 + 16], 16); // centre
    EXPECT_EQ(w.weights16[0], 0);             // t(0) = 0: row 0 and column 0 are empty
    EXPECT_EQ(w.weights16[5 * 32], 0);
    EXPECT_EQ(w.weights16[5], 0);
    EXPECT_EQ(w.weights16[31 * 32 + 31], 0); // t(31) = 1: 1 x 1 / 16
    EXPECT_EQ(w.weights16[16 * 32 + 31], 1);
    EXPECT_EQ(w.weights16[8 * 32 + 8], 4);
    // Every call returns the same table object.
    EXPECT_EQ(&w, &blendWeights());
}

// Zero vectors put every pixel's own value into each window that covers it, so the result is the
// neighbour itself; sizes off the 16 grid move the last block column and row back, 32 rows take two
// output passes and 16 is the smallest size with a full block.
TEST(MotionCompensation, ZeroVectorsReproduceTheNeighbour) {
    struct Case {
        int64_t width, height;
        bool mono;
    };
    const Case cases[] = {
        {40, 32, false}, {37, 45, false}, {16, 16, false}, {100, 17, true}, {64, 80, false}};
    for (int32_t depth : {kDepth8u, kDepth16u, kDepth32f})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " " << c.width << " x " << c.height);
            CompensationFixture f(c.width, c.height, depth);
            Image neighbour;
            neighbour.allocate(c.width, c.height, depth, c.mono, false);
            // The seed differs by size and depth so each case gets its own pattern.
            fillRandom(neighbour, static_cast<uint32_t>(c.width * 7 + depth));
            Image output;
            const NeighbourMotionStats stats = f.compensate(neighbour, output);
            ASSERT_EQ(output.width, c.width);
            ASSERT_EQ(output.height, c.height);
            ASSERT_EQ(output.depthKind, depth);
            ASSERT_EQ(output.mono, c.mono);
            // Float output goes through a multiply by the reciprocal and need not equal the input
            // exactly; integer depths must match bit for bit.
            if (depth == kDepth32f) {
                for (int p = 0; p < 3; ++p)
                    for (int64_t i = 0; i < c.width * c.height; ++i)
                        ASSERT_NEAR(sampleAt(output, p, i), sampleAt(neighbour, p, i), 1e-3);
            } else {
                EXPECT_TRUE(planesEqual(output, neighbour));
            }
            for (int p = 0; p < 3; ++p) { // no reliable block: no brightness samples
                EXPECT_EQ(stats.gain[p], 1.0f);
                EXPECT_EQ(stats.meanDiff[p], 0.0f);
                EXPECT_EQ(stats.meanDiffGained[p], 0.0f);
            }
        }
}

// Vectors in every range: inside, up to 16 pixels outside (mirrored) and further out (nothing, or the
// current block mean with dust-and-scratches), against the blending written out pixel by pixel.
TEST(MotionCompensation, VectorsLeavingTheFrameMatchThePixelwiseBlend) {
    constexpr int64_t kW = 72, kH = 56;
    for (bool dust : {false, true}) {
        SCOPED_TRACE(dust ? "dust on" : "dust off");
        CompensationFixture f(kW, kH, kDepth8u);
        f.context.dustAndScratches = dust ? 1 : 0;
        std::mt19937 rng(dust ? 3 : 4);
        int kinds[3] = {};
        for (size_t i = 0; i < f.blocks.size(); ++i) {
            MotionBlock& b = f.blocks[i];
            // Vectors in -40..40 pushed through the same three-way test as referenceBlend8u; the
            // assertions below make sure seeds 3 and 4 hit each range at least once.
            b.dx = static_cast<int32_t>(rng() % 81) - 40;
            b.dy = static_cast<int32_t>(rng() % 81) - 40;
            const int64_t sx = b.x + b.dx - 8, sy = b.y + b.dy - 8;
            if (sx >= 0 && sx <= kW - 32 && sy >= 0 && sy <= kH - 32)
                ++kinds[0];
            else if (sx >= -16 && sx <= kW - 16 && sy >= -16 && sy <= kH - 16)
                ++kinds[1];
            else
                ++kinds[2];
            // Distinct means per block let the dust fill show whether the right block's mean was
            // used.
            for (auto& m : f.means) m[i] = 30.0f + static_cast<float>(rng() % 2000) / 10.0f;
        }
        ASSERT_GT(kinds[0], 0);
        ASSERT_GT(kinds[1], 0);
        ASSERT_GT(kinds[2], 0);
        Image neighbour;
        neighbour.allocate(kW, kH, kDepth8u, false, false);
        fillRandom(neighbour, 11);
        Image output;
        f.compensate(neighbour, output);
        for (int c = 0; c < 3; ++c) {
            const std::vector<uint8_t> expected = referenceBlend8u(
                static_cast<const uint8_t*>(neighbour.planes[c]), kW, kH, f.blocks, dust, f.means[c].data());
            EXPECT_EQ(0, std::memcmp(expected.data(), output.planes[c], expected.size())) << "plane " << c;
        }
    }
}

// Windows placed exactly on the limits of each range, and one pixel past them. Only windows wholly inside
// the frame give brightness samples; mirrored ones are blended from reflected pixels, and those further
// out give nothing.
TEST(MotionCompensation, WindowsOnTheBordersOfEachRange) {
    constexpr int64_t kW = 72, kH = 56; // inside: x 0 … 40, y 0 … 24; mirrored: x -16 … 56, y -16 … 40
    enum Kind { kInside, kMirrored, kOutside };
    struct Case {
        int64_t sx, sy; // where every block's window starts
        Kind kind;
    };
    const Case cases[] = {
        {0, 0, kInside},       {40, 24, kInside},   {40, 0, kInside},   {0, 24, kInside},
        {-1, 0, kMirrored},    {0, -1, kMirrored},  {41, 0, kMirrored}, {0, 25, kMirrored},
        {-16, -16, kMirrored}, {56, 40, kMirrored}, {-17, 0, kOutside}, {0, -17, kOutside},
        {57, 0, kOutside},     {0, 41, kOutside},
    };
    Image neighbour;
    neighbour.allocate(kW, kH, kDepth8u, false, false);
    fillRandom(neighbour, 41);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "window at " << c.sx << ", " << c.sy);
        CompensationFixture f(kW, kH, kDepth8u);
        for (MotionBlock& b : f.blocks) {
            // Choosing dx = sx - x + 8 makes every block's window start at the same point (sx, sy)
            // wherever the block sits.
            b.dx = static_cast<int32_t>(c.sx - b.x + 8);
            b.dy = static_cast<int32_t>(c.sy - b.y + 8);
            // Reliable blocks are the only ones that may give brightness samples, so the
            // statistics below tell the three ranges apart.
            b.reliable = 1;
        }
        Image output;
        const NeighbourMotionStats stats = f.compensate(neighbour, output);
        for (int p = 0; p < 3; ++p) {
            const std::vector<uint8_t> expected = referenceBlend8u(
                static_cast<const uint8_t*>(neighbour.planes[p]), kW, kH, f.blocks, false, nullptr);
            EXPECT_EQ(0, std::memcmp(expected.data(), output.planes[p], expected.size())) << "plane " << p;
            if (c.kind == kOutside) {
                // The centre pixel stays 0 because every window covering it was dropped.
                EXPECT_EQ(expected[kW * kH / 2], 0) << "nothing reaches the frame";
            }
            // Random samples average near 127.5 against the current means of 128: a sample shows as a
            // mean difference, its absence as the neutral 0.
            if (c.kind == kInside) {
                EXPECT_GT(stats.meanDiff[p], 0.0f) << "plane " << p;
            } else {
                EXPECT_EQ(stats.gain[p], 1.0f) << "plane " << p;
                EXPECT_EQ(stats.meanDiff[p], 0.0f) << "plane " << p;
            }
        }
    }
}

// Every window far outside: nothing reaches the accumulator, or the current frame's block mean fills the
// frame when dust-and-scratches is on.
TEST(MotionCompensation, FarOutsideGivesNothingOrTheBlockMean) {
    for (int32_t depth : {kDepth8u, kDepth16u, kDepth32f})
        for (bool dust : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << (dust ? " dust" : ""));
            CompensationFixture f(48, 40, depth);
            f.context.dustAndScratches = dust ? 1 : 0;
            // A shift of 200 puts every window beyond the 16-pixel mirroring range of a 48-wide
            // frame.
            for (MotionBlock& b : f.blocks) b.dx = 200;
            for (auto& m : f.means) std::fill(m.begin(), m.end(), 100.75f);
            Image neighbour;
            neighbour.allocate(48, 40, depth, false, false);
            fillRandom(neighbour, 5);
            Image output;
            f.compensate(neighbour, output);
            // Dust fills with the block mean 100.75: truncated to 100 for 8-bit, times 256 (25792)
            // for 16-bit, unchanged for float.
            const double expected = !dust                ? 0.0
                                    : depth == kDepth8u  ? 100.0
                                    : depth == kDepth16u ? 25792.0
                                                         : 100.75;
            for (int c = 0; c < 3; ++c)
                for (int64_t i = 0; i < 48 * 40; ++i) ASSERT_NEAR(sampleAt(output, c, i), expected, 1e-3);
        }
}

TEST(MotionCompensation, GainComparesReliableMidToneBlocks) {
    struct Case {
        const char* name;
        int32_t depth;
        float current;   // every block mean of the current frame
        float neighbour; // the neighbour's uniform value
        bool reliable;
        float gain, meanDiff, meanDiffGained;
    };
    // Worked numbers: 140.8 against 128 gives gain 1.1 and mean difference 12.8, and 140.8 / 1.1 =
    // 128 leaves meanDiffGained at 0. For 200 against 50 the gain stays at 3, not 4, so
    // meanDiffGained is 200 / 3 - 50. For 100 against 200, gain 0.5, a difference of 100 and 100 /
    // 0.5 - 200 = 0. The dark, bright, out-of-range and unreliable cases expect the neutral 1, 0,
    // 0.
    const Case cases[] = {
        {"10 % brighter, float", kDepth32f, 128.0f, 140.8f, true, 1.1f, 12.8f, 0.0f},
        {"10 % brighter, 16-bit", kDepth16u, 128.0f, 140.8f, true, 1.1f, 12.8f, 0.0f},
        {"very dark", kDepth8u, 12.0f, 13.0f, true, 1.0f, 0.0f, 0.0f},
        {"very bright", kDepth8u, 245.0f, 250.0f, true, 1.0f, 0.0f, 0.0f},
        {"neighbour out of range", kDepth8u, 128.0f, 241.0f, true, 1.0f, 0.0f, 0.0f},
        {"no reliable block", kDepth32f, 128.0f, 140.8f, false, 1.0f, 0.0f, 0.0f},
        {"four times as bright", kDepth8u, 50.0f, 200.0f, true, 3.0f, 150.0f, 200.0f / 3.0f - 50.0f},
        {"darker", kDepth8u, 200.0f, 100.0f, true, 0.5f, 100.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompensationFixture f(64, 64, c.depth);
        for (MotionBlock& b : f.blocks) b.reliable = c.reliable ? 1 : 0;
        for (auto& m : f.means) std::fill(m.begin(), m.end(), c.current);
        Image neighbour;
        neighbour.allocate(64, 64, c.depth, false, false);
        fillConstant(neighbour, c.neighbour);
        Image output;
        const NeighbourMotionStats stats = f.compensate(neighbour, output);
        for (int p = 0; p < 3; ++p) {
            EXPECT_NEAR(stats.gain[p], c.gain, 1e-4);
            EXPECT_NEAR(stats.meanDiff[p], c.meanDiff, 1e-2);
            EXPECT_NEAR(stats.meanDiffGained[p], c.meanDiffGained, 1e-2);
        }
    }
}

// Every vector level agrees with the plain path bit for bit: whole frames (aligned and unaligned window
// columns) and single rows, at two starting alignments, with values that saturate.
TEST(MotionCompensation, EveryVectorLevelAgreesWithThePlainPath) {
    struct RestoreLevel {
        // Runs on every exit from the test, a failed ASSERT included, so later tests do not
        // inherit a changed setting.
        ~RestoreLevel() { setForcePlainPaths(false); }
    } restore;
    const std::vector<VectorLevel> levels = runnableVectorLevels();
    for (int32_t depth : {kDepth8u, kDepth16u, kDepth32f}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        constexpr int64_t kW = 93, kH = 50;
        Image neighbour;
        neighbour.allocate(kW, kH, depth, false, false);
        fillRandom(neighbour, 21);
        std::vector<Image> outputs(levels.size());
        std::vector<NeighbourMotionStats> stats(levels.size());
        for (size_t l = 0; l < levels.size(); ++l) {
            setVectorLevelCap(levels[l]);
            // Each level gets a new fixture and the same seed, so vectors and inputs are identical
            // and only the code path differs.
            CompensationFixture f(kW, kH, depth);
            f.context.dustAndScratches = 1;
            std::mt19937 rng(9);
            for (MotionBlock& b : f.blocks) {
                b.dx = static_cast<int32_t>(rng() % 61) - 30;
                b.dy = static_cast<int32_t>(rng() % 61) - 30;
                b.reliable = 1;
            }
            // Dust is on and vectors reach ±30, so inside, mirrored and dust-filled windows all
            // occur.
            stats[l] = f.compensate(neighbour, outputs[l]);
        }
        for (size_t l = 1; l < levels.size(); ++l) {
            SCOPED_TRACE(vectorLevelName(levels[l]));
            EXPECT_TRUE(planesEqual(outputs[l], outputs[0]));
            // Statistics are compared byte for byte, so even the last float bit must agree.
            EXPECT_EQ(0, std::memcmp(&stats[l], &stats[0], sizeof(stats[0])));
        }
    }

    // 61 samples: whole 256-bit steps, a 128-bit step and a plain remainder at every sample size.
    std::mt19937 rng(17);
    constexpr int64_t kN = 61;
    std::vector<int16_t> acc8(kN);
    std::vector<uint16_t> r8(kN);
    std::vector<int32_t> acc16(kN);
    std::vector<uint32_t> r16(kN);
    std::vector<float> accF(kN), rF(kN);
    for (int64_t i = 0; i < kN; ++i) {
        acc8[i] = static_cast<int16_t>(rng());
        r8[i] = static_cast<uint16_t>(rng());
        // A random right shift of 0..15 spreads the 16-bit accumulators over many magnitudes.
        acc16[i] = static_cast<int32_t>(rng() >> (rng() % 16));
        r16[i] = rng();
        accF[i] = static_cast<float>(rng() % 100000) / 7.0f;
        rF[i] = 1.0f / static_cast<float>(1 + rng() % 40);
    }
    // Products whose high half reaches the sign bit of the lanes, in the first step and in a later one.
    for (int64_t i : {0, 40}) {
        acc16[i] = -1;
        r16[i] = 0xFFFFFFFFu;
        acc16[i + 1] = static_cast<int32_t>(0x90000000u);
        r16[i + 1] = 0xF0000000u;
        acc8[i] = -1;
        r8[i] = 0xFFFF;
    }
    for (int64_t offset : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "offset " << offset);
        // Offset 1 starts every array one element later, so the kernels run from a different
        // alignment over 60 samples.
        const int64_t n = kN - offset;
        std::vector<std::vector<uint8_t>> o8;
        std::vector<std::vector<uint16_t>> o16;
        std::vector<std::vector<float>> oF;
        for (VectorLevel level : levels) {
            setVectorLevelCap(level);
            o8.emplace_back(n);
            o16.emplace_back(n);
            oF.emplace_back(n);
            normalizeRow8u(acc8.data() + offset, r8.data() + offset, o8.back().data(), n);
            normalizeRow16u(acc16.data() + offset, r16.data() + offset, o16.back().data(), n);
            normalizeRow32f(accF.data() + offset, rF.data() + offset, oF.back().data(), n);
        }
        for (size_t l = 1; l < levels.size(); ++l) {
            SCOPED_TRACE(vectorLevelName(levels[l]));
            EXPECT_EQ(o8[l], o8[0]);
            EXPECT_EQ(o16[l], o16[0]);
            EXPECT_EQ(oF[l], oF[0]);
        }
        // Without at least one clipped value the agreement above would not cover saturation.
        EXPECT_TRUE(std::count(o16[0].begin(), o16[0].end(), 65535) > 0); // the saturation was exercised
        EXPECT_TRUE(std::count(o8[0].begin(), o8[0].end(), 255) > 0);
    }
}

TEST(MotionCompensation, PlanesInParallelMatchOneThread) {
    constexpr int64_t kW = 80, kH = 64;
    Image neighbour;
    neighbour.allocate(kW, kH, kDepth16u, false, false);
    fillRandom(neighbour, 31);
    Image outputs[2];
    NeighbourMotionStats stats[2];
    for (int run = 0; run < 2; ++run) {
        ThreadCounts threads(run == 0 ? 1 : 4);
        CompensationFixture f(kW, kH, kDepth16u);
        std::mt19937 rng(13);
        for (MotionBlock& b : f.blocks) {
            b.dx = static_cast<int32_t>(rng() % 21) - 10;
            b.dy = static_cast<int32_t>(rng() % 21) - 10;
            b.reliable = 1;
        }
        for (int c = 0; c < 3; ++c)
            for (size_t i = 0; i < f.means[c].size(); ++i)
                f.means[c][i] = static_cast<float>(40 + 60 * c) + static_cast<float>(i % 7);
        stats[run] = f.compensate(neighbour, outputs[run]);
    }
    EXPECT_TRUE(planesEqual(outputs[0], outputs[1]));
    EXPECT_EQ(0, std::memcmp(&stats[0], &stats[1], sizeof(stats[0])));
    EXPECT_NE(stats[0].gain[0], stats[0].gain[2]); // each plane wrote its own statistics
}

// Input the compensation cannot align: the neighbour is passed through and the statistics are neutral.
TEST(MotionCompensation, UnusableInputPassesTheNeighbourThrough) {
    struct Case {
        const char* name;
        int64_t width, height; // of the neighbour; the state is 48 x 32, 8-bit
        int32_t depth;
        bool dropNormalisation;
    };
    const Case cases[] = {
        {"other size", 40, 32, kDepth8u, false},
        {"other depth", 48, 32, kDepth16u, false},
        {"no normalisation plane", 48, 32, kDepth8u, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompensationFixture f(48, 32, kDepth8u);
        for (MotionBlock& b : f.blocks) {
            b.dx = 3;
            b.reliable = 1;
        }
        // The plane is put back right after the call, so only that call sees the dropped plane.
        PlaneView saved = f.context.current->normalisation;
        // Clearing the first-row pointer alone is enough to make the plane count as missing.
        if (c.dropNormalisation) f.context.current->normalisation.first = nullptr;
        Image neighbour;
        neighbour.allocate(c.width, c.height, c.depth, false, false);
        fillRandom(neighbour, 2);
        Image output;
        const NeighbourMotionStats stats = f.compensate(neighbour, output);
        f.context.current->normalisation = saved;
        ASSERT_EQ(output.width, c.width);
        ASSERT_EQ(output.depthKind, c.depth);
        EXPECT_TRUE(planesEqual(output, neighbour));
        EXPECT_EQ(stats.gain[0], 1.0f);
        EXPECT_EQ(stats.meanDiff[1], 0.0f);
    }

    // A frame smaller than one block, and no neighbour at all.
    CompensationFixture tiny(16, 16, kDepth8u);
    // The fixture is built at 16 x 16 so the plane exists, then the state's size is shrunk below
    // one block to match the 12 x 9 mono neighbour.
    tiny.context.current->width = 12;
    tiny.context.current->height = 9;
    Image small;
    small.allocate(12, 9, kDepth8u, true, false);
    fillRandom(small, 8);
    Image output;
    NeighbourMotionStats stats = tiny.compensate(small, output);
    EXPECT_TRUE(planesEqual(output, small));
    EXPECT_EQ(stats.gain[2], 1.0f);
    // Setting the gain to 5 first proves the call with no neighbour writes the neutral statistics
    // itself.
    stats.gain[0] = 5.0f;
    tiny.context.compensateFrame(nullptr, &output, tiny.blocks.data(), 1, 1, &stats, &tiny.stack);
    EXPECT_EQ(stats.gain[0], 1.0f);
}
