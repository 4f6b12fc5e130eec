#include "kernels/BandImages.h"

#include "kernels/Pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

using Plane = std::vector<float>;

// The decomposition written out plainly from the band-split definition, one fresh buffer per step.
struct Decomposition {
    PyramidLayout layout;
    std::vector<Plane> levels; // L_0 ... L_5
    std::vector<Plane> bands;  // band_0 ... band_4

    Decomposition(const Plane& source, int64_t width, int64_t height) {
        initPyramidLayout(&layout, width, height);
        levels.push_back(source);
        for (int j = 0; j < 5; ++j) {
            const int64_t w = layout.width[j];
            const int64_t h = layout.height[j];
            const Plane& level = levels[j];
            Plane blurred(level.size()), scratch(level.size()), doubled(level.size());
            Plane next(layout.count[j + 1]);
            blurPlane3x3(level.data(), blurred.data(), scratch.data(), w, h);
            Downsample2x2Plane(blurred.data(), next.data(), w, h);
            upsample2x(next.data(), doubled.data(), layout.width[j + 1], layout.height[j + 1],
                       layout.oddWidth[j], layout.oddHeight[j]);
            Plane band(level.size());
            for (size_t i = 0; i < band.size(); ++i) band[i] = level[i] - doubled[i];
            bands.push_back(band);
            levels.push_back(next);
        }
    }

    // A plane of level j doubled level by level back to level 0's size.
    Plane toFullSize(Plane plane, int j) const {
        for (int i = j; i > 0; --i) {
            Plane up(layout.count[i - 1]);
            upsample2x(plane.data(), up.data(), layout.width[i], layout.height[i], layout.oddWidth[i - 1],
                       layout.oddHeight[i - 1]);
            plane = up;
        }
        return plane;
    }

    // band_j / (fourth root of the twice blurred band_j^2 + 0.01)
    Plane normalised(int j) const {
        const Plane& band = bands[j];
        Plane energy(band.size()), scratch(band.size());
        for (size_t i = 0; i < band.size(); ++i) energy[i] = band[i] * band[i];
        blurPlane3x3(energy.data(), energy.data(), scratch.data(), layout.width[j], layout.height[j]);
        blurPlane3x3(energy.data(), energy.data(), scratch.data(), layout.width[j], layout.height[j]);
        Plane out(band.size());
        for (size_t i = 0; i < band.size(); ++i) out[i] = band[i] / (std::sqrt(std::sqrt(energy[i])) + 0.01f);
        return out;
    }

    Plane bandImages() const {
        Plane out;
        for (int j = 0; j < 3; ++j) {
            const Plane full = toFullSize(bands[j], j);
            out.insert(out.end(), full.begin(), full.end());
        }
        return out;
    }

    Plane detailMap(bool normalise) const {
        Plane out(layout.count[0], 0.0f);
        float weight = 1.0f;
        for (int j = 0; j < 5; ++j) {
            const Plane full = toFullSize(normalise ? normalised(j) : bands[j], j);
            for (size_t i = 0; i < out.size(); ++i) out[i] += weight * full[i];
            if (normalise) weight *= 1.25f;
        }
        return out;
    }
};

Plane randomPlane(int64_t width, int64_t height, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Plane plane(width * height);
    for (float& v : plane) v = value(random);
    return plane;
}

// Runs the kernel on a copy of source; the output starts as a sentinel so that unwritten floats show.
Plane runKernel(const Plane& source, uint8_t mode, uint8_t normalise, int64_t width, int64_t height,
                GrowingMemoryStack& stack, TerminateNotifier* notifier = nullptr) {
    Plane consumed = source;
    Plane output(3 * source.size(), -777.0f);
    buildBandImagesCpu(&notifier, consumed.data(), output.data(), mode, normalise, width, height, stack);
    EXPECT_EQ(stack.pushCount, 0);
    EXPECT_EQ(stack.depth[GrowingMemoryStack::kOrdinary], 0);
    return output;
}

void expectPlanesNear(const Plane& actual, const Plane& expected, size_t count, float tolerance) {
    ASSERT_GE(actual.size(), count);
    ASSERT_GE(expected.size(), count);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_NEAR(actual[i], expected[i], tolerance * std::max(1.0f, std::fabs(expected[i]))) << "at " << i;
    }
}

struct Size {
    int64_t width, height;
};

