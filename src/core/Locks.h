// Synchronisation tools built on a 64-bit atomic add and polling with short sleeps, plus a thin
// wrapper of the operating system's critical section.
#pragma once

#include <atomic>
#include <cstdint>

#include "plat/Threading.h"

// Interlocked fetch-and-add; returns the value before the addition.
inline int64_t AtomicAdd(std::atomic<int64_t>* word, int64_t delta) { return word->fetch_add(delta); }
inline void SleepYield() { plat::yieldThread(); }
inline void SleepMs(int64_t ms) { plat::sleepMs(ms); }
inline uint64_t CurrentThreadId() { return plat::currentThreadId(); }

// The operating system's critical section: recursive for its owner, blocking for others.
class ZICriticalSection {
public:
    void enter() { cs_.enter(); }
    void leave() { cs_.leave(); }

private:
    plat::CriticalSection cs_;
};

// Enters a critical section for the lifetime of the guard.
class ZICriticalSectionGuard {
public:
    explicit ZICriticalSectionGuard(ZICriticalSection& cs) : cs_(cs) { cs_.enter(); }
    ~ZICriticalSectionGuard() { cs_.leave(); }
    ZICriticalSectionGuard(const ZICriticalSectionGuard&) = delete;
    ZICriticalSectionGuard& operator=(const ZICriticalSectionGuard&) = delete;

private:
    ZICriticalSection& cs_;
};

// The lock word shared by the two recursive polling locks.
struct RecursiveLockWord {
    std::atomic<int64_t> lockCount{0}; // 1 while held; contenders briefly add their 1
    std::atomic<uint64_t> owner{0};    // thread id of the holder, 0 when free
    std::atomic<int64_t> depth{0};     // extra acquisitions by the holder

    bool heldByCaller() const { return owner.load(std::memory_order_acquire) == CurrentThreadId(); }
    // One attempt, repeated only while the word reads free again after the attempt was taken back.
    bool tryTake();
    void release();
    bool isClear() const { return lockCount.load() == 0 && owner.load() == 0 && depth.load() == 0; }
};

// Recursive spin lock with a time-out; the job lock between the editing task's job thread and the pages.
class ZICriticalSectionChecked {
public:
    ZICriticalSectionChecked() = default;
    ~ZICriticalSectionChecked() { checkUnlocked(); }
    bool tryLock(int64_t timeoutMs);
    void unlock() { word_.release(); }
    // Teardown check: reports a lock still held or still counted.
    void checkUnlocked() const;

private:
    RecursiveLockWord word_;
};

// Admission counter: at most limit holders at once.
class CountingGate {
public:
    void init(int64_t limit);
    void acquire();
    void release() { AtomicAdd(&count_, -1); }
    void checkZero() const;
    int64_t count() const { return count_.load(); }

private:
    std::atomic<int64_t> count_{0};
    std::atomic<int64_t> limit_{0};
};

// Recursive lock whose waiters are served smallest key first.
class PriorityCriticalSection {
public:
    static constexpr int64_t kMaxKeys = 1024;

    PriorityCriticalSection() = default;
    ~PriorityCriticalSection();
    PriorityCriticalSection(const PriorityCriticalSection&) = delete;
    PriorityCriticalSection& operator=(const PriorityCriticalSection&) = delete;

    void lock(int64_t key, int64_t sleepMs);
    bool tryLock();
    void unlock() { word_.release(); }
    int64_t waitingCount();

private:
    bool appendKey(int64_t key);
    int64_t smallestKey();
    void removeKey(int64_t key);

    ZICriticalSection listLock_;
    RecursiveLockWord word_;
    int64_t keys_[kMaxKeys] = {};
    int64_t keyCount_ = 0;
};
