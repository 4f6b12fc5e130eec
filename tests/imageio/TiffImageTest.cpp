// TIFF image data: the PackBits and uncompressed codecs, strip reading (restarts, separate planes, bit
// order, byte order, bad byte counts), strips and tiles written and read back, sizes that do not fit
// 32 bits, and the raw-data and sound operations of a directory.
#include "imageio/tiff/TiffImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HostileImageFiles.h"
#include "TiffStripFiles.h"
#include "TiffTestSupport.h"
#include "imageio/tiff/TiffCodec.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffImageFile.h"

namespace {

using tifftest::Builder;
using tifftest::Bytes;
using tifftest::raised;
using tifftest::stripFile;
using tifftest::StripLayout;

using U32 = TiffTagEntryT<unsigned int>;
using U32List = TiffTagEntryT<std::vector<unsigned int>>;
using U16 = TiffTagEntryT<unsigned short>;

// A structure opened over its own copy of the bytes ("c": strips stay as built), closed at the end.
struct Opened {
    explicit Opened(Bytes data, const char* mode = "rc") : bytes(std::move(data)) {
        file.openMemory(bytes.data(), static_cast<int32_t>(bytes.size()), mode);
    }
    ~Opened() {
        try {
            file.close();
        } catch (const TiffError&) {
        }
    }
    TiffStripImage* strips() const { return dynamic_cast<TiffStripImage*>(file.directory(0)->image()); }

