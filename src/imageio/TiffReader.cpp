// The TIFF image reader: grey (WhiteIsZero, BlackIsZero) and RGB strip images of 8-bit, 16-bit and
// 32-bit float samples, uncompressed or PackBits, with contiguous or separate planes. Other valid forms
// (tiles, other compressions, palette, YCbCr, CMYK and other colours, samples of fewer bits, grey in
// separate planes) pass the same header checks and are then left header-only, for a reader that takes
// them. Every TIFF library error ends as a status with the image released; the file is closed on every
// way out.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffImage.h"
#include "imageio/tiff/TiffImageFile.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTagImageSourceData = 37724;
// A layered document keeps its layers in an ImageSourceData block; shorter blocks are only markers.
constexpr uint32_t kMaxPlainImageSourceData = 127;
constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionLzw = 5;
constexpr uint16_t kCompressionDeflate = 8;
constexpr uint16_t kCompressionPackBits = 32773;
constexpr uint16_t kCompressionOldDeflate = 32946;
constexpr uint16_t kPhotometricWhiteIsZero = 0;
constexpr uint16_t kPhotometricBlackIsZero = 1;
constexpr uint16_t kPhotometricRgb = 2;
constexpr uint16_t kPhotometricPalette = 3;
constexpr uint16_t kPhotometricSeparated = 5;
constexpr uint16_t kPhotometricYCbCr = 6;
constexpr uint16_t kPhotometricCieLab = 8;
constexpr uint16_t kPhotometricLogL = 32844;
constexpr uint16_t kPhotometricLogLuv = 32845;
// The most bytes one byte of a compression decodes to. PackBits: a two-byte run gives 128 bytes. LZW: a
// full table of codes, each one byte longer than the last, decodes to about 1360 bytes a byte. Deflate:
// a 258-byte match in 2 bits. The others (CCITT, JPEG, LZMA, ...) have no small bound that holds for
// every picture (a white fax row codes in a bit); a generous cap still keeps a few bytes from
// announcing gigabytes.
constexpr uint64_t kPackBitsMaxExpansion = 64;
constexpr uint64_t kLzwMaxExpansion = 1400;
constexpr uint64_t kDeflateMaxExpansion = 1032;
constexpr uint64_t kOtherMaxExpansion = 65536;
constexpr uint16_t kResolutionCentimetre = 3;
// The 32-bit float nearest 1/2.2.
constexpr float kGammaExponent = 0.45454544f;

// Float files hold linear values on a 0 to 1 scale; the image holds gamma-encoded values on the 0 to
// 255 scale. Negative values keep their sign; a NaN becomes 0.
float encoded(float v) {
    if (std::isnan(v)) return 0.0f;
    return 255.0f * (v > 0.0f ? std::pow(v, kGammaExponent) : -std::pow(-v, kGammaExponent));
}

// What the directory says about the picture, checked.
struct Layout {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t depthKind = kDepth8u;
    bool mono = true;
    bool whiteIsZero = false;
    uint16_t planar = 1;
    uint32_t samplesPerPixel = 1; // the distance between pixels of a contiguous row, in samples
    int64_t rowBytes = 0;         // one decoded row of one read plane
    int planesRead = 1;           // separate planes: 3 for RGB
    // The form when this reader does not decode it (kLayoutTiled, kLayoutCompressed or another layout of
    // ImageFileCause), else kCauseNone.
    int64_t undecoded = kCauseNone;
};

template <typename T> const T* singleValue(const TiffDirectory& dir, uint32_t tag) {
    const auto* entry = dynamic_cast<const TiffTagEntryT<T>*>(dir.findTag(tag));
    return entry ? &entry->value : nullptr;
}

ImageFileStatus tiffRefusal(int64_t cause) {
    return ImageFileStatus{kImageFileTiffFailed, cause};
}

uint64_t maxExpansion(uint16_t compression) {
    switch (compression) {
    case kCompressionNone:
        return 1;
    case kCompressionPackBits:
        return kPackBitsMaxExpansion;
    case kCompressionLzw:
        return kLzwMaxExpansion;
    case kCompressionDeflate:
    case kCompressionOldDeflate:
        return kDeflateMaxExpansion;
    default:
        return kOtherMaxExpansion;
    }
}

