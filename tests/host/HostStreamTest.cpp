// The command-line host's streams: the frame window's edges (its frame limit, the frames a render may
// ask for, the frames it hands back for reuse, read failures behind frames still on their way), the
// frames a clip cut short still gives, the stop that a signal asks for while standard input is open
// and idle, readers that go away or come late, and standard streams the program starts without. The
// program runs as a child process (the module reads its settings once per process), on pipes of the
// test's.
#include <gtest/gtest.h>

#include <QImage>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClipFrames.h"
#include "FlatPatchProfile.h"
#include "HostTool.h"
#include "RgbFrame.h"
#include "StopSignal.h"
#include "Y4M.h"
#include "profile/NoiseProfile.h"

extern char** environ;

using namespace zhost;
namespace fs = std::filesystem;

namespace {

// ---- The frame window ----

// A place a thread stops at until the test lets it go; the test can wait until a thread got there. A
// hold given up (by a hang guard) lets every wait at it go, and never holds again.
class HoldPoint {
public:
    void stopHere() {
        std::unique_lock<std::mutex> guard(lock_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(guard, [&] { return released_; });
    }
    // False when the hold was given up before a thread got there.
    [[nodiscard]] bool waitUntilReached() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return reached_ || givenUp_; });
        return reached_;
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    void giveUp() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = givenUp_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool reached_ = false, released_ = false, givenUp_ = false;
};

