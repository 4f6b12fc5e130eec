// Change tracking of the side-panel scroll area: how a control compares with its reference value, the
// reset buttons that follow from it, the history texts of every change, resets, and the context menu.
#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QToolButton>

#include "app/Options.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/ParamTranslator.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"

namespace {

// Suffix for theme-specific icon files: "Dark" when the options exist and colorTheme is 1,
// otherwise empty, so "PresetResetPartial%1.png" names either "PresetResetPartialDark.png" or
// "PresetResetPartial.png".
QString themeSuffix() {
    return appOptions && appOptions->colorTheme == 1 ? QStringLiteral("Dark") : QString();
}

// Direct widget children only, in the parent's child order; deeper levels are reached by the
// recursive callers, and a null parent gives an empty list.
QList<QWidget*> childWidgets(const QWidget* parent) {
    QList<QWidget*> result;
    if (!parent) return result;
    for (QObject* child : parent->children())
        if (child->isWidgetType()) result.append(static_cast<QWidget*>(child));
    return result;
}

// History suffix appended to a caption or title, naming the enable state before and after the
// toggle.
QString enableChangeText(bool nowOn) {
    return nowOn ? SidePanelScrollArea::tr(": Disabled -> Enabled")
                 : SidePanelScrollArea::tr(": Enabled -> Disabled");
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Change state

SidePanelScrollArea::ChangeState SidePanelScrollArea::computeChangeState(QWidget* widget) const {
    // A null widget stands for the whole panel: the first changed top-level child decides, with
    // its change counts cleared and enabled forced true; when nothing changed the default state is
    // returned.
    ChangeState s;
    if (!widget) {
        for (QWidget* child : childWidgets(this->widget())) {
            const ChangeState c = computeChangeState(child);
            if (!c.changed) continue;
            s = c;
            s.headerChanges = 0;
            s.bodyChanges = 0;
            s.enabled = true;
            break;
        }
        return s;
    }

    bool isControl = true;
    // Each control compares its current value with the reference bound to it; a control without a
    // bound reference returns the default state and so never counts as changed. Among sliders only
    // FixedPosSlider has references, and the reference is also copied into storedFloatValue before
    // the comparison.
    if (auto* slider = qobject_cast<PreciseSlider*>(widget)) {
        auto* fixed = qobject_cast<FixedPosSlider*>(widget);
        float* ref = fixed ? sliderRefs_.value(fixed) : nullptr;
        if (!ref) return s;
        slider->storedFloatValue = *ref;
        s.changed = slider->floatValue() != slider->storedFloatValue;
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        const FlagRef ref = checkBoxRefs_.value(box);
        if (!ref) return s;
        s.changed = box->isChecked() != ref.value();
    } else if (auto* labeled = qobject_cast<LabeledSlider*>(widget)) {
        int* ref = labeledSliderRefs_.value(labeled);
        if (!ref) return s;
        s.changed = labeled->value() != *ref;
    } else if (auto* menu = qobject_cast<MenuButton*>(widget)) {
        BaseParamTranslator* translator = menuRefs_.value(menu);
        if (!translator) return s;
        s.changed = menu->currentActionCode() != translator->value();
    } else if (auto* toggle = qobject_cast<ToggleButton*>(widget)) {
        FlagTranslator* translator = toggleRefs_.value(toggle);
        if (!translator) return s;
        s.changed = toggle->state() != translator->value();
    } else {
        isControl = false;
    }
    // A control's own button can reset whenever its value differs; enabled is judged relative to
    // the panel, so a control inside a disabled parent counts as disabled.
    if (isControl) {
        s.canReset = s.changed;
        s.enabled = widget->isEnabledTo(const_cast<SidePanelScrollArea*>(this));
        s.bodyChanges = 1;
        return s;
    }

    auto* group = qobject_cast<SidePanelGroupBox*>(widget);
    if (!group) return s;
    auto* collapsible = qobject_cast<CollapsibleGroupBox*>(group);
    const bool collapsed = collapsible && collapsible->collapsed;
    const bool on = group->hasHeaderControl() ? group->isChecked() : true;
    s.enabled = group->hasHeaderControl() ? group->isHeaderControlEnabled() : group->isContentsEnabled();
    // Changed children count by where they sit: header controls owned by this group as header
    // changes, everything else, nested groups included, as body changes.
    for (QWidget* child : childWidgets(group)) {
        if (!computeChangeState(child).changed) continue;
        if (headerOwners_.value(child) == group)
            ++s.headerChanges;
        else
            ++s.bodyChanges;
    }
    const int body = s.bodyChanges;
    // A group's own button is needed only where no single child's button can stand for it.
    // Example: one changed body control in an expanded, switched-on group gives body 1 and header
    // 0, so canReset is false and only the control's button shows; collapsing the group makes
    // canReset true because that button is hidden. bodyReset chooses a full body reset over a
    // header-only one.
    s.changed = group->resetAllowed && s.headerChanges + body >= 1;
    s.canReset = body > 1 || s.headerChanges > 0 || (body >= 1 && !on) || (body >= 1 && collapsed);
    s.bodyReset = body > 1 || (body >= 1 && !on) || (body >= 1 && collapsed);
    // A group not nested in another group box always offers a full body reset once any body child
    // differs.
    if (!qobject_cast<SidePanelGroupBox*>(group->parentWidget()) && body > 0) {
        s.canReset = true;
        s.bodyReset = true;
    }
    return s;
}

// ---------------------------------------------------------------------------------------------------------
// Reset buttons

void SidePanelScrollArea::applyResetButtonLook(QToolButton* button, bool forGroup) {
    if (forGroup) {
        button->setToolTip(tr("Reset settings in this group"));
        button->setIcon(icon(QStringLiteral("PresetResetPartialGroup%1.png").arg(themeSuffix())));
        button->setObjectName(QStringLiteral("resetGroup"));
    } else {
        button->setToolTip(tr("Reset this setting"));
        button->setIcon(icon(QStringLiteral("PresetResetPartial%1.png").arg(themeSuffix())));
        button->setObjectName(QStringLiteral("resetSetting"));
    }
}

// Refreshes the button of the control and then of each enclosing group up to the panel, since one
// change alters every ancestor's counts. The walk stops at the first widget without a reset
// button, leaving ancestors above it untouched. A button shows only when its state is both changed
// and resettable; the group look is used whenever the reset would cover a body.
void SidePanelScrollArea::updateResetButtonState(QWidget* control) {
    QWidget* w = control;
    while (w && w != this) {
        // A header control has no button of its own: its group's button stands for it.
        if (SidePanelGroupBox* owner = headerOwners_.value(w)) {
            w = owner;
            continue;
        }
        QToolButton* button = resetButtons_.value(w);
        if (!button) return;
        const ChangeState s = computeChangeState(w);
        applyResetButtonLook(button, s.bodyReset);
        button->setEnabled(s.enabled);
        button->setVisible(s.changed && s.canReset);
        w = w->parentWidget();
    }
}

// Re-evaluates every widget that has a reset button, then every group owning a header control,
// each together with its ancestors.
void SidePanelScrollArea::onDefaultsChanged() {
    const QList<QObject*> targets = resetButtons_.keys();
    for (QObject* target : targets)
        if (target->isWidgetType()) updateResetButtonState(static_cast<QWidget*>(target));
    const QList<SidePanelGroupBox*> owners = headerOwners_.values();
    for (SidePanelGroupBox* group : owners) updateResetButtonState(group);
}

// ---------------------------------------------------------------------------------------------------------
// History texts and value changes

void SidePanelScrollArea::makeUndoRedoTexts(const QString& description) {
    undoText_ = tr("Undo ") + description;
    redoText_ = tr("Redo ") + description;
}

void SidePanelScrollArea::lastChangeTexts(QString& undoText, QString& redoText) const {
    undoText = undoText_;
    redoText = redoText_;
}

// Descriptions are dropped while resetControl runs, so the "reset ..." text recorded before a
// reset is not overwritten by handlers that fire during it.
void SidePanelScrollArea::recordDescription(const QString& description) {
    if (textRecordingBlocked_ > 0) return;
    makeUndoRedoTexts(description);
}

bool SidePanelScrollArea::isAnySliderDown() const {
    // Every slider row, bound to a reference or not.
    for (auto it = sliderValueLabels_.cbegin(); it != sliderValueLabels_.cend(); ++it)
        if (it.key()->isSliderDown()) return true;
    const QList<LabeledSlider*> labeledSliders = findChildren<LabeledSlider*>();
    for (const LabeledSlider* slider : labeledSliders)
        if (slider->isSliderDown()) return true;
    return false;
}

// Keeps the value from before a drag's first step: once dragRecorded_ is set, later steps leave
// dragStartValue_ alone until onSliderReleased clears the flag. A change made while the slider is
// not held down leaves the flag false.
void SidePanelScrollArea::noteDragStart(QAbstractSlider* slider, int oldValue) {
    if (dragRecorded_) return;
    dragStartValue_ = oldValue;
    dragRecorded_ = slider->isSliderDown();
}

// A captioned box enables or disables its caption to match, through setControlEnabled when it sits
// directly in a group; a box without caption records no history text.
void SidePanelScrollArea::onCheckBoxToggled() {
    auto* box = qobject_cast<LabeledCheckBox*>(sender());
    if (!box) return;
    const bool checked = box->isChecked();
    if (QLabel* caption = box->captionLabel()) {
        recordDescription(caption->text() + enableChangeText(checked));
        if (auto* group = qobject_cast<SidePanelGroupBox*>(box->parentWidget()))
            group->setControlEnabled(caption, box, checked);
        else
            caption->setEnabled(checked);
    }
    if (checkBoxRefs_.contains(box)) updateResetButtonState(box);
    Q_EMIT controlValueChanged(box);
}

void SidePanelScrollArea::onGroupBoxToggled() {
    auto* group = qobject_cast<SidePanelGroupBox*>(sender());
    if (!group) return;
    // A group toggles through its check box or its toggle button, state 1 counting as enabled; a
    // group with neither records, refreshes and emits nothing.
    if (group->checkBox)
        recordDescription(group->title + enableChangeText(group->checkBox->isChecked()));
    else if (group->toggleButton)
        recordDescription(group->title + enableChangeText(group->toggleButton->state() == 1));
    else
        return;
    updateResetButtonState(group);
    Q_EMIT controlValueChanged(group);
}

void SidePanelScrollArea::onToggleButtonToggled() {
    auto* button = qobject_cast<ToggleButton*>(sender());
    if (!button) return;
    recordDescription(button->name + enableChangeText(button->state() == 1));
    if (toggleRefs_.contains(button)) updateResetButtonState(button);
    Q_EMIT controlValueChanged(button);
}

void SidePanelScrollArea::onComboBoxIndexChanged(int newIdx, int oldIdx) {
    auto* button = qobject_cast<MenuButton*>(sender());
    if (!button) return;
    recordDescription(button->historyName + QStringLiteral(": ") + button->actionTextAt(oldIdx) +
                      QStringLiteral(" -> ") + button->actionTextAt(newIdx));
    if (menuRefs_.contains(button)) updateResetButtonState(button);
    Q_EMIT controlValueChanged(button);
}

void SidePanelScrollArea::onLabeledSliderValueChanged(int newValue, int oldValue) {
    auto* slider = qobject_cast<LabeledSlider*>(sender());
    if (!slider) return;
    // Example: dragging 10 to 11 to 12 stores 10 on the first step, so the final text runs from
    // valueText(10) to valueText(12) rather than from 11.
    noteDragStart(slider, oldValue);
    // Within a drag the description runs from the value before the drag; otherwise from this step's.
    const int from = dragRecorded_ ? dragStartValue_ : oldValue;
    recordDescription(slider->historyName + QStringLiteral(": ") + slider->valueText(from) +
                      QStringLiteral(" -> ") + slider->valueText(newValue));
    if (labeledSliderRefs_.contains(slider)) updateResetButtonState(slider);
    Q_EMIT controlValueChanged(slider);
}

void SidePanelScrollArea::onSliderValueChanged(int sliderValue, int oldValue) {
    auto* slider = qobject_cast<FixedPosSlider*>(sender());
    if (!slider) return;
    // The label is updated first and its texts before and after form the history entry, so the
    // formatted values are recorded; a slider without a value label is ignored entirely.
    EditableLabel* label = sliderValueLabels_.value(slider);
    if (!label) return;
    const QString before = label->text();
    label->setValue(sliderValue);
    noteDragStart(slider, oldValue);
    recordDescription(slider->historyName + QStringLiteral(": ") + before + QStringLiteral(" -> ") +
                      label->text());
    updateResetButtonState(slider);
    Q_EMIT controlValueChanged(slider);
}

void SidePanelScrollArea::onLabelValueEdited(int labelValue) {
    auto* label = qobject_cast<EditableLabel*>(sender());
    if (!label) return;
    // Edits typed into a value label are pushed into the slider it belongs to; labels mapped to no
    // slider are ignored.
    FixedPosSlider* slider = valueLabelSliders_.value(label);
    if (!slider) return;
    slider->setPreciseValue(labelValue);
    Q_EMIT controlValueChanged(slider);
}

void SidePanelScrollArea::onSliderReleased() {
    dragRecorded_ = false;
    Q_EMIT sliderReleased();
}

// ---------------------------------------------------------------------------------------------------------
// Resets

void SidePanelScrollArea::resetControl(QWidget* widget, bool resetHeader, bool resetBody) {
    // The counter is raised around the whole recursion, nested calls included, so history
    // recording resumes only when the outermost reset returns.
    ++textRecordingBlocked_;
    // Null resets every top-level child, headers and bodies alike; each control is set back to its
    // bound reference, and one without a reference is left as it is.
    if (!widget) {
        for (QWidget* child : childWidgets(this->widget())) resetControl(child, true, true);
    } else if (auto* fixed = qobject_cast<FixedPosSlider*>(widget)) {
        if (float* ref = sliderRefs_.value(fixed)) {
            fixed->storedFloatValue = *ref;
            fixed->setFloatValue(*ref);
        }
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        if (const FlagRef ref = checkBoxRefs_.value(box)) box->setChecked(ref.value());
    } else if (auto* labeled = qobject_cast<LabeledSlider*>(widget)) {
        if (int* ref = labeledSliderRefs_.value(labeled)) labeled->setValue(*ref);
    } else if (auto* menu = qobject_cast<MenuButton*>(widget)) {
        if (BaseParamTranslator* translator = menuRefs_.value(menu))
            menu->setCurrentAction(translator->value(), -1);
    } else if (auto* toggle = qobject_cast<ToggleButton*>(widget)) {
        if (FlagTranslator* translator = toggleRefs_.value(toggle))
            toggle->setState(translator->value());
    } else if (auto* group = qobject_cast<SidePanelGroupBox*>(widget)) {
        // Header children are reset only with resetHeader and body children only with resetBody; a
        // nested body group is always reset completely.
        for (QWidget* child : childWidgets(group)) {
            const bool isHeader = headerOwners_.value(child) == group;
            if (isHeader && resetHeader)
                resetControl(child, true, false);
            else if (!isHeader && resetBody)
                resetControl(child, true, true);
        }
    }
    --textRecordingBlocked_;
}

namespace {

// Name for the "reset ..." history text, tried in cast order; a check box without caption or an
// unknown control gives an empty name.
QString historyNameOf(QWidget* control) {
    if (auto* slider = qobject_cast<PreciseSlider*>(control)) return slider->historyName;
    if (auto* labeled = qobject_cast<LabeledSlider*>(control)) return labeled->historyName;
    if (auto* menu = qobject_cast<MenuButton*>(control)) return menu->historyName;
    if (auto* box = qobject_cast<LabeledCheckBox*>(control))
        return box->captionLabel() ? box->captionLabel()->text() : QString();
    if (auto* toggle = qobject_cast<ToggleButton*>(control)) return toggle->name;
    return {};
}

} // namespace

// A group's button resets its body when its state calls for a body reset and otherwise only its
// header controls, the same choice that picked the button's look. A single control records "reset
// <name>" first, and the blocked recording inside resetControl keeps that as the last text.
void SidePanelScrollArea::onResetButtonClicked() {
    auto* button = qobject_cast<QToolButton*>(sender());
    QObject* target = button ? resetTargets_.value(button) : nullptr;
    if (!target || !target->isWidgetType()) return;
    auto* widget = static_cast<QWidget*>(target);
    if (auto* group = qobject_cast<SidePanelGroupBox*>(widget)) {
        groupResetInProgress_ = true;
        Q_EMIT groupResetStarted(group);
        const ChangeState s = computeChangeState(group);
        resetControl(group, !s.bodyReset, s.bodyReset);
    } else {
        recordDescription(tr("reset ") + historyNameOf(widget));
        resetControl(widget, true, false);
    }
    groupResetInProgress_ = false;
}

void SidePanelScrollArea::onResetChildrenTriggered() {
    groupResetInProgress_ = true;
    // When the menu belongs to the panel rather than to a group box, group is null:
    // groupResetStarted gets null and the whole panel is reset.
    auto* group = qobject_cast<SidePanelGroupBox*>(contextTarget_);
    Q_EMIT groupResetStarted(group);
    resetControl(group, true, true);
    groupResetInProgress_ = false;
}

// ---------------------------------------------------------------------------------------------------------
// Expanding and the context menu

void SidePanelScrollArea::expandChangedGroups() {
    // Only collapsible groups with a changed body child are expanded; one whose changes are all in
    // its header stays collapsed.
    for (SidePanelGroupBox* group : allGroupBoxes()) {
        auto* collapsible = qobject_cast<CollapsibleGroupBox*>(group);
        if (!collapsible) continue;
        const ChangeState s = computeChangeState(collapsible);
        if (s.changed && s.bodyChanges > 0) collapsible->setCollapsed(false);
    }
}

void SidePanelScrollArea::onExpandAllChangedTriggered() {
    expandChangedGroups();
}

void SidePanelScrollArea::onExpandChildrenTriggered() {
    // Acts only when the menu's target is a collapsible group, like its collapsing counterpart
    // below.
    if (auto* group = qobject_cast<CollapsibleGroupBox*>(contextTarget_))
        group->setCollapsedRecursively(false);
}

void SidePanelScrollArea::onCollapseChildrenTriggered() {
    if (auto* group = qobject_cast<CollapsibleGroupBox*>(contextTarget_))
        group->setCollapsedRecursively(true);
}

void SidePanelScrollArea::createContextMenu() {
    // The order of the add calls fixes the 1-based entry numbers used below: 1 to 3 expand all,
    // expand changed, collapse all; 4 and 5 subgroups; 6 group reset; 7 reset all filter settings;
    // 8 to 10 the default-preset entries, connected to this object's own signals. Separators are
    // not counted.
    contextMenu_ = new StyledMenu(this);
    contextMenu_->setSmallIconSize(scaleY(13));
    auto add = [this](const QString& text, const QString& iconName, auto slot) {
        QAction* action = contextMenu_->addAction(text);
        if (!iconName.isEmpty()) action->setIcon(icon(iconName));
        connect(action, &QAction::triggered, this, slot);
        menuActions_.append(action);
    };
    add(tr("Expand all groups"), QStringLiteral("ExpandAll.png"), &SidePanelScrollArea::onExpandAllTriggered);
    add(tr("Expand all changed groups"), QStringLiteral("ExpandAll.png"),
        &SidePanelScrollArea::onExpandAllChangedTriggered);
    add(tr("Collapse all groups"), QStringLiteral("CollapseAll.png"),
        &SidePanelScrollArea::onCollapseAllTriggered);
    contextMenu_->addSeparator();
    add(tr("Expand subgroups"), QString(), &SidePanelScrollArea::onExpandChildrenTriggered);
    add(tr("Collapse subgroups"), QString(), &SidePanelScrollArea::onCollapseChildrenTriggered);
    contextMenu_->addSeparator();
    add(tr("Reset changes in this group"), QStringLiteral("PresetResetPartialGroup.png"),
        &SidePanelScrollArea::onResetChildrenTriggered);
    add(tr("Reset all filter settings"), QStringLiteral("Trash.png"),
        &SidePanelScrollArea::resetAllFilterSettingsRequested);
    contextMenu_->addSeparator();
    add(tr("Save current settings as default preset..."), QString(),
        &SidePanelScrollArea::saveAsDefaultRequested);
    add(tr("Reset default preset to program's default"), QString(),
        &SidePanelScrollArea::resetToProgramDefaultRequested);
    add(tr("Change default preset options..."), QString(),
        &SidePanelScrollArea::changePresetOptionsRequested);
}

QAction* SidePanelScrollArea::contextMenuAction(int entry) const {
    // Entries are 1-based; any number outside 1..count gives null.
    return entry >= 1 && entry <= menuActions_.size() ? menuActions_.at(entry - 1) : nullptr;
}

QAction* SidePanelScrollArea::prepareContextMenu(QObject* target, QContextMenuEvent* e) {
    // contextTarget_ holds the target only while this call runs, so slots triggered from the menu
    // can read it; it is cleared after exec returns.
    contextTarget_ = target;
    bool anyCollapsed = false;
    bool anyCollapsedChanged = false;
    bool anyCollapsible = false;
    // Entry 1 needs a collapsed group, entry 2 a collapsed group with a changed body, entry 3 an
    // expanded group whose collapsible flag is set.
    for (SidePanelGroupBox* group : allGroupBoxes()) {
        auto* collapsible = qobject_cast<CollapsibleGroupBox*>(group);
        if (!collapsible) continue;
        if (collapsible->collapsed) {
            anyCollapsed = true;
            const ChangeState s = computeChangeState(collapsible);
            if (s.changed && s.bodyChanges > 0) anyCollapsedChanged = true;
        } else if (collapsible->collapsible) {
            anyCollapsible = true;
        }
    }
    for (int entry = 1; entry <= 3; ++entry) contextMenuAction(entry)->setVisible(true);
    contextMenuAction(1)->setEnabled(anyCollapsed);
    contextMenuAction(2)->setEnabled(anyCollapsedChanged);
    contextMenuAction(3)->setEnabled(anyCollapsible);
    contextMenuAction(4)->setVisible(false);
    contextMenuAction(5)->setVisible(false);

    QAction* resetGroup = contextMenuAction(6);
    // Collapsible targets get the group wording; the panel and any other target are named by the
    // window title.
    resetGroup->setText(qobject_cast<CollapsibleGroupBox*>(target) ? tr("Reset changes in this group")
                                                                   : tr("Reset ") + windowTitle());
    resetGroup->setVisible(true);
    // A target that is no widget (or a stale one) is treated as the whole panel.
    auto* targetWidget = qobject_cast<QWidget*>(target);
    // For the panel, the state is changed when any top-level child differs and enabled is forced,
    // so the entry follows the panel's changes alone.
    const ChangeState s = computeChangeState(targetWidget);
    resetGroup->setEnabled(s.changed && s.enabled);
    contextMenuAction(7)->setVisible(true);
    contextMenuAction(7)->setEnabled(true);

    // Listeners may overwrite both flags; with none connected, entries 8 and 9 stay enabled.
    bool presetDiffersFromDefault = true;
    bool defaultPresetIsProgramDefault = false;
    Q_EMIT beforeShowingContextMenu(presetDiffersFromDefault, defaultPresetIsProgramDefault);
    contextMenuAction(8)->setEnabled(presetDiffersFromDefault);
    contextMenuAction(9)->setEnabled(!defaultPresetIsProgramDefault);

    // Runs after every visibility change so separators beside hidden entries can go. The menu
    // opens at the event's global position, or at the cursor without an event, and the chosen
    // action, null when dismissed, is returned.
    hideRedundantSeparators(contextMenu_);
    QAction* chosen = contextMenu_->exec(e ? e->globalPos() : QCursor::pos());
    contextTarget_ = nullptr;
    return chosen;
}

void SidePanelScrollArea::contextMenuEvent(QContextMenuEvent* e) {
    prepareContextMenu(nullptr, e);
}

void SidePanelScrollArea::onGroupBoxContextMenuRequested(QContextMenuEvent* e) {
    if (auto* group = qobject_cast<SidePanelGroupBox*>(sender())) prepareContextMenu(group, e);
}
