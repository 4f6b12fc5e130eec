/*
 * Checks FilterEngine::buildFrequencyImages and FilterEngine::computeQuantiles against a measured
 * noise profile and the built-in settings. Each test gets a fresh fixture that wires the engine to
 * its own profile and settings. The frequency-image tests cover four things: refused input leaves
 * the outputs unallocated, each mode yields its plane layout and the same result for one or four
 * threads, a lone output equals buildBandImagesCpu run on the whole frame, and a flat image gives
 * zero bands. The range tests use 20-sample planes whose quantiles are known exactly, so the
 * widened display limits of each mode can be checked as plain numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/FilterEngine.h"
#include "image/ColorModel.h"
#include "image/Image.h"
#include "kernels/BandImages.h"
#include "kernels/Quantile.h"

namespace {

// Mono images carry one plane and the others three; largestMagnitude only reads the planes this
// reports.
int planeCount(const Image& image) {
    return image.mono ? 1 : 3;
}

// Reads every counted plane as float, so it only suits 32-bit float images; starting at 0 means an
// image of zeros, or one with no samples, returns 0.
float largestMagnitude(const Image& image) {
    float largest = 0.0f;
    for (int k = 0; k < planeCount(image); ++k) {
        const auto* p = static_cast<const float*>(image.planes[k]);
        for (int64_t i = 0; i < image.width * image.height; ++i) largest = std::max(largest, std::fabs(p[i]));
    }
    return largest;
}

class FrequencyImages : public testing::Test {
protected:
    // The profile and settings are declared before the engine, so they are built before it and
    // destroyed after it, and the pointers wireEngine keeps stay valid for the engine's whole
    // life.
    FrequencyImages() : settings(BuiltInFilterSettings) {
        profile = measuredProfile();
        wireEngine(engine, &profile, &settings);
    }

    NoiseProfile profile;
    FilterSettings settings;
    FilterEngine engine;
};

TEST_F(FrequencyImages, RefusedSourceOrModeLeavesTheOutputsUnallocated) {
    struct Case {
        int64_t width, height;
        uint8_t mode;
    };
    for (const Case c : {Case{40, 300, 0}, Case{300, 47, 1}, Case{128, 96, 2}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mode " << int{c.mode});
        Image source;
        makeNoisyImage(source, c.width, c.height, 3);
        // The flag is set to 1 before the call and checked after it, so the check only passes if
        // the refusal returned before anything could reset the flag.
        engine.stopRequested.store(1);
        Image out0, out1, out2;
        EXPECT_FALSE(engine.buildFrequencyImages(&source, &out0, &out1, &out2, c.mode, 0));
        // A refused call must not allocate even one of the three outputs.
        for (const Image* out : {&out0, &out1, &out2}) EXPECT_FALSE(out->allocated);
        EXPECT_EQ(engine.stopRequested.load(), 1) << "a refused call leaves the engine alone";
    }
}

// About a hundred tiles: the claims race between the workers, the result must not.
TEST_F(FrequencyImages, PlanesPerModeAndTheSameResultForAnyThreadCount) {
    Image source;
    makeNoisyImage(source, 1280, 720, 21);
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode});
        // The one-thread result is the reference that the four-thread run below must reproduce
        // plane for plane.
        Image reference[3];
        {
            // The braces end this one-thread ThreadCounts before the four-thread one is created.
            ThreadCounts counts(1);
            ASSERT_TRUE(
                engine.buildFrequencyImages(&source, &reference[0], &reference[1], &reference[2], mode, 1));
        }
        // A completed job reports progress 1.
        EXPECT_NEAR(engine.progress(), 1.0f, 1e-3f);
        for (const Image& r : reference) {
            EXPECT_EQ(r.depthKind, kDepth32f);
            EXPECT_EQ(r.mono, mode == 1) << "three planes in mode 0, one in mode 1";
            EXPECT_FALSE(r.hasAlpha());
            EXPECT_EQ(r.width, 1280);
            EXPECT_EQ(r.height, 720);
            // A nonzero band rules out an all-zero result, which would match across thread counts
            // trivially.
            EXPECT_GT(largestMagnitude(r), 1.0f) << "noise shows in the bands";
        }

        ThreadCounts counts(4);
        Image out[3];
        ASSERT_TRUE(engine.buildFrequencyImages(&source, &out[0], &out[1], &out[2], mode, 1));
        for (int c = 0; c < 3; ++c) EXPECT_TRUE(samePlanes(out[c], reference[c])) << "channel " << c;
        expectStacksBalanced(engine);
    }
}

// The tiles must join into the bands of the whole frame: a misplaced kept rectangle, a wrong channel or
// a margin too narrow for the coarser levels shows here.
TEST_F(FrequencyImages, OnlyOutputOneGivenHoldsTheBandsOfChannelOneOfTheWholeFrame) {
    constexpr int64_t kWidth = 400, kHeight = 272;
    Image source;
    makeNoisyImage(source, kWidth, kHeight, 22);
    ThreadCounts counts(3);
    Image out1;
    // Only output 1 is requested, in mode 0, so it must hold three planes for channel 1 alone.
    ASSERT_TRUE(engine.buildFrequencyImages(&source, nullptr, &out1, nullptr, 0, 0));
    ASSERT_FALSE(out1.mono);

    // The reference path converts to float RGB, applies the profile's forward colour model, then
    // builds the bands of channel 1 (the middle third of channels) over the whole frame in one
    // untiled call; level k lands at bands[k * n].
    const int64_t n = kWidth * kHeight;
    std::vector<float> rgb(3 * n), channels(3 * n), bands(3 * n);
    source.toFloatRGB(&rgb[0], &rgb[n], &rgb[2 * n]);
    ColorModelForward[profile.colorModel](&rgb[0], &rgb[n], &rgb[2 * n], &channels[0], &channels[n],
                                          &channels[2 * n], n);
    GrowingMemoryStack stack;
    buildBandImagesCpu(nullptr, &channels[n], bands.data(), 0, 0, kWidth, kHeight, stack);

    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(testing::Message() << "level " << k);
        const auto* tiled = static_cast<const float*>(out1.planes[k]);
        float worst = 0.0f;
        // Worst absolute difference over the whole plane; 1e-3 allows float rounding between the
        // tiled and whole-frame paths but not a shifted or wrong tile.
        for (int64_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(tiled[i] - bands[k * n + i]));
        EXPECT_LT(worst, 1e-3f);
    }
}

TEST_F(FrequencyImages, FlatImageHasNoBands) {
    Image source;
    source.allocate(300, 200, kDepth8u, false, false);
    // Each plane is constant (90, 110 and 130), so every band of every channel should be zero in
    // both modes.
    for (int k = 0; k < 3; ++k) std::memset(source.planes[k], 90 + 20 * k, 300 * 200);
    ThreadCounts counts(2);
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "mode " << int{mode});
        Image out0, out2;
        // Output 1 is omitted, so this also checks that outputs 0 and 2 are filled without it.
        ASSERT_TRUE(engine.buildFrequencyImages(&source, &out0, nullptr, &out2, mode, 0));
        EXPECT_LT(largestMagnitude(out0), 1e-3f);
        EXPECT_LT(largestMagnitude(out2), 1e-3f);
    }
}

TEST_F(FrequencyImages, StopEndsTheJobWithFalse) {
    Image source;
    makeNoisyImage(source, 640, 360, 23);
    for (int64_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ThreadCounts counts(threads);
        // The scripted notifier answers true, so the job sees a stop request.
        ScriptedNotifier stop({true});
        engine.terminateNotifier = &stop;
        Image out0;
        EXPECT_FALSE(engine.buildFrequencyImages(&source, &out0, nullptr, nullptr, 0, 0));
        // Progress short of 1 shows the job ended before finishing.
        EXPECT_LT(engine.progress(), 1.0f);
        expectStacksBalanced(engine);
    }
    // The notifier object is destroyed at the end of each iteration, so the pointer is cleared
    // before the engine can use it again.
    engine.terminateNotifier = nullptr;
}

// Planes of 20 samples in an even progression with step d, placed so that the sample of rank 6 (of 20)
// is q3 and the one of rank 14 is q7. Below 50 samples the quantile is interpolated in rank between
// neighbouring samples: the 0.3 and 0.7 quantiles are exactly q3 and q7. The order is scrambled.
std::vector<float> progression(float q3, float q7) {
    // Ranks 6 and 14 are eight steps apart, hence the division by 8; for q3 = 10 and q7 = 12 the
    // step is 0.25.
    const float d = (q7 - q3) / 8.0f;
    std::vector<float> v(20);
    // Element i of the sorted progression is q3 + (i - 5) d, so i = 5 gives q3 and i = 13 gives q3
    // + 8d = q7. Because 7 and 20 share no factor, i * 7 mod 20 puts each value at a distinct
    // index (1 goes to 7, 3 goes to 1).
    for (int i = 0; i < 20; ++i) v[(i * 7) % 20] = q3 + static_cast<float>(i - 5) * d;
    return v;
}

// As progression(-1, 1) but with the tails moved out: the 0.01 quantile of fewer than 100 samples is
// the smallest (-3), and the 0.99 quantile lies 0.2 of the last gap below the largest (3.1875 - 0.2 *
// 0.9375 = 3).
std::vector<float> progressionWithTails() {
    // Sorting first lets only the two extremes be replaced; ranks 6 and 14 keep -1 and 1, so the
    // 0.3 and 0.7 quantiles do not change. The largest value moves from 2.5 to 3.1875 above 2.25,
    // leaving the last gap of 0.9375.
    std::vector<float> v = progression(-1.0f, 1.0f);
    std::sort(v.begin(), v.end());
    v.front() = -3.0f;
    v.back() = 3.1875f;
    return v;
}

struct QuantileCase {
    const char* name;
    uint8_t mode;
    std::vector<float> planes[3]; // one plane for all three when the others are empty
    float measured[3][2];         // the 0.3 and 0.7 quantiles
    // Expected computeQuantiles results per plane, next to the high limits below.
    float low[3];
    float high[3];
};

TEST_F(FrequencyImages, DisplayRangeWidensTheMiddleOfEachPlane) {
    const std::vector<float> tails = progressionWithTails();
    // The fixtures are checked first, so a wrong fixture fails here rather than as an unexplained
    // range.
    ASSERT_NEAR(QuantileByBisection(tails.data(), 0.01f, 0, 1, 20), -3.0f, 1e-5f);
    ASSERT_NEAR(QuantileByBisection(tails.data(), 0.99f, 0, 1, 20), 3.0f, 1e-5f);

    // Worked results: mode 0 takes the 0.3 to 0.7 span around its middle and widens it eightfold,
    // so 10..12 becomes 11 ± 8 = 3..19. The tails plane gives ±8 even though its extremes are ±3.
    // Mode 1 widens sixteenfold to ±16 but clips plane 0 to its 0.01 and 0.99 quantiles, -3..3,
    // while planes 1 and 2 get the same data unclipped. The 5..5.005 pair yields its midpoint
    // 5.0025 for both limits.
    const std::vector<QuantileCase> cases = {
        {"mode 0: eightfold, a narrow pair collapses, no tail limits",
         0,
         {progression(10.0f, 12.0f), progression(5.0f, 5.005f), progressionWithTails()},
         {{10.0f, 12.0f}, {5.0f, 5.005f}, {-1.0f, 1.0f}},
         {3.0f, 5.0025f, -8.0f},
         {19.0f, 5.0025f, 8.0f}},
        {"mode 1: sixteenfold for planes 1 and 2, plane 0 kept inside its tails",
         1,
         {progressionWithTails(), {}, {}},
         {{-1.0f, 1.0f}, {-1.0f, 1.0f}, {-1.0f, 1.0f}},
         {-3.0f, -16.0f, -16.0f},
         {3.0f, 16.0f, 16.0f}},
        {"a plane of one value has that value as its range (the bisection alone answers 0)",
         0,
         {std::vector<float>(20, 7.5f), progression(10.0f, 12.0f), progression(5.0f, 5.005f)},
         {{0.0f, 0.0f}, {10.0f, 12.0f}, {5.0f, 5.005f}},
         {7.5f, 3.0f, 5.0025f},
         {7.5f, 19.0f, 5.0025f}},
    };
    for (const QuantileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float>& p0 = c.planes[0];
        // An empty plane vector falls back to plane 0, which is how the mode-1 case feeds one
        // plane to all three channels.
        const std::vector<float>& p1 = c.planes[1].empty() ? p0 : c.planes[1];
        const std::vector<float>& p2 = c.planes[2].empty() ? p0 : c.planes[2];
        // The fixtures are what they claim to be.
        for (int k = 0; k < 3; ++k) {
            const std::vector<float>& p = k == 0 ? p0 : k == 1 ? p1 : p2;
            ASSERT_NEAR(QuantileByBisection(p.data(), 0.3f, 0, 1, 20), c.measured[k][0], 1e-5f) << k;
            ASSERT_NEAR(QuantileByBisection(p.data(), 0.7f, 0, 1, 20), c.measured[k][1], 1e-5f) << k;
        }

        Image image;
        // 5 x 4 gives exactly the 20 samples each fixture plane holds.
        image.attach(const_cast<float*>(p0.data()), const_cast<float*>(p1.data()),
                     const_cast<float*>(p2.data()), nullptr, 5, 4, kDepth32f, false);
        for (int64_t threads : {1, 4}) {
            SCOPED_TRACE(threads);
            ThreadCounts counts(threads);
            float low[3], high[3];
            engine.computeQuantiles(&image, low, high, c.mode);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(low[k], c.low[k], 1e-4f) << "plane " << k;
                EXPECT_NEAR(high[k], c.high[k], 1e-4f) << "plane " << k;
            }
        }
    }
}

// With a stop request during the measurement, each of the three entries stays at the raw 0.3 and
// 0.7 quantiles, -1 and 1: neither widened to ±16 nor clipped to ±3, although this 20 x 1 image
// carries one plane.
TEST_F(FrequencyImages, StoppedRangeMeasurementIsLeftUnwidened) {
    const std::vector<float> p = progressionWithTails();
    Image image;
    image.attach(const_cast<float*>(p.data()), nullptr, nullptr, nullptr, 20, 1, kDepth32f, true);
    ScriptedNotifier stop({true});
    engine.terminateNotifier = &stop;
    float low[3], high[3];
    engine.computeQuantiles(&image, low, high, 1);
    engine.terminateNotifier = nullptr;
    EXPECT_EQ(engine.stopRequested.load(), 1);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(low[k], -1.0f, 1e-5f) << k;
        EXPECT_NEAR(high[k], 1.0f, 1e-5f) << k;
    }
}

TEST_F(FrequencyImages, RangeOfAnImageWithoutFloatSamplesIsZero) {
    Image bytes;
    bytes.allocate(64, 64, kDepth8u, false, false);
    for (int k = 0; k < 3; ++k) std::memset(bytes.planes[k], 200, 64 * 64);
    for (const Image* image : {static_cast<const Image*>(&bytes), static_cast<const Image*>(nullptr)}) {
        // The sentinel 7s prove that both the 8-bit image and the null image get zeros written,
        // not left untouched.
        float low[3] = {7.0f, 7.0f, 7.0f}, high[3] = {7.0f, 7.0f, 7.0f};
        engine.computeQuantiles(image, low, high, 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(low[k], 0.0f);
            EXPECT_EQ(high[k], 0.0f);
        }
    }
}

} // namespace
