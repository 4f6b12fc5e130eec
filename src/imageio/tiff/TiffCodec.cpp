/*
 * Reads and writes the coded bytes of TIFF strips and tiles through a shared raw buffer: rawBuffer
 * and rawSize bound it, rawPosition marks the next byte and rawCount the bytes held or still to
 * decode. Decoders take bytes from rawPosition and lower rawCount, while encoders append and hand
 * a full buffer to the image's flushData1. The base class binds the directory, stream and image on
 * the first init, swaps decoded bytes for swapped files, and sizes default strips and tiles. The
 * uncompressed and PackBits codecs build on it, so init must run before any decode or encode.
 */
#include "imageio/tiff/TiffCodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

#include "core/Allocator.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffImage.h"

namespace {

// Built at compile time, each entry maps a byte to the same bits in reverse order: 0x01 gives
// 0x80, and 0x06 (bits 1 and 2) gives 0x60.
constexpr std::array<uint8_t, 256> makeBitReversal() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) r = static_cast<uint8_t>(r | (0x80 >> b));
        table[static_cast<size_t>(i)] = r;
    }
    return table;
}
constexpr std::array<uint8_t, 256> kBitReversal = makeBitReversal();

// The first BitsPerSample value, or the TIFF default of 1.
uint32_t firstBits(const TiffDirectory* directory) {
    if (!directory) return 1;
    const TiffTagEntry* entry = directory->findTag(kTiffTagBitsPerSample);
    // BitsPerSample may be stored as a list or as a single value, and an empty list counts as the
    // default.
    if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>>*>(entry))
        return list->value.empty() ? 1u : list->value[0];
    if (const auto* single = dynamic_cast<const TiffTagEntryT<unsigned short>*>(entry)) return single->value;
    return 1;
}

} // namespace

// ---- TiffCodec ----

TiffCodec::~TiffCodec() {
    freeRaw();
}

// Only the first call binds. Later calls keep that binding, even with another directory, and still
// return 1.
int TiffCodec::bindOnce(TiffDirectory* dir, TiffIO* io, TiffImage* owner) {
    if (!bound_) {
        directory = dir;
        stream = io;
        image = owner;
        bound_ = true;
    }
    return 1;
}

bool TiffCodec::allocateRaw(int64_t size) {
    freeRaw();
    // rawSize is 32-bit, so sizes outside 1 to INT32_MAX are refused; the old buffer is already
    // gone, leaving the codec with no buffer.
    if (size <= 0 || size > std::numeric_limits<int32_t>::max()) return false;
    auto* block = static_cast<uint8_t*>(Malloc(size, kQuietFailureTag));
    if (!block) return false;
    rawBuffer = block;
    rawSize = static_cast<int32_t>(size);
    rawPosition = rawBuffer;
    rawCount = 0;
    // Only a block allocated here is marked owned, and freeRaw frees only owned blocks.
    rawOwned_ = true;
    return true;
}

// The caller's buffer is borrowed, because freeRaw clears the owned mark first. A null buffer
// gives size 0, and a negative size becomes 0.
void TiffCodec::useRaw(uint8_t* buffer, int32_t size) {
    freeRaw();
    rawBuffer = buffer;
    rawSize = buffer ? std::max(size, 0) : 0;
    rawPosition = rawBuffer;
    rawCount = 0;
}

void TiffCodec::freeRaw() {
    if (rawOwned_ && rawBuffer) Free(rawBuffer);
    rawOwned_ = false;
    rawBuffer = nullptr;
    rawPosition = nullptr;
    rawSize = 0;
    rawCount = 0;
}

