// The small rules of the motion driver, kept apart from the threads so that they can be checked alone.
#pragma once

#include <cstdint>

#include "engine/TemporalFilterContext.h"

// Distance of work item m from the current frame: +1, -1, +2, -2, ... for m = 0, 1, 2, 3, ...
int64_t motionNeighbourOffset(int64_t item);

// The work item of the frame next to item m on the side of the current frame, or -1 when that frame
// is the current one (items 0 and 1).
int64_t repeatNeighbourItem(int64_t item);

// Workers of one run: one per neighbour, at most the CPU thread count (taken as at least 1); with free
// GPU slots given ("use GPU only"), at most their number instead, whatever the CPU thread count.
int64_t motionWorkerCount(int64_t neighbourCount, int64_t cpuThreads, uint64_t freeGpuSlots);

// Sets the reliable flag of each block: its error was evaluated, lies below the integer mean of the
// evaluated errors, and that mean is below 8 times it. Returns the mean (0 when no error was evaluated).
uint32_t markReliableBlocks(MotionBlock* blocks, int64_t count);

// The mean vector of the reliable blocks, truncated towards zero; 0, 0 when none is reliable.
void meanReliableVector(const MotionBlock* blocks, int64_t count, int64_t* meanX, int64_t* meanY);

// The gain kept for a plane: the measured gain where dividing by it brings the neighbour's block means
// clearly closer to the current frame's, fading to 1 where it does not.
float adjustedGain(float gain, float meanDiff, float meanDiffGained);
