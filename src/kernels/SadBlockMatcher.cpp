/*
 * Block-matching noise filter for one level, with the grid, coverage and SAD helpers it shares
 * with the pattern measurement. Blocks of blockSize sit on a grid of half that step, with their
 * origins shifted back by a quarter. Coverage maps built at each setSize hold, per pixel, the
 * reciprocal of the window weight that aggregated blocks will add there. sadFilterLevel builds a
 * byte guide, and for each enabled set it runs matchBySector and aggregates, then runs
 * matchWeighted on the result and aggregates again with block weights. It subtracts that from its
 * estimate twice before blending with p. Scratch memory comes from the matcher's stack in nested
 * scopes, and the notifier is checked between the costly steps.
 */
#include "kernels/SadBlockMatcher.h"

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

#include "core/Numeric.h"
#include "image/RowConversions.h"
#include "image/RowPrimitives.h"
#include "kernels/DirectionalFilter.h"
#include "profile/NoiseProfile.h"

namespace {

// Angle given to DirectionalFilter for the column pass; 0 gives the row pass.
constexpr float kHalfPi = 1.5707964f;
constexpr int kAlignShift = 4; // 16-byte aligned rows
// Number of levels in the per-level statistics; other level indices skip the filter.
constexpr int kLevels = 5;
// The contrast divisor comes from a settings value; a divisor of 0 or below would turn the weight ramp
// around or divide by zero, so it is kept at least this large.
constexpr float kMinContrastDivisor = 0.000001f;
// Smallest grid the coverage set-up copies pieces for: the 5 x 5 sub-grid plus one block each way.
constexpr int64_t kCoverageShortcutBlocks = 6;

// Each set names its neighbourhood table by index into the shared statics.
const SadNeighbourhoodTable& tableOf(const SadMatchParams& params) {
    return *sadFilterStatics().matchTables[params.tableIndex];
}

// Offsets are taken from view.first, so x and y may be negative down to the border, as the grid's
// margin origins need.
float* floatAt(const PlaneView& view, int64_t x, int64_t y) {
    return reinterpret_cast<float*>(view.first + y * view.stride + x * 4);
}

// Displacements are stored as int8_t, so they must lie within -128..127.
void putEntry(int8_t* list, int64_t e, int32_t dx, int32_t dy) {
    list[2 * e] = static_cast<int8_t>(dx);
    list[2 * e + 1] = static_cast<int8_t>(dy);
}

// Fills entries from..count-1 of a list with (0, 0): the block itself.
void padList(int8_t* list, int64_t from, int64_t count) {
    for (int64_t e = from; e < count; ++e) putEntry(list, e, 0, 0);
}

// The sum of the r largest valid values (all valid ones when there are no more than r), in unsigned
// 32-bit arithmetic: the values above the r-th largest plus that value as often as r still needs.
uint32_t sumOfLargestValid(const uint32_t* sads, int64_t n, int64_t r, int64_t invalid, uint32_t orAll) {
    // When there are more valid values than r, the selection rank is moved past the invalid
    // entries.
    const int64_t valid = n - invalid;
    if (r <= 0 || valid <= 0) return 0;
    uint32_t sum = 0;
    if (valid <= r) {
        for (int64_t i = 0; i < n; ++i)
            if (sads[i] != kSadOutside) sum += sads[i];
        return sum;
    }
    // u is the r-th largest valid value. For valid 9, 7, 7, 7, 5 and r = 3: u = 7, only 9 lies
    // above it, and the result is 9 + 7 * 2 = 23.
    const uint32_t u = RadixSelectLargest(sads, n, r + invalid - 1, orAll);
    int64_t above = 0;
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t v = sads[i];
        if (v != kSadOutside && v > u) {
            sum += v;
            ++above;
        }
    }
    return sum + u * static_cast<uint32_t>(r - above);
}

// Copies one s x s piece of a coverage view (clipped to the view) from piece (sx, sy) to piece (tx, ty);
// piece (px, py) starts at (px * s - m, py * s - m).
void copyCoveragePiece(const PlaneView& view, const SadBlockGrid& grid, CopyBlockFunction copyHalfBlock,
                       int64_t sx, int64_t sy, int64_t tx, int64_t ty) {
    // Piece (px, py) starts at (px * s - m, py * s - m); with s = 8 and m = 4, piece 0 starts at
    // -4.
    const int64_t s = grid.step;
    const int64_t m = grid.margin;
    const int64_t x = tx * s - m;
    const int64_t y = ty * s - m;
    // Clips at the right and bottom edge of the bordered area. With s = 8, m = 4 and width 30,
    // piece 4 starts at 28 and is 30 + 4 - 28 = 6 wide.
    const int64_t w = std::min(s, view.width + m - x);
    const int64_t h = std::min(s, view.height + m - y);
    const float* src = floatAt(view, sx * s - m, sy * s - m);
    float* dst = floatAt(view, x, y);
    // Whole pieces use the set's half-block copy; clipped pieces are copied row by row.
    if (w == s && h == s) {
        copyHalfBlock(src, view.stride, dst, view.stride);
        return;
    }
    for (int64_t row = 0; row < h; ++row)
        CopyBytes(reinterpret_cast<uint8_t*>(dst) + row * view.stride,
                  reinterpret_cast<const uint8_t*>(src) + row * view.stride, w * 4);
}

