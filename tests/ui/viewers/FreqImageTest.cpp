// The frequency-image cache driven as the editor pages drive it, over real frequency jobs on small noisy
// frames: what each request answers, when jobs start and how their ends are reported.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>

#include <memory>

#include "EngineTestSupport.h"
#include "plat/Heap.h"
#include "ui/viewers/FreqImage.h"

namespace {

constexpr int64_t kSide = 64;
constexpr int kJobTimeoutMs = 120000;

QString pair(FreqImage::Channel c, FreqImage::Mode m) {
    return QStringLiteral("%1/%2").arg(static_cast<int>(c)).arg(static_cast<int>(m));
}

// A noisy frame with its signature computed, as the task's frames have.
void makeFrame(Image& image, uint32_t seed) {
    makeNoisyImage(image, kSide, kSide, seed);
    image.updateSignature();
}

class FreqImageTest : public testing::Test {
protected:
    FreqImageTest() {
        makeFrame(source, 1);
        freq = std::make_unique<FreqImage>(&source);
        freq->setSrcImage(&source);
        record(freq.get());
    }

    void record(FreqImage* f) {
        QObject::connect(
            f, &FreqImage::freqImageChanged,
            [this](FreqImage::Channel c, FreqImage::Mode m, const ImageWithLevels* image) {
                events << QStringLiteral("changed %1 %2").arg(pair(c, m), image ? "image" : "null");
            });
        QObject::connect(f, &FreqImage::inProgressChanged, [this](FreqImage::Channel c, FreqImage::Mode m) {
            events << "progress " + pair(c, m);
        });
        QObject::connect(f, &FreqImage::allocateFailed, [this](FreqImage::Channel c, FreqImage::Mode m) {
            events << "failed " + pair(c, m);
        });
        QObject::connect(f, &FreqImage::beforeCalculationStarted, [this] { events << "started"; });
        QObject::connect(f, &FreqImage::afterCalculationFinished, [this] { events << "finished"; });
    }

    // Waits for the running job's end to be delivered; the events up to then, cleared.
    QStringList runToEnd() {
        QSignalSpy finished(freq.get(), &FreqImage::afterCalculationFinished);
        EXPECT_TRUE(finished.wait(kJobTimeoutMs));
        return take();
    }
    QStringList take() {
        QStringList out = events;
        events.clear();
        return out;
    }
    // Requests and computes the pair; the entry afterwards.
    const ImageWithLevels* compute(FreqImage::Channel c, FreqImage::Mode m) {
        freq->requestFreqImage(c, m);
        EXPECT_TRUE(freq->startCalculation(c, m));
        runToEnd();
        return freq->freqImage(c, m);
    }

