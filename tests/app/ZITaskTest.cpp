// The editing task: preset variants (numbering, removal), the frame window at the clip's ends, profile
// change notifications (edit brackets, a vetoed automatic profile), and jobs (a new job stops the running
// one, and nothing of the stopped job reaches the new one, the progress phase), and profile files (the
// noise-sample option, old profiles rebuilt from their sample).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <QFile>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "CraftedProfile.h"
#include "EngineTestSupport.h"
#include "app/Options.h"
#include "app/ZITask.h"

namespace {

// The calls of one signal, with their arguments.
template <class... A> class Calls {
public:
    template <class Signal> Calls(ZITask* task, Signal signal) {
        QObject::connect(task, signal, [this](A... args) { calls_.emplace_back(args...); });
    }
    int count() const { return static_cast<int>(calls_.size()); }
    const std::tuple<std::decay_t<A>...>& operator[](int i) const { return calls_[static_cast<size_t>(i)]; }

private:
    std::vector<std::tuple<std::decay_t<A>...>> calls_;
};

// A task whose job threads' engines answer to a stop check of the test's.
class CheckedTask : public ZITask {
public:
    TerminateNotifier* jobNotifier = nullptr;

protected:
    ZEThread* createThread(ZEThread::Funcs code) override {
        ZEThread* thread = ZITask::createThread(code);
        thread->engine().terminateNotifier = jobNotifier;
        return thread;
    }
};

class ZITaskTest : public testing::Test {
protected:
    ZITaskTest() {
        for (int i = 0; i < ZITask::kFrames; ++i) {
            frames.push_back(std::make_unique<ImageIO>());
            makeImage(*frames.back(), 160, 128, kTestNoiseSigma, 30 + static_cast<uint32_t>(i),
                      [](int64_t, int64_t, int k) { return 90.0f + 30.0f * k; });
        }
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[i].get();
        task = std::make_unique<CheckedTask>();
        task->setSourceFrames(pointers);
        task->setProfile(measuredProfile(), QStringLiteral("test profile"));
    }

    // Runs the task's queued calls until the job thread is gone.
    void finishJob() {
        while (task->jobThread() != nullptr) {
            task->jobThread()->wait();
            QCoreApplication::sendPostedEvents();
        }
    }

