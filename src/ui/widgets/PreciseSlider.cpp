#include "ui/widgets/PreciseSlider.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

#include "ui/widgets/ApplicationStylist.h"

namespace {

// Nearest integer with halves going upward (2.5 -> 3, -2.5 -> -2). NaN gives 0 and the result
// saturates to int, so no conversion below is undefined.
int nearest(double d) {
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (d < INT_MIN + 1.0) return d < INT_MIN + 0.5 ? INT_MIN : INT_MIN + 1;
    if (d >= 0) return static_cast<int>(std::min(d + 0.5, static_cast<double>(INT_MAX)));
    const int below = static_cast<int>(d - 1);
    return below + static_cast<int>(d - below + 0.5);
}

int saturated(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// A range is accepted when it is a whole, non-negative number of steps that a slider can hold.
bool acceptableRange(qint64 minimum, qint64 maximum, qint64 step) {
    if (step <= 0 || maximum < minimum) return false;
    const qint64 span = maximum - minimum;
    return span % step == 0 && span / step <= INT_MAX;
}

} // namespace

void paintTickMarksUnderStyleSheet(QSlider* slider, const QStyleOptionSlider& option) {
    const ApplicationStylist* stylist = applicationStylist();
    if (!stylist || stylist->isNormalBrightness() || option.tickPosition == QSlider::NoTicks ||
        option.orientation != Qt::Horizontal)
        return;
    QStyle* style = slider->style();
    const int length = std::max(2, style->pixelMetric(QStyle::PM_SliderTickmarkOffset, &option, slider));
    const int interval = std::max(1, option.tickInterval > 0 ? option.tickInterval : option.singleStep);
    // Ticks closer than a pixel would only fill the band: such a range gets none.
    if ((qint64(option.maximum) - option.minimum) / interval > option.rect.width()) return;

    QPainter painter(slider);
    painter.setPen(option.state & QStyle::State_Enabled ? stylist->softShadeColor(option.palette)
                                                        : stylist->dimShadeColor(option.palette));
    // As the plain style draws them: from the widget's edge on the tick side, clear of the groove.
    const QRect& r = option.rect;
    QStyleOptionSlider at = option;
    for (qint64 value = option.minimum; value <= option.maximum; value += interval) {
        at.sliderPosition = at.sliderValue = int(value);
        const int x =
            style->subControlRect(QStyle::CC_Slider, &at, QStyle::SC_SliderHandle, slider).center().x();
        if (option.tickPosition & QSlider::TicksBelow)
            painter.drawLine(x, r.bottom() - length, x, r.bottom() - 1);
        if (option.tickPosition & QSlider::TicksAbove) painter.drawLine(x, r.top() + 1, x, r.top() + length);
    }
}

// ---- PreciseSlider ----

PreciseSlider::PreciseSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    preciseMinimum = minimum();
    preciseMaximum = maximum();
    previousPosition = value();
    setFocusPolicy(Qt::WheelFocus);
    updateMapping();
}

int PreciseSlider::preciseValueAt(qint64 position) const {
    return saturated(position * step + preciseMinimum);
}

int PreciseSlider::preciseValue() const {
    return preciseValueAt(value());
}

void PreciseSlider::setPreciseValue(int value) {
    const int clamped = std::clamp(value, preciseMinimum, preciseMaximum);
    // Deliberately single precision: stored settings map to the same positions as they always have.
    const float position =
        static_cast<float>(static_cast<qint64>(clamped) - preciseMinimum) / static_cast<float>(step);
    setValue(nearest(position));
}

float PreciseSlider::floatValue() const {
    return static_cast<float>(preciseValue() * scale + offset);
}

void PreciseSlider::setFloatValue(float value) {
    const double precise = static_cast<double>(value) * inverseScale + inverseOffset;
    // NaN (a NaN input or range) lands on the minimum rather than on whatever 0 happens to be.
    setPreciseValue(std::isnan(precise) ? preciseMinimum : nearest(precise));
}

// While the range changes, the position passes through values that mean nothing under either range
// (the slider clamps it before the old value is set again), so those moves are not signalled: one
// signal at the end reports the precise value before and after, if they differ.
void PreciseSlider::applyRange(qint64 newMinimum, qint64 newMaximum, qint64 newStep) {
    const int old = preciseValue();
    const bool mappingChanges = newMinimum != preciseMinimum || newMaximum != preciseMaximum;
    rangeChanging = true;
    preciseMinimum = static_cast<int>(newMinimum);
    preciseMaximum = static_cast<int>(newMaximum);
    step = static_cast<int>(newStep);
    setMaximum(static_cast<int>((newMaximum - newMinimum) / newStep));
    setPreciseValue(old);
    rangeChanging = false;
    if (mappingChanges) updateMapping();
    const int now = preciseValue();
    if (now != old) Q_EMIT preciseValueChanged(now, old);
}

void PreciseSlider::setPreciseMinimum(int minimum) {
    if (!acceptableRange(minimum, preciseMaximum, step)) return;
    applyRange(minimum, preciseMaximum, step);
}

void PreciseSlider::setPreciseMaximum(int maximum) {
    if (!acceptableRange(preciseMinimum, maximum, step)) return;
    applyRange(preciseMinimum, maximum, step);
}

void PreciseSlider::setPreciseStep(int newStep) {
    if (!acceptableRange(preciseMinimum, preciseMaximum, newStep)) return;
    applyRange(preciseMinimum, preciseMaximum, newStep);
}

void PreciseSlider::setFloatRange(float atMinimum, float atMaximum) {
    floatMinimum = atMinimum;
    floatMaximum = atMaximum;
    updateMapping();
}

