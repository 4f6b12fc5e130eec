// Kernel sets that launch nothing: every kernel operation is recorded with its grid, block and argument
// bytes, and every kernel reports the same group-size maximum unless a test sets its own. Installed in
// the kernel-set tables for both interfaces while a RecordingKernelSets object lives.
#pragma once

#include <cstring>
#include <vector>

#include "gpu/GPUKernelSets.h"

struct RecordedLaunch {
    int set = 0; // 0 math, 1 filter, 2 SAD filter, 3 motion
    int slot = 0;
    GPUDim3 grid;
    GPUDim3 block;
    std::vector<std::vector<uint8_t>> arguments;

    template <class T>
    T argument(size_t i) const {
        T value{};
        std::memcpy(&value, arguments.at(i).data(), sizeof(T));
        return value;
    }
};

struct RecordedLaunches {
    std::vector<RecordedLaunch> launches;
    std::vector<uint64_t> maxima[4];
    struct Upload {
        int set;
        int index;
        std::vector<uint8_t> bytes;
    };
    std::vector<Upload> uploads;
};

inline RecordedLaunches& recordedLaunches() {
    static RecordedLaunches record;
    return record;
}

template <int Set>
struct RecordingLauncher {
    static void launch(int slot, const GPUDim3& grid, const GPUDim3& block, const GPUKernelArgument* arguments,
                       int count) {
        RecordedLaunch launch{Set, slot, grid, block, {}};
        for (int i = 0; i < count; ++i) {
            const auto* bytes = static_cast<const uint8_t*>(arguments[i].data);
            launch.arguments.emplace_back(bytes, bytes + arguments[i].size);
        }
        recordedLaunches().launches.push_back(std::move(launch));
    }
    static const uint64_t* limits() { return recordedLaunches().maxima[Set].data(); }
    static void upload(const void* source, int index, uint64_t bytes) {
        const auto* data = static_cast<const uint8_t*>(source);
        recordedLaunches().uploads.push_back({Set, index, std::vector<uint8_t>(data, data + bytes)});
    }
};

class RecordingKernelSets {
public:
    explicit RecordingKernelSets(uint64_t maximum = 1024) {
        RecordedLaunches& record = recordedLaunches();
        record = {};
        record.maxima[0].assign(mathKernel::count, maximum);
        record.maxima[1].assign(filterKernel::count, maximum);
        record.maxima[2].assign(sadFilterKernel::count, maximum);
        record.maxima[3].assign(motionKernel::count, maximum);
        for (int api = 0; api < 2; ++api) {
            mathKernelTable[api] = &math_;
            filterKernelTable[api] = &filter_;
            sadFilterKernelTable[api] = &sad_;
            motionKernelTable[api] = &motion_;
        }
    }
    ~RecordingKernelSets() {
        for (int api = 0; api < 2; ++api) {
            mathKernelTable[api] = nullptr;
            filterKernelTable[api] = nullptr;
            sadFilterKernelTable[api] = nullptr;
            motionKernelTable[api] = nullptr;
        }
    }
    RecordingKernelSets(const RecordingKernelSets&) = delete;
    RecordingKernelSets& operator=(const RecordingKernelSets&) = delete;

    // The maximum one kernel reports (set 0 math, 1 filter, 2 SAD filter, 3 motion).
    void setMaximum(int set, int slot, uint64_t value) { recordedLaunches().maxima[set].at(slot) = value; }
    std::vector<RecordedLaunch>& launches() { return recordedLaunches().launches; }

private:
    GPUMathAPIOver<RecordingLauncher<0>> math_;
    jevx6kOver<RecordingLauncher<1>> filter_;
    Mwi7lpOver<RecordingLauncher<2>> sad_;
    Kzv9a1Over<RecordingLauncher<3>> motion_;
};
