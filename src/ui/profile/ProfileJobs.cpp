// The profile page's jobs and files: the size check before a build, the automatic profile, builds and
// fine-tuning, the job progress and end in the title and on the view, the direct profile operations, and
// loading, saving and the EXIF export of profiles.
//
// Every box runs a nested event loop. While one is open the user (or a timer) may start another job,
// switch the task or close the window, which may delete the page: after each box the page checks that it
// still exists and that its task is the one it asked about before it touches anything.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <cmath>

#include "app/Messages.h"
#include "app/Options.h"
#include "app/RecentDirs.h"
#include "app/ZITask.h"
#include "engine/FilterEngine.h"
#include "profile/LoadSaveMessages.h"
#include "ui/profile/ProfilePage.h"
#include "ui/profile/ProfilePageView.h"
#include "ui/profile/ProfileViewerDialog.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/DialogHelpers.h"

namespace {

const QRect kForgottenArea(QPoint(0, 0), QPoint(-2, -2));

QString profileFilter() {
    return ProfilePage::tr("Device Noise Profile (*.dnp)");
}

std::u16string nativeWidePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdU16String();
}

QString noCameraDataText() {
    return ProfilePage::tr("This noise profile holds no camera data (EXIF) to save.");
}

} // namespace

void ProfilePage::resetJobDisplay() {
    if (form) form->setTitleSuffix(QString(), -1);
    if (view) view->setProgress(-1);
}

// ---- Size check and builds ----

bool ProfilePage::confirmProfileAreaSize(int w, int h) {
    const int level = sizeClass(w, h);
    QPointer<ProfilePage> self(this);
    if (level < 2) {
        showError(tr("Too small area to build a noise profile.\n\nThe selected area should be at least ") +
                  QString::number(kBuildMinSide) + "x" + QString::number(kBuildMinSide) +
                  tr(" pixels large."));
        if (self) resetJobDisplay();
        return false;
    }
    if (level <= 3 && appOptions && appOptions->showProfilingWarnings) {
        const int answer = showConfirmation(
            tr("The selected area is small.\n\nUsing a larger area may produce a more accurate noise "
               "profile.\nThe recommended size is ") +
            QString::number(kRecommendedSide) + "x" + QString::number(kRecommendedSide) +
            tr(" (or more) pixels.\n\nYou can:\n1) Manually select a larger area, if possible\n2) Continue "
               "building profile using the currently-selected area\n3) Try to use Generic profiles (see "
               "Profiles folder)\n\nContinue building profile?"));
        if (answer != QMessageBox::Yes) {
            if (self) resetJobDisplay();
            return false;
        }
    }
    return true;
}

void ProfilePage::autoBuildProfile() {
    ZITask* t = task();
    if (!t || !view) return;
    QPointer<ProfilePage> self(this);
    if (hasSelection()) {
        buildProfileFromSelection(true);
    } else {
        const Image& frame = t->workingImage();
        if (!frame.holdsPixels() || frame.width < kAutoProfileMinFrameSide ||
            frame.height < kAutoProfileMinFrameSide) {
            showInformation(
                tr("Frame size is too small to find a uniform area automatically.\nPlease select a "
                   "uniform area manually."));
            return;
        }
        startAutoProfile();
    }
    if (self) updateSelectionHint();
}

void ProfilePage::buildProfileFromSelection(bool variant) {
    if (!view) return;
    const QRect sel = view->selection;
    mainSampleArea = sel;
    QPointer<ProfilePage> self(this);
    QPointer<ZITask> asked(task());
    if (!confirmProfileAreaSize(sel.width(), sel.height())) return;
    // The window may have closed or moved to another task while the question was open.
    if (!self || !asked || asked != task()) return;
    jobTimer.restart();
    asked->buildProfile(workingFrame(), sel.x(), sel.y(), sel.width(), sel.height(), variant);
    takenBuildJob = asked->jobSerial();
}

void ProfilePage::startAutoProfile() {
    ZITask* t = task();
    if (!t) return;
    mainSampleArea = kForgottenArea;
    jobTimer.restart();
    t->findBuildAndTune(workingFrame(), false);
}

