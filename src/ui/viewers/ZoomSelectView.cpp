/*
 * Adds a selection rectangle to ZoomView, which the user draws on the image, drags by its inside
 * or resizes by grips on its edges and corners. hitTest stores the zone under the pointer in
 * hitZone. The press chooses the operation from it, every move reshapes selection and emits
 * selectionChanged(true), and the release settles it and emits selectionChanged(false). Each emit
 * reaches onSelectionChanged, which records operationInProgress and syncs the dependent views, and
 * syncStateFrom copies all of these flags from a source view. selection keeps QRect's inclusive
 * right and bottom, while the resize code works on exclusive ends; the last frame style's size
 * caps how far a drawn or resized side may reach.
 */
#include "ui/viewers/ZoomSelectView.h"

#include "ui/viewers/ViewerGeometry.h"

#include <QAction>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTransform>

#include <algorithm>
#include <cstdlib>

namespace {

// One axis of a resize. The far side stays at `fixed` (an exclusive coordinate); the pointer, kept
// within [lo, hi], becomes the other side. `low` and `high` (exclusive) come out ordered; `flipped` says
// the pointer crossed to the other side of the fixed boundary, so the dragged edge changes sides.
struct AxisSpan {
    int low;
    int high;
    bool flipped;
};

// For example, with fixed 10 and the left edge dragged (draggingLow), pointer 4 gives {4, 10,
// false}. Pointer 15 gives {10, 15, true}: the dragged edge is now the right one.
AxisSpan resizeAxis(int pointer, int fixed, bool draggingLow, int lo, int hi) {
    // The pointer is clamped first, so the span never leaves [lo, hi].
    const int c = std::max(lo, std::min(pointer, hi));
    if (c < fixed) return {c, fixed, !draggingLow};
    if (c > fixed) return {fixed, c, draggingLow};
    // A pointer on the fixed boundary leaves a zero-width span; if the button is released then,
    // the release drops the selection because it is narrower than one pixel.
    return {fixed, fixed, false};
}

// The pointer range of an edge whose opposite side is `fixed`: the image, narrowed to `limit` on each side
// of `fixed` when there is a limit (> 0).
void pointerRange(int fixed, int size, int limit, bool limited, int& lo, int& hi) {
    // hi is an exclusive end, so the pointer may reach size itself. For example, fixed 100, size
    // 300 and limit 64 give [36, 164]; fixed 20 gives [0, 84].
    lo = 0;
    hi = size;
    if (limited) {
        lo = std::max(0, fixed - limit);
        hi = std::min(size, fixed + limit);
    }
}

// Corner zones answer true for both of their sides, so a corner drag changes both axes.
bool dragsLeft(int zone) {
    return zone == ZoomSelectView::kZoneLeft || zone == ZoomSelectView::kZoneTopLeft ||
           zone == ZoomSelectView::kZoneBottomLeft;
}
bool dragsRight(int zone) {
    return zone == ZoomSelectView::kZoneRight || zone == ZoomSelectView::kZoneTopRight ||
           zone == ZoomSelectView::kZoneBottomRight;
}
bool dragsTop(int zone) {
    return zone == ZoomSelectView::kZoneTop || zone == ZoomSelectView::kZoneTopLeft ||
           zone == ZoomSelectView::kZoneTopRight;
}
bool dragsBottom(int zone) {
    return zone == ZoomSelectView::kZoneBottom || zone == ZoomSelectView::kZoneBottomLeft ||
           zone == ZoomSelectView::kZoneBottomRight;
}

// Used when a resize crosses the fixed side: the dragged edge swaps sides, while the top or bottom
// part of the zone stays.
int mirroredHorizontally(int zone) {
    switch (zone) {
    case ZoomSelectView::kZoneLeft:
        return ZoomSelectView::kZoneRight;
    case ZoomSelectView::kZoneRight:
        return ZoomSelectView::kZoneLeft;
    case ZoomSelectView::kZoneTopLeft:
        return ZoomSelectView::kZoneTopRight;
    case ZoomSelectView::kZoneTopRight:
        return ZoomSelectView::kZoneTopLeft;
    case ZoomSelectView::kZoneBottomLeft:
        return ZoomSelectView::kZoneBottomRight;
    case ZoomSelectView::kZoneBottomRight:
        return ZoomSelectView::kZoneBottomLeft;
    default:
        return zone;
    }
}

// The vertical counterpart: top and bottom swap, while left and right are kept.
int mirroredVertically(int zone) {
    switch (zone) {
    case ZoomSelectView::kZoneTop:
        return ZoomSelectView::kZoneBottom;
    case ZoomSelectView::kZoneBottom:
        return ZoomSelectView::kZoneTop;
    case ZoomSelectView::kZoneTopLeft:
        return ZoomSelectView::kZoneBottomLeft;
    case ZoomSelectView::kZoneBottomLeft:
        return ZoomSelectView::kZoneTopLeft;
    case ZoomSelectView::kZoneTopRight:
        return ZoomSelectView::kZoneBottomRight;
    case ZoomSelectView::kZoneBottomRight:
        return ZoomSelectView::kZoneTopRight;
    default:
        return zone;
    }
}

} // namespace

