// The base of the editor window's tab pages: the task's current frame in a viewer frame that holds one
// zoom view (Normal) or four (the split modes), the viewer toolbar under the views, the page's own
// toolbar above them and, on the right, the simple or the advanced side panel by the editor mode. The
// base keeps the viewer mode and split layout, builds and retargets the views, keeps them in sync, feeds
// the frequency and assist modes from the task's frequency image, draws the navigator handle and wires
// the page to the editor window, the viewer toolbar and the side panels.
//
// A page is built without views; the editor window's connectSignals makes them. Subclasses set their
// side panels and page toolbar before the base connectSignals runs. GUI thread only.
#pragma once

#include <QEvent>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "ui/viewers/FreqImage.h"
#include "ui/viewers/ImageWithLevels.h"
#include "ui/viewers/ViewerFrame.h"
#include "ui/viewers/ZoomView.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/DPICapable.h"

class BaseFiltrationTaskEditorForm;
class CommonSidePanel;
class CommonToolbar;
class ImageIO;
class MainMenu;
class NavigatorSidePanel;
class QFrame;
class QGridLayout;
class QMouseEvent;
class QVBoxLayout;
class ViewerToolbar;
class ZITask;

class CommonEditorPage : public QWidget, public DPICapable {
    Q_OBJECT

public:
    typedef bool Bool;

    // Page viewer modes (the viewer toolbar's and the main menu's mode groups).
    enum ViewerModeGroup {
        NormalMode = 0,
        AssistMode = 1,
        RgbMode = 2,
        YCrCbMode = 3,
        YFreqMode = 4,
        CrFreqMode = 5,
        CbFreqMode = 6
    };
    // Split layouts.
    enum ViewerLayout { Layout2x2 = 0, Layout1p3Bottom = 1, Layout1p3Right = 2 };
    // setControlsEnabled parts.
    enum ControlPart { PageToolbarPart = 1, MainViewPart = 2, ViewerToolbarPart = 4, SidePanelsPart = 8 };

    // The widgets of the page, named as the window and tests look them up.
    struct Form {
        QVBoxLayout* pageLayout = nullptr;
        QWidget* topLineWidget = nullptr;
        QFrame* topLine = nullptr;
        QWidget* bodyWidget = nullptr;
        QWidget* leftColumnWidget = nullptr;
        QWidget* toolbarContainerWidget = nullptr;
        ViewerFrame* viewerFrame = nullptr;
        QWidget* sidePanelContainerWidget = nullptr;
    };

    explicit CommonEditorPage(QWidget* parent = nullptr);
    ~CommonEditorPage() override;

    const Form& ui() const { return ui_; }

    // The editor window; null until connectSignals.
    BaseFiltrationTaskEditorForm* editorForm() const { return form; }
    // The window's task, or null.
    ZITask* task() const;

    // ---- Own virtual operations ----

    // A zoom view child of the page; isMain 1 makes the main view, 0 a secondary view of a split mode.
    virtual ZoomView* createZoomView(int isMain);
    // The frequency-image mode this page reads (FreqImage::Mode): 0 preview, 1 profile.
    virtual int assistVariant();
    virtual bool isViewUpToDate();
    // Enables the mode groups this page offers in its viewer toolbar and, when current, in the main
    // menu's viewer-mode menu.
    virtual void updateViewerModeMenus();
    virtual bool isBackgroundCalculationRunning();
    // The highest page viewer mode this page offers.
    virtual int maxViewerModeGroup();
    // Wires the page to its window once: a null window, or a page that already has one, is ignored.
    virtual void connectSignals(BaseFiltrationTaskEditorForm* form);
    virtual bool isSelectionAvailable();
    virtual bool isPasteAvailable();
    // The pages' stored viewer modes; nothing in the base.
    virtual void loadViewerSettings();
    virtual void saveViewerSettings();

    // ---- Views and controls ----

    // The main view; null before connectSignals.
    ZoomView* zoomView() const { return mainView; }
    // The main view, then the three secondary views of a split mode.
    const QList<ZoomView*>& viewList() const { return views; }
    ViewerToolbar* viewerToolbar() const { return viewerToolbar_; }
    CommonToolbar* pageToolbar() const { return pageToolbar_; }
    CommonSidePanel* simpleSidePanel() const { return simpleSidePanel_; }
    CommonSidePanel* advancedSidePanel() const { return advancedSidePanel_; }
    // The panel the side-panel container shows now (null when none).
    CommonSidePanel* embeddedSidePanel() const;
    QWidget* sidePanelContainer() const { return ui_.sidePanelContainerWidget; }
    ViewerFrame* viewerFrame() const { return ui_.viewerFrame; }

    int viewerMode() const { return viewerMode_; }
    int viewerLayout() const { return viewerLayout_; }
    int requestedViewerMode() const { return requestedViewerMode_; }
    int requestedViewerLayout() const { return requestedViewerLayout_; }
    int levelAdjustment() const { return levelAdjustment_; }
    bool isClosing() const { return closing; }
    const ImageWithLevels& pageFreqImage() const { return freqImage; }

    // The main menu's viewer-mode menu, set by the window; the page keeps its groups in step while it is
    // the current page. May stay null.
    void setMainViewerModeMenu(ActionsMenu* menu);
    ActionsMenu* mainViewerModeMenu() const { return mainViewerModeMenu_; }
    // The page's own names of the first two viewer modes, in its toolbar and, while it is current, in
    // the main menu.
    void nameViewerModes(const QString& normal, const QString& assist);

