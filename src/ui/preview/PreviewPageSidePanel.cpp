/*
 * Side panel of the preview page: it turns edits in its filter controls into settings changes and
 * undo-history entries on the current preset variant, and it runs and caches processing-speed
 * checks. Control signals from the three scroll areas reach updateFilterFromControls. That method
 * writes settings back to the variant and records one entry per change, or one entry per slider
 * drag, which commitPendingDrag closes on release. Task and preset signals refresh the preset
 * name, the undo and redo buttons, and their menus, which are rebuilt from the variant's history
 * chain. Settings, options and source-image changes go through resetBenchmark, which stops a
 * running measurement without waiting and leaves reconfiguration and restarts to
 * onBenchmarkStopped. Results go into a small ring cache keyed by a checksum of GPU, filter and
 * format settings.
 */
#include "ui/preview/PreviewPageSidePanel.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>
#include <vector>

#include "app/Options.h"
#include "app/ZITask.h"
#include "core/Checksum.h"
#include "core/GPUSettings.h"
#include "imageio/ImageIO.h"
#include "profile/PresetVariant.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preview/PreviewPage.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/FolderMenuManager.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/TabWidgets.h"
#include "ui/widgets/VerticalScrollPanel.h"

namespace {

// Gives 0 when no options object exists. Theme 0 turns on tab document mode, and theme 1 selects
// the reduced margins and dark icon in onStylistStyleChanged.
int colorThemeOption() {
    return appOptions ? appOptions->colorTheme : 0;
}

// Appends the bytes of a value to a buffer (fields one by one, so that no padding enters a checksum).
template <class T> void appendBytes(std::vector<uint8_t>& buffer, const T& value) {
    // Copies sizeof(T) raw bytes, so the buffer grows by the size of each field in turn; a 4-byte
    // int adds exactly 4 bytes.
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    buffer.insert(buffer.end(), p, p + sizeof(T));
}

// Only the listed fields feed the key, each in a fixed order. A change to any of them, such as
// memoryPercent, gives different input bytes and almost surely a different checksum.
uint32_t gpuSettingsChecksum(const GPUSettings& gpu) {
    std::vector<uint8_t> bytes;
    appendBytes(bytes, gpu.useGPU);
    appendBytes(bytes, gpu.deviceCount);
    appendBytes(bytes, gpu.cudaDeviceCount);
    appendBytes(bytes, gpu.openclDeviceCount);
    appendBytes(bytes, gpu.deviceNumber);
    appendBytes(bytes, gpu.deviceEnabled);
    appendBytes(bytes, gpu.memoryPercent);
    appendBytes(bytes, gpu.enabledDeviceCount);
    appendBytes(bytes, gpu.threadsPerDevice);
    appendBytes(bytes, gpu.freeMemoryOnRelease);
    appendBytes(bytes, gpu.useOnlyGPU);
    return checksum32(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The texts of a whole drag from those of its first and its latest step: "Amount: 20% -> 21%" and
// "Amount: 59% -> 60%" make "Amount: 20% -> 60%". Texts of another form stay the latest step's.
QString dragText(const QString& firstStep, const QString& latestStep) {
    const QString arrow = QStringLiteral(" -> ");
    const int first = firstStep.lastIndexOf(arrow);
    const int latest = latestStep.lastIndexOf(arrow);
    // Falls back to the latest text when either text lacks the arrow or the parts before the first
    // colon differ, so "Amount: …" and "Radius: …" never merge. Without a colon, left(-1) returns
    // the whole string, so both texts must then be equal.
    if (first < 0 || latest < 0 ||
        firstStep.left(firstStep.indexOf(QLatin1Char(':'))) !=
            latestStep.left(latestStep.indexOf(QLatin1Char(':'))))
        return latestStep;
    // Traced: in "Amount: 20% -> 21%" the arrow starts at index 11, left(11) is "Amount: 20%", and
    // the latest step adds " -> 60%".
    return firstStep.left(first) + latestStep.mid(latest);
}

// Starts at the object itself, so a signal sent by an area maps to that area and one from a
// control inside it maps to its enclosing area. A null sender gives nullptr.
SidePanelScrollArea* scrollAreaOf(QObject* object) {
    for (QObject* o = object; o; o = o->parent())
        if (auto* area = qobject_cast<SidePanelScrollArea*>(o)) return area;
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Construction

PreviewPageSidePanel::PreviewPageSidePanel(QWidget* parent) : CommonSidePanel(parent) {
    // Must come first, since every later step reaches widgets through ui.
    ui.setupUi(this);

    // fillHistoryMenu refills these menus on each history change. Hiding either menu clears the
    // check marks that hovering set.
    undoMenu = new ActionsMenu(this);
    redoMenu = new ActionsMenu(this);
    ui.undoButton->setMenu(undoMenu);
    ui.redoButton->setMenu(redoMenu);
    connect(undoMenu, &QMenu::aboutToHide, this, &PreviewPageSidePanel::onUndoRedoMenuAboutToHide);
    connect(redoMenu, &QMenu::aboutToHide, this, &PreviewPageSidePanel::onUndoRedoMenuAboutToHide);

    benchmarkRunner = new BenchmarkRunner(this, nullptr);

    // The timer only animates the progress picture while a run is active. measureButtonClick
    // starts it, and resetBenchmark and onBenchmarkStopped stop it.
    measureTimer = new QTimer(this);
    measureTimer->setInterval(kMeasureTimerIntervalMs);
    connect(measureTimer, &QTimer::timeout, this, &PreviewPageSidePanel::onMeasureTimerTimeout);
    connect(benchmarkRunner, &BenchmarkRunner::measured, this, &PreviewPageSidePanel::onBenchmarkMeasured);
    connect(benchmarkRunner, &BenchmarkRunner::stopped, this, &PreviewPageSidePanel::onBenchmarkStopped);

    // The corner button opens the current area's context menu through onTabsMenuRequested.
    ui.filterSettingsTabs->createCornerWidget();
    connect(ui.filterSettingsTabs, &CheckableTabsWidget::topRightButtonClicked, this,
            &PreviewPageSidePanel::onTabsMenuRequested);
    // Scroll-button updates need no page or form, so they are wired here rather than in
    // connectFormSignals.
    for (SidePanelScrollArea* area : scrollAreas())
        connect(area, &DraggableScrollArea::scrollAvailabilityMayBeChanged, this,
                &PreviewPageSidePanel::onScrollAvailabilityMayBeChanged);
    // onStylistStyleChanged repeats this whenever the style is reapplied.
    ui.filterSettingsTabs->setDocumentMode(colorThemeOption() == 0);
}

// The benchmark is deleted only after the runner, so the runner never holds a pointer to a freed
// benchmark.
PreviewPageSidePanel::~PreviewPageSidePanel() {
    // The runner's destructor ends a running measurement; its stopped() must not reach a panel that is
    // half gone.
    disconnect(benchmarkRunner, nullptr, this, nullptr);
    delete benchmarkRunner;
    benchmarkRunner = nullptr;
    delete benchmark;
    benchmark = nullptr;
}

void PreviewPageSidePanel::connectFormSignals() {
    // Base wiring comes first; everything below adds the preview page's own connections.
    CommonSidePanel::connectFormSignals();

    FileNameEditWithPopup* nameEdit = presetNameEdit();
    // The popup lists files with this extension, ordered by folderEntryLessThan instead of the
    // default order.
    nameEdit->fileExtension = QStringLiteral("nfp");
    updatePresetPopupIcon();
    nameEdit->emptyFolderMessage =
        tr("Zephra Video could not find any presets in the assigned Preset folder:\n %1\n\nPlease either put "
           "some presets to that folder or adjust its location using the Preferences dialog:\n  menu Tools > "
           "Preferences > Folders > Preset folder");
    nameEdit->setNavigateButtonToolTip(tr("Click to see filter presets list"));
    nameEdit->useCustomOrder = true;
    nameEdit->lessThan = &folderEntryLessThan;
    nameEdit->menuTitle = tr("Preset Folder");
    connect(nameEdit, &FileNameEditWithPopup::beforeShowMenu, this,
            &PreviewPageSidePanel::onPresetEditBeforeShowMenu);

    // Null when the page is not a PreviewPage. Loading, saving, undo, redo, reset and info then
    // stay unconnected, while the controls still edit the variant.
    previewPage = qobject_cast<PreviewPage*>(page);
    BaseFiltrationTaskEditorForm* form = editorForm();

    for (SidePanelScrollArea* area : scrollAreas()) {
        connect(area, &SidePanelScrollArea::controlValueChanged, this,
                &PreviewPageSidePanel::updateFilterFromControls);
        connect(area, &SidePanelScrollArea::sliderReleased, this, &PreviewPageSidePanel::onSliderReleased);
        connect(area, &SidePanelScrollArea::groupBoxCollapsedStateChanged, this,
                &PreviewPageSidePanel::onGroupBoxCollapsedStateChanged);
        connect(area, &SidePanelScrollArea::groupResetStarted, this,
                &PreviewPageSidePanel::onGroupResetStarted);
        if (previewPage) {
            connect(area, &SidePanelScrollArea::resetAllFilterSettingsRequested, previewPage,
                    &PreviewPage::resetFilter);
            connect(area, &SidePanelScrollArea::saveAsDefaultRequested, previewPage,
                    &PreviewPage::saveAsDefaultPreset);
            connect(area, &SidePanelScrollArea::resetToProgramDefaultRequested, previewPage,
                    &PreviewPage::resetToProgramDefaultPreset);
            connect(area, &SidePanelScrollArea::changePresetOptionsRequested, previewPage,
                    &PreviewPage::changePresetOptions);
        }
        connect(area, &SidePanelScrollArea::beforeShowingContextMenu, this,
                &PreviewPageSidePanel::onScrollAreaBeforeShowingContextMenu);
        // onOptionsChanged is connected to the same form signal separately below, so both the
        // areas' defaults and the speed check follow option changes.
        if (form)
            connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, area,
                    &SidePanelScrollArea::onDefaultsChanged);
    }

    // onTabIndexChanged stores the chosen tab in the settings.
    connect(ui.filterSettingsTabs, &QTabWidget::currentChanged, this,
            &PreviewPageSidePanel::onTabIndexChanged);

    if (previewPage) {
        // qOverload picks the path-taking loadPreset for a chosen file and the no-argument
        // overload for the Open button.
        connect(nameEdit, &FileNameEditWithPopup::fileSelected, previewPage,
                qOverload<const QString&>(&PreviewPage::loadPreset));
        connect(ui.presetOpenButton, &QAbstractButton::clicked, previewPage,
                qOverload<>(&PreviewPage::loadPreset));
        connect(ui.presetSaveButton, &QAbstractButton::clicked, previewPage, &PreviewPage::savePreset);
        connect(ui.undoButton, &QAbstractButton::clicked, previewPage, &PreviewPage::undo);
        connect(ui.redoButton, &QAbstractButton::clicked, previewPage, &PreviewPage::redo);
        connect(ui.resetButton, &QAbstractButton::clicked, previewPage, &PreviewPage::resetFilter);
        connect(ui.presetInfoButton, &QAbstractButton::clicked, previewPage,
                &PreviewPage::showPresetInfoEditDialog);
    }

    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &PreviewPageSidePanel::onStylistStyleChanged);
    // Called once directly, so the icon, margins and tab mode match the current style before any
    // styleApplied arrives.
    onStylistStyleChanged();

    if (form) {
        connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
                &PreviewPageSidePanel::onEditorModeChanged);
        connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, this,
                &PreviewPageSidePanel::onOptionsChanged);
        // A new source image changes the frame size and depth the benchmark tests with.
        connect(form, &BaseFiltrationTaskEditorForm::srcImageChanged, this,
                &PreviewPageSidePanel::resetBenchmark);
    }
}

