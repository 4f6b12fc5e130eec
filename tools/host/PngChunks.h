// PNG files as the host reads them: the header (IHDR), then a bounded walk over the chunks that keeps
// those that make the samples, and the copy of those chunks that the toolkit's reader is handed.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zhost {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int64_t kPngHeaderEnd = 8 + 8 + 13 + 4; // signature, then the IHDR chunk
// The chunks of a PNG the toolkit is handed: those that make its samples.
struct PngLayout {
    int32_t bitDepth = 0;
    int32_t colourType = 0;
    bool interlaced = false;
    // Offset and length of the kept chunks (framing included), in order; chunks that follow one another
    // in the file make one range, so that they are read at once.
    std::vector<std::pair<int64_t, int64_t>> kept;
    int64_t firstData = 0; // the first IDAT's offset
};

// How far the chunk walk goes: up to the first IDAT (what the header needs: the toolkit's header read
// stops there), or over the image data to IEND (what a decode needs).
enum class PngWalk { Header, Whole };

// The IHDR chunk, which must come first; false with the reason.
bool readPngHeader(int fd, int64_t fileSize, int64_t& w, int64_t& h, PngLayout& png, std::string& reason);

// Walks the chunks after the header, with bounds, as far as `walk` says; false with the reason, or on a
// stop (hostToolStopSignal), which the caller tells.
bool walkPngChunks(int fd, int64_t fileSize, int64_t w, int64_t h, PngWalk walk, PngLayout& png,
                   std::string& reason);

// The kept chunks in memory behind the signature: all of them for a decode; for the header only those
// before the image data and the first IDAT's length and name, where the toolkit's header read stops.
// False with the reason, or on a stop, which the caller tells.
bool copyPngChunks(int fd, const PngLayout& png, bool headerOnly, QByteArray& copy, std::string& reason);

// `length` bytes of the file from `offset` into `to`, a piece at a time with the stop asked before each;
// false with the reason ("stopped", or why the read failed: "damaged: cut short" when the file ends first).
bool copyFileBytes(int fd, int64_t offset, int64_t length, char* to, std::string& reason);

} // namespace zhost
