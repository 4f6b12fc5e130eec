/*
 * Runs whole editor jobs through FilterEngine::filterImage and filterViewerImage on generated
 * images, checking results, progress, stop handling, out-of-memory reporting, alpha and depth
 * conversion, detail images and area alignment. The fixture's engine reads the measured profile
 * and a spatial-only preset through the pointers handed to wireEngine. ThreadCounts sets the
 * worker count, and expectStacksBalanced is checked after the jobs. HoldFromAQuarter hooks into
 * terminateNotifier so that a stop lands mid-job whatever the scheduling, and the heap hooks make
 * one chosen request size fail in both heaps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/Recorders.h"
#include "EngineTestSupport.h"
#include "core/Allocator.h"
#include "engine/FilterEngine.h"
#include "engine/TileLayout.h"
#include "image/Image.h"
#include "kernels/TerminateNotifier.h"
#include "plat/Heap.h"

namespace {

// Answers no; once the running job's progress has reached a quarter it holds each worker at its next
// cancel check until a stop has arrived. The stop then lands in the middle of this job however the
// threads are scheduled, and never before the job's start, which would clear it.
class HoldFromAQuarter : public TerminateNotifier {
public:
    explicit HoldFromAQuarter(const FilterEngine& engine) : engine_(engine) {}
    // Spins with yield instead of blocking, so a held worker keeps its thread until stopRequested
    // turns nonzero. It returns false in every case, so the job can end early only through the
    // engine's own stop flag. The release store pairs with the acquire load in reached().
    bool shouldStop() override {
        if (engine_.progress() >= 0.25f) {
            reached_.store(true, std::memory_order_release);
            while (engine_.stopRequested.load(std::memory_order_acquire) == 0) std::this_thread::yield();
        }
        return false;
    }
    // Asked by a worker of the job: a stop requested after this is the job's own.
    bool reached() const { return reached_.load(std::memory_order_acquire); }

private:
    const FilterEngine& engine_;
    // Set once and never cleared, so the stop test makes a new instance on each pass.
    std::atomic<bool> reached_{false};
};

class EditorJobs : public testing::Test {
protected:
    // The temporal filter is off, so each job filters its one frame spatially.
    EditorJobs() : settings(BuiltInFilterSettings) {
        profile = measuredProfile();
        settings.enableSpatialFilter = 1;
        settings.enableTemporalFilter = 0;
        wireEngine(engine, &profile, &settings);
    }

    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
};

// A full-HD frame has hundreds of tiles, so many claims race between the workers there.
TEST_F(EditorJobs, FloatOutputIsTheSameForAnyThreadCount) {
    struct Size {
        int64_t width, height;
    };
    // The 640×360 frame checks the plain case and the full-HD frame the many-tile case.
    for (const Size size : {Size{640, 360}, Size{1920, 1080}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        Image input;
        makeNoisyImage(input, size.width, size.height, 11);
        ThreadCounts counts(1);

        Image reference;
        ASSERT_TRUE(
            engine.filterImage(&input, &input, &reference, kDepth32f, nullptr, nullptr, nullptr, nullptr, 0));
        ASSERT_EQ(reference.depthKind, kDepth32f);
        EXPECT_NEAR(engine.progress(), 1.0f, 1e-4f);
        expectStacksBalanced(engine);

        // The filter did something: the float result is not the input converted.
        Image unfiltered;
        // Converts the input to float so the comparison with the float reference is like for like.
        input.copyRect(0, 0, input.width, input.height, unfiltered, kDepth32f);
        EXPECT_FALSE(samePlanes(reference, unfiltered));

        // Outputs at 4 and 16 workers must be plane-identical to the single-worker reference, so
        // tile claiming order must not change any sample.
        for (int64_t threads : {4, 16}) {
            SCOPED_TRACE(threads);
            counts.set(threads);
            Image output;
            ASSERT_TRUE(engine.filterImage(&input, &input, &output, kDepth32f, nullptr, nullptr, nullptr,
                                           nullptr, 0));
            EXPECT_TRUE(samePlanes(output, reference));
            EXPECT_NEAR(engine.progress(), 1.0f, 1e-4f);
            expectStacksBalanced(engine);
        }
    }
}

TEST_F(EditorJobs, WithBothStagesOffTheOutputIsTheInput) {
    // With the fixture's temporal filter already off, this turns off both stages, so the job and
    // the viewer must return the input samples unchanged.
    settings.enableSpatialFilter = 0;
    Image input;
    makeNoisyImage(input, 640, 360, 12);
    ThreadCounts counts(4);

    Image output;
    ASSERT_TRUE(engine.filterImage(&input, &input, &output, kDepth8u, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_TRUE(samePlanes(output, input));

    Image viewer;
    ASSERT_TRUE(engine.filterViewerImage(&input, &viewer, kDepth8u));
    EXPECT_TRUE(samePlanes(viewer, input));
    expectStacksBalanced(engine);
}

// The viewer's layout covers the whole frame: with unit gains its picture is the whole-frame result.
TEST_F(EditorJobs, ViewerShowsTheWholeFrameFiltered) {
    Image input;
    makeNoisyImage(input, 300, 200, 15);
    ThreadCounts counts(3);
    Image filtered, viewer;
    ASSERT_TRUE(
        engine.filterImage(&input, &input, &filtered, kDepth8u, nullptr, nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(engine.filterViewerImage(&input, &viewer, kDepth8u));
    EXPECT_TRUE(samePlanes(viewer, filtered));
    // Guards against both images being the unfiltered input, which would make the equality above
    // prove nothing.
    EXPECT_FALSE(samePlanes(viewer, input));
    expectStacksBalanced(engine);
}

TEST_F(EditorJobs, StopFromAnotherThreadEndsTheJobWithinOneTile) {
    Image input;
    makeNoisyImage(input, 640, 360, 13);
    for (int64_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ThreadCounts counts(threads);
        // The previous pass left its progress behind: the hold must go by this job's own.
        engine.resetProgress();
        HoldFromAQuarter hold(engine);
        engine.terminateNotifier = &hold;
        std::atomic<bool> running{true};
        float progressAtStop = -1.0f;
        // Waits until a worker of this job has passed a quarter, then stops it and records the
        // progress at that moment. If the job ends first, it returns without stopping.
        std::thread stopper([&] {
            while (running.load() && !hold.reached()) std::this_thread::yield();
            if (!running.load()) return;
            engine.requestStop();
            progressAtStop = engine.progress();
        });
        Image output;
        const bool done =
            engine.filterImage(&input, &input, &output, kDepth32f, nullptr, nullptr, nullptr, nullptr, 0);
        // Cleared only after filterImage returns, so the stopper cannot wait forever when the hold
        // was never reached.
        running.store(false);
        stopper.join();
        // hold is destroyed at the end of this pass, so the engine must not keep pointing at it.
        engine.terminateNotifier = nullptr;

        EXPECT_FALSE(done);
        ASSERT_GE(progressAtStop, 0.25f);
        // After the stop each worker at most finishes the tile in hand.
        const float tileShare = static_cast<float>(engine.spatialTileSize * engine.spatialTileSize) /
                                static_cast<float>(input.width * input.height);
        // Each worker may finish one tile after the stop. If the tile were 96, one share of
        // 640×360 is 9216 / 230400 = 0.04, allowing 0.16 at four workers.
        EXPECT_LE(engine.progress() - progressAtStop, static_cast<float>(threads) * tileShare + 1e-4f);
        EXPECT_LT(engine.progress(), 1.0f);
        expectStacksBalanced(engine);
    }
}

// Requests of exactly gFailingBytes fail in both heaps while the hooks are installed.
std::atomic<std::size_t> gFailingBytes{0};
// Compares against the size as the heap sees it, overhead included.
bool failTheChosenSize(std::size_t bytes) {
    return bytes == gFailingBytes.load();
}
void setHeapHooks(plat::AllocFailureHook hook) {
    plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, hook);
    plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, hook);
}
// Removes the hooks when the test ends, even when an assertion returns early.
struct HeapHooksOff {
    ~HeapHooksOff() { setHeapHooks(nullptr); }
};

TEST_F(EditorJobs, OutOfMemoryForTheTileTableNamesItsTag) {
    Image input;
    makeNoisyImage(input, 200, 150, 16);
    ThreadCounts counts(1);
    Image output;
    // A first run fixes spatialTileSize, which the table size below depends on.
    ASSERT_TRUE(engine.filterImage(&input, &input, &output, kDepth8u, nullptr, nullptr, nullptr, nullptr, 0));
    const int64_t tableBytes =
        jnu1az::tableCapacityFor(200, 150, engine.spatialTileSize, engine.spatialTileSize) *
        static_cast<int64_t>(sizeof(TileRecord));

    // The first attempt fails; the box's Ok brings the memory back and the job goes on.
    HeapHooksOff restore;
    BoxRecorder boxes;
    // The box's callback removes the hooks, so the retry after the message succeeds and the job
    // still returns true.
    boxes.onBox([](const plat::BoxRequest&) { setHeapHooks(nullptr); });
    // kMallocOverhead is added because the hook sees the request with its overhead, while the
    // message reports the table bytes alone.
    gFailingBytes.store(static_cast<std::size_t>(tableBytes + kMallocOverhead));
    setHeapHooks(&failTheChosenSize);
    EXPECT_TRUE(engine.filterImage(&input, &input, &output, kDepth8u, nullptr, nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(boxes.count(), 1u);
    const std::string expected =
        "(" + std::to_string(tableBytes) + "-byte memory block is requested from: f26831d5)";
    EXPECT_NE(boxes.boxes()[0].text.find(expected), std::string::npos) << boxes.boxes()[0].text;
    expectStacksBalanced(engine);
}

TEST_F(EditorJobs, SixteenBitInputWithAlphaGivesFloatOutputWithConvertedAlpha) {
    Image input;
    // Four planes of 16-bit samples, the fourth being alpha, as hasAlpha() on the output confirms.
    input.allocate(96, 64, kDepth16u, false, true);
    std::mt19937 rng(5);
    for (int k = 0; k < 4; ++k) {
        auto* plane = static_cast<uint16_t*>(input.planes[k]);
        for (int64_t i = 0; i < 96 * 64; ++i) plane[i] = static_cast<uint16_t>(30000 + rng() % 2000);
    }
    ThreadCounts counts(2);
    Image output;
    ASSERT_TRUE(
        engine.filterImage(&input, &input, &output, kDepth32f, nullptr, nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(output.hasAlpha());
    ASSERT_EQ(output.depthKind, kDepth32f);
    const auto* alphaIn = static_cast<const uint16_t*>(input.planes[3]);
    const auto* alphaOut = static_cast<const float*>(output.planes[3]);
    // Alpha is scaled by kSample16ToFloat sample for sample, with no filtering applied.
    for (int64_t i = 0; i < 96 * 64; ++i) ASSERT_FLOAT_EQ(alphaOut[i], alphaIn[i] * kSample16ToFloat) << i;
}

TEST_F(EditorJobs, InputBelowTheSmallestTileIsRefusedOrShownAsItIs) {
    Image input;
    input.allocate(47, 1000, kDepth8u, false, false);
    for (int k = 0; k < 3; ++k) std::memset(input.planes[k], 40 + k, 47 * 1000);
    // A stop flag set in advance must survive the refused call.
    engine.stopRequested.store(1);

    Image output;
    EXPECT_FALSE(
        engine.filterImage(&input, &input, &output, kDepth8u, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_FALSE(output.allocated);
    EXPECT_EQ(engine.stopRequested.load(), 1) << "a refused call leaves the engine alone";

    Image viewer;
    // The viewer still returns the picture, only converted: 8-bit 41 becomes 41 << 8 = 10496 in 16
    // bits.
    EXPECT_TRUE(engine.filterViewerImage(&input, &viewer, kDepth16u));
    ASSERT_EQ(viewer.depthKind, kDepth16u);
    ASSERT_EQ(viewer.width, 47);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(static_cast<const uint16_t*>(viewer.planes[k])[999], (40 + k) << 8);
}

TEST_F(EditorJobs, DetailImagesTakeThreePlanesOrOneInModeOne) {
    Image input;
    makeNoisyImage(input, 128, 96, 14);
    ThreadCounts counts(2);
    // Mode 1 makes each detail image mono; both modes give float images without alpha at the
    // input's width.
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Image output, d0, d1, d2;
        ASSERT_TRUE(engine.filterImage(&input, &input, &output, kDepth8u, nullptr, &d0, &d1, &d2, mode));
        for (const Image* d : {&d0, &d1, &d2}) {
            EXPECT_EQ(d->depthKind, kDepth32f);
            EXPECT_EQ(d->mono, mode == 1);
            EXPECT_FALSE(d->hasAlpha());
            EXPECT_EQ(d->width, 128);
        }
    }
}

TEST_F(EditorJobs, AreaAlignmentFollowsColourModelQualityAndLevels) {
    struct Case {
        int32_t colorModel;
        int32_t quality;
        bool ultraLowLevel; // a reduction amount on level 4: five levels
        uint8_t allLevels;
        int64_t expected;
    };
    // With very low at 0, only the ultra-low amount decides whether five levels are reduced.
    settings.veryLowFreqReductionAmount = 0.0f;
    for (const Case& c : {Case{0, 2, false, 0, 160}, Case{1, 0, false, 1, 128}, Case{1, 0, true, 0, 128}}) {
        SCOPED_TRACE(testing::Message() << c.colorModel << "/" << c.quality << "/" << c.ultraLowLevel);
        profile.colorModel = c.colorModel;
        settings.spatialQualityMode = c.quality;
        settings.ultraLowFreqReductionAmount = c.ultraLowLevel ? 0.5f : 0.0f;
        // areaAlignment returns the alignment and also stores it in spatialTileSize, and each
        // expected value matches the tile sizes in the channel-params tests.
        EXPECT_EQ(engine.areaAlignment(c.allLevels), c.expected);
        EXPECT_EQ(engine.spatialTileSize, c.expected);
    }
}

} // namespace
