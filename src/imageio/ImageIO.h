// An Image together with what its file carried besides the samples: the file's times, the saved JPEG
// markers, a kept copy of the TIFF main directory, the camera facts, the resolution and the kind of
// file it came from. The image-file readers fill these; this class owns, copies and releases them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "image/Image.h"
#include "imageio/ImageFileData.h"
#include "imageio/ImageFileSource.h"

// Kind of the file an ImageIO was read from.
enum ImageSourceKind : uint32_t { kSourceNone = 0, kSourceBmp = 1, kSourceJpeg = 2, kSourceTiff = 3 };

// What every image-file reader answers: one code of ImageFileStatusCode and a detail: 0 on success,
// else an ImageFileCause that says why (for kImageFileNotDecoded, which layout). No reader lets an
// exception out.
struct ImageFileStatus {
    int32_t code = 0;
    int64_t detail = 0;
};

enum ImageFileStatusCode : int32_t {
    kImageFileOk = 0,
    kImageFileMissing = 1,    // no path, or no such file
    kImageFileUnreadable = 2, // the file exists but cannot be read
    kImageFileJpegFailed = 3,
    kImageFileBmpFailed = 4,
    kImageFileTiffFailed = 5,
    kImageFileTiffCompression = 6, // a TIFF compression other than none and PackBits
    kImageFileTiffLayered = 7,     // a layered TIFF document
    kImageFileTiffSamples = 9,     // an RGB TIFF without 3 or 4 samples per pixel
    kImageFileUnknownKind = 12,    // no extension, or one no reader knows
    // The header passed every check the reader makes (size, pixels, data the file must hold for the
    // layout's largest expansion), but the samples are in a layout this reader does not decode. The
    // image is left header-only, described as the header says; the detail names the layout.
    kImageFileNotDecoded = 13,
};

// Why a reader refused a file or left it undecoded (ImageFileStatus::detail).
enum ImageFileCause : int64_t {
    kCauseNone = 0,
    // Refusals.
    kCauseDamaged = 1,       // the structure cannot be read, or contradicts itself
    kCauseTooLarge = 2,      // more pixels than kMaxImageFilePixels, or a side of 0
    kCauseShortData = 3,     // less data than the picture needs
    kCauseTooManyPasses = 4, // more passes over a progressive JPEG's blocks than an encoder's script makes
    kCauseUnsupported = 5,   // a layout no reader takes (samples, bits or colours of no known form)
    kCauseLayered = 6,       // a layered TIFF document
    kCauseReadError = 7,     // the system failed a read
    kCauseStopped = 8,       // the holder's stop ended the decode
    kCauseHugeTiles = 9,     // TIFF tiles far larger than the picture (whose readers decode whole tiles)
    kCauseCutShort = 10,     // a read ended before the size the file had when it was opened
    kCauseOutOfMemory = 11,  // no memory for the picture's samples or the decoder's work
    // Layouts a reader checks but does not decode (kImageFileNotDecoded).
    kLayoutCompressed = 20,   // a TIFF compression other than none and PackBits
    kLayoutTiled = 21,        // TIFF tiles
    kLayoutYCbCr = 22,        // TIFF YCbCr samples
    kLayoutPalette = 23,      // TIFF palette colours
    kLayoutFewBits = 24,      // TIFF or BMP samples of fewer than 8 bits
    kLayoutSeparateGrey = 25, // a grey TIFF in separate planes
    kLayoutCmyk = 26,         // CMYK (or YCCK) TIFF or JPEG samples
    kLayoutRunLength = 27,    // BMP RLE4 or RLE8
    kLayoutBitfields16 = 28,  // 16-bit BMP (5-5-5, 5-6-5 or other masks)
    kLayoutOs2 = 29,          // an OS/2 BMP (12-byte header)
    kLayoutArithmetic = 30,   // arithmetic-coded JPEG
    kLayoutOtherTiff = 31,    // another TIFF photometric or sample form the toolkit may read
    kLayoutBitfields32 = 32,  // 32-bit BMP whose masks are not blue, green and red in bytes 0 to 2
};

// The cause in words, for messages: "damaged: less data than the picture needs", "a tiled TIFF", ...
const char* imageFileCauseText(int64_t detail);

// File kinds by extension.
enum ImageFileKind : int32_t {
    kFileKindNone = 0, // no extension
    kFileKindBmp = 1,
    kFileKindJpeg = 2,
    kFileKindTiff = 3,
    kFileKindPng = 4,
    kFileKindOther = 5,
};

// The kind of a path by the text after its last '.', compared without case.
int32_t imageFileKind(const std::filesystem::path& path);
// The extension the system writes for a kind ("bmp", "jpg", "tif", "png"; empty for the others).
const char* imageFileTypeExtension(int32_t kind);

inline constexpr uint8_t kDefaultJpegQuality = 75;
inline constexpr float kDefaultResolution = 72.0f; // dots per inch

