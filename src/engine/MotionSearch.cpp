#include "engine/MotionSearch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ProcessorTopology.h"
#include "kernels/BlockPrimitives.h"

namespace {

// The order of the offsets is the tie-break order of every step search.
constexpr int kStepOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// One level of the neighbour and of the current frame: same geometry, common stride.
struct LevelPair {
    const uint8_t* neighbour;
    const uint8_t* current;
    int64_t stride;
    int64_t width;
    int64_t height;

    // A 16 x 16 block may hang 8 pixels over any edge: the mirrored border holds it.
    bool valid16(int64_t px, int64_t py) const {
        return px >= -8 && px <= width - 8 && py >= -8 && py <= height - 8;
    }
    // So far inside that a whole two-step search (at most 3 pixels) stays valid.
    bool inside3(int64_t px, int64_t py) const {
        return px >= -5 && px + 3 <= width - 8 && py >= -5 && py + 3 <= height - 8;
    }
    bool valid32(int64_t px, int64_t py) const {
        return px >= -8 && px <= width - 24 && py >= -8 && py <= height - 24;
    }
    const uint8_t* neighbourAt(int64_t px, int64_t py) const { return neighbour + py * stride + px; }
    uint32_t sad16(const uint8_t* reference, int64_t px, int64_t py) const {
        return blockSad16x16(reference, neighbourAt(px, py), stride);
    }
};

// Two steps of size 2 and 1 around (bx, by), whose SAD is best; each moves to the first offset with
// the strictly smallest SAD. Bounded: offsets at invalid positions are not evaluated.
template <bool Bounded>
void stepSearch(const LevelPair& level, const uint8_t* reference, int64_t& bx, int64_t& by, uint32_t& best) {
    for (int64_t step = 2; step >= 1; --step) {
        const int64_t cx = bx;
        const int64_t cy = by;
        for (const auto& offset : kStepOffsets) {
            const int64_t px = cx + offset[0] * step;
            const int64_t py = cy + offset[1] * step;
            if (Bounded && !level.valid16(px, py)) continue;
            const uint32_t sad = level.sad16(reference, px, py);
            if (sad < best) {
                best = sad;
                bx = px;
                by = py;
            }
        }
    }
}

void refine(const LevelPair& level, const uint8_t* reference, int64_t& bx, int64_t& by, uint32_t& best) {
    if (level.inside3(bx, by))
        stepSearch<false>(level, reference, bx, by, best);
    else
        stepSearch<true>(level, reference, bx, by, best);
}

// The doubtful case: one step of size 1 with 32 x 32 windows around the prediction.
void checkWindow(const LevelPair& level, MotionBlock& block) {
    if (level.width < 32 || level.height < 32) return;
    const int64_t ox = std::clamp<int64_t>(block.x - 8, 0, level.width - 32);
    const int64_t oy = std::clamp<int64_t>(block.y - 8, 0, level.height - 32);
    const int64_t qx = ox + block.dx;
    const int64_t qy = oy + block.dy;
    const bool allValid = level.valid32(qx - 1, qy - 1) && level.valid32(qx + 1, qy + 1);
    if (!allValid && !level.valid32(qx, qy)) return;

    const uint8_t* reference = level.current + oy * level.stride + ox;
    // With every window valid the nine SADs come in one pass over the neighbourhood.
    uint64_t around[9];
    if (allValid) blockSads32x32Around(reference, level.neighbourAt(qx, qy), level.stride, around);
    int64_t bx = qx;
    int64_t by = qy;
    uint64_t best = allValid ? around[4] : blockSad32x32(reference, level.neighbourAt(qx, qy), level.stride);
    for (const auto& offset : kStepOffsets) {
        const int64_t px = qx + offset[0];
        const int64_t py = qy + offset[1];
        if (!allValid && !level.valid32(px, py)) continue;
        const uint64_t sad = allValid ? around[3 * (offset[1] + 1) + offset[0] + 1]
                                      : blockSad32x32(reference, level.neighbourAt(px, py), level.stride);
        if (sad < best) {
            best = sad;
            bx = px;
            by = py;
        }
    }
    block.dx = static_cast<int32_t>(bx - ox);
    block.dy = static_cast<int32_t>(by - oy);
    block.error = static_cast<uint32_t>(best >> 2);
}

void searchBlock(const LevelPair& level, MotionBlock& block) {
    block.error = kNoMatchError;
    const int64_t x = block.x;
    const int64_t y = block.y;
    // A reference block outside the mirrored border (a level narrower or lower than 8) cannot be read.
    if (!level.valid16(x, y)) return;
    const uint8_t* reference = level.current + y * level.stride + x;

    // Predicted search; an invalid prediction counts as the largest error.
    const int64_t px = x + block.dx;
    const int64_t py = y + block.dy;
    uint32_t u = kNoMatchError;
    uint32_t v = kNoMatchError;
    int64_t bx = px;
    int64_t by = py;
    if (level.valid16(px, py)) {
        u = level.sad16(reference, px, py);
        v = u;
        refine(level, reference, bx, by, v);
        prefetchBlockRows(level.neighbourAt(px, py) + 64, level.stride);
    }
    prefetchBlockRows(reference + 64, level.stride);

    // Candidates from the coarser level; those close to the prediction were covered by the steps.
    int chosen = -1;
    uint32_t j = kNoMatchError;
    for (int k = 0; k < 4; ++k) {
        const int64_t cdx = block.candidateDx[k];
        const int64_t cdy = block.candidateDy[k];
        if (std::abs(cdx - block.dx) <= 3 && std::abs(cdy - block.dy) <= 3) continue;
        if (!level.valid16(x + cdx, y + cdy)) continue;
        const uint32_t sad = level.sad16(reference, x + cdx, y + cdy);
        if (sad < j) {
            j = sad;
            chosen = k;
        }
    }
    if (chosen >= 0) {
        int64_t cx = x + block.candidateDx[chosen];
        int64_t cy = y + block.candidateDy[chosen];
        uint32_t i = j;
        refine(level, reference, cx, cy, i);
        if (static_cast<double>(i) < 1.15 * static_cast<double>(j) && i < v) {
            v = i;
            bx = cx;
            by = cy;
        }
    }

    if (v == kNoMatchError) return; // nothing evaluated: the prediction stays
    if (static_cast<float>(u) >= 1.15f * static_cast<float>(v)) {
        block.dx = static_cast<int32_t>(bx - x);
        block.dy = static_cast<int32_t>(by - y);
        block.error = v;
        return;
    }
    // No clearly better vector: keep the prediction and let a larger window decide its last pixel.
    block.error = u;
    checkWindow(level, block);
}

} // namespace

