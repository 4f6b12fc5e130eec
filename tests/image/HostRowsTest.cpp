/*
 * Tests the host-row routines that turn float rows into 8-bit, 16-bit or float destinations with
 * dither, and that split interleaved four-channel pixels into planes and merge them back.
 * DitherFrame builds a strided source and a destination whose bytes are prefilled with kUntouched,
 * so each test checks the converted values and that no byte beyond each row's width was written.
 * forBothPaths repeats a body on the vector and plain paths and asserts that useSSE2 follows the
 * switch. sixteenBitOffsets recomputes the 16-bit rounding offsets from kSeed and signatureStep,
 * so the expected value of each sample can be predicted.
 */
#include "image/HostRows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "AlignedRow.h"
#include "core/ProcessorTopology.h"
#include "image/Image.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kSeed = 0x8C10FC91u;
// Fill value for destination bytes; a byte still holding it afterwards was not written.
constexpr uint8_t kUntouched = 0xEE;

void forBothPaths(const std::function<void()>& body) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain path" : "vector path");
        setForcePlainPaths(plain);
        // Confirms the switch took effect: on the vector pass SSE2 must be in use, so a machine
        // without it fails here rather than testing the plain path twice.
        ASSERT_EQ(useSSE2(), !plain);
        body();
    }
    setForcePlainPaths(false);
}

// A frame of float rows with a gap after every row (gaps in samples), and a destination whose row gaps must
// stay untouched.
struct DitherFrame {
    // Source stride is counted in floats and destination stride in bytes; for example w = 259 at 8
    // bits gives a source stride of 264 floats and a destination stride of 262 bytes. Source
    // samples outside the filled width stay -1.
    DitherFrame(int64_t w, int64_t h, int32_t destinationKind, int64_t sourceGap = 5,
                int64_t destinationGap = 3)
        : width(w), height(h), kind(destinationKind), sourceStrideFloats(w + sourceGap),
          destinationStride((w + destinationGap) * kBytesPerSample[destinationKind]),
          source(static_cast<size_t>(sourceStrideFloats * h), -1.0f),
          destination(static_cast<size_t>(destinationStride * h), kUntouched) {}

    float& in(int64_t x, int64_t y) { return source[static_cast<size_t>(y * sourceStrideFloats + x)]; }
    void fill(float v) {
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) in(x, y) = v;
    }
    void convert() {
        // The routine takes the source stride in bytes, hence the factor 4.
        ConvertFloatRowsDithered(source.data(), sourceStrideFloats * 4, destination.data(), kind,
                                 destinationStride, width, height);
    }
    uint8_t out8(int64_t x, int64_t y) const {
        return destination[static_cast<size_t>(y * destinationStride + x)];
    }
    uint16_t out16(int64_t x, int64_t y) const {
        uint16_t v;
        // memcpy reads the two bytes without relying on their alignment, in host byte order.
        std::memcpy(&v, &destination[static_cast<size_t>(y * destinationStride + 2 * x)], 2);
        return v;
    }
    // Every byte between the rows (and after the last) still holds its fill.
    void expectGapsUntouched() const {
        // Bytes from the row's width up to the stride form the gap; for the last row that is the
        // tail of the buffer.
        const int64_t rowBytes = width * kBytesPerSample[kind];
        for (int64_t y = 0; y < height; ++y)
            for (int64_t b = rowBytes; b < destinationStride; ++b)
                ASSERT_EQ(destination[static_cast<size_t>(y * destinationStride + b)], kUntouched)
                    << "row " << y << " byte " << b;
    }

    int64_t width, height;
    int32_t kind;
    int64_t sourceStrideFloats, destinationStride;
    std::vector<float> source;
    std::vector<uint8_t> destination;
};

// The 16-bit rounding offsets (0..3) in the order the samples are processed.
std::vector<int> sixteenBitOffsets(int64_t count) {
    std::vector<int> k;
    // d hands out two bits per sample from its low end. Once its remaining bits are all zero,
    // which can happen before sixteen draws if its top bits are zero, e advances by signatureStep
    // and d restarts from the new value.
    uint32_t d = kSeed, e = kSeed;
    for (int64_t i = 0; i < count; ++i) {
        k.push_back(static_cast<int>(d & 3));
        d >>= 2;
        if (d == 0) d = e = signatureStep(e);
    }
    return k;
}

