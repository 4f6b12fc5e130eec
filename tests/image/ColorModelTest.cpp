/*
 * Checks the colour-model row kernels against plain scalar formulas, running each check first on
 * the vector path and then with setForcePlainPaths(true). A parameterized suite turns each
 * conversion and brightness kernel into a MemberCase and sweeps row lengths 1 to 70, aligned and
 * shifted rows and, where allowed, in-place calls. The remaining tests trace worked pixels, counts
 * of zero or less, forward-then-inverse round trips, the matrix and variance tables and the
 * brightness flag table. The plain-path switch is global state, so forBothPaths sets it back to
 * false when it finishes.
 */
#include "image/ColorModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "AlignedRow.h"
#include "core/ProcessorTopology.h"

namespace {

struct Planes3 {
    // All three rows share the element count and the starting offset, so a kernel sees its three
    // rows misaligned by the same amount.
    Planes3(int64_t n, int offset) : p{Row<float>(n, offset), Row<float>(n, offset), Row<float>(n, offset)} {}
    Row<float> p[3];
};

// Runs `body` with the vector path and again with the plain path.
void forBothPaths(const std::function<void(bool plain)>& body) {
    // The vector path runs first. An ASSERT failure inside body only returns from body, so the
    // loop still reaches the plain pass and the reset below.
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain path" : "vector path");
        setForcePlainPaths(plain);
        body(plain);
    }
    // Later tests start on the vector path again; without this reset every following test would
    // run the plain path only.
    setForcePlainPaths(false);
}

// ---- Scalar reference formulas ----

void naiveYCrCb(float r, float g, float b, float* out) {
    const float y = (0.2989f * r + 0.5866f * g) + 0.1145f * b;
    out[0] = y;
    out[1] = (r - y) * 0.71316504f;
    out[2] = (b - y) * 0.56465274f;
}
// Worked example: y = 100, cr = 10, cb = 0 gives 114.022, 100 - 7.145 = 92.855 and 100, the values
// WorkedExamples expects.
void naiveYCrCbInverse(float y, float cr, float cb, float* out) {
    out[0] = 1.4022f * cr + y;
    out[1] = (y - 0.7145f * cr) - 0.3456f * cb;
    out[2] = y + 1.771f * cb;
}
// Worked example: 30, 60, 90 gives m = 60, (30 - 60) * 0.75 = -22.5 and (90 - 60) * 0.75 = 22.5;
// every step is exact in float, and this model's vector tolerance is zero.
void naiveMeanDiff(float r, float g, float b, float* out) {
    const float m = ((g + r) + b) / 3.0f;
    out[0] = m;
    out[1] = (r - m) * 0.75f;
    out[2] = (b - m) * 0.75f;
}
// Undoes naiveMeanDiff: m = 60, d1 = -22.5, d2 = 22.5 gives 30, 60 - 0 = 60 and 90.
void naiveMeanDiffInverse(float m, float d1, float d2, float* out) {
    out[0] = (4.0f * d1) / 3.0f + m;
    out[1] = m - ((d1 + d2) * 4.0f) / 3.0f;
    out[2] = (4.0f * d2) / 3.0f + m;
}
void naiveCopy(float a, float b, float c, float* out) {
    out[0] = a;
    out[1] = b;
    out[2] = c;
}

// One kernel under test paired with the scalar formula its output must match; the tolerance
// applies only to the vector pass, while the plain pass is compared exactly.
struct ConversionCase {
    const char* name;
    ColorConvertFn fn;
    void (*naive)(float, float, float, float*);
    // The vector bodies of model 1 use neighbouring constants and another order of operations: their
    // results may differ from the scalar formulas in the last bits.
    float vectorTolerance;
};

// model indexes ColorModelLuma8u, ColorModelLuma16u or ColorModelLumaFloat according to depth, and
// naive gives the expected float for one pixel.
struct LumaCase {
    const char* name;
    int depth; // 8, 16 or 32 bits
    int model; // the table entry it must be
    float (*naive)(float r, float g, float b);
};

