/*
 * Checks that the menu button opens its menu on a right-button release but not on a press, and
 * reports each real choice through two signals. It also checks that the button's face shows the
 * current entry's text and icon, that changes made while notification suppression is raised are
 * followed silently, and that wheel turns step to a neighbouring code. The fixture builds one
 * exclusive group of three entries and logs both change signals as strings in one list, which each
 * test drains with takeLog and compares in order. watchMenu polls for the popup on a timer,
 * because the menu blocks inside its own event loop; the timer callback clicks or closes the menu
 * from inside that loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <functional>
#include <utility>
#include <vector>

#include "ui/widgets/MenuButton.h"
#include "ui/widgets/icons/IconNames.h"

namespace {

// Group 0 (exclusive) under the title "Modes": code 0 with an icon, code 1 with its own menu and button
// texts, a separator, code 2.
class MenuButtonTest : public testing::Test {
protected:
    // Icon resources are loaded once per suite, before any fixture adds entries that name images
    // such as "CheckBoxChecked.png".
    static void SetUpTestSuite() { initIconResources(); }

    void SetUp() override {
        // The group has to exist before its section title and entries are added to group 0.
        button.actionsMenu()->addGroup(0, true);
        button.actionsMenu()->addSection(0, 0, "Modes");
        e0 = button.addAction(nullptr, 0, "Zero", {}, false, false, "CheckBoxChecked.png", 0, 0, {});
        e1 = button.addAction(nullptr, 1, "One", "One in the menu", false, false, {}, 0, 0, "1");
        e2 = button.addAction(nullptr, 2, "Two", {}, true, false, {}, 0, 0, {});
        // Logged as "index new old": choosing code 2 when nothing was current logs "index 2 -1".
        QObject::connect(&button, &MenuButton::currentIndexChanged, [this](int newIdx, int oldIdx) {
            log.push_back(QString("index %1 %2").arg(newIdx).arg(oldIdx));
        });
        // Logged as "current code group".
        QObject::connect(&button, &MenuButton::currentChanged, [this](int code, int group) {
            log.push_back(QString("current %1 %2").arg(code).arg(group));
        });
    }

    // Hands back everything logged so far and leaves the log empty, so each check sees only
    // changes made since the previous call.
    std::vector<QString> takeLog() { return std::exchange(log, {}); }

    // Runs act and, once the button's menu is up, clicks the entry (or closes the menu when entry is null).
    // Returns whether the menu opened.
    bool watchMenu(const std::function<void()>& act, QAction* entry) {
        bool opened = false, downWhileOpen = false;
        int looks = 0;
        // The timer still fires while the menu's nested loop runs inside act, which is the only
        // way to reach the popup before act returns.
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            QWidget* popup = QApplication::activePopupWidget();
            if (!popup) {
                // Gives up after 200 empty looks (about one second at 5 ms) when no popup ever
                // appears.
                if (++looks > 200) timer.stop();
                return;
            }
            // Stopped before clicking so that a later tick cannot act again while the menu is
            // still closing.
            timer.stop();
            opened = popup == button.actionsMenu();
            downWhileOpen = button.isDown();
            if (entry)
                QTest::mouseClick(popup, Qt::LeftButton, {},
                                  button.actionsMenu()->actionGeometry(entry).center());
            else
                popup->close();
        });
        timer.start();
        act();
        QCoreApplication::processEvents(); // delivers posted requests; the menu runs its own loop
        timer.stop();
        // The button must be drawn pressed exactly while its menu is up, and not at all when no
        // menu opened.
        EXPECT_EQ(downWhileOpen, opened);
        EXPECT_FALSE(button.isDown());
        return opened;
    }
    bool chooseWithRightButton(QAction* entry) {
        return watchMenu([&] { QTest::mouseRelease(&button, Qt::RightButton, {}, button.rect().center()); },
                         entry);
    }

    MenuButton button;
    QAction *e0 = nullptr, *e1 = nullptr, *e2 = nullptr;
    std::vector<QString> log;
};

TEST_F(MenuButtonTest, RightButtonReleaseOpensTheMenuAndChoicesAreReported) {
    // A press alone opens nothing, so the timer finds no popup and watchMenu returns false.
    EXPECT_FALSE(
        watchMenu([&] { QTest::mousePress(&button, Qt::RightButton, {}, button.rect().center()); }, nullptr));

    ASSERT_TRUE(chooseWithRightButton(e2));
    EXPECT_EQ(takeLog(), (std::vector<QString>{"index 2 -1", "current 2 0"}));
    // Choosing the current entry again emits neither signal.
    ASSERT_TRUE(chooseWithRightButton(e2)); // already current
    EXPECT_TRUE(takeLog().empty());
    ASSERT_TRUE(chooseWithRightButton(e1));
    EXPECT_EQ(takeLog(), (std::vector<QString>{"index 1 2", "current 1 0"}));
    ASSERT_TRUE(chooseWithRightButton(nullptr)); // closed without a choice
    EXPECT_TRUE(takeLog().empty());
    // Closing without a choice left code 1 current.
    EXPECT_EQ(button.currentActionCode(0), 1);
}

TEST_F(MenuButtonTest, FaceShowsTheCurrentEntry) {
    button.setCurrentAction(0);
    EXPECT_EQ(button.text(), "Zero");
    EXPECT_FALSE(button.icon().isNull());
    EXPECT_EQ(button.icon().cacheKey(), e0->icon().cacheKey());

    // Shows e1's button text "1" on the face, not its menu text.
    button.setCurrentIndex(1);
    EXPECT_EQ(button.text(), "1");
    EXPECT_EQ(e1->text(), "One in the menu");
    EXPECT_TRUE(button.icon().isNull());

    button.setCurrentAction(9); // no such entry: a blank face, nothing reported
    EXPECT_EQ(button.text(), "");
    // Only the two real changes were logged; code 9 added nothing.
    EXPECT_EQ(takeLog(), (std::vector<QString>{"index 0 -1", "current 0 0", "index 1 0", "current 1 0"}));

    // Once the face no longer follows the current entry, a text set by hand survives later
    // changes.
    button.setShowsCurrentEntry(false);
    button.setText("Mine");
    button.setCurrentAction(2);
    EXPECT_EQ(button.text(), "Mine");

    // Positions count the title row and the separator.
    const QStringList texts{"", "Zero", "1", "", "Two"};
    // Position 2 reads as e1's button text "1", not its menu text.
    for (int position = 0; position < texts.size(); ++position)
        EXPECT_EQ(button.actionTextAt(position), texts[position]) << position;
    // Positions outside 0..4 read as empty rather than failing.
    EXPECT_EQ(button.actionTextAt(-1), "");
    EXPECT_EQ(button.actionTextAt(5), "");
}

// While suppressed the button follows the menu silently; the next report names the code stored meanwhile.
TEST_F(MenuButtonTest, SuppressedChangesAreFollowedButNotReported) {
    button.setCurrentAction(0);
    takeLog();
    button.raiseNotificationSuppression();
    button.setCurrentAction(2);
    EXPECT_TRUE(takeLog().empty());
    EXPECT_EQ(button.text(), "Two");
    EXPECT_EQ(button.currentCode(), 2);
    button.lowerNotificationSuppression();
    e1->trigger();
    // The old index is 2, the one stored while reports were suppressed.
    EXPECT_EQ(takeLog(), (std::vector<QString>{"index 1 2", "current 1 0"}));
}

TEST_F(MenuButtonTest, WheelStepsToTheNeighbouringAvailableCode) {
    struct Turn {
        const char* what;
        int delta; // positive: away from the user
        int expected;
    };
    auto turn = [&](const Turn& t) {
        SCOPED_TRACE(t.what);
        // 120 is one wheel notch in Qt's angle-delta units; the pixel delta is left empty.
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, t.delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Ignored first, so isAccepted below shows that the button accepted the event itself, even
        // when it did not move.
        wheel.ignore();
        QApplication::sendEvent(&button, &wheel);
        EXPECT_TRUE(wheel.isAccepted());
        EXPECT_EQ(button.currentActionCode(0), t.expected);
    };

    // From code 1: away goes to 2 and stays there at the end, towards goes to 1 and then 0 and
    // stays at 0.
    button.setCurrentAction(1);
    for (const Turn& t :
         {Turn{"away", 120, 2}, Turn{"away past the last code", 120, 2}, Turn{"towards", -120, 1},
          Turn{"towards again", -120, 0}, Turn{"towards past the first code", -120, 0}})
        turn(t);

    button.setWheelDirectionInverted(true);
    // Inverted, a turn towards the user now moves up: from 0 to 1, then 2, and away goes back to
    // 1.
    for (const Turn& t : {Turn{"inverted: towards", -120, 1}, Turn{"inverted: towards again", -120, 2},
                          Turn{"inverted: away", 120, 1}})
        turn(t);
    button.setWheelDirectionInverted(false);

    button.setCurrentAction(2);
    button.setActionsVisible({{1, 0}}, false);
    // With code 1 hidden, the turn stays on 2 rather than going on to code 0.
    turn({"towards a hidden neighbour", -120, 2});
    button.setActionsVisible({{1, 0}}, true);
    button.setGroupEnabled(0, false);
    turn({"towards a disabled neighbour", -120, 2});
    button.setGroupEnabled(0, true);
    button.setWheelEnabled(false);
    turn({"wheel switched off", -120, 2});
    // Eight changes and nothing from the turns that stayed put: the first 1, the four plain moves,
    // the three inverted moves, then setCurrentAction(2) from 1.
    EXPECT_EQ(takeLog(), (std::vector<QString>{"index 1 -1", "current 1 0", "index 2 1", "current 2 0",
                                               "index 1 2", "current 1 0", "index 0 1", "current 0 0",
                                               "index 1 0", "current 1 0", "index 2 1", "current 2 0",
                                               "index 1 2", "current 1 0", "index 2 1", "current 2 0"}));
}

} // namespace
