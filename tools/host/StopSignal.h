// The stop that SIGINT, SIGTERM, SIGHUP and SIGQUIT ask for, and standard streams that such a stop wakes.
//
// A signal lands on one thread of the process, whichever the kernel picks, and a read of standard input
// blocked on an idle pipe, or a write of standard output blocked on a full one, goes on waiting after it
// (a restarted system call; the standard library's file buffers also retry a call that a signal
// interrupts). The run's frame readers and writers are joined when it ends, so a call left waiting would
// keep the process alive after its stop until the other end of the pipe moved. The handler therefore
// also makes a pipe of ours readable, and the standard streams wait through poll() on it and on their
// own descriptor: every wait, on any thread, ends at the stop, and the command, seeing the stop, says so.
#pragma once

#include <chrono>
#include <climits>
#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace zhost {

// How long a wait for another thread lasts before it looks for the stop again: a signal handler, which
// cannot notify, only sets the flag.
inline constexpr std::chrono::milliseconds kStopPoll{50};

// Gives each of the standard streams (0, 1, 2) that the program was started without /dev/null, before
// anything else opens a file: otherwise the first files opened (the stop's pipe, an output) would take
// their numbers, and what is written to the stream would go there. closed[fd] tells which were closed.
// False when /dev/null cannot be opened.
bool openClosedStandardStreams(bool closed[3]);

// Whether standard stream fd (0, 1, 2) was closed when the program started (openClosedStandardStreams
// put /dev/null there); false for any other descriptor, and before that call.
bool standardStreamClosedAtStart(int fd);

// Handlers for SIGINT, SIGTERM, SIGHUP (a closed terminal) and SIGQUIT: the first of them stops the
// running command (hostToolStopSignal) and wakes the waits of every StopAwareInput and StopAwareOutput;
// the handler then leaves all four, so that a second one of any ends the program at once. A SIGHUP that
// was ignored when the program started (nohup) stays ignored. SIGPIPE is caught and does nothing: a
// consumer that went away makes a write fail (EPIPE), which the command reports, instead of ending the
// program, and the programs this one starts begin with its default action (an ignored signal would stay
// ignored in them).
void installStopSignals();

// The message boxes of the process, the engine's (the profile command measures here) and the loaded
// module's alike (plat/MessageBox.h): written to standard error, as without a presenter, but once a stop
// was asked for no box is answered as before. While a stop line is set (setStopLineForBoxes), the box
// ends the run with it (endRunAtOnce); otherwise it is answered Cancel. The allocator asks again every
// 100 ms while its box about missing memory answers Ok: a render of edit's that waits for memory that
// does not come ends at the first stop with edit's line, and a measurement with the fatal stop's status.
void installStopAwareBoxes();

// The line that a box shown after a stop ends the run with (after "zephra-host: "); empty for none.
// edit sets it for as long as it runs: a box that asks again for ever can hold any of its threads, the
// main one too, where nothing else would see the stop.
void setStopLineForBoxes(std::string line);

// Ends the run at once, from any thread, where the command cannot be returned to: every new output of
// the process removed (discardEveryNewOutput), "zephra-host: " + line said, status 1, and none of the
// exit's clean-up, which could wait for the thread that cannot come back. No box of another thread comes
// after the line.
[[noreturn]] void endRunAtOnce(const std::string& line);

// Ends the process with `status`, as returning from main does, unless a toolkit reader's thread that a
// stop left behind is still out (toolkitWorkersOut), or the toolkit's pool lost a thread that the system
// refused (toolkitPoolBroken, which its end would wait for): then it may be inside the toolkit (its plug-ins,
// its thread pool, their locks), which the exit's destructors take down under it. The process then keeps
// what the exit keeps (the shared preferences), flushes the standard streams, and ends without the
// destructors.
[[noreturn]] void endHostProcess(int status);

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
// The descriptor stays the caller's, open for as long as the buffer is used.
class StopAwareOutput : public std::streambuf {
public:
    explicit StopAwareOutput(int fd);
    ~StopAwareOutput() override;
    StopAwareOutput(const StopAwareOutput&) = delete;
    StopAwareOutput& operator=(const StopAwareOutput&) = delete;

    // Whether the descriptor's reader went away (a pipe whose read end closed, a hung-up terminal), or it
    // was never open for writing: the next write fails. Asks without waiting and without writing.
    bool readerGone() const;
    // Whether the descriptor is a terminal.
    bool terminal() const;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;

private:
    // How a write of the descriptor is made without waiting.
    enum class Way {
        AtOnce,  // files, block devices, character devices other than terminals, and descriptors not open
                 // for writing (the write fails at once): everything at once
        OwnPipe, // a pipe, through a non-blocking descriptor of our own (own_): waits only when it is full
        Socket,  // send() without waiting
        Polled,  // terminals and the rest: at most PIPE_BUF bytes once poll() says there is room
    };

    // Whether the descriptor has room (or an error that the write reports); false when a stop came
    // first.
    bool waitForRoom() const;
    // One write of at most `count` bytes: how many went, or -1 with errno (EAGAIN: no room now).
    std::streamsize writeSome(const char* data, std::size_t count) const;

    int fd_;
    int own_ = -1;
    bool unwritable_ = false; // not open for writing
    Way way_ = Way::Polled;
    std::size_t piece_ = PIPE_BUF; // the most one write takes
};

// Whether a stream writes through a StopAwareOutput whose reader went away; false for any other stream.
bool readerGone(const std::ostream& out);

// Whether a stream writes through a StopAwareOutput to a terminal; false for any other stream.
bool writesToTerminal(const std::ostream& out);

} // namespace zhost
