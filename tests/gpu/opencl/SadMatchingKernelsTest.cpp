// The block-matching kernels run for real on PoCL, launched by their host operations, against the CPU
// matcher on random 8-bit guides: the candidate SADs of both kernel forms (undefined candidates at the
// plane's edges included, down to the smallest planes a block set takes), the selection over the whole
// ring with its two sums, and the choice of direction sector with its vectors. Also the stage plane's
// copy in and copy out.
//
// The GPU sorts SADs with a bitonic network, so two equal SADs at the selection boundary (the last one
// picked and the first one left) may be ordered differently from the CPU, which takes them in candidate
// order: the guides of the selection tests are drawn until no block has such a tie where it matters.
// Within the picks the CPU keeps candidate order and the GPU ascending SADs, so the picks are compared
// as sets and the GPU's order is checked on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "PoclPlanes.h"
#include "core/MemoryStack.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUSADFilterOps.h"
#include "kernels/SadBlockMatcher.h"
#include "kernels/SadTables.h"

namespace {

constexpr int64_t kSadsPerBlock = 896;
constexpr int64_t kVectorsPerBlock = 32;
constexpr uint32_t kUntouched = 0xCDCDCDCDu;
const Guards<uint32_t> kWordGuards{3, 5, 0xA5A5A5A5u};

struct Size {
    int64_t width;
    int64_t height;
};

// Plane sizes per block set: the smallest the set takes (one block step), odd ones, ones whose last
// column or row of blocks is pulled back, and a few where every block sees its whole ring.
const std::vector<Size>& sizesOf(int set) {
    static const std::vector<Size> sizes[2] = {
        {{8, 8}, {9, 13}, {13, 9}, {21, 17}, {50, 19}, {40, 40}},
        {{16, 16}, {17, 23}, {27, 21}, {45, 37}, {64, 48}},
    };
    return sizes[set];
}

// One block set's parameters and tables as the GPU stage takes them.
struct BlockSet {
    const SadMatchParams& params;
    const SadNeighbourhoodTable& table;
    int64_t size() const { return params.blockSize; }
    int64_t margin() const { return params.blockSize / 4; }
    int64_t candidates() const { return table.ringCount; }
    explicit BlockSet(int set)
        : params(kSadMatchParams[set]),
          table(*sadFilterStatics().matchTables[kSadMatchParams[set].tableIndex]) {}
};

// A random 8-bit guide with the CPU's border, mirrored by the block set's margin, and its block grid.
struct Guide {
    Guide(Size size, const BlockSet& set, uint32_t seed)
        : grid(SadBlockGrid::make(set.size(), size.width, size.height)) {
        view.init(size.width, size.height, kSadPlaneBorder, 1, 4);
        bytes.assign(static_cast<size_t>(view.totalSize + 32), 0);
        const uintptr_t address = reinterpret_cast<uintptr_t>(bytes.data());
        view.setData(bytes.data() + ((32 - address % 32) % 32));
        std::mt19937 rng(seed);
        for (int64_t y = 0; y < size.height; ++y)
            for (int64_t x = 0; x < size.width; ++x) view.row(y)[x] = static_cast<uint8_t>(rng() & 255);
        view.mirrorBorders(set.margin());
    }
    int64_t blocks() const { return grid.count(); }

