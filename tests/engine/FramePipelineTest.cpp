// The host frame pipeline: the frame job over real windows (window checks, pass-through of small frames
// and fields, motion and temporal stage, noise-level adaptation, hand-over of the incoming frame, stops)
// and the shared rules it decides by (neighbour choice, repeat factor, work split, frame numbers).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/FilterEngine.h"
#include "engine/FramePipeline.h"
#include "engine/NeighbourChoice.h"
#include "engine/TemporalFilterContext.h"
#include "image/Image.h"

namespace {

constexpr int64_t kWidth = 160;
constexpr int64_t kHeight = 120;

// Root mean square of a - b over all colour planes of two 8-bit images, without a 16-pixel border.
double rmsDifference(const Image& a, const Image& b) {
    double squares = 0.0;
    int64_t n = 0;
    for (int k = 0; k < 3; ++k) {
        const auto* pa = static_cast<const uint8_t*>(a.planes[k]);
        const auto* pb = static_cast<const uint8_t*>(b.planes[k]);
        for (int64_t y = 16; y < a.height - 16; ++y) {
            for (int64_t x = 16; x < a.width - 16; ++x) {
                const double d = static_cast<double>(pa[y * a.width + x]) - pb[y * a.width + x];
                squares += d * d;
                ++n;
            }
        }
    }
    return std::sqrt(squares / static_cast<double>(n));
}

// Answers no, but holds the asking thread once the motion stage has set up the progressive window, until
// the test opens it (at most 10 s): the frame job then stays in its temporal part meanwhile.
class HoldingNotifier : public TerminateNotifier {
public:
    explicit HoldingNotifier(const FilterEngine& e) : engine(e) {}
    bool shouldStop() override {
        const TemporalFilterContext* context = engine.temporalContext.load();
        if (context == nullptr || context->isFieldReady(0) != 1) return false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!open.load() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }

    const FilterEngine& engine;
    std::atomic<bool> open{false};
};

class FramePipeline : public testing::Test {
protected:
    FramePipeline() : settings(frameJobSettings(1)) {
        profile = measuredProfile();
        wireEngine(engine, &profile, &settings);
    }

    // A window of 2r + 1 noisy frames of the textured picture moving one pixel per frame.
    void makeMovingWindow(int64_t radius, int64_t width = kWidth, int64_t height = kHeight) {
        frames.clear();
        for (int64_t i = 0; i <= 2 * radius; ++i) {
            frames.push_back(std::make_unique<Image>());
            makeImage(*frames.back(), width, height, kTestNoiseSigma, 100 + static_cast<uint32_t>(i),
                      texturedPicture(i));
        }
    }
    std::vector<Image*> window() {
        std::vector<Image*> w;
        for (auto& f : frames) w.push_back(f.get());
        return w;
    }
    Image& current() { return *frames[frames.size() / 2]; }

