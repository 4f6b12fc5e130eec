// TIFF image files through loadFile and readFileInfo: both answer 0 or one of the TIFF codes, agree on
// the header and on why a file is refused, leave the image loaded, header-only or released, keep a
// directory without sub-directories or strip tables, and never put a NaN into a float plane.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffDirectory.h"

namespace {

// Decoding larger pictures takes too long for a fuzzing run; their headers are still read.
constexpr int64_t kLoadLimit = int64_t{1} << 18;

bool isTiffCode(int32_t code) {
    return code == kImageFileOk || code == kImageFileTiffFailed || code == kImageFileTiffCompression ||
           code == kImageFileTiffLayered || code == kImageFileTiffSamples;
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
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::filesystem::path path = fuzz::tempPath("input.tif");
    fuzz::writeFile(path, data, size);

    ImageIO info;
    ImageFileStatus status;
    const int32_t infoCode = info.readFileInfo(status, path).code;
    FUZZ_CHECK(infoCode == status.code && status.detail == 0 && isTiffCode(infoCode));
    if (infoCode != kImageFileOk) {
        checkReleased(info);
        // Reading the pixels checks the same things first.
        ImageIO load;
        FUZZ_CHECK(load.loadFile(status, path, false).code == infoCode);
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(info.headerOnly && !info.allocated && info.planes[0] == nullptr);
    FUZZ_CHECK(info.width > 0 && info.height > 0 && info.width * info.height <= kMaxImageFilePixels);
    FUZZ_CHECK(info.depthKind >= kDepth8u && info.depthKind <= kDepth32f);
    FUZZ_CHECK(info.bytesPerSample == kBytesPerSample[info.depthKind]);
    // The rows read must decode from the file's bytes, at most 64-fold (PackBits).
    FUZZ_CHECK(info.width * info.height * info.bytesPerSample <= 64 * static_cast<int64_t>(size));
    FUZZ_CHECK(info.sourceKind == kSourceTiff && info.fileTimesValid);
    FUZZ_CHECK(std::isfinite(info.resolutionX) && info.resolutionX > 0);
    FUZZ_CHECK(std::isfinite(info.resolutionY) && info.resolutionY > 0);
    checkKeptDirectory(info);
    if (info.width * info.height > kLoadLimit) return 0;

    ImageIO load;
    const int32_t loadCode = load.loadFile(status, path, false).code;
    FUZZ_CHECK(loadCode == kImageFileOk || loadCode == kImageFileTiffFailed);
    if (loadCode != kImageFileOk) {
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(load.allocated && !load.headerOnly && load.planes[0] && load.planes[1] && load.planes[2]);
    FUZZ_CHECK(!load.hasAlpha());
    FUZZ_CHECK(load.width == info.width && load.height == info.height && load.mono == info.mono);
    FUZZ_CHECK(load.depthKind == info.depthKind);
    FUZZ_CHECK(load.resolutionX == info.resolutionX && load.resolutionY == info.resolutionY);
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
