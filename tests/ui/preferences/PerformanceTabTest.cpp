// The Performance tab of the Preferences dialog: its texts, the enabling rules with no, one and two
// scripted GPU devices (one failing its memory query), the controls <-> options road, "Check Speed" on a
// scripted benchmark and the optimizer's result taken into the controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <memory>

#include "../editor/EditorTestContext.h"
#include "EditorFormDouble.h"
#include "ScriptedBenchmark.h"
#include "ScriptedGpu.h"
#include "app/GpuLayer.h"
#include "app/ZITask.h"
#include "core/ProcessorTopology.h"
#include "gpu/GPUManager.h"
#include "plat/Topology.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/GPUDetectionLogDialog.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui/widgets/PreciseSlider.h"

namespace {

// The machine the tests pretend to run on: 2 cores with 2 logical processors each, or 1 processor.
bool gSingleProcessor = false;
// In the single-processor case there is no plain query and only one system processor. Otherwise
// the masks 0x3 and 0xC each cover two bits, giving 2 cores with 2 logical processors each: 4
// logical and 2 physical, as in "(total 4 cores found: 2 physical, 2 virtual)".
plat::ProcessorReport fakeMachine() {
    plat::ProcessorReport report;
    report.systemProcessorCount = 1;
    if (!gSingleProcessor) {
        report.plainQueryAvailable = true;
        report.osMajorVersion = 6;
        report.plainCoreMasks = {0x3, 0xC};
    }
    return report;
}

// A scripted device that differs only in name; every other field keeps ScriptedDevice's default.
ScriptedDevice device(const char* name) {
    ScriptedDevice d;
    d.name = name;
    return d;
}

// Records how the tool tip's settings table was asked for.
class TableBenchmark : public ScriptedBenchmark {
public:
    using ScriptedBenchmark::ScriptedBenchmark;
    // Records both arguments and whether HTML output was on at that moment, then returns the base
    // table unchanged.
    std::string settingsTable(bool details, bool brief) override {
        askedDetails = details;
        askedBrief = brief;
        htmlWhenAsked = htmlOutputOn();
        return ScriptedBenchmark::settingsTable(details, brief);
    }
    bool askedDetails = false;
    bool askedBrief = false;
    // It starts true, so a false value shows that HTML output really was off during the call.
    bool htmlWhenAsked = true;
};

class PerformanceTabTest : public ::testing::Test {
protected:
    // The live GPU settings and the GPU layer are saved before any test changes them. Topology is
    // detected again from the fake machine, and the options start at 3 threads.
    PerformanceTabTest() : savedLive(liveGPUSettings), savedLayer(gpuLayer()) {
        gSingleProcessor = false;
        plat::setProcessorReportSource(&fakeMachine);
        DetectProcessorTopology();
        context.options->numThreads = 3;
    }
    ~PerformanceTabTest() override {
        // The order matters here. The dialog goes first, the layer is stopped only if a manager
        // exists, and then the scripted devices are dropped, before the globals and the real
        // processor source come back.
        dialog.reset();
        // hasManager may be empty, as when noGpu was used, so it is tested before it is called.
        if (gpuLayer().hasManager && gpuLayer().hasManager()) gpuLayer().stop();
        scope.reset();
        gpuLayer() = savedLayer;
        liveGPUSettings = savedLive;
        plat::setProcessorReportSource(nullptr);
        DetectProcessorTopology();
    }