    uint8_t runFrame(FilterEngine& e, int64_t frameTime = 1000) {
        std::vector<Image*> w = window();
        e.startFrameJob(w.data(), &output, frameTime);
        return e.waitFrameJob();
    }
    uint8_t runFrame(int64_t frameTime = 1000) { return runFrame(engine, frameTime); }

    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
    std::vector<std::unique_ptr<Image>> frames;
    Image output;
};

// ---- Shared neighbour rules ----

TEST(NeighbourRules, ChooseNeighboursDropsMissingRepeatedAndOutlyingNeighbours) {
    NoiseProfile profile;
    for (int c = 0; c < 3; ++c) profile.statistics[c].floats()[8] = -1.0f; // |n| counts
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        uint32_t signatures[4]; // neighbours in work order; the current frame has 50
        float residual[4];      // meanDiffGained of every plane
        bool slowShutter;
        uint8_t excluded[4];
        float firstScore;
    };
    const Case cases[] = {
        {"alike", {11, 12, 13, 14}, {0.5f, 0.5f, 0.5f, 0.5f}, false, {0, 0, 0, 0}, 3.0f},
        {"outlier", {11, 12, 13, 14}, {0.5f, 0.5f, 0.5f, 10.0f}, false, {0, 0, 0, 1}, 3.0f},
        {"exactly three times the better half stays",
         {11, 12, 13, 14},
         {0.5f, 0.5f, 3.0f, 3.0f},
         false,
         {0, 0, 0, 0},
         3.0f},
        {"NaN residual counts as the noise",
         {11, 12, 13, 14},
         {nan, 0.5f, 0.5f, 0.5f},
         false,
         {0, 0, 0, 0},
         3.0f},
        {"cleared", {11, kClearedImageSignature, 13, 14}, {0.5f, 0.5f, 0.5f, 0.5f}, true, {0, 1, 0, 0}, 3.0f},
        {"repeats", {50, 12, 12, 14}, {0.5f, 0.5f, 0.5f, 0.5f}, false, {1, 0, 1, 0}, 3.0f},
        {"repeats kept with slow shutter",
         {50, 12, 12, 14},
         {0.5f, 0.5f, 0.5f, 0.5f},
         true,
         {0, 0, 0, 0},
         3.0f},
        {"signatures never computed match nothing",
         {0, 0, 0, 0},
         {2.0f, 2.0f, 2.0f, 2.0f},
         false,
         {0, 0, 0, 0},
         6.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image current;
        current.signature = c.signatures[0] == 0 ? 0 : 50;
        Image images[4];
        Image* neighbours[4];
        NeighbourMotionStats stats[4] = {};
        for (int k = 0; k < 4; ++k) {
            images[k].signature = c.signatures[k];
            neighbours[k] = &images[k];
            for (int p = 0; p < 3; ++p) stats[k].meanDiffGained[p] = c.residual[k];
        }
        uint8_t excluded[4];
        float scores[4];
        chooseNeighbours(&current, neighbours, 2, stats, profile, c.slowShutter, excluded, scores);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(excluded[k], c.excluded[k]) << "neighbour " << k;
        EXPECT_FLOAT_EQ(scores[0], c.firstScore);
    }
    EXPECT_EQ(neighbourTimeOffset(0), 1);
    EXPECT_EQ(neighbourTimeOffset(1), -1);
    EXPECT_EQ(neighbourTimeOffset(4), 3);
    EXPECT_EQ(neighbourTimeOffset(5), -3);
}

TEST(NeighbourRules, SceneCutWhenThePreviousFrameMatchesFarWorse) {
    struct Case {
        float next, previous;
        bool cut;
    };
    for (const Case c : {Case{1.0f, 5.0f, true}, Case{1.0f, 4.0f, false}, Case{5.0f, 1.0f, false},
                         Case{0.0f, 0.0f, false}, Case{0.0f, 0.5f, true}}) {
        const float scores[2] = {c.next, c.previous};
        EXPECT_EQ(isSceneCut(scores), c.cut) << c.next << " " << c.previous;
    }
}

TEST(NeighbourRules, RepeatMeasuresComeFromTheFartherFrameOfEachPair) {
    // Radius 2: time order t-2, t-1, t, t+1, t+2; work order +1, -1, +2, -2.
    Image images[5];
    Image* frames[5];
    for (int i = 0; i < 5; ++i) {
        images[i].signature = 20 + i;
        frames[i] = &images[i];
    }
    NeighbourMotionStats stats[4] = {};
    for (int m = 0; m < 4; ++m) stats[m].repeatSad = 100 + m;
    int64_t measures[4];
    uint8_t usable[4];

    windowRepeatMeasures(frames, 2, stats, measures, usable);
    const int64_t expected[4] = {103, 101, 100, 102};
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(measures[p], expected[p]) << p;
        EXPECT_EQ(usable[p], 1) << p;
    }

    // A cleared frame spoils both its pairs, a cleared current frame none, an unmeasured pair its own.
    images[0].signature = kClearedImageSignature;
    images[2].signature = kClearedImageSignature;
    images[4].signature = kClearedImageSignature;
    stats[1].repeatSad = -1;
    windowRepeatMeasures(frames, 2, stats, measures, usable);
    const uint8_t expectedUsable[4] = {0, 0, 1, 0};
    for (int p = 0; p < 4; ++p) EXPECT_EQ(usable[p], expectedUsable[p]) << p;
}