    // setEnabled on the page toolbar (1), the main view (2), the viewer toolbar (4), both side panels
    // (8), each only when present.
    void setControlsEnabled(int parts, bool enabled);
    // Asks for the current mode's frequency image (a low-priority posted event, so a burst of changes
    // asks once).
    void requestFreqImage();
    // Applies the last requested mode and layout again (after a failed frequency view).
    void retryViewerMode();

    // The frequency-image channel of a page viewer mode (FreqImage::Channel; 0 none).
    static int freqChannelOfMode(int viewerMode);
    // The six synchronisation options view i pushes to view j in a layout (view 0 is the main view).
    static SyncOptions linkOptions(int layout, int i, int j);
    // Handle strip height in device-independent pixels for a navigator of height n (0 without one).
    static int sideButtonStripHeight(int navigatorHeight);
    // The navigator handle's strip, in viewerFrame coordinates.
    QRect sideButtonGeometry() const;
    // The tinted handle images: 0 button, 1 filler, 2 top, 3 bottom.
    const QPixmap& sideButtonImage(int i) const { return sideButtonImages[qBound(0, i, 3)]; }

    // The event kind of the page's posted frequency-image request.
    static int freqImageRequestEventType();

public Q_SLOTS:
    // mode 0..6, layout 0..2 (-1 keeps the layout); skipCurrentModeCheck forces a rebuild. Emits
    // viewerModeChanged whenever it applied something.
    void setViewerMode(int viewerMode, int viewerLayout, Bool skipCurrentModeCheck);
    void setViewerMode(int viewerMode, int viewerLayout);
    void setViewerMode(int viewerMode);
    void setLevelAdjustment(int levelAdjustment);
    virtual void copy();
    virtual void paste();

Q_SIGNALS:
    void viewerModeChanged(int viewerMode, int viewerLayout);
    void levelAdjustmentChanged(int levelAdjustment);

protected Q_SLOTS:
    void embedSidePanelAccordingToEditorMode();
    virtual void onTaskChanged(ZITask* oldTask, ZITask* newTask);
    virtual void onAfterTaskChanged();
    virtual void onEditorModeChanged();
    virtual void updateMenuItemsState();
    virtual void onSrcImageChanged(bool mainImageChanged);
    virtual void onSrcFreqImageChanged(FreqImage::Channel channel, FreqImage::Mode mode,
                                       const ImageWithLevels* freqImg);
    virtual void onCurrentViewIndexChanged();
    virtual void zoomViewContextMenuRequested(const QPoint& pos);
    virtual void onBGCalculationStatusChanged();
    virtual void onEditorFormClosed();

private Q_SLOTS:
    void onViewerModeChanged(int viewerMode, int viewerLayout);
    void drawSideButtons(QWidget* widget);
    void onSideButtonPressed(QWidget* sender, QMouseEvent* e, bool& handled);
    void onFreqImageAllocateFailed(FreqImage::Channel channel, FreqImage::Mode mode);
    void onFreqImageBeforeRelease(FreqImage::Channel channel, FreqImage::Mode mode, Bool& deny);
    void onSwitchToAdvancedModeRequested();

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

    // The task's current frame, or null.
    ImageIO* currentFrame() const;
    bool currentFrameHoldsData() const;
    bool currentFrameIsMono() const;
    bool isCurrentPage() const;
    // The editor window's main menu; null outside a full editor window.
    MainMenu* editorMainMenu() const;
    // The task's frequency image when the viewers' one is installed, else null.
    FreqImage* taskFreqImage(ZITask* task) const;

    // Set by subclasses before the base connectSignals runs; any may stay null.
    CommonSidePanel* simpleSidePanel_ = nullptr;
    CommonSidePanel* advancedSidePanel_ = nullptr;
    CommonToolbar* pageToolbar_ = nullptr;

    BaseFiltrationTaskEditorForm* form = nullptr;
    ZoomView* mainView = nullptr;
    QList<ZoomView*> views;
    ViewerToolbar* viewerToolbar_ = nullptr;
    int viewerMode_ = 0;
    int viewerLayout_ = 1;
    int requestedViewerMode_ = 0;
    int requestedViewerLayout_ = 1;
    int levelAdjustment_ = 50;
    ImageWithLevels freqImage;
    bool closing = false;

private:
    void buildForm();
    void prepareSideButtonImages();
    // A rebuild's new views: made, placed, linked and held until one sync event.
    void rebuildViews();
    void placeSplitViews();
    void linkViews();
    // Draws the handle strip into the widget (viewerFrame or a view) at the strip's place.
    void paintSideButtons(QWidget* widget);
    QPixmap sideButtonStrip() const;
    // The window's navigator panel, wherever it is parented now; null without one.
    NavigatorSidePanel* navigatorPanel() const;
    // Undoes the page's connections to the previous frequency image and makes them to the task's.
    void attachFreqImage(ZITask* task);

    Form ui_;
    QVBoxLayout* sidePanelLayout = nullptr;
    QVBoxLayout* viewerFrameLayout = nullptr;
    QGridLayout* viewsGrid = nullptr;
    QPixmap sideButtonImages[4];
    QPointer<ActionsMenu> mainViewerModeMenu_;
    QPointer<FreqImage> connectedFreqImage;
    bool freqRequestPending = false;
};
