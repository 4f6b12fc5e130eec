// The command-line host: its YUV4MPEG2 reader and writer, frame folders, the sample's resampling, and
// the program itself, run as a child process (the module reads its settings once per process) over
// tiny clips: what it refuses, that a refused or failed run leaves nothing under the output's name,
// and a clip filtered end to end through the module.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include "ClipFrames.h"
#include "ExternalTools.h"
#include "FlatPatchProfile.h"
#include "HostThreads.h"
#include "HostClip.h"
#include "HostTool.h"
#include "HostileImageFiles.h"
#include "NewOutput.h"
#include "OutputPlace.h"
#include "RgbFrame.h"
#include "SampleClip.h"
#include "StopSignal.h"
#include "TiffStripFiles.h"
#include "Y4M.h"
#include "core/Allocator.h"
#include "core/ErrorReport.h"
#include "imageio/ImageIO.h"
#include "plat/Heap.h"
#include "plat/Threading.h"
#include "profile/NoiseProfile.h"
#include "profile/PresetFile.h"

extern char** environ;

using namespace zhost;
namespace fs = std::filesystem;

namespace {

constexpr const char* kToolPath = ZC_HOST_TOOL_PATH;

// A folder of the test's own, removed at the end.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "zc-hosttool-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : "/tmp/zc-hosttool";
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// ---- YUV4MPEG2 ----

// A stream of in-gamut frames (luma 60..190, chroma within 25 of neutral), so that RGB holds them.
std::string makeStream(const std::string& headerLine, int frames, uint32_t seed) {
    Y4MHeader header;
    std::string error;
    EXPECT_TRUE(parseY4MHeader(headerLine, header, error)) << error;
    std::mt19937 rng(seed);
    std::string s = headerLine + "\n";
    const int64_t luma = int64_t{header.width} * header.height;
    for (int f = 0; f < frames; ++f) {
        s += "FRAME\n";
        for (int64_t i = 0; i < header.frameBytes(); ++i)
            s += char(i < luma ? 60 + rng() % 131 : 103 + rng() % 51);
    }
    return s;
}

TEST(Y4M, ReadAndWrittenAgainGivesTheSameStream) {
    const char* headers[] = {
        "YUV4MPEG2 W6 H4 F25:1 Ip A1:1 C444",
        "YUV4MPEG2 W5 H3 F30000:1001 Ip A0:0 C420jpeg XYSCSS=420JPEG", // odd sides: edge chroma blocks
        "YUV4MPEG2 W8 H6 F24:1 Ip C420mpeg2 XCOLORRANGE=LIMITED",
        "YUV4MPEG2 W4 H2 F50:1 Ip C420paldv",
    };
    for (const char* line : headers) {
        SCOPED_TRACE(line);
        const std::string stream = makeStream(line, 2, 7);
        std::istringstream in(stream);
        Y4MReader reader(in);
        ASSERT_TRUE(reader.readHeader()) << reader.error();
        std::ostringstream out;
        ASSERT_TRUE(writeY4MHeader(out, reader.header()));
        std::vector<uint8_t> planes, again;
        RgbFrame rgb;
        while (reader.readFrame(planes) == Y4MReader::Result::Frame) {
            y4mToRgb(reader.header(), planes.data(), rgb);
            rgbToY4M(reader.header(), rgb, again);
            ASSERT_TRUE(writeY4MFrame(out, reader.header(), again));
        }
        EXPECT_TRUE(reader.error().empty()) << reader.error();
        EXPECT_EQ(reader.framesRead(), 2);
        EXPECT_EQ(out.str(), stream);
    }
}

TEST(Y4M, ColourMatrixRangeAndChromaBlocks) {
    // Grey 100 and a 2 x 2 block of four colours written as 4:2:0, full and video range.
    struct Case {
        bool limited;
        uint8_t greyLuma;
    };
    for (const Case c : {Case{false, 100}, Case{true, 102}}) { // 16 + 100 * 219 / 255 = 101.9
        Y4MHeader h;
        h.width = 4;
        h.height = 2;
        h.limitedRange = c.limited;
        RgbFrame rgb;
        rgb.resize(4, 2);
        const uint8_t colours[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {120, 120, 120}};
        for (int y = 0; y < 2; ++y) {
            for (int k = 0; k < 3; ++k) {
                rgb.pixel(0, y)[k] = widen8(100);
                rgb.pixel(1, y)[k] = widen8(100);
                rgb.pixel(2, y)[k] = widen8(colours[y * 2][k]);
                rgb.pixel(3, y)[k] = widen8(colours[y * 2 + 1][k]);
            }
        }
        std::vector<uint8_t> planes;
        rgbToY4M(h, rgb, planes);
        ASSERT_EQ(planes.size(), 8u + 2u + 2u);
        EXPECT_EQ(planes[0], c.greyLuma) << "limited " << c.limited;
        EXPECT_EQ(planes[8], 128); // Cb of the grey block
        EXPECT_EQ(planes[10], 128);
        // The colour block's chroma is the mean of its four pixels' chroma.
        double cb = 0, cr = 0;
        for (const auto& p : colours) {
            cb += -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
            cr += 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
        }
        const double scale = c.limited ? 224.0 / 255.0 : 1.0;
        EXPECT_EQ(planes[9], std::lround(128 + cb / 4 * scale));
        EXPECT_EQ(planes[11], std::lround(128 + cr / 4 * scale));

        // Read back, the grey pixels are grey 100 again.
        RgbFrame back;
        y4mToRgb(h, planes.data(), back);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back.pixel(0, 1)[k] / 257.0, 100.0, 0.6) << "limited " << c.limited;
    }
}

// Conversions take four pixels or chroma samples at a time where they can: a frame converts as its
// chroma blocks do when each is converted alone (one at a time), for both chroma forms and ranges, with
// blocks cut by the frame's odd edges.
TEST(Y4M, ConversionsInFourAtATimeGiveWhatOneAtATimeGives) {
    std::mt19937 random(7);
    for (const Y4MChroma chroma : {Y4MChroma::C420, Y4MChroma::C444}) {
        for (const bool limited : {false, true}) {
            Y4MHeader h;
            h.width = 13;
            h.height = 5;
            h.chroma = chroma;
            h.limitedRange = limited;
            const int32_t block = chroma == Y4MChroma::C444 ? 1 : 2;
            RgbFrame rgb;
            rgb.resize(h.width, h.height);
            for (auto& v : rgb.samples) v = uint16_t(random());
            std::vector<uint8_t> planes;
            rgbToY4M(h, rgb, planes);
            RgbFrame back;
            y4mToRgb(h, planes.data(), back);

            const int64_t lumaBytes = int64_t{h.width} * h.height;
            const int64_t chromaBytes = int64_t{h.chromaWidth()} * h.chromaHeight();
            for (int32_t cy = 0; cy < h.chromaHeight(); ++cy) {
                for (int32_t cx = 0; cx < h.chromaWidth(); ++cx) {
                    Y4MHeader one = h;
                    one.width = std::min(block, h.width - cx * block);
                    one.height = std::min(block, h.height - cy * block);
                    RgbFrame part;
                    part.resize(one.width, one.height);
                    for (int32_t y = 0; y < one.height; ++y)
                        for (int32_t x = 0; x < one.width; ++x)
                            std::copy_n(rgb.pixel(cx * block + x, cy * block + y), 3, part.pixel(x, y));
                    std::vector<uint8_t> partPlanes;
                    rgbToY4M(one, part, partPlanes);
                    const std::size_t c = std::size_t(cy) * std::size_t(h.chromaWidth()) + std::size_t(cx);
                    const std::size_t partLuma = std::size_t(one.width) * std::size_t(one.height);
                    ASSERT_EQ(planes[std::size_t(lumaBytes) + c], partPlanes[partLuma]) << cx << "," << cy;
                    ASSERT_EQ(planes[std::size_t(lumaBytes + chromaBytes) + c], partPlanes[partLuma + 1]);
                    RgbFrame partBack;
                    y4mToRgb(one, partPlanes.data(), partBack);
                    for (int32_t y = 0; y < one.height; ++y) {
                        for (int32_t x = 0; x < one.width; ++x) {
                            const int32_t fx = cx * block + x, fy = cy * block + y;
                            ASSERT_EQ(planes[std::size_t(fy) * std::size_t(h.width) + std::size_t(fx)],
                                      partPlanes[std::size_t(y) * std::size_t(one.width) + std::size_t(x)]);
                            for (int k = 0; k < 3; ++k)
                                ASSERT_EQ(back.pixel(fx, fy)[k], partBack.pixel(x, y)[k])
                                    << "limited " << limited << " at " << fx << "," << fy;
                        }
                    }
                }
            }
        }
    }
}

// The 8-bit host buffers' own conversions give what the way through a 16-bit frame gives, byte for byte:
// odd sizes (cut chroma blocks, a scalar tail after the four-at-a-time part), both chroma forms and
// ranges, padded rows.
TEST(Y4M, HostBufferConversionsGiveWhatTheWayThroughAFrameGives) {
    std::mt19937 random(5);
    for (const Y4MChroma chroma : {Y4MChroma::C420, Y4MChroma::C444}) {
        for (const bool limited : {false, true}) {
            SCOPED_TRACE(std::string(chroma == Y4MChroma::C420 ? "4:2:0" : "4:4:4") +
                         (limited ? " limited" : " full"));
            Y4MHeader h;
            h.width = 23;
            h.height = 7;
            h.chroma = chroma;
            h.limitedRange = limited;
            std::vector<uint8_t> planes(std::size_t(h.frameBytes()));
            for (auto& v : planes) v = uint8_t(random());

            RgbFrame rgb;
            y4mToRgb(h, planes.data(), rgb);
            FrameBuffer viaFrame(h.width, h.height, PixelFormat::Bgra8, 12),
                direct(h.width, h.height, PixelFormat::Bgra8, 12);
            rgbToHost(rgb, viaFrame);
            y4mToHost8(h, planes.data(), direct);
            for (int32_t y = 0; y < h.height; ++y)
                ASSERT_EQ(std::memcmp(viaFrame.row(y), direct.row(y), std::size_t(h.width) * 4), 0)
                    << "row " << y;

            FrameBuffer rendered(h.width, h.height, PixelFormat::Bgra8, 12);
            for (int32_t y = 0; y < h.height; ++y)
                for (int32_t i = 0; i < h.width * 4; ++i) rendered.row(y)[i] = uint8_t(random());
            RgbFrame back;
            hostToRgb(rendered, 8, back);
            std::vector<uint8_t> expected, got;
            rgbToY4M(h, back, expected);
            host8ToY4M(h, rendered, got);
            ASSERT_EQ(got, expected);
        }
    }
}

