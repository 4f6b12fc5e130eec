// The advanced profile panel on a real editor window and task: equalizer drags becoming profile curve
// changes (one profile change per drag, all three curves in a monochrome frame), the channel buttons,
// the point markers, the statistics from a profile, and the lower part's buttons, band-icon menu and
// reset icon reaching the page.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "../editor/EditorTestContext.h"
#include "../widgets/WaitFor.h"
#include "app/ZITask.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/profile/EqualizerWidget.h"
#include "ui/profile/HistogramWidget.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfilePageAdvancedSidePanel.h"
#include "ui/profile/ProfilePageAdvancedSidePanelLowerPart.h"
#include "ui/profile/ProfilePageView.h"
#include "ui/profile/ProfileServices.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/LabelWidgets.h"

namespace {

constexpr int kFrameSide = 64;

// The panel with the task hooks a page would drive, reachable from the test.
class Panel : public ProfilePageAdvancedSidePanel {
public:
    using ProfilePageAdvancedSidePanel::onSrcImageChanged;
    using ProfilePageAdvancedSidePanel::ProfilePageAdvancedSidePanel;
    using ProfilePageAdvancedSidePanel::updateControlsState;
    using ProfilePageSimpleSidePanel::onAfterTaskChanged;
    using ProfilePageSimpleSidePanel::onTaskChanged;
};

// Builds the event with both the local position and its global mapping, so handlers that read
// either one see matching points.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

class ProfilePageAdvancedSidePanelTest : public testing::Test {
protected:
    // Any running job is stopped first. Then the panel goes, because it holds a pointer to the
    // form's page, then the form, which was built on the task, and the task goes last.
    void TearDown() override {
        if (task) task->stopJob(true);
        panel.reset();
        form.reset();
        task.reset();
    }

    // A flat, slightly noisy frame of brightness about 100 in every channel.
    void open(bool mono) {
        installProfilePage();
        // The fixed seed 3 makes the noise, and so the profile statistics and the selection
        // readings, the same on every run.
        std::mt19937 random(3);
        std::normal_distribution<float> noise(0.0f, 2.0f);
        ImageIO* pointers[ZITask::kFrames];
        for (int i = 0; i < ZITask::kFrames; ++i) {
            auto frame = std::make_unique<ImageIO>();
            // A monochrome frame gets one plane and a colour frame gets three, each filled with
            // 100 plus noise of deviation 2, clamped to 0..255.
            frame->allocate(kFrameSide, kFrameSide, kDepth8u, mono, false);
            for (int k = 0; k < (mono ? 1 : 3); ++k)
                for (int p = 0; p < kFrameSide * kFrameSide; ++p)
                    static_cast<uint8_t*>(frame->planes[k])[p] =
                        uint8_t(std::clamp(100 + int(std::lround(noise(random))), 0, 255));
            // The signature is refreshed after the pixels are written. The ImageIO objects stay
            // owned by frames, and the task only receives raw pointers.
            frame->updateSignature();
            pointers[i] = frame.get();
            frames.push_back(std::move(frame));
        }
        task = std::make_unique<ZITask>();
        task->setSourceFrames(pointers);
        form = std::make_unique<FiltrationTaskEditorForm>(nullptr, task.get(), 0);
        form->setEditorMode(1);
        form->resize(900, 700);
        form->show();
        page = form->findChild<ProfilePage*>();
        ASSERT_NE(page, nullptr);
        form->showView(1);

        // The panel is built apart from the form, with no parent. Its page must be set before
        // connectFormSignals, and the task hooks then run in the order a page would call them: the
        // task change, then after the change, then the source image.
        panel = std::make_unique<Panel>(nullptr);
        panel->page = page;
        panel->connectFormSignals();
        panel->onTaskChanged(nullptr, task.get());
        panel->onAfterTaskChanged();
        panel->onSrcImageChanged();
        panel->show();
        eq = panel->lowerPart->equalizer;
    }

