// The line filter and direction-selection kernels run for real on PoCL, launched with the shapes the
// host operations use: every kernel against its CPU twin (DirectionalFilter in its zero border mode,
// MaxAcrossPlanes, and the band filter's per-pixel loops) on random planes of odd and one-pixel sizes,
// at buffer offsets that are not zero. Outputs start as NaN between NaN guards, so a sample left
// unwritten or a write outside the plane fails; source guards are huge, so a read outside shows too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "PoclPlanes.h"
#include "gpu/GPUKernelSets.h"
#include "image/RowPrimitives.h"
#include "kernels/DirectionalFilter.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kSourceGuard = 1e30f;
constexpr size_t kLead = 7;
constexpr size_t kTail = 64;
constexpr float kRootScale = 0.75f;

// How far each kernel may stray from its twin (results are at most 1 in magnitude); kernels not listed
// are exact. The CPU sums slanted lines in double and rows and columns with float running sums.
struct Tolerance {
    const char* kernel;
    double absolute;
    double relative;
};
const Tolerance kTolerances[] = {
    // A float sum of up to 35 samples, then a division (and a root): a few roundings of sums below 35.
    {"V1ja83A", 2e-6, 0},
    {"P1813ak", 2e-6, 0},
    {"nePafn1", 2e-6, 0},
    // A float running sum carries one rounding per step along segments of up to 64 outputs.
    {"oO5aUlr", 4e-6, 0},
    {"Lh7nGkc", 4e-6, 0},
    {"h7SU5AD", 4e-6, 0},
    {"foexT0Y", 4e-6, 0},
    {"PaEXleX", 4e-6, 0},
    // (a + b) + c times 0.33333334 in float against a double sum times 1/3: two float roundings.
    {"HMP8ujz", 2.5e-7, 0},
    {"gUL7mUm", 2.5e-7, 0},
    {"ljxiL6I", 2.5e-7, 0},
    {"yKEFJwn", 2.5e-7, 0},
    {"unrRKqf", 2.5e-7, 0},
    {"JZELEX6", 2.5e-7, 0},
};
const Tolerance& toleranceOf(const std::string& kernel) {
    for (const Tolerance& t : kTolerances)
        if (kernel == t.kernel) return t;
    static const Tolerance exact{"", 0, 0};
    return exact;
}

struct Size {
    int32_t w;
    int32_t h;
};
const Size kSizes[] = {{1, 23}, {23, 1}, {79, 39}, {130, 97}};
const int32_t kRadii[] = {0, 1, 2, 5, 17};

// The angles of the CPU direction plans besides 0 and pi/2, with the steps (dx, dy) of their lines.
struct TabledAngle {
    float angle;
    int32_t dx;
    int32_t dy;
};
const TabledAngle kTabled[] = {
    {0.24497867f, 4, 1}, {0.4636476f, 2, 1},  {0.6435011f, 4, 3},  {0.78539819f, 1, 1}, {0.92729521f, 3, 4},
    {1.1071488f, 1, 2},  {1.3258177f, 1, 4},  {1.815775f, -1, 4},  {2.0344439f, -1, 2}, {2.2142975f, -3, 4},
    {2.3561945f, -1, 1}, {2.4980915f, -4, 3}, {2.6779451f, -2, 1}, {2.8966141f, -4, 1},
};

// Group widths and segment lengths the rotation plan may pair with a tabled angle.
struct Shape {
    int32_t a;
    int32_t b;
};
const Shape kShapes[] = {{64, 8}, {128, 32}, {256, 64}, {64, 16}};

GPUDim3 dim(int64_t x, int64_t y = 1) {
    return GPUDim3{static_cast<uint32_t>(x), static_cast<uint32_t>(y), 1};
}
int64_t ceilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// Magnitudes in [0.25, 1] with random signs: means of squares stay away from 0, where a root would
// magnify the rounding of the sum beneath it.
std::vector<float> randomPlane(std::mt19937& rng, size_t n) {
    return signedPlane(rng, n, 0.25f, 1.0f);
}

