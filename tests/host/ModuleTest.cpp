// The built module driven through the stand-in host, as a video editor drives it: loaded with dlopen,
// called through its one entry with records the host lays out by its own byte offsets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "HostLayout.h"
#include "StandInHost.h"
#include "profile/FilterSettings.h"
#include "profile/NoiseProfile.h"

using namespace zhost;
namespace L = zhost::layout;

namespace {

// Path of the built module, supplied by the ZC_MODULE_PATH macro; every test here reads or loads
// this same file.
constexpr const char* kModulePath = ZC_MODULE_PATH;

class ModuleTest : public ::testing::Test {
protected:
    // Each test loads the module before it runs; a failed load stops the test and prints the
    // loader's error text.
    void SetUp() override { ASSERT_TRUE(module.load(kModulePath)) << module.error(); }

    // Sends the selector and record through the host object, which counts the handles, allocations
    // and other requests the module makes.
    int32_t call(int32_t selector, VideoRecord& record) { return host.call(module, selector, record); }

    StandInHost host;
    PluginModule module;
};

template <class T> T at(const uint8_t* p, std::size_t offset) {
    // memcpy reads a T from any byte offset, however unaligned, in the machine's byte order,
    // without type-punning through a cast pointer.
    T v;
    std::memcpy(&v, p + offset, sizeof v);
    return v;
}

} // namespace

TEST(Module, ExportsOnlyTheEntry) {
    // nm -D --defined-only lists the symbols the module defines in its dynamic table; the test
    // needs nm on the search path.
    const std::string command = std::string("nm -D --defined-only '") + kModulePath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // Keeps the text after the last space, which is the symbol name, and drops the address and
        // type columns.
        symbols.push_back(s.substr(s.rfind(' ') + 1));
    }
    // A nonzero status means nm failed, and the list read from it would then prove nothing.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_THAT(symbols, ::testing::ElementsAre("xFilter"));
}

TEST_F(ModuleTest, FixedSelectorsAnswerWithoutTouchingTheRecord) {
    struct Case {
        int32_t selector;
        int32_t result;
    };
    // The selector is the low 16 bits, read as signed: 0x10004 is 4, 0xFFFF is -1.
    const Case cases[] = {{2, -100},    {4, 0x4000},    {7, 2},         {8, 0},
                          {9, -100},    {-1, -100},     {-32768, -100}, {0x10004, 0x4000},
                          {0x10007, 2}, {0xFFFF, -100}, {0x7FFF, -100}, {0x20002, -100}};
    auto record = host.newVideoRecord();
    // Byte copy of the whole record, taken before any call; each fixed selector must leave every
    // byte equal to it.
    std::vector<uint8_t> before(record->bytes(), record->bytes() + L::kVideoRecordBytes);
    for (const Case& c : cases) {
        const int64_t handles = host.counters.handlesMade.load();
        // Worked: 0x20002 keeps only its low 16 bits, 2, and so answers -100 just as selector 2
        // does; 0x7FFF is 32767 and also gives -100.
        EXPECT_EQ(call(c.selector, *record), c.result) << "selector " << c.selector;
        // No fixed selector may ask the host for a handle.
        EXPECT_EQ(host.counters.handlesMade.load(), handles) << "selector " << c.selector;
        EXPECT_EQ(std::memcmp(record->bytes(), before.data(), before.size()), 0) << "selector " << c.selector;
    }
}

TEST_F(ModuleTest, PixelFormatsByIndexAndHostVersion) {
    struct Case {
        int16_t version;
        int32_t index;
        int32_t result;
        uint32_t written; // 0: left as it was
    };
    // Index 2 gives a format only from host version 9 on: with version 8 it returns 1 and writes
    // nothing, while versions 9 and 11 return 0. Index 3 and out-of-range indexes return 1 for
    // every version tried.
    const Case cases[] = {
        {8, 0, 0, 0x61726762}, {8, 1, 0, 0x61726742}, {8, 2, 1, 0},
        {8, 3, 1, 0},          {9, 2, 0, 0x61724742}, {11, 2, 0, 0x61724742},
        {9, 3, 1, 0},          {11, -1, 1, 0},        {0x7FFF, 0x7FFFFFFF, 1, 0},
    };
    for (const Case& c : cases) {
        auto record = host.newVideoRecord();
        record->setHostVersion(c.version);
        record->setPixelFormatIndex(c.index);
        // This marker shows whether the call wrote the format field; any row with written 0
        // expects it unchanged.
        record->set<uint32_t>(L::kPixelFormatOut, 0xDEADBEEF);
        // The selector is read from the low 16 bits: 0x50006 is the pixel-format selector.
        EXPECT_EQ(call(0x50006, *record), c.result) << "version " << c.version << " index " << c.index;
        EXPECT_EQ(record->pixelFormatOut(), c.written ? c.written : 0xDEADBEEF)
            << "version " << c.version << " index " << c.index;
    }
}