TEST(DitherTable, HoldsTheGeneratedQuarterStepValues) {
    const float* table = ditherTable();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % 16, 0u);
    // Pinning the first four entries checks the generated order, not just the set of values.
    EXPECT_EQ(table[0], -0.06640625f);
    EXPECT_EQ(table[1], -0.2265625f);
    EXPECT_EQ(table[2], -0.0859375f);
    EXPECT_EQ(table[3], 0.140625f);
    // Multiples of 1/256 from -63/256 to 64/256, and every one of the 128 levels occurs.
    std::set<int> levels;
    for (int64_t i = 0; i < kDitherTableSize; ++i) {
        const float scaled = table[i] * 256.0f;
        ASSERT_EQ(scaled, std::floor(scaled)) << "at " << i;
        ASSERT_GE(scaled, -63.0f) << "at " << i;
        ASSERT_LE(scaled, 64.0f) << "at " << i;
        levels.insert(static_cast<int>(scaled));
    }
    EXPECT_EQ(levels.size(), 128u);
}

// Rows cycle through dither blocks 0..3, each from its own start offset; a sample of 100.5 shows the
// sign of the dither value it met.
TEST(ConvertFloatRowsDithered, EightBitRowsUseBlocksAndOffsetsInTurn) {
    // Starting offset into its block for rows 0 to 5; row y uses block y % 4, so rows 4 and 5
    // reuse blocks 0 and 1 at other offsets.
    const int64_t rowOffsets[] = {0, 24, 48, 96, 200, 208};
    const float* table = ditherTable();
    forBothPaths([&] {
        DitherFrame frame(259, 6, kDepth8u); // longer than a block, and not a whole number of vector steps
        frame.fill(100.5f);
        frame.convert();
        for (int64_t y = 0; y < frame.height; ++y) {
            for (int64_t x = 0; x < frame.width; ++x) {
                // Worked example: row 1, sample 0 reads block 1 at offset 24. A dither of exactly
                // 0 leaves 100.5, which must come out as 100, matching the dither > 0 test.
                const float dither =
                    table[(y % 4) * kDitherBlockSize + (rowOffsets[y] + x) % kDitherBlockSize];
                ASSERT_EQ(frame.out8(x, y), dither > 0 ? 101 : 100) << "row " << y << " sample " << x;
            }
        }
        frame.expectGapsUntouched();

        // A second call starts afresh and gives the same bytes.
        const std::vector<uint8_t> first = frame.destination;
        std::fill(frame.destination.begin(), frame.destination.end(), kUntouched);
        frame.convert();
        EXPECT_EQ(frame.destination, first);
    });
}

TEST(ConvertFloatRowsDithered, EightBitSaturatesAndMovesValuesByAtMostAQuarter) {
    // Dither lies between -63/256 and 64/256, so 100.2 reaches at most 100.45 and 99.8 at least
    // about 99.55, both still 100, while 100.76 stays above 100.51 and gives 101. NaN and
    // negatives give 0; values at or past 255 give 255.
    const struct {
        float in;
        uint8_t out;
    } cases[] = {{0.0f, 0},   {-3.0f, 0},  {-kInf, 0},    {kNaN, 0},    {255.0f, 255},
                 {1e9f, 255}, {kInf, 255}, {100.2f, 100}, {99.8f, 100}, {100.76f, 101}};
    forBothPaths([&] {
        for (const auto& c : cases) {
            DitherFrame frame(256, 8, kDepth8u);
            frame.fill(c.in);
            frame.convert();
            for (int64_t y = 0; y < frame.height; ++y)
                for (int64_t x = 0; x < frame.width; ++x)
                    ASSERT_EQ(frame.out8(x, y), c.out) << "input " << c.in << " at " << x << ", " << y;
        }
    });
}

