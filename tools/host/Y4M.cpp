#include "Y4M.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zhost {

namespace {

constexpr std::string_view kMagic = "YUV4MPEG2";
constexpr std::string_view kFrameMagic = "FRAME";

// A whole decimal number of at most nine digits, no sign.
bool parseCount(std::string_view text, int32_t& out) {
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
    const std::size_t colon = text.find(':');
    return colon != std::string_view::npos && parseCount(text.substr(0, colon), numerator) &&
           parseCount(text.substr(colon + 1), denominator);
}

// Printable ASCII without spaces: what a parameter may hold.
bool plainToken(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
}

std::string quoted(std::string_view text) {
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
    return h.limitedRange ? Matrix{16.0f, 255.0f / 219.0f, 255.0f / 224.0f} : Matrix{0.0f, 1.0f, 1.0f};
}

// What lround gives for v clamped to 0..high (half away from zero; NaN to 0), without the library call
// per sample: the whole part and the fraction of a float that size are exact.
int32_t roundClamped(float v, float high) {
    if (!(v > 0.0f)) return 0;
    v = std::min(v, high);
    const int32_t whole = int32_t(v);
    return whole + (v - float(whole) >= 0.5f ? 1 : 0);
}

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
    v = _mm_and_ps(v, _mm_cmpgt_ps(v, _mm_setzero_ps()));
    v = _mm_min_ps(v, _mm_set1_ps(high));
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128 up = _mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(whole)), _mm_set1_ps(0.5f));
    return _mm_sub_epi32(whole, _mm_castps_si128(up)); // the mask is -1 where it rounds up
}
#endif

} // namespace

bool parseY4MHeader(std::string_view line, Y4MHeader& out, std::string& error) {
    if (line.substr(0, kMagic.size()) != kMagic ||
        (line.size() > kMagic.size() && line[kMagic.size()] != ' ')) {
        error = "not a YUV4MPEG2 stream (it starts with " + quoted(line.substr(0, 10)) + ")";
        return false;
    }
    Y4MHeader h;
    bool haveWidth = false, haveHeight = false;
    std::string_view rest = line.substr(kMagic.size());
    while (!rest.empty()) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest = rest.substr(start);
        const std::size_t end = rest.find(' ');
        const std::string_view token = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (!plainToken(token)) {
            error = "the stream header holds an unreadable parameter " + quoted(token);
            return false;
        }
        const std::string_view value = token.substr(1);
        switch (token[0]) {
        case 'W':
            haveWidth = parseCount(value, h.width);
            if (!haveWidth || h.width < 1 || h.width > Y4MHeader::kMaxSide) {
                error = "the stream header has a bad width " + quoted(token) + " (1 to " +
                        std::to_string(Y4MHeader::kMaxSide) + ")";
                return false;
            }
            break;
        case 'H':
            haveHeight = parseCount(value, h.height);
            if (!haveHeight || h.height < 1 || h.height > Y4MHeader::kMaxSide) {
                error = "the stream header has a bad height " + quoted(token) + " (1 to " +
                        std::to_string(Y4MHeader::kMaxSide) + ")";
                return false;
            }
            break;
        case 'F':
            if (!parseRatio(value, h.rateNumerator, h.rateDenominator) || h.rateNumerator < 1 ||
                h.rateDenominator < 1 || h.rateNumerator > 1000000 || h.rateDenominator > 1000000) {
                error = "the stream header has a bad frame rate " + quoted(token);
                return false;
            }
            break;
        case 'I':
            if (value == "t" || value == "b" || value == "m") {
                error = "interlaced streams (" + std::string(token) +
                        ") are not supported: deinterlace first, or give progressive frames";
                return false;
            }
            if (value != "p" && value != "?") {
                error = "the stream header has a bad interlace parameter " + quoted(token);
                return false;
            }
            break;
        case 'A': {
            int32_t a = 0, b = 0;
            if (!parseRatio(value, a, b)) {
                error = "the stream header has a bad aspect ratio " + quoted(token);
                return false;
            }
            h.aspect = std::string(value);
            break;
        }
        case 'C':
            if (value == "444") {
                h.chroma = Y4MChroma::C444;
            } else if (value == "420" || value == "420jpeg" || value == "420mpeg2" || value == "420paldv") {
                h.chroma = Y4MChroma::C420;
            } else {
                error = "colour space " + quoted(token) +
                        " is not supported (8-bit C444 and C420, C420jpeg, C420mpeg2, C420paldv are)";
                return false;
            }
            h.colourTag = std::string(value);
            break;
        case 'X':
            if (value == "COLORRANGE=LIMITED") {
                h.limitedRange = true;
            } else if (value == "COLORRANGE=FULL") {
                h.limitedRange = false;
            } else if (h.extensions.size() < 16) {
                h.extensions.emplace_back(token);
            }
            break;
        default:
            error = "the stream header has an unknown parameter " + quoted(token);
            return false;
        }
    }
    if (!haveWidth || !haveHeight) {
        error = std::string("the stream header has no ") + (haveWidth ? "height (H)" : "width (W)");
        return false;
    }
    if (int64_t{h.width} * h.height > Y4MHeader::kMaxPixels) {
        error =
            "the frames are too large (" + std::to_string(h.width) + " x " + std::to_string(h.height) + ")";
        return false;
    }
    out = std::move(h);
    return true;
}