TEST(NeighbourRules, AdaptiveRepeatFactorFromTheSmallerAndLargerHalves) {
    struct Case {
        std::vector<int64_t> measures;
        std::vector<uint8_t> usable;
        float factor;
        float high;
    };
    const Case cases[] = {
        {{0, 0, 100, 100}, {1, 1, 1, 1}, 2.0f, 100.0f},
        {{100, 100, 100, 100}, {1, 1, 1, 1}, 1.0f, 100.0f},
        {{100, 160}, {1, 1}, 1.5f, 160.0f},
        {{0, 0, 0, 0}, {1, 1, 1, 1}, 1.0f, 0.0f},
        {{100, 900, 100, 500}, {1, 0, 1, 0}, 1.0f, 100.0f}, // unusable pairs are left out
        {{7, 500}, {1, 0}, 1.0f, 0.0f},                     // fewer than two
        {{10, 30, 20}, {1, 1, 1}, 2.0f, 30.0f},             // odd count: the middle value in neither half
    };
    for (const Case& c : cases) {
        float high = -1.0f;
        const float f = adaptiveRepeatFactor(c.measures.data(), c.usable.data(),
                                             static_cast<int64_t>(c.measures.size()), &high);
        EXPECT_FLOAT_EQ(f, c.factor) << c.measures[0] << ", " << c.measures[1];
        EXPECT_FLOAT_EQ(high, c.high) << c.measures[0] << ", " << c.measures[1];
    }
    EXPECT_FLOAT_EQ(adaptiveRepeatFactor(cases[0].measures.data(), cases[0].usable.data(), 4, nullptr), 2.0f);
}

// ---- Pipeline rules ----

TEST(FramePipelineRules, FrameNumbersContinueWithinFourEvenAtTheLimits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t last, frame;
        bool continues;
    };
    for (const Case c :
         {Case{10, 11, true}, Case{10, 14, true}, Case{10, 15, false}, Case{10, 6, true}, Case{10, 5, false},
          Case{10, 10, false}, Case{kMax, 0, false}, Case{kMax, kMax - 4, true}, Case{kMax - 1, kMax, true},
          Case{kMin, kMax, false}, Case{kMax, kMin, false}, Case{kMin + 2, kMin, true}, Case{-2, 2, true}})
        EXPECT_EQ(frameNumberContinues(c.last, c.frame), c.continues) << c.last << " -> " << c.frame;
}

TEST(FramePipelineRules, WorkSplitTuning) {
    auto runFrames = [](StageTuning& t, int64_t slots, int64_t workers, int64_t freeSlots, int frameCount) {
        std::vector<int64_t> choices;
        for (int i = 0; i < frameCount; ++i) {
            chooseWorkSplit(t, slots, workers, freeSlots, false);
            choices.push_back(t.choice);
        }
        return choices;
    };

    // No GPU: always candidate 0; only the first frame changes the layout.
    StageTuning t;
    t.reset();
    EXPECT_TRUE(chooseWorkSplit(t, 0, 8, 0, false));
    EXPECT_FALSE(chooseWorkSplit(t, 0, 8, 0, false));
    EXPECT_EQ(t.choice, 0);
    EXPECT_EQ(t.cycle, 0);

    // Two slots beside CPU workers want three tiles: candidate 2 on three frames, then 3 and 4, then the
    // fastest.
    t.reset();
    EXPECT_EQ(runFrames(t, 2, 8, 2, 5), (std::vector<int64_t>{2, 2, 2, 3, 4}));
    t.bestChoice = 3;
    EXPECT_EQ(runFrames(t, 2, 8, 2, 2), (std::vector<int64_t>{3, 3}));
    EXPECT_EQ(t.cycle, 7);
    // The cycle ends after 100 frames and times the candidates again.
    runFrames(t, 2, 8, 2, 93);
    EXPECT_EQ(t.cycle, 0);
    EXPECT_EQ(runFrames(t, 2, 8, 2, 4), (std::vector<int64_t>{2, 2, 2, 3}));

    // Slots held by another user: candidate 0 and the cycle stands still.
    const int64_t cycle = t.cycle;
    EXPECT_EQ(runFrames(t, 2, 8, 1, 3), (std::vector<int64_t>{0, 0, 0}));
    EXPECT_EQ(t.cycle, cycle);

    // Other workers start a new cycle, here at candidate 0 (one slot, no CPU worker beside it): its
    // warm-up ends too.
    EXPECT_EQ(runFrames(t, 1, 1, 1, 6), (std::vector<int64_t>{0, 0, 0, 1, 2, 3}));

    // A new geometry as well.
    chooseWorkSplit(t, 1, 1, 1, true);
    EXPECT_EQ(t.cycle, 0);
    EXPECT_EQ(t.choice, 0);
    EXPECT_EQ(t.bestChoice, 4);
}

