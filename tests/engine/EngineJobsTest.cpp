/*
 * Tests the engine's job pieces one at a time: the latching of an outside stop by
 * ZETerminateNotifier, the dispatchStage choice between a GPU form and a CPU form, the band-image
 * and texture-histogram tile jobs on one thread versus several, and exf1gx job threads for
 * measurement kinds, exceptions and kind None. The dispatch tests pair FakeGpu, which hands out a
 * fixed number of slots and records errors, with TestForms, which claims tiles from a real layout
 * and ends in a chosen way. TileCounter then checks that each finest tile was processed exactly
 * once. The tile-job tests share runJobs, which runs the job body on the caller with stack 0 and
 * on job threads with stacks 1 and up, ANDs the results, and leaves stacksBalanced to check that
 * every worker stack's pushCount is back at zero.
 */
#include "engine/EngineJobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "../support/Recorders.h"
#include "EngineTestSupport.h"
#include "core/ErrorReport.h"
#include "core/GPUMemoryStack.h"
#include "engine/TileLayout.h"
#include "image/Image.h"
#include "kernels/Quantile.h"

namespace {

// ---- Cancel notifiers ----

TEST(ZETerminateNotifier, OnceTheOutsideNotifierSaidStopItKeepsSayingIt) {
    FilterEngine engine;
    ZETerminateNotifier notifier(&engine);
    EXPECT_FALSE(notifier.shouldStop()); // no outside notifier

    // The outside notifier is scripted to answer false, true and then false.
    ScriptedNotifier outside({false, true, false});
    engine.terminateNotifier = &outside;
    EXPECT_FALSE(notifier.shouldStop());
    // The outside true sets the engine's stopRequested to 1. The next call still returns true even
    // though the script now says false, because the stop is latched.
    EXPECT_TRUE(notifier.shouldStop());
    EXPECT_EQ(engine.stopRequested.load(), 1);
    EXPECT_TRUE(notifier.shouldStop());

    // Through the kernels' view: the address of a pointer to it.
    TerminateNotifier* pointer = &notifier;
    EXPECT_TRUE(isNotifierSet(&pointer));
}

// ---- GPU-or-CPU dispatch ----

// A GPU runtime with a given number of slots that records what the dispatch asks of it.
class FakeGpu : public StageGpuRuntime {
public:
    explicit FakeGpu(int slots) : free(slots) {}
    GPUMemoryStack* acquireSlot(int64_t) override {
        // Decrements first and puts the decrement back when no slot was free. Example with one
        // slot: the first call sees 1, gets the slot and leaves free at 0; the second call sees 0,
        // goes to -1, restores 0 and gets nullptr.
        if (free.fetch_sub(1) > 0) {
            ++acquires;
            return &slotStack;
        }
        free.fetch_add(1);
        return nullptr;
    }
    void releaseSlot() override {
        ++releases;
        free.fetch_add(1);
    }
    // The mutex guards errors because countError may be called from several dispatching threads.
    void countError(const GPUError& error) override {
        std::lock_guard lock(mutex);
        errors.push_back(error.code);
    }
    // Never reached in these tests, because dispatchStage runs the TestForms methods instead.
    void spatialStageGpu(FilterEngine&, const Image*, const Image*, Image*, const float*, Image*, Image*,
                         Image*, uint8_t, jnu1az*, GrowingMemoryStack*, GPUMemoryStack&) override {
        ADD_FAILURE() << "the dispatch tests run their own forms";
    }
    void temporalStageGpu(FilterEngine&, const Image*, Image*, float*, jnu1az*, GrowingMemoryStack*,
                          GPUMemoryStack&) override {
        ADD_FAILURE() << "the dispatch tests run their own forms";
    }