ZoomSelectView::ZoomSelectView(QWidget* parent, bool isMainView) : ZoomView(parent, isMainView) {
    // Every selectionChanged this class emits therefore also records operationInProgress and syncs
    // the dependent views.
    connect(this, &ZoomView::selectionChanged, this, &ZoomSelectView::onSelectionChanged);
}

ZoomSelectView::~ZoomSelectView() = default;

// ---- Simple answers ----

bool ZoomSelectView::canStartPan() {
    // A pan cannot start while a move, resize or drawing runs, because all of them set dragging or
    // drawing.
    return ZoomView::canStartPan() && !isSelectionOperationInProgress();
}

bool ZoomSelectView::isPanAllowed() {
    return canStartPan();
}

bool ZoomSelectView::isSelectionOperationInProgress() {
    return dragging || drawing;
}

QSize ZoomSelectView::selectionSize() {
    // An empty selection, whether QRect() or a rect whose right is one less than its left, gives a
    // 0 width here.
    return QSize(selection.width(), selection.height());
}

bool ZoomSelectView::hasSelection() {
    return selected;
}

bool ZoomSelectView::canStartNewSelection() {
    // Answers false while a selection exists, even though a left press on the image outside it
    // still starts a new one.
    return canStartPan() && !selected;
}

QRect ZoomSelectView::selectionRect() {
    return selection;
}

QColor ZoomSelectView::selectionFrameColor() {
    // With no frame styles the colour is fully transparent.
    return frameStyles.empty() ? QColor(0, 0, 0, 0) : frameStyles.front().penColor;
}

int ZoomSelectView::minSelectionWidth() {
    return 1;
}

int ZoomSelectView::minSelectionHeight() {
    return 1;
}

void ZoomSelectView::addSelectionFrameStyle(const SelectionFrameStyle& style) {
    frameStyles.push_back(style);
}

void ZoomSelectView::clearSelectionFrameStyles() {
    frameStyles.clear();
}

bool ZoomSelectView::firstFrameStyleSize(int& w, int& h) const {
    w = frameStyles.empty() ? 0 : frameStyles.front().width;
    h = frameStyles.empty() ? 0 : frameStyles.front().height;
    return !frameStyles.empty();
}

// The last style's size is the limit that drawing and resizing pass to pointerRange; with no
// styles both sizes are 0 and there is no limit.
bool ZoomSelectView::lastFrameStyleSize(int& w, int& h) const {
    w = frameStyles.empty() ? 0 : frameStyles.back().width;
    h = frameStyles.empty() ? 0 : frameStyles.back().height;
    return !frameStyles.empty();
}

// ---- Setting and clearing ----

void ZoomSelectView::setSelection(const QRect& rect, bool externally) {
    // The rect is taken as given. It is announced as a finished operation (false), and the pixel
    // readout is then refreshed for the pointer's current place.
    selected = true;
    selection = rect;
    externallySet = externally;
    Q_EMIT selectionChanged(false);
    updateMouseCoordsFromCursor();
}

void ZoomSelectView::resetSelection() {
    // Only the flag is cleared: selectionRect still returns the old rect until something replaces
    // it.
    selected = false;
    Q_EMIT selectionChanged(false);
}

