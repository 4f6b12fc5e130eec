// Loading image files: kinds by extension, the status codes, file times, and the BMP reader against
// ImageMagick's own reading of the files it wrote, plus crafted files the tools would never write.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExternalTools.h"
#include "HostileImageFiles.h"
#include "ReaderTestSupport.h"
#include "imageio/ImageIO.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testtools::interleavedSamples;

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A BMP as the fields say, without judging them.
struct BmpLayout {
    int32_t width = 2;
    int32_t height = 2;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t infoBytes = 40;
    std::vector<uint32_t> palette; // 0xRRGGBB
    uint32_t colorsUsed = 0;
    int32_t ppmX = 0;
    int32_t ppmY = 0;
    std::vector<uint32_t> masks; // after a 40-byte header, else inside the header at byte 40
    int64_t dataOffset = -1;     // -1: right after headers and palette
    Bytes pixels;                // empty: zero rows for the whole picture
    uint16_t type = 0x4D42;
};

Bytes makeBmp(const BmpLayout& s) {
    Bytes info;
    put32(info, s.infoBytes);
    put32(info, static_cast<uint32_t>(s.width));
    put32(info, static_cast<uint32_t>(s.height));
    put16(info, 1);
    put16(info, s.bitCount);
    put32(info, s.compression);
    put32(info, 0);
    put32(info, static_cast<uint32_t>(s.ppmX));
    put32(info, static_cast<uint32_t>(s.ppmY));
    put32(info, s.colorsUsed);
    put32(info, 0);
    for (uint32_t m : s.masks) put32(info, m);
    if (info.size() < s.infoBytes) info.resize(s.infoBytes, 0);
    for (uint32_t c : s.palette) put32(info, c);
    Bytes pixels = s.pixels;
    if (pixels.empty()) {
        const int64_t rowBytes = (int64_t{s.width} * s.bitCount / 8 + 3) / 4 * 4;
        pixels.assign(static_cast<size_t>(rowBytes * (s.height < 0 ? -int64_t{s.height} : s.height)), 0);
    }
    const uint32_t offset =
        s.dataOffset >= 0 ? static_cast<uint32_t>(s.dataOffset) : 14 + uint32_t(info.size());
    Bytes out;
    put16(out, s.type);
    put32(out, static_cast<uint32_t>(14 + info.size() + pixels.size()));
    put32(out, 0);
    put32(out, offset);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// ImageMagick's raw dump of a file: grey or RGB bytes per pixel.
Bytes magickDump(const fs::path& file, bool grey) {
    std::string out;
    EXPECT_EQ(testtools::run("convert", {file.string(), "-depth", "8", grey ? "gray:-" : "rgb:-"}, &out), 0);
    return Bytes(out.begin(), out.end());
}

class ImageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(testtools::run("convert", {"-size", "23x17", "-seed", "5", "plasma:fractal",
                                             (dir / "source.ppm").string()}),
                  0);
    }
    // ImageMagick writes the source with these options.
    fs::path magickBmp(const std::string& name, std::vector<std::string> options, const std::string& format) {
        options.insert(options.begin(), (dir / "source.ppm").string());
        options.push_back(format + (dir / name).string());
        EXPECT_EQ(testtools::run("convert", options), 0) << name;
        return dir / name;
    }
    testtools::ScratchDir dir;
};