int64_t motionSearchThreadCount(int64_t cpuThreads, int64_t activeWorkers) {
    if (cpuThreads <= 1) return 0;
    return cpuThreads / std::max<int64_t>(activeWorkers, 1) + 1;
}

void placeLevelBlocks(MotionBlock* blocks, int64_t blocksWide, int64_t blocksHigh, int64_t width,
                      int64_t height) {
    for (int64_t i = 0; i < blocksHigh; ++i) {
        for (int64_t j = 0; j < blocksWide; ++j) {
            MotionBlock& block = blocks[i * blocksWide + j];
            block.x = static_cast<int32_t>(std::min(16 * j, width - 16));
            block.y = static_cast<int32_t>(std::min(16 * i, height - 16));
        }
    }
}

void propagateLevelVectors(const MotionBlock* coarse, int64_t coarseWide, int64_t coarseHigh,
                           MotionBlock* fine, int64_t fineWide, int64_t fineHigh) {
    if (coarseWide <= 0 || coarseHigh <= 0) return;
    const int64_t hc = coarseHigh - 1;
    const int64_t wc = coarseWide - 1;
    auto pair = [](int64_t k, int64_t last, int64_t& a, int64_t& b) {
        a = std::min(k / 2, last);
        b = (k & 1) ? std::min(a + 1, last) : std::max<int64_t>(a - 1, 0);
    };
    for (int64_t i = 0; i < fineHigh; ++i) {
        int64_t rowA, rowB;
        pair(i, hc, rowA, rowB);
        for (int64_t j = 0; j < fineWide; ++j) {
            int64_t colA, colB;
            pair(j, wc, colA, colB);
            const MotionBlock* source[4] = {
                &coarse[rowA * coarseWide + colA], &coarse[rowA * coarseWide + colB],
                &coarse[rowB * coarseWide + colA], &coarse[rowB * coarseWide + colB]};
            MotionBlock& block = fine[i * fineWide + j];
            for (int k = 0; k < 4; ++k) {
                block.candidateDx[k] = 2 * source[k]->dx;
                block.candidateDy[k] = 2 * source[k]->dy;
            }
            // Bilinear 9/16, 3/16, 3/16, 1/16 of the doubled vectors, truncated towards zero.
            const int64_t sumX =
                18LL * source[0]->dx + 6LL * source[1]->dx + 6LL * source[2]->dx + 2LL * source[3]->dx;
            const int64_t sumY =
                18LL * source[0]->dy + 6LL * source[1]->dy + 6LL * source[2]->dy + 2LL * source[3]->dy;
            block.dx = static_cast<int32_t>(sumX / 16);
            block.dy = static_cast<int32_t>(sumY / 16);
        }
    }
}

