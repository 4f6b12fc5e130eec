// The two channels for reporting trouble: the error console for notices that processing survives,
// and the task-modal error box for out-of-memory, teardown checks and broken invariants.
#pragma once

#include <cstdint>

// The title of the error console.
inline constexpr const char* kErrorConsoleTitle = "Zephra Video error log (Press CTRL-C to close this window)";

// Writes a notice to the error console, opening it on first use. function may be null.
void LogError(const char* message, const char* function, int64_t line);

// Shows the task-modal box with an OK button; returns the box's answer (plat::BoxAnswer as int).
int ShowErrorBox(const char* title, const char* message, const char* function, int64_t line, uint64_t id1,
                 uint64_t id2);

// A broken invariant: the box titled "Assertion failed!", then the end of the process. Never returns.
[[noreturn]] void FatalStop(const char* message, uint64_t id1, uint64_t id2);

// The status a fatal stop ends the process with.
inline constexpr int kFatalStopExitCode = 3;
