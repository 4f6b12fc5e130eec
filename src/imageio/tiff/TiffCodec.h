// The codecs that turn the raw bytes of one strip or tile into sample rows and back: uncompressed data
// (Compression 1) and PackBits run lengths (Compression 32773). The image that owns a codec fills its
// raw buffer from the stream and drives its hooks; decoders raise TiffError when the raw bytes run out.
#pragma once

#include <cstdint>

class TiffDirectory;
class TiffIO;
class TiffImage;

class TiffCodec {
public:
    TiffCodec() = default;
    // Frees the raw buffer when it is the library's.
    virtual ~TiffCodec();
    TiffCodec(const TiffCodec&) = delete;
    TiffCodec& operator=(const TiffCodec&) = delete;

    // Binds directory, stream and image on the first call only; 1 on success, 0 on failure.
    virtual int init(TiffDirectory* directory, TiffIO* stream, TiffImage* image) = 0;
    virtual int setupDecode() = 0;
    virtual int setupEncode() = 0;
    virtual int preDecode(uint16_t sample) = 0;
    virtual int preEncode(uint16_t sample) = 0;
    virtual int postEncode() = 0;
    // Brings decoded 16-bit and 32-bit samples into the processor's byte order.
    virtual void postDecode(uint8_t* buffer, int32_t size);
    // The decoders fill exactly `size` bytes or raise; 1 on success.
    virtual int decodeRow(uint8_t* buffer, int32_t size, uint16_t sample) = 0;
    // The encoders append to the raw buffer, flushing it to the stream when full; 1, or -1 when a
    // flush fails.
    virtual int encodeRow(const uint8_t* data, int32_t size, uint16_t sample) = 0;
    virtual int decodeStrip(uint8_t* buffer, int32_t size, uint16_t sample) = 0;
    virtual int encodeStrip(const uint8_t* data, int32_t size, uint16_t sample) = 0;
    virtual int decodeTile(uint8_t* buffer, int32_t size, uint16_t sample) = 0;
    virtual int encodeTile(const uint8_t* data, int32_t size, uint16_t sample) = 0;
    virtual void close() {}
    // Skips rows of the current strip; the base raises "Compression algorithm does not support random
    // access".
    virtual int seek(int64_t rows);
    virtual void cleanup() {}
    // The most raw bytes that decoding `bytes` bytes in `rows` rows (each decoded by its own call) can
    // take; more of a strip or tile is never read. Uncompressed data take exactly what they give.
    virtual uint64_t maxRawBytes(uint64_t bytes, uint64_t rows) const;
    // The requested row count when positive, else the rows of about 8 KiB of scanlines (at least 1).
    virtual uint32_t defaultStripSize(int64_t requested);
    // Sizes of 0 or less become 256; both are rounded up to a multiple of 16.
    virtual void defaultTileSize(int32_t& width, int32_t& length);

    // Reverses the bit order of the first n raw bytes.
    void reverseBits(int32_t n);
    // The same for the bytes waiting to be written.
    void reverseBits() { reverseBits(rawCount); }

    // A raw buffer of `size` bytes that the library owns (any earlier owned one is freed); false when
    // no memory can be had.
    bool allocateRaw(int64_t size);
    // Uses the caller's block, which the codec never frees.
    void useRaw(uint8_t* buffer, int32_t size);
    void freeRaw();
    bool ownsRaw() const { return rawOwned_; }

    TiffDirectory* directory = nullptr;
    TiffIO* stream = nullptr;
    TiffImage* image = nullptr;
    int64_t row = 0;                // the row the next decode or encode call handles
    uint8_t* rawBuffer = nullptr;   // raw bytes of the current strip or tile
    int32_t rawSize = 0;            // bytes of rawBuffer
    uint8_t* rawPosition = nullptr; // next byte to decode, or where the next encoded byte goes
    int32_t rawCount = 0;           // bytes left to decode, or bytes waiting to be written

protected:
    // Binds on the first call; always 1.
    int bindOnce(TiffDirectory* directory, TiffIO* stream, TiffImage* image);
    // Writes the waiting raw bytes to the image's current strip or tile; false when that fails.
    bool flushRaw();

private:
    bool bound_ = false;
    bool rawOwned_ = false;
};

// Compression 1: the raw bytes are the samples.
class TiffCodecNone : public TiffCodec {
public:
    int init(TiffDirectory* directory, TiffIO* stream, TiffImage* image) override;
    int setupDecode() override { return 1; }
    int setupEncode() override { return 1; }
    int preDecode(uint16_t) override { return 1; }
    int preEncode(uint16_t) override { return 1; }
    int postEncode() override { return 1; }
    int decodeRow(uint8_t* buffer, int32_t size, uint16_t) override { return dumpModeDecode(buffer, size); }
    int encodeRow(const uint8_t* data, int32_t size, uint16_t) override { return dumpModeEncode(data, size); }
    int decodeStrip(uint8_t* buffer, int32_t size, uint16_t) override { return dumpModeDecode(buffer, size); }
    int encodeStrip(const uint8_t* data, int32_t size, uint16_t) override {
        return dumpModeEncode(data, size);
    }
    int decodeTile(uint8_t* buffer, int32_t size, uint16_t) override { return dumpModeDecode(buffer, size); }
    int encodeTile(const uint8_t* data, int32_t size, uint16_t) override {
        return dumpModeEncode(data, size);
    }
    int seek(int64_t rows) override;

private:
    int dumpModeDecode(uint8_t* buffer, int32_t size);
    int dumpModeEncode(const uint8_t* data, int32_t size);
};

// Compression 32773: PackBits run lengths (TIFF 6.0).
class TiffCodecPackBits : public TiffCodec {
public:
    int init(TiffDirectory* directory, TiffIO* stream, TiffImage* image) override;
    int setupDecode() override { return 1; }
    int setupEncode() override { return 1; }
    int preDecode(uint16_t) override { return 1; }
    int preEncode(uint16_t sample) override;
    int postEncode() override { return 1; }
    int decodeRow(uint8_t* buffer, int32_t size, uint16_t) override { return packBitsDecode(buffer, size); }
    int encodeRow(const uint8_t* data, int32_t size, uint16_t) override { return packBitsEncode(data, size); }
    int decodeStrip(uint8_t* buffer, int32_t size, uint16_t) override { return packBitsDecode(buffer, size); }
    int encodeStrip(const uint8_t* data, int32_t size, uint16_t) override {
        return packBitsEncodeChunk(data, size);
    }
    int decodeTile(uint8_t* buffer, int32_t size, uint16_t) override { return packBitsDecode(buffer, size); }
    int encodeTile(const uint8_t* data, int32_t size, uint16_t) override {
        return packBitsEncodeChunk(data, size);
    }
    // Two bytes for each byte (a one-byte literal is the dearest code), and in every row a literal of up
    // to 128 bytes that the row's end cuts to one. No-operation bytes are not counted: no writer needs
    // them, and a strip padded with them reads short.
    uint64_t maxRawBytes(uint64_t bytes, uint64_t rows) const override;

    // Bytes of one encoded row (a scanline, or a tile row); 0 until preEncode.
    int32_t rowSize = 0;

private:
    int packBitsDecode(uint8_t* buffer, int32_t size);
    int packBitsEncode(const uint8_t* data, int32_t size);
    int packBitsEncodeChunk(const uint8_t* data, int32_t size);
};
