// The precise and fixed-position sliders: the precise/float mapping and its rounding, the range setters
// and the value signal, and the snapping of keys, wheel, drags and groove clicks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "ui/widgets/PreciseSlider.h"

namespace {

// Applies minimum, then maximum, then step. Each setter is judged against the bounds already in
// place, and a refused one changes nothing, so the order matters. A minimum above the current
// maximum, for example, is refused until the maximum has been raised.
void setRange(PreciseSlider& slider, int minimum, int maximum, int step) {
    slider.setPreciseMinimum(minimum);
    slider.setPreciseMaximum(maximum);
    slider.setPreciseStep(step);
}

// Sends one vertical wheel event at (5, 5) with angle delta (0, delta) and no pixel delta. The
// tests below expect only the sign to count: each event moves one slider position, and a zero
// delta counts as down.
void wheel(QWidget& widget, int delta) {
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &event);
}

// The arguments of every preciseValueChanged so far, as (new, old) pairs.
std::vector<std::pair<int, int>> emitted(const QSignalSpy& spy) {
    // Each spy entry is one emission; argument 0 is the new precise value and argument 1 the old
    // one, so a test can compare the whole history at once.
    std::vector<std::pair<int, int>> result;
    for (const QList<QVariant>& arguments : spy)
        result.emplace_back(arguments[0].toInt(), arguments[1].toInt());
    return result;
}

// A fresh slider maps precise 0..99 onto floats 0..1, which is why precise 99 reads back as
// exactly 1.0.
TEST(PreciseSlider, StartsAsAHundredPositionsOverTheUnitInterval) {
    PreciseSlider slider;
    EXPECT_EQ(slider.orientation(), Qt::Horizontal);
    EXPECT_EQ(slider.focusPolicy(), Qt::WheelFocus);
    EXPECT_EQ(slider.preciseMin(), 0);
    EXPECT_EQ(slider.preciseMax(), 99);
    EXPECT_EQ(slider.preciseStep(), 1);
    slider.setPreciseValue(99);
    EXPECT_FLOAT_EQ(slider.floatValue(), 1.0f);
    slider.setFloatValue(0.5f); // 49.5 rounds up
    EXPECT_EQ(slider.value(), 50);
}

// The expected numbers fit a linear map from the float range onto the precise range, rounded half
// upward to a whole step and clamped. For -100..150 over 0..2.5, the input 1.0 is 0.4 of the way,
// so 0.4 * 250 = 100 above -100, giving precise 0 and position 100.
TEST(PreciseSlider, MapsFloatsToPositionsRoundingHalvesUpward) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        // The precise range under test, set through setRange, so the step must divide maximum -
        // minimum.
        int minimum, maximum, step;
        // The floats that stand for the precise minimum and maximum; they may be reversed or
        // equal.
        float atMinimum, atMaximum;
        float input;
        // The expected precise value and slider position, where position = (precise - minimum) /
        // step.
        int precise, position;
        // The expected floatValue afterwards, which comes from the precise value and not from the
        // input.
        float floatBack;
    };
    // More traces: over -100..0 with floats -1..0, -0.375 lands 62.5 above -100, that is -37.5,
    // and the half goes up to -37, position 63. With step 10, 0.25 gives 25, which is 2.5 steps
    // and rounds to 3 steps, precise 30. A constant float range, a one-value precise range and NaN
    // all leave the precise minimum.
    const std::vector<Case> cases = {
        {"top of the range", 0, 99, 1, 0, 1, 1.0f, 99, 99, 1.0f},
        {"level around the profile's", -100, 150, 1, 0, 2.5f, 1.0f, 0, 100, 1.0f},
        {"negative half goes up", -100, 0, 1, -1, 0, -0.375f, -37, 63, -0.37f},
        {"half a step goes up", 0, 100, 10, 0, 1, 0.25f, 30, 3, 0.3f},
        {"below the range clamps", 0, 100, 5, 0, 1, -3.0f, 0, 0, 0},
        {"above the range clamps", 0, 100, 5, 0, 1, 7.0f, 100, 20, 1.0f},
        {"reversed float range", 0, 100, 1, 1, 0, 0.25f, 75, 75, 0.25f},
        {"constant float", 10, 20, 1, 0.7f, 0.7f, 0.1f, 10, 0, 0.7f},
        {"single precise value", 7, 7, 1, 0.2f, 0.9f, 0.9f, 7, 0, 0.2f},
        {"NaN input", 10, 20, 1, 0, 1, nan, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreciseSlider slider;
        // Raising the maximum first lets every case's minimum be accepted before its own maximum
        // is set.
        slider.setPreciseMaximum(1000); // room for every case's order of setters
        setRange(slider, c.minimum, c.maximum, c.step);
        slider.setFloatRange(c.atMinimum, c.atMaximum);
        slider.setPreciseValue(c.maximum); // away from the expected value
        slider.setFloatValue(c.input);
        EXPECT_EQ(slider.preciseValue(), c.precise);
        EXPECT_EQ(slider.value(), c.position);
        EXPECT_FLOAT_EQ(slider.floatValue(), c.floatBack);
    }
}

