/*
 * Builds the beginner-mode settings panel of the preview page and keeps it in step with the
 * current preset variant. The constructor builds the temporal, spatial and general tabs on each
 * scroll area's content widget, binding every control to a field of DefaultFilterSettings.
 * loadControls pushes a record into the controls under the updatingControls guard, and
 * updateSettingsFromControls pulls the ten shown values back, reporting whether any changed. On
 * entering beginner mode the byte ranges in kHiddenFields are reset to default values as one
 * history entry. While in beginner mode, a preset whose hidden fields differ switches the editor
 * to advanced mode instead, and converting_ tells the two cases apart.
 */
#include "ui/preview/PreviewPageSimpleSidePanel.h"

#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <cstring>

#include "app/ZITask.h"
#include "profile/PresetVariant.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/ZVBenchmark.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"

namespace {

// The benchmark record kind every speed check of the editor uses.
constexpr int kBenchmarkKind = 1;

// Flags for a group whose title checkbox is bound to a settings field but which cannot collapse;
// kGroupWithCheckBox is the same set plus Collapsible.
constexpr int kFlatGroupWithCheckBox = SidePanelScrollArea::BoldTitle | SidePanelScrollArea::HasCheckBox |
                                       SidePanelScrollArea::HasResetButton |
                                       SidePanelScrollArea::ShowStateIcon; // 29
// The same flags without the checkbox, used by the groups below that pass nullptr as their bound
// field.
constexpr int kPlainGroup = SidePanelScrollArea::BoldTitle | SidePanelScrollArea::HasResetButton |
                            SidePanelScrollArea::ShowStateIcon;                               // 25
constexpr int kGroupWithCheckBox = kFlatGroupWithCheckBox | SidePanelScrollArea::Collapsible; // 31

// One field that the beginner panel does not show: its byte offset and size in the record.
struct HiddenFieldRange {
    // Offset from the start of FilterSettings::bytes(); offset plus size has to stay inside the
    // record, because memcmp and memcpy use these numbers directly.
    int offset;
    int size;
};

// Every field the beginner panel does not show. Padding between them is not a field and is kept.
constexpr HiddenFieldRange kHiddenFields[] = {
    {8, 20},   // High, Mid, Low, Very Low and Ultra Low Freq Noise Level
    {28, 20},  // the five Freq Reduction Amounts
    {48, 12},  // Luminance, Cr and Cb Noise Level
    {64, 8},   // Cr and Cb Reduction Amount
    {72, 1},   // Artifact Removal
    {76, 20},  // Dots and Lines Removal Threshold, three Freq Artifact Removal Thresholds
    {96, 1},   // Edge Smoothing
    {100, 12}, // its three thresholds
    {112, 1},  // block matching
    {116, 28}, // its seven floats
    {145, 1},  // Prevent Over-Sharpening
    {148, 12}, // Luminance, Cr and Cb Sharpening Amount
    {212, 5},  // Temporal Noise Level, Adapt to Changing Noise
    {220, 9},  // Dust and Scratches mode and threshold, Slow Shutter
    {232, 8},  // Slow Shutter detection and frame rate
    {260, 4},  // Spatial Quality Mode
    {268, 1},  // Mix with Original
    {272, 16}, // its four amounts
    {296,
     13}, // Temporal Filter Amount, Dust and Scratches Amount, Temporal Quality Mode, Filter Tuning Assist
    {312, 6}, // Tuning Assist amount, Noise Level and Slow Shutter Tuning Assist
};

// The area's content widget, registered for the row builders (made when the area has none).
QWidget* contentOf(SidePanelScrollArea* area) {
    // A null area yields nullptr, and each build method then returns without building its tab.
    if (!area) return nullptr;
    QWidget* content = area->widget();
    // A content widget already registered as a group is reused as it is.
    if (content && area->rowLayoutState(content).isGroup) return content;
    // Without a content widget, a new one is made at the scaled panel width with zero height.
    if (!content) {
        content = new QWidget;
        content->resize(area->scaleX(SidePanelScrollArea::kPanelWidth), 0);
    }
    // Both a new widget and an existing one that is not yet a group are registered here.
    area->setContentWidget(content);
    return content;
}

} // namespace

