/*
 * Shows a source image with a filtered preview image drawn over one rectangle of it, and keeps
 * that rectangle on the selection when there is one, otherwise on the visible area plus a margin.
 * setPreviewRect is the one place the rectangle changes: it drops a preview image the new
 * rectangle outgrows, marks the preview outdated and asks for a new one through
 * previewRectChanged, and setPreviewImage accepts a result only for the current rectangle.
 * Selection, scroll, zoom and mouse handlers route into it, and updateOverlays then places the
 * frame, selection hint, caption and progress bar. Linked views copy the rectangle and press state
 * in syncStateFrom; the mirroring flag keeps their own handlers from recomputing it meanwhile.
 */
#include "ui/preview/PreviewPageView.h"

#include "image/Image.h"
#include "ui/viewers/BresenhamDrawer.h"
#include "ui/viewers/ImageWithLevels.h"
#include "ui/viewers/ZoomViewItems.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/HintGraphicsItem.h"

#include <QApplication>
#include <QGraphicsRectItem>
#include <QMouseEvent>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Doubles to int for pixel arithmetic: NaN as 0, clamped to the int range.
int clampedInt(double value) {
    if (std::isnan(value)) return 0;
    // Clamping before the cast keeps out-of-range doubles defined: 3e10 becomes INT_MAX and -3e10
    // becomes INT_MIN.
    return static_cast<int>(std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
}

// The area of inclusive pixels as scene coordinates (each pixel is a unit square).
QRectF sceneArea(const QRect& pixels) {
    // An inclusive QRect (2,3)-(5,7) has width 4 and height 5, so the scene rectangle at (2,3)
    // sized 4x5 covers all twenty unit pixel squares.
    return QRectF(pixels.left(), pixels.top(), pixels.width(), pixels.height());
}

} // namespace

PreviewPageView::PreviewPageView(QWidget* parent, bool mainView) : ZoomSelectView(parent, mainView) {
    hintItem = new HintGraphicsItem(nullptr, &scene);
    hintItem->setVisible(false);

    // Both frame pens are cosmetic, so they stay one device pixel wide at every zoom; the white
    // one is dashed 5 on, 5 off.
    QPen black(Qt::black, 1, Qt::SolidLine);
    black.setCosmetic(true);
    QPen white(Qt::white, 1);
    white.setCosmetic(true);
    white.setDashPattern(QVector<qreal>{5.0, 5.0});
    blackFrameItem = new QGraphicsRectItem();
    blackFrameItem->setPen(black);
    whiteFrameItem = new QGraphicsRectItem();
    whiteFrameItem->setPen(white);
    for (QGraphicsRectItem* item : {blackFrameItem, whiteFrameItem}) {
        item->setBrush(Qt::NoBrush);
        item->setVisible(false);
        scene.addItem(item);
    }

    previewLabel = new ZoomViewLabelGraphicsItem(nullptr, &scene);
    previewLabel->setVisible(false);

    framePen.setCosmetic(true);

    // Fallback progress colours, replaced by the stylist's when one exists.
    QColor dark(40, 40, 40);
    QColor light(90, 170, 255);
    if (const ApplicationStylist* stylist = applicationStylist())
        stylist->previewSelectionColors(dark, light);
    progressBar->setColors(dark, light);

    connect(this, &ZoomSelectView::selectionAboutToBeResetOnLeftPress, this,
            &PreviewPageView::onSelectionAboutToBeResetOnLeftPress);
    connect(this, &ZoomSelectView::selectionMoved, this, &PreviewPageView::onSelectionMoved);
    // The caption is drawn in device pixels around its anchor: partial repaints would leave copies.
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
}

PreviewPageView::~PreviewPageView() = default;

// ---- Small helpers ----

bool PreviewPageView::hasPreviewImage() const {
    // clearPreviewImage sets altRect to the invalid QRect(0,0,-1,-1), so a cleared preview fails
    // here even if only the rectangle is checked.
    return drawer && drawer->altImage && drawer->altRect.isValid();
}

bool PreviewPageView::showsFilteredImage() const {
    return hasPreviewImage() && drawer->useAlt;
}

void PreviewPageView::repaintImage() {
    if (sourceItem) sourceItem->update();
    viewport()->update();
}

void PreviewPageView::showAlt(bool on) {
    if (drawer) drawer->useAlt = on;
    // Emitted on every call, even when the value is unchanged or there is no drawer.
    Q_EMIT useAltToggled(on);
    repaintImage();
}

