// Strip images built byte by byte, for the tests of the strip reader and the TIFF image reader: tags
// and strip tables exactly as the test says, whether or not they make sense.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "TiffTestSupport.h"
#include "imageio/tiff/TiffDirectory.h"

namespace tifftest {

// A strip image built byte by byte; FillOrder and PlanarConfiguration are written when not 0,
// YCbCrSubsampling when given.
struct StripLayout {
    bool big = false;
    uint32_t width = 4;
    uint32_t length = 2;
    uint16_t bits = 8;
    uint16_t samples = 1;
    uint16_t compression = 1;
    uint16_t photometric = 1;
    int64_t rowsPerStrip = -1; // -1: no tag
    uint16_t fillOrder = 0;
    uint16_t planar = 0;
    std::vector<uint16_t> subsampling; // horizontal, vertical
    std::vector<Bytes> strips;
    std::vector<uint32_t> byteCounts; // empty: the strips' own sizes
    std::vector<uint32_t> offsets;    // empty: where the strips are put
};

inline Bytes stripFile(const StripLayout& s) {
    Builder b(s.big);
    const uint32_t n = 8 + (s.rowsPerStrip >= 0 ? 1 : 0) + (s.fillOrder ? 1 : 0) + (s.planar ? 1 : 0) +
                       (s.subsampling.empty() ? 0 : 1);
    const uint32_t k = static_cast<uint32_t>(s.strips.size());
    const uint32_t valuesAt = 8 + 2 + 12 * n + 4;
    const uint32_t offsetsAt = valuesAt, countsAt = valuesAt + (k > 1 ? 4 * k : 0);
    uint32_t dataAt = countsAt + (k > 1 ? 4 * k : 0);
    std::vector<uint32_t> offsets = s.offsets, counts = s.byteCounts;
    for (uint32_t i = 0; i < k; ++i) {
        if (s.offsets.empty()) offsets.push_back(dataAt);
        if (s.byteCounts.empty()) counts.push_back(static_cast<uint32_t>(s.strips[i].size()));
        dataAt += static_cast<uint32_t>(s.strips[i].size());
    }
    auto shortEntry = [&](uint32_t tag, uint16_t v) {
        b.u16(tag);
        b.u16(kTiffShort);
        b.u32(1);
        b.u16(v);
        b.u16(0);
    };
    auto longs = [&](uint32_t tag, const std::vector<uint32_t>& v, uint32_t at) {
        b.entry(tag, kTiffLong, static_cast<uint32_t>(v.size()), v.size() == 1 ? v[0] : at);
    };
    b.header(8);
    b.u16(n);
    b.entry(kTiffTagImageWidth, kTiffLong, 1, s.width);
    b.entry(kTiffTagImageLength, kTiffLong, 1, s.length);
    shortEntry(kTiffTagBitsPerSample, s.bits);
    shortEntry(kTiffTagCompression, s.compression);
    shortEntry(kTiffTagPhotometric, s.photometric);
    if (s.fillOrder) shortEntry(kTiffTagFillOrder, s.fillOrder);
    longs(kTiffTagStripOffsets, offsets, offsetsAt);
    shortEntry(kTiffTagSamplesPerPixel, s.samples);
    if (s.rowsPerStrip >= 0)
        b.entry(kTiffTagRowsPerStrip, kTiffLong, 1, static_cast<uint32_t>(s.rowsPerStrip));
    longs(kTiffTagStripByteCounts, counts, countsAt);
    if (s.planar) shortEntry(kTiffTagPlanarConfig, s.planar);
    if (!s.subsampling.empty()) {
        b.u16(kTiffTagYCbCrSubsampling);
        b.u16(kTiffShort);
        b.u32(2);
        b.u16(s.subsampling[0]);
        b.u16(s.subsampling[1]);
    }
    b.u32(0);
    if (k > 1) {
        for (uint32_t v : offsets) b.u32(v);
        for (uint32_t v : counts) b.u32(v);
    }
    for (const Bytes& strip : s.strips) b.raw(strip);
    return b.bytes;
}

// The samples of an 8-bit YCbCr picture as writers lay them out: blocks of `across` x `down` lumas
// (row by row), then the block's Cb and Cr, block after block. The blocks cover the sides rounded up
// to whole blocks; lumas beyond the sides repeat the last column and row. Every block's chroma is
// the given one, so that subsampling loses nothing.
inline Bytes ycbcrBlocks(uint32_t width, uint32_t height, uint16_t across, uint16_t down,
                         const std::function<uint8_t(uint32_t x, uint32_t y)>& luma, uint8_t cb, uint8_t cr) {
    Bytes b;
    for (uint32_t by = 0; by < height; by += down) {
        for (uint32_t bx = 0; bx < width; bx += across) {
            for (uint32_t y = by; y < by + down; ++y)
                for (uint32_t x = bx; x < bx + across; ++x)
                    b.push_back(luma(x < width ? x : width - 1, y < height ? y : height - 1));
            b.push_back(cb);
            b.push_back(cr);
        }
    }
    return b;
}

} // namespace tifftest
