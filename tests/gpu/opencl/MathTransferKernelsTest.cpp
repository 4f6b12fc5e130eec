// The fill, copy and sample-transfer kernels, the colour-model conversions, the frame differences and
// the noise map, run on PoCL: the values the kernels promise, exactly, and random planes of odd sizes at
// non-zero offsets, in place and out of place, against the CPU rows they stand in for. Every device
// plane sits between guard samples, so a launch that writes past its count fails as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "PoclPlanes.h"
#include "core/ProcessorTopology.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPUMathOps.h"
#include "image/ColorModel.h"
#include "image/HostRows.h"
#include "image/Image.h"
#include "image/RowConversions.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Sizes of the random planes: a lone sample, less than two groups of four, and sizes that leave a
// partial group of four and a partial work group.
constexpr int64_t kSizes[] = {1, 7, 1001, 4099};
// Guard samples behind every plane: more than the 15 a dithered launch may touch past a plane.
constexpr size_t kBack = 64;

// How far a kernel's result may stray from its CPU twin's, absolute and relative to the twin's value.
// Every kernel not listed is exact: integer results, and float results whose twin takes the same
// operations in the same order (the means of three are held to division by 3, as the kernels compute
// them, not to the host rows' multiplication by 0.33333334).
struct Tolerance {
    double absolute;
    double relative;
    const char* reason;
};
struct KernelTolerance {
    const char* kernel;
    Tolerance tolerance;
};
constexpr KernelTolerance kTolerances[] = {
    {"fvj8Af8", {1e-4, 0.0, "the twin adds green's Cr term before its Cb term: one rounding at |x| < 1024"}},
    {"kfF8Eio", {1.0, 0.0, "the host's dithered rows read the same table in another order"}},
    {"Fh18vka", {1.0, 0.0, "the host's 16-bit rows dither with offsets of their own"}},
};
Tolerance toleranceOf(const std::string& kernel) {
    for (const KernelTolerance& k : kTolerances)
        if (kernel == k.kernel) return k.tolerance;
    return {0.0, 0.0, "exact"};
}

// GPU samples against the twin's, within the kernel's tolerance.
template <class T>
::testing::AssertionResult closeToTwin(const char* kernel, const std::vector<T>& gpu,
                                       const std::vector<T>& cpu, const std::vector<float>* input = nullptr) {
    const Tolerance t = toleranceOf(kernel);
    ::testing::AssertionResult result = sameAsTwin(gpu, cpu, t.absolute, t.relative, input);
    if (!result) result << " (" << kernel << ": " << t.reason << ")";
    return result;
}

template <class T> T guardOf() {
    if constexpr (std::is_same_v<T, float>)
        return -1234.5f;
    else if constexpr (sizeof(T) == 1)
        return T{0xA5};
    else if constexpr (sizeof(T) == 2)
        return T{0xA5A5};
    else
        return T{0x11111111};
}

// A device plane between guard samples: `front` of them before it (so its buffer offset is never 0)
// and kBack after it.
template <class T> class Plane {
public:
    Plane(PoclSlot& slot, const std::vector<T>& samples, size_t front = 3)
        : slot_(slot), guards_{front, kBack, guardOf<T>()}, count_(samples.size()),
          buffer_(placeGuarded(slot, samples, guards_)) {}
    // A plane of `count` guard samples, for outputs: whatever a launch leaves unwritten shows.
    Plane(PoclSlot& slot, size_t count, size_t front = 5)
        : Plane(slot, std::vector<T>(count, guardOf<T>()), front) {}

    const GPUBuffer& buffer() const { return buffer_; }
    uint64_t handle() const { return buffer_.handle; }
    // The plane's start in elements of `samples` samples (the vector kernels take four at a time).
    GPUOffsetType offsetIn(int64_t samples) const {
        EXPECT_EQ(buffer_.offset % samples, 0) << "a plane for a vector kernel starts inside an element";
        return buffer_.offset / samples;
    }
    // The plane's samples as the device holds them; a changed guard fails the calling test.
    std::vector<T> read() const { return fetchGuarded(slot_, buffer_, count_, guards_); }

private:
    PoclSlot& slot_;
    Guards<T> guards_;
    size_t count_;
    GPUBuffer buffer_;
};

GPUMathAPI& math() {
    return *mathKernelTable[1];
}

// Groups of 64 items covering `items`, and one spare group whose items must leave everything alone.
struct Launch {
    GPUDim3 grid, block;
};
Launch withSpareGroup(int64_t items) {
    Launch l;
    l.block.x = 64;
    l.grid.x = static_cast<uint32_t>((std::max<int64_t>(items, 0) + 63) / 64 + 1);
    return l;
}

// Puts `values` at the start of a plane (as far as it reaches).
void plant(std::vector<float>& plane, const std::vector<float>& values) {
    std::copy_n(values.begin(), std::min(values.size(), plane.size()), plane.begin());
}

class MathTransferKernelsOnPocl : public PoclSuite {
protected:
    template <class T> Plane<T> plane(const std::vector<T>& samples, size_t front = 3) {
        return Plane<T>(*slot, samples, front);
    }
    template <class T> Plane<T> output(size_t count, size_t front = 5) {
        return Plane<T>(*slot, count, front);
    }
};

// ---- Fills ----