TEST_F(ImageFilesTest, BmpPlanesEqualImageMagicksReading) {
    const std::vector<std::string> palette = {"-type", "Palette", "-compress", "None"};
    const std::vector<std::string> grey = {"-colorspace", "Gray", "-type", "Palette", "-compress", "None"};
    const std::vector<std::string> alpha = {"-alpha", "on", "-define", "bmp3:alpha=true"};
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* format;
        uint16_t bitCount;
        bool mono;
    } cases[] = {
        {"classic24.bmp", {"-type", "TrueColor"}, "BMP3:", 24, false},
        {"classic32.BMP", alpha, "BMP3:", 32, false},
        {"classic-grey8.Bmp", grey, "BMP3:", 8, true},
        {"classic-palette8.bmp", palette, "BMP3:", 8, false},
        {"v5-24.bmp", {"-type", "TrueColor"}, "BMP:", 24, false},
        {"v5-32.bmp", {"-alpha", "on"}, "BMP:", 32, false}, // BI_BITFIELDS with the usual masks
        {"v5-grey8.bmp", grey, "BMP:", 8, true},
        {"v5-palette8.bmp", palette, "BMP:", 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = magickBmp(c.name, c.options, c.format);
        const Bytes bytes = testtools::readFileBytes(file);
        ASSERT_GT(bytes.size(), 54u);
        ASSERT_EQ(bytes[28], c.bitCount) << "the fixture is not what this case is about";

        ImageIO io;
        ImageFileStatus status;
        EXPECT_EQ(io.readFileInfo(status, file).code, kImageFileOk);
        testtools::expectHeaderOnly(io, 23, 17, c.mono, kSourceBmp);

        io.gammaKind = kGammaLinear; // left from earlier work on the image
        EXPECT_EQ(io.loadFile(status, file, false).code, kImageFileOk);
        EXPECT_EQ(io.gammaKind, kGammaAsSupplied);
        EXPECT_EQ(status.code, kImageFileOk);
        EXPECT_TRUE(io.allocated);
        EXPECT_FALSE(io.headerOnly);
        EXPECT_EQ(io.mono, c.mono);
        EXPECT_EQ(io.sourceKind, kSourceBmp);
        EXPECT_NE(io.signature, 0u);
        EXPECT_EQ(interleavedSamples(io), magickDump(file, c.mono));
    }
}

// Files ImageMagick does not write: top-down rows, short palettes, no palette at all, and files at the
// edge of the size bound.
TEST_F(ImageFilesTest, BmpTopDownRowsAndShortPalettes) {
    // The classic 24-bit file with its rows reversed and a negative height.
    const fs::path bottomUp = magickBmp("bottom-up.bmp", {"-type", "TrueColor"}, "BMP3:");
    Bytes topDown = testtools::readFileBytes(bottomUp);
    const size_t offset = get32(topDown, 10), rowBytes = (23 * 3 + 3) / 4 * 4;
    ASSERT_EQ(topDown.size(), offset + 17 * rowBytes);
    for (size_t r = 0; r < 17 / 2; ++r)
        std::swap_ranges(topDown.begin() + long(offset + r * rowBytes),
                         topDown.begin() + long(offset + (r + 1) * rowBytes),
                         topDown.begin() + long(offset + (16 - r) * rowBytes));
    const int32_t negative = -17;
    std::memcpy(&topDown[22], &negative, 4);

    BmpLayout shortGrey; // indices past the palette are black
    shortGrey.width = 5;
    shortGrey.height = 2;
    shortGrey.bitCount = 8;
    shortGrey.palette = {0x0A0A0A, 0x808080, 0xFAFAFA};
    shortGrey.colorsUsed = 3;
    shortGrey.pixels = {0, 1, 2, 200, 1, 0, 0, 0, /**/ 2, 2, 0, 0, 1, 0, 0, 0};
    BmpLayout shortColour = shortGrey;
    shortColour.palette = {0xFF0000, 0x00FF00, 0x0000FF};
    BmpLayout redOnly = shortGrey; // blue equals green in every entry: only red tells the colour
    redOnly.palette = {0x0A0A0A, 0xC04040, 0x808080};
    BmpLayout offsetBounded; // 256 entries announced, room for 2 before the pixels
    offsetBounded.width = 3;
    offsetBounded.height = 1;
    offsetBounded.bitCount = 8;
    offsetBounded.palette = {0x101010, 0x202020};
    offsetBounded.pixels = {0, 1, 2, 0};
    BmpLayout noPalette = offsetBounded; // the bytes are the grey levels
    noPalette.palette.clear();
    noPalette.pixels = {7, 100, 255, 0};
    // The size bound asks a byte of the file for each pixel: a width of 4 fills its rows without
    // padding, so the file ends right after its pixels. A 24-bit file with that many bytes is cut short
    // and keeps them. A byte less is refused (BmpRefusedHeaders).
    BmpLayout unpadded;
    unpadded.width = 4;
    unpadded.bitCount = 8;
    unpadded.palette = {0, 0xFFFFFF};
    unpadded.pixels = {0, 1, 0, 1, /**/ 1, 1, 0, 0};
    BmpLayout byteAPixel;
    byteAPixel.width = 4;
    byteAPixel.pixels = {1, 2, 3, 4, 5, 6, 7, 8};

    struct Case {
        const char* name;
        Bytes file;
        bool mono;
        Bytes samples;
    } cases[] = {
        {"top-down", topDown, false, magickDump(bottomUp, false)},
        {"short grey palette", makeBmp(shortGrey), true, {250, 250, 10, 10, 128, 10, 128, 250, 0, 128}},
        {"short colour palette", makeBmp(shortColour), false, {0, 0, 255, 0,   0, 255, 255, 0, 0,   255,
                                                               0, 0, 0,   255, 0, 255, 0,   0, 0,   255,
                                                               0, 0, 0,   255, 0, 0,   0,   0, 255, 0}},
        {"blue equals green, red differs", makeBmp(redOnly), false, {128, 128, 128, 128, 128, 128, 10,  10,
                                                                     10,  10,  10,  10,  192, 64,  64,  10,
                                                                     10,  10,  192, 64,  64,  128, 128, 128,
                                                                     0,   0,   0,   192, 64,  64}},
        {"palette bounded by the data offset", makeBmp(offsetBounded), true, {16, 32, 0}},
        {"no palette", makeBmp(noPalette), true, {7, 100, 255}},
        {"8-bit, ending right after its pixels", makeBmp(unpadded), true, {255, 255, 0, 0, 0, 255, 0, 255}},
        {"24-bit, a byte for each pixel", makeBmp(byteAPixel), false, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                       3, 2, 1, 6, 5, 4, 0, 8, 7, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "crafted.bmp";
        testtools::writeFileBytes(file, c.file);
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ(io.loadFile(status, file, false).code, kImageFileOk);
        EXPECT_EQ(io.mono, c.mono);
        EXPECT_EQ(interleavedSamples(io), c.samples);
        ASSERT_EQ(io.readFileInfo(status, file).code, kImageFileOk);
        EXPECT_EQ(io.mono, c.mono);
    }
}

TEST_F(ImageFilesTest, BmpResolutionFromPixelsPerMetre) {
    struct Case {
        int32_t ppmX, ppmY;
        float dpiX, dpiY;
    } cases[] = {
        {0, 0, 72.0f, 72.0f},
        {2835, 2835, 72.009f, 72.009f},
        {11811, 5906, 299.9994f, 150.0124f},
        {-3937, 3937, 72.0f, 99.9998f}, // a negative density is no density
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppmX);
        BmpLayout layout;
        layout.ppmX = c.ppmX;
        layout.ppmY = c.ppmY;
        const fs::path file = dir / "dpi.bmp";
        testtools::writeFileBytes(file, makeBmp(layout));
        testtools::expectResolution(file, c.dpiX, c.dpiY);
    }
}

