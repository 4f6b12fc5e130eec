/*
 * Checks the action menu's groups of coded entries: which entry is current and when currentChanged
 * reports it as a (code, group) pair, how a titled section keeps its title row above its first
 * shown entry, how shown entries get their registered shortcuts back, how availability follows
 * hiding and disabling, and that clearing and refilling leaves no objects behind. The fixture
 * fills the same menu before each test, and again after each clear in the refill test. A spy
 * helper turns emissions into pairs and empties the spy, so each step sees only its own. A last
 * test checks the styled menu's small-icon override.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QStyle>
#include <QWidgetAction>

#include <functional>
#include <utility>
#include <vector>

#include "ui/widgets/ActionsMenu.h"

namespace {

using Emission = std::pair<int, int>; // code, group

// Group 0: exclusive, section 0 "First" (codes 0 and 1), section 1 "Second" (codes 2 and 3, with 3
// placed above 2 in the menu). Group 1: plain commands in an untitled section.
class ActionsMenuTest : public testing::Test {
protected:
    // fill is called again after clear() in the refill test.
    void SetUp() override { fill(); }

    void fill() {
        menu.addGroup(0, true);
        menu.addSection(0, 0, "First");
        firstTitle = menu.actions().last();
        // Ctrl+1 is the shortcut registered with code 0, and the one a shown entry gets back
        // later.
        a0 = menu.addAction(nullptr, 0, "Zero", false, false, {}, 0, 0, QKeySequence("Ctrl+1"));
        a1 = menu.addAction(nullptr, 1, "One"); // group and section -1 mean 0
        menu.addSection(0, 1, "Second");
        secondTitle = menu.actions().last();
        a2 = menu.addAction(nullptr, 2, "Two", false, false, {}, 0, 1);
        // Passing a2 first places code 3 above code 2, as the order test expects.
        a3 = menu.addAction(a2, 3, "Three", false, false, {}, 0, 1);
        menu.addGroup(1, false);
        menu.addSection(1, 0, QString());
        // A second, non-exclusive group, whose entry is expected not to be checkable.
        command = menu.addAction(nullptr, 0, "Command", true, false, {}, 1, 0);
    }

    // -1 when the action is not in the menu, which is how a removed title row shows.
    int position(QAction* action) const { return menu.actions().indexOf(action); }

    // Clears the spy after reading it, so each call returns only what happened since the previous
    // one.
    std::vector<Emission> emissions(QSignalSpy& spy) const {
        std::vector<Emission> result;
        for (const QList<QVariant>& arguments : spy)
            result.emplace_back(arguments[0].toInt(), arguments[1].toInt());
        spy.clear();
        return result;
    }

    ActionsMenu menu;
    // Each title row is the action that addSection appended last.
    QAction* firstTitle = nullptr;
    QAction* secondTitle = nullptr;
    QAction *a0 = nullptr, *a1 = nullptr, *a2 = nullptr, *a3 = nullptr, *command = nullptr;
};

TEST_F(ActionsMenuTest, ReportsEachChangeOfTheCurrentEntryOnce) {
    QSignalSpy changed(&menu, &ActionsMenu::currentChanged);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<Emission> expected;
        QAction* checked; // the exclusive group's only checked entry, or none
    };
    // Each step acts, then checks the emissions it caused, that at most one entry of group 0 is
    // checked, and that currentAction() agrees. An unregistered code silently unchecks everything,
    // so setting code 1 after it counts as a change again; a command in group 1 emits for group 1
    // but leaves a0 checked.
    const std::vector<Step> steps{
        {"first choice of a group", [&] { menu.setCurrentAction(1, 0); }, {{1, 0}}, a1},
        {"same code again", [&] { menu.setCurrentAction(1, -1); }, {}, a1},
        {"unregistered code", [&] { menu.setCurrentAction(77, 0); }, {}, nullptr},
        {"old code after it", [&] { menu.setCurrentAction(1, 0); }, {{1, 0}}, a1},
        {"one-argument slot",
         [&] { QMetaObject::invokeMethod(&menu, "setCurrentAction", Q_ARG(int, 3)); },
         {{3, 0}},
         a3},
        {"user's choice", [&] { a0->trigger(); }, {{0, 0}}, a0},
        {"user's choice of the current entry", [&] { a0->trigger(); }, {}, a0},
        {"plain command group", [&] { menu.setCurrentAction(0, 1); }, {{0, 1}}, a0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(emissions(changed), step.expected);
        int checkedCount = 0;
        for (QAction* entry : {a0, a1, a2, a3}) checkedCount += entry->isChecked();
        EXPECT_EQ(checkedCount, step.checked ? 1 : 0);
        EXPECT_EQ(menu.currentAction(), step.checked);
    }
    EXPECT_FALSE(command->isCheckable());
    EXPECT_EQ(menu.currentActionCode(1), 0);
}

TEST_F(ActionsMenuTest, CurrentCodeFallsBackToTheGroupsFirstEntry) {
    // With nothing checked, the group's first entry, code 0, counts as current; -1 stands for
    // group 0, and an unknown group gives kNoCurrentCode.
    EXPECT_EQ(menu.currentActionCode(0), 0);
    menu.setCurrentAction(2);
    EXPECT_EQ(menu.currentActionCode(-1), 2);
    menu.setCurrentAction(-5); // unregistered: nothing checked
    EXPECT_EQ(menu.currentActionCode(0), 0);
    EXPECT_EQ(menu.currentActionCode(9), ActionsMenu::kNoCurrentCode); // no such group
}

TEST_F(ActionsMenuTest, SectionTitlesStayAboveTheFirstVisibleEntry) {
    ASSERT_EQ(menu.actions().mid(0, 6), (QList<QAction*>{firstTitle, a0, a1, secondTitle, a3, a2}));
    // The title row is a widget action whose label shows the title in bold.
    auto* titleRow = qobject_cast<QWidgetAction*>(secondTitle)->defaultWidget();
    auto* label = titleRow->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Second");
    EXPECT_TRUE(label->font().bold());

    // Hiding both entries of section 1 takes its title row out of the menu; in {3, -1}, -1 names
    // group 0.
    setActionsVisible(&menu, {{2, 0}, {3, -1}}, false);
    EXPECT_EQ(position(secondTitle), -1);
    EXPECT_LT(position(a3), position(a2)); // hidden entries keep their place
    EXPECT_EQ(position(firstTitle), 0);

    setActionsVisible(&menu, {{2, 0}}, true);
    EXPECT_EQ(position(secondTitle) + 1, position(a2));
    // Code 3 stands above code 2 in the menu, so the title goes above it once it is shown.
    setActionsVisible(&menu, {{3, 0}}, true);
    // Code 3 stands above code 2 in the menu, so once shown it takes the title row above it.
    EXPECT_EQ(position(secondTitle) + 1, position(a3));
    setActionsVisible(&menu, {{3, 0}}, false);
    EXPECT_EQ(position(secondTitle) + 1, position(a2));

    // Unknown entries and a missing menu change nothing.
    const QList<QAction*> before = menu.actions();
    setActionsVisible(&menu, {{42, 0}, {0, 7}}, false);
    setActionsVisible(nullptr, {{0, 0}}, false);
    EXPECT_EQ(menu.actions(), before);
}

TEST_F(ActionsMenuTest, AShownEntryGetsItsRegisteredShortcutBack) {
    QAction foreign("Foreign");
    foreign.setShortcut(QKeySequence("Ctrl+7"));
    // Registered with the shortcut it has at this moment, Ctrl+7, and given code -1 as the first
    // foreign action.
    menu.addExistingAction(nullptr, &foreign, false, false, 1, 0);
    a0->setShortcut(QKeySequence("Ctrl+9"));
    a1->setShortcut(QKeySequence("Ctrl+5")); // registered without one
    foreign.setShortcut(QKeySequence("Ctrl+8"));

    // {-1, 1} is that foreign action in group 1.
    setActionsVisible(&menu, {{0, 0}, {1, 0}, {-1, 1}}, false);
    EXPECT_EQ(a0->shortcut(), QKeySequence("Ctrl+9")); // hiding leaves it alone
    setActionsVisible(&menu, {{0, 0}, {1, 0}, {-1, 1}}, true);
    // Showing puts back the registered shortcuts: Ctrl+1 for code 0 and Ctrl+7 for the foreign
    // action; code 1 had none registered, so its later Ctrl+5 stays.
    EXPECT_EQ(a0->shortcut(), QKeySequence("Ctrl+1"));
    EXPECT_EQ(a1->shortcut(), QKeySequence("Ctrl+5"));
    EXPECT_EQ(foreign.shortcut(), QKeySequence("Ctrl+7"));
}

TEST_F(ActionsMenuTest, AvailabilityFollowsVisibilityAndEnabling) {
    EXPECT_TRUE(menu.isActionAvailable(1, 0));
    EXPECT_TRUE(menu.isActionAvailable(0, 1));
    EXPECT_FALSE(menu.isActionAvailable(4, 0));
    EXPECT_FALSE(menu.isActionAvailable(0, 5));

    // Disabling group 0 makes all four of its entries unavailable, but leaves the title rows
    // enabled and group 1 untouched.
    menu.setGroupEnabled(0, false);
    for (int code : {0, 1, 2, 3}) EXPECT_FALSE(menu.isActionAvailable(code, -1)) << code;
    EXPECT_TRUE(firstTitle->isEnabled()); // title rows are not entries
    EXPECT_TRUE(menu.isActionAvailable(0, 1));
    menu.setGroupEnabled(-1, true);
    setActionsVisible(&menu, {{0, 1}}, false);
    // Group 0 was enabled again through -1, and hiding the command makes it unavailable.
    EXPECT_TRUE(menu.isActionAvailable(3, 0));
    EXPECT_FALSE(menu.isActionAvailable(0, 1));

    // Only code 2 of group 0 is renamed; group 1's code 0 keeps its text.
    menu.setActionText({2, -1}, "Deux");
    EXPECT_EQ(a2->text(), "Deux");
    EXPECT_EQ(command->text(), "Command");
}

// Menus filled on demand clear and refill themselves before every show: that must not pile up action
// groups or title rows, and the automatic codes of foreign actions go on across the refills.
TEST_F(ActionsMenuTest, RefillingAfterClearLeavesNothingBehind) {
    QAction first("First foreign"), second("Second foreign");
    // Foreign actions get automatic codes counting down from -1.
    menu.addExistingAction(nullptr, &first, false, false, 0, 0);  // -1
    menu.addExistingAction(nullptr, &second, false, false, 0, 0); // -2
    QSignalSpy changed(&menu, &ActionsMenu::currentChanged);
    menu.setCurrentAction(-2);
    EXPECT_EQ(emissions(changed), (std::vector<Emission>{{-2, 0}}));

    auto refill = [&] {
        // Hiding section 1's entries takes its title row out of the menu before the clear, so a
        // refill must neither lose that row nor pile it up.
        setActionsVisible(&menu, {{2, 0}, {3, 0}}, false); // takes a title row out of the menu
        menu.clear();
        EXPECT_TRUE(menu.actions().isEmpty());
        fill();
    };
    refill();
    // Counted after one refill; three more must leave the number of child objects and the single
    // action group unchanged.
    const int objects = menu.findChildren<QObject*>().size();
    for (int round = 0; round < 3; ++round) refill();
    EXPECT_EQ(menu.findChildren<QObject*>().size(), objects);
    EXPECT_EQ(menu.findChildren<QActionGroup*>().size(), 1);

    // The foreign actions survive, no longer answer to the menu, and numbering goes on.
    second.trigger();
    // After the clear, triggering a foreign action no longer emits.
    EXPECT_TRUE(emissions(changed).empty());
    // Re-added, first gets code -3, since the numbering carries on from -2 across the clears.
    menu.addExistingAction(nullptr, &first, false, false, 0, 0);
    menu.setCurrentAction(-3);
    EXPECT_EQ(emissions(changed), (std::vector<Emission>{{-3, 0}}));
    EXPECT_TRUE(first.isChecked());
}

TEST(StyledMenuTest, SmallIconSizeCanBeFixedAndGivenBack) {
    const int own = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
    StyledMenu menu;
    // The fixed size is read through the menu's style for this menu; -1 gives back the style's own
    // size.
    menu.setSmallIconSize(own + 7);
    EXPECT_EQ(menu.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu), own + 7);
    menu.setSmallIconSize(-1);
    EXPECT_EQ(menu.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &menu), own);
}

} // namespace
