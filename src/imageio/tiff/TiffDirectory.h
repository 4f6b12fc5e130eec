// One TIFF directory (IFD) in memory: its tag entries ordered by tag and the child directories hung
// under its sub-directory tags; loading it from a structure and writing it back; typed getters and the
// strip and tile layout computations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include "imageio/tiff/TiffTagEntry.h"

class TiffIO;
class TiffImage;
class TiffImageFile;

// Tag numbers the library itself acts on.
enum TiffTag : uint32_t {
    kTiffTagNewSubfileType = 254,
    kTiffTagImageWidth = 256,
    kTiffTagImageLength = 257,
    kTiffTagBitsPerSample = 258,
    kTiffTagCompression = 259,
    kTiffTagPhotometric = 262,
    kTiffTagThreshholding = 263,
    kTiffTagFillOrder = 266,
    kTiffTagStripOffsets = 273,
    kTiffTagOrientation = 274,
    kTiffTagSamplesPerPixel = 277,
    kTiffTagRowsPerStrip = 278,
    kTiffTagStripByteCounts = 279,
    kTiffTagXResolution = 282,
    kTiffTagYResolution = 283,
    kTiffTagPlanarConfig = 284,
    kTiffTagGrayResponseUnit = 290,
    kTiffTagResolutionUnit = 296,
    kTiffTagTileWidth = 322,
    kTiffTagTileLength = 323,
    kTiffTagTileOffsets = 324,
    kTiffTagTileByteCounts = 325,
    kTiffTagSubIFDs = 330,
    kTiffTagYCbCrSubsampling = 530,
    kTiffTagReferenceBlackWhite = 532,
    kTiffTagImageDepth = 32997,
    kTiffTagTileDepth = 32998,
    kTiffTagSubIFD33424 = 33424,
    kTiffTagSoundIFD = 33426,
    kTiffTagExifIFD = 34665,
    kTiffTagGPSIFD = 34853,
    kTiffTagMakerNote = 37500,
    kTiffTagInteropIFD = 40965,
};

inline constexpr uint32_t kTiffMaxDirectoryEntries = 256;
inline constexpr uint32_t kTiffWholeImage = 0xFFFFFFFFu; // RowsPerStrip default; vStripSize's "all rows"

// One 12-byte directory entry as stored, brought into host order.
struct TiffDirEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value; // the values themselves when they fit, else their offset
};
static_assert(sizeof(TiffDirEntry) == 12);

// The tags that TIFF 6.0 allows as SHORT or LONG; their SHORT values are read as LONG.
bool isShortOrLongTag(uint32_t tag);

// Default values of tags that a directory may omit, and the list of sub-directory tags; built once
// by the first directory constructed.
class TiffDefaultTags {
public:
    static void build();
    // The default entry of the tag, or null.
    static const TiffTagEntry* find(uint32_t tag);
    static bool isSubDirectoryTag(uint32_t tag);
    // 330, 33426, 34665, 40965, 34853, 33424.
    static const std::vector<uint32_t>& subDirectoryTags();

    ~TiffDefaultTags();

private:
    TiffDefaultTags();
    static TiffDefaultTags& instance();
    std::map<uint32_t, TiffTagEntry*> defaults_;
    std::vector<uint32_t> subDirectoryTags_;
};

class TiffDirectory {
public:
    using EntryMap = std::map<uint32_t, std::unique_ptr<TiffTagEntry>>;
    using ChildList = std::vector<std::unique_ptr<TiffDirectory>>;

    // A new empty directory (offset 0).
    TiffDirectory(TiffIO* stream, uint32_t parentTag, uint16_t index);
    // A directory at an offset of the structure, filled by load.
    TiffDirectory(TiffIO* stream, uint32_t parentTag, uint32_t offset, uint16_t index);
    ~TiffDirectory();
    TiffDirectory(const TiffDirectory&) = delete;
    TiffDirectory& operator=(const TiffDirectory&) = delete;

    // Deletes every entry, every child and the image object.
    void clear();

    // ---- tags ----
    // Stores a copy of the entry (the caller keeps its own), replacing the tag's entry and, for a
    // sub-directory tag, its children; a sub-directory entry makes one child to be loaded per value.
    void addTag(const TiffTagEntry& entry);
    TiffTagEntry* findTag(uint32_t tag) const;
    // Own entry, else the default entry of the tag, else null.
    const TiffTagEntry* findTagOrDefault(uint32_t tag) const;
    // Removes the entry and the tag's children; false when there was no entry.
    bool removeTag(uint32_t tag);
    // Adds every entry of the other directory except the image-data offsets and byte counts, and
    // copies its children's entries into the children that makes, recursively.
    void copyTags(const TiffDirectory& other);
    const EntryMap& entries() const { return entries_; }

    // ---- sub-directories ----
    TiffDirectory* subDirectory(uint32_t tag, uint32_t index) const;
    // A copy of the tag's child list; false and an empty list when the tag has none.
    bool subDirectories(uint32_t tag, std::vector<TiffDirectory*>& list) const;
    // Appends a new empty child under the tag (whose entry gets one more value, 0, until written).
    // TiffError 1 "tag %d is not a sub IFD tag" for another tag.
    TiffDirectory* createSubDirectory(uint32_t tag);
    // The tags that have children, ascending.
    std::vector<uint32_t> childTags() const;

