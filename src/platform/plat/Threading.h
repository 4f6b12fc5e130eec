// Threads, events and critical sections: the small set of operating-system services the runtime uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace plat {

// Recursive lock: blocking for other threads, re-entrant for its owner.
class CriticalSection {
public:
    void enter() { mutex_.lock(); }
    bool tryEnter() { return mutex_.try_lock(); }
    void leave() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Auto-reset event: a wait consumes the signal; signalling an already signalled event changes nothing.
class AutoResetEvent {
public:
    explicit AutoResetEvent(bool initiallySignalled = false) : signalled_(initiallySignalled) {}
    void signal();
    void wait();
    // Waits at most timeoutMs milliseconds; true when the event was signalled.
    bool waitFor(int64_t timeoutMs);
    bool isSignalled() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_;
};

using ThreadProc = unsigned (*)(void* arg);

// A joinable operating-system thread with a chosen stack size.
// Test hook: while it answers true, Thread::start fails as if the system had refused a new thread.
using ThreadStartFailureHook = bool (*)();
void setThreadStartFailureHook(ThreadStartFailureHook hook); // nullptr: never fail

class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    // Starts proc(arg) on a new thread with the given stack size; false when the system refused.
    bool start(ThreadProc proc, void* arg, std::size_t stackBytes);
    bool isRunning() const { return started_ && state_->running.load(std::memory_order_acquire); }
    bool isStarted() const { return started_; }
    void join();
    // The operating system's identifier of the thread, once it runs (0 before).
    uint64_t id() const { return state_ ? state_->tid.load(std::memory_order_acquire) : 0; }

private:
    // Shared with the running thread, so that a thread detached by the destructor can still finish
    // without touching this object.
    struct State {
        std::atomic<bool> running{false};
        std::atomic<uint64_t> tid{0};
        ThreadProc proc = nullptr;
        void* arg = nullptr;
    };
    static void* trampoline(void* state);
    std::shared_ptr<State> state_;
    unsigned long handle_ = 0;
    bool started_ = false;
    bool joined_ = false;
};

// Ends the process at once with the given status; no exit handlers run.
[[noreturn]] void terminateProcess(int exitCode);

void sleepMs(int64_t ms);
void yieldThread();
// The kernel's identifier of the calling thread; never 0.
uint64_t currentThreadId();

// Thread scheduling priority, on the Windows scale (-2 lowest .. 0 normal .. 2 highest).
int currentThreadPriority();
// Sets the priority of the thread with the given id; failures (missing rights) are ignored.
void setThreadPriority(uint64_t threadId, int priority);

// Processor-group affinity of a thread. Linux has one group, so this records the request only.
struct GroupAffinity {
    uint16_t group = 0;
    uint64_t mask = 0;
};
using SetGroupAffinityFn = bool (*)(uint64_t threadId, const GroupAffinity& affinity);

} // namespace plat
