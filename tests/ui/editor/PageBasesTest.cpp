/*
 * Tests the shared bases of editor pages. A side panel and a toolbar subclass record their hooks
 * and are wired to a page and a double of the editor form, so a task switch on the form reaches
 * them. Other tests check the change flag of assignIfChanged, the layout and painting of the
 * toolbar's painted icons, and tool tips that follow the icon under the mouse. A last test checks
 * SquareButton's mouse signals and how it mirrors its action.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QToolTip>

#include <cmath>
#include <limits>

#include "app/ZITask.h"
#include "ui/editor/CommonEditorPage.h"
#include "ui/editor/CommonSidePanel.h"
#include "ui/editor/CommonToolbar.h"

#include "../widgets/EditorFormDouble.h"

namespace {

// Records its hooks in call order. taskChanged logs whether there was an old task and whether the
// new one is already what task() returns, so (1,1) means the panel's task had switched before the
// hook ran.
class RecordingPanel : public CommonSidePanel {
public:
    explicit RecordingPanel(QWidget* parent) : CommonSidePanel(parent) {}
    QStringList calls;
    using CommonSidePanel::assignIfChanged;

protected:
    void onTaskChanged(ZITask* oldTask, ZITask* newTask) override {
        calls << QStringLiteral("taskChanged(%1,%2)").arg(oldTask != nullptr).arg(newTask == task());
    }
    void onAfterTaskChanged() override { calls << QStringLiteral("after"); }
    void updateControlsState() override { calls << QStringLiteral("controls"); }
};

// Counts its control refreshes.
class RecordingToolbar : public CommonToolbar {
public:
    explicit RecordingToolbar(QWidget* parent) : CommonToolbar(parent) {}
    int updates = 0;

protected:
    void updateControlsState() override { ++updates; }
};

// A page, its editor window and a panel and toolbar wired as a page wires them.
struct WiredPage {
    // Two tasks, so the form can switch from first to second.
    ZITask first, second;
    // Members initialise in declaration order: the tasks exist before the form takes first, and
    // the page exists before the panel and toolbar take it as parent.
    EditorFormDouble form{&first};
    CommonEditorPage page;
    RecordingPanel panel{&page};
    RecordingToolbar toolbar{&page};

    // Each connectFormSignals runs only after its page pointer is set, so the panel and toolbar
    // have a page to connect through.
    WiredPage() {
        page.connectSignals(&form);
        panel.page = &page;
        toolbar.page = &page;
        panel.connectFormSignals();
        toolbar.connectFormSignals();
    }
};

// Switching to the second task calls onTaskChanged, then updateControlsState, then
// onAfterTaskChanged, in that order; the toolbar refreshes once.
TEST(PageBases, PanelAndToolbarFollowTheEditorWindow) {
    WiredPage wired;
    EXPECT_EQ(wired.panel.editorForm(), &wired.form);
    EXPECT_EQ(wired.toolbar.task(), &wired.first);
    wired.form.setTask(&wired.second);
    EXPECT_EQ(wired.panel.task(), &wired.second);
    EXPECT_EQ(wired.panel.calls, (QStringList{"taskChanged(1,1)", "controls", "after"}));
    EXPECT_EQ(wired.toolbar.updates, 1);
}

// changed is only ever raised and never cleared, so one flag can gather several assignments.
TEST(PageBases, AssignIfChangedRaisesOnlyOnADifference) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    bool changed = false;
    int i = 3;
    RecordingPanel::assignIfChanged(i, 3, changed);
    EXPECT_FALSE(changed);
    RecordingPanel::assignIfChanged(i, 4, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(i, 4);
    RecordingPanel::assignIfChanged(i, 4, changed); // an equal value never lowers it
    EXPECT_TRUE(changed);

    struct FloatCase {
        float stored, given;
        bool changes;
    };
    // A NaN on either side always counts as a change, even NaN over NaN.
    for (const FloatCase& c :
         {FloatCase{1.5f, 1.5f, false}, FloatCase{1.5f, 1.25f, true}, FloatCase{nan, nan, true},
          FloatCase{1.0f, nan, true}, FloatCase{nan, 1.0f, true}}) {
        float f = c.stored;
        bool fc = false;
        RecordingPanel::assignIfChanged(f, c.given, fc);
        EXPECT_EQ(fc, c.changes) << c.stored << " <- " << c.given;
        if (c.changes) {
            // isnan is used because a stored NaN never equals the given NaN under ==.
            EXPECT_TRUE(std::isnan(c.given) ? std::isnan(f) : f == c.given);
        }
    }
    bool b = false, bc = false;
    RecordingPanel::assignIfChanged(b, false, bc);
    EXPECT_FALSE(bc);
    RecordingPanel::assignIfChanged(b, true, bc);
    EXPECT_TRUE(bc && b);
}

// ratio sets the device pixel ratio, so a 24×16 pixmap with ratio 2.0 has the logical size 12×8.
QPixmap solidPixmap(int w, int h, QColor color, qreal ratio = 1.0) {
    QPixmap pixmap(w, h);
    pixmap.fill(color);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The icons form a right-aligned row with 2-pixel gaps ending 8 pixels before the edge, each centred
// vertically; a high-resolution pixmap counts with its logical size.
TEST(PageBases, PaintedIconsStandRightAlignedAndCentred) {
    CommonToolbar toolbar(nullptr);
    toolbar.resize(200, 30);
    toolbar.paintedIcons[0] = {solidPixmap(10, 10, Qt::red), QStringLiteral("first")};
    toolbar.paintedIcons[1] = {solidPixmap(24, 16, Qt::blue, 2.0), QStringLiteral("second")};
    toolbar.paintedIcons[2] = {solidPixmap(6, 7, Qt::green), QStringLiteral("third")};
    // widths 10, 12, 6: x0 = 200 - 8 - 28 - 4 = 160
    EXPECT_EQ(toolbar.paintedIconPos(0), QPoint(160, 10));
    // 172 = 160 + 10 + 2, and y = (30 - 8) / 2 = 11 from the logical height 8.
    EXPECT_EQ(toolbar.paintedIconPos(1), QPoint(172, 11));
    EXPECT_EQ(toolbar.paintedIconPos(2), QPoint(186, 11)); // (30 - 7) * 0.5 truncated

    QImage image(toolbar.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    toolbar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Each sample lies inside its icon: 165 in 160–169, 177 in 172–183 and 188 in 186–191.
    EXPECT_EQ(image.pixelColor(165, 15), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(177, 15), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(188, 14), QColor(Qt::green));
    EXPECT_EQ(image.pixelColor(170, 15), QColor(Qt::white)); // the gap
    EXPECT_EQ(image.pixelColor(193, 15), QColor(Qt::white)); // the right margin
}

TEST(PageBases, ToolTipsComeFromThePaintedIconUnderTheMouse) {
    CommonToolbar toolbar(nullptr);
    toolbar.setToolTip(QStringLiteral("own"));
    toolbar.resize(200, 30);
    toolbar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toolbar));
    const QPoint outside = toolbar.mapToGlobal(QPoint(20, 15));
    QCursor::setPos(outside);
    // Without icons the event is the widget's own.
    QHelpEvent plain(QEvent::ToolTip, QPoint(20, 15), outside);
    QApplication::sendEvent(&toolbar, &plain);
    // Stays at (0,0) because no painted icon handled the event.
    EXPECT_EQ(toolbar.lastToolTipPos, QPoint(0, 0));
    EXPECT_EQ(QToolTip::text(), QStringLiteral("own"));
    QToolTip::hideText();

    toolbar.paintedIcons[0] = {solidPixmap(10, 10, Qt::red), QStringLiteral("painted")};
    // A point 5 pixels into the first icon in each direction.
    const QPoint onIcon = toolbar.mapToGlobal(toolbar.paintedIconPos(0) + QPoint(5, 5));
    QCursor::setPos(onIcon);
    QHelpEvent help(QEvent::ToolTip, toolbar.mapFromGlobal(onIcon), onIcon);
    EXPECT_TRUE(QApplication::sendEvent(&toolbar, &help));
    // The global position is what gets stored.
    EXPECT_EQ(toolbar.lastToolTipPos, onIcon);
    EXPECT_EQ(QToolTip::text(), QStringLiteral("painted"));

    // The tip is refreshed while the mouse rests on the icon, and no longer once it moved.
    struct ToolTipCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::ToolTip) ++count;
            return false;
        }
    } counter;
    toolbar.installEventFilter(&counter);
    // Invoked by name as a slot. It posts a ToolTip event only while the cursor is still where the
    // tip was shown, as the second call after a one-pixel move shows.
    QMetaObject::invokeMethod(&toolbar, "onRefreshToolTipTimeout");
    // Delivers only the posted ToolTip events for the toolbar, so the filter counts just the
    // refresh.
    QCoreApplication::sendPostedEvents(&toolbar, QEvent::ToolTip);
    EXPECT_EQ(counter.count, 1);
    QCursor::setPos(onIcon + QPoint(1, 0));
    QMetaObject::invokeMethod(&toolbar, "onRefreshToolTipTimeout");
    QCoreApplication::sendPostedEvents(&toolbar, QEvent::ToolTip);
    EXPECT_EQ(counter.count, 1);
    QToolTip::hideText();
}

TEST(PageBases, SquareButtonReportsMouseAndMirrorsItsAction) {
    SquareButton button(nullptr);
    button.resize(30, 30);
    QSignalSpy pressed(&button, &SquareButton::mousePressed);
    QSignalSpy released(&button, &SquareButton::mouseReleased);
    QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(released.count(), 1);

    QMetaObject::invokeMethod(&button, "actionChanged"); // no action: nothing happens
    EXPECT_TRUE(button.text().isEmpty());

    QAction action(QStringLiteral("Mirror"), nullptr);
    action.setToolTip(QStringLiteral("tip"));
    action.setCheckable(true);
    action.setChecked(true);
    action.setEnabled(false);
    button.action = &action;
    // 63 sets six low bits; clearing value 4, the enabled bit, gives 59, so the disabled action
    // leaves the button enabled.
    button.syncMask = 63 & ~4; // everything but the enabled state
    QMetaObject::invokeMethod(&button, "actionChanged");
    EXPECT_EQ(button.text(), QStringLiteral("Mirror"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("tip"));
    EXPECT_TRUE(button.isCheckable());
    EXPECT_TRUE(button.isChecked());
    EXPECT_TRUE(button.isEnabled());
}

} // namespace
