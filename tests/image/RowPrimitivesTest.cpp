/*
 * Tests the float row primitives: element-wise maps, clamps, remaps, a three-sample average, a
 * maximum across planes, reductions and box filters. A table of MemberCase entries pairs each
 * member with a scalar reference. The parameterized test builds a fresh, identically seeded
 * Fixture for every length, alignment, in-place choice and vector level, so each run starts from
 * the same numbers and must match the reference exactly or within a relative tolerance. Fixed
 * tests cover box filter examples and the agreement of its column and multi-row forms with the row
 * form, ties in the plane maximum, an empty remap range, long-row reductions and a strided 32x32
 * block. Fixtures reset the level with setForcePlainPaths(false) in TearDown.
 */
#include "image/RowPrimitives.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "VectorLevels.h"
#include "core/ProcessorTopology.h"

namespace {

// The longest row the parameterized test tries, and the basis of the spacing below.
constexpr int64_t kMaxLen = 70;
// Floats between the starts of the test rows: a multiple of 16, so all rows share one alignment, and
// room for a 12-column plane of kMaxLen rows.
constexpr int64_t kRowSpacing = 16 * kMaxLen + 64;

// Scalars handed to the members under test.
constexpr float kS = 0.75f;
constexpr float kT = -0.25f;
constexpr float kLo = -1.5f;
constexpr float kHi = 2.0f;
constexpr float kSoft = 1.5f; // |b|/kSoft is above 1 for some inputs in [-4, 4] and below for others
// Average3Row's reference multiplies by this instead of dividing by 3, so the product is rounded
// the way the member is expected to round it.
constexpr float kThird = 0.33333334f;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A float buffer whose first element sits `offset` floats past a 64-byte boundary.
class FloatBlock {
public:
    // The 16 spare floats are 64 bytes, enough to move up to the next 64-byte boundary before the
    // offset is added.
    FloatBlock(int64_t count, int64_t offset) : storage_(count + offset + 16) {
        const auto address = reinterpret_cast<uintptr_t>(storage_.data());
        // The float count to the next boundary: an address 8 past a boundary skips (64 - 8) / 4 =
        // 14 floats; one already on a boundary skips none.
        data_ = storage_.data() + ((64 - address % 64) % 64) / sizeof(float) + offset;
    }
    float* data() { return data_; }

private:
    std::vector<float> storage_;
    float* data_ = nullptr;
};

// Three source rows a, b, c and a destination, kRowSpacing floats apart in one block.
struct Rows {
    const float* a;
    const float* b;
    const float* c;
    float* dst;
};

struct Fixture {
    FloatBlock block;
    Rows rows;

