/*
 * Loads the CUDA driver library on demand and builds a GPU back end on it: per-thread context
 * records, a registry of module callback sets that load kernel images and per-thread data into
 * each context, copies, streams, events, device and page-locked memory, and a crash-guarded probe.
 * A thread first creates a context with createContext or takes a parked one with acquireContext.
 * Nearly every other method then finds the caller's record through own(), which fails when the
 * thread has none. Records sit in a shared array guarded by lock; releaseContext parks a record by
 * clearing its owner, and endRecord unloads its modules, destroys its context and removes it. Most
 * driver failures go through check and fail, which log and throw a GPUError, and a sticky status
 * marks the record faulted so that it is ended instead of parked.
 */
#include "gpu/cuda/DD1.h"

#include <dlfcn.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <type_traits>

#include "core/ErrorReport.h"
#include "core/GPUSettings.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUManager.h"

// ---- The driver's entry points ----

bool resolveCudaDriver(void* library, CudaDriver& table) {
    // Starts true and is cleared by any missing symbol, but every entry is still looked up, so the
    // table is filled as far as the library allows.
    bool complete = true;
    auto take = [&](auto& entry, const char* name) {
        // entry is a reference to a function-pointer member; remove_reference_t gives the bare
        // pointer type, so dlsym's void* is cast to exactly that member's signature.
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(library, name));
        if (entry == nullptr) complete = false;
    };
// The macro stringizes the member name, so each field is looked up under its own name; a field
// whose name differs from the exported symbol stays null and makes the table incomplete.
#define ZC_CUDA_ENTRY(name) take(table.name, #name)
    ZC_CUDA_ENTRY(cuInit);
    ZC_CUDA_ENTRY(cuDriverGetVersion);
    ZC_CUDA_ENTRY(cuDeviceGetCount);
    ZC_CUDA_ENTRY(cuDeviceGet);
    ZC_CUDA_ENTRY(cuDeviceGetName);
    ZC_CUDA_ENTRY(cuDeviceComputeCapability);
    ZC_CUDA_ENTRY(cuDeviceTotalMem_v2);
    ZC_CUDA_ENTRY(cuDeviceGetAttribute);
    ZC_CUDA_ENTRY(cuCtxCreate_v2);
    ZC_CUDA_ENTRY(cuCtxDestroy_v2);
    ZC_CUDA_ENTRY(cuCtxPushCurrent_v2);
    ZC_CUDA_ENTRY(cuCtxPopCurrent_v2);
    ZC_CUDA_ENTRY(cuCtxSynchronize);
    ZC_CUDA_ENTRY(cuModuleLoadData);
    ZC_CUDA_ENTRY(cuModuleUnload);
    ZC_CUDA_ENTRY(cuModuleGetFunction);
    ZC_CUDA_ENTRY(cuModuleGetGlobal_v2);
    ZC_CUDA_ENTRY(cuFuncGetAttribute);
    ZC_CUDA_ENTRY(cuMemGetInfo_v2);
    ZC_CUDA_ENTRY(cuMemAlloc_v2);
    ZC_CUDA_ENTRY(cuMemFree_v2);
    ZC_CUDA_ENTRY(cuMemHostAlloc);
    ZC_CUDA_ENTRY(cuMemFreeHost);
    ZC_CUDA_ENTRY(cuMemHostRegister_v2);
    ZC_CUDA_ENTRY(cuMemHostUnregister);
    ZC_CUDA_ENTRY(cuMemcpyHtoD_v2);
    ZC_CUDA_ENTRY(cuMemcpyDtoH_v2);
    ZC_CUDA_ENTRY(cuMemcpyDtoD_v2);
    ZC_CUDA_ENTRY(cuMemcpy2D_v2);
    ZC_CUDA_ENTRY(cuMemcpyHtoDAsync_v2);
    ZC_CUDA_ENTRY(cuMemcpyDtoHAsync_v2);
    ZC_CUDA_ENTRY(cuMemcpyDtoDAsync_v2);
    ZC_CUDA_ENTRY(cuMemcpy2DAsync_v2);
    ZC_CUDA_ENTRY(cuStreamCreate);
    ZC_CUDA_ENTRY(cuStreamDestroy_v2);
    ZC_CUDA_ENTRY(cuStreamWaitEvent);
    ZC_CUDA_ENTRY(cuEventCreate);
    ZC_CUDA_ENTRY(cuEventRecord);
    ZC_CUDA_ENTRY(cuEventDestroy_v2);
    ZC_CUDA_ENTRY(cuEventQuery);
    ZC_CUDA_ENTRY(cuEventSynchronize);
    ZC_CUDA_ENTRY(cuEventElapsedTime);
    ZC_CUDA_ENTRY(cuLaunchKernel);
    ZC_CUDA_ENTRY(cuGetErrorString);
#undef ZC_CUDA_ENTRY
    // A partial table counts as failure, and cudaDriver then reports no driver at all.
    return complete;
}

const CudaDriver* cudaDriver() {
    // The lambda runs once under the language's guarantee for function-local statics, so
    // concurrent first callers all see one result; a failed load is cached as null and never
    // retried.
    static const CudaDriver* loaded = [] {
        // Static, so the pointer handed out stays valid for the life of the process.
        static CudaDriver table{};
        // RTLD_NOW binds the library's symbols at load time, so an unusable library fails here
        // rather than at some later call.
        void* library = dlopen(kCudaDriverLibrary, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return static_cast<const CudaDriver*>(nullptr);
        // Kept open for the process: contexts and modules live inside it.
        return resolveCudaDriver(library, table) ? static_cast<const CudaDriver*>(&table) : nullptr;
    }();
    // The same pointer, or null, on every call after the first.
    return loaded;
}

// ---- The module registry ----

namespace {

// Callback sets in registration order; index j is also the slot in each record's modules array, so
// set j is tied to the module it loaded.
struct ModuleRegistry {
    std::mutex mutex;
    CudaModuleCallbacks entries[DD1::kMaxModules];
    int count = 0;
};

// A function-local static, built on its first use.
ModuleRegistry& registry() {
    static ModuleRegistry r;
    return r;
}

// A copy taken once per context operation, so that callbacks run without the registry's lock.
struct RegistrySnapshot {
    CudaModuleCallbacks entries[DD1::kMaxModules];
    int count = 0;
};

// Copies under the mutex and returns by value, so callers run callbacks without the lock; a set
// registered after the copy is not seen by that operation.
RegistrySnapshot snapshot() {
    ModuleRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    RegistrySnapshot s;
    s.count = r.count;
    for (int j = 0; j < r.count; ++j) s.entries[j] = r.entries[j];
    return s;
}

// The device code used where an error concerns no particular device.
constexpr uint32_t kNoDevice = GPUError::kNoDevice;

// Pointers go out to callers as 64-bit handles; a null pointer becomes handle 0.
uint64_t asHandle(const void* pointer) {
    return reinterpret_cast<uint64_t>(pointer);
}
// The reverse of asHandle; handle 0 yields a null pointer.
template <typename T> T fromHandle(uint64_t handle) {
    return reinterpret_cast<T>(handle);
}

} // namespace

// Registrations beyond kMaxModules are dropped without notice; the same set registered twice is
// stored twice.
void DD1::registerModule(const CudaModuleCallbacks& callbacks) {
    ModuleRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.count < kMaxModules) r.entries[r.count++] = callbacks;
}

