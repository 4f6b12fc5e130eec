// The navigator over a zoom view (overview sizes, drag and wheel driving the view) and the floating
// panel that hosts it: its size rule, the stored-size limits and round trip, folding and the move
// buttons with the position option.
#include "ui/viewers/NavigatorSidePanel.h"
#include "ui/viewers/ViewerFrame.h"
#include "ui/viewers/ZoomView.h"
#include "ui/viewers/ZoomViewNavigator.h"
#include "ui/widgets/SettingsHelpers.h"

#include "app/AppContext.h"
#include "app/Options.h"
#include "image/Image.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <cstdint>
#include <memory>

#include "ViewerTestSupport.h"

namespace {

void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               QPoint globalPos) {
    QMouseEvent e(type, pos, globalPos, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void press(QWidget* w, QPoint pos) {
    sendMouse(w, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, w->mapToGlobal(pos));
}

void release(QWidget* w, QPoint pos) {
    sendMouse(w, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, w->mapToGlobal(pos));
}

// A shown viewer frame with one zoom view over an image; the settings store and options object are the
// test's own. Declaration order makes the view and frame go before the image they show.
class NavigatorViewerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<QSettings>(dir.filePath("user.ini"), QSettings::IniFormat);
        savedSettings = userSettings;
        userSettings = store.get();
        savedOptions = appOptions;
        options = std::make_unique<ZephraVideoOptions>(0, 0);
        appOptions = options.get();
    }
    void TearDown() override {
        panel.reset();
        frame.reset();
        userSettings = savedSettings;
        appOptions = savedOptions;
    }
    void open(QSize imageSize, QSize frameSize) {
        image = makeRamp(imageSize.width(), imageSize.height());
        frame = std::make_unique<ViewerFrame>();
        frame->resize(frameSize);
        view = new ZoomView(frame.get(), true);
        view->setGeometry(QRect(QPoint(0, 0), frameSize));
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        view->setSrcImage(image.get(), nullptr, QRect(), false);
    }
    void openPanel() {
        panel = std::make_unique<NavigatorSidePanel>(nullptr);
        panel->setZoomView(view);
        panel->postDeferredInit();
        QCoreApplication::processEvents();
        ASSERT_TRUE(panel->isInitialised());
    }
    int scaledGap() const { return panel->scaleY(NavigatorSidePanel::kBottomGap); }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> store;
    QSettings* savedSettings = nullptr;
    std::unique_ptr<ZephraVideoOptions> options;
    ZephraVideoOptions* savedOptions = nullptr;
    std::unique_ptr<Image> image;
    std::unique_ptr<ViewerFrame> frame;
    ZoomView* view = nullptr; // owned by the frame
    std::unique_ptr<NavigatorSidePanel> panel;
};

} // namespace

