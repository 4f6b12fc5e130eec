// The block motion search on the device of the calling thread's GPU slot: the fine pyramid levels of one
// neighbour, searched for all blocks of a level at once with the steps and rules of the CPU search, so
// that level 0's vectors, errors and positions come out as the CPU search would give them.
//
// Device memory per neighbour (one frame of the slot's stack): the neighbour's level planes, one 32-bit
// buffer holding the motion field of the device levels and the per-level work arrays (sized for level
// 0 and reused by every level), the marks, and the packed prediction upload and result download.
#include <algorithm>
#include <cstring>

#include "core/GPUMemoryStack.h"
#include "core/MemoryStack.h"
#include "engine/TemporalFilterContext.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUMathOps.h"
#include "gpu/GPUMotionOps.h"
#include "gpu/stages/BandImagesGpu.h"

namespace {

constexpr uint32_t kMotionHostScratchTag = 0x4E21C7B3;
constexpr int64_t kWordBytes = 4;
// Sub-arrays of the 32-bit buffer start on 256-byte boundaries.
constexpr int64_t kArrayAlignment = 64;

int64_t alignedWords(int64_t n) {
    return (n + kArrayAlignment - 1) / kArrayAlignment * kArrayAlignment;
}

GPUBuffer wordsAt(GPUBuffer base, int64_t word) {
    return GPUBuffer{base.handle, base.byteOffset() / kWordBytes + word, 2};
}

// A device plane with the host plane's layout: the buffer of the plane's total size, viewed from its
// first pixel, which lies as far into the buffer as on the host.
int64_t planeBufferBytes(const PlaneView& plane) {
    return plane.totalSize + kGPUKernelSlackBytes;
}
GPUBuffer firstPixel(GPUBuffer buffer, const PlaneView& plane) {
    return GPUBuffer{buffer.handle, buffer.offset + (plane.first - plane.data), 0};
}

// Level l of the device levels in the motion field: its first block's element and its block count.
struct FieldLevels {
    int64_t offset[kMotionLevels];
    int64_t total; // elements of one per-block field array

    FieldLevels(const FieldMotionState& state, int64_t gpuTop) : offset{}, total(0) {
        for (int64_t l = 0; l <= gpuTop; ++l) {
            offset[l] = total;
            total += roundUpTo4(state.blocksWide[l] * state.blocksHigh[l]);
        }
    }
};

// The 32-bit arrays of the search, carved out of one device buffer.
struct SearchArrays {
    // Motion field of every device level.
    GPUBuffer blockDX, blockDY, blockSAD, blockDXTest, blockDYTest;
    // Per level, at the level's first block: block positions and their copies for the 32 x 32 windows;
    // the inherited-vector path (start, then its best in place) and the SAD at the inherited position;
    // the predictor path (start, then its best in place) and the SAD at its start; the four predictor
    // SADs and the eight step SADs of every block.
    GPUBuffer dstX, dstY, windowX, windowY;
    GPUBuffer pathX, pathY, pathSAD, inheritedSAD;
    GPUBuffer testX, testY, testSAD, testStartSAD;
    GPUBuffer predictorSAD, stepSAD;

    int64_t words; // of the buffer the arrays are carved from

    // The words the arrays take, carved from nowhere.
    static int64_t wordsFor(int64_t fieldTotal, int64_t levelZero) {
        return SearchArrays(GPUBuffer{0, 0, 2}, fieldTotal, levelZero).words;
    }

