/*
 * Shows a thumbnail of the zoom view's image, with the visible part as a translucent red box and
 * the selection as a frame, and pans or zooms that view from mouse input. The image is resampled
 * twice. The first pass goes to a nominal box and is redone only when the image signature changes.
 * The second goes to the widget's inner area on each resize, and that result is drawn once into
 * rendered_. overviewScale_ turns image pixels into overview pixels. visibleRect_ and
 * selectionRect_ are held relative to imageRect_, which sits inside a one-pixel border. View
 * signals refresh these rects and repaint only the changed region.
 */
#include "ui/viewers/ZoomViewNavigator.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

#include "ui/viewers/BresenhamDrawer.h"
#include "ui/viewers/ViewerGeometry.h"
#include "ui/viewers/ZoomView.h"

namespace {

// Each value is rounded on its own, so the right edge can differ by a pixel from rounding x+w.
QRect roundRect(double x, double y, double w, double h) {
    return QRect(roundHalfUp(x), roundHalfUp(y), roundHalfUp(w), roundHalfUp(h));
}

} // namespace

ZoomViewNavigator::ZoomViewNavigator(QWidget* parent) : QFrame(parent), DPIReady(this) {
    // Moves without a pressed button must also reach mouseMoveEvent to update the cursor.
    setMouseTracking(true);
}

ZoomViewNavigator::~ZoomViewNavigator() = default;

ZoomView* ZoomViewNavigator::zoomView() const {
    return view_.data();
}

void ZoomViewNavigator::setZoomView(ZoomView* view) {
    // The old view's connections are dropped first so it no longer drives this navigator or
    // receives its zoom requests.
    if (view_) {
        disconnect(view_.data(), &ZoomView::srcImageChanged, this,
                   &ZoomViewNavigator::onZoomViewSrcImageChanged);
        disconnect(view_.data(), &ZoomView::visibleAreaChanged, this,
                   &ZoomViewNavigator::onZoomViewVisibleAreaChanged);
        disconnect(view_.data(), &ZoomView::selectionChanged, this,
                   &ZoomViewNavigator::onZoomViewSelectionChanged);
        disconnect(this, &ZoomViewNavigator::zoomedIn, view_.data(), &ZoomView::zoomIn);
        disconnect(this, &ZoomViewNavigator::zoomedOut, view_.data(), &ZoomView::zoomOut);
    }
    view_ = view;
    if (!view_) return;
    connect(view_.data(), &ZoomView::srcImageChanged, this, &ZoomViewNavigator::onZoomViewSrcImageChanged);
    connect(view_.data(), &ZoomView::visibleAreaChanged, this,
            &ZoomViewNavigator::onZoomViewVisibleAreaChanged);
    connect(view_.data(), &ZoomView::selectionChanged, this, &ZoomViewNavigator::onZoomViewSelectionChanged);
    connect(this, &ZoomViewNavigator::zoomedIn, view_.data(), &ZoomView::zoomIn);
    connect(this, &ZoomViewNavigator::zoomedOut, view_.data(), &ZoomView::zoomOut);
    setOverviewSize(view_->shownImage());
}

void ZoomViewNavigator::setOverviewSize(const Image* src) {
    // An unchanged signature skips the costly resample; an empty image leaves the previous
    // overview in place.
    if (!src || src->signature == signature_ || src->width <= 0 || src->height <= 0) return;
    const double ratio = double(src->height) / double(src->width);
    const double boxW = double(scaleX(qint64(kNominalWidth)));
    const double boxH = double(scaleY(qint64(kNominalHeight)));
    double w = 0.0, h = 0.0;
    // Fits the image inside the nominal box. Example with a 200x150 box: a 400x100 image (ratio
    // 0.25) gives 200x50; a 100x400 image (ratio 4) gives 37.5x150.
    if (boxW * ratio < boxH) {
        w = boxW;
        h = boxW * ratio;
    } else {
        w = boxH / ratio;
        h = boxH;
    }
    // A sliver of an image still gets one pixel on its short side.
    const int64_t nominalW = std::max<int64_t>(1, roundHalfUp<int64_t>(w));
    const int64_t nominalH = std::max<int64_t>(1, roundHalfUp<int64_t>(h));
    src->resampleTo(scaledCopy_, nominalW, nominalH);
    signature_ = src->signature;
    // Scale from source to copy along the longer side, for example 200/400 = 0.5.
    copyScale_ = src->width > src->height ? double(nominalW) / double(src->width)
                                          : double(nominalH) / double(src->height);
    rebuildOverview();
}

