// TIFF directories: getters with their defaults, layout computations, chopping of single strips,
// sub-directories, what loading drops, and crafted structures that must load without harm.
#include "imageio/tiff/TiffDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TiffTestSupport.h"
#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffImageFile.h"

namespace {

using tifftest::Builder;
using tifftest::Bytes;
using tifftest::raised;

using U32 = TiffTagEntryT<unsigned int>;
using U32List = TiffTagEntryT<std::vector<unsigned int>>;
using U16 = TiffTagEntryT<unsigned short>;

TEST(TiffDirectory, GettersReadTheirClassAndFallBackToDefaults) {
    // A directory with neither stream nor entries. Getters for tags that have a TIFF default
    // return that default; getters without one raise instead.
    TiffDirectory dir(nullptr, 0, 0);
    EXPECT_EQ(dir.compression(), 1);
    EXPECT_EQ(dir.fillOrder(), 1);
    EXPECT_EQ(dir.samplesPerPixel(), 1);
    EXPECT_EQ(dir.planarConfig(), 1);
    EXPECT_EQ(dir.imageDepth(), 1u);
    EXPECT_EQ(dir.tileDepth(), 1u);
    EXPECT_EQ(dir.rowsPerStrip(), 4294967295u);
    EXPECT_EQ(dir.findTag(kTiffTagCompression), nullptr); // defaults are not own entries
    // findTagOrDefault hands out a default entry for ResolutionUnit even though the resolutionUnit
    // getter below still raises. Default lookup and getters are separate paths.
    ASSERT_NE(dir.findTagOrDefault(kTiffTagResolutionUnit), nullptr);

    struct Missing {
        std::function<void()> call;
        const char* message;
    };
    const Missing missing[] = {
        {[&] { dir.bitsPerSample(); }, "Tag 258 not found."},
        {[&] { dir.xResolution(); }, "Tag 282 not found."},
        {[&] { dir.imageWidth(); }, "Tag 256 not found."},
        {[&] { dir.stripOffsets(); }, "Tag 273 not found."},
        {[&] { dir.resolutionUnit(); }, "Tag 296 not found."}, // a default exists, but not for this getter
    };
    // Every getter without an own entry raises TiffError code 3003, with a message naming the tag
    // number.
    for (const Missing& m : missing) {
        const TiffError e = raised(m.call);
        EXPECT_EQ(e.code(), 3003);
        EXPECT_STREQ(e.what(), m.message);
    }

    // Entries of several value classes. The getters below accept some classes and raise 3003 for
    // others.
    dir.addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 640));
    dir.addTag(TiffTagEntryT<std::vector<unsigned int>>(kTiffTagImageLength, kTiffLong, 2, {1, 2}));
    dir.addTag(TiffTagEntryT<float>(kTiffTagXResolution, kTiffRational, 1, 300.0f));
    dir.addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, 16));
    // 0x10002 is 65538. Only its low 16 bits, 0x0002, survive, so planarConfig reads 2 and the
    // high bit is dropped.
    dir.addTag(TiffTagEntryT<int>(kTiffTagPlanarConfig, kTiffSLong, 1, 0x10002));
    // StripOffsets stored as a single SHORT; stripOffsets widens it into a one-element vector of
    // 32-bit values.
    dir.addTag(U16(kTiffTagStripOffsets, kTiffShort, 1, 77));
    dir.addTag(U32List(kTiffTagStripByteCounts, kTiffLong, 2, {5, 6}));
    EXPECT_EQ(dir.imageWidth(), 640u);
    dir.imageWidth() = 320; // the stored value itself
    // The new value is seen through the entry itself, so the getter's reference writes into the
    // stored U32.
    EXPECT_EQ(dynamic_cast<U32*>(dir.findTag(kTiffTagImageWidth))->value, 320u);
    EXPECT_EQ(raised([&] { dir.imageLength(); }).code(), 3003); // a list is another class
    EXPECT_EQ(dir.xResolution(), 300.0f);
    EXPECT_EQ(dir.bitsPerSample(), std::vector<uint16_t>{16});
    EXPECT_EQ(dir.planarConfig(), 2); // low 16 bits of a signed entry
    EXPECT_EQ(dir.stripOffsets(), std::vector<uint32_t>{77});
    EXPECT_EQ(dir.stripByteCounts(), (std::vector<uint32_t>{5, 6}));
    // An entry with an existing tag replaces the old one. A FLOAT StripOffsets is a class the
    // getter refuses.
    dir.addTag(TiffTagEntryT<float>(kTiffTagStripOffsets, kTiffFloat, 1, 1.0f));
    EXPECT_EQ(raised([&] { dir.stripOffsets(); }).code(), 3003);
}

