#include "plat/Threading.h"

#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace plat {

void AutoResetEvent::signal() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    cv_.notify_one();
}

void AutoResetEvent::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return signalled_; });
    signalled_ = false;
}

bool AutoResetEvent::waitFor(int64_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) return false;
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

void* Thread::trampoline(void* self) {
    auto* t = static_cast<Thread*>(self);
    t->tid_.store(currentThreadId(), std::memory_order_release);
    t->proc_(t->arg_);
    t->running_.store(false, std::memory_order_release);
    return nullptr;
}

bool Thread::start(ThreadProc proc, void* arg, std::size_t stackBytes) {
    if (started_) return false;
    proc_ = proc;
    arg_ = arg;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    if (stackBytes > 0) pthread_attr_setstacksize(&attr, stackBytes);
    running_.store(true, std::memory_order_release);
    pthread_t handle;
    int rc = pthread_create(&handle, &attr, &Thread::trampoline, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        running_.store(false, std::memory_order_release);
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

void terminateProcess(int exitCode) { _exit(exitCode); }

void sleepMs(int64_t ms) {
    if (ms <= 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void yieldThread() { sched_yield(); }

uint64_t currentThreadId() {
    thread_local const uint64_t id = static_cast<uint64_t>(syscall(SYS_gettid));
    return id;
}

// Linux niceness runs the other way round: -20 is the most urgent. One priority step is five nice levels.
int currentThreadPriority() {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(currentThreadId()));
    if (errno != 0) return 0;
    int p = -nice / 5;
    return p < -2 ? -2 : (p > 2 ? 2 : p);
}

void setThreadPriority(uint64_t threadId, int priority) {
    if (threadId == 0) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), -priority * 5);
}

} // namespace plat
