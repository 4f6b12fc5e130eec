/*
 * Opens a TIFF structure over a path, a descriptor, a caller's source or a memory block, and every
 * route ends in applyMode, which turns the mode letters into stream flags and then either reads
 * and checks the header or writes a fresh one. When an existing header is read, the main directory
 * chain is walked, with one TiffDirectory per link, each loaded with visited_ cleared beforehand.
 * The DirPath helpers find or build directories level by level for the generic tag calls. close()
 * writes the directories back in writing modes and only then destroys directories and stream.
 */
#include "imageio/tiff/TiffImageFile.h"

#include <cstring>
#include <string>

namespace {

// A main chain is walked at most this far: directory indexes are 16-bit.
constexpr uint32_t kMaxMainDirectories = 65536;

// Loading may read this many times the structure's bytes (plus a fixed allowance): every directory is
// read about once in a sound structure, while a crafted one can make many directories share the same
// bytes.
constexpr uint64_t kLoadBudgetFactor = 16;
constexpr uint64_t kLoadBudgetAllowance = 256 * 1024;

// True for read-write and create modes; these decide both whether an existing header is optional
// at open and whether close() writes.
bool writesBack(uint32_t mode) {
    return (mode & (kTiffModeReadWrite | kTiffModeCreate)) != 0;
}

} // namespace

TiffImageFile::TiffImageFile() = default;

TiffImageFile::~TiffImageFile() {
    delete stream_; // closes the descriptor if close() did not; errors cannot be reported here
    stream_ = nullptr;
}

std::string TiffImageFile::nameText() const {
    return tiffPathText(fileName_);
}

void TiffImageFile::open(const std::filesystem::path& path, const char* mode) {
    // Each open variant refuses a second open on the same object, so an open stream is never
    // overwritten and leaked.
    if (stream_) throw TiffError(kTiffErrOpen, "TIFF structure is already open: " + nameText());
    stream_ = TiffIO::open(path, mode);
    if (!stream_)
        throw TiffError(kTiffErrOpen,
                        "Problem opening file, " + tiffPathText(path) +
                            ", TiffIO instance returned as NULL; possible memory allocation failure");
    fileName_ = path;
    applyMode(mode);
}

void TiffImageFile::openHandle(int handle, const std::filesystem::path& name, const char* mode) {
    if (stream_) throw TiffError(kTiffErrOpen, "TIFF structure is already open: " + nameText());
    stream_ = new TiffIO(handle, name, TiffIO::parseMode(mode));
    applyMode(mode);
}

void TiffImageFile::openSource(const ImageFileSource& source) {
    if (stream_) throw TiffError(kTiffErrOpen, "TIFF structure is already open: " + nameText());
    stream_ = new TiffIO(source, std::filesystem::path());
    applyMode("r");
}

void TiffImageFile::openMemory(const void* buffer, int32_t size, const char* mode) {
    if (stream_) throw TiffError(kTiffErrOpen, "TIFF structure is already open: " + nameText());
    // A null buffer passes only with size 0.
    if (size < 0 || (size > 0 && buffer == nullptr))
        throw TiffError(kTiffErrOpen, tiffFormat("Invalid memory block of %d bytes", static_cast<int>(size)));
    // Memory is never mapped: 'M' counts as 'm'.
    char modeCopy[24] = {};
    // At most 23 characters are copied and the last byte stays zero, so a longer mode is cut
    // short; a null mode reads as empty.
    std::strncpy(modeCopy, mode ? mode : "", sizeof modeCopy - 1);
    for (char& c : modeCopy)
        if (c == 'M') c = 'm';
    const uint32_t openMode = TiffIO::parseMode(modeCopy);
    stream_ = new TiffIO(static_cast<uint8_t*>(const_cast<void*>(buffer)), size, openMode);
    applyMode(modeCopy);
}