void TemporalFilterContext::resetCoarsestVectors(MotionBlock* const* levelBlocks) const {
    if (current == nullptr || levelBlocks == nullptr || current->levelCount <= 0) return;
    const int64_t coarsest = std::min(current->levelCount, kMotionLevels) - 1;
    MotionBlock* blocks = levelBlocks[coarsest];
    if (blocks == nullptr) return;
    const int64_t count = current->blocksWide[coarsest] * current->blocksHigh[coarsest];
    for (int64_t b = 0; b < count; ++b) {
        blocks[b].dx = 0;
        blocks[b].dy = 0;
        for (int k = 0; k < 4; ++k) {
            blocks[b].candidateDx[k] = 0;
            blocks[b].candidateDy[k] = 0;
        }
    }
}

void TemporalFilterContext::searchLevelsCpu(int64_t neighbourSlot, int64_t currentSlot,
                                            MotionBlock* const* levelBlocks, int64_t firstLevel,
                                            int64_t lastLevel, GrowingMemoryStack* /*stack*/) {
    FieldMotionState* state = current;
    if (state == nullptr || levelBlocks == nullptr) return;
    const int64_t slots = std::min(state->slotCount, kMotionSlots);
    if (neighbourSlot < 0 || neighbourSlot >= slots || currentSlot < 0 || currentSlot >= slots) return;
    firstLevel = std::min(firstLevel, std::min(state->levelCount, kMotionLevels) - 1);
    lastLevel = std::max<int64_t>(lastLevel, 0);

    for (int64_t l = firstLevel; l >= lastLevel; --l) {
        MotionBlock* blocks = levelBlocks[l];
        if (blocks == nullptr) return;
        const PlaneView& neighbourLevel = state->levelPlane(neighbourSlot, l);
        const PlaneView& currentLevel = state->levelPlane(currentSlot, l);
        const int64_t blockCount = state->blocksWide[l] * state->blocksHigh[l];
        placeLevelBlocks(blocks, state->blocksWide[l], state->blocksHigh[l], currentLevel.width,
                         currentLevel.height);

        // Extra threads share the level's blocks with this worker; no more of them than blocks to claim.
        const int64_t threads =
            motionSearchThreadCount(std::max<int64_t>(filterThreadCount.load(), 1), activeWorkers.load());
        const int64_t extra = threads > 1 ? std::min(threads - 1, blockCount - 1) : 0;
        std::atomic<int64_t> counter{0};
        std::vector<vF16s2*> started;
        try {
            started.reserve(static_cast<size_t>(std::max<int64_t>(extra, 0)));
            for (int64_t t = 0; t < extra; ++t) {
                auto* thread = new vF16s2(1, this, -1);
                thread->neighbourLevel = &neighbourLevel;
                thread->currentLevel = &currentLevel;
                thread->blockCount = blockCount;
                thread->blockCounter = &counter;
                thread->blocks = blocks;
                started.push_back(thread);
                thread->start();
            }
        } catch (...) {
            // Fewer helpers only: this worker's own search below claims whatever they leave.
        }
        searchBlocksCpu(this, neighbourLevel, currentLevel, blockCount, &counter, blocks);
        for (vF16s2* thread : started) {
            thread->wait();
            thread->deleteThread(1);
        }

        if (l > 0 && levelBlocks[l - 1] != nullptr)
            propagateLevelVectors(blocks, state->blocksWide[l], state->blocksHigh[l], levelBlocks[l - 1],
                                  state->blocksWide[l - 1], state->blocksHigh[l - 1]);
    }
}

int64_t searchBlocksCpu(TemporalFilterContext* /*context*/, const PlaneView& neighbour,
                        const PlaneView& current, int64_t blockCount, std::atomic<int64_t>* counter,
                        MotionBlock* blocks) {
    if (counter == nullptr || blocks == nullptr) return 0;
    // Both planes must share one layout with the 8-pixel border every level plane has; otherwise no
    // block can be compared and each keeps its prediction with no error.
    const bool comparable = neighbour.first != nullptr && current.first != nullptr &&
                            neighbour.width == current.width && neighbour.height == current.height &&
                            neighbour.stride == current.stride && neighbour.elementSize == 1 &&
                            current.elementSize == 1 && neighbour.border >= 8 && current.border >= 8;
    const LevelPair level{neighbour.first, current.first, current.stride, current.width, current.height};
    // Blocks are claimed a row's worth at a time: one claim per block had the searching threads queue
    // for the counter's cache line.
    constexpr int64_t kClaim = 16;
    for (;;) {
        const int64_t first = counter->fetch_add(kClaim);
        if (first >= blockCount) return first;
        const int64_t end = std::min(first + kClaim, blockCount);
        for (int64_t index = first; index < end; ++index) {
            if (comparable)
                searchBlock(level, blocks[index]);
            else
                blocks[index].error = kNoMatchError;
        }
    }
}

void prefetchBlockRows(const uint8_t* p, int64_t stride) {
    for (int64_t row = 0; row < 16; ++row) __builtin_prefetch(p + row * stride);
}
