// The BMP reader: uncompressed 8-bit (palette), 24-bit and 32-bit files with any info header from the
// 40-byte one upwards, bottom-up or top-down rows.
//
// Deliberately wider than the simplest reading of the format (keep it so): 8-bit palettes are applied
// instead of taking the indices as grey levels, the pixels start at the file header's data offset
// instead of right after a fixed palette, 32-bit BI_BITFIELDS files with the usual masks are read, and a
// negative height gives top-down rows. Every one of these files is common and other viewers show them
// this way.
#include <cstdio>
#include <cstring>

#include "core/Allocator.h"
#include "core/MemFile.h"
#include "imageio/ImageIO.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kBmpType = 0x4D42; // "BM"
constexpr int64_t kFileHeaderBytes = 14;
constexpr uint32_t kMinInfoHeaderBytes = 40;
// The part of the info header read: the 40 bytes every version has and the colour masks after them.
constexpr uint32_t kInfoHeaderReadBytes = 52;
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitfields = 3;
constexpr int32_t kPaletteEntries = 256;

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

bool readExactly(std::FILE* file, void* buffer, size_t bytes) {
    return std::fread(buffer, 1, bytes, file) == bytes;
}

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
    // 8-bit files: the colour of each index; indices past the file's palette are black.
    uint8_t palette[kPaletteEntries][3] = {};
};

// The 32-bit layout of BI_BITFIELDS files whose masks put blue, green and red in bytes 0, 1 and 2:
// byte for byte what an uncompressed 32-bit file holds (this is how 32-bit files with a V4 or V5
// header are usually written).
bool plainBitfields(const uint8_t* masks) {
    return u32(masks) == 0x00FF0000u && u32(masks + 4) == 0x0000FF00u && u32(masks + 8) == 0x000000FFu;
}

