// The OpenCL interface running on PoCL through the test-only OpenCL library: the identity rules
// (vendor, versions, families, rectangle copies, old devices) with scripted identities, and buffers,
// copies, events and a program built from a source record running for real.
#include <gtest/gtest.h>
#include <lzma.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClForwarder.h"
#include "GpuTestSupport.h"
#include "OpenCLFixture.h"
#include "Recorders.h"
#include "Worker.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUManager.h"
#include "gpu/kernels/GPUDeviceImages.h"
#include "gpu/opencl/BB1.h"

namespace {

// Copies text into a fixed char array with snprintf, which truncates to size - 1 characters and
// always ends the array with a terminator when size is at least 1.
void setText(char* field, size_t size, const std::string& text) {
    std::snprintf(field, size, "%s", text.c_str());
}
// The field must be an array and not a pointer, since sizeof has to give its capacity for setText
// to bound the copy.
#define SET(field, text) setText(field, sizeof field, text)

// The table pins down where parsing stops. The point may sit at index 14 at most: "OpenCL " takes
// 7 characters, so "1234567." works but one more digit fails. The minor part may have six digits.
// A failed version zeroes the version pair. The driver pair is parsed on its own and zeroed when
// the bracket part has no point.
TEST(OpenCLVersionTextTest, VendorAndPoclTexts) {
    struct Case {
        const char* text;
        int32_t major, minor, driverMajor, driverMinor;
    };
    const Case cases[] = {
        {"OpenCL 2.0 AMD-APP (2442.7)", 2, 0, 2442, 7},
        {"OpenCL 1.2 AMD-APP (1573.10)", 1, 2, 1573, 10},
        {"OpenCL 1.1 AMD-APP-SDK-v2.4 (595.10)", 1, 1, 595, 10},
        {"OpenCL 1.2 AMD (1800)", 1, 2, 0, 0},      // no point between the brackets
        {"OpenCL 1.2 AMD-APP 1800.8)", 1, 2, 0, 0}, // no opening bracket
        {"OpenCL 3.0 PoCL 3.1+debian  Linux, None+Asserts, RELOC, LLVM 15.0.6, SLEEF, DISTRO, POCL_DEBUG", 3,
         0, 0, 0},
        {"OpenCL 3.0 PoCL HSTR: cpu-x86_64-pc-linux-gnu-skylake", 3, 0, 0, 0},
        {"OpenCL 1.2 (x (7.1.2)", 1, 2, 7, 1}, // the leftmost point after the nearest "("
        {"OpenCL 1.2", 0, 0, 0, 0},            // no blank after the version
        {"OpenCL ", 0, 0, 0, 0},
        {"OpenCL", 0, 0, 0, 0},
        {"OpenGL 1.2 (1.1)", 0, 0, 0, 0},
        {"OpenCL 12 AMD (1.1)", 0, 0, 0, 0},      // no point in the version
        {"OpenCL 1234567.8 x", 1234567, 8, 0, 0}, // point at position 14
        {"OpenCL 12345678.9 x", 0, 0, 0, 0},      // point at position 15
        {"OpenCL 1.234567 x", 1, 234567, 0, 0},   // blank 7 after the point
        {"OpenCL 1.2345678 x", 0, 0, 0, 0},       // blank 8 after the point
        {"", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Every output starts at -1, so any output the parser leaves unwritten fails the check
        // against 0. This proves all four are written even when parsing fails.
        int32_t v[4] = {-1, -1, -1, -1};
        parseOpenCLVersion(c.text, &v[0], &v[1], &v[2], &v[3]);
        EXPECT_EQ(v[0], c.major) << c.text;
        EXPECT_EQ(v[1], c.minor) << c.text;
        EXPECT_EQ(v[2], c.driverMajor) << c.text;
        EXPECT_EQ(v[3], c.driverMinor) << c.text;
    }
    int32_t v[4] = {-1, -1, -1, -1};
    // A null text still writes all four outputs. The OR is 0 only if none of them is left at -1.
    parseOpenCLVersion(nullptr, &v[0], &v[1], &v[2], &v[3]);
    EXPECT_EQ(v[0] | v[1] | v[2] | v[3], 0);
}

// Chip names classify by the first family whose name occurs in them; newer chips are unknown.
TEST_F(OpenCLTest, FamiliesByChipName) {
    struct Case {
        const char* chip;
        int32_t generation, familyId;
    };
    // Matching is case-sensitive ("tahiti" is unknown) and looks for the whole family name:
    // "gfx900:xnack-" matches gfx900, but "gfx90a" matches nothing.
    const Case cases[] = {
        {"Tahiti", 3, 33},        {"AMD Bonaire XT", 4, 41}, {"gfx900", 8, 81},     {"gfx901", 8, 82},
        {"gfx900:xnack-", 8, 81}, {"gfx804", 9, 91},         {"Ellesmere", 7, 71},  {"gfx1030", 0, 0},
        {"gfx90a", 0, 0},         {"tahiti", 0, 0},          {"pthread-cpu", 0, 0},
    };
    for (const Case& c : cases) {
        const OpenCLFamily family = openclFamilyOf(c.chip);
        EXPECT_EQ(family.generation, c.generation) << c.chip;
        EXPECT_EQ(family.familyId, c.familyId) << c.chip;
    }
    // The device as the driver names it reaches getDeviceVersion.
    SET(script().devices[0].name, "gfx901");
    BB1& api = make();
    // With an index the generation comes from the named device before any context exists. Without
    // one, it comes from the current thread's context.
    EXPECT_EQ(api.getDeviceVersion(0), 8);
    api.createContext(0, 0, u"", false);
    EXPECT_EQ(api.getDeviceVersion(), 8);
    api.destroyContext();
}

// The rectangle flags of a real context follow the platform and device versions, the family and the
// driver.
TEST_F(OpenCLTest, RectangleFlagsByFamilyAndDriver) {
    struct Case {
        const char* platform;
        const char* device;
        const char* chip;
        bool usable;
    };
    // Read the rows in pairs to see the driver thresholds. Bonaire needs more than 1124.2, Tahiti
    // needs at least 1124.2, and Hawaii needs at least 1800.5 where Tahiti at 1800.5 fails. A 1.0
    // platform or device, or an unknown family such as gfx1030, gives false.
    const Case cases[] = {
        {"OpenCL 1.2 AMD-APP (1124.2)", "OpenCL 1.2 AMD-APP (1124.2)", "Bonaire", false},
        {"OpenCL 1.2 AMD-APP (1124.3)", "OpenCL 1.2 AMD-APP (1124.3)", "Bonaire", true},
        {"OpenCL 1.2 AMD-APP (1124.2)", "OpenCL 1.2 AMD-APP (1124.2)", "Tahiti", true},
        {"OpenCL 1.2 AMD-APP (1124.1)", "OpenCL 1.2 AMD-APP (1124.1)", "Tahiti", false},
        {"OpenCL 1.2 AMD-APP (1642.4)", "OpenCL 1.2 AMD-APP (1642.4)", "Tahiti", true},
        {"OpenCL 1.2 AMD-APP (1800.5)", "OpenCL 1.2 AMD-APP (1800.5)", "Tahiti", false},
        {"OpenCL 1.2 AMD-APP (1800.5)", "OpenCL 1.2 AMD-APP (1800.5)", "Hawaii", true},
        {"OpenCL 1.2 AMD-APP (1800.4)", "OpenCL 1.2 AMD-APP (1800.4)", "Hawaii", false},
        {"OpenCL 1.2 AMD-APP (1700.0)", "OpenCL 1.2 AMD-APP (1700.0)", "Hawaii", false},
        {"OpenCL 1.2 AMD-APP (1700.0)", "OpenCL 1.2 AMD-APP (1700.0)", "Tahiti", false},
        {"OpenCL 1.0 AMD-APP (1300.0)", "OpenCL 1.2 AMD-APP (1300.0)", "Hawaii", false},
        {"OpenCL 1.2 AMD-APP (1300.0)", "OpenCL 1.0 AMD-APP (1300.0)", "Hawaii", false},
        {"OpenCL 2.0 AMD-APP (2442.7)", "OpenCL 2.0 AMD-APP (2442.7)", "gfx1030", false},
        {"OpenCL 2.0 AMD-APP (2442.7)", "OpenCL 2.0 AMD-APP (2442.7)", "Ellesmere", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " on " + c.device);
        // Restores the default script so the strings set for one case do not carry into the next.
        clfwdReset();
        SET(script().platforms[0].version, c.platform);
        SET(script().devices[0].version, c.device);
        SET(script().devices[0].name, c.chip);
        BB1& api = make();
        // All three flags read false until the thread has a context.
        EXPECT_FALSE(api.rectCopyHtoDSupported()); // no context yet
        api.createContext(0, 0, u"", false);
        EXPECT_EQ(api.rectCopyHtoDSupported(), c.usable);
        EXPECT_EQ(api.rectCopyDtoHSupported(), c.usable);
        EXPECT_EQ(api.rectCopyDtoDSupported(), c.usable);
        // The rule on its own agrees with the context.
        int32_t platformMajor, platformMinor, deviceMajor, deviceMinor, driverMajor, driverMinor, unused;
        // Versions are folded as major * 100 + minor, so "OpenCL 1.2" gives 102. The device's own
        // driver numbers go into unused, because the rule takes only the platform's driver.
        parseOpenCLVersion(c.platform, &platformMajor, &platformMinor, &driverMajor, &driverMinor);
        parseOpenCLVersion(c.device, &deviceMajor, &deviceMinor, &unused, &unused);
        EXPECT_EQ(openclRectCopiesUsable(platformMajor * 100 + platformMinor, deviceMajor * 100 + deviceMinor,
                                         openclFamilyOf(c.chip), driverMajor, driverMinor),
                  c.usable);
        api.destroyContext();
    }
}

// On an OpenCL 1.0 platform the rectangle copies do nothing at all.
TEST_F(OpenCLTest, OldPlatformRectangleCopiesDoNothing) {
    SET(script().platforms[0].version, "OpenCL 1.0 AMD-APP (1300.0)");
    BB1& api = make();
    // 100 is the folded form of version 1.0.
    EXPECT_EQ(api.minimumDeviceVersion(), 100);
    api.createContext(0, 0, u"", false);
    const uint64_t buffer = api.mallocGPU(64);
    // back starts as all 7s, so a device-to-host rectangle copy that does nothing leaves it
    // unchanged.
    std::vector<uint8_t> zeros(64, 0), ones(64, 1), back(64, 7);
    api.memcpyHtoD(zeros.data(), buffer, 0, 64);
    // Had this copy run, the later plain read would show ones. Reading back zeros proves it was
    // skipped.
    api.memcpyHtoDRect(ones.data(), 0, 0, 8, buffer, 0, 0, 0, 8, 8, 8);
    api.memcpyDtoHRect(buffer, 0, 0, 0, 8, back.data(), 0, 0, 8, 8, 8);
    EXPECT_EQ(back, std::vector<uint8_t>(64, 7));
    api.memcpyDtoH(buffer, 0, back.data(), 64);
    EXPECT_EQ(back, zeros);
    api.freeGPU(buffer);
    api.destroyContext();
}

// One probe scenario: script edits the freshly reset script, result is what probeOpenCL must
// return, and expected must appear somewhere in its log.
struct ProbeCase {
    const char* name;
    void (*script)(ClFwdScript&);
    int result;
    const char* expected; // a line the log holds
};

const char* const kInitFailed = "Failed to initialize OpenCL.\nIf you use an AMD card, please install the "
                                "latest AMD driver with OpenCL support.";

TEST_F(OpenCLTest, ProbeRefusalsAndSuccessInTheLog) {
    // The default script passes with driver 1800.8. "old driver" at 1573.3 fails and "oldest
    // usable driver" at 1573.4 passes, which pins the driver threshold between them. An unreadable
    // version is logged as 0.0 and refused.
    const ProbeCase cases[] = {
        {"usable", [](ClFwdScript&) {}, 1,
         "OpenCL driver version: 1800.8\nOpenCL initialized successfully.\n"},
        {"other vendor", [](ClFwdScript& s) { SET(s.platforms[0].vendor, "Portable Computing Language"); }, 0,
         kInitFailed},
        {"vendor query fails", [](ClFwdScript& s) { s.platforms[0].vendorFails = 1; }, 0, kInitFailed},
        {"embedded profile", [](ClFwdScript& s) { SET(s.platforms[0].profile, "EMBEDDED_PROFILE"); }, 0,
         kInitFailed},
        {"old driver", [](ClFwdScript& s) { SET(s.platforms[0].version, "OpenCL 1.2 AMD-APP (1573.3)"); }, 0,
         "OpenCL driver version: 1573.3\nFailed to initialize OpenCL."},
        {"oldest usable driver",
         [](ClFwdScript& s) { SET(s.platforms[0].version, "OpenCL 1.2 AMD-APP (1573.4)"); }, 1,
         "OpenCL initialized successfully.\n"},
        {"unreadable version", [](ClFwdScript& s) { SET(s.platforms[0].version, "OpenCL x"); }, 0,
         "OpenCL driver version: 0.0\nFailed to initialize OpenCL."},
        {"no GPU", [](ClFwdScript& s) { s.gpuDevices = 0; }, 0, "Failed to find AMD GPU Devices.\n"},
        {"no platform", [](ClFwdScript& s) { s.platformCount = 0; }, 0, kInitFailed},
        {"device query fails",
         [](ClFwdScript& s) {
             // The forwarder makes the named entry point return failStatus instead of calling
             // through.
             SET(s.failFunction, "clGetDeviceIDs");
             s.failStatus = CL_OUT_OF_HOST_MEMORY;
         },
         0, kInitFailed},
        // The first AMD platform is the one checked, as init uses it.
        {"first of two AMD platforms",
         [](ClFwdScript& s) {
             s.platformCount = 2;
             // Both platforms are AMD after the copy. Only the second is old, and the probe still
             // passes because it checks the first.
             s.platforms[1] = s.platforms[0];
             SET(s.platforms[1].version, "OpenCL 1.2 AMD-APP (1000.0)");
         },
         1, "OpenCL driver version: 1800.8\n"},
        {"first of two AMD platforms is old",
         [](ClFwdScript& s) {
             s.platformCount = 2;
             s.platforms[1] = s.platforms[0];
             // The copy is made before platform 0 is aged, so the old AMD platform comes first and
             // the probe reports its 1000.0 driver and fails.
             SET(s.platforms[0].version, "OpenCL 1.2 AMD-APP (1000.0)");
         },
         0, "OpenCL driver version: 1000.0\n"},
    };
    for (const ProbeCase& c : cases) {
        clfwdReset();
        c.script(script());
        std::string log;
        EXPECT_EQ(probeOpenCL(&log), c.result) << c.name;
        // rfind with start position 0 tests whether the log begins with the header line.
        EXPECT_EQ(log.rfind("Looking for AMD OpenCL-capable devices...\n", 0), 0u) << c.name;
        EXPECT_NE(log.find(c.expected), std::string::npos) << c.name << ":\n" << log;
        if (c.result == 0) {
            // A refused probe must never print the success line, even though earlier lines may
            // have been written.
            EXPECT_EQ(log.find("initialized successfully"), std::string::npos) << c.name;
        }
    }
    // The hooks: a refusing enable check stops before anything else.
    clfwdReset();
    // A check hook that returns false ends the probe at once. The log then holds only the header
    // and whatever the hook appended.
    openclEnableHooks.check = [](std::string* log) {
        *log += "switched off\n";
        return false;
    };
    std::string log;
    EXPECT_EQ(probeOpenCL(&log), 0);
    EXPECT_EQ(log, "Looking for AMD OpenCL-capable devices...\nswitched off\n");
    // Resets the hooks so later tests run with the default, empty hooks.
    openclEnableHooks = {};
}

// Platform 0 is skipped as not AMD and platform 2 carries an old driver. The 1800.8 driver and
// version 102 show that platform 1, the first AMD one, was chosen.
TEST_F(OpenCLTest, InitUsesTheFirstAmdPlatform) {
    script().platformCount = 3;
    script().platforms[2] = script().platforms[1] = script().platforms[0];
    SET(script().platforms[0].vendor, "Portable Computing Language");
    SET(script().platforms[2].version, "OpenCL 1.2 AMD-APP (1000.0)");
    BB1& api = make();
    int32_t major = 0, minor = 0;
    EXPECT_EQ(api.getDriverVersion(&major, &minor), 1800);
    EXPECT_EQ(minor, 8);
    EXPECT_EQ(api.platformVersion(), 102);
    // make() has already initialised this object, so calling init again throws. The code is
    // checked as it stands.
    EXPECT_EQ(thrownCode([&] { api.init(); }), 0x000004FFu);
}

TEST_F(OpenCLTest, InitFailuresReportedWithTheirTags) {
    struct Case {
        void (*script)(ClFwdScript&);
        uint32_t code;
        const char* tag;
    };
    const Case cases[] = {
        {[](ClFwdScript& s) { SET(s.platforms[0].vendor, "Someone else"); }, 0x000005FFu, "[5]"},
        {[](ClFwdScript& s) { SET(s.platforms[0].profile, "EMBEDDED_PROFILE"); }, 0x000005FFu, "[7]"},
        {[](ClFwdScript& s) { SET(s.platforms[0].version, "OpenCL 0.9 AMD (1.1)"); }, 0x000005FFu, "[9]"},
        {[](ClFwdScript& s) { s.gpuDevices = 0; }, GPUError::compose(1, 127, 1, CL_DEVICE_NOT_FOUND), "[A]"},
        {[](ClFwdScript& s) {
             SET(s.failFunction, "clGetContextInfo");
             s.failStatus = CL_OUT_OF_HOST_MEMORY;
         },
         GPUError::compose(1, 127, 1, CL_OUT_OF_HOST_MEMORY), "[B]"},
    };
    for (const Case& c : cases) {
        clfwdReset();
        c.script(script());
        // Built directly rather than through make(), so this init call is the first one and meets
        // the scripted failure.
        BB1 api;
        // Captures console output only while it lives, so each case sees only its own report.
        ConsoleRecorder console;
        EXPECT_EQ(thrownCode([&] { api.init(); }), c.code);
        EXPECT_NE(console.text().find(std::string("in BB1::init(.) ") + c.tag), std::string::npos)
            << console.text();
        // After a failed init the object stays unusable, and even a device count query throws.
        EXPECT_EQ(thrownCode([&] { api.getDeviceCount(); }), 0x000002FFu);
    }
}

// The device checks write their lines; the driver check runs even after another check failed.
TEST_F(OpenCLTest, DeviceTestLinesForEachRefusal) {
    // Static so the capture-free lambda below can read it. That lambda serves as the module's
    // per-device support callback.
    static bool supported = true;
    const OpenCLModuleCallbacks module{[](int) { return supported; }};
    BB1::registerModule(module);
    struct Case {
        const char* deviceVersion;
        const char* driver;
        bool supported;
        bool passes;
        std::vector<const char*> lines;
    };
    const char* driverLine =
        "This device requires a more recent version of AMD driver: Crimson 16.3 or newer.\n"
        "Please upgrade your AMD driver if you want to utilize this GPU.\n";
    // Reading the table: a readable 1.2 device passes and reports its memory. An unreadable
    // version fails as not supporting 1.0. An unsupported module gives "No binary found". A 2.0
    // device on driver 2004.5 also gets the driver line, but 2004.6 passes.
    const Case cases[] = {
        {"OpenCL 1.2 AMD-APP (1800.8)",
         "OpenCL 1.2 AMD-APP (1800.8)",
         true,
         true,
         {"256 MB available during"}},
        {"OpenCL one",
         "OpenCL 1.2 AMD-APP (1800.8)",
         true,
         false,
         {"This device does not support OpenCL 1.0\n"}},
        {"OpenCL 1.2 AMD-APP (1800.8)",
         "OpenCL 1.2 AMD-APP (1800.8)",
         false,
         false,
         {"No binary found for this device\n"}},
        {"OpenCL 2.0 AMD-APP (2004.5)",
         "OpenCL 2.0 AMD-APP (2004.5)",
         false,
         false,
         {"No binary found for this device\n", driverLine}},
        {"OpenCL 2.0 AMD-APP (2004.6)", "OpenCL 2.0 AMD-APP (2004.6)", true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deviceVersion);
        clfwdReset();
        SET(script().platforms[0].version, c.driver);
        SET(script().devices[0].version, c.deviceVersion);
        supported = c.supported;
        BB1& api = make();
        std::string log;
        // Device index 0 appears in the log as GPU #1.
        EXPECT_EQ(api.testDevice(0, log), c.passes);
        EXPECT_EQ(
            log.rfind("Checking OpenCL GPU #1:\nGPU device name is: AMD Radeon Test Board (Tahiti)\n", 0), 0u)
            << log;
        for (const char* line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << log;
        if (c.passes) {
            // A passing device never gets the driver upgrade lines.
            EXPECT_EQ(log.find(driverLine), std::string::npos);
        }
    }
    BB1::unregisterModule(module);
    // Each registerModule above is matched by one unregisterModule, so the count returns to zero.
    EXPECT_EQ(BB1::registeredModuleCount(), 0);

    // A board-name query the driver refuses shows the chip name once.
    clfwdReset();
    // With the board-name query refused, only the chip name is shown instead of "board (chip)".
    script().devices[0].boardFails = 1;
    BB1& api = make();
    std::string log;
    EXPECT_TRUE(api.testDevice(0, log));
    EXPECT_NE(log.find("GPU device name is: Tahiti\n"), std::string::npos) << log;
    char name[128];
    api.getDeviceName(0, name, 0);
    EXPECT_STREQ(name, "Tahiti");
    // Index 5 is past the one scripted device, so the call throws.
    EXPECT_EQ(thrownCode([&] { api.getDeviceName(5, name, 1); }), 0x00000685u);
    // A failing memory query fails the device after the lines written so far.
    SET(script().failFunction, "clGetDeviceInfo");
    script().failStatus = CL_INVALID_DEVICE;
    log.clear();
    EXPECT_FALSE(api.testDevice(0, log));
    // The memory line comes after the failing query, so it is never written.
    EXPECT_EQ(log.find("MB available"), std::string::npos);
}

// Contexts live per thread; a parked one is adopted by another thread and keeps working there.
TEST_F(OpenCLTest, ContextsParkedAndAdoptedAcrossThreads) {
    // Atomic because the park and adopt callbacks run on the worker threads while the main thread
    // reads the values.
    static std::atomic<uint64_t> adopted{0}, parked{0};
    const OpenCLModuleCallbacks module{nullptr,
                                       [](const uint8_t** source, uint64_t* size) {
                                           static const char text[] =
                                               "kernel void nop(global int* a) { a[0] = 1; }";
                                           *source = reinterpret_cast<const uint8_t*>(text);
                                           *size = sizeof text - 1;
                                           return true;
                                       },
                                       nullptr,
                                       nullptr,
                                       [](uint64_t handle) { adopted = handle; },
                                       [](uint64_t handle) { parked = handle; }};
    BB1::registerModule(module);
    BB1& api = make();
    // Each Worker runs its closures on a thread of its own. The checks after each run rely on that
    // run having finished.
    Worker first, second;
    uint64_t handle = 0;
    uint64_t buffer = 0;
    first.run([&] {
        api.createContext(0, 3, u"", false);
        // A thread that already holds a context cannot create a second one.
        EXPECT_EQ(thrownCode([&] { api.createContext(0, 3, u"", false); }), 0x00000480u);
        buffer = api.mallocGPU(40);
        const int value = 1234;
        api.memcpyHtoD(&value, buffer, 4, sizeof value);
        // Parks the thread's context and returns its handle. After this the thread has no context,
        // so queue() throws.
        api.releaseContext(&handle);
        EXPECT_EQ(thrownCode([&] { api.queue(); }), 0x000009FFu);
    });
    EXPECT_EQ(parked.load(), handle);
    // The allocation stays recorded under stats slot 3, the slot given to createContext, while the
    // context is parked.
    EXPECT_EQ(mallocGPUStatsEntry(3, 0).handle, buffer);
    EXPECT_EQ(mallocGPUStatsEntry(3, 0).size, 40);
    // Only a handle that was actually parked can be adopted.
    EXPECT_EQ(thrownCode([&] { api.acquireContext(handle + 1); }), 0x00000DFFu);
    second.run([&] {
        api.acquireContext(handle);
        EXPECT_EQ(adopted.load(), handle);
        // Adopting again on a thread that already holds the context throws.
        EXPECT_EQ(thrownCode([&] { api.acquireContext(handle); }), 0x00000480u);
        int value = 0;
        // The value written at offset 4 on the first thread is read back through the adopted
        // context.
        api.memcpyDtoH(buffer, 4, &value, sizeof value);
        EXPECT_EQ(value, 1234);
        EXPECT_EQ(api.getCurrentDeviceNumber(), 0);
        EXPECT_GT(api.getMaxWorkGroupSize(), 0u);
        api.freeGPU(buffer);
        api.destroyContext();
    });
    // Freeing the buffer marks its stats entry with size -1.
    EXPECT_EQ(mallocGPUStatsEntry(3, 0).size, -1);
    // A parked context left at the end is ended by the destructor, and one still owned is freed.
    first.run([&] {
        api.createContext(0, 0, u"", false);
        api.releaseContext(&handle);
    });
    second.run([&] { api.createContext(0, 0, u"", false); });
    drop();
    BB1::unregisterModule(module);
}

// Hawaii with the default 1800.8 driver meets the rectangle rule, so all three rectangle copies
// are live here.
TEST_F(OpenCLTest, CopiesRoundTripPlainRectangleAndPinned) {
    SET(script().devices[0].name, "Hawaii");
    BB1& api = make();
    api.createContext(0, 0, u"", false);
    ASSERT_TRUE(api.rectCopyHtoDSupported());
    std::vector<uint8_t> source(4096), back(4096);
    // Each byte holds (i * 7 + 3) mod 256, so neighbouring offsets differ. For example, byte 100
    // holds 703 mod 256 = 191.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint64_t a = api.mallocGPU(4096);
    const uint64_t b = api.mallocGPU(4096);

    api.memcpyHtoD(source.data(), a, 0, 4096);
    // A plain host-to-device write finishes before returning, while the device-to-device copy is
    // only queued.
    EXPECT_TRUE(api.isSynchronized());
    api.memcpyDtoD(a, 100, b, 200, 1000);
    EXPECT_FALSE(api.isSynchronized());
    api.memcpyDtoH(b, 200, back.data(), 1000);
    EXPECT_EQ(std::memcmp(back.data(), source.data() + 100, 1000), 0);

    // A 10 x 5 rectangle from (3, 2) of a 64-byte pitch host image to (8, 1) of a 32-byte pitch device image
    // at offset 16, then back to a 20-byte pitch host image at (1, 4), and device to device.
    std::vector<uint8_t> zero(4096, 0);
    // Clears b so any byte the rectangle copy does not touch reads 0.
    api.memcpyHtoD(zero.data(), b, 0, 4096);
    // Arguments: host pointer, x, y, pitch, then buffer, offset, x, y, pitch, then width and
    // height.
    api.memcpyHtoDRect(source.data(), 3, 2, 64, b, 16, 8, 1, 32, 10, 5);
    std::vector<uint8_t> device(4096);
    api.memcpyDtoH(b, 0, device.data(), 4096);
    std::vector<uint8_t> hostBack(200, 0);
    api.memcpyDtoHRect(b, 16, 8, 1, 32, hostBack.data(), 1, 4, 20, 10, 5);
    // The destination pitch equals the width of 10, so the rectangle lands packed row after row in
    // a.
    api.memcpyDtoDRect(b, 16, 8, 1, 32, a, 0, 0, 0, 10, 10, 5);
    std::vector<uint8_t> packed(50);
    api.memcpyDtoH(a, 0, packed.data(), 50);
    for (int row = 0; row < 5; ++row)
        for (int x = 0; x < 10; ++x) {
            // Row 0, x 0 reads source[2 * 64 + 3] = source[131]. On the device it sits at 16 + 32
            // + 8 = 56, and in hostBack at 4 * 20 + 1 = 81.
            const uint8_t expected = source[(2 + row) * 64 + 3 + x];
            ASSERT_EQ(device[16 + (1 + row) * 32 + 8 + x], expected) << row << "," << x;
            ASSERT_EQ(hostBack[(4 + row) * 20 + 1 + x], expected) << row << "," << x;
            ASSERT_EQ(packed[row * 10 + x], expected) << row << "," << x;
        }
    // Byte 55 is just left of the rectangle's first row and must still be 0.
    EXPECT_EQ(device[16 + 32 + 7], 0);

    // Pinned host memory goes through its registered buffer, also from the middle of the range.
    std::vector<uint8_t> pinned(8192 + 64, 0);
    // Pins only the first 8192 bytes. The 64 extra bytes stay plain host memory for the check
    // further down.
    ASSERT_TRUE(api.pinMemory(pinned.data(), 8192));
    std::memcpy(pinned.data() + 1000, source.data(), 2000);
    // The source starts 1000 bytes into the pinned range, so the copy has to work from an offset
    // inside the registered buffer.
    api.memcpyHtoD(pinned.data() + 1000, a, 0, 2000);
    EXPECT_TRUE(api.isSynchronized()); // the default queue is finished
    api.memcpyDtoH(a, 0, back.data(), 2000);
    EXPECT_EQ(std::memcmp(back.data(), source.data(), 2000), 0);
    // Offset 56 in b is the rectangle's first row, which came from source offset 131.
    api.memcpyDtoH(b, 16 + 32 + 8, pinned.data() + 5000, 10);
    EXPECT_EQ(std::memcmp(pinned.data() + 5000, source.data() + 2 * 64 + 3, 10), 0);
    api.memcpyHtoDRect(pinned.data() + 1000, 3, 2, 64, b, 16, 8, 1, 32, 10, 5);
    std::fill(pinned.begin() + 6000, pinned.begin() + 6200, 0);
    api.memcpyDtoHRect(b, 16, 8, 1, 32, pinned.data() + 6000, 1, 4, 20, 10, 5);
    EXPECT_EQ(std::memcmp(pinned.data() + 6000, hostBack.data(), 200), 0);
    // The bytes just past the pinned range are plain host memory.
    std::memcpy(pinned.data() + 8192, source.data() + 7, 64);
    EXPECT_EQ(thrownCode([&] { api.memcpyHtoD(pinned.data() + 8192, a, 0, 64); }), 0u);
    api.memcpyDtoH(a, 0, back.data(), 64);
    EXPECT_EQ(std::memcmp(back.data(), source.data() + 7, 64), 0);

    // On an extra queue the pinned copy is only queued.
    const uint64_t stream = api.createStream();
    api.setCurrentStream(stream);
    api.memcpyHtoD(pinned.data() + 1000, a, 0, 16);
    EXPECT_FALSE(api.isSynchronized());
    api.ensureSynchronized();
    EXPECT_TRUE(api.isSynchronized());
    api.destroyStream(stream);
    api.unpinMemory(pinned.data());
    // Unpinning an address that is no longer pinned does nothing and does not throw.
    api.unpinMemory(pinned.data()); // nothing left to undo
    api.freeGPU(a);
    api.freeGPU(b);
    api.destroyContext();
}

TEST_F(OpenCLTest, EventsAndStreams) {
    BB1& api = make();
    api.createContext(0, 0, u"", true);
    // The queue is read as an integer so it can be compared with stream handles.
    const uint64_t defaultQueue = reinterpret_cast<uint64_t>(api.queue());
    const uint64_t buffer = api.mallocGPU(1 << 16);
    std::vector<uint8_t> data(1 << 16, 5);
    api.memcpyHtoD(data.data(), buffer, 0, data.size());
    uint64_t first = api.createEvent(false);
    // After the event is created, the object reports that it is not synchronized.
    EXPECT_FALSE(api.isSynchronized());
    api.memcpyDtoD(buffer, 0, buffer, 1 << 15, 1 << 15);
    uint64_t second = api.createEvent(true);
    // Once the second event has completed, the first one, recorded earlier on the same queue, also
    // reports status 1 in this run.
    api.waitForGPUEventOnCPU(second);
    EXPECT_EQ(api.getEventStatus(second), 1);
    EXPECT_EQ(api.getEventStatus(first), 1);
    EXPECT_GE(api.timeBetweenEvents(first, second), 0);
    EXPECT_GE(api.getEventTimestamp(first), 0);
    // destroyEvent takes the handle by reference and zeroes it.
    api.destroyEvent(first);
    EXPECT_EQ(first, 0u);

    // Another queue waits for the event on the device.
    const uint64_t stream = api.createStream();
    EXPECT_EQ(api.extraQueueCount(), 1);
    api.setCurrentStream(stream);
    // While the stream is current, queue() returns the stream itself.
    EXPECT_EQ(reinterpret_cast<uint64_t>(api.queue()), stream);
    // The current stream waits for the event on the device, and the handle is zeroed as
    // destroyEvent does.
    api.waitAndDestroyEvent(second);
    EXPECT_EQ(second, 0u);
    api.synchronize();
    EXPECT_TRUE(api.isSynchronized());
    // Destroying the current queue makes the default queue current again.
    api.destroyStream(stream);
    EXPECT_EQ(reinterpret_cast<uint64_t>(api.queue()), defaultQueue);
    EXPECT_EQ(api.extraQueueCount(), 0);
    std::vector<uint8_t> back(16);
    // The device-to-device copy put the first half's 5s into the second half, so any 16 bytes
    // there read 5.
    api.memcpyDtoH(buffer, 1 << 15, back.data(), back.size());
    EXPECT_EQ(back, std::vector<uint8_t>(16, 5));
    api.freeGPU(buffer);
    api.destroyContext();
}

TEST_F(OpenCLTest, PinnedTableHoldsOneThousandTwentyFour) {
    BB1& api = make();
    std::vector<uint8_t> host(1025 * 64);
    // Fills all 1024 entries of the pin table with separate 64-byte ranges. The 1025th is refused
    // until entry 5 is unpinned.
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(api.pinMemory(host.data() + i * 64, 64)) << i;
    EXPECT_FALSE(api.pinMemory(host.data() + 1024 * 64, 64));
    api.unpinMemory(host.data() + 5 * 64);
    EXPECT_TRUE(api.pinMemory(host.data() + 1024 * 64, 64));
    // Pinned allocation does not exist here; freeing it is an error.
    ConsoleRecorder console;
    // Pinned allocation is reported as not supported and returns nullptr.
    EXPECT_EQ(api.mallocPinned(64), nullptr);
    EXPECT_NE(console.text().find("gekNotSupported"), std::string::npos);
    void* none = nullptr;
    // Freeing even a null pinned pointer throws.
    EXPECT_EQ(thrownCode([&] { api.freePinned(none); }), 0x00000FFFu);
    // The destructor releases what is still pinned.
}

TEST_F(OpenCLTest, AllocationsChecksAndSizes) {
    {
        // Never initialised: allocation returns 0 and pinning fails, both reported as not
        // initialised.
        BB1 api;
        ConsoleRecorder console;
        EXPECT_EQ(api.mallocGPU(16), 0u);
        EXPECT_FALSE(api.pinMemory(&api, 8));
        EXPECT_NE(console.text().find("gekNotInitialized"), std::string::npos);
        EXPECT_FALSE(api.rectCopyHtoDSupported());
    }
    BB1& api = make();
    {
        ConsoleRecorder console;
        // Initialised by make(), but this thread has no context yet, which gets its own report.
        EXPECT_EQ(api.mallocGPU(16), 0u);
        EXPECT_NE(console.text().find("gekThreadIsNotInitialized"), std::string::npos);
    }
    EXPECT_EQ(thrownCode([&] { api.synchronize(); }), 0x000009FFu);
    api.createContext(0, 2, u"", false);
    // A zero-size request returns 0 without making a buffer.
    EXPECT_EQ(api.mallocGPU(0), 0u);
    const uint64_t odd = api.mallocGPU(17);
    ASSERT_NE(odd, 0u);
    // The stats keep the requested 17 bytes, while the buffer itself is large enough for the
    // 32-byte copy below.
    EXPECT_EQ(mallocGPUStatsEntry(2, 0).size, 17);
    std::vector<uint8_t> bytes(32, 9), back(32);
    api.memcpyHtoD(bytes.data(), odd, 0, 32); // rounded up to 32 bytes
    api.memcpyDtoH(odd, 0, back.data(), 32);
    EXPECT_EQ(back, bytes);
    const uint64_t other = api.mallocGPU(64);
    {
        ConsoleRecorder console;
        // The failure is scripted after the first two buffers exist, so only this third allocation
        // fails.
        SET(script().failFunction, "clCreateBuffer");
        script().failStatus = CL_MEM_OBJECT_ALLOCATION_FAILURE;
        // The thrown code carries the driver status, and the console gets the error line followed
        // by the out-of-memory hint.
        EXPECT_EQ(thrownCode([&] { api.mallocGPU(64); }),
                  GPUError::compose(1, 0, 1, CL_MEM_OBJECT_ALLOCATION_FAILURE));
        EXPECT_NE(console.text().find(
                      "GPU error at AMD Radeon Test Board (0): CL_MEM_OBJECT_ALLOCATION_FAILURE (-4)"),
                  std::string::npos)
            << console.text();
        EXPECT_NE(console.text().find("GPU failed to allocate the requested amount of memory."),
                  std::string::npos);
    }
    {
        ConsoleRecorder console;
        // Copying 64 bytes out of a 32-byte buffer is rejected by the driver, and the report names
        // the method.
        EXPECT_EQ(thrownCode([&] { api.memcpyDtoD(odd, 0, other, 0, 64); }),
                  GPUError::compose(1, 0, 1, CL_INVALID_VALUE));
        EXPECT_NE(console.text().find("CL_INVALID_VALUE (-30) in BB1::memcpyDtoD(.)"), std::string::npos)
            << console.text();
    }
    api.freeGPU(odd);
    api.freeGPU(other);
    api.destroyContext();
    EXPECT_STREQ(api.getErrorString(-68), "CL_INVALID_DEVICE_PARTITION_COUNT");
    EXPECT_STREQ(api.getErrorString(-19), "CL_KERNEL_ARG_INFO_NOT_AVAILABLE");
    // Codes with no entry, such as -20 between two named ones, or -1001 outside the table, fall
    // back to the generic text.
    EXPECT_STREQ(api.getErrorString(-20), "Unknown OpenCL error");
    EXPECT_STREQ(api.getErrorString(-1001), "Unknown OpenCL error");
}

// The miniature sets below keep their unpacked sources in the kernel sets' own program caches, under
// the records they put in place of a set's built-in one (math: TinySet, filter: broken, SAD filter:
// damaged).
bool cachedSource(int set, const std::vector<uint8_t>& record, const uint8_t** text, uint64_t* size) {
    // Points the set's slot 1 at the given record, then asks that slot's cache for entry 0. This
    // unpacks the source on the first call and returns the stored copy after that.
    overrideGPUDeviceImageRecord(set, 1, reinterpret_cast<const DeviceBinaryRecord*>(record.data()));
    return gpuDeviceImageCache(set, 1).get(0, text, size);
}
// Clears the three caches and removes the records so later tests see the built-in ones again.
void dropCachedSources() {
    for (int set : {kMathKernelSet, kFilterKernelSet, kSADFilterKernelSet}) {
        gpuDeviceImageCache(set, 1).clear();
        overrideGPUDeviceImageRecord(set, 1, nullptr);
    }
}

// A kernel set in miniature: one source record, one kernel per thread.
struct TinySet {
    // The record is shared by all threads. The kernel is per thread because each thread's context
    // makes its own. made counts create calls across all threads.
    static inline std::vector<uint8_t> record;
    static inline thread_local cl_kernel kernel = nullptr;
    static inline std::atomic<int> made{0};
    static bool image(const uint8_t** text, uint64_t* size) {
        return cachedSource(kMathKernelSet, record, text, size);
    }
    // Builds the kernel from the program the context made and reports failure through the status
    // clCreateKernel set.
    static bool create(int, cl_device_id, cl_program program) {
        cl_int status = CL_SUCCESS;
        kernel = clCreateKernel(program, "scaleAndCheck", &status);
        ++made;
        return status == CL_SUCCESS;
    }
    // Releases this thread's kernel and clears it, which lets a test see that a failed context
    // undid the set.
    static void destroy() {
        clReleaseKernel(kernel);
        kernel = nullptr;
    }
    // Only the source, create and destroy callbacks are set. The support callback and the two
    // callbacks for adopting and parking stay null.
    static OpenCLModuleCallbacks callbacks() {
        return {nullptr, &image, &create, &destroy, nullptr, nullptr};
    }
};

TEST_F(OpenCLTest, ProgramBuiltFromSourceRecordRuns) {
    // NaN must survive: the build options may not assume finite numbers.
    TinySet::record =
        packDeviceRecord("kernel void scaleAndCheck(global const float* in, global float* out, float k) {\n"
                         "    size_t i = get_global_id(0);\n"
                         "    float v = in[i];\n"
                         "    out[i] = isnan(v) ? -1.0f : v * k;\n"
                         "}\n");
    // Registered before make() so that the context created below builds the program and calls
    // create.
    BB1::registerModule(TinySet::callbacks());
    BB1& api = make();
    api.createContext(0, 0, u"", false);
    ASSERT_NE(TinySet::kernel, nullptr);
    std::vector<float> in(256), out(256, 0.0f);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) * 0.5f;
    // The NaN at index 7 must come back as -1. If the build assumed finite numbers, isnan could be
    // folded away.
    in[7] = std::numeric_limits<float>::quiet_NaN();
    const uint64_t a = api.mallocGPU(in.size() * sizeof(float));
    const uint64_t b = api.mallocGPU(in.size() * sizeof(float));
    api.memcpyHtoD(in.data(), a, 0, in.size() * sizeof(float));
    // Device addresses returned by mallocGPU are used directly as cl_mem objects.
    cl_mem inMem = reinterpret_cast<cl_mem>(a), outMem = reinterpret_cast<cl_mem>(b);
    const float k = 3.0f;
    ASSERT_EQ(clSetKernelArg(TinySet::kernel, 0, sizeof inMem, &inMem), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(TinySet::kernel, 1, sizeof outMem, &outMem), CL_SUCCESS);
    ASSERT_EQ(clSetKernelArg(TinySet::kernel, 2, sizeof k, &k), CL_SUCCESS);
    const size_t global = in.size();
    ASSERT_EQ(clEnqueueNDRangeKernel(api.queue(), TinySet::kernel, 1, nullptr, &global, nullptr, 0, nullptr,
                                     nullptr),
              CL_SUCCESS);
    // The kernel was enqueued around the object. Marking it unsynchronized keeps the object's
    // state consistent with pending work on its queue.
    api.markAsNotSynchronized();
    api.memcpyDtoH(b, 0, out.data(), out.size() * sizeof(float));
    // For example, i = 4 gives in = 2.0 and expects 6.0.
    for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], i == 7 ? -1.0f : in[i] * k) << i;
    api.freeGPU(a);
    api.freeGPU(b);
    api.destroyContext();