TEST(Y4M, RefusesMalformedAndUnsupportedStreams) {
    const std::string frame444 = "FRAME\n" + std::string(48, '\x80'); // 4 x 4, 4:4:4
    const std::string unsupported = "is not supported (8-bit C444 and C420, C420jpeg, C420mpeg2, C420paldv "
                                    "are); convert it with ffmpeg -pix_fmt ";
    struct Case {
        std::string stream;
        std::string message;
    };
    const Case cases[] = {
        {"", "the stream is empty"},
        {"YUV4MPEG W4 H4\n", "not a YUV4MPEG2 stream"},
        {"RIFF....WAVEfmt ", "not a YUV4MPEG2 stream"},
        {"YUV4MPEG2 H4\n", "no width"},
        {"YUV4MPEG2 W4\n", "no height"},
        {"YUV4MPEG2 W0 H4\n", "bad width 'W0'"},
        {"YUV4MPEG2 W-4 H4\n", "bad width"},
        {"YUV4MPEG2 W4 H99999\n", "bad height"},
        {"YUV4MPEG2 W16384 H16384\n", "too large"},
        {"YUV4MPEG2 W4 H4 F25:0\n", "bad frame rate"},
        {"YUV4MPEG2 W4 H4 F25\n", "bad frame rate"},
        {"YUV4MPEG2 W4 H4 It\n", "interlaced streams (It) are not supported"},
        {"YUV4MPEG2 W4 H4 Im\n", "interlaced"},
        {"YUV4MPEG2 W4 H4 Ix\n", "bad interlace parameter"},
        // Refused with the conversion that keeps what the tool can take of the colour.
        {"YUV4MPEG2 W4 H4 C422\n", "colour space 'C422' " + unsupported + "yuv420p"},
        {"YUV4MPEG2 W4 H4 C420p10\n", "colour space 'C420p10' " + unsupported + "yuv420p"},
        {"YUV4MPEG2 W4 H4 Cmono\n", "colour space 'Cmono' " + unsupported + "yuv420p"},
        {"YUV4MPEG2 W4 H4 C444p10\n", "colour space 'C444p10' " + unsupported + "yuv444p"},
        {"YUV4MPEG2 W4 H4 C444alpha\n", "colour space 'C444alpha' " + unsupported + "yuv444p"},
        {"YUV4MPEG2 W4 H4 Q1\n", "unknown parameter 'Q1'"},
        {"YUV4MPEG2 W4 H4", "cut short"},
        {"YUV4MPEG2 W4 H4 " + std::string(5000, 'X') + "\n", "longer than 4096 bytes"},
        // Frames of a good 4:4:4 header.
        {"YUV4MPEG2 W4 H4 C444\nFRAME\n" + std::string(10, '\x80'), "frame 1 is truncated (10 of 48 bytes)"},
        {"YUV4MPEG2 W4 H4 C444\nFRAMX\n" + std::string(48, '\x80'),
         "frame 1: expected the FRAME marker, found 'FRAMX'"},
        {"YUV4MPEG2 W4 H4 C444\n" + frame444 + "JUNK\n", "frame 2: expected the FRAME marker"},
        {"YUV4MPEG2 W4 H4 C444\n" + frame444 + "FRA", "frame 2: the stream ends inside the frame header"},
        {"YUV4MPEG2 W4 H4 C444\n" + frame444 + "FRAME " + std::string(5000, 'x'), "frame header is longer"},
        {"YUV4MPEG2 W4 H4 C444\n" + frame444 + frame444.substr(0, 40),
         "frame 2 is truncated (34 of 48 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stream.substr(0, 60));
        std::istringstream in(c.stream);
        Y4MReader reader(in);
        std::vector<uint8_t> planes;
        bool failed = !reader.readHeader();
        for (int n = 0; !failed && n < 4; ++n) {
            const Y4MReader::Result r = reader.readFrame(planes);
            ASSERT_NE(r, Y4MReader::Result::End) << "read to the end without a complaint";
            failed = r == Y4MReader::Result::Error;
        }
        EXPECT_TRUE(failed);
        EXPECT_NE(reader.error().find(c.message), std::string::npos) << reader.error();
    }
}

TEST(Y4M, ATruncatedHugeFrameCostsOnlyWhatArrived) {
    // A 16000 x 8000 4:4:4 frame would be 384 MB; ten bytes arrive.
    std::istringstream in("YUV4MPEG2 W16000 H8000 C444\nFRAME\n0123456789");
    Y4MReader reader(in);
    ASSERT_TRUE(reader.readHeader()) << reader.error();
    std::vector<uint8_t> planes;
    EXPECT_EQ(reader.readFrame(planes), Y4MReader::Result::Error);
    EXPECT_LE(int64_t(planes.capacity()), Y4MReader::kReadChunk);
    EXPECT_NE(reader.error().find("truncated (10 of 384000000 bytes)"), std::string::npos) << reader.error();
}

// ---- Frame folders ----

RgbFrame patternFrame(int32_t w, int32_t h, int32_t bitDepth, uint32_t seed) {
    RgbFrame f;
    f.resize(w, h);
    f.bitDepth = bitDepth;
    std::mt19937 rng(seed);
    for (uint16_t& v : f.samples) v = bitDepth == 8 ? widen8(uint8_t(rng())) : uint16_t(rng());
    return f;
}

TEST(FrameFolder, WrittenFramesReadBackSampleForSample) {
    struct Case {
        const char* extension;
        int32_t bitDepth;
        bool bigEndian = false; // a TIFF in big-endian ("MM") byte order
    };
    // The host writes no BMP or PNM: those rows' pictures come from the toolkit's writer, and a folder
    // takes them by any case of their extension.
    const auto toolkitWritten = [](const std::string& extension) {
        return extension == "bmp" || extension == "PPM";
    };
    const auto writeWithToolkit = [](const fs::path& path, const RgbFrame& f, const char* format) {
        QImage image(f.width, f.height, QImage::Format_RGB888);
        for (int32_t y = 0; y < f.height; ++y)
            for (int32_t i = 0; i < 3 * f.width; ++i) image.scanLine(y)[i] = narrow16(f.pixel(0, y)[i]);
        return image.save(QString::fromStdString(path.string()), format);
    };
    // The host writes little-endian TIFF: tiffcp turns its file around, samples and all.
    const auto writeBigEndianTiff = [](const fs::path& path, const RgbFrame& f) {
        TempFolder scratch;
        std::string error;
        return writeImageFile(scratch / "little.tif", f, error) &&
               testtools::run("tiffcp", {"-B", (scratch / "little.tif").string(), path.string()}) == 0 &&
               readAll(path).substr(0, 4) == std::string("MM\0*", 4);
    };
    for (const Case c : {Case{"png", 8}, Case{"png", 16}, Case{"tif", 8}, Case{"tif", 16},
                         Case{"tif", 8, true}, Case{"tif", 16, true}, Case{"bmp", 8}, Case{"PPM", 8}}) {
        SCOPED_TRACE(std::string(c.extension) + " " + std::to_string(c.bitDepth) +
                     (c.bigEndian ? " MM" : ""));
        TempFolder folder;
        std::vector<RgbFrame> frames;
        std::string error;
        // Written out of order: the folder is read by name.
        for (int i : {2, 0, 1}) {
            RgbFrame f = patternFrame(7, 5, c.bitDepth, uint32_t(i));
            const fs::path path = folder / ("f" + std::to_string(i) + "." + c.extension);
            if (toolkitWritten(c.extension))
                ASSERT_TRUE(writeWithToolkit(path, f, c.extension == std::string("bmp") ? "BMP" : "PPM"));
            else if (c.bigEndian)
                ASSERT_TRUE(writeBigEndianTiff(path, f));
            else
                ASSERT_TRUE(writeImageFile(path, f, error)) << error;
        }
        for (int i = 0; i < 3; ++i) {
            RgbFrame got;
            ASSERT_TRUE(readImageFile(folder / ("f" + std::to_string(i) + "." + c.extension), got, error))
                << error;
            EXPECT_EQ(got.bitDepth, c.bitDepth);
            EXPECT_EQ(got.samples, patternFrame(7, 5, c.bitDepth, uint32_t(i)).samples) << "picture " << i;
        }
        std::istringstream none;
        auto sequence = openFrameSequence(folder.path().string(), none, 0, error);
        ASSERT_TRUE(sequence) << error;
        EXPECT_EQ(sequence->frameCount(), 3);
        EXPECT_EQ(sequence->width(), 7);
        EXPECT_EQ(sequence->height(), 5);
        EXPECT_EQ(sequence->bitDepth(), c.bitDepth);
        for (int i = 0; i < 3; ++i) {
            RgbFrame got;
            ASSERT_TRUE(sequence->read(i, got, error)) << error;
            EXPECT_EQ(sequence->frameStem(i), "f" + std::to_string(i));
            EXPECT_EQ(got.samples, patternFrame(7, 5, c.bitDepth, uint32_t(i)).samples) << "frame " << i;
        }
    }
}

TEST(FrameFolder, PngFramesAreDeflated) {
    // A smooth picture with a little noise, as filtered frames are: deflate takes it well below its raw
    // rows (a filter byte and three samples a pixel), which a stored (level 0) file exceeds.
    constexpr int32_t kW = 160, kH = 90;
    RgbFrame frame;
    frame.resize(kW, kH);
    std::mt19937 rng(5);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                frame.pixel(x, y)[c] = widen8(uint8_t(40 + x + y / 2 + c * 20 + int(rng() % 3)));
    TempFolder folder;
    std::string error;
    ASSERT_TRUE(writeImageFile(folder / "f.png", frame, error)) << error;
    const auto rawRows = std::uintmax_t(kH) * (1 + 3 * kW);
    EXPECT_LT(fs::file_size(folder / "f.png"), rawRows * 3 / 4);
}

TEST(FrameFolder, RefusesMixedSizesUnreadableFramesAndEmptyFolders) {
    struct Case {
        std::function<void(const TempFolder&)> make;
        std::string message;
    };
    std::string error;
    const Case cases[] = {
        {[&](const TempFolder& f) {
             writeImageFile(f / "a1.png", patternFrame(8, 8, 8, 1), error);
             writeImageFile(f / "a2.png", patternFrame(8, 9, 8, 2), error);
         },
         "the frames differ in size: a2.png is 8 x 9, a1.png is 8 x 8"},
        {[&](const TempFolder& f) {
             writeImageFile(f / "a1.png", patternFrame(8, 8, 8, 1), error);
             writeAll(f / "a2.png", "this is no picture");
         },
         "a2.png: not a frame format"},
        {[&](const TempFolder& f) {
             writeAll(f / "notes.txt", "no frames here");
             writeAll(f / "title.gif", "GIF89a");
             writeImageFile(f / ".hidden.png", patternFrame(8, 8, 8, 1), error);
         },
         "holds no frames (PNG, TIFF, JPEG, BMP, PNM or WebP files)"},
        // A frame's name on something that is no frame file: refused, never skipped, so that no frame's
        // neighbours are taken from across a gap.
        {[&](const TempFolder& f) {
             writeImageFile(f / "a1.png", patternFrame(8, 8, 8, 1), error);
             fs::create_symlink(f / "gone.png", f / "a2.png");
             writeImageFile(f / "a3.png", patternFrame(8, 8, 8, 3), error);
         },
         "has a2.png where a frame belongs: a link to nothing (No such file or directory)"},
        {[&](const TempFolder& f) {
             writeImageFile(f / "a1.png", patternFrame(8, 8, 8, 1), error);
             fs::create_directory(f / "a2.png");
         },
         "has a2.png where a frame belongs: a folder (Is a directory)"},
        {[&](const TempFolder& f) {
             writeImageFile(f / "a1.png", patternFrame(8, 8, 8, 1), error);
             ::mkfifo((f / "a2.png").c_str(), 0600);
         },
         "has a2.png where a frame belongs: a named pipe, not a file"},
        {[&](const TempFolder& f) {
             writeImageFile(f / "a1.png", patternFrame(8, 8, 8, 1), error);
             fs::create_symlink("/dev/null", f / "a2.png");
         },
         "has a2.png where a frame belongs: a device, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TempFolder folder;
        c.make(folder);
        std::istringstream none;
        EXPECT_EQ(openFrameSequence(folder.path().string(), none, 0, error), nullptr);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(FrameFolder, NamesGoInFrameOrder) {
    // Each list in its order; every name comes before every later one and after none.
    const std::vector<std::vector<std::string>> orders = {
        {"frame1.png", "frame2.png", "frame10.png", "frame11.png", "frame20.png", "frame100.png"},
        {"f9.png", "f10.png", "f10.tif", "f10a.png", "f11.png"},
        // Other bytes go in byte order, before and after digits alike.
        {"a10.png", "b2.png", "clip-3.png", "clip.png", "clip0.png", "clip7.png", "clipA.png", "clip_1.png"},
        // Several runs, each by its number.
        {"s1e2.png", "s1e10.png", "s2e1.png", "s10e1.png"},
        // Numbers of equal value go in byte order.
        {"frame0.png", "frame00.png", "frame000001.png", "frame01.png", "frame1.png", "frame002.png",
         "frame2.png"},
        // Runs longer than any integer.
        {"frame99999999999999999999.png", "frame000100000000000000000000.png",
         "frame100000000000000000000.png", "frame100000000000000000001.png",
         "frame200000000000000000000.png"},
    };
    for (const std::vector<std::string>& order : orders) {
        SCOPED_TRACE(order.front());
        for (std::size_t i = 0; i < order.size(); ++i)
            for (std::size_t j = 0; j < order.size(); ++j)
                EXPECT_EQ(frameNameBefore(order[i], order[j]), i < j) << order[i] << " against " << order[j];
    }

    // A folder's frames come in that order, whatever order the folder lists them in.
    TempFolder folder;
    std::string error;
    const std::vector<std::string> names = {"frame1.png", "frame2.png", "frame9.png", "frame10.png",
                                            "frame11.png"};
    for (std::size_t i = names.size(); i-- > 0;)
        ASSERT_TRUE(writeImageFile(folder / names[i], patternFrame(7, 5, 8, uint32_t(i)), error)) << error;
    std::istringstream none;
    const auto sequence = openFrameSequence(folder.path().string(), none, 0, error);
    ASSERT_TRUE(sequence) << error;
    ASSERT_EQ(sequence->frameCount(), int32_t(names.size()));
    for (int32_t i = 0; i < sequence->frameCount(); ++i) {
        RgbFrame got;
        ASSERT_TRUE(sequence->read(i, got, error)) << error;
        EXPECT_EQ(sequence->frameStem(i) + ".png", names[std::size_t(i)]);
        EXPECT_EQ(got.samples, patternFrame(7, 5, 8, uint32_t(i)).samples) << names[std::size_t(i)];
    }
}

// Makes the frame pipeline's allocations fail where `fail` says (by the allocation's count, from 1, and
// its bytes), as an exhausted address space does; lets them be again when it goes.
class FailingAllocations {
public:
    explicit FailingAllocations(std::function<bool(int call, std::size_t bytes)> fail)
        : fail_(std::move(fail)) {
        frameAllocationFailureHook = [this](std::size_t bytes) { return fail_(++calls_, bytes); };
    }
    ~FailingAllocations() { frameAllocationFailureHook = nullptr; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

private:
    std::function<bool(int, std::size_t)> fail_;
    std::atomic<int> calls_{0};
};

TEST(FrameFolder, MemoryThatRunsOutFailsTheListOrTheFrameWithAMessage) {
    TempFolder folder;
    std::string error;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            writeImageFile(folder / ("f" + std::to_string(i) + ".png"), patternFrame(8, 8, 8, 1), error))
            << error;
    std::istringstream none;
    {
        FailingAllocations fail([](int call, std::size_t) { return call == 2; });
        EXPECT_EQ(openFrameSequence(folder.path().string(), none, 0, error), nullptr);
        EXPECT_EQ(error, "cannot list the folder " + folder.path().string() + ": not enough memory");
    }
    const auto sequence = openFrameSequence(folder.path().string(), none, 0, error);
    ASSERT_TRUE(sequence) << error;
    // A frame's samples: its read fails, and on the window's readers the window fails at that frame.
    FailingAllocations fail([](int, std::size_t bytes) { return bytes == 8 * 8 * 3 * sizeof(uint16_t); });
    RgbFrame frame;
    EXPECT_FALSE(sequence->read(1, frame, error));
    const std::string message =
        "cannot read the picture " + (folder / "f1.png").string() + ": not enough memory";
    EXPECT_EQ(error, message);
    FrameWindow window(*sequence, PixelFormat::Bgra8, {.behind = 0, .ahead = 1, .prefetch = 0, .readers = 1});
    window.start();
    EXPECT_EQ(window.advance(0), FrameWindow::Wait::Failed);
    EXPECT_EQ(window.error(),
              "cannot read the picture " + (folder / "f0.png").string() + ": not enough memory");
}

TEST(Y4M, MemoryThatRunsOutForAFramesSamplesFailsThatFrameWithAMessage) {
    // The first frame's samples, which the noise measurement takes, under a limit on memory: that frame's
    // read fails and says for what, the next one reads.
    TempFolder folder;
    writeAll(folder / "clip.y4m", makeStream("YUV4MPEG2 W8 H6 F25:1 C444", 2, 3));
    std::istringstream none;
    std::string error;
    const auto sequence = openFrameSequence((folder / "clip.y4m").string(), none, 0, error);
    ASSERT_TRUE(sequence) << error;
    RgbFrame frame;
    {
        FailingAllocations fail([](int, std::size_t bytes) { return bytes == 8 * 6 * 3 * sizeof(uint16_t); });
        EXPECT_FALSE(sequence->read(0, frame, error));
        EXPECT_EQ(error, "cannot read frame 1: not enough memory for its 8 x 6 samples");
    }
    EXPECT_TRUE(sequence->read(1, frame, error)) << error;
}

// Raises the stop at a chosen point of the work (hostToolStopPointHook), as a signal arriving then would;
// clears the stop and the hook when it goes.
struct StopRaiser {
    // The points reached, and the one at which the stop is raised (0: none).
    std::atomic<int> points{0}, stopAt{0};
    // The points reached before a picture's decode gave its samples (those after make them a frame), and
    // whether the stop comes at the first point after that.
    std::atomic<int> decodePoints{0};
    std::atomic<bool> afterDecode{false};
    std::atomic<int64_t> decodedBefore{0};
    // Done at every point, with its number, before the stop is looked at.
    std::function<void(int)> atEachPoint;
    StopRaiser() {
        hostToolStopPointHook = [this] {
            const int point = ++points;
            const bool decoded = pictureWork.decoded != decodedBefore;
            if (!decoded) decodePoints = point;
            if (atEachPoint) atEachPoint(point);
            if (point == stopAt.load() || (afterDecode && decoded)) hostToolStopSignal.store(SIGINT);
        };
    }
    ~StopRaiser() {
        hostToolStopSignal.store(0);
        hostToolStopPointHook = nullptr;
    }
    StopRaiser(const StopRaiser&) = delete;
    StopRaiser& operator=(const StopRaiser&) = delete;
    void raiseAt(int point) {
        hostToolStopSignal.store(0);
        points = 0;
        decodePoints = 0;
        decodedBefore = pictureWork.decoded.load();
        afterDecode = false;
        stopAt = point;
    }
    void raiseAfterDecode() {
        raiseAt(0);
        afterDecode = true;
    }
};

// Runs `work` on a thread of its own and waits a few seconds at most for it to end: false when it did
// not, after `release` let it go, so that a read that waits for good fails the test instead of hanging
// the suite.
bool endsInTime(const std::function<void()>& work, const std::function<void()>& release) {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    std::thread worker([&] {
        work();
        std::lock_guard<std::mutex> guard(lock);
        ended = true;
        changed.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> guard(lock);
        inTime = changed.wait_for(guard, std::chrono::seconds(10), [&] { return ended; });
    }
    if (!inTime) release();
    worker.join();
    return inTime;
}

// A 160 x 120 frame of noise about a flat grey, in which the engine finds a uniform area.
RgbFrame noisyFlatFrame() {
    RgbFrame flat;
    flat.resize(160, 120);
    SampleNoise noise(3);
    for (uint16_t& v : flat.samples)
        v = widen8(uint8_t(std::clamp(std::lround(100 + 6 * noise.next()), 0L, 255L)));
    return flat;
}

TEST(OpeningAClip, AStopEndsTheWalkOverItsFramesAndTheProfileMeasurement) {
    // Opening a clip reads every frame's header (a folder) or walks over every frame (a .y4m file), and a
    // profile is measured over a whole frame: on a long clip or a large frame each takes seconds, so each
    // looks for a stop as it goes. The stop is raised in the middle of the work, as a signal arriving then
    // would: at each of the walk's points in turn, where it then ends; at the engine's first, middle and
    // last questions while it measures.
    TempFolder folder;
    std::string error;
    fs::create_directory(folder / "frames");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeImageFile(folder / "frames" / ("f" + std::to_string(i) + ".png"),
                                   patternFrame(8, 8, 8, uint32_t(i)), error))
            << error;
    writeAll(folder / "frames" / "notes.txt", "not a frame");
    writeAll(folder / "clip.y4m", makeStream("YUV4MPEG2 W8 H8 F25:1 C444", 3, 1));
    const RgbFrame flat = noisyFlatFrame();
    StopRaiser stop;
    std::atomic<int>& points = stop.points;
    const auto raiseAt = [&](int point) { stop.raiseAt(point); };
    for (const fs::path& input : {folder / "frames", folder / "clip.y4m"}) {
        SCOPED_TRACE(input);
        std::istringstream none;
        raiseAt(0);
        ASSERT_NE(openFrameSequence(input.string(), none, 0, error), nullptr) << error;
        const int walk = points;
        EXPECT_GE(walk, 3) << "fewer points than frames";
        for (int point = 1; point <= walk; ++point) {
            SCOPED_TRACE("stop at point " + std::to_string(point) + " of " + std::to_string(walk));
            raiseAt(point);
            error.clear();
            EXPECT_EQ(openFrameSequence(input.string(), none, 0, error), nullptr);
            EXPECT_EQ(error, "stopped while opening the clip");
            EXPECT_EQ(points, point) << "the walk went on after the stop";
        }
    }
    NoiseProfile profile;
    FlatArea area;
    raiseAt(0);
    ASSERT_TRUE(buildProfileFromFrame(flat, 2, profile, area, error)) << error;
    const int asked = points;
    ASSERT_GT(asked, 0) << "the engine never asked";
    for (const int point : {1, (asked + 1) / 2, asked}) {
        SCOPED_TRACE("stop at question " + std::to_string(point) + " of " + std::to_string(asked));
        raiseAt(point);
        error.clear();
        EXPECT_FALSE(buildProfileFromFrame(flat, 2, profile, area, error));
        EXPECT_EQ(error, "stopped: no noise profile was measured");
        if (point < asked) {
            EXPECT_LT(points, asked) << "the measurement went on to its end";
        }
    }
}

TEST(PictureFiles, TheModuleReadersBoundTheirWorkAndAStopEndsADecode) {
    // JPEG, TIFF and BMP pictures go through the module's readers, whatever their names say: a
    // progressive JPEG whose scans pass over its blocks more often than an encoder's script does is
    // refused from its scan headers, before any row of blocks is decoded (the decode's rows are stop
    // points), and a stop ends a decode at the row where it comes.
    TempFolder folder;
    const auto put = [&](const std::string& name, const hostile::Bytes& bytes) {
        writeAll(folder / name, std::string(bytes.begin(), bytes.end()));
        return folder / name;
    };
    StopRaiser stop;
    std::atomic<int>& points = stop.points;
    struct Case {
        std::string name;
        hostile::Bytes bytes;
        std::string message; // empty: read, 64 x 64 (the BMP 1 x 2)
    };
    const std::string refused = "more passes over its blocks than an encoder's script makes";
    const Case cases[] = {
        {"101-passes.jpg", hostile::progressiveScriptJpeg(64, 64, hostile::singleCoefficientScript(100)),
         refused},
        {"101-passes.png", hostile::progressiveScriptJpeg(64, 64, hostile::singleCoefficientScript(100)),
         refused},
        {"repeated-refinement.jpg", hostile::repeatedRefinementJpeg(64, 64, 250), refused},
        {"100-passes.jpg", hostile::progressiveScriptJpeg(64, 64, hostile::singleCoefficientScript(99)), ""},
        {"grey.bmp", hostile::bmp(1, 2, 24), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = put(c.name, c.bytes);
        RgbFrame frame;
        std::string error;
        stop.raiseAt(0);
        if (!c.message.empty()) {
            EXPECT_FALSE(readImageFile(path, frame, error));
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            // Only the reads of the file (one for its header, one for its decode) looked for the stop.
            EXPECT_LE(points, 2) << "rows were decoded before the refusal";
            // The header read of a folder's walk reads headers only: the decode refuses the frame.
            PictureHeader header;
            EXPECT_TRUE(readPictureHeader(path, header, error)) << error;
            continue;
        }
        ASSERT_TRUE(readImageFile(path, frame, error)) << error;
        EXPECT_EQ(frame.width, path.extension() == ".bmp" ? 1 : 64);
        if (path.extension() == ".jpg") {
            EXPECT_GT(points, 0) << "the decode asked for no stop";
        }
    }

    // A legal progressive picture of 20 passes: every row of blocks of every scan, then every row put
    // out, looks for the stop.
    const fs::path legal =
        put("legal.jpg", hostile::progressiveScriptJpeg(256, 256, hostile::singleCoefficientScript(19)));
    RgbFrame frame;
    std::string error;
    stop.raiseAt(0);
    ASSERT_TRUE(readImageFile(legal, frame, error)) << error;
    const int decodePoints = points;
    ASSERT_GT(decodePoints, 20 * 32) << "fewer stop points than rows of blocks";
    for (const int point : {1, decodePoints / 2, decodePoints}) {
        SCOPED_TRACE("stop at point " + std::to_string(point) + " of " + std::to_string(decodePoints));
        stop.raiseAt(point);
        EXPECT_FALSE(readImageFile(legal, frame, error));
        EXPECT_EQ(error, "stopped while reading the picture " + legal.string());
        EXPECT_EQ(points, point) << "the decode went on after the stop";
    }
}

// ---- Pictures the toolkit decodes ----

QString qPath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The samples the toolkit's own reader gives on the file, told its format by the content.
RgbFrame toolkitSamples(const fs::path& path) {
    QImageReader reader(qPath(path));
    const QImage rgb = reader.read().convertToFormat(QImage::Format_RGB888);
    RgbFrame f;
    f.resize(rgb.width(), rgb.height());
    for (int32_t y = 0; y < f.height; ++y)
        for (int32_t i = 0; i < 3 * f.width; ++i) f.pixel(0, y)[i] = widen8(rgb.constScanLine(y)[i]);
    return f;
}

// PNG chunks, to build files the encoders do not make.
struct PngChunk {
    std::string type, data;
};

uint32_t pngCrc(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

std::string bigEndian(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::vector<PngChunk> pngChunks(const std::string& file) {
    std::vector<PngChunk> chunks;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const auto* p = reinterpret_cast<const uint8_t*>(file.data() + at);
        const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

std::string pngFile(const std::vector<PngChunk>& chunks) {
    std::string file = "\x89PNG\r\n\x1a\n";
    for (const PngChunk& c : chunks)
        file += bigEndian(uint32_t(c.data.size())) + c.type + c.data + bigEndian(pngCrc(c.type + c.data));
    return file;
}

// An IHDR chunk, not interlaced.
PngChunk pngHeaderChunk(uint32_t w, uint32_t h, int bitDepth, int colourType) {
    return {"IHDR", bigEndian(w) + bigEndian(h) + char(bitDepth) + char(colourType) + std::string(3, '\0')};
}

// A zlib stream cut into IDAT chunks of `piece` bytes (the last one shorter).
std::vector<PngChunk> pngDataChunks(const std::string& zlib, std::size_t piece) {
    std::vector<PngChunk> chunks;
    for (std::size_t at = 0; at < zlib.size(); at += piece)
        chunks.push_back({"IDAT", zlib.substr(at, piece)});
    return chunks;
}

// The filtered rows of a picture as an encoder that flushes its stream after every row writes them, each
// flush ending an IDAT chunk (libpng's png_set_flush(1)): the row in a stored block, then the empty
// stored block of zlib's Z_SYNC_FLUSH; the most a flush adds.
std::vector<PngChunk> pngFlushedRows(const std::string& rows, std::size_t rowBytes) {
    std::vector<PngChunk> chunks;
    uint32_t a = 1, b = 0; // Adler-32
    for (std::size_t at = 0; at < rows.size(); at += rowBytes) {
        const std::string row = rows.substr(at, rowBytes);
        for (const char c : row) {
            a = (a + uint8_t(c)) % 65521;
            b = (b + a) % 65521;
        }
        const auto n = uint16_t(row.size());
        const std::string stored = {'\0', char(n), char(n >> 8), char(~n), char(~n >> 8)};
        chunks.push_back({"IDAT", std::string(at == 0 ? "\x78\x01" : "") + stored + row +
                                      std::string("\0\0\0\xff\xff", 5)});
    }
    chunks.push_back({"IDAT", std::string("\x01\0\0\xff\xff", 5) + bigEndian(b << 16 | a)});
    return chunks;
}

// A little-endian YCbCr TIFF of 4 x 4 pixels in 2 x 2 blocks (four Y, then Cb and Cr), PackBits-coded
// as one literal run: no tool writes this layout.
std::string ycbcrPackBitsTiff() {
    constexpr uint32_t kEntries = 11, kValuesAt = 8 + 2 + 12 * kEntries + 4, kDataAt = kValuesAt + 6;
    const std::string samples = {char(40),  char(80),  char(120), char(160), char(100), char(150),
                                 char(200), char(210), char(220), char(230), char(140), char(110),
                                 char(20),  char(30),  char(60),  char(90),  char(128), char(128),
                                 char(250), char(240), char(245), char(235), char(90),  char(170)};
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint16_t> shorts; // in the value field; none: `value` there (a LONG, or an offset)
        uint32_t value;
    };
    const Entry entries[kEntries] = {
        {256, 3, 1, {4}, 0},     {257, 3, 1, {4}, 0},    {258, 3, 3, {}, kValuesAt},
        {259, 3, 1, {32773}, 0}, {262, 3, 1, {6}, 0},    {273, 4, 1, {}, kDataAt},
        {277, 3, 1, {3}, 0},     {278, 3, 1, {4}, 0},    {279, 4, 1, {}, uint32_t(samples.size() + 1)},
        {284, 3, 1, {1}, 0},     {530, 3, 2, {2, 2}, 0},
    };
    hostile::Bytes b = {'I', 'I'};
    hostile::le16(b, 42);
    hostile::le32(b, 8);
    hostile::le16(b, kEntries);
    for (const Entry& e : entries) {
        hostile::le16(b, e.tag);
        hostile::le16(b, e.type);
        hostile::le32(b, e.count);
        if (e.shorts.empty()) {
            hostile::le32(b, e.value);
        } else {
            for (std::size_t i = 0; i < 2; ++i) hostile::le16(b, i < e.shorts.size() ? e.shorts[i] : 0);
        }
    }
    hostile::le32(b, 0);
    for (int i = 0; i < 3; ++i) hostile::le16(b, 8);
    b.push_back(uint8_t(samples.size() - 1));
    b.insert(b.end(), samples.begin(), samples.end());
    return std::string(b.begin(), b.end());
}

// An uncompressed YCbCr TIFF of 23 x 17 as ffmpeg's raw writer makes one: blocks of `across` x `down`
// lumas and their two chromas, none of the sides a multiple of the block's. Its chroma is the same
// everywhere, so that subsampling loses nothing, and `rgb` is what it stands for (the TIFF defaults: the
// JFIF coefficients at full range).
struct YCbCrTiff {
    std::string bytes;
    RgbFrame rgb;
};

YCbCrTiff uncompressedYCbCrTiff(uint16_t across, uint16_t down) {
    constexpr uint32_t kW = 23, kH = 17;
    constexpr int kCb = 110, kCr = 150;
    const auto luma = [](uint32_t x, uint32_t y) { return uint8_t(60 + (x * 7 + y * 13) % 120); };
    tifftest::StripLayout layout;
    layout.width = kW;
    layout.length = kH;
    layout.photometric = 6;
    layout.samples = 3;
    layout.subsampling = {across, down};
    layout.strips = {tifftest::ycbcrBlocks(kW, kH, across, down, luma, kCb, kCr)};
    const hostile::Bytes file = tifftest::stripFile(layout);
    YCbCrTiff t{std::string(file.begin(), file.end()), {}};
    t.rgb.resize(kW, kH);
    t.rgb.bitDepth = 8;
    for (uint32_t y = 0; y < kH; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            const double v = luma(x, y), cb = kCb - 128, cr = kCr - 128;
            const double rgb[3] = {v + 1.402 * cr, v - 0.344136 * cb - 0.714136 * cr, v + 1.772 * cb};
            for (int c = 0; c < 3; ++c)
                t.rgb.pixel(int32_t(x), int32_t(y))[c] = widen8(uint8_t(std::lround(rgb[c])));
        }
    }
    return t;
}

// A 4 x 2 BMP of 16 colours, run-length coded by 4-bit pixels: a run, then an absolute piece.
std::string rle4Bmp() {
    const std::string data = {4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 0, 0, 1};
    constexpr uint32_t kDataAt = 14 + 40 + 64;
    hostile::Bytes b;
    hostile::le16(b, 0x4D42);
    hostile::le32(b, uint32_t(kDataAt + data.size()));
    hostile::le32(b, 0);
    hostile::le32(b, kDataAt);
    for (const uint32_t v : {40u, 4u, 2u}) hostile::le32(b, v);
    hostile::le16(b, 1);
    hostile::le16(b, 4);
    for (const uint32_t v : {2u, uint32_t(data.size()), 2835u, 2835u, 16u, 0u}) hostile::le32(b, v);
    for (uint32_t i = 0; i < 16; ++i) hostile::le32(b, i * 0x00100F07u);
    b.insert(b.end(), data.begin(), data.end());
    return std::string(b.begin(), b.end());
}

TEST(PictureFiles, LayoutsTheModuleChecksButDoesNotDecodeReadAsTheToolkitReadsThem) {
    // What the tool read before stays readable: after the module's header checks, these layouts go to
    // the toolkit's reader of their one format, at the size the checks passed.
    testtools::ScratchDir dir;
    const fs::path source = dir / "source.png";
    ASSERT_EQ(testtools::run("convert", {"-size", "24x40", "gradient:red-blue", "-attenuate", "0.4", "+noise",
                                         "Uniform", "-depth", "8", source.string()}),
              0);
    const auto convert = [&](std::vector<std::string> options, const std::string& name) {
        options.insert(options.begin(), source.string());
        options.push_back(name);
        EXPECT_EQ(testtools::run("convert", options), 0) << name;
    };
    const std::string plainTiff = (dir / "plain.tif").string(), rgbTiff = (dir / "rgb.tif").string();
    convert({"-compress", "none"}, plainTiff);
    convert({"-compress", "none", "-type", "TrueColor"}, rgbTiff);
    // Tiles of `side` (a palette TIFF, or RGB ones).
    const auto tiled = [&](const std::string& compression, const std::string& from = "",
                           const std::string& side = "16") {
        const std::string name = (dir / ("tiles-" + compression + side + ".tif")).string();
        EXPECT_EQ(testtools::run("tiffcp", {"-c", compression, "-t", "-w", side, "-l", side,
                                            from.empty() ? plainTiff : from, name}),
                  0);
        return name;
    };
    const std::string greyTiff = (dir / "grey.tif").string();
    convert({"-compress", "none", "-colorspace", "gray", "-depth", "8"}, greyTiff);
    const std::string ppm = (dir / "source.ppm").string();
    convert({}, ppm);
    std::string arithmetic;
    EXPECT_EQ(testtools::run("cjpeg", {"-arithmetic", ppm}, &arithmetic), 0);

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        int64_t layout;
        RgbFrame near = {}; // when given, the samples also lie within 2 of these on the 8-bit scale
    };
    // ImageMagick's options, and the output's format as a prefix where the name does not say enough.
    const auto by = [&](std::vector<std::string> options, const std::string& format = "") {
        return [=](const fs::path& p) { convert(options, format + p.string()); };
    };
    const auto bytes = [&](const std::string& content) {
        return [=](const fs::path& p) { writeAll(p, content); };
    };
    const auto ycbcr = [&](const std::string& name, uint16_t across, uint16_t down) {
        const YCbCrTiff file = uncompressedYCbCrTiff(across, down);
        return Case{name, bytes(file.bytes), kLayoutYCbCr, file.rgb};
    };
    const Case cases[] = {
        {"tiled.tif", [&](const fs::path& p) { fs::copy_file(tiled("none"), p); }, kLayoutTiled},
        {"tiled-lzw.tif", [&](const fs::path& p) { fs::copy_file(tiled("lzw"), p); }, kLayoutTiled},
        {"tiled-deflate.tif", [&](const fs::path& p) { fs::copy_file(tiled("zip"), p); }, kLayoutTiled},
        // Uncompressed RGB tiles of no multiple of 1024 bytes, which the TIFF library reads mapped only.
        {"tiled-rgb-16.tif", [&](const fs::path& p) { fs::copy_file(tiled("none", rgbTiff), p); },
         kLayoutTiled},
        {"tiled-rgb-48.tif", [&](const fs::path& p) { fs::copy_file(tiled("none", rgbTiff, "48"), p); },
         kLayoutTiled},
        {"ycbcr-420.tif", bytes(ycbcrPackBitsTiff()), kLayoutYCbCr},
        {"palette.tif", by({"-compress", "none", "-type", "palette"}), kLayoutPalette},
        {"grey-4bit.tif", by({"-compress", "none", "-colorspace", "gray", "-depth", "4"}), kLayoutFewBits},
        {"grey-planes.tif",
         [&](const fs::path& p) {
             EXPECT_EQ(testtools::run("tiffcp", {"-p", "separate", greyTiff, p.string()}), 0);
         },
         kLayoutSeparateGrey},
        {"cmyk.tif", by({"-compress", "none", "-colorspace", "cmyk"}), kLayoutCmyk},
        {"1bit.bmp", by({"-monochrome"}, "bmp3:"), kLayoutFewBits},
        {"4bit.bmp", by({"-colors", "16"}, "bmp3:"), kLayoutFewBits},
        {"rle4.bmp", bytes(rle4Bmp()), kLayoutRunLength},
        {"rle8.bmp", by({"-colors", "200", "-compress", "rle"}, "bmp3:"), kLayoutRunLength},
        {"555.bmp", by({"-type", "TrueColor", "-define", "bmp:subtype=RGB555"}), kLayoutBitfields16},
        {"565.bmp", by({"-type", "TrueColor", "-define", "bmp:subtype=RGB565"}), kLayoutBitfields16},
        {"os2.bmp", by({}, "bmp2:"), kLayoutOs2},
        {"arithmetic.jpg", bytes(arithmetic), kLayoutArithmetic},
        {"cmyk.jpg", by({"-colorspace", "cmyk"}), kLayoutCmyk},
        // Compressed strips, and uncompressed YCbCr in every subsampling ffmpeg writes.
        {"lzw.tif", by({"-compress", "lzw"}), kLayoutCompressed},
        {"deflate.tif", by({"-compress", "zip"}), kLayoutCompressed},
        ycbcr("ycbcr-444.tif", 1, 1),
        ycbcr("ycbcr-422.tif", 2, 1),
        ycbcr("ycbcr-440.tif", 1, 2),
        ycbcr("ycbcr-420.tif", 2, 2),
        ycbcr("ycbcr-411.tif", 4, 1),
        ycbcr("ycbcr-410.tif", 4, 4),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        c.make(path);
        PictureHeader header;
        std::string error;
        ASSERT_TRUE(readPictureHeader(path, header, error)) << error;
        EXPECT_EQ(header.decoder, PictureDecoder::Toolkit);
        EXPECT_EQ(header.layout, c.layout) << imageFileCauseText(header.layout);
        EXPECT_EQ(header.bitDepth, 8);
        RgbFrame frame;
        ASSERT_TRUE(readImageFile(path, frame, error)) << error;
        const RgbFrame expected = toolkitSamples(path);
        EXPECT_EQ(frame.width, header.width);
        EXPECT_EQ(frame.height, header.height);
        EXPECT_EQ(frame.bitDepth, 8);
        EXPECT_EQ(frame.samples, expected.samples);
        if (c.near.samples.empty()) continue;
        ASSERT_EQ(frame.samples.size(), c.near.samples.size());
        for (std::size_t i = 0; i < frame.samples.size(); ++i)
            ASSERT_NEAR(narrow16(frame.samples[i]), narrow16(c.near.samples[i]), 2) << "sample " << i;
    }
}

// A binary PNM: the header text, then the samples (two bytes, big-endian, above 255), and the frame it
// stands for: samples scaled to the full range of the depth its maximum value gives, grey in all three.
std::string pnmFile(const std::string& header, int32_t maxValue, const std::vector<uint32_t>& samples) {
    std::string file = header;
    for (const uint32_t v : samples) {
        if (maxValue > 255) file += char(v >> 8);
        file += char(v);
    }
    return file;
}

RgbFrame pnmFrame(int32_t w, int32_t h, int channels, int32_t maxValue,
                  const std::vector<uint32_t>& samples) {
    RgbFrame f;
    f.resize(w, h);
    f.bitDepth = maxValue > 255 ? 16 : 8;
    for (std::size_t i = 0; i < f.samples.size(); ++i) {
        const double v = samples[channels == 3 ? i : i / 3];
        f.samples[i] = f.bitDepth == 16 ? uint16_t(std::lround(v * 65535.0 / maxValue))
                                        : widen8(uint8_t(std::lround(v * 255.0 / maxValue)));
    }
    return f;
}

// Samples from 0 to maxValue, both ends included.
std::vector<uint32_t> pnmSamples(std::size_t count, uint32_t maxValue, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(count);
    for (uint32_t& x : v) x = rng() % (maxValue + 1);
    v.front() = 0;
    v.back() = maxValue;
    return v;
}

// A RIFF file of the given chunks (name and data), padded to even lengths as writers pad them.
std::string riffFile(const std::vector<std::pair<std::string, std::string>>& chunks) {
    std::string body = "WEBP";
    for (const auto& [name, data] : chunks) {
        hostile::Bytes size;
        hostile::le32(size, uint32_t(data.size()));
        body += name + std::string(size.begin(), size.end()) + data +
                (data.size() % 2 ? std::string(1, '\0') : "");
    }
    hostile::Bytes size;
    hostile::le32(size, uint32_t(body.size()));
    return "RIFF" + std::string(size.begin(), size.end()) + body;
}

// An extended header (VP8X) of a still: flags, then the canvas's sides less one.
std::string vp8x(uint8_t flags, uint32_t w, uint32_t h) {
    std::string d(10, '\0');
    d[0] = char(flags);
    for (int i = 0; i < 3; ++i) {
        d[4 + i] = char((w - 1) >> (8 * i));
        d[7 + i] = char((h - 1) >> (8 * i));
    }
    return d;
}

TEST(PictureFiles, TheFormatIsToldByTheBytesAndAPngIsBoundedChunkByChunk) {
    // Whatever the name says: GIF and MNG are no frame formats and are refused undecoded, with the way
    // to convert them, a TIFF is a TIFF. A PNG's chunks are walked before any decode: the toolkit gets
    // only those that make the samples (compressed text costs it work the picture does not bound), and
    // image data longer than the rows at deflate's worst expansion is refused. Files at that worst case
    // (stored, interlaced, rows of a few bits) still read. Binary PNM is decoded here, at 16 bits above
    // a maximum value of 255; a WebP's chunks are walked here and the toolkit gets those up to its image.
    testtools::ScratchDir dir;
    std::string error;
    const RgbFrame written = patternFrame(64, 64, 8, 7);
    ASSERT_TRUE(writeImageFile(dir / "plain.png", written, error)) << error;
    ASSERT_TRUE(writeImageFile(dir / "tiff.tif", written, error)) << error;
    const std::string plain = readAll(dir / "plain.png");
    const std::vector<PngChunk> chunks = pngChunks(plain);
    ASSERT_EQ(chunks.front().type, "IHDR");
    std::mt19937 rng(3);
    QByteArray text(2 << 20, 0);
    for (char& c : text) c = char(rng());
    const QByteArray zlibText = qCompress(text, 0).mid(4); // a zlib stream, without Qt's length
    std::vector<PngChunk> withText = chunks;
    for (int i = 0; i < 2; ++i)
        withText.insert(
            withText.begin() + 1,
            {"zTXt", std::string("Comment\0\0", 9) + std::string(zlibText.constData(), zlibText.size())});
    std::vector<PngChunk> longData = chunks;
    longData.insert(longData.end() - 1, {"IDAT", std::string(30000, '\0')});
    std::vector<PngChunk> dataFirst = chunks;
    std::swap(dataFirst[0], dataFirst[1]);

    const auto convert = [&](std::vector<std::string> options, const std::string& name) {
        options.insert(options.begin(), (dir / "plain.png").string());
        options.push_back(name);
        EXPECT_EQ(testtools::run("convert", options), 0) << name;
    };
    convert({}, "gif:" + (dir / "gif.png").string());
    convert({}, "mng:" + (dir / "mng.png").string());
    convert({}, "ppm:" + (dir / "still.pnm").string());
    convert({"-compress", "none"}, "ppm:" + (dir / "ascii.ppm").string());
    convert({"-monochrome"}, "pbm:" + (dir / "bitmap.pnm").string());
    {
        std::vector<uint8_t> cut = testtools::readFileBytes(dir / "still.pnm");
        ASSERT_FALSE(cut.empty());
        cut.pop_back();
        testtools::writeFileBytes(dir / "cut.pnm", cut);
    }
    fs::copy_file(dir / "tiff.tif", dir / "tiff.png");
    writeAll(dir / "text.png", pngFile(withText));
    writeAll(dir / "long-data.png", pngFile(longData));
    writeAll(dir / "data-first.png", pngFile(dataFirst));
    // zlib level 0: rows stored as they are, the most an encoder writes.
    convert({"-interlace", "PNG", "-quality", "00", "-depth", "16", "-alpha", "on", "-crop", "37x23+0+0"},
            "png64:" + (dir / "stored-16bit.png").string());
    convert({"-interlace", "PNG", "-quality", "00", "-monochrome", "-crop", "37x23+0+0"},
            (dir / "stored-1bit.png").string());
    // The image data is bounded by its payload, and its chunks by their count: incompressible rows in
    // IDAT chunks of 512 bytes, and rows flushed one by one, each ending a chunk, read; empty IDAT chunks
    // carry nothing and cost only their count (the 64 x 64 picture may be cut into some 4,200 chunks).
    {
        constexpr uint32_t kWide = 2048, kRows = 40;
        std::string rows;
        for (uint32_t i = 0; i < kRows * (1 + 3 * kWide); ++i)
            rows += char(i % (1 + 3 * kWide) == 0 ? 0 : rng());
        const QByteArray zlib = qCompress(QByteArray(rows.data(), int(rows.size())), 9).mid(4);
        std::vector<PngChunk> small = {pngHeaderChunk(kWide, kRows, 8, 2)};
        for (const PngChunk& c : pngDataChunks(std::string(zlib.constData(), zlib.size()), 512))
            small.push_back(c);
        small.push_back(chunks.back());
        writeAll(dir / "512-byte-chunks.png", pngFile(small));

        std::string greyRows;
        for (uint32_t i = 0; i < 1024 * 5; ++i) greyRows += char(i % 5 == 0 ? 0 : rng());
        std::vector<PngChunk> flushed = {pngHeaderChunk(4, 1024, 8, 0)};
        for (const PngChunk& c : pngFlushedRows(greyRows, 5)) flushed.push_back(c);
        flushed.push_back(chunks.back());
        writeAll(dir / "flushed-rows.png", pngFile(flushed));

        const auto padded = [&](std::size_t count, const std::string& type, std::ptrdiff_t at) {
            std::vector<PngChunk> padding = chunks;
            padding.insert(at < 0 ? padding.end() + at : padding.begin() + at, count, PngChunk{type, ""});
            return pngFile(padding);
        };
        writeAll(dir / "empty-data-chunks.png", padded(3000, "IDAT", -1));
        writeAll(dir / "too-many-data-chunks.png", padded(5000, "IDAT", -1));
        writeAll(dir / "too-many-text-chunks.png", padded(5000, "tEXt", 1));
    }

    // Binary PNM of 5 x 3 pixels at 8 and 16 bits, with odd maximum values and comments.
    struct Pnm {
        std::string name, header;
        int channels;
        int32_t maxValue;
    };
    const Pnm pnms[] = {
        {"colour-255.ppm", "P6\n5 3\n255\n", 3, 255},
        {"grey-255.pgm", "P5 5 3 255\n", 1, 255},
        {"colour-100.ppm", "P6\n5 3\n100\n", 3, 100},
        {"colour-65535.ppm", "P6\n5 3\n65535\n", 3, 65535},
        {"grey-65535.pgm", "P5\n5 3\n65535\n", 1, 65535},
        {"grey-1023.pgm", "P5\n5 3\n1023\n", 1, 1023},
        {"comments.ppm", "P6# by hand\n# sides:\n5\t3 # then the maximum\r\n1023\r", 3, 1023},
    };
    std::map<std::string, RgbFrame> expected;
    for (const Pnm& p : pnms) {
        const auto samples = pnmSamples(std::size_t(15 * p.channels), uint32_t(p.maxValue), 11);
        writeAll(dir / p.name, pnmFile(p.header, p.maxValue, samples));
        expected[p.name] = pnmFrame(5, 3, p.channels, p.maxValue, samples);
    }
    const std::vector<uint32_t> grey(15, 7);
    writeAll(dir / "short16.ppm", pnmFile("P6\n5 3\n1023\n", 1023, pnmSamples(45, 1023, 2)).erase(101));
    writeAll(dir / "max-0.pgm", pnmFile("P5 5 3 0\n", 255, grey));
    writeAll(dir / "max-65536.pgm", pnmFile("P5 5 3 65536\n", 65535, grey));
    std::vector<uint32_t> over = pnmSamples(15, 1023, 4);
    over[7] = 1024;
    writeAll(dir / "over-max.pgm", pnmFile("P5 5 3 1023\n", 1023, over));
    writeAll(dir / "header-cut.pgm", "P5 5 3");

    // WebP from the toolkit's writer (quality 100: lossless), and files built from its image data.
    RgbFrame smooth;
    smooth.resize(32, 20);
    for (int32_t y = 0; y < smooth.height; ++y)
        for (int32_t x = 0; x < smooth.width; ++x)
            for (int c = 0; c < 3; ++c) smooth.pixel(x, y)[c] = widen8(uint8_t(20 + 3 * x + 4 * y + 30 * c));
    QImage source(smooth.width, smooth.height, QImage::Format_RGB888);
    for (int32_t y = 0; y < smooth.height; ++y)
        for (int32_t i = 0; i < 3 * smooth.width; ++i)
            source.scanLine(y)[i] = narrow16(smooth.pixel(0, y)[i]);
    const auto webp = [&](const fs::path& path, int quality) {
        QImageWriter writer(qPath(path), "webp");
        writer.setQuality(quality);
        EXPECT_TRUE(writer.write(source)) << writer.errorString().toStdString();
        return readAll(path);
    };
    webp(dir / "lossy.webp", 90);
    const std::string lossless = webp(dir / "lossless.webp", 100);
    ASSERT_EQ(lossless.substr(12, 4), "VP8L");
    const std::string image = lossless.substr(20, lossless.size() - 20);
    // An animation's frame: its place (0, 0) and sides less one (31 x 19), a duration and flags, then its
    // image data as a chunk.
    const std::string frame =
        std::string("\0\0\0\0\0\0\x1f\0\0\x13\0\0\x64\0\0\0", 16) + riffFile({{"VP8L", image}}).substr(12);
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"extended.webp", riffFile({{"VP8X", vp8x(0, 32, 20)}, {"VP8L", image}})},
             {"extended-sides.webp", riffFile({{"VP8X", vp8x(0, 33, 20)}, {"VP8L", image}})},
             {"one-frame.webp",
              riffFile({{"VP8X", vp8x(0x02, 32, 20)}, {"ANIM", std::string(6, '\0')}, {"ANMF", frame}})},
             {"animated.webp", riffFile({{"VP8X", vp8x(0x02, 32, 20)},
                                         {"ANIM", std::string(6, '\0')},
                                         {"ANMF", frame},
                                         {"ANMF", frame}})},
             {"trailing.webp",
              riffFile({{"VP8X", vp8x(0x08, 32, 20)}, {"VP8L", image}, {"EXIF", std::string(200000, 'x')}}) +
                  std::string(100000, 'y')},
             {"riff-past-end.webp", lossless.substr(0, lossless.size() - 4)},
             // The RIFF's size at the file's end, the image data's beyond it.
             {"chunk-past-end.webp",
              [&] {
                  std::string f = lossless.substr(0, lossless.size() - 4);
                  const uint32_t riffSize = uint32_t(f.size() - 8);
                  for (int i = 0; i < 4; ++i) f[4 + i] = char(riffSize >> (8 * i));
                  return f;
              }()},
         })
        writeAll(dir / name, file);

    const auto notAFrame = [&](const std::string& name, const std::string& kind) {
        return "not a frame format (JPEG, TIFF, BMP, PNG, binary PNM or WebP)" + kind +
               "; convert it first, e.g. ffmpeg -i " + (dir / name).string() + " out.png";
    };
    struct Case {
        std::string name;
        std::string message; // empty: read, as the toolkit reads it unless `expected` is given
        const RgbFrame* expected = nullptr;
        int tolerance = 0;    // against `expected`, on the 8-bit scale
        bool decoded = false; // refused by the decode, after its header passed
    };
    const Case cases[] = {
        {"gif.png", notAFrame("gif.png", " but a GIF")},
        {"mng.png", notAFrame("mng.png", "")},
        {"data-first.png", "damaged: its first chunk is not its header (IHDR)"},
        {"long-data.png", "damaged: its compressed data goes on past the rows of a picture of 64 x 64"},
        {"cut.pnm", "damaged: less data than the picture needs"},
        {"tiff.png", ""},
        {"still.pnm", ""},
        {"text.png", ""},
        {"stored-16bit.png", ""},
        {"stored-1bit.png", ""},
        {"512-byte-chunks.png", ""},
        {"flushed-rows.png", ""},
        {"empty-data-chunks.png", ""},
        {"too-many-data-chunks.png",
         "damaged: cut into more chunks than a writer makes for a picture of 64 x 64"},
        {"too-many-text-chunks.png",
         "damaged: cut into more chunks than a writer makes for a picture of 64 x 64"},
        // Binary PNM, decoded here.
        {"colour-255.ppm", "", &expected["colour-255.ppm"]},
        {"grey-255.pgm", "", &expected["grey-255.pgm"]},
        {"colour-100.ppm", "", &expected["colour-100.ppm"]},
        {"colour-65535.ppm", "", &expected["colour-65535.ppm"]},
        {"grey-65535.pgm", "", &expected["grey-65535.pgm"]},
        {"grey-1023.pgm", "", &expected["grey-1023.pgm"]},
        {"comments.ppm", "", &expected["comments.ppm"]},
        {"short16.ppm", "damaged: less data than the picture needs"},
        {"max-0.pgm", "damaged: its maximum sample value (0) is not within 1 to 65535"},
        {"max-65536.pgm", "damaged: its maximum sample value (65536) is not within 1 to 65535"},
        {"over-max.pgm", "damaged: a sample above its maximum value (1023)", nullptr, 0, true},
        {"header-cut.pgm", "damaged: cut short in its header"},
        {"ascii.ppm", notAFrame("ascii.ppm", " but an ASCII PNM")},
        {"bitmap.pnm", notAFrame("bitmap.pnm", " but a PBM bitmap")},
        // WebP, walked here and decoded by the toolkit.
        {"lossless.webp", "", &smooth},
        {"lossy.webp", "", &smooth, 6},
        {"extended.webp", "", &smooth},
        {"trailing.webp", "", &smooth},
        {"extended-sides.webp", "damaged: its image data is 32 x 20 where its header says 33 x 20"},
        {"one-frame.webp", "", &smooth},
        {"animated.webp", "an animated WebP, not a still picture"},
        {"riff-past-end.webp",
         "damaged: its RIFF size (" + std::to_string(lossless.size() - 8) + " bytes) passes the file's end"},
        {"chunk-past-end.webp", "damaged: its chunk VP8L goes on past the file's end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        const int64_t decodes = pictureWork.decodes, handed = pictureWork.toolkitBytes;
        RgbFrame frame;
        if (!c.message.empty()) {
            EXPECT_FALSE(readImageFile(path, frame, error));
            EXPECT_EQ(error, "cannot read the picture " + path.string() + ": " + c.message);
            EXPECT_EQ(pictureWork.decodes, decodes + (c.decoded ? 1 : 0)) << "decoded before the refusal";
            EXPECT_EQ(pictureWork.toolkitBytes, handed);
            continue;
        }
        ASSERT_TRUE(readImageFile(path, frame, error)) << error;
        EXPECT_EQ(pictureWork.decodes, decodes + 1);
        if (c.name == "tiff.png") {
            EXPECT_EQ(frame.samples, written.samples);
            continue;
        }
        if (c.name == "text.png" || c.name == "empty-data-chunks.png" || c.name == "trailing.webp") {
            // The WebP's copy: its image data behind an extended header of 18 bytes.
            const std::size_t most = c.name == "trailing.webp" ? lossless.size() + 18 : plain.size();
            EXPECT_LE(pictureWork.toolkitBytes - handed, int64_t(most))
                << "what makes no samples reached the toolkit";
        }
        if (c.name == "text.png" || c.name == "empty-data-chunks.png") {
            EXPECT_EQ(frame.samples, written.samples);
            continue;
        }
        if (c.expected) {
            PictureHeader header;
            ASSERT_TRUE(readPictureHeader(path, header, error)) << error;
            EXPECT_EQ(header.bitDepth, c.expected->bitDepth);
            ASSERT_EQ(frame.width, c.expected->width);
            ASSERT_EQ(frame.height, c.expected->height);
            EXPECT_EQ(frame.bitDepth, c.expected->bitDepth);
            if (c.tolerance == 0) {
                EXPECT_EQ(frame.samples, c.expected->samples);
                continue;
            }
            int worst = 0;
            for (std::size_t i = 0; i < frame.samples.size(); ++i)
                worst =
                    std::max(worst, std::abs(narrow16(frame.samples[i]) - narrow16(c.expected->samples[i])));
            EXPECT_LE(worst, c.tolerance);
            continue;
        }
        QImageReader reader(qPath(path));
        const QImage expected = reader.read().convertToFormat(QImage::Format_RGBX64);
        ASSERT_EQ(frame.width, expected.width());
        for (int32_t y = 0; y < frame.height; ++y) {
            const auto* line = reinterpret_cast<const QRgba64*>(expected.constScanLine(y));
            for (int32_t x = 0; x < frame.width; ++x) {
                const uint16_t* p = frame.pixel(x, y);
                const int shift = frame.bitDepth == 16 ? 0 : 8;
                ASSERT_EQ(p[0] >> shift, line[x].red() >> shift) << x << ", " << y;
                ASSERT_EQ(p[2] >> shift, line[x].blue() >> shift) << x << ", " << y;
            }
        }
    }
}

// The toolkit's reader takes `bytes` from a file at a time while it lives.
struct ToolkitReadsOf {
    const int64_t was = toolkitReadBufferBytes;
    explicit ToolkitReadsOf(int64_t bytes) { toolkitReadBufferBytes = bytes; }
    ~ToolkitReadsOf() { toolkitReadBufferBytes = was; }
};

TEST(PictureFiles, AStopAtAnyReadOfTheToolkitEndsItsDecode) {
    // The toolkit's reader reads through a device of ours that fails once the stop is asked for, on a
    // thread the caller does not wait for after a stop: the decode ends at the read where the stop came,
    // with nothing of the frame. Over an in-memory PNG (each read asks) and over files (each refill of
    // the device's buffer asks; 16 bytes here, for many refills). The host's own PNM decode looks for the
    // stop between its blocks of rows, a WebP's walk between its blocks of chunks.
    testtools::ScratchDir dir;
    std::string error;
    ASSERT_TRUE(writeImageFile(dir / "f.png", patternFrame(40, 40, 8, 9), error)) << error;
    writeAll(dir / "rle4.bmp", rle4Bmp());
    writeAll(dir / "blocks.ppm", pnmFile("P6 300 300 65535\n", 65535, pnmSamples(300 * 300 * 3, 65535, 5)));
    // A lossless WebP behind an extended header, and metadata after it: blocks enough for the walk.
    QImage grey(40, 40, QImage::Format_RGB888);
    grey.fill(Qt::gray);
    QImageWriter writer(qPath(dir / "f.webp"), "webp");
    writer.setQuality(100);
    ASSERT_TRUE(writer.write(grey));
    const std::string webp = readAll(dir / "f.webp");
    writeAll(dir / "chunks.webp", riffFile({{"VP8X", vp8x(0x08, 40, 40)},
                                            {"VP8L", webp.substr(20)},
                                            {"EXIF", std::string(100000, 'x')},
                                            {"XMP ", "<x/>"}}));
    writeAll(dir / "ycbcr.tif", ycbcrPackBitsTiff());
    const ToolkitReadsOf small(16);
    StopRaiser stop;
    for (const fs::path& path :
         {dir / "f.png", dir / "rle4.bmp", dir / "ycbcr.tif", dir / "blocks.ppm", dir / "chunks.webp"}) {
        SCOPED_TRACE(path);
        RgbFrame frame;
        stop.raiseAt(0);
        ASSERT_TRUE(readImageFile(path, frame, error)) << error;
        const int reads = stop.decodePoints;
        ASSERT_GE(reads, 3);
        for (const int point : {1, reads / 2, reads}) {
            SCOPED_TRACE("stop at read " + std::to_string(point) + " of " + std::to_string(reads));
            stop.raiseAt(point);
            RgbFrame untouched;
            // A caller that waited for its worker after the stop would wait for good: the worker parks.
            bool read = true;
            ASSERT_TRUE(endsInTime([&] { read = readImageFile(path, untouched, error); },
                                   [&] { hostToolStopSignal.store(0); }))
                << "the read did not end at the stop";
            EXPECT_FALSE(read);
            EXPECT_EQ(error, "stopped while reading the picture " + path.string());
            EXPECT_EQ(stop.points, point) << "the decode read on after the stop";
            EXPECT_TRUE(untouched.samples.empty());
        }
    }
}

TEST(PictureFiles, APngsHeaderIsReadUpToItsImageData) {
    // Opening a folder asks every frame's header: for a PNG that costs the chunks before its image data,
    // never the data, which the frame's read walks and bounds. Damage in the data is found then.
    testtools::ScratchDir dir;
    std::string error;
    ASSERT_TRUE(writeImageFile(dir / "f.png", patternFrame(256, 256, 8, 4), error)) << error;
    const std::string file = readAll(dir / "f.png");
    ASSERT_GT(file.size(), std::size_t(150000)); // incompressible
    writeAll(dir / "cut.png", file.substr(0, file.size() / 2));
    for (const char* name : {"f.png", "cut.png"}) {
        SCOPED_TRACE(name);
        const int64_t read = pictureWork.pngFileBytes;
        PictureHeader header;
        ASSERT_TRUE(readPictureHeader(dir / name, header, error)) << error;
        EXPECT_EQ(header.width, 256);
        EXPECT_LT(pictureWork.pngFileBytes - read, 8 * 1024) << "the header read went on into the data";
    }
    RgbFrame frame;
    EXPECT_TRUE(readImageFile(dir / "f.png", frame, error)) << error;
    EXPECT_FALSE(readImageFile(dir / "cut.png", frame, error));
    EXPECT_EQ(error, "cannot read the picture " + (dir / "cut.png").string() +
                         ": damaged: cut short in its chunk IDAT");
}

TEST(PictureFiles, AStopEndsAPngsChunkWalkAndCopy) {
    // Before the toolkit's reader gets a PNG, the caller's thread walks its chunks and copies those it
    // keeps: both look for the stop at every chunk and every read, so that a file of many chunks is
    // stopped at once. A stop there ends the header read and the decode with nothing handed over.
    testtools::ScratchDir dir;
    std::string error;
    ASSERT_TRUE(writeImageFile(dir / "f.png", patternFrame(40, 40, 8, 5), error)) << error;
    std::vector<PngChunk> chunks = pngChunks(readAll(dir / "f.png"));
    chunks.insert(chunks.begin() + 1, 20, PngChunk{"tEXt", "Comment"});
    chunks.insert(chunks.end() - 1, 20, PngChunk{"IDAT", ""});
    const fs::path path = dir / "chunks.png";
    writeAll(path, pngFile(chunks));
    const auto firstData =
        std::find_if(chunks.begin(), chunks.end(), [](const PngChunk& c) { return c.type == "IDAT"; });

    StopRaiser stop;
    const std::thread::id caller = std::this_thread::get_id();
    // The caller's points before the toolkit's decode starts: those after it (the rows made a frame) come
    // once the chunks were handed over.
    std::atomic<int> callerPoints{0};
    std::atomic<int64_t> decodesBefore{0};
    hostToolStopPointHook = [&] {
        if (std::this_thread::get_id() == caller && pictureWork.decodes == decodesBefore) ++callerPoints;
        if (++stop.points == stop.stopAt.load()) hostToolStopSignal.store(SIGINT);
    };
    for (const bool header : {true, false}) {
        SCOPED_TRACE(header ? "header" : "decode");
        RgbFrame frame;
        const auto read = [&] {
            PictureHeader h;
            return header ? readPictureHeader(path, h, error) : readImageFile(path, frame, error);
        };
        stop.raiseAt(0);
        callerPoints = 0;
        decodesBefore = pictureWork.decodes.load();
        ASSERT_TRUE(read()) << error;
        // The chunks after IHDR that the walk reaches, then at least one read of the copy.
        const auto walked = (header ? firstData + 1 : chunks.end()) - (chunks.begin() + 1);
        const int points = callerPoints;
        ASSERT_GE(points, walked + 1) << "fewer stop points than chunks walked and reads copied";
        for (int point = 1; point <= points; ++point) {
            SCOPED_TRACE("stop at point " + std::to_string(point) + " of " + std::to_string(points));
            stop.raiseAt(point);
            const int64_t handed = pictureWork.toolkitBytes;
            RgbFrame untouched;
            EXPECT_FALSE(header ? read() : readImageFile(path, untouched, error));
            EXPECT_EQ(error, "stopped while reading the picture " + path.string());
            EXPECT_EQ(stop.points, point) << "the read went on after the stop";
            EXPECT_EQ(pictureWork.toolkitBytes, handed);
            EXPECT_TRUE(untouched.samples.empty());
        }
    }
}

// Memory requests that fail for the first rounds of the allocator, then succeed.
std::atomic<int> gFailedMemoryRequests{0};
bool failFirstMemoryRequests(std::size_t) {
    return ++gFailedMemoryRequests <= 6;
}

TEST(HostStop, AStopEndsTheEnginesWaitForMemory) {
    // Without memory the engine's allocator shows its box and asks again every 100 ms while the box
    // answers Ok, for as long as it takes (where the program has not asked for std::bad_alloc instead,
    // as the profile's measurement does). Once a stop was asked for, the tool's boxes answer Cancel,
    // which ends the program with the fatal stop's status; before it, the wait goes on (here the memory
    // comes on the fourth round).
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "not stopped");
        EXPECT_EXIT(
            {
                installStopAwareBoxes();
                plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, &failFirstMemoryRequests);
                plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, &failFirstMemoryRequests);
                if (stopped) hostToolStopSignal.store(SIGINT);
                Free(Malloc(1 << 20, 0x51));
                std::_Exit(0);
            },
            testing::ExitedWithCode(stopped ? kFatalStopExitCode : 0), "cannot get free memory block");
    }
}

