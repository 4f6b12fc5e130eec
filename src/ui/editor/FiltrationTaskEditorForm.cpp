/*
 * Builds and runs the editor window: a tab widget with the profile and preview pages, a bottom bar
 * with the scan-type and input-data buttons, frame thumbnails, Cancel and Apply, and the main
 * menu. The constructor refuses a missing task, a frame window that fails its check, or a working
 * frame that is too small. In that case built_ stays false, the window shrinks to nothing,
 * showEvent closes it and most methods return early. Tabs map to views through tabToView_ and
 * viewToTab_, and a tab switch moves the menu's zoom and viewer-mode wiring to the new page. Task
 * signals drive control state, title and zoom fitting, and several steps travel as posted custom
 * events registered on first use.
 */
#include "ui/editor/FiltrationTaskEditorForm.h"

#include <QAction>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSizeGrip>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVector>

#include <algorithm>

#include "app/AppContext.h"
#include "app/Messages.h"
#include "app/Options.h"
#include "app/ToolkitServices.h"
#include "app/ZITask.h"
#include "engine/FilterEngine.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/CommonToolbar.h"
#include "ui/editor/EditorServices.h"
#include "ui/editor/MainMenu.h"
#include "ui/editor/UpdateChecker.h"
#include "ui/viewers/FrameThumbs.h"
#include "ui/viewers/FreqImage.h"
#include "ui/viewers/NavigatorSidePanel.h"
#include "ui/viewers/ViewerToolbar.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/CustomLine.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/SettingsHelpers.h"
#include "ui/widgets/TabWidgets.h"

namespace {

// Ids of the custom event types, filled in by registerEventTypes.
int gMenuRefreshEvent = 0;
int gPageShownEvent = 0;

// When set, called at the end of each successful construction.
std::function<void()>& constructionHook() {
    static std::function<void()> hook;
    return hook;
}
int gZoomFitEvent = 0;
int gZoomFitNoEnlargeEvent = 0;
int gAfterFirstShowEvent = 0;
int gApplyScanTypeEvent = 0;
int gApplyGammaEvent = 0;

// Called by every *EventType accessor and by the constructor; registerEventTypeOnce fills each id
// at most once, so repeated calls keep the ids.
void registerEventTypes() {
    for (int* type : {&gMenuRefreshEvent, &gPageShownEvent, &gZoomFitEvent, &gZoomFitNoEnlargeEvent,
                      &gAfterFirstShowEvent, &gApplyScanTypeEvent, &gApplyGammaEvent})
        registerEventTypeOnce(*type);
}

void postEvent(QObject* receiver, int type) {
    QCoreApplication::postEvent(receiver, new QEvent(static_cast<QEvent::Type>(type)));
}

// The English plural of a "%n thing(s)" text when no translation supplied one.
QString countText(const QString& translated, int n, const char* singular, const char* plural) {
    if (!translated.contains(QLatin1String("(s)"))) return translated;
    return QString::fromLatin1(n == 1 ? singular : plural).arg(n);
}

} // namespace

int FiltrationTaskEditorForm::menuRefreshEventType() {
    registerEventTypes();
    return gMenuRefreshEvent;
}
int FiltrationTaskEditorForm::pageShownEventType() {
    registerEventTypes();
    return gPageShownEvent;
}
int FiltrationTaskEditorForm::zoomFitEventType() {
    registerEventTypes();
    return gZoomFitEvent;
}
int FiltrationTaskEditorForm::zoomFitNoEnlargeEventType() {
    registerEventTypes();
    return gZoomFitNoEnlargeEvent;
}
int FiltrationTaskEditorForm::afterFirstShowEventType() {
    registerEventTypes();
    return gAfterFirstShowEvent;
}
int FiltrationTaskEditorForm::applyScanTypeEventType() {
    registerEventTypes();
    return gApplyScanTypeEvent;
}
int FiltrationTaskEditorForm::applyGammaEventType() {
    registerEventTypes();
    return gApplyGammaEvent;
}

QString FiltrationTaskEditorForm::programVersionString() {
    return QStringLiteral("4.8.7");
}

