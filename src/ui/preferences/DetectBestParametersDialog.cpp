/*
 * A dialog that sets up and runs a best-combination search on a runner's benchmark and shows its
 * log, progress and result. The bit-depth and size combos write straight into the benchmark and
 * clear any shown result. Start clears the log and asks the runner for a search. A timer then
 * polls the benchmark's progress, while the runner's signals bring log lines, the result and the
 * end of the run. updateControls derives every control's state from whether the runner is running
 * and whether a result is held, and re-renders the benchmark's settings table. Closing the dialog
 * disconnects from the runner and waits for a running search.
 */
#include "ui/preferences/DetectBestParametersDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/AppContext.h"
#include "app/ZITask.h"
#include "ui/preferences/BenchmarkRunner.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/SettingsHelpers.h"

namespace {

constexpr int kBitdepth8Index = 0;

const char* const kGpuErrorText = "Best combination could not be detected due to GPU errors";

// The working frame of the editor the dialog was opened from, as a frame size: fields count twice.
DetectBestParametersDialog::FrameSize clipFrameSize(QWidget* parent) {
    // Walks up from parent to the first ancestor that is a task editor with a task; editors
    // without a task are passed over. Scan types 1 and 2 double the height, so a 720x288 field
    // image gives 720x576.
    for (QWidget* w = parent; w; w = w->parentWidget()) {
        auto* editor = qobject_cast<BaseFiltrationTaskEditorForm*>(w);
        if (!editor || !editor->task()) continue;
        const Image& frame = editor->task()->workingImage();
        const bool fields = frame.scanType == 1 || frame.scanType == 2;
        return {frame.width, fields ? frame.height * 2 : frame.height};
    }
    // No such editor gives a default size. frameSizeList adds the clip size only when both sides
    // are positive.
    return {};
}

QString sizeText(const DetectBestParametersDialog::FrameSize& size) {
    return QString::number(size.width) + QLatin1Char('x') + QString::number(size.height);
}

} // namespace