bool failEveryMemoryRequest(std::size_t) {
    return true;
}

TEST(HostStop, MemoryThatRunsOutWhileAProfileIsMeasuredIsSaidAtOnce) {
    // The tool measures a profile with the engine in its own process, where no one can answer the
    // allocator's box: a block that no source gives, on the caller's thread or in one of the engine's
    // jobs, ends the measurement as a shortage of memory (the frame's planes are had first). In a
    // process of its own, whose engine has kept no memory from an earlier measurement.
    const RgbFrame flat = noisyFlatFrame();
    EXPECT_EXIT(
        {
            StopRaiser rows;
            rows.atEachPoint = [](int) {
                plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, &failEveryMemoryRequest);
                plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, &failEveryMemoryRequest);
            };
            NoiseProfile profile;
            FlatArea area;
            std::string error;
            const bool built = buildProfileFromFrame(flat, 2, profile, area, error);
            std::fprintf(stderr, "%s\n", error.c_str());
            std::_Exit(built ? 1 : 0);
        },
        testing::ExitedWithCode(0), "cannot measure the noise of a frame of 160 x 120: not enough memory");
}

// Runs a command of zephra-host here with no memory for the engine of this process, then says its status
// and its messages.
[[noreturn]] void runWithoutEngineMemory(const std::vector<std::string>& args) {
    ::alarm(60); // a watchdog: a wait that does not end fails the test
    installStopAwareBoxes();
    plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, &failEveryMemoryRequest);
    plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, &failEveryMemoryRequest);
    std::istringstream input;
    std::ostringstream output, messages;
    ToolContext context{input, output, messages, ZC_MODULE_PATH};
    const int status = runHostTool(args, context);
    std::fprintf(stderr, "status %d\n%s", status, messages.str().c_str());
    std::_Exit(0);
}

TEST(HostStop, MemoryThatRunsOutAsTheCommandReadsItsProfileOrPresetIsSaidAtOnce) {
    // The engine reads the noise profile and the preset in the tool's own process before anything else
    // of the command: with no memory for them the run fails at once with the file's line, rather than
    // wait for ever on the allocator's box that no one answers.
    TempFolder folder;
    const fs::path in = folder.path() / "in.y4m", profile = folder.path() / "flat.dnp",
                   preset = folder.path() / "p.nfp";
    writeAll(in, makeStream("YUV4MPEG2 W64 H64 F25:1 Ip C444", 3, 5));
    NoiseProfile flat;
    makeFlatPatchProfile(10.0, flat);
    ASSERT_EQ(NoiseProfile::saveToFile(flat, profile, true), 0);
    ASSERT_EQ(savePresetFile(FilterSettings{}, preset), 0);
    const struct {
        std::string option, path, said;
    } cases[] = {{"--profile", profile.string(), "the noise profile"}, {"--preset", preset.string(), "the preset"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::vector<std::string> args = {"denoise",  in.string(), (folder.path() / "out.y4m").string(),
                                               c.option,   c.path,      "--settings",
                                               (folder.path() / "settings").string()};
        EXPECT_EXIT(runWithoutEngineMemory(args),
            testing::ExitedWithCode(0),
            "status 1\n(.*\n)?zephra-host: cannot read " + c.said + " [^\n]*/" + fs::path(c.path).filename().string() +
                        ": not enough memory\n$");
    }
}

void writeSampleStillPpm(const fs::path& path);

// Runs denoise here on a clip of four frames whose frame `index` the host has no memory to hand the
// module, then says the status, whether anything was left, and the messages.
[[noreturn]] void denoiseWithAFrameUndelivered(const fs::path& folder, int32_t index) {
    const fs::path in = folder / "in.y4m", out = folder / "out.y4m", profile = folder / "flat.dnp";
    writeAll(in, makeStream("YUV4MPEG2 W64 H64 F25:1 Ip C444", 4, 5));
    NoiseProfile flat;
    makeFlatPatchProfile(10.0, flat);
    if (NoiseProfile::saveToFile(flat, profile, true) != 0) std::_Exit(2);
    frameDeliveryFailureHook = [index](int32_t asked) { return asked == index; };
    std::istringstream input;
    std::ostringstream output, messages;
    ToolContext context{input, output, messages, ZC_MODULE_PATH};
    const int status = runHostTool({"denoise", in.string(), out.string(), "--radius", "1", "--profile",
                                    profile.string(), "--settings", (folder / "settings").string()},
                                   context);
    bool left = fs::exists(out);
    for (const auto& entry : fs::directory_iterator(folder))
        left = left || entry.path().filename().string().find(".partial") != std::string::npos;
    std::fprintf(stderr, "status %d, %s\n%s", status, left ? "left" : "nothing left", messages.str().c_str());
    std::_Exit(0);
}

TEST(HostStop, AFrameTheHostHasNoMemoryToHandTheModuleFailsTheRun) {
    // The frame the module renders (its source buffer), or one it asks for through the frame callback,
    // which it would take for a black one and render on: the run fails with the frame it was filtering,
    // and leaves nothing, rather than write frames mixed with black.
    for (const int32_t index : {0, 2}) {
        SCOPED_TRACE(index == 0 ? "the source" : "through the callback");
        TempFolder folder;
        EXPECT_EXIT(denoiseWithAFrameUndelivered(folder.path(), index), testing::ExitedWithCode(0),
                    "status 1, nothing left\n.*zephra-host: not enough memory for filtering frame 1 of 64 x "
                    "64\n$");
    }
}

// An output whose buffer gets no memory to grow.
class BufferWithoutMemory : public std::streambuf {
protected:
    int_type overflow(int_type) override { throw std::bad_alloc(); }
    std::streamsize xsputn(const char*, std::streamsize) override { throw std::bad_alloc(); }
};

TEST(HostStop, MemoryRefusedWhereNoStepOfTheCommandExpectsItFailsItWithOneLine) {
    // A step that has no line of its own for a shortage (here the standard output's buffer, which gets no
    // memory to grow) fails the command as any refusal does, rather than end the program.
    TempFolder folder;
    writeSampleStillPpm(folder.path() / "still.ppm");
    BufferWithoutMemory buffer;
    std::ostream output(&buffer);
    output.exceptions(std::ios::badbit);
    std::istringstream input;
    std::ostringstream messages;
    ToolContext context{input, output, messages, ZC_MODULE_PATH};
    EXPECT_EQ(runHostTool({"profile", (folder.path() / "still.ppm").string(), "-o", "-"}, context), 1);
    const std::string said = messages.str();
    EXPECT_EQ(said.substr(said.rfind("zephra-host: ")), "zephra-host: not enough memory for the profile command\n")
        << said;
}

TEST(HostStop, AThreadTheSystemRefusesTheHostFailsTheRunWithOneLine) {
    // The host's own threads, refused as at a limit on processes: the frames' readers, their writers,
    // the sample clip's workers. A refused one fails the run at once, rather than leave it waiting for
    // a thread that never started or go on at a pace nobody asked for, and nothing of its output stays.
    // Each denoise run in a process of its own: the module it loads keeps its settings for the process.
    TempFolder folder;
    // A folder of frames the host decodes itself, read and written by several threads each: three
    // readers start, then three writers.
    const fs::path in = folder / "in", out = folder / "out", profile = folder / "flat.dnp";
    fs::create_directories(in);
    for (int i = 1; i <= 3; ++i)
        writeAll(in / ("f" + std::to_string(i) + ".ppm"),
                 pnmFile("P6 64 64 255\n", 255, pnmSamples(64 * 64 * 3, 255, uint32_t(i))));
    NoiseProfile flat;
    makeFlatPatchProfile(10.0, flat);
    ASSERT_EQ(NoiseProfile::saveToFile(flat, profile, true), 0);
    struct Case {
        int from; // the host's thread starts refused from this one on
        std::string said;
    };
    // The second of each: a run that went on with fewer would pass for a whole one.
    for (const Case& c : {Case{2, "reading the frames"}, Case{5, "writing the frames"}}) {
        SCOPED_TRACE(c.said);
        const auto refusedRun = [&] {
            std::atomic<int> starts{0};
            threadStartFailureHook = [&] { return ++starts >= c.from; };
            std::istringstream input;
            std::ostringstream output, messages;
            ToolContext context{input, output, messages, ZC_MODULE_PATH};
            const int status =
                runHostTool({"denoise", in.string(), out.string(), "--threads", "2", "--profile",
                             profile.string(), "--settings", (folder / "settings").string()},
                            context);
            bool left = fs::exists(out);
            for (const auto& entry : fs::directory_iterator(folder.path()))
                left = left || entry.path().filename().string().find(".partial") != std::string::npos;
            std::fprintf(stderr, "status %d, %s\n%s", status, left ? "left" : "nothing left",
                         messages.str().c_str());
            std::_Exit(0);
        };
        EXPECT_EXIT(refusedRun(), testing::ExitedWithCode(0),
                    "status 1, nothing left\n.*zephra-host: the system refused a new thread for " + c.said +
                        ": ");
    }

    // The sample clip's workers: no module is loaded before the clip is made.
    writeSampleStillPpm(folder / "still.ppm");
    threadStartFailureHook = [] { return true; };
    std::istringstream input;
    std::ostringstream output, messages;
    ToolContext context{input, output, messages, ZC_MODULE_PATH};
    EXPECT_EQ(runHostTool({"sample", (folder / "sample").string(), "--still", (folder / "still.ppm").string(),
                           "--threads", "2"},
                          context),
              1);
    threadStartFailureHook = nullptr;
    EXPECT_NE(
        messages.str().find("zephra-host: the system refused a new thread for making the sample clip: "),
        std::string::npos)
        << messages.str();
    EXPECT_TRUE(fs::is_empty(folder / "sample"));

    // A picture the toolkit decodes, on a worker of its own that the system refuses.
    std::string error;
    ASSERT_TRUE(writeImageFile(folder / "f.png", patternFrame(8, 8, 8, 1), error)) << error;
    threadStartFailureHook = [] { return true; };
    RgbFrame frame;
    EXPECT_FALSE(readImageFile(folder / "f.png", frame, error));
    threadStartFailureHook = nullptr;
    EXPECT_EQ(error.rfind("cannot read the picture " + (folder / "f.png").string() +
                              ": the system refused a new thread for its reader: ",
                          0),
              0u)
        << error;
}

TEST(PictureFiles, AStopAfterTheDecodeEndsTheWorkOnItsSamples) {
    // Making a large picture's samples a frame, and the frame the engine's picture for a profile, take a
    // while after the decode: a stop then ends them, row by row, and the frame is left empty. By the
    // module's readers (JPEG, BMP) and by the toolkit's (PNG in memory, run-length BMP from the file).
    testtools::ScratchDir dir;
    std::string error;
    ASSERT_TRUE(writeImageFile(dir / "f.png", patternFrame(40, 40, 8, 9), error)) << error;
    ASSERT_TRUE(writeImageFile(dir / "f.jpg", patternFrame(40, 40, 8, 9), error)) << error;
    writeAll(dir / "rle4.bmp", rle4Bmp());
    const hostile::Bytes bmp = hostile::bmp(1, 2, 24);
    writeAll(dir / "plain.bmp", std::string(bmp.begin(), bmp.end()));
    StopRaiser stop;
    const RgbFrame before = patternFrame(3, 5, 16, 4);
    for (const char* name : {"f.png", "f.jpg", "rle4.bmp", "plain.bmp"}) {
        SCOPED_TRACE(name);
        RgbFrame frame = before;
        stop.raiseAfterDecode();
        EXPECT_FALSE(readImageFile(dir / name, frame, error));
        EXPECT_EQ(error, "stopped while reading the picture " + (dir / name).string());
        EXPECT_TRUE(frame.samples.empty());
        EXPECT_EQ(frame.width, 0);
    }
    // A frame too small for any uniform area: the engine asks nothing, only the copy of its rows does.
    NoiseProfile profile;
    FlatArea area;
    const RgbFrame small = patternFrame(8, 8, 8, 2);
    stop.raiseAt(0);
    EXPECT_FALSE(buildProfileFromFrame(small, 1, profile, area, error));
    const int rows = stop.points;
    ASSERT_GE(rows, 1) << "the copy asked for no stop; " << error;
    for (const int point : {1, rows}) {
        stop.raiseAt(point);
        EXPECT_FALSE(buildProfileFromFrame(small, 1, profile, area, error));
        EXPECT_EQ(error, "stopped: no noise profile was measured");
    }
}

TEST(PictureFiles, AFileCutShortWhileTheToolkitDecodesItIsRefused) {
    // A frame rewritten in place, or another user's, can be cut short while the toolkit decodes it: the
    // read fails with the cause, never a signal (a mapped file kills the process then), and the frame is
    // left empty. A JPEG decoder would give what it had: refused all the same. The file is cut to its
    // first 4 KB at the device's second refill.
    testtools::ScratchDir dir;
    const fs::path source = dir / "source.png";
    ASSERT_EQ(testtools::run("convert", {"-size", "256x160", "xc:gray", "+noise", "Random", "-depth", "8",
                                         source.string()}),
              0);
    const fs::path plain = dir / "plain.tif", ppm = dir / "source.ppm";
    ASSERT_EQ(testtools::run("convert", {source.string(), "-compress", "none", plain.string()}), 0);
    ASSERT_EQ(testtools::run("convert", {source.string(), ppm.string()}), 0);
    std::string arithmetic;
    ASSERT_EQ(testtools::run("cjpeg", {"-arithmetic", ppm.string()}, &arithmetic), 0);
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"deflate.tif",
         [&](const fs::path& p) {
             EXPECT_EQ(testtools::run("tiffcp", {"-c", "zip", plain.string(), p.string()}), 0);
         }},
        {"rle8.bmp",
         [&](const fs::path& p) {
             EXPECT_EQ(testtools::run("convert", {source.string(), "-colors", "200", "-compress", "rle",
                                                  "bmp3:" + p.string()}),
                       0);
         }},
        {"arithmetic.jpg", [&](const fs::path& p) { writeAll(p, arithmetic); }},
    };
    const ToolkitReadsOf pieces(4096);
    StopRaiser stop;
    std::string error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        c.make(path);
        ASSERT_GT(fs::file_size(path), 8192u);
        const RgbFrame before = patternFrame(3, 5, 8, 1);
        RgbFrame frame = before;
        const int64_t decodes = pictureWork.decodes;
        int refills = 0;
        stop.atEachPoint = [&](int) {
            if (pictureWork.decodes != decodes && ++refills == 2) fs::resize_file(path, 4096);
        };
        stop.raiseAt(0);
        EXPECT_FALSE(readImageFile(path, frame, error));
        EXPECT_EQ(error, "cannot read the picture " + path.string() + ": damaged: cut short");
        EXPECT_TRUE(frame.samples.empty());
        EXPECT_GE(refills, 2);
    }
    stop.atEachPoint = nullptr;
}

