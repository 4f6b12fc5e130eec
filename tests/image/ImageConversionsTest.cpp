/*
 * Tests the Image routines that convert samples between depth kinds, copy and resample planes,
 * change gamma and scan type, drop pixel storage and measure value ranges, channel means and
 * clipping. Small helpers read and write one sample of any depth as a double and fill each present
 * plane with a per-plane offset, so expected values can be written as formulas; CountingImage
 * counts release calls. The expectations pin the scales used: 8-bit to 16-bit multiplies by 256,
 * 16-bit to float divides by 257, and pixel lookups and means report on the byte scale. Several
 * tests check that the signature stays unchanged or matches updateSignature after a change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/MemoryStack.h"
#include "core/ProcessorTopology.h"
#include "image/Image.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sample i of a plane of any depth kind, as a double.
double sampleAt(const void* plane, int32_t depth, int64_t i) {
    // Any depth other than the two integer kinds is read as float.
    switch (depth) {
    case kDepth8u:
        return static_cast<const uint8_t*>(plane)[i];
    case kDepth16u:
        return static_cast<const uint16_t*>(plane)[i];
    default:
        return static_cast<const float*>(plane)[i];
    }
}

void setSample(void* plane, int32_t depth, int64_t i, double v) {
    switch (depth) {
    case kDepth8u:
        // The cast drops fractions, so callers pass whole numbers inside the depth's range.
        static_cast<uint8_t*>(plane)[i] = static_cast<uint8_t>(v);
        break;
    case kDepth16u:
        static_cast<uint16_t*>(plane)[i] = static_cast<uint16_t>(v);
        break;
    default:
        static_cast<float*>(plane)[i] = static_cast<float>(v);
        break;
    }
}

// Fills plane k with values(i) + offset * k.
template <typename F> void fillPlanes(Image& image, F values, double offset = 0.0) {
    const int64_t n = image.width * image.height;
    for (int k = 0; k < 4; ++k) {
        if (!image.planes[k] || (k > 0 && k < 3 && image.mono)) continue;
        for (int64_t i = 0; i < n; ++i)
            setSample(image.planes[k], image.depthKind, i, values(i) + offset * k);
    }
}

// Counts each call to release before doing the normal release, so a test can see whether and how
// often a target was torn down.
struct CountingImage : Image {
    int releases = 0;
    void release() override {
        ++releases;
        Image::release();
    }
};

// ---- ConvertSampleRect ----

TEST(ConvertSampleRectTest, ConvertsSingleSamplesBetweenDepthKinds) {
    struct Case {
        int32_t from;
        double in;
        int32_t to;
        double out;
    };
    // Traced rules: 8 to 16 bits multiplies by 256 (255 -> 65280); 16 to 8 keeps the high byte
    // (255 -> 0); 16-bit to float divides by 257 (256 -> 0.99610895); float to 16-bit multiplies
    // by 257 (100 -> 25700) with ties to even; float to 8-bit rounds ties to even (2.5 -> 2, 3.5
    // -> 4). Out-of-range values saturate and NaN becomes 0.
    const Case cases[] = {
        {kDepth8u, 255, kDepth16u, 65280},
        {kDepth8u, 1, kDepth16u, 256},
        {kDepth8u, 200, kDepth8u, 200},
        {kDepth8u, 255, kDepth32f, 255.0},
        {kDepth16u, 65535, kDepth8u, 255},
        {kDepth16u, 65280, kDepth8u, 255},
        {kDepth16u, 255, kDepth8u, 0},
        {kDepth16u, 65535, kDepth32f, 255.0},
        {kDepth16u, 257, kDepth32f, 1.0},
        {kDepth16u, 256, kDepth32f, 0.99610895},
        {kDepth16u, 12345, kDepth16u, 12345},
        {kDepth32f, 255.0, kDepth16u, 65535},
        {kDepth32f, 255.5, kDepth16u, 65535},
        {kDepth32f, -1.0, kDepth16u, 0},
        {kDepth32f, 1.5f / 257.0f, kDepth16u, 2}, // 1.5 after scaling: ties go to even
        {kDepth32f, 2.5f / 257.0f, kDepth16u, 2},
        {kDepth32f, 100.0, kDepth16u, 25700},
        {kDepth32f, kNaN, kDepth16u, 0},
        {kDepth32f, kInf, kDepth16u, 65535},
        {kDepth32f, -kInf, kDepth16u, 0},
        {kDepth32f, 2.5, kDepth8u, 2},
        {kDepth32f, 3.5, kDepth8u, 4},
        {kDepth32f, 300.0, kDepth8u, 255},
        {kDepth32f, kNaN, kDepth8u, 0},
        {kDepth32f, -7.25, kDepth32f, -7.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to << " of " << c.in);
        alignas(8) uint8_t src[8] = {}, dst[8];
        // The 0xA5 fill lets the check below see any byte written after the one converted sample.
        std::memset(dst, 0xA5, sizeof dst);
        setSample(src, c.from, 0, c.in);
        ConvertSampleRect(src, c.from, 8, dst, c.to, 8, 1, 1);
        EXPECT_NEAR(sampleAt(dst, c.to, 0), c.out, 1e-6);
        EXPECT_EQ(dst[kBytesPerSample[c.to]], 0xA5); // nothing past the sample
    }
}

TEST(ConvertSampleRectTest, FollowsStridesAndIgnoresUnknownKinds) {
    // A 3 x 2 rectangle out of rows of 5 16-bit samples into rows of 4 floats.
    const uint16_t src[10] = {257, 514, 771, 9, 9, 1028, 1285, 65535, 9, 9};
    float dst[8];
    for (float& v : dst) v = -1.0f;
    // Strides are in bytes: 10 is five 16-bit samples per source row and 16 is four floats per
    // destination row, so the fourth float of each destination row stays -1.
    ConvertSampleRect(src, kDepth16u, 10, dst, kDepth32f, 16, 3, 2);
    const float want[8] = {1, 2, 3, -1, 4, 5, 255, -1};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(dst[i], want[i], 1e-5) << i;

    // Each pair holds a kind value the function does not convert, and the destination byte must
    // keep its 7.
    for (const auto& [from, to] : {std::pair{3, 0}, std::pair{0, -1}, std::pair{2, 7}}) {
        uint8_t untouched[4] = {7, 7, 7, 7};
        ConvertSampleRect(src, from, 10, untouched, to, 4, 1, 1);
        EXPECT_EQ(untouched[0], 7) << from << " -> " << to;
    }
}

// ---- Plane extraction and pixel lookup ----

TEST(ImageConversionsTest, CopyRectConvertsTheRectangleOfEveryPlane) {
    Image source;
    ASSERT_TRUE(source.allocate(4, 3, kDepth8u, false, true));
    // Width 4, so sample i sits at row i / 4, column i % 4 and holds 10 x row + column, plus 50
    // per plane.
    fillPlanes(
        source, [](int64_t i) { return 10 * (i / 4) + i % 4; }, 50);

    Image target;
    // These fields are set before the copy and checked below to survive it.
    target.signature = 0x777;
    target.scanType = kScanFields;
    source.copyRect(1, 1, 2, 2, target, kDepth16u);
    ASSERT_TRUE(target.allocated);
    EXPECT_EQ(target.width, 2);
    EXPECT_EQ(target.height, 2);
    EXPECT_EQ(target.depthKind, kDepth16u);
    ASSERT_TRUE(target.hasAlpha());
    for (int k = 0; k < 4; ++k) {
        for (int64_t y = 0; y < 2; ++y) {
            for (int64_t x = 0; x < 2; ++x) {
                // Worked example: plane 3 at (0, 0) comes from source (1, 1): 11 + 150 = 161,
                // times 256 = 41216.
                const double want = (10 * (y + 1) + (x + 1) + 50 * k) * 256;
                EXPECT_EQ(sampleAt(target.planes[k], kDepth16u, y * 2 + x), want)
                    << k << " " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(target.signature, 0x777u);
    EXPECT_EQ(target.scanType, kScanFields);

    // Nothing happens without planes.
    Image empty;
    // An image without planes leaves the target as it was, including its 16-bit depth.
    empty.copyRect(0, 0, 2, 2, target, kDepth8u);
    EXPECT_EQ(target.depthKind, kDepth16u);
}

TEST(ImageConversionsTest, PlanesToFloatUseTheSixteenBitScale) {
    Image image;
    ASSERT_TRUE(image.allocate(2, 2, kDepth16u, false, false));
    const double in[3][4] = {{65535, 257, 0, 256}, {514, 0, 65535, 257}, {257, 256, 514, 0}};
    // Each 16-bit value divided by 257: 65535 -> 255, 514 -> 2, 256 -> 0.99610895.
    const float want[3][4] = {{255, 1, 0, 0.99610895f}, {2, 0, 255, 1}, {1, 0.99610895f, 2, 0}};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i) setSample(image.planes[k], kDepth16u, i, in[k][i]);
    float out[3][4], first[4];
    image.toFloatRGB(out[0], out[1], out[2]);
    image.firstPlaneToFloat(first);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[k][i], want[k][i], 1e-5) << k << "/" << i;
    // firstPlaneToFloat must give exactly the red output of toFloatRGB.
    EXPECT_EQ(std::memcmp(first, out[0], sizeof first), 0);

    // An empty image writes nothing.
    Image empty;
    float untouched[1] = {-3.0f};
    // One-element buffers are enough only because an image without planes writes nothing.
    empty.toFloatRGB(untouched, untouched, untouched);
    empty.firstPlaneToFloat(untouched);
    EXPECT_EQ(untouched[0], -3.0f);
}

TEST(ImageConversionsTest, PixelAtReportsOnTheByteScale) {
    struct Case {
        int32_t depth;
        double value, alphaValue;
        float want, wantAlpha;
    };
    // 16-bit samples are divided by 257 (51400 -> 200, alpha 65535 -> 255); 8-bit and float are
    // reported as stored; without an alpha plane alpha reads 255.
    const Case cases[] = {{kDepth8u, 200, 17, 200.0f, 17.0f},
                          {kDepth16u, 51400, 65535, 200.0f, 255.0f},
                          {kDepth32f, -12.5, 0.5, -12.5f, 0.5f}};
    for (const Case& c : cases) {
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(testing::Message() << "depth " << c.depth << " alpha " << alpha);
            Image image;
            ASSERT_TRUE(image.allocate(3, 2, c.depth, false, alpha));
            fillPlanes(image, [](int64_t) { return 0.0; });
            // Sample 5 is pixel (2, 1) in a width-3 image; channel k is raised by k raw units,
            // which is k/257 on the byte scale at 16 bits.
            for (int k = 0; k < 3; ++k) setSample(image.planes[k], c.depth, 5, c.value + k);
            if (alpha) setSample(image.planes[3], c.depth, 5, c.alphaValue);
            float r, g, b, a;
            image.pixelAt(2, 1, &r, &g, &b, &a);
            const float step = c.depth == kDepth16u ? 1.0f / 257 : 1.0f;
            EXPECT_NEAR(r, c.want, 1e-4);
            EXPECT_NEAR(g, c.want + step, 1e-4);
            EXPECT_NEAR(b, c.want + 2 * step, 1e-4);
            EXPECT_EQ(a, alpha ? c.wantAlpha : 255.0f);
        }
    }
}

// ---- Gamma ----

class SetGammaTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A parameter of true forces the plain path; the vector instance asserts below that SSE2
        // is then in use.
        DetectProcessorTopology();
        setForcePlainPaths(GetParam());
    }
    void TearDown() override { setForcePlainPaths(false); }
};

// Five samples: the first four take the vector power when SSE2 is in use, the fifth the exact formula.
TEST_P(SetGammaTest, RoundTripsBetweenLinearAndSquareRootSamples) {
    if (!GetParam()) {
        ASSERT_TRUE(useSSE2());
    }
    // The square-root encoding maps x to sign(x) x sqrt(255 x |x|): 64 -> sqrt(16320), -4 ->
    // -sqrt(1020), 255 -> 255.
    const float linear[5] = {255.0f, 64.0f, -4.0f, 0.0f, 64.0f};
    const float encoded[5] = {255.0f, std::sqrt(16320.0f), -std::sqrt(1020.0f), 0.0f, std::sqrt(16320.0f)};
    Image image;
    ASSERT_TRUE(image.allocate(5, 1, kDepth32f, false, true));
    // Alpha is filled with the same values so the check can show it is left alone.
    fillPlanes(image, [&](int64_t i) { return linear[i]; });
    image.signature = 0x1234;
    image.gammaKind = kGammaLinear;

    // The vector power is good to about 1e-5 relative; a round trip adds the errors of both steps.
    auto expectPlanes = [&](const float* want, double tolerance, const char* what) {
        SCOPED_TRACE(what);
        for (int k = 0; k < 3; ++k) {
            const float* p = static_cast<const float*>(image.planes[k]);
            for (int i = 0; i < 5; ++i)
                EXPECT_NEAR(p[i], want[i], tolerance * std::fabs(want[i])) << k << "/" << i;
            // The negative sample keeps its sign in both directions.
            EXPECT_EQ(std::signbit(p[2]), true);
        }
        const float* a = static_cast<const float*>(image.planes[3]);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], linear[i]); // alpha is never transformed
        // setGamma must leave a signature equal to what updateSignature computes for the new
        // samples.
        const uint32_t computed = image.signature;
        image.updateSignature();
        EXPECT_EQ(computed, image.signature);
    };

    image.setGamma(kGammaSqrt);
    EXPECT_EQ(image.gammaKind, kGammaSqrt);
    expectPlanes(encoded, 1e-5, "to square root");
    EXPECT_EQ(static_cast<const float*>(image.planes[0])[4], std::sqrt(16320.0f)); // exact tail
    if (GetParam()) {
        // On the plain path the first four samples use the exact formula too, so they match bit
        // for bit.
        EXPECT_EQ(static_cast<const float*>(image.planes[1])[1], std::sqrt(16320.0f));
    }
    EXPECT_NE(image.signature, 0x1234u);

    image.setGamma(kGammaLinear);
    EXPECT_EQ(image.gammaKind, kGammaLinear);
    expectPlanes(linear, 3e-5, "back to linear");
}

INSTANTIATE_TEST_SUITE_P(Paths, SetGammaTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Plain" : "Vector";
                         });

TEST(ImageConversionsTest, SetGammaLeavesOtherCasesAlone) {
    struct Case {
        int32_t depth, current, target;
        int32_t wantKind;
    };
    // Only float samples labelled linear or square root and asked for the other label are
    // converted; integer depths keep their label, kGammaAsSupplied stays, and a target equal to
    // the current label does nothing. Samples and signature stay as they were in each case here.
    const Case cases[] = {{kDepth8u, kGammaLinear, kGammaSqrt, kGammaLinear},
                          {kDepth16u, kGammaSqrt, kGammaLinear, kGammaSqrt},
                          {kDepth32f, kGammaAsSupplied, kGammaSqrt, kGammaAsSupplied},
                          {kDepth32f, kGammaSqrt, kGammaSqrt, kGammaSqrt},
                          {kDepth32f, kGammaLinear, kGammaLinear, kGammaLinear}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " " << c.current << " -> " << c.target);
        Image image;
        ASSERT_TRUE(image.allocate(4, 1, c.depth, true, false));
        fillPlanes(image, [](int64_t i) { return 64.0 * i; });
        image.gammaKind = c.current;
        image.signature = 0x55;
        image.setGamma(c.target);
        EXPECT_EQ(image.gammaKind, c.wantKind);
        EXPECT_EQ(image.signature, 0x55u);
        for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(sampleAt(image.planes[0], c.depth, i), 64.0 * i);
    }

    // Without planes only the label changes.
    Image empty;
    ASSERT_TRUE(empty.allocate(2, 2, kDepth32f, false, false));
    // After release there are no planes, so setGamma has nothing to convert.
    empty.release();
    empty.gammaKind = kGammaLinear;
    empty.setGamma(kGammaSqrt);
    EXPECT_EQ(empty.gammaKind, kGammaSqrt);
}

// ---- Scan type ----

// The row each stored row came from; rows are filled with 16 * row + column (+ 60 per plane).
std::vector<int> rowOrder(const Image& image, int plane) {
    std::vector<int> rows;
    for (int64_t y = 0; y < image.height; ++y) {
        const int64_t first = y * image.width;
        // Worked example: a plane-2 row starting with 16 x 3 + 120 = 168 came from row (168 - 120)
        // / 16 = 3.
        const int r =
            static_cast<int>(sampleAt(image.planes[plane], image.depthKind, first) - 60 * plane) / 16;
        for (int64_t x = 1; x < image.width; ++x) {
            EXPECT_EQ(sampleAt(image.planes[plane], image.depthKind, first + x), 16 * r + x + 60 * plane)
                << "row " << y << " is not moved whole";
        }
        rows.push_back(r);
    }
    return rows;
}

TEST(ImageConversionsTest, SetScanTypeSplitsRowsIntoFieldsAndBack) {
    struct Case {
        int64_t height;
        int32_t depth;
        int32_t target; // from progressive
        std::vector<int> fields;
        int32_t back; // from the target; -1: not tried
    };
    // Fields put even rows before odd ones; with an odd height the last row stays at the bottom
    // and only the rows above it are split, so height 5 gives 0, 2, 1, 3, 4.
    const Case cases[] = {
        {4, kDepth8u, kScanFields, {0, 2, 1, 3}, kScanProgressive},
        {5, kDepth16u, kScanFields, {0, 2, 1, 3, 4}, kScanProgressive},
        {6, kDepth32f, kScanFields, {0, 2, 4, 1, 3, 5}, kScanProgressive},
        {8, kDepth32f, kScanFields, {0, 2, 4, 6, 1, 3, 5, 7}, kScanInterlaced2},
        {7, kDepth16u, kScanInterlaced1, {0, 2, 4, 1, 3, 5, 6}, -1},
        {1, kDepth8u, kScanFields, {0}, kScanProgressive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "height " << c.height << " depth " << c.depth);
        GrowingMemoryStack stack;
        Image image;
        ASSERT_TRUE(image.allocate(3, c.height, c.depth, false, true));
        // Width 3, sample i is 16 x row + column plus 60 per plane; for the height-4 8-bit case
        // plane 3 peaks at 16 x 3 + 2 + 180 = 230, inside the byte range.
        fillPlanes(
            image, [](int64_t i) { return 16 * (i / 3) + i % 3; }, 60);
        std::vector<int> progressive;
        for (int y = 0; y < c.height; ++y) progressive.push_back(y);

        image.setScanType(c.target, stack);
        EXPECT_EQ(image.scanType, c.target);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(rowOrder(image, k), c.fields) << "plane " << k;
        EXPECT_EQ(stack.pushCount, 0);
        // Scratch is half a plane rounded down: height 5 at 16 bits gives 3 x 5 / 2 = 7 samples,
        // 14 bytes.
        EXPECT_EQ(stack.blockSizes[0][0], 3 * c.height / 2 * image.bytesPerSample); // half a plane
        const uint32_t signature = image.signature;
        image.updateSignature();
        EXPECT_EQ(signature, image.signature);

        // The height-8 case goes back through kScanInterlaced2 instead of kScanProgressive and
        // must restore progressive row order as well.
        if (c.back >= 0) {
            image.setScanType(c.back, stack);
            EXPECT_EQ(image.scanType, c.back);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(rowOrder(image, k), progressive) << "plane " << k;
            EXPECT_EQ(stack.pushCount, 0);
        }
    }
}

TEST(ImageConversionsTest, InterlacedLabelsOnlyTurnIntoEachOther) {
    GrowingMemoryStack stack;
    Image image;
    ASSERT_TRUE(image.allocate(2, 4, kDepth8u, true, false));
    fillPlanes(image, [](int64_t i) { return 16 * (i / 2) + i % 2; });
    image.signature = 0x31;
    const std::vector<int> rows = {0, 1, 2, 3};

    image.scanType = kScanInterlaced1;
    // From kScanInterlaced1, targets 0, 3 and 7 leave the label unchanged; kScanInterlaced2 is
    // accepted, and from there kScanProgressive is refused. Switching between the two interlaced
    // labels moves no rows and keeps the signature.
    for (int32_t refused : {0, 3, 7}) {
        image.setScanType(refused, stack);
        EXPECT_EQ(image.scanType, kScanInterlaced1);
    }
    image.setScanType(kScanInterlaced2, stack);
    EXPECT_EQ(image.scanType, kScanInterlaced2);
    image.setScanType(kScanProgressive, stack);
    EXPECT_EQ(image.scanType, kScanInterlaced2);
    image.setScanType(kScanInterlaced1, stack);
    EXPECT_EQ(image.scanType, kScanInterlaced1);
    EXPECT_EQ(rowOrder(image, 0), rows);
    EXPECT_EQ(image.signature, 0x31u);
    EXPECT_EQ(stack.pushCount, 0);

    // Without planes any target is taken as a label.
    Image empty;
    // With no planes the label takes any target and the stack stays unused.
    empty.setScanType(kScanFields, stack);
    EXPECT_EQ(empty.scanType, kScanFields);
    EXPECT_EQ(stack.depth[0], 0);
}

// ---- Resampling ----

TEST(ImageConversionsTest, ResampleToAveragesAreasOfEveryPlane) {
    struct Case {
        int32_t depth;
        int64_t fromWidth, fromHeight, toWidth, toHeight;
        std::vector<double> in, out;
    };
    // Traced from the cases: shrinking 3 to 2 copies source 0 and averages sources 1 and 2;
    // integer averages drop fractions (20 and 31 give 25; 11, 12, 21, 22 give 16), float keeps
    // them (2 and 4.5 give 3.25). Enlarging 2 to 3 repeats source 0 twice.
    const Case cases[] = {
        {kDepth8u, 3, 1, 2, 1, {10, 20, 31}, {10, 25}},
        {kDepth8u, 2, 1, 3, 1, {10, 20}, {10, 10, 20}},
        {kDepth8u, 3, 3, 2, 2, {0, 1, 2, 10, 11, 12, 20, 21, 22}, {0, 1, 15, 16}},
        {kDepth8u, 2, 2, 3, 3, {1, 2, 3, 4}, {1, 1, 2, 1, 1, 2, 3, 3, 4}},
        {kDepth16u, 3, 1, 2, 1, {1000, 2000, 3001}, {1000, 2500}},
        {kDepth16u, 2, 1, 3, 1, {1000, 2000}, {1000, 1000, 2000}},
        {kDepth32f, 3, 1, 2, 1, {1, 2, 4.5}, {1, 3.25}},
        {kDepth32f, 2, 1, 3, 1, {-1, 2}, {-1, -1, 2}},
        // Summed from the right: 4 + 4 + 1e8 keeps the eights that 1e8 + 4 + 4 would lose.
        {kDepth32f, 3, 1, 1, 1, {1e8, 4, 4}, {100000008.0f / 3.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " " << c.fromWidth << "x" << c.fromHeight
                                        << " -> " << c.toWidth << "x" << c.toHeight);
        Image source;
        ASSERT_TRUE(source.allocate(c.fromWidth, c.fromHeight, c.depth, false, true));
        // Integer planes get +1 per plane, small enough to stay in range; float planes get no
        // offset, keeping the expected quotients exact.
        fillPlanes(
            source, [&](int64_t i) { return c.in[i]; }, c.depth == kDepth32f ? 0 : 1);
        CountingImage target;
        // A 9 x 9 mono 8-bit target must be released once and rebuilt at the requested size and
        // source depth with four planes, while its signature is kept.
        ASSERT_TRUE(target.allocate(9, 9, kDepth8u, true, false));
        target.signature = 0x42;
        target.releases = 0;

        source.resampleTo(target, c.toWidth, c.toHeight);
        EXPECT_EQ(target.releases, 1);
        EXPECT_EQ(target.width, c.toWidth);
        EXPECT_EQ(target.height, c.toHeight);
        EXPECT_EQ(target.depthKind, c.depth);
        EXPECT_FALSE(target.mono);
        ASSERT_TRUE(target.hasAlpha());
        EXPECT_EQ(target.signature, 0x42u);
        for (int k = 0; k < 4; ++k) {
            const double offset = c.depth == kDepth32f ? 0 : k;
            for (size_t i = 0; i < c.out.size(); ++i) {
                EXPECT_EQ(sampleAt(target.planes[k], c.depth, i), static_cast<float>(c.out[i] + offset))
                    << "plane " << k << " sample " << i;
            }
        }
        if (c.depth == kDepth32f) {
            std::vector<float> plane(c.out.size());
            // resamplePlane on a single plane must produce the same bytes as plane 1 of
            // resampleTo.
            source.resamplePlane(static_cast<const float*>(source.planes[1]), plane.data(), c.toWidth,
                                 c.toHeight);
            EXPECT_EQ(std::memcmp(plane.data(), target.planes[1], plane.size() * 4), 0);
        }
    }

    Image empty;
    CountingImage untouched;
    // A source without planes must not release the target.
    empty.resampleTo(untouched, 4, 4);
    EXPECT_EQ(untouched.releases, 0);
}

// ---- Dropping samples ----

TEST(ImageConversionsTest, DropPixelsKeepsTheDescription) {
    Image owned;
    ASSERT_TRUE(owned.allocate(6, 4, kDepth16u, true, true));
    // An owned image gives up its planes but keeps size, depth, sample size and the mono flag, and
    // becomes header-only.
    owned.dropPixels();
    EXPECT_TRUE(owned.headerOnly);
    EXPECT_FALSE(owned.allocated);
    for (void* p : owned.planes) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(owned.width, 6);
    EXPECT_EQ(owned.height, 4);
    EXPECT_EQ(owned.depthKind, kDepth16u);
    EXPECT_EQ(owned.bytesPerSample, 2);
    EXPECT_TRUE(owned.mono);

    uint8_t caller[4] = {1, 2, 3, 4};
    Image attached;
    // For attached caller memory, dropping pixels keeps the plane pointer and the allocated and
    // external flags.
    attached.attach(caller, caller, caller, nullptr, 2, 2, kDepth8u, true);
    attached.dropPixels();
    EXPECT_TRUE(attached.headerOnly && attached.allocated && attached.external);
    EXPECT_EQ(attached.planes[0], caller);
}

// ---- Measurements ----

TEST(ImageConversionsTest, ValueRangeScansOnlyAfterTheSignatureChanges) {
    Image image;
    ASSERT_TRUE(image.allocate(2, 2, kDepth8u, false, false));
    const double values[3][4] = {{10, 20, 30, 40}, {5, 50, 60, 70}, {100, 200, 250, 90}};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 4; ++i) setSample(image.planes[k], kDepth8u, i, values[k][i]);
    image.updateSignature();
    float lo, hi;
    // The first call scans the planes and stores each plane's minimum and maximum in rangeMin and
    // rangeMax, tagged with the current signature; lo and hi span all three planes.
    image.valueRange(&lo, &hi);
    EXPECT_EQ(lo, 5.0f);
    EXPECT_EQ(hi, 250.0f);
    EXPECT_EQ(image.rangeMin[0], 10.0f);
    EXPECT_EQ(image.rangeMax[2], 250.0f);
    EXPECT_EQ(image.rangeSignature, image.signature);

    // Changing a sample without updating the signature leaves the cached range in force.
    static_cast<uint8_t*>(image.planes[1])[0] = 1;
    image.valueRange(&lo, &hi);
    EXPECT_EQ(lo, 5.0f); // the cache does not notice until the signature changes
    image.updateSignature();
    image.valueRange(&lo, &hi);
    EXPECT_EQ(lo, 1.0f);

    // Without planes the zeroed cache is reported.
    image.release();
    image.valueRange(&lo, &hi);
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 0.0f);
    EXPECT_EQ(image.rangeSignature, 0u);
}

TEST(ImageConversionsTest, ValueRangeStartsFromTheByteScale) {
    struct Case {
        int32_t depth;
        std::vector<double> samples;
        float lo, hi;
    };
    // For float the range starts at lo 255 and hi 0 and only widens: 300 and 400 give 255 to 400,
    // -3 and -1 give -3 to 0, and NaN is skipped. 16-bit values are reported raw, not on the byte
    // scale.
    const Case cases[] = {{kDepth32f, {300, 400}, 255, 400},
                          {kDepth32f, {-3, -1}, -3, 0},
                          {kDepth32f, {kNaN, 12, 7}, 7, 12},
                          {kDepth16u, {1000, 60000}, 1000, 60000},
                          {kDepth8u, {3, 3}, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " first " << c.samples[0]);
        Image image;
        ASSERT_TRUE(image.allocate(static_cast<int64_t>(c.samples.size()), 1, c.depth, true, false));
        fillPlanes(image, [&](int64_t i) { return c.samples[i]; });
        image.updateSignature();
        float lo, hi;
        image.valueRange(&lo, &hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
}

TEST(ImageConversionsTest, ChannelMeansOnTheByteScale) {
    struct Case {
        int32_t depth;
        double r[2], g[2], b[2];
        float want[3];
    };
    // 16-bit means are divided by 257: (65535 + 257) / 2 = 32896, and 32896 / 257 = 128.
    const Case cases[] = {{kDepth8u, {1, 2}, {0, 0}, {255, 255}, {1.5f, 0.0f, 255.0f}},
                          {kDepth16u, {65535, 257}, {0, 0}, {257, 257}, {128.0f, 0.0f, 1.0f}},
                          {kDepth32f, {-1, 2}, {300, 300}, {0.25, 0.25}, {0.5f, 300.0f, 0.25f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth);
        Image image;
        ASSERT_TRUE(image.allocate(2, 1, c.depth, false, false));
        for (int i = 0; i < 2; ++i) {
            setSample(image.planes[0], c.depth, i, c.r[i]);
            setSample(image.planes[1], c.depth, i, c.g[i]);
            setSample(image.planes[2], c.depth, i, c.b[i]);
        }
        float means[3];
        image.channelMeans(means);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(means[k], c.want[k], 1e-4) << k;

        float untouched[3] = {-1, -1, -1};
        // A header-only image must write no means.
        image.headerOnly = true;
        image.channelMeans(untouched);
        EXPECT_EQ(untouched[0], -1.0f);
    }
}

TEST(ImageConversionsTest, ClippingFractionsMeasureThePileAtThePeak) {
    auto repeat = [](std::vector<double> v, double x, int n) {
        v.insert(v.end(), n, x);
        return v;
    };
    std::vector<double> ramp;
    for (int i = 0; i < 256; ++i) ramp.push_back(i);
    struct Case {
        const char* what;
        int32_t depth;
        std::vector<double> samples;
        float want;
    };
    // Six of ten samples at level 255 give 0.6, and in the ramp each level holds 1/256. 16-bit
    // samples are binned by their high byte, so 65535, 65280 and 65400 all share level 255.
    const Case cases[] = {
        {"60 % clipped", kDepth8u, repeat({0, 10, 20, 30}, 255, 6), 0.6f},
        {"30/40/30 around the peak", kDepth8u, repeat(repeat(repeat({}, 127, 3), 128, 4), 129, 3), 0.0f},
        {"even spread", kDepth8u, ramp, 1.0f / 256},
        {"16-bit high byte", kDepth16u, repeat({0, 2560, 5120, 7680}, 65535, 6), 0.6f},
        {"16-bit one level", kDepth16u, {65535, 65280, 65400}, 1.0f},
        {"constant float", kDepth32f, repeat({}, 1.0, 5), 1.0f},
        // Levels round to nearest: 0.6 and 1.2 both land on level 1.
        {"float rounding", kDepth32f, repeat(repeat({255, 255, 255}, 0.6, 3), 1.2, 4), 0.7f},
        // 2.5 rounds to level 2 (ties to even), not 3.
        {"float ties", kDepth32f, repeat(repeat({255}, 2.5, 5), 3.0, 4), 0.5f},
        // The range widens to [-255, 255]: 0 is level 127.5 -> 128, between the two ends.
        {"float scaled", kDepth32f, repeat({-255, 255}, 0.0, 8), 0.8f},
        {"no samples", kDepth8u, {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image image;
        // The "no samples" case allocates a zero-width image and must report 0.
        ASSERT_TRUE(image.allocate(static_cast<int64_t>(c.samples.size()), 1, c.depth, true, false));
        fillPlanes(image, [&](int64_t i) { return c.samples[i]; });
        float fractions[3] = {-1, -1, -1};
        image.clippingFractions(fractions);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(fractions[k], c.want) << k;
    }

    Image empty;
    float untouched[3] = {-1, -1, -1};
    // An image without planes leaves the output untouched.
    empty.clippingFractions(untouched);
    EXPECT_EQ(untouched[0], -1.0f);
}

} // namespace
