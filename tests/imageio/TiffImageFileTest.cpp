// TIFF structures as a whole: headers and open modes, what writing produces byte for byte, directory
// paths, round trips in both byte orders, agreement with libtiff's tiffdump, and the error table.
#include "imageio/tiff/TiffImageFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ExternalTools.h"
#include "TiffTestSupport.h"

namespace {

using tifftest::Builder;
using tifftest::Bytes;
using tifftest::raised;

// E wraps one value of T and L a vector of T. Both are TiffTagEntryT, so the helpers below can
// tell entries apart with dynamic_cast.
template <typename T> using E = TiffTagEntryT<T>;
template <typename T> using L = TiffTagEntryT<std::vector<T>>;

TEST(TiffImageFile, HeadersOpenOrFailAsTheirBytesSay) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* mode;
        int32_t code; // 0: opens
        const char* message;
    };
    // Each case opens its bytes from memory in the given mode. A first-directory offset of 0 gives
    // an open with no directories. In the seven-byte case, the 4-byte offset read at 4 would end
    // at 8, one byte past the data.
    const Case cases[] = {
        {"little-endian, no directory", {'I', 'I', 42, 0, 0, 0, 0, 0}, "r", 0, ""},
        {"big-endian", {'M', 'M', 0, 42, 0, 0, 0, 0}, "r", 0, ""},
        {"'b' without creating", {'M', 'M', 0, 42, 0, 0, 0, 0}, "rb", 0, ""},
        {"big-endian version bytes swapped", {'M', 'M', 42, 0, 0, 0, 0, 0}, "r", 5001, "Not a TIFF file: "},
        {"no byte-order mark", {'I', 'M', 42, 0, 0, 0, 0, 0}, "r", 5001, "Tiff magic number not found: "},
        {"seven bytes",
         {'I', 'I', 42, 0, 0, 0, 0},
         "r",
         4002,
         "TiffMemoryIO::read - can't read beyond image buffer, current offset: 4, size: 4, buffer size: 7"},
        {"update of something else",
         {'G', 'I', 'F', '8', '9', 'a', 0, 0},
         "r+",
         5001,
         "Tiff magic number not found: "},
        {"unknown mode", {'I', 'I', 42, 0, 0, 0, 0, 0}, "q", 4001, "Invalid file mode letter: q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffImageFile file;
        if (c.code == 0) {
            tifftest::openBytes(file, c.bytes, c.mode);
            EXPECT_EQ(file.directoryCount(), 0u);
            EXPECT_EQ(file.directory(0), nullptr);
            // bigEndian follows the byte-order mark: 'M' gives 1 and 'I' gives 0.
            EXPECT_EQ(file.stream()->bigEndian, c.bytes[0] == 'M' ? 1 : 0);
            // Starting at 99 proves that close writes into size.
            uint32_t size = 99;
            file.close(&size);
            EXPECT_EQ(size, 0u); // a memory stream that was only read
        } else {
            const TiffError e = raised([&] { tifftest::openBytes(file, c.bytes, c.mode); });
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(TiffImageFile, WritingProducesTheLayoutByteForByte) {
    // "w": the header at once, then at close one directory of one SHORT entry: 26 bytes.
    Bytes buffer(64, 0xAA);
    TiffImageFile file;
    // "w" writes the 8-byte header into the block at once. Its first-directory offset stays 0
    // until close writes a directory.
    file.openMemory(buffer.data(), 64, "w");
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), (Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}));
    file.appendDirectory()->addTag(E<unsigned short>(259, kTiffShort, 1, 1));
    uint32_t size = 0;
    file.close(&size);
    // 26 = 8-byte header + 2-byte entry count + one 12-byte entry + 4-byte next offset.
    EXPECT_EQ(size, 26u);
    // The header now points to 8. The entry is tag 259 as bytes 3,1, type SHORT 3, count 1, and
    // value 1 held inline in the value field. The next offset is 0.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 26),
              (Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 3, 1, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    file.close(&size); // a second close does nothing
    EXPECT_EQ(size, 26u);

    // "wb": big-endian. Children come before their parent; an empty child is not written and its
    // parent stores 0; a second main directory is linked from the first.
    const Bytes big = tifftest::writeStructure(
        [](TiffImageFile& f) {
            TiffDirectory* main0 = f.appendDirectory();
            main0->addTag(E<unsigned short>(259, kTiffShort, 1, 1));
            main0->createSubDirectory(kTiffTagExifIFD)->addTag(E<unsigned int>(40962, kTiffLong, 1, 640));
            main0->createSubDirectory(kTiffTagGPSIFD); // stays empty
            f.appendDirectory()->addTag(E<std::string>(305, kTiffAscii, 3, "ok"));
        },
        true);
    // The Exif child takes 2 + 12 + 4 = 18 bytes from 8, so main 0 starts at 26. Main 0 has 3
    // entries: 2 + 36 + 4 = 42 bytes, ending at 68, where main 1 begins. The Exif LONG 640 is
    // 0x280, written as 0,0,2,128.
    const Bytes expected = {
        'M',  'M',  0,    42,   0, 0, 0, 26,                                     // header: main 0 at 26
        0,    1,    0xA0, 0x02, 0, 4, 0, 0,  0, 1, 0,   0,   2, 128, 0, 0, 0, 0, // Exif child at 8
        0,    3,                                                                 // main 0 at 26: 3 entries
        1,    3,    0,    3,    0, 0, 0, 1,  0, 1, 0,   0,                       //   259 = 1
        0x87, 0x69, 0,    4,    0, 0, 0, 1,  0, 0, 0,   8,                       //   34665 -> 8
        0x88, 0x25, 0,    4,    0, 0, 0, 1,  0, 0, 0,   0,                       //   34853 -> 0 (empty)
        0,    0,    0,    68,                                                    //   next: main 1 at 68
        0,    1,    1,    0x31, 0, 2, 0, 0,  0, 3, 'o', 'k', 0, 0,   0, 0, 0, 0, // main 1: 305 = "ok"
    };
    EXPECT_EQ(big, expected);
}

TEST(TiffImageFile, FilesOpenForUpdateKeepOrStartTheirStructure) {
    testtools::ScratchDir dir;
    const auto path = dir / "update.tif";
    {
        TiffImageFile file;
        file.open(path, "w");
        file.appendDirectory()->addTag(E<std::string>(271, kTiffAscii, 6, "Maker"));
        file.close();
    }
    const Bytes before = testtools::readFileBytes(path);
    // The 6 bytes are "Maker" plus its terminator. They don't fit in the 4-byte value field, so
    // they follow the directory.
    ASSERT_EQ(before.size(), 8u + 2 + 12 + 4 + 6);
    {
        TiffImageFile file;
        // "r+" reads the existing directory. Adding a tag and closing writes a whole new copy
        // rather than editing in place.
        file.open(path, "r+");
        ASSERT_EQ(file.directoryCount(), 1u);
        file.directory(0)->addTag(E<unsigned short>(274, kTiffShort, 1, 6));
        file.close();
    }
    const Bytes after = testtools::readFileBytes(path);
    EXPECT_EQ(after[4], before.size()); // the new copy is appended and linked from the header
    EXPECT_TRUE(std::equal(before.begin() + 8, before.end(), after.begin() + 8)); // the old copy stays
    {
        TiffImageFile file;
        file.open(path, "r");
        // Both tags are listed, so reading follows the header to the appended copy.
        EXPECT_EQ(tifftest::describeFile(file), "main 0:\n  {271,2,6,(Maker)}\n  {274,3,1,(6)}\n");
        uint32_t size = 0;
        file.close(&size);
        // For a file stream, size reports the file's length, whereas the memory stream that was
        // only read reported 0.
        EXPECT_EQ(size, after.size());
    }

    const auto empty = dir / "empty.tif";
    testtools::writeFileBytes(empty, {});
    {
        TiffImageFile file;
        file.open(empty, "r+"); // no header to read: a new one is written
        file.close();
    }
    EXPECT_EQ(testtools::readFileBytes(empty), (Bytes{'I', 'I', 42, 0, 0, 0, 0, 0}));

    {
        // Over a descriptor: the stream owns it and closes it.
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        TiffImageFile file;
        file.openHandle(fd, path, "r");
        EXPECT_EQ(file.directoryCount(), 1u);
        // The path passed to openHandle is not kept as the file name.
        EXPECT_TRUE(file.fileName().empty());
        file.close();
        // F_GETFD failing shows that close released the descriptor the stream was given.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    }
}

TEST(TiffImageFile, DirectoryPathsFindAndCreateOneLevelAtATime) {
    TiffImageFile file; // never opened: directories without a stream
    // Each pair is a tag and an index. The first pair uses tag 0 and selects a main directory, and
    // each later pair names a sub-IFD tag and its index under the previous level.
    const DirPath exif{{0, 0}, {kTiffTagExifIFD, 0}};
    EXPECT_EQ(file.directoryByPath(DirPath{}), nullptr);
    EXPECT_EQ(file.directoryByPath(exif), nullptr);
    // Setting a tag on a missing path creates main 0 and its Exif child on the way. Main 0 gets a
    // 34665 entry for the child, holding 0 while nothing has been written.
    file.setGenericTag(E<float>(33434, kTiffRational, 1, 0.5f), exif);
    ASSERT_EQ(file.directoryCount(), 1u);
    EXPECT_EQ(tifftest::printed(file.findGenericTag(33434, exif)), "{33434,5,1,(0.5)}");
    EXPECT_EQ(tifftest::printed(file.findGenericTag(kTiffTagExifIFD, DirPath{{0, 0}})), "{34665,4,1,(0)}");
    // Only the missing interoperability level is created, under the existing Exif directory.
    file.createDirectoryPath(DirPath{{0, 0}, {kTiffTagExifIFD, 0}, {kTiffTagInteropIFD, 0}});
    EXPECT_NE(file.directoryByPath(DirPath{{0, 0}, {kTiffTagExifIFD, 0}, {kTiffTagInteropIFD, 0}}), nullptr);
    // Index 1 is the next free main index, so it is created. Skipping an index raises instead, as
    // the error table shows.
    file.createDirectoryPath(DirPath{{0, 1}});
    EXPECT_EQ(file.directoryCount(), 2u);
    EXPECT_EQ(file.findGenericTag(33434, DirPath{{0, 1}}), nullptr);
    // Removal returns true once and false afterwards. A path through a missing main directory
    // returns false rather than raising.
    EXPECT_TRUE(file.removeGenericTag(33434, exif));
    EXPECT_FALSE(file.removeGenericTag(33434, exif));
    EXPECT_FALSE(file.removeGenericTag(33434, DirPath{{0, 7}}));
    file.close(); // destroys the directories of a never-opened structure
    EXPECT_EQ(file.directoryCount(), 0u);
}

// Builds one structure with every value class, an Exif directory with an interoperability child, a
// GPS directory and a second main directory.
void fillEveryClass(TiffImageFile& f) {
    TiffDirectory* d = f.appendDirectory();
    d->addTag(E<unsigned int>(254, kTiffLong, 1, 1));
    d->addTag(L<unsigned short>(258, kTiffShort, 3, {8, 8, 8}));
    d->addTag(E<unsigned short>(259, kTiffShort, 1, 1));
    d->addTag(E<std::string>(271, kTiffAscii, 13, "Zephra Works"));
    d->addTag(E<float>(282, kTiffRational, 1, 300.0f));
    d->addTag(L<float>(318, kTiffRational, 2, {0.3125f, 0.328125f}));
    d->addTag(E<unsigned char>(700, kTiffByte, 1, 200));
    d->addTag(L<unsigned char>(701, kTiffByte, 6, {0, 1, 127, 128, 254, 255}));
    d->addTag(E<char>(702, kTiffSByte, 1, -5));
    d->addTag(L<char>(703, kTiffUndefined, 3, {'x', 0, 'y'}));
    d->addTag(E<short>(704, kTiffSShort, 1, -300));
    d->addTag(L<short>(705, kTiffSShort, 3, {-1, 0, 32767}));
    d->addTag(L<unsigned int>(706, kTiffLong, 3, {0, 70000, 4294967295u}));
    d->addTag(E<int>(707, kTiffSLong, 1, -70000));
    d->addTag(L<int>(708, kTiffSLong, 2, {-2147483647 - 1, 2147483647}));
    d->addTag(E<float>(709, kTiffFloat, 1, -0.75f));
    d->addTag(L<float>(710, kTiffFloat, 2, {1.5f, 1e-3f}));
    d->addTag(E<double>(711, kTiffDouble, 1, 3.25));
    d->addTag(L<double>(712, kTiffDouble, 2, {-0.5, 1e10}));
    d->addTag(L<float>(713, kTiffSRational, 2, {-1.5f, 2.0f}));
    TiffDirectory* exif = d->createSubDirectory(kTiffTagExifIFD);
    exif->addTag(E<float>(33434, kTiffRational, 1, 0.015625f));
    exif->addTag(E<std::string>(36867, kTiffAscii, 20, "2024:05:01 12:00:00"));
    exif->addTag(L<char>(kTiffTagMakerNote, kTiffUndefined, 5, {1, 2, 3, 4, 5}));
    TiffDirectory* interop = exif->createSubDirectory(kTiffTagInteropIFD);
    interop->addTag(E<std::string>(1, kTiffAscii, 4, "R98"));
    interop->addTag(L<char>(2, kTiffUndefined, 4, {'0', '1', '0', '0'}));
    TiffDirectory* gps = d->createSubDirectory(kTiffTagGPSIFD);
    gps->addTag(L<unsigned char>(0, kTiffByte, 4, {2, 2, 0, 0}));
    gps->addTag(E<std::string>(1, kTiffAscii, 2, "N"));
    gps->addTag(L<float>(2, kTiffRational, 3, {51.0f, 30.0f, 12.5f}));
    TiffDirectory* second = f.appendDirectory();
    second->addTag(E<unsigned int>(256, kTiffLong, 1, 16));
    second->addTag(E<std::string>(305, kTiffAscii, 5, "test"));
}

TEST(TiffImageFile, EveryValueClassAndSubDirectoryRoundTripsInBothByteOrders) {
    TiffImageFile built;
    fillEveryClass(built);
    // The description taken before any write is the reference that both byte orders must reproduce
    // after reading.
    const std::string expected = tifftest::describeFile(built);
    built.close();

    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        const Bytes written = tifftest::writeStructure(fillEveryClass, big);
        TiffImageFile file;
        tifftest::openBytes(file, written);
        EXPECT_EQ(file.stream()->bigEndian, big ? 1 : 0);
        EXPECT_EQ(tifftest::describeFile(file), expected);

        // What was read writes back to the same bytes.
        const Bytes again = tifftest::writeStructure(
            [&](TiffImageFile& out) {
                // Equal bytes below require copyTags to bring each main directory's Exif,
                // interoperability and GPS children along with its entries.
                for (uint16_t i = 0; i < file.directoryCount(); ++i)
                    out.appendDirectory()->copyTags(*file.directory(i));
            },
            big);
        EXPECT_EQ(again, written);
        file.close();
    }
}

// The values of a numeric entry as doubles.
std::vector<double> numbersOf(const TiffTagEntry& e) {
    std::vector<double> out;
    // take returns whether the cast matched. The || chain stops at the first match, so exactly one
    // entry class fills out.
    auto take = [&](auto* typed) {
        if (!typed) return false;
        // The requires-expression selects the loop for L entries and the single push for E
        // entries.
        if constexpr (requires { typed->value.size(); })
            for (const auto v : typed->value) out.push_back(static_cast<double>(v));
        else
            out.push_back(static_cast<double>(typed->value));
        return true;
    };
    // A string entry matches none of these casts and yields an empty vector.
    take(dynamic_cast<const E<unsigned char>*>(&e)) || take(dynamic_cast<const L<unsigned char>*>(&e)) ||
        take(dynamic_cast<const E<char>*>(&e)) || take(dynamic_cast<const L<char>*>(&e)) ||
        take(dynamic_cast<const E<unsigned short>*>(&e)) ||
        take(dynamic_cast<const L<unsigned short>*>(&e)) || take(dynamic_cast<const E<short>*>(&e)) ||
        take(dynamic_cast<const L<short>*>(&e)) || take(dynamic_cast<const E<unsigned int>*>(&e)) ||
        take(dynamic_cast<const L<unsigned int>*>(&e)) || take(dynamic_cast<const E<int>*>(&e)) ||
        take(dynamic_cast<const L<int>*>(&e)) || take(dynamic_cast<const E<float>*>(&e)) ||
        take(dynamic_cast<const L<float>*>(&e)) || take(dynamic_cast<const E<double>*>(&e)) ||
        take(dynamic_cast<const L<double>*>(&e));
    return out;
}

// One parsed tiffdump line: the type code, the count, and the raw text between '<' and '>'.
struct DumpedEntry {
    int type;
    uint32_t count;
    std::string values;
};

// tiffdump's lines "Name (tag) TYPE (code) count<values>" by tag, for the first directory it lists.
std::map<uint32_t, DumpedEntry> tiffdumpDirectory(const std::string& path, uint32_t offset) {
    std::vector<std::string> args{"-m", "1000"};
    // With offset 0, no -o is passed and tiffdump starts from the header's first directory.
    if (offset) args.insert(args.end(), {"-o", std::to_string(offset)});
    args.push_back(path);
    std::string output;
    EXPECT_EQ(testtools::run("tiffdump", args, &output), 0);
    std::map<uint32_t, DumpedEntry> entries;
    std::istringstream in(output);
    std::string text;
    int directories = 0;
    while (std::getline(in, text)) {
        // tiffdump follows next links and prints further directories, so parsing stops at the
        // second "Directory" header.
        if (text.rfind("Directory ", 0) == 0 && ++directories > 1) break;
        const size_t open = text.find('<');
        // Lines without a '<'...'>' value list, such as directory headers, are skipped.
        if (open == std::string::npos || text.back() != '>') continue;
        // "Name (tag) TYPE (code) count" or "tag (0xhex) TYPE (code) count" before the values.
        std::istringstream head(text.substr(0, open));
        std::vector<std::string> words;
        for (std::string w; head >> w;) words.push_back(w);
        if (words.size() != 5) continue;
        // A named tag such as "ImageWidth (256) LONG (4) 1<16>" carries its number in words[1]
        // inside parentheses. An unnamed tag starts with the bare number. Here that gives tag 256,
        // type 4, count 1 and values "16".
        const bool numbered = words[0].find_first_not_of("0123456789") == std::string::npos;
        const std::string tagText = numbered ? words[0] : words[1].substr(1, words[1].size() - 2);
        const uint32_t tag = static_cast<uint32_t>(std::stoul(tagText));
        entries[tag] = DumpedEntry{std::stoi(words[3].substr(1, words[3].size() - 2)),
                                   static_cast<uint32_t>(std::stoul(words[4])),
                                   text.substr(open + 1, text.size() - open - 2)};
    }
    return entries;
}

void expectDumpMatches(const TiffDirectory& dir, const std::map<uint32_t, DumpedEntry>& dumped) {
    // Equal sizes plus a find for each of our tags mean neither side has an extra entry.
    EXPECT_EQ(dumped.size(), dir.entries().size());
    for (const auto& [tag, entry] : dir.entries()) {
        SCOPED_TRACE(tifftest::printed(entry.get()));
        const auto it = dumped.find(tag);
        ASSERT_NE(it, dumped.end());
        EXPECT_EQ(it->second.type, entry->type);
        EXPECT_EQ(it->second.count, entry->count);
        if (const auto* text = dynamic_cast<const E<std::string>*>(entry.get())) {
            // tiffdump shows the stored terminator as the escape \0 after the text.
            EXPECT_EQ(it->second.values, text->value + "\\0");
            continue;
        }
        std::vector<double> theirs;
        std::istringstream values(it->second.values);
        for (std::string token; values >> token;)
            theirs.push_back(token.rfind("0x", 0) == 0 ? double(std::stoul(token, nullptr, 16))
                                                       : std::stod(token));
        const std::vector<double> ours = numbersOf(*entry);
        ASSERT_EQ(theirs.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            // tiffdump prints BYTE and UNDEFINED values unsigned and floats with six digits.
            double mine = ours[i];
            // For example, a char value of -1 in a BYTE or UNDEFINED entry is compared as 255.
            if ((entry->type == kTiffByte || entry->type == kTiffUndefined) && mine < 0) mine += 256;
            // The tolerance is relative, so a zero value must match exactly.
            EXPECT_NEAR(theirs[i], mine, std::fabs(mine) * 1e-5) << i;
        }
    }
}

// libtiff's tiffdump, an independent reader, lists the tags, types, counts and values written.
TEST(TiffImageFile, TiffdumpListsWhatTheLibraryWrote) {
    testtools::ScratchDir dir;
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        const auto path = dir / (big ? "big.tif" : "little.tif");
        {
            TiffImageFile out;
            out.open(path, big ? "wb" : "w");
            fillEveryClass(out);
            out.close();
        }
        TiffImageFile file;
        file.open(path, "r");
        const TiffDirectory& main0 = *file.directory(0);
        expectDumpMatches(main0, tiffdumpDirectory(path.string(), 0));
        const TiffDirectory& exif = *main0.subDirectory(kTiffTagExifIFD, 0);
        // Each sub-directory's offset(), recorded while reading, lets tiffdump start its listing
        // there.
        expectDumpMatches(exif, tiffdumpDirectory(path.string(), exif.offset()));
        const TiffDirectory& interop = *exif.subDirectory(kTiffTagInteropIFD, 0);
        expectDumpMatches(interop, tiffdumpDirectory(path.string(), interop.offset()));
        const TiffDirectory& gps = *main0.subDirectory(kTiffTagGPSIFD, 0);
        expectDumpMatches(gps, tiffdumpDirectory(path.string(), gps.offset()));
        expectDumpMatches(*file.directory(1), tiffdumpDirectory(path.string(), file.directory(1)->offset()));
        file.close();
    }
}

