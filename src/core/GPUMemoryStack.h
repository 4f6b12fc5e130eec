// Device scratch memory of one GPU slot: elements carved out of a few large device blocks, handed out in
// frames that are released newest first. Used by one thread at a time (the slot's holder); no locks.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/GPUBuffer.h"

class GPUMemoryStack {
public:
    static constexpr int64_t kMaxBlocks = 64;
    static constexpr int64_t kMaxFrames = 96;
    static constexpr int64_t kMaxElements = 96;
    static constexpr int64_t kInitialBlockSize = 8388608; // also the growth step
    static constexpr int64_t kElementAlignment = 256;

    GPUMemoryStack();
    GPUMemoryStack(const GPUMemoryStack&) = delete;
    GPUMemoryStack& operator=(const GPUMemoryStack&) = delete;

    // Fills the n buffers as one frame; a size of 0 gives an empty buffer. Each buffer's element offset
    // follows its own shift, set by the caller beforehand. A GPUError drops the partial frame and
    // passes on.
    void push(int64_t n, const int64_t* sizes, GPUBuffer* buffers);
    void pushList(std::initializer_list<GPUStackPart> parts);
    // Releases the newest frame.
    void pop();
    // {block handle, byte offset} of a new element of at least size bytes. GPUError from the device
    // allocation passes on.
    GPUMemoryRef allocElement(int64_t size);
    // Frees trailing blocks that hold no element; device errors while freeing are ignored.
    void freeUnusedBlocks();
    // Bytes of the device blocks held.
    int64_t heldBytes() const;

    int64_t blockCount;
    int64_t blockSize; // size of the next new block
    GPUMemoryRef blocks[kMaxBlocks];
    int64_t blockUsed[kMaxBlocks];
    int64_t blockBytes[kMaxBlocks];
    int64_t frameCount;
    int64_t frameElements[kMaxFrames];
    int64_t elementCount;
    int64_t elementBytes[kMaxElements];
    int64_t elementBlock[kMaxElements];

private:
    template <class Fill> void pushFrame(int64_t n, Fill fill);
};
