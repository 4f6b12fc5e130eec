// The CUDA kernel sets on the stand-in driver, with the device programs the build compiled: their
// registration and tables, the per-thread records through parking and adoption, launches and constant
// uploads with their failures, the choice and unpacking of device programs, and the programs' kernels
// and constant tables checked against the kernel tables. Where the build had no CUDA compiler, a cubin
// made from the kernel tables stands in for the programs and the checks of the compiled ones skip.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Cubin.h"
#include "GpuTestSupport.h"
#include "Recorders.h"
#include "StandInCuda.h"
#include "Worker.h"
#include "gpu/GPUInterface.h"
#include "gpu/cuda/DD1.h"
#include "gpu/kernels/CUDAKernelSets.h"
#include "gpu/kernels/GPUDeviceImages.h"

namespace {

// Sizes of the devices that start() adds: 4 GiB in total, 3 GiB available.
constexpr uint64_t kGiB = uint64_t{1} << 30;
// The code the tests expect when the calling thread holds no record for a set's operation.
constexpr uint32_t kNoRecord = 0x097F;
// The four sets in registration order; every loop over sets, and kLimits, uses this order.
constexpr int kSets[] = {kMathKernelSet, kFilterKernelSet, kSADFilterKernelSet, kMotionKernelSet};

// Composes a code with both leading fields 0. The failure on the third device composes its own
// code with 2 in the second field instead.
uint32_t codeOf(uint32_t kind, int32_t status = 0) {
    return GPUError::compose(0, 0, kind, status);
}

// Any set other than the first three gets the motion description, so no value falls through
// without a result.
const GPUKernelSetDescription& descriptionOf(int set) {
    switch (set) {
    case kMathKernelSet:
        return mathKernel::description;
    case kFilterKernelSet:
        return filterKernel::description;
    case kSADFilterKernelSet:
        return sadFilterKernel::description;
    default:
        return motionKernel::description;
    }
}

// The order matters in the missing-program test: math and filter get their records before the SAD
// set fails, and motion never gets one.
void registerAll() {
    registerCUDAMathKernels();
    registerCUDAFilterKernels();
    registerCUDASADFilterKernels();
    registerCUDAMotionKernels();
}

// Afterwards no module is registered and every set's image cache is empty, as the first test
// checks.
void unregisterAll() {
    unregisterCUDAMathKernels();
    unregisterCUDAFilterKernels();
    unregisterCUDASADFilterKernels();
    unregisterCUDAMotionKernels();
}

// A cubin holding a set's kernels and constant tables as its table describes them, less one name.
std::vector<uint8_t> cubinFromTable(const GPUKernelSetDescription& description,
                                    const std::string& without = "") {
    // Kernels keep the table's order and argument sizes, so the cubin's parameters match what the
    // launches pack.
    std::vector<CubinKernel> kernels;
    for (int k = 0; k < description.kernelCount; ++k) {
        const GPUKernelSignature& kernel = description.kernels[k];
        // With the default empty name nothing is skipped unless a kernel or table has an empty
        // name.
        if (kernel.name == without) continue;
        kernels.push_back({kernel.name, std::vector<uint32_t>(kernel.argumentSizes,
                                                              kernel.argumentSizes + kernel.argumentCount)});
    }
    // The same name can drop a constant table instead of a kernel; the missing-program test drops
    // the table Gn17tAgp12 this way.
    std::vector<CubinGlobal> globals;
    for (int t = 0; t < description.tableCount; ++t)
        if (description.tables[t].name != without)
            globals.push_back({description.tables[t].name, description.tables[t].bytes});
    return makeCubin(kernels, globals);
}

// Each test starts with a reset standIn() driver, registered sets and a record for every set, and
// must leave no kernel records behind.
class CudaKernelSetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        standIn().reset(12000);
        // compiled stays true only if all four sets have a built-in record; one missing set
        // switches all four to records packed from their tables.
        compiled = true;
        for (int set : kSets) compiled = compiled && gpuDeviceImageRecord(set, 0, 0) != nullptr;
        // When the build supplied no records, each set gets a record packed from a cubin of its
        // own table. The comparison of compiled programs then skips.
        if (!compiled)
            for (int set : kSets) useRecord(set, packDeviceRecord(cubinFromTable(descriptionOf(set))));
        // Registration comes after the records are chosen; TearDown unregisters before it removes
        // the record overrides.
        registerAll();
    }
    void TearDown() override {
        // A context this thread still holds (a test that stopped early) ends here; parked ones end
        // with the back end, their records with them.
        if (api != nullptr) {
            // Holds the report of a failed destroyContext, which is expected when the thread held
            // no context; thrownCode absorbs the throw.
            ConsoleRecorder quiet;
            thrownCode([&] { api->destroyContext(); });
        }
        // Deleting the object ends the contexts still parked, and their records with them, so the
        // counts checked just below must be 0.
        api.reset();
        // Clears the global pointer that start() published, so nothing can reach the deleted
        // object.
        cudaApi.store(nullptr);
        for (int set : kSets) EXPECT_EQ(cudaKernelRecordCount(set), 0) << "set " << set;
        unregisterAll();
        // The overrides point into records[], so they are cleared here while the fixture still
        // owns those bytes.
        for (int set : kSets) overrideGPUDeviceImageRecord(set, 0, nullptr);
        standIn().reset(12000);
    }
    // Devices by compute capability (major, minor), all with 1024 threads per block.
    DD1& start(std::initializer_list<std::pair<int, int>> devices = {{7, 5}}) {
        // Devices are numbered in list order, so with {{7,5},{7,0},{3,2}} device 2 is the 3.2
        // board.
        for (const auto& [major, minor] : devices)
            standIn().addDevice("Board", major, minor, 4 * kGiB, 3 * kGiB, 1024);
        // init runs before the object is published in cudaApi.
        api = std::make_unique<DD1>();
        api->init();
        cudaApi.store(api.get());
        return *api;
    }
    // From now on the set's CUDA program is this record.
    void useRecord(int set, std::vector<uint8_t> record) {
        // The fixture keeps the bytes alive for the pointer passed next; replacing a set's record
        // frees the old vector, and this same call installs the new pointer.
        records[set] = std::move(record);
        overrideGPUDeviceImageRecord(set, 0,
                                     reinterpret_cast<const DeviceBinaryRecord*>(records[set].data()));
    }

    // True when the build supplied compiled records for every set.
    bool compiled = false;
    // Indexed by set id; owns the bytes behind each override.
    std::vector<uint8_t> records[kGPUKernelSetCount];
    // Deleted in TearDown after any context the thread still holds is ended.
    std::unique_ptr<DD1> api;
};