// ---- The frame job ----

TEST_F(FramePipeline, WaitAndHandOverWithoutAJobReturnAtOnce) {
    EXPECT_EQ(engine.waitFrameJob(), 0);
    makeMovingWindow(0);
    engine.prepareNextFrame(&current()); // no motion context yet
    EXPECT_EQ(engine.temporalContext.load(), nullptr);
    EXPECT_EQ(engine.frameJobState.load(), 0);
}

// With the temporal filter off the job is the spatial filter of the current frame, whatever the radius.
TEST_F(FramePipeline, TemporalFilterOffFiltersTheCurrentFrameSpatiallyOnly) {
    ThreadCounts counts(2);
    makeMovingWindow(0);
    FilterEngine editor;
    FilterSettings spatialSettings = settings;
    spatialSettings.enableTemporalFilter = 0;
    wireEngine(editor, &profile, &spatialSettings);
    Image expected;
    ASSERT_TRUE(editor.filterImage(&current(), &current(), &expected, kDepth8u, nullptr, nullptr, nullptr,
                                   nullptr, 0));
    ASSERT_FALSE(samePlanes(expected, current()));

    struct Case {
        const char* name;
        uint8_t temporal;
        int32_t radius;
    };
    for (const Case c : {Case{"radius 2", 0, 2}, Case{"radius 0", 0, 0}, Case{"radius -3", 0, -3}}) {
        SCOPED_TRACE(c.name);
        FilterEngine e;
        settings.enableTemporalFilter = c.temporal;
        settings.radius = c.radius;
        wireEngine(e, &profile, &settings);
        ASSERT_EQ(runFrame(e), 1);
        EXPECT_TRUE(samePlanes(output, expected));
        EXPECT_EQ(e.frameJobState.load(), 0);
        EXPECT_EQ(e.temporalOutput, nullptr);
        ASSERT_NE(e.temporalContext.load(), nullptr);
        EXPECT_EQ(e.temporalContext.load()->states[0].slotCount, 0); // the motion stage never ran
        // With the context in place the hand-over still does nothing while the temporal filter is off.
        e.prepareNextFrame(&current());
        EXPECT_EQ(e.temporalContext.load()->states[0].slotCount, 0);
        EXPECT_NEAR(e.progress(), 1.0f, 1e-4f);
        expectStacksBalanced(e);
    }
}

TEST_F(FramePipeline, AnUnusableWindowPassesTheFrameThrough) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string logLine;
    };
    const Case cases[] = {
        {"neighbour of another gamma kind", [this] { frames[2]->gammaKind = kGammaLinear; },
         "Filter Video: Incorrect Input Data.\n0: X=160, Y=120, BD=0, Field=0, Gamma=0 \n2: X=160, Y=120, "
         "BD=0, "
         "Field=0, Gamma=1"},
        {"missing neighbour", [this] { frames[0].reset(); },
         "Filter Video: Incorrect Input Data.\n0: no frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeMovingWindow(1);
        c.spoil();
        ConsoleRecorder console;
        ASSERT_EQ(runFrame(), 1);
        EXPECT_TRUE(samePlanes(output, current()));
        EXPECT_EQ(engine.frameJobState.load(), 0);
        const auto lines = logged(console);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.logLine, 0), 0u) << lines[0];
    }
}

TEST_F(FramePipeline, FramesAndFieldsUnder48PixelsAreCopied) {
    struct Case {
        const char* name;
        int64_t width, height;
        int32_t scanType;
    };
    for (const Case c : {Case{"64 x 40 frame", 64, 40, kScanProgressive},
                         Case{"720 x 90 stored as fields of 45 rows", 720, 90, kScanFields}}) {
        SCOPED_TRACE(c.name);
        makeMovingWindow(1, c.width, c.height);
        for (auto& f : frames) f->scanType = c.scanType;
        ASSERT_EQ(runFrame(), 1);
        EXPECT_TRUE(samePlanes(output, current()));
        EXPECT_EQ(output.scanType, c.scanType);
        EXPECT_EQ(engine.frameJobState.load(), 0);
    }
}