PreviewPageSimpleSidePanel::PreviewPageSimpleSidePanel(QWidget* parent) : PreviewPageSidePanel(parent) {
    briefSpeedSettings = true;
    installBenchmark(new ZVBenchmark(kBenchmarkKind, true));
    buildTemporalTab();
    buildSpatialTab();
    buildGeneralTab();
    // Runs only after all three tabs are built, so the rows made by the builders are already
    // descendants when the event filter is installed; a missing area is skipped.
    for (SidePanelScrollArea* area :
         {ui.temporalScrollArea(), ui.spatialScrollArea(), ui.performanceScrollArea()}) {
        if (!area) continue;
        installEventFilterOnDescendants(area);
        updateScrollButtons(area);
    }
}

PreviewPageSimpleSidePanel::~PreviewPageSimpleSidePanel() = default;

void PreviewPageSimpleSidePanel::buildTemporalTab() {
    SidePanelScrollArea* area = ui.temporalScrollArea();
    QWidget* content = contentOf(area);
    if (!content) return;
    // Every control below is bound to a field of DefaultFilterSettings through this reference.
    FilterSettings& d = DefaultFilterSettings;
    area->setWindowTitle(tr("Temporal settings"));

    // The temporal filter group sits directly on the content widget; the radius slider and the
    // dust and scratches group are added inside it.
    area->addFlatPanelGroupBox(content, &temporalFilterGroup, tr("Temporal Filter"), QString(),
                               tr("Enable Temporal Filter"), kFlatGroupWithCheckBox, &d.enableTemporalFilter);
    const QString radiusTip = tr("Radius determines the number of consecutive frames (before and after the "
                                 "current one) used for temporal filtration");
    // The five labels and the five per-step texts line up with radius values 1 to 5.
    area->addLabeledSlider(temporalFilterGroup, tr("Radius"), radiusTip, &radiusSlider,
                           {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                            QStringLiteral("4"), QStringLiteral("5")},
                           {},
                           {tr("1 frame"), tr("2 frames"), tr("3 frames"), tr("4 frames"), tr("5 frames")}, 1,
                           5, &d.radius, QStringLiteral("1"), QStringLiteral("5"), tr("Radius"));
    // The separator goes in before the dust and scratches group so it sits between the radius row
    // and that group.
    area->addSeparator(temporalFilterGroup);
    area->addCollapsibleGroupBox(temporalFilterGroup, &dustAndScratchesGroup, tr("Dust and Scratches"),
                                 tr("This filter is to remove dust, scratches, spots, etc."),
                                 kFlatGroupWithCheckBox, &d.dustAndScratches);
}