// The limits array of each set on the calling thread, with the class name its failures carry.
struct SetLimits {
    // The set id, matching the order of kSets.
    int set;
    // Must equal the description's kernelCount; the first test asserts it.
    int kernels;
    // The class name that failure reports carry, also used as the trace label.
    const char* className;
    // Calls uOi6jA on the table's first entry on the calling thread, so the array returned belongs
    // to that thread's record.
    const uint64_t* (*limits)();
};
// Kept in the same order as kSets, so kLimits[i] pairs with index i of the Held arrays in the
// parking test.
const SetLimits kLimits[] = {
    {kMathKernelSet, 56, "a81hCo", [] { return mathKernelTable[0]->uOi6jA(); }},
    {kFilterKernelSet, 37, "Acj128a", [] { return filterKernelTable[0]->uOi6jA(); }},
    {kSADFilterKernelSet, 8, "qC10pq", [] { return sadFilterKernelTable[0]->uOi6jA(); }},
    {kMotionKernelSet, 24, "X1h65a5", [] { return motionKernelTable[0]->uOi6jA(); }},
};

// Checks the table objects' types, their limits per kernel slot, and that unregistering drops
// modules and images but not the objects.
TEST_F(CudaKernelSetsTest, RegisteredSetsFillTheTablesGiveLimitsAndLeaveNothingWhenUnregistered) {
    EXPECT_NE(dynamic_cast<a81hCo*>(mathKernelTable[0]), nullptr);
    EXPECT_NE(dynamic_cast<Acj128a*>(filterKernelTable[0]), nullptr);
    EXPECT_NE(dynamic_cast<qC10pq*>(sadFilterKernelTable[0]), nullptr);
    EXPECT_NE(dynamic_cast<X1h65a5*>(motionKernelTable[0]), nullptr);
    // One module per set.
    EXPECT_EQ(DD1::registeredModuleCount(), 4);

    // The first and the last kernel of each set get limits of their own: entry k is slot k's.
    for (const SetLimits& s : kLimits) {
        const GPUKernelSetDescription& description = descriptionOf(s.set);
        standIn().kernelMaxThreads(description.kernels[0].name, 128);
        standIn().kernelMaxThreads(description.kernels[description.kernelCount - 1].name, 512);
    }
    DD1& dd1 = start();
    // One context makes one record per set and unpacks each set's image once.
    dd1.createContext(0, 0, u"", false);
    for (const SetLimits& s : kLimits) {
        SCOPED_TRACE(s.className);
        const GPUKernelSetDescription& description = descriptionOf(s.set);
        ASSERT_EQ(description.kernelCount, s.kernels);
        EXPECT_EQ(cudaKernelRecordCount(s.set), 1);
        const uint64_t* limits = s.limits();
        for (int k = 0; k < s.kernels; ++k)
            EXPECT_EQ(limits[k], k == 0               ? 128u
                                 : k == s.kernels - 1 ? 512u
                                                      : 1024u)
                << description.kernels[k].name;
        EXPECT_EQ(gpuDeviceImageCache(s.set, 0).unpackedCount(), 1);
    }
    dd1.destroyContext();

    // The context is ended first, so unregistering finds no records.
    unregisterAll();
    EXPECT_EQ(DD1::registeredModuleCount(), 0);
    for (int set : kSets) EXPECT_EQ(gpuDeviceImageCache(set, 0).unpackedCount(), 0);
    EXPECT_NE(mathKernelTable[0], nullptr); // the objects stay for the process
}

