/*
 * Provides a scroll area that scrolls when the user drags over its non-interactive content, and a
 * side-panel subclass that stacks rows and group boxes by hand. Child widgets get the area as
 * event filter through installEventFilterOnDescendants; their mouse events are remapped to area
 * coordinates and run through the same move, press and release handlers, which share the drag
 * state. The side panel keeps per-container row state that grows containers as rows are added and
 * shifts later siblings when a group changes height or collapses. Binding maps are pruned through
 * destroyed signals, and the scroll-availability signal follows scrolling, resizing and content
 * resizes.
 */
#include "ui/widgets/SidePanelScrollArea.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QQueue>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DialogHelpers.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/ParamTranslator.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"

namespace {

// Posted to the area when its content widget was resized; carries nothing.
int scrollAvailabilityEventType = 0;

// Controls that take the mouse themselves: a press on one of them never starts a drag.
bool isInteractive(QWidget* w) {
    // A double-clickable label counts only while it is clickable; the early return keeps it from
    // being tested against the other types.
    if (auto* label = qobject_cast<DoubleClickableLabel*>(w)) return label->isClickable();
    return qobject_cast<EditableLabel*>(w) || qobject_cast<QSlider*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractButton*>(w);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

DraggableScrollArea::DraggableScrollArea(QWidget* parent) : QScrollArea(parent), DPIReady(this) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DraggableScrollArea::onScrollBarMoved);
    // event() only matches the custom type once this value is nonzero.
    registerEventTypeOnce(scrollAvailabilityEventType);
}

bool DraggableScrollArea::contentsOverflow() const {
    // Compares the whole area's height, not the viewport's, with the content height; with no
    // content nothing overflows.
    return widget() && height() < widget()->height();
}

bool DraggableScrollArea::canScrollUp() const {
    return contentsOverflow() && verticalScrollBar()->value() > 0;
}

bool DraggableScrollArea::canScrollDown() const {
    return contentsOverflow() && verticalScrollBar()->value() < verticalScrollBar()->maximum();
}

void DraggableScrollArea::scrollUp() {
    QScrollBar* bar = verticalScrollBar();
    // QScrollBar clamps the value to its range, so stepping past either end stops there.
    bar->setValue(bar->value() - kScrollStep);
}

void DraggableScrollArea::scrollDown() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + kScrollStep);
}

void DraggableScrollArea::onScrollBarMoved() {
    Q_EMIT scrollAvailabilityMayBeChanged();
}

void DraggableScrollArea::mouseMoveEvent(QMouseEvent* e) {
    // Cleared on every move and set again only over a draggable spot, so a press counts as a drag
    // only if the last move ended over one.
    dragAllowed_ = false;
    if (dragging_) {
        const int y = viewport()->mapFromGlobal(e->globalPos()).y();
        // The drag starts only after the pointer has moved more than kDragThreshold pixels from
        // the press, so small jitters during a click do not scroll.
        if (!dragStarted_ && std::abs(y - pressY_) > kDragThreshold) dragStarted_ = true;
        // Content follows the pointer: with pressValue_ 100, pressY_ 200 and y 170, the value
        // becomes 130, moving the content up by 30.
        if (dragStarted_) verticalScrollBar()->setValue(pressValue_ + pressY_ - y);
    } else if (contentsOverflow()) {
        QWidget* content = widget();
        QWidget* under = content->childAt(content->mapFromGlobal(e->globalPos()));
        // Enabled interactive controls keep the arrow and never allow a drag; disabled ones and
        // plain areas get the open hand.
        if (under && under->isEnabled() && isInteractive(under)) {
            setCursor(Qt::ArrowCursor);
        } else {
            setCursor(DPICapable::cursor(Qt::OpenHandCursor));
            dragAllowed_ = true;
        }
    } else {
        setCursor(Qt::ArrowCursor);
    }
    // Ignored so the event keeps travelling to the widget it was aimed at.
    e->ignore();
}

