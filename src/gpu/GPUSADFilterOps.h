// Host-side operations of the SAD (block-matching) filter kernel set, and the copies and border mirroring
// of a block-matching stage's plane. Each operation queues its kernel on the calling thread's GPU slot and
// returns; none waits for the device or allocates.
//
// The block grid of a W x H plane and block size s (16 or 32): step s / 2, ceil(W / (s / 2)) x
// ceil(H / (s / 2)) blocks, one work group per block. Per-block lists: 896 SADs, 32 vector entries, one
// sum, sector index, strength or weight per block (block b = row x blocks across + column).
//
// Common rules (as for GPUMathOps): buffers are views taken by value and reach a kernel as (handle,
// offset in the kernel's element type); sizes travel as 32-bit integers and a size that does not fit, a
// start between elements, or a group shape the device cannot run is refused with GPUError kind
// gekNotSupported before anything is launched (an exact group size is never shrunk); empty work launches
// nothing; a thread without a GPU slot gets gekThreadIsNotInitialized, a slot whose kernel set is missing
// gekNotInitialized.
#pragma once

#include <cstdint>

#include "core/GPUBuffer.h"

// A block-matching stage's plane: width x height samples starting at `plane` (the first inner sample),
// rows `pitch` bytes apart, with room for mirrored borders around it inside the buffer.
struct SadGpuStage {
    int64_t width;
    int64_t height;
    int64_t pitch; // bytes
    GPUBuffer plane;
};

class GPUSADFilterOps {
public:
    GPUSADFilterOps() = delete;

    // Offset of a pattern in the pattern constant table: channel x 1280 + level x 256 + entry x 32 (channel
    // and level taken modulo 2^24).
    static int64_t patternTableOffset(int64_t channel, int64_t level, int64_t entry);
    // Copies `bytes` bytes from the host into constant table `index` of the calling thread's SAD filter
    // set: 0 the pattern displacements (30,720 bytes), 1 the sector sizes (128 bytes).
    static void uploadConstantTable(int index, const void* source, uint64_t bytes);

    // result = the mean of the packed n = width x height plane at the 24 displacements of pattern `entry` of
    // (channel, level) in constant table 0; 0 where none lies inside the plane.
    static void Khr34Az(GPUBuffer plane, int64_t width, int64_t height, int64_t channel, int64_t level,
                        int64_t entry, GPUBuffer result);
    // The SAD of every block's window against each of `candidates` candidate windows (8-bit plane of the
    // given pitch with a border of s / 4, candidate table of 1,792 entries) into 896 entries per block.
    // The kernel reads whole words, up to 3 bytes past a row's border, so start and pitch must be
    // multiples of 4, the pitch must hold the border, the border must lie inside the allocation, and the
    // buffer needs its slack past the last row. A plane narrower or lower than s / 2 has no block grid.
    static void VsQqGQX(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch, int64_t blockSize,
                        int64_t candidates, GPUBuffer candidateTable, GPUBuffer sads);
    // Per block: the `best` smallest SADs' vectors (then a zero vector) and the sums of the `best` smallest
    // and the `worst` largest defined SADs. sortSize: the smallest power of two >= candidates. A block
    // with fewer defined candidates sums the defined ones and pads its vectors with zero vectors.
    static void UBFcQhH(GPUBuffer sads, int64_t best, int64_t worst, int64_t candidates, int64_t sortSize,
                        GPUBuffer candidateTable, GPUBuffer vectorsX, GPUBuffer vectorsY, GPUBuffer sumBest,
                        GPUBuffer sumWorst, int64_t width, int64_t height, int64_t blockSize);
    // Per block: the direction sector whose `matches` smallest SADs sum least, its vectors (then a zero
    // vector) and its index (sectors, with zero vectors, when none qualified). sortSize: the smallest power
    // of two >= the largest sector count; groupSize: that count rounded up to a multiple of 32. The
    // sector counts are read from constant table 1, which the stage uploads first.
    static void VU3Kjzs(GPUBuffer sads, int64_t stage, int64_t sectors, int64_t matches, int64_t sortSize,
                        GPUBuffer candidateTable, GPUBuffer sectorTable, GPUBuffer vectorsX,
                        GPUBuffer vectorsY, GPUBuffer sectorIndices, int64_t width, int64_t height,
                        int64_t blockSize, int64_t groupSize);
    // Match strength of each of the blocksAcross x blocksDown blocks from its best and worst sums.
    static void UX7E0cH(GPUBuffer sumBest, GPUBuffer sumWorst, int64_t blocksAcross, int64_t blocksDown,
                        float sensitivity, float thresholdLow, float thresholdHigh, GPUBuffer matchStrength);
    // Block weights from the 7 x 7 block neighbourhood's strengths and sectors. The three direction
    // settings are whole numbers passed on as floats.
    static void Z04JvYC(GPUBuffer matchStrength, GPUBuffer sectorIndices, int64_t blocksAcross,
                        int64_t blocksDown, float threshold, int64_t directionMismatch,
                        int64_t directionBlocksLow, int64_t directionBlocksHigh, GPUBuffer weights);
    // result = the blend of the plane along each block's `vectors` vectors with the blend mask, weighted by
    // `weights` (an empty buffer: every weight 1). plane and result share the pitch (bytes) and must differ.
    static void ZBKZjWX(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch, int64_t blockSize,
                        int64_t vectors, GPUBuffer weights, GPUBuffer vectorsX, GPUBuffer vectorsY,
                        GPUBuffer blendMask, GPUBuffer result);
};

// The packed width x height float plane `buffer` into the stage's plane.
void copySADStageRectGPU(const SadGpuStage& stage, GPUBuffer buffer);
// The stage's plane back into `buffer`, packed.
void copySADStageRectDirectGPU(const SadGpuStage& stage, GPUBuffer buffer);
// Mirrors the stage's float plane's borders `margin` samples wide.
void runSADStageA2iXKroGPU(const SadGpuStage& stage, int64_t margin);
// The same for an 8-bit stage plane.
void runSADStageVa81jzfGPU(const SadGpuStage& stage, int64_t margin);
