/*
 * Filters a selected area of the current frame in the background and shows the result. Calls to
 * postPreviewRequest are merged into one posted event, which asks the view to update. The view's
 * rectangle change reaches ZIPreview::requestPreview, readyToStartPreview starts the worker, and
 * finishedFilterPreview copies its output into previewImage_ and levelsImage_ for the view. Flags
 * shared between these re-entrant slots guard starting, stopping and teardown. Any request that
 * cannot run yet sets previewPending, and it is replayed when the page becomes current again. The
 * page also wires task, menu, toolbar and variant signals.
 */
#include "ui/preview/PreviewPage.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <algorithm>
#include <cmath>

#include "app/AppContext.h"
#include "app/Options.h"
#include "app/SettingsIO.h"
#include "app/ZITask.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/MainMenu.h"
#include "ui/preview/PreviewPageAdvancedSidePanel.h"
#include "ui/preview/PreviewPageSimpleSidePanel.h"
#include "ui/preview/PreviewPageToolbar.h"
#include "ui/preview/PreviewPageView.h"
#include "ui/preview/ZIPreview.h"
#include "ui/viewers/ViewerToolbar.h"
#include "ui/widgets/AddPresetVariantMenu.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"

namespace {

// The selection frames: the smallest area (dashed) and the largest one.
struct StyleRow {
    // The frame is square: side is used for both its width and its height.
    int side;
    Qt::PenStyle penStyle;
    int penWidth;
    QColor mainColor;
};

// createZoomView adds both rows, in this order, to every view.
const StyleRow kStyleRows[] = {
    {47, Qt::DashLine, 1, QColor(255, 15, 15)},
    {1280, Qt::SolidLine, 2, QColor(15, 15, 255)},
};
// A non-main view draws its frames in this grey with a dark hint outline instead of mainColor.
const QColor kSplitViewColor(192, 192, 192);
const QColor kSplitViewOutline(64, 64, 64);

} // namespace

PreviewPage::PreviewPage(QWidget* parent) : CommonEditorPage(parent) {
    setObjectName(QStringLiteral("previewPage"));
    preview = new ZIPreview(this);
    previewImage_ = new Image;
}

PreviewPage::~PreviewPage() {
    // This is set first, so that slots reached during teardown return early.
    destroying = true;
    // The view draws these images until it goes with the base page.
    if (view) view->clearPreviewImage();
    delete levelsImage_;
    levelsImage_ = nullptr;
    // The controller stops and waits for its worker; what it still reports is ignored (destroying).
    delete preview;
    preview = nullptr;
    delete previewImage_;
    previewImage_ = nullptr;
}

// ---- Rules ----

int PreviewPage::previewModeOfGroup(int group) {
    // Maps a viewer mode group to a preview mode. Groups 0, 2 and 3, and any group out of range,
    // give 0, which means no levels image. Example: group 4 gives 1 and group 1 gives 4.
    static constexpr int kModes[] = {0, 4, 0, 0, 1, 2, 3};
    return group >= 0 && group < 7 ? kModes[group] : 0;
}

bool PreviewPage::isFrameAndProfileReady() const {
    ZITask* t = task();
    return t && currentFrameHoldsData() && t->profile().ready != 0;
}

bool PreviewPage::isLevelsImageReady() const {
    // Mode 0 shows no levels image, so it is always ready.
    if (previewModeOfGroup(viewerMode_) == 0) return true;
    FreqImage* freq = taskFreqImage(task());
    const auto channel = static_cast<FreqImage::Channel>(freqChannelOfMode(viewerMode_));
    return freq && channel != FreqImage::NoChannel && freq->freqImage(channel, FreqImage::Preview) != nullptr;
}

QString PreviewPage::variantCaption(int index) const {
    ZITask* t = task();
    // The caption is empty unless there are at least two variants and the index is valid.
    if (!t || t->variantCount() < 2 || index < 0 || index >= t->variantCount()) return QString();
    return t->variant(index).numberTag();
}

// ---- Views ----

ZoomView* PreviewPage::createZoomView(int isMain) {
    const bool main = isMain != 0;
    auto* v = new PreviewPageView(this, main);
    for (const StyleRow& row : kStyleRows) {
        SelectionFrameStyle style;
        style.width = row.side;
        style.height = row.side;
        style.penStyle = row.penStyle;
        style.penWidth = row.penWidth;
        // The main view uses each row's own colour. Other views use grey and also show the hint
        // frame.
        style.penColor = main ? row.mainColor : kSplitViewColor;
        style.hintFrameVisible = !main;
        style.hintFrameColor = kSplitViewOutline;
        v->addSelectionFrameStyle(style);
    }
    return v;
}

