// The side-panel scroll area: row geometry of a reference panel at the running DPI, reset buttons and
// history texts as controls move away from and back to their references, the context menu's entries,
// drag-scrolling, and collapsing with the rows below following.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

#include "app/Options.h"
#include "ui/widgets/ActionsMenu.h"
#include "ui/widgets/FlatGroupBox.h"
#include "ui/widgets/LabelWidgets.h"
#include "ui/widgets/LabeledSlider.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/ParamTranslator.h"
#include "ui/widgets/PreciseSlider.h"
#include "ui/widgets/SidePanelControls.h"
#include "ui/widgets/SidePanelGroupBox.h"
#include "ui/widgets/SidePanelScrollArea.h"
#include "ui/widgets/icons/IconNames.h"

#include "ReferencePanel.h"
#include "ScopedStylist.h"

namespace {

// The stylist comes first: the panel's widgets follow it from their construction on.
struct WithStylist {
    ScopedStylist scoped;
};

class SidePanelScrollAreaTest : public testing::Test, protected WithStylist, protected ReferencePanel {
protected:
    static void SetUpTestSuite() {
        initIconResources();
        qRegisterMetaType<SidePanelGroupBox*>(); // for the signal spies
    }

    void SetUp() override { build(); }

    int X(int v) const { return area.scaleX(v); }
    int Y(int v) const { return area.scaleY(v); }
    int s17() const { return area.scaledSize(QSize(17, 17)).width(); }
    // A widget's rectangle in content coordinates.
    QRect inContent(QWidget* w) const { return QRect(w->mapTo(content, QPoint(0, 0)), w->size()); }
    bool buttonShown(QObject* target) const { return !area.resetButtonFor(target)->isHidden(); }
    QString undoText() const {
        QString undo, redo;
        area.lastChangeTexts(undo, redo);
        EXPECT_EQ(redo.mid(5), undo.mid(5));
        return undo;
    }
};

TEST_F(SidePanelScrollAreaTest, ReferencePanelGeometryFollowsTheColumnConstants) {
    const int cw = X(278) - s17() - X(2) - X(2);
    EXPECT_EQ(area.contentWidth(), cw);
    const int ind = X(21);

    // Outer group: the slider row first, without a gap.
    const int outerTop0 = Y(3) + outerTitleHeight;
    const int r1 = outerTop0;
    EXPECT_EQ(amountCaption->geometry(), QRect(ind, r1 + Y(1), X(110) - X(1), Y(18)));
    EXPECT_EQ(amount->geometry(), QRect(X(110), r1 + Y(1), X(107), Y(17)));
    EXPECT_EQ(amountValue->geometry(), QRect(cw - X(40) - X(1), r1 + Y(1), X(40), Y(18)));
    EXPECT_EQ(area.resetButtonFor(amount)->geometry(),
              QRect(outer->width() - X(2) - s17(), r1 + Y(1) - Y(2), s17(), s17()));
    const int sliderRow = Y(18) + Y(1) + Y(1);

    // Combo row 2 lower than the slider row's bottom.
    const int r2 = r1 + sliderRow + X(2);
    EXPECT_EQ(modeCaption->geometry(), QRect(ind, r2 + Y(1), X(109), Y(18)));
    EXPECT_EQ(mode->geometry(), QRect(X(110), r2, X(107), Y(18)));
    EXPECT_EQ(area.resetButtonFor(mode)->y(), r2 - Y(1));
    EXPECT_EQ(mode->text(), "Mid");
    const int comboRow = Y(18) + Y(1);

    // Nested group 3 lower, shifted by 9 and narrower by 9: its right edge stays at 278.
    const int r3 = r2 + comboRow + X(3);
    EXPECT_EQ(nested->geometry().topLeft(), QPoint(X(9), r3));
    EXPECT_EQ(nested->geometry().right() + 1, X(278));
    const RowLayoutState nestedState = area.rowLayoutState(nested);
    EXPECT_TRUE(nestedState.isGroup);
    EXPECT_TRUE(nestedState.indentRows);
    EXPECT_EQ(nestedState.xShift, X(9));

    // Labelled slider with tick marks and end texts; its control and value columns line up with the
    // outer group's.
    const int r4 = Y(3) + nestedTitleHeight;
    const int levelRow = Y(24) + Y(2) + Y(16) - Y(3);
    EXPECT_EQ(level->parentWidget()->mapTo(content, level->pos()), QPoint(X(110), r3 + r4 + Y(1)));
    EXPECT_EQ(level->size(), QSize(X(107), Y(24)));
    EXPECT_EQ(inContent(level->valueLabel()).x(), cw - X(40) - X(1));
    EXPECT_EQ(level->valueLabel()->text(), "two");
    int endLabels = 0;
    for (QLabel* label : nested->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (label->text() != "Soft" && label->text() != "Hard") continue;
        ++endLabels;
        const int centre = label->text() == "Soft" ? X(110) - X(9) + X(6) : X(110) - X(9) + X(107) - X(6);
        EXPECT_EQ(label->y(), r4 + Y(1) + Y(24) - Y(3));
        EXPECT_EQ(label->height(), Y(16));
        EXPECT_LE(std::abs(label->x() + label->width() / 2 - centre), 1) << label->text().toStdString();
    }
    EXPECT_EQ(endLabels, 2);

    // Enable row directly below (no gap of its own); its check box column lines up with the header
    // check boxes, clear of the reset button.
    const int r5 = r4 + levelRow;
    const int cx = X(278) - X(16) - X(2) - X(2) - s17() - X(9);
    EXPECT_EQ(sharpenCaption->geometry(), QRect(ind, r5 + Y(1), cx - ind, Y(18)));
    EXPECT_EQ(sharpenEnable->geometry(), QRect(cx - X(50), r5 + Y(1), X(50), Y(18)));
    EXPECT_EQ(sharpen->x(), cx);
    EXPECT_EQ(area.resetButtonFor(sharpen)->y(), r5 - Y(1));
    const int nestedHeight = r5 + Y(18) + Y(1);
    EXPECT_EQ(nested->height(), nestedHeight);
    EXPECT_EQ(outer->height(), r3 + nestedHeight);

    // Separator 4 below the outer group, then the second group 3 below that.
    const int r6 = outer->height() + X(4);
    auto* line = content->findChild<FlatGroupBox*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->geometry(), QRect(0, r6, X(278), Y(2)));
    const int r7 = r6 + Y(2) + Y(2) + X(3);
    EXPECT_EQ(second->geometry().topLeft(), QPoint(0, r7));