std::string formatY4MHeader(const Y4MHeader& h) {
    std::string s = std::string(kMagic) + " W" + std::to_string(h.width) + " H" + std::to_string(h.height) +
                    " F" + std::to_string(h.rateNumerator) + ":" + std::to_string(h.rateDenominator) + " Ip";
    if (!h.aspect.empty()) s += " A" + h.aspect;
    s += " C" + h.colourTag;
    if (h.limitedRange) s += " XCOLORRANGE=LIMITED";
    for (const std::string& x : h.extensions) s += " " + x;
    return s + "\n";
}

// ---- Reader ----

Y4MReader::Line Y4MReader::readLine(std::string& line) {
    line.clear();
    for (;;) {
        const int c = in_.get();
        if (c == std::char_traits<char>::eof()) return line.empty() ? Line::End : Line::Cut;
        if (c == '\n') return Line::Done;
        if (int64_t(line.size()) + 1 >= kMaxLine) return Line::TooLong;
        line.push_back(char(c));
    }
}

bool Y4MReader::readHeader() {
    std::string line;
    const Line got = readLine(line);
    if (got != Line::Done && line.substr(0, kMagic.size()) != kMagic) {
        error_ = line.empty() ? std::string("the stream is empty")
                              : "not a YUV4MPEG2 stream (it starts with " + quoted(line.substr(0, 10)) + ")";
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
    const std::string frameLabel = "frame " + std::to_string(framesRead_ + 1);
    std::string line;
    switch (readLine(line)) {
    case Line::End:
        return Result::End;
    case Line::Cut:
        error_ = frameLabel + ": the stream ends inside the frame header";
        return Result::Error;
    case Line::TooLong:
        error_ = frameLabel + ": the frame header is longer than " + std::to_string(kMaxLine) + " bytes";
        return Result::Error;
    case Line::Done:
        break;
    }
    if (line.substr(0, kFrameMagic.size()) != kFrameMagic ||
        (line.size() > kFrameMagic.size() && line[kFrameMagic.size()] != ' ')) {
        error_ = frameLabel + ": expected the FRAME marker, found " + quoted(line);
        return Result::Error;
    }
    lastFrameOffset_ = int64_t(in_.tellg());
    return Result::Frame;
}

Y4MReader::Result Y4MReader::payload(std::vector<uint8_t>* planes) {
    const int64_t total = header_.frameBytes();
    int64_t got = 0;
    if (planes) planes->clear();
    char scratch[4096];
    while (got < total) {
        const int64_t want = std::min(total - got, planes ? Y4MReader::kReadChunk : int64_t(sizeof scratch));
        char* to = scratch;
        if (planes) {
            planes->resize(std::size_t(got + want));
            to = reinterpret_cast<char*>(planes->data() + got);
        }
        in_.read(to, want);
        const int64_t n = in_.gcount();
        got += n;
        if (n < want) {
            error_ = "frame " + std::to_string(framesRead_ + 1) + " is truncated (" + std::to_string(got) +
                     " of " + std::to_string(total) + " bytes)";
            return Result::Error;
        }
    }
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
    if (int64_t(planes.size()) != header.frameBytes()) return false;
    out.write("FRAME\n", 6);
    out.write(reinterpret_cast<const char*>(planes.data()), std::streamsize(planes.size()));
    return bool(out);
}

// ---- Colour ----

void y4mToRgb(const Y4MHeader& h, const uint8_t* planes, RgbFrame& out) {
    // Every sample is written below: a frame of the size already is not cleared first.
    if (out.width != h.width || out.height != h.height ||
        out.samples.size() != std::size_t(h.width) * std::size_t(h.height) * 3)
        out.resize(h.width, h.height);
    out.bitDepth = 8;
    const Matrix m = matrixOf(h);
    const int32_t cw = h.chromaWidth();
    const int shift = h.chroma == Y4MChroma::C444 ? 0 : 1;
    const uint8_t* lumaPlane = planes;
    const uint8_t* cbPlane = planes + int64_t{h.width} * h.height;
    const uint8_t* crPlane = cbPlane + int64_t{cw} * h.chromaHeight();
    // The same products as per pixel, made once: luma per value, chroma per row of chroma samples.
    float lumaOf[256];
    for (int i = 0; i < 256; ++i) lumaOf[i] = (float(i) - m.lumaOffset) * m.lumaScale;
    const std::size_t chromaSamples = std::size_t(cw);
    std::vector<float> redV(chromaSamples), greenU(chromaSamples), greenV(chromaSamples),
        blueU(chromaSamples);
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
                redV[std::size_t(c)] = 1.402f * v;
                greenU[std::size_t(c)] = 0.344136f * u;
                greenV[std::size_t(c)] = 0.714136f * v;
                blueU[std::size_t(c)] = 1.772f * u;
            }
        }
        uint16_t* p = out.pixel(0, y);
        int32_t x = 0;
