// The CUDA back end against the stand-in driver: enumeration and the device checks, the probe, contexts
// per thread (made, parked, adopted, ended, refused), copies, streams, events, device and page-locked
// memory, launches checked against the module, sticky faults, and error texts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Cubin.h"
#include "GpuTestSupport.h"
#include "Recorders.h"
#include "StandInCuda.h"
#include "core/GPUSettings.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"
#include "gpu/cuda/DD1.h"
#include "gpu/opencl/BB1.h"

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

// Builds the error code a test expects from device number, error kind and driver status, composed
// through GPUError::compose with its first field 0.
uint32_t codeOf(int device, uint32_t kind, int32_t status = 0) {
    return GPUError::compose(0, static_cast<uint32_t>(device), kind, status);
}

// ---- A kernel set seen by the registry ----

std::vector<uint8_t> gImage;
// State behind the callbacks of kTestSet: failure switches, counters of made and dropped thread
// data, and the handles seen at adopt and park. SetUp resets all of it.
bool gImageFails = false;
int gThreadDataMade = 0;
int gThreadDataDropped = 0;
bool gThreadDataFails = false;
std::vector<uint64_t> gAdopted;
std::vector<uint64_t> gParked;

// An empty gImage is handed over as a null pointer with size 0 while still reporting success,
// which the empty-image case expects to end in gekNoSourceToLoad; gImageFails makes the provider
// itself fail.
bool provideImage(const void** image, size_t* size) {
    if (gImageFails) return false;
    *image = gImage.empty() ? nullptr : gImage.data();
    *size = gImage.size();
    return true;
}
// Counts only successful calls; a null module also fails, so a call without a loaded module never
// counts as made thread data.
bool makeThreadData(int, CUmodule module) {
    if (gThreadDataFails || module == nullptr) return false;
    ++gThreadDataMade;
    return true;
}
void dropThreadData() {
    ++gThreadDataDropped;
}
void adoptThreadData(uint64_t parked) {
    gAdopted.push_back(parked);
}
void parkThreadData(uint64_t parked) {
    gParked.push_back(parked);
}
// The callbacks in the order CudaModuleCallbacks takes them: image, make, drop, adopt, park. The
// same constant is passed to unregisterModule, as TearDown does.
constexpr CudaModuleCallbacks kTestSet{&provideImage, &makeThreadData, &dropThreadData, &adoptThreadData,
                                       &parkThreadData};

// These parameter sizes give addScaled a 24-byte block with the int count at offset 20, which the
// launch test reads back.
const std::vector<CubinKernel> kKernels = {{"addScaled", {8, 8, 4, 4}}, {"fillBytes", {8, 1, 8}}};

class CudaBackEndTest : public ::testing::Test {
protected:
    // Loops that need a fresh start per case call SetUp and TearDown themselves, so everything a
    // case can change is reset here, including the driver version (12000) and the enable hooks.
    void SetUp() override {
        standIn().reset(12000);
        resetMallocGPUStats();
        gImage = makeCubin(kKernels);
        gImageFails = gThreadDataFails = false;
        gThreadDataMade = gThreadDataDropped = 0;
        gAdopted.clear();
        gParked.clear();
        cudaEnableHooks = {};
    }
    // The DD1 object goes first, while the module set is still registered, so its parked contexts
    // are ended and their thread data dropped before the set is removed.
    void TearDown() override {
        api.reset();
        DD1::unregisterModule(kTestSet);
        standIn().reset(12000);
        cudaEnableHooks = {};
    }
    // The first device is named Board A and any others Board B, all with 4 GiB total, 3 GiB free
    // and 1024, the value getMaxWorkGroupSize later reports. The object is kept in api so that
    // TearDown destroys it.
    DD1& start(int devices = 1, int major = 7, int minor = 5) {
        for (int i = 0; i < devices; ++i)
            standIn().addDevice(i == 0 ? "Board A" : "Board B", major, minor, 4 * kGiB, 3 * kGiB, 1024);
        api = std::make_unique<DD1>();
        api->init();
        return *api;
    }
    int64_t calls(const char* function) const { return standIn().count(function); }

    std::unique_ptr<DD1> api;
};

// ---- Devices and the probe ----

TEST_F(CudaBackEndTest, InitListsDevicesOnceWithNamesAndVersions) {
    // Before init, any query throws with device number 127 in the code; a second init throws too.
    standIn().addDevice("Board A", 7, 5, 4 * kGiB, 3 * kGiB, 1024);
    standIn().addDevice("Board B", 6, 1, 2 * kGiB, kGiB, 512);
    DD1 dd1;
    EXPECT_EQ(thrownCode([&] { dd1.getDeviceCount(); }), codeOf(127, gekNotInitialized));
    dd1.init();
    EXPECT_EQ(dd1.getDeviceCount(), 2);
    char name[128];
    dd1.getDeviceName(1, name, 1);
    EXPECT_STREQ(name, "Board B");
    // Versions read as major * 100 + minor * 10: 7.5 gives 750 and 6.1 gives 610.
    EXPECT_EQ(dd1.getDeviceVersion(0), 750);
    EXPECT_EQ(dd1.getDeviceVersion(1), 610);
    int32_t major = 0, minor = -1;
    EXPECT_EQ(dd1.getDriverVersion(&major, &minor), 12000);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(thrownCode([&] { dd1.getDeviceName(2, name, 0); }), codeOf(2, gekInvalidDeviceRequested));
    EXPECT_EQ(thrownCode([&] { dd1.init(); }), 0x0000047Fu);
}

