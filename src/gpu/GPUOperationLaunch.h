// What every host-side GPU operation does before it launches: find the calling thread's launch limits
// and kernel set, convert buffer starts to the kernels' units, narrow counts to the kernels' 32 bits,
// and report and throw the requests it cannot launch. Internal to the GPU operations.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>

#include "core/GPUBuffer.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"

namespace gpulaunch {

inline constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Access units of the kernels' buffer arguments, as shifts of a byte offset.
inline constexpr int kBytes = 0;
inline constexpr int kWords = 2; // floats and 32-bit integers

struct Geometry {
    GPUDim3 grid;
    GPUDim3 block;
};

inline uint64_t atLeastOne(uint64_t limit) {
    return limit > 0 ? limit : 1;
}

// n items (1 <= n < 2^31) in groups of min(n, limit).
inline Geometry line(int64_t n, uint64_t limit) {
    const uint64_t count = static_cast<uint64_t>(n);
    const uint64_t group = std::min(count, atLeastOne(limit));
    Geometry g;
    g.block.x = static_cast<uint32_t>(group);
    g.grid.x = static_cast<uint32_t>((count + group - 1) / group);
    return g;
}

// Groups a launch may have in dimension 1 on every device.
inline constexpr int64_t kMaxGridRows = 65535;

// Lays `groups` (>= 1) groups of a 1-D launch out as a grid: one row while it fits in 65,535 groups,
// else y rows of ceil(groups / y) groups, y the power of two from 2 to 256 with the fewest surplus
// groups among those that keep a row within 65,535 (the smallest y on ties). The kernels number their
// items from both dimensions. False when no such grid exists.
inline constexpr uint64_t kMaxGridGroups = 65535;
inline bool foldedGrid(uint64_t groups, GPUDim3& grid) {
    grid = GPUDim3{};
    if (groups == 0) return false;
    if (groups <= kMaxGridGroups) {
        grid.x = static_cast<uint32_t>(groups);
        return true;
    }
    uint64_t bestRows = 0, bestWaste = 0;
    for (uint64_t rows = 2; rows <= 256; rows <<= 1) {
        const uint64_t columns = (groups + rows - 1) / rows;
        if (columns > kMaxGridGroups) continue;
        const uint64_t waste = rows * columns - groups;
        if (bestRows == 0 || waste < bestWaste) {
            bestRows = rows;
            bestWaste = waste;
        }
    }
    if (bestRows == 0) return false;
    grid.x = static_cast<uint32_t>((groups + bestRows - 1) / bestRows);
    grid.y = static_cast<uint32_t>(bestRows);
    return true;
}

} // namespace gpulaunch

// The calling thread's launch limits and its interface's kernel set from `table` (CUDA at 0, OpenCL
// at 1), named `operation` in the refusals it reports.
template <class KernelSet> class GPUOperationLaunch {
public:
    GPUOperationLaunch(const char* operation, KernelSet* const* table) : operation_(operation) {
        limits_ = currentGPULaunchLimits();
        GPUManager* manager = gpuManager.load(std::memory_order_acquire);
        if (limits_ == nullptr || manager == nullptr) refuse(gekThreadIsNotInitialized);
        api_ = manager->currentAPI() == 1 ? 1 : 0;
        set_ = table[api_];
        if (set_ == nullptr) refuse(gekNotInitialized);
    }

    KernelSet& set() const { return *set_; }
    const GPULaunchLimits& limits() const { return *limits_; }
    int api() const { return api_; }

    // The buffer's start in units of 1 << unitShift bytes; a start between units cannot be addressed.
    GPUOffsetType offset(const GPUBuffer& buffer, int unitShift) const {
        const int64_t bytes = buffer.byteOffset();
        if ((bytes & ((int64_t{1} << unitShift) - 1)) != 0) refuse(gekNotSupported);
        return bytes >> unitShift;
    }
    GPUOffsetType floats(const GPUBuffer& buffer) const { return offset(buffer, gpulaunch::kWords); }

    // A count or index the kernels take as a signed 32-bit value.
    int32_t narrow(int64_t value) const {
        if (value < 0 || value > gpulaunch::kInt32Max) refuse(gekNotSupported);
        return static_cast<int32_t>(value);
    }

    // Host-side refusals are reported like the back ends' failures, then thrown. They name no device:
    // the request, not the device, is at fault.
    [[noreturn]] void refuse(uint32_t kind) const {
        const GPUError error = GPUError::make(api_, GPUError::kNoDevice, kind);
        logGPUError(error.code, operation_, nullptr);
        throw error;
    }

private:
    const char* operation_;
    GPULaunchLimits* limits_ = nullptr;
    KernelSet* set_ = nullptr;
    int api_ = 0;
};
