/*
 * Exercises the preview toolbar through real mouse clicks and key presses on a shown window, with
 * the toolbar's request signals wired back to a task so each request changes the task and the
 * toolbar rebuilds from it. The tests check the variant buttons the toolbar rebuilds: their
 * titles, which one is checked, their row geometry, when they can be removed, the snapshot
 * button's limit, and the comparison and original-view signals. A task is attached with
 * onTaskChanged followed by onAfterTaskChanged, and the same pair is used when another task takes
 * over. After a removal, settle must run before the buttons are inspected.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

#include "../widgets/ScopedOptions.h"
#include "app/ZITask.h"
#include "ui/preview/PreviewPageToolbar.h"
#include "ui/widgets/MenuButton.h"
#include "ui/widgets/icons/IconNames.h"

namespace {

// A toolbar on a task, in an active window beside a line edit. The fixture stands in for the page: it
// carries out the toolbar's add, activate and remove requests on the task.
class PreviewPageToolbarTest : public testing::Test {
protected:
    // Icon resources are registered before any toolbar widget is created.
    PreviewPageToolbarTest() {
        initIconResources();
        auto* layout = new QVBoxLayout(&window);
        toolbar = new PreviewPageToolbar(&window);
        edit = new QLineEdit(&window);
        layout->addWidget(toolbar);
        layout->addWidget(edit);
        QObject::connect(toolbar, &PreviewPageToolbar::addPresetVariantRequested, [this] { addVariant(); });
        QObject::connect(toolbar, &PreviewPageToolbar::presetVariantActivationRequested,
                         [this](int i) { task.activatePresetVariant(i, false); });
        QObject::connect(toolbar, &PreviewPageToolbar::presetVariantRemovalRequested,
                         [this](int i) { task.removePresetVariant(i); });
        // Attaching takes two calls, from no task to this task and then the after-change
        // notification; the first test repeats the same pair to switch tasks.
        toolbar->onTaskChanged(nullptr, &task);
        toolbar->onAfterTaskChanged();
        // The window is made wide enough for a full row of variant buttons plus the snapshot
        // button, and is made active so focus can move between the edit and the toolbar in the key
        // test.
        window.resize(900, 80);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // Runs before the members are destroyed, so both the toolbar (owned by the window) and the
    // task still exist when the task is detached.
    ~PreviewPageToolbarTest() override { toolbar->onTaskChanged(&task, nullptr); }

    // The copy takes a fresh number from the task, so numbers keep rising after removals: three
    // adds give #2, #3 and #4, and removing #2 leaves #1, #3 and #4 rather than renumbering them.
    void addVariant() {
        PresetVariant variant;
        variant.copyFrom(task.currentVariant(), false);
        variant.setNumber(task.newPresetVariantNumber());
        task.addPresetVariant(variant, false);
    }
    // Destroys any widgets queued for deferred deletion by a removal, so counts and geometry are
    // read from the surviving buttons only.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Entry i in row order, holding the switch button, its remove button and the container they
    // sit in.
    const PreviewPageToolbar::VariantButtons& buttons(int i) const { return toolbar->variantButtons().at(i); }
    QStringList titles() const {
        QStringList result;
        for (const auto& entry : toolbar->variantButtons()) result << entry.switchButton->text();
        return result;
    }
    std::vector<bool> checked() const {
        std::vector<bool> result;
        for (const auto& entry : toolbar->variantButtons()) result.push_back(entry.switchButton->isChecked());
        return result;
    }

    ScopedOptions scoped;
    // The task is declared before the window, so the window and its toolbar are destroyed first
    // while the task still exists.
    ZITask task;
    QWidget window;
    PreviewPageToolbar* toolbar = nullptr;
    QLineEdit* edit = nullptr;
};

TEST_F(PreviewPageToolbarTest, AddAndRemoveButtonsFollowTheVariantCount) {
    // Checks the add button, the remove buttons and the row's geometry for the current count.
    const auto expectState = [this](int count) {
        SCOPED_TRACE(count);
        ASSERT_EQ(toolbar->variantButtons().size(), count);
        const bool full = count == PreviewPageToolbar::kMaxVariantButtons;
        EXPECT_EQ(toolbar->snapshotButton->isEnabled(), !full);
        EXPECT_EQ(toolbar->snapshotButton->toolTip(),
                  full ? "Maximum number of variants exceeded - remove one or more to make a new variant"
                       : "Make a new variant of filtration (press and hold for options)");
        // Starting at minus the gap makes the first container's expected x equal 0; each later one
        // is expected one gap after the previous right edge, e.g. with a gap of 8 and a right edge
        // of 99, the next x is 108.
        int right = -toolbar->scaleX(8);
        for (int i = 0; i < count; ++i) {
            const auto& entry = buttons(i);
            EXPECT_EQ(entry.removeButton->isEnabled(), count > 1) << i;
            EXPECT_EQ(entry.container->x(), right + toolbar->scaleX(8)) << i;
            // The remove button starts on the switch button's last pixel column.
            EXPECT_EQ(entry.removeButton->geometry().left(), entry.switchButton->geometry().right()) << i;
            // The switch button is at least as wide as its title plus scaleX(16) of padding.
            EXPECT_GE(entry.switchButton->width(), entry.titleWidth + toolbar->scaleX(16)) << i;
            right = entry.container->geometry().right() + 1;
        }
        // The comparison row is exactly as wide as its containers, since right holds the last
        // container's right edge plus one.
        EXPECT_EQ(toolbar->comparisonButtons->width(), right);
        EXPECT_EQ(toolbar->snapshotButton->x(),
                  toolbar->comparisonButtons->geometry().right() + 1 + toolbar->scaleX(8));
        const int current = toolbar->shownTask()->currentVariantIndex();
        // Only the current variant's switch button lacks a tooltip.
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(buttons(i).switchButton->toolTip().isEmpty(), i == current) << i;
    };

    expectState(1);
    // Each click adds a variant and makes it current, so the newest button is the checked one.
    for (int count = 2; count <= 4; ++count) {
        QTest::mouseClick(toolbar->snapshotButton, Qt::LeftButton);
        expectState(count);
        EXPECT_EQ(checked().back(), true);
    }
    EXPECT_EQ(titles(), QStringList({"Variant #1", "Variant #2", "Variant #3", "Variant #4"}));
    EXPECT_EQ(checked(), std::vector<bool>({false, false, false, true}));
    // At four variants the snapshot button is disabled, so this click adds nothing.
    QTest::mouseClick(toolbar->snapshotButton, Qt::LeftButton); // disabled at the limit
    EXPECT_EQ(task.variantCount(), 4);

    // Removes #2; the titles show that the other numbers are kept.
    QTest::mouseClick(buttons(1).removeButton, Qt::LeftButton);
    settle();
    expectState(3);
    EXPECT_EQ(titles(), QStringList({"Variant #1", "Variant #3", "Variant #4"}));
    // Removing the current one moves the mark to the variant that takes over.
    QTest::mouseClick(buttons(2).removeButton, Qt::LeftButton);
    settle();
    expectState(2);
    // Whichever variant the task makes current is the one marked.
    EXPECT_EQ(checked()[size_t(task.currentVariantIndex())], true);
    QTest::mouseClick(buttons(0).removeButton, Qt::LeftButton);
    settle();
    expectState(1);
    // With one variant left its remove button is disabled, as expectState(1) checks.
    QTest::mouseClick(buttons(0).removeButton, Qt::LeftButton); // the last one stays
    EXPECT_EQ(task.variantCount(), 1);

    // Another task takes over: the buttons follow it alone, and its end leaves none behind.
    {
        // A new task evidently starts with one variant, so one add brings it to two buttons.
        ZITask other;
        other.addPresetVariant(task.currentVariant(), false);
        toolbar->onTaskChanged(&task, &other);
        toolbar->onAfterTaskChanged();
        expectState(2);
        // Adding to the task that was replaced leaves the toolbar's buttons unchanged.
        addVariant();
        expectState(2);
    }
    // When the other task is destroyed at the end of the block, the toolbar drops its buttons and
    // stops showing any task, without another onTaskChanged call.
    EXPECT_TRUE(toolbar->variantButtons().isEmpty());
    EXPECT_EQ(toolbar->shownTask(), nullptr);
}

TEST_F(PreviewPageToolbarTest, DigitKeysPickVariantsByNumberButNotFromALineEdit) {
    for (int k = 0; k < 3; ++k) addVariant();
    task.removePresetVariant(1); // numbers #1, #3, #4 at indices 0, 1, 2; #4 current, #3 before it
    // Each step presses a key, either in the edit or on the toolbar, and gives the number of the
    // variant expected to be current afterwards.
    struct Step {
        Qt::Key key;
        bool inEdit;
        int currentNumber;
    };
    // Keys select by variant number, not by index: 3 picks index 1. Pressing the current number
    // returns to the previous current one. A missing number (2, 9) or a key typed into the focused
    // edit changes nothing.
    const std::vector<Step> steps = {
        {Qt::Key_1, false, 1}, {Qt::Key_3, false, 3}, {Qt::Key_3, false, 1}, // again: the one before
        {Qt::Key_2, false, 1}, {Qt::Key_9, false, 1},                        // no such variant
        {Qt::Key_4, true, 1},                                                // typed into the edit
        {Qt::Key_4, false, 4},
    };
    for (const Step& step : steps) {
        // The digit key codes equal their ASCII characters, so char(step.key) prints the digit.
        SCOPED_TRACE(testing::Message() << "key " << char(step.key) << (step.inEdit ? " in the edit" : ""));
        if (step.inEdit) {
            edit->setFocus();
            QTest::keyClick(edit, step.key);
        } else {
            // With focus taken off the edit, the digit goes to the toolbar's key handling.
            edit->clearFocus();
            QTest::keyClick(toolbar, step.key);
        }
        EXPECT_EQ(task.currentVariant().number(), step.currentNumber);
        EXPECT_EQ(checked()[size_t(task.currentVariantIndex())], true);
    }
    // The only keystroke the edit received was the 4 typed while it had focus.
    EXPECT_EQ(edit->text(), "4");
}

TEST_F(PreviewPageToolbarTest, HoldingAButtonOtherThanTheLeftComparesUntilRelease) {
    addVariant(); // #1 and #2, #2 current
    QSignalSpy begun(toolbar, &PreviewPageToolbar::presetVariantComparisonBegun);
    QSignalSpy ended(toolbar, &PreviewPageToolbar::presetVariantComparisonEnded);
    QSignalSpy activations(toolbar, &PreviewPageToolbar::presetVariantActivationRequested);
    QSignalSpy original(toolbar, &PreviewPageToolbar::autoPreviewDisabledRequested);
    SquareButton* first = buttons(0).switchButton;
    SquareButton* second = buttons(1).switchButton;

    // The right and middle buttons behave alike, and each pass begins from the same state.
    for (Qt::MouseButton held : {Qt::RightButton, Qt::MiddleButton}) {
        // Pressing a button other than the left on the non-current variant begins a comparison
        // with its index, and moves the mark to it while the button is held.
        QTest::mousePress(first, held);
        ASSERT_EQ(begun.count(), 1);
        EXPECT_EQ(begun.takeFirst()[0].toInt(), 0);
        EXPECT_EQ(checked(), std::vector<bool>({true, false}));
        // Release ends the comparison and puts the mark back; the current variant never changes.
        QTest::mouseRelease(first, held);
        EXPECT_EQ(ended.count(), 1);
        ended.clear();
        EXPECT_EQ(checked(), std::vector<bool>({false, true}));
        EXPECT_EQ(task.currentVariantIndex(), 1);
        QTest::mouseClick(second, held); // the current variant has nothing to compare with
    }
    // begun and ended were drained after each check, so a zero total means no further comparison
    // signals came, and holding a button requested no activation.
    EXPECT_EQ(begun.count() + ended.count() + activations.count(), 0);

    // A left click switches; on the current one it goes back to the one before.
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(task.currentVariantIndex(), 0);
    // Index 0 is now current, so clicking it again goes back to index 1.
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_EQ(task.currentVariantIndex(), 1);
    EXPECT_EQ(checked(), std::vector<bool>({false, true}));
    EXPECT_EQ(begun.count() + ended.count(), 0);

    // "Original" is held the same way; a left click toggles it.
    QTest::mousePress(toolbar->originalButton, Qt::RightButton);
    EXPECT_TRUE(toolbar->originalButton->isChecked());
    QTest::mouseRelease(toolbar->originalButton, Qt::RightButton);
    EXPECT_FALSE(toolbar->originalButton->isChecked());
    QTest::mouseClick(toolbar->originalButton, Qt::LeftButton);
    // The press, the release and the left click each emitted once; the click asked for the
    // original to be shown.
    ASSERT_EQ(original.count(), 3);
    EXPECT_EQ(original[2][0].toBool(), true);

    // With the original shown, clicking the current variant activates it again (the page turns the
    // filtered view back on) instead of going back.
    activations.clear();
    QTest::mouseClick(second, Qt::LeftButton);
    ASSERT_EQ(activations.count(), 1);
    EXPECT_EQ(activations[0][0].toInt(), 1);
    // onUseAltToggled follows the view: true clears the original button and restores the current
    // mark, false checks the original button and unmarks every variant.
    toolbar->onUseAltToggled(true); // the view reports the filtered overlay back
    EXPECT_FALSE(toolbar->originalButton->isChecked());
    EXPECT_EQ(original.count(), 3) << "following the view asks nothing";
    EXPECT_EQ(checked(), std::vector<bool>({false, true}));
    toolbar->onUseAltToggled(false);
    EXPECT_TRUE(toolbar->originalButton->isChecked());
    EXPECT_EQ(checked(), std::vector<bool>({false, false}));
}

} // namespace
