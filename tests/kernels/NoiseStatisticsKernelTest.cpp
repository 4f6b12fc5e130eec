#include "kernels/NoiseStatisticsKernel.h"

#include <gtest/gtest.h>

#include "KernelTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/DirectionalFilter.h"
#include "kernels/Quantile.h"

namespace {

constexpr float kUnset = kUnsetStatistic;
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

// ---- A plain reference of the measurement, straight from its definitions ----

struct Plane {
    int64_t w = 0;
    int64_t h = 0;
    std::vector<float> v;

    Plane() = default;
    Plane(int64_t width, int64_t height, float fill = 0.0f)
        : w(width), h(height), v(static_cast<size_t>(width * height), fill) {}
    float& at(int64_t x, int64_t y) { return v[static_cast<size_t>(y * w + x)]; }
    float at(int64_t x, int64_t y) const { return v[static_cast<size_t>(y * w + x)]; }
};

template <class F> Plane map(const Plane& a, F f) {
    Plane out(a.w, a.h);
    for (size_t i = 0; i < a.v.size(); ++i) out.v[i] = f(a.v[i]);
    return out;
}
template <class F> Plane map2(const Plane& a, const Plane& b, F f) {
    Plane out(a.w, a.h);
    for (size_t i = 0; i < a.v.size(); ++i) out.v[i] = f(a.v[i], b.v[i]);
    return out;
}

// (2r+1) x (2r+1) mean; off-plane samples repeat the edge (repeatEdges) or count as 0.
Plane box(const Plane& p, int64_t r, bool repeatEdges) {
    auto sample = [&](const Plane& q, int64_t x, int64_t y) -> double {
        if (repeatEdges) return q.at(std::clamp<int64_t>(x, 0, q.w - 1), std::clamp<int64_t>(y, 0, q.h - 1));
        return (x < 0 || y < 0 || x >= q.w || y >= q.h) ? 0.0 : q.at(x, y);
    };
    Plane across(p.w, p.h);
    for (int64_t y = 0; y < p.h; ++y)
        for (int64_t x = 0; x < p.w; ++x) {
            double s = 0.0;
            for (int64_t k = -r; k <= r; ++k) s += sample(p, x + k, y);
            across.at(x, y) = static_cast<float>(s / static_cast<double>(2 * r + 1));
        }
    Plane out(p.w, p.h);
    for (int64_t y = 0; y < p.h; ++y)
        for (int64_t x = 0; x < p.w; ++x) {
            double s = 0.0;
            for (int64_t k = -r; k <= r; ++k) s += sample(across, x, y + k);
            out.at(x, y) = static_cast<float>(s / static_cast<double>(2 * r + 1));
        }
    return out;
}

Plane localRms(const Plane& p, int64_t r, int passes) {
    Plane q = map(p, [](float x) { return x * x; });
    for (int i = 0; i < passes; ++i) q = box(q, r, false);
    return map(q, [](float x) { return std::sqrt(std::fabs(x)); });
}

Plane halve(const Plane& p) {
    Plane out(p.w / 2, p.h / 2);
    for (int64_t y = 0; y < out.h; ++y)
        for (int64_t x = 0; x < out.w; ++x)
            out.at(x, y) = (p.at(2 * x, 2 * y) + p.at(2 * x + 1, 2 * y) + p.at(2 * x, 2 * y + 1) +
                            p.at(2 * x + 1, 2 * y + 1)) /
                           4.0f;
    return out;
}

// Doubles p to w x h (2 p.w or 2 p.w + 1 across): taps 0.75 on the nearer and 0.25 on the farther source
// sample, neighbours clamped; an odd last column or row repeats the one before it.
Plane expand(const Plane& p, int64_t w, int64_t h) {
    Plane out(w, h);
    if (p.w == 0 || p.h == 0) return out;
    auto tap = [](int64_t o, int64_t n, int64_t& near, int64_t& far) {
        o = std::min(o, 2 * n - 1);
        near = o / 2;
        far = std::clamp<int64_t>(o % 2 == 0 ? near - 1 : near + 1, 0, n - 1);
    };
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            int64_t nx, fx, ny, fy;
            tap(x, p.w, nx, fx);
            tap(y, p.h, ny, fy);
            const double row0 = 0.75 * p.at(nx, ny) + 0.25 * p.at(fx, ny);
            const double row1 = 0.75 * p.at(nx, fy) + 0.25 * p.at(fx, fy);
            out.at(x, y) = static_cast<float>(0.75 * row0 + 0.25 * row1);
        }
    return out;
}

std::vector<Plane> bands(const Plane& plane, int levels) {
    std::vector<Plane> out;
    Plane g = plane;
    for (int k = 0; k < levels; ++k) {
        const Plane next = halve(box(g, 1, true));
        const Plane up = expand(next, g.w, g.h);
        out.push_back(map2(g, up, [](float a, float b) { return a - b; }));
        g = next;
    }
    return out;
}