TEST(PictureFiles, AReadThatFindsTheFileEndedGivesTheToolkitNoBytes) {
    // The toolkit's TIFF reader adds what a read returns to what it has read: a failed read that gave it
    // -1 would make it clear a byte before its strip buffer. Deflate strips after the directory, the file
    // cut at the second strip's start as the decode begins, and reads of one byte, so that the read of
    // that strip is the one that finds the end.
    testtools::ScratchDir dir;
    constexpr uint32_t kW = 64, kStripRows = 8, kStrips = 4;
    tifftest::StripLayout layout;
    layout.width = kW;
    layout.length = kStripRows * kStrips;
    layout.compression = 8; // deflate
    layout.rowsPerStrip = kStripRows;
    std::mt19937 noise(7);
    for (uint32_t i = 0; i < kStrips; ++i) {
        QByteArray rows(int(kW * kStripRows), Qt::Uninitialized);
        for (char& c : rows) c = char(noise() & 0xFF);
        const QByteArray packed = qCompress(rows).mid(4); // a zlib stream, as TIFF's deflate holds it
        layout.strips.emplace_back(packed.begin(), packed.end());
    }
    const tifftest::Bytes file = tifftest::stripFile(layout);
    const int64_t secondStrip =
        int64_t(file.size()) -
        int64_t(layout.strips[1].size() + layout.strips[2].size() + layout.strips[3].size());
    const fs::path path = dir / "strips.tif";
    testtools::writeFileBytes(path, file);
    const ToolkitReadsOf bytes(1);
    StopRaiser stop;
    const int64_t decodes = pictureWork.decodes;
    bool cut = false;
    stop.atEachPoint = [&](int) {
        if (pictureWork.decodes != decodes && !cut)
            cut = (fs::resize_file(path, uintmax_t(secondStrip)), true);
    };
    stop.raiseAt(0);
    RgbFrame frame;
    std::string error;
    EXPECT_FALSE(readImageFile(path, frame, error));
    stop.atEachPoint = nullptr;
    EXPECT_TRUE(cut);
    EXPECT_EQ(error, "cannot read the picture " + path.string() + ": damaged: cut short");
    EXPECT_TRUE(frame.samples.empty());
}

// Makes every allocation for a picture fail from the `failFrom`th on (0: none fails), counting them.
struct MemoryRunsOut {
    std::atomic<int> asked{0}, failFrom{0};
    MemoryRunsOut() {
        pictureAllocationFailureHook = [this](int64_t) {
            const int n = ++asked;
            return failFrom > 0 && n >= failFrom;
        };
    }
    ~MemoryRunsOut() { pictureAllocationFailureHook = nullptr; }
    MemoryRunsOut(const MemoryRunsOut&) = delete;
    MemoryRunsOut& operator=(const MemoryRunsOut&) = delete;
    void from(int allocation) {
        asked = 0;
        failFrom = allocation;
    }
};

TEST(PictureFiles, WithoutTheMemoryForAPictureItsReadFailsAndSaysSo) {
    // Memory that runs out at any allocation of a read (the toolkit reader's buffer on its thread, the
    // toolkit's picture, which it then gives null, the frame, a row of the toolkit's picture made a
    // frame's) fails the read with the cause, on the caller's thread and the worker's alike, and leaves
    // the frame empty.
    testtools::ScratchDir dir;
    std::string error;
    ASSERT_TRUE(writeImageFile(dir / "f.png", patternFrame(8, 8, 16, 3), error)) << error;
    writeAll(dir / "rle4.bmp", rle4Bmp());
    const hostile::Bytes bmp = hostile::bmp(1, 2, 24);
    writeAll(dir / "plain.bmp", std::string(bmp.begin(), bmp.end()));
    MemoryRunsOut memory;
    const RgbFrame before = patternFrame(3, 5, 8, 1);
    for (const char* name : {"f.png", "rle4.bmp", "plain.bmp"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        RgbFrame frame;
        memory.from(0);
        ASSERT_TRUE(readImageFile(path, frame, error)) << error;
        const int allocations = memory.asked;
        ASSERT_GE(allocations, 1);
        for (int k = 1; k <= allocations; ++k) {
            SCOPED_TRACE("out of memory from allocation " + std::to_string(k) + " of " +
                         std::to_string(allocations));
            memory.from(k);
            frame = before;
            EXPECT_FALSE(readImageFile(path, frame, error));
            EXPECT_EQ(error, "cannot read the picture " + path.string() + ": not enough memory");
            EXPECT_TRUE(frame.samples.empty());
        }
    }
    // A folder's walk asks the toolkit for the header of a picture it hands over.
    PictureHeader header;
    memory.from(1);
    EXPECT_FALSE(readPictureHeader(dir / "rle4.bmp", header, error));
    EXPECT_EQ(error, "cannot read the picture " + (dir / "rle4.bmp").string() + ": not enough memory");
}

TEST(PictureFiles, AFileUnderALeaseIsWaitedForUntilItsHolderLetsGoOrTheStop) {
    // Another user's frame, or a file server's, can be under a write lease: the open asks the holder to
    // let go, and the read waits for that in short steps, ending at once at a stop. The test holds the
    // lease; the lease's signal to its holder is ignored meanwhile.
    testtools::ScratchDir dir;
    std::string error;
    const fs::path path = dir / "leased.png";
    const RgbFrame written = patternFrame(8, 8, 8, 5);
    ASSERT_TRUE(writeImageFile(path, written, error)) << error;
    struct sigaction ignore {};
    struct sigaction was {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &was), 0);
    StopRaiser stop;
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "a stop during the wait" : "the holder lets go during the wait");
        const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        if (::fcntl(held, F_SETLEASE, F_WRLCK) != 0) {
            const int code = errno;
            ::close(held);
            ::sigaction(SIGIO, &was, nullptr);
            GTEST_SKIP() << "no lease can be taken here: " << std::strerror(code);
        }
        const auto letGo = [&] { ::fcntl(held, F_SETLEASE, F_UNLCK); };
        // The second look is a step into the wait.
        stop.atEachPoint = [&](int point) {
            if (point == 2 && !stopped) letGo();
        };
        stop.raiseAt(stopped ? 2 : 0);
        RgbFrame frame;
        bool read = false;
        const bool inTime = endsInTime([&] { read = readImageFile(path, frame, error); }, letGo);
        EXPECT_TRUE(inTime) << "the read waited on after the stop";
        if (stopped) {
            EXPECT_FALSE(read);
            EXPECT_EQ(error, "stopped while reading the picture " + path.string());
            EXPECT_EQ(stop.points, 2);
        } else {
            EXPECT_TRUE(read) << error;
            EXPECT_EQ(frame.samples, written.samples);
        }
        stop.atEachPoint = nullptr;
        ::close(held);
    }
    ::sigaction(SIGIO, &was, nullptr);
}

TEST(FrameFolder, OpeningAsksEachFrameWhatItsReadWillAsk) {
    // The walk at the start refuses a frame that its read would refuse, before any frame is decoded,
    // and announces the depth the frames will come in: a float TIFF comes in at 16 bits. The walk reads
    // only headers: a JPEG whose scans pass over its blocks more often than an encoder's script does is
    // refused at its frame, by its decode.
    testtools::ScratchDir dir;
    std::string error;
    fs::create_directory(dir / "refused");
    fs::create_directory(dir / "float");
    fs::create_directory(dir / "passes");
    const auto putJpeg = [&](const std::string& name, int acScans) {
        const hostile::Bytes jpeg =
            hostile::progressiveScriptJpeg(64, 64, hostile::singleCoefficientScript(acScans));
        writeAll(dir / "passes" / name, std::string(jpeg.begin(), jpeg.end()));
    };
    putJpeg("f0.jpg", 99);
    putJpeg("f1.jpg", 100);
    putJpeg("f2.jpg", 99);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writeImageFile(dir / "refused" / ("f" + std::to_string(i) + ".png"),
                                   patternFrame(8, 8, 8, uint32_t(i)), error))
            << error;
    ASSERT_EQ(testtools::run("convert", {(dir / "refused" / "f0.png").string(),
                                         "gif:" + (dir / "refused" / "f3.png").string()}),
              0);
    for (int i = 0; i < 2; ++i) {
        // ImageMagick's status counts a complaint about the predictor tag that an uncompressed file has
        // no use for: the file is written all the same.
        const fs::path name = dir / "float" / ("f" + std::to_string(i) + ".tif");
        testtools::run("convert",
                       {(dir / "refused" / "f0.png").string(), "-define", "quantum:format=floating-point",
                        "-depth", "32", "-compress", "none", name.string()});
        ASSERT_TRUE(fs::exists(name));
    }
    std::istringstream none;
    const int64_t decodes = pictureWork.decodes;
    EXPECT_EQ(openFrameSequence((dir / "refused").string(), none, 0, error), nullptr);
    const std::string gif = (dir / "refused" / "f3.png").string();
    EXPECT_EQ(error,
              "cannot read the picture " + gif +
                  ": not a frame format (JPEG, TIFF, BMP, PNG, binary PNM or WebP) but a GIF; convert it "
                  "first, e.g. ffmpeg -i " +
                  gif + " out.png");
    EXPECT_EQ(pictureWork.decodes, decodes) << "frames were decoded at the start";
    const auto passes = openFrameSequence((dir / "passes").string(), none, 0, error);
    ASSERT_NE(passes, nullptr) << error;
    EXPECT_EQ(pictureWork.decodes, decodes) << "frames were decoded at the start";
    RgbFrame decoded;
    EXPECT_TRUE(passes->read(0, decoded, error)) << error;
    EXPECT_FALSE(passes->read(1, decoded, error));
    EXPECT_EQ(error, "cannot read the picture " + (dir / "passes" / "f1.jpg").string() +
                         ": more passes over its blocks than an encoder's script makes");

    const auto sequence = openFrameSequence((dir / "float").string(), none, 0, error);
    ASSERT_NE(sequence, nullptr) << error;
    EXPECT_EQ(sequence->bitDepth(), 16);
    RgbFrame frame;
    ASSERT_TRUE(sequence->read(1, frame, error)) << error;
    EXPECT_EQ(frame.bitDepth, 16);
}

// ---- The frame pipeline ----

// A stream of 8 x 8 frames filled with three times their index, read once and in order; it notes a read
// that runs further ahead of the current frame (which the test sets) than the window allows. Frame failAt
// fails as `failure` says: a read that fails, or one that throws.
enum class ReadFailure { Fails, NoMemory, Throws };
class CountedStream : public FrameSequence {
public:
    CountedStream(int32_t frames, const std::atomic<int32_t>& current, int32_t reach, int32_t failAt = -1,
                  ReadFailure failure = ReadFailure::Fails)
        : frames_(frames), current_(current), reach_(reach), failAt_(failAt), failure_(failure) {
        width_ = 8;
        height_ = 8;
    }
    std::string frameStem(int32_t index) const override { return std::to_string(index); }
    bool streamed() const override { return true; }
    bool atEnd() const override { return ended_; }
    bool read(int32_t index, RgbFrame& frame, std::string& error) override {
        if (index != frameCount_) outOfOrder_ = true;
        if (index - current_.load() > reach_) tooFar_ = true;
        if (index == failAt_) {
            if (failure_ == ReadFailure::NoMemory) throw std::bad_alloc();
            if (failure_ == ReadFailure::Throws) throw std::runtime_error("the decoder gave up");
            error = "frame " + std::to_string(index + 1) + " is bad";
            return false;
        }
        if (index >= frames_) {
            ended_ = true;
            return false;
        }
        frame.resize(width_, height_);
        std::fill(frame.samples.begin(), frame.samples.end(), widen8(uint8_t(3 * index)));
        ++frameCount_;
        return true;
    }
    bool misread() const { return outOfOrder_ || tooFar_; }

private:
    int32_t frames_;
    const std::atomic<int32_t>& current_;
    int32_t reach_, failAt_;
    ReadFailure failure_;
    std::atomic<bool> ended_{false}, outOfOrder_{false}, tooFar_{false};
};

TEST(FramePipeline, TheWindowReadsAheadBoundedAndKnowsTheEndBeforeARenderNeedsIt) {
    constexpr int32_t kFrames = 10;
    FrameWindow::Shape shape;
    shape.behind = 2;
    shape.ahead = 3;
    shape.prefetch = 1;
    std::atomic<int32_t> current{0};
    CountedStream stream(kFrames, current, shape.ahead + shape.prefetch);
    FrameWindow window(stream, PixelFormat::Bgra8, shape);
    window.start();
    FrameBuffer into(8, 8, PixelFormat::Bgra8);
    for (int32_t i = 0; i < kFrames; ++i) {
        current = i;
        ASSERT_EQ(window.advance(i), FrameWindow::Wait::Ready) << window.error();
        // Every frame a render may ask for is within the length announced.
        EXPECT_GE(window.frameCount(), std::min(i + shape.ahead + 1, kFrames)) << "frame " << i;
        for (int32_t k = std::max(0, i - shape.behind); k <= std::min(i + shape.ahead, kFrames - 1); ++k) {
            ASSERT_TRUE(window.render(k, 0, into)) << "frame " << k << " around " << i;
            EXPECT_EQ(into.row(7)[0], 3 * k);
        }
    }
    EXPECT_EQ(window.advance(kFrames), FrameWindow::Wait::End);
    EXPECT_EQ(window.frameCount(), kFrames);
    EXPECT_FALSE(window.render(kFrames, 0, into)); // past the end: no frame, and no fault
    EXPECT_EQ(window.error(), "");
    EXPECT_FALSE(stream.misread());

    // A frame that has left the window is a fault of the caller's, said as such.
    EXPECT_FALSE(window.render(4, 0, into));
    EXPECT_NE(window.error().find("internal error: the filter module asked for frame 5 while the host keeps "
                                  "frames 9 to"),
              std::string::npos)
        << window.error();
}

TEST(FramePipeline, TheWindowReportsReadFailuresAndFramesFarAheadWithoutWaiting) {
    std::atomic<int32_t> current{0};
    // Frame 4 cannot be had. Nothing leaves a reader thread: memory that runs out for a frame fails it as
    // a failed read does. No frame leaves the window before frame 4 is read, so that it is the fourth
    // buffer made.
    struct Case {
        ReadFailure failure;
        int32_t failAt;
        int allocationFails; // the count of the window's allocation that fails; 0 for none
        std::string error;
    };
    const Case cases[] = {
        {ReadFailure::Fails, 3, 0, "frame 4 is bad"},
        {ReadFailure::NoMemory, 3, 0, "cannot read frame 4: not enough memory"},
        {ReadFailure::Throws, 3, 0, "cannot read frame 4: the decoder gave up"},
        {ReadFailure::Fails, -1, 4, "cannot read frame 4: not enough memory for its 8 x 8 host buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        FailingAllocations fail([&](int call, std::size_t) { return call == c.allocationFails; });
        CountedStream stream(20, current, 100, c.failAt, c.failure);
        FrameWindow window(stream, PixelFormat::Bgra16, {.behind = 4});
        window.start();
        EXPECT_EQ(window.advance(0), FrameWindow::Wait::Ready);
        EXPECT_EQ(window.advance(1), FrameWindow::Wait::Ready);
        EXPECT_EQ(window.advance(2), FrameWindow::Wait::Failed); // its next frame is the bad one
        EXPECT_EQ(window.error(), c.error);
    }
    {
        // Frames asked for in any order, on the module's threads: the source of a clip of known length.
        struct Clip : FrameSequence {
            Clip() {
                width_ = height_ = 8;
                frameCount_ = 4;
            }
            std::string frameStem(int32_t index) const override { return std::to_string(index); }
            bool read(int32_t index, RgbFrame& frame, std::string&) override {
                if (index == 2) throw std::bad_alloc();
                frame.resize(width_, height_);
                return true;
            }
        } clip;
        SequenceSource source(clip);
        FrameBuffer into(8, 8, PixelFormat::Bgra8);
        EXPECT_TRUE(source.render(3, 0, into));
        EXPECT_FALSE(source.render(2, 0, into));
        EXPECT_EQ(source.error(), "cannot read frame 3: not enough memory");
    }
    {
        CountedStream stream(20, current, 100);
        FrameWindow window(stream, PixelFormat::Bgra8, {});
        window.start();
        ASSERT_EQ(window.advance(0), FrameWindow::Wait::Ready);
        FrameBuffer into(8, 8, PixelFormat::Bgra8);
        EXPECT_FALSE(window.render(12, 0, into));
        EXPECT_NE(window.error().find("internal error: the filter module asked for frame 13"),
                  std::string::npos)
            << window.error();
    }
}

// Takes frames as a sink, keeping their first sample; sets the stop flag while frame stopAt is written, or
// fails frame failAt (its memory runs out when `noMemory`).
class RecordingSink : public FrameSink {
public:
    RecordingSink(bool anyOrder, int32_t stopAt, std::atomic<int>* stop, int32_t failAt = -1,
                  bool noMemory = false)
        : anyOrder_(anyOrder), noMemory_(noMemory), stopAt_(stopAt), failAt_(failAt), stop_(stop) {}
    bool write(int32_t index, const RgbFrame& frame, std::string& error) override {
        if (index == failAt_) {
            if (noMemory_) throw std::bad_alloc();
            error = "the disk is full";
            return false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        taken.emplace_back(index, narrow16(frame.samples[0]));
        if (index == stopAt_) stop_->store(2);
        return true;
    }
    bool commit(std::string&) override { return true; }
    void abort() override {}
    std::string describe() const override { return "the recorder"; }
    bool anyOrder() const override { return anyOrder_; }

    std::mutex lock_;
    std::vector<std::pair<int32_t, int>> taken;

private:
    bool anyOrder_, noMemory_;
    int32_t stopAt_, failAt_;
    std::atomic<int>* stop_;
};

TEST(FramePipeline, TheWriterKeepsOrderStopsAfterTheFrameBeingWrittenAndReportsFailures) {
    struct Case {
        std::string name;
        bool anyOrder;
        int32_t threads, stopAt, failAt;
        int32_t written;         // frames the sink takes
        std::string error;       // of finish(); empty: it succeeds
        bool noMemory = false;   // for frame failAt
        int allocationFails = 0; // the count of the writer's allocation that fails; 0 for none
    };
    const Case cases[] = {
        {"in order", false, 4, -1, -1, 12, ""},
        {"any order, three threads", true, 3, -1, -1, 12, ""},
        {"stopped while frame 4 is written", false, 1, 3, -1, 4, "stopped"},
        {"a write that fails", false, 1, -1, 5, 5, "the disk is full"},
        // Nothing leaves a writer thread, nor the writer's making.
        {"a write that runs out of memory", false, 1, -1, 5, 5,
         "cannot write frame 6 to the recorder: not enough memory", true},
        {"buffers that cannot be had", false, 1, -1, -1, 0,
         "cannot make the 3 buffers of 8 x 8 host frames that wait to be written: not enough memory", false,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> stop{0};
        FailingAllocations fail([&](int call, std::size_t) { return call == c.allocationFails; });
        RecordingSink sink(c.anyOrder, c.stopAt, &stop, c.failAt, c.noMemory);
        FrameWriter writer(sink, 8, 8, PixelFormat::Bgra8, 8, 3, c.threads, &stop);
        for (int32_t i = 0; i < 12; ++i) {
            FrameBuffer* buffer = writer.acquire();
            if (!buffer) break;
            buffer->fill(uint8_t(10 + i));
            writer.submit(i, buffer);
        }
        std::string error;
        EXPECT_EQ(writer.finish(error), c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(writer.written(), c.written);
        std::vector<std::pair<int32_t, int>> taken = sink.taken;
        ASSERT_EQ(int32_t(taken.size()), c.written);
        if (c.anyOrder) std::sort(taken.begin(), taken.end());
        for (int32_t i = 0; i < c.written; ++i) {
            EXPECT_EQ(taken[std::size_t(i)].first, i);
            EXPECT_EQ(taken[std::size_t(i)].second, 10 + i);
        }
    }
}

TEST(FrameSinks, WhatIsWrittenBesideTheOutputStaysInWhatTheToolMade) {
    // In a folder that others can write to, someone may put a link to one of the user's private places
    // under the hidden name of the output's holder folder before it is made (a name the test chooses
    // here), or move the holder away between two frames and put such a link in its place. Nothing goes
    // through the link: the frames go to what the tool made, by its descriptors, and the output comes
    // out whole (or, after a stop, nothing); the moved holder is left empty and the link stays.
    struct Case {
        std::string name;
        std::string output;
        bool planted;             // before the holder is made; else swapped after the first frame
        bool commit;              // else a stop: abort()
        bool emptyFolder = false; // swapped for an empty folder of someone else's, not a link
    };
    const Case cases[] = {
        {"a folder of frames, a link planted", "out", true, true},
        {"a .y4m file, a link planted", "out.y4m", true, true},
        {"a folder of frames, swapped", "out", false, true},
        {"a .y4m file, swapped", "out.y4m", false, true},
        {"a folder of frames, swapped, then a stop", "out", false, false},
        {"a .y4m file, swapped, then a stop", "out.y4m", false, false},
        {"a folder of frames, swapped for an empty folder", "out", false, true, true},
        {"a .y4m file, swapped for an empty folder, then a stop", "out.y4m", false, false, true},
    };
    // A folder's entries, a file's bytes; -1 for nothing there.
    const auto held = [](const fs::path& path) -> int64_t {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(path, ec)))
            return std::distance(fs::directory_iterator(path, ec), fs::directory_iterator());
        const std::uintmax_t bytes = fs::file_size(path, ec);
        return ec ? -1 : int64_t(bytes);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const bool toFolder = c.output == "out";
        fs::create_directories(folder / "private");
        writeAll(folder / "private" / "mine.txt", "mine");
        writeAll(folder / "private.y4m", "mine");
        const fs::path target = toFolder ? folder / "private" : folder / "private.y4m";
        const std::string partialStart = "." + c.output + ".partial-";
        const fs::path planted = folder / (partialStart + "PLANTD");
        if (c.planted) {
            fs::create_symlink(target, planted);
            newOutputLettersHook = [first = true]() mutable {
                return std::exchange(first, false) ? std::string("PLANTD") : std::string();
            };
        }
        writeAll(folder / "in.y4m", makeStream("YUV4MPEG2 W8 H8 F25:1 C444", 3, 1));
        std::istringstream none;
        std::string error;
        auto input = openFrameSequence((folder / "in.y4m").string(), none, 0, error);
        ASSERT_TRUE(input) << error;
        auto sink = openFrameSink((folder / c.output).string(), *input, "png", std::cout, error);
        newOutputLettersHook = nullptr;
        ASSERT_TRUE(sink) << error;
        RgbFrame frame;
        fs::path swapped;
        for (int32_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(input->read(i, frame, error)) << error;
            ASSERT_TRUE(sink->write(i, frame, error)) << error;
            if (i > 0 || c.planted) continue;
            for (const auto& entry : fs::directory_iterator(folder.path()))
                if (entry.path().filename().string().rfind(partialStart, 0) == 0) swapped = entry.path();
            ASSERT_FALSE(swapped.empty());
            fs::rename(swapped, folder / "moved");
            if (c.emptyFolder)
                fs::create_directory(swapped);
            else
                fs::create_symlink(target, swapped);
        }
        if (c.commit)
            EXPECT_TRUE(sink->commit(error)) << error;
        else
            sink->abort();
        sink.reset();
        EXPECT_EQ(readAll(folder / "private.y4m"), "mine");
        EXPECT_EQ(held(folder / "private"), 1);
        EXPECT_FALSE(fs::is_symlink(folder / c.output));
        // The output as the tool made it: three frame files, or three frames of the stream (FRAME and a
        // line feed, 8 x 8 x 3 bytes) after its header.
        if (c.commit)
            EXPECT_GT(held(folder / c.output), toFolder ? 2 : 3 * (6 + 8 * 8 * 3));
        else
            EXPECT_FALSE(fs::exists(folder / c.output));
        // What someone else put under the hidden name is theirs, and stays.
        EXPECT_TRUE(c.emptyFolder ? fs::is_directory(fs::symlink_status(swapped))
                                  : fs::is_symlink(c.planted ? planted : swapped));
        if (!c.planted) {
            EXPECT_EQ(held(folder / "moved"), 0) << "the moved holder kept what was written";
        }
    }
}

// The birth time of path, and the time of the last change of its folder (0 where not known).
std::pair<statx_timestamp, statx_timestamp> birthAndFolderChange(const fs::path& path) {
    struct statx made {
    }, folder{};
    ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &made);
    ::statx(AT_FDCWD, path.parent_path().c_str(), 0, STATX_CTIME, &folder);
    return {(made.stx_mask & STATX_BTIME) ? made.stx_btime : statx_timestamp{}, folder.stx_ctime};
}

TEST(FrameSinks, AHolderExchangedBeforeItIsOpenedIsNeverWritten) {
    // Between the mkdir of the output's hidden holder folder and its open, someone who may write in the
    // output's folder exchanges it with a folder of the user's that lies there (or of their own, or puts
    // a link there). What was opened is not what was made: nothing is written, nothing is given a mode,
    // nothing is removed, and the run fails saying why. Most folders are made at the exchange, so that
    // only one check tells them from the folder just made; an empty folder of the user's made as the
    // last change of the output's folder before the holder's mkdir (as the holder's name is drawn) was
    // born at that change, not after it.
    enum class Made { AtTheExchange, BeforeALaterChange, AsTheLastChange };
    struct Case {
        std::string name;
        bool rootOnly;
        Made made;
        std::function<void(const fs::path&)> make; // the folder (or link) to exchange with
    };
    const Case cases[] = {
        {"a folder of the user's with a file", false, Made::AtTheExchange,
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms::owner_all);
             writeAll(p / "mine.txt", "mine");
         }},
        {"an empty folder of the user's made before", false, Made::BeforeALaterChange,
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms::owner_all);
         }},
        {"an empty folder of the user's made last", false, Made::AsTheLastChange,
         [](const fs::path& p) { fs::create_directory(p); }},
        {"an empty private folder of another user's", true, Made::AtTheExchange,
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms::owner_all);
             ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0); // nobody
         }},
        {"a link to a private folder of the user's", false, Made::AtTheExchange,
         [](const fs::path& p) { fs::create_directory_symlink("private", p); }},
    };
    for (const bool toFolder : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + (toFolder ? ", a folder of frames" : ", a .y4m file"));
            if (c.rootOnly && ::geteuid() != 0) continue;
            TempFolder folder;
            fs::create_directories(folder / "private");
            writeAll(folder / "private" / "mine.txt", "mine");
            fs::permissions(folder / "private", fs::perms::owner_all);
            if (c.made == Made::BeforeALaterChange) {
                c.make(folder / "theirs");
                if (birthAndFolderChange(folder / "theirs").first.tv_sec == 0) {
                    std::cerr << "[ skipped  ] " << c.name << ": no birth times here\n";
                    continue;
                }
                // The folder changes after it (as it does whenever anything is made there), on the next
                // tick of the file system's clock.
                for (int i = 0; i < 1000000; ++i) {
                    const auto [born, changed] = birthAndFolderChange(folder / "theirs");
                    if (changed.tv_sec > born.tv_sec ||
                        (changed.tv_sec == born.tv_sec && changed.tv_nsec > born.tv_nsec))
                        break;
                    writeAll(folder / "tick", "");
                    fs::remove(folder / "tick");
                }
            }
            fs::perms before{};
            std::ptrdiff_t beforeEntries = 0;
            fs::path exchanged;
            newOutputMadeHook = [&](const fs::path& holder) {
                exchanged = holder;
                if (c.made == Made::AtTheExchange) c.make(folder / "theirs");
                before = fs::symlink_status(folder / "theirs").permissions();
                beforeEntries =
                    std::distance(fs::directory_iterator(folder / "theirs"), fs::directory_iterator());
                ASSERT_EQ(::renameat2(AT_FDCWD, holder.c_str(), AT_FDCWD, (folder / "theirs").c_str(),
                                      RENAME_EXCHANGE),
                          0)
                    << std::strerror(errno);
            };
            writeAll(folder / "in.y4m", makeStream("YUV4MPEG2 W8 H8 F25:1 C444", 2, 1));
            std::istringstream none;
            std::string error;
            auto input = openFrameSequence((folder / "in.y4m").string(), none, 0, error);
            ASSERT_TRUE(input) << error;
            const fs::path output = folder / (toFolder ? "out" : "out.y4m");
            if (c.made == Made::AsTheLastChange)
                newOutputLettersHook = [&] {
                    if (!fs::exists(folder / "theirs")) c.make(folder / "theirs");
                    return std::string();
                };
            auto sink = openFrameSink(output.string(), *input, "png", std::cout, error);
            newOutputMadeHook = nullptr;
            newOutputLettersHook = nullptr;
            EXPECT_FALSE(sink);
            EXPECT_NE(error.find("the folder made for it was exchanged for another before it was opened"),
                      std::string::npos)
                << error;
            sink.reset();
            ASSERT_FALSE(exchanged.empty());
            // What was exchanged in is as it was, under the hidden name now; what was made, empty,
            // under the other.
            EXPECT_EQ(fs::symlink_status(exchanged).permissions(), before);
            EXPECT_EQ(std::distance(fs::directory_iterator(exchanged), fs::directory_iterator()),
                      beforeEntries);
            EXPECT_TRUE(fs::is_empty(folder / "theirs"));
            EXPECT_EQ(readAll(folder / "private" / "mine.txt"), "mine");
            EXPECT_EQ(std::distance(fs::directory_iterator(folder / "private"), fs::directory_iterator()), 1);
            EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
        }
}

