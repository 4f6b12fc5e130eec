// The row under the preview page's viewer: put-selection, "Original", one switch and one remove button per
// preset variant and the add-variant button with its menu. The digit keys 1 to 9 pick a variant by its
// number. The toolbar asks its page for every change through its request signals, which the page
// connects; it follows the task's variant signals itself. GUI thread only.
#pragma once

#include <QList>
#include <QVector>

#include "ui/editor/CommonToolbar.h"

class AddPresetVariantMenu;
class MenuButton;
class QHBoxLayout;
class QMouseEvent;
class QShortcut;
class QSpacerItem;
class QToolButton;
class VerticalLine;
class ZITask;

namespace Ui {

// The toolbar's form as the form designer lays it out; the variant buttons are added to
// comparisonButtons in code.
class previewPageToolbar {
public:
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* putSelectionWidget = nullptr;
    QToolButton* putSelectionButton = nullptr;
    VerticalLine* putSelectionLine = nullptr;
    QWidget* snapshotManagementButtons = nullptr;
    SquareButton* originalButton = nullptr;
    QWidget* comparisonButtons = nullptr;
    MenuButton* snapshotButton = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

} // namespace Ui

class PreviewPageToolbar : public CommonToolbar, public Ui::previewPageToolbar {
    Q_OBJECT

public:
    // The task keeps at most this many variants; the add button is disabled at the limit.
    static constexpr int kMaxVariantButtons = 4;

    // The buttons of one variant, in variant order.
    struct VariantButtons {
        QWidget* container = nullptr; // inside comparisonButtons; owns the two buttons
        SquareButton* switchButton = nullptr;
        QToolButton* removeButton = nullptr;
        int titleLength = 0; // characters
        int titleWidth = 0;  // pixels
    };

    explicit PreviewPageToolbar(QWidget* parent);
    ~PreviewPageToolbar() override;

    // The base connection and the form's task signals (the page is set in `page` by then); once.
    void connectFormSignals() override;
    void adjustToDpi(bool resizeSelf) override;

    // The task whose variants the buttons show (the last one handed to onTaskChanged); may be null.
    ZITask* shownTask() const { return task_; }
    const QList<VariantButtons>& variantButtons() const { return variantButtons_; }
    // The shortcuts of the keys 1 to 9, in that order.
    const QVector<QShortcut*>& variantShortcuts() const { return shortcuts_; }
    // The add button's menu; the page connects its four signals.
    AddPresetVariantMenu* addPresetVariantMenu() const { return addPresetVariantMenu_; }

    // The texts of the buttons' tool tips.
    static QString switchButtonToolTip();
    static QString addButtonToolTip();
    static QString addButtonLimitToolTip();

Q_SIGNALS:
    void putSelectionRequested();
    // The add button was clicked: add a duplicate of the current variant.
    void addPresetVariantRequested();
    // Make variant `index` the current one.
    void presetVariantActivationRequested(int index);
    void presetVariantRemovalRequested(int index);
    // Press and hold on another variant's switch: show variant `index`'s settings in the current variant
    // until the release ends the comparison.
    void presetVariantComparisonBegun(int index);
    void presetVariantComparisonEnded();
    // "Original" toggled: the filtered overlay off (true) or on (false).
    void autoPreviewDisabledRequested(bool disabled);

public Q_SLOTS:
    // Task wiring; connected to the form's signals by connectFormSignals, callable directly.
    void onTaskChanged(ZITask* oldTask, ZITask* newTask);
    void onAfterTaskChanged();
    // From the page's useAltToggled(bool): the view shows the filtered overlay (on) or the original.
    void onUseAltToggled(bool isEnabled);
    void onStylistStyleChanged();
    void updateControlsState() override;

private Q_SLOTS:
    void onPresetVariantActivated(ZITask* task, int prevPresetVariantIdx, int presetVariantIdx);
    void onPresetVariantAdded(ZITask* task, int presetVariantIdx);
    void onPresetVariantRemoved(ZITask* task, int presetVariantIdx);
    void onPresetVariantShortcutActivated();
    void onAddPresetVariantClicked();
    void onPresetVariantSwitchButtonPressed(QMouseEvent* e);
    void onPresetVariantSwitchButtonReleased(QMouseEvent* e);
    void onPresetVariantOriginalButtonPressed(QMouseEvent* e);
    void onPresetVariantOriginalButtonReleased(QMouseEvent* e);
    void onPresetVariantRemoveButtonClicked();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void addVariantButtons(int index);
    void layoutVariantButtons();
    void setActiveVariantButton(int previous, int current);
    void rebuildVariantButtons();
    void clearVariantButtons();
    // The entry whose switch or remove button is `button`; -1 for none.
    int variantIndexOf(const QObject* button) const;
    // The index of the variant numbered `number`; -1 for none.
    int variantIndexOfNumber(int number) const;
    void activate(int index);

    ZITask* task_ = nullptr;
    QList<VariantButtons> variantButtons_;
    QVector<QShortcut*> shortcuts_;
    AddPresetVariantMenu* addPresetVariantMenu_ = nullptr;
    bool formSignalsConnected_ = false;
    // A held button began a comparison whose end has not been asked for yet.
    bool comparisonOpen_ = false;
};