// Moving average of radius r along the lines of angle `angle`, off-plane samples 0: a line steps one
// sample along its main axis (x when the angle is within pi/4 of the horizontal, else y; backwards past
// pi/2) and rises round(k tan + 0.26) samples across by step k.
Plane directional(const Plane& p, float angle, int64_t r) {
    if (std::fabs(angle) < 0.01f) {
        Plane out(p.w, p.h);
        for (int64_t y = 0; y < p.h; ++y)
            for (int64_t x = 0; x < p.w; ++x) {
                double s = 0.0;
                for (int64_t k = std::max<int64_t>(x - r, 0); k <= std::min(x + r, p.w - 1); ++k)
                    s += p.at(k, y);
                out.at(x, y) = static_cast<float>(s / static_cast<double>(2 * r + 1));
            }
        return out;
    }
    if (std::fabs(kHalfPi - angle) < 0.01f) {
        Plane out(p.w, p.h);
        for (int64_t y = 0; y < p.h; ++y)
            for (int64_t x = 0; x < p.w; ++x) {
                double s = 0.0;
                for (int64_t k = std::max<int64_t>(y - r, 0); k <= std::min(y + r, p.h - 1); ++k)
                    s += p.at(x, k);
                out.at(x, y) = static_cast<float>(s / static_cast<double>(2 * r + 1));
            }
        return out;
    }
    const bool mirrored = angle > kHalfPi;
    const float theta = mirrored ? kPi - angle : angle;
    const bool nearHorizontal = static_cast<double>(theta) <= 0.7853981633974483;
    const int64_t n = nearHorizontal ? p.w : p.h;
    const int64_t cross = nearHorizontal ? p.h : p.w;
    const float t =
        static_cast<float>(std::tan(static_cast<double>(nearHorizontal ? theta : kHalfPi - theta)));
    std::vector<int64_t> rise(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k)
        rise[k] = static_cast<int64_t>(std::nearbyint(static_cast<float>(k) * t + 0.26f));
    auto pixel = [&](int64_t along, int64_t across) {
        return nearHorizontal ? p.at(along, across) : p.at(across, along);
    };
    Plane out(p.w, p.h);
    for (int64_t y = 0; y < p.h; ++y)
        for (int64_t x = 0; x < p.w; ++x) {
            const int64_t along = nearHorizontal ? x : y;
            const int64_t step = mirrored ? n - 1 - along : along;
            const int64_t base = (nearHorizontal ? y : x) - rise[step];
            double s = 0.0;
            for (int64_t j = std::max<int64_t>(step - r, 0); j <= std::min(step + r, n - 1); ++j) {
                const int64_t c = base + rise[j];
                if (c >= 0 && c < cross) s += pixel(mirrored ? n - 1 - j : j, c);
            }
            out.at(x, y) = static_cast<float>(s / static_cast<double>(2 * r + 1));
        }
    return out;
}

std::vector<float> windowSamples(const Plane& p, int64_t margin) {
    std::vector<float> s;
    for (int64_t y = margin; y < p.h - margin; ++y)
        for (int64_t x = margin; x < p.w - margin; ++x) s.push_back(p.at(x, y));
    return s;
}

float quantile(const std::vector<float>& s, float q, int64_t g) {
    return QuantileByBisection(s.data(), q, 1, g, static_cast<int64_t>(s.size())) + 1e-6f;
}

struct LevelReference {
    float mean;
    float q99;
    float median;
    std::vector<float> spread; // as many block sizes as have at least 4 blocks
};

LevelReference referenceLevel(const Plane& band) {
    const std::vector<float> s = windowSamples(localRms(band, 1, 1), 4);
    double sum = 0.0;
    for (float x : s) sum += x;
    const double m = sum / static_cast<double>(s.size());
    LevelReference ref{static_cast<float>(m) + 1e-6f, quantile(s, 0.99f, 4), quantile(s, 0.5f, 4), {}};
    const int64_t iw = band.w - 8;
    const int64_t ih = band.h - 8;
    for (int64_t b = 1; b <= 128 && (iw / b) * (ih / b) >= 4; b *= 2) {
        double dev = 0.0;
        int64_t blocks = 0;
        for (int64_t by = 0; by + b <= ih; by += b)
            for (int64_t bx = 0; bx + b <= iw; bx += b) {
                double blockSum = 0.0;
                for (int64_t y = by; y < by + b; ++y)
                    for (int64_t x = bx; x < bx + b; ++x) blockSum += s[static_cast<size_t>(y * iw + x)];
                const double d = blockSum / static_cast<double>(b * b) - m;
                dev += d * d;
                ++blocks;
            }
        ref.spread.push_back(static_cast<float>(std::sqrt(dev / static_cast<double>(blocks)) / m));
    }
    return ref;
}