#if defined(__SSE2__)
        // Four pixels at a time, with the same operations in the same order as one at a time below.
        const __m128 scale = _mm_set1_ps(257.0f);
        const auto toSamples16 = [&](__m128 v) { return roundClamped4(_mm_mul_ps(v, scale), 65535.0f); };
        alignas(16) int32_t red[4], green[4], blue[4];
        for (; x + 4 <= h.width; x += 4, p += 12) {
            const __m128 l =
                _mm_setr_ps(lumaOf[luma[x]], lumaOf[luma[x + 1]], lumaOf[luma[x + 2]], lumaOf[luma[x + 3]]);
            const std::size_t c0 = std::size_t(x >> shift), c1 = std::size_t((x + 1) >> shift),
                              c2 = std::size_t((x + 2) >> shift), c3 = std::size_t((x + 3) >> shift);
            const auto gather = [&](const std::vector<float>& v) {
                return _mm_setr_ps(v[c0], v[c1], v[c2], v[c3]);
            };
            _mm_store_si128(reinterpret_cast<__m128i*>(red), toSamples16(_mm_add_ps(l, gather(redV))));
            _mm_store_si128(reinterpret_cast<__m128i*>(green),
                            toSamples16(_mm_sub_ps(_mm_sub_ps(l, gather(greenU)), gather(greenV))));
            _mm_store_si128(reinterpret_cast<__m128i*>(blue), toSamples16(_mm_add_ps(l, gather(blueU))));
            for (int k = 0; k < 4; ++k) {
                p[3 * k] = uint16_t(red[k]);
                p[3 * k + 1] = uint16_t(green[k]);
                p[3 * k + 2] = uint16_t(blue[k]);
            }
        }
#endif
        for (; x < h.width; ++x, p += 3) {
            const float l = lumaOf[luma[x]];
            const std::size_t c = std::size_t(x >> shift);
            p[0] = toSample16(l + redV[c]);
            p[1] = toSample16(l - greenU[c] - greenV[c]);
            p[2] = toSample16(l + blueU[c]);
        }
    }
}

