// The editor window once it is on screen: the fit events, the first show with the fit of the window to
// the frame, the questions and notices after it, and the scan type and input data type that the
// window hands to the task.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <string>

#include "app/AppContext.h"
#include "app/Messages.h"
#include "app/Options.h"
#include "app/ZITask.h"
#include "profile/FilterSettings.h"
#include "profile/LoadSaveMessages.h"
#include "profile/PresetFile.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/PluginDisabledDialog.h"
#include "ui/editor/UpdateAvailableDialog.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/viewers/NavigatorSidePanel.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/CustomLine.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/SettingsHelpers.h"

namespace {

// The layout of a page's views: the grid inside the viewer frame's layout, else the frame's.
QRect viewsContentsRect(CommonEditorPage* page) {
    // Gives an empty rect without a page or a viewer frame. The first grid layout found among the
    // direct items of the frame's layout wins.
    ViewerFrame* frame = page ? page->viewerFrame() : nullptr;
    if (!frame) return QRect();
    if (QLayout* layout = frame->layout())
        for (int i = 0; i < layout->count(); ++i)
            if (auto* grid = qobject_cast<QGridLayout*>(layout->itemAt(i)->layout()))
                return grid->contentsRect();
    return frame->contentsRect();
}

} // namespace

// Each button gets one exclusive group 0 with codes 0 and 1 and starts at code 0: scan type 0
// progressive, 1 interlaced; input data 0 gamma corrected, 1 linear. The handlers are connected
// only at the end, so these first setCurrentAction calls do not reach them.
void FiltrationTaskEditorForm::fillMenuButtons() {
    ActionsMenu* scanMenu = scanTypeButton_->actionsMenu();
    scanMenu->addGroup(0, true);
    scanMenu->addSection(0, 0, tr("Video Scan Type"));
    scanTypeButton_->addAction(nullptr, 0, tr("Progressive"), QString(), false, false, QString(), 0, 0);
    scanTypeButton_->addAction(nullptr, 1, tr("Interlaced"), QString(), false, false, QString(), 0, 0);
    scanTypeButton_->setCurrentAction(0, 0);
    ActionsMenu* gammaMenu = gammaButton_->actionsMenu();
    gammaMenu->addGroup(0, true);
    gammaMenu->addSection(0, 0, tr("Input Data Type"));
    gammaButton_->addAction(nullptr, 0, tr("Gamma corrected"), QString(), false, false, QString(), 0, 0);
    gammaButton_->addAction(nullptr, 1, tr("Linear"), QString(), false, false, QString(), 0, 0);
    // The input-data button shows only its icon, not the text of the chosen entry.
    gammaButton_->setShowsCurrentEntry(false);
    gammaButton_->setCurrentAction(0, 0);
    gammaButton_->setIcon(icon(QStringLiteral("Gamma.png")));
    connect(scanTypeButton_, &MenuButton::currentChanged, this,
            &FiltrationTaskEditorForm::onScanTypeSelected);
    connect(gammaButton_, &MenuButton::currentChanged, this, &FiltrationTaskEditorForm::onGammaSelected);
}

// Each button is shown only when its construction flag asks for it. The two separators and the
// layout's 4-pixel left margin appear when at least one of the buttons is shown.
void FiltrationTaskEditorForm::applyConstructionFlags() {
    const bool scan = constructionFlags() & ShowScanTypeControl;
    const bool gamma = constructionFlags() & ShowInputDataTypeControl;
    scanTypeButton_->setVisible(scan);
    gammaButton_->setVisible(gamma);
    lineMiddle_->setVisible(scan || gamma);
    lineRight_->setVisible(scan || gamma);
    if (QLayout* layout = bottomWidget_->layout()) {
        QMargins margins = layout->contentsMargins();
        margins.setLeft(scan || gamma ? 4 : 0);
        layout->setContentsMargins(margins);
    }
}

// ---- Format from the frames ----

