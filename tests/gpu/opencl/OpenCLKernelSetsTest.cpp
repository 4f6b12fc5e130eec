// The OpenCL kernel sets on PoCL: registration, the programs built from their records with every kernel
// of the kernel tables, per-thread records with parking and adoption, constant tables, launches and
// their failures, and the device families that have programs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClForwarder.h"
#include "GpuTestSupport.h"
#include "OpenCLFixture.h"
#include "PoclSlot.h"
#include "Recorders.h"
#include "Worker.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUMathOps.h"
#include "gpu/cuda/DD1.h"
#include "gpu/kernels/GPUDeviceImages.h"
#include "gpu/kernels/OpenCLKernelSets.h"

namespace {

// Registers the four kernel sets in the order of kDescriptions; afterwards BB1 is expected to
// count four modules and each set's table to hold its OpenCL object at index 1.
void registerAll() {
    registerOpenCLMathKernels();
    registerOpenCLFilterKernels();
    registerOpenCLSADFilterKernels();
    registerOpenCLMotionKernels();
}

// Undoes registerAll set by set; the first test checks that this leaves no module registered, no
// kernel record and no unpacked program in any set.
void unregisterAll() {
    unregisterOpenCLMathKernels();
    unregisterOpenCLFilterKernels();
    unregisterOpenCLSADFilterKernels();
    unregisterOpenCLMotionKernels();
}

// Indexed by set number in the same order as the register calls, so kDescriptions[set] belongs to
// the same set as gpuDeviceImageCache(set, ...) and openclKernelRecordCount(set) in the loops
// below.
const GPUKernelSetDescription* const kDescriptions[kGPUKernelSetCount] = {
    &mathKernel::description, &filterKernel::description, &sadFilterKernel::description,
    &motionKernel::description};

// The four sets registered with a fresh interface over PoCL, named as openclApi.
class OpenCLKernelSetsTest : public OpenCLTest {
protected:
    // Registration runs only after the base SetUp has reset the forwarder script and found a PoCL
    // device, so every test starts with all four sets registered.
    void SetUp() override {
        OpenCLTest::SetUp();
        registerAll();
    }
    // The interface is dropped before the sets are unregistered, so no interface is alive while
    // the sets go away.
    void TearDown() override {
        OpenCLTest::TearDown();
        unregisterAll();
    }
};

TEST_F(OpenCLKernelSetsTest, RegistrationFillsTheTablesAndUnregistrationFreesThePrograms) {
    EXPECT_EQ(BB1::registeredModuleCount(), 4);
    // Index 1 is the OpenCL entry of each table, the interface number that the slot test below
    // reads back as limits->api.
    EXPECT_NE(dynamic_cast<zu6a9d*>(mathKernelTable[1]), nullptr);
    EXPECT_NE(dynamic_cast<F3a1th1*>(filterKernelTable[1]), nullptr);
    EXPECT_NE(dynamic_cast<iK2vSl*>(sadFilterKernelTable[1]), nullptr);
    EXPECT_NE(dynamic_cast<gA15fAh*>(motionKernelTable[1]), nullptr);

    BB1& api = make();
    // Creating a context builds each set's program, leaving one kernel record per set and one
    // unpacked image in that set's OpenCL image cache.
    api.createContext(0, 0, u"", false);
    for (int set = 0; set < kGPUKernelSetCount; ++set) {
        EXPECT_EQ(openclKernelRecordCount(set), 1) << set;
        EXPECT_EQ(gpuDeviceImageCache(set, 1).unpackedCount(), 1) << set;
    }
    api.destroyContext();
    // Unregistering after the context is gone must bring the module count, the records and the
    // unpacked images of every set back to zero.
    unregisterAll();
    EXPECT_EQ(BB1::registeredModuleCount(), 0);
    for (int set = 0; set < kGPUKernelSetCount; ++set) {
        EXPECT_EQ(openclKernelRecordCount(set), 0) << set;
        EXPECT_EQ(gpuDeviceImageCache(set, 1).unpackedCount(), 0) << set;
    }
    // The objects stay for the process.
    EXPECT_NE(mathKernelTable[1], nullptr);
    // Registers the sets again, so TearDown's unregisterAll finds the same state as after any
    // other test.
    registerAll();
}

// Every kernel of every program has the name, argument count and argument types of its table entry,
// the constant tables included as trailing arguments.
TEST_F(OpenCLKernelSetsTest, ProgramsMatchTheKernelTables) {
    BB1& api = make();
    api.createContext(0, 0, u"", false);
    cl_device_id device = nullptr;
    ASSERT_EQ(clGetContextInfo(api.context(), CL_CONTEXT_DEVICES, sizeof device, &device, nullptr),
              CL_SUCCESS);
    for (int set = 0; set < kGPUKernelSetCount; ++set) {
        const GPUKernelSetDescription& description = *kDescriptions[set];
        const uint8_t* source = nullptr;
        uint64_t size = 0;
        // Image 2 of the set's OpenCL cache is the program source; passing its size as the length
        // makes OpenCL read exactly that many bytes rather than up to a zero byte.
        ASSERT_TRUE(gpuDeviceImageCache(set, 1).get(2, &source, &size));
        const char* text = reinterpret_cast<const char*>(source);
        const size_t length = size;
        cl_int status = CL_SUCCESS;
        cl_program program = clCreateProgramWithSource(api.context(), 1, &text, &length, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        ASSERT_EQ(clBuildProgram(program, 1, &device, kOpenCLBuildOptions, nullptr, nullptr), CL_SUCCESS);
        cl_uint count = 0;
        // With no kernel array passed, only the program's kernel count comes back; it must equal
        // the description's, so no kernel is missing or extra.
        ASSERT_EQ(clCreateKernelsInProgram(program, 0, nullptr, &count), CL_SUCCESS);
        EXPECT_EQ(static_cast<int>(count), description.kernelCount) << description.interfaceName;
        for (int k = 0; k < description.kernelCount; ++k) {
            const GPUKernelSignature& entry = description.kernels[k];
            cl_kernel kernel = clCreateKernel(program, entry.name, &status);
            ASSERT_EQ(status, CL_SUCCESS) << entry.name;
            cl_uint arguments = 0;
            clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof arguments, &arguments, nullptr);
            // Table arguments follow the ordinary ones: with argumentCount 5 and tableCount 3 a
            // kernel takes 8 arguments, and indices 5 to 7 are the tables.
            ASSERT_EQ(static_cast<int>(arguments), entry.argumentCount + entry.tableCount) << entry.name;
            for (cl_uint i = 0; i < arguments; ++i) {
                char type[64] = {};
                ASSERT_EQ(clGetKernelArgInfo(kernel, i, CL_KERNEL_ARG_TYPE_NAME, sizeof type, type, nullptr),
                          CL_SUCCESS);
                EXPECT_STREQ(type, entry.openclTypes[i]) << entry.name << " argument " << i;
                cl_kernel_arg_address_qualifier where = 0;
                clGetKernelArgInfo(kernel, i, CL_KERNEL_ARG_ADDRESS_QUALIFIER, sizeof where, &where, nullptr);
                // The expected address space follows from the type and position: a non-pointer is
                // private, a pointer among the ordinary arguments global, a pointer at a table
                // index constant; with argumentCount 2, a pointer at index 2 must be __constant.
                const bool pointer = std::strchr(entry.openclTypes[i], '*') != nullptr;
                const bool table = static_cast<int>(i) >= entry.argumentCount;
                EXPECT_EQ(where,
                          !pointer ? CL_KERNEL_ARG_ADDRESS_PRIVATE
                                   : (table ? CL_KERNEL_ARG_ADDRESS_CONSTANT : CL_KERNEL_ARG_ADDRESS_GLOBAL))
                    << entry.name << " argument " << i;
                // Host sizes are checked only for ordinary arguments: 8 bytes for pointers and
                // ZKOffset, 4 for every other type.
                if (!table) {
                    const int size = pointer || std::strcmp(entry.openclTypes[i], "ZKOffset") == 0 ? 8 : 4;
                    EXPECT_EQ(entry.argumentSizes[i], size) << entry.name << " argument " << i;
                }
            }
            clReleaseKernel(kernel);
        }
        clReleaseProgram(program);
    }
    api.destroyContext();
    // The constant tables have their sizes.
    EXPECT_EQ(mathKernel::description.tableCount, 3);
    // Each of the math set's three tables holds 5140 bytes, the bound that the upload test below
    // checks.
    for (int t = 0; t < 3; ++t) EXPECT_EQ(mathKernel::tables[t].bytes, 5140u);
    EXPECT_EQ(sadFilterKernel::tables[0].bytes, 30720u);
    EXPECT_EQ(sadFilterKernel::tables[1].bytes, 128u);
}

TEST_F(OpenCLKernelSetsTest, RecordsFollowTheirContextsAcrossThreads) {
    BB1& api = make();
    ConsoleRecorder console;
    // A thread without a context has no record.
    EXPECT_EQ(thrownCode([] { mathKernelTable[1]->uOi6jA(); }), 0x09FFu);
    EXPECT_NE(console.text().find("zu6a9d::uOi6jA"), std::string::npos) << console.text();

    Worker first, second;
    uint64_t parked = 0;
    uint64_t buffer = 0;
    // The first worker creates the context and with it the per-thread records; the limits read
    // back are positive for every math kernel and for the last motion kernel.
    first.run([&] {
        api.createContext(0, 0, u"", false);
        const uint64_t* limits = mathKernelTable[1]->uOi6jA();
        for (int k = 0; k < mathKernel::count; ++k) EXPECT_GT(limits[k], 0u) << k;
        EXPECT_GT(motionKernelTable[1]->uOi6jA()[motionKernel::count - 1], 0u);
        buffer = api.mallocGPU(1024);
        // releaseContext parks the context in `parked`; this thread then has no record again, so
        // another set's call throws the same code as on a thread without a context.
        api.releaseContext(&parked);
        EXPECT_EQ(thrownCode([] { filterKernelTable[1]->uOi6jA(); }), 0x09FFu);
    });
    // Parked records stay: each set keeps its one record while no thread holds the context.
    for (int set = 0; set < kGPUKernelSetCount; ++set) EXPECT_EQ(openclKernelRecordCount(set), 1);
    second.run([&] {
        // Adopting the parked handle on another thread gives that thread the records, so the
        // launch below can run there.
        api.acquireContext(parked);
        std::vector<uint32_t> bytes(256, 0xFFFFFFFFu);
        // The buffer is filled with all-one bits first, so the zeros read back can only come from
        // the launch.
        api.memcpyHtoD(bytes.data(), buffer, 0, 1024);
        // 1024 bytes cleared as 64 items of 16 bytes.
        mathKernelTable[1]->Aj8kV1c({1, 1, 1}, {64, 1, 1}, buffer, 0, 64);
        api.memcpyDtoH(buffer, 0, bytes.data(), 1024);
        for (uint32_t value : bytes) EXPECT_EQ(value, 0u);
        api.freeGPU(buffer);
        api.destroyContext();
    });
    // destroyContext on the adopting thread frees the records of all four sets.
    for (int set = 0; set < kGPUKernelSetCount; ++set) EXPECT_EQ(openclKernelRecordCount(set), 0);
}

TEST_F(OpenCLKernelSetsTest, ConstantTablesUploadUpToTheirSize) {
    BB1& api = make();
    ConsoleRecorder console;
    api.createContext(0, 0, u"", false);
    // 30721 bytes are one more than the largest table checked below, so even the over-long uploads
    // read valid host memory.
    std::vector<uint8_t> bytes(30721, 7);
    // Any size up to a table's bound is accepted, here for tables 0 and 2 of the math set; one
    // byte over throws and names the method.
    mathKernelTable[1]->MbtI3Sv(bytes.data(), 0, 100);
    mathKernelTable[1]->MbtI3Sv(bytes.data(), 0, 5140);
    mathKernelTable[1]->MbtI3Sv(bytes.data(), 2, 5140);
    EXPECT_EQ(thrownCode([&] { mathKernelTable[1]->MbtI3Sv(bytes.data(), 1, 5141); }), 0x0B80u);
    EXPECT_NE(console.text().find("zu6a9d::MbtI3Sv"), std::string::npos) << console.text();
    // The two tables of this set have different bounds, 30720 and 128 bytes, each checked at its
    // size and one byte over.
    sadFilterKernelTable[1]->MbtI3Sv(bytes.data(), 0, 30720);
    sadFilterKernelTable[1]->MbtI3Sv(bytes.data(), 1, 128);
    EXPECT_EQ(thrownCode([&] { sadFilterKernelTable[1]->MbtI3Sv(bytes.data(), 0, 30721); }), 0x0B80u);
    EXPECT_EQ(thrownCode([&] { sadFilterKernelTable[1]->MbtI3Sv(bytes.data(), 1, 129); }), 0x0B80u);
    // A failing buffer creation is reported with its step.
    mathKernelTable[1]->MbtI3Sv(bytes.data(), 1, 16);
    std::snprintf(script().failFunction, sizeof script().failFunction, "clCreateBuffer");
    // With failAfter 0 the very next clCreateBuffer fails with CL_OUT_OF_RESOURCES; the thrown
    // code carries that native status and the console names the step as [2].
    script().failAfter = 0;
    script().failStatus = CL_OUT_OF_RESOURCES;
    EXPECT_EQ(thrownCode([&] { mathKernelTable[1]->MbtI3Sv(bytes.data(), 1, 5140); }),
              GPUError::compose(1, 0, gekNativeError, CL_OUT_OF_RESOURCES));
    EXPECT_NE(console.text().find("zu6a9d::MbtI3Sv(.) [2]"), std::string::npos) << console.text();
    api.destroyContext();
}

TEST_F(OpenCLKernelSetsTest, LaunchFailuresNameTheirStep) {
    BB1& api = make();
    api.createContext(0, 0, u"", false);
    const uint64_t buffer = api.mallocGPU(4096);
    // With failAfter 5, five clSetKernelArg calls pass and the sixth fails, reported as [A5]; with
    // 0 the first fails ([A0]); the last case fails the enqueue itself ([E]).
    const struct {
        const char* function;
        int after;
        const char* tag;
    } cases[] = {
        {"clSetKernelArg", 5, "[A5]"}, {"clSetKernelArg", 0, "[A0]"}, {"clEnqueueNDRangeKernel", 0, "[E]"}};
    for (const auto& c : cases) {
        std::snprintf(script().failFunction, sizeof script().failFunction, "%s", c.function);
        script().failAfter = c.after;
        script().failStatus = CL_INVALID_ARG_VALUE;
        ConsoleRecorder console;
        EXPECT_EQ(
            thrownCode([&] {
                mathKernelTable[1]->A91kf83({1, 1, 1}, {64, 1, 1}, buffer, 0, buffer, 64, buffer, 128, 64);
            }),
            GPUError::compose(1, 0, gekNativeError, CL_INVALID_ARG_VALUE))
            << c.tag;
        EXPECT_NE(console.text().find(std::string("zu6a9d::A91kf83(.) ") + c.tag), std::string::npos)
            << console.text();
    }
    // The lock is free again and the next launch runs.
    script().failFunction[0] = 0;
    mathKernelTable[1]->A91kf83({1, 1, 1}, {64, 1, 1}, buffer, 0, buffer, 64, buffer, 128, 64);
    EXPECT_FALSE(api.isSynchronized());
    // The kernel may still be running on PoCL's thread: let it finish before its buffer goes.
    api.synchronize();
    api.freeGPU(buffer);
    api.destroyContext();
}

// Family names select the programs; a device without one is refused at detection.
TEST_F(OpenCLKernelSetsTest, DevicesWithoutProgramsAreRefused) {
    // Matching heeds case and exact spelling: 'Tahiti' is accepted but 'tahiti' is refused, and
    // gfx900 and gfx901 pass while gfx902 does not.
    const struct {
        const char* name;
        bool supported;
    } cases[] = {{"Tahiti", true},  {"gfx900", true},  {"gfx901", true},  {"gfx804", true},
                 {"tahiti", false}, {"gfx902", false}, {"Hawaii ", false}};
    for (const auto& c : cases) {
        // Each case starts from a reset script and a fresh interface, so one case's device name
        // does not carry into the next.
        clfwdReset();
        std::snprintf(script().devices[0].name, sizeof script().devices[0].name, "%s", c.name);
        BB1& api = make();
        std::string log;
        // testDevice's result and the refusal line in its log must agree: the line appears exactly
        // when the device is refused.
        EXPECT_EQ(api.testDevice(0, log), c.supported) << c.name << "\n" << log;
        EXPECT_EQ(log.find("No binary found for this device\n") != std::string::npos, !c.supported) << log;
    }
}

// With an OpenCL 1.0 device, launches from several threads never overlap in the driver.
TEST_F(OpenCLKernelSetsTest, OldDevicesSerialiseLaunches) {
    // This version string makes the scripted device report OpenCL 1.0, which the interface reads
    // as minimum version 100.
    std::snprintf(script().devices[0].version, sizeof script().devices[0].version,
                  "OpenCL 1.0 AMD-APP (1300.0)");
    BB1& api = make();
    ASSERT_EQ(api.minimumDeviceVersion(), 100);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            api.createContext(0, 0, u"", false);
            const uint64_t buffer = api.mallocGPU(1024);
            // The last of the three threads to get ready resets the forwarder's concurrency count,
            // so the context and buffer calls made before then are not counted.
            if (++ready == 3) clfwdResetConcurrentCalls();
            while (ready < 3) std::this_thread::yield();
            // Three threads of 50 launches make 150 in all; the highest number of driver calls in
            // progress at once must stay 1.
            for (int i = 0; i < 50; ++i) mathKernelTable[1]->F8szl1f({1, 1, 1}, {64, 1, 1}, buffer, 0, 64);
            api.synchronize();
            api.freeGPU(buffer);
            api.destroyContext();
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(clfwdMaxConcurrentCalls(), 1);
}

} // namespace

