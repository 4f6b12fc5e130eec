// The equalizer graph on the windowless platform, configured as the profile page configures it: snapping,
// geometry, drags, the wheel, clicks and hover ties, update batches and the painted markers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <limits>
#include <memory>

#include "ui/profile/EqualizerWidget.h"

namespace {

// The painted-marker test reads pixels back and compares them exactly with kFill and kBorder, and
// its last check expects an inactive series to leave no kFill at a marker's place, so these series
// colors must stay different from kFill.
const QColor kActive[3] = {QColor(0xffc00000u), QColor(0xff008000u), QColor(0xff0000c0u)};
const QColor kInactive[3] = {QColor(0xffffa0a0u), QColor(0xffa0c0a0u), QColor(0xffa0a0ffu)};
const QColor kFill(0xff20e0e0u);
const QColor kBorder(0xffe020e0u);

// Counts the widget's paint events.
class PaintCounter : public QObject {
public:
    // Paint events seen since the last reset; tests zero it only after pending events are
    // processed, so earlier repaints are not counted.
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // Returning false lets the paint reach the widget; the filter only observes.
        return false;
    }
};

class EqualizerWidgetTest : public ::testing::Test {
protected:
    // Configuration runs inside one update batch: the range is -100 to 200, the step is 5, and
    // there are 3 series of 9 points.
    void SetUp() override {
        eq = std::make_unique<EqualizerWidget>();
        eq->resize(eq->scaleX(360), eq->scaleY(280));
        eq->beginUpdate();
        eq->setMinimum(-100);
        eq->setMaximum(200);
        // With the clamp off, a value above the maximum (250) is stored as given; some tests rely
        // on this.
        eq->setClampToMaximum(false);
        eq->setStep(5);
        eq->setSeriesCount(3);
        eq->setPointCount(9);
        EqualizerGraphStyle style;
        style.gridColor = Qt::gray;
        style.referenceLineColor = Qt::darkGray;
        // (200 - (-100)) / 50 gives 6 grid rows and 9 points give 8 gaps; the geometry test
        // expects exactly 8 x 6 square cells.
        style.gridStep = 50;
        style.referenceValue = 0;
        style.marginLeft = 2;
        style.marginTop = 4;
        style.marginRight = 2;
        style.marginBottom = 4;
        style.labelColor = Qt::lightGray;
        style.labelStep = 100;
        style.labelFormat = "%1%";
        style.stripStartColor = Qt::black;
        style.stripEndColor = Qt::white;
        style.dragTextColor = Qt::black;
        style.dragHaloColor = Qt::white;
        eq->setGraphStyle(style);
        for (int s = 0; s < 3; ++s) {
            // The marker test shows that a false fifth field hides the series' markers while its
            // curve is still drawn.
            eq->setSeriesStyle(s, {kActive[s], kInactive[s], Qt::black, Qt::red, true, true});
            for (int i = 0; i < 9; ++i) eq->setPointStyle(s, i, {kFill, kBorder, 3});
        }
        eq->endUpdate();
        eq->show();
        // The widget must be exposed before its layout is read and mouse positions are mapped to
        // global coordinates.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(eq.get()));
        eq->updateLayout();
    }

