// The temporal stage's weight masks on the GPU, run for real on PoCL against their CPU twins on noisy
// differences of textured frames: the whole-plane test for both quality modes and the edge cases of its
// statistics and sizes, the one-level test on its own, the coarse block-mean test, stops at every
// question the CPU kernels ask, and device failures in the middle of a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "../../engine/EngineTestSupport.h"
#include "ClForwarder.h"
#include "PoclPlanes.h"
#include "gpu/stages/TemporalFilterGpu.h"
#include "kernels/DirectionalFilter.h"
#include "kernels/Pyramid.h"
#include "kernels/TemporalKernels.h"

namespace {

// A frame minus its neighbour, which lacks the frame's thin diagonal lines: the two frames' noise
// everywhere, and a change of 30 along the lines, 2 samples wide every 40.
std::vector<float> frameDifference(int64_t width, int64_t height, uint32_t seed) {
    std::vector<float> difference = texturedPlaneWithLines(width, height, seed, 1, 40, 30.0f);
    const std::vector<float> neighbour = texturedPlaneWithLines(width, height, seed + 1, 1, 40, 0.0f);
    for (size_t i = 0; i < difference.size(); ++i) difference[i] -= neighbour[i];
    return difference;
}

// The expected noise of levels 0-3 of such a difference in the PyramidLayout of width x height: the two
// frames' noise at level 0, halved from level to level, and varying from sample to sample (so a level
// read at the wrong offset shows).
std::vector<float> noisePyramid(int64_t width, int64_t height) {
    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    std::vector<float> pyramid;
    for (int level = 0; level < 4; ++level) {
        if (layout.count[level] <= 0) break;
        pyramid.resize(static_cast<size_t>(layout.offset[level] + layout.count[level]));
        const float amplitude = std::sqrt(2.0f) * kTestNoiseSigma * std::ldexp(1.0f, -level);
        for (int64_t i = 0; i < layout.count[level]; ++i)
            pyramid[static_cast<size_t>(layout.offset[level] + i)] =
                amplitude * (0.8f + 0.4f * static_cast<float>((i * 37) % 101) / 100.0f);
    }
    return pyramid;
}

// Statistics on the scale of the normalised difference, different for every level and angle (so a
// statistic read at the wrong index shows).
NoiseStatistics statistics() {
    NoiseStatistics stats;
    stats.reset();
    for (int level = 0; level < 5; ++level) {
        stats.noiseQ99[level] = 1.0f + 0.1f * static_cast<float>(level);
        for (auto& plan : stats.directionQ99)
            for (int angle = 0; angle < 16; ++angle)
                plan[level][angle] =
                    0.25f + 0.05f * static_cast<float>(level) + 0.01f * static_cast<float>(angle);
    }
    return stats;
}

// The device divides and takes roots in its own rounding; through ramps of slope 1 / T on values near 1
// that moves a weight by some 1e-6. A step done wrong moves weights by tenths.
constexpr double kAbsolute = 2e-4;

// Whether a buffer PoclSlot::make filled still holds its fill.
bool untouched(const std::vector<float>& values) {
    const std::vector<float> fill = PoclSlot::byteFilled<float>(values.size());
    return std::memcmp(values.data(), fill.data(), values.size() * sizeof(float)) == 0;
}

// A notifier that answers stop at its k-th question (counting from 1) and never before.
ScriptedNotifier stopAt(size_t k) {
    std::vector<bool> answers(k, false);
    answers.back() = true;
    return ScriptedNotifier(answers);
}

class TemporalFilterGpuTest : public PoclSuite {
protected:
    // Runs a twin and checks that it left the slot's memory stack as it found it.
    void balanced(const std::function<void()>& call) {
        const int64_t frames = slot->stack().frameCount;
        call();
        EXPECT_EQ(slot->stack().frameCount, frames);
    }

