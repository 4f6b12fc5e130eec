#include "kernels/DirectionalFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "VectorLevels.h"
#include "core/ProcessorTopology.h"

namespace {

constexpr VectorLevel kLevels[] = {VectorLevel::Plain, VectorLevel::SSE2, VectorLevel::AVX2};

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

std::vector<float> randomPlane(int64_t count, std::mt19937& rng) {
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> plane(static_cast<size_t>(count));
    for (float& x : plane) x = dist(rng);
    return plane;
}

// The moving average written out from its definition, in double: the lines are traced pixel by pixel
// from the rounded slope, and every window is summed afresh.
std::vector<double> referenceFilter(const std::vector<float>& src, int64_t w, int64_t h, float angle,
                                    int64_t r, bool fixedWeight) {
    std::vector<double> out(src.size(), std::numeric_limits<double>::quiet_NaN());
    auto filterLine = [&](const std::vector<int64_t>& pixels, bool repeatEdges) {
        const int64_t m = static_cast<int64_t>(pixels.size());
        for (int64_t p = 0; p < m; ++p) {
            double sum = 0.0;
            int64_t samples = 0;
            for (int64_t q = p - r; q <= p + r; ++q) {
                if (q >= 0 && q < m) {
                    sum += src[pixels[q]];
                    ++samples;
                } else if (repeatEdges) {
                    sum += src[pixels[q < 0 ? 0 : m - 1]];
                }
            }
            out[pixels[p]] =
                fixedWeight || repeatEdges ? sum / static_cast<double>(2 * r + 1) : sum / samples;
        }
    };

    if (std::fabs(angle) < 0.01f || std::fabs(kHalfPi - angle) < 0.01f) {
        const bool rows = std::fabs(angle) < 0.01f;
        for (int64_t i = 0; i < (rows ? h : w); ++i) {
            std::vector<int64_t> pixels;
            for (int64_t k = 0; k < (rows ? w : h); ++k) pixels.push_back(rows ? i * w + k : k * w + i);
            filterLine(pixels, !fixedWeight);
        }
        return out;
    }
    const bool mirrored = angle > kHalfPi;
    const float theta = mirrored ? kPi - angle : angle;
    const bool nearHorizontal = theta <= 0.7853981633974483;
    const int64_t n = nearHorizontal ? w : h, cross = nearHorizontal ? h : w;
    const float t =
        static_cast<float>(std::tan(static_cast<double>(nearHorizontal ? theta : kHalfPi - theta)));
    std::vector<int64_t> v(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) v[k] = std::lrint(static_cast<float>(k) * t + 0.26f);
    for (int64_t b = -v[n - 1]; b < cross; ++b) {
        std::vector<int64_t> pixels;
        for (int64_t k = 0; k < n; ++k) {
            const int64_t c = b + v[k];
            if (c < 0 || c >= cross) continue;
            const int64_t along = mirrored ? n - 1 - k : k;
            pixels.push_back(nearHorizontal ? c * w + along : along * w + c);
        }
        filterLine(pixels, false);
    }
    return out;
}

struct Case {
    int64_t width, height;
    float angle;
    int64_t radius;
    bool fixedWeight;
};

void checkAgainstReference(const Case& c, std::mt19937& rng) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " angle " << c.angle << " r " << c.radius
                                    << " fixedWeight " << c.fixedWeight);
    const std::vector<float> src = randomPlane(c.width * c.height, rng);
    auto filter = std::make_unique<DirectionalFilter>(c.width, c.height, c.angle);
    ASSERT_TRUE(filter->horizontal || filter->vertical || filter->stepCount > 0);
    std::vector<float> dst(src.size(), std::numeric_limits<float>::quiet_NaN());
    filter->apply(src.data(), dst.data(), c.radius, c.fixedWeight ? 1 : 0);
    const std::vector<double> ref =
        c.radius == 0 ? std::vector<double>(src.begin(), src.end())
                      : referenceFilter(src, c.width, c.height, c.angle, c.radius, c.fixedWeight);
    for (size_t i = 0; i < dst.size(); ++i) {
        ASSERT_FALSE(std::isnan(ref[i])) << "the reference left pixel " << i << " off every line";
        // Float window sums over up to a few hundred samples in [0, 1).
        ASSERT_NEAR(dst[i], ref[i], 2e-6 + 2e-6 * std::sqrt(static_cast<double>(c.radius))) << "pixel " << i;
    }
}