    // Random values in [-4, 4]; with edgeValues, every seventh value is a NaN, an infinity or a signed zero.
    Fixture(int64_t offset, bool edgeValues, bool inPlace) : block(4 * kRowSpacing, offset) {
        // A fixed seed gives every Fixture with the same offset and edgeValues the same contents,
        // so the reference's fixture and each level's fixture hold identical inputs.
        std::mt19937 rng(12345);
        std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
        const float kEdgeValues[] = {kNaN, kInf, -kInf, -0.0f, 0.0f};
        float* p = block.data();
        for (int64_t i = 0; i < 4 * kRowSpacing; ++i) {
            p[i] = dist(rng);
            // Positions 3, 10, 17 and so on take the five edge values in turn, so they land at
            // varying lanes.
            if (edgeValues && i % 7 == 3) p[i] = kEdgeValues[(i / 7) % 5];
        }
        // In place, the destination is the first row a, so the member overwrites its own input.
        rows = {p, p + kRowSpacing, p + 2 * kRowSpacing, inPlace ? p : p + 3 * kRowSpacing};
    }
};

using Outputs = std::vector<float>;

struct MemberCase {
    std::string name;
    // Only a is aliased with the destination; b and c stay separate.
    bool inPlace = false;    // may run with the destination equal to the first source
    bool edgeValues = false; // fed NaNs, infinities and signed zeros as well
    double tolerance = 0;    // 0: identical floats (NaN matches NaN); else relative, absolute below 1
    // Runs the member on the given rows and returns its results as floats.
    std::function<Outputs(const Rows&, int64_t n)> run;
    // Computes the same outputs with scalar code; it is always given a fixture that is not in
    // place.
    std::function<Outputs(const Rows&, int64_t n)> naive;
};

using Elementwise = std::function<void(const float* a, const float* b, const float* c, float* y, int64_t n)>;

// Element-wise cases all run in place and take edge values; the member gets all three sources and
// ignores those it does not use.
MemberCase elementwise(std::string name, Elementwise member,
                       std::function<float(float, float, float)> formula) {
    MemberCase m;
    m.name = std::move(name);
    m.inPlace = true;
    m.edgeValues = true;
    m.run = [member](const Rows& r, int64_t n) {
        member(r.a, r.b, r.c, r.dst, n);
        // Only the first n outputs are copied back, so writes beyond n are not inspected here.
        return Outputs(r.dst, r.dst + n);
    };
    m.naive = [formula](const Rows& r, int64_t n) {
        Outputs out(n);
        for (int64_t i = 0; i < n; ++i) out[i] = formula(r.a[i], r.b[i], r.c[i]);
        return out;
    };
    return m;
}

// Reductions default to separate rows and no edge values; the exact ones switch edge values on
// after this returns.
MemberCase reduction(std::string name, double tolerance, std::function<Outputs(const Rows&, int64_t)> run,
                     std::function<Outputs(const Rows&, int64_t)> naive) {
    MemberCase m;
    m.name = std::move(name);
    m.tolerance = tolerance;
    m.run = std::move(run);
    m.naive = std::move(naive);
    return m;
}

float ifGreater(float x, float y) {
    // A comparison with NaN is false, so a NaN in x yields y.
    return x > y ? x : y;
}
float ifLess(float x, float y) {
    return x < y ? x : y;
}
// The clamp as SSE max and min give it: a NaN becomes lo.
float clampNaNLow(float y, float lo, float hi) {
    // A NaN y gives ifGreater(NaN, lo) = lo and then ifLess(lo, hi) = lo, so NaN ends up at lo.
    return ifLess(ifGreater(y, lo), hi);
}

struct RemapParams {
    float a0, b0, c0, d0;
};
float remapNaive(float x, RemapParams p) {
    // Maps [a0, b0] linearly onto [c0, d0]: for the rising set, scale (20 - 10) / (3 + 2) = 2 and
    // offset 10 + 2 * 2 = 14, so x = 0 gives 14 and x = 5 gives 24, clamped to 20.
    const float scale = (p.d0 - p.c0) / (p.b0 - p.a0);
    const float offset = p.c0 - p.a0 * scale;
    // fmin and fmax order the clamp bounds, so a falling target range such as 1 to -0.5 still
    // clamps to [-0.5, 1].
    return clampNaNLow(scale * x + offset, std::fmin(p.c0, p.d0), std::fmax(p.c0, p.d0));
}
constexpr RemapParams kRemapRising{-2.0f, 3.0f, 10.0f, 20.0f};
// The target range falls, so the scale is negative: -1.5 / 3.5.
constexpr RemapParams kRemapFalling{-1.0f, 2.5f, 1.0f, -0.5f};

std::vector<MemberCase> memberCases() {
    std::vector<MemberCase> cases = {
        elementwise(
            "SquareRow", [](auto a, auto, auto, auto y, auto n) { SquareRow(a, y, n); },
            [](float a, float, float) { return a * a; }),
        elementwise(
            "SqrtAbsRow", [](auto a, auto, auto, auto y, auto n) { SqrtAbsRow(a, y, n); },
            [](float a, float, float) { return std::sqrt(std::fabs(a)); }),
        elementwise(
            "ScaledSqrtAbsRow", [](auto a, auto, auto, auto y, auto n) { ScaledSqrtAbsRow(a, y, kS, n); },
            [](float a, float, float) { return kS * std::sqrt(std::fabs(a)); }),
        elementwise(
            "ReciprocalRow", [](auto a, auto, auto, auto y, auto n) { ReciprocalRow(a, y, n); },
            [](float a, float, float) { return 1.0f / a; }),
        elementwise(
            "ScaleRow", [](auto a, auto, auto, auto y, auto n) { ScaleRow(a, y, kS, n); },
            [](float a, float, float) { return kS * a; }),
        elementwise(
            "MultiplyRows", [](auto a, auto b, auto, auto y, auto n) { MultiplyRows(a, b, y, n); },
            [](float a, float b, float) { return a * b; }),
        elementwise(
            "MultiplyScaleAddRows",
            [](auto a, auto b, auto c, auto y, auto n) { MultiplyScaleAddRows(a, b, c, y, kS, n); },
            [](float a, float b, float c) { return (a * b) * kS + c; }),
        elementwise(
            "AffineRow", [](auto a, auto, auto, auto y, auto n) { AffineRow(a, y, kS, kT, n); },
            [](float a, float, float) { return kS * a + kT; }),
        elementwise(
            "DivideOffsetRows",
            [](auto a, auto b, auto, auto y, auto n) { DivideOffsetRows(a, b, y, kS, n); },
            [](float a, float b, float) { return a / (b + kS); }),
        elementwise(
            "SubtractRows", [](auto a, auto b, auto, auto y, auto n) { SubtractRows(a, b, y, n); },
            [](float a, float b, float) { return a - b; }),
        elementwise(
            "AddRows", [](auto a, auto b, auto, auto y, auto n) { AddRows(a, b, y, n); },
            [](float a, float b, float) { return a + b; }),
        elementwise(
            "AddScaledRow", [](auto a, auto b, auto, auto y, auto n) { AddScaledRow(a, b, y, kS, n); },
            [](float a, float b, float) { return a + kS * b; }),
        elementwise(
            "AddScaledSquareRow",
            [](auto a, auto b, auto, auto y, auto n) { AddScaledSquareRow(a, b, y, kS, n); },
            [](float a, float b, float) { return a + kS * (b * b); }),
        elementwise(
            "BlendRows", [](auto a, auto b, auto, auto y, auto n) { BlendRows(a, b, y, kS, kT, n); },
            [](float a, float b, float) { return kS * a + kT * b; }),
        elementwise(
            "MaxRows", [](auto a, auto b, auto, auto y, auto n) { MaxRows(a, b, y, n); },
            [](float a, float b, float) { return a > b ? a : b; }),
        elementwise(
            "AbsRow", [](auto a, auto, auto, auto y, auto n) { AbsRow(a, y, n); },
            [](float a, float, float) { return std::fabs(a); }),
        elementwise(
            "AffineClampRow",
            [](auto a, auto, auto, auto y, auto n) { AffineClampRow(a, y, kS, kT, kLo, kHi, n); },
            [](float a, float, float) { return clampNaNLow(kS * a + kT, kLo, kHi); }),
        elementwise(
            "RemapClampRowRising",
            [](auto a, auto, auto, auto y, auto n) {
                RemapClampRow(a, y, kRemapRising.a0, kRemapRising.b0, kRemapRising.c0, kRemapRising.d0, n);
            },
            [](float a, float, float) { return remapNaive(a, kRemapRising); }),
        elementwise(
            "RemapClampRowFalling",
            [](auto a, auto, auto, auto y, auto n) {
                RemapClampRow(a, y, kRemapFalling.a0, kRemapFalling.b0, kRemapFalling.c0, kRemapFalling.d0,
                              n);
            },
            [](float a, float, float) { return remapNaive(a, kRemapFalling); }),
        elementwise(
            "SoftNormalizeRow",
            [](auto a, auto b, auto, auto y, auto n) { SoftNormalizeRow(a, b, y, kSoft, n); },
            [](float a, float b, float) { return a / ifGreater(std::fabs(b) / kSoft, 1.0f); }),
        elementwise(
            "SoftNormalizeSquaredRow",
            [](auto a, auto b, auto, auto y, auto n) { SoftNormalizeSquaredRow(a, b, y, kSoft, n); },
            [](float a, float b, float) {
                // The squared form divides by the square of the same floored divisor: b = 3
                // divides a by 4.
                const float d = ifGreater(std::fabs(b) / kSoft, 1.0f);
                return a / (d * d);
            }),
    };

    // One case each for replicated ends and zero ends.
    for (bool zeroEdges : {false, true}) {
        MemberCase m;
        m.name = zeroEdges ? "Average3RowZeroEdges" : "Average3Row";
        m.inPlace = true;
        m.edgeValues = true;
        m.run = [zeroEdges](const Rows& r, int64_t n) {
            Average3Row(r.a, r.dst, n, zeroEdges);
            return Outputs(r.dst, r.dst + n);
        };
        m.naive = [zeroEdges](const Rows& r, int64_t n) {
            Outputs out(n);
            for (int64_t i = 0; i < n; ++i) {
                // A missing neighbour becomes the end sample itself or 0.
                const float left = i > 0 ? r.a[i - 1] : zeroEdges ? 0.0f : r.a[0];
                const float right = i + 1 < n ? r.a[i + 1] : zeroEdges ? 0.0f : r.a[n - 1];
                // The left pair is summed first: for {3, 6, 9} with replicated ends, position 0 is
                // ((3 + 3) + 6) * kThird, about 4.
                out[i] = ((left + r.a[i]) + right) * kThird;
            }
            return out;
        };
        cases.push_back(m);
    }

    // Three planes: a, b and c, kRowSpacing floats apart. Outputs: the maxima, then the plane numbers.
    MemberCase planes;
    planes.name = "MaxAcrossPlanes";
    planes.edgeValues = true;
    planes.run = [](const Rows& r, int64_t n) {
        // 0xEE marks indices the member failed to write.
        std::vector<uint8_t> index(n, 0xEE);
        // The plane stride is the distance from a to b, kRowSpacing floats, and three planes are
        // scanned.
        MaxAcrossPlanes(r.a, index.data(), r.dst, n, r.b - r.a, 3);
        Outputs out(r.dst, r.dst + n);
        // The indices are appended as floats, so a single Outputs compares maxima and plane
        // numbers together.
        for (uint8_t k : index) out.push_back(k);
        return out;
    };
    planes.naive = [](const Rows& r, int64_t n) {
        Outputs max(n), index(n);
        const float* plane[3] = {r.a, r.b, r.c};
        for (int64_t i = 0; i < n; ++i) {
            // The maximum starts at 0, so a position with all planes negative gives 0 with index
            // 0, and a NaN never passes the comparison.
            max[i] = 0.0f;
            for (int j = 0; j < 3; ++j) {
                // >= hands ties to the later plane, including ties with the starting zero.
                if (plane[j][i] >= max[i]) {
                    max[i] = plane[j][i];
                    index[i] = static_cast<float>(j);
                }
            }
        }
        max.insert(max.end(), index.begin(), index.end());
        return max;
    };
    cases.push_back(planes);

    // Reductions: lane sums in single precision against a double total.
    constexpr double kSumTolerance = 1e-5;
    cases.push_back(reduction(
        "RmsDeviation", kSumTolerance,
        [](const Rows& r, int64_t n) {
            // Preset to NaN, so a member that writes nothing fails the comparison.
            float out = kNaN;
            RmsDeviation(r.a, kT, &out, n);
            return Outputs{out};
        },
        [](const Rows& r, int64_t n) {
            double total = 0;
            // Squared deviations from kT are summed in double, the accurate total the
            // single-precision lane sums are held to.
            for (int64_t i = 0; i < n; ++i) total += (double(r.a[i]) - kT) * (double(r.a[i]) - kT);
            // The root of the mean square; n is at least 1 in these tests, so there is no division
            // by zero.
            return Outputs{float(std::sqrt(total / n))};
        }));
    cases.push_back(reduction(
        "MeanRow", kSumTolerance,
        [](const Rows& r, int64_t n) {
            float out = kNaN;
            MeanRow(r.a, &out, n);
            return Outputs{out};
        },
        [](const Rows& r, int64_t n) {
            double total = 0;
            for (int64_t i = 0; i < n; ++i) total += r.a[i];
            return Outputs{float(total / n)};
        }));
    MemberCase count = reduction(
        "CountAtMost", 0,
        [](const Rows& r, int64_t n) {
            // Preset to -1, which no real count can equal.
            int64_t out = -1;
            CountAtMost(r.a, kT, &out, n);
            return Outputs{float(out)};
        },
        [](const Rows& r, int64_t n) {
            int64_t c = 0;
            // A NaN compares false and is not counted; -inf is counted and +inf is not.
            for (int64_t i = 0; i < n; ++i) c += r.a[i] <= kT;
            return Outputs{float(c)};
        });
    count.edgeValues = true;
    cases.push_back(count);
    MemberCase minMax = reduction(
        "MinMaxRow", 0,
        [](const Rows& r, int64_t n) {
            float lo = kNaN, hi = kNaN;
            MinMaxRow(r.a, &lo, &hi, n);
            return Outputs{lo, hi};
        },
        [](const Rows& r, int64_t n) {
            // Bounds start at the float extremes; NaN never wins a comparison, while infinities
            // replace them.
            float lo = FLT_MAX, hi = -FLT_MAX;
            for (int64_t i = 0; i < n; ++i) {
                if (r.a[i] < lo) lo = r.a[i];
                if (r.a[i] > hi) hi = r.a[i];
            }
            return Outputs{lo, hi};
        });
    minMax.edgeValues = true;
    cases.push_back(minMax);
    return cases;
}

// gtest prints a parameter through this overload, so failures show the member's name instead of
// raw bytes.
void PrintTo(const MemberCase& m, std::ostream* os) {
    *os << m.name;
}

bool sameFloat(float x, float y) {
    // Any NaN matches any NaN here, and == also treats -0 and +0 as equal.
    return (std::isnan(x) && std::isnan(y)) || x == y;
}

class RowMemberTest : public testing::TestWithParam<MemberCase> {
protected:
    void TearDown() override { setForcePlainPaths(false); }
};

// Every level against the formula, for every length from 1 to kMaxLen (whole vector groups, tails and
// rows shorter than one group), on rows 32-byte aligned, 16-byte aligned only and misaligned, separate
// and in place. The comparisons below are only worth something when the vector paths really run here.
TEST(RowPaths, VectorPathsRunOnThisProcessor) {
#if defined(__x86_64__)
    // SSE2 is part of the x86-64 baseline, so on that target the SSE2 level must be in use.
    EXPECT_TRUE(useSSE2());
#endif
    // AVX2 must be in use exactly when the hardware level is AVX2.
    EXPECT_EQ(useAVX2(), hardwareVectorLevel() == VectorLevel::AVX2);
    setVectorLevelCap(VectorLevel::SSE2);
    // Capping at SSE2 must turn AVX2 off.
    EXPECT_FALSE(useAVX2());
    setForcePlainPaths(true);
    // Forcing the plain paths must also turn SSE2 off.
    EXPECT_FALSE(useSSE2());
    setForcePlainPaths(false);
}

TEST_P(RowMemberTest, VectorAndPlainPathsFollowTheFormula) {
    const MemberCase& m = GetParam();
    for (int64_t n = 1; n <= kMaxLen; ++n) {
        for (int64_t offset : {0, 4, 1}) {
            for (bool inPlace : {false, true}) {
                if (inPlace && !m.inPlace) continue;
                SCOPED_TRACE(testing::Message()
                             << "n=" << n << " offset=" << offset << " inPlace=" << inPlace);
                // The reference reads a fixture that is not in place, so its sources are never
                // overwritten before it reads them.
                const Outputs expected = m.naive(Fixture(offset, m.edgeValues, false).rows, n);
                for (VectorLevel level : runnableVectorLevels()) {
                    setVectorLevelCap(level);
                    // A fresh fixture per level is needed because an in-place run overwrites a.
                    const Outputs got = m.run(Fixture(offset, m.edgeValues, inPlace).rows, n);
                    ASSERT_EQ(got.size(), expected.size());
                    for (size_t i = 0; i < got.size(); ++i) {
                        // A tolerance of 0 asks for identical floats, with NaN matching NaN.
                        if (m.tolerance == 0) {
                            ASSERT_TRUE(sameFloat(got[i], expected[i]))
                                << vectorLevelName(level) << " [" << i << "] " << got[i] << " vs "
                                << expected[i];
                        } else {
                            // The allowed error is tolerance times max(1, |expected|): relative
                            // above 1, absolute below.
                            ASSERT_NEAR(got[i], expected[i],
                                        m.tolerance * std::fmax(1.0, std::fabs(expected[i])))
                                << vectorLevelName(level) << " [" << i << "]";
                        }
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Members, RowMemberTest, testing::ValuesIn(memberCases()),
                         [](const testing::TestParamInfo<MemberCase>& info) { return info.param.name; });

class RowPrimitivesTest : public testing::Test {
protected:
    void TearDown() override { setForcePlainPaths(false); }
};

// The mean of the 2r+1 samples centred on i, samples beyond the ends replaced by the end sample or 0.
std::vector<double> boxMean(const std::vector<float>& x, int radius, bool zeroEdges) {
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<double> out(n);
    for (int64_t i = 0; i < n; ++i) {
        double sum = 0;
        for (int64_t k = i - radius; k <= i + radius; ++k) {
            if (k < 0)
                sum += zeroEdges ? 0.0 : x[0];
            else if (k >= n)
                sum += zeroEdges ? 0.0 : x[n - 1];
            else
                sum += x[k];
        }
        // Dividing by the full window of 2r + 1 samples, even at the ends, matches the edge
        // replacement rule.
        out[i] = sum / (2 * radius + 1);
    }
    return out;
}

TEST_F(RowPrimitivesTest, BoxFilterRowWorkedExamples) {
    const float src[3] = {1, 2, 4};
    float dst[3];
    // With ends replicated: (1 + 1 + 2) / 3 = 4/3, (1 + 2 + 4) / 3 = 7/3 and (2 + 4 + 4) / 3 =
    // 10/3.
    BoxFilterRow(src, dst, 3, 1, false);
    EXPECT_FLOAT_EQ(dst[0], 4.0f / 3);
    EXPECT_FLOAT_EQ(dst[1], 7.0f / 3);
    EXPECT_FLOAT_EQ(dst[2], 10.0f / 3);
    BoxFilterRow(src, dst, 3, 1, true);
    // With zero ends: (0 + 1 + 2) / 3 = 1 and (2 + 4 + 0) / 3 = 2.
    EXPECT_FLOAT_EQ(dst[0], 1.0f);
    EXPECT_FLOAT_EQ(dst[1], 7.0f / 3);
    EXPECT_FLOAT_EQ(dst[2], 2.0f);
}

// Random counts and radii (count >= 2r+1) on a plane of 20 columns. The row form is checked against the
// brute-force mean; the column, 4-, 8- and 16-column (every level, aligned and not), 3-row and 8-row forms
// run the same sums per lane and must give the same floats, and leave the columns beside theirs alone.
TEST_F(RowPrimitivesTest, BoxFiltersGiveTheCentredMean) {
    constexpr int64_t kColumns = 20;
    constexpr float kUntouched = -99.0f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (int trial = 0; trial < 40; ++trial) {
        // Radius 1 to 8, and a count from 2r + 1 up to 2r + 60, so the window always fits inside
        // the column.
        const int radius = 1 + static_cast<int>(rng() % 8);
        const int64_t count = 2 * radius + 1 + static_cast<int64_t>(rng() % 60);
        for (bool zeroEdges : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "radius=" << radius << " count=" << count << " zeroEdges=" << zeroEdges);
            FloatBlock plane(count * kColumns, 0);
            for (int64_t i = 0; i < count * kColumns; ++i) plane.data()[i] = dist(rng);

            // Reference per column: BoxFilterRow over the gathered column, checked against the mean.
            std::vector<std::vector<float>> reference(kColumns);
            for (int64_t col = 0; col < kColumns; ++col) {
                std::vector<float> x(count), y(count);
                // Column col of the plane is gathered with a stride of kColumns floats.
                for (int64_t k = 0; k < count; ++k) x[k] = plane.data()[k * kColumns + col];
                BoxFilterRow(x.data(), y.data(), count, radius, zeroEdges);
                const std::vector<double> mean = boxMean(x, radius, zeroEdges);
                // The row form is held to the double mean within 2e-5 absolute; the other forms
                // must then equal its floats exactly.
                for (int64_t k = 0; k < count; ++k) ASSERT_NEAR(y[k], mean[k], 2e-5) << "row sample " << k;
                reference[col] = y;
            }

            // Each form writes into a plane prefilled with kUntouched; columns in its range must
            // equal the row reference, and all the others must keep the marker.
            auto check = [&](const char* what, int64_t firstColumn, int64_t columns, auto filter) {
                SCOPED_TRACE(what);
                FloatBlock out(count * kColumns, 0);
                for (int64_t i = 0; i < count * kColumns; ++i) out.data()[i] = kUntouched;
                // Both pointers start at firstColumn, so the row stride stays kColumns while the
                // alignment varies.
                filter(plane.data() + firstColumn, out.data() + firstColumn);
                for (int64_t k = 0; k < count; ++k) {
                    for (int64_t col = 0; col < kColumns; ++col) {
                        const float got = out.data()[k * kColumns + col];
                        if (col >= firstColumn && col < firstColumn + columns)
                            ASSERT_EQ(got, reference[col][k]) << "sample " << k << " column " << col;
                        else
                            ASSERT_EQ(got, kUntouched) << "sample " << k << " column " << col;
                    }
                }
            };
            // The single-column form is run once, at column 5, outside the level loop.
            check("BoxFilterColumn", 5, 1, [&](const float* s, float* d) {
                BoxFilterColumn(s, d, kColumns, count, radius, zeroEdges);
            });
            for (VectorLevel level : runnableVectorLevels()) {
                setVectorLevelCap(level);
                SCOPED_TRACE(vectorLevelName(level));
                for (int64_t first : {0, 4, 1, 3}) { // 16-byte aligned columns, then misaligned ones
                    check("BoxFilterColumns4", first, 4, [&](const float* s, float* d) {
                        BoxFilterColumns4(s, d, kColumns, count, radius, zeroEdges);
                    });
                }
                for (int64_t first : {0, 4, 1}) {
                    check("BoxFilterColumns8", first, 8, [&](const float* s, float* d) {
                        BoxFilterColumns8(s, d, kColumns, count, radius, zeroEdges);
                    });
                }
                for (int64_t first : {0, 4, 1}) {
                    // Starting at 0, 4 or 1, the 16 columns end at 15, 19 or 16, all within the
                    // 20-column plane.
                    check("BoxFilterColumns16", first, 16, [&](const float* s, float* d) {
                        BoxFilterColumns16(s, d, kColumns, count, radius, zeroEdges);
                    });
                }
            }
            setForcePlainPaths(false);

            // Three and eight rows one after another: columns of the plane laid out as rows.
            const int64_t pick[8] = {0, 7, 11, 1, 2, 3, 5, 10};
            std::vector<float> rows(8 * count), out(8 * count);
            for (int r = 0; r < 8; ++r)
                for (int64_t k = 0; k < count; ++k)
                    rows[r * count + k] = plane.data()[k * kColumns + pick[r]];
            const auto expectRows = [&](int n) {
                for (int r = 0; r < n; ++r)
                    for (int64_t k = 0; k < count; ++k)
                        ASSERT_EQ(out[r * count + k], reference[pick[r]][k])
                            << "row " << r << " sample " << k;
            };
            // The three-row form runs once at the reset setting, and only the first three rows are
            // checked.
            BoxFilterRows3(rows.data(), out.data(), count, radius, zeroEdges);
            expectRows(3);
            for (VectorLevel level : runnableVectorLevels()) {
                setVectorLevelCap(level);
                SCOPED_TRACE(vectorLevelName(level));
                // The output is refilled before each level, so a row left unwritten cannot pass on
                // an earlier level's result.
                std::fill(out.begin(), out.end(), kUntouched);
                BoxFilterRows8(rows.data(), out.data(), count, radius, zeroEdges);
                expectRows(8);
            }
            setForcePlainPaths(false);
        }
    }
}

TEST_F(RowPrimitivesTest, MaxAcrossPlanesFloorsAtZeroAndGivesTiesToTheLaterPlane) {
    // The six examples repeated over fourteen positions, so that they fall in a group of eight, a group of
    // four and the tail.
    constexpr int kPositions = 14;
    constexpr int64_t kStride = 16;
    FloatBlock planes(3 * kStride, 0);
    // Reading down the planes: -1, -2, -3 give 0 at plane 0; 5, 7, 7 tie and give 7 at plane 2; 2,
    // 9, 1 give 9 at plane 1; 0, 0, -0.5 tie at 0 and give plane 1.
    const float values[3][6] = {{-1, 5, 2, 0, -1, 5}, {-2, 7, 9, 0, -2, 7}, {-3, 7, 1, -0.5f, -3, 7}};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < kPositions; ++i) planes.data()[j * kStride + i] = values[j][i % 6];
    for (VectorLevel level : runnableVectorLevels()) {
        setVectorLevelCap(level);
        SCOPED_TRACE(vectorLevelName(level));
        float max[kPositions];
        uint8_t index[kPositions];
        // The planes are 16 floats apart, and three planes are scanned.
        MaxAcrossPlanes(planes.data(), index, max, kPositions, kStride, 3);
        const float expectedMax[6] = {0, 7, 9, 0, 0, 7};
        const uint8_t expectedIndex[6] = {0, 2, 1, 1, 0, 2};
        for (int i = 0; i < kPositions; ++i) {
            EXPECT_EQ(max[i], expectedMax[i % 6]) << i;
            EXPECT_EQ(index[i], expectedIndex[i % 6]) << i;
        }
    }
}

TEST_F(RowPrimitivesTest, RemapClampRowWidensAnEmptySourceRange) {
    // [1, 1] is widened to about [0.99998, 1.00002], mapped onto [0, 1].
    const float src[9] = {1.0f, 0.99999f, 1.00001f, 0.5f, 2.0f, 1.0f, 0.99999f, 1.00001f, 0.99998f};
    const float expected[9] = {0.5f, 0.25f, 0.75f, 0.0f, 1.0f, 0.5f, 0.25f, 0.75f, 0.0f};
    for (VectorLevel level : runnableVectorLevels()) {
        setVectorLevelCap(level);
        SCOPED_TRACE(vectorLevelName(level));
        float dst[9];
        // The source range [1, 1] is empty; the expected values follow the widened range in the
        // comment above.
        RemapClampRow(src, dst, 1.0f, 1.0f, 0.0f, 1.0f, 9);
        // 0.02 absorbs the exact width of the widening.
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(dst[i], expected[i], 0.02) << i;
    }
}

// Long rows of positive terms, where float lane sums on their own would drift: the vector levels stay
// within 1e-5 relative of the plain paths, and give the same bits as one another.
TEST_F(RowPrimitivesTest, ReductionsAgreeOnLongRows) {
    // 2^20 + 5 = 1048581 samples: enough terms for float lane sums to drift, plus a tail after the
    // whole groups.
    constexpr int64_t n = (1 << 20) + 5;
    FloatBlock row(n, 0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (int64_t i = 0; i < n; ++i) row.data()[i] = dist(rng);

    struct Results {
        float mean, rms, lo, hi;
        int64_t count;
    };
    auto measure = [&](VectorLevel level) {
        setVectorLevelCap(level);
        // Value-initialised so every field starts at zero.
        Results r{};
        MeanRow(row.data(), &r.mean, n);
        RmsDeviation(row.data(), 0.25f, &r.rms, n);
        CountAtMost(row.data(), 0.3f, &r.count, n);
        MinMaxRow(row.data(), &r.lo, &r.hi, n);
        return r;
    };
    const Results plain = measure(VectorLevel::Plain);
    const Results sse2 = measure(VectorLevel::SSE2);
    // SSE2 is held to the plain path within 1e-5 relative for the sums; the count and the extremes
    // must match exactly.
    EXPECT_NEAR(sse2.mean, plain.mean, 1e-5 * plain.mean);
    EXPECT_NEAR(sse2.rms, plain.rms, 1e-5 * plain.rms);
    EXPECT_EQ(sse2.count, plain.count);
    EXPECT_EQ(sse2.lo, plain.lo);
    EXPECT_EQ(sse2.hi, plain.hi);
    for (VectorLevel level : runnableVectorLevels()) {
        // Skips Plain and SSE2 by the enum's order, leaving the wider levels to be compared
        // bitwise with SSE2.
        if (level <= VectorLevel::SSE2) continue;
        SCOPED_TRACE(vectorLevelName(level));
        const Results wide = measure(level);
        EXPECT_EQ(wide.mean, sse2.mean);
        EXPECT_EQ(wide.rms, sse2.rms);
        EXPECT_EQ(wide.count, sse2.count);
        EXPECT_EQ(wide.lo, sse2.lo);
        EXPECT_EQ(wide.hi, sse2.hi);
    }
}

// A 32 x 32 block inside wider rows: the padding holds large values that must not be read.
TEST_F(RowPrimitivesTest, RmsDeviationBlock32ReadsOnlyTheBlock) {
    // Rows of 37 floats: a block of 32 and 5 padding floats holding 1e6, which would swamp the
    // result if read.
    constexpr int64_t kRowFloats = 37;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> dist(-2.0f, 3.0f);
    for (int64_t offset : {0, 1}) {
        FloatBlock block(32 * kRowFloats, offset);
        double total = 0;
        for (int64_t r = 0; r < 32; ++r) {
            for (int64_t k = 0; k < kRowFloats; ++k) {
                const float x = k < 32 ? dist(rng) : 1e6f;
                block.data()[r * kRowFloats + k] = x;
                // The reference sums squared deviations from 0.5 in double over the 32 x 32 = 1024
                // block samples.
                if (k < 32) total += (double(x) - 0.5) * (double(x) - 0.5);
            }
        }
        const double expected = std::sqrt(total / 1024);
        for (VectorLevel level : runnableVectorLevels()) {
            setVectorLevelCap(level);
            // The stride is given in bytes, 37 * 4 = 148, and the result is returned rather than
            // written through a pointer.
            EXPECT_NEAR(RmsDeviationBlock32(block.data(), kRowFloats * sizeof(float), 0.5f), expected,
                        1e-5 * expected)
                << vectorLevelName(level) << " offset " << offset;
        }
    }
}

} // namespace
