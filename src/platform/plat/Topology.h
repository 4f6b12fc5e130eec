// What the operating system reports about the machine's processors, in the shape of the Windows
// logical-processor query: processor-core records with their group masks, and one group record.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/Threading.h"

namespace plat {

struct ProcessorReport {
    int64_t systemProcessorCount = 1; // the plain system information, the fallback

    bool extendedQueryAvailable = false; // the query that knows processor groups
    bool extendedQuerySucceeded = false;
    struct CoreRecord {
        std::vector<uint64_t> groupMasks; // logical processors of the core, per group it spans
    };
    std::vector<CoreRecord> cores;
    bool hasGroupRecord = false;
    int64_t activeGroupCount = 0;
    struct Group {
        int64_t activeProcessors = 0;
        uint64_t activeMask = 0;
    };
    std::vector<Group> groups;

    bool plainQueryAvailable = false; // the older query without groups
    int osMajorVersion = 0;
    std::vector<uint64_t> plainCoreMasks;

    bool threadGroupKnown = false; // the group of the calling thread
    uint16_t currentThreadGroup = 0;
    SetGroupAffinityFn setGroupAffinity = nullptr; // present only where the system offers it
};

// Reads the report of this machine (or of the source tests installed).
ProcessorReport readProcessorReport();
using ProcessorReportSource = ProcessorReport (*)();
void setProcessorReportSource(ProcessorReportSource source); // nullptr restores the system's

// Instruction sets, asked of the processor itself.
bool cpuHasSSE2();
bool cpuHasSSE41();
bool cpuHasAVX2();

} // namespace plat
