// The preview controller on small frames with a real engine: its two caches (repeats, reuse of the
// temporal stage, recency, byte budget, colliding hashes), alignment and the cut back to the requested
// area, stale deliveries and the restart of a running request.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "EngineTestSupport.h"
#include "HeldJobThreads.h"
#include "app/ZITask.h"
#include "imageio/ImageIO.h"
#include "ui/preview/ZIPreview.h"

namespace {

bool samePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.depthKind != b.depthKind || !a.holdsPixels() ||
        !b.holdsPixels())
        return false;
    const size_t n = static_cast<size_t>(a.width * a.height * a.bytesPerSample);
    for (int k = 0; k < (a.mono ? 1 : 3); ++k)
        if (std::memcmp(a.planes[k], b.planes[k], n) != 0) return false;
    return true;
}

PreviewKey keyFor(int i) {
    PreviewKey key;
    key.srcSignature = 77;
    key.x1 = i;
    key.x2 = i + 9;
    key.y2 = 9;
    key.updateHash();
    return key;
}

class ZIPreviewTest : public testing::Test {
protected:
    ZIPreviewTest() {
        for (int i = 0; i < ZITask::kFrames; ++i) {
            frames.push_back(std::make_unique<ImageIO>());
            makeImage(*frames.back(), 272, 264, kTestNoiseSigma, 50 + static_cast<uint32_t>(i),
                      [](int64_t x, int64_t y, int k) {
                          return 60.0f + 0.3f * static_cast<float>(x + y) + 20.0f * k;
                      });
        }
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) pointers[i] = frames[i].get();
        task.setSourceFrames(pointers);
        task.setProfile(measuredProfile(), QStringLiteral("test profile"));
        FilterSettings s = BuiltInFilterSettings;
        s.enableTemporalFilter = 1;
        s.radius = 1;
        task.currentVariant().setSettings(s, true);

        QObject::connect(&preview, &ZIPreview::finishedFilterPreview, [this](bool ok, uint32_t hash) {
            finished.push_back({ok, hash});
        });
        QObject::connect(&preview, &ZIPreview::progressChanged, [this](float p) { progress.push_back(p); });
        QObject::connect(&preview, &ZIPreview::readyToStartPreview, [this] { ++ready; });
    }

    // Delivers events until `count` requests have ended.
    void waitFinished(size_t count) {
        for (int guard = 0; finished.size() < count && guard < 100000; ++guard)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_GE(finished.size(), count);
    }

    bool run(const QRect& area, int mode = 0) {
        const size_t before = finished.size();
        preview.startPreview(&task, area, mode);
        waitFinished(before + 1);
        return finished.size() > before && finished[before].first;
    }

    void setOverallNoiseLevel(float level) {
        FilterSettings s = task.currentVariant().currentSettings();
        s.overallNoiseLevel = level;
        task.currentVariant().setSettings(s, true);
    }

    ThreadCounts counts{2};
    std::vector<std::unique_ptr<ImageIO>> frames;
    ZITask task;
    ZIPreview preview{nullptr};
    std::vector<std::pair<bool, uint32_t>> finished;
    std::vector<float> progress;
    int ready = 0;
};

TEST_F(ZIPreviewTest, FullAreaIsFilteredCachedAndThenServedFromTheCache) {
    const QRect area(8, 4, 256, 256);
    ASSERT_TRUE(run(area));
    EXPECT_EQ(finished.back().second, task.workingImage().signature);
    EXPECT_EQ(preview.spatialCache().count(), 1);
    EXPECT_EQ(preview.temporalCache().count(), 1);
    ASSERT_EQ(preview.output()->width, 256);
    ASSERT_EQ(preview.output()->height, 256);
    Image first;
    first.copyFrom(*preview.output());

    progress.clear();
    preview.startPreview(&task, area, 0);
    EXPECT_FALSE(preview.isRunning()); // served without a worker
    waitFinished(2);
    EXPECT_TRUE(finished.back().first);
    EXPECT_EQ(finished.back().second, task.workingImage().signature);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0f);
    EXPECT_TRUE(samePixels(first, *preview.output()));
    EXPECT_EQ(preview.spatialCache().count(), 1);
}

