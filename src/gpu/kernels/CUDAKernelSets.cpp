// The CUDA implementations of the four kernel sets: per thread, the functions of the set's module in
// slot order with their block limits and the addresses of the constant tables; every kernel operation
// launches on the calling thread's current stream without waiting.
#include "gpu/kernels/CUDAKernelSets.h"

#include <algorithm>

#include "gpu/GPUInterface.h"
#include "gpu/kernels/GPUModuleData.h"

namespace {

constexpr uint64_t kCUDARegistryId = 0x51F194C1;

template <int Set> struct CUDAKernelThreadData {
    static constexpr const GPUKernelSetDescription& description = GPUKernelSetTraits<Set>::description;
    static constexpr int kKernels = description.kernelCount;
    static constexpr int kTables = std::max(description.tableCount, 1);

    uint8_t device = 0;
    uint64_t maxThreadsPerBlock[kKernels] = {};
    CUfunction function[kKernels] = {};
    CUdeviceptr constantAddress[kTables] = {};
    uint64_t constantSize[kTables] = {};
};

template <int Set> using CUDARegistry = GPUModuleData<CUDAKernelThreadData<Set>>;

template <int Set> constinit ZIStatic<CUDARegistry<Set>> cudaRegistry{40, kCUDARegistryId};

DD1* cudaInterface() {
    return dynamic_cast<DD1*>(gpuApiObject(0));
}

template <int Set> [[noreturn]] void fail(uint32_t code, const char* operation, const char* tag) {
    const GPUKernelLocation location(GPUKernelSetTraits<Set>::description.cudaClass, operation);
    logGPUError(code, location.text, tag);
    throw GPUError{code};
}

// The error code for a calling thread that has no record in the set's registry; with the device
// field 0 it does not name a device.
constexpr uint32_t kNoRecord = GPUError::compose(0, GPUError::kNoDevice, gekThreadIsNotInitialized);

// find() looks up the calling thread's record. It is absent when the thread has no CUDA context
// holding this set's module, and then this fails with kNoRecord instead of returning null.
template <int Set> CUDAKernelThreadData<Set>* callingThreadRecord(const char* operation) {
    CUDAKernelThreadData<Set>* record = cudaRegistry<Set>->find();
    if (record == nullptr) fail<Set>(kNoRecord, operation, nullptr);
    return record;
}

// ---- Callbacks the CUDA interface calls ----

template <int Set> bool selectImage(const void** image, size_t* size) {
    *image = nullptr;
    *size = 0;
    // Each early return below leaves image null and size 0, because both are cleared first. DD1
    // then sees no device program from this set for the new context.
    DD1* api = cudaInterface();
    if (api == nullptr) return false;
    int32_t version = 0;
    try {
        // This reads the version of the calling thread's context. The GPUError it may throw
        // becomes false, since the callback reports only a bool.
        version = api->getDeviceVersion();
    } catch (const GPUError&) {
        return false;
    }
    // A negative slot means no image is built for this device version.
    const int slot = cudaImageSlot(version);
    if (slot < 0) return false;
    const uint8_t* unpacked = nullptr;
    uint64_t bytes = 0;
    // The unpacked bytes stay in the image cache and are only lent to DD1. They must stay valid
    // until unregisterSet clears the cache.
    if (!gpuDeviceImageCache(Set, 0).get(slot, &unpacked, &bytes)) return false;
    *image = unpacked;
    *size = static_cast<size_t>(bytes);
    return true;
}

template <int Set> bool createThreadData(int device, CUmodule module) {
    const CudaDriver* driver = cudaDriver();
    if (driver == nullptr) return false;
    using Record = CUDAKernelThreadData<Set>;
    auto* record = new Record;
    record->device = static_cast<uint8_t>(device);
    bool complete = true;
    // The loop stops at the first failing lookup. Short-circuiting also skips the attribute query
    // once cuModuleGetFunction has failed.
    for (int k = 0; k < Record::kKernels && complete; ++k) {
        complete = driver->cuModuleGetFunction(&record->function[k], module,
                                               Record::description.kernels[k].name) == kCudaSuccess;
        int maximum = 0;
        complete = complete && driver->cuFuncGetAttribute(&maximum, kCudaFunctionAttributeMaxThreadsPerBlock,
                                                          record->function[k]) == kCudaSuccess;
        record->maxThreadsPerBlock[k] = static_cast<uint64_t>(static_cast<int64_t>(maximum));
    }
    // This loop uses tableCount, not kTables, so a set without tables keeps its single placeholder
    // slot at zero address and zero size.
    for (int t = 0; t < Record::description.tableCount && complete; ++t) {
        size_t bytes = 0;
        complete = driver->cuModuleGetGlobal_v2(&record->constantAddress[t], &bytes, module,
                                                Record::description.tables[t].name) == kCudaSuccess;
        record->constantSize[t] = bytes;
    }
    // On success the registry takes ownership of the record. On any failure, including a rejected
    // append, the record is freed here and false goes back to DD1.
    if (!complete || !cudaRegistry<Set>->append(record)) {
        delete record;
        return false;
    }
    return true;
}

template <int Set> void destroyThreadData() {
    // removeCallingThread hands back the calling thread's record, which is deleted here.
    delete cudaRegistry<Set>->removeCallingThread();
}

// The token is DD1's parked value. The registry moves the record parked under it to the calling
// thread.
template <int Set> void adoptThreadData(uint64_t token) {
    cudaRegistry<Set>->adopt(token);
}

// The calling thread's record is parked under the token so that a later adopt with the same value
// can find it.
template <int Set> void parkThreadData(uint64_t token) {
    cudaRegistry<Set>->park(token);
}

// unregisterModule removes entries by equality. Because these function pointers are the same on
// each call, unregisterSet matches the entry that registerSet added.
template <int Set> CudaModuleCallbacks callbacks() {
    return {&selectImage<Set>, &createThreadData<Set>, &destroyThreadData<Set>, &adoptThreadData<Set>,
            &parkThreadData<Set>};
}

template <int Set, class Object> void registerSet() {
    DD1::registerModule(callbacks<Set>());
    // One object per set for the whole process; it holds no state.
    static Object object;
    // Slot 0 of the set's table now points at the set's single object.
    GPUKernelSetTraits<Set>::table()[0] = &object;
}

template <int Set> void unregisterSet() {
    // The cached images are dropped before the entry leaves DD1's registry. Both happen while no
    // context exists.
    gpuDeviceImageCache(Set, 0).clear();
    DD1::unregisterModule(callbacks<Set>());
}

} // namespace

