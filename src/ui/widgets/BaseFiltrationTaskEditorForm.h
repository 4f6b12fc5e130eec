// The main window of one editing run, as far as everything below the editor itself needs it: the task
// being edited, the editor mode, the modal road the host's setup call takes through it, and the
// window-wide signals through which pages, side panels, toolbars and the main menu follow task changes,
// source-image changes, options changes and the closing of the window. The concrete window supplies the
// pure operations. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QString>

#include "ui/widgets/DPICapable.h"

class CommonEditorPage;
struct FilterSettings;
class MainMenu;
class NavigatorSidePanel;
class QEventLoop;
class ZITask;
class ZoomView;

class BaseFiltrationTaskEditorForm : public QMainWindow, public DPICapable {
    Q_OBJECT

public:
    typedef bool Bool;

    // The parent is dialogParent(parent): the given one, else the active window, the open editor
    // window or the host-window wrapper. Emits nothing.
    BaseFiltrationTaskEditorForm(QWidget* parent, ZITask* task, int flags);
    ~BaseFiltrationTaskEditorForm() override;

    // Shows the window and runs a local event loop until closeEvent ends it; then releases the GPU
    // contexts parked for the editor's jobs.
    void showModal();

    virtual void setTask(ZITask* task);
    virtual QString composeWindowTitle() = 0;
    virtual void setTitleSuffix(const QString& text, int value) = 0;
    virtual int currentViewIndex() = 0;
    virtual void showView(int viewIndex) = 0;
    virtual bool isCurrentPage(const CommonEditorPage* page) = 0;
    virtual ZoomView* currentZoomView() = 0;
    // 0 beginner, 1 advanced; emits editorModeChanged only on a change.
    virtual void setEditorMode(int mode);
    virtual void setAlwaysAskScanType(bool ask) = 0;
    virtual int estimatedFrameRatePercent() = 0;
    virtual int requiredRadiusForDustAndScratches(const FilterSettings& settings) = 0;
    virtual int requiredRadiusForSlowShutter(const FilterSettings& settings) = 0;
    virtual int sidePanelGlobalLeft() = 0;

    ZITask* task() const { return task_; }
    int editorMode() const { return editorMode_; }
    bool isModalRunning() const { return modalRunning_; }
    bool isInSetTask() const { return inSetTask_; }
    int constructionFlags() const { return constructionFlags_; }

    // Ordinary tool tips are swallowed while tool hints are off; forced ones always pass.
    bool eventFilter(QObject* watched, QEvent* event) override;

public Q_SLOTS:
    virtual void updateControlsState();
    virtual void emitSrcImageChanging(Bool& allowChange);
    virtual void emitBeforeSrcImageChanged();
    virtual void emitSrcImageChanged(bool mainImageChanged);
    virtual void emitApplyFilterStarted();
    virtual void emitApplyFilterFinished(ZITask* task, Bool success);
    virtual void emitOptionsChanged();
    // True when a receiver of getTuningAssistUsed reported a running tuning assist.
    virtual Bool isTuningAssistUsed();
    virtual void emitTaskChangedEmittedByQueue();
    virtual void toggleNavigator() = 0;
    virtual void onNavigatorPositionChangedFromMenu() = 0;
    virtual void onNavigatorPositionChangedFromNavigator() = 0;

Q_SIGNALS:
    void taskChanged(ZITask* oldTask, ZITask* newTask);
    void afterTaskChanged();
    void controlsStateChanged();
    void srcImageChanging(Bool& allowChange);
    void beforeSrcImageChanged();
    void srcImageChanged(bool mainImageChanged);
    void applyFilterStarted();
    void applyFilterFinished(ZITask* task, Bool success);
    void optionsChanged();
    void taskChangedEmittedByQueue();
    void getTuningAssistUsed(Bool& tuningAssistUsed);
    void editorModeChanged();
    void currentViewIndexChanging(int newIndex, bool& lock);
    void currentViewIndexChanged();
    void formClosing(Bool& allowClose);
    void formClosed();

protected:
    // The only way out of the modal loop: receivers of formClosing may veto.
    void closeEvent(QCloseEvent* event) override;
    // The main menu is built above this layer: the concrete window refreshes its items here, right
    // after controlsStateChanged.
    virtual void updateMainMenuItemsState() {}
    // The concrete window starts from no task, so that its first setTask reports none as the old one.
    void clearTask() { task_ = nullptr; }

    int editorMode_ = 1;
    bool pendingInitialView = false;
    NavigatorSidePanel* navigatorPanel = nullptr;
    ZoomView* previousZoomView = nullptr;
    MainMenu* mainMenu = nullptr;

private:
    bool modalRunning_ = false;
    QEventLoop* modalLoop_ = nullptr;
    int constructionFlags_;
    ZITask* task_;
    bool inSetTask_ = false;
};
