// The filter preview page's settings panel in the advanced editor mode: every adjustable field of the
// filter record as a control on the "Temporal", "Spatial" and "General" tabs, the viewer-mode menus its
// channel and frequency icons open, and the rules that keep the controls and the current preset in step
// while a tuning assist runs. GUI thread only.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <cstdint>

#include "profile/FilterSettings.h"
#include "ui/preview/PreviewPageSidePanel.h"

class ActionsMenu;
class BaseParamTranslator;
class CollapsibleGroupBox;
class ContainerGroupBox;
class DoubleClickableLabel;
class EditableLabel;
class FixedPosSlider;
class FlatPanelGroupBox;
class LabeledCheckBox;
class LabeledSlider;
class LinkLabel;
class MenuButton;
class QLabel;
class QMouseEvent;
class SidePanelGroupBox;
class SidePanelScrollArea;
class ZITask;
template <class T> class ParamTranslator;

// One slider row: caption (null on a title-row slider), icon (null without one), slider, value label.
struct SliderRowControls {
    QLabel* caption = nullptr;
    DoubleClickableLabel* icon = nullptr;
    FixedPosSlider* slider = nullptr;
    EditableLabel* value = nullptr;
};

// The "Temporal" tab, in tree order.
struct TemporalTabControls {
    FlatPanelGroupBox* temporalFilterGroup = nullptr; // switch: Enable Temporal Filter
    ContainerGroupBox* qualityContainer = nullptr;
    MenuButton* qualityCombo = nullptr;
    QLabel* qualityCaption = nullptr;
    ContainerGroupBox* radiusContainer = nullptr;
    LabeledSlider* radiusSlider = nullptr;
    CollapsibleGroupBox* advancedGroup = nullptr;
    CollapsibleGroupBox* noiseLevelAssistGroup = nullptr; // Begin/Finish: Noise Level Tuning Assist
    QLabel* noiseLevelAssistHint = nullptr;
    SliderRowControls noiseLevel;
    SliderRowControls amount;
    CollapsibleGroupBox* dustGroup = nullptr; // check box: Dust and Scratches
    MenuButton* dustModeCombo = nullptr;
    QLabel* dustModeCaption = nullptr;
    ContainerGroupBox* dustWarningContainer = nullptr;
    QLabel* dustWarningLabel = nullptr;
    SliderRowControls dustThreshold;
    SliderRowControls dustAmount;
    CollapsibleGroupBox* slowShutterGroup = nullptr;       // check box: Slow Shutter
    CollapsibleGroupBox* slowShutterAssistGroup = nullptr; // Begin/Finish: Slow Shutter Tuning Assist
    QLabel* slowShutterAssistHint = nullptr;
    QLabel* estimatedFrameRateCaption = nullptr;
    QLabel* estimatedFrameRateValue = nullptr;
    MenuButton* slowShutterModeCombo = nullptr;
    QLabel* slowShutterModeCaption = nullptr;
    ContainerGroupBox* frameRateContainer = nullptr; // the Frame Rate row and the information label
    SliderRowControls frameRate;
    QLabel* frameRateInfoLabel = nullptr;
    ContainerGroupBox* slowShutterWarningContainer = nullptr;
    QLabel* slowShutterWarningLabel = nullptr;
    ContainerGroupBox* adaptContainer = nullptr;
    LabeledCheckBox* adaptCheckBox = nullptr;
    LinkLabel* adaptCaption = nullptr;
};

