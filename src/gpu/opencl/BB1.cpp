/*
 * Implements the OpenCL back end behind the GPU interface: it loads the OpenCL library at run
 * time, probes for an AMD platform, and drives one shared context whose devices are opened per
 * thread. init picks the first AMD platform, creates one GPU context and records device names,
 * families and versions. createContext then gives the calling thread a Record holding its default
 * queue, its extra queues and one built program per registered module. Every later per-thread call
 * finds that record by thread id under recordLock_, so a thread must call createContext (or
 * acquireContext on a parked record) first, and destroyContext or releaseContext at the end.
 * OpenCL calls run under OldDeviceLock, and host regions registered with pinMemory let copies go
 * through device-side buffer copies.
 */
#include "gpu/opencl/BB1.h"
#include "gpu/opencl/OpenCLFunctions.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/ErrorReport.h"
#include "gpu/GPUInterface.h"
#include "gpu/GPUManager.h"

namespace {

// Compared with strcmp against each platform's vendor text, so only an exact match selects a
// platform, both in the probe and in init.
constexpr const char* kAmdVendor = "Advanced Micro Devices, Inc.";
// Every context, device count and device list here asks for GPU devices only.
constexpr cl_device_type kGpuType = CL_DEVICE_TYPE_GPU;
constexpr cl_uint kBoardNameQuery = 0x4038; // the vendor's board-name extension query
// Size of every fixed text buffer for platform and device queries; platformText keeps the last
// character as terminator, so texts are cut at 999 characters.
constexpr size_t kInfoTextSize = 1000;
// Logged by mallocGPU after the formatted native error, just before it throws.
constexpr const char* kAllocationAdvice =
    "GPU failed to allocate the requested amount of memory.\nTry to reduce the amount of used GPU memory in "
    "Preferences > Performance.";
// Appended to the probe log by most failed probe steps; the missing-library and missing-GPU cases
// have their own texts.
constexpr const char* kInitFailedText =
    "Failed to initialize OpenCL.\nIf you use an AMD card, please install the latest AMD driver with OpenCL "
    "support.";

// ---- The late-loaded library ----

std::string& libraryName() {
    // Default name passed to dlopen; setOpenCLLibraryName replaces it.
    static std::string name = "libOpenCL.so.1";
    return name;
}

} // namespace

// Loaded once and kept for the process: ICD loaders do not survive being unloaded.
const OpenCLFunctions* openclFunctions() {
    // Filled by the one-time loader below and handed out only when every function in
    // ZC_OPENCL_FUNCTIONS resolved; a missing library or any missing symbol makes every call
    // return null, so the back end then reports no OpenCL.
    static OpenCLFunctions functions;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* handle = dlopen(libraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return;
        bool complete = true;
// For each listed function: look the symbol up by the function's own name, cast it to the type of
// the declared OpenCL function, and clear complete when it is absent.
#define ZC_LOAD(name)                                                                                        \
    functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                              \
    complete = complete && functions.name != nullptr;
        ZC_OPENCL_FUNCTIONS(ZC_LOAD)
#undef ZC_LOAD
        loaded = complete;
    });
    return loaded ? &functions : nullptr;
}