// Removes every entry equal to callbacks and closes the gaps in order; for example entries A, B, A
// with callbacks A leave B in slot 0 and count 1.
void DD1::unregisterModule(const CudaModuleCallbacks& callbacks) {
    ModuleRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    int kept = 0;
    for (int j = 0; j < r.count; ++j)
        if (!(r.entries[j] == callbacks)) r.entries[kept++] = r.entries[j];
    // Clears the vacated slots so nothing stale remains past count.
    for (int j = kept; j < r.count; ++j) r.entries[j] = {};
    r.count = kept;
}

int DD1::registeredModuleCount() {
    ModuleRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.count;
}

// ---- Common steps ----

DD1::DD1() = default;

// Builds the error, logs it with the location and optional tag, then throws; it never returns,
// which every caller relies on after a failed test.
void DD1::fail(uint32_t device, uint32_t kind, int32_t status, const char* location, const char* tag) {
    const GPUError error = GPUError::make(0, device, kind, status);
    logGPUError(error.code, location, tag);
    throw error;
}

// Fails instead of returning null, so callers may hold the table by reference.
const CudaDriver& DD1::driver(uint32_t device, const char* location) {
    const CudaDriver* d = cudaDriver();
    // The object exists only after a successful probe; a driver gone since is "not initialised".
    if (d == nullptr) fail(device, gekNotInitialized, 0, location, nullptr);
    return *d;
}

// A linear search for the record owned by the calling thread; parked records have owner 0 and
// never match. Every caller holds lock.
DD1::Record* DD1::findOwned() {
    const uint64_t me = gpuThreadId();
    for (int i = 0; i < recordCount; ++i)
        if (records[i]->owner == me) return records[i];
    return nullptr;
}

// Every caller holds lock; -1 means the record is no longer in the array.
int DD1::indexOf(const Record* record) {
    for (int i = 0; i < recordCount; ++i)
        if (records[i] == record) return i;
    return -1;
}

// The lookup runs under lock; the record returned belongs to the calling thread, and the
// thread-not-initialised failure covers a thread with no record.
DD1::Record& DD1::own(const char* location) {
    if (!initialised) fail(kNoDevice, gekNotInitialized, 0, location, nullptr);
    Record* record;
    {
        ZICriticalSectionGuard guard(lock);
        record = findOwned();
    }
    if (record == nullptr) fail(kNoDevice, gekThreadIsNotInitialized, 0, location, nullptr);
    return *record;
}

// Returning normally means the driver call succeeded; any other status ends in fail.
void DD1::check(Record& record, CUresult status, const char* location, const char* tag) {
    if (status == kCudaSuccess) return;
    // An illegal address (and the other sticky faults) leaves the context unusable and its results
    // wrong: a failure like any other, and the context is not handed on.
    if (isStickyCudaStatus(status)) record.faulted = true;
    // The driver status travels inside the error as its native code.
    fail(record.device, gekNativeError, status, location, tag);
}

CUstream DD1::getCurrentStream() {
    // Null when no stream was set, which the copy methods treat as the blocking path.
    return own("DD1::getCurrentStream").stream;
}

// The next ensureSynchronized then performs a real context synchronisation.
void DD1::markAsNotSynchronized() {
    own("DD1::markAsNotSynchronized").synchronised = 0;
}

// Null for an index outside the loaded modules, which includes the case of a context whose loading
// stopped early.
CUmodule DD1::getModule(int j) {
    Record& record = own("DD1::getModule");
    return j >= 0 && j < record.moduleCount ? record.modules[j] : nullptr;
}

void DD1::launchKernel(CUfunction function, const char* location, const unsigned grid[3],
                       const unsigned block[3], unsigned sharedBytes, const CudaKernelArgument* arguments,
                       int argumentCount) {
    // Found first so a thread without a context fails before any argument is packed.
    Record& record = own(location);
    const CudaDriver& d = driver(record.device, location);
    // The arguments go to the driver as one packed block with its size, not as an array of addresses:
    // with addresses the driver reads each parameter by the kernel's own size, so an argument missing or
    // shorter than the kernel declares would be read past its end and launched with garbage; a block
    // whose size is not the kernel's is refused, and the launch fails with the tag "L" instead. The
    // layout is the kernel's: each argument aligned to its own size, at most 8.
    alignas(8) unsigned char buffer[4096];
    // used is the running byte offset into buffer, and finally the block size given to the driver.
    size_t used = 0;
    for (int i = 0; i < argumentCount; ++i) {
        const size_t size = arguments[i].size;
        // Alignment follows size: 8 or more aligns to 8, then 4, 2, 1. Example for sizes 4, 8, 2:
        // offsets 0, 8 and 16, total 18.
        const size_t align = size >= 8 ? 8 : (size >= 4 ? 4 : (size >= 2 ? 2 : 1));
        // Rounds the offset up to the next multiple of align; 5 with align 4 becomes 8.
        used = (used + align - 1) / align * align;
        // An empty argument or one that would run past the 4096 bytes fails before anything is
        // launched.
        if (size == 0 || used + size > sizeof buffer)
            fail(record.device, gekNativeError, kCudaInvalidValue, location, "L");
        std::memcpy(buffer + used, arguments[i].data, size);
        used += size;
    }
    size_t bufferSize = used;
    // The packed-argument form: marker then buffer, marker then a pointer to the size, then the
    // end marker; bufferSize must outlive the call, so it is a local rather than a temporary.
    void* extra[] = {kCudaLaunchParamBufferPointer, buffer, kCudaLaunchParamBufferSize, &bufferSize,
                     kCudaLaunchParamEnd};
    // The parameter array is null because the arguments travel in extra.
    const CUresult status = d.cuLaunchKernel(function, grid[0], grid[1], grid[2], block[0], block[1],
                                             block[2], sharedBytes, record.stream, nullptr, extra);
    check(record, status, location, "L");
    // A launch only queues work, so the context can no longer count as synchronised.
    record.synchronised = 0;
}

void DD1::uploadAsync(CUdeviceptr destination, const void* source, uint64_t bytes, const char* location) {
    Record& record = own(location);
    const CudaDriver& d = driver(record.device, location);
    // Queued on record.stream even when it is null.
    check(record, d.cuMemcpyHtoDAsync_v2(destination, source, bytes, record.stream), location);
    record.synchronised = 0;
}

// ---- Copies ----

void DD1::memcpyHtoD(const void* host, uint64_t handle, uint64_t byteOffset, uint64_t bytes) {
    static constexpr const char* kLocation = "DD1::memcpyHtoD";
    Record& record = own(kLocation);
    const CudaDriver& d = driver(record.device, kLocation);
    // With a stream the copy is queued and the record marked unsynchronised; without one the
    // blocking copy runs and the record counts as synchronised.
    if (record.stream != nullptr) {
        check(record, d.cuMemcpyHtoDAsync_v2(handle + byteOffset, host, bytes, record.stream), kLocation);
        record.synchronised = 0;
    } else {
        check(record, d.cuMemcpyHtoD_v2(handle + byteOffset, host, bytes), kLocation);
        record.synchronised = 1;
    }
}

// The mirror of memcpyHtoD, with the same choice between the queued and the blocking path.
void DD1::memcpyDtoH(uint64_t handle, uint64_t byteOffset, void* host, uint64_t bytes) {
    static constexpr const char* kLocation = "DD1::memcpyDtoH";
    Record& record = own(kLocation);
    const CudaDriver& d = driver(record.device, kLocation);
    if (record.stream != nullptr) {
        check(record, d.cuMemcpyDtoHAsync_v2(host, handle + byteOffset, bytes, record.stream), kLocation);
        record.synchronised = 0;
    } else {
        check(record, d.cuMemcpyDtoH_v2(host, handle + byteOffset, bytes), kLocation);
        record.synchronised = 1;
    }
}

