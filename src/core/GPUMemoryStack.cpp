#include "core/GPUMemoryStack.h"

#include <utility>

#include "core/ErrorReport.h"
#include "core/GPUApi.h"

GPUMemoryStack::GPUMemoryStack()
    : blockCount(0), blockSize(kInitialBlockSize), blocks{}, blockUsed{}, blockBytes{},
      frameCount(0), frameElements{}, elementCount(0), elementBytes{}, elementBlock{} {}

GPUMemoryRef GPUMemoryStack::allocElement(int64_t size) {
    size = (size + kElementAlignment - 1) & ~(kElementAlignment - 1);

    // Best fit: the least free room that still holds the element; the lowest block among equals.
    int64_t chosen = -1;
    int64_t chosenRoom = 0;
    for (int64_t b = 0; b < blockCount; ++b) {
        const int64_t room = blockBytes[b] - blockUsed[b];
        if (room >= size && (chosen < 0 || room < chosenRoom)) {
            chosen = b;
            chosenRoom = room;
        }
    }

    if (chosen < 0) {
        if (blockCount >= kMaxBlocks) FatalStop("GPU Memory blocks overflow!", 0x0A19E482, 0);
        if (blockSize < size) {
            // Empty blocks at the end are too small for what is asked now: give them back first.
            freeUnusedBlocks();
            while (blockSize < size)
                blockSize = (blockSize + blockSize / 4 + kInitialBlockSize - 1) & ~(kInitialBlockSize - 1);
        }
        GPUApi* api = currentGPUApi();
        const uint64_t handle = api ? api->mallocGPU(static_cast<uint64_t>(blockSize)) : 0;
        // A null handle (no interface, or no context on this thread) would hand out views that look
        // empty; fail the push the way a device error does.
        if (!handle) throw GPUError::make(currentGPUApiIndex(), GPUError::kNoDevice, gekNotInitialized);
        chosen = blockCount;
        blocks[chosen] = GPUMemoryRef{handle, 0};
        blockUsed[chosen] = 0;
        blockBytes[chosen] = blockSize;
        ++blockCount;
    }

    if (elementCount >= kMaxElements) FatalStop("GPU Memory elements overflow!", 0x51CE8A04, 0);
    const GPUMemoryRef element{blocks[chosen].handle, blocks[chosen].offset + blockUsed[chosen]};
    blockUsed[chosen] += size;
    elementBytes[elementCount] = size;
    elementBlock[elementCount] = chosen;
    ++elementCount;
    return element;
}

template <class Part> void GPUMemoryStack::pushFrame(int64_t n, Part part) {
    if (frameCount >= kMaxFrames) FatalStop("GPU Memory elements overflow!", 0x51CE8A04, 0);
    int64_t taken = 0;
    try {
        for (int64_t i = 0; i < n; ++i) {
            auto [buffer, bytes] = part(i);
            if (bytes <= 0) {
                buffer->handle = 0;
                buffer->offset = 0;
                continue;
            }
            const GPUMemoryRef element = allocElement(bytes);
            ++taken;
            buffer->handle = element.handle;
            buffer->offset = element.offset >> buffer->shift;
        }
    } catch (const GPUError&) {
        // Record what was taken as a frame and pop it, so the stack is as before the push.
        frameElements[frameCount++] = taken;
        pop();
        throw;
    }
    frameElements[frameCount++] = taken;
}

void GPUMemoryStack::push(int64_t n, const int64_t* sizes, GPUBuffer* buffers) {
    pushFrame(n, [&](int64_t i) { return std::pair<GPUBuffer*, int64_t>{&buffers[i], sizes[i]}; });
}

void GPUMemoryStack::pushList(std::initializer_list<GPUStackPart> parts) {
    const GPUStackPart* list = parts.begin();
    pushFrame(static_cast<int64_t>(parts.size()), [&](int64_t i) {
        return std::pair<GPUBuffer*, int64_t>{list[i].buffer, list[i].bytes};
    });
}

void GPUMemoryStack::pop() {
    if (frameCount <= 0) {
        ShowErrorBox("Assertion failed!", "GPU stack imbalance", nullptr, 0, 0x581054CE, 0);
        return;
    }
    const int64_t n = frameElements[--frameCount];
    bool trim = false;
    for (int64_t i = 0; i < n; ++i) {
        if (elementCount <= 0) FatalStop("ElemsCount out of range", 0x410C1AE0, 0);
        --elementCount;
        const int64_t b = elementBlock[elementCount];
        blockUsed[b] -= elementBytes[elementCount];
        // Blocks made before the block size grew are too small to be worth keeping once empty.
        if (blockBytes[b] < blockSize && blockUsed[b] <= 0) trim = true;
    }
    if (trim) freeUnusedBlocks();
}

void GPUMemoryStack::freeUnusedBlocks() {
    while (blockCount > 0 && blockUsed[blockCount - 1] <= 0) {
        const int64_t b = blockCount - 1;
        if (GPUApi* api = currentGPUApi()) {
            try {
                api->freeGPU(blocks[b].handle);
            } catch (const GPUError&) {
                // The block is dropped all the same; there is nothing better to do with it.
            }
        }
        blocks[b] = GPUMemoryRef{0, 0};
        blockUsed[b] = 0;
        blockBytes[b] = 0;
        --blockCount;
    }
}

int64_t GPUMemoryStack::heldBytes() const {
    int64_t sum = 0;
    for (int64_t b = 0; b < blockCount; ++b) sum += blockBytes[b];
    return sum;
}
