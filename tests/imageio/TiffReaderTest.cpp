// The TIFF image reader: planes against ImageMagick's own reading of the TIFFs it wrote (every sample
// kind, photometric, compression, plane layout, bit and byte order), the sample conversions, the status
// codes, header-only reading, the kept directory, the resolution, and crafted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ExternalTools.h"
#include "HostileImageFiles.h"
#include "ReaderTestSupport.h"
#include "TiffStripFiles.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffImage.h"
#include "imageio/tiff/TiffImageFile.h"

namespace {

namespace fs = std::filesystem;
using tifftest::Bytes;
using tifftest::StripLayout;

using U32 = TiffTagEntryT<unsigned int>;
using U16 = TiffTagEntryT<unsigned short>;
using U16List = TiffTagEntryT<std::vector<unsigned short>>;

// g(v) = v^(1/2.2) on the 0 to 255 scale, sign kept.
float encoded(float v) {
    // The exponent is 1/2.2 in float precision, and a negative input is mirrored through zero so
    // its sign survives. Worked: v = 0.25 gives 0.25^0.4545 ≈ 0.533, times 255 ≈ 136, which the
    // conversion test checks; v = 2 gives about 349, above the 0 to 255 scale.
    return 255.0f * (v > 0 ? std::pow(v, 0.45454544f) : -std::pow(-v, 0.45454544f));
}

// Rebuilds pixel-major order from the planes so that it compares directly with ImageMagick's raw
// dump: sample c of pixel i lands at i * channels + c. A mono image reads only plane 0. Each plane
// must hold width * height samples of type T. For example, a 2 x 2 colour image gives 12 values.
template <typename T> std::vector<T> interleaved(const Image& image) {
    const int64_t n = image.width * image.height;
    const int channels = image.mono ? 1 : 3;
    std::vector<T> out(static_cast<size_t>(n * channels));
    for (int c = 0; c < channels; ++c) {
        const auto* plane = static_cast<const T*>(image.planes[c]);
        for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i * channels + c)] = plane[i];
    }
    return out;
}

// ImageMagick's raw dump of a file's samples, in the given depth ("8", "16" or "float").
template <typename T> std::vector<T> magickDump(const fs::path& file, bool grey, const std::string& depth) {
    // The file comes first so convert reads it. A float dump needs both the floating-point quantum
    // format and depth 32 to give 32-bit IEEE samples.
    std::vector<std::string> args{file.string()};
    if (depth == "float")
        args.insert(args.end(), {"-define", "quantum:format=floating-point", "-depth", "32"});
    else
        args.insert(args.end(), {"-depth", depth});
    // Little-endian output is what the memcpy into T below expects. "gray:-" and "rgb:-" write
    // headerless samples to standard output, one or three per pixel, so an alpha channel is not
    // dumped.
    args.insert(args.end(), {"-endian", "LSB", grey ? "gray:-" : "rgb:-"});
    std::string out;
    // EXPECT rather than ASSERT: a failed convert still returns whatever was written, and the
    // comparison that follows then fails with the case's trace.
    EXPECT_EQ(testtools::run("convert", args, &out), 0);
    // Trailing bytes that do not fill a whole T are dropped by the integer division.
    std::vector<T> values(out.size() / sizeof(T));
    std::memcpy(values.data(), out.data(), values.size() * sizeof(T));
    return values;
}

// The tags every small test file starts from: a grey 8-bit strip image of the given size.
void greyTags(TiffDirectory& d, uint32_t width, uint32_t height, uint16_t bits = 8) {
    d.addTag(U32(kTiffTagImageWidth, kTiffLong, 1, width));
    d.addTag(U32(kTiffTagImageLength, kTiffLong, 1, height));
    d.addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, bits));
    d.addTag(U16(kTiffTagPhotometric, kTiffShort, 1, 1));
    d.addTag(U32(kTiffTagRowsPerStrip, kTiffLong, 1, 2));
    d.addTag(U16(kTiffTagPlanarConfig, kTiffShort, 1, 1));
}

// Copies the values' bytes in host order, to serve as one strip row for libraryTiff.
template <typename T> Bytes bytesOf(const std::vector<T>& values) {
    Bytes b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

// Each test gets a fresh scratch directory. SetUp puts the shared 23 x 17 source there, and
// magickTiff converts that source into each fixture.
class TiffReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed makes the fractal, and so every expected sample, the same on each run.
        // Neither side is a multiple of 2 or 4, so any block or strip layout has a partial edge.
        // ASSERT here stops the test before any case runs.
        ASSERT_EQ(testtools::run("convert", {"-size", "23x17", "-seed", "5", "plasma:fractal",
                                             (dir / "source.ppm").string()}),
                  0);
    }
    // ImageMagick writes the source with these options.
    fs::path magickTiff(const std::string& name, std::vector<std::string> options) {
        // Input first, then the options, then the output path: the order in which convert takes
        // them.
        options.insert(options.begin(), (dir / "source.ppm").string());
        options.push_back((dir / name).string());
        const int rc = testtools::run("convert", options);
        // ImageMagick 6.9.11 sets a Predictor on float files that libtiff refuses for uncompressed data
        // and reports it as an error; the file itself is complete (the tests check what it holds).
        const bool floats =
            std::find(options.begin(), options.end(), "quantum:format=floating-point") != options.end();
        // Exit code 1 is accepted only when the options ask for floating-point samples and the
        // output exists. Every other fixture must exit with 0.
        EXPECT_TRUE(rc == 0 || (floats && rc == 1 && fs::exists(dir / name))) << name << ": exit " << rc;
        // The path is returned even when convert failed, so a missing file shows up later as a
        // read failure under the case's name.
        return dir / name;
    }
    // A file written by the library: the tags, then the rows of sample 0 (host order).
    fs::path libraryTiff(const std::string& name, const std::function<void(TiffDirectory&)>& tags,
                         const std::vector<Bytes>& rows = {}, const char* mode = "w") {
        // Cases that pass no rows produce a directory without any strip data, so what they check
        // must be decided from the tags alone.
        const fs::path path = dir / name;
        TiffImageFile file;
        // The mode string is passed through unchanged. The conversion test chooses "wb" for its
        // 16-bit rows and "w" otherwise.
        file.open(path, mode);
        TiffDirectory* d = file.appendDirectory();
        tags(*d);
        if (!rows.empty()) {
            // The cast yields null when the tags do not make a strip image. The `image &&` in the
            // loop and the check before finishWriting keep a null from being dereferenced.
            auto* image = dynamic_cast<TiffStripImage*>(d->image());
            EXPECT_NE(image, nullptr) << name;
            // Row r is written at scanline index r, so rows must be given top to bottom. Each
            // write must report 1, and finishWriting follows the last row.
            for (uint32_t r = 0; image && r < rows.size(); ++r)
                EXPECT_EQ(image->writeScanline(rows[r].data(), r), 1);
            if (image) image->finishWriting();
        }
        // The file is written out on close.
        file.close();
        return path;
    }
    fs::path craftedTiff(const std::string& name, const Bytes& bytes) {
        // Hand-built bytes go to disk verbatim, so they can hold layouts the library writer would
        // not produce.
        testtools::writeFileBytes(dir / name, bytes);
        return dir / name;
    }
    testtools::ScratchDir dir;
};

