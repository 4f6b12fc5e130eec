#include "kernels/BandFilter.h"

#include <gtest/gtest.h>

#include "KernelTestSupport.h"
#include "VectorLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/Checksum.h"
#include "core/ProcessorTopology.h"
#include "kernels/DirectionalFilter.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Size {
    int64_t width;
    int64_t height;
    int64_t count() const { return width * height; }
};

// Statistics of the kind the noise measurement gives for white noise of amplitude 4 (values of level 0
// used for every level), with the block-matching section measured but holding no pattern.
NoiseStatistics measuredStats() {
    NoiseStatistics st;
    st.reset();
    for (int L = 0; L < 5; ++L) {
        st.noiseQ99[L] = 5.9f;
        for (int p = 0; p < 5; ++p) {
            const bool sixteen = p >= 3;
            for (int a = 0; a < 16; ++a) {
                if (p >= 1) st.directionQ99[p][L][a] = sixteen ? 1.8f : 2.1f;
                if (p >= 3) st.directionQ99Wide[p][L][a] = 1.0f;
                if (p == 4) st.directionQ99Widest[p][L][a] = 0.74f;
            }
            if (p >= 1) st.residualQ99[p][L] = sixteen ? 4.8f : 5.0f;
            if (p >= 2) st.textureQ99[p][L] = sixteen ? 3.8f : 4.1f;
        }
        st.patternScore[L][0] = 0.0f;
        st.matchContrastLow[0][L] = 1.27f;
        st.matchContrastLow[1][L] = 1.13f;
        st.matchContrastHigh[0][L] = 1.34f;
        st.matchContrastHigh[1][L] = 1.16f;
    }
    return st;
}

NoiseStatistics filledStats(float value) {
    NoiseStatistics st;
    st.reset();
    std::fill(st.floats(), st.floats() + NoiseStatistics::kMeasuredFloats, value);
    return st;
}

BandFilterParams paramsFor(int64_t plan) {
    BandFilterParams params = kDefaultChannelParams;
    params.planIndex = plan;
    return params;
}

// Gaussian noise of the given amplitude.
std::vector<float> noiseBand(Size size, float amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, amplitude);
    std::vector<float> band(static_cast<size_t>(size.count()));
    for (float& v : band) v = normal(rng);
    return band;
}

double rms(const std::vector<float>& v) {
    double sum = 0.0;
    for (float x : v) sum += static_cast<double>(x) * x;
    return std::sqrt(sum / static_cast<double>(v.size()));
}

// The level's carried planes, each filled with a recognisable value.
struct Carried {
    explicit Carried(Size size, float value = 0.0f, uint8_t angleValue = 0)
        : structure(static_cast<size_t>(size.count()), value), guide(structure), weight(structure),
          angle(static_cast<size_t>(size.count()), angleValue) {}
    std::vector<float> structure;
    std::vector<float> guide;
    std::vector<float> weight;
    std::vector<uint8_t> angle;
};

// RemapClampRow in double: [a, b] onto [u, v], clamped, with its widening of an empty range.
double ramp(double x, float a, float b, float u, float v) {
    float lo = a;
    float hi = b;
    if (b - a <= 0.00001f * b) {
        lo = 0.99999f * a - 0.00001f;
        hi = 1.00001f * b + 0.00001f;
    }
    const double t = (x - lo) / (static_cast<double>(hi) - lo);
    return u + std::clamp(t, 0.0, 1.0) * (static_cast<double>(v) - u);
}

