/*
 * Implements the byte streams declared with TiffIO. There are three TiffHandleIO kinds: a POSIX
 * descriptor, a caller-opened ImageFileSource read at its own offset, and a fixed memory block.
 * One TiffIO owns whichever of them it created. TiffIO::open turns a mode string into a
 * TiffOpenMode value, opens the file with matching flags and wraps the descriptor. TiffFileIO
 * reaches that descriptor through a pointer to the TiffIO's handle field, so a close it performs
 * resets the owner's field. The swab methods reverse bytes in place only while the stream's
 * kTiffSwab flag is set; the free swap functions do the reversal.
 */
#include "imageio/tiff/TiffIO.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "imageio/tiff/TiffError.h"

// Exchanges the two bytes, for example 0x1234 becomes 0x3412; the cast drops the bits the left
// shift pushes above 16.
void swapBytes16(uint16_t* value) {
    *value = static_cast<uint16_t>((*value >> 8) | (*value << 8));
}

// Each mask keeps one of the middle bytes, so 0x11223344 becomes 0x44332211.
void swapBytes32(uint32_t* value) {
    const uint32_t v = *value;
    *value = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Reverses each 32-bit half and then exchanges the halves, which moves byte 0 to byte 7 and so on.
void swapBytes64(uint64_t* value) {
    uint32_t low = static_cast<uint32_t>(*value);
    uint32_t high = static_cast<uint32_t>(*value >> 32);
    swapBytes32(&low);
    swapBytes32(&high);
    *value = (static_cast<uint64_t>(low) << 32) | high;
}

void swapArray16(uint16_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) swapBytes16(values + i);
}
void swapArray32(uint32_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) swapBytes32(values + i);
}
void swapArray64(uint64_t* values, size_t count) {
    for (size_t i = 0; i < count; ++i) swapBytes64(values + i);
}

// ---- TiffFileIO ----

int32_t TiffFileIO::read(void* buffer, int32_t count) {
    // A non-positive count or a closed descriptor (-1 after close) gives 0, which callers see as a
    // short read.
    if (count <= 0 || *handle_ < 0) return 0;
    size_t done = 0;
    // One request for the whole count, continued only where the system hands out less at a time.
    while (done < static_cast<size_t>(count)) {
        const ssize_t n =
            ::read(*handle_, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count) - done);
        // A call interrupted by a signal is simply repeated; a failure (negative) or end of file
        // (zero) ends the loop with the bytes read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // done never exceeds count, so the value fits back into int32_t.
    return static_cast<int32_t>(done);
}