// No context is created here, so this thread has no record for any set.
TEST_F(CudaKernelSetsTest, AThreadWithoutARecordGets097FAtTheOperation) {
    start();
    // Passed as both buffers to F9ak18l; the call fails before any launch, so the value is never
    // used.
    const uint64_t buffer = 0x1000;
    struct Case {
        const char* location;
        void (*call)(uint64_t);
    };
    // Each case names the location its failure report must carry.
    const Case cases[] = {
        {"a81hCo::uOi6jA", [](uint64_t) { mathKernelTable[0]->uOi6jA(); }},
        {"Acj128a::uOi6jA", [](uint64_t) { filterKernelTable[0]->uOi6jA(); }},
        {"qC10pq::uOi6jA", [](uint64_t) { sadFilterKernelTable[0]->uOi6jA(); }},
        {"X1h65a5::uOi6jA", [](uint64_t) { motionKernelTable[0]->uOi6jA(); }},
        {"a81hCo::F9ak18l", [](uint64_t b) { mathKernelTable[0]->F9ak18l({}, {}, b, 0, b, 0, 4); }},
        {"qC10pq::MbtI3Sv", [](uint64_t) { sadFilterKernelTable[0]->MbtI3Sv("", 1, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        ConsoleRecorder console;
        // The report must name the operation and carry no bracketed tag, unlike a refused launch,
        // which carries [L].
        EXPECT_EQ(thrownCode([&] { c.call(buffer); }), kNoRecord);
        EXPECT_NE(console.text().find(std::string(" in ") + c.location + "(.)"), std::string::npos)
            << console.text();
        EXPECT_EQ(console.text().find(" ["), std::string::npos) << "no tag: " << console.text();
    }
    // None of the calls reached the driver.
    EXPECT_EQ(standIn().count("launches"), 0);
}

// Two threads each make and park a context; adopting a token must bring back exactly the records
// parked under it.
TEST_F(CudaKernelSetsTest, ParkedRecordsFollowTheirContextToTheAdoptingThread) {
    DD1& dd1 = start();
    const GPUDim3 grid{2, 1, 1}, block{64, 1, 1};
    struct Held {
        uint64_t token = 0;
        const uint64_t* limits[4] = {};
    };
    // Runs on a worker thread: creates a context, keeps the limits array of each set's record,
    // launches once, then parks the context and returns its token.
    auto makeAndPark = [&] {
        Held held;
        dd1.createContext(0, 0, u"", false);
        for (int i = 0; i < 4; ++i) held.limits[i] = kLimits[i].limits();
        mathKernelTable[0]->Aj8kV1c(grid, block, 0x1000, 0, 100);
        dd1.releaseContext(&held.token);
        return held;
    };
    // Two threads so that both contexts and their records exist at the same time.
    Worker first, second;
    const Held a = first.run(makeAndPark);
    const Held b = second.run(makeAndPark);
    ASSERT_NE(a.token, 0u);
    ASSERT_NE(b.token, 0u);
    // Both contexts are parked, each with its own record per set.
    for (int set : kSets) EXPECT_EQ(cudaKernelRecordCount(set), 2);

    // The second token brings exactly the records parked under it; the first stays parked.
    dd1.acquireContext(b.token);
    // The same arrays as before parking show that the records were handed over, not made again.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kLimits[i].limits(), b.limits[i]) << kLimits[i].className;
    mathKernelTable[0]->Aj8kV1c(grid, block, 0x2000, 0, 100);
    // Two launches from the workers plus this one.
    EXPECT_EQ(standIn().count("launches"), 3);
    {
        ConsoleRecorder console;
        // The second thread parked its context, so it has no record now and its launch never
        // reaches the driver.
        EXPECT_EQ(second.run(
                      [&] { return thrownCode([&] { mathKernelTable[0]->Aj8kV1c(grid, block, 0, 0, 1); }); }),
                  kNoRecord);
        EXPECT_NE(console.text().find(" in a81hCo::Aj8kV1c(.)"), std::string::npos) << console.text();
    }
    EXPECT_EQ(standIn().count("launches"), 3);
    uint64_t token = 0;
    // Parking the adopted context again yields the token it came with.
    dd1.releaseContext(&token);
    EXPECT_EQ(token, b.token);

    // The first context, adopted by the thread that made it the second's, brings its own records.
    second.run([&] { dd1.acquireContext(a.token); });
    for (int i = 0; i < 4; ++i) EXPECT_EQ(second.run(kLimits[i].limits), a.limits[i]) << kLimits[i].className;
    // Only the parked second context remains; TearDown's deletion ends it.
    second.run([&] { dd1.destroyContext(); });
    for (int set : kSets) EXPECT_EQ(cudaKernelRecordCount(set), 1);
}

// Each constant table takes an upload of exactly its size and lands in the module global of that
// name; one byte more is refused before any copy.
TEST_F(CudaKernelSetsTest, ConstantUploadsStopAtTheTableSizeAndLandInTheModuleGlobal) {
    DD1& dd1 = start();
    dd1.createContext(0, 0, u"", false);
    struct Case {
        int set;
        int index;
        const char* global;
        uint64_t limit;
        const char* location;
    };
    const Case cases[] = {
        {kMathKernelSet, 0, "lhmQ7UiS5i", 5140, "a81hCo::MbtI3Sv"},
        {kMathKernelSet, 1, "kXe1Kyb8PT", 5140, "a81hCo::MbtI3Sv"},
        {kMathKernelSet, 2, "dj8x10Fzpk", 5140, "a81hCo::MbtI3Sv"},
        {kSADFilterKernelSet, 0, "adSaA1HTpz", 30720, "qC10pq::MbtI3Sv"},
        {kSADFilterKernelSet, 1, "Gn17tAgp12", 128, "qC10pq::MbtI3Sv"},
    };
    // Only the math and SAD sets have constant tables in these cases.
    auto upload = [](int set, const void* source, int index, uint64_t bytes) {
        if (set == kMathKernelSet)
            mathKernelTable[0]->MbtI3Sv(source, index, bytes);
        else
            sadFilterKernelTable[0]->MbtI3Sv(source, index, bytes);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.global);
        CUdeviceptr address = 0;
        size_t size = 0;
        // The global's address and size are read from the set's module, so the readback checks the
        // very memory the upload wrote.
        ASSERT_EQ(cudaDriver()->cuModuleGetGlobal_v2(&address, &size, dd1.getModule(c.set), c.global),
                  kCudaSuccess);
        ASSERT_EQ(size, c.limit);
        // table has limit + 1 bytes, but only limit bytes are uploaded and compared.
        std::vector<uint8_t> table(c.limit + 1), seen(c.limit);
        // The byte pattern differs by index. For example, index 0 byte 2 gets 2*7+0+1 = 15, and
        // the value wraps at 256.
        for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7 + c.index + 1);
        upload(c.set, table.data(), c.index, c.limit);
        dd1.memcpyDtoH(address, 0, seen.data(), c.limit);
        EXPECT_EQ(std::memcmp(seen.data(), table.data(), c.limit), 0);

        // One byte more is refused before anything is copied.
        std::vector<uint8_t> other(c.limit + 1, 0xEE);
        // Copies are counted before the oversize upload, so the check can show that none was
        // issued.
        const int64_t copies = standIn().count("cuMemcpyHtoDAsync_v2");
        ConsoleRecorder console;
        EXPECT_EQ(thrownCode([&] { upload(c.set, other.data(), c.index, c.limit + 1); }),
                  codeOf(gekIncorrectSymbolSize));
        EXPECT_NE(console.text().find(std::string(" in ") + c.location + "(.)"), std::string::npos);
        EXPECT_EQ(standIn().count("cuMemcpyHtoDAsync_v2"), copies);
        // The refused upload left the global's earlier contents in place.
        dd1.memcpyDtoH(address, 0, seen.data(), c.limit);
        EXPECT_EQ(std::memcmp(seen.data(), table.data(), c.limit), 0);
    }
    const char byte = 0;
    ConsoleRecorder console;
    // Index 3 is past the math set's three tables, so even a single byte is refused with the same
    // code.
    EXPECT_EQ(thrownCode([&] { mathKernelTable[0]->MbtI3Sv(&byte, 3, 1); }), codeOf(gekIncorrectSymbolSize));
    // A refused copy: the driver's status, no tag.
    standIn().fail("cuMemcpyHtoDAsync_v2", 1, kCudaInvalidValue);
    EXPECT_EQ(thrownCode([&] { mathKernelTable[0]->MbtI3Sv(&byte, 0, 1); }),
              codeOf(gekNativeError, kCudaInvalidValue));
    // Neither the size refusal nor the driver failure carries a bracketed tag.
    EXPECT_EQ(console.text().find(" ["), std::string::npos) << console.text();
    dd1.destroyContext();
}

TEST_F(CudaKernelSetsTest, LaunchesPassEveryArgumentAndLeaveTheStreamUnsynchronised) {
    DD1& dd1 = start();
    dd1.createContext(0, 0, u"", false);
    // Synchronizing first sets a baseline, so the count below can show that the launches added no
    // synchronization.
    dd1.synchronize();
    const int64_t syncs = standIn().count("cuCtxSynchronize");
    const GPUDim3 grid{3, 2, 1}, block{32, 4, 1};

    // Distinct values everywhere: buffers, offsets, the six factors and the count.
    uint64_t buffers[9];
    GPUOffsetType offsets[9];
    float factors[6];
    for (int i = 0; i < 9; ++i) {
        buffers[i] = 0x10000 + 0x100 * i;
        offsets[i] = 3 * i + 1;
    }
    for (int i = 0; i < 6; ++i) factors[i] = 0.25f + i;
    const int32_t n = 4097;
    mathKernelTable[0]->DFKFsfq(grid, block, buffers[0], offsets[0], buffers[1], offsets[1], buffers[2],
                                offsets[2], factors[0], factors[1], factors[2], buffers[3], offsets[3],
                                buffers[4], offsets[4], buffers[5], offsets[5], factors[3], factors[4],
                                factors[5], buffers[6], offsets[6], buffers[7], offsets[7], buffers[8],
                                offsets[8], n);
    // The expected order is three groups of three buffer/offset pairs of 8 bytes each, three
    // 4-byte factors after each of the first two groups, then n. That is 25 arguments.
    std::vector<GPUKernelArgument> dfkf;
    for (int part = 0; part < 3; ++part) {
        for (int i = 3 * part; i < 3 * part + 3; ++i) {
            dfkf.push_back({&buffers[i], 8});
            dfkf.push_back({&offsets[i], 8});
        }
        if (part < 2)
            for (int i = 3 * part; i < 3 * part + 3; ++i) dfkf.push_back({&factors[i], 4});
    }
    dfkf.push_back({&n, 4});

    const uint64_t y = 0x5000;
    const GPUOffsetType yOffset = 12;
    const int32_t count = 33;
    mathKernelTable[0]->Aj8kV1c(grid, block, y, yOffset, count);
    const std::vector<GPUKernelArgument> aj8k = {{&y, 8}, {&yOffset, 8}, {&count, 4}};

    struct Case {
        const char* kernel;
        const std::vector<GPUKernelArgument>& arguments;
    };
    const Case cases[] = {{"DFKFsfq", dfkf}, {"Aj8kV1c", aj8k}};
    // Launch i is the i-th launch recorded: 0 for DFKFsfq, 1 for Aj8kV1c.
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.kernel);
        StandInLaunch launch{};
        ASSERT_TRUE(standIn().launch(i, &launch));
        EXPECT_STREQ(launch.kernel, c.kernel);
        EXPECT_EQ(launch.grid[0], 3u);
        EXPECT_EQ(launch.grid[1], 2u);
        EXPECT_EQ(launch.block[1], 4u);
        EXPECT_EQ(launch.sharedBytes, 0u);
        ASSERT_EQ(launch.parameterCount, c.arguments.size());
        // The kernel's parameter offsets come from its function in the module, so each argument is
        // compared at the position the launch packed it.
        CUfunction function = nullptr;
        ASSERT_EQ(cudaDriver()->cuModuleGetFunction(&function, dd1.getModule(kMathKernelSet), c.kernel),
                  kCudaSuccess);
        uint32_t at[32], sizes[32];
        ASSERT_EQ(standIn().functionParameters(function, at, sizes, 32),
                  static_cast<int>(c.arguments.size()));
        for (size_t p = 0; p < c.arguments.size(); ++p)
            EXPECT_EQ(std::memcmp(launch.parameters + at[p], c.arguments[p].data, sizes[p]), 0)
                << "parameter " << p;
    }
    // Exactly one context synchronize shows that the launches had left the stream unsynchronised.
    dd1.ensureSynchronized();
    EXPECT_EQ(standIn().count("cuCtxSynchronize"), syncs + 1);
    dd1.destroyContext();
}