// The simple path by hand: the band normalised by the noise level is removed in proportion to f where
// its 3 x 3 RMS (samples outside counting as 0) is below 1.1 sigma lambda, kept above 2.2 sigma lambda;
// the removal factor m comes from the residual cap when it applies.
std::vector<double> simplePathReference(const std::vector<float>& band, const std::vector<float>& noise,
                                        Size size, float sigma, const BandFilterParams& params,
                                        int64_t level) {
    const int64_t w = size.width;
    const int64_t h = size.height;
    std::vector<double> z(band.size());
    for (size_t i = 0; i < band.size(); ++i) z[i] = band[i] / (static_cast<double>(noise[i]) + 0.0001);
    const float lambda = params.noiseLevel[level] + 0.000001f;
    const float f = params.reductionAmount[level];
    const float cap = params.residualNoiseCap;
    std::vector<double> delta(band.size());
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            double energy = 0.0;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h) {
                        const double v = z[(y + dy) * w + x + dx];
                        energy += v * v;
                    }
            energy = std::sqrt(energy / 9.0);
            const size_t i = static_cast<size_t>(y * w + x);
            const double n = z[i] * ramp(energy, 1.1f * sigma * lambda, 2.2f * sigma * lambda, 1.0f, 0.0f);
            double m = -f;
            if (cap > 0.0f && f != 1.0f) m = std::clamp((1.0 - f) * cap / noise[i] - 1.0, -1.0, -double{f});
            delta[i] = n * m * noise[i];
        }
    return delta;
}

class BandFilterTest : public testing::Test {
protected:
    // The stack's cached block is left full of NaNs, so results that read scratch they never wrote show.
    void SetUp() override {
        void* block = stack.push(int64_t{16} << 20, 1);
        std::memset(block, 0xFF, size_t{16} << 20);
        stack.pop();
    }

    void expectBalanced() {
        EXPECT_EQ(stack.pushCount, 0);
        EXPECT_EQ(stack.depth[GrowingMemoryStack::kOrdinary], 0);
    }

    // The level's correction, starting from a plane of NaNs; carried planes as given (null: none).
    std::vector<float> filter(const std::vector<float>& band, const std::vector<float>& noise, Size size,
                              int64_t level, const BandFilterParams& params, const NoiseStatistics& st,
                              Carried* carried = nullptr, TerminateNotifier* notifier = nullptr) {
        std::vector<float> delta(band.size(), kNaN);
        TerminateNotifier* const slot = notifier;
        filterBandLevelCpu(
            &slot, band.data(), delta.data(), noise.data(), size.width, size.height, level, params, st,
            carried ? carried->structure.data() : nullptr, carried ? carried->guide.data() : nullptr,
            carried ? carried->weight.data() : nullptr, carried ? carried->angle.data() : nullptr, stack);
        expectBalanced();
        return delta;
    }

    GrowingMemoryStack stack;
};

TEST(BandFilterParamsTest, DefaultRecordHoldsTheCellsInOrder) {
    uint32_t cells[46];
    static_assert(sizeof(cells) == sizeof(BandFilterParams));
    std::memcpy(cells, &kDefaultChannelParams, sizeof(cells));
    auto cellAsFloat = [&](int i) {
        float v;
        std::memcpy(&v, &cells[i], 4);
        return v;
    };
    std::vector<float> expected(42, 0.0f);
    expected[0] = 1.06f;
    for (int i = 1; i <= 22; ++i) expected[i] = 1.0f;
    for (int i = 25; i <= 27; ++i) expected[i] = 1.0f;
    for (int i = 36; i <= 38; ++i) expected[i] = 1.0f;
    for (int i = 0; i < 42; ++i) {
        if (i == 35) continue;
        EXPECT_EQ(cellAsFloat(i), expected[i]) << "cell " << i;
    }
    EXPECT_EQ(cells[35], 1u); // the flag byte and three zero bytes
    int64_t levelCount;
    int64_t planIndex;
    std::memcpy(&levelCount, &cells[42], 8);
    std::memcpy(&planIndex, &cells[44], 8);
    EXPECT_EQ(levelCount, 4);
    EXPECT_EQ(planIndex, 2);
}