const float kPlanAngles[] = {0.0f,       0.24497867f, 0.4636476f, 0.6435011f, 0.78539819f, 0.92729521f,
                             1.1071488f, 1.3258177f,  1.5707964f, 1.815775f,  2.0344439f,  2.2142975f,
                             2.3561945f, 2.4980915f,  2.6779451f, 2.8966141f};

TEST(DirectionalFilterTest, MatchesTheDefinitionOnRandomPlanes) {
    std::mt19937 rng(20240611);
    std::vector<float> angles(std::begin(kPlanAngles), std::end(kPlanAngles));
    // Near the thresholds: horizontal, vertical, and within 0.01 of pi (a mirrored filter along the rows).
    angles.insert(angles.end(), {0.005f, -0.005f, 1.565f, 1.58f, 3.1412f, 0.011f, 0.7853981f});
    std::uniform_real_distribution<float> anyAngle(0.0f, 3.1415f);
    for (int i = 0; i < 8; ++i) angles.push_back(anyAngle(rng));

    std::uniform_int_distribution<int64_t> size(1, 64);
    std::uniform_int_distribution<int64_t> radius(0, 31);
    for (float angle : angles)
        for (int trial = 0; trial < 6; ++trial)
            checkAgainstReference({size(rng), size(rng), angle, radius(rng), trial % 2 == 1}, rng);

    // Fixed sizes that reach each row and column primitive path and the scalar loops for short lines.
    const std::pair<int64_t, int64_t> sizes[] = {{12, 5}, {16, 7}, {13, 4}, {8, 9}, {9, 17},
                                                 {3, 2},  {1, 1},  {2, 40}, {40, 2}};
    for (auto [w, h] : sizes)
        for (float angle : {0.0f, kHalfPi, 0.6435011f, 2.6779451f})
            for (int64_t r : {1, 2, 5})
                for (bool fixedWeight : {false, true})
                    checkAgainstReference({w, h, angle, r, fixedWeight}, rng);
}

// Wide planes up to the table limits, and radii past 31 (the weight tables must follow the radius).
TEST(DirectionalFilterTest, MatchesTheDefinitionOnLargePlanesAndRadii) {
    std::mt19937 rng(7);
    const Case cases[] = {
        {512, 512, 0.78539819f, 31, false}, {512, 512, 2.3561945f, 12, true},
        {512, 9, 0.24497867f, 4, false},    {7, 512, 1.3258177f, 31, true},
        {300, 20, 2.8966141f, 3, false},    {512, 140, 0.24497867f, 40, false},
        {512, 140, 2.8966141f, 100, true},  {512, 3, 3.1412f, 255, false},
        {512, 3, 3.1412f, 256, true},       {200, 60, 0.4636476f, 600, false},
        {200, 60, 0.4636476f, 600, true},   {600, 4, 0.0f, 40, false},
        {5, 700, kHalfPi, 300, true},       {5, 700, kHalfPi, 40, false},
    };
    for (const Case& c : cases) checkAgainstReference(c, rng);
}