void DD1::memcpyDtoD(uint64_t src, uint64_t srcOffset, uint64_t dst, uint64_t dstOffset, uint64_t bytes) {
    static constexpr const char* kLocation = "DD1::memcpyDtoD";
    Record& record = own(kLocation);
    const CudaDriver& d = driver(record.device, kLocation);
    // Both forms leave the record unsynchronised, as copy2D does for device-to-device copies.
    const CUresult status =
        record.stream != nullptr
            ? d.cuMemcpyDtoDAsync_v2(dst + dstOffset, src + srcOffset, bytes, record.stream)
            : d.cuMemcpyDtoD_v2(dst + dstOffset, src + srcOffset, bytes);
    check(record, status, kLocation);
    record.synchronised = 0;
}

// Shared by the three rectangle copies; the caller has filled the memory kinds and addresses.
void DD1::copy2D(Record& record, const CUDA_MEMCPY2D& copy, const char* location) {
    const CudaDriver& d = driver(record.device, location);
    if (record.stream != nullptr) {
        check(record, d.cuMemcpy2DAsync_v2(&copy, record.stream), location);
        record.synchronised = 0;
    } else {
        check(record, d.cuMemcpy2D_v2(&copy), location);
        // A device-to-device copy is only queued.
        record.synchronised =
            copy.srcMemoryType == kCudaMemoryTypeDevice && copy.dstMemoryType == kCudaMemoryTypeDevice ? 0
                                                                                                       : 1;
    }
}

namespace {

// Zero-initialises the description and fills only offsets, pitches and extent; the caller sets
// memory kinds and addresses.
CUDA_MEMCPY2D rectangle(uint64_t srcX, uint64_t srcRow, uint64_t srcPitch, uint64_t dstX, uint64_t dstRow,
                        uint64_t dstPitch, uint64_t width, uint64_t height) {
    CUDA_MEMCPY2D copy{};
    copy.srcXInBytes = srcX;
    copy.srcY = srcRow;
    copy.srcPitch = srcPitch;
    copy.dstXInBytes = dstX;
    copy.dstY = dstRow;
    copy.dstPitch = dstPitch;
    copy.WidthInBytes = width;
    copy.Height = height;
    return copy;
}

} // namespace

// handle plus byteOffset is the device base; the driver applies dstX and dstRow within it using
// dstPitch.
void DD1::memcpyHtoDRect(const void* host, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch, uint64_t handle,
                         uint64_t byteOffset, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                         uint64_t width, uint64_t height) {
    Record& record = own("DD1::memcpyHtoDRect");
    CUDA_MEMCPY2D copy = rectangle(srcX, srcRow, srcPitch, dstX, dstRow, dstPitch, width, height);
    copy.srcMemoryType = kCudaMemoryTypeHost;
    copy.srcHost = host;
    copy.dstMemoryType = kCudaMemoryTypeDevice;
    copy.dstDevice = handle + byteOffset;
    copy2D(record, copy, "DD1::memcpyHtoDRect");
}

// The device side is the source here: its base, X, row and pitch come first.
void DD1::memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, uint64_t srcX, uint64_t srcRow,
                         uint64_t srcPitch, void* host, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                         uint64_t width, uint64_t height) {
    Record& record = own("DD1::memcpyDtoHRect");
    CUDA_MEMCPY2D copy = rectangle(srcX, srcRow, srcPitch, dstX, dstRow, dstPitch, width, height);
    copy.srcMemoryType = kCudaMemoryTypeDevice;
    copy.srcDevice = handle + byteOffset;
    copy.dstMemoryType = kCudaMemoryTypeHost;
    copy.dstHost = host;
    copy2D(record, copy, "DD1::memcpyDtoHRect");
}

// Both sides are device memory, so copy2D leaves the record unsynchronised on either path.
void DD1::memcpyDtoDRect(uint64_t src, uint64_t srcOffset, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch,
                         uint64_t dst, uint64_t dstOffset, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                         uint64_t width, uint64_t height) {
    Record& record = own("DD1::memcpyDtoDRect");
    CUDA_MEMCPY2D copy = rectangle(srcX, srcRow, srcPitch, dstX, dstRow, dstPitch, width, height);
    copy.srcMemoryType = kCudaMemoryTypeDevice;
    copy.srcDevice = src + srcOffset;
    copy.dstMemoryType = kCudaMemoryTypeDevice;
    copy.dstDevice = dst + dstOffset;
    copy2D(record, copy, "DD1::memcpyDtoDRect");
}

// ---- Devices ----

uint8_t DD1::getDeviceCount() {
    // Only the count read by init, at most kMaxDevices.
    if (!initialised) fail(kNoDevice, gekNotInitialized, 0, "DD1::getDeviceCount", nullptr);
    return deviceCount;
}

// The third parameter is unused; the name comes from the copy init stored.
void DD1::getDeviceName(int device, char* name, int) {
    static constexpr const char* kLocation = "DD1::getDeviceName";
    if (!initialised) fail(kNoDevice, gekNotInitialized, 0, kLocation, nullptr);
    if (device < 0 || device >= deviceCount)
        fail(static_cast<uint32_t>(device), gekInvalidDeviceRequested, 0, kLocation, nullptr);
    // init trimmed each name to at most 127 characters, so 128 bytes hold it with its terminator.
    std::snprintf(name, 128, "%s", deviceNames[device].c_str());
}

int32_t DD1::getDeviceVersion() {
    // The version of the calling thread's device, in the form init stored.
    return static_cast<int32_t>(deviceVersions[own("DD1::getDeviceVersion").device]);
}

int32_t DD1::getDeviceVersion(int device) {
    static constexpr const char* kLocation = "DD1::getDeviceVersion";
    // Keeps only the low 7 bits of the device number for the error; -1 becomes 127.
    if (!initialised) fail(static_cast<uint32_t>(device) & 0x7F, gekNotInitialized, 0, kLocation, nullptr);
    if (device < 0 || device >= deviceCount)
        fail(static_cast<uint32_t>(device), gekInvalidDeviceRequested, 0, kLocation, nullptr);
    return static_cast<int32_t>(deviceVersions[device]);
}

// init sets the minor to 0, so after init it holds 0; the return value equals the major.
int32_t DD1::getDriverVersion(int32_t* major, int32_t* minor) {
    if (major != nullptr) *major = driverVersion;
    if (minor != nullptr) *minor = driverVersionMinor;
    return driverVersion;
}

void DD1::init() {
    static constexpr const char* kLocation = "DD1::init";
    // A second init is refused.
    if (initialised) fail(kNoDevice, gekAlreadyInitialized, 0, kLocation, nullptr);
    const CudaDriver& d = driver(kNoDevice, kLocation);
    CUresult status = d.cuInit(0);
    // The tag marks which step failed: "1" init, "V" version, "2" count, "3" to "5" the per-device
    // queries.
    if (status != kCudaSuccess) fail(kNoDevice, gekNativeError, status, kLocation, "1");
    int version = 0;
    status = d.cuDriverGetVersion(&version);
    if (status != kCudaSuccess) fail(kNoDevice, gekNativeError, status, kLocation, "V");
    driverVersion = version;
    driverVersionMinor = 0;
    int count = 0;
    status = d.cuDeviceGetCount(&count);
    if (status != kCudaSuccess) fail(kNoDevice, gekNativeError, status, kLocation, "2");
    // The name and version tables hold 16 devices; the manager uses no more in all.
    if (count < 0) count = 0;
    // More devices than kMaxDevices are ignored, not reported.
    if (count > kMaxDevices) count = kMaxDevices;
    deviceCount = static_cast<uint8_t>(count);
    // Fails with no device found when the count is zero.
    if (deviceCount == 0) fail(kNoDevice, gekNoDeviceFound, 0, kLocation, nullptr);
    for (int i = 0; i < deviceCount; ++i) {
        const uint32_t device = static_cast<uint32_t>(i);
        CUdevice handle = 0;
        status = d.cuDeviceGet(&handle, i);
        if (status != kCudaSuccess) fail(device, gekNativeError, status, kLocation, "3");
        // Zero-filled, and terminated again below in case the driver filled it completely.
        char name[1024] = {};
        status = d.cuDeviceGetName(name, static_cast<int>(sizeof name), handle);
        if (status != kCudaSuccess) fail(device, gekNativeError, status, kLocation, "4");
        name[sizeof name - 1] = 0;
        // strnlen caps the stored name at 127 characters.
        deviceNames[i].assign(name, strnlen(name, 127));
        int major = 0;
        int minor = 0;
        status = d.cuDeviceComputeCapability(&major, &minor, handle);
        if (status != kCudaSuccess) fail(device, gekNativeError, status, kLocation, "5");
        // Major times 100 plus minor times 10: capability 7.5 is stored as 750 and 3.0 as 300.
        deviceVersions[i] = static_cast<uint32_t>(major * 100 + minor * 10);
    }
    // Set only after every device was read, so a failure midway leaves the object uninitialised
    // and init may run again.
    initialised = 1;
}

