/*
 * Implements the image view. Static rules for zoom steps, fitting, pinch, pan and pixel lookup
 * come first, then the view's state changes, and every handler does little until setSrcImage has
 * made the drawer and the source item. Zoom goes setZoomIndex → applyZoomIndex → applyZoom,
 * followed by a synthetic mouse move that refreshes the readout and cursor. Pans, scroll bars and
 * zoom all report through checkVisibleAreaChanged, which emits visibleAreaChanged and calls
 * syncDependentViews only when the visible rectangle or the pan state really changed.
 * panInProgress, panKind, applyDepth and scrollBarDragCount are the state these paths share.
 */
#include "ui/viewers/ZoomView.h"

#include "image/Image.h"
#include "ui/viewers/BresenhamDrawer.h"
#include "ui/viewers/ImageWithLevels.h"
#include "ui/viewers/ViewerGeometry.h"
#include "ui/viewers/ViewerModes.h"
#include "ui/viewers/ZoomViewItems.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QBrush>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QMetaType>
#include <QMouseEvent>
#include <QPanGesture>
#include <QPinchGesture>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Ascending, with 1.0 at index 8. The rules below depend on this order: the fit search stops at
// the first fitting step scanning downward, and the nearest search keeps the lower step on a tie.
constexpr double kZoomSteps[ZoomView::kZoomStepCount] = {0.05, 0.1, 0.125, 1.0 / 6.0, 0.2, 0.25, 1.0 / 3.0,
                                                         0.5,  1.0, 2.0,   3.0,       4.0, 8.0};

// Doubles to int by truncation toward zero, NaN as 0, clamped to the int range.
int truncatedInt(double value) {
    // NaN is caught first because std::clamp would pass it through and converting NaN to int is
    // undefined.
    if (std::isnan(value)) return 0;
    // Out-of-range values saturate: 3e10 gives INT_MAX and -2.7 gives -2.
    return static_cast<int>(
        std::clamp(std::trunc(value), static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

} // namespace

// ---- Pure rules ----

int ZoomView::zoomStepCount() {
    return kZoomStepCount;
}

double ZoomView::zoomFactorAt(int index) {
    // zoomFactor() inherits this -1 for a zoomIndex outside 0..12.
    if (index < 0 || index >= kZoomStepCount) return -1.0;
    return kZoomSteps[index];
}

int ZoomView::nearestZoomIndex(double factor) {
    int best = 0;
    for (int i = 1; i < kZoomStepCount; ++i)
        if (std::abs(factor - kZoomSteps[i]) < std::abs(factor - kZoomSteps[best])) best = i;
    return best;
}

int ZoomView::zoomFitIndex(QSizeF imageSize, QSize widgetSize, bool allowZoomIn) {
    // Scanning from the largest step down returns the largest step that fits. A 4000 x 3000 image
    // in a 1000 x 800 widget fails at 1/3 (1333 > 1000) and fits at 0.25 (1000 x 750), giving
    // index 5. The whole widget size is used, as zoomFit passes it.
    for (int i = kMaxZoomIndex; i >= 0; --i) {
        const double f = kZoomSteps[i];
        if ((allowZoomIn || f <= 1.0) && widgetSize.height() >= imageSize.height() * f &&
            widgetSize.width() >= imageSize.width() * f)
            return i;
    }
    // Even 5 % may not fit; the smallest step is returned anyway.
    return 0;
}

int ZoomView::pinchZoomIndex(Qt::GestureState state, bool scaleFactorChanged, int startIndex,
                             double totalScale, int currentIndex) {
    // The clamp keeps the array read in range. A start at index 8 (1.0) with total scale 2.6 gives
    // 3.0 (index 10), because |2.6 - 3| = 0.4 beats |2.6 - 2| = 0.6.
    startIndex = std::clamp(startIndex, 0, kMaxZoomIndex);
    if (state == Qt::GestureCanceled) return startIndex;
    if (scaleFactorChanged) return nearestZoomIndex(kZoomSteps[startIndex] * totalScale);
    return currentIndex;
}

QPoint ZoomView::panScrollValues(QPoint values, QPointF delta) {
    // The content follows the finger, so the delta is subtracted: values (100, 50) with delta
    // (30.7, -10.2) give 69.3 and 60.2, truncated to (69, 60).
    return QPoint(truncatedInt(values.x() - delta.x()), truncatedInt(values.y() - delta.y()));
}

QPoint ZoomView::pixelAtScenePos(QPointF scenePos, QSize imageSize) {
    const QPoint p = roundedPoint(scenePos);
    // Only [0, w) x [0, h) counts as a pixel; pixelValuesAt turns the (-1, -1) result into zero
    // values.
    if (p.x() < 0 || p.y() < 0 || p.x() >= imageSize.width() || p.y() >= imageSize.height())
        return QPoint(-1, -1);
    return p;
}

QString ZoomView::viewerModeName(int mode) {
    // The global qualifier reaches the free function; unqualified, the name would resolve to this
    // static member and recurse.
    return ::viewerModeName(mode);
}

// ---- Construction ----

ZoomView::ZoomView(QWidget* parent, bool isMainView)
    : QGraphicsView(parent), DPICapable(this), isMainView(isMainView) {
    // The function-local static runs its lambda once, on the first construction, registering the
    // Bool typedef name with the meta-type system for the Bool-typed signals and slots.
    static const bool typesRegistered = [] {
        qRegisterMetaType<bool>("Bool");
        return true;
    }();
    (void)typesRegistered;
    // Called for its side effect: the header says the event type is registered when the first view
    // is constructed.
    syncEventType();

    // The caption starts hidden; updateModeLabel decides its visibility and position.
    captionItem = new ZoomViewLabelGraphicsItem(nullptr, &scene);
    captionItem->setVisible(false);
    progressBar = new ZoomViewProgressBar(nullptr, this);
    setScene(&scene);
    // Tracking on both the view and its viewport makes mouseMoveEvent arrive without a pressed
    // button, which drives the pixel readout and the cursor.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Gestures are grabbed on the viewport because viewportEvent is where they are routed to
    // gestureEvent.
    viewport()->grabGesture(Qt::PanGesture);
    viewport()->grabGesture(Qt::PinchGesture);
    // With no anchors, Qt never scrolls on its own when the transform or the size changes;
    // applyZoom picks an anchor itself for each zoom.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setResizeAnchor(QGraphicsView::NoAnchor);
    // Right clicks emit customContextMenuRequested instead of calling contextMenuEvent.
    setContextMenuPolicy(Qt::CustomContextMenu);
    applyBackground();
    setFrameStyle(QFrame::NoFrame);
    updateScrollBarPolicy();

    // Press and release counts feed scrollBarDragCount, which checkVisibleAreaChanged and the
    // caption treat as a pan.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        connect(bar, &QScrollBar::sliderPressed, this, &ZoomView::onScrollBarPressed);
        connect(bar, &QScrollBar::sliderReleased, this, &ZoomView::onScrollBarReleased);
    }
    connect(this, &ZoomView::visibleAreaChanged, this, &ZoomView::onVisibleAreaChanged);
    // Without a stylist, the background stays the palette's Window colour set by applyBackground.
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this, &ZoomView::onStylistStyleChanged);
}

