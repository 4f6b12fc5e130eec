// The element-wise, reduction and resampling math kernels run for real on PoCL: each GPU math operation
// against its CPU twin on random planes of odd sizes, at buffer offsets that are not zero, in place and
// out of place; the kernels' own edge values; and the kernels nothing launches, through the kernel set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PoclPlanes.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPUMathOps.h"
#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/Pyramid.h"

namespace {

// How close each kernel comes to its CPU twin. Inputs of the element-wise planes have magnitudes in
// [0.25, 8], so their terms stay below 32; the resampled planes hold values in [0, 255]. Kernels not
// listed here (the replicating doublings, the partial sums, the fill) are compared bit for bit.
struct Tolerance {
    const char* kernel;
    double absolute;
    double relative;
};
const Tolerance kTolerances[] = {
    {"Fqu18ca", 0, 0},
    {"A91kf83", 0, 0},
    {"nv8q1zc", 0, 0},
    {"T18fjaa", 0, 0},
    {"A891k3b", 0, 0},
    {"Fkq891F", 0, 0},
    {"PPaf5qa", 0, 0},
    // A product followed by a sum may be fused into one multiply-add: one rounding of a term below 32.
    {"u83F8zv", 8e-6, 0},
    {"AddSquaredPicGPUC", 8e-6, 0},
    {"pAsT8kf", 8e-6, 0},
    {"V18a1la", 8e-6, 0},
    {"R1kanve", 8e-6, 0},
    // The same fused rounding on outputs of up to 255 (the remapped ranges).
    {"G11agna", 1e-4, 0},
    // The device's division and square root are allowed 2.5 and 3 ulp.
    {"f910am3", 0, 1e-6},
    {"Q11fia1", 0, 1e-6},
    {"GF81ka8", 0, 1e-6},
    {"G19a8zn", 0, 1e-6},
    // The threshold travels as its reciprocal (one more rounding), then the device's division.
    {"G18znaA", 0, 1e-6},
    {"E91nYcd", 0, 1e-6},
    {"MQPF34a", 0, 1e-6},
    // Minimum and maximum are exact; the scale is 255 divided by the range on the device.
    {"KefwZb2", 0, 0},
    {"ZerPFa1", 0, 1e-6},
    // The bytes come from the device's own scale and offset.
    {"GvEt2C1", 0, 0},
    // The four samples are added in another order than the CPU's: one rounding of sums below 1,024.
    {"G891jaz", 3e-5, 0},
    // The four weighted terms are added in another order, and the edges fold two of them into one: up
    // to 4 ulp at 255.
    {"I18af8f", 6.1e-5, 0},
};

const Tolerance& toleranceOf(const std::string& kernel) {
    for (const Tolerance& t : kTolerances)
        if (kernel == t.kernel) return t;
    ADD_FAILURE() << "no tolerance for " << kernel;
    return kTolerances[0];
}

const float kGuard = -12345.0f;
constexpr size_t kTail = 5;

class MathArithmeticKernelsTest : public PoclSuite {
protected:
    // `values` at `lead` elements into a fresh buffer, between guard elements.
    template <class T> static GPUBuffer place(const std::vector<T>& values, size_t lead, T guard) {
        return placeGuarded(*slot, values, Guards<T>{lead, kTail, guard});
    }
    // The n elements of a placed buffer; fails the test when a guard element changed.
    template <class T> static std::vector<T> fetch(const GPUBuffer& buffer, size_t lead, size_t n, T guard) {
        return fetchGuarded(*slot, buffer, n, Guards<T>{lead, kTail, guard});
    }
};

using GpuOp = std::function<void(GPUBuffer a, GPUBuffer b, GPUBuffer c, GPUBuffer y, int64_t n)>;
using CpuOp = std::function<void(const float* a, const float* b, const float* c, float* y, int64_t n)>;

struct Elementwise {
    const char* kernel;
    const char* operation;
    GpuOp gpu;
    CpuOp cpu;
};

constexpr float kS = 0.37f, kT = -2.5f, kThreshold = 3.0f;

const std::vector<Elementwise>& elementwiseOperations() {
    using M = GPUMathOps;
    static const std::vector<Elementwise> table = {
        {"Fqu18ca", "abs", [](auto a, auto, auto, auto y, auto n) { M::abs(a, y, n); },
         [](auto a, auto, auto, auto y, auto n) { AbsRow(a, y, n); }},
        {"A91kf83", "add", [](auto a, auto b, auto, auto y, auto n) { M::add(a, b, y, n); },
         [](auto a, auto b, auto, auto y, auto n) { AddRows(a, b, y, n); }},
        {"u83F8zv", "addScaled", [](auto a, auto b, auto, auto y, auto n) { M::addScaled(a, b, y, kS, n); },
         [](auto a, auto b, auto, auto y, auto n) { AddScaledRow(a, b, y, kS, n); }},
        {"AddSquaredPicGPUC", "addSquaredPic",
         [](auto a, auto b, auto, auto y, auto n) { M::addSquaredPic(a, b, y, kS, n); },
         [](auto a, auto b, auto, auto y, auto n) { AddScaledSquareRow(a, b, y, kS, n); }},
        {"pAsT8kf", "blend", [](auto a, auto b, auto, auto y, auto n) { M::blend(a, b, y, kS, kT, n); },
         [](auto a, auto b, auto, auto y, auto n) { BlendRows(a, b, y, kS, kT, n); }},
        // The offset keeps every divisor b + 10 inside [2, 18].
        {"f910am3", "divideOffset",
         [](auto a, auto b, auto, auto y, auto n) { M::divideOffset(a, b, y, 10.0f, n); },
         [](auto a, auto b, auto, auto y, auto n) { DivideOffsetRows(a, b, y, 10.0f, n); }},
        {"V18a1la", "affine", [](auto a, auto, auto, auto y, auto n) { M::affine(a, y, kS, kT, n); },
         [](auto a, auto, auto, auto y, auto n) { AffineRow(a, y, kS, kT, n); }},
        {"PPaf5qa", "max", [](auto a, auto b, auto, auto y, auto n) { M::max(a, b, y, n); },
         [](auto a, auto b, auto, auto y, auto n) { MaxRows(a, b, y, n); }},
        {"R1kanve", "multiplyScaleAdd",
         [](auto a, auto b, auto c, auto y, auto n) { M::multiplyScaleAdd(a, b, c, y, kS, n); },
         [](auto a, auto b, auto c, auto y, auto n) { MultiplyScaleAddRows(a, b, c, y, kS, n); }},
        {"Fkq891F", "scale", [](auto a, auto, auto, auto y, auto n) { M::scale(a, y, kS, n); },
         [](auto a, auto, auto, auto y, auto n) { ScaleRow(a, y, kS, n); }},
        {"T18fjaa", "multiply", [](auto a, auto b, auto, auto y, auto n) { M::multiply(a, b, y, n); },
         [](auto a, auto b, auto, auto y, auto n) { MultiplyRows(a, b, y, n); }},
        {"G19a8zn", "scaledSqrtAbs",
         [](auto a, auto, auto, auto y, auto n) { M::scaledSqrtAbs(a, y, kS, n); },
         [](auto a, auto, auto, auto y, auto n) { ScaledSqrtAbsRow(a, y, kS, n); }},
        {"GF81ka8", "sqrtAbs", [](auto a, auto, auto, auto y, auto n) { M::sqrtAbs(a, y, n); },
         [](auto a, auto, auto, auto y, auto n) { SqrtAbsRow(a, y, n); }},
        {"Q11fia1", "reciprocal", [](auto a, auto, auto, auto y, auto n) { M::reciprocal(a, y, n); },
         [](auto a, auto, auto, auto y, auto n) { ReciprocalRow(a, y, n); }},
        {"A891k3b", "square", [](auto a, auto, auto, auto y, auto n) { M::square(a, y, n); },
         [](auto a, auto, auto, auto y, auto n) { SquareRow(a, y, n); }},
        {"nv8q1zc", "subtract", [](auto a, auto b, auto, auto y, auto n) { M::subtract(a, b, y, n); },
         [](auto a, auto b, auto, auto y, auto n) { SubtractRows(a, b, y, n); }},
        {"G18znaA", "softNormalize",
         [](auto a, auto b, auto, auto y, auto n) { M::softNormalize(a, b, y, kThreshold, n); },
         [](auto a, auto b, auto, auto y, auto n) { SoftNormalizeRow(a, b, y, kThreshold, n); }},
        {"E91nYcd", "softNormalizeSquared",
         [](auto a, auto b, auto, auto y, auto n) { M::softNormalizeSquared(a, b, y, kThreshold, n); },
         [](auto a, auto b, auto, auto y, auto n) { SoftNormalizeSquaredRow(a, b, y, kThreshold, n); }},
        // The CPU band filter takes two steps for it: the difference, then its soft normalisation.
        {"MQPF34a", "MQPF34a",
         [](auto a, auto b, auto, auto y, auto n) { M::MQPF34a(a, b, y, kThreshold, n); },
         [](auto a, auto b, auto, auto y, auto n) {
             std::vector<float> difference(static_cast<size_t>(n));
             SubtractRows(a, b, difference.data(), n);
             SoftNormalizeSquaredRow(a, difference.data(), y, kThreshold, n);
         }},
        {"G11agna", "remapClampInPlace",
         [](auto a, auto, auto, auto y, auto n) { M::remapClampInPlace(a, y, kS, kT, -3.0f, 0.5f, n); },
         [](auto a, auto, auto, auto y, auto n) { AffineClampRow(a, y, kS, kT, -3.0f, 0.5f, n); }},
        {"G11agna", "remapClamp [-2, 6] onto [0, 255]",
         [](auto a, auto, auto, auto y, auto n) { M::remapClamp(a, y, -2.0f, 6.0f, 0.0f, 255.0f, n); },
         [](auto a, auto, auto, auto y, auto n) { RemapClampRow(a, y, -2.0f, 6.0f, 0.0f, 255.0f, n); }},
        {"G11agna", "remapClamp [-2, 6] onto [255, 0]",
         [](auto a, auto, auto, auto y, auto n) { M::remapClamp(a, y, -2.0f, 6.0f, 255.0f, 0.0f, n); },
         [](auto a, auto, auto, auto y, auto n) { RemapClampRow(a, y, -2.0f, 6.0f, 255.0f, 0.0f, n); }},
        {"G11agna", "remapClamp of the empty range [1, 1]",
         [](auto a, auto, auto, auto y, auto n) { M::remapClamp(a, y, 1.0f, 1.0f, -1.0f, 1.0f, n); },
         [](auto a, auto, auto, auto y, auto n) { RemapClampRow(a, y, 1.0f, 1.0f, -1.0f, 1.0f, n); }},
        {"G11agna", "remapClampRatio [0.5, 0.5 * 9]",
         [](auto a, auto, auto, auto y, auto n) { M::remapClampRatio(a, y, 0.5f, 9.0f, 16.0f, 235.0f, n); },
         [](auto a, auto, auto, auto y, auto n) { RemapClampRow(a, y, 0.5f, 4.5f, 16.0f, 235.0f, n); }},
    };
    return table;
}

// Every element-wise operation against its twin, on planes that hold a NaN in each input (the twins'
// NaN rules: max gives b, the clamp gives its lower bound, soft normalisation leaves a NaN divisor out).
TEST_F(MathArithmeticKernelsTest, ElementwiseOperationsMatchTheirCpuTwinsInAndOutOfPlace) {
    std::mt19937 rng(24);
    for (const size_t n : {size_t{1}, size_t{7}, size_t{1001}, size_t{4099}}) {
        // Magnitudes in [0.25, 8] with random signs: no divisor near zero, no denormal products.
        std::vector<float> a = signedPlane(rng, n, 0.25f, 8.0f), b = signedPlane(rng, n, 0.25f, 8.0f),
                           c = signedPlane(rng, n, 0.25f, 8.0f);
        if (n >= 7) {
            a[3] = NAN;
            b[5] = NAN;
            c[6] = NAN;
        }
        const int64_t count = static_cast<int64_t>(n);
        for (const Elementwise& op : elementwiseOperations()) {
            std::vector<float> expected(n);
            op.cpu(a.data(), b.data(), c.data(), expected.data(), count);
            const Tolerance& tolerance = toleranceOf(op.kernel);
            for (const bool inPlace : {false, true}) {
                const GPUBuffer A = place(a, 3, kGuard), B = place(b, 5, kGuard), C = place(c, 11, kGuard);
                const GPUBuffer Y = inPlace ? A : place(std::vector<float>(n, kGuard), 7, kGuard);
                op.gpu(A, B, C, Y, count);
                const std::vector<float> got = fetch(Y, inPlace ? 3 : 7, n, kGuard);
                EXPECT_TRUE(sameAsTwin(got, expected, tolerance.absolute, tolerance.relative, &a))
                    << op.operation << " (" << op.kernel << "), n = " << n << (inPlace ? ", in place" : "");
                slot->release();
            }
        }
    }
}

// The kernels' own values: soft normalisation, the clamp (lower bound first), the widened empty range,
// roots of magnitudes, the fill and the guarded reciprocal square root that no operation launches, and
// launches whose cover passes n.
TEST_F(MathArithmeticKernelsTest, ElementwiseKernelsGiveTheirEdgeValues) {
    GPUMathAPI& set = *mathKernelTable[1];
    const auto one = [](int32_t items) { return GPUDim3{static_cast<uint32_t>(items), 1, 1}; };
    struct Case {
        const char* what;
        std::vector<float> a, b;
        std::function<void(GPUBuffer a, GPUBuffer b, GPUBuffer y, int64_t n)> run;
        std::vector<float> expected;
        double absolute;
    };
    const float kTwoTo63 = 9223372036854775808.0f; // 1 / sqrt(2^-126)
    const std::vector<Case> cases = {
        {"softNormalize: |b| / s <= 1 leaves a, above it divides",
         {5, 5, 5, 5, 8, -8},
         {0, 0.5f, -1, 1, 2, -4},
         [](auto a, auto b, auto y, auto n) { GPUMathOps::softNormalize(a, b, y, 1.0f, n); },
         {5, 5, 5, 5, 4, -2},
         0},
        {"softNormalizeSquared: |b s| = 2 gives a / 4",
         {8, -8, 3},
         {2, -2, 0},
         [](auto a, auto b, auto y, auto n) { GPUMathOps::softNormalizeSquared(a, b, y, 1.0f, n); },
         {2, -2, 3},
         0},
        {"MQPF34a: a = b leaves a",
         {7, -3, 1e6f},
         {7, -3, 1e6f},
         [](auto a, auto b, auto y, auto n) { GPUMathOps::MQPF34a(a, b, y, 0.001f, n); },
         {7, -3, 1e6f},
         0},
        {"clamp: below lo gives lo, above hi gives hi",
         {-100, -10, 0, 10, 100},
         {},
         [](auto a, auto, auto y, auto n) {
             GPUMathOps::remapClampInPlace(a, y, 1.0f, 0.0f, -10.0f, 10.0f, n);
         },
         {-10, -10, 0, 10, 10},
         0},
        {"clamp with lo > hi: lo below lo, hi for every other value",
         {-100, 9.5f, 10, 100},
         {},
         [](auto a, auto, auto y, auto n) {
             GPUMathOps::remapClampInPlace(a, y, 1.0f, 0.0f, 10.0f, -10.0f, n);
         },
         {10, 10, -10, -10},
         0},
        {"remapClamp of the empty range [0, 0] stays finite and puts 0 in the middle",
         {0, -1, 1},
         {},
         [](auto a, auto, auto y, auto n) { GPUMathOps::remapClamp(a, y, 0.0f, 0.0f, 0.0f, 255.0f, n); },
         {127.5f, 0, 255},
         0.01},
        {"sqrtAbs takes the root of the magnitude",
         {-4, 4, 0, -0.25f},
         {},
         [](auto a, auto, auto y, auto n) { GPUMathOps::sqrtAbs(a, y, n); },
         {2, 2, 0, 0.5f},
         0},
        {"fi1f891: 0 gives 2^63, never infinity",
         {0, -4, 0.25f},
         {},
         [&](auto a, auto, auto y, auto n) {
             set.fi1f891(one(1), one(static_cast<int32_t>(n)), a.handle, a.offset, y.handle, y.offset,
                         static_cast<int32_t>(n));
         },
         {kTwoTo63, 0.5f, 2},
         0},
        {"kjv8378 fills the plane",
         {1, 2, 3, 4, 5, 6, 7},
         {},
         [&](auto, auto, auto y, auto n) {
             set.kjv8378(one(2), one(4), y.handle, y.offset, 42.5f, static_cast<int32_t>(n));
         },
         {42.5f, 42.5f, 42.5f, 42.5f, 42.5f, 42.5f, 42.5f},
         0},
        {"7 groups of 3 items over n = 19 write exactly 19 elements",
         std::vector<float>(19, 1.5f),
         {},
         [&](auto a, auto, auto y, auto n) {
             set.Fkq891F(one(7), one(3), a.handle, a.offset, y.handle, y.offset, 2.0f,
                         static_cast<int32_t>(n));
         },
         std::vector<float>(19, 3.0f),
         0},
        {"n = 0 writes nothing",
         {},
         {},
         [&](auto a, auto, auto y, auto) {
             set.A91kf83(one(1), one(64), a.handle, a.offset, a.handle, a.offset, y.handle, y.offset, 0);
         },
         {},
         0},
    };
    for (const Case& c : cases) {
        const size_t n = c.expected.size();
        const GPUBuffer a = place(c.a, 2, kGuard);
        const GPUBuffer b = place(c.b.empty() ? c.a : c.b, 9, kGuard);
        const GPUBuffer y = place(std::vector<float>(n, kGuard), 6, kGuard);
        c.run(a, b, y, static_cast<int64_t>(n));
        EXPECT_TRUE(sameAsTwin(fetch(y, 6, n, kGuard), c.expected, c.absolute)) << c.what;
        slot->release();
    }
}

// Minimum, maximum, scale and offset of float planes (NaNs passed over, as the CPU does), then the 8-bit
// plane from them, against the CPU's MinMaxRow and AffineToByteRow (a flat plane becomes 128, NaNs included).
TEST_F(MathArithmeticKernelsTest, ReductionAndByteConversionMatchTheCpu) {
    struct Plane {
        int64_t width, height;
        const char* kind;
        uint32_t partialPairs; // the first pass's groups on an OpenCL device
    };
    const Plane planes[] = {
        {1, 1, "random", 1},    {7, 1, "random", 1},          {37, 11, "random", 2},
        {61, 67, "random", 16}, {1000, 5, "random", 20},      {350, 200, "random", 64},
        {13, 9, "flat", 1},     {17, 3, "flat with NaNs", 1}, {9, 5, "[-1, 3]", 1},
    };
    std::mt19937 rng(131);
    for (const Plane& p : planes) {
        const size_t n = static_cast<size_t>(p.width * p.height);
        const std::string kind = p.kind;
        std::vector<float> x = uniformPlane(rng, n, -50.0f, 400.0f);
        if (kind == "flat") std::fill(x.begin(), x.end(), 3.5f);
        if (kind == "flat with NaNs")
            for (size_t i = 0; i < n; ++i) x[i] = i % 3 == 0 ? NAN : -2.0f;
        if (kind == "[-1, 3]") {
            x = uniformPlane(rng, n, -1.0f, 3.0f);
            x[0] = -1.0f;
            x[1] = 1.0f; // 127.5, rounded to even
            x[2] = 3.0f;
        }
        if (kind == "random" && n > 10) {
            x[n / 3] = NAN;
            x[n - 1] = NAN;
        }
        SCOPED_TRACE(std::to_string(p.width) + " x " + std::to_string(p.height) + " " + kind);

        const uint32_t g = GPUMathOps::reduceGroupCount(static_cast<int64_t>(n));
        EXPECT_EQ(g, p.partialPairs);
        const GPUBuffer source = place(x, 9, kGuard);
        const GPUBuffer partials = place(std::vector<float>(2 * g, kGuard), 4, kGuard);
        const GPUBuffer result = place(std::vector<float>(4, kGuard), 1, kGuard);
        GPUMathOps::reduce(source, partials, result, static_cast<int64_t>(n));
        // Bytes rows wider than the plane, at a start between words.
        const int64_t pitch = p.width + 5;
        const size_t bytes = static_cast<size_t>(pitch * p.height);
        const GPUBuffer destination = place(std::vector<uint8_t>(bytes, 0xC9), 7, uint8_t{0xC9});
        GPUMathOps::GvEt2C1(source, result, p.width * 4, destination, pitch, p.width, p.height);

        float mn = 0, mx = 0;
        MinMaxRow(x.data(), &mn, &mx, static_cast<int64_t>(n));
        const std::vector<float> r = fetch(result, 1, 4, kGuard);
        EXPECT_TRUE(sameAsTwin(std::vector<float>{r[0], r[1]}, {mn, mx}, toleranceOf("KefwZb2").absolute));
        const std::vector<float> pairs = fetch(partials, 4, 2 * g, kGuard);
        EXPECT_EQ(*std::min_element(pairs.begin(), pairs.begin() + g), mn);
        EXPECT_EQ(*std::max_element(pairs.begin() + g, pairs.end()), mx);
        if (mn < mx) {
            EXPECT_TRUE(sameAsTwin(std::vector<float>{r[2]}, {255.0f / (mx - mn)}, 0,
                                   toleranceOf("ZerPFa1").relative));
            EXPECT_EQ(r[3], -(mn * r[2]));
        } else {
            EXPECT_EQ(r[2], 0.0f);
            EXPECT_EQ(r[3], 128.0f);
        }

        std::vector<uint8_t> twin(n, 128);
        if (mn < mx) AffineToByteRow(x.data(), r[2], r[3], twin.data(), static_cast<int64_t>(n));
        const std::vector<uint8_t> got = fetch(destination, 7, bytes, uint8_t{0xC9});
        std::vector<uint8_t> rows;
        for (int64_t row = 0; row < p.height; ++row) {
            const auto start = got.begin() + row * pitch;
            rows.insert(rows.end(), start, start + p.width);
            for (auto past = start + p.width; past != start + pitch; ++past)
                EXPECT_EQ(*past, 0xC9) << "row " << row;
        }
        EXPECT_TRUE(sameAsTwin(rows, twin, toleranceOf("GvEt2C1").absolute));
        if (kind == "[-1, 3]") {
            EXPECT_EQ(rows[0], 0);
            EXPECT_EQ(rows[1], 128);
            EXPECT_EQ(rows[2], 255);
        }
        slot->release();
    }
}

// The first pass on its own: a group whose items all start past n leaves the neutral pair.
TEST_F(MathArithmeticKernelsTest, ReductionGroupsThatSeeNothingLeaveTheNeutralPair) {
    const GPUBuffer source = place(std::vector<float>{3.0f, -4.0f}, 3, kGuard);
    const GPUBuffer partials = place(std::vector<float>(8, kGuard), 2, kGuard);
    mathKernelTable[1]->KefwZb2({4, 1, 1}, {2, 1, 1}, source.handle, source.offset, partials.handle,
                                partials.offset, 2);
    EXPECT_EQ(fetch(partials, 2, 8, kGuard),
              (std::vector<float>{-4.0f, FLT_MAX, FLT_MAX, FLT_MAX, 3.0f, -FLT_MAX, -FLT_MAX, -FLT_MAX}));
}

// Partial sums of |a - b|, bit for bit the float sums in their fixed order: per item its elements (two
// per pass of 512), then the halving tree over the group.
TEST_F(MathArithmeticKernelsTest, AbsoluteDifferenceSumsFollowTheirOrder) {
    std::mt19937 rng(44);
    for (const auto& [n, groups] : {std::pair{300, 1}, std::pair{100, 2}, std::pair{5000, 3}}) {
        const std::vector<float> a = uniformPlane(rng, n, -10, 10), b = uniformPlane(rng, n, -10, 10);
        const GPUBuffer A = place(a, 1, kGuard), B = place(b, 6, kGuard);
        const GPUBuffer P = place(std::vector<float>(groups, kGuard), 3, kGuard);
        mathKernelTable[1]->NMaw47a({static_cast<uint32_t>(groups), 1, 1}, {256, 1, 1}, A.handle, A.offset,
                                    B.handle, B.offset, P.handle, P.offset, n);
        std::vector<float> expected(groups);
        for (int k = 0; k < groups; ++k) {
            float sums[256];
            for (int l = 0; l < 256; ++l) {
                float sum = 0.0f;
                for (int j = k * 512 + l; j < n; j += groups * 512) {
                    sum = sum + std::fabs(a[j] - b[j]);
                    if (j + 256 < n) sum = sum + std::fabs(a[j + 256] - b[j + 256]);
                }
                sums[l] = sum;
            }
            for (int s = 128; s > 0; s >>= 1)
                for (int l = 0; l < s; ++l)
                    if (l + s < n) sums[l] = sums[l] + sums[l + s];
            expected[k] = sums[0];
        }
        EXPECT_EQ(fetch(P, 3, groups, kGuard), expected) << "n = " << n;
        slot->release();
    }
}

// Halving and doubling of pyramid levels against the CPU pyramid, and the replicating doubling of maps
// against plain replication, at every combination of the extra column and row.
TEST_F(MathArithmeticKernelsTest, PyramidResamplingMatchesTheCpu) {
    std::mt19937 rng(132);
    const std::pair<int64_t, int64_t> sizes[] = {{1, 1}, {1, 5}, {4, 1}, {2, 2}, {5, 3}, {17, 9}, {1001, 3}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const size_t n = static_cast<size_t>(w * h);
        std::vector<float> x = uniformPlane(rng, n, 0, 255);
        // An odd last column or row is not read by the halving.
        if (w % 2 != 0) x[static_cast<size_t>(w - 1)] = NAN;
        if (h % 2 != 0) x[n - 1] = NAN;
        const size_t halves = static_cast<size_t>((w / 2) * (h / 2));
        std::vector<float> twin(halves);
        Downsample2x2Plane(x.data(), twin.data(), w, h);
        const GPUBuffer source = place(x, 3, kGuard);
        const GPUBuffer half = place(std::vector<float>(halves, kGuard), 5, kGuard);
        GPUMathOps::downsample2x(source, half, w, h);
        EXPECT_TRUE(sameAsTwin(fetch(half, 5, halves, kGuard), twin, toleranceOf("G891jaz").absolute));
        slot->release();

        x = uniformPlane(rng, n, 0, 255);
        std::vector<uint8_t> bytes(n);
        std::vector<int32_t> words(n);
        for (size_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<uint8_t>(rng());
            words[i] = static_cast<int32_t>(rng());
        }
        words[0] = -7;
        if (n > 1) words[1] = 0x7fc00001; // a NaN's bits
        for (const int ec : {0, 1})
            for (const int er : {0, 1}) {
                const int64_t W = 2 * w + ec, H = 2 * h + er;
                const size_t out = static_cast<size_t>(W * H);
                std::vector<float> doubled(out);
                upsample2x(x.data(), doubled.data(), w, h, static_cast<uint8_t>(ec),
                           static_cast<uint8_t>(er));
                const GPUBuffer fs = place(x, 2, kGuard),
                                fd = place(std::vector<float>(out, kGuard), 1, kGuard);
                const GPUBuffer bs = place(bytes, 3, uint8_t{0xEE}),
                                bd = place(std::vector<uint8_t>(out), 5, uint8_t{0xEE});
                const GPUBuffer ws = place(words, 1, 0x5A5A5A5A),
                                wd = place(std::vector<int32_t>(out), 4, 0x5A5A5A5A);
                GPUMathOps::upsample2x(fs, fd, w, h, ec != 0, er != 0);
                GPUMathOps::YT81jaf(bs, bd, w, h, ec != 0, er != 0);
                GPUMathOps::G91klaF(ws, wd, w, h, ec != 0, er != 0);
                const std::vector<float> up = fetch(fd, 1, out, kGuard);
                EXPECT_TRUE(sameAsTwin(up, doubled, toleranceOf("I18af8f").absolute))
                    << "extra column " << ec << ", extra row " << er;
                // The extra column and row repeat the ones before them exactly.
                for (int64_t r = 0; r < H; ++r)
                    for (int64_t col = 0; col < W; ++col) {
                        const int64_t from = (er != 0 && r == H - 1 ? r - 1 : r) * W +
                                             (ec != 0 && col == W - 1 ? col - 1 : col);
                        ASSERT_EQ(up[r * W + col], up[from]) << r << ", " << col;
                    }
                std::vector<uint8_t> byteTwin(out);
                std::vector<int32_t> wordTwin(out);
                for (int64_t r = 0; r < H; ++r)
                    for (int64_t col = 0; col < W; ++col) {
                        const int64_t from = std::min(r / 2, h - 1) * w + std::min(col / 2, w - 1);
                        byteTwin[r * W + col] = bytes[from];
                        wordTwin[r * W + col] = words[from];
                    }
                EXPECT_EQ(fetch(bd, 5, out, uint8_t{0xEE}), byteTwin)
                    << "extra column " << ec << ", extra row " << er;
                EXPECT_EQ(fetch(wd, 4, out, 0x5A5A5A5A), wordTwin)
                    << "extra column " << ec << ", extra row " << er;
                slot->release();
            }
    }
}

// The doubling's own weights: a flat plane stays flat, and a single bright pixel spreads as 9/16, 3/16
// and 1/16 over the 4 x 4 output pixels around it.
TEST_F(MathArithmeticKernelsTest, BilinearDoublingKeepsItsWeights) {
    const GPUBuffer flat = place(std::vector<float>(6, 1.0f), 2, kGuard);
    const GPUBuffer flatOut = place(std::vector<float>(35, kGuard), 3, kGuard);
    GPUMathOps::upsample2x(flat, flatOut, 3, 2, true, true);
    EXPECT_EQ(fetch(flatOut, 3, 35, kGuard), std::vector<float>(35, 1.0f));

    std::vector<float> spot(25, 0.0f);
    spot[12] = 16.0f;
    const GPUBuffer source = place(spot, 1, kGuard);
    const GPUBuffer doubled = place(std::vector<float>(100, kGuard), 1, kGuard);
    GPUMathOps::upsample2x(source, doubled, 5, 5, false, false);
    const std::vector<float> up = fetch(doubled, 1, 100, kGuard);
    const float weights[4] = {1, 3, 3, 1};
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) {
            const bool inside = r >= 3 && r < 7 && c >= 3 && c < 7;
            EXPECT_EQ(up[r * 10 + c], inside ? weights[r - 3] * weights[c - 3] : 0.0f) << r << ", " << c;
        }
}

} // namespace