// The "Spatial" tab (built by buildSpatialTab).
struct SpatialTabControls {
    FlatPanelGroupBox* spatialFilterGroup = nullptr; // switch: Enable Spatial Filter
    ContainerGroupBox* qualityContainer = nullptr;
    MenuButton* qualityCombo = nullptr;
    QLabel* qualityCaption = nullptr;
    CollapsibleGroupBox* reductionGroup = nullptr; // "Noise Reduction Amount"
    SliderRowControls luminanceReduction;
    CollapsibleGroupBox* chrominanceGroup = nullptr;
    SliderRowControls crReduction;
    SliderRowControls cbReduction;
    CollapsibleGroupBox* reductionFrequenciesGroup = nullptr;
    SliderRowControls reductionFrequencies[5];        // High, Mid, Low, Very Low, Ultra Low
    CollapsibleGroupBox* filterAssistGroup = nullptr; // Begin/Finish: Filter Tuning Assist
    QLabel* filterAssistHint = nullptr;
    SliderRowControls assistAmount;
    CollapsibleGroupBox* noiseLevelGroup = nullptr;
    SliderRowControls overallNoiseLevel; // in the "Noise Level" title row, no caption
    SliderRowControls luminanceNoiseLevel;
    SliderRowControls crNoiseLevel;
    SliderRowControls cbNoiseLevel;
    CollapsibleGroupBox* noiseLevelFrequenciesGroup = nullptr;
    SliderRowControls noiseLevelFrequencies[5];
    CollapsibleGroupBox* artifactGroup = nullptr; // check box: Artifact Removal
    SliderRowControls dots;
    SliderRowControls lines;
    CollapsibleGroupBox* artifactFrequenciesGroup = nullptr;
    SliderRowControls artifactFrequencies[3];          // High, Mid, Low
    CollapsibleGroupBox* edgeSmoothingGroup = nullptr; // check box: Edge Smoothing
    SliderRowControls edgeSmoothing[3];
    CollapsibleGroupBox* sharpeningGroup = nullptr; // check box: Sharpening
    SliderRowControls sharpeningFrequencies[3];
    CollapsibleGroupBox* sharpeningChannelsGroup = nullptr;
    SliderRowControls luminanceSharpening;
    SliderRowControls crSharpening;
    SliderRowControls cbSharpening;
    LabeledCheckBox* preventOverSharpening = nullptr;
    LinkLabel* preventOverSharpeningCaption = nullptr;
    // Every slider row of the tab with the record field it edits, in tree order.
    QList<QPair<FixedPosSlider*, float FilterSettings::*>> sliderFields;
};

// The "General" tab, in tree order; the "Performance" group's widgets are the base's.
struct GeneralTabControls {
    FlatPanelGroupBox* mixWithOriginalGroup = nullptr; // switch: Mix with Original
    CollapsibleGroupBox* mixGroup = nullptr;
    SliderRowControls mix; // in the "Mix" title row, no caption
    SliderRowControls luminanceMix;
    SliderRowControls crMix;
    SliderRowControls cbMix;
};

// Which viewer-mode menu an icon label opens.
enum class IconMenuKind { None, Luminance, Cr, Cb, Frequency };

// One collapse-state byte of the record: the tab (0 Temporal, 1 Spatial, 2 General), the group's title
// path as the group-reset texts write it (outer titles first, " > " between; matched against the end of
// the full path) and the byte offset.
struct CollapseByteEntry {
    int tab;
    const char* path;
    int offset;
};

// The Frame Rate slider's fixed positions: {0, 10, 30, 70, 90} with the unique-frame shares of repeat
// patterns of up to five frames, in percent, sorted and without duplicates.
QList<int> frameRateFixedPositions();

// --- Pure helpers of the spatial tab and the synchronisation (declared below this line) ---

// The tuning assists a record (or the switches showing it) has running.
struct TuningAssistStates {
    bool noiseLevel = false;  // Enable Temporal Filter and Noise Level Tuning Assist
    bool slowShutter = false; // Enable Temporal Filter, Slow Shutter and Slow Shutter Tuning Assist
    bool filter = false;      // Enable Spatial Filter and Filter Tuning Assist
    bool temporal() const { return noiseLevel || slowShutter; }
};
TuningAssistStates tuningAssistStates(const FilterSettings& s);

// Which switch fields the current write of the controls changed.
struct AssistSwitchChanges {
    bool temporalFilter = false;    // Enable Temporal Filter
    bool noiseLevelAssist = false;  // Noise Level Tuning Assist
    bool slowShutter = false;       // Slow Shutter
    bool slowShutterAssist = false; // Slow Shutter Tuning Assist
};

// While an assist runs, some controls show stand-in values; those must not reach the record. Neither may
// they on the write that starts or ends an assist, or that switches off the filter an assist belongs to
// (the controls still show what the old state displayed).
struct AssistWritePlan {
    bool noiseLevelAssistChanged = false;  // the switch changed, or the assist ended with its filter
    bool slowShutterAssistChanged = false; // likewise for the slow shutter assist
    bool writeTemporalAmount = false;
    bool writeSpatial = false;
};
// s holds the switch fields as just written from the controls.
AssistWritePlan assistWritePlan(const FilterSettings& s, const AssistSwitchChanges& changed);
// Whether the reduction amounts are written (s: Filter Tuning Assist as just written; its change flag).
bool writesReductionAmounts(const FilterSettings& s, bool filterAssistChanged);

