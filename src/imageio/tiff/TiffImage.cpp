/*
 * Reads and writes the image data of one TIFF directory as strips or tiles over its TiffIO. Bytes
 * pass through a codec chosen from the Compression value, either none or PackBits.
 * TiffDirectory::image builds a TiffStripImage or TiffTileImage once and runs setup, which counts
 * pieces, picks the codec and sizes one unit (a scanline or a whole tile). Reads check a piece's
 * byte count against the stream's readable size, load its raw bytes into the codec's buffer (small
 * pieces through a read-ahead window) and decode them from there. Writes encode into that buffer
 * and append it to the piece's bytes, keeping the offset and byte-count tables and their directory
 * entries in step. Tile counts are held in the strip fields totalStrips and stripsPerPlane.
 */
#include "imageio/tiff/TiffImage.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffIO.h"

namespace {

// The largest int32_t, 2147483647: every piece and row size is passed on as int32_t, so larger
// values are refused.
constexpr uint64_t kMaxSize = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
// The read-ahead window: blocks of 64 KB, for pieces of up to 16 KB.
constexpr uint64_t kReadAheadBlock = 64 * 1024;
// Pieces above this size skip the window and are read on their own.
constexpr int32_t kReadAheadPiece = 16 * 1024;

uint64_t ceilDiv64(uint64_t a, uint64_t b) {
    // A zero divisor gives 0 instead of dividing by zero; otherwise the quotient rounds up, for
    // example 10 and 4 give 3.
    return b == 0 ? 0 : a / b + (a % b != 0 ? 1u : 0u);
}

// A single unsigned value of the tag (SHORT or LONG), or the fallback when the tag is absent or holds
// something else.
uint32_t valueOr(const TiffDirectory& dir, uint32_t tag, uint32_t fallback) {
    const TiffTagEntry* entry = dir.findTagOrDefault(tag);
    // A LONG entry is tried first and a SHORT entry second; a missing entry makes both casts fail
    // and returns the fallback.
    if (const auto* l = dynamic_cast<const TiffTagEntryT<unsigned int>*>(entry)) return l->value;
    if (const auto* s = dynamic_cast<const TiffTagEntryT<unsigned short>*>(entry)) return s->value;
    return fallback;
}

uint32_t firstBits(const TiffDirectory& dir) {
    const std::vector<uint16_t> bits = dir.bitsPerSample(); // TiffError 3003 when absent
    // Only the first sample's bit count is used for every sample of the row.
    return bits.empty() ? 0u : bits[0];
}

// Bytes of `width` pixels of one row: all samples for contiguous planes, one sample for separate ones.
// TiffError 1 when the row does not fit the 32-bit sizes.
int32_t rowBytes(const TiffDirectory& dir, uint32_t width, const char* name) {
    // PlanarConfiguration 1 (contiguous) counts every sample of a pixel; any other value counts
    // one.
    const uint64_t samples = dir.planarConfig() == 1 ? dir.samplesPerPixel() : 1u;
    // Rounds the bits up to whole bytes. For example, 8 bits, width 100 and 3 samples give 2400
    // bits, which is 300 bytes; 1 bit and width 10 give 2 bytes.
    const uint64_t bytes = (uint64_t{firstBits(dir)} * width * samples + 7) / 8;
    if (bytes > kMaxSize)
        throw TiffError(kTiffErrUsage, tiffFormat("%s: Row of %llu bytes is too large", name,
                                                  static_cast<unsigned long long>(bytes)));
    return static_cast<int32_t>(bytes);
}

int32_t checkedSize(uint64_t bytes, const char* what, const char* name) {
    // Sizes above kMaxSize throw usage error 1 naming the piece kind, for example "Strip" or
    // "Tile".
    if (bytes > kMaxSize)
        throw TiffError(kTiffErrUsage, tiffFormat("%s: %s of %llu bytes is too large", name, what,
                                                  static_cast<unsigned long long>(bytes)));
    return static_cast<int32_t>(bytes);
}

uint32_t checkedCount(uint64_t count, const char* what, const char* name) {
    // Counts above UINT32_MAX throw usage error 1, because piece numbers are 32-bit.
    if (count > UINT32_MAX) throw TiffError(kTiffErrUsage, tiffFormat("%s: Too many %s", name, what));
    return static_cast<uint32_t>(count);
}

// The entry of a table with the count rule: one value, or a list of the table's length.
void storeTable(TiffDirectory& dir, uint32_t tag, const std::vector<uint32_t>& values, int64_t piece) {
    // A missing tag gives null, every cast below then fails, and a new entry is added.
    TiffTagEntry* entry = dir.findTag(tag);
    // A one-value table is stored as a single LONG, updated in place when the entry already has
    // that form.
    if (values.size() == 1) {
        if (auto* single = dynamic_cast<TiffTagEntryT<unsigned int>*>(entry)) {
            single->value = values[0];
            return;
        }
        dir.addTag(TiffTagEntryT<unsigned int>(tag, kTiffLong, 1, values[0]));
        return;
    }
    auto* list = dynamic_cast<TiffTagEntryT<std::vector<unsigned int>>*>(entry);
    // The list is changed in place only when both its vector length and its count match the table;
    // any other form is replaced through addTag.
    if (list && list->value.size() == values.size() && list->count == values.size()) {
        // A valid piece number copies just that element, as appendToStrip does after each write; a
        // negative or out-of-range number copies every value.
        if (piece >= 0 && static_cast<size_t>(piece) < values.size())
            list->value[static_cast<size_t>(piece)] = values[static_cast<size_t>(piece)];
        else
            list->value = values;
        return;
    }
    dir.addTag(TiffTagEntryT<std::vector<unsigned int>>(tag, kTiffLong, static_cast<uint32_t>(values.size()),
                                                        values));
}

} // namespace

// ---- the directory's image object ----

TiffImage* TiffDirectory::image() {
    // Built once and cached, so later calls return the same object.
    if (image_) return image_;
    if (!stream_) return nullptr; // a directory that no structure holds has no image data
    std::unique_ptr<TiffImage> made;
    if (isTiled())
        made = std::make_unique<TiffTileImage>(this, stream_);
    else
        made = std::make_unique<TiffStripImage>(this, stream_); // its layout errors propagate
    // A setup failure frees the half-built image through the unique_ptr and returns null, and
    // nothing is cached, so a later call builds and tries again.
    try {
        made->setup();
    } catch (const TiffError&) {
        return nullptr;
    }
    // The cached pointer now holds the object released from the unique_ptr.
    image_ = made.release();
    return image_;
}

// ---- TiffImage ----

TiffImage::TiffImage(TiffDirectory* directory, TiffIO* stream, bool isTiled)
    : tiled(isTiled ? 1 : 0), directory_(directory), stream_(stream), name_(stream ? stream->name8() : "") {}

