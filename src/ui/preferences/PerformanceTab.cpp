// The Performance tab of the Preferences dialog: CPU only, GPU only or both, the core count, the GPU
// device rows with their memory share, "Check Speed", "Optimize Settings..." and the GPU
// troubleshooting dialog. Values reach the options object only through the dialog's OK road.
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

#include "app/AppContext.h"
#include "app/Options.h"
#include "app/ToolkitServices.h"
#include "app/ZITask.h"
#include "core/GPUApi.h"
#include "core/ProcessorTopology.h"
#include "gpu/GPUManager.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/preferences/DetectBestParametersDialog.h"
#include "ui/preferences/GPUDetectionLogDialog.h"
#include "ui/preferences/OptionsDialog.h"
#include "ui/preferences/ZVBenchmark.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/PreciseSlider.h"

namespace {

// Floors the topology's logical count at 1, so the core combo always gets at least one item and
// every clamp against this value yields a valid core count; a topology reporting 0 gives 1.
int64_t logicalProcessors() {
    return std::max<int64_t>(1, processorTopology().logicalProcessorCount);
}

// The editor window the dialog belongs to: up its parent chain, else the one that is open.
BaseFiltrationTaskEditorForm* editorFormOf(QWidget* dialog) {
    // Searching the parent chain first ties a dialog opened from one editor window to that window,
    // even when another editor is the open one. Only with no such ancestor does it fall back to
    // openEditorForm, and the cast yields nullptr when that is null or is not a
    // BaseFiltrationTaskEditorForm.
    for (QWidget* w = dialog->parentWidget(); w != nullptr; w = w->parentWidget())
        if (auto* form = qobject_cast<BaseFiltrationTaskEditorForm*>(w)) return form;
    return qobject_cast<BaseFiltrationTaskEditorForm*>(openEditorForm);
}

// createPerformanceTab fills gpuCheckBoxes from index 0 without gaps, so the first null entry ends
// the rows and the count never exceeds kMaxGpuRows. With two devices, entries 0 and 1 are set and
// the scan stops at 2.
int rowCount(const BaseOptionsDialog& dialog) {
    int rows = 0;
    while (rows < BaseOptionsDialog::kMaxGpuRows && dialog.gpuCheckBoxes[rows] != nullptr) ++rows;
    return rows;
}

// Devices enabled among the first deviceCount of the record.
int enabledDevices(const GPUSettings& gpu) {
    int enabled = 0;
    // deviceCount may be larger than the arrays; the cap keeps the loop inside kMaxDevices
    // entries.
    const int count = std::min<int>(gpu.deviceCount, GPUSettings::kMaxDevices);
    for (int i = 0; i < count; ++i)
        if (gpu.deviceEnabled[i]) ++enabled;
    return enabled;
}

// What "Check Speed" and "Optimize Settings..." start from: the globals with the chosen core count and,
// with device rows, the chosen devices.
void handPerformanceSettingsTo(Benchmark* benchmark, const BaseOptionsDialog& dialog) {
    PerformanceSettings settings;
    // Combo item k reads k + 1 cores, so index 3 ("4") gives 4. An empty combo reports index -1,
    // which the max turns into 1 core.
    settings.cores = std::max(dialog.numCoresCombo->currentIndex(), 0) + 1;
    // Without device rows, the GPU part of the settings keeps whatever PerformanceSettings starts
    // with.
    if (dialog.gpuAvailable) settings.gpu = dialog.gpuSettingsFromControls();
    benchmark->setPerformanceSettings(settings);
}

} // namespace

// Byte counts become whole MiB by shifting right 20 bits, dropping any remainder: 8589934592 bytes
// shows as 8192. When the free amount is not known, the total is shown as the available figure.
QString BaseOptionsDialog::gpuDeviceText(const QString& name, int64_t totalBytes, int64_t freeBytes,
                                         bool freeKnown) {
    if (freeKnown)
        return tr("%1 with %2 MB currently available (%3 MB total)")
            .arg(name)
            .arg(freeBytes >> 20)
            .arg(totalBytes >> 20);
    return tr("%1 with %2 MB currently available").arg(name).arg(totalBytes >> 20);
}

