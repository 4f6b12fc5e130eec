// The motion operations of one level's block search: the block set-up with its start windows, the start
// SADs, the neighbour SADs of a search step and the choice among them.
#include <algorithm>

#include "gpu/GPUMotionOps.h"
#include "gpu/GPUOperationLaunch.h"

namespace {

using gpulaunch::Geometry;
using gpulaunch::kBytes;
using gpulaunch::kInt32Max;
using gpulaunch::kWords;

// The source plane's mirrored border on every side.
constexpr int64_t kBorder = 8;
// Items per block and blocks per group of the SAD kernels.
constexpr int64_t kStart16Items = 16, kStart16Blocks = 16;
// The 32 x 32 start SAD takes 32 items per block and at most eight blocks per group. Like the 16 x
// 16 one's 16 x 16, a full group is 256 items.
constexpr int64_t kStart32Items = 32, kStart32Blocks = 8;
constexpr int64_t kStep16Items = 32, kStep16Blocks = 8;
// The 64-item step kernel always launches groups of 256 items, four blocks each, whatever the
// block count.
constexpr int64_t kStep32Items = 64, kStep32Group = 256;

// Adds the checks the motion launchers share to the common launch set-up. Each operation builds
// one on the stack, so any refusal throws before its kernel call is made.
class SearchLaunch : public GPUOperationLaunch<Kzv9a1> {
public:
    // The base constructor picks the current interface's set from motionKernelTable and throws
    // when the thread has no launch limits or no manager.
    explicit SearchLaunch(const char* operation) : GPUOperationLaunch(operation, motionKernelTable) {}

    // Buffer starts in 4-byte units; a start that is not a multiple of four bytes is refused.
    GPUOffsetType words(const GPUBuffer& b) const { return offset(b, kWords); }
    GPUOffsetType bytes(const GPUBuffer& b) const { return offset(b, kBytes); }

    // The kernels add the level offset to a block number in 32 bits.
    GPUOffsetType level(int64_t levelOffset, int64_t count) const {
        // Refuses a negative offset or one where offset plus count passes 2^31 - 1; e.g. a count
        // of 1000 allows offsets up to 2,147,482,647.
        if (levelOffset < 0 || levelOffset > kInt32Max - count) refuse(gekNotSupported);
        return levelOffset;
    }

    // A level's planes: room in every row for both borders of the source plane, and its top-left border
    // pixel inside its buffer.
    void planes(const GPUBuffer& src, int32_t w, int32_t stride) const {
        // The stride must cover the width plus 8 pixels on each side; e.g. width 100 needs a
        // stride of at least 116.
        if (int64_t{stride} < int64_t{w} + 2 * kBorder) refuse(gekNotSupported);
        // The start must lie at least 8 rows and 8 bytes into the buffer, so the border pixel up
        // and left of the plane is addressable; with stride 116 that is 936 bytes.
        if (bytes(src) < kBorder * stride + kBorder) refuse(gekNotSupported);
    }

    // A group the kernel must get whole: a device whose limit is below it refuses the launch.
    void exactGroup(int slot, int64_t group) const {
        // A null table from uOi6jA skips the device check, and then only a group below 1 is
        // refused.
        const uint64_t* maxima = set().uOi6jA();
        if (group < 1 || (maxima != nullptr && static_cast<uint64_t>(group) > maxima[slot]))
            refuse(gekNotSupported);
    }

    // `items` per block for n blocks in groups of `group` items, one row of groups unless `fold` allows
    // rows of them.
    Geometry blocks(int64_t n, int64_t items, int64_t group, bool fold) const {
        // n times items must fit in 32 bits; with 64 items per block, n may be at most 33,554,431.
        if (n > kInt32Max / items) refuse(gekNotSupported);
        Geometry g;
        g.block.x = static_cast<uint32_t>(group);
        // Rounds up: 20 blocks of 32 items in groups of 256 give 640 items and three groups, the
        // last partly idle.
        const uint64_t groups = static_cast<uint64_t>((n * items + group - 1) / group);
        if (fold) {
            // Past 65,535 groups the count is spread over up to 256 rows, and the launch is
            // refused when even that does not fit. Unfolded, the whole count goes in x.
            if (!gpulaunch::foldedGrid(groups, g.grid)) refuse(gekNotSupported);
        } else {
            g.grid.x = static_cast<uint32_t>(groups);
        }
        return g;
    }