// Long slanted lines, one line at a time with one running sum in double each: the filter's own tables
// traced as the simplest loop. However the filter schedules its lines, it must give exactly these bits
// (the engine's output is pinned to them).
std::vector<float> longLinesOneByOne(const DirectionalFilter& filter, const std::vector<float>& src,
                                     int64_t r, bool fixedWeight) {
    std::vector<float> out(src.size(), std::numeric_limits<float>::quiet_NaN());
    const double whole = 1.0 / static_cast<double>(2 * r + 1);
    auto cut = [&](int64_t q) { return fixedWeight ? whole : 1.0 / static_cast<double>(r + 1 + q); };
    for (int64_t li = 0; li < filter.lineCount; ++li) {
        const DirectionalFilter::Line& line = filter.lines[li];
        const int64_t m = line.length;
        if (m < 2 * r + 1) continue;
        auto at = [&](int64_t i) { return line.start + filter.stepOffset[line.firstStep + i]; };
        double sum = 0.0;
        for (int64_t i = 0; i < r; ++i) sum += src[at(i)];
        for (int64_t p = 0; p <= r; ++p) {
            sum += src[at(p + r)];
            out[at(p)] = static_cast<float>(sum * cut(p));
        }
        for (int64_t p = r + 1; p < m - r; ++p) {
            sum += static_cast<double>(src[at(p + r)]) - static_cast<double>(src[at(p - r - 1)]);
            out[at(p)] = static_cast<float>(sum * whole);
        }
        for (int64_t p = m - r; p < m; ++p) {
            sum -= src[at(p - r - 1)];
            out[at(p)] = static_cast<float>(sum * cut(m - 1 - p));
        }
    }
    return out;
}

TEST(DirectionalFilterTest, LongSlantedLinesGiveTheBitsOfOneRunningSumPerLine) {
    std::mt19937 rng(11);
    // Square and flat tiles (lines of every length, line counts that leave groups part full), and
    // radii from 1 to one where only a few lines are long.
    const std::pair<int64_t, int64_t> sizes[] = {{96, 96}, {131, 47}, {45, 160}, {160, 121}, {7, 9}};
    // Samples of both signs over 24 octaves: window sums that float arithmetic cannot hold exactly, so
    // that a sum or weight taken in float, or a step left out, shows in the bits.
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> octave(-12, 12);
    for (auto [w, h] : sizes) {
        std::vector<float> src(static_cast<size_t>(w * h));
        for (float& x : src) x = std::ldexp(mantissa(rng), octave(rng));
        for (float angle : kPlanAngles) {
            auto filter = std::make_unique<DirectionalFilter>(w, h, angle);
            if (filter->horizontal || filter->vertical) continue;
            for (int64_t r : {1, 2, 6, 40}) {
                for (bool fixedWeight : {false, true}) {
                    const std::vector<float> expected = longLinesOneByOne(*filter, src, r, fixedWeight);
                    for (VectorLevel level : kLevels) {
                        SCOPED_TRACE(testing::Message()
                                     << w << "x" << h << " angle " << angle << " r " << r << " fixedWeight "
                                     << fixedWeight << " " << vectorLevelName(level));
                        VectorLevelScope cap(level);
                        std::vector<float> dst(src.size(), std::numeric_limits<float>::quiet_NaN());
                        filter->apply(src.data(), dst.data(), r, fixedWeight ? 1 : 0);
                        for (size_t i = 0; i < dst.size(); ++i) {
                            if (std::isnan(expected[i])) continue; // on a short line
                            ASSERT_EQ(std::bit_cast<uint32_t>(dst[i]), std::bit_cast<uint32_t>(expected[i]))
                                << "pixel " << i;
                        }
                    }
                }
            }
        }
    }
}