    Image source;
    std::unique_ptr<FreqImage> freq;
    QStringList events;
};

TEST_F(FreqImageTest, RequestsAnswerAtOnceAndJobsDeliverEveryChannel) {
    // Channel 0 is nobody's: nothing happens.
    freq->requestFreqImage(FreqImage::NoChannel, FreqImage::Preview);
    EXPECT_FALSE(freq->startCalculation(FreqImage::NoChannel, FreqImage::Preview));
    EXPECT_TRUE(take().isEmpty());

    struct Case {
        FreqImage::Channel channel;
        FreqImage::Mode mode;
    };
    for (const Case c :
         {Case{FreqImage::Y, FreqImage::Preview}, Case{FreqImage::Cr, FreqImage::Profile},
          Case{FreqImage::Cb, FreqImage::Preview}, Case{FreqImage::Assist, FreqImage::Profile}}) {
        const QString p = pair(c.channel, c.mode);
        SCOPED_TRACE(p.toStdString());
        // Never computed: null, then a job that reports its start and its end.
        freq->requestFreqImage(c.channel, c.mode);
        EXPECT_EQ(take(), QStringList{"changed " + p + " null"});
        ASSERT_TRUE(freq->startCalculation(c.channel, c.mode));
        EXPECT_TRUE(freq->isCalculating());
        EXPECT_FALSE(freq->startCalculation(c.channel, c.mode)); // one job at a time
        EXPECT_EQ(take(), (QStringList{"started", "progress " + p}));
        EXPECT_EQ(runToEnd(), (QStringList{"changed " + p + " image", "progress " + p, "finished"}));
        EXPECT_FALSE(freq->isCalculating());

        const ImageWithLevels* entry = freq->freqImage(c.channel, c.mode);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->width, kSide);
        EXPECT_EQ(entry->height, kSide);
        EXPECT_EQ(entry->depthKind, kDepth32f);
        float low[3];
        float high[3];
        entry->levels(low, high);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NE(low[k], ImageWithLevels::kLevelNotSet);
            EXPECT_LE(low[k], high[k]);
        }
        // Up to date: the entry at once, and nothing to start.
        freq->requestFreqImage(c.channel, c.mode);
        EXPECT_EQ(take(), QStringList{"changed " + p + " image"});
        EXPECT_FALSE(freq->startCalculation(c.channel, c.mode));
    }
    // The Assist entry shows the three single-plane images without a copy: distinct planes.
    const ImageWithLevels* assist = freq->freqImage(FreqImage::Assist, FreqImage::Profile);
    ASSERT_NE(assist, nullptr);
    EXPECT_NE(assist->planes[0], assist->planes[1]);
    EXPECT_NE(assist->planes[1], assist->planes[2]);

    // A new frame: every entry goes stale.
    makeFrame(source, 2);
    freq->setSrcImage(&source);
    freq->requestFreqImage(FreqImage::Assist, FreqImage::Profile);
    EXPECT_EQ(take(), QStringList{"changed 4/1 null"});
    EXPECT_NE(compute(FreqImage::Assist, FreqImage::Profile), nullptr);
}

TEST_F(FreqImageTest, AnotherPairDuringARunStopsItAndAnswersOnlyThatPair) {
    ASSERT_TRUE((freq->requestFreqImage(FreqImage::Y, FreqImage::Preview),
                 freq->startCalculation(FreqImage::Y, FreqImage::Preview)));
    take();
    freq->requestFreqImage(FreqImage::Cr, FreqImage::Preview);
    EXPECT_TRUE(take().isEmpty()); // answered when the job has stopped
    EXPECT_EQ(runToEnd(), (QStringList{"changed 2/0 null", "finished"}));
    // The interrupted entry stays pending: nothing to show, a job to start.
    EXPECT_EQ(freq->freqImage(FreqImage::Y, FreqImage::Preview), nullptr);
    EXPECT_TRUE(freq->startCalculation(FreqImage::Y, FreqImage::Preview));
    // A new source stops the job and waits: its end is delivered before setSrcImage returns.
    makeFrame(source, 3);
    freq->setSrcImage(&source);
    EXPECT_FALSE(freq->isCalculating());
    EXPECT_EQ(take(),
              (QStringList{"started", "progress 1/0", "changed 1/0 null", "progress 1/0", "finished"}));
    // So does stopCalculation(true); and destruction with a job running.
    ASSERT_TRUE(freq->startCalculation(FreqImage::Y, FreqImage::Preview));
    freq->stopCalculation(true);
    EXPECT_FALSE(freq->isCalculating());
    EXPECT_EQ(freq->freqImage(FreqImage::Y, FreqImage::Preview), nullptr);
    ASSERT_TRUE(freq->startCalculation(FreqImage::Y, FreqImage::Preview));
    freq.reset();
}