TEST(TiffDirectory, LayoutComputationsForStripsAndTiles) {
    TiffDirectory strips(nullptr, 0, 0);
    // Three pixels wide, ten rows, three 8-bit samples per pixel: the sizes below follow from
    // these.
    strips.addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 3));
    strips.addTag(U32(kTiffTagImageLength, kTiffLong, 1, 10));
    strips.addTag(
        TiffTagEntryT<std::vector<unsigned short>>(kTiffTagBitsPerSample, kTiffShort, 3, {8, 8, 8}));
    strips.addTag(U16(kTiffTagSamplesPerPixel, kTiffShort, 1, 3));
    // 3 pixels × 3 samples × 8 bits / 8 = 9 bytes per row.
    EXPECT_EQ(strips.scanlineSize(), 9u);
    // 4 rows × 9 bytes = 36. The whole image is 10 × 9 = 90.
    EXPECT_EQ(strips.vStripSize(4), 36u);
    EXPECT_EQ(strips.vStripSize(kTiffWholeImage), 90u);
    EXPECT_EQ(strips.numberOfStrips(), 1u); // RowsPerStrip absent: one strip
    strips.addTag(U32(kTiffTagRowsPerStrip, kTiffLong, 1, 4));
    // Ten rows in strips of four: ceil(10 / 4) = 3 strips.
    EXPECT_EQ(strips.numberOfStrips(), 3u);
    // With separate planes a row holds one sample, 3 × 8 / 8 = 3 bytes. Each of the 3 planes has 3
    // strips, giving 9.
    strips.addTag(U16(kTiffTagPlanarConfig, kTiffShort, 1, 2));
    EXPECT_EQ(strips.scanlineSize(), 3u);
    EXPECT_EQ(strips.numberOfStrips(), 9u);
    strips.imageLength() = 0xFFFFFFFFu; // a count that would wrap in 32 bits
    strips.addTag(U16(kTiffTagPlanarConfig, kTiffShort, 1, 1));
    // ceil((2^32 − 1) / 4) = 1073741824. Rounding up by adding 3 in 32 bits would wrap to 2 and
    // give 0, so the expected value needs a wider sum.
    EXPECT_EQ(strips.numberOfStrips(), 1073741824u);
    strips.addTag(U32(kTiffTagRowsPerStrip, kTiffLong, 1, 0));
    // A RowsPerStrip entry of 0 raises code 1 rather than giving a count.
    const TiffError zero = raised([&] { strips.numberOfStrips(); });
    EXPECT_EQ(zero.code(), 1);
    EXPECT_STREQ(zero.what(), "RowsPerStrip of 0 describes no strips");

    // A directory knows it is tiled only through its stream's flags, so this one gets a stream
    // over an 8-byte zero block.
    uint8_t block[8] = {};
    TiffIO stream(block, 8, kTiffModeRead);
    TiffDirectory tiles(&stream, 0, 0);
    tiles.addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 100));
    tiles.addTag(U32(kTiffTagImageLength, kTiffLong, 1, 50));
    tiles.addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, 16));
    tiles.addTag(U32(kTiffTagTileWidth, kTiffLong, 1, 32)); // makes the stream tiled
    EXPECT_TRUE(stream.flags & kTiffTiled);
    EXPECT_EQ(raised([&] { tiles.tileRowSize(); }).code(), 3003); // no TileLength yet
    // With TileLength 0 both tile computations report 0 instead of raising.
    tiles.addTag(U32(kTiffTagTileLength, kTiffLong, 1, 0));
    EXPECT_EQ(tiles.tileRowSize(), 0u);
    EXPECT_EQ(tiles.numberOfTiles(), 0u);
    tiles.tileLength() = 16;
    // 32 pixels × 16 bits / 8 = 64 bytes per tile row.
    EXPECT_EQ(tiles.tileRowSize(), 64u);
    // 16 rows × 64 bytes = 1024.
    EXPECT_EQ(tiles.vTileSize(16), 1024u);
    // ceil(100 / 32) = 4 tiles across and ceil(50 / 16) = 4 down.
    EXPECT_EQ(tiles.numberOfTiles(), 4u * 4u);

    struct Wrong {
        std::function<void()> call;
        const char* message;
    };
    const Wrong wrong[] = {
        {[&] { tiles.scanlineSize(); }, "No scanline size for tile image"},
        {[&] { tiles.vStripSize(1); }, "No vStripsize for tile image"},
        {[&] { tiles.numberOfStrips(); }, "No number of strips for tile image"},
        {[&] { strips.tileRowSize(); }, "No tile row size for strip image"},
        {[&] { strips.vTileSize(1); }, "vTileSize for strip image"},
        {[&] { strips.numberOfTiles(); }, "No number of tiles for strip image"},
    };
    // Asking a strip directory for tile sizes, or the reverse, raises code 1 with its own message.
    for (const Wrong& w : wrong) {
        const TiffError e = raised(w.call);
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(), w.message);
    }
}

