// The editor's job thread: every job code on a small frame, its two-phase progress, stops, the job lock
// and its time-out, and the hand-over of queued signals when a job is stopped.
#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "EngineTestSupport.h"
#include "HeldJobThreads.h"
#include "app/ZEThread.h"

namespace {

// A flat grey frame with the profile's noise: every search finds an area, every measurement has cells.
void makeFlatFrame(Image& image, int64_t width, int64_t height, uint32_t seed) {
    makeImage(image, width, height, kTestNoiseSigma, seed,
              [](int64_t, int64_t, int k) { return 90.0f + 30.0f * k; });
}

// The viewers' output image in the filter job: the whole frame through the engine's filterImage.
class OutputDouble : public OutputImageCalculation {
public:
    bool calculate(FilterEngine& engine, const Image* source, int32_t) override {
        ++calls;
        return engine.filterImage(source, nullptr, &output, kDepth8u, nullptr, nullptr, nullptr, nullptr, 0);
    }
    Image output;
    int calls = 0;
};

class ZEThreadTest : public testing::Test {
protected:
    ZEThreadTest() {
        profile = measuredProfile();
        preset = BuiltInFilterSettings;
        makeFlatFrame(frame, 160, 128, 11);
        frame.copyRect(40, 30, 64, 64, area, kDepth8u);
    }

    std::unique_ptr<ZEThread> job(ZEThread::Funcs code) {
        return std::make_unique<ZEThread>(code, profile, preset, &autoTune);
    }

    ScopedApplication application;
    // Work estimates scale with the thread counts: on this small frame, more than one analysis thread
    // would leave some steps without a unit to count.
    ThreadCounts counts{1};
    NoiseProfile profile;
    FilterSettings preset;
    AutoTuneState autoTune{};
    Image frame;
    Image area;
};

// Each code runs to its end with the progress of every phase that has work at 1, and the results the
// code promises.
TEST_F(ZEThreadTest, EveryJobCodeRunsToItsEndWithTheProgressOfItsPhases) {
    autoTune.reset();
    struct Case {
        const char* name;
        ZEThread::Funcs code;
        std::function<void(ZEThread&)> start;
        bool phase1;
        bool phase2;
    };
    OutputDouble output;
    Image previewOutput;
    std::vector<float> noiseScale(static_cast<size_t>(frame.width * frame.height));
    Image window[3];
    for (int i = 0; i < 3; ++i) makeFlatFrame(window[i], 160, 128, 20 + i);
    Image* frames[3] = {&window[0], &window[1], &window[2]};
    Image bands[3];
    float low[3] = {};
    float high[3] = {};

    const Case cases[] = {
        {"build", ZEThread::BuildProfile, [&](ZEThread& t) { t.startWithSource(&area); }, true, false},
        {"auto fine-tune", ZEThread::AutoFineTune, [&](ZEThread& t) { t.startWithSource(&frame); }, true,
         false},
        {"build and tune", ZEThread::BuildProfileAndTune,
         [&](ZEThread& t) { t.startWithImage(&area, &frame); }, true, false},
        {"find, build and tune", ZEThread::FindBuildAndTune,
         [&](ZEThread& t) { t.startFindBuildAndTune(&frame, false); }, true, false},
        {"fine-tune", ZEThread::FineTune, [&](ZEThread& t) { t.startFineTune(&area); }, true, false},
        {"filter, every step", ZEThread::FilterAll,
         [&](ZEThread& t) { t.startFilterJob(&frame, &output, 0, true, true, true, ZEThread::kNoTimeout); },
         true, true},
        {"filter only", ZEThread::Filter,
         [&](ZEThread& t) { t.startFilterJob(&frame, &output, 0, false, false, true, ZEThread::kNoTimeout); },
         false, true},
        {"temporal preview", ZEThread::TemporalPreview,
         [&](ZEThread& t) {
             t.startTemporalPreviewJob(frames, &previewOutput, kDepth8u, noiseScale.data(),
                                       ZEThread::kNoTimeout);
         },
         false, true},
        {"spatial preview", ZEThread::Filter,
         [&](ZEThread& t) {
             t.startSpatialPreviewJob(&window[1], &window[1], &previewOutput, kDepth8u, noiseScale.data(),
                                      nullptr, nullptr, nullptr, 0, ZEThread::kNoTimeout);
         },
         false, true},
        {"frequency images", ZEThread::FreqImages,
         [&](ZEThread& t) { t.startFreqImageJob(&frame, &bands[0], nullptr, nullptr, 0, 3, low, high); },
         false, true},
    };
    preset.enableTemporalFilter = 1;
    preset.radius = 1;
    preset.adaptToChangingNoise = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ZEThread> thread = job(c.code);
        int prepared = 0;
        QObject::connect(thread.get(), &ZEThread::finishedPreparingProfileInBG, [&] { ++prepared; });
        EXPECT_EQ(thread->progress(), 0.0); // not started yet
        c.start(*thread);
        ASSERT_TRUE(thread->wait(120000));
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(thread->success) << "find result " << thread->findResult << ", code "
                                     << thread->resultCode;
        EXPECT_EQ(thread->progressTotal() > 0, c.phase1);
        EXPECT_EQ(thread->secondaryProgressTotal() > 0, c.phase2);
        EXPECT_DOUBLE_EQ(thread->progress(), c.phase1 ? 1.0 : 0.0);
        EXPECT_DOUBLE_EQ(thread->secondaryProgress(), c.phase2 ? 1.0 : 0.0);
        EXPECT_EQ(prepared, c.code == ZEThread::FilterAll ? 1 : 0);
        EXPECT_TRUE(jobLock().tryLock(0)) << "a job kept the job lock";
        jobLock().unlock();
    }
    // The profile jobs left their found area and result; the outputs were made.
    EXPECT_EQ(output.calls, 2);
    EXPECT_EQ(output.output.width, frame.width);
    EXPECT_EQ(previewOutput.width, frame.width);
    EXPECT_EQ(bands[0].width, frame.width);
    EXPECT_LT(low[0], high[0]);
}