    std::atomic<int> free;
    std::atomic<int> acquires{0};
    std::atomic<int> releases{0};
    std::mutex mutex;
    std::vector<uint32_t> errors;
    GPUMemoryStack slotStack;
};

// How a form ends after its work.
enum class Ending { Normal, ClaimAll, GpuError, Stopped, OtherProcessingError, RuntimeError, BadAlloc };

// Counts how often each finest tile of a layout was processed, whoever processed it.
class TileCounter {
public:
    explicit TileCounter(jnu1az& l) : layout(l), hits(static_cast<size_t>(l.finestLevel().count)) {}
    void process(const TileRecord* tile) {
        const TileLevel& finest = layout.finestLevel();
        for (int64_t i = 0; i < finest.count; ++i) {
            // The break stops at the first match, so one claim credits a finest tile at most once.
            for (const TileRecord* t = &finest.first[i]; t != nullptr; t = t->parent) {
                if (t == tile) {
                    hits[static_cast<size_t>(i)].fetch_add(1);
                    break;
                }
            }
        }
    }
    bool eachOnce() const {
        for (const auto& h : hits)
            if (h.load() != 1) return false;
        return true;
    }
    jnu1az& layout;
    std::vector<std::atomic<int>> hits;
};

// Normal and ClaimAll fall through to default and return. Each other ending throws its own kind of
// exception, and OtherProcessingError throws the ProcessingError with underlying value 7.
void endWith(Ending ending) {
    switch (ending) {
    case Ending::GpuError:
        throw GPUError::make(0, 1, gekNativeError, -5);
    case Ending::Stopped:
        throw ProcessingError::Stopped;
    case Ending::OtherProcessingError:
        throw static_cast<ProcessingError>(7);
    case Ending::RuntimeError:
        throw std::runtime_error("boom");
    case Ending::BadAlloc:
        throw std::bad_alloc();
    default:
        break;
    }
}

class TestForms final : public StageForms {
public:
    TestForms(TileCounter& c, Ending g, Ending p) : counter(c), gpuEnding(g), cpuEnding(p) {}
    void runGpu(GPUMemoryStack&) override {
        ++gpuRuns;
        jnu1az& layout = counter.layout;
        // ClaimAll claims with unlimited capacity until nothing is left, so the CPU form finds no
        // tile; the "gpu claims all" case expects no CPU run.
        if (gpuEnding == Ending::ClaimAll) {
            while (TileRecord* tile = layout.claimTileForGpu(INT64_MAX, 0)) counter.process(tile);
            return;
        }
        // One tile of finest size done; then, on a normal end, no tile left reaches the GPU's smallest
        // claim, or a failure with the next tile in hand, which goes back.
        const int64_t capacity = layout.bufferPixels;
        if (TileRecord* tile = layout.claimTileForGpu(capacity, 0)) counter.process(tile);
        if (gpuEnding == Ending::Normal) {
            EXPECT_EQ(layout.claimTileForGpu(capacity, INT64_MAX), nullptr);
            return;
        }
        // The failure endings hand the next tile back before throwing, so the CPU form can still
        // finish every tile for the endings that continue on the CPU.
        TileRecord* inHand = layout.claimTileForGpu(capacity, 0);
        if (inHand != nullptr) layout.returnTile(inHand);
        endWith(gpuEnding);
    }
    void runCpu() override {
        ++cpuRuns;
        while (TileRecord* tile = counter.layout.claimNextTile()) {
            counter.process(tile);
            // Any ending other than Normal throws right after the first processed tile, leaving
            // later tiles unclaimed; those cases expect complete to be false.
            if (cpuEnding != Ending::Normal) endWith(cpuEnding);
        }
    }
    TileCounter& counter;
    Ending gpuEnding;
    Ending cpuEnding;
    std::atomic<int> gpuRuns{0};
    std::atomic<int> cpuRuns{0};
};

TEST(StageDispatch, RunsTheGpuFormFirstAndTheCpuFormForWhatIsLeft) {
    struct Case {
        const char* name;
        int slots; // -1: no GPU runtime
        Ending gpu;
        Ending cpu;
        uint8_t result;
        bool cpuRuns;
        bool gpuFailed;
        int continueLines;
        bool complete; // every finest tile processed exactly once
    };
    // Read across, for example "gpu error": one slot, one GPU tile done, a GPUError thrown, one
    // error counted, gpuStageFailed set, one "CPU only" line, CPU finishes, result 1. "gpu
    // stopped" instead gives result 0 with no CPU run and no failure flag, and "gpu processing
    // error" continues on the CPU without the line.
    const Case cases[] = {
        {"no runtime", -1, Ending::Normal, Ending::Normal, 1, true, false, 0, true},
        {"no free slot", 0, Ending::Normal, Ending::Normal, 1, true, false, 0, true},
        {"gpu claims all", 1, Ending::ClaimAll, Ending::Normal, 1, false, false, 0, true},
        {"gpu leaves the small tiles", 1, Ending::Normal, Ending::Normal, 1, true, false, 0, true},
        {"gpu error", 1, Ending::GpuError, Ending::Normal, 1, true, true, 1, true},
        {"gpu stopped", 1, Ending::Stopped, Ending::Normal, 0, false, false, 0, false},
        {"gpu processing error", 1, Ending::OtherProcessingError, Ending::Normal, 1, true, true, 0, true},
        {"gpu unexpected exception", 1, Ending::RuntimeError, Ending::Normal, 1, true, true, 1, true},
        {"cpu stopped", -1, Ending::Normal, Ending::Stopped, 0, true, false, 0, false},
        {"cpu unexpected exception", -1, Ending::Normal, Ending::BadAlloc, 0, true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ghfq15 layout;
        ASSERT_TRUE(layout.setUp(400, 300, 96, 96, 16, 48, 0, 0, 400, 300, 1));
        layout.resetClaims();
        TileCounter counter(layout);
        TestForms forms(counter, c.gpu, c.cpu);
        // With no runtime the fake still exists with zero slots, so its counters stay at zero and
        // the release check holds trivially.
        FakeGpu gpu(c.slots < 0 ? 0 : c.slots);
        FilterEngine engine;
        ConsoleRecorder console;

        const uint8_t result = dispatchStage(engine, layout, c.slots < 0 ? nullptr : &gpu, forms);

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(forms.cpuRuns.load() > 0, c.cpuRuns);
        // The GPU form runs exactly once when a slot is free and never otherwise.
        EXPECT_EQ(forms.gpuRuns.load(), c.slots > 0 ? 1 : 0);
        EXPECT_EQ(gpu.releases.load(), gpu.acquires.load()); // no slot is ever left held
        EXPECT_EQ(engine.gpuStageFailed.load() != 0, c.gpuFailed);
        int continueLines = 0;
        for (const std::string& line : logged(console))
            continueLines += line == "Continuing processing this frame using CPU only...\n";
        EXPECT_EQ(continueLines, c.continueLines);
        if (c.gpu == Ending::GpuError) {
            ASSERT_EQ(gpu.errors.size(), 1u);
            // Only the code field is compared, against the same error that endWith throws.
            EXPECT_EQ(gpu.errors[0], GPUError::make(0, 1, gekNativeError, -5).code);
        } else {
            EXPECT_TRUE(gpu.errors.empty());
        }
        if (c.complete) {
            EXPECT_TRUE(counter.eachOnce());
        }
        if (c.cpu == Ending::BadAlloc) {
            ASSERT_FALSE(logged(console).empty());
            // rfind with position 0 returns 0 only when the last logged line starts with the given
            // text.
            EXPECT_EQ(logged(console).back().rfind("Unexpected exception in a CPU stage: ", 0), 0u);
        }
    }
}

// ---- Tile jobs ----

std::unique_ptr<Image> noisyImage(int64_t w, int64_t h, int32_t depth, uint32_t seed) {
    auto image = std::make_unique<Image>();
    image->allocate(w, h, depth, false, false);
    std::mt19937 random(seed);
    for (int k = 0; k < 3; ++k) {
        for (int64_t i = 0; i < w * h; ++i) {
            const uint32_t v = random();
            if (depth == kDepth8u)
                static_cast<uint8_t*>(image->planes[k])[i] = static_cast<uint8_t>(v);
            else
                static_cast<uint16_t*>(image->planes[k])[i] = static_cast<uint16_t>(v);
        }
    }
    return image;
}

std::unique_ptr<Image> floatImage(int64_t w, int64_t h, bool onePlane) {
    auto image = std::make_unique<Image>();
    // With onePlane set only one plane is allocated and filled with NaN; otherwise three are.
    image->allocate(w, h, kDepth32f, onePlane, false);
    const int planes = onePlane ? 1 : 3;
    for (int k = 0; k < planes; ++k)
        for (int64_t i = 0; i < w * h; ++i) static_cast<float*>(image->planes[k])[i] = std::nanf("");
    return image;
}

bool sameFloats(const Image& a, const Image& b) {
    // Compares the first three planes bit by bit, width * height * 4 bytes each.
    const size_t bytes = static_cast<size_t>(a.width * a.height * 4);
    for (int k = 0; k < 3; ++k)
        if (std::memcmp(a.planes[k], b.planes[k], bytes) != 0) return false;
    return true;
}

bool noNaN(const Image& image) {
    // Checks one plane for a mono image and three otherwise; any NaN left there marks a pixel no
    // job wrote.
    for (int k = 0; k < (image.mono ? 1 : 3); ++k)
        for (int64_t i = 0; i < image.width * image.height; ++i)
            if (std::isnan(static_cast<const float*>(image.planes[k])[i])) return false;
    return true;
}

// Runs a tile job on the calling thread plus threads - 1 job threads, as a stage driver does.
uint8_t runJobs(FilterEngine& engine, int threads, const std::function<void(exf1gx&)>& fill,
                const std::function<uint8_t(GrowingMemoryStack*)>& own) {
    GrowingMemoryStack* stacks = engine.ensureWorkerStacks();
    std::vector<exf1gx*> jobs;
    for (int i = 0; i + 1 < threads; ++i) {
        auto* job = new exf1gx(i + 1);
        job->engine = &engine;
        job->stack = &stacks[i + 1];
        fill(*job);
        job->start();
        jobs.push_back(job);
    }
    uint8_t result = own(&stacks[0]);
    for (exf1gx* job : jobs) {
        job->wait();
        result &= job->result.load();
        job->deleteThread(1);
    }
    return result;
}

bool stacksBalanced(const FilterEngine& engine) {
    for (int64_t i = 0; i < kEngineWorkerStacks; ++i)
        if (engine.workerStacks[i].pushCount != 0) return false;
    return true;
}

TEST(BandImagesJob, ThreadsShareTheTilesAndGiveTheSameImages) {
    NoiseProfile profile;
    profile.colorModel = 1;
    auto source = noisyImage(230, 170, kDepth16u, 7);
    for (uint8_t mode : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode});
        std::unique_ptr<Image> results[2][3];
        for (int run = 0; run < 2; ++run) {
            const int threads = run == 0 ? 1 : 4;
            FilterEngine engine;
            engine.setProfile(&profile);
            ghfq15 layout;
            ASSERT_TRUE(layout.setUp(230, 170, 64, 64, 16, 48, 0, 0, 230, 170, 1));
            layout.resetClaims();
            // Channel 1 gets no destination: it is skipped.
            Image* d[3] = {nullptr, nullptr, nullptr};
            for (int c : {0, 2}) {
                // Mode 1 allocates single-plane result images, mode 0 three-plane ones.
                results[run][c] = floatImage(230, 170, mode == 1);
                d[c] = results[run][c].get();
            }
            const uint8_t result = runJobs(
                engine, threads,
                [&](exf1gx& job) {
                    job.kind = EngineJobKind::BandImages;
                    job.source = source.get();
                    job.detail0 = d[0];
                    job.detail2 = d[2];
                    job.mode = mode;
                    // Matches the levels argument of the caller's own bandImagesJob call, so all
                    // threads do the same work.
                    job.levels = 1;
                    job.layout = &layout;
                },
                [&](GrowingMemoryStack* stack) {
                    return engine.bandImagesJob(source.get(), d[0], nullptr, d[2], mode, 1, &layout, stack);
                });
            EXPECT_EQ(result, 1);
            // A fully processed frame leaves progress at 1.
            EXPECT_NEAR(engine.progressValue.load(), 1.0f, 1e-4f);
            EXPECT_TRUE(stacksBalanced(engine));
            EXPECT_TRUE(noNaN(*d[0]) && noNaN(*d[2])); // every kept rectangle written
        }
        EXPECT_TRUE(sameFloats(*results[0][0], *results[1][0]));
        EXPECT_TRUE(sameFloats(*results[0][2], *results[1][2]));
    }
}

