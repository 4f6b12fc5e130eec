// Keeping the advanced panel and the current preset in step: loading the controls from the record,
// writing them back, the collapsed groups, and the rules that disable, size and colour controls while a
// tuning assist runs, by the slow shutter detection mode and for a monochrome frame.
#include <QLabel>
#include <QPalette>
#include <QTabBar>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

#include "app/ZITask.h"
#include "image/Image.h"
#include "profile/PresetVariant.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preview/PreviewPageAdvancedSidePanel.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/ParamTranslator.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/TabWidgets.h"

// ---------------------------------------------------------------------------------------------------------
// Pure rules

TuningAssistStates tuningAssistStates(const FilterSettings& s) {
    // Each assist counts as running only while its own filter is on, and the slow shutter assist
    // also needs slow shutter on. With enableTemporalFilter 0 and noiseLevelTuningAssist 1,
    // noiseLevel is false although the record still holds the assist flag.
    TuningAssistStates a;
    a.noiseLevel = s.enableTemporalFilter && s.noiseLevelTuningAssist;
    a.slowShutter = s.enableTemporalFilter && s.slowShutter && s.slowShutterTuningAssist;
    a.filter = s.enableSpatialFilter && s.filterTuningAssist;
    return a;
}

// Decides which parts of the record updateSettingsFromControls may write back. It reads s after
// the four switches have already been copied from the controls, and changed tells which of those
// switches moved in this pass.
AssistWritePlan assistWritePlan(const FilterSettings& s, const AssistSwitchChanges& changed) {
    AssistWritePlan p;
    // Switching the temporal filter off ends a running assist as surely as its own switch does.
    p.noiseLevelAssistChanged =
        changed.noiseLevelAssist ||
        (s.noiseLevelTuningAssist && !s.enableTemporalFilter && changed.temporalFilter);
    // The slow shutter assist also counts as changed when its flag stays set but slow shutter was
    // just switched off, or slow shutter stays on and the temporal filter was just switched off.
    // Example: temporal filter switched off with slowShutter 1 and slowShutterTuningAssist 1 gives
    // true.
    p.slowShutterAssistChanged =
        changed.slowShutterAssist ||
        (s.slowShutterTuningAssist && ((!s.slowShutter && changed.slowShutter) ||
                                       (s.slowShutter && !s.enableTemporalFilter && changed.temporalFilter)));
    // The temporal amount is held back while either assist flag is set, even with the temporal
    // filter off, and in the pass where an assist ends. The spatial block is held back only while
    // an assist actually runs or has just changed. Example: temporal filter off,
    // noiseLevelTuningAssist 1, nothing switched: writeTemporalAmount false, writeSpatial true.
    p.writeTemporalAmount = !(s.slowShutter && s.slowShutterTuningAssist) && !p.slowShutterAssistChanged &&
                            !s.noiseLevelTuningAssist && !p.noiseLevelAssistChanged;
    const bool slowAssistRuns = s.enableTemporalFilter && s.slowShutter && s.slowShutterTuningAssist;
    const bool noiseAssistRuns = s.enableTemporalFilter && s.noiseLevelTuningAssist;
    p.writeSpatial =
        !slowAssistRuns && !p.slowShutterAssistChanged && !noiseAssistRuns && !p.noiseLevelAssistChanged;
    return p;
}

// s.filterTuningAssist is already the value just read from the switch. The amounts are skipped
// both while the assist is on and in the pass that turns it off, because the sliders still hold
// the assist values then.
bool writesReductionAmounts(const FilterSettings& s, bool filterAssistChanged) {
    return !s.filterTuningAssist && !filterAssistChanged;
}

// Index 0 is disabled while the filter assist runs, index 1 while a temporal assist runs, and
// index 2 while either runs. The highlight code treats tab 0 as the Temporal title, so each assist
// leaves only its own tab usable.
std::array<bool, 3> settingsTabsEnabled(const TuningAssistStates& a) {
    return {!a.filter, !a.temporal(), !a.filter && !a.temporal()};
}

