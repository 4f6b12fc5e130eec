#include "gpu/GPUSADFilterOps.h"

#include "gpu/GPUMathOps.h"
#include "gpu/GPUMotionOps.h"
#include "gpu/GPUOperationLaunch.h"

namespace {

using gpulaunch::kBytes;
using gpulaunch::kMaxGridRows;
using gpulaunch::kWords;

// Entries per block of the SAD list, and the candidate table's capacity per axis.
constexpr int64_t kSadsPerBlock = 896;
// Entries per block of the vector lists; the last one after the picks is the zero vector.
constexpr int64_t kVectorsPerBlock = 32;
// Candidates a ring sort and a sector sort hold at most.
constexpr int64_t kRingSortMax = 1024;
constexpr int64_t kSectorSortMax = 256;
// Sector counts per stage in the sector constant table.
constexpr int64_t kSectorsPerStage = 16;
// Dimension 1 of a grid: every device takes up to 65,535 groups there.
constexpr uint32_t kCandidateGroup = 128;
constexpr uint32_t kRingGroup = 256;
constexpr uint32_t kCopyGroup = 16;

bool powerOfTwo(int64_t v) {
    return v > 0 && (v & (v - 1)) == 0;
}

class SadLaunch : public GPUOperationLaunch<Mwi7lp> {
public:
    explicit SadLaunch(const char* operation) : GPUOperationLaunch(operation, sadFilterKernelTable) {}

    // A group shape the kernel must get as its local arrays and loops plan it: a device
    // that cannot run it refuses the launch rather than running a smaller group.
    void exactGroup(int slot, int64_t group) const {
        const uint64_t* maxima = set().uOi6jA();
        if (group < 1 || (maxima != nullptr && static_cast<uint64_t>(group) > maxima[slot]))
            refuse(gekNotSupported);
    }

    // One group per block of a width x height plane at block size s (16 or 32), and the block count's
    // list lengths within the kernels' 64-bit indices; the rows of blocks within the grid's dimension 1.
    GPUDim3 blockGrid(int64_t width, int64_t height, int64_t blockSize) const {
        if (blockSize != 16 && blockSize != 32) refuse(gekNotSupported);
        narrow(width);
        narrow(height);
        const int64_t step = blockSize / 2;
        const int64_t across = (width + step - 1) / step;
        const int64_t down = (height + step - 1) / step;
        if (down > kMaxGridRows) refuse(gekNotSupported);
        GPUDim3 grid;
        grid.x = static_cast<uint32_t>(across);
        grid.y = static_cast<uint32_t>(down);
        return grid;
    }
};

class MathLaunch : public GPUOperationLaunch<GPUMathAPI> {
public:
    explicit MathLaunch(const char* operation) : GPUOperationLaunch(operation, mathKernelTable) {}
};

GPUDim3 group(uint32_t x, uint32_t y = 1) {
    GPUDim3 g;
    g.x = x;
    g.y = y;
    return g;
}

} // namespace

void GPUSADFilterOps::uploadConstantTable(int index, const void* source, uint64_t bytes) {
    SadLaunch l("GPUSADFilterOps::uploadConstantTable");
    l.set().MbtI3Sv(source, index, bytes);
}

int64_t GPUSADFilterOps::patternTableOffset(int64_t channel, int64_t level, int64_t entry) {
    constexpr int64_t kMask = (int64_t{1} << 24) - 1;
    return (channel & kMask) * 1280 + (level & kMask) * 256 + entry * 32;
}

void GPUSADFilterOps::VsQqGQX(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch,
                              int64_t blockSize, int64_t candidates, GPUBuffer candidateTable,
                              GPUBuffer sads) {
    if (width < 1 || height < 1 || candidates < 1) return;
    SadLaunch l("GPUSADFilterOps::VsQqGQX");
    const GPUDim3 grid = l.blockGrid(width, height, blockSize);
    const int64_t step = blockSize / 2;
    const int64_t margin = blockSize / 4;
    // Every block's core lies inside the plane only when a block step fits it; smaller planes have no
    // block grid (the CPU matcher leaves them out too).
    if (width < step || height < step || candidates > kSadsPerBlock) l.refuse(gekNotSupported);
    // The windows read the border of `margin` samples around the plane, and the word form reads whole
    // words: start and pitch must be word multiples and the border must lie inside the allocation.
    const int32_t p = l.narrow(pitch);
    const GPUOffsetType start = l.offset(plane, kBytes);
    if ((p & 3) != 0 || (start & 3) != 0 || pitch < width + 2 * margin || start < margin * pitch + margin)
        l.refuse(gekNotSupported);
    const GPUOffsetType tableStart = l.offset(candidateTable, kWords), sadsStart = l.offset(sads, kWords);
    const bool words = l.limits().motionFlag52 != 0;
    const int slot = words ? sadFilterKernel::VsQqGQX : sadFilterKernel::jFL7mUj;
    l.exactGroup(slot, kCandidateGroup);
    auto kernel = words ? &Mwi7lp::VsQqGQX : &Mwi7lp::jFL7mUj;
    (l.set().*kernel)(grid, group(kCandidateGroup), plane.handle, start, static_cast<int32_t>(width),
                      static_cast<int32_t>(height), p, static_cast<int32_t>(blockSize),
                      static_cast<int32_t>(candidates), candidateTable.handle, tableStart, sads.handle,
                      sadsStart);
}

