// A stopwatch on the high-resolution performance counter.
#pragma once

#include <cstdint>

class PreciseTimer {
public:
    PreciseTimer() { restart(); }
    // Reads the counter again; false (and a reading of 0) when it cannot be read.
    bool restart();
    int64_t elapsedMs() const { return elapsed(1000.0); }
    int64_t elapsedUs() const { return elapsed(1000000.0); }

private:
    int64_t elapsed(double unitsPerSecond) const;
    int64_t start_ = 0;
};

// The low 32 bits of the performance counter, a seed for pseudo-random generators.
uint32_t PerformanceCounterLow();
