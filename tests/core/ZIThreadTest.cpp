/*
 * Tests ZIThread objects backed by a thread cache: across rounds the cache hands back the same
 * system threads, a second start waits for the running one, workers run in parallel, and a reused
 * thread takes the priority of the thread that starts it. Other cases check that deleteThread
 * releases its storage only on request and that a thread refused by the system stops the process
 * or throws ThreadRefusal. They also check how chooseThreadList maps group and processor requests
 * to a cache list and affinity group, and that cached threads end at exit after ZIStatic
 * singletons. FnThread turns any callable into a run body; fake topologies route affinity calls to
 * a recorder.
 */
#include "core/ZIThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "core/ErrorReport.h"
#include "core/Locks.h"
#include "plat/Threading.h"

namespace {

// Runs a callable on its cached thread.
class FnThread : public ZIThread {
public:
    // Group and processor -1 mean that neither was requested; chooseThreadList maps that to list 0
    // with no affinity group.
    explicit FnThread(std::function<void()> fn, int64_t groupIndex = -1, int64_t processorNumber = -1)
        : ZIThread(groupIndex, processorNumber), fn_(std::move(fn)) {}
    void run() override { fn_(); }

private:
    std::function<void()> fn_;
};

TEST(ZIThreadTest, SecondRoundReusesTheThreadsOfTheFirst) {
    // All eight objects stay alive until after every wait, so no two of them can hold the same
    // cached thread.
    auto round = [] {
        std::mutex mutex;
        std::set<uint64_t> ids;
        std::vector<std::unique_ptr<FnThread>> held;
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<FnThread>([&] {
                std::lock_guard lock(mutex);
                ids.insert(CurrentThreadId());
            }));
        }
        for (auto& t : held) t->start();
        for (auto& t : held) t->wait();
        return ids;
    };

    // The cache is shared with other tests and may already hold idle threads, so only its growth
    // is checked, at most 8.
    const int64_t before = threadCache()->total();
    std::set<uint64_t> first = round();
    const int64_t afterFirst = threadCache()->total();
    std::set<uint64_t> second = round();

    EXPECT_EQ(first.size(), 8u); // eight held at once: eight distinct threads
    EXPECT_LE(afterFirst - before, 8);
    EXPECT_EQ(threadCache()->total(), afterFirst);
    EXPECT_EQ(second, first);
}

// Start is called again while the first run sleeps; firstDone being true right after that call
// shows the second start returned only after the first run ended.
TEST(ZIThreadTest, SecondStartWaitsForTheFirstRun) {
    std::atomic<int> runs{0};
    std::atomic<bool> firstDone{false};
    bool secondSawFirstDone = false;
    FnThread t([&] {
        if (++runs == 1) {
            SleepMs(50); // a start that did not wait would signal while this run is still going
            firstDone = true;
        } else {
            secondSawFirstDone = firstDone.load();
        }
    });

    t.start();
    t.start();
    EXPECT_TRUE(firstDone.load());
    t.wait();
    EXPECT_EQ(runs.load(), 2);
    EXPECT_TRUE(secondSawFirstDone);
}

TEST(ZIThreadTest, WorkersRunConcurrently) {
    constexpr int kWorkers = 4;
    std::atomic<int> arrived{0};
    std::atomic<int> sawAll{0};
    // Each worker waits until all four have arrived, so every worker counts itself in sawAll only
    // if all four ran at the same time.
    auto body = [&] {
        ++arrived;
        // Bounded, so that a cache that ran the workers one after another fails instead of hanging.
        for (int i = 0; i < 10000 && arrived.load() < kWorkers; ++i) SleepMs(1);
        if (arrived.load() == kWorkers) ++sawAll;
    };
    std::vector<std::unique_ptr<FnThread>> held;
    for (int i = 0; i < kWorkers; ++i) held.push_back(std::make_unique<FnThread>(body));
    for (auto& t : held) t->start();
    for (auto& t : held) t->wait();
    EXPECT_EQ(sawAll.load(), kWorkers);
}

TEST(ZIThreadTest, ReusedThreadTakesTheCreatorsPriority) {
    const int base = plat::currentThreadPriority();
    // Lowering the priority by one needs a level below base; at -2 or lower the test gives up.
    if (base <= -2) GTEST_SKIP() << "already at the lowest priority";
    // Leave an idle thread of normal priority in the cache: a new thread would inherit the lowered
    // priority from its creator and hide a missing copy.
    {
        FnThread warm([] {});
    }

    int creatorPriority = 0;
    int workerPriority = 0;
    // A separate thread lowers its own priority and then starts the worker, so the worker's
    // priority can be compared with its starter's.
    std::thread creator([&] {
        plat::setThreadPriority(CurrentThreadId(), base - 1);
        creatorPriority = plat::currentThreadPriority();
        FnThread t([&] { workerPriority = plat::currentThreadPriority(); });
        t.start();
        t.wait();
    });
    creator.join();
    ASSERT_EQ(creatorPriority, base - 1);
    EXPECT_EQ(workerPriority, base - 1);
}

