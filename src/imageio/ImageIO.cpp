#include "imageio/ImageIO.h"

#include <cstring>
#include <system_error>

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffImageFile.h"

ImageIO::ImageIO()
    : creationTime(0), lastAccessTime(0), lastWriteTime(0), fileTimesValid(false), cancelRequested(false),
      tiffFile(nullptr), tiffDirectory(nullptr), jpegQuality(kDefaultJpegQuality),
      resolutionX(kDefaultResolution), resolutionY(kDefaultResolution), sourceKind(kSourceNone) {}

ImageIO::~ImageIO() {
    releaseFileData();
    Image::release();
    deleteTempFile();
    markers.clear();
}

void ImageIO::releaseFileData() {
    delete tiffFile;
    tiffFile = nullptr;
    delete tiffDirectory;
    tiffDirectory = nullptr;
    markers.clear();
    camera.clear();
    jpegQuality = kDefaultJpegQuality;
    resolutionX = kDefaultResolution;
    resolutionY = kDefaultResolution;
    sourceKind = kSourceNone;
    fileTimesValid = false;
}

void ImageIO::release() {
    releaseFileData();
    Image::release();
    deleteTempFile();
}

void ImageIO::deleteTempFile() {
    if (tempFilePath.empty()) return;
    std::error_code ignored; // a file that is already gone is simply not deleted
    std::filesystem::remove(tempFilePath, ignored);
    tempFilePath.clear();
}

void ImageIO::copyFileFacts(const ImageIO& source) {
    // Releasing leaves the camera record zeroed; it takes the source's only when the maker is known.
    release();
    if (source.camera.valid) camera = source.camera;
    resolutionX = source.resolutionX;
    resolutionY = source.resolutionY;
    creationTime = source.creationTime;
    lastAccessTime = source.lastAccessTime;
    lastWriteTime = source.lastWriteTime;
    sourceKind = source.sourceKind;
    jpegQuality = source.jpegQuality;
    fileTimesValid = source.fileTimesValid;
}

void ImageIO::copyFrom(const ImageIO& source) {
    if (&source == this) return;
    copyFileFacts(source);
    Image::copyFrom(source);
}

void ImageIO::copyInfoFrom(const ImageIO& source) {
    if (&source == this) return;
    copyFileFacts(source);
}

int64_t ImageIO::writeExifBlock(const ImageIO& image, uint8_t* out, int64_t capacity) {
    // Writing from a kept TIFF directory needs the TIFF library, which is not here yet.
    if (image.tiffDirectory != nullptr) return 0;
    if (out == nullptr || capacity <= 0) return 0;
    // An APP1 Exif block is a 6-byte "Exif\0\0" header followed by a complete TIFF structure.
    static constexpr uint8_t kApp1 = 0xE1;
    static constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    const int32_t count = image.markers.count < ImageMarkerList::kMaxMarkers ? image.markers.count
                                                                             : ImageMarkerList::kMaxMarkers;
    for (int32_t i = 0; i < count; ++i) {
        const ImageMarker& marker = image.markers.entries[i];
        if (marker.code != kApp1 || marker.data == nullptr || marker.size < sizeof(kExifHeader)) continue;
        if (std::memcmp(marker.data, kExifHeader, sizeof(kExifHeader)) != 0) continue;
        const int64_t tiffSize =
            static_cast<int64_t>(marker.size) - static_cast<int64_t>(sizeof(kExifHeader));
        if (tiffSize == 0 || tiffSize > capacity) return 0;
        std::memcpy(out, marker.data + sizeof(kExifHeader), static_cast<size_t>(tiffSize));
        return tiffSize;
    }
    return 0;
}