FileNameEditWithPopup* PreviewPageSidePanel::presetNameEdit() const {
    return ui.presetNameEdit;
}

QList<SidePanelScrollArea*> PreviewPageSidePanel::scrollAreas() const {
    // Order matches the tab indices stored in settingsTab: temporal 0, spatial 1, performance 2.
    return {ui.temporalScrollArea(), ui.spatialScrollArea(), ui.performanceScrollArea()};
}

// Null when the current tab is none of the three, for example while the tab widget is empty.
SidePanelScrollArea* PreviewPageSidePanel::currentScrollArea() const {
    QWidget* current = ui.filterSettingsTabs->currentWidget();
    if (current == ui.temporalTab) return ui.temporalScrollArea();
    if (current == ui.spatialTab) return ui.spatialScrollArea();
    if (current == ui.performanceTab) return ui.performanceScrollArea();
    return nullptr;
}

// Null without a page, form or task; every caller treats null as nothing to edit.
PresetVariant* PreviewPageSidePanel::currentVariant() const {
    if (!page || !editorForm()) return nullptr;
    ZITask* t = task();
    return t ? &t->currentVariant() : nullptr;
}

bool PreviewPageSidePanel::isMeasuring() const {
    return benchmarkRunner && benchmarkRunner->isRunning();
}

