// An open picture file as a caller hands it to the image-file readers: its descriptor, which the readers
// read at offsets of their own (pread) and never close, and the size the file had when the caller
// opened and checked it. The readers read no further than that size, so a file that grows under them
// changes nothing; a read that ends before it means the file was cut short under them, and the picture
// is refused (kCauseCutShort) instead of being decoded from whatever the rest became.
#pragma once

#include <cstdint>
#include <filesystem>

struct ImageFileSource {
    int fd = -1;
    int64_t size = 0; // as fstat gave it when the file was opened
};

// Exactly `count` bytes at `offset`, which must lie within the size: kCauseNone, kCauseCutShort when the
// file ends first, or kCauseReadError when the system fails the read.
int64_t readImageFileBytes(const ImageFileSource& source, int64_t offset, void* to, int64_t count);

// The path-taking readers' file: opened for reading (blocking, as their callers always had it) and
// closed with this object. ok() is false when it cannot be opened or its size cannot be had.
class OpenedImageFile {
public:
    explicit OpenedImageFile(const std::filesystem::path& path);
    ~OpenedImageFile();
    OpenedImageFile(const OpenedImageFile&) = delete;
    OpenedImageFile& operator=(const OpenedImageFile&) = delete;
    bool ok() const { return source_.fd >= 0; }
    const ImageFileSource& source() const { return source_; }

private:
    ImageFileSource source_;
};