// Tabs usable while assists run: Temporal, Spatial, General.
std::array<bool, 3> settingsTabsEnabled(const TuningAssistStates& states);

// The information under the Frame Rate slider for a Slow Shutter Frame Rate (share of unique frames).
QString frameRateInfoText(float frameRate);

// Whether a radius warning shows: the filter on and the radius below what it needs.
bool radiusWarningNeeded(bool filterOn, int radius, int requiredRadius);

// The spatial quality combo's default: the default record's mode, shown as one of the combo's two entries
// (a stored "Highest" reads as High) without touching the record.
ParamTranslator<int32_t>* makeSpatialQualityModeTranslator(int32_t* field);

// --- end of pure helpers ---

class PreviewPageAdvancedSidePanel : public PreviewPageSidePanel {
    Q_OBJECT

public:
    explicit PreviewPageAdvancedSidePanel(QWidget* parent);
    ~PreviewPageAdvancedSidePanel() override;

    void connectFormSignals() override;
    void saveGroupStates(FilterSettings& settings) override;
    bool updateSettingsFromControls(FilterSettings& settings) override;
    void restoreGroupStates(const FilterSettings& settings) override;
    void updateTuningAssistHighlight(bool slowShutterAssist, bool noiseLevelAssist, bool filterAssist,
                                     bool force);

    // The 17 collapse-state bytes, in the order of the panel's tabs.
    static const std::array<CollapseByteEntry, 17>& collapseByteTable();
    // Each table entry's group as built, with its byte offset; entries whose group is missing are left
    // out. Resolved once after construction.
    const QList<QPair<CollapsibleGroupBox*, int>>& collapseGroups() const { return collapseGroups_; }
    // The group whose title path ends with path on the given tab (null when none).
    CollapsibleGroupBox* findCollapsibleGroup(int tab, const QString& path) const;
    // The scroll area of tab 0, 1 or 2 (null otherwise).
    SidePanelScrollArea* tabScrollArea(int tab) const;
    // The content widget of tab 0, 1 or 2, made on first use (null for another tab).
    QWidget* tabContent(int tab);

    // Marks an icon label as opening the given viewer-mode menu (pointing cursor, clickable).
    void registerIconMenu(DoubleClickableLabel* label, IconMenuKind kind);
    static IconMenuKind iconMenuKind(DoubleClickableLabel* label);

    TemporalTabControls temporal;
    SpatialTabControls spatial;
    GeneralTabControls general;

    // Combo bindings to the default record, owned here and deleted before the base's destructor runs.
    ParamTranslator<uint32_t>* temporalQualityTranslator = nullptr;
    ParamTranslator<uint32_t>* dustModeTranslator = nullptr;
    ParamTranslator<uint32_t>* slowShutterDetectionTranslator = nullptr;
    ParamTranslator<int32_t>* spatialQualityTranslator = nullptr; // made by buildSpatialTab

    ActionsMenu* frequencyViewMenu = nullptr;
    ActionsMenu* luminanceViewMenu = nullptr;
    ActionsMenu* crViewMenu = nullptr;
    ActionsMenu* cbViewMenu = nullptr;

public Q_SLOTS:
    void onIconLabelReleased(DoubleClickableLabel* label, QMouseEvent* e);
    void onQualityLinkActivated();
    void updateControlsState() override;
    void onEditorModeChanged() override;
    void onPresetChanged(ZITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                         Bool changedFlagChanged) override;
    void onStylistStyleChanged() override;

private:
    void buildTemporalTab();
    void buildSpatialTab();
    void buildGeneralTab();
    void buildViewerModeMenus();
    void resolveCollapseGroups();
    // Shows or hides the colour-only entries of the menus for a monochrome working image.
    void showColourEntries(bool colour);
    bool workingImageIsMono() const;

    QList<QPair<CollapsibleGroupBox*, int>> collapseGroups_;
};
