// The beginner settings panel on a real editor window and task: every row from record to control text,
// through a mouse drag or click on the real control, back to the record's bytes; the conversion to beginner
// settings as a byte diff (idempotent, also with a NaN in the default preset); the switch to advanced mode
// for a preset that needs hidden fields and the undo round trip without the modes bouncing; the speed
// settings text.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTextEdit>

#include <cmath>
#include <cstring>
#include <functional>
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
#include "ui/preview/PreviewPageSimpleSidePanel.h"
#include "ui/preview/PreviewServices.h"
#include "ui/profile/ProfileServices.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/TabWidgets.h"

namespace {

constexpr int kFrameSize = 96;

class TestPanel : public PreviewPageSimpleSidePanel {
public:
    using PreviewPageSidePanel::onAfterTaskChanged;
    using PreviewPageSidePanel::onTaskChanged;
    using PreviewPageSimpleSidePanel::PreviewPageSimpleSidePanel;
    QTextEdit* speedSettings() const { return speedSettingsEdit; }
};

// Puts the default preset back after a test changed it.
// Offsets of the bytes in which two records differ.
// Whether the records differ and only inside [offset, offset + size).
bool differOnlyIn(const FilterSettings& a, const FilterSettings& b, int offset, int size) {
    const std::vector<int> offsets = changedBytes(a, b);
    for (int i : offsets)
        if (i < offset || i >= offset + size) return false;
    return !offsets.empty();
}

class PreviewPageSimpleSidePanelTest : public testing::Test {
public:
    void SetUp() override {
        installProfilePage();
        installPreviewPage();
        clip = std::make_unique<ProfiledClip>(kFrameSize, 7);
        task = std::move(clip->task);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        form->setEditorMode(1);
        auto* page = form->findChild<PreviewPage*>();
        ASSERT_NE(page, nullptr);

        panel = openPanel<TestPanel>(page, task.get(), 700);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void TearDown() override {
        panel.reset();
        form.reset();
        task.reset();
    }

    PresetVariant& variant() { return task->currentVariant(); }
    const FilterSettings& record() { return variant().currentSettings(); }
    // The default preset with both filters and sharpening on and the sharpening group expanded: every row
    // reachable with the mouse.
    static FilterSettings base() {
        FilterSettings s = DefaultFilterSettings;
        s.enableSpatialFilter = 1;
        s.enableTemporalFilter = 1;
        s.sharpening = 1;
        s.sharpeningCollapsed = 0;
        return s;
    }
    void load(const FilterSettings& s) { variant().setSettings(s, false); }

    ThreadCounts counts{2};
    EditorTestContext context;
    std::unique_ptr<ProfiledClip> clip; // the frames outlive the task
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    std::unique_ptr<TestPanel> panel;
};

TEST_F(PreviewPageSimpleSidePanelTest, EverySliderRowGoesFromRecordToTextAndFromDragToRecordBytes) {
    using Field = float FilterSettings::*;
    using Slider = FixedPosSlider* PreviewPageSimpleSidePanel::*;
    using P = PreviewPageSimpleSidePanel;
    using F = FilterSettings;
    // All on the Spatial tab. Drags are short (each step is a whole record change); the ends of the
    // ranges are reached from stored values near them.
    const struct {
        const char* name;
        Slider slider;
        Field field;
        int offset;
        float stored;
        const char* shown;
        int target; // the percentage dragged to
        const char* dragged;
        float expected;
    } rows[] = {
        {"Luminance Reduction Amount", &P::luminanceAmountSlider, &F::luminanceReductionAmount, 60, 0.5f,
         "50%", 80, "80%", 0.8f},
        {"Overall Noise Level", &P::overallNoiseLevelSlider, &F::overallNoiseLevel, 4, 1.23f, "+25%", 30,
         "+30%", 1.3f},
        {"Overall Noise Level", &P::overallNoiseLevelSlider, &F::overallNoiseLevel, 4, 0.05f, "-95%", -100,
         "-100%", 0.0f},
        {"Overall Noise Level", &P::overallNoiseLevelSlider, &F::overallNoiseLevel, 4, 2.4f, "+140%", 150,
         "+150%", 2.5f},
        {"Overall Noise Level", &P::overallNoiseLevelSlider, &F::overallNoiseLevel, 4, 0.95f, "-5%", 0, "+0%",
         1.0f},
        {"Fine details Sharpening Amount", &P::fineSharpeningSlider, &F::highFreqSharpeningAmount, 160, 1.0f,
         "100%", 110, "110%", 1.1f},
        {"Medium details Sharpening Amount", &P::mediumSharpeningSlider, &F::midFreqSharpeningAmount, 164,
         2.4f, "240%", 250, "250%", 2.5f},
        {"Large details Sharpening Amount", &P::largeSharpeningSlider, &F::lowFreqSharpeningAmount, 168,
         0.05f, "5%", 0, "0%", 0.0f},
    };
    panel->ui.filterSettingsTabs->setCurrentIndex(1);
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << " to " << row.target);
        FixedPosSlider* slider = panel.get()->*row.slider;
        ASSERT_NE(slider, nullptr);
        FilterSettings s = base();
        s.*row.field = row.stored;
        s.settingsTab = 1;
        load(s);
        EditableLabel* label = panel->ui.spatialScrollArea()->valueLabelFor(slider);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromLatin1(row.shown));