FiltrationTaskEditorForm::FiltrationTaskEditorForm(QWidget* parent, ZITask* task, int flags)
    : BaseFiltrationTaskEditorForm(parent, task, flags) {
    setObjectName(QStringLiteral("filtrationTaskEditorForm"));
    // The frames must agree with each other, and the working frame must be large enough to filter.
    if (task) {
        // Gathers the frames around the working frame. The consistency check runs only when every
        // one of them is present.
        ImageIO* window[2 * kFrameWindowRadius + 1] = {};
        bool missing[2 * kFrameWindowRadius + 1] = {};
        task->getFrameWindow(window, missing, kFrameWindowRadius);
        Image* frames[2 * kFrameWindowRadius + 1];
        bool present = true;
        for (int i = 0; i <= 2 * kFrameWindowRadius; ++i) {
            frames[i] = window[i];
            if (!window[i]) present = false;
        }
        // A failed check, a working frame smaller than kMinFrameSide on either side, or a null
        // task leaves built_ false.
        if (present && !checkFrameWindow(frames, kFrameWindowRadius, "DAZ Open")) {
            built_ = false;
        } else {
            const ImageIO& working = task->workingImage();
            if (working.width < kMinFrameSide || working.height < kMinFrameSide) {
                showFrameTooSmall(kMinFrameSide, kMinFrameSide);
                built_ = false;
            }
        }
    } else {
        built_ = false;
    }
    if (!built_) {
        // An unbuilt window gets a zero fixed size and no controls; showEvent later closes it.
        setFixedSize(0, 0);
        return;
    }

    // A negative value lets composeWindowTitle show the suffix.
    titleSuffixValue_ = -1;
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowFullscreenButtonHint));
    registerEventTypes();
    // openEditorForm names this window while the constructor runs, so code it calls finds it, and
    // is put back at the end.
    QWidget* previousOpenForm = openEditorForm;
    openEditorForm = this;

    buildForm();

    thumbsModel_ = new FrameThumbsModel(task, this);
    thumbsListView_->viewport()->setAutoFillBackground(false);
    thumbsListView_->setModel(thumbsModel_);
    // Starts on the working frame's thumbnail; later selection changes go to the model.
    thumbsListView_->selectionModel()->setCurrentIndex(thumbsModel_->index(ZITask::kWorkingFrame),
                                                       QItemSelectionModel::ClearAndSelect);
    connect(thumbsListView_->selectionModel(), &QItemSelectionModel::currentChanged, thumbsModel_,
            &FrameThumbsModel::onCurrentSelectionChanged);

    fillMenuButtons();
    applyConstructionFlags();

    mainMenu = new MainMenu(this);
    setMenuBar(mainMenu);
    mainMenu->createActions();
    mainMenu->arrangeMenus();

    // Both trackers start at the tab buildForm made current, so the first tab switch knows which
    // page to unwire.
    previousTab_ = currentTab_ = modeTabs_->currentIndex();
    connectMainMenu();

    connect(applyButton_, &QPushButton::clicked, this, &FiltrationTaskEditorForm::applyPlugin);
    connect(cancelButton_, &QPushButton::clicked, this, &FiltrationTaskEditorForm::cancelPlugin);
    thirdButton_->hide();

    connect(modeTabs_, &QTabWidget::currentChanged, this,
            &FiltrationTaskEditorForm::onModeTabsCurrentChanged);
    if (auto* stylist = dynamic_cast<ApplicationStylist*>(appStylist))
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &FiltrationTaskEditorForm::onStylistStyleChanged);

    navigatorPanel = new NavigatorSidePanel(this);
    bool first = true;
    // The first page with a zoom view gets focus and the navigator.
    for (CommonEditorPage* page : pages_) {
        if (!page) continue;
        page->setMainViewerModeMenu(mainMenu->viewerModeMenu);
        page->connectSignals(this);
        if (first && page->zoomView()) {
            page->zoomView()->setFocus();
            navigatorPanel->setZoomView(page->zoomView());
            first = false;
        }
    }
    connect(navigatorPanel, &NavigatorSidePanel::unfoldStateChanged, this,
            &FiltrationTaskEditorForm::onNavigatorUnfoldStateChanged);
    connect(navigatorPanel, &NavigatorSidePanel::positionChanged, this,
            &FiltrationTaskEditorForm::onNavigatorPositionChangedFromNavigator);
    mainMenu->showNavigatorAction->setChecked(navigatorPanel->isUnfolded());
    // Checks the menu's corner action that matches the navigator's current position.
    onNavigatorPositionChangedFromNavigator();

    // Only the current tab's page is wired to the menu's zoom actions; onModeTabsCurrentChanged
    // moves that wiring on each switch.
    connectPage(page(viewOfTab(previousTab_)), true);

    // Posted so the menu is pruned from the event loop, after the constructor has finished.
    postEvent(this, gMenuRefreshEvent);
    // Application-wide filter; the destructor removes it.
    qApp->installEventFilter(this);
    connect(this, &BaseFiltrationTaskEditorForm::formClosed, this, &FiltrationTaskEditorForm::onFormClosed);

    clearTask();
    // setTask wires the task's signals and takes the scan type and data type from its frames.
    setTask(task);

    for (CommonEditorPage* page : pages_)
        if (page) page->loadViewerSettings();
    // Restores the mode stored under AdvancedControlsMode; 0 when it is missing or no settings
    // exist.
    setEditorMode(userSettings ? readSettingInt(*userSettings, QStringLiteral("AdvancedControlsMode"), 0)
                               : 0);

    connect(modeTabs_, &LockableTabWidget::currentChanging, this,
            &BaseFiltrationTaskEditorForm::currentViewIndexChanging);

    setAcceptDrops(true);
    if (constructionHook()) constructionHook()();
    // A checker is created and owned only when none is installed; the destructor deletes only this
    // owned one.
    if (!UpdateChecker::instance()) {
        ownUpdateChecker_ = new UpdateChecker(UpdateChecker::editorEndpointBase());
        UpdateChecker::setInstance(ownUpdateChecker_);
    }
    openEditorForm = previousOpenForm;
}

void FiltrationTaskEditorForm::setConstructionHook(std::function<void()> hook) {
    constructionHook() = std::move(hook);
}

// destroying_ is set first, even for an unbuilt window, which has nothing else to undo. The editor
// mode and each page's viewer settings are saved before the children are deleted, and the window
// geometry is saved last.
FiltrationTaskEditorForm::~FiltrationTaskEditorForm() {
    destroying_ = true;
    if (!built_) return;
    if (userSettings) writeSettingInt(*userSettings, QStringLiteral("AdvancedControlsMode"), editorMode());
    for (CommonEditorPage* page : pages_)
        if (page) page->saveViewerSettings();
    qApp->removeEventFilter(this);
    delete navigatorPanel;
    navigatorPanel = nullptr;
    delete thumbsModel_;
    thumbsModel_ = nullptr;
    delete ownUpdateChecker_; // aborts a check in flight; nothing it learnt afterwards is stored
    ownUpdateChecker_ = nullptr;
    if (userSettings) saveWindowGeometry(*userSettings, QString::fromLatin1(kJobWinKey), this, 1.0, 1.0);
}

