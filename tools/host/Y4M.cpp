/*
 * Reads and writes YUV4MPEG2 streams, and converts their frames to and from RGB. parseY4MHeader
 * checks the stream header's parameters, and formatY4MHeader writes them back. Y4MReader reads the
 * header line, then for each frame a FRAME marker line and frameBytes() bytes of planes; it
 * reports failures through error_. The colour part decodes 8-bit Y, Cb, Cr planes (4:4:4 or 4:2:0,
 * BT.601, limited or full range) into 16-bit RGB frames or 8-bit BGRA host buffers. It encodes
 * them back by averaging chroma over the pixels that each chroma sample covers, and the SSE2 paths
 * repeat the scalar arithmetic four lanes at a time.
 */
#include "Y4M.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "StandInHost.h"
#include "StopSignal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zhost {

namespace {

constexpr std::string_view kMagic = "YUV4MPEG2";
constexpr std::string_view kFrameMagic = "FRAME";

// A whole decimal number of at most nine digits, no sign.
bool parseCount(std::string_view text, int32_t& out) {
    // Nine digits keep the value below 10^9, so v * 10 + digit never overflows int32_t. An empty
    // text, a sign or any other character fails, and out is left untouched then.
    if (text.empty() || text.size() > 9) return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool parseRatio(std::string_view text, int32_t& numerator, int32_t& denominator) {
    // Splits at the first colon: "30000:1001" gives 30000 and 1001. A text without a colon, or
    // with an empty side such as "30:", fails.
    const std::size_t colon = text.find(':');
    return colon != std::string_view::npos && parseCount(text.substr(0, colon), numerator) &&
           parseCount(text.substr(colon + 1), denominator);
}

// Printable ASCII without spaces: what a parameter may hold.
bool plainToken(std::string_view text) {
    // Only bytes 33 to 126 pass. With a signed char, bytes of 128 and above are negative and fail
    // too, as do space and DEL.
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

std::string quotedText(std::string_view text) {
    // At most 40 characters are shown, and control and non-ASCII bytes become '?', so a binary
    // file's first bytes still make a readable message.
    std::string s(text.substr(0, 40));
    for (char& c : s)
        if (c < ' ' || c >= 127) c = '?';
    return "'" + s + (text.size() > 40 ? "...'" : "'");
}

// BT.601 in either range, on the 0..255 scale.
struct Matrix {
    float lumaOffset, lumaScale, chromaScale;
};
Matrix matrixOf(const Y4MHeader& h) {
    // Limited range maps luma 16..235 and chroma 128 ± 112 onto 0..255; full range leaves the
    // values as they are.
    return h.limitedRange ? Matrix{16.0f, 255.0f / 219.0f, 255.0f / 224.0f} : Matrix{0.0f, 1.0f, 1.0f};
}

// What lround gives for v clamped to 0..high (half away from zero; NaN to 0), without the library call
// per sample: the whole part and the fraction of a float that size are exact.
int32_t roundClamped(float v, float high) {
    // Written as !(v > 0) so that NaN, which fails every comparison, takes the zero branch.
    // Example: 254.5 gives whole 254 and fraction 0.5, so it rounds up to 255; 300 is first
    // clamped to 255.
    if (!(v > 0.0f)) return 0;
    v = std::min(v, high);
    const int32_t whole = int32_t(v);
    return whole + (v - float(whole) >= 0.5f ? 1 : 0);
}

// Multiplying by 257 maps 0..255 onto 0..65535: 255 gives 65535 and 128 gives 32896.
uint16_t toSample16(float v) {
    // On the 0..255 scale.
    return uint16_t(roundClamped(v * 257.0f, 65535.0f));
}
uint8_t toByte(float v) {
    return uint8_t(roundClamped(v, 255.0f));
}

#if defined(__SSE2__)
// roundClamped of four values at once, with the same operations: NaN and v <= 0 to 0.
__m128i roundClamped4(__m128 v, float high) {
    // The compare mask is all ones only where v > 0, so the AND zeroes NaN and non-positive lanes,
    // as the scalar test does.
    v = _mm_and_ps(v, _mm_cmpgt_ps(v, _mm_setzero_ps()));
    v = _mm_min_ps(v, _mm_set1_ps(high));
    const __m128i whole = _mm_cvttps_epi32(v);
    // The fraction is exact for values below 2^24, so this test rounds each lane as roundClamped
    // does.
    const __m128 up = _mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(whole)), _mm_set1_ps(0.5f));
    return _mm_sub_epi32(whole, _mm_castps_si128(up)); // the mask is -1 where it rounds up
}
#endif

} // namespace

