/*
 * Builds the constant tables of the SAD block matching: per neighbourhood a ring and a second ring
 * of candidate displacements, a tent window and a constant block, and for the two match sets also
 * per-direction sectors of ring indices. buildSadNeighbourhood releases a table's old arrays and
 * fills rings, window and block; buildSadSectors calls it and then sorts each ring offset into
 * sectors through SectorBuilder, which maps an offset to its ring index. SADFilterStatics builds
 * three tables, the first two serving as match tables, and kSadMatchParams holds the kernels and
 * constants of the two match sets.
 */
#include "kernels/SadTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "core/Allocator.h"

namespace {

// Caller tags of the table arrays.
constexpr uint32_t kTagSectorLists = 38036881;
constexpr uint32_t kTagSectorSizesAndRing = 38036888;
constexpr uint32_t kTagRing2 = 38036889;
constexpr uint32_t kTagWindow = 39019910;
constexpr uint32_t kTagConstantBlock = 39019911;

// Smallest power of two not below v, 1 for any v <= 1; for example 200 gives 256.
int64_t pow2AtLeast(int64_t v) {
    int64_t p = 1;
    while (p < v) p *= 2;
    return p;
}

// Appends every (dx, dy) with m^2 <= dx^2 + dy^2 <= R (R + 1), dy outer, dx inner. Stops at the
// capacity, which the fixed parameter sets never reach.
int64_t fillRing(int32_t* dxs, int32_t* dys, int64_t capacity, int64_t minRadius, int64_t r) {
    int64_t count = 0;
    const int64_t lo = minRadius * minRadius;
    // The bound R (R + 1) rather than R^2 takes in points just past the circle: for R = 8 it is
    // 72, so (8, 2) at 68 joins while (8, 3) at 73 does not; minRadius 1 leaves out (0, 0).
    const int64_t hi = r * (r + 1);
    for (int64_t dy = -r; dy <= r; ++dy) {
        for (int64_t dx = -r; dx <= r; ++dx) {
            const int64_t d2 = dx * dx + dy * dy;
            if (d2 < lo || d2 > hi || count >= capacity) continue;
            dxs[count] = static_cast<int32_t>(dx);
            dys[count] = static_cast<int32_t>(dy);
            ++count;
        }
    }
    return count;
}

// A sector being filled: ring index of every offset within the radius, and append-once rows.
class SectorBuilder {
public:
    // index_ covers the (2 radius + 1)^2 square of offsets, holding -1 where an offset is not on
    // the ring.
    explicit SectorBuilder(SadNeighbourhoodTable& t)
        : t_(t), side_(2 * t.radius + 1), index_(side_ * side_, -1) {
        // The first entry with equal dx and dy; ring entries are distinct, so it is the only one.
        for (int64_t i = t.ringCount - 1; i >= 0; --i)
            index_[(t.ringDy[i] + t.radius) * side_ + (t.ringDx[i] + t.radius)] = static_cast<int32_t>(i);
    }

    void add(int64_t sector, int64_t dx, int64_t dy) {
        // Offsets outside the square, or inside it but not on the ring (below minRadius or beyond
        // R (R + 1)), are dropped without notice.
        if (dx < -t_.radius || dx > t_.radius || dy < -t_.radius || dy > t_.radius) return;
        const int32_t i = index_[(dy + t_.radius) * side_ + (dx + t_.radius)];
        if (i < 0) return;
        int32_t* row = t_.sectorLists + sector * kSadSectorRowEntries;
        int32_t& size = t_.sectorSizes[sector];
        // The scan keeps each ring index at most once per sector, so an offset reached by the
        // home, overlap and strip tests counts once.
        for (int32_t k = 0; k < size; ++k)
            if (row[k] == i) return;
        // A full row drops further indices silently.
        if (size < kSadSectorRowEntries) row[size++] = i;
    }
    void addPair(int64_t sector, int64_t dx, int64_t dy) {
        add(sector, dx, dy);
        // The ring depends on dx^2 + dy^2 alone and so holds every negated offset too; each sector
        // thus contains both directions of its axis.
        add(sector, -dx, -dy);
    }

private:
    SadNeighbourhoodTable& t_;
    int64_t side_;
    std::vector<int32_t> index_;
};

} // namespace

