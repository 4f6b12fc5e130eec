#include "plat/Topology.h"

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>

namespace plat {
namespace {

bool readInt(const std::string& path, long& value) {
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

// Parses a CPU list such as "0-3,8,10-11".
std::vector<int> parseCpuList(const std::string& text) {
    std::vector<int> cpus;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ',')) {
        if (part.empty()) continue;
        auto dash = part.find('-');
        try {
            int lo = std::stoi(part.substr(0, dash));
            int hi = dash == std::string::npos ? lo : std::stoi(part.substr(dash + 1));
            for (int c = lo; c <= hi && c < 4096; ++c) cpus.push_back(c);
        } catch (...) {
            return {};
        }
    }
    return cpus;
}

ProcessorReport systemReport() {
    ProcessorReport r;
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    r.systemProcessorCount = n > 0 ? n : 1;

    std::ifstream online("/sys/devices/system/cpu/online");
    std::string list;
    std::vector<int> cpus;
    if (std::getline(online, list)) cpus = parseCpuList(list);
    if (cpus.empty()) return r; // neither query: the system information alone

    // One core record per (package, core) pair; Linux has a single processor group. A mask holds 64
    // processors, so a core whose processors lie in different blocks of 64 (siblings numbered n and
    // n + 64 are common) gets one mask per block and every processor is counted.
    std::map<std::pair<long, long>, std::map<int, uint64_t>> cores;
    uint64_t groupMask = 0;
    for (int cpu : cpus) {
        std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        long package = 0, core = cpu;
        readInt(base + "physical_package_id", package);
        readInt(base + "core_id", core);
        cores[{package, core}][cpu / 64] |= uint64_t{1} << (cpu % 64);
        if (cpu < 64) groupMask |= uint64_t{1} << cpu;
    }
    r.extendedQueryAvailable = true;
    r.extendedQuerySucceeded = true;
    for (const auto& [key, blocks] : cores) {
        ProcessorReport::CoreRecord record;
        for (const auto& [block, mask] : blocks) record.groupMasks.push_back(mask);
        r.cores.push_back(std::move(record));
    }
    r.hasGroupRecord = true;
    r.activeGroupCount = 1;
    int64_t count = static_cast<int64_t>(cpus.size());
    r.groups.push_back({count, count >= 64 ? ~uint64_t{0} : groupMask});
    r.threadGroupKnown = true;
    r.currentThreadGroup = 0;
    return r;
}

std::atomic<ProcessorReportSource> gReportSource{nullptr};

} // namespace

ProcessorReport readProcessorReport() {
    ProcessorReportSource source = gReportSource.load();
    return source ? source() : systemReport();
}

void setProcessorReportSource(ProcessorReportSource source) {
    gReportSource.store(source);
}

bool cpuHasSSE2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

bool cpuHasSSE41() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse4.1");
#else
    return false;
#endif
}

bool cpuHasAVX2() {
#if defined(__x86_64__) || defined(__i386__)
    // The compiler's check also asks whether the system saves the 256-bit registers.
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

} // namespace plat
