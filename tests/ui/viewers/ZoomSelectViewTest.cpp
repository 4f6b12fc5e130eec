// The selection view driven as a user drives it: presses, moves and releases of the mouse on the
// viewport (offscreen) draw, move and resize the selection; the hit zones and cursors are probed at
// screen offsets from the selection's frame, and zooming keeps the selection in the middle.
#include "ui/viewers/ZoomSelectView.h"

#include "image/Image.h"
#include "ui/widgets/icons/IconNames.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "ViewerTestSupport.h"

// Readable rectangles in failure messages (found by argument-dependent lookup).
static void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.left() << ", " << r.top() << ")-(" << r.right() << ", " << r.bottom() << ")";
}

namespace {

// Stands in for the real subclass hooks. Syncing always centres on the selection, placing a
// selection is only recorded in putAt, and one minimum size serves both width and height.
class TestSelectView : public ZoomSelectView {
public:
    TestSelectView() : ZoomSelectView(nullptr, true) {}
    // The linked-view test depends on this: the passive view ends with the selection in its
    // middle.
    bool centersOnSelectionWhenSynced() override { return true; }
    // The double-click and menu-action test compares this list against the positions it expects.
    void putSelection(QPoint pos) override { putAt.push_back(pos); }
    int minSelectionWidth() override { return minSize; }
    int minSelectionHeight() override { return minSize; }

    // The default of 1 keeps any non-empty drawn rectangle. The frame-style test raises it to 48
    // so that release can discard smaller rectangles.
    int minSize = 1;
    std::vector<QPoint> putAt;
};

// A shown view of its own image, at 100 % unless a test zooms. Positions are given as image pixels and
// turned into viewport positions through the view's own mapping.
class ZoomSelectViewTest : public testing::Test {
protected:
    // Runs once for the whole suite, before any view is opened.
    static void SetUpTestSuite() { initIconResources(); }

    void SetUp() override {
        // Zoom changes replay a mouse move at the cursor; keep it away from the views.
        QCursor::setPos(0, 0);
    }

    // Each image stays in the fixture's vector for the rest of the test, so it outlives the view
    // that reads it. The view is shown and exposed before the image is set. EXPECT is used rather
    // than ASSERT because this function returns a value.
    std::unique_ptr<TestSelectView> open(QSize imageSize, QSize viewSize, const Image** imageOut = nullptr) {
        images.push_back(makeRamp(imageSize.width(), imageSize.height()));
        auto view = std::make_unique<TestSelectView>();
        view->resize(viewSize);
        view->move(300, 300);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setSrcImage(images.back().get(), nullptr, QRect(), false);
        if (imageOut) *imageOut = images.back().get();
        return view;
    }

    // Turns an image pixel, which is a scene position here, into the viewport position that mouse
    // events need.
    static QPoint at(ZoomSelectView* v, QPointF pixel) { return v->mapFromScene(pixel); }

