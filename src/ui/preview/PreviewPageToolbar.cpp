/*
 * Sets up the preview page's toolbar and keeps one pair of buttons per preset variant of the
 * current task: a checkable switch button showing the variant's title and a remove button. setupUi
 * lays out fixed widgets; connectFormSignals hooks the editor form's task signals, and
 * onTaskChanged moves the variant signal connections to the new task, clearing task_ when that
 * task is destroyed. variantButtons_ is kept in variant order by the add, remove and rebuild
 * paths, and layoutVariantButtons recomputes every width and position after each change. Left
 * clicks on a switch button activate variants, other mouse buttons run a hold-to-compare, and
 * digit keys 1 to 9 select variants by their number.
 */
#include "ui/preview/PreviewPageToolbar.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QToolButton>

#include <algorithm>

#include "app/Options.h"
#include "app/ZITask.h"
#include "ui/widgets/AddPresetVariantMenu.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/CustomLine.h"
#include "ui/widgets/MenuButton.h"

namespace {

// Unscaled pixel sizes, each passed through scaleX before use.
constexpr int kVariantGroupGap = 8;
constexpr int kRemoveButtonWidth = 16;
constexpr int kSwitchButtonPadding = 16;
// One shortcut per digit key; a shortcut's position in shortcuts_ plus one is the variant number
// it selects.
constexpr int kDigitKeys = 9;

// Uses the same translation context as the setupUi strings, so all of the toolbar's texts share
// one context.
QString translated(const char* text) {
    return QCoreApplication::translate("previewPageToolbar", text);
}

} // namespace

// Builds a fixed row: the selection button area, the snapshot management area holding the Original
// button, the comparisonButtons container and the add button, then an expanding spacer that takes
// the rest of the width.
void Ui::previewPageToolbar::setupUi(QWidget* form) {
    if (form->objectName().isEmpty()) form->setObjectName(QStringLiteral("previewPageToolbar"));
    form->resize(746, 32);
    horizontalLayout = new QHBoxLayout(form);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);

    putSelectionWidget = new QWidget(form);
    putSelectionWidget->setObjectName(QStringLiteral("putSelectionWidget"));
    putSelectionWidget->setFixedSize(46, 32);
    putSelectionButton = new QToolButton(putSelectionWidget);
    putSelectionButton->setObjectName(QStringLiteral("putSelectionButton"));
    // Children of the two inner widgets are placed at absolute positions; the layout manages only
    // the outer widgets.
    putSelectionButton->setGeometry(6, 4, 32, 24);
    putSelectionButton->setFixedSize(32, 24);
    putSelectionButton->setIcon(QIcon(QStringLiteral(":/icons/small/PutSelection.png")));
    putSelectionButton->setIconSize(QSize(20, 13));
    putSelectionLine = new VerticalLine(putSelectionWidget);
    putSelectionLine->setObjectName(QStringLiteral("putSelectionLine"));
    putSelectionLine->setGeometry(41, 5, 3, 22);
    putSelectionLine->setFixedSize(3, 22);
    horizontalLayout->addWidget(putSelectionWidget);

    snapshotManagementButtons = new QWidget(form);
    snapshotManagementButtons->setObjectName(QStringLiteral("snapshotManagementButtons"));
    snapshotManagementButtons->setMinimumSize(700, 32);
    snapshotManagementButtons->setMaximumHeight(32);
    originalButton = new SquareButton(snapshotManagementButtons);
    originalButton->setObjectName(QStringLiteral("originalButton"));
    originalButton->setGeometry(4, 4, 85, 24);
    originalButton->setFixedSize(85, 24);
    originalButton->setCheckable(true);
    originalButton->setChecked(false);
    comparisonButtons = new QWidget(snapshotManagementButtons);
    comparisonButtons->setObjectName(QStringLiteral("comparisonButtons"));
    // Starting geometry only: layoutVariantButtons later resizes this container and moves the add
    // button to follow it.
    comparisonButtons->setGeometry(93, 4, 24, 24);
    comparisonButtons->setMinimumSize(24, 24);
    comparisonButtons->setMaximumHeight(24);
    snapshotButton = new MenuButton(snapshotManagementButtons);
    snapshotButton->setObjectName(QStringLiteral("snapshotButton"));
    snapshotButton->setGeometry(125, 4, 28, 24);
    snapshotButton->setMinimumSize(28, 24);
    snapshotButton->setMaximumHeight(24);
    snapshotButton->setIcon(QIcon(QStringLiteral(":/icons/small/AddVariant.png")));
    snapshotButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    horizontalLayout->addWidget(snapshotManagementButtons);

    horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    horizontalLayout->addItem(horizontalSpacer);

    retranslateUi(form);
    // Connects slots whose names follow the on_object_signal pattern to the widgets named above,
    // so the object names set here matter.
    QMetaObject::connectSlotsByName(form);
}