TEST_F(ZEThreadTest, ProfileJobsReportTheirAreaAndKeepTheProfileWhenTheyFail) {
    std::unique_ptr<ZEThread> find = job(ZEThread::FindBuildAndTune);
    find->startFindBuildAndTune(&frame, false);
    ASSERT_TRUE(find->wait(120000));
    ASSERT_TRUE(find->success);
    EXPECT_NE(find->resultCode & 0x39, 0);
    EXPECT_GE(find->foundArea[2], find->foundArea[0]);
    EXPECT_LT(find->foundArea[3], frame.height);
    EXPECT_NE(find->profile().contentChecksum, profile.contentChecksum);

    // Too small to search: the filter job's profile steps fail, the signal never comes and nothing after
    // them runs; the thread's profile is the one it was given.
    Image narrow;
    makeFlatFrame(narrow, 63, 200, 5);
    OutputDouble output;
    std::unique_ptr<ZEThread> filter = job(ZEThread::FilterAll);
    int prepared = 0;
    QObject::connect(filter.get(), &ZEThread::finishedPreparingProfileInBG, [&] { ++prepared; });
    filter->startFilterJob(&narrow, &output, 0, true, true, true, ZEThread::kNoTimeout);
    ASSERT_TRUE(filter->wait(120000));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(filter->success);
    EXPECT_EQ(filter->resultCode, 4);
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(output.calls, 0);

    // A build and tune from an empty area fails and puts the profile back as it was.
    Image empty;
    std::unique_ptr<ZEThread> build = job(ZEThread::BuildProfileAndTune);
    build->startWithImage(&empty, &frame);
    ASSERT_TRUE(build->wait(120000));
    EXPECT_FALSE(build->success);
    EXPECT_EQ(build->profile().contentChecksum, profile.contentChecksum);
}