// total is always the device's full memory; available is the free memory, capped by limit.
void DD1::getDeviceMemory(int device, int64_t limit, int64_t* total, int64_t* available) {
    static constexpr const char* kLocation = "DD1::getDeviceMemory";
    // The masked number is used in every error of this method; device 3 stays 3 and -1 becomes
    // 127.
    const uint32_t code = static_cast<uint32_t>(device) & 0x7F;
    if (!initialised) fail(code, gekNotInitialized, 0, kLocation, nullptr);
    if (device < 0 || device >= deviceCount) fail(code, gekInvalidDeviceRequested, 0, kLocation, nullptr);
    const CudaDriver& d = driver(code, kLocation);
    CUdevice handle = 0;
    CUresult status = d.cuDeviceGet(&handle, device);
    if (status != kCudaSuccess) fail(code, gekNativeError, status, kLocation, "1");
    size_t totalBytes = 0;
    status = d.cuDeviceTotalMem_v2(&totalBytes, handle);
    if (status != kCudaSuccess) fail(code, gekNativeError, status, kLocation, "2");
    *total = static_cast<int64_t>(totalBytes);

    Record* record;
    {
        ZICriticalSectionGuard guard(lock);
        record = findOwned();
    }
    size_t freeBytes = 0;
    size_t ignored = 0;
    // When the caller already owns a context on this device, free memory is read in it; otherwise
    // a temporary context on the device answers.
    if (record != nullptr && record->device == device) {
        status = d.cuMemGetInfo_v2(&freeBytes, &ignored);
        if (status != kCudaSuccess) fail(code, gekNativeError, status, kLocation, "3");
    } else {
        CUcontext temporary = nullptr;
        status = d.cuCtxCreate_v2(&temporary, 0, handle);
        if (status != kCudaSuccess) fail(code, gekNativeError, status, kLocation, "4");
        status = d.cuMemGetInfo_v2(&freeBytes, &ignored);
        // The temporary context is destroyed before failing, so it does not stay current on the
        // thread.
        if (status != kCudaSuccess) {
            d.cuCtxDestroy_v2(temporary);
            fail(code, gekNativeError, status, kLocation, "5");
        }
        // Destroying the temporary context unbinds it; the caller's own context is current again.
        status = d.cuCtxDestroy_v2(temporary);
        if (status != kCudaSuccess) fail(code, gekNativeError, status, kLocation, "6");
    }
    // limit -1 means no cap; with 8 GiB free and limit 2 GiB the answer is 2 GiB, and a limit
    // above the free amount changes nothing.
    int64_t result = static_cast<int64_t>(freeBytes);
    if (limit != -1 && limit < result) result = limit;
    *available = result;
}

bool DD1::testDevice(int device, std::string& log) {
    // The base test runs first; its false ends the check with no driver call.
    if (!GPUApi::testDevice(device, log)) return false;
    try {
        const uint32_t code = static_cast<uint32_t>(device) & 0x7F;
        const CudaDriver& d = driver(code, "DD1::testDevice");
        CUdevice handle = 0;
        CUresult status = d.cuDeviceGet(&handle, device);
        if (status != kCudaSuccess) {
            logGPUError(GPUError::compose(0, code, gekNativeError, status), "DD1::testDevice", "2");
            return false;
        }
        int major = 0;
        int minor = 0;
        status = d.cuDeviceComputeCapability(&major, &minor, handle);
        if (status != kCudaSuccess) {
            logGPUError(GPUError::compose(0, code, gekNativeError, status), "DD1::testDevice", "1");
            return false;
        }
        // Accepts from capability 3.0 up to any major 7: 7.5 gives 750 and passes, 2.1 gives 210
        // and fails, 8.0 fails on the major.
        if (major * 100 + minor * 10 >= 300 && major <= 7) return true;
        char line[96];
        std::snprintf(line, sizeof line, "Unsupported compute capability: %d.%d\n", major, minor);
        log += line;
        return false;
    } catch (const GPUError&) {
        return false;
    }
}

// ---- Contexts ----

CUresult DD1::endRecord(Record* record, const char** tag) {
    // Only the first threadDataCount sets had their thread data created, so only those are
    // destroyed.
    const RegistrySnapshot modules = snapshot();
    for (int j = 0; j < record->threadDataCount && j < modules.count; ++j)
        if (modules.entries[j].destroyThreadData != nullptr) modules.entries[j].destroyThreadData();
    // Holds the first failing status, with tag "1" for unload and "2" for context destruction;
    // later failures do not replace it, and the record is removed and deleted either way.
    CUresult kept = kCudaSuccess;
    const CudaDriver* d = cudaDriver();
    // Without a driver, nothing is unloaded or destroyed, but the record is still removed.
    if (d != nullptr) {
        for (int j = 0; j < record->moduleCount; ++j) {
            if (record->modules[j] == nullptr) continue;
            const CUresult status = d->cuModuleUnload(record->modules[j]);
            if (status != kCudaSuccess && kept == kCudaSuccess) {
                kept = status;
                *tag = "1";
            }
        }
        if (record->context != nullptr) {
            const CUresult status = d->cuCtxDestroy_v2(record->context);
            if (status != kCudaSuccess && kept == kCudaSuccess) {
                kept = status;
                *tag = "2";
            }
        }
    }
    {
        ZICriticalSectionGuard guard(lock);
        const int at = indexOf(record);
        if (at >= 0) {
            // Shifts the later records down so the array stays contiguous and in order.
            for (int i = at; i + 1 < recordCount; ++i) records[i] = records[i + 1];
            records[--recordCount] = nullptr;
        }
    }
    // The record is gone; callers must not use their reference after this.
    delete record;
    return kept;
}