QRect PreviewPageView::toPixelRect(const QRectF& area) const {
    const QSize size = imageSize();
    // Example: area x 10.4, width 20.2 on a 25-pixel-wide image gives x1 = 10 and x2 =
    // min(ceil(30.6), 24) = 24, an inclusive range; negative starts clamp to 0.
    const int x1 = std::max(clampedInt(std::trunc(area.x())), 0);
    const int y1 = std::max(clampedInt(std::trunc(area.y())), 0);
    const int x2 = std::min(clampedInt(std::ceil(area.x() + area.width())), size.width() - 1);
    const int y2 = std::min(clampedInt(std::ceil(area.y() + area.height())), size.height() - 1);
    return QRect(QPoint(x1, y1), QPoint(x2, y2));
}

// ---- The preview rectangle ----

void PreviewPageView::setPreviewRect(const QRect& rect) {
    const QRect old = previewRect;
    previewRect = rect;
    // The outline spans right-left, one less than the width: QRect(2,3,4,5) gives an outline at
    // (2,3) sized 3x4.
    const QRectF outline(rect.left(), rect.top(), rect.right() - rect.left(), rect.bottom() - rect.top());
    blackFrameItem->setRect(outline);
    whiteFrameItem->setRect(outline);

    bool changed = false;
    // Without a selection a smaller area is still covered by the image shown; a selection shows exactly
    // its own area.
    const bool dropImage = hasSelection() ? rect != old : !(old.isValid() && old.contains(rect));
    if (dropImage) {
        clearPreviewImage();
        changed = true;
    }
    // Only setPreviewImage clears this again.
    previewOutdated = true;

    bool delay = false;
    int remaining = 0;
    // After a left press that resets the selection, the request waits out the double-click
    // interval: with 400 ms and 150 ms elapsed, delay is true and the timer fires after 250 ms.
    if (pressPending && pressTime.isValid() && !hasSelection()) {
        const qint64 elapsed = pressTime.elapsed();
        const int interval = QApplication::doubleClickInterval();
        delay = elapsed < interval;
        remaining = int(interval - elapsed);
    }

    // Only the main view emits the request; dependent views still refresh their overlays.
    if (previewEnabled) {
        if (isMainView) Q_EMIT previewRectChanged(delay);
        changed = true;
    }
    if (changed) updateOverlays(false);

    // Linked views copy delayedRequestPending in syncStateFrom, so they are synced only when it
    // flips.
    const bool wasPending = delayedRequestPending;
    delayedRequestPending = delay;
    if (delay && isMainView)
        QTimer::singleShot(std::max(remaining, 0), this, &PreviewPageView::onDelayedPreviewRequest);
    if (wasPending != delay) syncDependentViews();
}

bool PreviewPageView::followVisibleArea(bool force, bool resendIfSame) {
    // Returns whether setPreviewRect was called.
    if (!drawer) return false;
    const QRect area = toPixelRect(visibleImageRect(kVisibleAreaMargin));
    if (area == previewRect) {
        if (!resendIfSame) return false;
        setPreviewRect(area);
        return true;
    }
    // Unless forced, a visible area still inside the current rectangle keeps it, and no request is
    // made.
    if (!force && previewRect.isValid() && previewRect.contains(area)) return false;
    setPreviewRect(area);
    return true;
}

void PreviewPageView::refreshPreviewRect() {
    // Both forcing flags are set, so a request is made even when the rectangle is unchanged.
    if (hasSelection())
        setPreviewRect(selection);
    else
        followVisibleArea(true, true);
}

void PreviewPageView::clearPreviewImage() {
    if (!drawer) return;
    drawer->altRect = QRect(0, 0, -1, -1);
    drawer->altImage = nullptr;
    drawer->altSignature = 0;
    drawer->altLevelsImage = nullptr;
    // With no image, showsFilteredImage becomes false whatever useAlt holds; this re-announces the
    // toggle state.
    showAlt(previewEnabled);
    syncDependentViews();
}

void PreviewPageView::onDelayedPreviewRequest() {
    // A double click clears delayedRequestPending, so a timer already started ends here.
    if (!delayedRequestPending || !pressTime.isValid()) return;
    const qint64 elapsed = pressTime.elapsed();
    const int interval = QApplication::doubleClickInterval();
    if (elapsed < interval) {
        // The timer counts in whole milliseconds and may come a tick early: wait for the rest.
        if (isMainView)
            QTimer::singleShot(int(interval - elapsed), this, &PreviewPageView::onDelayedPreviewRequest);
        return;
    }
    delayedRequestPending = false;
    if (drawer) refreshPreviewRect();
}

