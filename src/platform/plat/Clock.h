// The high-resolution performance counter.
#pragma once

#include <cstdint>

namespace plat {

// Current counter reading; false when it cannot be read.
bool queryPerformanceCounter(int64_t& value);
// Counter ticks per second; false when unavailable.
bool queryPerformanceFrequency(int64_t& value);

// Tests replace the counter source (nullptr restores the system clock).
struct CounterSource {
    bool (*counter)(int64_t& value);
    bool (*frequency)(int64_t& value);
};
void setCounterSource(const CounterSource* source);

} // namespace plat
