/*
 * Forms one page of a filtration-task editor window. The page holds a viewer frame with a main
 * ZoomView (or, in split modes, that view plus three more in a grid), a viewer toolbar, an
 * optional page toolbar, and a side panel chosen by editor mode. The constructor builds only the
 * empty widget tree; connectSignals then attaches the page to its window once and creates views
 * and toolbars, after which the window's signals drive it. The viewer mode sets the split layout
 * and the frequency channel, whose image is requested from the task's FreqImage by a posted event
 * and returned through its signals. The page also paints the navigator handle and handles clicks
 * on it.
 */
#include "ui/editor/CommonEditorPage.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QQueue>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/Options.h"
#include "app/ZITask.h"
#include "core/ErrorReport.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/CommonToolbar.h"
#include "ui/editor/FiltrationTaskEditorForm.h"
#include "ui/viewers/NavigatorSidePanel.h"
#include "ui/viewers/ViewerGeometry.h"
#include "ui/viewers/ViewerModes.h"
#include "ui/viewers/ViewerToolbar.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/DialogHelpers.h"

namespace {

// This is the highest mode value setViewerMode accepts before the page's own limit from
// maxViewerModeGroup applies.
constexpr int kMaxPageViewerMode = 6;
constexpr int kSidePanelWidth = 295;
constexpr int kToolbarContainerHeight = 32;
constexpr int kViewsSpacing = 3;

// Event type for the deferred frequency-image request, shared by all pages. It stays 0 until
// registerEventTypeOnce sets it.
int freqRequestType = 0;

// Multiplies red, green and blue by their factors (truncating), alpha untouched.
QPixmap tinted(const QPixmap& source, double fr, double fg, double fb) {
    // A null pixmap comes back unchanged.
    if (source.isNull()) return source;
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            // Example: factors 1, 0.5 and 0.25 turn a grey pixel (200,200,200) into (200,100,50).
            // The conversion to ARGB32 is what lets each scanLine be read as a row of QRgb.
            row[x] = qRgba(int(qRed(p) * fr), int(qGreen(p) * fg), int(qBlue(p) * fb), qAlpha(p));
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    // The source's device-pixel ratio is carried over, so the tinted copy draws at the same
    // logical size.
    result.setDevicePixelRatio(source.devicePixelRatio());
    return result;
}

// Draws a pixmap at its pixel size, whatever its device-pixel ratio.
void drawPixels(QPainter& painter, int x, int y, const QPixmap& pm, const QRect& source) {
    // The destination rectangle has the source rectangle's size, so nothing is scaled: a 20x100
    // source region fills 20x100 pixels of the target.
    painter.drawPixmap(QRect(x, y, source.width(), source.height()), pm, source);
}

} // namespace

// ---- Construction ----

CommonEditorPage::CommonEditorPage(QWidget* parent) : QWidget(parent), DPICapable(this) {
    // buildForm runs first because the connections below need ui_.viewerFrame. The side-button
    // tinting also reads that frame's palette, so it runs last.
    buildForm();
    registerEventTypeOnce(freqRequestType);
    // The bare viewer frame can also carry the navigator handle, so it is painted and clicked the
    // same way as a zoom view.
    connect(ui_.viewerFrame, &ViewerFrame::painted, this, &CommonEditorPage::drawSideButtons);
    connect(ui_.viewerFrame, &ViewerFrame::mousePressed, this, &CommonEditorPage::onSideButtonPressed);
    prepareSideButtonImages();
}

CommonEditorPage::~CommonEditorPage() {
    // The views may still point at the page's frequency image; they go first.
    for (int i = int(views.size()) - 1; i > 0; --i) delete views[i];
    views.clear();
    delete mainView;
    mainView = nullptr;
}

void CommonEditorPage::buildForm() {
    setObjectName(QStringLiteral("commonEditorPage"));
    resize(617, 432);
    setWindowTitle(QStringLiteral("Form"));

    ui_.pageLayout = new QVBoxLayout(this);
    ui_.pageLayout->setContentsMargins(0, 0, 0, 0);
    ui_.pageLayout->setSpacing(0);

    ui_.topLineWidget = new QWidget(this);
    ui_.topLineWidget->setObjectName(QStringLiteral("topLineWidget"));
    // A fixed band three pixels high holds a two-pixel sunken line between the window above and
    // the page body.
    ui_.topLineWidget->setFixedHeight(3);
    auto* topLayout = new QVBoxLayout(ui_.topLineWidget);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    ui_.topLine = new QFrame(ui_.topLineWidget);
    ui_.topLine->setObjectName(QStringLiteral("topLine"));
    ui_.topLine->setFrameShape(QFrame::HLine);
    ui_.topLine->setFrameShadow(QFrame::Sunken);
    ui_.topLine->setFixedHeight(2);
    topLayout->addWidget(ui_.topLine);
    ui_.pageLayout->addWidget(ui_.topLineWidget);

    ui_.bodyWidget = new QWidget(this);
    ui_.bodyWidget->setObjectName(QStringLiteral("bodyWidget"));
    ui_.bodyWidget->setAutoFillBackground(true);
    auto* bodyLayout = new QHBoxLayout(ui_.bodyWidget);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    // Stretch 1 gives the body all the height left after the top line.
    ui_.pageLayout->addWidget(ui_.bodyWidget, 1);

    ui_.leftColumnWidget = new QWidget(ui_.bodyWidget);
    ui_.leftColumnWidget->setObjectName(QStringLiteral("leftColumnWidget"));
    auto* leftLayout = new QVBoxLayout(ui_.leftColumnWidget);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    bodyLayout->addWidget(ui_.leftColumnWidget, 1);

    ui_.toolbarContainerWidget = new QWidget(ui_.leftColumnWidget);
    ui_.toolbarContainerWidget->setObjectName(QStringLiteral("toolbarContainerWidget"));
    // Fixed-height slot for the page toolbar, which connectSignals places here if the page has
    // one.
    ui_.toolbarContainerWidget->setFixedHeight(kToolbarContainerHeight);
    leftLayout->addWidget(ui_.toolbarContainerWidget);

    ui_.viewerFrame = new ViewerFrame(ui_.leftColumnWidget);
    ui_.viewerFrame->setObjectName(QStringLiteral("viewerFrame"));
    ui_.viewerFrame->setFrameShape(QFrame::Box);
    ui_.viewerFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    leftLayout->addWidget(ui_.viewerFrame, 1);

    ui_.sidePanelContainerWidget = new QWidget(ui_.bodyWidget);
    ui_.sidePanelContainerWidget->setObjectName(QStringLiteral("sidePanelContainerWidget"));
    // Whichever side panel embedSidePanelAccordingToEditorMode swaps in gets this fixed width.
    ui_.sidePanelContainerWidget->setFixedWidth(kSidePanelWidth);
    bodyLayout->addWidget(ui_.sidePanelContainerWidget);
}