// The largest picture (width × height, as the header announces it, before any reduced decode) the
// readers accept. A header is only a promise: a few bytes can announce gigabytes of planes, which would
// then be filled with zeros, so larger pictures are refused with the reader's code instead. Each reader
// also refuses a picture that the file's bytes cannot fill at its format's largest expansion, so that
// nothing is allocated for data the file does not hold.
inline constexpr int64_t kMaxImageFilePixels = int64_t{1} << 28;

class ImageIO : public Image {
public:
    ImageIO();
    ~ImageIO() override;

    // Drops everything the file contributed: TIFF objects, markers, camera facts, quality, resolution,
    // source kind and the file-times flag. The times themselves, cancelRequested and the planes stay.
    void releaseFileData();
    // Whether a reader filling this object is to stop: cancelRequested here; a holder with a stop of its
    // own adds it. The readers ask it in their loops (the JPEG reader at every row of blocks it decodes
    // and before each block of the file it reads, the others at every row) and refuse the file then.
    virtual bool stopRequested() const;
    // File data, then the planes, then the temporary file. Image::allocate, attach and resampleTo call
    // this through the virtual table, so re-allocating to a shape the planes cannot hold loses the
    // file facts too.
    void release() override;

    // File facts and planes of the source. Markers, TIFF objects and the temporary path are not
    // copied, so a copy cannot export the source's TIFF directory.
    void copyFrom(const ImageIO& source);
    // The source's description without its pixels: this object is left without planes and takes the
    // source's size, depth kind, mono flag, scan type and gamma kind, and its file facts when the source
    // is an ImageIO (none otherwise).
    void copyInfoFrom(const Image& source);

    // Reads the file's samples into the planes with its file facts; `reduce` lets a JPEG decode at a
    // smaller size. Returns the status, which also goes to `status`.
    ImageFileStatus loadFile(ImageFileStatus& status, const std::filesystem::path& path, bool reduce);
    // The same without samples: on success the image holds only its header (header-only, no planes).
    ImageFileStatus readFileInfo(ImageFileStatus& status, const std::filesystem::path& path);

    // The kind readers behind loadFile and readFileInfo: each releases the image first and leaves it
    // loaded, header-only or released, with the code in `status`. PNG files are recognised but not
    // read: readPng answers kImageFileUnknownKind.
    void readBmp(ImageFileStatus& status, const std::filesystem::path& path, bool readPixels);
    void readTiff(ImageFileStatus& status, const std::filesystem::path& path, bool readPixels);
    // The same over a file the caller opened and checked (ImageFileSource.h): nothing is opened by name,
    // and the descriptor stays open.
    void readBmp(ImageFileStatus& status, const ImageFileSource& source, bool readPixels);
    void readTiff(ImageFileStatus& status, const ImageFileSource& source, bool readPixels);
    void readPng(ImageFileStatus& status, const std::filesystem::path& path, bool readPixels);
    // A JPEG header read stops walking the scans once their data cover the picture; `countAllPasses` walks
    // every scan header as a decode does and refuses a file whose scans pass over the blocks too often,
    // for a caller that will decode the file later and must know now whether the decode will refuse it.
    void readJpeg(ImageFileStatus& status, const std::filesystem::path& path, bool reduce, bool readPixels,
                  bool countAllPasses = false);
    void readJpeg(ImageFileStatus& status, const ImageFileSource& source, bool reduce, bool readPixels,
                  bool countAllPasses = false);

    // The file's creation, last-access and last-write times; left alone when the file cannot be read.
    void readFileTimes(const std::filesystem::path& path);
    // Keeps a detached copy of a TIFF directory's tags (for the EXIF block writer); none drops it.
    void keepTiffDirectory(const TiffDirectory* source);
    // The TIFF data of the first APP1 marker when it begins with "Exif" and a zero byte: they start after
    // a sixth (padding) byte. The camera facts and the EXIF block writer take the block by this rule.
    bool readJpegExif(const uint8_t*& data, int64_t& size) const;
    // The camera facts of a TIFF main directory into the camera block.
    void readCameraData(const TiffDirectory* directory);
    // The readers' shared steps: the description a header-only read leaves (no planes), and the state
    // every successful read ends in (samples as the file holds them).
    void describeHeader(int64_t headerWidth, int64_t headerHeight, int32_t headerDepthKind, bool headerMono);
    void finishFileRead(uint32_t kind, bool withPixels);

    // The image's camera metadata as a TIFF structure into `out` (at most `capacity` bytes), from the
    // kept TIFF directory, else from the first JPEG APP1 marker when it is an "Exif" block. Returns the
    // bytes written; 0 when there is nothing to write. TiffError 4003 when the block does not fit, and
    // the TIFF library's other errors (a damaged Exif block), pass to the caller.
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
    // The camera facts of a JPEG's APP1 "Exif" block, whose resolution then wins over the JFIF one.
    void readJpegCameraData();
    void copyFileFacts(const ImageIO& source);
    void deleteTempFile();
};
