// The JPEG reader against libjpeg-turbo's djpeg (both decode with the library's defaults, so the
// samples must agree byte for byte), with files from cjpeg, ImageMagick and exiftool, and crafted ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ExternalTools.h"
#include "HostileImageFiles.h"
#include "ReaderTestSupport.h"
#include "imageio/ImageIO.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testtools::interleavedSamples;

testtools::Pnm djpeg(const fs::path& file, std::vector<std::string> options = {}) {
    options.push_back("-pnm");
    options.push_back(file.string());
    std::string out;
    EXPECT_EQ(testtools::run("djpeg", options, &out), 0) << file;
    testtools::Pnm pnm;
    EXPECT_TRUE(testtools::parsePnm(out, pnm)) << file;
    return pnm;
}

// A marker segment: FF, code, big-endian length (counting itself), payload.
Bytes segment(uint8_t code, const std::string& payload) {
    const size_t length = payload.size() + 2;
    Bytes out = {0xFF, code, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The file with these segments right after its SOI marker.
Bytes withSegmentsAfterSoi(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// The file without its JFIF APP0 segment (cjpeg writes it right after SOI).
Bytes withoutJfif(const Bytes& jpeg) {
    EXPECT_TRUE(jpeg.size() > 20 && jpeg[2] == 0xFF && jpeg[3] == 0xE0);
    const size_t length = size_t{jpeg[4]} << 8 | jpeg[5];
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), jpeg.begin() + 4 + long(length), jpeg.end());
    return out;
}

class JpegReaderTest : public ::testing::Test {
protected:
    // A plasma picture of that size as a PPM.
    fs::path source(int width, int height) {
        const fs::path ppm =
            dir / ("source-" + std::to_string(width) + "x" + std::to_string(height) + ".ppm");
        EXPECT_EQ(testtools::run("convert", {"-size", std::to_string(width) + "x" + std::to_string(height),
                                             "-seed", "3", "plasma:fractal", "ppm:" + ppm.string()}),
                  0);
        return ppm;
    }
    fs::path cjpeg(const std::string& name, const fs::path& ppm, std::vector<std::string> options = {}) {
        options.push_back("-outfile");
        options.push_back((dir / name).string());
        options.push_back(ppm.string());
        EXPECT_EQ(testtools::run("cjpeg", options), 0) << name;
        return dir / name;
    }
    fs::path magick(const std::string& name, const fs::path& ppm, std::vector<std::string> options) {
        options.insert(options.begin(), ppm.string());
        options.push_back((dir / name).string());
        EXPECT_EQ(testtools::run("convert", options), 0) << name;
        return dir / name;
    }
    // The file without its JFIF header and with an Adobe one that says its components are coded as
    // R, G and B: decoders then take them for that, though the components' numbers say YCbCr. The
    // Adobe segment comes after `commentsBefore` comments.
    fs::path adobeRgb(const std::string& name, const fs::path& jpeg, int commentsBefore = 0) {
        const std::string adobe("Adobe\0\x64\0\0\0\0\0", 12); // version 100, no flags, transform 0
        std::vector<Bytes> segments(size_t(commentsBefore), segment(0xFE, "c"));
        segments.push_back(segment(0xEE, adobe));
        testtools::writeFileBytes(
            dir / name, withSegmentsAfterSoi(withoutJfif(testtools::readFileBytes(jpeg)), segments));
        return dir / name;
    }
    // Reads the file's bytes with pixels and without: the codes of both, and nothing left by a refusal;
    // the cause of a refused decode when one is given.
    void expectCodes(const Bytes& bytes, int32_t loadCode, int32_t infoCode, int64_t loadCause = -1) {
        const fs::path file = dir / "crafted.jpg";
        testtools::writeFileBytes(file, bytes);
        ImageIO io;
        ImageFileStatus status;
        EXPECT_EQ(io.loadFile(status, file, false).code, loadCode);
        if (loadCause >= 0) {
            EXPECT_EQ(status.detail, loadCause) << imageFileCauseText(status.detail);
        }
        if (loadCode != kImageFileOk) testtools::expectReleased(io);
        EXPECT_EQ(io.readFileInfo(status, file).code, infoCode);
        if (infoCode != kImageFileOk) testtools::expectReleased(io);
    }
    testtools::ScratchDir dir;
};

TEST_F(JpegReaderTest, DecodeEqualsDjpeg) {
    const fs::path ppm = source(37, 23);
    const fs::path files[] = {
        cjpeg("rgb.jpg", ppm, {"-quality", "90"}),
        cjpeg("grey.JPEG", ppm, {"-grayscale"}),
        cjpeg("progressive.jpe", ppm, {"-progressive"}),
        cjpeg("sampled-444.jpg", ppm, {"-sample", "1x1"}),
        magick("magick.jpg", ppm, {"-quality", "80"}),
        magick("magick-grey.jpg", ppm, {"-colorspace", "Gray", "-type", "Grayscale"}),
        adobeRgb("adobe-rgb.jpg", cjpeg("ycc.jpg", ppm)),
        // Beyond the kept segments: only the Adobe header of the skipped segment is read.
        adobeRgb("adobe-rgb-after-32.jpg", dir / "ycc.jpg", ImageMarkerList::kMaxMarkers),
    };
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const testtools::Pnm expected = djpeg(file);
        const bool mono = expected.channels == 1;

        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ(io.readFileInfo(status, file).code, kImageFileOk);
        testtools::expectHeaderOnly(io, 37, 23, mono, kSourceJpeg);
        EXPECT_TRUE(io.fileTimesValid);

        io.gammaKind = kGammaLinear; // left from earlier work on the image
        ASSERT_EQ(io.loadFile(status, file, false).code, kImageFileOk);
        EXPECT_EQ(io.gammaKind, kGammaAsSupplied);
        EXPECT_TRUE(io.allocated);
        EXPECT_FALSE(io.headerOnly);
        EXPECT_EQ(io.mono, mono);
        EXPECT_EQ(io.sourceKind, kSourceJpeg);
        EXPECT_NE(io.signature, 0u);
        EXPECT_EQ(interleavedSamples(io), expected.samples);
    }
}

