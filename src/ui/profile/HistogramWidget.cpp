/*
 * Implements the small level bar and the helpers that fill rows of bars and labels on the profile
 * page. setValues stores a range and a value, and paintEvent draws the value as a rectangle whose
 * length is the value's share of the width. A non-empty link text appears both as the tool tip and
 * when the bar is clicked. updateBandLevelBars colours each band bar by comparing it with the band
 * before it, and passes each value to setLevelRow, which sets the bar and its value label.
 */
#include "ui/profile/HistogramWidget.h"

#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextStream>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "app/Options.h"
#include "ui/widgets/ApplicationStylist.h"

namespace {

// Reads a 0xBBGGRR integer, so red comes from the lowest byte.
QColor colorFromBgr(int color) {
    return QColor(color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff);
}

// Swaps the lowest and highest bytes, so 0xFF5555 becomes 0x5555FF, which colorFromBgr reads back
// as red 0xFF.
int rgbToBgr(int color) {
    return ((color & 0xff) << 16) | (color & 0xff00) | ((color >> 16) & 0xff);
}

} // namespace

HistogramWidget::HistogramWidget(QWidget* parent) : QWidget(parent) {}

void HistogramWidget::setValues(double minimum, double maximum, double value, QColor color) {
    // Infinite bounds would make the bar's length undefined.
    if (!std::isfinite(minimum) || !std::isfinite(maximum) || !std::isfinite(value)) return;
    // Written as a negation so that a NaN value also fails. Equal bounds pass here, but paintEvent
    // then draws nothing.
    if (!(minimum <= value && value <= maximum)) return;
    minimum_ = minimum;
    maximum_ = maximum;
    value_ = value;
    fill = color;
    update();
}

void HistogramWidget::setLinkText(const QString& linkText) {
    if (linkText.isEmpty()) {
        text.clear();
        unsetCursor();
        return;
    }
    text = linkText;
    setCursor(Qt::WhatsThisCursor);
}

bool HistogramWidget::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip && !text.isEmpty()) {
        // Passing rect() keeps the tip open only while the cursor stays over the bar.
        QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text, this, rect());
        return true;
    }
    return QWidget::event(e);
}

void HistogramWidget::mouseReleaseEvent(QMouseEvent* e) {
    if (text.isEmpty()) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    // A click shows the same explanation at the click point and takes the event.
    QToolTip::showText(mapToGlobal(e->localPos().toPoint()), text, this, rect());
    e->accept();
}

void HistogramWidget::paintEvent(QPaintEvent*) {
    const double range = maximum_ - minimum_;
    // Skips painting for the default 0..0 range, so the division below never gets a zero range.
    if (!(range > 0.0)) return;
    QPainter painter(this);
    const bool reduced = appOptions && appOptions->colorTheme == 1;
    painter.setPen(QPen(reduced ? QColor(0xff000000u) : QColor(0xff606060u), 1));
    painter.setBrush(QBrush(fill, Qt::SolidPattern));
    // With a range of 0..10, a value of 5 and a width of 101, this gives 5/10*100 = 50 pixels.
    const int length = int((value_ - minimum_) / range * (width() - 1));
    painter.drawRect(QRect(0, 0, length, height() - 1));
}

int percentOf(double share) {
    const double p = share * 100.0;
    // Clamping before lround keeps the rounding inside int range; a share of 0.456 gives 45.6,
    // which rounds to 46.
    return std::isfinite(p) ? int(std::lround(std::clamp(p, -1e6, 1e6))) : 0;
}

void setLevelRow(HistogramWidget* bar, QLabel* captionLabel, QLabel* valueLabel, const QString& captionText,
                 double maximum, double value, int color) {
    if (bar) bar->setValues(0.0, maximum, value, colorFromBgr(color));
    if (captionLabel && !captionText.isEmpty()) captionLabel->setText(captionText);
    if (valueLabel) {
        QString number;
        QTextStream stream(&number); // the C locale: a point as the decimal separator
        stream.setRealNumberNotation(QTextStream::FixedNotation);
        stream.setRealNumberPrecision(2);
        stream << value;
        stream.flush();
        valueLabel->setText(number);
    }
}

void updateBandLevelBars(HistogramWidget* const bars[], QLabel* const valueLabels[], float maximum,
                         const float values[], int count) {
    if (!bars || !values) return;
    int good = 0x64EB64, medium = 0xFFFF00, bad = 0xFF5555;
    if (ApplicationStylist* stylist = applicationStylist()) stylist->qualityRatingColors(good, medium, bad);
    good = rgbToBgr(good);
    medium = rgbToBgr(medium);
    bad = rgbToBgr(bad);
    for (int i = 0; i < count; ++i) {
        HistogramWidget* bar = bars[i];
        int color = good;
        // Bands 0 and 1 stay in the good colour and keep whatever link text they had.
        if (i >= 2) {
            const float p = values[i - 1];
            const float v = values[i];
            QString text;
            // With a previous level of 1.0, a value of 1.3 is marked bad, 1.1 is marked medium and
            // 0.7 is marked good. In the good case the empty text clears any earlier explanation.
            if (v > p * 1.2f) {
                text =
                    QStringLiteral("This noise level seems to be abnormally high. This indicates inaccurate "
                                   "profiling.\nBecause of that, some image details may be lost during "
                                   "filtration. It is best to re-build the profile.");
                color = bad;
            } else if (double(v) > double(p) * 0.8) {
                text = QStringLiteral("This noise level seems to be somewhat higher than expected.\nThis may "
                                      "indicate inaccurate profiling (perhaps some details were present in "
                                      "image area used for analysis).");
                color = medium;
            }
            if (bar) bar->setLinkText(text);
        }
        setLevelRow(bar, nullptr, valueLabels ? valueLabels[i] : nullptr, QString(), maximum, values[i],
                    color);
    }
}
