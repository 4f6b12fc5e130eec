/*
 * Holds the process-wide CUDA and OpenCL interface pointers and each thread's choice between them.
 * It also maps error kinds to their names and writes the device-check lines both interfaces share.
 * currentGPUApi reads the thread's index, set through setCurrentGPUApiIndex, to pick one of the
 * two pointers.
 */
#include "core/GPUApi.h"

#include <cstdio>
#include <cstring>

#include "core/Locks.h"

constinit std::atomic<GPUApi*> cudaApi{nullptr};
constinit std::atomic<GPUApi*> openclApi{nullptr};

namespace {

// A thread that never sets an index reads 0, so it uses the CUDA pointer.
constinit thread_local int tCurrentApi = 0;

constexpr const char* kKindNames[kGPUErrorKindCount] = {
    "gekSuccess",
    "gekNativeError",
    "gekNotInitialized",
    "gekNoSourceToLoad",
    "gekAlreadyInitialized",
    "gekNoDeviceFound",
    "gekInvalidDeviceRequested",
    "gekKernelNotFound",
    "gekZMustBeOne",
    "gekThreadIsNotInitialized",
    "gekUnknownModule",
    "gekIncorrectSymbolSize",
    "gekUnknownSymbol",
    "gekInvalidGPUContext",
    "gekGetModuleFailed",
    "gekNotSupported",
    "gekInitThreadDataFailed",
    "gekFreePinnedWithoutAlloc",
    "gekOutOfPinnedBuffers",
    "gekCouldNotCreateTempFile",
};

} // namespace

const char* GPUErrorKindName(uint32_t kind) {
    // Kinds of 20 and above give null; kind 19 gives "gekCouldNotCreateTempFile".
    return kind < kGPUErrorKindCount ? kKindNames[kind] : nullptr;
}

int currentGPUApiIndex() {
    return tCurrentApi;
}

void setCurrentGPUApiIndex(int api) {
    // Any value other than 1 is stored as 0, so passing 2 selects CUDA.
    tCurrentApi = api == 1 ? 1 : 0;
}

GPUApi* currentGPUApi() {
    // The result is null while the selected interface's pointer is unset.
    return (tCurrentApi == 1 ? openclApi : cudaApi).load(std::memory_order_acquire);
}

uint64_t gpuThreadId() {
    return CurrentThreadId();
}

bool GPUApi::testDevice(int device, std::string& log) {
    try {
        char line[512];
        const char* apiName = getAPIType() == 1 ? "OpenCL" : "CUDA";
        // Devices are shown counted from 1, so device 0 is logged as "GPU #1".
        std::snprintf(line, sizeof line, "Checking %s GPU #%d:\n", apiName, device + 1);
        log += line;
        char board[128] = {};
        char chip[128] = {};
        getDeviceName(device, board, 0);
        getDeviceName(device, chip, 1);
        // Terminates both names even when getDeviceName filled all 128 bytes.
        board[127] = chip[127] = 0;
        std::string name = board;
        // The chip name is added in brackets only when it differs from the board name.
        if (std::strcmp(board, chip) != 0) name = name + " (" + chip + ")";
        std::snprintf(line, sizeof line, "GPU device name is: %s\n", name.c_str());
        log += line;
        int64_t total = 0;
        int64_t available = 0;
        getDeviceMemory(device, -1, &total, &available);
        // Bytes to whole megabytes, truncated: 8589934592 becomes 8192.
        const int totalMb = static_cast<int>(total >> 20);
        // Without an available figure, the total is printed in its place.
        if (available == -1)
            std::snprintf(line, sizeof line, "%d MB available during initialization%s\n", totalMb, "");
        else
            std::snprintf(line, sizeof line, "%d MB available during initialization%s (%d MB total)\n",
                          static_cast<int>(available >> 20), "", totalMb);
        log += line;
        // A throw from any query skips this, leaving the lines already appended in the log.
        return true;
    } catch (...) {
        // The failing call has written its own report.
        return false;
    }
}