TEST(BuildBandImagesCpu, MatchesTheBandSplitForEveryModeAndSize) {
    // Tiny planes run into empty levels (down to 1 x 1 planes whose next level has no pixel); the odd
    // sizes need each doubling to use its target level's odd flags; 32 x 32 reaches a 1 x 1 fifth level.
    std::vector<Size> sizes = {{32, 32}, {37, 23}, {101, 75}, {16, 9}};
    for (int64_t w : {1, 2, 3, 4, 5, 7, 8})
        for (int64_t h : {1, 2, 3, 5, 8}) sizes.push_back({w, h});
    GrowingMemoryStack stack;
    unsigned seed = 1;
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const Plane source = randomPlane(size.width, size.height, seed++);
        const Decomposition reference(source, size.width, size.height);
        const size_t n = source.size();

        const Plane images = runKernel(source, 0, 0, size.width, size.height, stack);
        expectPlanesNear(images, reference.bandImages(), 3 * n, 1e-5f);
        // normaliseDetail has no part in mode 0.
        EXPECT_EQ(runKernel(source, 0, 1, size.width, size.height, stack), images);

        const Plane plain = runKernel(source, 1, 0, size.width, size.height, stack);
        expectPlanesNear(plain, reference.detailMap(false), n, 1e-5f);
        const Plane normalised = runKernel(source, 1, 1, size.width, size.height, stack);
        expectPlanesNear(normalised, reference.detailMap(true), n, 1e-4f);
        // Mode 1 writes one plane only.
        for (size_t i = n; i < 3 * n; ++i) ASSERT_EQ(plain[i], -777.0f);
    }
}