// Logical 8 and physical 4 give "(total 8 cores found: 4 physical, 4 virtual)"; when both counts
// match, only "(total 8 cores found)" is produced.
QString BaseOptionsDialog::totalCoresText(int64_t logical, int64_t physical) {
    QString text = tr("(total ") + QString::number(logical) + tr(" cores found");
    if (physical != logical)
        text += ": " + QString::number(physical) + tr(" physical, ") + QString::number(logical - physical) +
                tr(" virtual");
    return text + ")";
}

// Builds every Performance control, with one row pair per GPU device, and wires the handlers. It
// sets gpuAvailable, the rows of gpuCheckBoxes and the slider and label arrays that every other
// method here relies on, so it has to run before them. The methods that read or write the controls
// return early while numCoresCombo or cpuOnlyRB is still null.
void BaseOptionsDialog::createPerformanceTab(QWidget* page, QLayout* layout) {
    if (benchmark != nullptr) {
        // The runner wraps the benchmark for this dialog. With no benchmark there is no runner,
        // and the measure and optimize handlers do nothing.
        benchmarkRunner = new BenchmarkRunner(this, benchmark);
        // When the dialog belongs to an editor with a task, the benchmark measures with that
        // task's current variant settings; otherwise it keeps the settings it already had.
        if (BaseFiltrationTaskEditorForm* form = editorFormOf(this))
            if (ZITask* task = form->task())
                benchmark->setFilterSettings(task->currentVariant().currentSettings());
    }
    const int64_t logical = logicalProcessors();

    // The mode radios beside the Optimize button.
    cpuOnlyRB = new QRadioButton(tr("Use CPU only"), page);
    cpuOnlyRB->setToolTip(tr("Use only CPU for processing"));
    gpuOnlyRB = new QRadioButton(tr("Use GPU only"), page);
    gpuOnlyRB->setToolTip(tr("Use only GPU for processing"));
    gpuHybridRB = new QRadioButton(tr("Use CPU and GPU"), page);
    gpuHybridRB->setToolTip(tr("Use both CPU and GPU for processing"));
    auto* modeColumn = new QVBoxLayout;
    modeColumn->addWidget(cpuOnlyRB);
    modeColumn->addWidget(gpuOnlyRB);
    modeColumn->addWidget(gpuHybridRB);

    detectBestCombinationButton = new QPushButton(tr("Optimize Settings..."), page);
    detectBestCombinationButton->setToolTip(tr("Press to detect best combination of CPU core(s) and GPU(s)"));
    auto* optimizeColumn = new QVBoxLayout;
    optimizeColumn->setAlignment(Qt::AlignTop);
    optimizeColumn->setContentsMargins(0, 0, 10, 0);
    optimizeColumn->addWidget(detectBestCombinationButton);

    // CPU group.
    cpuGroupBox = new QGroupBox(tr("CPU"), page);
    cpuGroupBox->setToolTip(tr("Adjust CPU parameters"));
    numCoresLabel = new QLabel(tr("Number of used cores:"), cpuGroupBox);
    numCoresCombo = new QComboBox(cpuGroupBox);
    numCoresCombo->setToolTip(tr("Select number of CPU cores used for processing"));
    totalCoresLabel = new QLabel(cpuGroupBox);
    auto* cpuRow = new QHBoxLayout(cpuGroupBox);
    cpuRow->addWidget(numCoresLabel);
    cpuRow->addWidget(numCoresCombo);
    cpuRow->addWidget(totalCoresLabel);
    cpuRow->addStretch();

    // GPU group: the heading row over the device grid.
    gpuGroupBox = new QGroupBox(tr("GPU"), page);
    gpuGroupBox->setToolTip(tr("Adjust GPU parameters"));
    gpuDevicesLabel = new QLabel(tr("Available devices and maximum allowed GPU memory usage:"), gpuGroupBox);
    gpuDevicesLabel->setSizePolicy(QSizePolicy::Expanding, gpuDevicesLabel->sizePolicy().verticalPolicy());
    gpuLogButton = new QPushButton(tr("GPU Troubleshooting..."), gpuGroupBox);
    gpuLogButton->setToolTip(tr("Press for diagnosing GPU related problems"));
    auto* gpuColumn = new QVBoxLayout(gpuGroupBox);
    auto* gpuHeading = new QHBoxLayout;
    gpuHeading->addWidget(gpuDevicesLabel);
    gpuHeading->addWidget(gpuLogButton);
    gpuColumn->addLayout(gpuHeading);
    auto* deviceGrid = new QGridLayout;
    deviceGrid->setContentsMargins(16, 0, 0, 0);
    gpuColumn->addLayout(deviceGrid);

    // Bottom row: "Check Speed" and the result frame.
    measureButton = new QPushButton(tr("Check Speed"), page);
    measureButton->setToolTip(tr("Check speed of current combination of CPU core(s) and GPU(s)"));
    measureFrame = new QFrame(page);
    measureFrame->setObjectName(QStringLiteral("measureFrame"));
    measureFrame->setFrameShape(QFrame::Panel);
    measureFrame->setFrameShadow(QFrame::Sunken);
    measureFrame->setAutoFillBackground(true);
    measuredSpeedLabel = new QLabel(measureFrame);
    measuredSpeedLabel->setMinimumHeight(scaleY(17));
    measureProgressLabel = new QLabel(measureFrame);
    measureProgressLabel->setFixedSize(scaledSize(QSize(16, 16)));
    measureProgressLabel->hide();
    auto* frameRow = new QHBoxLayout(measureFrame);
    frameRow->setContentsMargins(4, 4, 4, 4);
    frameRow->addWidget(measuredSpeedLabel);
    frameRow->addStretch();
    frameRow->addWidget(measureProgressLabel);
    auto* bottomRow = new QHBoxLayout;
    bottomRow->addWidget(measureButton);
    bottomRow->addWidget(measureFrame);

    // Widths.
    measureButton->setFixedWidth(scaleX(10) + buttonContentWidth(measureButton, this));
    const int sideButtonWidth = scaleX(10) + buttonContentWidth(gpuLogButton, this);
    gpuLogButton->setFixedWidth(sideButtonWidth);
    detectBestCombinationButton->setFixedWidth(sideButtonWidth);

    totalCoresLabel->setText(totalCoresText(logical, processorTopology().coreCount));
    // The label is fixed to the text's advance plus 4 pixels, so it neither clips nor stretches.
    totalCoresLabel->setFixedWidth(totalCoresLabel->fontMetrics().horizontalAdvance(totalCoresLabel->text()) +
                                   4);
    // Items run from "1" to logical, so index = cores - 1; the read and write methods below rely
    // on this mapping.
    for (int64_t i = 1; i <= logical; ++i) numCoresCombo->addItem(QString::number(i));
    // With one logical processor there is no core choice, so the CPU group is hidden and
    // updatePerformanceOptionsFromControls leaves numThreads alone.
    cpuGroupBox->setVisible(logical > 1);

    // One row pair per device the GPU layer found.
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    const int devices = manager != nullptr ? std::min<int>(liveGPUSettings.deviceCount, kMaxGpuRows) : 0;
    // Colour theme 1 centres the percentage labels vertically against their sliders; any other
    // theme, or no options object, aligns them to the top.
    const bool reducedBrightness = appOptions != nullptr && appOptions->colorTheme == 1;
    const Qt::Alignment labelAlignment = reducedBrightness ? Qt::AlignVCenter : Qt::AlignTop;
    // Column 0 stays 16 pixels wide and empty on slider rows, which indents each slider under its
    // checkbox.
    if (devices > 0) deviceGrid->setColumnMinimumWidth(0, 16);
    for (int i = 0; i < devices; ++i) {
        QString name;
        try {
            name = QString::fromStdString(manager->deviceDisplayName(i));
        } catch (const GPUError&) {
            // A failing name query leaves a zero-based placeholder such as "GPU 0".
            name = tr("GPU %1").arg(i);
        }
        QString text;
        try {
            int64_t total = 0;
            // free starts at -1 and reported at false; if deviceMemory does not report a free
            // figure, gpuDeviceText falls back to the total.
            int64_t free = -1;
            bool reported = false;
            manager->deviceMemory(i, &total, &free, &reported);
            text = gpuDeviceText(name, total, free, reported);
        } catch (const GPUError&) {
            // A failing memory query still gives the device a row, with an unknown amount.
            text = name + tr(" with ? MB currently available");
        }
        auto* box = new QCheckBox(text, gpuGroupBox);
        box->setToolTip(tr("Toggle using of GPU device for processing"));
        // Device i takes grid rows 2i and 2i + 1. The checkbox spans columns 0 to 3 on the first
        // row, and the slider, percentage and text sit in columns 1 to 3 on the second, so device
        // 1 uses rows 2 and 3.
        deviceGrid->addWidget(box, 2 * i, 0, 1, 4);
        gpuCheckBoxes[i] = box;

        auto* slider = new PreciseSlider(gpuGroupBox);
        slider->setOrientation(Qt::Horizontal);
        // The precise range is 5 to 100 percent in steps of 5. It starts at 100, matching the
        // "100%" label created below.
        slider->setPreciseMinimum(5);
        slider->setPreciseMaximum(100);
        slider->setPreciseStep(5);
        slider->setPageStep(1);
        slider->setTickInterval(1);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setFixedWidth(scaleX(250));
        slider->setMinimumHeight(scaleY(24));
        slider->setPreciseValue(100);
        slider->setToolTip(tr("Select percentage of GPU device memory available for processing"));
        deviceGrid->addWidget(slider, 2 * i + 1, 1);
        gpuMemUsageSliders[i] = slider;

        auto* percent = new QLabel(QStringLiteral("100%"), gpuGroupBox);
        percent->setFixedWidth(scaleX(35));
        percent->setAlignment(Qt::AlignRight | labelAlignment);
        deviceGrid->addWidget(percent, 2 * i + 1, 2);
        gpuMemUsageLabels[i] = percent;

        auto* share = new QLabel(tr("of available GPU memory"), gpuGroupBox);
        share->setAlignment(Qt::AlignLeft | labelAlignment);
        deviceGrid->addWidget(share, 2 * i + 1, 3);
        gpuMemUsageTextLabels[i] = share;

        if (i == 0) {
            // One filler widget in column 4 with stretch 1 takes up the spare width, keeping
            // columns 0 to 3 packed to the left; it is added once, on the first device.
            deviceGrid->addWidget(new QWidget(gpuGroupBox), 0, 4);
            deviceGrid->setColumnStretch(4, 1);
        }
    }
    gpuAvailable = devices > 0;
    if (gpuAvailable) {
        // The stretch inserted after the label pushes the troubleshooting button to the right
        // edge.
        gpuHeading->insertStretch(1);
        // The mode handlers are wired only when there are devices; without them the two GPU radios
        // are disabled below and CPU only stays checked. Both GPU radios share gpuHybridRBClick.
        connect(cpuOnlyRB, &QRadioButton::clicked, this, &BaseOptionsDialog::cpuRBClick);
        connect(gpuOnlyRB, &QRadioButton::clicked, this, &BaseOptionsDialog::gpuHybridRBClick);
        connect(gpuHybridRB, &QRadioButton::clicked, this, &BaseOptionsDialog::gpuHybridRBClick);
    } else {
        gpuDevicesLabel->setText(tr("No computation-capable GPU devices found."));
    }

    measureButton->show();
    // Optimize needs a benchmark and something to choose between: a GPU or at least two cores.
    detectBestCombinationButton->setVisible(benchmark != nullptr && (gpuAvailable || logical >= 2));

    // The page from the top.
    auto* topRow = new QHBoxLayout;
    topRow->addLayout(modeColumn);
    topRow->addStretch();
    topRow->addLayout(optimizeColumn);
    // A box layout receives the rows directly; any other layout gets one holder widget whose
    // margin-free column takes them instead.
    QBoxLayout* pageColumn = qobject_cast<QBoxLayout*>(layout);
    if (pageColumn == nullptr) { // any other layout gets one column widget
        auto* holder = new QWidget(page);
        layout->addWidget(holder);
        pageColumn = new QVBoxLayout(holder);
        pageColumn->setContentsMargins(0, 0, 0, 0);
    }
    pageColumn->addLayout(topRow);
    pageColumn->addWidget(cpuGroupBox);
    pageColumn->addWidget(gpuGroupBox);
    pageColumn->addLayout(bottomRow);
    pageColumn->addStretch();
    if (!gpuAvailable) {
        cpuOnlyRB->setChecked(true);
        gpuOnlyRB->setEnabled(false);
        gpuHybridRB->setEnabled(false);
    }

    // These are connected only after the checkboxes and the sliders' initial value of 100 are set,
    // so building the rows fires none of these slots.
    for (int i = 0; i < devices; ++i) {
        connect(gpuCheckBoxes[i], &QCheckBox::stateChanged, this, &BaseOptionsDialog::gpuCheckboxClick);
        connect(gpuMemUsageSliders[i], &QSlider::valueChanged, this,
                &BaseOptionsDialog::gpuMemUsageSliderChange);
    }
    connect(gpuLogButton, &QPushButton::clicked, this, &BaseOptionsDialog::gpuLogButtonClicked);
    connect(detectBestCombinationButton, &QPushButton::clicked, this,
            &BaseOptionsDialog::detectBestCombinationButtonClick);
    connect(measureButton, &QPushButton::clicked, this, &BaseOptionsDialog::measureButtonClick);
    // The measured and stopped signals exist only with a runner, and a runner exists only with a
    // benchmark.
    if (benchmarkRunner != nullptr) {
        connect(benchmarkRunner, &BenchmarkRunner::measured, this, &BaseOptionsDialog::onBenchmarkMeasured);
        connect(benchmarkRunner, &BenchmarkRunner::stopped, this, &BaseOptionsDialog::onBenchmarkStopped);
    }
}