    PlaneView view{};
    std::vector<uint8_t> bytes;
    SadBlockGrid grid;
};

// The CPU's candidate SADs of every block (n per block).
std::vector<uint32_t> cpuSads(const Guide& guide, const BlockSet& set) {
    const int64_t n = set.candidates();
    std::vector<uint32_t> sads(static_cast<size_t>(guide.blocks() * n));
    for (int64_t j = 0, b = 0; j < guide.grid.rows; ++j)
        for (int64_t i = 0; i < guide.grid.columns; ++i, ++b)
            computeCandidateSads(guide.view, guide.grid.x0(i), guide.grid.y0(j), set.size(), set.margin(),
                                 set.params.searchRadius1, set.params.blockSad, set.table.ringDx,
                                 set.table.ringDy, n, sads.data() + b * n);
    return sads;
}

// The GPU's side of a guide: the plane with exactly its border (the tightest pitch, so a read past the
// allowed area shows under the buffer's slack only), the candidate table and the SAD list.
class GpuMatching {
public:
    GpuMatching(PoclSlot& slot, const Guide& guide, const BlockSet& set)
        : slot_(slot), guide_(guide), set_(set) {
        const int64_t q = set.margin();
        pitch_ = roundUpTo4(guide.view.width + 2 * q);
        std::vector<uint8_t> plane(static_cast<size_t>(pitch_ * (guide.view.height + 2 * q)), 0);
        for (int64_t y = -q; y < guide.view.height + q; ++y)
            std::memcpy(&plane[static_cast<size_t>((y + q) * pitch_)], guide.view.row(y) - q,
                        static_cast<size_t>(guide.view.width + 2 * q));
        plane_ = slot.upload(plane);
        plane_.offset += q * pitch_ + q;
        std::vector<int32_t> table(2 * kSadsPerBlock, 0);
        std::copy_n(set.table.ringDx, set.candidates(), table.begin());
        std::copy_n(set.table.ringDy, set.candidates(), table.begin() + kSadsPerBlock);
        table_ = slot.upload(table);
        sads_ = placeGuarded(slot, PoclSlot::byteFilled<uint32_t>(sadCount()), kWordGuards);
    }
    size_t sadCount() const { return static_cast<size_t>(guide_.blocks() * kSadsPerBlock); }

    void computeSads() {
        GPUSADFilterOps::VsQqGQX(plane_, guide_.view.width, guide_.view.height, pitch_, set_.size(),
                                 set_.candidates(), table_, sads_);
    }
    std::vector<uint32_t> sads() { return fetchGuarded(slot_, sads_, sadCount(), kWordGuards); }
    // A per-block output list, NaN-like filled and guarded.
    GPUBuffer list(int64_t perBlock) {
        const size_t n = static_cast<size_t>(guide_.blocks() * perBlock);
        return placeGuarded(slot_, PoclSlot::byteFilled<uint32_t>(n), kWordGuards);
    }
    std::vector<uint32_t> fetch(const GPUBuffer& buffer, int64_t perBlock) {
        return fetchGuarded(slot_, buffer, static_cast<size_t>(guide_.blocks() * perBlock), kWordGuards);
    }