// Each fixture is first proved to be what its case names, then read and compared sample by sample
// with ImageMagick's own reading of the same file.
TEST_F(TiffReaderTest, PlanesEqualImageMagicksReading) {
    const std::vector<std::string> grey = {"-colorspace", "Gray"};
    const std::vector<std::string> asFloat = {"-define", "quantum:format=floating-point", "-depth", "32"};
    // `a` is taken by value, so the option lists named above stay unchanged for later cases.
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool grey;
        int32_t depth;
        const char* evidence; // what tiffinfo or tiffdump must show for the fixture to be what it says
    };
    const Case cases[] = {
        {"grey8.tif", with(grey, {"-depth", "8"}), true, kDepth8u, "min-is-black"},
        {"rgb8.tif", {"-depth", "8"}, false, kDepth8u, "RGB color"},
        {"grey16.tif", with(grey, {"-depth", "16"}), true, kDepth16u, "Bits/Sample: 16"},
        {"rgb16.tif", {"-depth", "16"}, false, kDepth16u, "Bits/Sample: 16"},
        {"rgb8-msb.tif", {"-depth", "8", "-define", "tiff:endian=msb"}, false, kDepth8u, "big-endian"},
        {"rgb16-msb.tif", {"-depth", "16", "-define", "tiff:endian=msb"}, false, kDepth16u, "big-endian"},
        {"rgb-float.tif", asFloat, false, kDepth32f, "IEEE floating point"},
        {"grey-float-msb.tif", with(with(grey, asFloat), {"-define", "tiff:endian=msb"}), true, kDepth32f,
         "big-endian"},
        {"rgba8.tif", {"-depth", "8", "-type", "TrueColorAlpha"}, false, kDepth8u, "Samples/Pixel: 4"},
        {"white-is-zero8.tif", with(grey, {"-depth", "8", "-define", "quantum:polarity=min-is-white"}), true,
         kDepth8u, "min-is-white"},
        {"white-is-zero16.tif", with(grey, {"-depth", "16", "-define", "quantum:polarity=min-is-white"}),
         true, kDepth16u, "min-is-white"},
        {"packbits8.tif",
         {"-depth", "8", "-compress", "RLE", "-define", "tiff:rows-per-strip=5"},
         false,
         kDepth8u,
         "PackBits"},
        {"packbits16-grey.tif", with(grey, {"-depth", "16", "-compress", "RLE"}), true, kDepth16u,
         "PackBits"},
        {"planes8.tif",
         {"-depth", "8", "-interlace", "plane", "-define", "tiff:rows-per-strip=4"},
         false,
         kDepth8u,
         "separate image planes"},
        {"planes16.tif",
         {"-depth", "16", "-interlace", "plane", "-compress", "RLE"},
         false,
         kDepth16u,
         "separate image planes"},
        {"lsb-first8.tif", {"-depth", "8", "-define", "tiff:fill-order=lsb"}, false, kDepth8u, "lsb-to-msb"},
    };
    // SCOPED_TRACE attaches the case name to every failure inside the iteration, including
    // failures inside helpers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = magickTiff(c.name, c.options);
        std::string info, dump;
        // Exit codes are ignored. The evidence may appear in either tool's output, so the two
        // outputs are searched together.
        testtools::run("tiffinfo", {file.string()}, &info);
        testtools::run("tiffdump", {file.string()}, &dump);
        // An ASSERT inside the loop ends the whole test at the first fixture that is not what it
        // claims to be.
        ASSERT_NE((info + dump).find(c.evidence), std::string::npos)
            << "the fixture is not what this case is about";

        ImageIO io;
        ImageFileStatus status;
        // The returned status's code must be kImageFileOk, or the comparisons below would run on
        // planes that were never filled.
        ASSERT_EQ(io.loadFile(status, file, false).code, kImageFileOk);
        EXPECT_EQ(io.width, 23);
        EXPECT_EQ(io.height, 17);
        EXPECT_EQ(io.mono, c.grey);
        EXPECT_EQ(io.depthKind, c.depth);
        // bytesPerSample must agree with the table entry for the depth kind the reader chose.
        EXPECT_EQ(io.bytesPerSample, kBytesPerSample[c.depth]);
        // Even the rgba8 fixture must report no alpha: its fourth sample is dropped, as the
        // conversion test shows.
        EXPECT_FALSE(io.hasAlpha());
        EXPECT_TRUE(io.allocated);
        EXPECT_FALSE(io.headerOnly);
        EXPECT_EQ(io.sourceKind, kSourceTiff);
        EXPECT_NE(io.signature, 0u);
        // Integer depths must match exactly. That includes the min-is-white fixtures, so the
        // reader's inversion agrees with ImageMagick's normalised reading.
        if (c.depth == kDepth8u) {
            EXPECT_EQ(interleaved<uint8_t>(io), magickDump<uint8_t>(file, c.grey, "8"));
        } else if (c.depth == kDepth16u) {
            EXPECT_EQ(interleaved<uint16_t>(io), magickDump<uint16_t>(file, c.grey, "16"));
        } else {
            // ImageMagick dumps float samples linearly, while the reader stores them gamma-encoded
            // on the 0 to 255 scale. Each dump value is therefore passed through encoded() and
            // compared within 1e-3.
            const std::vector<float> linear = magickDump<float>(file, c.grey, "float");
            const std::vector<float> ours = interleaved<float>(io);
            ASSERT_EQ(ours.size(), linear.size());
            for (size_t i = 0; i < ours.size(); ++i)
                ASSERT_NEAR(ours[i], encoded(linear[i]), 1e-3f)
                    << "sample " << i << " of linear " << linear[i];
        }
    }
}