// Starts from a copy of liveGPUSettings so fields the page does not show stay as they are. It then
// overwrites enablement and memory share for the shown rows, recounts enabled devices and takes
// GPU-only from its radio. With two rows, only the first checked and sliders at 50 and 100,
// enabledDeviceCount is 1 and memoryPercent holds 50 and 100.
GPUSettings BaseOptionsDialog::gpuSettingsFromControls() const {
    GPUSettings gpu = liveGPUSettings;
    const int count = std::min<int>(gpu.deviceCount, rowCount(*this));
    for (int i = 0; i < count; ++i) {
        gpu.deviceEnabled[i] = gpuCheckBoxes[i]->isChecked() ? 1 : 0;
        gpu.memoryPercent[i] = gpuMemUsageSliders[i]->preciseValue();
    }
    gpu.enabledDeviceCount = static_cast<uint8_t>(enabledDevices(gpu));
    gpu.useOnlyGPU = gpuOnlyRB != nullptr && gpuOnlyRB->isChecked() ? 1 : 0;
    return gpu;
}

// Loads options into the controls and does nothing before the tab exists. The core count is capped
// at the machine's logical count: numThreads 16 on an 8-way machine selects "8", and 0 or less
// selects "1".
void BaseOptionsDialog::updatePerformanceControlsFromOptions(const BaseOptions& options) {
    if (numCoresCombo == nullptr) return;
    const int64_t cores = std::min<int64_t>(options.numThreads, logicalProcessors());
    numCoresCombo->setCurrentIndex(static_cast<int>(std::max<int64_t>(cores - 1, 0)));
    if (!gpuAvailable) return;
    // The raised counter makes the checkbox and radio handlers return at once while values are set
    // here, so the intermediate states do not trigger setControlsActive.
    ++controlsUpdateCounter;
    const GPUSettings& gpu = options.gpuSettings;
    const int count = std::min<int>(gpu.deviceCount, rowCount(*this));
    for (int i = 0; i < count; ++i) {
        gpuCheckBoxes[i]->setChecked(gpu.deviceEnabled[i] != 0);
        // Stored shares are forced into the slider's 5 to 100 range: 0 loads as 5 and 120 as 100.
        gpuMemUsageSliders[i]->setPreciseValue(
            static_cast<int>(std::clamp<int64_t>(gpu.memoryPercent[i], 5, 100)));
    }
    // A record with no devices, or with none enabled, loads as CPU only even if useOnlyGPU is set,
    // since GPU mode needs a checked device.
    if (gpu.deviceCount == 0 || enabledDevices(gpu) == 0)
        cpuOnlyRB->setChecked(true);
    else if (gpu.useOnlyGPU)
        gpuOnlyRB->setChecked(true);
    else
        gpuHybridRB->setChecked(true);
    --controlsUpdateCounter;
}

