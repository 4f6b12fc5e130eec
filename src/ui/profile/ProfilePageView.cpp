/*
 * Draws the noise profile page's selection overlay and keeps it in step with the view.
 * ProfilePageView owns one ProfilePageHintGraphicsItem, which it re-parents onto the image item
 * each time the source image changes. The view feeds that item the selection rectangle, the zoom
 * factor, and an outline pen chosen from the frame style list by selection size. The item lets the
 * base class paint the outline, frame and warning box, then paints the bold label in device
 * coordinates above the selection, or below the selection and any warning box when there is no
 * room above. The page drives the label through showHint and hideHint and the box through
 * showWarningHint and hideWarningHint; updateHintStyle runs after each selection, style-list or
 * custom-colour change.
 */
#include "ui/profile/ProfilePageView.h"

#include "ui/viewers/ViewerGeometry.h"
#include "ui/viewers/ZoomViewItems.h"
#include "ui/widgets/ApplicationStylist.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

// Device coordinates stay far inside int whatever the rectangle or zoom, as in the base item; halves
// go up, also below zero (-2.5 gives -2).
int devicePixel(double value) {
    return roundHalfUp(HintGraphicsItem::clampedPixels(value));
}

// A selection larger than every style, or drawn without styles.
const QColor kOversizeColor(255, 15, 15, 127);

} // namespace

// ---- ProfilePageHintGraphicsItem ----

ProfilePageHintGraphicsItem::ProfilePageHintGraphicsItem(QGraphicsItem* parent, QGraphicsScene* scene)
    : HintGraphicsItem(parent, scene) {}

QFont ProfilePageHintGraphicsItem::labelFont() const {
    QFont bold = font;
    // Weight 75 is Qt 5's bold.
    bold.setWeight(75);
    // A font set in pixels has no point size (pointSizeF returns -1), so it grows by two pixels
    // instead. A font with neither size set keeps its size.
    if (bold.pointSizeF() > 0)
        bold.setPointSizeF(bold.pointSizeF() + 2);
    else if (bold.pixelSize() > 0)
        bold.setPixelSize(bold.pixelSize() + 2);
    return bold;
}

QPoint ProfilePageHintGraphicsItem::labelPos(int left, int top, int right, int bottom, int extent,
                                             int warningHeight, bool warningAbove, int labelWidth,
                                             int lineHeight, const QRect& viewport) {
    // By default the label's top sits one line height plus 2 pixels above the outline's reach:
    // with top 100, extent 3 and line height 16, y = 100 - 3 - 16 - 2 = 79.
    int y = top - extent - lineHeight - 2;
    // A warning box above the selection pushes the label up by the box's height.
    if (warningAbove) y -= warningHeight;
    // Centred on the selection using integer division: left 100, right 199 and width 60 give x =
    // (199 + 100 - 60) / 2 = 119.
    int x = (right + left - labelWidth) / 2;
    // viewport.right() is inclusive, so this puts the label's last pixel on it. The left clamp
    // runs after it, so a label wider than the viewport starts at viewport.left().
    if (x + labelWidth > viewport.right()) x = viewport.right() - labelWidth + 1;
    x = std::max(x, viewport.left());
    // No room above: below the selection and below a warning box there.
    if (y < viewport.top()) y = bottom + extent + 1 + warningHeight;
    return QPoint(x, y);
}

void ProfilePageHintGraphicsItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
                                        QWidget* widget) {
    const QTransform world = painter->worldTransform();
    const QRect viewport = painter->viewport();
    HintGraphicsItem::paint(painter, option, widget);
    // The outline, frame and warning box are already drawn by the base call; only the label
    // depends on hintVisible.
    if (!hintVisible) return;

    // Converts the selection to device pixels: its position is scaled by zoomFactor and shifted by
    // the world translation, and its size is scaled the same way. Right and bottom are inclusive,
    // so a 10-pixel-wide selection at zoom 2 starting at device x 50 spans 50..69.
    const int left = devicePixel(rect.x() * zoomFactor + world.dx());
    const int top = devicePixel(rect.y() * zoomFactor + world.dy());
    const int right = int(HintGraphicsItem::clampedPixels(rect.width() * zoomFactor)) + left - 1;
    const int bottom = int(HintGraphicsItem::clampedPixels(rect.height() * zoomFactor)) + top - 1;
    // How far the drawing reaches outside the rectangle: the pen width, plus 2 when the frame is
    // shown.
    const int extent = penWidth() + (frameVisible ? 2 : 0);

    int warningHeight = 0;
    bool warningAbove = false;
    // textMode 0 means there is no warning box; showWarningHint sets 1 and hideWarningHint sets 0.
    if (textMode != 0) {
        // The base places its box by the same rule.
        const QFontMetrics metrics(font, painter->device());
        // The box is one font line high per line of warning text.
        warningHeight = int(text.split(QLatin1Char('\n')).size()) * metrics.height();
        warningAbove = bottom + extent + 1 + warningHeight > viewport.bottom();
    }

    const QFont bold = labelFont();
    const QFontMetrics metrics(bold, painter->device());
    const QStringList lines = hintText.split(QLatin1Char('\n'));
    int labelWidth = 0;
    // The label box is as wide as its widest line.
    for (const QString& line : lines) labelWidth = std::max(labelWidth, metrics.horizontalAdvance(line));
    const QPoint pos = labelPos(left, top, right, bottom, extent, warningHeight, warningAbove, labelWidth,
                                metrics.height(), viewport);

    painter->save();
    // pos is in device pixels, so the text is drawn with an identity transform. save and restore
    // give the caller its transform and font back.
    painter->setWorldTransform(QTransform());
    painter->setFont(bold);
    int lineTop = pos.y();
    for (const QString& line : lines) {
        // Each line is centred within the label box's span from pos.x() to pos.x() + labelWidth -
        // 1.
        const int x = (pos.x() + (pos.x() + labelWidth - 1) - metrics.horizontalAdvance(line)) / 2;
        const int baseline = lineTop + metrics.ascent();
        painter->setPen(Qt::black);
        // Draws a black halo: the line is drawn at all nine offsets within one pixel, and then the
        // coloured text goes on top, so the label stands out on any image.
        for (int oy = -1; oy <= 1; ++oy)
            for (int ox = -1; ox <= 1; ++ox) painter->drawText(x + ox, baseline + oy, line);
        painter->setPen(hintColor);
        painter->drawText(x, baseline, line);
        lineTop += metrics.height();
    }
    painter->restore();
}

// ---- ProfilePageView ----

ProfilePageView::ProfilePageView(QWidget* parent, bool mainView) : ZoomSelectView(parent, mainView) {
    // Miter joins keep the outline's corners square.
    hintPen.setJoinStyle(Qt::MiterJoin);
    // There is no fill, so the selected area shows through.
    hintBrush = QBrush(Qt::NoBrush);
    framePen.setWidth(1);
    // Cosmetic: the frame stays one device pixel wide at any zoom.
    framePen.setCosmetic(true);
    // The item starts with no parent, in the view's scene; setSrcImage attaches it to the image
    // item once there is one.
    hintItem = new ProfilePageHintGraphicsItem(nullptr, &scene);
    hintItem->setVisible(false);
    hintItem->setPen(hintPen);
    hintItem->setBrush(hintBrush);
    // Default progress bar colours, which the stylist overrides when one exists.
    QColor dark(0, 110, 110);
    QColor light(0, 240, 240);
    if (const ApplicationStylist* stylist = applicationStylist())
        stylist->profileSelectionColors(dark, light);
    progressBar->setColors(dark, light);
    // The label and the warning box are drawn outside the item's bounds (above the selection, clamped to
    // the viewport), so a partial repaint would leave stale copies behind.
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
}

ProfilePageView::~ProfilePageView() = default;

void ProfilePageView::updateOverlays(bool refresh) {
    const QRectF visible = visibleImageRect(0);
    if (!refresh) return;
    // The progress bar is hidden during a pan or a scroll-bar drag, and once progress reaches 100.
    const bool panning = panInProgress || scrollBarDragCount > 0;
    updateProgressBar(!panning && progress != 100, visible);
}

void ProfilePageView::updateLabels() {
    ZoomView::updateLabels();
    // The item's device geometry depends on the zoom, so it is given each new factor.
    hintItem->setZoomFactor(zoomFactor());
    updateOverlays(true);
}

void ProfilePageView::syncStateFrom(ZoomView* source, const LinkedView& entry) {
    ZoomSelectView::syncStateFrom(source, entry);
    updateOverlays(true);
}

void ProfilePageView::setSrcImage(const Image* src, const Image* overlay, const QRect& overlayRect,
                                  bool keepState) {
    // The base may delete the image item, and its children with it.
    if (sourceItem) {
        hintItem->setParentItem(nullptr);
        progressBar->setParentItem(nullptr);
    }
    ZoomSelectView::setSrcImage(src, overlay, overlayRect, keepState);
    // The overlays are re-attached only when the base built a new image item, with the hint above
    // the progress bar (Z 4 over 2).
    if (src && sourceItem) {
        hintItem->setParentItem(sourceItem);
        hintItem->setZValue(4);
        progressBar->setParentItem(sourceItem);
        progressBar->setZValue(2);
    }
    updateOverlays(true);
}

QColor ProfilePageView::selectionFrameColor() {
    // The selection frame colour reported to the base follows the current outline pen, so it
    // changes with the size class.
    return hintPen.color();
}

bool ProfilePageView::centersOnSelectionWhenSynced() {
    return false;
}

void ProfilePageView::addSelectionFrameStyle(const SelectionFrameStyle& style) {
    ZoomSelectView::addSelectionFrameStyle(style);
    updateHintStyle();
}

