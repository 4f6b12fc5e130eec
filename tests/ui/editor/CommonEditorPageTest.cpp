// The common page driven by a stand-in editor window over a task with small synthetic frames: the
// viewer-mode machine (narrowing, retargeting, rebuilding), the links between views, the frequency-image
// road with its fallback, the side panels that follow the editor mode and the stop on closing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGridLayout>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

#include "app/ZITask.h"
#include "plat/Heap.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/CommonToolbar.h"
#include "ui/viewers/FreqImage.h"
#include "ui/viewers/NavigatorSidePanel.h"
#include "ui/viewers/ViewerModes.h"
#include "ui/viewers/ViewerServices.h"
#include "ui/viewers/ViewerToolbar.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/icons/IconNames.h"

#include "../widgets/EditorFormDouble.h"

namespace {

constexpr int kSide = 64;
constexpr int kJobTimeoutMs = 120000;

// A textured frame with some noise, so that frequency jobs have something to split.
void makeFrame(ImageIO& image, int side, uint32_t seed, bool mono) {
    image.allocate(side, side, kDepth8u, mono, false);
    uint32_t state = seed * 2654435761u + 1;
    for (int plane = 0; plane < (mono ? 1 : 3); ++plane) {
        auto* samples = static_cast<uint8_t*>(image.planes[plane]);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                state = state * 1664525u + 1013904223u;
                samples[y * side + x] = uint8_t(60 + 40 * plane + ((x / 8 + y / 8) % 2) * 60 + (state >> 28));
            }
    }
    image.updateSignature();
}

// The window in which the page under test is the current page; the editor mode is the base's.
class CurrentPageForm : public EditorFormDouble {
public:
    using EditorFormDouble::EditorFormDouble;
    bool isCurrentPage(const CommonEditorPage*) override { return true; }
    void toggleNavigator() override { ++navigatorToggles; }
    int navigatorToggles = 0;
};

// A page with the mode range of the profile and preview pages and both side panels.
class TestPage : public CommonEditorPage {
public:
    explicit TestPage(bool withPanels) {
        if (!withPanels) return;
        simpleSidePanel_ = new CommonSidePanel(this);
        advancedSidePanel_ = new CommonSidePanel(this);
        pageToolbar_ = new CommonToolbar(this);
    }
    int maxViewerModeGroup() override { return form && form->editorMode() == 1 ? 6 : 2; }
};

// Requests of a frequency image's float planes (or more) fail while installed.
bool failFloatPlanes(std::size_t bytes) {
    return bytes >= std::size_t(kSide) * kSide * sizeof(float);
}
void setHeapHooks(plat::AllocFailureHook hook) {
    plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, hook);
    plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, hook);
}

struct PageFixture {
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<ZITask> task;
    std::unique_ptr<CurrentPageForm> form;
    CommonEditorPage* page = nullptr; // owned by the form

    explicit PageFixture(bool mono = false, bool plainPage = false, int side = kSide) {
        installViewerImages();
        initIconResources();
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) {
            frames.push_back(std::make_unique<ImageIO>());
            makeFrame(*frames.back(), side, 7 + i, mono);
            pointers[i] = frames.back().get();
        }
        task = std::make_unique<ZITask>();
        task->setSourceFrames(pointers);
        form = std::make_unique<CurrentPageForm>(task.get());
        CommonEditorPage* made = plainPage ? new CommonEditorPage(form.get()) : new TestPage(true);
        if (!plainPage) made->setParent(form.get());
        page = made;
        page->connectSignals(form.get());
        form->setTask(task.get());
        QCoreApplication::sendPostedEvents();
    }
    ~PageFixture() {
        task->stopJob(true);
        task->frequencyImage().stopCalculation(true);
        form.reset();
    }
    FreqImage* freq() const { return dynamic_cast<FreqImage*>(&task->frequencyImage()); }
    // Delivers the posted requests, sync events and deferred deletions.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST(CommonEditorPage, ModeRequestsAreNarrowedToWhatThePageAndFrameAllow) {
    struct Case {
        bool plain, mono;
        int editorMode, from, requested, expected;
    };
    const Case cases[] = {
        {true, false, 1, 0, 4, 0},                              // a plain page stays Normal
        {false, false, 1, 0, 4, 4},                             // advanced: every mode
        {false, false, 1, 0, 6, 6}, {false, false, 0, 0, 2, 2}, // beginner: Normal, Assist, RGB
        {false, false, 0, 1, 3, 1},                             // above the range: the current mode stays
        {false, true, 1, 0, 4, 4},                              // monochrome: Assist and Y Freq only
        {false, true, 1, 0, 1, 1},  {false, true, 1, 0, 2, 0},  {false, true, 1, 0, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plain " << c.plain << " mono " << c.mono << " editor mode "
                                        << c.editorMode << " " << c.from << " -> " << c.requested);
        PageFixture f(c.mono, c.plain);
        f.form->setEditorMode(c.editorMode);
        f.page->setViewerMode(c.from, 1);
        QSignalSpy changed(f.page, &CommonEditorPage::viewerModeChanged);
        f.page->setViewerMode(c.requested, 1);
        EXPECT_EQ(f.page->viewerMode(), c.expected);
        EXPECT_EQ(f.page->viewList().size(), c.expected == 0 ? 1 : 4);
        EXPECT_EQ(changed.count(), c.expected == c.from ? 0 : 1);
        // The toolbar follows the page.
        f.settle();
        EXPECT_EQ(f.page->viewerToolbar()->ui().viewerModeButton->isEnabled(), !c.plain);
    }
}

