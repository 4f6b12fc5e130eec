// Speed of the host-row conversions on a 1920 x 1080 frame, row by row as the host interface calls
// them: interleaved pixels to planes and back in 8-bit and float form, and float result rows to 8-bit
// and 16-bit rows with dithering (one plane). Each runs with the vector path (first argument 0) and
// the plain path (1). Times are per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/ProcessorTopology.h"
#include "image/HostRows.h"
#include "PathChoice.h"

namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
constexpr int64_t kPixels = kWidth * kHeight;

// 64-byte aligned storage, filled with a repeating pattern scaled into the sample range.
template <typename T> struct Buffer {
    explicit Buffer(int64_t n, float scale = 1.0f)
        : p(static_cast<T*>(std::aligned_alloc(64, ((n * sizeof(T) + 63) / 64) * 64))) {
        for (int64_t i = 0; i < n; ++i)
            p.get()[i] = static_cast<T>(static_cast<float>((i * 37) % 251) * scale);
    }
    T* get() const { return p.get(); }
    struct Free {
        void operator()(T* q) const { std::free(q); }
    };
    std::unique_ptr<T, Free> p;
};

template <typename T> struct Planes {
    explicit Planes(float scale = 1.0f)
        : p{Buffer<T>(kPixels, scale), Buffer<T>(kPixels, scale), Buffer<T>(kPixels, scale),
            Buffer<T>(kPixels, scale)} {}
    T* row(int k, int64_t y) const { return p[k].get() + y * kWidth; }
    Buffer<T> p[4];
};

void BM_SplitPixels8u(benchmark::State& state) {
    PathChoice path(state);
    Buffer<uint8_t> host(4 * kPixels);
    Planes<uint8_t> planes;
    for (auto _ : state) {
        for (int64_t y = 0; y < kHeight; ++y)
            SplitPixels8u(host.get() + 4 * kWidth * y, planes.row(0, y), planes.row(1, y), planes.row(2, y),
                          planes.row(3, y), kWidth);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 4 * kPixels);
}

void BM_MergePixels8u(benchmark::State& state) {
    PathChoice path(state);
    Buffer<uint8_t> host(4 * kPixels);
    Planes<uint8_t> planes;
    for (auto _ : state) {
        for (int64_t y = 0; y < kHeight; ++y)
            MergePixels8u(planes.row(0, y), planes.row(1, y), planes.row(2, y), planes.row(3, y),
                          host.get() + 4 * kWidth * y, kWidth);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 4 * kPixels);
}

void BM_SplitPixels32f(benchmark::State& state) {
    PathChoice path(state);
    Buffer<float> host(4 * kPixels, 1.0f / 251.0f);
    Planes<float> planes;
    for (auto _ : state) {
        for (int64_t y = 0; y < kHeight; ++y)
            SplitPixels32f(host.get() + 4 * kWidth * y, planes.row(0, y), planes.row(1, y), planes.row(2, y),
                           planes.row(3, y), false, 255.0f, kWidth);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 16 * kPixels);
}

void BM_MergePixels32f(benchmark::State& state) {
    PathChoice path(state);
    Buffer<float> host(4 * kPixels);
    Planes<float> planes;
    for (auto _ : state) {
        for (int64_t y = 0; y < kHeight; ++y)
            MergePixels32f(planes.row(0, y), planes.row(1, y), planes.row(2, y), planes.row(3, y),
                           host.get() + 4 * kWidth * y, 0.003921569f, false, kWidth);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 16 * kPixels);
}

// One plane of float results converted to the frame's depth (arguments: path, destination kind).
void BM_ConvertFloatRowsDithered(benchmark::State& state) {
    PathChoice path(state);
    const int32_t kind = static_cast<int32_t>(state.range(1));
    const int64_t bytesPerSample = kind == 0 ? 1 : (kind == 1 ? 2 : 4);
    state.SetLabel(std::string(state.range(0) ? "plain " : "vector ") +
                   (kind == 0 ? "8-bit" : (kind == 1 ? "16-bit" : "float")));
    Buffer<float> source(kPixels, 1.017f);
    Buffer<uint8_t> destination(kPixels * bytesPerSample);
    for (auto _ : state) {
        ConvertFloatRowsDithered(source.get(), 4 * kWidth, destination.get(), kind, bytesPerSample * kWidth,
                                 kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 4 * kPixels);
}

BENCHMARK(BM_SplitPixels8u)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergePixels8u)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitPixels32f)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergePixels32f)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertFloatRowsDithered)->ArgsProduct({{0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

} // namespace
