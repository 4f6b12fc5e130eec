/*
 * Polling locks over a shared RecursiveLockWord: a taker wins only when its atomic add finds the
 * count at zero, and otherwise takes the add back. The holder re-enters by bumping depth.
 * PriorityCriticalSection keeps a key list under an operating system critical section, so that
 * only the waiter with the smallest key tries the word.
 */
#include "core/Locks.h"

#include <limits>

#include "core/ErrorReport.h"
#include "core/PreciseTimer.h"

bool RecursiveLockWord::tryTake() {
    for (;;) {
        // Zero before the add means the word was free; owner is stored only after the count is
        // taken.
        if (AtomicAdd(&lockCount, 1) == 0) {
            owner.store(CurrentThreadId(), std::memory_order_release);
            return true;
        }
        AtomicAdd(&lockCount, -1);
        if (lockCount.load() != 0) return false; // contended
        // The holder released in between: try again at once.
    }
}

void RecursiveLockWord::release() {
    // A re-entered lock drops one depth level and keeps owner and count; locking twice needs two
    // releases, the second one freeing the word.
    if (depth.load(std::memory_order_relaxed) > 0) {
        depth.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    owner.store(0, std::memory_order_release);
    AtomicAdd(&lockCount, -1);
}

bool ZICriticalSectionChecked::tryLock(int64_t timeoutMs) {
    // Re-entry by the holder never waits, so the time-out does not apply.
    if (word_.heldByCaller()) {
        word_.depth.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    PreciseTimer timer;
    for (;;) {
        if (word_.tryTake()) return true;
        if (timeoutMs == 0) return false;
        // The timer starts before the first attempt, so timeoutMs bounds the whole wait rather
        // than each poll; a zero time-out gives a single attempt.
        while (word_.lockCount.load() != 0) {
            if (timer.elapsedMs() > timeoutMs) return false;
            SleepYield();
        }
    }
}

void ZICriticalSectionChecked::checkUnlocked() const {
    if (!word_.isClear()) ShowErrorBox("Zephra Video", "Error: 9AB770", nullptr, 0, 0, 0);
}

void CountingGate::init(int64_t limit) {
    limit_.store(limit);
    count_.store(0);
}

void CountingGate::acquire() {
    for (;;) {
        // With limit 2 and count 2, the add returns 2, which is not below the limit, so the place
        // is returned and the caller polls.
        if (AtomicAdd(&count_, 1) < limit_.load()) return;
        AtomicAdd(&count_, -1);
        while (count_.load() >= limit_.load()) SleepYield();
    }
}

void CountingGate::checkZero() const {
    if (count_.load() != 0) ShowErrorBox("Zephra Video", "Error: FD9AE1", nullptr, 0, 0, 0);
}

PriorityCriticalSection::~PriorityCriticalSection() {
    if (!word_.isClear()) ShowErrorBox("Zephra Video", "Error: 9AB770", nullptr, 0, 0, 0);
}

bool PriorityCriticalSection::appendKey(int64_t key) {
    ZICriticalSectionGuard guard(listLock_);
    // A waiter beyond the list's capacity gets no slot yet and waits until one frees.
    if (keyCount_ >= kMaxKeys) return false;
    keys_[keyCount_++] = key;
    // The report fires as the list becomes full, but this waiter is still admitted.
    if (keyCount_ == kMaxKeys) ShowErrorBox("Zephra Video", "CS priority list overflow!", nullptr, 0, 0, 0);
    return true;
}

int64_t PriorityCriticalSection::smallestKey() {
    ZICriticalSectionGuard guard(listLock_);
    // With no waiters this gives the int64 maximum.
    int64_t smallest = std::numeric_limits<int64_t>::max();
    for (int64_t i = 0; i < keyCount_; ++i)
        if (keys_[i] < smallest) smallest = keys_[i];
    return smallest;
}

void PriorityCriticalSection::removeKey(int64_t key) {
    ZICriticalSectionGuard guard(listLock_);
    // Only the first equal key is removed, so waiters sharing a key each remove one entry.
    for (int64_t i = 0; i < keyCount_; ++i) {
        if (keys_[i] != key) continue;
        for (int64_t j = i + 1; j < keyCount_; ++j) keys_[j - 1] = keys_[j];
        --keyCount_;
        return;
    }
}

int64_t PriorityCriticalSection::waitingCount() {
    ZICriticalSectionGuard guard(listLock_);
    return keyCount_;
}

void PriorityCriticalSection::lock(int64_t key, int64_t sleepMs) {
    if (word_.heldByCaller()) {
        word_.depth.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    auto pause = [sleepMs] {
        if (sleepMs > 0)
            SleepMs(sleepMs);
        else
            SleepYield();
    };
    while (!appendKey(key)) pause();
    for (;;) {
        // Waiters with equal smallest keys compete through tryTake.
        if (smallestKey() == key && word_.tryTake()) break;
        pause();
    }
    removeKey(key);
}

bool PriorityCriticalSection::tryLock() {
    if (word_.heldByCaller()) {
        word_.depth.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // No key is queued here, so this can take the word ahead of waiting lock callers.
    return word_.tryTake();
}