ZoomView::~ZoomView() {
    // The item's drawer pointer is cleared before the drawer is deleted, so the item never holds a
    // freed drawer. destroying is set before the links are cleared so checkVisibleAreaChanged
    // stays silent during teardown, and setScene(nullptr) detaches the member scene before it is
    // destroyed.
    if (sourceItem) sourceItem->drawer = nullptr;
    delete drawer;
    drawer = nullptr;
    destroying = true;
    linkedViews.clear();
    delete progressBar;
    progressBar = nullptr;
    setScene(nullptr);
}

void ZoomView::applyBackground() {
    const ApplicationStylist* stylist = applicationStylist();
    const QColor color =
        stylist ? stylist->viewerBackgroundColor(palette()) : palette().color(QPalette::Window);
    setBackgroundBrush(QBrush(color));
}

void ZoomView::onStylistStyleChanged() {
    applyBackground();
}

// ---- Simple virtual answers ----

bool ZoomView::hitTest(const QPointF& scenePos) {
    const QSize size = imageSize();
    // The test is half-open, like a pixel grid: x = w - 0.01 is inside, x = w is outside.
    // Overrides store other hitZone values; the base stores only 0 and -1.
    const bool inside =
        scenePos.x() >= 0 && scenePos.y() >= 0 && scenePos.x() < size.width() && scenePos.y() < size.height();
    hitZone = inside ? 0 : -1;
    return inside;
}

void ZoomView::cursorForState(Qt::CursorShape& shape, QString&, int&, int&) {
    // The pixmap name and hot spot are left untouched here; only overrides that return
    // Qt::BitmapCursor fill them.
    if (panInProgress)
        shape = Qt::ClosedHandCursor;
    else if (panKeyHeld && interactionEnabled)
        shape = Qt::OpenHandCursor;
    else
        shape = Qt::ArrowCursor;
}

void ZoomView::updateOverlays(bool) {}

void ZoomView::updateLabels() {
    updateModeLabel();
}

bool ZoomView::canStartPan() {
    // The base forbids only a second pan; canStartNewSelection and isPanAllowed both default to
    // this answer.
    return !panInProgress;
}

bool ZoomView::isSelectionOperationInProgress() {
    return false;
}