void Ui::previewPageToolbar::retranslateUi(QWidget* form) {
    form->setWindowTitle(translated("Form"));
    putSelectionButton->setToolTip(
        translated("Select a preview area in the center of the viewer.\nYou can also "
                   "double-click any part of the image to select a preview area there."));
    putSelectionButton->setText(QString());
    originalButton->setText(translated("Original"));
    originalButton->setToolTip(translated("Show original image"));
    snapshotButton->setText(QString());
}

PreviewPageToolbar::PreviewPageToolbar(QWidget* parent) : CommonToolbar(parent) {
    setupUi(this);

    // A click adds a duplicate variant; pressing and holding opens the menu.
    addPresetVariantMenu_ = new AddPresetVariantMenu(true, this);
    snapshotButton->setShowsCurrentEntry(false);
    snapshotButton->setWheelEnabled(false);
    snapshotButton->setMenu(addPresetVariantMenu_);
    snapshotButton->setPopupMode(QToolButton::DelayedPopup);

    for (int k = 0; k < kDigitKeys; ++k) {
        // Qt::Key_1 plus k gives the keys 1 through 9; the window context lets them fire wherever
        // focus is in the window.
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_1 + k), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, &PreviewPageToolbar::onPresetVariantShortcutActivated);
        // Kept so the slot can find its digit from the list index of sender().
        shortcuts_.append(shortcut);
    }

    // The toolbar's own buttons speak through the toolbar's signals, so they work before a page is set.
    connect(originalButton, &QPushButton::toggled, this, &PreviewPageToolbar::autoPreviewDisabledRequested);
    // Presses and releases of non-left mouse buttons toggle the Original button, so it stays on
    // only while held; see the handlers below.
    connect(originalButton, &SquareButton::mousePressed, this,
            &PreviewPageToolbar::onPresetVariantOriginalButtonPressed);
    connect(originalButton, &SquareButton::mouseReleased, this,
            &PreviewPageToolbar::onPresetVariantOriginalButtonReleased);
    connect(snapshotButton, &QToolButton::clicked, this, &PreviewPageToolbar::onAddPresetVariantClicked);
    connect(putSelectionButton, &QToolButton::clicked, this, &PreviewPageToolbar::putSelectionRequested);

    // Scaling is applied once here; updateControlsState then sets the add button's state for the
    // empty, task-less toolbar.
    if (isScalingOn()) adjustToDpi(false);
    updateControlsState();
}

PreviewPageToolbar::~PreviewPageToolbar() = default;

QString PreviewPageToolbar::switchButtonToolTip() {
    return translated("Click to load this variant into filter settings");
}

QString PreviewPageToolbar::addButtonToolTip() {
    return translated("Make a new variant of filtration (press and hold for options)");
}

QString PreviewPageToolbar::addButtonLimitToolTip() {
    return translated("Maximum number of variants exceeded - remove one or more to make a new variant");
}

void PreviewPageToolbar::connectFormSignals() {
    // Runs only once and only with a page, so the form's signals are never connected twice.
    if (formSignalsConnected_ || !page) return;
    formSignalsConnected_ = true;
    CommonToolbar::connectFormSignals();
    BaseFiltrationTaskEditorForm* form = editorForm();
    if (form) {
        connect(form, &BaseFiltrationTaskEditorForm::taskChanged, this, &PreviewPageToolbar::onTaskChanged);
        connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this,
                &PreviewPageToolbar::onAfterTaskChanged);
    }
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &PreviewPageToolbar::onStylistStyleChanged);
    // Called directly once so the icon matches the current theme before any style change arrives.
    onStylistStyleChanged();
    // A form that already holds its task announced it before this toolbar listened.
    if (form && form->task() && form->task() != task_) {
        // Passes task_ as the old task so a task held before is disconnected too.
        onTaskChanged(task_, form->task());
        onAfterTaskChanged();
    }
}