// 255 x 1028 / 4 lands just below 65,535: the offset 0 rounds it down, the other three up. The offsets
// run over each row from its last sample to its first and carry on into the next row.
TEST(ConvertFloatRowsDithered, SixteenBitOffsetsRunBackwardsAcrossRows) {
    forBothPaths([] {
        DitherFrame frame(301, 3, kDepth16u);
        frame.fill(255.0f);
        frame.convert();
        // Offsets are drawn for all rows in storage order, one per sample.
        const std::vector<int> k = sixteenBitOffsets(frame.width * frame.height);
        int64_t low = 0;
        for (int64_t y = 0; y < frame.height; ++y) {
            for (int64_t x = 0; x < frame.width; ++x) {
                // Sample x of row y takes draw y x width + (width - 1 - x), so the last sample of
                // a row takes the row's first draw.
                const int offset = k[static_cast<size_t>(y * frame.width + (frame.width - 1 - x))];
                ASSERT_EQ(frame.out16(x, y), offset == 0 ? 65534 : 65535) << "row " << y << " sample " << x;
                // Offset 0 should turn up for about a quarter of samples; the bounds 1/8 and 1/2
                // reject a generator that is stuck or never yields 0.
                low += offset == 0;
            }
        }
        EXPECT_GT(low, frame.width * frame.height / 8);
        EXPECT_LT(low, frame.width * frame.height / 2);
        frame.expectGapsUntouched();
    });
}

// Mixed along the rows, so that neighbouring samples of one vector step differ.
TEST(ConvertFloatRowsDithered, SixteenBitSaturatesAndMapsNaNToZero) {
    // 255.5 lies past the 16-bit range after scaling and saturates to 65535 just as 1e9 and
    // infinity do.
    const struct {
        float in;
        uint16_t out;
    } cases[] = {{0.0f, 0}, {-1.0f, 0}, {-kInf, 0}, {kNaN, 0}, {255.5f, 65535}, {1e9f, 65535}, {kInf, 65535}};
    forBothPaths([&] {
        DitherFrame frame(301, 4, kDepth16u);
        // The seven cases cycle along and down the frame, so each vector step gets a mix of them.
        for (int64_t y = 0; y < frame.height; ++y)
            for (int64_t x = 0; x < frame.width; ++x) frame.in(x, y) = cases[(x + y) % std::size(cases)].in;
        frame.convert();
        for (int64_t y = 0; y < frame.height; ++y)
            for (int64_t x = 0; x < frame.width; ++x)
                ASSERT_EQ(frame.out16(x, y), cases[(x + y) % std::size(cases)].out)
                    << "at " << x << ", " << y;
    });
}

// Over many samples the offsets average out: the result is 257 x - 0.25.
TEST(ConvertFloatRowsDithered, SixteenBitAveragesTo257TimesTheValue) {
    // Runs on the default path only, over 64,000 samples per value; for example x = 1 must average
    // 256.75 within 0.05.
    for (float x : {1.0f, 100.25f, 254.0f}) {
        DitherFrame frame(1000, 64, kDepth16u);
        frame.fill(x);
        frame.convert();
        double sum = 0;
        for (int64_t y = 0; y < frame.height; ++y)
            for (int64_t i = 0; i < frame.width; ++i) sum += frame.out16(i, y);
        EXPECT_NEAR(sum / static_cast<double>(frame.width * frame.height), 257.0 * x - 0.25, 0.05)
            << "x=" << x;
    }
}

TEST(ConvertFloatRowsDithered, FloatRowsAreCopiedAndOtherKindsWriteNothing) {
    // Small gaps (2 source floats, 1 destination float) and a NaN at (2, 1); the float copy must
    // keep every bit, so the check uses memcmp rather than ==.
    DitherFrame frame(7, 3, kDepth32f, 2, 1);
    for (int64_t y = 0; y < frame.height; ++y)
        for (int64_t x = 0; x < frame.width; ++x) frame.in(x, y) = static_cast<float>(y * 100 + x) + 0.3f;
    frame.in(2, 1) = kNaN;
    frame.convert();
    for (int64_t y = 0; y < frame.height; ++y) {
        for (int64_t x = 0; x < frame.width; ++x) {
            float v;
            std::memcpy(&v, &frame.destination[static_cast<size_t>(y * frame.destinationStride + 4 * x)], 4);
            ASSERT_EQ(std::memcmp(&v, &frame.in(x, y), 4), 0) << "at " << x << ", " << y;
        }
    }
    frame.expectGapsUntouched();

    // Kinds 3 and -1 are outside the destination kinds the routine writes, and every destination
    // byte, gaps included, must stay untouched.
    for (int32_t kind : {3, -1}) {
        DitherFrame other(8, 2, kDepth32f);
        other.fill(10.0f);
        ConvertFloatRowsDithered(other.source.data(), other.sourceStrideFloats * 4, other.destination.data(),
                                 kind, other.destinationStride, other.width, other.height);
        for (uint8_t b : other.destination) ASSERT_EQ(b, kUntouched) << "kind " << kind;
    }
}