TEST_F(MathTransferKernelsOnPocl, FillsWriteTheirOwnItemsAndClearingRoundsUpToWholeItems) {
    // A NaN's bits: the pattern is stored as it is, not as a float.
    constexpr uint32_t kPattern = 0xFFC00001u;
    using Fill = void (*)(const Launch&, const Plane<uint32_t>&, int32_t);
    struct FillKernel {
        const char* name;
        int wordsPerItem;
        uint32_t value;
        Fill launch;
    } const kernels[] = {
        {"Aj8kV1c", 4, 0,
         [](const Launch& l, const Plane<uint32_t>& y, int32_t n) {
             math().Aj8kV1c(l.grid, l.block, y.handle(), y.offsetIn(4), n);
         }},
        {"F8szl1f", 1, 0,
         [](const Launch& l, const Plane<uint32_t>& y, int32_t n) {
             math().F8szl1f(l.grid, l.block, y.handle(), y.offsetIn(1), n);
         }},
        {"Bj8kV2c", 4, kPattern,
         [](const Launch& l, const Plane<uint32_t>& y, int32_t n) {
             math().Bj8kV2c(l.grid, l.block, y.handle(), y.offsetIn(4), kPattern, n);
         }},
        {"E8s6l4f", 1, kPattern,
         [](const Launch& l, const Plane<uint32_t>& y, int32_t n) {
             math().E8s6l4f(l.grid, l.block, y.handle(), y.offsetIn(1), kPattern, n);
         }},
    };
    for (const FillKernel& k : kernels) {
        for (const int32_t n : {1, 7, 1001, 0, -3}) {
            SCOPED_TRACE(std::string(k.name) + " n=" + std::to_string(n));
            const size_t words = static_cast<size_t>(std::max(n, 0) * k.wordsPerItem);
            const Plane<uint32_t> y = output<uint32_t>(words, 8);
            k.launch(withSpareGroup(n), y, n);
            EXPECT_EQ(y.read(), std::vector<uint32_t>(words, k.value));
            slot->release();
        }
    }

    // The clearing operation: 16-byte items from a start on one, 4-byte items from any other word.
    struct Clear {
        int64_t start, bytes, cleared;
    } const clears[] = {{16, 1001, 1008}, {20, 7, 8}, {4, 4099, 4100}, {48, 16, 16}, {32, 0, 0}};
    for (const Clear& c : clears) {
        SCOPED_TRACE("clearing " + std::to_string(c.bytes) + " bytes from " + std::to_string(c.start));
        const Plane<uint8_t> bytes = plane(std::vector<uint8_t>(4200, 0xFF), 0);
        ASSERT_EQ(bytes.buffer().byteOffset() % 16, 0);
        GPUMathOps::Aj8kV1c(GPUBuffer{bytes.handle(), bytes.buffer().offset + c.start, 0}, c.bytes);
        std::vector<uint8_t> twin(4200, 0xFF);
        std::fill_n(twin.begin() + c.start, c.cleared, uint8_t{0});
        EXPECT_EQ(bytes.read(), twin);
        slot->release();
    }
}

// ---- Rectangle copies ----

TEST_F(MathTransferKernelsOnPocl, RectangleCopiesChangeExactlyTheRectangle) {
    // Positions and pitches in samples; float rectangles go through the copy operation, byte rectangles
    // straight to their kernel with the operation's geometry (16 × 16 groups: a 20 × 5 rectangle is
    // covered by 32 × 16 items).
    struct Rect {
        bool bytes;
        int32_t sx, sy, sPitch, dx, dy, dPitch, w, h;
    } const rects[] = {
        {false, 2, 1, 40, 5, 2, 36, 20, 5}, {false, 0, 0, 1, 0, 0, 1, 1, 1},
        {false, 3, 2, 41, 1, 0, 39, 37, 3}, {false, 0, 0, 8, 0, 0, 8, 0, 5},
        {true, 3, 1, 50, 1, 3, 37, 20, 5},  {true, 5, 0, 13, 2, 1, 11, 7, 7},
        {true, 0, 0, 8, 0, 0, 8, 4, -1},
    };
    std::mt19937 random(11);
    for (const Rect& r : rects) {
        SCOPED_TRACE(std::string(r.bytes ? "bytes " : "floats ") + std::to_string(r.w) + "x" +
                     std::to_string(r.h));
        const int32_t rows = std::max(r.h, 0) + 3;
        std::vector<float> source = uniformPlane(random, static_cast<size_t>(r.sPitch) * rows, 1.0f, 200.0f);
        const size_t destinationSize = static_cast<size_t>(r.dPitch) * rows;
        const auto copy = [&](auto& destination, const auto& from) {
            for (int32_t y = 0; y < r.h; ++y)
                for (int32_t x = 0; x < r.w; ++x)
                    destination[static_cast<size_t>((r.dy + y) * r.dPitch + r.dx + x)] =
                        from[static_cast<size_t>((r.sy + y) * r.sPitch + r.sx + x)];
        };
        const GPUDim3 block{16, 16, 1};
        const GPUDim3 grid{static_cast<uint32_t>(std::max((r.w + 15) / 16, 1)),
                           static_cast<uint32_t>(std::max((r.h + 15) / 16, 1)), 1};
        if (r.bytes) {
            const std::vector<uint8_t> s(source.begin(), source.end());
            const Plane<uint8_t> in = plane(s);
            const Plane<uint8_t> out = output<uint8_t>(destinationSize);
            math().M1stVq4(grid, block, in.handle(), in.buffer().offset + r.sx + int64_t{r.sy} * r.sPitch,
                           r.sPitch, out.handle(), out.buffer().offset + r.dx + int64_t{r.dy} * r.dPitch,
                           r.dPitch, r.w, r.h);
            std::vector<uint8_t> twin(destinationSize, guardOf<uint8_t>());
            copy(twin, s);
            EXPECT_EQ(out.read(), twin);
        } else {
            const Plane<float> in = plane(source);
            const Plane<float> out = output<float>(destinationSize);
            GPUMathOps::copyRect(in.buffer(), r.sx, r.sy, int64_t{r.sPitch} * 4, out.buffer(), r.dx, r.dy,
                                 int64_t{r.dPitch} * 4, r.w, r.h);
            std::vector<float> twin(destinationSize, guardOf<float>());
            copy(twin, source);
            EXPECT_TRUE(closeToTwin("KvQHS1b", out.read(), twin));
        }
        slot->release();
    }
}

