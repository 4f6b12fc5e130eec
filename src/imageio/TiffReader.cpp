// The TIFF image reader: grey (WhiteIsZero, BlackIsZero) and RGB strip images of 8-bit, 16-bit and
// 32-bit float samples, uncompressed or PackBits, with contiguous or separate planes. Every TIFF library
// error ends as a status code with the image released; the file is closed on every way out. A grey
// image in separate planes is refused: its one plane has no room for a second sample's plane.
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
constexpr uint16_t kCompressionPackBits = 32773;
constexpr uint16_t kPhotometricWhiteIsZero = 0;
constexpr uint16_t kPhotometricRgb = 2;
// PackBits' largest expansion: a two-byte run gives 128 bytes.
constexpr uint64_t kPackBitsMaxExpansion = 64;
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
    int planesRead = 1;           // separate planes: 3 for RGB (grey is refused when the rows are read)
};

template <typename T> const T* singleValue(const TiffDirectory& dir, uint32_t tag) {
    const auto* entry = dynamic_cast<const TiffTagEntryT<T>*>(dir.findTag(tag));
    return entry ? &entry->value : nullptr;
}

// Checks the directory in the reader's order against a file of `fileBytes`; a status code.
int32_t readLayout(const TiffDirectory& dir, Layout& layout, uint64_t fileBytes) {
    if (const TiffTagEntry* source = dir.findTag(kTagImageSourceData);
        source && source->type == kTiffUndefined && source->count > kMaxPlainImageSourceData)
        return kImageFileTiffLayered;

    const uint16_t compression = dir.compression();
    if (compression != kCompressionNone && compression != kCompressionPackBits)
        return kImageFileTiffCompression;

    const uint16_t* photometric = singleValue<unsigned short>(dir, kTiffTagPhotometric);
    if (!photometric || *photometric > kPhotometricRgb) return kImageFileTiffFailed;
    const std::vector<uint16_t> bits = dir.bitsPerSample();
    if (bits.empty()) return kImageFileTiffFailed;
    switch (bits[0]) {
    case 8:
        layout.depthKind = kDepth8u;
        break;
    case 16:
        layout.depthKind = kDepth16u;
        break;
    case 32:
        layout.depthKind = kDepth32f;
        break;
    default:
        return kImageFileTiffFailed;
    }
    layout.mono = *photometric != kPhotometricRgb;
    layout.whiteIsZero = *photometric == kPhotometricWhiteIsZero;
    if (!layout.mono) {
        const uint16_t* samples = singleValue<unsigned short>(dir, kTiffTagSamplesPerPixel);
        if (!samples || (*samples != 3 && *samples != 4)) return kImageFileTiffSamples;
    }
    layout.samplesPerPixel = dir.samplesPerPixel();
    layout.planar = dir.planarConfig();
    if (layout.planar != 1 && layout.planar != 2) return kImageFileTiffFailed;
    // A grey pixel takes the first of its samples; a row without any sample per pixel holds nothing.
    if (layout.samplesPerPixel == 0) return kImageFileTiffFailed;

    layout.width = dir.imageWidth();
    layout.height = dir.imageLength();
    if (layout.width == 0 || layout.height == 0) return kImageFileTiffFailed;
    // Unsigned: two 32-bit sides can pass the largest signed 64-bit number.
    if (uint64_t{layout.width} * layout.height > uint64_t{kMaxImageFilePixels}) return kImageFileTiffFailed;
    // Rows are sized in 64 bits: a width that would wrap a 32-bit row size is refused here, before any
    // plane is allocated for it.
    layout.rowBytes = int64_t{layout.width} * kBytesPerSample[layout.depthKind] *
                      (layout.planar == 1 ? layout.samplesPerPixel : 1);
    if (layout.rowBytes > INT32_MAX) return kImageFileTiffFailed;
    layout.planesRead = layout.planar == 2 && !layout.mono ? 3 : 1;
    // Every row read must decode from the file's bytes, at most 64-fold for PackBits: a header that
    // promises more describes a damaged file, refused before the planes and the row buffer are made.
    const uint64_t expansion = compression == kCompressionPackBits ? kPackBitsMaxExpansion : 1;
    const uint64_t decodedBytes = uint64_t(layout.rowBytes) * layout.height * uint64_t(layout.planesRead);
    if (decodedBytes > fileBytes * expansion) return kImageFileTiffFailed;
    return kImageFileOk;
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

int32_t readRows(ImageIO& image, TiffDirectory& dir, const Layout& layout) {
    auto* strips = dynamic_cast<TiffStripImage*>(dir.image());
    if (!strips) return kImageFileTiffFailed;
    if (strips->unitSize() < layout.rowBytes) return kImageFileTiffFailed;
    std::vector<uint8_t> row(static_cast<size_t>(strips->unitSize()));
    if (layout.planar == 1) {
        for (uint32_t y = 0; y < layout.height; ++y) {
            if (strips->readScanline(row.data(), y, 0) != 1) return kImageFileTiffFailed;
            storeRow(image, layout, row.data(), y, layout.samplesPerPixel, 0, layout.mono ? 1 : 3);
        }
        return kImageFileOk;
    }
    // Separate planes: red, green and blue one after the other, each read as BlackIsZero. A grey image
    // has one plane for them all: a single-sample file has no second plane to read, and with more
    // samples each plane would overwrite the last, so both are refused rather than shown wrong.
    if (layout.mono) return kImageFileTiffFailed;
    for (uint16_t sample = 0; sample < 3; ++sample) {
        for (uint32_t y = 0; y < layout.height; ++y) {
            if (strips->readScanline(row.data(), y, sample) != 1) return kImageFileTiffFailed;
            storeRow(image, layout, row.data(), y, 1, sample, 1);
        }
    }
    return kImageFileOk;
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

int32_t readTiffFile(ImageIO& image, TiffImageFile& file, const fs::path& path, bool readPixels) {
    file.open(path, "r");
    TiffDirectory* dir = file.directory(0);
    if (!dir || file.stream()->isTiled()) return kImageFileTiffFailed;

    image.keepTiffDirectory(dir);
    image.tiffDirectory->removeTag(kTiffTagSubIFDs);

    Layout layout;
    if (const int32_t code = readLayout(*dir, layout, file.stream()->readableSize()); code != kImageFileOk)
        return code;

    if (readPixels) {
        if (!image.allocate(layout.width, layout.height, layout.depthKind, layout.mono, false, true))
            return kImageFileTiffFailed;
    } else {
        image.describeHeader(layout.width, layout.height, layout.depthKind, layout.mono);
    }
    readResolution(image, *dir);
    if (readPixels) {
        if (const int32_t code = readRows(image, *dir, layout); code != kImageFileOk) return code;
    }

    image.finishFileRead(kSourceTiff, readPixels);
    image.readCameraData(dir); // also marks an uncompressed source when the camera block says nothing
    return kImageFileOk;
}

} // namespace

void ImageIO::readTiff(ImageFileStatus& status, const fs::path& path, bool readPixels) {
    release();
    status = ImageFileStatus{};
    TiffImageFile file;
    int32_t code;
    try {
        code = readTiffFile(*this, file, path, readPixels);
    } catch (const TiffError&) {
        code = kImageFileTiffFailed;
    } catch (const std::bad_alloc&) {
        code = kImageFileTiffFailed;
    }
    try {
        file.close(); // a structure opened for reading writes nothing back
    } catch (const TiffError&) {
    }
    if (code != kImageFileOk) {
        release();
        status.code = code;
    }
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