// ---- Launches ----

template <int Set>
void CUDALauncher<Set>::launch(int slot, const GPUDim3& grid, const GPUDim3& block,
                               const GPUKernelArgument* arguments, int count) {
    const GPUKernelSignature& kernel = GPUKernelSetTraits<Set>::description.kernels[slot];
    // The record is looked up before the interface, so a thread without a context fails with the
    // kernel's name as the operation.
    CUDAKernelThreadData<Set>* record = callingThreadRecord<Set>(kernel.name);
    DD1* api = cudaInterface();
    if (api == nullptr) fail<Set>(kNoRecord, kernel.name, nullptr);
    const GPUKernelLocation location(GPUKernelSetTraits<Set>::description.cudaClass, kernel.name);
    const unsigned gridSize[3] = {grid.x, grid.y, grid.z};
    const unsigned blockSize[3] = {block.x, block.y, block.z};
    // No dynamic shared memory is requested. launchKernel packs the arguments and reports failures
    // at this location with tag "L".
    api->launchKernel(record->function[slot], location.text, gridSize, blockSize, 0, arguments, count);
}

// The returned array lives in the calling thread's record and stays valid only until that thread's
// data is destroyed.
template <int Set> const uint64_t* CUDALauncher<Set>::limits() {
    return callingThreadRecord<Set>("uOi6jA")->maxThreadsPerBlock;
}

template <int Set> void CUDALauncher<Set>::upload(const void* source, int index, uint64_t bytes) {
    constexpr const char* kOperation = "MbtI3Sv";
    CUDAKernelThreadData<Set>* record = callingThreadRecord<Set>(kOperation);
    // The table index must be within tableCount, and bytes may not exceed the size the module
    // reported for that global. For example, a 64-byte table rejects a 65-byte upload with
    // gekIncorrectSymbolSize on the record's device.
    if (index < 0 || index >= GPUKernelSetTraits<Set>::description.tableCount ||
        bytes > record->constantSize[index])
        fail<Set>(GPUError::compose(0, record->device, gekIncorrectSymbolSize), kOperation, nullptr);
    // A zero-byte upload passes the checks above but makes no driver call.
    if (bytes == 0) return;
    DD1* api = cudaInterface();
    if (api == nullptr) fail<Set>(kNoRecord, kOperation, nullptr);
    const GPUKernelLocation location(GPUKernelSetTraits<Set>::description.cudaClass, kOperation);
    api->uploadAsync(record->constantAddress[index], source, bytes, location.text);
}

// Explicit instantiations for the four sets, because the launcher's member definitions exist only
// in this file.
template struct CUDALauncher<kMathKernelSet>;
template struct CUDALauncher<kFilterKernelSet>;
template struct CUDALauncher<kSADFilterKernelSet>;
template struct CUDALauncher<kMotionKernelSet>;

// ---- Registration ----

void registerCUDAMathKernels() {
    registerSet<kMathKernelSet, a81hCo>();
}
void unregisterCUDAMathKernels() {
    unregisterSet<kMathKernelSet>();
}
void registerCUDAFilterKernels() {
    registerSet<kFilterKernelSet, Acj128a>();
}
void unregisterCUDAFilterKernels() {
    unregisterSet<kFilterKernelSet>();
}
void registerCUDASADFilterKernels() {
    registerSet<kSADFilterKernelSet, qC10pq>();
}
void unregisterCUDASADFilterKernels() {
    unregisterSet<kSADFilterKernelSet>();
}
void registerCUDAMotionKernels() {
    registerSet<kMotionKernelSet, X1h65a5>();
}
void unregisterCUDAMotionKernels() {
    unregisterSet<kMotionKernelSet>();
}

// Any set number other than the four gives 0.
int cudaKernelRecordCount(int set) {
    switch (set) {
    case kMathKernelSet:
        return cudaRegistry<kMathKernelSet>->entryCount();
    case kFilterKernelSet:
        return cudaRegistry<kFilterKernelSet>->entryCount();
    case kSADFilterKernelSet:
        return cudaRegistry<kSADFilterKernelSet>->entryCount();
    case kMotionKernelSet:
        return cudaRegistry<kMotionKernelSet>->entryCount();
    default:
        return 0;
    }
}
