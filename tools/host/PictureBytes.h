// Small pieces the host's picture readers share: reads at an offset and their failures' words, and the
// fill of the caller's frame.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "RgbFrame.h"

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

// Fills the caller's frame a block of rows at a time. Its memory is kept when it holds as much already,
// so that a read never holds a second frame beside the caller's; nothing is filled ahead of the rows
// that overwrite it, so that a large frame costs no pass over its memory before the reader's first look
// at the stop. The frame is empty (0 x 0) until finish(): a fill that does not end (a stop, a refusal)
// leaves no half picture behind.
class FrameFill {
public:
    FrameFill(RgbFrame& frame, int32_t width, int32_t height, int32_t bitDepth)
        : frame_(frame), width_(width), height_(height), bitDepth_(bitDepth) {
        frame.width = frame.height = 0;
        frame.samples.clear();
        frame.samples.reserve(std::size_t(width) * std::size_t(height) * 3);
    }
    ~FrameFill() {
        if (!finished_) frame_.samples.clear();
    }
    FrameFill(const FrameFill&) = delete;
    FrameFill& operator=(const FrameFill&) = delete;

    // The samples of `count` rows from row y, which follows the rows given so far; the caller writes
    // every one.
    uint16_t* rows(int64_t y, int64_t count) {
        const std::size_t rowSamples = std::size_t(width_) * 3;
        frame_.samples.resize(std::size_t(y + count) * rowSamples);
        return frame_.samples.data() + std::size_t(y) * rowSamples;
    }
    void finish() {
        frame_.width = width_;
        frame_.height = height_;
        frame_.bitDepth = bitDepth_;
        finished_ = true;
    }

private:
    RgbFrame& frame_;
    int32_t width_, height_, bitDepth_;
    bool finished_ = false;
};

inline uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace zhost
