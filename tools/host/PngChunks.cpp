#include "PngChunks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "HostTool.h"
#include "PictureBytes.h"
#include "PictureFiles.h"

namespace zhost {

namespace {

// What an encoder may add to deflate's worst case for each row: a flush of the stream ends the block
// that holds the row (a stored block's 5 bytes of header) and adds an empty one (at most 5 bytes with
// its alignment).
constexpr int64_t kIdatRowMargin = 16;
constexpr int64_t kIdatMargin = 4096;
// Writers cut the image data into chunks of their buffer's size (8 KB in libpng unless told otherwise,
// 4 KB to 64 KB in others, or one chunk for all of it) and end one at a flush, at most one a row:
// pieces of 256 bytes leave room below every writer's. The other chunks (text, times, colour
// information) come in thousands at most. A file of more chunks costs the walk work its picture does
// not bound: empty chunks, which carry nothing, cost as much as full ones.
constexpr int64_t kSmallestIdat = 256;
constexpr int64_t kOtherChunks = 4096;
// The copy reads at most this much at once, so that a stop is seen between its reads.
constexpr int64_t kCopyPiece = int64_t{4} << 20;

bool stopped() {
    atStopPoint();
    return hostToolStopSignal.load() != 0;
}

// Adds a byte range to the ranges read into the copy, as part of the last one where it follows it.
void addRange(std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t offset, int64_t length) {
    if (!ranges.empty() && ranges.back().first + ranges.back().second == offset)
        ranges.back().second += length;
    else
        ranges.emplace_back(offset, length);
}

// The chunk walk reads chunk headers through a window, so that a file of many small chunks costs few
// system calls. The first window is small, as a header's walk mostly ends inside it; the next ones grow.
class ChunkReader {
public:
    explicit ChunkReader(int fd) : fd_(fd) {}
    bool read(int64_t offset, uint8_t* to, int64_t count) {
        if (offset < start_ || offset + count > start_ + filled_) {
            window_.resize(window_.empty() ? kFirstWindow : std::min(2 * window_.size(), kLargestWindow));
            start_ = offset;
            filled_ = 0;
            for (;;) {
                const ssize_t n = ::pread(fd_, window_.data(), window_.size(), off_t(offset));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return false;
                filled_ = n;
                pictureWork.pngFileBytes += n;
                break;
            }
            if (count > filled_) {
                errno = 0;
                return false;
            }
        }
        std::memcpy(to, window_.data() + (offset - start_), std::size_t(count));
        return true;
    }

private:
    static constexpr std::size_t kFirstWindow = 4 * 1024, kLargestWindow = 64 * 1024;
    int fd_;
    std::vector<uint8_t> window_;
    int64_t start_ = 0, filled_ = 0;
};

// The samples' bytes as the rows are filtered: a filter byte and the packed samples of every row of
// every pass, plus their count of rows.
void pngRawSize(int64_t w, int64_t h, int32_t bitsPerPixel, bool interlaced, int64_t& bytes, int64_t& rows) {
    struct Pass {
        int64_t x, y, dx, dy;
    };
    static constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static constexpr Pass kWhole[] = {{0, 0, 1, 1}};
    bytes = rows = 0;
    const auto add = [&](const Pass& p) {
        const int64_t pw = w > p.x ? (w - p.x + p.dx - 1) / p.dx : 0;
        const int64_t ph = h > p.y ? (h - p.y + p.dy - 1) / p.dy : 0;
        if (pw == 0 || ph == 0) return;
        bytes += ph * (1 + (pw * bitsPerPixel + 7) / 8);
        rows += ph;
    };
    if (interlaced)
        for (const Pass& p : kAdam7) add(p);
    else
        add(kWhole[0]);
}

bool pngDepthAllowed(int32_t colourType, int32_t depth, int32_t& channels) {
    switch (colourType) {
    case 0:
        channels = 1;
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        channels = 1;
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
        channels = 3;
        return depth == 8 || depth == 16;
    case 4:
        channels = 2;
        return depth == 8 || depth == 16;
    case 6:
        channels = 4;
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

bool isChunkName(const uint8_t* type) {
    return std::all_of(type, type + 4,
                       [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

} // namespace

// The IHDR chunk, which must come first; false with the reason.
bool readPngHeader(int fd, int64_t fileSize, int64_t& w, int64_t& h, PngLayout& png, std::string& reason) {
    uint8_t header[kPngHeaderEnd - 8] = {};
    if (fileSize < kPngHeaderEnd || !readAt(fd, 8, header, sizeof header)) {
        reason = readFailureReason(fileSize < kPngHeaderEnd ? 0 : errno);
        return false;
    }
    if (bigEndian32(header) != 13 || std::memcmp(header + 4, "IHDR", 4) != 0) {
        reason = "damaged: its first chunk is not its header (IHDR)";
        return false;
    }
    const uint8_t* d = header + 8;
    w = bigEndian32(d);
    h = bigEndian32(d + 4);
    png.bitDepth = d[8];
    png.colourType = d[9];
    png.interlaced = d[12] == 1;
    int32_t channels = 0;
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || d[10] != 0 || d[11] != 0 || d[12] > 1 ||
        !pngDepthAllowed(png.colourType, png.bitDepth, channels)) {
        reason = "damaged: its header (IHDR) holds values no PNG has";
        return false;
    }
    return true;
}

// Walks the chunks after the header, with bounds, up to the first IDAT or to IEND: keeps those that make
// the samples (IHDR, PLTE, tRNS, IDAT that carry data, IEND) and skips the rest unread. Ancillary chunks
// cost the decoder work the picture does not bound (compressed text and colour profiles); IDAT data
// beyond the filtered rows at deflate's worst expansion is a stream that goes on past the picture, and
// more chunks than any writer cuts it into is work that goes on past it. False with the reason, or on a
// stop.
bool walkPngChunks(int fd, int64_t fileSize, int64_t w, int64_t h, PngWalk walk, PngLayout& png,
                   std::string& reason) {
    int32_t channels = 0;
    pngDepthAllowed(png.colourType, png.bitDepth, channels);
    int64_t raw = 0, rows = 0;
    pngRawSize(w, h, channels * png.bitDepth, png.interlaced, raw, rows);
    const int64_t dataBound =
        raw + (raw >> 12) + (raw >> 14) + (raw >> 25) + 13 + kIdatRowMargin * rows + kIdatMargin;
    const int64_t chunkBound = rows + dataBound / kSmallestIdat + kOtherChunks;

    ChunkReader reader(fd);
    png.kept.assign(1, {8, kPngHeaderEnd - 8});
    png.firstData = 0;
    int64_t data = 0, chunks = 0;
    bool palette = false, transparency = false;
    for (int64_t at = kPngHeaderEnd;;) {
        if (stopped()) {
            reason = "stopped";
            return false;
        }
        if (++chunks > chunkBound) {
            reason =
                "damaged: cut into more chunks than a writer makes for a picture of " + pictureSizeText(w, h);
            return false;
        }
        uint8_t head[8];
        if (fileSize - at < 12 || !reader.read(at, head, 8)) {
            reason = readFailureReason(fileSize - at < 12 ? 0 : errno);
            if (reason == readFailureReason(0)) reason += " before its end chunk (IEND)";
            return false;
        }
        const int64_t length = bigEndian32(head);
        const uint8_t* type = head + 4;
        if (length > INT32_MAX || length > fileSize - at - 12) {
            reason = "damaged: cut short in its chunk " + std::string(reinterpret_cast<const char*>(type), 4);
            return false;
        }
        if (!isChunkName(type)) {
            reason = "damaged: a chunk without a name";
            return false;
        }
        const int64_t whole = 12 + length;
        const auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
        const bool afterData = png.firstData > 0;
        if (is("IEND")) {
            addRange(png.kept, at, whole);
            break;
        }
        if (is("IDAT")) {
            if (!afterData) {
                png.firstData = at;
                if (walk == PngWalk::Header) break;
            }
            data += length;
            if (data > dataBound) {
                reason = "damaged: its compressed data goes on past the rows of a picture of " +
                         pictureSizeText(w, h);
                return false;
            }
            // An empty one carries nothing for the decoder.
            if (length > 0) addRange(png.kept, at, whole);
        } else if (is("PLTE") || is("tRNS")) {
            bool& seen = is("PLTE") ? palette : transparency;
            if (seen || afterData || length > 3 * 256) {
                reason = "damaged: a misplaced or oversized " +
                         std::string(reinterpret_cast<const char*>(type), 4);
                return false;
            }
            seen = true;
            addRange(png.kept, at, whole);
        } else if (type[0] >= 'A' && type[0] <= 'Z') {
            // Critical chunks that a decoder must understand to draw the picture.
            reason =
                "a chunk no reader here knows (" + std::string(reinterpret_cast<const char*>(type), 4) + ")";
            return false;
        }
        at += whole;
    }
    if (png.firstData == 0 || (walk == PngWalk::Whole && data == 0)) {
        reason = "damaged: no image data (IDAT)";
        return false;
    }
    if (png.colourType == 3 && !palette) {
        reason = "damaged: a palette picture without a palette";
        return false;
    }
    return true;
}

// The kept chunks in memory behind the signature: all of them for a decode; for the header only those
// before the image data and the first IDAT's length and name, where the toolkit's header read stops.
// Each range of chunks that follow one another is read at once, in pieces that look for the stop.
bool copyPngChunks(int fd, const PngLayout& png, bool headerOnly, QByteArray& copy, std::string& reason) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& [offset, length] : png.kept) {
        if (headerOnly && offset >= png.firstData) break;
        addRange(ranges, offset, headerOnly ? std::min(length, png.firstData - offset) : length);
    }
    if (headerOnly) addRange(ranges, png.firstData, 8);
    int64_t total = sizeof kPngSignature;
    for (const auto& r : ranges) total += r.second;
    copy.resize(int(total));
    std::memcpy(copy.data(), kPngSignature, sizeof kPngSignature);
    char* to = copy.data() + sizeof kPngSignature;
    for (const auto& [offset, length] : ranges) {
        if (!copyFileBytes(fd, offset, length, to, reason)) return false;
        pictureWork.pngFileBytes += length;
        to += length;
    }
    return true;
}

bool copyFileBytes(int fd, int64_t offset, int64_t length, char* to, std::string& reason) {
    while (length > 0) {
        if (stopped()) {
            reason = "stopped";
            return false;
        }
        const int64_t piece = std::min(length, kCopyPiece);
        if (!readAt(fd, offset, to, piece)) {
            reason = readFailureReason(errno);
            return false;
        }
        offset += piece;
        to += piece;
        length -= piece;
    }
    return true;
}

} // namespace zhost
