/*
 * Tests a byte-plane coder and the profile code that stores a three-plane noise sample with it.
 * The file-local helpers wrap encodeNoisePlane and decodeNoisePlane with sized buffers. The first
 * group pins exact coded bytes, round trips, coded sizes, SymbolFrequencyModel counting and
 * halving, and behaviour on short, garbage or overfull buffers. The second group runs images
 * through NoiseProfile::storeNoiseSample and decodeNoiseSample, including 16-bit input and samples
 * that must be refused.
 */
#include "profile/NoiseSampleCoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image/Image.h"
#include "profile/NoiseProfile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A negative capacity picks 3 × size + 16 bytes, which is ample even for random planes; a
// 1000-byte plane gets 3016. The buffer is then shrunk to the count the encoder returns, so
// callers compare only written bytes.
Bytes encode(const Bytes& plane, int64_t capacity = -1, int32_t* error = nullptr) {
    if (capacity < 0) capacity = 3 * static_cast<int64_t>(plane.size()) + 16;
    Bytes out(static_cast<size_t>(capacity));
    const int64_t n =
        encodeNoisePlane(plane.data(), static_cast<int64_t>(plane.size()), out.data(), capacity, error);
    out.resize(static_cast<size_t>(n));
    return out;
}

Bytes decode(const Bytes& coded, size_t m) {
    Bytes plane(m);
    // An empty input passes nullptr rather than the data() of an empty vector. The output always
    // has exactly m bytes, whatever the input length.
    decodeNoisePlane(coded.empty() ? nullptr : coded.data(), static_cast<int64_t>(coded.size()), plane.data(),
                     static_cast<int64_t>(m));
    return plane;
}

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // Each 32-bit draw is truncated to its low byte, so a given seed always yields the same plane
    // and the size bounds below stay reproducible.
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// These vectors fix the coder's exact output, so any change to the model parameters or byte order
// breaks them.
TEST(NoiseSampleCoder, KnownVectors) {
    const struct {
        Bytes plane;
        Bytes coded;
    } cases[] = {
        {{'a', 'b', 'c'}, {0x61, 0x00, 0xFC, 0xA2, 0x6B}},
        {Bytes(8, 0x80), {0x7F, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.plane), c.coded);
        EXPECT_EQ(decode(c.coded, c.plane.size()), c.plane);
    }
}

