// Still pictures whose bytes the host reads itself: binary PNM (P5 grey, P6 colour), decoded here at 8
// or 16 bits as the header's maximum value asks; WebP, whose RIFF chunks are walked here before the
// toolkit's reader of that one format gets the chunks that make the picture; and the words for what is
// not a frame format at all.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <filesystem>
#include <string>

#include "RgbFrame.h"

namespace zhost {

// ---- Binary PNM ----

struct PnmHeader {
    int64_t width = 0, height = 0;
    int32_t maxValue = 0; // 1 to 65535; above 255 a sample takes two bytes, big-endian
    int32_t channels = 0; // 1 (P5, grey) or 3 (P6)
    int64_t dataAt = 0;   // the first sample's offset
    int32_t bitDepth() const { return maxValue > 255 ? 16 : 8; }
};

// The header of a file that starts with P5 or P6; the file must hold every sample it announces. False
// with the reason.
bool readPnmHeader(int fd, int64_t fileSize, PnmHeader& pnm, std::string& reason);

enum class StillRead { Done, Stopped, Refused };

// The samples, in blocks of rows with the stop (hostToolStopSignal) asked between them, scaled from
// 0..maxValue to the full range of the frame's depth (grey in all three channels). A sample above the
// maximum value is damage; a file that ends before the samples its header had at open is cut short.
// Refused with the reason. The caller's frame takes the samples (FrameFill: its memory kept, nothing
// filled ahead of the read); on a refusal or a stop it is left empty.
StillRead decodePnm(int fd, const PnmHeader& pnm, RgbFrame& frame, std::string& reason);

// ---- WebP ----

// Where the chunks the toolkit's reader needs end: those up to the image data (VP8 or VP8L).
struct WebpLayout {
    int64_t imageEnd = 0;  // the end of the image data's chunk, without its padding
    bool extended = false; // the first chunk is VP8X
};

// The sides of a file that starts with "RIFF", a size and "WEBP", from its first chunk (VP8, VP8L or
// VP8X; an extended file's image data must have the canvas's sides); every chunk must fit in the RIFF
// size, and that in the file. An animation of one frame is a still; one of more frames is refused.
// False with the reason, or at a stop (hostToolStopSignal), which the walk asks for between its blocks.
bool readWebpHeader(int fd, int64_t fileSize, int64_t& w, int64_t& h, WebpLayout& webp, std::string& reason);

// The file up to its image data, as a RIFF of its own: what comes after (metadata, unknown chunks,
// bytes past the RIFF) never reaches the toolkit.
bool copyWebpChunks(int fd, const WebpLayout& webp, QByteArray& copy, std::string& reason);

// ---- Refused ----

// Why a file whose first bytes are `start` is refused, and how to convert it: "not a frame format
// (...) but a GIF; convert it first, e.g. ffmpeg -i PATH out.png" (the kind named where it is told).
std::string notAFrameFormat(const std::filesystem::path& path, const uint8_t* start, int64_t count);

} // namespace zhost
