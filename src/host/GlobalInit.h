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

// The noise profile file new clips start from; empty for an empty profile.
std::filesystem::path newClipProfilePath();
