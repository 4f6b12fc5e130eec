// The seam of the tests' copy of the filter module: a system at its limits, from one request on.
//   ZC_REFUSE_MEMORY_FROM=N   the Nth block the module's allocator asks for, and every one after, is
//                             refused by every source (the host's functions, both heaps);
//   ZC_REFUSE_THREADS_FROM=N  the Nth new thread the module starts, and every one after, is refused;
//   ZC_REFUSE_PLATFORM_PLUGIN=1  the toolkit's platform plugin cannot be mapped, for lack of memory.
// Read when the module is loaded, before its first call installs the host's functions.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "app/AppContext.h"
#include "core/Allocator.h"
#include "plat/Heap.h"
#include "plat/Threading.h"

namespace {

std::atomic<int64_t> gMemoryFrom{0}, gMemoryAsked{0};
std::atomic<bool> gMemoryRefused{false};
std::atomic<int64_t> gThreadsFrom{0}, gThreadsAsked{0};

int64_t numberOf(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::strtoll(value, nullptr, 10) : 0;
}

// Every block is asked of the host's functions first: the count is taken there, and the heaps after
// them refuse once it was reached.
void* allocate(std::size_t bytes) {
    if (gMemoryAsked.fetch_add(1) + 1 >= gMemoryFrom.load()) {
        gMemoryRefused.store(true);
        return nullptr;
    }
    return std::malloc(bytes);
}

void release(void* block) {
    std::free(block);
}

bool heapRefuses(std::size_t) {
    return gMemoryRefused.load();
}

bool refusePlatformPlugin(const QString&, std::string& error) {
    error = "libQt5XcbQpa.so.5: failed to map segment from shared object";
    return false;
}

bool threadRefused() {
    return gThreadsAsked.fetch_add(1) + 1 >= gThreadsFrom.load();
}

struct Install {
    Install() {
        gMemoryFrom.store(numberOf("ZC_REFUSE_MEMORY_FROM"));
        gThreadsFrom.store(numberOf("ZC_REFUSE_THREADS_FROM"));
        if (gMemoryFrom.load() > 0) {
            installHostAllocator(&allocate, &release);
            plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, &heapRefuses);
            plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, &heapRefuses);
        }
        if (gThreadsFrom.load() > 0) plat::setThreadStartFailureHook(&threadRefused);
        if (numberOf("ZC_REFUSE_PLATFORM_PLUGIN") > 0) platformPluginLoader = &refusePlatformPlugin;
    }
} gInstall;

} // namespace