bool PreviewPage::isViewUpToDate() {
    // The view counts as up to date only when no request is waiting.
    return !previewPending;
}

void PreviewPage::updateViewerModeMenus() {
    CommonEditorPage::updateViewerModeMenus();
    nameViewerModes(tr("Normal (default)"), tr("Preview Assist"));
}

bool PreviewPage::isBackgroundCalculationRunning() {
    return CommonEditorPage::isBackgroundCalculationRunning() || previewInFlight ||
           (preview && preview->isRunning());
}

int PreviewPage::maxViewerModeGroup() {
    // Editor mode 1 opens the mode groups up to 6. Every other mode allows up to 2.
    return form && form->editorMode() == 1 ? 6 : 2;
}

void PreviewPage::connectVariantMenu(AddPresetVariantMenu* menu) {
    if (!menu) return;
    connect(menu, &AddPresetVariantMenu::presetVariantFileQuicklySelected, this,
            &PreviewPage::onPresetVariantFileQuicklySelected);
    connect(menu, &AddPresetVariantMenu::addDefaultPresetVariantTriggered, this,
            &PreviewPage::onAddDefaultPresetVariantTriggered);
    connect(menu, &AddPresetVariantMenu::addPresetVariantTriggered, this,
            &PreviewPage::onAddPresetVariantTriggered);
    connect(menu, &AddPresetVariantMenu::addPresetVariantFromFileTriggered, this,
            &PreviewPage::onAddPresetVariantFromFileTriggered);
}

void PreviewPage::connectSignals(BaseFiltrationTaskEditorForm* f) {
    // Returns when there is no form to wire, or when a form is already set, so the wiring runs at
    // most once.
    if (!f || form) return;
    auto* toolbar = new PreviewPageToolbar(this);
    pageToolbar_ = toolbar;
    simpleSidePanel_ = new PreviewPageSimpleSidePanel(this);
    advancedSidePanel_ = new PreviewPageAdvancedSidePanel(this);
    CommonEditorPage::connectSignals(f);

    // The cast gives null when the zoom view is not a PreviewPageView, and then the view's signals
    // are not connected.
    view = qobject_cast<PreviewPageView*>(zoomView());
    if (view) {
        connect(view, &PreviewPageView::previewRectChanged, this, &PreviewPage::onPreviewRectChanged,
                Qt::UniqueConnection);
        connect(view, &ZoomView::useAltToggled, this, &PreviewPage::useAltToggled);
        connect(view, &PreviewPageView::previewWillNeedToBeRecalculated, this,
                &PreviewPage::onPreviewWillNeedToBeRecalculated);
    }
    connect(preview, &ZIPreview::readyToStartPreview, this, &PreviewPage::onReadyToStartPreview);
    connect(preview, &ZIPreview::finishedFilterPreview, this, &PreviewPage::onFinishFilterPreview);
    connect(preview, &ZIPreview::isRunningChanged, this, &PreviewPage::onBGCalculationStatusChanged);
    connect(preview, &ZIPreview::progressChanged, this, &PreviewPage::onPreviewProgressChanged);
    connect(form, &BaseFiltrationTaskEditorForm::applyFilterStarted, this,
            &PreviewPage::onApplyFilterStarted);
    connect(form, &BaseFiltrationTaskEditorForm::applyFilterFinished, this,
            &PreviewPage::onApplyFilterFinished);
    connect(form, &BaseFiltrationTaskEditorForm::optionsChanged, this, &PreviewPage::onOptionsChanged);
    connect(form, &BaseFiltrationTaskEditorForm::getTuningAssistUsed, this,
            &PreviewPage::onGetTuningAssistUsed);
    // A change of viewer mode clears the shown preview and asks for a new one.
    connect(this, &CommonEditorPage::viewerModeChanged, this, [this] { requestPreviewImages(false); });

    if (MainMenu* menu = editorMainMenu()) {
        menu->connectAction(menu->undoLastChangeAction, this, [this] { undo(); });
        menu->connectAction(menu->redoLastChangeAction, this, [this] { redo(); });
        menu->connectAction(menu->resetFilterSettingsAction, this, [this] { resetFilterSettings(); });
        menu->connectAction(menu->resetSharpeningSettingsAction, this, [this] { resetSharpeningSettings(); });
        menu->connectAction(menu->resetAllFilterSettingsAction, this, [this] { resetFilter(); });
        menu->connectAction(menu->loadFilterPresetAction, this, [this] { loadPreset(); });
        menu->connectAction(menu->saveFilterPresetAction, this, [this] { savePreset(); });
        menu->connectAction(menu->setAsDefaultPresetAction, this, [this] { saveAsDefaultPreset(); });
        menu->connectAction(menu->presetDescriptionAction, this, [this] { showPresetInfoEditDialog(); });
        connectVariantMenu(menu->newVariantMenu);
    }
    // The main menu's variant submenu and the toolbar's variant menu are connected to the same
    // slots.
    connectVariantMenu(toolbar->addPresetVariantMenu());
    connect(toolbar, &PreviewPageToolbar::putSelectionRequested, this,
            &PreviewPage::onToolbarPutSelectionRequested);
    connect(toolbar, &PreviewPageToolbar::addPresetVariantRequested, this, &PreviewPage::addPresetVariant);
    connect(toolbar, &PreviewPageToolbar::presetVariantActivationRequested, this,
            &PreviewPage::activatePresetVariant);
    connect(toolbar, &PreviewPageToolbar::presetVariantRemovalRequested, this,
            &PreviewPage::removePresetVariant);
    connect(toolbar, &PreviewPageToolbar::presetVariantComparisonBegun, this,
            &PreviewPage::beginPresetVariantComparison);
    connect(toolbar, &PreviewPageToolbar::presetVariantComparisonEnded, this,
            &PreviewPage::endPresetVariantComparison);
    connect(toolbar, &PreviewPageToolbar::autoPreviewDisabledRequested, this,
            &PreviewPage::setAutoPreviewDisabled, Qt::UniqueConnection);
    connect(this, &PreviewPage::useAltToggled, toolbar, &PreviewPageToolbar::onUseAltToggled,
            Qt::UniqueConnection);
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &PreviewPage::onStylistStyleChanged);
}

