// The base of the preview page's two "Filter Settings" panels (beginner and advanced). It owns what both
// share: the preset bar and the three tabs of its form, the road from the controls to the current preset
// variant's settings record with undo history (a slider drag becomes one entry), the undo and redo history
// menus, the view state (collapsed groups, selected tab) kept silently in the record, and the "Check Speed"
// measurement with a small cache of measured speeds.
//
// A subclass builds the rows of the three scroll areas and the General tab's Performance group
// (buildPerformanceGroup), installs its benchmark (installBenchmark), and implements saveGroupStates,
// updateSettingsFromControls and onEditorModeChanged. Its onPresetChanged override loads the controls from
// the current record with updatingControls set, passes the record to benchmark->setFilterSettings, fills
// speedSettingsEdit with speedSettingsText, and then calls PreviewPageSidePanel::onPresetChanged.
#pragma once

#include <QMap>
#include <QString>

#include <array>
#include <cstdint>

#include "profile/FilterSettings.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/preview/PreviewPageSidePanelForm.h"

class ActionsMenu;
class Benchmark;
class BenchmarkRunner;
class ContainerGroupBox;
class FileNameEditWithPopup;
class FlatPanelGroupBox;
class PreciseSlider;
class PresetVariant;
class PreviewPage;
class QLabel;
class QPushButton;
class QTextEdit;
class QTimer;
class SidePanelGroupBox;
class SidePanelScrollArea;
class ZITask;

// One measured speed: the key of the configuration and the text shown for it.
struct BenchmarkResultCacheEntry {
    uint32_t key = 0;
    QString text;
};

class PreviewPageSidePanel : public CommonSidePanel {
    Q_OBJECT

public:
    typedef bool Bool;

    static constexpr int kSpeedCacheSize = 64;
    static constexpr int kMaxHistoryMenuEntries = 19;
    static constexpr int kMeasureTimerIntervalMs = 100;

    explicit PreviewPageSidePanel(QWidget* parent);
    // Deletes the runner first (it stops and waits for a running measurement), then the benchmark.
    ~PreviewPageSidePanel() override;

    // Called by the page after construction; overrides call the base first.
    void connectFormSignals() override;

    // The preset name field of the preset bar.
    virtual FileNameEditWithPopup* presetNameEdit() const;

    // The form's widgets.
    Ui::previewPageSidePanel ui;

    // The scroll area of the current tab page (null when the current page is none of the three).
    SidePanelScrollArea* currentScrollArea() const;
    // The current variant of the panel's task (null without a task).
    PresetVariant* currentVariant() const;

    // Read access for the page and tests.
    ActionsMenu* undoHistoryMenu() const { return undoMenu; }
    ActionsMenu* redoHistoryMenu() const { return redoMenu; }
    BenchmarkRunner* runner() const { return benchmarkRunner; }
    Benchmark* benchmarkObject() const { return benchmark; }
    bool isMeasuring() const;
    // The key the speed cache files the current configuration under.
    uint32_t speedCacheKey() const;
    // The cached text of a key, searched from the newest entry back (empty when not found).
    QString cachedSpeedText(uint32_t key) const;

protected:
    // ---- What a subclass implements ----

    // Writes the collapsed flag of each of the panel's collapsible groups into its view-state byte.
    virtual void saveGroupStates(FilterSettings& settings) = 0;
    // Reads every control into the record; true when any field changed (use assignIfChanged).
    virtual bool updateSettingsFromControls(FilterSettings& settings) = 0;
    // Sets the collapsed state of the panel's groups from the record's view-state bytes. The base never
    // calls it; a subclass calls it while it loads its controls.
    virtual void restoreGroupStates(const FilterSettings& settings) { Q_UNUSED(settings); }

    // ---- Helpers for subclasses ----

    // assignIfChanged for int, float and bool fields (CommonSidePanel), and for the record's byte flags.
    using CommonSidePanel::assignIfChanged;
    static void assignIfChanged(uint8_t& field, bool value, bool& changed);
    static void assignIfChanged(uint8_t& field, int value, bool& changed);

    // Builds the General tab's "Performance" group into the scroll area's container: performanceGroup,
    // performanceContainer (with the given tool tip), Check Speed and Preferences... buttons, the progress
    // label, the settings text and the speed label; the buttons are connected.
    void buildPerformanceGroup(SidePanelScrollArea* area, QWidget* container,
                               const QString& containerToolTip);
    // Takes ownership of the panel's benchmark and makes it the runner's.
    void installBenchmark(Benchmark* newBenchmark);
    // The benchmark's settings table in HTML (without mix, edge smoothing and sharpening), "<br>", then
    // the options' processor-use text.
    QString speedSettingsText(bool brief) const;
    // Shows speedSettingsText(briefSpeedSettings) in speedSettingsEdit. The base calls it whenever the
    // benchmark takes a new configuration (settings, clip format), so the text never describes another.
    void refreshSpeedSettingsText();
    // The beginner panel shows the brief table.
    bool briefSpeedSettings = false;
    // Selects the tab byte 264 names (1 Spatial, 2 General, anything else Temporal).
    void selectTabFromSettings(const FilterSettings& settings);
    // Writes the pending drag's history entry when the record changed since the drag began.
    void commitPendingDrag();
    void updateScrollButtons(SidePanelScrollArea* area);
    void updatePresetPopupIcon();