bool parseY4MHeader(std::string_view line, Y4MHeader& out, std::string& error) {
    // The magic must be followed by a space or end the line, so "YUV4MPEG2X" is refused. A bare
    // "YUV4MPEG2" gets past this check and then fails for lack of W and H.
    if (line.substr(0, kMagic.size()) != kMagic ||
        (line.size() > kMagic.size() && line[kMagic.size()] != ' ')) {
        error = "not a YUV4MPEG2 stream (it starts with " + quotedText(line.substr(0, 10)) + ")";
        return false;
    }
    Y4MHeader h;
    bool haveWidth = false, haveHeight = false;
    std::string_view rest = line.substr(kMagic.size());
    // Tokens are split on one or more spaces. The first letter picks the parameter and the rest is
    // its value, and a repeated W, H, F, A or C replaces the earlier one.
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest = rest.substr(start);
        const std::size_t end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        // The token is never empty here, because it starts at a non-space, so token[0] is valid.
        // Bytes outside printable ASCII refuse the header instead of being written back into it.
        if (!plainToken(token)) {
            error = "the stream header holds an unreadable parameter " + quotedText(token);
            return false;
        }
        const std::string_view value = token.substr(1);
        switch (token[0]) {
        case 'W':
            // parseCount takes only digits, so "W-5" or "W1e3" fails here the same as a width of
            // 0.
            haveWidth = parseCount(value, h.width);
            if (!haveWidth || h.width < 1 || h.width > Y4MHeader::kMaxSide) {
                error = "the stream header has a bad width " + quotedText(token) + " (1 to " +
                        std::to_string(Y4MHeader::kMaxSide) + ")";
                return false;
            }
            break;
        case 'H':
            haveHeight = parseCount(value, h.height);
            if (!haveHeight || h.height < 1 || h.height > Y4MHeader::kMaxSide) {
                error = "the stream header has a bad height " + quotedText(token) + " (1 to " +
                        std::to_string(Y4MHeader::kMaxSide) + ")";
                return false;
            }
            break;
        case 'F':
            // Both sides must be 1 to 1000000: "F30000:1001" passes, while "F0:1" and "F25:0" are
            // refused.
            if (!parseRatio(value, h.rateNumerator, h.rateDenominator) || h.rateNumerator < 1 ||
                h.rateDenominator < 1 || h.rateNumerator > 1000000 || h.rateDenominator > 1000000) {
                error = "the stream header has a bad frame rate " + quotedText(token);
                return false;
            }
            break;
        case 'I':
            // "p" and "?" are accepted but not stored, since formatY4MHeader always writes Ip.
            if (value == "t" || value == "b" || value == "m") {
                error = "interlaced streams (" + std::string(token) +
                        ") are not supported: deinterlace first, or give progressive frames";
                return false;
            }
            if (value != "p" && value != "?") {
                error = "the stream header has a bad interlace parameter " + quotedText(token);
                return false;
            }
            break;
        case 'A': {
            int32_t a = 0, b = 0;
            // The ratio is only checked, and a and b are thrown away. The value is kept as text
            // and written back unchanged, so "A0:0" passes.
            if (!parseRatio(value, a, b)) {
                error = "the stream header has a bad aspect ratio " + quotedText(token);
                return false;
            }
            h.aspect = std::string(value);
            break;
        }
        case 'C':
            // Every 4:2:0 siting is decoded the same way. colourTag keeps the original tag, so the
            // written header names the same siting.
            if (value == "444") {
                h.chroma = Y4MChroma::C444;
            } else if (value == "420" || value == "420jpeg" || value == "420mpeg2" || value == "420paldv") {
                h.chroma = Y4MChroma::C420;
            } else {
                // Other depths, 4:2:2, 4:1:1 and grey convert to one of the two; 4:4:4 of any depth keeps
                // its full colour resolution as 8-bit 4:4:4.
                const char* into = value.substr(0, 3) == "444" ? "yuv444p" : "yuv420p";
                error = "colour space " + quotedText(token) +
                        " is not supported (8-bit C444 and C420, C420jpeg, C420mpeg2, C420paldv are); "
                        "convert it with ffmpeg -pix_fmt " +
                        into;
                return false;
            }
            h.colourTag = std::string(value);
            break;
        case 'X':
            // Other X tokens are kept whole, including their X, for formatY4MHeader. At most 16
            // are kept, and any more are dropped without an error.
            if (value == "COLORRANGE=LIMITED") {
                h.limitedRange = true;
            } else if (value == "COLORRANGE=FULL") {
                h.limitedRange = false;
            } else if (h.extensions.size() < 16) {
                h.extensions.emplace_back(token);
            }
            break;
        default:
            error = "the stream header has an unknown parameter " + quotedText(token);
            return false;
        }
    }
    if (!haveWidth || !haveHeight) {
        // When both are missing, only the width is named.
        error = std::string("the stream header has no ") + (haveWidth ? "height (H)" : "width (W)");
        return false;
    }
    // The product is taken in 64 bits, because two sides that each pass the kMaxSide check can
    // overflow int32_t when multiplied.
    if (int64_t{h.width} * h.height > Y4MHeader::kMaxPixels) {
        error =
            "the frames are too large (" + std::to_string(h.width) + " x " + std::to_string(h.height) + ")";
        return false;
    }
    // out is written only on success; after any refusal it keeps its earlier value.
    out = std::move(h);
    return true;
}

