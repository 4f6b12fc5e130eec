// The advanced settings panel kept in step with the current preset: every spatial row from record to
// control text, through a mouse drag on the real slider, back to the record's bytes; the tuning-assist
// write rules as a pure function; what each running assist disables, the tabs, the substitute values and
// the end of an assist; radius warnings, frame-rate texts, monochrome frames and the accent highlight.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "../editor/EditorTestContext.h"
#include "EngineTestSupport.h"
#include "PanelTestSupport.h"
#include "app/ZITask.h"
#include "profile/PresetVariant.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/preview/PreviewPage.h"
#include "ui/preview/PreviewPageAdvancedSidePanel.h"
#include "ui/preview/PreviewServices.h"
#include "ui/profile/ProfileServices.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/ParamTranslator.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/TabWidgets.h"

namespace {

// This is the size passed to every ProfiledClip the fixture makes.
constexpr int kFrameSize = 96;

// On top of the task hooks, this also makes updateSettingsFromControls public, so a test can call
// it on a copy of the record.
class TestPanel : public PreviewPageAdvancedSidePanel {
public:
    using PreviewPageAdvancedSidePanel::PreviewPageAdvancedSidePanel;
    using PreviewPageAdvancedSidePanel::updateSettingsFromControls;
    using PreviewPageSidePanel::onAfterTaskChanged;
    using PreviewPageSidePanel::onTaskChanged;
};

// Gets a float member's byte offset from the address difference on a static default-built probe.
int offsetOf(float FilterSettings::*field) {
    static const FilterSettings probe{};
    return int(reinterpret_cast<const char*>(&(probe.*field)) - reinterpret_cast<const char*>(&probe));
}

// The value label's text for a precise value.
QString shownText(const FixedPosSlider* slider, int v) {
    // Examples: 0 on a row whose minimum is 0 gives "  off  ". 30 on a row with a negative minimum
    // gives "+30%". 45 on any other row gives "45%".
    if (v == 0 && slider->preciseMin() == 0) return QStringLiteral("  off  ");
    return (slider->preciseMin() < 0 && v >= 0 ? QStringLiteral("+") : QString()) + QString::number(v) +
           QStringLiteral("%");
}

// A record with every spatial stage on and no assist running.
FilterSettings plainSettings() {
    // All four spatial switches are on, so every spatial row is usable.
    FilterSettings s = DefaultFilterSettings;
    s.enableSpatialFilter = s.artifactRemoval = s.edgeSmoothing = s.sharpening = 1;
    s.enableTemporalFilter = s.slowShutter = s.dustAndScratches = s.mixWithOriginal = 1;
    s.noiseLevelTuningAssist = s.slowShutterTuningAssist = s.filterTuningAssist = 0;
    s.slowShutterDetection = 0;
    s.radius = 3;
    return s;
}

class PreviewPageAdvancedSyncTest : public testing::Test {
public:
    void SetUp() override {
        installProfilePage();
        installPreviewPage();
        clip = std::make_unique<ProfiledClip>(kFrameSize, 11);
        task = std::move(clip->task);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        form->setEditorMode(1);
        auto* page = form->findChild<PreviewPage*>();
        ASSERT_NE(page, nullptr);
        // The panel is built through makePanel, which tests call again when they need a rebuilt
        // panel.
        makePanel(page);
    }
    void TearDown() override {
        panel.reset();
        form.reset();
        task.reset();
    }
    // The old panel is released before the new one opens, so only one panel is attached to the
    // page at a time.
    void makePanel(PreviewPage* page) {
        panel.reset();
        panel = openPanel<TestPanel>(page, task.get(), 700);
    }
    PresetVariant& current() { return task->currentVariant(); }
    const FilterSettings& record() { return current().currentSettings(); }
    void load(const FilterSettings& s) { current().setSettings(s, false); }

