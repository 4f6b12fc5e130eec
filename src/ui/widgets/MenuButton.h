// The editor's replacement for a combo box: a tool button that owns a coded menu, pops it up (also on a
// right-button release) and shows the icon and text of the entry current in group 0. The mouse wheel steps
// the current entry of one group to the neighbouring code. The popup mode and tool-button style are left
// to the code that creates the button. GUI thread only.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QString>
#include <QToolButton>

#include "ui/widgets/ActionsMenu.h"

class MenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit MenuButton(QWidget* parent = nullptr);
    ~MenuButton() override;

    // Adds an entry to the menu (menuText, when not empty, is the entry's text in the menu); buttonText,
    // when not empty, is what the button shows while the entry is current. The first entry makes the
    // menu the button's menu.
    QAction* addAction(QAction* before, int actionCode, const QString& text,
                       const QString& menuText = QString(), bool separatorBefore = false,
                       bool separatorAfter = false, const QString& iconName = QString(), int groupIndex = -1,
                       int sectionIndex = -1, const QString& buttonText = QString(),
                       const QKeySequence& shortcut = QKeySequence());

    // Groups and sections are created on the menu directly before entries are added.
    ActionsMenu* actionsMenu() const { return menu_; }

    int currentActionCode(int groupIndex = -1) const;
    void setActionText(ActionCodeAndGroup entry, const QString& text);
    void setActionsVisible(const QList<ActionCodeAndGroup>& entries, bool visible);
    void setGroupEnabled(int groupIndex, bool enabled);
    // The text of the action at that position of the menu's list (title rows and separators count): its
    // button text when one is recorded, else the action's own text; empty past the list.
    QString actionTextAt(int position) const;

    // The last code the menu reported, in any group; -1 before the first report.
    int currentCode() const { return currentCode_; }

    // Turning the wheel away from the user selects the next higher code, unless inverted.
    void setWheelDirectionInverted(bool inverted) { wheelDirectionInverted_ = inverted; }
    bool wheelDirectionInverted() const { return wheelDirectionInverted_; }
    // While off the wheel changes nothing (its events are still taken).
    void setWheelEnabled(bool enabled) { wheelEnabled_ = enabled; }
    bool wheelEnabled() const { return wheelEnabled_; }
    void setWheelGroup(int groupIndex) { wheelGroup_ = groupIndex; }
    int wheelGroup() const { return wheelGroup_; }
    // While off, the owner sets the button's icon and text itself.
    void setShowsCurrentEntry(bool shows) { showsCurrentEntry_ = shows; }
    bool showsCurrentEntry() const { return showsCurrentEntry_; }

    // Code that sets the current entry itself and must not hear of it again raises the counter before its
    // setCurrentAction calls and lowers it after them; meanwhile the button emits nothing but still
    // follows the current entry.
    void raiseNotificationSuppression() { ++notificationSuppression_; }
    void lowerNotificationSuppression() {
        if (notificationSuppression_ > 0) --notificationSuppression_;
    }
    int notificationSuppression() const { return notificationSuppression_; }

    // The name the side panels' change tracking puts in front of this control's history texts; the
    // button itself never reads it.
    QString historyName;

public Q_SLOTS:
    void setCurrentAction(int actionCode, int groupIndex = -1);
    void setCurrentIndex(int index);

Q_SIGNALS:
    void currentChanged(int actionCode, int groupIndex);
    void currentIndexChanged(int newIdx, int oldIdx);

protected:
    bool event(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private Q_SLOTS:
    void onMenuCurrentChanged(int actionCode, int groupIndex);

private:
    void refreshFace();

    ActionsMenu* menu_;
    QMap<QAction*, QString> buttonTexts_;
    int currentCode_ = -1;
    bool wheelDirectionInverted_ = false;
    bool showsCurrentEntry_ = true;
    bool wheelEnabled_ = true;
    int wheelGroup_ = -1;
    int notificationSuppression_ = 0;
};
