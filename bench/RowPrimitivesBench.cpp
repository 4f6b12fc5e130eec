// Speed of the float row primitives at each vector level (first argument, PathChoice.h: 0 widest, 1 plain,
// 2 SSE2 at most). The second argument is the row length: 104 runs a 104 x 104 plane one row per call, the
// shape of the frame job's planes, where the cost of each call shows; kLong runs one call over a 1M-element
// row (a 1024 x 1024 plane for the box filters), where memory bandwidth shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>

#include "PathChoice.h"
#include "core/ProcessorTopology.h"
#include "image/RowPrimitives.h"

namespace {

constexpr int64_t kSide = 1024;
constexpr int64_t kLong = kSide * kSide;
constexpr int64_t kPlaneSide = 104;

struct FreeDeleter {
    void operator()(float* p) const { std::free(p); }
};
using Row = std::unique_ptr<float[], FreeDeleter>;

// A 64-byte aligned row of `count` random values in [lo, hi).
Row randomRow(uint32_t seed, float lo = -4.0f, float hi = 4.0f, int64_t count = kLong) {
    const size_t bytes = (static_cast<size_t>(count) * sizeof(float) + 63) / 64 * 64;
    Row row(static_cast<float*>(std::aligned_alloc(64, bytes)));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    for (int64_t i = 0; i < count; ++i) row[i] = dist(rng);
    return row;
}

// Each level (0 widest, 1 plain, 2 SSE2) on 104 x 104 planes and on long rows.
void levelsAndLengths(benchmark::internal::Benchmark* b) {
    b->ArgNames({"path", "n"});
    for (int64_t n : {kPlaneSide, kLong})
        for (int64_t path : {0, 2, 1}) b->Args({path, n});
}
void levels(benchmark::internal::Benchmark* b) {
    b->ArgName("path");
    for (int64_t path : {0, 2, 1}) b->Arg(path);
}

// The rows of one iteration: n rows of n floats for the 104 x 104 plane, one row of n floats otherwise.
struct Shape {
    int64_t length;
    int64_t rows;
    int64_t elements() const { return length * rows; }
};
Shape shapeOf(const benchmark::State& state) {
    const int64_t n = state.range(1);
    return {n, n == kPlaneSide ? n : 1};
}

// Runs body(offset, length) over every row of the shape once per iteration; bytes are the floats touched
// (rowsTouched per element).
template <class Body> void timeRows(benchmark::State& state, int64_t rowsTouched, Body body) {
    PathChoice path(state);
    const Shape shape = shapeOf(state);
    for (auto _ : state) {
        for (int64_t y = 0; y < shape.rows; ++y) body(y * shape.length, shape.length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * rowsTouched * shape.elements() * int64_t(sizeof(float)));
}

// ---- Box filters ----
//
// Column passes over a square plane. On the 1024 x 1024 plane rows are 1040 floats apart: with a pitch of
// exactly 4 KB every row of a column falls into the same cache sets and the pass becomes several times
// slower at every level; the "pitch4K" variant shows that.
template <int Columns, class Filter>
void columnPass(benchmark::State& state, int64_t side, int64_t pitch, Filter filter) {
    PathChoice path(state);
    Row src = randomRow(1, 0.0f, 1.0f, side * pitch);
    Row dst = randomRow(2, 0.0f, 1.0f, side * pitch);
    for (auto _ : state) {
        for (int64_t x = 0; x + Columns <= side; x += Columns)
            filter(src.get() + x, dst.get() + x, pitch, side);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * side * side * int64_t(sizeof(float)));
}

int64_t sideOf(const benchmark::State& state) {
    return state.range(1) == kPlaneSide ? kPlaneSide : kSide;
}
int64_t paddedPitch(int64_t side) {
    return side == kPlaneSide ? side : side + 16;
}

void BM_BoxFilterColumns8Pass(benchmark::State& state) {
    const int64_t side = sideOf(state);
    columnPass<8>(state, side, paddedPitch(side), [](const float* s, float* d, int64_t pitch, int64_t count) {
        BoxFilterColumns8(s, d, pitch, count, 4, false);
    });
}
BENCHMARK(BM_BoxFilterColumns8Pass)->Apply(levelsAndLengths);

void BM_BoxFilterColumns8Pass_pitch4K(benchmark::State& state) {
    columnPass<8>(state, kSide, kSide, [](const float* s, float* d, int64_t pitch, int64_t count) {
        BoxFilterColumns8(s, d, pitch, count, 4, false);
    });
}
BENCHMARK(BM_BoxFilterColumns8Pass_pitch4K)->Apply(levels);

void BM_BoxFilterColumns4Pass(benchmark::State& state) {
    const int64_t side = sideOf(state);
    columnPass<4>(state, side, paddedPitch(side), [](const float* s, float* d, int64_t pitch, int64_t count) {
        BoxFilterColumns4(s, d, pitch, count, 4, false);
    });
}
BENCHMARK(BM_BoxFilterColumns4Pass)->Apply(levelsAndLengths);

// The same column pass one column at a time, the scalar form the wide ones replace.
void BM_BoxFilterColumnPass(benchmark::State& state) {
    columnPass<1>(state, kSide, kSide + 16, [](const float* s, float* d, int64_t pitch, int64_t count) {
        BoxFilterColumn(s, d, pitch, count, 4, false);
    });
}
BENCHMARK(BM_BoxFilterColumnPass)->Apply(levels);

void BM_BoxFilterRowPass(benchmark::State& state) {
    Row src = randomRow(1, 0.0f, 1.0f);
    Row dst = randomRow(2);
    timeRows(state, 2,
             [&](int64_t at, int64_t n) { BoxFilterRow(src.get() + at, dst.get() + at, n, 4, false); });
}
BENCHMARK(BM_BoxFilterRowPass)->Apply(levelsAndLengths);

// Rows in triples, radius 2; a plane of 104 rows (the last two left out) or three rows of 1024.
void BM_BoxFilterRows3(benchmark::State& state) {
    PathChoice path(state);
    const int64_t side = sideOf(state);
    const int64_t rows = side == kPlaneSide ? side / 3 * 3 : 3;
    Row src = randomRow(1, 0.0f, 1.0f, side * rows);
    Row dst = randomRow(2, 0.0f, 1.0f, side * rows);
    for (auto _ : state) {
        for (int64_t y = 0; y < rows; y += 3)
            BoxFilterRows3(src.get() + y * side, dst.get() + y * side, side, 2, false);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 2 * side * rows * int64_t(sizeof(float)));
}
BENCHMARK(BM_BoxFilterRows3)->Apply(levelsAndLengths);

void BM_Average3Row(benchmark::State& state) {
    Row src = randomRow(1);
    Row dst = randomRow(2);
    timeRows(state, 2, [&](int64_t at, int64_t n) { Average3Row(src.get() + at, dst.get() + at, n, false); });
}
BENCHMARK(BM_Average3Row)->Apply(levelsAndLengths);

// In place, as the frame job often runs it.
void BM_Average3RowInPlace(benchmark::State& state) {
    Row row = randomRow(1);
    timeRows(state, 2, [&](int64_t at, int64_t n) { Average3Row(row.get() + at, row.get() + at, n, true); });
}
BENCHMARK(BM_Average3RowInPlace)->Apply(levelsAndLengths);

// Eight planes of a 104 x 104 image, or four planes of 256K positions in one 1M-element row.
void BM_MaxAcrossPlanes(benchmark::State& state) {
    PathChoice path(state);
    const bool small = state.range(1) == kPlaneSide;
    const int planes = small ? 8 : 4;
    const int64_t positions = small ? kPlaneSide * kPlaneSide : kLong / 4;
    Row src = randomRow(1, -4.0f, 4.0f, positions * planes);
    Row max = randomRow(2, -4.0f, 4.0f, positions);
    std::unique_ptr<uint8_t[]> index(new uint8_t[positions]);
    for (auto _ : state) {
        MaxAcrossPlanes(src.get(), index.get(), max.get(), positions, positions, planes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * positions * (planes + 1) * int64_t(sizeof(float)));
}
BENCHMARK(BM_MaxAcrossPlanes)->Apply(levelsAndLengths);

// ---- Element-wise members ----
//
// Rows a, b and c as sources, d as destination.
struct Rows {
    Row a = randomRow(1);
    Row b = randomRow(2, 0.0f, 4.0f); // non-negative, so b + s never comes near 0
    Row c = randomRow(3);
    Row d = randomRow(4);
};

#define ROW_BENCH(Name, rowsTouched, call)                                                                   \
    void BM_##Name(benchmark::State& state) {                                                                \
        Rows r;                                                                                              \
        timeRows(state, rowsTouched, [&](int64_t at, int64_t n) {                                            \
            const float* a = r.a.get() + at;                                                                 \
            const float* b = r.b.get() + at;                                                                 \
            const float* c = r.c.get() + at;                                                                 \
            float* d = r.d.get() + at;                                                                       \
            (void)a, (void)b, (void)c;                                                                       \
            call;                                                                                            \
        });                                                                                                  \
    }                                                                                                        \
    BENCHMARK(BM_##Name)->Apply(levelsAndLengths)

ROW_BENCH(SquareRow, 2, SquareRow(a, d, n));
ROW_BENCH(SqrtAbsRow, 2, SqrtAbsRow(a, d, n));
ROW_BENCH(SqrtAbsRowInPlace, 2, (SqrtAbsRow(d, d, n), SquareRow(d, d, n)));
ROW_BENCH(ScaledSqrtAbsRow, 2, ScaledSqrtAbsRow(a, d, 0.5f, n));
ROW_BENCH(ReciprocalRow, 2, ReciprocalRow(b, d, n));
ROW_BENCH(MultiplyRows, 3, MultiplyRows(a, b, d, n));
ROW_BENCH(MultiplyScaleAddRows, 4, MultiplyScaleAddRows(a, b, c, d, 0.5f, n));
ROW_BENCH(AffineRow, 2, AffineRow(a, d, 0.5f, 0.25f, n));
ROW_BENCH(DivideOffsetRows, 3, DivideOffsetRows(a, b, d, 0.5f, n));
ROW_BENCH(SubtractRows, 3, SubtractRows(a, b, d, n));
ROW_BENCH(AddRows, 3, AddRows(a, b, d, n));
ROW_BENCH(AddScaledRow, 3, AddScaledRow(a, b, d, 0.5f, n));
ROW_BENCH(MaxRows, 3, MaxRows(a, b, d, n));
ROW_BENCH(AbsRow, 2, AbsRow(a, d, n));
ROW_BENCH(AffineClampRow, 2, AffineClampRow(a, d, 0.5f, 0.25f, -1.0f, 1.0f, n));
ROW_BENCH(SoftNormalizeRow, 3, SoftNormalizeRow(a, b, d, 1.5f, n));
ROW_BENCH(SoftNormalizeSquaredRow, 3, SoftNormalizeSquaredRow(a, b, d, 1.5f, n));

// Misaligned rows (one float past the boundary): the unaligned loop of the same member.
ROW_BENCH(MultiplyRowsMisaligned, 3, MultiplyRows(a + 1, b + 1, d + 1, n - 1));

// ---- Reductions ----

template <class Body> void timeReduction(benchmark::State& state, Body body) {
    PathChoice path(state);
    Row src = randomRow(1);
    for (auto _ : state) body(src.get());
    state.SetBytesProcessed(state.iterations() * kLong * int64_t(sizeof(float)));
}

void BM_MeanRow(benchmark::State& state) {
    timeReduction(state, [](const float* src) {
        float out = 0;
        MeanRow(src, &out, kLong);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_MeanRow)->Apply(levels);

void BM_RmsDeviation(benchmark::State& state) {
    timeReduction(state, [](const float* src) {
        float out = 0;
        RmsDeviation(src, 0.25f, &out, kLong);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_RmsDeviation)->Apply(levels);

void BM_CountAtMost(benchmark::State& state) {
    timeReduction(state, [](const float* src) {
        int64_t out = 0;
        CountAtMost(src, 0.5f, &out, kLong);
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_CountAtMost)->Apply(levels);

void BM_MinMaxRow(benchmark::State& state) {
    timeReduction(state, [](const float* src) {
        float lo = 0, hi = 0;
        MinMaxRow(src, &lo, &hi, kLong);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    });
}
BENCHMARK(BM_MinMaxRow)->Apply(levels);

} // namespace
