// Process priority classes, on the Windows scale.
#pragma once

namespace plat {

enum class PriorityClass { Idle, BelowNormal, Normal, AboveNormal, High, Realtime };

PriorityClass processPriorityClass();
// Sets the class; false when the system refused (raising the priority needs rights on Linux).
bool setProcessPriorityClass(PriorityClass priorityClass);

// Tests replace the system's process priority with their own (nullptr restores it).
struct PrioritySource {
    PriorityClass (*get)();
    bool (*set)(PriorityClass);
};
void setPrioritySource(const PrioritySource* source);

} // namespace plat