// Stores 0 or 1 and only ever sets changed, never clears it, so one flag can collect several
// assignments. A field of 1 given true leaves changed untouched.
void PreviewPageSidePanel::assignIfChanged(uint8_t& field, bool value, bool& changed) {
    const uint8_t v = value ? 1 : 0;
    if (field == v) return;
    field = v;
    changed = true;
}

void PreviewPageSidePanel::assignIfChanged(uint8_t& field, int value, bool& changed) {
    // Values outside 0..255 wrap to 8 bits before comparing, so 256 compares and stores as 0.
    const auto v = static_cast<uint8_t>(value);
    if (field == v) return;
    field = v;
    changed = true;
}

// ---------------------------------------------------------------------------------------------------------
// Helpers for subclasses

void PreviewPageSidePanel::buildPerformanceGroup(SidePanelScrollArea* area, QWidget* container,
                                                 const QString& containerToolTip) {
    // A null area does nothing, and a null container falls back to the area's own widget.
    if (!area) return;
    if (!container) container = area->widget();
    const QString groupToolTip = tr("Adjust performance settings of Zephra Video filters");
    // The area helpers fill performanceGroup, performanceContainer and the button and label
    // pointers. The connects below and updateControlsState check those pointers for null.
    area->addFlatPanelGroupBox(container, &performanceGroup, tr("Performance"), groupToolTip, QString(),
                               SidePanelScrollArea::BoldTitle | SidePanelScrollArea::HasResetButton |
                                   SidePanelScrollArea::ShowStateIcon,
                               nullptr);
    area->addContainerGroupBox(performanceGroup, &performanceContainer, containerToolTip, 0, false, false);
    area->addButtonPairWithInfo(performanceContainer, tr("Check Speed"),
                                tr("Measure processing speed achieved with current filter settings"),
                                &checkSpeedButton, tr("Preferences..."),
                                tr("Open Preferences to adjust and optimize CPU and GPU settings"),
                                &preferencesButton, &speedProgressLabel, &speedSettingsEdit,
                                tr("Current filter settings that affect processing speed the most"),
                                &speedLabel, tr("Processing speed achieved with current filter settings"));
    if (checkSpeedButton)
        connect(checkSpeedButton, &QAbstractButton::clicked, this, &PreviewPageSidePanel::measureButtonClick);
    if (preferencesButton)
        connect(preferencesButton, &QAbstractButton::clicked, this,
                &PreviewPageSidePanel::optimizeButtonClick);
}