void FiltrationTaskEditorForm::buildForm() {
    resize(1214, 636);
    centralWidget_ = new QWidget(this);
    centralWidget_->setObjectName(QStringLiteral("centralwidget"));
    auto* centralLayout = new QVBoxLayout(centralWidget_);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);

    editorWidget_ = new QWidget(centralWidget_);
    editorWidget_->setObjectName(QStringLiteral("editorWidget"));
    editorWidget_->setMinimumSize(0, 610);
    auto* editorLayout = new QVBoxLayout(editorWidget_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    modeTabs_ = new LockableTabWidget(editorWidget_);
    modeTabs_->setObjectName(QStringLiteral("modeTabs"));
    modeTabs_->setIconSize(QSize(27, 19));
    modeTabs_->setAcceptDrops(true);
    QFont tabFont = modeTabs_->font();
    // Tab titles use weight 75; each page sets its own font back to 50, so the bold title font
    // does not reach its contents.
    tabFont.setWeight(75);
    modeTabs_->setFont(tabFont);
    editorLayout->addWidget(modeTabs_);
    centralLayout->addWidget(editorWidget_, 1);

    const EditorPageMakers& makers = editorPageMakers();
    // Pages are stored under their view index (1 profile, 2 preview), not their tab index. An
    // empty maker falls back to a plain page.
    const struct {
        int view;
        const std::function<CommonEditorPage*(QWidget*)>& make;
        const char* name;
        const char* tabName;
        const char* title;
        const char* icon;
    } tabs[] = {{1, makers.profile, "profilePage", "profileTab", "Device Noise Profile", "ProfilePage.png"},
                {2, makers.preview, "previewPage", "previewTab", "Noise Filter Settings", "PreviewPage.png"}};
    for (const auto& tab : tabs) {
        CommonEditorPage* page = tab.make ? tab.make(modeTabs_) : new CommonEditorPage(modeTabs_);
        page->setObjectName(QString::fromLatin1(tab.name));
        QFont pageFont = page->font();
        pageFont.setWeight(50);
        page->setFont(pageFont);
        pages_[tab.view] = page;
        modeTabs_->addTab(page, icon(QString::fromLatin1(tab.icon)), tr(tab.title));
    }
    modeTabs_->setCurrentIndex(0);

    bottomWidget_ = new QWidget(centralWidget_);
    bottomWidget_->setObjectName(QStringLiteral("bottomWidget"));
    bottomWidget_->setFixedHeight(40);
    auto* bottomLayout = new QHBoxLayout(bottomWidget_);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    scanTypeButton_ = new MenuButton(bottomWidget_);
    scanTypeButton_->setObjectName(QStringLiteral("scanTypeButton"));
    scanTypeButton_->setFixedSize(90, 22);
    scanTypeButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    scanTypeButton_->setPopupMode(QToolButton::InstantPopup);
    scanTypeButton_->setToolTip(tr("Video Scan Type"));
    scanTypeButton_->setText(tr("Progressive"));
    lineMiddle_ = new CustomLine(bottomWidget_, CustomLine::kVertical);
    lineMiddle_->setObjectName(QStringLiteral("lineMiddle"));
    lineMiddle_->setFixedSize(2, 34);
    gammaButton_ = new MenuButton(bottomWidget_);
    gammaButton_->setObjectName(QStringLiteral("gammaButton"));
    gammaButton_->setFixedHeight(22);
    gammaButton_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    gammaButton_->setPopupMode(QToolButton::InstantPopup);
    gammaButton_->setIcon(icon(QStringLiteral("Gamma.png")));
    gammaButton_->setToolTip(tr("Input Data Type"));
    lineRight_ = new CustomLine(bottomWidget_, CustomLine::kVertical);
    lineRight_->setObjectName(QStringLiteral("lineRight"));
    lineRight_->setFixedSize(2, 34);
    thumbsListView_ = new FrameThumbsListView(bottomWidget_);
    thumbsListView_->setObjectName(QStringLiteral("thumbsListView"));
    thumbsListView_->setFixedSize(662, 40);
    thumbsListView_->setFrameShape(QFrame::NoFrame);
    thumbsListView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbsListView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    thumbsListView_->setViewMode(QListView::IconMode);
    thumbsListView_->setMovement(QListView::Static);
    thumbsListView_->setFlow(QListView::LeftToRight);
    thumbsListView_->setWrapping(false);
    thumbsListView_->setBatchSize(11);
    thumbsListView_->setDropIndicatorShown(false);
    cancelButton_ = new QPushButton(tr("Cancel"), bottomWidget_);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setToolTip(tr("Do not apply changes in filter settings, cancel and return"));
    cancelButton_->setMinimumWidth(90);
    applyButton_ = new QPushButton(tr("Apply"), bottomWidget_);
    applyButton_->setObjectName(QStringLiteral("applyButton"));
    applyButton_->setToolTip(tr("Apply changed filter settings and return"));
    applyButton_->setMinimumWidth(90);
    applyButton_->setDefault(true);
    thirdButton_ = new QPushButton(bottomWidget_);
    gripWidget_ = new QWidget(bottomWidget_);
    gripWidget_->setObjectName(QStringLiteral("gripWidget"));
    gripWidget_->setFixedSize(40, 40);
    auto* gripLayout = new QGridLayout(gripWidget_);
    gripLayout->setContentsMargins(0, 0, 0, 0);
    sizeGrip_ = new QSizeGrip(gripWidget_);
    gripLayout->addWidget(sizeGrip_, 0, 0, Qt::AlignRight | Qt::AlignBottom);
    sizeGrip_->show();

    // Left to right: scan type, separator, input data, separator, thumbnails, stretch, the third
    // button (hidden by the constructor), Cancel, Apply and the size grip.
    bottomLayout->addWidget(scanTypeButton_);
    bottomLayout->addWidget(lineMiddle_);
    bottomLayout->addWidget(gammaButton_);
    bottomLayout->addWidget(lineRight_);
    bottomLayout->addWidget(thumbsListView_);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(thirdButton_);
    bottomLayout->addWidget(cancelButton_);
    bottomLayout->addWidget(applyButton_);
    bottomLayout->addWidget(gripWidget_);
    centralLayout->addWidget(bottomWidget_);
    setCentralWidget(centralWidget_);

    setTabOrder(modeTabs_, cancelButton_);
    setTabOrder(cancelButton_, applyButton_);
}