// Swaps only for a swapped stream, chosen by the first BitsPerSample. 16 swaps byte pairs, 32
// reverses each four bytes, and other depths stay as they are. Trailing bytes of an incomplete
// sample are left, so size 5 at 16 bits swaps bytes 0-1 and 2-3 but not byte 4.
void TiffCodec::postDecode(uint8_t* buffer, int32_t size) {
    if (!stream || !stream->isSwapped() || !buffer || size <= 0) return;
    // Byte by byte: a caller's buffer need not be aligned for 16-bit or 32-bit access.
    switch (firstBits(directory)) {
    case 16:
        for (int32_t i = 0; i + 1 < size; i += 2) std::swap(buffer[i], buffer[i + 1]);
        break;
    case 32:
        for (int32_t i = 0; i + 3 < size; i += 4) {
            std::swap(buffer[i], buffer[i + 3]);
            std::swap(buffer[i + 1], buffer[i + 2]);
        }
        break;
    default:
        break;
    }
}

// Codecs that can skip rows override this.
int TiffCodec::seek(int64_t) {
    throw TiffError(kTiffErrUsage, "Compression algorithm does not support random access");
}

// With no compression growth, the raw bytes are bounded by the decoded bytes.
uint64_t TiffCodec::maxRawBytes(uint64_t bytes, uint64_t) const {
    return bytes;
}

// A positive request is kept, clamped to UINT32_MAX. Otherwise it gives the rows that fit in 8192
// bytes, at least one: a 3000-byte scanline gives 2 rows, a 10000-byte one gives 1.
uint32_t TiffCodec::defaultStripSize(int64_t requested) {
    if (requested > 0) return static_cast<uint32_t>(std::min<int64_t>(requested, UINT32_MAX));
    int64_t scanline = 0;
    // A strip image gives its unit size; a tiled image, or no image, falls back to the directory's
    // scanline size.
    if (image && !image->tiled)
        scanline = image->unitSize();
    else if (directory)
        scanline = directory->scanlineSize();
    if (scanline <= 0) scanline = 1;
    return static_cast<uint32_t>(std::max<int64_t>(8192 / scanline, 1));
}

void TiffCodec::defaultTileSize(int32_t& width, int32_t& length) {
    // A side of zero or less becomes 256, then each side rounds up to a multiple of 16 (100 gives
    // 112), capped at 0x7FFFFFF0.
    auto rounded = [](int32_t v) {
        if (v <= 0) v = 256;
        return static_cast<int32_t>(std::min<int64_t>((int64_t{v} + 15) / 16 * 16, 0x7FFFFFF0));
    };
    width = rounded(width);
    length = rounded(length);
}

void TiffCodec::reverseBits(int32_t n) {
    // Only bytes inside the buffer are reversed, whatever n asks for.
    const int32_t count = std::min(n, rawSize);
    for (int32_t i = 0; i < count; ++i) rawBuffer[i] = kBitReversal[rawBuffer[i]];
}

bool TiffCodec::flushRaw() {
    return image != nullptr && image->flushData1() == 1;
}

// ---- TiffCodecNone ----

int TiffCodecNone::init(TiffDirectory* dir, TiffIO* io, TiffImage* owner) {
    return bindOnce(dir, io, owner);
}

// Copies size bytes from the raw position, and throws when fewer remain. A buffer that already is
// the raw position, as when decoding in place, is not copied.
int TiffCodecNone::dumpModeDecode(uint8_t* buffer, int32_t size) {
    if (size < 0 || rawCount < size)
        throw TiffError(kTiffErrUsage, tiffFormat("DumpModeDecode: Not enough data for scanline %lld",
                                                  static_cast<long long>(row)));
    if (size > 0 && buffer != rawPosition) std::memcpy(buffer, rawPosition, static_cast<size_t>(size));
    rawPosition += size;
    rawCount -= size;
    return 1;
}

// Skips rows times the scanline size, clamped to the bytes left. Three rows of 100 bytes with 250
// bytes left skip 250.
int TiffCodecNone::seek(int64_t rows) {
    int64_t scanline = 0;
    if (image && !image->tiled)
        scanline = image->unitSize();
    else if (directory)
        scanline = directory->scanlineSize();
    // Never past the data: a row beyond them then finds nothing to decode and says so.
    const int64_t room = std::min<int64_t>(rawCount, rawBuffer + rawSize - rawPosition);
    const int64_t skip = std::clamp<int64_t>(rows * scanline, 0, std::max<int64_t>(room, 0));
    rawPosition += skip;
    rawCount -= static_cast<int32_t>(skip);
    return 1;
}