    // Slider row with an icon: the caption stops at 83, the icon fills 83 to 110; "off" at 0.
    const int r8 = Y(3) + second->titleHeight;
    EXPECT_EQ(detailCaption->geometry(), QRect(ind, r8 + Y(1), X(83) - X(1), Y(18)));
    EXPECT_EQ(detailIcon->geometry().topLeft(), QPoint(X(83), r8));
    EXPECT_EQ(detailIcon->width(), X(110) - X(83));
    EXPECT_TRUE(detailIcon->isClickable());
    EXPECT_EQ(detailValue->text(), "  off  ");
    amountValue->setValue(0); // a minimum of 0 without the off flag stays a number
    EXPECT_EQ(amountValue->text(), "0%");

    // Three-line icon label: 3 x 18 high, its icon centred on that height.
    const int r9 = r8 + Y(18) + Y(1) + Y(1);
    const int textX = ind + X(1) + X(3) + X(10);
    EXPECT_EQ(note->geometry(), QRect(textX, r9, X(278) - textX, 3 * Y(18)));
    const QSize iconSize = area.scaledSize(QSize(10, 10));
    bool iconFound = false;
    for (QLabel* label : second->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (label != note && label->geometry().size() == iconSize) {
            iconFound = true;
            EXPECT_EQ(label->geometry().topLeft(),
                      QPoint(ind + X(1), r9 + (3 * Y(18) - iconSize.height()) / 2 - Y(1)));
        }
    EXPECT_TRUE(iconFound);

    // Every registered ancestor grew with its rows: the content ends with the second group.
    EXPECT_EQ(content->height(), r7 + second->height());
    EXPECT_EQ(area.rowLayoutState(content).nextY, content->height());
    EXPECT_EQ(second->height(), r9 + 3 * Y(18));

    // Once shown (group headers are laid out then), the enable row's check box sits under the header's.
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    EXPECT_EQ(sharpen->x(), nested->checkBox->x());
}

TEST_F(SidePanelScrollAreaTest, UnregisteredContainersGetNoLabelRowsAndDoNotGrow) {
    QWidget stranger;
    stranger.resize(100, 40);
    QLabel dummy;
    QLabel* label = &dummy;
    area.addLabelPair(&stranger, &label, nullptr, "a", "b");
    EXPECT_EQ(label, nullptr);
    FixedPosSlider* slider = nullptr;
    area.addSlider(&stranger, nullptr, "s", nullptr, QString(), QString(), &slider, "", 0, 10, 1, 1, 0, 1,
                   nullptr, "s", nullptr, "");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->y(), area.scaleY(1)); // placed as in an empty container at y 0
    EXPECT_EQ(stranger.height(), 40);
    // A header slider needs a collapsible group.
    area.addHeaderSlider(&stranger, nullptr, QString(), QString(), &slider, "", 0, 10, 1, 1, 0, 1, nullptr,
                         "", nullptr, "");
    EXPECT_EQ(slider, nullptr);
}