// Every header the reader does not take gives code 4 and a released image, with or without pixels,
// and never reads or writes outside what it has.
TEST_F(ImageFilesTest, BmpRefusedHeaders) {
    auto layout = [](auto change) {
        BmpLayout s;
        change(s);
        return makeBmp(s);
    };
    const Bytes valid = makeBmp(BmpLayout{});
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"type BA", layout([](BmpLayout& s) { s.type = 0x4142; })},
        {"RLE8", layout([](BmpLayout& s) {
             s.bitCount = 8, s.compression = 1, s.palette = {0, 0xFFFFFF};
         })},
        {"16-bit bitfields", layout([](BmpLayout& s) {
             s.bitCount = 16, s.compression = 3, s.masks = {0xF800, 0x07E0, 0x001F};
         })},
        {"32-bit bitfields, red in byte 0", layout([](BmpLayout& s) {
             s.bitCount = 32, s.compression = 3, s.masks = {0xFF, 0xFF00, 0xFF0000};
         })},
        {"16-bit", layout([](BmpLayout& s) { s.bitCount = 16; })},
        {"4-bit", layout([](BmpLayout& s) {
             s.bitCount = 4, s.palette = {0, 0xFFFFFF};
         })},
        {"1-bit", layout([](BmpLayout& s) {
             s.bitCount = 1, s.palette = {0, 0xFFFFFF};
         })},
        {"12-byte core header", layout([](BmpLayout& s) { s.infoBytes = 12; })},
        {"header size past the end",
         [&] {
             Bytes b = valid;
             b[16] = 0x01; // 65576 bytes
             return b;
         }()},
        {"width 0", layout([](BmpLayout& s) { s.width = 0; })},
        {"negative width", layout([](BmpLayout& s) { s.width = -2; })},
        {"height 0", layout([](BmpLayout& s) { s.height = 0, s.pixels = {0}; })},
        {"lowest height", layout([](BmpLayout& s) { s.height = INT32_MIN, s.pixels = {0}; })},
        {"huge", layout([](BmpLayout& s) {
             s.width = INT32_MAX, s.height = INT32_MAX, s.pixels = {1, 2, 3};
         })},
        {"huge top-down", layout([](BmpLayout& s) {
             s.width = 65536, s.height = -65536, s.pixels = {1, 2, 3};
         })},
        {"one pixel too many",
         layout([](BmpLayout& s) { s.width = 16385, s.height = 16384, s.pixels = {1}; })},
        {"data offset past the end", layout([](BmpLayout& s) { s.dataOffset = 5000; })},
        {"data offset at the end", layout([](BmpLayout& s) { s.dataOffset = 14 + 40 + 16; })},
        {"data offset inside the header", layout([](BmpLayout& s) { s.dataOffset = 20; })},
        {"a byte fewer than the pixels", layout([](BmpLayout& s) {
             s.width = 4, s.bitCount = 8, s.palette = {0, 0xFFFFFF}, s.pixels = Bytes(7, 1);
         })},
        {"24-bit, a byte fewer than the pixels",
         layout([](BmpLayout& s) { s.width = 4, s.pixels = {1, 2, 3, 4, 5, 6, 7}; })},
        {"cut in the file header", Bytes(valid.begin(), valid.begin() + 10)},
        {"cut in the info header", Bytes(valid.begin(), valid.begin() + 40)},
        {"empty", Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "refused.bmp";
        testtools::writeFileBytes(file, c.file);
        ImageIO io;
        ImageFileStatus status;
        EXPECT_EQ(io.loadFile(status, file, false).code, kImageFileBmpFailed);
        testtools::expectReleased(io);
        EXPECT_EQ(io.readFileInfo(status, file).code, kImageFileBmpFailed);
        testtools::expectReleased(io);
    }
}