    // Starts the GPU layer on scripted devices (none: no manager at all); the options then list them.
    void startGpu(std::vector<ScriptedDevice> cuda, std::vector<ScriptedDevice> opencl) {
        initGPUSettingsGlobals();
        // The scope is created before the layer starts, so detection finds the scripted devices.
        // The options then copy the settings detection filled in.
        scope = std::make_unique<ScriptedGpuScope>(std::move(cuda), std::move(opencl));
        gpuLayer().start("Header");
        context.options->gpuSettings = liveGPUSettings;
    }
    void noGpu() {
        // The settings are reset to a device count of zero and no layer is started, so the dialog
        // finds no manager.
        initGPUSettingsGlobals();
        liveGPUSettings.deviceCount = 0;
        context.options->gpuSettings = liveGPUSettings;
    }
    OptionsDialog& open() {
        // Mode 3 opens the Performance tab without starting the optimizer. The editor double is
        // the parent.
        dialog = std::make_unique<OptionsDialog>(&editor, 3);
        dialog->show();
        return *dialog;
    }
    // Every widget of the GPU group but the troubleshooting button has this enabled state.
    void expectGpuGroupEnabled(bool enabled) {
        // findChildren searches recursively, so labels and sliders inside nested layouts are
        // checked too.
        for (QWidget* w : dialog->gpuGroupBox->findChildren<QWidget*>()) {
            if (w != dialog->gpuLogButton) {
                EXPECT_EQ(w->isEnabled(), enabled) << w->metaObject()->className();
            }
        }
        EXPECT_TRUE(dialog->gpuLogButton->isEnabled());
    }

    EditorTestContext context;
    ZITask task;
    EditorFormDouble editor{&task};
    GPUSettings savedLive;
    GpuLayer savedLayer;
    std::unique_ptr<ScriptedGpuScope> scope;
    // A benchmark a test puts under the dialog's runner; it outlives the dialog.
    std::unique_ptr<TableBenchmark> bench = std::make_unique<TableBenchmark>(4, true);
    // Declared after bench, so it is destroyed first; the destructor also resets it explicitly.
    std::unique_ptr<OptionsDialog> dialog;
};

} // namespace

TEST(PerformanceTabTexts, DeviceAndCoreTexts) {
    // mb is 1048576 bytes. 3000 MB plus 5 bytes shows as 3000, and 4096 MB plus mb-1 bytes shows
    // as 4096, so the figures are rounded down. A free amount of -1 means not reported.
    const int64_t mb = int64_t{1} << 20;
    EXPECT_EQ(BaseOptionsDialog::gpuDeviceText("Card", 4096 * mb, 3000 * mb + 5, true),
              "Card with 3000 MB currently available (4096 MB total)");
    EXPECT_EQ(BaseOptionsDialog::gpuDeviceText("Card", 4096 * mb + mb - 1, -1, false),
              "Card with 4096 MB currently available")
        << "an unreported free amount shows the total alone";
    // With 8 logical and 4 physical cores, 4 are virtual. Equal counts give the short form with no
    // breakdown.
    EXPECT_EQ(BaseOptionsDialog::totalCoresText(8, 4), "(total 8 cores found: 4 physical, 4 virtual)");
    EXPECT_EQ(BaseOptionsDialog::totalCoresText(4, 4), "(total 4 cores found)");
}

TEST_F(PerformanceTabTest, WithoutDevicesOnlyCpuIsOffered) {
    struct Case {
        bool singleProcessor;
        bool cpuGroupShown;
        bool optimizeShown;
        int storedThreads; // after OK with the combo at its loaded index
    };
    // With four processors, the combo has 4 entries and 3 threads is stored back. With one
    // processor, the combo has a single entry and the loaded 7 still comes back unchanged.
    for (const Case c : {Case{false, true, true, 3}, Case{true, false, false, 7}}) {
        SCOPED_TRACE(c.singleProcessor ? "one processor" : "four processors");
        gSingleProcessor = c.singleProcessor;
        DetectProcessorTopology();
        noGpu();
        context.options->numThreads = c.singleProcessor ? 7 : 3;
        OptionsDialog& d = open();
        EXPECT_FALSE(d.gpuAvailable);
        // With no devices, not even the first check box slot is filled.
        EXPECT_EQ(d.gpuCheckBoxes[0], nullptr);
        EXPECT_EQ(d.gpuDevicesLabel->text(), "No computation-capable GPU devices found.");
        EXPECT_TRUE(d.cpuOnlyRB->isChecked());
        EXPECT_FALSE(d.gpuOnlyRB->isEnabled());
        EXPECT_FALSE(d.gpuHybridRB->isEnabled());
        EXPECT_EQ(!d.cpuGroupBox->isHidden(), c.cpuGroupShown);
        EXPECT_EQ(!d.detectBestCombinationButton->isHidden(), c.optimizeShown);
        EXPECT_EQ(d.numCoresCombo->count(), c.singleProcessor ? 1 : 4);
        EXPECT_EQ(d.totalCoresLabel->text(), c.singleProcessor
                                                 ? "(total 1 cores found)"
                                                 : "(total 4 cores found: 2 physical, 2 virtual)");

        QSignalSpy changed(&d, &BaseOptionsDialog::performanceParamsChanged);
        d.updateOptionsFromControls(*context.options);
        EXPECT_EQ(context.options->numThreads, c.storedThreads);
        // The stored values equal the loaded ones, so no change is announced.
        EXPECT_EQ(changed.count(), 0);
        dialog.reset();
    }
}

