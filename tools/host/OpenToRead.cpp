#include "OpenToRead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zhost {

int openToRead(const std::filesystem::path& path, int flags) {
    constexpr int kHarmless = O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_DIRECTORY;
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

} // namespace zhost