    // A second context on another thread reuses the unpacked source.
    const uint8_t* first = nullptr;
    uint64_t size = 0;
    // Unpacks once, or returns the cached copy, on the main thread to get the pointer to compare
    // against.
    ASSERT_TRUE(TinySet::image(&first, &size));
    Worker other;
    other.run([&] {
        api.createContext(0, 0, u"", false);
        const uint8_t* again = nullptr;
        EXPECT_TRUE(TinySet::image(&again, &size));
        // The same pointer on another thread shows the source was unpacked once and is shared.
        EXPECT_EQ(again, first);
        api.destroyContext();
    });
    BB1::unregisterModule(TinySet::callbacks());
    dropCachedSources();
}

// A context whose programs cannot be made leaves no record behind, and says why.
TEST_F(OpenCLTest, FailedCreateContextLeavesNoRecord) {
    // undefinedName is never declared, so building this program fails.
    static std::vector<uint8_t> broken =
        packDeviceRecord("kernel void broken(global int* a) { a[0] = undefinedName; }\n");
    const OpenCLModuleCallbacks brokenSet{nullptr, [](const uint8_t** text, uint64_t* size) {
                                              return cachedSource(kFilterKernelSet, broken, text, size);
                                          }};
    const OpenCLModuleCallbacks noImage{nullptr, [](const uint8_t**, uint64_t*) { return false; }};
    static std::vector<uint8_t> damaged;
    // Every byte after the record header is XORed with 0xA5, so the header stays intact but the
    // payload no longer yields source.
    damaged = packDeviceRecord("kernel void k(global int* a) { a[0] = 1; }\n");
    for (size_t i = sizeof(DeviceBinaryRecord); i < damaged.size(); ++i) damaged[i] ^= 0xA5;
    const OpenCLModuleCallbacks damagedSet{nullptr, [](const uint8_t** text, uint64_t* size) {
                                               return cachedSource(kSADFilterKernelSet, damaged, text, size);
                                           }};
    // The source is fine, but the create callback refuses, so per-thread setup fails after the
    // program builds.
    const OpenCLModuleCallbacks noThreadData{nullptr, TinySet::image,
                                             [](int, cl_device_id, cl_program) { return false; }};
    TinySet::record =
        packDeviceRecord("kernel void scaleAndCheck(global const float* in, global float* out, float k) "
                         "{ out[0] = in[0] * k; }\n");
    struct Case {
        OpenCLModuleCallbacks set;
        uint32_t code;
        const char* report;
    };
    const Case cases[] = {
        {brokenSet, GPUError::compose(1, 0, 1, CL_BUILD_PROGRAM_FAILURE), "CL_BUILD_PROGRAM_FAILURE (-11)"},
        {noImage, 0x00000E80u, "gekGetModuleFailed (14) in BB1::createContext(.) []"},
        {damagedSet, 0x00000E80u, "gekGetModuleFailed"},
        {noThreadData, 0x00001080u, "gekInitThreadDataFailed (16)"},
    };
    BB1& api = make();
    for (const Case& c : cases) {
        // Registered before the failing set so its program is built first.
        BB1::registerModule(TinySet::callbacks()); // a good set first: its data must be undone too
        BB1::registerModule(c.set);
        const int before = TinySet::made.load();
        ConsoleRecorder console;
        EXPECT_EQ(thrownCode([&] { api.createContext(0, 0, u"", false); }), c.code);
        EXPECT_NE(console.text().find(c.report), std::string::npos) << console.text();
        // TinySet's create ran exactly once, before the failing set, and its kernel was released
        // when the context was abandoned.
        EXPECT_EQ(TinySet::made.load(), before + 1);
        EXPECT_EQ(TinySet::kernel, nullptr); // destroyed with the partial context
        // The failed context is not left on the thread, so asking for the current device throws.
        EXPECT_EQ(thrownCode([&] { api.getCurrentDeviceNumber(); }), 0x000009FFu);
        BB1::unregisterModule(c.set);
        BB1::unregisterModule(TinySet::callbacks());
    }
    // The build log's beginning travels in the report's tag.
    BB1::registerModule(brokenSet);
    ConsoleRecorder console;
    // With the build failing, the tag in brackets is not empty: it carries the start of the build
    // log.
    EXPECT_NE(thrownCode([&] { api.createContext(0, 0, u"", false); }), 0u);
    EXPECT_NE(console.text().find("in BB1::createContext(.) ["), std::string::npos);
    EXPECT_EQ(console.text().find("in BB1::createContext(.) []"), std::string::npos) << console.text();
    BB1::unregisterModule(brokenSet);
    // A command-queue failure makes no record either.
    SET(script().failFunction, "clCreateCommandQueue");
    script().failStatus = CL_OUT_OF_RESOURCES;
    EXPECT_EQ(thrownCode([&] { api.createContext(0, 0, u"", false); }),
              GPUError::compose(1, 0, 1, CL_OUT_OF_RESOURCES));
    // After the failed attempt the thread has no context, so a normal create and destroy succeed.
    api.createContext(0, 0, u"", false);
    api.destroyContext();
    dropCachedSources();
}

