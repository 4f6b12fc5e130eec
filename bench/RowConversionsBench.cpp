// Speed of the sample conversions, pyramid halving and doubling, the colour conversion and the pixel
// interleaving on 1M-element rows, each with the widest vector path (argument 0), the plain path (1) and
// the SSE2 path (2). The members the temporal stage calls once per tile row are also measured on rows of
// a tile's width, which stay in the first-level cache (second argument: the row length).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "PathChoice.h"
#include "core/ProcessorTopology.h"
#include "image/ColorModel.h"
#include "image/RowConversions.h"

namespace {

// 1,048,576 elements, so a float row is 4 MB and a byte row 1 MB.
constexpr int64_t kCount = 1 << 20;

// 64-byte aligned storage, filled with a repeating pattern.
template <typename T> struct Buffer {
    // The size is rounded up to a multiple of 64, as aligned_alloc requires (100 bytes become
    // 128). The pattern stays in 0..250, so it fits a byte without wrapping; i = 7 gives 259 % 251
    // = 8.
    explicit Buffer(int64_t n)
        : p(static_cast<T*>(std::aligned_alloc(64, ((n * sizeof(T) + 63) / 64) * 64))) {
        for (int64_t i = 0; i < n; ++i) p.get()[i] = static_cast<T>((i * 37) % 251);
    }
    T* get() const { return p.get(); }
    struct Free {
        void operator()(T* q) const { std::free(q); }
    };
    // Memory from aligned_alloc must go back through free, hence the custom deleter rather than
    // delete.
    std::unique_ptr<T, Free> p;
};

// Bytes moved per iteration times the iteration count gives the throughput the library reports.
void finish(benchmark::State& state, int64_t bytesPerIteration) {
    state.SetBytesProcessed(state.iterations() * bytesPerIteration);
}

void BM_U8ToFloatRow(benchmark::State& state) {
    PathChoice path(state);
    Buffer<uint8_t> src(kCount);
    Buffer<float> dst(kCount);
    for (auto _ : state) {
        U8ToFloatRow(src.get(), dst.get(), kCount);
        benchmark::ClobberMemory();
    }
    // One byte read and four written per element.
    finish(state, kCount * 5);
}
BENCHMARK(BM_U8ToFloatRow)->Arg(0)->Arg(1)->Arg(2);

void BM_AddScaled16uRow(benchmark::State& state) {
    PathChoice path(state);
    Buffer<uint16_t> src(kCount);
    Buffer<float> dst(kCount);
    for (auto _ : state) {
        // dst is passed as both the row added to and the destination, so the row is updated in
        // place.
        AddScaled16uRow(src.get(), -0.0038910506f, dst.get(), dst.get(), kCount);
        benchmark::ClobberMemory();
    }
    // Two bytes read from src, four read from dst and four written back per element.
    finish(state, kCount * 10);
}
BENCHMARK(BM_AddScaled16uRow)->Arg(0)->Arg(1)->Arg(2);

void BM_FloatToByteRow(benchmark::State& state) {
    PathChoice path(state);
    Buffer<float> src(kCount);
    Buffer<uint8_t> dst(kCount);
    for (auto _ : state) {
        FloatToByteRow(src.get(), dst.get(), kCount);
        benchmark::ClobberMemory();
    }
    finish(state, kCount * 5);
}
BENCHMARK(BM_FloatToByteRow)->Arg(0)->Arg(1)->Arg(2);

void BM_FloatToByteRowDithered(benchmark::State& state) {
    PathChoice path(state);
    Buffer<float> src(kCount), dither(256);
    Buffer<uint8_t> dst(kCount);
    // 256 entries from -0.5 up to 0.49609375 (i = 255), spaced 1/256 apart.
    for (int i = 0; i < 256; ++i) dither.get()[i] = static_cast<float>(i) / 256.0f - 0.5f;
    for (auto _ : state) {
        FloatToByteRowDithered(src.get(), dither.get(), 24, dst.get(), kCount);
        benchmark::ClobberMemory();
    }
    finish(state, kCount * 5);
}
BENCHMARK(BM_FloatToByteRowDithered)->Arg(0)->Arg(1)->Arg(2);

void BM_WeightedSum3Rows8u(benchmark::State& state) {
    PathChoice path(state);
    Buffer<uint8_t> r(kCount), g(kCount), b(kCount);
    Buffer<float> dst(kCount);
    for (auto _ : state) {
        // The three weights add up to 1.0000.
        WeightedSum3Rows8u(r.get(), g.get(), b.get(), 0.2989f, 0.5866f, 0.1145f, dst.get(), kCount);
        benchmark::ClobberMemory();
    }
    // Three bytes read and one float written per element.
    finish(state, kCount * 7);
}
BENCHMARK(BM_WeightedSum3Rows8u)->Arg(0)->Arg(1)->Arg(2);

void BM_Downsample2x2Rows(benchmark::State& state) {
    PathChoice path(state);
    Buffer<float> src(2 * kCount), dst(kCount / 2);
    for (auto _ : state) {
        Downsample2x2Rows(src.get(), dst.get(), kCount);
        benchmark::ClobberMemory();
    }
    // Two source rows of kCount floats read (8 bytes per element) and kCount / 2 floats written (2
    // bytes per element), matching the buffer sizes above.
    finish(state, kCount * 10);
}
BENCHMARK(BM_Downsample2x2Rows)->Arg(0)->Arg(1)->Arg(2);

void BM_RgbToYCrCbRows(benchmark::State& state) {
    PathChoice path(state);
    Buffer<float> r(kCount), g(kCount), b(kCount), y(kCount), cr(kCount), cb(kCount);
    for (auto _ : state) {
        RgbToYCrCbRows(r.get(), g.get(), b.get(), y.get(), cr.get(), cb.get(), kCount);
        benchmark::ClobberMemory();
    }
    // Three float rows read and three written: 6 * 4 bytes per element.
    finish(state, kCount * 24);
}
BENCHMARK(BM_RgbToYCrCbRows)->Arg(0)->Arg(1)->Arg(2);

void BM_SplitMergePixels8u(benchmark::State& state) {
    PathChoice path(state);
    Buffer<uint8_t> pixels(4 * kCount), p0(kCount), p1(kCount), p2(kCount), p3(kCount);
    for (auto _ : state) {
        SplitPixels8uRow(pixels.get(), p0.get(), p1.get(), p2.get(), p3.get(), kCount);
        MergePixels8uRow(p0.get(), p1.get(), p2.get(), p3.get(), pixels.get(), kCount);
        benchmark::ClobberMemory();
    }
    // Split and merge each read and write 4 bytes per pixel, 16 in all.
    finish(state, kCount * 16);
}
BENCHMARK(BM_SplitMergePixels8u)->Arg(0)->Arg(1)->Arg(2);

void BM_SplitMergePixels32f(benchmark::State& state) {
    PathChoice path(state);
    Buffer<float> pixels(4 * kCount), p0(kCount), p1(kCount), p2(kCount), p3(kCount);
    for (auto _ : state) {
        SplitPixels32fRow(pixels.get(), p0.get(), p1.get(), p2.get(), p3.get(), true, 255.0f, kCount);
        // The scale is the reciprocal of the 255 given to the split, to about seven digits.
        MergePixels32fRow(p0.get(), p1.get(), p2.get(), p3.get(), pixels.get(), 0.003921569f, true, kCount);
        benchmark::ClobberMemory();
    }
    // Split and merge each read and write 16 bytes per pixel, 64 in all.
    finish(state, kCount * 64);
}
BENCHMARK(BM_SplitMergePixels32f)->Arg(0)->Arg(1)->Arg(2);

void BM_SignedPowerRow(benchmark::State& state) {
    PathChoice path(state);
    Buffer<float> src(kCount), dst(kCount);
    for (auto _ : state) {
        SignedPowerRow(src.get(), dst.get(), 255.0f, 0.5f, 1.0f, kCount);
        benchmark::ClobberMemory();
    }
    // One float read and one written per element.
    finish(state, kCount * 8);
}
BENCHMARK(BM_SignedPowerRow)->Arg(0)->Arg(1)->Arg(2);

// Rows of the given length (second argument), cycled through a 1 MB working set as the tiles of a frame
// would be, or one 1M-element row.
void pathsAndLengths(benchmark::internal::Benchmark* b) {
    // Six runs: each of the three paths with n = 96 and with n = kCount.
    b->ArgNames({"path", "n"})->ArgsProduct({{0, 1, 2}, {96, kCount}});
}

// Row starts for rows of length n over a set of kCount elements.
int64_t rowsIn(int64_t n) {
    // For n = 96 this is 1,048,576 / 96 = 10,922 rows, the last 64 elements unused; for n = kCount
    // it is one row, reused every round.
    return kCount / n;
}

void BM_AddScaled8uRow(benchmark::State& state) {
    PathChoice path(state);
    const int64_t n = state.range(1);
    Buffer<uint8_t> src(kCount);
    Buffer<float> a(kCount), dst(kCount);
    int64_t row = 0;
    for (auto _ : state) {
        const int64_t at = row * n;
        AddScaled8uRow(src.get() + at, -0.8f, a.get() + at, dst.get() + at, n);
        // Wrapping after the last whole row keeps at + n within kCount: row 10,921 starts at
        // 1,048,416 and ends at 1,048,512.
        row = row + 1 < rowsIn(n) ? row + 1 : 0;
        benchmark::ClobberMemory();
    }
    // Only one row per iteration is counted: a byte read, a float of a read and a float written.
    finish(state, n * 9);
}
BENCHMARK(BM_AddScaled8uRow)->Apply(pathsAndLengths);

void BM_AccumulateWeighted8uRow(benchmark::State& state) {
    PathChoice path(state);
    const int64_t n = state.range(1);
    Buffer<uint8_t> src(kCount);
    Buffer<float> w(kCount), acc(kCount);
    int64_t row = 0;
    for (auto _ : state) {
        const int64_t at = row * n;
        AccumulateWeighted8uRow(src.get() + at, 0.8f, w.get() + at, acc.get() + at, n);
        row = row + 1 < rowsIn(n) ? row + 1 : 0;
        benchmark::ClobberMemory();
    }
    // A byte read, four bytes of w read, and acc read and written, 13 bytes per element.
    finish(state, n * 13);
}
BENCHMARK(BM_AccumulateWeighted8uRow)->Apply(pathsAndLengths);

// A 96 x 96 plane doubled in strips of 4 columns, as the pyramid does it.
void BM_Upsample2xRows(benchmark::State& state) {
    PathChoice path(state);
    constexpr int64_t kSide = 96;
    Buffer<float> src(kSide * kSide), dst(4 * kSide * kSide);
    for (auto _ : state) {
        // The first strip is the only call with the sixth argument true and the last the only one
        // with the seventh; the loop covers the 22 strips from column 4 to 88, for 24 strips in
        // all. Output columns double, so the destination starts at 2 * c with a stride of 192.
        Upsample2xRows(src.get(), dst.get(), kSide, kSide, 2 * kSide, true, false);
        for (int64_t c = 4; c < kSide - 4; c += 4)
            Upsample2xRows(src.get() + c, dst.get() + 2 * c, kSide, kSide, 2 * kSide, false, false);
        Upsample2xRows(src.get() + kSide - 4, dst.get() + 2 * (kSide - 4), kSide, kSide, 2 * kSide, false,
                       true);
        benchmark::ClobberMemory();
    }
    // Each source float (4 bytes) yields four output floats (16 bytes).
    finish(state, kSide * kSide * 20);
}
BENCHMARK(BM_Upsample2xRows)->Arg(0)->Arg(1)->Arg(2);

} // namespace
