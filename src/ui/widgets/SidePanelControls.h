// Small controls of the settings side panels: the Begin/Finish switch of a group's title row, the check
// box of an enable row, the arrow buttons above and below a panel's scroll area, and a combo box whose
// index signal also tells the index it left. GUI thread only.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QString>
#include <QStringList>
#include <QToolButton>

#include "ui/widgets/DPICapable.h"

class QEvent;
class QLabel;
class QPaintEvent;
class QShowEvent;
class SidePanelGroupBox;

// A tool button that steps through a fixed list of states on each click, showing the state's text and,
// where one is named, its image. Image names come in two lists: [0] for the normal theme, [1] for the
// reduced-brightness theme; an empty name in [1] falls back to [0], an empty name in both means text only.
class ToggleButton : public QToolButton, public DPIReady {
    Q_OBJECT

public:
    // The number of texts is the number of states; the image lists may be shorter (missing = no image).
    ToggleButton(SidePanelGroupBox* parent, const QStringList& texts, const QStringList& images,
                 const QStringList& reducedImages);

    int state() const { return state_; }
    // Emits toggled(s) when s differs from the current state. s must be below the number of states;
    // anything else is ignored.
    void setState(int s);
    void updateLook();

    const QStringList& texts() const { return texts_; }
    // The image name the current look uses (empty: text only).
    QString currentImageName() const;
    // The setting's name in change descriptions; empty unless an owner sets it.
    QString name;

Q_SIGNALS:
    void toggled(int newState);

private Q_SLOTS:
    void onClicked();
    void onStylistStyleChanged();

private:
    QStringList texts_;
    QStringList images_[2];
    int state_ = 0;
};

// The check box of an enable row. Its caption is a separate label; the box keeps itself centred on the
// label's text line whenever it is shown or the theme changes (a theme can change the label's height).
class LabeledCheckBox : public QCheckBox {
    Q_OBJECT

public:
    // captionLabel is not owned and may be null (the box then stays where it is put).
    LabeledCheckBox(QWidget* parent, QLabel* captionLabel);

    QLabel* captionLabel() const { return captionLabel_; }
    // Moves the box next to its caption label, keeping x.
    void alignToCaption();

protected:
    void showEvent(QShowEvent* event) override;

private Q_SLOTS:
    void onStylistStyleChanged();

private:
    QLabel* captionLabel_;
};

// The flat arrow button above (direction 0) or below (direction 1) a side panel's scroll area. Enabled, it
// shows a theme- and hover-dependent arrow image centred in the button; disabled, it draws nothing or,
// with lines visible, a two-tone separator across its middle.
class ScrollButton : public QAbstractButton, public DPICapable {
    Q_OBJECT

public:
    explicit ScrollButton(QWidget* parent);

    void setDirection(int direction);
    void setLinesVisible(bool visible);
    void setLineMargins(int left, int right);

    int direction() const { return direction_; }
    bool isHovered() const { return hovered_; }
    bool linesVisible() const { return linesVisible_; }
    int leftMargin() const { return leftMargin_; }
    int rightMargin() const { return rightMargin_; }
    QColor darkLineColor() const { return darkLineColor_; }
    QColor lightLineColor() const { return lightLineColor_; }
    // The image, ".png" included, that an enabled button shows in its current state.
    QString imageName() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private Q_SLOTS:
    void onStylistStyleChanged();

private:
    int direction_ = 0;
    bool hovered_ = false;
    bool linesVisible_ = false;
    QColor darkLineColor_;
    QColor lightLineColor_;
    int leftMargin_ = 0;
    int rightMargin_ = 0;
};

// A combo box whose index signal also carries the index it replaced (-1 before the first change).
class AdvancedComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit AdvancedComboBox(QWidget* parent = nullptr);

    int previousIndex() const { return previousIndex_; }

Q_SIGNALS:
    void currentIndexChanged(int newIdx, int oldIdx);

private Q_SLOTS:
    void onCurrentIndexChanged(int index);

private:
    int previousIndex_ = -1;
};
