/*
 * Builds the tile hierarchy of a layout and hands its tiles out to GPU and CPU workers.
 * storeParameters checks the geometry and empties the layout. split then fills the table level by
 * level: it cuts each tile larger than the tile size into parts on tile-size steps and copies
 * tiles that already fit, so every level covers the whole region, and placeBuffer gives each tile
 * its margins. resetClaims must run before a stage's claims. claimNextTile walks the finest level,
 * claimTileForGpu scans the table from the GPU cursor, and every claim call takes the layout's
 * lock. The two subclasses differ only in how sizeTable reallocates their table.
 */
#include "engine/TileLayout.h"

#include <algorithm>
#include <cstring>

#include "core/Allocator.h"

namespace {

// Caller tag of the tile tables (the out-of-memory box shows it).
constexpr uint32_t kTileTableTag = 0xF26831D5;

// Margins of an inner interval [x, x + w) on an axis of length L: overlap o on each side where the
// frame allows it; a buffer shorter than the minimum extent e is widened to the left only, and never
// past the frame's start.
void placeBuffer(int64_t x, int64_t w, int64_t L, int64_t o, int64_t e, int64_t* start, int64_t* length,
                 int64_t* innerOffset) {
    // The left margin is the full overlap unless the tile starts closer than that to the axis
    // start; then it reaches exactly to 0. The right margin is cut at L the same way.
    int64_t left = x - o >= 0 ? o : x;
    const int64_t right = x + w + o <= L ? o : L - x - w;
    int64_t len = w + left + right;
    int64_t s;
    // Example with x 40, w 20, o 16, e 64 on a long axis: margins 16 and 16 give a length of 52,
    // so the left margin grows by 12 to 28, and the buffer starts at 12 with length 64.
    if (len < e) {
        left += e - len;
        s = x - left;
        // Example with x 0, w 20, o 16, e 64: left 0, right 16, length 36. Widening to the left
        // would start at -28, so the start is held at 0 and the buffer stays 36 long, below e.
        if (s < 0) {
            s = 0;
            left = x;
        }
        len = right + w + left;
    } else {
        s = x - left;
    }
    *start = s;
    *length = len;
    *innerOffset = left;
}

int64_t ceilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

// Boundary m of an extent n cut into k parts on multiples of the unit u.
int64_t partBoundary(int64_t m, int64_t n, int64_t k, int64_t u) {
    // The even share m*n/k is rounded up to a multiple of u, so inner cuts fall on tile-size steps
    // from the tile's start. For example, n 500, k 2, u 80 gives boundaries 0, 320 and 500, which
    // makes parts of 320 and 180.
    return std::min(u * ceilDiv(m * n / k, u), n);
}

} // namespace

bool jnu1az::storeParameters(int64_t frameWidth_, int64_t frameHeight_, int64_t tileWidth_,
                             int64_t tileHeight_, int64_t overlap_, int64_t minExtent_, int64_t regionX_,
                             int64_t regionY_, int64_t regionWidth_, int64_t regionHeight_,
                             int64_t splitParameter_) {
    frameWidth = frameWidth_;
    frameHeight = frameHeight_;
    tileWidth = tileWidth_;
    tileHeight = tileHeight_;
    overlap = overlap_;
    minExtent = minExtent_;
    regionX = regionX_;
    regionY = regionY_;
    regionWidth = regionWidth_;
    regionHeight = regionHeight_;
    splitParameter = splitParameter_;
    // A finest buffer is at most the tile plus both margins, or the minimum extent when that is larger.
    bufferPixels =
        std::max(tileWidth + 2 * overlap, minExtent) * std::max(tileHeight + 2 * overlap, minExtent);
    // Clearing comes before validation, so a refused set-up leaves no tile for any claim to find.
    clearLayout();

    // Writing regionX <= frameWidth - regionWidth avoids forming the sum. The positive tile sizes
    // also guard the divisions below.
    const bool valid = tileWidth > 0 && tileHeight > 0 && overlap >= 0 && minExtent >= 0 && regionWidth > 0 &&
                       regionHeight > 0 && regionX >= 0 && regionY >= 0 &&
                       regionX <= frameWidth - regionWidth && regionY <= frameHeight - regionHeight;
    if (!valid) {
        bufferPixels = 0;
        return false;
    }
    // Keeps the table size in bytes far inside 64 bits.
    const int64_t cellsX = ceilDiv(regionWidth, tileWidth);
    const int64_t cellsY = ceilDiv(regionHeight, tileHeight);
    // 448 is the four records per cell of tableCapacityFor times the 112 bytes of a record, so the
    // table stays below 2^40 bytes. Dividing rather than multiplying keeps the test itself from
    // overflowing.
    if (cellsX > (int64_t{1} << 40) / 448 / cellsY) {
        bufferPixels = 0;
        return false;
    }
    return true;
}

