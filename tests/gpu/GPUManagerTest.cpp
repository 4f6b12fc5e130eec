// The device manager on scripted interfaces: detection, slots, contexts parked and adopted, settings
// applied when no slot is busy, the memory budget, device names and the option text, error counting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Recorders.h"
#include "ScriptedGpu.h"
#include "Worker.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUManager.h"
#include "gpu/GPUStageRuntime.h"

namespace {

// These count the calls to makeData and dropData. SetUp resets them, and tests compare them to
// check that per-slot data is made once and dropped on destruction.
std::atomic<int> gDataMade{0};
std::atomic<int> gDataDropped{0};

// The value stored is the API the data was made for, so a CUDA slot's data reads 0.
void* makeData(int api) {
    ++gDataMade;
    return new int(api);
}
void dropData(void* data) {
    ++gDataDropped;
    delete static_cast<int*>(data);
}

struct Taken {
    int result = 0;
    int api = -1;
    int device = -1;
    GPUMemoryStack* stack = nullptr;
};

// Passes true for the no-throw flag, so a failure comes back as result 0. The device index is read
// even after a failure, so a thread that still holds an earlier slot reports that slot's device.
// api is forced to -1 on failure, so whatever acquireSlot wrote there is ignored.
Taken take(GPUManager& m, int64_t limit = 0, int api = 0, bool onlyThisApi = false) {
    Taken t;
    t.api = api;
    t.result = m.acquireSlot(&t.stack, &t.api, limit, true, onlyThisApi);
    t.device = m.currentDeviceIndex();
    if (!t.result) t.api = -1;
    return t;
}

// The default of 3 GiB available shows in the detection log as 3072 MB against a 4096 MB total.
ScriptedDevice device(const char* name, int64_t available = int64_t{3} << 30) {
    ScriptedDevice d;
    d.name = name;
    d.availableBytes = available;
    return d;
}

class GPUManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        initGPUSettingsGlobals();
        // The manager counts errors in the global gpuErrorCounts, so each test starts with them at
        // zero.
        for (int64_t& count : gpuErrorCounts) count = 0;
        gDataMade = gDataDropped = 0;
    }
    void TearDown() override {
        // The manager is destroyed before the scope of scripted interfaces it was built on, the
        // same order the tests use when they reset both partway through.
        manager.reset();
        scope.reset();
        initGPUSettingsGlobals();
        unsetenv("TMP");
    }

    GPUManager& make(std::vector<ScriptedDevice> cuda, std::vector<ScriptedDevice> opencl,
                     bool enable = true) {
        scope.emplace(std::move(cuda), std::move(opencl));
        return start(enable);
    }
    // Building the manager runs detection, which sets liveGPUSettings.deviceCount. Only after that
    // can enable mark every detected device as enabled.
    GPUManager& start(bool enable = true) {
        manager = std::make_unique<GPUManager>(&makeData, &dropData, "Header");
        if (enable) {
            for (int d = 0; d < liveGPUSettings.deviceCount; ++d) liveGPUSettings.deviceEnabled[d] = 1;
            liveGPUSettings.enabledDeviceCount = liveGPUSettings.deviceCount;
        }
        return *manager;
    }
    ScriptedGpu* cuda() { return ScriptedGpuScope::cuda(); }
    ScriptedGpu* opencl() { return ScriptedGpuScope::opencl(); }

    std::optional<ScriptedGpuScope> scope;
    std::unique_ptr<GPUManager> manager;
};