TEST(CommonEditorPage, SplitModesRetargetWithinALayoutAndRebuildAcrossLayouts) {
    PageFixture f;
    ZoomView* main = f.page->zoomView();
    f.page->setViewerMode(CommonEditorPage::RgbMode, CommonEditorPage::Layout2x2);
    f.settle();
    QList<ZoomView*> views = f.page->viewList();
    ASSERT_EQ(views.size(), 4);
    EXPECT_EQ(views[0], main);
    // RGB in 2 x 2: G top right, R bottom left, B bottom right; all four interactive.
    EXPECT_EQ(views[1]->viewerMode, 2);
    EXPECT_EQ(views[2]->viewerMode, 1);
    EXPECT_EQ(views[3]->viewerMode, 3);
    auto* grid = qobject_cast<QGridLayout*>(f.page->viewerFrame()->layout()->itemAt(0)->layout());
    ASSERT_NE(grid, nullptr);
    auto cell = [&grid](ZoomView* view) {
        int row, column, rows, columns;
        grid->getItemPosition(grid->indexOf(view), &row, &column, &rows, &columns);
        return QRect(column, row, columns, rows);
    };
    EXPECT_EQ(cell(views[0]), QRect(0, 0, 1, 1));
    EXPECT_EQ(cell(views[1]), QRect(1, 0, 1, 1));
    EXPECT_EQ(cell(views[2]), QRect(0, 1, 1, 1));
    EXPECT_EQ(cell(views[3]), QRect(1, 1, 1, 1));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(views[i]->objectName(), QString::number(i));
        EXPECT_TRUE(views[i]->scrollBarsForcedOff);
        EXPECT_TRUE(views[i]->interactionEnabled);
        EXPECT_EQ(views[i]->syncHold, 0); // released by the one posted sync event
    }

    // Y Freq to Cr Freq in the same layout keeps the views and retargets the three.
    f.page->setViewerMode(CommonEditorPage::YFreqMode, CommonEditorPage::Layout1p3Bottom);
    f.settle();
    views = f.page->viewList();
    QSignalSpy changed(f.page, &CommonEditorPage::viewerModeChanged);
    f.page->setViewerMode(CommonEditorPage::CrFreqMode);
    EXPECT_EQ(f.page->viewList(), views);
    EXPECT_EQ(changed.count(), 1);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(views[i]->viewerMode, viewModeForSplitView(CommonEditorPage::CrFreqMode, 1, i));
        EXPECT_FALSE(views[i]->interactionEnabled); // 1+3: only the main view takes the mouse
    }
    EXPECT_TRUE(main->interactionEnabled);
    grid = qobject_cast<QGridLayout*>(f.page->viewerFrame()->layout()->itemAt(0)->layout());
    EXPECT_EQ(cell(views[0]), QRect(0, 0, 3, 1));
    EXPECT_EQ(cell(views[3]), QRect(2, 1, 1, 1));
    f.page->setViewerMode(CommonEditorPage::CrFreqMode); // nothing changes, nothing is emitted
    EXPECT_EQ(changed.count(), 1);

    // A new layout rebuilds the secondary views; the main view stays.
    QPointer<ZoomView> old1 = views[1];
    f.page->setViewerMode(CommonEditorPage::CrFreqMode, CommonEditorPage::Layout1p3Right);
    f.settle();
    EXPECT_TRUE(old1.isNull());
    EXPECT_EQ(f.page->zoomView(), main);
    EXPECT_EQ(f.page->viewList().size(), 4);
    EXPECT_EQ(changed.count(), 2);

    // Back to Normal: the main view alone, showing the normal image.
    f.page->setViewerMode(CommonEditorPage::NormalMode);
    f.settle();
    EXPECT_EQ(f.page->viewList(), QList<ZoomView*>{main});
    EXPECT_EQ(main->viewerMode, 0);
    EXPECT_TRUE(main->linkedViews.empty());
}