void PreviewPageSimpleSidePanel::buildSpatialTab() {
    SidePanelScrollArea* area = ui.spatialScrollArea();
    QWidget* content = contentOf(area);
    if (!content) return;
    FilterSettings& d = DefaultFilterSettings;
    area->setWindowTitle(tr("Spatial settings"));

    area->addFlatPanelGroupBox(content, &spatialFilterGroup, tr("Spatial Filter"), QString(),
                               tr("Enable Spatial Filter"), kFlatGroupWithCheckBox, &d.enableSpatialFilter);

    // One tail is appended to the group's tooltip and to both tips of the luminance slider, so all
    // three read alike.
    const QString reductionTail =
        tr("\n- high values -> more reduction of detected noise\n- low values  -> less "
           "reduction of detected noise");
    // Not bound to a field: the group only holds the luminance slider.
    area->addCollapsibleGroupBox(spatialFilterGroup, &noiseReductionAmountGroup, tr("Noise Reduction Amount"),
                                 tr("Adjust amount of noise reduction applied to video") + reductionTail,
                                 kPlainGroup, nullptr);
    const QString luminanceValueTip =
        tr("Amount of noise reduction applied to Luminance channel component") + reductionTail;
    area->addSlider(noiseReductionAmountGroup, nullptr, tr("Luminance"), nullptr,
                    QStringLiteral("ChannelY.png"), luminanceValueTip, &luminanceAmountSlider,
                    tr("Adjust amount of noise reduction applied to Luminance channel component") +
                        reductionTail,
                    0, 100, 5, 10, 0.0f, 1.0f, &d.luminanceReductionAmount, tr("Luminance Reduction Amount"),
                    nullptr, luminanceValueTip);

    // Shared by the noise level group's tooltip and both tips of its header slider.
    const QString levelTail =
        tr("\n- positive values  -> more image elements are considered noise\n- negative "
           "values -> fewer image elements are considered noise");
    area->addSeparator(spatialFilterGroup);
    area->addCollapsibleGroupBox(spatialFilterGroup, &noiseLevelGroup, tr("Noise Level"),
                                 tr("Adjust estimation of noise level in video (relative to noise profile)") +
                                     levelTail,
                                 kPlainGroup, nullptr);
    // The overall level sits in the group's title row, without a caption.
    area->addHeaderSlider(
        noiseLevelGroup, nullptr, QString(), QString(), &overallNoiseLevelSlider,
        tr("Adjust overall estimation of noise level (relative to noise profile)") + levelTail, -100, 150, 5,
        20, 0.0f, 2.5f, &d.overallNoiseLevel, tr("Overall Noise Level"), nullptr,
        tr("Estimation of overall noise level (relative to noise profile)") + levelTail);

    const QString sharpenTail = tr("\n- high values -> more sharpening\n- low values  -> less sharpening");
    area->addSeparator(spatialFilterGroup);
    // The only group built with kGroupWithCheckBox, so it is the only one that can collapse; its
    // collapsed state is what saveGroupStates stores.
    area->addCollapsibleGroupBox(
        spatialFilterGroup, &sharpeningGroup, tr("Sharpening"),
        tr("Sharpen image after noise reduction. Expand to adjust sharpening parameters"), kGroupWithCheckBox,
        &d.sharpening);
    // One sharpening slider's description, so the loop below builds all three alike; slider points
    // at the member that receives the created widget, which loadControls and
    // updateSettingsFromControls read later.
    struct SharpeningRow {
        FixedPosSlider** slider;
        QString caption, icon, name, details;
        float* ref;
    };
    const SharpeningRow rows[] = {
        {&fineSharpeningSlider, tr("Fine"), QStringLiteral("HFSSImage.png"),
         tr("Fine details Sharpening Amount"), tr("fine details"), &d.highFreqSharpeningAmount},
        {&mediumSharpeningSlider, tr("Medium"), QStringLiteral("MFSSImage.png"),
         tr("Medium details Sharpening Amount"), tr("medium-sized details"), &d.midFreqSharpeningAmount},
        {&largeSharpeningSlider, tr("Large"), QStringLiteral("LFSSImage.png"),
         tr("Large details Sharpening Amount"), tr("large details"), &d.lowFreqSharpeningAmount},
    };
    // Every row gets the same numeric arguments; only the caption, icon, bound field, name and the
    // %1 detail text differ.
    for (const SharpeningRow& row : rows)
        area->addSlider(sharpeningGroup, nullptr, row.caption, nullptr, row.icon,
                        tr("Example of sharpened %1").arg(row.details), row.slider,
                        tr("Adjust amount of sharpening applied to %1").arg(row.details) + sharpenTail, 0,
                        250, 5, 20, 0.0f, 2.5f, row.ref, row.name, nullptr,
                        tr("Amount of sharpening applied to %1").arg(row.details) + sharpenTail);
}

void PreviewPageSimpleSidePanel::buildGeneralTab() {
    SidePanelScrollArea* area = ui.performanceScrollArea();
    QWidget* content = contentOf(area);
    if (!content) return;
    area->setWindowTitle(tr("General settings"));
    // The general tab holds only the performance group, under the given heading text.
    buildPerformanceGroup(area, content, tr("Current filter settings that affect processing speed the most"));
}