void PreviewPageSidePanel::installBenchmark(Benchmark* newBenchmark) {
    // Reinstalling the current benchmark returns here, so it is never deleted while still in use.
    if (newBenchmark == benchmark) return;
    // No restart or reconfiguration may follow the stop: the old benchmark is about to go.
    restartPending = false;
    benchmarkConfigurePending = false;
    // Stopping comes before setBenchmark and delete, so the runner is off the old benchmark when
    // it is freed.
    if (benchmarkRunner->isRunning()) benchmarkRunner->stop(true);
    benchmarkRunner->setBenchmark(newBenchmark);
    delete benchmark;
    // The panel owns the benchmark; the next install or the destructor deletes it.
    benchmark = newBenchmark;
}

QString PreviewPageSidePanel::speedSettingsText(bool brief) const {
    QString text;
    // HTML text: the benchmark's settings table (brief or full), a line break, then the processors
    // in use. Without a benchmark, only the break and the processor list remain.
    if (benchmark) text = QString::fromStdString(benchmark->settingsTable(false, brief));
    text += QStringLiteral("<br>");
    if (appOptions) text += appOptions->usedProcessorsHtml();
    return text;
}

void PreviewPageSidePanel::selectTabFromSettings(const FilterSettings& settings) {
    // Values 1 and 2 are kept. Anything else, including an out-of-range stored value, selects the
    // first tab.
    const int tab = settings.settingsTab == 1 || settings.settingsTab == 2 ? settings.settingsTab : 0;
    ui.filterSettingsTabs->setCurrentIndex(tab);
}

void PreviewPageSidePanel::updateScrollButtons(SidePanelScrollArea* area) {
    if (!area) return;
    // Only the panel bound to this area changes: its up and down buttons follow canScrollUp and
    // canScrollDown.
    for (VerticalScrollPanel* panel :
         {ui.temporalScrollPanel, ui.spatialScrollPanel, ui.performanceScrollPanel}) {
        if (panel->scrollArea != area) continue;
        panel->scrollUpButton->setEnabled(area->canScrollUp());
        panel->scrollDownButton->setEnabled(area->canScrollDown());
    }
}

void PreviewPageSidePanel::updatePresetPopupIcon() {
    if (ApplicationStylist* stylist = applicationStylist())
        presetNameEdit()->setNavigateButtonIcon(stylist->presetPopupButtonImage());
}

// ---------------------------------------------------------------------------------------------------------
// From the controls to the record

void PreviewPageSidePanel::updateFilterFromControls() {
    // Set while controls are loaded from settings, so programmatic value changes create no history
    // and no feedback loop.
    if (updatingControls) return;
    PresetVariant* variant = currentVariant();
    if (!variant) return;
    // Works on a copy and stops when updateSettingsFromControls returns false, leaving history and
    // variant untouched.
    FilterSettings settings = variant->currentSettings();
    if (!updateSettingsFromControls(settings)) return;

    // The texts come from the scroll area the change happened in (the current one for others).
    SidePanelScrollArea* area = scrollAreaOf(sender());
    if (!area) area = currentScrollArea();
    QString undoText;
    QString redoText;
    if (area) area->lastChangeTexts(undoText, redoText);

    // While a slider is held, the pre-drag settings and first texts are captured once, and only
    // the merged texts advance. Dragging Amount from 20% to 60% thus yields one entry, "Amount:
    // 20% -> 60%", on release.
    if (area && area->isAnySliderDown()) {
        if (!dragPending) {
            dragPending = true;
            settingsBeforeDrag = variant->currentSettings();
            dragFirstUndoText = undoText;
            dragFirstRedoText = redoText;
        }
        pendingUndoText = dragText(dragFirstUndoText, undoText);
        pendingRedoText = dragText(dragFirstRedoText, redoText);
    } else {
        // A drag whose release went unseen ends here, under its own texts.
        commitPendingDrag();
        // During a group reset, onGroupResetStarted has already added one entry for the whole
        // reset, so the individual control changes add none.
        if (!area || !area->isGroupResetInProgress())
            variant->addHistoryEntry(variant->currentSettings(), undoText, redoText);
    }
    variant->setSettings(settings, false);
}