float naiveGreen(float, float g, float) {
    return g;
}
float naiveLuma(float r, float g, float b) {
    return (0.2989f * r + 0.5866f * g) + 0.1145f * b;
}
float naiveMean(float r, float g, float b) {
    return ((r + g) + b) * 0.33333334f;
}
// 0.00390625 is 1/256, so 16-bit green lands on the byte scale: 65280 gives 255 and 65535 gives
// 255.99609375.
float naiveGreen16(float, float g, float) {
    return g * 0.00390625f;
}
// Each weight is the 8-bit luma weight divided by 256 (0.2989 / 256 = 0.0011675782), so 16-bit
// samples come out on the byte scale.
float naiveLuma16(float r, float g, float b) {
    return (0.0011675782f * r + 0.0022914063f * g) + 0.00044726563f * b;
}
// One third divided by 256; three samples of 65280 give 255.
float naiveMean16(float r, float g, float b) {
    return ((r + g) + b) * 0.0013020834f;
}

// Seeding with n gives each row length its own repeatable data. The range -300..300 includes
// negatives and values past the byte scale, and the formulas are compared without any clamping.
void checkConversion(const ConversionCase& c, int64_t n, int offset, bool inPlace) {
    std::mt19937 rng(static_cast<uint32_t>(n) * 31u + 7u);
    std::uniform_real_distribution<float> d(-300.0f, 300.0f);
    Planes3 in(n, offset);
    for (auto& row : in.p)
        for (int64_t i = 0; i < n; ++i) row[i] = d(rng);
    forBothPaths([&](bool plain) {
        // In place, out starts as a copy of the input and the same rows serve as source and
        // destination; otherwise src is a separate copy, so in stays as the reference for the
        // expected values.
        Planes3 out = inPlace ? in : Planes3(n, offset);
        Planes3 src = in;
        const float* s[3] = {inPlace ? out.p[0].data() : src.p[0].data(),
                             inPlace ? out.p[1].data() : src.p[1].data(),
                             inPlace ? out.p[2].data() : src.p[2].data()};
        c.fn(s[0], s[1], s[2], out.p[0].data(), out.p[1].data(), out.p[2].data(), n);
        // A zero tolerance selects ASSERT_EQ, so the plain path must reproduce the scalar formulas
        // exactly.
        const float tolerance = plain ? 0.0f : c.vectorTolerance;
        for (int64_t i = 0; i < n; ++i) {
            float want[3];
            c.naive(in.p[0][i], in.p[1][i], in.p[2][i], want);
            for (int k = 0; k < 3; ++k) {
                if (tolerance == 0.0f)
                    ASSERT_EQ(out.p[k][i], want[k]) << "channel " << k << " at " << i;
                else
                    ASSERT_NEAR(out.p[k][i], want[k], tolerance) << "channel " << k << " at " << i;
            }
        }
    });
}

void checkLuma(const LumaCase& c, int64_t n, int offset, bool inPlace) {
    // Output offsets 1 to 3 put 3 to 1 leading elements before the first aligned vector step.
    const int outOffset = offset ? static_cast<int>(n % 3) + 1 : 0;
    std::mt19937 rng(static_cast<uint32_t>(n) * 131u + 3u);
    // Samples are whole numbers within each depth's range: 0..255, 0..65535, or 0..300 for float,
    // shifted down by 0.37 there so they are not integers and reach -0.37.
    const int top = c.depth == 8 ? 255 : c.depth == 16 ? 65535 : 300;
    std::uniform_int_distribution<int> d(0, top);
    Row<float> rgb[3] = {Row<float>(n), Row<float>(n), Row<float>(n)};
    for (auto& row : rgb)
        for (int64_t i = 0; i < n; ++i) row[i] = static_cast<float>(d(rng)) - (c.depth == 32 ? 0.37f : 0.0f);
    forBothPaths([&](bool) {
        Row<float> out(n, outOffset);
        if (c.depth == 8) {
            Row<uint8_t> r(n), g(n), b(n);
            // The values are whole numbers within range, so the narrowing assignment keeps them
            // exactly and rgb stays a valid reference for the integer rows.
            for (int64_t i = 0; i < n; ++i) r[i] = rgb[0][i], g[i] = rgb[1][i], b[i] = rgb[2][i];
            ColorModelLuma8u[c.model](r.data(), g.data(), b.data(), out.data(), n);
        } else if (c.depth == 16) {
            // Red and blue are shifted by one element while green is not, so the kernel gets
            // inputs of different alignment.
            Row<uint16_t> r(n, 1), g(n), b(n, 1);
            for (int64_t i = 0; i < n; ++i) r[i] = rgb[0][i], g[i] = rgb[1][i], b[i] = rgb[2][i];
            ColorModelLuma16u[c.model](r.data(), g.data(), b.data(), out.data(), n);
        } else {
            // In place: the output replaces the green row.
            if (inPlace) std::memcpy(out.data(), rgb[1].data(), n * sizeof(float));
            // In place, out already holds green and is passed both as the green input and as the
            // output.
            ColorModelLumaFloat[c.model](rgb[0].data(), inPlace ? out.data() : rgb[1].data(), rgb[2].data(),
                                         out.data(), n);
        }
        // Compared exactly on both paths: unlike the model-1 conversions, the brightness kernels
        // must reproduce the scalar formula bit for bit.
        for (int64_t i = 0; i < n; ++i)
            ASSERT_EQ(out[i], c.naive(rgb[0][i], rgb[1][i], rgb[2][i])) << "at " << i;
    });
}

