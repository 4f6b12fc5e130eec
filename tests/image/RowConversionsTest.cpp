/*
 * Tests the row conversion routines by running each one at every vector level this processor can
 * run. Each level's result is compared bit for bit with the plain path, then with a scalar formula
 * written out in the test. A table of MemberCase entries drives one parameterized test over
 * lengths 1 to 70, aligned and one-element-offset rows, and in-place use where the entry allows
 * it. Separate tests cover half-to-even rounding, counts of zero or less, the upsample edge rules,
 * power accuracy, split/merge round trips and the SSE bodies' remainder. Each level sweep sets the
 * level through setVectorLevelCap and ends with setForcePlainPaths(false).
 */
#include "image/RowConversions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "AlignedRow.h"
#include "VectorLevels.h"
#include "core/ProcessorTopology.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Bitwise comparison (so NaN and the sign of zero count too); reports the first difference only.
template <typename T> void expectSameRow(const Row<T>& got, const Row<T>& want, const char* what) {
    // A fatal assertion returns from this void function, so the loop below never indexes past the
    // shorter row.
    ASSERT_EQ(got.size(), want.size());
    for (int64_t i = 0; i < got.size(); ++i) {
        // memcmp rather than == makes a NaN match only a NaN with the same bits, and makes -0
        // differ from +0.
        if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0) {
            // Unary + promotes uint8_t to int, so bytes print as numbers and not as characters.
            ADD_FAILURE() << what << " differs at " << i << ": " << +got[i] << " instead of " << +want[i];
            return;
        }
    }
}

// Runs `op` on its own copy of `init` at every runnable vector level and checks that all give the bits
// of the plain path; returns the plain result.
template <typename T> Row<T> runEveryLevel(const Row<T>& init, const std::function<void(Row<T>&)>& op) {
    // The plain result is computed first and becomes the reference that every other level must
    // reproduce exactly.
    Row<T> plain = init;
    setVectorLevelCap(VectorLevel::Plain);
    op(plain);
    for (VectorLevel level : runnableVectorLevels()) {
        // Plain was already run above, so it is not run again.
        if (level == VectorLevel::Plain) continue;
        // Each level starts from its own copy of init, so in-place members see the same starting
        // data every time.
        Row<T> vec = init;
        setVectorLevelCap(level);
        op(vec);
        expectSameRow(vec, plain, vectorLevelName(level));
    }
    // Reset after the sweep, the same call the primitives tests make in TearDown, so the next
    // check does not inherit the last level set here.
    setForcePlainPaths(false);
    return plain;
}

struct Inputs {
    // The seed depends only on n, so every Inputs made for the same length draws the same values,
    // and a check can rebuild its inputs for the reference.
    explicit Inputs(int64_t n) : rng(static_cast<uint32_t>(n) * 7919u + 1u) {}
    std::mt19937 rng;

    // Values fall in 0..maxValue inclusive; maxValue is 255 or 65535 for the unsigned types used
    // here, so the cast never wraps.
    template <typename T> Row<T> ints(int64_t n, int offset, int maxValue) {
        std::uniform_int_distribution<int> d(0, maxValue);
        Row<T> r(n, offset);
        for (int64_t i = 0; i < n; ++i) r[i] = static_cast<T>(d(rng));
        return r;
    }
    Row<float> floats(int64_t n, int offset, float lo, float hi) {
        std::uniform_real_distribution<float> d(lo, hi);
        Row<float> r(n, offset);
        for (int64_t i = 0; i < n; ++i) r[i] = d(rng);
        return r;
    }
    // Samples for the byte conversions: the range around 0..255 with halves, infinities and NaN mixed in.
    Row<float> byteSamples(int64_t n, int offset) {
        static constexpr float special[] = {kNaN,  kInf, -kInf,  2.5f,   3.5f,
                                            -0.5f, 0.5f, 254.5f, 255.5f, -0.0f};
        Row<float> r = floats(n, offset, -40.0f, 300.0f);
        // Every fifth element, starting at index 3, is replaced by the next special value in turn,
        // so NaN, infinities, ties and -0 turn up at vector and tail positions alike.
        for (int64_t i = 3; i < n; i += 5) r[i] = special[(i / 5) % std::size(special)];
        return r;
    }
};