// The size bound reads the scans ahead of the decoder, in a picture of 2048 x 1024 (4096 bytes of scan
// data) past what libjpeg has buffered; the decoder then reads on from where it was.
TEST_F(JpegReaderTest, DecodeAfterTheBoundReadAheadEqualsDjpeg) {
    const fs::path ppm = dir / "large.ppm";
    ASSERT_EQ(testtools::run("convert", {"-size", "512x256", "-seed", "3", "plasma:fractal", "-scale", "400%",
                                         "ppm:" + ppm.string()}),
              0);
    for (const fs::path& file :
         {cjpeg("large.jpg", ppm), cjpeg("large-progressive.jpg", ppm, {"-progressive"})}) {
        SCOPED_TRACE(file.filename().string());
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ(io.loadFile(status, file, false).code, kImageFileOk);
        EXPECT_EQ(interleavedSamples(io), djpeg(file).samples);
    }
}

// With the reduce flag the width is halved while above 512, at most three times, with the fast
// transform and plain upsampling: what djpeg gives with the same choices.
TEST_F(JpegReaderTest, ReducedDecodeEqualsDjpegAtTheSameScale) {
    struct Case {
        int width;
        const char* scale;
        int64_t decodedWidth;
    } cases[] = {
        {512, "1/1", 512}, {513, "1/2", 257}, {1000, "1/2", 500}, {1026, "1/4", 257}, {3000, "1/8", 375},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const fs::path file = cjpeg("wide.jpg", source(c.width, 24));
        const testtools::Pnm expected = djpeg(file, {"-scale", c.scale, "-dct", "fast", "-nosmooth"});
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ(io.loadFile(status, file, true).code, kImageFileOk);
        EXPECT_EQ(io.width, c.decodedWidth);
        EXPECT_EQ(io.width, expected.width);
        EXPECT_EQ(io.height, expected.height);
        EXPECT_EQ(interleavedSamples(io), expected.samples);

        // File information gives the full size whatever a load would reduce it to.
        ASSERT_EQ(io.readFileInfo(status, file).code, kImageFileOk);
        EXPECT_EQ(io.width, c.width);
    }
}