    // ---- reading and writing ----
    // Reads the entries at the directory's offset, drops what cannot be decoded or would make a cycle,
    // chops a single uncompressed strip when the stream asks for it, then loads the children; a child
    // that fails takes its tag with it.
    void load(TiffImageFile& file);
    // The raw entries at the offset, in host order; also reads the next-directory offset. Returns the
    // number of entries.
    uint16_t readEntries(uint32_t offset, std::vector<TiffDirEntry>& entries);
    // Appends the directory (entries, then out-of-line values) at the end of the stream; a main
    // directory is linked from the stream's link position. A directory without entries is not written
    // and gets offset 0.
    void write();
    // Children first, then this directory.
    void writeTree();
    // A raw entry as a tag entry; null for an unknown field type or an ASCII count of 0. Throws when
    // out-of-line values cannot be read whole.
    std::unique_ptr<TiffTagEntry> decodeEntry(const TiffDirEntry& raw);
    // Writes the entry at the entry cursor and its out-of-line values at the value cursor.
    void encodeEntry(const TiffTagEntry& entry);
    // Splits one uncompressed strip (or tile) into chunks of whole rows of about 8192 bytes.
    void chopSingleStrip();

    // The directory's image-data object, made on first request; null when it cannot be set up.
    // Defined with the strip and tile images.
    TiffImage* image();

    // ---- raw data and sound (defined with the raw-data code) ----
    int32_t readAt(void* buffer, uint32_t offset, int32_t amount);
    int32_t writeData(const void* buffer, int32_t amount, uint32_t& position);
    uint32_t soundSize();
    int32_t readSound(void* buffer, int32_t bufferSize);
    int32_t writeSound(const void* data, int32_t size);

    // Text dump: a header line, the number of entries, one line per entry; children too when recursive.
    std::ostream& print(std::ostream& out, bool recursive) const;

    // ---- typed getters: TiffError 3003 "Tag %d not found." for an absent entry or another class ----
    uint32_t& newSubfileType() const;
    uint32_t& imageWidth() const;
    uint32_t& imageLength() const;
    std::vector<uint16_t> bitsPerSample() const;
    uint16_t compression() const; // default 1
    uint16_t& photometric() const;
    uint16_t fillOrder() const; // default 1
    std::vector<uint32_t> stripOffsets() const;
    uint16_t samplesPerPixel() const; // default 1
    uint32_t rowsPerStrip() const;    // default 4294967295
    std::vector<uint32_t> stripByteCounts() const;
    float& xResolution() const;
    float& yResolution() const;
    uint16_t planarConfig() const; // default 1
    uint16_t& resolutionUnit() const;
    uint32_t& tileWidth() const;
    uint32_t& tileLength() const;
    std::vector<uint32_t> tileOffsets() const;
    std::vector<uint32_t> tileByteCounts() const;
    std::vector<uint16_t>& yCbCrSubsampling() const;
    std::vector<float>& referenceBlackWhite() const;
    uint32_t imageDepth() const; // default 1
    uint32_t tileDepth() const;  // default 1

    // ---- layout (32-bit unsigned arithmetic; TiffError 1 for the other layout) ----
    uint32_t scanlineSize() const;
    uint32_t tileRowSize() const;
    uint32_t vStripSize(uint32_t rows) const;
    uint32_t vTileSize(uint32_t rows) const;
    // TiffError 1 for a RowsPerStrip of 0, which describes no strips.
    uint32_t numberOfStrips() const;
    uint32_t numberOfTiles() const;

    TiffIO* stream() const { return stream_; }
    uint32_t offset() const { return offset_; }
    uint32_t nextOffset() const { return nextOffset_; }
    uint32_t parentTag() const { return parentTag_; }
    uint16_t index() const { return index_; }
    uint32_t makerNoteOffset() const { return makerNoteOffset_; }

private:
    void loadNested(TiffImageFile& file, int depth);
    void storeTag(std::unique_ptr<TiffTagEntry> entry);
    void addChild(TiffDirectory* child);
    void createChildren(const TiffTagEntry& entry);
    bool isTiled() const;

    std::vector<uint8_t> readByteValues(const TiffDirEntry& raw);
    std::vector<uint16_t> readShortValues(const TiffDirEntry& raw);
    std::vector<uint32_t> readLongValues(const TiffDirEntry& raw);
    std::vector<float> readRationalValues(const TiffDirEntry& raw);
    std::vector<float> readFloatValues(const TiffDirEntry& raw);
    std::vector<double> readDoubleValues(const TiffDirEntry& raw);
    // Throws unless `bytes` bytes at the offset lie inside the stream and within the load budget.
    void checkValueData(uint32_t offset, uint64_t bytes) const;
    // Reads `bytes` bytes at the offset whole, or throws; a short read never leaves bytes unfilled.
    void readValueData(uint32_t offset, uint64_t bytes, void* out);
    // `count` values of T at the entry's offset, refused before allocating when they cannot fit.
    template <typename T> std::vector<T> readValueArray(const TiffDirEntry& raw, uint32_t count);

    // Writes at the value cursor; returns the position written to, in the structure's byte order.
    uint32_t writeOutOfLine(const void* bytes, uint64_t size);
    void writeAt(uint32_t position, const void* bytes, uint32_t size);

    TiffImage* image_ = nullptr; // owned
    TiffIO* stream_;
    uint32_t entryCursor_ = 0;
    uint32_t valueCursor_ = 0;
    uint32_t offset_ = 0;
    uint32_t nextOffset_ = 0;
    uint32_t parentTag_;
    uint16_t index_;
    EntryMap entries_;
    std::map<uint32_t, ChildList> children_;
    uint32_t makerNoteOffset_ = 0;
};
