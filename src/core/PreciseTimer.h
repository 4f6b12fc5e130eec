// A stopwatch on the high-resolution performance counter. Several threads may restart and read one
// timer (the last worker to leave a stage restarts the stage's timer): the start is kept atomically.
#pragma once

#include <atomic>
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
    std::atomic<int64_t> start_{0};
};

// The low 32 bits of the performance counter, a seed for pseudo-random generators.
uint32_t PerformanceCounterLow();