    // Sent synchronously to the viewport. A move has no triggering button, so the buttons argument
    // carries only the buttons held down.
    static void move(ZoomSelectView* v, QPoint pos, Qt::MouseButtons buttons) {
        QMouseEvent e(QEvent::MouseMove, pos, v->viewport()->mapToGlobal(pos), Qt::NoButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(v->viewport(), &e);
    }

    // Left-button drag between two image pixels, optionally through more pixels.
    static void drag(ZoomSelectView* v, QPoint from, std::vector<QPoint> through) {
        // With no intermediate points this becomes a press and release at the same pixel, which is
        // a plain click.
        QTest::mousePress(v->viewport(), Qt::LeftButton, Qt::NoModifier, at(v, from));
        for (QPoint p : through) move(v, at(v, p), Qt::LeftButton);
        QTest::mouseRelease(v->viewport(), Qt::LeftButton, Qt::NoModifier,
                            at(v, through.empty() ? from : through.back()));
    }

    // Views first (their renderers read the images).
    void TearDown() override { images.clear(); }
    // Cleared in TearDown, after the test body has already destroyed its views.
    std::vector<std::unique_ptr<Image>> images;
};

// Standard shapes map straight to names. Bitmap cursors are told apart by comparing their images
// with the view's own cross and hand pixmaps.
const char* cursorName(ZoomSelectView* v) {
    const QCursor c = v->viewport()->cursor();
    switch (c.shape()) {
    case Qt::ArrowCursor:
        return "arrow";
    case Qt::SizeHorCursor:
        return "hor";
    case Qt::SizeVerCursor:
        return "ver";
    case Qt::SizeFDiagCursor:
        return "fdiag";
    case Qt::SizeBDiagCursor:
        return "bdiag";
    case Qt::BitmapCursor:
        break;
    default:
        return "other";
    }
    const QImage shown = c.pixmap().toImage();
    if (shown == v->pixmap("CrossCursorWin.png").toImage())
        return c.hotSpot() == QPoint(v->scaleX(7), v->scaleY(7)) ? "cross" : "cross with a wrong hot spot";
    if (shown == v->DPICapable::cursor(Qt::OpenHandCursor).pixmap().toImage()) return "open";
    if (shown == v->DPICapable::cursor(Qt::ClosedHandCursor).pixmap().toImage()) return "closed";
    return "other bitmap";
}

} // namespace

// Each case starts at a different corner of the same box. Pixels (10,10) and (30,20) give a
// rectangle 20 wide and 10 high, because the end point is exclusive.
TEST_F(ZoomSelectViewTest, DrawingGivesTheSameRectangleInEveryDirectionAndAClickGivesNone) {
    auto view = open(QSize(200, 150), QSize(300, 200));
    struct Case {
        QPoint from, to;
    } cases[] = {{{10, 10}, {30, 20}}, {{30, 20}, {10, 10}}, {{30, 10}, {10, 20}}, {{10, 20}, {30, 10}}};
    for (const Case& c : cases) {
        view->resetSelection();
        QSignalSpy changed(view.get(), &ZoomView::selectionChanged);
        // The pointer overshoots by (5, 5) and then comes back, which shows that the last move
        // decides the rectangle, not the farthest one.
        drag(view.get(), c.from, {c.to + QPoint(5, 5), c.to});
        EXPECT_TRUE(view->hasSelection());
        EXPECT_EQ(view->selectionRect(), QRect(10, 10, 20, 10)) << c.from.x() << "," << c.from.y();
        // At least two emissions: the first while the operation runs (true), the last when it ends
        // (false).
        ASSERT_GE(changed.count(), 2);
        EXPECT_TRUE(changed.first().at(0).toBool());
        EXPECT_FALSE(changed.last().at(0).toBool());
        EXPECT_FALSE(view->isSelectionOperationInProgress());
    }

    // Drawing elsewhere announces that the old selection goes.
    QSignalSpy aboutToReset(view.get(), &ZoomSelectView::selectionAboutToBeResetOnLeftPress);
    QSignalSpy changed(view.get(), &ZoomView::selectionChanged);
    // (100, 100) lies outside the selection just drawn, so the press starts a new drawing and
    // announces that the old selection will go.
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(view.get(), QPoint(100, 100)));
    EXPECT_EQ(aboutToReset.count(), 1);
    EXPECT_TRUE(view->drawing);
    EXPECT_STREQ(cursorName(view.get()), "cross");
    // Released without a move: the empty rectangle is no selection, and the operation is over.
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(view.get(), QPoint(100, 100)));
    EXPECT_FALSE(view->hasSelection());
    EXPECT_EQ(view->selectionRect(), QRect());
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_FALSE(changed.last().at(0).toBool());
    EXPECT_FALSE(view->operationInProgress);
}

TEST_F(ZoomSelectViewTest, FrameStylesLimitTheSizeAndTheMinimumDecidesAtRelease) {
    auto view = open(QSize(200, 150), QSize(300, 200));
    // Starting at -1 shows that lastFrameStyleSize writes zeros even when it returns false, which
    // happens before any style has been added.
    int w = -1, h = -1;
    EXPECT_FALSE(view->lastFrameStyleSize(w, h));
    EXPECT_EQ(QSize(w, h), QSize(0, 0));
    // With no style added, the frame colour is fully transparent.
    EXPECT_EQ(view->selectionFrameColor().alpha(), 0);
    view->addSelectionFrameStyle({47, 47, Qt::DashLine, 1, QColor(255, 15, 15), false, QColor(64, 64, 64)});
    view->addSelectionFrameStyle({60, 50, Qt::SolidLine, 2, QColor(15, 15, 255), false, QColor(64, 64, 64)});
    // 48 lies between the two style sizes. Drawing is capped at 60 x 50, and anything under 48 on
    // either side disappears at release.
    view->minSize = 48;
    EXPECT_TRUE(view->firstFrameStyleSize(w, h));
    EXPECT_EQ(QSize(w, h), QSize(47, 47));
    EXPECT_EQ(view->selectionFrameColor(), QColor(255, 15, 15));

    struct Case {
        QPoint from, to;
        QRect expected; // null: none left
    } cases[] = {
        {{10, 10}, {150, 120}, QRect(10, 10, 60, 50)},
        {{150, 120}, {0, 0}, QRect(90, 70, 60, 50)},
        {{10, 10}, {58, 58}, QRect(10, 10, 48, 48)},
        {{10, 10}, {57, 100}, QRect()}, // 47 wide
        {{10, 10}, {100, 57}, QRect()},
    };
    // From (150,120) towards (0,0), the cap keeps the fixed start corner. The rectangle reaches
    // back 60 and 50 pixels to (90,70). A drag to (57, …) is only 47 wide and is dropped.
    for (const Case& c : cases) {
        view->resetSelection();
        drag(view.get(), c.from, {c.to});
        EXPECT_EQ(view->hasSelection(), !c.expected.isNull()) << c.to.x() << "," << c.to.y();
        EXPECT_EQ(view->selectionRect(), c.expected) << c.to.x() << "," << c.to.y();
    }

    // Resizing obeys the same limit: the left edge stops 60 pixels before the fixed right edge.
    view->setSelection(QRect(100, 50, 50, 50), false);
    // The grab at x=95 is 5 pixels left of the edge at 100, so it grabs the left edge. The fixed
    // right edge is exclusive at 150, so the left edge stops at 150 − 60 = 90.
    drag(view.get(), QPoint(95, 70), {QPoint(0, 70)});
    EXPECT_EQ(view->selectionRect(), QRect(90, 50, 60, 50));
}

