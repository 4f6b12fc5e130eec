// Worker threads. Creating an operating-system thread per job would cost more than the job, so every
// ZIThread borrows a thread from the process-wide ZIThreadCache, which keeps the threads it created and
// hands idle ones out again, placed in the processor group the caller asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "core/Locks.h"
#include "core/ProcessorTopology.h"
#include "core/ZIStatic.h"
#include "plat/Threading.h"

class ZIThread;

// One cached operating-system thread.
struct CachedThread {
    plat::Thread thread;
    plat::AutoResetEvent startEvent; // signalled to start one run
    plat::AutoResetEvent doneEvent;  // signalled when the thread is ready and after each run
    std::atomic<ZIThread*> owner{nullptr};
    std::atomic<uint8_t> quit{0};
    std::atomic<uint8_t> busy{0}; // 1 while a ZIThread holds the record
    // The group whose affinity the thread was given when it was created; -1 when it kept the creator's.
    int64_t affinityGroup = -1;
};

// Where a thread for a request comes from: the cache list, and the group affinity a new thread gets.
struct ThreadListChoice {
    int64_t list = 0;
    int64_t affinityGroup = -1; // -1: none
    bool operator==(const ThreadListChoice&) const = default;
};

// Picks the list and the affinity group for (group index, processor number), each -1 for no preference.
// A named group wins over a processor number; processors are numbered group after group from the home group.
ThreadListChoice chooseThreadList(const ProcessorTopology& topo, int64_t groupIndex, int64_t processorNumber);

// Base of every worker thread. Calling order: construct; start one or more times; wait once; destroy.
class ZIThread {
public:
    // Takes a cached thread and gives it the calling thread's priority.
    ZIThread(int64_t groupIndex, int64_t processorNumber);
    // Hands the thread back to the cache; does not wait for a run still in progress.
    virtual ~ZIThread();
    ZIThread(const ZIThread&) = delete;
    ZIThread& operator=(const ZIThread&) = delete;

    // The work of one start, on the cached thread.
    virtual void run() = 0;

    // Waits until the previous run (if any) has ended, then starts the next one.
    void start();
    // Waits for the end of the last run.
    void wait();
    // Destroys the object; bit 0 of flag also frees it (clear it for objects that are not on the heap).
    void deleteThread(unsigned flag);

    CachedThread* cachedThread() const { return thread_; }

private:
    CachedThread* thread_;
};

class ZIThreadCache {
public:
    static constexpr std::size_t kStackReservation = 0x120000;

    // Places threads by the published processor topology.
    ZIThreadCache() = default;
    // Places threads by the given topology, which must outlive the cache.
    explicit ZIThreadCache(const ProcessorTopology* topology) : topology_(topology) {}
    // Tells every cached thread to quit and joins them all.
    ~ZIThreadCache();
    ZIThreadCache(const ZIThreadCache&) = delete;
    ZIThreadCache& operator=(const ZIThreadCache&) = delete;

    // An idle thread of the chosen list, or a new one; returned busy, with doneEvent signalled.
    CachedThread* acquireThread(int64_t groupIndex, int64_t processorNumber);
    // Threads created over the cache's life.
    int64_t total();

private:
    static unsigned threadProc(void* record);

    ZICriticalSection lock_;
    // One list per processor group; list 0 also takes the threads without a group. Records never move.
    std::vector<std::unique_ptr<CachedThread>> lists_[ProcessorTopology::kMaxGroups];
    int64_t total_ = 0;
    const ProcessorTopology* topology_ = nullptr;
};

// The process-wide cache, stopped at exit after the ordinary singletons and before the allocator's locks.
ZIStatic<ZIThreadCache>& threadCache();

// What a new thread that the system refuses (no memory for its stack, or a limit on threads) becomes in
// acquireThread: a fatal stop, unless a program that reports a shortage itself (no one is there to
// answer the stop's box) asked for a ThreadRefusal, which the engine's job starts pass on to their
// caller. The refusals are counted, so that such a program can tell a job that failed for want of a
// thread from one that failed for another reason. Process-wide; off by default.
void setThreadRefusalThrows(bool throws);
uint64_t refusedThreads();

// A thread the system refused. A kind of std::bad_alloc, as its stack is memory and a caller that only
// knows memory takes it for a shortage, and a type of its own, so that a message can say which.
class ThreadRefusal : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "the system refused a new thread"; }
};