void PreviewPage::loadViewerSettings() {
    // Without user settings the page opens in mode 0 with layout -1.
    int mode = 0;
    int layout = -1;
    if (userSettings) {
        mode = readSettingInt(*userSettings, QStringLiteral("ViewerMode_Preview"), 0);
        layout = readSettingInt(*userSettings, QStringLiteral("ViewerLayout_Preview"), -1);
    }
    setViewerMode(mode, layout, false);
}

void PreviewPage::saveViewerSettings() {
    if (!userSettings) return;
    writeSettingInt(*userSettings, QStringLiteral("ViewerMode_Preview"), viewerMode());
    writeSettingInt(*userSettings, QStringLiteral("ViewerLayout_Preview"), viewerLayout());
}

// ---- Requesting a preview ----

void PreviewPage::postPreviewRequest() {
    ZITask* t = task();
    // A request is posted only when the task holds pixels and this page is current. In every other
    // case it is only marked as pending.
    if (t && t->workingImage().holdsPixels() && form && form->isCurrentPage(this)) {
        // At most one event is queued at a time, so many calls within one turn of the event loop
        // lead to one update.
        if (previewRequestPosted) return;
        previewRequestPosted = true;
        QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kPreviewRequestEvent)));
    } else {
        previewPending = true;
    }
}

void PreviewPage::requestPreviewImages(Bool keepPreviewUntilCalculated) {
    // With false the shown preview is cleared at once, so a stale result is not left on screen.
    // With true it stays until a new one arrives.
    if (!keepPreviewUntilCalculated && view)
        view->setPreviewImage(view->previewRect, nullptr, nullptr, previewCaption_);
    postPreviewRequest();
}

bool PreviewPage::event(QEvent* e) {
    if (e->type() == static_cast<QEvent::Type>(kPreviewRequestEvent)) {
        // The flag is cleared first, so that a request made during the update posts a fresh event.
        previewRequestPosted = false;
        ZITask* t = task();
        // These conditions are checked again because they may have changed while the event waited
        // in the queue.
        if (!destroying && view && t && t->workingImage().holdsPixels() && isCurrentPage())
            view->requestPreviewUpdate();
        else
            previewPending = true;
        return true;
    }
    if (e->type() == static_cast<QEvent::Type>(kPresetInformationEvent)) {
        if (!destroying) showPresetInformation();
        return true;
    }
    return CommonEditorPage::event(e);
}

void PreviewPage::onPreviewRectChanged(Bool delayPreviewUntilFurtherNotice) {
    if (delayPreviewUntilFurtherNotice || destroying) return;
    if (isCurrentPage())
        preview->requestPreview();
    else
        previewPending = true;
}