void DraggableScrollArea::mousePressEvent(QMouseEvent* e) {
    // Only left presses after a move over a draggable spot start a drag; all others go on
    // unhandled.
    if (e->button() == Qt::LeftButton && dragAllowed_) {
        dragging_ = true;
        dragStarted_ = false;
        // The press position and scroll value are the base that each later move measures against.
        pressY_ = viewport()->mapFromGlobal(e->globalPos()).y();
        pressValue_ = verticalScrollBar()->value();
        setCursor(DPICapable::cursor(Qt::ClosedHandCursor));
        e->accept();
        return;
    }
    e->ignore();
}

void DraggableScrollArea::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        // Re-runs the move logic with dragging_ cleared, so the cursor and dragAllowed_ match what
        // is now under the pointer.
        mouseMoveEvent(e);
        e->accept();
        return;
    }
    e->ignore();
}

bool DraggableScrollArea::eventFilter(QObject* watched, QEvent* e) {
    const QEvent::Type type = e->type();
    const bool isMove = type == QEvent::MouseMove;
    const bool isPressOrRelease = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease;
    if ((isMove || isPressOrRelease) && watched->isWidgetType() &&
        (isMove || !qobject_cast<QMenu*>(watched))) {
        auto* incoming = static_cast<QMouseEvent*>(e);
        const QPointF screen = incoming->screenPos();
        const QPoint global(qRound(screen.x()), qRound(screen.y()));
        // The screen position is rounded and mapped into this area, so the handlers see area
        // coordinates whichever child got the event.
        const QPointF local = mapFromGlobal(global);
        QMouseEvent forwarded(type, local, local, QPointF(global), incoming->button(), incoming->buttons(),
                              incoming->modifiers());
        // The watched widget still gets the original event, since the base filter decides the
        // result.
        if (isMove)
            mouseMoveEvent(&forwarded);
        else if (type == QEvent::MouseButtonPress)
            mousePressEvent(&forwarded);
        else
            mouseReleaseEvent(&forwarded);
    } else if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) &&
               qobject_cast<EditableLabel*>(watched)) {
        // The label edits through its own line edit; keys aimed at the label itself must not scroll.
        e->accept();
        // Returning true stops the event before it reaches the label.
        return true;
    } else if (type == QEvent::Resize && watched == widget()) {
        // Posted rather than emitted, so listeners run after the resize has been handled.
        QCoreApplication::postEvent(this, new QEvent(QEvent::Type(scrollAvailabilityEventType)));
    }
    // Other events, including moves, presses and releases, fall through to the base filter.
    return QScrollArea::eventFilter(watched, e);
}

bool DraggableScrollArea::event(QEvent* e) {
    if (scrollAvailabilityEventType != 0 && e->type() == scrollAvailabilityEventType) {
        // The posted event is consumed here and turned into the signal.
        Q_EMIT scrollAvailabilityMayBeChanged();
        return true;
    }
    return QScrollArea::event(e);
}

void DraggableScrollArea::resizeEvent(QResizeEvent* e) {
    Q_EMIT scrollAvailabilityMayBeChanged();
    QScrollArea::resizeEvent(e);
}

