#include "ui/widgets/LabeledSlider.h"

#include <QLabel>
#include <QStyleOptionSlider>

#include <algorithm>

#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/PreciseSlider.h"

namespace {

// Entry i of a caller's list, or the fallback where the list is shorter.
QString entryOr(const QStringList& list, int i, const QString& fallback) {
    return i >= 0 && i < list.size() ? list.at(i) : fallback;
}

} // namespace

LabeledSlider::LabeledSlider(QWidget* parent, int minimum, int maximum, int value,
                             const QStringList& valueTexts, const QStringList& sliderToolTips,
                             const QStringList& valueLabelToolTips, QLabel* valueLabel, bool tickMarks,
                             const QString& defaultToolTip)
    : QSlider(parent), valueLabel_(valueLabel), previousValue_(QSlider::value()) {
    // The texts are kept per value from 0: a negative minimum is raised to 0, and the texts of the values
    // below it are dropped.
    Q_ASSERT(minimum >= 0);
    Q_ASSERT(maximum >= minimum);
    const int firstGiven = minimum;
    minimum = std::max(0, minimum);
    maximum = std::max(minimum, maximum);
    if (auto* editable = qobject_cast<EditableLabel*>(valueLabel))
        connect(editable, &EditableLabel::valueEdited, this, &LabeledSlider::setValue);

    // Only values that the caller named get entries; further ones would all be empty anyway, and an
    // absurd maximum must not turn into an absurd allocation.
    const qint64 named = qint64(firstGiven) + valueTexts.size();
    const int count =
        int(std::clamp<qint64>(std::min<qint64>(qint64(maximum) + 1, named), 0, qint64(maximum) + 1));
    sliderToolTipFallback_ = sliderToolTips.isEmpty() ? defaultToolTip : QString();
    valueLabelToolTipFallback_ = valueLabelToolTips.isEmpty() ? defaultToolTip : QString();
    valueTexts_.resize(count);
    sliderToolTips_.resize(count);
    valueLabelToolTips_.resize(count);
    for (int v = minimum; v < count; ++v) {
        const int given = int(qint64(v) - firstGiven);
        valueTexts_[v] = entryOr(valueTexts, given, QString());
        sliderToolTips_[v] = entryOr(sliderToolTips, given, sliderToolTipFallback_);
        valueLabelToolTips_[v] = entryOr(valueLabelToolTips, given, valueLabelToolTipFallback_);
    }

    setPageStep(1);
    if (tickMarks) {
        setTickInterval(1);
        setTickPosition(QSlider::TicksBelow);
        setObjectName(QStringLiteral("labeledSliderWithTickmarks"));
    } else {
        setTickPosition(QSlider::NoTicks);
    }
    setRange(minimum, maximum);
    setValue(value);
}

int LabeledSlider::entryIndex(int value) const {
    return std::clamp(value, minimum(), maximum());
}

QString LabeledSlider::valueText(int value) const {
    return value >= 0 && value < valueTexts_.size() ? valueTexts_.at(value) : QString();
}

void LabeledSlider::setValue(int value) {
    if (value != QSlider::value()) QSlider::setValue(value);
    // The texts follow the value the slider took: an out-of-range request is clamped, never looked up.
    const int v = entryIndex(QSlider::value());
    const bool known = v < valueTexts_.size();
    if (valueLabel_) {
        if (qobject_cast<EditableLabel*>(valueLabel_))
            valueLabel_->setText(QString::number(v));
        else
            valueLabel_->setText(known ? valueTexts_.at(v) : QString());
        valueLabel_->setToolTip(known ? valueLabelToolTips_.at(v) : valueLabelToolTipFallback_);
    }
    setToolTip(known ? sliderToolTips_.at(v) : sliderToolTipFallback_);
}

void LabeledSlider::sliderChange(SliderChange change) {
    if (change == SliderValueChange) {
        const int v = QSlider::value();
        setValue(v);
        Q_EMIT valueChanged(v, previousValue_);
        previousValue_ = v;
    }
    QSlider::sliderChange(change);
}

void LabeledSlider::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    QStyleOptionSlider option;
    initStyleOption(&option);
    paintTickMarksUnderStyleSheet(this, option);
}