struct PlanReference {
    std::vector<float> direction;
    float residual;
    float texture;
    std::vector<float> wide; // stage 2, for the plans that have it
};

// Stage 1 with residual and texture, and stage 2, of a plan at level 0 (band1: the band of level 1).
PlanReference referencePlanLevel0(const Plane& band, const Plane& band1, int64_t planIndex, float t) {
    const DirectionPlan& plan = kDirectionPlans[planIndex];
    const bool multi = plan.multiScale != 0;
    const float levelFactor = 1.06f;
    const float t1 = t * 1.1f * levelFactor * (multi ? 0.75f : 1.0f);
    const int64_t r1 = plan.stages[0].stageRadius;
    auto minus = [](float x, float y) { return x - y; };
    // The pass along angle a, then its second pass where the plan has one.
    auto pass = [&](const Plane& x, int64_t a, int64_t r) {
        Plane u = directional(x, plan.angles[a], r);
        if (plan.secondPassIndex[a] >= 0)
            u = directional(u, plan.angles[plan.secondPassIndex[a]], plan.secondPassRadius[a]);
        return u;
    };
    PlanReference ref;
    std::vector<Plane> responses;
    std::vector<Plane> normalised;
    for (int64_t a = 0; a < plan.angleCount; ++a) {
        Plane e = map2(band, directional(band, plan.angles[a], r1), minus);
        if (multi) e = localRms(e, 1, 1);
        const Plane x = map2(band, e, [&](float b, float ev) {
            const float d = std::max(std::fabs(ev) / t1, 1.0f);
            return b / (d * d);
        });
        Plane u = pass(x, a, r1);
        const Plane v = localRms(u, plan.stages[0].stageBoxRadius, multi ? 2 : 1);
        if (multi) u = map2(u, pass(map2(x, u, minus), a, r1), [](float p, float q) { return p + q; });
        const float q = quantile(windowSamples(v, plan.stageWindows[0].stageMargin), 0.99f,
                                 plan.stageWindows[0].stageGroup);
        ref.direction.push_back(q);
        responses.push_back(u);
        normalised.push_back(map(v, [q](float y) { return y / q; }));
    }
    Plane residual(band.w, band.h);
    for (size_t i = 0; i < band.v.size(); ++i) {
        size_t best = 0;
        float bestValue = 0.0f;
        for (size_t a = 0; a < normalised.size(); ++a)
            if (normalised[a].v[i] >= bestValue) { // a later angle wins a tie
                bestValue = normalised[a].v[i];
                best = a;
            }
        residual.v[i] = band.v[i] - responses[best].v[i];
    }
    ref.residual = quantile(windowSamples(localRms(residual, 1, 2), 4), 0.99f, 4);

    // Texture window: margin 4 and group 16 for plan 2, margin 6 and group 36 with two box passes for
    // plans 3 and 4.
    const bool wideTexture = planIndex >= 3;
    const Plane rms = localRms(band, 1, 1);
    const float tT = t * 1.25f * levelFactor;
    const Plane y = map2(residual, rms, [tT](float z, float r) {
        const float d = std::max(std::fabs(r) / tT, 1.0f);
        return z / (d * d);
    });
    ref.texture = quantile(windowSamples(localRms(y, 4, wideTexture ? 2 : 1), wideTexture ? 6 : 4), 0.99f,
                           wideTexture ? 36 : 16);

    const int64_t r2 = plan.stages[1].stageRadius;
    if (r2 > 0) {
        // The band with the coarser one doubled back, half smoothed at level 0.
        const Plane c = map2(band, expand(band1, band.w, band.h), [](float p, float q) { return p + q; });
        const Plane smoothed = map2(c, box(c, 1, false), [](float p, float q) { return (p + q) * 0.5f; });
        for (int64_t a = 0; a < plan.angleCount; ++a)
            ref.wide.push_back(
                quantile(windowSamples(localRms(pass(smoothed, a, r2), plan.stages[1].stageBoxRadius, 2),
                                       plan.stageWindows[1].stageMargin),
                         0.99f, plan.stageWindows[1].stageGroup));
    }
    return ref;
}

// ---- Fixtures ----

Plane gaussianNoise(int64_t w, int64_t h, float sigma, uint32_t seed, float offset = 128.0f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    Plane p(w, h);
    for (float& x : p.v) x = offset + sigma * dist(rng);
    return p;
}

bool near(float actual, float expected, float relative) {
    return std::fabs(actual - expected) <= relative * std::fabs(expected);
}

class NoiseStatisticsKernelTest : public testing::Test {
protected:
    // The stack's cached block is left full of NaNs, so results that read scratch they never wrote show.
    void SetUp() override {
        void* block = stack.push(int64_t{32} << 20, 1);
        std::memset(block, 0xFF, size_t{32} << 20);
        stack.pop();
    }