// The entries the tests' own names take: frame files, as the sample's folders hold them.
bool isTestFrameName(const std::string& name) {
    return name == "frame_0001.png" || name == "frame_0002.png";
}

// The names in folder that start with a dot: what the tool made beside its outputs and left.
std::vector<std::string> hiddenNamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind('.', 0) == 0) names.push_back(entry.path().filename());
    return names;
}

TEST(FrameSinks, OutputsWhereTheFileSystemShowsTheUsersNewEntriesAsAnothersAreWritten) {
    // A share that maps root to nobody, or a FAT or CIFS mount with another uid=, shows every entry the
    // run makes as another user's: the holder it made is its own all the same, so the output is written
    // and nothing is left beside it. As root, the test shows the run's new entries as nobody's.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give the run's new entries to nobody";
    TempFolder folder;
    writeAll(folder / "in.y4m", makeStream("YUV4MPEG2 W8 H8 F25:1 C444", 1, 1));
    const auto toNobody = [](const fs::path& path) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }; // nobody
    // The output, and whether the probe is named (where the file system makes no file without a name).
    const std::pair<const char*, bool> runs[] = {
        {"out", false}, {"out.y4m", false}, {"out", true}, {"out.y4m", true}};
    for (const auto& [name, named] : runs) {
        SCOPED_TRACE(std::string(name) + (named ? ", a named probe" : ""));
        fs::create_directories(folder / "mnt");
        if (named) newOutputProbeHook = [] { return EOPNOTSUPP; };
        newOutputMadeHook = [&](const fs::path&) {
            for (const auto& entry : fs::directory_iterator(folder / "mnt")) toNobody(entry.path());
            // A probe without a name, through this process's descriptor of it.
            const std::string unnamed = (folder / "mnt" / "#").string();
            for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                if (fs::read_symlink(fd.path(), ec).string().rfind(unnamed, 0) == 0) toNobody(fd.path());
            }
        };
        std::istringstream none;
        std::string error;
        auto input = openFrameSequence((folder / "in.y4m").string(), none, 0, error);
        ASSERT_TRUE(input) << error;
        auto sink = openFrameSink((folder / "mnt" / name).string(), *input, "png", std::cout, error);
        newOutputMadeHook = nullptr;
        newOutputProbeHook = nullptr;
        ASSERT_TRUE(sink) << error;
        RgbFrame frame;
        ASSERT_TRUE(input->read(0, frame, error)) << error;
        ASSERT_TRUE(sink->write(0, frame, error)) << error;
        EXPECT_TRUE(sink->commit(error)) << error;
        sink.reset();
        EXPECT_TRUE(fs::exists(folder / "mnt" / name));
        EXPECT_EQ(hiddenNamesIn(folder / "mnt"), std::vector<std::string>());
        fs::remove_all(folder / "mnt");
    }
}

TEST(FrameSinks, TheProbeLeavesNoNameThatSomeoneElseCouldExchange) {
    // The file that shows how the file system owns the run's new entries lives while the holder is made
    // and checked. Without a name, nothing lies beside the output that someone who may write its folder
    // could exchange for a file of the user's before the probe goes. A file system that makes no file
    // without a name gets a named probe; any other refusal is the output's. Nothing is left either way.
    TempFolder folder;
    if (const int fd = ::open(folder.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0)
        ::close(fd);
    else
        GTEST_SKIP() << "the file system here makes no file without a name: " << std::strerror(errno);
    struct Case {
        const char* what;
        int refused;                        // as the probe's open without a name fails
        std::vector<std::string> whileMade; // the hidden names' prefixes while the holder is checked
    };
    const Case cases[] = {
        {"a file system that makes files without a name", 0, {".out.bin.partial-"}},
        {"one that does not", EOPNOTSUPP, {".out.bin.partial-", ".out.bin.probe-"}},
        {"a kernel older than files without a name", EISDIR, {".out.bin.partial-", ".out.bin.probe-"}},
        {"a folder the run may not write", EACCES, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.refused != 0) newOutputProbeHook = [&] { return c.refused; };
        std::vector<std::string> whileMade;
        newOutputMadeHook = [&](const fs::path&) {
            for (std::string name : hiddenNamesIn(folder.path()))
                whileMade.push_back(name.substr(0, name.size() - 6));
            std::sort(whileMade.begin(), whileMade.end());
        };
        std::string reason;
        {
            NewOutput made;
            const bool madeOk = made.makeFile(folder / "out.bin", reason);
            newOutputMadeHook = nullptr;
            newOutputProbeHook = nullptr;
            EXPECT_EQ(whileMade, c.whileMade);
            if (c.refused == EACCES) {
                EXPECT_FALSE(madeOk);
                EXPECT_EQ(reason, std::strerror(EACCES));
            } else {
                ASSERT_TRUE(madeOk) << reason;
                const uint8_t bytes[] = {'o', 'k'};
                ASSERT_TRUE(made.write(bytes, sizeof bytes, reason) && made.finish(reason) &&
                            made.putInPlace(reason))
                    << reason;
                EXPECT_EQ(readAll(folder / "out.bin"), "ok");
            }
        }
        EXPECT_EQ(hiddenNamesIn(folder.path()), std::vector<std::string>());
        fs::remove(folder / "out.bin");
    }
}

TEST(FrameSinks, AFolderUnderAnOwnNameIsReplacedOnlyWhenItHoldsNothingElse) {
    // Someone who may write the output's folder renames a folder of the user's under one of the tool's own
    // names while its output is made there: it is exchanged into the holder only to be emptied when it
    // holds nothing but the tool's frames; otherwise it goes back under its name whole, and the output is
    // refused, naming what it holds. Nothing is left beside it either way.
    struct Case {
        std::string name;
        std::vector<std::string> files;
        bool replaced;
    };
    const Case cases[] = {
        {"an earlier output of the tool's", {"frame_0001.png", "frame_0002.png"}, true},
        {"a folder of the user's", {"frame_0001.png", "notes.txt"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path target = folder / "filtered";
        NewOutput made;
        std::string reason;
        ASSERT_TRUE(made.makeFolder(target, reason)) << reason;
        made.replaceOwnName(isTestFrameName);
        ASSERT_TRUE(made.writeInside("frame_0001.png", reinterpret_cast<const uint8_t*>("new"), 3, reason))
            << reason;
        fs::create_directories(folder / "mine");
        for (const std::string& file : c.files) writeAll(folder / "mine" / file, "mine");
        fs::rename(folder / "mine", target);
        ASSERT_TRUE(made.finish(reason)) << reason;
        EXPECT_EQ(made.putInPlace(reason), c.replaced) << reason;
        made.discard();
        if (c.replaced) {
            EXPECT_EQ(readAll(target / "frame_0001.png"), "new");
            EXPECT_FALSE(fs::exists(target / "frame_0002.png"));
        } else {
            EXPECT_EQ(reason, target.string() + " holds notes.txt, which this tool did not write there; "
                                                "nothing was removed");
            for (const std::string& file : c.files) EXPECT_EQ(readAll(target / file), "mine") << file;
        }
        EXPECT_EQ(hiddenNamesIn(folder.path()), std::vector<std::string>());
    }
}

TEST(FrameSinks, AFolderWhoseNewFoldersTakeItsGroupTakesOutputs) {
    // A shared folder with the set-group-ID bit passes it on to the folders made in it: the holder made
    // there is still the one just made.
    TempFolder folder;
    fs::create_directories(folder / "shared");
    ASSERT_EQ(::chmod((folder / "shared").c_str(), 02775), 0);
    writeAll(folder / "in.y4m", makeStream("YUV4MPEG2 W8 H8 F25:1 C444", 1, 1));
    for (const char* name : {"out", "out.y4m"}) {
        SCOPED_TRACE(name);
        std::istringstream none;
        std::string error;
        auto input = openFrameSequence((folder / "in.y4m").string(), none, 0, error);
        ASSERT_TRUE(input) << error;
        auto sink = openFrameSink((folder / "shared" / name).string(), *input, "png", std::cout, error);
        ASSERT_TRUE(sink) << error;
        RgbFrame frame;
        ASSERT_TRUE(input->read(0, frame, error)) << error;
        ASSERT_TRUE(sink->write(0, frame, error)) << error;
        EXPECT_TRUE(sink->commit(error)) << error;
        EXPECT_TRUE(fs::exists(folder / "shared" / name));
    }
}

TEST(FrameSinks, AnEarlierOutputOfTheToolsOwnIsRemovedOnlyWhenItHoldsNothingElse) {
    // What removeOwnName takes: the name itself, never what a link there or inside leads to, and a
    // folder only when it holds nothing but the names the tool writes there. Someone who may write the
    // folder can rename a folder of the user's under the name (they cannot remove its files): it is
    // refused by what it holds, and keeps all of it.
    struct Case {
        std::string name;
        std::vector<std::string> files; // in the folder under the name
        std::string inner;              // a folder in it, if any
        bool link;                      // the name is a link to the private folder
        std::string refusedFor;         // the entry named in the refusal; empty: removed
    };
    const Case cases[] = {
        {"a link", {}, "", true, ""},
        {"an empty folder", {}, "", false, ""},
        {"the tool's frames, one a link", {"frame_0001.png"}, "", false, ""},
        {"a folder of the user's", {"frame_0001.png", "notes.txt"}, "", false, "notes.txt"},
        {"a folder under a frame's name", {"frame_0001.png"}, "frame_0002.png", false, "frame_0002.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        fs::create_directories(folder / "private");
        writeAll(folder / "private" / "mine.txt", "mine");
        const fs::path name = folder / "filtered";
        if (c.link) {
            fs::create_directory_symlink(folder / "private", name);
        } else {
            fs::create_directories(name);
            for (const std::string& file : c.files) writeAll(name / file, "frame");
            if (!c.files.empty())
                fs::create_symlink(folder / "private" / "mine.txt", name / "frame_0002.png");
            if (!c.inner.empty()) {
                fs::remove(name / c.inner);
                fs::create_directories(name / c.inner);
                writeAll(name / c.inner / "mine.txt", "mine");
            }
        }
        std::string reason;
        EXPECT_EQ(removeOwnName(name, isTestFrameName, reason), c.refusedFor.empty()) << reason;
        EXPECT_EQ(readAll(folder / "private" / "mine.txt"), "mine");
        if (c.refusedFor.empty()) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(name)));
            continue;
        }
        EXPECT_EQ(reason,
                  "it holds " + c.refusedFor + ", which this tool did not write there; nothing was removed");
        for (const std::string& file : c.files) EXPECT_EQ(readAll(name / file), "frame") << file;
        EXPECT_TRUE(fs::is_symlink(name / "frame_0002.png") || fs::is_directory(name / "frame_0002.png"));
    }
}

TEST(FrameSinks, AFrameWhoseCloseFailsFailsTheOutput) {
    // Some file systems report a full disk or a server's failure only when a file is closed.
    TempFolder folder;
    writeAll(folder / "in.y4m", makeStream("YUV4MPEG2 W8 H8 F25:1 C444", 2, 1));
    std::istringstream none;
    std::string error;
    auto input = openFrameSequence((folder / "in.y4m").string(), none, 0, error);
    ASSERT_TRUE(input) << error;
    auto sink = openFrameSink((folder / "out").string(), *input, "png", std::cout, error);
    ASSERT_TRUE(sink) << error;
    RgbFrame frame;
    ASSERT_TRUE(input->read(0, frame, error)) << error;
    newOutputCloseHook = [] { return EIO; };
    EXPECT_FALSE(sink->write(0, frame, error));
    newOutputCloseHook = nullptr;
    EXPECT_NE(error.find(std::strerror(EIO)), std::string::npos) << error;
    sink->abort();
    sink.reset();
    EXPECT_FALSE(fs::exists(folder / "out"));
    for (const auto& entry : fs::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// A grey frame with noise of sigma 6: flat all over.
RgbFrame noisyFlatFrame(int32_t w, int32_t h) {
    RgbFrame flat;
    flat.resize(w, h);
    SampleNoise noise(5);
    for (uint16_t& v : flat.samples)
        v = widen8(uint8_t(std::clamp(std::lround(100 + 6 * noise.next()), 0L, 255L)));
    return flat;
}

// The user and group ids of "nobody" and "nogroup".
constexpr uid_t kNobody = 65534;

// A user id that is no account and that no process on the machine runs as. The kernel counts a limit on
// processes (ulimit -u) over every process of the user, a daemon's or another container's of a shared
// id among them, so a test of that limit runs as a user of its own. Taken from the test's process id, so
// that test runs at the same time take different ones.
uid_t uidWithoutProcesses() {
    for (uid_t uid = 3'000'000 + uid_t(::getpid() % 1'000'000);; ++uid) {
        bool taken = ::getpwuid(uid) != nullptr;
        std::error_code ec;
        for (const auto& process : fs::directory_iterator("/proc", ec)) {
            std::ifstream status(process.path() / "status");
            std::string line;
            while (!taken && std::getline(status, line))
                if (line.rfind("Uid:", 0) == 0) taken = std::stoul(line.substr(4)) == uid;
            if (taken) break;
        }
        if (!taken) return uid;
    }
}

TEST(OutputPlaces, ALinkOfAnotherUsersInAStickyFolderThatEveryoneMayWriteIsNotFollowed) {
    // Someone who may write in /tmp puts a link there under the name a run of root's will write, to a
    // private file: it is followed only where the system's rule for such links lets it be, whether or not
    // the system applies the rule itself. Each link of a chain is asked in its own folder.
    struct Case {
        std::string name;
        mode_t folderMode;
        bool linkOfAnother;   // the link is nobody's, else the test's user's
        bool folderOfAnother; // the folder is nobody's, else the test's user's
        bool chain;           // reached through a link of the test's user in a folder of its own
        bool followed;
    };
    const Case cases[] = {
        {"another's link, sticky folder", 01777, true, false, false, false},
        {"another's link at a chain's end", 01777, true, false, true, false},
        {"the user's own link, sticky folder", 01777, false, false, false, true},
        {"the folder owner's link, sticky folder", 01777, true, true, false, true},
        {"another's link, folder that is not sticky", 0777, true, false, false, true},
        {"another's link, sticky folder that only its owner may write", 01755, true, false, false, true},
    };
    const std::string privateBytes = "root's private file";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.linkOfAnother || c.folderOfAnother) && ::getuid() != 0) {
            std::cerr << "[ skipped  ] " << c.name << ": only root can give a link to another user\n";
            continue;
        }
        TempFolder folder;
        const fs::path shared = folder / "shared", target = folder / "private.dnp", frame = folder / "n.png";
        std::string error;
        ASSERT_TRUE(writeImageFile(frame, noisyFlatFrame(128, 128), error)) << error;
        fs::create_directories(shared);
        writeAll(target, privateBytes);
        ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        const fs::path link = shared / "p.dnp";
        fs::create_symlink(target, link);
        if (c.linkOfAnother) {
            ASSERT_EQ(::lchown(link.c_str(), kNobody, uid_t(-1)), 0) << std::strerror(errno);
        }
        if (c.folderOfAnother) {
            ASSERT_EQ(::chown(shared.c_str(), kNobody, uid_t(-1)), 0) << std::strerror(errno);
        }
        ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
        fs::path name = link;
        if (c.chain) {
            name = folder / "chain.dnp";
            fs::create_symlink(link, name);
        }
        const OutputPlace place = outputPlace(name);
        const std::string refusal =
            "a link of someone else's in a sticky folder that everyone may write: not "
            "followed, by the system's rule for such links";
        if (!c.followed) {
            EXPECT_EQ(place.kind, OutputPlace::Kind::Refused);
            EXPECT_EQ(place.reason, refusal);
            // As profile -o LINK: refused before the frame is read.
            std::istringstream input;
            std::ostringstream out, err;
            ToolContext context{input, out, err, ZC_MODULE_PATH};
            EXPECT_EQ(runHostTool({"profile", frame.string(), "-o", name.string()}, context), 1);
            EXPECT_EQ(err.str(),
                      "zephra-host: cannot save the noise profile " + name.string() + ": " + refusal + "\n");
            EXPECT_EQ(readAll(target), privateBytes);
        } else {
            EXPECT_EQ(place.kind, OutputPlace::Kind::File);
            EXPECT_EQ(place.path, target);
        }
        std::string reason;
        const bool written = writeFileBeside(name, reinterpret_cast<const uint8_t*>("new"), 3, true, reason);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(written, c.followed) << reason;
        EXPECT_EQ(readAll(target), c.followed ? "new" : privateBytes);
        if (!c.followed) {
            EXPECT_EQ(reason, refusal);
        }
        for (const auto& entry : fs::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }
}

// ---- The sample's resampling ----

TEST(SampleClip, PanWindowShiftsWholeAndSubPixelSteps) {
    // A horizontal ramp of 2 per pixel plus a vertical one of 3: the cubic reproduces ramps exactly.
    RgbFrame still;
    still.resize(40, 30);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int k = 0; k < 3; ++k) still.pixel(x, y)[k] = widen8(uint8_t(10 + 2 * x + 3 * y + k));
    struct Case {
        double x, y;
    };
    for (const Case c : {Case{5.0, 4.0}, Case{5.5, 4.0}, Case{7.25, 9.75}}) {
        RgbFrame window;
        panWindow(still, c.x, c.y, 20, 12, window);
        ASSERT_EQ(window.width, 20);
        ASSERT_EQ(window.height, 12);
        for (int v = 0; v < 12; ++v)
            for (int u = 0; u < 20; ++u)
                for (int k = 0; k < 3; ++k) {
                    const double expected = 10 + 2 * (c.x + u) + 3 * (c.y + v) + k;
                    ASSERT_EQ(narrow16(window.pixel(u, v)[k]), std::lround(expected))
                        << c.x << ", " << c.y << " at " << u << ", " << v << " plane " << k;
                }
    }
}

// A smooth still just large enough for the sample's pan.
RgbFrame sampleStill() {
    RgbFrame still;
    still.resize(2064, 1256);
    for (int32_t y = 0; y < still.height; ++y)
        for (int32_t x = 0; x < still.width; ++x)
            for (int c = 0; c < 3; ++c) still.pixel(x, y)[c] = widen8(uint8_t(x / 16 + y / 10 + 30 * c));
    return still;
}

// The same still as a PPM file, which the host reads fastest.
void writeSampleStillPpm(const fs::path& path) {
    const RgbFrame still = sampleStill();
    std::vector<uint32_t> samples(still.samples.size());
    std::transform(still.samples.begin(), still.samples.end(), samples.begin(),
                   [](uint16_t v) { return narrow16(v); });
    writeAll(path,
             pnmFile("P6 " + std::to_string(still.width) + " " + std::to_string(still.height) + " 255\n", 255,
                     samples));
}

// Runs sample in this process over the still of the test's folder (still.png) into its folder "sample",
// filtering one frame: the status, with what went to standard error.
int runSampleIn(const TempFolder& folder, std::string& messages) {
    std::istringstream in;
    std::ostringstream out, err;
    ToolContext context{in, out, err, ZC_MODULE_PATH};
    const int status =
        runHostTool({"sample", (folder / "sample").string(), "--still", (folder / "still.png").string(),
                     "--frames", "1", "--settings", (folder / "settings").string()},
                    context);
    messages = err.str();
    return status;
}

// What went against a child's expectations, gathered for the parent to show.
struct Misses {
    std::string text;
    void expect(bool held, const std::string& what) {
        if (!held) text += what + "; ";
    }
};

// Runs `body` in a child process of its own, in a folder of its own that holds the sample's still: runs
// that filter load the module, which keeps its settings for the process. What body misses fails the test.
void sampleInChild(const std::function<void(const TempFolder&, Misses&)>& body) {
    auto child = [&] {
        Misses misses;
        {
            TempFolder folder;
            std::string error;
            misses.expect(writeImageFile(folder / "still.png", sampleStill(), error), error);
            body(folder, misses);
        }
        std::cerr << (misses.text.empty() ? "the sample as expected" : "missed: " + misses.text);
        std::exit(0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "the sample as expected");
}

bool startsWith(const fs::path& path, const std::string& start) {
    return path.filename().string().rfind(start, 0) == 0;
}

TEST(SampleClip, ItsFramesStayInTheFoldersItMade) {
    // Four runs in one folder. The first fails once the clip's folders are in place (the full
    // description cannot be made: its hidden holder is taken away), which leaves a folder that the next
    // run makes again, not one it refuses. During the second, someone who may write in the folder puts
    // links to private files and folders of the user's under the sample's names (all of them at the
    // start, each again as soon as the tool frees it) and moves the hidden holder of the clean frames away
    // for a link in its place: nothing goes through a link, and each name ends up holding what the tool
    // made. A stop while the third filters keeps the clip, says so, and shows that the clip was used as
    // it was. The fourth finds a folder of the user's under filtered and leaves it whole.
    sampleInChild([](const TempFolder& folder, Misses& misses) {
        const fs::path sample = folder / "sample";
        newOutputMadeHook = [&](const fs::path& holder) {
            if (startsWith(holder, ".sample.txt.partial-") && fs::exists(sample / "noisy")) {
                fs::remove(holder);
                writeAll(holder, "theirs");
            }
        };
        std::string error;
        int status = runSampleIn(folder, error);
        newOutputMadeHook = nullptr;
        misses.expect(status == 1 &&
                          error.find("zephra-host: cannot write " + (sample / "sample.txt").string()) !=
                              std::string::npos &&
                          fs::is_directory(sample / "noisy"),
                      "a failure after the clip was in place: status " + std::to_string(status) + ": " +
                          error);

        const fs::path mine = folder / "private", empty = folder / "empty";
        fs::create_directories(mine);
        fs::create_directories(empty);
        writeAll(mine / "frame_0001.png", "mine");
        writeAll(folder / "private.txt", "mine");
        writeAll(folder / "private.png", "mine");
        struct Plant {
            std::string name;
            fs::path target;
            fs::file_type made; // what the tool leaves under the name
        };
        const Plant plants[] = {
            {"sample.txt", folder / "private.txt", fs::file_type::regular},
            {"side-by-side.png", folder / "private.png", fs::file_type::regular},
            {"filtered", empty, fs::file_type::directory},
        };
        std::mutex lock;
        bool started = false;
        fs::path swapped;
        // At every output made and every point that looks for a stop (the still's decode, the walks and
        // reads of the clip's frames), on whichever thread.
        const auto plant = [&] {
            std::lock_guard<std::mutex> guard(lock);
            std::error_code ec;
            for (const Plant& p : plants) {
                if (!started) fs::remove(sample / p.name, ec);
                if (!fs::exists(fs::symlink_status(sample / p.name, ec)))
                    fs::create_symlink(p.target, sample / p.name, ec);
            }
            started = true;
            for (const auto& entry : fs::directory_iterator(sample, ec))
                if (swapped.empty() && startsWith(entry.path(), ".clean.partial-")) {
                    swapped = entry.path();
                    fs::rename(swapped, folder / "moved", ec);
                    fs::create_symlink(mine, swapped, ec);
                }
        };
        newOutputLettersHook = [&] {
            plant();
            return std::string();
        };
        hostToolStopPointHook = plant;
        status = runSampleIn(folder, error);
        newOutputLettersHook = nullptr;
        hostToolStopPointHook = nullptr;
        misses.expect(status == 0 && error.find("Making the sample clip") != std::string::npos,
                      "the next run: status " + std::to_string(status) + ": " + error);
        misses.expect(!swapped.empty(), "no holder of the clean frames was seen");
        for (const Plant& p : plants)
            misses.expect(fs::symlink_status(sample / p.name).type() == p.made,
                          p.name + " is not the tool's");
        misses.expect(readAll(folder / "private.txt") == "mine", "the description went through the link");
        misses.expect(readAll(folder / "private.png") == "mine", "the picture went through the link");
        misses.expect(fs::is_empty(empty), "the filtered frames went through the link");
        misses.expect(std::distance(fs::directory_iterator(mine), fs::directory_iterator()) == 1 &&
                          readAll(mine / "frame_0001.png") == "mine",
                      "a clean frame went through the link");
        misses.expect(fs::is_regular_file(sample / "clean" / "frame_0030.png"),
                      "the clean frames are not in place");
        misses.expect(readAll(sample / "sample.txt").find("unfinished") == std::string::npos,
                      "the description is unfinished");

        {
            StopRaiser stop;
            stop.raiseAt(1);
            status = runSampleIn(folder, error);
        }
        misses.expect(status == 1 && error.find("Making the sample clip") == std::string::npos &&
                          error.find("zephra-host: stopped: nothing was written") != std::string::npos &&
                          error.find("\nThe sample clip stays in " + (sample / "clean").string() + " and " +
                                     (sample / "noisy").string() + ": the next run uses it again\n") !=
                              std::string::npos,
                      "a stop while the clip is filtered: status " + std::to_string(status) + ": " + error);
        misses.expect(fs::is_regular_file(sample / "noisy" / "frame_0030.png") &&
                          !fs::exists(sample / "filtered"),
                      "the clip is not as the stop left it");

        // Someone who may write the folder renames a folder of the user's to filtered: it is not the
        // sample's to empty, and the run says what it holds before anything is filtered.
        writeAll(mine / "notes.txt", "mine");
        fs::rename(mine, sample / "filtered");
        status = runSampleIn(folder, error);
        misses.expect(
            status == 1 && error.find("zephra-host: cannot remove " + (sample / "filtered").string() +
                                      ": it holds notes.txt, which this tool did not write "
                                      "there; nothing was removed\n") != std::string::npos,
            "a folder of the user's under filtered: status " + std::to_string(status) + ": " + error);
        misses.expect(readAll(sample / "filtered" / "notes.txt") == "mine" &&
                          readAll(sample / "filtered" / "frame_0001.png") == "mine",
                      "the user's folder under filtered was emptied");
    });
}

TEST(SampleClip, AStopWhileItMakesTheClipEndsItWithinTheFrameAndLeavesNothingOfIt) {
    // One worker (--threads 1), so that the points come in one order. The stop comes once the first
    // frame's clean file is written, and at points of its pan and its noise: the worker ends there,
    // without another file or point, and what was made goes, the hidden holders with it. (No module is
    // loaded: in this process.)
    TempFolder folder;
    // A PPM still, which the host reads fastest.
    writeSampleStillPpm(folder / "still.ppm");
    StopRaiser stop;
    // Points counted from the first output made, the clean frames' folder: none comes between it and
    // the first frame.
    std::atomic<int> makingFrom{-1}, stopAt{0}, files{0}, beforeFile{0};
    newOutputLettersHook = [&] {
        if (makingFrom < 0) makingFrom = stop.points.load();
        return std::string();
    };
    stop.atEachPoint = [&](int point) {
        if (makingFrom >= 0 && point - makingFrom == stopAt) hostToolStopSignal.store(SIGINT);
    };
    newOutputCloseHook = [&] {
        if (++files == 1) beforeFile = stop.points - makingFrom;
        if (stopAt == 0) hostToolStopSignal.store(SIGINT);
        return 0;
    };
    const auto stoppedAt = [&](int point) {
        stop.raiseAt(0);
        makingFrom = -1;
        stopAt = point;
        files = 0;
        std::istringstream in;
        std::ostringstream out, err;
        ToolContext context{in, out, err, ZC_MODULE_PATH};
        EXPECT_EQ(runHostTool({"sample", (folder / "sample").string(), "--still",
                               (folder / "still.ppm").string(), "--threads", "1"},
                              context),
                  1);
        EXPECT_NE(err.str().find("zephra-host: stopped: the sample clip was not made\n"), std::string::npos)
            << err.str();
        EXPECT_TRUE(fs::is_empty(folder / "sample"));
        return stop.points - makingFrom;
    };
    const int afterFile = stoppedAt(0);
    const int frame = beforeFile;
    EXPECT_EQ(afterFile, frame + 1) << "the stop was not asked between the two files";
    EXPECT_EQ(files, 1) << "a file was written after the stop";
    ASSERT_GT(frame, 1000) << "the pan and the noise ask no stop as they go";
    // In the pan's first row and the noise's last.
    for (const int point : {2, frame - 1}) {
        SCOPED_TRACE("stop at point " + std::to_string(point) + " of " + std::to_string(frame));
        EXPECT_EQ(stoppedAt(point), point) << "the work went on after the stop";
        EXPECT_EQ(files, 0);
    }
    newOutputLettersHook = nullptr;
    newOutputCloseHook = nullptr;
}

TEST(SampleClip, ItsWorkersAreTheProcessorsItMayRunOnAndNoMoreThanThreads) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int32_t mayUse = std::min<int32_t>(CPU_COUNT(&allowed), kSampleMaxWorkers);
    EXPECT_EQ(sampleClipWorkers(0), mayUse);
    EXPECT_EQ(sampleClipWorkers(1), 1);
    EXPECT_EQ(sampleClipWorkers(1000), mayUse);
    // On one processor of the machine's, whatever the machine has.
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(sampleClipWorkers(0), 1);
        EXPECT_EQ(sampleClipWorkers(4), 1);
    }).join();
}

// What sample.txt says of a clip made from the test's still.png.
std::string sampleDescription() {
    std::ostringstream description;
    description << "still still.png\nframes " << kSampleFrames << " of " << kSampleWidth << " x "
                << kSampleHeight << "\nstart " << kSampleStartX << ", " << kSampleStartY << "\nstep "
                << kSampleStepX << ", " << kSampleStepY << " px per frame\nnoise sigma " << kSampleNoiseSigma
                << " seed " << kSampleNoiseSeed << "\n";
    return description.str();
}

TEST(SampleClip, AClipWithoutAFlatAreaAsksForAStillWithOne) {
    // sample takes no --profile: where its first frame has no flat area to measure the noise on, the run
    // names what sample can be given instead. The clip is one its folder already holds (the description
    // matches): a white frame, whose clipped planes leave no area to measure.
    TempFolder folder;
    std::string error;
    fs::create_directories(folder / "sample" / "noisy");
    writeAll(folder / "sample" / "sample.txt", sampleDescription());
    RgbFrame white;
    white.resize(64, 64);
    std::fill(white.samples.begin(), white.samples.end(), uint16_t(65535));
    ASSERT_TRUE(writeImageFile(folder / "sample" / "noisy" / "frame_0001.png", white, error)) << error;
    EXPECT_EXIT(
        {
            std::string messages;
            const int status = runSampleIn(folder, messages);
            std::cerr << messages;
            std::_Exit(status);
        },
        testing::ExitedWithCode(1),
        "zephra-host: no uniform area found in a frame of 64 x 64: give --still a picture with a flat "
        "area\n");
}