// A band of zeros (the band of a constant plane) gives zeros, whatever is switched on: sharpening adds
// nothing, the residual cap has nothing to scale, the block-matching filter finds nothing.
TEST_F(BandFilterTest, ZeroBandGivesZeroCorrection) {
    const Size size{40, 36};
    const NoiseStatistics st = measuredStats();
    std::vector<float> noise(static_cast<size_t>(size.count()));
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = 0.5f + static_cast<float>(i % 7);
    const std::vector<float> zeros(noise.size(), 0.0f);
    for (int64_t plan = 0; plan <= 5; ++plan)
        for (int64_t level : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "plan " << plan << " level " << level);
            BandFilterParams params = paramsFor(plan);
            params.reductionAmount[level] = 0.5f;
            params.residualNoiseCap = 0.45f;
            params.sharpening[level] = 1.5f;
            params.edgeSmoothing[level] = 0.5f;
            Carried carried(size);
            for (uint8_t over : {0, 1}) {
                params.preventOverSharpening = over;
                const std::vector<float> delta = filter(zeros, noise, size, level, params, st, &carried);
                for (float v : delta) ASSERT_EQ(v, 0.0f);
            }
            // The correction may be written over the band itself.
            std::vector<float> inPlace = zeros;
            TerminateNotifier* const none = nullptr;
            filterBandLevelCpu(&none, inPlace.data(), inPlace.data(), noise.data(), size.width, size.height,
                               level, params, st, carried.structure.data(), carried.guide.data(),
                               carried.weight.data(), carried.angle.data(), stack);
            expectBalanced();
            for (float v : inPlace) ASSERT_EQ(v, 0.0f);
        }
}

// With every amount at 0 (nothing removed, no sharpening, no cap) the correction is exactly 0, also on a
// noisy band with structure.
TEST_F(BandFilterTest, NothingToDoGivesExactlyZero) {
    const Size size{40, 40};
    const NoiseStatistics st = measuredStats();
    std::vector<float> band = noiseBand(size, 4.0f, 11);
    for (int64_t y = 0; y < size.height; ++y) band[static_cast<size_t>(y * size.width + 20)] += 30.0f;
    const std::vector<float> noise(band.size(), 1.0f);
    for (int64_t plan = 0; plan <= 4; ++plan) {
        SCOPED_TRACE(testing::Message() << "plan " << plan);
        BandFilterParams params = paramsFor(plan);
        std::fill(std::begin(params.reductionAmount), std::end(params.reductionAmount), 0.0f);
        std::fill(std::begin(params.sharpening), std::end(params.sharpening), 0.0f);
        params.residualNoiseCap = 0.0f;
        Carried carried(size);
        const std::vector<float> delta = filter(band, noise, size, 0, params, st, &carried);
        for (float v : delta) ASSERT_EQ(v, 0.0f);
    }
}

// The plain plan (no directions) and every level the directional analysis cannot take soft-threshold the
// band by its local energy: removed below 1.1 sigma lambda, kept above 2.2 sigma lambda, linear between.
TEST_F(BandFilterTest, SimplePathSoftThresholdsTheBand) {
    // Left half quiet (checkerboard of +-0.3), right half loud (+-6); sigma 1.
    const Size size{12, 8};
    std::vector<float> band(static_cast<size_t>(size.count()));
    for (int64_t y = 0; y < size.height; ++y)
        for (int64_t x = 0; x < size.width; ++x)
            band[static_cast<size_t>(y * size.width + x)] =
                ((x + y) % 2 ? 1.0f : -1.0f) * (x < 6 ? 0.3f : 6.0f);
    std::vector<float> noise(band.size(), 1.0f);
    for (size_t i = 0; i < noise.size(); i += 5) noise[i] = 1.5f;

    NoiseStatistics plain = filledStats(kUnsetStatistic);
    for (float& v : plain.noiseQ99) v = 1.0f;
    NoiseStatistics unsetDirections = measuredStats();
    for (float& v : unsetDirections.noiseQ99) v = 1.0f;
    for (auto& levels : unsetDirections.directionQ99)
        for (auto& angles : levels) angles[0] = kUnsetStatistic;
    const NoiseStatistics measured = [] {
        NoiseStatistics st = measuredStats();
        for (float& v : st.noiseQ99) v = 1.0f;
        return st;
    }();

    struct Case {
        const char* name;
        int64_t plan;
        const NoiseStatistics* stats;
    };
    // 12 x 8 is no larger than twice the stage-1 radius of 4 in height.
    const Case cases[] = {{"plan 0", 0, &plain},
                          {"unset direction statistics", 2, &unsetDirections},
                          {"level too small", 4, &measured}};
    for (const Case& c : cases)
        for (float f : {1.0f, 0.4f}) {
            SCOPED_TRACE(testing::Message() << c.name << ", f " << f);
            BandFilterParams params = paramsFor(c.plan);
            params.sharpening[1] = 0.0f;
            params.reductionAmount[1] = f;
            const std::vector<float> delta = filter(band, noise, size, 1, params, *c.stats);
            const std::vector<double> expected = simplePathReference(band, noise, size, 1.0f, params, 1);
            for (size_t i = 0; i < delta.size(); ++i)
                ASSERT_NEAR(delta[i], expected[i], 1e-5) << "pixel " << i;
            // Deep in the quiet half the band goes in proportion to f; deep in the loud half it stays.
            for (int64_t y = 1; y < size.height - 1; ++y) {
                const size_t quiet = static_cast<size_t>(y * size.width + 2);
                EXPECT_NEAR(delta[quiet], -f * band[quiet] * noise[quiet] / (noise[quiet] + 0.0001f), 1e-6);
                EXPECT_EQ(delta[static_cast<size_t>(y * size.width + 9)], 0.0f);
            }
        }
}

