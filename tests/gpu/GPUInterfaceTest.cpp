// The shared pieces of the GPU layer: the error report, the base device check, buffer transfers, the
// allocation bookkeeping and the device-binary records.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <string>
#include <vector>

#include "GpuTestSupport.h"
#include "Recorders.h"
#include "ScriptedGpu.h"
#include "gpu/GPUInterface.h"

namespace {

// Installs two scripted interfaces as the process-wide objects for one test.
class InstalledApis {
public:
    // Builds a CUDA interface (0) with one device and an OpenCL interface (1) with two, so the
    // reports below can name "Board A" and "Card One" and still show a device index the OpenCL
    // interface does not have.
    InstalledApis() : cuda(0, {{"Board A", "chip-a"}}), opencl(1, {{"Card Zero", ""}, {"Card One", ""}}) {
        cuda.init();
        opencl.init();
        // Installing both as the process-wide interfaces lets logGPUError look up device names and
        // driver status texts through them.
        cudaApi = &cuda;
        openclApi = &opencl;
    }
    // The globals are cleared on destruction because they point at members that die with this
    // object.
    ~InstalledApis() {
        cudaApi = nullptr;
        openclApi = nullptr;
    }
    ScriptedGpu cuda;
    ScriptedGpu opencl;
};

// Records the console during a single logGPUError call and returns its last write, or an empty
// string if nothing was written.
std::string reportOf(uint32_t code, const char* location, const char* tag) {
    ConsoleRecorder console;
    logGPUError(code, location, tag);
    const std::vector<std::string> writes = console.writes();
    return writes.empty() ? std::string() : writes.back();
}

TEST(GPUErrorReportTest, SentencesAndTags) {
    InstalledApis apis;
    // A tag of exactly 50 characters passes whole; the 60-character tag is cut to its first 50
    // characters and marked with "...".
    const std::string tag50(50, 't');
    const std::string tag60 = std::string(50, 'u') + "0123456789";
    struct Case {
        uint32_t code;
        const char* tag;
        std::string expected;
    };
    const Case cases[] = {
        {0x0000027F, nullptr, "Internal GPU error at ? (127): gekNotInitialized (2) in DD1::f(.)\n"},
        {0x000009FF, nullptr, "Internal GPU error at ? (127): gekThreadIsNotInitialized (9) in DD1::f(.)\n"},
        // Driver statuses use the interface's text; negative OpenCL statuses survive the 16-bit field.
        {GPUError::compose(0, 0, gekNativeError, 2), nullptr,
         "GPU error at Board A (0): Out of memory (2) in DD1::f(.)\n"},
        {GPUError::compose(1, 1, gekNativeError, -4), "E",
         "GPU error at Card One (1): CL_MEM_OBJECT_ALLOCATION_FAILURE (-4) in DD1::f(.) [E]\n"},
        // A status without text, and a device the interface does not have.
        {GPUError::compose(0, 0, gekNativeError, 77), nullptr,
         "Internal GPU error at Board A (0): gekNativeError (1) in DD1::f(.)\n"},
        {GPUError::compose(1, 5, gekInvalidDeviceRequested), nullptr,
         "Internal GPU error at 'OpenCL device #5' (5): gekInvalidDeviceRequested (6) in DD1::f(.)\n"},
        {GPUError::compose(0, 127, 200), nullptr, "Internal GPU error at ? (127): ? (200) in DD1::f(.)\n"},
        // Tags: empty, exactly 50, longer (cut and marked), newlines shown as blanks.
        {0x0000027F, "", "Internal GPU error at ? (127): gekNotInitialized (2) in DD1::f(.) []\n"},
        {0x0000027F, tag50.c_str(),
         "Internal GPU error at ? (127): gekNotInitialized (2) in DD1::f(.) [" + tag50 + "]\n"},
        {0x0000027F, tag60.c_str(),
         "Internal GPU error at ? (127): gekNotInitialized (2) in DD1::f(.) [" + std::string(50, 'u') +
             "...]\n"},
        {0x0000027F, "A0\nA1", "Internal GPU error at ? (127): gekNotInitialized (2) in DD1::f(.) [A0 A1]\n"},
    };
    // On failure the code is printed in hex, the form the cases are written in.
    for (const Case& c : cases)
        EXPECT_EQ(reportOf(c.code, "DD1::f", c.tag), c.expected) << std::hex << c.code;
    // The status -4 is kept as the 16-bit two's complement 0xFFFC in the code's top half, and it
    // still prints as -4 above.
    EXPECT_EQ(GPUError{GPUError::compose(1, 1, gekNativeError, -4)}.code >> 16, 0xFFFCu);
}

TEST(GPUErrorReportTest, FirstSentenceIsCutToItsField) {
    InstalledApis apis;
    // The buffer is 16 bytes longer than the field and filled with '#', so any write past the
    // field stays visible.
    char text[kGPUErrorMessageSize + 16];
    std::memset(text, '#', sizeof text);
    formatGPUErrorMessage(GPUError::make(0, 0, gekNativeError, 99), text);
    // Status 99's scripted text is long enough to overflow the field, so the sentence is cut to
    // kGPUErrorMessageSize - 1 characters plus its terminator.
    EXPECT_EQ(std::strlen(text), kGPUErrorMessageSize - 1);
    EXPECT_EQ(text[kGPUErrorMessageSize], '#') << "written past the field";
    // Only the opening is compared: the device part, then the start of the status text.
    EXPECT_EQ(std::string(text, 31), "GPU error at Board A (0): xxxxx");

    // Here there is no driver status text, so the sentence ends after the kind and its number,
    // with no location and no tag.
    formatGPUErrorMessage(GPUError{0x000009FF}, text);
    EXPECT_STREQ(text, "Internal GPU error at ? (127): gekThreadIsNotInitialized (9)");
}

// While gpuLogTarget points at a string, the report is appended to that string and the console
// gets nothing.
TEST(GPUErrorReportTest, DuringDetectionReportsGoToTheLog) {
    std::string log = "header\n";
    ConsoleRecorder console;
    gpuLogTarget = &log;
    logGPUError(0x0000027F, "BB1::init", "T");
    // The target is cleared before the checks, so a failed expectation cannot leave later reports
    // redirected.
    gpuLogTarget = nullptr;
    EXPECT_EQ(log, "header\nInternal GPU error at ? (127): gekNotInitialized (2) in BB1::init(.) [T]\n");
    EXPECT_EQ(console.text(), "");
}

// The CUDA interface is installed without init(), so asking it for device 0's name fails while the
// first report is being built.
TEST(GPUErrorReportTest, NamingADeviceOfAnUninitialisedInterfaceRaisesItsOwnError) {
    ScriptedGpu cuda(0, {{"Board A", ""}});
    cudaApi = &cuda;
    ConsoleRecorder console;
    try {
        logGPUError(GPUError::compose(0, 0, gekNativeError, 2), "DD1::f", nullptr);
        ADD_FAILURE() << "no error";
    } catch (const GPUError& e) {
        EXPECT_EQ(e.kind(), gekNotInitialized);
    }
    // The global is cleared before the check on the console text, which must show the inner
    // failure reported with the interface's own location.
    cudaApi = nullptr;
    EXPECT_NE(console.text().find("gekNotInitialized (2) in Scripted::getDeviceCount(.)"), std::string::npos);
}

// testDevice writes its check lines into the log string; a device scripted to fail stops after its
// name line and returns false.
TEST(GPUApiTest, BaseDeviceCheckLines) {
    struct Case {
        int api;
        ScriptedDevice device;
        bool passes;
        const char* log;
    };
    // 8 << 30 and 6 << 30 bytes print as 8192 MB total and 6144 MB available; for oneName, -1
    // leaves out the total part.
    ScriptedDevice twoNames{"Board", "chip", int64_t{8} << 30, int64_t{6} << 30};
    ScriptedDevice oneName{"Card", "", int64_t{2} << 30, -1};
    ScriptedDevice failing{"Card", "", 0, 0, true, true};
    const Case cases[] = {
        {0, twoNames, true,
         "Checking CUDA GPU #1:\nGPU device name is: Board (chip)\n6144 MB available during initialization "
         "(8192 MB total)\n"},
        {1, oneName, true,
         "Checking OpenCL GPU #1:\nGPU device name is: Card\n2048 MB available during initialization\n"},
        {1, failing, false, "Checking OpenCL GPU #1:\nGPU device name is: Card\n"},
    };
    for (const Case& c : cases) {
        ScriptedGpu api(c.api, {c.device});
        api.init();
        std::string log;
        ConsoleRecorder console;
        EXPECT_EQ(api.testDevice(0, log), c.passes);
        EXPECT_EQ(log, c.log);
    }
}

// Each row is two major/minor pairs and the expected result: the sign gives the order, 1 for a
// major difference and 2 for a minor one, so 1.2 against 1.0 gives 2 and 2.0 against 1.9 gives 1.
TEST(GPUApiTest, CompareVersions) {
    const int cases[][5] = {
        {1, 2, 1, 0, 2}, {1, 0, 1, 2, -2}, {2, 0, 1, 9, 1}, {1, 9, 2, 0, -1}, {3, 3, 3, 3, 0}};
    for (const auto& c : cases) EXPECT_EQ(compareVersions(c[0], c[1], c[2], c[3]), c[4]);
}

// Buffer offsets are scaled by element size: float offset 10 is byte 40, so the four floats
// written there read back through byte offset 40.
TEST(GPUApiTest, BufferTransfersUseTheByteOffset) {
    InstalledApis apis;
    ScriptedGpu& api = apis.cuda;
    api.createContext(0, 0, u"", false);
    const uint64_t handle = api.mallocGPU(256);
    const float values[4] = {1, 2, 3, 4};
    memcpyHtoDBuffer(&api, values, GPUBuffer::fromFloats({handle, 10}), sizeof values);
    uint8_t bytes[16] = {};
    memcpyDtoHBuffer(&api, GPUBuffer::fromBytes({handle, 40}), bytes, sizeof bytes);
    EXPECT_EQ(std::memcmp(bytes, values, sizeof values), 0);

    // Copies 16 bytes from float offset 10 (byte 40) to float offset 30 (byte 120), and then reads
    // them back from the destination.
    memcpyDtoDBuffer(&api, GPUBuffer::fromFloats({handle, 10}), GPUBuffer::fromFloats({handle, 30}), 16);
    float back[4] = {};
    memcpyDtoHBuffer(&api, GPUBuffer::fromFloats({handle, 30}), back, sizeof back);
    EXPECT_EQ(std::memcmp(back, values, sizeof values), 0);

    // A 2 x 2 rectangle of a 4-byte-pitch host block lands at rows 1-2, x 4 of a 16-byte pitch.
    const uint8_t host[8] = {1, 2, 0, 0, 3, 4, 0, 0};
    memcpyHtoDRectBuffer(&api, host, 0, 0, 4, GPUBuffer::fromBytes({handle, 128}), 4, 1, 16, 2, 2);
    uint8_t rect[4] = {};
    // Float offset 32 is byte 128, the same base that the byte-offset write used, so the 2 x 2
    // rectangle reads back as 1, 2, 3, 4.
    memcpyDtoHRectBuffer(&api, GPUBuffer::fromFloats({handle, 32}), 4, 1, 16, rect, 0, 0, 2, 2, 2);
    EXPECT_EQ((std::vector<uint8_t>(rect, rect + 4)), (std::vector<uint8_t>{1, 2, 3, 4}));
    api.freeGPU(handle);
    api.destroyContext();
}

// The bookkeeping is reset both before and after each test, so no device row carries entries into
// another test.
class MallocStatsTest : public ::testing::Test {
protected:
    void SetUp() override { resetMallocGPUStats(); }
    void TearDown() override { resetMallocGPUStats(); }
};

// Entries are kept per device in rows; a size of -1 marks the end of a row.
TEST_F(MallocStatsTest, RowsRecordHolesAndEndMarkers) {
    UpdateMallocGPUStats(2, 7, 0xA0, 100);
    UpdateMallocGPUStats(2, 7, 0xB0, 200);
    UpdateMallocGPUStats(2, 7, 0xC0, 300);
    UpdateMallocGPUStats(2, 7, 0xC0, -1); // last entry: the end marker moves down
    EXPECT_EQ(mallocGPUStatsEntry(2, 2).size, -1);
    // Freeing an entry that is not the last clears it to handle 0, context key -1 and size 0,
    // rather than moving the end marker.
    UpdateMallocGPUStats(2, 7, 0xA0, -1); // inside the row: a hole
    const MallocGPUStatsEntry hole = mallocGPUStatsEntry(2, 0);
    EXPECT_EQ(hole.handle, 0u);
    EXPECT_EQ(hole.contextKey, -1);
    EXPECT_EQ(hole.size, 0);
    UpdateMallocGPUStats(2, 7, 0xD0, 50); // the hole is reused first
    EXPECT_EQ(mallocGPUStatsEntry(2, 0).handle, 0xD0u);
    EXPECT_EQ(mallocGPUStatsEntry(2, 1).size, 200);
    EXPECT_EQ(mallocGPUStatsEntry(3, 0).size, -1) << "other devices untouched";

    ConsoleRecorder console;
    // The entries are matched on handle and context together, so handle 0xB0 under context 8 is
    // not found; the error is reported and entry 1 stays.
    UpdateMallocGPUStats(2, 8, 0xB0, -1); // another context's handle does not match
    EXPECT_NE(console.text().find("UpdateMallocGPUStats Error!"), std::string::npos);
    EXPECT_EQ(mallocGPUStatsEntry(2, 1).handle, 0xB0u);
}

// A row holds 1024 entries: the 1025th allocation is not recorded, so freeing it is reported as an
// error.
TEST_F(MallocStatsTest, AFullRowRecordsTheFirst1024AndReportsFreeingTheRest) {
    for (uint64_t i = 0; i < 1025; ++i) UpdateMallocGPUStats(0, 1, 0x1000 + i, 16);
    EXPECT_EQ(mallocGPUStatsEntry(0, 1023).handle, 0x1000u + 1023);
    {
        ConsoleRecorder console;
        UpdateMallocGPUStats(0, 1, 0x1000 + 1024, -1);
        EXPECT_NE(console.text().find("UpdateMallocGPUStats Error!"), std::string::npos);
    }
    ConsoleRecorder console;
    // Freeing index 1023 of a full row turns it into the end marker, with nothing written to the
    // console.
    UpdateMallocGPUStats(0, 1, 0x1000 + 1023, -1); // the last entry of a full row
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(mallocGPUStatsEntry(0, 1023).size, -1);
}

// The same checks run twice, once with the end marker flag cleared and once with it set.
TEST(DeviceBinaryTest, RecordsRoundTripAndDamageGivesNull) {
    std::vector<uint8_t> data(70000);
    // Fills the 70,000 bytes with values that vary with the index.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    for (bool endMarker : {false, true}) {
        const std::vector<uint8_t> record = packDeviceRecord(data, endMarker);
        uint8_t* out = nullptr;
        ASSERT_TRUE(unpackGPUImage(reinterpret_cast<const DeviceBinaryRecord*>(record.data()), &out));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::memcmp(out, data.data(), data.size()), 0);
        // The unpacked image comes back as an array that the caller frees with delete[].
        delete[] out;

