// The lower half of the profile page's advanced side panel: the profile's statistics (quality, match,
// noise levels of the main sample, of the selection and of the five frequency bands) and the equalizer of
// noise levels by brightness with its fine-tuning, channel, undo and reset buttons. It holds no profile
// logic: the advanced panel fills its widgets, connects its buttons and configures the equalizer. It adds
// the frequency-view menu behind the band icons, the theme-dependent reset icon and DPI-right band icons.
// GUI thread only.
#pragma once

#include <QWidget>

#include "ui/widgets/DPICapable.h"

class ActionsMenu;
class DoubleClickableLabel;
class EqualizerWidget;
class FlatGroupBox;
class HistogramWidget;
class HorizontalLine;
class PercentLabel;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;
class VerticalLine;

namespace Ui {

// The form, built in code with the object names the panel and tests look widgets up by.
class profilePageAdvancedSidePanelLowerPart {
public:
    QVBoxLayout* verticalLayout_3 = nullptr;

    // Statistics.
    FlatGroupBox* statsGroupBox = nullptr;
    QHBoxLayout* horizontalLayout_7 = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QLabel* qualityCaptionLabel = nullptr;
    PercentLabel* qualityLabel = nullptr;
    QLabel* matchCaptionLabel = nullptr;
    PercentLabel* matchLabel = nullptr;
    QGridLayout* gridLayout_5 = nullptr;
    QLabel* noiseLevelsCaptionLabel = nullptr;
    HorizontalLine* hLine = nullptr;
    QLabel* noiseLevelCaptionLabel = nullptr;
    QLabel* noiseLevelLabel = nullptr;
    QLabel* noiseLevelSelectionCaptionLabel = nullptr;
    QLabel* noiseLevelSelectionLabel = nullptr;
    VerticalLine* vLine = nullptr;
    QGridLayout* gridLayout_6 = nullptr;
    DoubleClickableLabel* hfImageLabel = nullptr;
    DoubleClickableLabel* mfImageLabel = nullptr;
    DoubleClickableLabel* lfImageLabel = nullptr;
    DoubleClickableLabel* vlfImageLabel = nullptr;
    DoubleClickableLabel* ulfImageLabel = nullptr;
    QLabel* hfHistLabel = nullptr;
    QLabel* mfHistLabel = nullptr;
    QLabel* lfHistLabel = nullptr;
    QLabel* vlfHistLabel = nullptr;
    QLabel* ulfHistLabel = nullptr;
    HistogramWidget* hfHist = nullptr;
    HistogramWidget* mfHist = nullptr;
    HistogramWidget* lfHist = nullptr;
    HistogramWidget* vlfHist = nullptr;
    HistogramWidget* ulfHist = nullptr;

    // Equalizer and its buttons.
    FlatGroupBox* equalizerGroupBox = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QWidget* equalizerWidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    EqualizerWidget* equalizer = nullptr;
    QHBoxLayout* horizontalLayout_11 = nullptr;
    QWidget* tuneButtonsWidget = nullptr;
    QHBoxLayout* horizontalLayout_5 = nullptr;
    QToolButton* manualFineTuneButton = nullptr;
    QToolButton* autoCompleteButton = nullptr;
    QWidget* line1Widget = nullptr;
    QHBoxLayout* horizontalLayout_4 = nullptr;
    VerticalLine* line1 = nullptr;
    QWidget* channelButtonsWidget = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QToolButton* rgbButton = nullptr;
    QToolButton* redButton = nullptr;
    QToolButton* greenButton = nullptr;
    QToolButton* blueButton = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    PercentLabel* fineTuningLabel = nullptr;
    QSpacerItem* horizontalSpacer_2 = nullptr;
    QWidget* undoResetButtonsWidget = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QToolButton* undoButton = nullptr;
    QToolButton* resetButton = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

} // namespace Ui

class ProfilePageAdvancedSidePanelLowerPart : public QWidget,
                                              public Ui::profilePageAdvancedSidePanelLowerPart,
                                              public DPICapable {
    Q_OBJECT

public:
    // panel: the owning advanced side panel (the widget's parent when it is a widget).
    explicit ProfilePageAdvancedSidePanelLowerPart(QObject* panel);
    ~ProfilePageAdvancedSidePanelLowerPart() override;

    // Once, after the owning panel has its page: the frequency-view menu and its links to the page, the
    // clickable band icons and the reset icon's theme link. Nothing when the owner is not an advanced
    // profile side panel with a page.
    void connectToPage();

    void adjustToDpi(bool resizeSelf) override;

    // Null before connectToPage.
    ActionsMenu* frequencyViewMenu() const { return menu_; }
    QObject* ownerPanel() const { return panel_; }

public Q_SLOTS:
    void onIconLabelReleased(QMouseEvent* e);
    void onStylistStyleChanged();

private:
    ActionsMenu* menu_ = nullptr;
    QObject* panel_ = nullptr;
};
