// A slider whose every position has a name: each value has its own text (shown in a separate value
// label), its own slider tool tip and its own value-label tool tip. Changes are reported together with
// the value before them. GUI thread only.
#pragma once

#include <QSlider>
#include <QString>
#include <QStringList>
#include <QVector>

class QLabel;

class LabeledSlider : public QSlider {
    Q_OBJECT

public:
    // The lists hold one entry per value from minimum to maximum; the tool-tip lists may be empty, and
    // then every value takes the default tool tip. The value label (may be null) is not owned; an
    // EditableLabel shows the number itself and its edits move the slider. The texts are kept per value
    // from 0, so the minimum must not be negative (a negative one is raised to 0).
    LabeledSlider(QWidget* parent, int minimum, int maximum, int value, const QStringList& valueTexts,
                  const QStringList& sliderToolTips, const QStringList& valueLabelToolTips,
                  QLabel* valueLabel, bool tickMarks, const QString& defaultToolTip);

    // The value's text; empty outside 0..maximum and below the minimum.
    QString valueText(int value) const;
    QLabel* valueLabel() const { return valueLabel_; }

    // The setting's name in change descriptions.
    QString historyName;

public Q_SLOTS:
    // Moves the slider (a value outside the range is clamped to it) and refreshes label text and tool tips.
    void setValue(int value);

Q_SIGNALS:
    void valueChanged(int newValue, int oldValue);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Index into the per-value arrays; values outside them are refused.
    int entryIndex(int value) const;

    QVector<QString> valueTexts_;
    QVector<QString> sliderToolTips_;
    QVector<QString> valueLabelToolTips_;
    // The tool tips of values past the named ones.
    QString sliderToolTipFallback_;
    QString valueLabelToolTipFallback_;
    QLabel* valueLabel_;
    int previousValue_;
};