void ZoomSelectView::setSrcImage(const Image* src, const Image* overlay, const QRect& overlayRect,
                                 bool keepState) {
    // Applies only when an image was already shown and the caller does not keep the state; every
    // operation flag and the rect are dropped before the new image arrives.
    if (!keepState && sourceItem) {
        // A running operation ends with the image it was made on.
        selected = sizing = dragging = moved = drawing = false;
        selection = QRect();
        Q_EMIT selectionChanged(false);
    }
    ZoomView::setSrcImage(src, overlay, overlayRect, keepState);
}

QPointF ZoomSelectView::selectionCenter() const {
    // Exact centre of the covered pixels: left 10 with width 5 gives 12.5.
    return QPointF(selection.left() + selection.width() / 2.0, selection.top() + selection.height() / 2.0);
}

void ZoomSelectView::centerOnSelection() {
    centerOn(selectionCenter());
}

bool ZoomSelectView::isSelectionCenterVisible() {
    if (!selected) return false;
    // Integer halves of the inclusive edges: left 10 and right 14 give 12, not the 12.5 of
    // selectionCenter.
    const QPointF center((selection.left() + selection.right()) / 2,
                         (selection.top() + selection.bottom()) / 2);
    return mapToScene(viewport()->rect()).boundingRect().contains(center);
}

QPoint ZoomSelectView::clampSelectionPos(QPoint topLeft) {
    // For example, image width 100, selection width 30 and x 80 give 70, and x -5 gives 0. A
    // selection wider than the image ends at 0.
    const QSize size = imageSize();
    const auto clampAxis = [](int pos, int extent, int limit) {
        if (pos + extent > limit) pos = limit - extent;
        return std::max(pos, 0);
    };
    return QPoint(clampAxis(topLeft.x(), selection.width(), size.width()),
                  clampAxis(topLeft.y(), selection.height(), size.height()));
}

QPoint ZoomSelectView::pixelAtViewportPos(const QPointF& pos) const {
    // The viewport position is rounded before mapping, and the scene point is rounded to a pixel
    // afterwards.
    return roundedPoint(mapToScene(roundedPoint(pos)));
}

// ---- Hit zones and cursors ----

bool ZoomSelectView::hitTest(const QPointF& scenePos) {
    // The grabbed zone drives a running move or resize (a Space press or a sync re-tests meanwhile).
    if (dragging) {
        // hitZone is left as it was, so the drag keeps the zone it started with; only the image
        // bounds are checked.
        const QSize size = imageSize();
        return scenePos.x() >= 0 && scenePos.y() >= 0 && scenePos.x() < size.width() &&
               scenePos.y() < size.height();
    }
    if (!ZoomView::hitTest(scenePos)) return false;
    // Outside the selection's grips the point counts as plain image.
    hitZone = kZoneImage;
    if (!selected) return true;

    // The grips are measured on screen so that they stay as wide at every zoom.
    const QTransform toViewport = viewportTransform();
    const QRectF frame = toViewport.mapRect(QRectF(selection));
    QRectF inner = frame;
    // A frame no wider than two margins on screen is not shrunk, so it keeps an inside zone and
    // its side grips lie only in the band outside it.
    if (frame.width() > 2 * kGripMargin) inner.adjust(kGripMargin, 0, -kGripMargin, 0);
    if (frame.height() > 2 * kGripMargin) inner.adjust(0, kGripMargin, 0, -kGripMargin);
    // The grips reach one margin outside the frame on screen, as well as one margin inside.
    const QRectF outer = frame.adjusted(-kGripMargin, -kGripMargin, kGripMargin, kGripMargin);
    const QTransform toScene = toViewport.inverted();
    const QRectF innerScene = toScene.mapRect(inner);
    const QRectF outerScene = toScene.mapRect(outer);

    // Half-open on every side, like the pixels themselves.
    const auto within = [](const QRectF& r, const QPointF& p) {
        return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
    };
    if (within(innerScene, scenePos)) {
        hitZone = kZoneInside;
    } else if (within(outerScene, scenePos)) {
        const bool leftOfInner = scenePos.x() < innerScene.left();
        const bool rightOfInner = scenePos.x() >= innerScene.right();
        // Above the inner rect: a corner when it is also left or right of it, otherwise the top
        // edge.
        if (scenePos.y() < innerScene.top())
            hitZone = leftOfInner ? kZoneTopLeft : rightOfInner ? kZoneTopRight : kZoneTop;
        else if (scenePos.y() >= innerScene.bottom())
            hitZone = leftOfInner ? kZoneBottomLeft : rightOfInner ? kZoneBottomRight : kZoneBottom;
        else
            hitZone = leftOfInner ? kZoneLeft : kZoneRight;
    }
    // A point beyond the outer rect is still a hit, with hitZone left at kZoneImage.
    return true;
}

