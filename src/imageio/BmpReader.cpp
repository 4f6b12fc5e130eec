// The BMP reader: uncompressed 8-bit (palette), 24-bit and 32-bit files with any info header from the
// 40-byte one upwards, bottom-up or top-down rows. Other valid layouts (1 and 4 bits, RLE4 and RLE8,
// 16 bits, 32 bits of other masks, OS/2 headers) pass the same header checks and are then left
// header-only with kImageFileNotDecoded, for a reader that takes them.
//
// Deliberately wider than the simplest reading of the format (keep it so): 8-bit palettes are applied
// instead of taking the indices as grey levels, the pixels start at the file header's data offset
// instead of right after a fixed palette, 32-bit BI_BITFIELDS files with the usual masks are read, and a
// negative height gives top-down rows. Every one of these files is common and other viewers show them
// this way.
#include <cstring>

#include "core/Allocator.h"
#include "imageio/ImageIO.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kBmpType = 0x4D42; // "BM"
constexpr int64_t kFileHeaderBytes = 14;
constexpr uint32_t kOs2InfoHeaderBytes = 12;
constexpr uint32_t kMinInfoHeaderBytes = 40;
// The part of the info header read: the 40 bytes every version has and the colour masks after them.
constexpr uint32_t kInfoHeaderReadBytes = 52;
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitfields = 3;
constexpr int32_t kPaletteEntries = 256;
// Run-length data code at most 255 pixels in a run of 2 bytes, whatever the bits per pixel.
constexpr int64_t kRunLengthPixelsPerByte = 128;

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t s32(const uint8_t* p) {
    return static_cast<int32_t>(u32(p));
}

// The file read in order from a place, never past the size it had when it was opened.
struct BmpFile {
    const ImageFileSource& source;
    int64_t at = 0;

    // 0 when all bytes came, else why not: the file ends first (damaged), it was cut short under the
    // reader, or the system failed the read.
    int64_t readExactly(void* buffer, int64_t bytes) {
        if (bytes > source.size - at) return kCauseDamaged;
        const int64_t cause = readImageFileBytes(source, at, buffer, bytes);
        at += bytes;
        return cause;
    }
};

float dotsPerInch(int32_t pixelsPerMetre) {
    const float dpi = static_cast<float>(pixelsPerMetre) * 2.54f / 100.0f;
    return dpi > 0.0f ? dpi : kDefaultResolution;
}

// What the headers say, checked.
struct BmpLayout {
    int64_t width = 0;
    int64_t height = 0;
    bool topDown = false;
    int32_t bytesPerPixel = 0;
    bool mono = false;
    int64_t dataOffset = 0;
    int32_t pixelsPerMetreX = 0;
    int32_t pixelsPerMetreY = 0;
    // The layout when this reader does not decode it (an ImageFileCause), else kCauseNone.
    int64_t undecoded = kCauseNone;
    // 8-bit files: the colour of each index; indices past the file's palette are black.
    uint8_t palette[kPaletteEntries][3] = {};
};

// The 32-bit layout of BI_BITFIELDS files whose masks put blue, green and red in bytes 0, 1 and 2:
// byte for byte what an uncompressed 32-bit file holds (this is how 32-bit files with a V4 or V5
// header are usually written).
bool plainBitfields(const uint8_t* masks) {
    return u32(masks) == 0x00FF0000u && u32(masks + 4) == 0x0000FF00u && u32(masks + 8) == 0x000000FFu;
}

// The layout of the pixel data by bits per pixel and compression: kCauseNone for the ones read here, a
// layout left to another reader, or kCauseDamaged for combinations no writer makes. 32-bit bitfields
// are settled by their masks, later.
int64_t pixelLayout(uint16_t bitCount, uint32_t compression) {
    switch (bitCount) {
    case 1:
    case 4:
        if (compression == kCompressionNone) return kLayoutFewBits;
        return bitCount == 4 && compression == kCompressionRle4 ? kLayoutRunLength : kCauseDamaged;
    case 8:
        if (compression == kCompressionNone) return kCauseNone;
        return compression == kCompressionRle8 ? kLayoutRunLength : kCauseDamaged;
    case 16:
        return compression == kCompressionNone || compression == kCompressionBitfields ? kLayoutBitfields16
                                                                                       : kCauseDamaged;
    case 24:
        return compression == kCompressionNone ? kCauseNone : kCauseDamaged;
    case 32:
        return compression == kCompressionNone || compression == kCompressionBitfields ? kCauseNone
                                                                                       : kCauseDamaged;
    default:
        return kCauseDamaged;
    }
}