// With an OpenCL 1.0 device every call is serialised, nested holds included.
#if defined(__SANITIZE_ADDRESS__)
// Makes a buffer and loses it, then ends the process, which runs the leak check.
[[noreturn]] void loseABufferAndExit() {
    cl_platform_id platform = nullptr;
    clGetPlatformIDs(1, &platform, nullptr);
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                                reinterpret_cast<cl_context_properties>(platform), 0};
    cl_int status = CL_SUCCESS;
    cl_context context = clCreateContextFromType(properties, CL_DEVICE_TYPE_ALL, nullptr, nullptr, &status);
    // Exits with 2 if no context can be made, so that outcome cannot be mistaken for the leak
    // check's status 1.
    if (status != CL_SUCCESS) std::exit(2);
    // The buffer is made and its handle dropped. Only the context is released, so the buffer stays
    // unreleased.
    clCreateBuffer(context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    clReleaseContext(context);
    std::exit(status == CL_SUCCESS ? 0 : 2);
}

// An OpenCL object is allocated inside PoCL, whose own leftovers the leak checker overlooks: a buffer of
// ours that is never released must still fail the leak check at exit, naming where it was made.
TEST_F(OpenCLTest, UnreleasedBufferFailsTheLeakCheck) {
    // Accepts only a normal exit with status 1, the status this test takes as the leak check
    // failing.
    const auto failedLeakCheck = [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 1; };
    // The report must name clCreateBuffer and this function somewhere in the allocation stack.
    // (.|\n)* lets the match span lines.
    EXPECT_EXIT(loseABufferAndExit(), failedLeakCheck,
                "LeakSanitizer(.|\n)*in clCreateBuffer(.|\n)*loseABufferAndExit");
}
#endif

