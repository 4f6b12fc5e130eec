#include "core/Locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Recorders.h"
#include "plat/Threading.h"

namespace {

// Polls until pred holds; the tests below only wait for states that must come.
template <class Pred> void waitUntil(Pred pred) {
    while (!pred()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Takes the lock on another thread and keeps it until release() is called.
class ForeignHolder {
public:
    template <class Take, class Give> ForeignHolder(Take take, Give give) {
        thread_ = std::thread([this, take, give] {
            take();
            held_.store(true);
            waitUntil([this] { return release_.load(); });
            give();
        });
        waitUntil([this] { return held_.load(); });
    }
    ~ForeignHolder() {
        release();
        thread_.join();
    }
    void release() { release_.store(true); }

private:
    std::atomic<bool> held_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

// The text of a report box without function name and with both identifiers 0.
std::string boxText(const char* message) {
    return std::string("Error: ") + message + "\nID1: 0x0\nID2: 0x0";
}

// ---- PriorityCriticalSection ----

TEST(PriorityCriticalSection, HolderRelocksWithAnyKeyAtOnceAndMustUnlockTwice) {
    PriorityCriticalSection cs;
    cs.lock(10, 1);
    cs.lock(99, 1); // never queued behind its own hold
    EXPECT_EQ(cs.waitingCount(), 0);
    EXPECT_TRUE(cs.tryLock());

    auto otherTakes = [&cs] {
        bool taken = false;
        std::thread([&] {
            taken = cs.tryLock();
            if (taken) cs.unlock();
        }).join();
        return taken;
    };
    cs.unlock();
    cs.unlock();
    EXPECT_FALSE(otherTakes());
    cs.unlock();
    EXPECT_TRUE(otherTakes());
}

TEST(PriorityCriticalSection, TryLockFailsWhileAnotherThreadHolds) {
    PriorityCriticalSection cs;
    {
        ForeignHolder holder([&] { cs.lock(1, 1); }, [&] { cs.unlock(); });
        EXPECT_FALSE(cs.tryLock());
    }
    EXPECT_TRUE(cs.tryLock());
    cs.unlock();
}

// Queues one waiter per key while the calling thread holds the lock, then releases it and returns
// the keys in the order the waiters got the lock.
std::vector<int64_t> serveOrder(PriorityCriticalSection& cs, const std::vector<int64_t>& keys) {
    std::mutex orderMutex;
    std::vector<int64_t> order;
    std::vector<std::thread> waiters;
    cs.lock(0, 1);
    for (int64_t key : keys) {
        const int64_t queuedBefore = cs.waitingCount();
        waiters.emplace_back([&, key] {
            cs.lock(key, 1);
            {
                std::lock_guard lock(orderMutex);
                order.push_back(key);
            }
            cs.unlock();
        });
        // Each waiter is in the list before the next one arrives.
        waitUntil([&] { return cs.waitingCount() == queuedBefore + 1; });
    }
    cs.unlock();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(cs.waitingCount(), 0);
    return order;
}

TEST(PriorityCriticalSection, WaitersAreServedSmallestKeyFirst) {
    PriorityCriticalSection cs;
    EXPECT_EQ(serveOrder(cs, {30, 10, 20}), (std::vector<int64_t>{10, 20, 30}));
    // A late arrival with a smaller key overtakes an earlier waiter.
    EXPECT_EQ(serveOrder(cs, {20, 5}), (std::vector<int64_t>{5, 20}));
    EXPECT_EQ(serveOrder(cs, {-3, 7, -8}), (std::vector<int64_t>{-8, -3, 7}));
}

TEST(PriorityCriticalSection, WaitersHoldItOneAtATime) {
    PriorityCriticalSection cs;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    int64_t total = 0; // guarded by cs only
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                cs.lock(t % 3, 0);
                int now = inside.fetch_add(1) + 1;
                int seen = maxInside.load();
                while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
                }
                ++total;
                inside.fetch_sub(1);
                cs.unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_EQ(total, 6 * 200);
    EXPECT_EQ(cs.waitingCount(), 0);
}

TEST(PriorityCriticalSection, DestroyedWhileHeldReportsIt) {
    BoxRecorder boxes;
    auto cs = std::make_unique<PriorityCriticalSection>();
    cs->lock(1, 1);
    cs->unlock();
    cs.reset();
    EXPECT_EQ(boxes.count(), 0u);

    cs = std::make_unique<PriorityCriticalSection>();
    cs->lock(1, 1);
    cs.reset();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, "Zephra Video");
    EXPECT_EQ(boxes.boxes()[0].text, boxText("Error: 9AB770"));
}

// The list holds 1024 keys: the 1024th shows the overflow box, a 1025th waiter waits for a free slot
// instead of writing past the list, and every waiter is served in the end.
TEST(PriorityCriticalSection, WaiterBeyondTheKeyListWaitsForASlot) {
    constexpr int kWaiters = PriorityCriticalSection::kMaxKeys + 1;
    // keyCount follows the keys; a write past them would turn the count into this key.
    constexpr int64_t kKey = 777777;
    BoxRecorder boxes;
    PriorityCriticalSection cs;
    struct Shared {
        PriorityCriticalSection* cs;
        std::atomic<int> arrived{0};
        std::atomic<int> served{0};
        std::atomic<int> inside{0};
        std::atomic<bool> overlap{false};
    } shared{&cs};
    struct Waiter {
        Shared* shared = nullptr;
        plat::Thread thread;
    };
    auto proc = [](void* arg) -> unsigned {
        Shared& s = *static_cast<Waiter*>(arg)->shared;
        s.arrived.fetch_add(1);
        s.cs->lock(kKey, 200); // a long poll keeps a thousand waiters cheap
        if (s.inside.fetch_add(1) != 0) s.overlap.store(true);
        s.inside.fetch_sub(1);
        s.served.fetch_add(1);
        s.cs->unlock();
        return 0;
    };
    std::atomic<int>& arrived = shared.arrived;
    std::atomic<int>& served = shared.served;

    cs.lock(0, 1);
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        auto waiter = std::make_unique<Waiter>();
        waiter->shared = &shared;
        if (!waiter->thread.start(proc, waiter.get(), 256 * 1024)) {
            ADD_FAILURE() << "waiter " << i << " did not start";
            break;
        }
        waiters.push_back(std::move(waiter));
    }
    // Failures below must not leave the waiters behind: the lock is released and they are joined.
    if (waiters.size() == static_cast<size_t>(kWaiters)) {
        waitUntil([&] {
            return arrived.load() == kWaiters && cs.waitingCount() >= PriorityCriticalSection::kMaxKeys;
        });
        // Give the waiter without a slot time for a refused attempt and a retry.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(cs.waitingCount(), PriorityCriticalSection::kMaxKeys);
        EXPECT_EQ(served.load(), 0);
        EXPECT_EQ(boxes.count(), 1u);
    }

    cs.unlock();
    for (auto& w : waiters) w->thread.join();
    EXPECT_EQ(served.load(), static_cast<int>(waiters.size()));
    EXPECT_FALSE(shared.overlap.load());
    EXPECT_EQ(cs.waitingCount(), 0);
    EXPECT_GE(boxes.count(), 1u);
    for (const auto& box : boxes.boxes()) {
        EXPECT_EQ(box.title, "Zephra Video");
        EXPECT_EQ(box.text, boxText("CS priority list overflow!"));
    }
}

// ---- ZICriticalSectionChecked ----

TEST(ZICriticalSectionChecked, TimeoutZeroFailsAtOnceAndLeavesTheLockAsItWas) {
    BoxRecorder boxes;
    ZICriticalSectionChecked lock;
    {
        ForeignHolder holder([&] { EXPECT_TRUE(lock.tryLock(0)); }, [&] { lock.unlock(); });
        EXPECT_FALSE(lock.tryLock(0));
        EXPECT_FALSE(lock.tryLock(0));
    }
    // The failed attempts took nothing: the lock is free and clean once the holder left.
    lock.checkUnlocked();
    EXPECT_EQ(boxes.count(), 0u);
    EXPECT_TRUE(lock.tryLock(0));
    lock.unlock();
}

TEST(ZICriticalSectionChecked, TimeoutFailsOnlyAfterTheTimeHasPassed) {
    ZICriticalSectionChecked lock;
    ForeignHolder holder([&] { EXPECT_TRUE(lock.tryLock(0)); }, [&] { lock.unlock(); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.tryLock(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(ZICriticalSectionChecked, TimedWaitGetsALockReleasedInTime) {
    ZICriticalSectionChecked lock;
    ForeignHolder holder([&] { EXPECT_TRUE(lock.tryLock(0)); }, [&] { lock.unlock(); });
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        holder.release();
    });
    EXPECT_TRUE(lock.tryLock(60000));
    lock.unlock();
    releaser.join();
}

TEST(ZICriticalSectionChecked, IsRecursiveForItsHolder) {
    BoxRecorder boxes;
    ZICriticalSectionChecked lock;
    ASSERT_TRUE(lock.tryLock(0));
    ASSERT_TRUE(lock.tryLock(0));
    auto otherTakes = [&lock] {
        bool taken = false;
        std::thread([&] {
            taken = lock.tryLock(0);
            if (taken) lock.unlock();
        }).join();
        return taken;
    };
    lock.unlock();
    EXPECT_FALSE(otherTakes());
    lock.unlock();
    EXPECT_TRUE(otherTakes());
    lock.checkUnlocked();
    EXPECT_EQ(boxes.count(), 0u);
}

TEST(ZICriticalSectionChecked, TeardownCheckReportsALockStillHeld) {
    BoxRecorder boxes;
    ZICriticalSectionChecked lock;
    ASSERT_TRUE(lock.tryLock(0));
    lock.checkUnlocked(); // a report: the caller goes on
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, "Zephra Video");
    EXPECT_EQ(boxes.boxes()[0].text, boxText("Error: 9AB770"));
    lock.unlock();
}

// ---- CountingGate ----

TEST(CountingGate, NeverAdmitsMoreThanItsLimit) {
    CountingGate gate;
    gate.init(2);
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                gate.acquire();
                int now = inside.fetch_add(1) + 1;
                int seen = maxInside.load();
                while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                inside.fetch_sub(1);
                gate.release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(maxInside.load(), 2);
    EXPECT_EQ(gate.count(), 0);
}

TEST(CountingGate, ThirdHolderWaitsForARelease) {
    CountingGate gate;
    gate.init(2);
    gate.acquire();
    gate.acquire();
    std::atomic<bool> admitted{false};
    std::thread third([&] {
        gate.acquire();
        admitted.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(admitted.load());
    gate.release();
    third.join();
    EXPECT_TRUE(admitted.load());
    EXPECT_EQ(gate.count(), 2);
    gate.release();
    gate.release();
}

TEST(CountingGate, CheckZeroReportsOnlyHoldersLeft) {
    BoxRecorder boxes;
    CountingGate gate;
    gate.init(3);
    gate.acquire();
    gate.release();
    gate.checkZero();
    EXPECT_EQ(boxes.count(), 0u);

    gate.acquire();
    gate.checkZero();
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, "Zephra Video");
    EXPECT_EQ(boxes.boxes()[0].text, boxText("Error: FD9AE1"));
    gate.release();
}

} // namespace