// The residual cap: the noise left behind is (1 - f) x noise level up to a noise level of the cap and
// (1 - f) x cap above it; with f = 1 the cap is ignored.
TEST_F(BandFilterTest, ResidualCapLimitsTheNoiseLeftBehind) {
    const Size size{6, 6};
    const std::vector<float> band(static_cast<size_t>(size.count()), 0.1f); // quiet everywhere
    NoiseStatistics st = filledStats(kUnsetStatistic);
    for (float& v : st.noiseQ99) v = 1.0f;
    struct Case {
        float f;
        float cap;
        float noise;
        float m; // the removal factor: delta = N x m x noise level
    };
    const Case cases[] = {
        {0.5f, 2.0f, 4.0f, -0.75f}, // noise level 2c keeps 0.5 c, not 0.5 x 2c
        {0.5f, 2.0f, 1.0f, -0.5f},  // below the cap: the plain fraction
        {0.5f, 0.0f, 4.0f, -0.5f},  // no cap
        {1.0f, 2.0f, 4.0f, -1.0f},  // f = 1 ignores the cap
        {0.0f, 1.0f, 4.0f, -0.75f}, // nothing asked for, yet above the cap the excess goes
        {0.0f, 1.0f, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "f " << c.f << " cap " << c.cap << " noise " << c.noise);
        BandFilterParams params = paramsFor(0);
        params.reductionAmount[0] = c.f;
        params.residualNoiseCap = c.cap;
        params.sharpening[0] = 0.0f;
        const std::vector<float> noise(band.size(), c.noise);
        const std::vector<float> delta = filter(band, noise, size, 0, params, st);
        const std::vector<double> expected = simplePathReference(band, noise, size, 1.0f, params, 0);
        for (size_t i = 0; i < delta.size(); ++i) {
            ASSERT_NEAR(delta[i], expected[i], 1e-6);
            ASSERT_NEAR(delta[i], c.m * 0.1f * c.noise / (c.noise + 0.0001f), 1e-6);
        }
    }
}