void PreviewPageSidePanel::commitPendingDrag() {
    // The flag is cleared first, so a second call, such as a release after a non-slider change,
    // commits nothing.
    if (!dragPending) return;
    dragPending = false;
    PresetVariant* variant = currentVariant();
    // A drag that ends at its starting value leaves no history entry.
    if (variant && !FilterSettings::equals(variant->currentSettings(), settingsBeforeDrag))
        variant->addHistoryEntry(settingsBeforeDrag, pendingUndoText, pendingRedoText);
}

void PreviewPageSidePanel::onSliderReleased() {
    commitPendingDrag();
}

void PreviewPageSidePanel::updateFilterAndControlsState() {
    updateFilterFromControls();
    updateControlsState();
}

void PreviewPageSidePanel::onSliderValueChanged(int sliderPosition) {
    auto* slider = qobject_cast<PreciseSlider*>(sender());
    QLabel* label = slider ? sliderLabels.value(slider) : nullptr;
    if (!label) return;
    // A slider whose range goes below zero shows a plus sign on non-negative positions. With
    // -100..100, position 15 reads "+15%" and -15 reads "-15%"; with 0..100 it reads "15%".
    const QString prefix = slider->preciseMin() < 0 && sliderPosition >= 0 ? QStringLiteral("+") : QString();
    label->setText(prefix + QString::number(sliderPosition) + QStringLiteral("%"));
    updateFilterFromControls();
}

void PreviewPageSidePanel::onLabelValueEdited(int labelValue) {
    auto* label = qobject_cast<QLabel*>(sender());
    // labelSliders is the reverse of sliderLabels. A typed label value moves its slider, then
    // records the change like a slider move.
    PreciseSlider* slider = label ? labelSliders.value(label) : nullptr;
    if (!slider) return;
    slider->setPreciseValue(labelValue);
    updateFilterFromControls();
}

// ---------------------------------------------------------------------------------------------------------
// View state kept in the record

void PreviewPageSidePanel::onGroupBoxCollapsedStateChanged() {
    // Collapsed state is view state: it is saved into the settings with no history entry.
    if (updatingControls) return;
    PresetVariant* variant = currentVariant();
    if (!variant) return;
    FilterSettings settings = variant->currentSettings();
    saveGroupStates(settings);
    variant->setSettings(settings, true);
}

void PreviewPageSidePanel::onTabIndexChanged() {
    if (updatingControls) return;
    PresetVariant* variant = currentVariant();
    if (variant) {
        FilterSettings settings = variant->currentSettings();
        QWidget* current = ui.filterSettingsTabs->currentWidget();
        // Stores 0, 1 or 2 to match selectTabFromSettings; any other widget leaves settingsTab as
        // it was.
        if (current == ui.performanceTab)
            settings.settingsTab = 2;
        else if (current == ui.spatialTab)
            settings.settingsTab = 1;
        else if (current == ui.temporalTab)
            settings.settingsTab = 0;
        variant->setSettings(settings, true);
    }
    // Runs even without a variant, so control states follow the visible tab.
    updateControlsState();
}

void PreviewPageSidePanel::onGroupResetStarted(SidePanelGroupBox* groupBox) {
    SidePanelScrollArea* area = scrollAreaOf(sender());
    if (!area) area = currentScrollArea();
    QString path;
    if (groupBox) {
        path = groupBox->title;
        // Prefixes titles of enclosing group boxes, outermost first, and stops at the first parent
        // that is not a group box or has an empty title. "Luma" inside "Noise" gives "Noise >
        // Luma".
        for (QWidget* parent = groupBox->parentWidget(); parent; parent = parent->parentWidget()) {
            auto* outer = qobject_cast<SidePanelGroupBox*>(parent);
            if (!outer || outer->title.isEmpty()) break;
            path = outer->title + QStringLiteral(" > ") + path;
        }
    } else if (SidePanelScrollArea* current = currentScrollArea()) {
        path = current->windowTitle();
    }
    QString undoText;
    QString redoText;
    if (area) {
        // The area builds the texts, and lastChangeTexts reads them back in the same form used for
        // control edits.
        area->makeUndoRedoTexts(tr("reset ") + path);
        area->lastChangeTexts(undoText, redoText);
    }
    // Records the settings before the reset; the resets that follow add no entries of their own.
    if (PresetVariant* variant = currentVariant())
        variant->addHistoryEntry(variant->currentSettings(), undoText, redoText);
}

// ---------------------------------------------------------------------------------------------------------
// Menus and small handlers

void PreviewPageSidePanel::onScrollAreaBeforeShowingContextMenu(Bool& presetDiffersFromDefault,
                                                                Bool& defaultPresetIsProgramDefault) {
    if (PresetVariant* variant = currentVariant())
        presetDiffersFromDefault =
            !PresetVariant::isDefaultPresetName(variant->name()) || variant->isModified();
    // Without options, the default preset counts as the program default, the same as method 0.
    defaultPresetIsProgramDefault = !appOptions || appOptions->defPresetMethod == 0;
}

