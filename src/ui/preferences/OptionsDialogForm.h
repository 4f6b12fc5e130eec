// The Preferences dialog's form, built in code: the tab widget with the General, Defaults, Profiling,
// Performance (filled at run time) and Folders pages over the OK/Cancel button box.
#pragma once

// Only forward declarations are made here and no Qt header is included, so any file that calls
// methods on these members has to include the widget headers itself; the class only stores
// pointers.
class DirEdit;
class FileNameEditWithPopup;
class FlatGroupBox;
class QCheckBox;
class QDialog;
class QDialogButtonBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QRadioButton;
class QTabWidget;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace Ui {

// Holds one raw pointer per control of the form, each null by default. setupUi assigns them, and
// until it has run every member reads as nullptr, so code that touches the widgets must come after
// that call.
class OptionsDialog {
public:
    QVBoxLayout* verticalLayout = nullptr;
    QTabWidget* optionsPageControl = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    // The pointers are grouped by page in tab order, and each group opens with the page widget
    // followed by the controls on that page.
    QWidget* generalTab = nullptr;
    QLabel* autoFitLabel = nullptr;
    QRadioButton* dontChangeZoomSizeRB = nullptr;
    QRadioButton* autoZoomToFitRB = nullptr;
    QRadioButton* fitWindowToFrameRB = nullptr;
    FlatGroupBox* colorThemeGroupBox = nullptr;
    QLabel* colorThemeLabel = nullptr;
    QRadioButton* normalBrightnessRB = nullptr;
    QRadioButton* reducedBrightnessRB = nullptr;
    FlatGroupBox* automaticUpdatesGroupBox = nullptr;
    QLabel* automaticUpdatesLabel = nullptr;
    QGridLayout* automaticUpdatesLayout = nullptr;
    QCheckBox* checkForUpdatesCheckBox = nullptr;
    QToolButton* checkForUpdatesButton = nullptr;
    QWidget* updatesWidget = nullptr;
    QLabel* curVersionTextLabel = nullptr;
    QLabel* curVersionLabel = nullptr;
    QLabel* newVersionTextLabel = nullptr;
    QLabel* newVersionLabel = nullptr;
    QLabel* downloadUpdateLabel = nullptr;
    FlatGroupBox* showHintsGroupBox = nullptr;
    QCheckBox* showHintsChBx = nullptr;

    QWidget* defaultsTab = nullptr;
    QGroupBox* profileGroupBox = nullptr;
    QRadioButton* doNotLoadProfileRB = nullptr;
    QRadioButton* useSpecifiedProfileRB = nullptr;
    QToolButton* profileLoadBtn = nullptr;
    FileNameEditWithPopup* profileNameEdit = nullptr;
    QCheckBox* autoFineTuneChBx = nullptr;
    QGroupBox* presetGroupBox = nullptr;
    QLabel* defaultPresetHintLabel = nullptr;
    QRadioButton* doNotLoadPresetRB = nullptr;
    QRadioButton* loadLastUsedPresetRB = nullptr;
    QRadioButton* useSpecifiedPresetRB = nullptr;
    QToolButton* presetLoadBtn = nullptr;
    FileNameEditWithPopup* presetNameEdit = nullptr;
    QGroupBox* scanTypeGroupBox = nullptr;
    QRadioButton* askScanTypeRB = nullptr;
    QRadioButton* doNotAskScanTypeRB = nullptr;

    QWidget* profilingTab = nullptr;
    QCheckBox* putImage2ProfileChBx = nullptr;
    QCheckBox* showWarningsChBx = nullptr;

    // The Performance page is left for createPerformanceTab, which takes a page and a layout. If
    // it is handed a box layout such as performanceTabLayout, it adds its rows straight into it;
    // any other layout gets one holder widget with its own column.
    QWidget* performanceTab = nullptr;
    QVBoxLayout* performanceTabLayout = nullptr;

    QWidget* foldersTab = nullptr;
    QGroupBox* profileFolderGroupBox = nullptr;
    DirEdit* profileEdit = nullptr;
    QToolButton* resetProfileDirButton = nullptr;
    QGroupBox* presetFolderGroupBox = nullptr;
    DirEdit* presetEdit = nullptr;
    QToolButton* resetPresetDirButton = nullptr;
    QCheckBox* showPresetInfoCheckBox = nullptr;
    QGroupBox* foldersHistoryGroupBox = nullptr;
    QCheckBox* independentImProfPresChBx = nullptr;
    QCheckBox* independentLoadSaveCheckBox = nullptr;

    // Widgets, texts, tool tips and tab order; the General tab is current.
    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

} // namespace Ui