void SadNeighbourhoodTable::release() {
    // ringDy and ring2Dy share their blocks with ringDx and ring2Dx.
    for (void* p : {static_cast<void*>(ringDx), static_cast<void*>(ring2Dx), static_cast<void*>(window),
                    static_cast<void*>(constantBlock), static_cast<void*>(sectorLists),
                    static_cast<void*>(sectorSizes)})
        if (p) Free(p);
    // Zeroing after the frees leaves null pointers and zero counts, so a later release or rebuild
    // frees nothing twice.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

void buildSadNeighbourhood(SadNeighbourhoodTable& table, int64_t minRadius, int64_t radius, int64_t radius2,
                           float constantValue, int64_t windowSize, int64_t capacity) {
    // Releasing first lets a table be rebuilt in place.
    table.release();
    SadNeighbourhoodTable& t = table;
    t.radius = radius;
    t.radius2 = radius2;
    t.windowSize = windowSize;
    t.capacity = std::max<int64_t>(capacity, 0);

    // One block holds both coordinate arrays: dx in the first capacity entries, dy in the second;
    // release frees it once through ringDx.
    t.ringDx = static_cast<int32_t*>(Malloc(2 * t.capacity * 4, kTagSectorSizesAndRing));
    t.ringDy = t.ringDx + t.capacity;
    t.ringCount = fillRing(t.ringDx, t.ringDy, t.capacity, minRadius, radius);
    t.ring2Dx = static_cast<int32_t*>(Malloc(2 * t.capacity * 4, kTagRing2));
    t.ring2Dy = t.ring2Dx + t.capacity;
    t.ring2Count = fillRing(t.ring2Dx, t.ring2Dy, t.capacity, minRadius, radius2);
    t.ringCountPow2 = pow2AtLeast(std::max(t.ringCount, t.ring2Count));

    const int64_t n = std::max<int64_t>(windowSize, 0);
    t.window = static_cast<float*>(Malloc(n * n * 4, kTagWindow));
    const int64_t h = n / 2;
    const int64_t norm = n * h / 2; // windows laid out every h pixels then sum to 1
    for (int64_t r = 0; r < n; ++r)
        for (int64_t c = 0; c < n; ++c) {
            // Worked example: n = 16 gives h = 8 and norm = 64; the centre weight is 8 * 8 / 64 =
            // 1 and row and column 0 are 0. One-axis weights at distances d and h - d from a
            // centre sum to h, so for even n copies shifted by h sum to h * h = norm.
            const int64_t tent = (h - std::abs(r - h)) * (h - std::abs(c - h));
            // n of 0 or 1 gives norm 0 and a zero window instead of a division by zero.
            t.window[r * n + c] = norm > 0 ? static_cast<float>(tent) / static_cast<float>(norm) : 0.0f;
        }
    t.constantBlock = static_cast<float*>(Malloc(n * n * 4, kTagConstantBlock));
    std::fill(t.constantBlock, t.constantBlock + n * n, constantValue);
}

void buildSadSectors(SadNeighbourhoodTable& table, int64_t minRadius, int64_t radius, int64_t radius2,
                     int64_t sectorCount, bool overlap, float constantValue, int64_t windowSize) {
    buildSadNeighbourhood(table, minRadius, radius, radius2, constantValue, windowSize, 896);
    SadNeighbourhoodTable& t = table;
    // A sectorCount below 1 is treated as one sector.
    const int64_t s = std::max<int64_t>(sectorCount, 1);
    t.sectorCount = s;
    t.stripRadius = radius;

    const double pi = std::numbers::pi;
    // Directions are taken modulo pi because every offset comes with its negation; h is a sector's
    // angular width, pi / 8 for 8 sectors.
    const double h = pi / static_cast<double>(s);
    t.sectorLists = static_cast<int32_t*>(Malloc(s * kSadSectorRowEntries * 4, kTagSectorLists));
    std::memset(t.sectorLists, 0, s * kSadSectorRowEntries * 4);
    t.sectorSizes = static_cast<int32_t*>(Malloc(s * 4, kTagSectorSizesAndRing));
    std::memset(t.sectorSizes, 0, s * 4);

    // Strip lines of every sector: the edge points P1, P2 at half a sector either side of k h and
    // D = -(P1 + P2).
    const double stripH = static_cast<double>(overlap ? t.stripRadius : t.stripRadius / 2);
    std::vector<double> p1x(s), p1y(s), p2x(s), p2y(s), ddx(s), ddy(s);
    for (int64_t k = 0; k < s; ++k) {
        const double a1 = (static_cast<double>(k) - 0.5) * h;
        const double a2 = (static_cast<double>(k) + 0.5) * h;
        p1x[k] = stripH * std::cos(a1);
        p1y[k] = stripH * std::sin(a1);
        p2x[k] = stripH * std::cos(a2);
        p2y[k] = stripH * std::sin(a2);
        ddx[k] = -(p1x[k] + p2x[k]);
        ddy[k] = -(p1y[k] + p2y[k]);
    }

    SectorBuilder sectors(t);
    for (int64_t i = 0; i < t.ringCount; ++i) {
        const int64_t dx = t.ringDx[i];
        const int64_t dy = t.ringDy[i];
        const double x = static_cast<double>(dx);
        const double y = static_cast<double>(dy);
        // Directions modulo pi, shifted by half a sector so that sector k is centred on k h.
        double a = std::atan2(y, x) + (h * 0.5 + pi);
        if (a >= pi) a -= pi;
        if (a >= pi) a -= pi;
        // The clamp keeps rounding near a = pi inside the last sector.
        const int64_t home = std::clamp<int64_t>(static_cast<int64_t>(a / h), 0, s - 1);
        sectors.addPair(home, dx, dy);
        // With overlap an offset also joins the neighbour on its side of the home's centre f, both
        // neighbours when exactly at f; the modulo wraps between the last and first sector.
        if (overlap) {
            const double f = (static_cast<double>(home) + 0.5) * h;
            if (a >= f) sectors.addPair((home + 1) % s, dx, dy);
            if (a <= f) sectors.addPair((s + home - 1) % s, dx, dy);
        }
        for (int64_t k = 0; k < s; ++k) {
            // P1 + P2 points along the sector axis at k h, so e1 and e2 tell the sides of the two
            // axis-parallel lines through P1 and P2; an offset joins sector k unless it lies
            // strictly on the same side of both, and a point on either line counts as inside.
            const double e1 = (y - p1y[k]) * ddx[k] - (x - p1x[k]) * ddy[k];
            const double e2 = ddx[k] * (y - p2y[k]) - (x - p2x[k]) * ddy[k];
            if (!(e1 * e2 > 0)) sectors.addPair(k, dx, dy);
        }
        t.maxSectorSize = std::max<int64_t>(t.maxSectorSize, t.sectorSizes[home]);
    }
    // Rounded up to a multiple of 32 and to a power of two: 70 gives 96 and 128.
    t.maxSectorSizeRounded = (t.maxSectorSize + 31) / 32 * 32;
    t.maxSectorSizePow2 = pow2AtLeast(t.maxSectorSize);
}

SADFilterStatics::SADFilterStatics() {
    // If a build step throws, the tables' destructors free what was allocated so far.
    buildSadSectors(tables[0], 1, 8, 8, 8, true, 16.0f, 16);
    buildSadSectors(tables[1], 2, 16, 16, 16, true, 32.0f, 32);
    // The third table has rings, window and constant block but no sectors.
    buildSadNeighbourhood(tables[2], 4, 24, 24, 24.0f, 32, 1856);
    // Only the two sector tables serve as match tables.
    matchTables[0] = &tables[0];
    matchTables[1] = &tables[1];
}

constinit ZIStatic<SADFilterStatics> gSADFilterStatics{1000, 0x5C7109E1};

const SADFilterStatics& sadFilterStatics() {
    return *gSADFilterStatics;
}

namespace {

// The match parameter sets share one SAD shape; the 16 x 16 sum is widened.
uint64_t blockSad16x16Wide(const uint8_t* a, const uint8_t* b, int64_t stride) {
    return blockSad16x16(a, b, stride);
}

} // namespace

// The second set doubles each size-like value of the first (16 to 32, 64 to 128, 8 to 16) and uses
// the 32-pixel kernels; the other constants are equal, and the last field is 0 and 1.
const SadMatchParams kSadMatchParams[2] = {
    {1,
     16,
     16,
     64,
     8,
     8,
     16,
     &blockSad16x16Wide,
     &accumulateWeighted16x16,
     &copyBlock32x8,
     8,
     0.5f,
     0.85f,
     {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
     {5.0f, 3.5f, 3.5f, 0.0f, 0.0f},
     3,
     2,
     4.0f,
     8.0f,
     0.4f,
     0},
    {1,
     32,
     32,
     128,
     16,
     16,
     32,
     &blockSad32x32,
     &accumulateWeighted32x32,
     &copyBlock64x16,
     16,
     0.5f,
     0.85f,
     {1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
     {5.0f, 3.5f, 3.5f, 0.0f, 0.0f},
     3,
     2,
     4.0f,
     8.0f,
     0.4f,
     1},
};
