// What opening crafted JPEG files costs (the argument picks the file):
//   0  16384 x 16384 announced over 4 bytes of scan data and half a megabyte after the end marker
//   1  2880 x 2880 repeating one refinement scan 250 times
//   2  the costliest grey script still opened: 16384 x 16384 passing 99 times over its blocks (a DC
//      scan, then AC scans that are mostly refinements)
//   3  16384 x 16384 4:4:4 with a DC scan of a bit for every block of one component (a third of what
//      the three need), then AC scans
//   4  the costliest 4:4:4 file still opened: 16384 x 16384, a DC scan of a bit for every block, then
//      the same 98 AC scans for each component
//   5  a 16 x 8 picture behind 64,000 empty comments
//   6  16384 x 16384 grey passing 101 times over its blocks (a DC scan, then 100 AC scans of one
//      coefficient each), one pass over the limit
//   7  the same script in 4:2:0, each AC scan for every component in turn
// 0, 1, 3, 6 and 7 are refused; 2, 4 and 5 open.
//
// And what reading TIFF files of many small strips costs (all open):
//   0  2^20 one-pixel strips whose offsets and byte counts are one table of 2-byte entries, all 32768
//   1  the same with the entries counting up from 1 to 65535 and over again
//   2  2^18 one-row strips that each start at the file's first byte and claim the whole 2 MB file
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "HostileImageFiles.h"
#include "imageio/ImageIO.h"

namespace {

namespace fs = std::filesystem;

// After the DC scan, 98 AC scans, all but 7 of them refinements: refinement scans read every block's
// coefficients of their band (a first scan's run of empty blocks writes nothing), and a coefficient can be
// refined 13 times, so the band goes in seven sub-bands, each sent from bit 13 down.
std::vector<hostile::AcScan> costliestScript() {
    std::vector<hostile::AcScan> script;
    for (int first = 1; first <= 63; first += 9) {
        const auto ss = static_cast<uint8_t>(first), se = static_cast<uint8_t>(first + 8);
        script.push_back({ss, se, 0, 13});
        for (int bit = 13; bit >= 1; --bit)
            script.push_back({ss, se, static_cast<uint8_t>(bit), static_cast<uint8_t>(bit - 1)});
    }
    return script;
}

hostile::Bytes emptyComments(int count) {
    hostile::Bytes b = hostile::progressiveJpeg(16, 8, 1, 2);
    hostile::Bytes comments;
    for (int i = 0; i < count; ++i) comments.insert(comments.end(), {0xFF, 0xFE, 0x00, 0x02});
    b.insert(b.begin() + 2, comments.begin(), comments.end());
    return b;
}

hostile::Bytes craftedFile(int64_t which) {
    constexpr uint16_t kSide = 16384;
    switch (which) {
    case 0:
        return hostile::jpegWithTrailer(kSide, kSide, 512 * 1024);
    case 1:
        return hostile::repeatedRefinementJpeg(2880, 2880, 250);
    case 2:
        return hostile::progressiveScriptJpeg(kSide, kSide, costliestScript());
    case 3:
        return hostile::progressiveScriptJpeg(kSide, kSide, {{1, 63, 0, 1}, {1, 63, 1, 0}}, 3,
                                              size_t{kSide} * kSide / 64 / 8);
    case 4:
        return hostile::progressiveScriptJpeg(kSide, kSide, costliestScript(), 3);
    case 5:
        return emptyComments(64000);
    case 6:
        return hostile::progressiveScriptJpeg(kSide, kSide, hostile::singleCoefficientScript(100));
    default:
        return hostile::progressiveScriptJpeg(kSide, kSide, hostile::singleCoefficientScript(100), 3, 0,
                                              0x22);
    }
}

// Loads the bytes, written to a temporary file of that name, once an iteration.
void loadEachIteration(benchmark::State& state, const hostile::Bytes& bytes, const char* fileName) {
    const fs::path path = fs::temp_directory_path() / fileName;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    int32_t code = 0;
    for (auto _ : state) {
        ImageIO image;
        ImageFileStatus status;
        code = image.loadFile(status, path, false).code;
        benchmark::DoNotOptimize(code);
    }
    state.SetLabel(code == kImageFileOk ? "opened" : "refused");
    state.counters["file bytes"] = double(bytes.size());
    fs::remove(path);
}

void BM_OpenCraftedJpeg(benchmark::State& state) {
    loadEachIteration(state, craftedFile(state.range(0)), "zc-bench-crafted.jpg");
}
BENCHMARK(BM_OpenCraftedJpeg)
    ->ArgName("file")
    ->DenseRange(0, 7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

hostile::Bytes manyStripTiff(int64_t which) {
    constexpr uint32_t kStrips = 1u << 20;
    std::vector<uint16_t> values(kStrips, 32768);
    switch (which) {
    case 0:
        return hostile::tiffStripsSharingOneTable(values, 0);
    case 1:
        for (uint32_t i = 0; i < kStrips; ++i) values[i] = static_cast<uint16_t>(1 + i % 65535);
        return hostile::tiffStripsSharingOneTable(values, 0);
    default:
        return hostile::tiffPiecesOfWholeFile(1u << 18, 1, false, 0);
    }
}

void BM_ReadManyStripTiff(benchmark::State& state) {
    loadEachIteration(state, manyStripTiff(state.range(0)), "zc-bench-strips.tif");
}
BENCHMARK(BM_ReadManyStripTiff)->ArgName("file")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