    Bytes bytes;
    TiffImageFile file;
};

Bytes readRow(TiffStripImage& image, uint32_t row, uint16_t sample = 0) {
    Bytes out(static_cast<size_t>(image.scanlineSize()), 0xEE);
    EXPECT_EQ(image.readScanline(out.data(), row, sample), 1) << "row " << row;
    return out;
}

// What the PackBits encoder makes of the bytes, in one raw buffer large enough not to flush.
Bytes packBits(const Bytes& data) {
    TiffCodecPackBits codec;
    Bytes raw(2 * data.size() + 16);
    codec.useRaw(raw.data(), static_cast<int32_t>(raw.size()));
    EXPECT_EQ(codec.encodeRow(data.data(), static_cast<int32_t>(data.size()), 0), 1);
    raw.resize(static_cast<size_t>(codec.rawCount));
    return raw;
}

Bytes unpackBits(Bytes raw, size_t size) {
    TiffCodecPackBits codec;
    codec.useRaw(raw.data(), static_cast<int32_t>(raw.size()));
    codec.rawCount = static_cast<int32_t>(raw.size());
    Bytes out(size);
    EXPECT_EQ(codec.decodeRow(out.data(), static_cast<int32_t>(size), 0), 1);
    return out;
}

// Runs of every length around the 128-byte limits, between literals of random bytes.
Bytes runsAndLiterals(std::mt19937& random, size_t size) {
    Bytes data;
    while (data.size() < size) {
        const int length = std::uniform_int_distribution<int>(1, 260)(random);
        if (random() % 2) {
            data.insert(data.end(), static_cast<size_t>(length), static_cast<uint8_t>(random()));
        } else {
            for (int i = 0; i < length; ++i)
                data.push_back(static_cast<uint8_t>(random() % 4)); // short runs too
        }
    }
    data.resize(size);
    return data;
}

TEST(TiffCodec, PackBitsEncodesAndDecodesTheClassicVectors) {
    struct Case {
        const char* name;
        Bytes data;
        Bytes packed;
    };
    const Case cases[] = {
        {"130 equal bytes", Bytes(130, 0xAA), {0x81, 0xAA, 0xFF, 0xAA}},
        {"a literal", {1, 2, 3}, {2, 1, 2, 3}},
        {"a two-byte run inside a literal joins it", {1, 2, 2, 3}, {3, 1, 2, 2, 3}},
        {"129 equal bytes end in a literal", Bytes(129, 7), {0x81, 7, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(packBits(c.data), c.packed);
        EXPECT_EQ(unpackBits(c.packed, c.data.size()), c.data);
    }
    // -128 is no operation; a run or literal longer than the output wanted is cut at its end.
    EXPECT_EQ(unpackBits({0x80, 0x01, 7, 8, 0x80}, 2), (Bytes{7, 8}));
    EXPECT_EQ(unpackBits({0xFD, 9}, 2), (Bytes{9, 9}));
    EXPECT_EQ(unpackBits({0x03, 1, 2, 3, 4}, 3), (Bytes{1, 2, 3}));

    std::mt19937 random(17);
    for (int trial = 0; trial < 40; ++trial) {
        const Bytes data = runsAndLiterals(random, 1 + random() % 2000);
        EXPECT_EQ(unpackBits(packBits(data), data.size()), data) << "trial " << trial;
    }
}

TEST(TiffCodec, DecodersThatRunOutOfDataNameTheRow) {
    struct Case {
        const char* name;
        uint16_t compression;
        Bytes strip;
        uint32_t badRow;
        const char* message;
    };
    const Case cases[] = {
        {"literal cut short", 32773, {0x03, 1, 2}, 0, "PackBitsDecode: Not enough data for scanline 0"},
        {"run without its byte",
         32773,
         {0x03, 1, 2, 3, 4, 0xFD},
         1,
         "PackBitsDecode: Not enough data for scanline 1"},
        {"data end inside a row",
         32773,
         {0x03, 1, 2, 3, 4, 0x01, 5, 6},
         1,
         "PackBitsDecode: Not enough data for scanline 1"},
        {"uncompressed strip too short",
         1,
         {1, 2, 3, 4, 5, 6},
         1,
         "DumpModeDecode: Not enough data for scanline 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StripLayout layout;
        layout.compression = c.compression;
        layout.strips = {c.strip};
        Opened opened(stripFile(layout));
        TiffStripImage* image = opened.strips();
        ASSERT_NE(image, nullptr);
        Bytes row(4);
        if (c.badRow > 0) {
            EXPECT_EQ(image->readScanline(row.data(), 0, 0), 1);
        }
        const TiffError e = raised([&] { image->readScanline(row.data(), c.badRow, 0); });
        EXPECT_EQ(e.code(), 1);
        EXPECT_STREQ(e.what(), c.message);
    }
}

TEST(TiffCodec, DefaultStripAndTileSizes) {
    TiffDirectory dir(nullptr, 0, 0);
    dir.addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 1000));
    dir.addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, 8));
    dir.addTag(U16(kTiffTagSamplesPerPixel, kTiffShort, 1, 3));
    TiffCodecNone codec;
    ASSERT_EQ(codec.init(&dir, nullptr, nullptr), 1);
    EXPECT_EQ(codec.defaultStripSize(0), 2u); // 8192 / 3000
    EXPECT_EQ(codec.defaultStripSize(-5), 2u);
    EXPECT_EQ(codec.defaultStripSize(7), 7u);
    dir.addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 10000));
    EXPECT_EQ(codec.defaultStripSize(0), 1u); // never below one row

    struct Tile {
        int32_t width, length, wantWidth, wantLength;
    };
    for (const Tile t : {Tile{0, 100, 256, 112}, Tile{-3, 16, 256, 16}, Tile{17, 1, 32, 16}}) {
        int32_t w = t.width, l = t.length;
        codec.defaultTileSize(w, l);
        EXPECT_EQ(w, t.wantWidth);
        EXPECT_EQ(l, t.wantLength);
    }
}

