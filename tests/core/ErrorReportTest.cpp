#include "core/ErrorReport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Recorders.h"
#include "plat/Console.h"

namespace {

const std::string kTitleLine = std::string(kErrorConsoleTitle) + "\n";

TEST(ShowErrorBox, FormatsBothFormsOfTheText) {
    struct Case {
        const char* function;
        int64_t line;
        const char* message;
        uint64_t id1, id2;
        std::string text;
    };
    const Case cases[] = {
        {"Malloc", 280, "Out of memory", 0, 0,
         "Line: 280\nFunc: Malloc\nError: Out of memory\nID1: 0x0\nID2: 0x0"},
        {nullptr, 0, "Error: 9AB770", 0, 0, "Error: Error: 9AB770\nID1: 0x0\nID2: 0x0"},
        // Upper-case hexadecimal without leading zeros, over the full 64 bits.
        {nullptr, 0, "ids", 0x0ABCDEF, 0xFFFFFFFFFFFFFFFF,
         "Error: ids\nID1: 0xABCDEF\nID2: 0xFFFFFFFFFFFFFFFF"},
        // A negative line means no position, even with a function name.
        {"Func", -1, "no line", 0x10, 0x1, "Error: no line\nID1: 0x10\nID2: 0x1"},
    };
    for (const Case& c : cases) {
        BoxRecorder boxes;
        EXPECT_EQ(ShowErrorBox("Title", c.message, c.function, c.line, c.id1, c.id2),
                  static_cast<int>(plat::BoxAnswer::Ok));
        ASSERT_EQ(boxes.count(), 1u);
        const plat::BoxRequest box = boxes.boxes()[0];
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.title, "Title");
        EXPECT_EQ(box.buttons, plat::BoxButtons::Ok);
        EXPECT_TRUE(box.taskModal);
    }
}

TEST(ShowErrorBox, CutsTheTextTo1023Characters) {
    BoxRecorder boxes;
    const std::string longMessage(3000, 'm');
    ShowErrorBox("Title", longMessage.c_str(), nullptr, 0, 0, 0);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Error: " + std::string(1016, 'm'));
}

// The console is process-wide: every test starts with it closed, as a handled Ctrl-C leaves it.
class ErrorConsole : public testing::Test {
protected:
    void SetUp() override { plat::consoleDeliver(plat::ConsoleEvent::CtrlC); }
    ConsoleRecorder console;
};

TEST_F(ErrorConsole, FirstNoticeWritesTheTitleThenEveryNoticeItsText) {
    LogError("plain notice", nullptr, 12);
    LogError("stage failed", "RunStage", 12);
    LogError("line zero", "RunStage", 0);
    EXPECT_EQ(console.writes(), (std::vector<std::string>{kTitleLine, "plain notice\n",
                                                          "Line: 12\nFunc: RunStage\nError: stage failed",
                                                          "Line: 0\nFunc: RunStage\nError: line zero"}));
}

TEST_F(ErrorConsole, CtrlCClosesItAndTheNextNoticeOpensItAgain) {
    LogError("first", nullptr, 0);
    EXPECT_TRUE(plat::consoleDeliver(plat::ConsoleEvent::CtrlBreak)); // handled and ignored
    LogError("second", nullptr, 0);
    EXPECT_TRUE(plat::consoleDeliver(plat::ConsoleEvent::CtrlC));
    LogError("third", nullptr, 0);
    EXPECT_EQ(console.writes(),
              (std::vector<std::string>{kTitleLine, "first\n", "second\n", kTitleLine, "third\n"}));
}

TEST_F(ErrorConsole, OtherEventsAreNotHandled) {
    LogError("open", nullptr, 0);
    for (auto event : {plat::ConsoleEvent::Close, plat::ConsoleEvent::Logoff, plat::ConsoleEvent::Shutdown})
        EXPECT_FALSE(plat::consoleDeliver(event));
    LogError("still open", nullptr, 0);
    EXPECT_EQ(console.writes(), (std::vector<std::string>{kTitleLine, "open\n", "still open\n"}));
}

TEST_F(ErrorConsole, CutsTheTextTo1023Characters) {
    const std::string longMessage(2000, 'x');
    LogError(longMessage.c_str(), nullptr, 0);
    LogError(longMessage.c_str(), "F", 1);
    const auto writes = console.writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1], std::string(1023, 'x')); // the newline is cut as well
    const std::string prefix = "Line: 1\nFunc: F\nError: ";
    EXPECT_EQ(writes[2], prefix + std::string(1023 - prefix.size(), 'x'));
}

TEST(FatalStop, ShowsTheAssertionBoxAndEndsTheProcess) {
    EXPECT_EXIT(FatalStop("broken invariant", 0x8470E193, 0x2A), testing::ExitedWithCode(kFatalStopExitCode),
                "^\\[Assertion failed!\\]\nError: broken invariant\nID1: 0x8470E193\nID2: 0x2A\n$");
}

TEST(FatalStop, ShowsItsBoxOnlyOnce) {
    // A second stop on another thread while the box shows waits for the end of the process.
    EXPECT_EXIT(
        {
            BoxRecorder boxes;
            std::atomic<bool> secondStarted{false};
            boxes.onBox([&](const plat::BoxRequest&) {
                if (secondStarted.exchange(true)) return;
                std::thread([] { FatalStop("second", 2, 2); }).detach();
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                std::fprintf(stderr, "boxes shown: %zu\n", boxes.count());
            });
            FatalStop("first", 1, 1);
        },
        testing::ExitedWithCode(kFatalStopExitCode), "^boxes shown: 1\n$");
    // A stop raised from inside the box on the stopping thread ends the process instead of waiting.
    EXPECT_EXIT(
        {
            BoxRecorder boxes;
            boxes.onBox([](const plat::BoxRequest&) {
                // A stop that waited for itself would hang: end the child with another status then (late
                // enough that a working stop always ends the child first, however busy the machine).
                std::thread([] {
                    std::this_thread::sleep_for(std::chrono::seconds(60));
                    std::_Exit(99);
                }).detach();
                FatalStop("again", 2, 2);
            });
            FatalStop("first", 1, 1);
        },
        testing::ExitedWithCode(kFatalStopExitCode), "");
}

} // namespace
