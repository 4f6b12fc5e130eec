#include "NewOutput.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace zhost {

namespace {

std::string errnoText(int code) {
    return std::generic_category().message(code);
}

// Tries at a fresh name before giving up, as mkstemp does: only names someone else made under the
// same random letters can take them.
constexpr int kNameTries = 100;
constexpr std::size_t kRandomLetters = 6;

// Six letters and digits that no one can foresee.
std::string randomLetters() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomLetters];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        // No random bytes yet (early at boot): the exclusive create still makes a name no one else made.
        static std::atomic<uint64_t> counter{0};
        uint64_t mix = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (uint64_t(::getpid()) << 32) ^ counter.fetch_add(0x9E3779B97F4A7C15ull);
        for (unsigned char& b : bytes) {
            mix = mix * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string letters;
    for (const unsigned char b : bytes) letters += kLetters[b % (sizeof kLetters - 1)];
    return letters;
}

// The process's umask, read without changing it (umask() sets it, and another thread may make a file
// meanwhile).
mode_t currentUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return mode_t(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace

bool NewOutput::make(Made kind, const fs::path& target, const std::string& prefix, const std::string& suffix,
                     std::string& reason) {
    discard();
    target_ = target;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int tries = 0; tries < kNameTries; ++tries) {
        path_ = folder / (prefix + randomLetters() + suffix);
        if (kind == Made::File) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } else if (::mkdir(path_.c_str(), 0700) == 0) {
            made_ = Made::Folder;
            fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd_ >= 0) return true;
            reason = errnoText(errno);
            discard();
            return false;
        }
        if (fd_ >= 0) {
            made_ = Made::File;
            return true;
        }
        if (errno != EEXIST) break;
    }
    reason = errnoText(errno);
    path_.clear();
    return false;
}

bool NewOutput::makeFile(const fs::path& target, std::string& reason) {
    // The name's own part shortened where the whole would pass the system's limit on a name.
    const std::string name = target.filename().string().substr(0, NAME_MAX - 16);
    return make(Made::File, target, "." + name + ".partial-", "", reason);
}

bool NewOutput::makeFolder(const fs::path& target, std::string& reason) {
    const std::string name = target.filename().string().substr(0, NAME_MAX - 16);
    return make(Made::Folder, target, "." + name + ".partial-", "", reason);
}

bool NewOutput::makeNamedLike(const fs::path& target, std::string& reason) {
    return make(Made::File, target, target.stem().string() + "-", target.extension().string(), reason);
}

bool NewOutput::write(const uint8_t* data, std::size_t size, std::string& reason) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = n < 0 ? errnoText(errno) : "nothing was written";
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

bool NewOutput::finish(std::string& reason) {
    const bool folder = made_ == Made::Folder;
    if (fd_ < 0) {
        reason = errnoText(EBADF);
        return false;
    }
    int code = 0;
    if (!folder && ::fsync(fd_) != 0) code = errno;
    if (code == 0) {
        struct stat old {};
        const bool replaces =
            ::lstat(target_.c_str(), &old) == 0 && (folder ? S_ISDIR(old.st_mode) : S_ISREG(old.st_mode));
        if (replaces) {
            // The group first: a change of group takes the set-group-ID bit away. One the user is not in
            // stays the user's own.
            struct stat made {};
            if (::fstat(fd_, &made) == 0 && made.st_gid != old.st_gid)
                (void)::fchown(fd_, uid_t(-1), old.st_gid);
        }
        const mode_t mode = replaces ? old.st_mode & 07777 : (folder ? 0777 : 0666) & ~currentUmask();
        if (::fchmod(fd_, mode) != 0) code = errno;
    }
    if (::close(fd_) != 0 && code == 0) code = errno;
    fd_ = -1;
    if (code == 0) return true;
    reason = errnoText(code);
    return false;
}

bool NewOutput::putInPlace(std::string& reason) {
    if (made_ == Made::Nothing || ::rename(path_.c_str(), target_.c_str()) != 0) {
        reason = errnoText(made_ == Made::Nothing ? EBADF : errno);
        return false;
    }
    keep();
    return true;
}

void NewOutput::keep() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    made_ = Made::Nothing;
}

void NewOutput::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::error_code ignored;
    if (made_ == Made::File) fs::remove(path_, ignored);
    if (made_ == Made::Folder) fs::remove_all(path_, ignored);
    made_ = Made::Nothing;
}

} // namespace zhost