TEST(TextureHistogramJob, ClippedBlocksAddNothingButProgressAdvances) {
    auto flat = std::make_unique<Image>();
    flat->allocate(160, 120, kDepth8u, false, false);
    // Every pixel of every plane is 250. The test expects no bin to be counted, while progress
    // still advances by the stage weight of 0.5.
    for (int k = 0; k < 3; ++k) std::memset(flat->planes[k], 250, 160 * 120);
    FilterEngine engine;
    engine.stageWeight = 0.5f;
    ghfq15 layout;
    ASSERT_TRUE(layout.setUp(160, 120, 64, 64, 8, 48, 0, 0, 160, 120, 1));
    layout.resetClaims();
    std::vector<double> sums(16, 0.0);
    std::vector<uint64_t> counts(16, 0);
    GrowingMemoryStack stack;
    EXPECT_EQ(engine.textureHistogramJob(flat.get(), sums.data(), counts.data(), 16, &layout, &stack), 1);
    for (int b = 0; b < 16; ++b) EXPECT_EQ(counts[b], 0u) << b;
    EXPECT_NEAR(engine.progressValue.load(), 0.5f, 1e-5f);
    // The job must pop everything it pushed, even when no block contributes anything.
    EXPECT_EQ(stack.pushCount, 0);
}

