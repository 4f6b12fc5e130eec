/*
 * Hands out memory blocks from three sources in turn: the host's installed allocator, the runtime
 * heap for requests under its limit, and the global heap. Each block is 32-byte aligned, with a
 * header reached through blockHeaderOf that records the source, the size, the raw pointer and two
 * pin flags; Free reads that header to give the memory back the same way. MallocPageLocked moves
 * the block onto a page boundary and pins it with the CUDA and OpenCL interfaces while each one's
 * running total stays under its cap. On failure a request either returns null for the quiet tag,
 * throws bad_alloc when throwing is switched on, or shows a box and retries.
 */
#include "core/Allocator.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "core/ErrorReport.h"
#include "core/GPUApi.h"
#include "core/Locks.h"
#include "core/ZIStatic.h"
#include "plat/Heap.h"
#include "plat/MessageBox.h"
#include "plat/Threading.h"

namespace {

// Order 5: they outlive every other singleton at exit, since blocks are freed until the very end.
constinit ZIStatic<ZICriticalSection> gHostAllocatorLock{5, 0x5801A941};
constinit ZIStatic<ZICriticalSection> gRuntimeHeapLock{5, 0x56A01141};
constinit ZIStatic<ZICriticalSection> gPinningLock{5, 0x30CB9A13};

// The host's functions: release is stored before allocate, so whoever sees allocate sees release too.
constinit std::atomic<HostAllocateFunction> gHostAllocate{nullptr};
constinit std::atomic<HostReleaseFunction> gHostRelease{nullptr};

constinit std::atomic<bool> gAllocationFailureThrows{false};
constinit std::atomic<uint64_t> gRefusedAllocations{0};

constexpr int64_t kUnlimited = std::numeric_limits<int64_t>::max();
constinit std::atomic<int64_t> gPinnedTotal[2]{0, 0};
constinit std::atomic<int64_t> gPinningCap[2]{kUnlimited, kUnlimited};

// The two locks the allocator needs from the start are set up at load.
struct LoadTimeSetUp {
    // Calling get here creates both locks while the program loads, before any allocation can need
    // them.
    LoadTimeSetUp() {
        gHostAllocatorLock.get();
        gRuntimeHeapLock.get();
    }
} gLoadTimeSetUp;

constexpr const char* kOutOfMemoryFormat =
    "Zephra Video (64 bit) cannot get free memory block from the operating system (or plug-in host).\n"
    "(%i-byte memory block is requested from: %x)\n\nPlease make more memory available for application and "
    "retry.";

GPUApi* apiObject(int api) {
    // An api of 1 picks OpenCL; any other value picks CUDA.
    return (api == 1 ? openclApi : cudaApi).load(std::memory_order_acquire);
}

// One round over the three sources; null when all failed.
void* tryAllSources(int64_t size, int32_t* kind) {
    // Sizes just below zero would wrap to a tiny request; no source can serve them.
    const uint64_t usize = static_cast<uint64_t>(size);
    if (usize > std::numeric_limits<std::size_t>::max() - kMallocOverhead) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(usize) + kMallocOverhead;

    // The host's allocator is tried first, under its own lock; a null result falls through to the
    // heaps.
    if (HostAllocateFunction allocate = gHostAllocate.load(std::memory_order_acquire)) {
        void* raw;
        {
            ZICriticalSectionGuard guard(*gHostAllocatorLock);
            raw = allocate(bytes);
        }
        if (raw) {
            *kind = kBlockHost;
            return raw;
        }
    }
    // The runtime heap is tried only for requests under kRuntimeHeapLimit; larger ones go straight
    // to the global heap.
    if (usize < kRuntimeHeapLimit) {
        void* raw;
        {
            ZICriticalSectionGuard guard(*gRuntimeHeapLock);
            raw = plat::runtimeHeapAlloc(bytes);
        }
        if (raw) {
            *kind = kBlockRuntimeHeap;
            return raw;
        }
    }
    if (void* raw = plat::globalHeapAlloc(bytes)) {
        *kind = kBlockGlobalHeap;
        return raw;
    }
    return nullptr;
}

// Pins block s with interface api when the interface exists and its cap allows; caller holds the lock.
void tryPin(int api, void* s, int64_t size, uint64_t pinLength) {
    GPUApi* object = apiObject(api);
    if (!object) return;
    const int64_t total = gPinnedTotal[api].load();
    const int64_t cap = gPinningCap[api].load();
    // The sum is compared as unsigned, so with the cap at kUnlimited any realistic total passes.
    if (!(static_cast<uint64_t>(total) + static_cast<uint64_t>(size) < static_cast<uint64_t>(cap))) return;
    if (!object->pinMemory(s, pinLength)) return;
    BlockHeader* header = blockHeaderOf(s);
    (api == 1 ? header->pinnedOpenCL : header->pinnedCUDA) = 1;
    // The total grows by the header's size, which is the enlarged request passed to Malloc, not
    // the size the caller asked for.
    AtomicAdd(&gPinnedTotal[api], header->size);
}

void unpinIfPinned(int api, void* p) {
    BlockHeader* header = blockHeaderOf(p);
    uint8_t& flag = api == 1 ? header->pinnedOpenCL : header->pinnedCUDA;
    if (!flag) return;
    GPUApi* object = apiObject(api);
    if (!object) return;
    object->unpinMemory(p);
    // Clearing the flag and subtracting the same header size undoes exactly what tryPin added.
    flag = 0;
    AtomicAdd(&gPinnedTotal[api], -header->size);
}

} // namespace