// A one-strip image directory at offset 8 followed by its strip; `stripBytesPresent` of them lie in
// the structure.
struct StripImage {
    // Pixel counts. With one 8-bit sample per pixel the strip holds width × length bytes.
    uint32_t width, length;
    uint32_t rowsPerStrip = 0; // 0: no entry; kZeroRows: an entry of 0
    uint16_t compression = 0;  // 0: no entry
    // How many strip bytes are written after the directory. UINT32_MAX writes all of them.
    uint32_t stripBytesPresent = UINT32_MAX;
};
// Stands for an entry of 0, since 0 already means no entry.
constexpr uint32_t kZeroRows = 0xFFFFFFF0u;

// Builds the bytes and reports through dataAt where the strip starts.
Bytes stripImage(const StripImage& s, uint32_t& dataAt) {
    // Five entries always (width, length, bits, offsets, byte counts) plus one for each optional
    // field.
    const uint32_t n = 5 + (s.rowsPerStrip ? 1 : 0) + (s.compression ? 1 : 0);
    // Header 8 + count 2 + 12 per entry + next link 4. With five entries the strip starts at 74.
    dataAt = 8 + 2 + 12 * n + 4;
    const uint32_t total = s.width * s.length;
    Builder b(false);
    b.header(8);
    b.u16(n);
    b.entry(kTiffTagImageWidth, kTiffLong, 1, s.width);
    b.entry(kTiffTagImageLength, kTiffLong, 1, s.length);
    // The structure is little-endian, so the SHORT 8 is written as bytes 8, 0 at the start of the
    // value field.
    b.entryBytes(kTiffTagBitsPerSample, kTiffShort, 1, {8, 0});
    // Entries are written in ascending tag order, as TIFF requires: 256, 257, 258, 259, 273, 278,
    // 279.
    if (s.compression)
        b.entryBytes(kTiffTagCompression, kTiffShort, 1,
                     {uint8_t(s.compression), uint8_t(s.compression >> 8)});
    b.entry(kTiffTagStripOffsets, kTiffLong, 1, dataAt);
    if (s.rowsPerStrip)
        b.entry(kTiffTagRowsPerStrip, kTiffLong, 1, s.rowsPerStrip == kZeroRows ? 0 : s.rowsPerStrip);
    b.entry(kTiffTagStripByteCounts, kTiffLong, 1, total);
    // A next link of 0 ends the chain after one directory.
    b.u32(0);
    // Zero-filled strip bytes. Fewer than the byte count says when stripBytesPresent is smaller.
    b.bytes.resize(dataAt + std::min(total, s.stripBytesPresent));
    return b.bytes;
}

