/*
 * Checks two tab widgets by sending real mouse and key events to shown widgets. For the lockable
 * widget, each user action in a table runs twice, once with the listener allowing and once
 * refusing. Each run compares the announced indices and the resulting current tab, and a separate
 * test requires programmatic switches to bypass the listener. For the checkable widget, the tab
 * height, corner and button sizes are measured against a plain bar's hint under two style sheets,
 * and the corner button's click signal, enabling and theme-dependent icon are checked.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "ScopedStylist.h"
#include "app/Options.h"
#include "ui/widgets/TabWidgets.h"
#include "ui/widgets/icons/IconNames.h"

namespace {

// ClickOutside clicks the empty bar right of the last tab; the key actions are sent to the bar
// itself.
enum class Act { Click, ClickOutside, KeyLeft, KeyRight };

struct SwitchCase {
    const char* what;
    Act act;
    // Only read for Act::Click; the other actions ignore it.
    int target; // the tab clicked (Click only)
    // The current tab before the action, set after the disabled tabs so that it is not announced.
    int start;
    std::vector<int> disabled;
    bool rightToLeft;
    // The indices the listener must receive in order; when the switch is allowed the first one
    // becomes current.
    std::vector<int> announced;
};

// Four tabs; every announcement is recorded and answered with `refuse`.
struct LockableTabs {
    LockableTabs() {
        for (const char* title : {"First", "Second", "Third", "Fourth"}) widget.addTab(new QWidget, title);
        widget.resize(600, 200);
        widget.show();
        // The lock is read from refuse at announcement time, so a test can change refuse after
        // construction.
        QObject::connect(&widget, &LockableTabWidget::currentChanging, [this](int index, bool& lock) {
            announced.push_back(index);
            lock = refuse;
        });
    }
    QTabBar* bar() const { return widget.tabBar(); }

    LockableTabWidget widget;
    std::vector<int> announced;
    bool refuse = false;
};

TEST(LockableTabWidgetTest, UserSwitchesAreAnnouncedAndCanBeRefused) {
    // Worked rows: "right over a disabled tab" starts at 0 with tab 1 disabled and announces 2,
    // because disabled tabs are skipped; "right, right to left" starts at 1 and announces 0,
    // because the arrows are mirrored.
    const std::vector<SwitchCase> cases = {
        {"click on another tab", Act::Click, 2, 0, {}, false, {2}},
        {"click on the current tab", Act::Click, 0, 0, {}, false, {0}},
        {"click on a disabled tab", Act::Click, 2, 0, {2}, false, {}},
        {"click beside the tabs", Act::ClickOutside, 0, 0, {}, false, {}},
        {"right over a disabled tab", Act::KeyRight, 0, 0, {1}, false, {2}},
        {"right with only disabled tabs after", Act::KeyRight, 0, 1, {2, 3}, false, {}},
        {"left", Act::KeyLeft, 0, 2, {}, false, {1}},
        {"left at the first tab", Act::KeyLeft, 0, 0, {}, false, {}},
        {"left, right to left", Act::KeyLeft, 0, 1, {}, true, {2}},
        {"right, right to left", Act::KeyRight, 0, 1, {}, true, {0}},
    };
    for (const SwitchCase& c : cases) {
        for (const bool refuse : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (refuse ? ", refused" : ", allowed"));
            // A fresh widget per run keeps one run's announcements and disabled tabs out of the
            // next.
            LockableTabs tabs;
            if (c.rightToLeft) tabs.widget.setLayoutDirection(Qt::RightToLeft);
            for (int index : c.disabled) tabs.widget.setTabEnabled(index, false);
            tabs.widget.setCurrentIndex(c.start);
            tabs.refuse = refuse;
            // Guards the premise that only user actions reach the listener, otherwise every
            // expected list would be off.
            ASSERT_TRUE(tabs.announced.empty()) << "setCurrentIndex is not announced";

            QTabBar* bar = tabs.bar();
            switch (c.act) {
            case Act::Click:
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(c.target).center());
                break;
            case Act::ClickOutside: {
                // The tab widget keeps its bar as wide as the tabs: widen the bar alone.
                bar->setExpanding(false);
                bar->resize(bar->width() + 60, bar->height());
                const QRect last = bar->tabRect(bar->count() - 1);
                // Leaves at least 10 pixels of bar beyond the last tab, so the click at +5 hits
                // empty bar rather than a tab edge.
                ASSERT_LT(last.right() + 10, bar->width());
                QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(last.right() + 5, last.center().y()));
                break;
            }
            case Act::KeyLeft:
                QTest::keyClick(bar, Qt::Key_Left);
                break;
            case Act::KeyRight:
                QTest::keyClick(bar, Qt::Key_Right);
                break;
            }
            EXPECT_EQ(tabs.announced, c.announced);
            // For "left", starting at 2 and announcing 1: allowed gives 1, refused stays 2; cases
            // with nothing announced always stay at start.
            const int expected = refuse || c.announced.empty() ? c.start : c.announced.front();
            EXPECT_EQ(tabs.widget.currentIndex(), expected);
        }
    }
}

// Even with a refusing listener, setCurrentIndex(3) switches and announces nothing.
TEST(LockableTabWidgetTest, ProgrammaticSwitchesPassARefusingListener) {
    LockableTabs tabs;
    tabs.refuse = true;
    tabs.widget.setCurrentIndex(3);
    EXPECT_EQ(tabs.widget.currentIndex(), 3);
    EXPECT_TRUE(tabs.announced.empty());
}

// Exposes QTabBar's own hint, to compare the checkable bar's with.
struct PlainTabBar : QTabBar {
    using QTabBar::tabSizeHint;
};

class CheckableTabsTest : public testing::Test {
protected:
    // The icon resources are loaded once for the suite, because the corner button and icon() read
    // them.
    static void SetUpTestSuite() { initIconResources(); }

    // A fixed 20 by 20 pixmap makes two icons comparable pixel by pixel.
    static QImage iconImage(const QIcon& icon) { return icon.pixmap(QSize(20, 20)).toImage(); }
};

TEST_F(CheckableTabsTest, CornerAndButtonKeepWithinTheTabHeight) {
    // The default tab is taller than the corner; the small one (18 pixels with the extra height at 96 DPI)
    // caps corner and button.
    for (const char* sheet : {"", "QTabBar::tab { height: 16px; padding: 0px; margin: 0px; border: 0px; }"}) {
        SCOPED_TRACE(sheet);
        CheckableTabsWidget widget(nullptr);
        widget.setStyleSheet(sheet);
        widget.addTab(new QWidget, "Basic");
        widget.addTab(new QWidget, "Extra");
        auto* bar = qobject_cast<CheckableTabsTabBar*>(widget.tabBar());
        ASSERT_NE(bar, nullptr);
        // The checkable bar's font is expected to be bold (weight 75); the plain bar copies it
        // below so that both hints use the same text.
        EXPECT_EQ(bar->font().weight(), 75);

        PlainTabBar plain;
        plain.setStyleSheet(sheet);
        plain.setFont(bar->font());
        plain.addTab("Basic");
        const int tabHeight = bar->tabSizeHint(0).height();
        // The checkable bar adds scaleY(2) to the plain bar's hint for the same sheet and font.
        EXPECT_EQ(tabHeight, plain.tabSizeHint(0).height() + widget.scaleY(2));

        widget.createCornerWidget();
        FixedSizeWidget* corner = widget.cornerFixedWidget();
        QPushButton* button = widget.topRightButton();
        ASSERT_NE(corner, nullptr);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(widget.cornerWidget(Qt::TopRightCorner), corner);
        EXPECT_EQ(button->parentWidget(), corner);
        EXPECT_EQ(button->objectName(), "navigateButton");
        // The corner is scaleX(25) wide and scaleY(22) high, but never taller than tabHeight - 1;
        // the button is capped at tabHeight - 3.
        EXPECT_EQ(corner->size(), QSize(widget.scaleX(25), std::min(widget.scaleY(22), tabHeight - 1)));
        EXPECT_EQ(corner->sizeHint(), corner->size());
        EXPECT_EQ(button->size(), QSize(widget.scaleX(20), std::min(widget.scaleY(20), tabHeight - 3)));
        // Only the small-tab sheet is short enough for the caps to apply; at 96 DPI it yields 18,
        // then 17 and 15.
        if (*sheet) {
            EXPECT_LT(tabHeight - 1, widget.scaleY(22)) << "the small tab must cap the corner";
            if (widget.logicalDpiY() == 96) {
                EXPECT_EQ(tabHeight, 18);
                EXPECT_EQ(corner->height(), 17);
                EXPECT_EQ(button->height(), 15);
            }
        }
    }
}

TEST_F(CheckableTabsTest, ButtonReportsClicksAndFollowsTheTheme) {
    // With no options object, the button's icon must follow the stylist's theme.
    ASSERT_EQ(appOptions, nullptr) << "the theme would be the options'";
    ScopedStylist scoped;
    CheckableTabsWidget widget(nullptr);
    widget.addTab(new QWidget, "Basic");
    widget.createCornerWidget();
    widget.show();
    QPushButton* button = widget.topRightButton();
    ASSERT_NE(button, nullptr);

    QSignalSpy clicked(&widget, &CheckableTabsWidget::topRightButtonClicked);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    widget.setTopRightButtonEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    // The disabled button swallows the second click, so the count stays at 1.
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_FALSE(button->isEnabled());

    const QImage normal = iconImage(widget.icon("SidePanelMenuPopupButton.png"));
    const QImage light = iconImage(widget.icon("SidePanelMenuPopupButtonLight.png"));
    ASSERT_NE(normal, light);
    EXPECT_EQ(iconImage(button->icon()), normal);
    // The reduced theme swaps in the Light image on the same button object, and the normal theme
    // swaps the normal image back.
    scoped.stylist->setReducedBrightnessTheme(0.2f, static_cast<DPICapable*>(&widget));
    EXPECT_EQ(widget.topRightButton(), button) << "the button is kept";
    EXPECT_EQ(iconImage(button->icon()), light);
    scoped.stylist->setNormalBrightnessTheme();
    EXPECT_EQ(iconImage(button->icon()), normal);
}

} // namespace