    SearchArrays(GPUBuffer base, int64_t fieldTotal, int64_t levelZero) {
        int64_t at = 0;
        auto take = [&](int64_t n) {
            const GPUBuffer view = wordsAt(base, at);
            at += alignedWords(n);
            return view;
        };
        blockDX = take(fieldTotal);
        blockDY = take(fieldTotal);
        blockSAD = take(fieldTotal);
        blockDXTest = take(4 * fieldTotal);
        blockDYTest = take(4 * fieldTotal);
        for (GPUBuffer* b : {&dstX, &dstY, &windowX, &windowY, &pathX, &pathY, &pathSAD, &inheritedSAD,
                             &testX, &testY, &testSAD, &testStartSAD})
            *b = take(levelZero);
        predictorSAD = take(4 * levelZero);
        stepSAD = take(8 * levelZero);
        words = at;
    }
};

// One level of the neighbour's and the current frame's planes.
struct LevelPlanes {
    GPUBuffer neighbour, current;
    int64_t width, height, stride;
};

// The two steps (2, then 1) of a 16 x 16 search around each marked block's start, in place.
void stepSearch(const LevelPlanes& p, GPUBuffer marks, int64_t n, GPUBuffer dstX, GPUBuffer dstY, GPUBuffer x,
                GPUBuffer y, GPUBuffer sad, GPUBuffer stepSAD) {
    for (const int64_t step : {2, 1}) {
        GPUMotionOps::UFvz18a(marks, p.neighbour, p.current, p.width, p.stride, p.height, step, n, dstX, dstY,
                              x, y, stepSAD);
        GPUMotionOps::qna814f(marks, step, n, sad, x, y, stepSAD, sad, x, y);
    }
}

// One level: every block's search from the predictions in the motion field, its result back into it.
void searchLevel(GPUApi* api, const SearchArrays& a, GPUBuffer marks, const LevelPlanes& p,
                 int64_t levelOffset, int64_t wide, int64_t high) {
    const int64_t n = wide * high;
    const uint64_t bytes = static_cast<uint64_t>(n * kWordBytes);
    GPUMotionOps::Va81jzf(p.neighbour, p.width, p.height, p.stride, kMotionBorder);

    // Around the inherited vector: its SAD (kept for the decision) and the two steps.
    GPUMotionOps::Vz10ak4(p.width, p.height, a.blockDX, a.blockDY, levelOffset, wide, high, marks, a.dstX,
                          a.dstY, a.pathX, a.pathY);
    memcpyDtoDBuffer(api, a.dstX, a.windowX, bytes);
    memcpyDtoDBuffer(api, a.dstY, a.windowY, bytes);
    GPUMotionOps::V8xda14(marks, p.neighbour, p.current, p.width, p.stride, p.height, n, a.dstX, a.dstY,
                          a.pathX, a.pathY, a.pathSAD);
    memcpyDtoDBuffer(api, a.pathSAD, a.inheritedSAD, bytes);
    stepSearch(p, marks, n, a.dstX, a.dstY, a.pathX, a.pathY, a.pathSAD, a.stepSAD);

    // The best of the four predictors (blocks without one drop out) and the two steps around it.
    GPUMotionOps::amv91A9(p.neighbour, p.current, p.width, p.stride, p.height, a.blockDX, a.blockDY,
                          a.blockDXTest, a.blockDYTest, levelOffset, n, a.dstX, a.dstY, a.predictorSAD);
    GPUMotionOps::Bka89vq(p.width, p.height, a.blockDXTest, a.blockDYTest, levelOffset, n, a.dstX, a.dstY,
                          a.predictorSAD, marks, a.testSAD, a.testX, a.testY);
    memcpyDtoDBuffer(api, a.testSAD, a.testStartSAD, bytes);
    stepSearch(p, marks, n, a.dstX, a.dstY, a.testX, a.testY, a.testSAD, a.stepSAD);

    // The decision; the doubtful blocks go back to the inherited vector for one step with 32 x 32
    // windows. The predictor path's arrays are free by then and hold the windows' starts and SADs.
    GPUMotionOps::Zasm1iv(p.width, p.height, n, a.testSAD, a.testX, a.testY, a.testStartSAD, a.inheritedSAD,
                          marks, a.pathSAD, a.pathX, a.pathY);
    GPUMotionOps::G2ja9fa(marks, p.width, p.height, a.blockDX, a.blockDY, levelOffset, wide, high, a.windowX,
                          a.windowY, a.testX, a.testY);
    GPUMotionOps::H58anx5(marks, p.neighbour, p.current, p.width, p.stride, p.height, n, a.windowX, a.windowY,
                          a.testX, a.testY, a.testStartSAD);
    GPUMotionOps::e831kzm(marks, p.neighbour, p.current, p.width, p.stride, p.height, n, a.windowX, a.windowY,
                          a.testX, a.testY, a.stepSAD);
    GPUMotionOps::qna814f(marks, 1, n, a.testStartSAD, a.testX, a.testY, a.stepSAD, a.pathSAD, a.pathX,
                          a.pathY);

    GPUMotionOps::V4ka891(marks, a.windowX, a.windowY, a.pathSAD, a.pathX, a.pathY, a.blockSAD, a.blockDX,
                          a.blockDY, levelOffset, n);
}

// Level gpuTop's predictions as the CPU's search of the coarser levels left them: predicted dx of every
// block, then predicted dy, then the four candidate dx of each block, then the four candidate dy.
void packPredictions(const MotionBlock* blocks, int64_t count, int32_t* packed) {
    for (int64_t b = 0; b < count; ++b) {
        packed[b] = blocks[b].dx;
        packed[count + b] = blocks[b].dy;
        std::memcpy(packed + 2 * count + 4 * b, blocks[b].candidateDx, sizeof blocks[b].candidateDx);
        std::memcpy(packed + 6 * count + 4 * b, blocks[b].candidateDy, sizeof blocks[b].candidateDy);
    }
}

// Level 0's results: the errors of all blocks, then dx, dy, x and y.
void unpackResults(const int32_t* packed, int64_t count, MotionBlock* blocks) {
    for (int64_t b = 0; b < count; ++b) {
        blocks[b].error = static_cast<uint32_t>(packed[b]);
        blocks[b].dx = packed[count + b];
        blocks[b].dy = packed[2 * count + b];
        blocks[b].x = packed[3 * count + b];
        blocks[b].y = packed[4 * count + b];
    }
}

} // namespace