    // The word forms read whole aligned words of both planes.
    bool wordForm(const GPUBuffer& src, const GPUBuffer& dst, int32_t stride) const {
        // Needs the limits' motionFlag52, both buffer starts on 4-byte boundaries and a stride
        // that is a multiple of 4, so every row starts word-aligned; a stride of 116 qualifies,
        // 118 does not.
        return limits().motionFlag52 != 0 && (bytes(src) & 3) == 0 && (bytes(dst) & 3) == 0 &&
               (stride & 3) == 0;
    }
};

using SetUp = void (Kzv9a1::*)(const GPUDim3&, const GPUDim3&, int32_t, int32_t, uint64_t, GPUOffsetType,
                               uint64_t, GPUOffsetType, GPUOffsetType, int32_t, int32_t, uint64_t,
                               GPUOffsetType, uint64_t, GPUOffsetType, uint64_t, GPUOffsetType, uint64_t,
                               GPUOffsetType, uint64_t, GPUOffsetType);

// Both 16 x 16 and 32 x 32 start SADs: the same arguments, a different run of items per block.
using StartSad = void (Kzv9a1::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, uint64_t,
                                  GPUOffsetType, uint64_t, GPUOffsetType, int32_t, int32_t, int32_t, int32_t,
                                  uint64_t, GPUOffsetType, uint64_t, GPUOffsetType, uint64_t, GPUOffsetType,
                                  uint64_t, GPUOffsetType, uint64_t, GPUOffsetType);

// Launches either start SAD kernel, sizing each group to the block count.
void startSad(const char* name, StartSad kernel, int slot, int64_t items, int64_t blocksPerGroup,
              GPUBuffer marks, GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride, int64_t height,
              int64_t count, GPUBuffer dstX, GPUBuffer dstY, GPUBuffer startX, GPUBuffer startY,
              GPUBuffer startSAD) {
    SearchLaunch l(name);
    const int32_t w = l.narrow(width), s = l.narrow(stride), h = l.narrow(height), n = l.narrow(count);
    l.planes(src, w, s);
    // With no blocks nothing is queued, but the size and plane checks above have already refused
    // bad input.
    if (n == 0) return;
    // A group holds at most blocksPerGroup blocks; fewer blocks shrink it, e.g. 3 blocks of 16
    // items give one 48-item group.
    const int64_t group = std::min<int64_t>(n, blocksPerGroup) * items;
    // The slot selects the device limit of the kernel actually launched.
    l.exactGroup(slot, group);
    const Geometry g = l.blocks(n, items, group, false);
    (l.set().*kernel)(g.grid, g.block, marks.handle, l.bytes(marks), src.handle, l.bytes(src), dst.handle,
                      l.bytes(dst), w, s, h, n, dstX.handle, l.words(dstX), dstY.handle, l.words(dstY),
                      startX.handle, l.words(startX), startY.handle, l.words(startY), startSAD.handle,
                      l.words(startSAD));
}

} // namespace

