/*
 * Extends the simple side panel with a lower part that holds channel buttons, an equalizer with
 * one curve per colour plane, band level bars, and the fine-tuning quality. Dragging a point
 * writes a factor into the task's profile curves in onEqValueChanged. Profile changes return
 * through onProfileChanged and reload values and point styles, and the updating flag stops each
 * path from re-entering the other. The channel buttons reach setEqPrimarySeries through a
 * QSignalMapper with indices -1 to 2. Page measurements enlarge the markers at measured points,
 * and a monochrome image shows only the middle curve and edits all curves together.
 */
#include "ui/profile/ProfilePageAdvancedSidePanel.h"

#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QLabel>
#include <QSignalMapper>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/ZITask.h"
#include "profile/NoiseProfile.h"
#include "ui/profile/EqualizerWidget.h"
#include "ui/profile/HistogramWidget.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfilePageAdvancedSidePanelLowerPart.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabelWidgets.h"

namespace {

// One entry per series index: 0 red, 1 green, 2 blue shades.
struct SeriesColors {
    QColor active;
    QColor inactive;
    QColor stripEnd;
    QColor border; // the point markers' border
    QColor tint;   // the fill of a measured point
};
const SeriesColors kSeriesColors[3] = {
    {QColor(192, 0, 0), QColor(255, 160, 160), QColor(255, 0, 0), QColor(192, 0, 0), QColor(255, 96, 96)},
    {QColor(0, 128, 0), QColor(160, 192, 160), QColor(0, 255, 0), QColor(0, 96, 0), QColor(64, 220, 64)},
    {QColor(0, 0, 192), QColor(160, 160, 255), QColor(0, 0, 255), QColor(0, 0, 192), QColor(128, 128, 255)},
};

// The equalizer value of a curve factor. A damaged factor shows as neutral; an absurd one is held at a
// height the graph can still draw (values above the maximum are shown, not clamped).
double valueOfFactor(float factor) {
    // The inverse of onEqValueChanged's mapping: factor 1.0 gives 0, 1.25 gives 25 and 0.5 gives
    // -50 (if kEqMinimum allows it). The upper cap of 1e4 corresponds to a factor of 101.
    if (!std::isfinite(factor)) return 0.0;
    return std::clamp((double(factor) - 1.0) * 100.0, ProfilePageAdvancedSidePanel::kEqMinimum, 1e4);
}

// The stylist derives both colours from the label's own palette; the background goes into the
// Window role. Without a label or a stylist, nothing changes.
void applyLevelBarColors(PercentLabel* label) {
    ApplicationStylist* stylist = applicationStylist();
    if (!label || !stylist) return;
    QColor background;
    QColor bar;
    stylist->levelBarColors(label->palette(), background, bar);
    label->setBarColor(bar);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, background);
    label->setPalette(palette);
}

} // namespace

