// The script of the test-only OpenCL library: it forwards every call to the system's loader (and so to
// PoCL) but answers the identity questions (platforms, device type, names, versions, memory size) from
// this script, and can make one call fail. Linked into the test binary as "libOpenCL.so.1", so the
// interface's late load finds it.
#pragma once

#include <cstdint>

struct ClFwdPlatform {
    char vendor[128];
    char profile[32];
    char version[160];
    int32_t vendorFails; // the vendor query fails
};

struct ClFwdDevice {
    char name[256];
    char board[256];
    int32_t boardFails; // the board-name query is refused, as drivers without it do
    char version[160];
    uint64_t globalMemory;
};

struct ClFwdScript {
    int32_t platformCount; // every scripted platform runs on the real (first) platform
    ClFwdPlatform platforms[4];
    int32_t gpuDevices; // how many of the real devices answer as GPUs (0: none)
    ClFwdDevice devices[4];
    // The (failAfter + 1)th call of failFunction from now returns failStatus; then calls pass again.
    char failFunction[64];
    int32_t failAfter;
    int32_t failStatus;
};

extern "C" {
// The script in force. Reset gives one AMD platform with OpenCL 1.2 and driver 1800.8, and every real
// device a "Tahiti" GPU with 256 MiB.
ClFwdScript* clfwdScript();
void clfwdReset();
// The number of real devices of the real platform.
int32_t clfwdRealDeviceCount();
// The most forwarded calls that were in progress at once since the last reset of the count.
int32_t clfwdMaxConcurrentCalls();
void clfwdResetConcurrentCalls();
}
