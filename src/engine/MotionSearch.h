// Helpers of the CPU block motion search that the tests reach directly.
#pragma once

#include <cstdint>

#include "engine/TemporalFilterContext.h"

// Threads that search one pyramid level of one neighbour, the worker included: 0 when the options give
// one CPU thread or fewer, else the CPU threads shared out among the active workers, plus one. Values
// of 1 or less mean the worker searches alone.
int64_t motionSearchThreadCount(int64_t cpuThreads, int64_t activeWorkers);

// Lays out level l's blocks: block (i, j) at (min(16 j, W - 16), min(16 i, H - 16)).
void placeLevelBlocks(MotionBlock* blocks, int64_t blocksWide, int64_t blocksHigh, int64_t width,
                      int64_t height);

// Hands the vectors of a searched level (coarseWide x coarseHigh blocks) to the next finer level
// (fineWide x fineHigh): four doubled neighbouring vectors as candidates and their bilinear blend as the
// prediction.
void propagateLevelVectors(const MotionBlock* coarse, int64_t coarseWide, int64_t coarseHigh,
                           MotionBlock* fine, int64_t fineWide, int64_t fineHigh);
