// The Preferences dialog: the modal dialog in which the user edits the options object (how the editor
// window opens, the colour theme, update checks, hints, the default profile and preset, profiling, the
// CPU and GPU use and the profile and preset folders). Nothing is stored until OK: then the options are
// taken from the controls, applied, saved to the user's settings store and the store is flushed.
// BaseOptionsDialog holds the form, the General, Defaults, Profiling and Folders logic, the Performance
// tab and the first half of the OK road; OptionsDialog adds the benchmark, the button groups, the folder
// editors' set-up, the folder validation and the saving. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <cstdint>

#include "core/GPUSettings.h"
#include "ui/preferences/OptionsDialogForm.h"
#include "ui/widgets/DPICapable.h"

class BaseOptions;
class BenchmarkRunner;
class PreciseSlider;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLayout;
class QPushButton;
class QRadioButton;
class QShortcut;
class QShowEvent;
class QWidget;
class UpdateChecker;
class ZVBenchmark;

class BaseOptionsDialog : public QDialog, public Ui::OptionsDialog, public DPIReady {
    Q_OBJECT

public:
    static constexpr int kMaxGpuRows = 16;
    static constexpr int kProgressIntervalMs = 100;
    static constexpr int kOptimizeDelayMs = 500;

    // openMode: 0 General, 1 Defaults, 2 Performance and the optimizer half a second after showing,
    // 3 Performance. The real parent is dialogParent(parent) with fall-back.
    BaseOptionsDialog(QWidget* parent, int openMode);
    ~BaseOptionsDialog() override;

    virtual void updateOptionsFromControls(BaseOptions& options);
    virtual void updateControlsFromOptions(const BaseOptions& options);

    void adjustToDpi(bool resizeSelf) override;

    int getOpenMode() const { return openMode; }

    // The editor's update checker while one exists (null: none). Every dialog built while it is set
    // shows its progress and connects to its results.
    static UpdateChecker* updateChecker();

    // ---- Performance tab (PerformanceTab.cpp) ----
    // Builds the tab into the page and its layout; called once by OptionsDialog after benchmark exists.
    void createPerformanceTab(QWidget* page, QLayout* layout);
    // A copy of the GPU layer's live settings with the device rows' flags and percents and the mode.
    GPUSettings gpuSettingsFromControls() const;

Q_SIGNALS:
    void performanceParamsChanged();

public Q_SLOTS:
    void profileLoadBtnClick();
    void selectProfile(QString fileName);
    void profileEditBeforeShowMenu(QString& rootFolder);
    // Performance tab slots (PerformanceTab.cpp).
    void gpuCheckboxClick();
    void gpuMemUsageSliderChange();
    void gpuHybridRBClick();
    void gpuLogButtonClicked();
    void cpuRBClick();
    void measureButtonClick();
    void detectBestCombinationButtonClick();
    void onProgressTimerTimeout();
    void onBenchmarkMeasured(bool gpuErrorOccurred);
    void onBenchmarkStopped();
    // Back to the dialog's own slots.
    void presetLoadBtnClick();
    void selectPreset(QString fileName);
    void presetEditBeforeShowMenu(QString& rootFolder);
    void checkForUpdatesButtonClick();
    void onUpdateCurrentVerUpToDate();
    void onUpdateNewVerAvailable(QString newAvailableVer, QString newVerDownloadURL);
    void onUpdateConnectionError(QString error);
    void onUpdateServerError();
    virtual void setControlsActive();
    virtual void onHelpShortcutActivated() = 0;
    virtual void okButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    // The size that holds the dialog whichever tab is current.
    QSize largestSizeHint();

    // The Performance tab's parts of the shared sequences (PerformanceTab.cpp). The store part returns
    // whether the core count or the GPU settings changed.
    void updatePerformanceControlsFromOptions(const BaseOptions& options);
    bool updatePerformanceOptionsFromControls(BaseOptions& options);
    void setPerformanceControlsActive();

public:
    // Public so that tests and the tab's code reach them as the form's widgets are reached.
    QShortcut* helpShortcut = nullptr;

    QRadioButton* cpuOnlyRB = nullptr;
    QRadioButton* gpuOnlyRB = nullptr;
    QRadioButton* gpuHybridRB = nullptr;
    QGroupBox* cpuGroupBox = nullptr;
    QLabel* numCoresLabel = nullptr;
    QComboBox* numCoresCombo = nullptr;
    QLabel* totalCoresLabel = nullptr;
    QGroupBox* gpuGroupBox = nullptr;
    QLabel* gpuDevicesLabel = nullptr;
    QPushButton* gpuLogButton = nullptr;
    QPushButton* measureButton = nullptr;
    QFrame* measureFrame = nullptr;
    QLabel* measureProgressLabel = nullptr;
    QLabel* measuredSpeedLabel = nullptr;
    QPushButton* detectBestCombinationButton = nullptr;

    int openMode = 0;
    QTimer progressTimer;

    QCheckBox* gpuCheckBoxes[kMaxGpuRows] = {};
    PreciseSlider* gpuMemUsageSliders[kMaxGpuRows] = {};
    QLabel* gpuMemUsageLabels[kMaxGpuRows] = {};
    QLabel* gpuMemUsageTextLabels[kMaxGpuRows] = {};

    int64_t controlsUpdateCounter = 0;
    bool gpuAvailable = false;
    ZVBenchmark* benchmark = nullptr;           // owned
    BenchmarkRunner* benchmarkRunner = nullptr; // owned

    QString profileFileName;
    QString presetFileName;

    // ---- Region for the Performance tab's own additions (written by its owner) ----
    // A device row's check-box text: free and total megabytes when the free amount is known, else the
    // total alone.
    static QString gpuDeviceText(const QString& name, int64_t totalBytes, int64_t freeBytes, bool freeKnown);
    // "(total 8 cores found: 4 physical, 4 virtual)"; the split only when the two counts differ.
    static QString totalCoresText(int64_t logical, int64_t physical);
    // Puts a search's winning combination into the controls: core count, mode radios and device check
    // boxes; the memory sliders keep their values and nothing is stored until OK.
    void applyBestCombination(const struct PerformanceSettings& best);
    // ---- End of the Performance tab's region ----

private:
    void setupFilePickers();
    void connectUpdateChecker();
    void showStoredUpdateStatus();
};

class OptionsDialog : public BaseOptionsDialog {
    Q_OBJECT

public:
    // The help topics by tab; the Defaults tab has none.
    static constexpr int kHelpTopicGeneral = 1310;
    static constexpr int kHelpTopicProfiling = 1330;
    static constexpr int kHelpTopicFolders = 1360;
    static constexpr int kHelpTopicPerformance = 1370;

    OptionsDialog(QWidget* parent, int openMode);
    ~OptionsDialog() override;

    void updateOptionsFromControls(BaseOptions& options) override;
    void updateControlsFromOptions(const BaseOptions& options) override;

    // The help topic F1 opens on the current tab, 0 for none.
    int helpTopicForCurrentTab() const;

    QButtonGroup* zoomGroup = nullptr;
    QButtonGroup* themeGroup = nullptr;

public Q_SLOTS:
    void resetProfileDirButtonClick();
    void resetPresetDirButtonClick();
    void setControlsActive() override;
    void onHelpShortcutActivated() override;
    void okButtonClick() override;

protected:
    void showEvent(QShowEvent* event) override;
};