TEST_F(PerformanceTabTest, TwoDevicesOneWithoutMemoryAnswer) {
    startGpu({device("Card A")}, {device("Card B")});
    ASSERT_EQ(liveGPUSettings.deviceCount, 2);
    // Card B passed detection; its memory query throws from now on.
    const_cast<ScriptedDevice&>(ScriptedGpuScope::opencl()->devices()[0]).memoryQueryFails = true;
    GPUSettings& stored = context.options->gpuSettings;
    stored.deviceEnabled[0] = 1;
    stored.deviceEnabled[1] = 0;
    stored.memoryPercent[0] = 40;
    stored.memoryPercent[1] = 100;
    stored.enabledDeviceCount = 1;
    stored.useOnlyGPU = 1;
    OptionsDialog& d = open();

    ASSERT_TRUE(d.gpuAvailable);
    // These are the scripted device's default memory figures. Card B's failed query shows "?" and
    // leaves out the total.
    EXPECT_EQ(d.gpuCheckBoxes[0]->text(), "Card A with 3072 MB currently available (4096 MB total)");
    EXPECT_EQ(d.gpuCheckBoxes[1]->text(), "Card B with ? MB currently available");
    EXPECT_EQ(d.gpuCheckBoxes[2], nullptr);

    // Loaded: GPU only, device 0 at 40 %, the core box off while the GPU does all.
    EXPECT_TRUE(d.gpuOnlyRB->isChecked());
    EXPECT_TRUE(d.gpuCheckBoxes[0]->isChecked());
    EXPECT_FALSE(d.gpuCheckBoxes[1]->isChecked());
    EXPECT_EQ(d.gpuMemUsageSliders[0]->preciseValue(), 40);
    EXPECT_EQ(d.gpuMemUsageLabels[0]->text(), "40%");
    // Under GPU only with a device checked, the core count is greyed.
    EXPECT_FALSE(d.numCoresCombo->isEnabled());
    EXPECT_TRUE(d.gpuMemUsageSliders[0]->isEnabled());
    EXPECT_FALSE(d.gpuMemUsageSliders[1]->isEnabled()) << "a row follows its check box";
    EXPECT_FALSE(d.gpuMemUsageLabels[1]->isEnabled());

    // Unchecking the last device falls back to CPU only and greys the whole group.
    d.gpuCheckBoxes[0]->click();
    EXPECT_TRUE(d.cpuOnlyRB->isChecked());
    expectGpuGroupEnabled(false);
    EXPECT_TRUE(d.numCoresCombo->isEnabled());

    // A GPU mode without a device checks the first one.
    d.gpuHybridRB->click();
    EXPECT_TRUE(d.gpuHybridRB->isChecked());
    EXPECT_TRUE(d.gpuCheckBoxes[0]->isChecked());
    EXPECT_FALSE(d.gpuCheckBoxes[1]->isChecked());
    EXPECT_TRUE(d.gpuCheckBoxes[1]->isEnabled());
    EXPECT_TRUE(d.gpuDevicesLabel->isEnabled());

    // The slider moves in steps of 5 from 5 to 100, the label follows.
    PreciseSlider* slider = d.gpuMemUsageSliders[1];
    // 19 steps give 20 positions, 5 to 100 in steps of 5. Minimum plus 6 is 5 + 6×5 = 35.
    EXPECT_EQ(slider->maximum() - slider->minimum(), 19);
    slider->setValue(slider->minimum());
    EXPECT_EQ(slider->preciseValue(), 5);
    EXPECT_EQ(d.gpuMemUsageLabels[1]->text(), "5%");
    slider->setValue(slider->minimum() + 6);
    EXPECT_EQ(d.gpuMemUsageLabels[1]->text(), "35%");
    EXPECT_EQ(d.gpuMemUsageLabels[0]->text(), "40%");

    // CPU only unchecks every device; the percentages stay.
    d.gpuCheckBoxes[1]->click();
    d.cpuOnlyRB->click();
    EXPECT_FALSE(d.gpuCheckBoxes[0]->isChecked());
    EXPECT_FALSE(d.gpuCheckBoxes[1]->isChecked());
    expectGpuGroupEnabled(false);
    EXPECT_EQ(d.gpuMemUsageSliders[0]->preciseValue(), 40);
    EXPECT_EQ(d.gpuMemUsageSliders[1]->preciseValue(), 35);

    // Stored: CPU only with the percentages, and the change is announced.
    d.gpuOnlyRB->click();
    d.gpuCheckBoxes[1]->click();
    EXPECT_TRUE(d.gpuOnlyRB->isChecked());
    d.numCoresCombo->setCurrentIndex(1);
    QSignalSpy changed(&d, &BaseOptionsDialog::performanceParamsChanged);
    d.updateOptionsFromControls(*context.options);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(context.options->numThreads, 2) << "the core count is stored under GPU only too";
    EXPECT_EQ(stored.deviceEnabled[0], 1);
    EXPECT_EQ(stored.deviceEnabled[1], 1);
    EXPECT_EQ(stored.memoryPercent[1], 35);
    EXPECT_EQ(stored.enabledDeviceCount, 2);
    EXPECT_EQ(stored.useOnlyGPU, 1);
    // The options now equal the controls, so a second call announces nothing.
    d.updateOptionsFromControls(*context.options);
    EXPECT_EQ(changed.count(), 1) << "nothing differs the second time";
}