TEST(TiffStripImage, RowsAreReadForwardBackwardAndByPlane) {
    // PackBits, one strip (RowsPerStrip beyond ImageLength): row r holds r, r+1, r+2, r+3.
    StripLayout packed;
    packed.compression = 32773;
    packed.length = 12;
    packed.rowsPerStrip = 100;
    Bytes strip;
    for (uint8_t r = 0; r < 12; ++r)
        strip.insert(strip.end(), {3, r, uint8_t(r + 1), uint8_t(r + 2), uint8_t(r + 3)});
    packed.strips = {strip};
    {
        Opened opened(stripFile(packed));
        TiffStripImage* image = opened.strips();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->numberOfStrips(), 1u);
        for (uint8_t r = 0; r <= 10; ++r) EXPECT_EQ(readRow(*image, r)[0], r);
        // Backwards: decoding starts again at the strip's first row.
        EXPECT_EQ(readRow(*image, 0), (Bytes{0, 1, 2, 3}));
        EXPECT_EQ(readRow(*image, 1)[0], 1);
        // Forwards past rows not decoded: PackBits cannot skip.
        Bytes row(4);
        const TiffError e = raised([&] { image->readScanline(row.data(), 5, 0); });
        EXPECT_STREQ(e.what(), "Compression algorithm does not support random access");
        EXPECT_STREQ(raised([&] { image->readScanline(row.data(), 12, 0); }).what(),
                     "12: Row out of range, max 12");
    }

    // Uncompressed, separate planes: 10 rows of 3 samples, 4 rows a strip, so 3 strips a plane. Strip s
    // holds bytes 16 s + row in strip.
    StripLayout planes;
    planes.width = 1;
    planes.length = 10;
    planes.samples = 3;
    planes.planar = 2;
    planes.rowsPerStrip = 4;
    for (uint8_t s = 0; s < 9; ++s) {
        Bytes bytes;
        for (uint8_t r = 0; r < (s % 3 == 2 ? 2 : 4); ++r) bytes.push_back(uint8_t(16 * s + r));
        planes.strips.push_back(bytes);
    }
    Opened opened(stripFile(planes));
    TiffStripImage* image = opened.strips();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->totalStrips, 9u);
    EXPECT_EQ(image->stripsPerPlane, 3u);
    EXPECT_EQ(image->computeStrip(5, 1), 4u); // 5 / 4 + 3
    EXPECT_EQ(image->computeStrip(9, 2), 8u);
    for (uint16_t sample = 0; sample < 3; ++sample)
        for (uint32_t r = 0; r < 10; r += 3) // uncompressed rows may be skipped
            EXPECT_EQ(readRow(*image, r, sample)[0], 16 * (r / 4 + 3 * sample) + r % 4) << r << "/" << sample;
    EXPECT_STREQ(raised([&] { image->computeStrip(0, 3); }).what(), "3, Sample out of range, max 3");
}

TEST(TiffStripImage, BitAndByteOrdersComeOutAsTheProcessorReadsThem) {
    // FillOrder 2 holds each byte's bits least significant first.
    StripLayout reversed;
    reversed.fillOrder = 2;
    reversed.length = 1;
    reversed.strips = {{0x01, 0x03, 0xF0, 0x5A}};
    {
        Opened opened(stripFile(reversed));
        ASSERT_NE(opened.strips(), nullptr);
        EXPECT_EQ(readRow(*opened.strips(), 0), (Bytes{0x80, 0xC0, 0x0F, 0x5A}));
    }
    // An "MM" structure's 16-bit and 32-bit samples arrive in host order; bytes are left alone.
    struct Case {
        uint16_t bits;
        Bytes stored;
        std::vector<uint32_t> values;
    };
    const Case cases[] = {
        {8, {0x01, 0x02}, {0x01, 0x02}},
        {16, {0x01, 0x02, 0xA0, 0xB0}, {0x0102, 0xA0B0}},
        {32, {0x01, 0x02, 0x03, 0x04, 0xFF, 0x00, 0x00, 0x01}, {0x01020304, 0xFF000001}},
    };
    for (const Case& c : cases) {
        for (const bool big : {true, false}) {
            SCOPED_TRACE(std::to_string(c.bits) + (big ? " MM" : " II"));
            StripLayout layout;
            layout.big = big;
            layout.bits = c.bits;
            layout.width = 2;
            layout.length = 1;
            Bytes stored = c.stored;
            if (!big) // the same numbers stored little-endian
                for (size_t i = 0; i < stored.size(); i += c.bits / 8)
                    std::reverse(stored.begin() + long(i), stored.begin() + long(i + c.bits / 8));
            layout.strips = {stored};
            Opened opened(stripFile(layout));
            ASSERT_NE(opened.strips(), nullptr);
            const Bytes row = readRow(*opened.strips(), 0);
            for (size_t i = 0; i < c.values.size(); ++i) {
                uint32_t v = 0;
                if (c.bits == 8) v = row[i];
                if (c.bits == 16) v = reinterpret_cast<const uint16_t*>(row.data())[i];
                if (c.bits == 32) v = reinterpret_cast<const uint32_t*>(row.data())[i];
                EXPECT_EQ(v, c.values[i]);
            }
        }
    }
}

