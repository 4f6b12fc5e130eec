// The one allocator of the system. Blocks are 32-byte aligned and carry a 24-byte header just below the
// pointer that says where they came from, so that Free can give them back to the right source.
#pragma once

#include <cstddef>
#include <cstdint>

// Block sources, as recorded in the header.
enum BlockKind : int32_t {
    kBlockRuntimeHeap = 0,
    kBlockHost = 1,
    kBlockGlobalHeap = 2,
};

// The 24 bytes directly below every block handed out.
struct BlockHeader {
    int32_t kind;         // BlockKind
    uint8_t pinnedCUDA;   // 1 while pinned with the CUDA interface
    uint8_t pinnedOpenCL; // 1 while pinned with the OpenCL interface
    int64_t size;         // the caller's byte count (the source was asked for size + kMallocOverhead)
    void* rawPointer;     // what the source returned
};
static_assert(sizeof(BlockHeader) == 24);
static_assert(offsetof(BlockHeader, kind) == 0);
static_assert(offsetof(BlockHeader, pinnedCUDA) == 4);
static_assert(offsetof(BlockHeader, pinnedOpenCL) == 5);
static_assert(offsetof(BlockHeader, size) == 8);
static_assert(offsetof(BlockHeader, rawPointer) == 16);

// Extra bytes asked of a source: the header plus room to reach the next multiple of 32.
inline constexpr int64_t kMallocOverhead = 56;
// Requests below this many bytes (taken as unsigned) go to the runtime heap; larger ones skip it.
inline constexpr uint64_t kRuntimeHeapLimit = 4000000;
// The caller tag that asks for a null result instead of the out-of-memory box.
inline constexpr uint32_t kQuietFailureTag = 1;
// Page-locked blocks: extra bytes asked of Malloc and the page size they start on.
inline constexpr int64_t kPageLockedExtra = 8192;
inline constexpr int64_t kPageSize = 4096;

inline BlockHeader* blockHeaderOf(void* p) {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - 24);
}

// A block of at least size bytes, 32-byte aligned. Never null, except with tag kQuietFailureTag when
// every source failed; otherwise the out-of-memory box is shown and the request retried.
void* Malloc(int64_t size, uint32_t tag);
// What Malloc does when every source failed: the box and another round, unless a program that reports a
// shortage of memory itself (no one is there to make memory available) asked for std::bad_alloc. The
// refusals are counted, so that such a program can tell a job that failed for memory (engine jobs
// catch what they meet) from one that failed for another reason. Process-wide; off by default.
void setAllocationFailureThrows(bool throws);
bool allocationFailureThrows();
uint64_t refusedAllocations();
// Inside a handler: whether the exception in flight is a shortage (memory, or a thread's stack) that the
// program reports itself, having asked for it to be thrown. Handlers that log what they catch leave it
// out: their line would only come before the program's own, the one that says what happened.
bool shortageReportedByProgram() noexcept;
// As Malloc; when a GPU interface object exists the block starts on a 4096-byte page and is pinned
// with each interface whose cap allows it. Released with Free.
void* MallocPageLocked(int64_t size, uint32_t tag);
// Releases a block of Malloc or MallocPageLocked; p must not be null.
void Free(void* p);

// The host application's memory functions, preferred by Malloc once installed.
using HostAllocateFunction = void* (*)(std::size_t bytes);
using HostReleaseFunction = void (*)(void* block);
// Stores the pair only when none is installed yet and both are non-null; later calls change nothing.
void installHostAllocator(HostAllocateFunction allocate, HostReleaseFunction release);

// Pinning per GPU interface (api 0 = CUDA, 1 = OpenCL).
// Sets the cap from a preference in megabytes; -1 means unlimited.
void setPinningCapMegabytes(int api, int32_t megabytes);
// The cap in bytes (INT64_MAX = unlimited, the initial value).
int64_t pinningCap(int api);
// Bytes currently pinned with that interface (header sizes of the pinned blocks).
int64_t pinnedTotal(int api);