// Writes the page into options and returns true when the core count or the GPU record differs from
// what options held before; the values are written either way. With one logical processor
// numThreads is not touched, and with no GPU rows neither is gpuSettings.
bool BaseOptionsDialog::updatePerformanceOptionsFromControls(BaseOptions& options) {
    if (numCoresCombo == nullptr) return false;
    bool changed = false;
    if (logicalProcessors() > 1) {
        const int32_t cores = std::max(numCoresCombo->currentIndex(), 0) + 1;
        changed = cores != options.numThreads;
        options.numThreads = cores;
    }
    if (gpuAvailable) {
        const GPUSettings gpu = gpuSettingsFromControls();
        if (!(gpu == options.gpuSettings)) changed = true;
        options.gpuSettings = gpu;
        // Taking the page's GPU settings also clears the manager's error counts, whether or not
        // anything changed.
        if (GPUManager* manager = gpuManager.load(std::memory_order_acquire)) manager->resetErrorCounts();
    }
    return changed;
}

// Keeps the page consistent. GPU mode with no device checked falls back to CPU only, and the GPU
// group then follows the mode, with the troubleshooting button staying enabled. Each row's slider
// and labels follow its checkbox, and the core combo is off in GPU-only mode. The measure and
// optimize buttons are enabled only while the runner is idle.
void BaseOptionsDialog::setPerformanceControlsActive() {
    if (cpuOnlyRB == nullptr) return;
    const int rows = rowCount(*this);
    if (gpuAvailable) {
        bool gpuMode = !cpuOnlyRB->isChecked();
        const bool anyChecked = std::any_of(gpuCheckBoxes, gpuCheckBoxes + rows,
                                            [](const QCheckBox* box) { return box->isChecked(); });
        if (gpuMode && !anyChecked) {
            cpuOnlyRB->setChecked(true);
            gpuMode = false;
        }
        // This pass sets every child, sliders and labels included; the per-row pass after it then
        // narrows those to checked devices.
        for (QWidget* w : gpuGroupBox->findChildren<QWidget*>())
            if (w != gpuLogButton) w->setEnabled(gpuMode);
        for (int i = 0; i < rows; ++i) {
            const bool on = gpuCheckBoxes[i]->isChecked();
            gpuMemUsageSliders[i]->setEnabled(on);
            gpuMemUsageLabels[i]->setEnabled(on);
            gpuMemUsageTextLabels[i]->setEnabled(on);
        }
        numCoresCombo->setEnabled(!gpuOnlyRB->isChecked());
    }
    if (benchmark != nullptr && benchmarkRunner != nullptr) {
        const bool idle = !benchmarkRunner->isRunning();
        measureButton->setEnabled(idle);
        detectBestCombinationButton->setEnabled(idle);
    }
}