TEST_F(ZIPreviewTest, ASpatialChangeReusesTheTemporalResult) {
    const QRect area(40, 40, 64, 64);
    ASSERT_TRUE(run(area));
    Image first;
    first.copyFrom(*preview.output());
    setOverallNoiseLevel(task.currentVariant().currentSettings().overallNoiseLevel * 2.0f + 1.0f);
    ASSERT_TRUE(run(area));
    EXPECT_EQ(preview.temporalCache().count(), 1);
    EXPECT_EQ(preview.spatialCache().count(), 2);
    EXPECT_EQ(preview.spatialShare, 1.0);
    EXPECT_FALSE(samePixels(first, *preview.output()));
}

// A small area is filtered at the engine's alignment and cut back; the cut is the same as the aligned
// area filtered on its own (same inputs, so the same bytes).
TEST_F(ZIPreviewTest, SmallAreaIsAlignedAndCutBack) {
    const QRect area(37, 41, 30, 30);
    preview.startPreview(&task, area, 0);
    const QRect processing = preview.processingArea();
    waitFinished(1);
    ASSERT_TRUE(finished.back().first);

    const int b = static_cast<int>(task.engine().areaAlignment(0));
    EXPECT_EQ(processing.left() % b, 0);
    EXPECT_EQ(processing.top() % b, 0);
    EXPECT_TRUE(processing.contains(area));
    EXPECT_TRUE((processing.right() + 1) % b == 0 || processing.right() == 271);
    EXPECT_TRUE((processing.bottom() + 1) % b == 0 || processing.bottom() == 263);
    EXPECT_EQ(preview.requestedArea(), area);
    ASSERT_EQ(preview.output()->width, 30);
    ASSERT_EQ(preview.output()->height, 30);
    Image cut;
    cut.copyFrom(*preview.output());

    // The aligned area is at least as large as the unaligned-filtering limit, so it is filtered as asked.
    ASSERT_GE(processing.width(), kMinFilterExtent);
    ASSERT_GE(processing.height(), kMinFilterExtent);
    ASSERT_TRUE(run(processing));
    Image expected;
    preview.output()->copyRect(area.left() - processing.left(), area.top() - processing.top(), 30, 30,
                               expected, kDepth8u);
    EXPECT_TRUE(samePixels(cut, expected));

    // The assist images (mode 4) are combined into one view and cut back the same way.
    ASSERT_TRUE(run(area, 4));
    EXPECT_EQ(preview.output()->width, 30);
    ASSERT_EQ(preview.levelsOutput()->width, 30);
    EXPECT_EQ(preview.levelsOutput()->height, 30);
    EXPECT_EQ(preview.levelsOutput()->depthKind, kDepth32f);
    EXPECT_FALSE(preview.levelsOutput()->mono);

    // An area outside the frame fails at once.
    EXPECT_FALSE(run(QRect(250, 250, 64, 64)));
}

// The cut in place and by copy keep the requested samples; a view of other images' planes is never
// written to (in mode 4 the levels output is such a view).
TEST(ZIPreviewCrop, CutKeepsTheAreaAndLeavesAttachedPlanesAlone) {
    struct Case {
        bool attached;
        int requested; // side of the requested square inside a 40 x 40 processing area
        bool lockWishChanged = false;
    };
    // The last case changed its page-locking wish after allocation: re-allocating in place would
    // replace its planes, so it is cut by copying too.
    for (const Case c :
         {Case{false, 38}, Case{false, 20}, Case{true, 38}, Case{true, 20}, Case{false, 38, true}}) {
        SCOPED_TRACE(testing::Message() << "attached " << c.attached << " side " << c.requested);
        std::vector<float> planes[3];
        for (int k = 0; k < 3; ++k) {
            planes[k].resize(40 * 40);
            for (int i = 0; i < 40 * 40; ++i)
                planes[k][static_cast<size_t>(i)] = static_cast<float>(i + 10000 * k);
        }
        const std::vector<float> original = planes[0];
        auto image = std::make_unique<Image>();
        if (c.attached) {
            image->attach(planes[0].data(), planes[1].data(), planes[2].data(), nullptr, 40, 40, kDepth32f,
                          false);
        } else {
            image->allocate(40, 40, kDepth32f, false, false);
            for (int k = 0; k < 3; ++k) std::memcpy(image->planes[k], planes[k].data(), planes[k].size() * 4);
            if (c.lockWishChanged) image->setPageLocked(true);
        }
        const QRect processing(100, 200, 40, 40);
        const QRect requested(101, 201, c.requested, c.requested);
        ZIPreview::cropToArea(image, processing, requested);
        ASSERT_EQ(image->width, c.requested);
        ASSERT_EQ(image->height, c.requested);
        for (int k = 0; k < 3; ++k) {
            const auto* p = static_cast<const float*>(image->planes[k]);
            EXPECT_EQ(p[0], static_cast<float>(41 + 10000 * k));
            EXPECT_EQ(p[c.requested * c.requested - 1],
                      static_cast<float>(c.requested * 40 + c.requested + 10000 * k));
        }
        if (c.attached) {
            EXPECT_EQ(planes[0], original);
        }
    }
}

