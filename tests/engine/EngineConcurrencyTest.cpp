// The engine's job machinery under real contention: many job threads on one layout, a stop from
// another thread, the GPU-or-CPU dispatch on several threads at once, gated measurement jobs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "../support/Recorders.h"
#include "EngineTestSupport.h"
#include "core/ErrorReport.h"
#include "core/GPUMemoryStack.h"
#include "engine/EngineJobs.h"
#include "engine/TileLayout.h"
#include "image/Image.h"
#include "kernels/Quantile.h"

namespace {

// Fills three 8-bit planes with bytes from an mt19937 seeded by the caller, so equal seeds give
// identical sources and two runs of a test see the same input; only the low 8 bits of each draw
// are kept.
std::unique_ptr<Image> noisyImage(int64_t w, int64_t h, uint32_t seed) {
    auto image = std::make_unique<Image>();
    image->allocate(w, h, kDepth8u, false, false);
    std::mt19937 random(seed);
    for (int k = 0; k < 3; ++k)
        for (int64_t i = 0; i < w * h; ++i)
            static_cast<uint8_t*>(image->planes[k])[i] = static_cast<uint8_t>(random());
    return image;
}

// Fills three float planes with NaN, so any pixel a job never writes stays detectable instead of
// holding leftover data.
std::unique_ptr<Image> nanImage(int64_t w, int64_t h) {
    auto image = std::make_unique<Image>();
    image->allocate(w, h, kDepth32f, false, false);
    for (int k = 0; k < 3; ++k)
        for (int64_t i = 0; i < w * h; ++i) static_cast<float*>(image->planes[k])[i] = std::nanf("");
    return image;
}

// The calling thread plus threads - 1 band-image job threads over one layout, as a stage driver runs
// them; the job results ANDed with the own one.
uint8_t runBandImages(FilterEngine& engine, int threads, const Image& source, Image& detail, jnu1az& layout,
                      const std::function<void()>& whileRunning = {}) {
    // Stack 0 is for the calling thread and stack i + 1 for job i, so no two threads ever push on
    // the same growing stack.
    GrowingMemoryStack* stacks = engine.ensureWorkerStacks();
    std::vector<exf1gx*> jobs;
    // With threads == 1 the loop starts no job and the caller does all the work; with 8 it starts
    // jobs numbered 1 to 7.
    for (int i = 0; i + 1 < threads; ++i) {
        auto* job = new exf1gx(i + 1);
        job->kind = EngineJobKind::BandImages;
        job->engine = &engine;
        job->source = &source;
        job->detail0 = &detail;
        job->layout = &layout;
        job->stack = &stacks[i + 1];
        job->start();
        jobs.push_back(job);
    }
    std::thread side;
    // The side thread starts only after the jobs, so whatever it does, such as a stop, can land
    // while they are claiming tiles.
    if (whileRunning) side = std::thread(whileRunning);
    // The caller runs the same job body on stack 0 and competes with the job threads for tiles of
    // the shared layout.
    uint8_t result = engine.bandImagesJob(&source, &detail, nullptr, nullptr, 0, 0, &layout, &stacks[0]);
    // Results combine with AND, so a single job returning 0 makes the whole run 0; each job is
    // waited on before its thread is deleted.
    for (exf1gx* job : jobs) {
        job->wait();
        result &= job->result.load();
        job->deleteThread(1);
    }
    // Joined last because in the stop test the side thread waits for a signal that a worker gives
    // from inside the frame.
    if (side.joinable()) side.join();
    return result;
}

// Checks every one of the kEngineWorkerStacks stacks, used or not: no push may be left pending and
// depth[0] must be back at zero.
bool stacksBalanced(const FilterEngine& engine) {
    for (int64_t i = 0; i < kEngineWorkerStacks; ++i)
        if (engine.workerStacks[i].pushCount != 0 || engine.workerStacks[i].depth[0] != 0) return false;
    return true;
}

// The same band-image frame runs once with the caller alone and once with eight threads, each time
// with a fresh engine and layout. Because the output must not depend on which thread claims a
// tile, the planes must match byte for byte: 256 * 192 floats of 4 bytes each.
TEST(EngineJobsConcurrency, ManyJobsShareOneLayoutAndMatchOneThread) {
    NoiseProfile profile;
    auto source = noisyImage(256, 192, 21);
    std::unique_ptr<Image> details[2];
    for (int run = 0; run < 2; ++run) {
        FilterEngine engine;
        engine.setProfile(&profile);
        ghfq15 layout;
        ASSERT_TRUE(layout.setUp(256, 192, 48, 48, 8, 48, 0, 0, 256, 192, 1));
        // Resetting the claims makes claimedCount start from zero, so the check below counts this
        // run only.
        layout.resetClaims();
        details[run] = nanImage(256, 192);
        EXPECT_EQ(runBandImages(engine, run == 0 ? 1 : 8, *source, *details[run], layout), 1);
        EXPECT_NEAR(engine.progressValue.load(), 1.0f, 1e-4f);
        EXPECT_EQ(layout.claimedCount.load(), layout.finestLevel().count); // each tile claimed once
        EXPECT_TRUE(stacksBalanced(engine));
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(std::memcmp(details[0]->planes[k], details[1]->planes[k], 256 * 192 * 4), 0) << k;
}

// Holds the workers at their first cancel checks until the other thread's stop has arrived, so that the
// stop lands in the middle of the frame however the threads are scheduled. With afterProgress the hold
// starts only once some progress has been reported.
class HoldUntilStopped : public TerminateNotifier {
public:
    explicit HoldUntilStopped(FilterEngine& engine, bool afterProgress = false)
        : engine_(engine), afterProgress_(afterProgress) {}
    // Counts every call over all threads. From the fourth call on (kHeldChecks = 4), and only once
    // progress is above zero when afterProgress is set, the caller sets asked_ and spins until
    // stopRequested turns nonzero. Calls 1 to 3 pass straight through. It always returns false, so
    // the stop reaches the jobs only through the engine's own flag.
    bool shouldStop() override {
        if (checks_.fetch_add(1) + 1 >= kHeldChecks && (!afterProgress_ || engine_.progress() > 0.0f)) {
            asked_.store(true);
            while (engine_.stopRequested.load() == 0) std::this_thread::yield();
        }
        return false;
    }
    // Polled by the stopping thread, so that its requestStop cannot come before a worker has
    // actually begun the frame.
    bool asked() const { return asked_.load(); }

private:
    // A total over all threads, not a count per thread.
    static constexpr int kHeldChecks = 4;
    FilterEngine& engine_;
    const bool afterProgress_;
    std::atomic<int> checks_{0};
    std::atomic<bool> asked_{false};
};

TEST(EngineJobsConcurrency, AStopFromAnotherThreadEndsEveryJobWithBalancedStacks) {
    NoiseProfile profile;
    auto source = noisyImage(1024, 768, 5);
    auto detail = nanImage(1024, 768);
    FilterEngine engine;
    engine.setProfile(&profile);
    HoldUntilStopped hold(engine);
    engine.terminateNotifier = &hold;
    ghfq15 layout;
    ASSERT_TRUE(layout.setUp(1024, 768, 48, 48, 8, 48, 0, 0, 1024, 768, 1));
    layout.resetClaims();

    // The side thread waits until a worker is parked in shouldStop and only then stops the engine,
    // while most tiles of the 1024x768 layout are still unclaimed.
    const uint8_t result = runBandImages(engine, 6, *source, *detail, layout, [&] {
        while (!hold.asked()) std::this_thread::yield();
        engine.requestStop();
    });
    // At least one thread must return 0 after the stop, and the AND in runBandImages turns that
    // into 0 for the whole run.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(engine.stopRequested.load(), 1);
    // Each worker finishes at most the tile in hand: most of the frame is never claimed.
    EXPECT_LT(layout.claimedCount.load(), layout.finestLevel().count);
    EXPECT_TRUE(stacksBalanced(engine));
}

TEST(EngineJobsConcurrency, AStopDuringFilterImageReturnsFalseWithEveryStackBalanced) {
    NoiseProfile profile;
    profile = measuredProfile();
    FilterSettings settings = BuiltInFilterSettings;
    settings.enableSpatialFilter = 1;
    settings.enableTemporalFilter = 0;
    FilterEngine engine;
    wireEngine(engine, &profile, &settings);
    // With afterProgress set, the hold starts only once progress is above zero, so the stop lands
    // after the frame's first reported step.
    HoldUntilStopped hold(engine, true);
    engine.terminateNotifier = &hold;
    Image input;
    makeNoisyImage(input, 320, 240, 31);
    ThreadCounts counts(4);

    float progressAtStop = -1.0f;
    std::thread stopper([&] {
        while (!hold.asked()) std::this_thread::yield();
        // Read while the worker is still held, so it records where the frame stood when the stop
        // was issued.
        progressAtStop = engine.progress();
        engine.requestStop();
    });
    Image output;
    const bool done =
        engine.filterImage(&input, &input, &output, kDepth32f, nullptr, nullptr, nullptr, nullptr, 0);
    // Joining the stopper after filterImage returns makes its write to progressAtStop visible
    // before the checks read it.
    stopper.join();

    EXPECT_FALSE(done);
    EXPECT_GT(progressAtStop, 0.0f);
    EXPECT_LT(engine.progress(), 1.0f);
    EXPECT_EQ(engine.stopRequested.load(), 1);
    // Asserted first because stacksBalanced dereferences workerStacks.
    ASSERT_NE(engine.workerStacks, nullptr);
    EXPECT_TRUE(stacksBalanced(engine));
}

// ---- The dispatch on several threads with one GPU slot that fails ----

class OneSlotGpu : public StageGpuRuntime {
public:
    GPUMemoryStack* acquireSlot(int64_t) override {
        bool expected = false;
        // compare_exchange lets only one thread hold the slot at a time; any other thread asking
        // meanwhile gets nullptr and must run without it.
        if (!held.compare_exchange_strong(expected, true)) return nullptr;
        ++acquires;
        return &slotStack;
    }
    // Clearing held lets a later thread take the slot again. The counters let the test require one
    // release for each acquire.
    void releaseSlot() override {
        ++releases;
        held.store(false);
    }
    void countError(const GPUError&) override { ++errors; }
    // The stage methods do nothing here, because the work is done by the forms passed to
    // dispatchStage.
    void spatialStageGpu(FilterEngine&, const Image*, const Image*, Image*, const float*, Image*, Image*,
                         Image*, uint8_t, jnu1az*, GrowingMemoryStack*, GPUMemoryStack&) override {}
    void temporalStageGpu(FilterEngine&, const Image*, Image*, float*, jnu1az*, GrowingMemoryStack*,
                          GPUMemoryStack&) override {}

    std::atomic<bool> held{false};
    std::atomic<int> acquires{0};
    std::atomic<int> releases{0};
    std::atomic<int> errors{0};
    GPUMemoryStack slotStack;
};

class CountingForms final : public StageForms {
public:
    explicit CountingForms(jnu1az& l) : layout(l), hits(static_cast<size_t>(l.finestLevel().count)) {}
    // A claimed tile may be a finest tile or one of its ancestors. Walking each finest tile's
    // parent chain credits every finest tile under the claimed one, so a coarse claim counts once
    // for each finest tile it covers.
    void process(const TileRecord* tile) {
        const TileLevel& finest = layout.finestLevel();
        for (int64_t i = 0; i < finest.count; ++i)
            for (const TileRecord* t = &finest.first[i]; t != nullptr; t = t->parent)
                if (t == tile) hits[static_cast<size_t>(i)].fetch_add(1);
    }
    // One finest-size tile done, then a device failure with the next one in hand, which goes back.
    void runGpu(GPUMemoryStack&) override {
        // Takes one tile of buffer size, then takes a second and returns it before throwing, so
        // that tile has to reach a CPU thread.
        if (TileRecord* tile = layout.claimTileForGpu(layout.bufferPixels, 0)) process(tile);
        if (TileRecord* inHand = layout.claimTileForGpu(layout.bufferPixels, 0)) layout.returnTile(inHand);
        // Every GPU run ends in this GPUError, so each slot acquisition yields exactly one error.
        throw GPUError::make(1, 0, gekNativeError, -36);
    }
    void runCpu() override {
        // Claims until the layout is empty. The yield lets other threads claim in between, which
        // spreads the tiles over all six dispatch threads.
        while (TileRecord* tile = layout.claimNextTile()) {
            process(tile);
            std::this_thread::yield();
        }
    }
    jnu1az& layout;
    std::vector<std::atomic<int>> hits;
};

TEST(EngineJobsConcurrency, GpuFailureOnOneThreadLeavesTheWholeLayoutToTheCpu) {
    ghfq15 layout;
    ASSERT_TRUE(layout.setUp(640, 480, 64, 64, 16, 48, 0, 0, 640, 480, 1));
    layout.resetClaims();
    CountingForms forms(layout);
    OneSlotGpu gpu;
    FilterEngine engine;
    ConsoleRecorder console;

    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] { ok += dispatchStage(engine, layout, &gpu, forms); });
    for (std::thread& t : threads) t.join();

