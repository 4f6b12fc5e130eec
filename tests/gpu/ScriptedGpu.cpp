/*
 * Imitates a GPU interface in memory so that code driving the interface can be tested without
 * hardware. A ScriptedGpuScope puts probe and create functions for both interface slots (0 and 1)
 * into gpuBackEnd and holds the devices and queued failures each new ScriptedGpu receives. A
 * ScriptedGpu binds contexts to calling thread ids and keeps device memory as byte vectors keyed
 * by handle, events as done flags, and running counters. Its operations that need a context go
 * through own(), which checks init, finds the caller's context and fires any scripted failure.
 * Every failure is logged, then thrown as a GPUError.
 */
#include "ScriptedGpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "gpu/GPUInterface.h"
#include "gpu/GPUManager.h"

namespace {

// Indexed by interface: the devices a created object gets, the failures (operation, nth, status)
// queued on it, and the object made last. Only made is read and written under gScriptMutex.
struct Script {
    std::vector<ScriptedDevice> devices[2];
    std::vector<std::tuple<std::string, int, int32_t>> failures[2];
    ScriptedGpu* made[2] = {nullptr, nullptr};
};
Script gScript;
std::mutex gScriptMutex;

// Appends a line to the log and succeeds only when devices are scripted for this interface.
template <int Api> bool probe(std::string& log) {
    log += Api == 0 ? "Scripted CUDA probe\n" : "Scripted OpenCL probe\n";
    return !gScript.devices[Api].empty();
}

// Copies the scripted devices and queues the scripted failures before the object is published in
// made. The caller owns the returned object.
template <int Api> GPUApi* create() {
    auto* object = new ScriptedGpu(Api, gScript.devices[Api]);
    for (const auto& [operation, nth, status] : gScript.failures[Api]) object->failOn(operation, nth, status);
    std::lock_guard<std::mutex> guard(gScriptMutex);
    gScript.made[Api] = object;
    return object;
}

} // namespace

// ---- The scope ----

ScriptedGpuScope::ScriptedGpuScope(std::vector<ScriptedDevice> cudaDevices,
                                   std::vector<ScriptedDevice> openclDevices) {
    // Replaces the devices and clears failures, so failOnCreate must be called after the scope is
    // built and before the interface is created.
    gScript.devices[0] = std::move(cudaDevices);
    gScript.devices[1] = std::move(openclDevices);
    gScript.failures[0].clear();
    gScript.failures[1].clear();
    gpuBackEnd(0) = {&probe<0>, &create<0>};
    gpuBackEnd(1) = {&probe<1>, &create<1>};
}

// Removes both back ends and resets the script; made pointers are dropped, and the objects they
// point to are not deleted here.
ScriptedGpuScope::~ScriptedGpuScope() {
    gpuBackEnd(0) = {};
    gpuBackEnd(1) = {};
    gScript = Script();
}

// The object created last for CUDA, or null when none was made or it has been destroyed.
ScriptedGpu* ScriptedGpuScope::cuda() {
    std::lock_guard<std::mutex> guard(gScriptMutex);
    return gScript.made[0];
}

ScriptedGpu* ScriptedGpuScope::opencl() {
    std::lock_guard<std::mutex> guard(gScriptMutex);
    return gScript.made[1];
}

// Any api other than 1 is queued for interface 0.
void ScriptedGpuScope::failOnCreate(int api, const std::string& operation, int nth, int32_t status) {
    gScript.failures[api == 1 ? 1 : 0].emplace_back(operation, nth, status);
}

// ---- The interface ----

ScriptedGpu::ScriptedGpu(int api, std::vector<ScriptedDevice> devices)
    : api_(api), devices_(std::move(devices)) {}

// Clears made only while it still points here, so destroying an older object does not hide a newer
// one.
ScriptedGpu::~ScriptedGpu() {
    std::lock_guard<std::mutex> guard(gScriptMutex);
    if (gScript.made[api_] == this) gScript.made[api_] = nullptr;
}

// A second call for the same operation replaces the first. nth counts calls: 1 fails the next
// call, 3 the third.
void ScriptedGpu::failOn(const std::string& operation, int nth, int32_t status) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    failures_[operation] = {nth, status};
}

