// "Optimizing Performance Settings": runs the best-combination search on the preferences' benchmark
// runner, shows the test settings and the growing log, lets the user pick the test bit depth and frame
// size, and offers the winning combination. The caller applies an accepted combination: it reads the
// benchmark's best combination after exec() returns Accepted. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

#include "ui/preferences/Benchmark.h"
#include "ui/widgets/DPICapable.h"

class BenchmarkRunner;
class FlatGroupBox;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;

class DetectBestParametersDialog : public QDialog, public DPICapable {
    Q_OBJECT

public:
    static constexpr const char* kSizeKey = "DetectBestParametersDialog";
    static constexpr int kProgressIntervalMs = 200;
    static constexpr int kSettingsViewWidth = 280; // 96-DPI pixels

    struct FrameSize {
        int64_t width = 0;
        int64_t height = 0;
        bool operator==(const FrameSize& other) const = default;
    };
    // The standard test sizes and the clip's, sorted by width then height, without duplicates. A clip
    // size with a side of 0 or less is left out.
    static std::vector<FrameSize> frameSizeList(FrameSize clip);

    // The caller has set the benchmark's performance template and test filter settings.
    DetectBestParametersDialog(QWidget* parent, BenchmarkRunner* runner);
    ~DetectBestParametersDialog() override;

    const std::vector<FrameSize>& frameSizes() const { return frameSizes_; }
    const PerformanceSettings& bestCombination() const { return bestCombination_; }
    bool bestAvailable() const { return bestAvailable_; }

    // The form's widgets, for tests and the caller.
    QCheckBox* doNotSkipCheckBox() const { return doNotSkipCheckBox_; }
    QComboBox* bitdepthCombo() const { return bitdepthCombo_; }
    QComboBox* sizeCombo() const { return sizeCombo_; }
    QTextEdit* filterSettingsTextEdit() const { return filterSettingsTextEdit_; }
    QPlainTextEdit* logTextEdit() const { return logTextEdit_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* bestParametersLabel() const { return bestParametersLabel_; }
    QPushButton* startButton() const { return startButton_; }
    QPushButton* stopButton() const { return stopButton_; }
    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* acceptButton() const { return acceptButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

public Q_SLOTS:
    void bitdepthComboChanged();
    void sizeComboChanged();
    void startButtonClicked();
    void stopButtonClicked();
    void copyButtonClicked();
    void onProgressTimerTimeout();
    void onBestParametersDetected(bool gpuErrorOccurred);
    void onBenchmarkStopped();
    void onBenchmarkLogMessage(const QString& message, bool endCurrentLine);

private:
    void setupForm();
    void fillBitdepthCombo();
    void fillSizeCombo();
    void clearResult();
    void updateControls();
    void fitSettingsTableWidth();

    Benchmark* benchmark_ = nullptr;    // not owned
    BenchmarkRunner* runner_ = nullptr; // not owned
    QTimer progressTimer_;
    std::vector<FrameSize> frameSizes_;
    int bitdepth16Index_ = 1;
    int bitdepth32Index_ = 2;
    PerformanceSettings bestCombination_;
    bool bestAvailable_ = false;
    // The result label holds the GPU-error message of the last search, which survives updateControls.
    bool gpuErrorShown_ = false;

    QFrame* frame_ = nullptr;
    QCheckBox* doNotSkipCheckBox_ = nullptr;
    QComboBox* bitdepthCombo_ = nullptr;
    QComboBox* sizeCombo_ = nullptr;
    FlatGroupBox* separator_ = nullptr;
    QTextEdit* filterSettingsTextEdit_ = nullptr;
    QPlainTextEdit* logTextEdit_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    FlatGroupBox* bestParametersGroupBox_ = nullptr;
    QLabel* bestParametersLabel_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* stopButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QPushButton* acceptButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};