TEST(TiffStripImage, ByteCountsAndOffsetsOutsideTheDataAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint32_t> counts;
        std::vector<uint32_t> offsets;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"a count of 0", {0}, {}, 1004, "0: Invalid strip byte count, strip 0"},
        {"a count larger than the structure",
         {0x7FFFFFF0},
         {},
         1004,
         "2147483632: Invalid strip byte count, strip 0"},
        {"a count of all ones", {0xFFFFFFFF}, {}, 1004, "4294967295: Invalid strip byte count, strip 0"},
        {"an offset past the end", {8}, {5000}, 4002, nullptr},
        {"data running past the end", {8}, {114}, 4002, nullptr}, // the structure holds 118 bytes
        {"a count beyond the rows' bytes, running past the end", {16}, {110}, 4002, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StripLayout layout;
        layout.strips = {Bytes(8, 1)};
        layout.byteCounts = c.counts;
        layout.offsets = c.offsets;
        Opened opened(stripFile(layout));
        ASSERT_NE(opened.strips(), nullptr);
        Bytes row(4);
        const TiffError e = raised([&] { opened.strips()->readScanline(row.data(), 0, 0); });
        EXPECT_EQ(e.code(), c.code);
        if (c.message) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(opened.strips()->currentStrip, -1);
    }
}

// A strip's bytes are read as far as its rows can decode from, and no further: a writer's slack after
// the rows is left unread, while PackBits at its dearest is read whole (one-byte literals, and rows that
// each end in a 128-byte literal of which the row takes one byte). The rows are wide enough for their
// strip to be read alone rather than through the read-ahead window.
TEST(TiffStripImage, StripsAreReadAsFarAsTheCostliestCodingOfTheirRowsReaches) {
    constexpr uint32_t kWidth = 20000;
    Bytes row0(kWidth), row1(kWidth);
    for (uint32_t i = 0; i < kWidth; ++i) {
        row0[i] = uint8_t(i % 251);
        row1[i] = uint8_t(i % 241 + 7);
    }
    auto joined = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    auto literals = [](const Bytes& row) {
        Bytes out;
        for (const uint8_t v : row) out.insert(out.end(), {0, v});
        return out;
    };
    auto cutLiteral = [&](const Bytes& row) {
        Bytes out = literals(Bytes(row.begin(), row.end() - 1));
        out.insert(out.end(), {127, row.back()});
        out.insert(out.end(), 127, 0xEE);
        return out;
    };
    struct Case {
        const char* name;
        uint16_t compression;
        Bytes strip;
        uint64_t read;
    };
    const Case cases[] = {
        {"uncompressed, 100 bytes of slack", 1, joined(joined(row0, row1), Bytes(100, 0xEE)), 2 * kWidth},
        {"PackBits, one-byte literals", 32773, joined(literals(row0), literals(row1)), 4 * kWidth},
        {"PackBits, rows ending in a cut literal", 32773, joined(cutLiteral(row0), cutLiteral(row1)),
         4 * kWidth + 254},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StripLayout layout;
        layout.width = kWidth;
        layout.compression = c.compression;
        layout.strips = {c.strip};
        Opened opened(stripFile(layout));
        ASSERT_NE(opened.strips(), nullptr);
        const tifftest::CountingIO* counted = tifftest::countReads(opened.file);
        EXPECT_EQ(readRow(*opened.strips(), 0), row0);
        EXPECT_EQ(readRow(*opened.strips(), 1), row1);
        EXPECT_EQ(counted->bytesRead, c.read);
    }
}