// A file that ends inside the pixels, still with a byte for every pixel, keeps the rows it has;
// everything after is black, not whatever the allocator left in the planes.
TEST_F(ImageFilesTest, BmpCutShortKeepsItsRowsAndZeroesTheRest) {
    ASSERT_EQ(testtools::run("convert", {"-size", "40x40", "-seed", "9", "plasma:fractal", "-type",
                                         "TrueColor", "BMP3:" + (dir / "whole.bmp").string()}),
              0);
    const Bytes whole = testtools::readFileBytes(dir / "whole.bmp");
    const Bytes dump = magickDump(dir / "whole.bmp", false);
    const size_t offset = get32(whole, 10), rowBytes = 120, fullRows = 20, extra = 50;
    testtools::writeFileBytes(
        dir / "cut.bmp", Bytes(whole.begin(), whole.begin() + long(offset + fullRows * rowBytes + extra)));

    Bytes expected(dump.size(), 0);
    const size_t imageRowBytes = 40 * 3;
    // File rows are bottom-up: the full rows are the last ten image rows.
    for (size_t y = 40 - fullRows; y < 40; ++y)
        std::copy_n(dump.begin() + long(y * imageRowBytes), imageRowBytes,
                    expected.begin() + long(y * imageRowBytes));
    // The cut row holds 16 whole pixels and the blue and green bytes of the 17th.
    const size_t cutRow = (40 - fullRows - 1) * imageRowBytes;
    std::copy_n(dump.begin() + long(cutRow), 16 * 3, expected.begin() + long(cutRow));
    expected[cutRow + 16 * 3 + 1] = dump[cutRow + 16 * 3 + 1];
    expected[cutRow + 16 * 3 + 2] = dump[cutRow + 16 * 3 + 2];

    ImageIO io;
    ImageFileStatus status;
    ASSERT_EQ(io.loadFile(status, dir / "cut.bmp", false).code, kImageFileOk);
    EXPECT_EQ(interleavedSamples(io), expected);
}

// Planes that cannot be had fail the read with the reader's code instead of waiting for memory.
TEST_F(ImageFilesTest, BmpWithoutMemoryForItsPlanesGivesCode4) {
    const fs::path file = magickBmp("memory.bmp", {"-type", "TrueColor"}, "BMP3:");
    ImageIO io;
    ImageFileStatus status;
    int32_t loaded = 0, described = 0;
    {
        const testtools::LargeAllocationsFail noLargeBlocks(23 * 17);
        loaded = io.loadFile(status, file, false).code;
        described = ImageIO().readFileInfo(status, file).code;
    }
    EXPECT_EQ(loaded, kImageFileBmpFailed);
    testtools::expectReleased(io);
    EXPECT_EQ(described, kImageFileOk); // the header needs no planes
}