TiffImage::~TiffImage() = default;

const char* TiffImage::name() const {
    return name_.c_str();
}

bool TiffImage::isByteSwapped() const {
    return stream_ && stream_->isSwapped();
}

// The strip and tile constructors pass false and true, so tiled selects the matching cast.
uint32_t TiffImage::countPieces() const {
    if (tiled) {
        // Without a TileLength or RowsPerStrip tag, one piece per sample is assumed.
        if (!directory_->findTag(kTiffTagTileLength)) return directory_->samplesPerPixel();
        return static_cast<const TiffTileImage*>(this)->numberOfTiles();
    }
    if (!directory_->findTag(kTiffTagRowsPerStrip)) return directory_->samplesPerPixel();
    return static_cast<const TiffStripImage*>(this)->numberOfStrips();
}

void TiffImage::setup() {
    const uint32_t count = countPieces();
    totalStrips = count;
    // With separate planes, the pieces split evenly among the samples, for example 12 strips and 3
    // samples give 4 per plane. A count of 0 samples would divide by zero, so it is refused.
    if (directory_->planarConfig() == 2) {
        const uint16_t samples = directory_->samplesPerPixel();
        if (samples == 0) throw TiffError(kTiffErrUsage, tiffFormat("%s: SamplesPerPixel of 0", name()));
        stripsPerPlane = count / samples;
    } else {
        stripsPerPlane = count;
    }

    // Compression 1 stores data as is and 32773 uses PackBits. Any other value throws, which
    // image() turns into a null result.
    switch (directory_->compression()) {
    case 1:
        codec_ = std::make_unique<TiffCodecNone>();
        break;
    case 32773:
        codec_ = std::make_unique<TiffCodecPackBits>();
        break;
    default:
        throw TiffError(kTiffErrUsage, tiffFormat("%s: Unsupported tiff compression in file ;", name()));
    }
    // The codec's init reports failure as 0, and the image is then unusable.
    if (codec_->init(directory_, stream_, this) == 0)
        throw TiffError(kTiffErrUsage, tiffFormat("%s: Problem intializing codec in;", name()));
    // Called after the codec exists; the virtual call picks the scanline size or the tile size.
    refreshUnitSize();
}

void TiffImage::readCheck(bool tiles) const {
    // Strip images accept only strip and scanline reads, and tile images only tile reads.
    if (tiles && !tiled) throw TiffError(kTiffErrUsage, name_ + ": Can not read tiles from a stripped image");
    if (!tiles && tiled)
        throw TiffError(kTiffErrUsage, name_ + ": Can not read scanlines from a tiled image");
}

void TiffImage::readBufferSetup(int64_t size) {
    // allocateRaw sizes the codec's raw buffer; a failure throws error 1001 with the codec's
    // current row.
    if (!codec_->allocateRaw(size))
        throw TiffError(kTiffErrNoMemory, tiffFormat("%s: No space for data buffer at scanline %ld", name(),
                                                     static_cast<long>(codec_->row)));
}

bool TiffImage::needsBitReversal() const {
    // Bits are reversed when the directory's fill order shares no bit with the stream's fill-order
    // flags, unless reversal is suppressed. For example, FillOrder 2 against stream flag 1 gives 2
    // & 1 = 0, so bytes are reversed; 1 against 1 gives 1, so they are not.
    return (directory_->fillOrder() & (stream_->flags & kTiffFillOrderMask)) == 0 &&
           (stream_->flags & kTiffNoBitRev) == 0;
}

// Returns 0 on success, 1 when the seek misses and 2 on a short read; the fill and raw-read
// methods turn 1 and 2 into seek and read errors.
int TiffImage::readRaw(uint32_t offset, int32_t count, uint8_t* out) {
    if (readThroughWindow(offset, count, out)) return 0;
    if (!stream_->seekTo(offset)) return 1;
    if (stream_->read(out, count) != count) return 2;
    return 0;
}

bool TiffImage::readThroughWindow(uint32_t offset, int32_t count, uint8_t* out) {
    // Larger pieces are read alone; pieces outside the stream take the plain read and its errors.
    if (count <= 0 || count > kReadAheadPiece || stream_->mode != kTiffModeRead) return false;
    const uint64_t streamBytes = stream_->readableSize();
    const uint64_t end = uint64_t{offset} + static_cast<uint64_t>(count);
    // The window never covers bytes past the readable size; a piece that runs beyond it takes the
    // plain read, which reports the short read.
    if (end > streamBytes) return false;
    // A hit needs the whole piece inside the window's range of bytes.
    if (offset < windowStart_ || end > windowStart_ + window_.size()) {
        // On the first miss, the allowance for extra bytes starts at the stream's size.
        if (!allowanceSet_) {
            readAheadAllowance_ = streamBytes;
            allowanceSet_ = true;
        }
        // The window starts at the 64 KB block holding the offset. For example, offset 70000 and
        // count 1000 give start 65536. With a 100000-byte stream, stop is 100000, the window holds
        // 34464 bytes and the extra is 33464.
        const uint64_t start = offset / kReadAheadBlock * kReadAheadBlock;
        // A piece crossing the block's end stretches the window to the piece's end; otherwise the
        // window ends at the block's end or at the end of the stream.
        const uint64_t stop = std::max(end, std::min(streamBytes, start + kReadAheadBlock));
        const uint64_t extra = stop - start - static_cast<uint64_t>(count);
        // Once the extra bytes would exceed the allowance, pieces are read alone, so the
        // read-ahead total stays proportional to the stream's size however the pieces jump around.
        if (extra > readAheadAllowance_) return false;
        // Clearing first means the resize does not copy the old window's bytes.
        window_.clear();
        window_.resize(static_cast<size_t>(stop - start));
        const auto want = static_cast<int32_t>(window_.size());
        // A failed seek counts as reading nothing.
        const int32_t got =
            stream_->seekTo(static_cast<uint32_t>(start)) ? stream_->read(window_.data(), want) : 0;
        // The window shrinks to the bytes actually read, and a negative result counts as none.
        window_.resize(static_cast<size_t>(std::max(got, 0)));
        windowStart_ = start;
        // The extra bytes are charged whether or not the read came back whole.
        readAheadAllowance_ -= extra;
        // A window that fell short of the piece sends it to the plain read, which then reports the
        // error.
        if (end > windowStart_ + window_.size()) return false;
    } else {
        // Each hit credits the piece's size back to the allowance, so bytes served from the window
        // pay for later read-ahead.
        readAheadAllowance_ += static_cast<uint64_t>(count);
    }
    std::memcpy(out, window_.data() + (offset - windowStart_), static_cast<size_t>(count));
    return true;
}