// Strips and tiles that all start at the file's first byte and each claim the whole file: each is read
// only as far as its rows can decode from, so reading them all costs what they decode to, not their
// number times the file. The filler makes the file larger than that, as image data would.
TEST(TiffImage, PiecesClaimingTheWholeFileCostWhatTheirRowsDecodeTo) {
    constexpr uint32_t kFiller = 8192;
    struct Case {
        const char* name;
        uint16_t compression;
        bool tiled;
        uint32_t pieces;
    };
    const Case cases[] = {
        {"uncompressed strips of one row", 1, false, 128},
        {"PackBits strips of one row (135 bytes a row at most)", 32773, false, 64},
        {"uncompressed 16 x 16 tiles", 1, true, 16},
        {"PackBits 16 x 16 tiles (2544 bytes a tile at most)", 32773, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = hostile::tiffPiecesOfWholeFile(c.pieces, c.compression, c.tiled, kFiller);
        Opened opened(file);
        const tifftest::CountingIO* counted = tifftest::countReads(opened.file);
        std::vector<Bytes> decoded;
        if (c.tiled) {
            auto* tiles = dynamic_cast<TiffTileImage*>(opened.file.directory(0)->image());
            ASSERT_NE(tiles, nullptr);
            for (uint32_t t = 0; t < c.pieces; ++t) {
                Bytes tile(256);
                EXPECT_EQ(tiles->readEncodedTile(t, tile.data(), 0), 256);
                decoded.push_back(tile);
            }
        } else {
            ASSERT_NE(opened.strips(), nullptr);
            for (uint32_t r = 0; r < c.pieces; ++r) decoded.push_back(readRow(*opened.strips(), r));
        }
        // Every piece decodes from the same bytes; uncompressed ones are the file's first bytes.
        const Bytes first =
            c.compression == 1 ? Bytes(file.begin(), file.begin() + long(decoded[0].size())) : decoded[0];
        for (const Bytes& piece : decoded) EXPECT_EQ(piece, first);
        EXPECT_LE(counted->bytesRead, 2 * file.size());
    }
}

// A piece whose byte count runs past the end of the stream is refused as a short read, even where the
// bytes its rows are read from are all there.
TEST(TiffImage, PiecesRunningPastTheEndAreRefusedAsShortReads) {
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "a tile" : "a strip");
        Opened opened(hostile::tiffPiecesOfWholeFile(1, 1, tiled, 1024, 1));
        Bytes piece(256);
        const TiffError e = raised([&] {
            if (tiled) {
                auto* tiles = dynamic_cast<TiffTileImage*>(opened.file.directory(0)->image());
                ASSERT_NE(tiles, nullptr);
                tiles->readEncodedTile(0, piece.data(), 0);
            } else {
                ASSERT_NE(opened.strips(), nullptr);
                opened.strips()->readScanline(piece.data(), 0, 0);
            }
        });
        EXPECT_EQ(e.code(), kTiffErrRead);
    }
}

// Small strips come through a read-ahead window of aligned blocks: neighbouring strips, in either
// direction, cost a seek and a read a block, where each alone took a seek, a read and two size
// queries. Strips in no useful order cost no more calls than alone, and at most the file once more in
// bytes than they need.
TEST(TiffStripImage, SmallStripsAreReadThroughAWindow) {
    constexpr uint32_t kShared = 4096; // 8 KB of table: one block
    auto table = [](const std::function<uint32_t(uint32_t)>& value) {
        std::vector<uint16_t> v(kShared);
        for (uint32_t i = 0; i < kShared; ++i) v[i] = static_cast<uint16_t>(value(i));
        return v;
    };
    // 1024 strips of 1 KB, each named in the order given: 16 blocks.
    constexpr uint32_t kSpread = 1024;
    auto spread = [](bool shuffled) {
        StripLayout layout;
        layout.width = 1;
        layout.length = kSpread;
        layout.rowsPerStrip = 1;
        for (uint32_t i = 0; i < kSpread; ++i) layout.strips.push_back(Bytes(1024, uint8_t(i)));
        const Bytes plain = stripFile(layout);
        const uint32_t dataAt = static_cast<uint32_t>(plain.size()) - kSpread * 1024;
        std::vector<uint32_t> order(kSpread);
        for (uint32_t i = 0; i < kSpread; ++i) order[i] = i;
        if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(5));
        for (const uint32_t i : order) layout.offsets.push_back(dataAt + 1024 * i);
        return std::make_pair(stripFile(layout), order);
    };
    struct Case {
        const char* name;
        Bytes file;
        std::vector<uint32_t> values; // what each row reads
        uint64_t calls;
    };
    std::vector<Case> cases;
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::function<uint32_t(uint32_t)>>>{
             {"one shared table, every entry 4000", [](uint32_t) { return 4000u; }},
             {"one shared table counting up", [](uint32_t i) { return 2048 + i / 2; }},
             {"one shared table counting down", [](uint32_t i) { return 4095 - i / 2; }},
         }) {
        const std::vector<uint16_t> values = table(value);
        Bytes file = hostile::tiffStripsSharingOneTable(values, 0);
        std::vector<uint32_t> read;
        for (const uint16_t v : values) read.push_back(file[v]);
        cases.push_back({name, std::move(file), read, 2});
    }
    for (const bool shuffled : {false, true}) {
        auto [file, order] = spread(shuffled);
        cases.push_back({shuffled ? "1 KB strips shuffled" : "1 KB strips in order", std::move(file), order,
                         shuffled ? 2u * kSpread : 2u * 17});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened(c.file);
        ASSERT_NE(opened.strips(), nullptr);
        const tifftest::CountingIO* counted = tifftest::countReads(opened.file);
        for (uint32_t row = 0; row < c.values.size(); ++row)
            ASSERT_EQ(readRow(*opened.strips(), row), Bytes{uint8_t(c.values[row])}) << "row " << row;
        EXPECT_LE(counted->calls, c.calls);
        EXPECT_LE(counted->bytesRead, c.values.size() + c.file.size());
    }
}

