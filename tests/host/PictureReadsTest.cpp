// The host reads a picture once: the file it opened and checked is the one decoded, a decode that finds
// the file cut short under it refuses the picture, a JPEG's walk over its scans goes no further than its
// data can, and the caller's frame takes the samples in its own memory.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ExternalTools.h"
#include "HostTool.h"
#include "PictureFiles.h"
#include "RgbFrame.h"
#include "StopSignal.h"
#include "imageio/ImageIO.h"

namespace fs = std::filesystem;
using namespace zhost;

namespace {

// Bytes this process has read through the system's read calls so far.
int64_t readsSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

// How often `path` is opened while `work` runs. The system merges an open with the one before it when
// nothing came between them, so a file opened twice while it is open counts once: what matters is 1.
int opensDuring(const fs::path& path, const std::function<void()>& work) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    work();
    int opens = 0;
    alignas(inotify_event) char events[4096];
    ssize_t n;
    while ((n = ::read(watch, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) ++opens;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    return opens;
}

// Runs `each` at every point where the host looks for the stop, with the point's number, and raises the
// stop at point `stopAt` (0: never) while it lives.
struct AtStopPoints {
    std::atomic<int> points{0};
    int stopAt = 0;
    std::function<void(int)> each;
    AtStopPoints() {
        hostToolStopPointHook = [this] {
            const int point = ++points;
            if (each) each(point);
            if (point == stopAt) hostToolStopSignal.store(SIGINT);
        };
    }
    ~AtStopPoints() {
        hostToolStopPointHook = nullptr;
        hostToolStopSignal.store(0);
    }
    AtStopPoints(const AtStopPoints&) = delete;
    AtStopPoints& operator=(const AtStopPoints&) = delete;
    void restart(int stopPoint) {
        hostToolStopSignal.store(0);
        points = 0;
        stopAt = stopPoint;
    }
};

// ImageMagick's picture of noise, whose compressed forms stay large.
void noisePicture(const fs::path& path, int w, int h, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {
        "-size", std::to_string(w) + "x" + std::to_string(h), "xc:gray", "+noise", "Random", "-depth", "8"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path.string());
    ASSERT_EQ(testtools::run("convert", args), 0) << path;
}

} // namespace

TEST(PictureReads, APictureIsOpenedOnceForItsHeaderAndOnceForItsDecode) {
    // Whoever decodes it (the module's readers, the toolkit, the host), the file opened and checked is
    // the one read: nothing opens it again by its name, where another file (a named pipe) may be now.
    testtools::ScratchDir dir;
    const fs::path plain = dir / "plain.tif";
    noisePicture(plain, 40, 24, {"-compress", "none"});
    for (const char* name : {"f.jpg", "f.bmp", "f.png", "f.ppm"}) noisePicture(dir / name, 40, 24);
    ASSERT_EQ(testtools::run("tiffcp",
                             {"-t", "-w", "16", "-l", "16", plain.string(), (dir / "tiled.tif").string()}),
              0);
    for (const char* name : {"f.jpg", "f.bmp", "plain.tif", "tiled.tif", "f.png", "f.ppm"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        std::string error;
        PictureHeader header;
        EXPECT_EQ(opensDuring(path, [&] { EXPECT_TRUE(readPictureHeader(path, header, error)) << error; }),
                  1);
        RgbFrame frame;
        EXPECT_EQ(opensDuring(path, [&] { EXPECT_TRUE(readImageFile(path, frame, error)) << error; }), 1);
        EXPECT_EQ(frame.width, 40);
    }
}

TEST(PictureReads, AFileCutShortWhileTheModuleDecodesItIsRefused) {
    // A frame rewritten under the tool, cut short halfway through its decode: the module's readers read
    // against the size the file had when it was opened, and a read that ends before it refuses the
    // picture, where a short read was taken for the end of the data (gray or black for the rest).
    testtools::ScratchDir dir;
    noisePicture(dir / "f.jpg", 512, 512, {"-quality", "95"});
    noisePicture(dir / "f.bmp", 64, 64);
    noisePicture(dir / "f.tif", 256, 256, {"-compress", "none", "-define", "tiff:rows-per-strip=4"});
    AtStopPoints stop;
    for (const char* name : {"f.jpg", "f.bmp", "f.tif"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        ASSERT_GT(fs::file_size(path), 3 * 4096u);
        RgbFrame frame;
        std::string error;
        // The points of the decode, before its samples are made the frame's.
        const int64_t decoded = pictureWork.decoded;
        int points = 0;
        stop.restart(0);
        stop.each = [&](int point) {
            if (pictureWork.decoded == decoded) points = point;
        };
        ASSERT_TRUE(readImageFile(path, frame, error)) << error;
        ASSERT_GT(points, 8) << "the decode looked for the stop too seldom";
        stop.restart(0);
        stop.each = [&, half = points / 2](int point) {
            if (point == half) fs::resize_file(path, 4096);
        };
        EXPECT_FALSE(readImageFile(path, frame, error));
        EXPECT_EQ(error, "cannot read the picture " + path.string() + ": damaged: cut short");
        EXPECT_EQ(frame.width, 0);
        EXPECT_TRUE(frame.samples.empty());
        stop.each = nullptr;
    }
}

TEST(PictureReads, AJpegsWalkGoesNoFurtherThanItsDataCanAndLooksForTheStop) {
    // A JPEG without its end marker, then a gibibyte of holes: the picture is what its data hold, and the
    // bytes after what its scans can take are not read. A stop is answered within the walk. A folder's
    // walk reads a JPEG's headers only, however large its data.
    testtools::ScratchDir dir;
    const fs::path whole = dir / "whole.jpg", holes = dir / "holes.jpg", large = dir / "large.jpg";
    noisePicture(whole, 64, 48);
    noisePicture(large, 512, 512, {"-quality", "95"});
    std::vector<uint8_t> bytes = testtools::readFileBytes(whole);
    ASSERT_EQ(bytes[bytes.size() - 2], 0xFF);
    ASSERT_EQ(bytes.back(), 0xD9);
    bytes.erase(bytes.end() - 2, bytes.end());
    testtools::writeFileBytes(holes, bytes);
    fs::resize_file(holes, uintmax_t{1} << 30);

    RgbFrame expected, frame;
    std::string error;
    ASSERT_TRUE(readImageFile(whole, expected, error)) << error;
    int64_t before = readsSoFar();
    ASSERT_TRUE(readImageFile(holes, frame, error)) << error;
    EXPECT_LT(readsSoFar() - before, int64_t{8} << 20);
    EXPECT_EQ(frame.samples, expected.samples);

    AtStopPoints stop;
    stop.restart(1);
    before = readsSoFar();
    EXPECT_FALSE(readImageFile(holes, frame, error));
    EXPECT_EQ(error, "stopped while reading the picture " + holes.string());
    EXPECT_LT(readsSoFar() - before, int64_t{1} << 20);
    stop.restart(0);

    PictureHeader header;
    before = readsSoFar();
    ASSERT_TRUE(readPictureHeader(large, header, error)) << error;
    EXPECT_LT(readsSoFar() - before, int64_t(fs::file_size(large) / 2));
    EXPECT_EQ(header.width, 512);
}

TEST(PictureReads, TheCallersFrameTakesTheSamplesInItsOwnMemory) {
    // A frame read into again keeps its memory: no second frame is made beside it, by the module's
    // readers, the toolkit's or the host's. A read that fails leaves it empty, never half a picture.
    testtools::ScratchDir dir;
    for (const char* name : {"f.jpg", "f.png", "f.ppm"}) noisePicture(dir / name, 40, 24);
    std::ofstream(dir / "bad.jpg") << "\xFF\xD8\xFF garbage";
    for (const char* name : {"f.jpg", "f.png", "f.ppm"}) {
        SCOPED_TRACE(name);
        RgbFrame frame;
        std::string error;
        ASSERT_TRUE(readImageFile(dir / name, frame, error)) << error;
        const RgbFrame first = frame;
        const uint16_t* memory = frame.samples.data();
        ASSERT_TRUE(readImageFile(dir / name, frame, error)) << error;
        EXPECT_EQ(frame.samples.data(), memory);
        EXPECT_EQ(frame.samples, first.samples);
        EXPECT_FALSE(readImageFile(dir / "bad.jpg", frame, error));
        EXPECT_EQ(frame.width, 0);
        EXPECT_EQ(frame.height, 0);
        EXPECT_TRUE(frame.samples.empty());
    }
}

TEST(PictureReads, AStopWhileAProfileWaitsForANamedPipesWriterIsToldAsAStop) {
    // The read of a named pipe without a writer ends at the stop as at an empty stream's end: the
    // command says it stopped. In a child of its own: the stop's signal is the process's.
    testtools::ScratchDir dir;
    const fs::path pipe = dir / "fifo.png", profile = dir / "p.dnp";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto stoppedProfile = [&] {
        ::alarm(60); // a watchdog: a read that waits for good fails the test
        installStopSignals();
        ::raise(SIGINT);
        std::istringstream in;
        ToolContext context{in, std::cout, std::cerr, ZC_MODULE_PATH};
        std::_Exit(runHostTool({"profile", pipe.string(), "-o", profile.string()}, context));
    };
    EXPECT_EXIT(stoppedProfile(), testing::ExitedWithCode(1),
                "^zephra-host: stopped: no noise profile was measured\n$");
    EXPECT_FALSE(fs::exists(profile));
}