void jnu1az::clearLayout() {
    tileCount = 0;
    lastLevel = 0;
    for (TileLevel& l : levels) l = TileLevel{nullptr, 0};
    gpuCursor = 0;
    gpuClaims = 0;
    cpuCursor = 0;
    claimedCount = 0;
}

int64_t jnu1az::tableCapacityFor(int64_t regionWidth_, int64_t regionHeight_, int64_t tileWidth_,
                                 int64_t tileHeight_) {
    return ceilDiv(regionWidth_, tileWidth_) * 4 * ceilDiv(regionHeight_, tileHeight_);
}

bool jnu1az::split(TileRecord* table) {
    // split relies on capacity having been set by sizeTable; every append is checked against it.
    if (!table || capacity < 1) return false;

    auto place = [this](TileRecord* t) {
        placeBuffer(t->innerX, t->innerWidth, frameWidth, overlap, minExtent, &t->bufferX, &t->bufferWidth,
                    &t->innerOffsetX);
        placeBuffer(t->innerY, t->innerHeight, frameHeight, overlap, minExtent, &t->bufferY, &t->bufferHeight,
                    &t->innerOffsetY);
    };

    TileRecord* root = &table[0];
    std::memset(static_cast<void*>(root), 0, sizeof(TileRecord));
    root->innerX = regionX;
    root->innerY = regionY;
    root->innerWidth = regionWidth;
    root->innerHeight = regionHeight;
    place(root);
    levels[0] = TileLevel{root, 1};
    tileCount = 1;
    lastLevel = 1;

    // Only the first cut of the root uses three parts, for split parameters 3, 5 and 6. k drops to
    // 2 once the first new level exists.
    int64_t k = (splitParameter == 3 || splitParameter == 5 || splitParameter == 6) ? 3 : 2;
    for (;;) {
        const TileLevel current = levels[lastLevel - 1];
        bool allFit = true;
        for (int64_t i = 0; i < current.count && allFit; ++i) {
            const TileRecord& t = current.first[i];
            allFit = t.innerWidth <= tileWidth && t.innerHeight <= tileHeight;
        }
        if (allFit) break;
        // A region that still has oversized tiles after kMaxLevels levels fails and empties the
        // layout.
        if (lastLevel == kMaxLevels) {
            clearLayout();
            return false;
        }

        // The next level's records go right after the current table end, so each level is
        // contiguous and coarser levels come first in table order.
        TileRecord* next = table + tileCount;
        int64_t made = 0;
        auto append = [&](const TileRecord& from) -> TileRecord* {
            // append copies the whole record, so the buffer and inner fields start as the
            // parent's. Parts get new geometry through place, while copies keep it. Running out of
            // capacity returns null, and the caller then empties the layout.
            if (tileCount + made >= capacity) return nullptr;
            TileRecord* t = &next[made++];
            *t = from;
            t->children = nullptr;
            t->childCount = 0;
            t->claimed = 0;
            t->reserved = 0;
            return t;
        };

        for (int64_t i = 0; i < current.count; ++i) {
            TileRecord* tile = &current.first[i];
            bool alongX = false;
            bool divide = true;
            // A too-wide tile is cut along x only when it is wider than tall. Otherwise the cut
            // goes along y, and the tile may stay too wide until a later level.
            if (tile->innerWidth > tileWidth) {
                alongX = tile->innerWidth > tile->innerHeight;
            } else if (tile->innerHeight > tileHeight) {
                alongX = false;
            } else {
                divide = false;
            }

            // A tile that already fits is copied into the next level as its only child. This keeps
            // every final tile on the finest level and every parent chain unbroken up to the root.
            if (!divide) {
                TileRecord* copy = append(*tile);
                if (!copy) {
                    clearLayout();
                    return false;
                }
                copy->parent = tile;
                tile->children = copy;
                tile->childCount = 1;
                continue;
            }

            const int64_t n = alongX ? tile->innerWidth : tile->innerHeight;
            const int64_t p = alongX ? tile->innerX : tile->innerY;
            const int64_t u = alongX ? tileWidth : tileHeight;
            tile->children = nullptr;
            tile->childCount = 0;
            // Boundaries can coincide. For example, n 100, k 3, u 80 gives 0, 80, 80 and 100, so
            // the empty middle part is skipped and two parts are made.
            for (int64_t m = 0; m < k; ++m) {
                const int64_t b0 = partBoundary(m, n, k, u);
                const int64_t b1 = partBoundary(m + 1, n, k, u);
                if (b1 <= b0) continue;
                TileRecord* part = append(*tile);
                if (!part) {
                    clearLayout();
                    return false;
                }
                if (alongX) {
                    part->innerX = p + b0;
                    part->innerWidth = b1 - b0;
                } else {
                    part->innerY = p + b0;
                    part->innerHeight = b1 - b0;
                }
                place(part);
                part->parent = tile;
                // Parts of one tile are appended one after another, so children points at the
                // first and childCount covers the rest.
                if (!tile->children) tile->children = part;
                ++tile->childCount;
            }
        }

        if (made == 0) break;
        levels[lastLevel] = TileLevel{next, made};
        ++lastLevel;
        tileCount += made;
        k = 2;
    }
    return true;
}