// inPlace says whether the check may also run with output rows equal to input rows; conversions
// allow it, brightness kernels only at float depth.
struct MemberCase {
    std::string name;
    bool inPlace;
    std::function<void(int64_t n, int offset, bool inPlace)> check;
};

std::vector<MemberCase> memberCases() {
    const ConversionCase conversions[] = {
        {"CopyPlanes3", CopyPlanes3, naiveCopy, 0.0f},
        {"RgbToYCrCbRows", RgbToYCrCbRows, naiveYCrCb, 1e-4f},
        {"YCrCbToRgbRows", YCrCbToRgbRows, naiveYCrCbInverse, 1e-4f},
        {"RgbToMeanDiffRows", RgbToMeanDiffRows, naiveMeanDiff, 0.0f},
        {"MeanDiffToRgbRows", MeanDiffToRgbRows, naiveMeanDiffInverse, 0.0f},
    };
    const LumaCase lumas[] = {
        {"GreenPlane8uToFloat", 8, 0, naiveGreen},
        {"Luma8uRow", 8, 1, naiveLuma},
        {"Mean8uRow", 8, 2, naiveMean},
        {"GreenPlane16uToFloat", 16, 0, naiveGreen16},
        {"Luma16uRow", 16, 1, naiveLuma16},
        {"Mean16uRow", 16, 2, naiveMean16},
        {"GreenPlaneFloatCopy", 32, 0, naiveGreen},
        {"LumaFloatRow", 32, 1, naiveLuma},
        {"MeanFloatRow", 32, 2, naiveMean},
    };
    std::vector<MemberCase> cases;
    // Each lambda captures its case by value, because conversions and lumas are local arrays that
    // end when memberCases returns.
    for (const auto& c : conversions)
        cases.push_back({c.name, true, [c](int64_t n, int offset, bool inPlace) {
                             checkConversion(c, n, offset, inPlace);
                         }});
    for (const auto& c : lumas)
        cases.push_back({c.name, c.depth == 32,
                         [c](int64_t n, int offset, bool inPlace) { checkLuma(c, n, offset, inPlace); }});
    return cases;
}

class ColorModelMembers : public testing::TestWithParam<MemberCase> {};

TEST_P(ColorModelMembers, VectorPathMatchesPlainPathAndFormula) {
    const MemberCase& c = GetParam();
    // Lengths 1 to 70 cover rows shorter than one vector step, several whole steps and each
    // leftover count in between.
    for (int64_t n = 1; n <= 70; ++n) {
        for (int offset : {0, 1}) {
            for (bool inPlace : {false, true}) {
                if (inPlace && !c.inPlace) continue;
                SCOPED_TRACE("n=" + std::to_string(n) + " offset=" + std::to_string(offset) +
                             (inPlace ? " in place" : ""));
                c.check(n, offset, inPlace);
                // Stops at the first failing combination so one fault does not produce thousands
                // of messages.
                if (HasFailure()) return;
            }
        }
    }
}

