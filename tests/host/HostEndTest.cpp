// The process's end after a stop that left a toolkit reader's thread behind: that thread may be inside the
// toolkit, so the end must not take the toolkit's globals down under it. Each case ends a child process.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ClipFrames.h"
#include "ExternalTools.h"
#include "HostTool.h"
#include "PictureFiles.h"
#include "RgbFrame.h"
#include "StopSignal.h"
#include "TiffStripFiles.h"

using namespace zhost;
namespace fs = std::filesystem;

namespace {

// The exit's handlers, which destroy the toolkit's globals, registered after them: here they end the
// process with a status of their own.
constexpr int kExitHandlersRan = 7;

// A picture each way the toolkit reads one: from the file (an uncompressed YCbCr TIFF, which the module's
// reader leaves to it) and from the in-memory copy of a PNG's chunks.
void writeToolkitPictures(const fs::path& dir) {
    RgbFrame frame;
    frame.resize(24, 16);
    for (std::size_t i = 0; i < frame.samples.size(); ++i) frame.samples[i] = widen8(uint8_t(i * 7));
    std::string error;
    ASSERT_TRUE(writeImageFile(dir / "f.png", frame, error)) << error;
    tifftest::StripLayout tiff;
    tiff.width = 24;
    tiff.length = 16;
    tiff.photometric = 6;
    tiff.samples = 3;
    tiff.subsampling = {2, 2};
    tiff.strips = {tifftest::ycbcrBlocks(
        24, 16, 2, 2, [](uint32_t x, uint32_t y) { return uint8_t(x + y); }, 110, 150)};
    testtools::writeFileBytes(dir / "ycbcr.tif", tifftest::stripFile(tiff));
}

// In the child: the read stopped at the point-th stop point of its worker (a read of the toolkit's device:
// its buffer is a few bytes, for several reads), then the process's end. With `lifted` the stop is lifted
// after the read, so that the worker ends before the process does.
[[noreturn]] void endAfterStoppedRead(const fs::path& picture, int point, bool lifted) {
    toolkitReadBufferBytes = 16;
    std::atomic<int> points{0};
    const std::thread::id caller = std::this_thread::get_id();
    hostToolStopPointHook = [&] {
        if (std::this_thread::get_id() != caller && ++points == point) hostToolStopSignal.store(SIGINT);
    };
    std::atexit([] { std::_Exit(kExitHandlersRan); });
    RgbFrame frame;
    std::string error;
    if (readImageFile(picture, frame, error)) error = "read whole";
    if (lifted) {
        hostToolStopSignal.store(0);
        while (toolkitWorkersOut()) std::this_thread::yield();
    }
    std::fprintf(stderr, "%s\n", error.c_str());
    endHostProcess(1);
}

TEST(HostEnd, AToolkitWorkerLeftByAStopOutlivesTheProcess) {
    // The worker parks where it saw the stop, at a read of a file or of a PNG's copy in memory: the
    // process ends with the command's status and message, without the exit's handlers. Once the worker
    // has ended, the end is the usual exit.
    testtools::ScratchDir dir;
    writeToolkitPictures(dir.path());
    for (const char* name : {"ycbcr.tif", "f.png"}) {
        SCOPED_TRACE(name);
        // The child's folder is its own.
        const std::string stopped = "stopped while reading the picture .*/" + std::string(name);
        EXPECT_EXIT(endAfterStoppedRead(dir / name, 2, false), testing::ExitedWithCode(1), stopped);
    }
    EXPECT_EXIT(endAfterStoppedRead(dir / "f.png", 2, true), testing::ExitedWithCode(kExitHandlersRan),
                "stopped while reading the picture .*/f.png");
}

TEST(HostEnd, AStopAsTheToolkitsDecodeEndsIsAnsweredBeforeTheFrameIsMade) {
    // The stop comes at the caller's first point after the worker's: the frame's memory, which takes
    // seconds to give on a large picture, is then not asked for.
    testtools::ScratchDir dir;
    writeToolkitPictures(dir.path());
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> workerRead{false}, frameMade{false};
    hostToolStopPointHook = [&] {
        if (std::this_thread::get_id() != caller)
            workerRead = true;
        else if (workerRead)
            hostToolStopSignal.store(SIGINT);
    };
    pictureAllocationFailureHook = [&](int64_t bytes) {
        if (bytes == 24 * 16 * 3 * int64_t(sizeof(uint16_t))) frameMade = true;
        return false;
    };
    for (const char* name : {"ycbcr.tif", "f.png"}) {
        SCOPED_TRACE(name);
        workerRead = false;
        frameMade = false;
        RgbFrame frame;
        std::string error;
        EXPECT_FALSE(readImageFile(dir / name, frame, error));
        EXPECT_EQ(error, "stopped while reading the picture " + (dir / name).string());
        EXPECT_FALSE(frameMade) << "the frame was made after the stop";
        hostToolStopSignal.store(0);
    }
    hostToolStopPointHook = nullptr;
    pictureAllocationFailureHook = nullptr;
}

} // namespace
