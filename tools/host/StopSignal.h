// The stop that SIGINT and SIGTERM ask for, and standard streams that such a stop wakes.
//
// A signal lands on one thread of the process, whichever the kernel picks, and a read of standard input
// blocked on an idle pipe, or a write of standard output blocked on a full one, goes on waiting after it
// (a restarted system call; the standard library's file buffers also retry a call that a signal
// interrupts). The run's frame readers and writers are joined when it ends, so a call left waiting would
// keep the process alive after its stop until the other end of the pipe moved. The handler therefore
// also makes a pipe of ours readable, and the standard streams wait through poll() on it and on their
// own descriptor: every wait, on any thread, ends at the stop, and the command, seeing the stop, says so.
#pragma once

#include <cstddef>
#include <istream>
#include <streambuf>
#include <vector>

namespace zhost {

// Handlers for SIGINT and SIGTERM: the first of them stops the running command (hostToolStopSignal) and
// wakes the waits of every StopAwareInput and StopAwareOutput; the handler then leaves both signals, so
// that a second one of either ends the program at once. SIGPIPE is ignored: a consumer that went away
// makes a write fail (EPIPE), which the command reports, instead of ending the program.
void installStopSignals();

// A file descriptor (standard input, a named pipe) as a stream buffer whose reads end as at the stream's
// end once a stop was asked for, even while they wait for data that does not come. A read that fails
// ends the stream too, and error() keeps the system's code: readErrorOf() tells it from the end.
class StopAwareInput : public std::streambuf {
public:
    explicit StopAwareInput(int fd);
    // The errno of the read that failed; 0 when none did.
    int error() const { return error_; }

protected:
    int_type underflow() override;

private:
    // At most `count` bytes into `to`: how many, 0 at the end or on a stop, -1 on a read error.
    std::streamsize readSome(char* to, std::size_t count);

    int fd_;
    int error_ = 0;
    std::vector<char> buffer_;
};

// The errno of the read that failed on a stream that reads through a StopAwareInput; 0 for any other
// stream, or when no read failed.
int readErrorOf(const std::istream& in);

// A file descriptor (standard output, standard error) as an unbuffered stream buffer whose writes wait
// for room through poll(), so that a stop ends the wait. After a stop, what the descriptor takes without
// waiting still goes (the stop's own message on standard error), and a write that would wait fails.
class StopAwareOutput : public std::streambuf {
public:
    explicit StopAwareOutput(int fd);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    // Whether the descriptor has room (or an error that the write reports); false when a stop came
    // first.
    bool waitForRoom() const;

    int fd_;
    // Pipes, sockets and terminals take at most this much per write once poll() says they have room, so
    // that the write itself never waits; files take everything at once.
    std::size_t chunk_;
};

} // namespace zhost
