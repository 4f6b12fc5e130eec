#include "kernels/BandFilterDriver.h"

#include <gtest/gtest.h>

#include "Gauss.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/NoiseStatisticsKernel.h"
#include "kernels/Pyramid.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Size {
    int64_t width;
    int64_t height;
    int64_t area() const { return width * height; }
};

// Whole-tile core: every level is filtered whole.
TileKeepRect wholeTile(Size s) {
    return {0, 0, s.width, s.height};
}

// The noise-level pyramid of a plane: `amplitude` at every pixel of levels 0-4, exactly as long as the
// layout needs (so a read past the last level shows under the sanitizer).
std::vector<float> noiseMaps(Size s, float amplitude) {
    PyramidLayout layout;
    initPyramidLayout(&layout, s.width, s.height);
    return std::vector<float>(static_cast<size_t>(layout.offset[4] + layout.count[4]), amplitude);
}

// The channel record the engine fills from the built-in default settings for channel 0 with the
// temporal filter off (a single still: nothing has been averaged, so no residual cap): noise levels
// 1.06 x 1 x 1 x 1; reduction "Luminance Reduction Amount" 0.4 x the frequency amounts 1, 1, 1, 0, 0;
// dots and lines removal 1 x ("Artifact Removal" 1 x threshold 1.5) x frequency thresholds 1 on levels
// 0-2; block matching off (switch 0) and edge smoothing off (0 x thresholds); sharpening off; levels:
// the highest level with a positive frequency amount is 2, so 3; plan 2 (colour model 0, Normal).
BandFilterParams builtInDefaultParams() {
    BandFilterParams p = kDefaultChannelParams;
    const float reduction[5] = {0.4f, 0.4f, 0.4f, 0.0f, 0.0f};
    const float removal[5] = {1.5f, 1.5f, 1.5f, 1.0f, 1.0f};
    for (int l = 0; l < 5; ++l) {
        p.reductionAmount[l] = reduction[l];
        p.dotsRemoval[l] = removal[l];
        p.linesRemoval[l] = removal[l];
        p.sadStrength[l] = 0.0f;
        p.edgeSmoothing[l] = 0.0f;
        p.sharpening[l] = 0.0f;
    }
    p.residualNoiseCap = 0.0f;
    p.levelCount = 3;
    p.planIndex = 2;
    return p;
}

// The same settings with "Luminance Reduction Amount" and every frequency reduction amount at 1.0:
// reduction 1 on all five levels, so 5 levels.
BandFilterParams fullReductionParams() {
    BandFilterParams p = builtInDefaultParams();
    for (float& f : p.reductionAmount) f = 1.0f;
    p.levelCount = 5;
    return p;
}

// A profile measured on a flat patch of unit-sigma noise, once for all tests; an image with noise of sigma s
// then has noise maps of s at every level.
const NoiseStatistics& unitProfile() {
    static const NoiseStatistics profile = [] {
        const Size patch{256, 256};
        std::vector<float> flat(static_cast<size_t>(patch.area()));
        Gauss g(7);
        for (float& v : flat) v = g();
        GrowingMemoryStack stack;
        NoiseStatistics stats;
        measureNoiseStatistics(nullptr, flat.data(), patch.width, patch.height, &stats, 5, -1, stack);
        return stats;
    }();
    return profile;
}

// Answers stop from its stopAt-th question on (never with stopAt 0) and counts the questions.
class LatchingNotifier : public TerminateNotifier {
public:
    explicit LatchingNotifier(int stopAt) : stopAt_(stopAt) {}
    bool shouldStop() override { return ++asked >= stopAt_ && stopAt_ > 0; }
    int asked = 0;

private:
    int stopAt_;
};

class BandFilterDriverTest : public testing::Test {
protected:
    // Scratch that is read before it is written shows as NaN in the results.
    void SetUp() override {
        void* block = stack.push(int64_t{16} << 20, 1);
        std::memset(block, 0xFF, size_t{16} << 20);
        stack.pop();
    }

    void expectBalanced() {
        EXPECT_EQ(stack.pushCount, 0);
        EXPECT_EQ(stack.depth[GrowingMemoryStack::kOrdinary], 0);
    }