// Unchecking each checked device emits stateChanged, whose handler refreshes the page. Only when
// nothing was checked, so that no signal fired, does it refresh directly.
void BaseOptionsDialog::cpuRBClick() {
    if (controlsUpdateCounter != 0 || !gpuAvailable) return;
    bool anyUnchecked = false;
    for (int i = 0; i < rowCount(*this); ++i) {
        if (!gpuCheckBoxes[i]->isChecked()) continue;
        gpuCheckBoxes[i]->setChecked(false);
        anyUnchecked = true;
    }
    if (!anyUnchecked) setControlsActive();
}

// Choosing a GPU mode with no device checked checks the first device, and the resulting
// stateChanged refreshes the page through gpuCheckboxClick, so it returns. Without that check,
// setControlsActive would drop straight back to CPU only.
void BaseOptionsDialog::gpuHybridRBClick() {
    if (controlsUpdateCounter != 0 || !gpuAvailable) return;
    const int rows = rowCount(*this);
    const bool anyChecked = std::any_of(gpuCheckBoxes, gpuCheckBoxes + rows,
                                        [](const QCheckBox* box) { return box->isChecked(); });
    if (!cpuOnlyRB->isChecked() && !anyChecked && rows > 0) {
        gpuCheckBoxes[0]->setChecked(true);
        return;
    }
    setControlsActive();
}

