// The module's process-wide start and stop: the first xFilter call of the process makes the
// application context, and unloading the module tears it down.
#pragma once

#include <cstdint>
#include <filesystem>

// Set once globalInit has finished; every xFilter call past its prologue sees it set.
bool globalInitDone();
// Runs the global initialisation once, whichever thread calls first; the others wait for it.
void ensureGlobalInit();
// The global initialisation itself (called by ensureGlobalInit under the initialisation lock).
void globalInit();
// Exit handler registered by globalInit; does nothing when the initialisation has not run.
void globalShutdown();
// How many times globalInit ran in this process (diagnostics and tests).
int64_t globalInitCount();

// The environment variable by which a host says that no one attends it (a command-line renderer): no
// one can answer a box there. Set to "1" before the first xFilter call.
inline constexpr const char* kUnattendedVariable = "ZEPHRA_UNATTENDED";
// Whether the host said so. Then memory or a thread that the system refuses is neither the allocator's
// box, which would ask again for ever, nor a fatal stop, which would end the host with its outputs half
// made: the call fails with kHostOutOfMemory or kHostThreadRefused and the host says what happened.
// Read once, by the first xFilter call of the process.
bool unattendedHost();

// The noise profile file new clips start from; empty for an empty profile.
std::filesystem::path newClipProfilePath();
