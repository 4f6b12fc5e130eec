/*
 * BaseOptionsDialog builds the preferences form. It wires the default profile and preset pickers,
 * the update-check status, the F1 help and the benchmark progress timer. updateControlsFromOptions
 * copies the options into the controls, and updateOptionsFromControls copies them back.
 * OptionsDialog adds the general and profiling controls, the folder editors and their reset
 * buttons. On OK it checks the folders, stops any running benchmark, then writes, applies, saves
 * and syncs the options before accepting. Each non-spontaneous show reloads the controls from the
 * options, picks the tab for the open mode and fixes the size to the widest tab.
 */
#include "ui/preferences/OptionsDialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include <filesystem>

#include "app/AppContext.h"
#include "app/Messages.h"
#include "app/Options.h"
#include "app/RecentDirs.h"
#include "app/ZITask.h"
#include "core/ProcessorTopology.h"
#include "profile/FilterSettings.h"
#include "profile/LoadSaveMessages.h"
#include "profile/PresetFile.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DirEdit.h"
#include "ui/preferences/ZVBenchmark.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/FolderMenuManager.h"

namespace {

// The options' benchmark kind: the options set it to 1 whenever they are loaded.
constexpr int kBenchmarkKind = 1;

// Plain modal file dialogs (window-attached sheets exist on no platform we run on).
const QFileDialog::Options kFileDialogOptions = {};

// The editor window the dialog belongs to: the given parent's window, else the open editor.
BaseFiltrationTaskEditorForm* editorWindowOf(QWidget* parent) {
    // The parent's top-level window is tried first. Without a parent, or when that window is not
    // an editor, the global openEditorForm is used, which may be null.
    if (parent)
        if (auto* form = qobject_cast<BaseFiltrationTaskEditorForm*>(parent->window())) return form;
    return qobject_cast<BaseFiltrationTaskEditorForm*>(openEditorForm);
}

std::u16string nativeWide(const QString& path) {
    // Native separators, for the path shown in the load-error message.
    return QDir::toNativeSeparators(path).toStdU16String();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// BaseOptionsDialog

UpdateChecker* BaseOptionsDialog::updateChecker() {
    return UpdateChecker::instance();
}

BaseOptionsDialog::BaseOptionsDialog(QWidget* parent, int mode)
    : QDialog(dialogParent(parent)), DPIReady(this), openMode(mode) {
    // Creates every widget used below, so it must come before any connect.
    setupUi(this);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &BaseOptionsDialog::okButtonClick);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Without scroll buttons the tab bar asks for room for every tab, which largestSizeHint then
    // fits.
    optionsPageControl->setUsesScrollButtons(false);

    setupFilePickers();
    // The profile choice stays between "specified" and "do not load".
    loadLastUsedPresetRB->hide();

    connect(checkForUpdatesButton, &QToolButton::clicked, this,
            &BaseOptionsDialog::checkForUpdatesButtonClick);
    connectUpdateChecker();

    curVersionLabel->setText(FiltrationTaskEditorForm::programVersionString());
    showStoredUpdateStatus();

    // The test format is static and set only once. When there is no editor or task, it stays unset
    // and a later dialog tries again.
    if (!Benchmark::lastTestFormat.initialised)
        if (BaseFiltrationTaskEditorForm* form = editorWindowOf(parentWidget()))
            if (ZITask* task = form->task()) Benchmark::initDefaultTestFormat(task->workingImage());

    progressTimer.setInterval(kProgressIntervalMs);
    connect(&progressTimer, &QTimer::timeout, this, &BaseOptionsDialog::onProgressTimerTimeout);

    if (helpFileAvailable()) {
        // WidgetWithChildrenShortcut makes F1 fire while focus is anywhere inside this dialog, and
        // not in other windows.
        helpShortcut =
            new QShortcut(QKeySequence(Qt::Key_F1), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(helpShortcut, &QShortcut::activated, this, &BaseOptionsDialog::onHelpShortcutActivated);
    }
}

BaseOptionsDialog::~BaseOptionsDialog() {
    // The runner stops a running measurement before its benchmark goes.
    delete benchmarkRunner;
    benchmarkRunner = nullptr;
    delete benchmark;
    benchmark = nullptr;
    // Drops every connection from the shared checker to this dialog, including the lambda.
    if (UpdateChecker* checker = updateChecker()) QObject::disconnect(checker, nullptr, this, nullptr);
}

void BaseOptionsDialog::setupFilePickers() {
    ApplicationStylist* stylist = applicationStylist();

    profileNameEdit->fileExtension = QStringLiteral("dnp");
    if (stylist) profileNameEdit->setNavigateButtonIcon(stylist->profilePopupButtonImage());
    profileNameEdit->setNavigateButtonToolTip(tr("Click to see profiles list"));
    profileNameEdit->emptyFolderMessage = tr(
        "Zephra Video could not find any profiles in the assigned Profile folder:\n %1\n\nPlease either put "
        "some profiles to that folder or adjust its location using the Preferences dialog:\n  menu Tools > "
        "Preferences > Folders > Profile folder");
    profileNameEdit->menuTitle = tr("Profile Folder");
    profileNameEdit->setContentsMargins(6, 0, 0, 0);

    presetNameEdit->fileExtension = QStringLiteral("nfp");
    if (stylist) presetNameEdit->setNavigateButtonIcon(stylist->presetPopupButtonImage());
    presetNameEdit->setNavigateButtonToolTip(tr("Click to see filter presets list"));
    presetNameEdit->emptyFolderMessage =
        tr("Zephra Video could not find any presets in the assigned Preset folder:\n %1\n\nPlease either put "
           "some presets to that folder or adjust its location using the Preferences dialog:\n  menu Tools > "
           "Preferences > Folders > Preset folder");
    presetNameEdit->menuTitle = tr("Preset Folder");
    // Presets are sorted with folderEntryLessThan, while profiles keep the picker's own order.
    presetNameEdit->useCustomOrder = true;
    presetNameEdit->lessThan = &folderEntryLessThan;
    presetNameEdit->setContentsMargins(6, 0, 0, 0);

    profileLoadBtn->setIcon(icon(QStringLiteral("ProfileOpen.png")));
    presetLoadBtn->setIcon(icon(QStringLiteral("PresetOpen.png")));

    connect(profileNameEdit, &FileNameEditWithPopup::beforeShowMenu, this,
            &BaseOptionsDialog::profileEditBeforeShowMenu);
    // A pick from the menu goes through selectProfile, or through selectPreset, which reads the
    // file before taking it.
    connect(profileNameEdit, &FileNameEditWithPopup::fileSelected, this, &BaseOptionsDialog::selectProfile);
    connect(profileLoadBtn, &QToolButton::clicked, this, &BaseOptionsDialog::profileLoadBtnClick);
    connect(useSpecifiedProfileRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
    connect(doNotLoadProfileRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
    connect(presetNameEdit, &FileNameEditWithPopup::beforeShowMenu, this,
            &BaseOptionsDialog::presetEditBeforeShowMenu);
    connect(presetLoadBtn, &QToolButton::clicked, this, &BaseOptionsDialog::presetLoadBtnClick);
    connect(presetNameEdit, &FileNameEditWithPopup::fileSelected, this, &BaseOptionsDialog::selectPreset);
    connect(useSpecifiedPresetRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
    connect(doNotLoadPresetRB, &QRadioButton::clicked, this, &BaseOptionsDialog::setControlsActive);
}

void BaseOptionsDialog::connectUpdateChecker() {
    UpdateChecker* checker = updateChecker();
    if (!checker) return;
    // The checker's signals may come from its own thread: queued onto ours.
    connect(checker, &UpdateChecker::currentVerUpToDate, this, &BaseOptionsDialog::onUpdateCurrentVerUpToDate,
            Qt::QueuedConnection);
    // Only the version and the link of the signal are used. With this as the context, the lambda's
    // connection ends with the dialog.
    connect(
        checker, &UpdateChecker::newVerAvailable, this,
        [this](QString version, QString url, QString, QString) { onUpdateNewVerAvailable(version, url); },
        Qt::QueuedConnection);
    connect(checker, &UpdateChecker::connectionError, this, &BaseOptionsDialog::onUpdateConnectionError,
            Qt::QueuedConnection);
    connect(checker, &UpdateChecker::serverError, this, &BaseOptionsDialog::onUpdateServerError,
            Qt::QueuedConnection);
}

void BaseOptionsDialog::showStoredUpdateStatus() {
    UpdateChecker* checker = updateChecker();
    // While a check runs, the stored answer is not shown. The queued result signal fills the
    // labels later.
    if (checker && !checker->isCheckFinished()) {
        checkForUpdatesButton->setEnabled(false);
        downloadUpdateLabel->clear();
        newVersionLabel->setText(tr("checking..."));
        return;
    }
    if (appOptions) {
        bool error = false;
        // For example, stored "3.2" against a running "3.1" gives order > 0, so the new version
        // and its link are shown. Equal versions show "up to date". An older stored version, or a
        // parse error, leaves the labels untouched.
        const int order = compareVersionStrings(appOptions->nextAvailableUpdateVer,
                                                FiltrationTaskEditorForm::programVersionString(), error);
        if (!error) {
            if (order > 0)
                onUpdateNewVerAvailable(appOptions->nextAvailableUpdateVer,
                                        appOptions->nextAvailableUpdateUrl);
            else if (order == 0)
                onUpdateCurrentVerUpToDate();
        }
    }
    // The button stays disabled while a manual check is pending anywhere in the process.
    checkForUpdatesButton->setEnabled(!UpdateChecker::manualCheckPending.load());
}

void BaseOptionsDialog::updateControlsFromOptions(const BaseOptions& options) {
    profileFileName = options.defaultNoiseProfile;
    profileNameEdit->setFileName(profileFileName, false, false);
    (options.defProfileMethod == 3 ? useSpecifiedProfileRB : doNotLoadProfileRB)->setChecked(true);
    autoFineTuneChBx->setChecked(options.defAutoFineTune);
    presetFileName = options.defaultPreset;
    presetNameEdit->setFileName(presetFileName, false, false);
    (options.defPresetMethod == 1 ? useSpecifiedPresetRB : doNotLoadPresetRB)->setChecked(true);
    updatePerformanceControlsFromOptions(options);
    checkForUpdatesCheckBox->setChecked(options.checkForUpdates);
    profileEdit->setDir(options.profileDir);
    presetEdit->setDir(options.presetDir);
    showPresetInfoCheckBox->setChecked(options.showPresetInfoOnLoad);
    independentLoadSaveCheckBox->setChecked(options.independentOpenSaveDir);
    independentImProfPresChBx->setChecked(options.independentImProfPresDir);
}

void BaseOptionsDialog::updateOptionsFromControls(BaseOptions& options) {
    options.defaultNoiseProfile = profileFileName;
    options.defProfileMethod = useSpecifiedProfileRB->isChecked() ? 3 : 0;
    options.defAutoFineTune = autoFineTuneChBx->isChecked();
    options.defaultPreset = presetFileName;
    options.defPresetMethod = useSpecifiedPresetRB->isChecked() ? 1 : 0;
    const bool performanceChanged = updatePerformanceOptionsFromControls(options);
    options.checkForUpdates = checkForUpdatesCheckBox->isChecked();
    // Emitted before the folder and display fields are written. A slot reading these same options
    // sees the new performance values but the old folders.
    if (performanceChanged) Q_EMIT performanceParamsChanged();
    options.profileDir = profileEdit->dir();
    options.presetDir = presetEdit->dir();
    options.showPresetInfoOnLoad = showPresetInfoCheckBox->isChecked();
    options.independentOpenSaveDir = independentLoadSaveCheckBox->isChecked();
    options.independentImProfPresDir = independentImProfPresChBx->isChecked();
}

void BaseOptionsDialog::setControlsActive() {
    const bool profileSpecified = useSpecifiedProfileRB->isChecked();
    profileLoadBtn->setEnabled(profileSpecified);
    profileNameEdit->setEnabled(profileSpecified);
    // Auto fine-tune needs both the "specified" mode and a chosen profile file.
    autoFineTuneChBx->setEnabled(profileSpecified && !profileFileName.isEmpty());
    const bool presetSpecified = useSpecifiedPresetRB->isChecked();
    presetLoadBtn->setEnabled(presetSpecified);
    presetNameEdit->setEnabled(presetSpecified);
    setPerformanceControlsActive();
}

void BaseOptionsDialog::okButtonClick() {
    // "Specified" without a file means nothing specified.
    if (profileFileName.isEmpty() && useSpecifiedProfileRB->isChecked()) doNotLoadProfileRB->setChecked(true);
    if (presetFileName.isEmpty() && useSpecifiedPresetRB->isChecked()) doNotLoadPresetRB->setChecked(true);
}

QSize BaseOptionsDialog::largestSizeHint() {
    // A theme may draw the current tab larger than the others, so the tab bar's width depends on which
    // tab is current: the fixed size holds the widest of them.
    QSize hint = sizeHint();
    // Keeps currentChanged silent while the tabs are cycled. The current tab is put back
    // afterwards.
    const QSignalBlocker quiet(optionsPageControl);
    const int current = optionsPageControl->currentIndex();
    for (int i = 0; i < optionsPageControl->count(); ++i) {
        optionsPageControl->setCurrentIndex(i);
        // expandedTo takes the larger width and the larger height separately. For example,
        // (500,400) and (520,380) give (520,400).
        hint = hint.expandedTo(sizeHint());
    }
    optionsPageControl->setCurrentIndex(current);
    return hint;
}

void BaseOptionsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return; // restored from the task bar: no new tab, no second optimizer
    // Mode 1 opens the Defaults tab. Mode 2 opens Performance and starts the optimizer after
    // kOptimizeDelayMs, from the event loop. Mode 3 opens Performance. Any other mode opens
    // General.
    switch (openMode) {
    case 1:
        optionsPageControl->setCurrentWidget(defaultsTab);
        break;
    case 2:
        optionsPageControl->setCurrentWidget(performanceTab);
        QTimer::singleShot(kOptimizeDelayMs, this, &BaseOptionsDialog::detectBestCombinationButtonClick);
        break;
    case 3:
        optionsPageControl->setCurrentWidget(performanceTab);
        break;
    default:
        optionsPageControl->setCurrentWidget(generalTab);
        break;
    }
    if (gpuLogButton && detectBestCombinationButton) {
        // Both buttons get the same width: the content width of the GPU button plus 10 scaled
        // pixels.
        const int width = scaleX(10) + buttonContentWidth(gpuLogButton, this);
        gpuLogButton->setFixedWidth(width);
        detectBestCombinationButton->setFixedWidth(width);
    }
    setFixedSize(largestSizeHint());
    adjustToDpi(false);
    centerOnScreen(this);
}

void BaseOptionsDialog::adjustToDpi(bool) {
    // Without scaling, nothing changes. With scaling, the icons are redrawn for the current DPI
    // and the size is fixed again.
    if (!isScalingOn()) return;
    updateIconsForDpi(profileLoadBtn);
    updateIconsForDpi(presetLoadBtn);
    setFixedSize(sizeHint());
}

// ---- Default profile and preset ----

void BaseOptionsDialog::profileLoadBtnClick() {
    // A recorded folder is used only if it still exists. An empty start lets the dialog choose.
    const QString start =
        recentDirs && !recentDirs->profileOpenDir.isEmpty() && QDir(recentDirs->profileOpenDir).exists()
            ? recentDirs->profileOpenDir
            : QString();
    const QString file =
        showOpenFileDialog(this, tr("Load Device Noise Profile"), start,
                           tr("Zephra Image Device Noise Profile (*.dnp)"), nullptr, kFileDialogOptions);
    if (file.isEmpty()) return;
    // A profile is taken without being read, unlike a preset.
    profileFileName = file;
    profileNameEdit->setFileName(file, false, false);
    setControlsActive();
}

void BaseOptionsDialog::selectProfile(QString fileName) {
    profileFileName = fileName;
    profileNameEdit->setFileName(fileName, false, false);
    setControlsActive();
}

void BaseOptionsDialog::profileEditBeforeShowMenu(QString& rootFolder) {
    // The menu lists the profile folder as it stands in the Folders tab, even before OK.
    rootFolder = profileEdit->dir();
}

void BaseOptionsDialog::presetLoadBtnClick() {
    const QString start =
        recentDirs && !recentDirs->presetOpenDir.isEmpty() && QDir(recentDirs->presetOpenDir).exists()
            ? recentDirs->presetOpenDir
            : QString();
    const QString file =
        showOpenFileDialog(this, tr("Load Filter Preset"), start, tr("Zephra Image Filter Preset (*.nfp)"),
                           nullptr, kFileDialogOptions);
    if (!file.isEmpty()) selectPreset(file);
}

void BaseOptionsDialog::selectPreset(QString fileName) {
    // Only a preset that reads back is accepted as the default.
    FilterSettings scratch;
    // The preset is read into a scratch object that is then thrown away. A nonzero result selects
    // the error text, and the previous preset stays chosen.
    const int result = loadPresetFile(scratch, std::filesystem::path(fileName.toStdU16String()));
    if (result != 0) {
        showInformation(presetLoadErrorText(nativeWide(fileName), result));
        return;
    }
    presetFileName = fileName;
    presetNameEdit->setFileName(fileName, false, false);
    setControlsActive();
}

void BaseOptionsDialog::presetEditBeforeShowMenu(QString& rootFolder) {
    rootFolder = presetEdit->dir();
}

// ---- Update check ----

void BaseOptionsDialog::checkForUpdatesButtonClick() {
    UpdateChecker* checker = updateChecker();
    if (!checker) return;
    checkForUpdatesButton->setEnabled(false);
    downloadUpdateLabel->clear();
    newVersionLabel->setText(tr("checking..."));
    // The button stays disabled. Only the two error handlers enable it again.
    checker->checkForUpdates(true);
}

void BaseOptionsDialog::onUpdateCurrentVerUpToDate() {
    newVersionLabel->setText(FiltrationTaskEditorForm::programVersionString());
}

void BaseOptionsDialog::onUpdateNewVerAvailable(QString newAvailableVer, QString newVerDownloadURL) {
    newVersionLabel->setText(newAvailableVer);
    // Cleared first, so a refused link leaves no old link behind, while the version text is still
    // shown.
    downloadUpdateLabel->clear();
    // The stored link came from the network: only the product's own https download area is offered.
    if (!isTrustedDownloadLink(newVerDownloadURL)) return;
    QPalette palette = newVersionLabel->palette();
    if (ApplicationStylist* stylist = applicationStylist()) stylist->applyLinkLabelPalette(palette);
    // The link colour comes from the stylist's link palette when there is one, otherwise from the
    // label's own text colour.
    const QString color = palette.color(QPalette::Active, QPalette::WindowText).name();
    QUrl url(newVerDownloadURL, QUrl::TolerantMode);
    addUrlSourceTag(url);
    // arg fills the lowest-numbered marker first, so %2 gets the URL and %3 gets the colour.
    downloadUpdateLabel->setText(QStringLiteral("<a href=\"%2\" style=\"color: %3; \">download</a>")
                                     .arg(url.toString(QUrl::FullyEncoded), color));
}

void BaseOptionsDialog::onUpdateConnectionError(QString) {
    checkForUpdatesButton->setEnabled(true);
    downloadUpdateLabel->clear();
    newVersionLabel->setText(tr("connection error"));
}

void BaseOptionsDialog::onUpdateServerError() {
    checkForUpdatesButton->setEnabled(true);
    downloadUpdateLabel->clear();
    newVersionLabel->setText(tr("server error"));
}

// ---------------------------------------------------------------------------------------------------------
// OptionsDialog

OptionsDialog::OptionsDialog(QWidget* parent, int mode) : BaseOptionsDialog(parent, mode) {
    // Created before the performance tab is built. The base destructor deletes it.
    benchmark = new ZVBenchmark(kBenchmarkKind, true);
    createPerformanceTab(performanceTab, performanceTabLayout);

    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);

    zoomGroup = new QButtonGroup(generalTab);
    // The two groups split radio buttons that share generalTab into two separate choices, zoom and
    // theme.
    zoomGroup->setExclusive(true);
    zoomGroup->addButton(dontChangeZoomSizeRB);
    zoomGroup->addButton(autoZoomToFitRB);
    zoomGroup->addButton(fitWindowToFrameRB);
    themeGroup = new QButtonGroup(generalTab);
    themeGroup->setExclusive(true);
    themeGroup->addButton(normalBrightnessRB);
    themeGroup->addButton(reducedBrightnessRB);

    const BaseFiltrationTaskEditorForm* form = editorWindowOf(parentWidget());
    // Shown only when the editor was built with ShowScanTypeControl. With no editor, the box is
    // hidden.
    scanTypeGroupBox->setVisible(form &&
                                 (form->constructionFlags() & FiltrationTaskEditorForm::ShowScanTypeControl));

    profileEdit->setDialogCaption(tr("Select folder with device noise profiles"));
    profileEdit->browseButton()->setToolTip(tr("Select profile folder"));
    presetEdit->setDialogCaption(tr("Select folder with filter presets"));
    presetEdit->browseButton()->setToolTip(tr("Select preset folder"));

    connect(resetProfileDirButton, &QToolButton::clicked, this, &OptionsDialog::resetProfileDirButtonClick);
    connect(resetPresetDirButton, &QToolButton::clicked, this, &OptionsDialog::resetPresetDirButtonClick);
}

OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::showEvent(QShowEvent* event) {
    // A window restored from the task bar shows again: the edits not yet confirmed stay as they are.
    if (event->spontaneous()) return QDialog::showEvent(event);
    if (appOptions) updateControlsFromOptions(*appOptions);
    // The base showEvent that follows picks the tab by open mode, so General stays only in the
    // default mode.
    optionsPageControl->setCurrentWidget(generalTab);
    // Shown only with more than one logical processor.
    if (cpuGroupBox) cpuGroupBox->setVisible(processorTopology().logicalProcessorCount > 1);
    setControlsActive();
    BaseOptionsDialog::showEvent(event);
}

void OptionsDialog::updateControlsFromOptions(const BaseOptions& options) {
    BaseOptionsDialog::updateControlsFromOptions(options);
    const auto* zephra = dynamic_cast<const ZephraVideoOptions*>(&options);
    // Options of another type read as fitWindow false and askScanType true.
    const bool fitWindow = zephra && zephra->fitWindowToFrame;
    showHintsChBx->setChecked(options.showToolHints);
    // A theme value other than 0 or 1 leaves both theme buttons as they were.
    if (options.colorTheme == 0)
        normalBrightnessRB->setChecked(true);
    else if (options.colorTheme == 1)
        reducedBrightnessRB->setChecked(true);
    // Auto zoom wins when both flags are set, and saving then writes fitWindowToFrame as false.
    if (options.autoZoomToFit)
        autoZoomToFitRB->setChecked(true);
    else if (fitWindow)
        fitWindowToFrameRB->setChecked(true);
    else
        dontChangeZoomSizeRB->setChecked(true);
    const bool askScanType = !zephra || zephra->showScanTypeDialog;
    askScanTypeRB->setChecked(askScanType);
    doNotAskScanTypeRB->setChecked(!askScanType);
    putImage2ProfileChBx->setChecked(options.storeNModelImage);
    showWarningsChBx->setChecked(options.showProfilingWarnings);
}

void OptionsDialog::updateOptionsFromControls(BaseOptions& options) {
    BaseOptionsDialog::updateOptionsFromControls(options);
    options.showToolHints = showHintsChBx->isChecked();
    // Every theme other than "reduced" is saved as 0.
    options.colorTheme = reducedBrightnessRB->isChecked() ? 1 : 0;
    options.autoZoomToFit = autoZoomToFitRB->isChecked();
    if (auto* zephra = dynamic_cast<ZephraVideoOptions*>(&options)) {
        zephra->fitWindowToFrame = fitWindowToFrameRB->isChecked();
        zephra->showScanTypeDialog = askScanTypeRB->isChecked();
    }
    options.storeNModelImage = putImage2ProfileChBx->isChecked();
    options.showProfilingWarnings = showWarningsChBx->isChecked();
}

void OptionsDialog::setControlsActive() {
    BaseOptionsDialog::setControlsActive();
}

void OptionsDialog::okButtonClick() {
    BaseOptionsDialog::okButtonClick();
    // This check may already create folders. On a problem, the Folders tab comes to the front, the
    // dialog stays open and no option is written.
    const QString problem = DirEdit::validateDirs({profileEdit, presetEdit});
    if (!problem.isEmpty()) {
        optionsPageControl->setCurrentWidget(foldersTab);
        showInformation(problem);
        return;
    }
    // A running speed check sets the worker count and the GPU settings for its runs and puts back, when
    // it ends, those it found: it ends before the new ones are read and applied, or it would undo them.
    if (benchmarkRunner) benchmarkRunner->stop(true);
    if (appOptions) {
        updateOptionsFromControls(*appOptions);
        // Applied before saving. Without a settings store the options are applied but not kept,
        // and without appOptions the dialog closes having written nothing.
        appOptions->apply();
        if (userSettings) {
            appOptions->save(*userSettings);
            userSettings->sync();
        }
    }
    accept();
}

void OptionsDialog::resetProfileDirButtonClick() {
    // setDir also sends dirChanged. Without appPaths, nothing happens.
    if (appPaths) profileEdit->setDir(appPaths->profilesFolder);
}

void OptionsDialog::resetPresetDirButtonClick() {
    if (appPaths) presetEdit->setDir(appPaths->presetsFolder);
}

int OptionsDialog::helpTopicForCurrentTab() const {
    QWidget* tab = optionsPageControl->currentWidget();
    if (tab == generalTab) return kHelpTopicGeneral;
    if (tab == profilingTab) return kHelpTopicProfiling;
    if (tab == performanceTab) return kHelpTopicPerformance;
    if (tab == foldersTab) return kHelpTopicFolders;
    return 0; // the Defaults tab has no topic of its own
}

void OptionsDialog::onHelpShortcutActivated() {
    // F1 does nothing on the Defaults tab.
    if (helpTopicForCurrentTab() != 0) openHelpFile();
}