    void expectBalanced() {
        EXPECT_EQ(stack.pushCount, 0);
        EXPECT_EQ(stack.depth[GrowingMemoryStack::kOrdinary], 0);
    }

    // Measures the plane into a block that starts out as garbage; the plane sits in an allocation of
    // exactly its size, so a read past it shows under the address sanitizer.
    std::unique_ptr<NoiseStatistics> measure(const Plane& p, int64_t levels, int64_t plan,
                                             TerminateNotifier* const* notifier = nullptr) {
        auto stats = std::make_unique<NoiseStatistics>();
        std::memset(static_cast<void*>(stats.get()), 0x5A, sizeof(NoiseStatistics));
        std::unique_ptr<float[]> exact(new float[std::max<size_t>(p.v.size(), 1)]);
        std::copy(p.v.begin(), p.v.end(), exact.get());
        measureNoiseStatistics(notifier, exact.get(), p.w, p.h, stats.get(), levels, plan, stack);
        expectBalanced();
        EXPECT_TRUE(std::equal(p.v.begin(), p.v.end(), exact.get())) << "the plane is only read";
        return stats;
    }

    GrowingMemoryStack stack;
};

// ---- Agreement with the reference ----

TEST_F(NoiseStatisticsKernelTest, LevelStatisticsMatchTheReference) {
    struct Case {
        const char* name;
        int64_t width;
        int64_t height;
        size_t spreadEntries[2]; // block sizes with at least 4 blocks, levels 0 and 1
    };
    const Case cases[] = {
        // Odd sizes on both axes: the last column and row do not reach level 1 and come back by doubling.
        {"odd sizes", 67, 61, {5, 4}},
        // Level 0's window (264 x 264) holds 2 x 2 blocks of 128: every scale entry is measured; level 1
        // (inner 128 x 128) stops one entry short.
        {"coarsest block size", 272, 272, {8, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plane p = gaussianNoise(c.width, c.height, 4.0f, 11);
        const auto stats = measure(p, 2, 0);
        const std::vector<Plane> b = bands(p, 2);
        for (int level = 0; level < 2; ++level) {
            SCOPED_TRACE(level);
            const LevelReference ref = referenceLevel(b[level]);
            ASSERT_EQ(ref.spread.size(), c.spreadEntries[level]);
            EXPECT_TRUE(near(stats->noiseMean[level], ref.mean, 1e-5f))
                << stats->noiseMean[level] << " " << ref.mean;
            EXPECT_TRUE(near(stats->noiseQ99[level], ref.q99, 1e-4f))
                << stats->noiseQ99[level] << " " << ref.q99;
            EXPECT_TRUE(near(stats->noiseMedian[level], ref.median, 1e-4f))
                << stats->noiseMedian[level] << " " << ref.median;
            for (size_t k = 0; k < 8; ++k) {
                if (k < ref.spread.size())
                    EXPECT_TRUE(near(stats->scaleSpread[level][k], ref.spread[k], 2e-4f))
                        << k << ": " << stats->scaleSpread[level][k] << " " << ref.spread[k];
                else
                    EXPECT_EQ(stats->scaleSpread[level][k], kUnset) << k;
            }
        }
    }
}

TEST_F(NoiseStatisticsKernelTest, SlantedPlansMatchTheReferenceAtLevel0) {
    // Plan 2 has slanted angles on both sides of pi/4 and pi/2, four of them with a second pass; plan 3
    // adds the multi-scale passes and stage 2. Two strong isolated spots give the soft normalisations of
    // the band and of the residual work to do. The reference sums in another order, so the values agree
    // to about 1e-6.
    Plane p = gaussianNoise(64, 56, 4.0f, 12);
    for (int i = 0; i < 2; ++i) p.at(8 + (i * 37) % 48, 8 + (i * 23) % 40) += 200.0f;
    const std::vector<Plane> b = bands(p, 2);
    const float t = referenceLevel(b[0]).q99;
    for (int64_t plan : {2, 3}) {
        SCOPED_TRACE(plan);
        const auto stats = measure(p, 2, plan);
        const PlanReference ref = referencePlanLevel0(b[0], b[1], plan, t);
        for (size_t a = 0; a < ref.direction.size(); ++a)
            EXPECT_TRUE(near(stats->directionQ99[plan][0][a], ref.direction[a], 1e-4f))
                << a << ": " << stats->directionQ99[plan][0][a] << " " << ref.direction[a];
        EXPECT_TRUE(near(stats->residualQ99[plan][0], ref.residual, 1e-4f))
            << stats->residualQ99[plan][0] << " " << ref.residual;
        EXPECT_TRUE(near(stats->textureQ99[plan][0], ref.texture, 1e-4f))
            << stats->textureQ99[plan][0] << " " << ref.texture;
        for (size_t a = 0; a < ref.wide.size(); ++a)
            EXPECT_TRUE(near(stats->directionQ99Wide[plan][0][a], ref.wide[a], 1e-4f))
                << a << ": " << stats->directionQ99Wide[plan][0][a] << " " << ref.wide[a];
    }
}

TEST_F(NoiseStatisticsKernelTest, EveryMeasuredValueScalesWithTheNoise) {
    // The same noise at twice the amplitude: every level, quantile and directional value doubles, and
    // the relative values (scale spread) stay.
    const Plane low = gaussianNoise(128, 128, 4.0f, 13);
    const Plane high = gaussianNoise(128, 128, 8.0f, 13);
    const auto a = measure(low, 5, -1);
    const auto b = measure(high, 5, -1);
    const float* fa = a->floats();
    const float* fb = b->floats();
    int measured = 0;
    for (int i = 0; i < NoiseStatistics::kMeasuredFloats; ++i) {
        ASSERT_EQ(fa[i] == kUnset, fb[i] == kUnset) << "float " << i;
        if (fa[i] == kUnset) continue;
        ++measured;
        const bool relative = i >= 15 && i < 55;
        EXPECT_TRUE(near(fb[i], relative ? fa[i] : 2.0f * fa[i], 0.02f))
            << "float " << i << ": " << fa[i] << " " << fb[i];
    }
    EXPECT_GT(measured, 500);
}

// ---- Which values are measured, extrapolated or left unset ----

// Per level 0-4: M measured (positive), E extrapolated (negative, from the level before), U unset.
struct ThresholdCase {
    int64_t width;
    int64_t height;
    int64_t levels;
    int64_t plan;
    const char* level;
    const char* direction;
    const char* residual;
    const char* texture;
    const char* wide;
    const char* widest;
};

void expectState(char state, float value, float previous, const std::string& what) {
    SCOPED_TRACE(what);
    switch (state) {
    case 'M':
        EXPECT_GT(value, 0.0f);
        EXPECT_TRUE(std::isfinite(value));
        break;
    case 'E':
        // -|previous| x a ratio within [0.5, 1].
        EXPECT_LT(value, 0.0f);
        EXPECT_NE(value, kUnset);
        EXPECT_GE(-value, 0.5f * std::fabs(previous) * 0.99999f);
        EXPECT_LE(-value, std::fabs(previous) * 1.00001f);
        break;
    default:
        EXPECT_EQ(value, kUnset);
    }
}

TEST_F(NoiseStatisticsKernelTest, SizeThresholdsDecideBetweenMeasuredExtrapolatedAndUnset) {
    const ThresholdCase cases[] = {
        // 32 x 32, two levels, plan 2: level 1 (16 x 16) has its window and stage 1, not the texture
        // window (128 samples).
        {32, 32, 2, 2, "MMUUU", "MMUUU", "MMUUU", "MEUUU", "UUUUU", "UUUUU"},
        // Level 1 of 12 x 12 (inner 4 x 4) is too small for everything.
        {24, 24, 2, 2, "MEUUU", "MEUUU", "MEUUU", "MEUUU", "UUUUU", "UUUUU"},
        // Level 0 too small: nothing at all.
        {11, 11, 5, 2, "UUUUU", "UUUUU", "UUUUU", "UUUUU", "UUUUU", "UUUUU"},
        // Plan 0 has no directions; plan 1 no texture, even extrapolated.
        {20, 20, 2, 0, "MEUUU", "UUUUU", "UUUUU", "UUUUU", "UUUUU", "UUUUU"},
        {32, 32, 3, 1, "MMEUU", "MMEUU", "MMEUU", "UUUUU", "UUUUU", "UUUUU"},
        // Plan 1's stage 1 needs 48 samples inside margin 4: 15 x 15 has 49, 14 x 14 has 36 (enough for
        // the level's own 32).
        {30, 30, 2, 1, "MMUUU", "MMUUU", "MMUUU", "UUUUU", "UUUUU", "UUUUU"},
        {28, 28, 2, 1, "MMUUU", "MEUUU", "MEUUU", "UUUUU", "UUUUU", "UUUUU"},
        // Plan 3's stage 2 needs 192 samples inside margin 6: 26 x 26 has 196, 24 x 24 has 144; its
        // texture window 288.
        {52, 52, 2, 3, "MMUUU", "MMUUU", "MMUUU", "MEUUU", "MMUUU", "UUUUU"},
        {48, 48, 2, 3, "MMUUU", "MMUUU", "MMUUU", "MEUUU", "MEUUU", "UUUUU"},
        // Plan 4's stage 3 needs 384 samples inside margin 12: 44 x 44 has 400, 43 x 43 has 361.
        {88, 88, 2, 4, "MMUUU", "MMUUU", "MMUUU", "MMUUU", "MMUUU", "MMUUU"},
        {86, 86, 2, 4, "MMUUU", "MMUUU", "MMUUU", "MMUUU", "MMUUU", "MEUUU"},
        // The engine's reference measurement: 256 x 256, five levels, all plans (plan 4 shown).
        {256, 256, 5, -1, "MMMMM", "MMMME", "MMMME", "MMMME", "MMMME", "MMMEE"},
        // One level only; no level at all.
        {64, 64, 1, 4, "MUUUU", "MUUUU", "MUUUU", "MUUUU", "MUUUU", "MUUUU"},
        {64, 64, 0, 4, "UUUUU", "UUUUU", "UUUUU", "UUUUU", "UUUUU", "UUUUU"},
    };
    for (const ThresholdCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " levels " << c.levels << " plan " << c.plan);
        const auto s = measure(gaussianNoise(c.width, c.height, 4.0f, 14), c.levels, c.plan);
        const int64_t p = c.plan < 0 ? 4 : c.plan;
        for (int L = 0; L < 5; ++L) {
            const int prev = std::max(L - 1, 0);
            const std::string at = "level " + std::to_string(L);
            expectState(c.level[L], s->noiseMean[L], s->noiseMean[prev], at + " noiseMean");
            expectState(c.level[L], s->noiseQ99[L], s->noiseQ99[prev], at + " noiseQ99");
            expectState(c.level[L], s->noiseMedian[L], s->noiseMedian[prev], at + " noiseMedian");
            expectState(c.residual[L], s->residualQ99[p][L], s->residualQ99[p][prev], at + " residual");
            expectState(c.texture[L], s->textureQ99[p][L], s->textureQ99[p][prev], at + " texture");
            const int64_t angles = kDirectionPlans[p].angleCount;
            for (int64_t a = 0; a < 16; ++a) {
                const std::string angle = at + " angle " + std::to_string(a);
                // Angles beyond the plan's never get a value.
                const char d = a < angles ? c.direction[L] : 'U';
                expectState(d, s->directionQ99[p][L][a], s->directionQ99[p][prev][a], angle + " direction");
                expectState(a < angles ? c.wide[L] : 'U', s->directionQ99Wide[p][L][a],
                            s->directionQ99Wide[p][prev][a], angle + " wide");
                expectState(a < angles ? c.widest[L] : 'U', s->directionQ99Widest[p][L][a],
                            s->directionQ99Widest[p][prev][a], angle + " widest");
            }
        }
    }
}

TEST_F(NoiseStatisticsKernelTest, OnlyTheSelectedPlansGetValues) {
    const Plane p = gaussianNoise(96, 96, 4.0f, 15);
    // Which of the plan fields each plan can have at all: direction, residual and texture, wide, widest.
    const bool planHas[5][4] = {{false, false, false, false},
                                {true, true, false, false},
                                {true, true, false, false},
                                {true, true, true, false},
                                {true, true, true, true}};
    for (int64_t selector : {int64_t{-1}, int64_t{0}, int64_t{2}, int64_t{4}, int64_t{5}, int64_t{-2}}) {
        SCOPED_TRACE(selector);
        const auto s = measure(p, 2, selector);
        EXPECT_GT(s->noiseQ99[0], 0.0f);
        for (int64_t plan = 0; plan < 5; ++plan) {
            const bool selected = selector == -1 || selector == plan;
            auto expect = [&](bool has, float v) {
                if (selected && has)
                    EXPECT_GT(v, 0.0f) << "plan " << plan;
                else
                    EXPECT_EQ(v, kUnset) << "plan " << plan;
            };
            expect(planHas[plan][0], s->directionQ99[plan][0][0]);
            expect(planHas[plan][1], s->residualQ99[plan][0]);
            // Plan 1 has no texture radius.
            expect(planHas[plan][1] && plan != 1, s->textureQ99[plan][0]);
            expect(planHas[plan][2], s->directionQ99Wide[plan][0][0]);
            expect(planHas[plan][3], s->directionQ99Widest[plan][0][0]);
        }
    }
}

TEST_F(NoiseStatisticsKernelTest, ExtrapolationUsesTheClampedRatioOfTheLastMeasuredLevels) {
    // 64 x 64, five levels: levels 0-2 are measured, level 3 (8 x 8) and level 4 are extrapolated with
    // the ratio of levels 2 and 1, clamped to [0.5, 1].
    Plane checker(64, 64);
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 64; ++x) checker.at(x, y) = ((x + y) & 1) ? 10.0f : -10.0f;
    // Detail that grows with the scale: doubled noise blocks, coarsest strongest.
    Plane coarse(64, 64);
    const Plane n8 = gaussianNoise(8, 8, 8.0f, 16, 0.0f);
    const Plane n16 = gaussianNoise(16, 16, 1.0f, 17, 0.0f);
    for (int64_t y = 0; y < 64; ++y)
        for (int64_t x = 0; x < 64; ++x) coarse.at(x, y) = n8.at(x / 8, y / 8) + n16.at(x / 4, y / 4);
    struct Case {
        const char* name;
        const Plane& plane;
        bool ratioAboveOne;
    } cases[] = {{"checkerboard", checker, false}, {"coarse detail", coarse, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = measure(c.plane, 5, 0);
        const float raw = std::fabs(s->noiseQ99[2] / s->noiseQ99[1]);
        EXPECT_EQ(raw > 1.0f, c.ratioAboveOne) << raw;
        const float ratio = std::clamp(raw, 0.5f, 1.0f);
        for (int L = 3; L < 5; ++L) {
            EXPECT_FLOAT_EQ(s->noiseMean[L], -std::fabs(s->noiseMean[L - 1]) * ratio);
            EXPECT_FLOAT_EQ(s->noiseQ99[L], -std::fabs(s->noiseQ99[L - 1]) * ratio);
            EXPECT_FLOAT_EQ(s->noiseMedian[L], -std::fabs(s->noiseMedian[L - 1]) * ratio);
            for (int k = 0; k < 8; ++k) EXPECT_EQ(s->scaleSpread[L][k], s->scaleSpread[2][k]);
        }
    }
    // With only level 0 measured the ratio is 0.5: 20 x 20 has a 10 x 10 level 1 (inner 2 x 2).
    const auto s = measure(gaussianNoise(20, 20, 4.0f, 18), 2, 0);
    EXPECT_FLOAT_EQ(s->noiseQ99[1], -0.5f * s->noiseQ99[0]);
    EXPECT_FLOAT_EQ(s->noiseMedian[1], -0.5f * s->noiseMedian[0]);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(s->scaleSpread[1][k], s->scaleSpread[0][k]);
}

TEST_F(NoiseStatisticsKernelTest, FlatPlaneStoresTheOffsetAndNoSpread) {
    const auto s = measure(Plane(64, 64, 0.0f), 3, -1);
    for (int L = 0; L < 3; ++L) {
        EXPECT_EQ(s->noiseMean[L], 1e-6f);
        EXPECT_EQ(s->noiseQ99[L], 1e-6f);
        EXPECT_EQ(s->noiseMedian[L], 1e-6f);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(s->scaleSpread[L][k], kUnset);
    }
    EXPECT_EQ(s->directionQ99[4][0][5], 1e-6f);
    EXPECT_EQ(s->residualQ99[2][0], 1e-6f);
    EXPECT_EQ(s->directionQ99Widest[4][0][9], 1e-6f);
}

// ---- Robustness ----

TEST_F(NoiseStatisticsKernelTest, SmallAndThinAreasStayInsideThePlane) {
    // Every size reaches the filters and the band split; the allocation of exactly the plane's size and
    // the NaN-filled scratch show any read outside what was written.
    const int64_t sizes[][2] = {{1, 1}, {1, 40},  {40, 1}, {2, 3},  {7, 5},
                                {9, 9}, {17, 13}, {33, 2}, {3, 70}, {45, 29}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1]);
        const auto s = measure(gaussianNoise(size[0], size[1], 4.0f, 19), 5, -1);
        for (int i = 0; i < NoiseStatistics::kMeasuredFloats; ++i)
            ASSERT_FALSE(std::isnan(s->floats()[i])) << "float " << i;
    }
}

