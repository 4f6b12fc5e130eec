#include "core/ZIThread.h"

#include <algorithm>
#include <new>

#include "core/ErrorReport.h"

namespace {

// Order 10: the worker threads outlive every ordinary singleton, which may still start jobs while it
// goes away, and die before the allocator's locks.
constinit ZIStatic<ZIThreadCache> gThreadCache{10, 0x5AC41A74};

std::atomic<bool> gThreadRefusalThrows{false};
std::atomic<uint64_t> gRefusedThreads{0};

} // namespace

ZIStatic<ZIThreadCache>& threadCache() {
    return gThreadCache;
}

void setThreadRefusalThrows(bool throws) {
    gThreadRefusalThrows.store(throws);
}

uint64_t refusedThreads() {
    return gRefusedThreads.load();
}

ThreadListChoice chooseThreadList(const ProcessorTopology& topo, int64_t groupIndex,
                                  int64_t processorNumber) {
    const int64_t count = std::min<int64_t>(topo.groupCount, ProcessorTopology::kMaxGroups);
    if (count <= 1 || topo.setGroupAffinity == nullptr) return {};

    if (groupIndex != -1) {
        if (groupIndex < 0 || groupIndex >= count) return {};
        for (int64_t i = groupIndex; i < count; ++i) {
            int64_t g = (topo.homeGroup + i) % count;
            if (topo.groupProcessors[g] > 0) return {g, g};
        }
        return {};
    }

    if (processorNumber != -1) {
        int64_t first = 0;
        for (int64_t i = 0; i < count; ++i) {
            int64_t g = (topo.homeGroup + i) % count;
            if (processorNumber >= first && processorNumber < first + topo.groupProcessors[g]) return {g, g};
            first += topo.groupProcessors[g];
        }
    }
    return {};
}

CachedThread* ZIThreadCache::acquireThread(int64_t groupIndex, int64_t processorNumber) {
    ZICriticalSectionGuard guard(lock_);
    const ProcessorTopology& topo = topology_ ? *topology_ : processorTopology();
    ThreadListChoice choice = chooseThreadList(topo, groupIndex, processorNumber);
    auto& list = lists_[choice.list];

    CachedThread* record = nullptr;
    for (auto& r : list) {
        if (r->busy.load() == 0) {
            record = r.get();
            break;
        }
    }

    if (record == nullptr) {
        auto fresh = std::make_unique<CachedThread>();
        if (!fresh->thread.start(&ZIThreadCache::threadProc, fresh.get(), kStackReservation)) {
            if (gThreadRefusalThrows.load()) {
                gRefusedThreads.fetch_add(1);
                throw ThreadRefusal();
            }
            FatalStop("_beginthreadex error", 0x3F5A21DE, 0);
        }
        record = fresh.get();
        list.push_back(std::move(fresh));
        total_ += 1;
        // The thread's id, needed for its affinity and priority, is known once it runs.
        while (record->thread.id() == 0) SleepYield();
        if (choice.affinityGroup != -1 && choice.affinityGroup != topo.homeGroup) {
            plat::GroupAffinity affinity{static_cast<uint16_t>(choice.affinityGroup),
                                         topo.groupMask[choice.affinityGroup]};
            topo.setGroupAffinity(record->thread.id(), affinity);
            record->affinityGroup = choice.affinityGroup;
        }
    }

    record->busy.store(1);
    // The first start must not wait for a run that never happened.
    record->doneEvent.signal();
    return record;
}

int64_t ZIThreadCache::total() {
    ZICriticalSectionGuard guard(lock_);
    return total_;
}

unsigned ZIThreadCache::threadProc(void* arg) {
    auto* record = static_cast<CachedThread*>(arg);
    for (;;) {
        record->startEvent.wait();
        if (record->quit.load()) break;
        if (ZIThread* owner = record->owner.load()) owner->run();
        record->doneEvent.signal();
    }
    record->doneEvent.signal();
    return 0;
}

ZIThreadCache::~ZIThreadCache() {
    std::vector<std::unique_ptr<CachedThread>> records;
    {
        ZICriticalSectionGuard guard(lock_);
        for (auto& list : lists_) {
            for (auto& r : list) {
                r->quit.store(1);
                // An idle or held thread sleeps on startEvent; one in a run finds the signal when it ends.
                r->startEvent.signal();
                records.push_back(std::move(r));
            }
            list.clear();
        }
    }
    // Joining waits for every thread, however many there are, and guarantees that each has ended before
    // its record is freed. Outside the lock, so that a run that is just ending can still take it.
    for (auto& r : records) r->thread.join();
}

ZIThread::ZIThread(int64_t groupIndex, int64_t processorNumber)
    : thread_(threadCache()->acquireThread(groupIndex, processorNumber)) {
    thread_->owner.store(this);
    plat::setThreadPriority(thread_->thread.id(), plat::currentThreadPriority());
}

ZIThread::~ZIThread() {
    thread_->busy.store(0);
}

void ZIThread::start() {
    thread_->doneEvent.wait();
    thread_->startEvent.signal();
}

void ZIThread::wait() {
    thread_->doneEvent.wait();
}

void ZIThread::deleteThread(unsigned flag) {
    if (flag & 1)
        delete this;
    else
        this->~ZIThread();
}
