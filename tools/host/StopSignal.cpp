#include "StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>

#include "HostTool.h"

namespace zhost {

namespace {

// Made readable, once and for good, by a stop; never drained, so a wait that starts after the stop
// returns at once too. Set before the handlers are installed, read-only afterwards.
int wakeReadEnd = -1;
int wakeWriteEnd = -1;

// A pipe's whole capacity, which a read of a pipe gives at most.
constexpr std::size_t kInputBufferBytes = std::size_t(1) << 16;

// Sets hostToolStopSignal and wakes the waits; only calls that are safe in a signal handler.
void onStopSignal(int signal) {
    const int saved = errno;
    hostToolStopSignal.store(signal);
    // The next SIGINT or SIGTERM, whichever, ends the program without the clean-up.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGINT, &fallback, nullptr);
    ::sigaction(SIGTERM, &fallback, nullptr);
    if (wakeWriteEnd >= 0) {
        // Non-blocking: a pipe already holding bytes is awake already.
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWriteEnd, &byte, 1);
    }
    errno = saved;
}

} // namespace

void installStopSignals() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        wakeReadEnd = ends[0];
        wakeWriteEnd = ends[1];
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // The waits end through the pipe, not through an interrupted call: other calls (the module's file
    // reads and writes) keep restarting as they always did.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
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

StopAwareOutput::StopAwareOutput(int fd) : fd_(fd), chunk_(PIPE_BUF) {
    // A write of at most PIPE_BUF bytes to a pipe that poll() calls writable finds room for all of it.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode))) chunk_ = SSIZE_MAX;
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

std::streamsize StopAwareOutput::xsputn(const char* data, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        if (!waitForRoom()) break;
        const std::size_t size = std::min(std::size_t(count - done), chunk_);
        const ssize_t n = ::write(fd_, data + done, size);
        if (n > 0) {
            done += n;
            continue;
        }
        // A descriptor left non-blocking by whoever gave it to us has no room after all: wait again.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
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