void PreviewPageSimpleSidePanel::connectFormSignals() {
    // Base connections come first; then each mode comment label that exists forwards its request
    // to leave beginner mode through the panel's own signal.
    PreviewPageSidePanel::connectFormSignals();
    for (ModeCommentLabel* label :
         {ui.temporalModeCommentLabel, ui.spatialModeCommentLabel, ui.performanceModeCommentLabel})
        if (label)
            connect(label, &ModeCommentLabel::switchToAdvancedModeRequested, this,
                    &CommonSidePanel::switchToAdvancedModeRequested);
}

FileNameEditWithPopup* PreviewPageSimpleSidePanel::presetNameEdit() const {
    return ui.presetNameEdit;
}

void PreviewPageSimpleSidePanel::saveGroupStates(FilterSettings& settings) {
    // Only the sharpening group's collapsed state is stored, as 1 or 0; no other group's state is
    // saved.
    if (sharpeningGroup) settings.sharpeningCollapsed = sharpeningGroup->collapsed ? 1 : 0;
}

void PreviewPageSimpleSidePanel::restoreGroupStates(const FilterSettings& settings) {
    // Any nonzero stored value collapses the group.
    if (sharpeningGroup) sharpeningGroup->setCollapsed(settings.sharpeningCollapsed != 0);
}

// Compares each control with its field and writes only differences, so changed is true when at
// least one of the ten fields moved; a control that was never built leaves its field untouched.
bool PreviewPageSimpleSidePanel::updateSettingsFromControls(FilterSettings& settings) {
    bool changed = false;
    if (spatialFilterGroup)
        assignIfChanged(settings.enableSpatialFilter, spatialFilterGroup->isChecked(), changed);
    if (luminanceAmountSlider)
        assignIfChanged(settings.luminanceReductionAmount, luminanceAmountSlider->floatValue(), changed);
    if (overallNoiseLevelSlider)
        assignIfChanged(settings.overallNoiseLevel, overallNoiseLevelSlider->floatValue(), changed);
    if (sharpeningGroup) assignIfChanged(settings.sharpening, sharpeningGroup->isChecked(), changed);
    if (fineSharpeningSlider)
        assignIfChanged(settings.highFreqSharpeningAmount, fineSharpeningSlider->floatValue(), changed);
    if (mediumSharpeningSlider)
        assignIfChanged(settings.midFreqSharpeningAmount, mediumSharpeningSlider->floatValue(), changed);
    if (largeSharpeningSlider)
        assignIfChanged(settings.lowFreqSharpeningAmount, largeSharpeningSlider->floatValue(), changed);
    if (temporalFilterGroup)
        assignIfChanged(settings.enableTemporalFilter, temporalFilterGroup->isChecked(), changed);
    if (radiusSlider) assignIfChanged(settings.radius, radiusSlider->value(), changed);
    if (dustAndScratchesGroup)
        assignIfChanged(settings.dustAndScratches, dustAndScratchesGroup->isChecked(), changed);
    return changed;
}

bool PreviewPageSimpleSidePanel::convertToBeginnerSettings(const FilterSettings& current,
                                                           const FilterSettings& defaults,
                                                           FilterSettings& converted) {
    // A full copy first, so padding and every shown field keep their current values.
    converted = current;
    bool changed = false;
    // Identical ranges are skipped, so changed is set only by a real difference. Example: when
    // only the byte at offset 96 differs, that one byte is copied and true is returned.
    for (const HiddenFieldRange& field : kHiddenFields) {
        uint8_t* target = converted.bytes() + field.offset;
        const uint8_t* source = defaults.bytes() + field.offset;
        if (std::memcmp(target, source, size_t(field.size)) == 0) continue;
        std::memcpy(target, source, size_t(field.size));
        changed = true;
    }
    return changed;
}

bool PreviewPageSimpleSidePanel::convertToBeginnerSettings(FilterSettings& converted) const {
    // Without a current variant there is nothing to convert, and converted is left as it was.
    PresetVariant* variant = currentVariant();
    if (!variant) return false;
    return convertToBeginnerSettings(variant->currentSettings(), DefaultFilterSettings, converted);
}

bool PreviewPageSimpleSidePanel::inBeginnerMode() const {
    // True only when a page is set, its editor form exists and editorMode() returns 0.
    BaseFiltrationTaskEditorForm* form = page ? editorForm() : nullptr;
    return form && form->editorMode() == 0;
}

