/*
 * Owns and resets what a file adds to an Image: TIFF objects, JPEG markers, camera facts, quality,
 * resolution, source kind and the file-times flag. release drops file data, then planes, then the
 * temporary file, and the destructor runs the same steps by name. Copies go through copyFileFacts,
 * which releases this object first and then takes only the source's plain facts, so markers, TIFF
 * objects and the temporary path are never shared between two objects.
 */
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
    // The two are deleted separately because deleting the file leaves its directory alive; nulling
    // each pointer makes a second release do nothing.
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

bool ImageIO::stopRequested() const {
    return cancelRequested.load();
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

// bytesPerSample comes from a table lookup, so headerDepthKind must be a valid index into
// kBytesPerSample.
void ImageIO::describeHeader(int64_t headerWidth, int64_t headerHeight, int32_t headerDepthKind,
                             bool headerMono) {
    width = headerWidth;
    height = headerHeight;
    depthKind = headerDepthKind;
    bytesPerSample = kBytesPerSample[headerDepthKind];
    mono = headerMono;
}

// withPixels true marks the planes allocated; false leaves the image header-only, as readFileInfo
// wants it.
void ImageIO::finishFileRead(uint32_t kind, bool withPixels) {
    sourceKind = kind;
    gammaKind = kGammaAsSupplied; // whatever this image held before
    allocated = withPixels;
    headerOnly = !withPixels;
}

// A self-copy is refused because copyFileFacts starts with release, which would drop the source's
// facts before they are read.
void ImageIO::copyFrom(const ImageIO& source) {
    if (&source == this) return;
    copyFileFacts(source);
    Image::copyFrom(source);
}

// A source that is not an ImageIO still releases this object, so it keeps no file facts; the
// description fields are then taken from any Image.
void ImageIO::copyInfoFrom(const Image& source) {
    if (&source == this) return;
    if (const auto* file = dynamic_cast<const ImageIO*>(&source))
        copyFileFacts(*file);
    else
        release();
    width = source.width;
    height = source.height;
    depthKind = source.depthKind;
    bytesPerSample = source.bytesPerSample;
    mono = source.mono;
    scanType = source.scanType;
    gammaKind = source.gammaKind;
}
