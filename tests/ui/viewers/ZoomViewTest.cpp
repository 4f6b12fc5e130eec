// The zoom view: its zoom steps and the pure rules behind fitting, pinching, gesture pans and the
// readout; and the real widget (offscreen) driven with toolkit events: fitting a hidden view, wheel zoom
// about the mouse, mouse pans, Space, scroll-bar policy and overlay updates.
#include "ui/viewers/ZoomView.h"
#include "ui/viewers/ViewerGeometry.h"
#include "ui/viewers/ZoomViewItems.h"

#include "image/Image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "ViewerTestSupport.h"

namespace {

// Counts overlay updates instead of drawing them, so a test can see each time the view asks for
// one.
class CountingView : public ZoomView {
public:
    // No parent, and the main-view flag set, as for every standalone view in this file.
    CountingView() : ZoomView(nullptr, true) {}
    void updateOverlays(bool) override { ++overlayUpdates; }
    int overlayUpdates = 0;
};

// A view of its own image; the view goes first when the fixture ends (its renderer reads the image).
class ZoomViewWidgetTest : public testing::Test {
protected:
    // The old view goes first because the assignment below frees the old image, which that view's
    // renderer still reads. Passing show as false leaves the view hidden, as the fit and readout
    // tests need.
    void open(QSize imageSize, QSize viewSize, bool show = true) {
        view.reset();
        image = makeRamp(imageSize.width(), imageSize.height());
        view = std::make_unique<ZoomView>(nullptr, true);
        view->resize(viewSize);
        if (show) {
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        }
        // Set after showing, so the view already has its shown size when it takes the image.
        view->setSrcImage(image.get(), nullptr, QRect(), false);
    }
    QWidget* viewport() const { return view->viewport(); }
    void sendMove(QPoint pos, Qt::MouseButtons buttons) {
        // Sent to the viewport, which takes the scroll area's mouse input; the changed button is
        // NoButton, as for any move.
        QMouseEvent move(QEvent::MouseMove, pos, viewport()->mapToGlobal(pos), Qt::NoButton, buttons,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport(), &move);
    }
    void sendWheel(QPoint pos, int delta) {
        // The vertical angle delta carries delta, 120 being one wheel notch; there is no pixel
        // delta and no scroll phase.
        QWheelEvent wheel(QPointF(pos), QPointF(viewport()->mapToGlobal(pos)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport(), &wheel);
    }

    std::unique_ptr<Image> image;
    // Declared after image, so it is destroyed first.
    std::unique_ptr<ZoomView> view;
};

} // namespace

TEST(ZoomViewRulesTest, FitChoosesTheLargestStepThatFits) {
    // Image size, widget size, whether steps above 100 % are allowed, and the expected step.
    struct Case {
        QSizeF image;
        QSize widget;
        bool allowZoomIn;
        int index;
    } cases[] = {
        {{100, 100}, {1000, 1000}, true, 12}, // 8x fits
        {{100, 100}, {1000, 1000}, false, 8}, // at most 100 %
        {{4000, 3000}, {800, 600}, true, 4},  // exactly 20 %
        {{4001, 3000}, {800, 600}, true, 3},  // one pixel too wide for 20 %
        {{1000, 1000}, {999, 2000}, true, 7}, // the narrower side decides
        {{100000, 10}, {800, 600}, true, 0},  // not even 5 % fits
    };
    // The fit is the largest step at which the scaled image fits both ways. 4000 x 3000 at 20 % is
    // exactly 800 x 600, step 4, while 4001 at 20 % is 800.2 wide and falls to step 3; 1000 in 999
    // falls below 100 %, to step 7.
    for (const Case& c : cases)
        EXPECT_EQ(ZoomView::zoomFitIndex(c.image, c.widget, c.allowZoomIn), c.index)
            << c.image.width() << "x" << c.image.height() << " in " << c.widget.width() << "x"
            << c.widget.height();
}

TEST(ZoomViewRulesTest, StepsPinchesAndGesturePans) {
    // Thirteen steps, with step 8 at 100 %; an index outside 0 to 12 gives -1.
    EXPECT_EQ(ZoomView::zoomStepCount(), 13);
    EXPECT_DOUBLE_EQ(ZoomView::zoomFactorAt(8), 1.0);
    EXPECT_DOUBLE_EQ(ZoomView::zoomFactorAt(-1), -1.0);
    EXPECT_DOUBLE_EQ(ZoomView::zoomFactorAt(13), -1.0);

    // A factor halfway between two steps keeps the lower one.
    EXPECT_EQ(ZoomView::nearestZoomIndex(1.5), 8);
    EXPECT_EQ(ZoomView::nearestZoomIndex(0.75), 7);
    // Factors past either end clamp to the first or last step, even a negative factor.
    EXPECT_EQ(ZoomView::nearestZoomIndex(100.0), 12);
    EXPECT_EQ(ZoomView::nearestZoomIndex(-3.0), 0);

    // The result is the step nearest to the starting step's factor times the pinch scale: 1.0 x
    // 1.5 keeps 8, 1.0 x 1.6 goes to 9, and on finishing 1.0 x 0.25 lands on step 5. With the flag
    // false the current step 10 stands, and a cancel returns to the starting step 6.
    EXPECT_EQ(ZoomView::pinchZoomIndex(Qt::GestureUpdated, true, 8, 1.5, 8), 8);
    EXPECT_EQ(ZoomView::pinchZoomIndex(Qt::GestureUpdated, true, 8, 1.6, 8), 9);
    EXPECT_EQ(ZoomView::pinchZoomIndex(Qt::GestureFinished, true, 8, 0.25, 9), 5);
    EXPECT_EQ(ZoomView::pinchZoomIndex(Qt::GestureUpdated, false, 8, 4.0, 10), 10);
    EXPECT_EQ(ZoomView::pinchZoomIndex(Qt::GestureCanceled, true, 6, 4.0, 11), 6);

    // The pan delta is rounded half up and subtracted: 2.5 rounds to 3 and -3.5 to -3, so (10, 20)
    // becomes (7, 23).
    EXPECT_EQ(ZoomView::panScrollValues(QPoint(10, 20), QPointF(2.5, -3.5)), QPoint(7, 23));
    EXPECT_EQ(ZoomView::panScrollValues(QPoint(10, 20), QPointF(-4, 0)), QPoint(14, 20));
}

TEST(ZoomViewRulesTest, ReadoutRoundsHalfUpAndStaysInsideTheImage) {
    const QSize size(20, 10);
    struct Case {
        QPointF scene;
        QPoint pixel;
    } cases[] = {
        {{9.5, 2.0}, {10, 2}},    {{-0.5, 0.4}, {0, 0}},   {{9.49, 2.5}, {9, 3}},
        {{-0.51, 3.0}, {-1, -1}}, {{19.5, 0.0}, {-1, -1}}, {{3.0, 9.5}, {-1, -1}},
    };
    // Scene coordinates round half up to pixels, so -0.5 still lands on pixel 0 and 9.5 on 10.
    // Once either coordinate falls outside the 20 x 10 image, as 19.5 does by rounding to 20, or
    // 9.5 on the height by rounding to 10, both come back as -1.
    for (const Case& c : cases)
        EXPECT_EQ(ZoomView::pixelAtScenePos(c.scene, size), c.pixel) << c.scene.x() << "," << c.scene.y();
}

TEST(ZoomViewRulesTest, RoundingGoesHalfUpAndStaysInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value;
        int expected;
    } cases[] = {{2.5, 3}, {-2.5, -2}, {-0.5, 0}, {-0.51, -1}, {nan, 0}, {1e12, INT_MAX}, {-1e12, INT_MIN}};
    // Halves go toward positive infinity, so -2.5 gives -2; NaN gives 0, and values beyond the
    // type's range stop at its limits.
    for (const Case& c : cases) EXPECT_EQ(roundHalfUp(c.value), c.expected) << c.value;
    // The renderer's 64-bit positions.
    EXPECT_EQ(roundHalfUp<int64_t>(4294967296.5), int64_t{4294967297});
    // The 64-bit form saturates at its own limits.
    EXPECT_EQ(roundHalfUp<int64_t>(1e30), INT64_MAX);
    EXPECT_EQ(roundHalfUp<int64_t>(-1e30), INT64_MIN);
}

