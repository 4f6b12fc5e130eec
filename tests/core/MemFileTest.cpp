/*
 * Tests MemFile, an in-memory byte buffer with a position, together with the file helpers beside
 * it. It covers buffer growth and the allocator the buffer goes through, bounds-checked reads and
 * writes, the checksum trailer, keyed scrambling, seeking, bounded string reads, whole-file save
 * and load, byte swapping, extensions, wildcard masks and folder listing. filled() leaves the
 * position at the end, so each test seeks before reading. File tests run inside a TempFolder that
 * is deleted when it goes out of scope.
 */
#include "core/MemFile.h"

#include "core/Allocator.h"
#include "core/Checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Passes to Malloc/Free and records what it was asked for.
class RecordingAllocator final : public BaseAllocator {
public:
    // Logs each request before forwarding it, so a test can compare the whole sequence of sizes
    // and tags after the buffers are gone.
    void* allocate(int64_t bytes, uint32_t tag) override {
        sizes.push_back(bytes);
        tags.push_back(tag);
        return Malloc(bytes, tag);
    }
    // Counts releases so a test can check that every block handed out came back, including those
    // released by destructors.
    void free(void* p) override {
        ++frees;
        Free(p);
    }
    std::vector<int64_t> sizes;
    std::vector<uint32_t> tags;
    int frees = 0;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    // mkdtemp replaces the XXXXXX in place and creates the folder, so the pattern string itself
    // becomes the path; without a folder no test here can run, hence the abort.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "memfile-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Creates any missing parent folders and writes the contents in binary mode, so the default
    // empty string yields a zero-length file.
    fs::path file(const std::string& relative, const std::string& contents = "") const {
        const fs::path p = path_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }

private:
    fs::path path_;
};

MemFile filled(const std::string& bytes) {
    MemFile f;
    f.write(bytes.data(), static_cast<int64_t>(bytes.size()));
    return f;
}

std::string contents(const MemFile& f) {
    return std::string(reinterpret_cast<const char*>(f.data()), static_cast<size_t>(f.size()));
}

// Capacity goes from 0 to 16 after one byte (2*0+16), then to 48 once 17 bytes are needed
// (2*16+16). A hint of 0 allocates nothing, so exactly three blocks are requested, all with one
// tag, and all three are freed when the buffers leave scope.
TEST(MemFileTest, GrowsByTwiceCapacityPlusSixteenWithTheMemFileTag) {
    RecordingAllocator allocator;
    {
        MemFile f(&allocator);
        EXPECT_EQ(f.capacity(), 0);
        EXPECT_EQ(f.data(), nullptr);
        f.write("x", 1);
        EXPECT_EQ(f.capacity(), 16);
        f.write("0123456789abcdef", 16); // 17 bytes in all
        EXPECT_EQ(f.capacity(), 48);
        EXPECT_EQ(contents(f), "x0123456789abcdef");

        MemFile big(0x40000, &allocator);
        EXPECT_EQ(big.capacity(), 524272);
        EXPECT_EQ(big.size(), 0);

        MemFile none(0, &allocator);
        EXPECT_EQ(none.data(), nullptr);
    }
    EXPECT_EQ(allocator.sizes, (std::vector<int64_t>{16, 48, 524272}));
    EXPECT_EQ(allocator.tags, (std::vector<uint32_t>(3, 0x546DF022u)));
    EXPECT_EQ(allocator.frees, 3);
}

TEST(MemFileTest, StandardAllocatorIsOneSharedObjectAndTheDefault) {
    EXPECT_EQ(&standardAllocator(), &standardAllocator());
    void* p = standardAllocator().allocate(100, kMemFileTag);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(blockHeaderOf(p)->size, 100);
    standardAllocator().free(p);

    MemFile f; // releases through the standard allocator; ASan would report a mismatch
    f.write("abc", 3);
}

