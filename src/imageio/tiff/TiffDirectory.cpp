/*
 * Holds one TIFF image directory: its typed tag entries, the child directories linked from
 * sub-directory tags, and the layout figures derived from them. load reads the 12-byte raw entries
 * through the stream, decodes each into a typed entry and recurses into children, marking every
 * offset it visits so that links cannot form cycles. write and writeTree work the other way:
 * children are written first so that their offsets can be patched into the parent's entries before
 * encoding. A shared, lazily built table supplies default values for tags a directory lacks, and
 * the getters choose between own and defaulted values.
 */
#include "imageio/tiff/TiffDirectory.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <utility>

#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffImage.h"
#include "imageio/tiff/TiffImageFile.h"

namespace {

// Structures nest a few levels (main, Exif, interoperability); anything deeper is refused so that a
// crafted chain of sub-directories cannot exhaust the stack.
constexpr int kMaxNesting = 32;

// Chunks of whole rows of about this many bytes when a single strip is chopped.
constexpr uint32_t kChopChunkBytes = 8192;

// Rounds up without forming a + b - 1, so it cannot wrap near 2^32; for example 10 and 4 give 2 +
// 1 = 3. b must not be 0.
uint32_t ceilDiv(uint32_t a, uint32_t b) {
    return a / b + (a % b != 0 ? 1u : 0u);
}

// The entry's values when it follows the count and class rules for T: a single T for count 1, else a
// list of exactly count values.
template <typename T> bool valuesOf(const TiffTagEntry& entry, std::vector<T>& out) {
    // A count of 1 must be stored as a scalar entry. A one-element vector fails here, so
    // encodeEntry refuses it.
    if (entry.count == 1) {
        const auto* single = dynamic_cast<const TiffTagEntryT<T>*>(&entry);
        if (!single) return false;
        out.assign(1, single->value);
        return true;
    }
    // Any other count, 0 included, needs a vector of exactly that many values. An empty vector
    // with count 0 passes.
    const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<T>>*>(&entry);
    if (!list || list->value.size() != entry.count) return false;
    out = list->value;
    return true;
}

template <typename T>
std::unique_ptr<TiffTagEntry> makeEntry(uint32_t tag, uint16_t type, uint32_t count,
                                        std::vector<T>&& values) {
    // Mirrors the shape rule of valuesOf, so a decoded entry can be encoded again. values must not
    // be empty when count is 1.
    if (count == 1) return std::make_unique<TiffTagEntryT<T>>(tag, type, 1, values[0]);
    return std::make_unique<TiffTagEntryT<std::vector<T>>>(tag, type, count, std::move(values));
}

// Raised by encodeEntry whenever the stored value's C++ shape disagrees with the entry's type or
// count. The tag and type appear in decimal.
[[noreturn]] void throwRuleBroken(const TiffTagEntry& entry) {
    throw TiffError(kTiffErrUsage,
                    tiffFormat("Tag %d cannot be written: its value does not fit field type %d "
                               "and count %u",
                               static_cast<int>(entry.tag), static_cast<int>(entry.type), entry.count));
}

// The values of a sub-directory entry: one 32-bit unsigned value or a list of them.
bool subDirectoryValues(const TiffTagEntry& entry, std::vector<uint32_t>& out) {
    // Only LONG-shaped entries qualify. A SHORT sub-directory entry yields false, so it gets no
    // children and loadNested drops it.
    if (const auto* single = dynamic_cast<const TiffTagEntryT<unsigned int>*>(&entry)) {
        out.assign(1, single->value);
        return true;
    }
    if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>>*>(&entry)) {
        out = list->value;
        return true;
    }
    // Cleared so that a caller which ignores the result sees no values.
    out.clear();
    return false;
}

// An offset or byte-count entry as a list of 32-bit values. SHORT forms, which TIFF 6.0 does not allow
// for every one of these tags but files carry, are widened.
std::vector<uint32_t> offsetList(const TiffTagEntry* entry, uint32_t tag) {
    // A missing entry and one of any unsupported shape both raise the tag-not-found error.
    if (!entry) throwTagNotFound(tag);
    if (const auto* single = dynamic_cast<const TiffTagEntryT<unsigned int>*>(entry)) return {single->value};
    if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>>*>(entry))
        return list->value;
    if (const auto* single = dynamic_cast<const TiffTagEntryT<unsigned short>*>(entry))
        return {single->value};
    if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>>*>(entry))
        return std::vector<uint32_t>(list->value.begin(), list->value.end());
    throwTagNotFound(tag);
}

} // namespace

// ---- defaults ----

bool isShortOrLongTag(uint32_t tag) {
    // decodeEntry widens SHORT values of these tags into LONG entries. The getters that cast to
    // unsigned int, such as imageWidth and rowsPerStrip, therefore find them whichever type the
    // file used.
    switch (tag) {
    case kTiffTagImageWidth:
    case kTiffTagImageLength:
    case kTiffTagStripOffsets:
    case kTiffTagRowsPerStrip:
    case kTiffTagStripByteCounts:
    case kTiffTagTileWidth:
    case kTiffTagTileLength:
    case kTiffTagTileByteCounts:
        return true;
    default:
        return false;
    }
}

// Fallback values that findTagOrDefault hands out for tags a directory lacks. Each is stored in
// the C++ type its getter casts to; for example RowsPerStrip is LONG because rowsPerStrip reads
// unsigned int. The table owns the entries through raw pointers that the destructor frees.
TiffDefaultTags::TiffDefaultTags() {
    auto addShort = [this](uint32_t tag, unsigned short v) {
        defaults_[tag] = new TiffTagEntryT<unsigned short>(tag, kTiffShort, 1, v);
    };
    auto addLong = [this](uint32_t tag, unsigned int v) {
        defaults_[tag] = new TiffTagEntryT<unsigned int>(tag, kTiffLong, 1, v);
    };
    addLong(kTiffTagNewSubfileType, 0);
    addShort(kTiffTagBitsPerSample, 1);
    addShort(kTiffTagCompression, 1);
    addShort(kTiffTagThreshholding, 1);
    addShort(kTiffTagFillOrder, 1);
    addShort(kTiffTagOrientation, 1);
    addShort(kTiffTagSamplesPerPixel, 1);
    addLong(kTiffTagRowsPerStrip, kTiffWholeImage);
    addShort(kTiffTagPlanarConfig, 1);
    addShort(kTiffTagGrayResponseUnit, 2);
    addShort(kTiffTagResolutionUnit, 2);
    addLong(kTiffTagImageDepth, 1);
    addLong(kTiffTagTileDepth, 1);
    // Tags whose values are offsets of nested directories. storeTag, loadNested and
    // createSubDirectory all consult this list.
    subDirectoryTags_ = {kTiffTagSubIFDs,    kTiffTagSoundIFD, kTiffTagExifIFD,
                         kTiffTagInteropIFD, kTiffTagGPSIFD,   kTiffTagSubIFD33424};
}