    // Every dispatch still returns 1, even though each GPU run failed.
    EXPECT_EQ(ok.load(), 6);
    // Exactly once per finest tile: the returned in-hand tiles and all the rest were processed by
    // CPU forms with no tile done twice.
    for (const auto& h : forms.hits) EXPECT_EQ(h.load(), 1);
    EXPECT_GE(gpu.acquires.load(), 1);
    EXPECT_EQ(gpu.releases.load(), gpu.acquires.load());
    // The slot can be taken again after a release, so acquires may exceed one; each acquisition
    // fails once, so errors, releases and acquires stay equal.
    EXPECT_EQ(gpu.errors.load(), gpu.acquires.load());
    EXPECT_EQ(engine.gpuStageFailed.load(), 1);
    int lines = 0;
    // One "CPU only" line is expected for each failed GPU run.
    for (const std::string& line : logged(console))
        lines += line == "Continuing processing this frame using CPU only...\n";
    EXPECT_EQ(lines, gpu.acquires.load());
}

TEST(EngineJobsConcurrency, GatedQuantileJobsAllReportAndFreeTheGate) {
    constexpr int kJobs = 16;
    std::vector<std::vector<float>> samples(kJobs);
    std::mt19937 random(99);
    for (auto& s : samples) {
        s.resize(2000);
        // Each value is a multiple of 0.001 in the range 0 to 9.999.
        for (float& v : s) v = static_cast<float>(random() % 10000) * 0.001f;
    }
    std::vector<float> quantiles(kJobs, -1.0f);
    CountingGate gate;
    // Only two jobs can hold the gate at once, so each job has to release it when it ends, or the
    // third acquire below would block forever.
    gate.init(2);
    FilterEngine engine;
    std::vector<exf1gx*> jobs;
    for (int i = 0; i < kJobs; ++i) {
        gate.acquire(); // blocks while two jobs run
        auto* job = new exf1gx(-1);
        job->kind = EngineJobKind::Quantile;
        job->engine = &engine;
        job->gate = &gate;
        job->samples = samples[i].data();
        job->sampleCount = 2000;
        job->fraction = 0.66f;
        job->groupSize = 1;
        job->quantileOut = &quantiles[i];
        job->start();
        jobs.push_back(job);
    }
    for (exf1gx* job : jobs) {
        job->wait();
        EXPECT_EQ(job->result.load(), 1);
        job->deleteThread(1);
    }
    // A count of zero shows that every acquire was matched by a release.
    EXPECT_EQ(gate.count(), 0);
    for (int i = 0; i < kJobs; ++i)
        EXPECT_EQ(quantiles[i], QuantileByBisection(samples[i].data(), 0.66f, 0, 1, 2000)) << i;
}

} // namespace