// A refused launch throws the driver's status at the kernel with the tag "L". An illegal address is a
// failure too, and its context is not handed on: releasing it ends it with every set's records.
TEST_F(CudaKernelSetsTest, RefusedLaunchesThrowAtTheKernelAndAnIllegalAddressEndsTheContext) {
    struct Case {
        int status;
        const char* location;
        void (*launch)();
        bool ends;
    };
    // The first two launches are refused and their contexts can be parked; the illegal address
    // must end its context.
    const Case cases[] = {
        {kCudaInvalidValue, "a81hCo::F9ak18l",
         [] {
             mathKernelTable[0]->F9ak18l({1, 1, 1}, {64, 1, 1}, 0x1000, 0, 0x2000, 0, 64);
         },
         false},
        {kCudaInvalidValue, "X1h65a5::i128AA1",
         [] {
             motionKernelTable[0]->i128AA1({1, 1, 1}, {64, 1, 1}, 0x1000, 0, 0x2000, 0, 8, 8, 8, 8);
         },
         false},
        {kCudaIllegalAddress, "qC10pq::Khr34Az",
         [] {
             sadFilterKernelTable[0]->Khr34Az({1, 1, 1}, {64, 1, 1}, 0x1000, 0, 8, 8, 0, 24, 0, 0x2000, 0);
         },
         true},
    };
    // Each case makes its own context, so one case's failure cannot carry into the next.
    DD1& dd1 = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        dd1.createContext(0, 0, u"", false);
        // Only the next kernel launch fails, with the case's status.
        standIn().fail("cuLaunchKernel", 1, c.status);
        {
            ConsoleRecorder console;
            EXPECT_EQ(thrownCode(c.launch), codeOf(gekNativeError, c.status));
            EXPECT_NE(console.text().find(std::string(" in ") + c.location + "(.) [L]"), std::string::npos)
                << console.text();
        }
        // The refused launch was not recorded.
        EXPECT_EQ(standIn().count("launches"), 0);
        uint64_t token = 0;
        // An ended context parks as token 0, with no context record and no kernel records left.
        dd1.releaseContext(&token);
        EXPECT_EQ(token == 0, c.ends);
        EXPECT_EQ(dd1.contextRecordCount(), c.ends ? 0 : 1);
        for (int set : kSets) EXPECT_EQ(cudaKernelRecordCount(set), c.ends ? 0 : 1);
        // A parked context is adopted and ended so the next case starts with no records.
        if (!c.ends) {
            dd1.acquireContext(token);
            dd1.destroyContext();
        }
    }
}