// The OpenCL device "Broken" fails its check and is left out. The passing OpenCL device keeps its
// own API's number, 1. With two listed devices there are four slots, two per device.
TEST_F(GPUManagerTest, DetectionListsTestedDevicesCudaFirst) {
    ScriptedDevice failing = device("Broken");
    failing.passesTest = false;
    GPUManager& m = make({device("Cuda0")}, {failing, device("Ocl1")});
    EXPECT_EQ(liveGPUSettings.deviceCount, 2);
    EXPECT_EQ(liveGPUSettings.cudaDeviceCount, 1);
    EXPECT_EQ(liveGPUSettings.openclDeviceCount, 1);
    EXPECT_EQ(liveGPUSettings.deviceNumber[0], 0);
    EXPECT_EQ(liveGPUSettings.deviceNumber[1], 1) << "the OpenCL device that passed is its API's device 1";
    EXPECT_EQ(m.slotCountValue(), 4u);
    EXPECT_EQ(m.freeSlotsValue(), 4u);
    EXPECT_EQ(cudaApi.load(), cuda());
    EXPECT_EQ(openclApi.load(), opencl());
    EXPECT_EQ(gpuLogTarget, nullptr);
    const std::string log = gpuDetectionLog;
    // rfind with position 0 only matches at the start, so this checks that the log begins with the
    // header and the CUDA probe.
    EXPECT_EQ(log.rfind("Header\n\nScripted CUDA probe\nChecking CUDA GPU #1:\n", 0), 0u) << log;
    EXPECT_NE(log.find("Check passed - will attempt to use the device\n\nScripted OpenCL probe\n"),
              std::string::npos);
    EXPECT_NE(log.find("Checking OpenCL GPU #1:\nGPU device name is: Broken\n3072 MB available during "
                       "initialization (4096 MB total)\nCheck failed - will not use the device\n"),
              std::string::npos)
        << log;
}

