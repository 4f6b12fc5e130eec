// The host reads a picture once: the file it opened and checked is the one decoded, a decode that finds
// the file cut short under it refuses the picture, and so does one whose file's content changed while it
// was read, but not one whose inode alone did (a clip file's frames likewise); no device is opened as a
// picture or a clip; a JPEG's walk over its scans goes no further than its data can, and the caller's
// frame takes the samples in its own memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ClipFrames.h"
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

// ImageMagick's picture of noise, whose compressed forms stay large; the same picture on every run for a
// seed other than 0.
void noisePicture(const fs::path& path, int w, int h, const std::vector<std::string>& options = {},
                  int seed = 0) {
    std::vector<std::string> args = {
        "-size", std::to_string(w) + "x" + std::to_string(h), "xc:gray", "+noise", "Random", "-depth", "8"};
    if (seed != 0) args.insert(args.begin(), {"-seed", std::to_string(seed)});
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path.string());
    ASSERT_EQ(testtools::run("convert", args), 0) << path;
}

// Where a read's file is changed: halfway through the points where the read looks for the stop before
// its samples are made the frame's (in the decode), or at the last of them before the decode starts
// (after the header's read, in the copy the toolkit is given of a tiled TIFF, a PNG or a WebP).
enum class ChangeAt { Decode, Copy };

// A picture of noise, 1024 x 1024; `tiled` makes it a TIFF of 16 x 16 tiles.
struct PictureKind {
    const char* name;
    std::vector<std::string> options;
    ChangeAt at = ChangeAt::Decode;
    bool tiled = false;
};

void makePicture(const fs::path& path, const PictureKind& kind, int seed) {
    if (!kind.tiled) return noisePicture(path, 1024, 1024, kind.options, seed);
    const fs::path plain = path.parent_path() / ("plain-" + path.filename().string());
    noisePicture(plain, 1024, 1024, {"-compress", "none"}, seed);
    ASSERT_EQ(testtools::run("tiffcp", {"-t", "-w", "16", "-l", "16", plain.string(), path.string()}), 0);
}

// A read of a picture untouched, and one with a change made to its file.
struct ChangedRead {
    RgbFrame untouched, changed;
    bool read = false; // whether the changed file read
    std::string error;
};

// Reads the picture untouched, which must succeed, then again with `change` made to its file `at` the
// point the untouched read's points tell.
ChangedRead readChanged(const fs::path& path, const std::function<void()>& change, ChangeAt at) {
    AtStopPoints stop;
    ChangedRead reads;
    const int64_t decodes = pictureWork.decodes, decoded = pictureWork.decoded;
    int beforeDecode = 0, beforeSamples = 0;
    stop.each = [&](int point) {
        if (pictureWork.decodes == decodes) beforeDecode = point;
        if (pictureWork.decoded == decoded) beforeSamples = point;
    };
    EXPECT_TRUE(readImageFile(path, reads.untouched, reads.error)) << reads.error;
    if (at == ChangeAt::Decode)
        EXPECT_GT(beforeSamples, 8) << "the decode looked for the stop too seldom";
    else
        EXPECT_GT(beforeDecode, 0) << "no point before the decode";
    stop.restart(0);
    stop.each = [&, point = at == ChangeAt::Copy ? beforeDecode : beforeSamples / 2](int now) {
        if (now == point) change();
    };
    reads.read = readImageFile(path, reads.changed, reads.error);
    return reads;
}

// The error of a read of the picture with `change` made to its file halfway through its decode, or `at`
// another point: that read must fail and leave the frame empty.
std::string refusedWhenChanged(const fs::path& path, const std::function<void()>& change,
                               ChangeAt at = ChangeAt::Decode) {
    const ChangedRead reads = readChanged(path, change, at);
    EXPECT_FALSE(reads.read);
    EXPECT_EQ(reads.changed.width, 0);
    EXPECT_TRUE(reads.changed.samples.empty());
    return reads.error;
}

// A change made to a file, by its name.
struct FileChange {
    const char* name;
    std::function<void(const fs::path&)> make;
};

// Changes of a file's inode alone, none of its content: each moves its change time only. Setting an
// extended attribute is left out where the file system of `probe` has none.

