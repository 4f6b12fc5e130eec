// BMP files through loadFile and readFileInfo: both answer 0, the BMP code with the cause of the refusal,
// or kImageFileNotDecoded with a BMP layout; they agree on the header and on the answer, and leave the
// image loaded, header-only (the layouts left to another reader too) or released, never anything in
// between.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imageio/ImageIO.h"

namespace {

// Decoding larger pictures takes too long for a fuzzing run; their headers are still read.
constexpr int64_t kLoadLimit = int64_t{1} << 18;

// Why the BMP reader refuses a file. Nothing here asks it to stop.
bool isBmpRefusal(int64_t detail) {
    return detail == kCauseDamaged || detail == kCauseTooLarge || detail == kCauseShortData ||
           detail == kCauseReadError;
}

bool isBmpLayout(int64_t detail) {
    return detail == kLayoutFewBits || detail == kLayoutRunLength || detail == kLayoutBitfields16 ||
           detail == kLayoutOs2 || detail == kLayoutBitfields32;
}

// The pixels a byte of the file holds at most, in the layout's densest form: 8 at 1 bit, 128 in a
// run of 2 bytes; 16 and 32 bits take all their bytes. The decoded layouts take at least a byte a pixel.
int64_t mostPixelsPerByte(int64_t layout) {
    switch (layout) {
    case kLayoutRunLength:
        return 128;
    case kLayoutFewBits:
    case kLayoutOs2:
        return 8;
    default:
        return 1;
    }
}

int64_t leastBytesPerPixel(int64_t layout) {
    return layout == kLayoutBitfields16 ? 2 : layout == kLayoutBitfields32 ? 4 : 1;
}

void checkReleased(const ImageIO& io) {
    FUZZ_CHECK(!io.allocated && !io.headerOnly && io.planes[0] == nullptr && io.width == 0 && io.height == 0);
    FUZZ_CHECK(io.sourceKind == kSourceNone && !io.fileTimesValid);
}

void checkHeaderOnly(const ImageIO& io) {
    FUZZ_CHECK(io.headerOnly && !io.allocated && io.planes[0] == nullptr && io.planes[1] == nullptr &&
               io.planes[2] == nullptr);
    FUZZ_CHECK(io.width > 0 && io.height > 0 && io.width * io.height <= kMaxImageFilePixels);
    FUZZ_CHECK(io.depthKind == kDepth8u && io.sourceKind == kSourceBmp);
    FUZZ_CHECK(io.resolutionX > 0 && io.resolutionY > 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path path = fuzz::tempPath("input.bmp");
    fuzz::writeFile(path, data, size);

    ImageIO info;
    ImageFileStatus status;
    const ImageFileStatus infoStatus = info.readFileInfo(status, path);
    FUZZ_CHECK(infoStatus.code == status.code && infoStatus.detail == status.detail);
    if (infoStatus.code == kImageFileBmpFailed) {
        FUZZ_CHECK(isBmpRefusal(infoStatus.detail));
        checkReleased(info);
        // Reading the pixels checks the same header first.
        ImageIO load;
        const ImageFileStatus loadStatus = load.loadFile(status, path, false);
        FUZZ_CHECK(loadStatus.code == kImageFileBmpFailed && loadStatus.detail == infoStatus.detail);
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(infoStatus.code == kImageFileOk || infoStatus.code == kImageFileNotDecoded);
    checkHeaderOnly(info);
    if (infoStatus.code == kImageFileNotDecoded) {
        FUZZ_CHECK(isBmpLayout(infoStatus.detail));
        // The file holds the picture at its layout's densest.
        FUZZ_CHECK(info.width * info.height * leastBytesPerPixel(infoStatus.detail) <=
                   mostPixelsPerByte(infoStatus.detail) * static_cast<int64_t>(size));
        // Asking for the pixels gives the same description, whatever the size: nothing is decoded.
        ImageIO load;
        const ImageFileStatus loadStatus = load.loadFile(status, path, false);
        FUZZ_CHECK(loadStatus.code == kImageFileNotDecoded && loadStatus.detail == infoStatus.detail);
        checkHeaderOnly(load);
        FUZZ_CHECK(load.width == info.width && load.height == info.height && load.mono == info.mono);
        FUZZ_CHECK(load.resolutionX == info.resolutionX && load.resolutionY == info.resolutionY);
        return 0;
    }
    FUZZ_CHECK(infoStatus.detail == kCauseNone);
    // Every pixel takes at least a byte of the file.
    FUZZ_CHECK(info.width * info.height <= static_cast<int64_t>(size));
    FUZZ_CHECK(info.fileTimesValid);
    if (info.width * info.height > kLoadLimit) return 0;

    ImageIO load;
    const ImageFileStatus loadStatus = load.loadFile(status, path, false);
    if (loadStatus.code != kImageFileOk) {
        // The header passed: only the planes' memory or the system's reads can fail now.
        FUZZ_CHECK(loadStatus.code == kImageFileBmpFailed &&
                   (loadStatus.detail == kCauseTooLarge || loadStatus.detail == kCauseReadError));
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(loadStatus.detail == kCauseNone);
    FUZZ_CHECK(load.allocated && !load.headerOnly && load.planes[0] && load.planes[1] && load.planes[2]);
    FUZZ_CHECK(load.width == info.width && load.height == info.height && load.mono == info.mono);
    FUZZ_CHECK(load.resolutionX == info.resolutionX && load.resolutionY == info.resolutionY);
    return 0;
}