TEST_F(NoiseStatisticsKernelTest, LevelsWiderThanTheSlantedFiltersMeasureTheirPlansOnACrop) {
    // 1100 x 64: levels 0 and 1 are wider than 512, level 2 (275 x 16) is not.
    const Plane wide = gaussianNoise(1100, 64, 4.0f, 20);
    const Plane crop = gaussianNoise(512, 64, 4.0f, 21);
    const auto s = measure(wide, 3, 2);
    const auto c = measure(crop, 1, 2);
    for (int a = 0; a < 8; ++a) {
        for (int L = 0; L < 3; ++L) EXPECT_GT(s->directionQ99[2][L][a], 0.0f) << L << " " << a;
        // The same kind of noise gives the same quantile within its sampling error.
        EXPECT_TRUE(near(s->directionQ99[2][0][a], c->directionQ99[2][0][a], 0.05f)) << a;
    }
    EXPECT_TRUE(near(s->residualQ99[2][0], c->residualQ99[2][0], 0.05f));
}

TEST_F(NoiseStatisticsKernelTest, StopAtAnyCheckPointReturnsAtOnceWithTheStackBalanced) {
    const Plane p = gaussianNoise(48, 48, 4.0f, 22);
    CountingNotifier counter(0);
    TerminateNotifier* counterPtr = &counter;
    const auto full = measure(p, 5, -1, &counterPtr);
    ASSERT_GT(counter.asked, 10);
    for (int stopAt = 1; stopAt <= counter.asked; ++stopAt) {
        SCOPED_TRACE(stopAt);
        CountingNotifier stopper(stopAt);
        TerminateNotifier* stopperPtr = &stopper;
        measure(p, 5, -1, &stopperPtr);
        EXPECT_EQ(stopper.asked, stopAt) << "asked again after the stop";
    }
    // Without a notifier (a null address, or one holding null) the measurement runs to the end.
    TerminateNotifier* none = nullptr;
    TerminateNotifier* const* notifiers[] = {nullptr, &none};
    for (TerminateNotifier* const* notifier : notifiers) {
        const auto s = measure(p, 5, -1, notifier);
        EXPECT_EQ(std::memcmp(s.get(), full.get(), sizeof(NoiseStatistics)), 0);
    }
}

