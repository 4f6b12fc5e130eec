/*
 * Implements the coded menu: each entry is one shared record reachable through three maps, by
 * group and code, by group, section and code (ordered so a range walk covers one group or
 * section), and by action pointer (to turn a click back into a code). registerItem is the single
 * path that files an entry, wires exclusive groups and places separators. Clicks on exclusive
 * entries reach setCurrentAction through onMenuActionTriggered, and setActionsVisible calls
 * placeSectionTitle after every change of visibility.
 */
#include "ui/widgets/ActionsMenu.h"

#include <QActionGroup>
#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QWidgetAction>

#include <climits>

namespace {

int groupOrSection(int index) {
    return index == -1 ? 0 : index;
}

// The smallest menu position found so far while none is found.
constexpr int kNoPosition = 65535;

} // namespace

int StyledMenu::ActionsMenuProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                                   const QWidget* widget) const {
    // The pointer reads the owning menu's field at every query, so setSmallIconSize needs no new
    // style; a null pointer or -1 defers to the base style.
    if (metric == PM_SmallIconSize && smallIconSize_ && *smallIconSize_ != -1) return *smallIconSize_;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

StyledMenu::StyledMenu(QWidget* parent)
    : QMenu(parent), menuStyle_(new ActionsMenuProxyStyle(&smallIconSize_)) {
    // With no base style given, the proxy wraps the application style; it points into this menu,
    // so it must be gone with the menu, as the destructor sees to.
    setStyle(menuStyle_);
}

StyledMenu::~StyledMenu() {
    setStyle(nullptr);
    // Deleted at once: a proxy style hands every event to its base style, a deferred deletion included,
    // so deleteLater() would destroy the base and leave the proxy behind. Nothing refers to it any more.
    delete menuStyle_;
}

ActionsMenu::ActionsMenu(QWidget* parent) : StyledMenu(parent), DPIReady(this) {}

ActionsMenu::~ActionsMenu() = default;

void ActionsMenu::addGroup(int groupIndex, bool exclusive) {
    // An index already in use gets a fresh record with no current entry; entries filed under it
    // earlier stay addressable, and the replaced action group lives on in ownedActionGroups_ until
    // clear().
    groupIndex = groupOrSection(groupIndex);
    QActionGroup* actionGroup = nullptr;
    if (exclusive) {
        actionGroup = new QActionGroup(this);
        ownedActionGroups_.append(actionGroup);
    }
    groups_.insert(groupIndex, GroupPtr::create(GroupRecord{groupIndex, actionGroup, kNoCurrentCode}));
}

void ActionsMenu::addSection(int groupIndex, int sectionIndex, const QString& title) {
    groupIndex = groupOrSection(groupIndex);
    sectionIndex = groupOrSection(sectionIndex);
    QAction* titleAction = nullptr;
    if (!title.isEmpty()) {
        titleAction = makeTitleAction(title);
        // Named through QWidget because this class's addAction hides QMenu's overloads; the row
        // lands at the menu's end until placeSectionTitle moves it above the section's first
        // visible entry.
        QWidget::addAction(titleAction);
    }
    sections_.insert({groupIndex, sectionIndex},
                     SectionPtr::create(SectionRecord{sectionIndex, groupIndex, titleAction}));
}

QAction* ActionsMenu::makeTitleAction(const QString& title) {
    // A widget row instead of a text entry: only the label paints its background, a shade darker
    // than the menu's window colour, while the transparent row shows the menu's own background in
    // its margins.
    auto* row = new QWidget(this);
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);

    auto* label = new QLabel(title, row);
    label->setContentsMargins(4, 2, 4, 2);
    QFont bold = font();
    bold.setWeight(75);
    label->setFont(bold);
    QPalette shaded = palette();
    shaded.setColor(QPalette::Window, palette().color(QPalette::Window).darker(110)); // all colour groups
    label->setPalette(shaded);
    label->setAutoFillBackground(true);
    layout->addWidget(label, 0);

    auto* action = new QWidgetAction(this);
    action->setDefaultWidget(row);
    return action;
}

QAction* ActionsMenu::addAction(QAction* before, int actionCode, const QString& text, bool separatorBefore,
                                bool separatorAfter, const QString& iconName, int groupIndex,
                                int sectionIndex, const QKeySequence& shortcut) {
    groupIndex = groupOrSection(groupIndex);
    sectionIndex = groupOrSection(sectionIndex);
    // A missing group or section returns null before any action is created.
    if (!groups_.contains(groupIndex) || !sections_.contains({groupIndex, sectionIndex})) return nullptr;

    auto* action = new QAction(text, this);
    if (!iconName.isEmpty()) action->setIcon(DPICapable::icon(iconName));
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    registerItem(before, action, actionCode, shortcut, separatorBefore, separatorAfter, groupIndex,
                 sectionIndex);
    return action;
}