    std::vector<float> run(const std::vector<float>& input, Size s, const BandFilterParams& params,
                           float sigma, const TileKeepRect& core, float* frequency = nullptr,
                           uint8_t sumFlag = 0, TerminateNotifier* const* notifier = nullptr) {
        const std::vector<float> maps = noiseMaps(s, sigma);
        std::vector<float> output(input.size(), kNaN);
        filterLevelsCpu(notifier, input.data(), output.data(), maps.data(), s.width, s.height, core, params,
                        unitProfile(), frequency, sumFlag, stack);
        expectBalanced();
        return output;
    }

    GrowingMemoryStack stack;
};

std::vector<float> noisyPlane(Size s, float mean, float sigma, uint32_t seed) {
    std::vector<float> v(static_cast<size_t>(s.area()));
    Gauss g(seed);
    for (float& x : v) x = mean + sigma * g();
    return v;
}

// ---- The synthetic scene ----
//
// 256 x 256: top left flat 60, top right flat 180 (a vertical step of 120 at x = 128), bottom left a
// texture of crossed sines around 100, bottom right two flats 120 and 40 (a horizontal step of 80 at
// y = 192).
constexpr Size kScene{256, 256};

std::vector<float> cleanScene() {
    std::vector<float> v(static_cast<size_t>(kScene.area()));
    for (int64_t y = 0; y < kScene.height; ++y)
        for (int64_t x = 0; x < kScene.width; ++x) {
            float value;
            if (y < 128)
                value = x < 128 ? 60.0f : 180.0f;
            else if (x < 128)
                value = 100.0f + 30.0f * std::sin(0.9f * static_cast<float>(x)) *
                                     std::sin(0.7f * static_cast<float>(y));
            else
                value = y < 192 ? 120.0f : 40.0f;
            v[static_cast<size_t>(y * kScene.width + x)] = value;
        }
    return v;
}

struct Rect {
    int64_t x0, y0, x1, y1; // inclusive
};

double rmsDifference(const std::vector<float>& a, const std::vector<float>& b, int64_t width, Rect r) {
    double sum = 0.0;
    int64_t count = 0;
    for (int64_t y = r.y0; y <= r.y1; ++y)
        for (int64_t x = r.x0; x <= r.x1; ++x) {
            const double d = a[static_cast<size_t>(y * width + x)] - b[static_cast<size_t>(y * width + x)];
            sum += d * d;
            ++count;
        }
    return std::sqrt(sum / static_cast<double>(count));
}

double meanOver(const std::vector<float>& a, int64_t width, Rect r) {
    double sum = 0.0;
    int64_t count = 0;
    for (int64_t y = r.y0; y <= r.y1; ++y)
        for (int64_t x = r.x0; x <= r.x1; ++x) {
            sum += a[static_cast<size_t>(y * width + x)];
            ++count;
        }
    return sum / static_cast<double>(count);
}

// Flat areas, 16 pixels clear of every step.
constexpr Rect kFlatAreas[] = {
    {16, 16, 111, 111}, {144, 16, 239, 111}, {144, 144, 239, 175}, {144, 208, 239, 239}};

double flatNoiseRms(const std::vector<float>& image, const std::vector<float>& clean) {
    double sum = 0.0;
    for (const Rect& r : kFlatAreas) sum += std::pow(rmsDifference(image, clean, kScene.width, r), 2.0);
    return std::sqrt(sum / std::size(kFlatAreas));
}

// The steps, measured as differences of column (or row) means 2 pixels either side of each step: a
// blurred step loses height there.
double verticalStep(const std::vector<float>& image) {
    return meanOver(image, kScene.width, {129, 16, 129, 111}) -
           meanOver(image, kScene.width, {126, 16, 126, 111});
}
double horizontalStep(const std::vector<float>& image) {
    return meanOver(image, kScene.width, {144, 190, 239, 190}) -
           meanOver(image, kScene.width, {144, 193, 239, 193});
}

// ---- What the driver decides before filtering ----

