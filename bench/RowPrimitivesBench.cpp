// Speed of the float row primitives on 1M-element rows (a 1024 x 1024 plane for the box filters), each
// with the vector path and with the plain path forced.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include "core/ProcessorTopology.h"
#include "image/RowPrimitives.h"

namespace {

constexpr int64_t kSide = 1024;
constexpr int64_t kElements = kSide * kSide;

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using Row = std::unique_ptr<float[], FreeDeleter>;

// A 64-byte aligned row of `count` random values in [lo, hi).
Row randomRow(uint32_t seed, float lo = -4.0f, float hi = 4.0f, int64_t count = kElements) {
    Row row(static_cast<float*>(std::aligned_alloc(64, count * sizeof(float))));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    for (int64_t i = 0; i < count; ++i) row[i] = dist(rng);
    return row;
}

// Runs body once per iteration with the plain paths forced or not; bytes are the row bytes touched.
template <class Body> void timeRows(benchmark::State& state, bool plain, int64_t rowsTouched, Body body) {
    setForcePlainPaths(plain);
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    setForcePlainPaths(false);
    state.SetBytesProcessed(state.iterations() * rowsTouched * kElements * int64_t(sizeof(float)));
}

// ---- Box filters over a 1024 x 1024 plane ----
//
// Column passes run on rows 1040 floats apart. With a pitch of exactly 4 KB every row of a column falls
// into the same cache sets and the pass becomes several times slower in both paths; the "pitch4K"
// variants show that.
constexpr int64_t kPaddedPitch = kSide + 16;

void BM_BoxFilterColumns8Pass(benchmark::State& state, bool plain, int64_t pitch) {
    Row src = randomRow(1, 0.0f, 1.0f, kSide * pitch);
    Row dst = randomRow(2, 0.0f, 1.0f, kSide * pitch);
    timeRows(state, plain, 2, [&] {
        for (int64_t x = 0; x < kSide; x += 8)
            BoxFilterColumns8(src.get() + x, dst.get() + x, pitch, kSide, 4, false);
    });
}
BENCHMARK_CAPTURE(BM_BoxFilterColumns8Pass, vector, false, kPaddedPitch);
BENCHMARK_CAPTURE(BM_BoxFilterColumns8Pass, plain, true, kPaddedPitch);
BENCHMARK_CAPTURE(BM_BoxFilterColumns8Pass, vector_pitch4K, false, kSide);
BENCHMARK_CAPTURE(BM_BoxFilterColumns8Pass, plain_pitch4K, true, kSide);

void BM_BoxFilterColumns4Pass(benchmark::State& state, bool plain) {
    Row src = randomRow(1, 0.0f, 1.0f, kSide * kPaddedPitch);
    Row dst = randomRow(2, 0.0f, 1.0f, kSide * kPaddedPitch);
    timeRows(state, plain, 2, [&] {
        for (int64_t x = 0; x < kSide; x += 4)
            BoxFilterColumns4(src.get() + x, dst.get() + x, kPaddedPitch, kSide, 4, false);
    });
}
BENCHMARK_CAPTURE(BM_BoxFilterColumns4Pass, vector, false);
BENCHMARK_CAPTURE(BM_BoxFilterColumns4Pass, plain, true);

// The same column pass one column at a time, the scalar form the wide ones replace.
void BM_BoxFilterColumnPass(benchmark::State& state) {
    Row src = randomRow(1, 0.0f, 1.0f, kSide * kPaddedPitch);
    Row dst = randomRow(2, 0.0f, 1.0f, kSide * kPaddedPitch);
    timeRows(state, false, 2, [&] {
        for (int64_t x = 0; x < kSide; ++x)
            BoxFilterColumn(src.get() + x, dst.get() + x, kPaddedPitch, kSide, 4, false);
    });
}
BENCHMARK(BM_BoxFilterColumnPass);

void BM_BoxFilterRowPass(benchmark::State& state) {
    Row src = randomRow(1, 0.0f, 1.0f);
    Row dst = randomRow(2);
    timeRows(state, false, 2, [&] {
        for (int64_t y = 0; y < kSide; ++y)
            BoxFilterRow(src.get() + y * kSide, dst.get() + y * kSide, kSide, 4, false);
    });
}
BENCHMARK(BM_BoxFilterRowPass);

void BM_Average3Row(benchmark::State& state, bool plain) {
    Row src = randomRow(1);
    Row dst = randomRow(2);
    timeRows(state, plain, 2, [&] { Average3Row(src.get(), dst.get(), kElements, false); });
}
BENCHMARK_CAPTURE(BM_Average3Row, vector, false);
BENCHMARK_CAPTURE(BM_Average3Row, plain, true);

void BM_MaxAcrossPlanes(benchmark::State& state, bool plain) {
    // Four planes of 256K positions in one 1M-element row.
    constexpr int64_t kPositions = kElements / 4;
    Row src = randomRow(1);
    Row max = randomRow(2);
    std::unique_ptr<uint8_t[]> index(new uint8_t[kPositions]);
    setForcePlainPaths(plain);
    for (auto _ : state) {
        MaxAcrossPlanes(src.get(), index.get(), max.get(), kPositions, kPositions, 4);
        benchmark::ClobberMemory();
    }
    setForcePlainPaths(false);
    state.SetBytesProcessed(state.iterations() * (kElements + kPositions) * int64_t(sizeof(float)));
}
BENCHMARK_CAPTURE(BM_MaxAcrossPlanes, vector, false);
BENCHMARK_CAPTURE(BM_MaxAcrossPlanes, plain, true);

// ---- Element-wise members ----

void BM_SquareRow(benchmark::State& state, bool plain) {
    Row src = randomRow(1);
    Row dst = randomRow(2);
    timeRows(state, plain, 2, [&] { SquareRow(src.get(), dst.get(), kElements); });
}
BENCHMARK_CAPTURE(BM_SquareRow, vector, false);
BENCHMARK_CAPTURE(BM_SquareRow, plain, true);

void BM_SqrtAbsRow(benchmark::State& state, bool plain) {
    Row src = randomRow(1);
    Row dst = randomRow(2);
    timeRows(state, plain, 2, [&] { SqrtAbsRow(src.get(), dst.get(), kElements); });
}
BENCHMARK_CAPTURE(BM_SqrtAbsRow, vector, false);
BENCHMARK_CAPTURE(BM_SqrtAbsRow, plain, true);

void BM_MultiplyRows(benchmark::State& state, bool plain) {
    Row a = randomRow(1);
    Row b = randomRow(2);
    Row dst = randomRow(3);
    timeRows(state, plain, 3, [&] { MultiplyRows(a.get(), b.get(), dst.get(), kElements); });
}
BENCHMARK_CAPTURE(BM_MultiplyRows, vector, false);
BENCHMARK_CAPTURE(BM_MultiplyRows, plain, true);

// Misaligned rows (one float past the boundary): the unaligned loop of the same member.
void BM_MultiplyRowsMisaligned(benchmark::State& state, bool plain) {
    Row a = randomRow(1);
    Row b = randomRow(2);
    Row dst = randomRow(3);
    timeRows(state, plain, 3, [&] { MultiplyRows(a.get() + 1, b.get() + 1, dst.get() + 1, kElements - 1); });
}
BENCHMARK_CAPTURE(BM_MultiplyRowsMisaligned, vector, false);
BENCHMARK_CAPTURE(BM_MultiplyRowsMisaligned, plain, true);

void BM_DivideOffsetRows(benchmark::State& state, bool plain) {
    Row a = randomRow(1);
    Row b = randomRow(2, 0.0f, 4.0f);
    Row dst = randomRow(3);
    timeRows(state, plain, 3, [&] { DivideOffsetRows(a.get(), b.get(), dst.get(), 0.5f, kElements); });
}
BENCHMARK_CAPTURE(BM_DivideOffsetRows, vector, false);
BENCHMARK_CAPTURE(BM_DivideOffsetRows, plain, true);

void BM_SoftNormalizeSquaredRow(benchmark::State& state, bool plain) {
    Row a = randomRow(1);
    Row b = randomRow(2);
    Row dst = randomRow(3);
    timeRows(state, plain, 3, [&] { SoftNormalizeSquaredRow(a.get(), b.get(), dst.get(), 1.5f, kElements); });
}
BENCHMARK_CAPTURE(BM_SoftNormalizeSquaredRow, vector, false);
BENCHMARK_CAPTURE(BM_SoftNormalizeSquaredRow, plain, true);

// ---- Reductions ----

void BM_MeanRow(benchmark::State& state, bool plain) {
    Row src = randomRow(1);
    float out = 0;
    timeRows(state, plain, 1, [&] {
        MeanRow(src.get(), &out, kElements);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK_CAPTURE(BM_MeanRow, vector, false);
BENCHMARK_CAPTURE(BM_MeanRow, plain, true);

void BM_RmsDeviation(benchmark::State& state, bool plain) {
    Row src = randomRow(1);
    float out = 0;
    timeRows(state, plain, 1, [&] {
        RmsDeviation(src.get(), 0.25f, &out, kElements);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK_CAPTURE(BM_RmsDeviation, vector, false);
BENCHMARK_CAPTURE(BM_RmsDeviation, plain, true);

void BM_CountAtMost(benchmark::State& state, bool plain) {
    Row src = randomRow(1);
    int64_t out = 0;
    timeRows(state, plain, 1, [&] {
        CountAtMost(src.get(), 0.5f, &out, kElements);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK_CAPTURE(BM_CountAtMost, vector, false);
BENCHMARK_CAPTURE(BM_CountAtMost, plain, true);

void BM_MinMaxRow(benchmark::State& state, bool plain) {
    Row src = randomRow(1);
    float lo = 0, hi = 0;
    timeRows(state, plain, 1, [&] {
        MinMaxRow(src.get(), &lo, &hi, kElements);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    });
}
BENCHMARK_CAPTURE(BM_MinMaxRow, vector, false);
BENCHMARK_CAPTURE(BM_MinMaxRow, plain, true);

} // namespace
