/*
 * Base of the filtration task editor window. It can run as a modal through its own local event
 * loop, relays the editing stages (source image changes, filter runs, options, task switches) as
 * signals, and lets listeners veto closing or a source change through a Bool out-parameter.
 * showModal and closeEvent share modalRunning_ and modalLoop_, which are set only while
 * showModal's loop runs.
 */
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include "app/Options.h"
#include "app/ToolkitServices.h"
#include "app/ZITask.h"
#include "gpu/GPUManager.h"
#include "ui/widgets/QForceToolTipEvent.h"

BaseFiltrationTaskEditorForm::BaseFiltrationTaskEditorForm(QWidget* parent, ZITask* task, int flags)
    : QMainWindow(dialogParent(parent)), DPICapable(this), constructionFlags_(flags), task_(task) {}

BaseFiltrationTaskEditorForm::~BaseFiltrationTaskEditorForm() = default;

// Blocks until closeEvent exits the loop. The flags are cleared afterwards so a later close cannot
// reach the finished loop. Parked GPU contexts are destroyed only when a manager exists.
void BaseFiltrationTaskEditorForm::showModal() {
    modalRunning_ = true;
    show();
    QEventLoop loop;
    modalLoop_ = &loop;
    loop.exec();
    modalLoop_ = nullptr;
    modalRunning_ = false;
    if (GPUManager* manager = gpuManager.load()) manager->destroyParkedContexts(true);
}

// The event is ignored first, so a listener that sets allowClose to false leaves the window open.
void BaseFiltrationTaskEditorForm::closeEvent(QCloseEvent* event) {
    Bool allowClose = true;
    Q_EMIT formClosing(allowClose);
    event->ignore();
    if (!allowClose) return;
    Q_EMIT formClosed();
    if (modalRunning_ && modalLoop_)
        modalLoop_->exit(0);
    else if (QThread::currentThread()->loopLevel() > 0)
        // Only a running loop is ended: with none, exit would make every later local loop (message
        // boxes, the next modal run) return at once.
        QCoreApplication::exit(0);
    event->accept();
}

void BaseFiltrationTaskEditorForm::setTask(ZITask* task) {
    // A null task is ignored and leaves the current task in place.
    if (!task) return; // a window always edits a task
    inSetTask_ = true;
    ZITask* oldTask = task_;
    task_ = task;
    Q_EMIT taskChanged(oldTask, task);
    task->accepted = false;
    // Raised before the signals below so their listeners see the initial view as pending.
    pendingInitialView = task->initialViewIndex != -1;
    emitSrcImageChanged(true);
    setTitleSuffix(QString(), -1);
    updateControlsState();
    if (pendingInitialView) {
        showView(task->initialViewIndex);
        pendingInitialView = false;
    }
    Q_EMIT afterTaskChanged();
    inSetTask_ = false;
}

void BaseFiltrationTaskEditorForm::setEditorMode(int mode) {
    // No signal is emitted when the mode is unchanged.
    if (mode == editorMode_) return;
    editorMode_ = mode;
    Q_EMIT editorModeChanged();
}

bool BaseFiltrationTaskEditorForm::eventFilter(QObject* watched, QEvent* event) {
    // Tool tips pass when there are no options; forced ones always pass.
    if (event->type() == QEvent::ToolTip && appOptions && !appOptions->showToolHints &&
        !dynamic_cast<QForceToolTipEvent*>(event))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

void BaseFiltrationTaskEditorForm::updateControlsState() {
    Q_EMIT controlsStateChanged();
    updateMainMenuItemsState();
}

void BaseFiltrationTaskEditorForm::emitSrcImageChanging(Bool& allowChange) {
    Q_EMIT srcImageChanging(allowChange);
}

void BaseFiltrationTaskEditorForm::emitBeforeSrcImageChanged() {
    Q_EMIT beforeSrcImageChanged();
}

void BaseFiltrationTaskEditorForm::emitSrcImageChanged(bool mainImageChanged) {
    Q_EMIT srcImageChanged(mainImageChanged);
}

void BaseFiltrationTaskEditorForm::emitApplyFilterStarted() {
    Q_EMIT applyFilterStarted();
}

void BaseFiltrationTaskEditorForm::emitApplyFilterFinished(ZITask* task, Bool success) {
    Q_EMIT applyFilterFinished(task, success);
}

void BaseFiltrationTaskEditorForm::emitOptionsChanged() {
    setTitleSuffix(QString(), -1);
    Q_EMIT optionsChanged();
}

// False unless some connected listener sets it to true.
BaseFiltrationTaskEditorForm::Bool BaseFiltrationTaskEditorForm::isTuningAssistUsed() {
    Bool used = false;
    Q_EMIT getTuningAssistUsed(used);
    return used;
}

void BaseFiltrationTaskEditorForm::emitTaskChangedEmittedByQueue() {
    Q_EMIT taskChangedEmittedByQueue();
}
