#include "core/MemFile.h"

#include "core/Allocator.h"
#include "core/Checksum.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void* StandardAllocator::allocate(int64_t bytes, uint32_t tag) {
    return Malloc(bytes, tag);
}

void StandardAllocator::free(void* p) {
    Free(p);
}

namespace {

// A union member is never destroyed implicitly: the allocator stays usable until the process ends.
union StandardAllocatorHolder {
    StandardAllocator object;
    constexpr StandardAllocatorHolder() : object() {}
    ~StandardAllocatorHolder() {}
};
constinit StandardAllocatorHolder gStandardAllocator;

constexpr int64_t kMaxSize = std::numeric_limits<int64_t>::max();

// The capacity after growing from c by 2c + 16 steps until it holds n. Should the next step overflow,
// the request itself is the capacity.
int64_t grownCapacity(int64_t c, int64_t n) {
    while (c < n) {
        if (c > (kMaxSize - 16) / 2) return n;
        c = 2 * c + 16;
    }
    return c;
}

void scramble(uint8_t* p, int64_t n, uint8_t key) {
    if (key == 0) return;
    uint8_t r = key;
    int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const uint8_t a = p[i];
        const uint8_t b = p[i + 1];
        p[i] = a ^ r;
        p[i + 1] = b ^ static_cast<uint8_t>(r + a + kScrambleAdd);
        r = static_cast<uint8_t>(r + a + b - kScrambleSub);
    }
    if (i < n) p[i] ^= r;
}

void unscramble(uint8_t* p, int64_t n, uint8_t key) {
    if (key == 0) return;
    uint8_t r = key;
    int64_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const uint8_t a = p[i] ^ r;
        const uint8_t b = p[i + 1] ^ static_cast<uint8_t>(r + a + kScrambleAdd);
        p[i] = a;
        p[i + 1] = b;
        r = static_cast<uint8_t>(r + a + b - kScrambleSub);
    }
    if (i < n) p[i] ^= r;
}

// Closes a descriptor on every path out of MemFile::load.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

BaseAllocator& standardAllocator() {
    return gStandardAllocator.object;
}

MemFile::MemFile(int64_t initialCapacity, BaseAllocator* allocator) : allocator_(allocator) {
    if (initialCapacity > 0) reserve(initialCapacity);
}

MemFile::MemFile(BaseAllocator* allocator) : allocator_(allocator) {}

MemFile::MemFile(MemFile&& other) noexcept
    : position_(std::exchange(other.position_, 0)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), data_(std::exchange(other.data_, nullptr)),
      allocator_(other.allocator_) {}

MemFile& MemFile::operator=(MemFile&& other) noexcept {
    if (this != &other) {
        releaseBuffer();
        position_ = std::exchange(other.position_, 0);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        data_ = std::exchange(other.data_, nullptr);
        allocator_ = other.allocator_;
    }
    return *this;
}

MemFile::~MemFile() {
    releaseBuffer();
}

void MemFile::releaseBuffer() {
    if (data_) allocator_->free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

void MemFile::reserve(int64_t n) {
    if (capacity_ >= n) return;
    const int64_t grown = grownCapacity(capacity_, n);
    auto* fresh = static_cast<uint8_t*>(allocator_->allocate(grown, kMemFileTag));
    // Everything valid is copied, not only the bytes before the position, so that a forward seek
    // from inside the data keeps the bytes after the position.
    if (data_) {
        if (size_ > 0) std::memcpy(fresh, data_, static_cast<size_t>(size_));
        allocator_->free(data_);
    }
    data_ = fresh;
    capacity_ = grown;
}

bool MemFile::write(const void* data, int64_t n) {
    if (n == 0) return true;
    if (n < 0 || !data || n > kMaxSize - position_) return false;
    reserve(position_ + n);
    std::memcpy(data_ + position_, data, static_cast<size_t>(n));
    position_ += n;
    size_ = std::max(size_, position_);
    return true;
}

bool MemFile::read(void* buffer, int64_t n) {
    if (n == 0) return true;
    if (n < 0 || !buffer || n > size_ - position_) return false;
    std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return true;
}

void MemFile::seek(int64_t p, bool truncate) {
    p = std::max<int64_t>(p, 0);
    reserve(p);
    if (p > size_) {
        // Bytes that were never written read as zero rather than as whatever the buffer held.
        std::memset(data_ + size_, 0, static_cast<size_t>(p - size_));
        size_ = p;
    } else if (truncate) {
        size_ = p;
    }
    position_ = p;
}

void MemFile::appendChecksum() {
    if (!data_) return;
    const uint32_t sum = checksum32(data_, position_);
    const uint8_t bytes[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8),
                              static_cast<uint8_t>(sum >> 16), static_cast<uint8_t>(sum >> 24)};
    write(bytes, 4);
}

bool MemFile::verifyChecksum() {
    if (!data_ || size_ < 4) return false;
    const uint32_t sum = checksum32(data_, position_);
    uint8_t bytes[4];
    if (!read(bytes, 4)) return false;
    const uint32_t stored =
        uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    return stored == sum;
}