void ProfilePageView::clearSelectionFrameStyles() {
    ZoomSelectView::clearSelectionFrameStyles();
    updateHintStyle();
}

void ProfilePageView::showHint(const QColor& color, const QString& text) {
    hintItem->hintText = text;
    hintItem->hintColor = color;
    hintItem->hintVisible = true;
    // paint reads these fields directly, so the item needs a repaint after they change.
    hintItem->update();
}

void ProfilePageView::hideHint() {
    hintItem->hintVisible = false;
    hintItem->update();
}

void ProfilePageView::showWarningHint(const QColor& textColor, const QColor& fillColor, const QString& text) {
    hintItem->setText(text);
    hintItem->setTextColor(textColor);
    hintItem->setBackgroundBrush(QBrush(fillColor, Qt::SolidPattern));
    // Only the text mode shows the box; the text, colours and fill are set before it.
    hintItem->setTextMode(1);
}

void ProfilePageView::hideWarningHint() {
    hintItem->setTextMode(0);
}

void ProfilePageView::setHintPenColor(const QColor& color) {
    // The custom colours take effect only while externallySet is true; updateHintStyle applies
    // them.
    customPenColor = color;
    updateHintStyle();
}

void ProfilePageView::setHintBrushColor(const QColor& color) {
    customFrameColor = color;
    updateHintStyle();
}

void ProfilePageView::updateHintStyle() {
    const int w = selection.width();
    const int h = selection.height();
    const bool found = externallySet;
    // The first style whose width or height is at least the selection's wins, so list order
    // decides. With styles 64 × 64 then 128 × 128, a 100 × 50 selection matches the first, because
    // 50 ≤ 64.
    const auto fits = [&](const SelectionFrameStyle& s) { return w <= s.width || h <= s.height; };
    const auto style = std::find_if(frameStyles.begin(), frameStyles.end(), fits);

    QPen pen = hintPen;
    QPen frame = framePen;
    if (style != frameStyles.end()) {
        // The style's pen style is clamped to Qt's PenStyle range, and a negative width becomes 0.
        pen.setStyle(Qt::PenStyle(std::clamp(style->penStyle, int(Qt::NoPen), int(Qt::CustomDashLine))));
        pen.setWidth(std::max(0, style->penWidth));
        pen.setColor(found ? customPenColor : style->penColor);
        frame.setStyle(style->hintFrameVisible ? Qt::SolidLine : Qt::NoPen);
        if (style->hintFrameVisible) frame.setColor(found ? customFrameColor : style->hintFrameColor);
    } else {
        // When no style fits, the outline is one pixel wide, solid, in kOversizeColor or the
        // custom colour, with no frame.
        pen.setStyle(Qt::SolidLine);
        pen.setWidth(1);
        pen.setColor(found ? customPenColor : kOversizeColor);
        frame.setStyle(Qt::NoPen);
    }
    // Moving a selection keeps its size class: nothing to redo then. The frame is compared too, so that a
    // custom frame colour set after the outline's still shows.
    if (pen == hintPen && frame == framePen) return;
    hintPen = pen;
    framePen = frame;
    hintItem->setPen(hintPen);
    // The item receives the frame as a colour plus a visibility flag.
    hintItem->setFrameColor(framePen.color());
    hintItem->setFrameVisible(framePen.style() != Qt::NoPen);
}

void ProfilePageView::onSelectionChanged(Bool op) {
    // The base runs first, so hasSelection and selection already reflect the change.
    ZoomSelectView::onSelectionChanged(op);
    hintItem->setVisible(hasSelection());
    hintItem->setRect(selection);
    updateHintStyle();
}

void ProfilePageView::putSelection(QPoint pos) {
    int w = putSelectionSize.width();
    int h = putSelectionSize.height();
    // A non-positive size falls back to the last frame style's size. If that is still not
    // positive, or there is no image, nothing is placed.
    if (w <= 0 || h <= 0) lastFrameStyleSize(w, h);
    const QSize image = imageSize();
    if (w <= 0 || h <= 0 || image.isEmpty()) return;

    const QPointF at = mapToScene(pos);
    // The rectangle is centred on the point in scene coordinates: w = 64 at x 200 gives x1 = 200 -
    // 32 = 168 (w / 2 is integer division).
    const int x1 = int(HintGraphicsItem::clampedPixels(at.x() - w / 2));
    const int y1 = int(HintGraphicsItem::clampedPixels(at.y() - h / 2));
    // Each side is capped at the image's size, then the top-left is passed through
    // clampSelectionPos.
    selection = QRect(x1, y1, std::min(w, image.width()), std::min(h, image.height()));
    selection.moveTopLeft(clampSelectionPos(selection.topLeft()));

    // Every drag state is cleared, so the placed rectangle is a finished selection, and the
    // signal's false argument says no operation is in progress.
    dragging = sizing = moved = drawing = false;
    selected = true;
    updateCursor(at, true);
    Q_EMIT selectionChanged(false);
}
