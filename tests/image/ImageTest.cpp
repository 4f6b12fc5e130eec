/*
 * Tests Image's plane allocation, reuse, failure cleanup, size, clearing, signature, deep copy,
 * shape copy and attached planes. The fixture installs one counting hook on both heap sources, so
 * a test can count the plane requests a call makes and make every request after the first N fail.
 * CountingImage counts calls of the virtual release, which shows when an image gives up its
 * planes. fillPattern, planeIsZero and expectedSignature work straight on the planes, so each
 * check is independent of the image code it tests.
 */
#include "image/Image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/Checksum.h"
#include "plat/Heap.h"

namespace {

// Counts requests to both heap sources; once `budget` requests have been served every further one fails.
std::atomic<int64_t> gRequests{0};
std::atomic<int64_t> gBudget{INT64_MAX};

bool countingHook(std::size_t) {
    // fetch_add returns the count before this request, so with budget b the requests numbered 0 to
    // b-1 succeed and each later one fails; a budget of 0 fails the first request.
    return gRequests.fetch_add(1) >= gBudget.load();
}

class ImageTest : public testing::Test {
protected:
    // Each test starts with no requests counted and an unlimited budget, so requests() counts only
    // the plane requests made within that test, from either heap.
    void SetUp() override {
        gRequests = 0;
        gBudget = INT64_MAX;
        plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, &countingHook);
        plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, &countingHook);
    }
    // Removes the hooks so they do not outlive the fixture that owns the counters.
    void TearDown() override {
        plat::setAllocFailureHook(plat::MemorySource::RuntimeHeap, nullptr);
        plat::setAllocFailureHook(plat::MemorySource::GlobalHeap, nullptr);
    }
    // Tests take this before and after a call; the difference is the number of plane requests the
    // call made.
    static int64_t requests() { return gRequests.load(); }
};

// Records calls of the virtual release, as subclasses that own more than the planes rely on it.
struct CountingImage : Image {
    int releases = 0;
    // Delegates to the base after counting, so the planes are still freed.
    void release() override {
        ++releases;
        Image::release();
    }
};

void fillPattern(Image& image, uint8_t seed) {
    // Bytes per plane; the same count is used for every plane, alpha included.
    const int64_t n = image.width * image.height * image.bytesPerSample;
    for (int k = 0; k < 4; ++k) {
        // Absent planes, such as a missing alpha plane, are skipped. A mono image visits its
        // shared plane three times, so the k = 2 pattern is the one left.
        if (!image.planes[k]) continue;
        auto* p = static_cast<uint8_t*>(image.planes[k]);
        // The i >> 8 term breaks the 256-byte period that 7 * i alone would have, so distant
        // windows hold different bytes.
        for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + 31 * k + 7 * i + (i >> 8));
    }
}

bool planeIsZero(const void* plane, int64_t bytes) {
    const auto* p = static_cast<const uint8_t*>(plane);
    for (int64_t i = 0; i < bytes; ++i)
        if (p[i]) return false;
    return true;
}

// The signature written out from its definition, independently of the image code.
uint32_t expectedSignature(const Image& image) {
    const int64_t n = image.width * image.height * image.bytesPerSample;
    const auto* r = static_cast<const uint8_t*>(image.planes[0]);
    const auto* g = static_cast<const uint8_t*>(image.planes[1]);
    const auto* b = static_cast<const uint8_t*>(image.planes[2]);
    uint32_t s = 1;
    // 128x256 at one byte is 32,768 bytes and is summed whole; 32769x1 is one byte over and goes
    // to sampling.
    if (n <= 32768) {
        s += checksum32(r, n) + checksum32(g, n) + checksum32(b, n);
    } else {
        // Example: 300x200 at four bytes is 240,000 bytes, giving m = 14; 32,769 bytes gives m =
        // 2.
        const int64_t m = n / 16384 > 0 ? n / 16384 : 1;
        uint32_t x = 0x5819401E;
        // The window at offset 0 is always summed, because the exit test runs only after the
        // offset has advanced. R, G and B are read in staggered 64-byte windows at offset,
        // offset+64 and offset+128.
        for (int64_t offset = 0;;) {
            s += checksum32(r + offset, 64);
            s += checksum32(g + offset + 64, 64);
            s += checksum32(b + offset + 128, 64);
            // The step is the low byte of x times m, between 0 and 255 * m.
            offset += int64_t(x & 0xFF) * m;
            const uint32_t hi = x >> 16;
            x = hi + (((x >> 24) + 257u * (x + hi)) << 16);
            // Breaking here keeps every summed offset below n - 256, so the highest byte read is
            // offset + 191 < n - 65. The last bytes of a sampled plane are never read.
            if (offset >= n - 256) break;
        }
    }
    // Sums of 0 or 1 are replaced by a fixed value, so a computed signature is never 0 or 1.
    return s <= 1 ? 0x184C844E : s;
}