TEST(TextureHistogramJob, SlicesOfSeveralThreadsAddUpToTheOneThreadHistogram) {
    auto source = noisyImage(200, 140, kDepth8u, 3);
    constexpr int64_t kBins = 16;
    std::vector<double> sums[2];
    std::vector<uint64_t> counts[2];
    for (int run = 0; run < 2; ++run) {
        const int threads = run == 0 ? 1 : 3;
        FilterEngine engine;
        engine.stageWeight = 1.0f;
        ghfq15 layout;
        ASSERT_TRUE(layout.setUp(200, 140, 64, 64, 8, 48, 0, 0, 200, 140, 1));
        layout.resetClaims();
        std::vector<double> sliceSums(kBins * threads, 0.0);
        std::vector<uint64_t> sliceCounts(kBins * threads, 0);
        // Starts at 1 because slice 0 belongs to the caller's own call below.
        int next = 1;
        const uint8_t result = runJobs(
            engine, threads,
            [&](exf1gx& job) {
                job.kind = EngineJobKind::AreaTexture;
                job.source = source.get();
                job.binSums = &sliceSums[kBins * next];
                job.binCounts = &sliceCounts[kBins * next];
                job.binCount = kBins;
                job.layout = &layout;
                ++next;
            },
            [&](GrowingMemoryStack* stack) {
                return engine.textureHistogramJob(source.get(), sliceSums.data(), sliceCounts.data(), kBins,
                                                  &layout, stack);
            });
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(stacksBalanced(engine));
        sums[run].assign(kBins, 0.0);
        counts[run].assign(kBins, 0);
        // Summing the per-thread slices gives the full histogram. Counts must match exactly, but
        // sums only within a relative 1e-6, since the additions happen in a different order.
        for (int t = 0; t < threads; ++t) {
            for (int64_t b = 0; b < kBins; ++b) {
                sums[run][b] += sliceSums[t * kBins + b];
                counts[run][b] += sliceCounts[t * kBins + b];
            }
        }
    }
    uint64_t total = 0;
    for (int64_t b = 0; b < kBins; ++b) {
        EXPECT_EQ(counts[0][b], counts[1][b]) << b;
        EXPECT_NEAR(sums[0][b], sums[1][b], 1e-6 * (1.0 + std::fabs(sums[0][b]))) << b;
        total += counts[0][b];
    }
    EXPECT_GT(total, 0u);
    EXPECT_LE(total, 200u * 140u); // each kept pixel counts at most once
}

