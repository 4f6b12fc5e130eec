/*
 * Builds the processor topology from a platform report: counts cores and logical processors, fills
 * per-group processor counts and masks, clamps the counts to 1..128 and derives a default thread
 * count. DetectProcessorTopology stores the result in the function-local static that
 * processorTopology() and the vector-level functions read, then sets both thread counts to the
 * default. The active vector level is the lower of the hardware level and a cap, recomputed by
 * settle after detection and after every cap change. Priority raises nest by a counter: the first
 * raise saves and raises the class, the last restore puts it back.
 */
#include "core/ProcessorTopology.h"

#include <algorithm>
#include <bit>

#include "plat/Priority.h"

namespace {

ProcessorTopology& published() {
    // Until detection, only the vector flags are set and the rest is a default ProcessorTopology.
    static ProcessorTopology topology = [] {
        ProcessorTopology t;
        t.hasSSE2 = plat::cpuHasSSE2();
        t.hasSSE41 = plat::cpuHasSSE41();
        t.hasAVX2 = plat::cpuHasAVX2();
        return t;
    }();
    return topology;
}

// The cap starts at AVX2, so with no setVectorLevelCap call the active level equals the hardware
// level.
std::atomic<int> gLevelCap{static_cast<int>(VectorLevel::AVX2)};

std::atomic<int64_t> gPriorityNesting{0};
plat::PriorityClass gSavedPriorityClass = plat::PriorityClass::Normal;

} // namespace

std::atomic<int64_t> filterThreadCount{1};
std::atomic<int64_t> analysisThreadCount{1};

ProcessorTopology computeProcessorTopology(const plat::ProcessorReport& report, bool hasSSE2, bool hasSSE41) {
    ProcessorTopology t;
    t.coreCount = 0;
    t.logicalProcessorCount = 0;
    t.groupCount = 0;
    std::fill(std::begin(t.groupProcessors), std::end(t.groupProcessors), 0);
    std::fill(std::begin(t.groupMask), std::end(t.groupMask), 0);

    // A failed extended query adds nothing, and the plain query is used only when no extended
    // query exists, so both cases fall back to systemProcessorCount below.
    if (report.extendedQueryAvailable) {
        if (report.extendedQuerySucceeded) {
            for (const auto& core : report.cores) {
                t.coreCount += 1;
                for (uint64_t mask : core.groupMasks) t.logicalProcessorCount += std::popcount(mask);
            }
            if (report.hasGroupRecord) {
                // Limited to kMaxGroups and to the group records actually present.
                t.groupCount = std::min<int64_t>(report.activeGroupCount, ProcessorTopology::kMaxGroups);
                t.groupCount = std::min<int64_t>(t.groupCount, static_cast<int64_t>(report.groups.size()));
                t.groupCount = std::max<int64_t>(t.groupCount, 0);
                for (int64_t i = 0; i < t.groupCount; ++i) {
                    t.groupProcessors[i] = report.groups[i].activeProcessors;
                    t.groupMask[i] = report.groups[i].activeMask;
                }
            }
        }
    } else if (report.plainQueryAvailable && report.osMajorVersion >= 6) {
        for (uint64_t mask : report.plainCoreMasks) {
            t.coreCount += 1;
            t.logicalProcessorCount += std::popcount(mask);
        }
    }

    if (t.coreCount == 0) t.coreCount = t.logicalProcessorCount = report.systemProcessorCount;
    t.coreCount = std::clamp<int64_t>(t.coreCount, 1, 128);
    t.logicalProcessorCount = std::clamp<int64_t>(t.logicalProcessorCount, 1, 128);
    t.extraLogicalCount = t.logicalProcessorCount - t.coreCount;

    if (t.groupCount == 0) {
        t.groupCount = 1;
        t.groupProcessors[0] = t.logicalProcessorCount;
        // The low logicalProcessorCount bits: 12 gives 0xFFF. A count of 64 or more gives every
        // bit, avoiding a shift by 64.
        t.groupMask[0] = t.logicalProcessorCount >= 64 ? ~uint64_t{0} : (uint64_t{1} << t.logicalProcessorCount) - 1;
    }

    // Rescale the groups so that they add up to the (clamped) logical count.
    int64_t total = 0;
    for (int64_t i = 0; i < t.groupCount; ++i) total += t.groupProcessors[i];
    if (total <= 0) total = 1;
    // Example: 128 logical (clamped), groups of 96 and 96, so total 192: group 0 gets 128·96/192 −
    // 0 = 64, group 1 gets 128 − 64 = 64. The last group ends at 128, since running equals total.
    if (total > t.coreCount) {
        int64_t running = 0;
        for (int64_t i = 0; i < t.groupCount; ++i) {
            int64_t before = t.logicalProcessorCount * running / total;
            running += t.groupProcessors[i];
            t.groupProcessors[i] = t.logicalProcessorCount * running / total - before;
        }
    }

    if (t.groupCount > 1) {
        // The home group and group affinity are taken only when there is more than one group.
        t.homeGroup = report.threadGroupKnown ? report.currentThreadGroup : 0;
        t.setGroupAffinity = report.setGroupAffinity;
    }

    // Example: 8 cores and 16 logical processors give 8 extra, so 8 + 4 = 12 threads.
    t.defaultThreadCount = t.coreCount + t.extraLogicalCount / 2;
    t.hasSSE2 = hasSSE2;
    t.hasSSE41 = hasSSE41;
    return t;
}