// The name and flag parameters are unused.
void DD1::createContext(int device, int managerDevice, const std::u16string&, bool) {
    static constexpr const char* kLocation = "DD1::createContext";
    if (!initialised) fail(kNoDevice, gekNotInitialized, 0, kLocation, nullptr);
    {
        ZICriticalSectionGuard guard(lock);
        // A thread holds at most one context.
        if (findOwned() != nullptr) fail(kNoDevice, gekAlreadyInitialized, 0, kLocation, nullptr);
    }
    if (device < 0 || device >= deviceCount)
        fail(static_cast<uint32_t>(device) & 0x7F, gekInvalidDeviceRequested, 0, kLocation, nullptr);
    const uint32_t code = static_cast<uint32_t>(device);
    const CudaDriver& d = driver(code, kLocation);
    CUdevice handle = 0;
    CUresult status = d.cuDeviceGet(&handle, device);
    if (status != kCudaSuccess) fail(code, gekNativeError, status, kLocation, "1");
    int maxThreads = 0;
    // Read before the context exists and kept for getMaxWorkGroupSize.
    status = d.cuDeviceGetAttribute(&maxThreads, kCudaDeviceAttributeMaxThreadsPerBlock, handle);
    if (status != kCudaSuccess) fail(code, gekNativeError, status, kLocation, "3");
    CUcontext context = nullptr;
    // The driver also makes a newly created context current on the calling thread.
    status = d.cuCtxCreate_v2(&context, 0, handle);
    if (status != kCudaSuccess) fail(code, gekNativeError, status, kLocation, "4");

    auto* record = new Record();
    record->owner = gpuThreadId();
    record->context = context;
    record->device = static_cast<uint8_t>(device);
    record->managerDevice = static_cast<uint8_t>(managerDevice);
    record->handle = handle;
    record->maxThreads = maxThreads;
    {
        ZICriticalSectionGuard guard(lock);
        // With the array full, the new context is destroyed and the record deleted before failing
        // with invalid value and tag "4".
        if (recordCount >= kMaxContexts) {
            delete record;
            d.cuCtxDestroy_v2(context);
            fail(code, gekNativeError, kCudaInvalidValue, kLocation, "4");
        }
        records[recordCount++] = record;
    }

    // Every registered set's program goes into the context; the first failure ends the whole context,
    // so that the thread is left without one and may try again.
    const RegistrySnapshot modules = snapshot();
    uint32_t failedKind = gekSuccess;
    CUresult failedStatus = kCudaSuccess;
    for (int j = 0; j < modules.count; ++j) {
        const CudaModuleCallbacks& set = modules.entries[j];
        const void* image = nullptr;
        size_t size = 0;
        // A missing or refusing provider, an empty image and a driver load failure each end the
        // loop with their own kind.
        if (set.imageProvider == nullptr || !set.imageProvider(&image, &size)) {
            failedKind = gekGetModuleFailed;
            break;
        }
        if (image == nullptr || size == 0) {
            failedKind = gekNoSourceToLoad;
            break;
        }
        CUmodule module = nullptr;
        status = d.cuModuleLoadData(&module, image);
        if (status != kCudaSuccess) {
            failedKind = gekNativeError;
            failedStatus = status;
            break;
        }
        // The count grows before the thread data is made, so endRecord unloads this module even
        // when createThreadData fails; threadDataCount counts only sets whose data was created.
        record->modules[j] = module;
        record->moduleCount = j + 1;
        if (set.createThreadData != nullptr && !set.createThreadData(device, module)) {
            failedKind = gekInitThreadDataFailed;
            break;
        }
        record->threadDataCount = j + 1;
    }
    // Every set loaded, so the context stays with the thread.
    if (failedKind == gekSuccess) return;
    const GPUError error = GPUError::make(0, code, failedKind, failedStatus);
    logGPUError(error.code, kLocation, failedKind == gekNativeError ? "5" : nullptr);
    const char* ignored = nullptr;
    // endRecord's own status is ignored; the error thrown is the one that stopped loading.
    endRecord(record, &ignored);
    throw error;
}

// Each set's adopt callback receives the context handle, after acquireContext has made it the
// thread's.
void DD1::adopt(Record& record) {
    const RegistrySnapshot modules = snapshot();
    for (int j = 0; j < modules.count; ++j)
        if (modules.entries[j].adoptThreadData != nullptr)
            modules.entries[j].adoptThreadData(asHandle(record.context));
}

// parked is the handle releaseContext gave out.
void DD1::acquireContext(uint64_t parked) {
    static constexpr const char* kLocation = "DD1::acquireContext";
    if (!initialised) fail(kNoDevice, gekNotInitialized, 0, kLocation, nullptr);
    const CudaDriver& d = driver(kNoDevice, kLocation);
    Record* record = nullptr;
    {
        ZICriticalSectionGuard guard(lock);
        // A thread that already owns a record cannot take another.
        if (Record* mine = findOwned()) fail(mine->device, gekAlreadyInitialized, 0, kLocation, nullptr);
        for (int i = 0; i < recordCount && record == nullptr; ++i)
            if (records[i]->owner == 0 && asHandle(records[i]->context) == parked) record = records[i];
        if (record == nullptr) fail(kNoDevice, gekInvalidGPUContext, 0, kLocation, nullptr);
        // The push and the owner change happen under lock, so no other thread can claim the same
        // record in between.
        const CUresult status = d.cuCtxPushCurrent_v2(record->context);
        if (status != kCudaSuccess) fail(record->device, gekNativeError, status, kLocation, nullptr);
        record->owner = gpuThreadId();
    }
    // The callbacks run after the lock is released.
    adopt(*record);
}

void DD1::destroyContext() {
    static constexpr const char* kLocation = "DD1::destroyContext";
    // The device is copied out first because endRecord deletes the record.
    Record& record = own(kLocation);
    const uint32_t device = record.device;
    const char* tag = nullptr;
    const CUresult kept = endRecord(&record, &tag);
    // The context is gone either way; a sticky fault was already reported where it happened.
    if (kept != kCudaSuccess && !isStickyCudaStatus(kept)) fail(device, gekNativeError, kept, kLocation, tag);
}

void DD1::releaseContext(uint64_t* parked) {
    static constexpr const char* kLocation = "DD1::releaseContext";
    // parked is cleared first, so a caller sees 0 after a fault or a failed pop.
    Record& record = own(kLocation);
    *parked = 0;
    if (record.faulted) {
        // A context with a sticky fault cannot serve the next taker: it is ended, and the slot gets a
        // new one next time.
        const char* tag = nullptr;
        endRecord(&record, &tag);
        return;
    }
    const CudaDriver& d = driver(record.device, kLocation);
    CUcontext popped = nullptr;
    // A failed pop throws here and the record stays owned by this thread.
    check(record, d.cuCtxPopCurrent_v2(&popped), kLocation);
    {
        ZICriticalSectionGuard guard(lock);
        // Cleared under lock so acquireContext's search sees either owned or parked, never in
        // between.
        record.owner = 0;
    }
    *parked = asHandle(record.context);
    // The park callbacks get the same handle a later acquireContext will be given.
    const RegistrySnapshot modules = snapshot();
    for (int j = 0; j < modules.count; ++j)
        if (modules.entries[j].parkThreadData != nullptr) modules.entries[j].parkThreadData(*parked);
}

// ---- Streams and events ----

uint64_t DD1::createStream() {
    static constexpr const char* kLocation = "DD1::createStream";
    Record& record = own(kLocation);
    CUstream stream = nullptr;
    // The new stream is not made current; setCurrentStream does that.
    check(record, driver(record.device, kLocation).cuStreamCreate(&stream, 0), kLocation);
    return asHandle(stream);
}

void DD1::destroyStream(uint64_t stream) {
    static constexpr const char* kLocation = "DD1::destroyStream";
    Record& record = own(kLocation);
    // The current stream is cleared when it is the one destroyed, so later copies take the
    // blocking path; the status is checked only afterwards, so this happens even on failure.
    const CUresult status = driver(record.device, kLocation).cuStreamDestroy_v2(fromHandle<CUstream>(stream));
    if (asHandle(record.stream) == stream) record.stream = nullptr;
    check(record, status, kLocation);
}

