// Tile layouts: a region of a frame cut into a hierarchy of overlapping tiles, from one tile over the
// whole region down to tiles no larger than the maximum tile size. GPU workers claim large tiles,
// CPU workers the finest ones; a claim marks the tile's ancestors and descendants too, so no two
// workers ever process the same pixels.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/Locks.h"

// One tile of a layout: the rectangle the filter reads (inner rectangle plus margins, always inside
// the frame) and the inner rectangle whose result is kept. 14 eight-byte values.
struct TileRecord {
    int64_t bufferX;
    int64_t bufferY;
    int64_t bufferWidth;
    int64_t bufferHeight;
    int64_t innerX;
    int64_t innerY;
    int64_t innerWidth;
    int64_t innerHeight;
    int64_t innerOffsetX; // left margin: inner rectangle's position inside the buffer
    int64_t innerOffsetY; // top margin
    TileRecord* parent;   // tile of the previous level holding this one; null on level 1
    TileRecord* children; // first tile of the next level made from this one
    int64_t childCount;
    int32_t claimed; // 0 free, 1 claimed; guarded by the layout's lock
    int32_t reserved;
};
static_assert(sizeof(TileRecord) == 112);
static_assert(offsetof(TileRecord, bufferX) == 0);
static_assert(offsetof(TileRecord, innerX) == 32);
static_assert(offsetof(TileRecord, innerOffsetX) == 64);
static_assert(offsetof(TileRecord, parent) == 80);
static_assert(offsetof(TileRecord, children) == 88);
static_assert(offsetof(TileRecord, childCount) == 96);
static_assert(offsetof(TileRecord, claimed) == 104);

// One level of the hierarchy: its tiles follow each other in the layout's table.
struct TileLevel {
    TileRecord* first;
    int64_t count;
};

// Base of the tile layouts. Geometry is written only by setUp and read without the lock while no
// stage runs; the claim fields and the tiles' claimed flags change only under lock.
class jnu1az {
public:
    static constexpr int64_t kMaxLevels = 32;

    jnu1az() = default;
    virtual ~jnu1az() = default;
    jnu1az(const jnu1az&) = delete;
    jnu1az& operator=(const jnu1az&) = delete;

    // The tile table: the tiles of level 1, 2, ... one after the other.
    virtual TileRecord* tiles() = 0;
    // Stores the geometry, prepares the table and splits the region. The region must lie inside the
    // frame, sizes must be positive, overlap and minimum extent not negative, and the split must fit
    // kMaxLevels levels; otherwise returns false and leaves the layout empty, so that claims find
    // nothing. Callers refuse such sizes.
    virtual bool setUp(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth, int64_t tileHeight,
                       int64_t overlap, int64_t minExtent, int64_t regionX, int64_t regionY,
                       int64_t regionWidth, int64_t regionHeight, int64_t splitParameter) = 0;

    // Frees every tile and sets the GPU and CPU cursors to their starts; run before every stage run,
    // while no worker uses the layout.
    void resetClaims();
    // CPU workers: the next free tile of the finest level, claimed with its ancestors; null at the end.
    TileRecord* claimNextTile();
    // GPU workers: a free tile whose buffer area fits capacity (0: as claimNextTile), the largest one
    // for the first two attempts after a reset, then the first one in table order. A tile whose buffer
    // area is below minArea is not claimed. The claim number (claimedCount before the claim) goes to
    // claimNumber when given.
    TileRecord* claimTileForGpu(int64_t capacity, int64_t minArea, int64_t* claimNumber = nullptr);
    // Gives a claimed tile and its descendants back; both scans start again from the beginning.
    void returnTile(TileRecord* tile);
    // True when every tile of the finest level is claimed (also for an empty layout).
    bool allTilesClaimed();
    // Sets claimed of the tile and all its descendants.
    static void setClaimedRecursive(TileRecord* tile, int32_t value);

    // Level by its number, 1 … lastLevel.
    const TileLevel& level(int64_t number) const { return levels[number - 1]; }
    // The finest level; an empty level while the layout is empty.
    const TileLevel& finestLevel() const { return levels[lastLevel > 0 ? lastLevel - 1 : 0]; }
    // Table size that holds every tile of a split of this region: a quarter of it would do for the
    // finest cells alone, the coarser levels and the copies of early-finished tiles fit in the rest.
    static int64_t tableCapacityFor(int64_t regionWidth, int64_t regionHeight, int64_t tileWidth,
                                    int64_t tileHeight);

    int64_t frameWidth = 0;
    int64_t frameHeight = 0;
    int64_t regionX = 0;
    int64_t regionY = 0;
    int64_t regionWidth = 0;
    int64_t regionHeight = 0;
    int64_t tileWidth = 0;
    int64_t tileHeight = 0;
    int64_t overlap = 0;
    int64_t minExtent = 0;
    // Pixels of the largest finest-tile buffer; the stages size their scratch planes by it.
    int64_t bufferPixels = 0;
    int64_t tileCount = 0;
    int64_t capacity = 0;
    TileLevel levels[kMaxLevels] = {};
    int64_t lastLevel = 0;
    ZICriticalSection lock;
    std::atomic<int64_t> gpuCursor{0};    // table index where GPU claims start scanning
    std::atomic<int64_t> gpuClaims{0};    // GPU claim attempts since the last reset
    std::atomic<int64_t> cpuCursor{0};    // index in the finest level where CPU claims continue
    std::atomic<int64_t> claimedCount{0}; // successful claims since the last reset
    int64_t splitParameter = 1;

protected:
    // Stores the parameters and checks them; false leaves the layout empty.
    bool storeParameters(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth, int64_t tileHeight,
                         int64_t overlap, int64_t minExtent, int64_t regionX, int64_t regionY,
                         int64_t regionWidth, int64_t regionHeight, int64_t splitParameter);
    // Builds the levels into table (room for capacity tiles). False (layout empty) if it would not fit.
    bool split(TileRecord* table);
    void clearLayout();

private:
    TileRecord* claimWithAncestors(TileRecord* tile);
};

// Layout of the temporal stage and the editor jobs: table allocated to the size the region needs,
// reallocated when a set-up needs a different size.
class ghfq15 : public jnu1az {
public:
    ghfq15() = default;
    ~ghfq15() override;

    TileRecord* tiles() override { return table; }
    bool setUp(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth, int64_t tileHeight,
               int64_t overlap, int64_t minExtent, int64_t regionX, int64_t regionY, int64_t regionWidth,
               int64_t regionHeight, int64_t splitParameter) override;

    TileRecord* table = nullptr;
};

// Layout of the spatial stage: sized as ghfq15 is, so that no frame size overflows it, but the table
// only grows; set-ups of smaller regions (viewer areas) reuse it without allocating.
class zxv12u : public jnu1az {
public:
    zxv12u() = default;
    ~zxv12u() override;

    TileRecord* tiles() override { return table; }
    bool setUp(int64_t frameWidth, int64_t frameHeight, int64_t tileWidth, int64_t tileHeight,
               int64_t overlap, int64_t minExtent, int64_t regionX, int64_t regionY, int64_t regionWidth,
               int64_t regionHeight, int64_t splitParameter) override;

    TileRecord* table = nullptr;
};