// Each case makes one operation of one interface fail while the manager is being built. That
// interface is dropped and its count is 0, while the other interface's device is still listed.
TEST_F(GPUManagerTest, DetectionFailuresDropOneInterfaceOnly) {
    struct Case {
        const char* what;
        int failingApi;
        const char* operation;
        int cudaCount;
        int openclCount;
    };
    const Case cases[] = {
        {"CUDA init", 0, "init", 0, 1},
        {"OpenCL device count", 1, "getDeviceCount", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Globals are reset for each case because each case builds a new scope and manager.
        initGPUSettingsGlobals();
        scope.emplace(std::vector<ScriptedDevice>{device("C")}, std::vector<ScriptedDevice>{device("O")});
        scope->failOnCreate(c.failingApi, c.operation);
        ConsoleRecorder console;
        start();
        EXPECT_EQ(liveGPUSettings.cudaDeviceCount, c.cudaCount);
        EXPECT_EQ(liveGPUSettings.openclDeviceCount, c.openclCount);
        EXPECT_EQ((c.failingApi == 0 ? cudaApi : openclApi).load(), nullptr);
        // The driver's report went into the detection log, not to the error console.
        EXPECT_NE(gpuDetectionLog.find(std::string("in Scripted::") + c.operation + "(.)\n"),
                  std::string::npos);
        EXPECT_EQ(console.text(), "");
        manager.reset();
        scope.reset();
    }
}

// With no devices, no slot exists, a request fails, the device index is -1, the memory limit is 0
// and neither interface is kept.
TEST_F(GPUManagerTest, WithoutDevicesNoSlotIsGiven) {
    GPUManager& m = make({}, {});
    EXPECT_EQ(m.slotCountValue(), 0u);
    EXPECT_EQ(m.freeSlotCount(0), 0u);
    EXPECT_EQ(take(m).result, 0);
    EXPECT_EQ(m.currentDeviceIndex(), -1);
    EXPECT_EQ(m.currentDeviceMemoryLimit(), 0u);
    EXPECT_EQ(cudaApi.load(), nullptr);
    EXPECT_EQ(openclApi.load(), nullptr);
}

// Ten CUDA devices are listed first, so the cap of sixteen leaves room for only six OpenCL
// devices. That gives 32 slots, two per device.
TEST_F(GPUManagerTest, AtMostSixteenDevicesAreListed) {
    make(std::vector<ScriptedDevice>(10, device("C")), std::vector<ScriptedDevice>(10, device("O")));
    EXPECT_EQ(liveGPUSettings.deviceCount, 16);
    EXPECT_EQ(liveGPUSettings.openclDeviceCount, 6);
    EXPECT_EQ(manager->slotCountValue(), 32u);
}

// A nonzero limit replaces threadsPerDevice both upward and downward. In case {1, 2}, two threads
// per device get slots, four in all. In case {2, 1}, only one per device does. Grants alternate
// between device 0 and device 1.
TEST_F(GPUManagerTest, SlotTablesForOneCudaAndOneOpenCLDevice) {
    struct Case {
        int64_t threadsPerDevice;
        int64_t limit;
        std::vector<int> devices; // device each further thread gets, -1 none
    };
    const Case cases[] = {
        {1, 0, {0, 1, -1}},
        {1, 2, {0, 1, 0, 1, -1}},
        {2, 0, {0, 1, 0, 1, -1}},
        {2, 1, {0, 1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "threads per device " << c.threadsPerDevice << ", limit " << c.limit);
        GPUManager& m = make({device("C")}, {device("O")});
        liveGPUSettings.threadsPerDevice = c.threadsPerDevice;
        std::vector<std::unique_ptr<Worker>> workers;
        for (size_t i = 0; i < c.devices.size(); ++i) {
            // Before thread i asks, devices.size() - 1 - i slots can still be had under this
            // limit, because the last entry of each table is the thread that gets nothing.
            EXPECT_EQ(m.freeSlotCount(c.limit), c.devices.size() - 1 - i);
            workers.push_back(std::make_unique<Worker>());
            // Each Worker is its own thread and is reused across run calls, so a slot taken in one
            // call is still held in later calls on that Worker.
            const Taken t = workers.back()->run([&] { return take(m, c.limit); });
            EXPECT_EQ(t.device, c.devices[i]) << "thread " << i;
            if (t.result) {
                // Device 0 is the CUDA one and device 1 the OpenCL one. take asks for API 0, so a
                // grant on device 1 must have written 1 back through the api pointer.
                EXPECT_EQ(t.api, t.device == 0 ? 0 : 1);
                EXPECT_EQ(workers.back()->run([&] { return m.currentAPI(); }), t.api);
                EXPECT_NE(t.stack, nullptr);
            }
        }
        // Every worker releases, including the one that got nothing.
        for (auto& w : workers) w->run([&] { m.releaseSlot(false); });
        EXPECT_EQ(m.freeSlotsValue(), m.slotCountValue());
        manager.reset();
        scope.reset();
    }
}

TEST_F(GPUManagerTest, OnlyThisApiAndSecondRequests) {
    GPUManager& m = make({device("C")}, {device("O")});
    Worker a;
    // Only OpenCL is accepted, so the free CUDA device is passed over.
    const Taken opencl = a.run([&] { return take(m, 0, 1, true); });
    EXPECT_EQ(opencl.device, 1);
    EXPECT_EQ(opencl.api, 1);
    // A second request of the same thread gets nothing and keeps the first slot.
    const Taken again = a.run([&] { return take(m); });
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.device, 1);
    Worker b;
    // This thread accepts only OpenCL, so it gets nothing even though the CUDA slot is free.
    EXPECT_EQ(b.run([&] { return take(m, 0, 1, true); }).result, 0) << "the OpenCL slot is taken";
    a.run([&] { m.releaseSlot(false); });
    // After the release, the thread no longer reports a device.
    EXPECT_EQ(a.run([&] { return m.currentDeviceIndex(); }), -1);
}

// A released slot keeps its context parked: it has no owner but a nonzero parked value. The next
// thread on that slot adopts the context instead of making one, and finds the same per-slot data.
// That data is made once and dropped once, when the manager is destroyed.
TEST_F(GPUManagerTest, ContextsAreParkedAndAdoptedByTheNextThread) {
    GPUManager& m = make({device("C")}, {});
    Worker a;
    Worker b;
    a.run([&] { take(m); });
    EXPECT_EQ(cuda()->counts().contextsCreated, 1);
    void* data = a.run([&] { return m.currentThreadData(); });
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*static_cast<int*>(data), 0);
    a.run([&] { m.releaseSlot(false); });
    EXPECT_EQ(m.slot(0).owner, 0u);
    EXPECT_NE(m.slot(0).parked, 0u);
    EXPECT_EQ(cuda()->counts().parkedContexts, 1);

    b.run([&] { take(m); });
    EXPECT_EQ(cuda()->counts().contextsCreated, 1) << "adopted, not made again";
    EXPECT_EQ(cuda()->counts().contextsAcquired, 1);
    EXPECT_EQ(b.run([&] { return m.currentThreadData(); }), data) << "per-slot data is kept";
    EXPECT_EQ(gDataMade, 1);
    b.run([&] { m.releaseSlot(false); });
    manager.reset();
    EXPECT_EQ(gDataDropped, 1);
}