// Rows whose container goes before the area leave no bindings behind to be read later.
TEST_F(SidePanelScrollAreaTest, BindingsGoWithTheirWidgets) {
    {
        float reference = 0.5f;
        auto group = std::make_unique<QWidget>();
        CollapsibleGroupBox* box = nullptr;
        area.addCollapsibleGroupBox(group.get(), &box, "Gone", QString(), kGroupFlags, &refs.outerOn);
        FixedPosSlider* slider = nullptr;
        area.addSlider(box, nullptr, "Gone", nullptr, QString(), QString(), &slider, "", 0, 10, 1, 1, 0.0f,
                       1.0f, &reference, "Gone", nullptr, "");
        ASSERT_NE(slider, nullptr);
    }
    scoped.stylist->setReducedBrightnessTheme(0.5, &area);
    area.onDefaultsChanged();
    EXPECT_FALSE(area.isAnySliderDown());
    scoped.stylist->setNormalBrightnessTheme();
}

TEST_F(SidePanelScrollAreaTest, ChangesShowResetButtonsAndRecordHistoryTexts) {
    QSignalSpy changed(&area, &SidePanelScrollArea::controlValueChanged);
    for (QObject* target :
         {static_cast<QObject*>(amount), static_cast<QObject*>(mode), static_cast<QObject*>(level),
          static_cast<QObject*>(sharpen), static_cast<QObject*>(outer), static_cast<QObject*>(nested)})
        EXPECT_FALSE(buttonShown(target));

    amount->setPreciseValue(60);
    EXPECT_EQ(undoText(), "Undo Amount: 50% -> 60%");
    EXPECT_TRUE(buttonShown(amount));
    EXPECT_EQ(area.resetButtonFor(amount)->toolTip(), "Reset this setting");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QWidget*>(), amount);

    mode->setCurrentAction(2);
    EXPECT_EQ(undoText(), "Undo Mode: Mid -> High");
    sharpen->setChecked(false);
    EXPECT_EQ(undoText(), "Undo Sharpen: Enabled -> Disabled");
    EXPECT_FALSE(sharpenCaption->isEnabledTo(&area));
    nested->setChecked(false);
    EXPECT_EQ(undoText(), "Undo Nested: Enabled -> Disabled");
    nested->setChecked(true);
    sharpen->setChecked(true);

    // A drag from 2 to 5 describes the whole drag; a later step only itself.
    level->setSliderDown(true);
    for (int v : {3, 4, 5}) level->setValue(v);
    EXPECT_TRUE(area.isAnySliderDown());
    level->setSliderDown(false);
    EXPECT_EQ(undoText(), "Undo Level: two -> five");
    level->setValue(4);
    EXPECT_EQ(undoText(), "Undo Level: five -> four");

    // Editing the value label moves the slider and reports the slider.
    changed.clear();
    Q_EMIT amountValue->valueEdited(70);
    EXPECT_EQ(amount->preciseValue(), 70);
    EXPECT_EQ(changed.last().at(0).value<QWidget*>(), amount);

    // A control's reset records only "reset <name>" and hides its button again.
    area.resetButtonFor(amount)->click();
    EXPECT_EQ(undoText(), "Undo reset Amount");
    QString undo, redo;
    area.lastChangeTexts(undo, redo);
    EXPECT_EQ(redo, "Redo reset Amount");
    EXPECT_EQ(amount->floatValue(), 0.5f);
    EXPECT_FALSE(buttonShown(amount));

    // The reference moves: after onDefaultsChanged the control counts as changed against the new one.
    refs.mode = 2;
    area.onDefaultsChanged();
    EXPECT_FALSE(buttonShown(mode));
    refs.amount = 0.25f;
    area.onDefaultsChanged();
    EXPECT_TRUE(buttonShown(amount));
}