// Rounding to a byte written the textbook way: round half to even, then saturate; NaN gives 0.
uint8_t naiveByte(float x) {
    if (std::isnan(x)) return 0;
    // nearbyint follows the current rounding mode, which defaults to round half to even: 2.5 gives
    // 2, 3.5 gives 4.
    const float r = std::nearbyint(x);
    // Clamping in float before the cast keeps out-of-range values such as 300 or -inf from an
    // undefined conversion; they become 255 and 0.
    return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

struct MemberCase {
    const char* name;
    bool misalignable; // its rows may start anywhere
    bool inPlace;      // its destination may be one of its sources
    // Runs the member on rows of length n (offset in elements), compares paths and the formula.
    std::function<void(int64_t n, int offset, bool inPlace)> check;
};

template <typename T>
void checkAddScaled(int64_t n, int offset, bool inPlace, int maxValue,
                    void (*member)(const T*, float, const float*, float*, int64_t)) {
    Inputs in(n);
    const Row<T> src = in.ints<T>(n, offset, maxValue);
    const Row<float> a = in.floats(n, offset, -100.0f, 100.0f);
    const float s = -0.37f;
    // In place, out starts as a copy of a and the member reads its addend from out; otherwise out
    // starts fresh and a is passed as a separate source.
    const Row<float> got = runEveryLevel<float>(inPlace ? a : Row<float>(n, offset), [&](Row<float>& out) {
        member(src.data(), s, inPlace ? out.data() : a.data(), out.data(), n);
    });
    Row<float> want(n);
    // The reference rounds s * src to float before adding a, so a bitwise match needs the member
    // to round the product and the sum as two steps.
    for (int64_t i = 0; i < n; ++i) want[i] = a[i] + s * static_cast<float>(src[i]);
    expectSameRow(got, want, "formula");
}

template <typename T>
void checkAccumulate(int64_t n, int offset, int maxValue,
                     void (*member)(const T*, float, const float*, float*, int64_t)) {
    Inputs in(n);
    const Row<T> src = in.ints<T>(n, offset, maxValue);
    const Row<float> w = in.floats(n, offset, 0.0f, 1.0f);
    const Row<float> acc = in.floats(n, offset, -10.0f, 10.0f);
    const float s = 0.0038910506f;
    const Row<float> got =
        runEveryLevel<float>(acc, [&](Row<float>& out) { member(src.data(), s, w.data(), out.data(), n); });
    Row<float> want(n);
    // The parentheses fix the order: scale the sample first, then weight it, then add it to the
    // accumulator.
    for (int64_t i = 0; i < n; ++i) want[i] = acc[i] + (s * static_cast<float>(src[i])) * w[i];
    expectSameRow(got, want, "formula");
}

template <typename T>
void checkWeightedSum(int64_t n, int offset, int maxValue,
                      void (*member)(const T*, const T*, const T*, float, float, float, float*, int64_t)) {
    Inputs in(n);
    const Row<T> r0 = in.ints<T>(n, offset, maxValue), r1 = in.ints<T>(n, offset, maxValue),
                 r2 = in.ints<T>(n, offset, maxValue);
    const float w0 = 0.2989f, w1 = 0.5866f, w2 = 0.1145f;
    // A fresh output row is used because this member has no in-place form.
    const Row<float> got = runEveryLevel<float>(Row<float>(n, offset), [&](Row<float>& out) {
        member(r0.data(), r1.data(), r2.data(), w0, w1, w2, out.data(), n);
    });
    Row<float> want(n);
    for (int64_t i = 0; i < n; ++i)
        want[i] = (w0 * static_cast<float>(r0[i]) + w1 * static_cast<float>(r1[i])) +
                  w2 * static_cast<float>(r2[i]);
    expectSameRow(got, want, "formula");
}

void checkWeightedSum32f(int64_t n, int offset, bool inPlace) {
    Inputs in(n);
    const Row<float> r0 = in.floats(n, offset, -300, 300), r1 = in.floats(n, offset, -300, 300),
                     r2 = in.floats(n, offset, -300, 300);
    // A negative and a greater-than-one weight put signed and magnified values through the float
    // form.
    const float w0 = 0.2989f, w1 = -0.5866f, w2 = 1.25f;
    // In place, the output replaces the middle source r1, which the member then reads through out.
    const Row<float> got = runEveryLevel<float>(inPlace ? r1 : Row<float>(n, offset), [&](Row<float>& out) {
        WeightedSum3Rows32f(r0.data(), inPlace ? out.data() : r1.data(), r2.data(), w0, w1, w2, out.data(),
                            n);
    });
    Row<float> want(n);
    for (int64_t i = 0; i < n; ++i) want[i] = (w0 * r0[i] + w1 * r1[i]) + w2 * r2[i];
    expectSameRow(got, want, "formula");
}

void checkToByte(int64_t n, int offset, const std::function<void(const float*, uint8_t*)>& member,
                 const std::function<float(int64_t i, float x)>& value) {
    Inputs in(n);
    const Row<float> src = in.byteSamples(n, offset);
    const Row<uint8_t> got = runEveryLevel<uint8_t>(
        Row<uint8_t>(n, offset), [&](Row<uint8_t>& out) { member(src.data(), out.data()); });
    Row<uint8_t> want(n);
    // value gives the float before rounding for sample i, so the plain, dithered and affine
    // conversions share this one check.
    for (int64_t i = 0; i < n; ++i) want[i] = naiveByte(value(i, src[i]));
    expectSameRow(got, want, "formula");
}

// The dither row the host-row converter hands over: 256 floats, 16-byte aligned.
const Row<float>& ditherRow() {
    // Built once on first use and shared afterwards, so every call returns the same data pointer.
    static const Row<float> row = [] {
        Row<float> r(256);
        // 37 is odd and so coprime with 256, so (i * 37) % 256 hits each of 0..255 exactly once;
        // values run from -0.5 to 255/256 - 0.5 = 0.49609375.
        for (int i = 0; i < 256; ++i) r[i] = static_cast<float>((i * 37) % 256) / 256.0f - 0.5f;
        return r;
    }();
    return row;
}

void checkUpsample(int64_t n, int offset, bool) {
    // A strip at column 1 of a 6-column source (so both neighbours exist), rows = n + 1.
    const int64_t rows = n + 1, srcStride = 6, dstStride = 9;
    // The two low bits of n choose the edge flags, so consecutive lengths cycle through all four
    // combinations.
    const bool left = (n & 1) != 0, right = (n & 2) != 0;
    Inputs in(n);
    const Row<float> src = in.floats(rows * srcStride, offset, -100, 100);
    const Row<float> got =
        runEveryLevel<float>(Row<float>(2 * rows * dstStride, offset), [&](Row<float>& out) {
            Upsample2xRows(src.data() + 1, out.data(), srcStride, rows, dstStride, left, right);
        });
    std::vector<std::vector<float>> h(rows, std::vector<float>(8));
    for (int64_t k = 0; k < rows; ++k) {
        const float* x = src.data() + k * srcStride + 1;
        for (int j = 0; j < 4; ++j) {
            // With the left flag the first sample stands in for its missing neighbour; without it
            // x[-1] reads source column 0.
            const float prev = j > 0 ? x[j - 1] : left ? x[0] : x[-1];
            // Without the right flag x[4] reads source column 5.
            const float next = j < 3 ? x[j + 1] : right ? x[3] : x[4];
            // Each sample gives two outputs, weighted 3/4 on itself and 1/4 on the neighbour on
            // that side: x = 8 with prev 4 gives 7, and with next 12 gives 9.
            h[k][2 * j] = 0.75f * x[j] + 0.25f * prev;
            h[k][2 * j + 1] = 0.75f * x[j] + 0.25f * next;
        }
    }
    Row<float> want = got; // the gap columns 8 of each output row are not written
    for (int j = 0; j < 8; ++j) {
        // The vertical pass gives 2 * rows output rows: the first copies h[0], the last copies
        // h[rows - 1], and each pair of source rows yields two rows at 3/4-1/4 and 1/4-3/4; for
        // rows = 2 the rows are h0, 0.75h0 + 0.25h1, 0.25h0 + 0.75h1, h1.
        want[j] = h[0][j];
        for (int64_t k = 1; k < rows; ++k) {
            want[(2 * k - 1) * dstStride + j] = 0.75f * h[k - 1][j] + 0.25f * h[k][j];
            want[2 * k * dstStride + j] = 0.25f * h[k - 1][j] + 0.75f * h[k][j];
        }
        want[(2 * rows - 1) * dstStride + j] = h[rows - 1][j];
    }
    expectSameRow(got, want, "formula");
}

// Split then merge through the row forms: every plane and pixel checked against the formula.
void checkPixels8u(int64_t n, int offset, bool) {
    Inputs in(n);
    // 4 * n interleaved bytes; only pixels and plane 0 carry the offset, so aligned and misaligned
    // pointers meet in one call.
    const Row<uint8_t> pixels = in.ints<uint8_t>(4 * n, offset, 255);
    Row<uint8_t> planes[4] = {Row<uint8_t>(n, offset), Row<uint8_t>(n), Row<uint8_t>(n), Row<uint8_t>(n)};
    // Split and merge each have two or more outputs, so levels are looped here instead of going
    // through runEveryLevel.
    for (VectorLevel level : runnableVectorLevels()) {
        SCOPED_TRACE(vectorLevelName(level));
        setVectorLevelCap(level);
        SplitPixels8uRow(pixels.data(), planes[0].data(), planes[1].data(), planes[2].data(),
                         planes[3].data(), n);
        for (int k = 0; k < 4; ++k)
            for (int64_t i = 0; i < n; ++i)
                ASSERT_EQ(planes[k][i], pixels[4 * i + k]) << "plane " << k << " at " << i;
        Row<uint8_t> merged(4 * n);
        MergePixels8uRow(planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(),
                         merged.data(), n);
        expectSameRow(merged, Row<uint8_t>(pixels), "merged pixels");
    }
    setForcePlainPaths(false);
}

void checkPixels32f(int64_t n, int offset, bool) {
    Inputs in(n);
    const Row<float> pixels = in.floats(4 * n, offset, -2.0f, 2.0f);
    // Odd lengths use the signed root and even lengths use the plain scale.
    const bool signedSqrt = (n & 1) != 0;
    const float s = 255.0f;
    const Row<float> init(n, offset);
    for (int k = 0; k < 4; ++k) {
        const Row<float> plane = runEveryLevel<float>(init, [&](Row<float>& out) {
            Row<float> others[3] = {Row<float>(n), Row<float>(n), Row<float>(n)};
            float* p[4];
            // Only plane k is compared on each pass: out takes position k and the other three
            // planes go to scratch rows, so runEveryLevel's single-row comparison covers each
            // plane in turn.
            for (int j = 0, o = 0; j < 4; ++j) p[j] = j == k ? out.data() : others[o++].data();
            SplitPixels32fRow(pixels.data(), p[0], p[1], p[2], p[3], signedSqrt, s, n);
        });
        Row<float> want(n);
        for (int64_t i = 0; i < n; ++i) {
            const float x = pixels[4 * i + k];
            // For x = -0.25 with the signed root: sqrt(0.25) = 0.5 gets back its sign, and the
            // result is -0.5 * 255 = -127.5.
            want[i] = s * (signedSqrt ? std::copysign(std::sqrt(std::fabs(x)), x) : x);
        }
        expectSameRow(plane, want, "split plane");
    }
    // Only plane 0 is offset; the others start aligned.
    Row<float> planes[4] = {in.floats(n, offset, -300, 300), in.floats(n, 0, -300, 300),
                            in.floats(n, 0, -300, 300), in.floats(n, 0, -300, 300)};
    const float m = 0.003921569f;
    const Row<float> merged = runEveryLevel<float>(Row<float>(4 * n, offset), [&](Row<float>& out) {
        MergePixels32fRow(planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(), out.data(),
                          m, signedSqrt, n);
    });
    Row<float> want(4 * n);
    for (int64_t i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k) {
            const float v = m * planes[k][i];
            // v * |v| is the signed square, the inverse shape of the signed root in the split: v =
            // -0.5 gives -0.25.
            want[4 * i + k] = signedSqrt ? v * std::fabs(v) : v;
        }
    }
    expectSameRow(merged, want, "merged pixels");
}