TEST_F(GPUManagerTest, SettingsAppliedWhileASlotIsHeldWaitForTheLastRelease) {
    GPUManager& m = make({device("C")}, {device("O")});
    Worker a;
    Worker b;
    a.run([&] { take(m); });
    b.run([&] { take(m); });
    // Device 0 stays held by a, while device 1 is left free with a parked context.
    b.run([&] { m.releaseSlot(false); }); // a parked context on device 1

    GPUSettings changed = liveGPUSettings;
    changed.memoryPercent[0] = 60;
    // A slot is busy, so the record is queued: the call returns 0 and one action waits. Repeating
    // the same record returns 1.
    EXPECT_EQ(m.applySettings(changed, true), 0);
    EXPECT_EQ(m.pendingActionValue(), 1);
    EXPECT_EQ(m.applySettings(changed, true), 1) << "the same record already waits";
    EXPECT_EQ(liveGPUSettings.memoryPercent[0], 100);

    // a's release is the last one, so the waiting settings come into force and the parked contexts
    // of both interfaces are destroyed.
    a.run([&] { m.releaseSlot(false); });
    EXPECT_EQ(liveGPUSettings.memoryPercent[0], 60);
    EXPECT_EQ(m.pendingActionValue(), 0);
    EXPECT_EQ(cuda()->counts().liveContexts, 0) << "parked contexts are destroyed";
    EXPECT_EQ(opencl()->counts().liveContexts, 0);

    // Idle: in force at once.
    changed.memoryPercent[1] = 70;
    // No slot is busy, so the record applies at once and the call returns 1.
    EXPECT_EQ(m.applySettings(changed, true), 1);
    EXPECT_EQ(liveGPUSettings.memoryPercent[1], 70);
}

TEST_F(GPUManagerTest, ReapplyingTheLiveSettingsWithdrawsAWaitingRecord) {
    GPUManager& m = make({device("C")}, {});
    Worker a;
    a.run([&] { take(m); });
    const GPUSettings original = liveGPUSettings;
    GPUSettings changed = original;
    changed.deviceEnabled[0] = 0;
    changed.enabledDeviceCount = 0;
    // The record that disables the only device has to wait. Applying the live settings again
    // withdraws it, so no action waits and the device stays enabled after the release.
    EXPECT_EQ(m.applySettings(changed, true), 0);
    EXPECT_EQ(m.applySettings(original, true), 1);
    EXPECT_EQ(m.pendingActionValue(), 0);
    a.run([&] { m.releaseSlot(false); });
    EXPECT_EQ(liveGPUSettings.deviceEnabled[0], 1) << "the user's restore must not be overridden";

    // A context destruction that waited is still done.
    a.run([&] { take(m); });
    // The destruction request waits as action 2 while the slot is held. Queuing and then
    // withdrawing a settings record leaves it at 2, and the release still destroys the context.
    m.destroyParkedContexts(true);
    EXPECT_EQ(m.pendingActionValue(), 2);
    EXPECT_EQ(m.applySettings(changed, true), 0);
    EXPECT_EQ(m.applySettings(original, true), 1);
    EXPECT_EQ(m.pendingActionValue(), 2);
    a.run([&] { m.releaseSlot(false); });
    EXPECT_EQ(cuda()->counts().liveContexts, 0);
}