TEST(TiffDirectory, ReadingChopsASingleUncompressedStripIntoPiecesOfWholeRows) {
    struct Case {
        const char* name;
        StripImage image;
        const char* mode;
        std::vector<uint32_t> starts; // relative to the strip's start
        std::vector<uint32_t> sizes;
        uint32_t rows; // RowsPerStrip afterwards; 0 = no entry
    };
    // 20 rows of 1000 bytes become pieces of 8 rows: 8000 + 8000 + 4000 = 20000. A 9000-byte row
    // gets a piece to itself. 1000 bytes in all stay one piece, with RowsPerStrip rewritten to 81.
    // Compression, an entry of 0, empty rows, a cut strip or mode "rc" leave the strip as it is.
    const Case cases[] = {
        {"rows of 1000", {1000, 20}, "r", {0, 8000, 16000}, {8000, 8000, 4000}, 8},
        {"rows of 9000", {9000, 3}, "r", {0, 9000, 18000}, {9000, 9000, 9000}, 1},
        {"one chunk", {100, 10}, "r", {0}, {1000}, 81},
        {"RowsPerStrip set in place", {1000, 20, 20}, "r", {0, 8000, 16000}, {8000, 8000, 4000}, 8},
        {"chopping switched off", {1000, 20}, "rc", {0}, {20000}, 0},
        {"compressed", {1000, 20, 0, 32773}, "r", {0}, {20000}, 0},
        {"RowsPerStrip 0", {1000, 20, kZeroRows}, "r", {0}, {20000}, kZeroRows},
        {"rows of 0 bytes", {0, 20}, "r", {0}, {0}, 0},
        {"strip beyond the structure", {1000, 20, 0, 0, 100}, "r", {0}, {20000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t dataAt = 0;
        const Bytes bytes = stripImage(c.image, dataAt);
        TiffImageFile file;
        tifftest::openBytes(file, bytes, c.mode);
        ASSERT_EQ(file.directoryCount(), 1u);
        const TiffDirectory& dir = *file.directory(0);
        std::vector<uint32_t> starts = dir.stripOffsets();
        // Offsets are compared relative to the strip start, so the cases need not know dataAt.
        for (uint32_t& s : starts) s -= dataAt;
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(dir.stripByteCounts(), c.sizes);
        // Only a single LONG RowsPerStrip is read. A missing entry and an entry of 0 both compare
        // as 0 here.
        const auto* rows = dynamic_cast<const U32*>(dir.findTag(kTiffTagRowsPerStrip));
        EXPECT_EQ(rows ? rows->value : 0u, c.rows == kZeroRows ? 0u : c.rows);
        if (c.starts.size() == 1) {
            // A single chunk keeps single-value entries.
            EXPECT_NE(dynamic_cast<const U32*>(dir.findTag(kTiffTagStripOffsets)), nullptr);
            EXPECT_NE(dynamic_cast<const U32*>(dir.findTag(kTiffTagStripByteCounts)), nullptr);
        }
        file.close();
    }
}

TEST(TiffDirectory, SubDirectoryEntriesOwnOneChildPerValue) {
    TiffDirectory dir(nullptr, 0, 0);
    // Two LONG offsets give two children, each keeping its offset, its position in the list and
    // the tag that owns it.
    dir.addTag(U32List(kTiffTagSubIFDs, kTiffLong, 2, {100, 200}));
    std::vector<TiffDirectory*> children;
    ASSERT_TRUE(dir.subDirectories(kTiffTagSubIFDs, children));
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->offset(), 100u);
    EXPECT_EQ(children[1]->offset(), 200u);
    EXPECT_EQ(children[1]->index(), 1);
    EXPECT_EQ(children[1]->parentTag(), kTiffTagSubIFDs);
    dir.addTag(U32(kTiffTagSubIFDs, kTiffLong, 1, 300)); // replaces both
    // The return value is ignored; the call refills children from the replacing single-value
    // entry.
    dir.subDirectories(kTiffTagSubIFDs, children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0]->offset(), 300u);
    // An index past the entry's values gives nullptr.
    EXPECT_EQ(dir.subDirectory(kTiffTagSubIFDs, 1), nullptr);
    // removeTag reports whether an entry was there. Afterwards subDirectories returns false and
    // leaves the vector empty.
    EXPECT_TRUE(dir.removeTag(kTiffTagSubIFDs));
    EXPECT_FALSE(dir.subDirectories(kTiffTagSubIFDs, children));
    EXPECT_TRUE(children.empty());
    EXPECT_FALSE(dir.removeTag(kTiffTagSubIFDs));

    // Re-adding an entry of the directory itself is safe: it is copied before the old one goes.
    dir.addTag(U16(300, kTiffShort, 1, 9));
    dir.addTag(*dir.findTag(300));
    // printed shows {tag,type,count,(values)}. The copy kept tag, type, count and value.
    EXPECT_EQ(tifftest::printed(dir.findTag(300)), "{300,3,1,(9)}");

    // Each call appends a child and grows the entry. After two calls it is a LONG list of two
    // offsets, both 0 because none has been assigned.
    TiffDirectory* first = dir.createSubDirectory(kTiffTagExifIFD);
    TiffDirectory* second = dir.createSubDirectory(kTiffTagExifIFD);
    EXPECT_EQ(tifftest::printed(dir.findTag(kTiffTagExifIFD)), "{34665,4,2,([0,0])}");
    EXPECT_EQ(first->index(), 0);
    EXPECT_EQ(second->index(), 1);
    EXPECT_EQ(dir.subDirectory(kTiffTagExifIFD, 1), second);
    // ImageWidth cannot own children, so creating one under it raises code 1.
    const TiffError e = raised([&] { dir.createSubDirectory(256); });
    EXPECT_EQ(e.code(), 1);
    EXPECT_STREQ(e.what(), "tag 256 is not a sub IFD tag");
}