// A negative device is encoded as kNoDevice. The error is logged under "Scripted::" plus the
// operation before it is thrown.
void ScriptedGpu::raise(uint32_t kind, int device, const char* operation, int32_t status) {
    const uint32_t code = GPUError::compose(
        api_, device < 0 ? GPUError::kNoDevice : static_cast<uint32_t>(device), kind, status);
    const std::string location = std::string("Scripted::") + operation;
    logGPUError(code, location.c_str(), nullptr);
    throw GPUError{code};
}

// With nth 2 the first call counts down to 1 and returns; the second reaches 0, erases the entry
// and throws. nth 0 or below fails on the first call. Because the entry is erased, later calls
// succeed.
void ScriptedGpu::maybeFail(const char* operation, int device) {
    auto it = failures_.find(operation);
    if (it == failures_.end()) return;
    if (--it->second.first > 0) return;
    const int32_t status = it->second.second;
    failures_.erase(it);
    raise(gekNativeError, device, operation, status);
}

// The caller must hold mutex_. Not initialised comes first, then the thread's context is looked
// up; a scripted failure fires only when a context is found, and it carries that context's device.
ScriptedGpu::Context& ScriptedGpu::own(const char* operation) {
    if (!initialised_) raise(gekNotInitialized, -1, operation);
    const uint64_t me = gpuThreadId();
    for (Context& c : contexts_)
        if (c.owner == me) {
            maybeFail(operation, c.device);
            return c;
        }
    raise(gekThreadIsNotInitialized, -1, operation);
}

// The live figures are derived from the current containers at call time; a parked context is one
// whose owner is 0.
ScriptedGpu::Counts ScriptedGpu::counts() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Counts c = counts_;
    c.liveContexts = static_cast<int64_t>(contexts_.size());
    c.parkedContexts =
        std::count_if(contexts_.begin(), contexts_.end(), [](const Context& x) { return x.owner == 0; });
    c.liveEvents = static_cast<int64_t>(events_.size());
    c.liveAllocations = static_cast<int64_t>(memory_.size());
    return c;
}

// -1 when the thread holds no context.
int ScriptedGpu::contextDeviceOf(uint64_t thread) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (const Context& c : contexts_)
        if (c.owner == thread) return c.device;
    return -1;
}

// The check never forms offset + bytes, so it cannot overflow: with 32 bytes, offset 16 and bytes
// 16 pass, bytes 17 fail. An out-of-range access raises status 1 through own() again, which also
// counts the call against a pending failure for the operation.
uint8_t* ScriptedGpu::deviceBytes(uint64_t handle, uint64_t offset, uint64_t bytes, const char* operation) {
    auto it = memory_.find(handle);
    if (it == memory_.end() || offset > it->second.size() || bytes > it->second.size() - offset)
        raise(gekNativeError, own(operation).device, operation, 1);
    return it->second.data() + offset;
}

// Host copies mark the context synchronised. Device-to-device copies and createEvent clear the
// mark, and ensureSynchronized calls synchronize only while it is clear.
void ScriptedGpu::memcpyHtoD(const void* host, uint64_t handle, uint64_t byteOffset, uint64_t bytes) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Context& c = own("memcpyHtoD");
    std::memcpy(deviceBytes(handle, byteOffset, bytes, "memcpyHtoD"), host, bytes);
    c.synchronised = true;
}

// Row y lands at byteOffset + (dstRow + y) * dstPitch + dstX: with pitch 64, row 2 and x 4, row 0
// starts at byte 132. Each row is checked on its own, so rows before a bad one are already
// written. The synchronised mark is left as it was.
void ScriptedGpu::memcpyHtoDRect(const void* host, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch,
                                 uint64_t handle, uint64_t byteOffset, uint64_t dstX, uint64_t dstRow,
                                 uint64_t dstPitch, uint64_t width, uint64_t height) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("memcpyHtoDRect");
    for (uint64_t y = 0; y < height; ++y)
        std::memcpy(deviceBytes(handle, byteOffset + (dstRow + y) * dstPitch + dstX, width, "memcpyHtoDRect"),
                    static_cast<const uint8_t*>(host) + (srcRow + y) * srcPitch + srcX, width);
}

