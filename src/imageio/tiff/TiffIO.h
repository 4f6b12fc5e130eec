// The byte stream under every TIFF structure: a file through the POSIX file calls or a caller's block
// of memory, with the stream's name, open mode and flags. No buffering of its own.
//
// Positions and sizes are 32-bit as in classic TIFF: a seek returns the new position, or all ones
// (0xFFFFFFFF) when it fails, so a caller compares the result with the position it asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "imageio/ImageFileSource.h"

class TiffIO;

// Flags of a TiffIO.
enum TiffStreamFlag : uint32_t {
    kTiffFillOrderMask = 0x0003, // 1 = most significant bit first, 2 = least significant bit first
    kTiffFillOrderMsb = 0x0001,
    kTiffFillOrderLsb = 0x0002,
    kTiffWritingBegun = 0x0040, // writing of image data has begun
    kTiffSwab = 0x0080,         // the structure's byte order differs from the processor's
    kTiffNoBitRev = 0x0100,     // bit reversal of image data suppressed
    kTiffMyBuffer = 0x0200,     // the raw-data buffer belongs to the library
    kTiffTiled = 0x0400,        // the image is tiled
    kTiffMapped = 0x0800,       // mapped access asked for (never used)
    kTiffStripChop = 0x8000,    // single uncompressed strips are read in pieces
};

// Open modes: the classic open flags read-write 2, create 0x100, truncate 0x200.
enum TiffOpenMode : uint32_t {
    kTiffModeRead = 0,
    kTiffModeReadWrite = 2,
    kTiffModeCreate = 0x100,
    kTiffModeTruncate = 0x200,
    kTiffModeAppend = kTiffModeReadWrite | kTiffModeCreate,                    // "a": 258
    kTiffModeWrite = kTiffModeReadWrite | kTiffModeCreate | kTiffModeTruncate, // "w": 770
};

// Seek origins.
enum TiffSeekOrigin : int { kTiffSeekSet = 0, kTiffSeekCur = 1, kTiffSeekEnd = 2 };

inline constexpr uint32_t kTiffBadPosition = 0xFFFFFFFFu;

// A path as UTF-8 text, as messages carry it.
std::string tiffPathText(const std::filesystem::path& path);

// The in-place byte reversals behind the streams' swap functions.
void swapBytes16(uint16_t* value);
void swapBytes32(uint32_t* value);
void swapBytes64(uint64_t* value);
void swapArray16(uint16_t* values, size_t count);
void swapArray32(uint32_t* values, size_t count);
void swapArray64(uint64_t* values, size_t count);

// Reader and writer of bytes.
class TiffHandleIO {
public:
    virtual ~TiffHandleIO() = default;
    // Bytes read; a short count reports the end or a failure.
    virtual int32_t read(void* buffer, int32_t count) = 0;
    // Bytes written.
    virtual int32_t write(const void* buffer, int32_t count) = 0;
    // New position, or kTiffBadPosition.
    virtual uint32_t seek(int32_t offset, int origin) = 0;
    virtual uint32_t size() = 0;
    virtual void close() = 0;
    // How many bytes the stream holds for reading: the file's length or the memory block's size.
    // Readers refuse counts that cannot fit before they allocate for them.
    virtual uint64_t readableSize() = 0;

protected:
    TiffHandleIO() = default;
    TiffHandleIO(const TiffHandleIO&) = delete;
    TiffHandleIO& operator=(const TiffHandleIO&) = delete;
};

// A file through its descriptor, which the owning TiffIO stores.
class TiffFileIO : public TiffHandleIO {
public:
    TiffFileIO(TiffIO* owner, int* handle) : owner_(owner), handle_(handle) {}
    int32_t read(void* buffer, int32_t count) override;
    int32_t write(const void* buffer, int32_t count) override;
    uint32_t seek(int32_t offset, int origin) override;
    // The file's length (low 32 bits), or kTiffBadPosition when it cannot be had.
    uint32_t size() override;
    // Closes the descriptor once; TiffError 4001 "Could not close file: <name>" when that fails.
    void close() override;
    uint64_t readableSize() override;

private:
    TiffIO* owner_;
    int* handle_;
};

// A file the caller opened and checked (ImageFileSource): read at this stream's own offset, never past
// the size the file had then, and never closed here. A read that ends before that size, or that the
// system fails, is kept in `failure` (an ImageFileCause), for the reader to tell from damage.
class TiffSourceIO : public TiffHandleIO {
public:
    explicit TiffSourceIO(const ImageFileSource& source) : source_(source) {}
    int32_t read(void* buffer, int32_t count) override;
    int32_t write(const void*, int32_t) override { return 0; }
    uint32_t seek(int32_t offset, int origin) override;
    uint32_t size() override { return static_cast<uint32_t>(source_.size); }
    void close() override {}
    uint64_t readableSize() override { return source_.size > 0 ? static_cast<uint64_t>(source_.size) : 0; }
    int64_t failure = 0;

private:
    ImageFileSource source_;
    int64_t at_ = 0;
};