TEST_F(FramePipeline, NeighboursLowerTheNoiseAndKeepThePicture) {
    ThreadCounts counts(4);
    Image clean;
    double rms[3] = {};
    for (int32_t radius : {0, 1, 2}) {
        SCOPED_TRACE(radius);
        makeMovingWindow(radius);
        makeImage(clean, kWidth, kHeight, 0.0f, 1, texturedPicture(radius));
        settings.enableTemporalFilter = radius > 0 ? 1 : 0; // radius 0: the spatial filter alone
        settings.radius = radius;
        ASSERT_EQ(runFrame(), 1);
        EXPECT_EQ(output.depthKind, kDepth8u);
        EXPECT_NEAR(engine.progress(), 1.0f, 0.01f);
        expectStacksBalanced(engine);
        rms[radius] = rmsDifference(output, clean);
        if (radius == 0) {
            EXPECT_LT(rms[0], rmsDifference(current(), clean));
        }
        if (radius > 0) {
            for (int k = 0; k < 2 * radius; ++k) EXPECT_EQ(engine.neighbourExcluded[k], 0) << k;
        }
    }
    EXPECT_LT(rms[1], 0.9 * rms[0]);
    EXPECT_LT(rms[2], 0.9 * rms[1]);
}

TEST_F(FramePipeline, ANeighbourRepeatingTheCurrentFrameCountsOnlyWithSlowShutter) {
    settings.slowShutterDetection = 0;
    settings.slowShutterFrameRate = 1.0f;
    for (uint8_t slowShutter : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(slowShutter));
        settings.slowShutter = slowShutter;
        makeMovingWindow(1);
        frames[2]->copyFrom(current()); // t + 1 repeats t
        ASSERT_EQ(runFrame(), 1);
        EXPECT_EQ(engine.neighbourExcluded[0], slowShutter == 0 ? 1 : 0);
        EXPECT_EQ(engine.neighbourExcluded[1], 0);
    }
}

// Rendering a frame number again is a jump in the sequence: the noise level is measured anew and replaces
// the gains instead of being blended with them.
TEST_F(FramePipeline, RepeatedFrameNumberStartsANewSequence) {
    settings.adaptToChangingNoise = 1;
    settings.enableTemporalFilter = 0;
    ThreadCounts counts(2);
    // The measurement compares with the profile's equalizer: a profile built from a flat noisy area.
    Image area;
    makeImage(area, 128, 128, kTestNoiseSigma, 11, [](int64_t, int64_t, int) { return 128.0f; });
    {
        ThreadCounts building(4);
        ASSERT_TRUE(engine.buildProfile(&area, 1));
    }
    // 6 x 5 cells of one brightness: fewer than the 32 samples after which a mode-2 measurement stops
    // filling that brightness. With more cells, when a list counts as full depends on how the analysis
    // threads interleave (a sample more, or one cell in place of another), and the 0.66 quantile, so the
    // gain, moves by up to the spacing of neighbouring samples between runs. Here every cell is measured
    // whatever the threads do: the measurement repeats exactly and the blend is checked to rounding.
    frames.clear();
    frames.push_back(std::make_unique<Image>());
    makeImage(*frames[0], 192, 160, kTestNoiseSigma, 5, [](int64_t, int64_t, int) { return 128.0f; });

    ASSERT_EQ(runFrame(10), 1);
    AutoTuneState measured;
    engine.getAutoTuneState(measured);
    ASSERT_EQ(measured.countdown, 3); // every channel measured
    ASSERT_EQ(measured.lastFrameTime, 10);
    for (int c = 0; c < 3; ++c) ASSERT_LT(std::fabs(measured.gains[c] - 1.0f), 0.5f) << c;

    struct Case {
        int64_t frameTime;
        float previousShare;
    };
    for (const Case c : {Case{11, 0.7f}, Case{10, 0.0f}}) {
        SCOPED_TRACE(c.frameTime);
        AutoTuneState state = measured;
        state.countdown = 1;
        state.gains[0] = state.gains[1] = state.gains[2] = 5.0f;
        engine.setAutoTuneState(state);
        ASSERT_EQ(runFrame(c.frameTime), 1);
        AutoTuneState after;
        engine.getAutoTuneState(after);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_FLOAT_EQ(after.gains[ch],
                            (1.0f - c.previousShare) * measured.gains[ch] + c.previousShare * 5.0f)
                << ch;
        EXPECT_EQ(after.lastFrameTime, c.frameTime);
    }
}

