// Small pieces the host's picture readers share: reads at an offset and their failures' words.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace zhost {

inline std::string pictureSystemReason(int code) {
    return std::generic_category().message(code);
}

inline std::string pictureSizeText(int64_t w, int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h);
}

// Exactly `count` bytes at `offset`; false with errno set (0 when the file ends first).
inline bool readAt(int fd, int64_t offset, void* to, int64_t count) {
    auto* p = static_cast<char*>(to);
    while (count > 0) {
        const ssize_t n = ::pread(fd, p, std::size_t(count), off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            return false;
        }
        p += n;
        offset += n;
        count -= n;
    }
    return true;
}

inline std::string readFailureReason(int code) {
    return code == 0 ? "damaged: cut short" : pictureSystemReason(code);
}

inline uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace zhost
