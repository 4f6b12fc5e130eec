// The filter settings panel base through a small panel of its own (one slider in two nested groups and
// the Performance group) on a real editor window and task: a drag becomes one history entry and a drag
// back to the start none, group reset texts, the history menus past 19 steps, the view state kept
// silently in the record, and the speed check (animation, result, cache, a settings change during a
// check that neither waits nor takes the stale result).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "../editor/EditorTestContext.h"
#include "../widgets/WaitFor.h"
#include "EngineTestSupport.h"
#include "PanelTestSupport.h"
#include "app/ZITask.h"
#include "core/GPUSettings.h"
#include "profile/PresetVariant.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preview/PreviewPage.h"
#include "ui/preview/PreviewPageSidePanel.h"
#include "ui/preview/PreviewServices.h"
#include "ui/profile/ProfileServices.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/TabWidgets.h"

namespace {

constexpr int kFrameSize = 96;

// A benchmark whose runs take no time and report a speed chosen by the test. While the gate is closed a
// run waits; with ignoreStop it waits for the gate even after a stop and then finishes as if the stop had
// come too late to cancel its result. The fixture opens the gate at its end, so a failed test never
// leaves a run waiting.
class FakeBenchmark : public Benchmark {
public:
    FakeBenchmark() : Benchmark(1, true) {}

    std::atomic<bool> gateOpen{true};
    std::atomic<bool> ignoreStop{false};
    std::atomic<bool> runStarted{false};
    std::atomic<int64_t> microsecondsPerRun{80000}; // 12.5 frames/sec