void GPUSADFilterOps::UBFcQhH(GPUBuffer sads, int64_t best, int64_t worst, int64_t candidates,
                              int64_t sortSize, GPUBuffer candidateTable, GPUBuffer vectorsX,
                              GPUBuffer vectorsY, GPUBuffer sumBest, GPUBuffer sumWorst, int64_t width,
                              int64_t height, int64_t blockSize) {
    if (width < 1 || height < 1) return;
    SadLaunch l("GPUSADFilterOps::UBFcQhH");
    const GPUDim3 grid = l.blockGrid(width, height, blockSize);
    if (best < 0 || best >= kVectorsPerBlock || worst < 0 || worst > 128 || candidates < 1 ||
        candidates > kSadsPerBlock || !powerOfTwo(sortSize) || sortSize < candidates ||
        sortSize > kRingSortMax)
        l.refuse(gekNotSupported);
    const GPUOffsetType so = l.offset(sads, kWords), to = l.offset(candidateTable, kWords),
                        xo = l.offset(vectorsX, kWords), yo = l.offset(vectorsY, kWords),
                        bo = l.offset(sumBest, kWords), wo = l.offset(sumWorst, kWords);
    l.exactGroup(sadFilterKernel::UBFcQhH, kRingGroup);
    l.set().UBFcQhH(grid, group(kRingGroup), sads.handle, so, static_cast<int32_t>(best),
                    static_cast<int32_t>(worst), static_cast<int32_t>(candidates),
                    static_cast<int32_t>(sortSize), candidateTable.handle, to, vectorsX.handle, xo,
                    vectorsY.handle, yo, sumBest.handle, bo, sumWorst.handle, wo);
}

void GPUSADFilterOps::VU3Kjzs(GPUBuffer sads, int64_t stage, int64_t sectors, int64_t matches,
                              int64_t sortSize, GPUBuffer candidateTable, GPUBuffer sectorTable,
                              GPUBuffer vectorsX, GPUBuffer vectorsY, GPUBuffer sectorIndices, int64_t width,
                              int64_t height, int64_t blockSize, int64_t groupSize) {
    if (width < 1 || height < 1) return;
    SadLaunch l("GPUSADFilterOps::VU3Kjzs");
    const GPUDim3 grid = l.blockGrid(width, height, blockSize);
    if (stage < 0 || stage > 1 || sectors < 0 || sectors > kSectorsPerStage || matches < 0 ||
        matches >= kVectorsPerBlock || !powerOfTwo(sortSize) || sortSize > kSectorSortMax || groupSize < 1 ||
        groupSize > kSectorSortMax)
        l.refuse(gekNotSupported);
    const GPUOffsetType so = l.offset(sads, kWords), to = l.offset(candidateTable, kWords),
                        co = l.offset(sectorTable, kWords), xo = l.offset(vectorsX, kWords),
                        yo = l.offset(vectorsY, kWords), io = l.offset(sectorIndices, kWords);
    l.exactGroup(sadFilterKernel::VU3Kjzs, groupSize);
    l.set().VU3Kjzs(grid, group(static_cast<uint32_t>(groupSize)), sads.handle, so,
                    static_cast<int32_t>(stage), static_cast<int32_t>(sectors), static_cast<int32_t>(matches),
                    static_cast<int32_t>(sortSize), candidateTable.handle, to, sectorTable.handle, co,
                    vectorsX.handle, xo, vectorsY.handle, yo, sectorIndices.handle, io);
}

// ---- The stage plane ----

void copySADStageRectGPU(const SadGpuStage& stage, GPUBuffer buffer) {
    if (stage.width < 1 || stage.height < 1) return;
    GPUMathOps::copyRect(buffer, 0, 0, stage.width * 4, stage.plane, 0, 0, stage.pitch, stage.width,
                         stage.height);
}

void copySADStageRectDirectGPU(const SadGpuStage& stage, GPUBuffer buffer) {
    if (stage.width < 1 || stage.height < 1) return;
    MathLaunch l("copySADStageRectDirectGPU");
    const int32_t w = l.narrow(stage.width), h = l.narrow(stage.height);
    const int32_t sp = l.narrow(stage.pitch), dp = l.narrow(stage.width * 4);
    if ((sp & 3) != 0 || sp / 4 < w) l.refuse(gekNotSupported);
    const GPUOffsetType so = l.floats(stage.plane), dO = l.floats(buffer);
    const int64_t rows = (int64_t{h} + kCopyGroup - 1) / kCopyGroup;
    if (rows > kMaxGridRows) l.refuse(gekNotSupported);
    const uint64_t* maxima = l.set().uOi6jA();
    if (maxima != nullptr && maxima[mathKernel::KvQHS1b] < kCopyGroup * kCopyGroup) l.refuse(gekNotSupported);
    GPUDim3 grid;
    grid.x = static_cast<uint32_t>((int64_t{w} + kCopyGroup - 1) / kCopyGroup);
    grid.y = static_cast<uint32_t>(rows);
    l.set().KvQHS1b(grid, group(kCopyGroup, kCopyGroup), stage.plane.handle, so, sp, buffer.handle, dO, dp, w,
                    h);
}

void runSADStageA2iXKroGPU(const SadGpuStage& stage, int64_t margin) {
    GPUMotionOps::a2iXKro(stage.plane, stage.width, stage.height, stage.pitch, margin);
}

void runSADStageVa81jzfGPU(const SadGpuStage& stage, int64_t margin) {
    GPUMotionOps::Va81jzf(stage.plane, stage.width, stage.height, stage.pitch, margin);
}