int32_t TiffFileIO::write(const void* buffer, int32_t count) {
    // The same rules as read: nothing for a non-positive count or a closed descriptor.
    if (count <= 0 || *handle_ < 0) return 0;
    size_t done = 0;
    while (done < static_cast<size_t>(count)) {
        const ssize_t n =
            ::write(*handle_, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(count) - done);
        if (n < 0 && errno == EINTR) continue;
        // A failed or zero-byte write stops the loop, and the caller learns of it by comparing the
        // result with count.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int32_t>(done);
}

uint32_t TiffFileIO::seek(int32_t offset, int origin) {
    if (*handle_ < 0) return kTiffBadPosition;
    // Any origin other than 1 or 2 counts from the start of the file.
    const int whence = origin == kTiffSeekCur ? SEEK_CUR : origin == kTiffSeekEnd ? SEEK_END : SEEK_SET;
    const off_t position = ::lseek(*handle_, static_cast<off_t>(offset), whence);
    // A failed lseek gives all ones. Otherwise the cast keeps the low 32 bits, in line with the
    // 32-bit positions used here.
    if (position < 0) return kTiffBadPosition;
    return static_cast<uint32_t>(position);
}

uint32_t TiffFileIO::size() {
    struct stat info;
    if (*handle_ < 0 || ::fstat(*handle_, &info) != 0) return kTiffBadPosition;
    return static_cast<uint32_t>(info.st_size);
}

uint64_t TiffFileIO::readableSize() {
    struct stat info;
    // A failure gives 0 rather than all ones, so a reader comparing byte counts against this size
    // refuses them all.
    if (*handle_ < 0 || ::fstat(*handle_, &info) != 0 || info.st_size < 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

void TiffFileIO::close() {
    if (*handle_ < 0) return;
    // The handle is reset only after a successful close, so a failed close leaves it set and a
    // later close tries again.
    if (::close(*handle_) != 0) throw TiffError(kTiffErrOpen, "Could not close file: " + owner_->name8());
    *handle_ = -1;
}

// ---- TiffSourceIO ----

int32_t TiffSourceIO::read(void* buffer, int32_t count) {
    // Reads nothing once the offset is at or past the size recorded for the source.
    if (count <= 0 || at_ >= source_.size) return 0;
    // Clamps the request to what is left, for example size 100, offset 90 and count 32 give 10.
    const int64_t want = count < source_.size - at_ ? count : source_.size - at_;
    const int64_t cause = readImageFileBytes(source_, at_, buffer, want);
    if (cause != 0) {
        // Only the first failure cause is kept, and the offset does not move on a failed read.
        if (failure == 0) failure = cause;
        return 0;
    }
    at_ += want;
    return static_cast<int32_t>(want);
}

uint32_t TiffSourceIO::seek(int32_t offset, int origin) {
    // Origin 2 counts from the recorded size and any origin other than 1 or 2 from the start.
    const int64_t base = origin == kTiffSeekCur ? at_ : origin == kTiffSeekEnd ? source_.size : 0;
    const int64_t position = base + offset;
    // Refuses negative positions and any position from all ones up, so a valid result never equals
    // kTiffBadPosition. A refused seek leaves at_ unchanged. Positions past the size are accepted,
    // and a read there returns 0.
    if (position < 0 || position > int64_t{UINT32_MAX - 1}) return kTiffBadPosition;
    at_ = position;
    return static_cast<uint32_t>(position);
}

// ---- TiffMemoryIO ----

int32_t TiffMemoryIO::read(void* buffer, int32_t count) {
    // In 64 bits: an offset of 2^31 or more plus a count must not wrap into the block.
    if (count < 0 ||
        static_cast<uint64_t>(offset_) + static_cast<uint64_t>(count) > static_cast<uint64_t>(bufferSize_))
        throw TiffError(
            kTiffErrRead,
            tiffFormat("TiffMemoryIO::read - can't read beyond image buffer, current offset: %ld, "
                       "size: %ld, buffer size: %ld",
                       static_cast<long>(offset_), static_cast<long>(count), static_cast<long>(bufferSize_)));
    // A zero count copies nothing and leaves the offset where it is.
    if (count > 0) std::memcpy(buffer, buffer_ + offset_, static_cast<size_t>(count));
    offset_ += static_cast<uint32_t>(count);
    return count;
}

int32_t TiffMemoryIO::write(const void* buffer, int32_t count) {
    if (count < 0 ||
        static_cast<uint64_t>(offset_) + static_cast<uint64_t>(count) > static_cast<uint64_t>(bufferSize_))
        throw TiffError(
            kTiffErrWrite,
            tiffFormat("TiffMemoryIO::write - can't write beyond image buffer, current offset: %ld, "
                       "size: %ld, buffer size: %ld",
                       static_cast<long>(offset_), static_cast<long>(count), static_cast<long>(bufferSize_)));
    if (count > 0) std::memcpy(buffer_ + offset_, buffer, static_cast<size_t>(count));
    offset_ += static_cast<uint32_t>(count);
    // highWater_ is the furthest end written, which size() and a seek from the end use. For
    // example, writing 10 bytes at 0, seeking to 4 and writing 2 more leaves the offset at 6 and
    // the mark at 10.
    if (static_cast<int64_t>(offset_) > highWater_) highWater_ = static_cast<int32_t>(offset_);
    return count;
}

uint32_t TiffMemoryIO::seek(int32_t offset, int origin) {
    // No bound is checked and nothing fails here. Origin 1 adds the offset in unsigned arithmetic,
    // so a negative offset moves back. Origin 2 ignores the offset.
    if (origin == kTiffSeekCur)
        offset_ += static_cast<uint32_t>(offset);
    else if (origin == kTiffSeekEnd)
        offset_ = static_cast<uint32_t>(highWater_);
    else
        offset_ = static_cast<uint32_t>(offset);
    return offset_;
}

// ---- TiffIO ----

TiffIO::TiffIO(int fileHandle, std::filesystem::path fileName, uint32_t openMode)
    : name(std::move(fileName)), mode(openMode), handle(fileHandle) {
    // The file stream keeps a pointer to this object's handle member. This object deletes io, so
    // the pointer is never used after the member is gone.
    io = new TiffFileIO(this, &handle);
}

TiffIO::TiffIO(const ImageFileSource& source, std::filesystem::path fileName)
    : name(std::move(fileName)), mode(kTiffModeRead) {
    // handle stays -1 here, and the descriptor inside the source stays the caller's, since this
    // stream's close does nothing.
    io = new TiffSourceIO(source);
}

TiffIO::TiffIO(uint8_t* buffer, int32_t bufferSize, uint32_t openMode) : mode(openMode) {
    // No path is given, so name stays empty and name8() yields an empty string.
    io = new TiffMemoryIO(this, buffer, bufferSize);
}

TiffIO::~TiffIO() {
    // closeIO may already have closed and deleted the I/O object and cleared io.
    if (!io) return;
    try {
        // A destructor is noexcept by default, so a close error must not escape it: an escaping
        // exception would end the program.
        io->close();
    } catch (const TiffError&) {
        // Nothing more can be done for a descriptor the system refused to close.
    }
    delete io;
}

uint32_t TiffIO::parseMode(const char* modeText) {
    // A null mode string is read as the letter '\0', which reaches the default branch and throws.
    const char first = modeText ? modeText[0] : '\0';
    switch (first) {
    case 'r':
        // Only the second character is looked at, so "rb" is plain read and "r+b" is read-write.
        return modeText[1] == '+' ? kTiffModeReadWrite : kTiffModeRead;
    case 'a':
        return kTiffModeAppend;
    case 'w':
        return kTiffModeWrite;
    default:
        throw TiffError(kTiffErrOpen, std::string("Invalid file mode letter: ") + first);
    }
}

TiffIO* TiffIO::open(const std::filesystem::path& path, const char* modeText) {
    const uint32_t openMode = parseMode(modeText);
    int flags;
    // "r" opens read-only. "r+" opens read-write and creates a missing file. "a" uses O_EXCL, so
    // it opens only a file that does not exist yet. "w" truncates.
    switch (openMode) {
    case kTiffModeRead:
        flags = O_RDONLY;
        break;
    case kTiffModeReadWrite:
        flags = O_RDWR | O_CREAT;
        break;
    case kTiffModeAppend:
        flags = O_RDWR | O_CREAT | O_EXCL;
        break;
    case kTiffModeWrite:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        break;
    default:
        // parseMode returns only the four values above or throws, so this return is not reached
        // from here.
        return nullptr;
    }
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs started by exec, and 0644 applies only
        // when the file is created. An interrupted open is retried.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw TiffError(kTiffErrOpen, "Could not open file: " + tiffPathText(path));
    // The new TiffIO owns the descriptor from here on and closes it in closeIO or its destructor.
    return new TiffIO(fd, path, openMode);
}

void TiffIO::closeIO() {
    if (!io) return;
    // If close throws, io is neither deleted nor cleared, so the destructor tries the close again
    // and then deletes it.
    io->close(); // a failure leaves the object in place
    delete io;
    io = nullptr;
}

std::string tiffPathText(const std::filesystem::path& path) {
    // u8string yields char8_t text, and copying it into std::string keeps the UTF-8 bytes
    // unchanged.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string TiffIO::name8() const {
    return tiffPathText(name);
}

void TiffIO::swabShort(uint16_t* v) const {
    // Each swab method checks the kTiffSwab flag itself, so callers call them unconditionally
    // after reading or before writing.
    if (isSwapped()) swapBytes16(v);
}
void TiffIO::swabLong(uint32_t* v) const {
    if (isSwapped()) swapBytes32(v);
}
void TiffIO::swabArrayOfShort(uint16_t* v, size_t n) const {
    if (isSwapped()) swapArray16(v, n);
}
void TiffIO::swabArrayOfLong(uint32_t* v, size_t n) const {
    if (isSwapped()) swapArray32(v, n);
}
void TiffIO::swabDouble(double* v) const {
    if (!isSwapped()) return;
    // Goes through a uint64_t copy, because memcpy reverses the eight bytes of a double without
    // reading it through an integer pointer.
    uint64_t bits;
    std::memcpy(&bits, v, sizeof bits);
    swapBytes64(&bits);
    std::memcpy(v, &bits, sizeof bits);
}
void TiffIO::swabArrayOfDouble(double* v, size_t n) const {
    // Delegates element by element, so the flag is tested once per value.
    for (size_t i = 0; i < n; ++i) swabDouble(v + i);
}