QSize ZoomView::selectionSize() {
    return QSize(0, 0);
}

bool ZoomView::hasSelection() {
    return false;
}

bool ZoomView::canStartNewSelection() {
    return canStartPan();
}

bool ZoomView::isPanAllowed() {
    return canStartPan();
}

QRect ZoomView::selectionRect() {
    // This empty rectangle means "no selection", matching hasSelection() being false.
    return QRect(0, 0, -1, -1);
}

QColor ZoomView::selectionFrameColor() {
    return QColor(0, 0, 0, 0);
}

// Connected to this view's own visibleAreaChanged in the constructor, so every reported change
// refreshes the caption and the overlays.
void ZoomView::onVisibleAreaChanged(Bool) {
    updateModeLabel();
    updateOverlays(true);
}

// ---- Zoom ----

double ZoomView::zoomFactor() const {
    return zoomFactorAt(zoomIndex);
}

const Image* ZoomView::shownImage() const {
    return drawer ? drawer->source : nullptr;
}

QSize ZoomView::imageSize() const {
    const Image* src = shownImage();
    if (!src) return QSize(0, 0);
    // Image sides are int64; negative values become 0 and values too large for int become INT_MAX,
    // since QSize holds ints.
    const auto clampSide = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, INT_MAX)); };
    return QSize(clampSide(src->width), clampSide(src->height));
}

void ZoomView::setZoomIndex(int index) {
    // Setting the same index emits nothing and re-applies nothing.
    if (index == zoomIndex) return;
    zoomIndex = index;
    Q_EMIT zoomIndexChanged(index);
    applyZoomIndex();
}

void ZoomView::applyZoomIndex() {
    // applyDepth is raised only when an image is shown. While it is above 0, the checks inside the
    // synthetic mouse move return early, so the single check below reports the zoom once.
    const bool counted = sourceItem != nullptr;
    if (counted) ++applyDepth;
    applyZoom();
    // A synthetic move refreshes the readout, the cursor and a running pan at the new scale.
    const QPoint global = QCursor::pos();
    // The event carries no buttons, so it reaches mouseMoveEvent's cursor path, or the pan path if
    // a mouse pan is running.
    QMouseEvent move(QEvent::MouseMove, viewport()->mapFromGlobal(global), global, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    mouseMoveEvent(&move);
    updateLabels();
    if (counted) --applyDepth;
    checkVisibleAreaChanged();
    syncDependentViews();
}

void ZoomView::applyZoom() {
    const double f = zoomFactor();
    const QPoint cursorPos = viewport()->mapFromGlobal(QCursor::pos());
    // This branch runs only for a wheel zoom with the mouse inside the viewport. The scroll policy
    // is decided from the new factor before the transform is set.
    if (wheelZoomActive && viewport()->rect().contains(cursorPos)) {
        // Keep the image point under the mouse where it is.
        const QPoint p0 = mapFromScene(lastMouseScenePos);
        updateScrollBarPolicy();
        setTransform(QTransform::fromScale(f, f));
        const QPoint p1 = mapFromScene(lastMouseScenePos);
        // The scene point's viewport position is measured before and after the transform, and the
        // scroll moves by the difference. At 1.0 a point at x 200 maps to x 400 at 2.0, so the
        // view scrolls 200 further right. Right-to-left layouts flip the sign.
        const int dx = isRightToLeft() ? p0.x() - p1.x() : p1.x() - p0.x();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + p1.y() - p0.y());
    } else {
        const ViewportAnchor anchor = transformationAnchor();
        // Otherwise the view zooms about its centre, and the previous (normally none) anchor is
        // restored afterwards.
        setTransformationAnchor(QGraphicsView::AnchorViewCenter);
        updateScrollBarPolicy();
        resetTransform();
        scale(f, f);
        setTransformationAnchor(anchor);
    }
}

void ZoomView::zoomIn() {
    // Both step commands do nothing without an image or at either end of the range.
    if (sourceItem && zoomIndex < kMaxZoomIndex) setZoomIndex(zoomIndex + 1);
}

void ZoomView::zoomOut() {
    if (sourceItem && zoomIndex > 0) setZoomIndex(zoomIndex - 1);
}

void ZoomView::changeZoom(int index) {
    // Commands and syncs clamp to 0..12; setZoomIndex itself does not.
    setZoomIndex(std::clamp(index, 0, kMaxZoomIndex));
}

void ZoomView::syncZoomFrom(ZoomView* source) {
    if (source) setZoomIndex(std::clamp(source->zoomIndex, 0, kMaxZoomIndex));
}

void ZoomView::zoomFit() {
    zoomFit(true);
}

