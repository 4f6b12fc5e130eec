/*
 * Implements the profile page's views, selection feedback and Profile menu states. connectSignals
 * builds the toolbar and both side panels, lets the base class attach the form, then takes the
 * main view and hooks its selection, the form's option and task changes, and the menu actions.
 * onTaskChanged moves every task signal connection from the old task to the new one and hands the
 * current selection back to the old task, so onAfterTaskChanged or onFinishedPrepareProfileInBG
 * can restore a stored area later. onSelectionChanged measures a settled selection into areaInfo
 * and measurementIndex, which updateSelectionHint and the side panels read.
 */
#include "ui/profile/ProfilePage.h"

#include <QAction>
#include <QMenu>

#include <cmath>

#include "app/AppContext.h"
#include "app/Options.h"
#include "app/SettingsIO.h"
#include "app/ZITask.h"
#include "engine/NoiseAnalysis.h"
#include "ui/editor/MainMenu.h"
#include "ui/profile/ProfilePageAdvancedSidePanel.h"
#include "ui/profile/ProfilePageSimpleSidePanel.h"
#include "ui/profile/ProfilePageToolbar.h"
#include "ui/profile/ProfilePageView.h"
#include "ui/viewers/ViewerToolbar.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"

namespace {

// Text colour of the size and noise-level hint; the two below colour the clipping or non-uniform
// warning.
const QColor kHintColor(220, 220, 220);
const QColor kWarningTextColor(255, 255, 0);
const QColor kWarningFillColor(255, 0, 0);

// The selection frame styles by size: bound, pen style and width, main-view outline and frame colours.
struct StyleRow {
    int bound;
    Qt::PenStyle penStyle;
    int penWidth;
    QColor outline;
    QColor frame;
};

// Rows in ascending bound order; createZoomView turns each into one square frame style. The first
// bound, 15, is one below kFineTuneMinSide, and 31 is one below kBuildMinSide, so those two rows
// cover areas too small to fine-tune or to build from.
const StyleRow kStyleRows[] = {
    {15, Qt::DashLine, 1, QColor(255, 15, 15), QColor(128, 0, 0)},
    {31, Qt::SolidLine, 1, QColor(255, 208, 15), QColor(100, 97, 2)},
    {63, Qt::SolidLine, 2, QColor(255, 208, 15), QColor(100, 97, 2)},
    {127, Qt::SolidLine, 4, QColor(255, 208, 15), QColor(100, 97, 2)},
    {191, Qt::SolidLine, 6, QColor(15, 192, 15), QColor(0, 94, 0)},
    {319, Qt::SolidLine, 8, QColor(15, 192, 15), QColor(0, 94, 0)},
    {511, Qt::SolidLine, 8, QColor(15, 192, 15), QColor(0, 94, 0)},
    {512, Qt::SolidLine, 10, QColor(15, 192, 15), QColor(0, 94, 0)},
};

// Outline and frame colours that replace each row's colours on views other than the main one.
const QColor kSecondaryOutline(192, 192, 192);
const QColor kSecondaryFrame(64, 64, 64);

} // namespace

// areaInfo is owned by the page and deleted in the destructor; it is never null while the page
// exists.
ProfilePage::ProfilePage(QWidget* parent) : CommonEditorPage(parent), areaInfo(new ProfileAreaInfo) {
    setObjectName(QStringLiteral("profilePage"));
}

ProfilePage::~ProfilePage() {
    delete areaInfo;
    areaInfo = nullptr;
}

// ---- Size rules ----

int ProfilePage::sizeClass(int w, int h) {
    // The cast truncates toward zero; a class of 1 or more is what updateSelectionHint and the
    // advanced panel require before they show a noise level.
    return static_cast<int>(levelsForAreaSize(w, h));
}

// Checks ascend by smaller side. For example, s = 100 passes the 64 test and stops at 128, giving
// "Size: Small (Mid Freq)" in advanced mode and "Size: Small" in simple mode; s = 20 gives
// "Fine-tuning only" or "Too small to profile".
QString ProfilePage::sizeHintText(int s, bool advanced) {
    if (s < kFineTuneMinSide) return QString();
    if (s < kBuildMinSide) return advanced ? tr("Size: Fine-tuning only") : tr("Size: Too small to profile");
    if (s < 64) return advanced ? tr("Size: Small (High Freq)") : tr("Size: Small");
    if (s < 128) return advanced ? tr("Size: Small (Mid Freq)") : tr("Size: Small");
    if (s < 192) return advanced ? tr("Size: Good (Low Freq)") : tr("Size: Good");
    if (s < 320) return advanced ? tr("Size: Good (Very Low Freq)") : tr("Size: Good");
    if (s < 512) return advanced ? tr("Size: Good (Ultra Low Freq)") : tr("Size: Good");
    return advanced ? tr("Size: Best (Ultra Low Freq)") : tr("Size: Best");
}