std::string formatY4MHeader(const Y4MHeader& h) {
    // The header is rebuilt from the fields: W1920 H1080 F30000:1001 with C420jpeg gives
    // "YUV4MPEG2 W1920 H1080 F30000:1001 Ip C420jpeg\n". Full range adds no X parameter.
    std::string s = std::string(kMagic) + " W" + std::to_string(h.width) + " H" + std::to_string(h.height) +
                    " F" + std::to_string(h.rateNumerator) + ":" + std::to_string(h.rateDenominator) + " Ip";
    if (!h.aspect.empty()) s += " A" + h.aspect;
    s += " C" + h.colourTag;
    if (h.limitedRange) s += " XCOLORRANGE=LIMITED";
    for (const std::string& x : h.extensions) s += " " + x;
    return s + "\n";
}

// ---- Reader ----

bool Y4MReader::readFailed(const std::string& what) {
    // readErrorOf gives the errno that a StopAwareInput kept, and 0 for other streams. A stop
    // reads as a plain end there, so it gives false, and the caller sees an end or a cut instead
    // of a read error.
    const int code = readErrorOf(in_);
    if (code == 0 && !in_.bad()) return false;
    // With what = "frame 3", the message starts "frame 3 cannot be read: " followed by the
    // system's text.
    error_ = (what.empty() ? what : what + " ") + "cannot be read: " +
             (code != 0 ? std::generic_category().message(code) : std::string("read error"));
    return true;
}

Y4MReader::Line Y4MReader::readLine(std::string& line, const std::string& what) {
    line.clear();
    for (;;) {
        // Reading one byte at a time means nothing past the newline is taken, so the frame's
        // planes start at the next read.
        const int c = in_.get();
        // A read that failed is no end: the stream's source broke (a reset connection, an I/O error).
        if (c == std::char_traits<char>::eof())
            return readFailed(what) ? Line::Failed : line.empty() ? Line::End : Line::Cut;
        if (c == '\n') return Line::Done;
        // A line may hold at most kMaxLine - 1 bytes before its newline. A further byte that is
        // not a newline stops the read instead of letting the line grow.
        if (int64_t(line.size()) + 1 >= kMaxLine) return Line::TooLong;
        line.push_back(char(c));
    }
}

bool Y4MReader::readHeader() {
    std::string line;
    const Line got = readLine(line, "");
    if (got == Line::Failed) return false;
    // The magic is checked before the length and the newline. Binary input, or an unrelated first
    // line, is therefore reported as not a YUV4MPEG2 stream (or as empty) instead of as a too-long
    // or cut header.
    if (got != Line::Done && line.substr(0, kMagic.size()) != kMagic) {
        error_ = line.empty()
                     ? std::string("the stream is empty")
                     : "not a YUV4MPEG2 stream (it starts with " + quotedText(line.substr(0, 10)) + ")";
        return false;
    }
    if (got == Line::TooLong) {
        error_ = "the stream header is longer than " + std::to_string(kMaxLine) + " bytes";
        return false;
    }
    if (got != Line::Done) {
        error_ = "the stream header is cut short (no end of line)";
        return false;
    }
    return parseY4MHeader(line, header_, error_);
}