TEST(TiffStripImage, SizesThatDoNotFit32BitsAreRefused) {
    // 2^27 pixels of four 32-bit samples: a 32-bit row size wraps to 0.
    TiffDirectory dir(nullptr, 0, 0);
    dir.addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 1u << 27));
    dir.addTag(U32(kTiffTagImageLength, kTiffLong, 1, 1));
    dir.addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, 32));
    dir.addTag(U16(kTiffTagSamplesPerPixel, kTiffShort, 1, 4));
    ASSERT_EQ(dir.scanlineSize(), 0u) << "the fixture no longer shows the wrap";
    Bytes memory(64);
    TiffImageFile file;
    file.openMemory(memory.data(), static_cast<int32_t>(memory.size()), "w");
    TiffDirectory* main = file.appendDirectory();
    main->copyTags(dir);
    EXPECT_EQ(raised([&] { main->image(); }).code(), 1);

    // A RowsPerStrip of 0 describes no strips.
    main->addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 4));
    main->addTag(U32(kTiffTagRowsPerStrip, kTiffLong, 1, 0));
    EXPECT_STREQ(raised([&] { main->image(); }).what(), "RowsPerStrip of 0 describes no strips");
    main->addTag(U32(kTiffTagRowsPerStrip, kTiffLong, 1, 1));
    main->addTag(U16(kTiffTagCompression, kTiffShort, 1, 5));
    EXPECT_EQ(main->image(), nullptr); // an unsupported codec: no image, and no error
    for (uint16_t i = 0; i < file.directoryCount(); ++i) delete file.directory(i);
}

// Strips written by writeScanline (random rows, a raw buffer small enough to flush in the middle of
// literals) read back row by row, in both byte orders and with both codecs.
TEST(TiffStripImage, ScanlinesWrittenReadBack) {
    std::mt19937 random(3);
    for (const uint16_t compression : {uint16_t{1}, uint16_t{32773}}) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::to_string(compression) + (big ? " MM" : " II"));
            const uint32_t width = 1 + random() % 300, length = 1 + random() % 20;
            std::vector<Bytes> rows;
            for (uint32_t r = 0; r < length; ++r) rows.push_back(runsAndLiterals(random, 2 * width));
            const Bytes bytes = tifftest::writeStructure(
                [&](TiffImageFile& f) {
                    TiffDirectory* d = f.appendDirectory();
                    d->addTag(U32(kTiffTagImageWidth, kTiffLong, 1, width));
                    d->addTag(U32(kTiffTagImageLength, kTiffLong, 1, length));
                    d->addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, 16));
                    d->addTag(U16(kTiffTagCompression, kTiffShort, 1, compression));
                    d->addTag(U16(kTiffTagPhotometric, kTiffShort, 1, 1));
                    d->addTag(U32(kTiffTagRowsPerStrip, kTiffLong, 1, 7));
                    d->addTag(U16(kTiffTagPlanarConfig, kTiffShort, 1, 1));
                    auto* image = dynamic_cast<TiffStripImage*>(d->image());
                    ASSERT_NE(image, nullptr);
                    image->writeBufferSetup(nullptr, 140);
                    for (uint32_t r = 0; r < length; ++r)
                        EXPECT_EQ(image->writeScanline(rows[r].data(), r), 1);
                    image->finishWriting();
                },
                big);
            Opened opened(bytes);
            ASSERT_NE(opened.strips(), nullptr);
            EXPECT_EQ(opened.strips()->isByteSwapped(), big);
            for (uint32_t r = 0; r < length; ++r) EXPECT_EQ(readRow(*opened.strips(), r), rows[r]) << r;
        }
    }
}

