// The image-data side of a directory: its strips (TiffStripImage) or tiles (TiffTileImage), the codec
// chosen by the Compression tag, and the moves of raw bytes between the stream and the codec. Made by
// TiffDirectory::image and owned by the directory.
//
// Sizes are computed in 64 bits: a row, strip or tile that does not fit the 32-bit sizes of classic
// TIFF raises TiffError 1 instead of wrapping into a small buffer. Offsets and byte counts are taken
// from the directory once and checked against the stream before anything is allocated for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/tiff/TiffCodec.h"

class TiffDirectory;
class TiffIO;

class TiffImage {
public:
    TiffImage(TiffDirectory* directory, TiffIO* stream, bool tiled);
    virtual ~TiffImage();
    TiffImage(const TiffImage&) = delete;
    TiffImage& operator=(const TiffImage&) = delete;

    // Computes and stores the unit size: a scanline for strips, a tile for tiles.
    virtual int32_t refreshUnitSize() = 0;
    virtual int32_t unitSize() const { return unitSize_; }

    // Counts the strips or tiles, makes the codec of the Compression tag and binds it; TiffError on
    // failure (an unsupported compression among them).
    void setup();
    bool isByteSwapped() const;

    // TiffError 1 when the image is of the other layout.
    void readCheck(bool tiles) const;
    // A new raw buffer of the library's; TiffError 1001 when there is no memory for it.
    void readBufferSetup(int64_t size);

    // Writing: the checks and strip tables, the raw buffer (a null buffer or size -1 makes one of the
    // library's), appending encoded bytes to a strip or tile, growing the tables, flushing.
    void writeCheck(bool tiles);
    void writeBufferSetup(uint8_t* buffer, int64_t size);
    void setupStrips();
    void appendToStrip(uint32_t piece, const uint8_t* data, int32_t n);
    void growStrips(uint32_t n);
    // 1 on success, 0 when a pending post-encode or the write fails.
    int flushData();
    // Writes the raw bytes waiting in the codec to the current strip or tile.
    int flushData1();
    // Flushes and ends writing; TiffError 1 "Failed to flush out image data." when the flush fails.
    void finishWriting();

    TiffCodec* codec() const { return codec_.get(); }
    TiffDirectory* directory() const { return directory_; }
    TiffIO* stream() const { return stream_; }
    // The offset and byte count of a strip or tile as the image knows them (0 past the tables).
    uint32_t pieceOffset(uint32_t piece);
    uint32_t pieceByteCount(uint32_t piece);

    uint32_t stripsPerPlane = 0; // strips (or tiles) of one sample plane
    uint32_t totalStrips = 0;    // strips (or tiles) of the image
    uint8_t codecSetUp = 0;
    uint8_t postEncodePending = 0;
    const uint8_t tiled;

protected:
    // The strip or tile that flushed bytes go to; -1 for none.
    virtual int64_t currentPiece() const = 0;
    // The strip or tile count of the directory, as setup and setupStrips take it.
    uint32_t countPieces() const;
    // Whether the directory's FillOrder asks for reversed bits.
    bool needsBitReversal() const;
    // Seeks to the offset and reads `count` bytes whole: 0, or 1 when the seek failed, 2 when the read
    // came short (the callers raise their own messages). Small pieces of a stream opened for reading
    // come through the read-ahead window.
    int readRaw(uint32_t offset, int32_t count, uint8_t* out);
    // Copies the bytes from the window, loading the aligned block around them first where they are not
    // in it; false when they cannot come that way (the caller then reads them itself).
    bool readThroughWindow(uint32_t offset, int32_t count, uint8_t* out);
    // The data as the structure stores them: a byte-swapped copy for a swapped stream.
    const uint8_t* inFileOrder(const void* data, int32_t size, std::vector<uint8_t>& scratch);
    // The bytes of a strip or tile that are read to decode it: its byte count, but no more than the
    // codec can take for `rows` rows of `rowBytes` bytes. Bytes past those are never used, so a writer's
    // slack is left unread, and a table that gives every piece the whole file costs what the pieces'
    // rows decode to, not the pieces times the file.
    uint32_t usableByteCount(uint32_t piece, uint64_t rows, uint64_t rowBytes);
    // The offset and byte-count tags into the tables (once), and the tables back into the tags.
    void loadTables();
    // All entries, or only the piece's when the tags already have the tables' form.
    void storeTables(int64_t piece = -1);
    // The file name for messages.
    const char* name() const;