TEST_F(CudaBackEndTest, ComputeCapabilityAcceptance) {
    struct Case {
        int major, minor;
        bool passes;
    };
    // In these cases capabilities 3.0 to 7.5 pass, while 2.1 and 8.x are refused with a line
    // naming the version.
    for (const Case c : {Case{2, 1, false}, Case{3, 0, true}, Case{3, 5, true}, Case{7, 5, true},
                         Case{8, 0, false}, Case{8, 6, false}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // Reset each round so that start adds exactly one device; api.reset at the end of the
        // round lets the next start build a new object.
        standIn().reset(12000);
        DD1& dd1 = start(1, c.major, c.minor);
        std::string log;
        EXPECT_EQ(dd1.testDevice(0, log), c.passes);
        // 3 GiB free and 4 GiB total are logged as 3072 and 4096 MB.
        EXPECT_NE(log.find("Checking CUDA GPU #1:\nGPU device name is: Board A\n3072 MB available during "
                           "initialization (4096 MB total)\n"),
                  std::string::npos)
            << log;
        const std::string refusal = "Unsupported compute capability: " + std::to_string(c.major) + "." +
                                    std::to_string(c.minor) + "\n";
        EXPECT_EQ(log.find(refusal) != std::string::npos, !c.passes) << log;
        EXPECT_EQ(standIn().count("contexts"), 0); // the memory query's context is gone
        api.reset();
    }
}

// The enable hooks are captureless lambdas, so what they count and return lives in globals.
int gChecks = 0, gAttempts = 0, gSuccesses = 0;
bool gEnabled = true;

TEST_F(CudaBackEndTest, ProbeAcceptsDriversFromVersion65AndSurvivesACrash) {
    struct Case {
        int version;
        const char* crashIn; // entry point that crashes, or null
        int initStatus;      // scripted cuInit status
        int result;
        const char* line;
    };
    // 6049 is shown as 6.4, so the cut sits at 6050 and that version is accepted. Status 999 is a
    // scripted cuInit failure, and the last case crashes inside cuInit.
    const Case cases[] = {
        {6049, nullptr, 0, 0,
         "CUDA driver is too old: installed version 6.4, required version: 6.5 or higher. \n"},
        {6050, nullptr, 0, 1, "CUDA driver version: 6050\nNVIDIA CUDA initialized successfully.\n"},
        {12000, nullptr, 0, 1, "CUDA driver version: 12000\n"},
        {12000, nullptr, 999, 0, "Failed to initialize CUDA driver.\nIf you use an NVIDIA card"},
        {12000, "cuInit", 0, 0, "Failed to initialize CUDA driver.\n"},
    };
    // Hooks in order: the check, which counts and answers gEnabled, then the attempt and success
    // counters.
    cudaEnableHooks = {[](std::string*) { return ++gChecks, gEnabled; }, [] { ++gAttempts; },
                       [] { ++gSuccesses; }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        standIn().reset(c.version);
        standIn().addDevice("Board A", 7, 5, 4 * kGiB, 3 * kGiB, 1024);
        if (c.crashIn != nullptr) standIn().crash(c.crashIn);
        if (c.initStatus != 0) standIn().fail("cuInit", 1, c.initStatus);
        gChecks = gAttempts = gSuccesses = 0;
        std::string log;
        EXPECT_EQ(probeCUDA(&log), c.result);
        EXPECT_EQ(log.rfind("Looking for NVIDIA CUDA-capable devices...\n", 0), 0u);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(gAttempts + gSuccesses, 2); // the driver came back, crash or not
    }
    // With the check answering false, the probe reports 0 without an attempt; gEnabled is set back
    // for later tests.
    gEnabled = false;
    gAttempts = 0;
    std::string log;
    EXPECT_EQ(probeCUDA(&log), 0);
    EXPECT_EQ(gAttempts, 0);
    gEnabled = true;
}

TEST_F(CudaBackEndTest, ErrorTextsFromTheDriverOrTheTableForOldDrivers) {
    DD1& dd1 = start();
    // With driver 12000 the texts come from the driver, and an unknown code gets the fallback
    // text.
    EXPECT_STREQ(dd1.getErrorString(700), "illegal memory access");
    EXPECT_STREQ(dd1.getErrorString(12345), "Failed to obtain error description string");
    // Resetting to 5050 while the object lives switches it to the fixed table, which knows 2 and
    // 719 but not 700 or -1.
    standIn().reset(5050);
    EXPECT_STREQ(dd1.getErrorString(700), "Unknown error");
    EXPECT_STREQ(dd1.getErrorString(2), "Out of memory");
    EXPECT_STREQ(dd1.getErrorString(719), "An exception occurred on the device while executing a kernel");
    EXPECT_STREQ(dd1.getErrorString(-1), "Unknown error");
}

// ---- Contexts ----

TEST_F(CudaBackEndTest, ContextsRefuseASecondOneAndUnknownHandles) {
    DD1::registerModule(kTestSet);
    DD1& dd1 = start(2);
    // Creates a context on device 1; while it is current, another create or an acquire throws, and
    // the acquire's code names device 1.
    dd1.createContext(1, 3, u"", false);
    EXPECT_EQ(dd1.getCurrentDeviceNumber(), 1);
    EXPECT_EQ(dd1.getMaxWorkGroupSize(), 1024u);
    EXPECT_EQ(thrownCode([&] { dd1.createContext(0, 0, u"", false); }), 0x0000047Fu);
    EXPECT_EQ(thrownCode([&] { dd1.acquireContext(42); }), codeOf(1, gekAlreadyInitialized));
    uint64_t parked = 0;
    dd1.releaseContext(&parked);
    // Parking leaves the thread without a context, and parked + 8 is not a parked handle, so it is
    // refused.
    EXPECT_EQ(thrownCode([&] { dd1.acquireContext(parked + 8); }), 0x00000D7Fu);
    // The driver will not make the parked context current: the failure surfaces, nothing is bound or
    // adopted, and the context stays parked.
    standIn().fail("cuCtxPushCurrent_v2", 1, kCudaInvalidValue);
    EXPECT_EQ(thrownCode([&] { dd1.acquireContext(parked); }), codeOf(1, gekNativeError, kCudaInvalidValue));
    EXPECT_TRUE(gAdopted.empty());
    EXPECT_EQ(dd1.parkedContextCount(), 1);
    // Nothing is current after the failed acquire, so asking for the device number throws.
    EXPECT_EQ(thrownCode([&] { dd1.getCurrentDeviceNumber(); }), 0x0000097Fu);
    // Device 2 does not exist when two devices were added. A count("stack") of 0 shows that no
    // failed call left a context on the driver's stack.
    EXPECT_EQ(thrownCode([&] { dd1.createContext(2, 0, u"", false); }), codeOf(2, gekInvalidDeviceRequested));
    EXPECT_EQ(standIn().count("stack"), 0);
}

TEST_F(CudaBackEndTest, ParkedContextIsAdoptedOnAnotherThreadWithItsModulesAndMemory) {
    DD1::registerModule(kTestSet);
    DD1& dd1 = start();
    uint64_t parked = 0;
    uint64_t memory = 0;
    const uint32_t pattern[4] = {1, 2, 3, 0xDEADBEEF};
    // The first thread makes the context, writes a pattern into device memory and parks it; the
    // handle is the one parkThreadData saw.
    std::thread([&] {
        dd1.createContext(0, 0, u"", false);
        memory = dd1.mallocGPU(sizeof pattern);
        dd1.memcpyHtoD(pattern, memory, 0, sizeof pattern);
        dd1.releaseContext(&parked);
    }).join();
    ASSERT_NE(parked, 0u);
    EXPECT_EQ(gParked, std::vector<uint64_t>{parked});
    EXPECT_EQ(dd1.parkedContextCount(), 1);

    // The second thread adopts the parked context and finds the same memory contents and the
    // module still loaded, then frees the memory and ends the context.
    std::thread([&] {
        dd1.acquireContext(parked);
        uint32_t back[4] = {};
        dd1.memcpyDtoH(memory, 0, back, sizeof back);
        EXPECT_EQ(std::memcmp(back, pattern, sizeof back), 0);
        CUfunction function = nullptr;
        EXPECT_EQ(cudaDriver()->cuModuleGetFunction(&function, dd1.getModule(0), "fillBytes"), kCudaSuccess);
        dd1.freeGPU(memory);
        dd1.destroyContext();
    }).join();
    EXPECT_EQ(gAdopted, std::vector<uint64_t>{parked});
    // Thread data is made once, at creation, not again at adoption, and dropped once when the
    // context ends.
    EXPECT_EQ(gThreadDataMade, 1);
    EXPECT_EQ(gThreadDataDropped, 1);
    EXPECT_EQ(dd1.contextRecordCount(), 0);
    EXPECT_EQ(standIn().count("contexts"), 0);
    EXPECT_EQ(standIn().count("modules"), 0);
}

TEST_F(CudaBackEndTest, FailedCreateContextLeavesNothingBehind) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        uint32_t code;
        int dataDropped;
    };
    // Each case breaks one step of createContext: the provider, an empty image, bytes that are not
    // a cubin, the thread-data callback, or a second registered set whose load fails. Only the
    // last case expects one drop, because the first set's thread data was already made.
    const Case cases[] = {
        {"provider fails", [] { gImageFails = true; }, codeOf(0, gekGetModuleFailed), 0},
        {"empty image", [] { gImage.clear(); }, codeOf(0, gekNoSourceToLoad), 0},
        {"not a cubin", [] { gImage.assign(256, 0x41); }, codeOf(0, gekNativeError, kCudaInvalidImage), 0},
        {"thread data", [] { gThreadDataFails = true; }, codeOf(0, gekInitThreadDataFailed), 0},
        {"second set's image",
         [] {
             DD1::registerModule({&provideImage, nullptr, &dropThreadData, nullptr, nullptr});
             standIn().fail("cuModuleLoadData", 2, 2);
         },
         codeOf(0, gekNativeError, 2), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh state per case; the second set that an earlier case registered is removed, so only
        // kTestSet is in place before start.
        SetUp();
        DD1::unregisterModule({&provideImage, nullptr, &dropThreadData, nullptr, nullptr});
        DD1::registerModule(kTestSet);
        DD1& dd1 = start();
        // Arranged after start, so the failure hits createContext and not init.
        c.arrange();
        {
            ConsoleRecorder console;
            EXPECT_EQ(thrownCode([&] { dd1.createContext(0, 0, u"", false); }), c.code);
            EXPECT_NE(console.text().find("DD1::createContext"), std::string::npos);
        }
        // Nothing may be left behind: no record, no driver context, no module and no context on
        // the stack.
        EXPECT_EQ(dd1.contextRecordCount(), 0);
        EXPECT_EQ(standIn().count("contexts"), 0);
        EXPECT_EQ(standIn().count("modules"), 0);
        EXPECT_EQ(standIn().count("stack"), 0);
        EXPECT_EQ(gThreadDataDropped, c.dataDropped);
        // The thread may try again.
        gImage = makeCubin(kKernels);
        gImageFails = gThreadDataFails = false;
        DD1::unregisterModule({&provideImage, nullptr, &dropThreadData, nullptr, nullptr});
        dd1.createContext(0, 0, u"", false);
        dd1.destroyContext();
        // Each case ends with TearDown; the fixture's own TearDown runs once more after the loop.
        TearDown();
    }
}