void rgbToY4M(const Y4MHeader& h, const RgbFrame& rgb, std::vector<uint8_t>& planes) {
    planes.resize(std::size_t(h.frameBytes())); // every byte is written below
    const Matrix m = matrixOf(h);
    const int32_t cw = h.chromaWidth();
    const int32_t ch = h.chromaHeight();
    const int32_t block = h.chroma == Y4MChroma::C444 ? 1 : 2;
    uint8_t* lumaPlane = planes.data();
    uint8_t* cbPlane = lumaPlane + int64_t{h.width} * h.height;
    uint8_t* crPlane = cbPlane + int64_t{cw} * ch;
    // Full range scales by one and offsets by nothing: the same values without the division per pixel.
    const bool full = !h.limitedRange;
    constexpr float kScale = 1.0f / 257.0f;
    // Each chroma sample with the pixels it covers, their chroma summed in row order and then averaged.
    for (int32_t cy = 0; cy < ch; ++cy) {
        const int32_t rows = std::min(block, h.height - cy * block);
        int32_t cx = 0;
#if defined(__SSE2__)
        // Four chroma samples whose pixels are all inside the frame at a time, each summed in the same
        // order as one at a time below.
        if (rows == block) {
            const __m128 kr = _mm_set1_ps(0.299f), kg = _mm_set1_ps(0.587f), kb = _mm_set1_ps(0.114f);
            const __m128 ur = _mm_set1_ps(-0.168736f), ug = _mm_set1_ps(0.331264f), ub = _mm_set1_ps(0.5f);
            const __m128 vr = _mm_set1_ps(0.5f), vg = _mm_set1_ps(0.418688f), vb = _mm_set1_ps(0.081312f);
            const __m128 scale = _mm_set1_ps(kScale), n = _mm_set1_ps(float(block * block));
            alignas(16) int32_t bytes[4];
            for (; (cx + 4) * block <= h.width; cx += 4) {
                __m128 cbSum = _mm_setzero_ps(), crSum = _mm_setzero_ps();
                for (int32_t dy = 0; dy < block; ++dy) {
                    const int32_t y = cy * block + dy;
                    uint8_t* luma = lumaPlane + int64_t{y} * h.width + int64_t{cx} * block;
                    for (int32_t dx = 0; dx < block; ++dx) {
                        const uint16_t* p = rgb.pixel(cx * block + dx, y);
                        const std::size_t step = std::size_t(3 * block);
                        const auto channel = [&](int k) {
                            return _mm_mul_ps(
                                _mm_setr_ps(p[k], p[step + k], p[2 * step + k], p[3 * step + k]), scale);
                        };
                        const __m128 r = channel(0), g = channel(1), b = channel(2);
                        __m128 l =
                            _mm_add_ps(_mm_add_ps(_mm_mul_ps(kr, r), _mm_mul_ps(kg, g)), _mm_mul_ps(kb, b));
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
            const int32_t columns = std::min(block, h.width - cx * block);
            float cbSum = 0.0f, crSum = 0.0f;
            for (int32_t dy = 0; dy < rows; ++dy) {
                const int32_t y = cy * block + dy;
                const uint16_t* p = rgb.pixel(cx * block, y);
                uint8_t* luma = lumaPlane + int64_t{y} * h.width + int64_t{cx} * block;
                for (int32_t dx = 0; dx < columns; ++dx, p += 3) {
                    const float r = p[0] * kScale, g = p[1] * kScale, b = p[2] * kScale;
                    const float l = 0.299f * r + 0.587f * g + 0.114f * b;
                    luma[dx] = toByte(full ? l : l / m.lumaScale + m.lumaOffset);
                    cbSum += -0.168736f * r - 0.331264f * g + 0.5f * b;
                    crSum += 0.5f * r - 0.418688f * g - 0.081312f * b;
                }
            }
            const float n = float(rows * columns);
            const std::size_t c = std::size_t(cy) * std::size_t(cw) + std::size_t(cx);
            cbPlane[c] = toByte((full ? cbSum / n : cbSum / n / m.chromaScale) + 128.0f);
            crPlane[c] = toByte((full ? crSum / n : crSum / n / m.chromaScale) + 128.0f);
        }
    }
}

} // namespace zhost