// Row lengths just below, at and above the vector group (16 pixels), aligned and not.
TEST(HostRows, EightBitPixelsSplitByChannelAndMergeBackExactly) {
    for (int64_t n : {1, 15, 16, 17, 33}) {
        for (int offset : {0, 1, 4}) {
            SCOPED_TRACE(testing::Message() << n << " pixels, offset " << offset);
            Row<uint8_t> pixels(4 * n, offset), merged(4 * n, offset);
            // i x 37 + 11 wraps modulo 256, giving the four bytes of a pixel different values so
            // that a swapped channel would show.
            for (int64_t i = 0; i < 4 * n; ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
            // Only the first plane shares the pixel row's offset; the others start aligned, so the
            // routines meet mixed alignment.
            Row<uint8_t> p[4] = {Row<uint8_t>(n, offset), Row<uint8_t>(n), Row<uint8_t>(n), Row<uint8_t>(n)};
            forBothPaths([&] {
                SplitPixels8u(pixels.data(), p[0].data(), p[1].data(), p[2].data(), p[3].data(), n);
                for (int64_t i = 0; i < n; ++i)
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ(p[k][i], pixels[4 * i + k]) << "pixel " << i << " plane " << k;
                MergePixels8u(p[0].data(), p[1].data(), p[2].data(), p[3].data(), merged.data(), n);
                // The merged bytes must equal the original pixels exactly.
                ASSERT_EQ(std::memcmp(merged.data(), pixels.data(), static_cast<size_t>(4 * n)), 0);
            });
        }
    }
}

// Host floats (0..1, with values outside) go in at scale 255 and out at the single-precision 1/255;
// with the signed root on the way in and the signed square on the way out as well.
TEST(HostRows, FloatPixelsSplitScaledAndMergeBack) {
    // Holds 0, both ends of the 0..1 range, values outside it (-0.25, 2) and a tiny value, cycled
    // over the four channels.
    const float values[] = {0.0f, 1.0f, 1.0f / 255.0f, 0.5f, 0.999f, 1.0f / 3.0f, -0.25f, 2.0f, 1e-6f};
    for (int64_t n : {3, 4, 5, 9}) {
        for (int offset : {0, 1}) {
            SCOPED_TRACE(testing::Message() << n << " pixels, offset " << offset);
            Row<float> pixels(4 * n, offset), merged(4 * n, offset);
            for (int64_t i = 0; i < 4 * n; ++i) pixels[i] = values[i % std::size(values)];
            Row<float> p[4] = {Row<float>(n), Row<float>(n, offset), Row<float>(n), Row<float>(n)};
            for (bool root : {false, true}) {
                forBothPaths([&] {
                    SplitPixels32f(pixels.data(), p[0].data(), p[1].data(), p[2].data(), p[3].data(), root,
                                   255.0f, n);
                    for (int64_t i = 0; i < n; ++i) {
                        for (int k = 0; k < 4; ++k) {
                            const float x = pixels[4 * i + k];
                            // With root set, each plane sample is 255 x sign(x) x sqrt(|x|); for
                            // example x = -0.25 gives -127.5.
                            const float f = root ? std::copysign(std::sqrt(std::fabs(x)), x) : x;
                            ASSERT_EQ(p[k][i], 255.0f * f) << "pixel " << i << " plane " << k;
                        }
                    }
                    // The tolerance is relative, so a zero sample must come back as exactly 0, and
                    // -0.25 must survive the signed square of its root.
                    MergePixels32f(p[0].data(), p[1].data(), p[2].data(), p[3].data(), merged.data(),
                                   0.003921569f, root, n);
                    for (int64_t i = 0; i < 4 * n; ++i)
                        ASSERT_NEAR(merged[i], pixels[i], 1e-6f * std::fabs(pixels[i])) << "at " << i;
                });
            }
        }
    }
}

} // namespace
