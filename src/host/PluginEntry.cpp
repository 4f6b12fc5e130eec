#include "PluginEntry.h"

#include <atomic>

#include "ClipSettings.h"
#include "FilterInstance.h"
#include "GlobalInit.h"
#include "core/Allocator.h"
#include "core/ZIThread.h"

namespace {

// Written by whichever call first finds them unset; concurrent callers write the same values.
std::atomic<void*> gHostMainWindow{nullptr};
std::atomic<HostAllocateFn> gHostAllocate{nullptr};
std::atomic<HostFreeFn> gHostFree{nullptr};

void keepHostValues(const HostVideoRecord& video) {
    if (!gHostMainWindow.load(std::memory_order_acquire)) {
        // A host that answers null is asked again on the next call.
        if (auto mainWindow =
                hostSlot<HostMainWindowFn>(hostTable(video, kWindowTable), hostslot::kWinMainWindow))
            gHostMainWindow.store(mainWindow(), std::memory_order_release);
    }
    if (!gHostAllocate.load(std::memory_order_acquire)) {
        const void* memory = hostTable(video, kMemoryTable);
        auto allocate = hostSlot<HostAllocateFn>(memory, hostslot::kMemAllocate);
        auto release = hostSlot<HostFreeFn>(memory, hostslot::kMemFree);
        if (allocate && release) {
            gHostFree.store(release, std::memory_order_release);
            gHostAllocate.store(allocate, std::memory_order_release);
            installHostAllocator(hostAllocateForwarder, hostFreeForwarder);
        }
    }
}

} // namespace

void* hostMainWindow() {
    return gHostMainWindow.load(std::memory_order_acquire);
}

void* hostAllocateForwarder(std::size_t bytes) {
    HostAllocateFn allocate = gHostAllocate.load(std::memory_order_acquire);
    return allocate ? allocate(bytes) : nullptr;
}

void hostFreeForwarder(void* block) {
    if (HostFreeFn release = gHostFree.load(std::memory_order_acquire)) release(block);
}

int32_t filterPixelFormats(HostVideoRecord& video) {
    switch (video.pixelFormatIndex) {
    case 0:
        video.pixelFormatOut = kPixelFormat8;
        return kHostOk;
    case 1:
        video.pixelFormatOut = kPixelFormat16;
        return kHostOk;
    case 2:
        if (video.hostVersion < 9) return kHostNoMoreFormats;
        video.pixelFormatOut = kPixelFormatFloat;
        return kHostOk;
    default:
        return kHostNoMoreFormats;
    }
}

namespace {

int32_t dispatch(int16_t selector, HostVideoRecord* record) {
    if (record) keepHostValues(*record);
    ensureGlobalInit();

    switch (selector) {
    case 2:
        return kHostUnsupported;
    case 4:
        return 0x4000;
    case 7:
        return 2;
    case 8:
        return kHostOk;
    case 0:
    case 1:
    case 3:
    case 5:
    case 6:
        break;
    default:
        return kHostUnsupported;
    }
    // The remaining selectors work on the video record: without one the call fails.
    if (!record) return kHostUnsupported;
    switch (selector) {
    case 0:
        return filterExecute(*record);
    case 1:
        return filterSetup(*record);
    case 3:
        return filterDispose(*record);
    case 5:
        return filterInitSettings(*record);
    default:
        return filterPixelFormats(*record);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t xFilter(int32_t selectorArgument,
                                                                  HostVideoRecord** video) {
    // The selector travels in the low 16 bits, signed.
    const auto selector = static_cast<int16_t>(static_cast<uint32_t>(selectorArgument) & 0xFFFFu);
    HostVideoRecord* record = video ? *video : nullptr;
    // The counts rise only for an unattended host, whose refusals become exceptions: a worker's is
    // caught where the job runs and seen here by its count.
    const uint64_t memoryBefore = refusedAllocations();
    const uint64_t threadsBefore = refusedThreads();
    int32_t result;
    // Nothing is thrown into the host, which may not even be able to catch it.
    try {
        result = dispatch(selector, record);
    } catch (const ThreadRefusal&) {
        return kHostThreadRefused;
    } catch (const std::bad_alloc&) {
        return kHostOutOfMemory;
    }
    if (refusedThreads() != threadsBefore) return kHostThreadRefused;
    if (refusedAllocations() != memoryBefore) return kHostOutOfMemory;
    return result;
}