QString frameRateInfoText(float frameRate) {
    // Only exactly 0 and exactly 1 get their own wording; every other share, including values just
    // off those, goes through the percentage.
    if (frameRate == 0.0f) return PreviewPageAdvancedSidePanel::tr("Zero speed, all frames are the same");
    if (frameRate == 1.0f) return PreviewPageAdvancedSidePanel::tr("Full speed, no repeated frames");
    // Out-of-range or NaN shares (from a damaged preset) are clamped before the conversion.
    float repeated = (1.0f - frameRate) * 100.0f + 0.5f;
    // Adding 0.5 and truncating rounds to the nearest percent. Example: 0.75 gives 25.5, shown as
    // 25%; 0.333 gives 67.2, shown as 67%; 1.2 gives -19.5, clamped to 0%.
    repeated = std::isnan(repeated) ? 0.0f : std::clamp(repeated, 0.0f, 100.0f);
    return PreviewPageAdvancedSidePanel::tr("Reduced speed, ") + QString::number(int(std::trunc(repeated))) +
           PreviewPageAdvancedSidePanel::tr("% of repeated frames");
}

// A radius equal to the required one needs no warning, and a switched-off filter never warns.
bool radiusWarningNeeded(bool filterOn, int radius, int requiredRadius) {
    return filterOn && radius < requiredRadius;
}

// ---------------------------------------------------------------------------------------------------------
// Helpers