void ActionsMenu::addExistingAction(QAction* before, QAction* action, bool separatorBefore,
                                    bool separatorAfter, int groupIndex, int sectionIndex) {
    groupIndex = groupOrSection(groupIndex);
    sectionIndex = groupOrSection(sectionIndex);
    if (!action || !groups_.contains(groupIndex) || !sections_.contains({groupIndex, sectionIndex})) return;
    // Post-decrement: the first foreign action gets -1, the next -2; its current shortcut is the
    // one setActionsVisible restores.
    registerItem(before, action, nextAutomaticCode_--, action->shortcut(), separatorBefore, separatorAfter,
                 groupIndex, sectionIndex);
}

void ActionsMenu::registerItem(QAction* before, QAction* action, int actionCode, const QKeySequence& shortcut,
                               bool separatorBefore, bool separatorAfter, int groupIndex, int sectionIndex) {
    // A code already used in the group is taken over: the earlier record leaves the maps, but its
    // action stays in the menu and in any action group it joined.
    if (const ItemPtr earlier = itemsByGroup_.value({groupIndex, actionCode})) forgetItem(earlier);
    const auto item = ItemPtr::create(ItemRecord{actionCode, groupIndex, sectionIndex, action, shortcut});

    if (QActionGroup* actionGroup = groups_.value(groupIndex)->actionGroup) {
        action->setCheckable(true);
        actionGroup->addAction(action);
        connect(action, &QAction::triggered, this, &ActionsMenu::onMenuActionTriggered, Qt::UniqueConnection);
    }

    // Each insertion goes directly before `before`, or to the end when it is null, so the three
    // land in call order: separator, entry, separator.
    if (separatorBefore) insertSeparator(before);
    insertAction(before, action);
    if (separatorAfter) insertSeparator(before);

    itemsBySection_.insert({groupIndex, sectionIndex, actionCode}, item);
    itemsByGroup_.insert({groupIndex, actionCode}, item);
    itemsByAction_.insert(action, item);
}

void ActionsMenu::forgetItem(const ItemPtr& item) {
    // Removed only while it still names this record: the same action may have been filed again
    // under another code, and that newer mapping must stay.
    itemsBySection_.remove({item->groupIndex, item->sectionIndex, item->actionCode});
    itemsByGroup_.remove({item->groupIndex, item->actionCode});
    if (itemsByAction_.value(item->action) == item) itemsByAction_.remove(item->action);
}

void ActionsMenu::setCurrentAction(int actionCode, int groupIndex) {
    groupIndex = groupOrSection(groupIndex);
    const GroupPtr group = groups_.value(groupIndex);
    if (!group) return;
    const ItemPtr item = itemsByGroup_.value({groupIndex, actionCode});
    if (item && item->action) {
        // A code already current is neither rechecked nor reported, so a click on the checked
        // entry emits nothing.
        if (group->currentCode == actionCode) return;
        group->currentCode = actionCode;
        item->action->setChecked(true); // an exclusive group unchecks the previous entry
        Q_EMIT currentChanged(actionCode, groupIndex);
        return;
    }
    // A code without a live entry unchecks the entry last made current and leaves the group with
    // kNoCurrentCode, emitting nothing; setChecked changes nothing on an action that is not
    // checkable, such as a menu-made entry of a non-exclusive group.
    const ItemPtr current = itemsByGroup_.value({groupIndex, group->currentCode});
    if (current && current->action) current->action->setChecked(false);
    group->currentCode = kNoCurrentCode;
}

void ActionsMenu::onMenuActionTriggered() {
    // Connected only for entries of exclusive groups, so only their clicks reach setCurrentAction;
    // Qt has already checked the clicked action by then.
    auto* action = qobject_cast<QAction*>(sender());
    const ItemPtr item = itemsByAction_.value(action);
    // A dead action's address may have been reused by this one.
    if (item && item->action == action) setCurrentAction(item->actionCode, item->groupIndex);
}

int ActionsMenu::currentActionCode(int groupIndex) const {
    const GroupPtr group = groups_.value(groupOrSection(groupIndex));
    if (!group) return kNoCurrentCode;
    if (!group->actionGroup) return group->currentCode;
    auto codeOf = [this](QAction* action) {
        const ItemPtr item = itemsByAction_.value(action);
        return item && item->action == action ? item->actionCode : kNoCurrentCode;
    };
    if (QAction* checked = group->actionGroup->checkedAction()) {
        const int code = codeOf(checked);
        if (code != kNoCurrentCode) return code;
    }
    // With nothing checked, the earliest-added action that still has a record answers: for codes 5
    // and 7 with neither checked, 5, even after setCurrentAction left kNoCurrentCode stored.
    for (QAction* action : group->actionGroup->actions()) {
        const int code = codeOf(action);
        if (code != kNoCurrentCode) return code;
    }
    return kNoCurrentCode;
}