namespace {

// The whole road: GPU start registers the sets and detects the device, a slot takes its launch limits
// from the kernels' own group maxima, and an operation runs.
TEST(GPUStartOnPocl, SlotLaunchesOperationsWithTheKernelsLimits) {
    PoclSlot slot;
    // Constructing the slot starts the GPU on PoCL; if no slot was had, the detection log is
    // printed with the failure.
    ASSERT_TRUE(slot.held()) << gpuDetectionLog;
    // GPU start registers the four sets with both BB1 and DD1, although the slot here runs on
    // OpenCL.
    EXPECT_EQ(BB1::registeredModuleCount(), 4);
    EXPECT_EQ(DD1::registeredModuleCount(), 4);
    const GPULaunchLimits* limits = currentGPULaunchLimits();
    ASSERT_NE(limits, nullptr);
    EXPECT_EQ(limits->api, 1);
    // The launch limit for Aj8kV1c must be the group maximum the kernel itself reports through
    // uOi6jA.
    EXPECT_EQ(limits->groupAj8kV1c, mathKernelTable[1]->uOi6jA()[mathKernel::Aj8kV1c]);
    EXPECT_LE(limits->groupAbs, 256u);

    GPUBuffer buffer = slot.make<float>(1000, 0xFF);
    // Bytes 16 to 3999 are expected cleared: 3984 bytes, or 249 items of 16 bytes, the fewest
    // whole items that cover 996 * 4 - 6 = 3978.
    buffer.offset += 4; // a start on a 16-byte item
    GPUMathOps::Aj8kV1c(buffer, 996 * 4 - 6);
    // The download starts at offset 0, so the 16 bytes before the moved start are checked as well.
    const std::vector<uint8_t> bytes = slot.download<uint8_t>(GPUBuffer{buffer.handle, 0, 0}, 4000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const bool cleared = i >= 16 && i < 16 + 996 * 4;
        ASSERT_EQ(bytes[i], cleared ? 0 : 0xFF) << i;
    }
    slot.release();
}

// GPU stop leaves no registered set and no unpacked program; with GPU use off, start registers none.
TEST(GPUStartOnPocl, StopUnregistersAndStartWithGpuOffRegistersNothing) {
    {
        PoclSlot slot;
        ASSERT_TRUE(slot.held());
    }
    // After the slot's block has ended, neither interface may keep an unpacked program for any
    // set.
    for (int set = 0; set < kGPUKernelSetCount; ++set)
        for (int api = 0; api < 2; ++api) EXPECT_EQ(gpuDeviceImageCache(set, api).unpackedCount(), 0);
    EXPECT_EQ(BB1::registeredModuleCount(), 0);
    EXPECT_EQ(DD1::registeredModuleCount(), 0);
    // With useGPU 0, startGPU creates no manager and registers nothing; stopGPU and
    // initGPUSettingsGlobals then reset the settings changed here for later tests.
    liveGPUSettings.useGPU = 0;
    startGPU("test");
    EXPECT_EQ(gpuManager.load(), nullptr);
    EXPECT_EQ(BB1::registeredModuleCount(), 0);
    EXPECT_EQ(DD1::registeredModuleCount(), 0);
    stopGPU();
    initGPUSettingsGlobals();
}

} // namespace