void ProfilePage::onFinishedFindBuildAndTune(int32_t findError, const QRect& APRect, bool& applyProfile) {
    applyProfile = false;
    if (!view) return;
    QPointer<ProfilePage> self(this);
    QPointer<ZITask> asked(qobject_cast<ZITask*>(sender()));
    if (!asked) asked = task();
    // The window still open, the page's task the same and not at another job since the question opened.
    const uint64_t job = asked ? asked->jobSerial() : 0;
    const auto stillCurrent = [&] {
        return self && !isClosing() && asked && asked == task() && asked->jobSerial() == job && view;
    };

    if (findError == kFlatAreaNone) {
        showInformation(
            tr("Zephra Video cannot automatically find a uniform area.\nPlease select a uniform "
               "area manually and re-apply Auto Profile.\nYou can also try to use Generic profiles "
               "(see Profiles folder)."));
        if (self) resetJobDisplay();
        return;
    }
    view->setSelection(APRect, true);
    if (!view->isSelectionCenterVisible()) view->zoomFit(true);

    if (findError == kFlatAreaNotUniform || findError == kFlatAreaClipped) {
        const int answer = showConfirmation(
            tr("Zephra Video cannot automatically find a large uniform area.\n\nYou can continue building "
               "profile using the selected area,\nbut resulting profile quality may be low.\n\nYou can also "
               "try to use Generic profiles (see Profiles folder).\n\nContinue building profile?"));
        if (!stillCurrent()) return;
        if (answer != QMessageBox::Yes) {
            resetJobDisplay();
            return;
        }
    }
    const QRect sel = view->selection;
    const bool confirmed = confirmProfileAreaSize(sel.width(), sel.height());
    if (!stillCurrent() || !confirmed) return;
    mainSampleArea = sel;
    applyProfile = true;
    takenBuildJob = job;
}

void ProfilePage::fineTune() {
    ZITask* t = task();
    jobTimer.restart();
    if (!t || !view) return;
    const QRect sel = view->selection;
    if (sizeClass(sel.width(), sel.height()) > 0) {
        t->fineTune(workingFrame(), sel.x(), sel.y(), sel.width(), sel.height());
        return;
    }
    showError(tr("Too small area for fine-tuning.\n\nThe selected area should be at least ") +
              QString::number(kFineTuneMinSide) + "x" + QString::number(kFineTuneMinSide) +
              tr(" pixels large."));
}

void ProfilePage::autoFineTune() {
    jobTimer.restart();
    if (ZITask* t = task()) t->autoFineTune(workingFrame());
}

// ---- Progress and end ----

void ProfilePage::onTaskProgressUpdated() {
    ZITask* t = task();
    if (!view) return;
    if (!t || !t->jobThread() || !t->isPrimaryProgressPhase()) {
        view->setProgress(-1);
        return;
    }
    const int percent = static_cast<int>(std::lround(t->jobProgress() * 100.0));
    QString text;
    if (t->jobThread()->stopWasRequested())
        text = tr("Terminating");
    else if (t->currentJobCode() != 0)
        text = tr("Profiling: ") + QString::number(percent) + "%";
    if (form) form->setTitleSuffix(text, -1);
    view->setProgress(percent);
}

void ProfilePage::showJobEnd(const QString& code, ZITask* t) {
    // A job's end reaches the page after its thread is gone; a thread still there is a newer job,
    // started from a question of this one, whose progress keeps the title.
    if (!form || (t && t->jobThread())) return;
    form->setTitleSuffix(code, static_cast<int>(jobTimer.elapsedMs()));
}

void ProfilePage::onFinishedBuildProfile(ZITask* t, Bool success) {
    const bool taken = success && t && t == task() && !t->jobThread() && t->jobSerial() == takenBuildJob;
    takenBuildJob = 0;
    showJobEnd(QStringLiteral("AP"), t);
    // A built profile starts as a copy of the one before it, whose device texts a frame without camera
    // data leaves in place: the texts are made again from the frame the new profile was measured on.
    if (taken) updateProfileDevNameMode();
}

void ProfilePage::onFinishedAutoFineTune(ZITask* t, Bool) {
    showJobEnd(QStringLiteral("AFT"), t);
}

void ProfilePage::onFinishedFineTune(ZITask* t, Bool) {
    showJobEnd(QStringLiteral("FT"), t);
}

// ---- Direct operations ----

void ProfilePage::newProfile() {
    if (ZITask* t = task()) t->newProfile();
}

void ProfilePage::autoComplete() {
    if (ZITask* t = task()) t->autoCompleteProfile();
}

void ProfilePage::undoLastMeasurement() {
    if (ZITask* t = task()) t->undoLastMeasurement();
}