// ---- Operations of the page ----

void PreviewPageView::enablePreview() {
    if (!drawer) return;
    previewEnabled = true;
    showAlt(true);
    // An unchanged rectangle is not requested again unless something marked it outdated.
    if (previewOutdated) refreshPreviewRect();
    updateOverlays(true);
    syncDependentViews();
}

void PreviewPageView::disablePreview() {
    if (!drawer) return;
    // The image and rectangle stay, so enabling again can show them without a new request.
    previewEnabled = false;
    showAlt(false);
    updateOverlays(true);
    syncDependentViews();
}

void PreviewPageView::requestPreviewUpdate() {
    if (!drawer) return;
    refreshPreviewRect();
}

void PreviewPageView::setPreviewCaption(const QString& caption) {
    if (caption == previewCaption) return;
    previewCaption = caption;
    updateOverlays(false);
    syncDependentViews();
}

void PreviewPageView::setPreviewImage(const QRect& rect, const Image* image, const ImageWithLevels* levels,
                                      const QString& caption) {
    if (!drawer) return;
    // A result for a rectangle no longer current, or arriving while disabled, is discarded
    // together with any image already shown.
    if (rect != previewRect || !previewEnabled) {
        clearPreviewImage();
        updateOverlays(false);
        return;
    }
    previewOutdated = false;
    drawer->altRect = rect;
    drawer->altImage = image;
    drawer->altSignature = image ? image->signature : 0;
    drawer->altLevelsImage = levels;
    repaintImage();
    // Stored without setPreviewCaption's equality check, since the overlays are rebuilt right
    // after anyway.
    previewCaption = caption;
    updateOverlays(false);
    // hitTest reads altRect, so the cursor is re-evaluated against the new image area.
    updateCursor(cursorScenePos(), true);
    syncDependentViews();
}

// ---- Overlays ----

void PreviewPageView::updateOverlays(bool withProgress) {
    const double zoom = zoomFactor();
    const bool panning = panInProgress || scrollBarDragCount > 0;
    // A press inside the selection starts no operation until the selection moves: the caption stays.
    const bool operating = operationInProgress;

    // The selection frame: the first style the selection fits in.
    hintItem->setZoomFactor(zoom);
    const int w = selection.width();
    const int h = selection.height();
    // The first style matching either dimension wins: with styles 20x20 and 100x100, a 50x10
    // selection takes the first, because 20 >= 10.
    const auto style =
        std::find_if(frameStyles.begin(), frameStyles.end(),
                     [&](const SelectionFrameStyle& s) { return s.width >= w || s.height >= h; });
    Qt::PenStyle penStyle = Qt::SolidLine;
    int penWidth = 1;
    QColor penColor = framePen.color();
    bool outline = false;
    QColor outlineColor = hintItem->frameColor;
    if (style != frameStyles.end()) {
        // An out-of-range style value is clamped into Qt::PenStyle's range; with no matching style
        // the pen becomes solid, 1 wide, same colour.
        penStyle = Qt::PenStyle(std::clamp(style->penStyle, int(Qt::NoPen), int(Qt::CustomDashLine)));
        penWidth = std::max(0, style->penWidth);
        penColor = style->penColor;
        outline = style->hintFrameVisible;
        outlineColor = style->hintFrameColor;
    }
    // The hint item is updated only when some frame property actually differs.
    if (framePen.style() != penStyle || framePen.width() != penWidth || framePen.color() != penColor ||
        hintItem->frameVisible != outline || hintItem->frameColor != outlineColor) {
        framePen.setStyle(penStyle);
        framePen.setWidth(penWidth);
        framePen.setColor(penColor);
        hintItem->setPen(framePen);
        hintItem->setFrameColor(outlineColor);
        hintItem->setFrameVisible(outline);
    }

    // The outline of the preview area, unless the whole visible image is previewed anyway.
    const QRectF outlineRect(previewRect.left(), previewRect.top(), previewRect.right() - previewRect.left(),
                             previewRect.bottom() - previewRect.top());
    for (QGraphicsRectItem* item : {blackFrameItem, whiteFrameItem})
        if (item->rect() != outlineRect) item->setRect(outlineRect);
    // When the preview rectangle contains the whole visible image, a frame adds nothing and is
    // hidden.
    const bool coversView = previewRect.isValid() && previewRect.contains(toPixelRect(visibleImageRect(0)));
    const bool framed =
        drawer && previewRect.isValid() && !hasSelection() && !panning && !operating && !coversView;
    blackFrameItem->setVisible(framed);
    whiteFrameItem->setVisible(framed);

    if (withProgress) {
        // The bar is hidden while a request is still waiting out the double-click delay or
        // progress has reached 100.
        const bool show = !panning && !operating && progress != 100 && !delayedRequestPending &&
                          previewEnabled && previewRect.isValid();
        updateProgressBar(show, sceneArea(previewRect));
    }

    if (!drawer) {
        previewLabel->setVisible(false);
        return;
    }
    const QRectF visible = visibleImageRect(0);
    previewLabel->setZoomFactor(zoom);
    // The caption anchors at the preview rectangle's top-right corner, pulled inside the visible
    // area when that corner is scrolled out.
    previewLabel->setAnchor(1, QPointF(std::min(visible.right(), double(previewRect.right())),
                                       std::max(visible.top(), double(previewRect.top()))));
    previewLabel->setCaption(!showsFilteredImage(), previewCaption);
    // Measured with the longest of the texts it may show, so that it does not come and go with them.
    const QRectF label = previewLabel->textRect().united(previewLabel->boundingRect());
    // The caption is shown only if it fits entirely inside the selection, or inside the preview
    // rectangle when there is none.
    const QRectF room = hasSelection() ? sceneArea(selection) : sceneArea(previewRect);
    previewLabel->setVisible(!panning && !operating && room.contains(label));
}