// One item per block of a wide x high block grid; the product is narrowed, so a grid of more than
// 2^31 - 1 blocks is refused.
void GPUMotionOps::Vz10ak4(int64_t width, int64_t height, GPUBuffer blockDX, GPUBuffer blockDY,
                           int64_t levelOffset, int64_t wide, int64_t high, GPUBuffer marks, GPUBuffer dstX,
                           GPUBuffer dstY, GPUBuffer startX, GPUBuffer startY) {
    SearchLaunch l("GPUMotionOps::Vz10ak4");
    const int32_t w = l.narrow(width), h = l.narrow(height), nx = l.narrow(wide), ny = l.narrow(high);
    const int32_t n = l.narrow(int64_t{nx} * ny);
    // The offset is checked before the empty return, so a bad offset is refused even for a level
    // with no blocks.
    const GPUOffsetType off = l.level(levelOffset, n);
    if (n == 0) return;
    // Groups take the limits' groupVz10ak4 size (at least 1), shrunk to n when n is smaller; 1000
    // blocks with a limit of 256 give four groups.
    const Geometry g = gpulaunch::line(n, l.limits().groupVz10ak4);
    l.set().Vz10ak4(g.grid, g.block, w, h, blockDX.handle, l.words(blockDX), blockDY.handle, l.words(blockDY),
                    off, nx, ny, marks.handle, l.bytes(marks), dstX.handle, l.words(dstX), dstY.handle,
                    l.words(dstY), startX.handle, l.words(startX), startY.handle, l.words(startY));
}

// Same checks and geometry as Vz10ak4, including its group limit; only the kernel and the argument
// order differ, with marks first.
void GPUMotionOps::G2ja9fa(GPUBuffer marks, int64_t width, int64_t height, GPUBuffer blockDX,
                           GPUBuffer blockDY, int64_t levelOffset, int64_t wide, int64_t high,
                           GPUBuffer dstX32, GPUBuffer dstY32, GPUBuffer startX32, GPUBuffer startY32) {
    SearchLaunch l("GPUMotionOps::G2ja9fa");
    const int32_t w = l.narrow(width), h = l.narrow(height), nx = l.narrow(wide), ny = l.narrow(high);
    const int32_t n = l.narrow(int64_t{nx} * ny);
    const GPUOffsetType off = l.level(levelOffset, n);
    if (n == 0) return;
    const Geometry g = gpulaunch::line(n, l.limits().groupVz10ak4);
    l.set().G2ja9fa(g.grid, g.block, marks.handle, l.bytes(marks), w, h, blockDX.handle, l.words(blockDX),
                    blockDY.handle, l.words(blockDY), off, nx, ny, dstX32.handle, l.words(dstX32),
                    dstY32.handle, l.words(dstY32), startX32.handle, l.words(startX32), startY32.handle,
                    l.words(startY32));
}

void GPUMotionOps::V8xda14(GPUBuffer marks, GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride,
                           int64_t height, int64_t count, GPUBuffer dstX, GPUBuffer dstY, GPUBuffer startX,
                           GPUBuffer startY, GPUBuffer startSAD) {
    // 16 items per block and up to 16 blocks per group.
    startSad("GPUMotionOps::V8xda14", &Kzv9a1::V8xda14, motionKernel::V8xda14, kStart16Items, kStart16Blocks,
             marks, src, dst, width, stride, height, count, dstX, dstY, startX, startY, startSAD);
}

void GPUMotionOps::H58anx5(GPUBuffer marks, GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride,
                           int64_t height, int64_t count, GPUBuffer dstX32, GPUBuffer dstY32,
                           GPUBuffer startX32, GPUBuffer startY32, GPUBuffer startSAD) {
    // 32 items per block and up to eight blocks per group, so a group again has at most 256 items.
    startSad("GPUMotionOps::H58anx5", &Kzv9a1::H58anx5, motionKernel::H58anx5, kStart32Items, kStart32Blocks,
             marks, src, dst, width, stride, height, count, dstX32, dstY32, startX32, startY32, startSAD);
}