TEST(BuildBandImagesCpu, PlainDetailMapIsThePlaneMinusItsLowPassRemainder) {
    // The bands telescope: band_0 + up(band_1) + ... + up^4(band_4) = L_0 - up^5(L_5).
    for (const Size& size : {Size{32, 32}, Size{45, 70}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const Plane source = randomPlane(size.width, size.height, 7);
        const Decomposition reference(source, size.width, size.height);
        const Plane remainder = reference.toFullSize(reference.levels[5], 5);
        GrowingMemoryStack stack;
        const Plane map = runKernel(source, 1, 0, size.width, size.height, stack);
        for (size_t i = 0; i < source.size(); ++i) ASSERT_NEAR(map[i] + remainder[i], source[i], 1e-5f) << i;
    }
}

TEST(BuildBandImagesCpu, HandWorkedTinyPlanes) {
    GrowingMemoryStack stack;
    // 2 x 2: the blur keeps each pair's sum, so level 1 is the mean 3, doubled back as 3 everywhere;
    // level 1 has no next level, so its band is the whole mean; level 2 is empty.
    const Plane square = {1.0f, 2.0f, 3.0f, 6.0f};
    const Plane images = runKernel(square, 0, 0, 2, 2, stack);
    const Plane expected = {-2, -1, 0, 3, 3, 3, 3, 3, 0, 0, 0, 0};
    expectPlanesNear(images, expected, 12, 1e-6f);
    expectPlanesNear(runKernel(square, 1, 0, 2, 2, stack), square, 4, 1e-6f);

    // 1 x 1: everything is in the finest band.
    const Plane one = {5.0f};
    expectPlanesNear(runKernel(one, 0, 0, 1, 1, stack), {5.0f, 0.0f, 0.0f}, 3, 0.0f);
    expectPlanesNear(runKernel(one, 1, 0, 1, 1, stack), one, 1, 0.0f);
    // Normalised: 5 / (fourth root of 25 + 0.01).
    expectPlanesNear(runKernel(one, 1, 1, 1, 1, stack), {5.0f / (std::sqrt(5.0f) + 0.01f)}, 1, 1e-6f);
}

TEST(BuildBandImagesCpu, ConstantPlaneHasNoDetail) {
    // A level whose next level is empty keeps all of its content in its band, so a constant vanishes
    // from the band images only when level 3 has a pixel (8 or more a side) and from the detail map
    // only when level 5 has one (32 or more a side).
    struct Case {
        Size size;
        bool detailMap;
    };
    GrowingMemoryStack stack;
    for (const Case& c : {Case{{32, 32}, true}, Case{{45, 70}, true}, Case{{9, 8}, false}}) {
        SCOPED_TRACE(testing::Message() << c.size.width << " x " << c.size.height);
        const Plane source(c.size.width * c.size.height, 0.625f);
        const size_t n = source.size();
        const Plane images = runKernel(source, 0, 0, c.size.width, c.size.height, stack);
        for (size_t i = 0; i < 3 * n; ++i) ASSERT_NEAR(images[i], 0.0f, 1e-6f) << i;
        if (!c.detailMap) continue;
        for (uint8_t normalise : {0, 1}) {
            const Plane map = runKernel(source, 1, normalise, c.size.width, c.size.height, stack);
            // A rounding residue r of a band comes out as about r / (sqrt(r) + 0.01) when normalised.
            for (size_t i = 0; i < n; ++i) ASSERT_NEAR(map[i], 0.0f, normalise ? 1e-3f : 1e-6f) << i;
        }
    }
    // Zero stays exactly zero, also through the normalisation's division.
    const Plane zeros(24 * 16, 0.0f);
    const Plane map = runKernel(zeros, 1, 1, 24, 16, stack);
    EXPECT_TRUE(std::all_of(map.begin(), map.begin() + zeros.size(), [](float v) { return v == 0.0f; }));
}

TEST(BuildBandImagesCpu, DetailTheHalvingRemovesStaysInTheFinestBand) {
    // Rows and columns of a, -a, -a, a, ...: the blurred pattern sums to 0 over every 2 x 2 block, also
    // at the repeated edges, so level 1 is 0 and the whole plane is band 0.
    const int64_t width = 24;
    const int64_t height = 16;
    const float a = 0.36f;
    const float sign[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    Plane source(width * height);
    for (int64_t r = 0; r < height; ++r)
        for (int64_t c = 0; c < width; ++c) source[r * width + c] = a * sign[r % 4] * sign[c % 4];
    const size_t n = source.size();
    GrowingMemoryStack stack;

    const Plane images = runKernel(source, 0, 0, width, height, stack);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_NEAR(images[i], source[i], 1e-6f) << i;
        ASSERT_NEAR(images[n + i], 0.0f, 1e-6f) << i;
        ASSERT_NEAR(images[2 * n + i], 0.0f, 1e-6f) << i;
    }
    expectPlanesNear(runKernel(source, 1, 0, width, height, stack), source, n, 1e-6f);
    // Normalised, a band of amplitude a over a flat energy comes out as a / (sqrt(a) + 0.01).
    const Plane map = runKernel(source, 1, 1, width, height, stack);
    const float expected = a / (std::sqrt(a) + 0.01f);
    for (size_t i = 0; i < n; ++i) ASSERT_NEAR(map[i], std::copysign(expected, source[i]), 1e-3f) << i;
}

TEST(BuildBandImagesCpu, AnImpulseSpreadsOverTheLevelsAsTheBandSplitSays) {
    // One bright pixel: its band 0 is the pixel minus a blurred, halved and doubled trace of it, so the
    // centre keeps most of the peak, the neighbourhood turns negative and far pixels stay at 0; each
    // coarser band is wider and weaker.
    const int64_t size = 64;
    Plane source(size * size, 0.0f);
    const int64_t centre = 32 * size + 32;
    source[centre] = 1.0f;
    const Decomposition reference(source, size, size);
    GrowingMemoryStack stack;
    const Plane images = runKernel(source, 0, 0, size, size, stack);
    expectPlanesNear(images, reference.bandImages(), 3 * source.size(), 1e-5f);

    const size_t n = source.size();
    EXPECT_GT(images[centre], 0.8f);
    EXPECT_LT(images[centre - 1], 0.0f);
    EXPECT_EQ(images[centre + 4 * size + 4], 0.0f); // beyond the reach of blur, halving and doubling
    EXPECT_GT(images[n + centre], 0.0f);
    EXPECT_LT(images[n + centre], images[centre]);
    EXPECT_LT(images[2 * n + centre], images[n + centre]);
    EXPECT_NE(images[2 * n + centre + 4 * size + 4], 0.0f); // the low band reaches farther
    // The detail map still sums to the plane minus a remainder that is spread across the whole plane.
    const Plane map = runKernel(source, 1, 0, size, size, stack);
    EXPECT_NEAR(map[centre], 1.0f, 0.01f);
}

TEST(BuildBandImagesCpu, OtherModesAndEmptyPlanesWriteNothing) {
    GrowingMemoryStack stack;
    const Plane source = randomPlane(9, 6, 3);
    for (uint8_t mode : {2, 255}) EXPECT_EQ(runKernel(source, mode, 1, 9, 6, stack), Plane(3 * 54, -777.0f));
    float sentinel = -777.0f;
    buildBandImagesCpu(nullptr, nullptr, &sentinel, 0, 0, 0, 5, stack);
    buildBandImagesCpu(nullptr, nullptr, &sentinel, 1, 0, 5, -1, stack);
    EXPECT_EQ(sentinel, -777.0f);
    EXPECT_EQ(stack.pushCount, 0);
}

// Answers stop from the (stopAt + 1)-th question on; stopAt < 0 never stops.
class CountingNotifier : public TerminateNotifier {
public:
    explicit CountingNotifier(int stopAt, bool throwInstead = false)
        : stopAt(stopAt), throwInstead(throwInstead) {}
    bool shouldStop() override {
        const bool stop = stopAt >= 0 && questions >= stopAt;
        ++questions;
        if (stop && throwInstead) throw std::runtime_error("stop");
        return stop;
    }
    int stopAt;
    bool throwInstead;
    int questions = 0;
};

TEST(BuildBandImagesCpu, StopsBetweenLevelsWithTheStackBalanced) {
    const int64_t width = 40;
    const int64_t height = 28;
    const Plane source = randomPlane(width, height, 11);
    const size_t n = source.size();
    GrowingMemoryStack stack;

    // Asked once between each two levels that are computed: two in mode 0 (levels 0-2), four in mode 1.
    for (uint8_t mode : {0, 1}) {
        const int checkPoints = mode == 0 ? 2 : 4;
        CountingNotifier never(-1);
        const Plane full = runKernel(source, mode, 1, width, height, stack, &never);
        EXPECT_EQ(never.questions, checkPoints);
        // An address holding no notifier, or no address, runs to the end as well.
        EXPECT_EQ(runKernel(source, mode, 1, width, height, stack), full);
        Plane consumed = source;
        Plane output(3 * n, -777.0f);
        buildBandImagesCpu(nullptr, consumed.data(), output.data(), mode, 1, width, height, stack);
        EXPECT_EQ(output, full);

        for (int stopAt = 0; stopAt < checkPoints; ++stopAt) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", stop at question " << stopAt + 1);
            CountingNotifier notifier(stopAt);
            const Plane partial = runKernel(source, mode, 1, width, height, stack, &notifier);
            EXPECT_EQ(notifier.questions, stopAt + 1); // returned at once: no further question
            EXPECT_NE(partial, full);
            if (mode == 0) {
                // The planes of the levels done before the stop are complete, the rest untouched.
                const size_t done = static_cast<size_t>(stopAt + 1) * n;
                EXPECT_TRUE(std::equal(full.begin(), full.begin() + done, partial.begin()));
                EXPECT_TRUE(
                    std::all_of(partial.begin() + done, partial.end(), [](float v) { return v == -777.0f; }));
            }
        }
    }

    // A notifier that throws: the scratch is released on the way out.
    CountingNotifier thrower(1, true);
    Plane consumed = source;
    Plane output(n);
    TerminateNotifier* address = &thrower;
    EXPECT_THROW(buildBandImagesCpu(&address, consumed.data(), output.data(), 1, 0, width, height, stack),
                 std::runtime_error);
    EXPECT_EQ(stack.pushCount, 0);
    EXPECT_EQ(stack.depth[GrowingMemoryStack::kOrdinary], 0);
}

TEST(BuildBandImagesCpu, NestsInsideTheCallersPushes) {
    // The kernel's scope pops only its own push.
    GrowingMemoryStack stack;
    float* outer = nullptr;
    MemoryStackScope scope(&stack);
    scope.push(1, {{&outer, 64}});
    outer[0] = 1.5f;
    const Plane source = randomPlane(12, 12, 5);
    Plane consumed = source;
    Plane output(12 * 12);
    buildBandImagesCpu(nullptr, consumed.data(), output.data(), 1, 1, 12, 12, stack);
    EXPECT_EQ(stack.pushCount, 1);
    EXPECT_EQ(outer[0], 1.5f);
}

} // namespace