// ---- Transfers between host depths and float planes ----

using TransferLaunch = void (GPUMathAPI::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                            GPUOffsetType, int32_t);
struct TransferKernel {
    const char* name;
    TransferLaunch launch;
    ImageDepth from, to;
};

template <class S, class D>
std::vector<double> transferOnGpu(PoclSlot& slot, TransferLaunch kernel, const std::vector<double>& input) {
    const std::vector<S> source(input.begin(), input.end());
    const Plane<S> in(slot, source, 4);
    const Plane<D> out(slot, source.size(), 8);
    const int32_t items = static_cast<int32_t>(source.size() / 4);
    const Launch l = withSpareGroup(items);
    (math().*kernel)(l.grid, l.block, in.handle(), in.offsetIn(4), out.handle(), out.offsetIn(4), items);
    const std::vector<D> result = out.read();
    return std::vector<double>(result.begin(), result.end());
}

template <class S, class D>
std::vector<double> transferOnHost(const TransferKernel& k, const std::vector<double>& input) {
    const std::vector<S> source(input.begin(), input.end());
    std::vector<D> result(source.size());
    const int64_t n = static_cast<int64_t>(source.size());
    ConvertSampleRect(source.data(), k.from, n * static_cast<int64_t>(sizeof(S)), result.data(), k.to,
                      n * static_cast<int64_t>(sizeof(D)), n, 1);
    return std::vector<double>(result.begin(), result.end());
}

// The kernel's output and its twin's for `input` (a multiple of four samples of the source depth).
std::pair<std::vector<double>, std::vector<double>> transfer(PoclSlot& slot, const TransferKernel& k,
                                                             const std::vector<double>& input) {
    switch (k.from * 3 + k.to) {
    case kDepth8u * 3 + kDepth32f:
        return {transferOnGpu<uint8_t, float>(slot, k.launch, input),
                transferOnHost<uint8_t, float>(k, input)};
    case kDepth16u * 3 + kDepth32f:
        return {transferOnGpu<uint16_t, float>(slot, k.launch, input),
                transferOnHost<uint16_t, float>(k, input)};
    case kDepth32f * 3 + kDepth8u:
        return {transferOnGpu<float, uint8_t>(slot, k.launch, input),
                transferOnHost<float, uint8_t>(k, input)};
    default:
        return {transferOnGpu<float, uint16_t>(slot, k.launch, input),
                transferOnHost<float, uint16_t>(k, input)};
    }
}

TEST_F(MathTransferKernelsOnPocl, SampleTransfersGiveTheHostConversionsSamples) {
    const TransferKernel kernels[] = {{"C9f88f1", &GPUMathAPI::C9f88f1, kDepth8u, kDepth32f},
                                      {"F9ak18l", &GPUMathAPI::F9ak18l, kDepth16u, kDepth32f},
                                      {"Via91F9", &GPUMathAPI::Via91F9, kDepth32f, kDepth8u},
                                      {"Xla9qj3", &GPUMathAPI::Xla9qj3, kDepth32f, kDepth16u}};
    // Exact values: the 16-bit scale is 1/257 (0x3B7F00FF) in and 257 out, rounding is to the nearest,
    // ties to even, then saturated; NaN gives 0 as on the host.
    struct Value {
        const char* kernel;
        double input, expected;
    } const values[] = {
        {"C9f88f1", 200, 200.0},
        {"C9f88f1", 255, 255.0},
        {"F9ak18l", 65535, 255.0},
        {"F9ak18l", 257, 1.0},
        {"F9ak18l", 1, 0.0038910505827516317f},
        {"Via91F9", 0.5, 0},
        {"Via91F9", 1.5, 2},
        {"Via91F9", 254.5, 254},
        {"Via91F9", 255.5, 255},
        {"Via91F9", -0.7, 0},
        {"Via91F9", 300.0, 255},
        {"Via91F9", kNaN, 0},
        {"Via91F9", kInf, 255},
        {"Via91F9", -kInf, 0},
        {"Via91F9", 1e-40, 0}, // a denormal counts as zero
        {"Xla9qj3", 255.0, 65535},
        {"Xla9qj3", 127.5, 32768},
        {"Xla9qj3", -1.0, 0},
        {"Xla9qj3", kNaN, 0},
        {"Xla9qj3", 300.0, 65535},
    };
    for (const TransferKernel& k : kernels) {
        std::vector<double> inputs, expected;
        for (const Value& v : values)
            if (std::string(v.kernel) == k.name) {
                inputs.push_back(v.input);
                expected.push_back(v.expected);
            }
        while (inputs.size() % 4 != 0) {
            inputs.push_back(0);
            expected.push_back(0);
        }
        EXPECT_EQ(transfer(*slot, k, inputs).first, expected) << k.name;
        slot->release();
    }

    // Random planes: a plane of W × H samples is ceil(W × H / 4) items, so up to three samples past it
    // are converted too. Integer sources also run through every value they can hold; float sources
    // through halves (all ties) and the non-finite values.
    std::mt19937 random(3);
    for (const TransferKernel& k : kernels) {
        std::vector<std::vector<double>> planes;
        for (const int64_t size : kSizes) {
            std::vector<double> v(static_cast<size_t>((size + 3) / 4 * 4));
            if (k.from == kDepth32f) {
                const std::vector<float> x = uniformPlane(random, v.size(), -20.0f, 280.0f);
                v.assign(x.begin(), x.end());
            } else {
                std::uniform_int_distribution<int> d(0, k.from == kDepth8u ? 255 : 65535);
                for (double& s : v) s = d(random);
            }
            planes.push_back(v);
        }
        std::vector<double> sweep;
        if (k.from == kDepth32f) {
            for (int i = -8; i < 1200; ++i) sweep.push_back(i * 0.5);
            for (const float x : {kNaN, kInf, -kInf, 65535.0f}) sweep.push_back(x);
        } else {
            for (int i = 0; i <= (k.from == kDepth8u ? 255 : 65535); ++i) sweep.push_back(i);
        }
        planes.push_back(sweep);
        for (const std::vector<double>& input : planes) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(input.size()) + " samples");
            const auto [gpu, cpu] = transfer(*slot, k, input);
            const std::vector<float> in(input.begin(), input.end());
            EXPECT_TRUE(closeToTwin(k.name, gpu, cpu, &in));
            slot->release();
        }
    }
}