TEST_F(ZoomSelectViewTest, MovingStopsAtTheImageBorder) {
    auto view = open(QSize(200, 150), QSize(300, 200));
    // Passing true marks the selection as set from outside. The first real move clears that mark.
    view->setSelection(QRect(50, 40, 30, 30), true);
    EXPECT_TRUE(view->externallySet);
    QSignalSpy moved(view.get(), &ZoomSelectView::selectionMoved);

    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(view.get(), QPoint(65, 55)));
    EXPECT_TRUE(view->dragging);
    EXPECT_FALSE(view->sizing);
    EXPECT_STREQ(cursorName(view.get()), "closed");
    // A move to the grab point itself changes nothing, so selectionMoved stays silent.
    move(view.get(), at(view.get(), QPoint(65, 55)), Qt::LeftButton);
    EXPECT_EQ(moved.count(), 0); // not moved yet
    EXPECT_FALSE(view->canStartPan());

    // The grab sits 15 pixels inside the top-left corner. Dragging to (−100,−100) would put the
    // corner off the image, so it is clamped to (0,0).
    move(view.get(), at(view.get(), QPoint(-100, -100)), Qt::LeftButton);
    EXPECT_EQ(view->selectionRect(), QRect(0, 0, 30, 30));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_FALSE(view->externallySet);
    // At (400,80): x becomes 385, which is clamped to 200 − 30 = 170. y becomes 80 − 15 = 65.
    move(view.get(), at(view.get(), QPoint(400, 80)), Qt::LeftButton);
    EXPECT_EQ(view->selectionRect(), QRect(170, 65, 30, 30));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(view.get(), QPoint(400, 80)));
    EXPECT_FALSE(view->dragging);
    EXPECT_TRUE(view->hasSelection());
    // The rectangle moved twice, yet one selectionMoved is expected for the whole drag, and
    // release adds none.
    EXPECT_EQ(moved.count(), 1);
}

// The selection spans (50,40) to (79,69), so its exclusive edges are at 80 and 70. When the
// pointer crosses the fixed side, the grabbed edge becomes the opposite one, and hitZone follows.
TEST_F(ZoomSelectViewTest, ResizingSwapsEdgesWhenThePointerPassesTheFixedSide) {
    auto view = open(QSize(200, 150), QSize(300, 200));
    struct Case {
        QPoint grab;               // a pixel in the edge or corner zone of (50, 40)-(79, 69)
        std::vector<QPoint> moves; // the last one decides
        QRect expected;
        int zoneAfter;
    } cases[] = {
        {{45, 55}, {{100, 55}}, QRect(QPoint(80, 40), QPoint(99, 69)), ZoomSelectView::kZoneRight},
        {{45, 55}, {{100, 55}, {60, 55}}, QRect(QPoint(60, 40), QPoint(79, 69)), ZoomSelectView::kZoneLeft},
        {{45, 55}, {{80, 55}}, QRect(QPoint(80, 40), QPoint(79, 69)), ZoomSelectView::kZoneLeft}, // empty
        {{65, 35}, {{65, 90}}, QRect(QPoint(50, 70), QPoint(79, 89)), ZoomSelectView::kZoneBottom},
        {{45, 35}, {{90, 90}}, QRect(QPoint(80, 70), QPoint(89, 89)), ZoomSelectView::kZoneBottomRight},
        {{84, 74}, {{500, 500}}, QRect(QPoint(50, 40), QPoint(199, 149)), ZoomSelectView::kZoneBottomRight},
        {{84, 35}, {{-50, -50}}, QRect(QPoint(0, 0), QPoint(49, 69)), ZoomSelectView::kZoneTopLeft},
    };
    // Each case resets the selection and releases at its last point, so one case's sizing state
    // cannot leak into the next.
    for (const Case& c : cases) {
        view->setSelection(QRect(QPoint(50, 40), QPoint(79, 69)), false);
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(view.get(), c.grab));
        ASSERT_TRUE(view->sizing) << c.grab.x() << "," << c.grab.y();
        for (QPoint p : c.moves) move(view.get(), at(view.get(), p), Qt::LeftButton);
        EXPECT_EQ(view->selectionRect(), c.expected) << c.grab.x() << "," << c.grab.y();
        // Example: grabbing the left edge and moving to x=100 turns it into the right edge, with
        // the old right side (exclusive 80) now fixed on the left. Moving back to 60 swaps them
        // again. Stopping exactly at 80 leaves an empty rectangle and keeps the left zone.
        EXPECT_EQ(view->hitZone, c.zoneAfter) << c.grab.x() << "," << c.grab.y();
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at(view.get(), c.moves.back()));
    }
}

