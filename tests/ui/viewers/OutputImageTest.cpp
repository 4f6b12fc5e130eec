// The output image over real filter jobs: the flags and signals of a calculation, what the task's
// notifications do to it, and when a saved output counts as not saved.
#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "EngineTestSupport.h"
#include "app/ZEThread.h"
#include "app/ZITask.h"
#include "ui/viewers/FreqImage.h"
#include "ui/viewers/OutputImage.h"
#include "ui/viewers/ViewerServices.h"

namespace {

// Side in pixels of the square noisy frame; the successful cases check that the output's width
// matches it.
constexpr int64_t kSide = 64;
// Two minutes for the filter job's thread to finish; past that, filter() records a failure and
// still goes on to flush the posted events.
constexpr int kJobTimeoutMs = 120000;

// The fixture records the names of the output's four signals in the order they fire; take()
// returns and clears that record, so each check sees only what happened since the previous take().
class OutputImageTest : public testing::Test {
protected:
    // The frame's signature is updated after it is filled. Each connection captures its own name
    // as a QString, so the events list reads like the expected lists in the cases.
    OutputImageTest() : output(nullptr) {
        makeNoisyImage(frame, kSide, kSide, 7);
        frame.updateSignature();
        for (auto [signal, name] : {std::pair{&OutputImage::beforeImageChanged, "before"},
                                    std::pair{&OutputImage::imageChanged, "image"},
                                    std::pair{&OutputImage::notSavedChanged, "notSaved"},
                                    std::pair{&OutputImage::saveParamsChanged, "saveParams"}})
            QObject::connect(&output, signal, [this, name = QString::fromLatin1(name)] { events << name; });
    }

    // Runs the filter job with the output image on `source` and delivers its end as the task receives
    // it (queued on this thread), noting whether the image was up to date by then.
    bool filter(Image* source) {
        ZEThread job(ZEThread::Filter, measuredProfile(), BuiltInFilterSettings, nullptr);
        // A receiver on the test thread: with a queued connection, the lambda runs only when
        // posted events are delivered here, the way the task would see the job's end.
        QObject taskSide;
        bool ended = false;
        QObject::connect(
            &job, &QThread::finished, &taskSide,
            [&] {
                ended = true;
                // Records whether the result was already in place when the end was handled. This
                // is separate from the state checked after filter() returns.
                upToDateAtJobEnd = output.upToDate();
            },
            Qt::QueuedConnection);
        QSignalSpy done(&job, &QThread::finished);
        job.startFilterJob(source, &output, source->depthKind, false, false, true, ZEThread::kNoTimeout);
        // The spy's wait runs an event loop, and sendPostedEvents then delivers whatever is still
        // queued, including the job-end lambda. Both must happen before `ended` can be true.
        EXPECT_TRUE(done.wait(kJobTimeoutMs));
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(ended);
        return job.success;
    }
    QStringList take() {
        QStringList out = events;
        events.clear();
        return out;
    }

