/*
 * Draws up to 64 series of values over shared, evenly spaced x positions as spline curves with a
 * value grid, labels on the left and a gradient strip below. The user can drag a point of an
 * active series, step the primary series' point under the pointer with the wheel, or click a
 * curve. Setters keep values in range and on the step, mark splines and layout stale and ask for a
 * repaint, which beginUpdate/endUpdate hold back while a batch is open. updateLayout rebuilds
 * label width, x positions and splines lazily before any use of them, and every mouse handler ends
 * in updateHover, which picks the hovered point or curve, the wheel point and the cursor.
 */
#include "ui/profile/EqualizerWidget.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPolygonF>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Bounds that keep hostile settings from allocating without end or looping for ever.
constexpr int kMaxSeries = 64;
constexpr int kMaxPoints = 4096;
constexpr int kMaxGridLines = 4096;

// qRound that stays defined for values far outside the widget.
int roundCoord(double v) {
    // NaN, the only value unequal to itself, gives 0; anything else is clamped to ±1e8 first, so
    // 3e9 rounds to 100000000 instead of overflowing int.
    if (!(v == v)) return 0;
    return qRound(std::clamp(v, -1.0e8, 1.0e8));
}

// Number of values min, min + step, ... not above max, bounded.
int gridLineCount(double minimum, double maximum, double step) {
    // A step that is zero, negative, NaN or infinite yields no lines.
    if (!(step > 0.0) || !std::isfinite(step)) return 0;
    // Example: minimum -12, maximum 12, step 6 gives floor(24 / 6) + 1 = 5 values: -12, -6, 0, 6,
    // 12.
    const double n = std::floor((maximum - minimum) / step) + 1.0;
    // Catches a maximum below the minimum and a NaN quotient.
    if (!(n > 0.0)) return 0;
    return int(std::min(n, double(kMaxGridLines)));
}

QPen flatPen(const QColor& color, int width, Qt::PenStyle style) {
    // An invalid color falls back to black; the flat cap keeps line ends from reaching past their
    // end points.
    QPen pen(color.isValid() ? color : QColor(Qt::black), width, style, Qt::FlatCap);
    return pen;
}

} // namespace

EqualizerWidget::EqualizerWidget(QWidget* parent)
    : QFrame(parent), DPIReady(this), labelFont(QStringLiteral("Sans"), 7) {
    // The strip height and the hit distances for points and curves are taken from scaleY/scaleX
    // once, here.
    stripHeight = scaleY(6);
    pointHitRadius = scaleX(6);
    curveHitDistance = scaleX(3);
    // Tracking lets hover and cursor follow a pointer with no button held.
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
}

// Batches nest: each beginUpdate needs one endUpdate, and while the counter is above zero
// paintEvent, mouse and wheel input are skipped.
void EqualizerWidget::beginUpdate() {
    ++updateCounter;
}

void EqualizerWidget::endUpdate() {
    if (updateCounter <= 0) return; // an unmatched end must not start a negative batch
    // The repaint that requestUpdate held back happens when the outermost batch closes.
    if (--updateCounter == 0) update();
}

void EqualizerWidget::requestUpdate() {
    if (updateCounter == 0) update();
}

void EqualizerWidget::invalidateLayout() {
    layoutValid = false;
}

double EqualizerWidget::limited(double v) const {
    return std::clamp(v, minimum_, maximum_);
}

void EqualizerWidget::setMinimum(double value) {
    // Equal bounds are refused too: the scale would have no extent.
    if (!std::isfinite(value) || !(value < maximum_) || value == minimum_) return;
    minimum_ = value;
    // Values below the new minimum are raised to it but not re-snapped to the step grid, which
    // counts from the minimum.
    for (EqualizerSeries& s : series) {
        for (double& v : s.values) v = std::max(v, minimum_);
        s.curveValid = false;
    }
    invalidateLayout();
    requestUpdate();
}

void EqualizerWidget::setMaximum(double value) {
    if (!std::isfinite(value) || !(value > minimum_) || value == maximum_) return;
    maximum_ = value;
    // Without clamping, values above the new maximum stay as they are and paintEvent may draw
    // their curves above the graph.
    if (clampToMaximum_) {
        for (EqualizerSeries& s : series) {
            for (double& v : s.values) v = std::min(v, maximum_);
            s.curveValid = false;
        }
        invalidateLayout();
    }
    requestUpdate();
}

