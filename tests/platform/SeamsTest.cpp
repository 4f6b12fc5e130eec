/*
 * Tests the platform layer's replaceable seams: the message box and its presenter, allocation
 * failure hooks on the two heaps, console event delivery and the process priority class. State
 * that lasts for the whole process is handled in one of two ways. Either it is put back before the
 * test ends, as with the presenter and the failure hook, or it is changed only inside an
 * EXPECT_EXIT child process. In the child, the exit code carries the result and standard error
 * output is matched against a pattern.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/Console.h"
#include "plat/Heap.h"
#include "plat/MessageBox.h"
#include "plat/Priority.h"

namespace {

// Runs in a child process so that what the box writes to standard error can be matched. The exit
// code turns the returned answer into a pass (0) or a fail (1). The pattern demands exactly the
// bracketed title line, the two text lines and one final newline, and nothing else.
TEST(MessageBox, WithoutAPresenterWritesTitleAndTextAndReturnsTheDefault) {
    EXPECT_EXIT(
        {
            plat::BoxRequest request;
            request.title = "Zephra Video";
            request.text = "line one\nline two";
            request.buttons = plat::BoxButtons::OkCancel;
            request.defaultAnswer = plat::BoxAnswer::Cancel;
            std::exit(plat::showMessageBox(request) == plat::BoxAnswer::Cancel ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^\\[Zephra Video\\]\nline one\nline two\n$");
}

// A presenter that ignores the request and answers Yes, so the test can tell that it was the one
// called.
plat::BoxAnswer answerYes(const plat::BoxRequest&) {
    return plat::BoxAnswer::Yes;
}

// setMessageBoxPresenter returns the presenter it replaced. Restoring the previous one must
// therefore hand back answerYes, which proves the first call installed it and leaves the earlier
// presenter in place for later tests.
TEST(MessageBox, PresenterIsReplacedAndRestored) {
    plat::BoxPresenter previous = plat::setMessageBoxPresenter(&answerYes);
    plat::BoxRequest request;
    EXPECT_EQ(plat::showMessageBox(request), plat::BoxAnswer::Yes);
    EXPECT_EQ(plat::setMessageBoxPresenter(previous), &answerYes);
}

// Failure hook: any request above 100 bytes fails, while exactly 100 still succeeds.
bool failAbove100(std::size_t bytes) {
    return bytes > 100;
}

// The hook is registered for RuntimeHeap only, so the 200-byte global-heap request must still
// succeed.
TEST(Heap, FailureHookFailsOnlyItsOwnSource) {
    plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, &failAbove100);
    EXPECT_EQ(plat::runtimeHeapAlloc(200), nullptr);
    void* small = plat::runtimeHeapAlloc(50);
    void* global = plat::globalHeapAlloc(200);
    // The hook is removed before the checks and frees, so no later allocation sees it. The same
    // 200-byte runtime request then succeeds.
    plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, nullptr);
    EXPECT_NE(small, nullptr);
    EXPECT_NE(global, nullptr);
    void* again = plat::runtimeHeapAlloc(200);
    EXPECT_NE(again, nullptr);
    plat::runtimeHeapFree(small);
    plat::runtimeHeapFree(again);
    plat::globalHeapFree(global);
}

// The handler is process-wide state, so it is cleared here rather than assumed empty.
TEST(Console, EventsWithoutAHandlerAreNotHandled) {
    plat::consoleSetHandler(nullptr);
    EXPECT_FALSE(plat::consoleDeliver(plat::ConsoleEvent::CtrlC));
    EXPECT_FALSE(plat::consoleDeliver(plat::ConsoleEvent::CtrlBreak));
}

TEST(Priority, SystemClassesReadBackAsSet) {
    // Lowering the priority cannot be undone without rights: the child process does it.
    EXPECT_EXIT(
        {
            int wrong = 0;
            for (auto c : {plat::PriorityClass::BelowNormal, plat::PriorityClass::Idle}) {
                // A class counts as wrong if setting it fails or if reading it back gives a
                // different class. The total becomes the exit code, so any mismatch fails
                // ExitedWithCode(0). Idle comes after BelowNormal, so each step only lowers the
                // priority.
                if (!plat::setProcessPriorityClass(c) || plat::processPriorityClass() != c) ++wrong;
            }
            std::exit(wrong);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