// The directional plans remove noise and keep a line that stands well above it.
TEST_F(BandFilterTest, DirectionalPlansRemoveNoiseAndKeepLines) {
    const Size size{64, 64};
    const NoiseStatistics st = measuredStats();
    const std::vector<float> noiseOnly = noiseBand(size, 4.0f, 3);
    std::vector<float> withLine = noiseOnly;
    for (int64_t y = 0; y < size.height; ++y) withLine[static_cast<size_t>(y * size.width + 32)] += 30.0f;
    const std::vector<float> noise(noiseOnly.size(), 1.0f);
    for (int64_t plan = 1; plan <= 4; ++plan) {
        SCOPED_TRACE(testing::Message() << "plan " << plan);
        BandFilterParams params = paramsFor(plan);
        params.sharpening[0] = 0.0f;
        // The block-matching stage keeps what repeats across similar blocks, some of which white noise
        // has; it has its own test.
        params.sadStrength[0] = 0.0f;

        Carried carried(size);
        std::vector<float> left = filter(noiseOnly, noise, size, 0, params, st, &carried);
        for (size_t i = 0; i < left.size(); ++i) left[i] += noiseOnly[i];
        EXPECT_LT(rms(left), 0.1 * rms(noiseOnly));

        Carried carried2(size);
        const std::vector<float> delta = filter(withLine, noise, size, 0, params, st, &carried2);
        double kept = 0.0;
        for (int64_t y = 8; y < size.height - 8; ++y) {
            const size_t i = static_cast<size_t>(y * size.width + 32);
            kept += withLine[i] + delta[i] - noiseOnly[i];
        }
        kept /= static_cast<double>(size.height - 16);
        EXPECT_GT(kept, 0.8 * 30.0);
        EXPECT_LT(kept, 1.2 * 30.0);
        // The noise riding on the line goes too: along the line the line is the expected part.
        std::vector<float> onLine;
        std::vector<float> noiseOnLine;
        for (int64_t y = 8; y < size.height - 8; ++y) {
            const size_t i = static_cast<size_t>(y * size.width + 32);
            onLine.push_back(withLine[i] + delta[i] - 30.0f);
            noiseOnLine.push_back(noiseOnly[i]);
        }
        EXPECT_LT(rms(onLine), 0.5 * rms(noiseOnLine));

        // Loud texture without a direction stays, with and without the removal of dots.
        const std::vector<float> texture = noiseBand(size, 30.0f, 4);
        for (float dots : {1.0f, 0.0f}) {
            BandFilterParams textured = params;
            textured.dotsRemoval[0] = dots;
            Carried carried4(size);
            std::vector<float> out = filter(texture, noise, size, 0, textured, st, &carried4);
            for (size_t i = 0; i < out.size(); ++i) out[i] += texture[i];
            EXPECT_GT(rms(out), 0.9 * rms(texture)) << "dots " << dots;
        }

        // Written over the band itself, the correction is the same.
        Carried carried3(size);
        std::vector<float> inPlace = withLine;
        TerminateNotifier* const none = nullptr;
        filterBandLevelCpu(&none, inPlace.data(), inPlace.data(), noise.data(), size.width, size.height, 0,
                           params, st, carried3.structure.data(), carried3.guide.data(),
                           carried3.weight.data(), carried3.angle.data(), stack);
        expectBalanced();
        EXPECT_EQ(inPlace, delta);
    }
}