const uint8_t* TiffImage::inFileOrder(const void* data, int32_t size, std::vector<uint8_t>& scratch) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Unswapped streams encode straight from the caller's data. Swapped streams encode a copy, so
    // the caller's buffer is left unchanged.
    if (!isByteSwapped() || size <= 0) return bytes;
    scratch.assign(bytes, bytes + size);
    codec_->postDecode(scratch.data(), size); // swapping is its own inverse
    // The pointer refers into scratch, which the caller keeps alive until the encoder is done with
    // it.
    return scratch.data();
}

void TiffImage::loadTables() {
    // The tables are loaded once; writeCheck clears the flag to load them again.
    if (tablesLoaded_) return;
    // Working copies: writes change them and push them back to the directory through storeTables.
    offsets_ = tiled ? directory_->tileOffsets() : directory_->stripOffsets();
    byteCounts_ = tiled ? directory_->tileByteCounts() : directory_->stripByteCounts();
    tablesLoaded_ = true;
}

void TiffImage::storeTables(int64_t piece) {
    // Tiles use the tile tags and strips the strip tags, with the same count rule for both tables.
    storeTable(*directory_, tiled ? kTiffTagTileOffsets : kTiffTagStripOffsets, offsets_, piece);
    storeTable(*directory_, tiled ? kTiffTagTileByteCounts : kTiffTagStripByteCounts, byteCounts_, piece);
}

// The bytes read for a piece are the smaller of its recorded count and the codec's bound for that
// many rows of that size, so a recorded count larger than the data needs is not read in full.
uint32_t TiffImage::usableByteCount(uint32_t piece, uint64_t rows, uint64_t rowBytes) {
    // Past 2^32 the bound no longer matters (no count is that large) and its products stay in 64 bits.
    constexpr uint64_t kEnough = uint64_t{1} << 32;
    rows = std::min(rows, kEnough);
    // For example, 2^20 rows of 2^20 bytes would be 2^40 and are held at 2^32.
    const uint64_t bytes = std::min(rows * std::min(rowBytes, kEnough), kEnough);
    return static_cast<uint32_t>(std::min<uint64_t>(pieceByteCount(piece), codec_->maxRawBytes(bytes, rows)));
}

uint32_t TiffImage::pieceOffset(uint32_t piece) {
    loadTables();
    // A piece outside the table gives offset 0.
    return piece < offsets_.size() ? offsets_[piece] : 0;
}

uint32_t TiffImage::pieceByteCount(uint32_t piece) {
    loadTables();
    // A piece outside the table gives count 0, which the fill methods refuse as an invalid byte
    // count.
    return piece < byteCounts_.size() ? byteCounts_[piece] : 0;
}

// ---- writing ----

void TiffImage::writeCheck(bool tiles) {
    (void)tiles; // the image's own form decides what is written
    // The checks come before any table is touched, so a refused call changes nothing.
    if (stream_->mode == kTiffModeRead)
        throw TiffError(kTiffErrUsage, tiffFormat("%s: File not open for writing", name()));
    if (!directory_->findTag(kTiffTagImageWidth))
        throw TiffError(kTiffErrNoImageWidth,
                        tiffFormat("%s: Must set \"ImageWidth\" before writing data", name()));
    if (!directory_->findTag(kTiffTagPlanarConfig))
        throw TiffError(kTiffErrNoPlanarConfig,
                        tiffFormat("%s: Must set \"PlanarConfiguration\" before writing data", name()));
    const uint32_t offsetsTag = tiled ? kTiffTagTileOffsets : kTiffTagStripOffsets;
    // Without an offsets table, fresh tables of zeros are built. Otherwise stored offsets are kept
    // and byte counts restart at zero: a piece that has an offset is written again from that
    // offset, and a piece with offset 0 goes to the end of the stream.
    if (!directory_->findTag(offsetsTag)) {
        setupStrips();
    } else {
        const uint32_t count = countPieces();
        totalStrips = count;
        const uint16_t samples = directory_->samplesPerPixel();
        // Separate planes split the count among the samples; a count of 0 samples keeps the whole
        // count per plane.
        stripsPerPlane = directory_->planarConfig() == 2 && samples ? count / samples : count;
        // The tables are reloaded from the directory, whose entries may have changed since they
        // were last read.
        tablesLoaded_ = false;
        loadTables();
        offsets_.resize(count, 0);
        byteCounts_.assign(count, 0);
        storeTables();
    }
    refreshUnitSize();
    // flushData acts only while kTiffWritingBegun is set, and writing_ lets later writes skip
    // these checks.
    stream_->flags |= kTiffWritingBegun;
    writing_ = true;
}

void TiffImage::setupStrips() {
    const uint32_t count = countPieces();
    totalStrips = count;
    const uint16_t samples = directory_->samplesPerPixel();
    stripsPerPlane = directory_->planarConfig() == 2 && samples ? count / samples : count;
    offsets_.assign(count, 0);
    byteCounts_.assign(count, 0);
    // Marked as loaded, so loadTables keeps these zeros instead of reading the directory.
    tablesLoaded_ = true;
    storeTables();
}

void TiffImage::writeBufferSetup(uint8_t* buffer, int64_t size) {
    // A size of -1 asks for a library buffer of one unit or 16384 bytes, whichever is larger, and
    // ignores any buffer given. For example, a 300-byte scanline gets 16384 and a 65536-byte tile
    // gets 65536.
    if (size == -1) {
        size = std::max<int64_t>(unitSize_, 16384);
        buffer = nullptr;
    }
    if (buffer == nullptr) {
        if (!codec_->allocateRaw(size))
            throw TiffError(kTiffErrNoMemory, tiffFormat("%s: No space for output buffer", name()));
        // kTiffMyBuffer marks the buffer as the library's; fillStrip and fillTile enlarge only
        // such a buffer.
        stream_->flags |= kTiffMyBuffer;
    } else {
        // The caller's size is held to 0 through kMaxSize, because the codec takes it as int32_t.
        codec_->useRaw(buffer, static_cast<int32_t>(std::clamp<int64_t>(size, 0, kMaxSize)));
        stream_->flags &= ~kTiffMyBuffer;
    }
}