Y4MReader::Result Y4MReader::frameMarker() {
    // framesRead_ counts the complete frames so far, so the label numbers frames from 1.
    const std::string frameLabel = "frame " + std::to_string(framesRead_ + 1);
    std::string line;
    switch (readLine(line, frameLabel)) {
    // An end exactly between frames is the normal end of the stream. An end after part of a marker
    // line is Cut, which is an error.
    case Line::End:
        return Result::End;
    case Line::Failed:
        return Result::Error;
    case Line::Cut:
        error_ = frameLabel + ": the stream ends inside the frame header";
        return Result::Error;
    case Line::TooLong:
        error_ = frameLabel + ": the frame header is longer than " + std::to_string(kMaxLine) + " bytes";
        return Result::Error;
    case Line::Done:
        break;
    }
    // Only the word is checked; any parameters after "FRAME " are accepted and ignored.
    if (line.substr(0, kFrameMagic.size()) != kFrameMagic ||
        (line.size() > kFrameMagic.size() && line[kFrameMagic.size()] != ' ')) {
        error_ = frameLabel + ": expected the FRAME marker, found " + quotedText(line);
        return Result::Error;
    }
    // This is the position where this frame's planes start. A stream buffer that cannot report its
    // position (std::streambuf's default) gives -1.
    lastFrameOffset_ = int64_t(in_.tellg());
    return Result::Frame;
}

Y4MReader::Result Y4MReader::payload(std::vector<uint8_t>* planes) {
    const int64_t total = header_.frameBytes();
    int64_t got = 0;
    if (planes) planes->clear();
    char scratch[4096];
    while (got < total) {
        // With planes, the vector grows by one kReadChunk ahead of each read, so a stream cut
        // short grows it only to the bytes that came plus one chunk. Without planes, the bytes
        // pass through the 4 KiB scratch buffer and are dropped.
        const int64_t want = std::min(total - got, planes ? Y4MReader::kReadChunk : int64_t(sizeof scratch));
        char* to = scratch;
        if (planes) {
            planes->resize(std::size_t(got + want));
            to = reinterpret_cast<char*>(planes->data() + got);
        }
        in_.read(to, want);
        const int64_t n = in_.gcount();
        got += n;
        // A short read is either a read error, reported with the system's reason, or an end inside
        // the planes, e.g. "frame 2 is truncated (1000 of 3110400 bytes)" for 1920 x 1080 4:2:0.
        if (n < want) {
            if (readFailed("frame " + std::to_string(framesRead_ + 1))) return Result::Error;
            error_ = "frame " + std::to_string(framesRead_ + 1) + " is truncated (" + std::to_string(got) +
                     " of " + std::to_string(total) + " bytes)";
            return Result::Error;
        }
    }
    // The counter goes up only when every byte of the frame has arrived, so both readFrame and
    // skipFrame keep the next label right.
    ++framesRead_;
    return Result::Frame;
}

Y4MReader::Result Y4MReader::readFrame(std::vector<uint8_t>& planes) {
    const Result r = frameMarker();
    return r == Result::Frame ? payload(&planes) : r;
}

Y4MReader::Result Y4MReader::skipFrame() {
    const Result r = frameMarker();
    return r == Result::Frame ? payload(nullptr) : r;
}

// ---- Writer ----

bool writeY4MHeader(std::ostream& out, const Y4MHeader& header) {
    const std::string line = formatY4MHeader(header);
    out.write(line.data(), std::streamsize(line.size()));
    return bool(out);
}

bool writeY4MFrame(std::ostream& out, const Y4MHeader& header, const std::vector<uint8_t>& planes) {
    // Planes of any other size are refused before anything is written, so this call never writes a
    // marker without its whole payload.
    if (int64_t(planes.size()) != header.frameBytes()) return false;
    out.write("FRAME\n", 6);
    out.write(reinterpret_cast<const char*>(planes.data()), std::streamsize(planes.size()));
    return bool(out);
}

// ---- Colour ----