void PreviewPageSidePanel::onTabsMenuRequested() {
    SidePanelScrollArea* area = currentScrollArea();
    if (!area) return;
    const QPoint global = QCursor::pos();
    // Builds a context-menu event at the cursor, in area coordinates, so the tab corner button
    // opens the same menu as a right-click in the area.
    QContextMenuEvent event(QContextMenuEvent::Other, area->mapFromGlobal(global), global);
    area->prepareContextMenu(nullptr, &event);
}

void PreviewPageSidePanel::onPresetEditBeforeShowMenu(QString& rootFolder) {
    // Read on every popup, so a changed preset folder is picked up without reconnecting.
    if (appOptions) rootFolder = appOptions->presetDir;
}

void PreviewPageSidePanel::onScrollAvailabilityMayBeChanged() {
    updateScrollButtons(qobject_cast<SidePanelScrollArea*>(sender()));
}

void PreviewPageSidePanel::fillHistoryMenu(ActionsMenu* menu, bool undoList, const PresetVariant& variant) {
    // The old actions are the panel's children, so clearing the menu only unlists them; they go later,
    // since one of them may be the action whose trigger led here.
    for (QAction* action : menu->actions())
        if (action->parent() == this) action->deleteLater();
    menu->clear();

    // The undo list starts at the current entry and walks older. The redo list starts one newer,
    // or at the oldest entry when there is no current entry, meaning everything has been undone.
    const PresetHistoryEntry* entry = nullptr;
    if (undoList)
        entry = variant.currentEntry();
    else
        entry = variant.currentEntry() ? variant.currentEntry()->newer : variant.oldestEntry();
    int count = 0;
    for (; entry; entry = undoList ? entry->older : entry->newer) {
        QWidget* menuWidget = menu;
        // At most kMaxHistoryMenuEntries actions are listed; a disabled "..." marks that more
        // exist.
        if (count == kMaxHistoryMenuEntries) {
            auto* more = new QAction(QStringLiteral("..."), this);
            more->setEnabled(false);
            menuWidget->addAction(more);
            break;
        }
        auto* action = new QAction(undoList ? entry->undoText : entry->redoText, this);
        action->setCheckable(true);
        // The entry id in the action's data is what onUndoRedoActionTriggered jumps to.
        action->setData(QVariant::fromValue<qlonglong>(entry->id));
        connect(action, &QAction::hovered, this, &PreviewPageSidePanel::onUndoRedoActionHovered);
        connect(action, &QAction::triggered, this, &PreviewPageSidePanel::onUndoRedoActionTriggered);
        menuWidget->addAction(action);
        ++count;
    }
}

void PreviewPageSidePanel::onPresetHistoryChanged(ZITask* historyTask) {
    if (!historyTask) return;
    const PresetVariant& variant = historyTask->currentVariant();
    // Undo needs a current entry. Redo needs a newest entry that is not the current one.
    ui.undoButton->setEnabled(variant.currentEntry() != nullptr);
    ui.redoButton->setEnabled(variant.newestEntry() && variant.currentEntry() != variant.newestEntry());
    fillHistoryMenu(undoMenu, true, variant);
    fillHistoryMenu(redoMenu, false, variant);
}

void PreviewPageSidePanel::onUndoRedoActionHovered() {
    auto* hovered = qobject_cast<QAction*>(sender());
    if (!hovered) return;
    // Checks every checkable action from the top down to and including the hovered one, and
    // unchecks those below. Hovering the third action shows the first three as the steps a jump
    // covers.
    for (QMenu* menu : {static_cast<QMenu*>(undoMenu), static_cast<QMenu*>(redoMenu)}) {
        const QList<QAction*> actions = menu->actions();
        if (!actions.contains(hovered)) continue;
        bool above = true;
        for (QAction* action : actions) {
            // The "..." action is not checkable, so it is skipped.
            if (action->isCheckable()) action->setChecked(above);
            if (action == hovered) above = false;
        }
    }
}

void PreviewPageSidePanel::onUndoRedoMenuAboutToHide() {
    auto* menu = qobject_cast<QMenu*>(sender());
    if (!menu) return;
    for (QAction* action : menu->actions())
        if (action->isCheckable()) action->setChecked(false);
}

void PreviewPageSidePanel::onUndoRedoActionTriggered() {
    auto* action = qobject_cast<QAction*>(sender());
    // Actions without data, such as "...", do nothing.
    if (!action || !action->data().isValid()) return;
    if (PresetVariant* variant = currentVariant()) variant->jumpToHistoryEntry(action->data().toLongLong());
}

// ---------------------------------------------------------------------------------------------------------
// Task, preset, options and style