// ---- Memory ----

TEST_F(CudaBackEndTest, AllocationsRoundUpAndAreBookedByTheSizeAsked) {
    DD1& dd1 = start();
    {
        ConsoleRecorder console;
        EXPECT_EQ(dd1.mallocGPU(16), 0u); // no context: reported, not thrown
        EXPECT_NE(console.text().find("gekThreadIsNotInitialized"), std::string::npos);
    }
    dd1.createContext(0, 5, u"", false);
    // A zero-byte request returns 0 without calling the driver.
    EXPECT_EQ(dd1.mallocGPU(0), 0u);
    EXPECT_EQ(calls("cuMemAlloc_v2"), 0);
    // The driver allocates 32 bytes for 17, but mallocGPUStatsEntry under index 5, as passed to
    // createContext, books the 17 asked for; freeing sets the booked size to -1.
    const uint64_t odd = dd1.mallocGPU(17);
    ASSERT_NE(odd, 0u);
    EXPECT_EQ(standIn().allocationSize(odd), 32);
    EXPECT_EQ(mallocGPUStatsEntry(5, 0).handle, odd);
    EXPECT_EQ(mallocGPUStatsEntry(5, 0).size, 17);
    dd1.freeGPU(odd);
    EXPECT_EQ(mallocGPUStatsEntry(5, 0).size, -1);

    // The scripted status 2 is thrown and printed with an out-of-memory message.
    standIn().fail("cuMemAlloc_v2", 1, 2);
    ConsoleRecorder console;
    EXPECT_EQ(thrownCode([&] { dd1.mallocGPU(64); }), codeOf(0, gekNativeError, 2));
    EXPECT_NE(console.text().find("GPU failed to allocate the requested amount of memory."),
              std::string::npos);
    dd1.destroyContext();
}