namespace {

// Decodes a frame's planes into 16-bit RGB values, handed to `target` a row at a time:
// target.begin(y), then target.put(x, r, g, b) per pixel or, four at a time, target.put4(x, r, g, b)
// with the values of pixels x .. x + 3 in 32-bit lanes.
template <class Target> void decodeRows(const Y4MHeader& h, const uint8_t* planes, Target& target) {
    const Matrix m = matrixOf(h);
    const int32_t cw = h.chromaWidth();
    const int shift = h.chroma == Y4MChroma::C444 ? 0 : 1;
    const uint8_t* lumaPlane = planes;
    // The planes lie end to end: width x height luma bytes, then chromaWidth x chromaHeight bytes
    // of Cb, then as many of Cr.
    const uint8_t* cbPlane = planes + int64_t{h.width} * h.height;
    const uint8_t* crPlane = cbPlane + int64_t{cw} * h.chromaHeight();
    // The same products as per pixel, made once: luma per value, chroma per row of chroma samples.
    float lumaOf[256];
    // In limited range, luma 235 gives (235 - 16) * 255 / 219 = 255 and 16 gives 0. Bytes below 16
    // go negative and are clamped to 0 when converted.
    for (int i = 0; i < 256; ++i) lumaOf[i] = (float(i) - m.lumaOffset) * m.lumaScale;
    const std::size_t chromaSamples = std::size_t(cw);
    std::vector<float> redV(chromaSamples), greenU(chromaSamples), greenV(chromaSamples),
        blueU(chromaSamples);
    // The starting value of -1 makes the first row fill the tables. In 4:2:0, rows 2k and 2k + 1
    // share chroma row k, so the tables are refilled only on every second row.
    int32_t chromaRow = -1;
    for (int32_t y = 0; y < h.height; ++y) {
        const uint8_t* luma = lumaPlane + int64_t{y} * h.width;
        if ((y >> shift) != chromaRow) {
            chromaRow = y >> shift;
            const uint8_t* cb = cbPlane + int64_t{chromaRow} * cw;
            const uint8_t* cr = crPlane + int64_t{chromaRow} * cw;
            for (int32_t c = 0; c < cw; ++c) {
                const float u = (float(cb[c]) - 128.0f) * m.chromaScale;
                const float v = (float(cr[c]) - 128.0f) * m.chromaScale;
                // These are the BT.601 terms: R = Y + 1.402 V, G = Y - 0.344136 U - 0.714136 V, B
                // = Y + 1.772 U. With Cb = Cr = 128 every term is zero, and the pixel is grey at
                // its luma value.
                redV[std::size_t(c)] = 1.402f * v;
                greenU[std::size_t(c)] = 0.344136f * u;
                greenV[std::size_t(c)] = 0.714136f * v;
                blueU[std::size_t(c)] = 1.772f * u;
            }
        }
        target.begin(y);
        int32_t x = 0;
#if defined(__SSE2__)
        // Four pixels at a time, with the same operations in the same order as one at a time below.
        const __m128 scale = _mm_set1_ps(257.0f);
        const auto toSamples16 = [&](__m128 v) { return roundClamped4(_mm_mul_ps(v, scale), 65535.0f); };
        // This loop takes whole groups of four pixels; the scalar loop below finishes the last
        // width % 4 pixels.
        for (; x + 4 <= h.width; x += 4) {
            const __m128 l =
                _mm_setr_ps(lumaOf[luma[x]], lumaOf[luma[x + 1]], lumaOf[luma[x + 2]], lumaOf[luma[x + 3]]);
            // In 4:2:0, neighbouring pixels share a sample: pixels 4..7 read chroma 2, 2, 3, 3.
            const std::size_t c0 = std::size_t(x >> shift), c1 = std::size_t((x + 1) >> shift),
                              c2 = std::size_t((x + 2) >> shift), c3 = std::size_t((x + 3) >> shift);
            const auto gather = [&](const std::vector<float>& v) {
                return _mm_setr_ps(v[c0], v[c1], v[c2], v[c3]);
            };
            target.put4(x, toSamples16(_mm_add_ps(l, gather(redV))),
                        toSamples16(_mm_sub_ps(_mm_sub_ps(l, gather(greenU)), gather(greenV))),
                        toSamples16(_mm_add_ps(l, gather(blueU))));
        }
#endif
        for (; x < h.width; ++x) {
            const float l = lumaOf[luma[x]];
            const std::size_t c = std::size_t(x >> shift);
            target.put(x, toSample16(l + redV[c]), toSample16(l - greenU[c] - greenV[c]),
                       toSample16(l + blueU[c]));
        }
    }
}

// 16-bit RGB on the 0..255 scale, as the encoder takes it.
constexpr float kFromSample16 = 1.0f / 257.0f;

// Encodes RGB into a frame's planes. For the (one or two) rows a line of chroma samples covers,
// source.begin(i, y) makes image row y the i-th; source.at(i, x, k) is channel k (R, G, B) of pixel x
// of the i-th row times kFromSample16, and source.at4(i, x, step, k) the same for pixels x, x + step,
// x + 2 step and x + 3 step.
template <class Source> void encodeRows(const Y4MHeader& h, Source& source, std::vector<uint8_t>& planes) {
    planes.resize(std::size_t(h.frameBytes())); // every byte is written below
    const Matrix m = matrixOf(h);
    const int32_t cw = h.chromaWidth();
    const int32_t ch = h.chromaHeight();
    // block is the side of the square of pixels that one chroma sample covers.
    const int32_t block = h.chroma == Y4MChroma::C444 ? 1 : 2;
    uint8_t* lumaPlane = planes.data();
    uint8_t* cbPlane = lumaPlane + int64_t{h.width} * h.height;
    uint8_t* crPlane = cbPlane + int64_t{cw} * ch;
    // Full range scales by one and offsets by nothing: the same values without the division per pixel.
    const bool full = !h.limitedRange;
    // Each chroma sample with the pixels it covers, their chroma summed in row order and then averaged.
    for (int32_t cy = 0; cy < ch; ++cy) {
        // With an odd height, the last chroma row covers a single image row: height 5 in 4:2:0
        // gives min(2, 5 - 4) = 1 for cy = 2.
        const int32_t rows = std::min(block, h.height - cy * block);
        for (int32_t dy = 0; dy < rows; ++dy) source.begin(dy, cy * block + dy);
        int32_t cx = 0;
#if defined(__SSE2__)
        // Four chroma samples whose pixels are all inside the frame at a time, each summed in the same
        // order as one at a time below.
        if (rows == block) {
            const __m128 kr = _mm_set1_ps(0.299f), kg = _mm_set1_ps(0.587f), kb = _mm_set1_ps(0.114f);
            const __m128 ur = _mm_set1_ps(-0.168736f), ug = _mm_set1_ps(0.331264f), ub = _mm_set1_ps(0.5f);
            const __m128 vr = _mm_set1_ps(0.5f), vg = _mm_set1_ps(0.418688f), vb = _mm_set1_ps(0.081312f);
            const __m128 n = _mm_set1_ps(float(block * block));
            alignas(16) int32_t bytes[4];
            // This keeps all four samples' pixels inside the row. For width 10 in 4:2:0, cx = 0
            // passes (8 <= 10), and sample 4 (pixels 8 and 9) is left to the scalar loop.
            for (; (cx + 4) * block <= h.width; cx += 4) {
                __m128 cbSum = _mm_setzero_ps(), crSum = _mm_setzero_ps();
                for (int32_t dy = 0; dy < block; ++dy) {
                    const int32_t y = cy * block + dy;
                    // Lane k holds pixel x + k * block, which is why at4 steps by block and the
                    // byte goes to luma[k * block + dx].
                    uint8_t* luma = lumaPlane + int64_t{y} * h.width + int64_t{cx} * block;
                    for (int32_t dx = 0; dx < block; ++dx) {
                        const int32_t x = cx * block + dx;
                        const __m128 r = source.at4(dy, x, block, 0), g = source.at4(dy, x, block, 1),
                                     b = source.at4(dy, x, block, 2);
                        __m128 l =
                            _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, r), _mm_mul_ps(kg, g)), _mm_mul_ps(kb, b));
                        // Limited range maps 255 to 219 and then adds 16, so white becomes 235.
                        if (!full)
                            l = _mm_add_ps(_mm_div_ps(l, _mm_set1_ps(m.lumaScale)),
                                           _mm_set1_ps(m.lumaOffset));
                        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), roundClamped4(l, 255.0f));
                        for (int k = 0; k < 4; ++k) luma[k * block + dx] = uint8_t(bytes[k]);
                        cbSum = _mm_add_ps(cbSum, _mm_add_ps(_mm_sub_ps(_mm_mul_ps(ur, r), _mm_mul_ps(ug, g)),
                                                             _mm_mul_ps(ub, b)));
                        crSum = _mm_add_ps(crSum, _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(vr, r), _mm_mul_ps(vg, g)),
                                                             _mm_mul_ps(vb, b)));
                    }
                }
                __m128 cb = _mm_div_ps(cbSum, n), cr = _mm_div_ps(crSum, n);
                if (!full) {
                    cb = _mm_div_ps(cb, _mm_set1_ps(m.chromaScale));
                    cr = _mm_div_ps(cr, _mm_set1_ps(m.chromaScale));
                }
                const std::size_t c = std::size_t(cy) * std::size_t(cw) + std::size_t(cx);
                _mm_store_si128(reinterpret_cast<__m128i*>(bytes),
                                roundClamped4(_mm_add_ps(cb, _mm_set1_ps(128.0f)), 255.0f));
                for (int k = 0; k < 4; ++k) cbPlane[c + std::size_t(k)] = uint8_t(bytes[k]);
                _mm_store_si128(reinterpret_cast<__m128i*>(bytes),
                                roundClamped4(_mm_add_ps(cr, _mm_set1_ps(128.0f)), 255.0f));
                for (int k = 0; k < 4; ++k) crPlane[c + std::size_t(k)] = uint8_t(bytes[k]);
            }
        }