// ---- Dithered transfers ----

// The dithered conversion as the kernels define it: the group of four from sample p = 4g of a W × H
// plane reads the table entries that follow ((row mod 128) × 128 + column mod 128) of its first sample,
// wrapping at the end of the table; every group that starts below W × H rounded up to 16 is converted.
template <class D>
std::vector<D> ditheredByDefinition(const std::vector<float>& x, const std::vector<float>& table, int32_t w,
                                    int32_t h) {
    constexpr float kTop = sizeof(D) == 1 ? 255.0f : 65535.0f;
    const int64_t limit = (int64_t{w} * h + 15) / 16 * 16;
    std::vector<D> out(static_cast<size_t>(limit));
    for (int64_t p = 0; p < limit; p += 4) {
        const int64_t row = p / w;
        const int64_t column = p - row * w;
        const int64_t k = ((row * 128) & 16256) | (column & 127);
        for (int64_t j = 0; j < 4; ++j) {
            // The 16-bit product is rounded to float before the dither is added.
            const float scaled = sizeof(D) == 1 ? x[p + j] : x[p + j] * 257.0f;
            const float sum = scaled + table[(k + j) & 16383];
            const float r = std::nearbyint(sum);
            out[p + j] = static_cast<D>(r >= kTop ? kTop : (r > 0.0f ? r : 0.0f));
        }
    }
    return out;
}

template <class D>
std::vector<D> ditheredOnGpu(PoclSlot& slot, const std::vector<float>& x, const std::vector<float>& table,
                             int32_t w, int32_t h) {
    const int64_t limit = std::max<int64_t>((int64_t{w} * h + 15) / 16 * 16, 16);
    const Plane<float> in(slot, x);
    const Plane<float> t(slot, table, 5);
    const Plane<D> out(slot, static_cast<size_t>(limit));
    const Launch l = withSpareGroup(limit / 4);
    if constexpr (sizeof(D) == 1)
        math().kfF8Eio(l.grid, l.block, in.handle(), in.buffer().offset, out.handle(), out.buffer().offset,
                       t.handle(), t.buffer().offset, w, h);
    else
        math().Fh18vka(l.grid, l.block, in.handle(), in.buffer().offset, out.handle(), out.buffer().offset,
                       t.handle(), t.buffer().offset, w, h);
    return out.read();
}

TEST_F(MathTransferKernelsOnPocl, DitheredTransfersWalkTheTableAsDefined) {
    // The walk, on a table whose entry k holds k mod 200 and a plane of zeros: each output shows the
    // entry it used. A group crossing the end of an image row or of the table keeps walking.
    std::vector<float> walk(16384);
    for (int k = 0; k < 16384; ++k) walk[static_cast<size_t>(k)] = static_cast<float>(k % 200);
    struct Walk {
        int32_t w, h, p;
        uint16_t entries[4];
    } const walks[] = {{130, 3, 124, {124, 125, 126, 127}},
                       {130, 3, 128, {0, 1, 2, 3}},
                       {130, 3, 132, {130, 131, 132, 133}},
                       {131, 128, 127 * 131 + 127, {16383 % 200, 0, 1, 2}}};
    for (const Walk& c : walks) {
        SCOPED_TRACE("W=" + std::to_string(c.w) + " p=" + std::to_string(c.p));
        const std::vector<float> zeros(static_cast<size_t>((c.w * c.h + 15) / 16 * 16), 0.0f);
        const std::vector<uint8_t> bytes = ditheredOnGpu<uint8_t>(*slot, zeros, walk, c.w, c.h);
        const std::vector<uint16_t> words = ditheredOnGpu<uint16_t>(*slot, zeros, walk, c.w, c.h);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(bytes[static_cast<size_t>(c.p + j)], c.entries[j]) << j;
            EXPECT_EQ(words[static_cast<size_t>(c.p + j)], c.entries[j]) << j;
        }
        slot->release();
    }

    // Empty planes convert nothing.
    for (const auto& [w, h] : {std::pair{0, 5}, {5, 0}, {-4, 3}, {4, -3}}) {
        EXPECT_EQ(ditheredOnGpu<uint8_t>(*slot, std::vector<float>(16, 7.0f), walk, w, h),
                  std::vector<uint8_t>(16, guardOf<uint8_t>()));
        slot->release();
    }

    // The real table on random planes with ties and non-finite samples: exactly the definition, and
    // within one step of the host's dithered rows, which walk the table (8-bit) or their own offsets
    // (16-bit) another way.
    const std::vector<float> table(ditherTable(), ditherTable() + kDitherTableSize);
    std::mt19937 random(5);
    for (const auto& [w, h] : {std::pair{1, 1}, {7, 3}, {333, 41}, {4099, 1}}) {
        SCOPED_TRACE("W=" + std::to_string(w) + " H=" + std::to_string(h));
        const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
        std::vector<float> x = uniformPlane(random, (count + 15) / 16 * 16, -3.0f, 258.0f);
        for (size_t i = 0; i < count; i += 7) x[i] = static_cast<float>(random() % 512) * 0.5f;
        plant(x, {127.5f, kNaN, kInf, -kInf, 254.6f});
        const auto cpuRows = [&](auto sample) {
            using D = decltype(sample);
            std::vector<D> cpu(count);
            ConvertFloatRowsDithered(x.data(), 4 * int64_t{w}, cpu.data(),
                                     sizeof(D) == 1 ? kDepth8u : kDepth16u,
                                     int64_t{w} * static_cast<int64_t>(sizeof(D)), w, h);
            return cpu;
        };
        const std::vector<uint8_t> bytes = ditheredOnGpu<uint8_t>(*slot, x, table, w, h);
        const std::vector<uint16_t> words = ditheredOnGpu<uint16_t>(*slot, x, table, w, h);
        EXPECT_TRUE(sameAsTwin(bytes, ditheredByDefinition<uint8_t>(x, table, w, h), 0.0, 0.0, &x));
        EXPECT_TRUE(sameAsTwin(words, ditheredByDefinition<uint16_t>(x, table, w, h), 0.0, 0.0, &x));
        EXPECT_TRUE(closeToTwin(
            "kfF8Eio",
            std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)),
            cpuRows(uint8_t{}), &x));
        EXPECT_TRUE(closeToTwin(
            "Fh18vka",
            std::vector<uint16_t>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(count)),
            cpuRows(uint16_t{}), &x));
        slot->release();
    }
}

