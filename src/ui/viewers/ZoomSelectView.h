// A zoom view with one user selection: a rectangle of whole image pixels drawn with the left mouse
// button, moved by dragging its inside and resized by dragging its edges or corners. The noise profile
// and the filter preview pages derive their views from it: they say whether synced views centre on the
// selection, place a selection at a point (double click or a menu action), and add the frame styles they
// draw the selection with, whose sizes also limit the selection. GUI thread only.
#pragma once

#include "ui/viewers/ZoomView.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <list>

// One way of drawing the selection frame; the first style whose width or height reaches the selection's
// is used. The view itself reads only the first and last sizes and the first pen colour.
struct SelectionFrameStyle {
    int width = 0;
    int height = 0;
    int penStyle = Qt::SolidLine;
    int penWidth = 1;
    QColor penColor;
    bool hintFrameVisible = false;
    QColor hintFrameColor;
};

class ZoomSelectView : public ZoomView {
    Q_OBJECT

public:
    // Hit zones beyond ZoomView's -1 (off the image).
    enum Zone {
        kZoneImage = 1, // on the image, off the selection
        kZoneInside = 2,
        kZoneLeft = 3,
        kZoneRight = 4,
        kZoneTop = 5,
        kZoneBottom = 6,
        kZoneTopLeft = 7,
        kZoneTopRight = 8,
        kZoneBottomLeft = 9,
        kZoneBottomRight = 10,
    };
    // The edge and corner zones reach this far (screen pixels) from the selection's frame, at any zoom.
    static constexpr int kGripMargin = 10;
    // The cross cursor's hot spot at 96 DPI.
    static constexpr int kCrossHotSpot = 7;

    ZoomSelectView(QWidget* parent, bool isMainView);
    ~ZoomSelectView() override;

    // ---- ZoomView overrides ----

    bool hitTest(const QPointF& scenePos) override;
    void cursorForState(Qt::CursorShape& shape, QString& pixmapName, int& hotX, int& hotY) override;
    void applyZoom() override;
    // No pan while a selection is drawn, moved or resized.
    bool canStartPan() override;
    bool isPanAllowed() override;
    bool isSelectionOperationInProgress() override;
    QSize selectionSize() override;
    bool hasSelection() override;
    bool canStartNewSelection() override;
    void syncStateFrom(ZoomView* source, const LinkedView& entry) override;
    QPoint syncAnchorPoint(ZoomView* source, int mode) override;
    void handleMousePress(QMouseEvent* e, bool& handled) override;
    void setSrcImage(const Image* src, const Image* overlay, const QRect& overlayRect,
                     bool keepState) override;
    QRect selectionRect() override;
    QColor selectionFrameColor() override;

    // ---- Own virtual operations ----

    // Whether a sync event of kind 1 centres this view on a selection that is out of sight.
    virtual bool centersOnSelectionWhenSynced() = 0;
    virtual int minSelectionWidth();
    virtual int minSelectionHeight();
    virtual void addSelectionFrameStyle(const SelectionFrameStyle& style);
    virtual void clearSelectionFrameStyles();

    // ---- Other operations ----

    void setSelection(const QRect& rect, bool externallySet);
    void resetSelection();
    // The first or last style's size; false (and 0 x 0) without styles.
    bool firstFrameStyleSize(int& w, int& h) const;
    bool lastFrameStyleSize(int& w, int& h) const;
    bool isSelectionCenterVisible();
    // Keeps a selection of the current size with this top-left corner inside the image.
    QPoint clampSelectionPos(QPoint topLeft);
    // The selection's centre in scene coordinates.
    QPointF selectionCenter() const;

    // ---- State ----

    // Moving: pointer pixel minus the selection's top-left at the press; drawing: the anchor corner.
    QPoint grabOffset;
    bool operationInProgress = false;
    bool selectionEnabled = true;
    std::list<SelectionFrameStyle> frameStyles;
    // Both ends inclusive; QRect() (0, 0, -1, -1) is none.
    QRect selection;
    bool selected = false;
    bool sizing = false;
    bool dragging = false;
    bool moved = false;
    bool drawing = false;
    bool externallySet = false;

public Q_SLOTS:
    virtual void onSelectionChanged(Bool operationInProgress);
    // Places a selection at a viewport position.
    virtual void putSelection(QPoint pos) = 0;
    // For a menu action whose data is the viewport position.
    void onPutSelectionActionTriggered();

Q_SIGNALS:
    void selectionAboutToBeResetOnLeftPress();
    void selectionMoved();

protected:
    bool event(QEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

    void moveOrResizeSelection(QPoint p);
    void centerOnSelection();
    // The image pixel under a viewport position (rounded half up; may lie off the image).
    QPoint pixelAtViewportPos(const QPointF& pos) const;
};