// Polled between the filter's steps; a set notifier makes sadFilterLevel return early.
bool stopRequested(const SadBlockMatcher& matcher) {
    return isNotifierSet(matcher.notifier);
}

} // namespace

// ---- Grid, coverage and shared building blocks ----

SadBlockGrid SadBlockGrid::make(int64_t blockSize, int64_t width, int64_t height) {
    // Negative sizes count as 0.
    SadBlockGrid grid{};
    grid.width = std::max<int64_t>(width, 0);
    grid.height = std::max<int64_t>(height, 0);
    grid.blockSize = blockSize;
    // Blocks overlap by half. With blockSize 16: step 8 and margin 4, and a width of 30 gives
    // ceil(30 / 8) = 4 columns. A blockSize below 2 gives step 0 and no rows or columns.
    grid.step = blockSize / 2;
    grid.margin = blockSize / 4;
    if (grid.step > 0) {
        grid.columns = (grid.width + grid.step - 1) / grid.step;
        grid.rows = (grid.height + grid.step - 1) / grid.step;
    }
    return grid;
}

// Sums, per pixel, the window weights of every block that covers it, by adding the table's
// constant block at each grid origin. With useShortcut it computes only a corner and copies the
// rest.
void accumulateSadCoverage(const PlaneView& coverage, int64_t set, bool useShortcut) {
    if (coverage.data == nullptr) return;
    // The border is cleared too, since blocks start inside it.
    std::memset(coverage.data, 0, static_cast<size_t>(coverage.totalSize));
    const SadMatchParams& params = kSadMatchParams[set];
    const SadBlockGrid grid = SadBlockGrid::make(params.blockSize, coverage.width, coverage.height);
    // Block origins reach back by the margin, so a border narrower than that leaves the map all
    // zero.
    if (!grid.usable() || coverage.border < grid.margin) return;
    const SadNeighbourhoodTable& table = tableOf(params);
    const int64_t blockBytes = params.blockSize * 4;
    auto accumulate = [&](int64_t i, int64_t j) {
        params.accumulateBlock(table.constantBlock, blockBytes, floatAt(coverage, grid.x0(i), grid.y0(j)),
                               coverage.stride, table.window, 1.0f);
    };

    const int64_t nc = grid.columns;
    const int64_t nr = grid.rows;
    // Small grids, or callers not allowing the shortcut, accumulate every block.
    if (!useShortcut || nc < kCoverageShortcutBlocks || nr < kCoverageShortcutBlocks) {
        for (int64_t j = 0; j < nr; ++j)
            for (int64_t i = 0; i < nc; ++i) accumulate(i, j);
        return;
    }

    // Only the bottom-right 5 x 5 blocks. Piece column nc - 5 of that sub-grid sees no block to its left,
    // like the plane's left edge (piece 0); column nc - 4 sees the steady state of every later column; the
    // last four columns (nc - 3 .. nc) hold the pulled-back last block. Rows likewise.
    for (int64_t j = nr - 5; j < nr; ++j)
        for (int64_t i = nc - 5; i < nc; ++i) accumulate(i, j);
    // Rows first, within the sub-grid's piece columns; row 0 takes its source before that row is itself
    // overwritten by the steady state.
    for (int64_t px = nc - 5; px <= nc; ++px)
        for (int64_t py = 0; py <= nr - 4; ++py) {
            // With nr = 8, the sub-grid is rows 3..7. Row 0 copies row 3, and rows 1..4 copy row
            // 4, which is skipped as it is its own source.
            const int64_t sy = py == 0 ? nr - 5 : nr - 4;
            if (sy != py) copyCoveragePiece(coverage, grid, params.copyHalfBlock, px, sy, px, py);
        }
    // Then the columns left of the sub-grid, in every piece row.
    for (int64_t py = 0; py <= nr; ++py)
        for (int64_t px = 0; px <= nc - 4; ++px) {
            // Same mapping across, now for every piece row, including the rows the previous loop
            // filled.
            const int64_t sx = px == 0 ? nc - 5 : nc - 4;
            if (sx != px) copyCoveragePiece(coverage, grid, params.copyHalfBlock, sx, py, px, py);
        }
}

