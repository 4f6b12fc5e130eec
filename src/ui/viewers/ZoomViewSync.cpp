// Keeping the views of a split layout in step: a view pushes its state to its linked views, each of which
// takes over what its link's options say. Pushing is synchronous; each view's hold counter guards against
// loops (a view being synced does not push back, and a chain stops at a view already on the stack).
#include "ui/viewers/ZoomView.h"

#include "image/Image.h"
#include "ui/viewers/BresenhamDrawer.h"
#include "ui/viewers/ZoomViewItems.h"
#include "ui/widgets/DialogHelpers.h"

#include <QCoreApplication>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace {

// Views within a pixel of each other in both directions count as the same size: their common area is
// what a centred scroll sync aligns on.
bool aboutSameSize(const QSize& a, const QSize& b) {
    return std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1;
}

// The smallest widget size among `reference` and the linked views of about that size.
QSize commonSize(const QSize& reference, const std::vector<LinkedView>& links) {
    QSize common = reference;
    for (const LinkedView& link : links)
        if (link.view && aboutSameSize(link.view->size(), reference))
            common = common.boundedTo(link.view->size());
    return common;
}

// The centre of the area that a view of `widget` size with a viewport of `viewport` size shares with
// views of about its size.
QPoint commonCentre(const QSize& viewport, const QSize& common, const QSize& widget) {
    return QPoint((viewport.width() + common.width() - widget.width() - 1) / 2,
                  (viewport.height() + common.height() - widget.height() - 1) / 2);
}

void setBarValue(QScrollBar* bar, int value) {
    if (bar->value() != value) bar->setValue(value);
}

} // namespace

ZoomView::SyncDependentViewsStateEvent::SyncDependentViewsStateEvent(int kind, const QList<ZoomView*>& views)
    : QEvent(static_cast<QEvent::Type>(ZoomView::syncEventType())), kind(kind) {
    this->views.reserve(views.size());
    for (ZoomView* view : views) this->views.append(QPointer<ZoomView>(view));
}

int ZoomView::syncEventType() {
    static int type = 0;
    registerEventTypeOnce(type);
    return type;
}

void ZoomView::syncDependentViews() {
    if (syncHold > 0 || destroying || linkedViews.empty()) return;
    // A receiver may change the list while it is synced.
    const std::vector<LinkedView> links = linkedViews;
    for (const LinkedView& entry : links) {
        ZoomView* view = entry.view;
        if (!view || view == this || view->destroying || view->syncHold > 0) continue;
        ++view->syncHold;
        view->syncStateFrom(this, entry);
        --view->syncHold;
    }
}

void ZoomView::syncStateFrom(ZoomView* source, const LinkedView& entry) {
    if (!source || source == this) return;
    const SyncOptions& options = entry.options;
    BresenhamDrawer* sourceDrawer = source->drawer;
    bool changed = false;

    if (options.syncImages) {
        if (!sourceDrawer && drawer) {
            setSrcImage(nullptr, nullptr, QRect(), false);
            changed = true;
        } else if (sourceDrawer && sourceDrawer->source &&
                   (!drawer || drawer->source != sourceDrawer->source ||
                    srcSignature != sourceDrawer->source->signature)) {
            setSrcImage(sourceDrawer->source, sourceDrawer->overlay, sourceDrawer->overlayRect, false);
            changed = true;
        }
        if (drawer && sourceDrawer &&
            (levelsImage != source->levelsImage || drawer->levelsImage != sourceDrawer->levelsImage)) {
            levelsImage = source->levelsImage;
            drawer->levelsImage = sourceDrawer->levelsImage;
            changed = true;
        }
    }

    levelAdjustment = source->levelAdjustment;
    if (updateDrawerLevels()) changed = true;
    panKeyHeld = source->panKeyHeld;
    panInProgress = source->panInProgress;
    scrollBarDragCount = source->scrollBarDragCount;
    if (options.syncProgress && progress != source->progress) {
        progress = source->progress;
        updateOverlays(true);
    }
    syncZoomFrom(source);

    if (options.followMouseWithoutSelection && !source->hasSelection()) {
        // While the source pans it cannot start a selection: the view waits for the next push.
        if (source->canStartNewSelection()) syncScrollFrom(source, 2);
    } else if (options.alwaysSyncScroll || (options.syncScrollUnlessResizing && !source->inResize)) {
        syncScrollFrom(source, options.scrollByValues ? 0 : 1);
    }

    if (options.syncImages) {
        if (drawer && sourceDrawer) {
            if (drawer->altImage != sourceDrawer->altImage || drawer->altRect != sourceDrawer->altRect ||
                drawer->altSignature != sourceDrawer->altSignature) {
                drawer->altImage = sourceDrawer->altImage;
                drawer->altRect = sourceDrawer->altRect;
                drawer->altSignature = sourceDrawer->altSignature;
                drawer->altLevelsImage = nullptr;
                changed = true;
            }
            if (drawer->altLevelsImage != sourceDrawer->altLevelsImage) {
                drawer->altLevelsImage = sourceDrawer->altLevelsImage;
                changed = true;
            }
        }
        if (updating != source->updating) {
            updating = source->updating;
            changed = true;
        }
    }

    if (drawer && sourceDrawer && drawer->useAlt != sourceDrawer->useAlt) {
        drawer->useAlt = sourceDrawer->useAlt;
        // The other image is shown now: repaint as for any other change.
        changed = true;
        Q_EMIT useAltToggled(drawer->useAlt);
    }

    if (changed && sourceItem) {
        sourceItem->update();
        updateModeLabel();
    }
    updateCursor(cursorScenePos(), true);
    checkVisibleAreaChanged();
}

