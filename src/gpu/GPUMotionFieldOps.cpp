// The motion operations that close a level of the block search and move the motion field: predictor
// SADs, the predictor path's start, the path decision, the level's results, the seeding of the next
// finer level, and the packed upload and download.
#include <algorithm>

#include "gpu/GPUMotionOps.h"
#include "gpu/GPUOperationLaunch.h"

namespace {

using gpulaunch::atLeastOne;
using gpulaunch::Geometry;
using gpulaunch::kBytes;
using gpulaunch::kInt32Max;
using gpulaunch::kMaxGridRows;
using gpulaunch::kWords;

// Items per block of the predictor SADs, and the blocks of one group at most.
constexpr int64_t kPredictorItems = 32;
// With 32 items per block and at most 8 blocks, a predictor group holds at most 256 items. Levels
// with fewer blocks get a smaller group: 3 blocks give 3 x 32 = 96 items.
constexpr int64_t kPredictorBlocksPerGroup = 8;
// Sections of the packed upload and download.
constexpr int64_t kUploadSections = 10;
// The 10 upload sections are inherited x and y plus four predictor x and four predictor y values
// per block. The 5 download sections are SADs, vectors x and y, and positions x and y.
constexpr int64_t kDownloadSections = 5;
// Widest group of the seeding of the finer level.
constexpr int64_t kSeedGroupWidth = 32;

// Adds the checks shared by the field operations to the common launch: word and byte offsets, the
// level bound, groups that must run whole, and the sectioned geometry of the packed transfers.
// Each refusal happens before any kernel is queued.
class FieldLaunch : public GPUOperationLaunch<Kzv9a1> {
public:
    explicit FieldLaunch(const char* operation) : GPUOperationLaunch(operation, motionKernelTable) {}

    // Vectors, positions and SADs are addressed in 4-byte words; marks and 8-bit planes are
    // addressed in bytes.
    GPUOffsetType words(const GPUBuffer& b) const { return offset(b, kWords); }
    GPUOffsetType bytes(const GPUBuffer& b) const { return offset(b, kBytes); }

    // A level at `levelOffset` of the motion field with `count` blocks: its four predictors per block
    // must stay within the kernels' 32-bit element numbers.
    GPUOffsetType level(int64_t levelOffset, int64_t count) const {
        // This form keeps 4 * (levelOffset + count) within 2^31 - 1 without overflowing in the
        // check itself. kInt32Max / 4 is 536,870,911, so an offset of 500,000,000 leaves room for
        // 36,870,911 blocks.
        if (levelOffset < 0 || levelOffset > kInt32Max / 4 || count > kInt32Max / 4 - levelOffset)
            refuse(gekNotSupported);
        return levelOffset;
    }

    // A group the kernel must get whole: a device whose limit is below it refuses the launch.
    void exactGroup(int slot, int64_t group) const {
        // The set's per-kernel group maxima are indexed by the kernel's number. When the set
        // reports no maxima, only the lower bound of 1 is checked.
        const uint64_t* maxima = set().uOi6jA();
        if (group < 1 || (maxima != nullptr && static_cast<uint64_t>(group) > maxima[slot]))
            refuse(gekNotSupported);
    }

    // One item per block, groups of the slot's per-block limit.
    Geometry perBlock(int64_t count) const { return gpulaunch::line(count, limits().groupVz10ak4); }

    // `sections` runs of `count` items each rounded up to the device's wave width, in groups of at most
    // `limit`; the rounded count is returned in `sectionSize`.
    Geometry sections(int64_t count, int64_t sections, uint64_t width, uint64_t limit,
                      int32_t* sectionSize) const {
        // Caps the wave width at 2^31 - 1, so the rounding below stays within 64-bit arithmetic.
        const int64_t wave = static_cast<int64_t>(std::min<uint64_t>(atLeastOne(width), kInt32Max));
        // Rounds the count up to whole waves: a count of 100 with a wave of 32 gives 128.
        const int64_t rounded = (count + wave - 1) / wave * wave;
        // All sections together must stay within 32-bit indices. Ten upload sections of 128 give
        // 1,280 items.
        if (rounded > kInt32Max / sections) refuse(gekNotSupported);
        *sectionSize = static_cast<int32_t>(rounded);
        // The grid covers every rounded section, so items past the real count in each section are
        // launched as well.
        return gpulaunch::line(rounded * sections, limit);
    }
};

} // namespace

