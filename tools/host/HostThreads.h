// The host's own threads, and what it says when the system refuses it a thread or memory.
//
// A command line has no one to answer a box: whatever the system refuses during a run (memory, a
// thread, in the host or in the module) fails the run with status 1 and one line that says what was
// refused, and everything partial goes.
#pragma once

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

// The toolkit's pool of threads, over which its image conversions split their work (the module shares
// it: one toolkit in the process). A thread that the pool cannot start keeps the work it was handed for
// ever, and the conversion waits for that work for ever. So every thread the pool may have is started
// here, at each command's start, and kept for the command: no later conversion starts one. False with
// the line to say when the system refused one; the pool is then unusable (toolkitPoolBroken).
bool startToolkitThreads(std::string& error);
// Whether startToolkitThreads met a refusal: the pool waits for its lost thread at the program's exit.
bool toolkitPoolBroken();
// Ends the threads startToolkitThreads started, once no conversion uses them: at a command's end, so
// that none is left for the exit's destructors or the leak checker to meet.
void stopToolkitThreads();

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