TEST(ZoomViewStateTest, ChangeZoomClampsAndAnnouncesOnlyChanges) {
    ZoomView view(nullptr, true);
    QSignalSpy changed(&view, &ZoomView::zoomIndexChanged);
    // Out-of-range steps clamp to 12 and 0; setting 0 again when the view is already there
    // announces nothing, hence two emissions.
    view.changeZoom(99);
    EXPECT_EQ(view.zoomIndex, 12);
    view.changeZoom(-3);
    EXPECT_EQ(view.zoomIndex, 0);
    view.changeZoom(0);
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 12);
    EXPECT_EQ(changed.at(1).at(0).toInt(), 0);
    // Step 0 is 5 %.
    EXPECT_DOUBLE_EQ(view.zoomFactor(), 0.05);
}

TEST(ZoomViewStateTest, ProgressMinusOneAlwaysUpdatesTheOverlays) {
    CountingView view;
    // -1 asks for an overlay update every time, while any other value does so only when it
    // changes: two updates, plus one for the first 40.
    view.setProgress(-1);
    view.setProgress(-1);
    EXPECT_EQ(view.overlayUpdates, 2);
    view.setProgress(40);
    view.setProgress(40);
    EXPECT_EQ(view.overlayUpdates, 3);
}

TEST_F(ZoomViewWidgetTest, ReadoutReportsThePixelUnderTheMouseOnlyWhileInside) {
    // The view is left hidden; the Enter event alone marks the mouse as inside.
    open(QSize(20, 10), QSize(100, 100), false);
    QSignalSpy coords(view.get(), &ZoomView::mouseCoordsChanged);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(view.get(), &enter);

    // 9.5 rounds up to pixel 10. The signal carries the pixel at argument 1, the channel values at
    // 3 to 6 and the image size at 7, and the red and blue values match the image's pixel.
    view->updateMouseCoords(QPointF(9.5, 2.0));
    ASSERT_EQ(coords.count(), 1);
    EXPECT_EQ(coords.at(0).at(1).toPoint(), QPoint(10, 2));
    EXPECT_EQ(coords.at(0).at(7).toSize(), QSize(20, 10));
    float r, g, b, a;
    image->pixelAt(10, 2, &r, &g, &b, &a);
    EXPECT_FLOAT_EQ(coords.at(0).at(3).toFloat(), r);
    EXPECT_FLOAT_EQ(coords.at(0).at(5).toFloat(), b);

    QEvent leave(QEvent::Leave);
    // After the Leave two more emissions follow, both with pixel (-1, -1) and zero channels, even
    // though (5, 5) lies on the image.
    QApplication::sendEvent(view.get(), &leave);
    view->updateMouseCoords(QPointF(5.0, 5.0));
    ASSERT_EQ(coords.count(), 3);
    for (int i : {1, 2}) {
        EXPECT_EQ(coords.at(i).at(1).toPoint(), QPoint(-1, -1));
        for (int k = 3; k <= 6; ++k) EXPECT_EQ(coords.at(i).at(k).toFloat(), 0.0f);
    }
}