// ---- State ----

bool ProfilePage::hasSelection() const {
    return view && view->selected;
}

QRect ProfilePage::selectionRect() const {
    return view ? view->selection : QRect();
}

bool ProfilePage::isAdvancedMode() const {
    return form && form->editorMode() == 1;
}

bool ProfilePage::isProfileReady() const {
    ZITask* t = task();
    return t && t->profile().ready != 0;
}

Image* ProfilePage::workingFrame() const {
    ZITask* t = task();
    return t ? &t->workingImage() : nullptr;
}

// ---- Views ----

ZoomView* ProfilePage::createZoomView(int isMain) {
    // Each style row becomes one frame style; only the main view gets the coloured outlines and
    // hint colours, and every other view gets the grey pair.
    const bool main = isMain != 0;
    auto* v = new ProfilePageView(this, main);
    for (const StyleRow& row : kStyleRows) {
        SelectionFrameStyle style;
        style.width = row.bound;
        style.height = row.bound;
        style.penStyle = row.penStyle;
        style.penWidth = row.penWidth;
        style.penColor = main ? row.outline : kSecondaryOutline;
        style.hintFrameVisible = true;
        style.hintFrameColor = main ? row.frame : kSecondaryFrame;
        v->addSelectionFrameStyle(style);
    }
    // A double click or "Select Area Here" places a square of kPutSelectionSide (192) pixels.
    v->putSelectionSize = QSize(kPutSelectionSide, kPutSelectionSide);
    v->setHintPenColor(main ? QColor(15, 15, 255) : kSecondaryOutline);
    v->setHintBrushColor(main ? QColor(15, 15, 128) : kSecondaryFrame);
    return v;
}

int ProfilePage::assistVariant() {
    return 1;
}

void ProfilePage::updateViewerModeMenus() {
    CommonEditorPage::updateViewerModeMenus();
    nameViewerModes(tr("Normal"), tr("Profile Assist (default)"));
}

int ProfilePage::maxViewerModeGroup() {
    // Advanced mode exposes viewer mode groups up to 6; simple mode stops at 2.
    return isAdvancedMode() ? 6 : 2;
}

void ProfilePage::connectSignals(BaseFiltrationTaskEditorForm* f) {
    // Returns on a null form and on a second call once form is set, so the toolbar and panels are
    // created only once.
    if (!f || form) return;
    pageToolbar_ = new ProfilePageToolbar(this);
    simpleSidePanel_ = new ProfilePageSimpleSidePanel(this);
    advancedSidePanel_ = new ProfilePageAdvancedSidePanel(this);
    CommonEditorPage::connectSignals(f);

    // Null when the main zoom view is not a ProfilePageView; later code checks view before each
    // use.
    view = qobject_cast<ProfilePageView*>(zoomView());
    if (view) connect(view, &ZoomView::selectionChanged, this, &ProfilePage::onSelectionChanged);
    connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, this, &ProfilePage::onOptionsChanged);
    connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this, &ProfilePage::onAfterTaskChanged);

    if (MainMenu* menu = editorMainMenu()) {
        menu->connectAction(menu->newProfileAction, this, [this] { newProfile(); });
        menu->connectAction(menu->loadProfileAction, this, [this] { loadProfile(); });
        menu->connectAction(menu->saveProfileAsAction, this, [this] { saveProfile(); });
        menu->connectAction(menu->autoProfileAction, this, [this] { autoBuildProfile(); });
        menu->connectAction(menu->autoFineTuneAction, this, [this] { autoFineTune(); });
        menu->connectAction(menu->fineTuneAction, this, [this] { fineTune(); });
        menu->connectAction(menu->undoLastFineTuningAction, this, [this] { undoLastMeasurement(); });
        menu->connectAction(menu->autoCompleteAction, this, [this] { autoComplete(); });
        menu->connectAction(menu->resetFineTuningAction, this, [this] { resetEqualizer(); });
        menu->connectAction(menu->profileViewerAction, this, [this] { showProfileViewer(); });
    }
}