// ---- Colour models ----

// The mean of three as the kernels take it: red and green first, then blue, divided by 3. The host's
// brightness rows multiply by 0.33333334 instead, which can differ in the last place.
float meanOfThree(float r, float g, float b) {
    const float rg = r + g;
    const float sum = rg + b;
    return sum / 3.0f;
}

using Rows3 = void (*)(const float* const* in, float* const* out, int64_t n);

// The twins run on their plain rows, which take each conversion's operations in the order the kernels
// do; the host's vector bodies round differently in places (the YCrCb scales one ulp low).
class PlainRows {
public:
    PlainRows() : was_(plainPathsForced()) { setForcePlainPaths(true); }
    ~PlainRows() { setForcePlainPaths(was_); }
    PlainRows(const PlainRows&) = delete;
    PlainRows& operator=(const PlainRows&) = delete;

private:
    bool was_;
};

TEST_F(MathTransferKernelsOnPocl, ColourConversionsMatchTheirRowTwins) {
    const PlainRows plain;
    struct ColourKernel {
        const char* name;
        int outputs;
        void (*gpu)(const GPUBuffer* in, const GPUBuffer* out, int64_t n);
        Rows3 twin;
    } const kernels[] = {
        {"F9vm1ka", 3,
         [](const GPUBuffer* i, const GPUBuffer* o, int64_t n) {
             GPUMathOps::F9vm1ka(i[0], i[1], i[2], o[0], o[1], o[2], n);
         },
         [](const float* const* i, float* const* o, int64_t n) {
             CopyPlanes3(i[0], i[1], i[2], o[0], o[1], o[2], n);
         }},
        {"Wl18vja", 3,
         [](const GPUBuffer* i, const GPUBuffer* o, int64_t n) {
             GPUMathOps::Wl18vja(i[0], i[1], i[2], o[0], o[1], o[2], n);
         },
         [](const float* const* i, float* const* o, int64_t n) {
             RgbToYCrCbRows(i[0], i[1], i[2], o[0], o[1], o[2], n);
         }},
        {"fvj8Af8", 3,
         [](const GPUBuffer* i, const GPUBuffer* o, int64_t n) {
             GPUMathOps::fvj8Af8(i[0], i[1], i[2], o[0], o[1], o[2], n);
         },
         [](const float* const* i, float* const* o, int64_t n) {
             YCrCbToRgbRows(i[0], i[1], i[2], o[0], o[1], o[2], n);
         }},
        {"V901ka9", 3,
         [](const GPUBuffer* i, const GPUBuffer* o, int64_t n) {
             GPUMathOps::V901ka9(i[0], i[1], i[2], o[0], o[1], o[2], n);
         },
         [](const float* const* i, float* const* o, int64_t n) {
             RgbToMeanDiffRows(i[0], i[1], i[2], o[0], o[1], o[2], n);
         }},
        {"P9ajmf3", 3,
         [](const GPUBuffer* i, const GPUBuffer* o, int64_t n) {
             GPUMathOps::P9ajmf3(i[0], i[1], i[2], o[0], o[1], o[2], n);
         },
         [](const float* const* i, float* const* o, int64_t n) {
             MeanDiffToRgbRows(i[0], i[1], i[2], o[0], o[1], o[2], n);
         }},
        {"Vn2j189", 1,
         [](const GPUBuffer* i, const GPUBuffer* o, int64_t n) {
             const Launch l = withSpareGroup(n);
             math().Vn2j189(l.grid, l.block, i[0].handle, i[0].offset, i[1].handle, i[1].offset, i[2].handle,
                            i[2].offset, o[0].handle, o[0].offset, static_cast<int32_t>(n));
         },
         [](const float* const* i, float* const* o, int64_t n) { LumaFloatRow(i[0], i[1], i[2], o[0], n); }},
        {"o9Fi189", 1,
         [](const GPUBuffer* i, const GPUBuffer* o, int64_t n) {
             const Launch l = withSpareGroup(n);
             math().o9Fi189(l.grid, l.block, i[0].handle, i[0].offset, i[1].handle, i[1].offset, i[2].handle,
                            i[2].offset, o[0].handle, o[0].offset, static_cast<int32_t>(n));
         },
         [](const float* const* i, float* const* o, int64_t n) {
             for (int64_t k = 0; k < n; ++k) o[0][k] = meanOfThree(i[0][k], i[1][k], i[2][k]);
         }},
    };
    std::mt19937 random(17);
    for (const ColourKernel& k : kernels) {
        for (const int64_t n : kSizes) {
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE(std::string(k.name) + " n=" + std::to_string(n) + (inPlace ? " in place" : ""));
                std::vector<float> in[3];
                for (auto& p : in) p = uniformPlane(random, static_cast<size_t>(n), -300.0f, 300.0f);
                if (n >= 7) {
                    in[0][1] = kNaN;
                    in[1][3] = kInf;
                    in[2][5] = -kInf;
                }
                std::vector<float> twin[3];
                for (auto& t : twin) t.assign(static_cast<size_t>(n), 0.0f);
                const float* const twinIn[3] = {in[0].data(), in[1].data(), in[2].data()};
                float* const twinOut[3] = {twin[0].data(), twin[1].data(), twin[2].data()};
                k.twin(twinIn, twinOut, n);

                const Plane<float> planes[3] = {plane(in[0], 3), plane(in[1], 6), plane(in[2], 9)};
                const GPUBuffer inBuffers[3] = {planes[0].buffer(), planes[1].buffer(), planes[2].buffer()};
                std::vector<Plane<float>> outs;
                if (!inPlace)
                    for (int c = 0; c < k.outputs; ++c)
                        outs.push_back(output<float>(static_cast<size_t>(n), 5 + c));
                const GPUBuffer outBuffers[3] = {inPlace ? inBuffers[0] : outs[0].buffer(),
                                                 inPlace || k.outputs < 3 ? inBuffers[1] : outs[1].buffer(),
                                                 inPlace || k.outputs < 3 ? inBuffers[2] : outs[2].buffer()};
                k.gpu(inBuffers, outBuffers, n);
                for (int c = 0; c < k.outputs; ++c) {
                    const std::vector<float> gpu =
                        inPlace ? planes[c].read() : outs[static_cast<size_t>(c)].read();
                    EXPECT_TRUE(closeToTwin(k.name, gpu, twin[c], &in[c])) << "channel " << c;
                }
                slot->release();
            }
        }
    }

    // Known values, through the operations: forward out of place, then back in place as the spatial
    // stage converts. Model 1's inverse has four-decimal coefficients, so green does not come back
    // exactly. NaN marks a value not checked.
    struct Listed {
        int model;
        float rgb[3], channels[3], back[3];
    } const listed[] = {
        {1, {255, 0, 0}, {kNaN, 127.5f, kNaN}, {255, -0.0055f, 0}},
        {1, {0, 0, 255}, {kNaN, kNaN, 127.5f}, {0, 0.0113f, 255}},
        {1, {0, 200, 200}, {kNaN, -100, kNaN}, {kNaN, kNaN, kNaN}},
        {1, {255, 255, 0}, {kNaN, kNaN, -127.5f}, {kNaN, kNaN, kNaN}},
        {1, {77.3f, 77.3f, 77.3f}, {77.3f, 0, 0}, {77.3f, 77.3f, 77.3f}},
        {2, {255, 0, 0}, {85, 127.5f, -63.75f}, {255, 0, 0}},
        {2, {0, 255, 0}, {85, -63.75f, -63.75f}, {0, 255, 0}},
        {2, {77.3f, 77.3f, 77.3f}, {77.3f, 0, 0}, {77.3f, 77.3f, 77.3f}},
    };
    for (const int model : {1, 2}) {
        std::vector<float> rgb[3];
        std::vector<const Listed*> rows;
        for (const Listed& l : listed)
            if (l.model == model) {
                rows.push_back(&l);
                for (int c = 0; c < 3; ++c) rgb[c].push_back(l.rgb[c]);
            }
        const int64_t n = static_cast<int64_t>(rows.size());
        const Plane<float> in[3] = {plane(rgb[0]), plane(rgb[1]), plane(rgb[2])};
        const Plane<float> out[3] = {output<float>(rows.size()), output<float>(rows.size()),
                                     output<float>(rows.size())};
        const GPUBuffer& o0 = out[0].buffer();
        const GPUBuffer& o1 = out[1].buffer();
        const GPUBuffer& o2 = out[2].buffer();
        if (model == 1)
            GPUMathOps::Wl18vja(in[0].buffer(), in[1].buffer(), in[2].buffer(), o0, o1, o2, n);
        else
            GPUMathOps::V901ka9(in[0].buffer(), in[1].buffer(), in[2].buffer(), o0, o1, o2, n);
        std::vector<float> channels[3] = {out[0].read(), out[1].read(), out[2].read()};
        if (model == 1)
            GPUMathOps::fvj8Af8(o0, o1, o2, o0, o1, o2, n);
        else
            GPUMathOps::P9ajmf3(o0, o1, o2, o0, o1, o2, n);
        std::vector<float> back[3] = {out[0].read(), out[1].read(), out[2].read()};
        for (size_t r = 0; r < rows.size(); ++r)
            for (int c = 0; c < 3; ++c) {
                const Listed& l = *rows[r];
                // The known values are given to four decimals.
                if (!std::isnan(l.channels[c])) {
                    EXPECT_NEAR(channels[c][r], l.channels[c], 1e-4)
                        << "model " << model << " row " << r << " channel " << c;
                }
                if (!std::isnan(l.back[c])) {
                    EXPECT_NEAR(back[c][r], l.back[c], 1e-4)
                        << "model " << model << " row " << r << " back " << c;
                }
            }
        slot->release();
    }
}