// The case name becomes the test name, so each kernel reports separately.
INSTANTIATE_TEST_SUITE_P(Members, ColorModelMembers, testing::ValuesIn(memberCases()),
                         [](const testing::TestParamInfo<MemberCase>& info) { return info.param.name; });

// Converts one pixel, placed in rows of 9 so that both the vector body and the scalar rest see it.
void convertPixel(ColorConvertFn fn, const float (&in)[3], float (&out)[3]) {
    // Rows of nine start aligned, and the same pixel fills every position, so vector and scalar
    // positions get identical input.
    Planes3 src(9, 0), dst(9, 0);
    for (int k = 0; k < 3; ++k) std::fill(src.p[k].data(), src.p[k].data() + 9, in[k]);
    fn(src.p[0].data(), src.p[1].data(), src.p[2].data(), dst.p[0].data(), dst.p[1].data(), dst.p[2].data(),
       9);
    for (int k = 0; k < 3; ++k) {
        out[k] = dst.p[k][0];
        // Position 0 gives the result; the other eight must agree with it within 1e-4, so both
        // code paths inside one call give the same answer.
        for (int i = 1; i < 9; ++i) EXPECT_NEAR(dst.p[k][i], out[k], 1e-4f) << "channel " << k << " at " << i;
    }
}

TEST(ColorModel, WorkedExamples) {
    forBothPaths([](bool) {
        float out[3];
        convertPixel(RgbToYCrCbRows, {100, 100, 100}, out);
        EXPECT_NEAR(out[0], 100.0f, 1e-4f);
        EXPECT_NEAR(out[1], 0.0f, 1e-4f);
        EXPECT_NEAR(out[2], 0.0f, 1e-4f);
        convertPixel(YCrCbToRgbRows, {100, 10, 0}, out);
        EXPECT_NEAR(out[0], 114.022f, 1e-4f);
        EXPECT_NEAR(out[1], 92.855f, 1e-4f);
        EXPECT_NEAR(out[2], 100.0f, 1e-4f);
        convertPixel(RgbToMeanDiffRows, {30, 60, 90}, out);
        // Mean-difference values are exact in float, so these use EXPECT_EQ rather than a
        // tolerance.
        EXPECT_EQ(out[0], 60.0f);
        EXPECT_EQ(out[1], -22.5f);
        EXPECT_EQ(out[2], 22.5f);
        convertPixel(MeanDiffToRgbRows, {60, -22.5f, 22.5f}, out);
        EXPECT_EQ(out[0], 30.0f);
        EXPECT_EQ(out[1], 60.0f);
        EXPECT_EQ(out[2], 90.0f);
    });
}

TEST(ColorModel, BrightnessOfIntegerSamples) {
    forBothPaths([](bool) {
        const int64_t n = 20; // a vector step and a scalar rest
        std::vector<uint8_t> zero8(n, 0), green8(n, 200);
        std::vector<uint16_t> grey16(n, 65280), white16(n, 65535);
        std::vector<float> out(n);
        GreenPlane8uToFloat(zero8.data(), green8.data(), zero8.data(), out.data(), n);
        for (float v : out) EXPECT_EQ(v, 200.0f);
        // 3 x 65280 x 0.0013020834 comes out as exactly 255 here, while the three luma products
        // are compared with EXPECT_FLOAT_EQ, which allows a few units in the last place.
        Mean16uRow(grey16.data(), grey16.data(), grey16.data(), out.data(), n);
        for (float v : out) EXPECT_EQ(v, 255.0f);
        Luma16uRow(grey16.data(), grey16.data(), grey16.data(), out.data(), n);
        for (float v : out) EXPECT_FLOAT_EQ(v, 255.0f);
        GreenPlane16uToFloat(grey16.data(), white16.data(), grey16.data(), out.data(), n);
        for (float v : out) EXPECT_EQ(v, 255.99609375f);
    });
}