    // ---- Rows a subclass wires to the value slots below ----

    // A slider and the label that shows its position as "N%" ("+N%" for a slider that goes negative).
    QMap<PreciseSlider*, QLabel*> sliderLabels;
    // An editable value label and the slider it sets.
    QMap<QLabel*, PreciseSlider*> labelSliders;

    // Set by a subclass around every load of controls from a record.
    bool updatingControls = false;

    // The page this panel belongs to, taken in connectFormSignals.
    PreviewPage* previewPage = nullptr;

    // The General tab's Performance group (buildPerformanceGroup fills these).
    FlatPanelGroupBox* performanceGroup = nullptr;
    ContainerGroupBox* performanceContainer = nullptr;
    QPushButton* checkSpeedButton = nullptr;
    QPushButton* preferencesButton = nullptr;
    QLabel* speedProgressLabel = nullptr;
    QTextEdit* speedSettingsEdit = nullptr;
    QLabel* speedLabel = nullptr;

    QTimer* measureTimer = nullptr;
    // Owned; set through installBenchmark.
    Benchmark* benchmark = nullptr;
    // Owned (child of the panel).
    BenchmarkRunner* benchmarkRunner = nullptr;

    ActionsMenu* undoMenu = nullptr;
    ActionsMenu* redoMenu = nullptr;

protected Q_SLOTS:
    void onSliderValueChanged(int sliderPosition);
    void onLabelValueEdited(int labelValue);
    void onPresetEditBeforeShowMenu(QString& rootFolder);
    void onTabsMenuRequested();
    void onTabIndexChanged();
    void onTaskChanged(ZITask* oldTask, ZITask* newTask) override;
    void onAfterTaskChanged() override;
    virtual void onEditorModeChanged() = 0;
    // A subclass loads its controls and then calls this.
    virtual void onPresetChanged(ZITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                                 Bool changedFlagChanged);
    void onPresetHistoryChanged(ZITask* task);
    void onUndoRedoActionHovered();
    void onUndoRedoActionTriggered();
    void onUndoRedoMenuAboutToHide();
    void updateFilterAndControlsState();
    void updateFilterFromControls();
    void onSliderReleased();
    void onScrollAvailabilityMayBeChanged();
    void onGroupBoxCollapsedStateChanged();
    void onGroupResetStarted(SidePanelGroupBox* groupBox);
    void onScrollAreaBeforeShowingContextMenu(Bool& presetDiffersFromDefault,
                                              Bool& defaultPresetIsProgramDefault);
    // Overrides call the base first.
    virtual void onStylistStyleChanged();
    void measureButtonClick();
    void optimizeButtonClick();
    void onMeasureTimerTimeout();
    void onBenchmarkMeasured(bool gpuErrorOccurred);
    void onBenchmarkStopped();
    // Stops a running measurement without waiting for it, configures the benchmark from the task (at
    // once, or when the stopped measurement has ended) and shows the cached speed of the configuration.
    void resetBenchmark();
    // Overrides call the base first.
    void updateControlsState() override;
    virtual void onOptionsChanged();

private:
    // Gives the benchmark the current record, the working image's format and the scan; only while the
    // runner is idle (the benchmark ignores setters while it runs).
    void configureBenchmark();
    void fillHistoryMenu(ActionsMenu* menu, bool undoList, const PresetVariant& variant);
    QList<SidePanelScrollArea*> scrollAreas() const;

    bool dragPending = false;
    FilterSettings settingsBeforeDrag{};
    QString pendingUndoText;
    QString pendingRedoText;
    // The texts of the drag's first step (they hold the value the drag started from).
    QString dragFirstUndoText;
    QString dragFirstRedoText;

    std::array<BenchmarkResultCacheEntry, kSpeedCacheSize> speedCache{};
    int64_t speedCacheNext = 0;
    // The key the running measurement was started under; its result is dropped when any configuration
    // change arrived since (measurementStale).
    uint32_t measuringKey = 0;
    bool measurementStale = false;
    // A configuration change arrived while a stopped measurement was still ending.
    bool benchmarkConfigurePending = false;
    // "Check Speed" came while a measurement was still ending: it starts once that one has stopped.
    bool restartPending = false;
};