// ---- Frame differences ----

TEST_F(MathTransferKernelsOnPocl, FrameDifferencesAreTheScaledDifferencesThroughTheConversions) {
    const PlainRows plain;
    using Frame = const GPUBuffer*;
    struct DifferenceKernel {
        const char* name;
        int outputs;
        void (*gpu)(Frame first, const float* f1, Frame second, const float* f2, const GPUBuffer* out,
                    int64_t n);
        Rows3 twin; // applied to the three weighted differences
    } const kernels[] = {
        {"DFKFsfq", 3,
         [](Frame a, const float* f, Frame b, const float* g, const GPUBuffer* o, int64_t n) {
             GPUMathOps::DFKFsfq(a[0], a[1], a[2], f[0], f[1], f[2], b[0], b[1], b[2], g[0], g[1], g[2], o[0],
                                 o[1], o[2], n);
         },
         [](const float* const* i, float* const* o, int64_t n) {
             CopyPlanes3(i[0], i[1], i[2], o[0], o[1], o[2], n);
         }},
        {"Az67Agp", 1,
         [](Frame a, const float* f, Frame b, const float* g, const GPUBuffer* o, int64_t n) {
             GPUMathOps::Az67Agp(a[1], f[1], b[1], g[1], o[0], n);
         },
         [](const float* const* i, float* const* o, int64_t n) { std::copy_n(i[1], n, o[0]); }},
        {"pWEga13", 3,
         [](Frame a, const float* f, Frame b, const float* g, const GPUBuffer* o, int64_t n) {
             GPUMathOps::pWEga13(a[0], a[1], a[2], f[0], f[1], f[2], b[0], b[1], b[2], g[0], g[1], g[2], o[0],
                                 o[1], o[2], n);
         },
         [](const float* const* i, float* const* o, int64_t n) {
             RgbToYCrCbRows(i[0], i[1], i[2], o[0], o[1], o[2], n);
         }},
        {"yRta1y0", 1,
         [](Frame a, const float* f, Frame b, const float* g, const GPUBuffer* o, int64_t n) {
             GPUMathOps::yRta1y0(a[0], a[1], a[2], f[0], f[1], f[2], b[0], b[1], b[2], g[0], g[1], g[2], o[0],
                                 n);
         },
         [](const float* const* i, float* const* o, int64_t n) { LumaFloatRow(i[0], i[1], i[2], o[0], n); }},
        {"bNMw51a", 3,
         [](Frame a, const float* f, Frame b, const float* g, const GPUBuffer* o, int64_t n) {
             GPUMathOps::bNMw51a(a[0], a[1], a[2], f[0], f[1], f[2], b[0], b[1], b[2], g[0], g[1], g[2], o[0],
                                 o[1], o[2], n);
         },
         [](const float* const* i, float* const* o, int64_t n) {
             RgbToMeanDiffRows(i[0], i[1], i[2], o[0], o[1], o[2], n);
         }},
        {"s9ANf1a", 1,
         [](Frame a, const float* f, Frame b, const float* g, const GPUBuffer* o, int64_t n) {
             GPUMathOps::s9ANf1a(a[0], a[1], a[2], f[0], f[1], f[2], b[0], b[1], b[2], g[0], g[1], g[2], o[0],
                                 n);
         },
         [](const float* const* i, float* const* o, int64_t n) {
             for (int64_t k = 0; k < n; ++k) o[0][k] = meanOfThree(i[0][k], i[1][k], i[2][k]);
         }},
    };
    // Every plane of both frames has a factor of its own, so a factor taken from the wrong plane shows.
    const float first[3] = {1.0f, 0.93f, 1.2f};
    const float second[3] = {1.0f / 1.7f, 1.0f / 0.45f, 0.8f};
    std::mt19937 random(23);
    for (const DifferenceKernel& k : kernels) {
        for (const int64_t n : kSizes) {
            // Out of place, into the first frame's planes, and with the second frame equal to the first
            // (same planes, same factors), which must give zero everywhere.
            for (const int mode : {0, 1, 2}) {
                SCOPED_TRACE(std::string(k.name) + " n=" + std::to_string(n) + " mode " +
                             std::to_string(mode));
                const bool inPlace = mode == 1, identical = mode == 2;
                std::vector<float> x[3], y[3];
                for (auto& p : x) p = uniformPlane(random, static_cast<size_t>(n), 0.0f, 255.0f);
                for (auto& p : y) p = uniformPlane(random, static_cast<size_t>(n), 0.0f, 255.0f);
                const float* const f2 = identical ? first : second;
                std::vector<float> d[3], twin[3];
                for (int c = 0; c < 3; ++c) {
                    const std::vector<float>& other = identical ? x[c] : y[c];
                    d[c].resize(static_cast<size_t>(n));
                    for (size_t i = 0; i < d[c].size(); ++i) {
                        const float a = x[c][i] * first[c];
                        const float b = other[i] * f2[c];
                        d[c][i] = a - b;
                    }
                    twin[c].assign(static_cast<size_t>(n), 0.0f);
                }
                const float* const twinIn[3] = {d[0].data(), d[1].data(), d[2].data()};
                float* const twinOut[3] = {twin[0].data(), twin[1].data(), twin[2].data()};
                k.twin(twinIn, twinOut, n);

                const Plane<float> xp[3] = {plane(x[0], 3), plane(x[1], 4), plane(x[2], 5)};
                const Plane<float> yp[3] = {plane(y[0], 6), plane(y[1], 7), plane(y[2], 8)};
                const GPUBuffer X[3] = {xp[0].buffer(), xp[1].buffer(), xp[2].buffer()};
                const GPUBuffer Y[3] = {yp[0].buffer(), yp[1].buffer(), yp[2].buffer()};
                std::vector<Plane<float>> outs;
                if (!inPlace)
                    for (int c = 0; c < k.outputs; ++c)
                        outs.push_back(output<float>(static_cast<size_t>(n), 5 + c));
                GPUBuffer out[3] = {X[0], X[1], X[2]};
                if (!inPlace)
                    for (int c = 0; c < k.outputs; ++c) out[c] = outs[static_cast<size_t>(c)].buffer();
                k.gpu(X, first, identical ? X : Y, f2, out, n);
                for (int c = 0; c < k.outputs; ++c) {
                    const std::vector<float> gpu =
                        inPlace ? xp[c].read() : outs[static_cast<size_t>(c)].read();
                    if (identical)
                        EXPECT_EQ(gpu, std::vector<float>(static_cast<size_t>(n), 0.0f)) << "output " << c;
                    else
                        EXPECT_TRUE(closeToTwin(k.name, gpu, twin[c])) << "output " << c;
                }
                slot->release();
            }
        }
    }
}