namespace {

// Dereferences without a check: callers must first have seen openclFunctions() return non-null, as
// init and probeOpenCL do.
const OpenCLFunctions& cl() {
    return *openclFunctions();
}

// Process-wide list of registered device modules, shared by every BB1; a module's position j is
// the slot of its program in each Record's programs array.
std::vector<OpenCLModuleCallbacks>& modules() {
    static std::vector<OpenCLModuleCallbacks> list;
    return list;
}

// Packs a GPUError code from back-end number 1 (the number installOpenCLBackEnd registers under),
// a device byte, an error kind and an optional native OpenCL status. Callers pass device | 0x80
// when a device is named and 0x7F when none applies.
constexpr uint32_t code(uint32_t device, uint32_t kind, int32_t status = 0) {
    return GPUError::compose(1, device, kind, status);
}

// Copies at most capacity - 1 characters and the terminator.
char* ownedName(const char* text) {
    // Allocated with new[] at kNameCapacity bytes whatever the text length; freeDeviceTables
    // releases it with delete[].
    char* name = new char[BB1::kNameCapacity];
    std::snprintf(name, BB1::kNameCapacity, "%s", text);
    return name;
}

// A decimal number at text[position]; 0 when there is none.
int32_t numberAt(const char* text, size_t position) {
    // Accumulates in 64 bits so the clamp is seen before any overflow; for "1800.5" at the start
    // it reads 1, 18, 180, 1800, stops at the point and returns 1800. A value above 2147483647
    // returns that maximum.
    int64_t value = 0;
    for (size_t i = position; text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int32_t>(value);
}

struct FamilyEntry {
    const char* name;
    OpenCLFamily family;
};
// Matched by substring in table order by openclFamilyOf, so the first listed name contained in a
// device's chip name wins. getDeviceVersion returns the generation of the stored pair, and
// openclRectCopiesUsable tests both the generation and the familyId.
constexpr FamilyEntry kFamilies[] = {
    {"Capeverde", {3, 31}}, {"Pitcairn", {3, 32}}, {"Tahiti", {3, 33}}, {"Bonaire", {4, 41}},
    {"Hawaii", {4, 42}},    {"Tonga", {5, 51}},    {"Fiji", {6, 61}},   {"Ellesmere", {7, 71}},
    {"Baffin", {7, 72}},    {"gfx900", {8, 81}},   {"gfx901", {8, 82}}, {"gfx804", {9, 91}},
};

struct StatusName {
    cl_int status;
    const char* name;
};
// Searched linearly by getErrorString; any status not listed gets the generic text.
constexpr StatusName kStatusNames[] = {
    {0, "CL_SUCCESS"},
    {-1, "CL_DEVICE_NOT_FOUND"},
    {-2, "CL_DEVICE_NOT_AVAILABLE"},
    {-3, "CL_COMPILER_NOT_AVAILABLE"},
    {-4, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
    {-5, "CL_OUT_OF_RESOURCES"},
    {-6, "CL_OUT_OF_HOST_MEMORY"},
    {-7, "CL_PROFILING_INFO_NOT_AVAILABLE"},
    {-8, "CL_MEM_COPY_OVERLAP"},
    {-9, "CL_IMAGE_FORMAT_MISMATCH"},
    {-10, "CL_IMAGE_FORMAT_NOT_SUPPORTED"},
    {-11, "CL_BUILD_PROGRAM_FAILURE"},
    {-12, "CL_MAP_FAILURE"},
    {-13, "CL_MISALIGNED_SUB_BUFFER_OFFSET"},
    {-14, "CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST"},
    {-15, "CL_COMPILE_PROGRAM_FAILURE"},
    {-16, "CL_LINKER_NOT_AVAILABLE"},
    {-17, "CL_LINK_PROGRAM_FAILURE"},
    {-18, "CL_DEVICE_PARTITION_FAILED"},
    {-19, "CL_KERNEL_ARG_INFO_NOT_AVAILABLE"},
    {-30, "CL_INVALID_VALUE"},
    {-31, "CL_INVALID_DEVICE_TYPE"},
    {-32, "CL_INVALID_PLATFORM"},
    {-33, "CL_INVALID_DEVICE"},
    {-34, "CL_INVALID_CONTEXT"},
    {-35, "CL_INVALID_QUEUE_PROPERTIES"},
    {-36, "CL_INVALID_COMMAND_QUEUE"},
    {-37, "CL_INVALID_HOST_PTR"},
    {-38, "CL_INVALID_MEM_OBJECT"},
    {-39, "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR"},
    {-40, "CL_INVALID_IMAGE_SIZE"},
    {-41, "CL_INVALID_SAMPLER"},
    {-42, "CL_INVALID_BINARY"},
    {-43, "CL_INVALID_BUILD_OPTIONS"},
    {-44, "CL_INVALID_PROGRAM"},
    {-45, "CL_INVALID_PROGRAM_EXECUTABLE"},
    {-46, "CL_INVALID_KERNEL_NAME"},
    {-47, "CL_INVALID_KERNEL_DEFINITION"},
    {-48, "CL_INVALID_KERNEL"},
    {-49, "CL_INVALID_ARG_INDEX"},
    {-50, "CL_INVALID_ARG_VALUE"},
    {-51, "CL_INVALID_ARG_SIZE"},
    {-52, "CL_INVALID_KERNEL_ARGS"},
    {-53, "CL_INVALID_WORK_DIMENSION"},
    {-54, "CL_INVALID_WORK_GROUP_SIZE"},
    {-55, "CL_INVALID_WORK_ITEM_SIZE"},
    {-56, "CL_INVALID_GLOBAL_OFFSET"},
    {-57, "CL_INVALID_EVENT_WAIT_LIST"},
    {-58, "CL_INVALID_EVENT"},
    {-59, "CL_INVALID_OPERATION"},
    {-60, "CL_INVALID_GL_OBJECT"},
    {-61, "CL_INVALID_BUFFER_SIZE"},
    {-62, "CL_INVALID_MIP_LEVEL"},
    {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
    {-64, "CL_INVALID_PROPERTY"},
    {-65, "CL_INVALID_IMAGE_DESCRIPTOR"},
    {-66, "CL_INVALID_COMPILER_OPTIONS"},
    {-67, "CL_INVALID_LINKER_OPTIONS"},
    {-68, "CL_INVALID_DEVICE_PARTITION_COUNT"},
};

// Buffer, event and queue handles travel through the generic interface as 64-bit integers holding
// the OpenCL object pointer; these casts convert both ways, with 0 standing for a null object.
cl_mem asMem(uint64_t handle) {
    return reinterpret_cast<cl_mem>(static_cast<uintptr_t>(handle));
}
cl_event asEvent(uint64_t event) {
    return reinterpret_cast<cl_event>(static_cast<uintptr_t>(event));
}
cl_command_queue asQueue(uint64_t queue) {
    return reinterpret_cast<cl_command_queue>(static_cast<uintptr_t>(queue));
}
uint64_t asHandle(const void* object) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// The platform's text query into a 1000-character buffer.
cl_int platformText(cl_platform_id platform, cl_platform_info query, char (&text)[kInfoTextSize]) {
    // Emptied first and terminated last, so the caller can compare the text even when the query
    // fails or the value fills the whole buffer.
    text[0] = 0;
    const cl_int status = cl().clGetPlatformInfo(platform, query, kInfoTextSize, text, nullptr);
    text[kInfoTextSize - 1] = 0;
    return status;
}

// The first platform whose vendor is AMD; detection and init agree on it.
cl_int firstAmdPlatform(cl_platform_id* found) {
    *found = nullptr;
    cl_uint count = 0;
    // Asks for the count first, then the ids; zero platforms counts as success with *found left
    // null.
    cl_int status = cl().clGetPlatformIDs(0, nullptr, &count);
    if (status != CL_SUCCESS) return status;
    if (count == 0) return CL_SUCCESS;
    std::vector<cl_platform_id> ids(count);
    status = cl().clGetPlatformIDs(count, ids.data(), nullptr);
    if (status != CL_SUCCESS) return status;
    for (cl_platform_id id : ids) {
        char vendor[kInfoTextSize];
        // A platform whose vendor cannot be read ends the search instead of being skipped, and the
        // result is still success with no platform; init walks the list the same way.
        if (platformText(id, CL_PLATFORM_VENDOR, vendor) != CL_SUCCESS) break;
        if (std::strcmp(vendor, kAmdVendor) == 0) {
            *found = id;
            break;
        }
    }
    return CL_SUCCESS;
}

// Lets every logging step accept a null log when the caller wants no text.
void append(std::string* log, const char* text) {
    if (log != nullptr) *log += text;
}

} // namespace

// Takes effect only before the first openclFunctions call, because the library is opened once per
// process.
void setOpenCLLibraryName(const char* name) {
    libraryName() = name;
}

// ---- Version texts, families and the rectangle-copy rule ----

void parseOpenCLVersion(const char* text, int32_t* major, int32_t* minor, int32_t* driverMajor,
                        int32_t* driverMinor) {
    *major = *minor = *driverMajor = *driverMinor = 0;
    // All four outputs start at 0 and stay 0 for a text not shaped like "OpenCL <major>.<minor>
    // ...". Example: in "OpenCL 1.2 abc (1800.5)" the first blank is at index 10 and the point at
    // 8, giving major 1 and minor 2; the text ends with ")", the backward scan stops just after
    // "(", and the driver numbers become 1800 and 5.
    if (text == nullptr || std::strncmp(text, "OpenCL ", 7) != 0 || text[7] == 0) return;
    const size_t length = std::strlen(text);
    const char* blank = std::strchr(text + 7, ' ');
    if (blank == nullptr) return;
    const size_t blankAt = static_cast<size_t>(blank - text);
    size_t pointAt = 0;
    for (size_t i = 7; i < blankAt; ++i)
        if (text[i] == '.') pointAt = i;
    // Rejects the version when no point comes before the first blank, when that point sits past
    // index 14, or when more than six characters lie between it and the blank.
    if (pointAt == 0 || pointAt > 14 || blankAt - pointAt > 7) return;
    *major = numberAt(text, 7);
    *minor = numberAt(text, pointAt + 1);
    // The driver part is optional: without a closing parenthesis as the very last character, the
    // major and minor already read are kept and the driver numbers stay 0.
    if (text[length - 1] != ')') return;
    size_t open = length - 1;
    while (open > 0 && text[open - 1] != '(') --open;
    if (open == 0) return;
    // text[open - 1] is the "("; the leftmost "." before the ")" splits the driver numbers.
    const char* point = static_cast<const char*>(std::memchr(text + open, '.', length - 1 - open));
    // A parenthesised part with no point leaves both driver numbers at 0.
    if (point == nullptr) return;
    *driverMajor = numberAt(text, open);
    *driverMinor = numberAt(text, static_cast<size_t>(point - text) + 1);
}

// chipName must not be null; a name matching no entry gives family {0, 0}, so getDeviceVersion
// then reports generation 0.
OpenCLFamily openclFamilyOf(const char* chipName) {
    for (const FamilyEntry& entry : kFamilies)
        if (std::strstr(chipName, entry.name) != nullptr) return entry.family;
    return {0, 0};
}

bool openclRectCopiesUsable(int32_t platformVersion, int32_t deviceVersion, OpenCLFamily family,
                            int32_t driverMajor, int32_t driverMinor) {
    // Versions use the major × 100 + minor form that init stores, so 101 is OpenCL 1.1; the
    // rectangle copies need at least that on both the platform and the device.
    if (platformVersion < 101 || deviceVersion < 101) return false;
    // For familyId 41 the driver must rank above 1124.2 under compareVersions, and for every other
    // family at least equal to it. Past that, drivers below 1642.5 qualify, and later ones only
    // from 1800.5 on and with a generation above 3. Example: generation 4, familyId 42, driver
    // 1700.1 passes the first test but lies between 1642.5 and 1800.5, so the answer is false.
    const int against1124 = compareVersions(driverMajor, driverMinor, 1124, 2);
    if (family.familyId == 41 ? against1124 <= 0 : against1124 < 0) return false;
    return compareVersions(driverMajor, driverMinor, 1642, 5) < 0 ||
           (family.generation > 3 && compareVersions(driverMajor, driverMinor, 1800, 5) >= 0);
}

// ---- The probe ----

int probeOpenCL(std::string* log) {
    // The hooks are optional: check can veto the probe before anything is marked, markAttempt runs
    // before the library is touched, and markSuccess runs once the attempt is over, whether it
    // passed or not.
    append(log, "Looking for AMD OpenCL-capable devices...\n");
    if (openclEnableHooks.check != nullptr && !openclEnableHooks.check(log)) return 0;
    if (openclEnableHooks.markAttempt != nullptr) openclEnableHooks.markAttempt();
    bool passed = false;
    if (openclFunctions() == nullptr) {
        append(log, "Failed to load OpenCL library (OpenCL.dll).\nIf you use an AMD card, please install the "
                    "latest AMD driver with OpenCL support.");
    } else {
        // The immediately invoked lambda lets each failed step append its text and return; passed
        // is set only after every step has succeeded.
        [&] {
            cl_platform_id platform = nullptr;
            if (firstAmdPlatform(&platform) != CL_SUCCESS || platform == nullptr)
                return append(log, kInitFailedText);
            char text[kInfoTextSize];
            if (platformText(platform, CL_PLATFORM_PROFILE, text) != CL_SUCCESS ||
                std::strcmp(text, "FULL_PROFILE") != 0)
                return append(log, kInitFailedText);
            if (platformText(platform, CL_PLATFORM_VERSION, text) != CL_SUCCESS)
                return append(log, kInitFailedText);
            int32_t major, minor, driverMajor, driverMinor;
            // The driver version is logged before any test, so even a refused platform shows it; a
            // text that does not parse logs 0.0.
            parseOpenCLVersion(text, &major, &minor, &driverMajor, &driverMinor);
            char line[96];
            std::snprintf(line, sizeof line, "OpenCL driver version: %d.%d\n", driverMajor, driverMinor);
            append(log, line);
            if (major <= 0) return append(log, kInitFailedText);
            // The older requirement belonged to systems this build does not run on.
            if (compareVersions(driverMajor, driverMinor, 1573, 4) < 0) return append(log, kInitFailedText);
            cl_uint devices = 0;
            // Only the device count is requested; a missing GPU gets its own text, while any other
            // failing status gets the generic one.
            const cl_int status = cl().clGetDeviceIDs(platform, kGpuType, 0, nullptr, &devices);
            if (status == CL_DEVICE_NOT_FOUND || (status == CL_SUCCESS && devices == 0))
                return append(log,
                              "Failed to find AMD GPU Devices.\nIf you use an AMD card, please install the "
                              "latest AMD driver with OpenCL support.");
            if (status != CL_SUCCESS) return append(log, kInitFailedText);
            passed = true;
        }();
    }
    if (openclEnableHooks.markSuccess != nullptr) openclEnableHooks.markSuccess();
    if (!passed) return 0;
    append(log, "OpenCL initialized successfully.\n");
    return 1;
}

namespace {

// Adapts the probe to the manager's back-end entry: it passes only when probeOpenCL returns 1.
bool probeForManager(std::string& log) {
    return probeOpenCL(&log) == 1;
}
// The new object is not initialised; init must run before any device or context call.
GPUApi* createForManager() {
    return new BB1();
}

} // namespace

// Registers the probe and the factory as back end 1, the same number code() writes into every
// error.
void installOpenCLBackEnd() {
    gpuBackEnd(1) = {&probeForManager, &createForManager};
}

// ---- The object ----

BB1::OldDeviceLock::OldDeviceLock(BB1& api) : api_(api), held_(api.minimumDeviceVersion_ <= 100) {
    // The lock is taken only while minimumDeviceVersion_ is 100 or less. init sets that value to
    // the lowest of the platform version and the parsed device versions, so 100 means OpenCL 1.0.
    // The choice is made once, at construction, and the destructor releases only a lock that was
    // taken.
    if (held_) api_.oldDeviceLock_.enter();
}

BB1::OldDeviceLock::~OldDeviceLock() {
    if (held_) api_.oldDeviceLock_.leave();
}

BB1::BB1() = default;

BB1::~BB1() {
    // First pass: each parked record (owner 0 with a queue) is taken over by the destroying thread
    // and torn down through destroyContext, so module thread data and programs are released the
    // usual way. destroyContext removes the record and lowers recordCount_, which is why the index
    // is checked against the count again; errors are swallowed so this pass does not throw.
    for (int i = recordCount_ - 1; i >= 0; --i) {
        if (i >= recordCount_) continue;
        Record* rec = records_[i];
        if (rec->owner != 0 || rec->current == nullptr) continue;
        try {
            acquireContext(asHandle(rec->current));
            destroyContext();
        } catch (const GPUError&) {
        }
    }
    // Records still owned by a thread cannot be ended on it any more; their queues and programs go.
    for (int i = 0; i < recordCount_; ++i) {
        Record* rec = records_[i];
        for (cl_program program : rec->programs)
            if (program != nullptr) cl().clReleaseProgram(program);
        for (int k = 0; k < rec->extraCount; ++k) cl().clReleaseCommandQueue(rec->extra[k]);
        if (rec->defaultQueue != nullptr) cl().clReleaseCommandQueue(rec->defaultQueue);
        delete rec;
        records_[i] = nullptr;
    }
    recordCount_ = 0;
    // Pinned buffers and the shared context are released under oldDeviceLock_ directly, whatever
    // the device versions.
    if (initialised_ != 0 || context_ != nullptr) {
        ZICriticalSectionGuard guard(oldDeviceLock_);
        for (int i = 0; i < pinnedCount_; ++i) cl().clReleaseMemObject(pinned_[i].buffer);
        pinnedCount_ = 0;
        if (context_ != nullptr) cl().clReleaseContext(context_);
        context_ = nullptr;
    }
    freeDeviceTables();
}

// Frees the id array and the per-device name copies and nulls them, so a second call, such as from
// a failed init followed by the destructor, frees nothing twice.
void BB1::freeDeviceTables() {
    delete[] deviceIds_;
    deviceIds_ = nullptr;
    for (int i = 0; i < kMaxDevices; ++i) {
        delete[] boardNames_[i];
        delete[] chipNames_[i];
        boardNames_[i] = chipNames_[i] = nullptr;
    }
}

void BB1::registerModule(const OpenCLModuleCallbacks& module) {
    // Registrations beyond kMaxModules are dropped without notice, matching the kMaxModules
    // program slots each record keeps.
    if (static_cast<int>(modules().size()) < kMaxModules) modules().push_back(module);
}

void BB1::unregisterModule(const OpenCLModuleCallbacks& module) {
    // Removes every equal entry; records already built keep their programs, and the modules after
    // the removed one move down one slot.
    std::erase(modules(), module);
}

int BB1::registeredModuleCount() {
    return static_cast<int>(modules().size());
}

// Logs the code and throws it as GPUError; most error paths of this class end here.
void BB1::fail(uint32_t errorCode, const char* location, const char* tag) {
    logGPUError(errorCode, location, tag);
    throw GPUError{errorCode};
}

void BB1::check(cl_int status, const Record* rec, const char* location, const char* tag) {
    // A failing native status becomes a gekNativeError naming the record's device, or 0x7F when
    // there is no record.
    if (status != CL_SUCCESS)
        fail(code(rec != nullptr ? rec->device : 0x7F, gekNativeError, status), location, tag);
}

// Linear search by owning thread id; its callers hold recordLock_ while they search.
BB1::Record* BB1::findOwned(uint64_t thread) {
    for (int i = 0; i < recordCount_; ++i)
        if (records_[i]->owner == thread) return records_[i];
    return nullptr;
}

// Gate for nearly every per-thread call: it throws when init has not run or when the calling
// thread owns no record, so it never returns null.
BB1::Record* BB1::record(const char* location) {
    if (initialised_ == 0) fail(code(0x7F, gekNotInitialized), location, nullptr);
    Record* rec = nullptr;
    {
        ZICriticalSectionGuard guard(recordLock_);
        rec = findOwned(gpuThreadId());
    }
    if (rec == nullptr) fail(code(0x7F, gekThreadIsNotInitialized), location, nullptr);
    return rec;
}

cl_context BB1::context() {
    if (initialised_ == 0) fail(code(0x7F, gekNotInitialized), "BB1::context", nullptr);
    return context_;
}

cl_command_queue BB1::queue() {
    // The queue the thread's copies and markers currently use: the default queue unless
    // setCurrentStream picked another.
    return record("BB1::queue")->current;
}

void BB1::markAsNotSynchronized() {
    // Clears the flag that ensureSynchronized reads, so its next call finishes every queue of the
    // thread.
    record("BB1::markAsNotSynchronized")->synchronised = 0;
}

bool BB1::isSynchronized() {
    return record("BB1::isSynchronized")->synchronised != 0;
}

int BB1::extraQueueCount() {
    return record("BB1::extraQueueCount")->extraCount;
}

bool BB1::findPinned(const void* host, cl_mem* buffer, uint64_t* offset) {
    // Under pinnedLock_, finds the pinned region containing the host address. Example: a region
    // pinned at H with 4096 bytes answers H + 100 with its buffer and offset 100.
    ZICriticalSectionGuard guard(pinnedLock_);
    const auto* pointer = static_cast<const uint8_t*>(host);
    for (int i = 0; i < pinnedCount_; ++i) {
        const PinnedEntry& entry = pinned_[i];
        if (entry.host <= pointer && pointer < entry.host + entry.bytes) {
            *buffer = entry.buffer;
            *offset = static_cast<uint64_t>(pointer - entry.host);
            return true;
        }
    }
    return false;
}

void BB1::finishOrClear(Record* rec, const char* location) {
    // Runs after a copy to or from a pinned buffer. On the default queue the queue is finished at
    // once, so the flag can be set; on any other queue the copy stays in flight and the flag is
    // cleared for ensureSynchronized.
    if (rec->current == rec->defaultQueue) {
        check(cl().clFinish(rec->current), rec, location, "2");
        rec->synchronised = 1;
    } else {
        rec->synchronised = 0;
    }
}

// ---- Copies ----

void BB1::memcpyHtoD(const void* host, uint64_t handle, uint64_t byteOffset, uint64_t bytes) {
    constexpr const char* where = "BB1::memcpyHtoD";
    // Host memory inside a pinned region is copied device-side from its pinned buffer. Any other
    // host pointer gets a blocking write, which has consumed the host bytes on return and marks
    // the thread synchronised.
    Record* rec = record(where);
    cl_mem pinnedBuffer = nullptr;
    uint64_t pinnedOffset = 0;
    const bool pinned = findPinned(host, &pinnedBuffer, &pinnedOffset);
    OldDeviceLock lock(*this);
    if (pinned) {
        check(cl().clEnqueueCopyBuffer(rec->current, pinnedBuffer, asMem(handle), pinnedOffset, byteOffset,
                                       bytes, 0, nullptr, nullptr),
              rec, where, "1");
        finishOrClear(rec, where);
    } else {
        check(cl().clEnqueueWriteBuffer(rec->current, asMem(handle), CL_TRUE, byteOffset, bytes, host, 0,
                                        nullptr, nullptr),
              rec, where, "3");
        rec->synchronised = 1;
    }
}

// Mirror of memcpyHtoD: a pinned destination receives a device-side copy, and any other host
// pointer a blocking read that has filled it on return.
void BB1::memcpyDtoH(uint64_t handle, uint64_t byteOffset, void* host, uint64_t bytes) {
    constexpr const char* where = "BB1::memcpyDtoH";
    Record* rec = record(where);
    cl_mem pinnedBuffer = nullptr;
    uint64_t pinnedOffset = 0;
    const bool pinned = findPinned(host, &pinnedBuffer, &pinnedOffset);
    OldDeviceLock lock(*this);
    if (pinned) {
        check(cl().clEnqueueCopyBuffer(rec->current, asMem(handle), pinnedBuffer, byteOffset, pinnedOffset,
                                       bytes, 0, nullptr, nullptr),
              rec, where, "1");
        finishOrClear(rec, where);
    } else {
        check(cl().clEnqueueReadBuffer(rec->current, asMem(handle), CL_TRUE, byteOffset, bytes, host, 0,
                                       nullptr, nullptr),
              rec, where, "3");
        rec->synchronised = 1;
    }
}

void BB1::memcpyHtoDRect(const void* host, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch, uint64_t handle,
                         uint64_t byteOffset, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                         uint64_t width, uint64_t height) {
    constexpr const char* where = "BB1::memcpyHtoDRect";
    Record* rec = record(where);
    // Rectangle copies exist only from OpenCL 1.1 on; on a 1.0 platform or device the call returns
    // with nothing copied and no error.
    if (platformVersion_ <= 100 || deviceVersions_[rec->device] <= 100) return;
    cl_mem pinnedBuffer = nullptr;
    uint64_t pinnedOffset = 0;
    const bool pinned = findPinned(host, &pinnedBuffer, &pinnedOffset);
    const size_t region[3] = {width, height, 1};
    // The buffer's byte offset is folded into the x origin, and OpenCL adds row × pitch. Example:
    // byteOffset 256, dstX 16, dstRow 3 and dstPitch 1024 start at byte 256 + 16 + 3 × 1024 =
    // 3344. width is in bytes, and slice pitches of 0 with depth 1 make the region a single 2-D
    // slice.
    const size_t deviceOrigin[3] = {byteOffset + dstX, dstRow, 0};
    OldDeviceLock lock(*this);
    if (pinned) {
        // The pinned region's offset is added to the host x origin, so the row pitch still steps
        // through the caller's layout.
        const size_t hostOrigin[3] = {srcX + pinnedOffset, srcRow, 0};
        check(cl().clEnqueueCopyBufferRect(rec->current, pinnedBuffer, asMem(handle), hostOrigin,
                                           deviceOrigin, region, srcPitch, 0, dstPitch, 0, 0, nullptr,
                                           nullptr),
              rec, where, "1");
        finishOrClear(rec, where);
    } else {
        const size_t hostOrigin[3] = {srcX, srcRow, 0};
        check(cl().clEnqueueWriteBufferRect(rec->current, asMem(handle), CL_TRUE, deviceOrigin, hostOrigin,
                                            region, dstPitch, 0, srcPitch, 0, host, 0, nullptr, nullptr),
              rec, where, "3");
        rec->synchronised = 1;
    }
}

void BB1::memcpyDtoHRect(uint64_t handle, uint64_t byteOffset, uint64_t srcX, uint64_t srcRow,
                         uint64_t srcPitch, void* host, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                         uint64_t width, uint64_t height) {
    constexpr const char* where = "BB1::memcpyDtoHRect";
    Record* rec = record(where);
    if (platformVersion_ <= 100 || deviceVersions_[rec->device] <= 100) return;
    const size_t region[3] = {width, height, 1};
    // Same origin rule as memcpyHtoDRect, with the source byte offset folded into x.
    const size_t deviceOrigin[3] = {byteOffset + srcX, srcRow, 0};
    OldDeviceLock lock(*this);
    cl_mem pinnedBuffer = nullptr;
    uint64_t pinnedOffset = 0;
    if (findPinned(host, &pinnedBuffer, &pinnedOffset)) {
        const size_t hostOrigin[3] = {dstX + pinnedOffset, dstRow, 0};
        check(cl().clEnqueueCopyBufferRect(rec->current, asMem(handle), pinnedBuffer, deviceOrigin,
                                           hostOrigin, region, srcPitch, 0, dstPitch, 0, 0, nullptr, nullptr),
              rec, where, "1");
        finishOrClear(rec, where);
    } else {
        const size_t hostOrigin[3] = {dstX, dstRow, 0};
        check(cl().clEnqueueReadBufferRect(rec->current, asMem(handle), CL_TRUE, deviceOrigin, hostOrigin,
                                           region, srcPitch, 0, dstPitch, 0, host, 0, nullptr, nullptr),
              rec, where, "3");
        rec->synchronised = 1;
    }
}

void BB1::memcpyDtoD(uint64_t src, uint64_t srcOffset, uint64_t dst, uint64_t dstOffset, uint64_t bytes) {
    constexpr const char* where = "BB1::memcpyDtoD";
    Record* rec = record(where);
    OldDeviceLock lock(*this);
    // Device-side copy left in flight on the current queue; the thread is marked unsynchronised.
    check(cl().clEnqueueCopyBuffer(rec->current, asMem(src), asMem(dst), srcOffset, dstOffset, bytes, 0,
                                   nullptr, nullptr),
          rec, where, nullptr);
    rec->synchronised = 0;
}

void BB1::memcpyDtoDRect(uint64_t src, uint64_t srcOffset, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch,
                         uint64_t dst, uint64_t dstOffset, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                         uint64_t width, uint64_t height) {
    constexpr const char* where = "BB1::memcpyDtoDRect";
    Record* rec = record(where);
    // Both byte offsets are folded into their x origins; on OpenCL 1.0 this returns without
    // copying, like the other rectangle copies.
    if (platformVersion_ <= 100 || deviceVersions_[rec->device] <= 100) return;
    const size_t srcOrigin[3] = {srcOffset + srcX, srcRow, 0};
    const size_t dstOrigin[3] = {dstOffset + dstX, dstRow, 0};
    const size_t region[3] = {width, height, 1};
    OldDeviceLock lock(*this);
    check(cl().clEnqueueCopyBufferRect(rec->current, asMem(src), asMem(dst), srcOrigin, dstOrigin, region,
                                       srcPitch, 0, dstPitch, 0, 0, nullptr, nullptr),
          rec, where, nullptr);
    rec->synchronised = 0;
}

// ---- Devices ----

uint8_t BB1::getDeviceCount() {
    if (initialised_ == 0) fail(code(0x7F, gekNotInitialized), "BB1::getDeviceCount", nullptr);
    return deviceCount_;
}

bool BB1::testDevice(int device, std::string& log) {
    // Starts from the generic device test and adds OpenCL limits: an unparsed device version
    // (stored as 0) fails, and so does a device that any registered module's supported callback
    // refuses.
    bool passed = GPUApi::testDevice(device, log);
    if (passed) {
        if (deviceVersions_[device] < 100) {
            log += "This device does not support OpenCL 1.0\n";
            passed = false;
        } else {
            for (const OpenCLModuleCallbacks& module : modules()) {
                if (module.supported != nullptr && !module.supported(device)) {
                    log += "No binary found for this device\n";
                    passed = false;
                    break;
                }
            }
        }
    }
    // Checked whatever the earlier result: a device at OpenCL 2.0 or above needs a driver ranking
    // at least 2004.6, so a device that passed so far can still fail here.
    if (device >= 0 && device < deviceCount_ && device < kMaxDevices && deviceVersions_[device] >= 200 &&
        compareVersions(driverMajor_, driverMinor_, 2004, 6) < 0) {
        log += "This device requires a more recent version of AMD driver: Crimson 16.3 or newer.\nPlease "
               "upgrade "
               "your AMD driver if you want to utilize this GPU.\n";
        passed = false;
    }
    return passed;
}

void BB1::getDeviceName(int device, char* name, int form) {
    // Device errors carry the device number with bit 0x80 set, which keeps them apart from the
    // 0x7F used when no device applies.
    const uint32_t tagged = static_cast<uint32_t>(device) | 0x80;
    if (initialised_ == 0) fail(code(tagged, gekNotInitialized), "BB1::getDeviceName", nullptr);
    if (device < 0 || device >= deviceCount_ || device >= kMaxDevices)
        fail(code(tagged, gekInvalidDeviceRequested), "BB1::getDeviceName", nullptr);
    const char* text = chipNames_[device];
    // Form 0 prefers the board name when it is not empty; every other form, or an empty board
    // name, gives the chip name. The copy is cut to kNameCapacity.
    if (form == 0 && boardNames_[device][0] != 0) text = boardNames_[device];
    std::snprintf(name, kNameCapacity, "%s", text);
}

void BB1::getDeviceMemory(int device, int64_t limit, int64_t* total, int64_t* available) {
    constexpr const char* where = "BB1::getDeviceMemory";
    const uint32_t tagged = static_cast<uint32_t>(device) | 0x80;
    if (initialised_ == 0) fail(code(tagged, gekNotInitialized), where, nullptr);
    OldDeviceLock lock(*this);
    // The platform init stored in the context properties. The GPU list is queried again here
    // instead of being taken from deviceIds_, so the index counts every GPU of the platform, with
    // no kMaxDevices cap.
    const auto platform = reinterpret_cast<cl_platform_id>(properties_[1]);
    cl_uint count = 0;
    cl_int status = cl().clGetDeviceIDs(platform, kGpuType, 0, nullptr, &count);
    if (status != CL_SUCCESS) fail(code(tagged, gekNativeError, status), where, "1");
    if (device < 0 || static_cast<cl_uint>(device) >= count)
        fail(code(tagged, gekInvalidDeviceRequested), where, nullptr);
    std::vector<cl_device_id> ids(count);
    status = cl().clGetDeviceIDs(platform, kGpuType, count, ids.data(), nullptr);
    if (status != CL_SUCCESS) fail(code(tagged, gekNativeError, status), where, "2");
    cl_ulong size = 0;
    status = cl().clGetDeviceInfo(ids[device], CL_DEVICE_GLOBAL_MEM_SIZE, sizeof size, &size, nullptr);
    if (status != CL_SUCCESS) fail(code(tagged, gekNativeError, status), where, "3");
    // A size beyond the int64 range is clamped. A negative limit means no limit, otherwise the
    // smaller value wins: 8 GiB of device memory with a 4 GiB limit reports 4 GiB. Free memory is
    // not queried, so available is always -1.
    const int64_t global = size > static_cast<cl_ulong>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    *total = limit < 0 ? global : std::min(limit, global);
    *available = -1;
}

int32_t BB1::getDeviceVersion() {
    // Generation of the calling thread's device family; 0 for a chip name not in the family table.
    return families_[record("BB1::getDeviceVersion")->device].generation;
}

int32_t BB1::getDeviceVersion(int device) {
    const uint32_t tagged = static_cast<uint32_t>(device) | 0x80;
    if (initialised_ == 0) fail(code(tagged, gekNotInitialized), "BB1::getDeviceVersion", nullptr);
    if (device < 0 || device >= deviceCount_ || device >= kMaxDevices)
        fail(code(tagged, gekInvalidDeviceRequested), "BB1::getDeviceVersion", nullptr);
    return families_[device].generation;
}

int32_t BB1::getDriverVersion(int32_t* major, int32_t* minor) {
    *major = driverMajor_;
    *minor = driverMinor_;
    // Returns the major number as well as storing it; both numbers are 0 until init has parsed the
    // platform version.
    return driverMajor_;
}

void BB1::init() {
    constexpr const char* where = "BB1::init";
    // init may succeed once per object and needs the loaded library; for the whole enumeration it
    // holds oldDeviceLock_ directly, whatever the device versions.
    if (initialised_ != 0) fail(code(0x7F, gekAlreadyInitialized), where, nullptr);
    if (openclFunctions() == nullptr) fail(code(0x7F, gekNoDeviceFound), where, "1");
    uint32_t failure = 0;
    const char* tag = nullptr;
    oldDeviceLock_.enter();
    [&] {
        // native records a failing status with its step tag and returns true so that the step
        // returns; noDevice records a missing platform or GPU. The first failure ends the lambda,
        // and the cleanup after it reads failure and tag.
        auto native = [&](cl_int status, const char* step) {
            if (status == CL_SUCCESS) return false;
            failure = code(0x7F, gekNativeError, status);
            tag = step;
            return true;
        };
        auto noDevice = [&](const char* step) {
            failure = code(0x7F, gekNoDeviceFound);
            tag = step;
        };
        cl_uint count = 0;
        if (native(cl().clGetPlatformIDs(0, nullptr, &count), "1")) return;
        if (count == 0) return noDevice("2");
        std::vector<cl_platform_id> platforms(count);
        if (native(cl().clGetPlatformIDs(count, platforms.data(), nullptr), "3")) return;
        cl_platform_id platform = nullptr;
        for (cl_platform_id id : platforms) {
            char vendor[kInfoTextSize];
            if (platformText(id, CL_PLATFORM_VENDOR, vendor) != CL_SUCCESS) break;
            if (std::strcmp(vendor, kAmdVendor) == 0) {
                platform = id;
                break;
            }
        }
        if (platform == nullptr) return noDevice("5");
        char text[kInfoTextSize];
        if (native(platformText(platform, CL_PLATFORM_PROFILE, text), "6")) return;
        if (std::strcmp(text, "FULL_PROFILE") != 0) return noDevice("7");
        if (native(platformText(platform, CL_PLATFORM_VERSION, text), "8")) return;
        int32_t major, minor;
        // The platform text also gives the driver numbers kept for testDevice and the
        // rectangle-copy rule; platformVersion_ is major × 100 + minor, for example 102 for 1.2.
        parseOpenCLVersion(text, &major, &minor, &driverMajor_, &driverMinor_);
        if (major < 1) return noDevice("9");
        platformVersion_ = major * 100 + minor;
        // Zero-terminated property list naming the chosen platform; getDeviceMemory reads the
        // platform back from entry 1.
        properties_[0] = CL_CONTEXT_PLATFORM;
        properties_[1] = reinterpret_cast<cl_context_properties>(platform);
        properties_[2] = 0;
        cl_int status = CL_SUCCESS;
        context_ = cl().clCreateContextFromType(properties_, kGpuType, nullptr, nullptr, &status);
        if (native(status, "A")) return;
        size_t size = 0;
        if (native(cl().clGetContextInfo(context_, CL_CONTEXT_DEVICES, 0, nullptr, &size), "B")) return;
        const size_t devices = size / sizeof(cl_device_id);
        // At least one element is allocated, so the pointer is not null even when the device list
        // is empty.
        deviceIds_ = new cl_device_id[devices > 0 ? devices : 1];
        if (native(cl().clGetContextInfo(context_, CL_CONTEXT_DEVICES, size, deviceIds_, nullptr), "C"))
            return;
        // Only the first kMaxDevices devices get names, families and versions;
        // minimumDeviceVersion_ starts at the platform version and is lowered by each parsed
        // device version.
        deviceCount_ = static_cast<uint8_t>(std::min<size_t>(devices, kMaxDevices));
        minimumDeviceVersion_ = platformVersion_;
        for (int i = 0; i < deviceCount_; ++i) {
            char name[kInfoTextSize] = {};
            size_t nameSize = 0;
            if (native(cl().clGetDeviceInfo(deviceIds_[i], CL_DEVICE_NAME, 0, nullptr, &nameSize), "D"))
                return;
            // One extra zero byte keeps the name terminated even if the reported size leaves out
            // the terminator.
            std::vector<char> chip(nameSize + 1, 0);
            if (native(cl().clGetDeviceInfo(deviceIds_[i], CL_DEVICE_NAME, nameSize, chip.data(), nullptr),
                       "E"))
                return;
            chipNames_[i] = ownedName(chip.data());
            families_[i] = openclFamilyOf(chipNames_[i]);
            size_t boardSize = 0;
            // The board-name query is optional: if its size query fails, the board name repeats
            // the chip name, but a failure fetching the text after a successful size query stops
            // init.
            if (cl().clGetDeviceInfo(deviceIds_[i], kBoardNameQuery, 0, nullptr, &boardSize) != CL_SUCCESS) {
                boardNames_[i] = ownedName(chipNames_[i]);
            } else {
                std::vector<char> board(boardSize + 1, 0);
                if (native(cl().clGetDeviceInfo(deviceIds_[i], kBoardNameQuery, boardSize, board.data(),
                                                nullptr),
                           "F"))
                    return;
                boardNames_[i] = ownedName(board.data());
            }
            // name is zero-initialised and at most 999 bytes are read, so the version text stays
            // terminated; the driver numbers parsed from it are discarded.
            if (native(cl().clGetDeviceInfo(deviceIds_[i], CL_DEVICE_VERSION, sizeof name - 1, name, nullptr),
                       "G"))
                return;
            int32_t deviceMajor, deviceMinor, unusedMajor, unusedMinor;
            parseOpenCLVersion(name, &deviceMajor, &deviceMinor, &unusedMajor, &unusedMinor);
            // A version that does not parse is stored as 0 and left out of the minimum; testDevice
            // later rejects that device.
            deviceVersions_[i] = deviceMajor > 0 ? deviceMajor * 100 + deviceMinor : 0;
            if (deviceMajor > 0) minimumDeviceVersion_ = std::min(minimumDeviceVersion_, deviceVersions_[i]);
        }
    }();
    // On failure the context is released, the lock is left before the tables are freed, and the
    // counts are reset, so the object stays uninitialised and init can be called again.
    if (failure != 0) {
        if (context_ != nullptr) cl().clReleaseContext(context_);
        context_ = nullptr;
        oldDeviceLock_.leave();
        freeDeviceTables();
        deviceCount_ = 0;
        minimumDeviceVersion_ = 0;
        fail(failure, where, tag);
    }
    oldDeviceLock_.leave();
    // Set last, so other entry points see initialised_ only after every table is filled.
    initialised_ = 1;
}

// ---- Contexts ----

void BB1::createContext(int device, int managerDevice, const std::u16string&, bool profiling) {
    constexpr const char* where = "BB1::createContext";
    const uint32_t tagged = static_cast<uint32_t>(device) | 0x80;
    // A thread owns at most one record: a second createContext on the same thread throws, as does
    // a device number outside the range init found.
    if (initialised_ == 0) fail(code(0x7F, gekNotInitialized), where, nullptr);
    {
        ZICriticalSectionGuard guard(recordLock_);
        if (findOwned(gpuThreadId()) != nullptr) fail(code(tagged, gekAlreadyInitialized), where, nullptr);
    }
    if (device < 0 || device >= deviceCount_) fail(code(tagged, gekInvalidDeviceRequested), where, nullptr);
    auto* rec = new Record();
    rec->owner = gpuThreadId();
    rec->device = static_cast<uint8_t>(device);
    rec->managerDevice = static_cast<uint8_t>(managerDevice);
    rec->profiling = profiling ? 1 : 0;
    // Record fields come from the tables init filled. The queries below run under the old-device
    // lock, and on any failure the record, not yet registered, is deleted before the throw with
    // tag 1 to 4.
    rec->deviceId = deviceIds_[device];
    {
        OldDeviceLock lock(*this);
        size_t groupSize = 0;
        cl_int status = cl().clGetDeviceInfo(rec->deviceId, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof groupSize,
                                             &groupSize, nullptr);
        const char* tag = "1";
        std::vector<char> extensions;
        if (status == CL_SUCCESS) {
            size_t size = 0;
            status = cl().clGetDeviceInfo(rec->deviceId, CL_DEVICE_EXTENSIONS, 0, nullptr, &size);
            tag = "2";
            if (status == CL_SUCCESS) {
                extensions.assign(size + 1, 0);
                status = cl().clGetDeviceInfo(rec->deviceId, CL_DEVICE_EXTENSIONS, size, extensions.data(),
                                              nullptr);
                tag = "3";
            }
        }
        if (status == CL_SUCCESS) {
            // The default queue starts as the current queue; it is in order and has profiling only
            // when asked for, which timeBetweenEvents and getEventTimestamp need.
            rec->current = rec->defaultQueue = cl().clCreateCommandQueue(
                context_, rec->deviceId, profiling ? CL_QUEUE_PROFILING_ENABLE : 0, &status);
            tag = "4";
        }
        if (status != CL_SUCCESS) {
            delete rec;
            fail(code(tagged, gekNativeError, status), where, tag);
        }
        rec->maxWorkGroupSize = groupSize;
        // Substring search over the extension list, which the extra zero byte keeps terminated.
        rec->byteAddressable = std::strstr(extensions.data(), "cl_khr_byte_addressable_store") != nullptr;
    }
    // Both directions get the same answer, so rectCopyDtoDSupported, which reads the
    // device-to-host flag, agrees with them.
    rec->rectHtoD = rec->rectDtoH = openclRectCopiesUsable(platformVersion_, deviceVersions_[device],
                                                           families_[device], driverMajor_, driverMinor_);
    {
        ZICriticalSectionGuard guard(recordLock_);
        // The record is registered before the programs are built, because the failure path below
        // tears it down through destroyContext, which finds it via record(). A full table releases
        // the queue and throws an out-of-resources status.
        if (recordCount_ >= kMaxRecords) {
            cl().clReleaseCommandQueue(rec->defaultQueue);
            delete rec;
            fail(code(tagged, gekNativeError, CL_OUT_OF_RESOURCES), where, nullptr);
        }
        records_[recordCount_++] = rec;
    }

    uint32_t failure = 0;
    std::string tag;
    {
        OldDeviceLock lock(*this);
        // Works on a copy of the module list, and module j gets program slot j. Each image
        // callback must give non-empty source text, which is built for this one device with
        // kOpenCLBuildOptions.
        const std::vector<OpenCLModuleCallbacks> sets = modules();
        for (size_t j = 0; j < sets.size(); ++j) {
            const uint8_t* source = nullptr;
            uint64_t size = 0;
            if (sets[j].image == nullptr || !sets[j].image(&source, &size) || source == nullptr ||
                size == 0) {
                failure = code(tagged, gekGetModuleFailed);
                break;
            }
            cl_int status = CL_SUCCESS;
            const char* text = reinterpret_cast<const char*>(source);
            const size_t length = size;
            rec->programs[j] = cl().clCreateProgramWithSource(context_, 1, &text, &length, &status);
            if (status == CL_SUCCESS)
                status = cl().clBuildProgram(rec->programs[j], 1, &rec->deviceId, kOpenCLBuildOptions,
                                             nullptr, nullptr);
            // On a build failure the first 51 characters of the build log become the error tag, so
            // the compiler's message reaches the error report.
            if (status == CL_BUILD_PROGRAM_FAILURE) {
                size_t logSize = 0;
                cl().clGetProgramBuildInfo(rec->programs[j], rec->deviceId, CL_PROGRAM_BUILD_LOG, 0, nullptr,
                                           &logSize);
                if (logSize >= 2) {
                    std::vector<char> log(logSize + 1, 0);
                    if (cl().clGetProgramBuildInfo(rec->programs[j], rec->deviceId, CL_PROGRAM_BUILD_LOG,
                                                   logSize, log.data(), nullptr) == CL_SUCCESS)
                        tag.assign(log.data(), std::min<size_t>(std::strlen(log.data()), 51));
                }
            }
            if (status != CL_SUCCESS) {
                failure = code(tagged, gekNativeError, status);
                break;
            }
            // Thread data is made per module from its built program; moduleCount counts the
            // modules fully set up, which tells destroyContext whose destroyThreadData to call and
            // whether to report release errors.
            if (sets[j].createThreadData != nullptr &&
                !sets[j].createThreadData(device, rec->deviceId, rec->programs[j])) {
                failure = code(tagged, gekInitThreadDataFailed);
                break;
            }
            rec->moduleCount = static_cast<int32_t>(j + 1);
        }
    }
    if (failure != 0) {
        // A partly made context leaves nothing behind; its own release failures are not reported.
        try {
            destroyContext();
        } catch (const GPUError&) {
        }
        // The original failure is thrown after the cleanup, with the build-log text as tag when
        // there is one; a program whose build failed is among the things released.
        fail(failure, where, tag.c_str());
    }
}

// Takes over a parked record: the handle is the current-queue value releaseContext returned. The
// caller must not already own a record, and only unowned records match; ownership changes under
// recordLock_, then each module adopts its thread data for that handle.
void BB1::acquireContext(uint64_t parked) {
    constexpr const char* where = "BB1::acquireContext";
    if (initialised_ == 0) fail(code(0x7F, gekNotInitialized), where, nullptr);
    {
        ZICriticalSectionGuard guard(recordLock_);
        const uint64_t self = gpuThreadId();
        if (Record* own = findOwned(self))
            fail(code(own->device | 0x80u, gekAlreadyInitialized), where, nullptr);
        Record* found = nullptr;
        for (int i = 0; i < recordCount_ && found == nullptr; ++i)
            if (records_[i]->owner == 0 && asHandle(records_[i]->current) == parked) found = records_[i];
        if (found == nullptr) fail(code(0x7F, gekInvalidGPUContext), where, nullptr);
        found->owner = self;
    }
    for (const OpenCLModuleCallbacks& module : modules())
        if (module.adoptThreadData != nullptr) module.adoptThreadData(parked);
}

void BB1::destroyContext() {
    constexpr const char* where = "BB1::destroyContext";
    Record* rec = record(where);
    // Only the first failing release is kept, with tag 1 for a program and 2 for the current
    // queue; thread data is destroyed only for the modules that moduleCount says were set up.
    cl_int kept = CL_SUCCESS;
    const char* tag = nullptr;
    const std::vector<OpenCLModuleCallbacks> sets = modules();
    {
        OldDeviceLock lock(*this);
        for (int j = 0; j < rec->moduleCount && j < static_cast<int>(sets.size()); ++j)
            if (sets[j].destroyThreadData != nullptr) sets[j].destroyThreadData();
        for (int j = 0; j < kMaxModules; ++j) {
            if (rec->programs[j] == nullptr) continue;
            const cl_int status = cl().clReleaseProgram(rec->programs[j]);
            if (status != CL_SUCCESS && kept == CL_SUCCESS) {
                kept = status;
                tag = "1";
            }
        }
        // Extra queues other than the current one go first, then the default queue unless it is
        // current, then the current queue, so the current queue is released once and its status
        // checked.
        for (int i = 0; i < rec->extraCount; ++i)
            if (rec->extra[i] != rec->current) cl().clReleaseCommandQueue(rec->extra[i]);
        if (rec->current != rec->defaultQueue) cl().clReleaseCommandQueue(rec->defaultQueue);
        const cl_int status = cl().clReleaseCommandQueue(rec->current);
        if (status != CL_SUCCESS && kept == CL_SUCCESS) {
            kept = status;
            tag = "2";
        }
    }
    const uint8_t device = rec->device;
    const bool complete = rec->moduleCount == static_cast<int32_t>(sets.size());
    {
        // The record is removed with the order of the rest kept, then deleted; afterwards the
        // thread owns nothing and may call createContext again.
        ZICriticalSectionGuard guard(recordLock_);
        for (int i = 0; i < recordCount_; ++i) {
            if (records_[i] != rec) continue;
            for (int k = i; k + 1 < recordCount_; ++k) records_[k] = records_[k + 1];
            records_[--recordCount_] = nullptr;
            break;
        }
    }
    delete rec;
    // Release errors are thrown only for a record whose modules were all set up, so the cleanup of
    // a failed createContext stays quiet.
    if (kept != CL_SUCCESS && complete) fail(code(device | 0x80u, gekNativeError, kept), where, tag);
}

void BB1::releaseContext(uint64_t* parked) {
    // Parks the thread's record: the current queue's handle is returned for acquireContext,
    // ownership is cleared under recordLock_, and each module parks its thread data under the same
    // handle. The queues stay alive.
    Record* rec = record("BB1::releaseContext");
    {
        ZICriticalSectionGuard guard(recordLock_);
        *parked = asHandle(rec->current);
        rec->owner = 0;
    }
    for (const OpenCLModuleCallbacks& module : modules())
        if (module.parkThreadData != nullptr) module.parkThreadData(*parked);
}

// ---- Queues and events ----

uint64_t BB1::createStream() {
    // Adds one more queue on the thread's device with the same profiling setting as the default
    // queue, up to kMaxExtraQueues; it becomes current only through setCurrentStream.
    constexpr const char* where = "BB1::createStream";
    Record* rec = record(where);
    OldDeviceLock lock(*this);
    if (rec->extraCount >= kMaxExtraQueues)
        fail(code(rec->device | 0x80u, gekNativeError, CL_OUT_OF_RESOURCES), where, nullptr);
    cl_int status = CL_SUCCESS;
    cl_command_queue queue = cl().clCreateCommandQueue(
        context_, rec->deviceId, rec->profiling ? CL_QUEUE_PROFILING_ENABLE : 0, &status);
    check(status, rec, where, nullptr);
    rec->extra[rec->extraCount++] = queue;
    return asHandle(queue);
}

void BB1::destroyStream(uint64_t stream) {
    constexpr const char* where = "BB1::destroyStream";
    Record* rec = record(where);
    // The queue is finished before it is released, so no queued command is dropped; if it was
    // current, the thread falls back to its default queue, and the extra list closes the gap in
    // order.
    cl_command_queue queue = asQueue(stream);
    {
        OldDeviceLock lock(*this);
        check(cl().clFinish(queue), rec, where, "F");
        check(cl().clReleaseCommandQueue(queue), rec, where, "R");
    }
    if (rec->current == queue) rec->current = rec->defaultQueue;
    for (int i = 0; i < rec->extraCount; ++i) {
        if (rec->extra[i] != queue) continue;
        for (int k = i; k + 1 < rec->extraCount; ++k) rec->extra[k] = rec->extra[k + 1];
        rec->extra[--rec->extraCount] = nullptr;
        break;
    }
}

void BB1::setCurrentStream(uint64_t stream) {
    // The handle is not checked; later copies and markers go to the given queue.
    record("BB1::setCurrentStream")->current = asQueue(stream);
}

uint64_t BB1::createEvent(bool) {
    constexpr const char* where = "BB1::createEvent";
    Record* rec = record(where);
    cl_event event = nullptr;
    OldDeviceLock lock(*this);
    // A marker on the current queue stands for all the work queued before it; the flush submits it
    // so the event can complete without a later flush of that queue.
    check(cl().clEnqueueMarkerWithWaitList(rec->current, 0, nullptr, &event), rec, where, nullptr);
    cl().clFlush(rec->current);
    rec->synchronised = 0;
    return asHandle(event);
}

void BB1::destroyEvent(uint64_t& event) {
    constexpr const char* where = "BB1::destroyEvent";
    Record* rec = record(where);
    cl_int status = CL_SUCCESS;
    {
        OldDeviceLock lock(*this);
        // The caller's handle is zeroed before the status is checked, so it is cleared even when
        // the release fails.
        status = cl().clReleaseEvent(asEvent(event));
    }
    event = 0;
    check(status, rec, where, nullptr);
}

void BB1::waitAndDestroyEvent(uint64_t& event) {
    constexpr const char* where = "BB1::waitAndDestroyEvent";
    Record* rec = record(where);
    OldDeviceLock lock(*this);
    cl_event wait = asEvent(event);
    // A wait on the device side: the marker makes later work on the current queue wait for the
    // event while the CPU goes on; the event is then released and the handle zeroed even if that
    // release fails.
    check(cl().clEnqueueMarkerWithWaitList(rec->current, 1, &wait, nullptr), rec, where, "W");
    const cl_int status = cl().clReleaseEvent(wait);
    event = 0;
    check(status, rec, where, "R");
}

int64_t BB1::timeBetweenEvents(uint64_t first, uint64_t second) {
    constexpr const char* where = "BB1::timeBetweenEvents";
    Record* rec = record(where);
    OldDeviceLock lock(*this);
    cl_ulong start = 0;
    cl_ulong end = 0;
    // Both readings are end times, so the result is the span from the end of the first event's
    // command to the end of the second, converted from nanoseconds to microseconds: 5,000,000 ns
    // gives 5000. The queues need profiling enabled for these queries.
    check(
        cl().clGetEventProfilingInfo(asEvent(first), CL_PROFILING_COMMAND_END, sizeof start, &start, nullptr),
        rec, where, "PIS");
    check(cl().clGetEventProfilingInfo(asEvent(second), CL_PROFILING_COMMAND_END, sizeof end, &end, nullptr),
          rec, where, "PIF");
    return static_cast<int64_t>(end - start) / 1000;
}

int64_t BB1::getEventTimestamp(uint64_t event) {
    constexpr const char* where = "BB1::getEventTimestamp";
    Record* rec = record(where);
    OldDeviceLock lock(*this);
    cl_ulong queued = 0;
    // The time the command was queued, converted from nanoseconds to microseconds.
    check(cl().clGetEventProfilingInfo(asEvent(event), CL_PROFILING_COMMAND_QUEUED, sizeof queued, &queued,
                                       nullptr),
          rec, where, "PIS");
    return static_cast<int64_t>(queued / 1000);
}

int BB1::getEventStatus(uint64_t event) {
    constexpr const char* where = "BB1::getEventStatus";
    Record* rec = record(where);
    cl_int execution = CL_QUEUED;
    check(cl().clGetEventInfo(asEvent(event), CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof execution, &execution,
                              nullptr),
          rec, where, "EI");
    // 1 only at CL_COMPLETE; queued, submitted and running all give 0.
    return execution == CL_COMPLETE ? 1 : 0;
}

void BB1::waitForGPUEventOnCPU(uint64_t event) {
    constexpr const char* where = "BB1::waitForGPUEventOnCPU";
    Record* rec = record(where);
    cl_event wait = asEvent(event);
    // Blocks the calling thread until the event's command completes.
    check(cl().clWaitForEvents(1, &wait), rec, where, "WE");
}

bool BB1::getByteAddressableStoreSupported() {
    return record("BB1::getByteAddressableStoreSupported")->byteAddressable != 0;
}

void BB1::synchronize() {
    constexpr const char* where = "BB1::synchronize";
    Record* rec = record(where);
    cl_int kept = CL_SUCCESS;
    char tag[16] = {};
    {
        OldDeviceLock lock(*this);
        // Finishes the default queue and then every extra queue, keeping the first failure; a
        // failing extra queue i is tagged A<i>, for example A2, while a failing default queue has
        // no tag. The flag is set only when nothing failed, because check throws first.
        kept = cl().clFinish(rec->defaultQueue);
        for (int i = 0; i < rec->extraCount; ++i) {
            const cl_int status = cl().clFinish(rec->extra[i]);
            if (status != CL_SUCCESS && kept == CL_SUCCESS) {
                kept = status;
                std::snprintf(tag, sizeof tag, "A%d", i);
            }
        }
    }
    check(kept, rec, where, tag[0] != 0 ? tag : nullptr);
    rec->synchronised = 1;
}

void BB1::ensureSynchronized() {
    // Finishes the queues only when an earlier call cleared the flag; copies on the default queue
    // leave it set.
    if (record("BB1::ensureSynchronized")->synchronised == 0) synchronize();
}

// ---- Memory ----

uint64_t BB1::mallocGPU(uint64_t bytes) {
    constexpr const char* where = "BB1::mallocGPU";
    // Unlike most calls, a missing init or thread record is logged and answered with 0 instead of
    // being thrown.
    if (initialised_ == 0) {
        logGPUError(code(0x7F, gekNotInitialized), where, nullptr);
        return 0;
    }
    Record* rec = nullptr;
    {
        ZICriticalSectionGuard guard(recordLock_);
        rec = findOwned(gpuThreadId());
    }
    if (rec == nullptr) {
        logGPUError(code(0x7F, gekThreadIsNotInitialized), where, nullptr);
        return 0;
    }
    // OpenCL refuses empty buffers; an empty request is answered as the CUDA interface does.
    if (bytes == 0) return 0;
    cl_int status = CL_SUCCESS;
    cl_mem buffer = nullptr;
    {
        OldDeviceLock lock(*this);
        // The size is rounded up to a multiple of 16: a request of 100 bytes allocates 112.
        buffer =
            cl().clCreateBuffer(context_, CL_MEM_READ_WRITE, (bytes + 15) & ~uint64_t{15}, nullptr, &status);
    }
    // An allocation failure logs the formatted native error and then the memory advice, and throws
    // the same code.
    if (status != CL_SUCCESS) {
        const GPUError error{code(rec->device | 0x80u, gekNativeError, status)};
        char message[kGPUErrorMessageSize];
        formatGPUErrorMessage(error, message);
        LogError(message, where, 0);
        LogError(kAllocationAdvice, where, 0);
        throw error;
    }
    // The stats get the requested size, not the rounded one; freeGPU reports the same handle with
    // -1.
    UpdateMallocGPUStats(rec->managerDevice, static_cast<int64_t>(asHandle(rec->defaultQueue)),
                         asHandle(buffer), static_cast<int64_t>(bytes));
    return asHandle(buffer);
}

void BB1::freeGPU(uint64_t handle) {
    constexpr const char* where = "BB1::freeGPU";
    Record* rec = record(where);
    {
        OldDeviceLock lock(*this);
        check(cl().clReleaseMemObject(asMem(handle)), rec, where, nullptr);
    }
    UpdateMallocGPUStats(rec->managerDevice, static_cast<int64_t>(asHandle(rec->defaultQueue)), handle, -1);
}

void* BB1::mallocPinned(uint64_t) {
    // This back end offers no pinned allocations: allocating logs and returns null, and freeing
    // throws.
    logGPUError(code(0x7F, gekNotSupported), "BB1::mallocPinned", nullptr);
    return nullptr;
}

void BB1::freePinned(void*) {
    fail(code(0x7F, gekNotSupported), "BB1::freePinned", nullptr);
}

bool BB1::pinMemory(void* host, uint64_t bytes) {
    // Wraps caller memory in a buffer created with CL_MEM_USE_HOST_PTR so that later copies
    // touching it go through findPinned. A failed creation returns false without logging; a full
    // table of kMaxPinned entries also returns false and releases the new buffer.
    if (initialised_ == 0) {
        logGPUError(code(reportDevice_, gekNotInitialized), "BB1::pinMemory", nullptr);
        return false;
    }
    cl_int status = CL_SUCCESS;
    cl_mem buffer = nullptr;
    {
        OldDeviceLock lock(*this);
        buffer = cl().clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, bytes, host, &status);
    }
    if (status != CL_SUCCESS) return false;
    {
        ZICriticalSectionGuard guard(pinnedLock_);
        if (pinnedCount_ < kMaxPinned) {
            pinned_[pinnedCount_++] = {static_cast<uint8_t*>(host), buffer, bytes};
            return true;
        }
    }
    OldDeviceLock lock(*this);
    cl().clReleaseMemObject(buffer);
    return false;
}

void BB1::unpinMemory(void* host) {
    cl_mem buffer = nullptr;
    {
        // Only an entry whose start equals host is removed, with the table order kept; the buffer
        // is released outside pinnedLock_, and a pointer not in the table is ignored.
        ZICriticalSectionGuard guard(pinnedLock_);
        for (int i = 0; i < pinnedCount_; ++i) {
            if (pinned_[i].host != host) continue;
            buffer = pinned_[i].buffer;
            for (int k = i; k + 1 < pinnedCount_; ++k) pinned_[k] = pinned_[k + 1];
            --pinnedCount_;
            break;
        }
    }
    if (buffer == nullptr) return;
    OldDeviceLock lock(*this);
    cl().clReleaseMemObject(buffer);
}

// ---- Device facts of the calling thread ----

bool BB1::rectCopyHtoDSupported() {
    // Returns false instead of throwing when init has not run or the thread owns no record.
    if (initialised_ == 0) return false;
    ZICriticalSectionGuard guard(recordLock_);
    const Record* rec = findOwned(gpuThreadId());
    return rec != nullptr && rec->rectHtoD != 0;
}

bool BB1::rectCopyDtoHSupported() {
    if (initialised_ == 0) return false;
    ZICriticalSectionGuard guard(recordLock_);
    const Record* rec = findOwned(gpuThreadId());
    return rec != nullptr && rec->rectDtoH != 0;
}

bool BB1::rectCopyDtoDSupported() {
    return rectCopyDtoHSupported();
}

uint32_t BB1::getMaxWorkGroupSize() {
    // The device's maximum work-group size, read during createContext.
    return static_cast<uint32_t>(record("BB1::getMaxWorkGroupSize")->maxWorkGroupSize);
}

int BB1::getCurrentDeviceNumber() {
    return record("BB1::getCurrentDeviceNumber")->device;
}

const char* BB1::getErrorString(int32_t status) {
    // A status not in the table gets the generic text.
    for (const StatusName& entry : kStatusNames)
        if (entry.status == status) return entry.name;
    return "Unknown OpenCL error";
}