// Every vector level gives the plain path's bits on the whole plane, short lines included: the band
// filter's tile levels and odd sizes, every plan angle and some others (near-vertical, mirrored, near
// the diagonal), radii from 1 to where only a few lines are long or none (the vector paths leave windows
// over half the steps to the plain one), both weightings. The planes
// hold signed zeros and many exact zeros among values over 24 octaves, so that a sum that lost its
// order or a +0 turned -0 shows in the bits. 416 and 512 are larger than the vector paths' stack
// memory.
TEST(DirectionalFilterTest, EveryVectorLevelGivesThePlainBits) {
    std::mt19937 rng(29);
    struct Size {
        int64_t width, height;
        std::vector<int64_t> radii;
    };
    const Size sizes[] = {
        {104, 104, {1, 2, 4, 8, 12}},
        {56, 56, {1, 4, 6, 27, 28}},
        {32, 32, {1, 2, 4, 8, 15, 16}},
        {131, 47, {1, 3, 9}},
        {45, 160, {2, 5, 40}},
        {9, 7, {1, 3, 4, 5}},
        {1, 13, {1, 6}},
        {13, 1, {1, 6}},
        {416, 416, {4, 12}},
        {512, 512, {31}},
    };
    std::vector<float> angles(std::begin(kPlanAngles), std::end(kPlanAngles));
    angles.insert(angles.end(), {0.011f, 0.7853981f, 0.7853982f, 1.55f, 1.6f, 2.3561944f, 3.1412f});
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> octave(-12, 12);
    std::uniform_int_distribution<int> kind(0, 5);
    for (const Size& size : sizes) {
        std::vector<float> src(static_cast<size_t>(size.width * size.height));
        for (float& x : src) {
            const int k = kind(rng);
            x = k == 0 ? 0.0f : k == 1 ? -0.0f : std::ldexp(mantissa(rng), octave(rng));
        }
        const bool large = size.width > 200;
        for (float angle : angles) {
            auto filter = std::make_unique<DirectionalFilter>(size.width, size.height, angle);
            if (filter->horizontal || filter->vertical) continue;
            if (large && angle != kPlanAngles[2] && angle != kPlanAngles[12]) continue; // time
            for (int64_t r : size.radii) {
                for (bool fixedWeight : {false, true}) {
                    std::vector<std::vector<float>> outputs;
                    for (VectorLevel level : kLevels) {
                        VectorLevelScope cap(level);
                        std::vector<float> dst(src.size(), std::numeric_limits<float>::quiet_NaN());
                        filter->apply(src.data(), dst.data(), r, fixedWeight ? 1 : 0);
                        outputs.push_back(std::move(dst));
                    }
                    for (size_t l = 1; l < outputs.size(); ++l) {
                        SCOPED_TRACE(testing::Message()
                                     << size.width << "x" << size.height << " angle " << angle << " r " << r
                                     << " fixedWeight " << fixedWeight << " " << vectorLevelName(kLevels[l]));
                        for (size_t i = 0; i < src.size(); ++i)
                            ASSERT_EQ(std::bit_cast<uint32_t>(outputs[l][i]),
                                      std::bit_cast<uint32_t>(outputs[0][i]))
                                << "pixel " << i;
                    }
                }
            }
        }
    }
}

TEST(DirectionalFilterTest, ThresholdsAndMirroring) {
    struct Expect {
        float angle;
        uint8_t horizontal, vertical;
    };
    for (const Expect& e :
         {Expect{0.005f, 1, 0}, Expect{1.565f, 0, 1}, Expect{3.1412f, 0, 0}, Expect{0.011f, 0, 0}}) {
        SCOPED_TRACE(e.angle);
        DirectionalFilter filter(16, 8, e.angle);
        EXPECT_EQ(filter.horizontal, e.horizontal);
        EXPECT_EQ(filter.vertical, e.vertical);
        EXPECT_EQ(filter.angle, e.angle);
    }
    // Within 0.01 of pi the filter is a mirrored one along the rows: the slope rounds to 0 over all 512
    // steps and the lines run right to left.
    auto filter = std::make_unique<DirectionalFilter>(512, 4, 3.1412f);
    ASSERT_EQ(filter->stepCount, 512);
    EXPECT_EQ(filter->lineCount, 4);
    for (int64_t k = 0; k < 512; ++k) ASSERT_EQ(filter->stepOffset[k], static_cast<uint32_t>(511 - k)) << k;
}