TEST_F(CudaBackEndTest, DeviceMemoryIsAskedInTheRightContext) {
    DD1& dd1 = start(2);
    int64_t total = 0, available = 0;
    // With no context on the thread, the query leaves no driver context behind.
    dd1.getDeviceMemory(0, -1, &total, &available);
    EXPECT_EQ(total, int64_t{4} << 30);
    EXPECT_EQ(available, int64_t{3} << 30);
    EXPECT_EQ(standIn().count("contexts"), 0);
    dd1.createContext(0, 0, u"", false);
    const uint64_t block = dd1.mallocGPU(1 << 20);
    // In these calls the second argument bounds what comes back as available: -1 and 5 GiB leave
    // the driver's figure (3 GiB less the 1 MiB block), while 1000 gives 1000.
    dd1.getDeviceMemory(0, int64_t{5} << 30, &total, &available);
    EXPECT_EQ(available, (int64_t{3} << 30) - (1 << 20));
    dd1.getDeviceMemory(1, 1000, &total, &available); // another device: a context of its own
    EXPECT_EQ(available, 1000);
    // The other device's temporary context is gone: one context and one stack entry remain, both
    // the thread's own.
    EXPECT_EQ(standIn().count("contexts"), 1);
    EXPECT_EQ(standIn().count("stack"), 1);
    dd1.freeGPU(block);
    dd1.destroyContext();
}

