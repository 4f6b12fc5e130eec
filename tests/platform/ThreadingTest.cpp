/*
 * Exercises the threading layer: an auto-reset event, a thread object with a requested stack size,
 * thread ids, a recursive critical section, millisecond sleep and immediate process termination.
 * Threads started here report through atomics and are held by an AutoResetEvent, so each test
 * decides when they may end. The main thread yields in a loop on an atomic until the thread has
 * published what is checked. Timing checks assert only lower bounds, since a busy machine may
 * oversleep but must not wake early.
 */
#include "plat/Threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Signals do not count up. Two signals leave one pending signal, the wait takes it, and a
// zero-time waitFor afterwards finds nothing.
TEST(AutoResetEvent, SignallingTwiceIsOneSignalAndAWaitConsumesIt) {
    plat::AutoResetEvent event;
    EXPECT_FALSE(event.isSignalled());
    event.signal();
    event.signal();
    EXPECT_TRUE(event.isSignalled());
    event.wait();
    EXPECT_FALSE(event.isSignalled());
    EXPECT_FALSE(event.waitFor(0));

    // Constructed already signalled: the first zero-time wait consumes that signal and the second
    // finds none.
    plat::AutoResetEvent initially(true);
    EXPECT_TRUE(initially.waitFor(0));
    EXPECT_FALSE(initially.waitFor(0));
}

TEST(AutoResetEvent, WaitForTimesOutOrReturnsOnASignal) {
    plat::AutoResetEvent event;
    auto start = Clock::now();
    // With no signal, the 30 ms wait must fail and must not return before 30 ms have passed.
    EXPECT_FALSE(event.waitFor(30));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));

    // Signals after 10 ms, by which time the main thread is normally already blocked in waitFor.
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        event.signal();
    });
    // An effectively endless wait (the largest time-out a caller can pass) still ends on the signal.
    EXPECT_TRUE(event.waitFor(INT64_MAX));
    signaller.join();
    // The successful wait consumed the signal, so the event is reset again.
    EXPECT_FALSE(event.isSignalled());
}

// Two waiters and one signal: exactly one must wake.
TEST(AutoResetEvent, OneSignalReleasesOneWaiter) {
    plat::AutoResetEvent event;
    std::atomic<int> woken{0};
    std::thread a([&] {
        event.wait();
        woken.fetch_add(1);
    });
    std::thread b([&] {
        event.wait();
        woken.fetch_add(1);
    });
    event.signal();
    while (woken.load() == 0) std::this_thread::yield();
    // After the first waiter wakes, this pause gives the other waiter time to wake as well if one
    // signal had released both. The second signal then frees it so both threads can be joined.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(woken.load(), 1);
    event.signal();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

// Shared with the probe thread: the thread's own id, its stack size as the thread library reports
// it, and an event the thread waits on so it stays alive while the test inspects it.
struct ThreadProbe {
    std::atomic<uint64_t> seenId{0};
    std::atomic<size_t> stackSize{0};
    plat::AutoResetEvent go;
};

// Reads the running thread's stack size through pthread_getattr_np. If that call fails, stackSize
// stays 0 and the stack-size check fails.
unsigned probeProc(void* arg) {
    auto* p = static_cast<ThreadProbe*>(arg);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        p->stackSize.store(size);
        pthread_attr_destroy(&attr);
    }
    p->seenId.store(plat::currentThreadId()); // last: the test reads the rest once this is set
    // Blocks until the test has checked isRunning, the id and the stack size.
    p->go.wait();
    return 0;
}

TEST(Thread, StartsWithItsStackRunsAndJoins) {
    ThreadProbe probe;
    plat::Thread thread;
    // A thread object that was never started reports id 0.
    EXPECT_EQ(thread.id(), 0u);
    constexpr size_t kStack = 24 * 1024 * 1024; // above the usual default, so it must be asked for
    ASSERT_TRUE(thread.start(&probeProc, &probe, kStack));
    EXPECT_TRUE(thread.isStarted());
    EXPECT_FALSE(thread.start(&probeProc, &probe, kStack)); // one start per object
    while (probe.seenId.load() == 0) std::this_thread::yield();
    EXPECT_TRUE(thread.isRunning());
    EXPECT_EQ(thread.id(), probe.seenId.load());
    EXPECT_NE(thread.id(), plat::currentThreadId());
    // The platform may round the requested size up, so only a lower bound is checked.
    EXPECT_GE(probe.stackSize.load(), kStack);
    probe.go.signal();
    thread.join();
    EXPECT_FALSE(thread.isRunning());
    thread.join(); // a second join is harmless
}

// Two one-way handshakes. go lets the thread continue after its Thread object is gone, and
// finishing tells the test the thread has reached its last step.
struct Outliver {
    plat::AutoResetEvent go;
    plat::AutoResetEvent finishing;
};

unsigned outliveProc(void* arg) {
    auto* o = static_cast<Outliver*>(arg);
    o->go.wait();
    o->finishing.signal();
    return 0;
}

TEST(Thread, ObjectDestroyedBeforeItsThreadEnds) {
    // The thread is detached and ends later; its end must not touch the destroyed object.
    Outliver outliver;
    auto* thread = new plat::Thread;
    ASSERT_TRUE(thread->start(&outliveProc, &outliver, 0));
    // The Thread is deleted while its procedure is still blocked on go.
    delete thread;
    outliver.go.signal();
    outliver.finishing.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the thread run to its end
}

TEST(ThreadIds, AreNonZeroStableAndDistinctPerThread) {
    const uint64_t mine = plat::currentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(plat::currentThreadId(), mine);
    uint64_t other = 0;
    // The id is read on another thread. The join orders the write to other before the checks.
    std::thread([&] { other = plat::currentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, mine);
}

// Entered twice by its owner, so after one leave the section is still held and another thread's
// tryEnter must fail. Only after the second leave may it succeed.
TEST(CriticalSection, IsRecursiveForItsOwnerAndBlocksOthers) {
    plat::CriticalSection cs;
    cs.enter();
    cs.enter();
    // tryEnter must run on a separate thread, because the owner's own tryEnter would succeed
    // through recursion. A successful entry is left again so a finished thread does not keep the
    // section.
    auto otherEnters = [&cs] {
        bool entered = false;
        std::thread([&] {
            entered = cs.tryEnter();
            if (entered) cs.leave();
        }).join();
        return entered;
    };
    cs.leave();
    EXPECT_FALSE(otherEnters());
    cs.leave();
    EXPECT_TRUE(otherEnters());
}

TEST(Sleep, SleepsAtLeastTheTimeAsked) {
    auto start = Clock::now();
    plat::sleepMs(20);
    // Only a lower bound: sleepMs may return late but never early.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    plat::sleepMs(0); // a yield
}

// In a child process, an atexit handler is registered that would print to standard error. Exit
// code 7 with empty output proves terminateProcess ended the process with the given status without
// running that handler.
TEST(TerminateProcess, EndsAtOnceWithTheStatusAndWithoutExitHandlers) {
    EXPECT_EXIT(
        {
            std::atexit([] { std::fprintf(stderr, "exit handler ran\n"); });
            plat::terminateProcess(7);
        },
        testing::ExitedWithCode(7), "^$");
}

} // namespace