// The mirror of memcpyHtoD, marking the context synchronised as well.
void ScriptedGpu::memcpyDtoH(uint64_t handle, uint64_t byteOffset, void* host, uint64_t bytes) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Context& c = own("memcpyDtoH");
    std::memcpy(host, deviceBytes(handle, byteOffset, bytes, "memcpyDtoH"), bytes);
    c.synchronised = true;
}

// Rows are read from the device at the pitched source position and written at the pitched host
// position. Each row is bounds-checked separately.
void ScriptedGpu::memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, uint64_t srcX, uint64_t srcRow,
                                 uint64_t srcPitch, void* host, uint64_t dstX, uint64_t dstRow,
                                 uint64_t dstPitch, uint64_t width, uint64_t height) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("memcpyDtoHRect");
    for (uint64_t y = 0; y < height; ++y)
        std::memcpy(static_cast<uint8_t*>(host) + (dstRow + y) * dstPitch + dstX,
                    deviceBytes(handle, byteOffset + (srcRow + y) * srcPitch + srcX, width, "memcpyDtoHRect"),
                    width);
}

// Both ranges are checked before any byte moves. memmove allows source and destination to overlap
// within one allocation.
void ScriptedGpu::memcpyDtoD(uint64_t src, uint64_t srcOffset, uint64_t dst, uint64_t dstOffset,
                             uint64_t bytes) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Context& c = own("memcpyDtoD");
    std::memmove(deviceBytes(dst, dstOffset, bytes, "memcpyDtoD"),
                 deviceBytes(src, srcOffset, bytes, "memcpyDtoD"), bytes);
    c.synchronised = false;
}

// Each row is checked and moved separately, with memmove for overlapping rows.
void ScriptedGpu::memcpyDtoDRect(uint64_t src, uint64_t srcOffset, uint64_t srcX, uint64_t srcRow,
                                 uint64_t srcPitch, uint64_t dst, uint64_t dstOffset, uint64_t dstX,
                                 uint64_t dstRow, uint64_t dstPitch, uint64_t width, uint64_t height) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Context& c = own("memcpyDtoDRect");
    for (uint64_t y = 0; y < height; ++y)
        std::memmove(deviceBytes(dst, dstOffset + (dstRow + y) * dstPitch + dstX, width, "memcpyDtoDRect"),
                     deviceBytes(src, srcOffset + (srcRow + y) * srcPitch + srcX, width, "memcpyDtoDRect"),
                     width);
    c.synchronised = false;
}

// Capped at 255 to fit the uint8_t result.
uint8_t ScriptedGpu::getDeviceCount() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!initialised_) raise(gekNotInitialized, -1, "getDeviceCount");
    maybeFail("getDeviceCount", -1);
    return static_cast<uint8_t>(std::min<size_t>(devices_.size(), 255));
}

// The base-class test runs first. The device must then be in range and scripted to pass.
bool ScriptedGpu::testDevice(int device, std::string& log) {
    if (!GPUApi::testDevice(device, log)) return false;
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return device >= 0 && device < static_cast<int>(devices_.size()) && devices_[device].passesTest;
}

// Form 1 uses chipName when it is set, otherwise name. At most 128 bytes are written, terminator
// included, so the buffer must hold that many.
void ScriptedGpu::getDeviceName(int device, char* name, int form) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (device < 0 || device >= static_cast<int>(devices_.size()))
        raise(gekInvalidDeviceRequested, -1, "getDeviceName");
    const ScriptedDevice& d = devices_[device];
    const std::string& text = form == 1 && !d.chipName.empty() ? d.chipName : d.name;
    std::snprintf(name, 128, "%s", text.c_str());
}

// The second parameter is ignored. memoryQueryFails raises a native error naming the device.
void ScriptedGpu::getDeviceMemory(int device, int64_t, int64_t* total, int64_t* available) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (device < 0 || device >= static_cast<int>(devices_.size()))
        raise(gekInvalidDeviceRequested, -1, "getDeviceMemory");
    if (devices_[device].memoryQueryFails) raise(gekNativeError, device, "getDeviceMemory", 1);
    *total = devices_[device].totalBytes;
    *available = devices_[device].availableBytes;
}

// Reads the device of the calling thread's context.
int32_t ScriptedGpu::getDeviceVersion() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return devices_[own("getDeviceVersion").device].version;
}