        // Damaged data, a short packed size, a wrong unpacked size, bad properties: null, nothing kept
        // (the leak check sees any array that stays).
        struct Damage {
            const char* what;
            void (*apply)(std::vector<uint8_t>&);
        };
        const Damage damages[] = {
            {"bytes",
             [](std::vector<uint8_t>& r) {
                 for (size_t i = 40; i < 60; ++i) r[i] ^= 0x5A;
             }},
            {"packed size", [](std::vector<uint8_t>& r) { r[4] = 8, r[5] = 0, r[6] = 0, r[7] = 0; }},
            {"unpacked size", [](std::vector<uint8_t>& r) { r[2] ^= 0x40; }},
            {"properties", [](std::vector<uint8_t>& r) { r[8] = 0xFF; }},
        };
        for (const Damage& d : damages) {
            std::vector<uint8_t> bad = record;
            d.apply(bad);
            // The output starts out non-null, so the null check below can only pass if
            // unpackGPUImage writes to it on failure.
            uint8_t* result = reinterpret_cast<uint8_t*>(&bad); // must be overwritten
            EXPECT_FALSE(unpackGPUImage(reinterpret_cast<const DeviceBinaryRecord*>(bad.data()), &result))
                << d.what;
            EXPECT_EQ(result, nullptr) << d.what;
        }
    }
}

} // namespace