// One row of each kind through the conversion table, exactly.
TEST_F(TiffReaderTest, SamplesConvertAsTheirKindSays) {
    // The image width is the number of expected red values, and the height is always 1, so each
    // row is the whole picture.
    struct Case {
        const char* name;
        uint16_t bits;
        uint16_t photometric;
        uint16_t samples;
        Bytes row;
        std::vector<float> red, green, blue; // as the planes hold them (green and blue only for colour)
    };
    const float nan = std::nanf("");
    // Worked cases: WhiteIsZero maps v to full scale minus v (10 → 245, 1000 → 64535). Float
    // BlackIsZero keeps the sign of -0.25, keeps 2.0 above 255 after the gamma, and turns NaN into
    // 0. Float WhiteIsZero maps 1 → 0 and 0 → 255. Two-sample grey keeps only the first of each
    // pair, and RGBA keeps the first three of each four.
    const Case cases[] = {
        {"8-bit WhiteIsZero", 8, 0, 1, {0, 255, 10}, {255, 0, 245}, {}, {}},
        {"16-bit WhiteIsZero", 16, 0, 1, bytesOf<uint16_t>({0, 65535, 1000}), {65535, 0, 64535}, {}, {}},
        {"16-bit BlackIsZero", 16, 1, 1, bytesOf<uint16_t>({0, 65535, 1000}), {0, 65535, 1000}, {}, {}},
        {"float BlackIsZero",
         32,
         1,
         1,
         bytesOf<float>({1.0f, 0.25f, -0.25f, nan, 2.0f}),
         {255.0f, encoded(0.25f), -encoded(0.25f), 0.0f, encoded(2.0f)},
         {},
         {}},
        {"float WhiteIsZero", 32, 0, 1, bytesOf<float>({1.0f, 0.0f}), {0.0f, 255.0f}, {}, {}},
        {"grey with a second sample", 8, 1, 2, {10, 99, 20, 99}, {10, 20}, {}, {}},
        {"RGBA drops its alpha", 8, 2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 5}, {2, 6}, {3, 7}},
        {"float RGB", 32, 2, 3, bytesOf<float>({1.0f, 0.5f, 0.0f}), {255.0f}, {encoded(0.5f)}, {0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t width = static_cast<uint32_t>(c.red.size());
        const fs::path file = libraryTiff(
            "conversion.tif",
            [&](TiffDirectory& d) {
                // The grey base is set first, then Photometric is overridden and SamplesPerPixel
                // added. With several samples, BitsPerSample is replaced by a list holding one
                // entry per sample.
                greyTags(d, width, 1, c.bits);
                d.addTag(U16(kTiffTagPhotometric, kTiffShort, 1, c.photometric));
                d.addTag(U16(kTiffTagSamplesPerPixel, kTiffShort, 1, c.samples));
                if (c.samples > 1)
                    d.addTag(U16List(kTiffTagBitsPerSample, kTiffShort, c.samples,
                                     std::vector<unsigned short>(c.samples, c.bits)));
            },
            {c.row}, c.bits == 16 ? "wb" : "w");
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ(io.loadFile(status, file, false).code, kImageFileOk);
        // Only photometric 2 yields colour planes; WhiteIsZero and BlackIsZero both read as mono.
        EXPECT_EQ(io.mono, c.photometric != 2);
        // Reads one sample from whichever depth the reader chose, so one float comparison covers
        // every kind. Integer samples convert to float exactly.
        auto sample = [&](int plane, uint32_t x) -> float {
            switch (io.depthKind) {
            case kDepth8u:
                return static_cast<const uint8_t*>(io.planes[plane])[x];
            case kDepth16u:
                return static_cast<const uint16_t*>(io.planes[plane])[x];
            default:
                return static_cast<const float*>(io.planes[plane])[x];
            }
        };
        for (uint32_t x = 0; x < width; ++x) {
            EXPECT_FLOAT_EQ(sample(0, x), c.red[x]) << x;
            if (!io.mono) {
                EXPECT_FLOAT_EQ(sample(1, x), c.green[x]) << x;
                EXPECT_FLOAT_EQ(sample(2, x), c.blue[x]) << x;
            }
        }
    }
    // A quarter of full scale is about 136 after the gamma.
    EXPECT_NEAR(encoded(0.25f), 136.0f, 0.5f);
}

TEST_F(TiffReaderTest, StatusCodesSayWhyAFileIsNotRead) {
    // Wraps extra tags after a 2 x 2 grey base. `more` is captured by value because the returned
    // lambda outlives this call.
    auto grey = [&](std::function<void(TiffDirectory&)> more) {
        return [more](TiffDirectory& d) {
            greyTags(d, 2, 2);
            more(d);
        };
    };
    // Adds tag 37724 with `count` bytes of 'L' and the given type. The cases show that 128 and 200
    // UNDEFINED bytes mark a file as layered, while 127 bytes, or 300 bytes of SBYTE type, do not.
    auto sourceData = [](uint16_t type, uint32_t count) {
        return [type, count](TiffDirectory& d) {
            d.addTag(TiffTagEntryT<std::vector<char>>(37724, type, count, std::vector<char>(count, 'L')));
        };
    };
    // Two rows of {1, 2} make a 2 x 2 picture whose interleaved samples are 1, 2, 1, 2.
    const Bytes row = {1, 2};
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        int32_t code;
        // Cases that read successfully keep this default and must report no cause.
        int64_t detail = kCauseNone;
    };
    const Case cases[] = {
        {"layered: 128 bytes of ImageSourceData",
         [&] {
             return libraryTiff("layered.tif", grey(sourceData(kTiffUndefined, 128)), {row, row});
         },
         kImageFileTiffLayered, kCauseLayered},
        {"127 bytes of ImageSourceData",
         [&] {
             return libraryTiff("127.tif", grey(sourceData(kTiffUndefined, 127)), {row, row});
         },
         kImageFileOk},
        {"ImageSourceData of another type",
         [&] {
             return libraryTiff("sbyte.tif", grey(sourceData(kTiffSByte, 300)), {row, row});
         },
         kImageFileOk},
        {"layered before any other check",
         [&] {
             // The file also declares compression 5 and has no strips, yet it is still reported as
             // layered, so the layered check runs before compression or strip checks.
             return libraryTiff("layered-lzw.tif", grey([&](TiffDirectory& d) {
                                    sourceData(kTiffUndefined, 200)(d);
                                    d.addTag(U16(kTiffTagCompression, kTiffShort, 1, 5));
                                }));
         },
         kImageFileTiffLayered, kCauseLayered},
        {"RGB without SamplesPerPixel",
         [&] {
             // Photometric 2 with no SamplesPerPixel tag, and so with the grey base's single
             // sample, is refused as an unsupported sample count.
             return libraryTiff("rgb-no-spp.tif", grey([](TiffDirectory& d) {
                                    d.addTag(U16(kTiffTagPhotometric, kTiffShort, 1, 2));
                                }));
         },
         kImageFileTiffSamples, kCauseUnsupported},
        {"RGB with 2 samples",
         [&] {
             return libraryTiff("rgb-2.tif", grey([](TiffDirectory& d) {
                                    d.addTag(U16(kTiffTagPhotometric, kTiffShort, 1, 2));
                                    d.addTag(U16(kTiffTagSamplesPerPixel, kTiffShort, 1, 2));
                                }));
         },
         kImageFileTiffSamples, kCauseUnsupported},
        // A layout left to another reader must show where its strips are.
        {"palette without any strip",
         [&] {
             // Photometric 3 on its own is not refused on its face. With no strips present, it
             // fails as damaged.
             return libraryTiff("palette.tif", grey([](TiffDirectory& d) {
                                    d.addTag(U16(kTiffTagPhotometric, kTiffShort, 1, 3));
                                }));
         },
         kImageFileTiffFailed, kCauseDamaged},
        {"a transparency mask",
         [&] {
             return libraryTiff("mask.tif", grey([](TiffDirectory& d) {
                                    // Photometric 4 fails as unsupported even though its rows are
                                    // present.
                                    d.addTag(U16(kTiffTagPhotometric, kTiffShort, 1, 4));
                                }),
                                {row, row});
         },
         kImageFileTiffFailed, kCauseUnsupported},
        {"no photometric",
         [&] {
             // Only a missing Photometric tag, with every other tag in place, makes the file count
             // as damaged.
             return libraryTiff("no-photometric.tif",
                                grey([](TiffDirectory& d) { d.removeTag(kTiffTagPhotometric); }));
         },
         kImageFileTiffFailed, kCauseDamaged},
        {"samples of 65 bits",
         [&] {
             return libraryTiff("65-bit.tif", grey([](TiffDirectory& d) {
                                    d.addTag(U16(kTiffTagBitsPerSample, kTiffShort, 1, 65));
                                }));
         },
         kImageFileTiffFailed, kCauseUnsupported},
        {"PlanarConfiguration 3",
         [&] {
             // PlanarConfiguration values other than 1 and 2 are treated as damage, not as an
             // unsupported layout.
             return libraryTiff("planar3.tif", grey([](TiffDirectory& d) {
                                    d.addTag(U16(kTiffTagPlanarConfig, kTiffShort, 1, 3));
                                }));
         },
         kImageFileTiffFailed, kCauseDamaged},
        {"no Compression tag counts as none",
         [&] {
             // No Compression tag is added here, and the file still reads as uncompressed.
             return libraryTiff("plain.tif", grey([](TiffDirectory&) {}), {row, row});
         },
         kImageFileOk},
        {"PackBits written by the library",
         [&] {
             // PackBits rows encoded by the library's own writer must decode to the same 1, 2, 1,
             // 2.
             return libraryTiff("packbits.tif", grey([](TiffDirectory& d) {
                                    d.addTag(U16(kTiffTagCompression, kTiffShort, 1, 32773));
                                }),
                                {row, row});
         },
         kImageFileOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = c.make();
        ImageIO io;
        ImageFileStatus status;
        // The returned status and the one filled through the first argument must carry the same
        // code, and the out status must also carry the expected detail.
        EXPECT_EQ(io.loadFile(status, file, false).code, c.code);
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.detail, c.detail);
        if (c.code == kImageFileOk) {
            EXPECT_TRUE(io.allocated);
            EXPECT_EQ(interleaved<uint8_t>(io), (std::vector<uint8_t>{1, 2, 1, 2}));
        } else {
            // Every refusal must leave the object without planes or kept data.
            testtools::expectReleased(io);
        }
    }
}