void TiffImage::appendToStrip(uint32_t piece, const uint8_t* data, int32_t n) {
    loadTables();
    if (piece >= offsets_.size() || piece >= byteCounts_.size())
        throw TiffError(kTiffErrUsage, tiffFormat("%s: Strip %lu out of range, max %lu", name(),
                                                  static_cast<unsigned long>(piece),
                                                  static_cast<unsigned long>(offsets_.size())));
    const long row = static_cast<long>(codec_->row);
    // Offset 0 means the piece has no place yet: its bytes start at the end of the stream, which
    // for memory is the furthest byte written. Later calls continue right after the bytes already
    // there.
    if (offsets_[piece] == 0) {
        const uint32_t end = stream_->seek(0, kTiffSeekEnd);
        if (end == kTiffBadPosition)
            throw TiffError(kTiffErrUsage, tiffFormat("%s: Seek error at scanline %lu", name(), row));
        offsets_[piece] = end;
    } else {
        const uint64_t at = uint64_t{offsets_[piece]} + byteCounts_[piece];
        // The position must stay below all ones, which seekTo cannot tell apart from a failed
        // seek.
        if (at >= kTiffBadPosition || !stream_->seekTo(static_cast<uint32_t>(at)))
            throw TiffError(kTiffErrUsage, tiffFormat("%s: Seek error at scanline %lu", name(), row));
    }
    // The byte count must not pass 32 bits, and a partial write is an error; the count is raised
    // only after a full write.
    if (uint64_t{byteCounts_[piece]} + static_cast<uint64_t>(std::max(n, 0)) > UINT32_MAX ||
        stream_->write(data, n) != n)
        throw TiffError(kTiffErrUsage, tiffFormat("%s: Write error at scanline %lu", name(), row));
    byteCounts_[piece] += static_cast<uint32_t>(n);
    // Only this piece's entry is copied into an existing list of the right length.
    storeTables(piece);
}

void TiffImage::growStrips(uint32_t n) {
    loadTables();
    const uint64_t total = uint64_t{totalStrips} + n;
    if (total > UINT32_MAX) throw TiffError(kTiffErrUsage, tiffFormat("%s: Too many strips", name()));
    // New pieces get offset and count 0, so their first append goes to the end of the stream.
    // stripsPerPlane is left to the callers.
    offsets_.resize(static_cast<size_t>(total), 0);
    byteCounts_.resize(static_cast<size_t>(total), 0);
    totalStrips = static_cast<uint32_t>(total);
    storeTables();
}

int TiffImage::flushData() {
    // Returns 1 when no writing is under way, which makes a flush before the first write harmless.
    if ((stream_->flags & kTiffWritingBegun) == 0) return 1;
    if (postEncodePending) {
        postEncodePending = 0;
        // The codec's closing step runs once per strip begun by writeScanline. The flag is cleared
        // first, so a failure is not retried.
        if (codec_->postEncode() == 0) return 0;
    }
    return flushData1();
}

int TiffImage::flushData1() {
    TiffCodec& codec = *codec_;
    if (codec.rawCount > 0) {
        const int64_t piece = currentPiece();
        // Without a current piece, 0 is returned and the buffered bytes are kept.
        if (piece < 0) return 0;
        // The encoded bytes are bit-reversed in the buffer before writing; the buffer is emptied
        // next in any case.
        if (needsBitReversal()) codec.reverseBits();
        appendToStrip(static_cast<uint32_t>(piece), codec.rawBuffer, codec.rawCount);
    }
    // Emptying the buffer lets the next piece start at its beginning.
    codec.rawCount = 0;
    codec.rawPosition = codec.rawBuffer;
    return 1;
}

void TiffImage::finishWriting() {
    // A failed flush throws while kTiffWritingBegun and writing_ stay set.
    if (flushData() == 0) throw TiffError(kTiffErrUsage, "Failed to flush out image data.");
    stream_->flags &= ~kTiffWritingBegun;
    writing_ = false;
}

// ---- TiffStripImage ----

TiffStripImage::TiffStripImage(TiffDirectory* directory, TiffIO* stream)
    : TiffImage(directory, stream, false) {
    // numberOfStrips and scanlineSize may throw, and their errors propagate out of image().
    totalStrips = numberOfStrips();
    stripsPerPlane = totalStrips;
    unitSize_ = scanlineSize();
}

int32_t TiffStripImage::scanlineSize() const {
    (void)directory_->scanlineSize(); // the directory's answer for the wrong layout or missing tags
    // The row size is computed here from the image width, for all samples or one depending on the
    // planar configuration.
    return rowBytes(*directory_, directory_->imageWidth(), name());
}

int32_t TiffStripImage::vStripSize(uint32_t rows) const {
    // kTiffWholeImage stands for every row of the image. For example, 16 rows of 300 bytes give
    // 4800.
    if (rows == kTiffWholeImage) rows = directory_->imageLength();
    return checkedSize(uint64_t{rows} * static_cast<uint64_t>(scanlineSize()), "Strip", name());
}

uint32_t TiffStripImage::numberOfStrips() const {
    (void)directory_->numberOfStrips(); // its errors: the wrong layout, a RowsPerStrip of 0
    const uint32_t rows = directory_->rowsPerStrip();
    const uint32_t length = directory_->imageLength();
    // A RowsPerStrip of kTiffWholeImage gives one strip, or none for an empty image; otherwise the
    // count rounds up. For example, 100 rows at 16 per strip give 7 strips, and 21 with 3 separate
    // planes.
    uint64_t strips = rows == kTiffWholeImage ? (length != 0 ? 1 : 0) : ceilDiv64(length, rows);
    if (directory_->planarConfig() == 2) strips *= directory_->samplesPerPixel();
    return checkedCount(strips, "strips", name());
}

int32_t TiffStripImage::stripSize() const {
    // A strip never counts more rows than the image has, for example 16 rows per strip in a 10-row
    // image size a strip of 10 rows.
    return vStripSize(std::min(directory_->rowsPerStrip(), directory_->imageLength()));
}

int32_t TiffStripImage::refreshUnitSize() {
    unitSize_ = scanlineSize();
    return unitSize_;
}

uint32_t TiffStripImage::computeStrip(uint32_t row, uint16_t sample) const {
    const uint32_t rows = directory_->rowsPerStrip();
    if (rows == 0) throw TiffError(kTiffErrUsage, "RowsPerStrip of 0 describes no strips");
    // For example, 16 rows per strip put row 40 in strip 2; with separate planes, 7 strips per
    // plane and sample 1, it is strip 9.
    uint64_t strip = row / rows;
    if (directory_->planarConfig() == 2) {
        const uint16_t samples = directory_->samplesPerPixel();
        if (sample >= samples)
            throw TiffError(kTiffErrUsage, tiffFormat("%u, Sample out of range, max %u", unsigned{sample},
                                                      unsigned{samples}));
        strip += uint64_t{stripsPerPlane} * sample;
    }
    // Strip numbers beyond 32 bits are held at UINT32_MAX, which is past any strip in range.
    return static_cast<uint32_t>(std::min<uint64_t>(strip, UINT32_MAX));
}

int64_t TiffStripImage::firstRow(uint32_t strip) const {
    if (stripsPerPlane == 0) return 0;
    // Unsigned: a strip number a caller made up may name a row past any 64-bit count.
    const uint64_t row = uint64_t{directory_->rowsPerStrip()} * (strip % stripsPerPlane);
    return static_cast<int64_t>(std::min<uint64_t>(row, INT64_MAX));
}

