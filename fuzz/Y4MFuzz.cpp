// YUV4MPEG2 streams as the command-line host reads them: the header and then frames until the end, an
// error or a few frames. Memory grows only with the bytes the input really has; an accepted header is
// written again in a form the reader accepts, with the same meaning; accepted frames convert to RGB and
// back to planes of the same size, straight to and from 8-bit host rows with the same bytes as through
// RGB, and the writer's stream reads back to the same frames.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RgbFrame.h"
#include "StandInHost.h"
#include "Y4M.h"

namespace {

bool sameHeader(const zhost::Y4MHeader& a, const zhost::Y4MHeader& b) {
    return a.width == b.width && a.height == b.height && a.rateNumerator == b.rateNumerator &&
           a.rateDenominator == b.rateDenominator && a.chroma == b.chroma && a.colourTag == b.colourTag &&
           a.aspect == b.aspect && a.limitedRange == b.limitedRange && a.extensions == b.extensions;
}

// Conversions of frames larger than this take too long for a fuzzing run; reading them does not.
constexpr int64_t kConvertLimit = 64 * 64 * 3;
constexpr int kMaxFrames = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    zhost::Y4MReader reader(in);
    if (!reader.readHeader()) {
        FUZZ_CHECK(!reader.error().empty());
        return 0;
    }
    const zhost::Y4MHeader& header = reader.header();
    FUZZ_CHECK(header.width >= 1 && header.width <= zhost::Y4MHeader::kMaxSide);
    FUZZ_CHECK(header.height >= 1 && header.height <= zhost::Y4MHeader::kMaxSide);
    FUZZ_CHECK(header.frameBytes() > 0);

    // The header as written reads back to the same header.
    const std::string line = zhost::formatY4MHeader(header);
    FUZZ_CHECK(!line.empty() && line.back() == '\n');
    zhost::Y4MHeader again;
    std::string error;
    FUZZ_CHECK(zhost::parseY4MHeader(std::string_view(line).substr(0, line.size() - 1), again, error));
    FUZZ_CHECK(sameHeader(header, again));

    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> planes;
    for (int n = 0; n < kMaxFrames; ++n) {
        const zhost::Y4MReader::Result r = reader.readFrame(planes);
        // A truncated frame never costs a whole frame's memory: at most one piece past the input.
        FUZZ_CHECK(int64_t(planes.size()) <= int64_t(size) + zhost::Y4MReader::kReadChunk);
        if (r == zhost::Y4MReader::Result::End) break;
        if (r == zhost::Y4MReader::Result::Error) {
            FUZZ_CHECK(!reader.error().empty());
            break;
        }
        FUZZ_CHECK(int64_t(planes.size()) == header.frameBytes());
        frames.push_back(planes);
    }
    if (frames.empty() || header.frameBytes() > kConvertLimit) return 0;

    std::ostringstream out;
    FUZZ_CHECK(zhost::writeY4MHeader(out, header));
    for (const std::vector<uint8_t>& frame : frames) {
        zhost::RgbFrame rgb;
        zhost::y4mToRgb(header, frame.data(), rgb);
        FUZZ_CHECK(rgb.width == header.width && rgb.height == header.height);
        std::vector<uint8_t> back;
        zhost::rgbToY4M(header, rgb, back);
        FUZZ_CHECK(int64_t(back.size()) == header.frameBytes());
        // The 8-bit host rows' own conversions give what the way through the RGB frame gives.
        zhost::FrameBuffer direct(header.width, header.height, zhost::PixelFormat::Bgra8);
        zhost::FrameBuffer viaFrame(header.width, header.height, zhost::PixelFormat::Bgra8);
        zhost::y4mToHost8(header, frame.data(), direct);
        zhost::rgbToHost(rgb, viaFrame);
        FUZZ_CHECK(std::memcmp(direct.pixels(), viaFrame.pixels(), direct.byteSize()) == 0);
        std::vector<uint8_t> fromHost, fromFrame;
        zhost::host8ToY4M(header, direct, fromHost);
        zhost::RgbFrame widened;
        zhost::hostToRgb(direct, 8, widened);
        zhost::rgbToY4M(header, widened, fromFrame);
        FUZZ_CHECK(fromHost == fromFrame);
        FUZZ_CHECK(zhost::writeY4MFrame(out, header, frame));
    }
    std::istringstream written(out.str());
    zhost::Y4MReader check(written);
    FUZZ_CHECK(check.readHeader());
    FUZZ_CHECK(sameHeader(check.header(), header));
    for (const std::vector<uint8_t>& frame : frames) {
        FUZZ_CHECK(check.readFrame(planes) == zhost::Y4MReader::Result::Frame);
        FUZZ_CHECK(planes == frame);
    }
    FUZZ_CHECK(check.readFrame(planes) == zhost::Y4MReader::Result::End);
    return 0;
}