TEST_F(JpegReaderTest, ResolutionFromTheJfifHeader) {
    const fs::path ppm = source(16, 8);
    const Bytes plain = testtools::readFileBytes(cjpeg("plain.jpg", ppm));
    Bytes zeroDensity = plain;     // dots per inch, but no value
    ASSERT_EQ(zeroDensity[13], 0); // cjpeg's unit: none (an aspect ratio only)
    zeroDensity[13] = 1;
    zeroDensity[14] = zeroDensity[15] = zeroDensity[16] = zeroDensity[17] = 0;
    struct Case {
        const char* name;
        Bytes file;
        float x, y;
    } cases[] = {
        {"300 dpi",
         testtools::readFileBytes(magick("a.jpg", ppm, {"-units", "PixelsPerInch", "-density", "300"})),
         300.0f, 300.0f},
        {"300 x 150 dpi",
         testtools::readFileBytes(magick("b.jpg", ppm, {"-units", "PixelsPerInch", "-density", "300x150"})),
         300.0f, 150.0f},
        {"118 dots per cm",
         testtools::readFileBytes(magick("c.jpg", ppm, {"-units", "PixelsPerCentimeter", "-density", "118"})),
         299.72f, 299.72f},
        {"aspect ratio only", plain, 72.0f, 72.0f},
        {"zero density", zeroDensity, 72.0f, 72.0f},
        {"no JFIF header", withoutJfif(plain), 72.0f, 72.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "dpi.jpg";
        testtools::writeFileBytes(file, c.file);
        testtools::expectResolution(file, c.x, c.y);
    }
}

// Every file the reader cannot take gives code 3 and a released image, also when the failure comes
// after the planes were made.
TEST_F(JpegReaderTest, RefusedFiles) {
    const fs::path ppm = source(24, 16);
    const Bytes good = testtools::readFileBytes(cjpeg("good.jpg", ppm));
    Bytes notJpeg = good;
    notJpeg[1] = 0xD9;
    Bytes zeroWidth = good;
    const size_t sof = [&] {
        for (size_t i = 2; i + 9 < good.size(); ++i)
            if (good[i] == 0xFF && good[i + 1] == 0xC0) return i;
        return size_t{0};
    }();
    ASSERT_NE(sof, 0u);
    zeroWidth[sof + 7] = zeroWidth[sof + 8] = 0;
    Bytes secondSoi = good; // the decoder meets it only when it finishes, after the rows
    ASSERT_EQ(secondSoi.back(), 0xD9);
    secondSoi.back() = 0xD8;

    Bytes twoComponents = good; // a frame of two components in the length of three
    twoComponents[sof + 9] = 2;

    struct Case {
        const char* name;
        Bytes file;
        int32_t infoCode; // readFileInfo reads only up to the first scan
        int64_t cause;
    } cases[] = {
        {"no SOI", notJpeg, kImageFileJpegFailed, kCauseDamaged},
        {"cut in the header", Bytes(good.begin(), good.begin() + 100), kImageFileJpegFailed, kCauseDamaged},
        {"empty", Bytes{}, kImageFileJpegFailed, kCauseDamaged},
        {"zero width", zeroWidth, kImageFileJpegFailed, kCauseTooLarge},
        {"two components in the length of three", twoComponents, kImageFileJpegFailed, kCauseDamaged},
        {"second SOI at the end", secondSoi, kImageFileOk, kCauseDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCodes(c.file, kImageFileJpegFailed, c.infoCode, c.cause);
    }
}

// Huffman-coded data take at least a bit for each 8x8 block of every component: flat pictures, the
// most compressible there are, take about two and open; a file whose scan data fall short of a bit a
// block announces more than it holds and is refused.
TEST_F(JpegReaderTest, FlatPicturesOpenButDataBelowABitPerBlockDoNot) {
    const fs::path flat = dir / "flat.ppm";
    ASSERT_EQ(testtools::run("convert", {"-size", "1024x1024", "xc:gray50", "ppm:" + flat.string()}), 0);
    const fs::path files[] = {
        cjpeg("flat-grey.jpg", flat, {"-grayscale", "-optimize"}),
        cjpeg("flat-grey-progressive.jpg", flat, {"-grayscale", "-progressive"}),
        cjpeg("flat-colour.jpg", flat, {"-optimize"}),
    };
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ(io.loadFile(status, file, false).code, kImageFileOk);
        EXPECT_EQ(io.width, 1024);
        const auto* grey = static_cast<const uint8_t*>(io.planes[0]);
        EXPECT_EQ(grey[1024 * 1024 - 1], grey[0]);
    }

    // 512 x 512 pixels: 4096 blocks, at least 512 bytes of scan data; three times as many in 4:4:4, one
    // and a half times in 4:2:0. Segments between the scans and whatever follows the end marker are no
    // scan data, however long.
    auto withComment = [](Bytes b) {
        const Bytes comment = segment(0xFE, std::string(1000, 'c'));
        b.insert(b.end() - 2, comment.begin(), comment.end());
        return b;
    };
    auto withTrailer = [](Bytes b) {
        b.insert(b.end(), 4096, 0x00);
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        int32_t code;
    } cases[] = {
        {"512 bytes", hostile::progressiveJpeg(512, 512, 1, 512), kImageFileOk},
        {"511 bytes", hostile::progressiveJpeg(512, 512, 1, 511), kImageFileJpegFailed},
        {"511 bytes and a comment", withComment(hostile::progressiveJpeg(512, 512, 1, 511)),
         kImageFileJpegFailed},
        {"511 bytes and zeros after the end", withTrailer(hostile::progressiveJpeg(512, 512, 1, 511)),
         kImageFileJpegFailed},
        {"4:4:4, 1536 bytes", hostile::progressiveJpeg(512, 512, 3, 1536, 0x11), kImageFileOk},
        {"4:4:4, 1535 bytes", hostile::progressiveJpeg(512, 512, 3, 1535, 0x11), kImageFileJpegFailed},
        {"4:2:0, 768 bytes", hostile::progressiveJpeg(512, 512, 3, 768), kImageFileOk},
        {"4:2:0, 767 bytes", hostile::progressiveJpeg(512, 512, 3, 767), kImageFileJpegFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCodes(c.file, c.code, c.code);
    }
}

// The bound counts the scans' coded bytes as libjpeg reads them: every scan's data, a stuffed 0xFF once,
// no restart marker, nothing outside the scans; a scan header of the wrong length or a segment shorter
// than its own length field ends the count there (libjpeg stops at either), and so do an end marker and
// a second SOI, whatever follows them. 512 x 512 grey needs 512 bytes.
TEST_F(JpegReaderTest, TheBoundCountsEachScansCodedBytes) {
    auto file = [](const std::function<void(Bytes&)>& data) {
        Bytes b = hostile::progressiveJpegHead(512, 512, 1, 0x11);
        hostile::appendScan(b, 1, 0, 0, 0, 1, 0); // the DC levels but their last bit
        data(b);
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    auto twoScans = [](size_t second) {
        return [second](Bytes& b) {
            b.insert(b.end(), 300, 0x00);
            hostile::appendScan(b, 1, 0, 0, 1, 0, second);
        };
    };
    auto withRestarts = [](size_t n) {
        return [n](Bytes& b) {
            for (size_t i = 0; i < n; ++i) {
                if (i % 64 == 63) b.insert(b.end(), {0xFF, static_cast<uint8_t>(0xD0 + i / 64 % 8)});
                b.push_back(0x00);
            }
        };
    };
    auto stuffed = [](size_t pairs) {
        return [pairs](Bytes& b) {
            for (size_t i = 0; i < pairs; ++i) b.insert(b.end(), {0xFF, 0x00});
            b.insert(b.end(), 256, 0x00);
        };
    };
    // 300 bytes, the broken segment, then a good scan of 300 more that the count must not reach. A
    // second scan refines the last bit of the DC levels.
    auto broken = [](std::initializer_list<uint8_t> segment) {
        return [segment](Bytes& b) {
            b.insert(b.end(), 300, 0x00);
            b.insert(b.end(), segment);
            hostile::appendScan(b, 1, 0, 0, 1, 0, 300);
        };
    };
    // 511 bytes, then the marker and what looks like a segment's length and a scan of 600 bytes.
    auto scanAfter = [&file](uint8_t marker) {
        Bytes b = file([](Bytes& b) { b.insert(b.end(), 511, 0x00); });
        b.back() = marker;
        b.insert(b.end(), {0x00, 0x04, 0xAA, 0xBB});
        hostile::appendScan(b, 1, 0, 0, 1, 0, 600);
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    // 300 bytes, a comment, then 300 bytes outside any scan (libjpeg skips them as garbage).
    auto strayBytes = [](Bytes& b) {
        b.insert(b.end(), 300, 0x00);
        const Bytes comment = segment(0xFE, "c");
        b.insert(b.end(), comment.begin(), comment.end());
        b.insert(b.end(), 300, 0x00);
    };
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t code;
    } cases[] = {
        {"two scans, 512 bytes", file(twoScans(212)), kImageFileOk},
        {"two scans, 511 bytes", file(twoScans(211)), kImageFileJpegFailed},
        {"512 bytes between restart markers", file(withRestarts(512)), kImageFileOk},
        {"511 bytes between restart markers", file(withRestarts(511)), kImageFileJpegFailed},
        {"256 stuffed bytes and 256 more", file(stuffed(256)), kImageFileOk},
        {"255 stuffed bytes and 256 more", file(stuffed(255)), kImageFileJpegFailed},
        {"a scan header of the wrong length",
         file(broken({0xFF, 0xDA, 0x00, 0x09, 0x01, 0x01, 0x00, 1, 63, 0})), kImageFileJpegFailed},
        {"a segment shorter than its length field", file(broken({0xFF, 0xC4, 0x00, 0x01})),
         kImageFileJpegFailed},
        {"a zero-length segment", file(broken({0xFF, 0xC4, 0x00, 0x00})), kImageFileJpegFailed},
        {"300 bytes and 300 in a good scan", file(twoScans(300)), kImageFileOk},
        {"300 bytes and 300 after a comment", file(strayBytes), kImageFileJpegFailed},
        {"511 bytes, the end marker and a scan", scanAfter(0xD9), kImageFileJpegFailed},
        {"511 bytes, a second SOI and a scan", scanAfter(0xD8), kImageFileJpegFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCodes(c.bytes, c.code, c.code);
    }
}

// Each scan costs a pass over its blocks whatever its bytes, so scripts that repeat work are refused:
// more passes than 100 over every block (the longest script the encoders' options take), a refinement
// of bits already exact, a coefficient started over. Only reading the pixels meets the scans, or a
// header read that counts every scan's passes for a decode to come (the refinements it leaves to the
// decode, which alone follows them).
TEST_F(JpegReaderTest, ScanScriptsThatRepeatWorkAreRefused) {
    // The DC scan, then `acScans` scans of one AC coefficient each, spread over the 63 coefficients.
    auto singleCoefficients = [](int acScans) {
        return hostile::progressiveScriptJpeg(64, 64, hostile::singleCoefficientScript(acScans));
    };
    struct Case {
        const char* name;
        Bytes file;
        int32_t code;
        int32_t countedHeaderCode; // of a header read that counts every pass
    } cases[] = {
        {"100 passes", singleCoefficients(99), kImageFileOk, kImageFileOk},
        {"101 passes", singleCoefficients(100), kImageFileJpegFailed, kImageFileJpegFailed},
        // The count stops at the limit, before the data: the passes, not too little data, are the cause.
        {"101 passes, then the data",
         hostile::progressiveDataLastJpeg(64, 64, hostile::singleCoefficientScript(100), 16),
         kImageFileJpegFailed, kImageFileJpegFailed},
        {"the same refinement twice", hostile::repeatedRefinementJpeg(64, 64, 2), kImageFileJpegFailed,
         kImageFileOk},
        {"AC coefficients started over",
         hostile::progressiveScriptJpeg(64, 64, {{1, 63, 0, 1}, {1, 63, 1, 0}, {1, 63, 0, 0}}),
         kImageFileJpegFailed, kImageFileOk},
        {"one coefficient started over inside a band",
         hostile::progressiveScriptJpeg(64, 64, {{1, 5, 0, 0}, {6, 63, 0, 0}, {5, 5, 0, 0}}),
         kImageFileJpegFailed, kImageFileOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectCodes(c.file, c.code, kImageFileOk, c.code == kImageFileOk ? kCauseNone : kCauseTooManyPasses);
        ImageIO io;
        ImageFileStatus status;
        io.readJpeg(status, dir / "crafted.jpg", false, false, true);
        EXPECT_EQ(status.code, c.countedHeaderCode);
        if (c.countedHeaderCode == kImageFileOk) {
            testtools::expectHeaderOnly(io, 64, 64, true, kSourceJpeg);
        } else {
            EXPECT_EQ(status.detail, kCauseTooManyPasses) << imageFileCauseText(status.detail);
            testtools::expectReleased(io);
        }
    }

    // The passes are counted from the scan headers before the decode starts: a file over the limit is
    // refused before libjpeg allocates the picture's coefficients (64 of 2 bytes a block) or its planes.
    // 512 x 512, grey or 4:2:0 (the luma component has four times the blocks of each other one); every
    // AC scan goes to each component in turn. The opened files show what a decode allocates.
    constexpr uint64_t kGreyCoefficientBytes = 4096 * 64 * 2;
    auto passes = [](int acScans, int components) {
        return hostile::progressiveScriptJpeg(512, 512, hostile::singleCoefficientScript(acScans), components,
                                              0, 0x22);
    };
    struct Metered {
        const char* name;
        Bytes file;
        int32_t code;
    } metered[] = {
        {"grey, 100 passes", passes(99, 1), kImageFileOk},
        {"grey, 101 passes", passes(100, 1), kImageFileJpegFailed},
        {"4:2:0, 100 passes", passes(99, 3), kImageFileOk},
        {"4:2:0, 101 passes", passes(100, 3), kImageFileJpegFailed},
    };
    for (const Metered& c : metered) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "passes.jpg";
        testtools::writeFileBytes(file, c.file);
        ImageIO io;
        ImageFileStatus status;
        const testtools::AllocationMeter meter;
        EXPECT_EQ(io.loadFile(status, file, false).code, c.code);
        if (testtools::AllocationMeter::counting()) {
            if (c.code == kImageFileOk)
                EXPECT_GT(meter.total(), kGreyCoefficientBytes);
            else
                EXPECT_LT(meter.total(), kGreyCoefficientBytes / 8);
        }
    }

    // jpegtran's scripts: one scan per coefficient and a DC refinement (65 passes), and the longest
    // script it takes, 100 scans (the DC level from bit 10 down, then one or two scans per coefficient).
    const fs::path grey = cjpeg("grey.jpg", source(96, 64), {"-grayscale"});
    std::string dcRefined = "0: 0 0 0 1;\n", longest = "0: 0 0 0 10;\n";
    for (int bit = 9; bit >= 0; --bit)
        longest += "0: 0 0 " + std::to_string(bit + 1) + " " + std::to_string(bit) + ";\n";
    for (int k = 1; k <= 63; ++k) {
        const std::string band = "0: " + std::to_string(k) + " " + std::to_string(k);
        dcRefined += band + " 0 0;\n";
        longest += k <= 26 ? band + " 0 1;\n" + band + " 1 0;\n" : band + " 0 0;\n";
    }
    dcRefined += "0: 0 0 1 0;\n";
    for (const auto& [name, script] : {std::pair{"dc-refined", dcRefined}, std::pair{"longest", longest}}) {
        SCOPED_TRACE(name);
        const fs::path scriptFile = dir / (std::string(name) + ".txt");
        testtools::writeFileBytes(scriptFile, Bytes(script.begin(), script.end()));
        const fs::path file = dir / (std::string(name) + ".jpg");
        ASSERT_EQ(testtools::run("jpegtran",
                                 {"-scans", scriptFile.string(), "-outfile", file.string(), grey.string()}),
                  0);
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ(io.loadFile(status, file, false).code, kImageFileOk);
        EXPECT_EQ(interleavedSamples(io), djpeg(file).samples);
    }
}

// The first 32 COM and APPn markers are kept, in file order, with their bytes; find gives the first
// of a code by the code's low byte.
TEST_F(JpegReaderTest, MarkerListKeepsTheFirst32InFileOrder) {
    const Bytes plain = testtools::readFileBytes(cjpeg("plain.jpg", source(16, 8)));
    std::vector<Bytes> segments;
    std::vector<uint8_t> codes;
    std::vector<std::string> payloads;
    for (int i = 0; i < 40; ++i) {
        codes.push_back(i % 3 == 0 ? 0xFE : static_cast<uint8_t>(0xE0 + i % 16));
        payloads.push_back(i == 7 ? std::string()
                                  : "marker " + std::to_string(i) + std::string(size_t(i * 37), 'x'));
        segments.push_back(segment(codes.back(), payloads.back()));
    }
    const fs::path file = dir / "markers.jpg";
    testtools::writeFileBytes(file, withSegmentsAfterSoi(plain, segments));

    for (bool pixels : {true, false}) {
        SCOPED_TRACE(pixels ? "loadFile" : "readFileInfo");
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ((pixels ? io.loadFile(status, file, false) : io.readFileInfo(status, file)).code,
                  kImageFileOk);
        ASSERT_EQ(io.markers.count, ImageMarkerList::kMaxMarkers);
        for (int i = 0; i < ImageMarkerList::kMaxMarkers; ++i) {
            const ImageMarker& m = io.markers.entries[i];
            EXPECT_EQ(m.code, codes[i]) << i;
            ASSERT_EQ(m.size, payloads[i].size()) << i;
            if (m.size) {
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data), m.size), payloads[i]) << i;
            }
        }
        EXPECT_EQ(io.markers.find(0xFE), &io.markers.entries[0]);
        EXPECT_EQ(io.markers.find(0x1E4), &io.markers.entries[4]); // the low byte counts
        EXPECT_EQ(io.markers.find(0xEF), &io.markers.entries[31]);
        EXPECT_EQ(io.markers.find(0xC0), nullptr);
    }
}

// Segments beyond the kept ones are skipped without being stored: 20,000 tiny COM and APPn segments
// cost a pass over their bytes, not memory for each (nor a walk of a list of them each). A JFIF header
// among them still gives the resolution.
TEST_F(JpegReaderTest, SegmentsBeyondTheKeptOnesAreNotStored) {
    constexpr int kSegments = 20000;
    const Bytes dpi300 = testtools::readFileBytes(
        magick("dpi.jpg", source(16, 8), {"-units", "PixelsPerInch", "-density", "300"}));
    std::vector<Bytes> segments;
    for (int i = 0; i < kSegments; ++i)
        segments.push_back(segment(i % 2 ? 0xFE : static_cast<uint8_t>(0xE0 + i % 16), std::string(1, 'x')));
    const fs::path file = dir / "segments.jpg";
    testtools::writeFileBytes(file, withSegmentsAfterSoi(dpi300, segments)); // before the JFIF header

    for (bool pixels : {true, false}) {
        SCOPED_TRACE(pixels ? "loadFile" : "readFileInfo");
        ImageIO io;
        ImageFileStatus status;
        const testtools::AllocationMeter meter;
        ASSERT_EQ((pixels ? io.loadFile(status, file, false) : io.readFileInfo(status, file)).code,
                  kImageFileOk);
        if (testtools::AllocationMeter::counting()) {
            // Storing a segment takes a list entry of 32 bytes besides its data.
            EXPECT_LT(meter.total(), uint64_t{kSegments} * 16);
        }
        EXPECT_EQ(io.markers.count, ImageMarkerList::kMaxMarkers);
        EXPECT_EQ(io.markers.entries[31].code, 0xFE);
        EXPECT_FLOAT_EQ(io.resolutionX, 300.0f);
    }
}

// The TIFF data of an "Exif" APP1 block: "Exif", a zero byte and one byte more, whatever it holds. Only
// the first APP1 counts, and a block too short for its header holds nothing.
TEST(JpegExif, FirstApp1WithItsHeader) {
    const std::string tiff("MM\0*\0\0\0\x08", 8);
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    const std::string xmp("http://ns.adobe.com/xap/1.0/\0<x/>", 33);
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, std::string>> markers;
        bool found;
        std::string data;
    } cases[] = {
        {"EXIF block", {{0xFE, "comment"}, {0xE1, exif}}, true, tiff},
        {"XMP block first", {{0xE1, xmp}, {0xE1, exif}}, false, ""},
        {"header only", {{0xE1, std::string("Exif\0\0", 6)}}, true, ""},
        {"header cut short", {{0xE1, std::string("Exif\0", 5)}}, false, ""},
        {"empty APP1", {{0xE1, ""}}, false, ""},
        {"any sixth byte", {{0xE1, std::string("Exif\0\xFF", 6) + tiff}}, true, tiff},
        {"no zero after Exif", {{0xE1, std::string("Exif\1\0", 6) + tiff}}, false, ""},
        {"EXIF block in APP2", {{0xE2, exif}}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageIO io;
        for (const auto& [code, bytes] : c.markers)
            ASSERT_TRUE(io.markers.add(code, bytes.data(), uint32_t(bytes.size())));
        const uint8_t* data = reinterpret_cast<const uint8_t*>(1);
        int64_t size = -1;
        EXPECT_EQ(io.readJpegExif(data, size), c.found);
        EXPECT_EQ(size, int64_t(c.data.size()));
        if (c.found) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size_t(size)), c.data);
        } else {
            EXPECT_EQ(data, nullptr);
        }
    }
}