TEST_F(SidePanelScrollAreaTest, GroupButtonsFollowTheChangeTable) {
    QSignalSpy resets(&area, &SidePanelScrollArea::groupResetStarted);
    bool inProgressSeen = false;
    QObject::connect(&area, &SidePanelScrollArea::groupResetStarted,
                     [&] { inProgressSeen = area.isGroupResetInProgress(); });

    // Nested group, one changed body control, check box on, expanded: only the control's button.
    level->setValue(4);
    EXPECT_TRUE(buttonShown(level));
    EXPECT_FALSE(buttonShown(nested));
    // The outer group is top-level: one changed body item (the nested group) offers a body reset.
    EXPECT_TRUE(buttonShown(outer));
    EXPECT_EQ(area.resetButtonFor(outer)->toolTip(), "Reset settings in this group");

    // Two changed controls plus the header: the nested button restores the body only.
    sharpen->setChecked(false);
    nested->setChecked(false);
    EXPECT_TRUE(buttonShown(nested));
    EXPECT_EQ(area.resetButtonFor(nested)->toolTip(), "Reset settings in this group");
    EXPECT_EQ(area.resetButtonFor(nested)->objectName(), "resetGroup");
    const QString before = undoText();
    area.resetButtonFor(nested)->click();
    EXPECT_EQ(level->value(), 2);
    EXPECT_TRUE(sharpen->isChecked());
    EXPECT_FALSE(nested->isChecked());
    EXPECT_EQ(undoText(), before); // a group reset leaves its step to the owner
    ASSERT_EQ(resets.count(), 1);
    EXPECT_EQ(resets.at(0).at(0).value<SidePanelGroupBox*>(), nested);
    EXPECT_TRUE(inProgressSeen);
    EXPECT_FALSE(area.isGroupResetInProgress());

    // Only the header differs: the single-setting look, and a reset of the header alone.
    EXPECT_TRUE(buttonShown(nested));
    EXPECT_EQ(area.resetButtonFor(nested)->toolTip(), "Reset this setting");
    area.resetButtonFor(nested)->click();
    EXPECT_TRUE(nested->isChecked());
    EXPECT_FALSE(buttonShown(nested));

    // Top-level group with one changed control: its button restores the body.
    amount->setPreciseValue(10);
    EXPECT_TRUE(buttonShown(outer));
    area.resetButtonFor(outer)->click();
    EXPECT_EQ(amount->preciseValue(), 50);
    EXPECT_FALSE(buttonShown(outer));
    EXPECT_FALSE(buttonShown(amount));
}