int TiffStripImage::readScanline(void* buffer, uint32_t row, uint16_t sample) {
    readCheck(false);
    if (!seekRow(row, sample)) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    int status;
    try {
        status = codec_->decodeRow(out, unitSize_, sample);
    } catch (...) {
        // The codec's row advances even when decoding throws or fails, so the next read sees that
        // the codec moved past this row.
        ++codec_->row;
        throw;
    }
    ++codec_->row;
    if (status != 1) return -1;
    // The codec's after-decode step runs only on a successful row, over one scanline of bytes.
    codec_->postDecode(out, unitSize_);
    return 1;
}

bool TiffStripImage::seekRow(uint32_t row, uint16_t sample) {
    const uint32_t length = directory_->imageLength();
    if (row >= length)
        throw TiffError(kTiffErrUsage,
                        tiffFormat("%lu: Row out of range, max %lu", static_cast<unsigned long>(row),
                                   static_cast<unsigned long>(length)));
    const uint16_t samples = directory_->samplesPerPixel();
    if (directory_->planarConfig() == 2 && sample >= samples)
        throw TiffError(kTiffErrUsage,
                        tiffFormat("%lu: Sample out of range, max %lu", static_cast<unsigned long>(sample),
                                   static_cast<unsigned long>(samples)));
    const uint32_t strip = computeStrip(row, sample);
    // A different strip is loaded from the stream. A row before the codec's position restarts the
    // same strip, because decoding only runs forward.
    if (strip != currentStrip) {
        if (!fillStrip(strip)) return false;
    } else if (row < codec_->row) {
        // Decoding starts over at the strip's first row.
        if (!startStrip(strip)) return false;
    }
    if (row != codec_->row) {
        // The codec skips rows forward, for example from row 32 to row 35 it skips 3.
        if (codec_->seek(row - codec_->row) == 0) return false;
        codec_->row = row;
    }
    return true;
}

bool TiffStripImage::fillStrip(uint32_t strip) {
    const uint32_t count = pieceByteCount(strip);
    // A count beyond what the stream holds cannot be read whole: it is refused before a buffer is made
    // for it.
    if (count == 0 || count > kMaxSize || count > stream_->readableSize())
        throw TiffError(kTiffErrBadByteCount,
                        tiffFormat("%lu: Invalid strip byte count, strip %lu",
                                   static_cast<unsigned long>(count), static_cast<unsigned long>(strip)));
    // Until the new strip is in, the buffer holds no strip that could be decoded again.
    currentStrip = -1;
    // The bytes read may be fewer than the recorded count (see usableByteCount).
    const uint32_t used = stripReadSize(strip);
    if (codec_->rawSize < static_cast<int64_t>(used)) {
        // A caller's buffer is never replaced here. A library buffer grows to the needed size
        // rounded up to 1 KB, for example 4800 bytes become 5120.
        if ((stream_->flags & kTiffMyBuffer) == 0)
            throw TiffError(kTiffErrUsage, tiffFormat("%s: Data buffer too small to hold strip %lu", name(),
                                                      static_cast<unsigned long>(strip)));
        const int64_t rounded = (int64_t{used} + 1023) / 1024 * 1024;
        // If rounding up would pass kMaxSize, the exact size is used.
        readBufferSetup(rounded <= static_cast<int64_t>(kMaxSize) ? rounded : int64_t{used});
    }
    const long row = static_cast<long>(codec_->row);
    const uint32_t offset = pieceOffset(strip);
    int status = readRaw(offset, static_cast<int32_t>(used), codec_->rawBuffer);
    // A strip that runs past the end of the stream is refused as a short read, whether or not its
    // rows need the bytes that are missing.
    if (status == 0 && uint64_t{offset} + count > stream_->readableSize()) status = 2;
    switch (status) {
    case 1:
        throw TiffError(kTiffErrSeek, tiffFormat("%s: Seek error at scanline %lu, strip %lu", name(), row,
                                                 static_cast<unsigned long>(strip)));
    case 2:
        throw TiffError(kTiffErrRead, tiffFormat("%s: Read error at scanline %lu", name(), row));
    default:
        break;
    }
    // Only the bytes read are reversed.
    if (needsBitReversal()) codec_->reverseBits(static_cast<int32_t>(used));
    return startStrip(strip);
}

bool TiffStripImage::startStrip(uint32_t strip) {
    if (!codecSetUp) {
        // setupDecode runs once per image, on the first strip loaded.
        if (codec_->setupDecode() == 0) return false;
        codecSetUp = 1;
    }
    currentStrip = strip;
    codec_->row = firstRow(strip);
    codec_->rawPosition = codec_->rawBuffer;
    // The raw count is limited to the buffer's size.
    codec_->rawCount = static_cast<int32_t>(std::min<int64_t>(stripReadSize(strip), codec_->rawSize));
    // The plane of a strip, for example strip 9 with 7 strips per plane is in plane 1.
    const uint32_t plane = stripsPerPlane ? strip / stripsPerPlane : 0;
    return codec_->preDecode(static_cast<uint16_t>(plane)) != 0;
}

uint32_t TiffStripImage::stripRows(uint32_t strip) const {
    const uint32_t rowsPerStrip = directory_->rowsPerStrip();
    if (rowsPerStrip == 0) return 0;
    const uint32_t length = directory_->imageLength();
    const bool last = stripsPerPlane != 0 && strip % stripsPerPlane == stripsPerPlane - 1;
    // The last strip of each plane holds the leftover rows: 100 rows at 16 per strip leave 4 rows
    // for strips 6, 13 and 20.
    if (last && length % rowsPerStrip != 0) return length % rowsPerStrip;
    return std::min(rowsPerStrip, length);
}

uint32_t TiffStripImage::stripReadSize(uint32_t strip) {
    return usableByteCount(strip, stripRows(strip), static_cast<uint64_t>(scanlineSize()));
}

int32_t TiffStripImage::readEncodedStrip(uint32_t strip, void* buffer, int32_t size) {
    readCheck(false);
    if (strip >= totalStrips)
        throw TiffError(kTiffErrUsage, tiffFormat("%ld: Strip out of range, max %ld",
                                                  static_cast<long>(strip), static_cast<long>(totalStrips)));
    if (directory_->rowsPerStrip() == 0)
        throw TiffError(kTiffErrUsage, "RowsPerStrip of 0 describes no strips");
    // Sized by the strip's own rows, so the 4-row last strip above decodes 1200 bytes at 300 bytes
    // a row.
    int32_t bytes = vStripSize(stripRows(strip));
    // A positive size below the strip's size limits the bytes decoded; 0 or a negative size
    // decodes the whole strip.
    if (size > 0 && size < bytes) bytes = size;
    if (!fillStrip(strip)) return -1;
    const uint32_t plane = stripsPerPlane ? strip / stripsPerPlane : 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const int status = codec_->decodeStrip(out, bytes, static_cast<uint16_t>(plane));
    // The codec now stands past the strip's rows: a scanline read must load it afresh.
    currentStrip = -1;
    if (status != 1) return -1;
    codec_->postDecode(out, bytes);
    return bytes;
}