TEST_F(ModuleTest, SelectorsThatNeedARecordFailWithoutOne) {
    void* nullRecord = nullptr;
    for (int32_t selector : {0, 1, 3, 5, 6}) {
        // Both a null pointer and a handle whose block pointer is null give -100 for every
        // selector that reads a record.
        EXPECT_EQ(module.entry()(selector, nullptr), -100) << "selector " << selector;
        EXPECT_EQ(module.entry()(selector, &nullRecord), -100) << "selector " << selector;
    }
    // The fixed answers need no record.
    EXPECT_EQ(module.entry()(4, nullptr), 0x4000);
}

TEST_F(ModuleTest, NewClipSettingsHoldTheDefaultsAtTheirOffsets) {
    auto record = host.newVideoRecord();
    ASSERT_EQ(call(5, *record), 0);
    void** handle = record->settingsHandle();
    ASSERT_NE(handle, nullptr);
    // 62900 bytes: the checks below place a 2900-byte head of counters and settings before a
    // 60000-byte profile area, the same size as the blob used to build the expected profile.
    ASSERT_EQ(host.handleSize(handle), 62900u);
    const auto* clip = static_cast<const uint8_t*>(*handle);

    EXPECT_EQ(at<uint16_t>(clip, 0), 0);                   // change counter
    EXPECT_EQ(at<int32_t>(clip, 4), int32_t(0x80000001u)); // clip frame offset not computed
    EXPECT_EQ(at<int32_t>(clip, 8), 0);                    // captured clip duration
    EXPECT_EQ(at<int32_t>(clip, 36), -1);                  // profile checksum: not loaded yet
    // The settings block starts at byte 40 and must match DefaultFilterSettings byte for byte.
    EXPECT_EQ(std::memcmp(clip + 40, &DefaultFilterSettings, sizeof(FilterSettings)), 0);

    // The empty profile's serial form, then nothing but zeros: host memory starts as garbage and the
    // record is saved with the user's project.
    NoiseProfile empty;
    std::vector<uint8_t> blob(60000);
    int64_t size = 0;
    ASSERT_EQ(NoiseProfile::saveToMemory(empty, blob.data(), 60000, &size, true), 0);
    // The empty profile's saved form must sit at byte 2900, the start of the profile area.
    EXPECT_EQ(std::memcmp(clip + 2900, blob.data(), size_t(size)), 0);
    auto allZero = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (clip[i] != 0) return false;
        return true;
    };
    // The bytes between fields are checked too: 2 to 4 after the counter, 12 to 36 before the
    // checksum, 2868 to 2900 before the profile, and everything after the saved profile.
    EXPECT_TRUE(allZero(2, 4));
    EXPECT_TRUE(allZero(12, 36));
    EXPECT_TRUE(allZero(2868, 2900));
    EXPECT_TRUE(allZero(2900 + size_t(size), 62900));

    NoiseProfile loaded;
    bool rebuild = true;
    // The stored form reads back into a profile that is not ready, so a new clip starts with no
    // usable profile.
    EXPECT_EQ(NoiseProfile::loadFromMemory(loaded, clip + 2900, 60000, &rebuild), 0);
    EXPECT_FALSE(loaded.ready);
}

TEST_F(ModuleTest, RefusedSettingsMemoryFailsAndKeepsTheRecord) {
    auto record = host.newVideoRecord();
    // The next handle request is refused, so the settings handle cannot be made.
    host.refuseHandles(1);
    EXPECT_EQ(call(5, *record), -100);
    EXPECT_EQ(record->settingsHandle(), nullptr);
    // Nothing the module asked for stays allocated after the failure.
    EXPECT_EQ(host.liveHandles(), 0);
}