// The palette of `entries` entries of `entryBytes` bytes (blue, green, red, and a reserved byte in the
// 4-byte ones) at the file's current place. The palette is applied (the indices are not grey levels): a
// palette of greys gives a grey image through its levels; any colour in it gives a colour image. A file
// without any palette holds the grey levels themselves.
int64_t readPalette(BmpFile& file, BmpLayout& layout, int64_t entries, int entryBytes) {
    uint8_t quads[kPaletteEntries * 4];
    if (const int64_t cause = file.readExactly(quads, entries * entryBytes)) return cause;
    layout.mono = true;
    if (entries == 0) {
        for (int32_t i = 0; i < kPaletteEntries; ++i)
            layout.palette[i][0] = layout.palette[i][1] = layout.palette[i][2] = static_cast<uint8_t>(i);
        return kCauseNone;
    }
    for (int64_t i = 0; i < entries; ++i) {
        const uint8_t* q = quads + entryBytes * i;
        layout.palette[i][0] = q[2];
        layout.palette[i][1] = q[1];
        layout.palette[i][2] = q[0];
        if (q[0] != q[1] || q[1] != q[2]) layout.mono = false;
    }
    return kCauseNone;
}

// Reads and checks the headers; kCauseNone, or why the file is refused.
int64_t readLayout(BmpFile& file, BmpLayout& layout) {
    const int64_t fileSize = file.source.size;
    uint8_t header[kFileHeaderBytes + kInfoHeaderReadBytes] = {};
    if (const int64_t cause = file.readExactly(header, kFileHeaderBytes + 4)) return cause;
    if (u16(header) != kBmpType) return kCauseDamaged;
    const uint8_t* info = header + kFileHeaderBytes;
    const uint32_t infoBytes = u32(info);
    const bool os2 = infoBytes == kOs2InfoHeaderBytes;
    if ((!os2 && infoBytes < kMinInfoHeaderBytes) || infoBytes > fileSize) return kCauseDamaged;
    if (const int64_t cause = file.readExactly(header + kFileHeaderBytes + 4,
                                               (os2 ? kOs2InfoHeaderBytes : kMinInfoHeaderBytes) - 4))
        return cause;

    // The OS/2 header holds 16-bit sides, bits per pixel and nothing more; its palette entries are 3
    // bytes and there are as many as the bits can index.
    int64_t width, height;
    uint16_t bitCount;
    uint32_t compression = kCompressionNone, colorsUsed = 0;
    if (os2) {
        width = u16(info + 4);
        height = u16(info + 6);
        bitCount = u16(info + 10);
    } else {
        width = s32(info + 4);
        height = s32(info + 8);
        bitCount = u16(info + 14);
        compression = u32(info + 16);
        colorsUsed = u32(info + 32);
        layout.pixelsPerMetreX = s32(info + 24);
        layout.pixelsPerMetreY = s32(info + 28);
    }
    layout.undecoded = pixelLayout(bitCount, compression);
    if (layout.undecoded == kCauseDamaged || (os2 && bitCount == 16)) return kCauseDamaged;
    if (os2) layout.undecoded = kLayoutOs2;
    layout.bytesPerPixel = bitCount >= 8 ? bitCount / 8 : 1;
    // After a 40-byte header the three masks of a BI_BITFIELDS file follow it; larger headers hold them.
    // 32-bit files with the usual masks are read on purpose: V4 and V5 headers are how most tools write
    // 32 bits. Other masks are left to another reader.
    int64_t paletteStart = kFileHeaderBytes + infoBytes;
    if (compression == kCompressionBitfields) {
        if (infoBytes == kMinInfoHeaderBytes) paletteStart += 12;
        if (const int64_t cause = file.readExactly(header + kFileHeaderBytes + kMinInfoHeaderBytes, 12))
            return cause;
        if (bitCount == 32 && !plainBitfields(header + kFileHeaderBytes + kMinInfoHeaderBytes))
            layout.undecoded = kLayoutBitfields32;
    }

    // Both sides positive; a negative height means top-down rows (read, not refused: tools write them).
    // Run-length rows are bottom-up only.
    if (width < 0 || height == INT32_MIN) return kCauseDamaged;
    if (height < 0 && layout.undecoded == kLayoutRunLength) return kCauseDamaged;
    layout.width = width;
    layout.topDown = height < 0;
    layout.height = height < 0 ? -height : height;
    if (layout.width == 0 || layout.height == 0 || layout.width * layout.height > kMaxImageFilePixels)
        return kCauseTooLarge;

    // The pixels start where the file header says (not right after an assumed palette: V4/V5 headers,
    // short palettes and gaps move them): after the headers and the palette, and inside the file.
    layout.dataOffset = u32(header + 10);
    if (layout.dataOffset < paletteStart || layout.dataOffset >= fileSize) return kCauseDamaged;
    // The data must hold the picture at its layout's largest expansion: no pixel of the decoded layouts
    // takes less than a byte of the file (a cut file that still holds a byte per pixel keeps its rows,
    // below), the other uncompressed ones take their bits, and a run of 2 bytes codes at most 255
    // pixels. A header that announces more describes a damaged file, refused before planes are made.
    const int64_t pixels = layout.width * layout.height;
    int64_t needed = pixels;
    if (layout.undecoded == kLayoutRunLength)
        needed = (pixels + kRunLengthPixelsPerByte - 1) / kRunLengthPixelsPerByte;
    else if (layout.undecoded != kCauseNone)
        needed = (layout.width * bitCount + 7) / 8 * layout.height;
    if (needed > fileSize - layout.dataOffset) return kCauseShortData;

    if (bitCount > 8) return kCauseNone;
    // The palette holds ClrUsed entries (all the bits can index when 0), as many as fit before the pixels.
    const int entryBytes = os2 ? 3 : 4;
    const int64_t indexable = int64_t{1} << bitCount;
    int64_t entries = colorsUsed == 0 || colorsUsed > indexable ? indexable : colorsUsed;
    if (entries > (layout.dataOffset - paletteStart) / entryBytes)
        entries = (layout.dataOffset - paletteStart) / entryBytes;
    file.at = paletteStart;
    return readPalette(file, layout, entries, entryBytes);
}

