/*
 * Implements the auto-reset event over a mutex and condition variable, the joinable thread over
 * pthreads, and sleep, yield, thread id and nice-based priority helpers. A Thread hands the new
 * thread its own shared_ptr to State, so State outlives a Thread destroyed while that thread still
 * runs.
 */
#include "plat/Threading.h"

#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace plat {

void AutoResetEvent::signal() {
    // Notified under the lock: a waiter that wakes may destroy the event at once.
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_one();
}

void AutoResetEvent::wait() {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wakeups; clearing the flag after waking is what makes the
    // event auto-reset, so one signal releases one waiter.
    cv_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
}

bool AutoResetEvent::waitFor(int64_t timeoutMs) {
    // Longer waits are as good as endless; the clamp keeps the deadline arithmetic from overflowing.
    constexpr int64_t kLongestWaitMs = int64_t{1} << 40;
    if (timeoutMs > kLongestWaitMs) timeoutMs = kLongestWaitMs;
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; }))
        return false;
    signalled_ = false;
    return true;
}

bool AutoResetEvent::isSignalled() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

Thread::~Thread() {
    if (started_ && !joined_) pthread_detach(static_cast<pthread_t>(handle_));
}

void* Thread::trampoline(void* state) {
    // Takes ownership of the heap copy of the shared_ptr made in start, so that copy is freed when
    // the thread procedure returns.
    std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(state));
    State& s = **held;
    s.tid.store(currentThreadId(), std::memory_order_release);
    s.proc(s.arg);
    s.running.store(false, std::memory_order_release);
    return nullptr;
}

namespace {
std::atomic<ThreadStartFailureHook> gThreadStartFailureHook{nullptr};
} // namespace

void setThreadStartFailureHook(ThreadStartFailureHook hook) {
    gThreadStartFailureHook.store(hook);
}

bool Thread::start(ThreadProc proc, void* arg, std::size_t stackBytes) {
    // A Thread starts at most once; a second start returns false without touching the running
    // thread.
    if (started_) return false;
    const ThreadStartFailureHook failure = gThreadStartFailureHook.load();
    if (failure != nullptr && failure()) return false;
    state_ = std::make_shared<State>();
    state_->proc = proc;
    state_->arg = arg;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    if (stackBytes > 0) pthread_attr_setstacksize(&attr, stackBytes);
    // Stored before pthread_create: stored afterwards, it could overwrite the false written by a
    // thread that had already finished.
    state_->running.store(true, std::memory_order_release);
    auto* held = new std::shared_ptr<State>(state_);
    pthread_t handle;
    int rc = pthread_create(&handle, &attr, &Thread::trampoline, held);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // On failure no thread took the copy, so it is freed here.
        delete held;
        state_->running.store(false, std::memory_order_release);
        return false;
    }
    handle_ = static_cast<unsigned long>(handle);
    started_ = true;
    return true;
}

void Thread::join() {
    if (!started_ || joined_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    joined_ = true;
}

void terminateProcess(int exitCode) {
    _exit(exitCode);
}

void sleepMs(int64_t ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void yieldThread() {
    sched_yield();
}

uint64_t currentThreadId() {
    thread_local const uint64_t id = static_cast<uint64_t>(syscall(SYS_gettid));
    return id;
}

// Linux niceness runs the other way round: -20 is the most urgent. One priority step is five nice levels.
int currentThreadPriority() {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()));
    if (errno != 0) return 0;
    // For example nice -10 gives 2, nice 7 gives -1 as the division truncates, and nice 19 gives
    // -3, clamped to -2.
    int p = -nice / 5;
    return p < -2 ? -2 : (p > 2 ? 2 : p);
}

void setThreadPriority(uint64_t threadId, int priority) {
    if (threadId == 0) return;
    // Priority 2 becomes nice -10 and -2 becomes nice 10; id 0 is skipped since setpriority would
    // take it as the calling process.
    setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), -priority * 5);
}

} // namespace plat