TEST_F(GPUManagerTest, FailedContextCreationLeavesNothingBound) {
    GPUManager& m = make({device("C")}, {});
    Worker a;
    // The failure is reported on the console. No context is left bound to the thread, both slots
    // stay free, and slot 0 has no owner.
    cuda()->failOn("createContext");
    ConsoleRecorder console;
    EXPECT_EQ(a.run([&] { return take(m).result; }), 0);
    const uint64_t thread = a.run([] { return gpuThreadId(); });
    EXPECT_EQ(cuda()->contextDeviceOf(thread), -1) << "the half-made context is dropped";
    EXPECT_EQ(m.freeSlotsValue(), 2u);
    EXPECT_EQ(m.slot(0).owner, 0u);
    EXPECT_NE(console.text().find("in Scripted::createContext(.)"), std::string::npos);

    // Without the no-throw flag the error passes on; a later attempt of the same thread works.
    cuda()->failOn("createContext");
    const bool threw = a.run([&] {
        GPUMemoryStack* stack = nullptr;
        int api = 0;
        try {
            // With the no-throw flag false, the failure comes out as a GPUError of kind
            // gekNativeError.
            m.acquireSlot(&stack, &api, 0, false, false);
        } catch (const GPUError& e) {
            return e.kind() == gekNativeError;
        }
        return false;
    });
    EXPECT_TRUE(threw);
    EXPECT_EQ(a.run([&] { return take(m).result; }), 1);
    a.run([&] { m.releaseSlot(true); });
}

TEST_F(GPUManagerTest, FailedReleaseStillFreesTheSlot) {
    GPUManager& m = make({device("C")}, {});
    Worker a;
    a.run([&] { take(m); });
    GPUSettings changed = liveGPUSettings;
    changed.threadsPerDevice = 2;
    // This queues a change of threadsPerDevice so that the failing release is also the last one.
    EXPECT_EQ(m.applySettings(changed, true), 0);
    cuda()->failOn("releaseContext");
    ConsoleRecorder console;
    // Even though releaseContext fails, the slot ends with no owner and nothing parked. The
    // context is ended, the queued threadsPerDevice of 2 comes into force, and the next request
    // works.
    a.run([&] { m.releaseSlot(true); });
    EXPECT_EQ(m.slot(0).owner, 0u);
    EXPECT_EQ(m.slot(0).parked, 0u);
    EXPECT_EQ(m.freeSlotsValue(), 2u);
    EXPECT_EQ(cuda()->counts().liveContexts, 0) << "the context is ended, not left bound";
    EXPECT_EQ(liveGPUSettings.threadsPerDevice, 2) << "the waiting settings still came into force";
    EXPECT_EQ(a.run([&] { return take(m).result; }), 1);
    a.run([&] { m.releaseSlot(true); });
}

TEST_F(GPUManagerTest, ThirdErrorDisablesTheDeviceOnce) {
    GPUManager& m = make({device("C")}, {device("O")});
    Worker a;
    a.run([&] { take(m); });
    ConsoleRecorder console;
    // The calling thread holds no slot, so there is no device to charge and the count stays 0.
    m.countError(); // no slot on this thread: nothing
    EXPECT_EQ(gpuErrorCounts[0], 0);
    // Four errors on device 0 disable it and lower the enabled count to 1. find equals rfind, so
    // the warning text appears exactly once.
    for (int i = 0; i < 4; ++i) a.run([&] { m.countError(); });
    EXPECT_EQ(gpuErrorCounts[0], 4);
    EXPECT_EQ(liveGPUSettings.deviceEnabled[0], 0);
    EXPECT_EQ(liveGPUSettings.enabledDeviceCount, 1);
    const std::string text = console.text();
    EXPECT_EQ(text.find(kTooManyGPUErrorsText), text.rfind(kTooManyGPUErrorsText));
    EXPECT_NE(text.find(kTooManyGPUErrorsText), std::string::npos);
    a.run([&] { m.releaseSlot(false); });
    // Device 0 is disabled, so the next grant falls to device 1.
    EXPECT_EQ(a.run([&] { return take(m).device; }), 1) << "the disabled device gives no slot";
    a.run([&] { m.releaseSlot(false); });
    // resetErrorCounts sets the per-device counts back to zero.
    m.resetErrorCounts();
    EXPECT_EQ(gpuErrorCounts[0], 0);
}

