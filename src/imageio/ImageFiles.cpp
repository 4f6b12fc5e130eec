// Loading an image file: the kind by extension, the access checks, the kind readers, the content
// signature and the file's times.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/MemFile.h"
#include "imageio/ImageIO.h"

namespace fs = std::filesystem;

namespace {

// One extension, lower case and without its dot, and the kind it maps to; imageFileKind takes the
// first entry that matches.
struct KindExtension {
    const char* extension;
    int32_t kind;
};
// Several extensions share a kind, but imageFileTypeExtension maps each kind back to only one of
// them, so "jpeg" and "jpe" come back as "jpg".
constexpr KindExtension kKindExtensions[] = {
    {"bmp", kFileKindBmp},  {"jpg", kFileKindJpeg},  {"jpe", kFileKindJpeg}, {"jpeg", kFileKindJpeg},
    {"tif", kFileKindTiff}, {"tiff", kFileKindTiff}, {"png", kFileKindPng},
};

// Only `text` is folded (ASCII A to Z), so `lower` must already be lower case. True only when both
// end together: "JPeG" matches "jpeg", but "jpe" against "jpeg" fails at the end because `lower`
// still holds 'g'.
bool equalsIgnoringCase(const char* text, const char* lower) {
    for (; *text && *lower; ++text, ++lower) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *lower) return false;
    }
    return *text == 0 && *lower == 0;
}

// Seconds from 1 January 1601 to 1 January 1970, and the 100-nanosecond ticks of a second.
constexpr int64_t kEpochDifferenceSeconds = 11644473600;
constexpr uint64_t kTicksPerSecond = 10000000;

// Example: 0 seconds and 500 nanoseconds give 11644473600 × 10000000 + 5 = 116444736000000005
// ticks; nanoseconds below 100 are lost to the integer division.
uint64_t fileTimeTicks(int64_t seconds, uint32_t nanoseconds) {
    if (seconds < -kEpochDifferenceSeconds) return 0; // before 1601: no such time on the other side
    return static_cast<uint64_t>(seconds + kEpochDifferenceSeconds) * kTicksPerSecond + nanoseconds / 100;
}

// Shared body of loadFile and readFileInfo. The status is reset first and is also the return
// value, so each early exit leaves the image released with the same code in both.
ImageFileStatus readImageFile(ImageIO& image, ImageFileStatus& status, const fs::path& path, bool reduce,
                              bool readPixels) {
    image.release();
    status = ImageFileStatus{};
    // Existence is tested before readability, so an absent file is never reported as unreadable.
    if (path.empty() || ::access(path.c_str(), F_OK) != 0) {
        status.code = kImageFileMissing;
        return status;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        status.code = kImageFileUnreadable;
        return status;
    }
    // The kind comes from the extension alone, so a file is handed to the reader its name points
    // at, whatever its bytes hold.
    switch (imageFileKind(path)) {
    case kFileKindBmp:
        image.readBmp(status, path, readPixels);
        break;
    case kFileKindJpeg:
        image.readJpeg(status, path, reduce, readPixels);
        break;
    case kFileKindTiff:
        image.readTiff(status, path, readPixels);
        break;
    case kFileKindPng:
        image.readPng(status, path, readPixels);
        break;
    default:
        status.code = kImageFileUnknownKind;
        break;
    }
    // The signature is refreshed whenever pixels were asked for, even after a failed read.
    if (readPixels) image.updateSignature();
    // Times only on success: the release at the start cleared fileTimesValid, and a failed read
    // leaves it cleared.
    if (status.code == kImageFileOk) image.readFileTimes(path);
    return status;
}

} // namespace

// The dot test runs over the whole native path, directory names included, so only a path with no
// dot anywhere is kFileKindNone. Any other path whose extension is not in the table is
// kFileKindOther. Example: "photo.JPEG" matches "jpeg" and gives kFileKindJpeg.
int32_t imageFileKind(const fs::path& path) {
    if (path.native().find('.') == std::string::npos) return kFileKindNone;
    const char* extension = FileExtension(path);
    for (const KindExtension& k : kKindExtensions)
        if (equalsIgnoringCase(extension, k.extension)) return k.kind;
    return kFileKindOther;
}

const char* imageFileTypeExtension(int32_t kind) {
    switch (kind) {
    case kFileKindBmp:
        return "bmp";
    case kFileKindJpeg:
        return "jpg";
    case kFileKindTiff:
        return "tif";
    case kFileKindPng:
        return "png";
    default:
        return "";
    }
}

