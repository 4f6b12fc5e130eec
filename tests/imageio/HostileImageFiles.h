// Tiny image files whose headers announce pictures far larger than their bytes could hold: the readers
// must refuse them as damaged without allocating what the headers promise. The reader tests and the
// fuzz seeds share them (no test framework here).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostile {

using Bytes = std::vector<uint8_t>;

inline void le16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void le32(Bytes& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
inline void be16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// A BMP with a 40-byte header and 8 bytes of pixels: 62 bytes.
inline Bytes bmp(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression = 0) {
    Bytes b;
    le16(b, 0x4D42);
    le32(b, 62);
    le32(b, 0);
    le32(b, 54);
    le32(b, 40);
    le32(b, static_cast<uint32_t>(width));
    le32(b, static_cast<uint32_t>(height));
    le16(b, 1);
    le16(b, bitCount);
    le32(b, compression);
    for (int i = 0; i < 5; ++i) le32(b, 0); // sizes, densities, colours
    b.resize(62, 0x80);
    return b;
}

// One entry of a hand-made TIFF directory; a SHORT (type 3) value stands in the value field's first
// two bytes, and the value's upper 16 bits in the next two (a second SHORT).
struct TiffEntry {
    uint16_t tag, type;
    uint32_t count, value;
};

// A little-endian TIFF header and its one directory of `entries` (in tag order), without a next one.
inline Bytes tiffDirectory(const std::vector<TiffEntry>& entries) {
    Bytes b = {'I', 'I'};
    le16(b, 42);
    le32(b, 8);
    le16(b, static_cast<uint32_t>(entries.size()));
    for (const TiffEntry& e : entries) {
        le16(b, e.tag);
        le16(b, e.type);
        le32(b, e.count);
        if (e.type == 3) {
            le16(b, e.value & 0xFFFF);
            le16(b, e.value >> 16);
        } else {
            le32(b, e.value);
        }
    }
    le32(b, 0);
    return b;
}

// A little-endian TIFF of `entries` and one 16-byte piece of 0x81 bytes (as PackBits: runs of 128
// bytes), where the entry of `offsetTag` points.
inline Bytes tiffWithOnePiece(std::vector<TiffEntry> entries, uint16_t offsetTag) {
    const auto pieceAt = static_cast<uint32_t>(8 + 2 + 12 * entries.size() + 4);
    for (TiffEntry& e : entries)
        if (e.tag == offsetTag) e.value = pieceAt;
    Bytes b = tiffDirectory(entries);
    b.resize(b.size() + 16, 0x81);
    return b;
}

// A little-endian TIFF of 8-bit samples in one 16-byte strip (138 bytes), the rest as the header says.
inline Bytes tiff(uint32_t width, uint32_t length, uint16_t samples, uint16_t compression,
                  uint16_t photometric = 1) {
    return tiffWithOnePiece({{256, 4, 1, width},
                             {257, 4, 1, length},
                             {258, 3, 1, 8},
                             {259, 3, 1, compression},
                             {262, 3, 1, photometric},
                             {273, 4, 1, 0},
                             {277, 3, 1, samples},
                             {278, 4, 1, 1},
                             {279, 4, 1, 16}},
                            273);
}

// A little-endian grey 8-bit tiled TIFF of one 16-byte tile (150 bytes), the rest as the header says.
inline Bytes tiledTiff(uint32_t width, uint32_t length, uint32_t tileWidth, uint32_t tileLength,
                       uint16_t compression) {
    return tiffWithOnePiece({{256, 4, 1, width},
                             {257, 4, 1, length},
                             {258, 3, 1, 8},
                             {259, 3, 1, compression},
                             {262, 3, 1, 1},
                             {322, 4, 1, tileWidth},
                             {323, 4, 1, tileLength},
                             {324, 4, 1, 0},
                             {325, 4, 1, 16}},
                            324);
}

// A little-endian grey 8-bit TIFF in which every piece starts at offset 0 and claims the whole file as
// its byte count: `pieces` strips of one 4-pixel row, or `pieces` 16 x 16 tiles in a column. `filler`
// bytes of 0x81 end the file (as PackBits: runs of 128 bytes). Every piece decodes from the file's first
// bytes; read whole, the pieces would cost their number times the file. Pieces that start at `start`
// instead run that many bytes past the end.
inline Bytes tiffPiecesOfWholeFile(uint32_t pieces, uint16_t compression, bool tiled, uint32_t filler,
                                   uint32_t start = 0) {
    constexpr uint32_t kTileSide = 16;
    const uint32_t entryCount = tiled ? 10 : 9;
    const uint32_t valuesAt = 8 + 2 + 12 * entryCount + 4;
    const bool inLine = pieces == 1;
    const uint32_t offsetsAt = valuesAt, countsAt = valuesAt + (inLine ? 0 : 4 * pieces);
    const uint32_t fileBytes = countsAt + (inLine ? 0 : 4 * pieces) + filler;
    const TiffEntry offsets = {uint16_t(tiled ? 324 : 273), 4, pieces, inLine ? start : offsetsAt};
    const TiffEntry counts = {uint16_t(tiled ? 325 : 279), 4, pieces, inLine ? fileBytes : countsAt};
    std::vector<TiffEntry> entries = {
        {256, 4, 1, tiled ? kTileSide : 4},
        {257, 4, 1, tiled ? kTileSide * pieces : pieces},
        {258, 3, 1, 8},
        {259, 3, 1, compression},
        {262, 3, 1, 1},
    };
    if (tiled)
        entries.insert(entries.end(),
                       {{277, 3, 1, 1}, {322, 4, 1, kTileSide}, {323, 4, 1, kTileSide}, offsets, counts});
    else
        entries.insert(entries.end(), {offsets, {277, 3, 1, 1}, {278, 4, 1, 1}, counts});
    Bytes b = tiffDirectory(entries);
    if (!inLine) {
        for (uint32_t i = 0; i < pieces; ++i) le32(b, start);
        for (uint32_t i = 0; i < pieces; ++i) le32(b, fileBytes);
    }
    b.resize(fileBytes, 0x81);
    return b;
}

// A little-endian grey 8-bit TIFF of one-pixel rows, a strip each, whose StripOffsets and
// StripByteCounts are one table of SHORTs: strip i starts at values[i] and holds values[i] bytes, of
// which its row reads one. Two bytes of table make a strip; `filler` bytes of 0x81 end the file.
inline Bytes tiffStripsSharingOneTable(const std::vector<uint16_t>& values, uint32_t filler) {
    const auto strips = static_cast<uint32_t>(values.size());
    constexpr uint32_t kTableAt = 8 + 2 + 12 * 9 + 4;
    Bytes b = tiffDirectory({
        {256, 4, 1, 1},
        {257, 4, 1, strips},
        {258, 3, 1, 8},
        {259, 3, 1, 1},
        {262, 3, 1, 1},
        {273, 3, strips, kTableAt},
        {277, 3, 1, 1},
        {278, 4, 1, 1},
        {279, 3, strips, kTableAt},
    });
    for (const uint16_t v : values) le16(b, v);
    b.resize(b.size() + filler, 0x81);
    return b;
}

// The start of a progressive JPEG: SOI, one quantisation table of ones, the frame (the first
// component sampled `firstSampling`, the others 1x1: 0x11 gives 4:4:4, 0x22 4:2:0) and a DC table with
// one code of one bit, for a difference of 0.
inline Bytes progressiveJpegHead(uint16_t width, uint16_t height, int components, uint8_t firstSampling) {
    Bytes b;
    b.reserve(128); // g++ 12 at -O2 otherwise takes the growth from 2 bytes for writes out of bounds
    b.insert(b.end(), {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00});
    b.insert(b.end(), 64, 0x01);
    b.insert(b.end(), {0xFF, 0xC2}); // progressive, Huffman-coded
    be16(b, static_cast<uint32_t>(8 + 3 * components));
    b.push_back(8);
    be16(b, height);
    be16(b, width);
    b.push_back(static_cast<uint8_t>(components));
    for (int c = 1; c <= components; ++c)
        b.insert(b.end(), {static_cast<uint8_t>(c), c == 1 ? firstSampling : uint8_t{0x11}, 0x00});
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01});
    b.insert(b.end(), 15, 0x00);
    b.push_back(0x00);
    return b;
}