// Each case starts from a valid range holding value 40, applies one setter that must be refused,
// and then checks that the bounds, the slider's own maximum, the value and the signal are all
// untouched.
TEST(PreciseSlider, RefusedRangesChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(PreciseSlider&)> change;
        bool fromAllPositiveInts = false; // 0..INT_MAX in steps of 1, else 0..100 in steps of 5
    };
    const std::vector<Case> cases = {
        {"step 0", [](PreciseSlider& s) { s.setPreciseStep(0); }},
        {"negative step", [](PreciseSlider& s) { s.setPreciseStep(-5); }},
        {"step not dividing the range", [](PreciseSlider& s) { s.setPreciseStep(3); }},
        {"minimum above the maximum", [](PreciseSlider& s) { s.setPreciseMinimum(101); }},
        {"minimum off the step", [](PreciseSlider& s) { s.setPreciseMinimum(2); }},
        {"maximum below the minimum", [](PreciseSlider& s) { s.setPreciseMaximum(-5); }},
        {"maximum off the step", [](PreciseSlider& s) { s.setPreciseMaximum(98); }},
        {"more positions than a slider holds", [](PreciseSlider& s) { s.setPreciseMinimum(INT_MIN); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PreciseSlider slider;
        // 0..INT_MAX in steps of 1 is still accepted, since its top position INT_MAX fits the
        // slider's int maximum. Lowering the minimum to INT_MIN is the case that must then
        // overflow it.
        slider.setPreciseMaximum(c.fromAllPositiveInts ? INT_MAX : 100);
        slider.setPreciseStep(c.fromAllPositiveInts ? 1 : 5);
        slider.setPreciseValue(40);
        const int minimum = slider.preciseMin(), maximum = slider.preciseMax(), step = slider.preciseStep();
        // The slider's own maximum is the position count minus one, and it must not move when a
        // range is refused.
        const int sliderMaximum = slider.maximum();
        QSignalSpy spy(&slider, &PreciseSlider::preciseValueChanged);
        c.change(slider);
        EXPECT_EQ(slider.preciseMin(), minimum);
        EXPECT_EQ(slider.preciseMax(), maximum);
        EXPECT_EQ(slider.preciseStep(), step);
        EXPECT_EQ(slider.maximum(), sliderMaximum);
        EXPECT_EQ(slider.preciseValue(), 40);
        EXPECT_EQ(spy.count(), 0);
    }
}

// A range change that pushes the value out of range clamps it and emits once, with (new, old). A
// range change that keeps the value emits nothing.
TEST(PreciseSlider, RangeSettersKeepTheValueWhereTheyCanAndSignalTheMove) {
    {
        SCOPED_TRACE("lowering the maximum below the value");
        PreciseSlider slider;
        slider.setPreciseValue(80);
        QSignalSpy spy(&slider, &PreciseSlider::preciseValueChanged);
        slider.setPreciseMaximum(50);
        EXPECT_EQ(slider.preciseValue(), 50);
        EXPECT_EQ(emitted(spy), (std::vector<std::pair<int, int>>{{50, 80}}));
    }
    {
        SCOPED_TRACE("raising the minimum above the value");
        PreciseSlider slider;
        slider.setPreciseValue(10);
        QSignalSpy spy(&slider, &PreciseSlider::preciseValueChanged);
        slider.setPreciseMinimum(20);
        EXPECT_EQ(slider.preciseValue(), 20);
        // With precise 20..99 in steps of 1, the slider positions run from 0 to 99 - 20 = 79.
        EXPECT_EQ(slider.maximum(), 79);
        EXPECT_EQ(emitted(spy), (std::vector<std::pair<int, int>>{{20, 10}}));
    }
    {
        SCOPED_TRACE("a coarser step");
        PreciseSlider slider;
        slider.setPreciseMaximum(100);
        slider.setPreciseValue(50);
        slider.setFloatRange(0, 2);
        QSignalSpy spy(&slider, &PreciseSlider::preciseValueChanged);
        slider.setPreciseStep(5); // the position is clamped to 20 on the way: not a change of value
        EXPECT_EQ(spy.count(), 0);
        // 0..100 in steps of 5 gives 100 / 5 = 20 as the top position, and value 50 sits at
        // position 10.
        EXPECT_EQ(slider.maximum(), 20);
        EXPECT_EQ(slider.value(), 10);
        EXPECT_EQ(slider.preciseValue(), 50);
        EXPECT_FLOAT_EQ(slider.floatValue(), 1.0f); // the mapping ignores the step
        slider.setPreciseValue(52);                 // 10.4 positions
        // Precise values set directly also round to the nearest position: 52 / 5 = 10.4 goes to
        // position 10, which is precise 50.
        EXPECT_EQ(slider.preciseValue(), 50);
        slider.setPreciseValue(53); // 10.6
        EXPECT_EQ(slider.preciseValue(), 55);
    }
    {
        SCOPED_TRACE("the signal follows every position change once");
        PreciseSlider slider;
        // 0 stays valid because 40 / 4 = 10 whole steps fit and 0 = -20 + 5 * 4 lies on the step,
        // at position 5.
        setRange(slider, -20, 20, 4); // keeps the value 0
        QSignalSpy spy(&slider, &PreciseSlider::preciseValueChanged);
        slider.setPreciseValue(8);
        slider.setPreciseValue(8);
        // Setting the plain slider position to 0 goes through the same signal, as precise -20 with
        // the old value 8. The repeated 8 above emitted nothing.
        slider.setValue(0);
        EXPECT_EQ(emitted(spy), (std::vector<std::pair<int, int>>{{8, 0}, {-20, 8}}));
    }
}

// At the very top of an int range, a wheel step up and an infinite float must both stop at
// INT_MAX, and minus infinity stops at 0. A NaN float bound sends a finite input to the precise
// minimum and makes floatValue NaN.
TEST(PreciseSlider, ExtremeRangesStayInBounds) {
    PreciseSlider slider;
    slider.setPreciseMaximum(INT_MAX);
    slider.setFloatRange(-1e30f, 1e30f);
    slider.setPreciseValue(INT_MAX);
    EXPECT_EQ(slider.preciseValue(), INT_MAX);
    wheel(slider, 120);
    EXPECT_EQ(slider.preciseValue(), INT_MAX);
    slider.setFloatValue(std::numeric_limits<float>::infinity());
    EXPECT_EQ(slider.preciseValue(), INT_MAX);
    slider.setFloatValue(-std::numeric_limits<float>::infinity());
    EXPECT_EQ(slider.preciseValue(), 0);
    slider.setFloatRange(std::numeric_limits<float>::quiet_NaN(), 1);
    slider.setFloatValue(0.5f);
    EXPECT_EQ(slider.preciseValue(), 0);
    EXPECT_TRUE(std::isnan(slider.floatValue()));
}

// Keys and wheel on a slider over 0..100 (positions 0..100 unless the step says otherwise).
struct StepCase {
    const char* what;
    int step;
    // Given as slider positions, not precise values; the order does not matter, as the unsorted
    // case shows.
    QList<int> fixed; // slider positions
    int startPosition;
    std::function<void(QWidget&)> input;
    // The slider position expected after the input.
    int position;
};

std::function<void(QWidget&)> key(Qt::Key k) {
    return [k](QWidget& w) { QTest::keyClick(&w, k); };
}
std::function<void(QWidget&)> wheelBy(int delta) {
    return [delta](QWidget& w) { wheel(w, delta); };
}

// The expected values fit this rule: the handle first goes to the nearest fixed position, a tie
// going to the upper one, and then moves one fixed position in the input's direction. From 49 the
// nearest is 50, so Right gives 100. From 60 the nearest is 50, so Page Down gives 10. 30 is 20
// from both 10 and 50, so Page Up goes from 50 to 100. A handle outside every segment does not
// move, and fewer than two fixed positions leave the plain slider's step.
TEST(FixedPosSlider, KeysAndWheelStepBetweenFixedPositions) {
    const QList<int> fixed = {0, 10, 50, 100};
    const std::vector<StepCase> cases = {
        {"Right on a fixed position", 1, fixed, 50, key(Qt::Key_Right), 100},
        {"Right next to one goes one further", 1, fixed, 49, key(Qt::Key_Right), 100},
        {"Left at the bottom", 1, fixed, 0, key(Qt::Key_Left), 0},
        {"Page Down from between", 1, fixed, 60, key(Qt::Key_PageDown), 10},
        {"Page Up on a tie goes from the upper", 1, fixed, 30, key(Qt::Key_PageUp), 100},
        {"other keys are the slider's", 1, fixed, 50, key(Qt::Key_Home), 0},
        {"wheel up", 1, fixed, 10, wheelBy(120), 50},
        {"wheel down", 1, fixed, 10, wheelBy(-120), 0},
        {"a zero delta counts as down", 1, fixed, 50, wheelBy(0), 10},
        {"unsorted input", 1, {100, 50, 0, 10}, 50, key(Qt::Key_Right), 100},
        {"outside every segment", 1, {10, 50}, 5, key(Qt::Key_Right), 5},
        {"positions, not precise values", 5, {0, 4, 20}, 4, key(Qt::Key_Right), 20},
        {"a single position does not snap", 1, {30}, 50, key(Qt::Key_Right), 51},
        {"a single position leaves the wheel plain", 1, {30}, 50, wheelBy(120), 51},
        {"none leaves keys plain", 1, {}, 50, key(Qt::Key_Left), 49},
        {"none leaves the wheel plain", 5, {}, 10, wheelBy(-1), 9},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.what);
        FixedPosSlider slider;
        slider.setPreciseMaximum(100);
        slider.setPreciseStep(c.step);
        slider.setFixedPositions(c.fixed);
        slider.setValue(c.startPosition);
        c.input(slider);
        // Fixed positions are read as slider positions: with step 5, {0, 4, 20} means precise 0,
        // 20 and 100.
        EXPECT_EQ(slider.value(), c.position);
    }
}