TEST_F(ImageTest, ConstructedImageIsEmptyAndZeroed) {
    Image image;
    EXPECT_FALSE(image.allocated || image.external || image.headerOnly || image.mono || image.pageLocked ||
                 image.wantPageLocked);
    for (void* p : image.planes) EXPECT_EQ(p, nullptr);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(image.rangeMin[k] + image.rangeMax[k], 0.0f);
    EXPECT_EQ(image.width + image.height + image.bytesPerSample, 0);
    EXPECT_EQ(image.depthKind + image.scanType + image.gammaKind, 0);
    EXPECT_EQ(image.signature + image.rangeSignature, 0u);
    // With no planes the size is 0.
    EXPECT_EQ(image.byteSize(), 0);
}

TEST_F(ImageTest, AllocateReusesPlanesWithinNinetyPercent) {
    struct Case {
        int64_t width, height;
        int32_t depth;
        bool mono, alpha;
        bool reused;
    };
    // The base image is 1000x500, 8-bit RGB, without alpha. 900x450 is exactly 90% in both
    // dimensions and is reused; 899 or 449 is just under. Any larger dimension, another depth, or
    // a change to mono or alpha forces new planes.
    const Case cases[] = {
        {1000, 500, kDepth8u, false, false, true},   {900, 450, kDepth8u, false, false, true},
        {899, 450, kDepth8u, false, false, false},   {900, 449, kDepth8u, false, false, false},
        {1001, 500, kDepth8u, false, false, false},  {1000, 501, kDepth8u, false, false, false},
        {1000, 500, kDepth16u, false, false, false}, {1000, 500, kDepth8u, true, false, false},
        {1000, 500, kDepth8u, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.depth << " mono "
                                        << c.mono << " alpha " << c.alpha);
        CountingImage image;
        ASSERT_TRUE(image.allocate(1000, 500, kDepth8u, false, false));
        // Labels and a signature are set so the check at the end shows that the second allocate
        // keeps them.
        image.scanType = kScanFields;
        image.gammaKind = kGammaLinear;
        image.signature = 0x1234;
        void* before[4] = {image.planes[0], image.planes[1], image.planes[2], image.planes[3]};
        // Taken after the base allocation, so only the second call's requests are counted.
        const int64_t asked = requests();
        image.releases = 0;

        ASSERT_TRUE(image.allocate(c.width, c.height, c.depth, c.mono, c.alpha));
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(image.bytesPerSample, kBytesPerSample[c.depth]);
        EXPECT_EQ(image.hasAlpha(), c.alpha);
        if (c.reused) {
            EXPECT_EQ(requests(), asked);
            EXPECT_EQ(image.releases, 0);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(image.planes[k], before[k]);
        } else {
            // New planes are one shared plane for mono or three for RGB, plus one for alpha; the
            // alpha case expects 3 + 1 = 4 requests.
            EXPECT_EQ(requests(), asked + (c.mono ? 1 : 3) + (c.alpha ? 1 : 0));
            EXPECT_EQ(image.releases, 1); // through the virtual table
        }
        if (c.mono) {
            // A mono image points R, G and B at one plane.
            EXPECT_TRUE(image.planes[0] == image.planes[1] && image.planes[1] == image.planes[2]);
        }
        // Labels and signature survive either way.
        EXPECT_EQ(image.scanType, kScanFields);
        EXPECT_EQ(image.gammaKind, kGammaLinear);
        EXPECT_EQ(image.signature, 0x1234u);
    }
}

TEST_F(ImageTest, ChangingThePageLockedRequestForcesAFreshAllocation) {
    Image image;
    // Four planes are requested, RGB plus alpha; the default is not page locked.
    ASSERT_TRUE(image.allocate(64, 32, kDepth32f, false, true));
    EXPECT_FALSE(image.pageLocked);

    // Changes only the request; the planes stay as they were until the next allocate.
    image.setPageLocked(true);
    int64_t asked = requests();
    // The same shape no longer matches the page-locked request, so all four planes are replaced.
    ASSERT_TRUE(image.allocate(64, 32, kDepth32f, false, true));
    EXPECT_EQ(requests(), asked + 4);
    EXPECT_TRUE(image.pageLocked);

    asked = requests();
    ASSERT_TRUE(image.allocate(64, 32, kDepth32f, false, true));
    EXPECT_EQ(requests(), asked); // the request now matches the planes

    image.setPageLocked(false);
    ASSERT_TRUE(image.allocate(64, 32, kDepth32f, false, true));
    // asked still holds, because the allocate at 162 made no requests.
    EXPECT_EQ(requests(), asked + 4);
    EXPECT_FALSE(image.pageLocked);
}