void ZoomViewNavigator::rebuildOverview() {
    // A widget too small returns before the reset, so the previous rendering stays.
    if (width() < kMinWidgetSide || height() < kMinWidgetSide) return;
    rendered_.reset();
    // Without pixels rendered_ stays null; mouse events then go to QFrame and paint draws only the
    // frame.
    if (!scaledCopy_.holdsPixels()) return;
    const int w = width() - 2;
    const int h = height() - 2;
    scaledCopy_.resampleTo(overview_, w, h);
    rendered_ = std::make_unique<QImage>(w, h, QImage::Format_RGB32);
    {
        BresenhamDrawer drawer(&overview_, nullptr);
        // The overview already has the target size, so it is drawn at zoom 1.
        drawer.draw(rendered_.get(), QRectF(0, 0, w, h), 1.0);
    }
    imageRect_ = QRect(1, 1, w, h);
    // Composes both scales along the longer side. Example: copy 200x50 with copyScale_ 0.5 and
    // inner width 300 gives 0.75. The overview is stretched to w×h, so the other axis may differ.
    overviewScale_ = scaledCopy_.width > scaledCopy_.height
                         ? double(w) / double(scaledCopy_.width) * copyScale_
                         : double(h) / double(scaledCopy_.height) * copyScale_;
    readVisibleRect();
    readSelection();
    selectionRect_ = selectionRect_.intersected(imageRect_);
    // No mouse event is at hand, so the last known position sets the cursor.
    updateCursorAt(lastPos_);
    update();
}

void ZoomViewNavigator::readVisibleRect() {
    if (!view_) return;
    const QRectF r = view_->visibleImageRect(0);
    const double s = overviewScale_;
    visibleRect_ = roundRect(r.x() * s, r.y() * s, r.width() * s, r.height() * s);
}

void ZoomViewNavigator::readSelection() {
    if (!view_) return;
    const QRect sel = view_->selectionRect();
    const double s = overviewScale_;
    // QRect's right and bottom are inclusive, hence the +1.
    selectionRect_ = roundRect(sel.left() * s, sel.top() * s, (sel.right() - sel.left() + 1) * s,
                               (sel.bottom() - sel.top() + 1) * s);
    frameColor_ = view_->selectionFrameColor();
}

void ZoomViewNavigator::updateCursorAt(QPoint pos) {
    const QRect visible = visibleRect_.translated(imageRect_.topLeft()).intersected(imageRect_);
    // A visible box covering the whole overview leaves nothing to pan.
    if (visible == imageRect_)
        setCursor(Qt::ArrowCursor);
    else if (dragging_)
        setCursor(DPICapable::cursor(Qt::ClosedHandCursor));
    else if (visibleRect_.translated(imageRect_.topLeft()).contains(pos))
        setCursor(DPICapable::cursor(Qt::OpenHandCursor));
    else
        setCursor(DPICapable::cursor(Qt::PointingHandCursor));
}

QPoint ZoomViewNavigator::dragTarget(QPoint pos) const {
    // Removing the grab offset keeps the grabbed point under the cursor. Example: pos (51,41),
    // offset (10,10), origin (1,1), scale 0.5 gives (80,60) in image pixels.
    const QPoint p = pos - dragOffset_ - imageRect_.topLeft();
    const double s = overviewScale_ > 0.0 ? overviewScale_ : 1.0;
    return QPoint(roundHalfUp(p.x() / s), roundHalfUp(p.y() / s));
}

void ZoomViewNavigator::repaintUnion(const QRect& a, const QRect& b) {
    // The one-pixel margin covers the frame lines; the result is moved into widget coordinates.
    update(a.united(b).adjusted(-1, -1, 1, 1).translated(imageRect_.topLeft()));
}