void DD1::setCurrentStream(uint64_t stream) {
    // Handle 0 selects the null stream, which sends copies down the blocking path.
    own("DD1::setCurrentStream").stream = fromHandle<CUstream>(stream);
}

uint64_t DD1::createEvent(bool noTiming) {
    static constexpr const char* kLocation = "DD1::createEvent";
    Record& record = own(kLocation);
    const CudaDriver& d = driver(record.device, kLocation);
    CUevent event = nullptr;
    // noTiming adds the flag that disables timing; such an event cannot be used with
    // timeBetweenEvents.
    check(record, d.cuEventCreate(&event, noTiming ? kCudaEventDisableTiming : 0), kLocation, "EC");
    // Recorded at once on the current stream, so the event marks the point after all work queued
    // so far.
    const CUresult status = d.cuEventRecord(event, record.stream);
    if (status != kCudaSuccess) {
        // Destroyed before check throws, so a failed record leaves no event behind.
        d.cuEventDestroy_v2(event);
        check(record, status, kLocation, "ER");
    }
    record.synchronised = 0;
    return asHandle(event);
}

void DD1::destroyEvent(uint64_t& event) {
    static constexpr const char* kLocation = "DD1::destroyEvent";
    Record& record = own(kLocation);
    const CUevent e = fromHandle<CUevent>(event);
    // The caller's handle is zeroed before the driver call, so it is cleared even if the call
    // fails.
    event = 0;
    check(record, driver(record.device, kLocation).cuEventDestroy_v2(e), kLocation);
}

void DD1::waitAndDestroyEvent(uint64_t& event) {
    static constexpr const char* kLocation = "DD1::waitAndDestroyEvent";
    Record& record = own(kLocation);
    const CudaDriver& d = driver(record.device, kLocation);
    const CUevent e = fromHandle<CUevent>(event);
    // Both calls run before either status is checked, so the event is always destroyed and the
    // handle zeroed; a failed wait is reported before a failed destroy.
    const CUresult waited = d.cuStreamWaitEvent(record.stream, e, 0);
    const CUresult destroyed = d.cuEventDestroy_v2(e);
    event = 0;
    check(record, waited, kLocation, "W");
    check(record, destroyed, kLocation, "D");
}

int64_t DD1::timeBetweenEvents(uint64_t first, uint64_t second) {
    static constexpr const char* kLocation = "DD1::timeBetweenEvents";
    Record& record = own(kLocation);
    float milliseconds = 0;
    check(record,
          driver(record.device, kLocation)
              .cuEventElapsedTime(&milliseconds, fromHandle<CUevent>(first), fromHandle<CUevent>(second)),
          kLocation);
    // Milliseconds become microseconds: 2.5 ms gives 2500.
    return static_cast<int64_t>(milliseconds * 1000.0f);
}

int64_t DD1::getEventTimestamp(uint64_t) {
    throw std::runtime_error("Not implemented");
}

int DD1::getEventStatus(uint64_t event) {
    static constexpr const char* kLocation = "DD1::getEventStatus";
    Record& record = own(kLocation);
    // Only not-ready counts as pending; every other status, errors included, returns 1.
    return driver(record.device, kLocation).cuEventQuery(fromHandle<CUevent>(event)) == kCudaNotReady ? 0 : 1;
}

void DD1::waitForGPUEventOnCPU(uint64_t event) {
    static constexpr const char* kLocation = "DD1::waitForGPUEventOnCPU";
    Record& record = own(kLocation);
    check(record, driver(record.device, kLocation).cuEventSynchronize(fromHandle<CUevent>(event)), kLocation,
          "ES");
}

void DD1::synchronize() {
    static constexpr const char* kLocation = "DD1::synchronize";
    Record& record = own(kLocation);
    check(record, driver(record.device, kLocation).cuCtxSynchronize(), kLocation);
    // Set only after the driver confirmed that all queued work is done.
    record.synchronised = 1;
}

void DD1::ensureSynchronized() {
    Record& record = own("DD1::ensureSynchronized");
    // Skips the driver call when nothing was queued since the last synchronisation.
    if (!record.synchronised) synchronize();
}

// ---- Device memory ----

uint64_t DD1::mallocGPU(uint64_t bytes) {
    static constexpr const char* kLocation = "DD1::mallocGPU";
    // Unlike most methods this logs and returns 0 instead of throwing when uninitialised or
    // without a context.
    if (!initialised) {
        logGPUError(GPUError::compose(0, kNoDevice, gekNotInitialized), kLocation, nullptr);
        return 0;
    }
    Record* record;
    {
        ZICriticalSectionGuard guard(lock);
        record = findOwned();
    }
    if (record == nullptr) {
        logGPUError(GPUError::compose(0, kNoDevice, gekThreadIsNotInitialized), kLocation, nullptr);
        return 0;
    }
    // Zero bytes returns 0 without reaching the driver.
    if (bytes == 0) return 0;
    const CudaDriver& d = driver(record->device, kLocation);
    CUdeviceptr pointer = 0;
    // Rounds up to a multiple of 16: 1 becomes 16 and 17 becomes 32; within 15 of the 64-bit
    // maximum the sum wraps, rounded falls below bytes, and the request is refused as invalid
    // value.
    const uint64_t rounded = (bytes + 15) / 16 * 16;
    const CUresult status = rounded < bytes ? kCudaInvalidValue : d.cuMemAlloc_v2(&pointer, rounded);
    if (status == kCudaSuccess) {
        // The statistics receive the requested size, not the rounded one.
        UpdateMallocGPUStats(record->managerDevice, static_cast<int64_t>(asHandle(record->context)), pointer,
                             static_cast<int64_t>(bytes));
        return pointer;
    }
    // A sticky status marks the record here too, since this path does not use check.
    if (isStickyCudaStatus(status)) record->faulted = true;
    const GPUError error = GPUError::make(0, record->device, gekNativeError, status);
    char sentence[kGPUErrorMessageSize];
    formatGPUErrorMessage(error, sentence);
    // The error is logged as a sentence followed by advice, then thrown.
    LogError(sentence, nullptr, -1);
    LogError("GPU failed to allocate the requested amount of memory.\nTry to reduce the amount of used GPU "
             "memory in Preferences > Performance.",
             nullptr, -1);
    throw error;
}

void DD1::freeGPU(uint64_t handle) {
    static constexpr const char* kLocation = "DD1::freeGPU";
    Record& record = own(kLocation);
    const CUresult status = driver(record.device, kLocation).cuMemFree_v2(handle);
    check(record, status, kLocation);
    // Reached only after a successful free; -1 marks the pointer as released in the statistics.
    UpdateMallocGPUStats(record.managerDevice, static_cast<int64_t>(asHandle(record.context)), handle, -1);
}

// ---- Page-locked memory ----

bool DD1::makePinningContextCurrent(CUresult* status, const char** tag) {
    const CudaDriver* d = cudaDriver();
    if (d == nullptr) {
        *status = kCudaNotInitialized;
        return false;
    }
    if (pinningContext != nullptr) {
        *status = d->cuCtxPushCurrent_v2(pinningContext);
        *tag = "3";
        return *status == kCudaSuccess;
    }
    CUdevice handle = 0;
    *status = d->cuDeviceGet(&handle, pinningDevice);
    *tag = "1";
    if (*status != kCudaSuccess) return false;
    *status = d->cuCtxCreate_v2(&pinningContext, 0, handle);
    *tag = "2";
    // Reset to null so the next call tries to create it again.
    if (*status != kCudaSuccess) pinningContext = nullptr;
    return *status == kCudaSuccess;
}

