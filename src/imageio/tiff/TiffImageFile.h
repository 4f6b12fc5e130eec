// One open TIFF structure: a file, an open descriptor or a block of memory. Opening checks or writes
// the 8-byte header and loads every main directory with its sub-directories; closing a structure
// opened for writing writes all directories anew.
//
// Ownership: close() destroys the directories; the destructor releases the stream but leaves the
// directories alone, so a directory handed to someone else outlives a container that is deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffTagEntry.h"

// The address of a directory: step 0 names a main directory by index (its tag is not used); every
// further step names the child with that index under that sub-directory tag.
struct DirPathStep {
    uint32_t tag;
    uint16_t index;
};

class DirPath {
public:
    DirPath() = default;
    DirPath(std::initializer_list<DirPathStep> steps) : steps(steps) {}
    DirPath& add(uint32_t tag, uint16_t index) {
        steps.push_back({tag, index});
        return *this;
    }
    bool empty() const { return steps.empty(); }

    std::vector<DirPathStep> steps;
};

// The header as it lies at offset 0: mark, version, first-directory offset.
struct TiffHeader {
    uint16_t mark;
    uint16_t version;
    uint32_t firstOffset;
};
static_assert(sizeof(TiffHeader) == 8);

inline constexpr uint16_t kTiffLittleEndianMark = 0x4949; // "II"
inline constexpr uint16_t kTiffBigEndianMark = 0x4D4D;    // "MM"
inline constexpr uint16_t kTiffVersion = 42;

class TiffImageFile {
public:
    TiffImageFile();
    // Releases the stream if one is left; never writes and never deletes the directories.
    virtual ~TiffImageFile();
    TiffImageFile(const TiffImageFile&) = delete;
    TiffImageFile& operator=(const TiffImageFile&) = delete;

    // Mode strings: "r", "r+", "w" (create or truncate), "a" (create a new file), followed by modifier
    // letters: 'b' writes a new structure big-endian, 'C'/'c' switch strip chopping for reading,
    // 'B', 'H', 'L' set the fill order. Every failure is a TiffError.
    void open(const std::filesystem::path& path, const char* mode);
    // Over an open file descriptor, which the stream then owns; `name` appears in messages.
    void openHandle(int handle, const std::filesystem::path& name, const char* mode);
    // For reading, over a file the caller opened and checked; the descriptor stays the caller's.
    void openSource(const ImageFileSource& source);
    // Over the caller's block, which stays the caller's and is written to only in a writing mode.
    void openMemory(const void* buffer, int32_t size, const char* mode);
    // Writes all directories when the mode writes, destroys them, then closes the stream; `size`
    // receives the stream's size (for memory: the bytes written). A failure leaves directories and
    // stream in place. A second close does nothing.
    void close(uint32_t* size = nullptr);

    // The main directory of that index, or null.
    TiffDirectory* directory(uint16_t index) const;
    TiffDirectory* directoryByPath(const DirPath& path) const;
    size_t directoryCount() const { return directories_.size(); }
    // Appends a new empty main directory.
    TiffDirectory* appendDirectory();

    // Adds a copy of the entry to the directory of the path, making that directory first if needed.
    void setGenericTag(const TiffTagEntry& entry, const DirPath& path);
    // Makes the directory of the path exist, creating at most one directory per level.
    void createDirectoryPath(DirPath path);
    TiffTagEntry* findGenericTag(uint32_t tag, const DirPath& path) const;
    bool removeGenericTag(uint32_t tag, const DirPath& path);

    // The sub-directory cycle guard of loading.
    bool isVisited(uint32_t offset) const { return visited_.count(offset) != 0; }
    void markVisited(uint32_t offset) { visited_.insert(offset); }

    // Sets the big-endian byte from the header's mark: true for "II" and "MM", false otherwise.
    bool checkByteOrder();

    TiffIO* stream() const { return stream_; }
    const TiffHeader& header() const { return header_; }
    const std::filesystem::path& fileName() const { return fileName_; }

private:
    void applyMode(const char* mode);
    void readHeader();
    void newHeader();
    void setByteOrder();
    void checkMagic();
    void writeHeader();
    void readDirectories();
    void writeDirectories();
    std::string nameText() const;

    TiffHeader header_{};
    TiffIO* stream_ = nullptr;
    std::vector<TiffDirectory*> directories_; // owned, but deleted only by close()
    std::filesystem::path fileName_;
    std::set<uint32_t> visited_;
};
