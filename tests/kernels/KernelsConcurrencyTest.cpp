// The stage kernels run on several workers at once, each with its own memory stack: their results must
// not depend on what the other workers do. Every job here is run first on one thread for a reference,
// then on four threads at once over many iterations, and compared bit for bit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/MemoryStack.h"
#include "image/RowPrimitives.h"
#include "kernels/BandImages.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/Pyramid.h"
#include "kernels/TemporalKernels.h"

namespace {

using Plane = std::vector<float>;

constexpr int kThreads = 4;
constexpr int kIterations = 30;
// A tile with odd sides, so that every level keeps its odd flags; large enough for the directional tests.
constexpr int64_t kWidth = 75;
constexpr int64_t kHeight = 58;

Plane randomPlane(int64_t count, float lo, float hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    Plane plane(static_cast<size_t>(count));
    for (float& v : plane) v = dist(rng);
    return plane;
}

// The inputs every thread shares (read only).
struct Inputs {
    Plane plane;
    Plane noise; // a noise pyramid of levels 0-3
    NoiseStatistics stats;
};

Inputs makeInputs(unsigned seed) {
    Inputs in;
    PyramidLayout layout;
    initPyramidLayout(&layout, kWidth, kHeight);
    in.plane = randomPlane(kWidth * kHeight, -3.0f, 3.0f, seed);
    // A bright square: real change at every scale.
    for (int64_t y = 20; y < 44; ++y)
        for (int64_t x = 30; x < 60; ++x) in.plane[y * kWidth + x] += 40.0f;
    in.noise = randomPlane(layout.offset[3] + layout.count[3], 0.5f, 1.5f, seed + 100);
    in.stats.reset();
    for (int level = 0; level < 5; ++level)
        in.stats.noiseQ99[level] = 1.0f + 0.1f * static_cast<float>(level);
    for (auto& plan : in.stats.directionQ99)
        for (auto& level : plan)
            for (float& v : level) v = 0.4f;
    return in;
}

// One kernel run on the inputs with the calling worker's stack; returns everything it wrote.
using Job = std::function<Plane(const Inputs&, GrowingMemoryStack&)>;

// The band split of levels 0-3 as the multi-scale kernels run it, scratch from the stack.
Plane bandSplit(const Inputs& in, GrowingMemoryStack& stack) {
    PyramidLayout layout;
    initPyramidLayout(&layout, kWidth, kHeight);
    Plane bands(static_cast<size_t>(layout.offset[3] + layout.count[3]));
    MemoryStackScope scope(&stack);
    float *low = nullptr, *blurred = nullptr, *scratch = nullptr, *doubled = nullptr;
    const int64_t bytes = kWidth * kHeight * static_cast<int64_t>(sizeof(float));
    scope.push(1, {{&low, bytes}, {&blurred, bytes}, {&scratch, bytes}, {&doubled, bytes}});
    std::memcpy(low, in.plane.data(), static_cast<size_t>(bytes));
    for (int j = 0; j < 4; ++j) {
        blurPlane3x3(low, blurred, scratch, layout.width[j], layout.height[j]);
        Downsample2x2Plane(blurred, scratch, layout.width[j], layout.height[j]);
        upsample2x(scratch, doubled, layout.width[j + 1], layout.height[j + 1], layout.oddWidth[j],
                   layout.oddHeight[j]);
        SubtractRows(low, doubled, bands.data() + layout.offset[j], layout.count[j]);
        std::memcpy(low, scratch, static_cast<size_t>(layout.count[j + 1]) * sizeof(float));
    }
    return bands;
}

Plane directional(const Inputs& in, GrowingMemoryStack&) {
    const int64_t n = kWidth * kHeight;
    Plane out(static_cast<size_t>(3 * n));
    const float angles[] = {0.4636476f, 2.3561945f, 1.5707964f};
    for (int i = 0; i < 3; ++i) {
        const auto filter = std::make_unique<DirectionalFilter>(kWidth, kHeight, angles[i]);
        filter->apply(in.plane.data(), out.data() + i * n, 4, static_cast<uint8_t>(i & 1));
    }
    return out;
}

Plane bandImages(const Inputs& in, GrowingMemoryStack& stack, uint8_t mode) {
    Plane source = in.plane; // consumed by the kernel
    Plane out(static_cast<size_t>((mode == 0 ? 3 : 1) * kWidth * kHeight));
    buildBandImagesCpu(nullptr, source.data(), out.data(), mode, mode, kWidth, kHeight, stack);
    return out;
}

Plane temporalPlane(const Inputs& in, GrowingMemoryStack& stack, int64_t plan) {
    Plane mask(static_cast<size_t>(kWidth * kHeight));
    temporalFilterPlaneCpu(nullptr, in.plane.data(), in.noise.data(), mask.data(), kWidth, kHeight, 1.0f,
                           in.stats, plan, stack);
    return mask;
}

Plane temporalLevelMask(const Inputs& in, GrowingMemoryStack& stack) {
    Plane mask(static_cast<size_t>(kWidth * kHeight));
    temporalLevelMaskCpu(nullptr, in.plane.data(), mask.data(), kWidth, kHeight, 0.3f, in.stats, stack);
    return mask;
}

TEST(KernelsConcurrencyTest, KernelsOnFourThreadsMatchASingleThreadBitForBit) {
    const std::vector<std::pair<std::string, Job>> jobs = {
        {"band split", bandSplit},
        {"DirectionalFilter", directional},
        {"band images mode 0", [](const Inputs& in, GrowingMemoryStack& s) { return bandImages(in, s, 0); }},
        {"band images mode 1", [](const Inputs& in, GrowingMemoryStack& s) { return bandImages(in, s, 1); }},
        {"temporal plane, plan 0",
         [](const Inputs& in, GrowingMemoryStack& s) { return temporalPlane(in, s, 0); }},
        {"temporal plane, plan 2",
         [](const Inputs& in, GrowingMemoryStack& s) { return temporalPlane(in, s, 2); }},
        {"temporal level mask", temporalLevelMask},
    };
    const std::vector<Inputs> inputs = {makeInputs(1), makeInputs(2), makeInputs(3)};

    std::vector<std::vector<Plane>> reference(jobs.size());
    {
        GrowingMemoryStack stack;
        for (size_t j = 0; j < jobs.size(); ++j)
            for (const Inputs& in : inputs) reference[j].push_back(jobs[j].second(in, stack));
        ASSERT_EQ(stack.pushCount, 0);
    }

    // Each thread walks the jobs and inputs from its own starting point, so that different kernels
    // overlap in time.
    std::atomic<int> mismatches{0};
    std::vector<std::string> firstMismatch(kThreads);
    std::vector<int64_t> leftPushes(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            GrowingMemoryStack stack;
            const size_t runs = jobs.size() * inputs.size();
            for (int iteration = 0; iteration < kIterations; ++iteration) {
                for (size_t r = 0; r < runs; ++r) {
                    const size_t k = (r + static_cast<size_t>(t) * 5 + static_cast<size_t>(iteration)) % runs;
                    const size_t j = k % jobs.size();
                    const size_t i = k / jobs.size();
                    const Plane result = jobs[j].second(inputs[i], stack);
                    const Plane& expected = reference[j][i];
                    if (result.size() != expected.size() ||
                        std::memcmp(result.data(), expected.data(), result.size() * sizeof(float)) != 0) {
                        ++mismatches;
                        if (firstMismatch[t].empty())
                            firstMismatch[t] = jobs[j].first + ", input " + std::to_string(i);
                    }
                }
            }
            leftPushes[t] = stack.pushCount;
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(mismatches.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(firstMismatch[t], "") << "thread " << t;
        EXPECT_EQ(leftPushes[t], 0) << "thread " << t;
    }
}

} // namespace