void CommonEditorPage::prepareSideButtonImages() {
    const QPalette& palette = ui_.viewerFrame->palette();
    // The colour taken from the window brush sets the tint. Dividing by its largest channel keeps
    // that channel at factor 1: window (240,240,240) gives 1, 1, 1, and the images stay as drawn.
    // An all-black colour gives m = 0, and all factors fall back to 1.
    const QColor color = averageBrushColor(palette.brush(palette.currentColorGroup(), QPalette::Window));
    const int m = std::max({color.red(), color.green(), color.blue()});
    const double fr = m ? double(color.red()) / m : 1.0;
    const double fg = m ? double(color.green()) / m : 1.0;
    const double fb = m ? double(color.blue()) / m : 1.0;
    static const char* const kNames[4] = {"ShowNavigatorL.png", "ShowNavigatorFillerL.png",
                                          "ShowNavigatorTopL.png", "ShowNavigatorBottomL.png"};
    // The index order matters: sideButtonStrip reads 0 as the button, 1 as the filler, 2 as the
    // top cap and 3 as the bottom cap.
    for (int i = 0; i < 4; ++i) sideButtonImages[i] = tinted(pixmap(QLatin1String(kNames[i])), fr, fg, fb);
}

int CommonEditorPage::freqImageRequestEventType() {
    // Registration also happens here, so the type is valid even if requested before any page has
    // been built.
    registerEventTypeOnce(freqRequestType);
    return freqRequestType;
}

// ---- Task and frame ----

ZITask* CommonEditorPage::task() const {
    // Every task and frame accessor below yields null or false until connectSignals has set form.
    return form ? form->task() : nullptr;
}

ImageIO* CommonEditorPage::currentFrame() const {
    ZITask* t = task();
    return t ? t->frame(t->currentFrameIndex()) : nullptr;
}

bool CommonEditorPage::currentFrameHoldsData() const {
    ImageIO* frame = currentFrame();
    return frame && frame->holdsPixels();
}

bool CommonEditorPage::currentFrameIsMono() const {
    ImageIO* frame = currentFrame();
    // Mono is read only from a frame that holds pixels; an empty frame counts as not mono.
    return frame && frame->holdsPixels() && frame->mono;
}

MainMenu* CommonEditorPage::editorMainMenu() const {
    auto* window = dynamic_cast<FiltrationTaskEditorForm*>(form);
    return window ? window->menu() : nullptr;
}

bool CommonEditorPage::isCurrentPage() const {
    return form && form->isCurrentPage(this);
}

FreqImage* CommonEditorPage::taskFreqImage(ZITask* t) const {
    return t ? dynamic_cast<FreqImage*>(&t->frequencyImage()) : nullptr;
}

NavigatorSidePanel* CommonEditorPage::navigatorPanel() const {
    if (!form) return nullptr;
    // A navigator that is a direct child of this page's viewer frame wins; otherwise any navigator
    // under the window is used.
    if (auto* panel = ui_.viewerFrame->findChild<NavigatorSidePanel*>(QString(), Qt::FindDirectChildrenOnly))
        return panel;
    return form->findChild<NavigatorSidePanel*>();
}

// ---- Virtual defaults ----

ZoomView* CommonEditorPage::createZoomView(int isMain) {
    // isMain 1 builds the main view and 0 a split view. An override may return null, and both
    // connectSignals and placeSplitViews cope with that.
    return new ZoomView(this, isMain != 0);
}

int CommonEditorPage::assistVariant() {
    // This value is also the FreqImage::Mode requested, and it is matched against in the frequency
    // handlers below.
    return 0;
}

// Returning false holds a delivered frequency image back from the main view; the image is still
// copied into freqImage.
bool CommonEditorPage::isViewUpToDate() {
    return true;
}

bool CommonEditorPage::isBackgroundCalculationRunning() {
    FreqImage* freq = taskFreqImage(task());
    return freq && freq->isCalculating();
}

int CommonEditorPage::maxViewerModeGroup() {
    // With 0, neither setViewerMode nor updateViewerModeMenus offers any mode group above 0.
    return 0;
}

bool CommonEditorPage::isSelectionAvailable() {
    return false;
}

bool CommonEditorPage::isPasteAvailable() {
    return false;
}

// Empty hooks: a page that does not override them saves no viewer settings and does nothing on
// copy or paste.
void CommonEditorPage::loadViewerSettings() {}
void CommonEditorPage::saveViewerSettings() {}
void CommonEditorPage::copy() {}
void CommonEditorPage::paste() {}
void CommonEditorPage::onAfterTaskChanged() {}
void CommonEditorPage::updateMenuItemsState() {}
void CommonEditorPage::zoomViewContextMenuRequested(const QPoint&) {}
void CommonEditorPage::onBGCalculationStatusChanged() {}

