// The editor's "Device Noise Profile" tab: the user selects a uniform area of the working frame and
// builds a device noise profile from it, or lets the task find one; fine-tunes the profile on further
// areas or on the whole frame; loads, saves and inspects profiles (*.dnp). The page checks the size of
// the selected area before a job, turns the task's progress and end signals into the window-title
// suffix and the view's progress bar, shows a size hint while the selection is drawn and the measured
// noise level once it is settled, and keeps the Profile menu's states. GUI thread only.
//
// The question boxes run nested event loops from inside the task's finish signals: a job started or
// the window closed from inside a box is tolerated (the page checks that it and its task still exist
// and that the task is still at the job it asked about before it goes on).
#pragma once

#include <QRect>
#include <QString>

#include <cstdint>

#include "core/PreciseTimer.h"
#include "ui/editor/CommonEditorPage.h"

class Image;
class ProfilePageView;
class QAction;
class ZITask;
struct ProfileAreaInfo;

class ProfilePage : public CommonEditorPage {
    Q_OBJECT

public:
    // Smaller-side thresholds: fine-tuning minimum, build minimum, recommended build size.
    static constexpr int kFineTuneMinSide = 16;
    static constexpr int kBuildMinSide = 32;
    static constexpr int kRecommendedSide = 128;
    // Auto Profile without a selection needs a frame at least this wide and high.
    static constexpr int kAutoProfileMinFrameSide = 64;
    // The size of a selection placed by a double click or "Select Area Here".
    static constexpr int kPutSelectionSide = 192;
    // The base name proposed by the EXIF export when a special name is asked for.
    static constexpr const char* kSpecialExifBaseName = "110777769";

    explicit ProfilePage(QWidget* parent = nullptr);
    ~ProfilePage() override;

    // ---- Size rules ----

    // The size class 0..5 of an area: the truncated levelsForAreaSize of its sides.
    static int sizeClass(int w, int h);
    // The size hint shown while a selection with smaller side s is drawn (empty below 16).
    static QString sizeHintText(int smallerSide, bool advancedMode);
    // " (+13%)" for a level of 3.4 against a main-sample level of 3.0, truncated toward zero; empty when
    // there is no main-sample level to compare against.
    static QString levelPercentText(double level, double mainLevel);

    // ---- State the toolbar, side panels and tests read ----

    // The page's main view; null before connectSignals.
    ProfilePageView* profileView() const { return view; }
    const ProfileAreaInfo& selectionAreaInfo() const { return *areaInfo; }
    // The area the current profile was built from; (0, 0, -2, -2) after an automatic profile started,
    // a load or a new main image; (0, 0, -1, -1) after construction.
    QRect mainSampleRect() const { return mainSampleArea; }
    // Per colour plane, the equalizer point 0..8 the selection's mean falls on; -1 without one.
    int64_t measurementIndexOf(int plane) const {
        return plane >= 0 && plane < 3 ? measurementIndex[plane] : -1;
    }
    bool hasSelection() const;
    QRect selectionRect() const;
    bool isAdvancedMode() const;
    bool isProfileReady() const;

    // ---- Operations used by the slots (and the toolbar) ----

    // Asks or refuses by the area's size class; false when no build may start.
    bool confirmProfileAreaSize(int w, int h);
    void buildProfileFromSelection(bool variant);
    void startAutoProfile();
    void loadProfileFile(const QString& fileName);
    void updateSelectionHint();

    // ---- CommonEditorPage overrides ----

    ZoomView* createZoomView(int isMain) override;
    int assistVariant() override;
    void updateViewerModeMenus() override;
    int maxViewerModeGroup() override;
    void connectSignals(BaseFiltrationTaskEditorForm* form) override;
    void loadViewerSettings() override;
    void saveViewerSettings() override;

Q_SIGNALS:
    // measurementIndex was recomputed or reset.
    void eqMeasurementsChanged();

public Q_SLOTS:
    void onSelectionChanged(Bool operationInProgress);
    void onSrcImageChanged(bool mainImageChanged) override;
    void loadDefaultProfileOnSetSrcImage();
    void onAfterTaskChanged() override;
    void onCurrentViewIndexChanged() override;
    void onFinishedBuildProfile(ZITask* task, Bool success);
    void onFinishedAutoFineTune(ZITask* task, Bool success);
    void onFinishedFineTune(ZITask* task, Bool success);
    void onFinishedPrepareProfileInBG(ZITask* task);
    void onProfileChanged();
    void onTaskProgressUpdated();
    void onOptionsChanged();
    void onTaskChanged(ZITask* oldTask, ZITask* newTask) override;
    void onEditorModeChanged() override;
    void updateMenuItemsState() override;
    void zoomViewContextMenuRequested(const QPoint& pos) override;
    void autoBuildProfile();
    void autoBuildProfileWithCalibrationTarget();
    void loadProfile();
    void loadProfile(const QString& fileName);
    void saveProfile();
    void autoMatchProfile();
    void newProfile();
    void smartProfile();
    void autoFineTune();
    void showProfileViewer();
    void fineTune();
    void autoComplete();
    void undoLastMeasurement();
    void resetEqualizer();
    void updateProfileDevNameMode();
    // Exports the camera metadata block of the profile to a .tif file; a failed write is reported.
    void saveProfileEXIFToFile(Bool generateSpecialName);
    // Decides whether the automatic profile is applied (the task reads applyProfile on return).
    void onFinishedFindBuildAndTune(int32_t findError, const QRect& APRect, bool& applyProfile);

private:
    // The title suffix reset and the bar hidden after a refused check or a No answer.
    void resetJobDisplay();
    // The job code and time in the title, unless a newer job runs.
    void showJobEnd(const QString& code, ZITask* t);
    // The working frame's image, or null.
    Image* workingFrame() const;
    // The folder the save dialogs start in.
    QString profileSaveFolder() const;

    ProfilePageView* view = nullptr;
    ProfileAreaInfo* areaInfo = nullptr;
    PreciseTimer jobTimer;
    QRect mainSampleArea{QPoint(0, 0), QPoint(-1, -1)};
    int64_t measurementIndex[3] = {-1, -1, -1};
    // The task's serial of the build job whose profile the task takes over at its end (0: none).
    uint64_t takenBuildJob = 0;
};