#endif
        for (; cx < cw; ++cx) {
            // With an odd width, the last sample covers one column, and the average is taken over
            // just the pixels that exist.
            const int32_t columns = std::min(block, h.width - cx * block);
            float cbSum = 0.0f, crSum = 0.0f;
            for (int32_t dy = 0; dy < rows; ++dy) {
                const int32_t y = cy * block + dy;
                uint8_t* luma = lumaPlane + int64_t{y} * h.width + int64_t{cx} * block;
                for (int32_t dx = 0; dx < columns; ++dx) {
                    const int32_t x = cx * block + dx;
                    const float r = source.at(dy, x, 0), g = source.at(dy, x, 1), b = source.at(dy, x, 2);
                    // The luma weights sum to one, so r = g = b = 255 gives l = 255, stored as 255
                    // in full range and 235 in limited range. The chroma sums are then zero, and
                    // Cb and Cr come out at 128.
                    const float l = 0.299f * r + 0.587f * g + 0.114f * b;
                    luma[dx] = toByte(full ? l : l / m.lumaScale + m.lumaOffset);
                    cbSum += -0.168736f * r - 0.331264f * g + 0.5f * b;
                    crSum += 0.5f * r - 0.418688f * g - 0.081312f * b;
                }
            }
            const float n = float(rows * columns);
            const std::size_t c = std::size_t(cy) * std::size_t(cw) + std::size_t(cx);
            // Chroma is averaged first, then range-scaled, offset by 128, rounded and clamped to a
            // byte.
            cbPlane[c] = toByte((full ? cbSum / n : cbSum / n / m.chromaScale) + 128.0f);
            crPlane[c] = toByte((full ? crSum / n : crSum / n / m.chromaScale) + 128.0f);
        }
    }
}

