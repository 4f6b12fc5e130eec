/*
 * Tests the shared editor-window base through EditorFormDouble, which records each call the base
 * makes into the concrete window in its `calls` list. The lambdas connected to the base's signals
 * append to that same list, so one comparison checks the order of signals and window calls
 * together. The cases cover setTask's sequence, the editor mode's change signal, the title step
 * before optionsChanged, and the tuning-assist query answered through a reference argument. They
 * also cover a modal loop ended by an unvetoed close, and a tool-tip filter that reads the options
 * object set up by ScopedOptions.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QStringList>
#include <QTimer>

#include "app/Options.h"
#include "app/ZITask.h"
#include "ui/widgets/BaseFiltrationTaskEditorForm.h"
#include "ui/widgets/QForceToolTipEvent.h"

#include "EditorFormDouble.h"
#include "ScopedOptions.h"

namespace {

// Every window-wide signal of setTask, in the order they reach a receiver, between the calls into the
// concrete window.
TEST(EditorFormBase, SetTaskRunsItsStepsInOrder) {
    // With -1 the expected list has no showView step; with 1 the base calls showView(1) between
    // "menu" and "after".
    for (int initialView : {-1, 1}) {
        ZITask first, second;
        // Set to true only so the final check can show that setTask clears it on the incoming
        // task.
        second.accepted = true;
        second.initialViewIndex = initialView;
        EditorFormDouble form(&first);
        QObject::connect(&form, &BaseFiltrationTaskEditorForm::taskChanged,
                         [&](ZITask* oldTask, ZITask* newTask) {
                             EXPECT_EQ(oldTask, &first);
                             EXPECT_EQ(newTask, &second);
                             // Inside the receiver the form already points at the new task and
                             // still reports that setTask is running.
                             EXPECT_EQ(form.task(), &second);
                             EXPECT_TRUE(form.isInSetTask());
                             form.calls << QStringLiteral("taskChanged");
                         });
        QObject::connect(&form, &BaseFiltrationTaskEditorForm::srcImageChanged,
                         [&](bool main) { form.calls << QStringLiteral("srcImageChanged(%1)").arg(main); });
        QObject::connect(&form, &BaseFiltrationTaskEditorForm::controlsStateChanged,
                         [&] { form.calls << QStringLiteral("controls"); });
        QObject::connect(&form, &BaseFiltrationTaskEditorForm::afterTaskChanged,
                         [&] { form.calls << QStringLiteral("after"); });
        form.setTask(&second);

        // A true flag formats as "1"; "suffix(,-1)" is the double's record of an empty text with
        // value -1.
        QStringList expected{"taskChanged", "srcImageChanged(1)", "suffix(,-1)", "controls", "menu"};
        if (initialView != -1) expected << "showView(1)";
        expected << "after";
        // Streaming initialView names the failing case when the lists differ.
        EXPECT_EQ(form.calls, expected) << initialView;
        EXPECT_FALSE(second.accepted);
        EXPECT_FALSE(form.isInSetTask());
    }
}

TEST(EditorFormBase, EditorModeAnnouncesOnlyChanges) {
    ZITask task;
    EditorFormDouble form(&task);
    int changes = 0;
    QObject::connect(&form, &BaseFiltrationTaskEditorForm::editorModeChanged, [&] { ++changes; });
    // The mode starts at 1, so setting 1 again must stay silent, and setting 0 twice must signal
    // only once.
    EXPECT_EQ(form.editorMode(), 1);
    form.setEditorMode(1);
    EXPECT_EQ(changes, 0);
    form.setEditorMode(0);
    form.setEditorMode(0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(form.editorMode(), 0);
}

TEST(EditorFormBase, OptionsChangeRecomposesTheTitleFirst) {
    ZITask task;
    EditorFormDouble form(&task);
    QObject::connect(&form, &BaseFiltrationTaskEditorForm::optionsChanged,
                     [&] { form.calls << QStringLiteral("options"); });
    // The title suffix is recorded before the options receiver runs, which fixes the order the
    // test expects.
    form.emitOptionsChanged();
    EXPECT_EQ(form.calls, (QStringList{"suffix(,-1)", "options"}));
}

TEST(EditorFormBase, TuningAssistAnswerComesFromTheReceivers) {
    ZITask task;
    EditorFormDouble form(&task);
    // With no receiver connected the answer stays false; a receiver answers by writing through the
    // bool reference.
    EXPECT_FALSE(form.isTuningAssistUsed());
    QObject::connect(&form, &BaseFiltrationTaskEditorForm::getTuningAssistUsed,
                     [](bool& used) { used = true; });
    EXPECT_TRUE(form.isTuningAssistUsed());
}

// The modal loop ends only through a close that no receiver vetoes; a vetoed close leaves the window up.
TEST(EditorFormBase, ModalLoopEndsAtAnUnvetoedClose) {
    ZITask task;
    EditorFormDouble form(&task);
    int closing = 0, closed = 0;
    QObject::connect(&form, &BaseFiltrationTaskEditorForm::formClosing, [&](bool& allow) {
        // The first close gives closing 1, so allow is false and the close is refused; the second
        // gives 2 and is allowed.
        allow = ++closing > 1; // the first close is vetoed
    });
    QObject::connect(&form, &BaseFiltrationTaskEditorForm::formClosed, [&] { ++closed; });
    bool visibleAfterVeto = false, runningInside = false;
    // The zero-delay timer fires only once showModal's event loop is running, so both closes
    // happen inside the loop.
    QTimer::singleShot(0, &form, [&] {
        runningInside = form.isModalRunning();
        form.close();
        visibleAfterVeto = form.isVisible();
        EXPECT_EQ(closed, 0);
        form.close();
    });
    // Blocks until the second, allowed close ends the loop.
    form.showModal();
    EXPECT_TRUE(runningInside);
    EXPECT_TRUE(visibleAfterVeto);
    EXPECT_EQ(closing, 2);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(form.isModalRunning());
    EXPECT_FALSE(form.isVisible());
}

// Closed while no loop runs (never shown modally), the window must not end loops that run later.
TEST(EditorFormBase, ACloseOutsideAnyLoopLeavesLaterLoopsAlone) {
    ZITask task;
    EditorFormDouble form(&task);
    // This close happens with no modal loop running.
    form.show();
    form.close();
    QEventLoop later;
    QTimer::singleShot(0, &later, [&] { later.exit(7); });
    // exec returning 7 shows that the timer's exit ended the loop, not a quit left over from the
    // earlier close.
    EXPECT_EQ(later.exec(), 7);
}

TEST(EditorFormBase, ToolTipFilterHonoursToolHintsButLetsForcedTipsPass) {
    ScopedOptions scoped;
    // The filter reads showToolHints from this options object, so changing the field between calls
    // switches its answer.
    ZephraVideoOptions& options = scoped.options;
    ZITask task;
    EditorFormDouble form(&task);
    QLabel label;
    QHelpEvent ordinary(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
    QForceToolTipEvent forced(QPoint(1, 1), QPoint(1, 1));
    QEvent other(QEvent::Enter);
    options.showToolHints = true;
    // The filter returns true when it swallows the event: ordinary tips are swallowed only while
    // hints are off. Forced tips and other event types always pass.
    EXPECT_FALSE(form.eventFilter(&label, &ordinary));
    options.showToolHints = false;
    EXPECT_TRUE(form.eventFilter(&label, &ordinary));
    EXPECT_FALSE(form.eventFilter(&label, &forced));
    EXPECT_FALSE(form.eventFilter(&label, &other));
}

} // namespace