// The carried planes change as the plan says: structure on multi-scale plans, weight and angle only above
// level 0, the guide written by the block-matching filter, cleared without a third stage, kept otherwise.
TEST_F(BandFilterTest, CarriedPlanesFollowThePlan) {
    const NoiseStatistics st = measuredStats();
    constexpr float kMark = 7.0f;
    constexpr uint8_t kAngleMark = 200;
    enum Guide { kCleared, kKept, kWritten };
    struct Case {
        int64_t plan;
        int64_t level;
        float sadStrength;
        Size size;
        Guide guide;
    };
    const Case cases[] = {
        {2, 1, 1.0f, {40, 40}, kCleared}, {3, 0, 1.0f, {40, 40}, kCleared}, {4, 1, 0.0f, {40, 40}, kKept},
        {4, 0, 1.0f, {40, 40}, kWritten}, {4, 1, 1.0f, {20, 20}, kCleared}, // too small for the third stage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plan " << c.plan << " level " << c.level << " strength "
                                        << c.sadStrength << " size " << c.size.width);
        const DirectionPlan& plan = kDirectionPlans[c.plan];
        BandFilterParams params = paramsFor(c.plan);
        params.sadStrength[c.level] = c.sadStrength;
        const std::vector<float> band = noiseBand(c.size, 4.0f, 5);
        const std::vector<float> noise(band.size(), 1.0f);
        Carried carried(c.size, kMark, kAngleMark);
        filter(band, noise, c.size, c.level, params, st, &carried);

        const bool structureWritten = plan.multiScale != 0;
        EXPECT_EQ(std::count(carried.structure.begin(), carried.structure.end(), kMark) == 0,
                  structureWritten);
        if (c.level > 0) {
            for (float v : carried.weight) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
            for (uint8_t a : carried.angle) ASSERT_LT(a, plan.angleCount);
        } else {
            for (float v : carried.weight) ASSERT_EQ(v, kMark);
            for (uint8_t a : carried.angle) ASSERT_EQ(a, kAngleMark);
        }
        switch (c.guide) {
        case kCleared:
            for (float v : carried.guide) ASSERT_EQ(v, 0.0f);
            break;
        case kKept:
            for (float v : carried.guide) ASSERT_EQ(v, kMark);
            break;
        case kWritten:
            EXPECT_EQ(std::count(carried.guide.begin(), carried.guide.end(), kMark), 0);
            EXPECT_GT(rms(carried.guide), 0.0);
            break;
        }
    }
}

// The block-matching stage runs only on a plan that has it, with a positive strength, and changes the
// correction only then.
TEST_F(BandFilterTest, BlockMatchingRunsOnlyWhenAskedFor) {
    const Size size{48, 48};
    const NoiseStatistics st = measuredStats();
    const std::vector<float> band = noiseBand(size, 4.0f, 9);
    const std::vector<float> noise(band.size(), 1.0f);
    auto run = [&](int64_t plan, float strength, int* questions) {
        BandFilterParams params = paramsFor(plan);
        params.sadStrength[0] = strength;
        Carried carried(size);
        CountingNotifier notifier(0);
        std::vector<float> delta = filter(band, noise, size, 0, params, st, &carried, &notifier);
        *questions = notifier.asked;
        return delta;
    };
    int withSad = 0;
    int withoutSad = 0;
    const std::vector<float> sad = run(4, 1.0f, &withSad);
    const std::vector<float> noSad = run(4, 0.0f, &withoutSad);
    EXPECT_NE(sad, noSad);
    EXPECT_GT(withSad, withoutSad + 1); // the matcher asks between its passes too

    // Plan 3 has no such stage: its strength changes nothing.
    int q1 = 0;
    int q2 = 0;
    EXPECT_EQ(run(3, 1.0f, &q1), run(3, 0.0f, &q2));
    EXPECT_EQ(q1, q2);
}