void FiltrationTaskEditorForm::connectMainMenu() {
    // Marked as served, so that the menu keeps them when it hides what nothing serves.
    MainMenu::connectAction(mainMenu->topLeftCornerAction, this,
                            &FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu);
    MainMenu::connectAction(mainMenu->bottomLeftCornerAction, this,
                            &FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu);
    MainMenu::connectAction(mainMenu->showNavigatorAction, this, &FiltrationTaskEditorForm::toggleNavigator);
    MainMenu::connectAction(mainMenu->applyAction, this, &FiltrationTaskEditorForm::applyPluginDelayed);
    // A zoom or viewer-mode change made in the menu goes out to every page, not only the current
    // one.
    connect(mainMenu, &MainMenu::zoomIndexChanged, this,
            &FiltrationTaskEditorForm::onZoomIndexChangedInMainMenu);
    connect(mainMenu, &MainMenu::viewerModeChanged, this,
            &FiltrationTaskEditorForm::onViewerModeChangedInMainMenu);
    connect(mainMenu->nextSplitModeAction, &QAction::triggered, this,
            &FiltrationTaskEditorForm::onNextLayout);
    connect(mainMenu->previousSplitModeAction, &QAction::triggered, this,
            &FiltrationTaskEditorForm::onPrevLayout);
}

// Switching off removes every connection from the three menu zoom actions to this view, so on and
// off must pair for each page.
void FiltrationTaskEditorForm::connectPage(CommonEditorPage* page, bool on) {
    if (!page) return;
    ZoomView* view = page->zoomView();
    if (on) {
        if (view) {
            connect(view, &ZoomView::zoomIndexChanged, this,
                    &FiltrationTaskEditorForm::onZoomIndexChangedOnPage);
            connect(mainMenu->zoomToFitAction, &QAction::triggered, view, qOverload<>(&ZoomView::zoomFit));
            connect(mainMenu->zoomInAction, &QAction::triggered, view, &ZoomView::zoomIn);
            connect(mainMenu->zoomOutAction, &QAction::triggered, view, &ZoomView::zoomOut);
        }
        connect(page, &CommonEditorPage::viewerModeChanged, this,
                &FiltrationTaskEditorForm::onViewerModeChangedOnPage);
    } else {
        if (view) {
            disconnect(view, &ZoomView::zoomIndexChanged, this,
                       &FiltrationTaskEditorForm::onZoomIndexChangedOnPage);
            disconnect(mainMenu->zoomToFitAction, nullptr, view, nullptr);
            disconnect(mainMenu->zoomInAction, nullptr, view, nullptr);
            disconnect(mainMenu->zoomOutAction, nullptr, view, nullptr);
        }
        disconnect(page, &CommonEditorPage::viewerModeChanged, this,
                   &FiltrationTaskEditorForm::onViewerModeChangedOnPage);
    }
}

// Off drops every connection from the task and its frequency image to this window. On wires thread
// changes to control state, the task's image, profile and variant changes, and the frequency
// image's allocation failure. That last connection is queued, so its dialog opens from the event
// loop.
void FiltrationTaskEditorForm::connectTask(ZITask* task, bool on) {
    if (!task) return;
    if (!on) {
        disconnect(task, nullptr, this, nullptr);
        if (auto* freq = dynamic_cast<FreqImage*>(&task->frequencyImage()))
            disconnect(freq, nullptr, this, nullptr);
        return;
    }
    connect(task, &ZITask::threadCreated, this, &FiltrationTaskEditorForm::updateControlsState);
    connect(task, &ZITask::threadDestroyed, this, &FiltrationTaskEditorForm::updateControlsState);
    if (auto* freq = dynamic_cast<FreqImage*>(&task->frequencyImage()))
        connect(freq, &FreqImage::allocateFailed, this, &FiltrationTaskEditorForm::onFreqImageAllocateFailed,
                Qt::QueuedConnection);
    connect(task, &ZITask::workingImageChanged, this, &FiltrationTaskEditorForm::onTaskWorkingImageChanged);
    connect(task, &ZITask::scanTypeChanged, this, &FiltrationTaskEditorForm::onTaskScanTypeChanged);
    connect(task, &ZITask::gammaChanged, this, &FiltrationTaskEditorForm::onTaskGammaChanged);
    connect(task, &ZITask::profileChanged, this, &FiltrationTaskEditorForm::onProfileChanged);
    connect(task, &ZITask::presetVariantActivated, this,
            &FiltrationTaskEditorForm::onPresetVariantIndexChanged);
    connect(task, &ZITask::presetVariantRemoved, this,
            &FiltrationTaskEditorForm::onPresetVariantIndexChanged);
}

// ---- Views, tabs and pages ----