// ---- Wiring to the window ----

void CommonEditorPage::connectSignals(BaseFiltrationTaskEditorForm* editorForm) {
    // Runs only once: a second call, or a call with no window, does nothing, so the connections
    // below are never doubled.
    if (form || !editorForm) return;
    form = editorForm;
    connect(form, &BaseFiltrationTaskEditorForm::controlsStateChanged, this,
            &CommonEditorPage::updateMenuItemsState);
    connect(form, &BaseFiltrationTaskEditorForm::currentViewIndexChanged, this,
            &CommonEditorPage::onCurrentViewIndexChanged);
    connect(form, &BaseFiltrationTaskEditorForm::srcImageChanged, this, &CommonEditorPage::onSrcImageChanged);
    connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
            &CommonEditorPage::onEditorModeChanged);
    connect(form, &BaseFiltrationTaskEditorForm::editorModeChanged, this,
            &CommonEditorPage::embedSidePanelAccordingToEditorMode);
    connect(form, &BaseFiltrationTaskEditorForm::taskChanged, this, &CommonEditorPage::onTaskChanged);
    connect(form, &BaseFiltrationTaskEditorForm::afterTaskChanged, this,
            &CommonEditorPage::onAfterTaskChanged);
    connect(form, &BaseFiltrationTaskEditorForm::formClosed, this, &CommonEditorPage::onEditorFormClosed);
    // A window made with its task emits no taskChanged for it.
    attachFreqImage(form->task());

    // On failure the function returns before building the viewer toolbar, the views grid or the
    // side-panel layout, so the page stays without them.
    mainView = createZoomView(1);
    if (!mainView) {
        ShowErrorBox("Assertion failed!", "Failed to initialize GUI elements [1].", __func__, __LINE__, 0, 0);
        return;
    }
    connect(mainView, &ZoomView::painted, this, &CommonEditorPage::drawSideButtons, Qt::UniqueConnection);
    connect(mainView, &ZoomView::mousePressed, this, &CommonEditorPage::onSideButtonPressed,
            Qt::UniqueConnection);
    // Object names "0" to "3" match each view's index in views.
    mainView->setObjectName(QStringLiteral("0"));
    mainView->setLevelAdjustment(levelAdjustment_);

    viewerFrameLayout = new QVBoxLayout(ui_.viewerFrame);
    viewerFrameLayout->setContentsMargins(1, 1, 1, 1);
    viewerFrameLayout->setSpacing(0);
    viewerToolbar_ = new ViewerToolbar(ui_.viewerFrame);
    for (int i = 0; i < ZoomView::kZoomStepCount; ++i)
        viewerToolbar_->addZoomStep(i, ZoomView::zoomFactorAt(i), i == ZoomView::kDefaultZoomIndex);
    // The toolbar starts at the main view's zoom index; after that, each side follows the other
    // through the two connections below.
    viewerToolbar_->setZoomIndex(mainView->zoomIndex);
    viewerToolbar_->setLevelAdjustment(levelAdjustment_);
    viewerFrameLayout->addWidget(viewerToolbar_);
    connect(viewerToolbar_, &ViewerToolbar::zoomIndexChanged, mainView, &ZoomView::changeZoom);
    connect(mainView, &ZoomView::zoomIndexChanged, viewerToolbar_, &ViewerToolbar::setZoomIndex);
    connect(viewerToolbar_, &ViewerToolbar::zoomToFitTriggered, mainView, qOverload<>(&ZoomView::zoomFit));
    connect(viewerToolbar_, &ViewerToolbar::viewerModeChanged, this,
            qOverload<int, int>(&CommonEditorPage::setViewerMode));
    connect(this, &CommonEditorPage::viewerModeChanged, viewerToolbar_, &ViewerToolbar::setViewerMode);
    connect(this, &CommonEditorPage::viewerModeChanged, this, &CommonEditorPage::onViewerModeChanged);
    // setLevelAdjustment returns on an unchanged value, which ends the echo between the page and
    // the toolbar.
    connect(viewerToolbar_, &ViewerToolbar::levelAdjustmentChanged, this,
            &CommonEditorPage::setLevelAdjustment);
    connect(this, &CommonEditorPage::levelAdjustmentChanged, viewerToolbar_,
            &ViewerToolbar::setLevelAdjustment);
    connect(viewerToolbar_, &ViewerToolbar::needToSetFocusOnViewerArea, ui_.viewerFrame,
            qOverload<>(&QWidget::setFocus));
    viewerToolbar_->setEditorForm(form);
    viewerToolbar_->connectToForm();

    // Only panels assigned before this call are wired, and a null one is skipped. Each starts
    // hidden; embedding then shows the one for the current editor mode.
    for (CommonSidePanel* panel : {simpleSidePanel_, advancedSidePanel_}) {
        if (!panel) continue;
        panel->hide();
        panel->page = this;
        panel->connectFormSignals();
        connect(panel, &CommonSidePanel::switchToAdvancedModeRequested, this,
                &CommonEditorPage::onSwitchToAdvancedModeRequested);
    }

    sidePanelLayout = new QVBoxLayout(ui_.sidePanelContainerWidget);
    sidePanelLayout->setContentsMargins(2, 0, 3, 0);
    sidePanelLayout->setSpacing(0);
    // editorModeChanged is already connected to this slot, but the slot returns early while
    // sidePanelLayout is null. The call therefore comes right after the layout is made.
    embedSidePanelAccordingToEditorMode();

    if (pageToolbar_) {
        auto* toolbarLayout = new QHBoxLayout(ui_.toolbarContainerWidget);
        toolbarLayout->setContentsMargins(0, 0, 0, 0);
        toolbarLayout->setSpacing(0);
        toolbarLayout->addWidget(pageToolbar_);
        pageToolbar_->page = this;
        pageToolbar_->connectFormSignals();
    }

    // Check boxes take the focus by Tab as well as by click.
    QQueue<QWidget*> pending;
    pending.enqueue(this);
    while (!pending.isEmpty()) {
        // Searches all descendants breadth-first; a check box's own children are not searched.
        QWidget* widget = pending.dequeue();
        for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (auto* box = qobject_cast<QCheckBox*>(child))
                box->setFocusPolicy(Qt::StrongFocus);
            else
                pending.enqueue(child);
        }
    }

    // skipCurrentModeCheck is true because the stored mode has not changed, yet the grid and the
    // views still have to be built.
    setViewerMode(viewerMode_, viewerLayout_, true);
}