TEST_F(ZoomViewWidgetTest, FitWaitsForTheViewToShowAndStopsAfterTheFirstPaint) {
    open(QSize(600, 400), QSize(300, 200), false);
    // While the view is hidden the fit is only marked pending, and the step stays at 100 %.
    view->zoomFit();
    EXPECT_TRUE(view->fitPending);
    EXPECT_EQ(view->zoomIndex, 8);

    QSignalSpy painted(view.get(), &ZoomView::painted);
    // Showing applies the pending fit: 600 x 400 in 300 x 200 is exactly 50 %, step 7.
    view->show();
    EXPECT_EQ(view->zoomIndex, 7); // 50 %: 300 x 200 exactly
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The paint may already have come during the exposure wait, hence the count check before
    // waiting.
    ASSERT_TRUE(painted.count() > 0 || painted.wait(30000));
    EXPECT_FALSE(view->fitPending);

    // A later resize leaves the step alone, since no fit is pending any more.
    view->resize(1300, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->zoomIndex, 7);
}

TEST_F(ZoomViewWidgetTest, WheelZoomKeepsThePointUnderTheMouse) {
    open(QSize(400, 300), QSize(200, 150));
    const QPoint mouse(60, 50);
    // The cursor is placed at the same point as the events, so both give one mouse position.
    QCursor::setPos(viewport()->mapToGlobal(mouse));
    sendMove(mouse, Qt::NoButton);
    const QPointF scenePoint = view->mapToScene(mouse);

    sendWheel(mouse, 120);
    // One notch up is one step, from 8 to 9, and the scene point under the mouse stays within a
    // pixel.
    EXPECT_EQ(view->zoomIndex, 9);
    QPoint now = view->mapFromScene(scenePoint);
    EXPECT_LE(std::abs(now.x() - mouse.x()), 1);
    EXPECT_LE(std::abs(now.y() - mouse.y()), 1);

    sendWheel(mouse, 0); // no delta zooms out
    EXPECT_EQ(view->zoomIndex, 8);
    now = view->mapFromScene(scenePoint);
    EXPECT_LE(std::abs(now.x() - mouse.x()), 1);
    EXPECT_LE(std::abs(now.y() - mouse.y()), 1);
}