    std::vector<float> cpuPlaneMask(const std::vector<float>& difference, const std::vector<float>& noise,
                                    int64_t width, int64_t height, float c, const NoiseStatistics& stats,
                                    int64_t plan, TerminateNotifier* const* notifier = nullptr) {
        std::vector<float> mask = PoclSlot::byteFilled<float>(difference.size());
        GrowingMemoryStack stack;
        temporalFilterPlaneCpu(notifier, difference.data(), noise.data(), mask.data(), width, height, c,
                               stats, plan, stack);
        return mask;
    }

    // The GPU twin's mask; the difference must come back from the device as it went up.
    std::vector<float> gpuPlaneMask(const std::vector<float>& difference, const std::vector<float>& noise,
                                    int64_t width, int64_t height, float c, const NoiseStatistics& stats,
                                    int64_t plan, TerminateNotifier* const* notifier = nullptr) {
        const GPUBuffer in = slot->upload(difference);
        const GPUBuffer pyramid = slot->upload(noise);
        const GPUBuffer mask = slot->make<float>(difference.size());
        balanced([&] {
            temporalFilterPlaneGpu(notifier, in, pyramid, mask, width, height, c, stats, plan, slot->stack());
        });
        EXPECT_EQ(slot->download<float>(in, difference.size()), difference) << "the difference was written";
        return slot->download<float>(mask, difference.size());
    }

    std::vector<float> cpuLevelMask(const std::vector<float>& source, int64_t width, int64_t height, float c,
                                    const NoiseStatistics& stats,
                                    TerminateNotifier* const* notifier = nullptr) {
        std::vector<float> mask = PoclSlot::byteFilled<float>(source.size());
        GrowingMemoryStack stack;
        temporalLevelMaskCpu(notifier, source.data(), mask.data(), width, height, c, stats, stack);
        return mask;
    }