// The EXIF block exiftool writes into a file is the one the reader finds, without pixels too.
TEST_F(JpegReaderTest, ExifBlockOfAFileEqualsExiftoolsDump) {
    const fs::path file = cjpeg("exif.jpg", source(16, 8));
    ASSERT_EQ(testtools::run("exiftool", {"-q", "-overwrite_original", "-Make=TestMaker", "-XResolution=240",
                                          "-YResolution=240", "-ResolutionUnit=inches", file.string()}),
              0);
    std::string dump;
    ASSERT_EQ(testtools::run("exiftool", {"-b", "-EXIF", file.string()}, &dump), 0);
    ASSERT_GT(dump.size(), 8u);
    for (bool pixels : {true, false}) {
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ((pixels ? io.loadFile(status, file, false) : io.readFileInfo(status, file)).code,
                  kImageFileOk);
        const uint8_t* data = nullptr;
        int64_t size = 0;
        ASSERT_TRUE(io.readJpegExif(data, size));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size_t(size)), dump);
    }

    // An XMP block placed before it hides it.
    const Bytes hidden =
        withSegmentsAfterSoi(testtools::readFileBytes(file),
                             {segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33))});
    testtools::writeFileBytes(dir / "hidden.jpg", hidden);
    ImageIO io;
    ImageFileStatus status;
    ASSERT_EQ(io.loadFile(status, dir / "hidden.jpg", false).code, kImageFileOk);
    const uint8_t* data = nullptr;
    int64_t size = 0;
    EXPECT_FALSE(io.readJpegExif(data, size));
}

} // namespace