TEST_F(ModuleTest, DescriptionSectionIsTheEffectsDescription) {
    const auto description = readPluginDescription(kModulePath);
    ASSERT_TRUE(description.has_value());
    const std::vector<uint8_t>& d = *description;
    // 394 bytes is the 10-byte head plus nine properties, each a 16-byte header followed by its
    // data.
    ASSERT_EQ(d.size(), 394u);

    auto text = [&](std::size_t offset, std::size_t n) {
        return std::string(d.begin() + offset, d.begin() + offset + n);
    };
    // The head holds version 1 at byte 0, 0 at byte 2, and the property count, 9, at byte 6.
    EXPECT_EQ(at<uint16_t>(d.data(), 0), 1);
    EXPECT_EQ(at<uint32_t>(d.data(), 2), 0u);
    EXPECT_EQ(at<uint32_t>(d.data(), 6), 9u);

    // Every property: vendor '8BIM' as the bytes "MIB8", its key reversed the same way, id 0, length.
    struct Property {
        std::size_t offset;
        const char* storedKey;
        uint32_t length;
    };
    // Worked: each property starts where the previous one's 16-byte header and data end, as in 10
    // + 16 + 4 = 30 and 194 + 16 + 68 = 278; the last one ends at 278 + 16 + 100 = 394, the
    // section size.
    const Property properties[] = {{10, "dnik", 4},   {30, "eman", 24},  {70, "ANMe", 16},
                                   {102, "gtac", 16}, {134, "RVPe", 4},  {154, "RVSe", 4},
                                   {174, "REVe", 4},  {194, "TLFa", 68}, {278, "RAPa", 100}};
    for (const Property& p : properties) {
        EXPECT_EQ(text(p.offset, 4), "MIB8") << p.offset;
        EXPECT_EQ(text(p.offset + 4, 4), p.storedKey) << p.offset;
        EXPECT_EQ(at<uint32_t>(d.data(), p.offset + 8), 0u) << p.offset;
        EXPECT_EQ(at<uint32_t>(d.data(), p.offset + 12), p.length) << p.offset;
    }
    EXPECT_EQ(text(26, 4), "tlFV");
    // Each name starts with its length byte, 19 here, and is padded with zeros to its property's
    // length.
    EXPECT_EQ(text(46, 24), std::string("\x13Zephra Clarifier v4\0\0\0\0", 24));
    EXPECT_EQ(text(86, 16), std::string("\x0EZephra_Video_4\0", 16));
    EXPECT_EQ(text(118, 16), std::string("\x0CZephra Video\0\0\0", 16));
    EXPECT_EQ(text(150, 4), std::string("\x02\0\x03\0", 4));
    EXPECT_EQ(text(170, 4), std::string("\x04\0\0\0", 4));
    EXPECT_EQ(at<uint32_t>(d.data(), 190), 0x00300000u);

    // These five integers open the 68-byte data of the property at 194, which holds them and then
    // a 48-byte zero-padded name that runs up to 278.
    const uint32_t filterInts[] = {1, 2, 0, 0x0001020C, 1};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(at<uint32_t>(d.data(), 210 + 4 * i), filterInts[i]) << i;
    EXPECT_EQ(text(230, 48), std::string("Zephra_Video") + std::string(36, '\0'));

    // The parameter data starts right after the last property's 16-byte header: 278 + 16.
    const std::size_t par = 294;
    // A 32-byte name field: 25 characters followed by 7 zeros.
    EXPECT_EQ(text(par, 32), std::string("Cache Reset Parameter xxx") + std::string(7, '\0'));
    EXPECT_EQ(at<uint32_t>(d.data(), par + 32), 1u);
    EXPECT_EQ(at<uint32_t>(d.data(), par + 36), 2u);
    EXPECT_EQ(at<uint32_t>(d.data(), par + 40), 0u);
    EXPECT_EQ(at<double>(d.data(), par + 44), 0.0);
    EXPECT_EQ(at<double>(d.data(), par + 52), 19660800.0);
    EXPECT_EQ(at<double>(d.data(), par + 60), 0.0);
    EXPECT_EQ(at<double>(d.data(), par + 68), 19660800.0);
    EXPECT_EQ(at<uint32_t>(d.data(), par + 76), 8u);
    EXPECT_EQ(at<uint32_t>(d.data(), par + 80), 2u);
    // The last 16 bytes are zeros, ending at 294 + 100 = 394.
    EXPECT_EQ(text(par + 84, 16), std::string(16, '\0'));
}

std::vector<uint8_t> moduleFileBytes() {
    // Reads the whole module file in 64 KiB pieces; on a failed open it records a test failure and
    // returns an empty vector, which callers check.
    std::vector<uint8_t> file;
    FILE* f = std::fopen(kModulePath, "rb");
    EXPECT_NE(f, nullptr);
    if (!f) return file;
    uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) file.insert(file.end(), buffer, buffer + n);
    std::fclose(f);
    return file;
}

