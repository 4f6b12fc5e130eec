/*
 * Checks measureTextureCpu, which reads a tile and an incoming mask, multiplies the mask by
 * texture weights, and writes a low-pass image and the residual's local RMS, drawing scratch from
 * a GrowingMemoryStack. The fixture fills the stack's cached block with NaN bytes first, and after
 * each call it checks that every push was popped. textureByDefinition rebuilds the same three
 * outputs over two pyramid levels from the library's filters and plain loops, and
 * MatchesTheDefinitions compares the two. Other tests cover constant tiles, structure, the
 * weights' range, angle choice, degenerate sizes, and the shared reference statistics built once
 * across threads.
 */
#include "kernels/TextureMeasure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "kernels/DirectionalFilter.h"
#include "kernels/NoiseStatisticsKernel.h"
#include "kernels/Pyramid.h"

namespace {

// Output planes start as NaN, so any element the kernel never writes fails the finiteness and
// closeness checks.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Size {
    int64_t width;
    int64_t height;
    // Gives 0 when either side is zero or negative, so Size{-3, 4} yields empty vectors instead of
    // wrapping to a huge size_t.
    size_t count() const { return width > 0 && height > 0 ? static_cast<size_t>(width * height) : 0; }
};

// A reference whose plan-3 angle quantiles are all 1, except `angle`, which gets `value`.
NoiseStatistics unitReference(int angle = -1, float value = 1.0f) {
    NoiseStatistics reference;
    // Reset first, because only plan 3's quantiles are set below and the other fields must still
    // hold defined values.
    reference.reset();
    for (auto& level : reference.directionQ99[3])
        for (int a = 0; a < 16; ++a) level[a] = a == angle ? value : 1.0f;
    return reference;
}

// Normal values around 100 with the given sigma; the fixed seed makes every run see the same tile.
std::vector<float> noisyTile(Size size, float sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(100.0f, sigma);
    std::vector<float> tile(size.count());
    for (float& v : tile) v = dist(rng);
    return tile;
}

struct Result {
    std::vector<float> mask;
    std::vector<float> lowPass;
    std::vector<float> localRms;
};

class TextureMeasureTest : public testing::Test {
protected:
    // The stack's cached block is left full of NaNs, so results that read scratch they never wrote show.
    void SetUp() override {
        // Pushes 8 MiB and fills it with all-ones bytes, which read as NaN floats. The pop keeps
        // the block cached, so later pushes reuse that content.
        void* block = stack.push(int64_t{8} << 20, 1);
        std::memset(block, 0xFF, size_t{8} << 20);
        stack.pop();
    }

    Result measure(const std::vector<float>& tile, Size size, std::vector<float> mask,
                   const NoiseStatistics& reference) {
        // The mask is moved in and updated in place; the other two planes are NaN-filled so that
        // skipped writes show.
        Result r{std::move(mask), std::vector<float>(size.count(), kNaN),
                 std::vector<float>(size.count(), kNaN)};
        measureTextureCpu(nullptr, tile.data(), r.mask.data(), r.lowPass.data(), r.localRms.data(),
                          size.width, size.height, reference, stack);
        // Each measurement must leave the stack balanced: nothing pushed and the ordinary depth
        // back at 0.
        EXPECT_EQ(stack.pushCount, 0);
        EXPECT_EQ(stack.depth[GrowingMemoryStack::kOrdinary], 0);
        return r;
    }

    Result measure(const std::vector<float>& tile, Size size, const NoiseStatistics& reference) {
        // With the default all-ones mask, the result mask is the product of the weights alone.
        return measure(tile, size, std::vector<float>(size.count(), 1.0f), reference);
    }

    GrowingMemoryStack stack;
};

double fractionAtLeastHalf(const std::vector<float>& mask) {
    double n = 0;
    for (const float v : mask) n += v >= 0.5f ? 1 : 0;
    return n / static_cast<double>(mask.size());
}