void ProfilePage::loadViewerSettings() {
    // Both values fall back to 1 when there are no user settings or a key is missing.
    int mode = 1;
    int layout = 1;
    if (userSettings) {
        mode = readSettingInt(*userSettings, QStringLiteral("ViewerMode_Profile"), 1);
        layout = readSettingInt(*userSettings, QStringLiteral("ViewerLayout_Profile"), 1);
    }
    setViewerMode(mode, layout, false);
}

void ProfilePage::saveViewerSettings() {
    if (!userSettings) return;
    writeSettingInt(*userSettings, QStringLiteral("ViewerMode_Profile"), viewerMode());
    writeSettingInt(*userSettings, QStringLiteral("ViewerLayout_Profile"), viewerLayout());
}

// ---- Task and window events ----

void ProfilePage::onTaskChanged(ZITask* oldTask, ZITask* newTask) {
    CommonEditorPage::onTaskChanged(oldTask, newTask);
    if (oldTask) {
        // Drops every connection from the old task to this page, including the seven made below,
        // so a finished job of a task no longer shown cannot reach these slots.
        disconnect(oldTask, nullptr, this, nullptr);
        // hasSelection also guarantees view is non-null here. The old task keeps the area so that
        // onAfterTaskChanged can put it back when the task is shown again.
        if (oldTask->workingImage().holdsPixels() && hasSelection())
            oldTask->setFoundProfileArea(view->selection, view->externallySet);
        // -1 hides the progress bar left by the old task's job.
        if (view) view->setProgress(-1);
    }
    if (!newTask) return;
    connect(newTask, &ZITask::finishedFindBuildAndTune, this, &ProfilePage::onFinishedFindBuildAndTune);
    connect(newTask, &ZITask::finishedBuildProfile, this, &ProfilePage::onFinishedBuildProfile);
    connect(newTask, &ZITask::finishedAutoFineTune, this, &ProfilePage::onFinishedAutoFineTune);
    connect(newTask, &ZITask::finishedFineTune, this, &ProfilePage::onFinishedFineTune);
    connect(newTask, &ZITask::finishedPrepareProfileInBG, this, &ProfilePage::onFinishedPrepareProfileInBG);
    connect(newTask, &ZITask::taskProgressUpdated, this, &ProfilePage::onTaskProgressUpdated);
    connect(newTask, &ZITask::profileChanged, this, &ProfilePage::onProfileChanged);
}

void ProfilePage::onAfterTaskChanged() {
    ZITask* t = task();
    bool kind = false;
    // mainSampleArea is updated whenever the task held a stored area, even when there is no view
    // to show it in.
    if (t && t->takeFoundProfileArea(&mainSampleArea, &kind) && view)
        view->setSelection(mainSampleArea, kind);
}

void ProfilePage::onFinishedPrepareProfileInBG(ZITask* t) {
    // A background preparation finished by a task that is no longer current is ignored.
    if (t != task()) return;
    bool kind = false;
    if (t->takeFoundProfileArea(&mainSampleArea, &kind) && view) view->setSelection(mainSampleArea, kind);
}

void ProfilePage::onSrcImageChanged(bool mainImageChanged) {
    CommonEditorPage::onSrcImageChanged(mainImageChanged);
    // A new main image resets the main sample to (0, 0)-(-2, -2), a rect of width -1 that never
    // equals a real selection, so no percent is shown against the old profile's area. Any other
    // source change re-measures the existing selection.
    if (mainImageChanged)
        mainSampleArea = QRect(QPoint(0, 0), QPoint(-2, -2));
    else if (hasSelection())
        onSelectionChanged(false);
}

// Does nothing on this page: setting a source image loads no default profile here.
void ProfilePage::loadDefaultProfileOnSetSrcImage() {}

void ProfilePage::onCurrentViewIndexChanged() {
    // On becoming the current page the Undo shortcuts move to Undo Last Fine-Tuning; on leaving
    // it, the progress bar is hidden.
    if (isCurrentPage()) {
        if (MainMenu* menu = editorMainMenu())
            menu->moveActionShortcuts(menu->undoLastChangeAction, menu->undoLastFineTuningAction);
    } else if (view) {
        view->setProgress(-1);
    }
    CommonEditorPage::onCurrentViewIndexChanged();
}

