// The filter preview page's settings panel in the beginner editor mode: ten settings only (temporal filter
// with radius and dust and scratches, spatial filter with the luminance amount and the overall noise level,
// sharpening with three amounts). It keeps the current preset within what it shows: entering beginner
// mode resets every hidden field to the default preset's value as one undoable step, and a preset that
// needs hidden fields while in beginner mode switches the editor to advanced mode instead. GUI thread only.
#pragma once

#include "profile/FilterSettings.h"
#include "ui/preview/PreviewPageSidePanel.h"

class CollapsibleGroupBox;
class FileNameEditWithPopup;
class FixedPosSlider;
class FlatPanelGroupBox;
class LabeledSlider;
class ZITask;

class PreviewPageSimpleSidePanel : public PreviewPageSidePanel {
    Q_OBJECT

public:
    typedef bool Bool;

    explicit PreviewPageSimpleSidePanel(QWidget* parent);
    ~PreviewPageSimpleSidePanel() override;

    void connectFormSignals() override;
    FileNameEditWithPopup* presetNameEdit() const override;

    // converted = current with every hidden field taken from defaults; true when any byte differs. Bytes
    // are compared, so a NaN field equal to the default's bits counts as converted and the conversion of a
    // converted record is always a no-op.
    static bool convertToBeginnerSettings(const FilterSettings& current, const FilterSettings& defaults,
                                          FilterSettings& converted);
    // The same on the task's current record against the default preset in use (false without a task).
    bool convertToBeginnerSettings(FilterSettings& converted) const;

    FlatPanelGroupBox* temporalFilterGroup = nullptr;
    LabeledSlider* radiusSlider = nullptr;
    CollapsibleGroupBox* dustAndScratchesGroup = nullptr;
    FlatPanelGroupBox* spatialFilterGroup = nullptr;
    CollapsibleGroupBox* noiseReductionAmountGroup = nullptr;
    CollapsibleGroupBox* noiseLevelGroup = nullptr;
    CollapsibleGroupBox* sharpeningGroup = nullptr;
    FixedPosSlider* luminanceAmountSlider = nullptr;
    FixedPosSlider* overallNoiseLevelSlider = nullptr;
    FixedPosSlider* fineSharpeningSlider = nullptr;
    FixedPosSlider* mediumSharpeningSlider = nullptr;
    FixedPosSlider* largeSharpeningSlider = nullptr;

public Q_SLOTS:
    void updateControlsState() override;
    void onPresetChanged(ZITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                         Bool changedFlagChanged) override;
    void onEditorModeChanged() override;

protected:
    void saveGroupStates(FilterSettings& settings) override;
    bool updateSettingsFromControls(FilterSettings& settings) override;
    void restoreGroupStates(const FilterSettings& settings) override;

private:
    void buildTemporalTab();
    void buildSpatialTab();
    void buildGeneralTab();
    void loadControls(const FilterSettings& settings);
    bool inBeginnerMode() const;

    // Set while this panel writes its own conversion: the presetChanged it causes must not be taken for
    // a preset that needs advanced mode.
    bool converting_ = false;
};