TEST(TiffDirectory, CopyTagsLeavesImageDataOutAndCopiesChildrenDeeply) {
    TiffDirectory source(nullptr, 0, 0);
    // The four tags that locate image data. copyTags leaves all of them out.
    for (uint32_t tag :
         {kTiffTagStripOffsets, kTiffTagStripByteCounts, kTiffTagTileOffsets, kTiffTagTileByteCounts})
        source.addTag(U32(tag, kTiffLong, 1, 1234));
    // Count 6 is the five characters plus the terminating NUL.
    source.addTag(TiffTagEntryT<std::string>(271, kTiffAscii, 6, "Maker"));
    source.createSubDirectory(kTiffTagExifIFD)->addTag(TiffTagEntryT<float>(33434, kTiffRational, 1, 0.01f));

    TiffDirectory copy(nullptr, 0, 0);
    copy.addTag(U16(274, kTiffShort, 1, 6)); // kept: the source lacks it
    copy.copyTags(source);
    std::ostringstream text;
    tifftest::describeTree(copy, text);
    EXPECT_EQ(text.str(), "{271,2,6,(Maker)}\n"
                          "{274,3,1,(6)}\n"
                          "{34665,4,1,children}\n"
                          "child 34665#0:\n"
                          "  {33434,5,1,(0.01)}\n");
    EXPECT_NE(copy.subDirectory(kTiffTagExifIFD, 0), source.subDirectory(kTiffTagExifIFD, 0));
}

TEST(TiffDirectory, PrintShowsTheHeaderLineTheCountAndEachEntry) {
    // Directory index 3 shows up in the header line.
    TiffDirectory dir(nullptr, 0, 3);
    dir.addTag(U16(259, kTiffShort, 1, 1));
    dir.createSubDirectory(kTiffTagGPSIFD)
        ->addTag(TiffTagEntryT<std::vector<unsigned char>>(0, kTiffByte, 4, {2, 2, 0, 0}));
    std::ostringstream out;
    // Standard output is captured and thrown away, so only what print writes into out is checked.
    testing::internal::CaptureStdout();
    dir.print(out, true);
    testing::internal::GetCapturedStdout();
    // Printed with true, the GPS child's listing follows its parent's. The parent's GPS entry
    // still shows offset 0.
    EXPECT_EQ(out.str(), "Dir Index:3 Tag Num:0 Offset:0 Next:0\n"
                         "Num of Dir Entries:2\n"
                         "{259,3,1,(1)}\n"
                         "{34853,4,1,(0)}\n"
                         "Dir Index:0 Tag Num:34853 Offset:0 Next:0\n"
                         "Num of Dir Entries:1\n"
                         "{0,1,4,([2,2,0,0])}\n");
}