    std::vector<float> gpuLevelMask(const std::vector<float>& source, int64_t width, int64_t height, float c,
                                    const NoiseStatistics& stats,
                                    TerminateNotifier* const* notifier = nullptr) {
        const GPUBuffer in = slot->upload(source);
        const GPUBuffer mask = slot->make<float>(source.size());
        balanced([&] { temporalLevelMaskGpu(notifier, in, mask, width, height, c, stats, slot->stack()); });
        EXPECT_EQ(slot->download<float>(in, source.size()), source) << "the source was written";
        return slot->download<float>(mask, source.size());
    }
};

// Shows how the CPU's weights spread over [0, 1] (a comparison of all-0 or all-1 masks would prove little)
// and how close the twins came.
void printRange(const char* name, const std::vector<float>& cpu, const Difference& d) {
    size_t low = 0, high = 0;
    for (const float v : cpu) {
        low += v < 0.25f ? 1 : 0;
        high += v > 0.75f ? 1 : 0;
    }
    std::printf("[ %s ] CPU weights below 0.25: %zu, above 0.75: %zu of %zu; largest difference %.2e, mean "
                "%.2e\n",
                name, low, high, cpu.size(), d.largest, d.mean);
}

TEST_F(TemporalFilterGpuTest, PlaneMasksMatchTheCpuKernel) {
    struct Case {
        const char* name;
        int64_t width;
        int64_t height;
        int64_t plan;
        float c;
        std::function<void(NoiseStatistics&)> adjust = nullptr;
        bool zero = false; // a difference of 0
    };
    const Case cases[] = {
        {"eight directions (High)", 96, 80, 2, 1.0f},
        {"energy tests only (Normal), odd sizes", 67, 45, 0, 1.0f},
        {"eight directions, odd sizes", 67, 45, 2, 1.0f},
        {"levels below 9 x 9 skip the directional test", 13, 11, 2, 1.0f},
        {"no level 3: the deepest level keeps the coarse content", 7, 5, 2, 1.0f},
        {"a single sample", 1, 1, 2, 1.0f},
        {"level 0 past the slanted filters' reach takes the energy test alone", 600, 20, 2, 1.0f},
        {"zero difference, zero threshold scale: every test gives 0.5", 67, 45, 2, 0.0f, nullptr, true},
        {"a negative threshold scale counts as 0", 33, 41, 2, -1.0f},
        {"zero directional expectations on a zero difference: no response is no change", 67, 45, 2, 1.0f,
         [](NoiseStatistics& s) {
             for (auto& level : s.directionQ99[2])
                 for (float& v : level) v = 0.0f;
         },
         true},
        {"unset directional statistics skip levels 0 and 2", 67, 45, 2, 1.0f,
         [](NoiseStatistics& s) { s.directionQ99[2][0][0] = s.directionQ99[2][2][0] = kUnsetStatistic; }},
        {"statistics stored negative count by their magnitude", 67, 45, 2, 1.0f,
         [](NoiseStatistics& s) {
             for (float& v : s.noiseQ99) v = -v;
             for (auto& level : s.directionQ99[2])
                 for (float& v : level) v = -v;
         }},
        {"unset energy statistics pass the energy tests everywhere", 67, 45, 2, 1.0f,
         [](NoiseStatistics& s) {
             for (float& v : s.noiseQ99) v = kUnsetStatistic;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoiseStatistics stats = statistics();
        if (c.adjust) c.adjust(stats);
        std::vector<float> difference = frameDifference(c.width, c.height, 11);
        if (c.zero) std::fill(difference.begin(), difference.end(), 0.0f);
        const std::vector<float> noise = noisePyramid(c.width, c.height);
        const std::vector<float> cpu = cpuPlaneMask(difference, noise, c.width, c.height, c.c, stats, c.plan);
        const std::vector<float> gpu = gpuPlaneMask(difference, noise, c.width, c.height, c.c, stats, c.plan);
        printRange(c.name, cpu, differenceOf(gpu, cpu));
        EXPECT_TRUE(sameAsTwin(gpu, cpu, kAbsolute, 0.0, &difference));
        slot->release();
    }
}

TEST_F(TemporalFilterGpuTest, LevelTestMatchesTheCpuKernel) {
    struct Case {
        int64_t level;
        int64_t plan;
        int64_t width;
        int64_t height;
    };
    const Case cases[] = {
        {0, 2, 40, 33}, // eight directions, four of them with a second pass
        {1, 1, 21, 17}, // the four main directions
        {2, 2, 9, 9},   // the smallest level the directional test runs on
        {3, 0, 12, 10}, // the energy test alone
        {0, 3, 30, 26}, // sixteen directions, second passes of radius 2
    };
    const NoiseStatistics stats = statistics();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "level " << c.level << ", plan " << c.plan << ", " << c.width << " x " << c.height);
        const size_t n = static_cast<size_t>(c.width * c.height);
        const std::vector<float> band = frameDifference(c.width, c.height, 23);
        std::vector<float> noise = noisePyramid(c.width, c.height);
        noise.resize(n); // level 0

        std::vector<float> cpuBand = band;
        std::vector<float> cpuMask(n);
        GrowingMemoryStack stack;
        temporalFilterLevelCpu(cpuBand.data(), cpuMask.data(), noise.data(), nullptr, nullptr, c.width,
                               c.height, c.level, stats, 1.0f, c.plan, stack);

        const GPUBuffer gpuBand = slot->upload(band);
        const GPUBuffer levelNoise = slot->upload(noise);
        const GPUBuffer mask = slot->make<float>(n);
        balanced([&] {
            temporalFilterLevelGpu(gpuBand, mask, levelNoise, c.width, c.height, c.level, stats, 1.0f, c.plan,
                                   slot->stack());
        });
        // The band comes back normalised (and damped where the directional test ran).
        EXPECT_TRUE(sameAsTwin(slot->download<float>(gpuBand, n), cpuBand, 1e-5, 1e-5));
        EXPECT_TRUE(sameAsTwin(slot->download<float>(mask, n), cpuMask, kAbsolute));
        slot->release();
    }
}

TEST_F(TemporalFilterGpuTest, CoarseMasksMatchTheCpuKernel) {
    struct Case {
        int64_t width;
        int64_t height;
        float c;
        bool negative = false; // the statistics stored negative, as extrapolated values are
    };
    const Case cases[] = {{96, 80, 1.0f}, {67, 45, 1.0f}, {15, 9, 1.0f},       {7, 3, 1.0f},
                          {1, 1, 1.0f},   {67, 45, 0.0f}, {67, 45, 1.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", c " << c.c
                                        << (c.negative ? ", negative statistics" : ""));
        NoiseStatistics stats = statistics();
        if (c.negative)
            for (float& v : stats.noiseQ99) v = -v;
        // A brightness step over the left third: a large-area change.
        std::vector<float> source = frameDifference(c.width, c.height, 31);
        for (int64_t y = 0; y < c.height; ++y)
            for (int64_t x = 0; x < c.width / 3; ++x) source[static_cast<size_t>(y * c.width + x)] += 30.0f;
        const std::vector<float> cpu = cpuLevelMask(source, c.width, c.height, c.c, stats);
        const std::vector<float> gpu = gpuLevelMask(source, c.width, c.height, c.c, stats);
        printRange("coarse", cpu, differenceOf(gpu, cpu));
        EXPECT_TRUE(sameAsTwin(gpu, cpu, kAbsolute, 0.0, &source));
        slot->release();
    }
}

// A plan or level outside the tables is no reason to read past them: the call writes nothing.
TEST_F(TemporalFilterGpuTest, PlansAndLevelsOutsideTheTablesWriteNothing) {
    const int64_t width = 20;
    const int64_t height = 18;
    const size_t n = static_cast<size_t>(width * height);
    const NoiseStatistics stats = statistics();
    const GPUBuffer difference = slot->upload(frameDifference(width, height, 3));
    const GPUBuffer noise = slot->upload(noisePyramid(width, height));
    const GPUBuffer mask = slot->make<float>(n);
    for (const int64_t plan : {int64_t{-1}, int64_t{kDirectionPlanCount}}) {
        balanced([&] {
            temporalFilterPlaneGpu(nullptr, difference, noise, mask, width, height, 1.0f, stats, plan,
                                   slot->stack());
        });
        balanced([&] {
            temporalFilterLevelGpu(difference, mask, noise, width, height, 0, stats, 1.0f, plan,
                                   slot->stack());
        });
    }
    for (const int64_t level : {int64_t{-1}, int64_t{5}}) {
        balanced([&] {
            temporalFilterLevelGpu(difference, mask, noise, width, height, level, stats, 1.0f, 2,
                                   slot->stack());
        });
    }
    EXPECT_TRUE(untouched(slot->download<float>(mask, n)));
}

// The notifier is asked where the CPU kernels ask it: before every band split and level test of the plane
// test (3 + 1 + 3 questions on a plane with four levels), before every halving and doubling of the coarse
// test (3 + 3). A stop returns at once; before the first write the mask is untouched.
TEST_F(TemporalFilterGpuTest, AStopEndsTheCallAtTheQuestionTheCpuKernelStopsAt) {
    const int64_t width = 40;
    const int64_t height = 36;
    const std::vector<float> difference = frameDifference(width, height, 5);
    const std::vector<float> noise = noisePyramid(width, height);
    const NoiseStatistics stats = statistics();

    struct Case {
        const char* kernel;
        size_t questions;
        size_t lastUntouched; // a stop at this question or before leaves the mask untouched
        std::function<std::vector<float>(TerminateNotifier* const*)> cpu;
        std::function<std::vector<float>(TerminateNotifier* const*)> gpu;
    };
    const Case cases[] = {
        {"plane test", 7, 4,
         [&](TerminateNotifier* const* n) {
             return cpuPlaneMask(difference, noise, width, height, 1.0f, stats, 2, n);
         },
         [&](TerminateNotifier* const* n) {
             return gpuPlaneMask(difference, noise, width, height, 1.0f, stats, 2, n);
         }},
        {"coarse test", 6, 6,
         [&](TerminateNotifier* const* n) { return cpuLevelMask(difference, width, height, 1.0f, stats, n); },
         [&](TerminateNotifier* const* n) {
             return gpuLevelMask(difference, width, height, 1.0f, stats, n);
         }},
    };
    for (const Case& c : cases) {
        for (size_t k = 1; k <= c.questions + 1; ++k) {
            SCOPED_TRACE(testing::Message() << c.kernel << ", stop at question " << k);
            ScriptedNotifier cpuNotifier = stopAt(k);
            ScriptedNotifier gpuNotifier = stopAt(k);
            TerminateNotifier* const cpuAsk = &cpuNotifier;
            TerminateNotifier* const gpuAsk = &gpuNotifier;
            const std::vector<float> cpu = c.cpu(&cpuAsk);
            const std::vector<float> gpu = c.gpu(&gpuAsk);
            EXPECT_EQ(cpuNotifier.asked, std::min(k, c.questions));
            EXPECT_EQ(gpuNotifier.asked, cpuNotifier.asked);
            if (k <= c.lastUntouched) {
                EXPECT_TRUE(untouched(gpu));
            }
            if (k > c.questions) {
                EXPECT_TRUE(sameAsTwin(gpu, cpu, kAbsolute));
            }
            slot->release();
        }
    }
}

// A device failure anywhere in a call (here a launch that fails: the first, one in the middle, inside a
// level test, and the last) passes out as a GPUError after every scratch push of the call is released.
TEST_F(TemporalFilterGpuTest, ADeviceFailurePassesOutWithTheScratchReleased) {
    const int64_t width = 40;
    const int64_t height = 36;
    const NoiseStatistics stats = statistics();
    const GPUBuffer difference = slot->upload(frameDifference(width, height, 7));
    const GPUBuffer noise = slot->upload(noisePyramid(width, height));
    const GPUBuffer mask = slot->make<float>(static_cast<size_t>(width * height));
    const GPUBuffer band = slot->upload(frameDifference(width, height, 8));

    struct Case {
        const char* kernel;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"plane test",
         [&] {
             temporalFilterPlaneGpu(nullptr, difference, noise, mask, width, height, 1.0f, stats, 2,
                                    slot->stack());
         }},
        {"level test",
         [&] { temporalFilterLevelGpu(band, mask, noise, width, height, 0, stats, 1.0f, 2, slot->stack()); }},
        {"coarse test",
         [&] { temporalLevelMaskGpu(nullptr, difference, mask, width, height, 1.0f, stats, slot->stack()); }},
    };
    for (const Case& c : cases) {
        int32_t clean = 0;
        {
            LaunchCounter launches;
            c.call();
            clean = launches.count();
        }
        ASSERT_GT(clean, 4) << c.kernel;
        for (const int32_t failing : {0, clean / 2, clean - 1}) {
            SCOPED_TRACE(testing::Message()
                         << c.kernel << ", launch " << failing << " of " << clean << " fails");
            const int64_t frames = slot->stack().frameCount;
            LaunchCounter launches;
            LaunchCounter::failAfter(failing);
            try {
                c.call();
                ADD_FAILURE() << "no GPUError";
            } catch (const GPUError& error) {
                EXPECT_EQ(error.kind(), static_cast<uint32_t>(gekNativeError));
            }
            EXPECT_TRUE(LaunchCounter::failureReached());
            EXPECT_EQ(slot->stack().frameCount, frames);
        }
    }
}

} // namespace
