#include "FilterInstance.h"

#include <new>

#include "core/MemoryStack.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "imageio/ImageIO.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"

namespace {

// The key that goes before setup's and every render's: dispose waits only for the call inside.
constexpr int64_t kDisposeKey = INT64_MIN;

ZICriticalSection& tableLock() {
    static ZICriticalSection lock;
    return lock;
}
FilterInstance* gInstanceTable[kInstanceTableSize] = {};
std::atomic<int64_t> gLiveInstances{0};

// Under the table lock.
void clearEntriesOf(const FilterInstance* instance) {
    for (FilterInstance*& entry : gInstanceTable)
        if (entry == instance) entry = nullptr;
}

// The call leaves; the last one out of a disposed instance deletes it. Its lock is free by now: every
// caller that could still take it is counted in users.
void leaveInstance(FilterInstance* instance) {
    bool last;
    {
        ZICriticalSectionGuard guard(tableLock());
        last = --instance->users == 0 && instance->disposing.load(std::memory_order_relaxed);
        // A call that was inside during dispose may have put it back into the table.
        if (last) clearEntriesOf(instance);
    }
    if (last) delete instance;
}

bool standsInTable(const FilterInstance* instance) {
    for (FilterInstance* entry : gInstanceTable)
        if (entry == instance) return true;
    return false;
}

// Releases the instance's memory when its lock is free; false when a call is inside it.
bool releaseIfIdle(FilterInstance* instance) {
    if (!instance->lock.tryLock()) return false;
    instance->releaseFrameBuffers();
    instance->lock.unlock();
    return true;
}

} // namespace

FilterInstance::FilterInstance() {
    gLiveInstances.fetch_add(1, std::memory_order_relaxed);
    memoryStack = new GrowingMemoryStack();
    settings = new FilterSettings(DefaultFilterSettings);
    profile = new NoiseProfile();
    engine = new FilterEngine();
    engine->setProfile(profile);
    engine->setDefaultChannelParams(&kDefaultChannelParams);
    engine->setFilterSettings(settings);
    for (int i = 0; i < kWindowEntries; ++i) {
        windowA[i] = new Image();
        windowB[i] = new Image();
        windowTimesA[i] = windowTimesB[i] = kNoFrameTime;
    }
    output = new Image();
    for (ImageIO*& frame : captureFrames) frame = new ImageIO();
}

FilterInstance::~FilterInstance() {
    for (int i = 0; i < kWindowEntries; ++i) {
        delete windowA[i];
        delete windowB[i];
    }
    for (ImageIO* frame : captureFrames) delete frame;
    delete output;
    delete engine; // before the profile and settings it reads
    delete settings;
    delete profile;
    delete memoryStack;
    gLiveInstances.fetch_sub(1, std::memory_order_relaxed);
}

void FilterInstance::releaseFrameBuffers() {
    for (int i = 0; i < kWindowEntries; ++i) {
        windowA[i]->release();
        windowB[i]->release();
    }
    output->release();
    // Setup still needs the frames it captured.
    if (!captureMode)
        for (ImageIO* frame : captureFrames) frame->release();
    engine->releaseResources();
    memoryStack->freeAll();
}

FilterInstance* instanceOf(const HostVideoRecord& video) {
    HostMemoryHandle handle = video.instanceHandle;
    if (!handle || !*handle) return nullptr;
    return *static_cast<FilterInstance**>(*handle);
}

FilterInstance* createInstance(HostVideoRecord& video) {
    auto newHandle = hostSlot<HostNewHandleFn>(hostTable(video, kMemoryTable), hostslot::kMemNewHandle);
    HostMemoryHandle handle = newHandle ? newHandle(sizeof(FilterInstance*)) : nullptr;
    if (!handle || !*handle) return nullptr;
    const auto giveBack = [&] {
        if (auto dispose =
                hostSlot<HostDisposeHandleFn>(hostTable(video, kMemoryTable), hostslot::kMemDisposeHandle))
            dispose(handle);
    };
    FilterInstance* instance;
    try {
        instance = new (std::nothrow) FilterInstance();
    } catch (...) {
        // Memory its parts could not have (an unattended host's refusal is thrown): the handle goes back.
        giveBack();
        throw;
    }
    if (!instance) {
        giveBack();
        return nullptr;
    }
    *reinterpret_cast<FilterInstance**>(*handle) = instance;
    video.instanceHandle = handle;
    return instance;
}

