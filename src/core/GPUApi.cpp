#include "core/GPUApi.h"

constinit std::atomic<GPUApi*> cudaApi{nullptr};
constinit std::atomic<GPUApi*> openclApi{nullptr};

namespace {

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
    return kind < kGPUErrorKindCount ? kKindNames[kind] : nullptr;
}

int currentGPUApiIndex() {
    return tCurrentApi;
}

void setCurrentGPUApiIndex(int api) {
    tCurrentApi = api == 1 ? 1 : 0;
}

GPUApi* currentGPUApi() {
    return (tCurrentApi == 1 ? openclApi : cudaApi).load(std::memory_order_acquire);
}