TEST_F(ZoomViewWidgetTest, MiddleButtonPanEndsOnlyWithTheMiddleButton) {
    open(QSize(400, 300), QSize(200, 150));
    view->horizontalScrollBar()->setValue(50);
    view->verticalScrollBar()->setValue(50);
    QSignalSpy area(view.get(), &ZoomView::visibleAreaChanged);

    // A middle press starts a pan of kind 1 and reports the visible area with true as its first
    // argument.
    QTest::mousePress(viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(100, 70));
    ASSERT_TRUE(view->panInProgress);
    EXPECT_EQ(view->panKind, 1);
    ASSERT_FALSE(area.isEmpty());
    EXPECT_TRUE(area.last().at(0).toBool());

    sendMove(QPoint(80, 60), Qt::MiddleButton);
    // The content follows the mouse: moving by (-20, -10) raises the bars from 50 to 70 and 60.
    EXPECT_EQ(view->horizontalScrollBar()->value(), 70);
    EXPECT_EQ(view->verticalScrollBar()->value(), 60);

    // Releasing another button leaves the middle-button pan running, and the next move, 10 right
    // of the last, lowers the horizontal bar to 60.
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(80, 60));
    EXPECT_TRUE(view->panInProgress);
    sendMove(QPoint(90, 60), Qt::MiddleButton);
    EXPECT_EQ(view->horizontalScrollBar()->value(), 60);

    // Only the middle button's release ends the pan, and the last report then carries false.
    QTest::mouseRelease(viewport(), Qt::MiddleButton, Qt::NoModifier, QPoint(90, 60));
    EXPECT_FALSE(view->panInProgress);
    EXPECT_FALSE(area.last().at(0).toBool());
}