// The samples' form by photometric, samples and bits: kCauseNone for the forms decoded here, a layout
// left to another reader, or a refusal.
ImageFileStatus sampleForm(const TiffDirectory& dir, uint16_t photometric, uint32_t bits, Layout& layout) {
    if (bits == 0) return tiffRefusal(kCauseDamaged);
    if (bits > 64) return tiffRefusal(kCauseUnsupported);
    layout.depthKind = bits <= 8 ? kDepth8u : bits <= 16 ? kDepth16u : kDepth32f;
    layout.mono = photometric == kPhotometricWhiteIsZero || photometric == kPhotometricBlackIsZero ||
                  photometric == kPhotometricLogL;
    layout.whiteIsZero = photometric == kPhotometricWhiteIsZero;
    switch (photometric) {
    case kPhotometricWhiteIsZero:
    case kPhotometricBlackIsZero:
        break;
    case kPhotometricRgb: {
        const uint16_t* samples = singleValue<unsigned short>(dir, kTiffTagSamplesPerPixel);
        if (!samples || *samples < 3) return ImageFileStatus{kImageFileTiffSamples, kCauseUnsupported};
        if (*samples > 4) layout.undecoded = kLayoutOtherTiff; // extra samples beyond an alpha
        break;
    }
    case kPhotometricPalette:
        layout.undecoded = kLayoutPalette;
        break;
    case kPhotometricSeparated:
        layout.undecoded = kLayoutCmyk;
        break;
    case kPhotometricYCbCr:
        layout.undecoded = kLayoutYCbCr;
        break;
    case kPhotometricCieLab:
    case kPhotometricLogL:
    case kPhotometricLogLuv:
        layout.undecoded = kLayoutOtherTiff;
        break;
    default:
        return tiffRefusal(kCauseUnsupported);
    }
    if (layout.undecoded == kCauseNone && bits < 8) layout.undecoded = kLayoutFewBits;
    if (layout.undecoded == kCauseNone && bits != 8 && bits != 16 && bits != 32)
        layout.undecoded = kLayoutOtherTiff;
    return ImageFileStatus{};
}

// The bytes a picture of these sides decodes to, in all its planes: whole rows of the samples' bits, or
// for YCbCr the blocks of subsampled chroma (a block of h x v lumas and one of each chroma), each row of
// blocks padded to whole bytes as the TIFF library sizes its strips.
ImageFileStatus decodedBytes(const TiffDirectory& dir, const Layout& layout, uint32_t bits, uint64_t width,
                             uint64_t height, uint64_t& bytes) {
    const auto* subsampling = singleValue<std::vector<unsigned short>>(dir, kTiffTagYCbCrSubsampling);
    if (layout.undecoded == kLayoutYCbCr && layout.planar == 1) {
        uint64_t across = 2, down = 2; // the default subsampling
        if (subsampling && subsampling->size() == 2) across = (*subsampling)[0], down = (*subsampling)[1];
        for (const uint64_t f : {across, down})
            if (f != 1 && f != 2 && f != 4) return tiffRefusal(kCauseDamaged);
        const uint64_t blocksAcross = (width + across - 1) / across, blocksDown = (height + down - 1) / down;
        // The bits that round a row of blocks up to bytes are added once a row, never once a block: a
        // file that holds its blocks exactly would be short otherwise.
        bytes = (blocksAcross * (across * down + 2) * bits + 7) / 8 * blocksDown;
        return ImageFileStatus{};
    }
    const uint64_t rowBytes = (width * bits * (layout.planar == 1 ? layout.samplesPerPixel : 1) + 7) / 8;
    // Rows are sized in 64 bits: a width that would wrap a 32-bit row size is refused here, before any
    // plane is allocated for it.
    if (rowBytes > INT32_MAX) return tiffRefusal(kCauseTooLarge);
    bytes = rowBytes * height; // under 2^59: the sides passed the pixel cap
    return ImageFileStatus{};
}

// Every byte decoded must come from the file's bytes at the compression's largest expansion: a header
// that promises more describes a damaged file, refused before the planes and the row buffer are made.
bool fileHolds(uint64_t bytes, uint64_t planes, uint64_t fileBytes, uint16_t compression) {
    const uint64_t expansion = maxExpansion(compression);
    const uint64_t limit = fileBytes > UINT64_MAX / expansion ? UINT64_MAX : fileBytes * expansion;
    return bytes <= limit / planes;
}

// Where a form left to another reader keeps its pieces: the offsets, each inside the file.
bool piecesInsideFile(const TiffDirectory& dir, bool tiled, uint64_t fileBytes) {
    const TiffTagEntry* offsets = dir.findTag(tiled ? kTiffTagTileOffsets : kTiffTagStripOffsets);
    if (!offsets) return false;
    const std::vector<uint32_t> list = tiled ? dir.tileOffsets() : dir.stripOffsets();
    if (list.empty()) return false;
    for (const uint32_t offset : list)
        if (offset >= fileBytes) return false;
    return true;
}