TEST_F(SidePanelScrollAreaTest, ContextMenuEnablesItsEntriesByState) {
    struct Seen {
        bool visible[11] = {};
        bool enabled[11] = {};
        QString resetText;
    };
    auto open = [&](QObject* target, const std::function<void()>& whileOpen = {}) {
        Seen seen;
        QTimer::singleShot(0, [&] {
            for (int i = 1; i <= 10; ++i) {
                seen.visible[i] = area.contextMenuAction(i)->isVisible();
                seen.enabled[i] = area.contextMenuAction(i)->isEnabled();
            }
            seen.resetText = area.contextMenuAction(6)->text();
            if (whileOpen) whileOpen();
            area.contextMenu()->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), area.mapToGlobal(QPoint(5, 5)));
        area.prepareContextMenu(target, &event);
        return seen;
    };

    // Nothing changed, all expanded: only "collapse all", the panel reset's text from the window title,
    // the reset of all settings and the preset entries.
    Seen seen = open(nullptr);
    EXPECT_FALSE(seen.enabled[1]);
    EXPECT_FALSE(seen.enabled[2]);
    EXPECT_TRUE(seen.enabled[3]);
    EXPECT_FALSE(seen.visible[4]);
    EXPECT_FALSE(seen.visible[5]);
    EXPECT_EQ(seen.resetText, "Reset Noise");
    EXPECT_FALSE(seen.enabled[6]);
    EXPECT_TRUE(seen.enabled[7] && seen.enabled[8] && seen.enabled[9] && seen.enabled[10]);

    // The owner's flags veto the preset entries.
    auto veto = QObject::connect(&area, &SidePanelScrollArea::beforeShowingContextMenu,
                                 [](bool& differs, bool& isProgram) {
                                     differs = false;
                                     isProgram = true;
                                 });
    seen = open(nullptr);
    EXPECT_FALSE(seen.enabled[8]);
    EXPECT_FALSE(seen.enabled[9]);
    EXPECT_TRUE(seen.enabled[10]);
    QObject::disconnect(veto);

    // A collapsed group with a changed body enables both expand entries; its own menu resets it.
    level->setValue(5);
    nested->setCollapsed(true);
    QSignalSpy resets(&area, &SidePanelScrollArea::groupResetStarted);
    seen = open(nested, [&] { area.contextMenuAction(6)->trigger(); });
    EXPECT_TRUE(seen.enabled[1]);
    EXPECT_TRUE(seen.enabled[2]);
    EXPECT_EQ(seen.resetText, "Reset changes in this group");
    EXPECT_TRUE(seen.enabled[6]);
    EXPECT_EQ(level->value(), 2);
    ASSERT_EQ(resets.count(), 1);
    EXPECT_EQ(resets.at(0).at(0).value<SidePanelGroupBox*>(), nested);

    // The panel's own entry resets everything.
    amount->setPreciseValue(90);
    sharpen->setChecked(false);
    seen = open(nullptr, [&] { area.contextMenuAction(6)->trigger(); });
    EXPECT_TRUE(seen.enabled[6]);
    EXPECT_EQ(amount->preciseValue(), 50);
    EXPECT_TRUE(sharpen->isChecked());
    EXPECT_EQ(resets.last().at(0).value<SidePanelGroupBox*>(), nullptr);
}

TEST_F(SidePanelScrollAreaTest, HeaderSliderSitsInTheTitleRowAndCountsAsHeader) {
    const int r = second->titleIndent();
    EXPECT_EQ(strength->geometry(), QRect(X(110), r, X(107), Y(17)));
    EXPECT_EQ(strengthValue->geometry(), QRect(area.contentWidth() - X(40) - X(1), r, X(40), Y(18)));
    EXPECT_EQ(area.resetButtonFor(strength), nullptr);

    // A changed header alone: the group offers a reset of its header only, with the single-setting look.
    strength->setPreciseValue(60);
    EXPECT_TRUE(buttonShown(second));
    EXPECT_EQ(area.resetButtonFor(second)->toolTip(), "Reset this setting");
    area.resetButtonFor(second)->click();
    EXPECT_EQ(strength->preciseValue(), 20);
    EXPECT_FALSE(buttonShown(second));
}

TEST_F(SidePanelScrollAreaTest, ExpandChangedGroupsOpensOnlyGroupsWithChangedBodies) {
    nested->setCollapsed(true);
    second->setCollapsed(true);
    detail->setPreciseValue(40);
    area.expandChangedGroups();
    EXPECT_FALSE(second->collapsed);
    EXPECT_TRUE(nested->collapsed);
}