// Returns -1 without a buffer or when a flush fails.
int TiffCodecNone::dumpModeEncode(const uint8_t* data, int32_t size) {
    if (rawSize <= 0 || !rawBuffer) return -1;
    while (size > 0) {
        const int32_t room = static_cast<int32_t>(rawBuffer + rawSize - rawPosition);
        if (room <= 0) {
            if (!flushRaw()) return -1;
            continue;
        }
        const int32_t n = std::min(size, room);
        if (rawPosition != data) std::memcpy(rawPosition, data, static_cast<size_t>(n));
        rawPosition += n;
        rawCount += n;
        data += n;
        size -= n;
        // A buffer filled exactly is flushed at once, so the loop never leaves it full.
        if (rawPosition == rawBuffer + rawSize && !flushRaw()) return -1;
    }
    return 1;
}

// ---- TiffCodecPackBits ----

int TiffCodecPackBits::init(TiffDirectory* dir, TiffIO* io, TiffImage* owner) {
    return bindOnce(dir, io, owner);
}

// The row size splits input in packBitsEncodeChunk, so no code spans two rows.
int TiffCodecPackBits::preEncode(uint16_t) {
    if (image && image->tiled)
        rowSize = static_cast<TiffTileImage*>(image)->tileRowSize();
    else if (image)
        rowSize = static_cast<TiffStripImage*>(image)->scanlineSize();
    else
        rowSize = directory ? static_cast<int32_t>(directory->scanlineSize()) : 0;
    return 1;
}

// A bound of twice the bytes plus 127 a row: 1000 bytes in 4 rows give 2508.
uint64_t TiffCodecPackBits::maxRawBytes(uint64_t bytes, uint64_t rows) const {
    return 2 * bytes + 127 * rows;
}

int TiffCodecPackBits::packBitsDecode(uint8_t* buffer, int32_t size) {
    auto notEnough = [this]() {
        return TiffError(kTiffErrUsage, tiffFormat("PackBitsDecode: Not enough data for scanline %lld",
                                                   static_cast<long long>(row)));
    };
    if (size < 0) throw notEnough();
    uint8_t* out = buffer;
    int32_t wanted = size;
    const uint8_t* in = rawPosition;
    int32_t left = rawCount;
    // A run or literal longer than the output still wanted is cut at the output's end (its excess is
    // dropped); one that claims more bytes than the strip holds is an error.
    while (left > 0 && wanted > 0) {
        // A control of 0 to 127 starts a literal of control+1 bytes. -1 to -127 repeats the next
        // byte 1-control times, so 0xFD (-3) gives 4 copies. -128 is skipped.
        const int control = static_cast<int8_t>(*in++);
        --left;
        if (control >= 0) {
            const int32_t length = control + 1;
            // The position is saved before throwing, so the raw state shows where decoding
            // stopped.
            if (length > left) {
                rawPosition = const_cast<uint8_t*>(in);
                rawCount = left;
                throw notEnough();
            }
            const int32_t n = std::min(length, wanted);
            std::memcpy(out, in, static_cast<size_t>(n));
            out += n;
            wanted -= n;
            in += length;
            left -= length;
        } else if (control != -128) {
            if (left < 1) {
                rawPosition = const_cast<uint8_t*>(in);
                rawCount = left;
                throw notEnough();
            }
            const int32_t n = std::min(1 - control, wanted);
            std::memset(out, *in, static_cast<size_t>(n));
            out += n;
            wanted -= n;
            ++in;
            --left;
        }
    }
    rawPosition = const_cast<uint8_t*>(in);
    rawCount = left;
    // Input ran out before the output was full, and the raw position already reflects all bytes
    // consumed.
    if (wanted > 0) throw notEnough();
    return 1;
}

