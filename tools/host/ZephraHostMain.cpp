// zephra-host: the command-line host (see HostTool.h and README.md).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "HostTool.h"
#include "StopSignal.h"

namespace {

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
    std::ios::sync_with_stdio(false);
    // The first Ctrl-C (or SIGTERM) stops the run between frames and cleans up, even while standard input
    // waits for an idle producer; a second one ends the program at once.
    zhost::installStopSignals();
    zhost::StopAwareInput standardInput(0);
    std::istream in(&standardInput);
    const std::vector<std::string> args(argv + 1, argv + argc);
    zhost::ToolContext context{in, std::cout, std::cerr, defaultModule(), ::isatty(2) == 1};
    const int status = zhost::runHostTool(args, context);
    std::cout.flush();
    return status;
}