        const FilterSettings before = record();
        const int depth = historyDepth(variant());
        drag(slider, {(row.target - slider->preciseMin()) / slider->preciseStep()});
        float expected = row.expected;
        EXPECT_TRUE(differOnlyIn(before, record(), row.offset, 4));
        EXPECT_EQ(std::memcmp(record().bytes() + row.offset, &expected, 4), 0) << record().*row.field;
        ASSERT_EQ(historyDepth(variant()), depth + 1);
        EXPECT_EQ(label->text(), QString::fromLatin1(row.dragged));
        EXPECT_EQ(variant().currentEntry()->undoText,
                  QStringLiteral("Undo %1: %2 -> %3").arg(row.name, row.shown, row.dragged));
        EXPECT_TRUE(FilterSettings::equals(variant().currentEntry()->settings, before));
    }

    // A drag that comes back to where it started writes no entry.
    FixedPosSlider* slider = panel->luminanceAmountSlider;
    const FilterSettings after = record();
    const int depth = historyDepth(variant());
    drag(slider, {slider->value() + 2, slider->value()});
    EXPECT_TRUE(FilterSettings::equals(record(), after));
    EXPECT_EQ(historyDepth(variant()), depth);
}

TEST_F(PreviewPageSimpleSidePanelTest, RadiusAndSwitchRowsGoFromRecordToControlAndBack) {
    // Radius: 3 shows at the third position and is dragged to 5 frames.
    panel->ui.filterSettingsTabs->setCurrentIndex(0);
    FilterSettings s = base();
    s.enableTemporalFilter = 1;
    s.radius = 3;
    s.settingsTab = 0;
    load(s);
    ASSERT_NE(panel->radiusSlider, nullptr);
    EXPECT_EQ(panel->radiusSlider->value(), 3);
    EXPECT_EQ(panel->radiusSlider->valueLabel()->text(), QStringLiteral("3"));
    EXPECT_EQ(panel->radiusSlider->valueLabel()->toolTip(), QStringLiteral("3 frames"));
    FilterSettings before = record();
    drag(panel->radiusSlider, {4, 5});
    EXPECT_EQ(changedBytes(before, record()), std::vector<int>{208});
    EXPECT_EQ(record().radius, 5);
    EXPECT_EQ(variant().currentEntry()->undoText, QStringLiteral("Undo Radius: 3 -> 5"));

    // Check boxes: the record's byte shows as the check state; a click flips exactly that byte.
    using Group = SidePanelGroupBox* (*)(PreviewPageSimpleSidePanel&);
    const struct {
        const char* name;
        int tab;
        Group group;
        int offset;
    } switches[] = {
        {"Temporal Filter", 0,
         [](PreviewPageSimpleSidePanel& p) -> SidePanelGroupBox* { return p.temporalFilterGroup; }, 205},
        {"Dust and Scratches", 0,
         [](PreviewPageSimpleSidePanel& p) -> SidePanelGroupBox* { return p.dustAndScratchesGroup; }, 217},
        {"Spatial Filter", 1,
         [](PreviewPageSimpleSidePanel& p) -> SidePanelGroupBox* { return p.spatialFilterGroup; }, 0},
        {"Sharpening", 1,
         [](PreviewPageSimpleSidePanel& p) -> SidePanelGroupBox* { return p.sharpeningGroup; }, 144},
    };
    for (const auto& row : switches) {
        for (uint8_t stored : {uint8_t(0), uint8_t(1)}) {
            SCOPED_TRACE(testing::Message() << row.name << " stored " << int(stored));
            SidePanelGroupBox* group = row.group(*panel);
            ASSERT_NE(group, nullptr);
            ASSERT_NE(group->checkBox, nullptr);
            panel->ui.filterSettingsTabs->setCurrentIndex(row.tab);
            FilterSettings t = base();
            t.enableTemporalFilter = 1;
            t.enableSpatialFilter = 1;
            t.settingsTab = row.tab;
            t.bytes()[row.offset] = stored;
            load(t);
            EXPECT_EQ(group->isChecked(), stored != 0);
            before = record();
            const int depth = historyDepth(variant());
            QTest::mouseClick(group->checkBox, Qt::LeftButton, {}, QPoint(4, group->checkBox->height() / 2));
            EXPECT_EQ(changedBytes(before, record()), std::vector<int>{row.offset});
            EXPECT_EQ(record().bytes()[row.offset], stored ? 0 : 1);
            EXPECT_EQ(historyDepth(variant()), depth + 1);
        }
    }
}