int FiltrationTaskEditorForm::viewOfTab(int tabIndex) const {
    // An index out of range gives -1, and page() gives null; the callers treat both as no view.
    return tabIndex >= 0 && tabIndex < kTabCount ? tabToView_[tabIndex] : -1;
}

int FiltrationTaskEditorForm::tabOfView(int viewIndex) const {
    return viewIndex >= 0 && viewIndex < kViewCount ? viewToTab_[viewIndex] : -1;
}

CommonEditorPage* FiltrationTaskEditorForm::page(int viewIndex) const {
    return viewIndex >= 0 && viewIndex < kViewCount ? pages_[viewIndex] : nullptr;
}

CommonEditorPage* FiltrationTaskEditorForm::currentPage() const {
    return modeTabs_ ? page(viewOfTab(modeTabs_->currentIndex())) : nullptr;
}

int FiltrationTaskEditorForm::currentViewIndex() {
    return modeTabs_ ? viewOfTab(modeTabs_->currentIndex()) : -1;
}

void FiltrationTaskEditorForm::showView(int viewIndex) {
    const int tab = tabOfView(viewIndex);
    if (tab != -1 && modeTabs_) modeTabs_->setCurrentIndex(tab);
}

bool FiltrationTaskEditorForm::isCurrentPage(const CommonEditorPage* p) {
    return p && p == currentPage();
}

ZoomView* FiltrationTaskEditorForm::currentZoomView() {
    CommonEditorPage* p = currentPage();
    return p ? p->zoomView() : nullptr;
}

bool FiltrationTaskEditorForm::currentFrameHoldsData() const {
    return task() && task()->workingImage().holdsPixels();
}

bool FiltrationTaskEditorForm::profileReady() const {
    return task() && task()->profile().ready != 0;
}

// The old page's view is remembered and unwired before the new page is wired. The new page paints
// nothing until the posted page-shown event turns its updates back on. When the frame has data,
// the scroll position is copied from the old view.
void FiltrationTaskEditorForm::onModeTabsCurrentChanged(int newIndex) {
    CommonEditorPage* oldPage = page(viewOfTab(previousTab_));
    CommonEditorPage* newPage = currentPage();
    if (oldPage) previousZoomView = oldPage->zoomView();
    if (newPage) newPage->setUpdatesEnabled(false);
    connectPage(oldPage, false);
    connectPage(newPage, true);
    if (newPage && oldPage) newPage->setLevelAdjustment(oldPage->levelAdjustment());
    ZoomView* view = newPage ? newPage->zoomView() : nullptr;
    if (view && currentFrameHoldsData() && previousZoomView && previousZoomView != view) {
        view->syncScrollFrom(previousZoomView, 0);
        ZoomView::postSyncEvent(view, 1, {});
    }
    if (navigatorPanel && view) {
        navigatorPanel->setZoomView(view);
        if (newPage->viewerMode() == 0) {
            view->scrollBarsForcedOff = navigatorPanel->isUnfolded();
            view->updateScrollBarPolicy();
        }
    }
    postEvent(this, gPageShownEvent);
    // This tab becomes the page to unwire on the next switch.
    previousTab_ = newIndex;
    if (view) view->setFocus();
    currentTab_ = modeTabs_->currentIndex();

    const int viewIndex = currentViewIndex();
    const ImageIO* working = task() ? &task()->workingImage() : nullptr;
    // The two format buttons work only on view 1. Scan type is locked for frame scan types 1 and
    // 2, and the input type needs a kDepth32f frame.
    scanTypeButton_->setEnabled(viewIndex == 1 && working && working->scanType != 1 &&
                                working->scanType != 2);
    gammaButton_->setEnabled(viewIndex == 1 && working && working->depthKind == kDepth32f);
    // Thumbnails mark the temporal range only on view 2.
    thumbsListView_->showTemporalRange = viewIndex == 2;
    thumbsListView_->viewport()->update();
    if (newPage)
        mainMenu->setMenuAvailable(mainMenu->viewerModeMenu,
                                   currentFrameHoldsData() && newPage->maxViewerModeGroup() > 0);
    if (newPage) onViewerModeChangedOnPage(newPage->viewerMode(), newPage->viewerLayout());
    Q_EMIT currentViewIndexChanged();
}

void FiltrationTaskEditorForm::onZoomIndexChangedOnPage(int zoomIndex) {
    mainMenu->zoomMenu->setCurrentAction(zoomIndex, 0);
    // Zoom in is disabled at the last step and zoom out at step 0.
    mainMenu->zoomInAction->setEnabled(zoomIndex < ZoomView::zoomStepCount() - 1);
    mainMenu->zoomOutAction->setEnabled(zoomIndex > 0);
}

void FiltrationTaskEditorForm::onZoomIndexChangedInMainMenu(int zoomIndex) {
    // Pages already at the index are left alone.
    for (CommonEditorPage* p : pages_)
        if (p && p->zoomView() && p->zoomView()->zoomIndex != zoomIndex) p->zoomView()->changeZoom(zoomIndex);
}

void FiltrationTaskEditorForm::onViewerModeChangedOnPage(int viewerMode, int viewerLayout) {
    ActionsMenu* menu = mainMenu->viewerModeMenu;
    // Blocked so the menu does not report the change back; the pages are then updated directly.
    const QSignalBlocker blocker(menu);
    menu->setCurrentAction(viewerMode, 0);
    menu->setCurrentAction(viewerLayout, 1);
    onViewerModeChangedInMainMenu(viewerMode, viewerLayout);
}