TEST(ZIPreviewCache, RecencyBudgetAndCollidingHashes) {
    Image small;
    small.allocate(10, 10, kDepth8u, true, false);
    small.clear();

    PreviewResultCache cache;
    for (int i = 0; i < PreviewResultCache::kEntries; ++i)
        cache.insert(keyFor(i), &small, nullptr, nullptr, nullptr);
    ASSERT_NE(cache.find(keyFor(0)), nullptr); // now the most recent
    cache.insert(keyFor(99), &small, nullptr, nullptr, nullptr);
    EXPECT_EQ(cache.count(), PreviewResultCache::kEntries);
    EXPECT_TRUE(cache.contains(keyFor(0)));
    EXPECT_FALSE(cache.contains(keyFor(1)));
    EXPECT_TRUE(cache.contains(keyFor(99)));

    // A budget below one image: each insert evicts down to one entry before storing.
    PreviewResultCache tight;
    tight.byteBudget = 50;
    for (int i = 0; i < 5; ++i) tight.insert(keyFor(i), &small, nullptr, nullptr, nullptr);
    EXPECT_EQ(tight.count(), 2);
    EXPECT_EQ(tight.totalBytes(), 2u * static_cast<uint64_t>(small.byteSize()));
    EXPECT_TRUE(tight.contains(keyFor(3)));
    EXPECT_TRUE(tight.contains(keyFor(4)));

    // Another area under the same hash is not served.
    PreviewKey other = keyFor(1);
    other.hash = keyFor(0).hash;
    EXPECT_NE(cache.find(keyFor(0)), nullptr);
    EXPECT_EQ(cache.find(other), nullptr);
    EXPECT_FALSE(cache.contains(other));
}

TEST_F(ZIPreviewTest, ForcedHashCollisionIsFilteredAgain) {
    const QRect area(40, 40, 64, 64);
    ASSERT_TRUE(run(area));
    Image first;
    first.copyFrom(*preview.output());
    // The cached entry claims the hash of another area.
    PreviewKey moved;
    moved.srcSignature = task.workingImage().signature;
    moved.frameIndex = static_cast<int32_t>(task.currentFrameIndex());
    NoiseProfile profile;
    profile = task.profile();
    profile.dropNoiseSample();
    moved.profileChecksum = profile.contentChecksum;
    moved.settingsDigest = FilterSettings::digest(task.currentVariant().currentSettings());
    moved.x1 = 120;
    moved.y1 = 120;
    moved.x2 = 183;
    moved.y2 = 183;
    moved.updateHash();
    preview.spatialCache().clear();
    PreviewKey forged = moved;
    forged.x1 = 40;
    forged.y1 = 40;
    forged.x2 = 103;
    forged.y2 = 103;
    forged.hash = moved.hash;
    preview.spatialCache().insert(forged, &first, nullptr, nullptr, nullptr);

    HeldJobThreads held;
    preview.startPreview(&task, QRect(120, 120, 64, 64), 0);
    EXPECT_TRUE(preview.isRunning()); // not served from the forged entry
    held.letGo();
    waitFinished(2);
    EXPECT_TRUE(finished.back().first);
    EXPECT_FALSE(samePixels(first, *preview.output()));
}

TEST_F(ZIPreviewTest, StaleCopyEventIsDroppedAndRestartComesOnce) {
    const QRect area(40, 40, 64, 64);
    ASSERT_TRUE(run(area));
    // Two cached requests in a row: the first one's delivery is stale.
    preview.startPreview(&task, area, 0);
    preview.startPreview(&task, area, 0);
    waitFinished(3);
    QCoreApplication::processEvents();
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_FALSE(finished[1].first);
    EXPECT_EQ(finished[1].second, 0u);
    EXPECT_TRUE(finished[2].first);

    setOverallNoiseLevel(9.0f);
    HeldJobThreads held;
    preview.startPreview(&task, QRect(100, 100, 64, 64), 0);
    ASSERT_TRUE(preview.isRunning());
    preview.requestPreview();
    held.letGo();
    waitFinished(4);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(preview.isRunning());
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(finished.size(), 4u);
}