// mapper has no Qt parent; the destructor deletes it.
ProfilePageAdvancedSidePanel::ProfilePageAdvancedSidePanel(QWidget* parent)
    : ProfilePageSimpleSidePanel(parent), mapper(new QSignalMapper()) {
    // The lower part replaces the simple quality box, under the device fields.
    ui.simpleQualityMatchGroupBox->hide();
    lowerPart = new ProfilePageAdvancedSidePanelLowerPart(this);
    // Only its own captions are bold, not the whole part under the bold group box title.
    QFont plain = lowerPart->font();
    plain.setBold(false);
    lowerPart->setFont(plain);
    // From here on, statsBox refers to the lower part.
    statsBox = lowerPart;
    // Stays hidden until updateControlsState finds a ready profile.
    lowerPart->hide();
    ui.vboxLayout1->addWidget(lowerPart);

    // Button order is All, Red, Green, Blue, so mapping i - 1 sends -1 for All and 0 to 2 for the
    // series indices; channelAction(primary + 1) reverses this.
    channelButtons = {lowerPart->rgbButton, lowerPart->redButton, lowerPart->greenButton,
                      lowerPart->blueButton};
    channelGroup = new QActionGroup(this);
    channelGroup->setExclusive(true);
    for (int i = 0; i < channelButtons.size(); ++i) {
        QToolButton* button = channelButtons[i];
        auto* action = new QAction(button);
        action->setIcon(button->icon());
        // The button takes its tool tip from its default action.
        action->setToolTip(button->toolTip());
        action->setCheckable(true);
        // All starts checked, matching the equalizer's initial all-curves state.
        action->setChecked(i == 0);
        button->setDefaultAction(action);
        channelGroup->addAction(action);
        mapper->setMapping(action, i - 1);
        connect(action, &QAction::triggered, mapper, qOverload<>(&QSignalMapper::map));
        channelActions.append(action);
    }
    connect(mapper, &QSignalMapper::mappedInt, this, &ProfilePageAdvancedSidePanel::setEqPrimarySeries);

    EqualizerWidget* eq = lowerPart->equalizer;
    // The whole setup runs inside one begin/end pair.
    eq->beginUpdate();
    eq->setMinimum(kEqMinimum);
    eq->setMaximum(kEqMaximum);
    // Values above kEqMaximum stay as given rather than being pulled down, so a large profile
    // factor keeps its real height.
    eq->setClampToMaximum(false);
    eq->setStep(kEqStep);
    eq->setSeriesCount(kEqSeries);
    eq->setPointCount(kEqPoints);
    applyEqualizerAppearance();
    for (int s = 0; s < kEqSeries; ++s) {
        EqualizerSeriesStyle style;
        style.activeCurveColor = kSeriesColors[s].active;
        style.inactiveCurveColor = kSeriesColors[s].inactive;
        style.stripStartColor = Qt::black;
        style.stripEndColor = kSeriesColors[s].stripEnd;
        style.active = true;
        style.visible = true;
        eq->setSeriesStyle(s, style);
    }
    eq->endUpdate();
    connect(eq, &EqualizerWidget::valueChanged, this, &ProfilePageAdvancedSidePanel::onEqValueChanged);
    connect(eq, &EqualizerWidget::seriesGraphClicked, this,
            &ProfilePageAdvancedSidePanel::setEqPrimarySeries);

    // The simple panel's quality and match operations act on the lower part's labels from now on.
    ui.qualityLabel->deleteLater();
    ui.matchCaptionLabel->deleteLater();
    ui.matchLabel->deleteLater();
    ui.qualityLabel = lowerPart->qualityLabel;
    ui.matchCaptionLabel = lowerPart->matchCaptionLabel;
    ui.matchLabel = lowerPart->matchLabel;
    for (PercentLabel* label : {lowerPart->matchLabel, lowerPart->qualityLabel, lowerPart->fineTuningLabel})
        applyLevelBarColors(label);

    // The match caption is blanked and its value hidden, and the selection level shows "-" until a
    // measurement arrives.
    lowerPart->matchCaptionLabel->setText(QStringLiteral(" "));
    lowerPart->matchLabel->hide();
    lowerPart->noiseLevelSelectionLabel->setText(QStringLiteral("-"));
}

ProfilePageAdvancedSidePanel::~ProfilePageAdvancedSidePanel() {
    delete mapper;
}

// The base connections come first; then the page's measurement signal and the four lower-part
// buttons are wired to the page's slots.
void ProfilePageAdvancedSidePanel::connectFormSignals() {
    ProfilePageSimpleSidePanel::connectFormSignals();
    if (ProfilePage* p = profilePage()) {
        connect(p, &ProfilePage::eqMeasurementsChanged, this,
                &ProfilePageAdvancedSidePanel::onEqMeasurementsChanged);
        connect(lowerPart->manualFineTuneButton, &QAbstractButton::clicked, p, &ProfilePage::fineTune);
        connect(lowerPart->autoCompleteButton, &QAbstractButton::clicked, p, &ProfilePage::autoComplete);
        connect(lowerPart->undoButton, &QAbstractButton::clicked, p, &ProfilePage::undoLastMeasurement);
        connect(lowerPart->resetButton, &QAbstractButton::clicked, p, &ProfilePage::resetEqualizer);
    }
    lowerPart->connectToPage();
}

QAction* ProfilePageAdvancedSidePanel::channelAction(int i) const {
    // Out-of-range indices give null, so callers' checks also cover primarySeries() + 1 for any
    // value.
    return i >= 0 && i < channelActions.size() ? channelActions[i] : nullptr;
}

bool ProfilePageAdvancedSidePanel::isMonochromeImage() const {
    // False without a page, a form, or an image that holds pixels.
    if (!page || !page->editorForm()) return false;
    ZITask* t = task();
    return t && t->workingImage().holdsPixels() && t->workingImage().mono;
}