void PreviewPageView::updateLabels() {
    ZoomSelectView::updateLabels();
    updateOverlays(true);
}

// ---- Selection ----

int PreviewPageView::minSelectionWidth() {
    int w = 0, h = 0;
    // One more than the first frame style's width, e.g. 20 gives 21; 1 when there are no styles.
    return firstFrameStyleSize(w, h) ? w + 1 : 1;
}

int PreviewPageView::minSelectionHeight() {
    int w = 0, h = 0;
    return firstFrameStyleSize(w, h) ? h + 1 : 1;
}

void PreviewPageView::addSelectionFrameStyle(const SelectionFrameStyle& style) {
    ZoomSelectView::addSelectionFrameStyle(style);
    updateOverlays(false);
}

void PreviewPageView::clearSelectionFrameStyles() {
    ZoomSelectView::clearSelectionFrameStyles();
    updateOverlays(false);
}

QColor PreviewPageView::selectionFrameColor() {
    return framePen.color();
}

bool PreviewPageView::centersOnSelectionWhenSynced() {
    return true;
}

void PreviewPageView::onSelectionAboutToBeResetOnLeftPress() {
    // Read by setPreviewRect and onDelayedPreviewRequest to hold back requests within the
    // double-click interval.
    pressPending = true;
    pressTime.start();
}

void PreviewPageView::onSelectionMoved() {
    // Only the main view records the move and warns the page; left release clears the flag again.
    if (!isMainView) return;
    selectionWasMoved = true;
    Q_EMIT previewWillNeedToBeRecalculated();
}

void PreviewPageView::onSelectionChanged(Bool op) {
    ZoomSelectView::onSelectionChanged(op);
    hintItem->setVisible(hasSelection());
    hintItem->setRect(selection);
    // Skipped during setSrcImage, while op is true, and while mirroring, where syncStateFrom
    // copies the rectangle instead.
    if (!inSourceChange && !op && !mirroring) {
        if (hasSelection())
            setPreviewRect(selection);
        else
            followVisibleArea(false, selectionWasMoved && previewOutdated);
    }
    updateOverlays(true);
}

void PreviewPageView::onVisibleAreaChanged(Bool pan) {
    ZoomSelectView::onVisibleAreaChanged(pan);
    if (!drawer) return;
    if (!hasSelection() && !mirroring) {
        if (pan) {
            // The plain frame is shown while the image moves under the overlay.
            if (showsFilteredImage()) {
                showAlt(false);
                syncDependentViews();
            }
        } else {
            // Forced when there is no image or it is outdated, so a request follows even if the
            // area stayed inside the old rectangle.
            const bool followed = followVisibleArea(!hasPreviewImage() || previewOutdated, false);
            // A new rectangle that the shown image still covers keeps that image in sight.
            if (!followed || drawer->useAlt != previewEnabled) {
                showAlt(previewEnabled);
                syncDependentViews();
            }
        }
    }
    updateOverlays(true);
}