TEST_F(FramePipeline, TheIncomingFrameIsPreparedWhileTheJobRuns) {
    ThreadCounts counts(2);
    makeMovingWindow(1);
    Image next;
    makeImage(next, kWidth, kHeight, kTestNoiseSigma, 999, texturedPicture(3));
    // The first job creates the motion context; until then there is nothing to hand over to.
    engine.prepareNextFrame(&next);
    ASSERT_EQ(runFrame(), 1);
    HoldingNotifier notifier(engine);
    engine.terminateNotifier = &notifier;

    std::vector<Image*> w = window();
    engine.startFrameJob(w.data(), &output, 1000);
    engine.prepareNextFrame(&next);
    notifier.open.store(true);
    ASSERT_EQ(engine.waitFrameJob(), 1);

    const FieldMotionState& state = engine.temporalContext.load()->states[0];
    bool cached = false;
    for (int64_t s = 0; s < state.slotCount; ++s) cached = cached || state.slotKeys[s] == next.signature;
    EXPECT_TRUE(cached);
    engine.terminateNotifier = nullptr;
}

TEST_F(FramePipeline, AStopEndsTheJobWithZeroAndTheNextJobRunsAgain) {
    makeMovingWindow(1);
    for (size_t stopAt : {0u, 3u, 30u}) {
        SCOPED_TRACE(stopAt);
        std::vector<bool> answers(stopAt, false);
        answers.push_back(true);
        ScriptedNotifier notifier(answers);
        engine.terminateNotifier = &notifier;
        EXPECT_EQ(runFrame(), 0);
        EXPECT_EQ(engine.frameJobState.load(), 0);
        expectStacksBalanced(engine);
        engine.terminateNotifier = nullptr;
    }
    // A stop requested between two jobs is forgotten by the next one.
    engine.requestStop();
    EXPECT_EQ(runFrame(), 1);
}

TEST_F(FramePipeline, OneOrFourThreadsGiveTheSameFrame) {
    makeMovingWindow(2);
    settings.radius = 2;
    Image single;
    {
        ThreadCounts counts(1);
        ASSERT_EQ(runFrame(), 1);
        single.copyFrom(output);
    }
    ThreadCounts counts(4);
    FilterEngine other;
    wireEngine(other, &profile, &settings);
    ASSERT_EQ(runFrame(other), 1);
    EXPECT_TRUE(samePlanes(output, single));
}

// Frames handed over without a content signature get one: the motion cache finds every frame again, so
// the result is the one of frames that came with their signatures.
TEST_F(FramePipeline, FramesWithoutSignaturesAreFilteredAlike) {
    makeMovingWindow(2);
    settings.radius = 2;
    ThreadCounts counts(4);
    ASSERT_EQ(runFrame(), 1);
    Image withSignatures;
    withSignatures.copyFrom(output);

    for (auto& frame : frames) frame->signature = 0;
    FilterEngine other;
    wireEngine(other, &profile, &settings);
    ASSERT_EQ(runFrame(other), 1);
    EXPECT_TRUE(samePlanes(output, withSignatures));
    for (auto& frame : frames) EXPECT_NE(frame->signature, 0u);
}

// The viewer shares the spatial layout: the next frame of the clip must not run on the viewer's split.
TEST_F(FramePipeline, AViewerImageBetweenFramesLeavesTheFrameAlone) {
    makeMovingWindow(1);
    ASSERT_EQ(runFrame(), 1);
    Image expected;
    expected.copyFrom(output);

    Image large;
    Image viewed;
    makeNoisyImage(large, 320, 200, 3);
    ASSERT_TRUE(engine.filterViewerImage(&large, &viewed, kDepth8u));
    ASSERT_EQ(runFrame(), 1);
    EXPECT_TRUE(samePlanes(output, expected));
}

