// Speed of the allocator and of the scratch stacks on the per-frame paths.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/Allocator.h"
#include "core/MemoryStack.h"

namespace {

// Tag given to every allocation in this file, through Malloc and through both stack kinds alike.
constexpr uint32_t kBenchTag = 0xBE0C0001;

// One allocation and its release per iteration, so the time is for the pair; the sizes run from 64
// bytes to 8 MB (8 << 20 = 8,388,608 bytes).
void BM_MallocFree(benchmark::State& state) {
    const int64_t size = state.range(0);
    for (auto _ : state) {
        void* p = Malloc(size, kBenchTag);
        benchmark::DoNotOptimize(p);
        Free(p);
    }
}
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096)->Arg(8 << 20);

void BM_GrowingMemoryStackPushPop(benchmark::State& state) {
    GrowingMemoryStack stack;
    const int64_t size = state.range(0);
    stack.push(size, kBenchTag); // warm-up: the block is cached from here on
    stack.pop();
    // Each round pushes and pops one block of the same size, so the stack is back where the
    // warm-up left it before the next push.
    for (auto _ : state) {
        void* p = stack.push(size, kBenchTag);
        benchmark::DoNotOptimize(p);
        stack.pop();
    }
}
BENCHMARK(BM_GrowingMemoryStackPushPop)->Arg(4096)->Arg(8 << 20);

void BM_MemoryStackScopePushList(benchmark::State& state) {
    GrowingMemoryStack stack;
    const int64_t n = state.range(0);
    float* a = nullptr;
    float* b = nullptr;
    uint8_t* c = nullptr;
    {
        MemoryStackScope warmUp(&stack);
        // Float arrays take n * 4 bytes and the byte array n bytes: with n = 1 << 20 that is 4 MB
        // + 4 MB + 1 MB per push.
        warmUp.push(kBenchTag, {{&a, n * 4}, {&b, n * 4}, {&c, n}});
    }
    for (auto _ : state) {
        // A fresh scope each round, ending with the loop body, so its setup and end are timed
        // along with the push.
        MemoryStackScope scope(&stack);
        void* end = scope.push(kBenchTag, {{&a, n * 4}, {&b, n * 4}, {&c, n}});
        benchmark::DoNotOptimize(end);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_MemoryStackScopePushList)->Arg(256)->Arg(1 << 20);

} // namespace

BENCHMARK_MAIN();
