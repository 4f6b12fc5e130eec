// The image view every editor page builds its viewers on: one source image in a graphics view at one of
// 13 fixed zoom steps, panned with the middle button, the left button while Space is held, a touch pan
// gesture or the scroll bars, and zoomed with the wheel about the mouse, a pinch or commands. It reports
// the pixel under the mouse with its values, shows the view mode's caption and a progress strip over the
// image, and pushes its state to the other views of a split layout. The renderer does the drawing through
// the source item; the view only decides what is visible and at which zoom. GUI thread only.
#pragma once

#include <QColor>
#include <QEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QList>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

#include "ui/widgets/DPICapable.h"

class BresenhamDrawer;
class Image;
class ImageWithLevels;
class QGestureEvent;
class SrcImageGraphicsItem;
class ZoomView;
class ZoomViewLabelGraphicsItem;
class ZoomViewProgressBar;

// What a linked view takes over when another view pushes its state to it.
struct SyncOptions {
    // Source image, overlay, alternative image and rectangle, levels images and the "updating" flag.
    bool syncImages = false;
    // A synced scroll position copies scroll-bar values instead of aligning anchors.
    bool scrollByValues = false;
    bool alwaysSyncScroll = false;
    bool syncScrollUnlessResizing = false;
    // Without a selection in the source, align on the source's mouse position instead.
    bool followMouseWithoutSelection = false;
    bool syncProgress = false;
};

struct LinkedView {
    // A view deleted while linked reads as null.
    QPointer<ZoomView> view;
    SyncOptions options;
};

class ZoomView : public QGraphicsView, public DPICapable {
    Q_OBJECT

public:
    typedef bool Bool;

    static constexpr int kZoomStepCount = 13;
    // 100 %.
    static constexpr int kDefaultZoomIndex = 8;
    static constexpr int kMaxZoomIndex = kZoomStepCount - 1;
    // Caption and progress strip heights are screen pixels.
    static constexpr int kProgressBarHeight = 8;
    static constexpr double kCaptionZValue = 6.0;

    // Posted to a view to make it push its state; kind 0 first releases the hold of every listed view.
    // The listed views are guarded: one deleted while the event waits is skipped.
    class SyncDependentViewsStateEvent : public QEvent {
    public:
        SyncDependentViewsStateEvent(int kind, const QList<ZoomView*>& views);
        int kind;
        QList<QPointer<ZoomView>> views;
    };
    // The event type, registered when the first view is constructed.
    static int syncEventType();

    ZoomView(QWidget* parent, bool isMainView);
    ~ZoomView() override;

    // ---- Zoom steps and the pure rules behind zoom, fit, gestures and the readout ----

    static int zoomStepCount();
    // The factor of a step; -1 outside 0..12.
    static double zoomFactorAt(int index);
    // The step closest to a factor; a tie keeps the lower step.
    static int nearestZoomIndex(double factor);
    // The largest step at which an image fits the widget (at most 100 % unless zooming in is allowed);
    // step 0 when none fits.
    static int zoomFitIndex(QSizeF imageSize, QSize widgetSize, bool allowZoomIn);
    // The step after a pinch event: the start step on a cancel, the step nearest to the start factor
    // times the total scale when the scale changed, else `currentIndex`.
    static int pinchZoomIndex(Qt::GestureState state, bool scaleFactorChanged, int startIndex,
                              double totalScale, int currentIndex);
    // Scroll-bar values after a pan gesture moved by `delta` (the delta is subtracted, then truncated).
    static QPoint panScrollValues(QPoint values, QPointF delta);
    // The image pixel of a scene position, or (-1, -1) outside an image of that size.
    static QPoint pixelAtScenePos(QPointF scenePos, QSize imageSize);

    // ---- Own virtual operations ----

    // Inside the scene rectangle; stores hitZone (0 inside, -1 outside).
    virtual bool hitTest(const QPointF& scenePos);
    // Qt::BitmapCursor means: the named pixmap with this hot spot.
    virtual void cursorForState(Qt::CursorShape& shape, QString& pixmapName, int& hotX, int& hotY);
    // The pages' views draw their overlays here and call updateProgressBar.
    virtual void updateOverlays(bool showProgress);
    virtual void applyZoom();
    virtual void updateLabels();
    virtual bool canStartPan();
    virtual bool isSelectionOperationInProgress();
    virtual QSize selectionSize();
    virtual bool hasSelection();
    virtual bool canStartNewSelection();
    virtual void pixelValuesAt(const QPoint& pixel, float& r, float& g, float& b, float& a, int& bitDepth);
    // The receiving side of a push from a linked view.
    virtual void syncStateFrom(ZoomView* source, const LinkedView& entry);
    // The point (source content coordinates) that a scroll sync aligns on.
    virtual QPoint syncAnchorPoint(ZoomView* source, int mode);
    virtual void handleMousePress(QMouseEvent* e, bool& handled);
    virtual void setSrcImage(const Image* src, const Image* overlay, const QRect& overlayRect,
                             bool keepState);
    virtual bool isPanAllowed();
    virtual QRect selectionRect();
    virtual QColor selectionFrameColor();