TEST(SampleClip, ANamedPipeOrALinkForItsDescriptionNeitherHoldsNorPassesForTheClip) {
    // sample.txt, which tells a finished clip, is read as the sample's own file: a named pipe there
    // (whose open would wait for a writer) or a link to a file with the very description is not it. The
    // run goes on to make the clip, here refused at once for a still too small.
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a named pipe" : "a link");
        TempFolder folder;
        std::string error;
        ASSERT_TRUE(writeImageFile(folder / "still.png", patternFrame(64, 64, 8, 1), error)) << error;
        fs::create_directories(folder / "sample");
        if (pipe) {
            ASSERT_EQ(::mkfifo((folder / "sample" / "sample.txt").c_str(), 0600), 0);
        } else {
            writeAll(folder / "theirs.txt", sampleDescription());
            fs::create_symlink(folder / "theirs.txt", folder / "sample" / "sample.txt");
        }
        EXPECT_EXIT(
            {
                ::alarm(60); // a run held by the pipe ends here, failing the test
                std::string messages;
                const int status = runSampleIn(folder, messages);
                std::cerr << messages;
                std::_Exit(status);
            },
            testing::ExitedWithCode(1), "is too small for the sample's pan");
    }
}

// ---- The program ----

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// What a run's process gets beside its arguments: standard output to a file of the test's own (or to
// /dev/full, a full disk, or a terminal), opened for appending when `append`, and a limit on the size of
// the files it writes, with SIGXFSZ ignored so that a write past it fails as on a full disk (EFBIG)
// instead of ending the process.
struct ChildSetup {
    fs::path output;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    bool append = false;
    // In a pid namespace of its own that has no /proc of its own (as `unshare -p -f` without
    // --mount-proc makes): /proc/self is there, and getpid() is 1.
    bool ownPidNamespace = false;
    fs::path cache = {}; // the user's cache folder: the test's own by default
    // Run as the unprivileged user "nobody" (or `user`) where the test is root, to whom permissions do
    // not apply: then a copy of the program and its module that nobody can reach runs, wherever the
    // build lies.
    bool asAnotherUser = false;
    uid_t user = kNobody; // as its group too
    // Variables added to the environment ("NAME=value").
    std::vector<std::string> environment = {};
    // A limit on the processes and threads of the user it runs as (ulimit -u), as shared servers set.
    rlim_t processLimit = RLIM_INFINITY;
};

// The status of a run that asked for a pid namespace where none can be made (no privilege for it).
constexpr int kNoPidNamespace = 125;
// The status of a run as another user who cannot reach the program (a build inside a private folder).
constexpr int kOtherUserCannotRunIt = 124;

class HostCommand : public testing::Test {
protected:
    ~HostCommand() override {
        std::error_code ignored;
        if (!reachable.empty()) fs::remove_all(reachable, ignored);
    }

    // Runs zephra-host with the arguments; standard input from a file (or nothing), the user's cache
    // folder inside the test's folder.
    ToolRun run(const std::vector<std::string>& args, const fs::path& input = {},
                const ChildSetup& setup = {}) {
        const fs::path outFile = setup.output.empty() ? folder / "stdout" : setup.output;
        const fs::path errFile = folder / "stderr";
        const fs::path inFile = input.empty() ? fs::path("/dev/null") : input;
        const bool asNobody = setup.asAnotherUser && ::getuid() == 0;
        const std::string program = asNobody ? reachableProgram().string() : kToolPath;
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        std::vector<std::string> env = {"XDG_CACHE_HOME=" +
                                        (setup.cache.empty() ? folder / "cache" : setup.cache).string()};
        if (asNobody) env.push_back("ZEPHRA_MODULE=" + (reachable / kModuleName).string());
        env.insert(env.end(), setup.environment.begin(), setup.environment.end());
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0 && std::strncmp(*e, "VA4DA_64_PATH=", 14) != 0 &&
                (!asNobody || std::strncmp(*e, "ZEPHRA_MODULE=", 14) != 0))
                env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        ToolRun r;
        // Only calls that are safe in the child of a threaded process between fork and exec.
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int in = ::open(inFile.c_str(), O_RDONLY);
            const int out =
                ::open(outFile.c_str(), O_WRONLY | O_CREAT | (setup.append ? O_APPEND : O_TRUNC), 0644);
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(126);
            if (setup.ownPidNamespace) {
                // The namespace holds the children of this process: the program runs in one.
                if (::unshare(CLONE_NEWPID) != 0) ::_exit(kNoPidNamespace);
                const pid_t inner = ::fork();
                if (inner < 0) ::_exit(126);
                if (inner > 0) {
                    int status = 0;
                    ::waitpid(inner, &status, 0);
                    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                }
            }
            if (setup.fileSizeLimit != RLIM_INFINITY) {
                const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::sigaction(SIGXFSZ, &ignore, nullptr) != 0)
                    ::_exit(126);
            }
            if (setup.processLimit != RLIM_INFINITY) {
                const rlimit limit{setup.processLimit, setup.processLimit};
                if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(126);
            }
            if (setup.asAnotherUser && ::getuid() == 0 &&
                (::setgroups(0, nullptr) != 0 || ::setgid(setup.user) != 0 || ::setuid(setup.user) != 0))
                ::_exit(126);
            if (setup.asAnotherUser && ::access(program.c_str(), X_OK) != 0) ::_exit(kOtherUserCannotRunIt);
            ::execve(program.c_str(), argp.data(), envp.data());
            // Said on the run's standard error, so that a test shows why its program never ran.
            const char* why = errno == EAGAIN ? "the program could not start: the limit on processes\n"
                                              : "the program could not start\n";
            [[maybe_unused]] const ssize_t said = ::write(2, why, std::strlen(why));
            ::_exit(127);
        }
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (setup.output.empty()) r.out = readAll(outFile);
        r.err = readAll(errFile);
        return r;
    }

    // The program and the module it loads where another user reaches them: the build may lie in a folder
    // that only its owner may enter (a clone under a private home, `./dev budget`'s). Linked, or copied
    // where a link cannot be made, into a folder of their own under /tmp, once.
    static constexpr const char* kModuleName = "libZephraClarifier.so";
    fs::path reachableProgram() {
        if (reachable.empty()) {
            std::string pattern = "/tmp/zc-hosttool-program-XXXXXX";
            if (!::mkdtemp(pattern.data())) return kToolPath;
            reachable = pattern;
            ::chmod(reachable.c_str(), 0755);
            for (const auto& [from, name] :
                 {std::pair{kToolPath, "zephra-host"}, {ZC_MODULE_PATH, kModuleName}}) {
                std::error_code ec;
                fs::create_hard_link(from, reachable / name, ec);
                if (ec) fs::copy_file(from, reachable / name, ec);
                EXPECT_FALSE(ec) << "cannot copy " << from << ": " << ec.message();
            }
        }
        return reachable / "zephra-host";
    }

    // Nothing under the output's name, and no partial result beside it.
    void expectNoOutput(const fs::path& output) {
        EXPECT_FALSE(fs::exists(output)) << output;
        for (const auto& entry : fs::directory_iterator(output.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }

    // A profile of the test clips' noise.
    fs::path profile() {
        const fs::path path = folder / "flat.dnp";
        if (fs::exists(path)) return path;
        NoiseProfile p;
        makeFlatPatchProfile(kNoise, p);
        EXPECT_EQ(NoiseProfile::saveToFile(p, path, true), 0);
        return path;
    }

    // Clean frames of a smooth moving picture and their noisy copies.
    static constexpr double kNoise = 10.0;
    void makeClip(int32_t w, int32_t h, int frames, std::vector<RgbFrame>& clean,
                  std::vector<RgbFrame>& noisy) {
        SampleNoise noise(11);
        for (int f = 0; f < frames; ++f) {
            RgbFrame c, n;
            c.resize(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k)
                        c.pixel(x, y)[k] = widen8(
                            uint8_t(std::lround(120 + 50 * std::sin(0.15 * (x - f) + k) * std::cos(0.11 * y) +
                                                0.5 * (x + y) * 0.3)));
            n = c;
            for (uint16_t& v : n.samples)
                v = widen8(uint8_t(std::clamp(std::lround(narrow16(v) + kNoise * noise.next()), 0L, 255L)));
            clean.push_back(c);
            noisy.push_back(n);
        }
    }

    void writeFolder(const fs::path& path, const std::vector<RgbFrame>& frames) {
        fs::create_directories(path);
        std::string error;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%03zu.png", i);
            ASSERT_TRUE(writeImageFile(path / name, frames[i], error)) << error;
        }
    }

    TempFolder folder;
    fs::path reachable; // see reachableProgram
};

TEST_F(HostCommand, DenoiseRefusesBadInputAndLeavesNothingUnderTheOutputName) {
    std::vector<RgbFrame> clean, noisy;
    makeClip(64, 48, 4, clean, noisy);
    const std::string good444 = makeStream("YUV4MPEG2 W8 H8 F25:1 C444", 3, 1);
    const auto framesIn = [&] {
        writeFolder(folder / "in", noisy);
        return (folder / "in").string();
    };
    const auto readOnlyFolder = [&] {
        fs::create_directories(folder / "ro");
        fs::permissions(folder / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        return framesIn();
    };
    // Frames whose files outgrow a limit that the settings files stay under (the profile's copy takes at
    // most 60,000 bytes): random 256 x 256 frames, 98,310 bytes each as 4:2:0, more as PNG.
    constexpr rlim_t kLimitOverSettings = 80'000;
    constexpr rlim_t kBigFrameBytes = 6 + 256 * 256 * 3 / 2;
    const auto bigFrames = [&] {
        writeAll(folder / "big.y4m", makeStream("YUV4MPEG2 W256 H256 F25:1 Ip C420jpeg", 4, 7));
        return (folder / "big.y4m").string();
    };
    struct Case {
        std::string name;
        std::function<std::string()> input; // makes the input, gives its name
        std::string output;                 // inside the test folder, or "-"
        std::vector<std::string> extra;
        int status;
        std::string message;
        bool fromStdin = false;
        ChildSetup setup = {};
        bool needsUser = false; // root writes into read-only folders
    };
    const Case cases[] = {
        {"truncated stream",
         [&] {
             writeAll(folder / "t.y4m", good444.substr(0, good444.size() - 20));
             return (folder / "t.y4m").string();
         },
         "out.y4m",
         {},
         1,
         "frame 3 is truncated (172 of 192 bytes)"},
        {"truncated stream on standard input",
         [&] {
             writeAll(folder / "t.y4m", good444.substr(0, good444.size() - 20));
             return std::string("-");
         },
         "out",
         {},
         1,
         "the standard input: frame 3 is truncated",
         true},
        {"interlaced stream",
         [&] {
             writeAll(folder / "i.y4m", "YUV4MPEG2 W8 H8 It C444\n");
             return (folder / "i.y4m").string();
         },
         "out",
         {},
         1,
         "interlaced streams (It) are not supported"},
        {"frames of two sizes",
         [&] {
             writeFolder(folder / "in", noisy);
             std::string e;
             writeImageFile(folder / "in" / "f002.png", patternFrame(64, 40, 8, 1), e);
             return (folder / "in").string();
         },
         "out",
         {},
         1,
         "the frames differ in size: f002.png is 64 x 40"},
        {"a frame that is no picture",
         [&] {
             writeFolder(folder / "in", noisy);
             writeAll(folder / "in" / "f001.png", "garbage");
             return (folder / "in").string();
         },
         "out",
         {},
         1,
         "f001.png: not a frame format"},
        // Its header is whole, so the clip is accepted: the run fails at frame 3, after two frames were
        // written under the partial name.
        {"a frame cut short",
         [&] {
             writeFolder(folder / "in", noisy);
             const std::string bytes = readAll(folder / "in" / "f002.png");
             writeAll(folder / "in" / "f002.png", bytes.substr(0, bytes.size() / 2));
             return (folder / "in").string();
         },
         "out",
         {},
         1,
         "cannot read the picture"},
        // The walk reads a JPEG's headers only: a frame whose scans pass over its blocks too often is
        // refused at its decode, and what was written before it goes.
        {"a frame over the JPEG pass limit",
         [&] {
             fs::create_directories(folder / "in");
             for (int i = 0; i < 3; ++i) {
                 const hostile::Bytes jpeg = hostile::progressiveScriptJpeg(
                     64, 48, hostile::singleCoefficientScript(i == 2 ? 100 : 99));
                 writeAll(folder / "in" / ("f00" + std::to_string(i) + ".jpg"),
                          std::string(jpeg.begin(), jpeg.end()));
             }
             return (folder / "in").string();
         },
         "out",
         {},
         1,
         "f002.jpg: more passes over its blocks than an encoder's script makes"},
        {"a preset that is no preset",
         [&] {
             writeFolder(folder / "in", noisy);
             writeAll(folder / "bad.nfp", std::string(100, 'x'));
             return (folder / "in").string();
         },
         "out",
         {"--preset", (folder / "bad.nfp").string()},
         1,
         "cannot use the preset"},
        // The module's loaders would say "does not exist" for each of these.
        {"a folder as the profile",
         framesIn,
         "out",
         {"--profile", folder.path().string()},
         1,
         "cannot use the noise profile " + folder.path().string() + ": Is a directory"},
        {"a device as the preset",
         framesIn,
         "out",
         {"--preset", "/dev/zero"},
         1,
         "cannot use the preset /dev/zero: not a regular file"},
        {"an output in a read-only folder",
         readOnlyFolder,
         "ro/out.y4m",
         {},
         1,
         "cannot write " + (folder / "ro" / "out.y4m").string() + ": Permission denied",
         false,
         {},
         true},
        {"an output folder in a read-only folder",
         readOnlyFolder,
         "ro/out",
         {},
         1,
         "cannot make the output folder " + (folder / "ro" / "out").string() + ": Permission denied",
         false,
         {},
         true},
        // A full disk: at a size limit (whose reason is "File too large"), and on /dev/full.
        {"a .y4m output that outgrows the disk",
         bigFrames,
         "out.y4m",
         {},
         1,
         "cannot write frame 3 to " + (folder / "out.y4m").string() + ": File too large",
         false,
         {{}, 2 * kBigFrameBytes + 64}},
        {"frame files that outgrow the disk",
         bigFrames,
         "out",
         {},
         1,
         ") to " + (folder / "out").string() + ": File too large",
         false,
         {{}, kLimitOverSettings}},
        {"a full standard output",
         framesIn,
         "-",
         {},
         1,
         "cannot write to the standard output: No space left on device",
         false,
         {"/dev/full"}},
        {"a radius out of range",
         framesIn,
         "out",
         {"--radius", "9"},
         2,
         "--radius takes a whole number from 0 to 5"},
        {"an unknown pixel format",
         framesIn,
         "out.y4m",
         {"--format", "10"},
         2,
         "--format takes 8, 16 or float"},
    };
    const fs::path profilePath = profile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsUser && ::getuid() == 0) continue;
        for (const char* stale : {"in", "out", "out.y4m", "ro"}) fs::remove_all(folder / stale);
        const std::string input = c.input();
        std::vector<std::string> args = {"denoise",
                                         input,
                                         c.output == "-" ? c.output : (folder / c.output).string(),
                                         "--profile",
                                         profilePath.string(),
                                         "--settings",
                                         (folder / "settings").string()};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun r = run(args, c.fromStdin ? folder / "t.y4m" : fs::path(), c.setup);
        EXPECT_EQ(r.status, c.status) << r.err;
        // One line says it, and nothing else complains.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("zephra-host: "), r.err.rfind("zephra-host: ")) << r.err;
        expectNoOutput(folder / c.output);
    }
}

TEST_F(HostCommand, DenoiseLeavesAFolderThatHoldsSomethingAlone) {
    std::vector<RgbFrame> clean, noisy;
    makeClip(64, 48, 2, clean, noisy);
    writeFolder(folder / "in", noisy);
    fs::create_directories(folder / "out");
    writeAll(folder / "out" / "keep.txt", "mine");
    const ToolRun r = run({"denoise", (folder / "in").string(), (folder / "out").string(), "--profile",
                           profile().string(), "--settings", (folder / "settings").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not empty"), std::string::npos) << r.err;
    EXPECT_EQ(readAll(folder / "out" / "keep.txt"), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "out"), fs::directory_iterator()), 1);
}

TEST_F(HostCommand, ProfileMeasuresTheFlattestAreaOrSaysThereIsNone) {
    std::string error;
    ASSERT_TRUE(writeImageFile(folder / "flat.png", noisyFlatFrame(320, 240), error)) << error;
    ASSERT_TRUE(writeImageFile(folder / "tiny.png", patternFrame(40, 40, 8, 1), error)) << error;

    // The same frame as a picture, and as a YUV4MPEG2 file that the name does not announce (/dev/stdin
    // given a file): a stream is read by what it holds, as denoise reads it.
    Y4MHeader header;
    ASSERT_TRUE(parseY4MHeader("YUV4MPEG2 W320 H240 F25:1 C444", header, error)) << error;
    std::vector<uint8_t> planes;
    rgbToY4M(header, noisyFlatFrame(320, 240), planes);
    {
        std::ofstream stream(folder / "flat.y4m", std::ios::binary);
        ASSERT_TRUE(writeY4MHeader(stream, header) && writeY4MFrame(stream, header, planes));
    }
    for (const auto& [frame, input] : {std::pair{(folder / "flat.png").string(), fs::path()},
                                       {std::string("/dev/stdin"), folder / "flat.y4m"}}) {
        SCOPED_TRACE(frame);
        const ToolRun r = run({"profile", frame, "-o", (folder / "p.dnp").string()}, input);
        EXPECT_EQ(r.status, 0) << r.err;
        NoiseProfile p;
        ASSERT_EQ(NoiseProfile::loadFromFile(p, folder / "p.dnp", nullptr), 0);
        EXPECT_EQ(p.ready, 1);
        EXPECT_GE(p.areaWidth, 48);
        fs::remove(folder / "p.dnp");
    }

    ToolRun r = run({"profile", (folder / "tiny.png").string(), "-o", (folder / "q.dnp").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("no uniform area found in a frame of 40 x 40: give a noise profile, or a frame with a "
                   "flat area\n"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(folder / "q.dnp"));

    // A profile that cannot be written: the system's reason, and nothing left under its name or beside it
    // (a disk without room for it, as a file size limit gives; a folder where the file belongs).
    ChildSetup full;
    full.fileSizeLimit = 1000;
    fs::create_directories(folder / "profiles" / "taken.dnp");
    const struct {
        fs::path output;
        ChildSetup setup;
        std::string reason;
    } unwritable[] = {
        {folder / "profiles" / "p.dnp", full, "File too large"},
        {folder / "profiles" / "taken.dnp", {}, "Is a directory"},
    };
    for (const auto& c : unwritable) {
        SCOPED_TRACE(c.reason);
        r = run({"profile", (folder / "flat.png").string(), "-o", c.output.string()}, {}, c.setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot save the noise profile " + c.output.string() + ": " + c.reason),
                  std::string::npos)
            << r.err;
        for (const auto& entry : fs::directory_iterator(folder / "profiles"))
            EXPECT_EQ(entry.path().filename(), "taken.dnp") << entry.path();
    }
    EXPECT_TRUE(fs::is_directory(folder / "profiles" / "taken.dnp"));
}

// In a child: the guard installed, a partial output made in `folder`, then the toolkit's message; the
// guard ends the child with what it says.
[[noreturn]] void toolkitSaysWhileAnOutputIsMade(const fs::path& folder, bool fatal) {
    installToolkitGuard();
    NewOutput output;
    std::string reason;
    if (!output.makeFile(folder / "out.y4m", reason)) {
        std::fprintf(stderr, "cannot make the output: %s\n", reason.c_str());
        std::_Exit(2);
    }
    if (fatal)
        qFatal("This application failed to start because no Qt platform plugin could be initialized.\nMore");
    qWarning("QThread::start: Thread creation error: Resource temporarily unavailable");
    std::fprintf(stderr, "went on\n");
    std::_Exit(0);
}

TEST(ToolkitGuard, AThreadTheToolkitCannotStartOrItsFatalMessageEndsTheRunWithItsLineAndNothingLeft) {
    // The toolkit would wait for ever for a thread the system refused it (its D-Bus connection's, while a
    // message box is built), and its fatal message ends the program with no clean-up: the run ends at
    // once, with status 1, one line, and no hidden holder left.
    struct Case {
        bool fatal;
        std::string said;
    };
    const Case cases[] = {
        {false, "^zephra-host: the system refused a new thread for the toolkit: [^\n]+\n$"},
        {true, "^zephra-host: the toolkit ended the run: This application failed to start because no Qt "
               "platform plugin could be initialized.\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fatal ? "fatal" : "refused thread");
        TempFolder folder;
        EXPECT_EXIT(toolkitSaysWhileAnOutputIsMade(folder.path(), c.fatal), testing::ExitedWithCode(1),
                    c.said);
        EXPECT_TRUE(fs::is_empty(folder.path()));
    }
    // While the editor's window shows, a refused thread is only said; a message of another kind always.
    setEditorWindowShown(true);
    EXPECT_EQ(
        toolkitGuardLine(false, "QThread::start: Thread creation error: Resource temporarily unavailable"),
        "");
    setEditorWindowShown(false);
    EXPECT_EQ(toolkitGuardLine(false, "QFont::setPointSizeF: Point size <= 0 (0.000000)"), "");
}

// Runs a command of zephra-host here, then says which event dispatcher a thread of the toolkit's pool
// starts with.
[[noreturn]] void sayTheToolkitThreadsDispatcherAfter(const std::vector<std::string>& args) {
    std::istringstream input;
    std::ostringstream output, messages;
    ToolContext context{input, output, messages, ZC_MODULE_PATH};
    const int status = runHostTool(args, context);
    std::promise<std::string> dispatcher;
    QThreadPool::globalInstance()->start([&] {
        dispatcher.set_value(QAbstractEventDispatcher::instance()->metaObject()->className());
    });
    std::fprintf(stderr, "status %d, %s\n", status, dispatcher.get_future().get().c_str());
    std::_Exit(0);
}

TEST(ToolkitThreads, AreStartedWithoutGLibsDispatcherThatEndsTheProgramWithoutMemoryExceptForTheEditor) {
    // GLib's event dispatcher, which each new thread of the toolkit makes as it starts, ends the program
    // when it gets no memory for it. The commands without a window never use it; the editor keeps it
    // for the desktop's dialogs.
    TempFolder folder;
    writeSampleStillPpm(folder.path() / "still.ppm");
    const std::string still = (folder.path() / "still.ppm").string();
    EXPECT_EXIT(sayTheToolkitThreadsDispatcherAfter(
                    {"profile", still, "-o", (folder.path() / "p.dnp").string(), "--threads", "2"}),
                testing::ExitedWithCode(0), "status 0, QEventDispatcherUNIX\n$");
    EXPECT_EXIT(sayTheToolkitThreadsDispatcherAfter({"edit", still, "--at", "x"}), testing::ExitedWithCode(0),
                "status 2, QEventDispatcherGlib\n$");
}

[[noreturn]] void sayThreadRefusalUnderAProcessLimit() {
    const rlimit limit{12, 12};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) std::_Exit(2);
    std::fprintf(stderr, "%s\n", threadRefusalText().c_str());
    std::_Exit(0);
}

TEST(RefusalLines, RootIsToldOfNoLimitOnProcessesThatTheKernelDoesNotApplyToIt) {
    // The kernel counts no processes against root's limit (nor against a process that may exceed its
    // limits): a refused thread is then no matter of that limit, and the line names none.
    if (::getuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_EXIT(
        sayThreadRefusalUnderAProcessLimit(), testing::ExitedWithCode(0),
        "^the system refused a new thread: the system's limit on threads or its memory is reached\n$");
}

// The main thread's stack as the system maps it now, in bytes.
std::size_t mappedMainStack() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() > 7 && line.compare(line.size() - 7, 7, "[stack]") == 0) {
            const std::size_t dash = line.find('-');
            return std::stoull(line.substr(dash + 1), nullptr, 16) -
                   std::stoull(line.substr(0, dash), nullptr, 16);
        }
    return 0;
}

// In a child: the limit on the stack set to `limit` bytes, the room asked for; status 0 when what was
// made is mapped and within the limit.
[[noreturn]] void reserveStackUnder(rlim_t limit, std::size_t asked) {
    const rlimit stack{limit, RLIM_INFINITY};
    if (limit != RLIM_INFINITY && ::setrlimit(RLIMIT_STACK, &stack) != 0) std::_Exit(2);
    const std::size_t made = reserveMainThreadStack(asked);
    const std::size_t mapped = mappedMainStack();
    std::fprintf(stderr, "made %zu, mapped %zu\n", made, mapped);
    std::_Exit(mapped >= made && (limit == RLIM_INFINITY || mapped <= limit) ? 0 : 1);
}

TEST(MainThreadStack, ItsRoomIsMadeAtTheStartWithinTheLimitOnTheStack) {
    // Under a limit on memory a stack that grows late finds the room taken and the deep call dies by
    // SIGSEGV: the room is made at the start, and never past the limit on the stack, which would end
    // the program there. In children: the test's own main stack stays as it is.
    constexpr std::size_t kAsked = 4 << 20;
    EXPECT_EXIT(reserveStackUnder(RLIM_INFINITY, kAsked), testing::ExitedWithCode(0),
                "made " + std::to_string(kAsked) + ", mapped");
    EXPECT_EXIT(reserveStackUnder(1 << 20, kAsked), testing::ExitedWithCode(0), "made 524288, mapped");
}

// profile, in a child process, of folder/flat.png with every new thread refused: what it says, and
// whether it saved a profile, on standard error; its status as the child's.
[[noreturn]] void profileWithThreadsRefused(const fs::path& folder) {
    plat::setThreadStartFailureHook([] { return true; });
    std::istringstream input;
    std::ostringstream out, err;
    ToolContext context{input, out, err, ZC_MODULE_PATH};
    const int status =
        runHostTool({"profile", (folder / "flat.png").string(), "-o", (folder / "p.dnp").string()}, context);
    std::cerr << err.str() << "saved: " << fs::exists(folder / "p.dnp") << "\n";
    fs::remove_all(folder);
    std::_Exit(status);
}

TEST(ProfileMemory, AWorkerThreadTheSystemRefusesFailsTheMeasurementAndSaysSo) {
    // Under a limit on the process's memory (ulimit -v) or on its processes (ulimit -u) the system can
    // refuse the measurement's threads before any allocation fails. profile says what was refused,
    // status 1, never as a broken invariant, and saves nothing. In a child process, whose thread cache
    // holds no thread yet: the measurement has to start new ones.
    TempFolder folder;
    std::string error;
    ASSERT_TRUE(writeImageFile(folder / "flat.png", noisyFlatFrame(320, 240), error)) << error;
    EXPECT_EXIT(profileWithThreadsRefused(folder.path()), testing::ExitedWithCode(1),
                "^zephra-host: cannot measure the noise of a frame of 320 x 240: the system refused a new "
                "thread[^\n]*\nsaved: 0\n$");
}

// The reader of a named pipe of the test's, opened before the run. By default it holds a writer of its
// own besides, so that its end comes only once that one closes too (after the run, whatever the run did
// with the pipe). `likeCat` reads as cat does: it waits in its open for a writer, holds no write end and
// keeps what comes before the first end, so that a writer that opens the pipe and closes it again (a
// probe) ends what it gets. What comes after that end is read and dropped, so that a run that opens the
// pipe again finds a reader and never waits for one.
class PipeReader {
public:
    explicit PipeReader(const fs::path& fifo, bool likeCat = false) : fifo_(fifo), likeCat_(likeCat) {
        EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        if (!likeCat) {
            read_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            held_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            EXPECT_TRUE(read_ >= 0 && held_ >= 0) << std::strerror(errno);
        }
        thread_ = std::thread([this] {
            if (likeCat_) {
                const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
                drain(fd, &bytes_);
                opened_ = true;
                if (fd >= 0) ::close(fd);
                // Later writers: read for as long as the run may write.
                while (!stopping_) {
                    read_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                    std::string later;
                    if (!drain(read_, &later)) break;
                    ::close(read_);
                    read_ = -1;
                }
            } else {
                drain(read_, &bytes_);
            }
        });
    }
    // What came through the pipe.
    std::string finish() {
        stopping_ = true;
        if (likeCat_) {
            // Wakes the first open, if no run came to it, by a writer that goes at once.
            while (!opened_) {
                const int writer = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) ::close(writer);
                std::this_thread::yield();
            }
            [[maybe_unused]] const ssize_t woken = ::write(stop_[1], "x", 1);
        } else {
            ::close(held_);
        }
        thread_.join();
        for (int fd : {read_, stop_[0], stop_[1]})
            if (fd >= 0) ::close(fd);
        return bytes_;
    }

private:
    // Reads fd into `into` until its end (true) or the stop (false).
    bool drain(int fd, std::string* into) {
        char buffer[65536];
        for (;;) {
            pollfd polled[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(polled, likeCat_ ? 2 : 1, -1);
            if (polled[1].revents != 0) return false;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                into->append(buffer, std::size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return true;
        }
    }

    fs::path fifo_;
    bool likeCat_;
    int read_ = -1, held_ = -1, stop_[2] = {-1, -1};
    std::atomic<bool> stopping_{false}, opened_{false};
    std::string bytes_;
    std::thread thread_;
};

// In a settings folder, the preset and profile copies and the measured profile are the host's own files:
// a link or a second name of another of the runner's files, left under their names, is replaced by the
// run's own file, and that other file keeps its bytes.
TEST_F(HostCommand, TheHostsOwnCopiesReplaceWhatOthersPutUnderTheirNames) {
    writeFolder(folder / "in", {noisyFlatFrame(128, 128)});
    const fs::path settings = folder / "shared";
    const std::string privateBytes = "the runner's private file";
    // Links to the very files the run is given as --preset and --profile are replaced too, and those files
    // stay as they were (the copies are made beside the links).
    const fs::path givenPreset = folder / "given.nfp", givenProfile = folder / "given.dnp";
    FilterSettings wide = BuiltInFilterSettings;
    wide.radius = 4;
    ASSERT_EQ(savePresetFile(wide, givenPreset), 0);
    fs::copy_file(profile(), givenProfile);
    const std::string givenBytes = readAll(givenPreset) + readAll(givenProfile);
    enum class Planted { Links, SecondNames, LinksToTheGivenFiles };
    for (const Planted planted : {Planted::Links, Planted::SecondNames, Planted::LinksToTheGivenFiles}) {
        const bool given = planted == Planted::LinksToTheGivenFiles;
        SCOPED_TRACE(planted == Planted::Links ? "links"
                     : given                   ? "links to the given files"
                                               : "second names");
        fs::remove_all(settings);
        fs::remove_all(folder / "out");
        fs::create_directories(settings);
        std::vector<std::string> names = {"preset.nfp", "profile.dnp"};
        if (!given) names.push_back("auto-profile.dnp");
        for (const std::string& name : names) {
            const fs::path own =
                given ? (name == "preset.nfp" ? givenPreset : givenProfile) : folder / ("private-" + name);
            if (!given) writeAll(own, privateBytes);
            if (planted == Planted::SecondNames)
                fs::create_hard_link(own, settings / name);
            else
                fs::create_symlink(own, settings / name);
        }
        std::vector<std::string> args = {"denoise", (folder / "in").string(), (folder / "out").string(),
                                         "--settings", settings.string()};
        if (given)
            args.insert(args.end(), {"--preset", givenPreset.string(), "--profile", givenProfile.string()});
        const ToolRun r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& name : names) {
            if (!given) {
                EXPECT_EQ(readAll(folder / ("private-" + name)), privateBytes) << name;
            }
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings / name))) << name;
            EXPECT_EQ(fs::hard_link_count(settings / name), 1u) << name;
        }
        EXPECT_TRUE(readAll(givenPreset) + readAll(givenProfile) == givenBytes);
        FilterSettings copied;
        EXPECT_EQ(loadPresetFile(copied, settings / "preset.nfp"), 0);
        if (given) {
            EXPECT_EQ(copied.radius, wide.radius);
        }
    }
}

