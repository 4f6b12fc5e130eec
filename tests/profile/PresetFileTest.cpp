/*
 * Exercises the preset file reader and writer by crafting raw files byte by byte. A crafted file
 * is a 14-byte header followed by the whole FilterSettings record: a four-byte code, then a
 * two-byte tag stored low byte first, then eight bytes the reader does not check. Each file is
 * written into a per-test temporary folder and loaded into a record prefilled with a recognisable
 * byte pattern. The tests then check the result code and whether the record was replaced or left
 * alone. Further tests cover upgrades driven by the record's own version code, clamping of loaded
 * fields, save round trips, save failures and reading from in-memory storage at an offset.
 */
#include "profile/PresetFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of the
    // string. If the folder cannot be made the test cannot go on, so the process aborts.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "presetfile-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Opening with the default mode truncates any existing file. The crafted-file loop relies on
    // this, because it reuses one name for every case.
    fs::path write(const std::string& name, const Bytes& contents) const {
        const fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(contents.data()),
                   static_cast<std::streamsize>(contents.size()));
        return p;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Reads every byte of the file. If the file cannot be opened the result is empty.
Bytes readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// code must point to at least four readable bytes, such as a three-character literal and its
// terminator. Example: tag 0x1234 gives h[4] = 0x34 and h[5] = 0x12, and bytes 6 to 13 stay zero.
Bytes header(const char* code, uint16_t tag) {
    Bytes h(14, 0);
    std::memcpy(h.data(), code, 4);
    h[4] = static_cast<uint8_t>(tag & 0xFF);
    h[5] = static_cast<uint8_t>(tag >> 8);
    return h;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// This is the raw in-memory image, padding fields included, which is what the save test expects on
// disk.
Bytes recordBytes(const FilterSettings& s) {
    return Bytes(s.bytes(), s.bytes() + sizeof s);
}

// A current-version record with most fields away from their defaults.
FilterSettings sampleRecord() {
    FilterSettings s = BuiltInFilterSettings;
    s.overallNoiseLevel = 1.3f;
    s.radius = 4;
    s.temporalFilterAmount = 0.3f;
    s.spatialQualityMode = 2;
    s.temporalQualityMode = 1;
    s.settingsTab = 2;
    s.temporalAdvancedCollapsed = 0;
    // A padding byte set away from zero shows that padding survives a load unchanged.
    s.pad289[1] = 9;
    std::strcpy(s.presetInfo, "Night shots, \xC3\xA9t\xC3\xA9");
    return s;
}

// Something recognisable in every byte, to show that a failed load leaves the record alone.
FilterSettings untouchedPattern() {
    FilterSettings s;
    // The value is truncated to eight bits. For example, byte 37 gets 37 * 7 + 3 = 262, stored as
    // 6.
    for (size_t i = 0; i < sizeof s; ++i) s.bytes()[i] = static_cast<uint8_t>(i * 7 + 3);
    return s;
}

TEST(PresetFileTest, CraftedFilesGiveTheirResultCodes) {
    const Bytes record = recordBytes(sampleRecord());
    // The reference file: current code, preset tag and a complete record, with nothing after it.
    const Bytes valid = header("805", kPresetKindTag) + record;
    struct Case {
        const char* name;
        Bytes file;
        int result;
    } const cases[] = {
        {"empty", {}, 2},
        {"13 bytes", Bytes(valid.begin(), valid.begin() + 13), 2},
        {"header only", header("805", kPresetKindTag), 2},
        {"record cut short by one byte", Bytes(valid.begin(), valid.end() - 1), 2},
        {"exact size", valid, 0},
        {"trailing bytes ignored", valid + Bytes(100, 0xCD), 0},
        {"header bytes 6-13 not checked",
         [&] {
             // Overwrites every header byte after the tag; the load is still expected to succeed.
             Bytes b = valid;
             for (int i = 6; i < 14; ++i) b[i] = 0xFF;
             return b;
         }(),
         0},
        {"profile tag with current code", header("805", kProfileKindTag) + record, 3},
        {"other tag", header("805", 0x2DFB) + record, 3},
        {"tag byte order swapped", header("805", 0xFA2D) + record, 3},
        {"profile tag accepted at index 5, too old", header("20q", kProfileKindTag) + record, 4},
        {"profile tag at index 6 rejected", header("20r", kProfileKindTag) + record, 3},
        {"preset tag, index 5", header("20q", kPresetKindTag) + record, 4},
        {"preset tag, index 8", header("502", kPresetKindTag) + record, 4},
        {"too old and short", header("502", kPresetKindTag), 4},
        {"oldest readable", header("800", kPresetKindTag) + record, 0},
        {"unknown code, preset tag", header("806", kPresetKindTag) + record, 5},
        {"unknown code, profile tag", header("806", kProfileKindTag) + record, 5},
        {"unknown code, other tag", header("806", 0x1234) + record, 3},
        {"zero code, preset tag", header("\0\0\0", kPresetKindTag) + record, 5},
        {"unknown code and short", header("806", kPresetKindTag), 5},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        const fs::path p = folder.write("crafted.nfp", c.file);
        FilterSettings out = untouchedPattern();
        EXPECT_EQ(loadPresetFile(out, p), c.result) << c.name;
        // A failing load must leave every byte of the record as it was. A successful one must give
        // exactly the sample record, even under an older header, because the upgrade follows the
        // record's own code.
        if (c.result != 0) {
            EXPECT_TRUE(FilterSettings::equals(out, untouchedPattern())) << c.name << ": record changed";
        } else {
            EXPECT_TRUE(FilterSettings::equals(out, sampleRecord())) << c.name;
        }
    }
}

TEST(PresetFileTest, MissingOrUnreadableFileGivesOne) {
    TempFolder folder;
    // A missing file and a folder opened as a file both give result 1.
    for (const fs::path& p : {folder.path() / "missing.nfp", folder.path()}) {
        FilterSettings out = untouchedPattern();
        EXPECT_EQ(loadPresetFile(out, p), 1) << p;
        EXPECT_TRUE(FilterSettings::equals(out, untouchedPattern()));
    }
}

TEST(PresetFileTest, RecordIsUpgradedByItsOwnCodeNotTheHeaders) {
    FilterSettings stored = sampleRecord();
    // Copies four bytes so the terminator replaces the old code's terminator.
    std::memcpy(stored.versionCode, "801", 4);
    stored.dustAndScratchesAmount = 0.4f;

    // Header 800 (index 9) would reset the temporal amount; the record's 801 (index 10) keeps it.
    TempFolder folder;
    FilterSettings out;
    ASSERT_EQ(loadPresetFile(out, folder.write("a.nfp", header("800", kPresetKindTag) + recordBytes(stored))),
              0);
    EXPECT_EQ(out.temporalFilterAmount, 0.3f);
    EXPECT_EQ(out.dustAndScratchesAmount, 0.4f);
    EXPECT_EQ(out.temporalQualityMode, 0u); // from the spatial mode 2, no choice: the default
    EXPECT_EQ(out.tuneAssistAmount, 0.85f);
    EXPECT_EQ(out.temporalAdvancedCollapsed, 1);
    // After the upgrade the record carries the current code whatever it was stored with.
    EXPECT_STREQ(out.versionCode, "805");

    // And the other way round: a current header over an old record.
    std::memcpy(stored.versionCode, "800", 4);
    ASSERT_EQ(loadPresetFile(out, folder.write("b.nfp", header("805", kPresetKindTag) + recordBytes(stored))),
              0);
    // Upgrading from the record's 800 code replaces these two fields with the values checked here,
    // although the header says 805.
    EXPECT_EQ(out.temporalFilterAmount, 1.0f);
    EXPECT_EQ(out.dustAndScratchesAmount, 0.65f);
    EXPECT_STREQ(out.versionCode, "805");

    // An unknown record code gives the built-in record.
    std::memcpy(stored.versionCode, "999", 4);
    ASSERT_EQ(loadPresetFile(out, folder.write("c.nfp", header("805", kPresetKindTag) + recordBytes(stored))),
              0);
    // An unrecognised record code still loads with result 0, but every field comes from the
    // built-in record.
    EXPECT_TRUE(FilterSettings::equals(out, BuiltInFilterSettings));
}

TEST(PresetFileTest, OutOfRangeFieldsAreBroughtIntoRange) {
    FilterSettings stored = sampleRecord();
    stored.temporalFilterAmount = std::numeric_limits<float>::quiet_NaN();
    stored.radius = 0;
    TempFolder folder;
    FilterSettings out;
    ASSERT_EQ(
        loadPresetFile(out, folder.write("nan.nfp", header("805", kPresetKindTag) + recordBytes(stored))), 0);
    FilterSettings expected = sampleRecord();
    // A NaN amount is replaced by the built-in value, and a radius of 0 is raised to 1.
    expected.temporalFilterAmount = BuiltInFilterSettings.temporalFilterAmount;
    expected.radius = 1;
    EXPECT_TRUE(FilterSettings::equals(out, expected));
}

TEST(PresetFileTest, SaveThenLoadGivesTheSameRecord) {
    FilterSettings s = sampleRecord();
    s.filterTuningAssist = 1;
    s.noiseLevelTuningAssist = 1;
    s.slowShutterTuningAssist = 1;
    // With every byte filled, the field has no terminator.
    std::memset(s.presetInfo, 'a', sizeof s.presetInfo); // no terminating zero
    const FilterSettings before = s;

    TempFolder folder;
    const fs::path p = folder.path() / "saved.nfp";
    ASSERT_EQ(savePresetFile(s, p), 0);
    EXPECT_TRUE(FilterSettings::equals(s, before));
    // The file holds the assist flags and the unterminated text exactly as given; only the load
    // changes them.
    EXPECT_EQ(readAll(p), header("805", kPresetKindTag) + recordBytes(s)); // the record goes out whole

    FilterSettings out;
    ASSERT_EQ(loadPresetFile(out, p), 0);
    FilterSettings expected = s;
    // Loading clears all three tuning-assist flags and forces the final text byte to zero.
    expected.filterTuningAssist = 0;
    expected.noiseLevelTuningAssist = 0;
    expected.slowShutterTuningAssist = 0;
    expected.presetInfo[2047] = 0;
    EXPECT_TRUE(FilterSettings::equals(out, expected));
    // The first zero in the loaded text is the forced one at the last index.
    EXPECT_EQ(std::memchr(out.presetInfo, 0, sizeof out.presetInfo), out.presetInfo + 2047);
}

TEST(PresetFileTest, SaveFailures) {
    TempFolder folder;
    // A missing parent folder and a folder used as the target both give 1. /dev/full opens but
    // fails on write, which gives 2.
    EXPECT_EQ(savePresetFile(BuiltInFilterSettings, folder.path() / "no-such-folder" / "x.nfp"), 1);
    EXPECT_EQ(savePresetFile(BuiltInFilterSettings, folder.path()), 1);
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(savePresetFile(BuiltInFilterSettings, "/dev/full"), 2);
    }
}

TEST(PresetFileTest, ReadPresetStartsAtTheStoragePosition) {
    const Bytes file = Bytes(5, 0x77) + header("805", kPresetKindTag) + recordBytes(sampleRecord());
    MemFile storage;
    ASSERT_TRUE(storage.write(file.data(), static_cast<int64_t>(file.size())));
    // Five filler bytes come before the header; readPreset starts from the storage's current
    // position.
    storage.seek(5, false);
    FilterSettings out;
    EXPECT_EQ(readPreset(out, storage), 0);
    EXPECT_TRUE(FilterSettings::equals(out, sampleRecord()));
    // The read consumes exactly one header and one record past the start position.
    EXPECT_EQ(storage.position(), 5 + kPresetFileSize);
}

} // namespace
