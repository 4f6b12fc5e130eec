#include "ui/widgets/MenuButton.h"

#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>

#include <climits>
#include <iterator>

#include "ui/widgets/DialogHelpers.h"

namespace {

// Posted by a right-button release so that the menu opens after the release has been handled.
int showMenuEventType = 0;

} // namespace

MenuButton::MenuButton(QWidget* parent) : QToolButton(parent), menu_(new ActionsMenu(this)) {
    registerEventTypeOnce(showMenuEventType);
    connect(menu_, &ActionsMenu::currentChanged, this, &MenuButton::onMenuCurrentChanged);
}

// The menu's actions report their end to this button's tables, which must still be there.
MenuButton::~MenuButton() {
    delete menu_;
}

QAction* MenuButton::addAction(QAction* before, int actionCode, const QString& text, const QString& menuText,
                               bool separatorBefore, bool separatorAfter, const QString& iconName,
                               int groupIndex, int sectionIndex, const QString& buttonText,
                               const QKeySequence& shortcut) {
    QAction* action =
        menu_->addAction(before, actionCode, menuText.isEmpty() ? text : menuText, separatorBefore,
                         separatorAfter, iconName, groupIndex, sectionIndex, shortcut);
    if (!action) return nullptr;
    buttonTexts_.insert(action, buttonText);
    // The menu may be cleared and refilled by its owner: forget texts of actions that are gone, so that a
    // new action at a reused address does not inherit one.
    connect(action, &QObject::destroyed, this, [this](QObject* gone) {
        for (auto it = buttonTexts_.begin(); it != buttonTexts_.end();)
            it = static_cast<QObject*>(it.key()) == gone ? buttonTexts_.erase(it) : std::next(it);
    });
    if (!menu()) setMenu(menu_);
    return action;
}

int MenuButton::currentActionCode(int groupIndex) const {
    return menu_->currentActionCode(groupIndex);
}

void MenuButton::setActionText(ActionCodeAndGroup entry, const QString& text) {
    menu_->setActionText(entry, text);
}

void MenuButton::setActionsVisible(const QList<ActionCodeAndGroup>& entries, bool visible) {
    ::setActionsVisible(menu_, entries, visible);
}

void MenuButton::setGroupEnabled(int groupIndex, bool enabled) {
    menu_->setGroupEnabled(groupIndex, enabled);
}

QString MenuButton::actionTextAt(int position) const {
    const QList<QAction*> listed = menu_->actions();
    if (position < 0 || position >= listed.size()) return QString();
    QAction* action = listed[position];
    const QString buttonText = buttonTexts_.value(action);
    return buttonText.isEmpty() ? action->text() : buttonText;
}

void MenuButton::setCurrentAction(int actionCode, int groupIndex) {
    menu_->setCurrentAction(actionCode, groupIndex);
    // An unregistered code leaves the menu without a current entry and is not reported: the face must
    // not go on showing the entry that was current.
    refreshFace();
}

void MenuButton::setCurrentIndex(int index) {
    setCurrentAction(index, -1);
}

void MenuButton::onMenuCurrentChanged(int actionCode, int groupIndex) {
    const int previousCode = currentCode_;
    if (notificationSuppression_ == 0) Q_EMIT currentIndexChanged(actionCode, previousCode);
    currentCode_ = actionCode;
    refreshFace();
    if (notificationSuppression_ == 0) Q_EMIT currentChanged(actionCode, groupIndex);
}

void MenuButton::refreshFace() {
    if (!showsCurrentEntry_) return;
    QIcon faceIcon;
    QString faceText;
    if (QAction* current = menu_->currentAction()) {
        faceIcon = current->icon();
        faceText = buttonTexts_.value(current);
        if (faceText.isEmpty()) faceText = current->text();
    }
    setIcon(faceIcon);
    setText(faceText);
}

bool MenuButton::event(QEvent* event) {
    if (showMenuEventType != 0 && event->type() == showMenuEventType) {
        const bool wasDown = isDown();
        setDown(true);
        QPointer<MenuButton> alive(this);
        showMenu(); // returns when the menu closes; a chosen entry may have taken the button with it
        if (alive) setDown(wasDown);
        return true;
    }
    return QToolButton::event(event);
}

void MenuButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(showMenuEventType)));
        event->accept();
        return;
    }
    QToolButton::mouseReleaseEvent(event);
}

void MenuButton::wheelEvent(QWheelEvent* event) {
    event->accept(); // never scrolls a parent
    if (!wheelEnabled_) return;
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (delta == 0) return; // no direction to step in
    const int code = menu_->currentActionCode(wheelGroup_);
    const int step = (delta > 0) != wheelDirectionInverted_ ? 1 : -1;
    if (code == ActionsMenu::kNoCurrentCode || (step > 0 && code == INT_MAX) || (step < 0 && code == INT_MIN))
        return;
    if (menu_->isActionAvailable(code + step, wheelGroup_)) menu_->setCurrentAction(code + step, wheelGroup_);
}