void ZoomView::zoomFit(bool allowZoomIn) {
    // A hidden view only remembers the request. resizeEvent and showEvent retry it, and paintEvent
    // clears it.
    if (!sourceItem) return;
    if (!isVisible()) {
        fitPending = true;
        fitAllowZoomIn = allowZoomIn;
        return;
    }
    setZoomIndex(zoomFitIndex(sourceItem->boundingRect().size(), QSize(width(), height()), allowZoomIn));
}

void ZoomView::wheelEvent(QWheelEvent* e) {
    if (!sourceItem) {
        QGraphicsView::wheelEvent(e);
        return;
    }
    // The flag is raised only for this event, so applyZoom keeps the point under the mouse fixed
    // during wheel zooms only.
    wheelZoomActive = true;
    const QPoint angle = e->angleDelta();
    // Horizontal wheels are used when the vertical delta is 0. A positive delta zooms in and a
    // negative one zooms out, always by exactly one step whatever the delta's size.
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta > 0)
        zoomIn();
    else if (zoomIndex > 0)
        setZoomIndex(zoomIndex - 1);
    wheelZoomActive = false;
    e->accept();
}

// ---- Scroll bars and the visible area ----

void ZoomView::updateScrollBarPolicy() {
    // Setting a policy lays the viewport out at once, and the resize that follows comes back here. Deciding
    // again from that half-changed layout flips the bars on every nested resize where one bar decides
    // whether the image fits, until the stack runs out: the outer call's decision stands.
    if (inScrollBarPolicyUpdate) return;
    // The rollback clears the flag on every return path.
    const QScopedValueRollback<bool> guard(inScrollBarPolicyUpdate, true);
    bool vertical = false;
    bool horizontal = false;
    // No image, or bars forced off, means both policies become AlwaysOff.
    if (sourceItem && !scrollBarsForcedOff) {
        const int e = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        // W and H add back the room taken by a bar that is showing now, so they are the viewport
        // size without bars.
        const int W = viewport()->width() + (verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? e : 0);
        const int H = viewport()->height() + (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn ? e : 0);
        const QSize size = imageSize();
        const double w = size.width() * zoomFactor();
        const double h = size.height() * zoomFactor();
        // Each bar takes room from the other. In a 500 x 500 space with 16-pixel bars, a 510 x 490
        // image needs a horizontal bar; that leaves 484 in height, so 490 also needs a vertical
        // bar, and then 510 > 484 keeps the horizontal bar.
        vertical = (w > W) ? (h > H - e) : (h > H);
        horizontal = vertical ? (w > W - e) : (w > W);
    }
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

QRectF ZoomView::visibleImageRect(int margin) {
    // The last viewport pixel is width - 1, and both corners move out by the margin. The result
    // runs between pixel coordinates, so a fully visible 100-pixel-wide image gives left 0 and
    // width 99.
    const QPointF a = mapToScene(QPoint(-margin, -margin));
    const QPointF b = mapToScene(QPoint(viewport()->width() - 1 + margin, viewport()->height() - 1 + margin));
    const QSize size = imageSize();
    const double left = std::max(a.x(), 0.0);
    const double top = std::max(a.y(), 0.0);
    const double right = std::min(b.x(), size.width() - 1.0);
    const double bottom = std::min(b.y(), size.height() - 1.0);
    return QRectF(left, top, right - left, bottom - top);
}

void ZoomView::checkVisibleAreaChanged() {
    // Zoom application (applyDepth > 0) and destruction suppress reports. The flag also counts
    // scroll-bar drags as a pan.
    if (applyDepth > 0 || destroying) return;
    const bool pan = panInProgress || scrollBarDragCount > 0;
    const QRectF visible = visibleImageRect(0);
    // Only a changed rectangle or pan state emits and syncs, which keeps repeated scrolls from
    // sending duplicate reports.
    if (!sameRect(visible, lastVisibleRect) || pan != lastPanState) {
        lastVisibleRect = visible;
        lastPanState = pan;
        Q_EMIT visibleAreaChanged(pan);
        syncDependentViews();
    }
}

void ZoomView::onScrollBarPressed() {
    // Counted rather than flagged, since two bars can be pressed in turn.
    ++scrollBarDragCount;
    checkVisibleAreaChanged();
}

void ZoomView::onScrollBarReleased() {
    --scrollBarDragCount;
    checkVisibleAreaChanged();
}

void ZoomView::scrollContentsBy(int dx, int dy) {
    QGraphicsView::scrollContentsBy(dx, dy);
    // During a mouse or gesture pan, the handler checks once after setting both bars; skipping
    // here avoids a report after only the horizontal bar has moved.
    if (!panInProgress) checkVisibleAreaChanged();
}

void ZoomView::setPanInProgress(bool b) {
    // Whether the pan ended is decided before the flag changes.
    const bool ended = !b && panInProgress && sourceItem;
    // Stored first: the receivers of the signal (the caption among them) must see the pan over.
    panInProgress = b;
    if (ended) {
        // The end of the navigator's drag is reported unconditionally, and the last state is
        // refreshed so the next check does not report it again.
        lastVisibleRect = visibleImageRect(0);
        lastPanState = scrollBarDragCount > 0;
        Q_EMIT visibleAreaChanged(false);
        syncDependentViews();
    }
}

void ZoomView::scrollTo(QPoint imagePos) {
    const QSize size = imageSize();
    const QRectF visible = visibleImageRect(0);
    // The image position is mapped proportionally onto the scroll range, with the divisors kept at
    // least 1. Image width 1000, visible width 250, x = 375 and maximum 1500 give 1500 x 375 / 750
    // = 750.
    const double dw = std::max(1.0, size.width() - visible.width());
    const double dh = std::max(1.0, size.height() - visible.height());
    horizontalScrollBar()->setValue(
        truncatedInt(horizontalScrollBar()->maximum() * double(imagePos.x()) / dw));
    verticalScrollBar()->setValue(truncatedInt(verticalScrollBar()->maximum() * double(imagePos.y()) / dh));
    checkVisibleAreaChanged();
}

// ---- Readout and cursor ----

QPointF ZoomView::cursorScenePos() const {
    return mapToScene(viewport()->mapFromGlobal(QCursor::pos()));
}

void ZoomView::updateMouseCoordsFromCursor() {
    updateMouseCoords(cursorScenePos());
}

void ZoomView::updateMouseCoords(const QPointF& scenePos) {
    const QSize size = imageSize();
    // With the mouse outside the widget, the readout shows no pixel.
    const QPoint pixel = mouseInsideCount >= 1 ? pixelAtScenePos(scenePos, size) : QPoint(-1, -1);
    float r, g, b, a;
    int bitDepth;
    pixelValuesAt(pixel, r, g, b, a, bitDepth);
    Q_EMIT mouseCoordsChanged(isSelectionOperationInProgress(), pixel, selectionSize(), r, g, b, a, size,
                              bitDepth);
}

void ZoomView::pixelValuesAt(const QPoint& pixel, float& r, float& g, float& b, float& a, int& bitDepth) {
    // Zero values and depth 0 are what callers get without a drawer, off the image, or when the
    // source holds no pixels.
    r = g = b = a = 0.0f;
    bitDepth = 0;
    if (!drawer) return;
    const QSize size = imageSize();
    const bool hasPixels = drawer->source && drawer->source->holdsPixels();
    if (hasPixels && pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < size.width() &&
        pixel.y() < size.height()) {
        int depthKind = 0;
        drawer->pixelValuesAt(pixel.x(), pixel.y(), r, g, b, a, depthKind);
    }
    // The depth comes from the alternative image whenever it is the one shown; the depth returned
    // by the drawer's own call is not used.
    const Image* shown = (drawer->useAlt && drawer->altImage) ? drawer->altImage : drawer->source;
    bitDepth = shown ? shown->depthKind : 0;
}

void ZoomView::updateCursor(const QPointF& scenePos, bool doHitTest) {
    if (doHitTest) hitTest(scenePos);
    Qt::CursorShape shape = Qt::ArrowCursor;
    QString name;
    int hotX = -1;
    int hotY = -1;
    cursorForState(shape, name, hotX, hotY);
    // Bitmap cursors come from the named pixmap through DPICapable; all others are standard
    // shapes, also scaled through DPICapable.
    if (shape == Qt::BitmapCursor)
        viewport()->setCursor(QCursor(DPICapable::pixmap(name), hotX, hotY));
    else
        viewport()->setCursor(DPICapable::cursor(shape));
}

void ZoomView::setInteractionEnabled(bool b) {
    // Interaction cannot be switched off in the middle of a pan; the cursor is refreshed only on a
    // real change.
    if (!b && panInProgress) return;
    if (b == interactionEnabled) return;
    interactionEnabled = b;
    updateCursor(cursorScenePos(), true);
}

// ---- Caption and progress ----

void ZoomView::updateModeLabel() {
    if (!drawer) {
        captionItem->setVisible(false);
        return;
    }
    const QRectF visible = visibleImageRect(0);
    const QSize size = imageSize();
    // The caption is anchored at the visible bottom-right corner, clamped into the image; both
    // maxima keep the clamp range valid for an empty image.
    const QPointF corner(std::clamp(visible.right(), 0.0, std::max(0.0, size.width() - 1.0)),
                         std::clamp(visible.bottom(), 0.0, std::max(0.0, size.height() - 1.0)));
    captionItem->setZoomFactor(zoomFactor());
    captionItem->setAnchor(3, corner);
    // Mode 0 shows no caption, but its anchor and zoom are still kept current.
    if (viewerMode == 0) {
        captionItem->setVisible(false);
        return;
    }
    QString text = viewerModeName(viewerMode);
    // The prefix appears only for modes 7 and above while the view is updating.
    if (updating && viewerMode >= 7) text = tr("Updating - ") + text;
    captionItem->setText(text);
    // The caption hides during a mouse pan or a scroll-bar drag.
    captionItem->setVisible(!panInProgress && scrollBarDragCount <= 0);
}

void ZoomView::updateProgressBar(bool show, const QRectF& area) {
    if (!drawer) {
        progressBar->setVisible(false);
        return;
    }
    const double z = zoomFactor();
    QRectF bar = visibleImageRect(0).intersected(area);
    // The height is in scene units, divided by the zoom so the strip stays 8 screen pixels: 4
    // image pixels at 200 %.
    bar.setHeight(kProgressBarHeight / z);
    if (!navigatorRect.isNull()) {
        const QRectF nav = mapToScene(navigatorRect).boundingRect();
        // Where the navigator overlaps the strip, the strip keeps only the part on one side of it:
        // up to the navigator's left edge if the navigator lies further right, else from its right
        // edge on. A negative width becomes 0.
        if (nav.intersects(bar)) {
            if (nav.left() > bar.left())
                bar.setRight(nav.left());
            else
                bar.setLeft(nav.right());
            if (bar.width() < 0) bar.setWidth(0);
        }
    }
    progressBar->setGeometry(bar, z);
    // A progress of -1 means none and keeps the strip hidden even when asked to show.
    if (show && progress != -1) {
        progressBar->setValue(progress);
        viewport()->update();
    } else {
        show = false;
    }
    progressBar->setVisible(show);
}

void ZoomView::setProgress(int percent) {
    // A repeated percentage is skipped, except -1, which always refreshes the overlays and syncs.
    if (percent == progress && percent != -1) return;
    progress = percent;
    updateOverlays(true);
    syncDependentViews();
}

// ---- Source image and display state ----

bool ZoomView::updateDrawerLevels() {
    if (!drawer) return false;
    float scale[3];
    float offset[3];
    computeDrawerLevels(viewerMode, levelAdjustment, const_cast<Image*>(drawer->source), drawer->levelsImage,
                        scale, offset);
    bool changed = false;
    // All three channels' scale and offset are compared and written back only when any differs, so
    // the return value tells callers whether a repaint is needed.
    for (int i = 0; i < 3; ++i)
        if (scale[i] != drawer->scale[i] || offset[i] != drawer->offset[i]) changed = true;
    if (changed)
        for (int i = 0; i < 3; ++i) {
            drawer->scale[i] = scale[i];
            drawer->offset[i] = offset[i];
        }
    return changed;
}

void ZoomView::setSrcImage(const Image* src, const Image* overlay, const QRect& overlayRect, bool keepState) {
    // Replacing tears down the item and drawer; keeping state with a new image reuses them.
    const bool replace = sourceItem && (!keepState || !src);
    if (replace) {
        // Deleting a graphics item deletes its children, so the caption and the progress-bar items
        // are moved out from under the source item first.
        captionItem->setParentItem(nullptr);
        // Items a page hung under the source item must outlive it.
        if (sourceItem->isAncestorOf(progressBar->backItem) ||
            sourceItem->isAncestorOf(progressBar->fillItem))
            progressBar->setParentItem(nullptr);
        scene.removeItem(sourceItem);
        delete sourceItem;
        sourceItem = nullptr;
        delete drawer;
        drawer = nullptr;
    }
    if (src) {
        if (drawer) {
            // The reused drawer takes the new source, and the item's rectangle follows the new
            // size.
            drawer->source = src;
            sourceItem->setRect(
                QRectF(0, 0, static_cast<double>(src->width), static_cast<double>(src->height)));
        } else {
            // A new drawer starts from the mode, variant and levels image stored on the view, so
            // settings made without a drawer take effect here.
            drawer = new BresenhamDrawer(src, nullptr);
            drawer->mode = viewerMode;
            drawer->variant = modeVariant;
            drawer->levelsImage = levelsImage;
            sourceItem = new SrcImageGraphicsItem(drawer, nullptr, &scene);
        }
        updateDrawerLevels();
        drawer->overlay = overlay;
        drawer->overlayRect = overlayRect;
        srcSignature = src->signature;
    }
    const QSize size = imageSize();
    // Without an image the scene rectangle becomes 0 x 0.
    scene.setSceneRect(QRectF(0, 0, size.width(), size.height()));
    updateScrollBarPolicy();
    // (-1, -1) lies outside every image, so the readout clears until the mouse moves again.
    updateMouseCoords(QPointF(-1, -1));
    if (src) {
        captionItem->setParentItem(sourceItem);
        captionItem->setZValue(kCaptionZValue);
        // A kept state only pushes to linked views; a fresh image re-applies the current zoom step
        // with its synthetic move.
        if (keepState)
            syncDependentViews();
        else
            applyZoomIndex();
        // Set only for a non-null image, so a cleared view keeps its last pointer.
        srcImage = src;
    } else {
        syncDependentViews();
    }
    Q_EMIT srcImageChanged(src);
    if (!keepState || replace) updateModeLabel();
    if (sourceItem) sourceItem->update();
}

void ZoomView::setViewerMode(int mode, int variant) {
    // The mode is clamped and stored even without a drawer; setSrcImage hands it to the next
    // drawer.
    mode = std::clamp(mode, 0, kViewerModeCount - 1);
    if (mode == viewerMode && variant == modeVariant) return;
    viewerMode = mode;
    modeVariant = variant;
    if (!drawer) return;
    drawer->mode = mode;
    drawer->variant = variant;
    updateDrawerLevels();
    sourceItem->update();
    updateModeLabel();
}

void ZoomView::setLevelAdjustment(int level) {
    // Clamped to 0..100; linked views are synced even when the drawer's levels did not change.
    level = std::clamp(level, 0, 100);
    if (level == levelAdjustment) return;
    levelAdjustment = level;
    if (drawer && updateDrawerLevels()) sourceItem->update();
    syncDependentViews();
}

void ZoomView::setFreqImage(const ImageWithLevels* image) {
    // Stored for drawers created later as well.
    levelsImage = image;
    if (!drawer) return;
    drawer->levelsImage = image;
    updateDrawerLevels();
    sourceItem->update();
    syncDependentViews();
    updateModeLabel();
}

void ZoomView::setUpdating(bool b) {
    updating = b;
    if (!drawer) return;
    syncDependentViews();
    updateModeLabel();
}

void ZoomView::setUseAlt(bool useAlt) {
    // The alternative-image flag lives on the drawer, so there is nothing to toggle before an
    // image is set.
    if (!drawer || drawer->useAlt == useAlt) return;
    drawer->useAlt = useAlt;
    sourceItem->update();
    Q_EMIT useAltToggled(useAlt);
}

// ---- Toolkit events ----

bool ZoomView::event(QEvent* e) {
    // Sync events are consumed here and never reach QGraphicsView.
    if (e->type() == static_cast<QEvent::Type>(syncEventType())) {
        handleSyncEvent(static_cast<SyncDependentViewsStateEvent*>(e));
        return true;
    }
    return QGraphicsView::event(e);
}

void ZoomView::handleMousePress(QMouseEvent* e, bool& handled) {
    // Listeners to mousePressed can claim the press by setting handled; a claimed press starts no
    // pan.
    Q_EMIT mousePressed(this, e, handled);
    if (handled) return;
    if (!sourceItem || !interactionEnabled) {
        QGraphicsView::mousePressEvent(e);
        return;
    }
    e->accept();
    // A pan starts with the middle button, or with the left button while Space is held. panKind
    // remembers which, so only that button's release ends it.
    const bool panButton = e->button() == Qt::MiddleButton || (e->button() == Qt::LeftButton && panKeyHeld);
    if (canStartPan() && !panInProgress && panButton) {
        viewport()->setCursor(DPICapable::cursor(Qt::ClosedHandCursor));
        panLastPoint = roundedPoint(e->localPos());
        panKind = e->button() == Qt::MiddleButton ? 1 : 0;
        panInProgress = true;
        checkVisibleAreaChanged();
    }
}

// Both real presses and double clicks pass through handleMousePress.
void ZoomView::mousePressEvent(QMouseEvent* e) {
    bool handled = false;
    handleMousePress(e, handled);
    if (handled) e->accept();
}

void ZoomView::mouseDoubleClickEvent(QMouseEvent* e) {
    mousePressEvent(e);
}

void ZoomView::mouseMoveEvent(QMouseEvent* e) {
    if (!sourceItem) {
        QGraphicsView::mouseMoveEvent(e);
        return;
    }
    e->accept();
    // Synthetic moves from applyZoomIndex arrive here too. lastMouseScenePos is the point the next
    // wheel zoom keeps fixed.
    const QPoint pos = roundedPoint(e->localPos());
    const QPointF scenePos = mapToScene(pos);
    lastMouseScenePos = scenePos;
    updateMouseCoords(scenePos);
    if (canStartPan()) {
        updateCursor(scenePos, true);
        syncDependentViews();
    } else if (panInProgress && panKind != 2) {
        const int dx = isRightToLeft() ? pos.x() - panLastPoint.x() : panLastPoint.x() - pos.x();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + dx);
        verticalScrollBar()->setValue(verticalScrollBar()->value() + panLastPoint.y() - pos.y());
        panLastPoint = pos;
        checkVisibleAreaChanged();
    }
}