// Measured worst relative error of the power over the gamma uses is about 8e-6 (some 17 bits);
// the bound leaves a margin of 2.5.
constexpr double kPowerTolerance = 2e-5;

void checkSignedPower(int64_t n, int offset, bool inPlace) {
    struct Params {
        float a, b, c;
    };
    // The parameters depend on n's parity; the reference below uses a as the input scale, b as the
    // exponent and c as the output scale.
    const Params p = (n & 1) ? Params{255.0f, 0.5f, 1.0f} : Params{1.0f, 2.0f, 1.0f / 255.0f};
    Inputs in(n);
    Row<float> src = in.floats(n, offset, -300.0f, 300.0f);
    // An exact zero is planted in rows longer than five, because a zero has no sign for copysign
    // to transfer and no magnitude to raise.
    if (n > 5) src[5] = 0.0f;
    const Row<float> got = runEveryLevel<float>(inPlace ? src : Row<float>(n, offset), [&](Row<float>& out) {
        SignedPowerRow(inPlace ? out.data() : src.data(), out.data(), p.a, p.b, p.c, n);
    });
    for (int64_t i = 0; i < n; ++i) {
        // The reference is computed in double; the tolerance is relative to |want|, so a zero
        // result has to come out exact.
        const double v = static_cast<double>(p.a) * src[i];
        const double want = p.c * std::copysign(std::pow(std::fabs(v), p.b), v);
        // The power is checked within a tolerance, not bitwise; agreement between levels is still
        // bitwise through runEveryLevel.
        EXPECT_NEAR(got[i], want, kPowerTolerance * std::fabs(want)) << "x=" << src[i];
    }
}

