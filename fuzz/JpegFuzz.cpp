// JPEG files through loadFile (at full and at reduced size) and readFileInfo: each answers 0 or the
// JPEG code, leaves the image loaded, header-only or released, and keeps at most 32 markers whose
// EXIF block, when there is one, lies inside its marker. Whatever the reader accepts is decoded: its
// bounds are what keep a decode within the fuzzer's time and memory limits.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path path = fuzz::tempPath("input.jpg");
    fuzz::writeFile(path, data, size);

    ImageIO info;
    ImageFileStatus status;
    const int32_t infoCode = info.readFileInfo(status, path).code;
    FUZZ_CHECK(infoCode == status.code && status.detail == 0);
    FUZZ_CHECK(infoCode == kImageFileOk || infoCode == kImageFileJpegFailed);
    if (infoCode != kImageFileOk) {
        checkReleased(info);
        ImageIO load;
        FUZZ_CHECK(load.loadFile(status, path, false).code == kImageFileJpegFailed);
        checkReleased(load);
        return 0;
    }
    FUZZ_CHECK(info.headerOnly && !info.allocated && info.planes[0] == nullptr);
    FUZZ_CHECK(info.width > 0 && info.height > 0 && info.width * info.height <= kMaxImageFilePixels);
    // Huffman-coded data spend at least a bit on each 8x8 block of every component. However the
    // components are sampled, they hold at least half as many blocks as the picture has 8x8 squares (one
    // of them is sampled fully across, one fully down).
    FUZZ_CHECK(info.width * info.height <= 1024 * scanDataLimit(data, size));
    FUZZ_CHECK(info.sourceKind == kSourceJpeg && info.fileTimesValid);
    FUZZ_CHECK(info.resolutionX > 0 && info.resolutionY > 0);
    checkMarkers(info);

    for (bool reduce : {false, true}) {
        ImageIO load;
        const int32_t loadCode = load.loadFile(status, path, reduce).code;
        FUZZ_CHECK(loadCode == kImageFileOk || loadCode == kImageFileJpegFailed);
        if (loadCode != kImageFileOk) {
            checkReleased(load);
            continue;
        }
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