TEST_F(GPUManagerTest, MemoryBudget) {
    struct Case {
        int64_t available;
        int64_t percent;
        uint64_t expected; // with one 8 MiB block held by the slot's stack
    };
    const int64_t mib = int64_t{1} << 20;
    // With 1000 MiB reported free and one 8 MiB block already held by this slot's stack, the base
    // is 1008 MiB. At 50 percent, computed in float, that gives 504 MiB.
    const Case cases[] = {
        {1000 * mib, 50, static_cast<uint64_t>(0.5f * static_cast<float>(1008 * mib))},
        {-1, 25,
         static_cast<uint64_t>(0.25f * static_cast<float>(int64_t{4} << 30))}, // total when not reported
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        GPUManager& m = make({device("C", c.available)}, {});
        liveGPUSettings.memoryPercent[0] = c.percent;
        Worker a;
        const uint64_t limit = a.run([&] {
            Taken t = take(m);
            GPUBuffer buffer = GPUBuffer::fromBytes({0, 0});
            t.stack->pushList({{&buffer, 1000}});
            const uint64_t first = m.currentDeviceMemoryLimit();
            // The limit stays cached while the device's slots are in use, so raising the percent
            // does not change it.
            liveGPUSettings.memoryPercent[0] = 100; // cached while the device's slots are in use
            EXPECT_EQ(m.currentDeviceMemoryLimit(), first);
            t.stack->pop();
            m.releaseSlot(false);
            return first;
        });
        EXPECT_EQ(limit, c.expected);
        manager.reset();
        scope.reset();
    }
}

// A GPU stage plans its tiles with its thread's share of the device's limit: with two threads per device,
// half of it each. A small device, so that the frame does not cap the share.
TEST_F(GPUManagerTest, TileBudgetIsTheSlotsShareOfTheDeviceLimit) {
    struct Case {
        int64_t threadsPerDevice, leastPixels, framePixels, budget;
    };
    // A frame of 2^30 pixels is never the smaller value in these cases, so it does not cap the
    // budget.
    constexpr int64_t kFrame = int64_t{1} << 30;
    // A limit of 40 MiB at 400 bytes per pixel: 104,857 pixels.
    const Case cases[] = {
        {1, 1, kFrame, 104857},
        {2, 1, kFrame, 52428},
        {2, 1, 50000, 50000},      // at most the frame
        {2, 60000, kFrame, 60000}, // at least one finest buffer
    };
    // 40 MiB is 41,943,040 bytes. Divided by 400 bytes per pixel that is 104,857.6, which
    // truncates to 104,857. Two threads per device halve it to 52,428.
    GPUManager& m = make({device("C", int64_t{40} << 20)}, {});
    // slotTileBudget reads the global manager, so the global is set for the test and cleared at
    // the end.
    gpuManager.store(&m);
    Worker a;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threadsPerDevice << " threads, least " << c.leastPixels
                                        << ", frame " << c.framePixels);
        liveGPUSettings.threadsPerDevice = c.threadsPerDevice;
        const int64_t budget = a.run([&] {
            take(m);
            const int64_t pixels = slotTileBudget(400, c.leastPixels, c.framePixels);
            m.releaseSlot(false);
            return pixels;
        });
        EXPECT_EQ(budget, c.budget);
    }
    gpuManager.store(nullptr);
}