void PreviewPageToolbar::onStylistStyleChanged() {
    // Without appOptions the normal icon is used.
    const bool reducedBrightness = appOptions && appOptions->colorTheme == 1;
    putSelectionButton->setIcon(icon(reducedBrightness ? QStringLiteral("PutSelectionDark.png")
                                                       : QStringLiteral("PutSelection.png")));
}

void PreviewPageToolbar::adjustToDpi(bool resizeSelf) {
    CommonToolbar::adjustToDpi(resizeSelf);
    if (isScalingOn()) {
        // The add button is made square at its current height.
        snapshotButton->setIconSize(scaledSize(QSize(12, 12)));
        const int side = snapshotButton->height();
        snapshotButton->setMinimumWidth(side);
        snapshotButton->resize(side, side);
        putSelectionButton->setIconSize(scaledSize(QSize(17, 15)));
    }
    // Runs whether or not scaling is on, since entry widths depend on the font and on the scaled
    // constants.
    layoutVariantButtons();
}

void PreviewPageToolbar::resizeEvent(QResizeEvent* e) {
    CommonToolbar::resizeEvent(e);
    layoutVariantButtons();
}

void PreviewPageToolbar::updateControlsState() {
    const int count = task_ ? task_->variantCount() : 0;
    // With no task the count is 0, so adding stays enabled.
    const bool canAdd = count < kMaxVariantButtons;
    snapshotButton->setEnabled(canAdd);
    snapshotButton->setToolTip(canAdd ? addButtonToolTip() : addButtonLimitToolTip());
}

// ---- Task ----

void PreviewPageToolbar::onTaskChanged(ZITask* oldTask, ZITask* newTask) {
    // Both the announced old task and the stored one are disconnected, since the two can differ.
    if (oldTask) disconnect(oldTask, nullptr, this, nullptr);
    if (task_ && task_ != oldTask) disconnect(task_, nullptr, this, nullptr);
    task_ = newTask;
    // With a null new task nothing is connected; the buttons are cleared by rebuildVariantButtons
    // in onAfterTaskChanged.
    if (!newTask) return;
    connect(newTask, &ZITask::presetVariantActivated, this, &PreviewPageToolbar::onPresetVariantActivated);
    connect(newTask, &ZITask::presetVariantAdded, this, &PreviewPageToolbar::onPresetVariantAdded);
    connect(newTask, &ZITask::presetVariantRemoved, this, &PreviewPageToolbar::onPresetVariantRemoved);
    // The task going away must not leave a dangling pointer behind.
    connect(newTask, &QObject::destroyed, this, [this](QObject* gone) {
        // A task that has already been replaced is ignored.
        if (gone != task_) return;
        task_ = nullptr;
        clearVariantButtons();
        updateControlsState();
    });
}

void PreviewPageToolbar::onAfterTaskChanged() {
    // Buttons are rebuilt only after the switch, once the new task's variants are in place.
    rebuildVariantButtons();
    layoutVariantButtons();
    updateControlsState();
}

void PreviewPageToolbar::onPresetVariantActivated(ZITask* task, int prevPresetVariantIdx,
                                                  int presetVariantIdx) {
    // Signals from any other task are ignored.
    if (task != task_) return;
    setActiveVariantButton(prevPresetVariantIdx, presetVariantIdx);
}

void PreviewPageToolbar::onPresetVariantAdded(ZITask* task, int presetVariantIdx) {
    if (task != task_) return;
    // Buttons are kept in variant order; an index out of step means the list missed a change.
    if (presetVariantIdx == variantButtons_.size())
        addVariantButtons(presetVariantIdx);
    else
        rebuildVariantButtons();
    layoutVariantButtons();
    updateControlsState();
}