void jnu1az::resetClaims() {
    ZICriticalSectionGuard guard(lock);
    for (int64_t i = 0; i < tileCount; ++i) tiles()[i].claimed = 0;

    // GPU claims skip the coarse levels with fewer tiles than the work is split into, so that a GPU
    // never takes a share larger than the split allows.
    int64_t start = 0;
    int64_t cursor = -1;
    // Example: level counts 1, 2, 4, 8 with splitParameter 3. Levels 1 and 2 have too few tiles,
    // and level 3 is the first with at least 3, so GPU scans start at table index 3.
    for (int64_t l = 1; l < lastLevel; ++l) {
        if (levels[l - 1].count >= splitParameter) {
            cursor = start;
            break;
        }
        start += levels[l - 1].count;
    }
    // When no coarser level is large enough, start has summed every level but the finest and so
    // points at the finest level's first tile.
    gpuCursor = cursor >= 0 ? cursor : start;
    gpuClaims = 0;
    cpuCursor = 0;
    claimedCount = 0;
}

TileRecord* jnu1az::claimWithAncestors(TileRecord* tile) {
    // Marking the whole parent chain makes every enclosing coarser tile count as claimed, so a GPU
    // scan skips it.
    for (TileRecord* t = tile; t; t = t->parent) t->claimed = 1;
    claimedCount.fetch_add(1);
    return tile;
}

TileRecord* jnu1az::claimNextTile() {
    ZICriticalSectionGuard guard(lock);
    const TileLevel& finest = finestLevel();
    int64_t i = cpuCursor.load();
    // Claimed tiles are stepped over and the cursor stays past them; only a return or a reset
    // moves it back.
    while (i < finest.count) {
        TileRecord* t = &finest.first[i++];
        if (t->claimed != 1) {
            cpuCursor = i;
            return claimWithAncestors(t);
        }
    }
    cpuCursor = i;
    return nullptr;
}

TileRecord* jnu1az::claimTileForGpu(int64_t capacity_, int64_t minArea, int64_t* claimNumber) {
    ZICriticalSectionGuard guard(lock);
    // Capacity 0 takes the CPU path. The claim number is read before claimNextTile raises
    // claimedCount.
    if (capacity_ == 0) {
        const int64_t number = claimedCount.load();
        TileRecord* t = claimNextTile();
        if (t && claimNumber) *claimNumber = number;
        return t;
    }

    TileRecord* table = tiles();
    TileRecord* chosen = nullptr;
    // The first two attempts after a reset take the largest fitting free tile from the cursor on,
    // and they do not move the cursor. Each attempt counts, whether it finds a tile or not.
    if (gpuClaims.load() < 2) {
        int64_t bestArea = -1;
        for (int64_t i = gpuCursor.load(); i < tileCount; ++i) {
            TileRecord* t = &table[i];
            const int64_t area = t->bufferWidth * t->bufferHeight;
            if (t->claimed != 1 && area <= capacity_ && area > bestArea) {
                bestArea = area;
                chosen = t;
            }
        }
        gpuClaims.fetch_add(1);
    } else {
        // Later attempts take the first fitting free tile in table order, so coarser levels come
        // first. The cursor moves past that tile even when minArea then rejects it.
        int64_t i = gpuCursor.load();
        while (i < tileCount) {
            TileRecord* t = &table[i++];
            if (t->claimed != 1 && t->bufferWidth * t->bufferHeight <= capacity_) {
                chosen = t;
                break;
            }
        }
        gpuCursor = i;
    }

    if (!chosen || chosen->bufferWidth * chosen->bufferHeight < minArea) return nullptr;
    if (claimNumber) *claimNumber = claimedCount.load();
    // Descendants are marked first, so CPU workers scanning the finest level skip the pixels this
    // GPU tile covers.
    for (int64_t c = chosen->childCount - 1; c >= 0; --c) setClaimedRecursive(&chosen->children[c], 1);
    return claimWithAncestors(chosen);
}