std::vector<DetectBestParametersDialog::FrameSize> DetectBestParametersDialog::frameSizeList(FrameSize clip) {
    std::vector<FrameSize> sizes{{720, 576}, {1280, 720}, {1920, 1080}};
    if (clip.width > 0 && clip.height > 0) sizes.push_back(clip);
    // Sorting by width then height puts equal sizes next to each other, so unique drops a clip
    // size equal to a preset. A 1920x1080 clip leaves three entries; a 3840x2160 clip adds a
    // fourth at the end.
    std::sort(sizes.begin(), sizes.end(), [](const FrameSize& a, const FrameSize& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
}

DetectBestParametersDialog::DetectBestParametersDialog(QWidget* parent, BenchmarkRunner* runner)
    : QDialog(parent), DPICapable(this), benchmark_(runner ? runner->benchmarkObject() : nullptr),
      runner_(runner) {
    setupForm();
    if (ApplicationStylist* stylist = applicationStylist()) {
        stylist->setButtonFixedWidthStyleSheet(acceptButton_, this);
        stylist->setButtonFixedWidthStyleSheet(copyButton_, this);
    }
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Stored in 96-DPI units; the DPI adjustment below scales the restored size with the rest of the form.
    if (userSettings) restoreWindowSize(*userSettings, QString::fromLatin1(kSizeKey), this);

    progressTimer_.setInterval(kProgressIntervalMs);

    // The combos are filled before their change slots are connected. Setting the initial index
    // therefore neither writes back to the benchmark nor clears a result.
    fillBitdepthCombo();
    fillSizeCombo();
    // With the box checked and hidden, startButtonClicked always passes scope 0, all combinations.
    doNotSkipCheckBox_->setChecked(true);
    doNotSkipCheckBox_->setVisible(false);

    connect(sizeCombo_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DetectBestParametersDialog::sizeComboChanged);
    connect(bitdepthCombo_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &DetectBestParametersDialog::bitdepthComboChanged);
    // Without a runner no signals arrive. Start stays disabled because benchmark_ is then null.
    if (runner_) {
        connect(runner_, &BenchmarkRunner::bestParametersDetected, this,
                &DetectBestParametersDialog::onBestParametersDetected);
        connect(runner_, &BenchmarkRunner::stopped, this, &DetectBestParametersDialog::onBenchmarkStopped);
        connect(runner_, &BenchmarkRunner::logMessage, this,
                &DetectBestParametersDialog::onBenchmarkLogMessage);
    }
    connect(startButton_, &QPushButton::clicked, this, &DetectBestParametersDialog::startButtonClicked);
    connect(stopButton_, &QPushButton::clicked, this, &DetectBestParametersDialog::stopButtonClicked);
    connect(copyButton_, &QPushButton::clicked, this, &DetectBestParametersDialog::copyButtonClicked);
    connect(&progressTimer_, &QTimer::timeout, this, &DetectBestParametersDialog::onProgressTimerTimeout);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(acceptButton_, &QPushButton::clicked, this, &QDialog::accept);

    updateControls();
    adjustToDpi(true);
}

DetectBestParametersDialog::~DetectBestParametersDialog() {
    if (userSettings)
        saveWindowSize(*userSettings, QString::fromLatin1(kSizeKey), this, activeFactorX(), activeFactorY());
    // Stopped first, so no tick polls the benchmark while the search is being waited for.
    progressTimer_.stop();
    if (runner_) {
        // A running search is terminated and waited for; its last signals have no one left to show them.
        disconnect(runner_, nullptr, this, nullptr);
        // stop(true) returns only after the worker has ended, so the benchmark is idle once the
        // dialog is gone.
        runner_->stop(true);
    }
}

void DetectBestParametersDialog::setupForm() {
    setObjectName(QStringLiteral("detectBestParametersDialog"));
    resize(800, 550);
    setSizeGripEnabled(true);
    setWindowTitle(tr("Optimizing Performance Settings"));

    auto* mainLayout = new QVBoxLayout(this);

    auto* topWidget = new QWidget(this);
    topWidget->setObjectName(QStringLiteral("topWidget"));
    auto* topLayout = new QHBoxLayout(topWidget);
    topLayout->setContentsMargins(0, 0, 0, 0);
    frame_ = new QFrame(topWidget);
    frame_->setObjectName(QStringLiteral("frame"));
    frame_->setFrameShape(QFrame::StyledPanel);
    frame_->setFrameShadow(QFrame::Raised);
    auto* frameLayout = new QHBoxLayout(frame_);
    auto* settingsWidget = new QWidget(frame_);
    settingsWidget->setObjectName(QStringLiteral("settingsWidget"));
    auto* settingsLayout = new QHBoxLayout(settingsWidget);
    settingsLayout->setContentsMargins(0, 0, 0, 0);

    doNotSkipCheckBox_ = new QCheckBox(tr("Run all combinations"), settingsWidget);
    doNotSkipCheckBox_->setObjectName(QStringLiteral("doNotSkipCheckBox"));
    doNotSkipCheckBox_->setToolTip(tr("Do not skip combinations that are unlikely to outperform the others"));
    settingsLayout->addWidget(doNotSkipCheckBox_);

    auto* bitdepthWidget = new QWidget(settingsWidget);
    bitdepthWidget->setObjectName(QStringLiteral("bitdepthWidget"));
    auto* bitdepthLayout = new QHBoxLayout(bitdepthWidget);
    bitdepthLayout->setContentsMargins(0, 0, 0, 0);
    auto* bitdepthLabel = new QLabel(tr("Bitdepth:"), bitdepthWidget);
    bitdepthLabel->setObjectName(QStringLiteral("bitdepthLabel"));
    bitdepthCombo_ = new QComboBox(bitdepthWidget);
    bitdepthCombo_->setObjectName(QStringLiteral("bitdepthCombo"));
    bitdepthCombo_->setToolTip(tr("Rendering bitdepth"));
    bitdepthCombo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    bitdepthLayout->addWidget(bitdepthLabel);
    bitdepthLayout->addWidget(bitdepthCombo_);
    settingsLayout->addWidget(bitdepthWidget);

    auto* sizeWidget = new QWidget(settingsWidget);
    sizeWidget->setObjectName(QStringLiteral("sizeWidget"));
    auto* sizeLayout = new QHBoxLayout(sizeWidget);
    sizeLayout->setContentsMargins(0, 0, 0, 0);
    auto* sizeLabel = new QLabel(tr(" Size:"), sizeWidget);
    sizeLabel->setObjectName(QStringLiteral("sizeLabel"));
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeCombo_ = new QComboBox(sizeWidget);
    sizeCombo_->setObjectName(QStringLiteral("sizeCombo"));
    sizeCombo_->setToolTip(tr("Frame size"));
    sizeCombo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sizeCombo_->setMinimumContentsLength(12); // "3840x2160 i" with room for the arrow
    sizeLayout->addWidget(sizeLabel);
    sizeLayout->addWidget(sizeCombo_);
    settingsLayout->addWidget(sizeWidget);
    settingsLayout->addStretch(1);

    frameLayout->addWidget(settingsWidget);
    topLayout->addWidget(frame_);
    mainLayout->addWidget(topWidget);

    separator_ = new FlatGroupBox(this);
    separator_->setObjectName(QStringLiteral("groupBox"));
    separator_->setFixedHeight(3);
    mainLayout->addWidget(separator_);

    auto* textRow = new QHBoxLayout();
    filterSettingsTextEdit_ = new QTextEdit(this);
    filterSettingsTextEdit_->setObjectName(QStringLiteral("filterSettingsTextEdit"));
    filterSettingsTextEdit_->setMinimumHeight(300);
    filterSettingsTextEdit_->setFrameShape(QFrame::StyledPanel);
    filterSettingsTextEdit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    filterSettingsTextEdit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without a filled viewport, the HTML settings table shows on the dialog's own background.
    filterSettingsTextEdit_->viewport()->setAutoFillBackground(false);
    filterSettingsTextEdit_->setReadOnly(true);
    logTextEdit_ = new QPlainTextEdit(this);
    logTextEdit_->setObjectName(QStringLiteral("logTextEdit"));
    logTextEdit_->setMinimumHeight(300);
    logTextEdit_->setReadOnly(true);
    textRow->addWidget(filterSettingsTextEdit_);
    textRow->addWidget(logTextEdit_);
    mainLayout->addLayout(textRow, 1);

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("progressBar"));
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
    mainLayout->addWidget(progressBar_);

    bestParametersGroupBox_ = new FlatGroupBox(this);
    bestParametersGroupBox_->setObjectName(QStringLiteral("bestParametersGroupBox"));
    auto* bestLayout = new QVBoxLayout(bestParametersGroupBox_);
    bestLayout->setContentsMargins(0, 0, 0, 0);
    bestParametersLabel_ = new QLabel(bestParametersGroupBox_);
    bestParametersLabel_->setObjectName(QStringLiteral("bestParametersLabel"));
    bestParametersLabel_->setFixedHeight(22);
    QFont bold = bestParametersLabel_->font();
    // Weight 75 is bold on Qt's 0..99 weight scale.
    bold.setWeight(75);
    bestParametersLabel_->setFont(bold);
    bestParametersLabel_->setFrameShape(QFrame::StyledPanel);
    bestParametersLabel_->setFrameShadow(QFrame::Sunken);
    bestLayout->addWidget(bestParametersLabel_);
    mainLayout->addWidget(bestParametersGroupBox_);

    auto* bottomWidget = new QWidget(this);
    bottomWidget->setObjectName(QStringLiteral("bottomWidget"));
    auto* bottomLayout = new QHBoxLayout(bottomWidget);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    auto* buttonsWidget = new QWidget(bottomWidget);
    buttonsWidget->setObjectName(QStringLiteral("buttonsWidget"));
    auto* buttonsLayout = new QHBoxLayout(buttonsWidget);
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    auto makeButton = [&](const char* name, const QString& text) {
        auto* button = new QPushButton(text, buttonsWidget);
        button->setObjectName(QString::fromLatin1(name));
        // With auto-default off, Enter does not press whichever button has focus.
        button->setAutoDefault(false);
        return button;
    };
    startButton_ = makeButton("startButton", tr("Start"));
    stopButton_ = makeButton("stopButton", tr("Stop"));
    copyButton_ = makeButton("copyButton", tr(" Copy Log to Clipboard "));
    acceptButton_ = makeButton("acceptButton", tr(" Accept Best Combination "));
    cancelButton_ = makeButton("cancelButton", tr("Cancel"));
    buttonsLayout->addWidget(startButton_);
    buttonsLayout->addWidget(stopButton_);
    buttonsLayout->addWidget(copyButton_);
    buttonsLayout->addStretch(1);
    buttonsLayout->addWidget(acceptButton_);
    buttonsLayout->addWidget(cancelButton_);
    bottomLayout->addWidget(buttonsWidget);
    mainLayout->addWidget(bottomWidget);
}

void DetectBestParametersDialog::fillBitdepthCombo() {
    bitdepthCombo_->clear();
    bitdepthCombo_->addItem(tr("8 bits per channel"));
    bitdepthCombo_->addItem(tr("16 bits per channel"));
    bitdepthCombo_->addItem(tr("32 bits per channel"));
    bitdepth16Index_ = 1;
    bitdepth32Index_ = 2;
    // Any depth other than 1 or 2 falls back to 8 bits. bitdepth16Index_ and bitdepth32Index_ are
    // kept so bitdepthComboChanged can map back.
    const int depth = benchmark_ ? benchmark_->bitDepthValue() : 0;
    bitdepthCombo_->setCurrentIndex(depth == 1   ? bitdepth16Index_
                                    : depth == 2 ? bitdepth32Index_
                                                 : kBitdepth8Index);
}

void DetectBestParametersDialog::fillSizeCombo() {
    frameSizes_ = frameSizeList(clipFrameSize(parentWidget()));
    sizeCombo_->clear();
    // Each size gives two entries, progressive at 2*i and interlaced at 2*i+1. With the three
    // presets, index 3 is 1280x720 i.
    for (const FrameSize& size : frameSizes_) {
        sizeCombo_->addItem(sizeText(size) + QStringLiteral(" p"));
        sizeCombo_->addItem(sizeText(size) + QStringLiteral(" i"));
    }
    // With no selection, a benchmark size missing from the list shows as blank rather than as a
    // wrong size.
    sizeCombo_->setCurrentIndex(-1);
    if (!benchmark_) return;
    const auto [width, height] = benchmark_->frameSize();
    for (size_t i = 0; i < frameSizes_.size(); ++i) {
        if (frameSizes_[i].width != width || frameSizes_[i].height != height) continue;
        // Picks the p or i entry of the matching size from the benchmark's scan flag.
        sizeCombo_->setCurrentIndex(static_cast<int>(2 * i) + (benchmark_->interlacedValue() ? 1 : 0));
        break;
    }
}

void DetectBestParametersDialog::clearResult() {
    bestAvailable_ = false;
    gpuErrorShown_ = false;
    bestParametersLabel_->clear();
}

void DetectBestParametersDialog::updateControls() {
    const bool running = runner_ && runner_->isRunning();
    startButton_->setEnabled(!running && benchmark_);
    bitdepthCombo_->setEnabled(!running);
    sizeCombo_->setEnabled(!running);
    doNotSkipCheckBox_->setEnabled(!running);
    stopButton_->setEnabled(running);
    acceptButton_->setEnabled(bestAvailable_);
    copyButton_->setEnabled(!running && !logTextEdit_->document()->isEmpty());
    // Only an idle bar is reset: 100 when a result is held, otherwise 0. A running bar is left to
    // the timer.
    if (!running) progressBar_->setValue(bestAvailable_ ? 100 : 0);
    // A GPU error text stays visible until clearResult or a new result replaces it.
    if (!bestAvailable_ && !gpuErrorShown_) bestParametersLabel_->clear();
    if (benchmark_)
        filterSettingsTextEdit_->setHtml(QString::fromStdString(benchmark_->settingsTable(true, false)));
}

void DetectBestParametersDialog::bitdepthComboChanged() {
    const int index = bitdepthCombo_->currentIndex();
    // Index -1 from a cleared combo maps to 8 bits, like index 0.
    const int depth = index == bitdepth16Index_ ? 1 : index == bitdepth32Index_ ? 2 : 0;
    if (benchmark_) benchmark_->setBitDepth(depth);
    clearResult();
    updateControls();
}

void DetectBestParametersDialog::sizeComboChanged() {
    const int index = sizeCombo_->currentIndex();
    // Index -1 (no selection) and an index past the list change nothing.
    if (index < 0 || static_cast<size_t>(index / 2) >= frameSizes_.size()) return;
    const FrameSize& size = frameSizes_[static_cast<size_t>(index / 2)];
    if (benchmark_) {
        benchmark_->setFrameSize(size.width, size.height);
        // An odd index is the interlaced entry of the pair.
        benchmark_->setInterlaced(index % 2 == 1);
    }
    clearResult();
    updateControls();
}

void DetectBestParametersDialog::startButtonClicked() {
    if (!runner_ || !benchmark_ || runner_->isRunning()) return;
    logTextEdit_->clear();
    clearResult();
    // Scope 0 searches all combinations. Scope 3 leaves out the CPU-only counts below half the
    // processors.
    runner_->detectBestParameters(doNotSkipCheckBox_->isChecked() ? 0 : 3);
    progressBar_->setValue(0);
    progressTimer_.start();
    // The runner reports running right after the call, so updateControls disables the setup
    // controls and Start.
    updateControls();
}

void DetectBestParametersDialog::stopButtonClicked() {
    // Does not block the GUI. onBenchmarkStopped arrives once the thread has ended.
    if (runner_) runner_->stop(false);
}

void DetectBestParametersDialog::copyButtonClicked() {
    if (!benchmark_) return;
    const bool html = benchmark_->htmlOutputOn();
    // HTML output is switched off only for this call, so the clipboard gets a plain-text table.
    // The earlier flag is then put back.
    benchmark_->setHtmlOutput(false);
    const QString table = QString::fromStdString(benchmark_->settingsTable(true, false));
    benchmark_->setHtmlOutput(html);
    QApplication::clipboard()->setText(table + logTextEdit_->toPlainText());
}

void DetectBestParametersDialog::onProgressTimerTimeout() {
    if (!benchmark_) return;
    // Rounds half up, so a progress of 0.456 gives 45.6 + 0.5 = 46.1, floored to 46. clamp keeps
    // an estimate outside 0..1 within the bar's range.
    const double percent = std::floor(static_cast<double>(benchmark_->progress()) * 100.0 + 0.5);
    progressBar_->setValue(static_cast<int>(std::clamp(percent, 0.0, 100.0)));
}

void DetectBestParametersDialog::onBestParametersDetected(bool gpuErrorOccurred) {
    // A GPU error clears any held result and shows the error text in its place.
    if (gpuErrorOccurred || !benchmark_) {
        bestAvailable_ = false;
        gpuErrorShown_ = true;
        bestParametersLabel_->setText(tr(kGpuErrorText));
    } else {
        // A copy is kept so the shown combination stays fixed even if the benchmark runs again.
        bestCombination_ = benchmark_->bestCombination();
        bestAvailable_ = true;
        gpuErrorShown_ = false;
        bestParametersLabel_->setText(
            tr("Best combination") + QStringLiteral(": ") +
            QString::fromStdString(bestCombination_.description()) + QStringLiteral(" - ") +
            QString::fromStdString(benchmark_->speedText(benchmark_->resultSpeed())));
    }
    updateControls();
}

void DetectBestParametersDialog::onBenchmarkStopped() {
    // Polling ends whether the run finished or was terminated. updateControls then re-enables the
    // setup controls and sets the bar to 100 or 0.
    progressTimer_.stop();
    updateControls();
}

void DetectBestParametersDialog::onBenchmarkLogMessage(const QString& message, bool endCurrentLine) {
    // A separate cursor appends at the document's end whatever the user has selected. A text
    // without endCurrentLine stays open for the next text to complete the line.
    QTextCursor cursor(logTextEdit_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(endCurrentLine ? message + QLatin1Char('\n') : message);
    QScrollBar* bar = logTextEdit_->verticalScrollBar();
    // Keeps the newest line in view.
    bar->setValue(bar->maximum());
}
