// Speed of the checksums over image-plane and profile-sized blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/Checksum.h"

namespace {

// Returns n + 1 bytes from a fixed-seed linear congruential generator, so every run checksums the
// same data; the spare byte keeps a start offset of 1 reading n bytes inside the vector.
std::vector<unsigned char> benchBytes(int64_t n) {
    std::vector<unsigned char> bytes(static_cast<size_t>(n) + 1);
    uint32_t x = 0x12345678u;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        // Keeps the top byte, whose bits vary more than the low ones in this kind of generator.
        b = static_cast<unsigned char>(x >> 24);
    }
    return bytes;
}

// Arg 0: bytes; arg 1: start offset, to cover unaligned planes.
void BM_Checksum32(benchmark::State& state) {
    const int64_t n = state.range(0);
    const auto bytes = benchBytes(n);
    const unsigned char* p = bytes.data() + state.range(1);
    for (auto _ : state) benchmark::DoNotOptimize(checksum32(p, n));
    state.SetBytesProcessed(state.iterations() * n);
}
// 48 KiB and 8 MiB at offset 0; only 8 MiB also runs from offset 1.
BENCHMARK(BM_Checksum32)->Args({48 << 10, 0})->Args({8 << 20, 0})->Args({8 << 20, 1});

void BM_BlobChecksum(benchmark::State& state) {
    const int64_t n = state.range(0);
    const auto bytes = benchBytes(n);
    for (auto _ : state) benchmark::DoNotOptimize(blobChecksum(bytes.data(), n));
    state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_BlobChecksum)->Arg(48 << 10);

} // namespace
