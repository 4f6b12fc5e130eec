// Constant data shared by every block-matching stage: the neighbourhood tables (rings of displacements
// a block is compared at, the same offsets grouped into direction sectors, the tent aggregation window,
// a constant block) and the two match parameter sets, one per block size.
//
// The tables are built once, on first use, by the singleton manager and never change afterwards; they
// are read by all workers and by the GPU upload without locking.
#pragma once

#include <cstdint>

#include "core/ZIStatic.h"
#include "kernels/BlockPrimitives.h"

// Entries of one sector row.
inline constexpr int64_t kSadSectorRowEntries = 136;

// One neighbourhood. All arrays are owned by the table (allocator blocks, freed on destruction).
struct SadNeighbourhoodTable {
    int32_t* ringDx = nullptr;  // first ring: x displacement of entry i (capacity entries)
    int32_t* ringDy = nullptr;  // y displacement (same allocation as ringDx)
    int64_t ringCount = 0;      // entries in the first ring
    int32_t* ring2Dx = nullptr; // second ring (capacity entries)
    int32_t* ring2Dy = nullptr; // same allocation as ring2Dx
    int64_t ring2Count = 0;     // entries in the second ring
    int64_t radius = 0;         // outer radius of the first ring
    int64_t radius2 = 0;        // outer radius of the second ring
    int64_t windowSize = 0;     // side n of the aggregation window
    int64_t capacity = 0;       // entries allocated for each ring
    int64_t ringCountPow2 = 0;  // smallest power of two not below max(ringCount, ring2Count)
    float* window = nullptr; // tent window, n x n, row-major; peak 1.0 at (n/2, n/2), row and column 0 are 0
    float* constantBlock = nullptr; // n x n, every element the table's constant value
    // Sector fields (tables built by buildSadSectors only; null or 0 otherwise).
    int32_t* sectorLists = nullptr;   // sectorCount rows of kSadSectorRowEntries indices into the first ring
    int32_t* sectorSizes = nullptr;   // entries used in each sector row
    int64_t maxSectorSize = 0;        // largest sector size
    int64_t maxSectorSizeRounded = 0; // maxSectorSize rounded up to a multiple of 32
    int64_t maxSectorSizePow2 = 0;    // smallest power of two not below maxSectorSize (1 when it is <= 1)
    int64_t sectorCount = 0;          // number of direction sectors
    int64_t stripRadius = 0;          // radius of the strip rule

    SadNeighbourhoodTable() = default;
    SadNeighbourhoodTable(const SadNeighbourhoodTable&) = delete;
    SadNeighbourhoodTable& operator=(const SadNeighbourhoodTable&) = delete;
    ~SadNeighbourhoodTable() { release(); }

    // Frees every array and clears the table.
    void release();

    // Sector s as a list of ring indices.
    const int32_t* sector(int64_t s) const { return sectorLists + s * kSadSectorRowEntries; }
};

// Fills the two rings (every (dx, dy) with minRadius^2 <= dx^2 + dy^2 <= R (R + 1), dy outer, dx inner,
// both from -R to R; R = radius for the first ring, radius2 for the second), ringCountPow2, the window and
// the constant block. Arrays the table held before are freed first. The rings are not checked against
// the capacity: the caller sizes it.
void buildSadNeighbourhood(SadNeighbourhoodTable& table, int64_t minRadius, int64_t radius, int64_t radius2,
                           float constantValue, int64_t windowSize, int64_t capacity);
// buildSadNeighbourhood with capacity 896, then the direction sectors of the first ring: sector k holds
// the offsets whose direction lies within one sector width of k * pi / sectorCount, plus the short
// offsets near that line; every row holds the mirror of each offset it holds. stripRadius = radius.
void buildSadSectors(SadNeighbourhoodTable& table, int64_t minRadius, int64_t radius, int64_t radius2,
                     int64_t sectorCount, bool overlap, float constantValue, int64_t windowSize);

// The three neighbourhoods: table 0 (radius 8, 8 sectors, 16 x 16 window), table 1 (radius 16,
// 16 sectors, 32 x 32 window) and table 2 (radius 24, no sectors, for the repeating-pattern search).
struct SADFilterStatics {
    SadNeighbourhoodTable tables[3];
    // Tables 0 and 1, as selected by a match parameter set's tableIndex.
    const SadNeighbourhoodTable* matchTables[2];

    SADFilterStatics(); // builds all three tables
    SADFilterStatics(const SADFilterStatics&) = delete;
    SADFilterStatics& operator=(const SADFilterStatics&) = delete;
};

// The singleton record (order 1000, id 0x5C7109E1). Read through sadFilterStatics().
extern constinit ZIStatic<SADFilterStatics> gSADFilterStatics;
// The tables, built by the first caller.
const SADFilterStatics& sadFilterStatics();

// One match parameter set. The stages visit set 0 then set 1 and skip a set whose enabled is 0.
struct SadMatchParams {
    uint8_t enabled;           // the set takes part
    int64_t matchCount1;       // entries in a block's first match list (best matches + the block)
    int64_t matchCount2;       // entries in a block's second match list
    int64_t rankCount;         // number of largest SADs summed for the match contrast
    int64_t searchRadius1;     // reach of the first matching, for the image-edge test
    int64_t searchRadius2;     // reach of the second matching
    int64_t blockSize;         // block side b; blocks every b/2 pixels with a margin of b/4
    BlockSadFunction blockSad; // SAD of two b x b 8-bit blocks with a common stride
    AccumulateBlockFunction accumulateBlock; // weighted accumulation of a b x b float block
    CopyBlockFunction copyHalfBlock;         // copy of a (b/2) x (b/2) float block
    int64_t sectorCount;                     // direction sectors searched
    float contrastQuantileLow;               // quantile of the match contrast stored as the low value
    float contrastQuantileHigh;              // quantile stored as the high value
    float levelWeightLow[5];                 // per level: position of the lower contrast threshold
    float levelWeightHigh[5];                // per level: position of the upper contrast threshold
    int64_t smoothRadius;                    // radius (in blocks) of the block-weight smoothing
    int64_t directionScale;                  // sector-index difference that makes two blocks unrelated
    float consistencyLow;                    // ramp of the direction-consistency map (before division by 48)
    float consistencyHigh;                   //
    float weightSpread;                      // ramp width of the block-weight map
    int64_t tableIndex; // neighbourhood table used (index into SADFilterStatics::matchTables)
};

// Set 0: 16 x 16 blocks (blockSad16x16 widened, accumulateWeighted16x16, copyBlock32x8), table 0.
// Set 1: 32 x 32 blocks (blockSad32x32, accumulateWeighted32x32, copyBlock64x16), table 1.
extern const SadMatchParams kSadMatchParams[2];