// Sizes run from 1 byte up to 262144 (512 × 512), the largest sample stored below, and the shapes
// cover constant, ramped, alternating and random data.
TEST(NoiseSampleCoder, RoundTripsPlanesOfEveryKind) {
    using Make = std::function<uint8_t(size_t)>;
    const Bytes random = randomBytes(262144, 7);
    const struct {
        const char* name;
        size_t m;
        Make sample;
    } cases[] = {
        {"single", 1, [](size_t) { return uint8_t{200}; }},
        {"two", 2, [](size_t i) { return static_cast<uint8_t>(255 * i); }},
        {"random small", 37, [&](size_t i) { return random[i]; }},
        {"random 1000", 1000, [&](size_t i) { return random[i]; }},
        {"constant full", 262144, [](size_t) { return uint8_t{0x5A}; }},
        {"random full", 262144, [&](size_t i) { return random[i]; }},
        {"row gradient", 262144, [](size_t i) { return static_cast<uint8_t>((i % 512) / 2); }},
        {"column gradient", 262144, [](size_t i) { return static_cast<uint8_t>(i / 512 / 2); }},
        {"steep ramp", 100000, [](size_t i) { return static_cast<uint8_t>(i * 37); }},
        {"alternating", 65536, [](size_t i) { return static_cast<uint8_t>(i & 1 ? 255 : 0); }},
        {"noise on gradient", 200000,
         [&](size_t i) { return static_cast<uint8_t>((i % 512) / 4 + (random[i] & 15)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes plane(c.m);
        for (size_t i = 0; i < c.m; ++i) plane[i] = c.sample(i);
        // It starts at -1 so the test proves the encoder writes 0 on success rather than leaving
        // it untouched.
        int32_t error = -1;
        const Bytes coded = encode(plane, -1, &error);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(decode(coded, c.m), plane);
    }
}

TEST(NoiseSampleCoder, CodedSizes) {
    // A constant plane costs little beyond the model's warm-up and the four closing bytes.
    EXPECT_LE(encode(Bytes(1000, 9)).size(), 64u);
    EXPECT_LE(encode(Bytes(262144, 9)).size(), 400u);

    // Random bytes cost slightly more than themselves and still fit 1.1 times their size.
    const size_t random1000 = encode(randomBytes(1000, 3)).size();
    // The overhead over 1000 random bytes must be positive but under 10 percent.
    EXPECT_GT(random1000, 1000u);
    EXPECT_LT(random1000, 1100u);

    // A random plane of the largest sample is more than the profile reader accepts.
    EXPECT_GT(encode(randomBytes(262144, 4)).size(), static_cast<size_t>(kMaxCodedPlaneBytes));
}

TEST(NoiseSampleCoder, FirstHalvingAfterSymbol16320) {
    SymbolFrequencyModel model;
    model.init(256, 4, 0xFFFF, true);
    for (int i = 0; i < 16319; ++i) model.update(0);
    // Each of the 256 symbols starts at 1 and each update adds 4, so 256 + 4 × 16319 = 65532, the
    // last total under the 0xFFFF limit.
    EXPECT_EQ(model.total(), 65532u);
    EXPECT_EQ(model.count(0), 1u + 4u * 16319u);

    model.update(1); // 65,532 + 4 passes the limit: every count c becomes c - floor(c / 2)
    EXPECT_EQ(model.count(1), 3u);
    EXPECT_EQ(model.count(2), 1u);
    // 65277 − 32638 = 32639. A count of 1 keeps 1, so no symbol drops to zero. count(1) went from
    // 1 to 5 before halving to 3, so the increment is applied before the halving.
    EXPECT_EQ(model.count(0), 65277u - 65277u / 2);
    EXPECT_EQ(model.total(), model.count(0) + 3u + 254u);

    // The decoder follows the encoder through the halvings of a longer plane.
    const Bytes plane = randomBytes(20000, 11);
    EXPECT_EQ(decode(encode(plane), plane.size()), plane);
}

TEST(NoiseSampleCoder, SearchAidsGiveExactCumulativeCounts) {
    // Skewed updates with halvings in between; every lookup is checked against a plain sum.
    SymbolFrequencyModel model;
    model.init(256, 4, 0xFFFF, true);
    std::mt19937 rng(5);
    for (int step = 0; step < 60000; ++step) {
        // One draw in four is uniform over all 256 symbols; the rest hit symbols 120 to 135, so
        // their counts grow fast and force repeated halvings.
        const uint32_t s = (rng() % 4 == 0) ? rng() % 256 : 120 + rng() % 16;
        std::vector<uint32_t> cum(257, 0);
        // The reference prefix sums are rebuilt from count() each step, so cumulative() and find()
        // are checked against state that includes every halving so far.
        for (uint32_t i = 0; i < 256; ++i) cum[i + 1] = cum[i] + model.count(i);
        ASSERT_EQ(cum[256], model.total());
        if (step % 2) {
            ASSERT_EQ(model.cumulative(s), cum[s]) << "step " << step;
        } else {
            // Because v is below total(), it falls in exactly one symbol's interval; find must
            // return the symbol s with cum[s] ≤ v < cum[s+1] and report cum[s] through found.
            const uint32_t v = rng() % model.total();
            uint32_t found = 0;
            const uint32_t symbol = model.find(v, &found);
            ASSERT_LE(cum[symbol], v) << "step " << step;
            ASSERT_LT(v, cum[symbol + 1]) << "step " << step;
            ASSERT_EQ(found, cum[symbol]);
        }
        model.update(s);
    }
}

TEST(NoiseSampleCoder, DamagedInputStaysInsideBuffers) {
    // Missing bytes read as 0: a short input decodes like the same input padded with zeros.
    for (const Bytes& shortInput : {Bytes{}, Bytes{0x61}, Bytes{0x61, 0x00, 0xFC}}) {
        Bytes padded = shortInput;
        // Padding to four bytes matches the shortest input that fills the decoder's start.
        padded.resize(4, 0);
        EXPECT_EQ(decode(shortInput, 50), decode(padded, 50));
    }
    RangeDecoder decoder;
    SymbolFrequencyModel model;
    model.init(256, 4, 0xFFFF, true);
    const uint8_t two[2] = {0x61, 0x00};
    // Two bytes are fewer than start needs, so it records error 2, while bytesRead counts only the
    // two bytes that exist.
    decoder.start(two, 2);
    EXPECT_EQ(decoder.error, 2);
    EXPECT_EQ(decoder.bytesRead, 2);

    // FF FF FF FF lies beyond the first model's total: every symbol decodes as -1, i.e. 255 in the
    // running sum, without changing the decoder.
    EXPECT_EQ(decode(Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 5), (Bytes{0xFF, 0xFE, 0xFD, 0xFC, 0xFB}));
    // The model is reinitialised so the direct decode below sees the same first model as
    // decodeNoisePlane.
    model.init(256, 4, 0xFFFF, true);
    const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    decoder.start(ff, 4);
    EXPECT_EQ(decoder.decode(model), -1);
    EXPECT_EQ(decoder.error, 1);
    // The total is still the initial 256, so a failed decode leaves the model unchanged.
    EXPECT_EQ(model.total(), 256u);

    // Garbage of any length decodes to exactly m bytes (ASan checks the bounds).
    for (size_t length : {5u, 100u, 4096u}) decode(randomBytes(length, static_cast<uint32_t>(length)), 30000);
}

TEST(NoiseSampleCoder, FullOutputDropsBytesAndReportsIt) {
    const Bytes plane = randomBytes(1000, 3);
    const size_t full = encode(plane).size();
    int32_t error = 0;
    // 500 bytes is about half of what this plane needs.
    const Bytes cut = encode(plane, 500, &error); // exact-size buffer: ASan sees any write past it
    EXPECT_EQ(error, 2);
    EXPECT_EQ(cut.size(), 500u);
    const Bytes whole = encode(plane);
    // The truncated output is an exact prefix of the full one, so the encoder writes bytes in
    // order and stops at capacity without rewriting earlier ones.
    EXPECT_EQ(cut, Bytes(whole.begin(), whole.begin() + 500));

    error = 0;
    // A capacity of exactly the needed size succeeds with error 0, so the encoder does not require
    // spare room.
    EXPECT_EQ(encode(plane, static_cast<int64_t>(full), &error).size(), full);
    EXPECT_EQ(error, 0);
}

// ---- The profile's noise sample ----

void fillImage(Image& image, int64_t w, int64_t h, uint32_t seed) {
    image.allocate(w, h, kDepth8u, false, false, false);
    std::mt19937 rng(seed);
    for (int k = 0; k < 3; ++k) {
        auto* p = static_cast<uint8_t*>(image.planes[k]);
        // Plane k holds a horizontal ramp with slope k + 1 plus noise from 0 to 7, wrapped to a
        // byte. For example, column 100 in plane 2 holds 300 + noise, which stores as 44 to 51.
        // The planes therefore differ yet still compress well.
        for (int64_t i = 0; i < w * h; ++i) p[i] = static_cast<uint8_t>((i % w) * (k + 1) + rng() % 8);
    }
    image.updateSignature();
}

// Only the size and three 8-bit planes of width × height bytes are compared.
bool samePlanes(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int k = 0; k < 3; ++k) {
        if (std::memcmp(a.planes[k], b.planes[k], static_cast<size_t>(a.width * a.height)) != 0) return false;
    }
    return true;
}

TEST(NoiseSample, StoreAndDecodeRoundTrip) {
    for (const auto& [w, h] : {std::pair<int64_t, int64_t>{1, 1}, {64, 48}, {512, 512}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        Image source;
        fillImage(source, w, h, static_cast<uint32_t>(w));
        NoiseProfile profile;
        // The checksum is taken before storing so the test shows that storing a sample changes it.
        const uint32_t before = profile.contentChecksum;
        NoiseProfile::storeNoiseSample(profile, source);
        ASSERT_EQ(profile.hasNoiseSample, 1);
        EXPECT_EQ(profile.sampleWidth, w);
        EXPECT_EQ(profile.sampleHeight, h);
        EXPECT_NE(profile.contentChecksum, before);
        for (int k = 0; k < 3; ++k) EXPECT_LE(profile.samplePlaneSizes[k], kMaxCodedPlaneBytes);

        Image decoded;
        // The target is first filled as a 3 × 3 image, so a match with source shows decoding
        // replaces both size and contents.
        fillImage(decoded, 3, 3, 1); // replaced whatever it held
        NoiseProfile::decodeNoiseSample(profile, decoded);
        EXPECT_EQ(decoded.depthKind, kDepth8u);
        EXPECT_TRUE(samePlanes(decoded, source));
    }
}

TEST(NoiseSample, SixteenBitImagesAreStoredAsEightBit) {
    Image source;
    source.allocate(8, 4, kDepth16u, false, false, false);
    for (int k = 0; k < 3; ++k) {
        auto* p = static_cast<uint16_t*>(source.planes[k]);
        for (int i = 0; i < 32; ++i) p[i] = static_cast<uint16_t>(i * 2000 + k);
    }
    NoiseProfile profile;
    NoiseProfile::storeNoiseSample(profile, source);
    ASSERT_EQ(profile.hasNoiseSample, 1);
    Image decoded;
    NoiseProfile::decodeNoiseSample(profile, decoded);
    // Only the high byte survives: for i = 5, plane 1 holds 10001, which decodes as 10001 >> 8 =
    // 39.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(static_cast<uint8_t*>(decoded.planes[1])[i], (i * 2000 + 1) >> 8);
}

TEST(NoiseSample, SamplesTheReaderWouldRefuseAreNotStored) {
    Image small;
    fillImage(small, 16, 16, 2);
    Image random;
    random.allocate(512, 512, kDepth8u, false, false, false);
    for (int k = 0; k < 3; ++k) {
        // Random 512 × 512 planes code to more than kMaxCodedPlaneBytes, as CodedSizes checks.
        const Bytes r = randomBytes(262144, 20 + k);
        std::memcpy(random.planes[k], r.data(), r.size());
    }
    Image wide;
    fillImage(wide, 513, 2, 3);
    Image empty;

    for (const Image* refused : {&random, &wide, &empty}) {
        NoiseProfile profile;
        // A valid sample is stored first so the refusal can be seen clearing it.
        NoiseProfile::storeNoiseSample(profile, small);
        ASSERT_EQ(profile.hasNoiseSample, 1);
        NoiseProfile::storeNoiseSample(profile, *refused);
        // The previous sample is gone too, and no cut plane is left behind.
        EXPECT_EQ(profile.hasNoiseSample, 0);
        for (uint8_t* plane : profile.samplePlanes) EXPECT_EQ(plane, nullptr);
        NoiseProfile fresh;
        fresh.refreshChecksum();
        // A refused store leaves the same checksum as a fresh profile whose checksum has been
        // refreshed.
        EXPECT_EQ(profile.contentChecksum, fresh.contentChecksum);
    }
}

} // namespace
