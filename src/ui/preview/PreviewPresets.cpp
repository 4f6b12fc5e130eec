// The preview page's preset and variant commands: loading and saving presets (and the default preset),
// undo and redo, the resets, the description, the refusal while a tuning assist runs, and the variants.
//
// Dialogs and boxes run nested event loops in which the window may close or change its task: after each
// one the page checks that it and the task it asked about still exist.
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <cstring>

#include "app/Messages.h"
#include "app/Options.h"
#include "app/RecentDirs.h"
#include "app/ZITask.h"
#include "profile/LoadSaveMessages.h"
#include "profile/PresetFile.h"
#include "profile/PresetOptions.h"
#include "ui/editor/MainMenu.h"
#include "ui/preview/PresetInfoDialog.h"
#include "ui/preview/PreviewPage.h"
#include "ui/preview/PreviewPageView.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/DialogHelpers.h"

namespace {

// File-type filter shared by the open, save and add-variant dialogs, translated in PreviewPage's
// context.
QString presetFilter() {
    return PreviewPage::tr("Zephra Video Filter Preset (*.nfp)");
}

// Error texts take the path as UTF-16 with the platform's separators.
std::u16string nativeWidePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdU16String();
}

// The stored description bytes: up to the first zero, never past the text's share of the field (a record
// from a file or a project may carry no zero at all).
QByteArray storedDescription(const FilterSettings& settings) {
    const size_t n = strnlen(settings.presetInfo, PreviewPage::kDescriptionLimit);
    return QByteArray(settings.presetInfo, static_cast<int>(n));
}

// Drops a multi-byte character that the field's end cut short.
void dropCutCharacter(QByteArray& bytes) {
    // Walks back over at most four trailing continuation bytes to the lead byte. A three-byte lead
    // followed by one continuation is incomplete (1 + 1 < 3), so both bytes go; a complete
    // three-byte character stays.
    int lead = bytes.size() - 1;
    int continuation = 0;
    while (lead >= 0 && continuation < 4 && (static_cast<uint8_t>(bytes[lead]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    // Empty input, or a tail made only of continuation bytes, is left unchanged.
    if (lead < 0) return;
    const auto first = static_cast<uint8_t>(bytes[lead]);
    // The character's length comes from the lead byte's high bits; a byte below 0x80 stands alone.
    const int length = first < 0x80 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : 4;
    if (continuation + 1 < length) bytes.truncate(lead);
}

} // namespace

// An empty or zero-led field gives an empty string, and callers treat that as "no description".
QString PreviewPage::presetDescription(const FilterSettings& settings) {
    QByteArray bytes = storedDescription(settings);
    dropCutCharacter(bytes);
    return QString::fromUtf8(bytes);
}

QByteArray PreviewPage::descriptionBytes(const QString& text, int limit) {
    QByteArray bytes = text.toUtf8();
    // A negative limit acts as 0, so anything non-empty becomes empty.
    limit = std::max(limit, 0);
    if (bytes.size() <= limit) return bytes;
    // Example with limit 10: nine single bytes and then a three-byte character occupy indices 9 to
    // 11. Index 10 is a continuation byte, so the cut moves back to 9 and the whole character
    // goes.
    int cut = limit;
    // The first byte left out must not continue a character that is kept.
    while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.truncate(cut);
    return bytes;
}

// ---- Loading ----

void PreviewPage::loadPreset() {
    // Ends any comparison first, so the loaded preset replaces the variant's own settings and not
    // the ones borrowed from another variant.
    endPresetVariantComparison();
    if (!task()) return;
    QPointer<PreviewPage> self(this);
    const QString start = recentDirs ? existingDirOrEmpty(recentDirs->presetOpenDir, true) : QString();
    const QString file = showOpenFileDialog(this, tr("Load Filter Preset"), start, presetFilter(), nullptr);
    // The dialog's nested loop may have deleted the page; an empty name means the dialog was
    // cancelled.
    if (!self || file.isEmpty()) return;
    // The folder is remembered before loading, so it is kept even if the load fails.
    if (recentDirs) recentDirs->presetOpened(QFileInfo(file).absolutePath());
    loadPreset(file);
}

void PreviewPage::loadPreset(const QString& fileName) {
    endPresetVariantComparison();
    ZITask* t = task();
    if (!t) return;
    // A non-zero result is an error code, which is turned into the text shown to the user.
    const int result = t->currentVariant().loadFromFile(fileName);
    if (result != 0) showInformation(presetLoadErrorText(nativeWidePath(fileName), result));
}

void PreviewPage::onPresetChanged(ZITask* t, Bool dataChanged, Bool, Bool loadedFromFile, Bool) {
    if (destroying || !t) return;
    // Posting the event defers the description box until the current change notice has finished.
    // Presets with an empty description never trigger it.
    if (loadedFromFile && appOptions && appOptions->showPresetInfoOnLoad &&
        !storedDescription(t->currentVariant().currentSettings()).isEmpty())
        QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kPresetInformationEvent)));
    if (dataChanged) postPreviewRequest();
    if (form) form->updateControlsState();
    // A preview switched off, for example during a comparison press, comes back with the new
    // settings.
    if (view && !view->previewEnabled) view->enablePreview();
}

