// Byte storage for serialised profiles and presets: a growable memory buffer with a position, a
// checksum trailer, the profile files' byte-pair scrambling and whole-file load and save; plus the
// small file helpers the formats use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

// Abstract byte storage. The virtual functions are declared in the order the storage's table needs.
class BaseStorage {
public:
    virtual void reserve(int64_t n) = 0;
    virtual ~BaseStorage() = default;
    virtual bool write(const void* data, int64_t n) = 0;
    virtual bool read(void* buffer, int64_t n) = 0;
    virtual void appendChecksum() {}
    virtual bool verifyChecksum() { return true; }
};

class BaseAllocator {
public:
    // Never null for an ordinary tag; see Malloc.
    virtual void* allocate(int64_t bytes, uint32_t tag) = 0;
    virtual void free(void* p) = 0;
    virtual ~BaseAllocator() = default;
};

// Malloc and Free behind the BaseAllocator interface.
class StandardAllocator final : public BaseAllocator {
public:
    constexpr StandardAllocator() = default;
    void* allocate(int64_t bytes, uint32_t tag) override;
    void free(void* p) override;
};

// The process-wide StandardAllocator given to every MemFile. It is constant-initialised and never
// destroyed, so static initialisers and destructors of any translation unit may use it.
BaseAllocator& standardAllocator();

// Scrambling constants of the profile files. Files written with them must stay readable by every
// later version: never change them.
inline constexpr uint8_t kScrambleAdd = 0x3D; // added into the mask of the second byte of each pair
inline constexpr uint8_t kScrambleSub = 0xA7; // subtracted in the update of the running key

// Caller tag of every MemFile buffer.
inline constexpr uint32_t kMemFileTag = 0x546DF022;

// Largest file MemFile::load accepts: the length is a signed 32-bit value in the stored formats.
inline constexpr int64_t kMaxMemFileLoad = 0x7FFFFFFF;

// Growable memory buffer. Invariant: 0 <= position <= size <= capacity; data is null while capacity is 0.
// Not thread-safe: one thread uses a given object.
class MemFile : public BaseStorage {
public:
    // Empty file whose capacity grows from 0 until it holds initialCapacity bytes.
    MemFile(int64_t initialCapacity, BaseAllocator* allocator);
    // Empty file without a buffer.
    explicit MemFile(BaseAllocator* allocator = &standardAllocator());
    MemFile(const MemFile&) = delete;
    MemFile& operator=(const MemFile&) = delete;
    // The buffer moves with the object; the source is left empty, without a buffer.
    MemFile(MemFile&& other) noexcept;
    MemFile& operator=(MemFile&& other) noexcept;

    // Capacity becomes at least n, growing by 2c + 16 steps. All valid bytes (up to size) are kept.
    void reserve(int64_t n) override;
    ~MemFile() override;
    // Writes n bytes at the position. False, changing nothing, when n is negative or the end would
    // overflow; n = 0 is a successful no-op.
    bool write(const void* data, int64_t n) override;
    // Reads n bytes from the position; false, changing nothing, when fewer than n are left or n < 0.
    bool read(void* buffer, int64_t n) override;
    // Appends the 4-byte little-endian checksum32 of the bytes before the position (only with a buffer).
    void appendChecksum() override;
    // Checks the 4 bytes at the position against the checksum32 of the bytes before it.
    bool verifyChecksum() override;

    int64_t size() const { return size_; }
    int64_t position() const { return position_; }
    int64_t capacity() const { return capacity_; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }

    // Moves to p (negative counts as 0), growing as needed; size becomes p when p is beyond the end
    // (the new bytes read as zero) or when truncate is set.
    void seek(int64_t p, bool truncate);

    // write, then the n bytes just written are scrambled in place with the running key. Key 0 stores
    // the bytes as they are.
    bool writeScrambled(const void* data, int64_t n, uint8_t key);
    // read, then the n bytes unscrambled in place; false (buffer untouched) when the read fails.
    bool readScrambled(void* buffer, int64_t n, uint8_t key);

    // Reads a zero-terminated string, the zero included, into a field of capacity bytes. False when
    // the data ends first or no zero byte comes within capacity bytes; the field then ends in a zero
    // byte (when capacity > 0) and nothing is written past it.
    bool readString(char* buffer, int64_t capacity);

    // Replaces the contents with a whole regular file of at most kMaxMemFileLoad bytes, position 0.
    // False for a missing file, a folder, a device or a larger file (contents unchanged), or when the
    // file reads short (size then holds the length, the unread bytes are zero).
    bool load(const std::filesystem::path& path);
    // Writes the valid bytes to a file: 0 written, 1 cannot open, 2 write, flush or close failed.
    int save(const std::filesystem::path& path) const;

private:
    void releaseBuffer();

    int64_t position_ = 0;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
    uint8_t* data_ = nullptr;
    BaseAllocator* allocator_; // not owned
};

// Opens a file with a C mode string such as "rb" or "wb"; null on failure. Other handles may read
// and write the file meanwhile. Close with fclose.
FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// The text after the last '.' of the path (in any component), or the terminating zero when there is
// none. Points into the caller's string.
const char* FileExtension(const char* path);
inline const char* FileExtension(const std::filesystem::path& path) {
    return FileExtension(path.c_str());
}
// The result would point into a temporary.
const char* FileExtension(const std::filesystem::path&& path) = delete;

// Reverse the byte order of each 4-byte or 8-byte element in place (the array need not be aligned).
// Return count, or 0 (doing nothing) when count <= 0.
int64_t SwapBytes32(void* array, int64_t count);
int64_t SwapBytes64(void* array, int64_t count);

// Whether a file name matches a mask with '*' and '?' wildcards, ASCII letters compared without case.
// An empty mask, "*" and "*.*" match every name.
bool MatchesFileMask(std::string_view name, std::string_view mask);

// Appends folder + name for every file of folder matching mask (see MatchesFileMask). With recursive
// set, the files of the subfolders come first, depth first, skipping subfolders whose name begins with
// '.' and links to folders. Entries are taken in name order; a folder that cannot be listed adds nothing.
void CollectFiles(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder,
                  std::string_view mask, bool recursive);