void jnu1az::returnTile(TileRecord* tile) {
    ZICriticalSectionGuard guard(lock);
    // Only the tile and its descendants are cleared. Both cursors return to index 0, so either
    // scan can find the freed tiles.
    setClaimedRecursive(tile, 0);
    gpuCursor = 0;
    cpuCursor = 0;
    claimedCount.fetch_sub(1);
}

bool jnu1az::allTilesClaimed() {
    ZICriticalSectionGuard guard(lock);
    // Checking the finest level is enough, because a CPU claim marks a finest tile and a GPU claim
    // marks every descendant down to it.
    const TileLevel& finest = finestLevel();
    for (int64_t i = 0; i < finest.count; ++i)
        if (finest.first[i].claimed == 0) return false;
    return true;
}

void jnu1az::setClaimedRecursive(TileRecord* tile, int32_t value) {
    tile->claimed = value;
    // The recursion depth is bounded by the number of levels, at most kMaxLevels.
    for (int64_t c = tile->childCount - 1; c >= 0; --c) setClaimedRecursive(&tile->children[c], value);
}

namespace {

// Gives a layout's table room for `needed` records: exactly that many, or (when it only grows) at least.
void sizeTable(TileRecord*& table, int64_t& capacity, int64_t needed, bool exact) {
    // With exact, any change of size reallocates; without it, only a smaller table is replaced.
    // The old contents are dropped, since split rewrites every record it uses.
    if (table && (exact ? capacity == needed : capacity >= needed)) return;
    if (table) Free(table);
    table =
        static_cast<TileRecord*>(Malloc(needed * static_cast<int64_t>(sizeof(TileRecord)), kTileTableTag));
    capacity = needed;
}

} // namespace

ghfq15::~ghfq15() {
    if (table) Free(table);
}

bool ghfq15::setUp(int64_t frameWidth_, int64_t frameHeight_, int64_t tileWidth_, int64_t tileHeight_,
                   int64_t overlap_, int64_t minExtent_, int64_t regionX_, int64_t regionY_,
                   int64_t regionWidth_, int64_t regionHeight_, int64_t splitParameter_) {
    // A refused geometry returns before the table is touched, with the layout already empty.
    if (!storeParameters(frameWidth_, frameHeight_, tileWidth_, tileHeight_, overlap_, minExtent_, regionX_,
                         regionY_, regionWidth_, regionHeight_, splitParameter_))
        return false;
    // The table is sized exactly to this region, so a set-up of a different size frees the table
    // and allocates a new one.
    sizeTable(table, capacity, tableCapacityFor(regionWidth, regionHeight, tileWidth, tileHeight), true);
    return split(table);
}

zxv12u::~zxv12u() {
    if (table) Free(table);
}

bool zxv12u::setUp(int64_t frameWidth_, int64_t frameHeight_, int64_t tileWidth_, int64_t tileHeight_,
                   int64_t overlap_, int64_t minExtent_, int64_t regionX_, int64_t regionY_,
                   int64_t regionWidth_, int64_t regionHeight_, int64_t splitParameter_) {
    if (!storeParameters(frameWidth_, frameHeight_, tileWidth_, tileHeight_, overlap_, minExtent_, regionX_,
                         regionY_, regionWidth_, regionHeight_, splitParameter_))
        return false;
    // The table only grows, so a table sized for an earlier, larger region is kept.
    sizeTable(table, capacity, tableCapacityFor(regionWidth, regionHeight, tileWidth, tileHeight), false);
    return split(table);
}
