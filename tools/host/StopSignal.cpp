#include "StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "HostThreads.h"
#include "HostTool.h"
#include "NewOutput.h"
#include "PictureFiles.h"
#include "SharedPreferences.h"
#include "plat/MessageBox.h"

namespace zhost {

namespace {

// Made readable, once and for good, by a stop; never drained, so a wait that starts after the stop
// returns at once too. Set before the handlers are installed, read-only afterwards.
int wakeReadEnd = -1;
int wakeWriteEnd = -1;

// The signals that ask for a stop, and which of them have our handler (all but a SIGHUP that was ignored
// when the program started). Set before the handlers are installed, read-only afterwards.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
bool stopSignalCaught[std::size(kStopSignals)] = {};

// Which of 0, 1 and 2 the program was started without. Set before any thread starts, read-only
// afterwards.
bool closedAtStart[3] = {};

// What a box shown after a stop ends the run with (setStopLineForBoxes).
std::mutex boxStopLock;
std::string boxStopLine;

// Held while a box is said, and for good once the run ends at once: no box of another thread comes
// after the run's last line.
std::mutex endLock;

// The end of endRunAtOnce, endLock held.
[[noreturn]] void endRunHoldingTheEnd(const std::string& line) {
    discardEveryNewOutput();
    std::fflush(nullptr);
    const std::string said = "zephra-host: " + line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(2, said.data(), said.size());
    std::_Exit(1);
}

// A pipe's whole capacity, which a read of a pipe gives at most.
constexpr std::size_t kInputBufferBytes = std::size_t(1) << 16;

// Sets hostToolStopSignal and wakes the waits; only calls that are safe in a signal handler.
void onStopSignal(int signal) {
    const int saved = errno;
    hostToolStopSignal.store(signal);
    // The next stop signal, whichever, ends the program without the clean-up.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        if (stopSignalCaught[i]) ::sigaction(kStopSignals[i], &fallback, nullptr);
    if (wakeWriteEnd >= 0) {
        // Non-blocking: a pipe already holding bytes is awake already.
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWriteEnd, &byte, 1);
    }
    errno = saved;
}

// Nothing to do: the write that met a pipe without a reader fails with EPIPE.
void onBrokenPipe(int) {}

} // namespace

bool openClosedStandardStreams(bool closed[3]) {
    for (int fd = 0; fd < 3; ++fd) {
        closed[fd] = ::fcntl(fd, F_GETFD) < 0 && errno == EBADF;
        closedAtStart[fd] = closed[fd];
        // A new descriptor takes the lowest free number: this one, those below it being open.
        if (closed[fd] && ::open("/dev/null", O_RDWR) < 0) return false;
    }
    return true;
}

bool standardStreamClosedAtStart(int fd) {
    return fd >= 0 && fd < 3 && closedAtStart[fd];
}

void installStopAwareBoxes() {
    plat::setMessageBoxPresenter([](const plat::BoxRequest& request) {
        std::unique_lock<std::mutex> saying(endLock);
        // A stop ends the run before the box is said, or after it: one read of the stop each time, so
        // that a box is never answered Cancel where a stop line was set.
        const auto endIfStopped = [&saying] {
            if (hostToolStopSignal.load() == 0) return false;
            std::string line;
            {
                std::lock_guard<std::mutex> guard(boxStopLock);
                line = boxStopLine;
            }
            if (!line.empty()) {
                saying.release();
                endRunHoldingTheEnd(line);
            }
            return true;
        };
        endIfStopped();
        std::fprintf(stderr, "[%s]\n%s\n", request.title.c_str(), request.text.c_str());
        std::fflush(stderr);
        return endIfStopped() ? plat::BoxAnswer::Cancel : request.defaultAnswer;
    });
}

void setStopLineForBoxes(std::string line) {
    std::lock_guard<std::mutex> guard(boxStopLock);
    boxStopLine = std::move(line);
}

void endRunAtOnce(const std::string& line) {
    endLock.lock();
    endRunHoldingTheEnd(line);
}

void installStopSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeReadEnd = ends[0];
        wakeWriteEnd = ends[1];
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // A second stop signal that comes while the handler runs waits for it, and then meets the default
    // action.
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    // The waits end through the pipe, not through an interrupted call: other calls (the module's file
    // reads and writes) keep restarting as they always did. The toolkit retries an interrupted open
    // whatever this flag says, so a file whose open would wait (a named pipe as a settings store) is
    // refused before the toolkit opens it.
    action.sa_flags = SA_RESTART;
    // A SIGHUP ignored when the program started stays ignored: that is what nohup asks for. (A shell
    // that starts a job in the background without job control leaves SIGINT and SIGQUIT ignored, not
    // as a request of its user: they stop the run all the same.)
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        struct sigaction current {};
        stopSignalCaught[i] = kStopSignals[i] != SIGHUP ||
                              (::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler != SIG_IGN);
    }
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
        if (stopSignalCaught[i]) ::sigaction(kStopSignals[i], &action, nullptr);
    // Caught rather than ignored: a handler, unlike SIG_IGN, is not handed down to the programs started
    // from here.
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = onBrokenPipe;
    sigemptyset(&brokenPipe.sa_mask);
    brokenPipe.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &brokenPipe, nullptr);
}

