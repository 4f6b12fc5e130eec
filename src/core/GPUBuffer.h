// Views of device memory and the scope that releases a GPU stage's frames of the slot's memory stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

class GPUMemoryStack;

// An allocation handle with an offset: the element description the GPU memory stack hands out.
struct GPUMemoryRef {
    uint64_t handle;
    int64_t offset;
};

// A view of device memory; it does not own the memory, and copying it copies the view only.
struct GPUBuffer {
    uint64_t handle; // the device allocation
    int64_t offset;  // where the data starts inside the allocation, in elements
    int64_t shift;   // element size as a power of two: 0 bytes, 2 floats

    static constexpr GPUBuffer fromBytes(GPUMemoryRef ref) { return GPUBuffer{ref.handle, ref.offset, 0}; }
    static constexpr GPUBuffer fromFloats(GPUMemoryRef ref) { return GPUBuffer{ref.handle, ref.offset, 2}; }
    static constexpr GPUBuffer nullFloats() { return GPUBuffer{0, 0, 2}; }
    // Sets count buffers to nullFloats (before a push gives them memory).
    static constexpr void fillNullFloats(GPUBuffer* buffers, int64_t count) {
        for (int64_t i = 0; i < count; ++i) buffers[i] = nullFloats();
    }
    // The same for buffers kept apart.
    static constexpr void fillNullFloats(std::initializer_list<GPUBuffer*> buffers) {
        for (GPUBuffer* b : buffers) *b = nullFloats();
    }
    // The same float buffer n floats further on (a plane inside a set of planes).
    static constexpr GPUBuffer atFloatOffset(GPUBuffer buffer, int64_t n) {
        return GPUBuffer{buffer.handle, buffer.offset + n, 2};
    }

    constexpr int64_t byteOffset() const { return offset << shift; }
    // An empty buffer (handle 0, offset 0) stands for a plane an operation does not have.
    constexpr bool isEmpty() const { return handle == 0 && offset == 0; }
    // Steps a view forward by count elements (from one plane of a stack of planes to the next).
    static constexpr void advance(GPUBuffer& view, int64_t count) { view.offset += count; }
    // The shift is not compared: stages use this to tell whether an operation works in place.
    constexpr bool operator!=(const GPUBuffer& other) const {
        return handle != other.handle || offset != other.offset;
    }
};
static_assert(sizeof(GPUBuffer) == 24);
static_assert(offsetof(GPUBuffer, handle) == 0);
static_assert(offsetof(GPUBuffer, offset) == 8);
static_assert(offsetof(GPUBuffer, shift) == 16);

// Room a device plane keeps past its last sample: transfer kernels work on groups of four (or, with
// dither, of sixteen) samples and may touch up to 15 samples (60 bytes) past the end, and row kernels
// read up to 4 bytes past a row. Buffers that such kernels use are allocated this much larger.
inline constexpr int64_t kGPUKernelSlackBytes = 64;

// The count rounded up to a multiple of 4.
constexpr int64_t roundUpTo4(int64_t n) {
    return (n + 3) & ~int64_t{3};
}

// One buffer of a pushed frame: the buffer to fill (its shift set beforehand) and its byte size.
struct GPUStackPart {
    GPUBuffer* buffer;
    int64_t bytes;

    template <class N>
    constexpr GPUStackPart(GPUBuffer* b, N n) : buffer(b), bytes(static_cast<int64_t>(n)) {}
};

// Counts the frames one GPU stage pushes on the slot's memory stack and pops them at every exit of
// the scope, also while an exception passes.
class GPUStackScope {
public:
    explicit GPUStackScope(GPUMemoryStack* s) : stack(s), count(0) {}
    ~GPUStackScope() { popAll(); }
    GPUStackScope(const GPUStackScope&) = delete;
    GPUStackScope& operator=(const GPUStackScope&) = delete;

    // One frame for the whole list. A GPUError leaves the count as it was (the stack has already
    // dropped the partial frame) and passes on. The tag only names the call site.
    void push(std::initializer_list<GPUStackPart> parts);
    void push(uint32_t tag, std::initializer_list<GPUStackPart> parts);
    // One frame for count buffers of the given byte sizes (each buffer's shift set beforehand).
    void pushArray(int64_t count, const int64_t* sizes, GPUBuffer* buffers);
    // Pops the newest frame of the scope.
    void pop();
    void popAll();

    GPUMemoryStack* stack;
    int64_t count;
};
