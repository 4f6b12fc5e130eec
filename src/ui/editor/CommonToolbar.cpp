/*
 * Implements the toolbar base and its square button. The toolbar reaches the editor window and the
 * task through its page pointer. Its own control-state slot does nothing; subclasses override it.
 * Painted icons form a row flush with the right edge and centred vertically. paintEvent and the
 * tool-tip handling in event both place icons through paintedIconPos, so drawing and hit-testing
 * agree. The button re-emits raw presses and releases and copies the properties of its action that
 * syncMask selects.
 */
#include "ui/editor/CommonToolbar.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>

#include "ui/editor/CommonEditorPage.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"

namespace {

// Logical pixels kept free between the last painted icon and the right edge.
constexpr int kRightMargin = 8;
constexpr int kIconGap = 2;
// Interval at which a tip served from a painted icon is asked for again while it stays shown.
constexpr int kToolTipRefreshMs = 100;

// Size in logical pixels, which the row arithmetic uses: a pixmap 48 pixels wide at ratio 2 takes
// 24.
int logicalWidth(const QPixmap& pixmap) {
    return int(pixmap.width() / pixmap.devicePixelRatio());
}
int logicalHeight(const QPixmap& pixmap) {
    return int(pixmap.height() / pixmap.devicePixelRatio());
}

} // namespace

CommonToolbar::CommonToolbar(QWidget* parent) : QWidget(parent), DPICapable(this) {}

CommonToolbar::~CommonToolbar() = default;

// Dereferences page without a check, so the page must set it before this, task() or
// connectFormSignals runs.
BaseFiltrationTaskEditorForm* CommonToolbar::editorForm() const {
    return page->editorForm();
}

ZITask* CommonToolbar::task() const {
    return editorForm()->task();
}

QWidget* CommonToolbar::primaryWidget() {
    return nullptr;
}

// Every control-state change the window reports reaches updateControlsState, so overrides of that
// slot see it without wiring of their own.
void CommonToolbar::connectFormSignals() {
    connect(editorForm(), &BaseFiltrationTaskEditorForm::controlsStateChanged, this,
            &CommonToolbar::updateControlsState);
}

void CommonToolbar::updateControlsState() {}

// x starts at the left edge of the whole row. Example: icons 16 and 20 wide on a toolbar 200 wide
// give x = 200 - 8 - 2 - 36 = 154, so icon 0 stands at 154 and icon 1 at 154 + 16 + 2 = 172,
// ending at 192. A k with no icon gets the x just past the row and y 0.
QPoint CommonToolbar::paintedIconPos(int k) const {
    const int n = paintedIcons.size();
    int x = width() - kRightMargin - kIconGap * (n - 1);
    for (const PaintedIcon& icon : paintedIcons) x -= logicalWidth(icon.pixmap);
    int i = 0;
    for (auto it = paintedIcons.cbegin(); it != paintedIcons.cend(); ++it, ++i) {
        if (i == k) return QPoint(x, int((height() - logicalHeight(it->pixmap)) * 0.5));
        x += logicalWidth(it->pixmap) + kIconGap;
    }
    return QPoint(x, 0);
}

// k counts from 0 in map order, the same order paintedIconPos walks, so each pixmap lands where
// the hit test looks for it.
void CommonToolbar::paintEvent(QPaintEvent*) {
    if (paintedIcons.isEmpty()) return;
    QPainter painter(this);
    int k = 0;
    for (const PaintedIcon& icon : paintedIcons) painter.drawPixmap(paintedIconPos(k++), icon.pixmap);
}

// A tool-tip request over a painted icon is answered and consumed. Any other event, including a
// tool tip away from the icons, goes to QWidget. Keys are looked up as 0 .. n - 1, the layout the
// header requires.
bool CommonToolbar::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QPoint mouse = mapFromGlobal(QCursor::pos());
        const int n = paintedIcons.size();
        for (int k = 0; k < n; ++k) {
            auto it = paintedIcons.constFind(k);
            if (it == paintedIcons.cend()) continue;
            const QRect area(paintedIconPos(k), QSize(logicalWidth(it->pixmap), logicalHeight(it->pixmap)));
            if (!area.contains(mouse)) continue;
            QToolTip::showText(help->globalPos(), it->toolTip, this);
            // Kept so the refresh timer can tell whether the mouse has moved since this tip was
            // shown.
            lastToolTipPos = help->globalPos();
            // Starts the refresh chain that keeps the tip current while the mouse rests on the
            // icon.
            QTimer::singleShot(kToolTipRefreshMs, this, &CommonToolbar::onRefreshToolTipTimeout);
            return true;
        }
    }
    return QWidget::event(e);
}

// The chain ends once the mouse leaves the spot or the tip is hidden. Otherwise a fresh ToolTip
// event goes back through event, which shows the tip again and restarts the timer.
void CommonToolbar::onRefreshToolTipTimeout() {
    const QPoint global = QCursor::pos();
    if (global != lastToolTipPos || !QToolTip::isVisible()) return;
    QCoreApplication::postEvent(this, new QHelpEvent(QEvent::ToolTip, mapFromGlobal(global), global));
}

SquareButton::SquareButton(QWidget* parent) : QPushButton(parent) {}

// The base handler runs first, so the button's pressed state is already updated when listeners get
// the event.
void SquareButton::mousePressEvent(QMouseEvent* e) {
    QPushButton::mousePressEvent(e);
    Q_EMIT mousePressed(e);
}

void SquareButton::mouseReleaseEvent(QMouseEvent* e) {
    QPushButton::mouseReleaseEvent(e);
    Q_EMIT mouseReleased(e);
}

void SquareButton::paintEvent(QPaintEvent* e) {
    QPushButton::paintEvent(e);
}

// Does nothing without an action. Checkable is copied before checked, so the checked state only
// reaches a button that can hold it.
void SquareButton::actionChanged() {
    if (!action) return;
    if (syncMask & 1) setText(action->text());
    if (syncMask & 2) setIcon(action->icon());
    if (syncMask & 4) setEnabled(action->isEnabled());
    if (syncMask & 16) setCheckable(action->isCheckable());
    if (syncMask & 8) setToolTip(action->toolTip());
    if (isCheckable() && (syncMask & 32)) setChecked(action->isChecked());
}