void TemporalFilterContext::uploadCurrentLevelsGpu(int64_t slot, int64_t gpuTop, GPUStackScope& scope,
                                                   GPUBuffer* levels) {
    const FieldMotionState& state = *current;
    int64_t sizes[kMotionLevels] = {};
    for (int64_t l = 0; l <= gpuTop; ++l) {
        sizes[l] = planeBufferBytes(state.levelPlane(slot, l));
        levels[l] = GPUBuffer{0, 0, 0};
    }
    scope.pushArray(gpuTop + 1, sizes, levels);
    GPUApi* api = stageGpuApi();
    for (int64_t l = 0; l <= gpuTop; ++l) {
        const PlaneView& plane = state.levelPlane(slot, l);
        levels[l] = firstPixel(levels[l], plane);
        memcpyHtoDBuffer(api, plane.first, levels[l], static_cast<uint64_t>(plane.stride * plane.height));
    }
}

int32_t TemporalFilterContext::searchLevelsGpu(int64_t neighbourSlot, int64_t currentSlot,
                                               MotionBlock* const* levelBlocks,
                                               const GPUBuffer* currentLevels, int64_t gpuTop,
                                               GrowingMemoryStack* stack, GPUMemoryStack& slotStack) {
    (void)currentSlot; // the current frame's levels are on the device already
    const FieldMotionState& state = *current;
    const int64_t levelZero = state.blocksWide[0] * state.blocksHigh[0];
    const int64_t top = state.blocksWide[gpuTop] * state.blocksHigh[gpuTop];
    const bool predicted = gpuTop < std::min(state.levelCount, kMotionLevels) - 1;
    const FieldLevels field(state, gpuTop);

    MemoryStackScope hostScope(stack);
    int32_t* hostPacked = nullptr;
    hostScope.push(kMotionHostScratchTag, {{&hostPacked, std::max(10 * top, 5 * levelZero) *
                                                             static_cast<int64_t>(sizeof(int32_t))}});

    GPUStackScope deviceScope(&slotStack);
    try {
        // The neighbour's levels, then the 32-bit arrays, the marks, the prediction upload (none when
        // the predictions start at zero) and the results.
        constexpr int64_t kFixed = 4;
        int64_t sizes[kMotionLevels + kFixed];
        GPUBuffer buffers[kMotionLevels + kFixed];
        for (int64_t l = 0; l <= gpuTop; ++l) {
            sizes[l] = planeBufferBytes(state.levelPlane(neighbourSlot, l));
            buffers[l] = GPUBuffer{0, 0, 0};
        }
        GPUBuffer* fixed = buffers + gpuTop + 1;
        int64_t* fixedSizes = sizes + gpuTop + 1;
        fixedSizes[0] = SearchArrays::wordsFor(field.total, levelZero) * kWordBytes;
        fixedSizes[1] = levelZero;
        fixedSizes[2] = predicted ? 10 * top * kWordBytes : 0;
        fixedSizes[3] = 5 * levelZero * kWordBytes;
        for (int64_t k = 0; k < kFixed; ++k) fixed[k] = GPUBuffer{0, 0, k == 1 ? 0 : 2};
        deviceScope.pushArray(gpuTop + 1 + kFixed, sizes, buffers);
        const SearchArrays arrays(fixed[0], field.total, levelZero);
        const GPUBuffer marks = fixed[1];
        const GPUBuffer upload = fixed[2];
        const GPUBuffer results = fixed[3];

        GPUApi* api = stageGpuApi();
        LevelPlanes planes[kMotionLevels];
        for (int64_t l = 0; l <= gpuTop; ++l) {
            const PlaneView& plane = state.levelPlane(neighbourSlot, l);
            planes[l] = {firstPixel(buffers[l], plane), currentLevels[l], plane.width, plane.height,
                         plane.stride};
            memcpyHtoDBuffer(api, plane.first, planes[l].neighbour,
                             static_cast<uint64_t>(plane.stride * plane.height));
        }

        // Level gpuTop starts from the CPU's predictions, or from zero when no level lies above it.
        const int64_t topOffset = field.offset[gpuTop];
        if (predicted) {
            packPredictions(levelBlocks[gpuTop], top, hostPacked);
            memcpyHtoDBuffer(api, hostPacked, upload, static_cast<uint64_t>(10 * top * kWordBytes));
            GPUMotionOps::gCar39n(upload, arrays.blockDX, arrays.blockDY, arrays.blockDXTest,
                                  arrays.blockDYTest, topOffset, top);
        } else {
            GPUMathOps::Aj8kV1c(wordsAt(arrays.blockDX, topOffset), top * kWordBytes);
            GPUMathOps::Aj8kV1c(wordsAt(arrays.blockDY, topOffset), top * kWordBytes);
            GPUMathOps::Aj8kV1c(wordsAt(arrays.blockDXTest, 4 * topOffset), 4 * top * kWordBytes);
            GPUMathOps::Aj8kV1c(wordsAt(arrays.blockDYTest, 4 * topOffset), 4 * top * kWordBytes);
        }

        for (int64_t l = gpuTop; l >= 0; --l) {
            searchLevel(api, arrays, marks, planes[l], field.offset[l], state.blocksWide[l],
                        state.blocksHigh[l]);
            if (l > 0)
                GPUMotionOps::Zl19Fvk(arrays.blockDX, arrays.blockDY, arrays.blockDXTest, arrays.blockDYTest,
                                      field.offset[l], state.blocksWide[l], state.blocksHigh[l],
                                      field.offset[l - 1], state.blocksWide[l - 1], state.blocksHigh[l - 1]);
        }

        GPUMotionOps::CM6uV9w(arrays.blockSAD, arrays.blockDX, arrays.blockDY, arrays.dstX, arrays.dstY,
                              results, levelZero);
        memcpyDtoHBuffer(api, results, hostPacked, static_cast<uint64_t>(5 * levelZero * kWordBytes));
        unpackResults(hostPacked, levelZero, levelBlocks[0]);
    } catch (const GPUError&) {
        // Reported where it happened; the caller searches these levels again on the CPU.
        gpuFailed.store(1);
        return 0;
    }
    return 1;
}