// ---- Job threads ----

TEST(EngineJob, MeasurementKindsReportOneAndReleaseTheirGate) {
    std::vector<float> samples(4096);
    std::mt19937 random(11);
    // Each value is a multiple of 0.01 in the range 0 to 9.99.
    for (float& s : samples) s = static_cast<float>(random() % 1000) * 0.01f;
    CountingGate gate;
    gate.init(2);
    FilterEngine engine;
    GrowingMemoryStack* stacks = engine.ensureWorkerStacks();
    NoiseStatistics measured;
    measured.reset();
    NoiseStatistics empty;
    float quantile = -1.0f;

    std::vector<exf1gx*> jobs;
    // Acquires the gate before each start, so at most two jobs run at once. Each job gets stack
    // jobs.size() + 1, so no two jobs share a stack.
    auto launch = [&](EngineJobKind kind, auto fill) {
        gate.acquire();
        auto* job = new exf1gx(-1);
        job->kind = kind;
        job->engine = &engine;
        job->gate = &gate;
        job->stack = &stacks[jobs.size() + 1];
        fill(*job);
        job->start();
        jobs.push_back(job);
    };
    launch(EngineJobKind::Quantile, [&](exf1gx& j) {
        j.samples = samples.data();
        j.sampleCount = 4096;
        j.fraction = 0.9f;
        j.groupSize = 1;
        j.quantileOut = &quantile;
    });
    launch(EngineJobKind::MeasureNoise, [&](exf1gx& j) {
        j.samples = samples.data();
        j.width = 64;
        j.height = 64;
        j.statistics = &measured;
        j.levelCount = 2;
        j.channelSelect = 0;
    });
    // Nothing to measure still reports 1.
    launch(EngineJobKind::MeasureAreaNoise, [&](exf1gx& j) {
        j.samples = samples.data();
        j.width = 0;
        j.height = 0;
        j.statistics = &empty;
    });
    for (exf1gx* job : jobs) {
        job->wait();
        EXPECT_EQ(job->result.load(), 1);
        job->deleteThread(1);
    }
    // A count of zero shows that all three kinds released the gate, including the job that had
    // nothing to measure.
    EXPECT_EQ(gate.count(), 0);
    EXPECT_EQ(quantile, QuantileByBisection(samples.data(), 0.9f, 0, 1, 4096));
    EXPECT_GT(measured.noiseMean[0], 0.0f);
}