    PoclSlot& slot_;
    const Guide& guide_;
    const BlockSet& set_;
    int64_t pitch_ = 0;
    GPUBuffer plane_{}, table_{}, sads_{};
};

using Vector = std::pair<int32_t, int32_t>;

// The candidate number of each offset of the ring.
std::map<Vector, int64_t> candidateNumbers(const BlockSet& set) {
    std::map<Vector, int64_t> numbers;
    for (int64_t k = 0; k < set.candidates(); ++k) numbers[{set.table.ringDx[k], set.table.ringDy[k]}] = k;
    return numbers;
}

// Vectors t0 .. t1 - 1 of block b of the GPU's lists.
std::vector<Vector> gpuVectors(const std::vector<uint32_t>& x, const std::vector<uint32_t>& y, int64_t b,
                               int64_t t0, int64_t t1) {
    std::vector<Vector> v;
    for (int64_t t = t0; t < t1; ++t) {
        const size_t at = static_cast<size_t>(b * kVectorsPerBlock + t);
        v.emplace_back(static_cast<int32_t>(x[at]), static_cast<int32_t>(y[at]));
    }
    return v;
}
std::vector<Vector> cpuVectors(const int8_t* list, int64_t count) {
    std::vector<Vector> v;
    for (int64_t e = 0; e < count; ++e) v.emplace_back(list[2 * e], list[2 * e + 1]);
    return v;
}
std::vector<Vector> sorted(std::vector<Vector> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The GPU lists a block's picks best first: their SADs never decrease, and (0, 0) pads only the end.
void expectBestFirst(const std::vector<Vector>& picks, const uint32_t* sads,
                     const std::map<Vector, int64_t>& numbers) {
    uint32_t previous = 0;
    bool padding = false;
    for (const Vector& v : picks) {
        const auto found = numbers.find(v);
        if (found == numbers.end()) {
            EXPECT_EQ(v, Vector(0, 0));
            padding = true;
            continue;
        }
        EXPECT_FALSE(padding) << "a pick after the padding";
        EXPECT_GE(sads[found->second], previous);
        previous = sads[found->second];
    }
}

// Whether the sorted values at positions k - 1 and k are equal and both defined.
bool tieAt(std::vector<uint32_t> values, int64_t k) {
    if (k < 1 || static_cast<int64_t>(values.size()) <= k) return false;
    std::sort(values.begin(), values.end());
    return values[k] != kSadOutside && values[k - 1] == values[k];
}

class SadMatchingKernelsTest : public PoclSuite {
protected:
    GrowingMemoryStack cpuStack;
};

TEST_F(SadMatchingKernelsTest, CandidateSadsOfBothFormsEqualTheIntegerSums) {
    for (int setIndex = 0; setIndex < 2; ++setIndex) {
        const BlockSet set(setIndex);
        for (const Size size : sizesOf(setIndex)) {
            const Guide guide(size, set, static_cast<uint32_t>(size.width * 131 + size.height));
            const std::vector<uint32_t> cpu = cpuSads(guide, set);
            int64_t undefined = 0;
            for (const uint8_t words : {1, 0}) {
                SCOPED_TRACE(testing::Message() << "block " << set.size() << ", " << size.width << " x "
                                                << size.height << (words ? ", words" : ", bytes"));
                currentGPULaunchLimits()->motionFlag52 = words;
                GpuMatching gpu(*slot, guide, set);
                gpu.computeSads();
                const std::vector<uint32_t> sads = gpu.sads();
                const int64_t n = set.candidates();
                for (int64_t b = 0; b < guide.blocks(); ++b) {
                    const std::vector<uint32_t> got(sads.begin() + b * kSadsPerBlock,
                                                    sads.begin() + b * kSadsPerBlock + n);
                    const std::vector<uint32_t> want(cpu.begin() + b * n, cpu.begin() + (b + 1) * n);
                    ASSERT_TRUE(sameAsTwin(got, want, 0.0)) << "block " << b;
                    undefined += std::count(want.begin(), want.end(), kSadOutside);
                    for (int64_t k = n; k < kSadsPerBlock; ++k)
                        ASSERT_EQ(sads[static_cast<size_t>(b * kSadsPerBlock + k)], kUntouched);
                }
                slot->release();
            }
            EXPECT_GT(undefined, 0) << "every plane has blocks at its edges";
        }
    }
    currentGPULaunchLimits()->motionFlag52 = 1;
}

TEST_F(SadMatchingKernelsTest, RingSelectionEqualsTheCpuOnTieFreeGuides) {
    for (int setIndex = 0; setIndex < 2; ++setIndex) {
        const BlockSet set(setIndex);
        const int64_t n = set.candidates();
        const int64_t best = set.params.matchCount2 - 1;
        const int64_t worst = set.params.rankCount;
        const auto numbers = candidateNumbers(set);
        for (const Size size : sizesOf(setIndex)) {
            SCOPED_TRACE(testing::Message()
                         << "block " << set.size() << ", " << size.width << " x " << size.height);
            // A guide without equal SADs at any block's selection boundary.
            uint32_t seed = 1;
            for (;; ++seed) {
                ASSERT_LT(seed, 400u) << "no tie-free guide";
                const Guide guide(size, set, seed);
                const std::vector<uint32_t> sads = cpuSads(guide, set);
                bool tie = false;
                for (int64_t b = 0; b < guide.blocks() && !tie; ++b)
                    tie = tieAt({sads.begin() + b * n, sads.begin() + (b + 1) * n}, best);
                if (!tie) break;
            }
            const Guide guide(size, set, seed);
            const std::vector<uint32_t> sads = cpuSads(guide, set);
            SadBlockMatcher matcher(size.width, size.height, &cpuStack);

            GpuMatching gpu(*slot, guide, set);
            const GPUBuffer vx = gpu.list(kVectorsPerBlock), vy = gpu.list(kVectorsPerBlock);
            const GPUBuffer sumBest = gpu.list(1), sumWorst = gpu.list(1);
            gpu.computeSads();
            GPUSADFilterOps::UBFcQhH(gpu.sads_, best, worst, n, set.table.ringCountPow2, gpu.table_, vx, vy,
                                     sumBest, sumWorst, size.width, size.height, set.size());
            const auto x = gpu.fetch(vx, kVectorsPerBlock), y = gpu.fetch(vy, kVectorsPerBlock);
            const auto gpuBest = gpu.fetch(sumBest, 1), gpuWorst = gpu.fetch(sumWorst, 1);
            for (int64_t b = 0; b < guide.blocks(); ++b) {
                SCOPED_TRACE(testing::Message() << "block " << b);
                std::vector<int8_t> list(static_cast<size_t>(2 * best));
                uint32_t picked = 0, largest = 0;
                matcher.selectMatches(sads.data() + b * n, list.data(), best, worst, set.params.searchRadius2,
                                      1, &picked, &largest, set.table.ringDx, set.table.ringDy, n);
                EXPECT_EQ(gpuBest[b], picked);
                EXPECT_EQ(gpuWorst[b], largest);
                const std::vector<Vector> picks = gpuVectors(x, y, b, 0, best);
                EXPECT_EQ(sorted(picks), sorted(cpuVectors(list.data(), best)));
                expectBestFirst(picks, sads.data() + b * n, numbers);
                EXPECT_EQ(gpuVectors(x, y, b, best, best + 1)[0], Vector(0, 0));
                for (int64_t t = best + 1; t < kVectorsPerBlock; ++t)
                    EXPECT_EQ(x[static_cast<size_t>(b * kVectorsPerBlock + t)], kUntouched);
            }
            slot->release();
        }
    }
}

TEST_F(SadMatchingKernelsTest, SectorChoiceEqualsTheCpuOnTieFreeGuides) {
    int64_t withoutSector = 0;
    for (int setIndex = 0; setIndex < 2; ++setIndex) {
        const BlockSet set(setIndex);
        const SadNeighbourhoodTable& table = set.table;
        const int64_t n = set.candidates();
        const int64_t matches = set.params.matchCount1 - 1;
        const int64_t sectors = table.sectorCount;
        const auto numbers = candidateNumbers(set);
        // The sector counts as the stage uploads them: 16 per stage.
        std::vector<int32_t> counts(32, 0);
        std::copy_n(table.sectorSizes, sectors, counts.begin() + setIndex * 16);
        sadFilterKernelTable[1]->MbtI3Sv(counts.data(), 1, counts.size() * 4);
        const std::vector<int32_t> rows(table.sectorLists,
                                        table.sectorLists + sectors * kSadSectorRowEntries);

        for (const Size size : sizesOf(setIndex)) {
            SCOPED_TRACE(testing::Message()
                         << "block " << set.size() << ", " << size.width << " x " << size.height);
            const SadBlockGrid grid = SadBlockGrid::make(set.size(), size.width, size.height);
            std::vector<int8_t> listData(static_cast<size_t>(grid.count() * kSadListBytes));
            std::vector<int8_t*> lists(static_cast<size_t>(grid.count()));
            for (int64_t b = 0; b < grid.count(); ++b) lists[b] = listData.data() + b * kSadListBytes;
            std::vector<int32_t> directions(static_cast<size_t>(grid.count()));
            SadBlockMatcher matcher(size.width, size.height, &cpuStack);
            // A guide without equal SADs at the boundary of any block's chosen sector.
            uint32_t seed = 1;
            for (;; ++seed) {
                ASSERT_LT(seed, 400u) << "no tie-free guide";
                Guide guide(size, set, seed);
                matcher.matchBySector(guide.view, lists.data(), directions.data(), setIndex);
                const std::vector<uint32_t> sads = cpuSads(guide, set);
                bool tie = false;
                for (int64_t b = 0; b < guide.blocks() && !tie; ++b) {
                    if (directions[b] < 0) continue;
                    std::vector<uint32_t> values;
                    const int32_t* row = table.sector(directions[b]);
                    for (int64_t e = 0; e < table.sectorSizes[directions[b]]; ++e)
                        values.push_back(sads[static_cast<size_t>(b * n + row[e])]);
                    tie = tieAt(values, matches);
                }
                if (!tie) break;
            }
            const Guide guide(size, set, seed);
            const std::vector<uint32_t> sads = cpuSads(guide, set);

            GpuMatching gpu(*slot, guide, set);
            const GPUBuffer sectorTable = slot->upload(rows);
            const GPUBuffer vx = gpu.list(kVectorsPerBlock), vy = gpu.list(kVectorsPerBlock);
            const GPUBuffer index = gpu.list(1);
            gpu.computeSads();
            GPUSADFilterOps::VU3Kjzs(gpu.sads_, setIndex, sectors, matches, table.maxSectorSizePow2,
                                     gpu.table_, sectorTable, vx, vy, index, size.width, size.height,
                                     set.size(), table.maxSectorSizeRounded);
            const auto x = gpu.fetch(vx, kVectorsPerBlock), y = gpu.fetch(vy, kVectorsPerBlock);
            const auto chosen = gpu.fetch(index, 1);
            for (int64_t b = 0; b < guide.blocks(); ++b) {
                SCOPED_TRACE(testing::Message() << "block " << b);
                const std::vector<Vector> picks = gpuVectors(x, y, b, 0, matches);
                EXPECT_EQ(gpuVectors(x, y, b, matches, matches + 1)[0], Vector(0, 0));
                if (directions[b] < 0) {
                    // No sector qualified: the sector count, and zero vectors (the block averages itself).
                    ++withoutSector;
                    EXPECT_EQ(static_cast<int32_t>(chosen[b]), sectors);
                    EXPECT_EQ(picks, std::vector<Vector>(static_cast<size_t>(matches), Vector(0, 0)));
                    continue;
                }
                EXPECT_EQ(static_cast<int32_t>(chosen[b]), directions[b]);
                EXPECT_EQ(sorted(picks), sorted(cpuVectors(lists[b], matches)));
                expectBestFirst(picks, sads.data() + b * n, numbers);
            }
            slot->release();
        }
    }
    EXPECT_GT(withoutSector, 0) << "the smallest planes have blocks without a qualifying sector";
}

TEST_F(SadMatchingKernelsTest, EqualSectorSumsGoToTheEarlierSectorAsOnTheCpu) {
    // Rows constant along x: every horizontal offset matches exactly, so the sectors holding enough of
    // them tie at a sum of 0 (the picks tie too, so only the choice is compared).
    const BlockSet set(0);
    const SadNeighbourhoodTable& table = set.table;
    const int64_t matches = set.params.matchCount1 - 1;
    std::vector<int32_t> counts(32, 0);
    std::copy_n(table.sectorSizes, table.sectorCount, counts.begin());
    sadFilterKernelTable[1]->MbtI3Sv(counts.data(), 1, counts.size() * 4);
    const std::vector<int32_t> rows(table.sectorLists,
                                    table.sectorLists + table.sectorCount * kSadSectorRowEntries);
    const Size size{40, 40};
    Guide guide(size, set, 3);
    for (int64_t y = 0; y < size.height; ++y)
        std::memset(guide.view.row(y), guide.view.row(y)[0], size.width);
    guide.view.mirrorBorders(set.margin());
    std::vector<int8_t> listData(static_cast<size_t>(guide.blocks() * kSadListBytes));
    std::vector<int8_t*> lists(static_cast<size_t>(guide.blocks()));
    for (int64_t b = 0; b < guide.blocks(); ++b) lists[b] = listData.data() + b * kSadListBytes;
    std::vector<int32_t> directions(static_cast<size_t>(guide.blocks()));
    SadBlockMatcher matcher(size.width, size.height, &cpuStack);
    matcher.matchBySector(guide.view, lists.data(), directions.data(), 0);

    GpuMatching gpu(*slot, guide, set);
    const GPUBuffer sectorTable = slot->upload(rows);
    const GPUBuffer vx = gpu.list(kVectorsPerBlock), vy = gpu.list(kVectorsPerBlock), index = gpu.list(1);
    gpu.computeSads();
    GPUSADFilterOps::VU3Kjzs(gpu.sads_, 0, table.sectorCount, matches, table.maxSectorSizePow2, gpu.table_,
                             sectorTable, vx, vy, index, size.width, size.height, set.size(),
                             table.maxSectorSizeRounded);
    const auto chosen = gpu.fetch(index, 1);
    for (int64_t b = 0; b < guide.blocks(); ++b) {
        const int32_t expected = directions[b] < 0 ? static_cast<int32_t>(table.sectorCount) : directions[b];
        EXPECT_EQ(static_cast<int32_t>(chosen[b]), expected) << "block " << b;
    }
    EXPECT_EQ(directions[guide.grid.columns * 2 + 2], 0) << "an inner block ties in sector 0";
}

TEST_F(SadMatchingKernelsTest, StagePlaneCopiedInAndOutComesBackUnchanged) {
    // A 37 x 11 float plane inside a stage buffer with an 8-sample border and a pitch of 56 floats.
    constexpr int64_t kWidth = 37, kHeight = 11, kPitchFloats = 56, kBorder = 8;
    std::mt19937 rng(5);
    const std::vector<float> packed = signedPlane(rng, kWidth * kHeight, 0.5f, 300.0f);
    const std::vector<float> stageFill((kHeight + 2 * kBorder) * kPitchFloats, -7.0f);
    GPUBuffer plane = slot->upload(stageFill);
    plane.offset += kBorder * kPitchFloats + kBorder;
    const SadGpuStage stage{kWidth, kHeight, kPitchFloats * 4, plane};
    const Guards<float> guards{5, 3, -9.0f};
    const GPUBuffer source = placeGuarded(*slot, packed, guards);
    const GPUBuffer target = placeGuarded(*slot, std::vector<float>(packed.size(), NAN), guards);

    copySADStageRectGPU(stage, source);
    copySADStageRectDirectGPU(stage, target);
    EXPECT_TRUE(sameAsTwin(fetchGuarded(*slot, target, packed.size(), guards), packed, 0.0));
    // The same buffer through the stage and back.
    copySADStageRectDirectGPU(stage, source);
    EXPECT_TRUE(sameAsTwin(fetchGuarded(*slot, source, packed.size(), guards), packed, 0.0));
    // Only the stage's rectangle was written: its border is as it was.
    const GPUBuffer whole{plane.handle, plane.offset - (kBorder * kPitchFloats + kBorder), plane.shift};
    const std::vector<float> after = slot->download<float>(whole, stageFill.size());
    for (int64_t y = 0; y < kHeight + 2 * kBorder; ++y)
        for (int64_t x = 0; x < kPitchFloats; ++x) {
            const bool inside = y >= kBorder && y < kBorder + kHeight && x >= kBorder && x < kBorder + kWidth;
            if (!inside) {
                ASSERT_EQ(after[static_cast<size_t>(y * kPitchFloats + x)], -7.0f) << x << ", " << y;
            }
        }
}

} // namespace