InstanceUse::InstanceUse(const HostVideoRecord& video) {
    ZICriticalSectionGuard guard(tableLock());
    FilterInstance* instance = instanceOf(video);
    if (!instance) return;
    if (instance->disposing.load(std::memory_order_relaxed)) {
        refused_ = true;
        return;
    }
    ++instance->users;
    instance_ = instance;
}

InstanceUse::~InstanceUse() {
    if (instance_) leaveInstance(instance_);
}

void InstanceUse::adopt(FilterInstance* instance) {
    if (instance_ || !instance) return;
    ZICriticalSectionGuard guard(tableLock());
    ++instance->users;
    instance_ = instance;
}

int64_t liveInstanceCount() {
    return gLiveInstances.load(std::memory_order_relaxed);
}

int32_t filterDispose(HostVideoRecord& video) {
    FilterInstance* instance;
    HostMemoryHandle handle;
    {
        ZICriticalSectionGuard guard(tableLock());
        instance = instanceOf(video);
        if (!instance) return kHostOk;
        // The record lets go of the handle at once, under the lock: another dispose of the same record
        // finds nothing, and only the first dispose of an instance gives its handle back.
        handle = video.instanceHandle;
        video.instanceHandle = nullptr;
        if (instance->disposing.load(std::memory_order_relaxed)) return kHostOk;
        instance->disposing.store(1, std::memory_order_release);
        ++instance->users;
        clearEntriesOf(instance);
    }
    // The call inside finishes before dispose returns (the host may then free what that call reads);
    // the calls queued behind it see the mark once they get the lock and pass their frames through.
    instance->lock.lock(kDisposeKey, 1);
    instance->lock.unlock();
    // The handle ends before the instance: a call that still reaches the instance through it, until the
    // host has taken it back, finds the mark and passes its frame through.
    if (video.hostSuites) {
        if (auto dispose =
                hostSlot<HostDisposeHandleFn>(hostTable(video, kMemoryTable), hostslot::kMemDisposeHandle))
            dispose(handle);
    }
    // The last one out (this call, or a call still queued) deletes the instance.
    leaveInstance(instance);
    return kHostOk;
}

void clearInstanceTable() {
    ZICriticalSectionGuard guard(tableLock());
    for (FilterInstance*& entry : gInstanceTable) entry = nullptr;
}

void touchInstance(FilterInstance* instance) {
    ZICriticalSectionGuard guard(tableLock());
    FilterInstance* outgoing = gInstanceTable[kInstanceTableSize - 1];
    for (int i = kInstanceTableSize - 1; i > 0; --i) gInstanceTable[i] = gInstanceTable[i - 1];
    gInstanceTable[0] = instance;
    // Only tries the instance's lock: the table lock is never held while waiting for an instance.
    if (outgoing && !standsInTable(outgoing)) releaseIfIdle(outgoing);
}

void releaseOtherInstances(FilterInstance* instance) {
    ZICriticalSectionGuard guard(tableLock());
    for (int i = kInstanceTableSize - 1; i >= 0; --i) {
        FilterInstance* entry = gInstanceTable[i];
        if (entry && entry != instance && releaseIfIdle(entry)) gInstanceTable[i] = nullptr;
    }
}

void removeInstance(FilterInstance* instance) {
    ZICriticalSectionGuard guard(tableLock());
    clearEntriesOf(instance);
}

void instanceTableSnapshot(FilterInstance* out[kInstanceTableSize]) {
    ZICriticalSectionGuard guard(tableLock());
    for (int i = 0; i < kInstanceTableSize; ++i) out[i] = gInstanceTable[i];
}