int TiffCodecPackBits::packBitsEncode(const uint8_t* data, int32_t size) {
    // kBase: no code open. kLiteral: a literal that may grow. kRun: a run just written.
    // kLiteralRun: a run written after a literal, which may still merge into it.
    enum State { kBase, kLiteral, kRun, kLiteralRun };
    if (!rawBuffer || rawSize <= 0) return -1;
    uint8_t* out = rawPosition;
    uint8_t* const end = rawBuffer + rawSize;
    uint8_t* literal = nullptr; // the control byte of the literal being built
    State state = kBase;

    while (size > 0) {
        const uint8_t value = *data++;
        --size;
        int32_t run = 1;
        while (size > 0 && *data == value) {
            ++run;
            ++data;
            --size;
        }
        for (bool again = true; again;) {
            again = false;
            // Each step writes at most two bytes, so at least 3 must be free. While a literal is
            // open, only the bytes before its control byte are flushed, and the open literal moves
            // to the buffer's start.
            if (end - out < 3) {
                if (state == kLiteral || state == kLiteralRun) {
                    // The literal may still grow: only what lies before it goes out.
                    const ptrdiff_t kept = out - literal;
                    rawCount += static_cast<int32_t>(literal - rawPosition);
                    if (!flushRaw()) return -1;
                    if (kept + 3 > rawSize) return -1; // a buffer too small to hold one literal
                    std::memmove(rawBuffer, literal, static_cast<size_t>(kept));
                    literal = rawBuffer;
                    out = rawBuffer + kept;
                } else {
                    rawCount += static_cast<int32_t>(out - rawPosition);
                    if (!flushRaw() || rawSize < 3) return -1;
                    out = rawBuffer;
                }
            }
            switch (state) {
            case kBase:
            case kRun:
                if (run > 1) {
                    state = kRun;
                    // Runs over 128 are split into runs of 128 (control -127): a run of 300 gives
                    // 128, 128 and 44.
                    if (run > 128) {
                        *out++ = static_cast<uint8_t>(-127);
                        *out++ = value;
                        run -= 128;
                        again = true;
                        break;
                    }
                    *out++ = static_cast<uint8_t>(1 - run);
                    *out++ = value;
                } else {
                    literal = out;
                    *out++ = 0;
                    *out++ = value;
                    state = kLiteral;
                }
                break;
            case kLiteral:
                if (run > 1) {
                    state = kLiteralRun;
                    if (run > 128) {
                        *out++ = static_cast<uint8_t>(-127);
                        *out++ = value;
                        run -= 128;
                        again = true;
                        break;
                    }
                    *out++ = static_cast<uint8_t>(1 - run);
                    *out++ = value;
                } else {
                    *out++ = value;
                    // The control byte counts the literal's bytes minus one.
                    if (++*literal == 127) state = kBase; // 128 bytes: the longest literal
                }
                break;
            case kLiteralRun:
                // A single byte after a two-byte run joins the literal together with the run's bytes.
                if (run == 1 && out[-2] == static_cast<uint8_t>(-1) && *literal < 126) {
                    *literal = static_cast<uint8_t>(*literal + 2);
                    state = *literal == 127 ? kBase : kLiteral;
                    out[-2] = out[-1];
                } else {
                    state = kRun;
                }
                // The current byte is processed again in the state just chosen.
                again = true;
                break;
            }
        }
    }
    // rawCount takes in every byte written since the old position.
    rawCount += static_cast<int32_t>(out - rawPosition);
    rawPosition = out;
    return 1;
}

int TiffCodecPackBits::packBitsEncodeChunk(const uint8_t* data, int32_t size) {
    // A rowSize of 0 or less encodes the whole chunk in one call.
    const int32_t piece = rowSize > 0 ? rowSize : size;
    while (size > 0) {
        const int32_t n = std::min(piece, size);
        if (packBitsEncode(data, n) != 1) return -1;
        data += n;
        size -= n;
    }
    return 1;
}