// The settings stores as a user may leave them: one the run cannot read or write is named with the
// system's reason. The shared preferences are then left alone (a store read as empty would empty the
// slot's, and one written unread would keep this run's keys alone), with a note; the store of the run's
// own folder ends the run. So does a settings folder that cannot be made (in a folder of the user's that
// they may not write), with the reason. Run as another user where the test is root, who may read and write
// anything.
TEST_F(HostCommand, SettingsStoresThatCannotBeReadOrWrittenAreNamedWithTheReason) {
    writeFolder(folder / "in", {noisyFlatFrame(128, 128)});
    fs::permissions(folder.path(), fs::perms::all);
    struct Case {
        const char* file; // under the cache's zephra-host folder, or a --settings folder's; empty: the
                          // folder itself has the mode, and the settings folder is made in it
        fs::perms mode;
        std::string said;
        bool ownFolder = false;
    };
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms enterable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    const Case cases[] = {
        {"", readOnly | enterable,
         "zephra-host: cannot make a settings folder under {}: Permission denied\n"},
        {"", readOnly | enterable,
         "zephra-host: cannot make the settings folder {}/settings: Permission denied\n", true},
        {"Preferences.ini", fs::perms::none,
         "Note: cannot read the shared preferences {}: Permission denied: "},
        {"Preferences.ini", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
         "Note: cannot read the shared preferences {}: Permission denied: "},
        {"Preferences.ini", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
         "Note: cannot write the shared preferences {}: Permission denied: "},
        {"Settings.ini", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
         "zephra-host: cannot write the module's settings {}: Permission denied\n", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        const fs::path place = folder / ("place-" + std::to_string(index++));
        const fs::path root = c.ownFolder ? place : place / "cache" / "zephra-host";
        const bool folderMode = *c.file == '\0';
        const fs::path file = folderMode ? root : root / c.file;
        SCOPED_TRACE(file.string());
        fs::create_directories(root);
        for (fs::path p = root; p != folder.path(); p = p.parent_path()) fs::permissions(p, fs::perms::all);
        // The folder the run keeps its settings in is the user's own, written by no one else.
        if (::getuid() == 0) {
            ASSERT_EQ(::chown(root.c_str(), kNobody, kNobody), 0);
        }
        fs::permissions(root, fs::perms::owner_all | readOnly | enterable);
        if (!folderMode) writeAll(file, "[General]\nColorTheme=0\n");
        fs::permissions(file, c.mode);
        std::vector<std::string> args = {"denoise", (folder / "in").string(), (place / "out").string(),
                                         "--profile", profile().string()};
        if (c.ownFolder)
            args.insert(args.end(), {"--settings", (folderMode ? root / "settings" : root).string()});
        ChildSetup setup;
        setup.cache = place / "cache";
        setup.asAnotherUser = true;
        const ToolRun r = run(args, {}, setup);
        if (r.status == kOtherUserCannotRunIt)
            GTEST_SKIP() << "another user cannot run " << kToolPath << " here";
        std::string said = c.said;
        said.replace(said.find("{}"), 2, file.string());
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(r.status, c.ownFolder || folderMode ? 1 : 0) << r.err;
        fs::permissions(file, fs::perms::owner_all);
        if (folderMode) {
            EXPECT_TRUE(fs::is_empty(file));
        } else {
            EXPECT_EQ(readAll(file), "[General]\nColorTheme=0\n");
        }
    }
}

TEST_F(HostCommand, OutputsThatAreNoFilesAreWrittenThroughOrRefusedNeverReplaced) {
    // What denoise and profile write to a new file is the reference; every other place gets those bytes
    // (a profile's header differs from run to run: the same size, and a profile that loads), and the
    // name given stays what it was: a named pipe, a link, a device, a socket.
    writeAll(folder / "in.y4m", makeStream("YUV4MPEG2 W64 H64 F25:1 Ip C444", 3, 8));
    std::string error;
    ASSERT_TRUE(writeImageFile(folder / "flat.png", noisyFlatFrame(128, 128), error)) << error;
    const std::vector<std::string> denoise = {"denoise",    (folder / "in.y4m").string(),
                                              "--profile",  profile().string(),
                                              "--settings", (folder / "settings").string()};
    auto command = [&](bool isProfile, const std::string& output, const std::string& input = {}) {
        if (isProfile)
            return std::vector<std::string>{"profile", (folder / "flat.png").string(), "-o", output};
        std::vector<std::string> args = denoise;
        if (!input.empty()) args[1] = input;
        args.insert(args.begin() + 2, output);
        return args;
    };
    ASSERT_EQ(run(command(false, (folder / "ref.y4m").string())).status, 0);
    ASSERT_EQ(run(command(true, (folder / "ref.dnp").string())).status, 0);
    const std::string clip = readAll(folder / "ref.y4m"), measured = readAll(folder / "ref.dnp");

    const auto fifo = [&](const std::string& name) {
        EXPECT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
        return (folder / name).string();
    };
    const auto socket = [&](const std::string& name) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, (folder / name).c_str(), sizeof address.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        ::close(fd);
        return (folder / name).string();
    };
    // Links to a file of the user's under the partial names that the next few thousand process ids
    // would give a name in the folder (the runs' own among them), as someone who may write there plants
    // them: a partial name must be one that no one could make before the run.
    const std::string victimBytes = "the user's own file";
    writeAll(folder / "victim", victimBytes);
    const auto plantedBeside = [&](const std::string& name) {
        int next = 0, pidMax = 0;
        std::ifstream(std::string("/proc/sys/kernel/ns_last_pid")) >> next;
        std::ifstream(std::string("/proc/sys/kernel/pid_max")) >> pidMax;
        for (int i = 1; i <= 3000; ++i)
            fs::create_symlink(folder / "victim",
                               folder / ("." + name + ".partial-" + std::to_string((next + i) % pidMax)));
        return (folder / name).string();
    };
    const auto modeOf = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info;
    };
    const auto plantedAreLeft = [&](const std::string& name) {
        const std::string victim = readAll(folder / "victim");
        EXPECT_TRUE(victim == victimBytes) << "the linked file holds " << victim.size() << " bytes";
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name)));
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.is_symlink() && entry.path().filename().string().find(".partial") != std::string::npos)
                fs::remove(entry.path());
    };
    // A new file gets what the umask leaves of 0666, not the private mode it was written in.
    const auto isNew = [&](const fs::path& path) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const mode_t mode = modeOf(path).st_mode & 07777;
        EXPECT_EQ(mode, 0666 & ~mask) << std::oct << mode;
    };
    // What the user set on a file or folder that an output replaces stays: its mode, and its group where
    // the test may set one (root any, a user one of the other groups it is in).
    gid_t otherGroup = ::getuid() == 0 ? 4242 : ::getegid();
    if (gid_t groups[64]; ::getuid() != 0)
        for (int i = 0, n = ::getgroups(64, groups); i < n; ++i)
            if (groups[i] != ::getegid()) otherGroup = groups[i];
    const auto setOn = [&](const fs::path& path, mode_t mode) {
        EXPECT_EQ(::lchown(path.c_str(), uid_t(-1), otherGroup), 0) << std::strerror(errno);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << std::strerror(errno);
    };
    const auto keeps = [&](const fs::path& path, mode_t mode) {
        const struct stat info = modeOf(path);
        EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << (info.st_mode & 07777);
        EXPECT_EQ(info.st_gid, otherGroup);
    };
    // A file removed while a descriptor of it is open, which the run inherits: /proc/self/fd/N, and a link
    // to it, lead to "x.y4m (deleted)", which is no name of the file.
    const int inherited = ::open((folder / "x.y4m").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(inherited, 0);
    fs::remove(folder / "x.y4m");
    struct Case {
        std::string name;
        bool profile;                        // profile -o, else denoise
        std::function<std::string()> output; // makes the OUTPUT, gives its name
        fs::path landsIn;                    // where the bytes land (a named pipe: read as they come)
        std::string message;                 // a refusal's, with its reason; empty for a success
        std::string input = {};              // denoise's INPUT, with the clip on standard input
        ChildSetup setup = {};               // standard output: a file of the test's, appended to
        std::string held = {};               // what landsIn held before, which stays before the bytes
        std::function<void()> after = {};    // checks of its own
        bool likeCat = false;                // a named pipe's reader as cat is (see PipeReader)
    };
    // A file of the test's process, removed while open: a link of /proc to it leads to no name.
    const fs::path removed = folder / "removed.y4m";
    writeAll(removed, "");
    const int removedFd = ::open(removed.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(removedFd, 0);
    fs::remove(removed);
    const std::string otherProcessFd =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(removedFd);
    const ChildSetup appended = {folder / "log.bin", RLIM_INFINITY, true};
    const auto heldLog = [&] { writeAll(folder / "log.bin", "held"); };
    const Case cases[] = {
        {"a named pipe", false, [&] { return fifo("o.y4m"); }, folder / "o.y4m", ""},
        {"a named pipe", true, [&] { return fifo("o.dnp"); }, folder / "o.dnp", ""},
        // Only the run's one open of the pipe is seen: a look that opened it would end what cat reads.
        {"a named pipe read as cat reads it",
         false,
         [&] { return fifo("cat.y4m"); },
         folder / "cat.y4m",
         "",
         "",
         {},
         {},
         {},
         true},
        {"a named pipe read as cat reads it",
         true,
         [&] { return fifo("cat.dnp"); },
         folder / "cat.dnp",
         "",
         "",
         {},
         {},
         {},
         true},
        {"a link to a file", false,
         [&] {
             writeAll(folder / "target.y4m", "old");
             fs::create_symlink("target.y4m", folder / "link.y4m");
             return (folder / "link.y4m").string();
         },
         folder / "target.y4m", ""},
        // Each link's target is read from the link's own folder.
        {"a chain of links to a name that does not exist", true,
         [&] {
             fs::create_directories(folder / "sub");
             fs::create_symlink("sub/next.dnp", folder / "link.dnp");
             fs::create_symlink("../made.dnp", folder / "sub" / "next.dnp");
             return (folder / "link.dnp").string();
         },
         folder / "made.dnp", ""},
        {"a device", false, [] { return std::string("/dev/null"); }, {}, ""},
        {"a socket",
         false,
         [&] { return socket("s.y4m"); },
         {},
         "cannot write " + (folder / "s.y4m").string() + ": a socket, not a file"},
        {"a socket",
         true,
         [&] { return socket("s.dnp"); },
         {},
         "cannot save the noise profile " + (folder / "s.dnp").string() + ": a socket, not a file"},
        // An input that a file backs is read by its content, whatever its name.
        {"a file as /dev/stdin", false, [&] { return (folder / "out.y4m").string(); }, folder / "out.y4m", "",
         "/dev/stdin"},
        {"links planted under the partial names, over a private file",
         false,
         [&] {
             writeAll(folder / "planted.y4m", "old");
             setOn(folder / "planted.y4m", 0600);
             return plantedBeside("planted.y4m");
         },
         folder / "planted.y4m",
         "",
         "",
         {},
         {},
         [&] {
             plantedAreLeft("planted.y4m");
             keeps(folder / "planted.y4m", 0600);
         }},
        {"links planted under the partial names",
         true,
         [&] { return plantedBeside("planted.dnp"); },
         folder / "planted.dnp",
         "",
         "",
         {},
         {},
         [&] {
             plantedAreLeft("planted.dnp");
             isNew(folder / "planted.dnp");
         }},
        {"a folder with the set-group-ID bit through a link",
         false,
         [&] {
             fs::create_directories(folder / "shared");
             setOn(folder / "shared", 02750);
             fs::create_symlink("shared", folder / "frames");
             return (folder / "frames").string();
         },
         {},
         "",
         "",
         {},
         {},
         [&] {
             keeps(folder / "shared", 02750);
             EXPECT_TRUE(fs::exists(folder / "shared" / "frame_000003.png"));
         }},
        // Set-ID bits that whoever made the replaced file chose are not the output's; a folder keeps only
        // its set-group-ID bit.
        {"a file with set-ID bits",
         false,
         [&] {
             writeAll(folder / "setid.y4m", "old");
             setOn(folder / "setid.y4m", 06777);
             return (folder / "setid.y4m").string();
         },
         folder / "setid.y4m",
         "",
         "",
         {},
         {},
         [&] { keeps(folder / "setid.y4m", 0777); }},
        {"a folder with set-ID and sticky bits",
         false,
         [&] {
             fs::create_directories(folder / "setid");
             setOn(folder / "setid", 07770);
             return (folder / "setid").string();
         },
         {},
         "",
         "",
         {},
         {},
         [&] { keeps(folder / "setid", 02770); }},
        // This process's own descriptor of a file removed while open (inherited, under a link): written
        // through the descriptor, as - is, never under a name such as "x.y4m (deleted)".
        {"a link to its own descriptor of a removed file",
         false,
         [&] {
             fs::create_symlink("/proc/self/fd/" + std::to_string(inherited), folder / "fd.y4m");
             return (folder / "fd.y4m").string();
         },
         {},
         ""},
        // A name of standard output is standard output, written through its descriptor: a file opened
        // for appending keeps what it held and takes the bytes after it.
        {"/dev/stdout appended to",
         false,
         [&] {
             heldLog();
             return std::string("/dev/stdout");
         },
         folder / "log.bin",
         "",
         {},
         appended,
         "held"},
        {"- appended to",
         true,
         [&] {
             heldLog();
             return std::string("-");
         },
         folder / "log.bin",
         "",
         {},
         appended,
         "held"},
        {"a link to /dev/stdout appended to",
         true,
         [&] {
             heldLog();
             fs::create_symlink("/dev/stdout", folder / "out.dnp");
             return (folder / "out.dnp").string();
         },
         folder / "log.bin",
         "",
         {},
         appended,
         "held"},
        // Another process's descriptor of a file removed while open: nothing to write through. Named so
        // that the name alone makes no folder of it.
        {"a descriptor of another process on a removed file",
         true,
         [&] { return otherProcessFd; },
         {},
         "cannot save the noise profile " + otherProcessFd +
             ": a link to a file that has no name of its own"},
        {"a .y4m link to a descriptor of another process on a removed file",
         false,
         [&] {
             fs::create_symlink(otherProcessFd, folder / "other.y4m");
             return (folder / "other.y4m").string();
         },
         {},
         "cannot write " + (folder / "other.y4m").string() +
             ": a link to a file that has no name of its own"},
        // The file that standard output writes to, by its own name: written through standard output.
        {"standard output's file by its own name, appended to",
         true,
         [&] {
             heldLog();
             return (folder / "log.bin").string();
         },
         folder / "log.bin",
         "",
         {},
         appended,
         "held"},
        // Where /proc is not the process's own, the number it knows the process by is not getpid().
        {"/dev/stdout appended to, in a pid namespace without a /proc of its own",
         true,
         [&] {
             heldLog();
             return std::string("/dev/stdout");
         },
         folder / "log.bin",
         "",
         {},
         {appended.output, RLIM_INFINITY, true, true},
         "held"},
        {"a link to its own descriptor of a removed file, in a pid namespace without a /proc of its own",
         false,
         [&] {
             fs::create_symlink("/proc/self/fd/" + std::to_string(inherited), folder / "fd-ns.y4m");
             return (folder / "fd-ns.y4m").string();
         },
         {},
         "",
         {},
         {{}, RLIM_INFINITY, false, true}},
        // The messages go to standard error, never an output.
        {"/dev/stderr",
         false,
         [] { return std::string("/dev/stderr"); },
         {},
         "cannot write /dev/stderr: the standard error, where the tool's messages go"},
        {"standard error's file by its own name",
         true,
         [&] { return (folder / "stderr").string(); },
         {},
         "cannot save the noise profile " + (folder / "stderr").string() +
             ": the standard error, where the tool's messages go"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + (c.profile ? " for a profile" : " for frames"));
        const std::string output = c.output();
        std::error_code ec;
        const fs::file_type before = fs::symlink_status(output, ec).type();
        std::unique_ptr<PipeReader> reader;
        if (fs::is_fifo(c.landsIn, ec)) reader = std::make_unique<PipeReader>(c.landsIn, c.likeCat);
        const ToolRun r = run(command(c.profile, output, c.input),
                              c.input.empty() ? fs::path() : folder / "in.y4m", c.setup);
        if (c.setup.ownPidNamespace && r.status == kNoPidNamespace) {
            std::cerr << "[ skipped  ] " << c.name << ": no pid namespace can be made here\n";
            if (reader) reader->finish();
            continue;
        }
        std::string landed = reader ? reader->finish() : c.landsIn.empty() ? "" : readAll(c.landsIn);
        EXPECT_EQ(landed.substr(0, c.held.size()), c.held);
        landed.erase(0, c.held.size());
        if (c.message.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            // The closing line names the output as given (a stream by its name), or standard output by
            // any of its names.
            const std::string shown = c.setup.append ? "the standard output" : output;
            EXPECT_NE(r.err.find(" to " + shown + "\n"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(c.message + "\n"), std::string::npos) << r.err;
        }
        if (!c.landsIn.empty() && c.profile) {
            NoiseProfile p;
            EXPECT_EQ(landed.size(), measured.size());
            EXPECT_EQ(NoiseProfile::loadFromMemory(p, landed.data(), int64_t(landed.size()), nullptr), 0);
        } else if (!c.landsIn.empty()) {
            EXPECT_TRUE(landed == clip) << landed.size() << " bytes landed, the file has " << clip.size();
        }
        if (before != fs::file_type::not_found) {
            EXPECT_EQ(fs::symlink_status(output, ec).type(), before);
        }
        if (c.after) c.after();
        for (const auto& entry : fs::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }
    ::close(inherited);
    ::close(removedFd);
    EXPECT_FALSE(fs::exists(folder / "x.y4m (deleted)"));
}

TEST_F(HostCommand, FramesUnderTheFilterMinimumPassThroughAndFramesAtItAreFiltered) {
    // The engine filters frames of 48 pixels and more on both sides; the tool's note must say what the
    // module did. Under the minimum no profile is needed (none is measured); at it, one is given.
    struct Case {
        int32_t width, height;
        std::string chroma;
        bool filtered;
    };
    for (const Case& c :
         {Case{47, 48, "C444", false}, Case{48, 47, "C420jpeg", false}, Case{48, 48, "C444", true}}) {
        const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
        SCOPED_TRACE(size + " " + c.chroma);
        const std::string headerLine = "YUV4MPEG2 W" + std::to_string(c.width) + " H" +
                                       std::to_string(c.height) + " F25:1 Ip " + c.chroma;
        writeAll(folder / "in.y4m", makeStream(headerLine, 3, 9));
        fs::remove(folder / "out.y4m");
        std::vector<std::string> args = {"denoise", (folder / "in.y4m").string(),
                                         (folder / "out.y4m").string(), "--settings",
                                         (folder / "settings").string()};
        if (c.filtered) args.insert(args.end(), {"--profile", profile().string()});
        const ToolRun r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("Note: frames of " + size + " are smaller") != std::string::npos, !c.filtered)
            << r.err;

        // What a frame that passes the module untouched comes back as: its planes through RGB and back.
        std::istringstream in(readAll(folder / "in.y4m")), out(readAll(folder / "out.y4m"));
        Y4MReader inReader(in), outReader(out);
        ASSERT_TRUE(inReader.readHeader() && outReader.readHeader());
        std::vector<uint8_t> planes, passed, got;
        int32_t unchanged = 0;
        for (int f = 0; f < 3; ++f) {
            ASSERT_EQ(inReader.readFrame(planes), Y4MReader::Result::Frame);
            ASSERT_EQ(outReader.readFrame(got), Y4MReader::Result::Frame) << outReader.error();
            RgbFrame rgb;
            y4mToRgb(inReader.header(), planes.data(), rgb);
            rgbToY4M(inReader.header(), rgb, passed);
            unchanged += got == passed ? 1 : 0;
        }
        EXPECT_EQ(unchanged, c.filtered ? 0 : 3);
    }
}

double psnr(const std::vector<RgbFrame>& a, const std::vector<RgbFrame>& b) {
    ErrorSum sum;
    for (std::size_t i = 0; i < a.size(); ++i) sum.add(a[i], b[i]);
    return sum.psnr();
}

TEST_F(HostCommand, DenoiseFiltersAClipThroughTheModule) {
    constexpr int kFrames = 5;
    std::vector<RgbFrame> clean, noisy;
    makeClip(64, 64, kFrames, clean, noisy);
    writeFolder(folder / "in", noisy);
    // The same clip as a 4:4:4 stream.
    Y4MHeader header;
    std::string error;
    ASSERT_TRUE(parseY4MHeader("YUV4MPEG2 W64 H64 F25:1 Ip C444", header, error));
    {
        std::ofstream stream(folder / "in.y4m", std::ios::binary);
        writeY4MHeader(stream, header);
        std::vector<uint8_t> planes;
        for (const RgbFrame& f : noisy) {
            rgbToY4M(header, f, planes);
            writeY4MFrame(stream, header, planes);
        }
    }
    const double before = psnr(noisy, clean);
    struct Case {
        std::string format;
        bool stream; // standard input to standard output
    };
    for (const Case& c : {Case{"8", false}, Case{"16", false}, Case{"float", false}, Case{"8", true}}) {
        SCOPED_TRACE(c.format + (c.stream ? " stream" : " folder"));
        fs::remove_all(folder / "out");
        const std::string input = c.stream ? "-" : (folder / "in").string();
        const std::string output = c.stream ? "-" : (folder / "out").string();
        const ToolRun r =
            run({"denoise", input, output, "--radius", "2", "--format", c.format, "--threads", "2",
                 "--profile", profile().string(), "--settings", (folder / "settings").string()},
                c.stream ? folder / "in.y4m" : fs::path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("frame 5 of 5"), std::string::npos) << r.err;
        std::vector<RgbFrame> filtered(kFrames);
        if (c.stream) {
            std::istringstream in(r.out);
            Y4MReader reader(in);
            ASSERT_TRUE(reader.readHeader()) << reader.error();
            EXPECT_EQ(formatY4MHeader(reader.header()), formatY4MHeader(header));
            std::vector<uint8_t> planes;
            for (RgbFrame& f : filtered) {
                ASSERT_EQ(reader.readFrame(planes), Y4MReader::Result::Frame) << reader.error();
                y4mToRgb(reader.header(), planes.data(), f);
            }
            EXPECT_EQ(reader.readFrame(planes), Y4MReader::Result::End);
        } else {
            for (int i = 0; i < kFrames; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "f%03d.png", i);
                ASSERT_TRUE(readImageFile(folder / "out" / name, filtered[std::size_t(i)], error)) << error;
            }
        }
        const double after = psnr(filtered, clean);
        EXPECT_GT(after, before + 5.0) << "PSNR " << before << " -> " << after;
    }
}

// What a run says when the system refuses it memory or a thread: one line, its last, and no box, no
// fatal stop, and nothing else on the way.
void expectRefusalSaid(const ToolRun& r, const std::string& said) {
    EXPECT_EQ(r.status, 1) << r.err;
    const std::size_t last = r.err.rfind("zephra-host: ");
    ASSERT_NE(last, std::string::npos) << r.err;
    EXPECT_EQ(r.err.compare(last, said.size() + 13, "zephra-host: " + said), 0) << r.err;
    EXPECT_EQ(r.err.find('\n', last), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.find("zephra-host: "), last) << r.err;
    for (const char* never : {"Error!", "free memory block", "Assertion", "QThread", "failed"})
        EXPECT_EQ(r.err.find(never), std::string::npos) << never << " in\n" << r.err;
}

TEST_F(HostCommand, MemoryOrAThreadTheSystemRefusesTheModuleFailsTheRunWithOneLine) {
    // The tests' copy of the module refuses memory or threads from one request on, as a system at its
    // limits does. No one answers a box on a command line: the run fails at once with status 1 and
    // says what was refused, and nothing of its output is left, the hidden holder included.
    const fs::path in = folder / "in.y4m";
    writeAll(in, makeStream("YUV4MPEG2 W64 H64 F25:1 Ip C444", 4, 5));
    struct Case {
        std::string variable; // empty: the seam idle
        std::string said;
    };
    const Case cases[] = {
        {"", ""},
        // Its first call sets it up, the second makes the clip's settings, the renders take the rest.
        {"ZC_REFUSE_MEMORY_FROM=1", "not enough memory for the filter module's start"},
        {"ZC_REFUSE_MEMORY_FROM=2", "not enough memory for the filter module's settings of the clip"},
        {"ZC_REFUSE_MEMORY_FROM=40", "not enough memory for filtering frame 1 of 64 x 64"},
        // The toolkit's platform plugin, mapped at its start (the toolkit itself would end the process).
        {"ZC_REFUSE_PLATFORM_PLUGIN=1", "not enough memory for the filter module's start"},
        // The frame's job, then its helpers.
        {"ZC_REFUSE_THREADS_FROM=1", "the system refused a new thread for filtering frame 1 of 64 x 64: "},
        {"ZC_REFUSE_THREADS_FROM=3", "the system refused a new thread for filtering frame 1 of 64 x 64: "},
    };
    const fs::path out = folder / "out.y4m";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        ChildSetup setup;
        // A process that the system refused what it needed ends without giving back everything the
        // module had made: the leak checker's report would only hide the run's own line.
        if (!c.variable.empty()) setup.environment = {c.variable, "ASAN_OPTIONS=detect_leaks=0"};
        const ToolRun r = run({"denoise", in.string(), out.string(), "--radius", "1", "--threads", "2",
                               "--profile", profile().string(), "--module", ZC_REFUSING_MODULE_PATH},
                              {}, setup);
        if (c.said.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            fs::remove(out);
            continue;
        }
        expectRefusalSaid(r, c.said);
        expectNoOutput(out);
    }
}