void ZoomSelectView::cursorForState(Qt::CursorShape& shape, QString& pixmapName, int& hotX, int& hotY) {
    ZoomView::cursorForState(shape, pixmapName, hotX, hotY);
    // Only the plain arrow of the base is replaced, and only when selection is enabled.
    if (shape != Qt::ArrowCursor || !selectionEnabled) return;
    const auto cross = [&] {
        shape = Qt::BitmapCursor;
        pixmapName = QStringLiteral("CrossCursorWin.png");
        hotX = scaleX(kCrossHotSpot);
        hotY = scaleY(kCrossHotSpot);
    };
    // While drawing, the cross stays whatever zone the pointer crosses.
    if (drawing) {
        cross();
        return;
    }
    switch (hitZone) {
    case kZoneImage:
        cross();
        break;
    case kZoneInside:
        // The hand closes while the selection is being dragged.
        shape = dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor;
        break;
    case kZoneLeft:
    case kZoneRight:
        shape = Qt::SizeHorCursor;
        break;
    case kZoneTop:
    case kZoneBottom:
        shape = Qt::SizeVerCursor;
        break;
    case kZoneTopLeft:
    case kZoneBottomRight:
        shape = Qt::SizeFDiagCursor;
        break;
    case kZoneTopRight:
    case kZoneBottomLeft:
        shape = Qt::SizeBDiagCursor;
        break;
    default:
        break;
    }
}

// ---- Zoom ----

void ZoomSelectView::applyZoom() {
    if (!selected) {
        ZoomView::applyZoom();
        return;
    }
    // With a selection the transform is rebuilt from scratch, and the view is then centred on the
    // selection instead of the base's own anchor.
    const double f = zoomFactor();
    updateScrollBarPolicy();
    resetTransform();
    scale(f, f);
    centerOnSelection();
}

// ---- Mouse ----

void ZoomSelectView::handleMousePress(QMouseEvent* e, bool& handled) {
    ZoomView::handleMousePress(e, handled);
    // The base goes first; selection work starts only when the base did not take the press, no
    // operation runs and selection is enabled.
    if (handled || !canStartPan() || !selectionEnabled) return;
    const QPoint p = pixelAtViewportPos(e->localPos());
    if (e->button() == Qt::LeftButton) {
        // The zone where the button went down, whether or not a move reported it first.
        hitTest(mapToScene(roundedPoint(e->localPos())));
        if (hitZone == kZoneInside) {
            dragging = true;
            sizing = false;
            // The selection keeps its offset from the pointer: top-left (10,10) grabbed at (15,12)
            // stores (5,2).
            grabOffset = p - selection.topLeft();
            updateCursor(p, false);
        } else if (hitZone >= kZoneLeft && hitZone <= kZoneBottomRight) {
            sizing = true;
            dragging = true;
            updateCursor(p, false);
        } else if (hitZone == kZoneImage && scene.sceneRect().contains(QPointF(p))) {
            if (selected) Q_EMIT selectionAboutToBeResetOnLeftPress();
            drawing = true;
            sizing = true;
            // When a non-empty selection is being replaced, moved starts out true so that
            // selectionMoved fires at once. The first-move check in mouseMoveEvent then does not
            // fire it a second time.
            moved = selection.right() >= selection.left() && selection.bottom() >= selection.top();
            selected = false;
            externallySet = false;
            // During drawing grabOffset holds the anchor pixel rather than an offset.
            grabOffset = p;
            // An empty rect at the anchor: its right is one left of its left, so the width is 0.
            selection = QRect(p, QPoint(p.x() - 1, p.y() - 1));
            updateCursor(p, false);
            Q_EMIT selectionChanged(true);
            if (moved) Q_EMIT selectionMoved();
            updateMouseCoords(p);
        }
    }
    syncDependentViews();
    e->accept();
}

