/*
 * Opens files only for reading, behind a whitelist of open flags, and builds on that a whole-file
 * read and a guarded open of a named picture or clip. openNamedFile looks the name up first and
 * refuses devices without opening them. It then opens the file and compares device and inode to
 * catch a name swapped in between. The stat it fills is what changeSinceOpen later compares
 * against, by size and modification time, once the read is done.
 */
#include "OpenToRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zhost {

int openToRead(const std::filesystem::path& path, int flags) {
    constexpr int kHarmless = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_DIRECTORY;
    // Any bit outside the whitelist, O_CREAT for one, fails here with EINVAL before open is
    // reached.
    if ((flags & ~kHarmless) != 0) {
        errno = EINVAL;
        return -1;
    }
    return ::open(path.c_str(), O_RDONLY | flags);
}

std::optional<std::vector<uint8_t>> readFileBytes(const std::filesystem::path& path, int flags) {
    const int fd = openToRead(path, flags);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    uint8_t chunk[1 << 16];
    ssize_t n;
    // A read of 0 ends the loop at end of file; EINTR retries, and any other error closes fd while
    // keeping its errno.
    while ((n = ::read(fd, chunk, sizeof chunk)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            errno = code;
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

NamedOpen openNamedFile(const std::filesystem::path& path, int flags, int& fd, struct stat& info) {
    fd = -1;
    struct stat named {};
    // lstat under O_NOFOLLOW, so a final link is judged as itself, as the open will treat it.
    if (((flags & O_NOFOLLOW) ? ::lstat(path.c_str(), &named) : ::stat(path.c_str(), &named)) != 0)
        return NamedOpen::Failed;
    if (S_ISCHR(named.st_mode) || S_ISBLK(named.st_mode)) {
        info = named;
        return NamedOpen::Device;
    }
    const int opened = openToRead(path, flags | O_NOCTTY);
    if (opened < 0) return NamedOpen::Failed;
    if (::fstat(opened, &info) != 0) {
        const int code = errno;
        ::close(opened);
        errno = code;
        return NamedOpen::Failed;
    }
    if (info.st_dev != named.st_dev || info.st_ino != named.st_ino) {
        ::close(opened);
        return NamedOpen::Exchanged;
    }
    fd = opened;
    return NamedOpen::Opened;
}

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

std::string changeSinceOpen(int fd, const struct stat& atOpen) {
    struct stat now {};
    if (::fstat(fd, &now) != 0) return std::generic_category().message(errno);
    if (now.st_size != atOpen.st_size || !sameTime(now.st_mtim, atOpen.st_mtim)) return kChangedWhileRead;
    return {};
}

} // namespace zhost