// Each entry holds a name, whether rows may be offset, whether the member may work in place, and
// the check to run.
std::vector<MemberCase> memberCases() {
    return {
        {"CopyBytes", true, false,
         [](int64_t n, int offset, bool) {
             Inputs in(n);
             const Row<uint8_t> src = in.ints<uint8_t>(n, offset, 255);
             const Row<uint8_t> got = runEveryLevel<uint8_t>(
                 Row<uint8_t>(n), [&](Row<uint8_t>& out) { CopyBytes(out.data(), src.data(), n); });
             expectSameRow(got, src, "copy");
         }},
        {"Downsample2x2Rows", true, false,
         [](int64_t n, int offset, bool) {
             Inputs in(n);
             const Row<float> src = in.floats(2 * n, offset, -100, 100);
             // The source is two rows of n floats back to back; n / 2 outputs, so an odd n leaves
             // the last column unused.
             const Row<float> got = runEveryLevel<float>(Row<float>(n / 2, offset), [&](Row<float>& out) {
                 Downsample2x2Rows(src.data(), out.data(), n);
             });
             Row<float> want(n / 2);
             for (int64_t k = 0; k < n / 2; ++k)
                 want[k] = ((src[2 * k] + src[n + 2 * k]) + (src[2 * k + 1] + src[n + 2 * k + 1])) * 0.25f;
             expectSameRow(got, want, "formula");
         }},
        {"Upsample2xRows", true, false, checkUpsample},
        {"U8ToFloatRow", true, false,
         [](int64_t n, int offset, bool) {
             Inputs in(n);
             const Row<uint8_t> src = in.ints<uint8_t>(n, offset, 255);
             const Row<float> got = runEveryLevel<float>(
                 Row<float>(n, offset), [&](Row<float>& out) { U8ToFloatRow(src.data(), out.data(), n); });
             Row<float> want(n);
             for (int64_t i = 0; i < n; ++i) want[i] = src[i];
             expectSameRow(got, want, "formula");
         }},
        {"AddScaled8uRow", true, true,
         [](int64_t n, int offset, bool inPlace) {
             checkAddScaled<uint8_t>(n, offset, inPlace, 255, AddScaled8uRow);
         }},
        {"AddScaled16uRow", true, true,
         [](int64_t n, int offset, bool inPlace) {
             checkAddScaled<uint16_t>(n, offset, inPlace, 65535, AddScaled16uRow);
         }},
        {"AccumulateWeighted8uRow", true, false,
         [](int64_t n, int offset, bool) {
             checkAccumulate<uint8_t>(n, offset, 255, AccumulateWeighted8uRow);
         }},
        {"AccumulateWeighted16uRow", true, false,
         [](int64_t n, int offset, bool) {
             checkAccumulate<uint16_t>(n, offset, 65535, AccumulateWeighted16uRow);
         }},
        {"FloatToByteRow", true, false,
         [](int64_t n, int offset, bool) {
             checkToByte(
                 n, offset, [n](const float* s, uint8_t* d) { FloatToByteRow(s, d, n); },
                 [](int64_t, float x) { return x; });
         }},
        {"FloatToByteRowDithered", true, false,
         [](int64_t n, int offset, bool) {
             // Starts near the end of the dither row so that longer rows wrap; odd lengths also try a
             // start that is not a multiple of 8.
             const int64_t start = (n & 1) ? 251 : 232;
             const float* dither = ditherRow().data();
             checkToByte(
                 n, offset,
                 [&](const float* s, uint8_t* d) { FloatToByteRowDithered(s, dither, start, d, n); },
                 [&](int64_t i, float x) { return x + dither[(start + i) % 256]; });
         }},
        {"AffineToByteRow", true, false,
         [](int64_t n, int offset, bool) {
             checkToByte(
                 n, offset, [n](const float* s, uint8_t* d) { AffineToByteRow(s, 1.5f, -20.0f, d, n); },
                 [](int64_t, float x) { return 1.5f * x + -20.0f; });
         }},
        {"WeightedSum3Rows8u", true, false,
         [](int64_t n, int offset, bool) { checkWeightedSum<uint8_t>(n, offset, 255, WeightedSum3Rows8u); }},
        {"WeightedSum3Rows16u", true, false,
         [](int64_t n, int offset, bool) {
             checkWeightedSum<uint16_t>(n, offset, 65535, WeightedSum3Rows16u);
         }},
        {"WeightedSum3Rows32f", true, true, checkWeightedSum32f},
        {"SignedPowerRow", true, true, checkSignedPower},
        {"SplitMergePixels8uRow", true, false, checkPixels8u},
        {"SplitMergePixels32fRow", true, false, checkPixels32f},
    };
}

