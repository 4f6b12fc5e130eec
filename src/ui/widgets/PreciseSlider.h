// Sliders for filter settings. A setting is an integer on an arbitrary range with a step (the "precise"
// value) and is often shown as a float; the slider's own positions run from 0 to the number of steps.
// GUI thread only.
#pragma once

#include <QList>
#include <QSlider>
#include <QString>

#include <vector>

class QEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;
class QStyleOptionSlider;
class QWheelEvent;

// The reduced-brightness theme's style sheet draws the groove and the handle, and the toolkit's
// style-sheet drawing then leaves a slider's tick marks out altogether. A slider with tick marks calls
// this after its own painting: in that theme it draws them as the plain style places them, a short line
// under (or over) the handle's centre at every tick, in the stylist's soft shade (the dim one while
// disabled). In the normal theme, or without tick marks, it draws nothing.
void paintTickMarksUnderStyleSheet(QSlider* slider, const QStyleOptionSlider& option);

// A horizontal slider whose position p stands for the precise value preciseMinimum + p * step, and whose
// precise values map linearly onto the float range [floatMinimum, floatMaximum].
class PreciseSlider : public QSlider {
    Q_OBJECT

public:
    explicit PreciseSlider(QWidget* parent = nullptr);

    // Each setter keeps the current precise value where the new range allows it. A setter is ignored
    // when the range would not be a whole number of steps, would be reversed, or would need more
    // positions than a slider holds.
    void setPreciseMinimum(int minimum);
    void setPreciseMaximum(int maximum);
    void setPreciseStep(int newStep);
    void setFloatRange(float atMinimum, float atMaximum);

    int preciseMin() const { return preciseMinimum; }
    int preciseMax() const { return preciseMaximum; }
    int preciseStep() const { return step; }
    float floatMin() const { return floatMinimum; }
    float floatMax() const { return floatMaximum; }

    int preciseValue() const;
    // Clamped to the precise range, then rounded to the nearest position (halves upward).
    void setPreciseValue(int value);
    float floatValue() const;
    void setFloatValue(float value);

    // Kept for the owner; the slider never reads them.
    float storedFloatValue = 0;
    QString historyName;

Q_SIGNALS:
    // Precise values before and after; a range change that moves the value signals once.
    void preciseValueChanged(int newValue, int oldValue);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

    // One wheel notch: +1 for a positive delta, -1 otherwise, whatever its size.
    static int wheelDirection(const QWheelEvent* event);
    // The precise value that a slider position stands for, saturated to int.
    int preciseValueAt(qint64 position) const;

private:
    void applyRange(qint64 newMinimum, qint64 newMaximum, qint64 newStep);
    void updateMapping();

    int step = 1;
    int preciseMinimum = 0;
    int preciseMaximum = 99;
    float floatMinimum = 0;
    float floatMaximum = 1.0f;
    // float = precise * scale + offset; precise = float * inverseScale + inverseOffset.
    double scale = 0;
    double offset = 0;
    double inverseScale = 0;
    double inverseOffset = 0;
    int previousPosition = 0;
    bool rangeChanging = false;
};

// A precise slider with a sorted list of preferred positions (slider positions, not precise values).
// Dragging, clicks on the groove, the wheel and the Left/Right/Page keys snap to them; fewer than two
// positions disable all snapping and the slider behaves as a plain precise slider.
class FixedPosSlider : public PreciseSlider {
    Q_OBJECT

public:
    explicit FixedPosSlider(QWidget* parent = nullptr);

    // Sorted ascending, duplicates kept. Tracking is off afterwards when the list is empty, on otherwise.
    void setFixedPositions(QList<int> positions);
    const std::vector<int>& fixedPositionList() const { return fixedPositions; }
    bool isPressed() const { return pressed; }

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private Q_SLOTS:
    void onSliderMoved(int value);

private:
    bool snaps() const { return fixedCount >= 2; }
    // The first i with fixedPositions[i] <= position <= fixedPositions[i + 1], or -1.
    int segmentIndex(int position) const;
    // The entry nearest to the current position (ties to the upper one) moved by direction (-1 or +1)
    // and clamped to the list; -1 when the position lies in no segment.
    int nearestIndex(int direction) const;
    void setFixedIndex(int index);

    std::vector<int> fixedPositions;
    int fixedCount = 0;
    bool pressed = false;
};
