// zephra-host: the command-line host (see HostTool.h and README.md).
#include <QThread>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "HostThreads.h"
#include "HostTool.h"
#include "StopSignal.h"

namespace {

// The deepest calls of the main thread (a frame's noise measurement, the module's settings calls) take a
// few hundred kilobytes; this leaves them ample room.
constexpr std::size_t kMainThreadStack = 4 * 1024 * 1024;

// $ZEPHRA_MODULE, else the module beside this program, else the one of the build this program came from.
std::filesystem::path defaultModule() {
    if (const char* path = std::getenv("ZEPHRA_MODULE"); path && *path) return path;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path beside = self.parent_path() / "libZephraClarifier.so";
        if (std::filesystem::is_regular_file(beside, ec)) return beside;
    }
    return ZC_BUILT_MODULE_PATH;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything takes memory: the room a deep call on this thread needs, while there is some.
    zhost::reserveMainThreadStack(kMainThreadStack);
    // First of all: a standard stream that the program was started without reads and writes /dev/null,
    // so that no file of ours takes its place. A closed standard error discards the messages; a command
    // that would read or write a closed standard input or output as "-" fails.
    bool closed[3] = {};
    if (!zhost::openClosedStandardStreams(closed)) {
        const char message[] = "zephra-host: a standard stream is closed, and /dev/null cannot be opened\n";
        [[maybe_unused]] const ssize_t ignored = ::write(2, message, sizeof message - 1);
        return 1;
    }
    std::ios::sync_with_stdio(false);
    // The toolkit takes the first thread that touches it for its main thread, and the module's editor
    // must run there: pictures are decoded by the toolkit on worker threads, which must never come first.
    QThread::currentThread();
    // A thread the toolkit cannot start, or its fatal message, ends the run with its line and clean-up.
    zhost::installToolkitGuard();
    // The first Ctrl-C (or SIGTERM, SIGHUP, SIGQUIT) stops the run between frames and cleans up, even while
    // standard input waits for an idle producer or standard output for a consumer that paused; a second
    // one ends the program at once. A consumer that went away fails the writes to it.
    zhost::installStopSignals();
    zhost::installStopAwareBoxes();
    zhost::StopAwareInput standardInput(0);
    zhost::StopAwareOutput standardOutput(1), standardError(2);
    std::istream in(&standardInput);
    std::ostream out(&standardOutput), err(&standardError);
    const std::vector<std::string> args(argv + 1, argv + argc);
    zhost::ToolContext context{in, out, err, defaultModule(), ::isatty(2) == 1, closed[0], closed[1]};
    const int status = zhost::runHostTool(args, context);
    out.flush();
    err.flush();
    zhost::endHostProcess(status);
}
