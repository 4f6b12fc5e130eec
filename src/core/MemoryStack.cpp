/*
 * Implements the GrowingMemoryStack. Each kind (ordinary, page-locked) has a row of slots holding
 * cached blocks, and depth says how many of them are in use. A push takes the block at its kind's
 * depth, swapping in a larger cached block or allocating a new one, and records the kind and slot
 * count in the push log. Pop reads the log back to lower the depth, so the blocks stay cached for
 * later pushes. MemoryStackScope counts its own pushes and pops that many of the newest ones, so
 * scopes over one stack must end in reverse order of creation.
 */
#include "core/MemoryStack.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "core/Allocator.h"
#include "core/ErrorReport.h"

namespace {

// The balance report is shown once per process, whatever the number of unbalanced stacks.
constinit std::atomic<bool> gBalanceReported{false};

// Rounds up to a multiple of kPartAlignment, which must be a power of two for the mask: 0 → 0, 1 →
// 32, 32 → 32, 33 → 64.
constexpr int64_t roundUpToPart(int64_t n) {
    return (n + GrowingMemoryStack::kPartAlignment - 1) & ~(GrowingMemoryStack::kPartAlignment - 1);
}

} // namespace

GrowingMemoryStack::GrowingMemoryStack()
    : blocks{}, blockSizes{}, depth{0, 0}, pushCount(0), pushBlocks{}, pushKinds{} {}

GrowingMemoryStack::~GrowingMemoryStack() {
    // exchange returns the previous flag, so only the first unbalanced stack in the process shows
    // the box.
    if (pushCount != 0 && !gBalanceReported.exchange(true)) {
        char text[64];
        std::snprintf(text, sizeof text, "Balance: %lld", static_cast<long long>(pushCount));
        ShowErrorBox("Error!", text, "GrowingMemoryStack::~GrowingMemoryStack", 601, 0, 0);
    }
    freeAll();
}

// A slot is empty when it holds no block; the size alone cannot tell, since a 0-byte block is real.
void* GrowingMemoryStack::getBlock(int64_t size, int32_t kind, uint32_t tag) {
    const int64_t d = depth[kind];
    // Every push of a kind takes one slot, so more than kSlots nested pushes of one kind stop the
    // process.
    if (d >= kSlots) FatalStop("Memory stack overflow!", 0x1491A014, 0);
    void** slot = blocks[kind];
    int64_t* sizes = blockSizes[kind];

    // Example: with depth 2 and slots 2..4 holding 30, 100 and 64 bytes, a request for 50 picks
    // slot 4 (64 bytes), the smallest fit, and swaps it into slot 2.
    if (!(slot[d] && sizes[d] >= size)) {
        // The smallest cached block that fits; the lowest slot among equal sizes.
        int64_t best = -1;
        // Cached blocks sit contiguously from the depth upward, so the scan stops at the first
        // empty slot.
        for (int64_t i = d; i < kSlots && slot[i]; ++i) {
            if (sizes[i] >= size && (best < 0 || sizes[i] < sizes[best])) best = i;
        }
        if (best >= 0) {
            std::swap(slot[best], slot[d]);
            std::swap(sizes[best], sizes[d]);
        } else {
            // No cached block fits, so the block at the depth, if any, is replaced by a fresh one
            // of exactly size bytes.
            if (slot[d]) Free(slot[d]);
            slot[d] = nullptr;
            sizes[d] = 0;
            slot[d] = kind == kPageLocked ? MallocPageLocked(size, tag) : Malloc(size, tag);
            sizes[d] = size;
        }
    }
    depth[kind] = d + 1;
    return slot[d];
}

void GrowingMemoryStack::checkPushLog() const {
    // Checked before getBlock, so a full log stops the process before any slot is taken.
    if (pushCount >= kPushLog) FatalStop("Memory stack overflow!", 0x1491A014, 0);
}

void GrowingMemoryStack::logPush(int32_t kind, int64_t slots) {
    pushKinds[pushCount] = kind;
    pushBlocks[pushCount] = slots;
    ++pushCount;
}

void* GrowingMemoryStack::push(int64_t size, uint32_t tag) {
    checkPushLog();
    void* block = getBlock(size, kOrdinary, tag);
    logPush(kOrdinary, 1);
    return block;
}

void* GrowingMemoryStack::pushPageLocked(int64_t size, uint32_t tag) {
    checkPushLog();
    void* block = getBlock(size, kPageLocked, tag);
    logPush(kPageLocked, 1);
    return block;
}

void* GrowingMemoryStack::pushList(uint32_t tag, std::initializer_list<MemoryStackPart> parts) {
    checkPushLog();
    int64_t sum = 0;
    for (const MemoryStackPart& part : parts) sum += roundUpToPart(part.bytes);

    char* cursor = nullptr;
    if (sum > 0) {
        cursor = static_cast<char*>(getBlock(sum, kOrdinary, tag));
        logPush(kOrdinary, 1);
    } else {
        // A list whose sizes are all 0 still logs a push, but of 0 slots, so its pop keeps the
        // count balanced without lowering the depth.
        logPush(kOrdinary, 0);
    }
    for (const MemoryStackPart& part : parts) {
        // Example: parts {&a, 40}, {&b, 0}, {&c, 8} sum to 64 + 0 + 32 = 96; a gets the block, b
        // null, c block + 64, and block + 96 is returned.
        part.assign(part.target, part.bytes == 0 ? nullptr : cursor);
        if (const int64_t step = roundUpToPart(part.bytes)) cursor += step;
    }
    return cursor;
}

void GrowingMemoryStack::pop() {
    if (pushCount <= 0) {
        // Popping with no outstanding push only reports and leaves the stack unchanged.
        ShowErrorBox("Assertion failed!", "CPU stack imbalance", nullptr, 0, 0x91A98401, 0);
        return;
    }
    --pushCount;
    depth[pushKinds[pushCount]] -= pushBlocks[pushCount];
}

void GrowingMemoryStack::freeAll() {
    for (int32_t kind = 0; kind < 2; ++kind) {
        // Slots below the depth belong to outstanding pushes and are kept.
        for (int64_t i = depth[kind]; i < kSlots && blocks[kind][i]; ++i) {
            Free(blocks[kind][i]);
            blocks[kind][i] = nullptr;
            blockSizes[kind][i] = 0;
        }
    }
}

void* MemoryStackScope::push(uint32_t tag, std::initializer_list<MemoryStackPart> parts) {
    // Only pushes made through this scope are counted, so popAll pops exactly that many of the
    // newest pushes.
    void* end = stack->pushList(tag, parts);
    ++pushCount;
    return end;
}

void* MemoryStackScope::pushPageLocked(int64_t size, uint32_t tag) {
    void* block = stack->pushPageLocked(size, tag);
    ++pushCount;
    return block;
}

void MemoryStackScope::popAll() {
    for (; pushCount > 0; --pushCount) stack->pop();
}