void ZoomView::mouseReleaseEvent(QMouseEvent* e) {
    if (!sourceItem || !interactionEnabled) {
        QGraphicsView::mouseReleaseEvent(e);
        return;
    }
    e->accept();
    // Only the button that started the pan ends it; a gesture pan ignores button releases.
    const bool endsPan = panInProgress && ((e->button() == Qt::LeftButton && panKind == 0) ||
                                           (e->button() == Qt::MiddleButton && panKind == 1));
    if (endsPan) {
        panInProgress = false;
        updateCursor(mapToScene(roundedPoint(e->localPos())), true);
        checkVisibleAreaChanged();
    }
}

void ZoomView::keyPressEvent(QKeyEvent* e) {
    // Auto-repeat is skipped so that holding Space does not refresh the cursor and sync on every
    // repeat. Other keys are ignored and go on to the parent.
    if (sourceItem && e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        panKeyHeld = true;
        updateCursor(cursorScenePos(), true);
        e->accept();
        syncDependentViews();
        return;
    }
    e->ignore();
}

void ZoomView::keyReleaseEvent(QKeyEvent* e) {
    if (sourceItem && e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        panKeyHeld = false;
        updateCursor(cursorScenePos(), true);
        e->accept();
        syncDependentViews();
        return;
    }
    e->ignore();
}

