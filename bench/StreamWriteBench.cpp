// Writing 1080p 4:2:0 frames (1920 x 1080 x 3 / 2 bytes each) through the stop-aware output that the
// command-line host writes its standard output with, against a plain write loop: to a pipe that a
// thread empties as fast as it can, and to /dev/null. The argument picks the descriptor: 0 the pipe,
// 1 /dev/null.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ostream>
#include <thread>
#include <vector>

#include "StopSignal.h"

namespace {

constexpr std::size_t kFrameBytes = 1920 * 1080 * 3 / 2;

// The write end of a pipe whose read end a thread drains until the write end closes, or /dev/null.
class Destination {
public:
    explicit Destination(bool pipe) {
        if (!pipe) {
            fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            return;
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        fd_ = ends[1];
        drainer_ = std::thread([readEnd = ends[0]] {
            std::vector<char> buffer(std::size_t(1) << 16);
            while (::read(readEnd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(readEnd);
        });
    }
    ~Destination() {
        if (fd_ >= 0) ::close(fd_);
        if (drainer_.joinable()) drainer_.join();
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::thread drainer_;
};

bool plainWrite(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

void BM_StopAwareOutput(benchmark::State& state) {
    // The program's own set-up: its waits watch the stop's pipe too.
    zhost::installStopSignals();
    Destination destination(state.range(0) == 0);
    zhost::StopAwareOutput buffer(destination.fd());
    std::ostream out(&buffer);
    const std::vector<char> frame(kFrameBytes, 'x');
    for (auto _ : state)
        if (!out.write(frame.data(), std::streamsize(frame.size()))) state.SkipWithError("write failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_StopAwareOutput)->ArgName("devnull")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PlainWrite(benchmark::State& state) {
    Destination destination(state.range(0) == 0);
    const std::vector<char> frame(kFrameBytes, 'x');
    for (auto _ : state)
        if (!plainWrite(destination.fd(), frame.data(), frame.size())) state.SkipWithError("write failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_PlainWrite)->ArgName("devnull")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