// A count of 0 or below must write nothing for any table entry of any model; outputs prefilled
// with -9 reveal any write.
TEST(ColorModel, CountsOfZeroOrLessLeaveOutputsUntouched) {
    const float in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t in8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint16_t in16[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    forBothPaths([&](bool) {
        for (int64_t count : {0, -1, -8}) {
            for (ColorModel m = 0; m < kColorModelCount; ++m) {
                alignas(16) float out[3][8];
                for (auto& row : out) std::fill(row, row + 8, -9.0f);
                ColorModelForward[m](in, in, in, out[0], out[1], out[2], count);
                ColorModelInverse[m](in, in, in, out[0], out[1], out[2], count);
                ColorModelLuma8u[m](in8, in8, in8, out[0], count);
                ColorModelLuma16u[m](in16, in16, in16, out[1], count);
                ColorModelLumaFloat[m](in, in, in, out[2], count);
                for (auto& row : out)
                    for (float v : row) EXPECT_EQ(v, -9.0f) << "model " << m << " count " << count;
            }
        }
    });
}

// Forward then inverse through the tables gives the pixels back, aligned rows and not, in place too.
TEST(ColorModel, ForwardThenInverseRestoresTheRgbRows) {
    const int64_t n = 45;
    for (int offset : {0, 1}) {
        Planes3 rgb(n, offset);
        // (i x (37 + 11k)) mod 256 gives each channel its own spread of byte values; for example i
        // = 7, k = 1 gives 336 mod 256 = 80.
        for (int k = 0; k < 3; ++k)
            for (int64_t i = 0; i < n; ++i) rgb.p[k][i] = static_cast<float>((i * (37 + 11 * k)) % 256);
        forBothPaths([&](bool) {
            for (ColorModel m = 0; m < kColorModelCount; ++m) {
                SCOPED_TRACE("model " + std::to_string(m) + " offset " + std::to_string(offset));
                Planes3 work = rgb;
                float* w[3] = {work.p[0].data(), work.p[1].data(), work.p[2].data()};
                // Source and destination pointers are identical, so both directions run in place.
                ColorModelForward[m](w[0], w[1], w[2], w[0], w[1], w[2], n);
                ColorModelInverse[m](w[0], w[1], w[2], w[0], w[1], w[2], n);
                // The inverse coefficients are the forward ones rounded to four or five digits.
                const float tolerance = m == 1 ? 0.02f : 1e-4f;
                for (int k = 0; k < 3; ++k)
                    for (int64_t i = 0; i < n; ++i)
                        ASSERT_NEAR(work.p[k][i], rgb.p[k][i], tolerance) << "channel " << k << " at " << i;
            }
        });
    }
}

// The nine out-pointers are filled row by row, so m[row][column] is the weight of input column in
// output row.
void readMatrix(ColorMatrixFn fn, float (&m)[3][3]) {
    fn(&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0], &m[2][1], &m[2][2]);
}

// Each matrix is the forward conversion's, and each variance matrix holds its squared coefficients
// (rounded to the digits the tables keep).
TEST(ColorModel, MatricesDescribeTheForwardConversions) {
    for (ColorModel model = 0; model < kColorModelCount; ++model) {
        SCOPED_TRACE("model " + std::to_string(model));
        float m[3][3], v[3][3];
        readMatrix(ColorModelMatrix[model], m);
        readMatrix(ColorModelVariance[model], v);
        // Converting a unit pixel yields one column of the forward matrix: for model 1 the red
        // unit gives y = 0.2989, cr = (1 - 0.2989) x 0.71316504 and cb = -0.2989 x 0.56465274.
        for (int column = 0; column < 3; ++column) {
            float unit[3] = {0, 0, 0}, out[3];
            unit[column] = 1.0f;
            convertPixel(ColorModelForward[model], unit, out);
            for (int row = 0; row < 3; ++row) {
                EXPECT_NEAR(m[row][column], out[row], 5e-4f) << "row " << row << " column " << column;
                // Each variance entry is compared with the square of the matrix entry, for example
                // 0.2989 squared, about 0.0893.
                EXPECT_NEAR(v[row][column], m[row][column] * m[row][column], 3e-4f)
                    << "row " << row << " column " << column;
            }
        }
    }
}

TEST(ColorModel, OnlyYAndMAreBrightnessChannelsBesidesRgb) {
    const uint8_t expected[9] = {1, 1, 1, 1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ColorModelLumaFlags[i], expected[i]) << "entry " << i;
}

} // namespace
