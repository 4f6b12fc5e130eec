// Loading image files: kinds by extension, the status codes, file times, and the BMP reader against
// ImageMagick's own reading of the files it wrote, plus crafted files the tools would never write.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ExternalTools.h"
#include "HostileImageFiles.h"
#include "ReaderTestSupport.h"
#include "TiffStripFiles.h"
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

// A file that counts the times a reader asks whether to stop, and says yes after `allowed` of them.
class StopAfter : public ImageIO {
public:
    explicit StopAfter(int64_t allowed) : allowed_(allowed) {}
    bool stopRequested() const override { return ++asked > allowed_; }
    mutable int64_t asked = 0;

private:
    int64_t allowed_;
};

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
    // ImageMagick writes the source with these options, in the format the prefix names (else the
    // name's extension says).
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

// Every header the reader does not take gives code 4 with its cause and a released image, with or
// without pixels, and never reads or writes outside what it has. The layouts left to another reader
// are held to the same bounds.
TEST_F(ImageFilesTest, BmpRefusedHeaders) {
    auto layout = [](auto change) {
        BmpLayout s;
        change(s);
        return makeBmp(s);
    };
    const Bytes valid = makeBmp(BmpLayout{});
    Bytes os2Huge = makeBmp(BmpLayout{}); // a 12-byte header of 65535 x 65535
    os2Huge[14] = 12;
    os2Huge[18] = os2Huge[19] = os2Huge[20] = os2Huge[21] = 0xFF;
    os2Huge[22] = 1;
    os2Huge[24] = 24;
    struct Case {
        const char* name;
        Bytes file;
        int64_t cause;
    } cases[] = {
        {"type BA", layout([](BmpLayout& s) { s.type = 0x4142; }), kCauseDamaged},
        {"RLE8 of 4 bits", layout([](BmpLayout& s) {
             s.bitCount = 4, s.compression = 1, s.palette = {0, 0xFFFFFF};
         }),
         kCauseDamaged},
        {"RLE8 top-down", layout([](BmpLayout& s) {
             s.bitCount = 8, s.compression = 1, s.height = -2, s.palette = {0, 0xFFFFFF};
         }),
         kCauseDamaged},
        {"24-bit bitfields", layout([](BmpLayout& s) {
             s.compression = 3, s.masks = {0xFF0000, 0xFF00, 0xFF};
         }),
         kCauseDamaged},
        {"JPEG inside", layout([](BmpLayout& s) { s.compression = 4; }), kCauseDamaged},
        {"2-bit", layout([](BmpLayout& s) { s.bitCount = 2; }), kCauseDamaged},
        {"16-bit OS/2",
         [] {
             Bytes b = makeBmp(BmpLayout{});
             b[14] = 12, b[24] = 16;
             return b;
         }(),
         kCauseDamaged},
        {"20-byte header", layout([](BmpLayout& s) { s.infoBytes = 20; }), kCauseDamaged},
        {"header size past the end",
         [&] {
             Bytes b = valid;
             b[16] = 0x01; // 65576 bytes
             return b;
         }(),
         kCauseDamaged},
        {"width 0", layout([](BmpLayout& s) { s.width = 0; }), kCauseTooLarge},
        {"negative width", layout([](BmpLayout& s) { s.width = -2; }), kCauseDamaged},
        {"height 0", layout([](BmpLayout& s) { s.height = 0, s.pixels = {0}; }), kCauseTooLarge},
        {"lowest height", layout([](BmpLayout& s) { s.height = INT32_MIN, s.pixels = {0}; }), kCauseDamaged},
        {"huge", layout([](BmpLayout& s) {
             s.width = INT32_MAX, s.height = INT32_MAX, s.pixels = {1, 2, 3};
         }),
         kCauseTooLarge},
        {"huge top-down", layout([](BmpLayout& s) {
             s.width = 65536, s.height = -65536, s.pixels = {1, 2, 3};
         }),
         kCauseTooLarge},
        {"one pixel too many",
         layout([](BmpLayout& s) { s.width = 16385, s.height = 16384, s.pixels = {1}; }), kCauseTooLarge},
        {"16-bit, one pixel too many",
         layout([](BmpLayout& s) { s.bitCount = 16, s.width = 16385, s.height = 16384, s.pixels = {1}; }),
         kCauseTooLarge},
        {"OS/2 of 65535 x 65535", os2Huge, kCauseTooLarge},
        {"data offset past the end", layout([](BmpLayout& s) { s.dataOffset = 5000; }), kCauseDamaged},
        {"data offset at the end", layout([](BmpLayout& s) { s.dataOffset = 14 + 40 + 16; }), kCauseDamaged},
        {"data offset inside the header", layout([](BmpLayout& s) { s.dataOffset = 20; }), kCauseDamaged},
        {"RLE8, data offset at the end", layout([](BmpLayout& s) {
             s.bitCount = 8, s.compression = 1, s.pixels = {2, 0, 0, 1}, s.dataOffset = 14 + 40 + 4;
         }),
         kCauseDamaged},
        {"a byte fewer than the pixels", layout([](BmpLayout& s) {
             s.width = 4, s.bitCount = 8, s.palette = {0, 0xFFFFFF}, s.pixels = Bytes(7, 1);
         }),
         kCauseShortData},
        {"24-bit, a byte fewer than the pixels",
         layout([](BmpLayout& s) { s.width = 4, s.pixels = {1, 2, 3, 4, 5, 6, 7}; }), kCauseShortData},
        // The other layouts at their own bits: 16 bits take 2 bytes a pixel, 1 bit an eighth of a byte,
        // 4 bits half a byte; a run of 2 bytes codes at most 255 pixels.
        {"16-bit, a byte fewer than its rows",
         layout([](BmpLayout& s) { s.bitCount = 16, s.width = 4, s.pixels = Bytes(15, 1); }),
         kCauseShortData},
        {"1-bit of 64 x 2 in 15 bytes", layout([](BmpLayout& s) {
             s.bitCount = 1, s.width = 64, s.palette = {0, 0xFFFFFF}, s.pixels = Bytes(15, 1);
         }),
         kCauseShortData},
        {"4-bit of 5 x 2 in 5 bytes", layout([](BmpLayout& s) {
             s.bitCount = 4, s.width = 5, s.palette = {0, 0xFFFFFF}, s.pixels = Bytes(5, 1);
         }),
         kCauseShortData},
        {"RLE8 of 256 x 256 in 511 bytes", layout([](BmpLayout& s) {
             s.bitCount = 8, s.compression = 1, s.width = s.height = 256, s.pixels = Bytes(511, 0);
         }),
         kCauseShortData},
        {"cut in the file header", Bytes(valid.begin(), valid.begin() + 10), kCauseDamaged},
        {"cut in the info header", Bytes(valid.begin(), valid.begin() + 40), kCauseDamaged},
        {"empty", Bytes{}, kCauseDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "refused.bmp";
        testtools::writeFileBytes(file, c.file);
        ImageIO io;
        ImageFileStatus status;
        EXPECT_EQ(io.loadFile(status, file, false).code, kImageFileBmpFailed);
        EXPECT_EQ(status.detail, c.cause);
        testtools::expectReleased(io);
        EXPECT_EQ(io.readFileInfo(status, file).code, kImageFileBmpFailed);
        EXPECT_EQ(status.detail, c.cause);
        testtools::expectReleased(io);
    }
    // At the bounds the same layouts are taken: RLE8 of 256 x 256 in 512 bytes.
    const fs::path edge = dir / "edge.bmp";
    testtools::writeFileBytes(edge, layout([](BmpLayout& s) {
                                  s.bitCount = 8, s.compression = 1, s.width = s.height = 256;
                                  s.pixels = Bytes(512, 0);
                              }));
    ImageIO io;
    ImageFileStatus status;
    EXPECT_EQ(io.readFileInfo(status, edge).code, kImageFileNotDecoded);
}

// Valid layouts the readers do not decode: their headers pass the readers' checks, and the answer names
// the layout, with the picture described as its header says and no planes, whether the samples were
// asked for or not. A TIFF compression other than PackBits keeps its own code.
TEST_F(ImageFilesTest, LayoutsLeftToAnotherReaderAreCheckedAndDescribed) {
    auto magick = [&](const std::string& name, std::vector<std::string> options, const std::string& format) {
        return [=, this] { return magickBmp(name, options, format); };
    };
    auto tiled = [&](const std::string& compression) {
        return magick("tiled-" + compression + ".tif",
                      {"-depth", "8", "-compress", compression, "-define", "tiff:tile-geometry=16x16"}, "");
    };
    auto crafted = [&](const std::string& name, Bytes bytes) {
        return [=, this] {
            testtools::writeFileBytes(dir / name, bytes);
            return dir / name;
        };
    };
    auto cjpeg = [&](const std::string& name, std::vector<std::string> options) {
        return [=, this] {
            std::vector<std::string> arguments = options;
            arguments.insert(arguments.end(),
                             {"-outfile", (dir / name).string(), (dir / "source.ppm").string()});
            EXPECT_EQ(testtools::run("cjpeg", arguments), 0) << name;
            return dir / name;
        };
    };
    BmpLayout rle4; // two rows of two pixels: a run of 2 of colour 1, end of row; then of colour 0, end
    rle4.width = 2;
    rle4.bitCount = 4;
    rle4.compression = 2;
    rle4.palette = {0, 0xFFFFFF};
    rle4.pixels = {0x02, 0x11, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01};
    BmpLayout sixteen;
    sixteen.bitCount = 16;
    BmpLayout redFirst;
    redFirst.bitCount = 32;
    redFirst.compression = 3;
    redFirst.masks = {0xFF, 0xFF00, 0xFF0000};
    tifftest::StripLayout ycc; // 23 x 17 in 4:2:0 blocks: 12 x 9 blocks of 6 bytes, PackBits
    ycc.width = 23;
    ycc.length = 17;
    ycc.photometric = 6;
    ycc.samples = 3;
    ycc.compression = 32773;
    ycc.strips = {{0x81, 0x80, 0x81, 0x80, 0x81, 0x80, 0x81, 0x80, 0x81, 0x80, 0xF9, 0x80}};
    tifftest::StripLayout grey12; // 12-bit samples, 35 bytes a row: read as 16-bit ones, a row overruns
    grey12.width = 23;
    grey12.length = 17;
    grey12.bits = 12;
    grey12.strips = {Bytes(35 * 17, 0x5A)};
    tifftest::StripLayout greyPlanes; // grey and alpha, each in its own plane
    greyPlanes.width = 23;
    greyPlanes.length = 17;
    greyPlanes.samples = 2;
    greyPlanes.planar = 2;
    greyPlanes.strips = {Bytes(23 * 17, 10), Bytes(23 * 17, 255)};
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        int64_t layout;
        bool mono;
        int32_t depth = kDepth8u;
        int64_t width = 23, height = 17;
        int32_t code = kImageFileNotDecoded;
    };
    const Case cases[] = {
        {"BMP, 1 bit", magick("1.bmp", {"-monochrome"}, "BMP3:"), kLayoutFewBits, true},
        {"BMP, 4 bits", magick("4.bmp", {"-colors", "16", "-compress", "None"}, "BMP3:"), kLayoutFewBits,
         false},
        {"BMP, RLE8 (a palette file's default)", magick("rle8.bmp", {"-type", "Palette"}, "BMP3:"),
         kLayoutRunLength, false},
        {"BMP, grey RLE8", magick("grey-rle8.bmp", {"-colorspace", "Gray", "-type", "Palette"}, "BMP3:"),
         kLayoutRunLength, true},
        {"BMP, RLE4", crafted("rle4.bmp", makeBmp(rle4)), kLayoutRunLength, true, kDepth8u, 2, 2},
        {"BMP, 5-6-5", magick("565.bmp", {"-define", "bmp:subtype=RGB565"}, "BMP:"), kLayoutBitfields16,
         false},
        {"BMP, 5-5-5", magick("555.bmp", {"-define", "bmp:subtype=RGB555"}, "BMP:"), kLayoutBitfields16,
         false},
        {"BMP, 16 bits without masks", crafted("16.bmp", makeBmp(sixteen)), kLayoutBitfields16, false,
         kDepth8u, 2, 2},
        {"BMP, 32 bits with red in byte 0", crafted("32.bmp", makeBmp(redFirst)), kLayoutBitfields32, false,
         kDepth8u, 2, 2},
        {"BMP, OS/2 24 bits", magick("os2.bmp", {"-type", "TrueColor"}, "BMP2:"), kLayoutOs2, false},
        {"BMP, OS/2 grey palette",
         magick("os2-grey.bmp", {"-colorspace", "Gray", "-type", "Palette"}, "BMP2:"), kLayoutOs2, true},
        {"TIFF, tiled", tiled("None"), kLayoutTiled, false},
        {"TIFF, tiled PackBits", tiled("RLE"), kLayoutTiled, false},
        {"TIFF, tiled LZW", tiled("LZW"), kLayoutTiled, false},
        {"TIFF, tiled deflate", tiled("Zip"), kLayoutTiled, false},
        {"TIFF, tiled JPEG", tiled("JPEG"), kLayoutTiled, false},
        {"TIFF, tiled 16-bit grey",
         magick("tiled16.tif", {"-colorspace", "Gray", "-depth", "16", "-define", "tiff:tile-geometry=32x16"},
                ""),
         kLayoutTiled, true, kDepth16u},
        {"TIFF, LZW strips", magick("lzw.tif", {"-depth", "8", "-compress", "LZW"}, ""), kLayoutCompressed,
         false, kDepth8u, 23, 17, kImageFileTiffCompression},
        {"TIFF, 16-bit deflate strips", magick("zip.tif", {"-depth", "16", "-compress", "Zip"}, ""),
         kLayoutCompressed, false, kDepth16u, 23, 17, kImageFileTiffCompression},
        {"TIFF, JPEG strips", magick("jpeg.tif", {"-depth", "8", "-compress", "JPEG"}, ""), kLayoutCompressed,
         false, kDepth8u, 23, 17, kImageFileTiffCompression},
        {"TIFF, palette", magick("palette.tif", {"-type", "Palette", "-depth", "8", "-compress", "None"}, ""),
         kLayoutPalette, false},
        {"TIFF, 4-bit grey", magick("grey4.tif", {"-colorspace", "Gray", "-depth", "4"}, ""), kLayoutFewBits,
         true},
        {"TIFF, 1-bit", magick("grey1.tif", {"-monochrome", "-depth", "1", "-compress", "None"}, ""),
         kLayoutFewBits, true},
        {"TIFF, CMYK", magick("cmyk.tif", {"-colorspace", "CMYK", "-depth", "8"}, ""), kLayoutCmyk, false},
        {"TIFF, 16-bit CMYK", magick("cmyk16.tif", {"-colorspace", "CMYK", "-depth", "16"}, ""), kLayoutCmyk,
         false, kDepth16u},
        {"TIFF, YCbCr 4:2:0 PackBits", crafted("ycc.tif", tifftest::stripFile(ycc)), kLayoutYCbCr, false},
        {"TIFF, 12-bit grey", crafted("grey12.tif", tifftest::stripFile(grey12)), kLayoutOtherTiff, true,
         kDepth16u},
        {"TIFF, grey in separate planes", crafted("grey-planes.tif", tifftest::stripFile(greyPlanes)),
         kLayoutSeparateGrey, true},
        {"JPEG, arithmetic", cjpeg("arithmetic.jpg", {"-arithmetic"}), kLayoutArithmetic, false},
        {"JPEG, grey progressive arithmetic",
         cjpeg("grey-arithmetic.jpg", {"-grayscale", "-arithmetic", "-progressive"}), kLayoutArithmetic,
         true},
        {"JPEG, CMYK", magick("cmyk.jpg", {"-colorspace", "CMYK"}, ""), kLayoutCmyk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.make();
        const int32_t kind = imageFileKind(file);
        const uint32_t source = kind == kFileKindBmp    ? kSourceBmp
                                : kind == kFileKindTiff ? kSourceTiff
                                                        : kSourceJpeg;
        for (bool pixels : {false, true}) {
            SCOPED_TRACE(pixels ? "loadFile" : "readFileInfo");
            ImageIO io;
            ImageFileStatus status;
            EXPECT_EQ((pixels ? io.loadFile(status, file, false) : io.readFileInfo(status, file)).code,
                      c.code);
            EXPECT_EQ(status.detail, c.layout) << imageFileCauseText(status.detail);
            testtools::expectHeaderOnly(io, c.width, c.height, c.mono, source, c.depth);
            EXPECT_EQ(io.planes[1], nullptr);
        }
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
    ImageFileStatus loaded;
    int32_t described = 0;
    {
        const testtools::LargeAllocationsFail noLargeBlocks(23 * 17);
        loaded = io.loadFile(status, file, false);
        described = ImageIO().readFileInfo(status, file).code;
    }
    EXPECT_EQ(loaded.code, kImageFileBmpFailed);
    EXPECT_EQ(loaded.detail, kCauseOutOfMemory);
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
        int64_t cause;
    } cases[] = {
        {"BMP of 16384 x 16384 x 24 bits in 62 bytes", "a.bmp", hostile::bmp(16384, 16384, 24), false,
         kImageFileBmpFailed, kImageFileBmpFailed, kCauseShortData},
        {"RLE8 BMP of 16384 x 16384 in 62 bytes", "b.bmp", hostile::bmp(16384, 16384, 8, 1), false,
         kImageFileBmpFailed, kImageFileBmpFailed, kCauseShortData},
        {"16-bit BMP of 4096 x 4096 in 62 bytes", "c.bmp", hostile::bmp(4096, 4096, 16), false,
         kImageFileBmpFailed, kImageFileBmpFailed, kCauseShortData},
        {"grey TIFF of 32767 pixels of 65535 samples in 138 bytes", "a.tif",
         hostile::tiff(32767, 1, 65535, 1), false, kImageFileTiffFailed, kImageFileTiffFailed,
         kCauseShortData},
        {"PackBits TIFF of 16384 x 16384 in 138 bytes", "b.tif", hostile::tiff(16384, 16384, 1, 32773), false,
         kImageFileTiffFailed, kImageFileTiffFailed, kCauseShortData},
        {"LZW TIFF of 16384 x 16384 in 138 bytes", "c.tif", hostile::tiff(16384, 16384, 1, 5), false,
         kImageFileTiffFailed, kImageFileTiffFailed, kCauseShortData},
        {"deflate TIFF of 16384 x 16384 in 138 bytes", "d.tif", hostile::tiff(16384, 16384, 1, 8), false,
         kImageFileTiffFailed, kImageFileTiffFailed, kCauseShortData},
        {"JPEG-compressed TIFF of 16384 x 16384 in 138 bytes", "e.tif", hostile::tiff(16384, 16384, 3, 7, 6),
         false, kImageFileTiffFailed, kImageFileTiffFailed, kCauseShortData},
        {"palette TIFF of 16384 x 16384 in 138 bytes", "f.tif", hostile::tiff(16384, 16384, 1, 1, 3), false,
         kImageFileTiffFailed, kImageFileTiffFailed, kCauseShortData},
        {"tiled TIFF of 16384 x 16384 in 150 bytes", "g.tif",
         hostile::tiledTiff(16384, 16384, 256, 256, 32773), false, kImageFileTiffFailed, kImageFileTiffFailed,
         kCauseShortData},
        {"one-pixel TIFF in a tile of 65536 x 65536", "h.tif", hostile::tiledTiff(1, 1, 65536, 65536, 8),
         false, kImageFileTiffFailed, kImageFileTiffFailed, kCauseTooLarge},
        {"progressive JPEG of 16384 x 16384 in 144 bytes", "a.jpg",
         hostile::progressiveJpeg(16384, 16384, 3, 16), false, kImageFileJpegFailed, kImageFileJpegFailed,
         kCauseShortData},
        {"progressive JPEG of 16400 x 16400, reduced", "b.jpg", overTheCap, true, kImageFileJpegFailed,
         kImageFileJpegFailed, kCauseTooLarge},
        {"progressive JPEG of 16400 x 16400", "b.jpg", overTheCap, false, kImageFileJpegFailed,
         kImageFileJpegFailed, kCauseTooLarge},
        {"progressive 4:4:4 JPEG of 16384 x 16384, half a megabyte of zeros after its end", "c.jpg",
         hostile::jpegWithTrailer(16384, 16384, size_t{1} << 19), false, kImageFileJpegFailed,
         kImageFileJpegFailed, kCauseShortData},
        {"progressive JPEG of 2880 x 2880 that refines its AC bits 250 times", "d.jpg",
         hostile::repeatedRefinementJpeg(2880, 2880, 250), false, kImageFileJpegFailed, kImageFileOk,
         kCauseTooManyPasses},
        // A bit for every block of one component: a third of what the three need.
        {"progressive 4:4:4 JPEG of 4096 x 4096 with a DC scan of 32 KB of zeros, then AC refinements",
         "e.jpg",
         hostile::progressiveScriptJpeg(4096, 4096, {{1, 63, 0, 1}, {1, 63, 1, 0}}, 3, 4096 * 4096 / 64 / 8),
         false, kImageFileJpegFailed, kImageFileJpegFailed, kCauseShortData},
        {"CMYK progressive JPEG of 16384 x 16384 in 160 bytes", "f.jpg",
         hostile::progressiveJpeg(16384, 16384, 4, 16, 0x11), false, kImageFileJpegFailed,
         kImageFileJpegFailed, kCauseShortData},
        {"arithmetic JPEG of 16400 x 16400", "g.jpg", hostile::asArithmetic(overTheCap), false,
         kImageFileJpegFailed, kImageFileJpegFailed, kCauseTooLarge},
        // Another reader would make the passes: the file's information already counts them.
        {"arithmetic JPEG of 2880 x 2880 passing 101 times over its blocks", "h.jpg",
         hostile::asArithmetic(
             hostile::progressiveScriptJpeg(2880, 2880, hostile::singleCoefficientScript(100))),
         false, kImageFileJpegFailed, kImageFileJpegFailed, kCauseTooManyPasses},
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
        EXPECT_EQ(status.detail, c.cause) << imageFileCauseText(status.detail);
        testtools::expectReleased(io);
        EXPECT_EQ(io.readFileInfo(status, file).code, c.infoCode);
        if (c.infoCode != kImageFileOk) {
            EXPECT_EQ(status.detail, c.cause) << imageFileCauseText(status.detail);
            testtools::expectReleased(io);
        }
        if (testtools::AllocationMeter::counting()) {
            EXPECT_LT(meter.total(), uint64_t{64} << 20) << "largest block: " << meter.largestBlock();
        }
    }
}

// The TIFF and BMP readers ask the holder whether to stop before each row they decode, and a stop ends
// the read with its cause and nothing left; the JPEG reader asks at every row of blocks.
TEST_F(ImageFilesTest, AStopBetweenRowsEndsTheRead) {
    const fs::path ppm = dir / "source.ppm";
    auto convert = [&](const std::string& name, std::vector<std::string> options) {
        options.insert(options.begin(), ppm.string());
        options.push_back((dir / name).string());
        EXPECT_EQ(testtools::run("convert", options), 0) << name;
        return dir / name;
    };
    struct Case {
        const char* name;
        fs::path file;
        int32_t failed;
        int64_t rows; // the times the reader asks in a whole read: one per row (per plane)
    } cases[] = {
        {"BMP", convert("stop.bmp", {"-type", "TrueColor"}), kImageFileBmpFailed, 17},
        {"TIFF", convert("stop.tif", {"-depth", "8", "-compress", "RLE"}), kImageFileTiffFailed, 17},
        {"TIFF in separate planes", convert("planes.tif", {"-depth", "8", "-interlace", "plane"}),
         kImageFileTiffFailed, 3 * 17},
        {"JPEG", convert("stop.jpg", {}), kImageFileJpegFailed, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int64_t allowed : {int64_t{0}, int64_t{5}}) {
            StopAfter io(allowed);
            ImageFileStatus status;
            EXPECT_EQ(io.loadFile(status, c.file, false).code, c.failed);
            EXPECT_EQ(status.detail, kCauseStopped);
            EXPECT_EQ(io.asked, allowed + 1);
            testtools::expectReleased(io);
        }
        if (c.rows < 0) continue;
        StopAfter io(c.rows);
        ImageFileStatus status;
        EXPECT_EQ(io.loadFile(status, c.file, false).code, kImageFileOk);
        EXPECT_EQ(io.asked, c.rows);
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
        int64_t detail = 0;
    } cases[] = {
        {"", nullptr, kImageFileMissing},
        {"missing.jpg", nullptr, kImageFileMissing},
        {"missing.gif", nullptr, kImageFileMissing}, // before the extension is looked at
        {"picture.gif", &bmp, kImageFileUnknownKind},
        {"picture", &bmp, kImageFileUnknownKind},
        {"picture.", &bmp, kImageFileUnknownKind},
        {"picture.png", &bmp, kImageFileUnknownKind}, // recognised, but there is no PNG reader
        {"jpeg-inside.bmp", &jpegStart, kImageFileBmpFailed, kCauseDamaged},
        {"bmp-inside.jpg", &bmp, kImageFileJpegFailed, kCauseDamaged},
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
        EXPECT_EQ(status.detail, c.detail);
        if (c.code != kImageFileOk) testtools::expectReleased(io);
        EXPECT_EQ(io.readFileInfo(status, file).code, c.code);
        EXPECT_EQ(status.detail, c.detail);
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
