// Camera facts from EXIF directories and maker notes, and the EXIF block writer: directories built
// through the TIFF library, maker notes as byte arrays, real photos and exiftool-written files compared
// with what exiftool reports, and crafted blocks that must never crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTools.h"
#include "TiffTestSupport.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffImageFile.h"

namespace {

namespace fs = std::filesystem;
using tifftest::Bytes;

// Tag numbers used by many cases below. When ExposureIndex is present, the tests expect the Canon,
// Nikon and Casio maker-note readers to leave the ISO alone. They also expect the writer to keep
// its camera ISO out of the block.
constexpr uint32_t kMakerNote = kTiffTagMakerNote;
constexpr uint32_t kIsoSpeedRatings = 34855;
constexpr uint32_t kExposureIndex = 41493;

// ---- directories ----

void ascii(TiffDirectory& d, uint32_t tag, const std::string& text) {
    // The ASCII count includes the terminating NUL, so "Zephra" is stored with count 7, as the
    // describeFile expectation {271,2,7,(Zephra)} later shows.
    d.addTag(TiffTagEntryT<std::string>(tag, kTiffAscii, static_cast<uint32_t>(text.size() + 1), text));
}
void u16(TiffDirectory& d, uint32_t tag, uint16_t v) {
    d.addTag(TiffTagEntryT<unsigned short>(tag, kTiffShort, 1, v));
}
void u16s(TiffDirectory& d, uint32_t tag, std::vector<unsigned short> v) {
    // The count is taken before the vector is moved into the entry on the next line, because v's
    // size is unspecified after the move.
    const auto n = static_cast<uint32_t>(v.size());
    d.addTag(TiffTagEntryT<std::vector<unsigned short>>(tag, kTiffShort, n, std::move(v)));
}
void u32(TiffDirectory& d, uint32_t tag, uint32_t v) {
    d.addTag(TiffTagEntryT<unsigned int>(tag, kTiffLong, 1, v));
}
// Values are given as float. The entry type decides how they are stored: RATIONAL by default, or
// SRATIONAL when the ShutterSpeedValue cases pass kTiffSRational.
void rational(TiffDirectory& d, uint32_t tag, float v, uint16_t type = kTiffRational) {
    d.addTag(TiffTagEntryT<float>(tag, type, 1, v));
}
void undefined(TiffDirectory& d, uint32_t tag, const Bytes& bytes) {
    // The bytes are copied into a char vector, which is the payload these UNDEFINED entries take.
    // The declared count is the byte count.
    d.addTag(TiffTagEntryT<std::vector<char>>(tag, kTiffUndefined, static_cast<uint32_t>(bytes.size()),
                                              std::vector<char>(bytes.begin(), bytes.end())));
}

using Fill = std::function<void(TiffDirectory& main, TiffDirectory& exif)>;

// A block as a camera's APP1 carries it: a main directory with an Exif sub-directory.
Bytes exifBlock(const Fill& fill, bool bigEndian = false) {
    // The Exif directory is created under kTiffTagExifIFD of the first directory, so the written
    // main directory carries the link the reader follows. The fill sees both directories before
    // anything is written.
    return tifftest::writeStructure(
        [&](TiffImageFile& file) {
            TiffDirectory* main = file.appendDirectory();
            fill(*main, *main->createSubDirectory(kTiffTagExifIFD));
        },
        bigEndian);
}

// The result of readFromExif is dropped here; callers judge the outcome by the record's valid
// flags instead.
ExifDeviceInfo parsed(const Bytes& block) {
    ExifDeviceInfo info;
    info.readFromExif(block.data(), block.size());
    return info;
}

// ---- maker notes ----

// One entry of a note. SHORT lists of up to two values stand in the value field; longer ones follow
// the entries, at an offset that counts from `base` (Canon notes give file offsets), unless `offset`
// says where they are.
struct NoteEntry {
    // Tag number and TIFF type exactly as written into the 12-byte entry.
    uint16_t tag;
    uint16_t type;
    // The values. Up to two are written inline; more go to the out-of-line area after the link.
    std::vector<uint16_t> shorts;
    // When set, the entry goes out of line even with two values or fewer, and its pointer is this
    // value instead of the computed one. Cases use this to aim a pointer outside the note.
    std::optional<uint32_t> offset = std::nullopt;
    // When set, this replaces the declared count, so an entry can claim far more values than are
    // written, for example 0x40000000.
    std::optional<uint32_t> count = std::nullopt;
};

// `prefix`, the entry count (the number of entries unless given), the entries, a zero link, then the
// out-of-line values.
Bytes ifdNote(bool big, const Bytes& prefix, const std::vector<NoteEntry>& entries, uint32_t base = 0,
              std::optional<uint16_t> count = std::nullopt) {
    // The builder writes in the note's own byte order, which can differ from the enclosing
    // block's. The swapped-count cases depend on this.
    tifftest::Builder b(big);
    b.raw(prefix);
    // An explicit count lets a note declare more entries than it holds (150, 0xFFFF) or a
    // byte-swapped value (0x3300, 0x0100).
    b.u16(count.value_or(static_cast<uint16_t>(entries.size())));
    // Out-of-line values start after the prefix, the 2-byte count, 12 bytes per entry written and
    // the 4-byte link. With no prefix and one entry, that is 2 + 12 + 4 = 18 bytes into the note.
    // An overridden count does not change this position.
    uint32_t valuesAt = b.size() + 12 * static_cast<uint32_t>(entries.size()) + 4;
    tifftest::Builder values(big);
    for (const NoteEntry& e : entries) {
        b.u16(e.tag);
        b.u16(e.type);
        // Unless overridden, the declared count equals the number of values actually supplied.
        b.u32(e.count.value_or(static_cast<uint32_t>(e.shorts.size())));
        // Lists of at most two values go inline, and the unused half of the 4-byte field is
        // zero-filled, so {3} is written as 3 then 0.
        if (e.shorts.size() <= 2 && !e.offset) {
            for (size_t i = 0; i < 2; ++i) b.u16(i < e.shorts.size() ? e.shorts[i] : 0);
            continue;
        }
        // With base set to the note's offset in the block, the pointer counts from the TIFF
        // header. With the default base 0 it counts from the note's first byte.
        b.u32(e.offset.value_or(base + valuesAt + values.size()));
        // Values are appended in entry order, so each later out-of-line entry points just past the
        // previous one's values.
        for (uint16_t v : e.shorts) values.u16(v);
    }
    // The zero link ends the chain, so no second directory follows the entries.
    b.u32(0);
    b.raw(values.bytes);
    return b.bytes;
}

// The block with a maker note whose bytes may depend on where the note lands in it: written once with
// a stand-in of the same size to learn the note's offset, then patched.
Bytes withMakerNote(const Fill& fill, const std::function<Bytes(uint32_t noteOffset)>& note,
                    bool bigEndian = false) {
    // The note's size is learned by calling the generator with offset 0. The generator must return
    // the same size for any offset, and the expectation below checks this.
    const size_t size = note(0).size();
    Bytes block = exifBlock(
        [&](TiffDirectory& main, TiffDirectory& exif) {
            fill(main, exif);
            // A MakerNote of the final size, filled with 0xA5, goes into the first write.
            // Replacing its bytes later therefore keeps every offset in the block unchanged.
            undefined(exif, kMakerNote, Bytes(size, 0xA5));
        },
        bigEndian);
    TiffImageFile file;
    tifftest::openBytes(file, block);
    // The block is reopened to ask the library where it placed the note's bytes. Offsets inside
    // the note are then computed from this position.
    const uint32_t offset = file.directory(0)->subDirectory(kTiffTagExifIFD, 0)->makerNoteOffset();
    file.close();
    const Bytes bytes = note(offset);
    // The same condition guards the copy. A wrong offset or size therefore fails the test instead
    // of writing past the end of the block.
    EXPECT_TRUE(offset > 0 && bytes.size() == size && offset + size <= block.size());
    if (offset > 0 && bytes.size() == size && offset + size <= block.size())
        std::memcpy(block.data() + offset, bytes.data(), size);
    return block;
}

// The lambda captures by value because the returned Fill outlives the caller's strings, for
// example temporaries such as camera("Canon").
Fill camera(const std::string& make, const std::string& model = "", const Fill& more = {}) {
    return [=](TiffDirectory& main, TiffDirectory& exif) {
        // An empty make writes no Make tag. The "without a make" ISO case relies on this.
        if (!make.empty()) ascii(main, 271, make);
        if (!model.empty()) ascii(main, 272, model);
        if (more) more(main, exif);
    };
}

// A Nikon note of the TIFF kind: "Nikon", a version, then a structure of its own.
Bytes nikonTiffNote(const std::function<void(TiffDirectory&)>& fill, bool bigEndian = false) {
    // Ten header bytes come first, followed by a complete TIFF structure with its own byte-order
    // header. Offsets inside the structure count from that header, which is why the Nikon
    // generators ignore the note offset.
    Bytes note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    const Bytes tiff =
        tifftest::writeStructure([&](TiffImageFile& file) { fill(*file.appendDirectory()); }, bigEndian);
    note.insert(note.end(), tiff.begin(), tiff.end());
    return note;
}

// Camera settings (tag 1) with `iso` at index 16, and shot information (tag 4) with values 1 and 2.
NoteEntry canonSettings(uint16_t iso, uint16_t values = 20) {
    // With 16 values or fewer, index 16 does not exist and no ISO is stored. The "16 settings
    // values are too few" case relies on this.
    std::vector<uint16_t> v(values, 0);
    if (values > 16) v[16] = iso;
    return {1, kTiffShort, v};
}
NoteEntry canonShot(int16_t a, int16_t b) {
    // a and b land in slots 1 and 2 as 16-bit two's complement, so -35 is stored as 65501. Four
    // values always put the list out of line.
    return {4, kTiffShort, {0, static_cast<uint16_t>(a), static_cast<uint16_t>(b), 0}};
}

// ---- directory facts ----

TEST(ExifDeviceInfoTest, MainAndExifDirectoryFacts) {
    // Every fact is checked in both byte orders of the block.
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        const Bytes block = exifBlock(
            [](TiffDirectory& main, TiffDirectory& exif) {
                ascii(main, 271, std::string(40, 'M')); // longer than the field: cut to 31
                ascii(main, 272, "Zephra ZX-1");
                // 120 characters are expected back as 95, just as the 40-character make comes back
                // as 31.
                ascii(main, 305, std::string(120, 's'));
                u16(main, kTiffTagOrientation, 6);
                rational(main, kTiffTagXResolution, 100.0f);
                rational(main, kTiffTagYResolution, 50.0f);
                u16(main, kTiffTagResolutionUnit, 3); // centimetres
                u32(exif, 40962, 4000);               // PixelXDimension: taken, no ImageWidth
                // Written as SHORT, while the width is LONG; both types are expected to be read as
                // the height.
                u16(exif, 40963, 3000);
                rational(exif, 33434, 1.0f / 250.0f);
                rational(exif, 37378, 4.0f); // ApertureValue: F4
                rational(exif, kExposureIndex, 640.0f);
                u16(exif, kIsoSpeedRatings, 800);
                u16(exif, 34850, 2);
                u16(exif, 37384, 9);
                u16(exif, 37383, 5);
                u16(exif, 37385, 0x19); // fired
                u16(exif, 41994, 1);
                u16(exif, 41992, 2);
                u16(exif, 41993, 0);
                // CompressedBitsPerPixel 3 is expected as compression 3.
                rational(exif, 37122, 3.0f);
            },
            big);
        const ExifDeviceInfo info = parsed(block);
        EXPECT_EQ(info.valid, 1);
        EXPECT_EQ(std::string(info.make), std::string(31, 'M'));
        EXPECT_STREQ(info.model, "Zephra ZX-1");
        EXPECT_EQ(std::string(info.software), std::string(95, 's'));
        EXPECT_EQ(info.orientation, 6);
        EXPECT_EQ(info.orientationValid, 1);
        // 100 and 50 pixels per centimetre come back per inch: 100 × 2.54 = 254 and 50 × 2.54 =
        // 127.
        EXPECT_FLOAT_EQ(info.resolutionX, 254.0f);
        EXPECT_FLOAT_EQ(info.resolutionY, 127.0f);
        EXPECT_EQ(info.width, 4000);
        EXPECT_EQ(info.height, 3000);
        EXPECT_EQ(info.hasExifDirectory, 1);
        EXPECT_FLOAT_EQ(info.exposureTime, 0.004f);
        EXPECT_EQ(info.exposureTimeValid, 1);
        // ApertureValue is APEX, so F = 2^(4/2) = 4. The tolerance allows for the power
        // computation.
        EXPECT_NEAR(info.fNumber, 4.0f, 1e-5);
        EXPECT_EQ(info.fNumberValid, 1);
        EXPECT_FLOAT_EQ(info.exposureIndex, 640.0f);
        EXPECT_EQ(info.exposureIndexValid, 1);
        EXPECT_EQ(info.iso, 800);
        EXPECT_EQ(info.isoValid, 1);
        EXPECT_EQ(info.exposureProgram, 2);
        EXPECT_EQ(info.lightSource, 9);
        EXPECT_EQ(info.meteringMode, 5);
        EXPECT_EQ(info.flashFired, 1);
        EXPECT_EQ(info.flashValid, 1);
        EXPECT_EQ(info.sharpness, 1);
        EXPECT_EQ(info.contrast, 2);
        EXPECT_EQ(info.saturation, 0);
        EXPECT_EQ(info.saturationValid, 1);
        EXPECT_EQ(info.compression, 3);
        // Without a maker note there is no high-ISO noise reduction setting, so its flag stays 0.
        EXPECT_EQ(info.highIsoNoiseReductionValid, 0);
    }
}

