// Scratch memory that is reused frame after frame: a stack of cached blocks pushed and popped in strict
// nesting. After the first frame of a repeated workload no allocation happens at all. One owner, used
// by one thread at a time; no locks.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>

// One buffer of a pushList: where to store its address, and its byte size (0 gives null).
struct MemoryStackPart {
    void* target;
    void (*assign)(void* target, void* address);
    int64_t bytes;

    template <class T, std::integral N>
    MemoryStackPart(T** pointer, N n)
        : target(pointer), assign([](void* t, void* a) { *static_cast<T**>(t) = static_cast<T*>(a); }),
          bytes(static_cast<int64_t>(n)) {}
};

class GrowingMemoryStack {
public:
    static constexpr int64_t kSlots = 96;   // per block kind
    static constexpr int64_t kPushLog = 96; // outstanding pushes
    static constexpr int64_t kPartAlignment = 32;
    enum Kind : int32_t { kOrdinary = 0, kPageLocked = 1 };

    GrowingMemoryStack();
    // Reports outstanding pushes (once per process), then frees the cached blocks.
    ~GrowingMemoryStack();
    GrowingMemoryStack(const GrowingMemoryStack&) = delete;
    GrowingMemoryStack& operator=(const GrowingMemoryStack&) = delete;

    // One ordinary block of at least size bytes.
    void* push(int64_t size, uint32_t tag);
    // One page-locked block of at least size bytes.
    void* pushPageLocked(int64_t size, uint32_t tag);
    // One ordinary block carved into 32-byte aligned parts; returns the address past the carved area.
    // A list whose sizes are all 0 takes no block but still counts as a push.
    void* pushList(uint32_t tag, std::initializer_list<MemoryStackPart> parts);
    // Undoes the newest push; the blocks stay cached.
    void pop();
    // Frees the cached blocks that no outstanding push holds.
    void freeAll();
    // The common step of every push: a block of the kind from the slot at the kind's depth.
    void* getBlock(int64_t size, int32_t kind, uint32_t tag);

    void* blocks[2][kSlots];
    int64_t blockSizes[2][kSlots]; // requested size of the block in the slot
    int64_t depth[2];              // slots in use per kind
    int64_t pushCount;
    int64_t pushBlocks[kPushLog]; // slots each push took (0 or 1)
    int32_t pushKinds[kPushLog];

private:
    void logPush(int32_t kind, int64_t slots);
    void checkPushLog() const;
};

// Pops every push made through it when it ends, also while an exception passes.
class MemoryStackScope {
public:
    explicit MemoryStackScope(GrowingMemoryStack* s) : stack(s), pushCount(0) {}
    ~MemoryStackScope() { popAll(); }
    MemoryStackScope(const MemoryStackScope&) = delete;
    MemoryStackScope& operator=(const MemoryStackScope&) = delete;

    // scope.push(tag, {{&a, n * 4}, {&b, m}}): one block for all parts, each 32-byte aligned; stores
    // every part's address (null for size 0) and returns the address past the carved area. The memory
    // is not cleared.
    void* push(uint32_t tag, std::initializer_list<MemoryStackPart> parts);
    // One page-locked block of at least size bytes (for copies the device runs asynchronously).
    void* pushPageLocked(int64_t size, uint32_t tag);
    void popAll();

    GrowingMemoryStack* stack;
    int64_t pushCount;
};