    // A ready profile with unit curves; edit adjusts it before the task takes it.
    void loadProfile(const std::function<void(NoiseProfile&)>& edit = {}) {
        NoiseProfile p;
        p.ready = 1;
        // These are the same band levels as the first case of the level-bar test, so band 2 at 3.7
        // after 3.0 is flagged as abnormal.
        const float bandNoise[5] = {4.0f, 3.0f, 3.7f, 2.0f, 1.0f};
        for (NoiseStatistics& s : p.statistics)
            for (int level = 0; level < 5; ++level) s.noiseMean[level] = bandNoise[level];
        if (edit) edit(p);
        task->setProfile(p, QStringLiteral("test.dnp"));
        // Pending events are processed so that the profile change reaches the panel. The lower
        // part shows only once a ready profile is loaded.
        QApplication::processEvents();
        ASSERT_TRUE(panel->lowerPart->isVisible());
    }

    QPoint pointAt(int index, double value) {
        // The layout is refreshed first so that point positions and the value-to-y mapping match
        // the widget's current size.
        eq->updateLayout();
        return QPoint(qRound(eq->pointPositions()[index]), qRound(eq->yOfValue(value)));
    }
    // Presses on a point, moves it in two steps to `to`, and releases it when asked.
    void drag(int index, double from, double to, bool release) {
        const QPoint start = pointAt(index, from);
        // A move without a button comes first, as a hover before the press, and the drag then
        // passes through the midpoint on its way to the target.
        sendMouse(eq, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
        sendMouse(eq, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        for (double v : {(from + to) / 2, to})
            sendMouse(eq, QEvent::MouseMove, pointAt(index, v), Qt::NoButton, Qt::LeftButton);
        if (release) this->release(index, to);
    }
    void release(int index, double at) {
        sendMouse(eq, QEvent::MouseButtonRelease, pointAt(index, at), Qt::LeftButton, Qt::NoButton);
    }
    const EqualizerPoint& point(int curve, int index) const {
        return task->profile().equalizer.curves[curve][index];
    }

    EditorTestContext context;
    std::vector<std::unique_ptr<ImageIO>> frames;
    std::unique_ptr<ZITask> task;
    std::unique_ptr<FiltrationTaskEditorForm> form;
    std::unique_ptr<Panel> panel;
    ProfilePage* page = nullptr;
    EqualizerWidget* eq = nullptr;
};

// On the equalizer a displayed value of 0 matches a curve value of 1.0, with 100 displayed per
// unit. So a drag to 50 stores 1.5, as traced below.
TEST_F(ProfilePageAdvancedSidePanelTest, DragOfTheRedPointIsOneProfileChange) {
    open(false);
    loadProfile();
    QTest::mouseClick(panel->lowerPart->redButton, Qt::LeftButton);
    ASSERT_EQ(eq->primarySeries(), 0);

    QSignalSpy changes(task.get(), &ZITask::profileChanged);
    drag(2, 0.0, 50.0, false);
    // The curve follows the drag at once, but the profile change is announced only at the release.
    EXPECT_FLOAT_EQ(point(0, 2).value, 1.5f);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(task->profileModified());
    release(2, 50.0);
    ASSERT_EQ(changes.count(), 1);
    // The second argument of profileChanged is the data-changed flag.
    EXPECT_TRUE(changes[0][1].toBool()); // data changed
    EXPECT_TRUE(task->profileModified());

    EXPECT_FLOAT_EQ(point(0, 2).value, 1.5f);
    // A dragged point is marked as user set and has its measurement count cleared to 0. Only the
    // red curve changes, and green and blue stay at 1.0.
    EXPECT_EQ(point(0, 2).userSet, 1);
    EXPECT_EQ(point(0, 2).count, 0);
    EXPECT_FLOAT_EQ(point(1, 2).value, 1.0f);
    EXPECT_FLOAT_EQ(point(2, 2).value, 1.0f);
    EXPECT_DOUBLE_EQ(eq->value(0, 2), 50.0);
    // Set directly: the yellow marker.
    EXPECT_EQ(eq->pointStyle(0, 2).fillColor, QColor(255, 255, 0));
    EXPECT_EQ(eq->pointStyle(0, 2).borderColor, QColor(192, 0, 0));
}

TEST_F(ProfilePageAdvancedSidePanelTest, MonochromeFrameEditsAllCurvesOnOne) {
    open(true);
    // Green point 6 gets a measurement count of 2, so it shows the grey measured marker on the
    // black curve.
    loadProfile([](NoiseProfile& p) { p.equalizer.curves[1][6].count = 2; });
    EXPECT_EQ(eq->primarySeries(), 1);
    EXPECT_FALSE(eq->seriesStyle(0).visible);
    EXPECT_FALSE(eq->seriesStyle(2).visible);
    EXPECT_EQ(eq->seriesStyle(1).activeCurveColor, QColor(Qt::black));
    EXPECT_TRUE(panel->lowerPart->channelButtonsWidget->isHidden());
    // All channels cannot be chosen for one plane.
    panel->channelAction(0)->trigger();
    EXPECT_EQ(eq->primarySeries(), 1);
    EXPECT_TRUE(panel->lowerPart->greenButton->isChecked());
    // The black curve's markers: unmeasured yellow with a black border, measured grey.
    EXPECT_EQ(eq->pointStyle(1, 0).borderColor, QColor(Qt::black));
    EXPECT_EQ(eq->pointStyle(1, 6).fillColor, QColor(96, 96, 96));

    QSignalSpy changes(task.get(), &ZITask::profileChanged);
    // In monochrome one drag on point 4 writes 1.5 to all three curves, yet it still makes only
    // one profileChanged.
    drag(4, 0.0, 50.0, true);
    EXPECT_EQ(changes.count(), 1);
    for (int curve = 0; curve < 3; ++curve) {
        SCOPED_TRACE(curve);
        EXPECT_FLOAT_EQ(point(curve, 4).value, 1.5f);
        EXPECT_DOUBLE_EQ(eq->value(curve, 4), 50.0);
    }
}

TEST_F(ProfilePageAdvancedSidePanelTest, ChannelButtonsChooseTheEditedSeries) {
    open(false);
    loadProfile();
    // The clicks go green, blue, red, then rgb. The rgb button gives a primary series of -1, which
    // makes all three series active.
    const struct {
        QToolButton* button;
        int primary;
    } cases[] = {{panel->lowerPart->greenButton, 1},
                 {panel->lowerPart->blueButton, 2},
                 {panel->lowerPart->redButton, 0},
                 {panel->lowerPart->rgbButton, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.primary);
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_EQ(eq->primarySeries(), c.primary);
        EXPECT_TRUE(c.button->isChecked());
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(eq->seriesStyle(s).active, c.primary == -1 || c.primary == s) << s;
        // The primary series' markers are larger.
        EXPECT_EQ(eq->pointStyle(0, 0).radius, c.primary == 0 ? 3 : 2);
    }
    // A click on a curve chooses it and checks its button.
    Q_EMIT eq->seriesGraphClicked(2);
    EXPECT_EQ(eq->primarySeries(), 2);
    EXPECT_TRUE(panel->lowerPart->blueButton->isChecked());
    EXPECT_FALSE(panel->lowerPart->channelButtonsWidget->isHidden());
}

TEST_F(ProfilePageAdvancedSidePanelTest, MarkersFollowThePointStateAndTheSelection) {
    open(false);
    // The red curve sets up each marker state. Point 0 is measured and clipped, point 1 is out of
    // range at 3.5, point 2 is measured but user set, point 3 is left at its defaults, and point 4
    // is measured. Point 4 of green and blue is measured so that their colours can be compared.
    loadProfile([](NoiseProfile& p) {
        EqualizerPoint* red = p.equalizer.curves[0];
        red[0].count = 1;
        red[0].clipped = 1;
        red[1].value = 3.5f;
        red[1].outOfRange = 1;
        red[2].count = 3;
        red[2].userSet = 1;
        red[4].count = 2;
        p.equalizer.curves[1][4].count = 2;
        p.equalizer.curves[2][4].count = 2;
    });
    const QColor grid = eq->graphStyle().gridColor;
    const struct {
        int series, index;
        QColor fill, border;
    } cases[] = {
        {0, 0, Qt::black, Qt::white},                   // marked by its last measurement
        {0, 1, grid, grid},                             // above the range
        {0, 2, QColor(255, 255, 0), QColor(192, 0, 0)}, // set directly
        {0, 3, QColor(255, 255, 0), QColor(192, 0, 0)}, // never measured
        {0, 4, QColor(255, 96, 96), QColor(192, 0, 0)}, // measured
        {1, 4, QColor(64, 220, 64), QColor(0, 96, 0)},
        {2, 4, QColor(128, 128, 255), QColor(0, 0, 192)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.series << "/" << c.index);
        EXPECT_EQ(eq->pointStyle(c.series, c.index).fillColor, c.fill);
        EXPECT_EQ(eq->pointStyle(c.series, c.index).borderColor, c.border);
    }
    // Above the range is shown, not clamped.
    EXPECT_DOUBLE_EQ(eq->value(0, 1), 250.0);

    // A selection of brightness about 100 falls on point 3 (brightness 96) of every curve.
    ProfilePageView* view = page->profileView();
    // A 15 by 15 selection is too small to measure, so the label shows "-". A 40 by 40 selection
    // gives a level with one decimal.
    const QRect tooSmall(4, 4, 15, 15);
    view->setSelection(tooSmall, false);
    view->onSelectionChanged(false);
    EXPECT_EQ(panel->lowerPart->noiseLevelSelectionLabel->text(), "-");
    view->setSelection(QRect(8, 8, 40, 40), false);
    view->onSelectionChanged(false);
    EXPECT_TRUE(
        panel->lowerPart->noiseLevelSelectionLabel->text().contains(QRegularExpression(R"(^\d+\.\d$)")));
    QTest::mouseClick(panel->lowerPart->redButton, Qt::LeftButton);
    const struct {
        int series, index, radius;
    } radii[] = {{0, 3, 4}, {0, 5, 3}, {1, 3, 3}, {1, 5, 2}, {2, 3, 3}};
    for (const auto& r : radii)
        EXPECT_EQ(eq->pointStyle(r.series, r.index).radius, r.radius) << r.series << "/" << r.index;
    // The colours stay as they were.
    EXPECT_EQ(eq->pointStyle(0, 0).fillColor, QColor(Qt::black));
}

TEST_F(ProfilePageAdvancedSidePanelTest, StatisticsComeFromTheProfile) {
    open(false);
    loadProfile([](NoiseProfile& p) { p.equalizer.curves[0][0].count = 1; });
    const NoiseProfile& profile = task->profile();
    float overall = 0, mainLevel = 0, c1 = 0, c2 = 0, c3 = 0;
    float levels[5];
    profile.qualityDetails(&overall, &mainLevel, levels, &c1, &c2, &c3);
    // All five bars share the largest level as their maximum, so their lengths compare across
    // bands.
    const float maximum = *std::max_element(levels, levels + 5);

    ProfilePageAdvancedSidePanelLowerPart* lower = panel->lowerPart;
    HistogramWidget* const bars[5] = {lower->hfHist, lower->mfHist, lower->lfHist, lower->vlfHist,
                                      lower->ulfHist};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(float(bars[i]->value()), levels[i]);
        EXPECT_FLOAT_EQ(float(bars[i]->maximum()), maximum);
    }
    // The third band rises above the second: it is flagged.
    EXPECT_FALSE(lower->lfHist->linkText().isEmpty());
    EXPECT_EQ(lower->noiseLevelLabel->text(), QString::number(mainLevel, 'f', 1));
    EXPECT_EQ(lower->fineTuningLabel->percent(), int(std::lround(equalizerQuality(profile.equalizer) * 100)));
    // The simple panel's quality now shows in the lower part; the match never shows.
    EXPECT_EQ(panel->ui.qualityLabel, lower->qualityLabel);
    EXPECT_EQ(lower->qualityLabel->percent(), int(std::lround(profile.quality() * 100)));
    EXPECT_TRUE(lower->matchLabel->isHidden());
}

TEST_F(ProfilePageAdvancedSidePanelTest, LowerPartButtonsReachThePage) {
    open(false);
    loadProfile();
    ProfilePageAdvancedSidePanelLowerPart* lower = panel->lowerPart;
    // Undo is disabled until there is a snapshot, and manual fine tuning stays disabled until an
    // area is selected.
    EXPECT_FALSE(lower->undoButton->isEnabled());
    EXPECT_FALSE(lower->manualFineTuneButton->isEnabled());

    // Auto completion holds a snapshot that undo can return to, and undo then drops it.
    QTest::mouseClick(lower->autoCompleteButton, Qt::LeftButton);
    EXPECT_EQ(task->profile().equalizer.snapshotHeld, 1);
    EXPECT_TRUE(lower->undoButton->isEnabled());
    QTest::mouseClick(lower->undoButton, Qt::LeftButton);
    EXPECT_EQ(task->profile().equalizer.snapshotHeld, 0);

    // Red point 3 is set to 2.0 so that the reset button has something to undo, bringing it back
    // to 1.0, which displays as 0.
    task->setProfileCurvePoint(0, 3, 2.0f, true, false, false);
    QTest::mouseClick(lower->resetButton, Qt::LeftButton);
    EXPECT_FLOAT_EQ(point(0, 3).value, 1.0f);
    EXPECT_DOUBLE_EQ(eq->value(0, 3), 0.0);

    ProfilePageView* view = page->profileView();
    view->setSelection(QRect(8, 8, 40, 40), false);
    view->onSelectionChanged(false);
    ASSERT_TRUE(lower->manualFineTuneButton->isEnabled());
    QSignalSpy tuned(task.get(), &ZITask::finishedFineTune);
    // Fine tuning ends through a signal, so waitFor keeps checking until finishedFineTune has been
    // seen.
    QTest::mouseClick(lower->manualFineTuneButton, Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return tuned.count() > 0; }));
}