// The largest tile side a picture may have whatever its size. The TIFF library's default is 256 and
// writers go up to 1024, so a small picture keeps the writer's choice. Beyond that a tile may not pass
// the picture's side rounded up to a multiple of 16 (tile sides are multiples of 16): the toolkit's
// reader makes and decodes a whole tile's area however few of its pixels the picture holds, and one
// tile of 16384 x 16384 over 16 x 16 pixels, a few megabytes at deflate's ratio, costs it gigabytes.
constexpr uint64_t kMaxTileSide = 1024;
constexpr uint64_t kTileSideUnit = 16;

bool tileSideFits(uint64_t tileSide, uint64_t pictureSide) {
    const uint64_t rounded = (pictureSide + kTileSideUnit - 1) / kTileSideUnit * kTileSideUnit;
    return tileSide <= (rounded > kMaxTileSide ? rounded : kMaxTileSide);
}

// A tiled picture: tiles of some size whose padded area passes the pixel cap, each side within the
// picture's (tileSideFits), and whose decoded bytes the file holds.
ImageFileStatus checkTiles(const TiffDirectory& dir, const Layout& layout, uint32_t bits,
                           uint16_t compression, uint64_t fileBytes) {
    const uint32_t* tileWidth = singleValue<unsigned int>(dir, kTiffTagTileWidth);
    const uint32_t* tileLength = singleValue<unsigned int>(dir, kTiffTagTileLength);
    if (!tileWidth || !tileLength || *tileWidth == 0 || *tileLength == 0) return tiffRefusal(kCauseDamaged);
    const uint64_t paddedWidth = (uint64_t{layout.width} + *tileWidth - 1) / *tileWidth * *tileWidth;
    const uint64_t paddedHeight = (uint64_t{layout.height} + *tileLength - 1) / *tileLength * *tileLength;
    if (paddedWidth > uint64_t{kMaxImageFilePixels} || paddedHeight > uint64_t{kMaxImageFilePixels} ||
        paddedWidth * paddedHeight > uint64_t{kMaxImageFilePixels})
        return tiffRefusal(kCauseTooLarge);
    if (!tileSideFits(*tileWidth, layout.width) || !tileSideFits(*tileLength, layout.height))
        return tiffRefusal(kCauseHugeTiles);
    uint64_t bytes = 0;
    if (ImageFileStatus s = decodedBytes(dir, layout, bits, paddedWidth, paddedHeight, bytes); s.code)
        return s;
    if (!fileHolds(bytes, layout.planesRead, fileBytes, compression)) return tiffRefusal(kCauseShortData);
    if (!piecesInsideFile(dir, true, fileBytes)) return tiffRefusal(kCauseDamaged);
    return ImageFileStatus{};
}

// Checks the directory in the reader's order against a file of `fileBytes`.
ImageFileStatus readLayout(const TiffDirectory& dir, Layout& layout, uint64_t fileBytes, bool streamTiled) {
    if (const TiffTagEntry* source = dir.findTag(kTagImageSourceData);
        source && source->type == kTiffUndefined && source->count > kMaxPlainImageSourceData)
        return ImageFileStatus{kImageFileTiffLayered, kCauseLayered};

    const uint16_t* photometric = singleValue<unsigned short>(dir, kTiffTagPhotometric);
    if (!photometric) return tiffRefusal(kCauseDamaged);
    const std::vector<uint16_t> bitList = dir.bitsPerSample();
    if (bitList.empty()) return tiffRefusal(kCauseDamaged);
    const uint32_t bits = bitList[0];
    if (ImageFileStatus s = sampleForm(dir, *photometric, bits, layout); s.code) return s;
    layout.samplesPerPixel = dir.samplesPerPixel();
    layout.planar = dir.planarConfig();
    if (layout.planar != 1 && layout.planar != 2) return tiffRefusal(kCauseDamaged);
    // A grey pixel takes the first of its samples; a row without any sample per pixel holds nothing.
    if (layout.samplesPerPixel == 0) return tiffRefusal(kCauseDamaged);
    // Separate planes are read for RGB only. A grey image has one plane for them all: a single-sample
    // file has no second plane to read, and with more samples each plane would overwrite the last.
    if (layout.planar == 2 && layout.mono && layout.undecoded == kCauseNone)
        layout.undecoded = kLayoutSeparateGrey;

    layout.width = dir.imageWidth();
    layout.height = dir.imageLength();
    if (layout.width == 0 || layout.height == 0) return tiffRefusal(kCauseTooLarge);
    // Unsigned: two 32-bit sides can pass the largest signed 64-bit number.
    if (uint64_t{layout.width} * layout.height > uint64_t{kMaxImageFilePixels})
        return tiffRefusal(kCauseTooLarge);
    layout.planesRead = layout.planar == 1               ? 1
                        : layout.undecoded == kCauseNone ? 3
                                                         : int(layout.samplesPerPixel);

    const uint16_t compression = dir.compression();
    const bool tiled = dir.findTag(kTiffTagTileWidth) || dir.findTag(kTiffTagTileLength);
    if (tiled) {
        if (ImageFileStatus s = checkTiles(dir, layout, bits, compression, fileBytes); s.code) return s;
        layout.undecoded = kLayoutTiled;
        return ImageFileStatus{};
    }
    uint64_t bytes = 0;
    if (ImageFileStatus s = decodedBytes(dir, layout, bits, layout.width, layout.height, bytes); s.code)
        return s;
    layout.rowBytes = static_cast<int64_t>(bytes / layout.height);
    if (!fileHolds(bytes, layout.planesRead, fileBytes, compression)) return tiffRefusal(kCauseShortData);
    if (compression != kCompressionNone && compression != kCompressionPackBits)
        layout.undecoded = kLayoutCompressed;
    // Tiles elsewhere in the file make the library read this directory's strips as tiles.
    if (layout.undecoded == kCauseNone && streamTiled) layout.undecoded = kLayoutOtherTiff;
    // The strips of a form left to another reader are not read here: their offsets must lie inside the
    // file (the decoded forms find out at their rows).
    if (layout.undecoded != kCauseNone && !piecesInsideFile(dir, false, fileBytes))
        return tiffRefusal(kCauseDamaged);
    return ImageFileStatus{};
}

