// The editor window the host's setup call opens: the noise profile page and the filter settings page
// in tabs, the strip of the eleven source frames, the navigator, the main menu, the scan-type and
// input-data-type buttons, Apply and Cancel. It keeps the title and the enabled state of tabs and
// buttons, and after its first show fits itself to the frame and asks what must be asked. GUI thread
// only.
#pragma once

#include <QPointer>
#include <QString>
#include <functional>

#include "ui/widgets/BaseFiltrationTaskEditorForm.h"

class CommonEditorPage;
class CustomLine;
class FrameThumbsListView;
class FrameThumbsModel;
class LockableTabWidget;
class MenuButton;
class QPushButton;
class QSizeGrip;
class QWidget;
class UpdateChecker;

class FiltrationTaskEditorForm : public BaseFiltrationTaskEditorForm {
    Q_OBJECT

public:
    // Construction flags.
    enum { ShowScanTypeControl = 1, ShowInputDataTypeControl = 2 };
    // Views: 0 input, 1 noise profile, 2 filter settings, 3 output; only 1 and 2 have tabs.
    static constexpr int kViewCount = 4;
    static constexpr int kTabCount = 2;
    static constexpr int kMinFrameSide = 48;
    static constexpr int kFrameWindowRadius = 5;
    // A scan type or data type waiting for a busy page is tried again after this many milliseconds.
    static constexpr int kBusyRetryMs = 25;
    static constexpr int kMenuApplyDelayMs = 200;

    FiltrationTaskEditorForm(QWidget* parent, ZITask* task, int flags);
    ~FiltrationTaskEditorForm() override;

    static QString programVersionString();
    // Run at the end of every built window's construction (the speed measurement forgets the previous
    // clip's test format there); installed once by the library that needs it.
    static void setConstructionHook(std::function<void()> hook);

    void setTask(ZITask* task) override;
    QString composeWindowTitle() override;
    void setTitleSuffix(const QString& text, int value) override;
    int currentViewIndex() override;
    void showView(int viewIndex) override;
    bool isCurrentPage(const CommonEditorPage* page) override;
    ZoomView* currentZoomView() override;
    void setEditorMode(int mode) override;
    void setAlwaysAskScanType(bool ask) override;
    int estimatedFrameRatePercent() override;
    int requiredRadiusForDustAndScratches(const FilterSettings& settings) override;
    int requiredRadiusForSlowShutter(const FilterSettings& settings) override;
    int sidePanelGlobalLeft() override;
    void adjustToDpi(bool resizeSelf) override;

    // False when the frames failed the check: the window then closes at its first show.
    bool isBuilt() const { return built_; }
    bool isFirstShowPending() const { return firstShowPending_; }
    // The page of a view (null for views without a tab).
    CommonEditorPage* page(int viewIndex) const;
    CommonEditorPage* currentPage() const;
    LockableTabWidget* modeTabs() const { return modeTabs_; }
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    MenuButton* scanTypeButton() const { return scanTypeButton_; }
    MenuButton* gammaButton() const { return gammaButton_; }
    FrameThumbsListView* thumbsListView() const { return thumbsListView_; }
    MainMenu* menu() const { return mainMenu; }
    NavigatorSidePanel* navigator() const { return navigatorPanel; }

    // The window's posted event kinds.
    static int menuRefreshEventType();
    static int pageShownEventType();
    static int zoomFitEventType();
    static int zoomFitNoEnlargeEventType();
    static int afterFirstShowEventType();
    static int applyScanTypeEventType();
    static int applyGammaEventType();

public Q_SLOTS:
    void updateControlsState() override;
    void emitSrcImageChanged(bool mainImageChanged) override;
    void toggleNavigator() override;
    void onNavigatorPositionChangedFromMenu() override;
    void onNavigatorPositionChangedFromNavigator() override;
    void applyPlugin();
    void applyPluginDelayed();
    void cancelPlugin();

private Q_SLOTS:
    void onModeTabsCurrentChanged(int newIndex);
    void onZoomIndexChangedOnPage(int zoomIndex);
    void onZoomIndexChangedInMainMenu(int zoomIndex);
    void onViewerModeChangedOnPage(int viewerMode, int viewerLayout);
    void onViewerModeChangedInMainMenu(int viewerMode, int viewerLayout);
    void onStylistStyleChanged();
    void onFreqImageAllocateFailed();
    void onTaskWorkingImageChanged();
    void onTaskScanTypeChanged();
    void onTaskGammaChanged();
    void onScanTypeSelected();
    void onGammaSelected();
    void onProfileChanged();
    void onPresetVariantIndexChanged(ZITask* task);
    void onNextLayout();
    void onPrevLayout();
    void onNavigatorUnfoldStateChanged();
    void onFormClosed();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void updateMainMenuItemsState() override;

private:
    void buildForm();
    void fillMenuButtons();
    void applyConstructionFlags();
    void connectMainMenu();
    void connectPage(CommonEditorPage* page, bool connect);
    void connectTask(ZITask* task, bool connect);
    // Scan type and input data type from the frames, leaving the stored defaults as they were.
    void takeFormatFromFrames();
    void fitWindowToFrame();
    void runAfterFirstShow();
    void askScanType();
    void checkDefaultPreset();
    void startUpdateCheck();
    void showProcessingSkipNotice();
    void handleApplyScanType();
    void handleApplyGamma();
    // Posts the event again later while the current page is busy; true when it did.
    bool retryWhileBusy(int eventType);
    void fitCurrentView(bool allowZoomIn);
    void forwardKeyToView(QKeyEvent* event);
    bool currentFrameHoldsData() const;
    bool profileReady() const;
    int tabOfView(int viewIndex) const;
    int viewOfTab(int tabIndex) const;
    // False once the window has closed or is being destroyed: work resumed after a nested event loop
    // stops there.
    bool isAlive() const { return !closed_ && !destroying_; }

    bool built_ = true;
    bool firstShowPending_ = true;
    bool alwaysAskScanType_ = false;
    bool closed_ = false;
    bool destroying_ = false;
    UpdateChecker* ownUpdateChecker_ = nullptr; // made by this window when none existed; deleted with it
    bool forwardingKey_ = false;
    int previousTab_ = 0;
    int currentTab_ = 0;
    int tabToView_[kTabCount] = {1, 2};
    int viewToTab_[kViewCount] = {-1, 0, 1, -1};
    CommonEditorPage* pages_[kViewCount] = {};
    QString titleSuffix_;
    int titleSuffixValue_ = -1;

    QWidget* centralWidget_ = nullptr;
    QWidget* editorWidget_ = nullptr;
    LockableTabWidget* modeTabs_ = nullptr;
    QWidget* bottomWidget_ = nullptr;
    MenuButton* scanTypeButton_ = nullptr;
    MenuButton* gammaButton_ = nullptr;
    CustomLine* lineMiddle_ = nullptr;
    CustomLine* lineRight_ = nullptr;
    FrameThumbsListView* thumbsListView_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* thirdButton_ = nullptr;
    QWidget* gripWidget_ = nullptr;
    QSizeGrip* sizeGrip_ = nullptr;
    FrameThumbsModel* thumbsModel_ = nullptr;
};