TEST_F(FreqImageTest, ADeniedReleaseKeepsItsEntryThroughTheNextJob) {
    ASSERT_NE(compute(FreqImage::Cb, FreqImage::Preview), nullptr);
    const ImageWithLevels* shown = compute(FreqImage::Y, FreqImage::Preview);
    ASSERT_NE(shown, nullptr);
    // The page showing Y denies its release; Cb has nobody to keep it.
    QObject::connect(freq.get(), &FreqImage::beforeRelease,
                     [](FreqImage::Channel c, FreqImage::Mode m, bool& deny) {
                         if (c == FreqImage::Y && m == FreqImage::Preview) deny = true;
                     });
    EXPECT_NE(compute(FreqImage::Cr, FreqImage::Preview), nullptr);
    EXPECT_EQ(freq->freqImage(FreqImage::Y, FreqImage::Preview), shown);
    EXPECT_EQ(freq->freqImage(FreqImage::Cb, FreqImage::Preview), nullptr);
    EXPECT_TRUE(freq->startCalculation(FreqImage::Cb, FreqImage::Preview)); // pending again
    runToEnd();
    // The kept entry is recomputed for a new frame of the same size in the planes it has.
    const void* plane = shown->planes[0];
    makeFrame(source, 6);
    freq->setSrcImage(&source);
    EXPECT_EQ(freq->freqImage(FreqImage::Y, FreqImage::Preview), nullptr);
    ASSERT_EQ(compute(FreqImage::Y, FreqImage::Preview), shown);
    EXPECT_EQ(shown->planes[0], plane);
}

TEST_F(FreqImageTest, ASourceWithoutPixelsReleasesEveryEntryWithoutAsking) {
    Image empty;
    Image dropped;
    makeFrame(dropped, 4);
    dropped.dropPixels();
    for (const Image* src : {static_cast<const Image*>(nullptr), static_cast<const Image*>(&empty),
                             static_cast<const Image*>(&dropped)}) {
        freq->setSrcImage(&source);
        ASSERT_NE(compute(FreqImage::Y, FreqImage::Profile), nullptr);
        int asked = 0;
        const QMetaObject::Connection c =
            QObject::connect(freq.get(), &FreqImage::beforeRelease,
                             [&](FreqImage::Channel, FreqImage::Mode, bool&) { ++asked; });
        freq->setSrcImage(src);
        QObject::disconnect(c);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(freq->freqImage(FreqImage::Y, FreqImage::Profile), nullptr);
        // Not pending: there is nothing to compute.
        EXPECT_FALSE(freq->startCalculation(FreqImage::Y, FreqImage::Profile));
        take();
        freq->requestFreqImage(FreqImage::Y, FreqImage::Profile);
        EXPECT_EQ(take(), QStringList{"changed 1/1 null"});
    }
}

// Requests of an entry's float planes (or more) fail while the hooks are installed.
bool failEntryPlanes(std::size_t bytes) {
    return bytes >= static_cast<std::size_t>(kSide * kSide * sizeof(float));
}
void setHeapHooks(plat::AllocFailureHook hook) {
    plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, hook);
    plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, hook);
}

TEST_F(FreqImageTest, AnEntryThatCannotBeAllocatedReportsItAndStaysPending) {
    for (FreqImage::Channel channel : {FreqImage::Cr, FreqImage::Assist}) {
        freq->requestFreqImage(channel, FreqImage::Preview);
        take();
        setHeapHooks(&failEntryPlanes);
        const bool started = freq->startCalculation(channel, FreqImage::Preview);
        setHeapHooks(nullptr);
        EXPECT_FALSE(started);
        EXPECT_FALSE(freq->isCalculating());
        EXPECT_EQ(take(), (QStringList{"started", "failed " + pair(channel, FreqImage::Preview)}));
        EXPECT_NE(compute(channel, FreqImage::Preview), nullptr);
    }
}

TEST_F(FreqImageTest, FramesTooSmallToFilterStartNoJob) {
    makeNoisyImage(source, kMinFilterExtent - 1, kSide, 5);
    source.updateSignature();
    freq->setSrcImage(&source);
    freq->requestFreqImage(FreqImage::Y, FreqImage::Preview);
    EXPECT_FALSE(freq->startCalculation(FreqImage::Y, FreqImage::Preview));
    EXPECT_EQ(take(), QStringList{"changed 1/0 null"});
}

} // namespace