void GPUMotionOps::UFvz18a(GPUBuffer marks, GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride,
                           int64_t height, int64_t stepSize, int64_t count, GPUBuffer dstX, GPUBuffer dstY,
                           GPUBuffer startX, GPUBuffer startY, GPUBuffer stepSAD) {
    SearchLaunch l("GPUMotionOps::UFvz18a");
    const int32_t w = l.narrow(width), s = l.narrow(stride), h = l.narrow(height), n = l.narrow(count);
    const int32_t step = l.narrow(stepSize);
    // A step below 1 is refused even when there are no blocks.
    if (step < 1) l.refuse(gekNotSupported);
    l.planes(src, w, s);
    if (n == 0) return;
    // The word form changes the kernel and the device-limit slot it is checked against; the
    // geometry is the same for both.
    const bool words = l.wordForm(src, dst, s);
    const int slot = words ? motionKernel::gpdprcQ : motionKernel::UFvz18a;
    // Up to eight blocks of 32 items; e.g. five blocks give a 160-item group.
    const int64_t group = std::min<int64_t>(n, kStep16Blocks) * kStep16Items;
    l.exactGroup(slot, group);
    // Folded, so a large block count can spread over grid rows instead of overflowing one row.
    const Geometry g = l.blocks(n, kStep16Items, group, true);
    (l.set().*(words ? &Kzv9a1::gpdprcQ : &Kzv9a1::UFvz18a))(
        g.grid, g.block, marks.handle, l.bytes(marks), src.handle, l.bytes(src), dst.handle, l.bytes(dst), w,
        s, h, step, n, dstX.handle, l.words(dstX), dstY.handle, l.words(dstY), startX.handle, l.words(startX),
        startY.handle, l.words(startY), stepSAD.handle, l.words(stepSAD));
}

void GPUMotionOps::e831kzm(GPUBuffer marks, GPUBuffer src, GPUBuffer dst, int64_t width, int64_t stride,
                           int64_t height, int64_t count, GPUBuffer dstX32, GPUBuffer dstY32,
                           GPUBuffer startX32, GPUBuffer startY32, GPUBuffer stepSAD) {
    SearchLaunch l("GPUMotionOps::e831kzm");
    const int32_t w = l.narrow(width), s = l.narrow(stride), h = l.narrow(height), n = l.narrow(count);
    l.planes(src, w, s);
    if (n == 0) return;
    const bool words = l.wordForm(src, dst, s);
    const int slot = words ? motionKernel::cbZAqEY : motionKernel::e831kzm;
    // Even a single block launches a 256-item group, so a device whose limit for the chosen slot
    // is below 256 refuses.
    l.exactGroup(slot, kStep32Group);
    // For example, 10 blocks of 64 items need 640 items in three groups.
    const Geometry g = l.blocks(n, kStep32Items, kStep32Group, true);
    (l.set().*(words ? &Kzv9a1::cbZAqEY : &Kzv9a1::e831kzm))(
        g.grid, g.block, marks.handle, l.bytes(marks), src.handle, l.bytes(src), dst.handle, l.bytes(dst), w,
        s, h, n, dstX32.handle, l.words(dstX32), dstY32.handle, l.words(dstY32), startX32.handle,
        l.words(startX32), startY32.handle, l.words(startY32), stepSAD.handle, l.words(stepSAD));
}

void GPUMotionOps::qna814f(GPUBuffer marks, int64_t stepSize, int64_t count, GPUBuffer startSAD,
                           GPUBuffer startX, GPUBuffer startY, GPUBuffer stepSAD, GPUBuffer bestSAD,
                           GPUBuffer bestX, GPUBuffer bestY) {
    SearchLaunch l("GPUMotionOps::qna814f");
    const int32_t step = l.narrow(stepSize), n = l.narrow(count);
    // A step below 1 is refused even when the count is 0. No planes are passed here, so there is
    // no plane check.
    if (step < 1) l.refuse(gekNotSupported);
    if (n == 0) return;
    // Eight neighbour SADs per block, numbered in 32 bits by the kernel.
    if (n > kInt32Max / 8) l.refuse(gekNotSupported);
    // Same one-item-per-block layout and group limit as the set-up launches.
    const Geometry g = gpulaunch::line(n, l.limits().groupVz10ak4);
    l.set().qna814f(g.grid, g.block, marks.handle, l.bytes(marks), step, n, startSAD.handle,
                    l.words(startSAD), startX.handle, l.words(startX), startY.handle, l.words(startY),
                    stepSAD.handle, l.words(stepSAD), bestSAD.handle, l.words(bestSAD), bestX.handle,
                    l.words(bestX), bestY.handle, l.words(bestY));
}