TEST_F(HostCommand, ACacheThatARunUnderSudoMadeRootsIsNamedWithItsFix) {
    // sudo -E keeps the user's cache folder in the environment: a first run under it makes the folder
    // root's, and the user's next run cannot make its settings folder there. The line names the folder
    // and the command that gives it back.
    if (::getuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
    const fs::path place = folder / "place";
    fs::create_directories(place / "cache");
    for (fs::path p = place / "cache"; p != folder.path().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::all);
    fs::permissions(place / "cache", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    writeAll(place / "in.y4m", makeStream("YUV4MPEG2 W64 H64 F25:1 Ip C444", 3, 5));
    ChildSetup setup;
    setup.cache = place / "cache";
    setup.asAnotherUser = true;
    const ToolRun r = run({"denoise", (place / "in.y4m").string(), (place / "out.y4m").string(), "--profile",
                           profile().string()},
                          {}, setup);
    if (r.status == kOtherUserCannotRunIt) GTEST_SKIP() << "another user cannot run " << kToolPath << " here";
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string cache = (place / "cache").string();
    EXPECT_NE(r.err.find("zephra-host: cannot make a settings folder under " + cache +
                         "/zephra-host: Permission denied (" + cache +
                         " belongs to root, as a run under sudo -E leaves it: run sudo chown -R nobody " +
                         cache + ")\n"),
              std::string::npos)
        << r.err;
    expectNoOutput(place / "out.y4m");
    // A settings folder the user names in a folder of root's: no one's to hand over, so no fix named.
    const ToolRun named = run({"denoise", (place / "in.y4m").string(), (place / "out.y4m").string(),
                               "--profile", profile().string(), "--settings", cache + "/mine"},
                              {}, setup);
    EXPECT_EQ(named.status, 1) << named.err;
    EXPECT_NE(named.err.find("Permission denied"), std::string::npos) << named.err;
    EXPECT_EQ(named.err.find("belongs to"), std::string::npos) << named.err;
}

TEST_F(HostCommand, AThreadRefusedForALimitOnProcessesFailsTheRunAndNamesTheLimit) {
    // The system's own refusal: a user allowed few processes (ulimit -u), as shared servers and
    // containers set. Only root can run as a user whose processes the test counts, one of its own:
    // with a shared one (nobody) the processes others run as it would refuse the program's own start.
    if (::getuid() != 0) GTEST_SKIP() << "needs root, to run as another user whose processes are counted";
    const uid_t user = uidWithoutProcesses();
    const fs::path place = folder / "place";
    fs::create_directories(place);
    for (fs::path p = place; p != folder.path().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::all);
    ASSERT_EQ(::chown(place.c_str(), user, user), 0);
    writeAll(place / "in.y4m", makeStream("YUV4MPEG2 W64 H64 F25:1 Ip C444", 3, 5));
    fs::copy_file(profile(), place / "flat.dnp");
    for (const char* name : {"in.y4m", "flat.dnp"})
        fs::permissions(place / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ChildSetup setup;
    setup.cache = place / "cache";
    setup.asAnotherUser = true;
    setup.user = user;
    setup.processLimit = 2;
    // The leak checker stops the process's threads with a thread of its own, which the limit refuses.
    setup.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    const fs::path out = place / "out.y4m";
    const ToolRun r = run({"denoise", (place / "in.y4m").string(), out.string(), "--radius", "1", "--threads",
                           "2", "--profile", (place / "flat.dnp").string()},
                          {}, setup);
    if (r.status == kOtherUserCannotRunIt) GTEST_SKIP() << "another user cannot run " << kToolPath << " here";
    expectRefusalSaid(r, "the system refused a new thread for ");
    EXPECT_NE(r.err.find("the limit on processes is 2 (ulimit -u)"), std::string::npos) << r.err;
    expectNoOutput(out);
}

TEST_F(HostCommand, FramesNumberedWithoutZerosAreFilteredInFrameOrder) {
    // ffmpeg's frame%d.png: frame10 comes after frame9, not after frame1, and the temporal filter blends
    // each frame with its neighbours in time, as for the same frames numbered with zeros.
    constexpr int kFrames = 12;
    std::vector<RgbFrame> clean, noisy;
    makeClip(64, 48, kFrames, clean, noisy);
    std::string error;
    fs::create_directories(folder / "plain");
    fs::create_directories(folder / "padded");
    for (int i = 0; i < kFrames; ++i) {
        char padded[32];
        std::snprintf(padded, sizeof padded, "frame%02d.png", i + 1);
        const RgbFrame& f = noisy[std::size_t(i)];
        ASSERT_TRUE(writeImageFile(folder / "plain" / ("frame" + std::to_string(i + 1) + ".png"), f, error))
            << error;
        ASSERT_TRUE(writeImageFile(folder / "padded" / padded, f, error)) << error;
    }
    // A cover of the frames' size is no thirteenth frame, nor notes a frame of any kind.
    ASSERT_TRUE(writeImageFile(folder / "plain" / "cover.png", noisy[0], error)) << error;
    writeAll(folder / "plain" / "notes.txt", "shot on a Tuesday");
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
        const fs::path output = folder / (k == 0 ? "plain.y4m" : "padded.y4m");
        const ToolRun r = run({"denoise", (folder / (k == 0 ? "plain" : "padded")).string(), output.string(),
                               "--radius", "1", "--threads", "2", "--profile", profile().string(),
                               "--settings", (folder / "settings").string()});
        ASSERT_EQ(r.status, 0) << r.err;
        if (k == 0) {
            EXPECT_NE(r.err.find("Note: the folder " + (folder / "plain").string() +
                                 " is the run frame1.png to frame12.png (12 frames); left out cover.png, "
                                 "notes.txt\n"),
                      std::string::npos)
                << r.err;
        }
        outputs[k] = readAll(output);
    }
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[0] == outputs[1]) << "frame1 ... frame12 were filtered out of their order";
}

TEST_F(HostCommand, AClipPipedInGivesWhatTheSameClipReadFromAFileGives) {
    // Random frames, so that every frame and every neighbour counts; clips shorter than the window too.
    struct Case {
        int32_t frames, radius, maxFrames;
    };
    const fs::path profilePath = profile();
    for (const Case c : {Case{7, 2, 0}, Case{3, 5, 0}, Case{8, 1, 5}, Case{1, 3, 0}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, radius " + std::to_string(c.radius));
        writeAll(folder / "in.y4m", makeStream("YUV4MPEG2 W64 H56 F30000:1001 Ip C420jpeg", c.frames, 5));
        std::vector<std::string> options = {
            "--radius",  std::to_string(c.radius), "--threads",  "2",
            "--profile", profilePath.string(),     "--settings", (folder / "settings").string()};
        if (c.maxFrames > 0) options.insert(options.end(), {"--frames", std::to_string(c.maxFrames)});
        auto denoise = [&](const std::string& input, const std::string& output) {
            std::vector<std::string> args = {"denoise", input, output};
            args.insert(args.end(), options.begin(), options.end());
            return args;
        };
        fs::remove(folder / "out.y4m");
        const ToolRun fromFile = run(denoise((folder / "in.y4m").string(), (folder / "out.y4m").string()));
        ASSERT_EQ(fromFile.status, 0) << fromFile.err;
        const ToolRun piped = run(denoise("-", "-"), folder / "in.y4m");
        ASSERT_EQ(piped.status, 0) << piped.err;
        const int32_t expected = c.maxFrames > 0 ? c.maxFrames : c.frames;
        EXPECT_NE(piped.err.find("Wrote " + std::to_string(expected) + " frame"), std::string::npos)
            << piped.err;
        const std::string fileOutput = readAll(folder / "out.y4m");
        EXPECT_FALSE(fileOutput.empty());
        EXPECT_TRUE(piped.out == fileOutput) << "the piped clip's output differs from the file's";
    }
}

// Standard output that counts the flushes asked for before all of its `whole` bytes came: the output's
// own flush comes after its last frame, so an earlier one is a tied stream's, asked for on whatever thread
// read or wrote that stream while the writer thread filled this one.
class FlushCounter : public std::streambuf {
public:
    explicit FlushCounter(std::size_t whole) : whole_(whole) {}
    int earlyFlushes() const { return early_.load(); }
    std::size_t taken() const { return taken_.load(); }

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        taken_ += std::size_t(n);
        return n;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) ++taken_;
        return c;
    }
    int sync() override {
        if (taken_.load() < whole_) ++early_;
        return 0;
    }

private:
    std::size_t whole_;
    std::atomic<std::size_t> taken_{0};
    std::atomic<int> early_{0};
};

TEST_F(HostCommand, TiedStreamsNeverFlushTheOutputWhileItsFramesAreWritten) {
    // Streams tied as the standard ones are: a read of the input on a reader thread, or a message on the
    // main thread, must not flush the output, which the writer thread is filling (the frames came out
    // torn). Run in a child process, as the program runs: the module it loads keeps its settings for the
    // process.
    const std::string stream = makeStream("YUV4MPEG2 W64 H56 F25:1 Ip C420jpeg", 6, 3);
    std::vector<std::string> args = {"denoise", "-", "-", "--radius", "2", "--threads", "2"};
    args.insert(args.end(), {"--profile", profile().string(), "--settings", (folder / "settings").string()});
    auto tiedRun = [&] {
        std::istringstream input(stream);
        FlushCounter counter(stream.size());
        std::ostream output(&counter);
        std::ostringstream messages;
        input.tie(&output);
        messages.tie(&output);
        ToolContext context{input, output, messages, ZC_MODULE_PATH};
        const int status = runHostTool(args, context);
        std::cerr << "status " << status << ", early flushes " << counter.earlyFlushes() << ", "
                  << (counter.taken() == stream.size() ? "whole" : "cut") << " output";
        std::error_code ignored;
        fs::remove_all(folder.path(), ignored); // this child's own folder: exit skips its destructor
        std::exit(0);
    };
    EXPECT_EXIT(tiedRun(), testing::ExitedWithCode(0), "status 0, early flushes 0, whole output");
}

// Standard output that takes the header and `frames` frames of frameBytes each, then sets the stop flag as
// Ctrl-C would: while the last of them is written.
class StopAfterFrames : public std::streambuf {
public:
    StopAfterFrames(int64_t headerBytes, int64_t frameBytes, int32_t frames)
        : stopAt_(headerBytes + (6 + frameBytes) * frames), frameBytes_(frameBytes),
          headerBytes_(headerBytes) {}
    int32_t framesTaken() const { return int32_t((taken_ - headerBytes_) / (6 + frameBytes_)); }

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        taken_ += n;
        if (taken_ >= stopAt_) hostToolStopSignal.store(2);
        return n;
    }
    int overflow(int c) override {
        if (c != traits_type::eof()) xsputn(nullptr, 1);
        return c;
    }

private:
    int64_t taken_ = 0, stopAt_, frameBytes_, headerBytes_;
};

// A pseudo-terminal whose other end counts what reaches it, read as it comes, so that a run that
// writes there never waits for room.
class PseudoTerminal {
public:
    PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        EXPECT_TRUE(master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
                    ::pipe2(wake_, O_CLOEXEC) == 0)
            << std::strerror(errno);
        name_ = ::ptsname(master_);
        // Held open here, so that the other end never reads as hung up between runs.
        slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        thread_ = std::thread([this] {
            char buffer[4096];
            for (;;) {
                pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
                if (fds[1].revents != 0) return;
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n > 0) bytes_ += std::size_t(n);
            }
        });
    }
    ~PseudoTerminal() { finish(); }
    const fs::path& name() const { return name_; }
    // How many bytes reached the terminal.
    std::size_t finish() {
        if (thread_.joinable()) {
            [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], "x", 1);
            thread_.join();
            for (int fd : {master_, slave_, wake_[0], wake_[1]}) ::close(fd);
        }
        return bytes_;
    }

private:
    int master_, slave_ = -1;
    int wake_[2] = {-1, -1};
    fs::path name_;
    std::atomic<std::size_t> bytes_{0};
    std::thread thread_;
};

TEST_F(HostCommand, CommandLineErrorsHelpRefusalsAndNotices) {
    const std::string header = "YUV4MPEG2 W64 H64 F25:1 Ip C444";
    writeAll(folder / "in.y4m", makeStream(header, 12, 3));
    writeAll(folder / "tiny.y4m", makeStream("YUV4MPEG2 W40 H24 F25:1 Ip C444", 3, 4));
    // A settings folder that holds the profile a run reads under the name of the host's own copy.
    const std::string own = (folder / "own").string(), ownProfile = (folder / "own" / "profile.dnp").string();
    fs::create_directories(own);
    fs::copy_file(profile(), ownProfile);
    std::string error;
    ASSERT_TRUE(writeImageFile(folder / "frame.png", patternFrame(8, 8, 8, 1), error)) << error;
    const std::string in = (folder / "in.y4m").string(), out = (folder / "out.y4m").string();
    const std::string tiny = (folder / "tiny.y4m").string();
    const std::string frame = (folder / "frame.png").string();
    ASSERT_TRUE(writeImageFile(folder / "still.png", sampleStill(), error)) << error;
    const std::string still = (folder / "still.png").string();
    const std::vector<std::string> common = {"--profile", profile().string(), "--settings",
                                             (folder / "settings").string()};
    // Read all along, so that a run that wrote to it would not wait for a reader.
    const std::string pipe = (folder / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    PipeReader pipeReader(pipe);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string outHas, errHas;
        int errTimes = 1;       // how often errHas appears
        fs::path input = {};    // standard input
        int32_t stopAfter = 0;  // > 0: run in a child process, Ctrl-C while frame stopAfter is written out
        ChildSetup output = {}; // standard output, when not a file of the test's
    };
    // Inputs that a row's command could write over: each such row reads copies of its own, made under
    // names of its own, so that a fault fails that row alone. After each row, every copy it names (as
    // an argument, standard input or output, or through a link) holds what it held.
    std::map<fs::path, std::string> guarded;
    const auto ownCopy = [&](const std::string& of, const std::string& name) {
        const fs::path copy = folder / name;
        if (!fs::exists(copy)) {
            fs::copy_file(of, copy);
            guarded[fs::canonical(copy)] = readAll(copy);
        }
        return copy.string();
    };
    const auto ownLink = [&](const std::string& to, const std::string& name) {
        const fs::path link = folder / name;
        if (!fs::is_symlink(link)) fs::create_symlink(to, link);
        return link.string();
    };
    // A folder of frames of its own: its frame is a copy (see ownCopy).
    const auto ownFrames = [&](const std::string& name) {
        fs::create_directories(folder / name);
        ownCopy(frame, name + "/0001.png");
        return (folder / name).string();
    };
    // A terminal for standard output: what the tool writes is binary, and never goes there.
    PseudoTerminal terminal;
    const fs::path terminalName = terminal.name();
    // Links to a folder whose target ends in a slash: one that exists and is empty, one to be made.
    fs::create_directories(folder / "real");
    fs::create_symlink("real/", folder / "tofolder");
    fs::create_symlink("made/", folder / "tomade");
    fs::create_symlink("nothere/", folder / "tofile.y4m");
    fs::create_symlink("nothere/", folder / "tofile.dnp");
    // The slash of a chain's first link names a folder as the last link's would.
    fs::create_symlink("hop/", folder / "chain.y4m");
    fs::create_symlink("nowhere", folder / "hop");
    const Case cases[] = {
        // In-process, in a child of its own (the module reads its settings once per process).
        {"Ctrl-C while writing to standard output",
         {"denoise", in, "-", "--radius", "1"},
         1,
         "",
         "stopped after writing 3 frames to the standard output",
         1,
         folder / "in.y4m",
         3},
        {"command help", {"denoise", "--help"}, 0, "zephra-host denoise INPUT OUTPUT [options]", ""},
        {"edit help",
         {"edit", "-h"},
         0,
         "run it as\n      xvfb-run -a timeout 600 zephra-host edit ...\n",
         ""},
        {"command help after arguments", {"profile", "a.png", "-h"}, 0, "zephra-host profile FRAME", ""},
        {"sample help", {"sample", "-h"}, 0, "zephra-host sample [FOLDER]", ""},
        {"the whole usage", {"--help"}, 0, "zephra-host sample [FOLDER]", ""},
        {"unknown option", {"denoise", in, out, "--fast"}, 2, "", "unknown option --fast"},
        {"bad extension",
         {"denoise", in, (folder / "outdir").string(), "--ext", "bmp"},
         2,
         "",
         "--ext takes png, tif, tiff, jpg or jpeg, not 'bmp'"},
        // Only folders of frames have frame files.
        {"--ext with a .y4m output",
         {"denoise", in, out, "--ext", "jpg"},
         2,
         "",
         "--ext names the frame files of an output folder, and " + out + " is written as YUV4MPEG2"},
        {"--ext with standard output",
         {"denoise", in, "-", "--ext", "png"},
         2,
         "",
         "--ext names the frame files of an output folder, and standard output is written as YUV4MPEG2"},
        // A named pipe by a name without an extension: a new name of that kind would be a folder.
        {"--ext with a named pipe",
         {"denoise", in, pipe, "--ext", "png"},
         2,
         "",
         "--ext names the frame files of an output folder, and " + pipe + " is written as YUV4MPEG2"},
        {"an output under a file", {"denoise", in, in + "/out.y4m"}, 1, "", in + "/out.y4m: Not a directory"},
        // A new name with an extension other than .y4m names a format the tool does not write, never a
        // folder; an existing folder, or a new name with a slash at its end, is a folder by any name.
        {"a new output named as another format",
         {"denoise", in, (folder / "out.mp4").string()},
         2,
         "",
         "names a .mp4 file, which this tool does not write"},
        {"a new output named as a frame file",
         {"denoise", in, (folder / "out.jpeg").string()},
         2,
         "",
         "names a .jpeg file: frames are written into a folder, so give a folder name (e.g. " +
             (folder / "out").string() + "/ with --ext jpeg)"},
        {"an existing folder with an extension",
         {"denoise", in, (folder / "x.d").string()},
         0,
         "",
         "Wrote 12 frames to " + (folder / "x.d").string()},
        {"a new folder with an extension and a slash",
         {"denoise", in, (folder / "new.d").string() + "/"},
         0,
         "",
         "Wrote 12 frames to " + (folder / "new.d").string()},
        {"a settings folder that cannot be made",
         {"denoise", in, out, "--settings", in + "/settings"},
         1,
         "",
         "cannot make the settings folder " + in + "/settings: Not a directory"},
        {"bad number", {"denoise", in, out, "--threads", "many"}, 2, "", "--threads takes a whole number"},
        {"missing value", {"denoise", in, out, "--radius"}, 2, "", "the option --radius needs a value"},
        // An empty name (an unset variable in a script) is a mistake, never "not given", in either form.
        {"an empty profile", {"denoise", in, out, "--profile="}, 2, "", "--profile needs a file name\n"},
        {"an empty preset", {"denoise", in, out, "--preset", ""}, 2, "", "--preset needs a file name\n"},
        {"an empty module", {"denoise", in, out, "--module="}, 2, "", "--module needs a file name\n"},
        {"empty clip settings",
         {"edit", tiny, "--clip-settings", ""},
         2,
         "",
         "--clip-settings needs a file name\n"},
        {"an empty settings folder",
         {"sample", (folder / "sample").string(), "--still", frame, "--settings="},
         2,
         "",
         "--settings needs a folder name\n"},
        {"an empty still",
         {"sample", (folder / "sample").string(), "--still", ""},
         2,
         "",
         "--still needs a file name\n"},
        {"an empty profile output", {"profile", frame, "-o", ""}, 2, "", "-o needs a file name\n"},
        {"an empty profile output, long form",
         {"profile", frame, "--output="},
         2,
         "",
         "--output needs a file name\n"},
        {"profile without output",
         {"profile", (folder / "frame.png").string()},
         2,
         "",
         "profile takes a FRAME and -o PROFILE.dnp"},
        {"sample frames out of range", {"sample", "--frames", "0"}, 2, "", "--frames takes a whole number"},
        // Only the packaged still's failure names its package.
        {"a still of the user's that cannot be read",
         {"sample", (folder / "sample").string(), "--still", (folder / "none.png").string(), "--settings",
          (folder / "settings").string()},
         1,
         "",
         "cannot read the picture " + (folder / "none.png").string() + ": No such file or directory\n"},
        // The report is what sample is run for.
        {"a sample report to a full standard output",
         {"sample", (folder / "sample").string(), "--still", still, "--frames", "1", "--settings",
          (folder / "settings").string()},
         1,
         "",
         "cannot write to the standard output",
         1,
         {},
         0,
         "/dev/full"},
        {"edit at the frame count",
         {"edit", in, "--at", "12"},
         2,
         "",
         "--at 12 is past the clip's last frame (11)"},
        {"unknown command", {"transcode", in}, 2, "", "unknown command 'transcode'"},
        // A clip's settings record already holds its preset, profile and radius.
        {"clip settings beside a preset",
         {"denoise", in, out, "--clip-settings", "clip.zcs", "--preset", "p.nfp"},
         2,
         "",
         "--clip-settings takes the place of --preset"},
        {"clip settings beside a profile",
         {"denoise", in, out, "--profile", "p.dnp", "--clip-settings", "clip.zcs"},
         2,
         "",
         "--clip-settings takes the place of --profile"},
        {"clip settings beside a radius",
         {"denoise", in, out, "--clip-settings", "clip.zcs", "--radius", "2"},
         2,
         "",
         "--clip-settings takes the place of --radius"},
        // Each row that could write over a file it reads has copies of its own (see ownCopy).
        {"output is the input",
         {"denoise", ownCopy(in, "in-1.y4m"), ownCopy(in, "in-1.y4m")},
         2,
         "",
         "is the input"},
        {"output is the input by another path",
         {"denoise", ownCopy(in, "in-2.y4m"), (folder / "." / "x" / ".." / "in-2.y4m").string()},
         2,
         "",
         "is the input"},
        {"output is the input through a link",
         {"denoise", ownLink(ownCopy(in, "in-3.y4m"), "link-3.y4m"), ownCopy(in, "in-3.y4m")},
         2,
         "",
         "is the input"},
        // Nothing a command reads is its output: compared by what the names lead to.
        {"output is the noise profile through a link",
         {"denoise", in, ownLink(ownCopy(profile(), "profile-4.dnp"), "profile-link-4.y4m"), "--profile",
          ownCopy(profile(), "profile-4.dnp")},
         2,
         "",
         "the output " + (folder / "profile-link-4.y4m").string() + " is the noise profile " +
             (folder / "profile-4.dnp").string() + ": give another OUTPUT\n"},
        {"output is the preset",
         {"denoise", tiny, ownLink(ownCopy(in, "in-5.y4m"), "link-5.y4m"), "--preset",
          ownCopy(in, "in-5.y4m")},
         2,
         "",
         "the output " + (folder / "link-5.y4m").string() + " is the preset " +
             (folder / "in-5.y4m").string()},
        {"output is the clip settings file",
         {"denoise", tiny, ownLink(ownCopy(in, "in-6.y4m"), "link-6.y4m"), "--clip-settings",
          ownCopy(in, "in-6.y4m")},
         2,
         "",
         "the output " + (folder / "link-6.y4m").string() + " is the clip settings file " +
             (folder / "in-6.y4m").string()},
        // Standard output and input are compared with what the command reads as their names are.
        {"standard output appended to the input",
         {"denoise", ownCopy(in, "in-7.y4m"), "-"},
         2,
         "",
         "the standard output is the input " + (folder / "in-7.y4m").string() + ": give another OUTPUT\n",
         1,
         {},
         0,
         {ownCopy(in, "in-7.y4m"), RLIM_INFINITY, true}},
        {"standard input and output on the same file",
         {"denoise", "-", "-"},
         2,
         "",
         "the standard output is the standard input: give another OUTPUT\n",
         1,
         ownCopy(in, "in-8.y4m"),
         0,
         {ownCopy(in, "in-8.y4m"), RLIM_INFINITY, true}},
        {"standard input that is the output",
         {"denoise", "-", ownCopy(in, "in-9.y4m")},
         2,
         "",
         "the output " + (folder / "in-9.y4m").string() + " is the standard input: give another OUTPUT\n",
         1,
         ownCopy(in, "in-9.y4m")},
        // A folder is read as its frames.
        {"standard output appended to a frame of the input",
         {"denoise", ownFrames("frames-16"), "-"},
         2,
         "",
         "the standard output is the input's frame " + (folder / "frames-16" / "0001.png").string() +
             ": give another OUTPUT\n",
         1,
         {},
         0,
         {folder / "frames-16" / "0001.png", RLIM_INFINITY, true}},
        {"a profile to standard output on the frame",
         {"profile", ownCopy(frame, "frame-10.png"), "-o", "-"},
         2,
         "",
         "the standard output is the frame " + (folder / "frame-10.png").string() +
             ": give another -o PROFILE.dnp\n",
         1,
         {},
         0,
         {ownCopy(frame, "frame-10.png"), RLIM_INFINITY, true}},
        {"a profile that the host would copy over",
         {"denoise", tiny, out, "--profile", ownProfile, "--settings", own},
         1,
         "",
         "the host's own copy " + ownProfile + " is the noise profile " + ownProfile +
             ": give another --settings DIR\n"},
        {"profile output that is the frame",
         {"profile", ownCopy(in, "in-11.y4m"), "-o", ownCopy(in, "in-11.y4m")},
         2,
         "",
         "the output " + (folder / "in-11.y4m").string() + " is the frame " +
             (folder / "in-11.y4m").string() + ": give another -o PROFILE.dnp\n"},
        {"profile output that is the frame through a link",
         {"profile", ownLink(ownCopy(in, "in-12.y4m"), "link-12.y4m"), "-o", ownCopy(in, "in-12.y4m")},
         2,
         "",
         "the output " + (folder / "in-12.y4m").string() + " is the frame " +
             (folder / "link-12.y4m").string()},
        {"edit's clip settings file that is its input",
         {"edit", ownCopy(in, "in-13.y4m"), "--clip-settings",
          ownLink(ownCopy(in, "in-13.y4m"), "link-13.y4m")},
         2,
         "",
         "the clip settings file " + (folder / "link-13.y4m").string() + " is the input " +
             (folder / "in-13.y4m").string() + ": give another --clip-settings FILE\n"},
        {"edit's clip settings file that is its preset",
         {"edit", tiny, "--clip-settings", ownCopy(in, "in-14.y4m"), "--preset",
          ownLink(ownCopy(in, "in-14.y4m"), "link-14.y4m")},
         2,
         "",
         "the clip settings file " + (folder / "in-14.y4m").string() + " is the preset " +
             (folder / "link-14.y4m").string()},
        {"edit's clip settings file that is its noise profile",
         {"edit", tiny, "--clip-settings", ownLink(ownCopy(in, "in-15.y4m"), "link-15.y4m"), "--profile",
          ownCopy(in, "in-15.y4m")},
         2,
         "",
         "the clip settings file " + (folder / "link-15.y4m").string() + " is the noise profile " +
             (folder / "in-15.y4m").string()},
        // The render does not need them: those that cannot be written are named in one note.
        {"shipped presets that cannot be written",
         {"denoise", in, out, "--settings", (folder / "blocked").string()},
         0,
         "",
         "Note: cannot write the shipped presets " +
             (folder / "blocked/Presets/General/Default.nfp").string() + ": Not a directory; " +
             (folder / "blocked/Presets/General/Temporal filter only.nfp").string() + ": Not a directory\n"},
        {"frames to a terminal",
         {"denoise", in, "-"},
         2,
         "",
         "standard output is a terminal: pipe it into an encoder or give an OUTPUT",
         1,
         {},
         0,
         terminalName},
        {"frames to a terminal named /dev/stdout",
         {"denoise", in, "/dev/stdout"},
         2,
         "",
         "standard output is a terminal: pipe it into an encoder or give an OUTPUT",
         1,
         {},
         0,
         terminalName},
        {"a profile to a terminal",
         {"profile", (folder / "frame.png").string(), "-o", "-"},
         2,
         "",
         "standard output is a terminal: redirect it to a file or give -o PROFILE.dnp",
         1,
         {},
         0,
         terminalName},
        {"frames to a terminal by its own name",
         {"denoise", in, terminalName.string()},
         1,
         "",
         "cannot write to " + terminalName.string() +
             ": a terminal, where the tool's binary output does not belong"},
        // Everything about the output is settled before the first frame.
        {"no OUTPUT name", {"denoise", in, ""}, 2, "", "OUTPUT is empty"},
        {"a link to an empty folder, its target ending in a slash",
         {"denoise", tiny, (folder / "tofolder").string()},
         0,
         "",
         "Wrote 3 frames to " + (folder / "tofolder").string()},
        {"a link to a folder to make, its target ending in a slash",
         {"denoise", tiny, (folder / "tomade").string()},
         0,
         "",
         "Wrote 3 frames to " + (folder / "tomade").string()},
        {"a .y4m link to a folder's name",
         {"denoise", tiny, (folder / "tofile.y4m").string()},
         1,
         "",
         "the output " + (folder / "tofile.y4m").string() + " is a link to " + (folder / "nothere").string() +
             "/, a folder's name, not a file's"},
        {"a chain of two links whose first ends in a slash",
         {"denoise", tiny, (folder / "chain.y4m").string()},
         1,
         "",
         "the output " + (folder / "chain.y4m").string() + " is a link to " + (folder / "nowhere").string() +
             "/, a folder's name, not a file's"},
        {"a profile through a link to a folder's name",
         {"profile", frame, "-o", (folder / "tofile.dnp").string()},
         1,
         "",
         "cannot save the noise profile " + (folder / "tofile.dnp").string() + ": a link to " +
             (folder / "nothere").string() + "/, a folder's name\n"},
        // Last: the frames it writes are checked after the table.
        {"tiny frames pass through, said once",
         {"denoise", (folder / "tiny.y4m").string(), out},
         0,
         "",
         "Note: frames of 40 x 24 are smaller than the filter's minimum of 48 x 48 pixels: they pass through "
         "unfiltered",
         1},
    };
    fs::create_directories(folder / "x");
    fs::create_directories(folder / "x.d");
    fs::create_directories(folder / "blocked" / "Presets");
    writeAll(folder / "blocked" / "Presets" / "General", "a file where a folder of presets goes");
    const std::string inBytes = readAll(folder / "in.y4m"), profileBytes = readAll(profile());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(folder / "out.y4m");
        std::vector<std::string> args = c.args;
        if (c.args[0] == "denoise" && c.status != 2 && c.args.size() > 1 && c.args[1] != "--help")
            for (std::size_t i = 0; i < common.size(); i += 2)
                if (std::find(args.begin(), args.end(), common[i]) == args.end())
                    args.insert(args.end(), {common[i], common[i + 1]});
        if (c.stopAfter > 0) {
            // Standard output counts what it takes and stops the run as Ctrl-C does, from the writer's
            // thread, while frame stopAfter goes out: exactly that many frames are written.
            auto stoppedRun = [&] {
                StopAfterFrames counter(int64_t(header.size()) + 1, 64 * 64 * 3, c.stopAfter);
                std::ostream stdoutStream(&counter);
                std::ifstream input(c.input, std::ios::binary);
                std::ostringstream messages;
                ToolContext context{input, stdoutStream, messages, ZC_MODULE_PATH};
                const int status = runHostTool(args, context);
                std::string text = messages.str();
                std::replace(text.begin(), text.end(), '\n', ' ');
                std::cerr << "status " << status << ", frames taken " << counter.framesTaken() << ": "
                          << text;
                std::error_code ignored;
                fs::remove_all(folder.path(), ignored); // this child's own folder: exit skips its destructor
                std::exit(0);
            };
            EXPECT_EXIT(stoppedRun(), testing::ExitedWithCode(0),
                        "status 1, frames taken " + std::to_string(c.stopAfter) + ": .*" + c.errHas);
            continue;
        }
        // A bad command line is refused before any module loads: in this process, without a program start
        // (but for a standard input or output of the row's own).
        // (Should one get through, it works in the test's folder; the rows' inputs make edit and sample
        // fail before an editor or a sample clip.)
        ToolRun r;
        if (c.status == 2 && c.output.output.empty() && c.input.empty()) {
            const std::string cache = (folder / "cache").string();
            const char* before = std::getenv("XDG_CACHE_HOME");
            const std::optional<std::string> saved =
                before ? std::optional<std::string>(before) : std::nullopt;
            ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            std::istringstream input;
            std::ostringstream stdOut, stdErr;
            ToolContext context{input, stdOut, stdErr, ZC_MODULE_PATH};
            r.status = runHostTool(args, context);
            r.out = stdOut.str();
            r.err = stdErr.str();
            if (saved)
                ::setenv("XDG_CACHE_HOME", saved->c_str(), 1);
            else
                ::unsetenv("XDG_CACHE_HOME");
        } else {
            r = run(args, c.input, c.output);
        }
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.outHas.empty()) {
            EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
            EXPECT_EQ(r.err, "");
        }
        if (!c.errHas.empty()) {
            int times = 0;
            for (std::size_t at = r.err.find(c.errHas); at != std::string::npos;
                 at = r.err.find(c.errHas, at + 1))
                ++times;
            EXPECT_EQ(times, c.errTimes) << r.err;
        }
        EXPECT_EQ(readAll(folder / "in.y4m"), inBytes);
        EXPECT_EQ(readAll(profile()), profileBytes);
        std::vector<std::string> named = c.args;
        named.insert(named.end(), {c.input.string(), c.output.output.string()});
        std::set<fs::path> checked;
        for (const std::string& name : named) {
            std::error_code ec;
            const auto copy = guarded.find(fs::canonical(name, ec));
            if (!ec && copy != guarded.end() && checked.insert(copy->first).second) {
                EXPECT_TRUE(readAll(copy->first) == copy->second) << name << " changed";
            }
        }
        for (const auto& entry : fs::directory_iterator(folder.path()))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }
    // A command's help is its own part of the usage.
    const ToolRun help = run({"denoise", "--help"});
    EXPECT_EQ(help.out.find("zephra-host profile"), std::string::npos) << help.out;
    // Frames under the minimum come out as they went in.
    EXPECT_EQ(readAll(folder / "out.y4m"), readAll(folder / "tiny.y4m"));
    EXPECT_FALSE(fs::exists(folder / "out.mp4"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "new.d"), fs::directory_iterator()), 12);
    EXPECT_TRUE(pipeReader.finish().empty()) << "frames went into the named pipe";
    // The links stay, and lead to the frames.
    for (const char* link : {"tofolder", "tomade"}) {
        EXPECT_TRUE(fs::is_symlink(folder / link)) << link;
        std::error_code missing;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / link, missing), fs::directory_iterator()), 3)
            << link;
    }
    EXPECT_FALSE(fs::exists(folder / "nothere"));
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
    EXPECT_EQ(terminal.finish(), 0u) << "bytes reached the terminal";
}

} // namespace