TEST_F(CudaBackEndTest, PageLockedMemoryThroughThePinningContext) {
    DD1& dd1 = start();
    // Freeing before any pinned allocation throws.
    EXPECT_EQ(thrownCode([&] { dd1.freePinned(nullptr); }), codeOf(0, gekFreePinnedWithoutAlloc));
    void* block = dd1.mallocPinned(4096);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(standIn().count("hostBlocks"), 1);
    // The pinning context is not left on the calling thread.
    EXPECT_EQ(standIn().count("stack"), 0);
    std::vector<uint8_t> host(8192);
    EXPECT_TRUE(dd1.pinMemory(host.data(), host.size()));
    {
        ConsoleRecorder console;
        EXPECT_FALSE(dd1.pinMemory(host.data() + 100, 10)); // overlaps: refused, not reported
        EXPECT_EQ(console.text(), "");
    }
    // Unpinning by the start address removes the registration.
    dd1.unpinMemory(host.data());
    EXPECT_EQ(standIn().count("registered"), 0);
    dd1.freePinned(block);
    EXPECT_EQ(standIn().count("hostBlocks"), 0);
    EXPECT_EQ(standIn().count("stack"), 0);
    api.reset(); // the pinning context goes with the object
    EXPECT_EQ(standIn().count("contexts"), 0);
}

// ---- Copies, streams and events ----

TEST_F(CudaBackEndTest, CopiesRoundTripPlainlyOrOnTheCurrentStream) {
    DD1& dd1 = start();
    dd1.createContext(0, 0, u"", false);
    std::vector<uint8_t> source(64 * 8);
    std::iota(source.begin(), source.end(), uint8_t{1});
    const uint64_t a = dd1.mallocGPU(source.size());
    const uint64_t b = dd1.mallocGPU(source.size());

    // Rectangle of 5 rows x 20 bytes: host (pitch 64, x 3, row 1) -> a (pitch 32, x 4, row 2) -> b -> host.
    dd1.memcpyHtoDRect(source.data(), 3, 1, 64, a, 0, 4, 2, 32, 20, 5);
    // a's window goes to b at offset 16 with pitch 24; the last row ends 16 + 4 * 24 + 20 = 132
    // bytes into b, inside its 512.
    dd1.memcpyDtoDRect(a, 0, 4, 2, 32, b, 16, 0, 0, 24, 20, 5);
    std::vector<uint8_t> back(6 * 40, 0);
    // Back to the host at row 1, x 2, pitch 40; the loop compares each of the 100 bytes with its
    // place in source.
    dd1.memcpyDtoHRect(b, 16, 0, 0, 24, back.data(), 2, 1, 40, 20, 5);
    for (int row = 0; row < 5; ++row)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(back[(1 + row) * 40 + 2 + x], source[(1 + row) * 64 + 3 + x]) << row << "," << x;

    const uint64_t stream = dd1.createStream();
    dd1.setCurrentStream(stream);
    EXPECT_EQ(dd1.getCurrentStream(), reinterpret_cast<CUstream>(stream));
    dd1.memcpyHtoD(source.data(), a, 8, 100);
    dd1.memcpyDtoD(a, 8, b, 0, 100);
    std::vector<uint8_t> plain(100);
    dd1.memcpyDtoH(b, 0, plain.data(), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), source.begin()));
    // With a current stream, the three copies go through the Async entry points.
    EXPECT_EQ(calls("cuMemcpyHtoDAsync_v2") + calls("cuMemcpyDtoDAsync_v2") + calls("cuMemcpyDtoHAsync_v2"),
              3);
    // The first ensureSynchronized calls cuCtxSynchronize once; the second finds the thread
    // synchronised and calls nothing.
    dd1.ensureSynchronized();
    EXPECT_EQ(calls("cuCtxSynchronize"), 1);
    dd1.ensureSynchronized();
    EXPECT_EQ(calls("cuCtxSynchronize"), 1);

    dd1.destroyStream(stream); // the current one: the thread is back on the default stream
    EXPECT_EQ(dd1.getCurrentStream(), nullptr);
    dd1.memcpyHtoD(source.data(), a, 0, 16);
    dd1.memcpyDtoH(a, 0, plain.data(), 16);
    // With no stream, the plain entry points are used.
    EXPECT_EQ(calls("cuMemcpyHtoD_v2") + calls("cuMemcpyDtoH_v2"), 2);
    dd1.ensureSynchronized(); // the plain read left the thread synchronised
    EXPECT_EQ(calls("cuCtxSynchronize"), 1);

    // A copy past the end of a block is refused by the driver and thrown.
    EXPECT_EQ(thrownCode([&] { dd1.memcpyHtoD(source.data(), a, 500, 64); }),
              codeOf(0, gekNativeError, kCudaInvalidValue));
    dd1.freeGPU(a);
    dd1.freeGPU(b);
    dd1.destroyContext();
}