TEST_F(SidePanelScrollAreaTest, HeightChangesMoveLaterSiblingsAndGrowAncestors) {
    const int secondY = second->y();
    const int contentHeight = content->height();
    const int outerHeight = outer->height();

    // Collapsing the nested group pulls everything below it up and shrinks its ancestors.
    QSignalSpy collapsed(&area, &SidePanelScrollArea::groupBoxCollapsedStateChanged);
    const int delta = nested->height() - nested->titleHeight;
    nested->setCollapsed(true);
    EXPECT_EQ(collapsed.count(), 1);
    EXPECT_EQ(outer->height(), outerHeight - delta);
    EXPECT_EQ(second->y(), secondY - delta);
    EXPECT_EQ(content->height(), contentHeight - delta);

    // A group growing by 10 inside a collapsed group only grows its stored expanded height.
    const int expandedBefore = nested->expandedHeight;
    outer->setCollapsed(true);
    const int secondCollapsedY = second->y();
    nested->setCollapsed(false); // expanding inside a collapsed parent grows the parent's stored height
    const int outerExpanded = outer->expandedHeight;
    EXPECT_EQ(second->y(), secondCollapsedY);
    EXPECT_EQ(outerExpanded, outerHeight);
    EXPECT_EQ(nested->height(), expandedBefore);
    outer->setCollapsed(false);
    EXPECT_EQ(second->y(), secondY);

    // A group growing by 10 after building moves later siblings and grows each registered ancestor.
    nested->setGroupHeight(nested->height() + 10);
    EXPECT_EQ(second->y(), secondY + 10);
    EXPECT_EQ(outer->height(), outerHeight + 10);
    EXPECT_EQ(content->height(), contentHeight + 10);

    // Collapse all, then expand all, restore the same layout.
    area.collapseAll();
    EXPECT_TRUE(outer->collapsed && nested->collapsed && second->collapsed);
    EXPECT_EQ(content->height(), outer->titleHeight + X(4) + Y(2) + Y(2) + X(3) + second->titleHeight);
    area.expandAll();
    EXPECT_FALSE(outer->collapsed || nested->collapsed || second->collapsed);
    EXPECT_EQ(second->y(), secondY + 10);
    EXPECT_EQ(content->height(), contentHeight + 10);
    EXPECT_TRUE(area.isHidden()); // an area that was not shown is not opened by expanding
}

TEST_F(SidePanelScrollAreaTest, DragScrollsOnlyFromNonInteractivePlacesPastTheThreshold) {
    area.resize(X(278), Y(100));
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_GT(bar->value(), 30);
    const int start = bar->value();

    auto move = [&](QWidget* w, QPoint pos) {
        QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton,
                      area.isDragging() ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    auto pressAt = [&](QWidget* w, QPoint pos) {
        move(w, pos);
        QTest::mousePress(w, Qt::LeftButton, {}, pos);
    };

    // A caption is no control: 3 pixels do nothing, 4 scroll by 4.
    QWidget* caption = detailCaption;
    const QPoint p(5, 5);
    pressAt(caption, p);
    EXPECT_TRUE(area.isDragging());
    move(caption, p + QPoint(0, 3));
    EXPECT_EQ(bar->value(), start);
    EXPECT_FALSE(area.isDragStarted());
    move(caption, p + QPoint(0, 4));
    EXPECT_EQ(bar->value(), start - 4);
    QTest::mouseRelease(caption, Qt::LeftButton, {}, p + QPoint(0, 4));
    EXPECT_FALSE(area.isDragging());

    // The last move decides: over a slider, a menu button, a check box or an editable label a press never
    // drags; over a disabled control it does. The press goes to the content so that no control reacts.
    auto pressAfterMoveOver = [&](QWidget* control) {
        move(control, QPoint(2, 2));
        const QPoint at = control->mapTo(content, QPoint(2, 2));
        QTest::mousePress(content, Qt::LeftButton, {}, at);
        const bool dragging = area.isDragging();
        QTest::mouseRelease(content, Qt::LeftButton, {}, at);
        return dragging;
    };
    for (QWidget* control : std::initializer_list<QWidget*>{detail, mode, sharpen, detailValue})
        EXPECT_FALSE(pressAfterMoveOver(control)) << control->metaObject()->className();
    detail->setEnabled(false);
    EXPECT_TRUE(pressAfterMoveOver(detail));

    // Arrow steps clamp at both ends.
    bar->setValue(bar->maximum());
    EXPECT_FALSE(area.canScrollDown());
    area.scrollDown();
    EXPECT_EQ(bar->value(), bar->maximum());
    area.scrollUp();
    EXPECT_EQ(bar->value(), bar->maximum() - 20);
    bar->setValue(0);
    EXPECT_FALSE(area.canScrollUp());
    EXPECT_TRUE(area.canScrollDown());
    area.scrollUp();
    EXPECT_EQ(bar->value(), 0);

    // Contents that fit: no drag starts.
    area.resize(X(278), content->height() + 20);
    pressAt(caption, p);
    EXPECT_FALSE(area.isDragging());
    QTest::mouseRelease(caption, Qt::LeftButton, {}, p);
}

} // namespace