// The record is not cleared: facts a block lacks keep what was there, an empty block adds nothing.
TEST(ExifDeviceInfoTest, ReadingAddsToTheRecord) {
    // Fields are preset so the test can show which ones a read overwrites and which it keeps.
    ExifDeviceInfo info;
    info.width = 77;
    info.contrast = 5;
    info.contrastValid = 1;
    // A null, empty buffer is expected to return false and leave the preset fields as they were.
    EXPECT_FALSE(info.readFromExif(nullptr, 0));
    const Bytes block = exifBlock(camera("Zephra", "", [](TiffDirectory& main, TiffDirectory&) {
        u32(main, kTiffTagImageWidth, 1000);
        u32(main, kTiffTagImageLength, 500);
    }));
    EXPECT_TRUE(info.readFromExif(block.data(), block.size()));
    EXPECT_EQ(info.width, 77); // already known
    EXPECT_EQ(info.height, 500);
    // The block has no Contrast tag, so the preset value and its flag survive.
    EXPECT_EQ(info.contrast, 5);
    EXPECT_STREQ(info.make, "Zephra");
    // exifBlock always creates the Exif directory, even when it is empty like here, so the flag is
    // set.
    EXPECT_EQ(info.hasExifDirectory, 1);
}

TEST(ExifDeviceInfoTest, EdgeValues) {
    struct Case {
        const char* name;
        Fill fill;
        std::function<void(const ExifDeviceInfo&)> check;
    } cases[] = {
        {"ShutterSpeedValue 6 without ExposureTime is 1/64 s",
         [](TiffDirectory&, TiffDirectory& e) { rational(e, 37377, 6.0f, kTiffSRational); },
         [](const ExifDeviceInfo& i) {
             // ShutterSpeedValue is APEX: 2^-6 = 1/64 s. It is used only when ExposureTime is
             // absent, as the next case shows.
             EXPECT_NEAR(i.exposureTime, 1.0f / 64.0f, 1e-7);
             EXPECT_EQ(i.exposureTimeValid, 1);
             EXPECT_EQ(i.valid, 1);
         }},
        {"ExposureTime wins over ShutterSpeedValue",
         [](TiffDirectory&, TiffDirectory& e) {
             rational(e, 33434, 0.5f);
             rational(e, 37377, 6.0f, kTiffSRational);
         },
         [](const ExifDeviceInfo& i) { EXPECT_FLOAT_EQ(i.exposureTime, 0.5f); }},
        {"ExposureTime 0 is not valid", [](TiffDirectory&, TiffDirectory& e) { rational(e, 33434, 0.0f); },
         [](const ExifDeviceInfo& i) {
             // A zero exposure time is rejected, and since the block holds nothing else, the whole
             // record stays not valid.
             EXPECT_EQ(i.exposureTimeValid, 0);
             EXPECT_EQ(i.valid, 0);
         }},
        {"ApertureValue 12 is ignored", [](TiffDirectory&, TiffDirectory& e) { rational(e, 37378, 12.0f); },
         [](const ExifDeviceInfo& i) { EXPECT_EQ(i.fNumberValid, 0); }},
        {"CompressedBitsPerPixel 0.5 counts per byte: 4",
         [](TiffDirectory&, TiffDirectory& e) { rational(e, 37122, 0.5f); },
         [](const ExifDeviceInfo& i) {
             // 0.5 is not truncated to 0 but expected as 4, while 2.7 in the next case truncates
             // to 2.
             EXPECT_EQ(i.compression, 4);
             EXPECT_EQ(i.compressionValid, 1);
         }},
        {"CompressedBitsPerPixel 2.7 is truncated: 2",
         [](TiffDirectory&, TiffDirectory& e) { rational(e, 37122, 2.7f); },
         [](const ExifDeviceInfo& i) { EXPECT_EQ(i.compression, 2); }},
        {"the Exif directory's CompressedBitsPerPixel replaces the main one's",
         [](TiffDirectory& m, TiffDirectory& e) {
             rational(m, 37122, 8.0f);
             // The main directory is read first, so the Exif directory's 5 replaces the 8.
             rational(e, 37122, 5.0f);
         },
         [](const ExifDeviceInfo& i) { EXPECT_EQ(i.compression, 5); }},
        {"Compression 1 in the main directory is uncompressed: 255",
         [](TiffDirectory& m, TiffDirectory& e) {
             u16(m, kTiffTagCompression, 1);
             rational(e, 37122, 2.0f);
         },
         [](const ExifDeviceInfo& i) {
             // Compression 1 in the main directory overrides CompressedBitsPerPixel and is
             // recorded as 255. This is the same value the TIFF-source writer test expects for a
             // directory without Compression.
             EXPECT_EQ(i.compression, 255);
             EXPECT_EQ(i.compressionValid, 1);
         }},
        {"Orientation 9 is unknown", [](TiffDirectory& m, TiffDirectory&) { u16(m, kTiffTagOrientation, 9); },
         [](const ExifDeviceInfo& i) {
             // 9 lies outside the orientations 1 to 8, so both the value and its flag stay 0.
             EXPECT_EQ(i.orientation, 0);
             EXPECT_EQ(i.orientationValid, 0);
         }},
        {"Flash without the fired bits", [](TiffDirectory&, TiffDirectory& e) { u16(e, 37385, 0x18); },
         [](const ExifDeviceInfo& i) {
             // 0x18 has bit 0 clear: the flash tag is recorded, but not as fired.
             EXPECT_EQ(i.flashFired, 0);
             EXPECT_EQ(i.flashValid, 1);
         }},
        {"ExposureProgram of type LONG is not read",
         [](TiffDirectory&, TiffDirectory& e) { u32(e, 34850, 2); },
         [](const ExifDeviceInfo& i) { EXPECT_EQ(i.exposureProgramValid, 0); }},
        {"one resolution alone is not read",
         [](TiffDirectory& m, TiffDirectory&) { rational(m, kTiffTagXResolution, 300.0f); },
         [](const ExifDeviceInfo& i) {
             // One resolution alone leaves both unset and does not make the record valid.
             EXPECT_EQ(i.resolutionX, 0.0f);
             EXPECT_EQ(i.valid, 0);
         }},
        {"ImageWidth wins over PixelXDimension",
         [](TiffDirectory& m, TiffDirectory& e) {
             u16(m, kTiffTagImageWidth, 640); // SHORT, as the library reads it as LONG
             u32(e, 40962, 4000);
         },
         [](const ExifDeviceInfo& i) { EXPECT_EQ(i.width, 640); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh little-endian block holding only what its fill adds.
        c.check(parsed(exifBlock(c.fill)));
    }
}

TEST(ExifDeviceInfoTest, IsoRules) {
    struct Case {
        const char* name;
        const char* make;
        Fill fill;
        int32_t iso; // 0: none
    } cases[] = {
        {"a small code from Canon is 1/200 of the value", "Canon",
         [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 4); }, 800},
        {"Nikon writes true small values", "NIKON CORPORATION",
         [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 4); }, 4},
        {"so does Apple", "Apple", [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 4); }, 4},
        {"and samsung", "samsung", [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 4); }, 4},
        {"without a make", "", [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 4); }, 4},
        {"50 is a true value", "Canon",
         [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 50); }, 50},
        {"the first of a list", "Zephra",
         [](TiffDirectory&, TiffDirectory& e) {
             // Under this make the first value 3 is a small code, scaled by 200 to 600. This
             // matches the Canon case, where 4 becomes 800.
             u16s(e, kIsoSpeedRatings, {3, 100, 200});
         },
         600},
        {"LONG", "Zephra", [](TiffDirectory&, TiffDirectory& e) { u32(e, kIsoSpeedRatings, 204800); },
         204800},
        {"0 is no value", "Zephra", [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 0); }, 0},
        {"RATIONAL is ignored", "Zephra",
         [](TiffDirectory&, TiffDirectory& e) { rational(e, kIsoSpeedRatings, 400.0f); }, 0},
        {"65535 gives way to a RecommendedExposureIndex above it", "Zephra",
         [](TiffDirectory&, TiffDirectory& e) {
             u16(e, kIsoSpeedRatings, 65535);
             // RecommendedExposureIndex (34866) replaces a 65535 ISOSpeedRatings only when it
             // exceeds 65535, as 102400 does here.
             u32(e, 34866, 102400);
         },
         102400},
        {"a RecommendedExposureIndex that ISOSpeedRatings could hold is ignored", "Zephra",
         [](TiffDirectory&, TiffDirectory& e) { u32(e, 34866, 6400); }, 0},
        {"StandardOutputSensitivity with SensitivityType 1", "Zephra",
         [](TiffDirectory&, TiffDirectory& e) {
             // SensitivityType (34864) 1 makes StandardOutputSensitivity (34865) count; type 2 in
             // the next case leaves the ISO empty.
             u16(e, 34864, 1);
             u32(e, 34865, 3200);
         },
         3200},
        {"StandardOutputSensitivity with another SensitivityType", "Zephra",
         [](TiffDirectory&, TiffDirectory& e) {
             u16(e, 34864, 2);
             u32(e, 34865, 3200);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The make goes through camera(), so an empty make writes no Make tag at all.
        const ExifDeviceInfo info = parsed(exifBlock(camera(c.make, "", c.fill)));
        EXPECT_EQ(info.isoValid, c.iso != 0 ? 1 : 0);
        EXPECT_EQ(info.iso, c.iso);
        // A record is expected valid when either an ISO or a make was read; a make alone is
        // enough.
        EXPECT_EQ(info.valid, c.iso != 0 || c.make[0] ? 1 : 0);
    }
}