// Counts destructor runs and operator delete calls apart, to tell destroying from freeing; the
// class's own placement new allows construction in caller storage.
struct CountedThread : ZIThread {
    static inline int destroyed = 0;
    static inline int freed = 0;
    CountedThread() : ZIThread(-1, -1) {}
    ~CountedThread() override { ++destroyed; }
    void run() override {}
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void* operator new(std::size_t, void* where) { return where; }
    static void operator delete(void* p) {
        ++freed;
        ::operator delete(p);
    }
};

// deleteThread(1) destroys and frees, deleteThread(0) only destroys, for objects in storage the
// caller owns; both hand the cache record back, with busy 0.
TEST(ZIThreadTest, DeleteThreadFreesOnlyWhenAsked) {
    CountedThread::destroyed = CountedThread::freed = 0;

    auto* onHeap = new CountedThread;
    // Taken before the delete, because the object cannot be asked afterwards.
    CachedThread* record = onHeap->cachedThread();
    onHeap->deleteThread(1);
    EXPECT_EQ(CountedThread::destroyed, 1);
    EXPECT_EQ(CountedThread::freed, 1);
    EXPECT_EQ(record->busy.load(), 0);

    alignas(CountedThread) unsigned char storage[sizeof(CountedThread)];
    auto* inPlace = new (storage) CountedThread;
    record = inPlace->cachedThread();
    inPlace->deleteThread(0);
    EXPECT_EQ(CountedThread::destroyed, 2);
    EXPECT_EQ(CountedThread::freed, 1);
    EXPECT_EQ(record->busy.load(), 0);
}

// Records the group-affinity calls of a fake topology.
std::mutex gAffinityMutex;
std::vector<std::pair<uint64_t, plat::GroupAffinity>> gAffinityCalls;
// Guarded by a mutex because the cache may call it from any thread; it always reports success.
bool recordAffinity(uint64_t threadId, const plat::GroupAffinity& affinity) {
    std::lock_guard lock(gAffinityMutex);
    gAffinityCalls.emplace_back(threadId, affinity);
    return true;
}

// Masks follow the same rule as the processor report helper: 64 or more processors set every bit.
ProcessorTopology makeTopology(std::vector<int64_t> processors, uint16_t home) {
    ProcessorTopology t;
    t.groupCount = static_cast<int64_t>(processors.size());
    for (size_t g = 0; g < processors.size(); ++g) {
        t.groupProcessors[g] = processors[g];
        t.groupMask[g] = processors[g] >= 64 ? ~uint64_t{0} : (uint64_t{1} << processors[g]) - 1;
    }
    t.homeGroup = home;
    t.setGroupAffinity = &recordAffinity;
    return t;
}

// The hook makes every thread start fail; by default that ends the process, so the call runs in a
// child under EXPECT_EXIT.
TEST(ZIThreadTest, AThreadTheSystemRefusesIsAFatalStop) {
    EXPECT_EXIT(
        {
            plat::setThreadStartFailureHook([] { return true; });
            ZIThreadCache cache;
            cache.acquireThread(-1, -1);
        },
        testing::ExitedWithCode(kFatalStopExitCode), "Error: _beginthreadex error\nID1: 0x3F5A21DE\n");
}

TEST(ZIThreadTest, AThreadTheSystemRefusesIsABadAllocWhereTheProgramAsks) {
    // Undoes both settings on any exit from the test, so later tests get real threads and the
    // fatal default.
    struct Restore {
        ~Restore() {
            setThreadRefusalThrows(false);
            plat::setThreadStartFailureHook(nullptr);
        }
    } restore;
    setThreadRefusalThrows(true);
    plat::setThreadStartFailureHook([] { return true; });
    ZIThreadCache cache;
    const uint64_t refusedBefore = refusedThreads();
    // Of its own type, and a kind of shortage of memory for callers that know only that.
    EXPECT_THROW(cache.acquireThread(-1, -1), ThreadRefusal);
    EXPECT_THROW(cache.acquireThread(-1, -1), std::bad_alloc);
    EXPECT_EQ(refusedThreads(), refusedBefore + 2);
    // Refused starts leave no thread in the cache.
    EXPECT_EQ(cache.total(), 0);
    // The cache is whole: once the system gives threads again, it hands one out.
    plat::setThreadStartFailureHook(nullptr);
    CachedThread* record = cache.acquireThread(-1, -1);
    EXPECT_EQ(cache.total(), 1);
    // Hands the record back, as finishing a run would.
    record->busy.store(0);
}