// Only the current page takes the new mode; every page takes the new layout and keeps its own
// mode.
void FiltrationTaskEditorForm::onViewerModeChangedInMainMenu(int viewerMode, int viewerLayout) {
    CommonEditorPage* current = currentPage();
    for (CommonEditorPage* p : pages_) {
        if (!p) continue;
        if (p == current)
            p->setViewerMode(viewerMode, viewerLayout);
        else
            p->setViewerMode(p->viewerMode(), viewerLayout);
    }
    if (navigatorPanel && current && current->zoomView()) navigatorPanel->setZoomView(current->zoomView());
}

void FiltrationTaskEditorForm::onNextLayout() {
    // Layouts cycle through 0, 1 and 2: next from 2 goes to 0, previous from 0 goes to (0 + 2) % 3
    // = 2.
    if (CommonEditorPage* p = currentPage())
        mainMenu->viewerModeMenu->setCurrentAction((p->viewerLayout() + 1) % 3, 1);
}

void FiltrationTaskEditorForm::onPrevLayout() {
    if (CommonEditorPage* p = currentPage())
        mainMenu->viewerModeMenu->setCurrentAction((p->viewerLayout() + 2) % 3, 1);
}

void FiltrationTaskEditorForm::onStylistStyleChanged() {
    // Colour theme 1 takes the white gamma icon.
    if (constructionFlags() & ShowInputDataTypeControl)
        gammaButton_->setIcon(icon(appOptions && appOptions->colorTheme == 1
                                       ? QStringLiteral("GammaWhite.png")
                                       : QStringLiteral("Gamma.png")));
    // The font is set to normal weight and then back to bold, so the tab widget gets a real font
    // change after the style change.
    QFont font = modeTabs_->font();
    font.setWeight(50);
    modeTabs_->setFont(font);
    font.setWeight(75);
    modeTabs_->setFont(font);
}

// ---- Task, title and controls ----

void FiltrationTaskEditorForm::setTask(ZITask* newTask) {
    if (!newTask) return; // a window always edits a task
    // An unbuilt window stores the task but wires nothing.
    if (!built_) {
        BaseFiltrationTaskEditorForm::setTask(newTask);
        return;
    }
    if (ZITask* old = task()) {
        // A running job on the old task is stopped before that task is unwired.
        if (old->jobThread() && old->currentJobCode() != 0) old->stopJob(true);
        connectTask(old, false);
    }
    BaseFiltrationTaskEditorForm::setTask(newTask);
    if (newTask) {
        connectTask(newTask, true);
        takeFormatFromFrames();
    }
}

// Built as an optional source name, then the program name, version, bitness and what it runs on,
// e.g. "(64-bit; using 8 CPU cores and 1 GPU)", or only the GPUs when useOnlyGPU is set. The
// suffix appears only while its value is negative, and a global processing skip adds a note.
QString FiltrationTaskEditorForm::composeWindowTitle() {
    QString title;
    if (task() && task()->workingImage().holdsPixels()) {
        const QString name = task()->sourceName(false);
        if (!name.isEmpty()) title += name + QStringLiteral(" - ");
    }
    title += QStringLiteral("Zephra Video ") + programVersionString() + QStringLiteral(" plug-in");
    const int threads = appOptions ? appOptions->numThreads : 1;
    const int gpus = appOptions ? appOptions->gpuSettings.enabledDeviceCount : 0;
    const bool onlyGpu = appOptions && appOptions->gpuSettings.useOnlyGPU;
    QString using_ =
        countText(tr("%n CPU core(s)", nullptr, threads), threads, "%1 CPU core", "%1 CPU cores");
    if (gpus > 0) {
        const QString gpuPart = countText(tr("%n GPU(s)", nullptr, gpus), gpus, "%1 GPU", "%1 GPUs");
        using_ = onlyGpu ? gpuPart : using_ + QStringLiteral(" and ") + gpuPart;
    }
    title += QStringLiteral(" (64-bit; using ") + using_ + QStringLiteral(")");
    if (!titleSuffix_.isEmpty() && titleSuffixValue_ < 0) title += QStringLiteral(" - ") + titleSuffix_;
    if (pluginGloballyDisabled.load()) title += QStringLiteral(" (processing skipped)");
    return title;
}

void FiltrationTaskEditorForm::setTitleSuffix(const QString& text, int value) {
    titleSuffix_ = text;
    titleSuffixValue_ = value;
    const QString title = composeWindowTitle();
    // The title is set only when it changed.
    if (title != windowTitle()) setWindowTitle(title);
}

// Every source change clears the title suffix. For a main-image change with data, window-to-frame
// fitting (auto zoom off) fits without zooming in, and auto zoom fits freely. While the first view
// is pending, the fit is posted instead of done at once.
void FiltrationTaskEditorForm::emitSrcImageChanged(bool mainImageChanged) {
    BaseFiltrationTaskEditorForm::emitSrcImageChanged(mainImageChanged);
    if (!built_) return;
    setTitleSuffix(QString(), -1);
    if (!mainImageChanged || !currentFrameHoldsData() || !appOptions) return;
    const bool fitWindow = appOptions->fitWindowToFrame && !appOptions->autoZoomToFit;
    if (!appOptions->autoZoomToFit && !fitWindow) return;
    if (pendingInitialView)
        postEvent(this, fitWindow ? gZoomFitNoEnlargeEvent : gZoomFitEvent);
    else
        fitCurrentView(!fitWindow);
}

void FiltrationTaskEditorForm::fitCurrentView(bool allowZoomIn) {
    if (ZoomView* view = currentZoomView()) view->zoomFit(allowZoomIn);
}