// What a set's destruction callback sees first when a later set fails: the probe is registered before
// every set, so its callback runs before theirs.
int gRecordsAtCleanUp[kGPUKernelSetCount];
// Set before the probe module is registered; probeImage hands out its bytes.
std::vector<uint8_t> gProbeImage;
bool probeImage(const void** image, size_t* size) {
    *image = gProbeImage.data();
    *size = gProbeImage.size();
    return true;
}
// Always succeeds, so the probe module never causes a failure itself.
bool probeCreate(int, CUmodule) {
    return true;
}
// Records each set's record count at the moment the probe's destruction callback runs.
void probeDestroy() {
    for (int set : kSets) gRecordsAtCleanUp[set] = cudaKernelRecordCount(set);
}
// Registered before every set, so its destruction callback runs before theirs.
constexpr CudaModuleCallbacks kProbe{&probeImage, &probeCreate, &probeDestroy, nullptr, nullptr};

TEST_F(CudaKernelSetsTest, AProgramLackingAKernelOrATableFailsItsSetAlone) {
    // A cubin with one kernel, "probe", taking one 4-byte parameter.
    gProbeImage = makeCubin({{"probe", {4}}});
    // Unregistering first and registering again puts the probe ahead of every set.
    unregisterAll();
    DD1::registerModule(kProbe);
    registerAll();
    DD1& dd1 = start();
    // Each name is dropped in turn from the SAD program, so the SAD set lacks that kernel or
    // table.
    for (const char* missing : {"ZBKZjWX", "Khr34Az", "Gn17tAgp12"}) {
        SCOPED_TRACE(missing);
        useRecord(kSADFilterKernelSet,
                  packDeviceRecord(cubinFromTable(sadFilterKernel::description, missing)));
        // -1 shows whether the probe's callback ran at all.
        for (int& records : gRecordsAtCleanUp) records = -1;
        ConsoleRecorder console;
        // The failure reports createContext, not the kernel class.
        EXPECT_EQ(thrownCode([&] { dd1.createContext(0, 0, u"", false); }), codeOf(gekInitThreadDataFailed));
        EXPECT_NE(console.text().find(" in DD1::createContext(.)"), std::string::npos);
        // Math and filter had made their records when cleanup began; SAD failed before its record
        // and motion never began.
        EXPECT_EQ(gRecordsAtCleanUp[kMathKernelSet], 1);
        EXPECT_EQ(gRecordsAtCleanUp[kFilterKernelSet], 1);
        EXPECT_EQ(gRecordsAtCleanUp[kSADFilterKernelSet], 0);
        EXPECT_EQ(gRecordsAtCleanUp[kMotionKernelSet], 0);
        // No record, context or module remains after the failure.
        for (int set : kSets) EXPECT_EQ(cudaKernelRecordCount(set), 0);
        EXPECT_EQ(standIn().count("contexts"), 0);
        EXPECT_EQ(standIn().count("modules"), 0);
        // Clears the image unpacked from this record, so the next name's record is unpacked
        // afresh.
        gpuDeviceImageCache(kSADFilterKernelSet, 0).clear();
    }
    DD1::unregisterModule(kProbe);
}