void BaseOptionsDialog::gpuCheckboxClick() {
    // Skipped while controlsUpdateCounter is raised, so bulk loads do not refresh once per
    // checkbox.
    if (controlsUpdateCounter == 0) setControlsActive();
}

void BaseOptionsDialog::gpuMemUsageSliderChange() {
    // The sending slider tells which row's label to update, and a call that does not come from a
    // PreciseSlider does nothing. A value of 35 shows "35%".
    auto* slider = qobject_cast<PreciseSlider*>(sender());
    if (slider == nullptr) return;
    for (int i = 0; i < rowCount(*this); ++i)
        if (gpuMemUsageSliders[i] == slider)
            gpuMemUsageLabels[i]->setText(QString::number(slider->preciseValue()) + "%");
}

void BaseOptionsDialog::gpuLogButtonClicked() {
    GPUDetectionLogDialog dialog(this);
    dialog.exec();
}

void BaseOptionsDialog::measureButtonClick() {
    // Ignored while a measurement or search is already running.
    if (benchmarkRunner == nullptr || benchmarkRunner->isRunning()) return;
    // Settings are handed over before measure starts, and setControlsActive runs after it so the
    // buttons follow the runner's state.
    handPerformanceSettingsTo(benchmarkRunner->benchmarkObject(), *this);
    progressTimer.start();
    measureProgressLabel->show();
    benchmarkRunner->measure();
    setControlsActive();
}

