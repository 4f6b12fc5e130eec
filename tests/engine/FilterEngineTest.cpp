/*
 * Tests how the engine keeps its own state and how the helpers it uses behave: construction
 * defaults, wiring of profile and settings, the working-profile round trip, auto-tune copying,
 * cancel and stop handling, temporal-context callbacks, resource release, frame-window checks,
 * field views and level counts. Each test builds a bare engine or a few images, calls one entry
 * point and reads public fields back. Console reports are captured by a ConsoleRecorder for as
 * long as it is in scope. The temporal-context test counts callbacks in a global record, which
 * must be reset before use.
 */
#include "engine/FilterEngine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "../support/Recorders.h"
#include "EngineTestSupport.h"
#include "core/ErrorReport.h"
#include "engine/EngineJobs.h"
#include "engine/TileLayout.h"
#include "image/Image.h"

namespace {

TEST(FilterEngine, StartsEmptyWithResetAdaptationAndTuning) {
    FilterEngine engine;
    EXPECT_EQ(engine.autoTune.countdown, 1);
    EXPECT_EQ(engine.autoTune.lastFrameTime, INT64_MAX);
    for (float gain : engine.autoTune.gains) EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(engine.autoTune.frameRepeatFactor, 1.0f);
    for (const StageTuning* t : {&engine.spatialTuning, &engine.temporalTuning}) {
        EXPECT_EQ(t->warmUps, 2);
        EXPECT_EQ(t->lastChoice, -1);
        EXPECT_EQ(t->bestTime, INT64_MAX);
        EXPECT_EQ(t->cycle, 0);
    }
    EXPECT_EQ(engine.profile, nullptr);
    EXPECT_EQ(engine.settings, nullptr);
    EXPECT_EQ(engine.workerStacks, nullptr);
    EXPECT_EQ(engine.spatialLayout, nullptr);
    EXPECT_EQ(engine.temporalContext.load(), nullptr);
    EXPECT_EQ(engine.appliedProfileChecksum, 0u);
    EXPECT_EQ(engine.frameJobState.load(), 0);
    EXPECT_EQ(engine.stopRequested.load(), 0);
    EXPECT_EQ(engine.progressValue.load(), 0.0f);

    // Nothing is held yet: releasing (twice) is harmless.
    engine.releaseResources();
    engine.releaseResources();
    EXPECT_EQ(engine.workerStacks, nullptr);
}

TEST(FilterEngine, WiringStoresPointersAndWorkingProfileCopiesBothWays) {
    NoiseProfile profile;
    FilterSettings settings{};
    FilterEngine engine;
    wireEngine(engine, &profile, &settings);
    EXPECT_EQ(engine.profile, &profile);
    EXPECT_EQ(engine.defaultChannelParams, &kDefaultChannelParams);
    EXPECT_EQ(engine.settings, &settings);

    profile.colorModel = 2;
    profile.statistics[4].noiseMean[1] = 3.5f;
    // loadWorkingProfile copies the wired profile into workingProfile, so the values just written
    // must appear there.
    engine.loadWorkingProfile();
    EXPECT_EQ(engine.workingProfile.colorModel, 2);
    EXPECT_EQ(engine.workingProfile.statistics[4].noiseMean[1], 3.5f);

    engine.workingProfile.colorModel = 0;
    engine.workingProfile.statistics[4].noiseMean[1] = 7.0f;
    EXPECT_EQ(profile.colorModel, 2); // a copy, not a view
    // storeWorkingProfile writes the edited copy back through the wired pointer.
    engine.storeWorkingProfile();
    EXPECT_EQ(profile.colorModel, 0);
    EXPECT_EQ(profile.statistics[4].noiseMean[1], 7.0f);
}

TEST(FilterEngine, AutoTuneStateIsCopiedInWithoutTouchingTheTables) {
    FilterEngine engine;
    // The aggregate fills countdown, lastFrameTime, gains and frameRepeatFactor in that order, as
    // the expectations below read them.
    AutoTuneState state{5, 42, {0.5f, 2.0f, 3.0f}, 1.5f};
    engine.brightnessTables[1][2][3] = 9.0f;
    engine.setAutoTuneState(state);
    EXPECT_EQ(engine.autoTune.countdown, 5);
    EXPECT_EQ(engine.autoTune.lastFrameTime, 42);
    EXPECT_EQ(engine.autoTune.gains[1], 2.0f);
    EXPECT_EQ(engine.autoTune.frameRepeatFactor, 1.5f);
    EXPECT_EQ(engine.brightnessTables[1][2][3], 9.0f); // gains reach the tables only through applyGains
}

TEST(FilterEngine, CancelCheckAsksTheNotifierEveryTimeAndLatchesItsStop) {
    FilterEngine engine;
    EXPECT_FALSE(engine.cancelCheck()); // no notifier, no stop

    // The second answer trips the latch. Every later call still asks the notifier, which is why it
    // is asked 4 times, but the call returns true whatever the notifier says.
    ScriptedNotifier notifier({false, true, false, false});
    engine.terminateNotifier = &notifier;
    EXPECT_FALSE(engine.cancelCheck());
    EXPECT_TRUE(engine.cancelCheck());
    EXPECT_TRUE(engine.cancelCheck()); // the notifier says go again, the latch holds
    EXPECT_TRUE(engine.cancelCheck());
    EXPECT_EQ(notifier.asked, 4u);
    // Once the latch is set, throwIfStopped throws.
    EXPECT_THROW(engine.throwIfStopped(), ProcessingError);
}

// Before any job, requestStop sets stopRequested to 1 and creates nothing: no worker stacks are
// made and frameJobState stays 0.
TEST(FilterEngine, RequestStopBeforeAnyJobOnlySetsTheFlag) {
    FilterEngine engine;
    engine.requestStop();
    EXPECT_EQ(engine.stopRequested.load(), 1);
    EXPECT_EQ(engine.workerStacks, nullptr);
    EXPECT_EQ(engine.frameJobState.load(), 0);
    try {
        engine.throwIfStopped();
        FAIL() << "no stop thrown";
    } catch (ProcessingError e) {
        EXPECT_EQ(e, ProcessingError::Stopped);
    }
}

// Counts calls into each of the three TemporalContextOps slots.
struct ContextCalls {
    int stops = 0;
    int clears = 0;
    int destroys = 0;
};
// The lambdas in kCountingOps capture nothing, so they can only count into this global; a test
// that reads it must reset it first, because it outlives each test.
ContextCalls gContextCalls;
// Slot order, as the test below relies on it: stop, clear, destroy.
const TemporalContextOps kCountingOps = {
    [](TemporalFilterContext*) { ++gContextCalls.stops; },
    [](TemporalFilterContext*) { ++gContextCalls.clears; },
    [](TemporalFilterContext*) { ++gContextCalls.destroys; },
};

TEST(FilterEngine, MotionContextIsStoppedClearedAndDestroyedThroughItsOperations) {
    gContextCalls = {};
    int dummy = 0;
    FilterEngine engine;
    engine.gpuStageFailed = 1;
    engine.clearGpuFailure(); // no context: only the engine's flag
    EXPECT_EQ(engine.gpuStageFailed.load(), 0);
    EXPECT_EQ(gContextCalls.clears, 0);

    engine.temporalContextOps = &kCountingOps;
    // The address of a local int gives a non-null context; the counting ops never dereference it.
    engine.temporalContext = reinterpret_cast<TemporalFilterContext*>(&dummy);
    // With a context present, requestStop calls the stop operation once.
    engine.requestStop();
    engine.gpuStageFailed = 1;
    // With a context present, clearGpuFailure also calls the clear operation, then zeroes the
    // flag.
    engine.clearGpuFailure();
    EXPECT_EQ(gContextCalls.stops, 1);
    EXPECT_EQ(gContextCalls.clears, 1);
    EXPECT_EQ(engine.gpuStageFailed.load(), 0);

    // Release calls destroy and nulls the pointer, so the second release finds no context and
    // calls destroy no more.
    engine.releaseResources();
    EXPECT_EQ(gContextCalls.destroys, 1);
    EXPECT_EQ(engine.temporalContext.load(), nullptr);
    engine.releaseResources();
    EXPECT_EQ(gContextCalls.destroys, 1);
}

TEST(FilterEngine, ReleaseResourcesFreesEverythingOwnedAndStaysUsable) {
    FilterEngine engine;
    // The first call creates the stacks; later calls must return the same pointer.
    GrowingMemoryStack* stacks = engine.ensureWorkerStacks();
    ASSERT_NE(stacks, nullptr);
    EXPECT_EQ(engine.ensureWorkerStacks(), stacks); // created once
    // A push and pop on stack 127 use one stack before release; pop returns it to its previous
    // depth.
    stacks[127].push(1000, 1);
    stacks[127].pop();
    engine.spatialLayout = new zxv12u;
    engine.temporalLayout = new ghfq15;
    // ASSERT stops the test here if setUp rejects these arguments, before release would free a
    // half-built layout.
    ASSERT_TRUE(engine.temporalLayout->setUp(300, 200, 80, 80, 8, 48, 0, 0, 300, 200, 1));
    engine.temporalOutput = new Image;
    engine.temporalOutput->allocate(64, 64, kDepth32f, false, false);
    // Neighbour 0 is constructed but never allocated, while neighbour 9 has planes including
    // alpha; release must free both kinds and null every slot.
    engine.compensatedNeighbours[0] = new Image;
    engine.compensatedNeighbours[9] = new Image;
    engine.compensatedNeighbours[9]->allocate(64, 64, kDepth8u, false, true);

    // The leak checker of the sanitizer build sees anything left behind.
    engine.releaseResources();
    EXPECT_EQ(engine.workerStacks, nullptr);
    EXPECT_EQ(engine.spatialLayout, nullptr);
    EXPECT_EQ(engine.temporalLayout, nullptr);
    EXPECT_EQ(engine.temporalOutput, nullptr);
    for (Image* image : engine.compensatedNeighbours) EXPECT_EQ(image, nullptr);

    EXPECT_NE(engine.ensureWorkerStacks(), nullptr); // the next job recreates what it needs
}

// ---- Frame windows ----

std::unique_ptr<Image> frame(int64_t w, int64_t h, int32_t depth, bool mono = false) {
    // An allocated image of the given size and depth with no alpha plane, owned by the caller.
    auto image = std::make_unique<Image>();
    image->allocate(w, h, depth, mono, false);
    return image;
}

TEST(FrameWindow, AlikeFramesPassAndRadiusZeroAlwaysPasses) {
    std::vector<std::unique_ptr<Image>> frames;
    std::vector<Image*> window;
    for (int i = 0; i < 11; ++i) {
        frames.push_back(frame(64, 48, kDepth16u));
        window.push_back(frames.back().get());
    }
    ConsoleRecorder console;
    // Eleven frames are exactly 2 x 5 + 1, the window a radius of 5 reads from the first pointer;
    // the label prefixes any report.
    EXPECT_TRUE(checkFrameWindow(window.data(), 5, "DAZ Open"));
    frames[1]->gammaKind = 2;
    // With radius 0 the check passes although frame 1 now differs in gamma.
    EXPECT_TRUE(checkFrameWindow(window.data(), 0, "DAZ Open"));
    EXPECT_TRUE(logged(console).empty());
}

TEST(FrameWindow, FirstDifferenceFromTheOutsideInIsReported) {
    struct Case {
        const char* name;
        void (*spoil)(Image&);
    };
    // Each case spoils one field that the check compares, the last one the allocated flag.
    const Case cases[] = {
        {"gamma", [](Image& i) { i.gammaKind = 1; }},
        {"width", [](Image& i) { i.width = 63; }},
        {"height", [](Image& i) { i.height = 47; }},
        {"depth", [](Image& i) { i.depthKind = kDepth8u; }},
        {"scan", [](Image& i) { i.scanType = kScanFields; }},
        {"mono", [](Image& i) { i.mono = true; }},
        {"unallocated", [](Image& i) { i.allocated = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Image>> frames;
        std::vector<Image*> window;
        for (int i = 0; i < 11; ++i) {
            frames.push_back(frame(64, 48, kDepth16u));
            window.push_back(frames.back().get());
        }
        // Only frame 3 differs, so a report must compare frame 0 with frame 3.
        c.spoil(*frames[3]);
        ConsoleRecorder console;
        EXPECT_FALSE(checkFrameWindow(window.data(), 5, nullptr)); // no label: no report
        EXPECT_TRUE(logged(console).empty());
        EXPECT_FALSE(checkFrameWindow(window.data(), 5, "DAZ Open"));
        ASSERT_EQ(logged(console).size(), 1u);
        const Image& f = *frames[3];
        char expected[400];
        // The report lists frame 0 and then the differing frame, each with width, height, depth
        // kind as BD, scan type as Field and gamma; for these 16-bit frames frame 0 prints BD=1.
        std::snprintf(
            expected, sizeof expected,
            "DAZ Open: Incorrect Input Data.\n0: X=64, Y=48, BD=1, Field=0, Gamma=0 \n3: X=%d, Y=%d, "
            "BD=%d, Field=%d, Gamma=%d\n",
            static_cast<int>(f.width), static_cast<int>(f.height), f.depthKind, f.scanType, f.gammaKind);
        EXPECT_EQ(logged(console)[0], expected);
        // Put the fields back so that the image frees its planes as allocated.
        frames[3]->width = 64;
        frames[3]->height = 48;
        frames[3]->depthKind = kDepth16u;
        frames[3]->scanType = kScanProgressive;
        frames[3]->gammaKind = 0;
        frames[3]->mono = false;
        frames[3]->allocated = true;
    }
}

TEST(FrameWindow, TheOutermostDifferenceIsTheOneNamed) {
    std::vector<std::unique_ptr<Image>> frames;
    std::vector<Image*> window;
    for (int i = 0; i < 5; ++i) {
        frames.push_back(frame(64, 48, kDepth8u));
        window.push_back(frames.back().get());
    }
    frames[1]->gammaKind = 1;
    frames[4]->gammaKind = 2;
    ConsoleRecorder console;
    // Frames 1 and 4 both differ from frame 0, but only frame 4, the one furthest from the centre
    // frame 2, is named.
    EXPECT_FALSE(checkFrameWindow(window.data(), 2, "Filter Video"));
    ASSERT_EQ(logged(console).size(), 1u);
    EXPECT_NE(logged(console)[0].find("\n4: X=64, Y=48, BD=0, Field=0, Gamma=2\n"), std::string::npos);
}

// ---- Field views ----

void fillPattern(Image& image) {
    // Writes a deterministic pattern to each colour plane and to the alpha plane when present. In
    // 8 bits the values are i x 7 + k x 31, wrapping at 256; in 16 bits they are i x 977 + k x 13,
    // wrapping at 65536.
    const int64_t n = image.width * image.height;
    const int planes = image.mono ? 1 : 3;
    for (int k = 0; k < planes + (image.hasAlpha() ? 1 : 0); ++k) {
        // The alpha plane is planes[3] even for mono images, where colour uses plane 0 alone.
        void* plane = image.planes[k < planes ? k : 3];
        for (int64_t i = 0; i < n; ++i) {
            if (image.depthKind == kDepth8u)
                static_cast<uint8_t*>(plane)[i] = static_cast<uint8_t>(i * 7 + k * 31);
            else
                static_cast<uint16_t*>(plane)[i] = static_cast<uint16_t>(i * 977 + k * 13);
        }
    }
    // Refreshes the signature so that copies and views can be compared against it.
    image.updateSignature();
}

TEST(FieldViews, SplittingIntoFieldsAndMergingBackGivesTheFrame) {
    struct Case {
        int32_t depth;
        bool mono;
        bool alpha;
    };
    // The cases cover 8-bit colour, 16-bit colour with alpha, and 8-bit mono.
    for (const Case& c :
         {Case{kDepth8u, false, false}, Case{kDepth16u, false, true}, Case{kDepth8u, true, false}}) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " mono " << c.mono << " alpha " << c.alpha);
        GrowingMemoryStack stack;
        Image original;
        original.allocate(12, 10, c.depth, c.mono, c.alpha);
        fillPattern(original);
        original.gammaKind = kGammaSqrt;

        Image fields;
        fields.copyFrom(original);
        // Switching the copy to fields rearranges its rows, so each view below reads one field:
        // row y of field f is original row 2y + f - 1. For example, field 2 row 4 is original row
        // 9.
        fields.setScanType(kScanFields, stack);

        Image merged;
        merged.allocate(12, 10, c.depth, c.mono, c.alpha);
        // merged is only marked as fields, not converted, so it starts as two blank fields that
        // the copies fill.
        merged.clear();
        merged.scanType = kScanFields;
        for (int32_t f = 1; f <= 2; ++f) {
            Image from, to;
            attachFieldView(fields, f, from);
            attachFieldView(merged, f, to);
            // A height of 10 gives 5 rows per field, and each view reports its field number as its
            // scan type.
            EXPECT_EQ(from.height, 5);
            EXPECT_EQ(from.scanType, f);
            EXPECT_EQ(from.gammaKind, kGammaSqrt);
            EXPECT_EQ(from.signature, fields.signature);
            EXPECT_EQ(from.mono, c.mono);
            EXPECT_EQ(from.hasAlpha(), c.alpha);
            // Field f of the frame holds rows f - 1, f + 1, ... of the progressive picture.
            const int64_t rowBytes = 12 * from.bytesPerSample;
            for (int64_t y = 0; y < 5; ++y) {
                EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(from.planes[0]) + y * rowBytes,
                                      static_cast<uint8_t*>(original.planes[0]) + (2 * y + f - 1) * rowBytes,
                                      static_cast<size_t>(rowBytes)),
                          0);
            }
            // Writing through the views of another frame fills that frame's fields.
            const size_t bytes = static_cast<size_t>(from.width * from.height * from.bytesPerSample);
            // Copies every present plane of field f into the same field of merged.
            for (int k = 0; k < 4; ++k)
                if (from.planes[k] != nullptr) std::memcpy(to.planes[k], from.planes[k], bytes);
        }
        // Converting back to progressive must reproduce the original byte for byte in every
        // present plane.
        merged.setScanType(kScanProgressive, stack);
        EXPECT_TRUE(samePlanes(merged, original));
    }
}

