// BMP files through loadFile and readFileInfo: both answer 0 or the BMP code, agree on the header,
// and leave the image loaded, header-only or released, never anything in between.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imageio/ImageIO.h"

namespace {

// Decoding larger pictures takes too long for a fuzzing run; their headers are still read.
constexpr int64_t kLoadLimit = int64_t{1} << 18;

void checkReleased(const ImageIO& io) {
    FUZZ_CHECK(!io.allocated && !io.headerOnly && io.planes[0] == nullptr && io.width == 0 && io.height == 0);
    FUZZ_CHECK(io.sourceKind == kSourceNone && !io.fileTimesValid);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path path = fuzz::tempPath("input.bmp");
    fuzz::writeFile(path, data, size);

    ImageIO info;
    ImageFileStatus status;
    const int32_t infoCode = info.readFileInfo(status, path).code;
    FUZZ_CHECK(infoCode == status.code && status.detail == 0);
    FUZZ_CHECK(infoCode == kImageFileOk || infoCode == kImageFileBmpFailed);
    if (infoCode != kImageFileOk) {
        checkReleased(info);
        ImageIO load;
        FUZZ_CHECK(load.loadFile(status, path, false).code == kImageFileBmpFailed);
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(info.headerOnly && !info.allocated && info.planes[0] == nullptr);
    FUZZ_CHECK(info.width > 0 && info.height > 0 && info.width * info.height <= kMaxImageFilePixels);
    // Every pixel takes at least a byte of the file.
    FUZZ_CHECK(info.width * info.height <= static_cast<int64_t>(size));
    FUZZ_CHECK(info.sourceKind == kSourceBmp && info.fileTimesValid);
    FUZZ_CHECK(info.resolutionX > 0 && info.resolutionY > 0);
    if (info.width * info.height > kLoadLimit) return 0;

    ImageIO load;
    const int32_t loadCode = load.loadFile(status, path, false).code;
    FUZZ_CHECK(loadCode == kImageFileOk || loadCode == kImageFileBmpFailed);
    if (loadCode != kImageFileOk) {
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(load.allocated && !load.headerOnly && load.planes[0] && load.planes[1] && load.planes[2]);
    FUZZ_CHECK(load.width == info.width && load.height == info.height && load.mono == info.mono);
    FUZZ_CHECK(load.resolutionX == info.resolutionX && load.resolutionY == info.resolutionY);
    return 0;
}
