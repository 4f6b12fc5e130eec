#include "core/ZIStatic.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "core/ErrorReport.h"

namespace {

// The manager's state is constant-initialised, so it is usable before any dynamic initialiser.
constinit std::recursive_mutex gLock;
constinit std::atomic<bool> gInitialised{false};
constinit BaseZIStatic* gTable[ZIStaticManager::kMaxStatics] = {};
constinit int64_t gCount = 0;

// The first of the system's own initialisers.
struct ManagerInit {
    ManagerInit() { ZIStaticManager::init(); }
};
__attribute__((init_priority(101))) ManagerInit gManagerInit;

} // namespace

void ZIStaticManager::init() {
    if (gInitialised.exchange(true)) return;
    gCount = 0;
    std::atexit(&ZIStaticManager::destroyAll);
}

void ZIStaticManager::ensureCreated(BaseZIStatic& s) {
    if (!gInitialised.load()) {
        // After destroyAll the manager is gone, but a static it destroyed still reports as destroyed.
        if (s.state_.load(std::memory_order_acquire) == BaseZIStatic::kDestroyed)
            FatalStop("Global object already destroyed", 0x59E19A10, s.id());
        FatalStop("ZIStaticManager not initialized", 0x8470E193, s.id());
    }
    std::lock_guard lock(gLock);
    int32_t state = s.state_.load(std::memory_order_acquire);
    if (state == BaseZIStatic::kDestroyed) FatalStop("Global object already destroyed", 0x59E19A10, s.id());
    if (state == BaseZIStatic::kNotCreated) {
        if (s.order() == 0) FatalStop("ZIStatic not initialized", 0x31A46B14, s.id());
        s.create();
        if (gCount >= kMaxStatics) FatalStop("numStaticsF out of range", 0x5501F2A1, s.id());
        gTable[gCount++] = &s;
        s.state_.store(BaseZIStatic::kCreated, std::memory_order_release);
    }
}

void ZIStaticManager::destroyAll() {
    {
        std::lock_guard lock(gLock);
        if (gCount > 0) std::sort(gTable, gTable + gCount, &ZIStaticManager::orderLess);
    }
    for (;;) {
        std::lock_guard lock(gLock);
        if (gCount == 0) break;
        BaseZIStatic* s = gTable[gCount - 1];
        int32_t state = s->state_.load(std::memory_order_acquire);
        if (state == BaseZIStatic::kDestroyed) {
            ShowErrorBox("Assertion failed!", "Global object already destroyed", nullptr, 0, 0x51A49EC1,
                         s->id());
        } else if (state == BaseZIStatic::kCreated) {
            s->destroy();
            s->state_.store(BaseZIStatic::kDestroyed, std::memory_order_release);
        }
        // A destroy may have created a further static at the end of the table; drop this entry only.
        for (int64_t i = 0; i < gCount; ++i) {
            if (gTable[i] != s) continue;
            for (int64_t j = i + 1; j < gCount; ++j) gTable[j - 1] = gTable[j];
            gTable[--gCount] = nullptr;
            break;
        }
    }
    // The manager is gone: nothing may be created any more.
    gInitialised.store(false);
}

int64_t ZIStaticManager::createdCount() {
    std::lock_guard lock(gLock);
    return gCount;
}