// The stored settings say GPU only, but no device is enabled, so the dialog opens as CPU only. The
// combo index is the thread count minus one, here 3 - 1 = 2.
TEST_F(PerformanceTabTest, StoredSettingsWithEveryDeviceOffOpenAsCpuOnly) {
    startGpu({device("Card A")}, {device("Card B")});
    GPUSettings& stored = context.options->gpuSettings;
    stored.deviceEnabled[0] = stored.deviceEnabled[1] = 0;
    stored.enabledDeviceCount = 0;
    stored.useOnlyGPU = 1;
    stored.memoryPercent[1] = 55;
    OptionsDialog& d = open();
    EXPECT_TRUE(d.cpuOnlyRB->isChecked());
    expectGpuGroupEnabled(false);
    EXPECT_EQ(d.gpuMemUsageSliders[1]->preciseValue(), 55);
    EXPECT_EQ(d.gpuMemUsageLabels[1]->text(), "55%");
    EXPECT_EQ(d.numCoresCombo->currentIndex(), 2);
}

TEST_F(PerformanceTabTest, OneDeviceCheckSpeedAndTroubleshooting) {
    startGpu({device("Card A")}, {});
    context.options->gpuSettings.deviceEnabled[0] = 1;
    context.options->gpuSettings.enabledDeviceCount = 1;
    editor.setEditorMode(0);
    OptionsDialog& d = open();
    // A checked device without useOnlyGPU loads as hybrid.
    ASSERT_TRUE(d.gpuHybridRB->isChecked());
    ASSERT_NE(d.benchmarkRunner, nullptr);
    bench->work = {12.0f};
    // The runner uses the scripted benchmark; its single work value becomes the shown speed "12".
    d.benchmarkRunner->setBenchmark(bench.get());
    d.numCoresCombo->setCurrentIndex(1);
    d.gpuMemUsageSliders[0]->setPreciseValue(60);

    // While the check runs, both buttons are off and the progress label and timer are live.
    d.measureButton->click();
    EXPECT_FALSE(d.measureButton->isEnabled());
    EXPECT_FALSE(d.detectBestCombinationButton->isEnabled());
    EXPECT_FALSE(d.measureProgressLabel->isHidden());
    EXPECT_TRUE(d.progressTimer.isActive());
    // The benchmark gets the unsaved controls: combo index 1 gives 2 cores, and the slider gives
    // 60 %.
    EXPECT_EQ(bench->performanceSettings().cores, 2);
    EXPECT_EQ(bench->performanceSettings().gpu.enabledDeviceCount, 1);
    EXPECT_EQ(bench->performanceSettings().gpu.memoryPercent[0], 60);
    ASSERT_TRUE(waitFor([&] { return !d.benchmarkRunner->isRunning(); }));
    EXPECT_EQ(d.measuredSpeedLabel->text(), "12");
    EXPECT_EQ(d.measuredSpeedLabel->toolTip(), "Measured with following settings:\ntable");
    EXPECT_TRUE(bench->askedDetails);
    EXPECT_TRUE(bench->askedBrief) << "a beginner sees the brief table";
    EXPECT_FALSE(bench->htmlWhenAsked);
    EXPECT_TRUE(bench->htmlOutputOn()) << "the HTML flag is put back";
    EXPECT_TRUE(d.measureProgressLabel->isHidden());
    EXPECT_FALSE(d.progressTimer.isActive());
    EXPECT_TRUE(d.measureButton->isEnabled());
    EXPECT_TRUE(d.detectBestCombinationButton->isEnabled());

    // A failing GPU run shows no speed.
    bench->failGpuRuns = true;
    d.measureButton->click();
    ASSERT_TRUE(waitFor([&] { return !d.benchmarkRunner->isRunning(); }));
    EXPECT_EQ(d.measuredSpeedLabel->text(), "GPU error occurred");
    EXPECT_EQ(d.measuredSpeedLabel->toolTip(), "GPU error occurred");

    // The troubleshooting dialog runs modally over the Preferences dialog.
    QWidget* shownParent = nullptr;
    // A zero timer fires inside the log dialog's modal loop. It records the parent and closes the
    // dialog, so the click below returns.
    QTimer::singleShot(0, [&] {
        if (auto* log = qobject_cast<GPUDetectionLogDialog*>(QApplication::activeModalWidget())) {
            shownParent = log->parentWidget();
            log->reject();
        }
    });
    d.gpuLogButton->click();
    EXPECT_EQ(shownParent, &d);
}