TEST(ZoomViewNavigatorTest, ScaledCopyFitsTheNominalBoxAndSmallWidgetsKeepNoOverview) {
    struct Case {
        int w, h;
        bool wide;
    } cases[] = {{4000, 1000, true}, {1000, 4000, false}, {640, 480, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        auto image = makeRamp(c.w, c.h);
        ZoomViewNavigator nav;
        nav.resize(39, 200);
        nav.show(); // a hidden widget hears of no resize
        nav.setOverviewSize(image.get());
        const int boxW = nav.scaleX(ZoomViewNavigator::kNominalWidth);
        const int boxH = nav.scaleY(ZoomViewNavigator::kNominalHeight);
        // At 96 DPI: 4000 x 1000 -> 480 x 120 and 1000 x 4000 -> 90 x 360.
        const QSize expected = c.wide ? QSize(boxW, int(std::floor(boxW * double(c.h) / c.w + 0.5)))
                                      : QSize(int(std::floor(boxH * double(c.w) / c.h + 0.5)), boxH);
        if (!nav.isScalingOn() && c.w == 4000) {
            EXPECT_EQ(expected, QSize(480, 120));
        }
        if (!nav.isScalingOn() && c.h == 4000) {
            EXPECT_EQ(expected, QSize(90, 360));
        }
        EXPECT_EQ(QSize(int(nav.scaledCopy().width), int(nav.scaledCopy().height)), expected);
        EXPECT_EQ(nav.renderedOverview(), nullptr); // 39 pixels wide: no overview
        nav.resize(202, 102);
        ASSERT_NE(nav.renderedOverview(), nullptr);
        EXPECT_EQ(nav.renderedOverview()->size(), QSize(200, 100));
        EXPECT_EQ(nav.imageRect(), QRect(1, 1, 200, 100));
        nav.resize(39, 39);
        EXPECT_NE(nav.renderedOverview(), nullptr); // the previous overview stays
    }
}

TEST_F(NavigatorViewerTest, NavigatorDragMovesTheViewAndTheWheelZoomsIt) {
    open(QSize(2000, 1500), QSize(400, 300));
    ZoomViewNavigator nav;
    nav.resize(202, 152);
    nav.setZoomView(view);
    ASSERT_NE(nav.renderedOverview(), nullptr);
    const double s = nav.overviewScale();
    const QRectF before = view->visibleImageRect(0);
    ASSERT_LT(before.width(), 2000.0); // only part of the image shows at 100 %
    const QRect frameBefore = nav.visibleRect();
    EXPECT_NEAR(frameBefore.width(), before.width() * s, 1.0);

    // A press outside the red frame centres the visible area on it.
    const QPoint click(150, 110);
    ASSERT_FALSE(frameBefore.translated(nav.imageRect().topLeft()).contains(click));
    press(&nav, click);
    release(&nav, click);
    const QRectF after = view->visibleImageRect(0);
    const double tolerance = 1.0 / s + 1.0;
    EXPECT_NEAR(after.center().x(), (click.x() - 1) / s, tolerance + after.width() / 2 - before.width() / 2);
    EXPECT_NEAR(after.center().y(), (click.y() - 1) / s, tolerance);
    // The view told the navigator: the frame now lies around the click.
    EXPECT_TRUE(
        nav.visibleRect().translated(nav.imageRect().topLeft()).adjusted(-1, -1, 1, 1).contains(click));

    // A press inside the frame and a drag move the frame without a jump.
    const QRect inside = nav.visibleRect().translated(nav.imageRect().topLeft());
    const QPoint grab = inside.topLeft() + QPoint(3, 3);
    press(&nav, grab);
    EXPECT_NEAR(view->visibleImageRect(0).x(), after.x(), tolerance);
    sendMouse(&nav, QEvent::MouseMove, grab - QPoint(20, 10), Qt::NoButton, Qt::LeftButton,
              nav.mapToGlobal(grab - QPoint(20, 10)));
    release(&nav, grab - QPoint(20, 10));
    EXPECT_NEAR(view->visibleImageRect(0).x(), after.x() - 20 / s, tolerance);
    EXPECT_NEAR(view->visibleImageRect(0).y(), after.y() - 10 / s, tolerance);
    EXPECT_FALSE(nav.isDragging());

    const int zoom = view->zoomIndex;
    QSignalSpy in(&nav, &ZoomViewNavigator::zoomedIn);
    QSignalSpy out(&nav, &ZoomViewNavigator::zoomedOut);
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(50, 50), QPointF(nav.mapToGlobal(QPoint(50, 50))), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&nav, &e);
    };
    wheel(120);
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(view->zoomIndex, zoom + 1);
    wheel(-120);
    wheel(0); // no delta zooms out
    EXPECT_EQ(out.count(), 2);
    EXPECT_EQ(view->zoomIndex, zoom - 1);

    // Detached: the view hears nothing more.
    nav.setZoomView(nullptr);
    wheel(120);
    EXPECT_EQ(view->zoomIndex, zoom - 1);
}

TEST(NavigatorSidePanelTest, FitSizeKeepsTheContentAspectWithinTheLimits) {
    struct Case {
        const char* what;
        double a, d;
        int minW, minH, extraW, extraH, maxW, maxH;
        QSize expected;
    } cases[] = {
        {"square", 1.0, 200, 99, 99, 0, 0, 1000, 1000, {141, 141}},
        {"wide, raised to the minimum height", 4.0, 200, 99, 99, 0, 0, 1000, 1000, {391, 99}},
        {"frame width wins over the minimum", 4.0, 600, 99, 99, 0, 0, 300, 1000, {300, 75}},
        {"frame height limits, width follows", 4.0 / 3.0, 600, 99, 99, 19, 12, 1000, 200, {269, 200}},
        // Content of no width: the old rule divided by w - extraW = 0.
        {"no content width", 1.0, 0, 99, 99, 19, 12, 1000, 1000, {107, 99}},
        {"no content at all", 1.0, 0, 10, 10, 0, 0, 1000, 1000, {10, 10}},
        {"bad aspect counts as square", std::nan(""), 200, 99, 99, 0, 0, 1000, 1000, {141, 141}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NavigatorSidePanel::fitSize(c.a, c.d, c.minW, c.minH, c.extraW, c.extraH, c.maxW, c.maxH),
                  c.expected);
    }
}