TEST(ModuleFile, DescriptionReaderRefusesDamagedFiles) {
    const auto good = readPluginDescription(kModulePath);
    ASSERT_TRUE(good.has_value());
    const std::vector<uint8_t> file = moduleFileBytes();
    ASSERT_FALSE(file.empty());
    // Cut anywhere or with the section table pointing past the end: no answer, never a read outside.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{63}, std::size_t{64}, file.size() / 2, file.size() - 1})
        EXPECT_FALSE(findElfSection(file.data(), cut, ".pipl").has_value()) << cut;
    std::vector<uint8_t> damaged = file;
    const uint64_t farAway = UINT64_MAX - 8;
    // Byte 0x28 of an ELF64 header holds the section header table offset; an offset this close to
    // the top of the 64-bit range overflows once any size is added to it.
    std::memcpy(damaged.data() + 0x28, &farAway, 8);
    EXPECT_FALSE(findElfSection(damaged.data(), damaged.size(), ".pipl").has_value());
    // An absent name gives no answer even in an intact file.
    EXPECT_FALSE(findElfSection(file.data(), file.size(), ".no-such-section").has_value());
}

TEST(ModuleFile, ItsThreadLocalStorageComesWithEachThreadNotFromTheHeap) {
    // A library loaded at run time whose thread-local storage is of the general kind asks the C library
    // for each thread's block at its first touch, from the heap; with none left (ulimit -v) the C library
    // ends the process. The module's storage is part of each thread's static block instead: it never
    // calls the C library's lookup of a dynamic block.
    const std::vector<uint8_t> file = moduleFileBytes();
    const auto names = findElfSection(file.data(), file.size(), ".dynstr");
    ASSERT_TRUE(names.has_value());
    // The NULs on both sides match the name only as a whole entry of the string table, never as
    // part of a longer name; byte 0 of that table is itself a NUL.
    const std::string lookup("\0__tls_get_addr\0", 16);
    EXPECT_EQ(std::search(names->begin(), names->end(), lookup.begin(), lookup.end()), names->end());
}

// ---- Once per process: these run in a child ----