// Builds both sets' coverage maps on the given scope. The maps hold reciprocals, and the scaled
// copies multiply them by matchCount1 / matchCount2.
void buildSadCoverageMaps(MemoryStackScope& scope, int64_t width, int64_t height, PlaneView* coverage,
                          PlaneView* coverageScaled) {
    int64_t bytes[2] = {0, 0};
    for (int64_t set = 0; set < 2; ++set) {
        // Disabled or unusable sets come back as empty views with null data; sadFilterLevel skips
        // them.
        coverage[set] = PlaneView{};
        coverageScaled[set] = PlaneView{};
        const SadMatchParams& params = kSadMatchParams[set];
        const SadBlockGrid grid = SadBlockGrid::make(params.blockSize, width, height);
        if (!params.enabled || !grid.usable()) continue;
        // The border equals the grid margin, so accumulateSadCoverage accepts it.
        coverage[set].init(width, height, grid.margin, 4, kAlignShift);
        coverageScaled[set].copyGeometry(coverage[set]);
        bytes[set] = coverage[set].totalSize;
    }
    // Nothing is pushed when neither set runs.
    if (bytes[0] == 0 && bytes[1] == 0) return;
    uint8_t* blocks[4] = {};
    // A single push; a disabled set's entries get size 0.
    scope.push(
        kSadCoverageTag,
        {{&blocks[0], bytes[0]}, {&blocks[1], bytes[0]}, {&blocks[2], bytes[1]}, {&blocks[3], bytes[1]}});
    for (int64_t set = 0; set < 2; ++set) {
        if (bytes[set] == 0) continue;
        coverage[set].setData(blocks[2 * set]);
        coverageScaled[set].setData(blocks[2 * set + 1]);
        accumulateSadCoverage(coverage[set], set, true);
        const SadMatchParams& params = kSadMatchParams[set];
        const float scale = static_cast<float>(params.matchCount1) / static_cast<float>(params.matchCount2);
        for (int64_t y = 0; y < height; ++y) {
            float* row = coverage[set].rowAs<float>(y);
            // Only the visible width is inverted, and aggregateMatchedBlocks multiplies by these
            // rows to normalise.
            ReciprocalRow(row, row, width);
            ScaleRow(row, coverageScaled[set].rowAs<float>(y), scale, width);
        }
    }
}

// Fills sads[i] with the SAD between the block at (x0, y0) and the block displaced by (dx[i],
// dy[i]). Displacements whose block would leave the bordered area get kSadOutside.
void computeCandidateSads(const PlaneView& guide, int64_t x0, int64_t y0, int64_t blockSize, int64_t margin,
                          int64_t reach, BlockSadFunction blockSad, const int32_t* dx, const int32_t* dy,
                          int64_t n, uint32_t* sads) {
    const int64_t stride = guide.stride;
    const uint8_t* block = guide.first + y0 * stride + x0;
    // Legal block origins run from -margin to size + margin - blockSize.
    const int64_t lo = -margin;
    const int64_t hiX = guide.width + margin - blockSize;
    const int64_t hiY = guide.height + margin - blockSize;
    // When the whole search square fits, no candidate needs a test. For example, width 64, margin
    // 4 and blockSize 16 give hiX = 52, so x0 = 20 with reach 8 spans 12..28.
    if (x0 - reach >= lo && x0 + reach <= hiX && y0 - reach >= lo && y0 + reach <= hiY) {
        for (int64_t i = 0; i < n; ++i)
            sads[i] = static_cast<uint32_t>(blockSad(block + dy[i] * stride + dx[i], block, stride));
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        const int64_t x = x0 + dx[i];
        const int64_t y = y0 + dy[i];
        sads[i] = x < lo || x > hiX || y < lo || y > hiY
                      ? kSadOutside
                      : static_cast<uint32_t>(blockSad(block + dy[i] * stride + dx[i], block, stride));
    }
}

void floatToByteGuide(const float* src, int64_t srcStride, PlaneView& guide) {
    const int64_t w = guide.width;
    const int64_t h = guide.height;
    // Minimum and maximum over the visible area only.
    float lo = FLT_MAX;
    float hi = -FLT_MAX;
    for (int64_t y = 0; y < h; ++y) {
        float rowLo;
        float rowHi;
        MinMaxRow(src + y * srcStride, &rowLo, &rowHi, w);
        lo = std::min(lo, rowLo);
        hi = std::max(hi, rowHi);
    }
    if (lo < hi) {
        // The range is stretched to 0..255. With lo = -2 and hi = 3: s = 51 and t = 102, so -2
        // maps to 0, 0 to 102 and 3 to 255.
        const float s = 255.0f / (hi - lo);
        const float t = -lo * s;
        for (int64_t y = 0; y < h; ++y) AffineToByteRow(src + y * srcStride, s, t, guide.row(y), w);
        return;
    }
    // A flat plane: every SAD becomes 0 and the earliest candidates win.
    for (int64_t y = 0; y < h; ++y) std::memset(guide.row(y), 128, static_cast<size_t>(w));
}