void CommonEditorPage::attachFreqImage(ZITask* t) {
    FreqImage* freq = taskFreqImage(t);
    // All of the old image's signals to this page are cut unless it is the same image.
    // Qt::UniqueConnection then keeps a reattached image from getting second connections.
    if (connectedFreqImage && connectedFreqImage != freq)
        disconnect(connectedFreqImage, nullptr, this, nullptr);
    connectedFreqImage = freq;
    // A task without a frequency image leaves the page attached to none.
    if (!freq) return;
    connect(freq, &FreqImage::freqImageChanged, this, &CommonEditorPage::onSrcFreqImageChanged,
            Qt::UniqueConnection);
    connect(freq, &FreqImage::inProgressChanged, this, &CommonEditorPage::onBGCalculationStatusChanged,
            Qt::UniqueConnection);
    connect(freq, &FreqImage::allocateFailed, this, &CommonEditorPage::onFreqImageAllocateFailed,
            Qt::UniqueConnection);
    connect(freq, &FreqImage::beforeRelease, this, &CommonEditorPage::onFreqImageBeforeRelease,
            Qt::UniqueConnection);
}

void CommonEditorPage::setMainViewerModeMenu(ActionsMenu* menu) {
    mainViewerModeMenu_ = menu;
}

CommonSidePanel* CommonEditorPage::embeddedSidePanel() const {
    if (!sidePanelLayout || sidePanelLayout->count() == 0) return nullptr;
    // Takes the layout's first item, which is the one embedSidePanelAccordingToEditorMode adds.
    return qobject_cast<CommonSidePanel*>(sidePanelLayout->itemAt(0)->widget());
}

void CommonEditorPage::embedSidePanelAccordingToEditorMode() {
    if (!sidePanelLayout) return;
    CommonSidePanel* wanted =
        advancedSidePanel_ && form && form->editorMode() == 1 ? advancedSidePanel_ : simpleSidePanel_;
    CommonSidePanel* present = embeddedSidePanel();
    if (present == wanted) return;
    QWidget* container = ui_.sidePanelContainerWidget;
    // Updates stay off during the swap, so the container is not painted between the removal and
    // the insertion.
    container->setUpdatesEnabled(false);
    if (present) {
        present->hide();
        sidePanelLayout->removeWidget(present);
    }
    if (wanted) {
        sidePanelLayout->addWidget(wanted);
        wanted->show();
    }
    container->setUpdatesEnabled(true);
}

void CommonEditorPage::onSwitchToAdvancedModeRequested() {
    if (form) form->setEditorMode(1);
}

void CommonEditorPage::setControlsEnabled(int parts, bool enabled) {
    // parts is a bit mask: PageToolbarPart | SidePanelsPart touches the page toolbar and both side
    // panels and leaves the views and the viewer toolbar as they are.
    if ((parts & PageToolbarPart) && pageToolbar_) pageToolbar_->setEnabled(enabled);
    if ((parts & MainViewPart) && mainView) mainView->setEnabled(enabled);
    if ((parts & ViewerToolbarPart) && viewerToolbar_) viewerToolbar_->setEnabled(enabled);
    if (parts & SidePanelsPart) {
        if (simpleSidePanel_) simpleSidePanel_->setEnabled(enabled);
        if (advancedSidePanel_) advancedSidePanel_->setEnabled(enabled);
    }
}

void CommonEditorPage::setLevelAdjustment(int level) {
    // Clamped to 0..100, so 130 becomes 100 and -5 becomes 0.
    level = std::clamp(level, 0, 100);
    if (level == levelAdjustment_) return;
    levelAdjustment_ = level;
    if (mainView) mainView->setLevelAdjustment(level);
    Q_EMIT levelAdjustmentChanged(level);
}

// ---- Viewer mode and layout ----

int CommonEditorPage::freqChannelOfMode(int mode) {
    switch (mode) {
    case AssistMode:
        return FreqImage::Assist;
    case YFreqMode:
        return FreqImage::Y;
    case CrFreqMode:
        return FreqImage::Cr;
    case CbFreqMode:
        return FreqImage::Cb;
    default:
        // Every other mode, Normal included, needs no frequency image; requestFreqImage and the
        // frequency handlers rely on this value.
        return FreqImage::NoChannel;
    }
}

SyncOptions CommonEditorPage::linkOptions(int layout, int i, int j) {
    SyncOptions options;
    // i is the view the link belongs to, j the view it links to, and 0 is the main view. Only the
    // main view passes images on. Scrolling goes by value in 2x2, and in the other layouts only
    // between two side views: with i=1, j=2 it does, with i=0, j=1 it does not. The resize
    // exception applies toward the main view outside 2x2. Mouse following without a selection goes
    // out only from the main view outside 2x2.
    options.syncImages = i == 0;
    options.scrollByValues = layout == Layout2x2 || (i == 0) == (j == 0);
    options.alwaysSyncScroll = false;
    options.syncScrollUnlessResizing = layout == Layout2x2 || j != 0;
    options.followMouseWithoutSelection = layout != Layout2x2 && i == 0;
    options.syncProgress = false;
    return options;
}

