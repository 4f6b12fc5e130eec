/*
 * Implements the scene items of a zoom view. The own-drawing base maps the exposed part of its
 * rect to device pixels, has the subclass fill an RGB32 image of exactly that size through
 * drawContent, then draws the image with the transform reset. The source-image item's drawContent
 * forwards to the drawer. The caption draws outlined text at a fixed screen size. The progress bar
 * lays out two plain rect items from an area and a zoom. Each setter returns early on an unchanged
 * value and calls prepareGeometryChange before altering anything boundingRect reads.
 */
#include "ui/viewers/ZoomViewItems.h"

#include "ui/viewers/BresenhamDrawer.h"
#include "ui/viewers/ViewerGeometry.h"
#include "ui/viewers/ZoomView.h"

#include "image/Image.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace {

// A rendered part is never larger than this on either side (a viewport is far smaller).
constexpr int kMaxRenderSide = 32768;

} // namespace

// ---- OwnDrawGraphicsItem ----

OwnDrawGraphicsItem::OwnDrawGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene)
    : QGraphicsItem(parent) {
    // paint reads option->exposedRect to render only the damaged part, and Qt fills that field per
    // exposure only when this flag is set.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
    // An item with a parent enters the scene through its parent, so only a top-level item is added
    // here.
    if (scene && !parent) scene->addItem(this);
}

QRectF OwnDrawGraphicsItem::boundingRect() const {
    return rect;
}

void OwnDrawGraphicsItem::setRect(const QRectF& r) {
    if (r == rect) return;
    // boundingRect returns rect, so the scene must be told before rect changes or its index keeps
    // the old extent.
    prepareGeometryChange();
    rect = r;
    update();
}

// Example: exposed (10,10)-(20,20) on item (0,0)-(15,100) gives (9,9)-(15,21). With no overlap the
// result is a null QRectF, which paint rejects through isEmpty.
QRectF OwnDrawGraphicsItem::renderArea(const QRectF& exposed, const QRectF& itemRect) {
    const double left = std::max(exposed.left() - 1.0, itemRect.left());
    const double top = std::max(exposed.top() - 1.0, itemRect.top());
    const double right = std::min(itemRect.right(), exposed.right() + 1.0);
    const double bottom = std::min(itemRect.bottom(), exposed.bottom() + 1.0);
    if (!(right > left) || !(bottom > top)) return QRectF();
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

void OwnDrawGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget*) {
    if (!painter || !option) return;
    const QRectF area = renderArea(option->exposedRect, rect);
    if (area.isEmpty()) return;
    const QTransform world = painter->worldTransform();
    const QPointF p0 = world.map(area.topLeft());
    const QPointF p1 = world.map(area.bottomRight());
    // Both corners are rounded, rather than the size, so two areas sharing a scene edge share the
    // same device edge and leave no gap. Example: zoom 2, area (9,9)-(15,21), no translation gives
    // x0=18, y0=18, w=12, h=24.
    const int x0 = roundHalfUp(p0.x());
    const int y0 = roundHalfUp(p0.y());
    const int x1 = roundHalfUp(p1.x());
    const int y1 = roundHalfUp(p1.y());
    const int w = x1 - x0;
    const int h = y1 - y0;
    // A side under half a device pixel rounds to zero and is skipped; the cap bounds the
    // allocation.
    if (w <= 0 || h <= 0 || w > kMaxRenderSide || h > kMaxRenderSide) return;
    QImage image(w, h, QImage::Format_RGB32);
    // A failed allocation yields a null image.
    if (image.isNull()) return;
    // Only the horizontal scale of the world transform is passed as the zoom; the vertical scale
    // is not consulted.
    drawContent(&image, area, world.m11());
    painter->save();
    // The image already has device size, so it is drawn 1:1 at device coordinates instead of being
    // scaled a second time; save/restore gives the painter's transform back to the other items.
    painter->resetTransform();
    painter->drawImage(QPoint(x0, y0), image);
    painter->restore();
}

// ---- SrcImageGraphicsItem ----

SrcImageGraphicsItem::SrcImageGraphicsItem(BresenhamDrawer* drawer, QGraphicsItem* parent,
                                           QGraphicsScene* scene)
    : OwnDrawGraphicsItem(parent, scene), drawer(drawer) {
    // The extent is the source size in image pixels; without a drawer or source, rect keeps its
    // default value.
    if (drawer && drawer->source)
        rect = QRectF(0, 0, static_cast<double>(drawer->source->width),
                      static_cast<double>(drawer->source->height));
}

