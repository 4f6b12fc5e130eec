/*
 * Draws a CustomLine and keeps its colours in step with the stylist: the constructor reads the
 * colours and subscribes to styleApplied, each style change re-reads them, and every colour or
 * length change schedules a repaint. The paint event settles the length first, then draws the two
 * one-pixel lines at offsets 0 and 1.
 */
#include "ui/widgets/CustomLine.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

#include "ui/widgets/ApplicationStylist.h"

CustomLine::CustomLine(QWidget* parent, int orientation)
    : QFrame(parent, Qt::WindowFlags()), DPIReady(this), orientation_(orientation) {
    updateColors();
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &CustomLine::onStylistStyleChanged);
}

void CustomLine::onStylistStyleChanged() {
    updateColors();
}

void CustomLine::updateColors() {
    const QPalette& widgetPalette = palette();
    if (const ApplicationStylist* stylist = applicationStylist()) {
        lightColor_ = stylist->lineLightColor(widgetPalette);
        darkColor_ = stylist->lineDarkColor(widgetPalette);
    } else {
        lightColor_ = widgetPalette.color(QPalette::Light);
        darkColor_ = widgetPalette.color(QPalette::Dark);
    }
    update();
}

void CustomLine::setLineLength(int length) {
    lineLength_ = length;
    update();
}

void CustomLine::paintEvent(QPaintEvent*) {
    const bool raised = frameShadow() == QFrame::Raised;
    const QColor& first = raised ? lightColor_ : darkColor_;
    const QColor& second = raised ? darkColor_ : lightColor_;

    QPainter painter(this);
    QPen pen;
    pen.setCosmetic(true);
    const bool vertical = isVertical();
    int length = lineLength_ == kFullLength ? (vertical ? height() : width()) : lineLength_;
    // A set length of 20 becomes 30 at factor 1.5. A full length is already in screen pixels, so
    // scaling it overshoots and the cap below brings it back to the widget's extent.
    if (isScalingOn()) length = dpiScaled(length, vertical ? factorY() : factorX());
    // Only the part inside the widget shows; capping also keeps huge lengths away from the painter.
    length = std::min(length, vertical ? height() : width());
    if (length <= 0) return;

    // Both lines end at length - 1, so a length of 30 covers pixels 0 to 29.
    const int last = length - 1;
    pen.setColor(first);
    painter.setPen(pen);
    if (vertical)
        painter.drawLine(0, 0, 0, last);
    else
        painter.drawLine(0, 0, last, 0);
    pen.setColor(second);
    painter.setPen(pen);
    if (vertical)
        painter.drawLine(1, 0, 1, last);
    else
        painter.drawLine(0, 1, last, 1);
}