int ProfilePageAdvancedSidePanel::pointRadius(int series, int index) const {
    // Index = 2 x primary + measured: a plain point gets 2, a measured or primary one 3, and a
    // measured point on the primary curve 4.
    static constexpr int kRadii[4] = {2, 3, 3, 4};
    const ProfilePage* p = profilePage();
    const bool primary = series == lowerPart->equalizer->primarySeries();
    // measurementIndexOf returns -1 outside planes 0 to 2, and -1 when nothing is measured, so
    // such points are never enlarged.
    const bool measured = p && index == p->measurementIndexOf(series);
    return kRadii[2 * int(primary) + int(measured)];
}

// ---- Editing the curves ----

void ProfilePageAdvancedSidePanel::onEqValueChanged(int seriesIndex, int index, double, double newValue,
                                                    bool changeInProgress) {
    // Ignores edits without a task, with a point index outside the curve, or with a non-finite
    // value.
    ZITask* t = page && page->editorForm() ? task() : nullptr;
    if (!t || index < 0 || index >= kEqPoints || !std::isfinite(newValue)) return;
    const bool mono = isMonochromeImage();
    // On a monochrome image the sender's series index is not checked, since the loop below writes
    // every series.
    if (!mono && (seriesIndex < 0 || seriesIndex >= kEqSeries)) return;

    EqualizerWidget* eq = lowerPart->equalizer;
    // Set for the whole edit so that onProfileChanged, raised by the task from this edit, does not
    // reload the curves being dragged.
    updating = true;
    t->beginProfileEdit();
    eq->beginUpdate();
    for (int i = 0; i < kEqSeries; ++i) {
        if (i != seriesIndex && !mono) continue;
        const bool outOfRange = newValue < kEqMinimum || newValue > kEqMaximum;
        const EqualizerPoint point =
            t->setProfileCurvePoint(i, index, float(newValue / 100.0 + 1.0), true, outOfRange, false);
        // A monochrome image keeps the three curves equal.
        if (i != seriesIndex) eq->setValue(i, index, newValue);
        updatePointStyle(i, index, point);
    }
    eq->endUpdate();
    // One profile change per drag: the task announces it only with the drag's final value.
    t->endProfileEdit(!changeInProgress);
    // The quality label follows each step of the drag, not only its end.
    lowerPart->fineTuningLabel->setPercent(percentOf(equalizerQuality(t->profile().equalizer)));
    updating = false;
}

void ProfilePageAdvancedSidePanel::updatePointStyle(int series, int index, const EqualizerPoint& point) {
    if (series < 0 || series >= kEqSeries || index < 0 || index >= kEqPoints) return;
    const bool mono = isMonochromeImage();
    // In monochrome the middle series is the one curve left visible, and it is styled in black and
    // grey.
    const bool monoCurve = mono && series == 1;
    const SeriesColors& c = kSeriesColors[series];
    EqualizerPointStyle style;
    style.radius = pointRadius(series, index);
    // Precedence: clipped (black with a white border), out of range (grid colour), user-set or
    // never counted (yellow), the monochrome curve (grey), and finally a measured point in its
    // series' tint.
    if (point.clipped) {
        style.fillColor = Qt::black;
        style.borderColor = Qt::white;
    } else if (point.outOfRange) {
        style.fillColor = style.borderColor = lowerPart->equalizer->graphStyle().gridColor;
    } else if (point.userSet || point.count < 1) {
        style.fillColor = QColor(255, 255, 0);
        style.borderColor = monoCurve ? QColor(Qt::black) : c.border;
    } else if (monoCurve) {
        style.fillColor = QColor(96, 96, 96);
        style.borderColor = Qt::black;
    } else {
        style.fillColor = c.tint;
        style.borderColor = c.border;
    }
    lowerPart->equalizer->setPointStyle(series, index, style);
}

// Keeps each point's colours and recomputes only the radius; used after the primary series or the
// measurements change.
void ProfilePageAdvancedSidePanel::refreshPointRadii() {
    EqualizerWidget* eq = lowerPart->equalizer;
    for (int s = 0; s < eq->seriesCount(); ++s)
        for (int j = 0; j < eq->pointCount(); ++j) {
            EqualizerPointStyle style = eq->pointStyle(s, j);
            style.radius = pointRadius(s, j);
            eq->setPointStyle(s, j, style);
        }
}

// ---- Showing the profile ----

