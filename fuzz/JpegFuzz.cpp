// JPEG files through loadFile (at full and at reduced size) and readFileInfo: each answers 0, the JPEG
// code with the cause of the refusal, or kImageFileNotDecoded with a JPEG layout (arithmetic coding,
// CMYK); they agree on the answer, leave the image loaded, header-only (the layouts left to another
// reader too) or released, and keep at most 32 markers whose EXIF block, when there is one, lies inside
// its marker. Whatever the reader accepts is decoded: its bounds are what keep a decode within the
// fuzzer's time and memory limits.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imageio/ImageIO.h"

namespace {

// The bytes that can hold scan data for the reader's size bound. Bytes from the file's last end marker
// (FF D9) on are never scan data, unless a scan header starts after it or could hold it (the reader
// stops at a header longer than 16 bytes): its walk stops at an end marker it meets in the scans and
// counts nothing outside them.
int64_t scanDataLimit(const uint8_t* data, size_t size) {
    size_t end = size;
    for (size_t i = size; i >= 2; --i) {
        if (data[i - 2] == 0xFF && data[i - 1] == 0xD9) {
            end = i - 2;
            break;
        }
    }
    for (size_t i = end > 15 ? end - 15 : 0; i + 1 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xDA) return static_cast<int64_t>(size);
    return static_cast<int64_t>(end);
}

// Why the JPEG reader refuses a file. Nothing here asks it to stop.
bool isJpegRefusal(int64_t detail) {
    return detail == kCauseDamaged || detail == kCauseTooLarge || detail == kCauseShortData ||
           detail == kCauseTooManyPasses || detail == kCauseUnsupported || detail == kCauseReadError;
}

void checkReleased(const ImageIO& io) {
    FUZZ_CHECK(!io.allocated && !io.headerOnly && io.planes[0] == nullptr && io.width == 0 && io.height == 0);
    FUZZ_CHECK(io.sourceKind == kSourceNone && !io.fileTimesValid && io.markers.count == 0);
}

void checkMarkers(const ImageIO& io) {
    FUZZ_CHECK(io.markers.count >= 0 && io.markers.count <= ImageMarkerList::kMaxMarkers);
    for (int32_t i = 0; i < io.markers.count; ++i) {
        const ImageMarker& m = io.markers.entries[i];
        FUZZ_CHECK(m.code == 0xFE || (m.code >= 0xE0 && m.code <= 0xEF));
        FUZZ_CHECK((m.size == 0) == (m.data == nullptr));
    }
    const uint8_t* exif = nullptr;
    int64_t exifSize = 0;
    if (io.readJpegExif(exif, exifSize)) {
        const ImageMarker* app1 = io.markers.find(0xE1);
        FUZZ_CHECK(app1 && exif == app1->data + 6 && exifSize == int64_t(app1->size) - 6);
    } else {
        FUZZ_CHECK(exif == nullptr && exifSize == 0);
    }
}

void checkHeaderOnly(const ImageIO& io) {
    FUZZ_CHECK(io.headerOnly && !io.allocated && io.planes[0] == nullptr && io.planes[1] == nullptr &&
               io.planes[2] == nullptr);
    FUZZ_CHECK(io.width > 0 && io.height > 0 && io.width * io.height <= kMaxImageFilePixels);
    FUZZ_CHECK(io.depthKind == kDepth8u && io.sourceKind == kSourceJpeg);
    FUZZ_CHECK(io.resolutionX > 0 && io.resolutionY > 0);
    checkMarkers(io);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path path = fuzz::tempPath("input.jpg");
    fuzz::writeFile(path, data, size);

    ImageIO info;
    ImageFileStatus status;
    const ImageFileStatus infoStatus = info.readFileInfo(status, path);
    FUZZ_CHECK(infoStatus.code == status.code && infoStatus.detail == status.detail);
    if (infoStatus.code == kImageFileJpegFailed) {
        FUZZ_CHECK(isJpegRefusal(infoStatus.detail));
        checkReleased(info);
        // Reading the pixels checks the same header and data first. Only a decode counts the passes of
        // a layout the reader decodes, so a file short of data may be refused for its passes instead.
        ImageIO load;
        const ImageFileStatus loadStatus = load.loadFile(status, path, false);
        FUZZ_CHECK(loadStatus.code == kImageFileJpegFailed);
        FUZZ_CHECK(loadStatus.detail == infoStatus.detail ||
                   (infoStatus.detail == kCauseShortData && loadStatus.detail == kCauseTooManyPasses));
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(infoStatus.code == kImageFileOk || infoStatus.code == kImageFileNotDecoded);
    const bool decoded = infoStatus.code == kImageFileOk;
    FUZZ_CHECK(decoded ? infoStatus.detail == kCauseNone
                       : infoStatus.detail == kLayoutArithmetic || infoStatus.detail == kLayoutCmyk);
    checkHeaderOnly(info);
    // Huffman-coded data spend at least a bit on each 8x8 block of every component. However the
    // components are sampled, they hold at least half as many blocks as the picture has 8x8 squares (one
    // of them is sampled fully across, one fully down). Arithmetic-coded data have no such bound.
    if (infoStatus.detail != kLayoutArithmetic)
        FUZZ_CHECK(info.width * info.height <= 1024 * scanDataLimit(data, size));
    if (decoded) FUZZ_CHECK(info.fileTimesValid);

    for (bool reduce : {false, true}) {
        ImageIO load;
        const ImageFileStatus loadStatus = load.loadFile(status, path, reduce);
        if (!decoded) {
            // Both walk every scan of a layout left to another reader, so they refuse the same files;
            // the description is the header's, not reduced.
            FUZZ_CHECK(loadStatus.code == kImageFileNotDecoded && loadStatus.detail == infoStatus.detail);
            checkHeaderOnly(load);
            FUZZ_CHECK(load.width == info.width && load.height == info.height && load.mono == info.mono);
            FUZZ_CHECK(load.resolutionX == info.resolutionX && load.resolutionY == info.resolutionY);
            FUZZ_CHECK(load.markers.count == info.markers.count);
            continue;
        }
        if (loadStatus.code != kImageFileOk) {
            // The header and the data's size passed; the passes and the decode itself remain.
            FUZZ_CHECK(loadStatus.code == kImageFileJpegFailed && isJpegRefusal(loadStatus.detail) &&
                       loadStatus.detail != kCauseShortData);
            checkReleased(load);
            continue;
        }
        FUZZ_CHECK(loadStatus.detail == kCauseNone);
        FUZZ_CHECK(load.allocated && !load.headerOnly && load.planes[0] && load.planes[1] && load.planes[2]);
        FUZZ_CHECK(load.mono == info.mono && load.markers.count == info.markers.count);
        if (reduce) {
            FUZZ_CHECK(load.width >= 1 && load.width <= info.width && load.height >= 1 &&
                       load.height <= info.height);
        } else {
            FUZZ_CHECK(load.width == info.width && load.height == info.height);
        }
        checkMarkers(load);
    }
    return 0;
}