int32_t TiffStripImage::readRawStrip(uint32_t strip, void* buffer, int32_t size) {
    readCheck(false);
    if (strip >= totalStrips)
        throw TiffError(kTiffErrUsage, tiffFormat("%ld: Strip out of range, max %ld",
                                                  static_cast<long>(strip), static_cast<long>(totalStrips)));
    const uint32_t count = pieceByteCount(strip);
    if (count == 0 || count > kMaxSize)
        throw TiffError(kTiffErrUsage,
                        tiffFormat("%lu: Invalid strip byte count, strip %lu",
                                   static_cast<unsigned long>(count), static_cast<unsigned long>(strip)));
    // The bytes come back as stored, neither decoded nor bit-reversed. A negative size, or one
    // above the count, reads the whole count.
    const int32_t bytes =
        size < 0 || static_cast<uint32_t>(size) > count ? static_cast<int32_t>(count) : size;
    const long row = static_cast<long>(codec_->row);
    switch (readRaw(pieceOffset(strip), bytes, static_cast<uint8_t*>(buffer))) {
    case 1:
        throw TiffError(kTiffErrSeek, tiffFormat("%s: Seek error at scanline %lu, strip %lu", name(), row,
                                                 static_cast<unsigned long>(strip)));
    case 2:
        throw TiffError(kTiffErrRead, tiffFormat("%s: Read error at scanline %lu", name(), row));
    default:
        return bytes;
    }
}

int TiffStripImage::writeScanline(const void* buffer, uint32_t row, uint16_t sample) {
    if (!writing_) writeCheck(false);
    if (!codec_->rawBuffer) writeBufferSetup(nullptr, -1);
    const uint16_t planar = directory_->planarConfig();
    const uint16_t samples = directory_->samplesPerPixel();
    // A missing ImageLength counts as 0, so every row written then extends the image.
    const uint32_t length = valueOr(*directory_, kTiffTagImageLength, 0);
    bool grew = false;
    // Writing past the last row makes ImageLength row + 1, for example row 0 of an empty image
    // gives 1. Only contiguous planes may grow this way.
    if (row >= length) {
        if (planar == 2)
            throw TiffError(kTiffErrUsage, "Can not change \"ImageLength\" when using separate planes");
        if (auto* entry =
                dynamic_cast<TiffTagEntryT<unsigned int>*>(directory_->findTag(kTiffTagImageLength)))
            entry->value = row + 1;
        else
            directory_->addTag(TiffTagEntryT<unsigned int>(kTiffTagImageLength, kTiffLong, 1, row + 1));
        grew = true;
    }
    if (planar == 2 && sample >= samples)
        throw TiffError(kTiffErrUsage,
                        tiffFormat("%d: Sample out of range, max %d", int{sample}, int{samples}));
    const uint32_t strip = computeStrip(row, sample);
    // Strips are added up to the one needed, for example with 1 strip, writing strip 2 adds 2.
    if (strip >= totalStrips) growStrips(strip + 1 - totalStrips);
    // Moving to another strip first flushes the previous strip's bytes, then prepares the encoder
    // at the new strip's first row. postEncodePending makes the next flush run the codec's closing
    // step.
    if (strip != currentStrip) {
        if (flushData() == 0) return -1;
        currentStrip = strip;
        if (grew) stripsPerPlane = totalStrips; // only contiguous planes grow
        codec_->row = firstRow(strip);
        if (!codecSetUp) {
            if (codec_->setupEncode() == 0) return -1;
            codecSetUp = 1;
        }
        codec_->rawCount = 0;
        codec_->rawPosition = codec_->rawBuffer;
        if (codec_->preEncode(sample) == 0) return -1;
        postEncodePending = 1;
    }
    if (row != codec_->row) {
        // Going back within the strip drops the buffered bytes and restarts at the strip's first
        // row; bytes already appended to the file stay there.
        if (row < codec_->row) {
            codec_->row = firstRow(strip);
            codec_->rawCount = 0;
            codec_->rawPosition = codec_->rawBuffer;
        }
        if (codec_->seek(row - codec_->row) == 0) return -1;
        codec_->row = row;
    }
    std::vector<uint8_t> scratch;
    // scratch lives until the end of this call, so the pointer that inFileOrder returns stays
    // valid during encoding.
    const int status = codec_->encodeRow(inFileOrder(buffer, unitSize_, scratch), unitSize_, sample);
    // The next row is expected after this one, whatever the status.
    codec_->row = int64_t{row} + 1;
    return status;
}

int32_t TiffStripImage::writeEncodedStrip(uint32_t strip, const void* data, int32_t size) {
    if (!writing_) writeCheck(false);
    if (strip >= totalStrips) {
        if (directory_->planarConfig() == 2)
            throw TiffError(kTiffErrUsage, "Can not grow image by strips when using separate planes");
        growStrips(strip + 1 - totalStrips);
        stripsPerPlane = totalStrips; // contiguous planes: one plane holds every strip
    }
    if (!codec_->rawBuffer) writeBufferSetup(nullptr, -1);
    // Bytes still waiting belong to the strip they were encoded for.
    if (flushData() == 0) return 0;
    currentStrip = strip;
    codec_->row = firstRow(strip);
    if (!codecSetUp) {
        if (codec_->setupEncode() == 0) return 0;
        codecSetUp = 1;
    }
    // This method runs postEncode itself, so the next flush must not run it again.
    postEncodePending = 0;
    const uint32_t plane = stripsPerPlane ? strip / stripsPerPlane : 0;
    if (codec_->preEncode(static_cast<uint16_t>(plane)) == 0) return 0;
    std::vector<uint8_t> scratch;
    if (codec_->encodeStrip(inFileOrder(data, size, scratch), size, static_cast<uint16_t>(plane)) != 1)
        return 0;
    if (codec_->postEncode() == 0) return 0;
    if (codec_->rawCount > 0) {
        if (needsBitReversal()) codec_->reverseBits();
        // The encoded bytes are appended to the strip; the return value is the input size, not the
        // encoded size.
        appendToStrip(strip, codec_->rawBuffer, codec_->rawCount);
    }
    codec_->rawCount = 0;
    codec_->rawPosition = codec_->rawBuffer;
    return size;
}