// A grey image in separate planes is left to another reader whatever its sample count: here each plane
// would land in the one grey plane and the last (an alpha, say) would replace the grey.
TEST_F(TiffReaderTest, GreyInSeparatePlanesIsLeftToAnotherReader) {
    // Up to three planes of four bytes each. A case takes as many planes as it has samples, so the
    // last one taken would overwrite the grey if read into the single plane.
    const Bytes planes[] = {{10, 20, 30, 40}, {200, 201, 202, 203}, {90, 91, 92, 93}};
    struct Case {
        const char* name;
        uint16_t samples;
        uint16_t photometric;
    } cases[] = {
        {"grey and alpha", 2, 1},
        {"three samples", 3, 1},
        {"WhiteIsZero, two samples", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StripLayout s;
        s.width = 2;
        s.length = 2;
        s.samples = c.samples;
        s.photometric = c.photometric;
        // PlanarConfiguration 2 with one 2-row strip per sample, so each strip holds one whole
        // plane.
        s.planar = 2;
        s.rowsPerStrip = 2;
        s.strips.assign(planes, planes + c.samples);
        // The same file name is reused, so each case overwrites the previous case's file.
        const fs::path file = craftedTiff("grey-planes.tif", tifftest::stripFile(s));
        ImageIO io;
        ImageFileStatus status;
        // Not decoded, with kLayoutSeparateGrey as the detail, regardless of sample count or
        // polarity. The header still fills in 2 x 2 mono.
        EXPECT_EQ(io.loadFile(status, file, false).code, kImageFileNotDecoded);
        EXPECT_EQ(status.detail, kLayoutSeparateGrey);
        testtools::expectHeaderOnly(io, 2, 2, true, kSourceTiff);
    }
}

TEST_F(TiffReaderTest, FileInfoGivesTheHeaderWithoutPlanes) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool grey;
        int32_t depth;
    };
    const Case cases[] = {
        {"info16.tif", {"-colorspace", "Gray", "-depth", "16"}, true, kDepth16u},
        {"info-float.tif", {"-define", "quantum:format=floating-point", "-depth", "32"}, false, kDepth32f},
        {"info-packbits.tif", {"-depth", "8", "-compress", "RLE"}, false, kDepth8u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = magickTiff(c.name, c.options);
        ImageIO io;
        io.gammaKind = kGammaLinear; // left from earlier work on the image
        ImageFileStatus status;
        // readFileInfo reads only the header: no planes are expected afterwards, whatever the
        // depth or compression.
        ASSERT_EQ(io.readFileInfo(status, file).code, kImageFileOk);
        testtools::expectHeaderOnly(io, 23, 17, c.grey, kSourceTiff, c.depth);
        EXPECT_TRUE(io.fileTimesValid);
        // The directory is kept even after a header-only read.
        EXPECT_NE(io.tiffDirectory, nullptr);
    }
}