// The CPU result of a line kernel: the moving average of the samples (processing 0), of their squares
// (1), or k times the root of the latter (3).
std::vector<float> lineTwin(const DirectionalFilter& filter, const std::vector<float>& plane,
                            const std::vector<float>& squares, int32_t r, int processing) {
    std::vector<float> out(plane.size());
    filter.apply(processing == 0 ? plane.data() : squares.data(), out.data(), r, 1);
    if (processing == 3)
        ScaledSqrtAbsRow(out.data(), out.data(), kRootScale, static_cast<int64_t>(out.size()));
    return out;
}

class FilterLineKernelsTest : public PoclSuite {
protected:
    void SetUp() override {
        PoclSuite::SetUp();
        if (IsSkipped()) return;
        limits = currentGPULaunchLimits();
        ASSERT_NE(limits, nullptr);
    }

    // `values` kLead elements into a fresh buffer, between guard elements.
    template <class T> static GPUBuffer place(const std::vector<T>& values, T guard) {
        return placeGuarded(*slot, values, Guards<T>{kLead, kTail, guard});
    }
    // The n elements of a placed buffer; fails the test when a guard element changed.
    template <class T> static std::vector<T> fetch(const GPUBuffer& buffer, size_t n, T guard) {
        return fetchGuarded(*slot, buffer, n, Guards<T>{kLead, kTail, guard});
    }

    const GPULaunchLimits* limits = nullptr;
};

// The general line kernels at 0, pi/2, the tabled angles and random ones, with the host's launch: at
// least 128 columns of items, one row of groups per plane row.
TEST_F(FilterLineKernelsTest, GeneralLinesMatchDirectionalFilter) {
    jevx6k& set = *filterKernelTable[1];
    std::mt19937 rng(71);
    std::vector<float> angles = {0.0f, 1.5707964f};
    for (const TabledAngle& t : kTabled) angles.push_back(t.angle);
    // Random angles away from the axes, where the CPU filter switches to rows and columns at 0.01.
    std::uniform_real_distribution<float> randomAngle(0.02f, 3.1215927f);
    while (angles.size() < std::size(kTabled) + 6) {
        const float a = randomAngle(rng);
        if (std::fabs(a - 1.5707964f) > 0.02f) angles.push_back(a);
    }
    struct Kernel {
        const char* name;
        int processing;
    };
    const Kernel kernels[] = {{"V1ja83A", 0}, {"P1813ak", 1}, {"nePafn1", 3}};

    for (const Size size : kSizes) {
        const size_t n = static_cast<size_t>(size.w) * size.h;
        const std::vector<float> plane = randomPlane(rng, n);
        std::vector<float> squares(n);
        SquareRow(plane.data(), squares.data(), static_cast<int64_t>(n));
        const int64_t span = std::max<int64_t>(size.w, 128);
        const int64_t b = std::min<int64_t>(static_cast<int64_t>(limits->groupRotate), span);
        for (const float angle : angles) {
            DirectionalFilter filter;
            ASSERT_TRUE(filter.setup(size.w, size.h, angle));
            const float t = std::tan(angle);
            const GPUBuffer s = place(plane, kSourceGuard);
            for (const int32_t r : kRadii) {
                for (const Kernel& kernel : kernels) {
                    const GPUBuffer d = place(std::vector<float>(n, kNaN), kNaN);
                    const GPUDim3 grid = dim(ceilDiv(span, b), size.h);
                    const GPUDim3 block = dim(b);
                    if (kernel.processing == 0)
                        set.V1ja83A(grid, block, s.handle, s.offset, d.handle, d.offset, size.w, size.h, r,
                                    t);
                    else if (kernel.processing == 1)
                        set.P1813ak(grid, block, s.handle, s.offset, d.handle, d.offset, size.w, size.h, r,
                                    t);
                    else
                        set.nePafn1(grid, block, s.handle, s.offset, d.handle, d.offset, size.w, size.h, r, t,
                                    kRootScale);
                    const std::vector<float> got = fetch(d, n, kNaN);
                    const Tolerance& tolerance = toleranceOf(kernel.name);
                    EXPECT_TRUE(sameAsTwin(got, lineTwin(filter, plane, squares, r, kernel.processing),
                                           tolerance.absolute, tolerance.relative, &plane))
                        << kernel.name << " " << size.w << "x" << size.h << ", angle " << angle << ", r "
                        << r;
                }
            }
            slot->release();
        }
    }
}