class RowConversionMembers : public testing::TestWithParam<MemberCase> {};

// Up to 70 elements covers rows shorter than one vector group, whole groups and every remainder
// length.
TEST_P(RowConversionMembers, EveryVectorLevelMatchesPlainPathAndFormula) {
    const MemberCase& c = GetParam();
    for (int64_t n = 1; n <= 70; ++n) {
        for (int offset : {0, 1}) {
            if (offset && !c.misalignable) continue;
            for (bool inPlace : {false, true}) {
                if (inPlace && !c.inPlace) continue;
                SCOPED_TRACE("n=" + std::to_string(n) + " offset=" + std::to_string(offset) +
                             (inPlace ? " in place" : ""));
                c.check(n, offset, inPlace);
                // The first failing combination ends the test, so one fault does not flood the
                // output with repeats.
                if (HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Members, RowConversionMembers, testing::ValuesIn(memberCases()),
                         [](const testing::TestParamInfo<MemberCase>& info) {
                             // Each instance is named after its member, so a filter can select a
                             // single routine.
                             return std::string(info.param.name);
                         });

// Runs `body` at every runnable vector level.
void forEveryLevel(const std::function<void()>& body) {
    for (VectorLevel level : runnableVectorLevels()) {
        SCOPED_TRACE(vectorLevelName(level));
        setVectorLevelCap(level);
        body();
    }
    setForcePlainPaths(false);
}

TEST(RowConversions, FloatToByteRoundsHalvesToEvenAndSaturates) {
    // Placed inside a 16-element row so that the vector path meets them.
    const float values[] = {2.5f, 3.5f,   -7.0f,   300.0f, kNaN,   kInf,  -kInf,  0.5f,
                            1.5f, 254.5f, 255.49f, -0.49f, 127.0f, 1e30f, -1e30f, 100.4f};
    // Ties go to even (2.5 gives 2, 3.5 gives 4, 254.5 gives 254); 255.49 stays 255, -0.49 gives
    // 0, and NaN and anything below 0 give 0.
    const uint8_t expected[] = {2, 4, 0, 255, 0, 255, 0, 0, 2, 254, 255, 0, 127, 255, 0, 100};
    forEveryLevel([&] {
        uint8_t out[16];
        FloatToByteRow(values, out, 16);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << "value " << values[i];
    });
}

TEST(RowConversions, CountsOfZeroOrLessWriteNothing) {
    const float src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    forEveryLevel([&] {
        // Zero and negative counts are both treated as empty; the buffers are refilled with 9 each
        // time, so any write shows.
        for (int64_t n : {0, -1, -9}) {
            uint8_t bytes[8] = {9, 9, 9, 9, 9, 9, 9, 9};
            float floats[8] = {9, 9, 9, 9, 9, 9, 9, 9};
            FloatToByteRow(src, bytes, n);
            CopyBytes(bytes, src, n);
            Downsample2x2Rows(src, floats, n);
            SignedPowerRow(src, floats, 1, 2, 1, n);
            // Here n is the row count of the upsample.
            Upsample2xRows(src, floats, 4, n, 8, true, true);
            for (int i = 0; i < 8; ++i) {
                EXPECT_EQ(bytes[i], 9);
                EXPECT_EQ(floats[i], 9.0f);
            }
        }
    });
}

TEST(RowConversions, DownsampleOfAnOddRowIgnoresTheLastColumn) {
    // Two rows of 5; the fifth column holds NaN, which must not reach the output.
    const float src[10] = {1, 3, 5, 7, kNaN, 2, 4, 6, 8, kNaN};
    forEveryLevel([&] {
        float out[3] = {-1, -1, -1};
        // A count of 5 gives 5 / 2 = 2 outputs, so out[2] must keep its -1.
        Downsample2x2Rows(src, out, 5);
        // ((1 + 2) + (3 + 4)) / 4 = 2.5, and the next pair gives ((5 + 6) + (7 + 8)) / 4 = 6.5.
        EXPECT_EQ(out[0], 2.5f);
        EXPECT_EQ(out[1], 6.5f);
        EXPECT_EQ(out[2], -1.0f);
    });
}

TEST(RowConversions, UpsampleDoublesAStripWithItsEdgeRules) {
    // Two source rows of 12 columns; strips at columns 0 (left edge), 4 (inside) and 8 (right edge).
    float src[2][12];
    // A ramp rising by 4 per column, with row 1 shifted up by 40, makes every interpolated value
    // an easy integer.
    for (int c = 0; c < 12; ++c) {
        src[0][c] = static_cast<float>(c * 4);
        src[1][c] = static_cast<float>(c * 4 + 40);
    }
    struct Strip {
        int column;
        bool left, right;
    };
    forEveryLevel([&] {
        for (Strip s : {Strip{0, true, false}, Strip{4, false, false}, Strip{8, false, true}}) {
            SCOPED_TRACE("strip at " + std::to_string(s.column));
            float out[4][8];
            // Two source rows give four output rows; the output stride is 8, so there is no gap
            // column.
            Upsample2xRows(&src[0][s.column], &out[0][0], 12, 2, 8, s.left, s.right);
            // Row 0 is h0: a linear ramp gives column 2j = 4c - 1, 2j + 1 = 4c + 1 (c = strip column),
            // except at the image edges where the end sample stands in for the missing neighbour.
            float h0[8], h1[8];
            for (int j = 0; j < 4; ++j) {
                const float x = src[0][s.column + j];
                // Inside the ramp, 0.75 * x + 0.25 * (x - 4) = x - 1: x = 16 gives 15.
                h0[2 * j] = (s.left && j == 0) ? x : x - 1.0f;
                h0[2 * j + 1] = (s.right && j == 3) ? x : x + 1.0f;
            }
            // The weights sum to 1, so the shift of 40 between source rows carries straight
            // through to h1.
            for (int j = 0; j < 8; ++j) h1[j] = h0[j] + 40.0f;
            for (int j = 0; j < 8; ++j) {
                EXPECT_EQ(out[0][j], h0[j]);
                EXPECT_EQ(out[1][j], 0.75f * h0[j] + 0.25f * h1[j]);
                EXPECT_EQ(out[2][j], 0.25f * h0[j] + 0.75f * h1[j]);
                EXPECT_EQ(out[3][j], h1[j]);
            }
        }
    });
}

TEST(RowConversions, SignedPowerKeepsSignAndZeroAndMatchesThePower) {
    // The input holds exact zeros of both signs, a value far below float's square-root range, and
    // a NaN with its sign bit set.
    const float src[8] = {0.0f, -4.0f, 16.0f, -0.0f, 1e-30f, 2.0f, 1e6f, -kNaN};
    forEveryLevel([&] {
        float out[8];
        SignedPowerRow(src, out, 1.0f, 0.5f, 1.0f, 8);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_NEAR(out[1], -2.0f, 2.0 * kPowerTolerance);
        EXPECT_NEAR(out[2], 4.0f, 4.0 * kPowerTolerance);
        // EXPECT_EQ compares -0 and 0 as equal, so this does not check the sign of the zero.
        EXPECT_EQ(out[3], 0.0f);
        // The square root of 1e-30 is 1e-15, far below 1 but still a normal float.
        EXPECT_NEAR(out[4], 1e-15, 1e-15 * kPowerTolerance);
        EXPECT_NEAR(out[5], std::sqrt(2.0), kPowerTolerance);
        EXPECT_NEAR(out[6], 1000.0, 1000.0 * kPowerTolerance);
        EXPECT_EQ(out[7], 0.0f); // NaN has no magnitude to raise
    });
    // Both gamma directions over the sample range, as the image conversions use them; and the pair
    // is inverse to within the accuracy of two powers.
    std::vector<float> x(4096), up(4096), back(4096);
    // 4096 evenly spaced samples from -300 to 300, including both ends.
    for (size_t i = 0; i < x.size(); ++i) x[i] = -300.0f + 600.0f * static_cast<float>(i) / 4095.0f;
    forEveryLevel([&] {
        // up is the signed root of 255 * x; back squares up with its sign and divides by 255,
        // which returns to x.
        SignedPowerRow(x.data(), up.data(), 255.0f, 0.5f, 1.0f, 4096);
        SignedPowerRow(up.data(), back.data(), 1.0f, 2.0f, 1.0f / 255.0f, 4096);
        for (size_t i = 0; i < x.size(); ++i) {
            const double want = std::copysign(std::sqrt(255.0 * std::fabs(x[i])), x[i]);
            ASSERT_NEAR(up[i], want, kPowerTolerance * std::fabs(want)) << "x=" << x[i];
            // The tolerance is three times the single bound, because the errors of the two powers
            // add up.
            ASSERT_NEAR(back[i], x[i], 3.0 * kPowerTolerance * std::fabs(x[i])) << "x=" << x[i];
        }
    });
}

TEST(RowConversions, PixelSplitAndMergeAreInverse) {
    // 8-bit: exact, over a row with whole groups and a remainder, aligned and not.
    for (int offset : {0, 1}) {
        const int64_t n = 37;
        Row<uint8_t> pixels(4 * n, offset), merged(4 * n, offset);
        // i * 29 + 3 wraps modulo 256, so neighbouring bytes differ and any misplaced byte is
        // caught.
        for (int64_t i = 0; i < 4 * n; ++i) pixels[i] = static_cast<uint8_t>(i * 29 + 3);
        Row<uint8_t> b(n), g(n), r(n), a(n);
        forEveryLevel([&] {
            SplitPixels8uRow(pixels.data(), b.data(), g.data(), r.data(), a.data(), n);
            MergePixels8uRow(b.data(), g.data(), r.data(), a.data(), merged.data(), n);
            expectSameRow(merged, pixels, "round trip");
        });
    }
    // Float: reciprocal scales, with and without the signed root and square.
    const int64_t n = 23;
    Row<float> pixels(4 * n), merged(4 * n);
    // Values of sin * 1.3 lie within [-1.3, 1.3], with both signs and magnitudes above and below
    // 1.
    for (int64_t i = 0; i < 4 * n; ++i) pixels[i] = std::sin(static_cast<float>(i)) * 1.3f;
    Row<float> p0(n), p1(n), p2(n), p3(n);
    for (bool signedRoot : {false, true}) {
        forEveryLevel([&] {
            SplitPixels32fRow(pixels.data(), p0.data(), p1.data(), p2.data(), p3.data(), signedRoot, 255.0f,
                              n);
            MergePixels32fRow(p0.data(), p1.data(), p2.data(), p3.data(), merged.data(), 0.003921569f,
                              signedRoot, n);
            for (int64_t i = 0; i < 4 * n; ++i)
                ASSERT_NEAR(merged[i], pixels[i], 1e-6f * (1.0f + std::fabs(pixels[i]))) << "at " << i;
        });
    }
}

// The vector bodies touch whole groups only: the remainder is the caller's.
TEST(RowConversions, VectorBodiesLeaveTheRemainderAlone) {
    // 21 pixels are one 16-pixel group plus 5 for the byte body, and five 4-pixel groups plus 1
    // for the float body.
    const int64_t n = 21;
    Row<uint8_t> pixels(4 * n),
        planes8[4] = {Row<uint8_t>(n), Row<uint8_t>(n), Row<uint8_t>(n), Row<uint8_t>(n)};
    for (int64_t i = 0; i < 4 * n; ++i) pixels[i] = static_cast<uint8_t>(i);
    // 0xEE marks bytes the body must not write.
    for (auto& p : planes8) std::memset(p.data(), 0xEE, n);
    SplitPixels8uSse(pixels.data(), planes8[0].data(), planes8[1].data(), planes8[2].data(),
                     planes8[3].data(), n);
    for (int k = 0; k < 4; ++k) {
        // With pixels[i] = i, plane k at pixel 15 holds 4 * 15 + k; pixel 16 falls in the
        // remainder and must keep 0xEE.
        EXPECT_EQ(planes8[k][15], 4 * 15 + k);
        EXPECT_EQ(planes8[k][16], 0xEE);
    }
    Row<float> src(4 * n), planes[4] = {Row<float>(n), Row<float>(n), Row<float>(n), Row<float>(n)};
    for (int64_t i = 0; i < 4 * n; ++i) src[i] = static_cast<float>(i);
    for (auto& p : planes) std::fill(p.data(), p.data() + n, -1.0f);
    SplitPixels32fSse(src.data(), planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(),
                      false, 1.0f, n);
    for (int k = 0; k < 4; ++k) {
        // Pixel 19 ends the fifth group of four; pixel 20 is the remainder and must keep -1.
        EXPECT_EQ(planes[k][19], 4 * 19 + k);
        EXPECT_EQ(planes[k][20], -1.0f);
    }
}

} // namespace