void endHostProcess(int status) {
    if (!toolkitWorkersOut() && !toolkitPoolBroken()) std::exit(status);
    SharedPreferences::keepAtExit();
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

StopAwareInput::StopAwareInput(int fd) : fd_(fd), buffer_(kInputBufferBytes) {}

std::streamsize StopAwareInput::readSome(char* to, std::size_t count) {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeReadEnd, POLLIN, 0}};
        const nfds_t watched = wakeReadEnd >= 0 ? 2 : 1;
        if (::poll(fds, watched, -1) < 0) {
            // A signal that landed on this thread: if it asked for a stop, the pipe says so.
            if (errno == EINTR) continue;
            return -1;
        }
        if (watched == 2 && fds[1].revents != 0) return 0;
        // Data, the end or an error: the read does not wait. A descriptor opened non-blocking (a named
        // pipe) may still have nothing for it.
        const ssize_t got = ::read(fd_, to, count);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return got;
    }
}

StopAwareInput::int_type StopAwareInput::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (error_ != 0) return traits_type::eof();
    const std::streamsize got = readSome(buffer_.data(), buffer_.size());
    if (got < 0) error_ = errno != 0 ? errno : EIO;
    if (got <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

int readErrorOf(const std::istream& in) {
    const auto* input = dynamic_cast<const StopAwareInput*>(in.rdbuf());
    return input ? input->error() : 0;
}

StopAwareOutput::StopAwareOutput(int fd) : fd_(fd) {
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(fd, &info) != 0) {
        // Not open for writing: the write fails at once with the system's reason, where poll() would
        // wait for room that never comes.
        way_ = Way::AtOnce;
        unwritable_ = true;
    } else if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) || (S_ISCHR(info.st_mode) && !::isatty(fd))) {
        way_ = Way::AtOnce;
    } else if (S_ISSOCK(info.st_mode)) {
        way_ = Way::Socket;
    } else if (S_ISFIFO(info.st_mode)) {
        // The pipe opened again is a description of our own, which can be non-blocking without changing
        // the one we were given (shared with every process that holds it).
        own_ = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (own_ >= 0) {
            way_ = Way::OwnPipe;
            // In pieces of a quarter of its capacity: the reader, woken at the end of a write, takes one
            // while the next goes in. A whole frame at once would fill the pipe before the reader
            // starts, and then the two would take turns.
            const int capacity = ::fcntl(fd, F_GETPIPE_SZ);
            piece_ = std::max<std::size_t>(PIPE_BUF, capacity > 0 ? std::size_t(capacity) / 4 : 0);
        }
    }
    if (way_ == Way::AtOnce || way_ == Way::Socket) piece_ = SSIZE_MAX;
    // Else a write of at most PIPE_BUF bytes to a descriptor that poll() calls writable finds room for
    // all of it.
}

StopAwareOutput::~StopAwareOutput() {
    if (own_ >= 0) ::close(own_);
}

bool StopAwareOutput::readerGone() const {
    if (unwritable_) return true;
    pollfd fds{fd_, 0, 0};
    return ::poll(&fds, 1, 0) == 1 && (fds.revents & (POLLERR | POLLHUP)) != 0;
}

bool readerGone(const std::ostream& out) {
    const auto* output = dynamic_cast<const StopAwareOutput*>(out.rdbuf());
    return output && output->readerGone();
}

bool StopAwareOutput::terminal() const {
    return ::isatty(fd_) == 1;
}

bool writesToTerminal(const std::ostream& out) {
    const auto* output = dynamic_cast<const StopAwareOutput*>(out.rdbuf());
    return output && output->terminal();
}

bool StopAwareOutput::waitForRoom() const {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeReadEnd, POLLIN, 0}};
        const nfds_t watched = wakeReadEnd >= 0 ? 2 : 1;
        if (::poll(fds, watched, -1) < 0) {
            if (errno == EINTR) continue;
            return true; // the write says what is wrong
        }
        // poll() reports every descriptor that is ready: after a stop, one with room still takes bytes.
        if (fds[0].revents != 0) return true;
        errno = EINTR;
        return false;
    }
}

std::streamsize StopAwareOutput::writeSome(const char* data, std::size_t count) const {
    count = std::min(count, piece_);
    if (way_ == Way::Socket) return ::send(fd_, data, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    return ::write(way_ == Way::OwnPipe ? own_ : fd_, data, count);
}

std::streamsize StopAwareOutput::xsputn(const char* data, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        // A write that could wait is made only once poll() found room; the others wait only when the
        // descriptor has none.
        if (way_ == Way::Polled && !waitForRoom()) break;
        const std::streamsize n = writeSome(data + done, std::size_t(count - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // No room now (also on a descriptor left non-blocking by whoever gave it to us): wait for some.
        if (n < 0 && errno == EAGAIN) {
            if (way_ != Way::Polled && !waitForRoom()) break;
            continue;
        }
        if (n == 0) errno = EIO;
        break;
    }
    return done;
}

StopAwareOutput::int_type StopAwareOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char byte = traits_type::to_char_type(c);
    return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

} // namespace zhost