TEST_F(ZoomViewWidgetTest, SpaceOnANonInteractiveViewMarksTheKeyButStartsNoPan) {
    open(QSize(400, 300), QSize(200, 150));
    // On a non-interactive view Space is still recorded, but the cursor stays an arrow and a left
    // press does not pan.
    view->setInteractionEnabled(false);
    QTest::keyPress(view.get(), Qt::Key_Space);
    EXPECT_TRUE(view->panKeyHeld);
    EXPECT_EQ(viewport()->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_FALSE(view->panInProgress);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QTest::keyRelease(view.get(), Qt::Key_Space);
    EXPECT_FALSE(view->panKeyHeld);

    // The same on an interactive view shows the hand and pans.
    view->setInteractionEnabled(true);
    // On an interactive view Space shows another cursor, and a left press starts a pan of kind 0,
    // unlike the middle button's kind 1.
    QTest::keyPress(view.get(), Qt::Key_Space);
    EXPECT_NE(viewport()->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_TRUE(view->panInProgress);
    EXPECT_EQ(view->panKind, 0);
}

TEST_F(ZoomViewWidgetTest, ScrollBarsAppearOnlyWhereTheImageDoesNotFit) {
    const QSize viewSize(300, 200);
    // The current style's scroll-bar width, so that the cases straddle it by five pixels either
    // way.
    const int e = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    struct Case {
        QSize image;
        bool horizontal;
        bool vertical;
    } cases[] = {
        {{290, 190}, false, false},
        {{310, 200 - e - 5}, true, false}, // the horizontal bar leaves room enough
        {{310, 200 - e + 5}, true, true},  // the horizontal bar takes the room the image needs
        {{300 - e - 5, 210}, false, true},
        {{300 - e + 5, 210}, true, true},
    };
    // For example, 310 x (200 - e - 5) needs the horizontal bar, which still leaves five pixels of
    // height to spare, so the vertical bar stays off; five pixels taller, and both bars are on.
    for (const Case& c : cases) {
        open(c.image, viewSize);
        EXPECT_EQ(view->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.horizontal)
            << c.image.width() << "x" << c.image.height();
        EXPECT_EQ(view->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn, c.vertical)
            << c.image.width() << "x" << c.image.height();
        view.reset();
    }

    open(QSize(900, 900), viewSize);
    // Forcing the bars off overrides even an image far larger than the view.
    view->scrollBarsForcedOff = true;
    view->updateScrollBarPolicy();
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

namespace {

// A view that records how deeply its resizes nest, and stops the nesting before it can exhaust the stack.
class NestingView : public ZoomView {
public:
    // Beyond this depth the base handler is skipped, so a runaway shows up as a depth of 4 instead
    // of exhausting the stack.
    static constexpr int kStopDepth = 4;
    NestingView() : ZoomView(nullptr, true) {}
    int depth = 0;
    int deepest = 0;

protected:
    void resizeEvent(QResizeEvent* e) override {
        // The rollback restores depth on return, so only resizes running inside another one raise
        // it.
        const QScopedValueRollback<int> nested(depth, depth + 1);
        deepest = std::max(deepest, depth);
        if (depth < kStopDepth) ZoomView::resizeEvent(e);
    }
};

} // namespace

// At 100 % the image fits every one of these views, but only without one or both bars; at 200 % both
// bars are needed. Leaving 200 % lays the viewport out again while the bars go, and that must settle, for
// a wide and for a tall image (the bars' roles swap).
TEST(ZoomViewScrollBarTest, BarsSettleWhereOneBarDecidesWhetherTheImageFits) {
    const int e = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Each entry is added to the image size to give the view size.
    const QSize extra[] = {
        {0, 0},         // the image's own size: each bar would push the other one in
        {e / 2, e / 2}, // likewise, with room to spare
        {e - 1, e + 1}, // only the vertical bar takes width the image needs
        {e + 1, e - 1}, // only the horizontal bar takes height the image needs
    };
    for (const QSize imageSize : {QSize(1280, 720), QSize(720, 1280)}) {
        const auto image = makeRamp(imageSize.width(), imageSize.height());
        for (const QSize& d : extra) {
            const QSize viewSize = imageSize + d;
            SCOPED_TRACE(testing::Message() << imageSize.width() << "x" << imageSize.height() << " in "
                                            << viewSize.width() << "x" << viewSize.height());
            NestingView view;
            view.resize(viewSize);
            view.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
            view.setSrcImage(image.get(), nullptr, QRect(), false);
            const auto bars = [&view] {
                return std::make_pair(view.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn,
                                      view.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn);
            };
            // At the default step the image fits without bars.
            EXPECT_EQ(bars(), std::make_pair(false, false));
            // Two rounds, so that state left by the first zoom-out cannot hide a failure in the
            // second.
            for (int round = 0; round < 2; ++round) {
                view.changeZoom(ZoomView::kDefaultZoomIndex + 1);
                EXPECT_EQ(bars(), std::make_pair(true, true));
                view.zoomOut();
                EXPECT_EQ(bars(), std::make_pair(false, false));
                // With both bars gone, the viewport takes the whole view again.
                EXPECT_EQ(view.viewport()->size(), viewSize);
            }
            // A policy change's resize nests in the resize or zoom that caused it, and goes no deeper.
            EXPECT_LE(view.deepest, 2);
        }
    }
}

TEST_F(ZoomViewWidgetTest, CaptionNamesTheModeAndHidesWhilePanning) {
    open(QSize(400, 300), QSize(200, 150));
    ZoomViewLabelGraphicsItem* caption = view->captionItem;
    struct Case {
        int mode;
        bool updating;
        const char* text; // null: hidden
    } cases[] = {
        {1, false, "R"},
        {6, true, "Cb"}, // no prefix below the frequency bands
        {7, false, "Y High"},
        {7, true, "Updating - Y High"},
        {18, true, "Updating - Cb Assist"},
        {0, true, nullptr},
    };
    // Each case sets the mode before the updating flag, and checks the text only where it expects
    // a shown caption.
    for (const Case& c : cases) {
        view->setViewerMode(c.mode, 0);
        view->setUpdating(c.updating);
        EXPECT_EQ(caption->isVisible(), c.text != nullptr) << c.mode << " " << c.updating;
        if (c.text) {
            EXPECT_EQ(caption->text, QString::fromLatin1(c.text)) << c.mode << " " << c.updating;
        }
    }

    // A navigator drag: hidden while it runs, back once it ends.
    view->setUpdating(false);
    view->setViewerMode(4, 0);
    ASSERT_TRUE(caption->isVisible());
    QSignalSpy area(view.get(), &ZoomView::visibleAreaChanged);
    // Scrolling during the pan hides the caption; ending the pan shows it again, reports the
    // visible area with false and clears lastPanState.
    view->setPanInProgress(true);
    view->scrollTo(QPoint(100, 80));
    EXPECT_FALSE(caption->isVisible());
    view->setPanInProgress(false);
    EXPECT_TRUE(caption->isVisible());
    ASSERT_FALSE(area.isEmpty());
    EXPECT_FALSE(area.last().at(0).toBool());
    EXPECT_FALSE(view->lastPanState);

    // Without a drawer there is nothing to name.
    view->setSrcImage(nullptr, nullptr, QRect(), false);
    EXPECT_FALSE(caption->isVisible());
}