void ZoomView::enterEvent(QEvent* e) {
    // A count rather than a flag; updateMouseCoords treats anything below 1 as outside.
    ++mouseInsideCount;
    QGraphicsView::enterEvent(e);
}

void ZoomView::leaveEvent(QEvent* e) {
    --mouseInsideCount;
    if (sourceItem) updateMouseCoords(QPointF(-1, -1));
    QGraphicsView::leaveEvent(e);
}

void ZoomView::paintEvent(QPaintEvent* e) {
    // A paint drops any fit still pending.
    fitPending = false;
    fitAllowZoomIn = false;
    QGraphicsView::paintEvent(e);
    Q_EMIT painted(this);
}

void ZoomView::resizeEvent(QResizeEvent* e) {
    inResize = true;
    QGraphicsView::resizeEvent(e);
    // A fit asked for while hidden is retried with the new size before the scroll policy and
    // visible area are updated.
    if (fitPending) zoomFit(fitAllowZoomIn);
    updateScrollBarPolicy();
    checkVisibleAreaChanged();
    inResize = false;
}

void ZoomView::showEvent(QShowEvent* e) {
    QGraphicsView::showEvent(e);
    if (fitPending) zoomFit(fitAllowZoomIn);
}

bool ZoomView::viewportEvent(QEvent* e) {
    // Without an image, gestures go to QGraphicsView.
    if (e->type() == QEvent::Gesture && sourceItem) {
        gestureEvent(static_cast<QGestureEvent*>(e));
        return true;
    }
    return QGraphicsView::viewportEvent(e);
}

