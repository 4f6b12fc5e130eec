// Benchmarks take the path as their first argument: 0 the widest vector path, 1 plain, 2 SSE2 at most.
#pragma once

#include <benchmark/benchmark.h>

#include "core/ProcessorTopology.h"

// Selects the path named by the benchmark argument for the duration of one benchmark.
struct PathChoice {
    explicit PathChoice(benchmark::State& state) {
        switch (state.range(0)) {
        case 1:
            setVectorLevelCap(VectorLevel::Plain);
            break;
        case 2:
            setVectorLevelCap(VectorLevel::SSE2);
            break;
        default:
            setVectorLevelCap(VectorLevel::AVX2);
            break;
        }
        static const char* const kNames[] = {"plain", "SSE2", "AVX2"};
        state.SetLabel(kNames[static_cast<int>(vectorLevel())]);
    }
    ~PathChoice() { setVectorLevelCap(VectorLevel::AVX2); }
};