template <typename T> T sampleAt(const uint8_t* row, size_t index) {
    T v;
    std::memcpy(&v, row + index * sizeof(T), sizeof(T));
    return v;
}

// One decoded row into image row y: `planes` planes from `firstPlane` on, taking samples `stride`
// apart from the row's first. Only grey images invert (WhiteIsZero); they are never in separate planes.
void storeRow(ImageIO& image, const Layout& layout, const uint8_t* row, int64_t y, size_t stride,
              int firstPlane, int planes) {
    const int64_t w = layout.width;
    const bool invert = layout.mono && layout.whiteIsZero;
    for (int c = 0; c < planes; ++c) {
        const int target = firstPlane + c;
        const size_t offset = static_cast<size_t>(c);
        switch (layout.depthKind) {
        case kDepth8u: {
            auto* out = static_cast<uint8_t*>(image.planes[target]) + y * w;
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t v = row[static_cast<size_t>(x) * stride + offset];
                out[x] = invert ? static_cast<uint8_t>(255 - v) : v;
            }
            break;
        }
        case kDepth16u: {
            auto* out = static_cast<uint16_t*>(image.planes[target]) + y * w;
            for (int64_t x = 0; x < w; ++x) {
                const uint16_t v = sampleAt<uint16_t>(row, static_cast<size_t>(x) * stride + offset);
                out[x] = invert ? static_cast<uint16_t>(65535 - v) : v;
            }
            break;
        }
        default: {
            auto* out = static_cast<float*>(image.planes[target]) + y * w;
            for (int64_t x = 0; x < w; ++x) {
                const float v = encoded(sampleAt<float>(row, static_cast<size_t>(x) * stride + offset));
                out[x] = invert ? 255.0f - v : v;
            }
            break;
        }
        }
    }
}

// The rows into the planes; the holder's stop is asked for before each row.
int64_t readRows(ImageIO& image, TiffDirectory& dir, const Layout& layout) {
    auto* strips = dynamic_cast<TiffStripImage*>(dir.image());
    if (!strips) return kCauseDamaged;
    if (strips->unitSize() < layout.rowBytes) return kCauseDamaged;
    std::vector<uint8_t> row(static_cast<size_t>(strips->unitSize()));
    // Separate planes: red, green and blue one after the other, each read as BlackIsZero.
    const int planes = layout.planar == 1 ? 1 : 3;
    for (int plane = 0; plane < planes; ++plane) {
        for (uint32_t y = 0; y < layout.height; ++y) {
            if (image.stopRequested()) return kCauseStopped;
            const auto sample = static_cast<uint16_t>(plane);
            if (strips->readScanline(row.data(), y, sample) != 1) return kCauseDamaged;
            if (layout.planar == 1)
                storeRow(image, layout, row.data(), y, layout.samplesPerPixel, 0, layout.mono ? 1 : 3);
            else
                storeRow(image, layout, row.data(), y, 1, plane, 1);
        }
    }
    return kCauseNone;
}

