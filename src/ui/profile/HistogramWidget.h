// A small level bar: a value between a minimum and a maximum drawn as a filled rectangle growing from the
// left edge, with an optional explanation shown as a tool tip and when the bar is clicked.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

class HistogramWidget : public QWidget {
    Q_OBJECT

public:
    explicit HistogramWidget(QWidget* parent = nullptr);

    // Ignored, leaving the bar as it was, unless minimum <= value <= maximum.
    void setValues(double minimum, double maximum, double value, QColor fill);
    // A non-empty text also shows the What's This cursor; an empty one clears both.
    void setLinkText(const QString& text);

    QColor fillColor() const { return fill; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double value() const { return value_; }
    const QString& linkText() const { return text; }

    bool event(QEvent* event) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor fill;
    double minimum_ = 0.0;
    double maximum_ = 0.0;
    double value_ = 0.0;
    QString text;
};

// One bar with its labels. The colour is 0xBBGGRR. The value label shows the value with two decimals
// also when the bar refuses it; an empty caption leaves the caption label alone.
// A 0..1 share (a quality, a completeness) as a whole percentage; a damaged (non-finite) share from a
// profile file shows 0.
int percentOf(double share);

void setLevelRow(HistogramWidget* bar, QLabel* captionLabel, QLabel* valueLabel, const QString& captionText,
                 double maximum, double value, int color);

// The frequency bands from the highest to the lowest: from the third band on, a band much above the one
// before it is marked (text and colour) as suspicious. valueLabels may be null.
void updateBandLevelBars(HistogramWidget* const bars[], QLabel* const valueLabels[], float maximum,
                         const float values[], int count);