void CommonEditorPage::setViewerMode(int mode) {
    setViewerMode(mode, -1, false);
}

void CommonEditorPage::setViewerMode(int mode, int layout) {
    setViewerMode(mode, layout, false);
}

void CommonEditorPage::retryViewerMode() {
    // Reapplies the mode and layout last asked for. onFreqImageAllocateFailed keeps these when it
    // falls back to Normal.
    setViewerMode(requestedViewerMode_, requestedViewerLayout_, false);
}

void CommonEditorPage::setViewerMode(int mode, int layout, Bool skipCurrentModeCheck) {
    // A layout out of range keeps the current one.
    if (layout < 0 || layout >= kViewerLayoutCount) layout = viewerLayout_;
    const int maxGroup = maxViewerModeGroup();
    // A mode out of range or above the page's limit is replaced by the current mode. That mode
    // then falls to Normal if it too is above the limit, or if a mono frame asks for anything
    // other than Assist or Y frequency; a mono frame in CrFreqMode, for instance, shows Normal.
    if (mode < 0 || mode > kMaxPageViewerMode || mode > maxGroup) mode = viewerMode_;
    if (mode != NormalMode &&
        (mode > maxGroup || (currentFrameIsMono() && mode != AssistMode && mode != YFreqMode)))
        mode = NormalMode;

    const bool split = mode != NormalMode;
    // The layout choices and menu groups 1 and 2 are set before the early return, so they follow
    // the result even when the mode stays the same.
    if (viewerToolbar_) viewerToolbar_->setLayoutGroupEnabled(split);
    if (mainViewerModeMenu_ && isCurrentPage()) {
        mainViewerModeMenu_->setGroupEnabled(1, split);
        mainViewerModeMenu_->setGroupEnabled(2, split);
    }

    if (mode == viewerMode_ && layout == viewerLayout_ && !skipCurrentModeCheck) return;
    const int oldMode = viewerMode_;
    const int oldLayout = viewerLayout_;
    requestedViewerMode_ = viewerMode_ = mode;
    requestedViewerLayout_ = viewerLayout_ = layout;

    if (mainView) {
        // Switching between two split modes in the same layout with all four views present only
        // retunes views 1 to 3. Any other change rebuilds the views.
        if (oldMode != NormalMode && split && oldMode != mode && oldLayout == layout && views.size() == 4) {
            for (int i = 1; i < 4; ++i)
                views[i]->setViewerMode(viewModeForSplitView(mode, layout, i), assistVariant());
        } else {
            rebuildViews();
        }
    }
    // Emitted even without a main view; the toolbar and onViewerModeChanged both follow this
    // signal.
    Q_EMIT viewerModeChanged(viewerMode_, viewerLayout_);
}

void CommonEditorPage::rebuildViews() {
    // Frame updates stay off while the views are torn down and regrouped.
    ui_.viewerFrame->setUpdatesEnabled(false);

    mainView->linkedViews.clear();
    for (ZoomView* view : std::as_const(views)) {
        view->linkedViews.clear();
        if (view == mainView) continue;
        view->disconnect(this);
        if (viewerToolbar_) view->disconnect(viewerToolbar_);
        view->hide();
        if (viewsGrid) viewsGrid->removeWidget(view);
        // Old split views go by deleteLater, so they live on until the event loop runs. Their
        // connections to this page and the toolbar are cut first, so they send nothing more here.
        view->deleteLater();
    }
    views.clear();
    if (viewsGrid) {
        viewsGrid->removeWidget(mainView);
        viewerFrameLayout->removeItem(viewsGrid);
        delete viewsGrid;
        viewsGrid = nullptr;
    }
    if (viewerToolbar_)
        disconnect(mainView, &ZoomView::mouseCoordsChanged, viewerToolbar_,
                   &ViewerToolbar::updateCoordsOrSize);
    disconnect(mainView, &QWidget::customContextMenuRequested, this,
               &CommonEditorPage::zoomViewContextMenuRequested);

    viewsGrid = new QGridLayout();
    viewsGrid->setSpacing(kViewsSpacing);
    viewerFrameLayout->setContentsMargins(1, 1, 1, 1);
    viewerFrameLayout->setSpacing(0);
    viewerFrameLayout->insertLayout(0, viewsGrid, 1);
    // Each view's syncHold is raised before the view is placed; placeSplitViews lowers it again
    // for any view it discards.
    ++mainView->syncHold;

    views.append(mainView);
    if (viewerMode_ != NormalMode) placeSplitViews();
    if (views.size() == 1) {
        // When alone, the main view has its scroll bars forced off only while the navigator panel
        // is unfolded.
        mainView->scrollBarsForcedOff = [this] {
            NavigatorSidePanel* panel = navigatorPanel();
            return panel && panel->isUnfolded();
        }();
        mainView->updateScrollBarPolicy();
        mainView->setInteractionEnabled(true);
        viewsGrid->addWidget(mainView, 0, 0);
        viewsGrid->setRowStretch(0, 1);
        viewsGrid->setColumnStretch(0, 1);
    }
    mainView->show();
    linkViews();

    ui_.viewerFrame->setUpdatesEnabled(true);
    // The sync event is posted after updates are back on and carries the final list of views.
    ZoomView::postSyncEvent(mainView, 0, views);
}

