// OpenCL device programs travel as OpenCL C source in the compressed device-binary records. A kernel
// set's image callback hands the OpenCL interface the unpacked source, which is unpacked on first use
// and kept until the set is unregistered; the interface builds it for each new context.
#pragma once

#include <cstdint>
#include <mutex>

#include "gpu/GPUInterface.h"

class OpenCLProgramSource {
public:
    OpenCLProgramSource() = default;
    ~OpenCLProgramSource() { clear(); }
    OpenCLProgramSource(const OpenCLProgramSource&) = delete;
    OpenCLProgramSource& operator=(const OpenCLProgramSource&) = delete;

    // The unpacked source of the record; false (null, size 0) when it cannot be unpacked. Threads that
    // create contexts at once unpack it once and receive the same address.
    bool get(const DeviceBinaryRecord* record, const uint8_t** source, uint64_t* size);
    // Frees the unpacked source (at unregistration, when no context exists).
    void clear();

private:
    std::mutex lock_;
    const DeviceBinaryRecord* record_ = nullptr;
    uint8_t* unpacked_ = nullptr;
};
