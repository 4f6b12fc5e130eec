// The vector levels in the tests: the levels this processor can run, their names, and a scope that caps
// the level and puts the earlier one back.
#pragma once

#include <vector>

#include "core/ProcessorTopology.h"

inline const char* vectorLevelName(VectorLevel level) {
    static const char* const kNames[] = {"plain", "SSE2", "AVX2"};
    return kNames[static_cast<int>(level)];
}

// Plain, SSE2 and AVX2, in that order, leaving out what this processor lacks.
inline std::vector<VectorLevel> runnableVectorLevels() {
    std::vector<VectorLevel> levels;
    for (VectorLevel level : {VectorLevel::Plain, VectorLevel::SSE2, VectorLevel::AVX2})
        if (level <= hardwareVectorLevel()) levels.push_back(level);
    return levels;
}

class VectorLevelScope {
public:
    explicit VectorLevelScope(VectorLevel cap) : before_(vectorLevel()) { setVectorLevelCap(cap); }
    ~VectorLevelScope() { setVectorLevelCap(before_); }
    VectorLevelScope(const VectorLevelScope&) = delete;
    VectorLevelScope& operator=(const VectorLevelScope&) = delete;

private:
    VectorLevel before_;
};