// A scan of components `first` to `first + components - 1`, coefficients ss to se, successive
// approximation ah and al, and `dataBytes` zero bytes of data.
inline void appendScan(Bytes& b, int components, uint8_t ss, uint8_t se, uint8_t ah, uint8_t al,
                       size_t dataBytes, int first = 1) {
    b.insert(b.end(), {0xFF, 0xDA});
    be16(b, static_cast<uint32_t>(6 + 2 * components));
    b.push_back(static_cast<uint8_t>(components));
    for (int c = first; c < first + components; ++c) b.insert(b.end(), {static_cast<uint8_t>(c), 0x00});
    b.insert(b.end(), {ss, se, static_cast<uint8_t>(ah << 4 | al)});
    b.insert(b.end(), dataBytes, 0x00);
}

// A progressive JPEG (grey, or three components sampled 4:2:0 or as `firstSampling` says) with one DC
// scan of `dataBytes` zero bytes: each bit codes one block whose DC level does not change, so the file is
// as flat a picture as its data reach, and a picture larger than they reach has no data for the rest.
inline Bytes progressiveJpeg(uint16_t width, uint16_t height, int components, size_t dataBytes,
                             uint8_t firstSampling = 0x22) {
    Bytes b = progressiveJpegHead(width, height, components, components > 1 ? firstSampling : 0x11);
    appendScan(b, components, 0, 0, 0, 0, dataBytes);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// The same JPEG marked as arithmetic-coded (its progressive frame marker made SOF10): the decoder reads
// the header alike, and no byte bound holds for such data.
inline Bytes asArithmetic(Bytes b) {
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC2) {
            b[i + 1] = 0xCA;
            break;
        }
    }
    return b;
}