// The notifier is asked at the check points only; a stop at any question returns at once with the stack
// balanced.
TEST_F(BandFilterTest, StopsAtEveryCheckPointWithTheStackBalanced) {
    const Size size{40, 40};
    const NoiseStatistics st = measuredStats();
    const std::vector<float> band = noiseBand(size, 4.0f, 13);
    const std::vector<float> noise(band.size(), 1.0f);
    struct Case {
        int64_t plan;
        float sadStrength;
        int questions; // in a full run; -1: more than five (the block matcher asks too)
    };
    // Plan 0: after the removal. Plan 3: after the second estimate, after stage 2 and after the removal.
    // Plan 4 adds stage 3, and with a strength its block-matching filter.
    const Case cases[] = {{0, 1.0f, 1}, {3, 1.0f, 3}, {4, 0.0f, 4}, {4, 1.0f, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plan " << c.plan << " strength " << c.sadStrength);
        BandFilterParams params = paramsFor(c.plan);
        params.sadStrength[0] = c.sadStrength;
        CountingNotifier full(0);
        Carried carried(size);
        const std::vector<float> complete = filter(band, noise, size, 0, params, st, &carried, &full);
        if (c.questions >= 0)
            EXPECT_EQ(full.asked, c.questions);
        else
            EXPECT_GT(full.asked, 5);
        for (int stopAt = 1; stopAt <= full.asked; ++stopAt) {
            SCOPED_TRACE(testing::Message() << "stop at question " << stopAt);
            CountingNotifier notifier(stopAt);
            Carried again(size);
            filter(band, noise, size, 0, params, st, &again, &notifier);
            EXPECT_EQ(notifier.asked, stopAt);
        }
        // A null notifier never stops.
        Carried again(size);
        EXPECT_EQ(filter(band, noise, size, 0, params, st, &again), complete);
    }
}

// Degenerate sizes and statistics give a defined, finite correction: tiny levels, and levels wider than
// the slanted filters can take, get the simple path; zero and unset statistics divide nothing by zero; an
// empty level writes nothing; a level or plan out of range gives a zero correction.
TEST_F(BandFilterTest, DegenerateSizesAndStatisticsAreDefined) {
    const NoiseStatistics zero = filledStats(0.0f);
    const NoiseStatistics unset = filledStats(kUnsetStatistic);
    const NoiseStatistics measured = measuredStats();
    const NoiseStatistics* all[] = {&zero, &unset, &measured};

    for (const Size size : {Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{2, 2}, Size{8, 8},
                            Size{513, 12}}) // too wide for the slanted filters' tables
        for (int64_t plan : {0, 2, 4})
            for (const NoiseStatistics* st : all) {
                SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << " plan " << plan);
                BandFilterParams params = paramsFor(plan);
                params.sharpening[0] = 0.0f;
                const std::vector<float> band = noiseBand(size, 4.0f, 17);
                const std::vector<float> noise(band.size(), 1.0f);
                Carried carried(size);
                const std::vector<float> delta = filter(band, noise, size, 0, params, *st, &carried);
                const std::vector<double> expected =
                    simplePathReference(band, noise, size, std::fabs(st->noiseQ99[0]), params, 0);
                for (size_t i = 0; i < delta.size(); ++i) ASSERT_NEAR(delta[i], expected[i], 1e-4);
            }

    // Zero statistics on levels large enough for every stage, with everything switched on.
    const Size size{40, 40};
    const std::vector<float> band = noiseBand(size, 4.0f, 19);
    const std::vector<float> noise(band.size(), 1.0f);
    for (int64_t plan = 1; plan <= 4; ++plan) {
        SCOPED_TRACE(testing::Message() << "zero statistics, plan " << plan);
        BandFilterParams params = paramsFor(plan);
        params.edgeSmoothing[0] = 0.5f;
        params.residualNoiseCap = 0.5f;
        params.reductionAmount[0] = 0.5f;
        Carried carried(size);
        for (float v : filter(band, noise, size, 0, params, zero, &carried)) ASSERT_TRUE(std::isfinite(v));
    }

    // An empty level writes nothing.
    std::vector<float> untouched(4, 3.0f);
    TerminateNotifier* const none = nullptr;
    filterBandLevelCpu(&none, untouched.data(), untouched.data(), untouched.data(), 0, 4, 0, paramsFor(2),
                       measured, nullptr, nullptr, nullptr, nullptr, stack);
    expectBalanced();
    EXPECT_EQ(untouched, std::vector<float>(4, 3.0f));

    // A level or plan the filter does not know leaves the band as it is.
    const Size small{4, 4};
    const std::vector<float> smallBand = noiseBand(small, 4.0f, 23);
    const std::vector<float> smallNoise(smallBand.size(), 1.0f);
    BandFilterParams badPlan = paramsFor(6);
    for (float v : filter(smallBand, smallNoise, small, 5, paramsFor(2), measured)) ASSERT_EQ(v, 0.0f);
    for (float v : filter(smallBand, smallNoise, small, 0, badPlan, measured)) ASSERT_EQ(v, 0.0f);
}

