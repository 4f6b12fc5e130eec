// Small labels that the side panels and dialogs are built from: a clickable image label, the numeric value
// label of a slider row that edits in place, a text that behaves as a link, and a percentage bar.
// GUI thread only.
#pragma once

#include <QChar>
#include <QColor>
#include <QCursor>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QValidator>

class QContextMenuEvent;
class QEvent;
class QMouseEvent;
class QPaintEvent;
class QShowEvent;
class QWheelEvent;

// "rgb(r,g,b)" in decimal, as the style sheets want it.
QString colorToRgbString(const QColor& color);

// An image or text label that reports presses, releases, double clicks and context-menu requests. Only a
// clickable label reports presses, releases and context menus, and shows its pixmap's hover rendering
// while the mouse is over it; double clicks are always reported.
class DoubleClickableLabel : public QLabel {
    Q_OBJECT

public:
    explicit DoubleClickableLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setEnabledCursor(const QCursor& cursor);
    void setClickable(bool on) { clickable_ = on; }
    bool isClickable() const { return clickable_; }
    const QPixmap& storedPixmap() const { return storedPixmap_; }

public Q_SLOTS:
    void setPixmap(QPixmap pixmap);
    // The cursor follows: the enabled cursor while enabled, unset while disabled.
    void setEnabled(bool isEnabled);

Q_SIGNALS:
    void pressed(QMouseEvent* e);
    void released(QMouseEvent* e);
    void doubleClicked(QMouseEvent* e);
    void contextMenuRequested(QContextMenuEvent* e);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void showPixmapInMode(bool hover);

    bool clickable_ = false;
    QPixmap storedPixmap_;
    QCursor enabledCursor_;
};

// The value at the end of a slider row. A left click turns it into an inline edit limited to the row's
// range; the wheel steps the value; a dotted underline marks it as editable. Values snap to the step grid
// that starts at the minimum; some values may show as words (value texts).
class EditableLabel : public QLabel {
    Q_OBJECT

public:
    // The inline editor; its wheel steps the typed value within the range.
    class Edit : public QLineEdit {
    public:
        Edit(EditableLabel* label);

    protected:
        void wheelEvent(QWheelEvent* e) override;

    private:
        EditableLabel* label_;
    };

    // Accepts what can still become a value of the range while typing; a text left unacceptable falls
    // back to the value the edit started with.
    class Validator : public QValidator {
    public:
        explicit Validator(EditableLabel* label);
        State validate(QString& input, int& pos) const override;
        void fixup(QString& input) const override;

    private:
        const EditableLabel* label_;
    };

    explicit EditableLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~EditableLabel() override;

    // suffix: a character shown after the number (for example '%'), or QChar() for none.
    void setRange(int minimum, int maximum, int step, QChar suffix = QChar());
    // Added to the left and right edges of the inline edit's rectangle.
    void setEditAdjustment(int left, int right);
    void setValueTexts(const QHash<int, QString>& texts);
    // Snaps the value to the step grid and shows it (no signal).
    void setValue(int value);

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int step() const { return step_; }
    QChar suffix() const { return suffix_; }
    int valueAtEditStart() const { return valueAtEditStart_; }
    const QHash<int, QString>& valueTexts() const { return valueTexts_; }
    Edit* editor() const { return edit_; }
    bool isEditing() const { return editing_; }

Q_SIGNALS:
    // The value as entered or stepped, before snapping.
    void valueEdited(int newValue);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private Q_SLOTS:
    void onEditingFinished();

private:
    bool hasSuffix() const { return !suffix_.isNull(); }
    // The text without one trailing suffix character.
    QString withoutSuffix(const QString& text) const;

    Edit* edit_ = nullptr;
    bool editing_ = false;
    int minimum_ = 0;
    int maximum_ = 0;
    int step_ = 1;
    int valueAtEditStart_ = 0;
    int editLeftAdjustment_ = 0;
    int editRightAdjustment_ = 0;
    QChar suffix_;
    Validator validator_;
    QHash<int, QString> valueTexts_;
    QHash<QString, int> textValues_;
};

// A text that behaves as a hyperlink: pointing-hand cursor, hover colour and activation on a release
// that did not drag. Activation emits linkActivated() with the label's tool tip (the link target). The
// colours follow the application's two themes; nothing changes before the label is first shown.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr,
                       Qt::WindowFlags flags = Qt::WindowFlags());

    void setOverridePalette(const QPalette& palette);
    void clearOverridePalette();
    void setHoverHighlight(bool on);
    void setDimmed(bool on);

    bool hoverHighlight() const { return hoverHighlight_; }
    bool isDimmed() const { return dimmed_; }
    bool usesOverridePalette() const { return useOverridePalette_; }
    bool isHovered() const { return hovered_; }

protected Q_SLOTS:
    void onStylistStyleChanged();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void init();
    void captureThemePalette();
    void updateLook();

    bool shownOnce_ = false;
    QPalette themePalettes_[2];
    bool captured_[2] = {false, false};
    QPalette overridePalette_;
    bool useOverridePalette_ = false;
    bool dimmed_ = false;
    QPoint pressPosition_;
    bool pressed_ = false;
    bool moved_ = false;
    bool hoverHighlight_ = true;
    bool hovered_ = false;
};

// A small framed "n%" label over a bar filled to n percent.
class PercentLabel : public QLabel {
    Q_OBJECT

public:
    explicit PercentLabel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setPercent(int percent);
    int percent() const { return percent_; }
    void setBarColor(const QColor& color);
    QColor barColor() const { return barColor_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor barColor_{255, 255, 255};
    int percent_ = 0;
};