void FiltrationTaskEditorForm::takeFormatFromFrames() {
    // Sets both buttons from the working frame and the profile, then runs each handler once so the
    // task and the profile follow. defInterlaced and defGamma are put back afterwards, so this
    // sync leaves the stored defaults as they were.
    if (!task() || !appOptions) return;
    const ImageIO& working = task()->workingImage();

    const bool savedInterlaced = appOptions->defInterlaced;
    int scanCode = 0;
    // Frame scan types 1 and 2 fix code 1 and lock the button. With the control shown, the profile
    // decides and the user may change it. With it hidden, any non-zero frame scan type counts as
    // code 1.
    if (working.scanType == 1 || working.scanType == 2) {
        scanCode = 1;
        scanTypeButton_->setEnabled(false);
    } else if (constructionFlags() & ShowScanTypeControl) {
        scanCode = profileIsInterlaced(*appOptions, task()->profile(), false) ? 1 : 0;
        scanTypeButton_->setEnabled(true);
    } else {
        scanCode = working.scanType != 0 ? 1 : 0;
    }
    {
        // Blocked so the change does not also reach onScanTypeSelected through currentChanged; the
        // explicit call below runs it exactly once.
        const QSignalBlocker blocker(scanTypeButton_);
        scanTypeButton_->setCurrentAction(scanCode, 0);
    }
    onScanTypeSelected();
    appOptions->defInterlaced = savedInterlaced;

    const int32_t savedGamma = appOptions->defGamma;
    int gammaCode = 0;
    // Only kDepth32f frames offer the choice; any other depth keeps code 0 and disables the
    // button.
    if (working.depthKind != kDepth32f) {
        gammaButton_->setEnabled(false);
    } else if (constructionFlags() & ShowInputDataTypeControl) {
        // Read after the scan type, which may have replaced a profile made for the other one.
        gammaCode =
            profileReady() ? (task()->profile().gammaKind != 0 ? 1 : 0) : (appOptions->defGamma != 0 ? 1 : 0);
        gammaButton_->setEnabled(true);
    } else {
        gammaCode = working.gammaKind != 0 ? 1 : 0;
    }
    {
        const QSignalBlocker blocker(gammaButton_);
        gammaButton_->setCurrentAction(gammaCode, 0);
    }
    // Returns at once for frames that are not kDepth32f, so the task is then left alone.
    onGammaSelected();
    appOptions->defGamma = savedGamma;
}

// A choice that disagrees with a ready profile discards it through newProfile, e.g. code 1 while
// the profile's scanType is 0. The choice is stored as the new default and the controls refresh.
// The task itself changes only later, when handleApplyScanType serves the posted event.
void FiltrationTaskEditorForm::onScanTypeSelected() {
    if (!task()) return;
    const int code = scanTypeButton_->currentActionCode(0);
    if (profileReady()) {
        const bool profileInterlaced = task()->profile().scanType != 0;
        if ((code == 1) != profileInterlaced) task()->newProfile();
    }
    if (appOptions) appOptions->defInterlaced = code == 1;
    updateControlsState();
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(applyScanTypeEventType())));
}

void FiltrationTaskEditorForm::onGammaSelected() {
    if (!task() || task()->workingImage().depthKind != kDepth32f) return;
    const int code = gammaButton_->currentActionCode(0);
    if (profileReady()) {
        const int32_t kind = task()->profile().gammaKind;
        // Code 0 expects gammaKind 0 and code 1 expects kGammaSqrt; any other pairing starts a new
        // profile.
        if ((code == 0 && kind != 0) || (code == 1 && kind != kGammaSqrt)) task()->newProfile();
    }
    if (appOptions) appOptions->defGamma = code;
    updateControlsState();
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(applyGammaEventType())));
}

// Mirrors a changed profile into the buttons. Only buttons that would be visible are touched, and
// only when their code differs, so an unchanged profile sets nothing.
void FiltrationTaskEditorForm::onProfileChanged() {
    if (!task() || !profileReady()) return;
    const NoiseProfile& profile = task()->profile();
    if (scanTypeButton_->isVisibleTo(this)) {
        const int scanKind = task()->workingImage().scanType;
        // Frame scan types 1 and 2 force code 1 even when the profile's scanType is 0.
        const int code = (scanKind == 1 || scanKind == 2 || profile.scanType != 0) ? 1 : 0;
        if (code != scanTypeButton_->currentActionCode(0)) scanTypeButton_->setCurrentAction(code, 0);
    }
    if (gammaButton_->isVisibleTo(this)) {
        const int code = profile.gammaKind != 0 ? 1 : 0;
        if (code != gammaButton_->currentActionCode(0)) gammaButton_->setCurrentAction(code, 0);
    }
}

