// Helpers of the TIFF library tests: hand-made structures in either byte order, structures written
// by the library into memory, and a text form of a whole directory tree for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/tiff/TiffIO.h"
#include "imageio/tiff/TiffImageFile.h"

namespace tifftest {

using Bytes = std::vector<uint8_t>;

// Builds a structure byte by byte in one byte order.
struct Builder {
    explicit Builder(bool bigEndian) : big(bigEndian) {}

    void put(uint64_t v, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = big ? 8 * (size - 1 - i) : 8 * i;
            bytes.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    void u16(uint32_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void raw(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // Mark, 42, first-directory offset.
    void header(uint32_t firstOffset) {
        bytes.push_back(big ? 'M' : 'I');
        bytes.push_back(big ? 'M' : 'I');
        u16(42);
        u32(firstOffset);
    }
    // A raw entry whose value field is a number (an offset or one LONG).
    void entry(uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    }
    // A raw entry whose value field holds the given bytes as they lie in the file.
    void entryBytes(uint32_t tag, uint32_t type, uint32_t count, const Bytes& field) {
        u16(tag);
        u16(type);
        u32(count);
        for (size_t i = 0; i < 4; ++i) bytes.push_back(i < field.size() ? field[i] : 0);
    }
    // Overwrites a 32-bit number at a position (for links filled in later).
    void patch32(size_t at, uint32_t v) {
        Builder b(big);
        b.u32(v);
        std::memcpy(bytes.data() + at, b.bytes.data(), 4);
    }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }

    bool big;
    Bytes bytes;
};

// Forwards to a stream's own I/O and counts the bytes read through it and the calls that reach it (each
// a system call for a file: reads, seeks, size queries), so that a test can hold a reading to the work
// it does. The stream owns it, and it owns the I/O it wraps.
class CountingIO : public TiffHandleIO {
public:
    explicit CountingIO(TiffHandleIO* inner) : inner_(inner) {}
    ~CountingIO() override { delete inner_; }
    int32_t read(void* buffer, int32_t count) override {
        ++calls;
        const int32_t n = inner_->read(buffer, count);
        if (n > 0) bytesRead += static_cast<uint64_t>(n);
        return n;
    }
    int32_t write(const void* buffer, int32_t count) override { return inner_->write(buffer, count); }
    uint32_t seek(int32_t offset, int origin) override {
        ++calls;
        return inner_->seek(offset, origin);
    }
    uint32_t size() override {
        ++calls;
        return inner_->size();
    }
    void close() override { inner_->close(); }
    uint64_t readableSize() override {
        ++calls;
        return inner_->readableSize();
    }

    uint64_t bytesRead = 0;
    uint64_t calls = 0;

private:
    TiffHandleIO* inner_;
};

// Puts a CountingIO under the open structure's stream; from then on its reads are counted.
inline CountingIO* countReads(TiffImageFile& file) {
    auto* counting = new CountingIO(file.stream()->io);
    file.stream()->io = counting;
    return counting;
}

// Opens the bytes as a memory structure.
inline void openBytes(TiffImageFile& file, const Bytes& bytes, const char* mode = "r") {
    file.openMemory(bytes.data(), static_cast<int32_t>(bytes.size()), mode);
}

// What the library writes in "w" (or "wb") mode over a memory block after `fill` built the structure.
inline Bytes writeStructure(const std::function<void(TiffImageFile&)>& fill, bool bigEndian,
                            size_t capacity = 1 << 16) {
    Bytes buffer(capacity);
    TiffImageFile file;
    file.openMemory(buffer.data(), static_cast<int32_t>(buffer.size()), bigEndian ? "wb" : "w");
    fill(file);
    uint32_t size = 0;
    file.close(&size);
    buffer.resize(size);
    return buffer;
}

// Every entry of a directory and, recursively, of its children, without offsets (which move when a
// structure is written again).
inline void describeTree(const TiffDirectory& dir, std::ostream& out, const std::string& indent = "") {
    for (const auto& [tag, entry] : dir.entries()) {
        out << indent;
        if (dir.subDirectory(tag, 0) != nullptr)
            out << "{" << tag << "," << entry->type << "," << entry->count << ",children}";
        else
            entry->print(out);
        out << "\n";
    }
    for (const uint32_t tag : dir.childTags()) {
        std::vector<TiffDirectory*> children;
        dir.subDirectories(tag, children);
        for (const TiffDirectory* child : children) {
            out << indent << "child " << tag << "#" << child->index() << ":\n";
            describeTree(*child, out, indent + "  ");
        }
    }
}

inline std::string describeFile(const TiffImageFile& file) {
    std::ostringstream out;
    for (uint16_t i = 0; i < file.directoryCount(); ++i) {
        out << "main " << i << ":\n";
        describeTree(*file.directory(i), out, "  ");
    }
    return out.str();
}

inline std::string printed(const TiffTagEntry* entry) {
    if (!entry) return "(none)";
    std::ostringstream out;
    entry->print(out);
    return out.str();
}

// Runs the call and returns the TiffError it raised; a call that raises nothing records a failure.
inline TiffError raised(const std::function<void()>& call) {
    try {
        call();
    } catch (const TiffError& e) {
        return e;
    }
    ADD_FAILURE() << "no TiffError was raised";
    return TiffError(0, "");
}

} // namespace tifftest