// Calls onHang if not disarmed within a minute: a guard against a hang only (the tests wait for events),
// so that a fault that would leave a test waiting fails it instead of stalling the suite.
class HangGuard {
public:
    explicit HangGuard(std::function<void()> onHang)
        : thread_([this, onHang = std::move(onHang)] {
              std::unique_lock<std::mutex> guard(lock_);
              if (!changed_.wait_for(guard, std::chrono::seconds(60), [&] { return disarmed_; })) {
                  fired_ = true;
                  onHang();
              }
          }) {}
    ~HangGuard() { disarm(); }
    void disarm() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            disarmed_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool fired() const { return fired_; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool disarmed_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

// Lets a held thread go however the test ends, before the window that waits for it goes.
struct ReleaseAtExit {
    HoldPoint& hold;
    ~ReleaseAtExit() { hold.release(); }
};

// The stop a window polls, as a test drives it: the test sets and clears it to end one wait, and a hang
// guard that fires sets it for good, so that no wait after it can last (the test's clear() no longer
// takes it back).
class TestStop {
public:
    void set() {
        int idle = 0;
        flag_.compare_exchange_strong(idle, 1);
    }
    void clear() {
        int set = 1;
        flag_.compare_exchange_strong(set, 0);
    }
    void setForGood() { flag_.store(2); }
    const std::atomic<int>* flag() const { return &flag_; }

private:
    std::atomic<int> flag_{0};
};

// A hang guard over a window test: firing, it stops the window for good and gives up the test's hold,
// so that every wait of the test ends and the test fails.
class WindowGuard {
public:
    explicit WindowGuard(HoldPoint& hold) : hold_(hold) {}
    ~WindowGuard() {
        guard_.disarm();
        EXPECT_FALSE(guard_.fired()) << "the window went on waiting";
    }
    TestStop stop;

private:
    HoldPoint& hold_;
    HangGuard guard_{[this] {
        stop.setForGood();
        hold_.giveUp();
    }};
};

constexpr uint8_t frameValue(int32_t index) {
    return uint8_t(10 + 7 * index);
}

// 8 x 8 frames, each of one value (frameValue); the frames in `bad` cannot be read, and the read of
// `holdAt` stops at `hold` first.
struct ScriptedFrames : FrameSequence {
    struct Script {
        int32_t frames = 0;
        bool streamed = true;
        bool concurrent = false;
        std::vector<int32_t> bad = {};
        int32_t holdAt = -1;
    };
    explicit ScriptedFrames(Script s) : script(std::move(s)) {
        width_ = 8;
        height_ = 8;
        if (!script.streamed) frameCount_ = script.frames;
    }
    std::string frameStem(int32_t index) const override { return std::to_string(index); }
    bool streamed() const override { return script.streamed; }
    bool atEnd() const override { return ended; }
    bool concurrentReads() const override { return script.concurrent; }
    bool read(int32_t index, RgbFrame& frame, std::string& error) override {
        if (index == script.holdAt) hold.stopHere();
        if (std::find(script.bad.begin(), script.bad.end(), index) != script.bad.end()) {
            error = "frame " + std::to_string(index + 1) + " is bad";
            return false;
        }
        if (index >= script.frames) {
            ended = true;
            return false;
        }
        frame.resize(width_, height_);
        std::fill(frame.samples.begin(), frame.samples.end(), widen8(frameValue(index)));
        return true;
    }

    Script script;
    HoldPoint hold;
    std::atomic<bool> ended{false};
};

} // namespace

namespace zhost {
void PrintTo(FrameWindow::Wait wait, std::ostream* out) {
    static const char* const names[] = {"Ready", "End", "Failed", "Stopped"};
    *out << names[int(wait)];
}
} // namespace zhost

namespace {

// The frames a window serves, one advance() after another, until it ends or fails.
struct Served {
    int32_t frames = 0;
    FrameWindow::Wait last = FrameWindow::Wait::Ready;
};
Served serveAll(FrameWindow& window, int32_t from = 0) {
    Served s{.frames = from};
    while ((s.last = window.advance(s.frames)) == FrameWindow::Wait::Ready) ++s.frames;
    return s;
}

// A window over scripted frames, started, whose hang guard stops it for good; the held read is let go
// however the test ends.
struct GuardedWindow {
    GuardedWindow(ScriptedFrames::Script script, FrameWindow::Shape shape)
        : frames(std::move(script)), window(frames, PixelFormat::Bgra8, shape, hang.stop.flag()) {
        window.start();
    }
    ScriptedFrames frames;
    WindowGuard hang{frames.hold};
    FrameWindow window;
    ReleaseAtExit letGo{frames.hold};
};

TEST(StreamWindow, AClipAtTheFrameLimitPlaysWholeAndOneFrameMoreFailsAtTheLimit) {
    // A frame renders once the frame after it is read (ahead 1): past a limit of 4, frame 4 is the first
    // that cannot be had, and frame 3, which needs it, the first render that fails.
    struct Case {
        bool streamed;
        int32_t frames, limit;
        int32_t served;
        bool fails;
    };
    const Case cases[] = {{true, 4, 4, 4, false},  {true, 5, 4, 3, true},  {true, 4, 5, 4, false},
                          {false, 4, 4, 4, false}, {false, 5, 4, 3, true}, {false, 4, 5, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE((c.streamed ? "stream of " : "file of ") + std::to_string(c.frames) + " frames, limit " +
                     std::to_string(c.limit));
        ScriptedFrames frames({.frames = c.frames, .streamed = c.streamed});
        FrameWindow window(frames, PixelFormat::Bgra8, {.frameLimit = c.limit});
        window.start();
        const Served s = serveAll(window);
        EXPECT_EQ(s.frames, c.served);
        EXPECT_EQ(s.last, c.fails ? FrameWindow::Wait::Failed : FrameWindow::Wait::End);
        EXPECT_EQ(window.error(), c.fails
                                      ? "the clip is longer than 4 frames, the most the host's clip times "
                                        "can hold at its frame rate"
                                      : "");
    }
}

// A YUV4MPEG2 stream of `frames` 4:2:0 frames of random samples, of a size whose frames go out to a pipe
// as they are written (larger than an output stream's buffer).
constexpr const char* kStreamHeader = "YUV4MPEG2 W96 H96 F25:1 Ip C420jpeg";
std::string randomStream(int32_t frames, uint32_t seed) {
    Y4MHeader header;
    std::string error;
    EXPECT_TRUE(parseY4MHeader(kStreamHeader, header, error)) << error;
    std::ostringstream out;
    writeY4MHeader(out, header);
    std::mt19937 random(seed);
    std::vector<uint8_t> planes(std::size_t(header.frameBytes()));
    for (int32_t f = 0; f < frames; ++f) {
        for (uint8_t& v : planes) v = uint8_t(96 + random() % 64);
        writeY4MFrame(out, header, planes);
    }
    return out.str();
}
constexpr std::size_t kStreamFrameBytes = 6 + 96 * 96 + 2 * 48 * 48;
const std::size_t kStreamHeaderBytes = std::strlen(kStreamHeader) + 1;

TEST(StreamWindow, FramesOptionKeepsThatManyFramesOfEveryKindOfInput) {
    // --frames N keeps N frames of a clip of N or more (one more, exactly N), and the whole of a shorter
    // one, from every kind of input.
    const std::string folder = testing::TempDir() + "zc-hoststream-frames-" + std::to_string(::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder + "/frames");
    constexpr int32_t kFrames = 3;
    const std::string stream = randomStream(kFrames, 1);
    {
        std::ofstream(folder + "/clip.y4m", std::ios::binary) << stream;
        RgbFrame frame;
        frame.resize(8, 8);
        std::string error;
        for (int32_t i = 0; i < kFrames; ++i)
            ASSERT_TRUE(writeImageFile(folder + "/frames/" + std::to_string(i) + ".png", frame, error))
                << error;
    }
    for (const std::string& input : {std::string("-"), folder + "/clip.y4m", folder + "/frames"}) {
        for (const int32_t maxFrames : {kFrames - 1, kFrames, kFrames + 1}) {
            SCOPED_TRACE(input + ", --frames " + std::to_string(maxFrames));
            std::istringstream in(stream);
            std::string error;
            const auto sequence = openFrameSequence(input, in, maxFrames, error);
            ASSERT_TRUE(sequence) << error;
            FrameWindow window(*sequence, PixelFormat::Bgra8, {});
            window.start();
            const Served s = serveAll(window);
            EXPECT_EQ(s.frames, std::min(maxFrames, kFrames));
            EXPECT_EQ(s.last, FrameWindow::Wait::End) << window.error();
        }
    }
    fs::remove_all(folder);
}

TEST(StreamWindow, ARenderMayAskForTheLastFrameTheWindowReadsAndOneMoreFailsAtOnce) {
    GuardedWindow w({.frames = 20, .holdAt = 6}, {.behind = 1, .ahead = 2, .prefetch = 1});
    auto& [frames, hang, window, letGo] = w;
    ASSERT_EQ(window.advance(3), FrameWindow::Wait::Ready);
    ASSERT_TRUE(frames.hold.waitUntilReached());
    FrameBuffer into(8, 8, PixelFormat::Bgra8);
    // Frame 6 (3 + ahead + prefetch) is read for this window: asked for while on its way, it is waited
    // for (here the stop ends the wait: a fault would be said at once), and it comes.
    hang.stop.set();
    EXPECT_FALSE(window.render(6, 0, into));
    EXPECT_EQ(window.fault(), "");
    hang.stop.clear();
    frames.hold.release();
    EXPECT_TRUE(window.render(6, 0, into));
    EXPECT_EQ(into.row(0)[0], frameValue(6));
    // Frame 7 is never read for it: asked for, it fails as the module's fault, at once (a render that
    // waited for it instead would give up at the stop without a word).
    hang.stop.set();
    EXPECT_FALSE(window.render(7, 0, into));
    EXPECT_EQ(window.fault(), "internal error: the filter module asked for frame 8 while the host keeps "
                              "frames 3 to 7 around frame 4 (the temporal radius's window)");
}

// A window whose renders stop in their copy of a frame at `copy` until the test lets them go.
class HeldCopyWindow : public FrameWindow {
public:
    HeldCopyWindow(HoldPoint& copy, FrameSequence& sequence, Shape shape, const std::atomic<int>* stop)
        : FrameWindow(sequence, PixelFormat::Bgra8, shape, stop), copy_(copy) {}

protected:
    void copyFrame(const FrameBuffer& frame, FrameBuffer& into) override {
        copy_.stopHere();
        FrameWindow::copyFrame(frame, into);
    }

private:
    HoldPoint& copy_;
};

TEST(StreamWindow, AFrameARenderStillCopiesIsNotReusedForTheNextRead) {
    ScriptedFrames frames({.frames = 6});
    HoldPoint copy;
    WindowGuard hang(copy);
    HeldCopyWindow window(copy, frames, {.behind = 0, .ahead = 1, .prefetch = 0}, hang.stop.flag());
    ReleaseAtExit letGo{copy};
    window.start();
    ASSERT_EQ(window.advance(0), FrameWindow::Wait::Ready);
    FrameBuffer into(8, 8, PixelFormat::Bgra8);
    bool rendered = false;
    std::jthread render([&] { rendered = window.render(0, 0, into); });
    ASSERT_TRUE(copy.waitUntilReached());
    // Frame 0 leaves the window while the render copies it, and the reader reads frame 2 (advance
    // returns once it is in): into a buffer of its own, not the one being copied.
    const FrameWindow::Wait next = window.advance(1);
    copy.release();
    render.join();
    EXPECT_EQ(next, FrameWindow::Wait::Ready);
    EXPECT_TRUE(rendered);
    EXPECT_EQ(into.row(0)[0], frameValue(0));
    EXPECT_EQ(into.row(7)[28], frameValue(0));
}

TEST(StreamWindow, AFrameReadAheadOfOneOnItsWayStaysUntilTheFramesBeforeItAreIn) {
    // Three readers: frame 0's read is held while the others read frames 1 to 3, and the caller moves
    // the window on to frame 2 before frame 0 is in. Frame 1, read once, must not leave with it.
    GuardedWindow w({.frames = 12, .concurrent = true, .holdAt = 0},
                    {.behind = 0, .ahead = 1, .prefetch = 2, .readers = 3});
    auto& [frames, hang, window, letGo] = w;
    ASSERT_TRUE(frames.hold.waitUntilReached());
    FrameBuffer into(8, 8, PixelFormat::Bgra8);
    for (int32_t i = 1; i <= 3; ++i) ASSERT_TRUE(window.render(i, 0, into)) << "frame " << i; // they are in
    hang.stop.set();
    EXPECT_EQ(window.advance(2), FrameWindow::Wait::Stopped); // frame 0 is still on its way
    hang.stop.clear();
    frames.hold.release();
    ASSERT_EQ(window.advance(2), FrameWindow::Wait::Ready);
    for (int32_t i = 2; i <= 3; ++i) {
        ASSERT_TRUE(window.render(i, 0, into)) << "frame " << i;
        EXPECT_EQ(into.row(0)[0], frameValue(i));
    }
    const Served rest = serveAll(window, 3);
    EXPECT_EQ(rest.frames, 12);
    EXPECT_EQ(rest.last, FrameWindow::Wait::End) << window.error();
}

TEST(StreamWindow, AFailedReadWaitsForTheFramesBeforeItThatOtherReadersBring) {
    // Three readers: frame 5 is bad but its read is held while frame 6, also bad, fails first.
    GuardedWindow w({.frames = 12, .streamed = false, .concurrent = true, .bad = {5, 6}, .holdAt = 5},
                    {.behind = 0, .ahead = 2, .prefetch = 4, .readers = 3});
    auto& [frames, hang, window, letGo] = w;
    ASSERT_TRUE(frames.hold.waitUntilReached());
    // A render of frame 6 returns once its failure is known.
    FrameBuffer into(8, 8, PixelFormat::Bgra8);
    EXPECT_FALSE(window.render(6, 0, into));
    EXPECT_EQ(window.advance(2), FrameWindow::Wait::Ready); // frames 0 to 4 come, whichever reader took them
    // Frame 3 needs frame 5, still on its way: no failure yet; the stop ends the wait.
    hang.stop.set();
    EXPECT_EQ(window.advance(3), FrameWindow::Wait::Stopped);
    hang.stop.clear();
    frames.hold.release();
    // Frame 5 could not be had after all: it is the failure reported, whichever came first.
    EXPECT_EQ(window.advance(3), FrameWindow::Wait::Failed);
    EXPECT_EQ(window.error(), "frame 6 is bad");
}

// ---- The program ----

// What a child gets beside pipes of the test's for its three streams.
struct ChildStreams {
    int input = -1;               // standard input from this descriptor (a folder, a socket) instead
    int output = -1;              // standard output likewise (a file, a pipe, a socket: read by the test)
    int error = -1;               // standard error likewise (one not open for writing)
    int third = -1;               // handed to the child as its descriptor 3 (/dev/fd/3)
    int outputPipeBytes = 0;      // the capacity of the standard output's pipe, when not the default
    bool outputGone = false;      // the reader of standard output went away before the child wrote
    bool errorGone = false;       // the same for standard error
    std::vector<int> closed = {}; // standard streams (0, 1, 2) that the child starts without
};

// zephra-host in a child process on pipes of the test's: standard input gets `input` and, when
// keepInputOpen, stays open after it as an idle producer keeps it; standard output and error are read
// as they come (sendInput() sends more later). A child still running after a minute is killed
// (HangGuard). The child starts with the signals' default actions, whatever the test program set.
class ToolChild {
public:
    ToolChild(const std::vector<std::string>& args, const fs::path& cache, const std::string& input,
              bool keepInputOpen, const ChildStreams& streams = {}) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes";
            return;
        }
        if (streams.outputPipeBytes > 0 && ::fcntl(out[1], F_SETPIPE_SZ, streams.outputPipeBytes) < 0)
            ADD_FAILURE() << "cannot size the output pipe: " << std::strerror(errno);
        std::vector<std::string> argv = {ZC_HOST_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"XDG_CACHE_HOME=" + cache.string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0 && std::strncmp(*e, "VA4DA_64_PATH=", 14) != 0)
                env.emplace_back(*e);
        std::vector<char*> argp, envp;
        for (std::string& a : argv) argp.push_back(a.data());
        for (std::string& e : env) envp.push_back(e.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const int sources[3] = {streams.input >= 0 ? streams.input : in[0],
                                streams.output >= 0 ? streams.output : out[1],
                                streams.error >= 0 ? streams.error : err[1]};
        for (int fd = 0; fd < 3; ++fd)
            if (std::find(streams.closed.begin(), streams.closed.end(), fd) != streams.closed.end())
                posix_spawn_file_actions_addclose(&actions, fd);
            else
                posix_spawn_file_actions_adddup2(&actions, sources[fd], fd);
        // Above 3, so that the copy to 3 is a real one, which the child keeps.
        const int third = streams.third >= 0 ? ::fcntl(streams.third, F_DUPFD_CLOEXEC, 10) : -1;
        if (third >= 0) posix_spawn_file_actions_adddup2(&actions, third, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, ZC_HOST_TOOL_PATH, &actions, &attributes, argp.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        for (int fd : {in[0], out[1], err[1], third})
            if (fd >= 0) ::close(fd);
        outRead_ = out[0];
        errRead_ = err[0];
        for (auto [gone, fd] : {std::pair{streams.outputGone || streams.output >= 0, &outRead_},
                                {streams.errorGone, &errRead_}})
            if (gone) {
                ::close(*fd);
                *fd = -1;
            }
        if (pid_ <= 0) {
            ADD_FAILURE() << "cannot start " << ZC_HOST_TOOL_PATH;
            ::close(in[1]);
            return;
        }
        watchdog_ = std::make_unique<HangGuard>([pid = pid_] { ::kill(pid, SIGKILL); });
        if (streams.input >= 0) {
            ::close(in[1]);
            return;
        }
        feed(in[1], input, keepInputOpen);
    }
    ~ToolChild() {
        if (!reaped_) {
            if (pid_ > 0) ::kill(pid_, SIGKILL);
            finish();
        }
    }
    pid_t pid() const { return pid_; }

    // Reads the child's output until `ready` holds (true) or both streams end (false); `alsoWatch`, when
    // given, is a descriptor whose events `ready` reads.
    bool readUntil(const std::function<bool()>& ready, int alsoWatch = -1) {
        while (!ready()) {
            const int outRead = outputHeld_ ? -1 : outRead_;
            pollfd fds[3] = {{outRead, POLLIN, 0}, {errRead_, POLLIN, 0}, {alsoWatch, POLLIN, 0}};
            if (outRead < 0 && errRead_ < 0) return false;
            if (::poll(fds, 3, -1) < 0 && errno != EINTR) return false;
            take(fds[0], outRead_, out);
            take(fds[1], errRead_, err);
        }
        return true;
    }
    // From here on standard output is not read until the child has ended: a consumer that paused.
    void holdOutput() { outputHeld_ = true; }
    // Closes the read end of standard error: a reader that went away while the child runs.
    void dropError() {
        if (errRead_ >= 0) ::close(errRead_);
        errRead_ = -1;
    }
    // Sends `more` on the standard input that the constructor kept open, then closes it.
    void sendInput(const std::string& more) {
        if (feeder_.joinable()) feeder_.join();
        const int fd = inputWrite_.exchange(-1);
        if (fd >= 0) feed(fd, more, false);
    }
    // Reads both streams to their end and reaps the child: its exit status, or 128 + its signal.
    int finish() {
        readUntil([] { return false; });
        reaped_ = true;
        if (pid_ <= 0) return -1;
        if (feeder_.joinable()) feeder_.join();
        siginfo_t info{};
        // Waited for but not reaped yet: the watchdog can never signal another process of that number.
        ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT);
        watchdog_->disarm();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        if (inputWrite_ >= 0) ::close(inputWrite_);
        outputHeld_ = false;
        readUntil([] { return false; });
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool watchdogFired() const { return watchdog_ && watchdog_->fired(); }

    std::string out, err;

private:
    // Writes `bytes` to `fd` on a thread of its own, SIGPIPE held off, so that a child gone early fails
    // the write, not the test; then keeps `fd` open for later, or closes it.
    void feed(int fd, const std::string& bytes, bool keepOpen) {
        feeder_ = std::thread([this, fd, bytes, keepOpen] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += std::size_t(n);
            }
            if (keepOpen)
                inputWrite_ = fd;
            else
                ::close(fd);
        });
    }
    static void take(const pollfd& polled, int& fd, std::string& into) {
        if (fd < 0 || polled.revents == 0) return;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, std::size_t(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }

    pid_t pid_ = -1;
    int outRead_ = -1, errRead_ = -1;
    bool outputHeld_ = false;
    std::atomic<int> inputWrite_{-1};
    std::thread feeder_;
    std::unique_ptr<HangGuard> watchdog_;
    bool reaped_ = false;
};

class StreamRun : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zc-hoststream-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        NoiseProfile p;
        makeFlatPatchProfile(10.0, p);
        ASSERT_EQ(NoiseProfile::saveToFile(p, folder / "flat.dnp", true), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::vector<std::string> denoise(const std::string& output, int32_t radius) const {
        return {"denoise",
                "-",
                output,
                "--radius",
                std::to_string(radius),
                "--threads",
                "2",
                "--profile",
                (folder / "flat.dnp").string(),
                "--settings",
                (folder / "settings").string()};
    }

    fs::path folder;
};

// The frames of a YUV4MPEG2 stream's bytes; empty with a failure when they are not whole frames.
std::vector<std::string> framesOf(const std::string& stream) {
    std::vector<std::string> frames;
    EXPECT_EQ(stream.compare(0, kStreamHeaderBytes, std::string(kStreamHeader) + "\n"), 0);
    for (std::size_t at = kStreamHeaderBytes; at < stream.size(); at += kStreamFrameBytes)
        frames.push_back(stream.substr(at, kStreamFrameBytes));
    EXPECT_TRUE(frames.empty() || frames.back().size() == kStreamFrameBytes) << "a frame is cut short";
    return frames;
}

// Whether an event that an inotify descriptor reports names a file whose name starts with `prefix`.
bool namedInEvent(int watch, const std::string& prefix) {
    alignas(inotify_event) char events[4096];
    bool made = false;
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && std::string(event->name).rfind(prefix, 0) == 0) made = true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    return made;
}

TEST_F(StreamRun, OneSignalEndsARunWhoseInputIsOpenAndIdle) {
    // A producer that sends some frames, then nothing, and keeps the pipe open. With three frames at
    // radius 1, frame 0 renders (it needs frames 0 to 2) and frame 1 waits for frame 3, the reader
    // blocked in its read; with none, the run waits for its first frame, read before the module's set-up.
    // A named pipe that nobody opens for writing is opened without waiting for a writer, and the run
    // waits for one in its read of the header.
    enum class Signalled { OnceFrame0IsOut, OnceTheRunBegan, OnceTheOutputIsOpen, OnceTheInputIsOpen };
    struct Case {
        int signal;
        int32_t frames;
        std::string output;
        Signalled when;
        std::string message;
        bool fromNamedPipe = false;
    };
    const std::string file = (folder / "out.y4m").string();
    const fs::path namedPipe = folder / "in.y4m";
    ASSERT_EQ(::mkfifo(namedPipe.c_str(), 0600), 0);
    const Case cases[] = {
        {SIGINT, 3, "-", Signalled::OnceFrame0IsOut,
         "stopped after writing 1 frame to the standard output (what was written stays there)"},
        {SIGTERM, 3, file, Signalled::OnceTheRunBegan, "stopped: nothing was written under " + file},
        {SIGINT, 0, file, Signalled::OnceTheOutputIsOpen, "stopped: nothing was written under " + file},
        {SIGHUP, 3, file, Signalled::OnceTheRunBegan, "stopped: nothing was written under " + file},
        {SIGQUIT, 0, file, Signalled::OnceTheOutputIsOpen, "stopped: nothing was written under " + file},
        {SIGINT, 0, file, Signalled::OnceTheInputIsOpen, "stopped: nothing was written", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + std::to_string(c.frames) + " frames" +
                     (c.fromNamedPipe ? " from a named pipe without a writer" : "") + " to " + c.output);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_OPEN), 0);
        std::vector<std::string> args = denoise(c.output, 1);
        if (c.fromNamedPipe) args[1] = namedPipe.string();
        ToolChild child(args, folder / "cache", randomStream(c.frames, 2), true);
        const bool ready = child.readUntil(
            [&] {
                switch (c.when) {
                case Signalled::OnceFrame0IsOut:
                    return child.out.size() >= kStreamHeaderBytes + kStreamFrameBytes;
                case Signalled::OnceTheRunBegan:
                    return child.err.find("Filtering the frames") != std::string::npos;
                case Signalled::OnceTheOutputIsOpen:
                    return namedInEvent(watch, ".out.y4m.partial");
                default:
                    return namedInEvent(watch, namedPipe.filename().string());
                }
            },
            watch);
        ::close(watch);
        ASSERT_TRUE(ready) << child.err;
        ::kill(child.pid(), c.signal);
        const int status = child.finish();
        EXPECT_FALSE(child.watchdogFired()) << "the stop did not end the run: " << child.err;
        EXPECT_EQ(status, 1) << child.err;
        EXPECT_NE(child.err.find("zephra-host: " + c.message + "\n"), std::string::npos) << child.err;
        if (c.output == "-") {
            EXPECT_EQ(framesOf(child.out).size(), 1u);
        }
        EXPECT_FALSE(fs::exists(file));
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }
}