TEST_F(ZoomSelectViewTest, HitZonesAndCursorsKeepTheirScreenSizeAtEveryZoom) {
    struct Probe {
        double fx, fy; // place on the frame: 0 left/top, 0.5 middle, 1 right/bottom (exclusive edge)
        int dx, dy;    // screen pixels from there
        int zone;
        const char* cursor;
    };
    // Edge zones reach 5 screen pixels from the left and top edges. Measured from the exclusive
    // right and bottom edges they reach 4 outward, and at 10 or 11 pixels out the pointer gets the
    // drawing cross. Zone 2 is the inside (open hand), 3 to 6 are the sides, and 7 to 10 are the
    // corners.
    const std::vector<Probe> wide = {
        {0.5, 0.5, 0, 0, 2, "open"}, {0, 0.5, -5, 0, 3, "hor"},  {0, 0.5, 5, 0, 3, "hor"},
        {1, 0.5, 4, 0, 4, "hor"},    {1, 0.5, -5, 0, 4, "hor"},  {0.5, 0, 0, -5, 5, "ver"},
        {0.5, 1, 0, 4, 6, "ver"},    {0, 0, -5, -5, 7, "fdiag"}, {1, 0, 4, -5, 8, "bdiag"},
        {0, 1, -5, 4, 9, "bdiag"},   {1, 1, 4, 4, 10, "fdiag"},  {0, 0.5, -11, 0, 1, "cross"},
        {1, 0.5, 10, 0, 1, "cross"},
    };
    // Too small for an inner margin: all of it is the inside, the ring around it the edges.
    const std::vector<Probe> small = {
        {0, 0, 0, 0, 2, "open"},  {1, 1, -1, -1, 2, "open"},   {0, 0.5, -1, 0, 3, "hor"},
        {1, 0.5, 9, 0, 4, "hor"}, {1, 0.5, 10, 0, 1, "cross"},
    };
    // Both zoom indexes use the same screen offsets, so passing both shows the zones do not scale
    // with the image.
    struct Case {
        QRect selection;
        int zoomIndex;
        const std::vector<Probe>* probes;
    } cases[] = {{QRect(60, 40, 40, 30), 8, &wide},
                 {QRect(60, 40, 40, 30), 9, &wide},
                 {QRect(60, 40, 12, 12), 8, &small}};

    auto view = open(QSize(200, 150), QSize(300, 200));
    for (const Case& c : cases) {
        // The zoom changes before the selection is set, and the frame is mapped only after both,
        // so the probes use the current transform.
        view->changeZoom(c.zoomIndex);
        view->setSelection(c.selection, false);
        const QRectF frame = view->viewportTransform().mapRect(QRectF(c.selection));
        for (const Probe& p : *c.probes) {
            // Offsets are added after rounding the frame position, so they are exact screen
            // pixels.
            const QPoint pos(qRound(frame.left() + p.fx * frame.width()) + p.dx,
                             qRound(frame.top() + p.fy * frame.height()) + p.dy);
            move(view.get(), pos, Qt::NoButton);
            EXPECT_EQ(view->hitZone, p.zone)
                << "zoom " << c.zoomIndex << " at " << p.fx << "," << p.fy << " + " << p.dx << "," << p.dy;
            EXPECT_STREQ(cursorName(view.get()), p.cursor) << "zone " << p.zone << " zoom " << c.zoomIndex;
        }
    }

    // Off the image the arrow stays, and without a selection the whole image draws.
    move(view.get(), view->mapFromScene(QPointF(-3, -3)), Qt::NoButton);
    // −1 means no zone at all, used when the pointer is off the image.
    EXPECT_EQ(view->hitZone, -1);
    EXPECT_STREQ(cursorName(view.get()), "arrow");
    view->resetSelection();
    move(view.get(), view->mapFromScene(QPointF(70, 50)), Qt::NoButton);
    // With no selection, a point on the image falls in the whole-image zone.
    EXPECT_EQ(view->hitZone, ZoomSelectView::kZoneImage);
}