void PreviewPage::showPresetInformation() {
    ZITask* t = task();
    if (!t) return;
    const QString text = presetDescription(t->currentVariant().currentSettings());
    if (text.isEmpty()) return;
    QPointer<PreviewPage> self(this);
    // The description is read again from the current settings, so an empty one shows no box.
    auto* dialog = new PresetInfoDialog(this, text, kDescriptionLimit, true);
    QPointer<PresetInfoDialog> guard(dialog);
    dialog->exec();
    // The dialog has the page as its parent, so it may be gone after exec if the page was closed
    // meanwhile.
    if (!guard) return;
    const bool doNotShow = dialog->doNotShowOnLoad();
    delete dialog;
    // The option stores the inverse of the dialog's checkbox.
    if (self && appOptions) appOptions->showPresetInfoOnLoad = !doNotShow;
}

// ---- Saving ----

bool PreviewPage::savePresetAs(const QString& folder, const QString& fileName, bool rememberFolder) {
    // A press-and-hold comparison in progress must not be saved as the current variant's settings.
    endPresetVariantComparison();
    ZITask* t = task();
    if (!t || !form) return false;
    QPointer<PreviewPage> self(this);
    QPointer<ZITask> asked(t);
    // A running tuning assist refuses the save. The page and task are checked again here as well
    // as after the dialog.
    if (form->isTuningAssistUsed() || !self || !asked) return false;

    QString start = folder;
    // Start folder order: the given folder, then the last save folder, then the last open folder.
    if (start.isEmpty() && recentDirs) {
        start = existingDirOrEmpty(recentDirs->presetSaveDir, true);
        if (start.isEmpty()) start = existingDirOrEmpty(recentDirs->presetOpenDir, true);
    }
    QString base = fileName;
    // Without a given name, the proposal is the variant's name without the preset extension.
    if (base.isEmpty())
        base = fileNameWithoutExtension(t->currentVariant().name(), QLatin1String(kPresetExtension));
    const QString path =
        showSaveFileDialog(this, tr("Save Filter Preset As"), saveDialogProposal(start, base), presetFilter(),
                           withFileExtension(QLatin1String(kPresetExtension)));
    if (!self || !asked || path.isEmpty()) return false;
    if (rememberFolder && recentDirs) recentDirs->presetSaved(QFileInfo(path).absolutePath());

    // The save goes through the guarded pointer that was checked after the dialog.
    const int result = asked->currentVariant().saveToFile(path);
    if (result != 0) {
        showInformation(presetSaveErrorText(nativeWidePath(path), result));
        return false;
    }
    // The default preset file was overwritten: the default record follows it.
    if (appOptions && appOptions->defPresetMethod == 1 && path == appOptions->defaultPreset)
        reloadDefaultPreset();
    return true;
}

void PreviewPage::savePreset() {
    savePresetAs(QString(), QString(), true);
}

void PreviewPage::saveAsDefaultPreset() {
    if (!appOptions || !task()) return;
    QPointer<ZITask> asked(task());
    // Always the same custom default file name. The folder comes either from the recent folders,
    // which are remembered, or from the options' preset folder, which is not.
    const QString file = QLatin1String(kCustomDefaultPresetFile);
    const bool saved = appOptions->independentImProfPresDir
                           ? savePresetAs(QString(), file, true)
                           : savePresetAs(appOptions->presetDir, file, false);
    // The saved variant's name, only while the task that was saved is still the window's.
    ZITask* t = asked;
    // appOptions is checked again because the save dialog ran a nested loop.
    if (!saved || !t || t != task() || !appOptions) return;
    appOptions->defaultPreset = t->currentVariant().name();
    appOptions->defPresetMethod = 1;
    reloadDefaultPreset();
}

void PreviewPage::resetToProgramDefaultPreset() {
    if (!appOptions) return;
    // Method 0 is set before reloading, so the reload picks the program's own default.
    appOptions->defPresetMethod = 0;
    reloadDefaultPreset();
}

void PreviewPage::reloadDefaultPreset() {
    if (appOptions) appOptions->loadDefaultPreset();
    // The form is told after the record has been reloaded, so it sees the new default.
    if (form) form->emitOptionsChanged();
}