// From position 2 only 3 bytes of "hello" remain, so a 4-byte read fails whole, with no partial
// copy. The zeroed buffer later terminates "llo" for the string compare.
TEST(MemFileTest, ReadPastTheEndFailsAndKeepsThePosition) {
    MemFile f = filled("hello");
    f.seek(2, false);
    char buffer[8] = {};
    EXPECT_FALSE(f.read(buffer, 4));
    EXPECT_EQ(f.position(), 2);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_TRUE(f.read(buffer, 0));
    EXPECT_TRUE(f.read(buffer, 3));
    EXPECT_STREQ(buffer, "llo");
    EXPECT_EQ(f.position(), 5);
}

// Lengths taken from damaged data must fail, not wrap around the end of the buffer.
TEST(MemFileTest, HugeOrNegativeCountsFailWithoutChange) {
    // From position 3, adding max - 2 would wrap past the end, and negative counts are never
    // valid. Reads and writes must all refuse them, and the buffer must not grow (capacity stays
    // 16).
    MemFile f = filled("hello");
    f.seek(3, false);
    char buffer[8] = {};
    for (int64_t n : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max() - 2,
                      int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(f.read(buffer, n));
        EXPECT_FALSE(f.readScrambled(buffer, n, 7));
        EXPECT_FALSE(f.write(buffer, n));
        EXPECT_FALSE(f.writeScrambled(buffer, n, 7));
        EXPECT_EQ(f.position(), 3);
        EXPECT_EQ(f.size(), 5);
        EXPECT_EQ(f.capacity(), 16);
    }
}

// The trailer is checksum32 of the data, stored as four bytes with the low byte first.
TEST(MemFileTest, ChecksumTrailer) {
    MemFile f;
    f.appendChecksum(); // no buffer yet: nothing written
    EXPECT_EQ(f.size(), 0);
    EXPECT_FALSE(f.verifyChecksum());

    f.write("abc", 3);
    f.appendChecksum();
    ASSERT_EQ(f.size(), 7);
    const uint32_t sum = checksum32("abc", 3);
    const uint8_t expected[4] = {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)};
    EXPECT_EQ(std::memcmp(f.data() + 3, expected, 4), 0);

    // At position 3 the four bytes there are checked against the bytes before them, and success
    // moves the position past them.
    f.seek(3, false);
    EXPECT_TRUE(f.verifyChecksum());
    EXPECT_EQ(f.position(), 7);

    // Flipping any one covered byte must fail the check; each flip is undone before the next.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        f.data()[i] ^= 0x01;
        f.seek(3, false);
        EXPECT_FALSE(f.verifyChecksum());
        f.data()[i] ^= 0x01;
    }

    // Fewer than 4 bytes after the position.
    f.seek(4, false);
    EXPECT_FALSE(f.verifyChecksum());
    EXPECT_EQ(f.position(), 4);
    MemFile shortFile = filled("abc");
    shortFile.seek(0, false);
    EXPECT_FALSE(shortFile.verifyChecksum());
}

// Every prefix length of the text, including its 0x01 and 0xFF bytes, is tried with three keys.
// Key 0 reads raw bytes, so the first read returns "hd" unchanged, and reading from position 2
// with the same key restores the text.
TEST(MemFileTest, ScrambleRoundTripsForEveryLengthAndKey) {
    const std::string text = "Device noise profile\x01\xff";
    for (int key : {1, 0x5A, 0xFF}) {
        for (size_t n = 0; n <= text.size(); ++n) {
            SCOPED_TRACE(testing::Message() << "key " << key << " n " << n);
            MemFile f;
            f.write("hd", 2); // scrambling starts at the write's own position
            ASSERT_TRUE(f.writeScrambled(text.data(), static_cast<int64_t>(n), static_cast<uint8_t>(key)));
            if (n >= 2) {
                EXPECT_NE(std::memcmp(f.data() + 2, text.data(), n), 0);
            }
            f.seek(0, false);
            std::string back(n + 2, '\0');
            ASSERT_TRUE(f.readScrambled(back.data(), static_cast<int64_t>(n + 2), 0));
            EXPECT_EQ(back.substr(0, 2), "hd");
            f.seek(2, false);
            ASSERT_TRUE(f.readScrambled(back.data(), static_cast<int64_t>(n), static_cast<uint8_t>(key)));
            EXPECT_EQ(back.substr(0, n), text.substr(0, n));
        }
    }
}