// Whole strips and tiles, encoded and raw, written and read back.
TEST(TiffStripImage, EncodedStripsAndTilesReadBack) {
    for (const uint16_t compression : {uint16_t{1}, uint16_t{32773}}) {
        SCOPED_TRACE(compression);
        // 7 rows of 5 bytes, 3 rows a strip: strips of 15, 15 and 5 bytes.
        Bytes pixels(35);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i / 4);
        const Bytes strips = tifftest::writeStructure(
            [&](TiffImageFile& f) {
                TiffDirectory* d = f.appendDirectory();
                d->addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 5));
                d->addTag(U32(kTiffTagImageLength, kTiffLong, 1, 7));
                d->addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, 8));
                d->addTag(U16(kTiffTagCompression, kTiffShort, 1, compression));
                d->addTag(U32(kTiffTagRowsPerStrip, kTiffLong, 1, 3));
                d->addTag(U16(kTiffTagPlanarConfig, kTiffShort, 1, 1));
                auto* image = dynamic_cast<TiffStripImage*>(d->image());
                ASSERT_NE(image, nullptr);
                EXPECT_EQ(image->writeEncodedStrip(2, pixels.data() + 30, 5), 5); // any order
                EXPECT_EQ(image->writeEncodedStrip(0, pixels.data(), 15), 15);
                EXPECT_EQ(image->writeEncodedStrip(1, pixels.data() + 15, 15), 15);
                image->finishWriting();
            },
            false);
        Opened opened(strips);
        TiffStripImage* image = opened.strips();
        ASSERT_NE(image, nullptr);
        Bytes back(15);
        EXPECT_EQ(image->readEncodedStrip(2, back.data(), 0), 5);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + 5), Bytes(pixels.begin() + 30, pixels.end()));
        EXPECT_EQ(image->readEncodedStrip(1, back.data(), 0), 15);
        EXPECT_EQ(back, Bytes(pixels.begin() + 15, pixels.begin() + 30));
        EXPECT_EQ(readRow(*image, 3), Bytes(pixels.begin() + 15, pixels.begin() + 20)); // after a whole strip
        const int32_t raw = image->readRawStrip(0, back.data(), -1);
        EXPECT_EQ(raw, static_cast<int32_t>(image->pieceByteCount(0)));
        if (compression == 1) {
            EXPECT_EQ(back, Bytes(pixels.begin(), pixels.begin() + 15));
        }
        EXPECT_STREQ(raised([&] { image->readEncodedStrip(3, back.data(), 0); }).what(),
                     "3: Strip out of range, max 3");

        // 20 x 10 pixels in 16 x 16 tiles: two tiles across.
        const Bytes tiles = tifftest::writeStructure(
            [&](TiffImageFile& f) {
                TiffDirectory* d = f.appendDirectory();
                d->addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 20));
                d->addTag(U32(kTiffTagImageLength, kTiffLong, 1, 10));
                d->addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, 8));
                d->addTag(U16(kTiffTagCompression, kTiffShort, 1, compression));
                d->addTag(U32(kTiffTagTileWidth, kTiffLong, 1, 16));
                d->addTag(U32(kTiffTagTileLength, kTiffLong, 1, 16));
                d->addTag(U16(kTiffTagPlanarConfig, kTiffShort, 1, 1));
                auto* image = dynamic_cast<TiffTileImage*>(d->image());
                ASSERT_NE(image, nullptr);
                for (uint32_t t = 0; t < 2; ++t)
                    EXPECT_EQ(image->writeEncodedTile(t, Bytes(256, uint8_t(t + 5)).data(), -1), 256);
                EXPECT_EQ(raised([&] { image->writeEncodedTile(2, pixels.data(), 1); }).code(), 1);
                image->finishWriting();
            },
            true);
        Opened tiled(tiles);
        auto* tileImage = dynamic_cast<TiffTileImage*>(tiled.file.directory(0)->image());
        ASSERT_NE(tileImage, nullptr);
        EXPECT_EQ(tileImage->computeTile(17, 3, 0, 0), 1u);
        Bytes tile(256);
        for (uint32_t t = 0; t < 2; ++t) {
            EXPECT_EQ(tileImage->readEncodedTile(t, tile.data(), 0), 256);
            EXPECT_EQ(tile, Bytes(256, uint8_t(t + 5)));
        }
        EXPECT_EQ(raised([&] { tileImage->readRawTile(2, tile.data(), -1); }).code(), 1);
    }
}