void EqualizerWidget::setClampToMaximum(bool clamp) {
    if (clamp == clampToMaximum_) return;
    clampToMaximum_ = clamp;
    // Turning clamping off changes no value; turning it on pulls every value down to the maximum.
    if (!clamp) return;
    for (EqualizerSeries& s : series) {
        for (double& v : s.values) v = std::min(v, maximum_);
        s.curveValid = false;
    }
    invalidateLayout();
    requestUpdate();
}

void EqualizerWidget::setStep(double value) {
    if (!(value > 0.0) || !std::isfinite(value) || value == step_) return;
    step_ = value;
    for (EqualizerSeries& s : series) {
        // Every value is re-snapped to the new step counted from the minimum, with the maximum
        // applied only when clamping is on.
        for (double& v : s.values) v = snapValue(v, false);
        s.curveValid = false;
    }
    invalidateLayout();
    requestUpdate();
}

void EqualizerWidget::setSeriesCount(int n) {
    if (n < 0 || n > kMaxSeries || n == series.size()) return;
    const int old = series.size();
    series.resize(n);
    // New series start flat at the minimum with default point styles; existing ones keep their
    // values.
    for (int i = old; i < n; ++i) {
        series[i].values.fill(minimum_, pointCount_);
        series[i].pointStyles.fill(EqualizerPointStyle(), pointCount_);
        series[i].curveValid = false;
    }
    // Indices that point at removed series are reset to -1; a drag on a removed series just stops,
    // so no closing valueChanged is sent for it.
    if (primarySeries_ >= n) primarySeries_ = -1;
    if (hoveredSeries_ >= n) {
        hoveredSeries_ = -1;
        hoveredPoint_ = -1;
    }
    if (pressedSeries >= n) pressedSeries = -1;
    if (dragSeries >= n) dragging = false;
    requestUpdate();
}

void EqualizerWidget::setPointCount(int n) {
    if (n < 0 || n > kMaxPoints || n == pointCount_) return;
    pointCount_ = n;
    for (EqualizerSeries& s : series) {
        const int old = s.values.size();
        s.values.resize(n);
        // New points start at the minimum in every series; shrinking drops the last points.
        for (int i = old; i < n; ++i) s.values[i] = minimum_;
        s.pointStyles.resize(n);
        s.curveValid = false;
    }
    // As with series, a drag on a removed point stops without a closing valueChanged.
    if (hoveredPoint_ >= n) hoveredPoint_ = -1;
    if (wheelPoint >= n) wheelPoint = -1;
    if (dragPoint >= n) dragging = false;
    invalidateLayout();
    requestUpdate();
}

void EqualizerWidget::setPrimarySeries(int s) {
    // -1 means no primary series; the change is refused during a drag, and hover is cleared so the
    // next move recomputes it.
    if (s == primarySeries_ || s < -1 || s >= series.size() || dragging) return;
    primarySeries_ = s;
    hoveredSeries_ = -1;
    hoveredPoint_ = -1;
    requestUpdate();
}

void EqualizerWidget::setSeriesStyle(int index, const EqualizerSeriesStyle& style) {
    if (index < 0 || index >= series.size()) return;
    EqualizerSeries& s = series[index];
    // Only colors and flags change, so the splines stay valid and just a repaint is asked for.
    s.activeCurveColor = style.activeCurveColor;
    s.inactiveCurveColor = style.inactiveCurveColor;
    s.stripStartColor = style.stripStartColor;
    s.stripEndColor = style.stripEndColor;
    s.active = style.active;
    s.visible = style.visible;
    requestUpdate();
}

void EqualizerWidget::setPointStyle(int index, int point, const EqualizerPointStyle& style) {
    if (index < 0 || index >= series.size() || point < 0 || point >= pointCount_) return;
    series[index].pointStyles[point] = style;
    requestUpdate();
}

void EqualizerWidget::setValue(int index, int point, double value) {
    if (index < 0 || index >= series.size() || point < 0 || point >= pointCount_) return;
    // The value is snapped, capped at the maximum only when clamping is on, and no valueChanged is
    // emitted.
    series[index].values[point] = snapValue(value, false);
    series[index].curveValid = false;
    requestUpdate();
}

void EqualizerWidget::setGraphStyle(const EqualizerGraphStyle& style) {
    graphStyle_ = style;
    invalidateLayout();
    requestUpdate();
}