TEST_F(CudaKernelSetsTest, DeviceVersionsChooseTheirProgramAndOneGenerationUnpacksOnce) {
    enum { sm35 = 0, sm50 = 1, sm60 = 2, sm70 = 3, sm30 = 4, sm61 = 5 };
    // Versions map to the nearest supported program of the same major. For example, 370 uses sm35,
    // 620 uses sm60, 750 uses sm70, and 320 has no program (-1).
    const std::pair<int, int> choices[] = {{300, sm30}, {320, -1},   {350, sm35}, {370, sm35},
                                           {500, sm50}, {520, sm50}, {600, sm60}, {610, sm61},
                                           {620, sm60}, {700, sm70}, {750, sm70}};
    for (const auto& [version, slot] : choices) EXPECT_EQ(cudaImageSlot(version), slot) << version;

    // Devices 7.5 and 7.0 share a program, 3.2 has none.
    DD1& dd1 = start({{7, 5}, {7, 0}, {3, 2}});
    Worker first, second;
    // Two threads hold contexts on the 7.5 and 7.0 devices at once; each set still has one
    // unpacked image.
    first.run([&] { dd1.createContext(0, 0, u"", false); });
    second.run([&] { dd1.createContext(1, 1, u"", false); });
    for (int set : kSets) EXPECT_EQ(gpuDeviceImageCache(set, 0).unpackedCount(), 1);
    {
        ConsoleRecorder console;
        // The 3.2 device has no program, so the failure carries device 2 in its code.
        EXPECT_EQ(thrownCode([&] { dd1.createContext(2, 2, u"", false); }),
                  GPUError::compose(0, 2, gekGetModuleFailed));
    }
    // The failed context adds no record.
    EXPECT_EQ(dd1.contextRecordCount(), 2);
    first.run([&] { dd1.destroyContext(); });
    second.run([&] { dd1.destroyContext(); });
}