bool MemFile::writeScrambled(const void* data, int64_t n, uint8_t key) {
    const int64_t start = position_;
    if (!write(data, n)) return false;
    if (n > 0) scramble(data_ + start, n, key);
    return true;
}

bool MemFile::readScrambled(void* buffer, int64_t n, uint8_t key) {
    if (!read(buffer, n)) return false;
    if (n > 0) unscramble(static_cast<uint8_t*>(buffer), n, key);
    return true;
}

bool MemFile::readString(char* buffer, int64_t capacity) {
    if (!buffer || capacity <= 0) return false;
    const int64_t available = std::min(capacity, size_ - position_);
    const uint8_t* start = data_ ? data_ + position_ : nullptr;
    const void* zero = available > 0 ? std::memchr(start, 0, static_cast<size_t>(available)) : nullptr;
    if (zero) {
        const int64_t n = static_cast<const uint8_t*>(zero) - start + 1;
        std::memcpy(buffer, start, static_cast<size_t>(n));
        position_ += n;
        return true;
    }
    // The data ends first, or the string is longer than the field: keep what fits, ending in a zero.
    if (available > 0) std::memcpy(buffer, start, static_cast<size_t>(available));
    position_ += available;
    buffer[std::min(available, capacity - 1)] = 0;
    return false;
}

bool MemFile::load(const std::filesystem::path& path) {
    // Opened without blocking so that a FIFO cannot stall the call; it is then refused as not regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    FdCloser closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // The stored formats carry a signed 32-bit length; a larger file is refused, not truncated.
    const int64_t length = info.st_size;
    if (length < 0 || length > kMaxMemFileLoad) return false;

    releaseBuffer();
    position_ = 0;
    size_ = length;
    reserve(length);
    int64_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, data_ + done, static_cast<size_t>(length - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += got;
    }
    if (done < length) {
        std::memset(data_ + done, 0, static_cast<size_t>(length - done));
        return false;
    }
    return true;
}

int MemFile::save(const std::filesystem::path& path) const {
    FILE* file = OpenFile(path, "wb");
    if (!file) return 1;
    bool ok = true;
    if (size_ > 0) ok = std::fwrite(data_, 1, static_cast<size_t>(size_), file) == static_cast<size_t>(size_);
    // Writes are buffered: a full disk may only show at the flush or the close.
    if (std::fflush(file) != 0) ok = false;
    if (std::fclose(file) != 0) ok = false;
    return ok ? 0 : 2;
}

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
    if (!mode) return nullptr;
    return std::fopen(path.c_str(), mode);
}

const char* FileExtension(const char* path) {
    if (!path) return nullptr;
    const char* dot = std::strrchr(path, '.');
    return dot ? dot + 1 : path + std::strlen(path);
}

namespace {

template <int Width> int64_t swapEach(void* array, int64_t count) {
    if (count <= 0 || !array) return 0;
    auto* p = static_cast<uint8_t*>(array);
    for (int64_t i = 0; i < count; ++i, p += Width) std::reverse(p, p + Width);
    return count;
}

uint8_t asciiLower(uint8_t c) {
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c;
}

// Names of one folder in byte order, with whether each is a folder. Links are followed for files;
// a link to a folder is reported as a link so that recursion cannot loop through it.
struct Entry {
    std::string name;
    bool isFolder;
    bool isLinkToFolder;
};

bool listFolder(const std::string& folder, std::vector<Entry>& entries) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? std::string(".") : folder, ec);
    if (ec) return false;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code entryError; // a dangling link is simply not a folder
        const bool link = it->is_symlink(entryError);
        const bool folderTarget = it->is_directory(entryError);
        entries.push_back({it->path().filename().string(), folderTarget && !link, folderTarget && link});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

void collect(std::vector<std::filesystem::path>& list, std::string folder, std::string_view mask,
             bool recursive) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::vector<Entry> entries;
    if (!listFolder(folder, entries)) return;
    if (recursive) {
        for (const Entry& e : entries) {
            if (e.isFolder && e.name[0] != '.') collect(list, folder + e.name, mask, true);
        }
    }
    for (const Entry& e : entries) {
        if (!e.isFolder && !e.isLinkToFolder && MatchesFileMask(e.name, mask))
            list.emplace_back(folder + e.name);
    }
}

} // namespace

int64_t SwapBytes32(void* array, int64_t count) {
    return swapEach<4>(array, count);
}

int64_t SwapBytes64(void* array, int64_t count) {
    return swapEach<8>(array, count);
}

bool MatchesFileMask(std::string_view name, std::string_view mask) {
    if (mask.empty() || mask == "*" || mask == "*.*") return true;
    // Greedy match with one backtrack point: the last '*' seen and where its run began in the name.
    size_t n = 0, m = 0;
    size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || asciiLower(static_cast<uint8_t>(mask[m])) ==
                                                             asciiLower(static_cast<uint8_t>(name[n])))) {
            ++m;
            ++n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

void CollectFiles(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder,
                  std::string_view mask, bool recursive) {
    collect(list, folder.string(), mask, recursive);
}