int32_t TiffStripImage::writeRawStrip(uint32_t strip, const void* data, int32_t size) {
    if (!writing_) writeCheck(false);
    if (strip >= totalStrips) {
        if (directory_->planarConfig() == 2)
            throw TiffError(kTiffErrUsage, "Can not grow image by strips when using separate planes");
        growStrips(strip + 1 - totalStrips);
    }
    // Raw bytes skip the codec and bit reversal and are appended as given.
    if (size < 0) return -1;
    appendToStrip(strip, static_cast<const uint8_t*>(data), size);
    return size;
}

// ---- TiffTileImage ----

TiffTileImage::TiffTileImage(TiffDirectory* directory, TiffIO* stream) : TiffImage(directory, stream, true) {}

int32_t TiffTileImage::tileRowSize() const {
    (void)directory_->tileRowSize(); // the directory's answer for the wrong layout or missing tags
    // A missing or zero tile dimension gives a row size of 0.
    if (directory_->tileLength() == 0 || directory_->tileWidth() == 0) return 0;
    return rowBytes(*directory_, directory_->tileWidth(), name());
}

int32_t TiffTileImage::vTileSize(uint32_t rows) const {
    (void)directory_->vTileSize(0); // the directory's answer for the wrong layout
    // Tile rows times row size times tile depth, for example 16 rows of 48 bytes at depth 1 give
    // 768.
    return checkedSize(uint64_t{rows} * static_cast<uint64_t>(tileRowSize()) * directory_->tileDepth(),
                       "Tile", name());
}

uint32_t TiffTileImage::numberOfTiles() const {
    (void)directory_->numberOfTiles(); // the directory's answer for the wrong layout
    const uint64_t tw = directory_->tileWidth(), tl = directory_->tileLength(), td = directory_->tileDepth();
    // A zero tile dimension gives no tiles.
    if (tw == 0 || tl == 0 || td == 0) return 0;
    // For example, a 100 by 100 image with 16 by 16 tiles at depth 1 gives 1 * 7 * 7 = 49 tiles,
    // and 147 with 3 separate planes. Each product is checked before the next multiplication.
    uint64_t tiles = ceilDiv64(directory_->imageDepth(), td) * ceilDiv64(directory_->imageLength(), tl);
    tiles = checkedCount(tiles, "tiles", name()) * ceilDiv64(directory_->imageWidth(), tw);
    if (directory_->planarConfig() == 2)
        tiles = checkedCount(tiles, "tiles", name()) * directory_->samplesPerPixel();
    return checkedCount(tiles, "tiles", name());
}

int32_t TiffTileImage::tileSize() const {
    return vTileSize(directory_->tileLength());
}

int32_t TiffTileImage::refreshUnitSize() {
    unitSize_ = tileSize();
    return unitSize_;
}

uint32_t TiffTileImage::computeTile(uint32_t x, uint32_t y, uint32_t z, uint16_t sample) const {
    const uint64_t width = valueOr(*directory_, kTiffTagImageWidth, 0);
    const uint64_t length = valueOr(*directory_, kTiffTagImageLength, 0);
    const uint64_t depth = valueOr(*directory_, kTiffTagImageDepth, 1);
    uint64_t dx = valueOr(*directory_, kTiffTagTileWidth, 0);
    uint64_t dy = valueOr(*directory_, kTiffTagTileLength, 0);
    uint64_t dz = valueOr(*directory_, kTiffTagTileDepth, 0);
    // A missing tile dimension falls back to the image's dimension.
    if (dx == 0) dx = width;
    if (dy == 0) dy = length;
    if (dz == 0) dz = depth;
    // If a dimension is still 0, the result is 1.
    if (dx == 0 || dy == 0 || dz == 0) return 1;
    // A single-layer image ignores z.
    if (depth == 1) z = 0;
    const uint64_t across = ceilDiv64(width, dx), down = ceilDiv64(length, dy), deep = ceilDiv64(depth, dz);
    // For example, 16 by 16 tiles in a 100 by 100 image put x 40 and y 20 in tile 2 + 7 * 1 = 9;
    // with separate planes, sample 1 adds 49 and gives 58.
    uint64_t tile = x / dx + across * (y / dy + down * (z / dz));
    if (directory_->planarConfig() == 2) tile += across * down * deep * sample;
    return static_cast<uint32_t>(std::min<uint64_t>(tile, UINT32_MAX));
}

void TiffTileImage::tileOrigin(uint32_t tile, int64_t& row, int64_t& column) const {
    const uint64_t width = valueOr(*directory_, kTiffTagImageWidth, 0);
    const uint64_t length = valueOr(*directory_, kTiffTagImageLength, 0);
    const uint64_t dx = valueOr(*directory_, kTiffTagTileWidth, 0);
    const uint64_t dy = valueOr(*directory_, kTiffTagTileLength, 0);
    row = column = 0;
    // Zero tile dimensions, or no pieces per plane, leave the origin at 0, 0.
    if (dx == 0 || dy == 0 || stripsPerPlane == 0) return;
    const uint64_t across = std::max<uint64_t>(ceilDiv64(width, dx), 1);
    const uint64_t down = std::max<uint64_t>(ceilDiv64(length, dy), 1);
    const uint64_t inPlane = tile % stripsPerPlane;
    column = static_cast<int64_t>((inPlane % across) * dx);
    // The reverse of computeTile: tile 58 with 49 tiles per plane is tile 9 of its plane, so
    // column 9 % 7 * 16 = 32 and row 9 / 7 % 7 * 16 = 16.
    row = static_cast<int64_t>(((inPlane / across) % down) * dy);
}

bool TiffTileImage::fillTile(uint32_t tile) {
    const uint32_t count = pieceByteCount(tile);
    // The same checks as for strips: a zero count, one above kMaxSize or one larger than the
    // stream throws error 1004 before any buffer is made.
    if (count == 0 || count > kMaxSize || count > stream_->readableSize())
        throw TiffError(kTiffErrBadByteCount,
                        tiffFormat("%lu: Invalid tile byte count, tile %lu",
                                   static_cast<unsigned long>(count), static_cast<unsigned long>(tile)));
    // The buffer holds no valid tile until the new one is in.
    currentTile = -1;
    const uint32_t used = tileReadSize(tile);
    if (codec_->rawSize < static_cast<int64_t>(used)) {
        if ((stream_->flags & kTiffMyBuffer) == 0)
            throw TiffError(kTiffErrUsage, tiffFormat("%s: Data buffer too small to hold tile %ld", name(),
                                                      static_cast<long>(tile)));
        const int64_t rounded = (int64_t{used} + 1023) / 1024 * 1024;
        readBufferSetup(rounded <= static_cast<int64_t>(kMaxSize) ? rounded : int64_t{used});
    }
    int64_t row, column;
    // The origin is needed only for the error messages.
    tileOrigin(tile, row, column);
    const uint32_t offset = pieceOffset(tile);
    int status = readRaw(offset, static_cast<int32_t>(used), codec_->rawBuffer);
    // As for strips: a tile that runs past the end of the stream is a short read.
    if (status == 0 && uint64_t{offset} + count > stream_->readableSize()) status = 2;
    switch (status) {
    case 1:
        throw TiffError(kTiffErrSeek, tiffFormat("%s: Seek error at row %ld, col %ld, tile %ld", name(),
                                                 static_cast<long>(row), static_cast<long>(column),
                                                 static_cast<long>(tile)));
    case 2:
        throw TiffError(kTiffErrRead, tiffFormat("%s: Read error at row %ld, col %ld", name(),
                                                 static_cast<long>(row), static_cast<long>(column)));
    default:
        break;
    }
    if (needsBitReversal()) codec_->reverseBits(static_cast<int32_t>(used));
    return startTile(tile);
}