// ---- Noise map ----

TEST_F(MathTransferKernelsOnPocl, NoiseMapMixesEachPlanesBrightnessEntry) {
    // Three tables of 5 levels × 257 brightness values; column 256 is NaN, so a read of it would show.
    constexpr int kRow = 257;
    std::mt19937 random(29);
    std::vector<float> tables[3];
    for (int j = 0; j < 3; ++j) {
        tables[j] = uniformPlane(random, 5 * kRow, 0.01f, 4.0f);
        for (int l = 0; l < 5; ++l) tables[j][static_cast<size_t>(l * kRow + 256)] = kNaN;
        math().MbtI3Sv(tables[j].data(), j, tables[j].size() * sizeof(float));
    }
    // Brightness is rounded to the nearest integer, ties to even, then clamped; NaN reads column 0 and
    // values past the integer range saturate, as the host's byte conversion does.
    const std::vector<float> edges = {-3.0f, -0.4f, 2.5f,  3.5f,  254.6f, 300.0f,
                                      kNaN,  kInf,  -kInf, 1e12f, 255.5f};
    const int edgeColumns[] = {0, 0, 2, 4, 255, 255, 0, 255, 0, 255, 255};
    const float noise[3] = {1.3f * 1.3f, 0.8f * 0.8f, 2.1f * 2.1f};

    struct Case {
        int model, level;
        int64_t n;
        bool inPlace;
    } const cases[] = {{0, 4, 1001, false}, {1, 0, 4099, false}, {2, 2, 7, false},
                       {1, 3, 1, false},    {1, 1, 1001, true},  {2, 4, 4099, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model) + " level " + std::to_string(c.level) +
                     " n=" + std::to_string(c.n) + (c.inPlace ? " in place" : ""));
        // Weights as the noise-map step forms them: a[map][plane] = m[map][plane] × s[plane], normalised
        // per map.
        float m[3][3], a[3][3];
        ColorModelVariance[c.model](&m[0][0], &m[0][1], &m[0][2], &m[1][0], &m[1][1], &m[1][2], &m[2][0],
                                    &m[2][1], &m[2][2]);
        for (int r = 0; r < 3; ++r) {
            const float total = m[r][0] * noise[0] + m[r][1] * noise[1] + m[r][2] * noise[2];
            for (int j = 0; j < 3; ++j) a[r][j] = m[r][j] * noise[j] / total;
        }
        std::vector<float> planes[3];
        for (auto& p : planes) {
            p = uniformPlane(random, static_cast<size_t>(c.n), -5.0f, 262.0f);
            plant(p, edges);
        }
        // The host's step: each plane to bytes, then the weighted sum of the three entries.
        std::vector<float> twin[3];
        {
            std::vector<uint8_t> q[3];
            for (int j = 0; j < 3; ++j) {
                q[j].resize(static_cast<size_t>(c.n));
                FloatToByteRow(planes[j].data(), q[j].data(), c.n);
            }
            const float* t0 = tables[0].data() + c.level * kRow;
            const float* t1 = tables[1].data() + c.level * kRow;
            const float* t2 = tables[2].data() + c.level * kRow;
            for (int r = 0; r < 3; ++r) {
                twin[r].resize(static_cast<size_t>(c.n));
                for (size_t p = 0; p < twin[r].size(); ++p)
                    twin[r][p] = a[r][0] * t0[q[0][p]] + a[r][1] * t1[q[1][p]] + a[r][2] * t2[q[2][p]];
            }
        }

        const Plane<float> in[3] = {plane(planes[0], 3), plane(planes[1], 4), plane(planes[2], 6)};
        std::vector<Plane<float>> outs;
        if (!c.inPlace)
            for (int r = 0; r < 3; ++r) outs.push_back(output<float>(static_cast<size_t>(c.n), 5 + r));
        const auto target = [&](int r) -> const Plane<float>& {
            return c.inPlace ? in[r] : outs[static_cast<size_t>(r)];
        };
        GPUMathOps::f8ak19a(in[0].buffer(), in[1].buffer(), in[2].buffer(), target(0).buffer(),
                            target(1).buffer(), target(2).buffer(), a[0][0], a[1][0], a[2][0], a[0][1],
                            a[1][1], a[2][1], a[0][2], a[1][2], a[2][2], c.level, c.n);
        for (int r = 0; r < 3; ++r) {
            const std::vector<float> gpu = target(r).read();
            EXPECT_TRUE(closeToTwin("f8ak19a", gpu, twin[r], &planes[r])) << "map " << r;
            // With model 0's identity weights each map is its own plane's entry.
            for (size_t e = 0; c.model == 0 && e < std::min(edges.size(), gpu.size()); ++e) {
                EXPECT_EQ(gpu[e], tables[r][static_cast<size_t>(c.level * kRow + edgeColumns[e])])
                    << "map " << r << ", brightness " << edges[e];
            }
        }
        slot->release();
    }
}

} // namespace