// The host pipeline's three calls across threads: the frame job on its thread, the incoming frame
// handed to the motion cache from the caller's thread meanwhile, and a stop from a third thread.
TEST(FramePipelineConcurrency, SlidingWindowHandsFramesOverAndStopsCleanly) {
    ThreadCounts threads(4);
    NoiseProfile profile;
    profile = measuredProfile();
    FilterSettings settings = BuiltInFilterSettings;
    settings.enableSpatialFilter = 1;
    settings.enableTemporalFilter = 1;
    settings.radius = 1;
    FilterEngine engine;
    wireEngine(engine, &profile, &settings);

    constexpr int64_t kFrames = 6;
    std::vector<Image> frames(kFrames);
    for (int64_t i = 0; i < kFrames; ++i)
        makeImage(frames[i], 128, 96, kTestNoiseSigma, static_cast<uint32_t>(40 + i), texturedPicture(i));
    Image output;
    // Fills out with frames first, first + 1 and first + 2, the three-frame window passed to
    // startFrameJob.
    const auto window = [&](int64_t first, Image* out[3]) {
        for (int64_t k = 0; k < 3; ++k) out[k] = &frames[first + k];
    };

    // For each window f to f + 2, the job runs on its own thread while this thread hands frame f +
    // 3 to prepareNextFrame. The job must report 1 and frameJobState must be back to 0 before the
    // next start.
    for (int64_t f = 0; f < 3; ++f) {
        Image* w[3];
        window(f, w);
        engine.startFrameJob(w, &output, f + 1);
        engine.prepareNextFrame(&frames[f + 3]);
        EXPECT_EQ(engine.waitFrameJob(), 1) << "frame " << f;
        EXPECT_EQ(engine.frameJobState.load(), 0);
        expectStacksBalanced(engine);
    }

    // A stop may land before the job's next cancel check or after its end; either way the job ends
    // whole and the next one runs.
    Image* w[3];
    window(1, w);
    engine.startFrameJob(w, &output, 2);
    // Nothing orders this stop against the job, so it races freely with the job's cancel checks.
    std::thread stopper([&] { engine.requestStop(); });
    engine.prepareNextFrame(&frames[4]);
    const uint8_t stopped = engine.waitFrameJob();
    stopper.join();
    // Either outcome is accepted: 0 if the stop was seen, 1 if the job finished first.
    EXPECT_LE(stopped, 1);
    EXPECT_EQ(engine.frameJobState.load(), 0);
    expectStacksBalanced(engine);

    window(2, w);
    // The next job runs to 1, so the earlier stop request must not carry over into a later frame
    // job.
    engine.startFrameJob(w, &output, 3);
    engine.prepareNextFrame(&frames[5]);
    EXPECT_EQ(engine.waitFrameJob(), 1);
    expectStacksBalanced(engine);
}