void PreviewPageSidePanel::onTaskChanged(ZITask* oldTask, ZITask* newTask) {
    // Connections move from the old task to the new one, so presets and history of a replaced task
    // no longer reach the panel.
    if (oldTask) {
        disconnect(oldTask, &ZITask::presetChanged, this, &PreviewPageSidePanel::onPresetChanged);
        disconnect(oldTask, &ZITask::presetHistoryChanged, this,
                   &PreviewPageSidePanel::onPresetHistoryChanged);
    }
    if (newTask) {
        connect(newTask, &ZITask::presetChanged, this, &PreviewPageSidePanel::onPresetChanged);
        connect(newTask, &ZITask::presetHistoryChanged, this, &PreviewPageSidePanel::onPresetHistoryChanged);
    }
}

void PreviewPageSidePanel::onAfterTaskChanged() {
    ZITask* t = page && editorForm() ? task() : nullptr;
    if (!t) {
        // Without a task there is no history to step through.
        ui.undoButton->setEnabled(false);
        ui.redoButton->setEnabled(false);
        return;
    }
    // A drag left unfinished under the old task is dropped, because its pre-drag settings belong
    // to that task.
    dragPending = false;
    // All flags are set, so the name, modified mark, benchmark and info icon are all refreshed for
    // the new task.
    onPresetChanged(t, true, true, true, true);
    onPresetHistoryChanged(t);
}

void PreviewPageSidePanel::onPresetChanged(ZITask* presetTask, Bool dataChanged, Bool nameChanged, Bool,
                                           Bool changedFlagChanged) {
    if (!presetTask) return;
    const PresetVariant& variant = presetTask->currentVariant();
    if (nameChanged || changedFlagChanged)
        presetNameEdit()->setFileName(variant.displayName(), false, variant.isModified());
    if (dataChanged) resetBenchmark();
    // An empty info text, with a first byte of 0, gets the empty icon.
    const bool hasInfo = variant.currentSettings().presetInfo[0] != 0;
    ui.presetInfoButton->setIcon(
        icon(hasInfo ? QStringLiteral("InfoPreset.png") : QStringLiteral("InfoPresetEmpty.png")));
}

void PreviewPageSidePanel::onOptionsChanged() {
    resetBenchmark();
    // Refreshes the name, modified mark and info icon of the current task under the new options.
    if (ZITask* t = page && editorForm() ? task() : nullptr) onPresetChanged(t, true, true, false, true);
}

void PreviewPageSidePanel::onStylistStyleChanged() {
    updatePresetPopupIcon();
    // Theme 1 uses a bottom margin of 4 and the dark trash icon; other themes use 3 and the normal
    // icon.
    const bool reduced = colorThemeOption() == 1;
    QMargins margins = ui.panelLayout->contentsMargins();
    margins.setBottom(reduced ? 4 : 3);
    ui.panelLayout->setContentsMargins(margins);
    ui.resetButton->setIcon(icon(reduced ? QStringLiteral("TrashDark.png") : QStringLiteral("Trash.png")));
    ui.filterSettingsTabs->setDocumentMode(colorThemeOption() == 0);
}

void PreviewPageSidePanel::updateControlsState() {
    CommonSidePanel::updateControlsState();
    ui.filterSettingsTabs->setTopRightButtonEnabled(true);
    if (!performanceContainer) return;
    const bool running = isMeasuring();
    // The check button is usable only while idle, and the progress label only during a run.
    if (checkSpeedButton) performanceContainer->setControlEnabled(checkSpeedButton, this, !running);
    if (speedProgressLabel) performanceContainer->setControlEnabled(speedProgressLabel, this, running);
}

void PreviewPageSidePanel::optimizeButtonClick() {
    // Nothing happens when the editor form is of another type or has no menu.
    auto* form = qobject_cast<FiltrationTaskEditorForm*>(page ? editorForm() : nullptr);
    if (form && form->menu()) form->menu()->showOptionsDialog(3);
}

// ---------------------------------------------------------------------------------------------------------
// Speed check

uint32_t PreviewPageSidePanel::speedCacheKey() const {
    // The key is an XOR of the GPU checksum, the filter settings digest and the format checksum;
    // without a task, it is the GPU checksum alone.
    uint32_t key = gpuSettingsChecksum(liveGPUSettings);
    ZITask* t = page && editorForm() ? task() : nullptr;
    if (!t) return key;
    key ^= FilterSettings::digest(t->currentVariant().currentSettings());
    // The scan, the gamma kind and the test format in one checksum, so that no two of them can cancel
    // each other out.
    const NoiseProfile& profile = t->profile();
    const Image& image = t->workingImage();
    const int64_t format[5] = {
        appOptions && profileIsInterlaced(*appOptions, profile, false) ? 1 : 0,
        profile.ready ? profile.gammaKind : (appOptions ? appOptions->defGamma : 0),
        image.depthKind,
        image.width,
        image.scanType == 1 || image.scanType == 2 ? image.height * 2 : image.height,
    };
    // sizeof gives the byte size of all five 64-bit values.
    return key ^ checksum32(format, sizeof(format));
}