TEST(TiffImageFile, ACloseThatDoesNotFitLeavesTheDirectoriesToTheCaller) {
    // The 8-byte header plus an 18-byte directory fill 26 bytes. The 13-byte string then needs 39,
    // more than the 30 available.
    Bytes buffer(30);
    TiffImageFile file;
    file.openMemory(buffer.data(), 30, "w");
    TiffDirectory* dir = file.appendDirectory();
    dir->addTag(E<std::string>(271, kTiffAscii, 13, "Zephra Works"));
    const TiffError e = raised([&] { file.close(); });
    EXPECT_EQ(e.code(), 4003);
    // After the failed close, the directory list and stream stay, and the directories are left for
    // the caller to delete.
    EXPECT_EQ(file.directory(0), dir);
    EXPECT_NE(file.stream(), nullptr);
    delete dir; // the destructor releases only the stream
}

// Failures of opening, headers and paths, with their codes and messages.
TEST(TiffImageFile, ErrorsCarryTheirCodesAndMessages) {
    testtools::ScratchDir dir;
    const auto missing = dir / "missing.tif";
    const auto three = dir / "three.tif";
    testtools::writeFileBytes(three, {'I', 'I', 42});
    const std::string threeName = three.string();
    // A read-only descriptor onto the three-byte file makes the header write under "w" fail.
    const int readOnly = ::open(three.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);

    struct Case {
        std::function<void(TiffImageFile&)> call;
        int32_t code;
        std::string message;
    };
    // The three-byte file exists, so "a" fails, and it is shorter than the 8-byte header, so "r"
    // fails with 5001. The memory block of -1 bytes fails before anything is read.
    const Case cases[] = {
        {[&](TiffImageFile& f) { f.open(missing, "r"); }, 4001, "Could not open file: " + missing.string()},
        {[&](TiffImageFile& f) { f.open(three, "a"); }, 4001, "Could not open file: " + threeName},
        {[&](TiffImageFile& f) { f.open(three, "z"); }, 4001, "Invalid file mode letter: z"},
        {[&](TiffImageFile& f) { f.open(three, "r"); }, 5001,
         "Could not read TIFF header from file: " + threeName},
        {[&](TiffImageFile& f) { f.openHandle(readOnly, three, "w"); }, 5001,
         "Could not write TIFF header to file: "},
        {[&](TiffImageFile& f) { f.openMemory(nullptr, -1, "r"); }, 4001, "Invalid memory block of -1 bytes"},
        {[&](TiffImageFile& f) { f.createDirectoryPath(DirPath{}); }, 1, "empty DirPath"},
        {[&](TiffImageFile& f) {
             f.createDirectoryPath(DirPath{{0, 1}});
         },
         1, "TiffImageFile::setGenericTag - the next main directory to create should be 0 instead of 1"},
        {[&](TiffImageFile& f) {
             f.setGenericTag(E<int>(1, kTiffSLong, 1, 1), DirPath{{0, 0}, {kTiffTagGPSIFD, 2}});
         },
         1,
         "TiffImageFile::setGenericTag - the index of the next sub IFD(34853) to create should be 0 instead "
         "of 2"},
        {[&](TiffImageFile& f) {
             f.createDirectoryPath(DirPath{{0, 0}, {271, 0}});
         },
         1, "tag 271 is not a sub IFD tag"},
        {[&](TiffImageFile& f) { f.appendDirectory()->xResolution(); }, 3003, "Tag 282 not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TiffImageFile file;
        // Each case runs on a fresh, never-opened TiffImageFile.
        const TiffError e = raised([&] { c.call(file); });
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(std::string(e.what()), c.message);
        // For all of these, what() and message() agree, number() is 0 and context() is empty.
        EXPECT_EQ(std::string(e.message()), c.message);
        EXPECT_EQ(e.number(), 0);
        EXPECT_TRUE(e.context().empty());
        file.close();
    }

    // The four-argument constructor keeps the number and the context, and a copy preserves code,
    // number, context and message.
    const TiffError copy = TiffError(4004, "seek", "context", 7);
    const TiffError copied = copy;
    EXPECT_EQ(copied.code(), 4004);
    EXPECT_EQ(copied.number(), 7);
    EXPECT_EQ(copied.context(), "context");
    EXPECT_STREQ(copied.what(), "seek");
}

} // namespace
