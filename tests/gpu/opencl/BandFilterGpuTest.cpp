// The band filter and the band images on the GPU, run for real on PoCL against their CPU twins on a noisy
// textured tile: the whole multi-level filter for each kind of direction plan, the copy when there is
// nothing to do, the refusal of block-matching plans without their tables, and the progress steps
// the filter records against the ones the progress record planned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../engine/EngineTestSupport.h"
#include "PoclPlanes.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPUProgress.h"
#include "gpu/stages/BandFilterGpu.h"
#include "gpu/stages/BandImagesGpu.h"
#include "kernels/BandFilterDriver.h"
#include "kernels/BandImages.h"
#include "kernels/Pyramid.h"

namespace {

constexpr int64_t kWidth = 96;
constexpr int64_t kHeight = 80;
constexpr int64_t kArea = kWidth * kHeight;

// The textured picture of the engine tests crossed by thin diagonal lines (structure the finest level
// sees), with their noise.
std::vector<float> noisyTexture(int64_t width, int64_t height, uint32_t seed) {
    return texturedPlaneWithLines(width, height, seed, 1, 16, 50.0f);
}

// A noise-level pyramid of the tile that varies from sample to sample (so a level read at the wrong
// offset shows), around the test images' noise.
std::vector<float> noiseMaps(int64_t width, int64_t height) {
    PyramidLayout layout;
    initPyramidLayout(&layout, width, height);
    std::vector<float> maps(static_cast<size_t>(layout.offset[4] + layout.count[4]));
    for (size_t i = 0; i < maps.size(); ++i)
        maps[i] = kTestNoiseSigma * (0.8f + 0.4f * static_cast<float>((i * 37) % 101) / 100.0f);
    return maps;
}

const NoiseStatistics& statistics() {
    return measuredProfile().statistics[0];
}

// Whether a buffer PoclSlot::make filled still holds its fill.
bool untouched(const std::vector<float>& values) {
    const std::vector<float> fill = PoclSlot::byteFilled<float>(values.size());
    return std::memcmp(values.data(), fill.data(), values.size() * sizeof(float)) == 0;
}

class BandFilterGpuTest : public PoclSuite {
protected:
    void SetUp() override {
        PoclSuite::SetUp();
        if (IsSkipped()) return;
        frames = slot->stack().frameCount;
    }
    void TearDown() override {
        PoclSuite::TearDown();
        // Every call leaves the slot's memory stack as it found it.
        if (slot != nullptr && slot->held()) {
            EXPECT_EQ(slot->stack().frameCount, frames);
        }
    }