TEST_F(StreamRun, AStreamCutShortGivesEveryFrameThatCanBeRenderedThenItsError) {
    // Ten frames, the last cut short: nine are whole. Frame i renders once frames through i + radius + 1
    // are read (the next frame's window is fetched while it is filtered), so 9 - radius - 1 frames
    // render, as they would in the whole stream, and then the cut frame fails the run; the same bytes
    // in a .y4m file give the same.
    const std::string whole = randomStream(10, 3);
    const std::string cut = whole.substr(0, whole.size() - 100);
    const std::string file = (folder / "cut.y4m").string();
    std::ofstream(file, std::ios::binary) << cut;
    struct Case {
        int32_t radius, frames;
        bool fromFile;
    };
    for (const Case c : {Case{1, 7, false}, Case{3, 5, false}, Case{1, 7, true}}) {
        SCOPED_TRACE("radius " + std::to_string(c.radius) + (c.fromFile ? ", from a file" : ""));
        ToolChild all(denoise("-", c.radius), folder / "cache", whole, false);
        ASSERT_EQ(all.finish(), 0) << all.err;
        std::vector<std::string> args = denoise("-", c.radius);
        if (c.fromFile) args[1] = file;
        ToolChild part(args, folder / "cache", c.fromFile ? "" : cut, false);
        EXPECT_EQ(part.finish(), 1);
        EXPECT_NE(
            part.err.find("zephra-host: " + (c.fromFile ? file : "the standard input") +
                          ": frame 10 is truncated (" + std::to_string(kStreamFrameBytes - 6 - 100) + " of " +
                          std::to_string(kStreamFrameBytes - 6) + " bytes); the first " +
                          std::to_string(c.frames) +
                          " frames, all that could be filtered without it, went to the standard output\n"),
            std::string::npos)
            << part.err;
        const std::vector<std::string> expected = framesOf(all.out), got = framesOf(part.out);
        ASSERT_EQ(expected.size(), 10u);
        ASSERT_EQ(got.size(), std::size_t(c.frames));
        for (int32_t i = 0; i < c.frames; ++i) EXPECT_TRUE(got[i] == expected[i]) << "frame " << i;
    }
    // The editor, whose frames are asked in any order, refuses the file before its window opens.
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ToolChild edit({"edit", file, "--profile", (folder / "flat.dnp").string(), "--settings",
                    (folder / "settings").string()},
                   folder / "cache", "", false);
    EXPECT_EQ(edit.finish(), 1) << edit.err;
    EXPECT_FALSE(edit.watchdogFired()) << "the editor opened";
    EXPECT_NE(edit.err.find("zephra-host: " + file + ": frame 10 is truncated"), std::string::npos)
        << edit.err;
}