void PreviewPage::onReadyToStartPreview() {
    // Starting waits for the previous worker, and its end is delivered meanwhile: a request made from
    // there would be started inside this start and then stopped by it.
    if (destroying || startingPreview || !form || !view || !preview) return;
    // The page's own stop delivers the old worker's end, and with it a queued restart: not now.
    if (stoppingPreview || !view->previewEnabled) {
        previewPending = true;
        return;
    }
    // Nothing starts unless the form's current view index is 2.
    if (form->currentViewIndex() != 2) return;
    if (!isFrameAndProfileReady()) return;
    const QRect area = view->previewRect;
    // An inverted rectangle, one with no area, starts nothing.
    if (area.right() < area.left() || area.bottom() < area.top()) return;
    previewClock.restart();
    startingPreview = true;
    // The sequence number from before the start is remembered. onFinishFilterPreview drops the end
    // that carries it while the start is still running.
    abandonedSequence = preview->sequenceNumber();
    preview->startPreview(task(), area, previewModeOfGroup(viewerMode_));
    startingPreview = false;
    // This records whether the worker is actually running after the start.
    previewInFlight = preview->isRunning();
}

void PreviewPage::onFinishFilterPreview(Bool success, Uint32 srcHash) {
    if (destroying) return;
    // The end of the request that the running start abandoned.
    if (startingPreview && preview->sequenceNumber() == abandonedSequence) return;
    previewInFlight = false;
    // A failed run stays pending, so it is tried again later.
    if (!success) {
        previewPending = true;
        return;
    }
    ZITask* t = task();
    const ImageIO* frame = currentFrame();
    // A result whose source hash does not match the current frame's signature belongs to another
    // frame and is dropped.
    if (!t || !view || !frame || !frame->holdsPixels() || frame->signature != srcHash) return;
    // A result for an area other than the current selection is dropped, for example after the user
    // has moved the frame.
    if (view->previewRect != preview->requestedArea()) return;
    const Image* output = preview->output();
    if (!output || !output->holdsPixels()) {
        previewPending = true;
        return;
    }

    previewPending = false;
    // The output is copied, so that the controller's images can be released at the end of this
    // slot.
    previewImage_->copyFrom(*output);
    previewImage_->updateSignature();
    shownArea = preview->requestedArea();

    bool levelsRecreated = false;
    const Image* levels = preview->levelsOutput();
    if (levels && levels->holdsPixels()) {
        // A new levels image is made only when the size changes. levelsRecreated notes that the
        // view's old pointer has been deleted.
        if (!levelsImage_ || levelsImage_->width != levels->width || levelsImage_->height != levels->height) {
            delete levelsImage_;
            levelsImage_ = new ImageWithLevels;
            levelsRecreated = true;
        }
        levelsImage_->copyFrom(*levels);
    }

    const bool withLevels = previewModeOfGroup(viewerMode_) != 0;
    if (isViewUpToDate() && isLevelsImageReady()) {
        if (withLevels && mainView) {
            if (freqImage.holdsPixels()) {
                mainView->setFreqImage(&freqImage);
            } else if (FreqImage* freq = taskFreqImage(t)) {
                mainView->setFreqImage(freq->freqImage(
                    static_cast<FreqImage::Channel>(freqChannelOfMode(viewerMode_)), FreqImage::Preview));
            }
        }
        view->setPreviewImage(shownArea, previewImage_, withLevels ? levelsImage_ : nullptr, previewCaption_);
        if (mainView) mainView->setUpdating(false);
    } else if (levelsRecreated) {
        view->setPreviewImage(view->previewRect, previewImage_, nullptr, previewCaption_);
    }
    form->setTitleSuffix(QStringLiteral("Preview"),
                         static_cast<int>(std::clamp<int64_t>(previewClock.elapsedMs(), 0, 0x7fffffff)));
    preview->releaseImages(true, true);
}

void PreviewPage::onPreviewProgressChanged(float progress) {
    if (destroying || !view) return;
    // NaN or infinity counts as 0. Example: 0.456 becomes 45.6, and floor(46.1) gives 46.
    const float percent = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) * 100.0f : 0.0f;
    view->setProgress(static_cast<int>(std::floor(percent + 0.5f)));
}

void PreviewPage::stopPreview(bool wait) {
    if (destroying || !preview) return;
    // While stop runs, onReadyToStartPreview only marks the request as pending instead of
    // starting.
    stoppingPreview = true;
    preview->stop(wait);
    stoppingPreview = false;
}