void CommonEditorPage::placeSplitViews() {
    const int layout = viewerLayout_;
    for (int i = 1; i < 4; ++i) {
        ZoomView* view = createZoomView(0);
        // A null view stops creation; the size check below then undoes the partial set.
        if (!view) break;
        ++view->syncHold;
        view->setObjectName(QString::number(i));
        view->setViewerMode(viewModeForSplitView(viewerMode_, layout, i), assistVariant());
        view->setLevelAdjustment(levelAdjustment_);
        views.append(view);
    }
    if (views.size() != 4) {
        // Without three views there is no split: show the main view alone.
        for (int i = 1; i < int(views.size()); ++i) {
            --views[i]->syncHold;
            delete views[i];
        }
        // Falls back to the main view alone, which rebuildViews then places as in Normal mode.
        views = {mainView};
        return;
    }

    switch (layout) {
    case Layout2x2:
        viewsGrid->addWidget(views[0], 0, 0);
        viewsGrid->addWidget(views[1], 0, 1);
        viewsGrid->addWidget(views[2], 1, 0);
        viewsGrid->addWidget(views[3], 1, 1);
        for (int k = 0; k < 2; ++k) {
            viewsGrid->setRowStretch(k, 1);
            viewsGrid->setColumnStretch(k, 1);
        }
        break;
    case Layout1p3Bottom:
        // The main view spans the top row across three columns and gets twice the height of the
        // row of three below.
        viewsGrid->addWidget(views[0], 0, 0, 1, 3);
        for (int k = 0; k < 3; ++k) {
            viewsGrid->addWidget(views[k + 1], 1, k);
            viewsGrid->setColumnStretch(k, 1);
        }
        viewsGrid->setRowStretch(0, 2);
        viewsGrid->setRowStretch(1, 1);
        break;
    default:
        // Any other layout puts the main view across three rows on the left, at twice the width of
        // the stacked column of three.
        viewsGrid->addWidget(views[0], 0, 0, 3, 1);
        for (int k = 0; k < 3; ++k) {
            viewsGrid->addWidget(views[k + 1], k, 1);
            viewsGrid->setRowStretch(k, 1);
        }
        viewsGrid->setColumnStretch(0, 2);
        viewsGrid->setColumnStretch(1, 1);
        break;
    }

    for (int i = 0; i < 4; ++i) {
        views[i]->scrollBarsForcedOff = true;
        views[i]->updateScrollBarPolicy();
        // Outside the 2x2 layout, only the main view takes input.
        views[i]->setInteractionEnabled(layout == Layout2x2 || i == 0);
        views[i]->show();
    }
    // The view at the viewer's left edge beside the navigator carries the handle.
    ZoomView* handle = layout == Layout2x2 ? views[2] : layout == Layout1p3Bottom ? views[1] : views[0];
    // UniqueConnection matters when the handle is the main view, which connectSignals has already
    // connected.
    connect(handle, &ZoomView::painted, this, &CommonEditorPage::drawSideButtons, Qt::UniqueConnection);
    connect(handle, &ZoomView::mousePressed, this, &CommonEditorPage::onSideButtonPressed,
            Qt::UniqueConnection);
}

void CommonEditorPage::linkViews() {
    // Every view links to every other one, so four views give twelve links, each with options from
    // linkOptions by position.
    const int n = int(views.size());
    for (int i = 0; i < n; ++i) {
        ZoomView* view = views[i];
        if (viewerToolbar_)
            connect(view, &ZoomView::mouseCoordsChanged, viewerToolbar_, &ViewerToolbar::updateCoordsOrSize,
                    Qt::UniqueConnection);
        connect(view, &QWidget::customContextMenuRequested, this,
                &CommonEditorPage::zoomViewContextMenuRequested, Qt::UniqueConnection);
        for (int j = 0; j < n; ++j)
            if (j != i) view->linkedViews.push_back(LinkedView{views[j], linkOptions(viewerLayout_, i, j)});
    }
}

void CommonEditorPage::updateViewerModeMenus() {
    const bool mono = currentFrameIsMono();
    const bool advanced = form && form->editorMode() == 1;
    const bool current = isCurrentPage();
    const int maxGroup = maxViewerModeGroup();
    // One entry per viewer-mode group. Higher groups also need advanced mode, and most need a
    // colour frame: maxGroup 6 in advanced mode with a mono frame leaves groups 0, 1 and 4.
    const bool available[kViewerModeGroupCount] = {
        true,
        maxGroup > 0,
        maxGroup >= 2 && !mono,
        advanced && !mono && maxGroup > 2,
        advanced && maxGroup > 3,
        advanced && !mono && maxGroup > 5,
        advanced && !mono && maxGroup > 5,
    };
    for (int mode = 0; mode < kViewerModeGroupCount; ++mode) {
        const QList<ActionCodeAndGroup> entry{ActionCodeAndGroup(mode, 0)};
        if (viewerToolbar_) viewerToolbar_->setViewerModesEnabled(entry, available[mode]);
        // Only the current page touches the main window's menu.
        if (current && mainViewerModeMenu_) setActionsVisible(mainViewerModeMenu_, entry, available[mode]);
    }
    // While the main menu holds the viewer-mode menu unavailable its keys stay parked there: the entries
    // shown again above must not fire.
    if (current && mainViewerModeMenu_ && !mainViewerModeMenu_->menuAction()->isVisible())
        for (QAction* action : mainViewerModeMenu_->actions())
            if (!action->isSeparator()) action->setShortcuts({});
    if (viewerToolbar_) viewerToolbar_->setViewerModeButtonEnabled(maxGroup > 0);
}

// ---- Window and task events ----

void CommonEditorPage::onEditorModeChanged() {
    updateViewerModeMenus();
    // The mode is run through setViewerMode again and checked against the page's limit and the
    // frame.
    setViewerMode(viewerMode_, viewerLayout_);
}

void CommonEditorPage::onCurrentViewIndexChanged() {
    updateViewerModeMenus();
    requestFreqImage();
}

void CommonEditorPage::onTaskChanged(ZITask* oldTask, ZITask* newTask) {
    // Only the current page stops the old task's calculation, and it does so without waiting.
    if (oldTask && isCurrentPage()) oldTask->frequencyImage().stopCalculation(false);
    attachFreqImage(newTask);
}