TEST_F(ProfilePageAdvancedSidePanelTest, BandIconMenuFollowsTheViewerMode) {
    // Each pass tears down the previous window before opening a new one. On the first pass there
    // is no task, so TearDown only resets empty pointers. The colour run comes last, so the checks
    // after the loop use its panel.
    for (bool mono : {true, false}) {
        SCOPED_TRACE(mono);
        TearDown();
        open(mono);
        loadProfile();
        ProfilePageAdvancedSidePanelLowerPart* lower = panel->lowerPart;
        ActionsMenu* menu = lower->frequencyViewMenu();
        ASSERT_NE(menu, nullptr);
        const QPoint inside(2, 2);
        // The two lowest bands open nothing.
        sendMouse(lower->vlfImageLabel, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
        EXPECT_FALSE(menu->isVisible());
        sendMouse(lower->lfImageLabel, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
        EXPECT_TRUE(menu->isVisible());
        QStringList shown;
        QAction* checked = nullptr;
        // Only visible, checkable, non-separator actions count. The monochrome run hides the Cr
        // and Cb entries.
        for (QAction* a : menu->actions())
            if (a->isVisible() && !a->isSeparator() && a->isCheckable()) {
                shown << a->text();
                if (a->isChecked()) checked = a;
            }
        menu->hide();
        const QStringList expected = mono ? QStringList{"Y Channel Frequencies", "Normal", "Profile Assist"}
                                          : QStringList{"Y Channel Frequencies", "Cr Channel Frequencies",
                                                        "Cb Channel Frequencies", "Normal", "Profile Assist"};
        EXPECT_EQ(shown, expected);
        ASSERT_NE(checked, nullptr);
        EXPECT_EQ(menu->currentActionCode(0), page->viewerMode());
    }
    // A choice in the menu switches the page; a switch elsewhere moves the mark.
    ActionsMenu* menu = panel->lowerPart->frequencyViewMenu();
    for (QAction* a : menu->actions())
        if (a->text() == "Cr Channel Frequencies") a->trigger();
    EXPECT_EQ(page->viewerMode(), 5);
    page->setViewerMode(0);
    EXPECT_EQ(menu->currentActionCode(0), 0);
}

TEST_F(ProfilePageAdvancedSidePanelTest, ResetIconFollowsTheTheme) {
    open(false);
    ProfilePageAdvancedSidePanelLowerPart* lower = panel->lowerPart;
    // The icons are compared as rendered 16 by 16 images, because the icon objects themselves are
    // not comparable.
    const auto shows = [&](const char* name) {
        const QSize size(16, 16);
        return lower->resetButton->icon().pixmap(size).toImage() == lower->icon(name).pixmap(size).toImage();
    };
    // The sequence 1, 0, 1 checks both switches: theme 1 shows TrashDark.png and theme 0 shows
    // Trash.png.
    for (int theme : {1, 0, 1}) {
        context.options->colorTheme = theme;
        lower->onStylistStyleChanged();
        EXPECT_TRUE(shows(theme == 1 ? "TrashDark.png" : "Trash.png")) << theme;
        EXPECT_FALSE(shows(theme == 1 ? "Trash.png" : "TrashDark.png")) << theme;
    }
}

} // namespace
