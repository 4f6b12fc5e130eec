// The coded popup menu behind every drop-down choice of the editor window. Entries are addressed by an
// action code inside a numbered group, not by position or text; each group is either a set of exclusive,
// checkable choices with one current entry or a set of plain commands, and is split into numbered
// sections that may carry a bold title row. A group or section index of -1 means 0 everywhere. GUI thread
// only.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QMenu>
#include <QPair>
#include <QPointer>
#include <QProxyStyle>
#include <QSharedPointer>
#include <QString>

#include <tuple>

#include "ui/widgets/DPICapable.h"

class QActionGroup;

// An entry of a coded menu: the action code first, the group index second (-1 meaning 0).
using ActionCodeAndGroup = QPair<int, int>;

// A QMenu whose owner may fix the size of the icons it shows.
class StyledMenu : public QMenu {
    Q_OBJECT
public:
    // Proxies the application style; only the small icon size can be overridden.
    class ActionsMenuProxyStyle : public QProxyStyle {
    public:
        explicit ActionsMenuProxyStyle(const int* smallIconSize) : smallIconSize_(smallIconSize) {}
        int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                        const QWidget* widget = nullptr) const override;

    private:
        const int* smallIconSize_;
    };

    explicit StyledMenu(QWidget* parent = nullptr);
    ~StyledMenu() override;

    // The size the menu's style reports for small icons; -1 gives back the style's own size.
    void setSmallIconSize(int size) { smallIconSize_ = size; }
    int smallIconSize() const { return smallIconSize_; }

private:
    ActionsMenuProxyStyle* menuStyle_;
    int smallIconSize_ = -1;
};

class ActionsMenu : public StyledMenu, public DPIReady {
    Q_OBJECT
public:
    // The current code of a group that has no current entry.
    static constexpr int kNoCurrentCode = -99999;

    explicit ActionsMenu(QWidget* parent = nullptr);
    ~ActionsMenu() override;

    // Creates (or replaces) a group; an exclusive one gets a QActionGroup owned by the menu.
    void addGroup(int groupIndex, bool exclusive);
    // Declares a section of a group; a non-empty title appends a bold title row to the end of the menu.
    void addSection(int groupIndex, int sectionIndex, const QString& title);

    // Adds an entry made by the menu under the caller's code (unique within the group: a second entry
    // with the same code takes over the code, while the first stays in the menu, unaddressed). A null
    // `before` appends. The group and section must have been added first; otherwise nothing is added
    // and the result is null.
    QAction* addAction(QAction* before, int actionCode, const QString& text, bool separatorBefore = false,
                       bool separatorAfter = false, const QString& iconName = QString(), int groupIndex = -1,
                       int sectionIndex = -1, const QKeySequence& shortcut = QKeySequence());
    // Registers an action made elsewhere under the next automatic code (-1, -2, ... over the menu's
    // lifetime, never reset). The action keeps its owner.
    void addExistingAction(QAction* before, QAction* action, bool separatorBefore = false,
                           bool separatorAfter = false, int groupIndex = -1, int sectionIndex = -1);

    // The code of the group's checked entry, else of its first entry. A non-exclusive group answers its
    // stored current code; an unknown or empty group answers kNoCurrentCode.
    int currentActionCode(int groupIndex = -1) const;
    // Group 0's checked entry; null when none is checked or group 0 is not exclusive.
    QAction* currentAction() const;
    // The entry exists and is both visible and enabled.
    bool isActionAvailable(int actionCode, int groupIndex = -1) const;

    void setActionText(ActionCodeAndGroup entry, const QString& text);
    // Enables or disables the group's entries (title rows and separators are left alone).
    void setGroupEnabled(int groupIndex, bool enabled);

    // Forgets every group, section and entry and removes the menu's actions; the menu's own actions,
    // title rows and action groups are deleted. Automatic codes go on from where they were.
    void clear();

public Q_SLOTS:
    // Makes the entry current and reports it once; an unregistered code leaves the group without a
    // current entry, silently.
    void setCurrentAction(int actionCode, int groupIndex = -1);

Q_SIGNALS:
    void currentChanged(int actionCode, int groupIndex);

private Q_SLOTS:
    void onMenuActionTriggered();

private:
    friend void setActionsVisible(ActionsMenu* menu, const QList<ActionCodeAndGroup>& entries, bool visible);

    struct GroupRecord {
        int groupIndex;
        QPointer<QActionGroup> actionGroup; // null for a non-exclusive group
        int currentCode;
    };
    struct SectionRecord {
        int sectionIndex;
        int groupIndex;
        QPointer<QAction> titleAction; // null for an untitled section
    };
    struct ItemRecord {
        int actionCode;
        int groupIndex;
        int sectionIndex;
        QPointer<QAction> action; // a foreign action may be deleted by its owner
        QKeySequence shortcut;    // as registered, put back when the entry is shown again
    };
    using GroupPtr = QSharedPointer<GroupRecord>;
    using SectionPtr = QSharedPointer<SectionRecord>;
    using ItemPtr = QSharedPointer<ItemRecord>;

    QAction* makeTitleAction(const QString& title);
    void registerItem(QAction* before, QAction* action, int actionCode, const QKeySequence& shortcut,
                      bool separatorBefore, bool separatorAfter, int groupIndex, int sectionIndex);
    void forgetItem(const ItemPtr& item);
    // Puts the section's title row directly above its first visible entry, or takes it out of the menu
    // while none is visible.
    void placeSectionTitle(int groupIndex, int sectionIndex);

    QMap<int, GroupPtr> groups_;
    QMap<QPair<int, int>, SectionPtr> sections_;              // group, section
    QMap<QPair<int, int>, ItemPtr> itemsByGroup_;             // group, code
    QMap<std::tuple<int, int, int>, ItemPtr> itemsBySection_; // group, section, code
    QMap<QAction*, ItemPtr> itemsByAction_;
    // Every action group the menu made, also those of groups that were replaced, so that clear() can
    // delete them all: menus refilled on every show would otherwise collect them.
    QList<QPointer<QActionGroup>> ownedActionGroups_;
    int nextAutomaticCode_ = -1;
};

// Shows or hides entries of one menu. Hidden entries keep their place; a titled section whose entries
// are all hidden loses its title row, which comes back above the first entry shown again. A shown entry
// gets its registered shortcut back. Unknown entries and a null menu are ignored.
void setActionsVisible(ActionsMenu* menu, const QList<ActionCodeAndGroup>& entries, bool visible);
