/*
 * Builds the Preferences dialog's form in code. setupUi creates a tab widget with five pages
 * (General, Defaults, Profiling, Performance and Folders), their widgets and layouts, and an
 * OK/Cancel button box below the tabs. It then calls retranslateUi to set every caption and
 * tooltip, chains the keyboard focus order and shows the first page. Each widget is kept in a
 * member of Ui::OptionsDialog, which the dialog classes in OptionsDialog.h inherit and reach
 * directly. The Performance page gets only an empty layout here. retranslateUi dereferences those
 * members, so it can only run after setupUi has created them.
 */
#include "ui/preferences/OptionsDialogForm.h"

#include <iterator>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/preferences/DirEdit.h"
#include "ui/widgets/FileNameEditWithPopup.h"
#include "ui/widgets/FlatGroupBox.h"

namespace Ui {

namespace {

// Returns the same typed pointer it was given, so a new widget can be created, named and stored in
// its member in one statement without a cast. The name is converted as Latin-1.
template <class T> T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The preferred size is 20 by 10, with a minimum horizontal policy and an expanding vertical one.
// Added last to a page, it takes up the spare height and keeps the controls packed at the top.
// Each call makes a new item, and the layout it is added to takes ownership.
QSpacerItem* verticalSpacer() {
    return new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

} // namespace

// Must run once, before any form member is used. Every widget is parented to the dialog, a group
// box or a page, and each page becomes a child of the tab widget when it is added.
void OptionsDialog::setupUi(QDialog* dialog) {
    dialog->setObjectName(QStringLiteral("OptionsDialog"));
    verticalLayout = new QVBoxLayout(dialog);
    optionsPageControl = named(new QTabWidget(dialog), "optionsPageControl");
    // With scroll buttons off, the tab bar's minimum width makes room for all five titles instead
    // of scrolling them, so the dialog grows to fit.
    optionsPageControl->setUsesScrollButtons(false);

    // ---- General ----
    generalTab = named(new QWidget(), "generalTab");
    // The page is created without a parent; addTab below reparents it to the tab widget, which
    // then owns it.
    auto* generalLayout = new QVBoxLayout(generalTab);
    autoFitLabel = named(new QLabel(generalTab), "autoFitLabel");
    // These three radio buttons share generalTab as their parent, so Qt's auto-exclusivity lets
    // only one of them be checked at a time.
    dontChangeZoomSizeRB = named(new QRadioButton(generalTab), "dontChangeZoomSizeRB");
    autoZoomToFitRB = named(new QRadioButton(generalTab), "autoZoomToFitRB");
    fitWindowToFrameRB = named(new QRadioButton(generalTab), "fitWindowToFrameRB");
    generalLayout->addWidget(autoFitLabel);
    generalLayout->addWidget(dontChangeZoomSizeRB);
    generalLayout->addWidget(autoZoomToFitRB);
    generalLayout->addWidget(fitWindowToFrameRB);

    // Untitled: a separator line above its controls.
    colorThemeGroupBox = named(new FlatGroupBox(generalTab), "colorThemeGroupBox");
    // The brightness radios below are children of the group box, not of the page. They therefore
    // form their own exclusive pair, apart from the three window-opening radios above.
    auto* themeLayout = new QVBoxLayout(colorThemeGroupBox);
    themeLayout->setContentsMargins(0, 0, 0, 0);
    colorThemeLabel = named(new QLabel(colorThemeGroupBox), "colorThemeLabel");
    normalBrightnessRB = named(new QRadioButton(colorThemeGroupBox), "normalBrightnessRB");
    reducedBrightnessRB = named(new QRadioButton(colorThemeGroupBox), "reducedBrightnessRB");
    themeLayout->addWidget(colorThemeLabel);
    themeLayout->addWidget(normalBrightnessRB);
    themeLayout->addWidget(reducedBrightnessRB);
    generalLayout->addWidget(colorThemeGroupBox);

    automaticUpdatesGroupBox = named(new FlatGroupBox(generalTab), "automaticUpdatesGroupBox");
    auto* updatesBoxLayout = new QVBoxLayout(automaticUpdatesGroupBox);
    updatesBoxLayout->setContentsMargins(0, 0, 0, 0);
    automaticUpdatesLabel = named(new QLabel(automaticUpdatesGroupBox), "automaticUpdatesLabel");
    updatesBoxLayout->addWidget(automaticUpdatesLabel);
    // This grid is created without a parent. The group box's layout takes it over when it is added
    // with addLayout further down. Row 0 holds the check box and the Check Now button; row 1 holds
    // the version panel and the download label.
    automaticUpdatesLayout = new QGridLayout();
    checkForUpdatesCheckBox = named(new QCheckBox(automaticUpdatesGroupBox), "checkForUpdatesCheckBox");
    checkForUpdatesButton = named(new QToolButton(automaticUpdatesGroupBox), "checkForUpdatesButton");
    updatesWidget = named(new QWidget(automaticUpdatesGroupBox), "updatesWidget");
    // A 2 by 2 grid: the installed version is on row 0 and the latest version on row 1, with each
    // caption in column 0 and its value in column 1. Zero margins keep it flush inside its grid
    // cell.
    auto* versionsLayout = new QGridLayout(updatesWidget);
    versionsLayout->setContentsMargins(0, 0, 0, 0);
    curVersionTextLabel = named(new QLabel(updatesWidget), "curVersionTextLabel");
    curVersionLabel = named(new QLabel(updatesWidget), "curVersionLabel");
    newVersionTextLabel = named(new QLabel(updatesWidget), "newVersionTextLabel");
    newVersionLabel = named(new QLabel(updatesWidget), "newVersionLabel");
    versionsLayout->addWidget(curVersionTextLabel, 0, 0);
    versionsLayout->addWidget(curVersionLabel, 0, 1);
    versionsLayout->addWidget(newVersionTextLabel, 1, 0);
    versionsLayout->addWidget(newVersionLabel, 1, 1);
    downloadUpdateLabel = named(new QLabel(automaticUpdatesGroupBox), "downloadUpdateLabel");
    downloadUpdateLabel->setAlignment(Qt::AlignCenter);
    // Combined with rich text, a link placed in this label opens through the desktop's URL handler
    // when clicked, instead of only emitting linkActivated. Neither the form nor retranslateUi
    // gives the label any text.
    downloadUpdateLabel->setOpenExternalLinks(true);
    downloadUpdateLabel->setTextFormat(Qt::RichText);
    automaticUpdatesLayout->addWidget(checkForUpdatesCheckBox, 0, 0);
    automaticUpdatesLayout->addWidget(checkForUpdatesButton, 0, 1);
    automaticUpdatesLayout->addWidget(updatesWidget, 1, 0);
    automaticUpdatesLayout->addWidget(downloadUpdateLabel, 1, 1);
    updatesBoxLayout->addLayout(automaticUpdatesLayout);
    generalLayout->addWidget(automaticUpdatesGroupBox);

    showHintsGroupBox = named(new FlatGroupBox(generalTab), "showHintsGroupBox");
    auto* hintsLayout = new QVBoxLayout(showHintsGroupBox);
    hintsLayout->setContentsMargins(0, 0, 0, 0);
    showHintsChBx = named(new QCheckBox(showHintsGroupBox), "showHintsChBx");
    hintsLayout->addWidget(showHintsChBx);
    generalLayout->addWidget(showHintsGroupBox);
    generalLayout->addItem(verticalSpacer());
    optionsPageControl->addTab(generalTab, QString());

    // ---- Defaults ----
    defaultsTab = named(new QWidget(), "defaultsTab");
    auto* defaultsLayout = new QVBoxLayout(defaultsTab);
    profileGroupBox = named(new QGroupBox(defaultsTab), "profileGroupBox");
    auto* profileLayout = new QGridLayout(profileGroupBox);
    doNotLoadProfileRB = named(new QRadioButton(profileGroupBox), "doNotLoadProfileRB");
    useSpecifiedProfileRB = named(new QRadioButton(profileGroupBox), "useSpecifiedProfileRB");
    profileLoadBtn = named(new QToolButton(profileGroupBox), "profileLoadBtn");
    profileNameEdit = named(new FileNameEditWithPopup(profileGroupBox), "profileNameEdit");
    autoFineTuneChBx = named(new QCheckBox(profileGroupBox), "autoFineTuneChBx");
    // The grid has three columns. The radios span all three, the browse button takes column 0, and
    // the name edit spans columns 1 and 2. The fine-tune check box sits under the edit, so it is
    // indented past the button.
    profileLayout->addWidget(doNotLoadProfileRB, 0, 0, 1, 3);
    profileLayout->addWidget(useSpecifiedProfileRB, 1, 0, 1, 3);
    profileLayout->addWidget(profileLoadBtn, 2, 0);
    profileLayout->addWidget(profileNameEdit, 2, 1, 1, 2);
    profileLayout->addWidget(autoFineTuneChBx, 3, 1, 1, 2);
    defaultsLayout->addWidget(profileGroupBox);

    presetGroupBox = named(new QGroupBox(defaultsTab), "presetGroupBox");
    auto* presetLayout = new QGridLayout(presetGroupBox);
    defaultPresetHintLabel = named(new QLabel(presetGroupBox), "defaultPresetHintLabel");
    defaultPresetHintLabel->setWordWrap(true);
    doNotLoadPresetRB = named(new QRadioButton(presetGroupBox), "doNotLoadPresetRB");
    loadLastUsedPresetRB = named(new QRadioButton(presetGroupBox), "loadLastUsedPresetRB");
    useSpecifiedPresetRB = named(new QRadioButton(presetGroupBox), "useSpecifiedPresetRB");
    presetLoadBtn = named(new QToolButton(presetGroupBox), "presetLoadBtn");
    presetNameEdit = named(new FileNameEditWithPopup(presetGroupBox), "presetNameEdit");
    // Same three-column scheme as the profile box, on rows 0 to 4. The hint label wraps, so its
    // long sentence grows the box in height rather than in width.
    presetLayout->addWidget(defaultPresetHintLabel, 0, 0, 1, 3);
    presetLayout->addWidget(doNotLoadPresetRB, 1, 0, 1, 3);
    presetLayout->addWidget(loadLastUsedPresetRB, 2, 0, 1, 3);
    presetLayout->addWidget(useSpecifiedPresetRB, 3, 0, 1, 3);
    presetLayout->addWidget(presetLoadBtn, 4, 0);
    presetLayout->addWidget(presetNameEdit, 4, 1, 1, 2);
    defaultsLayout->addWidget(presetGroupBox);

    scanTypeGroupBox = named(new QGroupBox(defaultsTab), "scanTypeGroupBox");
    auto* scanLayout = new QVBoxLayout(scanTypeGroupBox);
    // Parented to their own group box, these two radios form a separate exclusive pair.
    askScanTypeRB = named(new QRadioButton(scanTypeGroupBox), "askScanTypeRB");
    doNotAskScanTypeRB = named(new QRadioButton(scanTypeGroupBox), "doNotAskScanTypeRB");
    scanLayout->addWidget(askScanTypeRB);
    scanLayout->addWidget(doNotAskScanTypeRB);
    defaultsLayout->addWidget(scanTypeGroupBox);
    defaultsLayout->addItem(verticalSpacer());
    optionsPageControl->addTab(defaultsTab, QString());

    // ---- Profiling ----
    profilingTab = named(new QWidget(), "profilingTab");
    auto* profilingLayout = new QVBoxLayout(profilingTab);
    putImage2ProfileChBx = named(new QCheckBox(profilingTab), "putImage2ProfileChBx");
    showWarningsChBx = named(new QCheckBox(profilingTab), "showWarningsChBx");
    profilingLayout->addWidget(putImage2ProfileChBx);
    profilingLayout->addWidget(showWarningsChBx);
    profilingLayout->addItem(verticalSpacer());
    optionsPageControl->addTab(profilingTab, QString());

    // ---- Performance: filled at run time ----
    performanceTab = named(new QWidget(), "performanceTab");
    // The layout is named and stored in a member and left empty here. The header's
    // createPerformanceTab takes a page and a layout to build this tab's controls.
    performanceTabLayout = named(new QVBoxLayout(performanceTab), "performanceTabLayout");
    // Pages are added in a fixed order, which fixes their indexes: General 0, Defaults 1,
    // Profiling 2, Performance 3, Folders 4. The openMode values in the header (0 General, 1
    // Defaults, 2 and 3 Performance) match these positions.
    optionsPageControl->addTab(performanceTab, QString());

    // ---- Folders ----
    foldersTab = named(new QWidget(), "foldersTab");
    auto* foldersLayout = new QVBoxLayout(foldersTab);
    profileFolderGroupBox = named(new QGroupBox(foldersTab), "profileFolderGroupBox");
    // A single row: the folder editor takes the width and the Reset button sits at its right.
    auto* profileFolderLayout = new QHBoxLayout(profileFolderGroupBox);
    profileEdit = named(new DirEdit(profileFolderGroupBox), "profileEdit");
    resetProfileDirButton = named(new QToolButton(profileFolderGroupBox), "resetProfileDirButton");
    profileFolderLayout->addWidget(profileEdit);
    profileFolderLayout->addWidget(resetProfileDirButton);
    foldersLayout->addWidget(profileFolderGroupBox);

    presetFolderGroupBox = named(new QGroupBox(foldersTab), "presetFolderGroupBox");
    // Row 0 holds the folder editor and its Reset button. Row 1 holds the show-description check
    // box, which spans both columns.
    auto* presetFolderLayout = new QGridLayout(presetFolderGroupBox);
    presetEdit = named(new DirEdit(presetFolderGroupBox), "presetEdit");
    resetPresetDirButton = named(new QToolButton(presetFolderGroupBox), "resetPresetDirButton");
    showPresetInfoCheckBox = named(new QCheckBox(presetFolderGroupBox), "showPresetInfoCheckBox");
    presetFolderLayout->addWidget(presetEdit, 0, 0);
    presetFolderLayout->addWidget(resetPresetDirButton, 0, 1);
    presetFolderLayout->addWidget(showPresetInfoCheckBox, 1, 0, 1, 2);
    foldersLayout->addWidget(presetFolderGroupBox);

    foldersHistoryGroupBox = named(new QGroupBox(foldersTab), "foldersHistoryGroupBox");
    auto* historyLayout = new QGridLayout(foldersHistoryGroupBox);
    independentImProfPresChBx = named(new QCheckBox(foldersHistoryGroupBox), "independentImProfPresChBx");
    independentLoadSaveCheckBox = named(new QCheckBox(foldersHistoryGroupBox), "independentLoadSaveCheckBox");
    historyLayout->addWidget(independentImProfPresChBx, 0, 0);
    historyLayout->addWidget(independentLoadSaveCheckBox, 1, 0);
    foldersLayout->addWidget(foldersHistoryGroupBox);
    foldersLayout->addItem(verticalSpacer());
    optionsPageControl->addTab(foldersTab, QString());

    verticalLayout->addWidget(optionsPageControl);
    buttonBox = named(new QDialogButtonBox(dialog), "buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    // The button box carries only the OK and Cancel standard buttons, laid out horizontally under
    // the tab widget.
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    verticalLayout->addWidget(buttonBox);

    // This call has to come after every widget above exists, because retranslateUi sets text on
    // all of them without null checks.
    retranslateUi(dialog);

    // The focus chain is built from consecutive pairs. With 27 entries the loop below makes 26
    // setTabOrder calls, each placing order[i] right after order[i - 1]. The chain runs across all
    // pages in tab order, then to the button box and ends on the tab bar. The name edits, folder
    // editors and version panel are not in the list.
    QWidget* order[] = {dontChangeZoomSizeRB,
                        autoZoomToFitRB,
                        fitWindowToFrameRB,
                        normalBrightnessRB,
                        reducedBrightnessRB,
                        checkForUpdatesCheckBox,
                        checkForUpdatesButton,
                        showHintsChBx,
                        doNotLoadProfileRB,
                        useSpecifiedProfileRB,
                        profileLoadBtn,
                        autoFineTuneChBx,
                        doNotLoadPresetRB,
                        loadLastUsedPresetRB,
                        useSpecifiedPresetRB,
                        presetLoadBtn,
                        askScanTypeRB,
                        doNotAskScanTypeRB,
                        putImage2ProfileChBx,
                        showWarningsChBx,
                        resetProfileDirButton,
                        resetPresetDirButton,
                        showPresetInfoCheckBox,
                        independentImProfPresChBx,
                        independentLoadSaveCheckBox,
                        buttonBox,
                        optionsPageControl};
    // Starting at 1 keeps order[i - 1] in range. A list of one entry would make no call at all.
    for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

    // The dialog opens on General. Showing any other page requires changing the current index
    // after setupUi returns.
    optionsPageControl->setCurrentIndex(0);
}

// The lambda fixes the translation context to "OptionsDialog" for every string. When no
// translation is loaded, QCoreApplication::translate returns the source text, so the English
// captions below are shown. Calling this function again re-applies all texts from whatever
// translators are installed at that moment.
void OptionsDialog::retranslateUi(QDialog* dialog) {
    auto tr = [](const char* text) { return QCoreApplication::translate("OptionsDialog", text); };
    dialog->setWindowTitle(tr("Preferences"));

    // Each title is found with indexOf on the page object, not by a fixed index, so it stays
    // correct if pages are reordered in setupUi.
    optionsPageControl->setTabText(optionsPageControl->indexOf(generalTab), tr("General"));
    optionsPageControl->setTabText(optionsPageControl->indexOf(defaultsTab), tr("Defaults"));
    optionsPageControl->setTabText(optionsPageControl->indexOf(profilingTab), tr("Profiling"));
    optionsPageControl->setTabText(optionsPageControl->indexOf(performanceTab), tr("Performance"));
    optionsPageControl->setTabText(optionsPageControl->indexOf(foldersTab), tr("Folders"));

    autoFitLabel->setText(tr("On opening plug-in window:"));
    dontChangeZoomSizeRB->setText(tr("Do not change viewer zoom and window size"));
    dontChangeZoomSizeRB->setToolTip(
        tr("Do not adjust zoom and window size when Preferences dialog is opened"));
    autoZoomToFitRB->setText(tr("Adjust viewer zoom to fit frame to window"));
    autoZoomToFitRB->setToolTip(
        tr("Automatically adjust zoom when Preferences dialog is opened to make the frame fit in window"));
    fitWindowToFrameRB->setText(tr("Adjust window size to accommodate whole frame"));
    fitWindowToFrameRB->setToolTip(tr("Automatically adjust window size when Preferences dialog is opened to "
                                      "make the frame fit in window"));
    colorThemeLabel->setText(tr("Color theme:"));
    normalBrightnessRB->setText(tr("Normal brightness"));
    normalBrightnessRB->setToolTip(tr("Use standard application colors in user interface"));
    reducedBrightnessRB->setText(tr("Reduced brightness"));
    reducedBrightnessRB->setToolTip(tr("Reduce brightness of the user interface elements"));
    automaticUpdatesLabel->setText(tr("Updates:"));
    checkForUpdatesCheckBox->setText(tr("Periodically check for software updates"));
    // The embedded newline splits the tooltip into two lines.
    checkForUpdatesCheckBox->setToolTip(tr("Periodically check for software updates.\nUpdated versions, when "
                                           "available, will be displayed here and in the main menu."));
    checkForUpdatesButton->setText(tr("Check Now"));
    curVersionTextLabel->setText(tr("Installed version:"));
    // The version value labels get only tooltips here. Their displayed text is left empty by the
    // form.
    curVersionLabel->setToolTip(tr("Currently running version of Zephra Video"));
    newVersionTextLabel->setText(tr("Latest available version:"));
    newVersionLabel->setToolTip(tr("Latest verson of Zephra Video available for download"));
    showHintsChBx->setText(tr("Show hints over interface controls"));
    showHintsChBx->setToolTip(tr("Show hints when mouse is placed over Zephra Video controls"));

    profileGroupBox->setTitle(tr("Default Device Noise Profile"));
    profileGroupBox->setToolTip(
        tr("Select how Zephra Video must prepare a noise profile when the filter is added to a new clip"));
    doNotLoadProfileRB->setText(tr("Do not prepare noise profile automatically"));
    doNotLoadProfileRB->setToolTip(tr("Do nothing to automatically prepare a profile\n\nYou will need to "
                                      "manually load or build noise profile for the clip"));
    useSpecifiedProfileRB->setText(tr("Use specified default profile:"));
    useSpecifiedProfileRB->setToolTip(tr("Use the profile specified below\n\nUseful when all clips have been "
                                         "produced by the same device working in the same or similar device "
                                         "modes"));
    // The browse buttons show a translatable ellipsis, so a translation can replace it.
    profileLoadBtn->setText(tr("..."));
    profileLoadBtn->setToolTip(tr(
        "Select the device noise profile to be loaded by default when Zephra Video is added to a new clip"));
    // The name edit gets only a tooltip. The file name it shows is not set by the form.
    profileNameEdit->setToolTip(tr("The device noise profile loaded by default"));
    autoFineTuneChBx->setText(tr("Auto fine-tune"));
    autoFineTuneChBx->setToolTip(tr(
        "Auto fine-tune the loaded noise profile using the current frame\n\nThis provides higher accuracy if "
        "the current frame contains flat featureless areas suitable for fine-tuning.\nWhen using this option "
        "please find a suitable frame and only then add Zephra Video to the clip."));
    presetGroupBox->setTitle(tr("Default Filter Preset"));
    presetGroupBox->setToolTip(tr("The filter preset to be used by default when Zephra Video is added to a "
                                  "clip or filter settings are reset."));
    defaultPresetHintLabel->setText(
        tr("This preset will be used when Zephra Video is added to a clip or filter settings are reset."));
    doNotLoadPresetRB->setText(tr("Program's default settings"));
    doNotLoadPresetRB->setToolTip(tr("Filter settings pre-programmed in Zephra Video by default"));
    loadLastUsedPresetRB->setText(tr("Last used preset"));
    loadLastUsedPresetRB->setToolTip(
        tr("Filter settings that you used in the previous Zephra Video session"));
    useSpecifiedPresetRB->setText(tr("Specified custom preset:"));
    useSpecifiedPresetRB->setToolTip(tr("Filter preset specified below"));
    presetLoadBtn->setText(tr("..."));
    presetLoadBtn->setToolTip(tr("Select a custom filter preset to be used as default"));
    presetNameEdit->setToolTip(tr("The custom filter preset to be used as default"));
    scanTypeGroupBox->setTitle(tr("Default Video Scan Type"));
    scanTypeGroupBox->setToolTip(tr("The scan type to be used when Zephra Video is added to a clip."));
    askScanTypeRB->setText(tr("Ask every time a new instance of filter is added to video"));
    askScanTypeRB->setToolTip(
        tr("Always ask which scan type to use when a new instance of Zephra Video is added to a clip."));
    doNotAskScanTypeRB->setText(tr("Do not ask, remember scan type used last time"));
    doNotAskScanTypeRB->setToolTip(tr("Do not ask every time, instead assume the scan type used last time."));

    putImage2ProfileChBx->setText(tr("Save noise samples in profiles (*.dnp files)"));
    // The trailing space inside the tooltip string is part of the translation key. Any translation
    // must match it exactly, or the source text is shown instead.
    putImage2ProfileChBx->setToolTip(
        tr("Save analyzed frame area in *.dnp file to easily re-build the profile "
           "when necessary\n(e.g., when a new version of the software is "
           "available) "));
    showWarningsChBx->setText(tr("Show warnings about selected frame areas"));
    showWarningsChBx->setToolTip(
        tr("Show warnings about selected frame areas during profiling\n(warnings about "
           "clipping, non-uniformity, small size)"));

    profileFolderGroupBox->setTitle(tr("Profile Folder"));
    // Only the folder editors' tooltips are set. The folder paths they show are not filled in by
    // the form.
    profileEdit->setToolTip(tr("Folder used by Zephra Video to store device noise profiles"));
    resetProfileDirButton->setText(tr("Reset"));
    resetProfileDirButton->setToolTip(tr("Reset profile folder to default Zephra Video profile folder"));
    presetFolderGroupBox->setTitle(tr("Preset Folder"));
    presetEdit->setToolTip(tr("Folder used by Zephra Video to store noise filter presets"));
    resetPresetDirButton->setText(tr("Reset"));
    resetPresetDirButton->setToolTip(tr("Reset preset folder to default Zephra Video preset folder"));
    showPresetInfoCheckBox->setText(tr("Show preset description on load"));
    showPresetInfoCheckBox->setToolTip(tr("Display description of loaded preset, when available"));
    foldersHistoryGroupBox->setTitle(tr("Folder History"));
    // The text and the tooltip of this check box are the same source string, so one translation
    // entry covers both.
    independentImProfPresChBx->setText(tr("Use independent folders for profiles and presets"));
    independentImProfPresChBx->setToolTip(tr("Use independent folders for profiles and presets"));
    independentLoadSaveCheckBox->setText(tr("Use independent load and save folders"));
    independentLoadSaveCheckBox->setToolTip(tr("Use two independent folders for loading and saving files"));
}

} // namespace Ui
