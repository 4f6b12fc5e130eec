// YUV4MPEG2 streams, 8 bits per sample, 4:4:4 or 4:2:0, progressive: the stream header, a bounded
// reader and a writer, and the conversion of a frame's planes to and from RGB.
//
// Colour: BT.601 coefficients. Samples are full range (0..255) unless the header carries
// XCOLORRANGE=LIMITED, which selects video range (luma 16..235, chroma 16..240); the writer keeps the
// tag. 4:2:0 chroma: every chroma sample covers its 2 x 2 block of pixels: reading repeats it over the
// block, writing averages the block (edge blocks of an odd size average the pixels they have). The four
// 4:2:0 siting variants (C420, C420jpeg, C420mpeg2, C420paldv) are read alike and written back under
// the name they came with.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "RgbFrame.h"

namespace zhost {

enum class Y4MChroma { C444, C420 };

struct Y4MHeader {
    // Largest side and picture this reader takes (the frames of an 8K stream fit easily).
    static constexpr int32_t kMaxSide = 16384;
    static constexpr int64_t kMaxPixels = int64_t{1} << 27;

    int32_t width = 0;
    int32_t height = 0;
    int32_t rateNumerator = 25;
    int32_t rateDenominator = 1;
    Y4MChroma chroma = Y4MChroma::C420;
    std::string colourTag = "420jpeg";   // the C parameter without its letter, written back as it came
    std::string aspect;                  // the A parameter without its letter; empty when absent
    bool limitedRange = false;           // XCOLORRANGE=LIMITED
    std::vector<std::string> extensions; // other X parameters, kept verbatim (with their X)

    int32_t chromaWidth() const { return chroma == Y4MChroma::C444 ? width : (width + 1) / 2; }
    int32_t chromaHeight() const { return chroma == Y4MChroma::C444 ? height : (height + 1) / 2; }
    // Bytes of one frame's planes: Y, then Cb, then Cr.
    int64_t frameBytes() const {
        return int64_t{width} * height + 2 * int64_t{chromaWidth()} * chromaHeight();
    }
};

// Parses the header line (without its newline). False with the reason in error.
bool parseY4MHeader(std::string_view line, Y4MHeader& header, std::string& error);
// The header line, newline included.
std::string formatY4MHeader(const Y4MHeader& header);

class Y4MReader {
public:
    // Longest header or frame line accepted, newline included.
    static constexpr int64_t kMaxLine = 4096;
    // Frames are read in pieces of this size: a frame's buffer never grows more than this past the
    // bytes that arrived.
    static constexpr int64_t kReadChunk = int64_t{1} << 20;

    explicit Y4MReader(std::istream& in) : in_(in) {}

    // Reads and checks the stream header; false with error() set.
    bool readHeader();
    const Y4MHeader& header() const { return header_; }

    enum class Result { Frame, End, Error };
    // The next frame's planes into `planes` (resized to frameBytes). End at a clean end of the stream
    // (before a frame marker); Error with error() set for anything else, a truncated frame and a read
    // that failed (with the system's reason) included.
    Result readFrame(std::vector<uint8_t>& planes);
    // The same without keeping the samples.
    Result skipFrame();
    // Stream position of the last frame's samples (after its marker line).
    int64_t lastFrameOffset() const { return lastFrameOffset_; }
    int64_t framesRead() const { return framesRead_; }
    const std::string& error() const { return error_; }

private:
    enum class Line { Done, End, Cut, TooLong, Failed };
    // Failed: the read failed, with error() set for `what`.
    Line readLine(std::string& line, const std::string& what);
    // Whether the stream's last read failed rather than met its end; sets error() for `what` then.
    bool readFailed(const std::string& what);
    Result frameMarker();
    Result payload(std::vector<uint8_t>* planes);

    std::istream& in_;
    Y4MHeader header_;
    std::string error_;
    int64_t framesRead_ = 0;
    int64_t lastFrameOffset_ = -1;
};

// Writes a header, then frames; false when the stream failed.
bool writeY4MHeader(std::ostream& out, const Y4MHeader& header);
bool writeY4MFrame(std::ostream& out, const Y4MHeader& header, const std::vector<uint8_t>& planes);

// A frame's planes to RGB (8-bit frame) and back. planes holds frameBytes bytes.
void y4mToRgb(const Y4MHeader& header, const uint8_t* planes, RgbFrame& out);
// rgb must have the header's size.
void rgbToY4M(const Y4MHeader& header, const RgbFrame& rgb, std::vector<uint8_t>& planes);
// The same straight to and from an 8-bit host buffer of the header's size (alpha written opaque, read
// not at all), with the values an RgbFrame in between would give: rgbToHost(y4mToRgb(...)) and
// rgbToY4M(hostToRgb(...)) byte for byte, without the whole 16-bit frame.
void y4mToHost8(const Y4MHeader& header, const uint8_t* planes, FrameBuffer& buffer);
void host8ToY4M(const Y4MHeader& header, const FrameBuffer& buffer, std::vector<uint8_t>& planes);

} // namespace zhost