// A constant tile has no texture: the mask (ones and the caller's zeros) is unchanged, the local noise
// is 0 and the low-pass image is the constant.
TEST_F(TextureMeasureTest, ConstantTileHasNoTexture) {
    const NoiseStatistics reference = unitReference();
    for (const Size size : {Size{120, 120}, Size{48, 40}, Size{7, 5}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        std::vector<float> mask(size.count(), 1.0f);
        // Zeroing every third entry shows that the caller's zeros pass through and the ones are
        // left untouched.
        for (size_t i = 0; i < mask.size(); i += 3) mask[i] = 0.0f;
        const Result r = measure(std::vector<float>(size.count(), 64.0f), size, mask, reference);
        for (size_t i = 0; i < mask.size(); ++i) {
            // Exact equality, because on a flat tile every weight must be exactly 1.
            ASSERT_EQ(r.mask[i], mask[i]) << i;
            ASSERT_NEAR(r.localRms[i], 0.0f, 1e-5f) << i;
            ASSERT_NEAR(r.lowPass[i], 64.0f, 1e-4f) << i;
        }
    }
}

// lowPass is the tile's edge-repeating 3 x 3 blur, halved and doubled back, not the tile itself.
TEST_F(TextureMeasureTest, LowPassIsTheDoubledHalvedBlur) {
    const Size size{37, 29};
    const std::vector<float> tile = noisyTile(size, 10.0f, 2);
    std::vector<float> blurred(size.count());
    std::vector<float> scratch(size.count());
    std::vector<float> half(size.count());
    std::vector<float> expected(size.count());
    // The expected plane is built directly with the same library calls. The 37 x 29 tile halves to
    // 18 x 14, and the odd flags 1, 1 restore the dropped column and row.
    blurPlane3x3(tile.data(), blurred.data(), scratch.data(), size.width, size.height);
    Downsample2x2Plane(blurred.data(), half.data(), size.width, size.height);
    upsample2x(half.data(), expected.data(), size.width / 2, size.height / 2, 1, 1);

    const Result r = measure(tile, size, unitReference());
    double differsFromTile = 0;
    for (size_t i = 0; i < tile.size(); ++i) {
        ASSERT_NEAR(r.lowPass[i], expected[i], 1e-3f) << i;
        differsFromTile += std::fabs(r.lowPass[i] - tile[i]);
    }
    // With sigma 10 the mean absolute gap from the tile is well above 1, so a kernel that copied
    // the tile through would fail.
    EXPECT_GT(differsFromTile / static_cast<double>(tile.size()), 1.0);
}

// ---- The definitions, step by step, with the library's filters and plain loops ----

using Plane = std::vector<float>;

// A separable box filter: rows at angle 0, then columns at about pi/2, each with radius r; the
// mode is passed through to both.
Plane boxOf(const Plane& x, int64_t w, int64_t h, int64_t r, uint8_t mode) {
    const DirectionalFilter rows(w, h, 0.0f);
    const DirectionalFilter columns(w, h, 1.5707964f);
    Plane t(x.size());
    Plane out(x.size());
    rows.apply(x.data(), t.data(), r, mode);
    columns.apply(t.data(), out.data(), r, mode);
    return out;
}

// Elementwise f over two planes of equal length; the length comes from a.
Plane map(const Plane& a, const Plane& b, float (*f)(float, float)) {
    Plane out(a.size());
    for (size_t i = 0; i < a.size(); ++i) out[i] = f(a[i], b[i]);
    return out;
}

// Local RMS: the box mean of the squares, then the square root of each element.
Plane rmsOf(const Plane& x, int64_t w, int64_t h, int64_t r, uint8_t mode) {
    Plane out = boxOf(map(x, x, [](float a, float b) { return a * b; }), w, h, r, mode);
    for (float& v : out) v = std::sqrt(v);
    return out;
}

// 1 up to lo, 0 from hi on, linear between.
Plane ramp(const Plane& num, const Plane& den, float lo, float hi) {
    Plane out(num.size());
    for (size_t i = 0; i < num.size(); ++i) {
        // The 1e-4 keeps a zero denominator finite. For lo 0.8 and hi 1.2, a ratio of 1.0 gives 1
        // - 0.2 / 0.4 = 0.5.
        const double ratio = num[i] / (den[i] + 1e-4f);
        out[i] = static_cast<float>(std::clamp(1.0 - (ratio - lo) / (hi - lo), 0.0, 1.0));
    }
    return out;
}

Result textureByDefinition(const Plane& tile, Size size, const NoiseStatistics& reference) {
    // Only plan 3 is used, which is why unitReference and the tests change plan 3's quantiles
    // alone.
    const DirectionPlan& plan = kDirectionPlans[3];
    PyramidLayout layout;
    initPyramidLayout(&layout, size.width, size.height);
    Result r{Plane(size.count(), 1.0f), {}, {}};
    Plane g = tile;
    // Two levels. At each level the band is g minus the upsampled half of its blur, and g then
    // becomes that half for the next level.
    for (int level = 0; level < 2; ++level) {
        const int64_t w = layout.width[level];
        const int64_t h = layout.height[level];
        const Plane blurred = boxOf(g, w, h, 1, 0);
        Plane next(static_cast<size_t>(layout.count[level + 1]));
        Downsample2x2Plane(blurred.data(), next.data(), w, h);
        Plane low(g.size());
        // The current level's odd flags bring the doubled half back to exactly w x h.
        upsample2x(next.data(), low.data(), layout.width[level + 1], layout.height[level + 1],
                   layout.oddWidth[level], layout.oddHeight[level]);
        // The lowPass output comes from level 0 only.
        if (level == 0) r.lowPass = low;
        const Plane band = map(g, low, [](float a, float b) { return a - b; });

        std::vector<DirectionalFilter> filters(16);
        for (int a = 0; a < 16; ++a) filters[static_cast<size_t>(a)].setup(w, h, plan.angles[a]);
        // Each angle's pass runs its own filter at radius 4. If secondPassIndex is not -1, a
        // second filter with the plan's radius runs over that result.
        auto pass = [&](int a, const Plane& x) {
            Plane out(x.size());
            filters[static_cast<size_t>(a)].apply(x.data(), out.data(), 4, 1);
            if (plan.secondPassIndex[a] == -1) return out;
            Plane second(x.size());
            filters[static_cast<size_t>(plan.secondPassIndex[a])].apply(out.data(), second.data(),
                                                                        plan.secondPassRadius[a], 1);
            return second;
        };
        Plane selected(g.size());
        Plane best(g.size(), 0.0f);
        for (int a = 0; a < 16; ++a) {
            // For each angle: the response u, its local RMS k, and a score of k divided by the
            // absolute quantile. The leftover band - u is passed through the same filter again and
            // added back into u.
            Plane u = pass(a, band);
            const Plane k = rmsOf(u, w, h, 1, 1);
            // fabs lets negative quantiles, such as those in MatchesTheDefinitions, still give
            // positive scales.
            const float scale = 1.0f / std::fabs(reference.directionQ99[3][level][a]);
            const Plane refined = pass(a, map(band, u, [](float x, float y) { return x - y; }));
            for (size_t i = 0; i < u.size(); ++i) {
                u[i] += refined[i];
                // best starts at 0 and the comparison is >=, so every pixel selects some angle.
                // Where all scores are 0, angle 15 wins.
                if (scale * k[i] >= best[i]) { // the later angle wins a tie
                    best[i] = scale * k[i];
                    selected[i] = u[i];
                }
            }
        }
        const Plane residual = map(band, selected, [](float a, float b) { return a - b; });
        // localRms is the level-0 residual's RMS at radius 1; the weights use radius 2 and radius
        // 10.
        if (level == 0) r.localRms = rmsOf(residual, w, h, 1, 1);
        const Plane rmsZ = rmsOf(residual, w, h, 2, 1);
        // The first weight falls from 1 to 0 as the selected response's RMS rises from 0.8 to 1.2
        // times the residual's. The second falls as the residual's radius-2 RMS rises from 1.1 to
        // 1.5 times its wide radius-10 RMS.
        Plane weights[2] = {ramp(rmsOf(selected, w, h, 2, 1), rmsZ, 0.8f, 1.2f),
                            ramp(rmsZ, rmsOf(residual, w, h, 10, 0), 1.1f, 1.5f)};
        for (Plane& weight : weights) {
            // Level-1 weights are half-size, so they are doubled with level 0's odd flags to match
            // the mask before multiplying.
            if (level == 1) {
                Plane full(size.count());
                upsample2x(weight.data(), full.data(), w, h, layout.oddWidth[0], layout.oddHeight[0]);
                weight = full;
            }
            // The mask is multiplied by all four weights, two per level. Each lies in [0, 1], so
            // it can only fall.
            for (size_t i = 0; i < weight.size(); ++i) r.mask[i] *= weight[i];
        }
        g = next;
    }
    return r;
}

// Noise with some structure, on an odd-sized tile and with different quantiles per angle, against the
// definitions: the low-pass image, the residual's local RMS and the mask of both levels.
TEST_F(TextureMeasureTest, MatchesTheDefinitions) {
    // The odd width 45 exercises the odd-size upsampling.
    const Size size{45, 38};
    Plane tile = noisyTile(size, 3.0f, 12);
    for (int64_t y = 0; y < size.height; ++y)
        for (int64_t x = 0; x < size.width; ++x)
            tile[static_cast<size_t>(y * size.width + x)] +=
                4.0f * std::sin(0.7f * x + 0.4f * y) + (x > 30 ? 6.0f : 0.0f);
    NoiseStatistics reference = unitReference();
    for (auto& level : reference.directionQ99[3])
        for (int a = 0; a < 16; ++a)
            level[a] = (a % 2 ? -1.0f : 1.0f) * (0.6f + 0.05f * static_cast<float>(a));

    const Result expected = textureByDefinition(tile, size, reference);
    const Result r = measure(tile, size, reference);
    int64_t partial = 0;
    for (size_t i = 0; i < size.count(); ++i) {
        ASSERT_NEAR(r.lowPass[i], expected.lowPass[i], 1e-4f) << i;
        // A relative tolerance, since localRms can be large where structure is strong.
        ASSERT_NEAR(r.localRms[i], expected.localRms[i], 1e-4f * (1.0f + expected.localRms[i])) << i;
        ASSERT_NEAR(r.mask[i], expected.mask[i], 1e-3f) << i;
        partial += expected.mask[i] > 0.05f && expected.mask[i] < 0.95f;
    }
    EXPECT_GT(partial, 50); // the ramps are exercised between their ends, not only at 0 and 1
}

// Plain noise keeps most of the mask; structure added to the same noise drives it to 0 where it lies.
TEST_F(TextureMeasureTest, TextureRisesWithStructure) {
    const Size size{120, 120};
    const NoiseStatistics reference = unitReference();
    const std::vector<float> noise = noisyTile(size, 3.0f, 5);
    // With a unit reference, at least 85% of a plain noise tile keeps a mask of 0.5 or more.
    EXPECT_GT(fractionAtLeastHalf(measure(noise, size, reference).mask), 0.85);

    struct Case {
        const char* name;
        float (*structure)(int64_t x, int64_t y);
        double atMost; // fraction of the mask left at 0.5 or more
    };
    const Case cases[] = {
        {"slanted waves", [](int64_t x, int64_t y) { return 20.0f * std::sin(0.9f * x + 0.3f * y); }, 0.02},
        {"horizontal stripes", [](int64_t, int64_t y) { return y % 4 < 2 ? 15.0f : -15.0f; }, 0.02},
        {"one vertical edge", [](int64_t x, int64_t) { return x >= 60 ? 50.0f : 0.0f; }, 0.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> tile = noise;
        for (int64_t y = 0; y < size.height; ++y)
            for (int64_t x = 0; x < size.width; ++x)
                tile[static_cast<size_t>(y * size.width + x)] += c.structure(x, y);
        const Result r = measure(tile, size, reference);
        EXPECT_LT(fractionAtLeastHalf(r.mask), c.atMost);
    }
}

// The weights lie in [0, 1]: the mask never rises, and values that entered as 0 stay 0.
TEST_F(TextureMeasureTest, WeightsNeverRaiseTheMask) {
    const Size size{96, 80};
    std::vector<float> tile = noisyTile(size, 4.0f, 8);
    for (int64_t y = 0; y < size.height; ++y)
        for (int64_t x = 40; x < size.width; ++x) tile[static_cast<size_t>(y * size.width + x)] += 30.0f;
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    std::vector<float> mask(size.count());
    for (float& v : mask) v = dist(rng);
    // A 16 x 16 zeroed corner checks that zeros stay exactly 0 after multiplication.
    for (int64_t y = 0; y < 16; ++y)
        for (int64_t x = 0; x < 16; ++x) mask[static_cast<size_t>(y * size.width + x)] = 0.0f;

    const Result r = measure(tile, size, mask, unitReference());
    bool lowered = false;
    for (size_t i = 0; i < mask.size(); ++i) {
        ASSERT_GE(r.mask[i], 0.0f) << i;
        ASSERT_LE(r.mask[i], mask[i]) << i;
        if (mask[i] == 0.0f) {
            ASSERT_EQ(r.mask[i], 0.0f) << i;
        }
        lowered = lowered || r.mask[i] < mask[i];
    }
    // The step must lower at least one entry, so a kernel that leaves the mask untouched fails.
    EXPECT_TRUE(lowered);
}

// The angle is chosen by the responses divided by the reference's quantiles: with the stripes' own
// angle given a huge quantile, a worse angle is chosen and far more of the stripes is left in the residual.
TEST_F(TextureMeasureTest, AngleChoiceUsesTheReferenceQuantiles) {
    const Size size{64, 64};
    struct Case {
        const char* name;
        int angle; // the plan-3 angle along the stripes
        bool horizontal;
    };
    // Angle 0 runs along the rows and so follows stripes that change with y; angle 8 runs along
    // the columns.
    for (const Case c : {Case{"rows", 0, true}, Case{"columns", 8, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<float> tile = noisyTile(size, 1.0f, 5);
        for (int64_t y = 0; y < size.height; ++y)
            for (int64_t x = 0; x < size.width; ++x)
                tile[static_cast<size_t>(y * size.width + x)] +=
                    ((c.horizontal ? y : x) % 4 < 2) ? 15.0f : -15.0f;
        const Result plain = measure(tile, size, unitReference());
        // A quantile of 1000 divides that angle's score by 1000, so another angle wins almost
        // everywhere.
        const Result penalised = measure(tile, size, unitReference(c.angle, 1000.0f));
        double a = 0;
        double b = 0;
        // An 8-pixel border is left out so that edge handling does not blur the comparison.
        for (int64_t y = 8; y < size.height - 8; ++y)
            for (int64_t x = 8; x < size.width - 8; ++x) {
                a += plain.localRms[static_cast<size_t>(y * size.width + x)];
                b += penalised.localRms[static_cast<size_t>(y * size.width + x)];
            }
        EXPECT_GT(b, 2.0 * a);
    }
}

// Small tiles have empty or tiny levels; every output stays finite and in range, within exact-size
// buffers. An empty tile and one beyond the slanted filters' 512 samples write nothing.
TEST_F(TextureMeasureTest, SmallAndOversizedTiles) {
    const NoiseStatistics reference = unitReference();
    // Tiles this small make level 1, and the levels below it, empty or tiny.
    const Size sizes[] = {{1, 1}, {2, 1}, {1, 5}, {2, 2}, {3, 3}, {5, 4}, {7, 7}, {9, 2}, {16, 3}};
    for (const Size size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const Result r = measure(noisyTile(size, 5.0f, 4), size, reference);
        for (size_t i = 0; i < size.count(); ++i) {
            ASSERT_TRUE(r.mask[i] >= 0.0f && r.mask[i] <= 1.0f) << i;
            ASSERT_TRUE(std::isfinite(r.lowPass[i])) << i;
            ASSERT_TRUE(std::isfinite(r.localRms[i]) && r.localRms[i] >= 0.0f) << i;
        }
    }
    // The first two sizes count 0 elements, so their loops check nothing. Only the 600 x 8 tile,
    // wider than the slanted filters' 512 samples, checks that the mask stays 0.25 and the other
    // planes stay NaN.
    for (const Size size : {Size{0, 0}, Size{-3, 4}, Size{600, 8}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const size_t n = size.count();
        std::vector<float> mask(n, 0.25f);
        const Result r = measure(std::vector<float>(n, 1.0f), size, mask, reference);
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(r.mask[i], 0.25f);
            ASSERT_TRUE(std::isnan(r.lowPass[i]));
            ASSERT_TRUE(std::isnan(r.localRms[i]));
        }
    }
}

// ---- The reference measurement ----

TEST(ReferenceNoiseTest, SyntheticPlaneIsFixedEightFiveBitSums) {
    const int64_t n = kReferenceNoiseSize * kReferenceNoiseSize;
    std::vector<float> a(static_cast<size_t>(n));
    std::vector<float> b(static_cast<size_t>(n));
    // Two fills must match exactly; the plane is deterministic.
    fillReferenceNoisePlane(a.data(), n);
    fillReferenceNoisePlane(b.data(), n);
    EXPECT_EQ(a, b);
    double sum = 0;
    double squares = 0;
    for (const float v : a) {
        ASSERT_EQ(v, std::floor(v));
        // If the name holds and the values are eight independent uniform 0-31 terms, the maximum
        // is 8 x 31 = 248 and the mean is 124.
        ASSERT_TRUE(v >= 0.0f && v <= 248.0f);
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const double mean = sum / static_cast<double>(n);
    EXPECT_NEAR(mean, 124.0, 0.5);
    // The standard deviation of such a sum is sqrt(8 x (32^2 - 1) / 12) = sqrt(682), about 26.1.
    EXPECT_NEAR(std::sqrt(squares / static_cast<double>(n) - mean * mean), 26.1, 0.3);
}

// Built once, whoever asks first: every thread gets the one block, and it is the five-level, all-plan
// measurement of the synthetic plane.
TEST(ReferenceNoiseTest, BuiltOnceAsTheMeasurementOfTheSyntheticPlane) {
    const NoiseStatistics* seen[4] = {};
    std::vector<std::thread> threads;
    // Four threads race on the first call, and each must receive the same address.
    for (auto& s : seen) threads.emplace_back([&s] { s = &referenceNoiseParameters(); });
    for (auto& t : threads) t.join();
    for (const NoiseStatistics* s : seen) ASSERT_EQ(s, seen[0]);

    const int64_t n = kReferenceNoiseSize * kReferenceNoiseSize;
    std::vector<float> plane(static_cast<size_t>(n));
    fillReferenceNoisePlane(plane.data(), n);
    NoiseStatistics direct;
    GrowingMemoryStack stack;
    // The direct measurement uses 5 levels and the -1 argument, matching the all-plan block
    // described above.
    measureNoiseStatistics(nullptr, plane.data(), kReferenceNoiseSize, kReferenceNoiseSize, &direct, 5, -1,
                           stack);
    // A byte-wise match, so the shared block must be exactly this measurement, padding included.
    EXPECT_EQ(std::memcmp(&direct, seen[0], sizeof(NoiseStatistics)), 0);
    // Only plan 3 at levels 0 and 1 is checked, since the texture measure divides by these values.
    for (int level = 0; level < 2; ++level)
        for (const float v : seen[0]->directionQ99[3][level])
            EXPECT_TRUE(std::isfinite(v) && v > 0.0f) << level;

    // Measured against it, plain noise keeps most of its mask.
    const Size size{120, 120};
    const Plane tile = noisyTile(size, 3.0f, 21);
    Plane mask(size.count(), 1.0f);
    Plane lowPass(size.count());
    Plane localRms(size.count());
    // The same stack is reused here; its push count must still return to 0.
    measureTextureCpu(nullptr, tile.data(), mask.data(), lowPass.data(), localRms.data(), size.width,
                      size.height, *seen[0], stack);
    EXPECT_EQ(stack.pushCount, 0);
    EXPECT_GT(fractionAtLeastHalf(mask), 0.85);
}

} // namespace
