// Host-side operations of the motion kernel set: the border mirroring (also used by the block-matching
// stages of the band filter on their 8-bit and float planes), the block set-up and search steps of the
// block motion search, its level results and the motion field between levels and the host.
//
// Common rules (as for GPUMathOps): buffers are views taken by value and reach a kernel as (handle,
// offset in the kernel's element type); sizes travel as 32-bit integers and a size that does not fit, or a
// start between elements, is refused with GPUError kind gekNotSupported before anything is launched;
// empty work launches nothing; a thread without a GPU slot gets gekThreadIsNotInitialized, a slot whose
// kernel set is missing gekNotInitialized.
#pragma once

#include <cstdint>

#include "core/GPUBuffer.h"

class GPUMotionOps {
public:
    GPUMotionOps() = delete;

    // Mirrors the margin-wide borders of a width x height plane whose first sample is at `plane` and whose
    // rows are pitch bytes apart; the margins lie inside the plane's buffer (margin rows above and below,
    // margin columns left and right). Two launches: the rows above and below first, then the columns left
    // and right of every row, the margin rows included. Va81jzf for 8-bit planes, a2iXKro for float planes.
    // The result is PlaneView::mirrorBorders's, planes narrower or lower than the margin included. Refused:
    // a pitch without room for both side margins (or, for floats, not a whole number of floats), a plane
    // start with fewer than margin rows and columns before it in the buffer, and a bordered plane past
    // 32-bit indices.
    static void Va81jzf(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch, int64_t margin);
    static void a2iXKro(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch, int64_t margin);

    // ---- Block set-up and search steps ----
    //
    // A level of width x height 8-bit pixels with one row stride in bytes for both planes: the source plane
    // (searched) carries mirrored borders of 8 pixels inside its buffer, the destination plane holds the
    // blocks. Per-block arrays are passed at the level's first block (marks bytes, positions and SADs
    // 32-bit; stepSAD eight per block); blockDX, blockDY from the motion field's start, the level found at
    // levelOffset. Refused besides the common cases: a stride without room for both 8-pixel borders, a
    // source plane with fewer than 8 border rows and columns before it in its buffer, a level past 32-bit
    // indices, a step below 1, and a group the device cannot run whole (groups are never shrunk).

    // Lays out the wide x high blocks (grid of 16, the last column and row pulled back inside the plane),
    // marks them all 1 and sets each start window from the level's vectors.
    static void Vz10ak4(int64_t width, int64_t height, GPUBuffer blockDX, GPUBuffer blockDY,
                        int64_t levelOffset, int64_t wide, int64_t high, GPUBuffer marks, GPUBuffer dstX,
                        GPUBuffer dstY, GPUBuffer startX, GPUBuffer startY);
    // The 32 x 32 window around every block marked 1 (8 pixels of margin, kept inside the plane) and its
    // start window from the same vectors; a block whose start window leaves the bordered plane is marked 2
    // (it keeps its inherited vector).
    static void G2ja9fa(GPUBuffer marks, int64_t width, int64_t height, GPUBuffer blockDX, GPUBuffer blockDY,
                        int64_t levelOffset, int64_t wide, int64_t high, GPUBuffer dstX32, GPUBuffer dstY32,
                        GPUBuffer startX32, GPUBuffer startY32);
    // The SAD of every block marked 1 against its 16 x 16 (V8xda14) or 32 x 32 (H58anx5) start window,
    // 0xFFFFFFFF for a window outside the bordered plane.
    static void V8xda14(GPUBuffer marks, GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride,
                        int64_t height, int64_t count, GPUBuffer dstX, GPUBuffer dstY, GPUBuffer startX,
                        GPUBuffer startY, GPUBuffer startSAD);
    static void H58anx5(GPUBuffer marks, GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride,
                        int64_t height, int64_t count, GPUBuffer dstX32, GPUBuffer dstY32, GPUBuffer startX32,
                        GPUBuffer startY32, GPUBuffer startSAD);
    // The SADs of the eight neighbour windows at distance stepSize (16 x 16, UFvz18a) or 1 (32 x 32,
    // e831kzm) of every block marked 1. The word forms (gpdprcQ, cbZAqEY) run where the slot's flag asks
    // for them and both planes and the stride lie on 4-byte boundaries; the byte forms, which give the same
    // sums, run otherwise. Launches past 65,535 groups are folded into rows of groups.
    static void UFvz18a(GPUBuffer marks, GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride,
                        int64_t height, int64_t stepSize, int64_t count, GPUBuffer dstX, GPUBuffer dstY,
                        GPUBuffer startX, GPUBuffer startY, GPUBuffer stepSAD);
    static void e831kzm(GPUBuffer marks, GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride,
                        int64_t height, int64_t count, GPUBuffer dstX32, GPUBuffer dstY32, GPUBuffer startX32,
                        GPUBuffer startY32, GPUBuffer stepSAD);
    // Moves every block marked 1 to the best of its start and its eight neighbours at stepSize (a strictly
    // smaller SAD wins). Start and best arrays may be the same.
    static void qna814f(GPUBuffer marks, int64_t stepSize, int64_t count, GPUBuffer startSAD,
                        GPUBuffer startX, GPUBuffer startY, GPUBuffer stepSAD, GPUBuffer bestSAD,
                        GPUBuffer bestX, GPUBuffer bestY);