// Any code not listed, kCauseNone included, falls through to "damaged".
const char* imageFileCauseText(int64_t detail) {
    switch (detail) {
    case kCauseDamaged:
        return "damaged";
    case kCauseTooLarge:
        return "more pixels than the readers take";
    case kCauseOutOfMemory:
        return "not enough memory";
    case kCauseShortData:
        return "damaged: less data than the picture needs";
    case kCauseTooManyPasses:
        return "more passes over its blocks than an encoder's script makes";
    case kCauseUnsupported:
        return "a layout of samples no reader here takes";
    case kCauseLayered:
        return "a layered TIFF document";
    case kCauseReadError:
        return "the file could not be read";
    case kCauseStopped:
        return "stopped";
    case kCauseHugeTiles:
        return "damaged: tiles far larger than the picture";
    case kCauseCutShort:
        return "damaged: cut short";
    case kLayoutCompressed:
        return "a TIFF compressed other than by PackBits";
    case kLayoutTiled:
        return "a tiled TIFF";
    case kLayoutYCbCr:
        return "a YCbCr TIFF";
    case kLayoutPalette:
        return "a palette TIFF";
    case kLayoutFewBits:
        return "samples of fewer than 8 bits";
    case kLayoutSeparateGrey:
        return "a grey TIFF in separate planes";
    case kLayoutCmyk:
        return "CMYK samples";
    case kLayoutRunLength:
        return "a run-length coded BMP";
    case kLayoutBitfields16:
        return "a 16-bit BMP";
    case kLayoutOs2:
        return "an OS/2 BMP";
    case kLayoutArithmetic:
        return "an arithmetic-coded JPEG";
    case kLayoutOtherTiff:
        return "a TIFF of another colour form";
    case kLayoutBitfields32:
        return "a 32-bit BMP of other colour masks";
    default:
        return "damaged";
    }
}

// Loops because pread may return fewer bytes than asked for, and EINTR retries the same read.
// Example: 100 bytes at offset 900 of a file now 950 bytes long: the first read gives 50, the
// second gives 0, so the result is kCauseCutShort.
int64_t readImageFileBytes(const ImageFileSource& source, int64_t offset, void* to, int64_t count) {
    auto* p = static_cast<char*>(to);
    while (count > 0) {
        const ssize_t n = ::pread(source.fd, p, static_cast<size_t>(count), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kCauseReadError;
        if (n == 0) return kCauseCutShort;
        p += n;
        offset += n;
        count -= n;
    }
    return kCauseNone;
}

// On any failure fd stays -1 and ok() is false; a descriptor whose fstat fails is closed here, so
// it does not stay open.
OpenedImageFile::OpenedImageFile(const std::filesystem::path& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    struct stat info {};
    if (fd < 0) return;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return;
    }
    source_.fd = fd;
    // The size is taken once, here, and readers bound their reads by it.
    source_.size = info.st_size;
}

OpenedImageFile::~OpenedImageFile() {
    if (source_.fd >= 0) ::close(source_.fd);
}

ImageFileStatus ImageIO::loadFile(ImageFileStatus& status, const fs::path& path, bool reduce) {
    return readImageFile(*this, status, path, reduce, true);
}

// Header reads never reduce, so `reduce` is fixed to false.
ImageFileStatus ImageIO::readFileInfo(ImageFileStatus& status, const fs::path& path) {
    return readImageFile(*this, status, path, false, false);
}

void ImageIO::readPng(ImageFileStatus& status, const fs::path& path, bool readPixels) {
    (void)path;
    (void)readPixels;
    // No PNG decoder: saying "loaded" for an image without pixels would let the caller go on with
    // nothing, so the kind counts as one no reader knows.
    release();
    status = ImageFileStatus{kImageFileUnknownKind, 0};
}

void ImageIO::readFileTimes(const fs::path& path) {
    // The creation time is the birth time where the file system keeps one, else the last status
    // change, the nearest this platform has.
    int64_t created, accessed, written;
    uint32_t createdNs, accessedNs, writtenNs;
    struct statx sx;
    // statx asks for the birth time, and the returned mask says whether the file system filled it.
    // When statx itself fails, plain stat is used and the status-change time stands in for
    // creation.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        const struct statx_timestamp& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
        created = birth.tv_sec;
        createdNs = birth.tv_nsec;
        accessed = sx.stx_atime.tv_sec;
        accessedNs = sx.stx_atime.tv_nsec;
        written = sx.stx_mtime.tv_sec;
        writtenNs = sx.stx_mtime.tv_nsec;
    } else {
        struct stat st;
        // When both calls fail, the stored times and fileTimesValid keep their values.
        if (::stat(path.c_str(), &st) != 0) return;
        created = st.st_ctim.tv_sec;
        createdNs = static_cast<uint32_t>(st.st_ctim.tv_nsec);
        accessed = st.st_atim.tv_sec;
        accessedNs = static_cast<uint32_t>(st.st_atim.tv_nsec);
        written = st.st_mtim.tv_sec;
        writtenNs = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    }
    creationTime = fileTimeTicks(created, createdNs);
    lastAccessTime = fileTimeTicks(accessed, accessedNs);
    lastWriteTime = fileTimeTicks(written, writtenNs);
    fileTimesValid = true;
}