// Walks the tree breadth-first and makes root the filter of every descendant widget, not root
// itself; mouse tracking is turned on so moves arrive without a pressed button.
void installEventFilterOnDescendants(QWidget* root) {
    if (!root) return;
    QQueue<QWidget*> pending;
    pending.enqueue(root);
    while (!pending.isEmpty()) {
        QWidget* parent = pending.dequeue();
        for (QObject* child : parent->children()) {
            if (!child->isWidgetType()) continue;
            auto* w = static_cast<QWidget*>(child);
            w->installEventFilter(root);
            w->setMouseTracking(true);
            pending.enqueue(w);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------

SidePanelScrollArea::SidePanelScrollArea(QWidget* parent) : DraggableScrollArea(parent) {
    // The content width leaves room for the reset button column plus two scaled margins of 2
    // pixels.
    contentWidth_ = scaleX(kPanelWidth) - scaled17Width() - scaleX(2) - scaleX(2);
    createContextMenu();
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &SidePanelScrollArea::onStylistStyleChanged);
}

SidePanelScrollArea::~SidePanelScrollArea() {
    // The rows go while the bindings they leave are still here to be dropped.
    delete takeWidget();
    // The translators are owned here and deleted by hand.
    qDeleteAll(translators_);
    translators_.clear();
}

namespace {

// Removes every entry whose key is the gone object, and also entries whose value is, when the
// values are QObject pointers; only addresses are compared, since the object is already being
// destroyed.
template <class Map> void eraseBindingsOf(Map& map, const QObject* gone) {
    using Value = std::remove_pointer_t<typename Map::mapped_type>;
    for (auto it = map.begin(); it != map.end();) {
        bool names = static_cast<const QObject*>(it.key()) == gone;
        if constexpr (std::is_base_of_v<QObject, Value>)
            names = names || static_cast<const QObject*>(it.value()) == gone;
        if (names)
            it = map.erase(it);
        else
            ++it;
    }
}

} // namespace

void SidePanelScrollArea::track(QObject* object) {
    if (object)
        connect(object, &QObject::destroyed, this, &SidePanelScrollArea::forgetObject, Qt::UniqueConnection);
}

void SidePanelScrollArea::forgetObject(QObject* gone) {
    eraseBindingsOf(rowLayouts_, gone);
    eraseBindingsOf(sliderValueLabels_, gone);
    eraseBindingsOf(valueLabelSliders_, gone);
    eraseBindingsOf(resetButtons_, gone);
    eraseBindingsOf(resetTargets_, gone);
    eraseBindingsOf(checkBoxRefs_, gone);
    eraseBindingsOf(labeledSliderRefs_, gone);
    eraseBindingsOf(sliderRefs_, gone);
    eraseBindingsOf(menuRefs_, gone);
    eraseBindingsOf(toggleRefs_, gone);
    eraseBindingsOf(headerOwners_, gone);
}

int SidePanelScrollArea::scaled17Width() const {
    return scaledSize(QSize(kResetButtonSize, kResetButtonSize)).width();
}

int SidePanelScrollArea::scaled17Height() const {
    return scaledSize(QSize(kResetButtonSize, kResetButtonSize)).height();
}

void SidePanelScrollArea::setContentWidget(QWidget* widget) {
    // The old content's row state is dropped even when the new widget is null, in which case the
    // old content stays set.
    if (QWidget* previous = this->widget()) rowLayouts_.remove(previous);
    if (!widget) return;
    setWidget(widget);
    rowLayouts_.insert(widget, RowLayoutState{true, true, 0, false, 0});
    track(widget);
    // Content starts at height 0 and grows through growContainer as rows are added.
    widget->setFixedHeight(0);
    setAutoFillBackground(false);
    // After setWidget the parent is the viewport; turning fill off on the area, viewport and
    // content lets the background show through.
    if (QWidget* viewportWidget = widget->parentWidget()) viewportWidget->setAutoFillBackground(false);
    widget->setAutoFillBackground(false);
}

void SidePanelScrollArea::growContainer(QWidget* container, int h) {
    // Walks up through every ancestor that has row state and stops at the first without it; adding
    // a 20-pixel row to a group in the content grows both the group and the content by 20 and
    // moves their nextY by 20.
    for (QWidget* w = container; w; w = w->parentWidget()) {
        auto it = rowLayouts_.find(w);
        if (it == rowLayouts_.end()) break;
        w->setFixedHeight(w->height() + h);
        it->nextY += h;
        it->isEmpty = false;
    }
}

void SidePanelScrollArea::shiftFollowingSiblings(QWidget* widget, int dy) {
    // Each pass moves the siblings below the widget by dy, then grows the parent and repeats one
    // level up until an untracked parent is reached.
    while (widget && dy != 0) {
        QWidget* parent = widget->parentWidget();
        if (!parent || !rowLayouts_.contains(parent)) return;
        const int y = widget->y();
        QList<QWidget*> below;
        for (QObject* child : parent->children()) {
            if (!child->isWidgetType() || child == widget) continue;
            auto* sibling = static_cast<QWidget*>(child);
            // Only siblings strictly lower than the widget move; one at the same y stays put.
            if (sibling->y() > y) below.append(sibling);
        }
        std::stable_sort(below.begin(), below.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
        for (QWidget* sibling : below) sibling->move(sibling->x(), sibling->y() + dy);
        // A collapsed parent shows no change, so it only records the new expanded height and the
        // climb stops there.
        if (auto* collapsible = qobject_cast<CollapsibleGroupBox*>(parent);
            collapsible && collapsible->collapsed) {
            collapsible->addToExpandedHeight(dy);
            return;
        }
        parent->setFixedHeight(parent->height() + dy);
        widget = parent;
    }
}

void SidePanelScrollArea::scrollBottomIntoView(QWidget* group) {
    // The group's bottom in area coordinates; with a bottom of 520 and a height of 400 the bar
    // moves down by 120.
    const int bottom = group->mapTo(this, QPoint(0, group->height())).y();
    if (bottom > height()) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + bottom - height());
    }
}

void SidePanelScrollArea::onHeightChanged(int oldHeight, int newHeight) {
    auto* group = qobject_cast<QWidget*>(sender());
    if (!group) return;
    // The sender's height delta moves everything below it and resizes its containers.
    shiftFollowingSiblings(group, newHeight - oldHeight);
    scrollBottomIntoView(group);
}

void SidePanelScrollArea::onCollapsedStateChanged(bool isCollapsed, int oldHeight, int newHeight) {
    auto* group = qobject_cast<QWidget*>(sender());
    if (!group) return;
    // The reset button is updated before siblings are shifted; the view scrolls only when the
    // group opens.
    updateResetButtonState(group);
    shiftFollowingSiblings(group, newHeight - oldHeight);
    if (!isCollapsed) scrollBottomIntoView(group);
    Q_EMIT groupBoxCollapsedStateChanged();
}

namespace {

// Only immediate group box children, in the parent's child order; null gives an empty list.
QList<SidePanelGroupBox*> directGroups(QWidget* parent) {
    QList<SidePanelGroupBox*> groups;
    if (!parent) return groups;
    for (QObject* child : parent->children())
        if (auto* group = qobject_cast<SidePanelGroupBox*>(child)) groups.append(group);
    return groups;
}

} // namespace

void SidePanelScrollArea::collapseAll() {
    const QList<SidePanelGroupBox*> groups = directGroups(widget());
    // Hidden while they fold, so that the intermediate layouts are never painted.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) (*it)->hide();
    for (SidePanelGroupBox* group : groups) group->setCollapsedRecursively(true);
    for (SidePanelGroupBox* group : groups) group->show();
}

void SidePanelScrollArea::expandAll() {
    // An area that is not shown stays so: hiding and showing it again would open it as a window.
    const bool wasHidden = isHidden();
    hide();
    for (SidePanelGroupBox* group : directGroups(widget())) group->setCollapsedRecursively(false);
    // The view goes back to the top after everything opens.
    verticalScrollBar()->setValue(0);
    if (!wasHidden) show();
}

void SidePanelScrollArea::onCollapseAllTriggered() {
    collapseAll();
}

void SidePanelScrollArea::onExpandAllTriggered() {
    expandAll();
}

QList<SidePanelGroupBox*> SidePanelScrollArea::allGroupBoxes() const {
    QList<SidePanelGroupBox*> result = directGroups(widget());
    // The list grows while it is walked and the size is re-read each pass, so this gathers every
    // nested level breadth-first.
    for (int i = 0; i < result.size(); ++i) result.append(directGroups(result[i]));
    return result;
}

void SidePanelScrollArea::onIconLabelReleased(QMouseEvent* e) {
    // The signal is relayed only when the sender is a double-clickable label.
    if (auto* label = qobject_cast<DoubleClickableLabel*>(sender())) Q_EMIT iconLabelReleased(label, e);
}

void SidePanelScrollArea::onIconLabelContextMenuRequested(QContextMenuEvent* e) {
    if (auto* label = qobject_cast<DoubleClickableLabel*>(sender()))
        Q_EMIT iconLabelContextMenuRequested(label, e);
}

void SidePanelScrollArea::onStylistStyleChanged() {
    for (auto it = resetButtons_.cbegin(); it != resetButtons_.cend(); ++it)
        applyResetButtonLook(it.value(), it.value()->objectName() == QLatin1String("resetGroup"));
}