bool readLayout(std::FILE* file, BmpLayout& layout) {
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    const int64_t fileSize = std::ftell(file);
    if (fileSize < 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;

    uint8_t header[kFileHeaderBytes + kInfoHeaderReadBytes] = {};
    if (!readExactly(file, header, kFileHeaderBytes + kMinInfoHeaderBytes)) return false;
    if (u16(header) != kBmpType) return false;
    const uint8_t* info = header + kFileHeaderBytes;
    const uint32_t infoBytes = u32(info);
    if (infoBytes < kMinInfoHeaderBytes || infoBytes > fileSize) return false;

    const int32_t width = s32(info + 4);
    const int32_t height = s32(info + 8);
    const uint16_t bitCount = u16(info + 14);
    const uint32_t compression = u32(info + 16);
    const uint32_t colorsUsed = u32(info + 32);
    layout.pixelsPerMetreX = s32(info + 24);
    layout.pixelsPerMetreY = s32(info + 28);

    switch (bitCount) {
    case 8:
        layout.bytesPerPixel = 1;
        break;
    case 24:
        layout.bytesPerPixel = 3;
        break;
    case 32:
        layout.bytesPerPixel = 4;
        break;
    default:
        return false;
    }
    // After a 40-byte header the three masks of a BI_BITFIELDS file follow it; larger headers hold them.
    // Such 32-bit files are accepted on purpose: V4 and V5 headers are how most tools write 32 bits.
    int64_t paletteStart = kFileHeaderBytes + infoBytes;
    if (compression == kCompressionBitfields && bitCount == 32) {
        if (infoBytes == kMinInfoHeaderBytes) paletteStart += 12;
        if (!readExactly(file, header + kFileHeaderBytes + kMinInfoHeaderBytes, 12)) return false;
        if (!plainBitfields(header + kFileHeaderBytes + kMinInfoHeaderBytes)) return false;
    } else if (compression != kCompressionNone) {
        return false;
    }

    // Both sides positive; a negative height means top-down rows (read, not refused: tools write them).
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    layout.width = width;
    layout.topDown = height < 0;
    layout.height = height < 0 ? -static_cast<int64_t>(height) : height;
    if (layout.width * layout.height > kMaxImageFilePixels) return false;

    // The pixels start where the file header says (not right after an assumed palette: V4/V5 headers,
    // short palettes and gaps move them): after the headers and the palette, and inside the file.
    layout.dataOffset = u32(header + 10);
    if (layout.dataOffset < paletteStart || layout.dataOffset >= fileSize) return false;
    // No pixel takes less than a byte of the file: a header that announces more pixels than the bytes
    // after the data offset describes a damaged file, refused before planes are made for it (a cut file
    // that still holds a byte per pixel keeps its rows, below).
    if (layout.width * layout.height > fileSize - layout.dataOffset) return false;

    if (bitCount != 8) return true;
    // The palette holds ClrUsed entries (all 256 when 0), as many as fit before the pixels.
    int64_t entries = colorsUsed == 0 || colorsUsed > kPaletteEntries ? kPaletteEntries : colorsUsed;
    if (entries > (layout.dataOffset - paletteStart) / 4) entries = (layout.dataOffset - paletteStart) / 4;
    uint8_t quads[kPaletteEntries * 4];
    if (std::fseek(file, static_cast<long>(paletteStart), SEEK_SET) != 0) return false;
    if (!readExactly(file, quads, static_cast<size_t>(entries) * 4)) return false;
    // The palette is applied (the indices are not grey levels): a palette of greys gives a grey image
    // through its levels; any colour in it gives a colour image. A file without any palette holds the
    // grey levels themselves.
    layout.mono = true;
    if (entries == 0) {
        for (int32_t i = 0; i < kPaletteEntries; ++i)
            layout.palette[i][0] = layout.palette[i][1] = layout.palette[i][2] = static_cast<uint8_t>(i);
        return true;
    }
    for (int64_t i = 0; i < entries; ++i) {
        const uint8_t* q = quads + 4 * i; // blue, green, red, reserved
        layout.palette[i][0] = q[2];
        layout.palette[i][1] = q[1];
        layout.palette[i][2] = q[0];
        if (q[0] != q[1] || q[1] != q[2]) layout.mono = false;
    }
    return true;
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

// Rows from the data offset on. A file that ends early keeps what it had; the rest of the planes is
// black. A read error fails.
bool readPixels(std::FILE* file, ImageIO& image, const BmpLayout& layout) {
    const int64_t rowBytes = (layout.width * layout.bytesPerPixel + 3) & ~int64_t{3};
    auto* row = static_cast<uint8_t*>(Malloc(rowBytes, kQuietFailureTag));
    if (!row) return false;
    bool ok = std::fseek(file, static_cast<long>(layout.dataOffset), SEEK_SET) == 0;
    bool ended = false;
    for (int64_t fileRow = 0; ok && fileRow < layout.height; ++fileRow) {
        const int64_t y = layout.topDown ? fileRow : layout.height - 1 - fileRow;
        if (ended) {
            for (int p = 0; p < (layout.mono ? 1 : 3); ++p)
                std::memset(static_cast<uint8_t*>(image.planes[p]) + y * layout.width, 0,
                            static_cast<size_t>(layout.width));
            continue;
        }
        const size_t got = std::fread(row, 1, static_cast<size_t>(rowBytes), file);
        if (got < static_cast<size_t>(rowBytes)) {
            if (std::ferror(file)) {
                ok = false;
                break;
            }
            std::memset(row + got, 0, static_cast<size_t>(rowBytes) - got);
            ended = true;
        }
        storeRow(image, layout, row, y);
    }
    Free(row);
    return ok;
}

} // namespace

void ImageIO::readBmp(ImageFileStatus& status, const fs::path& path, bool readPixelsWanted) {
    release();
    status = ImageFileStatus{};
    std::FILE* file = OpenFile(path, "rb");
    BmpLayout layout;
    bool ok = file != nullptr && readLayout(file, layout);
    if (ok) {
        if (readPixelsWanted) {
            ok = allocate(layout.width, layout.height, kDepth8u, layout.mono, false, true) &&
                 readPixels(file, *this, layout);
        } else {
            describeHeader(layout.width, layout.height, kDepth8u, layout.mono);
        }
    }
    if (file) std::fclose(file);
    if (!ok) {
        release();
        status.code = kImageFileBmpFailed;
        return;
    }
    resolutionX = dotsPerInch(layout.pixelsPerMetreX);
    resolutionY = dotsPerInch(layout.pixelsPerMetreY);
    finishFileRead(kSourceBmp, readPixelsWanted);
}
