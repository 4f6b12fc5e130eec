// The decisions of the host frame pipeline that stand on their own: the self-tuning of a stage's work
// split, the frame-number test of a continuing sequence and the scene-cut test.
#pragma once

#include <cstdint>

#include "engine/FilterEngine.h"

// The tile layouts' split parameter for each work-split choice.
inline constexpr int64_t kWorkSplitCandidates[5] = {1, 2, 3, 4, 6};
inline constexpr int64_t kWorkSplitCandidateCount = 5;
// Frames of one tuning cycle.
inline constexpr int64_t kWorkSplitCycle = 100;

// The work-split choice of one stage for this frame. slots: the GPU slots configured; workers: the
// threads that run the stage; freeSlots: the slots no other user holds. Without GPUs, or while another
// user holds a slot, the choice is 0. Otherwise a cycle of 100 frames times the first candidate with at
// least one tile per slot (plus one for the CPU workers beside them) on three frames, each further
// candidate on one, and uses the fastest for the rest. True when the choice differs from the previous
// frame's, i.e. the stage's layout must be set up again.
bool chooseWorkSplit(StageTuning& tuning, int64_t slots, int64_t workers, int64_t freeSlots,
                     bool geometryChanged);

// True when frame number frameTime follows lastFrameTime closely enough (within 4, not equal) to belong
// to the same run of frames. Exact for every pair of 64-bit numbers.
bool frameNumberContinues(int64_t lastFrameTime, int64_t frameTime);

// A cut just before the current frame: the previous frame (work index 1) matches much worse than the
// next one (work index 0). scores: at least two neighbour scores of chooseNeighbours.
bool isSceneCut(const float* scores);