// Each block adds its listed displaced blocks, window-weighted and scaled by its weight, at its
// own origin. The sum is then multiplied by norm row by row.
void aggregateMatchedBlocks(PlaneView src, const PlaneView& dst, int64_t set, int8_t* const* lists,
                            int64_t entries, const float* weights, const PlaneView& norm) {
    const SadMatchParams& params = kSadMatchParams[set];
    const SadNeighbourhoodTable& table = tableOf(params);
    const SadBlockGrid grid = SadBlockGrid::make(params.blockSize, src.width, src.height);
    // Listed displacements and block origins reach into the margin, so the border is filled by
    // mirroring first.
    src.mirrorBorders(grid.margin);
    // The whole destination, border included, starts at zero.
    std::memset(dst.data, 0, static_cast<size_t>(dst.totalSize));
    for (int64_t j = 0, bi = 0; j < grid.rows; ++j)
        for (int64_t i = 0; i < grid.columns; ++i, ++bi) {
            const float weight = weights ? weights[bi] : 1.0f;
            // Blocks whose weight is 0 add nothing and cost nothing.
            if (weights && weight == 0.0f) continue;
            const int64_t x0 = grid.x0(i);
            const int64_t y0 = grid.y0(j);
            const int8_t* list = lists[bi];
            float* target = floatAt(dst, x0, y0);
            for (int64_t e = 0; e < entries; ++e)
                params.accumulateBlock(floatAt(src, x0 + list[2 * e], y0 + list[2 * e + 1]), src.stride,
                                       target, dst.stride, table.window, weight);
        }
    // Only the visible width is normalised; the border keeps raw sums.
    for (int64_t y = 0; y < dst.height; ++y)
        MultiplyRows(dst.rowAs<float>(y), norm.rowAs<float>(y), dst.rowAs<float>(y), dst.width);
}

// ---- SadBlockMatcher ----

SadBlockMatcher::SadBlockMatcher(int64_t w, int64_t h, GrowingMemoryStack* s)
    : notifier(nullptr), width(-1), height(-1), stack(s), scope(s), coverage{}, coverageScaled{} {
    // width and height start at -1, a value setSize never holds, so the first call always builds
    // the maps.
    setSize(w, h);
}

// The views are emptied before their memory is popped, so none points into freed stack memory.
SadBlockMatcher::~SadBlockMatcher() {
    for (int set = 0; set < 2; ++set) {
        coverage[set].reset();
        coverageScaled[set].reset();
    }
    scope.popAll();
}

void SadBlockMatcher::setSize(int64_t w, int64_t h) {
    w = std::max<int64_t>(w, 0);
    h = std::max<int64_t>(h, 0);
    // Same size: the existing maps stay.
    if (w == width && h == height) return;
    for (int set = 0; set < 2; ++set) {
        coverage[set].reset();
        coverageScaled[set].reset();
    }
    // Frees the previous maps, and everything else pushed on the matcher's own scope.
    scope.popAll();
    width = w;
    height = h;
    buildSadCoverageMaps(scope, w, h, coverage, coverageScaled);
}