TEST(ExifDeviceInfoTest, IntegerTagValue) {
    const TiffTagEntryT<unsigned short> shortValue(1, kTiffShort, 1, 65535);
    const TiffTagEntryT<short> signedShort(1, kTiffSShort, 1, -5);
    const TiffTagEntryT<unsigned int> longValue(1, kTiffLong, 1, 4000000000u);
    const TiffTagEntryT<int> signedLong(1, kTiffSLong, 1, -70000);
    const TiffTagEntryT<std::vector<unsigned short>> list(1, kTiffShort, 2, {7, 8});
    const TiffTagEntryT<float> rationalValue(1, kTiffRational, 1, 3.0f);
    const TiffTagEntryT<unsigned char> byteValue(1, kTiffByte, 1, 9);
    // The maximum SHORT value comes back unsigned, as 65535 and not -1.
    EXPECT_EQ(ExifDeviceInfo::integerTagValue(&shortValue), 65535);
    EXPECT_EQ(ExifDeviceInfo::integerTagValue(&signedShort), -5);
    // 4000000000 exceeds the int32 range, so the result is a wider signed integer that keeps
    // unsigned LONG values whole.
    EXPECT_EQ(ExifDeviceInfo::integerTagValue(&longValue), 4000000000);
    EXPECT_EQ(ExifDeviceInfo::integerTagValue(&signedLong), -70000);
    // From a list only the first element is taken.
    EXPECT_EQ(ExifDeviceInfo::integerTagValue(&list), 7);
    // RATIONAL, BYTE and a null entry all give 0, not an error.
    EXPECT_EQ(ExifDeviceInfo::integerTagValue(&rationalValue), 0);
    EXPECT_EQ(ExifDeviceInfo::integerTagValue(&byteValue), 0);
    EXPECT_EQ(ExifDeviceInfo::integerTagValue(nullptr), 0);
}

// ---- maker notes ----

