// TIFF image files through loadFile and readFileInfo: both answer 0, one of the TIFF codes with the
// cause of the refusal, kImageFileTiffCompression for a compression other than PackBits or
// kImageFileNotDecoded with a TIFF layout; they agree on the header and on the answer, leave the image
// loaded, header-only (the layouts left to another reader too) or released, keep a directory without
// sub-directories or strip and tile tables, and never put a NaN into a float plane.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffDirectory.h"

namespace {

// Decoding larger pictures takes too long for a fuzzing run; their headers are still read.
constexpr int64_t kLoadLimit = int64_t{1} << 18;

// A refusal: the TIFF codes with the causes each is given for. Nothing here asks the reader to stop.
bool isTiffRefusal(const ImageFileStatus& status) {
    switch (status.code) {
    case kImageFileTiffFailed:
        return status.detail == kCauseDamaged || status.detail == kCauseTooLarge ||
               status.detail == kCauseShortData || status.detail == kCauseUnsupported ||
               status.detail == kCauseReadError || status.detail == kCauseHugeTiles;
    case kImageFileTiffLayered:
        return status.detail == kCauseLayered;
    case kImageFileTiffSamples:
        return status.detail == kCauseUnsupported;
    default:
        return false;
    }
}

// A form left to another reader: other compressions keep their own code.
bool isTiffLayout(const ImageFileStatus& status) {
    if (status.code == kImageFileTiffCompression) return status.detail == kLayoutCompressed;
    if (status.code != kImageFileNotDecoded) return false;
    switch (status.detail) {
    case kLayoutTiled:
    case kLayoutYCbCr:
    case kLayoutPalette:
    case kLayoutFewBits:
    case kLayoutSeparateGrey:
    case kLayoutCmyk:
    case kLayoutOtherTiff:
        return true;
    default:
        return false;
    }
}

void checkReleased(const ImageIO& io) {
    FUZZ_CHECK(!io.allocated && !io.headerOnly && io.planes[0] == nullptr && io.width == 0 && io.height == 0);
    FUZZ_CHECK(io.sourceKind == kSourceNone && !io.fileTimesValid);
    FUZZ_CHECK(io.tiffFile == nullptr && io.tiffDirectory == nullptr);
}

void checkKeptDirectory(const ImageIO& io) {
    FUZZ_CHECK(io.tiffFile != nullptr && io.tiffDirectory != nullptr);
    FUZZ_CHECK(io.tiffDirectory->findTag(kTiffTagSubIFDs) == nullptr);
    FUZZ_CHECK(io.tiffDirectory->findTag(kTiffTagStripOffsets) == nullptr);
    FUZZ_CHECK(io.tiffDirectory->findTag(kTiffTagStripByteCounts) == nullptr);
    FUZZ_CHECK(io.tiffDirectory->findTag(kTiffTagTileOffsets) == nullptr);
    FUZZ_CHECK(io.tiffDirectory->findTag(kTiffTagTileByteCounts) == nullptr);
}

// The description a header read leaves, and a layout left to another reader with its samples asked for.
void checkHeaderOnly(const ImageIO& io) {
    FUZZ_CHECK(io.headerOnly && !io.allocated && io.planes[0] == nullptr && io.planes[1] == nullptr &&
               io.planes[2] == nullptr);
    FUZZ_CHECK(io.width > 0 && io.height > 0 && io.width * io.height <= kMaxImageFilePixels);
    FUZZ_CHECK(io.depthKind >= kDepth8u && io.depthKind <= kDepth32f);
    FUZZ_CHECK(io.bytesPerSample == kBytesPerSample[io.depthKind]);
    FUZZ_CHECK(io.sourceKind == kSourceTiff);
    FUZZ_CHECK(std::isfinite(io.resolutionX) && io.resolutionX > 0);
    FUZZ_CHECK(std::isfinite(io.resolutionY) && io.resolutionY > 0);
    checkKeptDirectory(io);
}

void checkSameHeader(const ImageIO& a, const ImageIO& b) {
    FUZZ_CHECK(a.width == b.width && a.height == b.height && a.mono == b.mono && a.depthKind == b.depthKind);
    FUZZ_CHECK(a.resolutionX == b.resolutionX && a.resolutionY == b.resolutionY);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::filesystem::path path = fuzz::tempPath("input.tif");
    fuzz::writeFile(path, data, size);

    ImageIO info;
    ImageFileStatus status;
    const ImageFileStatus infoStatus = info.readFileInfo(status, path);
    FUZZ_CHECK(infoStatus.code == status.code && infoStatus.detail == status.detail);
    if (infoStatus.code != kImageFileOk && !isTiffLayout(infoStatus)) {
        FUZZ_CHECK(isTiffRefusal(infoStatus));
        checkReleased(info);
        // Reading the pixels checks the same things first.
        ImageIO load;
        const ImageFileStatus loadStatus = load.loadFile(status, path, false);
        FUZZ_CHECK(loadStatus.code == infoStatus.code && loadStatus.detail == infoStatus.detail);
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(infoStatus.code != kImageFileOk || infoStatus.detail == kCauseNone);
    checkHeaderOnly(info);
    if (infoStatus.code != kImageFileOk) {
        // The decoded bytes, at least a bit a pixel, must come from the file's bytes at the
        // compression's largest expansion: none (1) keeps them, PackBits (32773) expands 64-fold and
        // the others less than 65536-fold.
        const uint16_t compression = info.tiffDirectory->compression();
        const int64_t expansion = compression == 1 ? 1 : compression == 32773 ? 64 : 65536;
        FUZZ_CHECK(info.width * info.height <= 8 * expansion * static_cast<int64_t>(size));
        // Asking for the samples gives the same description, whatever the size: nothing is decoded.
        ImageIO load;
        const ImageFileStatus loadStatus = load.loadFile(status, path, false);
        FUZZ_CHECK(loadStatus.code == infoStatus.code && loadStatus.detail == infoStatus.detail);
        checkHeaderOnly(load);
        checkSameHeader(load, info);
        return 0;
    }
    // The rows read must decode from the file's bytes, at most 64-fold (PackBits).
    FUZZ_CHECK(info.width * info.height * info.bytesPerSample <= 64 * static_cast<int64_t>(size));
    FUZZ_CHECK(info.fileTimesValid);
    if (info.width * info.height > kLoadLimit) return 0;

    ImageIO load;
    const ImageFileStatus loadStatus = load.loadFile(status, path, false);
    if (loadStatus.code != kImageFileOk) {
        // The directory passed: only the rows (or the planes' memory) can fail now.
        FUZZ_CHECK(loadStatus.code == kImageFileTiffFailed && isTiffRefusal(loadStatus));
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(loadStatus.detail == kCauseNone);
    FUZZ_CHECK(load.allocated && !load.headerOnly && load.planes[0] && load.planes[1] && load.planes[2]);
    FUZZ_CHECK(!load.hasAlpha());
    checkSameHeader(load, info);
    checkKeptDirectory(load);
    if (load.depthKind == kDepth32f) {
        const int64_t n = load.width * load.height;
        for (int p = 0; p < (load.mono ? 1 : 3); ++p) {
            const auto* plane = static_cast<const float*>(load.planes[p]);
            for (int64_t i = 0; i < n; ++i) FUZZ_CHECK(!std::isnan(plane[i]));
        }
    }
    return 0;
}
