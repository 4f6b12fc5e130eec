/*
 * Manages the plane storage behind Image and the change key over its samples. allocate either
 * keeps the present planes and only rewrites width and height, or calls release and obtains new
 * planes. release frees only planes this image owns, and it resets external and headerOnly. clear,
 * copyFrom and initLike are built on allocate and release, so they must set their labels after
 * those calls. updateSignature turns the colour bytes into the key that the range cache and other
 * callers compare.
 */
#include "image/Image.h"

#include <cstring>

#include "core/Allocator.h"
#include "core/Checksum.h"

namespace {

// Bytes per sample of a depth kind; 0 for a kind outside 0..2 so that a bad kind never reads past the table.
int64_t bytesOf(int32_t depthKind) {
    return depthKind >= 0 && depthKind <= 2 ? kBytesPerSample[depthKind] : 0;
}

void freeIfPresent(void* p) {
    // Free does not accept null, and a failed may-fail allocation leaves holes.
    if (p) Free(p);
}

// Planes above this many bytes are sampled instead of summed whole.
constexpr int64_t kWholeSumLimit = 32768;
// Fixed starting value of the sampling offsets, so the same sample bytes always give the same
// signature.
constexpr uint32_t kSignatureSeed = 0x5819401E;
// Stands in for a computed sum of 0 or 1, which mean "never computed" and "cleared".
constexpr uint32_t kSignatureReplacement = 0x184C844E;

} // namespace

Image::Image()
    : rangeMin{0, 0, 0}, rangeMax{0, 0, 0}, rangeSignature(0), external(false), pageLocked(false),
      wantPageLocked(false), planes{nullptr, nullptr, nullptr, nullptr}, width(0), height(0),
      allocated(false), headerOnly(false), bytesPerSample(0), depthKind(0), mono(false), signature(0),
      scanType(0), gammaKind(0) {}

Image::~Image() {
    // Not through the virtual table: a subclass has already been torn down by now.
    Image::release();
}

bool Image::allocate(int64_t newWidth, int64_t newHeight, int32_t newDepthKind, bool newMono, bool alpha,
                     bool mayFail) {
    if (allocated) {
        // The casts turn a negative new size into a huge unsigned value, which fails the w <= cw
        // test and forces a fresh allocation.
        const uint64_t w = static_cast<uint64_t>(newWidth), h = static_cast<uint64_t>(newHeight);
        const uint64_t cw = static_cast<uint64_t>(width), ch = static_cast<uint64_t>(height);
        // Example: planes of 1000 × 800 asked for 950 × 780 gives 9500 >= 9000 and 7800 >= 7200,
        // so the larger planes are kept and only width and height shrink.
        if (w <= cw && 10 * w >= 9 * cw && h <= ch && 10 * h >= 9 * ch && newDepthKind == depthKind &&
            newMono == mono && alpha == hasAlpha() && pageLocked == wantPageLocked) {
            width = newWidth;
            height = newHeight;
            return true;
        }
        release();
    }

    depthKind = newDepthKind;
    width = newWidth;
    height = newHeight;
    mono = newMono;
    bytesPerSample = bytesOf(newDepthKind);
    pageLocked = wantPageLocked;
    // Every plane gets the same byte size, which clear, copyFrom and updateSignature rely on when
    // they use one count n for all planes.
    const int64_t size = bytesPerSample * newWidth * newHeight;
    const uint32_t tag = mayFail ? kQuietFailureTag : kImagePlaneTag;

    auto colourPlane = [&] { return pageLocked ? MallocPageLocked(size, tag) : Malloc(size, tag); };
    if (mono) {
        // A mono image makes one allocation, which all three colour entries share.
        planes[0] = planes[1] = planes[2] = colourPlane();
    } else {
        planes[0] = colourPlane();
        planes[1] = colourPlane();
        planes[2] = colourPlane();
    }
    // Alpha is always ordinary memory, even when page-locking is asked for.
    planes[3] = alpha ? Malloc(size, tag) : nullptr;
    // Set before the null check so that release also frees the planes that did succeed when
    // another one failed.
    allocated = true;

    if (planes[0] && planes[1] && planes[2] && (!alpha || planes[3])) return true;
    release();
    return false;
}