void PreviewPage::changePresetOptions() {
    // Straight to the Defaults tab, where the default preset is chosen, not the General tab the menu opens.
    if (MainMenu* menu = editorMainMenu()) menu->showOptionsDialog(1);
}

void PreviewPage::autoMatchPreset() {}

// ---- Undo, redo, resets, description ----

void PreviewPage::undo() {
    // Undo and redo act on the variant's own history, never on settings borrowed for a comparison.
    endPresetVariantComparison();
    if (ZITask* t = task()) t->currentVariant().undo();
}

void PreviewPage::redo() {
    endPresetVariantComparison();
    if (ZITask* t = task()) t->currentVariant().redo();
}

void PreviewPage::applyReset(void (*reset)(PresetVariant&), const QString& undoText,
                             const QString& redoText) {
    endPresetVariantComparison();
    ZITask* t = task();
    if (!t) return;
    PresetVariant& variant = t->currentVariant();
    // Comparing before and after the reset means a reset that changes nothing adds no undo step.
    // The entry stores the pre-reset settings.
    const FilterSettings before = variant.currentSettings();
    reset(variant);
    if (!FilterSettings::equals(before, variant.currentSettings()))
        variant.addHistoryEntry(before, undoText, redoText);
}

void PreviewPage::resetFilter() {
    applyReset([](PresetVariant& v) { v.resetToDefault(true); }, tr("Undo reset All Settings"),
               tr("Redo reset All Settings"));
}

void PreviewPage::resetFilterSettings() {
    applyReset([](PresetVariant& v) { v.resetFilterSettings(); }, tr("Undo reset Filter Settings"),
               tr("Redo reset Filter Settings"));
}

void PreviewPage::resetSharpeningSettings() {
    applyReset([](PresetVariant& v) { v.resetSharpeningSettings(); }, tr("Undo reset Sharpening Settings"),
               tr("Redo reset Sharpening Settings"));
}

void PreviewPage::showPresetInfoEditDialog() {
    endPresetVariantComparison();
    ZITask* t = task();
    if (!t) return;
    // A copy taken before the dialog. It is the undo state and the base that the new description
    // is written into.
    FilterSettings settings = t->currentVariant().currentSettings();
    QPointer<PreviewPage> self(this);
    QPointer<ZITask> asked(t);
    auto* dialog = new PresetInfoDialog(this, presetDescription(settings), kDescriptionLimit, false);
    QPointer<PresetInfoDialog> guard(dialog);
    const int answer = dialog->exec();
    if (!guard) return;
    const QString text = dialog->description();
    delete dialog;
    // Nothing changes if the dialog was cancelled, the page or task is gone, or the window now
    // shows another task.
    if (answer != QDialog::Accepted || !self || !asked || asked != task()) return;
    // The text as shown, unchanged (the editor may have normalised line ends or spaces): nothing to do.
    if (text == presetDescription(settings)) return;

    const QByteArray bytes = descriptionBytes(text, kDescriptionLimit);
    // Text that differs only beyond the byte limit encodes to the stored bytes and adds no entry.
    if (bytes == storedDescription(settings)) return;
    PresetVariant& variant = asked->currentVariant();
    // The history entry is added before the change, holding the old settings.
    variant.addHistoryEntry(settings, tr("Undo Edit Preset Description"), tr("Redo Edit Preset Description"));
    // Zeroing the whole field first removes any tail of a longer old description. bytes holds at
    // most kDescriptionLimit bytes.
    std::memset(settings.presetInfo, 0, sizeof settings.presetInfo);
    std::memcpy(settings.presetInfo, bytes.constData(), static_cast<size_t>(bytes.size()));
    variant.setSettings(settings, false);
}

void PreviewPage::onGetTuningAssistUsed(Bool& tuningAssistUsed) {
    endPresetVariantComparison();
    ZITask* t = task();
    const FilterSettings* s = t ? &t->currentVariant().currentSettings() : nullptr;
    // Any one of the three assist flags being set refuses the operation. With no task, the answer
    // is false.
    if (s &&
        (s->filterTuningAssist != 0 || s->noiseLevelTuningAssist != 0 || s->slowShutterTuningAssist != 0)) {
        showInformation(
            tr("Tuning Assist tool is currently being used.\nThe tuning process needs to be finished "
               "before proceeding.\n\nPlease press the Finish button, check preview and retry."));
        tuningAssistUsed = true;
    } else {
        tuningAssistUsed = false;
    }
}

// ---- Variants ----

void PreviewPage::addPresetVariant() {
    endPresetVariantComparison();
    ZITask* t = task();
    // No variant is added once the task holds kMaxVariants.
    if (!t || t->variantCount() >= ZITask::kMaxVariants) return;
    PresetVariant variant;
    // The new variant copies the current one's settings and takes a fresh number from the task.
    variant.copyFrom(t->currentVariant(), false);
    variant.setNumber(t->newPresetVariantNumber());
    t->addPresetVariant(variant, false);
}