// With home group 1 of 32 processors, processor numbers count through the home group first (0..31)
// and then through group 0 (32..95); 96 lies beyond all groups. Group indexes are also counted
// from the home group, and empty groups are skipped. With a single group, or without an affinity
// call, every request gets list 0 with no affinity group.
TEST(ZIThreadTest, ChooseThreadList) {
    const ProcessorTopology twoGroups = makeTopology({64, 32}, 1);
    ProcessorTopology noAffinityCall = twoGroups;
    noAffinityCall.setGroupAffinity = nullptr;
    const ProcessorTopology oneGroup = makeTopology({16}, 0);
    const ProcessorTopology middleEmpty = makeTopology({16, 0, 16}, 0);
    const ProcessorTopology lastEmpty = makeTopology({16, 16, 0}, 0);

    struct Case {
        const ProcessorTopology* topo;
        int64_t groupIndex;
        int64_t processorNumber;
        ThreadListChoice expected;
    };
    const Case cases[] = {
        {&twoGroups, -1, -1, {0, -1}},
        {&twoGroups, -1, 0, {1, 1}}, // numbering starts at the home group
        {&twoGroups, -1, 31, {1, 1}},
        {&twoGroups, -1, 32, {0, 0}},
        {&twoGroups, -1, 95, {0, 0}},
        {&twoGroups, -1, 96, {0, -1}}, // beyond all groups
        {&twoGroups, 0, -1, {1, 1}},   // group indexes count from the home group too
        {&twoGroups, 1, -1, {0, 0}},
        {&twoGroups, 1, 5, {0, 0}}, // a named group wins over a processor
                                    // number
        {&twoGroups, 2, -1, {0, -1}},
        {&middleEmpty, 1, -1, {2, 2}}, // an empty group is passed over
        {&lastEmpty, 2, -1, {0, -1}},
        {&oneGroup, -1, 5, {0, -1}},
        {&oneGroup, 0, -1, {0, -1}},
        {&noAffinityCall, -1, 40, {0, -1}},
        {&noAffinityCall, 1, -1, {0, -1}},
    };
    for (const Case& c : cases) {
        ThreadListChoice got = chooseThreadList(*c.topo, c.groupIndex, c.processorNumber);
        EXPECT_EQ(got, c.expected) << "group " << c.groupIndex << " processor " << c.processorNumber
                                   << " -> list " << got.list << " affinity " << got.affinityGroup;
    }
}

TEST(ZIThreadTest, ThreadsOutsideTheHomeGroupGetThatGroupsMask) {
    const ProcessorTopology topo = makeTopology({64, 32}, 1);
    {
        std::lock_guard lock(gAffinityMutex);
        gAffinityCalls.clear();
    }
    ZIThreadCache cache(&topo);

    // Processor 40 lies past the 32 of home group 1, so the thread goes to group 0 and is given
    // that group's full mask through the recorder; processor 5 falls in the home group and makes
    // no call.
    CachedThread* inGroup0 = cache.acquireThread(-1, 40);
    EXPECT_EQ(inGroup0->affinityGroup, 0);
    CachedThread* inHome = cache.acquireThread(-1, 5);
    EXPECT_EQ(inHome->affinityGroup, -1);
    {
        std::lock_guard lock(gAffinityMutex);
        ASSERT_EQ(gAffinityCalls.size(), 1u);
        EXPECT_EQ(gAffinityCalls[0].first, inGroup0->thread.id());
        EXPECT_EQ(gAffinityCalls[0].second.group, 0);
        EXPECT_EQ(gAffinityCalls[0].second.mask, ~uint64_t{0});
    }

    // List 0 also serves requests without a group; the reused thread keeps its affinity.
    inGroup0->busy.store(0);
    EXPECT_EQ(cache.acquireThread(-1, -1), inGroup0);
    EXPECT_EQ(inGroup0->affinityGroup, 0);
    EXPECT_EQ(cache.total(), 2);
    std::lock_guard lock(gAffinityMutex);
    EXPECT_EQ(gAffinityCalls.size(), 1u);
}

// Announces the end of a cached thread.
struct EndReporter {
    int runs = 0;
    // Its destructor runs when a thread that touched it ends, giving one line per cached thread.
    ~EndReporter() { std::fputs("thread ended\n", stderr); }
};
thread_local EndReporter tEndReporter;

// An ordinary singleton, destroyed before the cache at exit.
struct ExitMarker {
    ~ExitMarker() { std::fputs("marker\n", stderr); }
};
// Order 1000, destroyed in the exit pass of ZIStatic objects.
constinit ZIStatic<ExitMarker> gExitMarker{1000, 0x7E57A001};

// The expected output puts marker first, so all 70 cached threads end only after the ZIStatic
// objects are destroyed; held.clear() gives every thread back to the cache before exit.
TEST(ZIThreadTest, ExitEndsEveryCachedThreadAfterOrdinarySingletons) {
    // More than 64 held at once, so that more than one batch of waits would be needed.
    EXPECT_EXIT(
        {
            gExitMarker.get();
            std::vector<std::unique_ptr<FnThread>> held;
            for (int i = 0; i < 70; ++i)
                held.push_back(std::make_unique<FnThread>([] { tEndReporter.runs++; }));
            for (auto& t : held) t->start();
            for (auto& t : held) t->wait();
            held.clear();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "marker\n(thread ended\n){70}");
}

} // namespace