TEST_F(TiffReaderTest, TheKeptDirectoryHoldsTheTagsButNoSubIfdsOrStrips) {
    const Bytes row = {7, 8};
    const fs::path file = libraryTiff(
        "kept.tif",
        [](TiffDirectory& d) {
            greyTags(d, 2, 2);
            // Count 13 is the 12 characters of the value plus the terminating NUL that ASCII tags
            // carry.
            d.addTag(TiffTagEntryT<std::string>(271, kTiffAscii, 13, "Zephra Maker"));
            // One child directory under SubIFDs, so the kept copy can be checked for dropping
            // children.
            d.createSubDirectory(kTiffTagSubIFDs)->addTag(U32(kTiffTagImageWidth, kTiffLong, 1, 1));
        },
        {row, row});
    ImageIO io;
    ImageFileStatus status;
    ASSERT_EQ(io.loadFile(status, file, false).code, kImageFileOk);
    ASSERT_NE(io.tiffFile, nullptr);
    ASSERT_NE(io.tiffDirectory, nullptr);
    // The kept directory is the file's first directory, and its stream is not held open after the
    // load.
    EXPECT_EQ(io.tiffFile->directory(0), io.tiffDirectory);
    EXPECT_EQ(io.tiffFile->stream(), nullptr); // never opened
    // The kept copy loses its SubIFDs pointer and its strip location tags, while ordinary tags
    // survive.
    for (const uint32_t gone : {kTiffTagSubIFDs, kTiffTagStripOffsets, kTiffTagStripByteCounts})
        EXPECT_EQ(io.tiffDirectory->findTag(gone), nullptr) << gone;
    EXPECT_TRUE(io.tiffDirectory->childTags().empty());
    // The printed form gives the tag number, the type (2, ASCII in TIFF), the count and the value.
    EXPECT_EQ(tifftest::printed(io.tiffDirectory->findTag(271)), "{271,2,13,(Zephra Maker)}");
    EXPECT_EQ(io.tiffDirectory->imageWidth(), 2u);
    // An uncompressed source without camera facts says so in the camera block.
    EXPECT_EQ(io.camera.compression, 255);
    EXPECT_EQ(io.camera.compressionValid, 1);

    // Passing null releases both the file and the directory pointer.
    io.keepTiffDirectory(nullptr);
    EXPECT_EQ(io.tiffFile, nullptr);
    EXPECT_EQ(io.tiffDirectory, nullptr);
}