// For each block, finds the direction sector whose n - 1 smallest SADs have the least sum. It
// lists those displacements followed by (0, 0), and records the sector index, or -1 when none
// qualifies.
void SadBlockMatcher::matchBySector(PlaneView& guide, int8_t* const* lists, int32_t* blockDirection,
                                    int64_t set) {
    const SadMatchParams& params = kSadMatchParams[set];
    const SadNeighbourhoodTable& table = tableOf(params);
    const SadBlockGrid grid = SadBlockGrid::make(params.blockSize, guide.width, guide.height);
    const int64_t n = params.matchCount1;
    // With no usable grid, each list is n copies of (0, 0) and each direction is -1.
    if (!grid.usable()) {
        // No block fits: every block averages itself.
        for (int64_t bi = 0; bi < grid.count(); ++bi) {
            padList(lists[bi], 0, n);
            blockDirection[bi] = -1;
        }
        return;
    }
    guide.mirrorBorders(grid.margin);

    MemoryStackScope local(stack);
    uint32_t* sads = nullptr;
    uint32_t* values = nullptr;
    // values holds one sector's SADs, because the selection reorders its input.
    local.push(kSadMatchTag, {{&sads, table.ringCount * 4}, {&values, kSadSectorRowEntries * 4}});

    for (int64_t j = 0, bi = 0; j < grid.rows; ++j)
        for (int64_t i = 0; i < grid.columns; ++i, ++bi) {
            // SADs over the first search ring, radius searchRadius1.
            computeCandidateSads(guide, grid.x0(i), grid.y0(j), grid.blockSize, grid.margin,
                                 params.searchRadius1, params.blockSad, table.ringDx, table.ringDy,
                                 table.ringCount, sads);
            uint32_t bestScore = 0xFFFFFFFFu;
            int64_t bestSector = -1;
            uint32_t bestM = 0;
            for (int64_t k = 0; k < params.sectorCount; ++k) {
                const int32_t* entries = table.sector(k);
                const int64_t size = table.sectorSizes[k];
                uint32_t orAll = 0;
                int64_t invalid = 0;
                for (int64_t e = 0; e < size; ++e) {
                    const uint32_t v = sads[entries[e]];
                    values[e] = v;
                    orAll |= v;
                    invalid += v == kSadOutside;
                }
                // Entries come with their mirrors: half the valid ones are distinct directions.
                if ((size - invalid) / 2 < n - 1) continue;
                // m is the (n - 1)-th smallest value of the sector.
                const uint32_t m = RadixSelectSmallest(values, size, n - 2, orAll);
                uint32_t sum = 0;
                int64_t count = 0;
                for (int64_t e = 0; e < size; ++e)
                    if (values[e] <= m) {
                        sum += values[e];
                        ++count;
                    }
                // Ties at m are counted only as often as n - 1 needs. For n = 5 and values 1, 2,
                // 3, 3, 3, 9: m = 3 and count = 5, so the score is 12 - 3 = 9 = 1 + 2 + 3 + 3.
                const uint32_t score = sum - m * static_cast<uint32_t>(count - (n - 1));
                // Strict comparison: the earliest sector wins a tie.
                if (score < bestScore) {
                    bestScore = score;
                    bestSector = k;
                    bestM = m;
                }
            }

            int8_t* list = lists[bi];
            int64_t written = 0;
            if (bestSector >= 0) {
                const int32_t* entries = table.sector(bestSector);
                const int64_t size = table.sectorSizes[bestSector];
                // Values below m come first, then ties at m until n - 1 entries are written.
                for (int64_t e = 0; e < size; ++e)
                    if (sads[entries[e]] < bestM)
                        putEntry(list, written++, table.ringDx[entries[e]], table.ringDy[entries[e]]);
                for (int64_t e = 0; e < size && written < n - 1; ++e)
                    if (sads[entries[e]] == bestM)
                        putEntry(list, written++, table.ringDx[entries[e]], table.ringDy[entries[e]]);
            }
            // The remainder is (0, 0), the block itself. A full list has n - 1 matches and the
            // self entry last.
            padList(list, written, n);
            blockDirection[bi] = static_cast<int32_t>(bestSector);
        }
}