    int64_t frames = 0;
};

struct FilterCase {
    const char* name;
    std::function<void(BandFilterParams&)> adjust;
    bool frequency;
    uint8_t sumFlag;
    int64_t width = kWidth;
    int64_t height = kHeight;
};

// The engine's default record with the block-matching filter off, then the case's changes.
BandFilterParams paramsOf(const FilterCase& c) {
    BandFilterParams p = kDefaultChannelParams;
    for (float& s : p.sadStrength) s = 0.0f;
    c.adjust(p);
    return p;
}

// The device and the CPU round differently (fused passes, thresholds sent as reciprocals, the device's
// division and square root); on this tile that stays near 2e-4 of one step of the 8-bit scale, while a
// step of the filter done wrong moves the output by tenths of a step or more.
constexpr double kLargestDifference = 0.01;
constexpr double kMeanDifference = 1e-4;

TEST_F(BandFilterGpuTest, FilterLevelsMatchesTheCpuFilterForEveryKindOfPlan) {
    const FilterCase cases[] = {
        {"engine default, eight directions", [](BandFilterParams&) {}, false, 0},
        {"plan 0, the simple path on every level",
         [](BandFilterParams& p) {
             p.planIndex = 0;
             p.levelCount = 3;
         },
         false, 0},
        {"four directions, no dots or lines, no sharpening",
         [](BandFilterParams& p) {
             p.planIndex = 1;
             for (int l = 0; l < 5; ++l) p.dotsRemoval[l] = p.linesRemoval[l] = p.sharpening[l] = 0.0f;
         },
         false, 0},
        {"multi-scale, edge smoothing, residual cap, summed frequency planes",
         [](BandFilterParams& p) {
             p.planIndex = 3;
             p.levelCount = 5;
             p.residualNoiseCap = 3.0f;
             for (int l = 0; l < 3; ++l) p.edgeSmoothing[l] = 0.5f;
             for (float& f : p.reductionAmount) f = 0.6f;
         },
         true, 1},
        {"three stages, block matching off, frequency plane per level",
         [](BandFilterParams& p) {
             p.planIndex = 4;
             p.levelCount = 3;
             p.preventOverSharpening = 0;
             p.sharpening[1] = 2.0f;
         },
         true, 0},
        {"a level longer than the CPU's slanted passes reach takes the simple path there, odd sizes",
         [](BandFilterParams& p) {
             p.planIndex = 1;
             p.levelCount = 3;
         },
         false, 0, 25, 561},
    };

    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t area = c.width * c.height;
        const std::vector<float> input = noisyTexture(c.width, c.height, 11);
        const std::vector<float> maps = noiseMaps(c.width, c.height);
        const BandFilterParams params = paramsOf(c);
        const size_t frequencyCount = c.frequency ? 5 * area : 0;

        std::vector<float> cpu(area);
        std::vector<float> cpuFrequency(frequencyCount);
        GrowingMemoryStack cpuStack;
        filterLevelsCpu(nullptr, input.data(), cpu.data(), maps.data(), c.width, c.height,
                        TileKeepRect{0, 0, c.width, c.height}, params, statistics(),
                        c.frequency ? cpuFrequency.data() : nullptr, c.sumFlag, cpuStack);

        const GPUBuffer in = slot->upload(input);
        const GPUBuffer noise = slot->upload(maps);
        const GPUBuffer out = slot->make<float>(area);
        const GPUBuffer frequency = c.frequency ? slot->make<float>(frequencyCount) : GPUBuffer{0, 0, 2};

        // The progress record plans the passes; the filter must record the same ones in the same order.
        const NoiseStatistics* stats[3] = {&statistics(), nullptr, nullptr};
        const BandFilterParams* channelParams[3] = {&params, nullptr, nullptr};
        const void* details[3] = {c.frequency ? &frequency : nullptr, nullptr, nullptr};
        std::atomic<float> progressValue{0.0f};
        GPUProgress progress(&slot->api(), &progressValue, 1.0f, true, true, stats, channelParams, details,
                             c.width, c.height);
        std::vector<int32_t> planned;
        for (int64_t i = 0; i < progress.plannedCount(); ++i) planned.push_back(progress.step(i).kind);

        filterLevelsGpu(nullptr, in, out, noise, c.width, c.height, 0, params, statistics(), frequency,
                        nullptr, &progress, c.sumFlag, slot->stack());

        std::vector<int32_t> recorded;
        for (int64_t i = 0; i < progress.stepCount(); ++i) recorded.push_back(progress.step(i).kind);
        EXPECT_EQ(recorded, planned);

        const Difference d = differenceOf(slot->download<float>(out, area), cpu);
        std::printf("[ %s ] output: largest difference %.6f, mean %.7f\n", c.name, d.largest, d.mean);
        EXPECT_LE(d.largest, kLargestDifference);
        EXPECT_LE(d.mean, kMeanDifference);
        if (c.frequency) {
            const size_t planes = c.sumFlag ? 1 : static_cast<size_t>(params.levelCount);
            const std::vector<float> gpuFrequency = slot->download<float>(frequency, planes * area);
            cpuFrequency.resize(planes * area);
            const Difference f = differenceOf(gpuFrequency, cpuFrequency);
            std::printf("[ %s ] frequency planes: largest difference %.6f, mean %.7f\n", c.name, f.largest,
                        f.mean);
            EXPECT_LE(f.largest, kLargestDifference);
            EXPECT_LE(f.mean, kMeanDifference);
        }
        slot->release();
    }
}

TEST_F(BandFilterGpuTest, NothingToDoIsADeviceCopyOfTheInput) {
    BandFilterParams params = kDefaultChannelParams;
    for (int l = 0; l < 5; ++l) params.reductionAmount[l] = params.sharpening[l] = 0.0f;
    // Levels past the processed ones do not count.
    params.levelCount = 3;
    params.reductionAmount[4] = 1.0f;
    params.planIndex = 4; // a block-matching plan is no reason to refuse when nothing runs

    const std::vector<float> input = noisyTexture(kWidth, kHeight, 5);
    const GPUBuffer in = slot->upload(input);
    const GPUBuffer noise = slot->upload(noiseMaps(kWidth, kHeight));
    const GPUBuffer out = slot->make<float>(kArea + 8);
    filterLevelsGpu(nullptr, in, out, noise, kWidth, kHeight, 0, params, statistics(), GPUBuffer{0, 0, 2},
                    nullptr, nullptr, 0, slot->stack());

    const std::vector<float> result = slot->download<float>(out, kArea + 8);
    EXPECT_EQ(std::memcmp(result.data(), input.data(), kArea * sizeof(float)), 0);
    EXPECT_TRUE(untouched(std::vector<float>(result.begin() + kArea, result.end())));
}