void setAllocationFailureThrows(bool throws) {
    gAllocationFailureThrows.store(throws);
}

bool allocationFailureThrows() {
    return gAllocationFailureThrows.load();
}

// The bare throw rethrows the exception being handled, so this must be called inside a catch
// block. It gives true only for bad_alloc while throwing mode is on.
bool shortageReportedByProgram() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return allocationFailureThrows();
    } catch (...) {
        return false;
    }
}

uint64_t refusedAllocations() {
    return gRefusedAllocations.load();
}

void* Malloc(int64_t size, uint32_t tag) {
    for (;;) {
        int32_t kind = 0;
        if (void* raw = tryAllSources(size, &kind)) {
            const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
            // Rounding r + 55 down to a multiple of 32 leaves 24 to 55 bytes below p. For example,
            // raw 1000 gives p 1024, and raw 1001 gives 1056.
            void* p = reinterpret_cast<void*>((r + 55) & ~uintptr_t{31});
            BlockHeader* header = blockHeaderOf(p);
            header->kind = kind;
            header->pinnedCUDA = 0;
            header->pinnedOpenCL = 0;
            header->size = size;
            header->rawPointer = raw;
            return p;
        }
        // The quiet tag gives null at once, with no box and no count in refusedAllocations.
        if (tag == kQuietFailureTag) return nullptr;
        if (gAllocationFailureThrows.load()) {
            gRefusedAllocations.fetch_add(1);
            throw std::bad_alloc();
        }

        char text[256];
        // The size is cut to 32 bits for %i, so requests of 4 GiB or more print a wrapped number.
        std::snprintf(text, sizeof text, kOutOfMemoryFormat, static_cast<int>(static_cast<uint32_t>(size)),
                      tag);
        const int answer = ShowErrorBox("Error!", text, "Malloc", 280, 0, 0);
        // Only a box that someone dismissed asks for another round; an answer nobody can give means
        // the memory will never come, and looping would spin for ever.
        if (answer != static_cast<int>(plat::BoxAnswer::Ok)) plat::terminateProcess(kFatalStopExitCode);
        SleepMs(100);
    }
}

void* MallocPageLocked(int64_t size, uint32_t tag) {
    // With neither GPU interface present, the block is an ordinary one, neither page-aligned nor
    // pinned.
    if (!apiObject(0) && !apiObject(1)) return Malloc(size, tag);

    void* block = Malloc(size + kPageLockedExtra, tag);
    if (!block) return nullptr;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(blockHeaderOf(block)->rawPointer);
    // This is the first page boundary at least 24 bytes above raw. With 4096-byte pages, raw 8200
    // gives 12288.
    void* s = reinterpret_cast<void*>((raw + 24 + kPageSize - 1) & ~uintptr_t(kPageSize - 1));
    // S is either the block itself or at least 32 bytes above it; memmove covers both.
    std::memmove(blockHeaderOf(s), blockHeaderOf(block), sizeof(BlockHeader));

    // The pinned length rounds the size up to whole pages; a 5000-byte request pins 8192.
    const uint64_t pinLength = (static_cast<uint64_t>(size) + kPageSize - 1) & ~uint64_t(kPageSize - 1);
    ZICriticalSectionGuard guard(*gPinningLock);
    tryPin(0, s, size, pinLength);
    tryPin(1, s, size, pinLength);
    return s;
}

void Free(void* p) {
    // Both pins are dropped before the memory goes back to its source.
    unpinIfPinned(0, p);
    unpinIfPinned(1, p);

    const BlockHeader* header = blockHeaderOf(p);
    void* raw = header->rawPointer;
    switch (header->kind) {
    case kBlockRuntimeHeap: {
        ZICriticalSectionGuard guard(*gRuntimeHeapLock);
        plat::runtimeHeapFree(raw);
        break;
    }
    case kBlockHost: {
        ZICriticalSectionGuard guard(*gHostAllocatorLock);
        gHostRelease.load(std::memory_order_acquire)(raw);
        break;
    }
    case kBlockGlobalHeap:
        plat::globalHeapFree(raw);
        break;
    // A header kind outside the three sources frees nothing.
    default:
        break;
    }
}

void installHostAllocator(HostAllocateFunction allocate, HostReleaseFunction release) {
    if (!allocate || !release) return;
    ZICriticalSectionGuard guard(*gHostAllocatorLock);
    // Only the first complete pair is kept; later calls change nothing.
    if (gHostAllocate.load() || gHostRelease.load()) return;
    gHostRelease.store(release, std::memory_order_release);
    gHostAllocate.store(allocate, std::memory_order_release);
}

void setPinningCapMegabytes(int api, int32_t megabytes) {
    // A value of -1 means unlimited; other values are megabytes, so 512 gives 536870912 bytes. Any
    // api other than 1 sets the CUDA cap.
    gPinningCap[api == 1 ? 1 : 0].store(megabytes == -1 ? kUnlimited : int64_t{megabytes} * 1048576);
}

int64_t pinningCap(int api) {
    return gPinningCap[api == 1 ? 1 : 0].load();
}

int64_t pinnedTotal(int api) {
    return gPinnedTotal[api == 1 ? 1 : 0].load();
}
