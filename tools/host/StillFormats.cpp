#include "StillFormats.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "HostTool.h"
#include "PictureBytes.h"
#include "imageio/ImageIO.h"

namespace zhost {

namespace {

// How much of a PNM's start the header may take, comments included: far more than writers put there.
constexpr int64_t kPnmHeaderWindow = 4096;
// Header fields stop growing here: beyond the host's largest sides, and no product of three of them
// (sides and sample bytes) overflows.
constexpr int64_t kPnmFieldCap = 100000000;
// The bytes read between two looks for the stop.
constexpr int64_t kPnmBlockBytes = 256 * 1024;

bool pnmSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool readPnmHeader(int fd, int64_t fileSize, PnmHeader& pnm, std::string& reason) {
    char text[kPnmHeaderWindow];
    const int64_t got = std::min<int64_t>(fileSize, sizeof text);
    if (!readAt(fd, 0, text, got)) {
        reason = readFailureReason(errno);
        return false;
    }
    int64_t at = 2, fields[3] = {};
    for (int64_t& field : fields) {
        // Blanks and comments before each field, at least one of them.
        const int64_t before = at;
        for (;;) {
            while (at < got && pnmSpace(text[at])) ++at;
            if (at >= got || text[at] != '#') break;
            while (at < got && text[at] != '\n' && text[at] != '\r') ++at;
        }
        if (at > before && at < got && isDigit(text[at])) {
            while (at < got && isDigit(text[at]))
                field = std::min(kPnmFieldCap, field * 10 + (text[at++] - '0'));
            continue;
        }
        if (at < got)
            reason = "damaged: its header cannot be read";
        else if (got < fileSize)
            reason = "its header goes on past " + std::to_string(kPnmHeaderWindow) +
                     " bytes (comments included), more than the host reads";
        else
            reason = "damaged: cut short in its header";
        return false;
    }
    // One blank ends the header.
    if (at >= got || !pnmSpace(text[at])) {
        reason = at >= got && got == fileSize ? "damaged: cut short in its header"
                                              : "damaged: its header cannot be read";
        return false;
    }
    if (fields[2] < 1 || fields[2] > 65535) {
        reason =
            "damaged: its maximum sample value (" + std::to_string(fields[2]) + ") is not within 1 to 65535";
        return false;
    }
    PnmHeader read;
    read.width = fields[0];
    read.height = fields[1];
    read.maxValue = int32_t(fields[2]);
    read.channels = text[1] == '6' ? 3 : 1;
    read.dataAt = at + 1;
    if (fileSize - read.dataAt < read.width * read.height * read.channels * (read.bitDepth() / 8)) {
        reason = imageFileCauseText(kCauseShortData);
        return false;
    }
    pnm = read;
    return true;
}

StillRead decodePnm(int fd, const PnmHeader& pnm, RgbFrame& frame, std::string& reason) {
    const bool wide = pnm.bitDepth() == 16;
    const int64_t sampleBytes = wide ? 2 : 1, rowSamples = pnm.width * pnm.channels;
    const int64_t rowBytes = rowSamples * sampleBytes;
    const int64_t blockRows = std::max<int64_t>(1, kPnmBlockBytes / std::max<int64_t>(rowBytes, 1));
    // Every value a sample may hold, scaled to the full range and rounded, on the frame's 16-bit scale.
    const uint64_t top = uint64_t(pnm.maxValue), full = wide ? 65535 : 255;
    std::vector<uint16_t> scaled(top + 1);
    for (uint64_t x = 0; x <= top; ++x) {
        const uint64_t v = (2 * x * full + top) / (2 * top);
        scaled[x] = wide ? uint16_t(v) : widen8(uint8_t(v));
    }
    std::vector<uint8_t> block(std::size_t(blockRows * rowBytes));
    FrameFill fill(frame, int32_t(pnm.width), int32_t(pnm.height), pnm.bitDepth());
    for (int64_t y = 0; y < pnm.height; y += blockRows) {
        atStopPoint();
        if (hostToolStopSignal.load() != 0) return StillRead::Stopped;
        const int64_t rows = std::min(blockRows, pnm.height - y);
        if (!readAt(fd, pnm.dataAt + y * rowBytes, block.data(), rows * rowBytes)) {
            reason = errno == 0 ? imageFileCauseText(kCauseCutShort) : pictureSystemReason(errno);
            return StillRead::Refused;
        }
        const uint8_t* from = block.data();
        uint16_t* to = fill.rows(y, rows);
        for (int64_t i = 0, count = rows * rowSamples; i < count; ++i, from += sampleBytes) {
            const uint32_t x = wide ? uint32_t(from[0]) << 8 | from[1] : from[0];
            if (x > top) {
                reason = "damaged: a sample above its maximum value (" + std::to_string(top) + ")";
                return StillRead::Refused;
            }
            if (pnm.channels == 3) {
                *to++ = scaled[x];
            } else {
                to[0] = to[1] = to[2] = scaled[x];
                to += 3;
            }
        }
    }
    fill.finish();
    return StillRead::Done;
}

// ---- WebP ----

namespace {

constexpr uint8_t kVp8xAnimation = 0x02, kVp8xExif = 0x08, kVp8xXmp = 0x04;
// What may come up to the end of the image data beyond the picture's own bytes: lossless data at its
// worst (every pixel's four codes at their longest, under 8 bytes), plus headers, colour profiles and
// the codes themselves.
constexpr int64_t kWebpBytesPerPixel = 8, kWebpSlack = int64_t{1} << 20;
// The chunk headers of a walk are read a block at a time: a file of many small chunks costs one read a
// block, never one a chunk, and the stop is asked before each block.
constexpr int64_t kWebpWalkBlock = 64 * 1024;

uint32_t littleEndian(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::string chunkName(const uint8_t* p) {
    std::string name(reinterpret_cast<const char*>(p), 4);
    for (char& c : name)
        if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
    return name;
}

class ChunkWalk {
public:
    ChunkWalk(int fd, int64_t end) : fd_(fd), end_(end) {}
    // `count` bytes at `at`, which lie before the walk's end; false at a stop too (the caller tells it).
    bool read(int64_t at, int64_t count, uint8_t* to) {
        if (at < from_ || at + count > from_ + int64_t(held_.size())) {
            atStopPoint();
            if (hostToolStopSignal.load() != 0) return false;
            held_.resize(std::size_t(std::min(kWebpWalkBlock, end_ - at)));
            from_ = at;
            if (!readAt(fd_, at, held_.data(), int64_t(held_.size()))) return false;
        }
        std::memcpy(to, held_.data() + (at - from_), std::size_t(count));
        return true;
    }

private:
    int fd_;
    int64_t end_, from_ = 0;
    std::vector<uint8_t> held_;
};

// The sides an image data chunk (VP8 or VP8L) gives; false with the reason.
bool imageSides(const std::string& name, const uint8_t* d, int64_t size, int64_t& w, int64_t& h,
                std::string& reason) {
    if (name == "VP8 ") {
        // A key frame's tag (version up to 3, shown, its first partition inside the chunk), the start
        // code, then 14-bit sides and their scaling bits.
        const uint32_t tag = size >= 10 ? littleEndian(d, 3) : 1;
        if ((tag & 1) != 0 || ((tag >> 1) & 7) > 3 || ((tag >> 4) & 1) == 0 || int64_t(tag >> 5) >= size ||
            d[3] != 0x9d || d[4] != 0x01 || d[5] != 0x2a) {
            reason = "damaged: its lossy image data (VP8) does not start with a key frame's header";
            return false;
        }
        w = littleEndian(d + 6, 2) & 0x3fff;
        h = littleEndian(d + 8, 2) & 0x3fff;
        return true;
    }
    // Its signature, then 14-bit sides less one, the alpha bit and a version that is 0.
    const uint32_t bits = size >= 5 ? littleEndian(d + 1, 4) : 0;
    if (size < 5 || d[0] != 0x2f || (bits >> 29) != 0) {
        reason = "damaged: its lossless image data (VP8L) does not start with its header";
        return false;
    }
    w = int64_t(bits & 0x3fff) + 1;
    h = int64_t((bits >> 14) & 0x3fff) + 1;
    return true;
}

// An animation's frame (ANMF) from `at` to `end`: its offset and sides inside the canvas, and its image
// data of those sides; false with the reason (or at a stop: the caller tells it).
bool animationFrame(ChunkWalk& walk, int64_t at, int64_t end, int64_t canvasW, int64_t canvasH,
                    std::string& reason) {
    uint8_t frame[16];
    if (end - at < int64_t(sizeof frame) + 8 || !walk.read(at, sizeof frame, frame)) {
        reason = end - at < int64_t(sizeof frame) + 8 ? "damaged: an animation frame (ANMF) cut short"
                                                      : readFailureReason(errno);
        return false;
    }
    const int64_t x = 2 * int64_t(littleEndian(frame, 3)), y = 2 * int64_t(littleEndian(frame + 3, 3));
    const int64_t w = int64_t(littleEndian(frame + 6, 3)) + 1, h = int64_t(littleEndian(frame + 9, 3)) + 1;
    if (x + w > canvasW || y + h > canvasH) {
        reason = "damaged: its frame of " + pictureSizeText(w, h) + " lies outside its canvas of " +
                 pictureSizeText(canvasW, canvasH);
        return false;
    }
    for (int64_t inner = at + int64_t(sizeof frame); inner + 8 <= end;) {
        uint8_t head[8 + 10] = {};
        if (!walk.read(inner, 8, head)) {
            reason = readFailureReason(errno);
            return false;
        }
        const std::string name = chunkName(head);
        const int64_t size = littleEndian(head + 4, 4);
        if (size > end - inner - 8) {
            reason = "damaged: its chunk " + name + " goes on past its animation frame";
            return false;
        }
        if (name == "VP8 " || name == "VP8L") {
            int64_t imageW = 0, imageH = 0;
            if (!walk.read(inner + 8, std::min<int64_t>(size, 10), head + 8) ||
                !imageSides(name, head + 8, size, imageW, imageH, reason)) {
                if (reason.empty()) reason = readFailureReason(errno);
                return false;
            }
            if (imageW != w || imageH != h) {
                reason = "damaged: its image data is " + pictureSizeText(imageW, imageH) +
                         " where its frame says " + pictureSizeText(w, h);
                return false;
            }
            return true;
        }
        inner += 8 + size + (size & 1);
    }
    reason = "damaged: an animation frame (ANMF) without image data";
    return false;
}

} // namespace

bool readWebpHeader(int fd, int64_t fileSize, int64_t& w, int64_t& h, WebpLayout& webp, std::string& reason) {
    uint8_t riff[12];
    if (fileSize < 20 || !readAt(fd, 0, riff, sizeof riff)) {
        reason = readFailureReason(fileSize < 20 ? 0 : errno);
        return false;
    }
    const int64_t riffEnd = 8 + int64_t(littleEndian(riff + 4, 4));
    if (riffEnd > fileSize) {
        reason = "damaged: its RIFF size (" + std::to_string(riffEnd - 8) + " bytes) passes the file's end";
        return false;
    }
    const std::string animated = "an animated WebP, not a still picture";
    WebpLayout layout;
    bool animation = false; // told by the extended header
    int frames = 0;
    int64_t canvasW = 0, canvasH = 0;
    ChunkWalk walk(fd, riffEnd);
    bool first = true;
    for (int64_t at = 12; at + 8 <= riffEnd; first = false) {
        uint8_t head[8 + 10] = {};
        if (!walk.read(at, 8, head)) {
            reason = readFailureReason(errno);
            return false;
        }
        const std::string name = chunkName(head);
        const int64_t size = littleEndian(head + 4, 4), end = at + 8 + size;
        if (end > riffEnd) {
            reason = "damaged: its chunk " + name + " goes on past " +
                     (end > fileSize ? "the file's end" : "the end its RIFF size gives");
            return false;
        }
        if (!walk.read(at + 8, std::min<int64_t>(size, 10), head + 8)) {
            reason = readFailureReason(errno);
            return false;
        }
        const uint8_t* d = head + 8;
        const bool image = name == "VP8 " || name == "VP8L";
        if (first && name == "VP8X") {
            // Flags, three reserved bytes, then the canvas's 24-bit sides less one.
            if (size != 10) {
                reason = "damaged: its extended header (VP8X) is not 10 bytes";
                return false;
            }
            animation = (d[0] & kVp8xAnimation) != 0;
            layout.extended = true;
            canvasW = int64_t(littleEndian(d + 4, 3)) + 1;
            canvasH = int64_t(littleEndian(d + 7, 3)) + 1;
        } else if (first && !image) {
            reason = "damaged: its first chunk is " + name + ", not VP8, VP8L or VP8X";
            return false;
        } else if ((name == "ANIM" || name == "ANMF") && !animation) {
            reason = animated;
            return false;
        } else if (name == "ANMF") {
            // An animation of one frame is a still picture (ffmpeg writes its single pictures so): the
            // frame's place and sides on the canvas, then its image data (after its alpha, if any).
            if (++frames > 1) {
                reason = animated;
                return false;
            }
            if (!animationFrame(walk, at + 8, end, canvasW, canvasH, reason)) return false;
            layout.imageEnd = end;
        } else if (name == "ANIM") {
            // The loop count and background: nothing to check.
        } else if (image && layout.imageEnd == 0) {
            int64_t imageW = 0, imageH = 0;
            if (!imageSides(name, d, size, imageW, imageH, reason)) return false;
            if (!layout.extended) {
                canvasW = imageW;
                canvasH = imageH;
            } else if (imageW != canvasW || imageH != canvasH) {
                reason = "damaged: its image data is " + pictureSizeText(imageW, imageH) +
                         " where its header says " + pictureSizeText(canvasW, canvasH);
                return false;
            }
            layout.imageEnd = end;
        }
        at = end + (size & 1);
    }
    if (layout.imageEnd == 0) {
        reason = "damaged: no image data (VP8 or VP8L)";
        return false;
    }
    if (layout.imageEnd > kWebpSlack + canvasW * canvasH * kWebpBytesPerPixel) {
        reason = "damaged: more data up to its image's end than a picture of " +
                 pictureSizeText(canvasW, canvasH) + " holds";
        return false;
    }
    w = canvasW;
    h = canvasH;
    webp = layout;
    return true;
}

bool copyWebpChunks(int fd, const WebpLayout& webp, QByteArray& copy, std::string& reason) {
    // Chunks keep an even length: a last odd one gets its padding byte here.
    const int64_t length = webp.imageEnd + (webp.imageEnd & 1);
    if (length > INT_MAX) {
        reason = "damaged: more data up to its image's end than a picture holds";
        return false;
    }
    copy = QByteArray(int(length), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(copy.data());
    if (!readAt(fd, 0, bytes, webp.imageEnd)) {
        reason = readFailureReason(errno);
        return false;
    }
    const uint32_t riffSize = uint32_t(length - 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = uint8_t(riffSize >> (8 * i));
    // The metadata those flags announce comes after the image data, and is not in the copy.
    if (webp.extended) bytes[20] &= uint8_t(~(kVp8xExif | kVp8xXmp));
    return true;
}

// ---- Refused ----

namespace {

// A path as one word of a shell command line.
std::string shellWord(const std::string& text) {
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-./+=:,@%", c) != nullptr;
    });
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::string notAFrameFormat(const std::filesystem::path& path, const uint8_t* start, int64_t count) {
    const auto startsWith = [&](std::string_view bytes) {
        return count >= int64_t(bytes.size()) && std::memcmp(start, bytes.data(), bytes.size()) == 0;
    };
    // PNM's other kinds: a letter P, a digit, then a blank or a comment.
    const char pnmKind =
        count >= 3 && start[0] == 'P' && (pnmSpace(char(start[2])) || start[2] == '#') ? char(start[1]) : 0;
    const char* kind = nullptr;
    if (startsWith("GIF87a") || startsWith("GIF89a"))
        kind = "a GIF";
    else if (pnmKind >= '1' && pnmKind <= '3')
        kind = "an ASCII PNM";
    else if (pnmKind == '4')
        kind = "a PBM bitmap";
    else if (startsWith("/* XPM */"))
        kind = "an XPM";
    std::string why = "not a frame format (JPEG, TIFF, BMP, PNG, binary PNM or WebP)";
    if (kind) why += std::string(" but ") + kind;
    return why + "; convert it first, e.g. ffmpeg -i " + shellWord(path.string()) + " out.png";
}

} // namespace zhost