void ProfilePage::onProfileChanged() {
    // The percent in the hint depends on the profile's main level, so the hint is rebuilt on each
    // profile change.
    if (form) form->updateControlsState();
    updateSelectionHint();
}

void ProfilePage::onOptionsChanged() {
    updateSelectionHint();
}

void ProfilePage::onEditorModeChanged() {
    updateSelectionHint();
    CommonEditorPage::onEditorModeChanged();
}

// ---- Selection ----

void ProfilePage::onSelectionChanged(Bool operationInProgress) {
    if (!view) return;
    // While the selection is being drawn, only the size hint by smaller side is shown. For
    // example, a 150 x 90 rectangle gives s = 90 and "Size: Small". Warnings are hidden until the
    // selection settles.
    if (operationInProgress) {
        if (view->selected && view->sizing) {
            const int s = std::min(view->selection.width(), view->selection.height());
            view->showHint(kHintColor, sizeHintText(s, isAdvancedMode()));
        } else {
            view->hideHint();
        }
        view->hideWarningHint();
    } else if (view->selected && task()) {
        // A settled selection is analysed, then each colour plane's mean picks its equalizer
        // point. When the analysed area holds no pixels, all three indices stay -1.
        task()->analyzeArea(*areaInfo, view->selection);
        for (int64_t& index : measurementIndex) index = -1;
        float means[3] = {0.0f, 0.0f, 0.0f};
        if (areaInfo->area.holdsPixels()) {
            areaInfo->area.channelMeans(means);
            for (int k = 0; k < 3; ++k) measurementIndex[k] = equalizerIndexForValue(means[k]);
        }
        Q_EMIT eqMeasurementsChanged();
        updateSelectionHint();
    } else {
        // No selection or no task: the measurement is cleared, and listeners are told so that the
        // markers return to their normal size.
        areaInfo->clear();
        for (int64_t& index : measurementIndex) index = -1;
        Q_EMIT eqMeasurementsChanged();
    }
    if (form) form->updateControlsState();
}

QString ProfilePage::levelPercentText(double level, double mainLevel) {
    // For example, level 2.7 against a main level of 3.0 gives (0.9 - 1) x 100 = -10, so the text
    // is " (-10%)". A main level of 0 makes the ratio infinite or NaN. The 1e9 bound keeps the int
    // cast in range.
    const double ratio = (level / mainLevel - 1.0) * 100.0;
    // A profile without a measured main sample has no level to compare against.
    if (!std::isfinite(ratio) || std::abs(ratio) >= 1e9) return QString();
    return QString::asprintf(" (%+d%%)", static_cast<int>(std::trunc(ratio)));
}

void ProfilePage::updateSelectionHint() {
    if (!view) return;
    const QRect sel = view->selection;
    // The noise level is shown only for a valid measurement of an area of size class 1 or more;
    // otherwise the hint and any warning are hidden.
    if (view->selected && areaInfo->valid && sizeClass(sel.width(), sel.height()) >= 1) {
        QString text = tr("Noise Level: ") + QString::number(areaInfo->noiseLevel, 'f', 1);
        ZITask* t = task();
        // The percent needs a ready profile that is not being rebuilt, and is left off when the
        // selection is the profile's own main sample area.
        if (t && t->profile().ready && (!t->jobThread() || !t->isBuildingProfile()) &&
            sel != mainSampleArea) {
            float overall = 0.0f;
            float mainLevel = 0.0f;
            float levels[5];
            float c1 = 0.0f;
            float c2 = 0.0f;
            float c3 = 0.0f;
            // qualityDetails fills every output; only mainLevel is used here.
            t->profile().qualityDetails(&overall, &mainLevel, levels, &c1, &c2, &c3);
            text += levelPercentText(areaInfo->noiseLevel, mainLevel);
        }
        view->showHint(kHintColor, text);
        // Clipping takes precedence over non-uniformity. For example, 2 clipped channels give "
        // clipping in \n <channels> channels ". The early return keeps the warning from being
        // hidden below.
        if (appOptions && appOptions->showProfilingWarnings) {
            const int clipped = areaInfo->clippedChannelCount();
            const int unusable = areaInfo->unusableChannelCount();
            if (clipped > 0 || unusable > 0) {
                const bool clipping = clipped > 0;
                const int count = clipping ? clipped : unusable;
                const QString warning =
                    QStringLiteral(" ") + (clipping ? tr("clipping in") : tr("area not uniform in")) +
                    QStringLiteral(" \n ") +
                    (clipping ? areaInfo->clippedChannels : areaInfo->unusableChannels) + tr(" channel") +
                    (count > 1 ? QStringLiteral("s ") : QStringLiteral(" "));
                view->showWarningHint(kWarningTextColor, kWarningFillColor, warning);
                return;
            }
        }
    } else {
        view->hideHint();
    }
    // Reached only when no warning applies; it clears a warning left by an earlier selection.
    view->hideWarningHint();
}