// Tabs, menu and Cancel stay live when there is no job thread or the job is a filtering one; any
// other job disables them. Apply also needs frame data and a ready profile.
void FiltrationTaskEditorForm::updateControlsState() {
    if (!built_ || !task()) {
        BaseFiltrationTaskEditorForm::updateControlsState();
        return;
    }
    const bool ready = profileReady();
    const bool frameData = currentFrameHoldsData();
    const int32_t code = task()->currentJobCode();
    const bool live = !task()->jobThread() || code == ZEThread::FilterAll || code == ZEThread::Filter;

    for (CommonEditorPage* p : pages_)
        if (p) p->setControlsEnabled(CommonEditorPage::ViewerToolbarPart, frameData);

    if (live) {
        if (!modeTabs_->isEnabled()) {
            modeTabs_->setEnabled(true);
            modeTabs_->tabBar()->hide();
            modeTabs_->tabBar()->show();
            // Once the tabs are enabled again, the current view gets the focus back.
            if (ZoomView* view = currentZoomView()) view->setFocus();
        }
        QVector<bool> enabled(modeTabs_->count());
        for (int tab = 0; tab < enabled.size(); ++tab) enabled[tab] = modeTabs_->isTabEnabled(tab);
        for (int view = 1; view < kViewCount; ++view) {
            const int tab = tabOfView(view);
            // View 1 needs only frame data; every later view also needs a ready profile. Tabs
            // without a view keep their present state.
            if (tab != -1) enabled[tab] = frameData && (view == 1 || ready);
        }
        // A current tab that goes off gives way to the nearest enabled tab on its left, if any;
        // otherwise it stays current (the tab bar itself would move to the right).
        const int current = modeTabs_->currentIndex();
        if (current >= 0 && !enabled[current]) {
            for (int left = current - 1; left >= 0; --left)
                if (enabled[left]) {
                    modeTabs_->setCurrentIndex(left);
                    break;
                }
        }
        // Tabs are enabled first and disabled afterwards with the tab bar's signals blocked, and
        // the saved current index is then set back. Disabling the current tab therefore cannot
        // move the selection or emit a change.
        for (int tab = 0; tab < enabled.size(); ++tab)
            if (enabled[tab]) modeTabs_->setTabEnabled(tab, true);
        {
            const int keep = modeTabs_->currentIndex();
            const QSignalBlocker quiet(modeTabs_->tabBar());
            for (int tab = 0; tab < enabled.size(); ++tab)
                if (!enabled[tab]) modeTabs_->setTabEnabled(tab, false);
            modeTabs_->tabBar()->setCurrentIndex(keep);
        }
    } else {
        modeTabs_->setEnabled(false);
    }
    mainMenu->setEnabled(live);
    const bool canApply = live && frameData && ready;
    applyButton_->setEnabled(canApply);
    mainMenu->applyAction->setEnabled(canApply);
    cancelButton_->setEnabled(live);
    BaseFiltrationTaskEditorForm::updateControlsState();
}

void FiltrationTaskEditorForm::updateMainMenuItemsState() {
    if (mainMenu) mainMenu->updateItemsState();
}

void FiltrationTaskEditorForm::onPresetVariantIndexChanged(ZITask* t) {
    if (!t) return;
    // With fewer than two variants the button reads plain Apply. Otherwise the text carries the
    // variant's number tag, e.g. "Apply (2)" when numberTag gives "2", and the tool tip carries
    // its lower-cased caption.
    if (t->variantCount() < 2) {
        applyButton_->setText(tr("Apply%1").arg(QString()));
        applyButton_->setToolTip(tr("Apply changed filter settings%1and return").arg(QStringLiteral(" ")));
        return;
    }
    PresetVariant& variant = t->currentVariant();
    applyButton_->setText(
        tr("Apply%1").arg(QStringLiteral(" (") + variant.numberTag() + QStringLiteral(")")));
    applyButton_->setToolTip(
        tr("Apply changed filter settings%1and return")
            .arg(QStringLiteral(" (") + variant.caption(false).toLower() + QStringLiteral(") ")));
}

void FiltrationTaskEditorForm::setEditorMode(int mode) {
    BaseFiltrationTaskEditorForm::setEditorMode(mode);
    if (!built_) return;
    mainMenu->hide();
    // Mode 1 is titled advanced and any other mode beginner, and the matching mode action is
    // checked.
    mainMenu->modeMenu->setTitle(mode == 1 ? tr("&Advanced Mode") : tr("&Beginner Mode"));
    (mode == 1 ? mainMenu->advancedModeAction : mainMenu->beginnerModeAction)->setChecked(true);
    mainMenu->show();
    // Controls are refreshed only when a task exists.
    if (task()) updateControlsState();
}

void FiltrationTaskEditorForm::setAlwaysAskScanType(bool ask) {
    alwaysAskScanType_ = ask;
}

int FiltrationTaskEditorForm::estimatedFrameRatePercent() {
    if (!thumbsModel_) return 100;
    // The model answers in per cent already.
    return static_cast<int>(
        thumbsModel_->data(thumbsModel_->index(0), FrameThumbsModel::RepeatMeasureRole).toDouble());
}

int FiltrationTaskEditorForm::requiredRadiusForDustAndScratches(const FilterSettings& settings) {
    if (!task()) return 1;
    // The per cent value becomes a factor, e.g. 50 gives 0.5, and the result is truncated to an
    // int. Without a task the radius is 1.
    return static_cast<int>(slowShutterDustFactor(settings, estimatedFrameRatePercent() / 100.0f));
}

int FiltrationTaskEditorForm::requiredRadiusForSlowShutter(const FilterSettings& settings) {
    if (!task()) return 1;
    return static_cast<int>(slowShutterFactor(settings, estimatedFrameRatePercent() / 100.0f));
}