void PreviewPageView::putSelection(QPoint p) {
    const QSize image = imageSize();
    if (!drawer || image.isEmpty()) return;

    // The smallest visible area and viewport among this view and the views that follow it.
    const QRectF visible = visibleImageRect(0);
    // The smallest visible area and viewport among this view and its linked views set the size.
    QSize area(clampedInt(std::trunc(visible.width())), clampedInt(std::trunc(visible.height())));
    QSize port = viewport()->size();
    for (const LinkedView& link : linkedViews) {
        ZoomView* view = link.view;
        if (!view || view == this) continue;
        const QRectF other = view->visibleImageRect(0);
        const QSize otherArea(clampedInt(std::trunc(other.width())), clampedInt(std::trunc(other.height())));
        if (otherArea.width() < area.width() || otherArea.height() < area.height()) area = otherArea;
        const QSize otherPort = view->viewport()->size();
        if (otherPort.width() < port.width() || otherPort.height() < port.height()) port = otherPort;
    }
    int w = area.width();
    int h = area.height();
    // A view as small as the smallest one takes half of what it shows, so that the area stays in context.
    const QSize own = viewport()->size();
    // Sizes within one pixel count as equal, e.g. 800x600 against 799x600 halves an 800x600
    // visible area to 400x300.
    if (std::abs(own.width() - port.width()) <= 1 && std::abs(own.height() - port.height()) <= 1) {
        w /= 2;
        h /= 2;
    }
    int firstW = 0, firstH = 0, lastW = 0, lastH = 0;
    // Then capped by the last frame style (e.g. 300x300 from 400x300) and raised to one more than
    // the first style's size.
    if (lastFrameStyleSize(lastW, lastH)) {
        w = std::min(w, lastW);
        h = std::min(h, lastH);
    }
    firstFrameStyleSize(firstW, firstH);
    w = std::max(w, firstW + 1);
    h = std::max(h, firstH + 1);

    const QPointF at = mapToScene(p);
    // The selection is centred on p: at x 500.7 with w 300, x1 = trunc(500.7 - 150) = 350.
    const int x1 = clampedInt(std::trunc(at.x() - std::floor(w / 2.0)));
    const int y1 = clampedInt(std::trunc(at.y() - std::floor(h / 2.0)));
    const QRect old = selection;
    const bool had = selected;
    selection = QRect(x1, y1, std::min(w, image.width()), std::min(h, image.height()));
    selection.moveTopLeft(clampSelectionPos(selection.topLeft()));
    // An existing selection that lands on the same rectangle changes nothing and emits nothing.
    if (had && selection == old) return;

    dragging = sizing = moved = drawing = false;
    externallySet = false;
    selected = true;
    updateCursor(at, true);
    Q_EMIT selectionChanged(false);
    syncDependentViews();
}

// ---- Mouse ----

void PreviewPageView::handleMousePress(QMouseEvent* e, bool& handled) {
    ZoomSelectView::handleMousePress(e, handled);
    if (handled || !sourceItem || !interactionEnabled) return;
    // Other buttons, or panning with a selection, only refresh the overlays without switching to
    // the original.
    if (e->button() != Qt::LeftButton || (hasSelection() && panInProgress)) {
        updateOverlays(false);
        e->accept();
        return;
    }
    // Holding the button shows the frame as it was before filtering.
    showAlt(false);
    updateMouseCoordsFromCursor();
    syncDependentViews();
    updateOverlays(true);
    e->accept();
}

void PreviewPageView::mouseReleaseEvent(QMouseEvent* e) {
    const bool left = e->button() == Qt::LeftButton;
    // Mirrors the press condition so that whatever a left press hid is shown again before the base
    // handles the release.
    if (left && (!hasSelection() || !panInProgress)) {
        showAlt(previewEnabled);
        updateMouseCoordsFromCursor();
        syncDependentViews();
    }
    ZoomSelectView::mouseReleaseEvent(e);
    // pressPending is cleared after the base release, and linked views are synced because they
    // copy it.
    if (pressPending) {
        pressPending = false;
        syncDependentViews();
    }
    updateOverlays(true);
    if (left) selectionWasMoved = false;
}