TEST_F(ZEThreadTest, AStopBeforeOrDuringTheJobEndsItWithoutSuccess) {
    // Asked before it runs: nothing is done.
    std::unique_ptr<ZEThread> early = job(ZEThread::BuildProfile);
    early->requestStop();
    early->startWithSource(&area);
    ASSERT_TRUE(early->wait(120000));
    EXPECT_FALSE(early->success);
    EXPECT_EQ(early->profile().contentChecksum, profile.contentChecksum);

    // Asked while it runs: the job reports failure, and the queued signals of the stopped job reach the
    // owner before stopThread returns.
    Image large;
    makeFlatFrame(large, 640, 480, 9);
    OutputDouble output;
    QObject owner;
    std::unique_ptr<ZEThread> running = job(ZEThread::FilterAll);
    std::atomic<int> emitted{0};
    int prepared = 0;
    // Once the tuning step is done, the filter step waits at its first stage for the stop, however the
    // threads are scheduled.
    HeldJobThreads held(false);
    QObject::connect(
        running.get(), &ZEThread::finishedPreparingProfileInBG, running.get(),
        [&] {
            held.hold();
            ++emitted;
        },
        Qt::DirectConnection);
    QObject::connect(
        running.get(), &ZEThread::finishedPreparingProfileInBG, &owner, [&] { ++prepared; },
        Qt::QueuedConnection);
    running->startFilterJob(&large, &output, 0, false, true, true, ZEThread::kNoTimeout);
    // The tuning step is done and its signal queued: stop the filter step.
    while (emitted.load() == 0 && running->isRunning()) std::this_thread::yield();
    ASSERT_EQ(emitted.load(), 1);
    stopThread(running.get(), &owner);
    EXPECT_TRUE(running->isFinished());
    EXPECT_FALSE(running->success);
    EXPECT_EQ(prepared, 1);
}

TEST_F(ZEThreadTest, TheJobLockIsWaitedForUpToTheTimeOutAndNeverReleasedByAJobThatDidNotTakeIt) {
    ASSERT_TRUE(jobLock().tryLock(0)); // held by this thread, as another job would hold it
    OutputDouble output;
    std::unique_ptr<ZEThread> filter = job(ZEThread::Filter);
    filter->startFilterJob(&frame, &output, 0, false, false, true, 0);
    ASSERT_TRUE(filter->wait(120000)); // ran at once, without the lock
    EXPECT_TRUE(filter->success);
    EXPECT_EQ(output.calls, 1);

    // Still this thread's: another thread cannot take it until it is given back.
    bool takenElsewhere = true;
    std::thread([&] { takenElsewhere = jobLock().tryLock(0); }).join();
    EXPECT_FALSE(takenElsewhere);
    jobLock().unlock();
    std::thread([&] {
        takenElsewhere = jobLock().tryLock(0);
        if (takenElsewhere) jobLock().unlock();
    }).join();
    EXPECT_TRUE(takenElsewhere);
}

TEST_F(ZEThreadTest, StageSharesAddUpToOne) {
    std::unique_ptr<ZEThread> thread = job(ZEThread::Filter);
    double spatial = -1.0;
    double temporal = -1.0;
    thread->estimateStageShares(400, 300, 400, 300, 0, &spatial, &temporal);
    EXPECT_GT(spatial, 0.0);
    EXPECT_GE(temporal, 0.0);
    EXPECT_DOUBLE_EQ(spatial + temporal, 1.0);
    thread->estimateStageShares(0, 0, 0, 0, 0, &spatial, &temporal);
    EXPECT_DOUBLE_EQ(spatial + temporal, 1.0);
    thread->estimateStageShares(400, 300, 400, 300, 0, nullptr, nullptr); // no outputs: nothing written
}

} // namespace