void SrcImageGraphicsItem::drawContent(QImage* target, const QRectF& area, double zoom) {
    if (drawer) drawer->draw(target, area, zoom);
}

// ---- ZoomViewLabelGraphicsItem ----

ZoomViewLabelGraphicsItem::ZoomViewLabelGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene)
    : QAbstractGraphicsShapeItem(parent) {
    // The size grows by 2 in whichever unit the font uses; a font with neither a point nor a pixel
    // size is left as is.
    font.setWeight(QFont::Bold);
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() + 2);
    else if (font.pixelSize() > 0)
        font.setPixelSize(font.pixelSize() + 2);
    if (scene && !parent) scene->addItem(this);
}

void ZoomViewLabelGraphicsItem::setZoomFactor(double factor) {
    // Rejects zero, negatives and NaN (NaN fails > 0), since captionRect divides by zoom.
    if (factor == zoom || !(factor > 0)) return;
    prepareGeometryChange();
    zoom = factor;
    update();
}

void ZoomViewLabelGraphicsItem::setAnchor(int cornerIndex, const QPointF& point) {
    if (cornerIndex == corner && std::abs(point.x() - anchor.x()) < 1e-12 &&
        std::abs(point.y() - anchor.y()) < 1e-12)
        return;
    prepareGeometryChange();
    // An out-of-range index is pulled to the nearest corner, for example 5 becomes 3.
    corner = std::clamp(cornerIndex, 0, 3);
    anchor = point;
    update();
}

void ZoomViewLabelGraphicsItem::setText(const QString& newText) {
    if (newText == text) return;
    prepareGeometryChange();
    text = newText;
    update();
}

void ZoomViewLabelGraphicsItem::setCaption(bool sourceSide, const QString& variantName) {
    setText(composeCaption(sourceSide, variantName));
}

QString ZoomViewLabelGraphicsItem::composeCaption(bool sourceSide, const QString& variantName) {
    const char* context = "ZoomViewLabelGraphicsItem";
    if (sourceSide) return QCoreApplication::translate(context, "Original");
    if (!variantName.isEmpty()) return QCoreApplication::translate(context, "Filtered (%1)").arg(variantName);
    return QCoreApplication::translate(context, "Filtered");
}

QRectF ZoomViewLabelGraphicsItem::captionRect(const QString& forText) const {
    const QFontMetrics metrics(font);
    // Pixel sizes are divided by zoom to stay constant on screen. Example: advance 60, height 14,
    // zoom 2 gives w=38, h=12; with corner 3 at anchor (100,50) the box starts at (62,38).
    const double w = (metrics.horizontalAdvance(forText) + 16) / zoom;
    const double h = (metrics.height() + 10) / zoom;
    QPointF topLeft = anchor;
    if (corner == 1 || corner == 3) topLeft.rx() -= w;
    if (corner == 2 || corner == 3) topLeft.ry() -= h;
    return QRectF(topLeft, QSizeF(w, h));
}

QRectF ZoomViewLabelGraphicsItem::textRect() const {
    // Both sides' captions are measured without a variant name, so a named variant's caption can
    // be wider than this box.
    return captionRect(composeCaption(true, QString())).united(captionRect(composeCaption(false, QString())));
}

QRectF ZoomViewLabelGraphicsItem::boundingRect() const {
    return captionRect(text);
}

void ZoomViewLabelGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (!painter || text.isEmpty()) return;
    const QTransform world = painter->worldTransform();
    // Places the anchor in device pixels using zoom plus the world translation, so text is drawn
    // unscaled.
    const QPoint device(roundHalfUp(zoom * anchor.x() + world.dx()),
                        roundHalfUp(zoom * anchor.y() + world.dy()));
    painter->save();
    painter->resetTransform();
    painter->setFont(font);
    const QFontMetrics metrics(font);
    const int textWidth = metrics.horizontalAdvance(text);
    // A 7-pixel margin from the anchor, matching half of the 16 added in captionRect. The baseline
    // sits ascent+4 below a top anchor or descent+4 above a bottom one.
    const int dx = (corner == 0 || corner == 2) ? 7 : -7 - textWidth;
    const int dy = (corner == 0 || corner == 1) ? metrics.ascent() + 4 : -(metrics.descent() + 4);
    const QPoint origin = device + QPoint(dx, dy);
    painter->setPen(Qt::black);
    // Nine black copies offset by up to one pixel form the outline; the white text drawn last
    // covers the centre.
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) painter->drawText(origin + QPoint(i, j), text);
    painter->setPen(Qt::white);
    painter->drawText(origin, text);
    painter->restore();
}