// ---- Menus ----

void ProfilePage::updateMenuItemsState() {
    MainMenu* menu = editorMainMenu();
    if (!menu) return;
    ZITask* t = task();
    const bool image = t && t->workingImage().holdsPixels();
    const bool ready = isProfileReady();
    const bool advanced = isAdvancedMode();
    const bool selection = hasSelection();
    const int w = selection ? view->selection.width() : 0;
    const int h = selection ? view->selection.height() : 0;
    // ready is checked first, so the snapshot flag is read only from a task that exists.
    const bool undoable = ready && t->profile().equalizer.snapshotHeld != 0;

    struct Row {
        QAction* action;
        bool advancedOnly;
        bool enabled;
    };
    // For example, a 40 x 20 selection disables Auto Profile (20 < 32), but with a ready profile
    // it still enables Fine-Tune (both sides at least 16). With no selection at all, Auto Profile
    // is enabled whenever there is an image.
    const Row rows[] = {
        {menu->newProfileAction, false, image},
        {menu->loadProfileAction, false, image},
        {menu->saveProfileAsAction, false, ready && image},
        {menu->autoProfileAction, false, image && (!selection || (w >= kBuildMinSide && h >= kBuildMinSide))},
        {menu->autoFineTuneAction, false, ready && image},
        {menu->profileViewerAction, false, ready && image},
        {menu->fineTuneAction, true,
         image && ready && selection && w >= kFineTuneMinSide && h >= kFineTuneMinSide},
        {menu->undoLastFineTuningAction, true, image && undoable},
        {menu->autoCompleteAction, true, image && ready},
        {menu->resetFineTuningAction, true, image && ready},
    };
    for (const Row& row : rows) {
        // Skips an action this menu does not provide.
        if (!row.action) continue;
        // Advanced-only actions are hidden in simple mode; their enabled state is still set, so it
        // is correct when they reappear.
        if (row.advancedOnly) menu->setActionVisibleIfConnected(row.action, advanced);
        row.action->setEnabled(row.enabled);
    }
}

void ProfilePage::zoomViewContextMenuRequested(const QPoint& pos) {
    // A direct call has no sending view, so the main view is used; sizes below are always read
    // from the main view's selection.
    auto* source = qobject_cast<ZoomSelectView*>(sender());
    if (!source) source = view;
    if (!source) return;
    QMenu menu;
    // The selection actions are offered only when the click did not hit the image zone, and the
    // Fine-Tune entry only in advanced mode.
    if (source->hitZone != ZoomSelectView::kZoneImage) {
        const bool selection = hasSelection();
        const int w = selection ? view->selection.width() : 0;
        const int h = selection ? view->selection.height() : 0;
        if (isAdvancedMode()) {
            QAction* a = menu.addAction(tr("&Fine-Tune Using Selected Area"), this, &ProfilePage::fineTune);
            a->setEnabled(isProfileReady() && selection && w >= kFineTuneMinSide && h >= kFineTuneMinSide);
        }
        QAction* a =
            menu.addAction(tr("&Auto Profile Using Selected Area"), this, &ProfilePage::autoBuildProfile);
        a->setEnabled(!selection || (w >= kBuildMinSide && h >= kBuildMinSide));
        menu.addSeparator();
    }
    // The text after the tab shows in the menu's shortcut column only; the empty key sequence
    // binds no key. The click position travels in the action's data to the view's slot.
    QAction* put = menu.addAction(QStringLiteral("&Select Area Here\tDouble Click"));
    put->setShortcut(QKeySequence());
    put->setData(pos);
    connect(put, &QAction::triggered, source, &ZoomSelectView::onPutSelectionActionTriggered);
    // exec blocks until the menu closes; the menu and its actions live on the stack and are
    // destroyed on return.
    menu.exec(source->mapToGlobal(pos));
}