class ThrowingNotifier : public TerminateNotifier {
public:
    // Throws on every call, so the first cancel check or kernel query fails.
    bool shouldStop() override { throw std::runtime_error("boom"); }
};

TEST(EngineJob, AnUnexpectedExceptionFailsTheJobAndIsLogged) {
    NoiseProfile profile;
    auto source = noisyImage(120, 100, kDepth8u, 5);
    auto detail = floatImage(120, 100, false);
    FilterEngine engine;
    engine.setProfile(&profile);
    ThrowingNotifier notifier;
    engine.terminateNotifier = &notifier; // asked inside the kernel and at the job's cancel checks
    ghfq15 layout;
    ASSERT_TRUE(layout.setUp(120, 100, 64, 64, 8, 48, 0, 0, 120, 100, 1));
    layout.resetClaims();
    GrowingMemoryStack* stacks = engine.ensureWorkerStacks();
    ConsoleRecorder console;

    auto* job = new exf1gx(1);
    job->kind = EngineJobKind::BandImages;
    job->engine = &engine;
    job->source = source.get();
    job->detail0 = detail.get();
    job->layout = &layout;
    job->stack = &stacks[1];
    job->start();
    job->wait();
    // The exception must not escape the job thread: the job reports 0 instead.
    EXPECT_EQ(job->result.load(), 0);
    job->deleteThread(1);

    ASSERT_EQ(logged(console).size(), 1u);
    // Exactly one line is logged, carrying the exception's message.
    EXPECT_EQ(logged(console)[0], "Engine job 4 failed: boom\n");
    // Even a job ended by an exception must leave its stack balanced.
    EXPECT_TRUE(stacksBalanced(engine));
}

TEST(EngineJob, KindNoneDoesNothing) {
    FilterEngine engine;
    // The kind is left at its default, so the job has nothing to run and reports 0.
    auto* job = new exf1gx(-1);
    job->engine = &engine;
    job->start();
    job->wait();
    EXPECT_EQ(job->result.load(), 0);
    job->deleteThread(1);
}

} // namespace