TEST_F(CudaKernelSetsTest, ADamagedProgramGivesNothingAndIsTriedAgainNextTime) {
    DD1& dd1 = start();
    const std::vector<uint8_t> good = packDeviceRecord(cubinFromTable(mathKernel::description));
    std::vector<uint8_t> damaged = good;
    // The packed size claims only 8 bytes, so unpacking stops short.
    reinterpret_cast<DeviceBinaryRecord*>(damaged.data())->packedSize = 8; // the data ends early
    useRecord(kMathKernelSet, damaged);

    // Seeded with values that are neither null nor zero, so the test can see the failed get()
    // clear them.
    const uint8_t* image = reinterpret_cast<const uint8_t*>(1);
    uint64_t size = 1;
    EXPECT_FALSE(gpuDeviceImageCache(kMathKernelSet, 0).get(cudaImageSlot(750), &image, &size));
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(size, 0u);
    // A failed unpack caches nothing.
    EXPECT_EQ(gpuDeviceImageCache(kMathKernelSet, 0).unpackedCount(), 0);
    {
        ConsoleRecorder console;
        EXPECT_EQ(thrownCode([&] { dd1.createContext(0, 0, u"", false); }), codeOf(gekGetModuleFailed));
    }
    // The context failure left the cache empty too, so the next context tries the record again.
    EXPECT_EQ(gpuDeviceImageCache(kMathKernelSet, 0).unpackedCount(), 0);

    useRecord(kMathKernelSet, good);
    dd1.createContext(0, 0, u"", false);
    // With a good record the same call succeeds and unpacks once.
    EXPECT_EQ(gpuDeviceImageCache(kMathKernelSet, 0).unpackedCount(), 1);
    dd1.destroyContext();
}