// The tabled angles' fast paths: running sums along (dx, dy) and the diagonals with groups of 64 to 256
// items and segments of 8 to 64 outputs, and the three-tap diagonals at radius 1.
TEST_F(FilterLineKernelsTest, SlopeLinesMatchDirectionalFilter) {
    jevx6k& set = *filterKernelTable[1];
    // One launch: the planes, the line's steps, the radius, and the grid and group the host would use.
    struct Launch {
        GPUBuffer s, d;
        int32_t w, h, r, dx, dy;
        Shape shape;
        GPUDim3 grid, block;
    };
    enum Lines { kSteps, kDiagonals, kMainDiagonal, kAntiDiagonal };
    struct Kernel {
        const char* name;
        Lines lines; // the angles it serves; the two single-diagonal forms only at radius 1
        int processing;
        std::function<void(const Launch&)> run;
    };
    const Kernel kernels[] = {
        {"oO5aUlr", kSteps, 0,
         [&](const Launch& l) {
             set.oO5aUlr(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h, l.r, l.dx,
                         l.dy, l.shape.a, l.shape.b);
         }},
        {"Lh7nGkc", kSteps, 1,
         [&](const Launch& l) {
             set.Lh7nGkc(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h, l.r, l.dx,
                         l.dy, l.shape.a, l.shape.b);
         }},
        {"h7SU5AD", kDiagonals, 0,
         [&](const Launch& l) {
             set.h7SU5AD(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h, l.r, l.dx,
                         l.shape.a, l.shape.b);
         }},
        {"foexT0Y", kDiagonals, 1,
         [&](const Launch& l) {
             set.foexT0Y(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h, l.r, l.dx,
                         l.shape.a, l.shape.b);
         }},
        {"PaEXleX", kDiagonals, 3,
         [&](const Launch& l) {
             set.PaEXleX(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h, l.r, l.dx,
                         l.shape.a, l.shape.b, kRootScale);
         }},
        {"HMP8ujz", kMainDiagonal, 0,
         [&](const Launch& l) {
             set.HMP8ujz(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h);
         }},
        {"gUL7mUm", kMainDiagonal, 1,
         [&](const Launch& l) {
             set.gUL7mUm(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h);
         }},
        {"ljxiL6I", kMainDiagonal, 3,
         [&](const Launch& l) {
             set.ljxiL6I(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h,
                         kRootScale);
         }},
        {"yKEFJwn", kAntiDiagonal, 0,
         [&](const Launch& l) {
             set.yKEFJwn(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h);
         }},
        {"unrRKqf", kAntiDiagonal, 1,
         [&](const Launch& l) {
             set.unrRKqf(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h);
         }},
        {"JZELEX6", kAntiDiagonal, 3,
         [&](const Launch& l) {
             set.JZELEX6(l.grid, l.block, l.s.handle, l.s.offset, l.d.handle, l.d.offset, l.w, l.h,
                         kRootScale);
         }},
    };
    std::mt19937 rng(72);
    for (size_t si = 0; si < std::size(kSizes); ++si) {
        const Size size = kSizes[si];
        const size_t n = static_cast<size_t>(size.w) * size.h;
        const std::vector<float> plane = randomPlane(rng, n);
        std::vector<float> squares(n);
        SquareRow(plane.data(), squares.data(), static_cast<int64_t>(n));
        // The three-tap kernels: one item per pixel over at least 128 columns.
        const int64_t span = std::max<int64_t>(size.w, 128);
        const int64_t tapGroup = std::min<int64_t>(static_cast<int64_t>(limits->groupRotate), span);
        for (size_t ai = 0; ai < std::size(kTabled); ++ai) {
            const TabledAngle& line = kTabled[ai];
            const int32_t adx = std::abs(line.dx);
            const Lines lines = adx != line.dy ? kSteps : kDiagonals;
            DirectionalFilter filter;
            ASSERT_TRUE(filter.setup(size.w, size.h, line.angle));
            Launch launch{place(plane, kSourceGuard),
                          {},
                          size.w,
                          size.h,
                          0,
                          line.dx,
                          line.dy,
                          kShapes[(si + ai) % std::size(kShapes)],
                          {},
                          {}};
            const Shape shape = launch.shape;
            // The running sums: a items per group and one more group than the plane's width needs for
            // steep lines, rows of groups b canonical rows apart; flat lines reach as far right as the
            // staircase's last step, in bands of dy·b / |dx| rows.
            GPUDim3 grid = dim(ceilDiv(size.w, shape.a) + 1, ceilDiv(size.h, shape.b));
            if (adx > line.dy) {
                const int32_t rows = line.dy * shape.b / adx;
                const float reach =
                    static_cast<float>(size.w - 1) * static_cast<float>(line.dy) / static_cast<float>(adx) +
                    0.26f;
                const int64_t q = static_cast<int64_t>(std::nearbyint(reach));
                grid = dim((shape.a + q) / shape.a + 1, ceilDiv(size.h, rows));
            }
            for (const int32_t r : kRadii) {
                for (const Kernel& kernel : kernels) {
                    const bool threeTaps = kernel.lines == kMainDiagonal || kernel.lines == kAntiDiagonal;
                    if (threeTaps ? r != 1 || lines != kDiagonals ||
                                        (kernel.lines == kMainDiagonal) != (line.dx == 1)
                                  : kernel.lines != lines)
                        continue;
                    launch.d = place(std::vector<float>(n, kNaN), kNaN);
                    launch.r = r;
                    launch.grid = threeTaps ? dim(ceilDiv(span, tapGroup), size.h) : grid;
                    launch.block = threeTaps ? dim(tapGroup) : dim(shape.a);
                    kernel.run(launch);
                    const std::vector<float> got = fetch(launch.d, n, kNaN);
                    const Tolerance& tolerance = toleranceOf(kernel.name);
                    EXPECT_TRUE(sameAsTwin(got, lineTwin(filter, plane, squares, r, kernel.processing),
                                           tolerance.absolute, tolerance.relative, &plane))
                        << kernel.name << " " << size.w << "x" << size.h << ", (" << line.dx << ", "
                        << line.dy << "), r " << r << ", group " << shape.a << ", segment " << shape.b;
                }
            }
            slot->release();
        }
    }
}