TEST(CommonEditorPage, ViewsAreLinkedWithOptionsPerPairAndLayout) {
    // Per layout, the option bytes of view i's link to view j (syncImages, scrollByValues,
    // alwaysSyncScroll, syncScrollUnlessResizing, followMouseWithoutSelection, syncProgress).
    auto bytes = [](const SyncOptions& o) {
        return QStringLiteral("%1%2%3%4%5%6")
            .arg(int(o.syncImages))
            .arg(int(o.scrollByValues))
            .arg(int(o.alwaysSyncScroll))
            .arg(int(o.syncScrollUnlessResizing))
            .arg(int(o.followMouseWithoutSelection))
            .arg(int(o.syncProgress));
    };
    auto expected = [](int layout, int i, int j) -> QString {
        if (layout == 0) return i == 0 ? "110100" : "010100";
        if (i == 0) return "100110";
        return j == 0 ? "000000" : "010100";
    };
    PageFixture f;
    for (int layout = 0; layout < 3; ++layout) {
        f.page->setViewerMode(CommonEditorPage::YCrCbMode, layout);
        f.settle();
        const QList<ZoomView*> views = f.page->viewList();
        ASSERT_EQ(views.size(), 4);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(views[i]->linkedViews.size(), 3u);
            for (const LinkedView& link : views[i]->linkedViews) {
                const int j = views.indexOf(link.view.data());
                ASSERT_GE(j, 0);
                ASSERT_NE(j, i);
                EXPECT_EQ(bytes(link.options), expected(layout, i, j))
                    << "layout " << layout << " view " << i << " to " << j;
            }
        }
    }
}

TEST(CommonEditorPage, AFrequencyImageThatCannotBeAllocatedFallsBackToNormalUntilTheRetry) {
    PageFixture f;
    FreqImage* freq = f.freq();
    ASSERT_NE(freq, nullptr);

    setHeapHooks(&failFloatPlanes);
    QSignalSpy failed(freq, &FreqImage::allocateFailed);
    f.page->setViewerMode(CommonEditorPage::YFreqMode, CommonEditorPage::Layout1p3Right);
    f.settle();
    setHeapHooks(nullptr);
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(f.page->viewerMode(), CommonEditorPage::NormalMode);
    EXPECT_EQ(f.page->viewerLayout(), CommonEditorPage::Layout1p3Right);
    EXPECT_EQ(f.page->requestedViewerMode(), CommonEditorPage::YFreqMode);
    EXPECT_EQ(f.page->viewList().size(), 1);

    // The retry applies the requested mode again, and this time the image arrives and is shown.
    f.page->retryViewerMode();
    EXPECT_EQ(f.page->viewerMode(), CommonEditorPage::YFreqMode);
    ZoomView* main = f.page->zoomView();
    EXPECT_TRUE(main->updating);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.page->pageFreqImage().holdsPixels(); }, kJobTimeoutMs));
    EXPECT_EQ(main->levelsImage, &f.page->pageFreqImage());
    EXPECT_FALSE(main->updating);

    // The entry on screen may not be released; an image for a mode no longer shown is ignored.
    bool deny = false;
    Q_EMIT freq->beforeRelease(FreqImage::Y, FreqImage::Preview, deny);
    EXPECT_TRUE(deny);
    deny = false;
    Q_EMIT freq->beforeRelease(FreqImage::Cr, FreqImage::Preview, deny);
    EXPECT_FALSE(deny);
    ImageWithLevels other;
    other.allocate(kSide / 2, kSide / 2, kDepth32f, false, false);
    Q_EMIT freq->freqImageChanged(FreqImage::Cr, FreqImage::Preview, &other);
    EXPECT_EQ(f.page->pageFreqImage().width, kSide);

    // The other page's failures (another channel or the other page's variant) leave this page alone.
    Q_EMIT freq->allocateFailed(FreqImage::Y, FreqImage::Profile);
    Q_EMIT freq->allocateFailed(FreqImage::Cb, FreqImage::Preview);
    EXPECT_EQ(f.page->viewerMode(), CommonEditorPage::YFreqMode);
}