// One structure with every kind of entry that loading drops next to entries that it keeps.
TEST(TiffDirectory, LoadingDropsUndecodableEntriesWrongSubDirectoryEntriesAndCycles) {
    Builder b(false);
    b.header(8);
    // Main directory at 8 with 9 entries (122 bytes), values after it.
    const uint32_t main = 8, values = main + 2 + 9 * 12 + 4, exif = values + 8,
                   interop = exif + 2 + 3 * 12 + 4;
    // The values area at 122 holds the two SubIFDs offsets (interop, then 8), written after the
    // next link.
    b.u16(9);
    // Field type 13 is not decoded, so the entry is dropped.
    b.entry(270, 13, 1, 0);                         // unknown field type
    b.entry(271, kTiffAscii, 0, 0);                 // ASCII of count 0
    b.entryBytes(272, kTiffShort, 1, {7, 0});       // kept
    // The listing below has no 330 entry: one value pointing at the directory itself costs the
    // whole entry, the sound interop value included.
    b.entry(kTiffTagSubIFDs, kTiffLong, 2, values); // (interop, 8): one value is this directory
    b.entry(kTiffTagExifIFD, kTiffLong, 1, exif);
    // A link back to the directory being read would start a cycle, so the entry goes.
    b.entry(kTiffTagGPSIFD, kTiffLong, 1, main);             // points back at this directory
    b.entry(kTiffTagMakerNote, kTiffUndefined, 4, 0);        // kept; its value field is the maker-note offset
    b.entryBytes(kTiffTagInteropIFD, kTiffShort, 1, {1, 0}); // a sub-directory tag must be LONG
    // Two little-endian SHORTs packed in the value field: 0x00050004 reads as 4 then 5.
    b.entry(50000, kTiffShort, 2, 0x00050004);
    b.u32(0);
    b.u32(interop);
    b.u32(main);
    // Exif directory: a tag below 0x8000, an exposure time, an interoperability link.
    b.u16(3);
    // Dropped from the Exif directory, which keeps only tags of 0x8000 and up, together with its
    // link.
    b.entryBytes(271, kTiffAscii, 3, {'a', 'b', 0});
    // The Exif directory's link to itself is dropped.
    b.entry(kTiffTagExifIFD, kTiffLong, 1, exif); // itself
    b.entry(kTiffTagInteropIFD, kTiffLong, 1, interop);
    b.u32(0);
    // Interoperability directory, which links back to the Exif directory.
    b.u16(2);
    b.entryBytes(1, kTiffAscii, 4, {'R', '9', '8', 0});
    // The link back to the Exif directory, an ancestor, is dropped, ending the nesting at two
    // levels.
    b.entry(kTiffTagExifIFD, kTiffLong, 1, exif);
    b.u32(0);

    TiffImageFile file;
    tifftest::openBytes(file, b.bytes);
    EXPECT_EQ(tifftest::describeFile(file), "main 0:\n"
                                            "  {272,3,1,(7)}\n"
                                            "  {34665,4,1,children}\n"
                                            "  {37500,7,4,([0,0,0,0])}\n"
                                            "  {50000,3,2,([4,5])}\n"
                                            "  child 34665#0:\n"
                                            "    {40965,4,1,children}\n"
                                            "    child 40965#0:\n"
                                            "      {1,2,4,(R98)}\n");
    // The child keeps the offset it was read from, 130.
    EXPECT_EQ(file.directory(0)->subDirectory(kTiffTagExifIFD, 0)->offset(), exif);
    EXPECT_EQ(file.directory(0)->makerNoteOffset(), 0u);
    file.close();
}