void PreviewPage::onEditorFormClosed() {
    // The window hands the current variant's settings back: never a comparison's.
    endPresetVariantComparison();
    CommonEditorPage::onEditorFormClosed();
}

void PreviewPage::onPreviewWillNeedToBeRecalculated() {
    stopPreview(false);
}

void PreviewPage::onApplyFilterStarted() {
    stopPreview(false);
}

void PreviewPage::onApplyFilterFinished(ZITask* t, Bool success) {
    // Only a failed run of this form's own task asks for the preview again. Success needs nothing
    // here.
    if (!form || t != form->task() || success) return;
    requestPreviewImages(false);
}

void PreviewPage::onOptionsChanged() {
    postPreviewRequest();
}

void PreviewPage::onProfileChanged(ZITask*, Bool dataChanged, Bool, Bool, Bool, Bool) {
    // Only a change of the profile's data invalidates the preview. The other flags are ignored.
    if (dataChanged) requestPreviewImages(false);
}

void PreviewPage::onSrcImageChanged(bool mainImageChanged) {
    // A change of the main image only marks the preview as pending. Any other source change also
    // posts a request at once.
    previewPending = true;
    CommonEditorPage::onSrcImageChanged(mainImageChanged);
    if (!mainImageChanged) postPreviewRequest();
}

void PreviewPage::onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                                        const ImageWithLevels* freqImg) {
    CommonEditorPage::onSrcFreqImageChanged(channel, mode, freqImg);
    // The existing preview is shown again with the new levels source, but only when nothing is
    // pending, the levels are ready and a preview exists.
    if (destroying || !view || !isViewUpToDate() || !isLevelsImageReady() || !previewImage_->holdsPixels())
        return;
    const bool withLevels = previewModeOfGroup(viewerMode_) != 0;
    view->setPreviewImage(shownArea, previewImage_, withLevels ? levelsImage_ : nullptr, previewCaption_);
    if (mainView) mainView->setUpdating(false);
}

void PreviewPage::onCurrentViewIndexChanged() {
    CommonEditorPage::onCurrentViewIndexChanged();
    // Leaving the page ends any comparison, stops the worker without waiting and hides the
    // progress with -1.
    if (!isCurrentPage()) {
        endPresetVariantComparison();
        stopPreview(false);
        if (view) view->setProgress(-1);
        return;
    }
    if (MainMenu* menu = editorMainMenu())
        menu->moveActionShortcuts(menu->undoLastFineTuningAction, menu->undoLastChangeAction);
    // A request that was missed while the page was hidden is replayed now.
    if (previewPending) requestPreviewImages(false);
}

void PreviewPage::setAutoPreviewEnabled(bool isEnabled) {
    // Nothing happens when the view is missing or already in the requested state.
    if (!view || view->previewEnabled == isEnabled) return;
    if (isEnabled) {
        view->enablePreview();
    } else {
        // The worker is stopped before the view's preview is disabled.
        stopPreview(false);
        view->disablePreview();
    }
}

void PreviewPage::setAutoPreviewDisabled(bool isDisabled) {
    setAutoPreviewEnabled(!isDisabled);
}

void PreviewPage::enableAutoPreview() {
    setAutoPreviewEnabled(true);
}

void PreviewPage::disableAutoPreview() {
    setAutoPreviewEnabled(false);
}

// ---- Task ----

void PreviewPage::onTaskChanged(ZITask* oldTask, ZITask* newTask) {
    // A comparison open on the old task gives that task's variant its settings back.
    endPresetVariantComparison();
    if (view) view->resetSelection();
    CommonEditorPage::onTaskChanged(oldTask, newTask);
    if (oldTask) {
        // Waits for the worker to end before the old task's signals are disconnected.
        stopPreview(true);
        disconnect(oldTask, &ZITask::profileChanged, this, &PreviewPage::onProfileChanged);
        disconnect(oldTask, &ZITask::presetChanged, this, &PreviewPage::onPresetChanged);
        disconnect(oldTask, &ZITask::presetHistoryChanged, this, &PreviewPage::onPresetHistoryChanged);
        disconnect(oldTask, &ZITask::presetVariantActivated, this, &PreviewPage::onPresetVariantActivated);
        disconnect(oldTask, &ZITask::presetVariantRemoved, this, &PreviewPage::onPresetVariantRemoved);
    }
    if (!newTask) return;
    // UniqueConnection keeps a task that is set again from being connected twice.
    connect(newTask, &ZITask::profileChanged, this, &PreviewPage::onProfileChanged, Qt::UniqueConnection);
    connect(newTask, &ZITask::presetChanged, this, &PreviewPage::onPresetChanged, Qt::UniqueConnection);
    connect(newTask, &ZITask::presetHistoryChanged, this, &PreviewPage::onPresetHistoryChanged,
            Qt::UniqueConnection);
    connect(newTask, &ZITask::presetVariantActivated, this, &PreviewPage::onPresetVariantActivated,
            Qt::UniqueConnection);
    connect(newTask, &ZITask::presetVariantRemoved, this, &PreviewPage::onPresetVariantRemoved,
            Qt::UniqueConnection);
}

