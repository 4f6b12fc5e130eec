// The block-matching filter of one level and the repeating-pattern removal on the GPU, run for real on
// PoCL against the CPU filter on noisy textured planes: the filter with both match sets, the pass-through
// of an unmeasured level, the pattern removal with its accumulator, and the packing of the pattern table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "../../engine/EngineTestSupport.h"
#include "PoclPlanes.h"
#include "gpu/GPUSADFilterOps.h"
#include "gpu/stages/SadFilterGpu.h"
#include "kernels/RepeatingPattern.h"
#include "kernels/SadBlockMatcher.h"

namespace {

// A textured plane with diagonal lines and noise, on the 8-bit scale.
std::vector<float> texturedPlane(int64_t width, int64_t height, uint32_t seed) {
    return texturedPlaneWithLines(width, height, seed, 2, 13, 40.0f);
}

// The measured luminance statistics with the block-matching section filled in: every level measured
// (one pattern slot on level 1, none elsewhere) and match-contrast quantiles that make the weights vary.
NoiseStatistics sectionWithPattern() {
    NoiseStatistics s = measuredProfile().statistics[3];
    for (int l = 0; l < 5; ++l) {
        for (int slot = 0; slot < 8; ++slot) s.patternScore[l][slot] = 0.0f;
        for (int set = 0; set < 2; ++set) {
            s.matchContrastLow[set][l] = 1.2f;
            s.matchContrastHigh[set][l] = 2.4f;
        }
    }
    s.patternScore[1][0] = 0.5f;
    for (int m = 0; m < 12; ++m) {
        // Twelve displacements and their mirrors.
        const int8_t dx = static_cast<int8_t>(3 + m % 5), dy = static_cast<int8_t>(m / 3 - 2);
        s.patternOffsets[1][0][4 * m] = dx;
        s.patternOffsets[1][0][4 * m + 1] = dy;
        s.patternOffsets[1][0][4 * m + 2] = static_cast<int8_t>(-dx);
        s.patternOffsets[1][0][4 * m + 3] = static_cast<int8_t>(-dy);
    }
    return s;
}

class SadFilterGpuTest : public PoclSuite {
protected:
    void SetUp() override {
        PoclSuite::SetUp();
        if (IsSkipped()) return;
        section = sectionWithPattern();
        // Channels 0 and 1 carry other displacements, so a pattern read from the wrong channel shows.
        other = section;
        std::memset(other.patternOffsets, 1, sizeof other.patternOffsets);
        const NoiseStatistics* sections[3] = {&other, &other, &section};
        tablesScope.emplace(&slot->stack());
        uploadSadFilterParamsGpu(sections, tables, hostStack, *tablesScope);
    }
    void TearDown() override {
        if (tablesScope) {
            slot->api().ensureSynchronized();
            tablesScope.reset();
        }
        PoclSuite::TearDown();
    }