void DetectProcessorTopology() {
    ProcessorTopology& t = published();
    t = computeProcessorTopology(plat::readProcessorReport(), plat::cpuHasSSE2(), plat::cpuHasSSE41());
    // AVX2 counts only together with SSE2.
    t.hasAVX2 = t.hasSSE2 && plat::cpuHasAVX2();
    // Settled after the flags are stored, so the active level reflects the detected hardware.
    vector_level_detail::settle();
    filterThreadCount.store(t.defaultThreadCount);
    analysisThreadCount.store(t.defaultThreadCount);
}

const ProcessorTopology& processorTopology() { return published(); }

VectorLevel hardwareVectorLevel() {
    const ProcessorTopology& t = published();
    if (t.hasAVX2) return VectorLevel::AVX2;
    return t.hasSSE2 ? VectorLevel::SSE2 : VectorLevel::Plain;
}

namespace vector_level_detail {
// -1 until the first settle.
std::atomic<int> active{-1};

int settle() {
    // The levels are compared as integers; the smaller wins.
    const int level = std::min(static_cast<int>(hardwareVectorLevel()), gLevelCap.load());
    active.store(level);
    return level;
}
} // namespace vector_level_detail

void setVectorLevelCap(VectorLevel cap) {
    gLevelCap.store(static_cast<int>(cap));
    vector_level_detail::settle();
}

// Tests the cap's value against 0, not the active level.
bool useSSE41() { return published().hasSSE41 && gLevelCap.load(std::memory_order_relaxed) != 0; }
void setForcePlainPaths(bool force) { setVectorLevelCap(force ? VectorLevel::Plain : VectorLevel::AVX2); }
bool plainPathsForced() { return gLevelCap.load() == static_cast<int>(VectorLevel::Plain); }

void RaiseProcessPriority() {
    // fetch_add returns the previous count, so only the outermost raise saves the class.
    if (gPriorityNesting.fetch_add(1) == 0) {
        gSavedPriorityClass = plat::processPriorityClass();
        plat::setProcessPriorityClass(plat::PriorityClass::High);
    }
}

void RestoreProcessPriority() {
    if (gPriorityNesting.load() <= 0) return;
    // The saved class is restored only by the last restore, and only while the class is still
    // High, so a class set elsewhere in the meantime is kept.
    if (gPriorityNesting.fetch_sub(1) == 1 && plat::processPriorityClass() == plat::PriorityClass::High)
        plat::setProcessPriorityClass(gSavedPriorityClass);
}
