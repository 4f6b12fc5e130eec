/*
 * Lets a listener refuse tab switches and builds the side panel's flat tab widget. LockableTabBar
 * catches the mouse event that would select a tab and Left/Right key moves, and emits
 * currentChanging before QTabBar acts. If a receiver sets lock, the event is ignored and never
 * reaches QTabBar. LockableTabWidget installs such a bar and relays its signal.
 * CheckableTabsWidget sizes its corner widget and button by the first tab's height, so
 * createCornerWidget and adjustToDpi only cap them once tabs exist.
 */
#include "ui/widgets/TabWidgets.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionTab>

#include <algorithm>

#include "app/Options.h"
#include "ui/widgets/ApplicationStylist.h"

LockableTabBar::LockableTabBar(QWidget* parent) : QTabBar(parent) {}

bool LockableTabBar::vetoMouseEvent(QMouseEvent* event) {
    const int index = tabAt(event->pos());
    // A hit outside every tab, or on a disabled tab, goes to QTabBar without any signal.
    if (index < 0 || index >= count() || !isTabEnabled(index)) return false;
    // Which of press and release selects a tab is the style's choice.
    QStyleOptionTab option;
    option.initFrom(this);
    const int selectType = style()->styleHint(QStyle::SH_TabBar_SelectMouseType, &option, this);
    // Only the event type the style selects on (press or release) is announced; the other half of
    // the click passes through untouched.
    if (event->type() != selectType) return false;
    bool lock = false;
    Q_EMIT currentChanging(index, lock);
    if (!lock) return false;
    event->ignore();
    return true;
}

void LockableTabBar::mousePressEvent(QMouseEvent* event) {
    if (!vetoMouseEvent(event)) QTabBar::mousePressEvent(event);
}

void LockableTabBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!vetoMouseEvent(event)) QTabBar::mouseReleaseEvent(event);
}

void LockableTabBar::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
        // The same direction rule as QTabBar's own, which performs the switch when it is not refused.
        const int step = (key == Qt::Key_Left) == isRightToLeft() ? 1 : -1;
        // Disabled tabs are skipped. If no enabled tab lies that way, nothing is emitted and
        // QTabBar handles the key.
        for (int index = currentIndex() + step; index >= 0 && index < count(); index += step) {
            if (!isTabEnabled(index)) continue;
            bool lock = false;
            Q_EMIT currentChanging(index, lock);
            if (lock) {
                event->ignore();
                return;
            }
            // The first enabled tab was accepted, and the base call below performs the switch.
            break;
        }
    }
    QTabBar::keyPressEvent(event);
}

LockableTabWidget::LockableTabWidget(QWidget* parent) : QTabWidget(parent), bar_(new LockableTabBar(this)) {
    setTabBar(bar_);
    connect(bar_, &LockableTabBar::currentChanging, this, &LockableTabWidget::currentChanging);
}

CheckableTabsTabBar::CheckableTabsTabBar(QWidget* parent) : QTabBar(parent), DPICapable(this) {
    QFont boldFont = font();
    // 75 is the bold weight on Qt's 0 to 99 font scale.
    boldFont.setWeight(75);
    setFont(boldFont);
}

QSize CheckableTabsTabBar::tabSizeHint(int index) const {
    QSize size = QTabBar::tabSizeHint(index);
    size.rheight() += scaleY(kExtraTabHeight);
    return size;
}

CheckableTabsWidget::CheckableTabsWidget(QWidget* parent) : QTabWidget(parent), DPICapable(this) {
    setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(false);
    setTabBar(new CheckableTabsTabBar(this));
    if (ApplicationStylist* stylist = applicationStylist())
        connect(stylist, &ApplicationStylist::styleApplied, this,
                &CheckableTabsWidget::onStylistStyleChanged);
}

QString CheckableTabsWidget::buttonImageName() const {
    bool reduced = false;
    // The option record, when present, decides over the stylist: colorTheme 1 picks the light
    // image.
    if (appOptions)
        reduced = appOptions->colorTheme == 1;
    else if (const ApplicationStylist* stylist = applicationStylist())
        reduced = !stylist->isNormalBrightness();
    return reduced ? QStringLiteral("SidePanelMenuPopupButtonLight.png")
                   : QStringLiteral("SidePanelMenuPopupButton.png");
}

QSize CheckableTabsWidget::cappedSize(int width, int height, int heightMargin) const {
    QSize size = scaledSize(QSize(width, height));
    // Without a tab there is no tab height to keep to.
    const auto* bar = qobject_cast<const CheckableTabsTabBar*>(tabBar());
    if (bar && bar->count() > 0)
        size.setHeight(std::max(0, std::min(size.height(), bar->tabSizeHint(0).height() - heightMargin)));
    return size;
}

void CheckableTabsWidget::createCornerWidget() {
    auto* corner = new FixedSizeWidget(this);
    corner->setFixedSize(cappedSize(kCornerWidth, kCornerHeight, 1));
    cornerWidget_ = corner;
    createTopRightButton(corner);
    setCornerWidget(corner, Qt::TopRightCorner);
}

void CheckableTabsWidget::createTopRightButton(QWidget* parent) {
    // The old button is disconnected first, so a click it still delivers cannot emit
    // topRightButtonClicked. It is then deleted later.
    if (topRightButton_) {
        disconnect(topRightButton_, nullptr, this, nullptr);
        topRightButton_->deleteLater();
    }
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(icon(buttonImageName()));
    button->setObjectName(QStringLiteral("navigateButton"));
    button->setFixedSize(cappedSize(kButtonSize, kButtonSize, 3));
    button->move(0, 0);
    button->show();
    connect(button, &QPushButton::clicked, this, &CheckableTabsWidget::topRightButtonClicked);
    topRightButton_ = button;
}

void CheckableTabsWidget::setTopRightButtonEnabled(bool enabled) {
    if (topRightButton_) topRightButton_->setEnabled(enabled);
}

void CheckableTabsWidget::onStylistStyleChanged() {
    if (topRightButton_) topRightButton_->setIcon(icon(buttonImageName()));
}

void CheckableTabsWidget::adjustToDpi(bool resizeSelf) {
    DPICapable::adjustToDpi(resizeSelf);
    // A DPI change alters the tab height, so both sizes are capped again against the new hint.
    if (topRightButton_) topRightButton_->setFixedSize(cappedSize(kButtonSize, kButtonSize, 3));
    if (cornerWidget_) cornerWidget_->setFixedSize(cappedSize(kCornerWidth, kCornerHeight, 1));
}
