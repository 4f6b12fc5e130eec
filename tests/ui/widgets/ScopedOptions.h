// An options object that the application context hands out for the length of a test; the previous one
// comes back afterwards. Automatic update checks are off (tests never ask the product's server).
#pragma once

#include "app/Options.h"

class ScopedOptions {
public:
    ScopedOptions() : saved_(appOptions) {
        options.checkForUpdates = false;
        appOptions = &options;
    }
    ~ScopedOptions() { appOptions = saved_; }
    ScopedOptions(const ScopedOptions&) = delete;
    ScopedOptions& operator=(const ScopedOptions&) = delete;

    ZephraVideoOptions options{0, 0};

private:
    ZephraVideoOptions* const saved_;
};