// Crafted structures as a damaged or hostile EXIF block could carry them: each loads what it can,
// bounded in time and memory, and never reads outside the block.
TEST(TiffDirectory, CraftedStructuresLoadWithoutHarm) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        std::function<void(TiffImageFile&)> check;
    };
    // A main directory at 8 with one SHORT entry and the given next link.
    auto oneDirectory = [](Builder& b, uint32_t next) {
        // 2 + 12 + 4 = 18 bytes, so a second directory written right after starts at 26.
        b.u16(1);
        b.entryBytes(300, kTiffShort, 1, {1, 0});
        b.u32(next);
    };
    // A main directory at 8 whose one entry has these fields; 272 follows as a sound entry.
    auto withEntry = [](uint32_t type, uint32_t count, uint32_t value) {
        // A big-endian structure. The SHORT 7 sits left-justified in the value field, so
        // 0x00070000 reads as 7.
        Builder b(true);
        b.header(8);
        b.u16(2);
        b.entry(272, kTiffShort, 1, 0x00070000);
        b.entry(700, type, count, value);
        b.u32(0);
        // The block ends at 8 + 2 + 24 + 4 + 64 = 102. Each case's value run, starting at 26 or at
        // the given offset, overruns it.
        b.bytes.resize(b.bytes.size() + 64);
        return b.bytes;
    };
    auto keepsOnly272 = [](TiffImageFile& f) {
        ASSERT_EQ(f.directoryCount(), 1u);
        EXPECT_EQ(tifftest::describeFile(f), "main 0:\n  {272,3,1,(7)}\n");
    };
    const Case cases[] = {
        {"main chain back to itself",
         [&] {
             Builder b(false);
             b.header(8);
             oneDirectory(b, 8);
             return b.bytes;
         },
         [](TiffImageFile& f) { EXPECT_EQ(f.directoryCount(), 1u); }},
        {"main chain A, B, A",
         [&] {
             Builder b(false);
             b.header(8);
             oneDirectory(b, 26);
             oneDirectory(b, 8);
             return b.bytes;
         },
         [](TiffImageFile& f) { EXPECT_EQ(f.directoryCount(), 2u); }},
        {"next link at 2^31",
         [&] {
             Builder b(false);
             b.header(8);
             oneDirectory(b, 0x80000000u);
             return b.bytes;
         },
         [](TiffImageFile& f) { EXPECT_EQ(f.directoryCount(), 1u); }},
        {"first directory beyond the end",
         [&] {
             Builder b(false);
             b.header(0xFFFFFFF0u);
             return b.bytes;
         },
         [](TiffImageFile& f) { EXPECT_EQ(f.directoryCount(), 0u); }},
        {"entries cut short",
         [&] {
             Builder b(false);
             b.header(8);
             b.u16(5);
             b.entry(300, kTiffShort, 1, 1);
             return b.bytes;
         },
         [](TiffImageFile& f) { EXPECT_EQ(f.directoryCount(), 0u); }},
        {"more than 256 entries",
         [&] {
             Builder b(false);
             b.header(8);
             b.u16(300);
             b.bytes.resize(8 + 2 + 300 * 12 + 4);
             return b.bytes;
         },
         [](TiffImageFile& f) {
             // The directory is kept, but none of its 300 entries are.
             ASSERT_EQ(f.directoryCount(), 1u);
             EXPECT_TRUE(f.directory(0)->entries().empty());
         }},
        {"LONG count of 2^30", [&] { return withEntry(kTiffLong, 0x40000000u, 26); }, keepsOnly272},
        {"BYTE count of 2^32 - 1", [&] { return withEntry(kTiffByte, 0xFFFFFFFFu, 26); }, keepsOnly272},
        {"ASCII count of 2^32 - 1", [&] { return withEntry(kTiffAscii, 0xFFFFFFFFu, 26); }, keepsOnly272},
        {"DOUBLE count of 2^29", [&] { return withEntry(kTiffDouble, 0x20000000u, 26); }, keepsOnly272},
        {"RATIONAL count just past the end", [&] { return withEntry(kTiffRational, 10, 26); }, keepsOnly272},
        {"values at 2^31", [&] { return withEntry(kTiffLong, 2, 0x80000000u); }, keepsOnly272},
        {"values wrapping past 2^32", [&] { return withEntry(kTiffShort, 4, 0xFFFFFFFCu); }, keepsOnly272},
        {"Exif link at 2^31",
         [&] {
             Builder b(false);
             b.header(8);
             b.u16(2);
             b.entryBytes(272, kTiffShort, 1, {7, 0});
             b.entry(kTiffTagExifIFD, kTiffLong, 1, 0x80000000u);
             b.u32(0);
             return b.bytes;
         },
         keepsOnly272},
        {"Exif directory cut after its entries",
         [&] {
             Builder b(false);
             b.header(8);
             b.u16(1);
             b.entry(kTiffTagExifIFD, kTiffLong, 1, 26);
             b.u32(0);
             b.u16(1);
             // Little-endian 0x0190 = 400. The entry is kept although the directory's next link is
             // missing.
             b.entryBytes(34855, kTiffShort, 1, {0x90, 0x01}); // no next link follows
             return b.bytes;
         },
         [](TiffImageFile& f) {
             EXPECT_EQ(tifftest::describeFile(f), "main 0:\n"
                                                  "  {34665,4,1,children}\n"
                                                  "  child 34665#0:\n"
                                                  "    {34855,3,1,(400)}\n");
         }},
        {"SubIFDs cycle A, B, A",
         [&] {
             Builder b(false);
             b.header(8);
             b.u16(1);
             b.entry(kTiffTagSubIFDs, kTiffLong, 1, 26); // main -> A
             b.u32(0);
             b.u16(1);
             b.entry(kTiffTagSubIFDs, kTiffLong, 1, 44); // A at 26 -> B
             b.u32(0);
             b.u16(1);
             b.entry(kTiffTagSubIFDs, kTiffLong, 1, 26); // B at 44 -> A
             b.u32(0);
             return b.bytes;
         },
         [](TiffImageFile& f) {
             // Main links to A at 26 and A to B at 44. B's link back to A is dropped, so B is
             // listed empty.
             EXPECT_EQ(tifftest::describeFile(f), "main 0:\n"
                                                  "  {330,4,1,children}\n"
                                                  "  child 330#0:\n"
                                                  "    {330,4,1,children}\n"
                                                  "    child 330#0:\n");
         }},
        {"sub-directories nested 60 deep",
         [&] {
             Builder b(false);
             b.header(8);
             for (uint32_t level = 0; level < 60; ++level) {
                 b.u16(1);
                 // The argument is taken after the count is written, so b.size() + 16 is this
                 // directory's start + 18, the next directory.
                 b.entry(kTiffTagSubIFDs, kTiffLong, 1, level + 1 < 60 ? b.size() + 16 : 0);
                 b.u32(0);
             }
             return b.bytes;
         },
         [](TiffImageFile& f) {
             int depth = 0;
             for (const TiffDirectory* d = f.directory(0); d; d = d->subDirectory(kTiffTagSubIFDs, 0))
                 ++depth;
             // Nesting is cut off somewhere between 9 and 59 levels. The bounds leave the exact
             // limit open.
             EXPECT_GT(depth, 8);
             EXPECT_LT(depth, 60);
         }},
        {"twenty thousand links to one large directory",
         [&] {
             constexpr uint32_t kLinks = 20000;
             Builder b(false);
             b.header(8);
             b.u16(1);
             b.entry(kTiffTagSubIFDs, kTiffLong, kLinks, 26);
             b.u32(0);
             // Main takes 18 bytes and the 20000 offsets 80000, so the shared directory lies at
             // 80026.
             const uint32_t target = 26 + 4 * kLinks;
             for (uint32_t i = 0; i < kLinks; ++i) b.u32(target);
             b.u16(256);
             for (uint32_t t = 0; t < 256; ++t) b.entry(1000 + t, kTiffLong, 1, t);
             b.u32(0);
             return b.bytes;
         },
         [](TiffImageFile& f) {
             // Loading stops once it has read many times the block's size: the whole entry goes.
             ASSERT_EQ(f.directoryCount(), 1u);
             EXPECT_EQ(f.directory(0)->findTag(kTiffTagSubIFDs), nullptr);
         }},
    };
    // Each case gets a fresh file, opened from its bytes, checked, then closed before the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = c.make();
        TiffImageFile file;
        tifftest::openBytes(file, bytes);
        c.check(file);
        file.close();
    }
}

} // namespace