    ScopedApplication application;
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<CheckedTask> task;
};

TEST_F(ZITaskTest, NewVariantNumbersFollowTheHighestOrFillTheLowestGap) {
    struct Case {
        std::vector<int64_t> used;
        int64_t expected;
    };
    const Case cases[] = {{{1, 2}, 3}, {{2, 9}, 1}, {{1, 3, 9}, 2}, {{1, 2, 3, 9}, 4}, {{1}, 2}};
    for (const Case& c : cases) {
        ZITask fresh;
        PresetVariant model;
        for (size_t k = 0; k < c.used.size(); ++k) {
            if (k > 0) fresh.addPresetVariant(model, false);
            fresh.variant(static_cast<int>(k)).setNumber(c.used[k]);
        }
        EXPECT_EQ(fresh.newPresetVariantNumber(), c.expected) << c.used.size() << " variants";
    }
}

TEST_F(ZITaskTest, RemovingTheCurrentVariantActivatesTheHighestOtherFirst) {
    PresetVariant model;
    task->addPresetVariant(model, false);
    task->addPresetVariant(model, false);
    for (int k = 0; k < 3; ++k) task->variant(k).setNumber(k + 1);
    task->activatePresetVariant(1, false);
    ASSERT_EQ(task->variantCount(), 3);

    Calls<ZITask*, int, int> activated(task.get(), &ZITask::presetVariantActivated);
    Calls<ZITask*, int> removed(task.get(), &ZITask::presetVariantRemoved);
    task->removePresetVariant(1);
    ASSERT_EQ(activated.count(), 1);
    EXPECT_EQ(std::get<1>(activated[0]), 1);
    EXPECT_EQ(std::get<2>(activated[0]), 2); // the highest other one
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(task->variantCount(), 2);
    EXPECT_EQ(task->currentVariantIndex(), 1); // moved down one place
    EXPECT_EQ(task->currentVariant().number(), 3);
    EXPECT_EQ(task->variant(0).number(), 1);
    EXPECT_EQ(task->previousVariantIndex(), -1); // it was the removed one

    task->removePresetVariant(0);
    task->removePresetVariant(0); // one variant left: nothing happens
    EXPECT_EQ(task->variantCount(), 1);
    EXPECT_EQ(task->currentVariant().number(), 3);
}

TEST_F(ZITaskTest, SwitchingVariantsCarriesTheSharedViewStateOver) {
    // The variant left behind differs from the one activated in every byte.
    FilterSettings left = BuiltInFilterSettings;
    for (size_t i = 0; i < sizeof left; ++i) left.bytes()[i] = static_cast<uint8_t>(~left.bytes()[i]);
    PresetVariant model;
    task->addPresetVariant(model, false);
    ASSERT_EQ(task->currentVariantIndex(), 1);
    task->variant(1).setSettings(left, true);
    task->variant(0).setSettings(BuiltInFilterSettings, true);
    task->activatePresetVariant(0, false);
    const uint8_t* const taken = task->currentVariant().currentSettings().bytes();

    // Each range whole, and not a byte beyond it.
    const struct {
        const char* what;
        size_t first;
        size_t last;
    } shared[] = {{"collapsed groups of the spatial panels", 172, 204},
                  {"collapsed groups of the temporal panel", 240, 256},
                  {"selected settings tab", 264, 267},
                  {"collapsed mix-with-original group", 288, 295}};
    std::vector<bool> inside(sizeof(FilterSettings), false);
    for (const auto& range : shared) {
        for (size_t i = range.first; i <= range.last; ++i) {
            inside[i] = true;
            EXPECT_EQ(taken[i], left.bytes()[i]) << range.what << ", byte " << i;
        }
    }
    for (size_t i = 0; i < sizeof(FilterSettings); ++i) {
        if (!inside[i]) {
            EXPECT_EQ(taken[i], BuiltInFilterSettings.bytes()[i]) << "byte " << i;
        }
    }
}

TEST_F(ZITaskTest, TheFrameWindowHasNullsBeyondTheClipsEnds) {
    struct Case {
        int64_t current;
        int64_t radius;
        int64_t firstFrame; // frame of window entry 0 (may lie outside)
        bool missing;
    };
    const Case cases[] = {{8, 5, 3, true}, {5, 5, 0, false}, {0, 2, -2, true}, {10, 0, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        task->setCurrentFrameIndex(c.current);
        ImageIO* window[11] = {};
        bool missing = false;
        task->getFrameWindow(window, &missing, c.radius);
        EXPECT_EQ(missing, c.missing);
        for (int64_t k = 0; k <= 2 * c.radius; ++k) {
            const int64_t i = c.firstFrame + k;
            EXPECT_EQ(window[k], i >= 0 && i < ZITask::kFrames ? task->frame(i) : nullptr) << k;
        }
    }
    // The working frame is the task's copy of frame 5.
    EXPECT_EQ(task->frame(5), &task->workingImage());
    EXPECT_EQ(task->workingImage().signature, frames[5]->signature);
}

TEST_F(ZITaskTest, AnEditBracketGivesOneNotificationAndHeldNotificationsNone) {
    Calls<ZITask*, bool, bool, bool, bool, bool> changed(task.get(), &ZITask::profileChanged);
    task->beginProfileEdit();
    for (int point = 0; point < 3; ++point) task->setProfileCurvePoint(0, point, 1.5f, true, false, false);
    task->beginProfileEdit();
    task->endProfileEdit(true); // inner end: nothing yet
    EXPECT_EQ(changed.count(), 0);
    task->endProfileEdit(true);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(std::get<1>(changed[0])); // data changed
    EXPECT_TRUE(std::get<4>(changed[0])); // the modified flag went on
    EXPECT_TRUE(task->profileModified());

    task->endProfileEdit(true); // unbalanced end: ignored

    // A point set by hand starts afresh: no measurement, no clipping mark, neutral level factors.
    NoiseProfile measured;
    measured = task->profile();
    const float factors[5] = {2, 2, 2, 2, 2};
    measured.equalizer.curves[2][4].addMeasurement(1.2f, factors, true, 0);
    task->setProfile(measured, QStringLiteral("measured"));
    const EqualizerPoint point = task->setProfileCurvePoint(2, 4, 3.5f, true, true, false);
    EXPECT_EQ(point.count, 0);
    EXPECT_EQ(point.clipped, 0);
    EXPECT_EQ(point.userSet, 1);
    EXPECT_EQ(point.outOfRange, 1);
    EXPECT_FLOAT_EQ(point.value, 3.5f);
    EXPECT_FLOAT_EQ(point.levelFactors[0], 1.0f);
    EXPECT_EQ(std::memcmp(&point, &task->profile().equalizer.curves[2][4], sizeof point), 0);
    const auto notified = changed.count();

    task->profileNotifyHold = 1;
    task->setProfileCurvePoint(1, 0, 2.0f, true, false, false);
    task->profileNotifyHold = 0;
    EXPECT_EQ(changed.count(), notified);

    // Names and device texts: the bytes are cut at a whole character.
    task->setDeviceName(QString(60, QChar(0x00E9))); // two bytes each
    EXPECT_EQ(std::strlen(task->profile().deviceName), 50u);
    task->setDeviceModeText(QString(300, QChar(0x20AC))); // three bytes each
    EXPECT_EQ(std::strlen(task->profile().description), 498u);
}

TEST_F(ZITaskTest, AVetoedAutomaticProfileLeavesTheProfileAlone) {
    const auto statistics = [&] {
        const NoiseStatistics* s = task->profile().statistics;
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(s),
                                    reinterpret_cast<const uint8_t*>(s + 6));
    };
    const std::vector<uint8_t> before = statistics();
    Calls<ZITask*, bool, bool, bool, bool, bool> changed(task.get(), &ZITask::profileChanged);
    Calls<ZITask*, bool> built(task.get(), &ZITask::finishedBuildProfile);
    int asked = 0;
    const QMetaObject::Connection veto = QObject::connect(task.get(), &ZITask::finishedFindBuildAndTune,
                                                          [&](int32_t, QRect area, bool& applyProfile) {
                                                              ++asked;
                                                              EXPECT_GT(area.width(), 0);
                                                              applyProfile = false;
                                                          });
    task->findBuildAndTune(task->frame(5), false);
    finishJob();
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(built.count(), 1);
    EXPECT_TRUE(std::get<1>(built[0]));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(statistics(), before);
    EXPECT_FALSE(task->profileModified());

    // Not vetoed: the profile is the job's, and named after the source.
    QObject::disconnect(veto);
    task->findBuildAndTune(task->frame(5), false);
    finishJob();
    ASSERT_EQ(built.count(), 2);
    EXPECT_TRUE(std::get<1>(built[1]));
    EXPECT_NE(statistics(), before);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(task->profileModified());
    EXPECT_TRUE(task->profileName().endsWith(QStringLiteral(".dnp")));
}

// Holds a job's first stop checks until the job is asked to stop, then answers "stop"; the next job's
// checks pass. The held job can then never end before the test stops it, however the threads run.
class HeldUntilStopped : public TerminateNotifier {
public:
    std::atomic<ZEThread*> job{nullptr};
    std::atomic<bool> held{false};