namespace {

int mainWindowAskedAgain() {
    StandInHost host;
    PluginModule module;
    if (!module.load(kModulePath)) return 10;
    // The host answers the first main-window request with null.
    host.answerNullMainWindow(1);
    auto record = host.newVideoRecord();
    host.call(module, 4, *record);
    host.call(module, 4, *record); // asked again: the first answer was null
    // Worked: the null answer and the request repeated on the second call make 2; once a window
    // has been given, later calls, selector 8 included, must not ask again.
    const int64_t afterAnswer = host.counters.mainWindowCalls.load();
    host.call(module, 4, *record);
    host.call(module, 8, *record);
    // 0 means pass, 10 a failed load and 11 a wrong count; the child's exit code carries the
    // result.
    return afterAnswer == 2 && host.counters.mainWindowCalls.load() == 2 ? 0 : 11;
}

int twoFirstCalls() {
    StandInHost host;
    PluginModule module;
    if (!module.load(kModulePath)) return 10;
    auto a = host.newVideoRecord();
    auto b = host.newVideoRecord();
    a->setHostVersion(9);
    a->setPixelFormatIndex(2);
    std::atomic<int> ready{0};
    int32_t resultA = -1;
    int32_t resultB = -1;
    auto caller = [&](VideoRecord& record, int32_t selector, int32_t& result) {
        ready.fetch_add(1);
        // Each thread spins until both have started, so the two first calls to the module overlap.
        while (ready.load() < 2) {
        }
        result = host.call(module, selector, record);
    };
    std::thread first(caller, std::ref(*a), 6, std::ref(resultA));
    std::thread second(caller, std::ref(*b), 5, std::ref(resultB));
    first.join();
    second.join();
    // Both results must be correct: version 9 with index 2 gives the same format as in the
    // pixel-format test, and the other thread gets its settings handle.
    const bool ok =
        resultA == 0 && a->pixelFormatOut() == 0x61724742u && resultB == 0 && b->settingsHandle() != nullptr;
    return ok ? 0 : 11;
}

int hostAllocatorInstalled() {
    StandInHost host;
    PluginModule module;
    if (!module.load(kModulePath)) return 10;
    auto record = host.newVideoRecord();
    // Making a clip record serialises a profile through the module's allocator.
    if (host.call(module, 5, *record) != 0) return 11;
    // The allocation counter only moves when the module's memory requests reach the host.
    return host.counters.allocations.load() > 0 ? 0 : 12;
}

std::string fileText(const std::filesystem::path& file) {
    // Returns an empty string if the file cannot be opened, so every search made in it then fails.
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return {};
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// The first call makes the application context; unloading the module saves the options.
int unloadingSavesTheOptions() {
    // The user store's path is taken before the module loads and is read only after unload.
    const auto store = sandbox().userStore("Merrilon", "ZephraVideo4 PR 64");
    StandInHost host;
    PluginModule module;
    if (!module.load(kModulePath)) return 10;
    auto record = host.newVideoRecord();
    // Selector 4 returns its fixed answer and, because it is the first call, makes the application
    // context.
    if (host.call(module, 4, *record) != 0x4000) return 11;
    // The options are saved during unload, so the file is read only afterwards.
    module.unload();
    const std::string text = fileText(store);
    // StartCount=1 shows that a single start was counted in this process.
    const bool saved = text.find("NumThreads=") != std::string::npos &&
                       text.find("StartCount=1") != std::string::npos &&
                       text.find("ProfileDir=") != std::string::npos;
    return saved ? 0 : 12;
}

// The stand-in host's installation: the machine-wide record names it, and the first start copies the
// shipped presets and profiles into the user's folders.
int firstStartInstallsTheShippedFiles() {
    {
        // The braces end this QSettings object, which writes its values when destroyed, before the
        // module is loaded and reads them.
        QSettings system(QSettings::NativeFormat, QSettings::SystemScope, "Merrilon", "ZephraVideo4 PR 64");
        system.setValue("InitDir", ZC_HOST_INSTALL_DIR);
        system.setValue("InstallID", 1);
    }
    StandInHost host;
    PluginModule module;
    if (!module.load(kModulePath)) return 10;
    auto record = host.newVideoRecord();
    // Any first call starts the installation; selector 8 is the one used here.
    host.call(module, 8, *record);
    const auto own = sandbox().documents() / "Zephra Video v4";
    if (!std::filesystem::is_regular_file(own / "Presets/General/Default.nfp")) return 11;
    if (!std::filesystem::is_regular_file(own / "Presets/Advanced/Wide temporal window.nfp")) return 12;
    if (!std::filesystem::is_regular_file(own / "Profiles/Generic/Flat grey field.dnp")) return 13;
    module.unload();
    // The install id from the machine-wide record must reach the user's options once they are
    // saved on unload.
    return fileText(sandbox().userStore("Merrilon", "ZephraVideo4 PR 64")).find("InstallID=1") !=
                   std::string::npos
               ? 0
               : 14;
}

int neverCalledWritesNothing() {
    PluginModule module;
    if (!module.load(kModulePath)) return 10;
    module.unload();
    // A module that is loaded and unloaded with no call must not create the configuration folder
    // at all.
    return std::filesystem::exists(sandbox().config() / "Merrilon") ? 11 : 0;
}

} // namespace

TEST(ModuleFirstCall, UnloadingAfterACallSavesTheOptions) {
    // EXPECT_EXIT runs each helper in a child process, so each one sees the module's first call in
    // a fresh process; std::_Exit ends the child at once with the helper's return value and skips
    // static destructors and exit handlers.
    EXPECT_EXIT(std::_Exit(unloadingSavesTheOptions()), ::testing::ExitedWithCode(0), "");
}

TEST(ModuleFirstCall, FirstStartInstallsTheShippedFiles) {
    EXPECT_EXIT(std::_Exit(firstStartInstallsTheShippedFiles()), ::testing::ExitedWithCode(0), "");
}

TEST(ModuleFirstCall, AModuleNeverCalledWritesNothing) {
    EXPECT_EXIT(std::_Exit(neverCalledWritesNothing()), ::testing::ExitedWithCode(0), "");
}

TEST(ModuleFirstCall, MainWindowIsAskedAgainUntilTheHostAnswers) {
    EXPECT_EXIT(std::_Exit(mainWindowAskedAgain()), ::testing::ExitedWithCode(0), "");
}

TEST(ModuleFirstCall, TwoThreadsMakingTheFirstCallBothGetAnswers) {
    EXPECT_EXIT(std::_Exit(twoFirstCalls()), ::testing::ExitedWithCode(0), "");
}

TEST(ModuleFirstCall, HostAllocatorServesTheModulesMemoryOnceInstalled) {
    EXPECT_EXIT(std::_Exit(hostAllocatorInstalled()), ::testing::ExitedWithCode(0), "");
}