void ZoomView::gestureEvent(QGestureEvent* e) {
    if (!interactionEnabled) return;
    if (auto* pinch = static_cast<QPinchGesture*>(e->gesture(Qt::PinchGesture))) {
        // The start step is remembered so that pinchZoomIndex always scales from it, not from the
        // last step.
        if (pinch->state() == Qt::GestureStarted) pinchStartIndex = zoomIndex;
        const bool scaleChanged = pinch->changeFlags().testFlag(QPinchGesture::ScaleFactorChanged);
        setZoomIndex(pinchZoomIndex(pinch->state(), scaleChanged, pinchStartIndex, pinch->totalScaleFactor(),
                                    zoomIndex));
    }
    auto* pan = static_cast<QPanGesture*>(e->gesture(Qt::PanGesture));
    // A running mouse pan (kind 0 or 1) blocks the pan gesture.
    if (!pan || (panInProgress && panKind != 2)) return;
    if (pan->state() == Qt::GestureStarted) {
        panKind = 2;
        panInProgress = true;
        updateCursor(lastMouseScenePos, true);
    } else if (pan->state() != Qt::GestureUpdated) {
        panInProgress = false;
        updateCursor(lastMouseScenePos, true);
    }
    const QPoint values =
        panScrollValues(QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()), pan->delta());
    horizontalScrollBar()->setValue(values.x());
    verticalScrollBar()->setValue(values.y());
    checkVisibleAreaChanged();
}

void ZoomView::dragEnterEvent(QDragEnterEvent* e) {
    // Drags are refused so drops never reach the view.
    e->ignore();
}

void ZoomView::dropEvent(QDropEvent* e) {
    e->ignore();
}