void TiffImageFile::applyMode(const char* mode) {
    const uint32_t openMode = stream_->mode;
    const bool readOnly = openMode == kTiffModeRead;
    // Defaults before the letters are applied: MSB fill order, and strip chopping only when the
    // mode is plain reading; 'C' and 'c' likewise act only then.
    uint32_t flags = kTiffFillOrderMsb | (readOnly ? kTiffStripChop : 0u);
    for (const char* c = mode; *c; ++c) {
        switch (*c) {
        case 'B':
        case 'H':
            flags = (flags & ~kTiffFillOrderMask) | kTiffFillOrderMsb;
            break;
        case 'L':
            flags = (flags & ~kTiffFillOrderMask) | kTiffFillOrderLsb;
            break;
        case 'M':
            flags |= kTiffMapped;
            break;
        case 'm':
            flags &= ~kTiffMapped;
            break;
        case 'C':
            if (readOnly) flags |= kTiffStripChop;
            break;
        case 'c':
            if (readOnly) flags &= ~kTiffStripChop;
            break;
        case 'b':
            // 'b' has an effect only when creating, since it only picks the mark of a new header.
            if (openMode & kTiffModeCreate) flags |= kTiffSwab;
            break;
        default:
            break;
        }
    }
    stream_->flags = flags;

    // In a writing mode a missing or unreadable header is not an error unless the mode truncates,
    // in which case no read is tried at all.
    if (writesBack(openMode)) {
        bool haveHeader = false;
        if (!(openMode & kTiffModeTruncate)) {
            try {
                readHeader();
                haveHeader = true;
            } catch (const TiffError&) {
                // No header to update: a new structure starts here.
            }
        }
        // A new structure is written with no directories, so the header check and directory
        // loading are skipped by returning here.
        if (!haveHeader) {
            newHeader();
            setByteOrder();
            writeHeader();
            return;
        }
    } else {
        readHeader();
    }
    // The byte order must come from the mark before checkMagic compares the version.
    setByteOrder();
    checkMagic();
    stream_->flags |= kTiffMyBuffer;
    // The budget scales with the readable size; a 1000-byte structure gets 16 x 1000 + 262144 =
    // 278144 bytes.
    stream_->loadBudget = kLoadBudgetFactor * stream_->readableSize() + kLoadBudgetAllowance;
    readDirectories();
}

void TiffImageFile::readHeader() {
    // Each of the three reads must return its full length; any short read throws the same header
    // error.
    const std::string message = "Could not read TIFF header from file: " + nameText();
    // The header is at the start whatever the stream's position was.
    if (!stream_->seekTo(0)) throw TiffError(kTiffErrHeader, message);
    if (stream_->read(&header_.mark, 2) != 2) throw TiffError(kTiffErrHeader, message);
    if (stream_->read(&header_.version, 2) != 2) throw TiffError(kTiffErrHeader, message);
    if (stream_->read(&header_.firstOffset, 4) != 4) throw TiffError(kTiffErrHeader, message);
}

// The swab flag is set before the two swab calls so they work in the order this mark names; any
// other mark throws.
void TiffImageFile::setByteOrder() {
    if (header_.mark == kTiffBigEndianMark) {
        stream_->bigEndian = 1;
        stream_->flags |= kTiffSwab;
    } else if (header_.mark == kTiffLittleEndianMark) {
        stream_->bigEndian = 0;
    } else {
        throw TiffError(kTiffErrHeader, "Tiff magic number not found: " + nameText());
    }
    stream_->swabShort(&header_.version);
    stream_->swabLong(&header_.firstOffset);
}

// Unlike setByteOrder this leaves the flags alone and never throws; without a stream it returns
// false.
bool TiffImageFile::checkByteOrder() {
    if (!stream_) return false;
    if (header_.mark == kTiffBigEndianMark) {
        stream_->bigEndian = 1;
        return true;
    }
    if (header_.mark == kTiffLittleEndianMark) {
        stream_->bigEndian = 0;
        return true;
    }
    return false;
}

void TiffImageFile::checkMagic() {
    if (header_.version != kTiffVersion) throw TiffError(kTiffErrHeader, "Not a TIFF file: " + nameText());
}

void TiffImageFile::newHeader() {
    // The mark follows the swab flag, which only 'b' in a create mode sets; a first offset of 0
    // means no directories yet.
    header_.mark = (stream_->flags & kTiffSwab) ? kTiffBigEndianMark : kTiffLittleEndianMark;
    header_.version = kTiffVersion;
    header_.firstOffset = 0;
}

void TiffImageFile::writeHeader() {
    // The eight bytes of header_ are written as they lie in memory, after setByteOrder has run on
    // them.
    if (!stream_->seekTo(0) || stream_->write(&header_, 8) != 8)
        throw TiffError(kTiffErrHeader, "Could not write TIFF header to file: " + nameText());
}