// A new working frame is not passed as a main-image change, so it brings no zoom fit; scan-type
// and gamma changes do.
void FiltrationTaskEditorForm::onTaskWorkingImageChanged() {
    emitSrcImageChanged(false);
}

void FiltrationTaskEditorForm::onTaskScanTypeChanged() {
    emitSrcImageChanged(true);
}

void FiltrationTaskEditorForm::onTaskGammaChanged() {
    emitSrcImageChanged(true);
}

// While the current page runs a background calculation, the same event type is posted again after
// kBusyRetryMs and true is returned, so the caller drops this attempt. False without a page or
// when it is idle.
bool FiltrationTaskEditorForm::retryWhileBusy(int eventType) {
    CommonEditorPage* p = currentPage();
    if (!p || !p->isBackgroundCalculationRunning()) return false;
    // A timer, not an immediate re-post: the GUI thread must not spin while the page works.
    QTimer::singleShot(kBusyRetryMs, this, [this, eventType] {
        QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(eventType)));
    });
    return true;
}

void FiltrationTaskEditorForm::handleApplyScanType() {
    if (!task() || !isAlive() || retryWhileBusy(applyScanTypeEventType())) return;
    // Reads the button when the event is served, so of several quick picks the last one is
    // applied.
    task()->setScanType(scanTypeButton_->currentActionCode(0) == 1);
}

void FiltrationTaskEditorForm::handleApplyGamma() {
    if (!task() || !isAlive() || retryWhileBusy(applyGammaEventType())) return;
    // Pending events run before the gamma is applied; the window may close or be destroyed
    // meanwhile, hence the guard right after.
    QPointer<FiltrationTaskEditorForm> self(this);
    QCoreApplication::processEvents();
    if (!self || !isAlive() || !task()) return;
    task()->setGamma(gammaButton_->currentActionCode(0) == 1);
}

// ---- Events ----

bool FiltrationTaskEditorForm::event(QEvent* e) {
    // Mouse moves, shortcut overrides and hover events are consumed here before anything else, so
    // QMainWindow never receives them.
    const int type = e->type();
    switch (type) {
    case QEvent::MouseMove:
    case QEvent::ShortcutOverride:
    case QEvent::HoverEnter:
    case QEvent::HoverLeave:
    case QEvent::HoverMove:
        return true;
    default:
        break;
    }
    // Custom types are served only once the window is built, and each one is consumed. An unbuilt
    // window passes them on to QMainWindow, as it does any unknown type.
    if (built_ && type >= QEvent::User) {
        if (type == menuRefreshEventType()) {
            // Every handler is connected by now: what nothing serves leaves the menu.
            if (mainMenu) mainMenu->hideUnconnectedActions();
            return true;
        } else if (type == pageShownEventType()) {
            if (CommonEditorPage* p = currentPage()) p->setUpdatesEnabled(true);
            return true;
        } else if (type == zoomFitEventType() || type == zoomFitNoEnlargeEventType()) {
            // Fits only with frame data and with auto zoom or window-to-frame fitting on. The
            // plain fit event may zoom in; the no-enlarge one may not.
            if (currentFrameHoldsData() && appOptions &&
                (appOptions->autoZoomToFit || appOptions->fitWindowToFrame))
                fitCurrentView(type == zoomFitEventType());
            return true;
        } else if (type == afterFirstShowEventType()) {
            runAfterFirstShow();
            return true;
        } else if (type == applyScanTypeEventType()) {
            handleApplyScanType();
            return true;
        } else if (type == applyGammaEventType()) {
            handleApplyGamma();
            return true;
        }
    }
    return QMainWindow::event(e);
}

// ---- First show ----