void Image::release() {
    if (allocated && !external) {
        // With mono, planes 1 and 2 alias plane 0, so freeing them as well would free one block
        // three times.
        if (!mono) {
            freeIfPresent(planes[2]);
            freeIfPresent(planes[1]);
        }
        freeIfPresent(planes[0]);
        freeIfPresent(planes[3]);
    }
    // Attached planes are only forgotten here, never freed.
    planes[0] = planes[1] = planes[2] = planes[3] = nullptr;
    width = 0;
    height = 0;
    allocated = false;
    headerOnly = false;
    external = false;
}

bool Image::attach(void* r, void* g, void* b, void* alpha, int64_t newWidth, int64_t newHeight,
                   int32_t newDepthKind, bool newMono) {
    release();
    planes[0] = r;
    planes[1] = g;
    planes[2] = b;
    planes[3] = alpha;
    width = newWidth;
    height = newHeight;
    depthKind = newDepthKind;
    mono = newMono;
    bytesPerSample = bytesOf(newDepthKind);
    external = true;
    allocated = true;
    return true;
}

void Image::clear() {
    if (!allocated) return;
    const size_t n = static_cast<size_t>(bytesPerSample * width * height);
    std::memset(planes[0], 0, n);
    if (!mono) {
        std::memset(planes[1], 0, n);
        std::memset(planes[2], 0, n);
    }
    if (planes[3]) std::memset(planes[3], 0, n);
    signature = kClearedSignature;
}

void Image::copyFrom(const Image& source) {
    if (&source == this) return; // every field would take its own value; the planes would overlap
    if (source.allocated) {
        // Without mayFail the planes are assumed present for the copies below.
        allocate(source.width, source.height, source.depthKind, source.mono, source.hasAlpha(), false);
        const size_t n = static_cast<size_t>(bytesPerSample * width * height);
        std::memcpy(planes[0], source.planes[0], n);
        if (!mono) {
            std::memcpy(planes[1], source.planes[1], n);
            std::memcpy(planes[2], source.planes[2], n);
        }
        if (planes[3]) std::memcpy(planes[3], source.planes[3], n);
    } else {
        Image::release();
    }
    // Set after the planes: a release inside allocate would clear it again.
    headerOnly = source.headerOnly;
    scanType = source.scanType;
    gammaKind = source.gammaKind;
    signature = source.signature;
}

void Image::initLike(const Image& source) {
    if (source.allocated) {
        allocate(source.width, source.height, source.depthKind, source.mono, source.hasAlpha(), false);
        clear();
    } else {
        Image::release();
        // When the source is allocated, clear sets signature 1 instead, matching the zero-filled
        // planes.
        signature = source.signature;
    }
    headerOnly = source.headerOnly;
    scanType = source.scanType;
    gammaKind = source.gammaKind;
}

int64_t Image::byteSize() const {
    if (!allocated) return 0;
    // A mono image counts one colour plane, because its three entries share a block.
    const int64_t planeCount = (mono ? 1 : 3) + (hasAlpha() ? 1 : 0);
    return width * height * bytesPerSample * planeCount;
}

void Image::updateSignature() {
    if (!allocated) return;
    const int64_t n = width * height * bytesPerSample;
    // Example: a 1024 × 1024 8-bit plane gives n = 1048576 and m = 64. Each step advances (step &
    // 0xFF) × 64 bytes, about 8160 on average, so the loop takes roughly 128 samples whatever the
    // frame size.
    int64_t m = n / 16384;
    if (m == 0) m = 1;
    const auto* r = static_cast<const uint8_t*>(planes[0]);
    const auto* g = static_cast<const uint8_t*>(planes[1]);
    const auto* b = static_cast<const uint8_t*>(planes[2]);

    uint32_t s;
    if (n <= kWholeSumLimit) {
        // The sums wrap modulo 2^32.
        s = 1 + checksum32(r, n) + checksum32(g, n) + checksum32(b, n);
    } else {
        // A bounded number of 64-byte samples at pseudo-random strides, so large frames cost the same.
        s = 1;
        int64_t offset = 0;
        uint32_t step = kSignatureSeed;
        do {
            s += checksum32(r + offset, 64) + checksum32(g + offset + 64, 64) +
                 checksum32(b + offset + 128, 64);
            offset += static_cast<int64_t>(step & 0xFF) * m;
            step = signatureStep(step);
        } while (offset < n - 256);
    }
    // Keeps a computed key from looking like "never computed" (0) or "cleared" (1).
    signature = (s == 0 || s == 1) ? kSignatureReplacement : s;
}