TEST(NavigatorSidePanelTest, StoredSizesOutsideTheDiagonalLimitsFallBack) {
    const QSize def(160, 120), large(480, 360);
    struct Case {
        const char* what;
        bool present;
        QSize stored;
        bool ctrl;
        QSize expected;
    } cases[] = {
        {"none", false, {}, false, def},
        {"below the minimum diagonal", true, {100, 100}, false, def},
        {"exactly the minimum", true, {120, 160}, false, {120, 160}},
        {"in range", true, {300, 400}, false, {300, 400}},
        {"exactly the maximum", true, {360, 480}, false, {360, 480}},
        {"above the maximum", true, {500, 400}, false, large},
        {"negative side", true, {-300, 400}, false, def},
        {"Ctrl held", true, {300, 400}, true, def},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NavigatorSidePanel::chooseInitialSize(c.present ? &c.stored : nullptr, c.ctrl, 200, 600,
                                                        def, large),
                  c.expected);
    }
}

TEST(NavigatorSidePanelTest, StoredSizeRoundTripKeepsTheSizeAtEveryDpi) {
    for (int dpi : {96, 120, 144}) {
        SCOPED_TRACE(dpi);
        // Only above 120 DPI does a widget scale; at 120 the active factor is 1, so nothing is divided.
        const double f = DPICapable::isScalingOnAt(dpi, dpi) ? dpi / 96.0 : 1.0;
        const QSize design(200, 150);
        const QSize onScreen = NavigatorSidePanel::restoredSize(design, f, f);
        EXPECT_EQ(NavigatorSidePanel::storedSize(onScreen, f, f), design);
        EXPECT_EQ(NavigatorSidePanel::restoredSize(NavigatorSidePanel::storedSize(onScreen, f, f), f, f),
                  onScreen);
    }
    EXPECT_EQ(NavigatorSidePanel::storedSize(QSize(240, 180), 1.5, 1.5), QSize(160, 120));
    EXPECT_EQ(NavigatorSidePanel::storedSize(QSize(240, 180), 0.0, -1.0), QSize(240, 180));
}

TEST_F(NavigatorViewerTest, PanelSizeAndUnfoldedStateSurviveASession) {
    NavigatorSidePanel first(nullptr);
    const QSize wanted = first.scaledSize(QSize(300, 226)); // whole at 1.5 both ways
    {
        auto p = std::make_unique<NavigatorSidePanel>(nullptr);
        p->postDeferredInit();
        QCoreApplication::processEvents();
        p->resize(wanted);
        p->setUnfolded(true);
    }
    NavigatorSidePanel second(nullptr);
    second.postDeferredInit();
    QCoreApplication::processEvents();
    EXPECT_EQ(second.size(), wanted);
    EXPECT_TRUE(second.isUnfolded());
}

TEST_F(NavigatorViewerTest, AStoredSizeOfTheWrongLengthGivesTheDefaultSize) {
    const auto sizeAfterStart = [] {
        NavigatorSidePanel p(nullptr);
        p.postDeferredInit();
        QCoreApplication::processEvents();
        return p.size();
    };
    const QSize byDefault = sizeAfterStart();
    NavigatorSidePanel sized(nullptr);
    const QSize wanted = sized.scaledSize(QSize(300, 226));
    ASSERT_NE(wanted, byDefault);
    // The 4-byte record of a size the panel would take, with one byte more.
    const QSize stored = NavigatorSidePanel::storedSize(wanted, sized.activeFactorX(), sized.activeFactorY());
    uint8_t longer[5] = {0, 0, 0, 0, 0x7F};
    putRecordField16(longer, stored.width());
    putRecordField16(longer + 2, stored.height());
    ASSERT_TRUE(writeSettingBytes(*userSettings, QStringLiteral("NavigatorSidePanel"), longer, 4));
    EXPECT_EQ(sizeAfterStart(), wanted);
    ASSERT_TRUE(writeSettingBytes(*userSettings, QStringLiteral("NavigatorSidePanel"), longer, 5));
    EXPECT_EQ(sizeAfterStart(), byDefault);
}

TEST_F(NavigatorViewerTest, PanelFitsTheImageInsideTheViewerFrame) {
    open(QSize(1600, 1200), QSize(1600, 1200));
    openPanel();
    int extraW = 0, extraH = 0;
    const QMargins m = panel->navigatorFrameLayout()->contentsMargins();
    extraW = m.left() + m.right() + 2;
    extraH = m.top() + m.bottom() + 2;
    const QSize s = panel->size();
    EXPECT_NEAR(double(s.width() - extraW) / (s.height() - extraH), 4.0 / 3.0, 0.02);
    EXPECT_EQ(panel->y(), frame->height() - scaledGap() - s.height()); // bottom-left by default

    // A low frame limits the height to half the frame less the gap; the width keeps the aspect.
    frame->resize(1600, 300);
    QCoreApplication::processEvents();
    const int limit = 300 / 2 - scaledGap();
    EXPECT_EQ(panel->height(), std::max(limit, panel->scaleX(NavigatorSidePanel::kMinSide)));
}

