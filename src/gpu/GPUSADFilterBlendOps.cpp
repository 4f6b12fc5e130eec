// The SAD filter's weighting, blending and pattern-mean operations (the matching operations and the stage
// plane helpers are in GPUSADFilterOps.cpp).
#include <algorithm>

#include "gpu/GPUOperationLaunch.h"
#include "gpu/GPUSADFilterOps.h"

namespace {

using gpulaunch::kInt32Max;
using gpulaunch::kMaxGridRows;

// Pattern points per pattern that the table fills, and the entries of one axis of the pattern table
// (3 tables x 5 levels x 8 patterns x 32 points).
constexpr int64_t kPatternPoints = 24;
constexpr int64_t kPatternAxisEntries = 3840;
constexpr int64_t kPatternsPerLevel = 8;
constexpr uint64_t kLineGroup = 256;
// The weight kernel's group covers a 7 x 7 neighbourhood of blocks.
constexpr uint32_t kNeighbourhood = 7;
// Vector entries per block.
constexpr int64_t kVectorsPerBlock = 32;
// Dimension 1 of a grid: every device takes up to 65,535 groups there.

class SadLaunch : public GPUOperationLaunch<Mwi7lp> {
public:
    explicit SadLaunch(const char* operation) : GPUOperationLaunch(operation, sadFilterKernelTable) {}

    // The device's largest group for a kernel (no limit when the set reports none).
    uint64_t maximum(int slot) const {
        const uint64_t* maxima = set().uOi6jA();
        return maxima != nullptr ? gpulaunch::atLeastOne(maxima[slot]) : ~uint64_t{0};
    }
    // A group the kernel's local arrays are laid out for: a device that cannot run it refuses the launch.
    void exactGroup(int slot, uint64_t group) const {
        if (group > maximum(slot)) refuse(gekNotSupported);
    }
    // A grid of across x down groups, one per block, whose blocks the kernels number in 32 bits.
    GPUDim3 blockGrid(int64_t across, int64_t down) const {
        narrow(across);
        narrow(down);
        if (down > kMaxGridRows || across > kInt32Max / down) refuse(gekNotSupported);
        return dim(static_cast<uint32_t>(across), static_cast<uint32_t>(down));
    }
    static GPUDim3 dim(uint32_t x, uint32_t y = 1) {
        GPUDim3 d;
        d.x = x;
        d.y = y;
        return d;
    }
};

bool sameStart(const GPUBuffer& a, const GPUBuffer& b) {
    return a.handle == b.handle && a.byteOffset() == b.byteOffset();
}

} // namespace

void GPUSADFilterOps::Khr34Az(GPUBuffer plane, int64_t width, int64_t height, int64_t channel, int64_t level,
                              int64_t entry, GPUBuffer result) {
    if (width < 1 || height < 1) return;
    SadLaunch l("GPUSADFilterOps::Khr34Az");
    const int32_t w = l.narrow(width), h = l.narrow(height);
    if (width > kInt32Max / height) l.refuse(gekNotSupported);
    // The kernel reads the pattern's points of both axes without checks: they must lie in the table.
    if (entry < 0 || entry >= kPatternsPerLevel) l.refuse(gekNotSupported);
    const int64_t table = patternTableOffset(channel, level, entry);
    if (table < 0 || table + kPatternPoints > kPatternAxisEntries) l.refuse(gekNotSupported);
    // Every item reads samples around its own.
    if (sameStart(plane, result)) l.refuse(gekNotSupported);
    const GPUOffsetType po = l.floats(plane), ro = l.floats(result);
    const int64_t n = width * height;
    const gpulaunch::Geometry g =
        gpulaunch::line(n, std::min(kLineGroup, l.maximum(sadFilterKernel::Khr34Az)));
    l.set().Khr34Az(g.grid, g.block, plane.handle, po, w, h, static_cast<int32_t>(entry),
                    static_cast<int32_t>(kPatternPoints), static_cast<int32_t>(table), result.handle, ro);
}