void GPUMotionOps::amv91A9(GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride, int64_t height,
                           GPUBuffer blockDX, GPUBuffer blockDY, GPUBuffer blockDXTest, GPUBuffer blockDYTest,
                           int64_t levelOffset, int64_t count, GPUBuffer dstX, GPUBuffer dstY,
                           GPUBuffer testSAD) {
    FieldLaunch l("GPUMotionOps::amv91A9");
    const int32_t n = l.narrow(count);
    const int32_t w = l.narrow(width), s = l.narrow(stride), h = l.narrow(height);
    // A stride narrower than the width would make consecutive rows overlap.
    if (s < w) l.refuse(gekNotSupported);
    // The level is checked before the empty return, so a bad offset is refused even for zero
    // blocks.
    const GPUOffsetType off = l.level(levelOffset, n);
    if (n == 0) return;
    // All 32 items per block must fit in 32 bits, which allows at most 67,108,863 blocks.
    if (n > kInt32Max / kPredictorItems) l.refuse(gekNotSupported);
    const int64_t group = std::min<int64_t>(n, kPredictorBlocksPerGroup) * kPredictorItems;
    l.exactGroup(motionKernel::amv91A9, group);
    Geometry g;
    g.block.x = static_cast<uint32_t>(group);
    // With 20 blocks the group is 8 x 32 = 256 items and the grid is (640 + 255) / 256 = 3 groups,
    // the last one partly idle. A device whose limit for this kernel is below the group refuses
    // the launch rather than getting smaller groups.
    g.grid.x = static_cast<uint32_t>((kPredictorItems * n + group - 1) / group);
    l.set().amv91A9(g.grid, g.block, src.handle, l.bytes(src), dst.handle, l.bytes(dst), w, s, h,
                    blockDX.handle, l.words(blockDX), blockDY.handle, l.words(blockDY), blockDXTest.handle,
                    l.words(blockDXTest), blockDYTest.handle, l.words(blockDYTest), off, n, dstX.handle,
                    l.words(dstX), dstY.handle, l.words(dstY), testSAD.handle, l.words(testSAD));
}

// Works from the four test SADs per block that amv91A9 writes (testSAD, dstX, dstY at the level's
// first block) and from the predictors held in the field at levelOffset.
void GPUMotionOps::Bka89vq(int64_t width, int64_t height, GPUBuffer blockDXTest, GPUBuffer blockDYTest,
                           int64_t levelOffset, int64_t count, GPUBuffer dstX, GPUBuffer dstY,
                           GPUBuffer testSAD, GPUBuffer marks, GPUBuffer bestSAD, GPUBuffer bestX,
                           GPUBuffer bestY) {
    FieldLaunch l("GPUMotionOps::Bka89vq");
    const int32_t n = l.narrow(count);
    const int32_t w = l.narrow(width), h = l.narrow(height);
    const GPUOffsetType off = l.level(levelOffset, n);
    if (n == 0) return;
    // One item per block, in groups of the slot's per-block limit.
    const Geometry g = l.perBlock(n);
    l.set().Bka89vq(g.grid, g.block, w, h, blockDXTest.handle, l.words(blockDXTest), blockDYTest.handle,
                    l.words(blockDYTest), off, n, dstX.handle, l.words(dstX), dstY.handle, l.words(dstY),
                    testSAD.handle, l.words(testSAD), marks.handle, l.bytes(marks), bestSAD.handle,
                    l.words(bestSAD), bestX.handle, l.words(bestX), bestY.handle, l.words(bestY));
}