    TiffDirectory* directory_;
    TiffIO* stream_;
    std::unique_ptr<TiffCodec> codec_;
    int32_t unitSize_ = 0;
    std::vector<uint32_t> offsets_;
    std::vector<uint32_t> byteCounts_;
    bool tablesLoaded_ = false;
    bool writing_ = false; // writeCheck has run
    // The read-ahead window: the stream's bytes from windowStart_ on. Images of many small strips or
    // tiles would otherwise cost a seek and a read each.
    std::vector<uint8_t> window_;
    uint64_t windowStart_ = 0;
    // Bytes the window may still read beyond what was asked for: the stream's size at first, grown by
    // every byte later served from it, so pieces in no useful order cost at most the stream once more
    // than reading each of them alone.
    uint64_t readAheadAllowance_ = 0;
    bool allowanceSet_ = false;

private:
    std::string name_;
};

class TiffStripImage : public TiffImage {
public:
    // Takes the strip count and scanline size from the directory; their TiffErrors propagate.
    TiffStripImage(TiffDirectory* directory, TiffIO* stream);

    int32_t refreshUnitSize() override;
    int32_t scanlineSize() const;
    int32_t vStripSize(uint32_t rows) const;
    uint32_t numberOfStrips() const;
    // The bytes of a full strip: min(RowsPerStrip, ImageLength) rows.
    int32_t stripSize() const;
    // row / RowsPerStrip, plus the plane's first strip for separate planes.
    uint32_t computeStrip(uint32_t row, uint16_t sample) const;

    // One decoded row into a buffer of at least scanlineSize() bytes; 1, or -1 when a codec hook
    // fails. Errors of the data raise TiffError.
    int readScanline(void* buffer, uint32_t row, uint16_t sample = 0);
    // A whole strip decoded (size <= 0 means all of it; a smaller size reads that much); the bytes read.
    int32_t readEncodedStrip(uint32_t strip, void* buffer, int32_t size);
    // The strip's raw bytes (size -1 or more than the byte count means all of them); the bytes read.
    int32_t readRawStrip(uint32_t strip, void* buffer, int32_t size);

    int writeScanline(const void* buffer, uint32_t row, uint16_t sample = 0);
    int32_t writeEncodedStrip(uint32_t strip, const void* data, int32_t size);
    int32_t writeRawStrip(uint32_t strip, const void* data, int32_t size);

    int64_t currentStrip = -1; // the strip in the raw buffer; -1 for none

protected:
    int64_t currentPiece() const override { return currentStrip; }

private:
    bool seekRow(uint32_t row, uint16_t sample);
    bool fillStrip(uint32_t strip);
    bool startStrip(uint32_t strip);
    // The rows a strip decodes to: RowsPerStrip (at most ImageLength), fewer in a plane's last strip.
    uint32_t stripRows(uint32_t strip) const;
    // usableByteCount for the strip.
    uint32_t stripReadSize(uint32_t strip);
    // The strip's first row.
    int64_t firstRow(uint32_t strip) const;
};

class TiffTileImage : public TiffImage {
public:
    TiffTileImage(TiffDirectory* directory, TiffIO* stream);

    int32_t refreshUnitSize() override;
    int32_t tileRowSize() const;
    int32_t vTileSize(uint32_t rows) const;
    uint32_t numberOfTiles() const;
    // The bytes of a whole tile: TileLength rows.
    int32_t tileSize() const;
    // The index of the tile holding pixel (x, y, z) of the sample.
    uint32_t computeTile(uint32_t x, uint32_t y, uint32_t z, uint16_t sample) const;

    // A whole tile decoded (size 0 or less means all of it); the bytes read.
    int32_t readEncodedTile(uint32_t tile, void* buffer, int32_t size);
    int32_t readRawTile(uint32_t tile, void* buffer, int32_t size);
    int32_t writeEncodedTile(uint32_t tile, const void* data, int32_t size);
    int32_t writeRawTile(uint32_t tile, const void* data, int32_t size);

    int64_t currentColumn = 0; // the first column of the current tile
    int64_t currentTile = -1;

protected:
    int64_t currentPiece() const override { return currentTile; }

private:
    bool fillTile(uint32_t tile);
    bool startTile(uint32_t tile);
    // usableByteCount for the tile.
    uint32_t tileReadSize(uint32_t tile);
    // First row and column of a tile, for the codec row and the messages.
    void tileOrigin(uint32_t tile, int64_t& row, int64_t& column) const;
};