// ---- ZoomViewProgressBar ----

ZoomViewProgressBar::ZoomViewProgressBar(QGraphicsItem* parentItem, ZoomView* view) {
    backItem = new QGraphicsRectItem(parentItem);
    fillItem = new QGraphicsRectItem(parentItem);
    setColors(QColor(40, 40, 40), QColor(90, 170, 255));
    // The bar starts hidden until setVisible(true).
    showItems(false);
    hideTimer.setInterval(kHideDelayMs);
    connect(&hideTimer, &QTimer::timeout, this, &ZoomViewProgressBar::onHideDelayTimerTick);
    // After the view is gone, a pending hide no longer reaches the rect items.
    if (view) connect(view, &QObject::destroyed, this, &ZoomViewProgressBar::onParentWidgetDestroyed);
}

ZoomViewProgressBar::~ZoomViewProgressBar() {
    hideTimer.stop();
    delete fillItem;
    delete backItem;
}

void ZoomViewProgressBar::setColors(const QColor& backColor, const QColor& fillColor) {
    backItem->setBrush(QBrush(backColor));
    backItem->setPen(Qt::NoPen);
    fillItem->setBrush(QBrush(fillColor));
    fillItem->setPen(Qt::NoPen);
}

void ZoomViewProgressBar::setParentItem(QGraphicsItem* parentItem) {
    backItem->setParentItem(parentItem);
    fillItem->setParentItem(parentItem);
}

void ZoomViewProgressBar::setValue(double percent) {
    // NaN would never compare equal to value and would relayout on every call, so it is treated as
    // 0.
    if (std::isnan(percent)) percent = 0.0;
    if (percent == value) return;
    value = percent;
    relayout();
}

void ZoomViewProgressBar::setVisible(bool show) {
    // Only hiding a shown bar that is exactly full is delayed; every other hide or show takes
    // effect at once.
    if (!show && backItem->isVisible() && value == 100.0) {
        hideTimer.start(kHideDelayMs);
        return;
    }
    showItems(show);
}

bool ZoomViewProgressBar::isVisible() const {
    return backItem->isVisible();
}

void ZoomViewProgressBar::setZValue(double z) {
    backItem->setZValue(z);
    // The fill is stacked above the background.
    fillItem->setZValue(z + 1.0);
}

void ZoomViewProgressBar::setGeometry(const QRectF& newArea, double newZoom) {
    if (sameRect(newArea, area) && newZoom == zoom) return;
    area = newArea;
    zoom = newZoom;
    relayout();
}

void ZoomViewProgressBar::onHideDelayTimerTick() {
    hideTimer.stop();
    // The value is checked again because a new calculation may have lowered it during the delay,
    // and then the bar stays.
    if (value == 100.0) showItems(false);
}

void ZoomViewProgressBar::onParentWidgetDestroyed() {
    hideTimer.stop();
    disconnect(&hideTimer, &QTimer::timeout, this, &ZoomViewProgressBar::onHideDelayTimerTick);
}

void ZoomViewProgressBar::relayout() {
    // A non-positive zoom is treated as 1 so the divisions below stay finite.
    const double z = zoom > 0 ? zoom : 1.0;
    const double fraction = std::clamp(value, 0.0, 100.0) / 100.0;
    backItem->setRect(area.left(), area.top(), area.width(), ZoomView::kProgressBarHeight / z);
    // Example: zoom 2, width 100, value 50 gives a fill at (left+0.5, top+0.5) that is (100-1)*0.5
    // = 49.5 wide.
    fillItem->setRect(area.left() + 1.0 / z, area.top() + 1.0 / z,
                      std::max(0.0, area.width() - 2.0 / z) * fraction,
                      (ZoomView::kProgressBarHeight - 2) / z);
    backItem->update();
    fillItem->update();
}

void ZoomViewProgressBar::showItems(bool show) {
    backItem->setVisible(show);
    fillItem->setVisible(show);
}