// Profile files already written must stay readable: these bytes pin the running key and both constants.
TEST(MemFileTest, ScrambledBytesAreFixed) {
    MemFile f;
    f.writeScrambled("Noise", 5, 0x5A);
    const uint8_t expected[5] = {0x14, 0x8A, 0x19, 0x65, 0xC0};
    EXPECT_EQ(std::memcmp(f.data(), expected, 5), 0);

    MemFile plain;
    plain.writeScrambled("Noise", 5, 0);
    EXPECT_EQ(contents(plain), "Noise");

    // A single byte is just XORed with the key: 'A' ^ 0x21.
    MemFile one;
    one.writeScrambled("A", 1, 0x21);
    EXPECT_EQ(one.data()[0], 'A' ^ 0x21);
}

// Only 2 bytes follow position 1, so the 3-byte read fails before it touches the caller's buffer
// or the position.
TEST(MemFileTest, FailedScrambledReadLeavesTheBuffer) {
    MemFile f = filled("abc");
    f.seek(1, false);
    char buffer[4] = {'w', 'x', 'y', 'z'};
    EXPECT_FALSE(f.readScrambled(buffer, 3, 0x5A));
    EXPECT_EQ(std::string(buffer, 4), "wxyz");
    EXPECT_EQ(f.position(), 1);
}

// A negative target clamps to 0. With the second argument false, seeking inside the data keeps the
// size; with it true, the size is cut to the position (10).
TEST(MemFileTest, SeekClampsTruncatesAndKeepsDataWhenGrowing) {
    MemFile f = filled(std::string(20, 'a'));
    f.seek(-5, false);
    EXPECT_EQ(f.position(), 0);
    EXPECT_EQ(f.size(), 20);
    f.seek(10, false);
    EXPECT_EQ(f.size(), 20);
    f.seek(10, true);
    EXPECT_EQ(f.size(), 10);
    EXPECT_EQ(f.position(), 10);

    // Forward past the capacity from inside the data: the bytes after the position survive the
    // growth, and the gap reads as zero.
    MemFile g = filled("0123456789abcdef");
    ASSERT_EQ(g.capacity(), 16);
    g.seek(2, false);
    g.seek(40, false);
    EXPECT_EQ(g.size(), 40);
    EXPECT_GE(g.capacity(), 40);
    EXPECT_EQ(contents(g), "0123456789abcdef" + std::string(24, '\0'));
}

// The capacity counts the terminating zero, so a 51-byte field holds at most 50 characters. On
// failure the field is still zero-terminated within its capacity, and the position moves past
// every byte consumed: 51 for an overlong field, 3 when the data ends first.
TEST(MemFileTest, ReadStringStaysInsideItsField) {
    struct Case {
        std::string data;
        int64_t capacity;
        bool ok;
        std::string text; // the field up to its first zero
        int64_t position;
    };
    const Case cases[] = {
        {std::string("dev\0rest", 8), 51, true, "dev", 4},
        {std::string("\0", 1), 51, true, "", 1},
        {std::string(50, 'x') + '\0', 51, true, std::string(50, 'x'), 51},  // fills the field exactly
        {std::string(51, 'x') + '\0', 51, false, std::string(50, 'x'), 51}, // one byte too long
        {std::string(600, 'y'), 501, false, std::string(500, 'y'), 501},
        {"abc", 51, false, "abc", 3}, // data ends first
        {"", 51, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data.size() << " bytes into " << c.capacity);
        MemFile f = filled(c.data);
        f.seek(0, false);
        // Heap field of the exact size, so ASan reports any byte written past it.
        std::vector<char> field(static_cast<size_t>(c.capacity), '#');
        EXPECT_EQ(f.readString(field.data(), c.capacity), c.ok);
        EXPECT_EQ(std::string(field.data()), c.text);
        EXPECT_EQ(f.position(), c.position);
    }

    // A zero-capacity field cannot hold even the terminator, so the call fails without writing or
    // moving.
    MemFile f = filled("abc");
    f.seek(0, false);
    char untouched = '#';
    EXPECT_FALSE(f.readString(&untouched, 0));
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(f.position(), 0);
}