void GPUSADFilterOps::UX7E0cH(GPUBuffer sumBest, GPUBuffer sumWorst, int64_t blocksAcross, int64_t blocksDown,
                              float sensitivity, float thresholdLow, float thresholdHigh,
                              GPUBuffer matchStrength) {
    if (blocksAcross < 1 || blocksDown < 1) return;
    SadLaunch l("GPUSADFilterOps::UX7E0cH");
    // One group per block, as the stages lay it out; the items past the block count do nothing.
    const GPUDim3 grid = l.blockGrid(blocksAcross, blocksDown);
    const GPUDim3 group =
        SadLaunch::dim(static_cast<uint32_t>(std::min(kLineGroup, l.maximum(sadFilterKernel::UX7E0cH))));
    const GPUOffsetType bo = l.floats(sumBest), wo = l.floats(sumWorst), mo = l.floats(matchStrength);
    l.set().UX7E0cH(grid, group, sumBest.handle, bo, sumWorst.handle, wo,
                    static_cast<int32_t>(blocksAcross * blocksDown), sensitivity, thresholdLow, thresholdHigh,
                    matchStrength.handle, mo);
}

void GPUSADFilterOps::Z04JvYC(GPUBuffer matchStrength, GPUBuffer sectorIndices, int64_t blocksAcross,
                              int64_t blocksDown, float threshold, int64_t directionMismatch,
                              int64_t directionBlocksLow, int64_t directionBlocksHigh, GPUBuffer weights) {
    if (blocksAcross < 1 || blocksDown < 1) return;
    SadLaunch l("GPUSADFilterOps::Z04JvYC");
    const GPUDim3 grid = l.blockGrid(blocksAcross, blocksDown);
    l.exactGroup(sadFilterKernel::Z04JvYC, kNeighbourhood * kNeighbourhood);
    const GPUOffsetType mo = l.floats(matchStrength), so = l.floats(sectorIndices), wo = l.floats(weights);
    l.set().Z04JvYC(grid, SadLaunch::dim(kNeighbourhood, kNeighbourhood), matchStrength.handle, mo,
                    sectorIndices.handle, so, static_cast<int32_t>(blocksAcross),
                    static_cast<int32_t>(blocksDown), threshold, static_cast<float>(directionMismatch),
                    static_cast<float>(directionBlocksLow), static_cast<float>(directionBlocksHigh),
                    weights.handle, wo);
}

void GPUSADFilterOps::ZBKZjWX(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch,
                              int64_t blockSize, int64_t vectors, GPUBuffer weights, GPUBuffer vectorsX,
                              GPUBuffer vectorsY, GPUBuffer blendMask, GPUBuffer result) {
    if (width < 1 || height < 1) return;
    SadLaunch l("GPUSADFilterOps::ZBKZjWX");
    if (blockSize != 16 && blockSize != 32) l.refuse(gekNotSupported);
    const int64_t step = blockSize / 2;
    // Blocks need a whole core inside the plane; the kernel's local lists hold 32 vectors per block.
    if (width < step || height < step || vectors < 1 || vectors > kVectorsPerBlock) l.refuse(gekNotSupported);
    const int32_t w = l.narrow(width), h = l.narrow(height), p = l.narrow(pitch);
    if ((pitch & 3) != 0 || pitch / 4 < width) l.refuse(gekNotSupported);
    // Neighbouring groups read the plane around the samples this one writes.
    if (sameStart(plane, result)) l.refuse(gekNotSupported);
    const GPUDim3 grid = l.blockGrid((width + step - 1) / step, (height + step - 1) / step);
    l.exactGroup(sadFilterKernel::ZBKZjWX, static_cast<uint64_t>(step * step));
    const GPUOffsetType po = l.floats(plane), ro = l.floats(result), xo = l.floats(vectorsX),
                        yo = l.floats(vectorsY), mo = l.floats(blendMask);
    // Without weights the kernel gets a null allocation and takes every weight as 1.
    const bool weighted = weights.handle != 0;
    const GPUOffsetType wo = weighted ? l.floats(weights) : 0;
    const uint32_t side = static_cast<uint32_t>(step);
    l.set().ZBKZjWX(grid, SadLaunch::dim(side, side), plane.handle, po, w, h, p,
                    static_cast<int32_t>(blockSize), static_cast<int32_t>(vectors),
                    weighted ? weights.handle : 0, wo, vectorsX.handle, xo, vectorsY.handle, yo,
                    blendMask.handle, mo, result.handle, ro);
}