void TiffImageFile::readDirectories() {
    std::set<uint32_t> mainOffsets; // a chain that comes back to a directory it passed ends there
    uint32_t offset = header_.firstOffset;
    uint32_t index = 0;
    try {
        // The walk ends at a zero link, after 65536 directories, or at an offset already seen.
        while (offset != 0 && index < kMaxMainDirectories && mainOffsets.insert(offset).second) {
            uint16_t count = 0;
            uint32_t next = 0;
            // A short read of the count or the link ends the chain.
            if (!stream_->seekTo(offset) || stream_->read(&count, 2) != 2) break;
            stream_->swabShort(&count);
            // The link follows the 2-byte count and 12 bytes per entry: offset 8 with 10 entries
            // gives 8 + 2 + 120 = 130; a sum beyond 32 bits ends the chain.
            const uint64_t linkAt = static_cast<uint64_t>(offset) + 2 + 12ull * count;
            if (linkAt > 0xFFFFFFFFull || !stream_->seekTo(static_cast<uint32_t>(linkAt)) ||
                stream_->read(&next, 4) != 4)
                break;
            stream_->swabLong(&next);

            auto* dir = new TiffDirectory(stream_, 0, offset, static_cast<uint16_t>(index));
            directories_.push_back(dir);
            // Cleared per main directory, so offsets marked while loading an earlier one do not
            // cut short this one's sub-directories.
            visited_.clear();
            dir->load(*this);
            offset = next;
            ++index;
        }
    } catch (...) {
        // A damaged directory ends the chain; what was loaded stays.
    }
}

void TiffImageFile::writeDirectories() {
    for (TiffDirectory* dir : directories_) dir->writeTree();
}

void TiffImageFile::close(uint32_t* size) {
    // The write comes first; if it throws, nothing below runs and the directories and stream stay.
    if (stream_ && writesBack(stream_->mode)) writeDirectories();
    for (TiffDirectory* dir : directories_) delete dir;
    directories_.clear();
    visited_.clear();
    if (stream_) {
        // The size is taken before closeIO so it still describes the open stream.
        if (size) *size = stream_->size();
        stream_->closeIO();
        delete stream_;
        stream_ = nullptr;
    }
}

TiffDirectory* TiffImageFile::directory(uint16_t index) const {
    return index < directories_.size() ? directories_[index] : nullptr;
}

TiffDirectory* TiffImageFile::appendDirectory() {
    auto* dir = new TiffDirectory(stream_, 0, static_cast<uint16_t>(directories_.size()));
    directories_.push_back(dir);
    return dir;
}

TiffDirectory* TiffImageFile::directoryByPath(const DirPath& path) const {
    if (path.empty()) return nullptr;
    // Only step 0's index is used here; each later step picks a child by tag and index, and a null
    // at any level gives null.
    TiffDirectory* dir = directory(path.steps[0].index);
    for (size_t i = 1; i < path.steps.size() && dir; ++i)
        dir = dir->subDirectory(path.steps[i].tag, path.steps[i].index);
    return dir;
}

void TiffImageFile::createDirectoryPath(DirPath path) {
    if (path.empty()) throw TiffError(kTiffErrUsage, "empty DirPath");
    const size_t m = directories_.size();
    const size_t i = path.steps[0].index;
    // Each level may name an existing index or exactly the next one: with 3 main directories,
    // index 3 appends a fourth and index 4 throws.
    if (i > m)
        throw TiffError(
            kTiffErrUsage,
            tiffFormat("TiffImageFile::setGenericTag - the next main directory to create should be %d "
                       "instead of %d",
                       static_cast<int>(m), static_cast<int>(i)));
    TiffDirectory* current = i == m ? appendDirectory() : directories_[i];
    for (size_t s = 1; s < path.steps.size(); ++s) {
        const uint32_t tag = path.steps[s].tag;
        const uint32_t k = path.steps[s].index;
        std::vector<TiffDirectory*> children;
        current->subDirectories(tag, children);
        const size_t n = children.size();
        if (k > n)
            throw TiffError(
                kTiffErrUsage,
                tiffFormat("TiffImageFile::setGenericTag - the index of the next sub IFD(%d) to create "
                           "should be %d instead of %d",
                           static_cast<int>(tag), static_cast<int>(n), static_cast<int>(k)));
        // An index equal to the child count creates that child, so at most one new directory per
        // level.
        current = k == n ? current->createSubDirectory(tag) : children[k];
    }
}

void TiffImageFile::setGenericTag(const TiffTagEntry& entry, const DirPath& path) {
    TiffDirectory* dir = directoryByPath(path);
    if (!dir) {
        // An empty path throws from createDirectoryPath instead of being ignored.
        createDirectoryPath(path);
        dir = directoryByPath(path);
    }
    if (dir) dir->addTag(entry);
}

TiffTagEntry* TiffImageFile::findGenericTag(uint32_t tag, const DirPath& path) const {
    const TiffDirectory* dir = directoryByPath(path);
    return dir ? dir->findTag(tag) : nullptr;
}

bool TiffImageFile::removeGenericTag(uint32_t tag, const DirPath& path) {
    TiffDirectory* dir = directoryByPath(path);
    return dir ? dir->removeTag(tag) : false;
}