// Picks k displacements with the smallest SADs and returns their sum in sumPicked, and the sum of
// the r largest valid SADs in sumLargest. With c of 2 or more the picks are spread so that no two
// lie within c - 1 of each other.
void SadBlockMatcher::selectMatches(const uint32_t* sads, int8_t* list, int64_t k, int64_t r, int64_t a,
                                    int64_t c, uint32_t* sumPicked, uint32_t* sumLargest, const int32_t* dx,
                                    const int32_t* dy, int64_t n) {
    n = std::max<int64_t>(n, 0);
    k = std::max<int64_t>(k, 0);
    uint32_t orAll = 0;
    int64_t invalid = 0;
    for (int64_t i = 0; i < n; ++i) {
        orAll |= sads[i];
        invalid += sads[i] == kSadOutside;
    }
    *sumLargest = sumOfLargestValid(sads, n, r, invalid, orAll);

    uint32_t sum = 0;
    int64_t written = 0;
    if (c < 2) {
        if (k > 0 && n - invalid > 0) {
            // t is the k-th smallest SAD; values below it are listed first, then ties at t until k
            // are written.
            const uint32_t t = RadixSelectSmallest(sads, n, k - 1, orAll);
            for (int64_t i = 0; i < n; ++i)
                if (sads[i] < t) {
                    sum += sads[i];
                    putEntry(list, written++, dx[i], dy[i]);
                }
            // An outside value at rank k - 1 means too few valid candidates: those are never listed.
            if (t != kSadOutside)
                for (int64_t i = 0; i < n && written < k; ++i)
                    if (sads[i] == t) {
                        sum += t;
                        putEntry(list, written++, dx[i], dy[i]);
                    }
        }
        // Short lists are padded with (0, 0) up to k.
        padList(list, written, k);
        *sumPicked = sum;
        return;
    }

    // Spread-out picks: a mask of displacements, one cell per displacement within reach plus the
    // marking margin of c - 1 on every side.
    const int64_t reach = std::max<int64_t>(a, 0);
    // half leaves room to mark around a pick at the edge of the reach. For example, reach 24 and c
    // = 2 give half 25 and side 51.
    const int64_t half = reach + c - 1;
    const int64_t side = 2 * half + 1;
    MemoryStackScope local(stack);
    uint8_t* mask = nullptr;
    int32_t* cells = nullptr;
    local.push(kSadMatchTag, {{&mask, side * side}, {&cells, n * 4}});
    std::memset(mask, 0, static_cast<size_t>(side * side));
    // Displacements beyond the reach get -1 and are never picked.
    for (int64_t i = 0; i < n; ++i)
        cells[i] = std::abs(dx[i]) <= reach && std::abs(dy[i]) <= reach
                       ? static_cast<int32_t>((dy[i] + half) * side + dx[i] + half)
                       : -1;
    for (int64_t pick = 0; pick < k; ++pick) {
        int64_t best = -1;
        uint32_t bestValue = kSadOutside;
        // Strict comparison from kSadOutside: outside values never win, and on equal SADs the
        // earliest candidate does.
        for (int64_t i = 0; i < n; ++i)
            if (sads[i] < bestValue && cells[i] >= 0 && !mask[cells[i]]) {
                best = i;
                bestValue = sads[i];
            }
        // When every eligible cell is masked, candidate 0 is taken if it is valid and within
        // reach, even if it was picked before.
        if (best < 0 && n > 0 && sads[0] != kSadOutside && cells[0] >= 0) best = 0;
        if (best < 0) {
            // No candidate at all: the entry is the block itself.
            putEntry(list, written++, 0, 0);
            continue;
        }
        sum += sads[best];
        putEntry(list, written++, dx[best], dy[best]);
        uint8_t* centre = mask + cells[best];
        // Marks a (2c - 1) x (2c - 1) square; c = 2 marks the 3 x 3 around the pick.
        for (int64_t yy = -(c - 1); yy <= c - 1; ++yy)
            std::memset(centre + yy * side - (c - 1), 1, 2 * c - 1);
    }
    *sumPicked = sum;
}

