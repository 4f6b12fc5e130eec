// What the reader tests share: an image's samples laid out as the independent tools dump them, the
// binary PNM those tools write, the state of a released image, the resolution both read modes give,
// allocations of large blocks made to fail, and the heap bytes a call asks for.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "image/Image.h"
#include "imageio/ImageIO.h"
#include "plat/Heap.h"

namespace testtools {

// A failed read leaves nothing of the file behind.
inline void expectReleased(const ImageIO& io) {
    EXPECT_FALSE(io.allocated);
    EXPECT_FALSE(io.headerOnly);
    EXPECT_EQ(io.planes[0], nullptr);
    EXPECT_EQ(io.width, 0);
    EXPECT_EQ(io.sourceKind, kSourceNone);
    EXPECT_FALSE(io.fileTimesValid);
    EXPECT_EQ(io.markers.count, 0);
    EXPECT_EQ(io.tiffDirectory, nullptr);
    EXPECT_EQ(io.tiffFile, nullptr);
}

// A header read: the picture's description without planes.
inline void expectHeaderOnly(const ImageIO& io, int64_t width, int64_t height, bool mono, uint32_t kind,
                             int32_t depthKind = kDepth8u) {
    EXPECT_EQ(io.width, width);
    EXPECT_EQ(io.height, height);
    EXPECT_EQ(io.mono, mono);
    EXPECT_EQ(io.depthKind, depthKind);
    EXPECT_EQ(io.bytesPerSample, kBytesPerSample[depthKind]);
    EXPECT_EQ(io.gammaKind, kGammaAsSupplied);
    EXPECT_FALSE(io.allocated);
    EXPECT_TRUE(io.headerOnly);
    EXPECT_EQ(io.planes[0], nullptr);
    EXPECT_EQ(io.sourceKind, kind);
}

// Reading the samples and reading only the header give the same resolution.
inline void expectResolution(const std::filesystem::path& file, double x, double y) {
    for (bool pixels : {true, false}) {
        ImageIO io;
        ImageFileStatus status;
        ASSERT_EQ((pixels ? io.loadFile(status, file, false) : io.readFileInfo(status, file)).code,
                  kImageFileOk);
        EXPECT_NEAR(io.resolutionX, x, 1e-3) << (pixels ? "samples" : "header");
        EXPECT_NEAR(io.resolutionY, y, 1e-3) << (pixels ? "samples" : "header");
    }
}

// While it lives, every heap request of at least `from` bytes fails.
class LargeAllocationsFail {
public:
    explicit LargeAllocationsFail(size_t from) {
        threshold() = from;
        plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, &refuse);
        plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, &refuse);
    }
    ~LargeAllocationsFail() {
        plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, nullptr);
        plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, nullptr);
    }
    LargeAllocationsFail(const LargeAllocationsFail&) = delete;
    LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;

private:
    static size_t& threshold() {
        static size_t from = SIZE_MAX;
        return from;
    }
    static bool refuse(size_t bytes) { return bytes >= threshold(); }
};

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

// While it lives, adds up every heap block handed out (malloc and new, in libraries such as libjpeg
// too) through the sanitizer's allocation hooks, which see each block before it is touched. Only the
// AddressSanitizer build has the hooks: elsewhere `counting()` is false and nothing is counted.
class AllocationMeter {
public:
    AllocationMeter() {
        install();
        bytes() = 0;
        largest() = 0;
        active() = true;
    }
    ~AllocationMeter() { active() = false; }
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    static bool counting() {
#if defined(__SANITIZE_ADDRESS__)
        return true;
#else
        return false;
#endif
    }
    // Bytes asked for since the meter was made (freed ones included) and the largest single block.
    uint64_t total() const {
        return bytes();
    }
    uint64_t largestBlock() const {
        return largest();
    }

private:
    static std::atomic<bool>& active() {
        static std::atomic<bool> on{false};
        return on;
    }
    static std::atomic<uint64_t>& bytes() {
        static std::atomic<uint64_t> n{0};
        return n;
    }
    static std::atomic<uint64_t>& largest() {
        static std::atomic<uint64_t> n{0};
        return n;
    }
    static void onMalloc(const volatile void*, size_t size) {
        if (!active()) return;
        bytes() += size;
        uint64_t seen = largest();
        while (size > seen && !largest().compare_exchange_weak(seen, size)) {
        }
    }
    static void onFree(const volatile void*) {}
    static void install() {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        EXPECT_TRUE(installed);
#endif
    }
};

// The samples of an 8-bit image as a raw dump holds them: one grey byte, or red, green and blue, per
// pixel. Empty without planes.
inline std::vector<uint8_t> interleavedSamples(const Image& image) {
    if (!image.planes[0] || image.depthKind != kDepth8u) return {};
    const int64_t n = image.width * image.height;
    const int channels = image.mono ? 1 : 3;
    std::vector<uint8_t> out(static_cast<size_t>(n * channels));
    for (int c = 0; c < channels; ++c) {
        const auto* plane = static_cast<const uint8_t*>(image.planes[c]);
        for (int64_t i = 0; i < n; ++i) out[static_cast<size_t>(i * channels + c)] = plane[i];
    }
    return out;
}

// A binary PNM (P5 grey or P6 colour, maximum 255), as djpeg writes it.
struct Pnm {
    int64_t width = 0;
    int64_t height = 0;
    int channels = 0;
    std::vector<uint8_t> samples;
};

inline bool parsePnm(const std::string& text, Pnm& pnm) {
    int width = 0, height = 0, maximum = 0, used = 0;
    char kind = 0;
    if (std::sscanf(text.c_str(), "P%c %d %d %d%n", &kind, &width, &height, &maximum, &used) != 4)
        return false;
    if ((kind != '5' && kind != '6') || maximum != 255 || width <= 0 || height <= 0) return false;
    pnm.width = width;
    pnm.height = height;
    pnm.channels = kind == '5' ? 1 : 3;
    const size_t start = static_cast<size_t>(used) + 1; // one whitespace byte ends the header
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * pnm.channels;
    if (text.size() != start + bytes) return false;
    pnm.samples.assign(text.begin() + static_cast<std::ptrdiff_t>(start), text.end());
    return true;
}

} // namespace testtools
