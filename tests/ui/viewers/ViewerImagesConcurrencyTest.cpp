// The viewers' images across threads, rerun under the thread sanitizer: the output image read on the
// user-interface thread while the job thread recalculates it, and the frequency images' job stopped by
// a new source while it runs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "../../engine/EngineTestSupport.h"
#include "ui/viewers/FreqImage.h"
#include "ui/viewers/OutputImage.h"

namespace {

constexpr int64_t kSide = 64;

// The toolkit's application object, which queued calls need, for one test.
class TestApplication {
public:
    TestApplication() : application_(argc_, argv_) {}

private:
    int argc_ = 1;
    char name_[8] = "zc_test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication application_;
};

// Sum of the first plane's bytes: enough to tell a finished result from a half-written one.
uint64_t planeSum(const Image& image) {
    const auto* bytes = static_cast<const uint8_t*>(image.planes[0]);
    uint64_t sum = 0;
    for (int64_t i = 0; i < image.width * image.height * image.bytesPerSample; ++i) sum += bytes[i];
    return sum;
}

TEST(ViewerImagesConcurrency, TheUserInterfaceReadsOnlyFinishedOutputImages) {
    TestApplication application;
    ImageIO frame;
    makeNoisyImage(frame, kSide, kSide, 11);
    frame.updateSignature();
    NoiseProfile profile;
    profile = measuredProfile();
    FilterSettings settings = BuiltInFilterSettings;

    // What every calculation makes of this frame.
    FilterEngine reference;
    wireEngine(reference, &profile, &settings);
    Image expected;
    ASSERT_TRUE(reference.filterViewerImage(&frame, &expected, frame.depthKind));
    const uint64_t expectedSum = planeSum(expected);

    OutputImage output(nullptr);
    // Results taken in on this thread; the job starts its next calculation once the previous result
    // was taken, so that this side reads a front image while the job fills the back one.
    std::atomic<int> taken{0};
    QObject::connect(&output, &OutputImage::imageChanged, [&] { taken.fetch_add(1); });
    constexpr int kCalculations = 12;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread job([&] {
        FilterEngine engine;
        wireEngine(engine, &profile, &settings);
        for (int i = 0; i < kCalculations; ++i) {
            if (!output.calculate(engine, &frame, frame.depthKind)) failures.fetch_add(1);
            for (int wait = 0; taken.load() <= i && wait < 60000; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        done.store(true);
    });
    // The user-interface side: it takes results in and reads every pixel of the image it shows.
    int seen = 0;
    while (!done.load()) {
        QCoreApplication::sendPostedEvents(&output, QEvent::MetaCall);
        const Image& image = output.image();
        if (!image.allocated) continue;
        ++seen;
        ASSERT_EQ(planeSum(image), expectedSum);
    }
    job.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(taken.load(), kCalculations);
    EXPECT_GT(seen, 0);
    EXPECT_TRUE(output.calculated());
    EXPECT_EQ(planeSum(output.image()), expectedSum);
    // A reset on this side while nothing runs leaves the image empty for good.
    output.onFilterParamsChanged(false);
    QCoreApplication::sendPostedEvents(&output, QEvent::MetaCall);
    EXPECT_FALSE(output.image().allocated);
}

TEST(ViewerImagesConcurrency, ANewSourceStopsTheFrequencyJobItInterrupts) {
    TestApplication application;
    Image frames[2];
    for (int i = 0; i < 2; ++i) {
        makeNoisyImage(frames[i], kSide, kSide, 20 + i);
        frames[i].updateSignature();
    }
    FreqImage freq(&frames[0]);
    for (int round = 0; round < 6; ++round) {
        const Image& source = frames[round % 2];
        freq.setSrcImage(&source);
        freq.requestFreqImage(FreqImage::Assist, FreqImage::Preview);
        ASSERT_TRUE(freq.startCalculation(FreqImage::Assist, FreqImage::Preview));
        if (round % 3 == 2) {
            // Let one run to its end now and then.
            QSignalSpy finished(&freq, &FreqImage::afterCalculationFinished);
            ASSERT_TRUE(finished.wait(120000));
            EXPECT_NE(freq.freqImage(FreqImage::Assist, FreqImage::Preview), nullptr);
        }
    }
    freq.setSrcImage(&frames[0]);
    EXPECT_FALSE(freq.isCalculating());
}

} // namespace