void ZoomView::syncScrollFrom(ZoomView* source, int mode) {
    if (!source || source == this) return;
    // Scroll values mean the same only for the same image size at the same zoom.
    if (source->imageSize() != imageSize() || source->zoomFactor() != zoomFactor()) return;
    QScrollBar* horizontal = horizontalScrollBar();
    QScrollBar* vertical = verticalScrollBar();
    const int maxX = std::max(0, horizontal->maximum());
    const int maxY = std::max(0, vertical->maximum());

    if (mode == 0) {
        setBarValue(horizontal, std::clamp(source->horizontalScrollBar()->value(), 0, maxX));
        setBarValue(vertical, std::clamp(source->verticalScrollBar()->value(), 0, maxY));
        return;
    }

    const QPoint anchor = syncAnchorPoint(source, mode);
    const QPoint centre = commonCentre(viewport()->size(), commonSize(size(), linkedViews), size());
    int x = std::clamp(anchor.x() - centre.x(), 0, maxX);
    int y = std::clamp(anchor.y() - centre.y(), 0, maxY);
    // A view of about this size without a scroll bar shows more: stop where its far edge stops.
    for (const LinkedView& link : linkedViews) {
        if (!link.view || !aboutSameSize(link.view->size(), size())) continue;
        x = std::min(x, maxX + viewport()->width() - link.view->viewport()->width());
        y = std::min(y, maxY + viewport()->height() - link.view->viewport()->height());
    }
    setBarValue(horizontal, std::max(0, x));
    setBarValue(vertical, std::max(0, y));
}

QPoint ZoomView::syncAnchorPoint(ZoomView* source, int mode) {
    if (!source) return QPoint();
    QPoint position;
    if (mode == 2) {
        position = source->mapFromScene(source->lastMouseScenePos);
    } else {
        const QSize common = commonSize(source->size(), linkedViews);
        position = commonCentre(source->viewport()->size(), common, source->size());
    }
    // An image smaller than the viewport is centred in it: count from the image's origin.
    const QPoint origin = source->mapFromScene(QPointF(0, 0));
    return position + QPoint(source->horizontalScrollBar()->value(), source->verticalScrollBar()->value()) -
           QPoint(std::max(0, origin.x()), std::max(0, origin.y()));
}

void ZoomView::postSyncEvent(ZoomView* receiver, int kind, QList<ZoomView*> views) {
    if (!receiver) return;
    QCoreApplication::postEvent(receiver, new SyncDependentViewsStateEvent(kind, views),
                                Qt::NormalEventPriority);
}

void ZoomView::handleSyncEvent(SyncDependentViewsStateEvent* e) {
    if (e->kind == 0)
        for (const QPointer<ZoomView>& view : std::as_const(e->views))
            // A release never leaves a view below zero, where a later hold would not hold.
            if (view && view->syncHold > 0) --view->syncHold;
    syncDependentViews();
}