void ZoomSelectView::mouseMoveEvent(QMouseEvent* e) {
    ZoomView::mouseMoveEvent(e);
    // A view being synced (a zoom applied from another view sends it a mouse move) takes its selection
    // from the sender, not from a drag of its own.
    if (!sourceItem || !selectionEnabled || syncHold > 0) return;
    const QPoint p = pixelAtViewportPos(e->localPos());

    // selectionMoved fires once per operation, at the first real change. A move needs the offset
    // to differ, while resizing and drawing take any move event.
    if ((dragging || drawing) && !moved) {
        const bool movingOnly = dragging && !sizing;
        if (!movingOnly || p - selection.topLeft() != grabOffset) {
            moved = true;
            updateCursor(p, false);
            syncDependentViews();
            Q_EMIT selectionMoved();
        }
    }

    if (dragging) {
        moveOrResizeSelection(p);
        // A selection the user has moved is no longer marked as externally set.
        externallySet = false;
    } else if (drawing) {
        const QSize size = imageSize();
        const QPoint a = grabOffset;
        int lw = 0, lh = 0;
        const bool limited = lastFrameStyleSize(lw, lh);
        int xLo, xHi, yLo, yHi;
        pointerRange(a.x(), size.width(), lw, limited, xLo, xHi);
        pointerRange(a.y(), size.height(), lh, limited, yLo, yHi);
        // The pointer is clamped to the image, and to the style limit around the anchor.
        const int x = std::max(xLo, std::min(p.x(), xHi));
        const int y = std::max(yLo, std::min(p.y(), yHi));
        selected = true;
        // The pixel under the pointer is the far corner's exclusive end.
        const int left = std::min(x, a.x());
        const int top = std::min(y, a.y());
        // For example, anchor (10,10) and pointer (4,15) give left 4, top 10, width 6 and height
        // 5, so the rect is (4,10)-(9,14); a pointer on the anchor gives width 0.
        selection =
            QRect(QPoint(left, top), QPoint(left + std::abs(x - a.x()) - 1, top + std::abs(y - a.y()) - 1));
    } else {
        return;
    }
    // Reported as a running operation on every move.
    Q_EMIT selectionChanged(true);
    updateMouseCoords(p);
}

void ZoomSelectView::moveOrResizeSelection(QPoint p) {
    if (hitZone == kZoneInside) {
        // A move keeps the size and only shifts the rect inside the image.
        selection.moveTopLeft(clampSelectionPos(p - grabOffset));
        return;
    }
    const QSize size = imageSize();
    int lw = 0, lh = 0;
    const bool limited = lastFrameStyleSize(lw, lh);
    int left = selection.left();
    // Inclusive right 14 becomes exclusive 15, so that resizeAxis can compare it with pointer
    // pixels.
    int right = selection.right() + 1; // exclusive
    int top = selection.top();
    int bottom = selection.bottom() + 1;
    int zone = hitZone;

    if (dragsLeft(zone) || dragsRight(zone)) {
        const bool low = dragsLeft(zone);
        // The side opposite the dragged one stays put.
        const int fixed = low ? right : left;
        int lo, hi;
        pointerRange(fixed, size.width(), lw, limited, lo, hi);
        const AxisSpan span = resizeAxis(p.x(), fixed, low, lo, hi);
        left = span.low;
        right = span.high;
        if (span.flipped) zone = mirroredHorizontally(zone);
    }
    // The zone may already be mirrored horizontally, which keeps its top or bottom part, so the
    // vertical test still holds.
    if (dragsTop(zone) || dragsBottom(zone)) {
        const bool low = dragsTop(zone);
        const int fixed = low ? bottom : top;
        int lo, hi;
        pointerRange(fixed, size.height(), lh, limited, lo, hi);
        const AxisSpan span = resizeAxis(p.y(), fixed, low, lo, hi);
        top = span.low;
        bottom = span.high;
        if (span.flipped) zone = mirroredVertically(zone);
    }
    // Back to inclusive edges: exclusive 15 is stored as right 14.
    selection = QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
    // The cursor is refreshed only when a crossing changed the dragged edge.
    if (zone != hitZone) {
        hitZone = zone;
        updateCursor(p, false);
    }
}