TiffDefaultTags::~TiffDefaultTags() {
    for (auto& [tag, entry] : defaults_) delete entry;
}

TiffDefaultTags& TiffDefaultTags::instance() {
    static TiffDefaultTags table; // built on first use; safe even when two threads race for it
    return table;
}

// Only forces the table into existence. Both constructors call it, so the table is built before
// any directory can look up a default.
void TiffDefaultTags::build() {
    (void)instance();
}

// nullptr when the table has no default for the tag. The pointer lives as long as the static
// table.
const TiffTagEntry* TiffDefaultTags::find(uint32_t tag) {
    const auto& defaults = instance().defaults_;
    const auto it = defaults.find(tag);
    return it == defaults.end() ? nullptr : it->second;
}

bool TiffDefaultTags::isSubDirectoryTag(uint32_t tag) {
    const auto& tags = instance().subDirectoryTags_;
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

const std::vector<uint32_t>& TiffDefaultTags::subDirectoryTags() {
    return instance().subDirectoryTags_;
}

// ---- construction ----

TiffDirectory::TiffDirectory(TiffIO* stream, uint32_t parentTag, uint16_t index)
    : stream_(stream), parentTag_(parentTag), index_(index) {
    // Builds a directory with no stream position, as createSubDirectory does for one that exists
    // only in memory until it is written.
    TiffDefaultTags::build();
}

TiffDirectory::TiffDirectory(TiffIO* stream, uint32_t parentTag, uint32_t offset, uint16_t index)
    : stream_(stream), offset_(offset), parentTag_(parentTag), index_(index) {
    // Records where the directory lies in the stream; loadNested starts reading there.
    TiffDefaultTags::build();
}

TiffDirectory::~TiffDirectory() {
    clear();
}

// Frees the entries, the child directories and any image object; deleting a null image does
// nothing.
void TiffDirectory::clear() {
    entries_.clear();
    children_.clear();
    delete image_;
    image_ = nullptr;
}

// Tiling is a flag on the stream, not on the directory. storeTag sets it whenever a tile width or
// length is stored, so every directory on that stream sees it. A directory without a stream is
// never tiled.
bool TiffDirectory::isTiled() const {
    return stream_ != nullptr && stream_->isTiled();
}

// ---- tags ----

void TiffDirectory::addTag(const TiffTagEntry& entry) {
    // Cloned first: the entry may be this directory's own, which removing the tag deletes.
    storeTag(std::unique_ptr<TiffTagEntry>(entry.clone()));
}

// Replaces any entry with the same tag. For sub-directory tags it rebuilds the children from the
// new offsets; those children are not loaded here.
void TiffDirectory::storeTag(std::unique_ptr<TiffTagEntry> entry) {
    const uint32_t tag = entry->tag;
    // removeTag also drops the tag's children, so children made for the old value do not survive
    // next to the new ones.
    removeTag(tag);
    // The reference is taken from the map after the move, because entry is empty by then.
    const TiffTagEntry& stored = *(entries_[tag] = std::move(entry));
    // The tiled flag is only ever set here, never cleared.
    if ((tag == kTiffTagTileWidth || tag == kTiffTagTileLength) && stream_) stream_->flags |= kTiffTiled;
    if (TiffDefaultTags::isSubDirectoryTag(tag)) createChildren(stored);
}

void TiffDirectory::createChildren(const TiffTagEntry& entry) {
    std::vector<uint32_t> offsets;
    // A wrong shape or an empty list creates no children.
    if (!subDirectoryValues(entry, offsets) || offsets.empty()) return;
    // k becomes the child's index, cut to 16 bits.
    for (size_t k = 0; k < offsets.size(); ++k)
        addChild(new TiffDirectory(stream_, entry.tag, offsets[k], static_cast<uint16_t>(k)));
}

void TiffDirectory::addChild(TiffDirectory* child) {
    // Children are grouped by the tag that links them. Appending keeps them in the order of the
    // tag's offsets, so child k matches value k when write patches the offsets back in. The list
    // takes ownership of the pointer.
    children_[child->parentTag_].emplace_back(child);
}

// Looks only at the directory's own entries, never at the defaults. The pointer stays valid until
// the tag is removed or replaced.
TiffTagEntry* TiffDirectory::findTag(uint32_t tag) const {
    const auto it = entries_.find(tag);
    return it == entries_.end() ? nullptr : it->second.get();
}

// An own entry always wins; defaults exist only for the tags the table holds.
const TiffTagEntry* TiffDirectory::findTagOrDefault(uint32_t tag) const {
    if (const TiffTagEntry* own = findTag(tag)) return own;
    return TiffDefaultTags::find(tag);
}

// False when the tag is absent. Erasing frees the entry and every child directory linked by that
// tag.
bool TiffDirectory::removeTag(uint32_t tag) {
    const auto it = entries_.find(tag);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    children_.erase(tag);
    return true;
}

// Copying into itself is skipped, because addTag would remove and reinsert entries of the very map
// being iterated.
void TiffDirectory::copyTags(const TiffDirectory& other) {
    if (&other == this) return;
    for (const auto& [tag, entry] : other.entries_) {
        // Strip and tile locations are skipped because they describe where the other directory's
        // image data lie.
        if (tag == kTiffTagStripOffsets || tag == kTiffTagStripByteCounts || tag == kTiffTagTileOffsets ||
            tag == kTiffTagTileByteCounts)
            continue;
        // A sub-directory tag copied this way gets fresh, unloaded children built from the other
        // directory's offsets through storeTag. The loop below fills them.
        addTag(*entry);
    }
    for (const auto& [tag, list] : other.children_) {
        const auto mine = children_.find(tag);
        if (mine == children_.end()) continue;
        // Children are paired by index; extra ones on either side are ignored.
        for (size_t k = 0; k < list.size() && k < mine->second.size(); ++k)
            mine->second[k]->copyTags(*list[k]);
    }
}

// ---- sub-directories ----

TiffDirectory* TiffDirectory::subDirectory(uint32_t tag, uint32_t index) const {
    const auto it = children_.find(tag);
    // nullptr for an unknown tag or an index past the end.
    if (it == children_.end() || index >= it->second.size()) return nullptr;
    return it->second[index].get();
}

bool TiffDirectory::subDirectories(uint32_t tag, std::vector<TiffDirectory*>& list) const {
    // Cleared first. The result is false only when the tag links no children.
    list.clear();
    const auto it = children_.find(tag);
    if (it == children_.end()) return false;
    for (const auto& child : it->second) list.push_back(child.get());
    return true;
}

std::vector<uint32_t> TiffDirectory::childTags() const {
    // Copied out, so callers may remove tags while they walk the result; loadNested relies on
    // this.
    std::vector<uint32_t> tags;
    for (const auto& [tag, list] : children_) tags.push_back(tag);
    return tags;
}

TiffDirectory* TiffDirectory::createSubDirectory(uint32_t tag) {
    // Only tags in the defaults table's sub-directory list can link children.
    if (!TiffDefaultTags::isSubDirectoryTag(tag))
        throw TiffError(kTiffErrUsage, tiffFormat("tag %d is not a sub IFD tag", static_cast<int>(tag)));
    std::vector<uint32_t> values;
    if (const TiffTagEntry* present = findTag(tag)) subDirectoryValues(*present, values);
    // Appends a 0 placeholder offset. write later replaces it with the child's real offset. For
    // example, two children with values a and b become a, b, 0 with count 3.
    values.push_back(0);
    // Replaced in place: the children already made stay.
    if (values.size() == 1)
        entries_[tag] = std::make_unique<TiffTagEntryT<unsigned int>>(tag, kTiffLong, 1, 0u);
    else
        entries_[tag] = std::make_unique<TiffTagEntryT<std::vector<unsigned int>>>(
            tag, kTiffLong, static_cast<uint32_t>(values.size()), std::move(values));
    ChildList& list = children_[tag];
    // The new child's index is its position in the list before the append. It has no stream
    // offset, so loading it would read nothing.
    list.emplace_back(new TiffDirectory(stream_, tag, static_cast<uint16_t>(list.size())));
    return list.back().get();
}

// ---- loading ----

void TiffDirectory::load(TiffImageFile& file) {
    // The main directory sits at depth 0.
    loadNested(file, 0);
}

void TiffDirectory::loadNested(TiffImageFile& file, int depth) {
    // The writing-begun flag is cleared on every load, even when there is nothing to read.
    if (stream_) stream_->flags &= ~kTiffWritingBegun;
    // An offset of 0 means there is no directory to read.
    if (offset_ == 0) return;
    if (depth > kMaxNesting) throw TiffError(kTiffErrBadDirectory, "Sub-directories nested too deeply.");
    // Marked before the entries are read, so a child entry that points back here is recognised as
    // a cycle and skipped.
    file.markVisited(offset_);
    std::vector<TiffDirEntry> raw;
    // Errors from the table itself are not caught here. For a child, they reach the parent's catch
    // below, which drops the linking tag.
    readEntries(offset_, raw);

    for (const TiffDirEntry& r : raw) {
        try {
            // decodeEntry returns null for unknown field types and for empty ASCII; such entries
            // are skipped.
            std::unique_ptr<TiffTagEntry> entry = decodeEntry(r);
            if (!entry) continue;
            const uint32_t tag = entry->tag;
            // The Exif directory holds only Exif tags.
            if (parentTag_ == kTiffTagExifIFD && tag < 0x8000) continue;
            if (TiffDefaultTags::isSubDirectoryTag(tag)) {
                std::vector<uint32_t> offsets;
                if (tag == kTiffTagExifIFD) {
                    // The Exif link is kept only as a single LONG value.
                    if (entry->type != kTiffLong || entry->count != 1) continue;
                }
                // Sub-directory entries of any other shape are dropped.
                if (!subDirectoryValues(*entry, offsets)) continue;
                // A link to a directory already loaded in this tree would make a cycle.
                if (std::any_of(offsets.begin(), offsets.end(),
                                [&](uint32_t o) { return file.isVisited(o); }))
                    continue;
            }
            // Keeps the raw value field of the MakerNote entry. When the count exceeds 4, this is
            // the stream offset of its bytes.
            if (tag == kTiffTagMakerNote) makerNoteOffset_ = r.value;
            // For sub-directory tags this also creates the unloaded children that the loop at the
            // end loads.
            storeTag(std::move(entry));
        } catch (const TiffError&) {
            // An entry that cannot be read whole is dropped; the others stay.
        }
    }

    // Chopping is considered only for directories that name a width, a length and some strip or
    // tile offsets.
    if (findTag(kTiffTagImageWidth) && findTag(kTiffTagImageLength) &&
        (findTag(kTiffTagStripOffsets) || findTag(kTiffTagTileOffsets))) {
        // A RowsPerStrip of 0 describes no strips: such a directory loads, but is left unchopped, and
        // its strip count raises an error when image data is asked for.
        const bool tiled = isTiled();
        if (tiled || rowsPerStrip() != 0) {
            const uint32_t pieces = tiled ? numberOfTiles() : numberOfStrips();
            // Only when the stream asks for it, when there is exactly one piece, and when the data
            // are uncompressed (Compression 1), since only raw bytes can be cut at row boundaries.
            if (stream_ && (stream_->flags & kTiffStripChop) && pieces == 1 && compression() == 1)
                chopSingleStrip();
        }
    }

    // Walks a copy of the keys, because removeTag below erases from children_ during the walk.
    for (const uint32_t tag : childTags()) {
        const auto it = children_.find(tag);
        // Looked up again for each tag, because the walk uses a copy of the keys.
        if (it == children_.end()) continue;
        try {
            for (const auto& child : it->second) child->loadNested(file, depth + 1);
        } catch (...) {
            removeTag(tag);
        }
    }
}

// Reads the 2-byte count, the 12-byte entries and the 4-byte next link. 12 × count + 6 bytes are
// charged to the stream's load budget before anything is allocated. For example, 10 entries cost
// 126 bytes. The count is returned.
uint16_t TiffDirectory::readEntries(uint32_t offset, std::vector<TiffDirEntry>& entries) {
    static const char* const kReadFailed = "Read of directory entries from file failed.";
    entries.clear();
    if (!stream_ || !stream_->seekTo(offset)) throw TiffError(kTiffErrBadDirectory, kReadFailed);
    uint16_t count = 0;
    if (stream_->read(&count, 2) != 2) throw TiffError(kTiffErrBadDirectory, kReadFailed);
    // The count is brought into host order before it is checked.
    stream_->swabShort(&count);
    if (count > kTiffMaxDirectoryEntries)
        throw TiffError(kTiffErrBadDirectory, "Too large number of directory entries.");
    const uint64_t bytes = 12ull * count + 6;
    if (bytes > stream_->loadBudget)
        throw TiffError(kTiffErrBadDirectory, "Directory data exceed what the structure can hold.");
    // Charged before the read, so a failed read still uses up budget.
    stream_->loadBudget -= bytes;
    entries.resize(count);
    // The count is 16-bit, so at most 65535 × 12 = 786420 bytes, which fits int32.
    const int32_t want = static_cast<int32_t>(12 * count);
    if (count > 0 && stream_->read(entries.data(), want) != want) {
        entries.clear();
        throw TiffError(kTiffErrBadDirectory, kReadFailed);
    }
    // The value field is swapped as one 32-bit number. Inline byte and short values therefore
    // arrive as a whole host-order number, which readByteValues and readShortValues take apart.
    for (TiffDirEntry& e : entries) {
        stream_->swabShort(&e.tag);
        stream_->swabShort(&e.type);
        stream_->swabLong(&e.count);
        stream_->swabLong(&e.value);
    }
    // A structure cut right after the entries simply has no next directory.
    uint32_t next = 0;
    try {
        // A short read or a read error gives 0 instead of failing the directory.
        if (stream_->read(&next, 4) == 4)
            stream_->swabLong(&next);
        else
            next = 0;
    } catch (const TiffError&) {
        next = 0;
    }
    nextOffset_ = next;
    return count;
}

// ---- decoding ----

void TiffDirectory::checkValueData(uint32_t offset, uint64_t bytes) const {
    // Checks that the range lies within the readable size, fits an int32 read and stays within the
    // remaining load budget. Nothing is charged here. Comparing with available - offset avoids
    // overflowing offset + bytes: with 1000 readable bytes, offset 990 and 20 bytes, 20 > 10
    // raises.
    const uint64_t available = stream_->readableSize();
    if (offset > available || bytes > available - offset ||
        bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw TiffError(kTiffErrRead,
                        tiffFormat("Failed to read file: %s at offset %u for the amount %llu",
                                   stream_->name8().c_str(), offset, static_cast<unsigned long long>(bytes)));
    if (bytes > stream_->loadBudget)
        throw TiffError(kTiffErrBadDirectory, "Directory data exceed what the structure can hold.");
}

void TiffDirectory::readValueData(uint32_t offset, uint64_t bytes, void* out) {
    // Zero bytes need no check and no seek.
    if (bytes == 0) return;
    checkValueData(offset, bytes);
    // Charged before the read, so a failed read still counts against the budget.
    stream_->loadBudget -= bytes;
    if (!stream_->seekTo(offset) ||
        stream_->read(out, static_cast<int32_t>(bytes)) != static_cast<int32_t>(bytes))
        throw TiffError(kTiffErrRead,
                        tiffFormat("Failed to read file: %s at offset %u for the amount %llu",
                                   stream_->name8().c_str(), offset, static_cast<unsigned long long>(bytes)));
}

template <typename T> std::vector<T> TiffDirectory::readValueArray(const TiffDirEntry& raw, uint32_t count) {
    const uint64_t bytes = static_cast<uint64_t>(sizeof(T)) * count;
    // Checking before the vector is built means a crafted count fails before any allocation; for
    // example, 2^30 doubles would be 8 GiB. readValueData then checks again and charges the
    // budget. A count of 0 gives an empty vector with no read.
    if (bytes > 0) checkValueData(raw.value, bytes); // before anything is allocated for the count
    std::vector<T> values(count);
    readValueData(raw.value, bytes, values.data());
    return values;
}

std::vector<uint8_t> TiffDirectory::readByteValues(const TiffDirEntry& raw) {
    // Up to 4 byte values lie in the value field itself.
    if (raw.count <= 4) {
        // The value field arrived as one host-order number: for a swapped structure its first byte in
        // the file is the number's highest.
        std::vector<uint8_t> values;
        const bool swapped = stream_->isSwapped();
        for (uint32_t i = 0; i < raw.count; ++i)
            values.push_back(static_cast<uint8_t>(raw.value >> (swapped ? 24 - 8 * i : 8 * i)));
        return values;
    }
    return readValueArray<uint8_t>(raw, raw.count);
}

std::vector<uint16_t> TiffDirectory::readShortValues(const TiffDirEntry& raw) {
    // Up to two shorts lie in the value field. For a swapped structure the first is the high half.
    // A count of 0 gives an empty list.
    if (raw.count <= 2) {
        std::vector<uint16_t> values;
        const bool swapped = stream_->isSwapped();
        const uint16_t first = static_cast<uint16_t>(swapped ? raw.value >> 16 : raw.value);
        const uint16_t second = static_cast<uint16_t>(swapped ? raw.value : raw.value >> 16);
        if (raw.count >= 1) values.push_back(first);
        if (raw.count == 2) values.push_back(second);
        return values;
    }
    std::vector<uint16_t> values = readValueArray<uint16_t>(raw, raw.count);
    // Values read from the stream are still in file order and are swapped here.
    stream_->swabArrayOfShort(values.data(), values.size());
    return values;
}

std::vector<uint32_t> TiffDirectory::readLongValues(const TiffDirEntry& raw) {
    // One long is the value field itself, already swapped by readEntries. A count of 0 reads an
    // empty array.
    if (raw.count == 1) return {raw.value};
    std::vector<uint32_t> values = readValueArray<uint32_t>(raw, raw.count);
    stream_->swabArrayOfLong(values.data(), values.size());
    return values;
}

std::vector<float> TiffDirectory::readRationalValues(const TiffDirEntry& raw) {
    // Rationals never lie inline: each takes 8 bytes, numerator first.
    std::vector<uint64_t> pairs = readValueArray<uint64_t>(raw, raw.count);
    std::vector<float> values(raw.count);
    for (uint32_t i = 0; i < raw.count; ++i) {
        uint32_t parts[2];
        std::memcpy(parts, &pairs[i], 8);
        // Each half is swapped as its own 32-bit number; both halves are read as signed only for
        // SRATIONAL.
        stream_->swabArrayOfLong(parts, 2);
        values[i] = rationalToFloat(parts[0], parts[1], raw.type == kTiffSRational);
    }
    return values;
}

std::vector<float> TiffDirectory::readFloatValues(const TiffDirEntry& raw) {
    if (raw.count == 1) {
        float v;
        // A single float lies in the value field, whose bits readEntries already swapped as a
        // long.
        std::memcpy(&v, &raw.value, sizeof v); // already in host order
        return {v};
    }
    std::vector<uint32_t> bits = readValueArray<uint32_t>(raw, raw.count);
    stream_->swabArrayOfLong(bits.data(), bits.size());
    std::vector<float> values(raw.count);
    // Raw bits are copied into floats after the swap.
    if (!bits.empty()) std::memcpy(values.data(), bits.data(), 4 * bits.size());
    return values;
}

std::vector<double> TiffDirectory::readDoubleValues(const TiffDirEntry& raw) {
    // Doubles never fit the value field, so they are always read from the stream.
    std::vector<double> values = readValueArray<double>(raw, raw.count);
    stream_->swabArrayOfDouble(values.data(), values.size());
    return values;
}

// Maps each field type to the C++ type of its stored entry and keeps the count. Read errors throw,
// and loadNested drops the entry. A null result means the entry is skipped.
std::unique_ptr<TiffTagEntry> TiffDirectory::decodeEntry(const TiffDirEntry& raw) {
    const uint32_t tag = raw.tag;
    const uint32_t count = raw.count;
    switch (raw.type) {
    case kTiffByte:
        return makeEntry<unsigned char>(tag, raw.type, count, readByteValues(raw));
    case kTiffSByte:
    // SBYTE and UNDEFINED both become char but keep their own type, so they are written back as
    // they came.
    case kTiffUndefined: {
        std::vector<uint8_t> bytes = readByteValues(raw);
        return makeEntry<char>(tag, raw.type, count, std::vector<char>(bytes.begin(), bytes.end()));
    }
    case kTiffAscii: {
        // An empty ASCII entry has no terminator to drop, so it is skipped.
        if (count == 0) return nullptr;
        std::vector<uint8_t> bytes = readByteValues(raw);
        // The count stays one above the text length, which is what encodeEntry demands; zeros
        // inside the text are kept.
        return std::make_unique<TiffTagEntryT<std::string>>(
            tag, kTiffAscii, count, std::string(bytes.begin(), bytes.end() - 1)); // the last byte is the zero
    }
    case kTiffShort: {
        std::vector<uint16_t> v = readShortValues(raw);
        // Widened tags are also retyped to LONG, so they are written back as LONG.
        if (isShortOrLongTag(tag))
            return makeEntry<unsigned int>(tag, kTiffLong, count,
                                           std::vector<unsigned int>(v.begin(), v.end()));
        return makeEntry<unsigned short>(tag, kTiffShort, count, std::move(v));
    }
    case kTiffSShort: {
        std::vector<uint16_t> v = readShortValues(raw);
        std::vector<short> s(v.size());
        for (size_t i = 0; i < v.size(); ++i) s[i] = static_cast<short>(v[i]);
        // Bit patterns are reinterpreted as signed; the values themselves are not changed.
        return makeEntry<short>(tag, kTiffSShort, count, std::move(s));
    }
    case kTiffLong:
        return makeEntry<unsigned int>(tag, kTiffLong, count, readLongValues(raw));
    case kTiffSLong: {
        std::vector<uint32_t> v = readLongValues(raw);
        std::vector<int> s(v.size());
        for (size_t i = 0; i < v.size(); ++i) s[i] = static_cast<int>(v[i]);
        return makeEntry<int>(tag, kTiffSLong, count, std::move(s));
    }
    case kTiffRational:
    case kTiffSRational:
        // Rationals are stored as float, so writing them back goes through floatToRational and may
        // change the pair.
        return makeEntry<float>(tag, raw.type, count, readRationalValues(raw));
    case kTiffFloat:
        return makeEntry<float>(tag, kTiffFloat, count, readFloatValues(raw));
    case kTiffDouble:
        return makeEntry<double>(tag, kTiffDouble, count, readDoubleValues(raw));
    default:
        // Unknown field types decode to nothing and are dropped.
        return nullptr;
    }
}

// ---- writing ----

void TiffDirectory::writeAt(uint32_t position, const void* bytes, uint32_t size) {
    // Seeks, then writes. A failed seek or a short write throws.
    if (!stream_->seekTo(position) ||
        stream_->write(bytes, static_cast<int32_t>(size)) != static_cast<int32_t>(size))
        throw TiffError(kTiffErrWrite, "Could not write TIFF directory to file: " + stream_->name8());
}

// Writes value bytes at the value cursor and returns that position, swapped to file order, for use
// as the value field. With size 0 nothing is written, and the current cursor is returned.
uint32_t TiffDirectory::writeOutOfLine(const void* bytes, uint64_t size) {
    if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw TiffError(kTiffErrUsage, "Tag values too large to be written.");
    uint32_t field = valueCursor_;
    if (size > 0) {
        writeAt(valueCursor_, bytes, static_cast<uint32_t>(size));
        // The cursor moves to the stream's end, so the next out-of-line value follows whatever the
        // stream now ends with.
        valueCursor_ = stream_->seek(0, kTiffSeekEnd);
    }
    stream_->swabLong(&field);
    return field;
}

void TiffDirectory::encodeEntry(const TiffTagEntry& entry) {
    // Bytes of the value field as they lie in the file. Unused bytes of inline values stay 0.
    uint8_t field[4] = {0, 0, 0, 0}; // the value field as it lies in the file
    const uint32_t count = entry.count;
    // Takes a value that is already in file order.
    auto putField = [&](uint32_t fileOrderValue) { std::memcpy(field, &fileOrderValue, 4); };

    switch (entry.type) {
    case kTiffByte:
    case kTiffSByte:
    case kTiffUndefined: {
        std::vector<uint8_t> bytes;
        if (entry.type == kTiffByte) {
            std::vector<unsigned char> v;
            if (!valuesOf(entry, v)) throwRuleBroken(entry);
            bytes.assign(v.begin(), v.end());
        } else {
            std::vector<char> v;
            if (!valuesOf(entry, v)) throwRuleBroken(entry);
            bytes.assign(v.begin(), v.end());
        }
        // Up to 4 bytes go inline; longer data are written out of line.
        if (count <= 4)
            std::copy(bytes.begin(), bytes.end(), field);
        else
            putField(writeOutOfLine(bytes.data(), bytes.size()));
        break;
    }
    case kTiffAscii: {
        const auto* text = dynamic_cast<const TiffTagEntryT<std::string>*>(&entry);
        // The text plus its terminating zero must equal the count; for example, "abc" needs count
        // 4 and then fits inline.
        if (!text || static_cast<uint64_t>(text->value.size()) + 1 != count) throwRuleBroken(entry);
        std::vector<uint8_t> bytes(text->value.begin(), text->value.end());
        bytes.push_back(0);
        if (count <= 4)
            std::copy(bytes.begin(), bytes.end(), field);
        else
            putField(writeOutOfLine(bytes.data(), bytes.size()));
        break;
    }
    case kTiffShort:
    case kTiffSShort: {
        std::vector<uint16_t> v;
        if (entry.type == kTiffShort) {
            std::vector<unsigned short> u;
            if (!valuesOf(entry, u)) throwRuleBroken(entry);
            v.assign(u.begin(), u.end());
        } else {
            std::vector<short> s;
            if (!valuesOf(entry, s)) throwRuleBroken(entry);
            for (short x : s) v.push_back(static_cast<uint16_t>(x));
        }
        // Swapped before placing, so both the inline and the out-of-line bytes are in file order.
        stream_->swabArrayOfShort(v.data(), v.size());
        if (count <= 2)
            std::copy_n(reinterpret_cast<const uint8_t*>(v.data()), 2 * v.size(), field);
        else
            putField(writeOutOfLine(v.data(), 2ull * v.size()));
        break;
    }
    case kTiffLong:
    case kTiffSLong: {
        std::vector<uint32_t> v;
        if (entry.type == kTiffLong) {
            std::vector<unsigned int> u;
            if (!valuesOf(entry, u)) throwRuleBroken(entry);
            v.assign(u.begin(), u.end());
        } else {
            std::vector<int> s;
            if (!valuesOf(entry, s)) throwRuleBroken(entry);
            for (int x : s) v.push_back(static_cast<uint32_t>(x));
        }
        stream_->swabArrayOfLong(v.data(), v.size());
        // Only a single long fits the value field.
        if (count <= 1)
            std::copy_n(reinterpret_cast<const uint8_t*>(v.data()), 4 * v.size(), field);
        else
            putField(writeOutOfLine(v.data(), 4ull * v.size()));
        break;
    }
    case kTiffRational:
    case kTiffSRational: {
        std::vector<float> v;
        if (!valuesOf(entry, v)) throwRuleBroken(entry);
        std::vector<uint32_t> pairs;
        pairs.reserve(2 * v.size());
        for (const float x : v) {
            uint32_t numerator = 0, denominator = 1;
            if (entry.type == kTiffSRational) {
                // The fraction is found for the magnitude, then the numerator is negated in 32-bit
                // two's complement, so the pair reads back as signed.
                floatToRational(x < 0 ? -x : x, kTiffRationalTolerance, numerator, denominator);
                if (x < 0) numerator = static_cast<uint32_t>(-static_cast<int64_t>(numerator));
            } else {
                floatToRational(x, kTiffRationalTolerance, numerator, denominator);
            }
            pairs.push_back(numerator);
            pairs.push_back(denominator);
        }
        stream_->swabArrayOfLong(pairs.data(), pairs.size());
        // Rationals take 8 bytes each and always go out of line.
        putField(writeOutOfLine(pairs.data(), 4ull * pairs.size()));
        break;
    }
    case kTiffFloat: {
        std::vector<float> v;
        if (!valuesOf(entry, v)) throwRuleBroken(entry);
        std::vector<uint32_t> bits(v.size());
        if (!v.empty()) std::memcpy(bits.data(), v.data(), 4 * v.size());
        stream_->swabArrayOfLong(bits.data(), bits.size());
        if (count <= 1)
            std::copy_n(reinterpret_cast<const uint8_t*>(bits.data()), 4 * bits.size(), field);
        else
            putField(writeOutOfLine(bits.data(), 4ull * bits.size()));
        break;
    }
    case kTiffDouble: {
        std::vector<double> v;
        if (!valuesOf(entry, v)) throwRuleBroken(entry);
        stream_->swabArrayOfDouble(v.data(), v.size());
        // Doubles always go out of line.
        putField(writeOutOfLine(v.data(), 8ull * v.size()));
        break;
    }
    default:
        break; // an unknown type keeps a zero value field
    }

    // The tag is cut to the 16 bits of the file format.
    uint16_t tag = static_cast<uint16_t>(entry.tag);
    uint16_t type = entry.type;
    uint32_t n = count;
    stream_->swabShort(&tag);
    stream_->swabShort(&type);
    stream_->swabLong(&n);
    uint8_t bytes[12];
    std::memcpy(bytes, &tag, 2);
    std::memcpy(bytes + 2, &type, 2);
    std::memcpy(bytes + 4, &n, 4);
    std::memcpy(bytes + 8, field, 4);
    // Entries are laid down one after another in the order in which entries_ iterates.
    writeAt(entryCursor_, bytes, 12);
    entryCursor_ += 12;
}

// Appends the directory at the stream's end: the 2-byte count, 12 bytes per entry and the 4-byte
// next link, followed by the out-of-line values. For example, 3 entries at position 1000 take
// 1002–1037, the link sits at 1038, and values start at 1042.
void TiffDirectory::write() {
    if (!stream_) throw TiffError(kTiffErrUsage, "A directory without a stream cannot be written.");
    // An empty directory is not written. Its offset becomes 0, so a parent that links it writes 0.
    if (entries_.empty()) {
        offset_ = 0;
        return;
    }
    // The count field is 16-bit.
    if (entries_.size() > 0xFFFF) throw TiffError(kTiffErrUsage, "Too many entries to write.");
    const uint16_t n = static_cast<uint16_t>(entries_.size());
    const uint32_t p = stream_->seek(0, kTiffSeekEnd);
    if (p == kTiffBadPosition)
        throw TiffError(kTiffErrWrite, "Could not write TIFF directory to file: " + stream_->name8());
    offset_ = p;
    entryCursor_ = p;
    valueCursor_ = p + 12u * n + 6;

    uint16_t count = n;
    stream_->swabShort(&count);
    writeAt(entryCursor_, &count, 2);
    entryCursor_ += 2;

    // Sub-directory entries get their children's offsets before encoding. This needs the children
    // to be written first, as writeTree does; otherwise the offsets are the children's old ones,
    // or 0.
    for (auto& [tag, entry] : entries_) {
        const auto kids = children_.find(tag);
        if (kids != children_.end() && !kids->second.empty()) {
            if (auto* single = dynamic_cast<TiffTagEntryT<unsigned int>*>(entry.get())) {
                single->value = kids->second[0]->offset_;
            } else if (auto* list = dynamic_cast<TiffTagEntryT<std::vector<unsigned int>>*>(entry.get())) {
                // Only as many values as both the list and the children provide are patched.
                for (size_t k = 0; k < list->value.size() && k < kids->second.size(); ++k)
                    list->value[k] = kids->second[k]->offset_;
            }
        }
        encodeEntry(*entry);
    }

    const uint32_t link = p + 12u * n + 2;
    // Only top-level directories are chained. The previous link position gets this directory's
    // offset, and this directory's own link becomes the place for the next one.
    if (parentTag_ == 0) {
        uint32_t self = p;
        stream_->swabLong(&self);
        writeAt(stream_->linkPosition, &self, 4);
        stream_->linkPosition = link;
    }
    const uint32_t zero = 0;
    // The link is 0 for now; a later top-level write overwrites it through linkPosition.
    writeAt(link, &zero, 4);
}

// Children are written before their parent, at every depth, so write can patch their offsets into
// the parent's entries.
void TiffDirectory::writeTree() {
    for (auto& [tag, list] : children_)
        for (auto& child : list) child->writeTree();
    write();
}

// ---- chopping ----

void TiffDirectory::chopSingleStrip() {
    // Cuts one uncompressed strip or tile into pieces of whole rows of about 8 KiB each and
    // rewrites the offsets, byte counts and RowsPerStrip to describe them.
    const bool tiled = isTiled();
    const uint32_t offsetsTag = tiled ? kTiffTagTileOffsets : kTiffTagStripOffsets;
    const uint32_t countsTag = tiled ? kTiffTagTileByteCounts : kTiffTagStripByteCounts;
    // Bytes of one row; for tiles this includes the tile depth.
    const uint32_t rowSize = tiled ? vTileSize(1) : vStripSize(1);
    if (!findTag(offsetsTag)) throwTagNotFound(offsetsTag);
    if (!findTag(countsTag)) throwTagNotFound(countsTag);
    // SHORT forms are widened to LONG, so the rewritten tags are always LONG.
    const std::vector<uint32_t> offsets = offsetList(findTag(offsetsTag), offsetsTag);
    const std::vector<uint32_t> counts = offsetList(findTag(countsTag), countsTag);
    if (offsets.empty() || counts.empty()) return;
    const uint32_t total = counts[0];
    uint32_t position = offsets[0];
    // A row size of 0 cannot be divided into rows, an empty strip has nothing to divide, and a strip
    // that does not lie inside the structure cannot be read in any pieces: all are left as they are.
    if (rowSize == 0 || total == 0) return;
    // Computed in 64 bits, so position + total cannot wrap.
    if (!stream_ || static_cast<uint64_t>(position) + total > stream_->readableSize()) return;

    uint32_t rowsPerChunk, chunkSize;
    // A 100-byte row gives 81 rows and 8100 bytes per chunk; a 10000-byte row gives one row per
    // chunk.
    if (rowSize <= kChopChunkBytes) {
        rowsPerChunk = kChopChunkBytes / rowSize;
        chunkSize = rowsPerChunk * rowSize;
    } else {
        rowsPerChunk = 1;
        chunkSize = rowSize;
    }
    // When one chunk already holds all the strip's rows, cutting gains nothing.
    if (rowsPerChunk >= rowsPerStrip()) return;

    // Example: 20000 bytes in chunks of 8100 give 3 pieces of 8100, 8100 and 3800 bytes.
    const uint32_t chunks = ceilDiv(total, chunkSize);
    std::vector<unsigned int> starts(chunks), sizes(chunks);
    uint32_t left = total;
    for (uint32_t i = 0; i < chunks; ++i) {
        starts[i] = position;
        sizes[i] = std::min(chunkSize, left);
        position += sizes[i];
        left -= sizes[i];
    }
    // A single piece is stored as a scalar, to keep the count-1 rule of valuesOf.
    if (chunks == 1) {
        addTag(TiffTagEntryT<unsigned int>(offsetsTag, kTiffLong, 1, starts[0]));
        addTag(TiffTagEntryT<unsigned int>(countsTag, kTiffLong, 1, sizes[0]));
    } else {
        addTag(TiffTagEntryT<std::vector<unsigned int>>(offsetsTag, kTiffLong, chunks, std::move(starts)));
        addTag(TiffTagEntryT<std::vector<unsigned int>>(countsTag, kTiffLong, chunks, std::move(sizes)));
    }
    // An own LONG scalar is changed in place; otherwise, for a default or another shape, a new
    // entry replaces it.
    if (auto* rows = dynamic_cast<TiffTagEntryT<unsigned int>*>(findTag(kTiffTagRowsPerStrip)))
        rows->value = rowsPerChunk;
    else
        addTag(TiffTagEntryT<unsigned int>(kTiffTagRowsPerStrip, kTiffLong, 1, rowsPerChunk));
}

// ---- text dump ----

std::ostream& TiffDirectory::print(std::ostream& out, bool recursive) const {
    // Prints the header, then every entry on its own line.
    out << "Dir Index:" << index_ << " Tag Num:" << parentTag_ << " Offset:" << offset_
        << " Next:" << nextOffset_ << std::endl;
    out << "Num of Dir Entries:" << entries_.size() << std::endl;
    for (const auto& [tag, entry] : entries_) entry->print(out) << std::endl;
    std::cout << std::endl;
    // Children follow their parent, depth-first, only when asked.
    if (recursive)
        for (const auto& [tag, list] : children_)
            for (const auto& child : list) child->print(out, recursive);
    return out;
}

// ---- getters ----

namespace {

// Returns a reference into the stored entry, so callers can change the value through a const
// directory. It stays valid until the tag is replaced. An absent tag, or one stored as another C++
// type, raises; no default is consulted.
template <typename T> T& ownValue(const TiffDirectory& dir, uint32_t tag) {
    auto* entry = dynamic_cast<TiffTagEntryT<T>*>(dir.findTag(tag));
    if (!entry) throwTagNotFound(tag);
    return entry->value;
}

// Returns a copy and falls back to the defaults table; it raises when neither holds a value of
// type T.
template <typename T> T defaultedValue(const TiffDirectory& dir, uint32_t tag) {
    const auto* entry = dynamic_cast<const TiffTagEntryT<T>*>(dir.findTagOrDefault(tag));
    if (!entry) throwTagNotFound(tag);
    return entry->value;
}

} // namespace

// Getters returning references use ownValue and raise when the directory lacks the tag; those
// returning copies fall back to the defaults.
uint32_t& TiffDirectory::newSubfileType() const {
    return ownValue<unsigned int>(*this, kTiffTagNewSubfileType);
}
uint32_t& TiffDirectory::imageWidth() const {
    return ownValue<unsigned int>(*this, kTiffTagImageWidth);
}
uint32_t& TiffDirectory::imageLength() const {
    return ownValue<unsigned int>(*this, kTiffTagImageLength);
}

std::vector<uint16_t> TiffDirectory::bitsPerSample() const {
    // Accepts a list or a single value of the directory's own entry.
    const TiffTagEntry* entry = findTag(kTiffTagBitsPerSample);
    if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>>*>(entry))
        return list->value;
    if (const auto* single = dynamic_cast<const TiffTagEntryT<unsigned short>*>(entry))
        return {single->value};
    throwTagNotFound(kTiffTagBitsPerSample);
}

uint16_t TiffDirectory::compression() const {
    return defaultedValue<unsigned short>(*this, kTiffTagCompression);
}
uint16_t& TiffDirectory::photometric() const {
    return ownValue<unsigned short>(*this, kTiffTagPhotometric);
}
uint16_t TiffDirectory::fillOrder() const {
    return defaultedValue<unsigned short>(*this, kTiffTagFillOrder);
}
std::vector<uint32_t> TiffDirectory::stripOffsets() const {
    return offsetList(findTag(kTiffTagStripOffsets), kTiffTagStripOffsets);
}
uint16_t TiffDirectory::samplesPerPixel() const {
    return defaultedValue<unsigned short>(*this, kTiffTagSamplesPerPixel);
}
// A SHORT RowsPerStrip in the file was widened to LONG at decode, so this cast finds it.
uint32_t TiffDirectory::rowsPerStrip() const {
    return defaultedValue<unsigned int>(*this, kTiffTagRowsPerStrip);
}
std::vector<uint32_t> TiffDirectory::stripByteCounts() const {
    return offsetList(findTag(kTiffTagStripByteCounts), kTiffTagStripByteCounts);
}
float& TiffDirectory::xResolution() const {
    return ownValue<float>(*this, kTiffTagXResolution);
}
float& TiffDirectory::yResolution() const {
    return ownValue<float>(*this, kTiffTagYResolution);
}

uint16_t TiffDirectory::planarConfig() const {
    // Accepts a stored int as well as an unsigned short.
    const TiffTagEntry* entry = findTagOrDefault(kTiffTagPlanarConfig);
    if (const auto* s = dynamic_cast<const TiffTagEntryT<unsigned short>*>(entry)) return s->value;
    if (const auto* i = dynamic_cast<const TiffTagEntryT<int>*>(entry))
        return static_cast<uint16_t>(i->value);
    throwTagNotFound(kTiffTagPlanarConfig);
}

uint16_t& TiffDirectory::resolutionUnit() const {
    return ownValue<unsigned short>(*this, kTiffTagResolutionUnit);
}
uint32_t& TiffDirectory::tileWidth() const {
    return ownValue<unsigned int>(*this, kTiffTagTileWidth);
}
uint32_t& TiffDirectory::tileLength() const {
    return ownValue<unsigned int>(*this, kTiffTagTileLength);
}
std::vector<uint32_t> TiffDirectory::tileOffsets() const {
    return offsetList(findTag(kTiffTagTileOffsets), kTiffTagTileOffsets);
}
std::vector<uint32_t> TiffDirectory::tileByteCounts() const {
    return offsetList(findTag(kTiffTagTileByteCounts), kTiffTagTileByteCounts);
}
// Must be stored as a list; a count-1 entry is a scalar and raises.
std::vector<uint16_t>& TiffDirectory::yCbCrSubsampling() const {
    return ownValue<std::vector<unsigned short>>(*this, kTiffTagYCbCrSubsampling);
}
std::vector<float>& TiffDirectory::referenceBlackWhite() const {
    return ownValue<std::vector<float>>(*this, kTiffTagReferenceBlackWhite);
}
uint32_t TiffDirectory::imageDepth() const {
    return defaultedValue<unsigned int>(*this, kTiffTagImageDepth);
}
uint32_t TiffDirectory::tileDepth() const {
    return defaultedValue<unsigned int>(*this, kTiffTagTileDepth);
}

// ---- layout ----

uint32_t TiffDirectory::scanlineSize() const {
    if (isTiled()) throw TiffError(kTiffErrUsage, "No scanline size for tile image");
    // Only the first BitsPerSample value is used.
    const std::vector<uint16_t> bits = bitsPerSample();
    const uint32_t b = bits.empty() ? 0 : bits[0];
    const uint32_t width = imageWidth();
    // Example: width 10, 12 bits and 3 samples give (360 + 7) / 8 = 45 bytes when samples are
    // interleaved, and (120 + 7) / 8 = 15 per plane otherwise.
    if (planarConfig() == 1) return (width * b * samplesPerPixel() + 7) / 8;
    return (width * b + 7) / 8;
}

uint32_t TiffDirectory::tileRowSize() const {
    if (!isTiled()) throw TiffError(kTiffErrUsage, "No tile row size for strip image");
    // A zero tile dimension gives 0, which makes chopSingleStrip leave the tile alone.
    if (tileLength() == 0 || tileWidth() == 0) return 0;
    const std::vector<uint16_t> bits = bitsPerSample();
    const uint32_t b = bits.empty() ? 0 : bits[0];
    const uint32_t width = tileWidth();
    if (planarConfig() == 1) return (width * b * samplesPerPixel() + 7) / 8;
    return (width * b + 7) / 8;
}

uint32_t TiffDirectory::vStripSize(uint32_t rows) const {
    if (isTiled()) throw TiffError(kTiffErrUsage, "No vStripsize for tile image");
    // The whole-image sentinel stands for all rows of the image.
    if (rows == kTiffWholeImage) rows = imageLength();
    return rows * scanlineSize();
}

uint32_t TiffDirectory::vTileSize(uint32_t rows) const {
    if (!isTiled()) throw TiffError(kTiffErrUsage, "vTileSize for strip image");
    return rows * tileRowSize() * tileDepth();
}

uint32_t TiffDirectory::numberOfStrips() const {
    if (isTiled()) throw TiffError(kTiffErrUsage, "No number of strips for tile image");
    const uint32_t rows = rowsPerStrip();
    // A RowsPerStrip of 0 raises instead of dividing by 0.
    if (rows == 0) throw TiffError(kTiffErrUsage, "RowsPerStrip of 0 describes no strips");
    uint32_t strips;
    // A whole-image strip counts as 1, or 0 for an image with no rows; for example, 100 rows at 30
    // per strip give 4.
    if (rows == kTiffWholeImage)
        strips = imageLength() != 0 ? 1 : 0;
    else
        strips = ceilDiv(imageLength(), rows); // no wrap for lengths near 2^32
    // With separate planes, each sample has its own strips.
    if (planarConfig() == 2) strips *= samplesPerPixel();
    return strips;
}

uint32_t TiffDirectory::numberOfTiles() const {
    if (!isTiled()) throw TiffError(kTiffErrUsage, "No number of tiles for strip image");
    const uint32_t tw = tileWidth(), tl = tileLength(), td = tileDepth();
    // A zero tile dimension means no tiles, avoiding a division by 0.
    if (tw == 0 || tl == 0 || td == 0) return 0;
    // Example: a 100 × 50 image with 16 × 16 tiles of depth 1 gives 1 × 4 × 7 = 28 tiles.
    uint32_t tiles = ceilDiv(imageDepth(), td) * ceilDiv(imageLength(), tl) * ceilDiv(imageWidth(), tw);
    if (planarConfig() == 2) tiles *= samplesPerPixel();
    return tiles;
}