void PreviewPageView::mouseDoubleClickEvent(QMouseEvent* e) {
    ZoomSelectView::mouseDoubleClickEvent(e);
    // Cancels a preview request still waiting out the double-click interval.
    delayedRequestPending = false;
}

bool PreviewPageView::hitTest(const QPointF& scenePos) {
    const bool inside = ZoomSelectView::hitTest(scenePos);
    overPreview = false;
    // Only a shown preview image makes the area under the pointer a preview.
    if (hitZone == kZoneImage && drawer && hasPreviewImage())
        overPreview = drawer->altRect.contains(
            QPoint(clampedInt(std::floor(scenePos.x())), clampedInt(std::floor(scenePos.y()))));
    return inside;
}

void PreviewPageView::cursorForState(Qt::CursorShape& shape, QString& pixmapName, int& hotX, int& hotY) {
    ZoomSelectView::cursorForState(shape, pixmapName, hotX, hotY);
    const bool overArea = hitZone == kZoneInside || (hitZone == kZoneImage && overPreview);
    // The pointing hand replaces the base cursor, and its pixmap name is dropped, only over the
    // selection's inside or a shown preview image.
    if (overArea && previewEnabled && !panInProgress && !panKeyHeld && !isSelectionOperationInProgress()) {
        shape = Qt::PointingHandCursor;
        pixmapName.clear();
    }
}

// ---- Readout, sync and source image ----

void PreviewPageView::pixelValuesAt(const QPoint& pixel, float& r, float& g, float& b, float& a,
                                    int& bitDepth) {
    ZoomSelectView::pixelValuesAt(pixel, r, g, b, a, bitDepth);
    // The bit depth reported comes from the drawer's source image.
    if (drawer && drawer->source) bitDepth = drawer->source->depthKind;
}

void PreviewPageView::syncStateFrom(ZoomView* source, const LinkedView& entry) {
    auto* other = qobject_cast<PreviewPageView*>(source);
    const bool carriesArea = other && entry.options.syncImages;
    // Raised while the base syncs, so the selection and scroll handlers it triggers do not
    // recompute the rectangle here.
    mirroring = carriesArea;
    ZoomSelectView::syncStateFrom(source, entry);
    mirroring = false;
    if (!other) return;
    // Press state is copied from any preview view; the rectangle, caption and flags only when
    // images are synced.
    pressPending = other->pressPending;
    pressTime = other->pressTime;
    delayedRequestPending = other->delayedRequestPending;
    if (carriesArea) {
        previewRect = other->previewRect;
        previewCaption = other->previewCaption;
        previewEnabled = other->previewEnabled;
        previewOutdated = other->previewOutdated;
    }
    updateOverlays(true);
}

void PreviewPageView::setSrcImage(const Image* src, const Image* overlay, const QRect& overlayRect,
                                  bool keepState) {
    // The base may delete the image item, and its children with it.
    if (sourceItem) {
        // Detached before the base call, so a deleted image item takes none of these overlay items
        // with it.
        for (QGraphicsItem* item :
             {static_cast<QGraphicsItem*>(blackFrameItem), static_cast<QGraphicsItem*>(whiteFrameItem),
              static_cast<QGraphicsItem*>(hintItem), static_cast<QGraphicsItem*>(previewLabel)})
            item->setParentItem(nullptr);
        progressBar->setParentItem(nullptr);
    }
    // Without keepState the new image starts with no preview rectangle.
    if (!keepState) previewRect = QRect();
    inSourceChange = true;
    ZoomSelectView::setSrcImage(src, overlay, overlayRect, keepState);
    inSourceChange = false;
    if (sourceItem) {
        // Reattached to the new image item with fixed stacking values.
        blackFrameItem->setParentItem(sourceItem);
        blackFrameItem->setZValue(kBlackFrameZ);
        whiteFrameItem->setParentItem(sourceItem);
        whiteFrameItem->setZValue(kWhiteFrameZ);
        hintItem->setParentItem(sourceItem);
        hintItem->setZValue(kHintZ);
        previewLabel->setParentItem(sourceItem);
        previewLabel->setZValue(kCaptionZ);
        progressBar->setParentItem(sourceItem);
        progressBar->setZValue(kProgressZ);
    }
    updateOverlays(true);
}