TEST_F(BandFilterDriverTest, WithNothingToDoTheOutputIsABitExactCopyAndNoScratchIsTaken) {
    // Noise over a step and a texture, so that every level has something to remove or to sharpen.
    const Size s{64, 48};
    std::vector<float> noisy = noisyPlane(s, 0.0f, 8.0f, 3);
    for (int64_t y = 0; y < s.height; ++y)
        for (int64_t x = 0; x < s.width; ++x)
            noisy[y * s.width + x] +=
                (x < 30 ? 60.0f : 160.0f) + 40.0f * std::sin(0.4f * static_cast<float>(y));
    // Bit patterns that any arithmetic would change: a NaN payload, -0, a denormal, infinities.
    std::vector<float> odd = noisy;
    const uint32_t patterns[] = {0x7FC01234u, 0x80000000u, 0x00000001u, 0x7F800000u, 0xFF800000u};
    for (size_t i = 0; i < std::size(patterns); ++i) std::memcpy(&odd[i * 7], &patterns[i], sizeof(float));

    BandFilterParams idle = builtInDefaultParams();
    for (float& f : idle.reductionAmount) f = 0.0f;

    struct Case {
        std::string name;
        std::function<void(BandFilterParams&)> change;
        bool withFrequencyOutput;
        bool copies;
    };
    const Case cases[] = {
        {"all amounts 0", [](BandFilterParams&) {}, false, true},
        {"work only above levelCount",
         [](BandFilterParams& p) {
             p.reductionAmount[3] = 1.0f;
             p.reductionAmount[4] = 1.0f;
             p.sharpening[4] = 1.0f;
         },
         false, true},
        {"negative cap", [](BandFilterParams& p) { p.residualNoiseCap = -1.0f; }, false, true},
        {"levelCount above 5", [](BandFilterParams& p) { p.levelCount = 9; }, false, true},
        {"levelCount 0 counts as 1",
         [](BandFilterParams& p) {
             p.levelCount = 0;
             p.reductionAmount[0] = 1.0f;
         },
         false, false},
        {"reduction at level 0", [](BandFilterParams& p) { p.reductionAmount[0] = 1.0f; }, false, false},
        {"reduction at the last level", [](BandFilterParams& p) { p.reductionAmount[2] = 1.0f; }, false,
         false},
        {"sharpening only", [](BandFilterParams& p) { p.sharpening[2] = 1.0f; }, false, false},
        {"residual cap only", [](BandFilterParams& p) { p.residualNoiseCap = 2.0f; }, false, false},
        {"frequency output only", [](BandFilterParams&) {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandFilterParams params = idle;
        c.change(params);
        std::vector<float> frequency(static_cast<size_t>(3 * s.area()), kNaN);
        float* frequencyOutput = c.withFrequencyOutput ? frequency.data() : nullptr;
        if (c.copies) {
            GrowingMemoryStack fresh;
            const std::vector<float> maps = noiseMaps(s, 8.0f);
            std::vector<float> output(odd.size(), kNaN);
            filterLevelsCpu(nullptr, odd.data(), output.data(), maps.data(), s.width, s.height, wholeTile(s),
                            params, unitProfile(), nullptr, 0, fresh);
            EXPECT_EQ(std::memcmp(output.data(), odd.data(), odd.size() * sizeof(float)), 0);
            EXPECT_EQ(fresh.blocks[GrowingMemoryStack::kOrdinary][0], nullptr);
            EXPECT_EQ(fresh.pushCount, 0);
        } else {
            const std::vector<float> output = run(noisy, s, params, 8.0f, wholeTile(s), frequencyOutput);
            double change = 0.0;
            for (size_t i = 0; i < noisy.size(); ++i)
                change = std::max<double>(change, std::fabs(output[i] - noisy[i]));
            if (c.withFrequencyOutput) {
                EXPECT_EQ(change, 0.0); // amounts 0: the bands are only reported
                EXPECT_FALSE(std::isnan(frequency[0]));
            } else {
                EXPECT_GT(change, 0.1);
            }
        }
    }

    // An empty plane: nothing is written.
    std::vector<float> untouched(4, kNaN);
    filterLevelsCpu(nullptr, noisy.data(), untouched.data(), nullptr, 0, 4, TileKeepRect{0, 0, 0, 4},
                    fullReductionParams(), unitProfile(), nullptr, 0, stack);
    expectBalanced();
    for (float v : untouched) EXPECT_TRUE(std::isnan(v));
}

TEST_F(BandFilterDriverTest, ZeroAndConstantPlanesComeBackUnchanged) {
    // Every feature on: all levels, sharpening, a residual cap, frequency output; plans with every
    // carried plane (4) and with the continuity planes only (2). From 32 pixels a side each of the five
    // levels has a next level to hand its content to, so all bands of a constant are 0.
    const Size sizes[] = {{32, 32}, {37, 45}, {64, 64}};
    for (int64_t plan : {2, 4})
        for (const Size& s : sizes)
            for (float value : {0.0f, 100.5f, -37.25f}) {
                SCOPED_TRACE(testing::Message() << "plan " << plan << ", " << s.width << " x " << s.height
                                                << ", value " << value);
                BandFilterParams params = kDefaultChannelParams;
                params.levelCount = 5;
                params.planIndex = plan;
                params.residualNoiseCap = 0.5f;
                const std::vector<float> input(static_cast<size_t>(s.area()), value);
                std::vector<float> frequency(static_cast<size_t>(5 * s.area()), kNaN);
                const std::vector<float> output = run(input, s, params, 8.0f, wholeTile(s), frequency.data());
                EXPECT_EQ(std::memcmp(output.data(), input.data(), input.size() * sizeof(float)), 0);
                for (float v : frequency) ASSERT_EQ(v, 0.0f);
            }
}

TEST_F(BandFilterDriverTest, TinyPlanesGiveFiniteResults) {
    // Levels shrink to nothing: the deepest level that exists keeps the remaining content in its band.
    const Size sizes[] = {{1, 1}, {2, 3}, {9, 1}, {1, 17}, {5, 7}, {31, 4}};
    for (int64_t plan : {2, 4})
        for (const Size& s : sizes) {
            SCOPED_TRACE(testing::Message() << "plan " << plan << ", " << s.width << " x " << s.height);
            BandFilterParams params = kDefaultChannelParams;
            params.levelCount = 5;
            params.planIndex = plan;
            const std::vector<float> input = noisyPlane(s, 100.0f, 8.0f, 13);
            std::vector<float> frequency(static_cast<size_t>(5 * s.area()), kNaN);
            const std::vector<float> output = run(input, s, params, 8.0f, {0, 0, 1, 1}, frequency.data());
            for (float v : output) ASSERT_TRUE(std::isfinite(v));
            for (float v : frequency) ASSERT_TRUE(std::isfinite(v));
        }
}

// ---- The filter on a scene with known noise ----

class BandFilterDriverSceneTest : public BandFilterDriverTest {
protected:
    static constexpr float kSigma = 8.0f;

    void SetUp() override {
        BandFilterDriverTest::SetUp();
        clean = cleanScene();
        noisy = clean;
        Gauss g(11);
        for (float& v : noisy) v += kSigma * g();
    }

    std::vector<float> clean;
    std::vector<float> noisy;
};

TEST_F(BandFilterDriverSceneTest, RemovesFlatAreaNoiseByTheAmountsAndKeepsTheSteps) {
    const double noiseIn = flatNoiseRms(noisy, clean);
    ASSERT_NEAR(noiseIn, kSigma, 0.2);

    const std::vector<float> full = run(noisy, kScene, fullReductionParams(), kSigma, wholeTile(kScene));
    const std::vector<float> defaults = run(noisy, kScene, builtInDefaultParams(), kSigma, wholeTile(kScene));
    const double fullFactor = noiseIn / flatNoiseRms(full, clean);
    const double defaultFactor = noiseIn / flatNoiseRms(defaults, clean);

    // Regression figures of this scene (measured 27.4 and 1.661). Every amount at 1: the flat areas keep
    // a few percent of their noise. Defaults remove 0.4 of levels 0-2's estimate: at most 1 / 0.6.
    EXPECT_NEAR(fullFactor, 27.4, 4.0);
    EXPECT_NEAR(defaultFactor, 1.661, 0.03);
    EXPECT_LT(defaultFactor, 1.0 / 0.6 + 0.01);

    // The steps keep their height 2 pixels either side of the edge (a blurred step would lose height).
    for (const std::vector<float>* image : {&full, &defaults}) {
        EXPECT_NEAR(verticalStep(*image), 120.0, 1.5);
        EXPECT_NEAR(horizontalStep(*image), 80.0, 1.5);
    }

    // The amounts scale the corrections: the defaults' correction is 0.4 times that of the same three
    // levels at amount 1.
    BandFilterParams fullThreeLevels = fullReductionParams();
    fullThreeLevels.levelCount = 3;
    const std::vector<float> full3 = run(noisy, kScene, fullThreeLevels, kSigma, wholeTile(kScene));
    for (size_t i = 0; i < noisy.size(); ++i)
        ASSERT_NEAR(defaults[i] - noisy[i], 0.4f * (full3[i] - noisy[i]), 1e-3) << "at " << i;
}

// ---- Frequency output ----

// The bands of a plane by the pyramid's own steps, each at its level's size.
std::vector<std::vector<float>> levelBands(const std::vector<float>& input, Size s, int levels) {
    PyramidLayout layout;
    initPyramidLayout(&layout, s.width, s.height);
    const size_t n = input.size();
    std::vector<float> current = input, blurred(n), scratch(n), next(n), doubled(n);
    std::vector<std::vector<float>> bands;
    for (int l = 0; l < levels; ++l) {
        const int64_t w = layout.width[l], h = layout.height[l];
        blurPlane3x3(current.data(), blurred.data(), scratch.data(), w, h);
        Downsample2x2Plane(blurred.data(), next.data(), w, h);
        upsample2x(next.data(), doubled.data(), layout.width[l + 1], layout.height[l + 1], layout.oddWidth[l],
                   layout.oddHeight[l]);
        bands.emplace_back(n);
        for (int64_t i = 0; i < layout.count[l]; ++i) bands.back()[i] = current[i] - doubled[i];
        current.swap(next);
    }
    return bands;
}

// The same bands, each doubled up to full size.
std::vector<std::vector<float>> fullSizeBands(const std::vector<float>& input, Size s, int levels) {
    PyramidLayout layout;
    initPyramidLayout(&layout, s.width, s.height);
    std::vector<std::vector<float>> bands = levelBands(input, s, levels);
    std::vector<float> scratch(input.size());
    for (int l = 0; l < levels; ++l)
        for (int i = l; i > 0; --i) {
            upsample2x(bands[l].data(), scratch.data(), layout.width[i], layout.height[i],
                       layout.oddWidth[i - 1], layout.oddHeight[i - 1]);
            bands[l].swap(scratch);
        }
    return bands;
}

TEST_F(BandFilterDriverTest, FrequencyOutputHoldsTheFilteredBandsAndAccountsForTheCorrection) {
    const Size s{101, 75}; // odd at several levels
    std::vector<float> input = noisyPlane(s, 0.0f, 8.0f, 5);
    for (int64_t y = 0; y < s.height; ++y)
        for (int64_t x = 0; x < s.width; ++x) input[y * s.width + x] += (x + y < 90 ? 50.0f : 150.0f);
    const size_t n = input.size();

    // Amounts 0: the planes are the plane's own bands, and the output is the input.
    BandFilterParams reportOnly = fullReductionParams();
    for (float& f : reportOnly.reductionAmount) f = 0.0f;
    const std::vector<std::vector<float>> bands = fullSizeBands(input, s, 5);
    std::vector<float> perLevel(5 * n, kNaN);
    EXPECT_EQ(run(input, s, reportOnly, 8.0f, wholeTile(s), perLevel.data()), input);
    for (int l = 0; l < 5; ++l)
        for (size_t i = 0; i < n; ++i) ASSERT_NEAR(perLevel[l * n + i], bands[l][i], 1e-4) << "level " << l;
    std::vector<float> bandSum(n, kNaN);
    run(input, s, reportOnly, 8.0f, wholeTile(s), bandSum.data(), 1);

    // Filtering: the summed plane is the sum of the per-level planes, and the output's change is what
    // filtering changed in the bands.
    const std::vector<float> output =
        run(input, s, fullReductionParams(), 8.0f, wholeTile(s), perLevel.data());
    std::vector<float> filteredSum(n, kNaN);
    EXPECT_EQ(run(input, s, fullReductionParams(), 8.0f, wholeTile(s), filteredSum.data(), 1), output);
    for (size_t i = 0; i < n; ++i) {
        float sum = perLevel[4 * n + i];
        for (int l = 3; l >= 0; --l) sum += perLevel[l * n + i];
        ASSERT_NEAR(filteredSum[i], sum, 1e-4) << "at " << i;
        ASSERT_NEAR(output[i] - input[i], filteredSum[i] - bandSum[i], 2e-3) << "at " << i;
    }
}

// ---- The level-to-level hand-over ----

// The levels of whole-level filtering written out plainly: the bands by the pyramid's steps, the levels
// coarsest first, the carried planes doubled between levels (the angle bytes by replication of the
// nearest coarser byte), output = input + the corrections doubled level by level.
std::vector<float> plainWholeRun(const std::vector<float>& input, Size s, const BandFilterParams& params,
                                 const std::vector<float>& maps, GrowingMemoryStack& stack) {
    PyramidLayout layout;
    initPyramidLayout(&layout, s.width, s.height);
    const int levels = static_cast<int>(params.levelCount);
    const size_t n = input.size();

    const std::vector<std::vector<float>> bands = levelBands(input, s, levels);
    std::vector<float> scratch(n);

    const DirectionPlan& plan = kDirectionPlans[params.planIndex];
    bool sad = false;
    for (int l = 0; l < levels; ++l) sad = sad || params.sadStrength[l] > 0.0f;
    std::vector<float> structure(n, 0.0f), guide(n, 0.0f), weight(n, 0.0f), sum(n, 0.0f), delta(n);
    std::vector<uint8_t> angle(n, 0), angleDoubled(n);
    for (int G = levels - 1; G >= 0; --G) {
        const int64_t w = layout.width[G], h = layout.height[G];
        filterBandLevelCpu(nullptr, bands[G].data(), delta.data(), maps.data() + layout.offset[G], w, h, G,
                           params, unitProfile(), plan.multiScale ? structure.data() : nullptr,
                           sadStage[params.planIndex] && sad ? guide.data() : nullptr,
                           plan.continuityWeight > 0.0f ? weight.data() : nullptr,
                           plan.continuityWeight > 0.0f ? angle.data() : nullptr, stack);
        for (int64_t i = 0; i < layout.count[G]; ++i) sum[i] += delta[i];
        if (G == 0) break;
        for (std::vector<float>* plane : {&sum, &structure, &guide, &weight}) {
            upsample2x(plane->data(), scratch.data(), w, h, layout.oddWidth[G - 1], layout.oddHeight[G - 1]);
            plane->swap(scratch);
        }
        const int64_t wd = layout.width[G - 1], hd = layout.height[G - 1];
        for (int64_t y = 0; y < hd; ++y)
            for (int64_t x = 0; x < wd; ++x)
                angleDoubled[y * wd + x] = angle[std::min(y / 2, h - 1) * w + std::min(x / 2, w - 1)];
        angle.swap(angleDoubled);
    }
    std::vector<float> output(n);
    for (size_t i = 0; i < n; ++i) output[i] = input[i] + sum[i];
    return output;
}

TEST_F(BandFilterDriverTest, LevelsHandTheirCarriedPlanesToTheNextFinerLevel) {
    // Odd widths and heights at several levels, four levels with directions.
    const Size s{91, 75};
    std::vector<float> input = noisyPlane(s, 0.0f, 8.0f, 17);
    for (int64_t y = 0; y < s.height; ++y)
        for (int64_t x = 0; x < s.width; ++x)
            input[y * s.width + x] +=
                (2 * x + y < 120 ? 50.0f : 140.0f) + 25.0f * std::sin(0.5f * static_cast<float>(x));
    const std::vector<float> maps = noiseMaps(s, 8.0f);
    // Plan 2: the continuity planes; plan 4: structure, block-matching guide and continuity planes.
    for (int64_t plan : {2, 4}) {
        SCOPED_TRACE(testing::Message() << "plan " << plan);
        BandFilterParams params = kDefaultChannelParams;
        params.levelCount = 5;
        params.planIndex = plan;
        const std::vector<float> expected = plainWholeRun(input, s, params, maps, stack);
        const std::vector<float> output = run(input, s, params, 8.0f, wholeTile(s));
        for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(output[i], expected[i]) << "at " << i;
    }
}

// ---- Cropping to the core ----

double maxDifferenceInside(const std::vector<float>& a, const std::vector<float>& b, int64_t width, Rect r) {
    double m = 0.0;
    for (int64_t y = r.y0; y <= r.y1; ++y)
        for (int64_t x = r.x0; x <= r.x1; ++x)
            m = std::max<double>(m, std::fabs(a[y * width + x] - b[y * width + x]));
    return m;
}

TEST_F(BandFilterDriverSceneTest, CroppedRunMatchesTheWholeRunInTheCore) {
    // The engine's tiles for 5 levels: a 128-pixel core with 64 pixels of overlap on every side.
    const TileKeepRect core{64, 64, 128, 128};
    const Rect coreRect{64, 64, 191, 191};
    const Rect deepCore{80, 80, 175, 175}; // 16 pixels inside the core
    struct Case {
        int64_t plan;
        double coreRms; // RMS difference over the core
        double coreMax; // largest difference in the core
        double deepMax; // largest difference 16 pixels inside
    };
    // Plan 0 (simple path: its reach, 1 pixel, lies within its margin of 2) and plan 4 (margin 32; here
    // only level 0 is cropped) agree up to rounding. Plan 2's margin of 4 is narrower than the reach of
    // its level filter (spreading radius 8, chained boxes): its core edge differs by up to about the noise
    // sigma (measured 8.3), the difference dying out inwards (measured: RMS 0.31, 0.15 at 16 pixels).
    const Case cases[] = {
        {0, 1e-4, 1e-3, 1e-3},
        {2, 0.4, 12.0, 0.3},
        {4, 1e-4, 2e-3, 2e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plan " << c.plan);
        BandFilterParams params = fullReductionParams();
        params.planIndex = c.plan;
        const std::vector<float> whole = run(noisy, kScene, params, kSigma, wholeTile(kScene));
        const std::vector<float> cropped = run(noisy, kScene, params, kSigma, core);
        EXPECT_LT(rmsDifference(whole, cropped, kScene.width, coreRect), c.coreRms);
        EXPECT_LT(maxDifferenceInside(whole, cropped, kScene.width, coreRect), c.coreMax);
        EXPECT_LT(maxDifferenceInside(whole, cropped, kScene.width, deepCore), c.deepMax);
    }
}

TEST_F(BandFilterDriverSceneTest, OutsideTheWidenedCoreNoLevelCorrects) {
    BandFilterParams params = fullReductionParams(); // plan 2, margin 4, 5 levels
    struct Case {
        std::string name;
        TileKeepRect core;
        Rect untouched;
    };
    // A 24-pixel core in the top left corner: level 4's widened footprint ends at column and row 6 of
    // 16, i.e. 112 pixels of level 0, and the doublings spread it by less than 32 more.
    const Case cases[] = {
        {"corner core", {20, 20, 24, 24}, {150, 150, 255, 255}},
        {"core beyond the tile", {20, 1000, 24, 24}, {0, 0, 255, 255}},
        {"empty core far away", {-500, -500, 0, 0}, {0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> output = run(noisy, kScene, params, kSigma, c.core);
        for (int64_t y = c.untouched.y0; y <= c.untouched.y1; ++y)
            for (int64_t x = c.untouched.x0; x <= c.untouched.x1; ++x)
                ASSERT_EQ(output[y * kScene.width + x], noisy[y * kScene.width + x]) << x << ", " << y;
    }
    // The corner core itself is filtered.
    const std::vector<float> cornered = run(noisy, kScene, params, kSigma, cases[0].core);
    EXPECT_LT(rmsDifference(cornered, clean, kScene.width, {20, 20, 43, 43}),
              0.5 * rmsDifference(noisy, clean, kScene.width, {20, 20, 43, 43}));
}

// ---- Stop requests ----

TEST_F(BandFilterDriverTest, StopAtEveryCheckPointReturnsAtOnceWithTheStackBalanced) {
    const Size s{64, 48};
    const std::vector<float> input = noisyPlane(s, 100.0f, 8.0f, 9);
    struct Case {
        int64_t plan;
        TileKeepRect core;
    };
    // Plan 2 with a core that crops levels 0-1 (compacted carried planes); plan 4 with every carried plane.
    const Case cases[] = {{2, {16, 16, 16, 16}}, {4, wholeTile(s)}};
    for (const Case& c : cases) {
        BandFilterParams params = kDefaultChannelParams;
        params.levelCount = 5;
        params.planIndex = c.plan;
        std::vector<float> frequency(static_cast<size_t>(s.area()), kNaN);

        LatchingNotifier counter(0);
        TerminateNotifier* counting = &counter;
        run(input, s, params, 8.0f, c.core, frequency.data(), 1, &counting);
        const int checkPoints = counter.asked;
        EXPECT_GE(checkPoints, 5); // at least after every level

        for (int stopAt = 1; stopAt <= checkPoints; ++stopAt) {
            SCOPED_TRACE(testing::Message() << "plan " << c.plan << ", stop at question " << stopAt);
            LatchingNotifier stopper(stopAt);
            TerminateNotifier* notifier = &stopper;
            run(input, s, params, 8.0f, c.core, frequency.data(), 1, &notifier); // checks the balance
            // A stop inside the level filter is seen once more by the driver's own check, then nothing.
            EXPECT_LE(stopper.asked, stopAt + 1);
        }
    }
}

} // namespace