void PreviewPageToolbar::onPresetVariantRemoved(ZITask* task, int presetVariantIdx) {
    if (task != task_) return;
    // An out-of-range index removes nothing but still reaches the count check below.
    if (presetVariantIdx >= 0 && presetVariantIdx < variantButtons_.size()) {
        // Later: the removal may have been asked from this entry's own remove button.
        QWidget* container = variantButtons_.takeAt(presetVariantIdx).container;
        // Hidden at once so it leaves the view; the widget and its buttons are deleted by the
        // event loop.
        container->hide();
        container->deleteLater();
    }
    // A list out of step with the task missed a change: built again.
    if (variantButtons_.size() != task_->variantCount()) rebuildVariantButtons();
    layoutVariantButtons();
    updateControlsState();
}

// ---- Variant buttons ----

void PreviewPageToolbar::addVariantButtons(int index) {
    // Ignored without a task or for an index the task does not have.
    if (!task_ || index < 0 || index >= task_->variantCount()) return;
    // The smaller of the Original button's height hint and the container's height, so every entry
    // fits inside comparisonButtons.
    const int h = std::min(originalButton->sizeHint().height(), comparisonButtons->height());

    VariantButtons entry;
    entry.container = new QWidget(comparisonButtons);
    entry.container->setFixedHeight(h);

    entry.switchButton = new SquareButton(entry.container);
    entry.switchButton->setText(task_->variant(index).variantTitle());
    entry.switchButton->setFixedHeight(h);
    entry.switchButton->setToolTip(switchButtonToolTip());
    // Checkable so the current variant's button can show as pressed.
    entry.switchButton->setCheckable(true);
    entry.switchButton->setFocusPolicy(Qt::NoFocus);
    connect(entry.switchButton, &SquareButton::mousePressed, this,
            &PreviewPageToolbar::onPresetVariantSwitchButtonPressed);
    connect(entry.switchButton, &SquareButton::mouseReleased, this,
            &PreviewPageToolbar::onPresetVariantSwitchButtonReleased);

    entry.removeButton = new QToolButton(entry.container);
    entry.removeButton->setIcon(icon(QStringLiteral("SnapshotRemoveButton.png")));
    // Set again in layoutVariantButtons, so DPI changes reach existing entries too.
    entry.removeButton->setIconSize(scaledSize(QSize(7, 6)));
    entry.removeButton->setFixedHeight(h);
    entry.removeButton->setToolTip(translated("Click to remove this variant from comparison"));
    entry.removeButton->setFocusPolicy(Qt::NoFocus);
    connect(entry.removeButton, &QToolButton::clicked, this,
            &PreviewPageToolbar::onPresetVariantRemoveButtonClicked);

    entry.container->show();
    // The index is clamped to the list size, so a rebuild that adds entries in ascending order
    // appends each one and keeps variant order.
    variantButtons_.insert(std::min(index, int(variantButtons_.size())), entry);
}