TEST_F(PreviewPageSimpleSidePanelTest, BeginnerConversionResetsOnlyHiddenFieldsOnceAndIsIdempotent) {
    DefaultPresetGuard guard;
    // A NaN in the default preset: a value comparison would call every conversion a change.
    DefaultFilterSettings.blockMatchingStrength = std::numeric_limits<float>::quiet_NaN();
    const FilterSettings& d = DefaultFilterSettings;

    FilterSettings r = base();
    // Hidden fields from several groups.
    r.spatialQualityMode = d.spatialQualityMode + 1;
    r.crNoiseLevel = d.crNoiseLevel + 0.25f;
    r.temporalNoiseLevel = d.temporalNoiseLevel + 0.5f;
    r.mixWithOriginal = d.mixWithOriginal ? 0 : 1;
    r.preventOverSharpening = d.preventOverSharpening ? 0 : 1;
    r.slowShutterTuningAssist = 1;
    r.blockMatchingStrength = 0.75f;
    // Shown fields, view state, shared and free bytes, padding: all kept.
    r.overallNoiseLevel = 1.75f;
    r.radius = d.radius == 4 ? 2 : 4;
    r.sharpeningCollapsed = 1;
    r.settingsTab = 2;
    r.mixWithOriginalCollapsed = 1;
    r.pad73[0] = 9;
    std::strcpy(r.presetInfo, "kept");
    load(r);
    ASSERT_EQ(form->editorMode(), 1);

    FilterSettings expected = r;
    expected.spatialQualityMode = d.spatialQualityMode;
    expected.crNoiseLevel = d.crNoiseLevel;
    expected.temporalNoiseLevel = d.temporalNoiseLevel;
    expected.mixWithOriginal = d.mixWithOriginal;
    expected.preventOverSharpening = d.preventOverSharpening;
    expected.slowShutterTuningAssist = d.slowShutterTuningAssist;
    std::memcpy(&expected.blockMatchingStrength, &d.blockMatchingStrength, 4);

    QSignalSpy modes(form.get(), &BaseFiltrationTaskEditorForm::editorModeChanged);
    const int depth = historyDepth(variant());
    form->setEditorMode(0);
    EXPECT_EQ(form->editorMode(), 0); // stays in beginner mode after its own conversion
    EXPECT_EQ(modes.count(), 1);
    EXPECT_EQ(changedBytes(record(), expected), std::vector<int>{});
    ASSERT_EQ(historyDepth(variant()), depth + 1);
    EXPECT_EQ(variant().currentEntry()->undoText, QStringLiteral("Undo convert settings to beginner mode"));
    EXPECT_EQ(variant().currentEntry()->redoText, QStringLiteral("Redo convert settings to beginner mode"));
    EXPECT_EQ(panel->ui.filterSettingsTabs->currentIndex(), 2);
    EXPECT_TRUE(panel->sharpeningGroup->collapsed);

    // A second conversion finds nothing to do.
    FilterSettings again;
    EXPECT_FALSE(PreviewPageSimpleSidePanel::convertToBeginnerSettings(record(), d, again));
    form->setEditorMode(1);
    form->setEditorMode(0);
    EXPECT_EQ(form->editorMode(), 0);
    EXPECT_EQ(historyDepth(variant()), depth + 1);
    EXPECT_EQ(changedBytes(record(), expected), std::vector<int>{});
}