// An RgbFrame's rows, written and read in place.
struct FrameTarget {
    RgbFrame& frame;
    uint16_t* row = nullptr;
    void begin(int32_t y) { row = frame.pixel(0, y); }
    void put(int32_t x, uint16_t r, uint16_t g, uint16_t b) {
        uint16_t* p = row + std::size_t(x) * 3;
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
#if defined(__SSE2__)
    void put4(int32_t x, __m128i r, __m128i g, __m128i b) {
        alignas(16) int32_t red[4], green[4], blue[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(red), r);
        _mm_store_si128(reinterpret_cast<__m128i*>(green), g);
        _mm_store_si128(reinterpret_cast<__m128i*>(blue), b);
        // The lanes are copied out to memory and written through put, since the frame stores its
        // 16-bit samples interleaved by pixel.
        for (int k = 0; k < 4; ++k) put(x + k, uint16_t(red[k]), uint16_t(green[k]), uint16_t(blue[k]));
    }
#endif
};

struct FrameSource {
    const RgbFrame& frame;
    // There is one row pointer per image row of the current chroma row; slot 1 is set and read
    // only when the chroma row covers two image rows.
    const uint16_t* rows[2] = {};
    void begin(int32_t i, int32_t y) { rows[i] = frame.pixel(0, y); }
    float at(int32_t i, int32_t x, int k) const {
        // Dividing by 257 brings a sample back to the 0..255 scale the coefficients use: 65535
        // becomes 255.
        return rows[i][std::size_t(x) * 3 + std::size_t(k)] * kFromSample16;
    }
#if defined(__SSE2__)
    __m128 at4(int32_t i, int32_t x, int32_t step, int k) const {
        const uint16_t* p = rows[i] + std::size_t(x) * 3 + std::size_t(k);
        const std::size_t s = std::size_t(step) * 3;
        return _mm_mul_ps(_mm_setr_ps(p[0], p[s], p[2 * s], p[3 * s]), _mm_set1_ps(kFromSample16));
    }
#endif
};

// An 8-bit host buffer's rows (B, G, R, A), with the values a 16-bit frame in between would give:
// narrow16 of each decoded value, and widen8 of each byte read.
struct HostTarget {
    FrameBuffer& buffer;
    uint8_t* row = nullptr;
    void begin(int32_t y) { row = buffer.row(y); }
    void put(int32_t x, uint16_t r, uint16_t g, uint16_t b) {
        uint8_t* p = row + std::size_t(x) * 4;
        // The buffer's byte order is B, G, R, A, and alpha is always opaque.
        p[0] = narrow16(b);
        p[1] = narrow16(g);
        p[2] = narrow16(r);
        p[3] = 255;
    }
#if defined(__SSE2__)
    // narrow16 in 32-bit lanes: with t = v * 255 + 32767 (below 2^24), t / 65535 is
    // (t + 1 + (t >> 16)) >> 16 for every v up to 65535.
    static __m128i narrow4(__m128i v) {
        // (v << 8) - v computes v * 255 without a 32-bit lane multiply, which SSE2 lacks. Example:
        // v = 65535 gives t = 16744192, and (t + 1 + 255) >> 16 = 255.
        const __m128i t = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(v, 8), v), _mm_set1_epi32(32767));
        return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(t, _mm_set1_epi32(1)), _mm_srli_epi32(t, 16)), 16);
    }
    void put4(int32_t x, __m128i r, __m128i g, __m128i b) {
        // Each lane packs b, g << 8, r << 16 and 0xff << 24, which are the bytes B, G, R, A in
        // little-endian memory. The store is unaligned because a row's pixels need not be 16-byte
        // aligned.
        const __m128i pixels =
            _mm_or_si128(_mm_or_si128(narrow4(b), _mm_slli_epi32(narrow4(g), 8)),
                         _mm_or_si128(_mm_slli_epi32(narrow4(r), 16), _mm_set1_epi32(int32_t(0xff000000u))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + std::size_t(x) * 4), pixels);
    }