int FiltrationTaskEditorForm::sidePanelGlobalLeft() {
    CommonEditorPage* p = currentPage();
    if (!p || !p->sidePanelContainer()) return 0;
    return p->sidePanelContainer()->mapToGlobal(QPoint(0, 0)).x();
}

void FiltrationTaskEditorForm::adjustToDpi(bool resizeSelf) {
    BaseFiltrationTaskEditorForm::adjustToDpi(resizeSelf);
    if (!built_) return;
    int width = 0;
    QList<QWidget*> rows;
    for (CommonEditorPage* p : pages_)
        if (p && p->pageToolbar())
            if (QWidget* row = p->pageToolbar()->primaryWidget()) rows << row;
    // The first pass takes one width over the primary rows of all page toolbars, and the second
    // lays out each row with it, so buttons on different pages share one width.
    for (QWidget* row : rows) widestPushButtonWidth(row, width, this);
    for (QWidget* row : rows) arrangePushButtonsInRow(row, width, this);
}

// ---- Navigator ----

void FiltrationTaskEditorForm::toggleNavigator() {
    if (navigatorPanel) navigatorPanel->setUnfolded(!navigatorPanel->isUnfolded());
}

void FiltrationTaskEditorForm::onNavigatorPositionChangedFromMenu() {
    // Top-left checked gives position 0, otherwise 1. The navigator is then placed again, and
    // while it is folded the current page is hidden and shown again.
    NavigatorSidePanel::setNavigatorPosition(mainMenu->topLeftCornerAction->isChecked() ? 0 : 1);
    if (!navigatorPanel) return;
    navigatorPanel->placeInParent(navigatorPanel->width(), navigatorPanel->height());
    if (!navigatorPanel->isUnfolded())
        if (CommonEditorPage* p = currentPage()) {
            p->hide();
            p->show();
        }
}

void FiltrationTaskEditorForm::onNavigatorPositionChangedFromNavigator() {
    if (NavigatorSidePanel::navigatorPosition() == NavigatorSidePanel::kBottomLeft)
        mainMenu->bottomLeftCornerAction->setChecked(true);
    else
        mainMenu->topLeftCornerAction->setChecked(true);
}

void FiltrationTaskEditorForm::onNavigatorUnfoldStateChanged() {
    mainMenu->showNavigatorAction->setChecked(navigatorPanel->isUnfolded());
    CommonEditorPage* p = currentPage();
    // In viewer mode 0 the view's scroll bars are forced off while the navigator is unfolded.
    if (p && p->viewerMode() == 0 && p->zoomView()) {
        p->zoomView()->scrollBarsForcedOff = navigatorPanel->isUnfolded();
        p->zoomView()->updateScrollBarPolicy();
    }
}

// ---- Apply, cancel, keys ----

void FiltrationTaskEditorForm::applyPlugin() {
    if (!isAlive()) return;
    QPointer<FiltrationTaskEditorForm> self(this);
    const bool assistUsed = isTuningAssistUsed();
    // Nothing is applied while the tuning assist is in use.
    if (!self || !isAlive() || assistUsed) return;
    // accepted is raised before close() is called.
    if (task()) task()->accepted = true;
    // A vetoed close leaves the window open: nothing is accepted until it really closes.
    if (!close() && self && task()) task()->accepted = false;
}

void FiltrationTaskEditorForm::applyPluginDelayed() {
    // applyPlugin runs from a timer after kMenuApplyDelayMs, not inside the menu action's trigger.
    QTimer::singleShot(kMenuApplyDelayMs, this, &FiltrationTaskEditorForm::applyPlugin);
}

void FiltrationTaskEditorForm::cancelPlugin() {
    close();
}

void FiltrationTaskEditorForm::onFormClosed() {
    closed_ = true;
}

void FiltrationTaskEditorForm::keyPressEvent(QKeyEvent* event) {
    // Escape and Return or Enter without modifiers act as Cancel and Apply when those buttons are
    // enabled. Every other key, and these when the buttons are off, goes to the current view.
    if (built_ && (event->modifiers() &
                   (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0) {
        const int key = event->key();
        if (key == Qt::Key_Escape && cancelButton_->isEnabled()) {
            close();
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && applyButton_->isEnabled()) {
            applyPlugin();
            return;
        }
    }
    forwardKeyToView(event);
}

void FiltrationTaskEditorForm::keyReleaseEvent(QKeyEvent* event) {
    forwardKeyToView(event);
}

void FiltrationTaskEditorForm::forwardKeyToView(QKeyEvent* event) {
    // A key the view leaves alone comes back up to the window: it stops here.
    ZoomView* view = currentZoomView();
    if (!view || forwardingKey_) {
        event->ignore();
        return;
    }
    forwardingKey_ = true;
    QCoreApplication::sendEvent(view, event);
    forwardingKey_ = false;
}

void FiltrationTaskEditorForm::dragEnterEvent(QDragEnterEvent* event) {
    // Only drags that carry a URI list are accepted.
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) event->acceptProposedAction();
}

void FiltrationTaskEditorForm::onFreqImageAllocateFailed() {
    if (!isAlive()) return;
    QPointer<FiltrationTaskEditorForm> self(this);
    // The question is modal, so the window may be gone when it returns; the page retries its
    // viewer mode only after that check and a Retry answer.
    const int answer = showConfirmation(
        u"Zephra Video failed to allocate memory required to switch to a frequency viewer mode.\n\n"
        u"Should Zephra Video retry the attempt?",
        QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry);
    if (!self || !isAlive()) return;
    if (answer == QMessageBox::Retry)
        if (CommonEditorPage* p = currentPage()) p->retryViewerMode();
}