void CommonEditorPage::onSrcImageChanged(bool mainImageChanged) {
    updateViewerModeMenus();
    // A changed main image forces the views to be rebuilt even if the mode stays the same.
    setViewerMode(viewerMode_, viewerLayout_, mainImageChanged);
    if (!mainView) return;
    ZITask* t = task();
    // currentFrameHoldsData implies a task exists, so t is non-null in this branch.
    if (currentFrameHoldsData()) {
        const Image* overlay = t->overlayImage.holdsPixels() ? &t->overlayImage : nullptr;
        mainView->setSrcImage(currentFrame(), overlay, t->overlayArea, !mainImageChanged);
    } else {
        mainView->setSrcImage(nullptr, nullptr, QRect(), false);
    }
    // The old frequency image belongs to the previous image and is dropped before a new one is
    // requested.
    if (mainImageChanged) {
        mainView->setFreqImage(nullptr);
        freqImage.release();
    }
    requestFreqImage();
}

void CommonEditorPage::onEditorFormClosed() {
    // Set even on a page that is not current, so later frequency events are ignored on it too.
    closing = true;
    if (!isCurrentPage()) return;
    ZITask* t = task();
    if (!t) return;
    // Ask both to stop first so they wind down together, then wait for each.
    t->stopJob(false);
    t->frequencyImage().stopCalculation(false);
    t->stopJob(true);
    t->frequencyImage().stopCalculation(true);
}

// ---- Frequency and assist images ----

void CommonEditorPage::requestFreqImage() {
    if (!mainView || !currentFrameHoldsData() || !isCurrentPage()) return;
    // Normal, RGB and YCrCb need no frequency image: nothing would end the updating state.
    if (freqChannelOfMode(viewerMode_) == FreqImage::NoChannel) {
        if (mainView->updating) mainView->setUpdating(false);
        return;
    }
    // The updating state shows at once, but posting is coalesced: while one request event is
    // queued, further calls only keep the flag set.
    mainView->setUpdating(true);
    if (freqRequestPending) return;
    freqRequestPending = true;
    // Low priority lets pending events, such as a burst of mode changes, run first, so the handler
    // asks for the channel of whatever mode stands then.
    QCoreApplication::postEvent(this, new QEvent(QEvent::Type(freqImageRequestEventType())),
                                Qt::LowEventPriority);
}

bool CommonEditorPage::event(QEvent* e) {
    if (e->type() == QEvent::Type(freqImageRequestEventType())) {
        // Cleared first so the next requestFreqImage can post again. The conditions are checked
        // again because they may have changed since posting.
        freqRequestPending = false;
        if (closing || !currentFrameHoldsData() || !isCurrentPage()) return true;
        const int channel = freqChannelOfMode(viewerMode_);
        if (channel == FreqImage::NoChannel) return true;
        if (FreqImage* freq = taskFreqImage(task()))
            freq->requestFreqImage(FreqImage::Channel(channel), FreqImage::Mode(assistVariant()));
        return true;
    }
    return QWidget::event(e);
}

void CommonEditorPage::onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                                             const ImageWithLevels* freqImg) {
    if (closing || !mainView) return;
    // Results for another channel or variant are ignored.
    if (channel == FreqImage::NoChannel || channel != freqChannelOfMode(viewerMode_) ||
        mode != assistVariant())
        return;
    if (freqImg && freqImg->holdsPixels()) {
        // Copied into the page's own image. If isViewUpToDate is false, the copy waits there and
        // the updating state stays on.
        freqImage.copyFrom(*freqImg);
        if (isViewUpToDate()) {
            mainView->setFreqImage(freqImage.holdsPixels() ? &freqImage : nullptr);
            mainView->setUpdating(false);
        }
        return;
    }
    // With no usable image, the view keeps an image the page already holds, or otherwise shows
    // none. A calculation is then started for this channel and variant.
    if (!freqImage.holdsPixels()) mainView->setFreqImage(nullptr);
    if (currentFrameHoldsData() && isCurrentPage())
        if (FreqImage* freq = taskFreqImage(task())) freq->startCalculation(channel, mode);
}

void CommonEditorPage::onFreqImageBeforeRelease(FreqImage::Channel channel, FreqImage::Mode mode,
                                                Bool& deny) {
    // Refuses release only for the exact channel and variant this page displays.
    if (channel != FreqImage::NoChannel && channel == freqChannelOfMode(viewerMode_) &&
        mode == assistVariant())
        deny = true;
}

void CommonEditorPage::onFreqImageAllocateFailed(FreqImage::Channel channel, FreqImage::Mode mode) {
    // Both pages share the task's frequency image: only the page whose request failed falls back.
    if (channel != freqChannelOfMode(viewerMode_) || mode != assistVariant()) return;
    const int requestedMode = requestedViewerMode_;
    const int layout = requestedViewerLayout_;
    // setViewerMode overwrites the requested mode and layout with Normal, so they are saved before
    // and restored after.
    setViewerMode(NormalMode, viewerLayout_);
    // Kept for the window's retry.
    requestedViewerMode_ = requestedMode;
    requestedViewerLayout_ = layout;
}

void CommonEditorPage::onViewerModeChanged(int mode, int) {
    // Any frequency mode drops the held image and clears the view before asking anew, so nothing
    // from before the change stays shown.
    if (mode == AssistMode || mode == YFreqMode || mode == CrFreqMode || mode == CbFreqMode) {
        freqImage.release();
        if (mainView) mainView->setFreqImage(nullptr);
    }
    requestFreqImage();
}

// ---- Navigator handle ----

int CommonEditorPage::sideButtonStripHeight(int navigatorHeight) {
    // Below 103 the height is fixed at 53; from 103 on it is the navigator height less 50. So 103
    // gives 53 and 200 gives 150, with no jump.
    return navigatorHeight < 103 ? 53 : navigatorHeight - 50;
}

