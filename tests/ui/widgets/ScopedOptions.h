// An options object that the application context hands out for the length of a test; the previous one
// comes back afterwards.
#pragma once

#include "app/Options.h"

class ScopedOptions {
public:
    ScopedOptions() : saved_(appOptions) { appOptions = &options; }
    ~ScopedOptions() { appOptions = saved_; }
    ScopedOptions(const ScopedOptions&) = delete;
    ScopedOptions& operator=(const ScopedOptions&) = delete;

    ZephraVideoOptions options{0, 0};

private:
    ZephraVideoOptions* const saved_;
};