// With step 5, every wheel event moves one position, that is 5 precise units, so 480 and -1 count
// the same apart from their sign.
TEST(PreciseSlider, WheelMovesOnePositionWhateverTheDelta) {
    PreciseSlider slider;
    setRange(slider, 0, 100, 5);
    slider.setPreciseValue(50);
    QSignalSpy spy(&slider, &PreciseSlider::preciseValueChanged);
    wheel(slider, 480);
    wheel(slider, -1);
    wheel(slider, -1);
    EXPECT_EQ(emitted(spy), (std::vector<std::pair<int, int>>{{55, 50}, {50, 55}, {45, 50}}));
}

TEST(FixedPosSlider, TrackingIsOnOnlyWithPositions) {
    FixedPosSlider slider;
    slider.setFixedPositions({});
    EXPECT_FALSE(slider.hasTracking());
    // Fixed positions come back sorted with duplicates kept, and tracking turns on once any are
    // set.
    slider.setFixedPositions({5, 1, 5});
    EXPECT_TRUE(slider.hasTracking());
    EXPECT_EQ(slider.fixedPositionList(), (std::vector<int>{1, 5, 5}));
}

// While the handle is down, a raw position goes to the nearest fixed position, and at a midpoint
// it goes to the upper one. 30 is 20 from both 10 and 50, so it gives 50, and 75 gives 100. The
// release keeps 10 and emits nothing more. Only the snapped changes were signalled: 74 left the
// value at 50, so there are five pairs.
TEST(FixedPosSlider, DraggingSnapsToTheNearestFixedPosition) {
    FixedPosSlider slider;
    slider.setPreciseMaximum(100);
    slider.setFixedPositions({0, 10, 50, 100});
    QSignalSpy spy(&slider, &PreciseSlider::preciseValueChanged);
    slider.setSliderDown(true);
    struct Move {
        int raw, snapped;
    };
    for (const Move& m : {Move{29, 10}, Move{30, 50}, Move{74, 50}, Move{75, 100}, Move{4, 0}, Move{6, 10}}) {
        slider.setSliderPosition(m.raw);
        EXPECT_EQ(slider.value(), m.snapped) << "dragged to " << m.raw;
    }
    slider.setSliderDown(false);
    EXPECT_EQ(slider.value(), 10);
    // Only fixed positions were ever values.
    EXPECT_EQ(emitted(spy),
              (std::vector<std::pair<int, int>>{{10, 0}, {50, 10}, {100, 50}, {0, 100}, {10, 0}}));
}

