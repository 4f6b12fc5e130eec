// The editor's two-tone separator lines: a dark and a light one-pixel line side by side, in colours that
// follow the application theme. GUI thread only.
#pragma once

#include <QColor>
#include <QFrame>

#include "ui/widgets/DPICapable.h"

class QPaintEvent;

// The frame shadow picks the order: raised draws light then dark, sunken or plain dark then light (left
// to right for a vertical line, top to bottom for a horizontal one). Lines start at the top-left corner;
// whatever reaches past the widget is clipped.
class CustomLine : public QFrame, public DPIReady {
    Q_OBJECT

public:
    static constexpr int kVertical = 1;
    // The widget's full extent in the line's direction.
    static constexpr int kFullLength = -1;

    // orientation: kVertical, anything else is horizontal.
    CustomLine(QWidget* parent, int orientation);

    // Re-reads both colours from the stylist (the palette's Light and Dark roles without one).
    void updateColors();
    // Design pixels, or kFullLength.
    void setLineLength(int length);

    int lineLength() const { return lineLength_; }
    int orientation() const { return orientation_; }
    bool isVertical() const { return orientation_ == kVertical; }
    QColor lightColor() const { return lightColor_; }
    QColor darkColor() const { return darkColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private Q_SLOTS:
    void onStylistStyleChanged();

private:
    QColor lightColor_;
    QColor darkColor_;
    int lineLength_ = kFullLength;
    int orientation_;
};

// Separate classes so that forms can place either kind by name.
class HorizontalLine : public CustomLine {
    Q_OBJECT

public:
    explicit HorizontalLine(QWidget* parent = nullptr) : CustomLine(parent, 0) {}
};

class VerticalLine : public CustomLine {
    Q_OBJECT

public:
    explicit VerticalLine(QWidget* parent = nullptr) : CustomLine(parent, kVertical) {}
};