void readResolution(ImageIO& image, const TiffDirectory& dir) {
    const float* x = singleValue<float>(dir, kTiffTagXResolution);
    const float* y = singleValue<float>(dir, kTiffTagYResolution);
    if (!x || !y) return;
    float rx = *x, ry = *y;
    const uint16_t* unit = singleValue<unsigned short>(dir, kTiffTagResolutionUnit);
    if (unit && *unit == kResolutionCentimetre) {
        rx *= 2.54f;
        ry *= 2.54f;
    }
    // A resolution of nothing (0, or no number) says nothing: the default stays.
    if (std::isfinite(rx) && std::isfinite(ry) && rx > 0.0f && ry > 0.0f) {
        image.resolutionX = rx;
        image.resolutionY = ry;
    }
}

ImageFileStatus readTiffFile(ImageIO& image, TiffImageFile& file, const ImageFileSource& source,
                             bool readPixels) {
    file.openSource(source);
    TiffDirectory* dir = file.directory(0);
    if (!dir) return tiffRefusal(kCauseDamaged);

    image.keepTiffDirectory(dir);
    image.tiffDirectory->removeTag(kTiffTagSubIFDs);

    Layout layout;
    const ImageFileStatus checked =
        readLayout(*dir, layout, file.stream()->readableSize(), file.stream()->isTiled());
    if (checked.code != kImageFileOk) return checked;

    // A form left to another reader is described as its header says, without planes.
    const bool decode = readPixels && layout.undecoded == kCauseNone;
    if (decode) {
        if (!image.allocate(layout.width, layout.height, layout.depthKind, layout.mono, false, true))
            return tiffRefusal(kCauseOutOfMemory);
    } else {
        image.describeHeader(layout.width, layout.height, layout.depthKind, layout.mono);
    }
    readResolution(image, *dir);
    if (decode) {
        if (const int64_t cause = readRows(image, *dir, layout); cause != kCauseNone)
            return tiffRefusal(cause);
    }

    image.finishFileRead(kSourceTiff, decode);
    if (layout.undecoded == kCauseNone)
        image.readCameraData(dir); // also marks an uncompressed source when the camera block says nothing
    if (layout.undecoded == kLayoutCompressed)
        return ImageFileStatus{kImageFileTiffCompression, kLayoutCompressed};
    if (layout.undecoded != kCauseNone) return ImageFileStatus{kImageFileNotDecoded, layout.undecoded};
    return ImageFileStatus{};
}

} // namespace

void ImageIO::readTiff(ImageFileStatus& status, const fs::path& path, bool readPixels) {
    const OpenedImageFile file(path);
    if (!file.ok()) {
        release();
        status = tiffRefusal(kCauseReadError);
        return;
    }
    readTiff(status, file.source(), readPixels);
}

void ImageIO::readTiff(ImageFileStatus& status, const ImageFileSource& source, bool readPixels) {
    release();
    status = ImageFileStatus{};
    TiffImageFile file;
    try {
        status = readTiffFile(*this, file, source, readPixels);
    } catch (const TiffError& error) {
        const int32_t code = error.code();
        // The library's buffers are sized from pieces the layout's checks passed: one it cannot have is
        // memory the system refused.
        status = tiffRefusal(code == kTiffErrNoMemory ? kCauseOutOfMemory
                             : code == kTiffErrOpen   ? kCauseReadError
                                                      : kCauseDamaged);
    } catch (const std::bad_alloc&) {
        status = tiffRefusal(kCauseOutOfMemory);
    }
    // A file cut short under the reader, or one the system could not read, is that, whatever the
    // library made of the bytes it did not get.
    const auto* io = file.stream() ? dynamic_cast<const TiffSourceIO*>(file.stream()->io) : nullptr;
    if (io && io->failure != kCauseNone) status = tiffRefusal(io->failure);
    try {
        file.close(); // a structure opened for reading writes nothing back
    } catch (const TiffError&) {
    }
    const bool described = status.code == kImageFileNotDecoded || status.code == kImageFileTiffCompression;
    if (status.code != kImageFileOk && !described) release();
}

void ImageIO::keepTiffDirectory(const TiffDirectory* source) {
    delete tiffFile;
    tiffFile = nullptr;
    delete tiffDirectory;
    tiffDirectory = nullptr;
    if (!source) return;
    // A structure that is never opened: its one main directory holds copies of the source's tags.
    tiffFile = new TiffImageFile();
    tiffDirectory = tiffFile->appendDirectory();
    tiffDirectory->copyTags(*source);
}