TEST_F(TiffReaderTest, ResolutionIsInDotsPerInch) {
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        float x, y;
    };
    const Case cases[] = {
        {"centimetres",
         [&] {
             // 100 pixels per centimetre × 2.54 gives 254 dots per inch.
             return magickTiff("cm.tif", {"-units", "PixelsPerCentimeter", "-density", "100"});
         },
         254.0f, 254.0f},
        {"inches",
         [&] {
             // Different x and y densities must come through separately.
             return magickTiff("inch.tif", {"-units", "PixelsPerInch", "-density", "300x150"});
         },
         300.0f, 150.0f},
        {"a unit without resolution tags",
         [&] {
             return libraryTiff("unit-only.tif",
                                [](TiffDirectory& d) {
                                    greyTags(d, 2, 2);
                                    // Unit 3 (centimetre in TIFF) with no XResolution or
                                    // YResolution tags gives 72 on both axes; the unit alone does
                                    // not scale anything.
                                    d.addTag(U16(kTiffTagResolutionUnit, kTiffShort, 1, 3));
                                },
                                {{1, 2}, {1, 2}});
         },
         72.0f, 72.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testtools::expectResolution(c.make(), c.x, c.y);
    }
}

// A strip's buffer that cannot be had, the planes had, is memory too, not a picture too large.
TEST_F(TiffReaderTest, WithoutMemoryForAStripsBufferSaysMemory) {
    // 23 x 17 RGB at 16 bits, uncompressed. Each plane is 23 × 17 × 2 = 782 bytes, below the
    // 1000-byte limit set below.
    const fs::path file = magickTiff("strip.tif", {"-depth", "16", "-compress", "none"});
    ImageIO io;
    ImageFileStatus status;
    ImageFileStatus loaded;
    {
        // Planes of 23 x 17 16-bit samples pass; the strip's buffer, rounded up to a kilobyte, does not.
        const testtools::LargeAllocationsFail noLargeBlocks(1000);
        // The result is copied out so it can be checked after the limit is lifted.
        loaded = io.loadFile(status, file, false);
    }
    EXPECT_EQ(loaded.code, kImageFileTiffFailed);
    EXPECT_EQ(loaded.detail, kCauseOutOfMemory);
    // A failed strip allocation must still release the planes already allocated.
    testtools::expectReleased(io);
}

// Planes that cannot be had fail the read with the TIFF code instead of waiting for memory.
TEST_F(TiffReaderTest, WithoutMemoryForItsPlanesGivesCode5) {
    const fs::path file = magickTiff("memory.tif", {"-depth", "16"});
    ImageIO io;
    ImageFileStatus status;
    ImageFileStatus loaded;
    int32_t described = 0;
    {
        // The limit is one 16-bit plane's size, 23 × 17 × 2 = 782 bytes, so the planes cannot be
        // allocated.
        const testtools::LargeAllocationsFail noLargeBlocks(23 * 17 * 2);
        loaded = io.loadFile(status, file, false);
        // A fresh object reads the header under the same limit, showing that the header read
        // allocates no plane.
        described = ImageIO().readFileInfo(status, file).code;
    }
    EXPECT_EQ(loaded.code, kImageFileTiffFailed);
    EXPECT_EQ(loaded.detail, kCauseOutOfMemory);
    testtools::expectReleased(io);
    EXPECT_EQ(described, kImageFileOk); // the header needs no planes
}