TEST_F(GPUManagerTest, DisplayNamesAndTheOptionText) {
    // A name that occurs on more than one device gets " #k" in listing order across both APIs,
    // while a unique name stays as it is.
    GPUManager& m = make({device("Twin"), device("A;B")}, {device("Twin"), device("C=\\")});
    EXPECT_EQ(m.deviceDisplayName(0), "Twin #1");
    EXPECT_EQ(m.deviceDisplayName(1), "A;B");
    EXPECT_EQ(m.deviceDisplayName(2), "Twin #2");
    EXPECT_EQ(m.deviceDisplayName(3), "C=\\");

    GPUSettings settings = liveGPUSettings;
    const bool enabled[4] = {true, false, true, true};
    const int64_t percents[4] = {50, 100, 5, 77};
    for (int d = 0; d < 4; ++d) {
        settings.deviceEnabled[d] = enabled[d];
        settings.memoryPercent[d] = percents[d];
    }
    settings.enabledDeviceCount = 3;
    const std::string text = m.formatDeviceList(settings);
    // Each entry is name=enabled,percent, and entries are joined by ';'. Inside names, ';', '='
    // and '\' are escaped with a backslash. Parsing the text gives back the same settings and the
    // same enabled count.
    EXPECT_EQ(text, "Twin #1=1,50;A\\;B=0,100;Twin #2=1,5;C\\=\\\\=1,77");
    GPUSettings read = liveGPUSettings;
    const int64_t defaults[4] = {100, 100, 100, 100};
    m.parseDeviceList(text, read, defaults);
    EXPECT_TRUE(read == settings);
    EXPECT_EQ(read.enabledDeviceCount, 3);
}

TEST_F(GPUManagerTest, OptionTextEntries) {
    GPUManager& m = make({device("A;B")}, {device("C")});
    struct Case {
        const char* text;
        bool enabled[2];
        int64_t percent[2];
        int enabledCount;
    };
    // A percent of 4, 101, 300 or -50 falls back to the default of 90, while 5, 20 and 50 are
    // kept. An entry that ends early also takes the default. A device the text does not name is
    // disabled, and an empty text disables every device.
    const Case cases[] = {
        {"A\\;B=1,50;C=0,300", {true, false}, {50, 90}, 1},
        {"A\\;B=1,4;C=1,101", {true, true}, {90, 90}, 2},
        {"A\\;B=1;C=1, 5", {true, true}, {90, 5}, 2},   // ends after its "1"; blanks before the number
        {"A\\;B=;C=1,-50", {false, true}, {90, 90}, 1}, // ends after its "="; a negative percent
        {"C=1,20", {false, true}, {90, 20}, 1},         // a device the text does not name
        {"", {false, false}, {90, 90}, 0},
        {"B=1,30;X\\;C=1,40", {false, false}, {90, 90}, 0}, // no key hides behind an escaped ';'
    };
    const int64_t defaults[2] = {90, 90};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GPUSettings s = liveGPUSettings;
        // Both devices start enabled, so any device that ends up disabled was disabled by the
        // parser.
        s.deviceEnabled[0] = s.deviceEnabled[1] = 1;
        m.parseDeviceList(c.text, s, defaults);
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(s.deviceEnabled[d], c.enabled[d] ? 1 : 0) << d;
            EXPECT_EQ(s.memoryPercent[d], c.percent[d]) << d;
        }
        EXPECT_EQ(s.enabledDeviceCount, c.enabledCount);
    }
}

TEST_F(GPUManagerTest, TempFolderAndDestruction) {
    struct Case {
        const char* tmp;
        std::u16string expected;
    };
    // TMP unset gives empty text. A trailing backslash is dropped, and "/tmp" is kept as it is.
    const Case cases[] = {{nullptr, u""}, {"C:\\Temp\\", u"C:\\Temp"}, {"/tmp", u"/tmp"}};
    for (const Case& c : cases) {
        if (c.tmp)
            setenv("TMP", c.tmp, 1);
        else
            unsetenv("TMP");
        GPUManager& m = make({device("C")}, {});
        EXPECT_TRUE(m.tempFolderText() == c.expected);
        Worker a;
        EXPECT_EQ(a.run([&] { return take(m).result; }), 1) << "contexts are made with any folder";
        a.run([&] { m.releaseSlot(false); });
        // Destroying the manager clears cudaApi and drops every per-slot data it made.
        manager.reset();
        EXPECT_EQ(cudaApi.load(), nullptr);
        EXPECT_EQ(gDataDropped, gDataMade);
        scope.reset();
    }
}

} // namespace