// A sound sub-directory whose two chunks (100 bytes at 1000, 50 at 2000) are listed by tags 259 and 260.
Bytes soundStructure() {
    Builder b(false);
    b.header(8);
    b.u16(1);
    b.entry(kTiffTagSoundIFD, kTiffLong, 1, 26);
    b.u32(0);
    b.u16(2); // the sound directory at 26; its lists follow it at 56 and 64
    b.entry(259, kTiffLong, 2, 56);
    b.entry(260, kTiffLong, 2, 64);
    b.u32(0);
    for (uint32_t v : {100u, 50u, 1000u, 2000u}) b.u32(v);
    b.bytes.resize(2050);
    for (int i = 0; i < 100; ++i) b.bytes[size_t(1000 + i)] = uint8_t(i);
    for (int i = 0; i < 50; ++i) b.bytes[size_t(2000 + i)] = uint8_t(200 + i);
    return b.bytes;
}

TEST(TiffDirectorySound, ChunksReadInOrderAndWrittenBlocksAreRecorded) {
    Opened opened(soundStructure(), "r");
    TiffDirectory* main = opened.file.directory(0);
    TiffDirectory* sound = main->subDirectory(kTiffTagSoundIFD, 0);
    ASSERT_NE(sound, nullptr);
    const TiffError e = raised([&] { main->soundSize(); });
    EXPECT_EQ(e.code(), 1);
    EXPECT_STREQ(e.what(), "Current IFD is not a sound IFD");
    EXPECT_EQ(sound->soundSize(), 150u);

    Bytes audio(150);
    opened.file.stream()->seek(123, kTiffSeekSet);
    EXPECT_EQ(sound->readSound(audio.data(), 150), 150);
    EXPECT_EQ(opened.file.stream()->seek(0, kTiffSeekCur), 123u) << "the stream is left where it was";
    for (int i = 0; i < 150; ++i) EXPECT_EQ(audio[size_t(i)], i < 100 ? i : 100 + i) << i;
    EXPECT_STREQ(raised([&] { sound->readSound(audio.data(), 149); }).what(),
                 "Buffer size 149 is not enough for audio size 150");
    EXPECT_EQ(raised([&] { sound->readAt(audio.data(), 2040, 20); }).code(),
              4002); // not inside the structure

    // Written right after the header of a new structure: at offset 8.
    const Bytes sixteen = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes written = tifftest::writeStructure(
        [&](TiffImageFile& f) {
            TiffDirectory* child = f.appendDirectory()->createSubDirectory(kTiffTagSoundIFD);
            EXPECT_EQ(child->writeSound(sixteen.data(), 0), 0);
            EXPECT_EQ(child->writeSound(sixteen.data(), 16), 16);
            EXPECT_EQ(tifftest::printed(child->findTag(259)), "{259,4,1,(16)}");
            EXPECT_EQ(tifftest::printed(child->findTag(260)), "{260,4,1,(8)}");
        },
        false);
    EXPECT_EQ(Bytes(written.begin() + 8, written.begin() + 24), sixteen);
    Opened back(written, "r");
    TiffDirectory* child = back.file.directory(0)->subDirectory(kTiffTagSoundIFD, 0);
    ASSERT_NE(child, nullptr);
    Bytes again(16);
    EXPECT_EQ(child->readSound(again.data(), 16), 16);
    EXPECT_EQ(again, sixteen);
}

} // namespace