// The correction and carried planes of every plan with every optional step on, from carried angles that
// include ones beyond the plan's, on a noisy band and on a row-constant one (values repeat exactly, where
// a changed order of operations or comparison shows soonest): the same bits at every vector level, and
// the bits recorded before the filter's passes were reorganised for speed.
TEST_F(BandFilterTest, OutputIsTheRecordedOneAtEveryVectorLevel) {
    const NoiseStatistics st = measuredStats();
    const Size size{45, 38};
    std::vector<float> rowConstant(static_cast<size_t>(size.count()));
    for (int64_t y = 0; y < size.height; ++y)
        for (int64_t x = 0; x < size.width; ++x)
            rowConstant[static_cast<size_t>(y * size.width + x)] = static_cast<float>((y * 7) % 5) - 2.0f;
    const std::vector<float> noisy = noiseBand(size, 4.0f, 29);
    std::vector<float> noise = noiseBand(size, 0.2f, 31);
    for (float& v : noise) v = 1.0f + std::fabs(v);

    // Per band, plan 1-4, level 0 and 1.
    constexpr uint32_t kRecorded[2][4][2] = {{{0x70b607b5u, 0xce1e787cu},
                                              {0x6d565c4eu, 0x0fe11b40u},
                                              {0xf8ce5b75u, 0xdaa86873u},
                                              {0x3ab9330du, 0xa99e82d0u}},
                                             {{0x904ff4a1u, 0xc92f4f84u},
                                              {0x3e0006beu, 0xadcdf9eau},
                                              {0x47090d67u, 0x487b8783u},
                                              {0xbd17164bu, 0x1b05385eu}}};
    const std::vector<float>* const bands[] = {&rowConstant, &noisy};
    for (int b = 0; b < 2; ++b) {
        const std::vector<float>& band = *bands[b];
        for (int64_t plan = 1; plan <= 4; ++plan) {
            for (int64_t level : {0, 1}) {
                SCOPED_TRACE(testing::Message() << (b == 1 ? "noisy" : "row-constant") << " plan " << plan
                                                << " level " << level);
                BandFilterParams params = paramsFor(plan);
                params.dotsRemoval[level] = 1.0f;
                params.linesRemoval[level] = 1.0f;
                params.edgeSmoothing[level] = 0.5f;
                params.sharpening[level] = 0.5f;
                params.preventOverSharpening = 1;
                params.residualNoiseCap = 0.5f;
                params.reductionAmount[level] = 0.8f;
                Carried start(size);
                std::mt19937 rng(static_cast<unsigned>(37 + 10 * plan + level));
                std::uniform_real_distribution<float> unit(0.0f, 1.0f);
                for (size_t i = 0; i < start.angle.size(); ++i) {
                    start.structure[i] = unit(rng) - 0.5f;
                    start.guide[i] = unit(rng) - 0.5f;
                    start.weight[i] = b == 1 ? unit(rng) : 0.0f;
                    start.angle[i] = static_cast<uint8_t>(rng() % 18); // some beyond the plan's angles
                }

                for (VectorLevel vectorCap : runnableVectorLevels()) {
                    SCOPED_TRACE(vectorLevelName(vectorCap));
                    Carried carried = start;
                    std::vector<float> delta;
                    {
                        VectorLevelScope scope(vectorCap);
                        delta = filter(band, noise, size, level, params, st, &carried);
                    }
                    const uint32_t sums[] = {
                        checksum32(delta.data(), static_cast<int64_t>(delta.size() * 4)),
                        checksum32(carried.structure.data(),
                                   static_cast<int64_t>(carried.structure.size() * 4)),
                        checksum32(carried.guide.data(), static_cast<int64_t>(carried.guide.size() * 4)),
                        checksum32(carried.weight.data(), static_cast<int64_t>(carried.weight.size() * 4)),
                        checksum32(carried.angle.data(), static_cast<int64_t>(carried.angle.size()))};
                    const uint32_t sum = checksum32(sums, sizeof sums);
                    EXPECT_EQ(sum, kRecorded[b][plan - 1][level]) << "got 0x" << std::hex << sum;
                }
            }
        }
    }
}

} // namespace
