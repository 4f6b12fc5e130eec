// The read-only report of the current device noise profile: the main noise sample stored in it, whether
// that sample had clipped channels and how uniform it was, the overall quality, every noise level of
// the profile (main sample, average, channel components, frequency bands) as a number and a level bar
// with warnings for suspicious bands, and the completeness of the fine-tuning. Everything is filled
// once by the constructor; the caller runs exec() and destroys the dialog. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

#include "ui/widgets/DPICapable.h"

class HistogramWidget;
class HorizontalLine;
class FlatGroupBox;
class Image;
class QDialogButtonBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QShortcut;
class QTextEdit;
class QVBoxLayout;
class QWidget;
class ZITask;
class ZoomView;

class Ui_profileViewerDialog {
public:
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* contentWidget = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;

    QGroupBox* exifGroupBox = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QTextEdit* exifEdit = nullptr;

    QWidget* leftWidget = nullptr;
    QGroupBox* noiseSampleGroupBox = nullptr;
    QWidget* noiseSampleWrapperWidget = nullptr;
    QFrame* noiseSampleWrapperFrame = nullptr;
    ZoomView* noiseSampleView = nullptr;
    QWidget* uniformityWidget_2 = nullptr;
    QGridLayout* gridLayout_7 = nullptr;
    QLabel* clippingCaptionLabel = nullptr;
    QLabel* clippingLabel = nullptr;
    HorizontalLine* frame = nullptr;
    QWidget* uniformityWidget = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QWidget* widget_2 = nullptr;
    QWidget* widget_3 = nullptr;
    QLabel* uniformityCaptionLabel = nullptr;
    QLabel* uniformityYLabel = nullptr;
    QLabel* uniformityCrLabel = nullptr;
    QLabel* uniformityCbLabel = nullptr;
    QLabel* dashLabel0 = nullptr;
    QLabel* dashLabel1 = nullptr;
    QLabel* dashLabel2 = nullptr;
    QLabel* uniformityYCaptionLabel = nullptr;
    QLabel* uniformityCrCaptionLabel = nullptr;
    QLabel* uniformityCbCaptionLabel = nullptr;

    QWidget* rightWidget = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QGroupBox* qualityGroupBox = nullptr;
    QLabel* profileQualityLabel = nullptr;
    QGroupBox* noiseLevelsGroupBox = nullptr;
    FlatGroupBox* overallGroupBox = nullptr;
    QGridLayout* gridLayout_6 = nullptr;
    QLabel* sampleLevelLabel = nullptr;
    QLabel* sampleLevelValueLabel = nullptr;
    HistogramWidget* sampleLevelHist = nullptr;
    QLabel* allLevelLabel = nullptr;
    QLabel* allLevelValueLabel = nullptr;
    HistogramWidget* allLevelHist = nullptr;
    FlatGroupBox* channelsGroupBox = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* xLevelLabel = nullptr;
    QLabel* xLevelValueLabel = nullptr;
    HistogramWidget* xLevelHist = nullptr;
    QLabel* yLevelLabel = nullptr;
    QLabel* yLevelValueLabel = nullptr;
    HistogramWidget* yLevelHist = nullptr;
    QLabel* zLevelLabel = nullptr;
    QLabel* zLevelValueLabel = nullptr;
    HistogramWidget* zLevelHist = nullptr;
    FlatGroupBox* frequenciesGroupBox = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QLabel* hfLabel = nullptr;
    QLabel* hfValueLabel = nullptr;
    HistogramWidget* hfHist = nullptr;
    QLabel* mfLabel = nullptr;
    QLabel* mfValueLabel = nullptr;
    HistogramWidget* mfHist = nullptr;
    QLabel* lfLabel = nullptr;
    QLabel* lfValueLabel = nullptr;
    HistogramWidget* lfHist = nullptr;
    QLabel* vlfLabel = nullptr;
    QLabel* vlfValueLabel = nullptr;
    HistogramWidget* vlfHist = nullptr;
    QLabel* ulfLabel = nullptr;
    QLabel* ulfValueLabel = nullptr;
    HistogramWidget* ulfHist = nullptr;
    QGroupBox* fineTuningGroupBox = nullptr;
    QGridLayout* gridLayout_5 = nullptr;
    QLabel* fineTuningCaptionLabel = nullptr;
    QLabel* fineTuningLabel = nullptr;
    QWidget* widget = nullptr;

    QWidget* exifWidget = nullptr;
    QVBoxLayout* verticalLayout_6 = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

class ProfileViewerDialog : public QDialog, public Ui_profileViewerDialog, public DPICapable {
    Q_OBJECT

public:
    // The settings key of the stored window position.
    static constexpr const char* kPositionKey = "ProfileViewWin";

    // The dialog's parent is dialogParent(parent). task may be null (an empty report).
    ProfileViewerDialog(QWidget* parent, ZITask* task);
    ~ProfileViewerDialog() override;

    // Read access for tests.
    const Image* sampleImage() const { return sample; }
    QShortcut* helpShortcut() const { return helpShortcut_; }

    // "in R, B channels!" for the clipping flags red, green, blue; empty when none is set.
    static QString clippingText(bool red, bool green, bool blue);
    // The uniformity percentage of a score (100 / score, rounded); 0 for a score that is not a positive
    // finite number.
    static int uniformityPercent(float score);

public Q_SLOTS:
    void onHelpShortcutActivated();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillLevels();
    void fillSample();
    void fillClippingAndUniformity();

    ZITask* task = nullptr;
    Image* sample = nullptr;
    QShortcut* helpShortcut_ = nullptr;
};