QPixmap CommonEditorPage::sideButtonStrip() const {
    const QPixmap& button = sideButtonImages[0];
    const QPixmap& filler = sideButtonImages[1];
    const QPixmap& top = sideButtonImages[2];
    const QPixmap& bottom = sideButtonImages[3];
    if (button.isNull()) return QPixmap();
    // Heights are worked in device pixels: ratio 2 with a navigator 200 high gives h = 300.
    const qreal r = button.devicePixelRatio() > 0 ? button.devicePixelRatio() : 1.0;
    NavigatorSidePanel* panel = navigatorPanel();
    const int h = int(r * sideButtonStripHeight(panel ? panel->height() : 0));
    const int w = button.width();

    QImage strip(w, h, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    {
        QPainter painter(&strip);
        // The button is centred: h 300 with a button 60 high gives buttonY 120.
        const int buttonY = roundHalfUp(h / 2.0 - button.height() / 2.0);
        if (!filler.isNull()) {
            const QRect row(0, 0, filler.width(), 1);
            // A one-pixel row of the filler is repeated on each line between the caps, except
            // where the button sits. The button is drawn last, over everything else.
            for (int y = top.height(); y < h - bottom.height(); ++y)
                if (y < buttonY || y >= buttonY + button.height()) drawPixels(painter, 0, y, filler, row);
        }
        if (!top.isNull()) drawPixels(painter, 0, 0, top, top.rect());
        if (!bottom.isNull()) drawPixels(painter, 0, h - bottom.height(), bottom, bottom.rect());
        drawPixels(painter, 0, buttonY, button, button.rect());
    }
    QPixmap result = QPixmap::fromImage(strip);
    // The ratio makes the strip draw at its logical height again.
    result.setDevicePixelRatio(r);
    return result;
}

QRect CommonEditorPage::sideButtonGeometry() const {
    const QPixmap& button = sideButtonImages[0];
    const qreal r = button.devicePixelRatio() > 0 ? button.devicePixelRatio() : 1.0;
    NavigatorSidePanel* panel = navigatorPanel();
    const int n = panel ? panel->height() : 0;
    const int stripHeight = sideButtonStripHeight(n);
    // Geometry is in the viewer frame's logical pixels, which is why the width is divided by the
    // ratio.
    const int width = int(button.width() / r);
    int y;
    if (NavigatorSidePanel::navigatorPosition() == NavigatorSidePanel::kBottomLeft) {
        const int toolbarHeight = viewerToolbar_ ? viewerToolbar_->height() : 0;
        // With a bottom-left navigator, the strip is centred on a navigator of height n sitting on
        // top of the viewer toolbar. Frame 600, toolbar 30, n 200 and strip 150 give y = 570 - 175
        // = 395, which centres the strip at 470.
        y = (ui_.viewerFrame->height() - toolbarHeight) - (stripHeight + n) / 2;
    } else {
        // Otherwise the strip is centred on a navigator at the top: n 200 and strip 150 give y 25.
        y = (n - stripHeight) / 2;
    }
    return QRect(1, y, width, stripHeight);
}

void CommonEditorPage::drawSideButtons(QWidget* widget) {
    // Drawn only while the main view shows an image and the navigator panel exists and is
    // initialised.
    if (!widget || !mainView || !mainView->shownImage()) return;
    NavigatorSidePanel* panel = navigatorPanel();
    if (!panel || !panel->isInitialised()) return;
    const QPixmap strip = sideButtonStrip();
    if (strip.isNull()) return;
    const QPoint place = sideButtonGeometry().topLeft();

    QWidget* target = widget;
    QPoint at = place;
    // On a zoom view the strip goes onto its viewport, with the frame-relative place mapped into
    // it. Only the frame itself is painted directly, and any other widget is ignored.
    if (auto* view = qobject_cast<ZoomView*>(widget)) {
        target = view->viewport();
        at = target->mapFrom(ui_.viewerFrame, place);
    } else if (widget != ui_.viewerFrame) {
        return;
    }
    QPainter painter(target);
    // Colour theme 1 draws the strip at 65% opacity.
    if (appOptions && appOptions->colorTheme == 1) painter.setOpacity(0.65);
    painter.drawPixmap(at, strip);
}

void CommonEditorPage::onSideButtonPressed(QWidget* sender, QMouseEvent* e, bool& handled) {
    if (!form || !sender || !e) return;
    QPoint pos = e->pos();
    // The press position is mapped into viewer-frame coordinates, the space that
    // sideButtonGeometry uses.
    if (auto* view = qobject_cast<ZoomView*>(sender))
        pos = view->viewport()->mapTo(ui_.viewerFrame, pos);
    else if (sender != ui_.viewerFrame)
        return;
    if (sideButtonGeometry().contains(pos)) {
        form->toggleNavigator();
        // handled is set only on a hit.
        handled = true;
    }
}

void CommonEditorPage::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // After the resize, the main view syncs the views that depend on it.
    if (mainView) mainView->syncDependentViews();
}

void CommonEditorPage::nameViewerModes(const QString& normal, const QString& assist) {
    if (viewerToolbar_) {
        // Entries 0 and 1 of group 0 get the given names: in the toolbar always, and in the main
        // menu only on the current page.
        viewerToolbar_->setViewerModeName(ActionCodeAndGroup(0, 0), normal);
        viewerToolbar_->setViewerModeName(ActionCodeAndGroup(1, 0), assist);
    }
    if (isCurrentPage() && mainViewerModeMenu()) {
        mainViewerModeMenu()->setActionText(ActionCodeAndGroup(0, 0), normal);
        mainViewerModeMenu()->setActionText(ActionCodeAndGroup(1, 0), assist);
    }
}