    NoiseStatistics section{};
    NoiseStatistics other{};
    GrowingMemoryStack hostStack;
    GPUBuffer tables[kSadTableBuffers];
    std::optional<GPUStackScope> tablesScope;
};

TEST_F(SadFilterGpuTest, TheLevelFilterMatchesTheCpuFilter) {
    struct Case {
        int64_t width, height, level;
        float a, b;
        uint32_t guideSeed;
    };
    // Sizes where both match sets run, one where only the 16 x 16 set fits, and odd sizes whose last block
    // row and column are pulled back.
    const Case cases[] = {
        {96, 80, 0, 1.0f, 1.0f, 40}, {75, 61, 1, 0.6f, 0.8f, 40}, {50, 37, 2, 1.0f, 0.7f, 47}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const int64_t n = c.width * c.height;
        const std::vector<float> p = texturedPlane(c.width, c.height, 3);
        // Equal SADs at the edge of a block's selection are ordered by the device's sorting network, the
        // CPU keeps candidate order: either choice is right, but they move that block's matches and with
        // them the samples around it by up to a step or two. These guides have no such ties.
        const std::vector<float> q = texturedPlane(c.width, c.height, c.guideSeed);

        std::vector<float> cpu(static_cast<size_t>(n));
        GrowingMemoryStack cpuStack;
        {
            SadBlockMatcher matcher(c.width, c.height, &cpuStack);
            sadFilterLevel(matcher, p.data(), q.data(), cpu.data(), c.level, section, c.a, c.b);
        }

        const GPUBuffer P = slot->upload(p);
        const GPUBuffer Q = slot->upload(q);
        const GPUBuffer R = slot->make<float>(static_cast<size_t>(n));
        const int64_t frames = slot->stack().frameCount;
        GPUSadStage stage(c.width, c.height, tables, slot->stack());
        stage.sadFilterGpuLevel(P, Q, R, c.level, section, c.a, c.b);
        EXPECT_EQ(slot->stack().frameCount, frames);

        const Difference d = differenceOf(slot->download<float>(R, static_cast<size_t>(n)), cpu);
        std::printf("[ %lld x %lld ] block-matching filter: largest difference %.6f, mean %.7f\n",
                    static_cast<long long>(c.width), static_cast<long long>(c.height), d.largest, d.mean);
        // Float rounding only: the device divides by the covering masks itself and fuses the blend.
        EXPECT_LE(d.largest, 1e-3);
        EXPECT_LE(d.mean, 1e-4);
        // The filter did something: the block-matched structure left the plane.
        EXPECT_GT(differenceOf(cpu, p).mean, 1.0);
        slot->release();
    }
}

TEST_F(SadFilterGpuTest, AnUnmeasuredLevelPassesThePlaneThrough) {
    NoiseStatistics unmeasured = section;
    unmeasured.patternScore[2][0] = -1.0f;
    const std::vector<float> p = texturedPlane(40, 30, 5);
    const GPUBuffer P = slot->upload(p);
    const GPUBuffer R = slot->make<float>(p.size());
    GPUSadStage stage(40, 30, tables, slot->stack());
    stage.sadFilterGpuLevel(P, P, R, 2, unmeasured, 1.0f, 1.0f);
    EXPECT_EQ(slot->download<float>(R, p.size()), p);
    // In place: nothing to do at all.
    stage.sadFilterGpuLevel(P, P, P, 2, unmeasured, 1.0f, 1.0f);
    EXPECT_EQ(slot->download<float>(P, p.size()), p);
}

TEST_F(SadFilterGpuTest, PatternRemovalMatchesTheCpuAndFillsTheAccumulator) {
    constexpr int64_t kW = 70, kH = 45, kN = kW * kH;
    const std::vector<float> src = texturedPlane(kW, kH, 8);
    std::vector<float> cpu(kN), cpuAccumulator(kN, 9.0f), cpuScratch(kN);
    GrowingMemoryStack cpuStack;
    {
        SadBlockMatcher matcher(kW, kH, &cpuStack);
        matcher.removeRepeatingPatterns(src.data(), cpu.data(), 1, cpuAccumulator.data(), cpuScratch.data(),
                                        section);
    }

    const GPUBuffer S = slot->upload(src);
    const GPUBuffer D = slot->make<float>(kN);
    const GPUBuffer A = slot->make<float>(kN);
    const GPUBuffer T = slot->make<float>(kN);
    GPUSadStage stage(kW, kH, tables, slot->stack());
    stage.removeRepeatingPatternsGpu(S, D, 1, A, T, section, 2);
    EXPECT_TRUE(sameAsTwin(slot->download<float>(D, kN), cpu, 1e-3, 1e-5));
    EXPECT_TRUE(sameAsTwin(slot->download<float>(A, kN), cpuAccumulator, 1e-3, 1e-5));
    // The removed part is not nothing: the slot applies; channel 0's displacements remove another part.
    EXPECT_GT(differenceOf(cpu, src).mean, 0.01);
    stage.removeRepeatingPatternsGpu(S, D, 1, A, T, section, 0);
    EXPECT_GT(differenceOf(slot->download<float>(D, kN), cpu).mean, 0.01);

    // A level without slots copies the plane.
    stage.removeRepeatingPatternsGpu(S, D, 3, GPUBuffer{0, 0, 2}, T, section, 2);
    EXPECT_EQ(slot->download<float>(D, kN), src);
}

} // namespace