TEST_F(CudaBackEndTest, EventsReportStatusTimeAndWaits) {
    DD1& dd1 = start();
    dd1.createContext(0, 0, u"", false);
    // With a clock step of 1.5, timeBetweenEvents reports 1500 from first to second. One event is
    // reported pending, so the first status query gives 0 until the CPU wait.
    standIn().eventClockStep(1.5f);
    standIn().eventsPending(1);
    uint64_t first = dd1.createEvent(false);
    uint64_t second = dd1.createEvent(false);
    EXPECT_EQ(dd1.getEventStatus(second), 0);
    dd1.waitForGPUEventOnCPU(second);
    EXPECT_EQ(dd1.getEventStatus(second), 1);
    dd1.synchronize();
    EXPECT_EQ(dd1.timeBetweenEvents(first, second), 1500);
    // getEventTimestamp throws a std::runtime_error rather than a coded error.
    EXPECT_THROW(dd1.getEventTimestamp(first), std::runtime_error);
    // An event made with true cannot be timed: the driver's invalid-handle status is thrown.
    uint64_t untimed = dd1.createEvent(true);
    EXPECT_EQ(thrownCode([&] { dd1.timeBetweenEvents(first, untimed); }),
              codeOf(0, gekNativeError, kCudaInvalidHandle));
    dd1.waitAndDestroyEvent(untimed);
    dd1.destroyEvent(first);
    dd1.destroyEvent(second);
    // Each destroy call zeroes the handle it is given.
    EXPECT_EQ(first | second | untimed, 0u);
    EXPECT_EQ(standIn().count("events"), 0);
    // A failed record leaves no event behind.
    standIn().fail("cuEventRecord", 1, kCudaInvalidValue);
    EXPECT_EQ(thrownCode([&] { dd1.createEvent(false); }), codeOf(0, gekNativeError, kCudaInvalidValue));
    EXPECT_EQ(standIn().count("events"), 0);
    dd1.destroyContext();
}

// ---- Launches ----