bool TiffTileImage::startTile(uint32_t tile) {
    if (!codecSetUp) {
        if (codec_->setupDecode() == 0) return false;
        codecSetUp = 1;
    }
    currentTile = tile;
    // The codec's row and the current column start at the tile's origin.
    tileOrigin(tile, codec_->row, currentColumn);
    codec_->rawPosition = codec_->rawBuffer;
    codec_->rawCount = static_cast<int32_t>(std::min<int64_t>(tileReadSize(tile), codec_->rawSize));
    const uint32_t plane = stripsPerPlane ? tile / stripsPerPlane : 0;
    return codec_->preDecode(static_cast<uint16_t>(plane)) != 0;
}

uint32_t TiffTileImage::tileReadSize(uint32_t tile) {
    // A tile is decoded in one call; its rows are counted all the same, as a writer may pack each alone.
    const uint64_t rows = uint64_t{directory_->tileLength()} * directory_->tileDepth();
    return usableByteCount(tile, rows, static_cast<uint64_t>(tileRowSize()));
}

int32_t TiffTileImage::readEncodedTile(uint32_t tile, void* buffer, int32_t size) {
    readCheck(true);
    if (tile >= totalStrips)
        throw TiffError(kTiffErrUsage, tiffFormat("%ld: Tile out of range, max %ld", static_cast<long>(tile),
                                                  static_cast<long>(totalStrips)));
    // Every tile decodes to a full tile's size, edge tiles included, unless a smaller positive
    // size is given.
    int32_t bytes = tileSize();
    if (size > 0 && size < bytes) bytes = size;
    if (!fillTile(tile)) return -1;
    const uint32_t plane = stripsPerPlane ? tile / stripsPerPlane : 0;
    auto* out = static_cast<uint8_t*>(buffer);
    const int status = codec_->decodeTile(out, bytes, static_cast<uint16_t>(plane));
    currentTile = -1;
    if (status != 1) return -1;
    codec_->postDecode(out, bytes);
    return bytes;
}

int32_t TiffTileImage::readRawTile(uint32_t tile, void* buffer, int32_t size) {
    readCheck(true);
    if (tile >= totalStrips)
        throw TiffError(kTiffErrUsage,
                        tiffFormat("%lu: Tile out of range, max %lu", static_cast<unsigned long>(tile),
                                   static_cast<unsigned long>(totalStrips)));
    const uint32_t count = pieceByteCount(tile);
    if (count == 0 || count > kMaxSize)
        throw TiffError(kTiffErrUsage,
                        tiffFormat("%lu: Invalid tile byte count, tile %lu",
                                   static_cast<unsigned long>(count), static_cast<unsigned long>(tile)));
    const int32_t bytes =
        size < 0 || static_cast<uint32_t>(size) > count ? static_cast<int32_t>(count) : size;
    int64_t row, column;
    // As in fillTile, the origin serves only the messages.
    tileOrigin(tile, row, column);
    switch (readRaw(pieceOffset(tile), bytes, static_cast<uint8_t*>(buffer))) {
    case 1:
        throw TiffError(kTiffErrSeek, tiffFormat("%s: Seek error at row %ld, col %ld, tile %ld", name(),
                                                 static_cast<long>(row), static_cast<long>(column),
                                                 static_cast<long>(tile)));
    case 2:
        throw TiffError(kTiffErrRead, tiffFormat("%s: Read error at row %ld, col %ld", name(),
                                                 static_cast<long>(row), static_cast<long>(column)));
    default:
        return bytes;
    }
}

int32_t TiffTileImage::writeEncodedTile(uint32_t tile, const void* data, int32_t size) {
    if (!writing_) writeCheck(true);
    // Tiles are not added on demand; a tile beyond the count throws.
    if (tile >= totalStrips)
        throw TiffError(kTiffErrUsage, tiffFormat("%ld: Tile out of range, max %ld", static_cast<long>(tile),
                                                  static_cast<long>(totalStrips)));
    if (!codec_->rawBuffer) writeBufferSetup(nullptr, -1);
    if (flushData() == 0) return 0;
    currentTile = tile;
    tileOrigin(tile, codec_->row, currentColumn);
    if (!codecSetUp) {
        if (codec_->setupEncode() == 0) return 0;
        codecSetUp = 1;
    }
    postEncodePending = 0;
    const uint32_t plane = stripsPerPlane ? tile / stripsPerPlane : 0;
    if (codec_->preEncode(static_cast<uint16_t>(plane)) == 0) return 0;
    const int32_t whole = tileSize();
    // A negative size, or one above a tile, is cut to one whole tile.
    if (size < 0 || size > whole) size = whole;
    std::vector<uint8_t> scratch;
    if (codec_->encodeTile(inFileOrder(data, size, scratch), size, static_cast<uint16_t>(plane)) != 1)
        return 0;
    if (codec_->postEncode() == 0) return 0;
    if (codec_->rawCount > 0) {
        if (needsBitReversal()) codec_->reverseBits();
        // The tile's bytes go through the same append as strips, with the tile number indexing the
        // tables.
        appendToStrip(tile, codec_->rawBuffer, codec_->rawCount);
    }
    codec_->rawCount = 0;
    codec_->rawPosition = codec_->rawBuffer;
    return size;
}

int32_t TiffTileImage::writeRawTile(uint32_t tile, const void* data, int32_t size) {
    if (!writing_) writeCheck(true);
    if (tile >= totalStrips)
        throw TiffError(kTiffErrUsage, tiffFormat("%s: Tile %lu out of range, max %lu", name(),
                                                  static_cast<unsigned long>(tile),
                                                  static_cast<unsigned long>(totalStrips)));
    // Raw tile bytes skip the codec and bit reversal and are appended as given.
    if (size < 0) return -1;
    appendToStrip(tile, static_cast<const uint8_t*>(data), size);
    return size;
}