void ZoomViewNavigator::mousePressEvent(QMouseEvent* e) {
    if (!rendered_) return QFrame::mousePressEvent(e);
    const QPoint pos = e->pos();
    dragging_ = true;
    updateCursorAt(pos);
    const QRect visible = visibleRect_.translated(imageRect_.topLeft());
    // A press inside the box keeps the grab point; a press outside centres the box on the cursor,
    // with the half rounded up.
    if (visible.contains(pos))
        dragOffset_ = pos - visible.topLeft();
    else
        dragOffset_ = QPoint((visibleRect_.width() + 1) / 2, (visibleRect_.height() + 1) / 2);
    if (view_) {
        // The pan stays in progress until the release clears it.
        view_->setPanInProgress(true);
        view_->scrollTo(dragTarget(pos));
    }
    lastPos_ = pos;
    e->accept();
}

void ZoomViewNavigator::mouseMoveEvent(QMouseEvent* e) {
    if (!rendered_) return QFrame::mouseMoveEvent(e);
    const QPoint pos = e->pos();
    updateCursorAt(pos);
    if (dragging_ && view_) view_->scrollTo(dragTarget(pos));
    lastPos_ = pos;
    e->accept();
}

void ZoomViewNavigator::mouseReleaseEvent(QMouseEvent* e) {
    if (!rendered_) return QFrame::mouseReleaseEvent(e);
    const QPoint pos = e->pos();
    const bool wasDragging = dragging_;
    dragging_ = false;
    updateCursorAt(pos);
    // A release without its press (the press went to another widget) must not move the view.
    if (view_ && wasDragging) {
        view_->setPanInProgress(false);
        view_->scrollTo(dragTarget(pos));
    }
    lastPos_ = pos;
    e->accept();
}

void ZoomViewNavigator::wheelEvent(QWheelEvent* e) {
    const QPoint pos = e->position().toPoint();
    updateCursorAt(pos);
    // A zero or negative vertical delta, including a purely horizontal wheel, zooms out.
    if (e->angleDelta().y() <= 0)
        Q_EMIT zoomedOut();
    else
        Q_EMIT zoomedIn();
    lastPos_ = pos;
    e->accept();
}

void ZoomViewNavigator::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    if (!rendered_) return;
    QPainter painter(this);
    const QRect area = e->rect();
    const QRect target = area.intersected(imageRect_);
    // Only the damaged part is copied, with the source rectangle moved into image coordinates.
    if (!target.isEmpty()) painter.drawImage(target, *rendered_, target.translated(-imageRect_.topLeft()));

    QPen pen;
    pen.setWidth(1);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);

    const QRect selection = selectionRect_.translated(imageRect_.topLeft()).intersected(imageRect_);
    if (selection.isValid() && selection.intersects(area)) {
        pen.setColor(frameColor_);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Shrinking by one keeps the 1-pixel pen inside the inclusive right and bottom edges.
        painter.drawRect(selection.adjusted(0, 0, -1, -1));
    }

    const QRect visible = visibleRect_.translated(imageRect_.topLeft()).intersected(imageRect_);
    if (visible.isValid() && visible != imageRect_ && visible.intersects(area)) {
        painter.fillRect(visible, QColor(255, 74, 74, 127));
        // Darker right and bottom lines and lighter top and left lines give the box a bevel.
        pen.setColor(QColor(255, 74, 74, 210));
        painter.setPen(pen);
        painter.drawLine(visible.topRight(), visible.bottomRight());
        painter.drawLine(visible.bottomLeft(), visible.bottomRight());
        pen.setColor(QColor(255, 127, 127, 210));
        painter.setPen(pen);
        painter.drawLine(visible.topLeft(), visible.bottomLeft());
        painter.drawLine(visible.topLeft(), visible.topRight());
    }
}

void ZoomViewNavigator::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    rebuildOverview();
}

void ZoomViewNavigator::onZoomViewSrcImageChanged(const Image* src) {
    setOverviewSize(src);
}

void ZoomViewNavigator::onZoomViewVisibleAreaChanged(Bool) {
    // Visible-area changes before anything is rendered are ignored; the Bool argument is unused.
    if (!rendered_ || !view_ || !view_->shownImage()) return;
    const QRect old = visibleRect_;
    readVisibleRect();
    updateCursorAt(lastPos_);
    repaintUnion(old, visibleRect_);
}

void ZoomViewNavigator::onZoomViewSelectionChanged() {
    if (!view_) return;
    const QRect old = selectionRect_;
    readSelection();
    repaintUnion(old, selectionRect_);
}