// The 70000 bytes take the values i * 7 cut to a byte. save returns 0 on success, and load
// replaces the older contents and rewinds to 0.
TEST(MemFileTest, SaveAndLoadRoundTrip) {
    TempFolder folder;
    const fs::path path = folder.path() / "profile.dnp";
    std::string bytes(70000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    EXPECT_EQ(filled(bytes).save(path), 0);

    MemFile f = filled("old contents");
    ASSERT_TRUE(f.load(path));
    EXPECT_EQ(f.position(), 0);
    EXPECT_EQ(contents(f), bytes);

    // An empty file both ways.
    const fs::path empty = folder.path() / "empty.nfp";
    EXPECT_EQ(MemFile().save(empty), 0);
    ASSERT_TRUE(fs::exists(empty));
    EXPECT_EQ(fs::file_size(empty), 0u);
    ASSERT_TRUE(f.load(empty));
    EXPECT_EQ(f.size(), 0);
    EXPECT_EQ(f.position(), 0);
}

// Return code 1 means the file could not be opened because its folder is missing; 2 means the
// write failed.
TEST(MemFileTest, SaveReportsOpenAndWriteFailures) {
    TempFolder folder;
    MemFile f = filled("payload");
    EXPECT_EQ(f.save(folder.path() / "missing" / "x.dnp"), 1);
    // /dev/full opens, takes the buffered write and fails with ENOSPC at the flush.
    ASSERT_TRUE(fs::exists("/dev/full"));
    EXPECT_EQ(f.save("/dev/full"), 2);
}

// Each path is refused and the buffer's contents are kept: a folder, a missing file, two character
// devices, a FIFO with no writer, and a file of 2^31 bytes, one past the largest signed 32-bit
// length.
TEST(MemFileTest, LoadRefusesAnythingButABoundedRegularFile) {
    TempFolder folder;
    const fs::path fifo = folder.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Larger than a signed 32-bit length; sparse, so it costs no disk space.
    const fs::path huge = folder.path() / "huge.dnp";
    folder.file("huge.dnp");
    fs::resize_file(huge, uint64_t{1} << 31);

    for (const fs::path& path : {folder.path(), folder.path() / "missing.dnp", fs::path("/dev/zero"),
                                 fs::path("/dev/null"), fifo, huge}) {
        SCOPED_TRACE(path);
        MemFile f = filled("keep");
        EXPECT_FALSE(f.load(path));
        EXPECT_EQ(contents(f), "keep");
    }
}

// Both functions swap in place and return the number of elements they handled.
TEST(MemFileTest, SwapBytes) {
    uint32_t words[2] = {0x11223344u, 0xA1B2C3D4u};
    EXPECT_EQ(SwapBytes32(words, 2), 2);
    EXPECT_EQ(words[0], 0x44332211u);
    EXPECT_EQ(words[1], 0xD4C3B2A1u);

    // Unaligned 8-byte elements.
    unsigned char raw[17] = {};
    const uint64_t value = 0x0102030405060708u;
    std::memcpy(raw + 1, &value, 8);
    std::memcpy(raw + 9, &value, 8);
    EXPECT_EQ(SwapBytes64(raw + 1, 2), 2);
    uint64_t back[2];
    std::memcpy(back, raw + 1, 16);
    EXPECT_EQ(back[0], 0x0807060504030201u);
    EXPECT_EQ(back[1], 0x0807060504030201u);

    for (int64_t count : {int64_t{0}, int64_t{-3}}) {
        EXPECT_EQ(SwapBytes32(words, count), 0);
        EXPECT_EQ(SwapBytes64(words, count), 0);
    }
    EXPECT_EQ(words[0], 0x44332211u);
}

// The last dot anywhere in the string counts, even one before a slash, so "/a.b/c" gives "b/c".
TEST(MemFileTest, FileExtensionIsTheTextAfterTheLastDot) {
    const char* const cases[][2] = {
        {"/a.b/c", "b/c"}, {"/profiles/canon.dnp", "dnp"},
        {"name", ""},      {"archive.tar.gz", "gz"},
        {"trailing.", ""}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(FileExtension(c[0]), c[1]) << c[0];

    const char* noDot = "folder/name";
    EXPECT_EQ(FileExtension(noDot), noDot + std::strlen(noDot)); // the terminating zero itself
    const fs::path path = "/x/preset.nfp";
    EXPECT_STREQ(FileExtension(path), "nfp");
}

// Matching ignores case. * matches any run, including an empty one, and ? matches exactly one
// character. An empty mask matches everything. "*.dnp" needs a literal ".dnp" at the end, so "dnp"
// fails, and "*a*a.dnp" against "aaa.dnp" needs the first * to give back characters.
TEST(MemFileTest, FileMasks) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    const Case cases[] = {
        {"a.dnp", "*.dnp", true},      {"A.DNP", "*.dnp", true},   {"a.dnp.bak", "*.dnp", false},
        {"dnp", "*.dnp", false},       {"noext", "*.*", true},     {"anything", "", true},
        {"x.nfp", "?.nfp", true},      {"xy.nfp", "?.nfp", false}, {"Canon 5D.dnp", "can*5?.DNP", true},
        {"aaa.dnp", "*a*a.dnp", true}, {"ab", "a*b*c", false},     {"abc", "a**", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.matches) << c.name << " " << c.mask;
}

// Results are appended, so "kept" stays first. Each subfolder's files come before the folder's
// own, with subfolders and files each in byte order of their names ('.' before 'A' before 'b').
// folder.dnp is descended into, not listed. Nothing under .hidden appears, although the file
// .e.dnp does.
TEST(MemFileTest, CollectFilesListsSubfoldersFirstInNameOrder) {
    TempFolder folder;
    const fs::path& root = folder.path();
    for (const char* name : {"b.dnp", "A.DNP", ".e.dnp", "c.txt", "sub/x.dnp", "sub/y.txt", "sub2/deep/d.dnp",
                             ".hidden/h.dnp", "folder.dnp/inside.dnp"})
        folder.file(name);
    // A link back to the root must not be followed (it would never end).
    fs::create_directory_symlink(root, root / "sub" / "loop");

    const std::string r = root.string();
    std::vector<fs::path> list{"kept"};
    CollectFiles(list, root, "*.dnp", true);
    const std::vector<fs::path> expected{"kept",           r + "/folder.dnp/inside.dnp",
                                         r + "/sub/x.dnp", r + "/sub2/deep/d.dnp",
                                         r + "/.e.dnp",    r + "/A.DNP",
                                         r + "/b.dnp"};
    EXPECT_EQ(list, expected);

    std::vector<fs::path> withSlash;
    // A trailing slash on the root gives the same paths without a doubled separator.
    CollectFiles(withSlash, r + "/", "*.dnp", true);
    EXPECT_EQ(withSlash, std::vector<fs::path>(expected.begin() + 1, expected.end()));

    std::vector<fs::path> flat;
    // Non-recursive with an empty mask, both files in sub are listed, but neither the loop link
    // nor anything behind it.
    CollectFiles(flat, root / "sub", "", false);
    EXPECT_EQ(flat, (std::vector<fs::path>{r + "/sub/x.dnp", r + "/sub/y.txt"}));

    std::vector<fs::path> missing{"kept"};
    CollectFiles(missing, root / "nowhere", "*.*", true);
    CollectFiles(missing, root / "nowhere", "*.*", false);
    EXPECT_EQ(missing, std::vector<fs::path>{"kept"});
}

} // namespace