TEST(ExifMakerNoteTest, Canon) {
    struct Case {
        const char* name;
        std::function<Bytes(uint32_t offset)> note;
        int32_t iso; // 0: none
        // Extra EXIF tags placed beside the note, used to test when the note must not be read.
        Fill more = {};
    } cases[] = {
        {"settings code 16 is ISO 50", [](uint32_t o) { return ifdNote(false, {}, {canonSettings(16)}, o); },
         50},
        {"settings code 20 is ISO 800", [](uint32_t o) { return ifdNote(false, {}, {canonSettings(20)}, o); },
         800},
        {"settings 0x4000 + 1600 is ISO 1600",
         [](uint32_t o) { return ifdNote(false, {}, {canonSettings(0x4000 + 1600)}, o); }, 1600},
        {"settings beyond 6400 give nothing; the shot information follows",
         [](uint32_t o) {
             // Settings code 0x4000 + 7000 lies beyond 6400 and gives nothing, so the shot
             // information sum 192 - 35 = 157 decides. The expected values fit 100 × 2^((sum -
             // 160) / 32): 157 gives 94, and b = 160 alone gives 100.
             return ifdNote(false, {}, {canonSettings(0x4000 + 7000), canonShot(-35, 192)}, o);
         },
         94},
        {"automatic settings: shot information 192 - 35", // as a PowerShot SX530 HS writes it
         [](uint32_t o) {
             // Settings code 15 is below the smallest ISO code, 16, so the shot information is
             // used instead.
             return ifdNote(false, {}, {canonSettings(15), canonShot(-35, 192)}, o);
         },
         94},
        {"a third step (12) counts as 32/3",
         [](uint32_t o) { return ifdNote(false, {}, {canonShot(0, 4 * 32 + 12)}, o); }, 63},
        {"two thirds (20) count as 64/3",
         [](uint32_t o) { return ifdNote(false, {}, {canonShot(0, 5 * 32 + 20)}, o); }, 159},
        {"a negative sum takes b alone",
         [](uint32_t o) { return ifdNote(false, {}, {canonShot(-300, 160)}, o); }, 100},
        {"b of 0 passes on to later entries",
         [](uint32_t o) {
             // b = 0 makes the shot entry pass, and the later settings code 17 gives 100. The
             // settings codes fit 50 × 2^(code - 16): 16 is 50, 18 is 200, 20 is 800.
             return ifdNote(false, {}, {canonShot(5, 0), canonSettings(17)}, o);
         },
         100},
        {"u out of range ends the scan",
         [](uint32_t o) {
             // With b = 32 the case expects reading to stop, so the later settings entry is never
             // reached and no ISO is set.
             return ifdNote(false, {}, {canonShot(0, 32), canonSettings(17)}, o);
         },
         0},
        {"16 settings values are too few",
         [](uint32_t o) { return ifdNote(false, {}, {canonSettings(17, 16)}, o); }, 0},
        {"a big-endian note in a little-endian file (its count is read swapped)",
         [](uint32_t o) { return ifdNote(true, {}, {canonSettings(18)}, o); }, 200},
        {"settings whose offset lies beyond the note are skipped",
         [](uint32_t o) {
             NoteEntry e = canonSettings(18);
             // Pointing 4000 bytes past the note's start puts the list outside the note, so only
             // the shot information that follows counts.
             e.offset = o + 4000;
             return ifdNote(false, {}, {e, canonShot(-35, 192)}, o);
         },
         94},
        {"settings whose offset lies before the note are skipped",
         [](uint32_t o) {
             NoteEntry e = canonSettings(18);
             // Eight bytes before the note is inside the block but outside the note, so the entry
             // is skipped. The o > 8 test keeps the unsigned subtraction from wrapping.
             e.offset = o > 8 ? o - 8 : 0;
             return ifdNote(false, {}, {e}, o);
         },
         0},
        {"settings whose count runs past the note are skipped",
         [](uint32_t o) {
             NoteEntry e = canonSettings(18);
             // Declaring 0x40000000 values makes the list run far past the note's end, so the
             // entry is skipped.
             e.count = 0x40000000;
             return ifdNote(false, {}, {e}, o);
         },
         0},
        {"a count above 180 either way is malformed",
         [](uint32_t o) { return ifdNote(false, {}, {canonSettings(18)}, o, 0xC8C8); }, 0},
        {"a count larger than the note reads only what is inside",
         [](uint32_t o) { return ifdNote(false, {}, {canonShot(5, 0)}, o, 150); }, 0},
        {"not read when the ISO is known",
         [](uint32_t o) { return ifdNote(false, {}, {canonSettings(20)}, o); }, 400,
         [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 400); }},
        {"not read when an exposure index is known",
         [](uint32_t o) { return ifdNote(false, {}, {canonSettings(20)}, o); }, 0,
         [](TiffDirectory&, TiffDirectory& e) { rational(e, kExposureIndex, 100.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Notes are built with base set to their own offset, because these pointers count from the
        // TIFF header. Model "Canon EOS" is used for every case.
        const ExifDeviceInfo info = parsed(withMakerNote(camera("Canon", "Canon EOS", c.more), c.note));
        EXPECT_EQ(info.isoValid, c.iso != 0 ? 1 : 0);
        EXPECT_EQ(info.iso, c.iso);
    }
}

TEST(ExifMakerNoteTest, NikonKinds) {
    // The ten-byte header that nikonTiffNote also writes. Some kinds depend on whether the note
    // starts with it.
    const Bytes nikonHeader = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
    struct Case {
        const char* model;
        Bytes note;
        int kind;
    } cases[] = {
        {"NIKON D300", {}, 16},
        {"nikon d70s", {}, 16}, // compared upper-cased: "D7"
        {"COOLPIX P7000", {}, 16},
        {"E4500", {}, 16},
        {"NIKON D1H", {}, 15},
        {"E5000", {}, 15},
        {"E950", {}, 17},
        {"E950", nikonHeader, 17}, // the header does not change kind 17
        {"NIKON Z 6", {}, 0},
        {"NIKON Z 6", nikonHeader, 16},
        {"NIKON Z 6", Bytes(nikonHeader.begin(), nikonHeader.begin() + 6), 0}, // not more than 6 bytes
        {"LS-50 COOLSCAN", nikonHeader, 0},
        {"", nikonHeader, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Expected kinds: D300, D70s, COOLPIX and E4500 models give 16, D1H and E5000 give 15,
        // E950 gives 17. An unlisted model gives 16 only with all ten header bytes, and a scanner
        // model or an empty model gives 0.
        EXPECT_EQ(ExifDeviceInfo::nikonMakerNoteKind(c.model, c.note.data(), c.note.size()), c.kind);
    }
}

TEST(ExifMakerNoteTest, NikonTiffNote) {
    struct Case {
        const char* name;
        const char* model;
        std::function<void(TiffDirectory&)> note;
        int32_t iso;       // 0: none
        int32_t sharpness; // kNoMakerNoteValue: none
        int32_t reduction; // -1: none
        Fill more = {};
        // Sets the byte order of the nested TIFF structure inside the little-endian block.
        bool bigEndian = false;
    } cases[] = {
        {"ISO from tag 2", "NIKON D200",
         [](TiffDirectory& d) {
             // The first value is below 2, so the second value, 800, is the ISO.
             u16s(d, 2, {0, 800});
         },
         800, ExifDeviceInfo::kNoMakerNoteValue, -1},
        {"the first value when it is 2 or more", "NIKON D200",
         [](TiffDirectory& d) {
             u16s(d, 2, {400, 0});
         },
         400, ExifDeviceInfo::kNoMakerNoteValue, -1},
        {"0 or 1 is no value; tag 37 then gives it", "NIKON D200",
         [](TiffDirectory& d) {
             u16s(d, 2, {1, 1});
             // Tag 37's first byte fits 100 × 2^(v / 12 - 5): 72 gives 200, 48 gives 50, and 180
             // gives 102400.
             undefined(d, 37, {72, 1, 6, 0});
         },
         200, ExifDeviceInfo::kNoMakerNoteValue, -1},
        {"an empty UNDEFINED tag 2 of a D300 is ISO 100", "NIKON D300",
         [](TiffDirectory& d) {
             // On a D300 an all-zero UNDEFINED tag 2 is ISO 100, which beats tag 37's 200. On the
             // D200 below, tag 37's value is used instead.
             undefined(d, 2, {0, 0, 0, 0});
             undefined(d, 37, {72, 1, 6, 0});
         },
         100, ExifDeviceInfo::kNoMakerNoteValue, -1},
        {"of another model it is not", "NIKON D200",
         [](TiffDirectory& d) {
             undefined(d, 2, {0, 0, 0, 0});
             undefined(d, 37, {48, 1, 6, 0});
         },
         50, ExifDeviceInfo::kNoMakerNoteValue, -1},
        {"sharpness AUTO", "NIKON D200", [](TiffDirectory& d) { ascii(d, 6, "AUTO  "); }, 0, -1, -1},
        {"sharpness NONE", "NIKON D200", [](TiffDirectory& d) { ascii(d, 6, "NONE  "); }, 0, 3, -1},
        {"sharpness LOW", "NIKON D200", [](TiffDirectory& d) { ascii(d, 6, "LOW   "); }, 0, 1, -1},
        {"sharpness NORMAL", "NIKON D200", [](TiffDirectory& d) { ascii(d, 6, "NORMAL"); }, 0, 0, -1},
        {"sharpness HIGH", "NIKON D200", [](TiffDirectory& d) { ascii(d, 6, "HIGH  "); }, 0, 2, -1},
        {"another sharpness text", "NIKON D200", [](TiffDirectory& d) { ascii(d, 6, "HIGH"); }, 0, -1, -1},
        {"tag 35 byte 50 of 0x85 wins", "NIKON D200",
         [](TiffDirectory& d) {
             ascii(d, 6, "NORMAL");
             Bytes b(60, 0);
             b[50] = 0x85;
             // Byte 50 of tag 35 is checked. 0x85 replaces the NORMAL text's 0, and 0x8A is
             // ignored.
             undefined(d, 35, b);
         },
         0, 0x85, -1},
        {"tag 35 byte 50 of 0x8A does not", "NIKON D200",
         [](TiffDirectory& d) {
             Bytes b(60, 0);
             b[50] = 0x8A;
             undefined(d, 35, b);
         },
         0, ExifDeviceInfo::kNoMakerNoteValue, -1},
        {"high-ISO noise reduction 4", "NIKON D200", [](TiffDirectory& d) { u16(d, 177, 4); }, 0,
         ExifDeviceInfo::kNoMakerNoteValue, 4},
        {"high-ISO noise reduction 3 is not a setting", "NIKON D200",
         [](TiffDirectory& d) { u16(d, 177, 3); }, 0, ExifDeviceInfo::kNoMakerNoteValue, -1},
        {"big-endian note structure",
         "NIKON D200",
         [](TiffDirectory& d) {
             u16s(d, 2, {0, 1600});
             // Noise reduction 2 is valid, unlike 3, while the nested structure is big-endian.
             u16(d, 177, 2);
         },
         1600,
         ExifDeviceInfo::kNoMakerNoteValue,
         2,
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes note = nikonTiffNote(c.note, c.bigEndian);
        const Bytes block =
            withMakerNote(camera("NIKON CORPORATION", c.model,
                                 [&](TiffDirectory& m, TiffDirectory& e) {
                                     u16(e, 41994, 1); // EXIF sharpness: used only without the note's
                                     if (c.more) c.more(m, e);
                                 }),
                          [&](uint32_t) { return note; });
        TiffImageFile file;
        tifftest::openBytes(file, block);
        // -7 is none of the expected results, so the checks below prove that each output was
        // written.
        int32_t iso = -7, sharpness = -7, reduction = -7;
        // 1 means the note was read. The later entry-note cases show that 0 marks a malformed
        // note.
        EXPECT_EQ(ExifDeviceInfo::readNikonMakerNote(file.directory(0)->subDirectory(kTiffTagExifIFD, 0),
                                                     c.model, iso, sharpness, reduction),
                  1);
        file.close();
        EXPECT_EQ(iso, c.iso);
        EXPECT_EQ(sharpness, c.sharpness);
        EXPECT_EQ(reduction, c.reduction);

        // Parsing the whole block must agree with the direct reader on ISO, sharpness and noise
        // reduction.
        const ExifDeviceInfo info = parsed(block);
        EXPECT_EQ(info.iso, c.iso);
        // Without a note sharpness, the EXIF value 1 stands. AUTO and the unknown text give -1
        // instead, which replaces it and leaves the flag 0.
        if (c.sharpness == ExifDeviceInfo::kNoMakerNoteValue) {
            EXPECT_EQ(info.sharpness, 1); // the EXIF tag
            EXPECT_EQ(info.sharpnessValid, 1);
        } else {
            EXPECT_EQ(info.sharpness, c.sharpness);
            EXPECT_EQ(info.sharpnessValid, c.sharpness >= 0 ? 1 : 0);
        }
        EXPECT_EQ(info.highIsoNoiseReduction, c.reduction);
        // A reduction of -1 means none, and its flag stays 0.
        EXPECT_EQ(info.highIsoNoiseReductionValid, c.reduction >= 0 ? 1 : 0);
    }
}

TEST(ExifMakerNoteTest, NikonIsoAgainstTheExifOne) {
    struct Case {
        const char* name;
        uint16_t noteIso;
        Fill exif;
        int32_t iso;
    } cases[] = {
        {"taken when EXIF has none", 800, {}, 800},
        {"not over a known ISO", 800, [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 400); },
         400},
        {"never with an exposure index", 800,
         [](TiffDirectory&, TiffDirectory& e) { rational(e, kExposureIndex, 500.0f); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tag 2 is written as {0, ISO}, so the second value is taken.
        const Bytes note = nikonTiffNote([&](TiffDirectory& d) { u16s(d, 2, {0, c.noteIso}); });
        const ExifDeviceInfo info = parsed(
            withMakerNote(camera("NIKON CORPORATION", "NIKON D4", c.exif), [&](uint32_t) { return note; }));
        EXPECT_EQ(info.iso, c.iso);
    }
    // Above 65535 the note's value replaces the 16-bit EXIF one; its tag-37 form can say that much.
    const Bytes note = nikonTiffNote([](TiffDirectory& d) { undefined(d, 37, {180, 1, 6, 0}); });
    const ExifDeviceInfo info =
        parsed(withMakerNote(camera("NIKON CORPORATION", "NIKON D5",
                                    [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 6400); }),
                             [&](uint32_t) { return note; }));
    // Tag-37 byte 180 gives 100 × 2^(180/12 - 5) = 102400, which replaces the EXIF 6400. The 400
    // in the loop above was not replaced because the note's 800 fits in 16 bits.
    EXPECT_EQ(info.iso, 102400);
}

// Kinds 15 and 17 hold plain entries; their counts follow the 50-entry rule.
TEST(ExifMakerNoteTest, NikonEntryNotes) {
    // An eight-byte header placed before the entries of kind-17 notes.
    const Bytes header8 = {'N', 'i', 'k', 'o', 'n', 0, 1, 0};
    struct Case {
        const char* name;
        const char* model;
        Bytes note;
        int result;
        int32_t iso;
    } cases[] = {
        {"kind 17, code 0 is ISO 80", "E950", ifdNote(false, header8, {{6, kTiffShort, {0}}}), 1, 80},
        {"kind 17, code 2 is ISO 160", "E950", ifdNote(false, header8, {{6, kTiffShort, {2}}}), 1, 160},
        {"kind 17, code 4 is ISO 320", "E900", ifdNote(false, header8, {{6, kTiffShort, {4}}}), 1, 320},
        {"kind 17, code 5 is ISO 100", "E800", ifdNote(false, header8, {{6, kTiffShort, {5}}}), 1, 100},
        {"kind 17, code 1 is none", "E700", ifdNote(false, header8, {{6, kTiffShort, {1}}}), 1, 0},
        {"kind 15, second value after a first below 2", "E5000",
         ifdNote(false, {}, {{1, kTiffShort, {9}}, {2, kTiffShort, {0, 200}}}), 1, 200},
        {"kind 15, a first value of 2 or more gives nothing", "E5000",
         ifdNote(false, {}, {{2, kTiffShort, {5, 200}}}), 1, 0},
        {"count 0x3300 read swapped is 51: malformed", "E5000",
         ifdNote(false, {}, {{2, kTiffShort, {0, 200}}}, 0, 0x3300), 0, 0},
        {"count 0x3200 read swapped is 50: a big-endian note", "E5000",
         [] {
             // Written big-endian with count 50, the count is read in the little-endian block as
             // 0x3200, which swapped is 50. Padding to 2 + 50 × 12 bytes keeps all 50 declared
             // entries inside the note, with tag 2 first.
             Bytes b = ifdNote(true, {}, {{2, kTiffShort, {0, 200}}}, 0, 50);
             b.resize(2 + 50 * 12, 0);
             return b;
         }(),
         1, 200},
        {"entries past the note's end are not read", "E5000",
         ifdNote(false, {}, {{1, kTiffShort, {0, 0}}}, 0, 40), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The make "NIKON" is enough to pick the Nikon reader; the model then selects kind 15 or
        // 17.
        const Bytes block = withMakerNote(camera("NIKON", c.model), [&](uint32_t) { return c.note; });
        TiffImageFile file;
        tifftest::openBytes(file, block);
        int32_t iso = -7, sharpness = -7, reduction = -7;
        EXPECT_EQ(ExifDeviceInfo::readNikonMakerNote(file.directory(0)->subDirectory(kTiffTagExifIFD, 0),
                                                     c.model, iso, sharpness, reduction),
                  c.result);
        file.close();
        EXPECT_EQ(iso, c.iso);
        // The full parse must find the same ISO as the direct reader.
        EXPECT_EQ(parsed(block).iso, c.iso);
    }
}

TEST(ExifMakerNoteTest, Casio) {
    // Prefix that moves the ISO to tag 0x3014; the 0x0014 entry beside it is ignored.
    const Bytes qvc = {'Q', 'V', 'C', 0, 0, 0};
    struct Case {
        const char* name;
        Bytes note;
        int32_t iso;
        Fill more = {};
    } cases[] = {
        {"plain note, tag 0x0014",
         ifdNote(true, {}, {{0x0001, kTiffShort, {3}}, {0x0014, kTiffShort, {200, 0}}}), 200},
        {"the second value when the first is 0", ifdNote(true, {}, {{0x0014, kTiffShort, {0, 640}}}), 640},
        {"QVC note, tag 0x3014",
         ifdNote(true, qvc, {{0x0014, kTiffShort, {50}}, {0x3014, kTiffShort, {1600}}}), 1600},
        {"big-endian whatever the file says", ifdNote(false, {}, {{0x0014, kTiffShort, {200}}}, 0, 0x0100),
         0},
        {"replaces a known ISO", ifdNote(true, {}, {{0x0014, kTiffShort, {400}}}), 400,
         [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 100); }},
        {"not with an exposure index", ifdNote(true, {}, {{0x0014, kTiffShort, {400}}}), 0,
         [](TiffDirectory&, TiffDirectory& e) { rational(e, kExposureIndex, 100.0f); }},
        {"a huge count reads only what is inside",
         ifdNote(true, {}, {{0x0014, kTiffShort, {800}}}, 0, 0xFFFF), 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Notes under this make are read big-endian whatever the block's order. The little-endian
        // note with count bytes 00 01 reads as one entry with tag 0x1400, which matches nothing,
        // giving 0. Unlike Canon and Nikon, the note replaces a known EXIF ISO, but an exposure
        // index still blocks it.
        const ExifDeviceInfo info = parsed(withMakerNote(camera("CASIO COMPUTER CO.,LTD.", "EX-Z3", c.more),
                                                         [&](uint32_t) { return c.note; }));
        EXPECT_EQ(info.iso, c.iso);
    }
}

TEST(ExifMakerNoteTest, Pentax) {
    struct Case {
        const char* name;
        Bytes note;
        int32_t iso; // with EXIF ISO 100 beside it
    } cases[] = {
        {"3 is 50", ifdNote(false, {}, {{0x0014, kTiffShort, {3}}}), 50},
        {"4 is 64", ifdNote(false, {}, {{0x0014, kTiffShort, {4}}}), 64},
        {"258 is 50", ifdNote(false, {}, {{0x0014, kTiffShort, {258}}}), 50},
        {"269 is 2200", ifdNote(false, {}, {{0x0014, kTiffShort, {269}}}), 2200},
        {"24 is 6400", ifdNote(false, {}, {{0x3014, kTiffShort, {24}}}), 6400},
        {"19 leaves the ISO", ifdNote(false, {}, {{0x0014, kTiffShort, {19}}}), 100},
        {"20 leaves the ISO", ifdNote(false, {}, {{0x0014, kTiffShort, {20}}}), 100},
        {"the first matching entry decides",
         ifdNote(false, {}, {{0x0014, kTiffShort, {19}}, {0x3014, kTiffShort, {8}}}), 100},
        {"AOC header, big-endian", ifdNote(true, {'A', 'O', 'C', 0, 'M', 'M'}, {{0x0014, kTiffShort, {12}}}),
         400},
        {"AOC header, little-endian",
         ifdNote(false, {'A', 'O', 'C', 0, 'I', 'I'}, {{0x0014, kTiffShort, {1600}}}), 1600},
        {"a count above 180 either way is malformed",
         ifdNote(false, {}, {{0x0014, kTiffShort, {3}}}, 0, 0xFFFF), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both make texts must select the same reader and give the same result.
        for (const char* make : {"PENTAX Corporation", "Asahi Optical Co.,Ltd"}) {
            // EXIF ISO 100 sits beside every note, so an expected 100 means the note changed
            // nothing. Codes seen: 3 is 50, 4 is 64, 12 is 400, 24 under tag 0x3014 is 6400, 258
            // is 50, 269 is 2200, and 19 and 20 are none. The first entry of either tag decides,
            // even when it gives nothing.
            const ExifDeviceInfo info = parsed(withMakerNote(
                camera(make, "", [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 100); }),
                [&](uint32_t) { return c.note; }));
            EXPECT_EQ(info.iso, c.iso) << make;
        }
    }
}

// A note is read only when its bytes and their offset are known: short notes and notes of other types
// are skipped, and a make names the reader.
TEST(ExifMakerNoteTest, NotesThatAreNotRead) {
    // A valid Pentax-style note, reused below under a make that has no reader.
    const Bytes pentax = ifdNote(false, {}, {{0x0014, kTiffShort, {400}}});
    // Under a make without a reader the note is not read.
    EXPECT_EQ(parsed(withMakerNote(camera("Zephra"), [&](uint32_t) { return pentax; })).isoValid, 0);
    // Eight bytes are too few for Casio and Pentax notes.
    const Bytes shortNote = {0, 1, 0, 0x14, 0, 3, 0, 0};
    // Eight bytes hold the count and only part of one entry, so nothing is read.
    EXPECT_EQ(parsed(withMakerNote(camera("PENTAX"), [&](uint32_t) { return shortNote; })).isoValid, 0);
    // A MakerNote of another type is not a note.
    const Bytes block = exifBlock(camera("PENTAX", "", [](TiffDirectory&, TiffDirectory& e) {
        // A BYTE-typed MakerNote with the same layout is expected to be ignored; only UNDEFINED
        // counts.
        e.addTag(TiffTagEntryT<std::vector<unsigned char>>(kMakerNote, kTiffByte, 14,
                                                           {1, 0, 0x14, 0, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0}));
    }));
    EXPECT_EQ(parsed(block).isoValid, 0);
    // Built in memory, a directory has no note offset: nothing is read.
    TiffDirectory exif(nullptr, kTiffTagExifIFD, 0);
    undefined(exif, kMakerNote, ifdNote(false, {}, {{0x0014, kTiffShort, {3}}}));
    int32_t iso = -1;
    // The reader still reports success (1), but the ISO is set to 0.
    EXPECT_EQ(ExifDeviceInfo::readPentaxMakerNote(&exif, iso), 1);
    EXPECT_EQ(iso, 0);
}

// ---- real photos and exiftool ----

const fs::path kPhotos = "/usr/share/forensics-samples/original-files";

struct ToolFacts {
    std::string make, model;
    int32_t iso = 0;
    double exposure = 0;
};

ToolFacts exiftoolFacts(const fs::path& file) {
    std::string out;
    // Three -s options print bare values and -n prints numbers instead of readable forms, one line
    // per tag in the requested order.
    EXPECT_EQ(testtools::run(
                  "exiftool",
                  {"-s", "-s", "-s", "-n", "-Make", "-Model", "-ISO", "-ExposureTime", file.string()}, &out),
              0);
    std::istringstream lines(out);
    ToolFacts f;
    std::string iso, exposure;
    std::getline(lines, f.make);
    std::getline(lines, f.model);
    std::getline(lines, iso);
    std::getline(lines, exposure);
    // An empty line becomes 0 rather than reaching stoi, which would throw on it.
    f.iso = iso.empty() ? 0 : std::stoi(iso);
    f.exposure = exposure.empty() ? 0 : std::stod(exposure);
    return f;
}

ExifDeviceInfo cameraOfFile(const fs::path& file, ImageIO& io) {
    ImageFileStatus status;
    // Only the header is read: headerOnly must be set and no pixel plane allocated, yet the camera
    // facts are filled.
    EXPECT_EQ(io.readFileInfo(status, file).code, kImageFileOk);
    EXPECT_TRUE(io.headerOnly);
    EXPECT_EQ(io.planes[0], nullptr);
    return io.camera;
}

// A text as exiftool shows it: without the trailing spaces some cameras pad their texts with (the
// record keeps them as stored).
std::string shown(const char* text) {
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

void expectFacts(const ExifDeviceInfo& info, const ToolFacts& f) {
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(shown(info.make), f.make);
    EXPECT_EQ(shown(info.model), f.model);
    EXPECT_EQ(info.isoValid, 1);
    EXPECT_EQ(info.iso, f.iso);
    EXPECT_EQ(info.exposureTimeValid, 1);
    // The exposure tolerance is relative, 1e-5 of exiftool's value.
    EXPECT_NEAR(info.exposureTime, f.exposure, f.exposure * 1e-5);
}

TEST(ExifPhotoTest, RealPhotosAgreeWithExiftool) {
    const fs::path photos[] = {kPhotos / "pic1/IMG_1054.JPG", kPhotos / "pic1/IMG_20200827_231612.jpg",
                               kPhotos / "pic2/IMG_20191224_234846.jpg",
                               kPhotos / "pic2/IMG_20200124_231153.jpg",
                               kPhotos / "pic2/IMG_20200608_111614.jpg"};
    for (const fs::path& photo : photos) {
        SCOPED_TRACE(photo.string());
        // The sample photos must be present, so a missing installation fails the test.
        ASSERT_TRUE(fs::exists(photo)) << "forensics-samples-files is installed by the test set-up";
        const ToolFacts f = exiftoolFacts(photo);
        // An empty make from exiftool would mean the photo has no usable EXIF, so the comparison
        // stops.
        ASSERT_FALSE(f.make.empty());
        ImageIO io;
        expectFacts(cameraOfFile(photo, io), f);
    }
}

class ExifFileTest : public ::testing::Test {
protected:
    // A small JPEG from cjpeg (JFIF header, no EXIF).
    fs::path jpeg(const std::string& name) {
        // A binary PPM header for 8 × 8 pixels with maximum 255, followed by 8 × 8 × 3 = 192 bytes
        // of RGB.
        Bytes ppm = {'P', '6', ' ', '8', ' ', '8', ' ', '2', '5', '5', '\n'};
        // i × 7 wraps through the uint8_t cast, for example 191 × 7 = 1337, which becomes 57.
        for (int i = 0; i < 8 * 8 * 3; ++i) ppm.push_back(static_cast<uint8_t>(i * 7));
        testtools::writeFileBytes(dir / "source.ppm", ppm);
        const fs::path out = dir / name;
        EXPECT_EQ(testtools::run("cjpeg", {"-outfile", out.string(), (dir / "source.ppm").string()}), 0);
        return out;
    }
    int exiftool(std::vector<std::string> arguments, const fs::path& file) {
        // Quiet output and -overwrite_original, so exiftool rewrites the file in place without
        // leaving a backup beside it.
        arguments.insert(arguments.begin(), {"-q", "-q", "-overwrite_original"});
        arguments.push_back(file.string());
        return testtools::run("exiftool", arguments);
    }
    // Scratch directory for the generated JPEGs and copies.
    testtools::ScratchDir dir;
};

TEST_F(ExifFileTest, FieldsWrittenByExiftool) {
    struct Case {
        const char* make;
        const char* iso;
        int32_t expected;
    } cases[] = {
        {"Zephra Optics", "1600", 1600}, {"Zephra Optics", "40", 8000}, {"NIKON CORPORATION", "40", 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.make) + " " + c.iso);
        // Every case starts from a fresh JPEG that has only a JFIF header.
        const fs::path file = jpeg("written.jpg");
        ASSERT_EQ(exiftool({std::string("-Make=") + c.make, "-Model=ZX 1000", std::string("-ISO=") + c.iso,
                            "-ExposureTime=1/125", "-IFD0:XResolution=240", "-IFD0:YResolution=240",
                            "-IFD0:ResolutionUnit=inches"},
                           file),
                  0);
        ImageIO io;
        const ExifDeviceInfo info = cameraOfFile(file, io);
        ToolFacts f = exiftoolFacts(file);
        EXPECT_EQ(f.iso, std::stoi(c.iso)); // exiftool reports the tag as written
        // exiftool shows 40 as written, but the reader scales a small value under a non-Nikon
        // make: 40 × 200 = 8000. Under the NIKON make, 40 stays 40.
        f.iso = c.expected;
        expectFacts(info, f);
        // The EXIF resolution replaces the JFIF header's (an aspect ratio only: 72).
        EXPECT_FLOAT_EQ(io.resolutionX, 240.0f);
        EXPECT_FLOAT_EQ(io.resolutionY, 240.0f);
    }
}

// The photo's ISOSpeedRatings removed, the ISO comes from its Canon maker note: exiftool's composite
// ISO (base ISO times automatic gain) from the same note. Copied by exiftool into another file, the
// note moves and its file offsets with it.
TEST_F(ExifFileTest, CanonMakerNoteOfARealPhoto) {
    const fs::path photo = kPhotos / "pic1/IMG_1054.JPG";
    ASSERT_TRUE(fs::exists(photo));
    const fs::path stripped = dir / "stripped.jpg";
    fs::copy_file(photo, stripped);
    // Assigning an empty value deletes ISOSpeedRatings from the Exif directory and leaves the
    // maker note in place.
    ASSERT_EQ(exiftool({"-ExifIFD:ISO="}, stripped), 0);
    const fs::path copied = jpeg("copied.jpg");
    // Copies the maker notes, make and model into a fresh JPEG, where the note lands at a
    // different offset.
    ASSERT_EQ(exiftool({"-tagsFromFile", photo.string(), "-MakerNotes", "-Make", "-Model"}, copied), 0);

    std::string composite;
    // exiftool's composite ISO from the original photo is the value both files must produce.
    ASSERT_EQ(testtools::run("exiftool", {"-s", "-s", "-s", "-Composite:ISO", photo.string()}, &composite),
              0);
    ASSERT_FALSE(composite.empty());
    for (const fs::path& file : {stripped, copied}) {
        SCOPED_TRACE(file.filename().string());
        std::string iso;
        ASSERT_EQ(testtools::run("exiftool", {"-s", "-s", "-s", "-ExifIFD:ISO", file.string()}, &iso), 0);
        // With no EXIF ISO left, only the maker note can supply the ISO.
        ASSERT_TRUE(iso.empty()); // no EXIF ISO left to read
        ImageIO io;
        const ExifDeviceInfo info = cameraOfFile(file, io);
        EXPECT_STREQ(info.make, "Canon");
        EXPECT_EQ(info.isoValid, 1);
        EXPECT_EQ(info.iso, std::stoi(composite));
    }
}

// ---- the EXIF block writer ----

// An ImageIO as the JPEG reader leaves it: the block as APP1 marker, the camera facts read from it.
void asJpegSource(ImageIO& image, const Bytes& block) {
    // Six-byte APP1 header; the TIFF data follows directly after it.
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), block.begin(), block.end());
    // 0xE1 is the APP1 marker code that the writer searches for.
    ASSERT_TRUE(image.markers.add(0xE1, app1.data(), static_cast<uint32_t>(app1.size())));
    image.sourceKind = kSourceJpeg;
    // The camera is read from the block without the header, as the JPEG reader leaves it.
    image.camera.readFromExif(block.data(), block.size());
}

// The default capacity of 0xC0000 bytes (786432) leaves ample room for any block built here.
Bytes written(const ImageIO& image, int64_t capacity = 0xC0000) {
    Bytes out(static_cast<size_t>(capacity));
    const int64_t n = ImageIO::writeExifBlock(image, out.data(), capacity);
    // writeExifBlock returns the number of bytes written, and the buffer is cut to that size.
    out.resize(static_cast<size_t>(n));
    return out;
}

const TiffTagEntry* exifTag(TiffImageFile& file, uint32_t tag) {
    const TiffDirectory* main = file.directory(0);
    // Every step may be absent, and a missing directory gives null instead of an error.
    const TiffDirectory* exif = main ? main->subDirectory(kTiffTagExifIFD, 0) : nullptr;
    return exif ? exif->findTag(tag) : nullptr;
}

TEST(ExifWriterTest, RoundTripKeepsMakeModelAndIso) {
    struct Case {
        const char* name;
        Fill exif;
        int32_t cameraIso;  // set in the camera block when not 0, as a maker note would
        const char* isoTag; // the block's ISOSpeedRatings, printed
        int32_t iso;        // as read back
    } cases[] = {
        {"ISO 400 stays SHORT", [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 400); }, 0,
         "{34855,3,1,(400)}", 400},
        {"above 65535 the camera's ISO is written as LONG",
         [](TiffDirectory&, TiffDirectory& e) { u16(e, kIsoSpeedRatings, 65535); }, 102400,
         "{34855,4,1,(102400)}", 102400},
        {"a missing ISOSpeedRatings is added", [](TiffDirectory&, TiffDirectory& e) { u16(e, 37383, 5); },
         800, "{34855,4,1,(800)}", 800},
        {"with an exposure index it is left as it was",
         [](TiffDirectory&, TiffDirectory& e) {
             u16(e, kIsoSpeedRatings, 65535);
             rational(e, kExposureIndex, 100.0f);
         },
         102400, "{34855,3,1,(65535)}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageIO image;
        // The source block is big-endian, while the output is expected little-endian.
        asJpegSource(image, exifBlock(camera("Zephra Optics", "ZX 1000", c.exif), true));
        if (c.cameraIso) {
            // Setting the camera ISO after reading mimics a value found in a maker note.
            image.camera.iso = c.cameraIso;
            image.camera.isoValid = 1;
        }
        const Bytes block = written(image);
        ASSERT_GT(block.size(), 8u);
        EXPECT_EQ(block[0], 'I'); // always written little-endian
        TiffImageFile file;
        tifftest::openBytes(file, block);
        // The printed form is {tag,type,count,(value)}: type 3 is SHORT and type 4 is LONG. ISOs
        // that do not fit 16 bits, and ISOs added where none existed, become LONG. With an
        // exposure index present, the original 65535 SHORT stays.
        EXPECT_EQ(tifftest::printed(exifTag(file, kIsoSpeedRatings)), c.isoTag);
        file.close();

        ExifDeviceInfo back;
        EXPECT_TRUE(back.readFromExif(block.data(), block.size()));
        EXPECT_STREQ(back.make, "Zephra Optics");
        EXPECT_STREQ(back.model, "ZX 1000");
        // With only 65535 and an exposure index in the block, no ISO is read back.
        EXPECT_EQ(back.iso, c.iso);
    }
}

TEST(ExifWriterTest, TiffSourceRepeatsItsDirectory) {
    ImageIO image;
    // The directory is built in memory and handed to the ImageIO as a TIFF source.
    image.tiffDirectory = new TiffDirectory(nullptr, 0, 0);
    TiffDirectory& kept = *image.tiffDirectory;
    u32(kept, kTiffTagImageWidth, 64);
    u32(kept, kTiffTagImageLength, 40);
    u16s(kept, kTiffTagBitsPerSample, {8, 8, 8});
    u32(kept, kTiffTagStripOffsets, 512);
    // Strip offsets and byte counts are given so the test can show they are left out of the
    // written block.
    u32(kept, kTiffTagStripByteCounts, 7680);
    ascii(kept, 271, "Zephra");
    u16(*kept.createSubDirectory(kTiffTagExifIFD), kIsoSpeedRatings, 200);
    image.sourceKind = kSourceTiff;
    image.readCameraData(&kept); // a source without a compression value counts as uncompressed
    ASSERT_EQ(image.camera.compression, 255);

    const Bytes block = written(image);
    TiffImageFile file;
    tifftest::openBytes(file, block);
    // The expected block repeats width, length, bits per sample, make and the Exif link. It leaves
    // out the strip tags 273 and 279, and adds Compression 259 = 1 for the 255 read above.
    EXPECT_EQ(tifftest::describeFile(file), "main 0:\n"
                                            "  {256,4,1,(64)}\n"
                                            "  {257,4,1,(40)}\n"
                                            "  {258,3,3,([8,8,8])}\n"
                                            "  {259,3,1,(1)}\n"
                                            "  {271,2,7,(Zephra)}\n"
                                            "  {34665,4,1,children}\n"
                                            "  child 34665#0:\n"
                                            "    {34855,3,1,(200)}\n");
    file.close();
}

TEST(ExifWriterTest, SourcesWithoutABlockGiveNothing) {
    const Bytes block = exifBlock(camera("Zephra"));
    Bytes exifApp1 = {'E', 'x', 'i', 'f', 0, 0};
    exifApp1.insert(exifApp1.end(), block.begin(), block.end());
    // An XMP identifier with an embedded NUL followed by a tiny packet. The length 33 is given
    // explicitly so the NUL and what follows are kept.
    const std::string xmp("http://ns.adobe.com/xap/1.0/\0<x/>", 33);
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, Bytes>> markers;
    } cases[] = {
        {"a BMP source: no markers, no directory", {}},
        {"a JPEG without APP1", {{0xE0, Bytes{'J', 'F', 'I', 'F', 0}}, {0xE2, exifApp1}}},
        {"a first APP1 of XMP hides the Exif one", {{0xE1, Bytes(xmp.begin(), xmp.end())}, {0xE1, exifApp1}}},
        {"an APP1 shorter than the Exif header", {{0xE1, Bytes{'E', 'x', 'i', 'f', 0}}}},
        {"an APP1 of four bytes", {{0xE1, Bytes{'E', 'x', 'i', 'f'}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageIO image;
        for (const auto& [code, bytes] : c.markers)
            ASSERT_TRUE(image.markers.add(code, bytes.data(), static_cast<uint32_t>(bytes.size())));
        // 0xEE fill makes any write into the buffer visible.
        Bytes out(64, 0xEE);
        // Capacity 64 is enough for a small block, so a result of 0 comes from the missing source,
        // not from lack of room.
        EXPECT_EQ(ImageIO::writeExifBlock(image, out.data(), 64), 0);
        EXPECT_EQ(out, Bytes(64, 0xEE)); // the buffer is not touched
    }
}

// The camera facts and the written block come from the same APP1 blocks: "Exif", a zero byte, and one
// byte of any value before the TIFF data.
TEST(ExifWriterTest, WritesTheBlocksTheReaderTakes) {
    const Bytes block = exifBlock(camera("Zephra"));
    struct Case {
        const char* name;
        Bytes header;
        bool taken;
    } cases[] = {
        {"zero padding", {'E', 'x', 'i', 'f', 0, 0}, true},
        {"other padding", {'E', 'x', 'i', 'f', 0, 0xFF}, true},
        {"no zero after Exif", {'E', 'x', 'i', 'f', 1, 0}, false},
        {"Exif in other letters", {'E', 'X', 'I', 'F', 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes app1 = c.header;
        app1.insert(app1.end(), block.begin(), block.end());
        ImageIO image;
        ASSERT_TRUE(image.markers.add(0xE1, app1.data(), static_cast<uint32_t>(app1.size())));
        const uint8_t* data = nullptr;
        int64_t size = 0;
        // readJpegExif reports through its return value whether an APP1 is accepted; the data and
        // size outputs are not checked here.
        EXPECT_EQ(image.readJpegExif(data, size), c.taken);
        // The writer must accept exactly the blocks that the reader accepts.
        EXPECT_EQ(written(image).empty(), !c.taken);
    }
}

TEST(ExifWriterTest, ABlockThatDoesNotFitRaises) {
    ImageIO image;
    // A 200-character model makes the block longer than 200 bytes, so capacities near its size are
    // meaningful.
    asJpegSource(image, exifBlock(camera("Zephra Optics", std::string(200, 'm'))));
    const Bytes block = written(image);
    ASSERT_GT(block.size(), 200u);
    // A capacity equal to the block size is enough, and the output matches byte for byte.
    EXPECT_EQ(written(image, static_cast<int64_t>(block.size())), block); // exactly enough
    // One byte less raises kTiffErrWrite instead of truncating. tifftest::raised returns the
    // caught error.
    EXPECT_EQ(tifftest::raised([&] { written(image, static_cast<int64_t>(block.size()) - 1); }).code(),
              kTiffErrWrite);
    // A damaged block behind the Exif header lets the library's error out as well.
    ImageIO damaged;
    // "XX" is not a byte order mark, so the TIFF header is rejected with kTiffErrHeader.
    const Bytes bad = {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0};
    ASSERT_TRUE(damaged.markers.add(0xE1, bad.data(), static_cast<uint32_t>(bad.size())));
    EXPECT_EQ(tifftest::raised([&] { written(damaged); }).code(), kTiffErrHeader);
}

// The exported block is a TIFF file that the independent tools read.
TEST_F(ExifFileTest, ExportedBlockIsATiffFileForTheTools) {
    const fs::path photo = kPhotos / "pic1/IMG_1054.JPG";
    ImageIO image;
    ImageFileStatus status;
    ASSERT_EQ(image.readFileInfo(status, photo).code, kImageFileOk);
    // The camera facts and block come from a real photo read header-only.
    const Bytes block = written(image);
    ASSERT_GT(block.size(), 8u);
    testtools::writeFileBytes(dir / "camera.tif", block);

    std::string make;
    ASSERT_EQ(
        testtools::run("exiftool", {"-s", "-Make", "-Model", "-ISO", (dir / "camera.tif").string()}, &make),
        0);
    // exiftool reads the exported block as a TIFF file and must find the camera's make, model and
    // ISO.
    EXPECT_EQ(make, "Make                            : Canon\n"
                    "Model                           : Canon PowerShot SX530 HS\n"
                    "ISO                             : 100\n");
    std::string dump;
    ASSERT_EQ(testtools::run("tiffdump", {(dir / "camera.tif").string()}, &dump), 0);
    // tiffdump must see a little-endian header, the Make tag with count 6 including its NUL, and a
    // LONG Exif link.
    EXPECT_NE(dump.find("Magic: 0x4949 <little-endian> Version: 0x2a"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Make (271) ASCII (2) 6<Canon\\0>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("34665 (0x8769) LONG (4) 1<"), std::string::npos) << dump;

    // Reading the exported block back must reproduce the facts taken from the photo itself.
    ExifDeviceInfo back;
    ASSERT_TRUE(back.readFromExif(block.data(), block.size()));
    EXPECT_STREQ(back.make, image.camera.make);
    EXPECT_STREQ(back.model, image.camera.model);
    EXPECT_EQ(back.iso, image.camera.iso);
}

// ---- crafted input ----

// Blocks with a note of every kind: cut at every length and mutated at random, they are read (and
// written again) without reading outside their bytes; ASan reports any stray access.
TEST(ExifCraftedTest, TruncatedAndMutatedBlocksNeverCrash) {
    // One Nikon note that exercises every tag the reader takes: ISO, sharpness text, tag 35, tag
    // 37 and noise reduction.
    const Bytes nikon = nikonTiffNote([](TiffDirectory& d) {
        u16s(d, 2, {0, 800});
        ascii(d, 6, "NORMAL");
        undefined(d, 35, Bytes(60, 0x85));
        undefined(d, 37, {72, 0, 0, 0});
        u16(d, 177, 4);
    });
    // One block for each reader: Canon, the Nikon TIFF kind in big-endian, Nikon kinds 15 and 17,
    // and the Casio and Pentax prefixed notes.
    const Bytes blocks[] = {
        withMakerNote(camera("Canon", "Canon EOS"),
                      [](uint32_t o) {
                          return ifdNote(false, {}, {canonSettings(15), canonShot(-35, 192)}, o);
                      }),
        withMakerNote(
            camera("NIKON", "NIKON D300"), [&](uint32_t) { return nikon; }, true),
        withMakerNote(camera("NIKON", "E5000"),
                      [](uint32_t) {
                          return ifdNote(false, {}, {{2, kTiffShort, {0, 200}}});
                      }),
        withMakerNote(camera("NIKON", "E950"),
                      [](uint32_t) {
                          return ifdNote(false, {'N', 'i', 'k', 'o', 'n', 0, 1, 0}, {{6, kTiffShort, {2}}});
                      }),
        withMakerNote(camera("CASIO"),
                      [](uint32_t) {
                          return ifdNote(true, {'Q', 'V', 'C', 0, 0, 0}, {{0x3014, kTiffShort, {1600}}});
                      }),
        withMakerNote(camera("PENTAX"),
                      [](uint32_t) {
                          return ifdNote(true, {'A', 'O', 'C', 0, 'M', 'M'}, {{0x0014, kTiffShort, {12}}});
                      }),
    };
    // A fixed seed makes every run apply the same mutations, so any failure can be reproduced.
    std::mt19937 random(20240611);
    for (const Bytes& block : blocks) {
        // Each unmodified block must parse as valid before its damaged variants are tried.
        ASSERT_EQ(parsed(block).valid, 1);
        auto probe = [](const Bytes& bytes) {
            ExifDeviceInfo info;
            info.readFromExif(bytes.data(), bytes.size());
            ImageIO image;
            Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
            app1.insert(app1.end(), bytes.begin(), bytes.end());
            // The result of add is ignored, because damaged inputs are meant to reach the reader
            // and writer whatever the marker list does.
            image.markers.add(0xE1, app1.data(), static_cast<uint32_t>(app1.size()));
            // The record read from the damaged bytes is copied in, so the writer sees whatever
            // facts, possibly wrong, the reader produced.
            image.camera = info;
            Bytes out(4096);
            // A TiffError is an accepted outcome for damaged input; any other exception, or any
            // stray access, fails the test.
            try {
                const int64_t n =
                    ImageIO::writeExifBlock(image, out.data(), static_cast<int64_t>(out.size()));
                // Even for damaged input, the writer must not claim more bytes than the 4096 it
                // was given.
                EXPECT_LE(n, 4096);
            } catch (const TiffError&) {
            }
        };
        // Every prefix length is tried, from the empty block up to the whole block.
        for (size_t n = 0; n <= block.size(); ++n)
            probe(Bytes(block.begin(), block.begin() + static_cast<long>(n)));
        for (int round = 0; round < 400; ++round) {
            Bytes mutated = block;
            // Each round changes 1 to 4 bytes at random positions, always starting from a fresh
            // copy of the intact block.
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < flips; ++k)
                mutated[random() % mutated.size()] = static_cast<uint8_t>(random());
            probe(mutated);
        }
    }
}

} // namespace