    // ---- Other operations ----

    double zoomFactor() const;
    // The source image the view draws now; null once it was cleared.
    const Image* shownImage() const;
    void setViewerMode(int mode, int variant);
    void setLevelAdjustment(int level);
    void setFreqImage(const ImageWithLevels* image);
    void setUpdating(bool b);
    void setUseAlt(bool useAlt);
    void setProgress(int percent);
    void setInteractionEnabled(bool b);
    // The navigator's drag; its end reports the visible area.
    void setPanInProgress(bool b);
    void scrollTo(QPoint imagePos);
    void syncZoomFrom(ZoomView* source);
    // Takes over (mode 0) or aligns (1 centre anchor, 2 mouse anchor) the scroll position.
    void syncScrollFrom(ZoomView* source, int mode);
    void syncDependentViews();
    static void postSyncEvent(ZoomView* receiver, int kind, QList<ZoomView*> views);
    // The visible part of the image in image pixels, widened by `margin` viewport pixels.
    QRectF visibleImageRect(int margin);
    void updateProgressBar(bool show, const QRectF& area);
    void updateMouseCoordsFromCursor();
    void updateMouseCoords(const QPointF& scenePos);
    static QString viewerModeName(int mode);

    void updateScrollBarPolicy();
    void checkVisibleAreaChanged();
    void updateModeLabel();
    void updateCursor(const QPointF& scenePos, bool doHitTest);
    // Recomputes the drawer's scale and offset; true when any of the six values changed.
    bool updateDrawerLevels();
    void applyZoomIndex();
    // The scene position under the cursor's current position.
    QPointF cursorScenePos() const;

    // ---- State (declaration order matters to nothing but readability) ----

    int mouseInsideCount = 0;
    bool panKeyHeld = false;
    bool panInProgress = false;
    bool updating = false;
    QPointF lastMouseScenePos;
    QPoint panLastPoint;
    int panKind = 0; // 0 left with Space, 1 middle, 2 gesture
    bool fitPending = false;
    bool fitAllowZoomIn = false;
    int applyDepth = 0;
    bool lastPanState = false;
    int pinchStartIndex = kDefaultZoomIndex;
    QRectF lastVisibleRect;
    int scrollBarDragCount = 0;
    int syncHold = 0;
    int viewerMode = 0;
    int modeVariant = 0;
    bool scrollBarsForcedOff = false;
    ZoomViewLabelGraphicsItem* captionItem = nullptr;
    bool wheelZoomActive = false;
    int levelAdjustment = 50;
    bool inResize = false;
    // True while updateScrollBarPolicy sets the policies; the resizes that causes leave them alone.
    bool inScrollBarPolicyUpdate = false;
    // Kept after the view is cleared, when its owner may already have freed it: never read through it.
    // shownImage() is the image drawn now.
    const Image* srcImage = nullptr;
    // Content signature of the source image when it was set: a linked view whose image changed in place
    // is told apart by it.
    uint32_t srcSignature = 0;
    const ImageWithLevels* levelsImage = nullptr;
    bool isMainView;
    int hitZone = -1;
    int zoomIndex = kDefaultZoomIndex;
    QGraphicsScene scene;
    BresenhamDrawer* drawer = nullptr;
    SrcImageGraphicsItem* sourceItem = nullptr;
    bool destroying = false;
    std::vector<LinkedView> linkedViews;
    bool interactionEnabled = true;
    QRect navigatorRect;
    int progress = -1;
    ZoomViewProgressBar* progressBar = nullptr;

public Q_SLOTS:
    void onScrollBarPressed();
    void onScrollBarReleased();
    void onStylistStyleChanged();
    virtual void onVisibleAreaChanged(Bool panInProgress);
    void zoomIn();
    void zoomOut();
    void changeZoom(int zoomIndex);
    void zoomFit(bool allowZoomIn);
    void zoomFit();

Q_SIGNALS:
    void zoomIndexChanged(int newIndex);
    void mouseCoordsChanged(Bool workingWithSelection, QPoint pos, QSize selSize, float r, float g, float b,
                            float a, QSize picSize, int bitDepth);
    void visibleAreaChanged(Bool panInProgress);
    void painted(QWidget* sender);
    void mousePressed(QWidget* sender, QMouseEvent* e, bool& handled);
    void srcImageChanged(const Image* src);
    void selectionChanged(Bool operationInProgress);
    void useAltToggled(bool useAlt);

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

    // The sync event's handling (kind 0 releases the listed views' holds first).
    void handleSyncEvent(SyncDependentViewsStateEvent* e);
    void gestureEvent(QGestureEvent* e);
    // Stores a new step, announces it and applies it; nothing when it is the current one.
    void setZoomIndex(int index);
    void applyBackground();
    // The image size shown (0 x 0 without a drawer).
    QSize imageSize() const;
};