TEST_F(BandFilterGpuTest, AStopBetweenLevelsEndsTheCallWithoutAResult) {
    const GPUBuffer in = slot->upload(noisyTexture(kWidth, kHeight, 9));
    const GPUBuffer noise = slot->upload(noiseMaps(kWidth, kHeight));
    const GPUBuffer out = slot->make<float>(kArea);
    ScriptedNotifier stopAfterTwoLevels({false, true});
    TerminateNotifier* const notifier = &stopAfterTwoLevels;
    filterLevelsGpu(&notifier, in, out, noise, kWidth, kHeight, 0, kDefaultChannelParams, statistics(),
                    GPUBuffer{0, 0, 2}, nullptr, nullptr, 0, slot->stack());
    EXPECT_EQ(stopAfterTwoLevels.asked, 2u);
    EXPECT_TRUE(untouched(slot->download<float>(out, kArea)));
}

TEST_F(BandFilterGpuTest, BlockMatchingPlansWithoutTheirTablesAreRefusedBeforeAnythingIsQueued) {
    BandFilterParams params = kDefaultChannelParams; // block matching on levels 0-2
    params.planIndex = 4;
    params.sadStrength[0] = params.sadStrength[2] = 0.0f; // one level that runs it is enough

    const GPUBuffer in = slot->upload(noisyTexture(kWidth, kHeight, 3));
    const GPUBuffer noise = slot->upload(noiseMaps(kWidth, kHeight));
    const GPUBuffer out = slot->make<float>(kArea);
    const GPUBuffer empty{0, 0, 2};
    const std::function<void()> calls[] = {
        [&] {
            filterLevelsGpu(nullptr, in, out, noise, kWidth, kHeight, 0, params, statistics(), empty, nullptr,
                            nullptr, 0, slot->stack());
        },
        [&] {
            filterBandLevelGpu(nullptr, in, out, noise, kWidth, kHeight, 0, 1, params, statistics(), empty,
                               empty, nullptr, empty, GPUBuffer{0, 0, 0}, nullptr, slot->stack());
        },
    };
    for (const auto& call : calls) {
        // With the kernel sets taken away, any operation would throw gekNotInitialized before it launched.
        const int64_t framesBefore = slot->stack().frameCount;
        GPUMathAPI* const math = mathKernelTable[1];
        jevx6k* const filter = filterKernelTable[1];
        mathKernelTable[1] = nullptr;
        filterKernelTable[1] = nullptr;
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const GPUError& error) {
            EXPECT_EQ(error.kind(), gekNotSupported);
            EXPECT_EQ(error.device(), GPUError::kNoDevice);
        }
        mathKernelTable[1] = math;
        filterKernelTable[1] = filter;
        EXPECT_EQ(slot->stack().frameCount, framesBefore);
        EXPECT_TRUE(untouched(slot->download<float>(out, kArea)));
    }
}

TEST_F(BandFilterGpuTest, BandImagesMatchTheCpuKernel) {
    struct Case {
        uint8_t mode;
        uint8_t normaliseDetail;
        int64_t width;
        int64_t height;
    };
    const Case cases[] = {
        {0, 0, kWidth, kHeight},
        {1, 0, 33, 17}, // odd sizes; the fifth level is 2 x 1 halved to nothing
        {1, 1, kWidth, kHeight},
        {2, 0, 20, 10}, // writes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int{c.mode} << ", normalised " << int{c.normaliseDetail}
                                        << ", " << c.width << " x " << c.height);
        const int64_t n = c.width * c.height;
        const size_t outputCount = static_cast<size_t>(c.mode == 0 ? 3 * n : n);
        const std::vector<float> source = noisyTexture(c.width, c.height, 17);

        std::vector<float> cpuSource = source;
        std::vector<float> cpu = PoclSlot::byteFilled<float>(outputCount);
        GrowingMemoryStack cpuStack;
        buildBandImagesCpu(nullptr, cpuSource.data(), cpu.data(), c.mode, c.normaliseDetail, c.width,
                           c.height, cpuStack);

        const GPUBuffer gpuSource = slot->upload(source);
        const GPUBuffer output = slot->make<float>(outputCount);
        buildBandImagesGpu(nullptr, gpuSource, output, c.mode, c.normaliseDetail, c.width, c.height,
                           slot->stack());
        const std::vector<float> gpu = slot->download<float>(output, outputCount);
        if (c.mode > 1) {
            EXPECT_TRUE(untouched(gpu));
        } else {
            // Sums of blurred, halved and doubled samples below 300 in another order: a few float steps.
            EXPECT_TRUE(sameAsTwin(gpu, cpu, 2e-4, 1e-5));
        }
        slot->release();
    }
}

} // namespace