// One file row into image row `y`.
void storeRow(ImageIO& image, const BmpLayout& layout, const uint8_t* row, int64_t y) {
    const int64_t w = layout.width;
    auto* r = static_cast<uint8_t*>(image.planes[0]) + y * w;
    auto* g = static_cast<uint8_t*>(image.planes[1]) + y * w;
    auto* b = static_cast<uint8_t*>(image.planes[2]) + y * w;
    if (layout.bytesPerPixel == 1) {
        if (layout.mono) {
            for (int64_t x = 0; x < w; ++x) r[x] = layout.palette[row[x]][0];
        } else {
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t* c = layout.palette[row[x]];
                r[x] = c[0];
                g[x] = c[1];
                b[x] = c[2];
            }
        }
        return;
    }
    const int32_t step = layout.bytesPerPixel; // blue, green, red (and a fourth byte, not used)
    for (int64_t x = 0; x < w; ++x, row += step) {
        b[x] = row[0];
        g[x] = row[1];
        r[x] = row[2];
    }
}

// Rows from the data offset on. A file that ended early when it was opened keeps what it had; the rest of
// the planes is black. A read that ends before that end (the file cut short under the reader) and a
// read error fail, and so does the holder's stop, asked for between rows.
int64_t readPixels(const ImageFileSource& source, ImageIO& image, const BmpLayout& layout) {
    const int64_t rowBytes = (layout.width * layout.bytesPerPixel + 3) & ~int64_t{3};
    auto* row = static_cast<uint8_t*>(Malloc(rowBytes, kQuietFailureTag));
    if (!row) return kCauseOutOfMemory;
    int64_t cause = kCauseNone, at = layout.dataOffset;
    bool ended = false;
    for (int64_t fileRow = 0; cause == kCauseNone && fileRow < layout.height; ++fileRow) {
        if (image.stopRequested()) {
            cause = kCauseStopped;
            break;
        }
        const int64_t y = layout.topDown ? fileRow : layout.height - 1 - fileRow;
        if (ended) {
            for (int p = 0; p < (layout.mono ? 1 : 3); ++p)
                std::memset(static_cast<uint8_t*>(image.planes[p]) + y * layout.width, 0,
                            static_cast<size_t>(layout.width));
            continue;
        }
        const int64_t got = rowBytes < source.size - at ? rowBytes : source.size - at;
        cause = readImageFileBytes(source, at, row, got);
        if (cause != kCauseNone) break;
        at += got;
        if (got < rowBytes) {
            std::memset(row + got, 0, static_cast<size_t>(rowBytes - got));
            ended = true;
        }
        storeRow(image, layout, row, y);
    }
    Free(row);
    return cause;
}

} // namespace

void ImageIO::readBmp(ImageFileStatus& status, const fs::path& path, bool readPixelsWanted) {
    const OpenedImageFile file(path);
    if (!file.ok()) {
        release();
        status = ImageFileStatus{kImageFileBmpFailed, kCauseReadError};
        return;
    }
    readBmp(status, file.source(), readPixelsWanted);
}

void ImageIO::readBmp(ImageFileStatus& status, const ImageFileSource& source, bool readPixelsWanted) {
    release();
    status = ImageFileStatus{};
    BmpFile file{source};
    BmpLayout layout;
    int64_t cause = readLayout(file, layout);
    const bool decoded = layout.undecoded == kCauseNone;
    if (cause == kCauseNone) {
        if (readPixelsWanted && decoded) {
            cause = allocate(layout.width, layout.height, kDepth8u, layout.mono, false, true)
                        ? readPixels(source, *this, layout)
                        : kCauseOutOfMemory;
        } else {
            describeHeader(layout.width, layout.height, kDepth8u, layout.mono);
        }
    }
    if (cause != kCauseNone) {
        release();
        status = ImageFileStatus{kImageFileBmpFailed, cause};
        return;
    }
    resolutionX = dotsPerInch(layout.pixelsPerMetreX);
    resolutionY = dotsPerInch(layout.pixelsPerMetreY);
    finishFileRead(kSourceBmp, readPixelsWanted && decoded);
    if (!decoded) status = ImageFileStatus{kImageFileNotDecoded, layout.undecoded};
}