void FiltrationTaskEditorForm::showEvent(QShowEvent* event) {
    // Only the first show does any work. A window that failed to build closes itself from the
    // event loop instead.
    BaseFiltrationTaskEditorForm::showEvent(event);
    if (!firstShowPending_) return;
    firstShowPending_ = false;
    if (!built_) {
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    // Painting stays off while geometry is restored, fitted to the frame when the options ask, and
    // adjusted to DPI. The questions of the first show run later from a posted event, once the
    // window is on screen.
    setUpdatesEnabled(false);
    if (userSettings)
        restoreWindowGeometry(*userSettings, QString::fromLatin1(kJobWinKey), this, isCtrlKeyDown());
    if (appOptions && appOptions->fitWindowToFrame && !appOptions->autoZoomToFit) fitWindowToFrame();
    adjustToDpi(false);
    if (navigatorPanel) navigatorPanel->postDeferredInit();
    setUpdatesEnabled(true);
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(afterFirstShowEventType())));
}

// Picks the highest-index zoom step with a factor of at most 1 at which the frame plus the
// window's overhead fits the screen's available area. It then resizes the window to that size
// about its current centre, keeping it inside that area.
void FiltrationTaskEditorForm::fitWindowToFrame() {
    if (!task() || !currentFrameHoldsData()) return;
    const QList<ScreenArea> screens = screenAreas();
    if (screens.isEmpty()) return;
    int screen = screenNumberOf(this);
    // An unknown screen number falls back to screen 0.
    if (screen < 0 || screen >= screens.size()) screen = 0;
    const QRect available = screens[screen].available;

    const QRect frame = frameGeometry();
    const QRect grid = viewsContentsRect(currentPage());
    // Overhead is everything in the window outside the views' grid, plus one pixel, scaled for DPI
    // when scaling is on.
    int overheadW = frame.width() - grid.width() + 1;
    int overheadH = frame.height() - grid.height() + 1;
    if (isScalingOn()) {
        overheadW = dpiScaled(overheadW, factorX());
        overheadH = dpiScaled(overheadH, factorY());
    }
    const ImageIO& image = task()->workingImage();
    int requiredW = 0;
    int requiredH = 0;
    bool found = false;
    // The first step tried that fits ends the loop. Example: a 1920x1080 frame with 300x200
    // overhead on a 1920x1040 area needs 2220x1280 at factor 1, which fails; at factor 0.5 it
    // needs 1260x740, which fits.
    for (int i = ZoomView::zoomStepCount() - 1; i >= 0 && !found; --i) {
        const double factor = ZoomView::zoomFactorAt(i);
        if (factor > 1.0) continue;
        requiredW = static_cast<int>(image.width * factor + overheadW);
        requiredH = static_cast<int>(image.height * factor + overheadH);
        found = requiredW <= available.width() && requiredH <= available.height();
    }
    // No step fits, or a size came out empty: the window keeps its size.
    if (!found || requiredW < 1 || requiredH < 1) return;

    // The frame's excess over the widget is the window border. The new size never drops below the
    // minimum size plus that border.
    const int thicknessW = frame.width() - width();
    const int thicknessH = frame.height() - height();
    const int newW = std::max(requiredW, thicknessW + minimumWidth());
    const int newH = std::max(requiredH, thicknessH + minimumHeight());
    // Grows or shrinks evenly about the old frame, then clamps so the frame stays inside the
    // available area; right() + 1 because QRect's right edge is inclusive. move takes frame
    // coordinates and resize the inner size, hence subtracting the border.
    int x = frame.x() - (newW - frame.width()) / 2;
    int y = frame.y() - (newH - frame.height()) / 2;
    x = std::max(available.left(), std::min(x, available.right() + 1 - newW));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - newH));
    move(x, y);
    resize(newW - thicknessW, newH - thicknessH);
}

// ---- After the first show ----

void FiltrationTaskEditorForm::runAfterFirstShow() {
    // Runs in this order: scan-type question, default-preset check, update check, processing-skip
    // notice. Each step may open a modal dialog during which the window can close or be destroyed,
    // and the check before the next step ends the chain then.
    QPointer<FiltrationTaskEditorForm> self(this);
    const auto alive = [&] { return self && isAlive(); };
    if (!alive()) return;
    askScanType();
    if (!alive()) return;
    checkDefaultPreset();
    if (!alive()) return;
    startUpdateCheck();
    if (!alive()) return;
    showProcessingSkipNotice();
}

