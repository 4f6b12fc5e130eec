#include "core/PreciseTimer.h"

#include "plat/Clock.h"

bool PreciseTimer::restart() {
    int64_t now = 0;
    const bool read = plat::queryPerformanceCounter(now);
    start_.store(read ? now : 0, std::memory_order_relaxed);
    return read;
}

int64_t PreciseTimer::elapsed(double unitsPerSecond) const {
    int64_t frequency = 0;
    if (!plat::queryPerformanceFrequency(frequency) || frequency == 0) return 0;
    int64_t now = 0;
    plat::queryPerformanceCounter(now);
    // The difference is taken unsigned, so a counter that wrapped or a failed reading cannot overflow.
    const int64_t start = start_.load(std::memory_order_relaxed);
    double ticks = static_cast<double>(static_cast<uint64_t>(now) - static_cast<uint64_t>(start));
    double units = ticks * unitsPerSecond / static_cast<double>(frequency);
    // Such a difference can exceed the signed range; saturate rather than convert out of range.
    constexpr double kLimit = 9223372036854775807.0;
    if (!(units < kLimit)) return INT64_MAX;
    return static_cast<int64_t>(units);
}

uint32_t PerformanceCounterLow() {
    int64_t now = 0;
    plat::queryPerformanceCounter(now);
    return static_cast<uint32_t>(now);
}