void PreviewPage::onAfterTaskChanged() {
    ZITask* t = task();
    previewCaption_ = t ? variantCaption(t->currentVariantIndex()) : QString();
    if (view) view->setPreviewCaption(previewCaption_);
}

// ---- Menus ----

void PreviewPage::updateMenuItemsState() {
    MainMenu* menu = editorMainMenu();
    if (!menu) return;
    ZITask* t = task();
    const bool ready = isFrameAndProfileReady();
    const PresetVariant* variant = t ? &t->currentVariant() : nullptr;
    // Undo needs a current history entry. Redo needs a newest entry that differs from the current
    // one.
    const bool canUndo = variant && variant->currentEntry() != nullptr;
    const bool canRedo =
        variant && variant->newestEntry() != nullptr && variant->newestEntry() != variant->currentEntry();
    const struct {
        QAction* action;
        bool enabled;
    } rows[] = {
        {menu->undoLastChangeAction, ready && canUndo}, {menu->redoLastChangeAction, ready && canRedo},
        {menu->resetFilterSettingsAction, ready},       {menu->resetSharpeningSettingsAction, ready},
        {menu->resetAllFilterSettingsAction, ready},    {menu->loadFilterPresetAction, ready},
        {menu->saveFilterPresetAction, ready},          {menu->setAsDefaultPresetAction, ready},
        {menu->presetDescriptionAction, ready},
    };
    for (const auto& row : rows) {
        // Actions that the menu does not have are skipped.
        if (!row.action) continue;
        menu->setActionVisibleIfConnected(row.action, true);
        row.action->setEnabled(row.enabled);
    }
    if (menu->newVariantMenu) {
        // A new variant is allowed only while the task holds fewer than kMaxVariants.
        const bool room = ready && t && t->variantCount() < ZITask::kMaxVariants;
        menu->newVariantMenu->setEnabled(room);
        menu->newVariantMenu->menuAction()->setEnabled(room);
    }
}

void PreviewPage::onPresetHistoryChanged(ZITask* t) {
    MainMenu* menu = editorMainMenu();
    if (!menu || !t) return;
    const PresetVariant& variant = t->currentVariant();
    // These are the same undo and redo rules as in updateMenuItemsState, but without the readiness
    // check.
    if (menu->undoLastChangeAction) menu->undoLastChangeAction->setEnabled(variant.currentEntry() != nullptr);
    if (menu->redoLastChangeAction)
        menu->redoLastChangeAction->setEnabled(variant.newestEntry() != nullptr &&
                                               variant.newestEntry() != variant.currentEntry());
}

void PreviewPage::zoomViewContextMenuRequested(const QPoint& pos) {
    // The sender may be a split view. When it is not a ZoomSelectView, the page's own view is
    // used.
    auto* source = qobject_cast<ZoomSelectView*>(sender());
    if (!source) source = view;
    if (!source) return;
    QMenu menu;
    QAction* put = menu.addAction(tr("&Select Preview Area Here\tDouble Click"));
    // The click position travels in the action's data to onPutSelectionActionTriggered.
    put->setData(pos);
    connect(put, &QAction::triggered, source, &ZoomSelectView::onPutSelectionActionTriggered);
    // exec blocks until the menu closes, so the menu can live on the stack.
    menu.exec(source->mapToGlobal(pos));
}

void PreviewPage::onToolbarPutSelectionRequested() {
    if (!view) return;
    const QRectF visible = view->visibleImageRect(0);
    // When no part of the image is visible, no selection is placed. Otherwise the selection goes
    // to the centre of the visible area.
    if (visible.isEmpty()) return;
    view->putSelection(view->mapFromScene(visible.center()));
}

void PreviewPage::onStylistStyleChanged() {}
