// The machine's processors, detected once at start-up: core and logical counts, processor groups,
// the default number of worker threads and the instruction sets that select the vector paths.
#pragma once

#include <atomic>
#include <cstdint>

#include "plat/Threading.h"
#include "plat/Topology.h"

struct ProcessorTopology {
    static constexpr int kMaxGroups = 16;

    int64_t coreCount = 1;
    int64_t logicalProcessorCount = 1;
    int64_t extraLogicalCount = 0; // simultaneous-multithreading surplus
    int64_t groupCount = 1;
    int64_t groupProcessors[kMaxGroups] = {1};
    uint64_t groupMask[kMaxGroups] = {1};
    uint16_t homeGroup = 0; // group of the thread that ran the detection
    plat::SetGroupAffinityFn setGroupAffinity = nullptr;
    int64_t defaultThreadCount = 1;
    bool hasSSE2 = false;
    bool hasSSE41 = false;
    bool hasAVX2 = false;
};

// The detection itself, from a report of the system: a pure function.
ProcessorTopology computeProcessorTopology(const plat::ProcessorReport& report, bool hasSSE2, bool hasSSE41);

// Runs the detection on this machine and publishes the result; resets both worker counts to the default.
void DetectProcessorTopology();
// The published result (the defaults of one core until the detection has run).
const ProcessorTopology& processorTopology();

// The worker counts in use: filtering jobs and analysis jobs. The options overwrite them when applied.
extern std::atomic<int64_t> filterThreadCount;
extern std::atomic<int64_t> analysisThreadCount;

// The vector paths, from none to the widest. Every level gives the same bits: the wider ones run the same
// single-precision operations in the same order on more lanes (no fused multiply-add).
enum class VectorLevel : int { Plain = 0, SSE2 = 1, AVX2 = 2 };

namespace vector_level_detail {
// The level in use, or -1 until first asked; asked in every row call, so kept to one load.
extern std::atomic<int> active;
int settle();
} // namespace vector_level_detail

// The widest level this processor has.
VectorLevel hardwareVectorLevel();
// The level in use: the processor's, capped process-wide by setVectorLevelCap.
inline VectorLevel vectorLevel() {
    const int level = vector_level_detail::active.load(std::memory_order_relaxed);
    return static_cast<VectorLevel>(level >= 0 ? level : vector_level_detail::settle());
}
// Caps the level (Plain forces the plain paths), so that the paths can be compared and measured.
void setVectorLevelCap(VectorLevel cap);

// Vector paths run when the processor has SSE2 and the plain paths are not forced.
inline bool useSSE2() { return vectorLevel() >= VectorLevel::SSE2; }
bool useSSE41();
// The 256-bit paths: the processor has AVX2 and the cap allows it.
inline bool useAVX2() { return vectorLevel() >= VectorLevel::AVX2; }
// Forces the plain (non-vector) paths process-wide (true), or lifts any cap (false).
void setForcePlainPaths(bool force);
bool plainPathsForced();

// Raising and restoring the process priority for speed measurements; calls nest.
void RaiseProcessPriority();
void RestoreProcessPriority();
