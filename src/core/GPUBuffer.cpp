/*
 * Forwards pushes and pops to the memory stack and keeps count in step, so popAll and the
 * destructor pop only this scope's frames.
 */
#include "core/GPUBuffer.h"

#include "core/GPUMemoryStack.h"

void GPUStackScope::push(std::initializer_list<GPUStackPart> parts) {
    // Count rises only after the push returns, so a throwing push leaves it unchanged.
    stack->pushList(parts);
    ++count;
}

void GPUStackScope::push(uint32_t, std::initializer_list<GPUStackPart> parts) {
    push(parts);
}

void GPUStackScope::pushArray(int64_t n, const int64_t* sizes, GPUBuffer* buffers) {
    stack->push(n, sizes, buffers);
    ++count;
}

void GPUStackScope::pop() {
    stack->pop();
    --count;
}

void GPUStackScope::popAll() {
    for (; count > 0; --count) stack->pop();
}
