// Benchmarks take the path (0 vector, 1 plain) as their first argument.
#pragma once

#include <benchmark/benchmark.h>

#include "core/ProcessorTopology.h"

// Selects the path named by the benchmark argument for the duration of one benchmark.
struct PathChoice {
    explicit PathChoice(benchmark::State& state) {
        const bool plain = state.range(0) != 0;
        setForcePlainPaths(plain);
        state.SetLabel(plain ? "plain" : "vector");
    }
    ~PathChoice() { setForcePlainPaths(false); }
};