    // It is declared first, so it is constructed before, and destroyed after, every other fixture
    // member.
    DefaultPresetGuard defaults;
    EditorTestContext context;
    std::unique_ptr<ProfiledClip> clip; // the frames outlive the task
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    std::unique_ptr<TestPanel> panel;
};

// ---------------------------------------------------------------------------------------------------------
// Pure rules

TEST(AdvancedPanelRules, AssistWritePlanSkipsWhatTheControlsDoNotShow) {
    struct Case {
        const char* name;
        uint8_t temporal, noiseAssist, slowShutter, slowAssist; // bytes 205, 316, 228, 317 as written
        // The four flags follow the order of the bytes above. They mark which switch the write
        // changed.
        AssistSwitchChanges changed;
        bool noiseChanged, slowChanged, amount, spatial;
    };
    // For example, "noise level assist begins" has the noise byte and its flag set, so only
    // noiseChanged holds. "stored noise assist, temporal off" has no flag and a disabled filter,
    // so the spatial fields are written but the temporal amount is not.
    const Case cases[] = {
        {"no assist", 1, 0, 1, 0, {}, false, false, true, true},
        {"noise level assist runs", 1, 1, 0, 0, {}, false, false, false, false},
        {"noise level assist begins", 1, 1, 0, 0, {false, true, false, false}, true, false, false, false},
        {"noise level assist ends", 1, 0, 0, 0, {false, true, false, false}, true, false, false, false},
        {"temporal filter off ends noise assist",
         0,
         1,
         0,
         0,
         {true, false, false, false},
         true,
         false,
         false,
         false},
        {"stored noise assist, temporal off", 0, 1, 0, 0, {}, false, false, false, true},
        {"temporal filter on, stored noise assist",
         1,
         1,
         0,
         0,
         {true, false, false, false},
         false,
         false,
         false,
         false},
        {"slow shutter assist runs", 1, 0, 1, 1, {}, false, false, false, false},
        {"slow shutter assist ends", 1, 0, 1, 0, {false, false, false, true}, false, true, false, false},
        {"slow shutter off ends its assist",
         1,
         0,
         0,
         1,
         {false, false, true, false},
         false,
         true,
         false,
         false},
        {"temporal off ends slow shutter assist",
         0,
         0,
         1,
         1,
         {true, false, false, false},
         false,
         true,
         false,
         false},
        {"stored slow assist, temporal off", 0, 0, 1, 1, {}, false, false, false, true},
        {"stored slow assist, slow shutter off", 1, 0, 0, 1, {}, false, false, true, true},
        {"slow shutter switched on, assist off",
         1,
         0,
         1,
         0,
         {false, false, true, false},
         false,
         false,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterSettings s{};
        s.enableTemporalFilter = c.temporal;
        s.noiseLevelTuningAssist = c.noiseAssist;
        s.slowShutter = c.slowShutter;
        s.slowShutterTuningAssist = c.slowAssist;
        // assistWritePlan is a pure function of the record and the changed flags, so no panel is
        // needed.
        const AssistWritePlan p = assistWritePlan(s, c.changed);
        EXPECT_EQ(p.noiseLevelAssistChanged, c.noiseChanged);
        EXPECT_EQ(p.slowShutterAssistChanged, c.slowChanged);
        EXPECT_EQ(p.writeTemporalAmount, c.amount);
        EXPECT_EQ(p.writeSpatial, c.spatial);
    }

    FilterSettings s{};
    // With no assist stored, the reduction amounts are written unless the second argument, the
    // write that ends the filter assist, is set.
    EXPECT_TRUE(writesReductionAmounts(s, false));
    EXPECT_FALSE(writesReductionAmounts(s, true)); // the write that ends the filter assist
    s.filterTuningAssist = 1;
    // A stored filter assist also blocks the write.
    EXPECT_FALSE(writesReductionAmounts(s, false));
}

TEST(AdvancedPanelRules, AssistStatesDecideTheUsableTabs) {
    struct Case {
        uint8_t spatial, temporal, noiseAssist, slowShutter, slowAssist, filterAssist;
        // There is one flag per settings tab, for indices 0 to 2.
        std::array<bool, 3> tabs;
    };
    // A running noise-level or slow-shutter assist leaves only tab 0. A running filter assist
    // leaves only tab 1. The same assist bytes with their filter off, as in the last case with
    // spatial 0, leave all tabs usable.
    const Case cases[] = {
        {1, 1, 0, 1, 0, 0, {true, true, true}},   {1, 1, 1, 0, 0, 0, {true, false, false}},
        {1, 1, 0, 1, 1, 0, {true, false, false}}, {1, 1, 0, 0, 1, 0, {true, true, true}},
        {1, 0, 1, 1, 1, 0, {true, true, true}},   {1, 1, 0, 0, 0, 1, {false, true, false}},
        {0, 1, 0, 0, 0, 1, {true, true, true}},
    };
    for (const Case& c : cases) {
        FilterSettings s{};
        s.enableSpatialFilter = c.spatial;
        s.enableTemporalFilter = c.temporal;
        s.noiseLevelTuningAssist = c.noiseAssist;
        s.slowShutter = c.slowShutter;
        s.slowShutterTuningAssist = c.slowAssist;
        s.filterTuningAssist = c.filterAssist;
        EXPECT_EQ(settingsTabsEnabled(tuningAssistStates(s)), c.tabs)
            << int(c.spatial) << int(c.temporal) << int(c.noiseAssist) << int(c.slowShutter)
            << int(c.slowAssist) << int(c.filterAssist);
    }
}

TEST(AdvancedPanelRules, FrameRateInformationAndRadiusWarning) {
    const struct {
        float rate;
        const char* text;
    } cases[] = {
        {0.0f, "Zero speed, all frames are the same"},
        {1.0f, "Full speed, no repeated frames"},
        {0.67f, "Reduced speed, 33% of repeated frames"},
        {0.75f, "Reduced speed, 25% of repeated frames"},
        {0.5f, "Reduced speed, 50% of repeated frames"},
        {0.1f, "Reduced speed, 90% of repeated frames"},
        // Damaged presets: clamped, never an undefined conversion.
        {1.5f, "Reduced speed, 0% of repeated frames"},
        {-3.0f, "Reduced speed, 100% of repeated frames"},
        {std::numeric_limits<float>::quiet_NaN(), "Reduced speed, 0% of repeated frames"},
    };
    for (const auto& c : cases) EXPECT_EQ(frameRateInfoText(c.rate), QString::fromLatin1(c.text)) << c.rate;

    // With the first argument set, 1 against 2 warns and 2 against 2 does not. With it clear, 1
    // against 5 does not warn.
    EXPECT_TRUE(radiusWarningNeeded(true, 1, 2));
    EXPECT_FALSE(radiusWarningNeeded(true, 2, 2));
    EXPECT_FALSE(radiusWarningNeeded(false, 1, 5));
}

// ---------------------------------------------------------------------------------------------------------
// The panel

TEST_F(PreviewPageAdvancedSyncTest, HighestDefaultQualityIsShownAsHighWithoutChangingTheDefault) {
    // The default preset's quality is set to 2 before the panel is rebuilt, so the panel reads it
    // while it is built.
    DefaultFilterSettings.spatialQualityMode = 2;
    makePanel(form->findChild<PreviewPage*>());
    EXPECT_EQ(DefaultFilterSettings.spatialQualityMode, 2);
    ASSERT_NE(panel->spatialQualityTranslator, nullptr);
    // The translator shows 1 for the stored 2, while the default itself stays 2.
    EXPECT_EQ(panel->spatialQualityTranslator->value(), 1);
    FilterSettings s = plainSettings();
    s.spatialQualityMode = 1;
    load(s);
    EXPECT_EQ(panel->spatial.qualityCombo->currentActionCode(0), 1);
}

// Every spatial slider: a stored value shows as its text; a drag writes that field alone, as one entry.
TEST_F(PreviewPageAdvancedSyncTest, EverySpatialRowFromRecordToControlAndBack) {
    // There must be exactly 32 slider-to-field pairs. A row added or dropped changes this count.
    ASSERT_EQ(panel->spatial.sliderFields.size(), 32);
    load(plainSettings());
    for (const auto& [slider, field] : panel->spatial.sliderFields) {
        SCOPED_TRACE(slider->historyName.toStdString());
        EditableLabel* label =
            qobject_cast<EditableLabel*>(panel->ui.spatialScrollArea()->valueLabelFor(slider));
        ASSERT_NE(label, nullptr);
        // Rows whose precise minimum is negative are level rows, which write 1 + p/100.
        const bool level = slider->preciseMin() < 0;
        // 1.0 stored is "0" on a level row (never "off"); 0 stored is "off" on every other row.
        FilterSettings s = record();
        // The assist's own amount is usable only while the assist runs.
        s.filterTuningAssist = slider == panel->spatial.assistAmount.slider;
        s.*field = level ? 1.0f : 0.0f;
        load(s);
        EXPECT_EQ(label->text(), shownText(slider, 0));
        // 1.3 on a level row is +30. 0.45 elsewhere is 45.
        s.*field = level ? 1.3f : 0.45f;
        load(s);
        EXPECT_EQ(label->text(), shownText(slider, level ? 30 : 45));

        const FilterSettings before = record();
        const int depth = historyDepth(current());
        // The target is two positions to the right, or two to the left when fewer than two remain.
        const int stop = slider->value() + 2 <= slider->maximum() ? slider->value() + 2 : slider->value() - 2;
        drag(slider, stop);
        // This converts the position back to a precise value as preciseMin + position ×
        // preciseStep.
        const int precise = slider->preciseMin() + stop * slider->preciseStep();
        EXPECT_EQ(label->text(), shownText(slider, precise));
        const float lo = slider->floatMin(), hi = slider->floatMax();
        // The expected float maps the precise range linearly onto the float range. For example,
        // 0..100 over 0.0..1.0 turns precise 47 into 0.47.
        const float expected = lo + float(precise - slider->preciseMin()) * (hi - lo) /
                                        float(slider->preciseMax() - slider->preciseMin());
        EXPECT_NEAR(record().*field, expected, 1e-6f);
        const int offset = offsetOf(field);
        const std::vector<int> changed = changedBytes(before, record());
        EXPECT_FALSE(changed.empty());
        for (int b : changed) EXPECT_TRUE(b >= offset && b < offset + 4) << b;
        EXPECT_EQ(historyDepth(current()), depth + 1);
    }
}

// A family of rows shares two texts around each row's component name.
TEST_F(PreviewPageAdvancedSyncTest, RowFamiliesCarryTheirComponentNames) {
    const SpatialTabControls& sp = panel->spatial;
    const QString crReduction = QStringLiteral("Amount of noise reduction applied to Cr channel component\n- "
                                               "high values -> more reduction of detected "
                                               "noise\n- low values  -> less reduction of detected noise");
    EXPECT_EQ(sp.crReduction.value->toolTip(), crReduction);
    EXPECT_EQ(sp.crReduction.icon->toolTip(), crReduction);
    // mid(1) drops the tooltip's leading "A", so "Amount of…" becomes "Adjust amount of…".
    EXPECT_EQ(sp.crReduction.caption->toolTip(), QStringLiteral("Adjust a") + crReduction.mid(1));
    EXPECT_EQ(
        sp.noiseLevelFrequencies[3].caption->toolTip(),
        QStringLiteral("Adjust estimation of noise level in very low-frequency component (relative to noise "
                       "profile)\n- positive values  -> more image elements are considered noise\n- negative "
                       "values -> fewer image elements are considered noise"));
    EXPECT_EQ(
        sp.edgeSmoothing[1].value->toolTip(),
        QStringLiteral("Strength of edge smoothing in medium-frequency component\n- high values -> more "
                       "smoothing of edges\n- low values  -> less smoothing, keep edges rough"));
}

// A value between the slider's steps is shown snapped but kept as stored while another control changes.
TEST_F(PreviewPageAdvancedSyncTest, OffGridValuesSurviveOtherEdits) {
    FilterSettings s = plainSettings();
    s.luminanceNoiseLevel = 1.03f;
    s.dotsRemovalThreshold = 0.333f;
    load(s);
    // 1.03 shows as the nearest step, "+5%", while the record keeps 1.03.
    EXPECT_EQ(panel->spatial.luminanceNoiseLevel.value->text(), QStringLiteral("+5%"));
    FixedPosSlider* other = panel->spatial.crNoiseLevel.slider;
    drag(other, other->value() + 1);
    // Exact float equality: writing the other row's change must not snap the off-grid values onto
    // the slider grid.
    EXPECT_EQ(record().luminanceNoiseLevel, 1.03f);
    EXPECT_EQ(record().dotsRemovalThreshold, 0.333f);
    EXPECT_NE(record().crNoiseLevel, s.crNoiseLevel);

    // A damaged field (NaN) written back over itself is no change.
    s = record();
    s.midFreqNoiseLevel = std::numeric_limits<float>::quiet_NaN();
    load(s);
    FilterSettings copy = record();
    // A false return means no change is reported, although NaN never equals itself.
    EXPECT_FALSE(panel->updateSettingsFromControls(copy));
}

TEST_F(PreviewPageAdvancedSyncTest, SwitchesReachTheirBytes) {
    load(plainSettings());
    SpatialTabControls& sp = panel->spatial;
    const struct {
        const char* name;
        QCheckBox* box;
        uint8_t FilterSettings::*field;
    } cases[] = {
        {"Artifact Removal", sp.artifactGroup->checkBox, &FilterSettings::artifactRemoval},
        {"Edge Smoothing", sp.edgeSmoothingGroup->checkBox, &FilterSettings::edgeSmoothing},
        {"Prevent Over-Sharpening", sp.preventOverSharpening, &FilterSettings::preventOverSharpening},
        {"Sharpening", sp.sharpeningGroup->checkBox, &FilterSettings::sharpening},
        {"Spatial Filter", sp.spatialFilterGroup->checkBox, &FilterSettings::enableSpatialFilter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.box, nullptr);
        const uint8_t was = record().*c.field;
        const FilterSettings before = record();
        c.box->click();
        EXPECT_EQ(record().*c.field, was ? 0 : 1);
        // One click changes one byte.
        EXPECT_EQ(changedBytes(before, record()).size(), 1u);
    }
}

// What each running assist leaves usable, and the tabs.
TEST_F(PreviewPageAdvancedSyncTest, RunningAssistsDisableTheirControlsAndTabs) {
    TemporalTabControls& t = panel->temporal;
    SpatialTabControls& sp = panel->spatial;
    struct Case {
        const char* name;
        uint8_t FilterSettings::*assist;
        std::array<bool, 3> tabs;
        std::vector<std::pair<QWidget*, bool>> widgets; // widget, enabled
    };
    // In the noise-level case, every temporal control except the noise-level slider and the assist
    // toggle goes disabled. The filter case disables the switch and the reduction and sharpening
    // rows, but leaves the quality combo, noise-level and edge rows usable.
    const Case cases[] = {
        {"noise level",
         &FilterSettings::noiseLevelTuningAssist,
         {true, false, false},
         {{t.temporalFilterGroup->checkBox, false},
          {t.qualityCombo, false},
          {t.radiusSlider, false},
          {t.amount.slider, false},
          {t.dustThreshold.slider, false},
          {t.frameRate.slider, false},
          {t.adaptCheckBox, false},
          {t.noiseLevel.slider, true},
          {t.noiseLevelAssistGroup->toggleButton, true}}},
        {"slow shutter",
         &FilterSettings::slowShutterTuningAssist,
         {true, false, false},
         {{t.temporalFilterGroup->checkBox, false},
          {t.qualityCombo, false},
          {t.noiseLevel.slider, false},
          {t.dustThreshold.slider, false},
          {t.adaptCheckBox, false},
          {t.slowShutterGroup->checkBox, false},
          {t.radiusSlider, true},
          {t.frameRate.slider, true},
          {t.slowShutterModeCombo, true},
          {t.slowShutterAssistGroup->toggleButton, true}}},
        {"filter",
         &FilterSettings::filterTuningAssist,
         {false, true, false},
         {{sp.spatialFilterGroup->checkBox, false},
          {sp.luminanceReduction.slider, false},
          {sp.crReduction.slider, false},
          {sp.reductionFrequencies[4].slider, false},
          {sp.sharpeningFrequencies[0].slider, false},
          {sp.qualityCombo, true},
          {sp.assistAmount.slider, true},
          {sp.overallNoiseLevel.slider, true},
          {sp.dots.slider, true},
          {sp.edgeSmoothing[1].slider, true},
          {sp.filterAssistGroup->toggleButton, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterSettings s = plainSettings();
        s.*c.assist = 1;
        load(s);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(panel->ui.filterSettingsTabs->isTabEnabled(i), c.tabs[size_t(i)]) << i;
        for (size_t i = 0; i < c.widgets.size(); ++i) {
            ASSERT_NE(c.widgets[i].first, nullptr) << i;
            EXPECT_EQ(c.widgets[i].first->isEnabled(), c.widgets[i].second) << i;
        }
        // Reloading the plain record, with no assist, must enable every tab again.
        load(plainSettings());
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(panel->ui.filterSettingsTabs->isTabEnabled(i)) << i;
        // What the assist disabled comes back (rows disabled by their own switch stay as they were).
        for (size_t i = 0; i < c.widgets.size(); ++i) {
            // Only the widgets the assist disabled are checked, because the ones it left enabled
            // need no restoring.
            if (!c.widgets[i].second) {
                EXPECT_TRUE(c.widgets[i].first->isEnabled()) << i;
            }
        }
    }
}

// The noise level assist from start to finish: substitute values shown, nothing but the levels written,
// and the tuned level kept as the overall one.
TEST_F(PreviewPageAdvancedSyncTest, NoiseLevelAssistShowsSubstitutesAndKeepsTheTunedLevel) {
    FilterSettings s = plainSettings();
    s.temporalFilterAmount = 0.6f;
    s.temporalNoiseLevel = 1.2f;
    s.overallNoiseLevel = 0.8f;
    s.noiseLevelTuningAssist = 1;
    load(s);
    const SpatialTabControls& sp = panel->spatial;
    // While the assist runs, the stored 0.6 amount is shown as "  off  ".
    EXPECT_EQ(panel->temporal.amount.value->text(), QStringLiteral("  off  "));
    // The overall row shows the temporal level, 1.2, as "+20%", not the stored 0.8.
    EXPECT_EQ(sp.overallNoiseLevel.value->text(), QStringLiteral("+20%"));
    const FilterSettings& q = TuningAssistFilterSettings;
    // The spatial rows show the assist's substitute settings, compared within a tolerance because
    // the slider snaps to its steps.
    EXPECT_NEAR(sp.luminanceNoiseLevel.slider->floatValue(), q.luminanceNoiseLevel, 0.026f);
    EXPECT_EQ(sp.spatialFilterGroup->isChecked(), bool(q.enableSpatialFilter));

    FixedPosSlider* level = panel->temporal.noiseLevel.slider;
    const FilterSettings before = record();
    // The drag may write the temporal level at offset 212 and the four bytes at offset 4, and
    // nothing else.
    drag(level, level->value() + 2);
    for (int offset : changedBytes(before, record()))
        EXPECT_TRUE((offset >= 212 && offset < 216) || (offset >= 4 && offset < 8)) << offset;
    const float tuned = record().temporalNoiseLevel;
    // Two positions moved 1.2 to 1.3, so each position here is 0.05.
    EXPECT_NEAR(tuned, 1.3f, 1e-6f);

    // Ending the assist copies the tuned level into overallNoiseLevel. It also keeps the stored
    // amount and every other spatial field from s.
    QTest::mouseClick(panel->temporal.noiseLevelAssistGroup->toggleButton, Qt::LeftButton);
    EXPECT_EQ(record().noiseLevelTuningAssist, 0);
    EXPECT_EQ(record().overallNoiseLevel, tuned);
    EXPECT_EQ(record().temporalFilterAmount, 0.6f);
    for (const auto& [slider, field] : sp.sliderFields)
        if (field != &FilterSettings::overallNoiseLevel) {
            EXPECT_EQ(record().*field, s.*field);
        }
    // Tab 1 is usable again once the assist has ended.
    EXPECT_TRUE(panel->ui.filterSettingsTabs->isTabEnabled(1));
}

TEST_F(PreviewPageAdvancedSyncTest, FilterAssistShowsItsAmountButKeepsTheStoredReductions) {
    FilterSettings s = plainSettings();
    s.tuneAssistAmount = 0.35f;
    s.luminanceReductionAmount = 0.7f;
    s.highFreqReductionAmount = 0.2f;
    load(s);
    // Turning the filter assist on must leave the stored reductions as they were.
    QTest::mouseClick(panel->spatial.filterAssistGroup->toggleButton, Qt::LeftButton);
    ASSERT_EQ(record().filterTuningAssist, 1);
    const SpatialTabControls& sp = panel->spatial;
    // Each reduction row shows the assist amount, 0.35, as "35%", and the frequency row shows
    // 100%.
    EXPECT_EQ(sp.luminanceReduction.value->text(), QStringLiteral("35%"));
    EXPECT_EQ(sp.cbReduction.value->text(), QStringLiteral("35%"));
    EXPECT_EQ(sp.reductionFrequencies[0].value->text(), QStringLiteral("100%"));
    EXPECT_EQ(record().luminanceReductionAmount, 0.7f);
    EXPECT_EQ(record().highFreqReductionAmount, 0.2f);

    QTest::mouseClick(panel->spatial.filterAssistGroup->toggleButton, Qt::LeftButton);
    ASSERT_EQ(record().filterTuningAssist, 0);
    EXPECT_EQ(record().luminanceReductionAmount, 0.7f);
    EXPECT_EQ(record().highFreqReductionAmount, 0.2f);
    // After the assist ends, the row shows the stored 0.7 again.
    EXPECT_EQ(sp.luminanceReduction.value->text(), QStringLiteral("70%"));
}

TEST_F(PreviewPageAdvancedSyncTest, RadiusWarningsAndFrameRateInformation) {
    const TemporalTabControls& t = panel->temporal;
    const struct {
        const char* name;
        uint8_t dust, slow;
        uint32_t dustMode;
        float frameRate;
        int radius;
        bool dustWarning, slowWarning;
    } cases[] = {
        {"aggressive dust, radius 1", 1, 0, 1, 1.0f, 1, true, false},
        {"aggressive dust, radius 2", 1, 0, 1, 1.0f, 2, false, false},
        {"normal dust, radius 1", 1, 0, 0, 1.0f, 1, false, false},
        {"slow shutter 50, radius 1", 0, 1, 0, 0.5f, 1, false, true},
        {"slow shutter 50, radius 2", 0, 1, 0, 0.5f, 2, false, false},
        {"slow shutter 0, radius 4", 0, 1, 0, 0.0f, 4, false, true},
        {"slow shutter 0, radius 5", 0, 1, 0, 0.0f, 5, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilterSettings s = plainSettings();
        s.dustAndScratches = c.dust;
        s.dustAndScratchesMode = c.dustMode;
        s.slowShutter = c.slow;
        s.slowShutterFrameRate = c.frameRate;
        s.radius = c.radius;
        load(s);
        // A warning counts as shown when its container has a nonzero height.
        EXPECT_EQ(t.dustWarningContainer->height() > 0, c.dustWarning);
        EXPECT_EQ(t.slowShutterWarningContainer->height() > 0, c.slowWarning);
        if (c.slow) {
            EXPECT_EQ(t.frameRateInfoLabel->text(), frameRateInfoText(c.frameRate));
        }
    }

    FilterSettings s = plainSettings();
    // Detection 1 hides the frame-rate container (height 0) and disables its slider.
    // updateControlsState is called after each load to apply this.
    s.slowShutterDetection = 1;
    load(s);
    panel->updateControlsState();
    EXPECT_EQ(t.frameRateContainer->height(), 0);
    EXPECT_FALSE(t.frameRate.slider->isEnabled());
    s.slowShutterDetection = 0;
    load(s);
    panel->updateControlsState();
    EXPECT_GT(t.frameRateContainer->height(), 0);
    EXPECT_TRUE(t.frameRate.slider->isEnabled());
}

TEST_F(PreviewPageAdvancedSyncTest, MonochromeFrameDisablesChromaRows) {
    load(plainSettings());
    const SpatialTabControls& sp = panel->spatial;
    const GeneralTabControls& g = panel->general;
    const std::vector<QWidget*> chroma = {
        sp.crNoiseLevel.slider,  sp.cbNoiseLevel.value,  sp.crNoiseLevel.icon,
        sp.crSharpening.caption, sp.cbSharpening.slider, g.crMix.slider,
        g.cbMix.value,           sp.crReduction.slider,  sp.cbReduction.caption};
    const std::vector<QWidget*> luma = {sp.luminanceNoiseLevel.slider, sp.luminanceSharpening.slider,
                                        g.luminanceMix.slider, sp.luminanceReduction.slider};
    ImageIO& image = task->workingImage();
    ASSERT_TRUE(image.holdsPixels());
    // The mono flag holds only during this update. The disabled state stays after the flag is
    // restored, until the next update.
    image.mono = true;
    panel->updateControlsState();
    image.mono = false; // the samples stay the colour planes they were allocated as
    for (size_t i = 0; i < chroma.size(); ++i) EXPECT_FALSE(chroma[i]->isEnabled()) << i;
    for (size_t i = 0; i < luma.size(); ++i) EXPECT_TRUE(luma[i]->isEnabled()) << i;
    // A second update with a colour image must enable every chroma row again.
    panel->updateControlsState();
    for (size_t i = 0; i < chroma.size(); ++i) EXPECT_TRUE(chroma[i]->isEnabled()) << i;
}

TEST_F(PreviewPageAdvancedSyncTest, FilterAssistHighlightFollowsPresetAndTheme) {
    const SpatialTabControls& sp = panel->spatial;
    FilterSettings s = plainSettings();
    s.filterTuningAssist = 1;
    load(s);
    EXPECT_TRUE(sp.noiseLevelGroup->textPaletteApplied);
    EXPECT_TRUE(sp.filterAssistGroup->textPaletteApplied);
    EXPECT_FALSE(sp.reductionGroup->textPaletteApplied);
    // The selector picks the tab that is neither first nor last, the middle one of three, which is
    // the tab a running filter assist leaves usable.
    EXPECT_TRUE(panel->ui.filterSettingsTabs->styleSheet().contains(
        QStringLiteral("QTabBar::tab:!first:!last{ color:")));
    // A theme change must apply the highlight again, not drop it.
    panel->onStylistStyleChanged();
    EXPECT_TRUE(sp.noiseLevelGroup->textPaletteApplied);
    EXPECT_TRUE(panel->ui.filterSettingsTabs->styleSheet().contains(
        QStringLiteral("QTabBar::tab:!first:!last{ color:")));

    // A stored assist of a switched-off filter colours nothing, after a load and after a theme change.
    s.enableSpatialFilter = 0;
    load(s);
    EXPECT_FALSE(sp.noiseLevelGroup->textPaletteApplied);
    // With the filter off, the rule is kept but left empty.
    EXPECT_TRUE(
        panel->ui.filterSettingsTabs->styleSheet().contains(QStringLiteral("QTabBar::tab:!first:!last{ }")));
    panel->onStylistStyleChanged();
    EXPECT_FALSE(sp.noiseLevelGroup->textPaletteApplied);
    // After a theme change, no colour rule remains at all.
    EXPECT_FALSE(panel->ui.filterSettingsTabs->styleSheet().contains(QStringLiteral("color:")));

    // A new panel (a later editor window) starts uncoloured, whatever the last one showed.
    s.enableSpatialFilter = 1;
    load(s);
    // The rebuilt panel colours the middle tab from the loaded record, in which the assist runs
    // and the spatial filter is on.
    makePanel(form->findChild<PreviewPage*>());
    EXPECT_TRUE(panel->ui.filterSettingsTabs->styleSheet().contains(
        QStringLiteral("QTabBar::tab:!first:!last{ color:")));
}

} // namespace