void FiltrationTaskEditorForm::askScanType() {
    if (!(constructionFlags() & ShowScanTypeControl) || !appOptions || !appOptions->showScanTypeDialog ||
        !task())
        return;
    const int scanKind = task()->workingImage().scanType;
    // No question when the frame fixes the scan type (1 or 2), or when a profile is ready and
    // always-ask is off.
    if (scanKind == 1 || scanKind == 2 || (!alwaysAskScanType_ && profileReady())) return;

    QMessageBox box(QMessageBox::Question, tr("Zephra Video"),
                    tr("Please specify the scan type of the current video clip."), QMessageBox::NoButton,
                    this);
    box.setInformativeText(
        tr("Before building a noise profile please always check the scan type of the current clip. Make "
           "sure the scan type selected in the left bottom corner of Zephra Video window correctly reflects "
           "the scan type of the clip."));
    QPushButton* progressive = box.addButton(tr("Progressive"), QMessageBox::ActionRole);
    box.addButton(tr("Interlaced"), QMessageBox::ActionRole);
    // Parented to the box, so it is freed with it when the function returns; it is read before
    // that.
    auto* doNotAsk = new QCheckBox(tr("Do not ask again"), &box);
    box.setCheckBox(doNotAsk);
    QPointer<FiltrationTaskEditorForm> self(this);
    box.exec();
    if (!self || !isAlive()) return;
    appOptions->showScanTypeDialog = !doNotAsk->isChecked();
    // Any answer other than Progressive, including closing the box so that clickedButton is null,
    // selects code 1.
    scanTypeButton_->setCurrentAction(box.clickedButton() == progressive ? 0 : 1, 0);
}

void FiltrationTaskEditorForm::checkDefaultPreset() {
    // Runs only for method 1. The preset is test-loaded into a scratch record. Any non-zero result
    // resets to method 0, no preset and the built-in settings, then offers to open the
    // preferences.
    if (!appOptions || appOptions->defPresetMethod != 1) return;
    const QString path = appOptions->defaultPreset;
    FilterSettings scratch;
    const int result = loadPresetFile(scratch, std::filesystem::path(path.toStdU16String()));
    if (result == 0) return;
    appOptions->defaultPreset.clear();
    appOptions->defPresetMethod = 0;
    DefaultFilterSettings = BuiltInFilterSettings;
    const std::u16string text =
        u"Selected default preset cannot be loaded.\n\n" +
        presetLoadErrorText(path.toStdU16String(), result) +
        u"\n\nWould you like to open Preferences window and select a different preset?";
    QPointer<FiltrationTaskEditorForm> self(this);
    const int answer = showConfirmation(text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (!self || !isAlive()) return;
    if (answer == QMessageBox::Yes) mainMenu->preferencesAction->trigger();
}

// The updates menu starts hidden. The decision, made from the options, the program version and the
// current time, says whether to show that menu, whether to show a notice and whether to start a
// check through the shared checker.
void FiltrationTaskEditorForm::startUpdateCheck() {
    if (!mainMenu) return;
    mainMenu->updatesMenu->menuAction()->setVisible(false);
    if (!appOptions) return;
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    const UpdateStartDecision decision =
        decideUpdateOnEditorStart(*appOptions, QLatin1String(kUpdateProgramVersion), now);
    if (decision.showUpdateMenu) {
        mainMenu->updateToAction->setText(updateActionText(appOptions->nextAvailableUpdateVer));
        // Only the product's own download area is offered (the settings file may have been edited).
        const QString& url = appOptions->nextAvailableUpdateUrl;
        mainMenu->updateToAction->setData(isTrustedDownloadLink(url) ? url : QString(productWebSite));
        mainMenu->updatesMenu->menuAction()->setVisible(true);
    }
    if (decision.showNotice) UpdateAvailableDialog::runNotice(this, *appOptions, now);
    if (decision.startCheck)
        if (UpdateChecker* checker = UpdateChecker::instance()) checker->checkForUpdates(false);
}

void FiltrationTaskEditorForm::showProcessingSkipNotice() {
    if (mainMenu) askToReenablePluginProcessing(this, mainMenu->pluginGlobalDisableAction);
}