namespace {

// A slider shows its field snapped to the step; reading it back untouched must give the stored value, not
// the snapped one, or any other edit would silently rewrite every off-grid field of the preset. The loaded
// value and position ride on the slider (its storedFloatValue is the scroll area's default).
const char* const kLoadedPositionProperty = "zcLoadedPrecise";
const char* const kLoadedValueProperty = "zcLoadedValue";

// The position is recorded after setFloatValue, so it is the snapped position the slider actually
// shows. This is the position sliderValue compares against later.
void loadSlider(FixedPosSlider* slider, float value) {
    if (!slider) return;
    slider->setFloatValue(value);
    slider->setProperty(kLoadedValueProperty, double(value));
    slider->setProperty(kLoadedPositionProperty, slider->preciseValue());
}

// Example: 0.333 loaded on a 0.01 grid shows as 0.33. Left there, or moved away and back to the
// same position, the slider reads back 0.333. At any other position it reads the slider's own
// value. A slider that never went through loadSlider has no property and always reads its own
// value.
float sliderValue(const FixedPosSlider* slider) {
    const QVariant position = slider->property(kLoadedPositionProperty);
    if (position.isValid() && position.toInt() == slider->preciseValue())
        return float(slider->property(kLoadedValueProperty).toDouble());
    return slider->floatValue();
}

// Only an actual difference marks the record changed, so an untouched slider leaves both the field
// and the flag alone.
void assignSlider(float& field, const FixedPosSlider* slider, bool& changed) {
    if (!slider) return;
    const float v = sliderValue(slider);
    // A NaN written back over itself is no change (NaN never equals itself).
    if (field != v && !(std::isnan(field) && std::isnan(v))) {
        field = v;
        changed = true;
    }
}

// The field is stored as 0 or 1. A stored nonzero value other than 1 under a checked group is
// rewritten to 1 and counts as a change.
void assignFlag(uint8_t& field, const SidePanelGroupBox* group, bool& changed) {
    if (!group) return;
    const uint8_t v = group->isChecked() ? 1 : 0;
    if (field != v) {
        field = v;
        changed = true;
    }
}

// The code is converted to the field's type as it stands. An equal code after conversion is no
// change.
template <class T> void assignCode(T& field, const MenuButton* combo, bool& changed) {
    if (!combo) return;
    const int code = combo->currentActionCode(0);
    if (code < 0) return; // nothing current yet
    if (field != T(code)) {
        field = T(code);
        changed = true;
    }
}

void setCombo(MenuButton* combo, int code) {
    if (combo) combo->setCurrentAction(code, 0);
}

void setChecked(SidePanelGroupBox* group, bool on) {
    if (group) group->setChecked(on);
}

// A group that does not exist reads as off, so the shown assist states treat it as switched off.
bool isOn(const SidePanelGroupBox* group) {
    return group && group->isChecked();
}

// Only the members that exist are collected, in caption, icon, slider, value order.
QList<QWidget*> rowWidgets(const SliderRowControls& row) {
    QList<QWidget*> widgets;
    for (QWidget* w : {static_cast<QWidget*>(row.caption), static_cast<QWidget*>(row.icon),
                       static_cast<QWidget*>(row.slider), static_cast<QWidget*>(row.value)})
        if (w) widgets.append(w);
    return widgets;
}

// The reason pointer is only an identity. onPresetChanged passes the assist group whose state it
// applies, and updateControlsState passes the panel itself.
void setRowEnabled(SidePanelGroupBox* group, const SliderRowControls& row, const void* reason, bool enabled) {
    if (group) group->setControlsEnabled(rowWidgets(row), reason, enabled);
}

void setContents(SidePanelGroupBox* group, const void* reason, bool enabled) {
    if (group) group->setContentsEnabled(reason, enabled, true);
}

void setSwitch(SidePanelGroupBox* group, const void* reason, bool enabled) {
    if (group) group->setHeaderControlsEnabled(reason, enabled);
}

// The height that shows a label of a container whole: its top plus its height.
int labelBottom(const QLabel* label) {
    return label ? label->y() + label->height() : 0;
}

// A height of 0 collapses the container. A needed warning gets exactly enough height to show its
// label whole.
void showWarning(ContainerGroupBox* container, QLabel* label, bool needed) {
    if (!container) return;
    container->hide();
    container->setGroupHeight(needed ? labelBottom(label) : 0);
    container->show();
}

// Whether the Temporal and Spatial tab titles carry the accent colour now, kept on the tab widget itself:
// a later editor window in the same process starts uncoloured whatever the last one showed.
const char* const kHighlightedTabsProperty = "zcHighlightedTabs";

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Controls from settings

void PreviewPageAdvancedSidePanel::onPresetChanged(ZITask* task, Bool dataChanged, Bool nameChanged,
                                                   Bool loadedFromFile, Bool changedFlagChanged) {
    // The controls are reloaded from the record only when its data changed. The base handler runs
    // after that. The assist locks and highlights are then recomputed on every call from what the
    // switches now show, not from the record.
    PresetVariant* variant = currentVariant();
    if (dataChanged && variant) {
        const FilterSettings r = variant->currentSettings();
        BaseFiltrationTaskEditorForm* form = editorForm();
        TemporalTabControls& t = temporal;
        SpatialTabControls& sp = spatial;
        // Raised for the whole reload, including the group and tab restore at its end, as
        // onEditorModeChanged does for its restore.
        updatingControls = true;

        setChecked(t.temporalFilterGroup, r.enableTemporalFilter);
        setCombo(t.qualityCombo, int(r.temporalQualityMode));
        // The slider shows the amount in effect, computed by FilterSettings. While an assist holds
        // it, updateSettingsFromControls does not write this value back.
        loadSlider(t.amount.slider, FilterSettings::effectiveTemporalAmount(r));
        if (t.radiusSlider) t.radiusSlider->setValue(r.radius);
        setChecked(t.noiseLevelAssistGroup, r.noiseLevelTuningAssist);
        loadSlider(t.noiseLevel.slider, r.temporalNoiseLevel);
        if (t.adaptCheckBox) t.adaptCheckBox->setChecked(r.adaptToChangingNoise);
        setChecked(t.dustGroup, r.dustAndScratches);
        setCombo(t.dustModeCombo, int(r.dustAndScratchesMode));
        loadSlider(t.dustThreshold.slider, r.dustAndScratchesThreshold);
        loadSlider(t.dustAmount.slider, r.dustAndScratchesAmount);

        // Without an editor form there is no required radius to compare, so no warning is shown.
        showWarning(t.dustWarningContainer, t.dustWarningLabel,
                    form && radiusWarningNeeded(r.dustAndScratches, r.radius,
                                                form->requiredRadiusForDustAndScratches(r)));

        setChecked(t.slowShutterGroup, r.slowShutter);
        setChecked(t.slowShutterAssistGroup, r.slowShutterTuningAssist);
        setCombo(t.slowShutterModeCombo, int(r.slowShutterDetection));
        loadSlider(t.frameRate.slider, r.slowShutterFrameRate);
        // The form's estimate is shown as a whole percent, for example 40 as "40%".
        if (t.estimatedFrameRateValue && form)
            t.estimatedFrameRateValue->setText(QString::number(form->estimatedFrameRatePercent()) +
                                               QStringLiteral("%"));
        showWarning(t.slowShutterWarningContainer, t.slowShutterWarningLabel,
                    form &&
                        radiusWarningNeeded(r.slowShutter, r.radius, form->requiredRadiusForSlowShutter(r)));

        // Any detection mode other than 0 collapses the frame rate info. Mode 0 fills in the text
        // first, so the label's size is current when the height is taken from it.
        // updateControlsState enables the frame rate row under the same mode-0 rule.
        if (t.frameRateContainer) {
            t.frameRateContainer->hide();
            if (r.slowShutterDetection != 0) {
                t.frameRateContainer->setGroupHeight(0);
            } else {
                if (t.frameRateInfoLabel)
                    t.frameRateInfoLabel->setText(frameRateInfoText(r.slowShutterFrameRate));
                t.frameRateContainer->setGroupHeight(labelBottom(t.frameRateInfoLabel));
            }
            t.frameRateContainer->show();
        }

        // While a temporal assist runs, the spatial filter works with the fixed assist record, and the
        // controls show what is in effect.
        const FilterSettings& q = tuningAssistStates(r).temporal() ? TuningAssistFilterSettings : r;
        // The quality combo and the overall noise level still take their values from r through the
        // effective helpers, so they can differ from q.
        setChecked(sp.spatialFilterGroup, q.enableSpatialFilter);
        setCombo(sp.qualityCombo, FilterSettings::effectiveSpatialQualityMode(r));
        setChecked(sp.filterAssistGroup, q.filterTuningAssist);
        // Each entry pairs a slider with a member pointer, so one list serves both this load and
        // the write-back loop.
        for (const auto& [slider, field] : sp.sliderFields) loadSlider(slider, q.*field);
        loadSlider(sp.overallNoiseLevel.slider, FilterSettings::effectiveOverallNoiseLevel(r));
        // With the assist on, the three reduction sliders show the assist amount and the frequency
        // sliders show 1.0. These are the values read back untouched, which is why the write-back
        // skips the reductions while the assist is on or has just ended.
        if (q.filterTuningAssist) {
            for (FixedPosSlider* s :
                 {sp.luminanceReduction.slider, sp.crReduction.slider, sp.cbReduction.slider})
                loadSlider(s, q.tuneAssistAmount);
            for (const SliderRowControls& row : sp.reductionFrequencies) loadSlider(row.slider, 1.0f);
        }
        setChecked(sp.artifactGroup, q.artifactRemoval);
        setChecked(sp.edgeSmoothingGroup, q.edgeSmoothing);
        setChecked(sp.sharpeningGroup, q.sharpening);
        if (sp.preventOverSharpening) sp.preventOverSharpening->setChecked(q.preventOverSharpening);

        GeneralTabControls& g = general;
        setChecked(g.mixWithOriginalGroup, r.mixWithOriginal);
        loadSlider(g.mix.slider, r.mixWithOriginalAmount);
        loadSlider(g.luminanceMix.slider, r.luminanceMixWithOriginalAmount);
        loadSlider(g.crMix.slider, r.crMixWithOriginalAmount);
        loadSlider(g.cbMix.slider, r.cbMixWithOriginalAmount);

        restoreGroupStates(r);
        selectTabFromSettings(r);
        updatingControls = false;
    }

    // The base handler runs after the controls are loaded and before the locks below read them.
    PreviewPageSidePanel::onPresetChanged(task, dataChanged, nameChanged, loadedFromFile, changedFlagChanged);

    // Read from the switches rather than the record. While a temporal assist runs, the spatial
    // switches show the assist record, so shown.filter follows that record, not the preset.
    TuningAssistStates shown;
    shown.noiseLevel = isOn(temporal.temporalFilterGroup) && isOn(temporal.noiseLevelAssistGroup);
    shown.slowShutter = isOn(temporal.temporalFilterGroup) && isOn(temporal.slowShutterGroup) &&
                        isOn(temporal.slowShutterAssistGroup);
    shown.filter = isOn(spatial.spatialFilterGroup) && isOn(spatial.filterAssistGroup);
    // Not forced: group palettes are always set, but the tab sheet is rewritten only when its two
    // bits change.
    updateTuningAssistHighlight(shown.slowShutter, shown.noiseLevel, shown.filter, false);

    TemporalTabControls& t = temporal;
    {
        // The noise level assist locks the quality, radius and amount controls and the dust, slow
        // shutter and adapt contents, but leaves the slow shutter switch alone.
        const void* reason = t.noiseLevelAssistGroup;
        const bool enabled = !shown.noiseLevel;
        setSwitch(t.temporalFilterGroup, reason, enabled);
        setContents(t.qualityContainer, reason, enabled);
        setContents(t.radiusContainer, reason, enabled);
        setRowEnabled(t.advancedGroup, t.amount, reason, enabled);
        setContents(t.dustGroup, reason, enabled);
        setContents(t.slowShutterGroup, reason, enabled);
        setContents(t.adaptContainer, reason, enabled);
    }
    {
        // The slow shutter assist locks the whole advanced group and the slow shutter switch but
        // not the radius, which stays adjustable and is highlighted for this assist.
        const void* reason = t.slowShutterAssistGroup;
        const bool enabled = !shown.slowShutter;
        setSwitch(t.temporalFilterGroup, reason, enabled);
        setContents(t.qualityContainer, reason, enabled);
        setContents(t.advancedGroup, reason, enabled);
        setContents(t.dustGroup, reason, enabled);
        setContents(t.adaptContainer, reason, enabled);
        setSwitch(t.slowShutterGroup, reason, enabled);
    }
    {
        const void* reason = spatial.filterAssistGroup;
        const bool enabled = !shown.filter;
        setSwitch(spatial.spatialFilterGroup, reason, enabled);
        setContents(spatial.reductionGroup, reason, enabled);
        setContents(spatial.sharpeningGroup, reason, enabled);
    }
    if (QTabWidget* tabs = ui.filterSettingsTabs) {
        const std::array<bool, 3> enabled = settingsTabsEnabled(shown);
        // Stops at three entries or at the tab count, whichever is smaller.
        for (int i = 0; i < 3 && i < tabs->count(); ++i) tabs->setTabEnabled(i, enabled[size_t(i)]);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Settings from controls

bool PreviewPageAdvancedSidePanel::updateSettingsFromControls(FilterSettings& s) {
    // The assist switches are gathered into switched rather than changed, so the plan can tell
    // which of them moved in this pass. They are folded into changed once the plan is made.
    const TemporalTabControls& t = temporal;
    const SpatialTabControls& sp = spatial;
    const GeneralTabControls& g = general;
    bool changed = false;
    AssistSwitchChanges switched;

    assignFlag(s.enableTemporalFilter, t.temporalFilterGroup, switched.temporalFilter);
    assignCode(s.temporalQualityMode, t.qualityCombo, changed);
    if (t.radiusSlider) assignIfChanged(s.radius, t.radiusSlider->value(), changed);
    assignFlag(s.noiseLevelTuningAssist, t.noiseLevelAssistGroup, switched.noiseLevelAssist);
    assignSlider(s.temporalNoiseLevel, t.noiseLevel.slider, changed);
    assignFlag(s.dustAndScratches, t.dustGroup, changed);
    assignCode(s.dustAndScratchesMode, t.dustModeCombo, changed);
    assignSlider(s.dustAndScratchesThreshold, t.dustThreshold.slider, changed);
    assignSlider(s.dustAndScratchesAmount, t.dustAmount.slider, changed);
    assignFlag(s.slowShutter, t.slowShutterGroup, switched.slowShutter);
    assignFlag(s.slowShutterTuningAssist, t.slowShutterAssistGroup, switched.slowShutterAssist);

    // All four switches are assigned above, so the plan sees their new values. Moving any of them
    // below this call would plan from the old value. Example: turning the temporal filter off
    // while noiseLevelTuningAssist is 1 sets noiseLevelAssistChanged and holds back the amount and
    // the spatial block.
    const AssistWritePlan plan = assistWritePlan(s, switched);
    changed = changed || switched.temporalFilter || switched.slowShutter || plan.noiseLevelAssistChanged ||
              plan.slowShutterAssistChanged;

    // Skipped while an assist holds the amount: the slider shows the effective amount, which would
    // otherwise replace the stored one.
    if (plan.writeTemporalAmount) assignSlider(s.temporalFilterAmount, t.amount.slider, changed);
    assignCode(s.slowShutterDetection, t.slowShutterModeCombo, changed);
    assignSlider(s.slowShutterFrameRate, t.frameRate.slider, changed);
    if (t.adaptCheckBox) assignIfChanged(s.adaptToChangingNoise, t.adaptCheckBox->isChecked(), changed);

    // While a temporal assist runs, the spatial controls show the assist record. Writing them
    // would copy that record into the preset.
    if (plan.writeSpatial) {
        assignFlag(s.enableSpatialFilter, sp.spatialFilterGroup, changed);
        assignCode(s.spatialQualityMode, sp.qualityCombo, changed);
        // Kept apart so the reduction check can see the assist switching off in this pass, when
        // filterTuningAssist alone already reads 0.
        bool filterAssistChanged = false;
        assignFlag(s.filterTuningAssist, sp.filterAssistGroup, filterAssistChanged);
        changed = changed || filterAssistChanged;
        const bool reductions = writesReductionAmounts(s, filterAssistChanged);
        // The three reduction amounts and the five frequency sliders, all of which hold assist
        // values while the filter assist is shown.
        const FixedPosSlider* reductionSliders[8] = {sp.luminanceReduction.slider,
                                                     sp.crReduction.slider,
                                                     sp.cbReduction.slider,
                                                     sp.reductionFrequencies[0].slider,
                                                     sp.reductionFrequencies[1].slider,
                                                     sp.reductionFrequencies[2].slider,
                                                     sp.reductionFrequencies[3].slider,
                                                     sp.reductionFrequencies[4].slider};
        for (const auto& [slider, field] : sp.sliderFields) {
            // Left to the unconditional write below, so it is assigned exactly once per pass.
            if (slider == sp.overallNoiseLevel.slider) continue;
            const bool isReduction = std::find(std::begin(reductionSliders), std::end(reductionSliders),
                                               slider) != std::end(reductionSliders);
            // Example: the filter assist just switched off makes reductions false. The sliders'
            // assist amount and 1.0 then stay out of the stored reductions until the next reload
            // refills them.
            if (isReduction && !reductions) continue;
            assignSlider(s.*field, slider, changed);
        }
        assignFlag(s.artifactRemoval, sp.artifactGroup, changed);
        assignFlag(s.edgeSmoothing, sp.edgeSmoothingGroup, changed);
        assignFlag(s.sharpening, sp.sharpeningGroup, changed);
        if (sp.preventOverSharpening)
            assignIfChanged(s.preventOverSharpening, sp.preventOverSharpening->isChecked(), changed);
    }
    // Never skipped: while the noise level assist runs the title slider shows the Temporal Noise Level,
    // so ending the assist keeps the tuned level as the overall one.
    assignSlider(s.overallNoiseLevel, sp.overallNoiseLevel.slider, changed);

    // The General tab is never affected by an assist and is always written.
    assignFlag(s.mixWithOriginal, g.mixWithOriginalGroup, changed);
    assignSlider(s.mixWithOriginalAmount, g.mix.slider, changed);
    assignSlider(s.luminanceMixWithOriginalAmount, g.luminanceMix.slider, changed);
    assignSlider(s.crMixWithOriginalAmount, g.crMix.slider, changed);
    assignSlider(s.cbMixWithOriginalAmount, g.cbMix.slider, changed);
    return changed;
}

// ---------------------------------------------------------------------------------------------------------
// Group states, control states, mode, options and theme

void PreviewPageAdvancedSidePanel::saveGroupStates(FilterSettings& settings) {
    // Each registered group writes 1 if collapsed and 0 if not, at its own byte offset in the
    // record's raw bytes. restoreGroupStates reads any nonzero byte there as collapsed.
    for (const auto& [group, offset] : collapseGroups_) settings.bytes()[offset] = group->collapsed ? 1 : 0;
}

void PreviewPageAdvancedSidePanel::restoreGroupStates(const FilterSettings& settings) {
    for (const auto& [group, offset] : collapseGroups_) group->setCollapsed(settings.bytes()[offset] != 0);
}

// With no variant the frame rate row counts as manual and stays enabled. A mono working image
// disables every Cr and Cb row and the chrominance contents, all under the panel's own reason.
void PreviewPageAdvancedSidePanel::updateControlsState() {
    PreviewPageSidePanel::updateControlsState();
    PresetVariant* variant = currentVariant();
    const bool manual = !variant || variant->currentSettings().slowShutterDetection == 0;
    setRowEnabled(temporal.frameRateContainer, temporal.frameRate, this, manual);

    const bool colour = !workingImageIsMono();
    setRowEnabled(spatial.noiseLevelGroup, spatial.crNoiseLevel, this, colour);
    setRowEnabled(spatial.noiseLevelGroup, spatial.cbNoiseLevel, this, colour);
    setRowEnabled(spatial.sharpeningChannelsGroup, spatial.crSharpening, this, colour);
    setRowEnabled(spatial.sharpeningChannelsGroup, spatial.cbSharpening, this, colour);
    setRowEnabled(general.mixGroup, general.crMix, this, colour);
    setRowEnabled(general.mixGroup, general.cbMix, this, colour);
    setContents(spatial.chrominanceGroup, this, colour);
}

// Unlike onPresetChanged, the tab is selected after the flag is lowered, and no controls other
// than the groups are reloaded.
void PreviewPageAdvancedSidePanel::onEditorModeChanged() {
    PresetVariant* variant = currentVariant();
    if (!variant) return;
    const FilterSettings r = variant->currentSettings();
    // Restoring the groups must not store them back.
    updatingControls = true;
    restoreGroupStates(r);
    updatingControls = false;
    selectTabFromSettings(r);
}

// Forced, and taken from the record rather than the switches, so the accent of the new style is
// applied even when the assist states have not changed.
void PreviewPageAdvancedSidePanel::onStylistStyleChanged() {
    PreviewPageSidePanel::onStylistStyleChanged();
    PresetVariant* variant = currentVariant();
    const TuningAssistStates a =
        variant ? tuningAssistStates(variant->currentSettings()) : TuningAssistStates{};
    updateTuningAssistHighlight(a.slowShutter, a.noiseLevel, a.filter, true);
}

void PreviewPageAdvancedSidePanel::updateTuningAssistHighlight(bool slowShutterAssist, bool noiseLevelAssist,
                                                               bool filterAssist, bool force) {
    // Without a stylist the accent is the panel's plain palette.
    QPalette accent = palette();
    if (ApplicationStylist* stylist = applicationStylist()) stylist->applyAccentLabelPalette(accent);

    const std::pair<SidePanelGroupBox*, bool> groups[] = {
        {temporal.temporalFilterGroup, noiseLevelAssist || slowShutterAssist},
        {spatial.spatialFilterGroup, filterAssist},
        {temporal.radiusContainer, slowShutterAssist},
        {temporal.advancedGroup, noiseLevelAssist},
        {temporal.slowShutterGroup, slowShutterAssist},
        {spatial.qualityContainer, filterAssist},
        {spatial.filterAssistGroup, filterAssist},
        {spatial.noiseLevelGroup, filterAssist},
        {spatial.artifactGroup, filterAssist},
        {spatial.edgeSmoothingGroup, filterAssist},
    };
    for (const auto& [group, on] : groups) {
        if (!group) continue;
        // With force, each group is first reset, and then takes the accent again if its assist is
        // on.
        if (force) group->restoreTextPalette();
        if (on)
            group->applyTextPalette(accent);
        else
            group->restoreTextPalette();
    }

    QTabWidget* tabs = ui.filterSettingsTabs;
    if (!tabs) return;
    const bool wanted[2] = {noiseLevelAssist || slowShutterAssist, filterAssist};
    // A tab widget that never got the property reads 0, so a new editor starts with both titles
    // uncoloured.
    const int shown = tabs->property(kHighlightedTabsProperty).toInt(); // bit 0 Temporal, bit 1 Spatial
    const QString colourName = accent.color(QPalette::Active, QPalette::WindowText).name();
    // Example: noise level assist on and filter assist off gives 1, so only the Temporal title is
    // coloured.
    const int now = (wanted[0] ? 1 : 0) | (wanted[1] ? 2 : 0);
    // A style change keeps the same bits but needs the new colour, which is why it forces this
    // far.
    if (!force && now == shown) return;
    // The sheet always states both titles: writing only the one that changed would drop the other's colour.
    QString sheet;
    for (int i = 0; i < 2; ++i) {
        // With three tabs, the middle selector matches only the Spatial title.
        const QString selector =
            i == 0 ? QStringLiteral("QTabBar::tab:first{") : QStringLiteral("QTabBar::tab:!first:!last{");
        // A title that is not wanted gets an empty rule, which leaves it in its default colour.
        sheet += wanted[i] ? selector + QStringLiteral(" color: %1; }").arg(colourName)
                           : selector + QStringLiteral(" }");
    }
    // The bits are stored with the sheet, so the next unforced call compares against what is
    // actually shown.
    tabs->setProperty(kHighlightedTabsProperty, now);
    tabs->setStyleSheet(sheet);
}