// The compiled programs against the kernel tables: every kernel under its name with the table's
// parameters, laid out as the launches pack them, and the constant tables as globals of their sizes.
TEST_F(CudaKernelSetsTest, CompiledProgramsMatchTheKernelTables) {
    // Only the compiled programs are checked here; records built from the tables would match by
    // construction.
    if (!compiled) GTEST_SKIP() << "the build had no CUDA compiler";
    struct Table {
        int set;
        const char* name;
        uint32_t bytes;
    };
    const Table tables[] = {
        {kMathKernelSet, "lhmQ7UiS5i", 5140},     {kMathKernelSet, "kXe1Kyb8PT", 5140},
        {kMathKernelSet, "dj8x10Fzpk", 5140},     {kSADFilterKernelSet, "adSaA1HTpz", 30720},
        {kSADFilterKernelSet, "Gn17tAgp12", 128},
    };
    DD1& dd1 = start();
    dd1.createContext(0, 0, u"", false);
    for (int set : kSets) {
        const GPUKernelSetDescription& description = descriptionOf(set);
        SCOPED_TRACE(description.cudaClass);
        // Every kernel of the table must exist under its name with the table's parameter count.
        for (int k = 0; k < description.kernelCount; ++k) {
            const GPUKernelSignature& kernel = description.kernels[k];
            SCOPED_TRACE(kernel.name);
            CUfunction function = nullptr;
            ASSERT_EQ(cudaDriver()->cuModuleGetFunction(&function, dd1.getModule(set), kernel.name),
                      kCudaSuccess);
            uint32_t at[64], sizes[64];
            ASSERT_EQ(standIn().functionParameters(function, at, sizes, 64), kernel.argumentCount);
            uint32_t offset = 0;
            for (int p = 0; p < kernel.argumentCount; ++p) {
                const uint32_t bytes = kernel.argumentSizes[p];
                // Rounds the offset up to a multiple of the parameter's size. For example, an
                // 8-byte parameter after a 4-byte one at offset 0 lands at (4+7)/8*8 = 8.
                offset = (offset + bytes - 1) / bytes * bytes;
                EXPECT_EQ(sizes[p], bytes) << "parameter " << p;
                EXPECT_EQ(at[p], offset) << "parameter " << p;
                offset += bytes;
            }
        }
        // The list above must follow each description's table order, since index tableCount walks
        // the description's tables.
        int tableCount = 0;
        for (const Table& t : tables) {
            if (t.set != set) continue;
            ASSERT_LT(tableCount, description.tableCount);
            EXPECT_STREQ(description.tables[tableCount].name, t.name);
            EXPECT_EQ(description.tables[tableCount].bytes, t.bytes);
            ++tableCount;
            size_t size = 0;
            // No address is asked for, only the global's size.
            EXPECT_EQ(cudaDriver()->cuModuleGetGlobal_v2(nullptr, &size, dd1.getModule(set), t.name),
                      kCudaSuccess);
            EXPECT_EQ(size, t.bytes) << t.name;
        }
        // The description has no tables beyond those listed for its set.
        EXPECT_EQ(description.tableCount, tableCount);
    }
    dd1.destroyContext();
}

} // namespace