TEST_F(PerformanceTabTest, OkDuringACheckSpeedKeepsTheNewSettings) {
    // workers sets the global thread count for this test (3).
    GlobalsSandbox workers{0, 3};
    noGpu();
    context.options->profileDir = context.options->presetDir = context.folder.path(); // OK needs them
    OptionsDialog& d = open();
    ASSERT_NE(d.benchmarkRunner, nullptr);
    // The benchmark keeps running until it is stopped, so OK arrives while the check is still
    // running.
    bench->blockUntilTerminated = true;
    d.benchmarkRunner->setBenchmark(bench.get());
    d.numCoresCombo->setCurrentIndex(1);
    d.measureButton->click();
    ASSERT_TRUE(waitFor([&] { return bench->running.load(); }));
    EXPECT_EQ(filterThreadCount.load(), 2) << "the check runs with the count under test";

    // After the check started with 2 threads, the combo is moved to index 0 (1 thread) before OK.
    d.numCoresCombo->setCurrentIndex(0);
    d.buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // OK stops the runner before the dialog closes.
    EXPECT_FALSE(d.benchmarkRunner->isRunning());
    EXPECT_EQ(context.options->numThreads, 1);
    EXPECT_EQ(filterThreadCount.load(), 1) << "the check's end must not put the old count back";
}