int32_t ScriptedGpu::getDeviceVersion(int device) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (device < 0 || device >= static_cast<int>(devices_.size()))
        raise(gekInvalidDeviceRequested, -1, "getDeviceVersion");
    return devices_[device].version;
}

// Always reports driver 1.0 and returns 1.
int32_t ScriptedGpu::getDriverVersion(int32_t* major, int32_t* minor) {
    *major = 1;
    *minor = 0;
    return 1;
}

// Double init is checked first, then the scripted failure, then an empty device list. A failed
// init leaves initialised_ false, so init can be called again.
void ScriptedGpu::init() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (initialised_) raise(gekAlreadyInitialized, -1, "init");
    maybeFail("init", -1);
    if (devices_.empty()) raise(gekNoDeviceFound, -1, "init");
    initialised_ = true;
}

// One context per thread. nextHandle_ also numbers streams, events and allocations, so no two
// handles are equal.
void ScriptedGpu::createContext(int device, int managerDevice, const std::u16string&, bool) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!initialised_) raise(gekNotInitialized, -1, "createContext");
    const uint64_t me = gpuThreadId();
    for (const Context& c : contexts_)
        if (c.owner == me) raise(gekAlreadyInitialized, -1, "createContext");
    if (device < 0 || device >= static_cast<int>(devices_.size()))
        raise(gekInvalidDeviceRequested, -1, "createContext");
    // A failing driver leaves its half-made context bound to the thread, as a real one may.
    contexts_.push_back({me, nextHandle_++, device, managerDevice, true});
    ++counts_.contextsCreated;
    maybeFail("createContext", device);
}

// Only a parked context (owner 0) with the given handle can be taken. A scripted failure fires
// before ownership moves, so the context stays parked.
void ScriptedGpu::acquireContext(uint64_t parked) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!initialised_) raise(gekNotInitialized, -1, "acquireContext");
    const uint64_t me = gpuThreadId();
    for (const Context& c : contexts_)
        if (c.owner == me) raise(gekAlreadyInitialized, -1, "acquireContext");
    for (Context& c : contexts_)
        if (c.owner == 0 && c.handle == parked) {
            maybeFail("acquireContext", c.device);
            c.owner = me;
            ++counts_.contextsAcquired;
            return;
        }
    raise(gekInvalidGPUContext, -1, "acquireContext");
}

// Removes the caller's context by handle. Allocations made under it stay in memory_.
void ScriptedGpu::destroyContext() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Context& c = own("destroyContext");
    const uint64_t handle = c.handle;
    contexts_.erase(std::remove_if(contexts_.begin(), contexts_.end(),
                                   [&](const Context& x) { return x.handle == handle; }),
                    contexts_.end());
    ++counts_.contextsDestroyed;
}

// Parks the context under owner 0 and hands its handle out for acquireContext.
void ScriptedGpu::releaseContext(uint64_t* parked) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Context& c = own("releaseContext");
    c.owner = 0;
    *parked = c.handle;
    ++counts_.contextsReleased;
}

// Streams are not tracked. Only a fresh handle is issued, after own() has checked the caller.
uint64_t ScriptedGpu::createStream() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("createStream");
    return nextHandle_++;
}

void ScriptedGpu::destroyStream(uint64_t) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("destroyStream");
}

void ScriptedGpu::setCurrentStream(uint64_t) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("setCurrentStream");
}

// The event's handle is its timestamp: getEventTimestamp returns it, and timeBetweenEvents
// subtracts handles, so events 7 and 9 are 2 apart.
uint64_t ScriptedGpu::createEvent(bool) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("createEvent").synchronised = false;
    events_.push_back({nextHandle_, false});
    return nextHandle_++;
}

// The caller's handle is zeroed even when no event matched.
void ScriptedGpu::destroyEvent(uint64_t& event) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("destroyEvent");
    events_.erase(
        std::remove_if(events_.begin(), events_.end(), [&](const Event& e) { return e.handle == event; }),
        events_.end());
    event = 0;
}

// Nothing is waited for; the event is destroyed at once.
void ScriptedGpu::waitAndDestroyEvent(uint64_t& event) {
    destroyEvent(event);
}

int64_t ScriptedGpu::timeBetweenEvents(uint64_t first, uint64_t second) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("timeBetweenEvents");
    return static_cast<int64_t>(second - first);
}