double EqualizerWidget::value(int index, int point) const {
    // Out-of-range indices read as 0.0, indistinguishable from a stored zero.
    if (index < 0 || index >= series.size() || point < 0 || point >= pointCount_) return 0.0;
    return series[index].values[point];
}

EqualizerSeriesStyle EqualizerWidget::seriesStyle(int index) const {
    EqualizerSeriesStyle style;
    if (index < 0 || index >= series.size()) return style;
    const EqualizerSeries& s = series[index];
    style.activeCurveColor = s.activeCurveColor;
    style.inactiveCurveColor = s.inactiveCurveColor;
    style.stripStartColor = s.stripStartColor;
    style.stripEndColor = s.stripEndColor;
    style.active = s.active;
    style.visible = s.visible;
    return style;
}

EqualizerPointStyle EqualizerWidget::pointStyle(int index, int point) const {
    if (index < 0 || index >= series.size() || point < 0 || point >= pointCount_) return {};
    return series[index].pointStyles[point];
}

double EqualizerWidget::snapValue(double value, bool forceClamp) const {
    // NaN means nothing: the minimum. Infinities are pulled into the range so no curve sees them.
    if (value != value) return minimum_;
    if (std::isinf(value)) return value < 0 ? minimum_ : maximum_;
    // Rounds to the nearest step counted from the minimum: minimum -12, step 0.5 and value 1.3
    // give k = floor(26.6 + 0.5) = 27, so 27 * 0.5 - 12 = 1.5.
    const double k = std::floor((value - minimum_) / step_ + 0.5);
    double v = k * step_ + minimum_;
    v = std::max(v, minimum_);
    // Drag and wheel pass forceClamp, so user input never goes above the maximum even when
    // clamping is off.
    if (clampToMaximum_ || forceClamp) v = std::min(v, maximum_);
    return v;
}

QRect EqualizerWidget::contentArea() const {
    const QRect r = contentsRect();
    // The graph style's margins are scaled before being cut off the frame's contents rectangle.
    return r.adjusted(scaleX(graphStyle_.marginLeft), scaleY(graphStyle_.marginTop),
                      -scaleX(graphStyle_.marginRight), -scaleY(graphStyle_.marginBottom));
}

QRect EqualizerWidget::graphRect() const {
    return graphRectFor(contentArea());
}

