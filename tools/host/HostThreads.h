// The host's own threads, and what it says when the system refuses it a thread or memory.
//
// A command line has no one to answer a box: whatever the system refuses during a run (memory, a
// thread, in the host or in the module) fails the run with status 1 and one line that says what was
// refused, and everything partial goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/ZIThread.h"

namespace zhost {

// A test's seam: answers true to refuse the thread about to start, as the system does at a limit.
// Set while no command runs.
extern std::function<bool()> threadStartFailureHook;

// A new thread that runs f; ThreadRefusal when the system refuses it (or the seam does).
template <class F> std::thread startThread(F&& f) {
    if (threadStartFailureHook && threadStartFailureHook()) throw ThreadRefusal();
    try {
        return std::thread(std::forward<F>(f));
    } catch (const std::system_error&) {
        throw ThreadRefusal();
    }
}

// What a command may hold of threads and address space follows from what it uses, once its options are
// read: its worker threads (`threads`, 0 for the module's default), never more than the processors the
// program may run on. The bound sizes the toolkit's pool and the heap's arenas.
void setCommandThreads(int32_t threads);
// The toolkit's pool of threads, over which its image conversions split their work (the module shares
// it: one toolkit in the process). A thread that the pool cannot start keeps the work it was handed for
// ever, and the conversion waits for that work for ever. So every thread the pool may have (the
// command's bound) is started here, before the command's first use of the toolkit, and kept for the
// command: no later conversion starts one. Once per command; a later call does nothing. False with the
// line to say when the system refused one; the pool is then unusable (toolkitPoolBroken).
bool startToolkitThreads(std::string& error);
// Both, for a command that uses the toolkit from its start (one that loads the module).
bool startCommandThreads(int32_t threads, std::string& error);
// The processors this process may run on (its affinity), at least 1.
int32_t usableProcessors();
// From the program's start: a thread that the toolkit cannot start (its D-Bus connection's, a helper of
// a dialog) can leave the toolkit waiting for it for ever, and a fatal message of the toolkit ends the
// program with no clean-up. Either ends the run at once instead, with status 1, the line that says why,
// and every partial output removed (discardEveryNewOutput). While the editor's window shows, its user
// sees what works and what does not: a refused thread is then only said, as the toolkit says it.
// startToolkitThreads handles the refusals of its own starts itself.
void installToolkitGuard();
// Whether the editor's window shows now (edit tells it as the window shows and goes).
void setEditorWindowShown(bool shown);
// What the guard does, for tests: the line, after "zephra-host: ", for a toolkit message that ends the
// run; empty for one that does not.
std::string toolkitGuardLine(bool fatal, const std::string& message);

// Whether startToolkitThreads met a refusal: the pool waits for its lost thread at the program's exit.
bool toolkitPoolBroken();
// Ends the threads startToolkitThreads started, once no conversion uses them: at a command's end, so
// that none is left for the exit's destructors or the leak checker to meet.
void stopToolkitThreads();

// Makes the main thread's stack room for deep calls now, up to `bytes` and within the limit on the
// stack, and returns what it made. A stack grows only as it is touched: under a limit on memory (ulimit
// -v) the heap can take the room first, and a deep call later (a frame's measurement, the module's
// settings) would die by SIGSEGV with nothing said. Call it first thing in main.
std::size_t reserveMainThreadStack(std::size_t bytes);

// "the system refused a new thread", with the limit on processes (ulimit -u) or on memory (ulimit -v)
// that this process runs under, where one is set.
std::string threadRefusalText();

// What was refused, said after "for ...": "not enough memory for " + what, or for a thread
// "the system refused a new thread for " + what + " (...the limit...)".
std::string refusalText(const std::bad_alloc& refusal, const std::string& what);

// The module's answers for a call that the system refused memory or a thread (an unattended host's);
// empty for any other result.
std::string moduleRefusalText(int32_t result, const std::string& what);

} // namespace zhost