std::vector<FileChange> inodeOnlyChanges(const fs::path& probe) {
    const auto info = [](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << std::strerror(errno);
        return st;
    };
    std::vector<FileChange> changes = {
        {"a hard link",
         [](const fs::path& path) {
             const fs::path backup = path.string() + ".backup";
             fs::remove(backup);
             EXPECT_EQ(::link(path.c_str(), backup.c_str()), 0) << std::strerror(errno);
         }},
        {"its mode set again",
         [info](const fs::path& path) {
             EXPECT_EQ(::chmod(path.c_str(), info(path).st_mode & 07777), 0) << std::strerror(errno);
         }},
        {"its owner set again",
         [info](const fs::path& path) {
             const struct stat st = info(path);
             EXPECT_EQ(::chown(path.c_str(), st.st_uid, st.st_gid), 0) << std::strerror(errno);
         }},
        {"its access time",
         [](const fs::path& path) {
             const struct timespec times[2] = {{1000000000, 0}, {0, UTIME_OMIT}};
             EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << std::strerror(errno);
         }},
    };
    const auto setAttribute = [](const fs::path& path) {
        return ::setxattr(path.c_str(), "user.zc.backup", "1", 1, 0) == 0 ? 0 : errno;
    };
    testtools::writeFileBytes(probe, {1});
    const int code = setAttribute(probe);
    if (code == ENOTSUP) {
        std::cout << "no extended attribute is set: the file system keeps none\n";
        return changes;
    }
    EXPECT_EQ(code, 0) << std::strerror(code);
    changes.push_back({"an extended attribute", [setAttribute](const fs::path& path) {
                           const int failure = setAttribute(path);
                           EXPECT_EQ(failure, 0) << std::strerror(failure);
                       }});
    return changes;
}

} // namespace

TEST(PictureReads, APictureIsOpenedOnceForItsHeaderAndOnceForItsDecode) {
    // Whoever decodes it (the module's readers, the toolkit, the host), the file opened and checked is
    // the one read: nothing opens it again by its name, where another file (a named pipe) may be now.
    // The name read is a link, turned to another picture of the same size once the header is read: a
    // decode that opened the name again would read that one. The opens are counted too, though a second
    // open while the first is held counts once.
    testtools::ScratchDir dir;
    for (const char* side : {"a", "b"}) {
        const fs::path folder = dir / side;
        fs::create_directories(folder);
        noisePicture(folder / "plain.tif", 40, 24, {"-compress", "none"});
        for (const char* name : {"f.jpg", "f.bmp", "f.png", "f.ppm"}) noisePicture(folder / name, 40, 24);
        ASSERT_EQ(testtools::run("tiffcp", {"-t", "-w", "16", "-l", "16", (folder / "plain.tif").string(),
                                            (folder / "tiled.tif").string()}),
                  0);
    }
    for (const char* name : {"f.jpg", "f.bmp", "plain.tif", "tiled.tif", "f.png", "f.ppm"}) {
        SCOPED_TRACE(name);
        const fs::path first = dir / "a" / name, link = dir / "link" / name;
        fs::create_directories(link.parent_path());
        fs::create_symlink(first, link);
        std::string error;
        PictureHeader header;
        EXPECT_EQ(opensDuring(first, [&] { EXPECT_TRUE(readPictureHeader(link, header, error)) << error; }),
                  1);
        RgbFrame expected, frame, other;
        ASSERT_TRUE(readImageFile(first, expected, error)) << error;
        ASSERT_TRUE(readImageFile(dir / "b" / name, other, error)) << error;
        ASSERT_NE(other.samples, expected.samples);
        int turned = 0;
        pictureHeaderReadHook = [&](const fs::path& path) {
            EXPECT_EQ(path, link);
            const fs::path turning = dir / "link" / "turning";
            fs::create_symlink(dir / "b" / name, turning);
            fs::rename(turning, link);
            ++turned;
        };
        EXPECT_EQ(opensDuring(first, [&] { EXPECT_TRUE(readImageFile(link, frame, error)) << error; }), 1);
        pictureHeaderReadHook = nullptr;
        EXPECT_EQ(turned, 1);
        EXPECT_EQ(frame.width, 40);
        EXPECT_TRUE(frame.samples == expected.samples) << "the decode read the picture the name leads to now";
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
    for (const char* name : {"f.jpg", "f.bmp", "f.tif"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        ASSERT_GT(fs::file_size(path), 3 * 4096u);
        EXPECT_EQ(refusedWhenChanged(path, [&] { fs::resize_file(path, 4096); }),
                  "cannot read the picture " + path.string() + ": damaged: cut short");
    }
}

TEST(PictureReads, APictureRewrittenWhileItIsDecodedIsRefused) {
    // A frame exported again over the one being decoded (dd conv=notrunc, an editor that saves in place)
    // gives a picture that is neither the old one nor the new one, and it reads as whole: the file's size
    // and modification time after the decode, or after the copy the toolkit decodes, are compared with
    // those at its open, and only a file left as it was reads. A file the toolkit read in place and could
    // not decode (compressed data mixed from two files) is refused as changed too, not as damaged. The
    // pictures were saved long ago, so that a write gives them another time however coarse the system's
    // clock.
    testtools::ScratchDir dir;
    const PictureKind kinds[] = {
        {"f.ppm", {}},
        {"f.tif", {"-compress", "none", "-define", "tiff:rows-per-strip=4"}},
        {"f.jpg", {"-quality", "95"}},
        // The toolkit's, read in place: a 16-bit BMP, whose mix decodes...
        {"f.bmp", {"-define", "bmp:subtype=RGB565"}},
        // ... and compressed TIFF strips, whose mix does not.
        {"lzw.tif", {"-compress", "lzw", "-define", "tiff:rows-per-strip=4"}},
        {"zip.tif", {"-compress", "zip", "-define", "tiff:rows-per-strip=4"}},
        // The toolkit's, from a copy: changed while it is taken.
        {"tiled.tif", {}, ChangeAt::Copy, true},
        {"f.png", {}, ChangeAt::Copy},
        {"f.webp", {"-define", "webp:lossless=true"}, ChangeAt::Copy},
    };
    for (const PictureKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path path = dir / kind.name, again = dir / ("again-" + std::string(kind.name));
        // The same two pictures on every run: what a decode makes of their mix is then the same too.
        makePicture(path, kind, 1);
        makePicture(again, kind, 2);
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 365));
        const std::vector<uint8_t> bytes = testtools::readFileBytes(again);
        const std::size_t size = std::min<std::size_t>(bytes.size(), fs::file_size(path));
        const auto rewrite = [&] {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            EXPECT_EQ(::pwrite(fd, bytes.data(), size, 0), ssize_t(size)) << std::strerror(errno);
            ::close(fd);
        };
        EXPECT_EQ(refusedWhenChanged(path, rewrite, kind.at),
                  "cannot read the picture " + path.string() + ": it changed while it was read");
    }
}

