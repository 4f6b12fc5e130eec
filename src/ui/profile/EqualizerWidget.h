// An editable line graph: several value series share one row of equally spaced points; each series is a
// smooth curve through its values, and the user drags points up and down or turns the wheel over a point
// to change them. The widget knows only numbers: it snaps them to a step, paints them and reports every
// user change by signal. GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QRect>
#include <QString>
#include <QVector>

#include "core/Interpolator.h"
#include "ui/widgets/DPICapable.h"

class QMouseEvent;
class QPaintEvent;
class QResizeEvent;
class QWheelEvent;

struct EqualizerPointStyle {
    QColor fillColor;
    QColor borderColor;
    int radius = 3; // pixels before DPI scaling
};

struct EqualizerSeriesStyle {
    QColor activeCurveColor;
    QColor inactiveCurveColor;
    QColor stripStartColor;
    QColor stripEndColor;
    bool active = true;
    bool visible = true;
};

struct EqualizerSeries {
    bool curveValid = false; // false: the spline must be rebuilt
    QVector<double> values;
    QVector<EqualizerPointStyle> pointStyles;
    SplineInterpolator<double> curve;
    QColor activeCurveColor;
    QColor inactiveCurveColor;
    QColor stripStartColor;
    QColor stripEndColor;
    bool active = true;
    bool visible = true;
};

struct EqualizerGraphStyle {
    QColor gridColor;          // dotted grid lines and the frame of the colour strip
    QColor referenceLineColor; // solid line at the reference value
    double gridStep = 0.0;     // 0: no grid; otherwise also makes the cells square
    double referenceValue = -1.0;
    int marginLeft = 0; // inset of the content area, DPI-scaled
    int marginTop = 0;
    int marginRight = 0;
    int marginBottom = 0;
    int labelGap = 4; // spacing around the graph, DPI-scaled
    QColor labelColor;
    double labelStep = 0.0; // 0: no labels
    QString labelFormat = QStringLiteral("%1");
    QColor stripStartColor; // strip colours when there is no primary series
    QColor stripEndColor;
    QColor dragTextColor; // value shown while dragging
    QColor dragHaloColor; // one-pixel outline around that value
};

class EqualizerWidget : public QFrame, public DPIReady {
    Q_OBJECT

public:
    explicit EqualizerWidget(QWidget* parent = nullptr);

    // Setters repaint only outside a batch; a batch paints just the frame and ignores mouse and wheel
    // input. The end that closes the outermost batch repaints once.
    void beginUpdate();
    void endUpdate();
    bool isUpdating() const { return updateCounter > 0; }

    // A minimum at or above the maximum (or a maximum at or below the minimum) is refused: the vertical
    // scale needs an extent.
    void setMinimum(double value);
    void setMaximum(double value);
    void setClampToMaximum(bool clamp);
    void setStep(double value);
    void setSeriesCount(int n);
    void setPointCount(int n);
    void setPrimarySeries(int s);
    // Series and point indices out of range are ignored.
    void setSeriesStyle(int series, const EqualizerSeriesStyle& style);
    void setPointStyle(int series, int index, const EqualizerPointStyle& style);
    // Stores the snapped value; emits nothing.
    void setValue(int series, int index, double value);
    void setGraphStyle(const EqualizerGraphStyle& style);

    int primarySeries() const { return primarySeries_; }
    int pointCount() const { return pointCount_; }
    int seriesCount() const { return series.size(); }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double step() const { return step_; }
    bool clampToMaximum() const { return clampToMaximum_; }
    const EqualizerGraphStyle& graphStyle() const { return graphStyle_; }
    // Out-of-range indices give 0 / a default style.
    double value(int series, int index) const;
    EqualizerSeriesStyle seriesStyle(int series) const;
    EqualizerPointStyle pointStyle(int series, int index) const;
    bool isDragging() const { return dragging; }
    int hoveredSeries() const { return hoveredSeries_; }
    int hoveredPoint() const { return hoveredPoint_; }

    // Rounds to the step grid above the minimum (halves up), never below the minimum; never above the
    // maximum when clamping to it is on or forced.
    double snapValue(double value, bool forceClamp) const;
    // The frame's contents rectangle less the style margins.
    QRect contentArea() const;
    // The graph within the content area, shrunk to whole square cells when a grid is set.
    QRect graphRect() const;
    double valueAtY(double y) const;
    // Widget y of a value (not rounded); the minimum lies on bottom + 1, the maximum on top.
    double yOfValue(double v) const;
    QString valueLabelText(double v) const;
    // Widget x of every point after the last layout.
    const QVector<double>& pointPositions() const { return xPositions; }
    void updateLayout();

Q_SIGNALS:
    // Every user change: a drag step (changeInProgress true), the drag's end and each wheel step (false).
    void valueChanged(int seriesIndex, int index, double oldValue, double newValue, bool changeInProgress);
    // A left press and release over the same curve, or both over neither a curve nor a point (-1).
    void seriesGraphClicked(int seriesIndex);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void requestUpdate();
    void invalidateLayout();
    QRect graphRectFor(const QRect& content) const;
    void finishDrag();
    void updateHover(const QPoint& pos);
    void applyCursor(Qt::CursorShape shape);
    double limited(double v) const;

    int primarySeries_ = -1;
    double minimum_ = 0.0;
    double maximum_ = 100.0;
    double step_ = 1.0;
    bool clampToMinimum = true;
    bool clampToMaximum_ = true;
    int pointCount_ = 0;
    EqualizerGraphStyle graphStyle_;
    QVector<EqualizerSeries> series;
    QVector<double> xPositions;
    bool layoutValid = true;
    int updateCounter = 0;
    int labelColumnWidth = 0;
    QFont labelFont;
    int stripHeight;
    int pointHitRadius;
    int curveHitDistance;
    bool dragging = false;
    int hoveredSeries_ = -1;
    int hoveredPoint_ = -1;
    int wheelPoint = -1;
    int pressedSeries = -1;
    bool pressed = false; // a left press of ours that started no drag awaits its release
    int dragSeries = -1;
    int dragPoint = -1;
};
