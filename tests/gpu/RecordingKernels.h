// Kernel sets that launch nothing: every kernel operation is recorded with its grid, block and argument
// bytes, and every kernel reports the same group-size maximum unless a test sets its own. Installed in
// the kernel-set tables for both interfaces while a RecordingKernelSets object lives. Also the fixture
// the host-side operation tests share: recording sets behind a manager of one scripted device per
// interface, and the argument bytes a launch is expected to carry.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "ScriptedGpu.h"
#include "core/GPUSettings.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"

struct RecordedLaunch {
    int set = 0; // 0 math, 1 filter, 2 SAD filter, 3 motion
    int slot = 0;
    GPUDim3 grid;
    GPUDim3 block;
    std::vector<std::vector<uint8_t>> arguments;

    template <class T> T argument(size_t i) const {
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

template <int Set> struct RecordingLauncher {
    static void launch(int slot, const GPUDim3& grid, const GPUDim3& block,
                       const GPUKernelArgument* arguments, int count) {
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

using Args = std::vector<std::vector<uint8_t>>;

// A buffer as a kernel receives it: handle, then offset in the kernel's units.
struct Ref {
    uint64_t handle;
    int64_t offset;
};

template <class T> void put(Args& out, T value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    out.push_back(std::move(bytes));
}
inline void put(Args& out, Ref r) {
    put(out, r.handle);
    put(out, r.offset);
}
template <class... T> Args args(T... values) {
    Args out;
    (put(out, values), ...);
    return out;
}

inline GPUDim3 dim(uint32_t x, uint32_t y = 1) {
    GPUDim3 d;
    d.x = x;
    d.y = y;
    return d;
}

// One recorded launch against the expected kernel, geometry (z always 1) and argument bytes.
inline void expectLaunch(const RecordedLaunch& launch, int set, int slot, GPUDim3 grid, GPUDim3 block,
                         const Args& arguments) {
    EXPECT_EQ(launch.set, set);
    EXPECT_EQ(launch.slot, slot);
    EXPECT_EQ(std::vector<uint32_t>({launch.grid.x, launch.grid.y, launch.grid.z}),
              std::vector<uint32_t>({grid.x, grid.y, 1u}));
    EXPECT_EQ(std::vector<uint32_t>({launch.block.x, launch.block.y, launch.block.z}),
              std::vector<uint32_t>({block.x, block.y, 1u}));
    EXPECT_EQ(launch.arguments, arguments);
}

// Recording kernel sets behind a manager of one scripted device per interface, every device enabled.
// A test sets the sets' maxima first, then calls startManager(); no slot is taken yet.
class RecordingGpuTest : public ::testing::Test {
protected:
    void startManager() {
        ScriptedDevice device;
        device.name = "D";
        scope_.emplace(std::vector<ScriptedDevice>{device}, std::vector<ScriptedDevice>{device});
        gpuManager.store(new GPUManager(&newGPULaunchLimits, &deleteGPULaunchLimits, "Header"));
        for (int d = 0; d < liveGPUSettings.deviceCount; ++d) liveGPUSettings.deviceEnabled[d] = 1;
        liveGPUSettings.enabledDeviceCount = liveGPUSettings.deviceCount;
    }
    // startManager, then a slot of the given interface for the test thread, with nothing recorded yet.
    void startManagerWithSlot(int api = 1) {
        initGPUSettingsGlobals();
        startManager();
        GPUMemoryStack* stack = nullptr;
        ASSERT_EQ(gpuManager.load()->acquireSlot(&stack, &api, 0, false, true), 1);
        recorded().clear();
    }
    void TearDown() override {
        GPUManager* manager = gpuManager.exchange(nullptr);
        manager->releaseSlot(true);
        delete manager;
        scope_.reset();
        initGPUSettingsGlobals();
    }
    std::vector<RecordedLaunch>& recorded() { return sets_.launches(); }

    // A request an operation must answer before it launches anything: with a GPUError of `kind` that
    // names no device, or (gekSuccess) with nothing thrown and nothing to do.
    struct Refusal {
        const char* name;
        std::function<void()> call;
        uint32_t kind;
    };
    // Runs every case (beforeEach first, when given) and checks its answer and that nothing launched.
    void expectRefusals(const std::vector<Refusal>& cases,
                        const std::function<void()>& beforeEach = nullptr) {
        for (const Refusal& k : cases) {
            SCOPED_TRACE(k.name);
            if (beforeEach) beforeEach();
            recorded().clear();
            uint32_t kind = gekSuccess;
            try {
                k.call();
            } catch (const GPUError& error) {
                kind = error.kind();
                EXPECT_EQ(error.device(), GPUError::kNoDevice);
            }
            EXPECT_EQ(kind, k.kind);
            EXPECT_TRUE(recorded().empty());
        }
    }

    RecordingKernelSets sets_;
    std::optional<ScriptedGpuScope> scope_;
};