// Appends to the file and gives it back its modification time, as a copy that keeps times (cp -p) of a
// file of another size does.
void growUnderItsOldTime(const fs::path& path) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::ofstream(path, std::ios::binary | std::ios::app) << "more bytes";
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PictureReads, ARewriteOfAnotherSizeUnderTheOldModificationTimeIsRefused) {
    // The time alone would not tell it: the size does, in the decode of a reader and in the toolkit's copy.
    testtools::ScratchDir dir;
    const PictureKind kinds[] = {{"f.ppm", {}}, {"f.png", {}, ChangeAt::Copy}};
    for (const PictureKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path path = dir / kind.name;
        makePicture(path, kind, 1);
        EXPECT_EQ(refusedWhenChanged(path, [&] { growUnderItsOldTime(path); }, kind.at),
                  "cannot read the picture " + path.string() + ": it changed while it was read");
    }
}

TEST(PictureReads, AChangeOfAPicturesInodeAloneWhileItIsReadRefusesNothing) {
    // A backup's hard link, a chmod, a chown, a read's access time or an extended attribute made while a
    // picture is read change its inode, not its content: the picture reads as it does untouched, made at
    // the points where a rewrite is refused, in the decode of each reader and in the toolkit's copy.
    testtools::ScratchDir dir;
    const PictureKind kinds[] = {
        {"f.tif", {"-compress", "none", "-define", "tiff:rows-per-strip=4"}},
        {"f.bmp", {"-define", "bmp:subtype=RGB565"}},
        {"tiled.tif", {}, ChangeAt::Copy, true},
    };
    const std::vector<FileChange> changes = inodeOnlyChanges(dir / "probe");
    for (const PictureKind& kind : kinds) {
        const fs::path path = dir / kind.name;
        makePicture(path, kind, 1);
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 365));
        for (const FileChange& change : changes) {
            SCOPED_TRACE(std::string(kind.name) + ", " + change.name);
            const ChangedRead reads = readChanged(path, [&] { change.make(path); }, kind.at);
            EXPECT_TRUE(reads.read) << reads.error;
            EXPECT_TRUE(reads.changed.samples == reads.untouched.samples);
        }
    }
}