TEST_F(OpenCLTest, OldDeviceLockSerialisesCalls) {
    // Only the device is at 1.0 here, and that alone brings in the serialising lock.
    SET(script().devices[0].version, "OpenCL 1.0 AMD-APP (1300.0)");
    BB1& api = make();
    EXPECT_EQ(api.minimumDeviceVersion(), 100);
    // Zeroes the forwarder's record of the most calls it has seen at once.
    clfwdResetConcurrentCalls();
    std::vector<std::thread> drivers;
    // Three threads, each with its own context, call into the driver at the same time.
    for (int t = 0; t < 3; ++t) {
        drivers.emplace_back([&api] {
            api.createContext(0, 0, u"", false);
            const uint64_t buffer = api.mallocGPU(256);
            std::vector<uint8_t> data(256, 1);
            for (int i = 0; i < 100; ++i) {
                // The outer hold keeps every call in this iteration under the lock, nested hold
                // included.
                BB1::OldDeviceLock outer(api);
                {
                    BB1::OldDeviceLock inner(api); // a nested hold keeps the outer one
                }
                api.memcpyHtoD(data.data(), buffer, 0, data.size());
                api.memcpyDtoD(buffer, 0, buffer, 128, 64);
            }
            api.freeGPU(buffer);
            api.destroyContext();
        });
    }
    for (auto& driver : drivers) driver.join();
    // The forwarder never saw two driver calls in progress at the same time.
    EXPECT_EQ(clfwdMaxConcurrentCalls(), 1);
}