TEST_F(PerformanceTabTest, OptimizerResultGoesIntoTheControlsOnly) {
    startGpu({device("Card A")}, {device("Card B")});
    context.options->gpuSettings.deviceEnabled[0] = 1;
    context.options->gpuSettings.enabledDeviceCount = 1;
    context.options->gpuSettings.memoryPercent[1] = 70;
    OptionsDialog& d = open();
    const GPUSettings before = context.options->gpuSettings;

    struct Case {
        int64_t cores;
        uint8_t enabled[2];
        uint8_t onlyGpu;
        QRadioButton* BaseOptionsDialog::*radio;
    };
    // The fields are cores, each device's enabled flag, GPU only, and the radio expected. In the
    // third case, GPU only with no device enabled lands on CPU only.
    const Case cases[] = {
        {2, {0, 1}, 0, &BaseOptionsDialog::gpuHybridRB},
        {4, {1, 1}, 1, &BaseOptionsDialog::gpuOnlyRB},
        {1, {0, 0}, 1, &BaseOptionsDialog::cpuOnlyRB},
    };
    for (const Case& c : cases) {
        PerformanceSettings best;
        best.cores = c.cores;
        best.gpu = liveGPUSettings;
        best.gpu.deviceEnabled[0] = c.enabled[0];
        best.gpu.deviceEnabled[1] = c.enabled[1];
        best.gpu.memoryPercent[0] = 5; // never taken: the sliders keep their values
        best.gpu.useOnlyGPU = c.onlyGpu;
        // Only the controls change; the options are compared to before after the loop.
        d.applyBestCombination(best);
        SCOPED_TRACE(c.cores);
        EXPECT_TRUE((d.*c.radio)->isChecked());
        EXPECT_EQ(d.numCoresCombo->currentIndex(), c.cores - 1);
        EXPECT_EQ(d.gpuCheckBoxes[0]->isChecked(), c.enabled[0] != 0);
        EXPECT_EQ(d.gpuCheckBoxes[1]->isChecked(), c.enabled[1] != 0);
        // Neither slider takes the given percentage; each keeps the value it opened with.
        EXPECT_EQ(d.gpuMemUsageSliders[0]->preciseValue(), 100);
        EXPECT_EQ(d.gpuMemUsageSliders[1]->preciseValue(), 70);
        // The core combo is greyed only when the GPU does all the work with at least one device
        // checked.
        EXPECT_EQ(d.numCoresCombo->isEnabled(), !c.onlyGpu || c.enabled[0] + c.enabled[1] == 0);
    }
    EXPECT_TRUE(context.options->gpuSettings == before) << "nothing is stored until OK";

    // Through the optimizer: a whole search on a scripted benchmark, then Accept.
    bench->work = {10.0f, 30.0f, 20.0f};
    d.benchmarkRunner->setBenchmark(bench.get());
    constexpr int kMaxTicks = 12000;
    int ticks = 0;
    QTimer driver;
    // Each tick acts only while the optimizer is modal. The first tick starts the search, a later
    // one accepts as soon as Accept is enabled, and past the limit it rejects.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* optimizer = qobject_cast<DetectBestParametersDialog*>(QApplication::activeModalWidget());
        if (optimizer == nullptr) return;
        if (++ticks > kMaxTicks)
            optimizer->reject(); // never hang on a fault (a minute of ticks at least)
        else if (ticks == 1)
            optimizer->startButton()->click();
        else if (optimizer->acceptButton()->isEnabled())
            optimizer->acceptButton()->click();
    });
    driver.start(5);
    // This click blocks in the optimizer's modal loop until the driver accepts or rejects it.
    d.detectBestCombinationButton->click();
    driver.stop();
    // Exceeding the limit means the driver rejected the optimizer, so the result checks below
    // would be meaningless.
    ASSERT_LE(ticks, kMaxTicks);
    // The controls must match the benchmark's own best combination. CPU only is expected exactly
    // when it enables no device.
    const PerformanceSettings& best = bench->bestCombination();
    EXPECT_EQ(d.numCoresCombo->currentIndex(), best.cores - 1);
    EXPECT_EQ(d.gpuCheckBoxes[0]->isChecked(), best.gpu.deviceEnabled[0] != 0);
    EXPECT_EQ(d.gpuCheckBoxes[1]->isChecked(), best.gpu.deviceEnabled[1] != 0);
    EXPECT_EQ(d.cpuOnlyRB->isChecked(), best.gpu.deviceEnabled[0] + best.gpu.deviceEnabled[1] == 0);
}