    // A value stored above the maximum is clamped before mapping, so the marker of 250 lands on
    // the graph's top edge, as the marker test checks.
    QPoint marker(int s, int i) {
        eq->updateLayout();
        const double v = std::clamp(eq->value(s, i), eq->minimum(), eq->maximum());
        return QPoint(qRound(eq->pointPositions()[i]), qRound(eq->yOfValue(v)));
    }
    // Halfway between points i and i + 1, at the height of value v: on a flat curve through v, away from
    // every marker.
    QPoint between(int i, double v) {
        // Positions are read only after updateLayout, because value or size changes may have moved
        // them.
        eq->updateLayout();
        const auto& xs = eq->pointPositions();
        return QPoint(qRound((xs[i] + xs[i + 1]) / 2), qRound(eq->yOfValue(v)));
    }
    void setAll(int s, double v) {
        for (int i = 0; i < 9; ++i) eq->setValue(s, i, v);
    }
    // The event is delivered synchronously, so the widget's state can be checked as soon as this
    // returns.
    bool send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, pos, eq->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(eq.get(), &event);
        return event.isAccepted();
    }
    // A drag move must pass Qt::LeftButton; a move without it during a drag ends the drag, as the
    // drag test shows.
    void move(QPoint p, Qt::MouseButtons held = Qt::NoButton) {
        send(QEvent::MouseMove, p, Qt::NoButton, held);
    }
    void press(QPoint p) { send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    void release(QPoint p) { send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    // Hovering first mirrors a real pointer; the drag test asserts the hovered point before it
    // presses.
    void click(QPoint p) {
        move(p);
        press(p);
        release(p);
    }
    // A delta of 120 is one notch; 0 is the start or end of a touchpad gesture.
    bool wheel(QPoint p, int delta) {
        QWheelEvent event(QPointF(p), QPointF(eq->mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // The event is reset to not accepted so the return value shows whether the widget took the
        // turn.
        event.setAccepted(false);
        QApplication::sendEvent(eq.get(), &event);
        return event.isAccepted();
    }

    std::unique_ptr<EqualizerWidget> eq;
};

TEST_F(EqualizerWidgetTest, SnapsToTheStepAboveTheMinimumAndClampsOnlyWhereAsked) {
    struct Case {
        double in;
        bool clampToMaximum;
        double stored;
    };
    // Snapping counts steps from the minimum: 7.4 gives 107.4 / 5 = 21.48, which rounds to 21, so
    // -100 + 105 = 5; 7.5 gives 21.5, which rounds to 22, so 10; 202.6 gives 60.52, so 205. NaN
    // falls to the minimum and infinity to the maximum even without the clamp.
    const Case cases[] = {
        {7.4, false, 5},       {7.5, false, 10},
        {-102.4, false, -100}, {-97.5, false, -95},
        {250, false, 250},     {250, true, 200},
        {202.6, false, 205},   {std::nan(""), false, -100},
        {-1e300, false, -100}, {std::numeric_limits<double>::infinity(), false, 200},
    };
    for (const Case& c : cases) {
        eq->setClampToMaximum(c.clampToMaximum);
        eq->setValue(1, 4, c.in);
        EXPECT_EQ(eq->value(1, 4), c.stored) << c.in << " clamp " << c.clampToMaximum;
    }
    // Turning the clamp on lowers what was stored above the maximum.
    eq->setClampToMaximum(false);
    eq->setValue(0, 2, 250);
    eq->setClampToMaximum(true);
    EXPECT_EQ(eq->value(0, 2), 200);
    EXPECT_EQ(eq->snapValue(250, false), 200);

    // Non-negative labels get an explicit plus sign before the "%1%" format is applied.
    EXPECT_EQ(eq->valueLabelText(0), "+0%");
    EXPECT_EQ(eq->valueLabelText(-50), "-50%");
    EXPECT_EQ(eq->valueLabelText(200), "+200%");
}

TEST_F(EqualizerWidgetTest, RefusesBoundsWithoutExtentAndOtherBadSettings) {
    // Each refused call leaves the previous bound in place; a bound equal to the other one is
    // refused, like NaN and infinity.
    eq->setMinimum(200); // equal to the maximum: no scale left
    eq->setMaximum(-100);
    eq->setMinimum(std::nan(""));
    eq->setMaximum(std::numeric_limits<double>::infinity());
    EXPECT_EQ(eq->minimum(), -100);
    EXPECT_EQ(eq->maximum(), 200);
    eq->setStep(0);
    eq->setStep(-5);
    EXPECT_EQ(eq->step(), 5);
    eq->setPointCount(-1);
    EXPECT_EQ(eq->pointCount(), 9);
    eq->setPrimarySeries(3);
    eq->setPrimarySeries(-2);
    // SetUp never picked a primary series, so both refused calls leave -1.
    EXPECT_EQ(eq->primarySeries(), -1);
    // Out-of-range indices are ignored rather than written.
    eq->setValue(3, 0, 50);
    eq->setValue(0, 9, 50);
    eq->setPointStyle(-1, 0, {});
    EXPECT_EQ(eq->value(3, 0), 0);

    // Raising the minimum lifts stored values; a tiny grid step neither hangs nor divides by zero.
    eq->setValue(2, 0, -80);
    // Raising the minimum from -100 to -50 lifts the stored -80 to -50.
    eq->setMinimum(-50);
    EXPECT_EQ(eq->value(2, 0), -50);
    EqualizerGraphStyle style = eq->graphStyle();
    style.gridStep = 1e-9;
    style.labelStep = 1e-9;
    eq->setGraphStyle(style);
    // grab forces a paint, so the grid and labels are drawn with the near-zero steps.
    eq->grab();
}

TEST_F(EqualizerWidgetTest, GraphIsMadeOfSquareCellsAndPointsSpanIt) {
    const QRect g = eq->graphRect();
    ASSERT_GT(g.width(), 0);
    EXPECT_EQ(g.width() % 8, 0);
    EXPECT_EQ(g.width() / 8, g.height() / 6);
    EXPECT_EQ(g.height() % 6, 0);
    const auto& xs = eq->pointPositions();
    ASSERT_EQ(xs.size(), 9);
    // Point x positions span the half-open range from the graph's left edge to right + 1, and
    // values map the same way onto top through bottom + 1.
    EXPECT_EQ(xs.front(), g.left());
    EXPECT_EQ(xs.back(), g.right() + 1);
    EXPECT_EQ(eq->yOfValue(200), g.top());
    EXPECT_EQ(eq->yOfValue(-100), g.bottom() + 1);
    // valueAtY inverts yOfValue exactly at a grid value.
    EXPECT_DOUBLE_EQ(eq->valueAtY(eq->yOfValue(50)), 50);
}

TEST_F(EqualizerWidgetTest, DragFollowsThePointerInStepsAndStopsAtTheLimits) {
    eq->setValue(1, 3, 0);
    QSignalSpy changed(eq.get(), &EqualizerWidget::valueChanged);
    const QPoint start = marker(1, 3);
    move(start);
    ASSERT_EQ(eq->hoveredPoint(), 3);
    press(start);
    ASSERT_TRUE(eq->isDragging());

    // Pointer positions beyond the graph are clamped: above it gives 200, below it gives -100, and
    // 42 snaps to a multiple of 5.
    move(QPoint(start.x(), eq->graphRect().top() - 40), Qt::LeftButton);
    EXPECT_EQ(eq->value(1, 3), 200);
    move(QPoint(start.x(), qRound(eq->yOfValue(42))), Qt::LeftButton);
    EXPECT_EQ(std::fmod(eq->value(1, 3), 5.0), 0.0);
    move(QPoint(start.x(), eq->height() + 50), Qt::LeftButton);
    EXPECT_EQ(eq->value(1, 3), -100);
    release(QPoint(start.x(), eq->height() + 50));

    // Three drag moves and the release give four signals; field 2 holds the value before each
    // change and field 3 the value after, and field 4 is true only while the drag is still
    // running.
    ASSERT_EQ(changed.size(), 4);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(changed[k][4].toBool());
    EXPECT_EQ(changed[0][2].toDouble(), 0);
    EXPECT_EQ(changed[0][3].toDouble(), 200);
    const QList<QVariant> last = changed[3];
    EXPECT_EQ(last[0].toInt(), 1);
    EXPECT_EQ(last[1].toInt(), 3);
    EXPECT_EQ(last[2].toDouble(), -100);
    EXPECT_EQ(last[3].toDouble(), -100);
    EXPECT_FALSE(last[4].toBool());
    EXPECT_FALSE(eq->isDragging());

    // A release that goes elsewhere (a popup took the mouse) or a widget hidden mid-drag: the drag ends
    // with its value at the next move without the button, or at once; later moves change nothing.
    for (const bool hide : {false, true}) {
        changed.clear();
        eq->show();
        move(marker(1, 3));
        press(marker(1, 3));
        move(QPoint(start.x(), qRound(eq->yOfValue(50))), Qt::LeftButton);
        if (hide)
            eq->hide();
        else
            move(QPoint(start.x(), qRound(eq->yOfValue(50))));
        EXPECT_FALSE(eq->isDragging()) << hide;
        ASSERT_EQ(changed.size(), 2) << hide;
        EXPECT_FALSE(changed[1][4].toBool()) << hide;
        EXPECT_EQ(changed[1][3].toDouble(), 50) << hide;
        // (The markers at point 3 may overlap: the signal says which series was dragged.)
        const int dragged = changed[1][0].toInt();
        move(QPoint(start.x(), qRound(eq->yOfValue(150))));
        EXPECT_EQ(eq->value(dragged, 3), 50) << hide;
        // Restores -100 so the next round starts from the same overlapping markers.
        eq->setValue(dragged, 3, -100);
    }
}

TEST_F(EqualizerWidgetTest, PressAndReleaseOnAPointReportsOneFinishedUnchangedEdit) {
    eq->setValue(0, 5, 35);
    QSignalSpy changed(eq.get(), &EqualizerWidget::valueChanged);
    QSignalSpy clicked(eq.get(), &EqualizerWidget::seriesGraphClicked);
    click(marker(0, 5));
    // A press and release without movement still ends the edit once, with the old and new values
    // both 35, and raises no graph click.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][2].toDouble(), 35);
    EXPECT_EQ(changed[0][3].toDouble(), 35);
    EXPECT_FALSE(changed[0][4].toBool());
    EXPECT_EQ(clicked.size(), 0);
}

TEST_F(EqualizerWidgetTest, PrimarySeriesHoldsDuringADragAndFollowsTheSeriesCount) {
    eq->setPrimarySeries(2);
    const QPoint p = marker(0, 1);
    move(p);
    press(p);
    eq->setPrimarySeries(1);
    // A change of primary series during a drag is refused.
    EXPECT_EQ(eq->primarySeries(), 2);
    release(p);
    eq->setSeriesCount(2);
    // Shrinking to 2 series drops primary series 2; growing to 4 fills the new series with the
    // minimum and default point styles (radius 3, no fill color).
    EXPECT_EQ(eq->primarySeries(), -1);
    eq->setSeriesCount(4);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(eq->value(3, i), -100);
    EXPECT_EQ(eq->pointStyle(3, 8).radius, 3);
    EXPECT_FALSE(eq->pointStyle(3, 8).fillColor.isValid());
}

TEST_F(EqualizerWidgetTest, WheelStepsThePrimarySeriesAndSwallowsTurnsAtTheLimit) {
    setAll(0, 200);
    QSignalSpy changed(eq.get(), &EqualizerWidget::valueChanged);
    const QPoint p(marker(0, 4).x(), eq->graphRect().center().y());

    move(p); // no primary series: the wheel belongs to whatever scrolls around the widget
    EXPECT_FALSE(wheel(p, 120));

    eq->setPrimarySeries(0);
    move(p);
    // At the maximum, an upward turn is still accepted, so the page does not scroll, but it stores
    // nothing and emits nothing.
    EXPECT_TRUE(wheel(p, 120));
    EXPECT_EQ(eq->value(0, 4), 200);
    EXPECT_EQ(changed.size(), 0);

    EXPECT_TRUE(wheel(p, -120));
    // One downward notch is one step: 200 becomes 195, reported as a finished edit.
    EXPECT_EQ(eq->value(0, 4), 195);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 0);
    EXPECT_EQ(changed[0][1].toInt(), 4);
    EXPECT_EQ(changed[0][2].toDouble(), 200);
    EXPECT_EQ(changed[0][3].toDouble(), 195);
    EXPECT_FALSE(changed[0][4].toBool());

    // A touchpad gesture's start and end carry no turn: nothing changes.
    EXPECT_FALSE(wheel(p, 0));
    EXPECT_EQ(eq->value(0, 4), 195);
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(EqualizerWidgetTest, ClicksOnCurvesAndEmptyAreaAndHoverTies) {
    setAll(0, 0);
    setAll(1, 100);
    setAll(2, -50);
    QSignalSpy clicked(eq.get(), &EqualizerWidget::seriesGraphClicked);

    // The curves are flat at 0, 100 and -50; a click on the 100 curve reports series 1, and one at
    // 50, 50 units from the nearest curve, reports -1.
    click(between(2, 100));
    click(between(2, 50)); // between the curves, far from each
    ASSERT_EQ(clicked.size(), 2);
    EXPECT_EQ(clicked[0][0].toInt(), 1);
    EXPECT_EQ(clicked[1][0].toInt(), -1);

    // Pressed on one curve, released over another: no click.
    move(between(2, 0));
    press(between(2, 0));
    move(between(2, 100), Qt::LeftButton);
    release(between(2, 100));
    EXPECT_EQ(clicked.size(), 2);

    // A release without a press of ours is no click either.
    release(between(2, 50));
    EXPECT_EQ(clicked.size(), 2);

    // Two markers at the same place: the later series wins.
    eq->setValue(0, 6, 150);
    eq->setValue(2, 6, 150);
    // The 1-pixel offset stays inside the marker; on a tie the hover goes to series 2, and the
    // cursor changes from the bitmap over a marker to the pointing hand over a curve.
    move(marker(0, 6) + QPoint(1, 1));
    EXPECT_EQ(eq->hoveredSeries(), 2);
    EXPECT_EQ(eq->hoveredPoint(), 6);
    EXPECT_EQ(eq->QWidget::cursor().shape(), Qt::BitmapCursor);
    move(between(2, 100));
    EXPECT_EQ(eq->QWidget::cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(EqualizerWidgetTest, UpdateBatchPaintsOnceAtItsEndAndIgnoresInput) {
    PaintCounter paints;
    eq->installEventFilter(&paints);
    QApplication::processEvents();
    paints.count = 0;

    eq->beginUpdate();
    // Batches nest: only the second endUpdate ends them, and input during a batch starts no drag.
    eq->beginUpdate();
    setAll(1, 50);
    eq->setStep(10);
    QSignalSpy changed(eq.get(), &EqualizerWidget::valueChanged);
    const QPoint p = marker(1, 2);
    move(p);
    press(p);
    EXPECT_FALSE(eq->isDragging());
    eq->endUpdate();
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 0);
    eq->endUpdate();
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 1);
    EXPECT_EQ(changed.size(), 0);
    eq->endUpdate(); // unmatched: harmless
    // After the batch, a single value change paints again.
    eq->setValue(1, 2, 0);
    QApplication::processEvents();
    EXPECT_EQ(paints.count, 2);
    eq->removeEventFilter(&paints);
}

TEST_F(EqualizerWidgetTest, MarkersArePaintedAtTheirValuesAndAboveTheMaximumAtTheTop) {
    setAll(0, 0);
    eq->setValue(0, 4, 250); // kept above the maximum: clamping to it is off
    eq->setSeriesStyle(1, {kActive[1], kInactive[1], Qt::black, Qt::red, true, false});
    eq->setSeriesStyle(2, {kActive[2], kInactive[2], Qt::black, Qt::red, true, false});
    const QImage image = eq->grab().toImage();
    // The marker radius of 3 is scaled like the widget's size; the fill is read at the centre and
    // the border at the left, right and top edges.
    const int r = eq->scaleX(3);
    for (int i : {2, 4}) {
        const QPoint c = marker(0, i);
        const int x0 = qRound(eq->pointPositions()[i] - r);
        EXPECT_EQ(image.pixelColor(c), kFill) << i;
        EXPECT_EQ(image.pixelColor(x0, c.y()), kBorder) << i;
        EXPECT_EQ(image.pixelColor(x0 + 2 * r, c.y()), kBorder) << i;
        EXPECT_EQ(image.pixelColor(c.x(), c.y() - r), kBorder) << i;
    }
    EXPECT_EQ(marker(0, 4).y(), eq->graphRect().top());

    // An inactive series shows its curve but no markers.
    eq->setSeriesStyle(0, {kActive[0], kInactive[0], Qt::black, Qt::red, false, true});
    EXPECT_NE(eq->grab().toImage().pixelColor(marker(0, 2)), kFill);
}

} // namespace