// Detection through the manager on PoCL: the device passes, slots create, park and adopt contexts.
TEST_F(OpenCLTest, ManagerFindsAndUsesTheDevice) {
    // Entry 0 is emptied here and entry 1 at the end, and the globals are restored after the
    // manager is gone.
    installOpenCLBackEnd();
    gpuBackEnd(0) = {};
    SET(script().devices[0].name, "gfx901");
    {
        // Constructing the manager runs detection and writes gpuDetectionLog.
        GPUManager manager(nullptr, nullptr, "test");
        EXPECT_EQ(liveGPUSettings.openclDeviceCount, 1) << gpuDetectionLog;
        EXPECT_NE(gpuDetectionLog.find("OpenCL initialized successfully.\n"), std::string::npos);
        EXPECT_NE(gpuDetectionLog.find(
                      "GPU device name is: AMD Radeon Test Board (gfx901)\n256 MB available during "
                      "initialization\nCheck passed"),
                  std::string::npos)
            << gpuDetectionLog;
        // The device is enabled by hand so that acquireSlot can use it.
        liveGPUSettings.deviceEnabled[0] = 1;
        liveGPUSettings.enabledDeviceCount = 1;
        Worker a, b;
        // Thread a creates and parks a context, b adopts it, then a adopts it back. Each round
        // allocates and frees through the shared OpenCL object.
        for (Worker* w : {&a, &b, &a}) {
            w->run([&] {
                GPUMemoryStack* stack = nullptr;
                int api = 0;
                ASSERT_EQ(manager.acquireSlot(&stack, &api, 1, true, false), 1);
                EXPECT_EQ(api, 1);
                GPUApi* object = openclApi.load();
                const uint64_t buffer = object->mallocGPU(64);
                object->freeGPU(buffer);
                manager.releaseSlot(true);
            });
        }
        // After the last release the slot holds a parked context.
        EXPECT_NE(manager.slot(0).parked, 0u);
    }
    // Destroying the manager clears the shared OpenCL object pointer.
    EXPECT_EQ(openclApi.load(), nullptr);
    gpuBackEnd(1) = {};
    initGPUSettingsGlobals();
}

// Without the OpenCL library there is no OpenCL device; the loader stays unloaded for the process,
// so this runs in a child.
TEST(OpenCLAbsentTest, NoLibraryNoDevice) {
    // Each wrong outcome raises a different digit of the exit status: device count in the units, a
    // missing load-failure line +10, a granted slot +100, a wrong init code +1000. Only exit 0
    // passes; a granted slot alone would exit with 100.
    EXPECT_EXIT(
        {
            setOpenCLLibraryName("libOpenCL-absent-for-tests.so.1");
            installOpenCLBackEnd();
            gpuBackEnd(0) = {};
            int found = 0;
            {
                GPUManager manager(nullptr, nullptr, nullptr);
                found = liveGPUSettings.deviceCount;
                if (gpuDetectionLog.find("Failed to load OpenCL library") == std::string::npos) found += 10;
                GPUMemoryStack* stack = nullptr;
                int api = 0;
                found += manager.acquireSlot(&stack, &api, 0, true, false) * 100;
            }
            BB1 api;
            found += thrownCode([&] { api.init(); }) == 0x000005FFu ? 0 : 1000;
            std::exit(found);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