TEST(PictureReads, AClipFileRewrittenWhileItIsReadIsRefused) {
    // The same for a .y4m file, whose frames were found at its open: a frame read after the file was
    // written again belongs to another clip. A change of its inode alone (a backup's hard link, a chmod)
    // is no rewrite, and refuses nothing.
    testtools::ScratchDir dir;
    const fs::path clip = dir / "clip.y4m";
    std::string bytes = "YUV4MPEG2 W16 H8 F25:1 Ip C444\n";
    for (int i = 0; i < 3; ++i) bytes += "FRAME\n" + std::string(16 * 8 * 3, char(40 + 60 * i));
    testtools::writeFileBytes(clip, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    fs::last_write_time(clip, fs::last_write_time(clip) - std::chrono::hours(24 * 365));
    std::vector<FileChange> changes = {
        {"untouched", [](const fs::path&) {}},
        {"rewritten",
         [&](const fs::path& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             const std::string other(16 * 8 * 3, char(200));
             EXPECT_EQ(::pwrite(fd, other.data(), other.size(), off_t(bytes.size() - other.size())),
                       ssize_t(other.size()));
             ::close(fd);
         }},
    };
    changes.push_back({"grown under its old time", growUnderItsOldTime});
    for (FileChange& change : inodeOnlyChanges(dir / "probe")) changes.push_back(std::move(change));
    std::istringstream in;
    for (const FileChange& change : changes) {
        SCOPED_TRACE(change.name);
        const bool rewritten = change.name == std::string("rewritten") ||
                               change.name == std::string("grown under its old time");
        std::string error;
        const auto sequence = openFrameSequence(clip.string(), in, 0, error);
        ASSERT_TRUE(sequence) << error;
        RgbFrame frame;
        ASSERT_TRUE(sequence->read(0, frame, error)) << error;
        change.make(clip);
        EXPECT_EQ(sequence->read(2, frame, error), !rewritten) << error;
        if (rewritten) {
            EXPECT_EQ(error, clip.string() + ": it changed while it was read");
        }
    }
}

TEST(PictureReads, NoDeviceIsOpenedAsAPictureOrAClip) {
    // A name that leads to a device (a link to a serial line, a tape, a watchdog) is refused before it is
    // opened: some drivers act on an open, and a terminal opened so may become the run's own. The device
    // here is a pseudo-terminal of the test's, whose opens are watched.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_TRUE(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) << std::strerror(errno);
    const fs::path device = ::ptsname(master);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, device.c_str(), IN_OPEN), 0) << std::strerror(errno);
    // The opens since the last look: every event of the watch is one.
    const auto opens = [&] {
        int count = 0;
        alignas(inotify_event) char events[4096];
        ssize_t n;
        while ((n = ::read(watch, events, sizeof events)) > 0) {
            for (ssize_t at = 0; at < n; ++count) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    };
    testtools::ScratchDir dir;
    const fs::path still = dir / "still.png";
    fs::create_symlink(device, still);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"profile", still.string(), "-o", (dir / "p.dnp").string()}, " is a device, not a picture"},
        {{"sample", (dir / "sample").string(), "--still", still.string()}, " is a device, not a picture"},
        {{"denoise", still.string(), (dir / "out.y4m").string()}, " is a device, not a clip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // A line for a read of the device, so that a run that opened it would end instead of waiting.
        ASSERT_EQ(::write(master, "no stream\n", 10), 10);
        std::istringstream in;
        std::ostringstream out, err;
        ToolContext context{in, out, err, ZC_MODULE_PATH};
        EXPECT_EQ(runHostTool(c.args, context), 1);
        EXPECT_EQ(err.str(), "zephra-host: " + still.string() + c.message + "\n");
        EXPECT_EQ(opens(), 0);
    }
    // The watch sees an open of the device.
    ::close(::open(still.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    EXPECT_EQ(opens(), 1);
    ::close(watch);
    ::close(master);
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