    bool shouldStop() override {
        if (released_.load()) return false;
        held.store(true);
        for (;;) {
            ZEThread* j = job.load();
            if (j != nullptr && j->stopWasRequested()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // polls for the request
        }
        released_.store(true);
        return true;
    }

private:
    std::atomic<bool> released_{false};
};

TEST_F(ZITaskTest, ANewJobStopsTheRunningOneWhoseEndNeverReachesTheNewOne) {
    Calls<ZITask*, bool> built(task.get(), &ZITask::finishedBuildProfile);
    Calls<ZITask*, bool> tuned(task.get(), &ZITask::finishedAutoFineTune);
    Calls<int32_t> before(task.get(), &ZITask::beforeThreadTerminated);
    HeldUntilStopped hold;
    task->jobNotifier = &hold;
    task->findBuildAndTune(task->frame(5), false);
    ZEThread* first = task->jobThread();
    ASSERT_NE(first, nullptr);
    hold.job.store(first);
    EXPECT_TRUE(task->isBuildingProfile());
    // The first job is stopped inside its run, not before it began.
    while (!hold.held.load() && !first->isFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(hold.held.load());

    task->autoFineTune(task->frame(5));
    // The first job was stopped and its end delivered before the new one started: it failed.
    ASSERT_EQ(before.count(), 1);
    EXPECT_EQ(std::get<0>(before[0]), ZEThread::FindBuildAndTune);
    ASSERT_EQ(built.count(), 1);
    EXPECT_FALSE(std::get<1>(built[0]));
    ASSERT_NE(task->jobThread(), nullptr);
    EXPECT_EQ(task->currentJobCode(), ZEThread::AutoFineTune);

    finishJob();
    EXPECT_EQ(built.count(), 1); // nothing more of the first job
    ASSERT_EQ(tuned.count(), 1);
    EXPECT_TRUE(std::get<1>(tuned[0]));
    EXPECT_EQ(task->jobThread(), nullptr);
    EXPECT_EQ(task->jobProgress(), 0.0);

    // A job stopped without a new one reports failure too.
    task->autoFineTune(task->frame(5));
    task->stopJob(true);
    finishJob();
    ASSERT_EQ(tuned.count(), 2);
    EXPECT_FALSE(std::get<1>(tuned[1]));
}

TEST_F(ZITaskTest, GammaAppliesToFloatFramesOnly) {
    Calls<> gamma(task.get(), &ZITask::gammaChanged);
    const uint32_t before = task->workingImage().signature;
    task->setGamma(true); // 8-bit frames: nothing
    EXPECT_EQ(gamma.count(), 0);
    EXPECT_EQ(task->workingImage().signature, before);
    EXPECT_EQ(task->workingImage().gammaKind, kGammaAsSupplied);
}

// A 24-bit BMP of 2 x 2 pixels, written byte by byte.
std::vector<uint8_t> tinyBmp() {
    std::vector<uint8_t> b(54 + 2 * 8, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 2);
    b[26] = 1;
    b[28] = 24;
    for (size_t i = 54; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
    return b;
}

TEST_F(ZITaskTest, OpeningAnImageTakesItsPathStampsAndModeAndAFailureLeavesNoSource) {
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shot.bmp"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const std::vector<uint8_t> bytes = tinyBmp();
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    ZephraVideoOptions options(1, 0);
    options.defaultImageName = QStringLiteral("_clean");
    options.defaultImageKind = kFileKindTiff;
    appOptions = &options;

    // Open mode 2 follows the file's depth (8-bit: 0); 3 always asks for kind 2.
    const struct {
        int32_t openMode;
        bool headerOnly;
        int32_t inputDataMode;
    } cases[] = {{2, false, 0}, {3, false, 2}, {1, true, 1}};
    for (const auto& c : cases) {
        options.imageOpenMode = c.openMode;
        const ImageFileStatus status = task->openImage(path, c.headerOnly);
        EXPECT_EQ(status.code, kImageFileOk);
        EXPECT_EQ(task->sourceName(false), QStringLiteral("shot.bmp"));
        EXPECT_EQ(task->outputImage().savePath(), dir.filePath(QStringLiteral("shot_clean.tif")));
        EXPECT_EQ(task->inputDataMode, c.inputDataMode) << "open mode " << c.openMode;
        EXPECT_EQ(task->thumbnail().stamps().size, 70);
        EXPECT_EQ(task->workingImage().width, 2);
        EXPECT_EQ(task->workingImage().headerOnly, c.headerOnly);
    }

    const ImageFileStatus missing = task->openImage(dir.filePath(QStringLiteral("gone.bmp")), false);
    EXPECT_EQ(missing.code, kImageFileMissing);
    EXPECT_EQ(task->sourceName(false), QStringLiteral("n/a"));
    EXPECT_EQ(task->thumbnail().stamps().size, 0);

    // A 16-bit file passes the reader's checks but is not decoded by it: not loaded, as a refused one.
    const QString sixteen = dir.filePath(QStringLiteral("sixteen.bmp"));
    {
        std::vector<uint8_t> bytes = tinyBmp();
        bytes[28] = 16;
        QFile f(sixteen);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    task->openImage(path, false);
    for (bool headerOnly : {false, true}) {
        const ImageFileStatus undecoded = task->openImage(sixteen, headerOnly);
        EXPECT_EQ(undecoded.code, kImageFileNotDecoded);
        EXPECT_EQ(task->sourceName(false), QStringLiteral("n/a"));
        EXPECT_FALSE(task->workingImage().headerOnly);
        EXPECT_EQ(task->workingImage().width, 0);
        EXPECT_EQ(task->thumbnail().stamps().size, 0);
    }
    appOptions = nullptr;
}

// A job that stops at numbered points of its run until the test lets it pass them.
class PacedJob : public ZEThread {
public:
    using ZEThread::ZEThread;
    enum Point { Started = 1, InFirstStep, BetweenSteps, InSecondStep, InSecondaryStep };

    void waitUntilAt(int point) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return at_ == point; });
    }
    void pass(int point) {
        const std::lock_guard<std::mutex> lock(mutex_);
        passed_ = point;
        changed_.notify_all();
    }

protected:
    // Two phase-1 steps of one unit each, as the profile jobs run them, then a phase-2 step.
    void run() override {
        setProgressTotals(2, 1);
        stopAt(Started);
        beginStep(1, 1);
        stopAt(InFirstStep);
        endStep();
        stopAt(BetweenSteps);
        beginStep(1, 1);
        stopAt(InSecondStep);
        endStep();
        beginStep(2, 1);
        stopAt(InSecondaryStep);
        endStep();
    }

private:
    void stopAt(int point) {
        std::unique_lock<std::mutex> lock(mutex_);
        at_ = point;
        changed_.notify_all();
        changed_.wait(lock, [&] { return passed_ >= point; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int at_ = 0;
    int passed_ = 0;
};

class PacedTask : public ZITask {
public:
    PacedJob* job = nullptr;

protected:
    ZEThread* createThread(ZEThread::Funcs code) override {
        job = new PacedJob(code, profile(), currentVariant().currentSettings(), nullptr);
        return job;
    }
};

TEST_F(ZITaskTest, ThePrimaryProgressPhaseIsThatOfTheRunningStepOnly) {
    PacedTask paced;
    EXPECT_FALSE(paced.isPrimaryProgressPhase()); // no job
    paced.autoFineTune(task->frame(5));
    ASSERT_NE(paced.job, nullptr);
    PacedJob& job = *paced.job;

    // Only inside a phase-1 step, not a phase-2 one; a stop request does not end it.
    const struct {
        PacedJob::Point point;
        bool primary;
        bool askToStop;
    } cases[] = {{PacedJob::Started, false, false},
                 {PacedJob::InFirstStep, true, false},
                 {PacedJob::BetweenSteps, false, false},
                 {PacedJob::InSecondStep, true, true},
                 {PacedJob::InSecondaryStep, false, false}};
    for (const auto& c : cases) {
        job.waitUntilAt(c.point);
        if (c.askToStop) paced.stopJob(false);
        EXPECT_EQ(paced.isPrimaryProgressPhase(), c.primary) << "at point " << c.point;
        EXPECT_LT(paced.jobProgress(), 1.0);
        job.pass(c.point);
    }
    // Ended, its end not yet delivered: no phase.
    job.wait();
    EXPECT_FALSE(paced.isPrimaryProgressPhase());
    while (paced.jobThread() != nullptr) QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(paced.isPrimaryProgressPhase());
}

// A profile of the test frames with the noise sample of a flat area.
std::unique_ptr<NoiseProfile> sampledProfile(const Image& frame) {
    auto profile = std::make_unique<NoiseProfile>();
    *profile = measuredProfile();
    Image area;
    frame.copyRect(16, 16, 64, 64, area, kDepth8u);
    NoiseProfile::storeNoiseSample(*profile, area);
    profile->refreshChecksum();
    return profile;
}

TEST_F(ZITaskTest, ASavedProfileKeepsItsNoiseSampleOnlyWhenTheOptionSaysSo) {
    const std::unique_ptr<NoiseProfile> sampled = sampledProfile(*frames[0]);
    ASSERT_EQ(sampled->hasNoiseSample, 1);
    task->setProfile(*sampled, QStringLiteral("sampled"));
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ZephraVideoOptions options(1, 0);
    appOptions = &options;

    // With the option on first: the task's profile keeps its sample either way.
    for (const bool store : {true, false}) {
        SCOPED_TRACE(store ? "stored" : "not stored");
        options.storeNModelImage = store;
        const QString path = dir.filePath(store ? QStringLiteral("with.dnp") : QStringLiteral("without.dnp"));
        EXPECT_EQ(task->saveProfile(path), 0);
        EXPECT_EQ(task->profileName(), path);
        EXPECT_EQ(task->profile().hasNoiseSample, 1);

        EXPECT_EQ(task->loadProfile(path, false, false), 0);
        const NoiseProfile& loaded = task->profile();
        EXPECT_EQ(loaded.hasNoiseSample, store ? 1 : 0);
        EXPECT_EQ(std::memcmp(loaded.statistics, sampled->statistics, sizeof loaded.statistics), 0);
        if (store && loaded.hasNoiseSample) {
            EXPECT_EQ(loaded.sampleWidth, 64);
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(loaded.samplePlaneSizes[k], sampled->samplePlaneSizes[k]);
                EXPECT_EQ(std::memcmp(loaded.samplePlanes[k], sampled->samplePlanes[k],
                                      static_cast<size_t>(loaded.samplePlaneSizes[k])),
                          0);
            }
        }
    }
    appOptions = nullptr;
}

// Asks every engine run to stop.
class AlwaysStop : public TerminateNotifier {
public:
    bool shouldStop() override { return true; }
};

TEST_F(ZITaskTest, AnOldProfileIsRebuiltFromItsSampleOrResetWhenThatFails) {
    const std::unique_ptr<NoiseProfile> sampled = sampledProfile(*frames[0]);
    ASSERT_EQ(sampled->hasNoiseSample, 1);
    // An old layout keeps no statistics the filter can use: it asks to be rebuilt from its sample.
    Crafted file;
    file.code = "502";
    file.body = sampled.get();
    file.name = "Old camera";
    addSample(file, *sampled);
    file.metadata = CraftedPlane{5, {1, 2, 3, 4, 5}};
    const QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("old.dnp"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const Bytes bytes = file.build();
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    }
    const NoiseProfile fresh;
    AlwaysStop stop;
    Calls<ZITask*, bool, bool, bool, bool, bool> changed(task.get(), &ZITask::profileChanged);

    for (const bool rebuilds : {true, false}) {
        SCOPED_TRACE(rebuilds ? "rebuilt" : "not rebuilt");
        task->setProfile(measuredProfile(), QStringLiteral("before"));
        task->engine().terminateNotifier = rebuilds ? nullptr : &stop;
        const int notified = changed.count();
        const int result = task->loadProfile(path, false, false);
        task->engine().terminateNotifier = nullptr;

        const NoiseProfile& p = task->profile();
        ASSERT_EQ(changed.count(), notified + 1);
        EXPECT_TRUE(std::get<1>(changed[notified])); // data changed
        EXPECT_TRUE(std::get<3>(changed[notified])); // loaded from a file
        EXPECT_EQ(p.cameraMetadata.size, 0u);        // emptied either way
        EXPECT_NE(std::memcmp(p.statistics, measuredProfile().statistics, sizeof p.statistics), 0);
        EXPECT_STREQ(p.deviceName, "Old camera");
        if (rebuilds) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(p.ready, 1);
            EXPECT_EQ(p.hasNoiseSample, 1);
            EXPECT_NE(std::memcmp(p.statistics, fresh.statistics, sizeof p.statistics), 0); // measured
            EXPECT_EQ(task->profileName(), path);
            EXPECT_FALSE(task->profileModified());
        } else {
            EXPECT_EQ(result, ZITask::kProfileNotRebuilt);
            EXPECT_EQ(p.ready, 0);
            EXPECT_EQ(p.hasNoiseSample, 0);
            EXPECT_EQ(std::memcmp(p.statistics, fresh.statistics, sizeof p.statistics), 0);
            EXPECT_EQ(std::memcmp(p.equalizer.curves, fresh.equalizer.curves, sizeof p.equalizer.curves), 0);
            EXPECT_EQ(task->profileName(), QStringLiteral("before"));
        }
    }
}

} // namespace