// Places entries left to right inside comparisonButtons, each switch sized to its title text plus
// icon and padding with its remove button just after; then widens the container and moves the add
// button behind it.
void PreviewPageToolbar::layoutVariantButtons() {
    const QFontMetrics metrics(comparisonButtons->font());
    const int gap = scaleX(kVariantGroupGap);
    const int removeWidth = scaleX(kRemoveButtonWidth);
    const int padding = scaleX(kSwitchButtonPadding);
    const int h = std::min(originalButton->sizeHint().height(), comparisonButtons->height());
    const bool single = variantButtons_.size() == 1;
    int x = 0;
    for (VariantButtons& entry : variantButtons_) {
        const QString title = entry.switchButton->text();
        entry.titleLength = title.size();
        entry.titleWidth = metrics.boundingRect(title).width();
        const int iconWidth =
            entry.switchButton->icon().isNull() ? 0 : entry.switchButton->iconSize().width();
        const int switchWidth = entry.titleWidth + iconWidth + padding;
        // The remove button overlaps the switch's right edge by one pixel: the two borders merge.
        entry.switchButton->setFixedSize(switchWidth, h);
        entry.switchButton->move(0, 0);
        entry.removeButton->setFixedSize(removeWidth, h);
        entry.removeButton->move(switchWidth - 1, 0);
        entry.removeButton->setIconSize(scaledSize(QSize(7, 6)));
        // With a single variant its remove button is disabled, so the last variant cannot be
        // removed from here.
        entry.removeButton->setEnabled(!single);
        // Example without scaling: a title 40 wide, no icon and padding 16 make the switch 56;
        // with a remove width of 16 the container is 56 + 16 - 1 = 71, and the next entry starts
        // at 71 + 8 = 79.
        const int containerWidth = switchWidth + removeWidth - 1;
        entry.container->setFixedSize(containerWidth, h);
        entry.container->move(x, (comparisonButtons->height() - h) / 2);
        x += containerWidth + gap;
    }
    // The gap after the last entry is dropped; with no entries the total is 0 and the minimum
    // width applies.
    const int total = variantButtons_.isEmpty() ? 0 : x - gap;
    comparisonButtons->resize(std::max(total, comparisonButtons->minimumWidth()),
                              comparisonButtons->height());
    // The add button keeps its y and sits one gap after the container's right edge.
    snapshotButton->move(comparisonButtons->x() + comparisonButtons->width() + gap, snapshotButton->y());
}

void PreviewPageToolbar::setActiveVariantButton(int previous, int current) {
    // The previous button is unchecked and gets its tooltip back only when it differs from the
    // current one and is in range; the current button drops its tooltip because its variant is
    // already loaded.
    if (previous != -1 && previous != current && previous >= 0 && previous < variantButtons_.size()) {
        variantButtons_[previous].switchButton->setToolTip(switchButtonToolTip());
        variantButtons_[previous].switchButton->setChecked(false);
    }
    if (current >= 0 && current < variantButtons_.size()) {
        variantButtons_[current].switchButton->setToolTip(QString());
        variantButtons_[current].switchButton->setChecked(true);
    }
}

void PreviewPageToolbar::clearVariantButtons() {
    // Later: a rebuild may run inside a signal of one of these buttons.
    for (const VariantButtons& entry : qAsConst(variantButtons_)) {
        entry.container->hide();
        entry.container->deleteLater();
    }
    variantButtons_.clear();
}

void PreviewPageToolbar::rebuildVariantButtons() {
    clearVariantButtons();
    if (!task_) return;
    for (int k = 0; k < task_->variantCount(); ++k) addVariantButtons(k);
    // Check marks are set from the task once all buttons exist.
    setActiveVariantButton(task_->previousVariantIndex(), task_->currentVariantIndex());
}

// Matches either button of an entry, so both the switch handlers and the remove slot find the
// entry from sender().
int PreviewPageToolbar::variantIndexOf(const QObject* button) const {
    if (!button) return -1;
    for (int k = 0; k < variantButtons_.size(); ++k)
        if (variantButtons_[k].switchButton == button || variantButtons_[k].removeButton == button) return k;
    return -1;
}

// Searches by the variant's number() rather than its position; numbers below 1 never match.
int PreviewPageToolbar::variantIndexOfNumber(int number) const {
    if (!task_ || number <= 0) return -1;
    for (int k = 0; k < task_->variantCount(); ++k)
        if (task_->variant(k).number() == number) return k;
    return -1;
}

void PreviewPageToolbar::activate(int index) {
    if (!task_ || index < 0 || index >= task_->variantCount()) return;
    // The toolbar does not switch variants itself; it emits a request carrying an index checked
    // against the task.
    Q_EMIT presetVariantActivationRequested(index);
}

// ---- Switching and comparing ----

void PreviewPageToolbar::onPresetVariantSwitchButtonPressed(QMouseEvent* e) {
    // Left presses are handled on release; any other button over a variant that is not current
    // starts a comparison.
    if (!e || e->button() == Qt::LeftButton || !task_) return;
    const int i = variantIndexOf(sender());
    const int current = task_->currentVariantIndex();
    if (i < 0 || i == current) return;
    // Marked open so the release ends the comparison even if the current variant changes
    // meanwhile.
    comparisonOpen_ = true;
    Q_EMIT presetVariantComparisonBegun(i);
    // Only the compared variant's button shows as checked while the comparison lasts.
    if (current >= 0 && current < variantButtons_.size())
        variantButtons_[current].switchButton->setChecked(false);
    variantButtons_[i].switchButton->setChecked(true);
}