QString PreviewPageSidePanel::cachedSpeedText(uint32_t key) const {
    // Reads backwards from the newest slot, and the first match wins. With speedCacheNext at 2,
    // i=1 reads slot 1 and i=2 reads slot 0, then the index wraps to the end. No match gives an
    // empty text.
    for (int64_t i = 1; i < kSpeedCacheSize; ++i) {
        const BenchmarkResultCacheEntry& entry =
            speedCache[static_cast<size_t>((speedCacheNext - i + kSpeedCacheSize) % kSpeedCacheSize)];
        if (entry.key == key) return entry.text;
    }
    return {};
}

void PreviewPageSidePanel::configureBenchmark() {
    // Does nothing during a run; resetBenchmark then sets benchmarkConfigurePending, and
    // onBenchmarkStopped calls this again.
    if (!benchmark || isMeasuring()) return;
    ZITask* t = page && editorForm() ? task() : nullptr;
    if (!t) return;
    benchmark->setFilterSettings(t->currentVariant().currentSettings());
    const Image& image = t->workingImage();
    benchmark->setBitDepth(image.depthKind);
    // Doubles the height for the same scan types as speedCacheKey, so the tested frame and the
    // cache key agree.
    benchmark->setFrameSize(image.width,
                            image.scanType == 1 || image.scanType == 2 ? image.height * 2 : image.height);
    benchmark->setInterlaced(appOptions && profileIsInterlaced(*appOptions, t->profile(), false));
    refreshSpeedSettingsText();
}

void PreviewPageSidePanel::refreshSpeedSettingsText() {
    if (speedSettingsEdit && benchmark) speedSettingsEdit->setHtml(speedSettingsText(briefSpeedSettings));
}

void PreviewPageSidePanel::resetBenchmark() {
    measureTimer->stop();
    if (isMeasuring()) {
        // Never wait here: this runs on every settings change, and a wait would hold the GUI for a
        // benchmark frame. The run ends on its own; its result (if one still comes) is dropped and the
        // benchmark takes the new configuration once the run has stopped.
        measurementStale = true;
        benchmarkConfigurePending = true;
        benchmarkRunner->stop(false);
    } else {
        configureBenchmark();
    }
    // The speed label shows the cached result for the new settings, or turns empty when none is
    // cached.
    if (speedProgressLabel) speedProgressLabel->setPixmap(QPixmap());
    if (speedLabel) speedLabel->setText(cachedSpeedText(speedCacheKey()));
    updateControlsState();
}

void PreviewPageSidePanel::measureButtonClick() {
    if (!benchmark) return;
    if (isMeasuring()) {
        // Starts anew once the running measurement has stopped.
        restartPending = true;
        // resetBenchmark stops the run. onBenchmarkStopped then sees restartPending and calls this
        // method again.
        resetBenchmark();
        return;
    }
    // Not measuring here, so this configures the benchmark with the current settings before the
    // run.
    resetBenchmark();
    ZITask* t = page && editorForm() ? task() : nullptr;
    if (!t) return;
    Benchmark::initDefaultTestFormat(t->workingImage());
    benchmark->setPerformanceSettings(PerformanceSettings());
    // The key is taken at the start, so the result is filed under the settings it was measured
    // with, even if they change during the run.
    measuringKey = speedCacheKey();
    measurementStale = false;
    measureTimer->start();
    benchmarkRunner->measure();
    updateControlsState();
}

void PreviewPageSidePanel::onMeasureTimerTimeout() {
    if (!speedProgressLabel || !benchmark) return;
    const QString name = progressFrameImageName(benchmark->progress(), QStringLiteral("y"));
    // The frame follows the benchmark's progress; an empty name clears the picture.
    speedProgressLabel->setPixmap(name.isEmpty() ? QPixmap() : pixmap(name));
}

void PreviewPageSidePanel::onBenchmarkMeasured(bool gpuErrorOccurred) {
    // A result of a run that a settings change already stopped belongs to another configuration.
    if (measurementStale || !benchmark) return;
    QString text;
    if (gpuErrorOccurred) {
        text = tr("GPU error occurred");
    } else {
        text = QString::fromStdString(benchmark->speedText(benchmark->resultSpeed()));
        // Only successful results are cached. Each one overwrites the oldest slot, and the write
        // index wraps at kSpeedCacheSize.
        speedCache[static_cast<size_t>(speedCacheNext)] = {measuringKey, text};
        speedCacheNext = (speedCacheNext + 1) % kSpeedCacheSize;
    }
    if (speedLabel) speedLabel->setText(text);
    if (speedProgressLabel) speedProgressLabel->setPixmap(QPixmap());
}

void PreviewPageSidePanel::onBenchmarkStopped() {
    measureTimer->stop();
    if (speedProgressLabel) speedProgressLabel->setPixmap(QPixmap());
    // A deferred configuration applies first, so a restart below measures the current settings.
    if (benchmarkConfigurePending) {
        benchmarkConfigurePending = false;
        configureBenchmark();
    }
    if (restartPending) {
        restartPending = false;
        // Returns right after, since measureButtonClick updates the control states itself.
        measureButtonClick();
        return;
    }
    updateControlsState();
}