TEST_F(StreamRun, OneSignalEndsARunWhoseOutputIsStalled) {
    // A consumer that takes the stream's header and the first bytes of frame 0, then pauses, on a pipe of
    // one page: the writer waits inside frame 0 (whole frames are three pages), the renders behind it.
    ToolChild child(denoise("-", 1), folder / "cache", randomStream(3, 4), false, {.outputPipeBytes = 4096});
    ASSERT_TRUE(child.readUntil([&] { return child.out.size() > kStreamHeaderBytes; })) << child.err;
    child.holdOutput();
    ::kill(child.pid(), SIGTERM);
    const int status = child.finish();
    EXPECT_FALSE(child.watchdogFired()) << "the stop did not end the run: " << child.err;
    EXPECT_EQ(status, 1) << child.err;
    EXPECT_NE(child.err.find("zephra-host: stopped after writing 0 frames to the standard output (what was "
                             "written stays there)\n"),
              std::string::npos)
        << child.err;
    EXPECT_LT(child.out.size(), kStreamHeaderBytes + kStreamFrameBytes);
}

TEST_F(StreamRun, OneSignalEndsAnEditWhoseModuleAsksAgainForMemory) {
    // edit keeps the module's box about missing memory, which asks again for as long as it is answered,
    // on whichever thread wanted the memory: the main one at the module's start, a render's threads, the
    // render the editor opens on while the main thread waits for it. One SIGTERM ends the run all the
    // same, with the line of the stop at that point, and nothing of the run is left.
    const fs::path clip = folder / "clip.y4m";
    std::ofstream(clip, std::ios::binary) << randomStream(10, 5);
    const fs::path file = folder / "clip.zcs";
    // The module's start; the first render; the render the editor opens on.
    for (const char* from : {"1", "80", "160"}) {
        SCOPED_TRACE(std::string("memory refused from block ") + from);
        ::setenv("ZC_REFUSE_MEMORY_FROM", from, 1);
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ToolChild child({"edit", clip.string(), "--module", ZC_REFUSING_MODULE_PATH, "--profile",
                         (folder / "flat.dnp").string(), "--settings", (folder / "settings").string(),
                         "--clip-settings", file.string()},
                        folder / "cache", "", false);
        ::unsetenv("ZC_REFUSE_MEMORY_FROM");
        ASSERT_TRUE(child.readUntil([&] { return child.err.find("free memory block") != std::string::npos; }))
            << child.err;
        ::kill(child.pid(), SIGTERM);
        const int status = child.finish();
        EXPECT_FALSE(child.watchdogFired()) << "the stop did not end the run: " << child.err;
        EXPECT_EQ(status, 1) << child.err;
        const bool opening = child.err.find("Opening the editor") != std::string::npos;
        const std::string said = opening ? "the editor was closed as by Cancel; nothing was written to " +
                                               file.string()
                                         : "the editor was not opened";
        const std::size_t last = child.err.rfind("zephra-host: ");
        ASSERT_NE(last, std::string::npos) << child.err;
        EXPECT_EQ(child.err.substr(last), "zephra-host: stopped: " + said + "\n") << child.err;
        EXPECT_EQ(opening, std::string(from) == "160") << child.err;
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_TRUE(entry.path().extension() != ".zcs" &&
                        entry.path().filename().string().find(".partial") == std::string::npos)
                << entry.path();
    }
}