void PreviewPage::onAddPresetVariantTriggered() {
    addPresetVariant();
}

void PreviewPage::onAddDefaultPresetVariantTriggered() {
    endPresetVariantComparison();
    ZITask* t = task();
    if (!t || t->variantCount() >= ZITask::kMaxVariants) return;
    PresetVariant variant; // the default preset record under the default name
    variant.setNumber(t->newPresetVariantNumber());
    t->addPresetVariant(variant, false);
}

void PreviewPage::onAddPresetVariantFromFileTriggered() {
    endPresetVariantComparison();
    if (!task()) return;
    QPointer<PreviewPage> self(this);
    const QString start = recentDirs ? existingDirOrEmpty(recentDirs->presetOpenDir, true) : QString();
    const QString file =
        showOpenFileDialog(this, tr("Add saved Filter Preset to comparison"), start, presetFilter(), nullptr);
    // The same guard as when loading: the page may have been closed during the dialog.
    if (!self || file.isEmpty()) return;
    addPresetVariantFromFile(file);
}

void PreviewPage::onPresetVariantFileQuicklySelected(const QString& fileName) {
    addPresetVariantFromFile(fileName);
}

void PreviewPage::addPresetVariantFromFile(const QString& path) {
    endPresetVariantComparison();
    ZITask* t = task();
    if (!t || t->variantCount() >= ZITask::kMaxVariants) return;
    // The folder is remembered even when the file then fails to load.
    if (recentDirs) recentDirs->presetOpened(QFileInfo(path).absolutePath());
    FilterSettings settings{};
    // Loading into zeroed settings means a failed load leaves nothing half-filled behind. On
    // failure, no variant is added.
    const int result = loadPresetFile(settings, toNativeWidePath(path));
    if (result != 0) {
        showInformation(presetLoadErrorText(nativeWidePath(path), result));
        return;
    }
    PresetVariant variant;
    // The variant starts from the file's settings and takes its path.
    variant.resetTo(settings, path);
    variant.setNumber(t->newPresetVariantNumber());
    t->addPresetVariant(variant, true);
}

void PreviewPage::removePresetVariant(int index) {
    endPresetVariantComparison();
    if (ZITask* t = task()) t->removePresetVariant(index);
}

void PreviewPage::activatePresetVariant(int index) {
    endPresetVariantComparison();
    if (ZITask* t = task()) t->activatePresetVariant(index, false);
}

void PreviewPage::onPresetVariantActivated(ZITask* t, int, int presetVariantIdx) {
    if (destroying || !t) return;
    // The caption is only stored here; the view picks it up when a preview is next shown.
    previewCaption_ = variantCaption(presetVariantIdx);
}

void PreviewPage::onPresetVariantRemoved(ZITask* t, int) {
    if (destroying || !t) return;
    // With one variant left, the caption is cleared and pushed to the view at once.
    if (t->variantCount() == 1) {
        previewCaption_.clear();
        if (view) view->setPreviewCaption(previewCaption_);
    }
    if (form) form->updateControlsState();
}

void PreviewPage::beginPresetVariantComparison(int index) {
    ZITask* t = task();
    // Refused while a comparison is already running, for an index out of range, or for the current
    // variant itself.
    if (!t || comparing || index < 0 || index >= t->variantCount() || index == t->currentVariantIndex())
        return;
    comparing = true;
    comparedTask = t;
    // Example: current 0, compared 2. Variant 0's settings are backed up and variant 2's are shown
    // through variant 0, under variant 2's tag. The task and index are kept so the end restores
    // variant 0 even if another variant became current.
    comparedVariant = t->currentVariantIndex();
    previewCaption_ = t->variant(index).numberTag();
    PresetVariant& current = t->currentVariant();
    comparisonBackup = current.currentSettings();
    current.setSettingsKeepShared(t->variant(index).currentSettings(), false);
}

void PreviewPage::endPresetVariantComparison() {
    if (!comparing) return;
    comparing = false;
    // The backup goes back to the variant it came from, whatever became current meanwhile.
    ZITask* t = comparedTask;
    comparedTask = nullptr;
    // If the variant's index is no longer valid, the backup is dropped.
    if (!t || comparedVariant < 0 || comparedVariant >= t->variantCount()) return;
    // The caption is restored only while the compared task is still the window's task.
    if (t == task()) previewCaption_ = variantCaption(t->currentVariantIndex());
    t->variant(comparedVariant).setSettingsKeepShared(comparisonBackup, false);
}