// Second matching pass: lists n2 - 1 picks plus the block itself. Each block's weight comes from
// its contrast ramped between lo and hi, then optionally scaled down by neighbourhood agreement.
void SadBlockMatcher::matchWeighted(PlaneView& guide, int8_t* const* lists, float* blockWeight,
                                    const int32_t* blockDirection, float lo, float hi, float t, int64_t set) {
    const SadMatchParams& params = kSadMatchParams[set];
    const SadNeighbourhoodTable& table = tableOf(params);
    const SadBlockGrid grid = SadBlockGrid::make(params.blockSize, guide.width, guide.height);
    const int64_t n2 = params.matchCount2;
    const int64_t blocks = grid.count();
    // With no usable grid, each list holds only the block itself and every weight is 0.
    if (!grid.usable()) {
        for (int64_t bi = 0; bi < blocks; ++bi) {
            padList(lists[bi], 0, n2);
            blockWeight[bi] = 0.0f;
        }
        return;
    }
    guide.mirrorBorders(grid.margin);
    // A NaN divisor is replaced as well, since the comparison is negated.
    if (!(t > kMinContrastDivisor)) t = kMinContrastDivisor;

    MemoryStackScope local(stack);
    uint32_t* sads = nullptr;
    float* u = nullptr;
    float* v = nullptr;
    local.push(kSadMatchTag, {{&sads, table.ring2Count * 4}, {&u, blocks * 4}, {&v, blocks * 4}});

    const float picks = static_cast<float>(n2 - 1);
    const float ranks = static_cast<float>(params.rankCount);
    for (int64_t j = 0, bi = 0; j < grid.rows; ++j)
        for (int64_t i = 0; i < grid.columns; ++i, ++bi) {
            computeCandidateSads(guide, grid.x0(i), grid.y0(j), grid.blockSize, grid.margin,
                                 params.searchRadius2, params.blockSad, table.ring2Dx, table.ring2Dy,
                                 table.ring2Count, sads);
            uint32_t s = 0;
            uint32_t l = 0;
            // selectMatches fills entries 0..n2 - 2; entry n2 - 1 is set to the block itself next.
            selectMatches(sads, lists[bi], n2 - 1, params.rankCount, params.searchRadius2, 1, &s, &l,
                          table.ring2Dx, table.ring2Dy, table.ring2Count);
            putEntry(lists[bi], n2 - 1, 0, 0);
            // Mean largest over mean picked, divided by t. For example, 4 picks summing to 40 and
            // 8 largest summing to 800 give (4 * 800 / 40) / 8 = 10.
            const float contrast =
                picks * static_cast<float>(l) / (static_cast<float>(s) + 0.00001f) / ranks / t;
            // Equal thresholds (levels whose weights are both 0) switch the second pass off.
            blockWeight[bi] = hi > lo ? (std::min(hi, std::max(contrast, lo)) - lo) / (hi - lo) : 0.0f;
        }

    // A spread of 0 or below, or NaN, keeps the raw weights.
    if (!(params.weightSpread > 0.0f)) return;
    const int64_t radius = params.smoothRadius;
    const float scale = static_cast<float>(params.directionScale);
    for (int64_t j = 0, bi = 0; j < grid.rows; ++j)
        for (int64_t i = 0; i < grid.columns; ++i, ++bi) {
            float sumWeights = 0.0f;
            float sumConsistent = 0.0f;
            int64_t neighbours = 0;
            // The neighbourhood is clipped at the grid edges, so edge blocks have fewer
            // neighbours.
            for (int64_t jj = std::max<int64_t>(j - radius, 0); jj <= std::min(j + radius, grid.rows - 1);
                 ++jj)
                for (int64_t ii = std::max<int64_t>(i - radius, 0);
                     ii <= std::min(i + radius, grid.columns - 1); ++ii) {
                    const int64_t other = jj * grid.columns + ii;
                    if (other == bi) continue;
                    const float w = blockWeight[other];
                    const float difference =
                        static_cast<float>(std::abs(blockDirection[bi] - blockDirection[other]));
                    // Agreement falls linearly with the difference in sector index; with scale 2,
                    // a difference of 1 gives 0.5. A scale of 0 or below counts only equal
                    // sectors.
                    const float related = scale > 0.0f ? 1.0f - std::min(1.0f, difference / scale)
                                                       : (difference == 0.0f ? 1.0f : 0.0f);
                    sumWeights += w;
                    sumConsistent += related * w;
                    ++neighbours;
                }
            // u is the mean weight of the block and its neighbours.
            u[bi] = (blockWeight[bi] + sumWeights) / static_cast<float>(neighbours + 1);
            // A block without neighbours has no direction consistency.
            v[bi] = neighbours > 0 ? sumConsistent / static_cast<float>(neighbours) : 0.0f;
        }
    // cells is the neighbour count of an unclipped window: 8 for radius 1. The consistency
    // thresholds are divided by it to match v, which is a per-neighbour mean.
    const float cells = static_cast<float>((2 * radius + 1) * (2 * radius + 1) - 1);
    RemapClampRow(u, u, params.weightSpread * 0.5f, params.weightSpread, 0.0f, 1.0f, blocks);
    RemapClampRow(v, v, params.consistencyLow / cells, params.consistencyHigh / cells, 0.0f, 1.0f, blocks);
    // The larger of the two factors, each ramped to 0..1, scales the block's weight.
    MaxRows(u, v, u, blocks);
    MultiplyRows(blockWeight, u, blockWeight, blocks);
}

// ---- The filter of one level ----