TEST_F(StreamRun, AConsumerThatWentAwayFailsTheRunAndLeavesNothing) {
    // The reader of standard output, or of standard error, closed its end before the run wrote to it;
    // or the reader of standard error closed it once frame 0 was out, while the run waited for frame 3
    // (frame 1 needs it at radius 1), and nothing is written there between frames. That one is
    // noticed before the next frame: frame 1, rendered then, may still go out, and no frame after it.
    // A standard error not open for writing is one without a reader; profile agrees with denoise.
    const std::string file = (folder / "out.y4m").string();
    const int readOnly = ::open((folder / "log").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(readOnly, 0);
    struct Case {
        std::string output;
        ChildStreams streams;
        std::string message; // empty: there is nowhere to say it
        bool errorGoesMidRun = false;
        bool profile = false; // profile - -o OUTPUT instead of denoise - OUTPUT
    };
    const Case cases[] = {
        {"-", {.outputGone = true}, "zephra-host: cannot write to the standard output: Broken pipe\n"},
        {file, {.errorGone = true}, ""},
        {"-", {}, "", true},
        {file, {.error = readOnly}, ""},
        {file, {.errorGone = true}, "", false, true},
        {file, {.error = readOnly}, "", false, true},
    };
    const std::string stream = randomStream(8, 5);
    const std::string firstFrames = stream.substr(0, kStreamHeaderBytes + 3 * kStreamFrameBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile ? "profile, " : "denoise, ") +
                     (c.streams.outputGone   ? "standard output"
                      : c.errorGoesMidRun    ? "standard error, mid-run"
                      : c.streams.error >= 0 ? "standard error not open for writing"
                                             : "standard error"));
        const std::vector<std::string> args =
            c.profile ? std::vector<std::string>{"profile", "-", "-o", c.output} : denoise(c.output, 1);
        ToolChild child(args, folder / "cache", firstFrames, c.errorGoesMidRun, c.streams);
        if (c.errorGoesMidRun) {
            ASSERT_TRUE(child.readUntil([&] {
                return child.out.size() >= kStreamHeaderBytes + kStreamFrameBytes;
            })) << child.err;
            child.dropError();
            child.sendInput(stream.substr(firstFrames.size()));
        }
        EXPECT_EQ(child.finish(), 1) << child.err;
        if (!c.message.empty()) {
            EXPECT_NE(child.err.find(c.message), std::string::npos) << child.err;
        }
        if (c.errorGoesMidRun) {
            EXPECT_LE(framesOf(child.out).size(), 2u);
        }
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_TRUE(entry.path().filename().string().find(".partial") == std::string::npos &&
                        entry.path() != file)
                << entry.path();
    }
    ::close(readOnly);
}

// Whether the process's main thread sleeps in poll() now: /proc/PID/wchan names where a sleeping thread
// waits; where the kernel hides those names, /proc/PID/syscall gives the number of the call it is in.
bool sleepsInPoll(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream wchan(proc + "/wchan");
    std::string where;
    std::getline(wchan, where);
    if (where.find("poll") != std::string::npos) return true;
    long call = -1;
    std::ifstream(proc + "/syscall") >> call;
#ifdef SYS_poll
    if (call == SYS_poll) return true;
#endif
    return call == SYS_ppoll;
}

// Whether the child ended (not reaped: its number stays its own).
bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