int64_t ScriptedGpu::getEventTimestamp(uint64_t event) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("getEventTimestamp");
    return static_cast<int64_t>(event);
}

// Unknown handles, including destroyed ones, report done.
int ScriptedGpu::getEventStatus(uint64_t event) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("getEventStatus");
    for (const Event& e : events_)
        if (e.handle == event) return e.done ? 1 : 0;
    return 1;
}

void ScriptedGpu::waitForGPUEventOnCPU(uint64_t event) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("waitForGPUEventOnCPU");
    for (Event& e : events_)
        if (e.handle == event) e.done = true;
}

// Marks the oldest not-yet-done events done in creation order, count of them. No context is
// needed, and a count of 0 or less does nothing.
void ScriptedGpu::completeEvents(int64_t count) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    for (Event& e : events_) {
        if (count <= 0) break;
        if (!e.done) {
            e.done = true;
            --count;
        }
    }
}

void ScriptedGpu::completeAllEvents() {
    completeEvents(INT64_MAX);
}

void ScriptedGpu::synchronize() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    own("synchronize").synchronised = true;
}

// synchronize locks mutex_ again, which the recursive mutex allows.
void ScriptedGpu::ensureSynchronized() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Context& c = own("ensureSynchronized");
    if (!c.synchronised) synchronize();
}

// Without init this logs and returns handle 0 instead of throwing. Sizes round up to 16: 1 gives
// 16, 16 stays 16, 17 gives 32. The rounded size is what the stats receive.
uint64_t ScriptedGpu::mallocGPU(uint64_t bytes) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (!initialised_) {
        logGPUError(GPUError::compose(api_, GPUError::kNoDevice, gekNotInitialized), "Scripted::mallocGPU",
                    nullptr);
        return 0;
    }
    Context& c = own("mallocGPU");
    const uint64_t rounded = (bytes + 15) & ~uint64_t{15};
    const uint64_t handle = nextHandle_++;
    memory_[handle].assign(rounded, 0);
    UpdateMallocGPUStats(c.managerDevice, static_cast<int64_t>(c.handle), handle,
                         static_cast<int64_t>(rounded));
    return handle;
}

// Erasing an unknown handle does nothing, yet the stats are still told of a free (-1).
void ScriptedGpu::freeGPU(uint64_t handle) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    Context& c = own("freeGPU");
    memory_.erase(handle);
    UpdateMallocGPUStats(c.managerDevice, static_cast<int64_t>(c.handle), handle, -1);
}

// Needs no context. Zero is raised to one byte so malloc is never asked for zero.
void* ScriptedGpu::mallocPinned(uint64_t bytes) {
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void ScriptedGpu::freePinned(void* host) {
    std::free(host);
}

// Pinning succeeds exactly when the interface is initialised.
bool ScriptedGpu::pinMemory(void*, uint64_t) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return initialised_;
}

void ScriptedGpu::unpinMemory(void*) {}

// Rect copies are offered only to a thread that holds a context; the same holds for the next two.
bool ScriptedGpu::rectCopyHtoDSupported() {
    return contextDeviceOf(gpuThreadId()) >= 0;
}

bool ScriptedGpu::rectCopyDtoHSupported() {
    return contextDeviceOf(gpuThreadId()) >= 0;
}

bool ScriptedGpu::rectCopyDtoDSupported() {
    return contextDeviceOf(gpuThreadId()) >= 0;
}

// The kernelMaximum scripted for the device of the caller's context.
uint32_t ScriptedGpu::getMaxWorkGroupSize() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return devices_[own("getMaxWorkGroupSize").device].kernelMaximum;
}

int ScriptedGpu::getCurrentDeviceNumber() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return own("getCurrentDeviceNumber").device;
}

// Fixed texts for statuses 1, 2, -4 and 99, and null for any other. The long text is static, so
// its pointer stays valid after the call.
const char* ScriptedGpu::getErrorString(int32_t status) {
    switch (status) {
    case 1:
        return "Invalid value";
    case 2:
        return "Out of memory";
    case -4:
        return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
    case 99: {
        // Longer than the report's first sentence may grow.
        static const std::string text(240, 'x');
        return text.c_str();
    }
    default:
        return nullptr;
    }
}