void PreciseSlider::updateMapping() {
    const double preciseSpan = static_cast<double>(preciseMaximum) - preciseMinimum;
    const float floatSpan = floatMaximum - floatMinimum;
    if (preciseMaximum != preciseMinimum) {
        scale = floatSpan / preciseSpan;
        offset = floatMinimum - preciseMinimum * scale;
    } else {
        scale = 0;
        offset = floatMinimum;
    }
    if (floatMaximum != floatMinimum) {
        inverseScale = preciseSpan / floatSpan;
        inverseOffset = preciseMinimum - floatMinimum * inverseScale;
    } else {
        inverseScale = 0;
        inverseOffset = preciseMinimum;
    }
}

void PreciseSlider::sliderChange(SliderChange change) {
    QSlider::sliderChange(change);
    if (change != SliderValueChange) return;
    // The toolkit also reports a handle that moved back onto an unchanged value; that is no change.
    const int position = value();
    const int newValue = preciseValueAt(position);
    const int oldValue = preciseValueAt(previousPosition);
    previousPosition = position;
    if (!rangeChanging && newValue != oldValue) Q_EMIT preciseValueChanged(newValue, oldValue);
}

int PreciseSlider::wheelDirection(const QWheelEvent* event) {
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    return delta <= 0 ? -1 : 1;
}

void PreciseSlider::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    QStyleOptionSlider option;
    initStyleOption(&option);
    paintTickMarksUnderStyleSheet(this, option);
}

void PreciseSlider::wheelEvent(QWheelEvent* event) {
    setPreciseValue(preciseValueAt(static_cast<qint64>(value()) + wheelDirection(event)));
    event->accept();
}

// ---- FixedPosSlider ----

FixedPosSlider::FixedPosSlider(QWidget* parent) : PreciseSlider(parent) {
    connect(this, &QSlider::sliderMoved, this, &FixedPosSlider::onSliderMoved);
}

void FixedPosSlider::setFixedPositions(QList<int> positions) {
    setTracking(false);
    fixedPositions.assign(positions.cbegin(), positions.cend());
    std::sort(fixedPositions.begin(), fixedPositions.end());
    fixedCount = static_cast<int>(fixedPositions.size());
    if (fixedCount > 0) setTracking(true);
}

int FixedPosSlider::segmentIndex(int position) const {
    for (int i = 0; i + 1 < fixedCount; ++i)
        if (fixedPositions[i] <= position && position <= fixedPositions[i + 1]) return i;
    return -1;
}

int FixedPosSlider::nearestIndex(int direction) const {
    if (!snaps()) return -1;
    const int current = value();
    const int i = segmentIndex(current);
    if (i < 0) return -1;
    // 64-bit differences: positions anywhere in int must not overflow.
    const qint64 below = static_cast<qint64>(current) - fixedPositions[i];
    const qint64 above = static_cast<qint64>(fixedPositions[i + 1]) - current;
    const int nearestEntry = below >= above ? i + 1 : i;
    return std::clamp(nearestEntry + direction, 0, fixedCount - 1);
}

void FixedPosSlider::setFixedIndex(int index) {
    setPreciseValue(preciseValueAt(fixedPositions[index]));
}

void FixedPosSlider::onSliderMoved(int value) {
    if (!snaps()) return;
    const int i = segmentIndex(value);
    if (i < 0) return;
    const qint64 below = static_cast<qint64>(value) - fixedPositions[i];
    const qint64 above = static_cast<qint64>(fixedPositions[i + 1]) - value;
    const int target = below >= above ? fixedPositions[i + 1] : fixedPositions[i];
    setValue(std::clamp(target, minimum(), maximum()));
}

void FixedPosSlider::keyPressEvent(QKeyEvent* event) {
    int direction = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageDown:
        direction = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_PageUp:
        direction = 1;
        break;
    default:
        break;
    }
    if (!snaps() || direction == 0) {
        PreciseSlider::keyPressEvent(event);
        return;
    }
    const int index = nearestIndex(direction);
    if (index >= 0) {
        setFixedIndex(index);
        setFocus(Qt::OtherFocusReason);
    }
    event->accept();
}

void FixedPosSlider::wheelEvent(QWheelEvent* event) {
    if (!snaps()) {
        PreciseSlider::wheelEvent(event);
        return;
    }
    event->accept();
    const int index = nearestIndex(wheelDirection(event));
    if (index >= 0) setFixedIndex(index);
}

void FixedPosSlider::mousePressEvent(QMouseEvent* event) {
    pressed = true;
    if (snaps()) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QStyle::SubControl hit =
            style()->hitTestComplexControl(QStyle::CC_Slider, &option, event->pos(), this);
        if (hit == QStyle::SC_SliderGroove) {
            const int clicked =
                QStyle::sliderValueFromPosition(minimum(), maximum(), event->pos().x(), width());
            const int current = value();
            const int i = segmentIndex(current);
            // One fixed position toward the click; skip the entry the handle already sits on.
            int target = -1;
            // A handle outside every segment has no neighbour to step to.
            if (i >= 0 && current < clicked) {
                target = i + 1;
                if (target < fixedCount && fixedPositions[target] == current) ++target;
            } else if (i >= 0) {
                target = i;
                if (current > clicked && fixedPositions[target] == current) --target;
            }
            if (target >= 0 && target < fixedCount) {
                onSliderMoved(fixedPositions[target]);
                event->accept();
                return;
            }
        }
    }
    PreciseSlider::mousePressEvent(event);
}

void FixedPosSlider::mouseReleaseEvent(QMouseEvent* event) {
    pressed = false;
    PreciseSlider::mouseReleaseEvent(event);
}

bool FixedPosSlider::event(QEvent* event) {
    // No tool tip while the handle is dragged.
    if (event->type() == QEvent::ToolTip && pressed) return true;
    return PreciseSlider::event(event);
}