void sadFilterLevel(SadBlockMatcher& matcher, const float* p, const float* q, float* r, int64_t level,
                    const NoiseStatistics& section, float a, float b) {
    // Filters p one level down using q as the match guide, writing r. a sets the contrast divisor
    // and b the blend towards the estimate.
    const int64_t w = matcher.width;
    const int64_t h = matcher.height;
    if (w <= 0 || h <= 0) return;
    const int64_t n = w * h;
    // On the skip paths r is p unchanged.
    auto passThrough = [&] {
        if (r != p) CopyBytes(r, p, n * 4);
    };
    // The filter runs only when the slot-0 pattern score is 0 or more; a negative or NaN score
    // skips it.
    if (level < 0 || level >= kLevels || !(section.patternScore[level][0] >= 0.0f)) return passThrough();
    bool runs[2];
    // A set runs only when it is enabled and its coverage map was built at this size.
    for (int set = 0; set < 2; ++set) runs[set] = kSadMatchParams[set].enabled && matcher.coverage[set].data;
    if (!runs[0] && !runs[1]) return passThrough();

    PlaneView g0{};
    PlaneView g1{};
    PlaneView e{};
    PlaneView f1{};
    PlaneView f2{};
    g0.init(w, h, kSadPlaneBorder, 1, kAlignShift);
    g1.copyGeometry(g0);
    e.init(w, h, kSadPlaneBorder, 4, kAlignShift);
    f1.copyGeometry(e);
    f2.copyGeometry(e);
    // Set 0 has the most blocks: one per 8 x 8 cell.
    const int64_t cells = ((w + 7) / 8) * ((h + 7) / 8);

    // Everything pushed here is released on every return, including the early ones after a stop.
    MemoryStackScope scope(matcher.stack);
    uint8_t* g0Data = nullptr;
    uint8_t* g1Data = nullptr;
    uint8_t* eData = nullptr;
    uint8_t* f1Data = nullptr;
    uint8_t* f2Data = nullptr;
    int8_t* list1 = nullptr;
    int8_t* list2 = nullptr;
    int8_t** lists1 = nullptr;
    int8_t** lists2 = nullptr;
    float* blockWeight = nullptr;
    int32_t* blockDirection = nullptr;
    float* t1 = nullptr;
    float* t2 = nullptr;
    scope.push(kSadFilterLevelTag, {{&g0Data, g0.totalSize},
                                    {&g1Data, g1.totalSize},
                                    {&eData, e.totalSize},
                                    {&f1Data, f1.totalSize},
                                    {&f2Data, f2.totalSize},
                                    {&list1, cells * kSadListBytes},
                                    {&list2, cells * kSadListBytes},
                                    {&lists1, cells * 8},
                                    {&lists2, cells * 8},
                                    {&blockWeight, cells * 4},
                                    {&blockDirection, cells * 4},
                                    {&t1, n * 4},
                                    {&t2, n * 4}});
    g0.setData(g0Data);
    g1.setData(g1Data);
    e.setData(eData);
    f1.setData(f1Data);
    f2.setData(f2Data);
    for (int64_t c = 0; c < cells; ++c) {
        lists1[c] = list1 + c * kSadListBytes;
        lists2[c] = list2 + c * kSadListBytes;
    }

    // Guide: q plus its 3 x 3 moving average, spread over 0..255.
    {
        const DirectionalFilter rows(w, h, 0.0f);
        const DirectionalFilter columns(w, h, kHalfPi);
        rows.apply(q, t1, 1, 1);
        columns.apply(t1, t2, 1, 1);
    }
    // t2 = q + its 3 x 3 average, built through t1.
    AddRows(q, t2, t2, n);
    floatToByteGuide(t2, w, g0);
    // e is the running estimate, starting as p.
    e.copyRowsFrom(p);

    // a below 1 moves halfway towards 1: 0.5 gives 0.75 and 0 gives 0.5. Values of 1 or more are
    // used as they are.
    const float t = a >= 1.0f ? a : (a - 1.0f) * 0.5f + 1.0f;
    auto subtractFromEstimate = [&] {
        for (int64_t y = 0; y < h; ++y)
            SubtractRows(e.rowAs<float>(y), f2.rowAs<float>(y), e.rowAs<float>(y), w);
    };
    for (int64_t set = 0; set < 2; ++set) {
        if (!runs[set]) continue;
        const SadMatchParams& params = kSadMatchParams[set];
        const PlaneView& coverage = matcher.coverage[set];
        const PlaneView& coverageScaled = matcher.coverageScaled[set];

        matcher.matchBySector(g0, lists1, blockDirection, set);
        // A stop leaves r unwritten, unless r is p.
        if (stopRequested(matcher)) return;
        aggregateMatchedBlocks(e, f1, set, lists1, params.matchCount1, nullptr, coverage);
        // The second search guide comes from the first aggregate, including its border rows.
        floatToByteGuide(f1.rowAs<float>(0), f1.stride / 4, g1);
        const float qL = section.matchContrastLow[set][level];
        const float qH = section.matchContrastHigh[set][level];
        // lo and hi lie between the measured quantiles at the set's per-level fractions.
        const float lo = qL + params.levelWeightLow[level] * (qH - qL);
        const float hi = qL + params.levelWeightHigh[level] * (qH - qL);
        matcher.matchWeighted(g1, lists2, blockWeight, blockDirection, lo, hi, t, set);
        if (stopRequested(matcher)) return;
        aggregateMatchedBlocks(f1, f2, set, lists2, params.matchCount2, blockWeight, coverageScaled);
        if (stopRequested(matcher)) return;
        subtractFromEstimate();
        // The second round reuses the same lists and weights on the updated estimate.
        aggregateMatchedBlocks(e, f1, set, lists1, params.matchCount1, nullptr, coverage);
        if (stopRequested(matcher)) return;
        aggregateMatchedBlocks(f1, f2, set, lists2, params.matchCount2, blockWeight, coverageScaled);
        if (stopRequested(matcher)) return;
        subtractFromEstimate();
    }

    // Row by row, element by element: r may be p.
    for (int64_t y = 0; y < h; ++y) BlendRows(p + y * w, e.rowAs<float>(y), r + y * w, 1.0f - b, b, w);
}
