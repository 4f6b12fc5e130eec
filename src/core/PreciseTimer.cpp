#include "core/PreciseTimer.h"

#include "plat/Clock.h"

bool PreciseTimer::restart() {
    if (plat::queryPerformanceCounter(start_)) return true;
    start_ = 0;
    return false;
}

int64_t PreciseTimer::elapsed(double unitsPerSecond) const {
    int64_t frequency = 0;
    if (!plat::queryPerformanceFrequency(frequency) || frequency == 0) return 0;
    int64_t now = 0;
    plat::queryPerformanceCounter(now);
    double ticks = static_cast<double>(static_cast<uint64_t>(now - start_));
    return static_cast<int64_t>(ticks * unitsPerSecond / static_cast<double>(frequency));
}

uint32_t PerformanceCounterLow() {
    int64_t now = 0;
    plat::queryPerformanceCounter(now);
    return static_cast<uint32_t>(now);
}