// Headers that announce pictures their files cannot hold: each reader refuses them as damaged, reading
// pixels or only the header, before it allocates for them (the whole call asks the heap for less than
// 64 MB; a reduced JPEG decode too, whose coefficients are the whole picture's). Bytes after a JPEG's end
// marker hold no picture; scans that repeat work already done are refused when the pixels are read (the
// header alone is sound).
TEST(HostileImageFiles, HugeAnnouncementsAreRefusedWithoutTheirMemory) {
    // Grey, 16400 x 16400: with the data of a flat picture, but more pixels than any picture may have.
    const Bytes overTheCap = hostile::progressiveJpeg(16400, 16400, 1, 2050 * 2050 / 8 + 64);
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        bool reduce;
        int32_t code;
        int32_t infoCode;
    } cases[] = {
        {"BMP of 16384 x 16384 x 24 bits in 62 bytes", "a.bmp", hostile::bmp(16384, 16384, 24), false,
         kImageFileBmpFailed, kImageFileBmpFailed},
        {"grey TIFF of 32767 pixels of 65535 samples in 138 bytes", "a.tif",
         hostile::tiff(32767, 1, 65535, 1), false, kImageFileTiffFailed, kImageFileTiffFailed},
        {"PackBits TIFF of 16384 x 16384 in 138 bytes", "b.tif", hostile::tiff(16384, 16384, 1, 32773), false,
         kImageFileTiffFailed, kImageFileTiffFailed},
        {"progressive JPEG of 16384 x 16384 in 144 bytes", "a.jpg",
         hostile::progressiveJpeg(16384, 16384, 3, 16), false, kImageFileJpegFailed, kImageFileJpegFailed},
        {"progressive JPEG of 16400 x 16400, reduced", "b.jpg", overTheCap, true, kImageFileJpegFailed,
         kImageFileJpegFailed},
        {"progressive JPEG of 16400 x 16400", "b.jpg", overTheCap, false, kImageFileJpegFailed,
         kImageFileJpegFailed},
        {"progressive 4:4:4 JPEG of 16384 x 16384, half a megabyte of zeros after its end", "c.jpg",
         hostile::jpegWithTrailer(16384, 16384, size_t{1} << 19), false, kImageFileJpegFailed,
         kImageFileJpegFailed},
        {"progressive JPEG of 2880 x 2880 that refines its AC bits 250 times", "d.jpg",
         hostile::repeatedRefinementJpeg(2880, 2880, 250), false, kImageFileJpegFailed, kImageFileOk},
        // A bit for every block of one component: a third of what the three need.
        {"progressive 4:4:4 JPEG of 4096 x 4096 with a DC scan of 32 KB of zeros, then AC refinements",
         "e.jpg",
         hostile::progressiveScriptJpeg(4096, 4096, {{1, 63, 0, 1}, {1, 63, 1, 0}}, 3, 4096 * 4096 / 64 / 8),
         false, kImageFileJpegFailed, kImageFileJpegFailed},
    };
    const testtools::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.file;
        testtools::writeFileBytes(file, c.bytes);
        ImageIO io;
        ImageFileStatus status;
        const testtools::AllocationMeter meter;
        EXPECT_EQ(io.loadFile(status, file, c.reduce).code, c.code);
        testtools::expectReleased(io);
        EXPECT_EQ(io.readFileInfo(status, file).code, c.infoCode);
        if (c.infoCode != kImageFileOk) testtools::expectReleased(io);
        if (testtools::AllocationMeter::counting()) {
            EXPECT_LT(meter.total(), uint64_t{64} << 20) << "largest block: " << meter.largestBlock();
        }
    }
}

