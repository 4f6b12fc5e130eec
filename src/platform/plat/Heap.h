// The two system memory sources the allocator draws from: the runtime heap and the global heap.
// Every source can be made to fail from tests, since allocation failures cannot be provoked on Linux.
#pragma once

#include <cstddef>

namespace plat {

void* runtimeHeapAlloc(std::size_t bytes);
void runtimeHeapFree(void* p);
void* globalHeapAlloc(std::size_t bytes);
void globalHeapFree(void* p);

enum class MemorySource { RuntimeHeap, GlobalHeap };
// Returns true when the request of that many bytes must fail.
using AllocFailureHook = bool (*)(std::size_t bytes);
void setAllocFailureHook(MemorySource source, AllocFailureHook hook); // nullptr: never fail

} // namespace plat
