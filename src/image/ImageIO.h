// An Image together with what its file carried besides the samples: the file's times, the saved JPEG
// markers, a kept copy of the TIFF main directory, the camera facts, the resolution and the kind of
// file it came from. The image-file readers fill these; this class owns, copies and releases them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "image/Image.h"
#include "image/ImageFileData.h"

// Kind of the file an ImageIO was read from.
enum ImageSourceKind : uint32_t { kSourceNone = 0, kSourceBmp = 1, kSourceJpeg = 2, kSourceTiff = 3 };

inline constexpr uint8_t kDefaultJpegQuality = 75;
inline constexpr float kDefaultResolution = 72.0f; // dots per inch

class ImageIO : public Image {
public:
    ImageIO();
    ~ImageIO() override;

    // Drops everything the file contributed: TIFF objects, markers, camera facts, quality, resolution,
    // source kind and the file-times flag. The times themselves, cancelRequested and the planes stay.
    void releaseFileData();
    // File data, then the planes, then the temporary file. Image::allocate, attach and resampleTo call
    // this through the virtual table, so re-allocating to a shape the planes cannot hold loses the
    // file facts too.
    void release() override;

    // File facts and planes of the source. Markers, TIFF objects and the temporary path are not
    // copied, so a copy cannot export the source's TIFF directory.
    void copyFrom(const ImageIO& source);
    // File facts only: this object is left without planes.
    void copyInfoFrom(const ImageIO& source);

    // The image's camera metadata as a TIFF structure into `out` (at most `capacity` bytes), from the
    // kept TIFF directory, else from the JPEG APP1 "Exif" block of the markers. Returns the bytes
    // written; 0 when there is nothing to write or it does not fit.
    static int64_t writeExifBlock(const ImageIO& image, uint8_t* out, int64_t capacity);

    // Fields, in the record's order.
    uint64_t creationTime;   // 100-nanosecond units since 1 January 1601; meaningful only while
    uint64_t lastAccessTime; // fileTimesValid is set
    uint64_t lastWriteTime;
    bool fileTimesValid;
    std::filesystem::path tempFilePath; // a temporary file that belongs to this object; empty for none
    ImageMarkerList markers;
    std::atomic<bool> cancelRequested; // set by another thread to stop a reader filling this object
    TiffImageFile* tiffFile;           // owned; deleting it does not delete tiffDirectory
    TiffDirectory* tiffDirectory;      // owned
    uint8_t jpegQuality;
    ExifDeviceInfo camera;
    float resolutionX;
    float resolutionY;
    uint32_t sourceKind; // ImageSourceKind

private:
    void copyFileFacts(const ImageIO& source);
    void deleteTempFile();
};