// The point of the groove that stands for a slider value, at the groove's vertical centre.
QPoint groovePoint(FixedPosSlider& slider, int value) {
    // The style option copies the slider's state so that the style computes the same groove
    // rectangle and hit test as the widget would.
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = slider.orientation();
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.sliderPosition();
    option.sliderValue = slider.value();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const QRect groove =
        slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
    // x comes from mapping the value across the whole widget width, and y from the groove's
    // centre. The hit test then makes sure the point falls on the groove and not on the handle,
    // which would start a drag instead of a click.
    const QPoint point(
        QStyle::sliderPositionFromValue(slider.minimum(), slider.maximum(), value, slider.width()),
        groove.center().y());
    EXPECT_EQ(slider.style()->hitTestComplexControl(QStyle::CC_Slider, &option, point, &slider),
              QStyle::SC_SliderGroove)
        << "value " << value;
    return point;
}

// A groove click moves to the next fixed position in the click's direction, counted from where the
// handle is. From 30 toward 90 it gives 50, and from 50 toward 5 it gives 10. From 0 toward 95 it
// stops at 10, not at the position nearest the click.
TEST(FixedPosSlider, AGrooveClickMovesOneFixedPositionTowardTheClick) {
    struct Case {
        int start, clickedValue, position;
    };
    const std::vector<Case> cases = {
        {10, 90, 50}, // sitting on 10: the next one up
        {30, 90, 50}, {30, 0, 10}, {50, 5, 10}, {100, 20, 50}, {0, 95, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.start << " clicking at " << c.clickedValue);
        FixedPosSlider slider;
        slider.setPreciseMaximum(100);
        slider.setPageStep(3); // a plain page step would land elsewhere
        slider.setFixedPositions({0, 10, 50, 100});
        // 300 pixels keep the clicked values apart from one another and from the handle.
        slider.resize(300, slider.sizeHint().height());
        slider.setValue(c.start);
        QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, groovePoint(slider, c.clickedValue));
        EXPECT_EQ(slider.value(), c.position);
        // The click must also end the press, so a later move is not read as a drag.
        EXPECT_FALSE(slider.isPressed());
    }
    // A handle beyond the last fixed position has none to step to: the click is the plain slider's.
    FixedPosSlider slider;
    slider.setPreciseMaximum(100);
    slider.setPageStep(3);
    slider.setFixedPositions({0, 10, 50});
    slider.resize(300, slider.sizeHint().height());
    slider.setValue(80);
    QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, groovePoint(slider, 95));
    // 80 + the page step of 3 = 83.
    EXPECT_EQ(slider.value(), 83);
}

TEST(FixedPosSlider, NoToolTipWhileTheHandleIsHeld) {
    FixedPosSlider slider;
    slider.setToolTip("Strength");
    slider.resize(200, slider.sizeHint().height());
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    const QPoint inside(10, slider.height() / 2);
    // Sends the tool tip request straight to the slider and hides any tip it shows, so each call
    // starts with no tip visible.
    auto askForToolTip = [&] {
        QHelpEvent help(QEvent::ToolTip, inside, slider.mapToGlobal(inside));
        QApplication::sendEvent(&slider, &help);
        const bool shown = QToolTip::isVisible();
        QToolTip::hideText();
        return shown;
    };
    // A press inside the slider sets isPressed, and no tip may appear until the release.
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_TRUE(slider.isPressed());
    EXPECT_FALSE(askForToolTip());
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_TRUE(askForToolTip());
}

} // namespace