QRect EqualizerWidget::graphRectFor(const QRect& content) const {
    const int g = graphStyle_.labelGap;
    const int gx = scaleX(g);
    const int gx2 = scaleX(2 * g);
    const int gy = scaleY(g);
    const int gy2 = scaleY(2 * g + 2);
    // labelColumnWidth must be current: updateLayout computes it before its first graphRect call.
    const int left = content.left() + labelColumnWidth + gx;
    const int top = content.top() + gy;
    int right = content.right() + gx - gx2;
    int bottom = content.bottom() + gy - stripHeight - gy2;
    const double gridStep = graphStyle_.gridStep;
    // With a grid, the graph shrinks to square cells: 301 pixels for 11 points and 241 pixels for
    // 9 levels give cells of 30 and a 300 by 240 rectangle.
    if (pointCount_ > 1 && gridStep > 0.0 && std::isfinite(gridStep)) {
        const double levelsD = std::min((maximum_ - minimum_) / gridStep + 1.0, double(kMaxGridLines));
        const int levels = int(levelsD);
        if (levels > 1) {
            const int cellWidth = (right - left + 1) / (pointCount_ - 1);
            const int cellHeight = (bottom - top + 1) / (levels - 1);
            // A cramped widget can give a cell of zero, collapsing the rectangle below one pixel,
            // which paintEvent then skips.
            const int cell = std::max(0, std::min(cellWidth, cellHeight));
            right = left + (pointCount_ - 1) * cell - 1;
            bottom = top + (levels - 1) * cell - 1;
        }
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

double EqualizerWidget::yOfValue(double v) const {
    const QRect g = graphRect();
    // The maximum maps to the top row and the minimum to bottom + 1: with top 10, bottom 249 and
    // range -12..12, the value 0 lands at 250 - 0.5 * 240 = 130. The setters refuse bounds that
    // would make the range zero.
    return g.bottom() + 1 - (v - minimum_) / (maximum_ - minimum_) * (g.bottom() - g.top() + 1);
}

double EqualizerWidget::valueAtY(double y) const {
    const QRect g = graphRect();
    const int height = g.bottom() - g.top() + 1;
    if (height <= 0) return minimum_;
    // Inverse of yOfValue with no clamping; callers snap the result.
    return (g.bottom() + 1 - y) / height * (maximum_ - minimum_) + minimum_;
}

QString EqualizerWidget::valueLabelText(double v) const {
    // Six significant digits, with a '+' on zero and positive values, so 3 reads +3 and -1.5 stays
    // -1.5.
    QString number = QString::number(v, 'g', 6);
    if (v >= 0) number.prepend(QLatin1Char('+'));
    // A format without %1 is shown as it is for every value.
    if (!graphStyle_.labelFormat.contains(QLatin1String("%1"))) return graphStyle_.labelFormat;
    return graphStyle_.labelFormat.arg(number);
}

void EqualizerWidget::updateLayout() {
    // wasValid tells whether x positions were kept; after a rebuild every spline is refreshed,
    // otherwise only those marked stale.
    const bool wasValid = layoutValid;
    if (!layoutValid) {
        // The label width comes first because graphRect, and so the x positions, depends on it.
        labelColumnWidth = 0;
        const int labels = gridLineCount(minimum_, maximum_, graphStyle_.labelStep);
        if (labels > 0) {
            const QFontMetrics metrics(labelFont);
            for (int i = 0; i < labels; ++i) {
                const double v = minimum_ + i * graphStyle_.labelStep;
                labelColumnWidth = std::max(labelColumnWidth, metrics.horizontalAdvance(valueLabelText(v)));
            }
        }
        const QRect g = graphRect();
        xPositions.resize(pointCount_);
        // A single point sits in the middle; zero points leave the array empty.
        if (pointCount_ == 1) {
            xPositions[0] = (g.left() + g.right()) / 2;
        } else if (pointCount_ >= 2) {
            // A graph squeezed below one pixel still gets strictly increasing positions, which the spline
            // needs; nothing is painted then anyway.
            const int span = std::max(1, g.right() - g.left() + 1);
            // Positions run from the graph's left edge to right + 1: with left 40, span 300 and 11
            // points they are 40, 70, ..., 340, which is why painting reaches one column past the
            // graph's right.
            for (int i = 0; i < pointCount_; ++i)
                xPositions[i] = g.left() + double(i) * span / (pointCount_ - 1);
        }
        layoutValid = true;
    }
    for (EqualizerSeries& s : series) {
        if (wasValid && s.curveValid) continue;
        s.curve.setPoints(xPositions.constData(), s.values.constData(), pointCount_);
        s.curveValid = true;
    }
}

void EqualizerWidget::applyCursor(Qt::CursorShape shape) {
    const Qt::CursorShape current = QWidget::cursor().shape();
    // Any bitmap cursor counts as the cross already being set, so the pixmap is not reloaded on
    // every move; without the pixmap the standard cross is used, else its hotspot is at scaled (7,
    // 7).
    if (shape == Qt::CrossCursor) {
        if (current == Qt::BitmapCursor || current == Qt::CrossCursor) return;
        const QPixmap image = pixmap(QStringLiteral("CrossCursorWin.png"));
        if (image.isNull())
            setCursor(Qt::CrossCursor);
        else
            setCursor(QCursor(image, scaleX(7), scaleY(7)));
        return;
    }
    if (current != shape) setCursor(shape);
}

void EqualizerWidget::updateHover(const QPoint& pos) {
    updateLayout();
    // During a drag the hovered point, curve and wheel point keep their values; only the cross
    // cursor is kept.
    if (dragging) {
        applyCursor(Qt::CrossCursor);
        return;
    }
    hoveredSeries_ = -1;
    hoveredPoint_ = -1;
    const int r = pointHitRadius;
    const QRect bounds = rect();
    const QRect g = graphRect();
    Qt::CursorShape wanted = Qt::ArrowCursor;
    qint64 best = 0;
    // Only points of visible, active series can be hit, within a square of side 2r around each
    // point clipped to the widget; the nearest by squared distance wins, and on a tie the first
    // found, which is the higher series index. Values are limited to the range, so a point above
    // the maximum is hit at the graph's top, where it is drawn.
    for (int s = series.size() - 1; s >= 0; --s) {
        const EqualizerSeries& es = series[s];
        if (!es.visible || !es.active) continue;
        for (int i = 0; i < pointCount_; ++i) {
            const int cx = roundCoord(xPositions[i]);
            const int cy = roundCoord(yOfValue(limited(es.values[i])));
            const QRect hit = QRect(cx - r, cy - r, 2 * r, 2 * r).intersected(bounds);
            if (!hit.contains(pos)) continue;
            const qint64 dx = pos.x() - cx;
            const qint64 dy = pos.y() - cy;
            const qint64 d = dx * dx + dy * dy;
            if (hoveredPoint_ < 0 || d < best) {
                best = d;
                hoveredSeries_ = s;
                hoveredPoint_ = i;
            }
        }
    }
    if (hoveredPoint_ >= 0) {
        wanted = Qt::CrossCursor;
    } else if (pos.x() >= g.left() && pos.x() <= g.right() + 1) {
        int bestDistance = -1;
        for (int pass = 0; pass < 2; ++pass) {
            const bool wantActive = pass == 0;
            for (int s = series.size() - 1; s >= 0; --s) {
                const EqualizerSeries& es = series[s];
                if (!es.visible || es.active != wantActive || pointCount_ == 0) continue;
                const int cy = roundCoord(yOfValue(es.curve.value(pos.x())));
                const int distance = std::abs(pos.y() - cy);
                if (distance > curveHitDistance) continue;
                if (bestDistance < 0 || distance < bestDistance) {
                    bestDistance = distance;
                    hoveredSeries_ = s;
                }
            }
        }
        if (hoveredSeries_ >= 0) wanted = Qt::PointingHandCursor;
    }
    // The wheel point is worked out apart from hover: the first point whose column of width 2r,
    // starting at the graph's top, holds the pointer, for a visible primary series only.
    wheelPoint = -1;
    if (primarySeries_ >= 0 && series[primarySeries_].visible) {
        for (int i = 0; i < pointCount_; ++i) {
            const QRect column = QRect(roundCoord(xPositions[i]) - r, g.top(), 2 * r, g.bottom() + 1);
            if (column.intersected(bounds).contains(pos)) {
                wheelPoint = i;
                break;
            }
        }
    }
    applyCursor(wanted);
}

void EqualizerWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The size feeds graphRect, the label layout and the x positions, so the whole layout is
    // rebuilt on its next use.
    invalidateLayout();
    requestUpdate();
}

void EqualizerWidget::mousePressEvent(QMouseEvent* event) {
    // Other buttons, a press during a batch and a second press in a drag go to the base class.
    if (event->button() != Qt::LeftButton || updateCounter > 0 || dragging) {
        QFrame::mousePressEvent(event);
        return;
    }
    // A press without a move before it (a setter may have moved a point under a still pointer) sees
    // the hover of where it happens.
    updateHover(event->pos());
    if (hoveredPoint_ >= 0) {
        dragging = true;
        dragSeries = hoveredSeries_;
        dragPoint = hoveredPoint_;
        // The second call runs with dragging set and switches to the cross cursor.
        updateHover(event->pos());
        update();
    } else {
        // pressedSeries may be -1 for a press off every curve; the release compares against it.
        pressedSeries = hoveredSeries_;
        pressed = true;
    }
    event->accept();
}

void EqualizerWidget::mouseMoveEvent(QMouseEvent* event) {
    if (updateCounter > 0) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    if (dragging && !(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a popup took the mouse): the drag ends here, with its value.
        finishDrag();
    } else if (dragging) {
        updateLayout();
        // The dragged value follows the pointer's row, snapped and always capped at the maximum;
        // valueChanged with true as its last argument marks a drag step and comes only when the
        // snapped value changes.
        double& stored = series[dragSeries].values[dragPoint];
        const double v = snapValue(valueAtY(qRound(event->localPos().y())), true);
        if (v != stored) {
            const double old = stored;
            stored = v;
            series[dragSeries].curveValid = false;
            Q_EMIT valueChanged(dragSeries, dragPoint, old, v, true);
            update();
        }
    }
    updateHover(event->pos());
    event->accept();
}

void EqualizerWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || updateCounter > 0) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    if (dragging) {
        finishDrag();
        updateHover(event->pos());
    } else {
        // Only a release that closes a press of ours makes a click.
        updateHover(event->pos());
        // pressedSeries and the hover at release must agree; when both are -1 a press and release
        // off every curve emits seriesGraphClicked(-1).
        if (pressed && hoveredSeries_ == pressedSeries) Q_EMIT seriesGraphClicked(pressedSeries);
        pressed = false;
        pressedSeries = -1;
    }
    event->accept();
}

