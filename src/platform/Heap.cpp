#include "plat/Heap.h"

#include <atomic>
#include <cstdlib>

namespace plat {
namespace {

std::atomic<AllocFailureHook> gHooks[2]{nullptr, nullptr};

bool mustFail(MemorySource source, std::size_t bytes) {
    AllocFailureHook hook = gHooks[static_cast<int>(source)].load();
    return hook && hook(bytes);
}

} // namespace

void* runtimeHeapAlloc(std::size_t bytes) {
    return mustFail(MemorySource::RuntimeHeap, bytes) ? nullptr : std::malloc(bytes);
}

void runtimeHeapFree(void* p) { std::free(p); }

// The global heap is the C heap as well; keeping it a separate source lets each fail on its own.
void* globalHeapAlloc(std::size_t bytes) {
    return mustFail(MemorySource::GlobalHeap, bytes) ? nullptr : std::malloc(bytes);
}

void globalHeapFree(void* p) { std::free(p); }

void setAllocFailureHook(MemorySource source, AllocFailureHook hook) {
    gHooks[static_cast<int>(source)].store(hook);
}

} // namespace plat
