/*
 * Drives one shown panel whose content is tall enough to scroll. It first checks the arrow
 * buttons' directions, repeat settings and height, then clicks them while reading the vertical
 * scroll bar. For each theme, the container's margins are zeroed before the switch, so only the
 * theme change can restore them.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QScrollBar>
#include <QTest>

#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/VerticalScrollPanel.h"

#include "ScopedStylist.h"

namespace {

// The arrows scroll the area a step per click (repeating while held) and the container keeps its
// unscaled margins through theme changes.
TEST(VerticalScrollPanel, ArrowsScrollTheAreaAndMarginsSurviveThemes) {
    ScopedStylist scoped;
    VerticalScrollPanel panel;
    // 1000 pixels of content make the bar's maximum exceed two steps, checked below, so no click
    // is clamped.
    panel.scrollAreaWidgetContents->setMinimumHeight(1000);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QScrollBar* bar = panel.scrollArea->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 2 * DraggableScrollArea::kScrollStep);
    EXPECT_EQ(panel.scrollUpButton->direction(), 0);
    EXPECT_EQ(panel.scrollDownButton->direction(), 1);
    EXPECT_TRUE(panel.scrollDownButton->autoRepeat());
    EXPECT_EQ(panel.scrollDownButton->autoRepeatInterval(), 70);
    EXPECT_EQ(panel.scrollUpButton->height(), 12);

    QTest::mouseClick(panel.scrollDownButton, Qt::LeftButton);
    EXPECT_EQ(bar->value(), DraggableScrollArea::kScrollStep);
    QTest::mouseClick(panel.scrollDownButton, Qt::LeftButton);
    QTest::mouseClick(panel.scrollUpButton, Qt::LeftButton);
    // Two steps down and one up leave the bar at exactly one step.
    EXPECT_EQ(bar->value(), DraggableScrollArea::kScrollStep);

    for (const bool reduced : {true, false}) {
        // Zeroing first proves that the expected 5, 0, 3, 0 margins come from the theme switch
        // itself and are not left over.
        panel.scrollAreaContainerLayout->setContentsMargins(0, 0, 0, 0);
        if (reduced)
            scoped.stylist->setReducedBrightnessTheme(0.5, &panel);
        else
            scoped.stylist->setNormalBrightnessTheme();
        EXPECT_EQ(panel.scrollAreaContainerLayout->contentsMargins(), QMargins(5, 0, 3, 0)) << reduced;
        EXPECT_EQ(panel.scrollUpButton->leftMargin(), 5);
        EXPECT_EQ(panel.scrollUpButton->rightMargin(), 1);
    }
}

} // namespace