TEST_F(StreamRun, ANamedPipeOutputIsWaitedForUntilItsReaderComesOrAStop) {
    // A named pipe as OUTPUT that no one reads yet: the run waits for a reader, trying again between
    // sleeps in poll(), and a stop ends the wait. The whole clip waits on standard input, so that nothing
    // else the run does before its first frame sleeps there: once the run is seen in that sleep, a reader
    // opens the pipe and gets what a run into a file writes, or one signal comes.
    const std::string stream = randomStream(3, 8);
    const fs::path file = folder / "file.y4m", fifo = folder / "out.y4m";
    ToolChild fileRun(denoise(file.string(), 1), folder / "cache", stream, false);
    ASSERT_EQ(fileRun.finish(), 0) << fileRun.err;
    std::string written;
    {
        std::ifstream in(file, std::ios::binary);
        written.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool readerComes : {true, false}) {
        SCOPED_TRACE(readerComes ? "a reader comes" : "a signal comes");
        // Pipes with room for all of it: neither the test nor the run waits for the other.
        int input[2];
        ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
        ASSERT_GE(::fcntl(input[1], F_SETPIPE_SZ, int(stream.size())), int(stream.size()));
        ASSERT_EQ(::write(input[1], stream.data(), stream.size()), ssize_t(stream.size()));
        ::close(input[1]);
        ToolChild child(denoise(fifo.string(), 1), folder / "cache", "", false, {.input = input[0]});
        ::close(input[0]);
        bool waiting = false;
        while (!(waiting = sleepsInPoll(child.pid())) && !ended(child.pid())) ::poll(nullptr, 0, 1);
        if (!waiting) {
            child.finish();
            FAIL() << "the run never waited in a sleep: " << child.err;
        }
        int status = 0;
        if (readerComes) {
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0) << std::strerror(errno);
            ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, int(written.size())), int(written.size()));
            status = child.finish();
            std::string got;
            char buffer[65536];
            for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
                got.append(buffer, std::size_t(n));
            ::close(reader);
            EXPECT_EQ(status, 0) << child.err;
            EXPECT_TRUE(got == written) << got.size() << " bytes came, the file run wrote " << written.size();
        } else {
            ::kill(child.pid(), SIGINT);
            status = child.finish();
            EXPECT_EQ(status, 1) << child.err;
            EXPECT_NE(child.err.find("zephra-host: stopped: nothing was written\n"), std::string::npos)
                << child.err;
        }
        EXPECT_FALSE(child.watchdogFired()) << "the run did not end: " << child.err;
        EXPECT_TRUE(fs::is_fifo(fifo));
    }
}

TEST_F(StreamRun, ASettingsFileThatIsNoFileIsRefusedByNameBeforeTheOutputIsMade) {
    // A named pipe where a settings store (the shared preferences of our slots, a slot's store, the store
    // of a folder given by --settings) or a copy the module is given would be opened would hold the open
    // until a writer came: the run ends at once with its name and the command that removes it, before the
    // module loads and before anything is made under the output's name (denoise) or beside the clip
    // settings file (edit). So does a link at a store, which the toolkit would read and replace its target through: never followed.
    // Each case has a cache folder of its own: the run takes its slot-0.
    const fs::path input = folder / "clip.y4m";
    std::ofstream(input, std::ios::binary) << randomStream(3, 9);
    const fs::path out = folder / "out.y4m", settings = folder / "settings", linked = folder / "kept.ini";
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    struct Case {
        std::string command;
        bool ownFolder;   // --settings, else a slot under the cache folder
        std::string file; // in the settings folder, or under the cache's zephra-host folder
        std::string message;
        bool link = false; // a link to a regular file, else a named pipe
    };
    const Case cases[] = {
        {"denoise", false, "Preferences.ini", "the settings store"},
        {"denoise", false, "slot-0/Settings.ini", "the settings store"},
        {"denoise", true, "Settings.ini", "the settings store"},
        {"denoise", true, "preset.nfp", "the preset's copy"},
        {"edit", false, "Preferences.ini", "the settings store"},
        {"denoise", false, "Preferences.ini", "the settings store", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " with " + c.file + (c.link ? " a link" : " a named pipe"));
        const fs::path cache = folder / ("cache-" + std::to_string(index++));
        const fs::path file = (c.ownFolder ? settings : cache / "zephra-host") / c.file;
        fs::remove_all(settings);
        fs::remove(out);
        fs::create_directories(file.parent_path());
        const std::string kept = "[General]\nZephraHostTestKey=kept\n";
        if (c.link) {
            std::ofstream(linked) << kept;
            fs::create_symlink(linked, file);
        } else {
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        std::vector<std::string> args = {c.command, input.string()};
        if (c.command == "denoise") args.push_back(out.string());
        args.insert(args.end(), {"--profile", (folder / "flat.dnp").string()});
        if (c.ownFolder) args.insert(args.end(), {"--settings", settings.string()});
        ToolChild child(args, cache, "", false);
        const int status = child.finish();
        EXPECT_FALSE(child.watchdogFired()) << "the run did not end: " << child.err;
        EXPECT_EQ(status, 1) << child.err;
        EXPECT_EQ(child.err, "zephra-host: cannot use " + c.message + " " + file.string() +
                                 (c.link ? ": a link, which is never followed in a settings folder (run rm " +
                                               file.string() + ", which removes the link alone)\n"
                                         : ": a named pipe, not a file (run rm " + file.string() + ")\n"));
        if (c.link) {
            EXPECT_TRUE(fs::is_symlink(file));
            std::ifstream target(linked);
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(target)), {}), kept);
        } else {
            EXPECT_TRUE(fs::is_fifo(file));
        }
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(folder / "clip.y4m.zcs"));
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }
}

TEST_F(StreamRun, AClosedStandardStreamNeitherHangsTheRunNorCutsItsStream) {
    // A standard stream that the program starts without is /dev/null to it, never a file of the run's: a
    // closed standard error takes the messages and the run completes (also with standard output closed
    // when OUTPUT is a file), and standard input or output that the command would read or write as "-"
    // fails it at once. The producer keeps its pipe open after the clip, so a run that goes on to read it
    // waits. The clip is longer than two reads of a pipe, so that its reads go on after the first message.
    constexpr std::size_t kFrames = 12;
    const std::string stream = randomStream(kFrames, 8);
    const std::string file = (folder / "out.y4m").string();
    struct Case {
        std::vector<int> closed;
        std::string output;
        std::string message;  // empty: the run succeeds
        bool profile = false; // profile INPUT -o OUTPUT instead of denoise INPUT OUTPUT
        std::string input = "-";
    };
    // A name of a standard stream (/dev/stdout, /dev/stdin) is that stream, closed as "-" is, never the
    // /dev/null that stands in for it. Standard error is never an output, closed or not.
    std::vector<Case> cases = {
        {{1, 2}, file, ""},
        {{2}, "-", ""},
        {{0}, file, "the standard input is closed"},
        {{1}, "-", "the standard output is closed"},
        {{0}, file, "the standard input is closed", true},
        {{1}, "/dev/stdout", "the standard output is closed"},
        {{1}, "/dev/stdout", "the standard output is closed", true},
        {{0}, file, "the standard input is closed", false, "/dev/stdin"},
        {{2}, "/dev/stderr", "the standard error is closed"},
        {{2}, "/dev/stderr", "the standard error is closed", true},
    };
    // A descriptor the program was not given is closed to it, whatever the program itself holds under
    // that number (the clip it reads from a file, among others): every descriptor the program opens is
    // close-on-exec, and that tells them apart. Those this process would hand down are the user's.
    const std::string clip = (folder / "in.y4m").string();
    std::ofstream(clip, std::ios::binary) << stream;
    for (int fd = 4; fd <= 9; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) continue;
        const std::string name = "/dev/fd/" + std::to_string(fd);
        cases.push_back({{},
                         name,
                         "cannot write " + name + ": the descriptor " + std::to_string(fd) + " is closed",
                         false,
                         clip});
    }
    std::string written; // what the first case wrote to the file
    for (const Case& c : cases) {
        std::string closed;
        for (int fd : c.closed) closed += " " + std::to_string(fd);
        SCOPED_TRACE("closed:" + closed + (c.profile ? ", profile of " : ", from ") + c.input + " to " +
                     c.output);
        const bool succeeds = c.message.empty();
        std::vector<std::string> args =
            c.profile ? std::vector<std::string>{"profile", "-", "-o", c.output} : denoise(c.output, 1);
        args[1] = c.input;
        ToolChild child(args, folder / "cache", stream, !succeeds, {.closed = c.closed});
        const int status = child.finish();
        EXPECT_FALSE(child.watchdogFired()) << "the run did not end: " << child.err;
        if (succeeds) {
            EXPECT_EQ(status, 0);
            if (c.output == file) {
                std::ifstream in(file, std::ios::binary);
                written.assign(std::istreambuf_iterator<char>(in), {});
                EXPECT_EQ(framesOf(written).size(), kFrames);
            } else {
                EXPECT_EQ(framesOf(child.out).size(), kFrames);
                EXPECT_TRUE(child.out == written) << "the frames differ from those written to the file";
            }
        } else {
            EXPECT_EQ(status, 1);
            // Without standard error, the status is the only message.
            if (std::find(c.closed.begin(), c.closed.end(), 2) != c.closed.end()) {
                EXPECT_EQ(child.err, "");
            } else {
                EXPECT_NE(child.err.find("zephra-host: " + c.message + "\n"), std::string::npos) << child.err;
            }
            EXPECT_FALSE(fs::exists(file));
        }
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
        fs::remove(file);
    }
}