// Direction selection over stacks holding ties, all-negative pixels and NaN responses, then the
// preference for the remembered plane and the read at the chosen plane, in both index widths; and the
// masked accumulation. The twins are MaxAcrossPlanes and the band filter's loops; all are exact.
TEST_F(FilterLineKernelsTest, DirectionSelectionMatchesTheBandFilter) {
    jevx6k& set = *filterKernelTable[1];
    std::mt19937 rng(73);
    const float kChoices[] = {-0.5f, -0.1f, 0.0f, 0.2f, 0.5f, 0.7f, kNaN};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const auto launch = [](int32_t n, uint64_t limit) {
        const int64_t b = std::min<int64_t>(n, static_cast<int64_t>(limit));
        return std::make_pair(dim(ceilDiv(n, b)), dim(b));
    };
    const float k = 0.5f;

    for (const int32_t n : {1, 257, 1000}) {
        for (const int32_t count : {0, 1, 3, 16}) {
            SCOPED_TRACE("n " + std::to_string(n) + ", " + std::to_string(count) + " planes");
            // Planes a stride apart, the gap between them huge so that a stray read shows.
            const int32_t stride = n + 5;
            std::vector<float> stack(static_cast<size_t>(std::max(count, 1)) * stride, kSourceGuard);
            for (int32_t j = 0; j < count; ++j)
                for (int32_t i = 0; i < n; ++i)
                    stack[static_cast<size_t>(j) * stride + i] =
                        (rng() % 4 != 0) ? kChoices[rng() % std::size(kChoices)] : unit(rng) * 2.0f - 1.0f;
            const size_t un = static_cast<size_t>(n);
            std::vector<uint8_t> index(un);
            std::vector<float> maximum(un);
            MaxAcrossPlanes(stack.data(), index.data(), maximum.data(), n, stride, count);
            const std::vector<int32_t> index32(index.begin(), index.end());
            const GPUBuffer st = place(stack, kSourceGuard);

            const auto [grid, block] = launch(n, limits->groupSYW1ja7);
            const GPUBuffer i8 = place(std::vector<uint8_t>(un, 0xEE), uint8_t{0xEE});
            const GPUBuffer i32 = place(std::vector<int32_t>(un, -7), int32_t{-7});
            const GPUBuffer m8 = place(std::vector<float>(un, kNaN), kNaN);
            const GPUBuffer m32 = place(std::vector<float>(un, kNaN), kNaN);
            set.SYW1ja7(grid, block, st.handle, st.offset, i8.handle, i8.offset, m8.handle, m8.offset, n,
                        stride, count);
            set.LqmFn1j(grid, block, st.handle, st.offset, i32.handle, i32.offset, m32.handle, m32.offset, n,
                        stride, count);
            EXPECT_EQ(fetch(i8, un, uint8_t{0xEE}), index) << "SYW1ja7";
            EXPECT_TRUE(sameAsTwin(fetch(m8, un, kNaN), maximum, 0)) << "SYW1ja7";
            EXPECT_EQ(fetch(i32, un, int32_t{-7}), index32) << "LqmFn1j";
            EXPECT_TRUE(sameAsTwin(fetch(m32, un, kNaN), maximum, 0)) << "LqmFn1j";
            if (count == 0) {
                slot->release();
                continue;
            }

            // The remembered plane against the current choice; weights in [0, 1], some NaN.
            std::vector<uint8_t> remembered(un);
            std::vector<float> weight(un);
            for (size_t i = 0; i < un; ++i) {
                remembered[i] = static_cast<uint8_t>(rng() % static_cast<uint32_t>(count));
                weight[i] = rng() % 16 == 0 ? kNaN : unit(rng);
            }
            std::vector<uint8_t> keptRemembered = remembered, keptChosen = index;
            std::vector<float> keptBest = maximum;
            for (size_t i = 0; i < un; ++i) {
                const uint8_t a = keptRemembered[i];
                keptRemembered[i] = keptChosen[i];
                const float v = (weight[i] * k + 1.0f) * stack[static_cast<size_t>(a) * stride + i];
                if (v > keptBest[i]) {
                    keptBest[i] = v;
                    keptChosen[i] = a;
                }
            }
            const auto [pGrid, pBlock] = launch(n, limits->groupCmi8a81);
            const GPUBuffer wt = place(weight, kSourceGuard);
            const GPUBuffer r8 = place(remembered, uint8_t{0xEE});
            const GPUBuffer c8 = place(index, uint8_t{0xEE});
            const GPUBuffer b8 = place(maximum, kNaN);
            const GPUBuffer r32 =
                place(std::vector<int32_t>(remembered.begin(), remembered.end()), int32_t{-7});
            const GPUBuffer c32 = place(index32, int32_t{-7});
            const GPUBuffer b32 = place(maximum, kNaN);
            set.Cmi8a81(pGrid, pBlock, r8.handle, r8.offset, wt.handle, wt.offset, c8.handle, c8.offset,
                        b8.handle, b8.offset, st.handle, st.offset, k, stride, n);
            set.jAS8v13(pGrid, pBlock, r32.handle, r32.offset, wt.handle, wt.offset, c32.handle, c32.offset,
                        b32.handle, b32.offset, st.handle, st.offset, k, stride, n);
            EXPECT_EQ(fetch(r8, un, uint8_t{0xEE}), keptRemembered) << "Cmi8a81";
            EXPECT_EQ(fetch(c8, un, uint8_t{0xEE}), keptChosen) << "Cmi8a81";
            EXPECT_TRUE(sameAsTwin(fetch(b8, un, kNaN), keptBest, 0)) << "Cmi8a81";
            EXPECT_EQ(fetch(r32, un, int32_t{-7}),
                      std::vector<int32_t>(keptRemembered.begin(), keptRemembered.end()))
                << "jAS8v13";
            EXPECT_EQ(fetch(c32, un, int32_t{-7}), std::vector<int32_t>(keptChosen.begin(), keptChosen.end()))
                << "jAS8v13";
            EXPECT_TRUE(sameAsTwin(fetch(b32, un, kNaN), keptBest, 0)) << "jAS8v13";

            // The response at the chosen plane.
            std::vector<float> chosenValue(un);
            for (size_t i = 0; i < un; ++i)
                chosenValue[i] = stack[static_cast<size_t>(keptChosen[i]) * stride + i];
            const auto [gGrid, gBlock] = launch(n, limits->groupKaKJ1cn);
            const GPUBuffer g8 = place(std::vector<float>(un, kNaN), kNaN);
            const GPUBuffer g32 = place(std::vector<float>(un, kNaN), kNaN);
            set.kaKJ1cn(gGrid, gBlock, c8.handle, c8.offset, st.handle, st.offset, g8.handle, g8.offset,
                        stride, n);
            set.Ak1nc8A(gGrid, gBlock, c32.handle, c32.offset, st.handle, st.offset, g32.handle, g32.offset,
                        stride, n);
            EXPECT_TRUE(sameAsTwin(fetch(g8, un, kNaN), chosenValue, 0)) << "kaKJ1cn";
            EXPECT_TRUE(sameAsTwin(fetch(g32, un, kNaN), chosenValue, 0)) << "Ak1nc8A";

            // Masked accumulation: the mask times the colour, then the factor, added last.
            const std::vector<float> colour = randomPlane(rng, 3 * un);
            std::vector<float> acc(3 * un), mask(un), total(un);
            for (float& v : acc) v = unit(rng) * 4.0f - 2.0f;
            for (float& v : mask) v = unit(rng);
            for (float& v : total) v = unit(rng) * 3.0f;
            const float factor[3] = {0.3f, -1.7f, 2.25f};
            std::vector<float> accAfter = acc, totalAfter = total;
            for (size_t i = 0; i < un; ++i) {
                for (size_t c = 0; c < 3; ++c) {
                    const float masked = mask[i] * colour[c * un + i];
                    accAfter[c * un + i] = accAfter[c * un + i] + masked * factor[c];
                }
                totalAfter[i] = totalAfter[i] + mask[i];
            }
            const auto [aGrid, aBlock] = launch(n, limits->groupPKAB00L);
            GPUBuffer a[3], c[3];
            for (size_t p = 0; p < 3; ++p) {
                a[p] = place(std::vector<float>(acc.begin() + p * un, acc.begin() + (p + 1) * un), kNaN);
                c[p] = place(std::vector<float>(colour.begin() + p * un, colour.begin() + (p + 1) * un),
                             kSourceGuard);
            }
            const GPUBuffer tw = place(total, kNaN);
            const GPUBuffer mk = place(mask, kSourceGuard);
            set.pKAB00L(aGrid, aBlock, a[0].handle, a[0].offset, a[1].handle, a[1].offset, a[2].handle,
                        a[2].offset, c[0].handle, c[0].offset, c[1].handle, c[1].offset, c[2].handle,
                        c[2].offset, factor[0], factor[1], factor[2], tw.handle, tw.offset, mk.handle,
                        mk.offset, n);
            for (size_t p = 0; p < 3; ++p)
                EXPECT_TRUE(sameAsTwin(
                    fetch(a[p], un, kNaN),
                    std::vector<float>(accAfter.begin() + p * un, accAfter.begin() + (p + 1) * un), 0))
                    << "pKAB00L colour " << p;
            EXPECT_TRUE(sameAsTwin(fetch(tw, un, kNaN), totalAfter, 0)) << "pKAB00L weight";
            slot->release();
        }
    }
}

} // namespace