// Each tick shows the progress frame picture that matches the benchmark's current progress.
void BaseOptionsDialog::onProgressTimerTimeout() {
    if (benchmarkRunner == nullptr) return;
    const float progress = benchmarkRunner->benchmarkObject()->progress();
    measureProgressLabel->setPixmap(pixmap(progressFrameImageName(progress, QStringLiteral("y"))));
}

// On a GPU error the label only says so. Otherwise it shows the result line, and its tool tip
// lists the settings used, in brief form when the editor's mode is 0. HTML output is turned off
// just for that table and then restored, so the benchmark's own setting is unchanged.
void BaseOptionsDialog::onBenchmarkMeasured(bool gpuErrorOccurred) {
    if (gpuErrorOccurred) {
        measuredSpeedLabel->setText(tr("GPU error occurred"));
        measuredSpeedLabel->setToolTip(tr("GPU error occurred"));
    } else if (benchmarkRunner != nullptr) {
        Benchmark* measured = benchmarkRunner->benchmarkObject();
        const auto [width, height] = measured->frameSize();
        const std::string text = measured->describeResult(
            measured->speedText(measured->resultSpeed()), width, height, measured->interlacedValue(),
            measured->bitDepthValue(), measured->filterSettings().radius);
        measuredSpeedLabel->setText(QString::fromStdString(text));
        const BaseFiltrationTaskEditorForm* form = editorFormOf(this);
        const bool brief = form != nullptr && form->editorMode() == 0;
        const bool html = measured->htmlOutputOn();
        measured->setHtmlOutput(false); // a tool tip shows plain text
        const std::string table = measured->settingsTable(true, brief);
        measured->setHtmlOutput(html);
        measuredSpeedLabel->setToolTip(tr("Measured with following settings:\n") +
                                       QString::fromStdString(table));
    }
    // Clears the spinner picture; hiding it and stopping the timer wait for the stopped signal.
    measureProgressLabel->setPixmap(QPixmap());
}

void BaseOptionsDialog::onBenchmarkStopped() {
    // Ends the run: the timer and spinner stop and the buttons become available again.
    progressTimer.stop();
    measureProgressLabel->hide();
    setControlsActive();
}

void BaseOptionsDialog::detectBestCombinationButtonClick() {
    if (benchmarkRunner == nullptr || benchmarkRunner->isRunning()) return;
    // The search starts from the page's current core count and devices, and only an accepted
    // dialog changes the controls.
    Benchmark* searched = benchmarkRunner->benchmarkObject();
    handPerformanceSettingsTo(searched, *this);
    DetectBestParametersDialog optimizer(this, benchmarkRunner);
    if (optimizer.exec() == QDialog::Accepted) applyBestCombination(searched->bestCombination());
}

// Puts a found combination on the page, clamping the core index to the combo, so 12 cores on an
// 8-item combo selects "8". Mode and device checks are set with the counter raised so the checkbox
// handler stays quiet, and one setControlsActive then brings the page in line. Without usable
// devices the result is CPU only.
void BaseOptionsDialog::applyBestCombination(const PerformanceSettings& best) {
    if (numCoresCombo == nullptr) return;
    numCoresCombo->setCurrentIndex(
        static_cast<int>(std::clamp<int64_t>(best.cores - 1, 0, std::max(numCoresCombo->count() - 1, 0))));
    ++controlsUpdateCounter;
    if (!gpuAvailable || enabledDevices(best.gpu) == 0)
        cpuOnlyRB->setChecked(true);
    else if (best.gpu.useOnlyGPU)
        gpuOnlyRB->setChecked(true);
    else
        gpuHybridRB->setChecked(true);
    if (gpuAvailable) {
        const int count = std::min<int>(best.gpu.deviceCount, rowCount(*this));
        for (int i = 0; i < count; ++i) gpuCheckBoxes[i]->setChecked(best.gpu.deviceEnabled[i] != 0);
    }
    --controlsUpdateCounter;
    setControlsActive();
}
