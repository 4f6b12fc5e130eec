// Pictures as the command-line host reads them: told by their first bytes, the header decided once
// (who decodes, the size, the depth) and the samples read by the module's readers, decoded by the host
// itself (binary PNM) or handed to the toolkit's reader of that one format (a PNG or a WebP as the copy
// of the chunks that make its samples). A header that is refused gives a message; an accepted one stays
// inside the host's size limits, and a read that succeeds gives a frame of the header's size and depth.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "PictureFiles.h"
#include "RgbFrame.h"
#include "Y4M.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path path = [] {
        const char* folder = std::getenv("TMPDIR");
        return fs::path(folder && *folder ? folder : "/tmp") /
               ("zc-fuzz-picture-" + std::to_string(::getpid()));
    }();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;

    zhost::PictureHeader header;
    std::string error;
    if (!zhost::readPictureHeader(path, header, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(header.width >= 1 && header.height >= 1 && header.width <= zhost::Y4MHeader::kMaxSide &&
               header.height <= zhost::Y4MHeader::kMaxSide &&
               int64_t{header.width} * header.height <= zhost::Y4MHeader::kMaxPixels);
    FUZZ_CHECK(header.bitDepth == 8 || header.bitDepth == 16);
    // Who decodes: the host a PNM, the toolkit a PNG or a WebP, the module the rest unless it handed a
    // layout over.
    switch (header.format) {
    case zhost::PictureFormat::Pnm:
        FUZZ_CHECK(header.decoder == zhost::PictureDecoder::Host && header.layout == 0);
        break;
    case zhost::PictureFormat::Png:
    case zhost::PictureFormat::Webp:
        FUZZ_CHECK(header.decoder == zhost::PictureDecoder::Toolkit && header.layout == 0);
        break;
    default:
        FUZZ_CHECK(header.decoder ==
                   (header.layout != 0 ? zhost::PictureDecoder::Toolkit : zhost::PictureDecoder::Module));
        break;
    }

    zhost::RgbFrame frame;
    if (!zhost::readImageFile(path, frame, error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(frame.width == header.width && frame.height == header.height);
    FUZZ_CHECK(frame.bitDepth == header.bitDepth);
    FUZZ_CHECK(frame.samples.size() == std::size_t(frame.width) * std::size_t(frame.height) * 3);
    return 0;
}
