// The profile page's side panel in advanced mode: the simple panel with the lower part added under the
// device fields (quality, noise levels of the main sample, the selection and the five frequency bands,
// and the equalizer). The equalizer's three series are the red, green and blue curves of the profile's
// equalizer: a value v (percent) stands for the curve factor v / 100 + 1. The panel turns equalizer
// edits into changes of the profile's curves (one profile change per drag), mirrors the profile's curves
// and measurement state on the equalizer, lets the user choose the channel to edit and starts manual
// fine-tuning, auto completion, undo and reset through the page. GUI thread only.
#pragma once

#include <QList>

#include "ui/profile/ProfilePageSimpleSidePanel.h"

class ProfilePageAdvancedSidePanelLowerPart;
class QAction;
class QActionGroup;
class QSignalMapper;
class QToolButton;
struct EqualizerPoint;

class ProfilePageAdvancedSidePanel : public ProfilePageSimpleSidePanel {
    Q_OBJECT

public:
    // The equalizer's range in percent: factor 0 .. 3.
    static constexpr double kEqMinimum = -100.0;
    static constexpr double kEqMaximum = 200.0;
    static constexpr double kEqStep = 5.0;
    static constexpr int kEqSeries = 3;
    static constexpr int kEqPoints = 9;

    explicit ProfilePageAdvancedSidePanel(QWidget* parent);
    ~ProfilePageAdvancedSidePanel() override;

    void connectFormSignals() override;

    ProfilePageAdvancedSidePanelLowerPart* lowerPart = nullptr;
    // "rgbButton", "redButton", "greenButton", "blueButton": primary series -1, 0, 1, 2.
    QList<QToolButton*> channelButtons;

    // The marker radius of a point: 2, one more on the primary series and one more on the point the
    // selection's brightness falls on.
    int pointRadius(int series, int index) const;
    // The task's working image holds samples and is monochrome (its three colour planes are one).
    bool isMonochromeImage() const;
    // The default action of channel button i (0 all, 1 red, 2 green, 3 blue).
    QAction* channelAction(int i) const;

public Q_SLOTS:
    void setEqPrimarySeries(int seriesIndex);
    void onEqValueChanged(int seriesIndex, int index, double oldValue, double newValue,
                          bool changeInProgress);
    void onEqMeasurementsChanged();

protected Q_SLOTS:
    void updateControlsState() override;
    void onSrcImageChanged() override;
    void onProfileChanged(ZITask* task, Bool dataChanged, Bool nameChanged, Bool loadedFromFile,
                          Bool changedFlagChanged, Bool deviceNameModeChanged) override;
    void onStylistStyleChanged() override;

protected:
    // The advanced panel never shows the mode comment.
    void setModeCommentVisible(bool visible) override;

public:
    // Marker colours and radius of one point from the profile point's state.
    void updatePointStyle(int series, int index, const EqualizerPoint& point);
    // The equalizer's graph style from the stylist's colours for the panel's palette.
    void applyEqualizerAppearance();
    // Fine-tuning completeness, the band level bars and the main-sample level from the profile.
    void updateQualityAndLevels();

private:
    // Keeps every point's colours and gives it its current radius (inside the caller's batch).
    void refreshPointRadii();

    QSignalMapper* mapper = nullptr;
    QActionGroup* channelGroup = nullptr;
    QList<QAction*> channelActions;
};
