#include "NewOutput.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace zhost {

std::function<std::string()> newOutputLettersHook;

namespace {

std::string errnoText(int code) {
    return std::generic_category().message(code);
}

// All the bytes to fd, a write that a signal cuts short taken up again.
bool writeWhole(int fd, const uint8_t* data, std::size_t size, std::string& reason) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reason = n < 0 ? errnoText(errno) : "nothing was written";
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Removes the files in the folder open as folderFd, by that descriptor: only what this process made in
// its own private folder is there.
void removeFilesIn(int folderFd) {
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* list = ::fdopendir(listFd);
    if (!list) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(list))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    ::closedir(list);
    for (const std::string& name : names) ::unlinkat(folderFd, name.c_str(), 0);
}

// Tries at a fresh name before giving up, as mkstemp does: only names someone else made under the
// same random letters can take them.
constexpr int kNameTries = 100;
constexpr std::size_t kRandomLetters = 6;

// Six letters and digits that no one can foresee.
std::string randomLetters() {
    if (newOutputLettersHook)
        if (std::string chosen = newOutputLettersHook(); !chosen.empty()) return chosen;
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
        struct stat made {};
        if (kind == Made::File) {
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } else if (::mkdir(path_.c_str(), 0700) == 0) {
            made_ = Made::Folder;
            fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // What is open must be the folder just made, not one that someone else moved under its name
            // meanwhile (theirs, for they cannot give one to this process's user).
            if (fd_ >= 0 && (::fstat(fd_, &made) != 0 || made.st_uid != ::geteuid())) {
                ::close(fd_);
                fd_ = -1;
                errno = EEXIST;
            }
            if (fd_ >= 0) {
                device_ = made.st_dev;
                inode_ = made.st_ino;
                return true;
            }
            reason = errnoText(errno);
            discard();
            return false;
        }
        if (fd_ >= 0) {
            made_ = Made::File;
            (void)::fstat(fd_, &made);
            device_ = made.st_dev;
            inode_ = made.st_ino;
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
    return writeWhole(fd(), data, size, reason);
}

bool NewOutput::writeInside(const std::string& name, const uint8_t* data, std::size_t size,
                            std::string& reason) const {
    if (made_ != Made::Folder || fd_ < 0) {
        reason = errnoText(EBADF);
        return false;
    }
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = errnoText(errno);
        return false;
    }
    bool written = writeWhole(fd, data, size, reason);
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0 && written) {
        reason = errnoText(errno);
        written = false;
    }
    if (!written) ::unlinkat(fd_, name.c_str(), 0);
    return written;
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
        // Only the permission bits: set-ID bits that someone else put on the file it replaces would let
        // anyone run this user's output as this user. A folder's set-group-ID bit gives the files made in
        // it the folder's group, which is what it is set for.
        const mode_t kept = folder ? 0777 | S_ISGID : 0777;
        const mode_t mode = replaces ? old.st_mode & kept : (folder ? 0777 : 0666) & ~currentUmask();
        if (::fchmod(fd_, mode) != 0) code = errno;
    }
    if (code == 0) return true;
    reason = errnoText(code);
    return false;
}

bool NewOutput::underItsName() const {
    struct stat now {};
    return ::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_;
}

bool NewOutput::putInPlace(std::string& reason) {
    if (made_ == Made::Nothing) {
        reason = errnoText(EBADF);
        return false;
    }
    // The rename takes whatever is under the hidden name: it must still be what was written.
    if (!underItsName()) {
        reason = "what was written beside it was moved away or replaced meanwhile (by someone who may "
                 "write in its folder); nothing was put in its place";
        return false;
    }
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        reason = errnoText(errno);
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
    if (made_ != Made::Nothing) {
        const bool underName = fd_ >= 0 && underItsName();
        if (made_ == Made::Folder) {
            if (fd_ >= 0) removeFilesIn(fd_);
            // A folder's removal by name takes only an empty folder, never a link.
            if (underName || fd_ < 0) ::rmdir(path_.c_str());
        } else if (underName) {
            ::unlink(path_.c_str());
        } else {
            // Moved away: what it holds goes, wherever it is now.
            (void)::ftruncate(fd_, 0);
        }
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    made_ = Made::Nothing;
}

} // namespace zhost