#endif
};

struct HostSource {
    explicit HostSource(const FrameBuffer& b) : buffer(b) {
        // The 256 possible bytes are converted once, so each sample becomes a table lookup.
        for (int i = 0; i < 256; ++i) scaled[i] = float(widen8(uint8_t(i))) * kFromSample16;
    }
    const FrameBuffer& buffer;
    const uint8_t* rows[2] = {};
    float scaled[256]; // widen8(byte) * kFromSample16, as the frame's samples give it
    void begin(int32_t i, int32_t y) { rows[i] = buffer.row(y); }
    float at(int32_t i, int32_t x, int k) const {
        // Channel k (0 R, 1 G, 2 B) is byte 2 - k of the B, G, R, A pixel.
        return scaled[rows[i][std::size_t(x) * 4 + std::size_t(2 - k)]];
    }
#if defined(__SSE2__)
    __m128 at4(int32_t i, int32_t x, int32_t step, int k) const {
        const uint8_t* p = rows[i] + std::size_t(x) * 4 + std::size_t(2 - k);
        const std::size_t s = std::size_t(step) * 4;
        return _mm_setr_ps(scaled[p[0]], scaled[p[s]], scaled[p[2 * s]], scaled[p[3 * s]]);
    }
#endif
};

} // namespace

void y4mToRgb(const Y4MHeader& h, const uint8_t* planes, RgbFrame& out) {
    // Every sample is written: a frame of the size already is not cleared first.
    if (out.width != h.width || out.height != h.height ||
        out.samples.size() != std::size_t(h.width) * std::size_t(h.height) * 3)
        out.resize(h.width, h.height);
    out.bitDepth = 8;
    FrameTarget target{out};
    decodeRows(h, planes, target);
}

void rgbToY4M(const Y4MHeader& h, const RgbFrame& rgb, std::vector<uint8_t>& planes) {
    // rgb must have the header's width and height, since width pixels of each of height rows are
    // read.
    FrameSource source{rgb};
    encodeRows(h, source, planes);
}

void y4mToHost8(const Y4MHeader& h, const uint8_t* planes, FrameBuffer& buffer) {
    // The buffer is not resized, so it must already hold h.height rows of at least h.width
    // four-byte pixels.
    HostTarget target{buffer};
    decodeRows(h, planes, target);
}

void host8ToY4M(const Y4MHeader& h, const FrameBuffer& buffer, std::vector<uint8_t>& planes) {
    HostSource source(buffer);
    encodeRows(h, source, planes);
}

} // namespace zhost