// The window is the render's: a radius outside 1..5 reads the window of the nearer end.
TEST_F(FramePipeline, ARadiusOutsideItsRangeUsesTheNearerEnd) {
    struct Case {
        int32_t radius;
        int64_t window;
    };
    for (const Case c : {Case{9, 5}, Case{0, 1}, Case{-3, 1}}) {
        SCOPED_TRACE(c.radius);
        makeMovingWindow(c.window, 64, 64);
        Image expected;
        {
            FilterEngine e;
            settings.radius = static_cast<int32_t>(c.window);
            wireEngine(e, &profile, &settings);
            ASSERT_EQ(runFrame(e), 1);
            expected.copyFrom(output);
        }
        FilterEngine e;
        settings.radius = c.radius;
        wireEngine(e, &profile, &settings);
        ASSERT_EQ(runFrame(e), 1);
        EXPECT_EQ(e.temporalContext.load()->states[0].neighbourCount, 2 * c.window);
        EXPECT_TRUE(samePlanes(output, expected));
    }
}

// The noise level is measured against the compensated neighbour one distinct picture ahead: the frame
// behind, here three times as noisy (as a reference it would make every cell look like motion), has no
// say in the gains.
TEST_F(FramePipeline, NoiseLevelIsMeasuredAgainstTheFrameAhead) {
    settings.adaptToChangingNoise = 1;
    ThreadCounts counts(2);
    const auto flat = [](int64_t, int64_t, int) { return 128.0f; };
    Image area;
    makeImage(area, 128, 128, kTestNoiseSigma, 11, flat);
    {
        ThreadCounts building(4);
        ASSERT_TRUE(engine.buildProfile(&area, 1));
    }
    // A still flat picture of 6 x 5 cells: fewer than the 32 samples after which a mode-2 measurement
    // stops filling a brightness, so every cell is measured whatever the threads do and the gains repeat
    // exactly.
    float gains[2][3];
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "frame behind as noisy as the others" : "noisier frame behind");
        frames.clear();
        for (uint32_t i = 0; i < 3; ++i) {
            frames.push_back(std::make_unique<Image>());
            const float sigma = i == 0 && run == 1 ? 3.0f * kTestNoiseSigma : kTestNoiseSigma;
            makeImage(*frames.back(), 192, 160, sigma, 20 + i, flat);
        }
        // The same frame number each time: a new sequence, whose measurement replaces the gains.
        ASSERT_EQ(runFrame(10), 1);
        AutoTuneState state;
        engine.getAutoTuneState(state);
        ASSERT_EQ(state.countdown, 3) << "every channel measured";
        // Not so noisy that it is left out of the window: it still takes part in the frame.
        EXPECT_EQ(engine.neighbourExcluded[1], 0);
        for (int c = 0; c < 3; ++c) gains[run][c] = state.gains[c];
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(gains[1][c], gains[0][c]) << c;
}

// Adaptive repeat detection: the measured repeat factor replaces the old one on the first frame of a
// sequence and moves it by a tenth of the difference on the frames that continue it.
TEST_F(FramePipeline, AdaptiveRepeatFactorIsBlendedWhileTheSequenceContinues) {
    settings.slowShutter = 1;
    settings.slowShutterDetection = 1;
    makeMovingWindow(1);
    frames[2]->copyFrom(current()); // t + 1 repeats t, t - 1 does not: the measured factor is 2
    ASSERT_EQ(runFrame(10), 1);
    AutoTuneState state;
    engine.getAutoTuneState(state);
    EXPECT_FLOAT_EQ(state.frameRepeatFactor, 2.0f);

    state.lastFrameTime = 10;
    state.frameRepeatFactor = 1.0f;
    engine.setAutoTuneState(state);
    ASSERT_EQ(runFrame(11), 1);
    engine.getAutoTuneState(state);
    EXPECT_FLOAT_EQ(state.frameRepeatFactor, 0.1f * 2.0f + 0.9f * 1.0f);
}

} // namespace