void PreviewPageToolbar::onPresetVariantSwitchButtonReleased(QMouseEvent* e) {
    if (!e || !task_) return;
    const int i = variantIndexOf(sender());
    if (i < 0) return;
    const int current = task_->currentVariantIndex();
    if (e->button() == Qt::LeftButton) {
        if (i != current) {
            activate(i);
        } else if (originalButton->isChecked()) {
            // The preview display is off: activating the variant again brings the filtered view back.
            activate(i);
        } else {
            // Clicking the current variant while the original is not shown returns to the previous
            // variant when it still exists, otherwise it activates itself again. Example: previous
            // 0, current 2, a click on 2 requests 0.
            const int previous = task_->previousVariantIndex();
            activate(previous >= 0 && previous < task_->variantCount() ? previous : i);
        }
        // The click toggled the button itself; the current variant's button is the checked one.
        const int shown = task_->currentVariantIndex();
        // No switch button is left checked while the Original button is down.
        for (int k = 0; k < variantButtons_.size(); ++k)
            variantButtons_[k].switchButton->setChecked(k == shown && !originalButton->isChecked());
        return;
    }
    // Ends an open comparison even when another variant became current while the button was held.
    if (i == current && !comparisonOpen_) return;
    comparisonOpen_ = false;
    Q_EMIT presetVariantComparisonEnded();
    // Check marks return to the current variant, again cleared while the original is shown.
    for (int k = 0; k < variantButtons_.size(); ++k)
        variantButtons_[k].switchButton->setChecked(k == current && !originalButton->isChecked());
}

void PreviewPageToolbar::onPresetVariantShortcutActivated() {
    // An unknown sender gives indexOf -1, so the digit is 0 and variantIndexOfNumber returns -1.
    const int digit = int(shortcuts_.indexOf(qobject_cast<QShortcut*>(sender()))) + 1; // 0: none
    const int i = variantIndexOfNumber(digit);
    if (i < 0) return;
    // task_ is set here, since variantIndexOfNumber finds nothing without it; the current
    // variant's digit goes back to the previous variant instead.
    if (i != task_->currentVariantIndex()) {
        activate(i);
        return;
    }
    activate(task_->previousVariantIndex()); // nothing when there was none
}

void PreviewPageToolbar::onPresetVariantRemoveButtonClicked() {
    const int i = variantIndexOf(sender());
    // Removal is only requested; the list changes when the task reports presetVariantRemoved.
    if (i >= 0) Q_EMIT presetVariantRemovalRequested(i);
}

void PreviewPageToolbar::onAddPresetVariantClicked() {
    // Only a plain click arrives here; the menu opens on press and hold through the button's
    // delayed popup.
    Q_EMIT addPresetVariantRequested();
}

// ---- Original ----

// A left click toggles the checkable button by itself; any other button holds the original in view
// from press to release.
void PreviewPageToolbar::onPresetVariantOriginalButtonPressed(QMouseEvent* e) {
    // A left press is skipped here because the button toggles itself on that click.
    if (e && e->button() != Qt::LeftButton) originalButton->toggle();
}

void PreviewPageToolbar::onPresetVariantOriginalButtonReleased(QMouseEvent* e) {
    if (e && e->button() != Qt::LeftButton) originalButton->toggle();
}

void PreviewPageToolbar::onUseAltToggled(bool isEnabled) {
    {
        const QSignalBlocker blocker(originalButton);
        // Original is checked exactly when the alternative is off; the blocker keeps toggled from
        // sending autoPreviewDisabledRequested back.
        originalButton->setChecked(!isEnabled);
    }
    const int current = task_ ? task_->currentVariantIndex() : -1;
    // The current variant's switch button mirrors the same state.
    if (current >= 0 && current < variantButtons_.size())
        variantButtons_[current].switchButton->setChecked(isEnabled);
}