TEST_F(CudaBackEndTest, LaunchesAreCheckedAgainstTheModule) {
    DD1::registerModule(kTestSet);
    DD1& dd1 = start();
    dd1.createContext(0, 0, u"", false);
    CUfunction add = nullptr;
    CUfunction missing = nullptr;
    ASSERT_EQ(cudaDriver()->cuModuleGetFunction(&add, dd1.getModule(0), "addScaled"), kCudaSuccess);
    // Lookup is by exact name, so "addscaled" is not found.
    EXPECT_EQ(cudaDriver()->cuModuleGetFunction(&missing, dd1.getModule(0), "addscaled"), kCudaNotFound);

    const uint64_t a = 0x1000, b = 0x2000;
    const float scale = 0.5f;
    const int count = 77;
    const int16_t shortCount = 77;
    const CudaKernelArgument right[] = {{&a, 8}, {&b, 8}, {&scale, 4}, {&count, 4}};
    const CudaKernelArgument tooFew[] = {{&a, 8}, {&b, 8}, {&scale, 4}};
    const CudaKernelArgument wrongSize[] = {{&a, 8}, {&b, 8}, {&scale, 4}, {&shortCount, 2}};
    // huge asks for 64 * 32 = 2048 threads per block, over the 1024 the device was given.
    const unsigned grid[3] = {4, 1, 1}, zeroGrid[3] = {0, 1, 1}, block[3] = {256, 1, 1},
                   huge[3] = {64, 32, 1};
    struct Case {
        const char* name;
        const unsigned* grid;
        const unsigned* block;
        const CudaKernelArgument* arguments;
        int count;
        bool launches;
    };
    // Only the first case launches. Each other case is refused with the invalid-value status and
    // records no launch: a missing argument, a 2-byte value where 4 bytes are declared, a zero
    // grid dimension, or an oversized block.
    const Case cases[] = {
        {"right", grid, block, right, 4, true},
        {"too few arguments", grid, block, tooFew, 3, false},
        {"wrong argument size", grid, block, wrongSize, 4, false},
        {"zero grid", zeroGrid, block, right, 4, false},
        {"block over the device limit", grid, huge, right, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = standIn().count("launches");
        const uint32_t code = thrownCode(
            [&] { dd1.launchKernel(add, "test::addScaled", c.grid, c.block, 0, c.arguments, c.count); });
        EXPECT_EQ(code, c.launches ? 0u : codeOf(0, gekNativeError, kCudaInvalidValue));
        EXPECT_EQ(standIn().count("launches") - before, c.launches ? 1 : 0);
    }
    StandInLaunch launch{};
    // The recorded launch carries the 24-byte block laid out by makeCubin, with count at offset
    // 20.
    ASSERT_TRUE(standIn().launch(0, &launch));
    EXPECT_STREQ(launch.kernel, "addScaled");
    EXPECT_EQ(launch.parameterBytes, 24u);
    int countSeen = 0;
    std::memcpy(&countSeen, launch.parameters + 20, 4);
    EXPECT_EQ(countSeen, 77);
    dd1.ensureSynchronized();
    EXPECT_EQ(calls("cuCtxSynchronize"), 1); // a launch leaves the thread unsynchronised
    dd1.destroyContext();
}

#ifdef ZC_TEST_CUBIN
// A cubin from the real compiler: the stand-in finds its kernels and their parameter blocks.
TEST_F(CudaBackEndTest, CompiledCubinLoadsWithItsKernels) {
    // Built only when ZC_TEST_CUBIN names a file; up to 1 MiB is read, and gImage is cut to what
    // fread returned.
    FILE* file = std::fopen(ZC_TEST_CUBIN, "rb");
    ASSERT_NE(file, nullptr);
    gImage.assign(1 << 20, 0);
    gImage.resize(std::fread(gImage.data(), 1, gImage.size(), file));
    std::fclose(file);
    DD1::registerModule(kTestSet);
    DD1& dd1 = start();
    dd1.createContext(0, 0, u"", false);
    CUfunction fill = nullptr;
    ASSERT_EQ(cudaDriver()->cuModuleGetFunction(&fill, dd1.getModule(0), "fillBytes"), kCudaSuccess);
    const uint64_t out = 0x1000;
    const uint8_t value = 7;
    const int64_t count = 100;
    const CudaKernelArgument arguments[] = {{&out, 8}, {&value, 1}, {&count, 8}};
    const unsigned grid[3] = {1, 1, 1}, block[3] = {128, 1, 1};
    dd1.launchKernel(fill, "test::fillBytes", grid, block, 0, arguments, 3);
    // With two of the three arguments, the launch is refused.
    EXPECT_EQ(thrownCode([&] { dd1.launchKernel(fill, "test::fillBytes", grid, block, 0, arguments, 2); }),
              codeOf(0, gekNativeError, kCudaInvalidValue));
    dd1.destroyContext();
}
#endif

// ---- Sticky faults ----

TEST_F(CudaBackEndTest, IllegalAddressIsAFailureAndEndsTheContextAtRelease) {
    // Each round scripts the illegal-address status into one of copy, launch or synchronize; the
    // lambda stops at the first throw, so the later calls do not run.
    for (const char* entry : {"cuMemcpyHtoD_v2", "cuLaunchKernel", "cuCtxSynchronize"}) {
        SCOPED_TRACE(entry);
        SetUp();
        DD1::registerModule(kTestSet);
        DD1& dd1 = start();
        dd1.createContext(0, 0, u"", false);
        const uint64_t block = dd1.mallocGPU(64);
        CUfunction fill = nullptr;
        ASSERT_EQ(cudaDriver()->cuModuleGetFunction(&fill, dd1.getModule(0), "fillBytes"), kCudaSuccess);
        const uint8_t value = 1;
        const int64_t count = 64;
        const CudaKernelArgument arguments[] = {{&block, 8}, {&value, 1}, {&count, 8}};
        const unsigned grid[3] = {1, 1, 1}, threads[3] = {64, 1, 1};
        const uint8_t host[64] = {};
        dd1.synchronize();
        standIn().fail(entry, 1, kCudaIllegalAddress);
        const uint32_t code = thrownCode([&] {
            dd1.memcpyHtoD(host, block, 0, sizeof host);
            dd1.launchKernel(fill, "test::fillBytes", grid, threads, 0, arguments, 3);
            dd1.synchronize();
        });
        EXPECT_EQ(code, codeOf(0, gekNativeError, kCudaIllegalAddress));
        // Starting from 1 shows that release writes 0: the broken context is ended, not parked,
        // and its record, driver context and thread data are gone.
        uint64_t parked = 1;
        dd1.releaseContext(&parked);
        EXPECT_EQ(parked, 0u);
        EXPECT_EQ(dd1.contextRecordCount(), 0);
        EXPECT_EQ(standIn().count("contexts"), 0);
        EXPECT_EQ(gThreadDataDropped, 1);
        TearDown();
    }
}

// Through the manager: the failing slot's context is ended, the error counted, and the next job gets a
// fresh context on the same slot.
TEST_F(CudaBackEndTest, ManagerReplacesAContextBrokenByAnIllegalAddress) {
    standIn().addDevice("Board A", 7, 5, 4 * kGiB, 3 * kGiB, 1024);
    initGPUSettingsGlobals();
    // Error counts are zeroed so that the one countError shows up as 1 for device 0.
    for (int64_t& errors : gpuErrorCounts) errors = 0;
    installCUDABackEnd();
    gpuBackEnd(1) = {};
    {
        GPUManager manager(nullptr, nullptr, "Header");
        EXPECT_NE(gpuDetectionLog.find("NVIDIA CUDA initialized successfully.\n"), std::string::npos);
        EXPECT_NE(gpuDetectionLog.find("Check passed - will attempt to use the device\n"), std::string::npos);
        ASSERT_EQ(liveGPUSettings.cudaDeviceCount, 1);
        liveGPUSettings.deviceEnabled[0] = 1;
        liveGPUSettings.enabledDeviceCount = 1;
        GPUMemoryStack* stack = nullptr;
        int apiIndex = 0;
        ASSERT_EQ(manager.acquireSlot(&stack, &apiIndex, 0, true, false), 1);
        GPUApi* cuda = cudaApi.load();
        const uint64_t block = cuda->mallocGPU(32);
        // The next device-to-host copy fails with the illegal-address status.
        standIn().fail("cuMemcpyDtoH_v2", 1, kCudaIllegalAddress);
        uint8_t host[32];
        {
            ConsoleRecorder console;
            EXPECT_EQ(thrownCode([&] { cuda->memcpyDtoH(block, 0, host, sizeof host); }),
                      codeOf(0, gekNativeError, kCudaIllegalAddress));
        }
        // The error is counted before release; release then ends the context instead of parking
        // it, leaving the slot's parked handle at 0.
        manager.countError();
        manager.releaseSlot(true);
        EXPECT_EQ(gpuErrorCounts[0], 1);
        EXPECT_EQ(manager.slot(0).parked, 0u);
        EXPECT_EQ(standIn().count("contexts"), 0);
        // The same slot gives a working fresh context, which a clean release parks.
        ASSERT_EQ(manager.acquireSlot(&stack, &apiIndex, 0, true, false), 1);
        const uint64_t again = cuda->mallocGPU(32);
        cuda->memcpyDtoH(again, 0, host, sizeof host);
        cuda->freeGPU(again);
        manager.releaseSlot(true);
        EXPECT_NE(manager.slot(0).parked, 0u);
    }
    // Destroying the manager clears cudaApi and ends the parked context.
    EXPECT_EQ(cudaApi.load(), nullptr);
    EXPECT_EQ(standIn().count("contexts"), 0);
    gpuBackEnd(0) = {};
    initGPUSettingsGlobals();
}

TEST_F(CudaBackEndTest, DestructorEndsParkedContexts) {
    DD1::registerModule(kTestSet);
    DD1& dd1 = start();
    uint64_t parked[2] = {};
    // Each thread creates and parks its own context, leaving two driver contexts.
    for (uint64_t& p : parked)
        std::thread([&] {
            dd1.createContext(0, 0, u"", false);
            dd1.releaseContext(&p);
        }).join();
    EXPECT_EQ(standIn().count("contexts"), 2);
    // Destroying the object ends both parked contexts and drops thread data for each.
    api.reset();
    EXPECT_EQ(standIn().count("contexts"), 0);
    EXPECT_EQ(gThreadDataDropped, 2);
}

// ---- No driver at all ----

// Runs in a child process whose library path holds neither a CUDA driver nor an OpenCL platform.
TEST(CudaNoDriverChild, DetectionFindsNoDeviceAndStagesStayOnTheCpu) {
    // Runs only as the child that NoGpuDrivers starts, which is marked by ZC_NO_GPU_CHILD.
    if (std::getenv("ZC_NO_GPU_CHILD") == nullptr) GTEST_SKIP() << "runs in the child of NoGpuDrivers";
    initGPUSettingsGlobals();
    installCUDABackEnd();
    installOpenCLBackEnd();
    startGPU("Header");
    GPUManager* manager = gpuManager.load();
    ASSERT_NE(manager, nullptr);
    // With an empty library path the CUDA driver library cannot be loaded; neither back end comes
    // up and no slot is free.
    EXPECT_NE(gpuDetectionLog.find("Failed to load CUDA driver (libcuda.so.1)."), std::string::npos)
        << gpuDetectionLog;
    EXPECT_EQ(liveGPUSettings.deviceCount, 0);
    EXPECT_EQ(cudaApi.load(), nullptr);
    EXPECT_EQ(openclApi.load(), nullptr);
    EXPECT_EQ(manager->freeSlotCount(0), 0u);
    GPUMemoryStack* stack = nullptr;
    int apiIndex = 0;
    // With no device, acquireSlot gives 0.
    EXPECT_EQ(manager->acquireSlot(&stack, &apiIndex, 0, true, false), 0);
    stopGPU();
    gpuBackEnd(0) = {};
    gpuBackEnd(1) = {};
}

TEST(NoGpuDrivers, DetectionInAChildWithAnEmptyLibraryPath) {
    // An empty directory per process serves as OCL_ICD_VENDORS, so the OpenCL loader finds no
    // platforms.
    const std::filesystem::path vendors =
        std::filesystem::temp_directory_path() / ("zc-no-icd-" + std::to_string(getpid()));
    std::filesystem::create_directories(vendors);
    std::vector<std::string> environment;
    // The parent's environment is copied without the library path, the vendor directory and any
    // GTEST_ variables, which Google Test would otherwise read as flag settings in the child.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LD_LIBRARY_PATH=", 0) == 0 || entry.rfind("OCL_ICD_VENDORS=", 0) == 0 ||
            entry.rfind("GTEST_", 0) == 0)
            continue;
        environment.push_back(entry);
    }
    // An empty LD_LIBRARY_PATH, the empty vendor directory, and the marker that lets the child
    // test run.
    environment.push_back("LD_LIBRARY_PATH=");
    environment.push_back("OCL_ICD_VENDORS=" + vendors.string());
    environment.push_back("ZC_NO_GPU_CHILD=1");
    // envp points into the strings held by environment, which must stay alive until execve.
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The child runs this same test binary, filtered to the child test.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CudaNoDriverChild.*";
    char* argv[] = {self.data(), filter.data(), nullptr};

    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child sends stdout and stderr into the pipe; 127 is its exit status if execve fails.
    if (child == 0) {
        dup2(output[1], 1);
        dup2(output[1], 2);
        close(output[0]);
        execve(self.c_str(), argv, envp.data());
        _exit(127);
    }
    // Closing the parent's write end lets read return 0 once the child exits. All output is read
    // before waitpid, so a full pipe cannot block the child.
    close(output[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(output[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(vendors);
    // Success needs exit status 0 and Google Test's line saying one test passed, which a skipped
    // child would not print.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

} // namespace