TEST(DirectionalFilterTest, GeometryOfAHalfSlope) {
    DirectionalFilter filter(16, 8, 0.4636476f);
    ASSERT_EQ(filter.stepCount, 16);
    ASSERT_EQ(filter.lineCount, 16);
    const int v[] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8};
    for (int k = 0; k < 16; ++k) EXPECT_EQ(filter.stepOffset[k], static_cast<uint32_t>(k + 16 * v[k])) << k;

    auto pixel = [&](const DirectionalFilter::Line& line, uint32_t i) {
        return line.start + static_cast<int64_t>(filter.stepOffset[line.firstStep + i]);
    };
    const DirectionalFilter::Line& first = filter.lines[0]; // base -8
    EXPECT_EQ(first.start, -8 * 16);
    EXPECT_EQ(first.length, 1u);
    EXPECT_EQ(pixel(first, 0), 15); // row 0, column 15
    EXPECT_EQ(filter.lines[1].length, 3u);
    EXPECT_EQ(pixel(filter.lines[1], 0), 13);               // row 0, column 13
    const DirectionalFilter::Line& last = filter.lines[15]; // base 7
    EXPECT_EQ(last.start, 7 * 16);
    EXPECT_EQ(last.length, 1u);
    EXPECT_EQ(pixel(last, 0), 7 * 16); // row 7, column 0

    // The one-pixel lines at the corners give their pixel back, or 1/(2r + 1) of it with fixed weights.
    std::vector<float> src(128);
    for (size_t i = 0; i < src.size(); ++i) src[i] = 1.0f + static_cast<float>(i);
    std::vector<float> dst(128);
    for (int64_t r : {1, 31}) {
        filter.apply(src.data(), dst.data(), r, 0);
        EXPECT_EQ(dst[15], src[15]);
        EXPECT_EQ(dst[112], src[112]);
        filter.apply(src.data(), dst.data(), r, 1);
        EXPECT_FLOAT_EQ(dst[15], src[15] / static_cast<float>(2 * r + 1));
        EXPECT_FLOAT_EQ(dst[112], src[112] / static_cast<float>(2 * r + 1));
    }
}

TEST(DirectionalFilterTest, RadiusZeroCopiesAndConstantPlanesStayConstant) {
    std::mt19937 rng(3);
    const std::vector<float> src = randomPlane(37 * 23, rng);
    const std::vector<float> constant(src.size(), 0.7f);
    std::vector<float> dst(src.size());
    for (float angle : kPlanAngles) {
        SCOPED_TRACE(angle);
        auto filter = std::make_unique<DirectionalFilter>(37, 23, angle);
        filter->apply(src.data(), dst.data(), 0, 1);
        EXPECT_EQ(dst, src);
        for (int64_t r : {1, 4, 12, 31, 45}) {
            filter->apply(constant.data(), dst.data(), r, 0);
            for (float x : dst) ASSERT_NEAR(x, 0.7f, 4e-6f) << "r " << r;
        }
    }
}

// Sizes past the tables are refused without touching them, and such a filter (like a cleared one)
// writes nothing, not even the radius-0 copy.
TEST(DirectionalFilterTest, OversizeAndInvalidSetupsAreRefused) {
    struct Bad {
        int64_t width, height;
        float angle;
    };
    const Bad bad[] = {
        {513, 10, 0.4636476f},   // 513 steps along the rows
        {10, 513, 1.1071488f},   // 513 steps along the columns
        {512, 1000, 0.6435011f}, // 1000 rows + a rise of 384 lines
        {1000, 300, 2.3561945f}, // near-vertical: 300 steps, 1000 columns + 300 lines
        {-4, 8, 0.4636476f},     // negative size
        {16, 8, -0.5f},          // outside [0, pi]
        {16, 8, 4.0f},           {16, 8, std::numeric_limits<float>::quiet_NaN()},
    };
    std::vector<float> src(1000 * 1000, 1.0f);
    std::vector<float> dst(src.size(), -1.0f);
    for (const Bad& b : bad) {
        SCOPED_TRACE(testing::Message() << b.width << "x" << b.height << " angle " << b.angle);
        auto filter = std::make_unique<DirectionalFilter>();
        EXPECT_FALSE(filter->setup(b.width, b.height, b.angle));
        EXPECT_LE(filter->lineCount, DirectionalFilter::kMaxLines);
        filter->apply(src.data(), dst.data(), 0, 0);
        filter->apply(src.data(), dst.data(), 3, 1);
        ASSERT_TRUE(std::all_of(dst.begin(), dst.end(), [](float x) { return x == -1.0f; }));
    }

    // The largest slanted planes the tables hold are accepted; rows and columns take any size.
    EXPECT_TRUE(DirectionalFilter().setup(512, 512, 0.78539819f));
    EXPECT_TRUE(DirectionalFilter().setup(512, 512, 2.3561945f));
    EXPECT_TRUE(DirectionalFilter().setup(5000, 3, 0.0f));
    EXPECT_TRUE(DirectionalFilter().setup(3, 5000, kHalfPi));

    DirectionalFilter cleared(16, 8, 0.0f);
    cleared.clear();
    EXPECT_EQ(cleared.width, 0);
    cleared.apply(src.data(), dst.data(), 0, 0);
    EXPECT_EQ(dst[0], -1.0f);
}