void ProfilePageAdvancedSidePanel::onProfileChanged(ZITask* t, Bool dataChanged, Bool nameChanged,
                                                    Bool loadedFromFile, Bool changedFlagChanged,
                                                    Bool deviceNameModeChanged) {
    ProfilePageSimpleSidePanel::onProfileChanged(t, dataChanged, nameChanged, loadedFromFile,
                                                 changedFlagChanged, deviceNameModeChanged);
    // Only data changes redraw the curves, and never during this panel's own edit.
    if (!dataChanged || updating) return;
    updating = true;
    if (t && t->profile().ready) {
        EqualizerWidget* eq = lowerPart->equalizer;
        const ProfileEqualizer& curves = t->profile().equalizer;
        eq->beginUpdate();
        for (int j = 0; j < kEqPoints; ++j)
            for (int i = 0; i < kEqSeries; ++i) {
                // Reloads every point's value and marker from the profile in one update pass.
                eq->setValue(i, j, valueOfFactor(curves.curves[i][j].value));
                updatePointStyle(i, j, curves.curves[i][j]);
            }
        eq->endUpdate();
        updateQualityAndLevels();
    }
    updating = false;
}

void ProfilePageAdvancedSidePanel::updateQualityAndLevels() {
    ZITask* t = page && page->editorForm() ? task() : nullptr;
    // Nothing is drawn without a ready profile.
    if (!t || !t->profile().ready) return;
    const NoiseProfile& profile = t->profile();
    lowerPart->fineTuningLabel->setPercent(percentOf(equalizerQuality(profile.equalizer)));
    float overall = 0.0f;
    float mainLevel = 0.0f;
    float levels[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    float c1 = 0.0f;
    float c2 = 0.0f;
    float c3 = 0.0f;
    profile.qualityDetails(&overall, &mainLevel, levels, &c1, &c2, &c3);
    // Starting at 0 means levels that are all negative or NaN give a maximum of 0.
    float maximum = 0.0f;
    for (float level : levels) maximum = std::max(maximum, level); // a NaN level is passed over
    HistogramWidget* const bars[5] = {lowerPart->hfHist, lowerPart->mfHist, lowerPart->lfHist,
                                      lowerPart->vlfHist, lowerPart->ulfHist};
    // Five bars from the high to the ultra-low band, all scaled to the largest level.
    updateBandLevelBars(bars, nullptr, maximum, levels, 5);
    lowerPart->noiseLevelLabel->setText(QString::number(mainLevel, 'f', 1));
}

// ---- Measurements of the selection ----

void ProfilePageAdvancedSidePanel::onEqMeasurementsChanged() {
    const ProfilePage* p = profilePage();
    QString text = QStringLiteral("-");
    if (p) {
        const ProfileAreaInfo& info = p->selectionAreaInfo();
        // The same rule as the page hint: a valid measurement of size class 1 or more, otherwise
        // "-".
        if (info.valid && ProfilePage::sizeClass(info.rectangle.width(), info.rectangle.height()) >= 1)
            text = QString::number(info.noiseLevel, 'f', 1);
    }
    lowerPart->noiseLevelSelectionLabel->setText(text);
    EqualizerWidget* eq = lowerPart->equalizer;
    eq->beginUpdate();
    // Marker radii follow the new measured points.
    refreshPointRadii();
    eq->endUpdate();
}

// ---- Choosing the channel ----

void ProfilePageAdvancedSidePanel::setEqPrimarySeries(int seriesIndex) {
    // Accepts -1 (all curves) through the last series; anything else is ignored.
    if (seriesIndex < -1 || seriesIndex >= kEqSeries) return;
    EqualizerWidget* eq = lowerPart->equalizer;
    // A monochrome image is edited on one curve; the All button, already checked by its click, gives
    // the check back.
    if (seriesIndex == -1 && isMonochromeImage()) {
        if (QAction* action = channelAction(eq->primarySeries() + 1)) action->setChecked(true);
        return;
    }
    eq->beginUpdate();
    eq->setPrimarySeries(seriesIndex);
    // The equalizer refuses the change during a drag: the active curves and the checked button then
    // stay with the series it keeps.
    const int primary = eq->primarySeries();
    for (int s = 0; s < eq->seriesCount(); ++s) {
        EqualizerSeriesStyle style = eq->seriesStyle(s);
        // With all curves selected (-1), every series is active; otherwise only the primary one
        // is.
        style.active = primary == -1 || primary == s;
        eq->setSeriesStyle(s, style);
    }
    refreshPointRadii();
    eq->endUpdate();
    // Keeps the checked button in step with the series actually in effect.
    if (QAction* action = channelAction(primary + 1)) action->setChecked(true);
}

// ---- Monochrome images ----

void ProfilePageAdvancedSidePanel::onSrcImageChanged() {
    const bool mono = isMonochromeImage();
    EqualizerWidget* eq = lowerPart->equalizer;
    // Acts only when the monochrome state differs from what the curves show, which series 0's
    // visibility records.
    if (eq->seriesStyle(0).visible == !mono) return;
    eq->beginUpdate();
    // Monochrome forces the middle series as the primary; colour returns to all curves.
    setEqPrimarySeries(mono ? 1 : -1);
    for (int s : {0, 2}) {
        EqualizerSeriesStyle style = eq->seriesStyle(s);
        style.visible = !mono;
        eq->setSeriesStyle(s, style);
    }
    EqualizerSeriesStyle green = eq->seriesStyle(1);
    // In monochrome the only remaining curve is black with a black-to-white strip; colour restores
    // green.
    green.activeCurveColor = mono ? QColor(Qt::black) : kSeriesColors[1].active;
    green.stripEndColor = mono ? QColor(Qt::white) : kSeriesColors[1].stripEnd;
    eq->setSeriesStyle(1, green);
    if (ZITask* t = page && page->editorForm() ? task() : nullptr)
        for (int j = 0; j < kEqPoints; ++j) updatePointStyle(1, j, t->profile().equalizer.curves[1][j]);
    eq->endUpdate();
    updateControlsState();
}

// ---- Appearance ----

void ProfilePageAdvancedSidePanel::applyEqualizerAppearance() {
    const QPalette& pal = palette();
    EqualizerGraphStyle style;
    if (ApplicationStylist* stylist = applicationStylist()) {
        style.gridColor = stylist->softShadeColor(pal);
        style.referenceLineColor = stylist->dimShadeColor(pal);
        style.labelColor = stylist->lightShadeColor(pal);
        style.dragTextColor = stylist->textColor();
        style.dragHaloColor = stylist->graphBackgroundColor(pal);
    } else {
        // Without the editor's stylist (a bare application), shades of the panel's own palette.
        style.gridColor = pal.color(QPalette::Mid);
        style.referenceLineColor = pal.color(QPalette::Dark);
        style.labelColor = pal.color(QPalette::Dark);
        style.dragTextColor = pal.color(QPalette::WindowText);
        style.dragHaloColor = pal.color(QPalette::Base);
    }
    // Grid lines every 50, labels every 100 with a percent sign, and the reference line at 0,
    // which is a factor of 1.0.
    style.gridStep = 50.0;
    style.referenceValue = 0.0;
    style.marginLeft = 2;
    style.marginTop = 4;
    style.marginRight = 2;
    style.marginBottom = 4;
    style.labelStep = 100.0;
    style.labelFormat = QStringLiteral("%1%");
    style.stripStartColor = Qt::black;
    style.stripEndColor = Qt::white;
    lowerPart->equalizer->setGraphStyle(style);
}

void ProfilePageAdvancedSidePanel::onStylistStyleChanged() {
    ProfilePageSimpleSidePanel::onStylistStyleChanged();
    // The fine-tuning bar is not among the labels the base class restyles, so it gets its colours
    // here; the graph and the level bars are then redrawn in the new style.
    applyLevelBarColors(lowerPart->fineTuningLabel);
    applyEqualizerAppearance();
    updateQualityAndLevels();
}

// The advanced panel shows no mode comment.
void ProfilePageAdvancedSidePanel::setModeCommentVisible(bool) {}

// ---- Control states ----

void ProfilePageAdvancedSidePanel::updateControlsState() {
    ProfilePageSimpleSidePanel::updateControlsState();
    const bool ready = isProfileReady();
    // The lower part is shown only while the profile is ready.
    lowerPart->setVisible(ready);
    const bool mono = isMonochromeImage();
    lowerPart->channelButtonsWidget->setVisible(!mono);
    lowerPart->line1Widget->setVisible(!mono);
    const ProfilePage* p = profilePage();
    const QRect selection = p && p->hasSelection() ? p->selectionRect() : QRect();
    // The same size rule as the page's Fine-Tune menu item: both sides at least kFineTuneMinSide.
    lowerPart->manualFineTuneButton->setEnabled(ready && selection.width() >= ProfilePage::kFineTuneMinSide &&
                                                selection.height() >= ProfilePage::kFineTuneMinSide);
    // Undo is enabled only while the equalizer holds a snapshot, as with the menu's Undo Last
    // Fine-Tuning.
    lowerPart->undoButton->setEnabled(ready && task()->profile().equalizer.snapshotHeld != 0);
}
