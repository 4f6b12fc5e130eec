// The stop that SIGINT and SIGTERM ask for, and a standard input that such a stop wakes.
//
// A signal lands on one thread of the process, whichever the kernel picks, and a read of standard input
// blocked on an idle pipe goes on waiting after it (a restarted system call; the standard library's file
// buffers also retry a read that a signal interrupts). The run's frame readers are joined when it ends,
// so a read left waiting would keep the process alive after its stop until the producer closed the pipe.
// The handler therefore also makes a pipe of ours readable, and standard input is read through poll() on
// it and on the input: every read that waits, on any thread, returns as at the stream's end, and the
// command, seeing the stop, says so.
#pragma once

#include <cstddef>
#include <streambuf>
#include <vector>

namespace zhost {

// Handlers for SIGINT and SIGTERM: the first of them stops the running command (hostToolStopSignal) and
// wakes the reads of every StopAwareInput; the handler then leaves that signal, so that a second one
// ends the program at once.
void installStopSignals();

// A file descriptor (standard input) as a stream buffer whose reads end as at the stream's end once
// a stop was asked for, even while they wait for data that does not come.
class StopAwareInput : public std::streambuf {
public:
    explicit StopAwareInput(int fd);

protected:
    int_type underflow() override;

private:
    // At most `count` bytes into `to`: how many, 0 at the end or on a stop, -1 on a read error.
    std::streamsize readSome(char* to, std::size_t count);

    int fd_;
    std::vector<char> buffer_;
};

} // namespace zhost