TEST_F(ZoomSelectViewTest, ZoomKeepsTheSelectionCentred) {
    // The image is larger than the viewport, and the selection sits near its far corner, so
    // centring requires scrolling.
    auto view = open(QSize(400, 300), QSize(200, 150));
    view->setSelection(QRect(300, 200, 40, 30), false);
    const QPoint middle = view->viewport()->rect().center();
    const auto expectCentred = [&](int index) {
        EXPECT_EQ(view->zoomIndex, index);
        const QPoint c = view->mapFromScene(view->selectionCenter());
        // One pixel of tolerance absorbs rounding of the centre.
        EXPECT_LE(std::abs(c.x() - middle.x()), 1) << "zoom " << index;
        EXPECT_LE(std::abs(c.y() - middle.y()), 1) << "zoom " << index;
    };
    view->changeZoom(9);
    expectCentred(9);
    // The wheel, which otherwise zooms about the mouse, keeps the selection in the middle too.
    const QPoint mouse(20, 20);
    // The cursor is placed off-centre so that zooming about the mouse would show up as a failure.
    QCursor::setPos(view->viewport()->mapToGlobal(mouse));
    move(view.get(), mouse, Qt::NoButton);
    // A vertical angle delta of 120 is one wheel notch, and here it raises the zoom index from 9
    // to 10.
    QWheelEvent wheel(QPointF(mouse), QPointF(view->viewport()->mapToGlobal(mouse)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    expectCentred(10);
    EXPECT_TRUE(view->isSelectionCenterVisible());
}

TEST_F(ZoomSelectViewTest, LinkedViewTakesOverTheSelectionAndAPassiveViewCentresOnIt) {
    // The source view is larger than its image. The passive view is smaller, so it has to scroll
    // to centre.
    auto source = open(QSize(400, 300), QSize(450, 350));
    auto passive = open(QSize(400, 300), QSize(200, 150));
    passive->setInteractionEnabled(false);
    // Default sync options are enough for the selection to follow.
    source->linkedViews.push_back({passive.get(), SyncOptions{}});
    QSignalSpy changed(passive.get(), &ZoomView::selectionChanged);

    // A drag from (180,130) to (220,160) gives a 40 × 30 rectangle, which the passive view takes
    // over.
    drag(source.get(), QPoint(180, 130), {QPoint(200, 140), QPoint(220, 160)});
    EXPECT_EQ(passive->selectionRect(), QRect(180, 130, 40, 30));
    EXPECT_TRUE(passive->hasSelection());
    EXPECT_FALSE(passive->isSelectionOperationInProgress());
    ASSERT_FALSE(changed.isEmpty());
    // The passive view's last change notice reports the operation as finished.
    EXPECT_FALSE(changed.last().at(0).toBool());
    const QPoint c = passive->mapFromScene(passive->selectionCenter());
    const QPoint middle = passive->viewport()->rect().center();
    EXPECT_LE(std::abs(c.x() - middle.x()), 1);
    EXPECT_LE(std::abs(c.y() - middle.y()), 1);
}

TEST_F(ZoomSelectViewTest, DoubleClickAndMenuActionPlaceASelection) {
    auto view = open(QSize(200, 150), QSize(300, 200));
    // The local position is fractional while the global one is whole. The position recorded from
    // it is (41,30).
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(40.6, 30.2),
                    view->viewport()->mapToGlobal(QPoint(40, 30)), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &dbl);
    // The action's data carries the point it places. The slot receives it through the triggered
    // connection.
    QAction action;
    action.setData(QPoint(7, 9));
    QObject::connect(&action, &QAction::triggered, view.get(),
                     &ZoomSelectView::onPutSelectionActionTriggered);
    action.trigger();
    EXPECT_EQ(view->putAt, (std::vector<QPoint>{QPoint(41, 30), QPoint(7, 9)}));
    // A double click places a selection without leaving a drawing operation open.
    EXPECT_FALSE(view->drawing);
}