// The rows a header announces must decode from the file's bytes: one byte each for uncompressed strips,
// up to 64 for PackBits, and separate RGB planes count all three. YCbCr counts its blocks of subsampled
// chroma, each row of blocks in whole bytes, over the sides rounded up to whole blocks (tiles over the
// sides rounded up to whole tiles). At the exact size the header is read (a YCbCr file is handed over
// as its layout); a file one byte shorter is refused (its strips are not reached: a header read shows
// the bound alone). Black frames, as compressed as frames get, pass every compression's bound.
TEST_F(TiffReaderTest, AnnouncedRowsAreBoundByTheFileAtTheirLargestExpansion) {
    // Pads a fixture with zeros up to the exact file size a case is about. The fixture must be
    // smaller than that size, or the padding would be meaningless.
    auto sized = [](Bytes b, uint32_t fileBytes) {
        EXPECT_LT(b.size(), fileBytes) << "the fixture is larger than the edge it is about";
        b.resize(fileBytes, 0);
        return b;
    };
    // 20 × 20 one-byte samples give 400 bytes of rows at one byte each, so 400 bytes of file pass
    // and 399 fail.
    StripLayout plain; // 8-bit grey: 400 bytes of rows
    plain.width = 20;
    plain.length = 20;
    plain.strips = {Bytes(16, 7)};
    // 200 × 64 = 12800 bytes of rows at PackBits' largest 64-fold expansion need 12800 / 64 = 200
    // bytes of file.
    StripLayout packBits = plain; // 12800 bytes of rows, 200 bytes at 64-fold
    packBits.compression = 32773;
    packBits.width = 200;
    packBits.length = 64;
    packBits.strips = {{0x81, 7}};
    // 10 × 10 × 3 planes give 300 bytes, so the bound counts all three planes, not just one.
    StripLayout planar = plain; // RGB in three planes of 100 bytes
    planar.width = 10;
    planar.length = 10;
    planar.photometric = 2;
    planar.samples = 3;
    planar.planar = 2;
    planar.strips = {Bytes(8, 1), Bytes(8, 2), Bytes(8, 3)};
    struct Case {
        std::string name;
        Bytes file;
        int32_t code;
        int64_t detail;
    };
    std::vector<Case> cases = {
        {"uncompressed, a byte a byte", sized(tifftest::stripFile(plain), 400), kImageFileOk, kCauseNone},
        {"uncompressed, a byte short", sized(tifftest::stripFile(plain), 399), kImageFileTiffFailed,
         kCauseShortData},
        {"PackBits, 64 bytes a byte", sized(tifftest::stripFile(packBits), 200), kImageFileOk, kCauseNone},
        {"PackBits, a byte short", sized(tifftest::stripFile(packBits), 199), kImageFileTiffFailed,
         kCauseShortData},
        {"separate RGB planes, a byte a byte", sized(tifftest::stripFile(planar), 300), kImageFileOk,
         kCauseNone},
        {"separate RGB planes, a byte short", sized(tifftest::stripFile(planar), 299), kImageFileTiffFailed,
         kCauseShortData},
    };
    // Uncompressed YCbCr of 23 x 17 in every subsampling a writer makes (ffmpeg's 4:4:4, 4:2:2, 4:4:0,
    // 4:2:0, 4:1:1 and 4:1:0): whole blocks of `across` x `down` lumas and two chromas, none of the
    // sides a multiple of the block's.
    struct Subsampling {
        const char* name;
        uint16_t across, down;
    };
    for (const Subsampling& f :
         {Subsampling{"4:4:4", 1, 1}, Subsampling{"4:2:2", 2, 1}, Subsampling{"4:4:0", 1, 2},
          Subsampling{"4:2:0", 2, 2}, Subsampling{"4:1:1", 4, 1}, Subsampling{"4:1:0", 4, 4}}) {
        StripLayout ycc;
        ycc.width = 23;
        ycc.length = 17;
        ycc.photometric = 6;
        ycc.samples = 3;
        ycc.subsampling = {f.across, f.down};
        ycc.strips = {Bytes(16, 7)};
        // Blocks across, times bytes per block (lumas plus two chromas), times block rows, each
        // side rounded up. For 4:2:0: 12 × 6 × 9 = 648. For 4:4:4: 23 × 3 × 17 = 1173. For 4:1:0:
        // 6 × 18 × 5 = 540.
        const uint32_t bytes =
            (23 + f.across - 1) / f.across * (f.across * f.down + 2) * ((17 + f.down - 1) / f.down);
        // At the exact size the layout is handed over, not decoded; one byte fewer is refused as
        // short data.
        cases.push_back({std::string("YCbCr ") + f.name + ", its blocks exactly",
                         sized(tifftest::stripFile(ycc), bytes), kImageFileNotDecoded, kLayoutYCbCr});
        cases.push_back({std::string("YCbCr ") + f.name + ", a byte short",
                         sized(tifftest::stripFile(ycc), bytes - 1), kImageFileTiffFailed, kCauseShortData});
    }
    // Black 1920 x 1080 frames in one strip, as far as a frame compresses: each compression's bound must
    // take them (LZW comes to about 1200-fold, deflate 980-fold, PackBits 64-fold).
    struct Black {
        const char* compression;
        uint64_t ratioAbove;
        int32_t code;
        int64_t detail;
    };
    // A black frame has 1920 × 1080 × 3 = 6220800 bytes of samples. PackBits must come above
    // 60-fold and reads normally, since its 64-fold bound still holds. LZW and Zip pass the bound
    // and are then reported as compressed layouts.
    for (const Black& k : {Black{"RLE", 60, kImageFileOk, kCauseNone},
                           Black{"LZW", 1000, kImageFileTiffCompression, kLayoutCompressed},
                           Black{"Zip", 900, kImageFileTiffCompression, kLayoutCompressed}}) {
        const fs::path black = dir / (std::string("black-") + k.compression + ".tif");
        ASSERT_EQ(testtools::run("convert", {"-size", "1920x1080", "xc:black", "-type", "TrueColor", "-depth",
                                             "8", "-compress", k.compression, "-define",
                                             "tiff:rows-per-strip=1080", black.string()}),
                  0);
        const Bytes bytes = testtools::readFileBytes(black);
        // Integer division of the raw size by the file size. If this fails, the fixture is not as
        // compressed as the case needs.
        EXPECT_GT(uint64_t{1920 * 1080 * 3} / bytes.size(), k.ratioAbove)
            << k.compression << ": the fixture is not compressed as a black frame is";
        cases.push_back(
            {std::string("a black 1920 x 1080 frame, ") + k.compression, bytes, k.code, k.detail});
    }
    // 4:2:0 tiles of 16 x 16 over 23 x 17: four tiles of 8 x 8 blocks of 6 bytes.
    const Bytes yccTiles = hostile::tiffWithOnePiece({{256, 4, 1, 23},
                                                      {257, 4, 1, 17},
                                                      {258, 3, 1, 8},
                                                      {259, 3, 1, 1},
                                                      {262, 3, 1, 6},
                                                      {277, 3, 1, 3},
                                                      {322, 4, 1, 16},
                                                      {323, 4, 1, 16},
                                                      {324, 4, 1, 0},
                                                      {325, 4, 1, 16},
                                                      {530, 3, 2, 2 | 2 << 16}},
                                                     324);
    // Two tiles across and two down (23 and 17 rounded up to 16) give four tiles. Each holds 8 × 8
    // blocks of four lumas and two chromas: 4 × 64 × 6 = 1536 bytes.
    cases.push_back({"YCbCr 4:2:0 tiles, their blocks exactly", sized(yccTiles, 4 * 64 * 6),
                     kImageFileNotDecoded, kLayoutTiled});
    cases.push_back({"YCbCr 4:2:0 tiles, a byte short", sized(yccTiles, 4 * 64 * 6 - 1), kImageFileTiffFailed,
                     kCauseShortData});
    // Only readFileInfo is used, so the outcome rests on the bound and layout checks, not on
    // decoding. Release is checked only for refusals.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = craftedTiff("bound.tif", c.file);
        ImageIO io;
        ImageFileStatus status;
        EXPECT_EQ(io.readFileInfo(status, file).code, c.code);
        // The cause's text goes into the failure message so a wrong detail is readable.
        EXPECT_EQ(status.detail, c.detail) << imageFileCauseText(status.detail);
        if (c.code == kImageFileTiffFailed) testtools::expectReleased(io);
    }
}