// A new request while a restart is pending is that restart: ending the old worker must not start a
// request inside this one (whose worker the outer call would then delete while it runs).
TEST_F(ZIPreviewTest, NewRequestSupersedesAPendingRestart) {
    const QRect area(40, 40, 64, 64);
    QObject::connect(&preview, &ZIPreview::readyToStartPreview, [this, area] {
        preview.startPreview(&task, area, 0); // what the page does
    });
    HeldJobThreads held;
    preview.startPreview(&task, area, 0);
    ASSERT_TRUE(preview.isRunning());
    preview.requestPreview();
    preview.startPreview(&task, area, 0);
    EXPECT_EQ(ready, 0);
    held.letGo();
    waitFinished(2);
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_FALSE(finished[0].first);
    EXPECT_TRUE(finished[1].first);
}

// The task converts its frames in place (scan type, gamma): a temporal worker reading them is stopped
// and its request fails before the conversion; a pending restart comes after it.
TEST_F(ZIPreviewTest, FrameConversionStopsTheTemporalWorkerFirst) {
    HeldJobThreads held;
    preview.startPreview(&task, QRect(40, 40, 64, 64), 0);
    ASSERT_TRUE(preview.isRunning());
    preview.requestPreview();
    task.setScanType(true);
    EXPECT_FALSE(preview.isRunning());
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].first);
    EXPECT_EQ(ready, 0);
    for (int i = 0; i < 20 && ready == 0; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(preview.temporalCache().count(), 0);
}

// Another frame picked in the strip is the one filtered and reported, also without the temporal stage.
TEST_F(ZIPreviewTest, PickedFrameIsTheOneFiltered) {
    FilterSettings s = task.currentVariant().currentSettings();
    s.enableTemporalFilter = 0;
    task.currentVariant().setSettings(s, true);
    const QRect area(40, 40, 64, 64);
    ASSERT_TRUE(run(area));
    Image working;
    working.copyFrom(*preview.output());

    task.setCurrentFrameIndex(3);
    ASSERT_TRUE(run(area));
    EXPECT_EQ(finished.back().second, task.frame(3)->signature);
    EXPECT_NE(finished.back().second, task.workingImage().signature);
    EXPECT_FALSE(samePixels(working, *preview.output()));
}

} // namespace

// A still clip of a real photo (the test set-up installs it): a 256 x 256 preview completes, differs from
// the source, and the repeat is served from the cache.
TEST(ZIPreviewRealFrame, PreviewOfAPhotoCompletesAndIsCached) {
    const std::filesystem::path photo =
        "/usr/share/forensics-samples/original-files/pic1/IMG-20191006-WA0002.jpg";
    ASSERT_TRUE(std::filesystem::exists(photo)) << "forensics-samples-files is installed by the test set-up";
    ThreadCounts counts{2};
    std::vector<std::unique_ptr<ImageIO>> frames;
    ImageIO* pointers[ZITask::kFrames];
    for (int i = 0; i < ZITask::kFrames; ++i) {
        frames.push_back(std::make_unique<ImageIO>());
        ImageFileStatus status{};
        frames.back()->loadFile(status, photo, false);
        ASSERT_TRUE(frames.back()->holdsPixels());
        pointers[i] = frames.back().get();
    }
    ZITask task;
    task.setSourceFrames(pointers);
    task.setProfile(measuredProfile(), QStringLiteral("test profile"));
    ZIPreview preview(nullptr);
    std::vector<bool> results;
    QObject::connect(&preview, &ZIPreview::finishedFilterPreview,
                     [&](bool ok, uint32_t) { results.push_back(ok); });
    const QRect area(400, 300, 256, 256);
    for (size_t round = 1; round <= 2; ++round) {
        preview.startPreview(&task, area, 0);
        if (round == 2) {
            EXPECT_FALSE(preview.isRunning()); // served from the cache
        }
        for (int guard = 0; results.size() < round && guard < 100000; ++guard)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_EQ(results.size(), round);
        ASSERT_TRUE(results.back());
    }
    ASSERT_EQ(preview.output()->width, 256);
    ASSERT_EQ(preview.output()->height, 256);
    Image source;
    task.workingImage().copyRect(area.x(), area.y(), area.width(), area.height(), source,
                                 preview.output()->depthKind);
    EXPECT_FALSE(samePixels(source, *preview.output()));
}
