/*
 * Answers counter and frequency queries through whichever CounterSource pointer is current;
 * setCounterSource swaps it atomically, and nullptr puts back the system source, a monotonic clock
 * in nanoseconds.
 */
#include "plat/Clock.h"

#include <atomic>
#include <time.h>

namespace plat {
namespace {

bool systemCounter(int64_t& value) {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    // Seconds and nanoseconds are folded into one tick count: 2 s and 5 ns give 2000000005.
    value = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return true;
}

bool systemFrequency(int64_t& value) {
    value = 1000000000; // nanosecond ticks
    return true;
}

const CounterSource kSystemSource{&systemCounter, &systemFrequency};
std::atomic<const CounterSource*> gCounterSource{&kSystemSource};

} // namespace

bool queryPerformanceCounter(int64_t& value) { return gCounterSource.load()->counter(value); }
bool queryPerformanceFrequency(int64_t& value) { return gCounterSource.load()->frequency(value); }
void setCounterSource(const CounterSource* source) { gCounterSource.store(source ? source : &kSystemSource); }

} // namespace plat