// Says stop at the first question after a plan's level-0 stage 1 is stored, and counts the questions
// from there on.
class StopAfterPlan : public TerminateNotifier {
public:
    StopAfterPlan(const NoiseStatistics& s, int64_t p) : stats(s), plan(p) {}
    bool shouldStop() override {
        if (!stopped) stopped = stats.directionQ99[plan][0][0] != kUnset;
        asksAfterStop += stopped ? 1 : 0;
        return stopped;
    }
    const NoiseStatistics& stats;
    const int64_t plan;
    bool stopped = false;
    int asksAfterStop = 0;
};

TEST_F(NoiseStatisticsKernelTest, StopAfterAPlanLeavesTheLaterPlansUnset) {
    // Plans 1 and 2 have no check point after stage 1, so the stop comes before the next plan; plan 3
    // asks again before its stage 2, which then stays unset as well.
    const Plane p = gaussianNoise(64, 64, 4.0f, 24);
    for (int64_t plan : {1, 2, 3}) {
        SCOPED_TRACE(plan);
        NoiseStatistics stats;
        std::memset(static_cast<void*>(&stats), 0x5A, sizeof(stats));
        StopAfterPlan stopper(stats, plan);
        TerminateNotifier* stopperPtr = &stopper;
        measureNoiseStatistics(&stopperPtr, p.v.data(), p.w, p.h, &stats, 2, -1, stack);
        expectBalanced();
        EXPECT_EQ(stopper.asksAfterStop, 1) << "asked again after the stop";
        for (int64_t a = 0; a < kDirectionPlans[plan].angleCount; ++a)
            EXPECT_GT(stats.directionQ99[plan][0][a], 0.0f) << a;
        EXPECT_GT(stats.residualQ99[plan][0], 0.0f);
        for (int64_t a = 0; a < 16; ++a) EXPECT_EQ(stats.directionQ99Wide[plan][0][a], kUnset) << a;
        EXPECT_EQ(stats.noiseQ99[1], kUnset) << "level 1 was not reached";
        for (int64_t later = plan + 1; later < 5; ++later)
            for (int L = 0; L < 5; ++L) {
                SCOPED_TRACE(testing::Message() << "plan " << later << " level " << L);
                EXPECT_EQ(stats.residualQ99[later][L], kUnset);
                EXPECT_EQ(stats.textureQ99[later][L], kUnset);
                for (int64_t a = 0; a < 16; ++a) {
                    EXPECT_EQ(stats.directionQ99[later][L][a], kUnset) << a;
                    EXPECT_EQ(stats.directionQ99Wide[later][L][a], kUnset) << a;
                    EXPECT_EQ(stats.directionQ99Widest[later][L][a], kUnset) << a;
                }
            }
    }
}

