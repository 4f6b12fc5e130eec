// A TIFF structure in memory, opened for reading for the length of one scope. A TiffImageFile frees its
// directories only in close(), so this closes it on every way out, exceptions included.
#pragma once

#include <cstdint>
#include <limits>

#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffImageFile.h"

class MemoryTiffReader {
public:
    MemoryTiffReader() = default;
    ~MemoryTiffReader() { close(); }
    MemoryTiffReader(const MemoryTiffReader&) = delete;
    MemoryTiffReader& operator=(const MemoryTiffReader&) = delete;

    // Opens the caller's bytes (which must outlive the reader); TiffError as TiffImageFile::openMemory
    // raises it, and 4001 for a block beyond the 32-bit sizes of classic TIFF.
    void open(const void* data, uint64_t size) {
        if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            throw TiffError(kTiffErrOpen, "Memory block too large for a TIFF structure");
        file_.openMemory(data, static_cast<int32_t>(size), "r");
    }
    // The main directory of that index, or null.
    TiffDirectory* directory(uint16_t index) const { return file_.directory(index); }
    // Destroys the directories. Reading never writes, so closing cannot fail in a way that matters.
    void close() noexcept {
        try {
            file_.close();
        } catch (...) {
        }
    }

private:
    TiffImageFile file_;
};