// The plans are data; check the relations a typo would break.
TEST(DirectionPlanTest, PlansAreConsistent) {
    const double pi = 3.14159265358979;
    const double mainAngles[] = {0.0, pi / 4, pi / 2, 3 * pi / 4};
    const double tangents[] = {0.25, 0.5, 0.75, 4.0 / 3.0, 2.0, 4.0};
    auto isMain = [&](float a) {
        return std::any_of(std::begin(mainAngles), std::end(mainAngles),
                           [&](double m) { return std::fabs(a - m) < 1e-6; });
    };
    auto perpendicular = [&](float a, float b) { return std::fabs(std::fabs(a - b) - pi / 2) < 1e-6; };
    const int64_t counts[] = {0, 4, 8, 16, 16, 0};
    for (int p = 0; p < kDirectionPlanCount; ++p) {
        SCOPED_TRACE(p);
        const DirectionPlan& plan = kDirectionPlans[p];
        ASSERT_EQ(plan.angleCount, counts[p]);
        for (int64_t i = 0; i < plan.angleCount; ++i) {
            SCOPED_TRACE(i);
            const float a = plan.angles[i];
            ASSERT_TRUE(a >= 0.0f && a < kPi);
            // Every direction is a main one or one of the listed slopes (or its mirror image).
            const double slope = std::fabs(std::tan(a < kHalfPi ? a : pi - a));
            EXPECT_TRUE(isMain(a) || std::any_of(std::begin(tangents), std::end(tangents),
                                                 [&](double t) { return std::fabs(slope - t) < 1e-5 * t; }));
            const int64_t perp = plan.perpendicularIndex[i];
            const int64_t second = plan.secondPassIndex[i];
            ASSERT_TRUE(perp >= 0 && perp < plan.angleCount);
            ASSERT_TRUE(second >= -1 && second < plan.angleCount);
            EXPECT_TRUE(isMain(plan.angles[perp]));
            // The cross direction is perpendicular to the second pass's direction, or to the angle itself.
            if (second >= 0) {
                EXPECT_TRUE(isMain(plan.angles[second]));
                EXPECT_TRUE(perpendicular(plan.angles[perp], plan.angles[second]));
            } else {
                EXPECT_TRUE(perpendicular(plan.angles[perp], a));
            }
            EXPECT_GE(plan.secondPassRadius[i], 1);
        }
        for (int64_t i = plan.angleCount; i < 16; ++i) {
            EXPECT_EQ(plan.angles[i], 0.0f);
            if (p != 0 || i != 0) {
                EXPECT_EQ(plan.secondPassIndex[i], 0);
                EXPECT_EQ(plan.secondPassRadius[i], 0);
            }
        }
    }
    // The sixteen directions ascend and pair up as mirror images about pi/2; plan 2 extends plan 1.
    for (int p : {3, 4})
        for (int i = 1; i < 16; ++i) {
            EXPECT_LT(kDirectionPlans[p].angles[i - 1], kDirectionPlans[p].angles[i]);
            EXPECT_NEAR(kDirectionPlans[p].angles[i] + kDirectionPlans[p].angles[16 - i], pi, 1e-6);
        }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(kDirectionPlans[2].angles[i], kDirectionPlans[1].angles[i]);
    EXPECT_EQ(kDirectionPlans[0].secondPassIndex[0], -1);
    EXPECT_EQ(kDirectionPlans[0].secondPassRadius[0], 1);
}

} // namespace