void EqualizerWidget::finishDrag() {
    dragging = false;
    const double v = series[dragSeries].values[dragPoint];
    // The closing report carries the current value as both old and new, with false as its last
    // argument, after the steps reported during the move.
    Q_EMIT valueChanged(dragSeries, dragPoint, v, v, false);
    update();
}

void EqualizerWidget::hideEvent(QHideEvent* event) {
    if (dragging) finishDrag(); // a hidden widget sees no release
    QFrame::hideEvent(event);
}

void EqualizerWidget::wheelEvent(QWheelEvent* event) {
    // The wheel acts only on the primary series' point picked by updateHover.
    if (updateCounter > 0 || primarySeries_ < 0 || wheelPoint < 0 || wheelPoint >= pointCount_) {
        QFrame::wheelEvent(event);
        return;
    }
    const QPoint delta = event->angleDelta();
    // Horizontal scrolling counts when there is no vertical part; only the sign matters, so each
    // event moves exactly one step.
    const int d = delta.y() != 0 ? delta.y() : delta.x();
    if (d == 0) { // the start or end of a touchpad gesture: no turn at all
        QFrame::wheelEvent(event);
        return;
    }
    double& stored = series[primarySeries_].values[wheelPoint];
    // Stepping from the stored value, then snapping with a forced cap, keeps the result on the
    // grid and at most the maximum.
    const double v = snapValue(d < 0 ? stored - step_ : stored + step_, true);
    if (v != stored) {
        const double old = stored;
        stored = v;
        series[primarySeries_].curveValid = false;
        update();
        Q_EMIT valueChanged(primarySeries_, wheelPoint, old, v, false);
        // The point moved under a pointer that stays still, so hover and cursor are recomputed.
        updateHover(event->position().toPoint());
    }
    event->accept();
}

