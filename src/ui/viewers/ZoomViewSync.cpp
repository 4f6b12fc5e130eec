// Keeping the views of a split layout in step: a view pushes its state to its linked views, guarded
// against loops by each view's hold counter. Taking over images, levels and scroll positions is still to
// come; a single view needs none of it.
#include "ui/viewers/ZoomView.h"

#include "ui/widgets/DialogHelpers.h"

#include <QCoreApplication>

#include <utility>

ZoomView::SyncDependentViewsStateEvent::SyncDependentViewsStateEvent(int kind, QList<ZoomView*> views)
    : QEvent(static_cast<QEvent::Type>(ZoomView::syncEventType())), kind(kind), views(std::move(views)) {}

int ZoomView::syncEventType() {
    static int type = 0;
    registerEventTypeOnce(type);
    return type;
}

void ZoomView::syncDependentViews() {
    if (syncHold > 0 || linkedViews.empty()) return;
    // A receiver may change the list while it is synced.
    const std::vector<LinkedView> links = linkedViews;
    for (const LinkedView& entry : links) {
        ZoomView* view = entry.view;
        if (!view || view->syncHold > 0) continue;
        ++view->syncHold;
        view->syncStateFrom(this, entry);
        --view->syncHold;
    }
}

void ZoomView::syncStateFrom(ZoomView*, const LinkedView&) {}

void ZoomView::syncScrollFrom(ZoomView*, int) {}

QPoint ZoomView::syncAnchorPoint(ZoomView*, int) {
    return QPoint();
}

void ZoomView::postSyncEvent(ZoomView* receiver, int kind, QList<ZoomView*> views) {
    if (!receiver) return;
    QCoreApplication::postEvent(receiver, new SyncDependentViewsStateEvent(kind, std::move(views)),
                                Qt::NormalEventPriority);
}

void ZoomView::handleSyncEvent(SyncDependentViewsStateEvent* e) {
    if (e->kind == 0)
        for (ZoomView* view : std::as_const(e->views))
            if (view) --view->syncHold;
    syncDependentViews();
}