// A fixed block of the caller's memory; it is never freed or grown here. Reads and writes beyond the
// block throw (4002, 4003) and move nothing.
class TiffMemoryIO : public TiffHandleIO {
public:
    TiffMemoryIO(TiffIO* owner, uint8_t* buffer, int32_t bufferSize)
        : owner_(owner), buffer_(buffer), bufferSize_(bufferSize) {}
    int32_t read(void* buffer, int32_t count) override;
    int32_t write(const void* buffer, int32_t count) override;
    // Origin 2 goes to the furthest position written (the distance is not added); nothing is bounded
    // until the next read or write.
    uint32_t seek(int32_t offset, int origin) override;
    // The furthest position written: 0 for a block that is only read.
    uint32_t size() override { return static_cast<uint32_t>(highWater_); }
    void close() override {}
    uint64_t readableSize() override { return static_cast<uint64_t>(bufferSize_); }

private:
    [[maybe_unused]] TiffIO* owner_;
    uint8_t* buffer_;
    int32_t bufferSize_;
    int32_t highWater_ = 0;
    uint32_t offset_ = 0;
};

// The open stream of one TiffImageFile.
class TiffIO {
public:
    // Over an open file descriptor, which the stream then owns.
    TiffIO(int handle, std::filesystem::path name, uint32_t mode);
    // Over a file the caller opened, for reading; the descriptor stays the caller's.
    TiffIO(const ImageFileSource& source, std::filesystem::path name);
    // Over the caller's block; the name is empty.
    TiffIO(uint8_t* buffer, int32_t bufferSize, uint32_t mode);
    // Closes the I/O object if closeIO has not (errors are not reported here).
    ~TiffIO();
    TiffIO(const TiffIO&) = delete;
    TiffIO& operator=(const TiffIO&) = delete;

    // The mode value of a mode string's first letter ('r' with a following '+' is "r+"); TiffError
    // 4001 "Invalid file mode letter: <letter>" for any other letter.
    static uint32_t parseMode(const char* mode);
    // Opens the file in the mode; TiffError 4001 "Could not open file: <path>" when that fails.
    static TiffIO* open(const std::filesystem::path& path, const char* mode);

    // Closes the I/O object and deletes it.
    void closeIO();
    uint32_t size() { return io ? io->size() : 0; }
    // Taken from the I/O object once for a stream opened for reading, which nothing here writes: the
    // readers check every strip and tile against it, and a file's length is a system call.
    uint64_t readableSize() {
        if (!io) return 0;
        if (mode != kTiffModeRead) return io->readableSize();
        if (!readableSizeKnown_) {
            readableSize_ = io->readableSize();
            readableSizeKnown_ = true;
        }
        return readableSize_;
    }
    int32_t read(void* buffer, int32_t count) { return io->read(buffer, count); }
    int32_t write(const void* buffer, int32_t count) { return io->write(buffer, count); }
    uint32_t seek(int32_t offset, int origin) { return io->seek(offset, origin); }
    // Seek from the beginning to a 32-bit unsigned position; true when the stream is there.
    bool seekTo(uint32_t position) {
        return io->seek(static_cast<int32_t>(position), kTiffSeekSet) == position;
    }

    // The name as UTF-8 text, for messages.
    std::string name8() const;
    bool isSwapped() const { return (flags & kTiffSwab) != 0; }
    bool isTiled() const { return (flags & kTiffTiled) != 0; }

    // Each swaps in place only when the stream's byte order differs from the processor's.
    void swabShort(uint16_t* v) const;
    void swabLong(uint32_t* v) const;
    void swabArrayOfShort(uint16_t* v, size_t n) const;
    void swabArrayOfLong(uint32_t* v, size_t n) const;
    void swabDouble(double* v) const;
    void swabArrayOfDouble(double* v, size_t n) const;

    TiffHandleIO* io = nullptr; // owned
    uint32_t flags = 0;         // TiffStreamFlag bits
    std::filesystem::path name; // the path of a file; empty for memory
    uint32_t mode = 0;          // TiffOpenMode value
    uint8_t bigEndian = 0;      // 1 for an "MM" structure
    int handle = -1;            // the file descriptor; -1 for memory and after a successful close
    uint32_t linkPosition = 4;  // where the next main directory written is linked from
    // Bytes that loading the directories may still read (entries and out-of-line values). A crafted
    // structure can make every directory point at the same bytes; this keeps its cost proportional
    // to its size.
    uint64_t loadBudget = UINT64_MAX;

private:
    uint64_t readableSize_ = 0;
    bool readableSizeKnown_ = false;
};