void PreviewPageSimpleSidePanel::updateControlsState() {
    // Adds nothing to the base class's update.
    PreviewPageSidePanel::updateControlsState();
}

void PreviewPageSimpleSidePanel::onEditorModeChanged() {
    PresetVariant* variant = currentVariant();
    if (!variant) return;
    // The record is trimmed only on entering beginner mode; leaving it keeps every field.
    if (inBeginnerMode()) {
        FilterSettings converted;
        // Written only when a hidden field differs, so no empty history entry is made.
        if (convertToBeginnerSettings(converted)) {
            // converting_ brackets setSettings so onPresetChanged, should the write reach it, does
            // not take the converted record for one that needs advanced mode.
            converting_ = true;
            // The unconverted record goes into history before the write, so one undo brings the
            // hidden values back.
            variant->addHistoryEntry(variant->currentSettings(), tr("Undo convert settings to beginner mode"),
                                     tr("Redo convert settings to beginner mode"));
            variant->setSettings(converted, false);
            converting_ = false;
        }
    }
    // Read after any conversion, so group states and the selected tab follow the record now in
    // effect.
    const FilterSettings& settings = variant->currentSettings();
    // Saved and restored rather than cleared, so a call made while controls are already updating
    // leaves the guard set.
    const bool wasUpdating = updatingControls;
    updatingControls = true;
    restoreGroupStates(settings);
    selectTabFromSettings(settings);
    updatingControls = wasUpdating;
}

void PreviewPageSimpleSidePanel::loadControls(const FilterSettings& s) {
    // The same saved guard as in onEditorModeChanged: setting values here must not be read back as
    // user edits.
    const bool wasUpdating = updatingControls;
    updatingControls = true;
    if (spatialFilterGroup) spatialFilterGroup->setChecked(s.enableSpatialFilter != 0);
    if (luminanceAmountSlider) luminanceAmountSlider->setFloatValue(s.luminanceReductionAmount);
    if (overallNoiseLevelSlider) overallNoiseLevelSlider->setFloatValue(s.overallNoiseLevel);
    if (sharpeningGroup) sharpeningGroup->setChecked(s.sharpening != 0);
    if (fineSharpeningSlider) fineSharpeningSlider->setFloatValue(s.highFreqSharpeningAmount);
    if (mediumSharpeningSlider) mediumSharpeningSlider->setFloatValue(s.midFreqSharpeningAmount);
    if (largeSharpeningSlider) largeSharpeningSlider->setFloatValue(s.lowFreqSharpeningAmount);
    if (temporalFilterGroup) temporalFilterGroup->setChecked(s.enableTemporalFilter != 0);
    if (radiusSlider) radiusSlider->setValue(s.radius);
    if (dustAndScratchesGroup) dustAndScratchesGroup->setChecked(s.dustAndScratches != 0);
    // Group states and tab selection follow the values, inside the same guard.
    restoreGroupStates(s);
    selectTabFromSettings(s);
    updatingControls = wasUpdating;
}

void PreviewPageSimpleSidePanel::onPresetChanged(ZITask* task, Bool dataChanged, Bool nameChanged,
                                                 Bool loadedFromFile, Bool changedFlagChanged) {
    // A preset that needs hidden fields takes the editor to advanced mode; nothing is converted here. The
    // presetChanged of this panel's own conversion is skipped: that record is converted already.
    if (!converting_ && inBeginnerMode()) {
        // The converted record only serves as a test here and is dropped: any differing hidden
        // field moves the editor to advanced mode.
        FilterSettings converted;
        if (convertToBeginnerSettings(converted)) editorForm()->setEditorMode(1);
    }
    PresetVariant* variant = currentVariant();
    // Controls are reloaded only when the data changed and a variant exists.
    if (dataChanged && variant) {
        const FilterSettings& settings = variant->currentSettings();
        loadControls(settings);
    }
    // The base class handles the change last, after the controls hold the new values.
    PreviewPageSidePanel::onPresetChanged(task, dataChanged, nameChanged, loadedFromFile, changedFlagChanged);
}
