#include "StopSignal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "HostTool.h"

namespace zhost {

namespace {

// Made readable, once and for good, by a stop; never drained, so a read that starts after the stop
// returns at once too. Set before the handlers are installed, read-only afterwards.
int wakeReadEnd = -1;
int wakeWriteEnd = -1;

// A pipe's whole capacity, which a read of a pipe gives at most.
constexpr std::size_t kInputBufferBytes = std::size_t(1) << 16;

// Sets hostToolStopSignal and wakes the waiting reads; only calls that are safe in a signal handler.
void onStopSignal(int signal) {
    const int saved = errno;
    hostToolStopSignal.store(signal);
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
    // The waiting reads wake through the pipe, not through an interrupted call: other calls (the module's
    // file reads, the output's writes) keep restarting as they always did. The handler goes with its
    // first signal: a second one ends the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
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
        // Data, the end or an error: the read does not wait (nor does it on an input left non-blocking).
        return ::read(fd_, to, count);
    }
}

StopAwareInput::int_type StopAwareInput::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::streamsize got = readSome(buffer_.data(), buffer_.size());
    if (got <= 0) return traits_type::eof();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

} // namespace zhost