TEST_F(StreamRun, StandardOutputOnTheStandardErrorsFileOrPipeIsRefusedAndOnASocketWritten) {
    // Standard output and standard error on one file or one pipe (`> out 2>&1`, `2>&1 | encoder`) would
    // carry the messages inside the frames or the profile: OUTPUT - is refused as a bad command line, and
    // only the refusal reaches them. One socket on both (a connection handed over as inetd does), /dev/null
    // on both, standard error on /dev/null with OUTPUT /dev/null, and one socket as standard input and
    // output (denoise - -) take the frames.
    enum class Joined { File, Pipe, Socket, DevNull, ErrorOnDevNull, InputAndOutputSocket };
    struct Case {
        const char* name;
        Joined joined;
        bool profile; // profile - -o - instead of denoise - -
        int status;
    };
    const Case cases[] = {
        {"one file", Joined::File, false, 2},
        {"one pipe", Joined::Pipe, false, 2},
        {"one pipe", Joined::Pipe, true, 2},
        {"one socket", Joined::Socket, false, 0},
        {"/dev/null", Joined::DevNull, false, 0},
        {"standard error on /dev/null, OUTPUT /dev/null", Joined::ErrorOnDevNull, false, 0},
        {"one socket as standard input and output", Joined::InputAndOutputSocket, false, 0},
    };
    const std::string stream = randomStream(3, 10);
    const fs::path file = folder / "joined";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.profile ? "profile, " : "denoise, ") + c.name);
        int ends[2] = {-1, -1}; // the test's end, the child's
        if (c.joined == Joined::File)
            ends[1] = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        else if (c.joined == Joined::Pipe)
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        else if (c.joined == Joined::Socket || c.joined == Joined::InputAndOutputSocket)
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        else
            ends[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(ends[1], 0) << std::strerror(errno);
        ChildStreams streams;
        if (c.joined == Joined::InputAndOutputSocket) streams.input = ends[1];
        if (c.joined != Joined::ErrorOnDevNull) streams.output = ends[1];
        if (c.joined != Joined::InputAndOutputSocket) streams.error = ends[1];
        const std::vector<std::string> args =
            c.profile ? std::vector<std::string>{"profile", "-", "-o", "-"}
                      : denoise(c.joined == Joined::ErrorOnDevNull ? "/dev/null" : "-", 1);
        ToolChild child(args, folder / "cache", stream, false, streams);
        ::close(ends[1]);
        // What reaches the test's end, on a thread of its own so that neither side waits for the other:
        // the clip first where the socket is standard input too, its sending half shut after it.
        std::string got;
        std::thread reader;
        if (ends[0] >= 0)
            reader = std::thread([&, fd = ends[0]] {
                if (c.joined == Joined::InputAndOutputSocket) {
                    for (std::size_t at = 0; at < stream.size();) {
                        const ssize_t n = ::send(fd, stream.data() + at, stream.size() - at, MSG_NOSIGNAL);
                        if (n <= 0) break;
                        at += std::size_t(n);
                    }
                    ::shutdown(fd, SHUT_WR);
                }
                char buffer[65536];
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    got.append(buffer, std::size_t(n));
            });
        const int status = child.finish();
        if (reader.joinable()) reader.join();
        if (ends[0] >= 0) ::close(ends[0]);
        EXPECT_FALSE(child.watchdogFired()) << "the run did not end";
        EXPECT_EQ(status, c.status) << child.err << got.substr(0, 500);
        if (c.joined == Joined::File) {
            std::ifstream in(file, std::ios::binary);
            got.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (c.status == 2) {
            EXPECT_EQ(got.rfind(std::string("zephra-host: the standard output and the standard error are the "
                                            "same ") +
                                    (c.joined == Joined::File ? "file" : "pipe") +
                                    ": the messages would be mixed into the output; send the standard error "
                                    "elsewhere (2> FILE)\n",
                                0),
                      0u)
                << got;
            // Text only: no frame, no profile.
            EXPECT_EQ(got.find("FRAME\n"), std::string::npos);
            EXPECT_EQ(got.find('\0'), std::string::npos);
        } else if (c.joined == Joined::Socket) {
            // The messages and the frames, one after another.
            EXPECT_NE(got.find("Wrote 3 frames to the standard output\n"), std::string::npos) << got;
            EXPECT_NE(got.find(std::string(kStreamHeader) + "\n"), std::string::npos);
            EXPECT_GE(got.size(), kStreamHeaderBytes + 3 * kStreamFrameBytes);
        } else if (c.joined == Joined::InputAndOutputSocket) {
            EXPECT_EQ(framesOf(got).size(), 3u);
        }
    }
}

// A TCP connection on the loopback interface: `server` is the accepted end.
struct LoopbackConnection {
    LoopbackConnection() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || client < 0 || ::bind(listener, (sockaddr*)&address, size) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, (sockaddr*)&address, &size) != 0 ||
            ::connect(client, (sockaddr*)&address, size) != 0)
            ADD_FAILURE() << "no loopback connection: " << std::strerror(errno);
        else
            server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (listener >= 0) ::close(listener);
    }
    ~LoopbackConnection() {
        for (int fd : {client, server})
            if (fd >= 0) ::close(fd);
    }
    // Ends the connection with a reset instead of its orderly end.
    void reset() {
        const linger abort{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(client);
        client = -1;
    }
    int client = -1, server = -1;
};

TEST_F(StreamRun, AReadErrorOnStandardInputIsAnErrorNeverTheStreamsEnd) {
    // Standard input that is a folder.
    {
        const int input = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        ToolChild child(denoise("-", 1), folder / "cache", "", false, {.input = input});
        ::close(input);
        EXPECT_EQ(child.finish(), 1);
        EXPECT_NE(child.err.find("zephra-host: the standard input: cannot be read: Is a directory\n"),
                  std::string::npos)
            << child.err;
    }
    // A connection reset after three frames, once frame 0 (which needs frames 0 to 2) went out: frame 1
    // needs frame 3, which cannot be read.
    LoopbackConnection connection;
    const std::string stream = randomStream(3, 6);
    ASSERT_EQ(::write(connection.client, stream.data(), stream.size()), ssize_t(stream.size()));
    ToolChild child(denoise("-", 1), folder / "cache", "", false, {.input = connection.server});
    ASSERT_TRUE(child.readUntil([&] { return child.out.size() >= kStreamHeaderBytes + kStreamFrameBytes; }))
        << child.err;
    connection.reset();
    EXPECT_EQ(child.finish(), 1) << child.err;
    EXPECT_NE(child.err.find("zephra-host: the standard input: frame 4 cannot be read: Connection reset by "
                             "peer; the first 1 frame, all that could be filtered without it, went to the "
                             "standard output\n"),
              std::string::npos)
        << child.err;
    EXPECT_EQ(framesOf(child.out).size(), 1u);
}