TEST(CommonEditorPage, SidePanelsAndModeRangeFollowTheEditorMode) {
    PageFixture f;
    CommonSidePanel* simple = f.page->simpleSidePanel();
    CommonSidePanel* advanced = f.page->advancedSidePanel();
    EXPECT_EQ(simple->page, f.page);
    EXPECT_EQ(f.page->pageToolbar()->page, f.page);
    EXPECT_EQ(f.page->embeddedSidePanel(), advanced);
    EXPECT_TRUE(advanced->isVisibleTo(f.page));
    EXPECT_FALSE(simple->isVisibleTo(f.page));

    f.page->setViewerMode(CommonEditorPage::YFreqMode, CommonEditorPage::Layout2x2);
    f.form->setEditorMode(0);
    EXPECT_EQ(f.page->embeddedSidePanel(), simple);
    EXPECT_TRUE(simple->isVisibleTo(f.page));
    EXPECT_FALSE(advanced->isVisibleTo(f.page));
    EXPECT_EQ(f.page->viewerMode(), CommonEditorPage::NormalMode); // Y Freq is not a beginner's mode

    Q_EMIT simple->switchToAdvancedModeRequested();
    EXPECT_EQ(f.form->editorMode(), 1);
    EXPECT_EQ(f.page->embeddedSidePanel(), advanced);
}

TEST(CommonEditorPage, ClosingTheWindowStopsTheTaskJobAndTheFrequencyJob) {
    PageFixture f(false, false, 256);
    FreqImage* freq = f.freq();
    f.task->autoFineTune(f.task->frame(ZITask::kWorkingFrame));
    f.page->setViewerMode(CommonEditorPage::AssistMode, CommonEditorPage::Layout2x2);
    f.settle(); // the request starts the assist job
    f.form->close();
    EXPECT_TRUE(f.page->isClosing());
    EXPECT_FALSE(freq->isCalculating());
    EXPECT_TRUE(f.task->jobThread() == nullptr || f.task->jobThread()->isFinished());

    // Images that still arrive are not shown any more.
    ImageWithLevels late;
    late.allocate(256, 256, kDepth32f, false, false);
    Q_EMIT freq->freqImageChanged(FreqImage::Assist, FreqImage::Preview, &late);
    EXPECT_FALSE(f.page->pageFreqImage().holdsPixels());
}

TEST(CommonEditorPage, AClickOnTheNavigatorHandleTogglesTheNavigator) {
    PageFixture f;
    f.page->setParent(nullptr); // shown on its own, deleted by the test
    std::unique_ptr<CommonEditorPage> page(f.page);
    page->resize(900, 600);
    page->show();
    auto* navigator = new NavigatorSidePanel(f.form.get()); // moves into the view's frame
    navigator->setZoomView(page->zoomView());
    navigator->postDeferredInit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->isInitialised(); }, 30000));
    EXPECT_EQ(CommonEditorPage::sideButtonStripHeight(102), 53);
    EXPECT_EQ(CommonEditorPage::sideButtonStripHeight(200), 150);

    // In 1+3 Bottom the handle lies over view 1, bottom left.
    page->setViewerMode(CommonEditorPage::RgbMode, CommonEditorPage::Layout1p3Bottom);
    f.settle();
    QCoreApplication::processEvents();
    const QRect strip = page->sideButtonGeometry();
    ASSERT_FALSE(strip.isEmpty());
    QWidget* viewport = page->viewList()[1]->viewport();
    const QPoint inside = viewport->mapFrom(page->viewerFrame(), strip.center());
    ASSERT_TRUE(viewport->rect().contains(inside));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(f.form->navigatorToggles, 1);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, inside + QPoint(strip.width() + 20, 0));
    EXPECT_EQ(f.form->navigatorToggles, 1);
}

// The handle goes with the image: a cleared view shows none, even while it still names the image it had.
TEST(CommonEditorPage, TheNavigatorHandleIsDrawnOnlyOverAnImage) {
    PageFixture f;
    f.page->setParent(nullptr);
    std::unique_ptr<CommonEditorPage> page(f.page);
    page->resize(900, 600);
    page->show();
    auto* navigator = new NavigatorSidePanel(f.form.get());
    navigator->setZoomView(page->zoomView());
    navigator->postDeferredInit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigator->isInitialised(); }, 30000));
    f.settle();
    ZoomView* view = page->zoomView();
    const QRect strip(view->viewport()->mapFrom(page->viewerFrame(), page->sideButtonGeometry().topLeft()),
                      page->sideButtonGeometry().size());
    ASSERT_FALSE(strip.isEmpty());
    const QRgb background = view->backgroundBrush().color().rgb();
    const auto stripShown = [&] {
        const QImage shot = view->viewport()->grab().toImage().scaled(view->viewport()->size());
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                if (shot.rect().contains(x, y) && shot.pixel(x, y) != background) return true;
        return false;
    };
    ASSERT_NE(view->shownImage(), nullptr);
    EXPECT_TRUE(stripShown());
    view->setSrcImage(nullptr, nullptr, QRect(), false);
    EXPECT_FALSE(stripShown());
}

} // namespace