void ZoomSelectView::mouseReleaseEvent(QMouseEvent* e) {
    ZoomView::mouseReleaseEvent(e);
    if (!selectionEnabled) return;
    if (e->button() == Qt::LeftButton && (dragging || drawing)) {
        // A drawing announced itself at the press, so its end is announced even when nothing moved.
        const bool announce = moved || drawing;
        sizing = dragging = moved = drawing = false;
        // Anything narrower or lower than one pixel ends as no selection with an empty rect.
        selected = selection.width() >= minSelectionWidth() && selection.height() >= minSelectionHeight();
        if (!selected) selection = QRect();
        updateCursor(mapToScene(roundedPoint(e->localPos())), true);
        if (announce) Q_EMIT selectionChanged(false);
    }
    syncDependentViews();
    e->accept();
}

void ZoomSelectView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (selectionEnabled && e->button() == Qt::LeftButton) {
        // The double click goes to putSelection at its viewport position instead of the base.
        putSelection(roundedPoint(e->localPos()));
        e->accept();
        return;
    }
    ZoomView::mouseDoubleClickEvent(e);
}

void ZoomSelectView::onPutSelectionActionTriggered() {
    // The action's data carries the point; if the sender is not a QAction, nothing happens.
    if (auto* action = qobject_cast<QAction*>(sender())) putSelection(action->data().toPoint());
}

// ---- Operations ending and split views ----

void ZoomSelectView::onSelectionChanged(Bool op) {
    // True while the selection is being dragged, resized or drawn, false once the operation has
    // been announced as finished.
    operationInProgress = op;
    // A view the user cannot pan keeps the selection in sight by itself.
    if (!op && !interactionEnabled && selected) centerOnSelection();
    syncDependentViews();
}

void ZoomSelectView::syncStateFrom(ZoomView* source, const LinkedView& entry) {
    ZoomView::syncStateFrom(source, entry);
    auto* other = qobject_cast<ZoomSelectView*>(source);
    if (!other) return;
    // The comparison runs before copying, so the signal fires only on a real change, with the
    // source's in-progress flag.
    const bool changed = other->selection != selection || other->operationInProgress != operationInProgress ||
                         other->selected != selected;
    selection = other->selection;
    externallySet = other->externallySet;
    selected = other->selected;
    operationInProgress = other->operationInProgress;
    dragging = other->dragging;
    sizing = other->sizing;
    moved = other->moved;
    drawing = other->drawing;
    if (changed) Q_EMIT selectionChanged(operationInProgress);
}

QPoint ZoomSelectView::syncAnchorPoint(ZoomView* source, int mode) {
    auto* other = qobject_cast<ZoomSelectView*>(source);
    // Only mode 1 anchors on the source's selection, and only when this view cannot be panned by
    // the user and the source has a selection.
    if (mode != 1 || !other || !other->selected || interactionEnabled)
        return ZoomView::syncAnchorPoint(source, mode);
    const QPoint center = other->mapFromScene(other->selectionCenter());
    const QPoint origin = other->mapFromScene(QPointF(0, 0));
    // Centre in the source's content coordinates. Viewport x 200 with scroll 50 and origin -50
    // gives 250, while an image inset by 30 in a wider viewport gives 200 + 0 - 30 = 170.
    return QPoint(center.x() + other->horizontalScrollBar()->value() - std::max(origin.x(), 0),
                  center.y() + other->verticalScrollBar()->value() - std::max(origin.y(), 0));
}

bool ZoomSelectView::event(QEvent* e) {
    // Sync events are acted on only while a selection exists, and the event always goes on to the
    // base.
    if (e->type() == static_cast<QEvent::Type>(syncEventType()) && selected) {
        const auto* sync = static_cast<SyncDependentViewsStateEvent*>(e);
        if (sync->kind == 0) {
            centerOnSelection();
        } else if (sync->kind == 1 && centersOnSelectionWhenSynced()) {
            const QRectF visible(mapToScene(QPoint(0, 0)),
                                 mapToScene(QPoint(viewport()->width() - 1, viewport()->height() - 1)));
            // Kind 1 recentres only when the view asks for it and the selection lies wholly off
            // screen.
            if (!QRectF(selection).intersects(visible)) centerOnSelection();
        }
    }
    return ZoomView::event(e);
}