    float workPerRun() override { return 1.0f; }
    void prepare(BenchmarkLogFunction, const char*) override {}
    void release() override {}
    void runOnce() override {
        runStarted = true;
        while (!gateOpen && (ignoreStop || !terminationRequested()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (ignoreStop) terminateRequested.store(false);
    }
    int64_t warmupRuns(bool) override { return 0; }
    int64_t totalRuns(bool) override { return 2; }
    float runProgress() override { return 0.0f; }
    std::string speedText(float speed) override {
        return QString::asprintf("%.1f frames/sec", double(speed)).toStdString();
    }
    std::string describeResult(const std::string& text, int64_t, int64_t, bool, int, int) override {
        return text;
    }
    std::string settingsTable(bool, bool) override { return "<table></table>"; }

protected:
    int64_t elapsedMicroseconds(const PreciseTimer&) const override { return microsecondsPerRun; }
};

// Temporal tab: "Outer" > "Inner" > slider "Amount" (0..100 % of luminanceReductionAmount); the collapsed
// state of "Outer" lives in byte 240. General tab: the Performance group.
class TestPanel : public PreviewPageSidePanel {
public:
    explicit TestPanel(QWidget* parent) : PreviewPageSidePanel(parent) {
        SidePanelScrollArea* temporal = ui.temporalScrollArea();
        temporal->setWindowTitle(QStringLiteral("Temporal settings"));
        const int flags = SidePanelScrollArea::BoldTitle | SidePanelScrollArea::Collapsible |
                          SidePanelScrollArea::HasResetButton;
        temporal->addCollapsibleGroupBox(temporal->widget(), &outer, QStringLiteral("Outer"), QString(),
                                         flags, nullptr);
        temporal->addCollapsibleGroupBox(outer, &inner, QStringLiteral("Inner"), QString(), flags, nullptr);
        temporal->addSlider(inner, nullptr, QStringLiteral("Amount"), nullptr, QString(), QString(), &slider,
                            QString(), 0, 100, 1, 10, 0.0f, 1.0f, &reference.luminanceReductionAmount,
                            QStringLiteral("Amount"), nullptr, QString());
        buildPerformanceGroup(ui.performanceScrollArea(), nullptr, QStringLiteral("tip"));
        fake = new FakeBenchmark;
        installBenchmark(fake);
    }

    using PreviewPageSidePanel::cachedSpeedText;
    using PreviewPageSidePanel::onAfterTaskChanged;
    using PreviewPageSidePanel::onTaskChanged;
    using PreviewPageSidePanel::speedCacheKey;
    QLabel* speed() const { return speedLabel; }
    QLabel* progress() const { return speedProgressLabel; }
    QPushButton* checkSpeed() const { return checkSpeedButton; }

    FilterSettings reference = DefaultFilterSettings;
    CollapsibleGroupBox* outer = nullptr;
    CollapsibleGroupBox* inner = nullptr;
    FixedPosSlider* slider = nullptr;
    FakeBenchmark* fake = nullptr;

protected:
    void saveGroupStates(FilterSettings& s) override {
        s.dustAndScratchesCollapsed = outer->collapsed ? 1 : 0;
    }
    bool updateSettingsFromControls(FilterSettings& s) override {
        bool changed = false;
        assignIfChanged(s.luminanceReductionAmount, slider->floatValue(), changed);
        return changed;
    }
    void onEditorModeChanged() override {}
    void onPresetChanged(ZITask* t, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                         Bool changedFlagChanged) override {
        if (t) {
            const FilterSettings& s = t->currentVariant().currentSettings();
            updatingControls = true;
            slider->setFloatValue(s.luminanceReductionAmount);
            outer->setCollapsed(s.dustAndScratchesCollapsed != 0);
            selectTabFromSettings(s);
            benchmark->setFilterSettings(s);
            updatingControls = false;
        }
        PreviewPageSidePanel::onPresetChanged(t, dataChanged, nameChanged, loadedFromFile,
                                              changedFlagChanged);
    }
};

QStringList actionTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    return texts;
}

class PreviewPageSidePanelTest : public testing::Test {
public:
    void SetUp() override {
        installProfilePage();
        installPreviewPage();
        clip = std::make_unique<ProfiledClip>(kFrameSize, 11);
        task = std::move(clip->task);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        auto* page = form->findChild<PreviewPage*>();
        ASSERT_NE(page, nullptr);

        FilterSettings start = DefaultFilterSettings;
        start.luminanceReductionAmount = 0.2f;
        variant().setSettings(start, false);

        panel = openPanel<TestPanel>(page, task.get(), 600);
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void TearDown() override {
        if (panel) panel->fake->gateOpen = true;
        panel.reset();
        form.reset();
        task.reset();
    }

    PresetVariant& variant() { return task->currentVariant(); }
    const FilterSettings& record() { return variant().currentSettings(); }
    // One step through the slider as the keyboard or a click would make it: one history entry.
    void setAmount(int percent) { panel->slider->setPreciseValue(percent); }
    // Runs one measurement to its end.
    void measure() {
        panel->fake->gateOpen = true;
        panel->checkSpeed()->click();
        ASSERT_TRUE(waitFor([&] { return !panel->isMeasuring(); }));
    }

    ThreadCounts counts{2};
    EditorTestContext context;
    std::unique_ptr<ProfiledClip> clip; // the frames outlive the task
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    std::unique_ptr<TestPanel> panel;
};

TEST_F(PreviewPageSidePanelTest, ADragIsOneHistoryEntryAndADragBackToItsStartIsNone) {
    ASSERT_EQ(panel->slider->value(), 20);
    const int depth = historyDepth(variant());
    QSignalSpy changes(task.get(), &ZITask::presetChanged);

    drag(panel->slider, {30, 45, 60});
    EXPECT_GT(changes.count(), 1); // the preview follows every step
    EXPECT_FLOAT_EQ(record().luminanceReductionAmount, 0.6f);
    ASSERT_EQ(historyDepth(variant()), depth + 1);
    const PresetHistoryEntry* entry = variant().currentEntry();
    EXPECT_FLOAT_EQ(entry->settings.luminanceReductionAmount, 0.2f);
    EXPECT_EQ(entry->undoText, QStringLiteral("Undo Amount: 20% -> 60%"));
    EXPECT_EQ(entry->redoText, QStringLiteral("Redo Amount: 20% -> 60%"));

    drag(panel->slider, {80, 60});
    EXPECT_FLOAT_EQ(record().luminanceReductionAmount, 0.6f);
    EXPECT_EQ(historyDepth(variant()), depth + 1);

    // A plain step after the drag is an entry of its own.
    setAmount(65);
    EXPECT_EQ(historyDepth(variant()), depth + 2);
    EXPECT_EQ(variant().currentEntry()->undoText, QStringLiteral("Undo Amount: 60% -> 65%"));
}

TEST_F(PreviewPageSidePanelTest, AGroupResetIsOneEntryNamedByItsPath) {
    SidePanelScrollArea* area = panel->ui.temporalScrollArea();
    auto click = [&](SidePanelGroupBox* group) {
        QToolButton* button = area->resetButtonFor(group);
        ASSERT_TRUE(button->isVisibleTo(panel.get()));
        button->click();
    };
    const struct {
        const char* name;
        std::function<void()> reset;
        const char* path;
    } rows[] = {
        {"whole area", [&] { Q_EMIT area->groupResetStarted(nullptr); }, "Temporal settings"},
        {"outer group", [&] { click(panel->outer); }, "Outer"},
        // A nested group offers its reset while collapsed.
        {"nested group", [&] { panel->inner->setCollapsed(true), click(panel->inner); }, "Outer > Inner"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        setAmount(70);
        const int depth = historyDepth(variant());
        row.reset();
        ASSERT_EQ(historyDepth(variant()), depth + 1);
        EXPECT_EQ(variant().currentEntry()->undoText,
                  QStringLiteral("Undo reset ") + QLatin1String(row.path));
        EXPECT_EQ(variant().currentEntry()->redoText,
                  QStringLiteral("Redo reset ") + QLatin1String(row.path));
        EXPECT_FLOAT_EQ(variant().currentEntry()->settings.luminanceReductionAmount, 0.7f);
    }
    // The last reset did reset the slider, without further entries.
    EXPECT_FLOAT_EQ(record().luminanceReductionAmount, DefaultFilterSettings.luminanceReductionAmount);
}

TEST_F(PreviewPageSidePanelTest, HistoryMenusShowNineteenStepsAndFollowHoverAndJumps) {
    for (int i = 1; i <= 30; ++i) setAmount(20 + i);
    ActionsMenu* undo = panel->undoHistoryMenu();
    ActionsMenu* redo = panel->redoHistoryMenu();
    EXPECT_TRUE(panel->ui.undoButton->isEnabled());
    EXPECT_FALSE(panel->ui.redoButton->isEnabled());
    QStringList texts = actionTexts(undo);
    ASSERT_EQ(texts.size(), 20);
    EXPECT_EQ(texts.front(), QStringLiteral("Undo Amount: 49% -> 50%"));
    EXPECT_EQ(texts[18], QStringLiteral("Undo Amount: 31% -> 32%"));
    EXPECT_EQ(texts.back(), QStringLiteral("..."));
    EXPECT_FALSE(undo->actions().back()->isEnabled());
    EXPECT_TRUE(redo->actions().isEmpty());

    // Hovering the fifth step marks the five that would be undone together; hiding clears the marks.
    undo->actions()[4]->hover();
    for (int i = 0; i < 19; ++i) EXPECT_EQ(undo->actions()[i]->isChecked(), i <= 4) << i;
    Q_EMIT undo->aboutToHide();
    for (QAction* a : undo->actions()) EXPECT_FALSE(a->isChecked());

    // Choosing the third undoes three steps at once; the redo menu lists them oldest undone first.
    undo->actions()[2]->trigger();
    EXPECT_FLOAT_EQ(record().luminanceReductionAmount, 0.47f);
    EXPECT_TRUE(panel->ui.redoButton->isEnabled());
    EXPECT_EQ(actionTexts(redo), (QStringList{QStringLiteral("Redo Amount: 47% -> 48%"),
                                              QStringLiteral("Redo Amount: 48% -> 49%"),
                                              QStringLiteral("Redo Amount: 49% -> 50%")}));
    redo->actions()[1]->trigger();
    EXPECT_FLOAT_EQ(record().luminanceReductionAmount, 0.49f);

    // Everything undone: no undo, and the redo menu is cut after 19 as well.
    variant().jumpToHistoryEntry(variant().oldestEntry()->id);
    EXPECT_FALSE(panel->ui.undoButton->isEnabled());
    EXPECT_TRUE(undo->actions().isEmpty());
    texts = actionTexts(redo);
    ASSERT_EQ(texts.size(), 20);
    EXPECT_EQ(texts.front(), QStringLiteral("Redo Amount: 20% -> 21%"));
    EXPECT_EQ(texts.back(), QStringLiteral("..."));
}

TEST_F(PreviewPageSidePanelTest, CollapsedGroupsAndTheTabAreStoredWithoutHistoryOrNotice) {
    const int depth = historyDepth(variant());
    QSignalSpy changes(task.get(), &ZITask::presetChanged);

    panel->outer->setCollapsed(true);
    EXPECT_EQ(record().dustAndScratchesCollapsed, 1);
    panel->ui.filterSettingsTabs->setCurrentWidget(panel->ui.performanceTab);
    EXPECT_EQ(record().settingsTab, 2);
    panel->ui.filterSettingsTabs->setCurrentWidget(panel->ui.spatialTab);
    EXPECT_EQ(record().settingsTab, 1);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(historyDepth(variant()), depth);

    // A record brings its tab and collapsed state along, without writing them back.
    FilterSettings other = record();
    other.settingsTab = 7;
    other.dustAndScratchesCollapsed = 0;
    variant().setSettings(other, false);
    EXPECT_EQ(panel->ui.filterSettingsTabs->currentWidget(), panel->ui.temporalTab);
    EXPECT_FALSE(panel->outer->collapsed);
    EXPECT_EQ(record().settingsTab, 7);
}

TEST_F(PreviewPageSidePanelTest, CheckSpeedAnimatesShowsTheSpeedAndReusesItAfterAChangeAndBack) {
    panel->fake->gateOpen = false;
    panel->checkSpeed()->click();
    ASSERT_TRUE(panel->isMeasuring());
    EXPECT_FALSE(panel->checkSpeed()->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !panel->progress()->pixmap(Qt::ReturnByValue).isNull(); }));
    panel->fake->gateOpen = true;
    ASSERT_TRUE(waitFor([&] { return !panel->isMeasuring(); }));
    EXPECT_EQ(panel->speed()->text(), QStringLiteral("12.5 frames/sec"));
    EXPECT_TRUE(panel->progress()->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_TRUE(panel->checkSpeed()->isEnabled());

    // Another setting has no speed yet; going back shows the first one at once, with no measurement.
    setAmount(50);
    EXPECT_EQ(panel->speed()->text(), QString());
    panel->fake->microsecondsPerRun = 40000;
    measure();
    EXPECT_EQ(panel->speed()->text(), QStringLiteral("25.0 frames/sec"));
    setAmount(20);
    EXPECT_FALSE(panel->isMeasuring());
    EXPECT_EQ(panel->speed()->text(), QStringLiteral("12.5 frames/sec"));

    // 63 measurements of other settings later the first one is gone; the newest 63 are kept.
    for (int i = 0; i < 63; ++i) {
        setAmount(21 + i);
        measure();
    }
    setAmount(20);
    EXPECT_EQ(panel->speed()->text(), QString());
    setAmount(21);
    EXPECT_EQ(panel->speed()->text(), QStringLiteral("25.0 frames/sec"));
}

TEST_F(PreviewPageSidePanelTest, ASettingsChangeDuringACheckStopsItWithoutWaitingAndDropsItsResult) {
    panel->fake->gateOpen = false;
    panel->fake->ignoreStop = true; // the run finishes with a result after the change
    panel->checkSpeed()->click();
    ASSERT_TRUE(waitFor([&] { return panel->fake->runStarted.load(); }));
    const uint32_t measuredKey = panel->speedCacheKey();

    setAmount(55);
    // Still running: the change did not wait for the run to end.
    EXPECT_TRUE(panel->isMeasuring());
    EXPECT_TRUE(panel->fake->terminationRequested());
    EXPECT_EQ(panel->speed()->text(), QString());

    QSignalSpy stopped(panel->runner(), &BenchmarkRunner::stopped);
    panel->fake->gateOpen = true;
    ASSERT_TRUE(waitFor([&] { return stopped.count() == 1; }));
    EXPECT_EQ(panel->speed()->text(), QString());
    EXPECT_EQ(panel->cachedSpeedText(measuredKey), QString());
    // Once stopped, the benchmark took the settings that came meanwhile.
    EXPECT_FLOAT_EQ(panel->fake->filterSettings().luminanceReductionAmount, 0.55f);

    // The next check measures normally.
    panel->fake->ignoreStop = false;
    measure();
    EXPECT_EQ(panel->speed()->text(), QStringLiteral("12.5 frames/sec"));
}

TEST_F(PreviewPageSidePanelTest, TheSpeedCacheTellsScanGammaAndGpuPreferencesApart) {
    // Scan and gamma kind: no two of the four combinations share a key.
    std::vector<uint32_t> keys;
    for (int scanType : {0, 1})
        for (int gammaKind : {0, 1}) {
            NoiseProfile profile;
            profile = task->profile();
            profile.scanType = scanType;
            profile.gammaKind = gammaKind;
            task->setProfile(profile, QStringLiteral("measured"));
            keys.push_back(panel->speedCacheKey());
        }
    for (size_t i = 0; i < keys.size(); ++i)
        for (size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << i << " " << j;

    // GPU preferences take part; a copy of the same preferences gives the same key.
    const GPUSettings saved = liveGPUSettings;
    const uint32_t key = panel->speedCacheKey();
    liveGPUSettings.useOnlyGPU = 1;
    EXPECT_NE(panel->speedCacheKey(), key);
    // The same preferences with other bytes in the padding after enabledDeviceCount.
    std::memcpy(static_cast<void*>(&liveGPUSettings), &saved, sizeof(saved));
    auto* bytes = reinterpret_cast<uint8_t*>(&liveGPUSettings);
    for (size_t i = offsetof(GPUSettings, enabledDeviceCount) + 1;
         i < offsetof(GPUSettings, threadsPerDevice); ++i)
        bytes[i] ^= 0xA5;
    EXPECT_EQ(panel->speedCacheKey(), key);
    liveGPUSettings = saved;
}

} // namespace