void ProfilePage::resetEqualizer() {
    if (ZITask* t = task()) t->resetEqualizer();
}

void ProfilePage::updateProfileDevNameMode() {
    if (ZITask* t = task()) t->setDeviceNameMode();
}

// Modal, for the form (or the page without one); it reads the task's profile once when it opens.
void ProfilePage::showProfileViewer() {
    if (!task()) return;
    ProfileViewerDialog dialog(form ? static_cast<QWidget*>(form) : this, task());
    dialog.exec();
}

void ProfilePage::autoBuildProfileWithCalibrationTarget() {}
void ProfilePage::autoMatchProfile() {}
void ProfilePage::smartProfile() {}

// ---- Files ----

void ProfilePage::loadProfile() {
    if (!task() || !recentDirs) return;
    QPointer<ProfilePage> self(this);
    const QString file = showOpenFileDialog(this, tr("Load Device Noise Profile"),
                                            existingDirOrEmpty(recentDirs->profileOpenDir, true),
                                            profileFilter(), nullptr, QFileDialog::Options());
    if (!self || file.isEmpty()) return;
    recentDirs->profileOpened(QFileInfo(file).absolutePath());
    loadProfileFile(file);
}

void ProfilePage::loadProfile(const QString& fileName) {
    loadProfileFile(fileName);
}

void ProfilePage::loadProfileFile(const QString& fileName) {
    ZITask* t = task();
    if (!t) return;
    mainSampleArea = kForgottenArea;
    // The events processed below may close the window and delete the task.
    QPointer<ZITask> asked(t);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QApplication::processEvents();
    const int result = asked ? asked->loadProfile(fileName, false, false) : 0;
    QApplication::restoreOverrideCursor();
    if (result != 0) showInformation(profileLoadErrorText(nativeWidePath(fileName), result));
}

QString ProfilePage::profileSaveFolder() const {
    if (!recentDirs) return QString();
    QString folder = existingDirOrEmpty(recentDirs->profileSaveDir, true);
    if (folder.isEmpty()) folder = existingDirOrEmpty(recentDirs->profileOpenDir, true);
    return folder;
}

void ProfilePage::saveProfile() {
    ZITask* t = task();
    if (!t || !recentDirs) return;
    const QString base = fileNameWithoutExtension(t->profileName(), QStringLiteral("dnp"));
    QPointer<ProfilePage> self(this);
    QPointer<ZITask> asked(t);
    const QString file = showSaveFileDialog(this, tr("Save Device Noise Profile As"),
                                            saveDialogProposal(profileSaveFolder(), base), profileFilter(),
                                            withFileExtension(QStringLiteral("dnp")));
    if (!self || !asked || file.isEmpty()) return;
    recentDirs->profileSaved(QFileInfo(file).absolutePath());
    const int result = asked->saveProfile(file);
    if (result != 0) showInformation(profileSaveErrorText(nativeWidePath(file), result));
}

void ProfilePage::saveProfileEXIFToFile(Bool generateSpecialName) {
    ZITask* t = task();
    if (!t || !recentDirs) return;
    // Frames from a video host carry no camera block, so most profiles have nothing to export: say so
    // rather than ask for a file name and then write nothing.
    if (t->profile().cameraMetadata.empty()) {
        showInformation(noCameraDataText());
        return;
    }
    const QString base = generateSpecialName ? QString::fromLatin1(kSpecialExifBaseName)
                                             : QFileInfo(t->profileName()).completeBaseName();
    QPointer<ProfilePage> self(this);
    QPointer<ZITask> asked(t);
    // The EXIF goes beside the profile's own name: x and x.dnp both give x.dnp.tif.
    const QString path = showSaveFileDialog(
        this, tr("Save EXIF From Device Noise Profile As"), saveDialogProposal(profileSaveFolder(), base),
        profileFilter(),
        [](const QString& chosen) { return appendFileExtension(chosen, QStringLiteral("dnp")) + ".tif"; });
    if (!self || !asked || path.isEmpty()) return;
    // The profile may have been replaced while the dialog was open.
    if (asked->profile().cameraMetadata.empty()) {
        showInformation(noCameraDataText());
        return;
    }
    recentDirs->profileSaved(QFileInfo(path).absolutePath());

    // A failed write is reported as a failed profile save is.
    const int result = asked->saveProfileExifToFile(path);
    if (result != 0) showInformation(profileSaveErrorText(nativeWidePath(path), result));
}