TEST_F(NoiseStatisticsKernelTest, BlockMatchingSectionIsResetOnEveryCall) {
    const Plane p = gaussianNoise(64, 64, 4.0f, 23);
    NoiseStatistics reset;
    reset.clearBlockMatchingSection();
    // Plan 2 does not measure patterns: the section is just cleared.
    const auto s = measure(p, 2, 2);
    EXPECT_EQ(std::memcmp(s->patternScore, reset.patternScore, sizeof(reset.patternScore)), 0);
    EXPECT_EQ(std::memcmp(s->patternOffsets, reset.patternOffsets, sizeof(reset.patternOffsets)), 0);
    EXPECT_EQ(std::memcmp(s->matchContrastLow, reset.matchContrastLow, sizeof(reset.matchContrastLow)), 0);
    EXPECT_EQ(std::memcmp(s->matchContrastHigh, reset.matchContrastHigh, sizeof(reset.matchContrastHigh)), 0);
    // Plan 4 measures patterns with its stage 3, which level 1 (32 x 32) is too small for.
    const auto m = measure(p, 2, 4);
    EXPECT_GT(m->matchContrastLow[0][0], 0.0f);
    EXPECT_GT(m->matchContrastHigh[1][0], 0.0f);
    EXPECT_EQ(m->matchContrastLow[0][1], -1.0f);
    EXPECT_EQ(m->matchContrastHigh[1][1], -1.0f);
}

} // namespace