TEST_F(NavigatorViewerTest, FoldStripAndMoveButtonsSignalAndMoveThePanel) {
    open(QSize(800, 600), QSize(1200, 900));
    openPanel();
    QSignalSpy unfold(panel.get(), &NavigatorSidePanel::unfoldStateChanged);
    QSignalSpy moved(panel.get(), &NavigatorSidePanel::positionChanged);

    panel->setUnfolded(true);
    EXPECT_EQ(unfold.count(), 1);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(view->navigatorRect, panel->geometry());

    // The move-to-top-left button sits at the panel's top-left corner in the bottom-left position.
    ASSERT_EQ(appOptions->navigatorPosition, 1);
    ASSERT_FALSE(panel->moveToTopLeftPixmap().isNull());
    press(panel.get(), QPoint(2, 2));
    EXPECT_EQ(panel->hitZone(), NavigatorSidePanel::kZoneMoveToTopLeft);
    EXPECT_EQ(appOptions->navigatorPosition, 0);
    EXPECT_EQ(panel->pos(), QPoint(0, 0));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(view->navigatorRect, panel->geometry());

    // In the top-left position the other button sits at the bottom-left corner.
    press(panel.get(), QPoint(2, panel->height() - 3));
    EXPECT_EQ(panel->hitZone(), NavigatorSidePanel::kZoneMoveToBottomLeft);
    EXPECT_EQ(appOptions->navigatorPosition, 1);
    EXPECT_EQ(panel->y(), frame->height() - scaledGap() - panel->height());
    EXPECT_EQ(moved.count(), 2);

    // The fold strip folds the panel and clears the view's rectangle.
    press(panel.get(), QPoint(3, panel->height() / 2));
    EXPECT_EQ(panel->hitZone(), NavigatorSidePanel::kZoneLeft);
    EXPECT_FALSE(panel->isUnfolded());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(view->navigatorRect.isNull());
    EXPECT_EQ(unfold.count(), 2);
    panel->setUnfolded(false); // already folded: no signal
    EXPECT_EQ(unfold.count(), 2);
}

TEST_F(NavigatorViewerTest, DraggingTheRightEdgeFarLeftStopsAtTheMinimum) {
    open(QSize(800, 600), QSize(1200, 900));
    openPanel();
    panel->setUnfolded(true);
    const QPoint edge(panel->width() - 2, panel->height() / 2);
    press(panel.get(), edge);
    const QPoint far = edge - QPoint(2000, 0);
    sendMouse(panel.get(), QEvent::MouseMove, far, Qt::NoButton, Qt::LeftButton,
              panel->mapToGlobal(edge) - QPoint(2000, 0));
    release(panel.get(), far);
    EXPECT_EQ(panel->size(), panel->minimumSize());
    EXPECT_LT(panel->width(), panel->maximumWidth());
}

// A navigator or panel outliving its view must not touch it.
TEST_F(NavigatorViewerTest, ViewDeletedFirstIsForgotten) {
    open(QSize(200, 100), QSize(400, 300));
    ZoomViewNavigator nav;
    nav.setZoomView(view);
    openPanel();
    panel->setParent(nullptr);
    frame.reset();
    nav.setZoomView(nullptr);
    panel->setZoomView(nullptr);
    EXPECT_EQ(panel->zoomView(), nullptr);
}

// A view cleared of its image may outlive that image (a task replaced while the view still named its
// frame): the navigator and its panel must not read it any more.
TEST_F(NavigatorViewerTest, ImageFreedAfterTheViewWasClearedIsNotRead) {
    open(QSize(800, 600), QSize(1200, 900));
    openPanel();
    ZoomViewNavigator nav;
    nav.resize(202, 152);
    nav.show();
    nav.setZoomView(view);
    ASSERT_NE(nav.renderedOverview(), nullptr);
    panel->setUnfolded(true);
    ASSERT_TRUE(panel->isVisible());

    view->setSrcImage(nullptr, nullptr, QRect(), false);
    image.reset();
    EXPECT_EQ(view->shownImage(), nullptr);
    frame->resize(1000, 800); // the panel fits itself to the view's image again
    panel->setUnfolded(false);
    panel->setUnfolded(true);
    EXPECT_FALSE(panel->isVisible()); // nothing to navigate
    nav.setZoomView(nullptr);
    nav.setZoomView(view);
    Q_EMIT view->visibleAreaChanged(false);
}