TEST_F(StreamRun, AnInputThatIsNoFileIsReadAsAStream) {
    // A named pipe and /dev/fd/3 give what the same bytes in a file give. Their producer writes four
    // frames at once (they fit in a pipe), or three, and keeps its end open until frame 0 is out; then it
    // closes it, or stays idle.
    const std::string stream = randomStream(4, 7);
    const fs::path file = folder / "clip.y4m", fifo = folder / "in.y4m";
    std::ofstream(file, std::ios::binary) << stream;
    std::vector<std::string> args = denoise("-", 1);
    args[1] = file.string();
    ToolChild fromFile(args, folder / "cache", "", false);
    ASSERT_EQ(fromFile.finish(), 0) << fromFile.err;
    ASSERT_EQ(framesOf(fromFile.out).size(), 4u);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        bool named;
        bool idle;
    };
    for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.named ? "a named pipe" : "/dev/fd/3") + (c.idle ? ", idle" : ""));
        // The named pipe is opened here for reading too, never read, so that its write end opens at once.
        int ends[2] = {-1, -1};
        if (c.named) {
            ends[0] = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ends[1] = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        } else {
            ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        }
        ASSERT_GE(ends[0], 0);
        ASSERT_GE(ends[1], 0);
        const std::string sent =
            c.idle ? stream.substr(0, kStreamHeaderBytes + 3 * kStreamFrameBytes) : stream;
        ASSERT_EQ(::write(ends[1], sent.data(), sent.size()), ssize_t(sent.size()));
        args[1] = c.named ? fifo.string() : "/dev/fd/3";
        ToolChild child(args, folder / "cache", "", false, {.third = c.named ? -1 : ends[0]});
        ASSERT_TRUE(child.readUntil([&] {
            return child.out.size() >= kStreamHeaderBytes + kStreamFrameBytes;
        })) << child.err;
        if (c.idle) {
            ::kill(child.pid(), SIGINT);
        } else {
            ::close(ends[1]);
            ends[1] = -1;
        }
        const int status = child.finish();
        EXPECT_FALSE(child.watchdogFired()) << "the run did not end: " << child.err;
        if (c.idle) {
            EXPECT_EQ(status, 1) << child.err;
            EXPECT_NE(child.err.find("zephra-host: stopped after writing 1 frame to the standard output"),
                      std::string::npos)
                << child.err;
        } else {
            EXPECT_EQ(status, 0) << child.err;
            EXPECT_TRUE(child.out == fromFile.out) << child.err;
        }
        for (int fd : ends)
            if (fd >= 0) ::close(fd);
    }
}

// The stop signals' default actions in a death test's child, whatever the test program was started with,
// and no core file from SIGQUIT's.
TEST_F(StreamRun, PicturesDecodedOnTheToolkitsWorkersLeaveItsMainThreadToTheModule) {
    // The toolkit takes the first thread that touches it for its main thread, where the module's
    // application and editor must live; a folder of PNG frames is decoded by the toolkit on worker
    // threads, before the module starts it.
    const fs::path frames = folder / "frames";
    fs::create_directory(frames);
    QImage picture(64, 48, QImage::Format_RGB888);
    std::mt19937 random(5);
    for (int i = 0; i < 3; ++i) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < 3 * picture.width(); ++x) picture.scanLine(y)[x] = uchar(random() & 0xFF);
        ASSERT_TRUE(
            picture.save(QString::fromStdString((frames / ("f" + std::to_string(i) + ".png")).string())));
    }
    std::vector<std::string> args = denoise((folder / "out").string(), 1);
    args[1] = frames.string();
    ToolChild child(args, folder / "cache", "", false);
    ASSERT_EQ(child.finish(), 0) << child.err;
    EXPECT_EQ(child.err.find("main() thread"), std::string::npos) << child.err;
    EXPECT_TRUE(fs::exists(folder / "out" / "f2.png"));
}

void defaultStopSignals() {
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
}

TEST(StopSignals, ASecondSignalOfEitherKindEndsTheProgramAtOnce) {
    // The first stops the command and wakes its waits; the second, whichever, meets the default action.
    const std::pair<int, int> cases[] = {
        {SIGINT, SIGINT},   {SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGTERM, SIGINT},  {SIGHUP, SIGHUP},
        {SIGQUIT, SIGQUIT}, {SIGHUP, SIGINT},   {SIGTERM, SIGHUP}, {SIGQUIT, SIGTERM}, {SIGINT, SIGQUIT}};
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(std::string(strsignal(first)) + ", then " + strsignal(second));
        EXPECT_EXIT(
            {
                defaultStopSignals();
                installStopSignals();
                ::raise(first);
                if (hostToolStopSignal.load() != first) std::_Exit(2);
                ::raise(second);
                std::_Exit(0);
            },
            testing::KilledBySignal(second), "");
    }
}

TEST(StopSignals, AHangupIgnoredWhenTheProgramStartsStaysIgnored) {
    // As nohup leaves it: neither a stop, nor the end of the program after one. SIGQUIT, which a shell
    // leaves ignored in the jobs it starts in the background, stops the run all the same.
    EXPECT_EXIT(
        {
            defaultStopSignals();
            ::signal(SIGHUP, SIG_IGN);
            ::signal(SIGQUIT, SIG_IGN);
            installStopSignals();
            ::raise(SIGHUP);
            if (hostToolStopSignal.load() != 0) std::_Exit(2);
            ::raise(SIGQUIT);
            if (hostToolStopSignal.load() != SIGQUIT) std::_Exit(3);
            ::raise(SIGHUP);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// Whether a shell that sends itself SIGPIPE ends by it, as it does when the signal is not ignored.
bool sigpipeEndsAStartedProgram() {
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("kill -PIPE $$"),
                    nullptr};
    pid_t shell = -1;
    int status = 0;
    if (::posix_spawn(&shell, "/bin/sh", nullptr, nullptr, argv, environ) != 0 ||
        ::waitpid(shell, &status, 0) != shell)
        return false;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
}

TEST(StopSignals, AClosedPipeFailsTheWriteAndProgramsStartedLaterMeetItsDefaultAction) {
    // SIGPIPE is caught, not ignored: an ignored signal would stay ignored in the programs the process
    // starts (the editor's links), which then would not end when their reader went away.
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, SIG_DFL);
            installStopSignals();
            int ends[2];
            if (::pipe(ends) != 0) std::_Exit(2);
            ::close(ends[0]);
            if (::write(ends[1], "x", 1) != -1 || errno != EPIPE) std::_Exit(3);
            std::_Exit(sigpipeEndsAStartedProgram() ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(StopAwareOutputs, ADescriptorNotOpenForWritingFailsAtOnce) {
    // The read end of a pipe as standard output (1<&0 on a pipe): poll() would never find room on it, so
    // the write is made at once and fails with the system's reason. The alarm ends a write that waits.
    EXPECT_EXIT(
        {
            int ends[2];
            if (::pipe(ends) != 0) std::_Exit(2);
            ::alarm(60);
            StopAwareOutput out(ends[0]);
            errno = 0;
            const bool failed = out.sputn("x", 1) == 0 && errno == EBADF;
            std::_Exit(failed ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
