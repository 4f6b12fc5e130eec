/*
 * Helpers the image tests use to run outside tools and move files. toolPath finds an executable
 * under /usr/bin and records a test failure when it is missing. run forks and execs that tool,
 * pipes its standard output back to the parent, reads it to the end, and then waits for the exit
 * status. ScratchDir makes a unique temporary folder and removes it, with its contents, when it
 * goes out of scope.
 */
#include "ExternalTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testtools {

namespace fs = std::filesystem;

fs::path toolPath(const std::string& name) {
    const fs::path path = fs::path("/usr/bin") / name;
    if (::access(path.c_str(), X_OK) != 0) {
        ADD_FAILURE() << name << " is not installed (the test set-up installs it)";
        return {};
    }
    return path;
}

int run(const std::string& tool, const std::vector<std::string>& arguments, std::string* output) {
    const fs::path path = toolPath(tool);
    if (path.empty()) return -1;
    std::vector<std::string> argv{path.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    // execv needs non-const char pointers, so these point into argv's strings, which must stay
    // unchanged until the exec.
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    // In the child, the pipe's write end becomes stdout and stderr goes to /dev/null. Exit code
    // 127 means execv failed.
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    // End of file comes only once every write end is closed, which is why the parent closed its
    // copy first.
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    // The wait comes after the pipe is drained, so a child with more output than the pipe holds
    // does not block forever.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output) *output = std::move(text);
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> readFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "zc-imageio-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern now holds the created path.
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no scratch folder under " << pattern;
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ignored);
}

} // namespace testtools