// A may-fail allocation that fails at any plane leaves an empty image and no leaked plane (the sanitizer
// reports leaks at exit; a Free of a missing plane would abort).
TEST_F(ImageTest, FailedMayFailAllocationLeavesTheImageEmpty) {
    struct Case {
        bool mono, alpha;
        int64_t served; // requests that still succeed
    };
    // RGB with alpha needs four planes, and budgets 0 to 3 make each one fail in turn. Mono with
    // alpha needs two, and a budget of 1 fails at alpha. Mono alone fails at its only plane.
    const Case cases[] = {{false, true, 0}, {false, true, 1}, {false, true, 2},
                          {false, true, 3}, {true, true, 1},  {true, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mono " << c.mono << " alpha " << c.alpha << " served " << c.served);
        CountingImage image;
        ASSERT_TRUE(image.allocate(8, 8, kDepth8u, false, false)); // present planes are released first
        image.releases = 0;
        // Reset after the 8x8 allocation, so the budget counts only this call's requests.
        gRequests = 0;
        gBudget = c.served;
        EXPECT_FALSE(image.allocate(32, 16, kDepth16u, c.mono, c.alpha, true));
        // Restored at once, so later allocations, the next iteration's included, succeed.
        gBudget = INT64_MAX;
        EXPECT_FALSE(image.allocated);
        for (void* p : image.planes) EXPECT_EQ(p, nullptr);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_EQ(image.byteSize(), 0);
        EXPECT_EQ(image.releases, 2); // once to make room, once after the failure
    }
}

TEST_F(ImageTest, ByteSizeCountsEveryPlane) {
    struct Case {
        int32_t depth;
        bool mono, alpha;
        int64_t bytes;
    };
    // Each case is a 4x4 image, so 16 samples. Mono 8u counts its shared plane once: 16, or 32
    // with alpha. 16u RGB gives 16*2*3 = 96; 32f RGBA gives 16*4*4 = 256.
    const Case cases[] = {{kDepth8u, true, false, 16},
                          {kDepth8u, true, true, 32},
                          {kDepth16u, false, false, 96},
                          {kDepth32f, false, true, 256}};
    for (const Case& c : cases) {
        Image image;
        ASSERT_TRUE(image.allocate(4, 4, c.depth, c.mono, c.alpha));
        EXPECT_EQ(image.byteSize(), c.bytes)
            << "depth " << c.depth << " mono " << c.mono << " alpha " << c.alpha;
    }
}

TEST_F(ImageTest, ClearZeroesEveryPlaneAndMarksTheSignature) {
    Image image;
    // An image without planes keeps signature 0 rather than taking the cleared marker.
    image.clear(); // nothing to clear
    EXPECT_EQ(image.signature, 0u);

    ASSERT_TRUE(image.allocate(7, 5, kDepth16u, false, true));
    fillPattern(image, 3);
    image.clear();
    // 7 * 5 samples at 2 bytes gives 70 bytes per plane, alpha included.
    for (void* p : image.planes) EXPECT_TRUE(planeIsZero(p, 7 * 5 * 2));
    EXPECT_EQ(image.signature, kClearedSignature);

    // 70 bytes is under the 32,768 limit, so the zeroed planes are summed whole.
    image.updateSignature();
    EXPECT_EQ(image.signature, expectedSignature(image));
    EXPECT_NE(image.signature, 0u);
    EXPECT_NE(image.signature, 1u);
}

// 32,768 bytes per plane are summed whole, one byte more and the planes are sampled: a change in the last
// byte then goes unnoticed, while the first byte is always sampled.
TEST_F(ImageTest, SignatureSumsSmallPlanesWholeAndSamplesLargeOnes) {
    struct Case {
        int64_t width, height;
        int32_t depth;
        bool mono;
        bool lastByteCounts;
    };
    // 128x256x1 = 32,768 bytes and 128x128x2 mono = 32,768 are summed whole. 32769x1 and 300x200x4
    // = 240,000 are sampled.
    const Case cases[] = {{128, 256, kDepth8u, false, true},
                          {32769, 1, kDepth8u, false, false},
                          {128, 128, kDepth16u, true, true},
                          {300, 200, kDepth32f, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " depth " << c.depth);
        Image image;
        // Alpha is always requested so that plane 3 exists for the flip below.
        ASSERT_TRUE(image.allocate(c.width, c.height, c.depth, c.mono, true));
        fillPattern(image, 11);
        image.updateSignature();
        const uint32_t first = image.signature;
        EXPECT_EQ(first, expectedSignature(image));

        // The alpha plane never enters the signature.
        static_cast<uint8_t*>(image.planes[3])[0] ^= 0xFF;
        image.updateSignature();
        EXPECT_EQ(image.signature, first);

        const int64_t n = c.width * c.height * image.bytesPerSample;
        // Flips the last byte of R. Sampling never reaches it, so in sampled cases the signature
        // must stay unchanged.
        static_cast<uint8_t*>(image.planes[0])[n - 1] ^= 0x5A;
        image.updateSignature();
        EXPECT_EQ(image.signature != first, c.lastByteCounts);
        EXPECT_EQ(image.signature, expectedSignature(image));

        // In sampled cases, byte 128 of B is the first byte of B's window at offset 0, which is
        // always read.
        static_cast<uint8_t*>(image.planes[2])[c.lastByteCounts ? 0 : 128] ^= 0x5A;
        image.updateSignature();
        EXPECT_NE(image.signature, first);
        EXPECT_EQ(image.signature, expectedSignature(image));
    }

    Image empty;
    empty.updateSignature();
    // Updating with no planes leaves 0 rather than the fallback value.
    EXPECT_EQ(empty.signature, 0u);
}

TEST_F(ImageTest, CopyFromMakesADeepCopyOfPlanesAndLabels) {
    Image source;
    ASSERT_TRUE(source.allocate(9, 4, kDepth16u, false, true));
    fillPattern(source, 5);
    source.updateSignature();
    source.scanType = kScanFields;
    source.gammaKind = kGammaSqrt;
    // Made equal so the check at 304 can show the range signature is not copied.
    source.rangeSignature = source.signature;

    Image copy;
    // The target differs in size, depth, mono and alpha, so its planes must be replaced, not
    // reused.
    ASSERT_TRUE(copy.allocate(100, 100, kDepth8u, true, false));
    copy.copyFrom(source);
    EXPECT_TRUE(copy.allocated);
    EXPECT_FALSE(copy.external);
    EXPECT_EQ(copy.width, 9);
    EXPECT_EQ(copy.height, 4);
    EXPECT_EQ(copy.depthKind, kDepth16u);
    EXPECT_FALSE(copy.mono);
    for (int k = 0; k < 4; ++k) {
        ASSERT_NE(copy.planes[k], nullptr);
        EXPECT_NE(copy.planes[k], source.planes[k]);
        // 9 * 4 samples at 2 bytes gives 72 bytes per plane.
        EXPECT_EQ(std::memcmp(copy.planes[k], source.planes[k], 9 * 4 * 2), 0) << "plane " << k;
    }
    EXPECT_EQ(copy.signature, source.signature);
    EXPECT_EQ(copy.scanType, kScanFields);
    EXPECT_EQ(copy.gammaKind, kGammaSqrt);
    EXPECT_NE(copy.rangeSignature, copy.signature); // the range cache refreshes on first use

    // Mono copies one plane, shared by R, G and B.
    Image monoSource, monoCopy;
    ASSERT_TRUE(monoSource.allocate(3, 3, kDepth8u, true, false));
    fillPattern(monoSource, 1);
    monoCopy.copyFrom(monoSource);
    EXPECT_TRUE(monoCopy.mono && monoCopy.planes[0] == monoCopy.planes[2] && !monoCopy.hasAlpha());
    // 3x3 at one byte gives 9 bytes.
    EXPECT_EQ(std::memcmp(monoCopy.planes[0], monoSource.planes[0], 9), 0);
}

TEST_F(ImageTest, CopyFromOrInitLikeOfAnImageWithoutPlanesLeavesNone) {
    Image source;
    source.headerOnly = true;
    source.width = 640; // a header-only picture keeps its description
    source.height = 480;
    source.scanType = kScanFields;
    source.gammaKind = kGammaLinear;
    source.signature = 0xABCD;

    for (bool init : {false, true}) {
        SCOPED_TRACE(init ? "initLike" : "copyFrom");
        Image target;
        ASSERT_TRUE(target.allocate(16, 16, kDepth32f, false, true));
        // Set so the check at 340 shows the source's signature replaces it.
        target.signature = 77;
        if (init) {
            target.initLike(source);
        } else {
            target.copyFrom(source);
        }
        EXPECT_FALSE(target.allocated);
        for (void* p : target.planes) EXPECT_EQ(p, nullptr);
        // Width ends at 0 although the source says 640: only the header-only flag, the labels and
        // the signature carry over.
        EXPECT_EQ(target.width, 0);
        EXPECT_TRUE(target.headerOnly);
        EXPECT_EQ(target.scanType, kScanFields);
        EXPECT_EQ(target.gammaKind, kGammaLinear);
        EXPECT_EQ(target.signature, 0xABCDu);
    }
}

TEST_F(ImageTest, InitLikeGivesTheSourceShapeZeroFilled) {
    Image source;
    ASSERT_TRUE(source.allocate(5, 3, kDepth32f, false, true));
    fillPattern(source, 9);
    source.signature = 0x4444;
    source.scanType = kScanInterlaced2;
    source.gammaKind = kGammaLinear;

    Image target;
    ASSERT_TRUE(target.allocate(5, 3, kDepth32f, false, true));
    fillPattern(target, 200); // reused planes must be zeroed as well
    target.initLike(source);
    EXPECT_EQ(target.width, 5);
    EXPECT_EQ(target.height, 3);
    EXPECT_EQ(target.depthKind, kDepth32f);
    for (void* p : target.planes) {
        ASSERT_NE(p, nullptr);
        // 5 * 3 samples at 4 bytes gives 60 bytes per plane.
        EXPECT_TRUE(planeIsZero(p, 5 * 3 * 4));
    }
    // The target takes the cleared marker, not the source's signature.
    EXPECT_EQ(target.signature, kClearedSignature);
    EXPECT_EQ(target.scanType, kScanInterlaced2);
    EXPECT_EQ(target.gammaKind, kGammaLinear);
}

TEST_F(ImageTest, AttachedPlanesStayWithTheCaller) {
    // 12 samples of 2 bytes match the 4x3, 16-bit shape attached below.
    std::vector<uint16_t> r(12, 1), g(12, 2), b(12, 3), a(12, 4);
    {
        CountingImage image;
        ASSERT_TRUE(image.allocate(4, 4, kDepth8u, false, false));
        image.signature = 0x99;
        EXPECT_TRUE(image.attach(r.data(), g.data(), b.data(), a.data(), 4, 3, kDepth16u, false));
        EXPECT_EQ(image.releases, 1); // its own planes went through the virtual release
        EXPECT_TRUE(image.allocated && image.external);
        EXPECT_EQ(image.planes[0], r.data());
        EXPECT_EQ(image.planes[3], a.data());
        EXPECT_EQ(image.bytesPerSample, 2);
        // Four planes of 4 * 3 samples at 2 bytes gives 96 bytes.
        EXPECT_EQ(image.byteSize(), 4 * 3 * 2 * 4);
        EXPECT_EQ(image.signature, 0x99u); // not recomputed

        image.clear();
        EXPECT_EQ(r[11] + g[0] + b[5] + a[7], 0); // the image writes into the caller's planes
        // Refills R for the final check after the image is destroyed.
        r.assign(12, 1);

        // The qualified call bypasses CountingImage's override. Shape and flags are reset, but the
        // depth stays as attached.
        image.Image::release();
        EXPECT_FALSE(image.allocated || image.external);
        for (void* p : image.planes) EXPECT_EQ(p, nullptr);
        EXPECT_EQ(image.width + image.height, 0);
        EXPECT_EQ(image.depthKind, kDepth16u);

        // Destroying an image that still wraps planes leaves them alone too.
        image.attach(r.data(), r.data(), r.data(), nullptr, 12, 1, kDepth16u, true);
    }
    // The contents are unchanged, so destruction neither wrote into nor replaced the caller's
    // buffer.
    EXPECT_EQ(r, std::vector<uint16_t>(12, 1));
}

TEST_F(ImageTest, CopiesOfAHeaderOnlyImageWithAttachedPlanesStayHeaderOnly) {
    std::vector<uint8_t> plane(16, 7);
    Image source;
    source.attach(plane.data(), plane.data(), plane.data(), nullptr, 4, 4, kDepth8u, true);
    source.dropPixels(); // attached planes: only the flag is set
    ASSERT_TRUE(source.allocated && source.headerOnly);

    for (bool initLike : {false, true}) {
        Image copy;
        ASSERT_TRUE(copy.allocate(40, 40, kDepth16u, false, true)); // cannot be reused: released first
        if (initLike)
            copy.initLike(source);
        else
            copy.copyFrom(source);
        // The copy counts as allocated even though it carries no pixels.
        EXPECT_TRUE(copy.allocated);
        EXPECT_TRUE(copy.headerOnly) << (initLike ? "initLike" : "copyFrom");
    }
}

} // namespace