// A tile side may reach the picture's side rounded up to a multiple of 16 (tile sides are), or 1024,
// whichever is larger: writers' tiles of 256 over a small picture pass, and a tile far larger than the
// picture is refused, however well its zeros compress (the toolkit's reader would make and decode its
// whole area). Each file holds what its padded tiles need at deflate's ratio.
TEST_F(TiffReaderTest, TileSidesAreBoundByThePicture) {
    struct Case {
        const char* name;
        uint32_t width, length, tileWidth, tileLength;
        bool refused;
    };
    // The allowed side is the larger of 1024 and the picture side rounded up to 16. So 1040 over
    // 16 is refused (limit 1024). Tiles 2016 wide over 2000 are refused (limit 2000), but over
    // 2001 they pass (limit 2016).
    const Case cases[] = {
        {"16 x 16 in a tile of 1024 x 1024", 16, 16, 1024, 1024, false},
        {"16 x 16 in a tile 1040 wide", 16, 16, 1040, 16, true},
        {"16 x 16 in a tile 1040 long", 16, 16, 16, 1040, true},
        {"2000 x 16 in tiles 2000 wide", 2000, 16, 2000, 16, false},
        {"2000 x 16 in tiles 2016 wide", 2000, 16, 2016, 16, true},
        {"2001 x 16 in tiles 2016 wide", 2001, 16, 2016, 16, false},
        {"16 x 2001 in tiles 2016 long", 16, 2001, 16, 2016, false},
        {"16 x 16 in one tile of 16384 x 16384", 16, 16, 16384, 16384, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The padded area the tiles cover: each side rounded up to whole tiles. Worked: 16 x 16 in
        // one 1024 x 1024 tile covers 1048576 samples.
        const uint64_t area = uint64_t{(c.width + c.tileWidth - 1) / c.tileWidth * c.tileWidth} *
                              ((c.length + c.tileLength - 1) / c.tileLength * c.tileLength);
        Bytes bytes = hostile::tiledTiff(c.width, c.length, c.tileWidth, c.tileLength, 8);
        // Grows the file to at least area / 1032 + 1 bytes (1017 for the worked 1024 x 1024 case),
        // so the file-size bound never refuses these files. Only the tile-side rule decides.
        bytes.resize(std::max<size_t>(bytes.size(), area / 1032 + 1), 0);
        const fs::path file = craftedTiff("tiles.tif", bytes);
        ImageIO io;
        ImageFileStatus status;
        // A tile side within the limit reaches the tiled layout and is not decoded. One beyond the
        // limit fails with kCauseHugeTiles.
        EXPECT_EQ(io.readFileInfo(status, file).code,
                  c.refused ? kImageFileTiffFailed : kImageFileNotDecoded);
        EXPECT_EQ(status.detail, c.refused ? kCauseHugeTiles : kLayoutTiled)
            << imageFileCauseText(status.detail);
    }
}

// Files no writer makes: every one fails with the TIFF code and leaves nothing behind, without
// reading or allocating what its tags promise.
TEST_F(TiffReaderTest, CraftedFilesFailWithTheTiffCode) {
    // Starts from the default layout with one 8-byte strip and changes one field per case.
    auto layout = [](std::function<void(StripLayout&)> change) {
        StripLayout s;
        s.strips = {{1, 2, 3, 4, 5, 6, 7, 8}};
        change(s);
        return tifftest::stripFile(s);
    };
    tifftest::Builder noDirectory(false), farDirectory(true);
    // One builder's header gives a directory offset of 0 and the other gives 5000, beyond the
    // bytes it holds.
    noDirectory.header(0);
    farDirectory.header(5000);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a strip byte count past the end", layout([](StripLayout& s) { s.byteCounts = {1u << 30}; })},
        {"a strip byte count of 0", layout([](StripLayout& s) { s.byteCounts = {0}; })},
        {"a strip offset past the end", layout([](StripLayout& s) { s.offsets = {100000}; })},
        {"a strip shorter than its rows", layout([](StripLayout& s) {
             s.strips = {{1, 2, 3, 4, 5, 6}};
         })},
        {"PackBits cut short", layout([](StripLayout& s) {
             s.compression = 32773;
             s.strips = {{3, 1, 2, 3, 4, 3, 5}};
         })},
        {"fewer strips than the rows need", layout([](StripLayout& s) { s.rowsPerStrip = 1; })},
        {"RowsPerStrip 0", layout([](StripLayout& s) { s.rowsPerStrip = 0; })},
        {"a row size that wraps 32 bits", layout([](StripLayout& s) {
             s.width = 1u << 27; // four 32-bit samples: 2^31 bytes
             s.length = 1;
             s.bits = 32;
             s.samples = 4;
             s.photometric = 2;
         })},
        {"more pixels than any picture", layout([](StripLayout& s) {
             // 2^15 × 2^14 = 2^29 pixels, more than the reader accepts for a picture.
             s.width = 1u << 15;
             s.length = 1u << 14;
         })},
        {"sides of 2^32 - 1", layout([](StripLayout& s) { s.width = s.length = UINT32_MAX; })},
        {"width 0", layout([](StripLayout& s) { s.width = 0; })},
        {"no main directory", noDirectory.bytes},
        {"a main directory past the end", farDirectory.bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = craftedTiff("crafted.tif", c.bytes);
        ImageIO io;
        ImageFileStatus status;
        // Every crafted file must end with the TIFF failure code and leave nothing allocated,
        // whichever check refuses it.
        EXPECT_EQ(io.loadFile(status, file, false).code, kImageFileTiffFailed);
        testtools::expectReleased(io);
    }
}

} // namespace