QAction* ActionsMenu::currentAction() const {
    const GroupPtr group = groups_.value(0);
    return group && group->actionGroup ? group->actionGroup->checkedAction() : nullptr;
}

bool ActionsMenu::isActionAvailable(int actionCode, int groupIndex) const {
    groupIndex = groupOrSection(groupIndex);
    if (!groups_.contains(groupIndex)) return false;
    const ItemPtr item = itemsByGroup_.value({groupIndex, actionCode});
    return item && item->action && item->action->isVisible() && item->action->isEnabled();
}

void ActionsMenu::setActionText(ActionCodeAndGroup entry, const QString& text) {
    const ItemPtr item = itemsByGroup_.value({groupOrSection(entry.second), entry.first});
    if (item && item->action) item->action->setText(text);
}

void ActionsMenu::setGroupEnabled(int groupIndex, bool enabled) {
    groupIndex = groupOrSection(groupIndex);
    // QPair keys sort by group first, so (group, INT_MIN) finds the group's first entry, negative
    // automatic codes included, and the loop ends at the next group: of keys (0,3), (1,-2), (1,4),
    // (2,0), group 1 visits the middle two.
    for (auto it = itemsByGroup_.lowerBound({groupIndex, INT_MIN});
         it != itemsByGroup_.end() && it.key().first == groupIndex; ++it)
        if (it.value()->action) it.value()->action->setEnabled(enabled);
}

void ActionsMenu::clear() {
    // Title rows of sections without a visible entry are out of the menu's list, where QMenu::clear
    // would not find them.
    const QList<QAction*> listed = actions();
    QList<QPointer<QAction>> strayTitles;
    for (const SectionPtr& section : qAsConst(sections_))
        if (section->titleAction && !listed.contains(section->titleAction))
            strayTitles.append(section->titleAction);
    // Foreign actions live on; they no longer belong to any entry here.
    for (const ItemPtr& item : qAsConst(itemsByAction_))
        if (item->action && item->action->parent() != this)
            disconnect(item->action, &QAction::triggered, this, &ActionsMenu::onMenuActionTriggered);

    groups_.clear();
    sections_.clear();
    itemsByGroup_.clear();
    itemsBySection_.clear();
    itemsByAction_.clear();
    // Deletes the actions owned by the menu and shown nowhere else, listed title rows among them;
    // foreign actions are only taken out.
    QMenu::clear();

    for (const QPointer<QAction>& title : qAsConst(strayTitles)) delete title.data();
    // The groups go with their entries rather than living on as the menu's children: menus refilled before
    // every showing would otherwise gather one dead group per fill.
    for (const QPointer<QActionGroup>& actionGroup : qAsConst(ownedActionGroups_)) delete actionGroup.data();
    ownedActionGroups_.clear();
}

void ActionsMenu::placeSectionTitle(int groupIndex, int sectionIndex) {
    const SectionPtr section = sections_.value({groupIndex, sectionIndex});
    if (!section || !section->titleAction) return;
    const QList<QAction*> listed = actions();
    int first = kNoPosition;
    for (auto it = itemsBySection_.lowerBound({groupIndex, sectionIndex, INT_MIN});
         it != itemsBySection_.end() && std::get<0>(it.key()) == groupIndex &&
         std::get<1>(it.key()) == sectionIndex;
         ++it) {
        QAction* action = it.value()->action;
        if (!action || !action->isVisible()) continue;
        // Hidden entries stay in actions(), so the lowest index among the visible ones marks the
        // section's top.
        const int position = listed.indexOf(action);
        if (position >= 0 && position < first) first = position;
    }
    // The title goes right above the entry itself, below any separator placed before it; with no
    // visible entry it leaves the menu but keeps its record, so clear() later deletes it as a
    // stray.
    if (first == kNoPosition)
        removeAction(section->titleAction);
    else
        insertAction(listed[first], section->titleAction); // moves the title if it is elsewhere
}

void setActionsVisible(ActionsMenu* menu, const QList<ActionCodeAndGroup>& entries, bool visible) {
    if (!menu) return;
    for (const ActionCodeAndGroup& entry : entries) {
        const int groupIndex = groupOrSection(entry.second);
        const ActionsMenu::ItemPtr item = menu->itemsByGroup_.value({groupIndex, entry.first});
        if (!item || !item->action) continue;
        item->action->setVisible(visible);
        // Only showing sets the registered shortcut again; hiding leaves the action's shortcut as
        // it is.
        if (visible && !item->shortcut.isEmpty()) item->action->setShortcut(item->shortcut);
        menu->placeSectionTitle(groupIndex, item->sectionIndex);
    }
}
