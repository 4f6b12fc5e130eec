#include "core/ErrorReport.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "plat/Console.h"
#include "plat/MessageBox.h"
#include "plat/Threading.h"

namespace {

constexpr std::size_t kTextCapacity = 1024; // texts longer than 1023 characters are cut

bool consoleHandler(plat::ConsoleEvent event) {
    switch (event) {
    case plat::ConsoleEvent::CtrlC:
        plat::consoleDetach(); // closes the window; the next notice opens a new one
        return true;
    case plat::ConsoleEvent::CtrlBreak:
        return true;
    default:
        return false;
    }
}

} // namespace

void LogError(const char* message, const char* function, int64_t line) {
    char text[kTextCapacity];
    if (function && line >= 0)
        std::snprintf(text, sizeof text, "Line: %lld\nFunc: %s\nError: %s", static_cast<long long>(line),
                      function, message ? message : "");
    else
        std::snprintf(text, sizeof text, "%s\n", message ? message : "");

    if (plat::consoleCreate()) {
        plat::consoleSetTitle(kErrorConsoleTitle);
        plat::consoleSetHandler(&consoleHandler);
    }
    plat::consoleWrite(text);
}

int ShowErrorBox(const char* title, const char* message, const char* function, int64_t line, uint64_t id1,
                 uint64_t id2) {
    char text[kTextCapacity];
    const char* msg = message ? message : "";
    if (function && line >= 0)
        std::snprintf(text, sizeof text, "Line: %lld\nFunc: %s\nError: %s\nID1: 0x%llX\nID2: 0x%llX",
                      static_cast<long long>(line), function, msg, static_cast<unsigned long long>(id1),
                      static_cast<unsigned long long>(id2));
    else
        std::snprintf(text, sizeof text, "Error: %s\nID1: 0x%llX\nID2: 0x%llX", msg,
                      static_cast<unsigned long long>(id1), static_cast<unsigned long long>(id2));

    plat::BoxRequest request;
    request.title = title ? title : "";
    request.text = text;
    request.buttons = plat::BoxButtons::Ok;
    request.icon = plat::BoxIcon::Error;
    request.defaultAnswer = plat::BoxAnswer::Ok;
    request.taskModal = true;
    return static_cast<int>(plat::showMessageBox(request));
}

void FatalStop(const char* message, uint64_t id1, uint64_t id2) {
    static std::atomic<uint64_t> stoppingThread{0};
    // Only the first fatal stop shows its box; a second thread waits for the process to end. A stop
    // raised again on the stopping thread itself (from inside its box) would wait for itself: it ends
    // the process at once.
    uint64_t self = plat::currentThreadId();
    uint64_t expected = 0;
    if (!stoppingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) plat::terminateProcess(kFatalStopExitCode);
        for (;;) plat::sleepMs(1000);
    }
    ShowErrorBox("Assertion failed!", message, nullptr, 0, id1, id2);
    plat::terminateProcess(kFatalStopExitCode);
}