void EqualizerWidget::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // During a batch nothing but the frame is painted.
    if (updateCounter > 0 || series.isEmpty() || pointCount_ == 0) return;
    updateLayout();
    const QRect content = contentArea();
    const QRect g = graphRect();
    if (g.width() < 1 || g.height() < 1) return;
    const int left = g.left(), top = g.top(), right = g.right(), bottom = g.bottom();
    const EqualizerGraphStyle& st = graphStyle_;

    QPainter painter(this);

    // Vertical dotted lines sit on each point's x position; horizontal ones on grid steps from the
    // minimum, reaching right + 2 so they cover the last point's column at right + 1.
    if (st.gridStep > 0.0) {
        painter.setPen(flatPen(st.gridColor, 1, Qt::DotLine));
        for (double x : xPositions) painter.drawLine(roundCoord(x), top, roundCoord(x), bottom + 1);
        const int lines = gridLineCount(minimum_, maximum_, st.gridStep);
        for (int i = 0; i < lines; ++i) {
            const int y = roundCoord(yOfValue(minimum_ + i * st.gridStep));
            painter.drawLine(left, y, right + 2, y);
        }
        // The solid reference line is drawn only when its value lies inside the range and the grid
        // is shown.
        if (minimum_ <= st.referenceValue && st.referenceValue <= maximum_) {
            painter.setPen(flatPen(st.referenceLineColor, 1, Qt::SolidLine));
            const int y = roundCoord(yOfValue(st.referenceValue));
            painter.drawLine(left, y, right + 2, y);
        }
    }

    const QFontMetrics metrics(labelFont);
    const int labels = gridLineCount(minimum_, maximum_, st.labelStep);
    if (labels > 0) {
        painter.setPen(st.labelColor.isValid() ? st.labelColor : QColor(Qt::black));
        painter.setFont(labelFont);
        for (int i = 0; i < labels; ++i) {
            const double v = minimum_ + i * st.labelStep;
            const QString text = valueLabelText(v);
            // Each label is right-aligned to the label column's end and centred vertically on its
            // value's row.
            const int baseline = roundCoord(yOfValue(v)) - metrics.height() / 2 + metrics.ascent();
            painter.drawText(content.left() + labelColumnWidth - metrics.horizontalAdvance(text), baseline,
                             text);
        }
    }

    // Curves may leave the graph upwards next to a value above the maximum, but never the painter's
    // reach: vertices stay within a widget height above the widget.
    const double ceiling = -double(height());
    // Inactive curves are drawn first so active ones, with wider pens, lie on top; each curve is
    // sampled once per pixel column from left to right + 1.
    for (int pass = 0; pass < 2; ++pass) {
        const bool wantActive = pass == 1;
        for (int s = 0; s < series.size(); ++s) {
            const EqualizerSeries& es = series[s];
            if (!es.visible || es.active != wantActive) continue;
            QPolygonF line;
            line.reserve(right + 2 - left);
            int lp = 0;
            int rp = std::min(1, pointCount_ - 1);
            for (int x = left; x <= right + 1; ++x) {
                // Samples never go below bottom + 1; they are kept from rising above top while
                // both points of the current segment are in range or clamping is on, so spline
                // overshoot between in-range points stays inside the graph.
                double y = std::min(yOfValue(es.curve.value(x)), double(bottom + 1));
                const bool inside = (es.values[lp] >= minimum_ && es.values[lp] <= maximum_ &&
                                     es.values[rp] >= minimum_ && es.values[rp] <= maximum_);
                if (inside || clampToMaximum_) y = std::max(y, double(top));
                line.append(QPointF(x, std::max(y, ceiling)));
                // lp and rp follow the segment under x, stepping once the column reaches the right
                // point; with one point both stay 0.
                if (x >= xPositions[rp] && rp < pointCount_ - 1) {
                    ++lp;
                    ++rp;
                }
            }
            painter.setRenderHint(QPainter::Antialiasing, true);
            const QColor color = wantActive ? es.activeCurveColor : es.inactiveCurveColor;
            painter.setPen(flatPen(color, wantActive ? scaleX(2) : scaleX(1), Qt::SolidLine));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(line);
            // Only active series get point squares, drawn without antialiasing at the limited
            // value so a point above the maximum sits on the top edge.
            if (!wantActive) continue;
            painter.setRenderHint(QPainter::Antialiasing, false);
            for (int i = 0; i < pointCount_; ++i) {
                const EqualizerPointStyle& ps = es.pointStyles[i];
                const int r = scaleX(std::max(0, ps.radius));
                const int cy = roundCoord(yOfValue(limited(es.values[i])));
                const QRect square(roundCoord(xPositions[i] - r), cy - r, 2 * r, 2 * r);
                painter.setPen(ps.borderColor.isValid() ? QPen(ps.borderColor, 1) : QPen(Qt::NoPen));
                painter.setBrush(ps.fillColor.isValid() ? QBrush(ps.fillColor) : QBrush(Qt::NoBrush));
                painter.drawRect(square);
            }
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);

    if (dragging) {
        const double v = limited(series[dragSeries].values[dragPoint]);
        const QString text = valueLabelText(v);
        const int textWidth = metrics.horizontalAdvance(text);
        // The drag label is centred over the point but kept left of the content's right edge, and
        // goes below the point when above would cross the content's top.
        const int x = std::min(int(xPositions[dragPoint] - textWidth / 2.0), content.right() - textWidth);
        const int cy = roundCoord(yOfValue(v));
        int textTop = cy - (metrics.height() + 8);
        if (textTop < content.top()) textTop = cy + 10;
        const int baseline = textTop + metrics.ascent();
        painter.setFont(labelFont);
        painter.setPen(st.dragHaloColor);
        // Four copies offset by one pixel in the halo color outline the text before it is drawn in
        // its own color.
        painter.drawText(x - 1, baseline, text);
        painter.drawText(x + 1, baseline, text);
        painter.drawText(x, baseline - 1, text);
        painter.drawText(x, baseline + 1, text);
        painter.setPen(st.dragTextColor);
        painter.drawText(x, baseline, text);
    }

    // The strip takes the primary series' colors, or the graph style's when there is none, and
    // spans the same columns as the curves, right + 2 - left wide, at the bottom of the content
    // area.
    const bool fromPrimary = primarySeries_ >= 0;
    QLinearGradient gradient(0, 0, g.width() + 1, 0);
    gradient.setSpread(QGradient::PadSpread);
    gradient.setColorAt(0, fromPrimary ? series[primarySeries_].stripStartColor : st.stripStartColor);
    gradient.setColorAt(1, fromPrimary ? series[primarySeries_].stripEndColor : st.stripEndColor);
    const QRect strip(left, content.bottom() - stripHeight, right + 2 - left, stripHeight);
    painter.fillRect(strip, gradient);
    painter.setPen(flatPen(st.gridColor, 1, Qt::SolidLine));
    // The outline is shifted one pixel up and left so it frames the fill.
    painter.drawRect(strip.adjusted(-1, -1, 0, 0));
}