// Takes no level offset, so no level bound is checked; every array is passed at the level's first
// block.
void GPUMotionOps::Zasm1iv(int64_t width, int64_t height, int64_t count, GPUBuffer bestTestSAD,
                           GPUBuffer bestTestX, GPUBuffer bestTestY, GPUBuffer startTestSAD,
                           GPUBuffer oldScaleSAD, GPUBuffer marks, GPUBuffer bestSAD, GPUBuffer bestBlockX,
                           GPUBuffer bestBlockY) {
    FieldLaunch l("GPUMotionOps::Zasm1iv");
    const int32_t n = l.narrow(count);
    const int32_t w = l.narrow(width), h = l.narrow(height);
    if (n == 0) return;
    const Geometry g = l.perBlock(n);
    l.set().Zasm1iv(g.grid, g.block, w, h, n, bestTestSAD.handle, l.words(bestTestSAD), bestTestX.handle,
                    l.words(bestTestX), bestTestY.handle, l.words(bestTestY), startTestSAD.handle,
                    l.words(startTestSAD), oldScaleSAD.handle, l.words(oldScaleSAD), marks.handle,
                    l.bytes(marks), bestSAD.handle, l.words(bestSAD), bestBlockX.handle, l.words(bestBlockX),
                    bestBlockY.handle, l.words(bestBlockY));
}

void GPUMotionOps::V4ka891(GPUBuffer marks, GPUBuffer dstX, GPUBuffer dstY, GPUBuffer bestSAD,
                           GPUBuffer bestX, GPUBuffer bestY, GPUBuffer blockSAD, GPUBuffer blockDX,
                           GPUBuffer blockDY, int64_t levelOffset, int64_t count) {
    FieldLaunch l("GPUMotionOps::V4ka891");
    const int32_t n = l.narrow(count);
    // The four-per-block bound applies here too, although the field arrays written have one
    // element per block.
    const GPUOffsetType off = l.level(levelOffset, n);
    if (n == 0) return;
    const Geometry g = l.perBlock(n);
    l.set().V4ka891(g.grid, g.block, marks.handle, l.bytes(marks), dstX.handle, l.words(dstX), dstY.handle,
                    l.words(dstY), bestSAD.handle, l.words(bestSAD), bestX.handle, l.words(bestX),
                    bestY.handle, l.words(bestY), blockSAD.handle, l.words(blockSAD), blockDX.handle,
                    l.words(blockDX), blockDY.handle, l.words(blockDY), off, n);
}

void GPUMotionOps::Zl19Fvk(GPUBuffer blockDX, GPUBuffer blockDY, GPUBuffer blockDXTest, GPUBuffer blockDYTest,
                           int64_t coarseOffset, int64_t coarseWide, int64_t coarseHigh, int64_t fineOffset,
                           int64_t fineWide, int64_t fineHigh) {
    FieldLaunch l("GPUMotionOps::Zl19Fvk");
    const int32_t cw = l.narrow(coarseWide), ch = l.narrow(coarseHigh);
    const int32_t fw = l.narrow(fineWide), fh = l.narrow(fineHigh);
    // Each level's block count must fit 32 bits before the product is formed: 50,000 x 50,000 is
    // refused, since kInt32Max / 50,000 is 42,949. Using max(..., 1) avoids a division by zero.
    if (cw > kInt32Max / std::max(ch, 1) || fw > kInt32Max / std::max(fh, 1)) l.refuse(gekNotSupported);
    // Both levels are bounds-checked even when the fine level turns out to be empty.
    const GPUOffsetType coarse = l.level(coarseOffset, int64_t{cw} * ch);
    const GPUOffsetType fine = l.level(fineOffset, int64_t{fw} * fh);
    if (fw == 0 || fh == 0) return;
    // The fine blocks take their vectors from the coarse level: there must be one.
    if (cw == 0 || ch == 0) l.refuse(gekNotSupported);
    // Group rows come from the slot's limit, capped at 2^31 - 1. A limit of 0 refuses the launch
    // instead of running narrower groups.
    const int64_t rows = static_cast<int64_t>(std::min<uint64_t>(l.limits().zl19GroupRows, kInt32Max));
    if (rows < 1) l.refuse(gekNotSupported);
    Geometry g;
    // Groups never exceed the fine level. A 20 x 5 fine level with a row limit of 8 gets one 20 x
    // 5 group and a 1 x 1 grid.
    g.block.x = static_cast<uint32_t>(std::min<int64_t>(kSeedGroupWidth, fw));
    g.block.y = static_cast<uint32_t>(std::min<int64_t>(rows, fh));
    g.grid.x = static_cast<uint32_t>((fw + g.block.x - 1) / g.block.x);
    const int64_t gridRows = (fh + g.block.y - 1) / g.block.y;
    // Only the grid rows need the kMaxGridRows check. Grid columns are at most fw, which already
    // fits 32 bits.
    if (gridRows > kMaxGridRows) l.refuse(gekNotSupported);
    g.grid.y = static_cast<uint32_t>(gridRows);
    l.set().Zl19Fvk(g.grid, g.block, blockDX.handle, l.words(blockDX), blockDY.handle, l.words(blockDY),
                    blockDXTest.handle, l.words(blockDXTest), blockDYTest.handle, l.words(blockDYTest),
                    coarse, cw, ch, fine, fw, fh);
}