TEST(FieldViews, AnOddLastRowBelongsToNeitherField) {
    Image frame;
    frame.allocate(4, 7, kDepth8u, false, false);
    frame.scanType = kScanFields;
    Image first, second;
    attachFieldView(frame, 1, first);
    attachFieldView(frame, 2, second);
    // A height of 7 gives each field 7 / 2 = 3 rows; row 6 is left out.
    EXPECT_EQ(first.height, 3);
    EXPECT_EQ(second.height, 3);
    // Field 1 starts at the start of each plane and field 2 right after field 1's three rows, at
    // byte 3 x 4.
    EXPECT_EQ(first.planes[1], frame.planes[1]);
    EXPECT_EQ(static_cast<uint8_t*>(second.planes[2]), static_cast<uint8_t*>(frame.planes[2]) + 3 * 4);
}

// ---- Level count ----

TEST(ActiveLevelCount, FollowsTheHighestReductionAmountWithAtLeastThreeLevels) {
    struct Case {
        const char* name;
        void (*set)(FilterSettings&);
        uint8_t mode;
        int64_t levels;
    };
    const Case cases[] = {
        {"nothing", [](FilterSettings&) {}, 0, 3},
        {"mode 1", [](FilterSettings&) {}, 1, 5},
        {"high only", [](FilterSettings& s) { s.highFreqReductionAmount = 1.0f; }, 0, 3},
        {"very low", [](FilterSettings& s) { s.veryLowFreqReductionAmount = 0.5f; }, 0, 4},
        {"ultra low only", [](FilterSettings& s) { s.ultraLowFreqReductionAmount = 0.1f; }, 0, 5},
        {"sharpening only", [](FilterSettings& s) { s.lowFreqSharpeningAmount = 1.0f; }, 0, 3},
        // With the temporal filter on, a tuning assist takes the assist record's amounts (lowest levels 1).
        {"noise level assist",
         [](FilterSettings& s) {
             s.enableTemporalFilter = 1;
             s.noiseLevelTuningAssist = 1;
         },
         0, 5},
        {"slow shutter assist needs slow shutter",
         [](FilterSettings& s) {
             s.enableTemporalFilter = 1;
             s.slowShutterTuningAssist = 1;
         },
         0, 3},
        {"assist without the temporal filter", [](FilterSettings& s) { s.noiseLevelTuningAssist = 1; }, 0, 3},
    };
    for (const Case& c : cases) {
        // Every case starts from zero-initialised settings, so only the fields it sets are in
        // play.
        FilterSettings settings{};
        c.set(settings);
        // Three levels is the floor. A very-low amount raises the count to 4 and an ultra-low
        // amount to 5, while high-frequency and sharpening amounts alone leave 3; mode 1 gives 5
        // with nothing set.
        EXPECT_EQ(activeLevelCount(settings, c.mode), c.levels) << c.name;
    }
    FilterSettings slow{};
    // The chained assignment sets all three to 1. With slowShutter on, the slow-shutter assist is
    // in force, unlike the case above where slowShutter stayed 0 and the count stayed 3.
    slow.enableTemporalFilter = slow.slowShutter = slow.slowShutterTuningAssist = 1;
    EXPECT_TRUE(tuningAssistInForce(slow));
}

} // namespace