// Returns null and logs on any failure; never throws.
void* DD1::mallocPinned(uint64_t bytes) {
    static constexpr const char* kLocation = "DD1::mallocPinned";
    if (!initialised) {
        logGPUError(GPUError::compose(0, pinningDevice, gekNotInitialized), kLocation, nullptr);
        return nullptr;
    }
    // Held across push, allocation and pop so no other thread's use of the pinning context
    // interleaves.
    ZICriticalSectionGuard guard(lock);
    CUresult status = kCudaSuccess;
    const char* tag = nullptr;
    void* block = nullptr;
    if (makePinningContextCurrent(&status, &tag)) {
        // makePinningContextCurrent succeeded, so the driver table is loaded.
        const CudaDriver& d = *cudaDriver();
        status = d.cuMemHostAlloc(&block, bytes, kCudaHostAllocPortable);
        tag = "4";
        CUcontext popped = nullptr;
        const CUresult pop = d.cuCtxPopCurrent_v2(&popped);
        // A block allocated while the pop failed is freed again, and the pop's status is the one
        // reported.
        if (status == kCudaSuccess && pop != kCudaSuccess) {
            d.cuMemFreeHost(block);
            status = pop;
            tag = "5";
        }
    }
    if (status == kCudaSuccess) return block;
    logGPUError(GPUError::compose(0, pinningDevice, gekNativeError, status), kLocation, tag);
    return nullptr;
}

void DD1::freePinned(void* host) {
    static constexpr const char* kLocation = "DD1::freePinned";
    ZICriticalSectionGuard guard(lock);
    // Fails when no pinning context was ever created.
    if (pinningContext == nullptr) fail(pinningDevice, gekFreePinnedWithoutAlloc, 0, kLocation, nullptr);
    const CudaDriver& d = driver(pinningDevice, kLocation);
    CUresult status = d.cuCtxPushCurrent_v2(pinningContext);
    if (status != kCudaSuccess) fail(pinningDevice, gekNativeError, status, kLocation, "1");
    const CUresult freed = d.cuMemFreeHost(host);
    CUcontext popped = nullptr;
    const CUresult pop = d.cuCtxPopCurrent_v2(&popped);
    // A failed free is reported in preference to a failed pop.
    status = freed != kCudaSuccess ? freed : pop;
    if (status != kCudaSuccess) fail(pinningDevice, gekNativeError, status, kLocation, "3");
}

// Returns false on failure; only the uninitialised case is logged.
bool DD1::pinMemory(void* host, uint64_t bytes) {
    if (!initialised) {
        logGPUError(GPUError::compose(0, pinningDevice, gekNotInitialized), "DD1::pinMemory", nullptr);
        return false;
    }
    ZICriticalSectionGuard guard(lock);
    CUresult status = kCudaSuccess;
    const char* tag = nullptr;
    if (!makePinningContextCurrent(&status, &tag)) return false;
    const CudaDriver& d = *cudaDriver();
    status = d.cuMemHostRegister_v2(host, bytes, kCudaHostRegisterPortable);
    CUcontext popped = nullptr;
    const CUresult pop = d.cuCtxPopCurrent_v2(&popped);
    // A registration whose pop failed is undone, so true always means registered with the context
    // popped.
    if (status == kCudaSuccess && pop != kCudaSuccess) {
        d.cuMemHostUnregister(host);
        return false;
    }
    return status == kCudaSuccess;
}

// Every failure is silent: no context, no driver or a failed push returns at once.
void DD1::unpinMemory(void* host) {
    ZICriticalSectionGuard guard(lock);
    const CudaDriver* d = cudaDriver();
    if (pinningContext == nullptr || d == nullptr) return;
    if (d->cuCtxPushCurrent_v2(pinningContext) != kCudaSuccess) return;
    d->cuMemHostUnregister(host);
    CUcontext popped = nullptr;
    d->cuCtxPopCurrent_v2(&popped);
}

// ---- Queries ----

uint32_t DD1::getMaxWorkGroupSize() {
    // Read from the device when the context was created.
    return static_cast<uint32_t>(own("DD1::getMaxWorkGroupSize").maxThreads);
}

int DD1::getCurrentDeviceNumber() {
    return own("DD1::getCurrentDeviceNumber").device;
}

// Parked and owned records together.
int DD1::contextRecordCount() {
    ZICriticalSectionGuard guard(lock);
    return recordCount;
}

// Parked records are those with owner 0.
int DD1::parkedContextCount() {
    ZICriticalSectionGuard guard(lock);
    int parked = 0;
    for (int i = 0; i < recordCount; ++i)
        if (records[i]->owner == 0) ++parked;
    return parked;
}

namespace {

// A status and its fixed description.
struct StatusText {
    int16_t status;
    const char* text;
};

// The texts of drivers too old to give their own; the last entry answers every unlisted status.
constexpr StatusText kStatusTexts[] = {
    {0, "No errors"},
    {1, "Invalid value"},
    {2, "Out of memory"},
    {3, "Driver not initialized"},
    {4, "Driver deinitialized"},
    {5, "Profiler disabled"},
    {6, "Profiler not initialized"},
    {7, "Profiler already started"},
    {8, "Profiler already stopped"},
    {100, "No CUDA-capable device available"},
    {101, "Invalid device"},
    {200, "Invalid kernel image"},
    {201, "Invalid context"},
    {202, "Context already current"},
    {205, "Map failed"},
    {206, "Unmap failed"},
    {207, "Array is mapped"},
    {208, "Already mapped"},
    {209, "No binary for GPU"},
    {210, "Already acquired"},
    {211, "Not mapped"},
    {212, "Mapped resource not available for access as an array"},
    {213, "Mapped resource not available for access as a pointer"},
    {214, "Uncorrectable ECC error detected"},
    {215, "CUlimit not supported by device"},
    {216, "Context already in use"},
    {217, "Peer access is not supported across the given devices"},
    {300, "Invalid source"},
    {301, "File not found"},
    {302, "Link to a shared object failed to resolve"},
    {303, "Shared object initialization failed"},
    {304, "An OS call failed"},
    {400, "Invalid handle"},
    {500, "A named symbol was not found"},
    {600, "Asynchronous operations issued previously have not completed yet"},
    {719, "An exception occurred on the device while executing a kernel"},
    {701, "A launch did not occur because it did not have appropriate resources"},
    {702, "Launch exceeded timeout"},
    {703, "Launch with incompatible texturing"},
    {704, "Peer access already enabled"},
    {705, "Peer access not enabled"},
    {708, "Primary context for the specified device has already been initialized"},
    {709, "The context current to the calling thread has been destroyed or is a primary context which has "
          "not yet been initialized"},
    {710, "A device-side assert triggered during kernel execution"},
    {711, "The hardware resources required to enable peer access have been exhausted"},
    {712, "Memory range has already been registered"},
    {713, "The pointer does not correspond to any currently registered memory region"},
    {800, "The attempted operation is not permitted"},
    {801, "The attempted operation is not supported on the current system or device"},
    {999, "Unknown error"},
};
// Fixes the entry count at 50, so adding or removing an entry also means changing this number.
static_assert(std::size(kStatusTexts) == 50);

} // namespace

const char* DD1::getErrorString(int32_t status) {
    const CudaDriver* d = cudaDriver();
    int version = 0;
    // A driver reporting version 6000 or more is asked for its own text; a failed answer gets a
    // fixed message rather than the table.
    if (d != nullptr && d->cuDriverGetVersion(&version) == kCudaSuccess && version >= 6000) {
        const char* text = nullptr;
        if (d->cuGetErrorString(status, &text) == kCudaSuccess && text != nullptr) return text;
        return "Failed to obtain error description string";
    }
    // The status is compared as 16 bits; an unlisted one gets the last entry's text.
    const int16_t wanted = static_cast<int16_t>(status);
    for (const StatusText& entry : kStatusTexts)
        if (entry.status == wanted) return entry.text;
    return kStatusTexts[std::size(kStatusTexts) - 1].text;
}