void GPUMotionOps::gCar39n(GPUBuffer packed, GPUBuffer blockDX, GPUBuffer blockDY, GPUBuffer blockDXTest,
                           GPUBuffer blockDYTest, int64_t levelOffset, int64_t count) {
    FieldLaunch l("GPUMotionOps::gCar39n");
    const int32_t n = l.narrow(count);
    // The kernel takes the offset as int32. level() bounded it to kInt32Max / 4, so the cast keeps
    // its value.
    const int32_t off = static_cast<int32_t>(l.level(levelOffset, n));
    // The packed upload's sections are n values apart.
    if (n > kInt32Max / kUploadSections) l.refuse(gekNotSupported);
    if (n == 0) return;
    int32_t sectionSize = 0;
    // Each section is rounded to the slot's gCar39n wave width. The kernel receives both the real
    // count n and the rounded sectionSize.
    const Geometry g =
        l.sections(n, kUploadSections, l.limits().gCar39nWidth, l.limits().groupGCar39n, &sectionSize);
    l.set().gCar39n(g.grid, g.block, packed.handle, l.words(packed), blockDX.handle, l.words(blockDX),
                    blockDY.handle, l.words(blockDY), blockDXTest.handle, l.words(blockDXTest),
                    blockDYTest.handle, l.words(blockDYTest), off, n, sectionSize);
}

void GPUMotionOps::CM6uV9w(GPUBuffer blockSAD, GPUBuffer blockDX, GPUBuffer blockDY, GPUBuffer blockDstX,
                           GPUBuffer blockDstY, GPUBuffer packed, int64_t count) {
    FieldLaunch l("GPUMotionOps::CM6uV9w");
    const int32_t n = l.narrow(count);
    // The five download sections must fit 32-bit indices before rounding; sections() checks them
    // again after rounding up to the wave width.
    if (n > kInt32Max / kDownloadSections) l.refuse(gekNotSupported);
    if (n == 0) return;
    int32_t sectionSize = 0;
    // The sections use the slot's own wave width and group limit for this kernel, separate from
    // the upload's.
    const Geometry g =
        l.sections(n, kDownloadSections, l.limits().cm6uV9wWidth, l.limits().groupCM6uV9w, &sectionSize);
    l.set().CM6uV9w(g.grid, g.block, blockSAD.handle, l.words(blockSAD), blockDX.handle, l.words(blockDX),
                    blockDY.handle, l.words(blockDY), blockDstX.handle, l.words(blockDstX), blockDstY.handle,
                    l.words(blockDstY), packed.handle, l.words(packed), n, sectionSize);
}