    // ---- Level results and the motion field ----
    //
    // These take a level of `count` blocks. The motion field (blockDX, blockDY, blockSAD: one element per
    // block of every level; blockDXTest, blockDYTest: four per block) is passed from its start, and a
    // level is found at its element offset (levelOffset, coarseOffset, fineOffset); the per-level arrays
    // (marks, dstX, dstY, testSAD with four per block, best... and start...) are passed at the level's
    // first block. Vectors, positions and SADs are 32-bit arrays; marks and planes bytes. Refused besides
    // the common cases: a negative level offset, a level whose four predictors per block pass 32-bit
    // indices, and a group shape the device cannot run.

    // The 16 x 16 SADs of the four predictors of every block against the source plane (8-pixel borders
    // mirrored), 0xFFFFFFFF for predictors outside the bordered plane or within 3 pixels of the inherited
    // vector. Groups of 32 items per block, up to 8 blocks.
    static void amv91A9(GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride, int64_t height,
                        GPUBuffer blockDX, GPUBuffer blockDY, GPUBuffer blockDXTest, GPUBuffer blockDYTest,
                        int64_t levelOffset, int64_t count, GPUBuffer dstX, GPUBuffer dstY,
                        GPUBuffer testSAD);
    // The best predictor of every block as the predictor path's start (SAD and position), and marks 1 for
    // the blocks that have one, 0 for the others.
    static void Bka89vq(int64_t width, int64_t height, GPUBuffer blockDXTest, GPUBuffer blockDYTest,
                        int64_t levelOffset, int64_t count, GPUBuffer dstX, GPUBuffer dstY, GPUBuffer testSAD,
                        GPUBuffer marks, GPUBuffer bestSAD, GPUBuffer bestX, GPUBuffer bestY);
    // The choice between the predictor path and the inherited-vector path, and the marks after it: 0 the
    // refined result stands, 1 search again with 32 x 32 windows, 2 keep the inherited vector.
    static void Zasm1iv(int64_t width, int64_t height, int64_t count, GPUBuffer bestTestSAD,
                        GPUBuffer bestTestX, GPUBuffer bestTestY, GPUBuffer startTestSAD,
                        GPUBuffer oldScaleSAD, GPUBuffer marks, GPUBuffer bestSAD, GPUBuffer bestBlockX,
                        GPUBuffer bestBlockY);
    // The level's vectors and SADs (32 x 32 SADs brought to the 16 x 16 scale) into the motion field.
    static void V4ka891(GPUBuffer marks, GPUBuffer dstX, GPUBuffer dstY, GPUBuffer bestSAD, GPUBuffer bestX,
                        GPUBuffer bestY, GPUBuffer blockSAD, GPUBuffer blockDX, GPUBuffer blockDY,
                        int64_t levelOffset, int64_t count);
    // Predictors and inherited vectors of the finer level (fineWide x fineHigh blocks) from the vectors of
    // the coarser one just searched.
    static void Zl19Fvk(GPUBuffer blockDX, GPUBuffer blockDY, GPUBuffer blockDXTest, GPUBuffer blockDYTest,
                        int64_t coarseOffset, int64_t coarseWide, int64_t coarseHigh, int64_t fineOffset,
                        int64_t fineWide, int64_t fineHigh);
    // Scatters a packed upload of 10 x count values (inherited x, inherited y, then four predictors x and
    // four predictors y per block) into the motion field at the level's offset.
    static void gCar39n(GPUBuffer packed, GPUBuffer blockDX, GPUBuffer blockDY, GPUBuffer blockDXTest,
                        GPUBuffer blockDYTest, int64_t levelOffset, int64_t count);
    // Gathers 5 x count values for one download: SADs, vectors x and y, positions x and y, in that order.
    // The five arrays are passed at the level's first block.
    static void CM6uV9w(GPUBuffer blockSAD, GPUBuffer blockDX, GPUBuffer blockDY, GPUBuffer blockDstX,
                        GPUBuffer blockDstY, GPUBuffer packed, int64_t count);
};