    ImageIO frame;
    OutputImage output;
    QStringList events;
    // Written by each filter() call. It keeps its value from the previous call only if the end is
    // never handled.
    bool upToDateAtJobEnd = false;
};

// The cases share one output, so each starts from the previous case's state. notSaved is announced
// only when it flips. "success" goes false to true and "again" stays true, so it is silent. The
// empty source fails and drops to false, and "after a failure" rises again.
TEST_F(OutputImageTest, CalculationsSetTheFlagsAndAnnounceTheChange) {
    Image empty;
    struct Case {
        const char* name;
        Image* source;
        bool ok;
        QStringList events;
    };
    const Case cases[] = {
        {"success", &frame, true, {"before", "image", "notSaved"}},
        {"again", &frame, true, {"before", "image"}},
        {"no pixels", &empty, false, {"before", "image", "notSaved"}},
        {"after a failure", &frame, true, {"before", "image", "notSaved"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filter(c.source), c.ok);
        EXPECT_EQ(take(), c.events);
        EXPECT_EQ(output.calculated(), c.ok);
        // notSaved, calculated and upToDate all follow the job's success: a failed calculation
        // leaves nothing unsaved.
        EXPECT_EQ(output.notSaved(), c.ok);
        EXPECT_EQ(output.upToDate(), c.ok);
        EXPECT_EQ(upToDateAtJobEnd, c.ok) << "the result is in place before the job's end is handled";
        const Image& image = output.image();
        EXPECT_EQ(image.allocated, c.ok);
        if (c.ok) {
            EXPECT_EQ(image.width, kSide);
            EXPECT_EQ(image.depthKind, frame.depthKind);
            EXPECT_FALSE(samePlanes(image, frame)); // filtered, not copied
        }
    }
}

TEST_F(OutputImageTest, AResultChangesTheFrontImageOnlyWhenTheEventLoopTakesItIn) {
    NoiseProfile profile;
    profile = measuredProfile();
    FilterSettings settings = BuiltInFilterSettings;
    FilterEngine engine;
    wireEngine(engine, &profile, &settings);
    // Delivers only the meta-call events posted to the output, which is how a calculation's result
    // reaches it. Other posted events stay queued.
    auto deliver = [&] { QCoreApplication::sendPostedEvents(&output, QEvent::MetaCall); };

    // calculate returns once the result is computed, but the output announces nothing and shows no
    // image until delivery.
    ASSERT_TRUE(output.calculate(engine, &frame, frame.depthKind));
    EXPECT_TRUE(take().isEmpty());
    EXPECT_FALSE(output.upToDate());
    EXPECT_FALSE(output.image().allocated);
    deliver();
    EXPECT_EQ(take(), (QStringList{"before", "image", "notSaved"}));
    ASSERT_TRUE(output.upToDate());

    // A viewer keeps drawing the front image: another calculation fills the other one, and the
    // getters hand out the kept one until the change is announced.
    const Image* shown = &output.image();
    const uint32_t shownSignature = shown->signature;
    // The second calculation fills the other buffer. The getters keep returning the shown image,
    // whose pixels and signature stay untouched.
    ASSERT_TRUE(output.calculate(engine, &frame, frame.depthKind));
    EXPECT_EQ(&output.image(), shown);
    EXPECT_EQ(&output.outputImage(), shown);
    EXPECT_TRUE(shown->holdsPixels());
    EXPECT_EQ(shown->signature, shownSignature);
    EXPECT_TRUE(take().isEmpty());
    const Image* seenBefore = nullptr;
    const Image* seenAfter = nullptr;
    {
        const QMetaObject::Connection b = QObject::connect(&output, &OutputImage::beforeImageChanged,
                                                           [&] { seenBefore = &output.image(); });
        const QMetaObject::Connection a =
            QObject::connect(&output, &OutputImage::imageChanged, [&] { seenAfter = &output.image(); });
        deliver();
        QObject::disconnect(b);
        QObject::disconnect(a);
    }
    EXPECT_EQ(take(), (QStringList{"before", "image"}));
    // The buffers swap between the two signals: beforeImageChanged still sees the old front image
    // and imageChanged sees the new one.
    EXPECT_EQ(seenBefore, shown);
    EXPECT_NE(seenAfter, shown);
    EXPECT_EQ(&output.image(), seenAfter);

    // A reset while a result is on its way drops it.
    ASSERT_TRUE(output.calculate(engine, &frame, frame.depthKind));
    output.onFilterParamsChanged(false);
    // The reset announces at once. The result already posted is then delivered without any event
    // and leaves the image empty.
    EXPECT_EQ(take(), (QStringList{"before", "image", "notSaved"}));
    deliver();
    EXPECT_TRUE(take().isEmpty());
    EXPECT_FALSE(output.image().allocated);
    EXPECT_FALSE(output.calculated());
}

// copyInfoFrom takes the source's description (size, depth, sample size, mono, scan type, gamma)
// but no pixels. The target starts allocated at 8x8 in 32-bit float with a JPEG source kind, to
// show that the copy drops its planes and ends with kSourceNone.
TEST(OutputImageInfoTest, APlainImageGivesItsDescriptionWithoutPixels) {
    Image source;
    makeNoisyImage(source, 40, 30, 3);
    source.scanType = kScanFields;
    source.gammaKind = kGammaLinear;
    ImageIO target;
    ASSERT_TRUE(target.allocate(8, 8, kDepth32f, true, false));
    target.sourceKind = kSourceJpeg;
    target.copyInfoFrom(source);
    EXPECT_FALSE(target.holdsPixels());
    EXPECT_EQ(target.planes[0], nullptr);
    EXPECT_EQ(target.sourceKind, kSourceNone);
    EXPECT_EQ(target.width, 40);
    EXPECT_EQ(target.height, 30);
    EXPECT_EQ(target.depthKind, source.depthKind);
    EXPECT_EQ(target.bytesPerSample, source.bytesPerSample);
    EXPECT_EQ(target.mono, source.mono);
    EXPECT_EQ(target.scanType, kScanFields);
    EXPECT_EQ(target.gammaKind, kGammaLinear);
}

// Each case first runs a successful calculation. A background change leaves image and events
// alone. Only the source change also announces saveParams, and after the loop the path set here is
// empty.
TEST_F(OutputImageTest, TheTasksNotificationsEmptyTheImageUnlessTheChangeWasInTheBackground) {
    output.setSaveParams(QStringLiteral("/tmp/out.tif"));
    struct Case {
        const char* name;
        std::function<void()> notify;
        bool emptied;
        QStringList events;
    };
    const Case cases[] = {
        {"background profile change", [&] { output.onFilterParamsChanged(true); }, false, {}},
        {"filter parameters",
         [&] { output.onFilterParamsChanged(false); },
         true,
         {"before", "image", "notSaved"}},
        {"source", [&] { output.onSrcImageChanged(); }, true, {"before", "image", "saveParams", "notSaved"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(filter(&frame));
        // Drops the calculation's own events and the saveParams event from setting the path.
        take();
        c.notify();
        EXPECT_EQ(take(), c.events);
        EXPECT_EQ(output.image().allocated, !c.emptied);
        EXPECT_EQ(output.calculated(), !c.emptied);
    }
    EXPECT_TRUE(output.savePath().isEmpty());
    // A reset with default parameters and nothing to release says nothing.
    output.reset();
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(OutputImageTest, UnchangedSaveParamsMarkNotSavedOnlyWhenTheFileChangedOnDisk) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.tif"));
    // Truncates on every write, so the second write fully replaces the first contents.
    auto write = [&](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // Each value comes with a Set flag. The test marks path and param1 as given.
    OutputImage::SaveParams params;
    params.path = path;
    params.pathSet = true;
    params.param1 = 3;
    params.param1Set = true;

    // Before any result the parameters are only stored.
    EXPECT_TRUE(output.setSaveParams(params));
    EXPECT_EQ(take(), QStringList{"saveParams"});
    EXPECT_FALSE(output.notSaved());
    EXPECT_EQ(output.saveParam1(), 3);

    ASSERT_TRUE(filter(&frame));
    write("first");
    // Marks the output saved after the file was written, so the file on disk matches what was
    // saved.
    output.markSaved();
    take();
    EXPECT_FALSE(output.notSaved());
    output.setSaveParams(params); // the same values, the file as saved
    EXPECT_TRUE(take().isEmpty());
    EXPECT_FALSE(output.notSaved());

    // Different contents on disk with unchanged parameters make the output count as not saved.
    // Only notSaved is announced.
    write("overwritten by someone else");
    output.setSaveParams(params);
    EXPECT_EQ(take(), QStringList{"notSaved"});
    EXPECT_TRUE(output.notSaved());

    // Changed values on a calculated output: not saved again, and the parameters announced.
    output.markSaved();
    take();
    params.param2 = 9;
    params.param2Set = true;
    // A new param2 on a calculated output announces saveParams before notSaved.
    output.setSaveParams(params);
    EXPECT_EQ(take(), (QStringList{"saveParams", "notSaved"}));
    EXPECT_EQ(output.saveParam2(), 9);
}

// A 2 x 2 uncompressed 24-bit BMP file.
QByteArray tinyBmp() {
    // Appends the lowest `bytes` bytes of v, least significant first.
    auto put = [](QByteArray& b, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    QByteArray b("BM");
    put(b, 70, 4);
    put(b, 0, 4);
    put(b, 54, 4);
    for (uint32_t v : {40u, 2u, 2u}) put(b, v, 4);
    put(b, 1, 2);
    put(b, 24, 2);
    for (int i = 0; i < 6; ++i) put(b, 0, 4);
    b.append(QByteArray(16, '\x40')); // two rows of two pixels, padded to 8 bytes
    return b;
}

// installViewerImages replaces the task's image makers, so the previous makers are saved here and
// put back at the end for later tests.
TEST_F(OutputImageTest, OnceInstalledTheTaskMakesTheViewersImagesAndKeepsTheSavePathOfANewSource) {
    const TaskImageMakers before = taskImageMakers();
    installViewerImages();
    installViewerImages(); // a second call changes nothing
    {
        ZITask task;
        EXPECT_NE(dynamic_cast<OutputImage*>(&task.outputImage()), nullptr);
        EXPECT_NE(dynamic_cast<FreqImage*>(&task.frequencyImage()), nullptr);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shot.bmp"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(tinyBmp());
        file.close();
        ASSERT_EQ(task.openImage(path, false).code, kImageFileOk);
        // Opening a source gives the output a save path in the source's directory that starts with
        // the source's base name.
        EXPECT_TRUE(task.outputImage().savePath().startsWith(dir.filePath(QStringLiteral("shot"))));
    }
    taskImageMakers() = before;
}

} // namespace