// A colour 4:4:4 progressive JPEG with four bytes of data, its end marker, then `trailerBytes` zero
// bytes: bytes of the file, but no picture data.
inline Bytes jpegWithTrailer(uint16_t width, uint16_t height, size_t trailerBytes) {
    Bytes b = progressiveJpegHead(width, height, 3, 0x11);
    appendScan(b, 3, 0, 0, 0, 0, 4);
    b.insert(b.end(), {0xFF, 0xD9});
    b.insert(b.end(), trailerBytes, 0x00);
    return b;
}

// One AC band of a progressive scan script.
struct AcScan {
    uint8_t ss, se, ah, al;
};

// AC table 0: its one code (one bit) is a run of 2^14 end-of-blocks, 14 more bits adding to the run.
inline void appendEndOfBlockRunTable(Bytes& b) {
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01});
    b.insert(b.end(), 15, 0x00);
    b.push_back(0xE0);
}

// A progressive JPEG, grey or three components (the first sampled `firstSampling`, as in
// progressiveJpegHead): a DC scan of all components with a bit for every block (or `dcBytes` zero
// bytes), an AC table, then the AC scans, each for every component in turn. The table's one code (one
// bit) is a run of 2^14 end-of-blocks, 14 more bits adding to the run, so a few zero bytes end every
// block of a scan however large the picture: each scan costs the decoder a pass over the whole picture
// for a handful of bytes.
inline Bytes progressiveScriptJpeg(uint16_t width, uint16_t height, const std::vector<AcScan>& script,
                                   int components = 1, size_t dcBytes = 0, uint8_t firstSampling = 0x11) {
    const size_t blocks = size_t{(width + 7u) / 8u} * ((height + 7u) / 8u);
    const unsigned across = 8u * (firstSampling >> 4), down = 8u * (firstSampling & 0x0F);
    const size_t otherBlocks = size_t{(width + across - 1) / across} * ((height + down - 1) / down);
    const size_t runBytes = ((blocks + 16383) / 16384 * 15 + 7) / 8;
    Bytes b = progressiveJpegHead(width, height, components, components > 1 ? firstSampling : 0x11);
    appendScan(b, components, 0, 0, 0, 0,
               dcBytes > 0 ? dcBytes : (blocks + size_t(components - 1) * otherBlocks + 7) / 8);
    appendEndOfBlockRunTable(b);
    for (const AcScan& s : script)
        for (int c = 1; c <= components; ++c) appendScan(b, 1, s.ss, s.se, s.ah, s.al, runBytes, c);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// A grey progressive JPEG of a DC scan and the AC scans of `script`, all without data but the last,
// which holds `dataBytes` zero bytes: the scans' passes all come before the data.
inline Bytes progressiveDataLastJpeg(uint16_t width, uint16_t height, const std::vector<AcScan>& script,
                                     size_t dataBytes) {
    Bytes b = progressiveJpegHead(width, height, 1, 0x11);
    appendScan(b, 1, 0, 0, 0, 0, 0);
    appendEndOfBlockRunTable(b);
    for (size_t i = 0; i < script.size(); ++i) {
        const AcScan& s = script[i];
        appendScan(b, 1, s.ss, s.se, s.ah, s.al, i + 1 == script.size() ? dataBytes : 0);
    }
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// A script of `acScans` AC scans of one coefficient each, spread over the 63 coefficients in turn: a
// coefficient of several scans has its first one without its lower bits, then refinements of a bit each.
// With the DC scan the file passes 1 + acScans times over its blocks.
inline std::vector<AcScan> singleCoefficientScript(int acScans) {
    std::vector<AcScan> script;
    for (int k = 1; k <= 63; ++k) {
        const int scans = acScans / 63 + (k <= acScans % 63 ? 1 : 0);
        if (scans == 0) continue;
        const auto c = static_cast<uint8_t>(k);
        script.push_back({c, c, 0, static_cast<uint8_t>(scans - 1)});
        for (int al = scans - 2; al >= 0; --al)
            script.push_back({c, c, static_cast<uint8_t>(al + 1), static_cast<uint8_t>(al)});
    }
    return script;
}

// The AC coefficients' first scan without their last bit, then the refinement of that bit `repeats`
// times: after the first, each refines a bit that is already exact (libjpeg warns of a bogus
// progression and goes on, a pass over the picture each time).
inline Bytes repeatedRefinementJpeg(uint16_t width, uint16_t height, int repeats) {
    std::vector<AcScan> script = {{1, 63, 0, 1}};
    script.insert(script.end(), static_cast<size_t>(repeats), AcScan{1, 63, 1, 0});
    return progressiveScriptJpeg(width, height, script);
}

} // namespace hostile