TEST(ImageFileKinds, ByExtensionWithoutCase) {
    struct Case {
        const char* path;
        int32_t kind;
    } cases[] = {
        {"a.bmp", kFileKindBmp},    {"a.BMP", kFileKindBmp},  {"a.jpg", kFileKindJpeg},
        {"a.JPEG", kFileKindJpeg},  {"a.Jpe", kFileKindJpeg}, {"a.TIF", kFileKindTiff},
        {"a.tiff", kFileKindTiff},  {"a.PNG", kFileKindPng},  {"a.gif", kFileKindOther},
        {"a.jpgx", kFileKindOther}, {"a.", kFileKindOther},   {"folder.bmp/name", kFileKindOther},
        {"name", kFileKindNone},    {"", kFileKindNone},      {"x.tar.bmp", kFileKindBmp},
    };
    for (const Case& c : cases) EXPECT_EQ(imageFileKind(c.path), c.kind) << c.path;

    const char* written[] = {"", "bmp", "jpg", "tif", "png", ""};
    for (int32_t kind = 0; kind <= 5; ++kind) EXPECT_STREQ(imageFileTypeExtension(kind), written[kind]);
    EXPECT_STREQ(imageFileTypeExtension(-1), "");
    EXPECT_STREQ(imageFileTypeExtension(6), "");
}

TEST_F(ImageFilesTest, StatusCodes) {
    const Bytes bmp = makeBmp(BmpLayout{});
    const Bytes jpegStart = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    struct Case {
        const char* name;      // empty: no path at all
        const Bytes* contents; // null: the file does not exist
        int32_t code;
    } cases[] = {
        {"", nullptr, kImageFileMissing},
        {"missing.jpg", nullptr, kImageFileMissing},
        {"missing.gif", nullptr, kImageFileMissing}, // before the extension is looked at
        {"picture.gif", &bmp, kImageFileUnknownKind},
        {"picture", &bmp, kImageFileUnknownKind},
        {"picture.", &bmp, kImageFileUnknownKind},
        {"picture.png", &bmp, kImageFileUnknownKind}, // recognised, but there is no PNG reader
        {"jpeg-inside.bmp", &jpegStart, kImageFileBmpFailed},
        {"bmp-inside.jpg", &bmp, kImageFileJpegFailed},
        {"picture.BMP", &bmp, kImageFileOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file;
        if (*c.name) file = dir / c.name;
        if (c.contents) testtools::writeFileBytes(file, *c.contents);
        ImageIO io;
        ImageFileStatus status{99, 99};
        EXPECT_EQ(io.loadFile(status, file, false).code, c.code);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.detail, 0);
        if (c.code != kImageFileOk) testtools::expectReleased(io);
        EXPECT_EQ(io.readFileInfo(status, file).code, c.code);
        if (c.code != kImageFileOk) testtools::expectReleased(io);
    }

    // A file that exists but cannot be read (root reads anything, so only other users can check this).
    if (::geteuid() != 0) {
        const fs::path file = dir / "locked.bmp";
        testtools::writeFileBytes(file, bmp);
        ASSERT_EQ(::chmod(file.c_str(), 0), 0);
        ImageIO io;
        ImageFileStatus status;
        EXPECT_EQ(io.loadFile(status, file, false).code, kImageFileUnreadable);
        testtools::expectReleased(io);
        EXPECT_EQ(io.readFileInfo(status, file).code, kImageFileUnreadable);
    }
}

// 100-nanosecond ticks since 1 January 1601 of the Unix epoch.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

TEST_F(ImageFilesTest, FileTimesOnSuccessOnly) {
    const fs::path file = dir / "timed.bmp";
    testtools::writeFileBytes(file, makeBmp(BmpLayout{}));
    // Access in 2100: reading the file does not move an access time that lies ahead of its changes.
    const timespec times[2] = {{4102444800, 500}, {0, 123456700}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const uint64_t now =
        kUnixEpochTicks + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count()) *
                              10000000ull;
    for (bool pixels : {true, false}) {
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ((pixels ? io.loadFile(status, file, false) : io.readFileInfo(status, file)).code,
                  kImageFileOk);
        EXPECT_TRUE(io.fileTimesValid);
        EXPECT_EQ(io.lastAccessTime, kUnixEpochTicks + 4102444800ull * 10000000ull + 5);
        EXPECT_EQ(io.lastWriteTime, kUnixEpochTicks + 1234567);
        // Created (or its status changed) moments ago.
        EXPECT_LT(io.creationTime > now ? io.creationTime - now : now - io.creationTime,
                  3600ull * 10000000ull);
    }

    testtools::writeFileBytes(file, Bytes{'B', 'M'});
    ImageIO io;
    ImageFileStatus status;
    ASSERT_EQ(io.loadFile(status, file, false).code, kImageFileBmpFailed);
    EXPECT_FALSE(io.fileTimesValid);
}

} // namespace