TEST_F(PreviewPageSimpleSidePanelTest, UndoOfTheConversionSwitchesToAdvancedOnceAndRedoStaysThere) {
    FilterSettings advanced = base();
    advanced.spatialQualityMode = DefaultFilterSettings.spatialQualityMode == 1 ? 0 : 1;
    load(advanced);
    form->setEditorMode(0);
    const FilterSettings converted = record();
    ASSERT_EQ(converted.spatialQualityMode, DefaultFilterSettings.spatialQualityMode);
    const int depth = historyDepth(variant());

    QSignalSpy modes(form.get(), &BaseFiltrationTaskEditorForm::editorModeChanged);
    variant().undo();
    EXPECT_TRUE(FilterSettings::equals(record(), advanced));
    EXPECT_EQ(form->editorMode(), 1);
    EXPECT_EQ(modes.count(), 1);
    EXPECT_EQ(historyDepth(variant()), depth - 1);
    ASSERT_NE(variant().newestEntry(), variant().currentEntry()); // the conversion can still be redone

    variant().redo();
    EXPECT_TRUE(FilterSettings::equals(record(), converted));
    EXPECT_EQ(form->editorMode(), 1);
    EXPECT_EQ(historyDepth(variant()), depth);

    form->setEditorMode(0);
    EXPECT_EQ(form->editorMode(), 0);
    EXPECT_EQ(modes.count(), 2);
    EXPECT_EQ(historyDepth(variant()), depth);
    EXPECT_EQ(variant().newestEntry(), variant().currentEntry());

    // A preset within what the panel shows keeps beginner mode and only loads the controls.
    FilterSettings simple = converted;
    simple.overallNoiseLevel = 1.5f;
    load(simple);
    EXPECT_EQ(form->editorMode(), 0);
    EXPECT_FLOAT_EQ(panel->overallNoiseLevelSlider->floatValue(), 1.5f);
    // One that needs a hidden field switches to advanced mode, unconverted.
    simple.temporalQualityMode = DefaultFilterSettings.temporalQualityMode ? 0 : 1;
    load(simple);
    EXPECT_EQ(form->editorMode(), 1);
    EXPECT_TRUE(FilterSettings::equals(record(), simple));
}

TEST_F(PreviewPageSimpleSidePanelTest, SpeedSettingsTextIsTheBriefTableOfTheRecord) {
    FilterSettings s = base();
    s.enableTemporalFilter = 1;
    s.radius = 3;
    s.dustAndScratches = 1;
    s.dustAndScratchesMode = 0;
    s.enableSpatialFilter = 1;
    load(s);
    ASSERT_NE(panel->speedSettings(), nullptr);
    QString text = panel->speedSettings()->toPlainText();
    // The clip's own format, not the benchmark's default.
    for (const char* part : {"96x96 progressive", "8 bits per channel", "Temporal Filter:", "Radius:",
                             "3 frames", "Dust and Scratches:", "Normal", "Spatial Filter:"})
        EXPECT_TRUE(text.contains(QLatin1String(part))) << part << " in " << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Quality Mode"))) << text.toStdString();

    s.radius = 5;
    s.enableSpatialFilter = 0;
    load(s);
    text = panel->speedSettings()->toPlainText();
    EXPECT_TRUE(text.contains(QLatin1String("5 frames"))) << text.toStdString();
}

} // namespace