// ---- Lifetime ----

DD1::~DD1() {
    // Walks backwards and rechecks under lock each time, because destroyContext removes records
    // and shifts the rest down.
    for (int i = recordCount - 1; i >= 0; --i) {
        Record* record;
        {
            ZICriticalSectionGuard guard(lock);
            if (i >= recordCount) continue;
            record = records[i];
            // Owned records and records without a context are skipped here and only freed below.
            if (record->owner != 0 || record->context == nullptr) continue;
        }
        try {
            // Takes the parked context onto this thread and ends it; if this thread already owns a
            // record, acquireContext throws and the record is left for the plain delete below.
            acquireContext(asHandle(record->context));
            destroyContext();
        } catch (const GPUError&) {
            // Ending what is left: the next record is tried.
        }
    }
    const CudaDriver* d = cudaDriver();
    if (pinningContext != nullptr && d != nullptr) {
        // Pushed first so the pinning context is current when it is destroyed.
        d->cuCtxPushCurrent_v2(pinningContext);
        d->cuCtxDestroy_v2(pinningContext);
    }
    pinningContext = nullptr;
    // Records still owned by a thread (a thread that never gave its slot back) are only freed here.
    for (int i = 0; i < recordCount; ++i) delete records[i];
    recordCount = 0;
}

// ---- The probe ----

namespace {

// A crash inside the driver during the probe is caught and counts as the failure of that step.
thread_local sigjmp_buf* tCrashJump = nullptr;

// When a guard is armed on this thread, jumps back into guarded with the signal number; otherwise
// restores the default action and raises the signal again so the crash proceeds as usual.
void onCrash(int signal) {
    if (tCrashJump != nullptr) siglongjmp(*tCrashJump, signal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class CrashGuard {
public:
    // The signals a faulting call into the driver can raise.
    static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
    CrashGuard() {
        struct sigaction action {};
        action.sa_handler = &onCrash;
        sigemptyset(&action.sa_mask);
        // SA_NODEFER leaves the signal unblocked while the handler runs, since the handler leaves
        // by jumping rather than returning.
        action.sa_flags = SA_NODEFER;
        // The previous actions are saved one by one so the destructor can put them back.
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &saved_[i]);
    }
    ~CrashGuard() {
        // Disarmed before the old actions return, so a later crash is not routed to a finished
        // jump buffer.
        tCrashJump = nullptr;
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    }
    CrashGuard(const CrashGuard&) = delete;
    CrashGuard& operator=(const CrashGuard&) = delete;

private:
    // One saved action per entry of kSignals, in the same order.
    struct sigaction saved_[std::size(kSignals)]{};
};

// Runs call under the guard; false when it crashed.
template <typename Call> bool guarded(Call&& call) {
    // Installed before sigsetjmp, so the handlers are restored by its destructor on both the
    // normal and the crash path.
    CrashGuard guard;
    sigjmp_buf jump;
    // The mask argument 1 saves the signal mask, which the jump restores; after a crash sigsetjmp
    // returns the nonzero signal number and guarded returns false.
    if (sigsetjmp(jump, 1) != 0) return false;
    tCrashJump = &jump;
    // A crash leaves call by siglongjmp, so nothing after the faulting point inside it runs,
    // including destructors of its locals.
    call();
    tCrashJump = nullptr;
    return true;
}

constexpr const char* kInstallAdvice =
    "If you use an NVIDIA card, please install the latest video driver with CUDA support.\n";

// Accepts 6050 or more; the message prints the version as major.minor: 6050 gives 6050/1000 = 6
// and (6050 % 100)/10 = 5, so "6.5". A null function or failed call leaves 0, shown as 0.0.
int checkDriverVersion(CUresult (*getVersion)(int*), std::string* log) {
    int version = 0;
    if (getVersion != nullptr && getVersion(&version) == kCudaSuccess && version >= 6050) return 1;
    if (log != nullptr) {
        char line[256];
        std::snprintf(
            line, sizeof line,
            "CUDA driver is too old: installed version %d.%d, required version: %d.%d or higher. \n%s",
            version / 1000, (version % 100) / 10, 6, 5, kInstallAdvice);
        *log += line;
    }
    return 0;
}

void append(std::string* log, const std::string& text) {
    // A null log discards the text.
    if (log != nullptr) *log += text;
}

} // namespace

// Uses the process's loaded driver; without it the check fails and logs with version 0.
int checkCUDADriverVersion(std::string* log) {
    const CudaDriver* d = cudaDriver();
    return checkDriverVersion(d != nullptr ? d->cuDriverGetVersion : nullptr, log);
}

// Probes with its own dlopen and dlsym rather than cudaDriver, and closes the library again; the
// hooks may veto the probe before anything is loaded.
int probeCUDA(std::string* log) {
    append(log, "Looking for NVIDIA CUDA-capable devices...\n");
    if (cudaEnableHooks.check != nullptr && !cudaEnableHooks.check(log)) return 0;
    if (cudaEnableHooks.markAttempt != nullptr) cudaEnableHooks.markAttempt();

    // volatile so the value written inside the guarded call is read from memory after it returns.
    void* volatile library = nullptr;
    if (!guarded([&] { library = dlopen(kCudaDriverLibrary, RTLD_NOW | RTLD_LOCAL); }) ||
        library == nullptr) {
        append(log,
               std::string("Failed to load CUDA driver (") + kCudaDriverLibrary + ").\n" + kInstallAdvice);
        return 0;
    }
    // 3 marks any failure; only 0 leads to success.
    volatile int result = 0;
    using InitFn = CUresult (*)(unsigned);
    using VersionFn = CUresult (*)(int*);
    // Either symbol may be null; the calls below test for that.
    auto init = reinterpret_cast<InitFn>(dlsym(library, "cuInit"));
    auto version = reinterpret_cast<VersionFn>(dlsym(library, "cuDriverGetVersion"));
    const std::string initFailure = std::string("Failed to initialize CUDA driver.\n") + kInstallAdvice;
    const bool survived = guarded([&] {
        const CUresult status = init != nullptr ? init(0) : kCudaNotInitialized;
        if (status != kCudaSuccess) {
            append(log, initFailure);
            result = 3;
        } else if (!checkDriverVersion(version, log)) {
            result = 3;
        }
    });
    // A crash inside cuInit or the version check counts as an init failure.
    if (!survived) {
        result = 3;
        append(log, initFailure);
    }
    // The version line is logged only after init and the version check passed.
    if (result == 0) {
        int number = 0;
        if (version == nullptr || version(&number) != kCudaSuccess) {
            append(log, std::string("Could not obtain CUDA driver version.\n") + kInstallAdvice);
        } else {
            char line[64];
            std::snprintf(line, sizeof line, "CUDA driver version: %d\n", number);
            append(log, line);
        }
    }
    // This handle is closed; cudaDriver keeps its own, opened separately.
    dlclose(library);
    // Runs after every probe that got past loading the library, whatever the result.
    if (cudaEnableHooks.markSuccess != nullptr) cudaEnableHooks.markSuccess();
    if (result != 0) return 0;
    append(log, "NVIDIA CUDA initialized successfully.\n");
    return 1;
}

void installCUDABackEnd() {
    // Slot 0 gets a probe that passes only when probeCUDA returns 1, and a factory that creates a
    // new back end on every call.
    gpuBackEnd(0) = {[](std::string& log) { return probeCUDA(&log) == 1; },
                     []() -> GPUApi* { return new DD1(); }};
}
