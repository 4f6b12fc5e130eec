// Test-only OpenCL library: forwards to the real loader, answers identities from the script.
#define CL_TARGET_OPENCL_VERSION 120
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#include "ClForwarder.h"

#include <CL/cl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// The one script every call reads; only injected and clfwdReset take scriptLock around it.
ClFwdScript script;
// Guards the fail countdown in injected and the whole reset, so two threads cannot both consume
// the same armed failure.
std::mutex scriptLock;
// How many calls that create an Inside are inside the real library right now.
std::atomic<int32_t> callsInside{0};
// The highest value callsInside has reached since the last clfwdResetConcurrentCalls; it only
// grows between resets.
std::atomic<int32_t> mostInside{0};

// Counts the forwarded calls in progress.
struct Inside {
    // Raises the live count first, then lifts the high mark to it if that is higher. For example,
    // two overlapping calls give now == 2 in the second, and the mark becomes 2.
    Inside() {
        const int32_t now = ++callsInside;
        int32_t most = mostInside.load();
        // On failure compare_exchange_weak reloads most with the stored mark, so the loop stops as
        // soon as another thread has recorded an equal or higher value, or this thread's store
        // succeeds.
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
    }
    ~Inside() { --callsInside; }
};

// Opens the real loader once; the static local's initializer runs a single time even under
// concurrent first calls. If the load fails, the process aborts, because no forwarded call could
// work.
void* realLibrary() {
    static void* handle = [] {
        // RTLD_LOCAL keeps the real library's symbols out of the global namespace, so the
        // process's own lookups of cl* names keep landing on this library's definitions.
        void* h = dlopen(ZC_REAL_OPENCL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            std::fprintf(stderr, "OpenCL forwarder: cannot load %s\n", ZC_REAL_OPENCL_LIBRARY);
            std::abort();
        }
        return h;
    }();
    return handle;
}

// Looks the symbol up in the real library's handle on every call, not in the process's namespace.
// This is what keeps a forwarded call from re-entering the same exported function here.
template <class F> F real(const char* name) {
    return reinterpret_cast<F>(dlsym(realLibrary(), name));
}
// Takes the function type from the cl.h declaration of the same name, so the signatures of the
// forwarded pointer and the public function cannot drift apart.
#define REAL(name) real<decltype(&::name)>(#name)

// The injected status of this call, 0 when it passes.
cl_int injected(const char* name) {
    // Callers test the result with if (cl_int s = injected(...)), which relies on CL_SUCCESS being
    // zero.
    std::lock_guard guard(scriptLock);
    // An empty failFunction means no failure is armed, and calls to any other function never touch
    // the countdown.
    if (script.failFunction[0] == 0 || std::strcmp(script.failFunction, name) != 0) return CL_SUCCESS;
    // Post-decrement counts the passing calls. With failAfter 2, the first two matching calls see
    // 2 and 1 and pass, the third sees 0 and fails, and clearing the name disarms it.
    if (script.failAfter-- > 0) return CL_SUCCESS;
    script.failFunction[0] = 0;
    return script.failStatus;
}

// The real loader's first platform, asked once and cached. It is null when the loader reports an
// error or no platform, and every scripted platform is served by it.
cl_platform_id realPlatform() {
    static cl_platform_id platform = [] {
        cl_platform_id id = nullptr;
        cl_uint count = 0;
        // Returning an explicit value-initialized handle gives the lambda a single return type,
        // cl_platform_id.
        if (REAL(clGetPlatformIDs)(1, &id, &count) != CL_SUCCESS || count == 0) return cl_platform_id{};
        return id;
    }();
    return platform;
}

// Asks again on every call, with the usual two-step query: the count first, then a buffer of that
// size. Every device type is included.
std::vector<cl_device_id> realDevices() {
    cl_uint count = 0;
    // An error on the count query yields an empty list, which callers treat as "no devices".
    if (REAL(clGetDeviceIDs)(realPlatform(), CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS) return {};
    std::vector<cl_device_id> ids(count);
    REAL(clGetDeviceIDs)(realPlatform(), CL_DEVICE_TYPE_ALL, count, ids.data(), nullptr);
    return ids;
}

// The first gpuDevices real devices, in the loader's order. With 3 real devices and gpuDevices 4,
// all 3 are returned; with gpuDevices 0, none are.
std::vector<cl_device_id> scriptedGpus() {
    std::vector<cl_device_id> ids = realDevices();
    if (ids.size() > static_cast<size_t>(script.gpuDevices))
        ids.resize(static_cast<size_t>(script.gpuDevices));
    return ids;
}

// A scripted platform handle is the address of its entry in script.platforms. Real handles, and
// entries at or past platformCount, give -1.
int scriptedPlatformIndex(cl_platform_id platform) {
    for (int i = 0; i < script.platformCount; ++i)
        if (platform == reinterpret_cast<cl_platform_id>(&script.platforms[i])) return i;
    return -1;
}

// Follows the OpenCL get-info convention. The size is always reported; a null out only asks for
// that size; a buffer that is too small fails with CL_INVALID_VALUE after the size has been
// written.
cl_int answer(const void* value, size_t size, size_t capacity, void* out, size_t* sizeOut) {
    if (sizeOut != nullptr) *sizeOut = size;
    if (out == nullptr) return CL_SUCCESS;
    if (capacity < size) return CL_INVALID_VALUE;
    std::memcpy(out, value, size);
    return CL_SUCCESS;
}

// Counts the terminating zero. "FULL_PROFILE" is 12 characters, so the size is 13, and a capacity
// of 8 fails while still reporting 13.
cl_int answerText(const char* text, size_t capacity, void* out, size_t* sizeOut) {
    return answer(text, std::strlen(text) + 1, capacity, out, sizeOut);
}

// Platform properties with scripted platforms replaced by the real one.
std::vector<cl_context_properties> realProperties(const cl_context_properties* properties) {
    // Copies the zero-terminated key/value list, because the real library must never see a
    // scripted platform handle it did not issue.
    std::vector<cl_context_properties> list;
    // A null list copies nothing, so it reaches the real call as a list holding only the
    // terminator.
    for (const cl_context_properties* p = properties; p != nullptr && p[0] != 0; p += 2) {
        list.push_back(p[0]);
        list.push_back(p[0] == CL_CONTEXT_PLATFORM &&
                               scriptedPlatformIndex(reinterpret_cast<cl_platform_id>(p[1])) >= 0
                           ? reinterpret_cast<cl_context_properties>(realPlatform())
                           : p[1]);
    }
    list.push_back(0);
    return list;
}

// Every OpenCL object the caller creates gets a small allocation of this library, freed when the caller
// lets go of its last reference. The object itself is allocated inside PoCL, whose own leftovers at exit
// the leak checker is told to overlook, and that would hide an object the caller never releases; this
// allocation's stack is this library's and the caller's, so such an object is reported with the code
// that created it. The table keeps the allocation's address scrambled, so that the leak checker sees no
// reference to it (a check before the end counts every object still in use).
struct LiveObject {
    // The caller's live references to one handle; the allocation is freed when this reaches zero.
    int32_t references;
};

// XOR with the same constant both hides and recovers the address, since applying it twice gives
// the original value.
constexpr uintptr_t kAddressScramble = 0x5a5a5a5a5a5a5a5aU;

struct LiveObjects {
    std::mutex lock;
    // Keyed by the OpenCL handle; the value is the scrambled address of that handle's LiveObject.
    std::unordered_map<const void*, uintptr_t> byHandle;
};

LiveObjects& liveObjects() {
    static LiveObjects* objects = new LiveObjects; // used until the process's last release
    return *objects;
}

// Callers must hold liveObjects().lock; this function does not lock itself. It gives null for a
// handle that was never tracked or has already been freed.
LiveObject* entryOf(const void* handle) {
    const auto found = liveObjects().byHandle.find(handle);
    return found == liveObjects().byHandle.end()
               ? nullptr
               : reinterpret_cast<LiveObject*>(found->second ^ kAddressScramble);
}

// Not inlined, so that the allocation's stack names this library and the caller.
[[gnu::noinline]] void trackCreated(const void* handle) {
    // A failed create returns null, and null is never tracked.
    if (handle == nullptr) return;
    std::lock_guard guard(liveObjects().lock);
    if (LiveObject* live = entryOf(handle)) { // a handle the library hands out again
        ++live->references;
        return;
    }
    // The malloc is made from inside this noinline frame, so the leak checker's stack for an
    // unreleased object runs through this function to the creating caller.
    auto* live = static_cast<LiveObject*>(std::malloc(sizeof(LiveObject)));
    *live = LiveObject{1};
    liveObjects().byHandle[handle] = reinterpret_cast<uintptr_t>(live) ^ kAddressScramble;
}

// Only counts handles that are already tracked; a retain of an unknown handle is ignored.
void trackRetained(const void* handle) {
    std::lock_guard guard(liveObjects().lock);
    if (LiveObject* live = entryOf(handle)) ++live->references;
}

// Create, retain, release, release takes the count through 1, 2, 1 and 0, and only the last
// release erases and frees the entry.
void trackReleased(const void* handle) {
    std::lock_guard guard(liveObjects().lock);
    LiveObject* live = entryOf(handle);
    // An unknown handle, or one with references left, leaves the table unchanged.
    if (live == nullptr || --live->references > 0) return;
    liveObjects().byHandle.erase(handle);
    std::free(live);
}

// An event the call hands out, when it asked for one.
cl_int trackEvent(cl_int status, const cl_event* event) {
    // Only a successful enqueue whose caller passed an event pointer has written a new event to
    // *event.
    if (status == CL_SUCCESS && event != nullptr) trackCreated(*event);
    return status;
}

} // namespace

extern "C" {

// Gives tests direct write access to the script; none of these writes take scriptLock.
ClFwdScript* clfwdScript() {
    return &script;
}

int32_t clfwdMaxConcurrentCalls() {
    return mostInside.load();
}

// Clears only the high mark; calls in progress keep their count in callsInside.
void clfwdResetConcurrentCalls() {
    mostInside = 0;
}

// A fresh query of the real loader, not affected by gpuDevices.
int32_t clfwdRealDeviceCount() {
    return static_cast<int32_t>(realDevices().size());
}

void clfwdReset() {
    std::lock_guard guard(scriptLock);
    // Value-initialization zeroes everything first: empty strings, no armed failure, and no
    // vendorFails or boardFails set. The assignments below then fill in the defaults.
    script = ClFwdScript{};
    script.platformCount = 1;
    std::snprintf(script.platforms[0].vendor, sizeof script.platforms[0].vendor,
                  "Advanced Micro Devices, Inc.");
    std::snprintf(script.platforms[0].profile, sizeof script.platforms[0].profile, "FULL_PROFILE");
    std::snprintf(script.platforms[0].version, sizeof script.platforms[0].version,
                  "OpenCL 1.2 AMD-APP (1800.8)");
    script.gpuDevices = 4;
    for (ClFwdDevice& device : script.devices) {
        std::snprintf(device.name, sizeof device.name, "Tahiti");
        std::snprintf(device.board, sizeof device.board, "AMD Radeon Test Board");
        std::snprintf(device.version, sizeof device.version, "OpenCL 1.2 AMD-APP (1800.8)");
        // 256 << 20 is 268435456 bytes, which is 256 MiB.
        device.globalMemory = uint64_t{256} << 20;
    }
}

cl_int clGetPlatformIDs(cl_uint entries, cl_platform_id* platforms, cl_uint* count) {
    if (cl_int status = injected("clGetPlatformIDs")) return status;
    // Without a real platform nothing could be forwarded, so no scripted platform is offered
    // either.
    if (script.platformCount == 0 || realPlatform() == nullptr) return -1001; // no platform found
    // The count is the scripted total, whatever number of entries was asked for.
    if (count != nullptr) *count = static_cast<cl_uint>(script.platformCount);
    // Writes at most min(entries, platformCount) handles.
    if (platforms != nullptr)
        for (cl_uint i = 0; i < entries && i < static_cast<cl_uint>(script.platformCount); ++i)
            platforms[i] = reinterpret_cast<cl_platform_id>(&script.platforms[i]);
    return CL_SUCCESS;
}

cl_int clGetPlatformInfo(cl_platform_id platform, cl_platform_info query, size_t capacity, void* value,
                         size_t* size) {
    if (cl_int status = injected("clGetPlatformInfo")) return status;
    // A handle that is not scripted came from the real library, so it goes through unchanged.
    const int index = scriptedPlatformIndex(platform);
    if (index < 0) return REAL(clGetPlatformInfo)(platform, query, capacity, value, size);
    const ClFwdPlatform& p = script.platforms[index];
    switch (query) {
    case CL_PLATFORM_VENDOR:
        // The vendor query alone can be scripted to fail, while the other text queries still
        // answer.
        return p.vendorFails != 0 ? CL_INVALID_VALUE : answerText(p.vendor, capacity, value, size);
    case CL_PLATFORM_PROFILE:
        return answerText(p.profile, capacity, value, size);
    case CL_PLATFORM_VERSION:
        return answerText(p.version, capacity, value, size);
    default:
        // Any other query is put to the real platform behind every scripted one.
        return REAL(clGetPlatformInfo)(realPlatform(), query, capacity, value, size);
    }
}

cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint entries, cl_device_id* devices,
                      cl_uint* count) {
    if (cl_int status = injected("clGetDeviceIDs")) return status;
    if (scriptedPlatformIndex(platform) < 0)
        return REAL(clGetDeviceIDs)(platform, type, entries, devices, count);
    // A type with the GPU bit sees only the scripted GPUs; any other type sees every real device.
    const std::vector<cl_device_id> gpus = (type & CL_DEVICE_TYPE_GPU) != 0 ? scriptedGpus() : realDevices();
    // For example, with gpuDevices 0, a GPU query fails here instead of reporting a count of zero.
    if (gpus.empty()) return CL_DEVICE_NOT_FOUND;
    if (count != nullptr) *count = static_cast<cl_uint>(gpus.size());
    // The full count is reported even when entries is smaller; only the first entries handles are
    // written.
    for (cl_uint i = 0; devices != nullptr && i < entries && i < gpus.size(); ++i) devices[i] = gpus[i];
    return CL_SUCCESS;
}

cl_int clGetDeviceInfo(cl_device_id device, cl_device_info query, size_t capacity, void* value,
                       size_t* size) {
    if (cl_int status = injected("clGetDeviceInfo")) return status;
    // A device's position in the real list picks its scripted entry; only the first four positions
    // can match, one for each entry in script.devices.
    const std::vector<cl_device_id> ids = realDevices();
    int index = -1;
    for (size_t i = 0; i < ids.size() && i < 4; ++i)
        if (ids[i] == device) index = static_cast<int>(i);
    if (index >= 0) {
        // These positions are independent of gpuDevices, so any matched device answers the queries
        // below from its entry.
        const ClFwdDevice& d = script.devices[index];
        const cl_device_type gpu = CL_DEVICE_TYPE_GPU;
        switch (query) {
        case CL_DEVICE_NAME:
            return answerText(d.name, capacity, value, size);
        case 0x4038:
            return d.boardFails != 0 ? CL_INVALID_VALUE : answerText(d.board, capacity, value, size);
        case CL_DEVICE_VERSION:
            return answerText(d.version, capacity, value, size);
        case CL_DEVICE_TYPE:
            // The type always answers as GPU for a matched device.
            return answer(&gpu, sizeof gpu, capacity, value, size);
        case CL_DEVICE_GLOBAL_MEM_SIZE:
            return answer(&d.globalMemory, sizeof d.globalMemory, capacity, value, size);
        default:
            break;
        }
    }
    // Unmatched devices, and queries without a scripted answer, go to the real library unchanged.
    return REAL(clGetDeviceInfo)(device, query, capacity, value, size);
}

cl_context clCreateContextFromType(const cl_context_properties* properties, cl_device_type type,
                                   void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*),
                                   void* user, cl_int* status) {
    if (cl_int s = injected("clCreateContextFromType")) {
        if (status != nullptr) *status = s;
        return nullptr;
    }
    // A failed injection leaves status set and returns before any real call, so nothing is
    // tracked.
    const std::vector<cl_context_properties> list = realProperties(properties);
    // The context holds exactly the devices that answer as GPUs.
    if ((type & CL_DEVICE_TYPE_GPU) != 0) {
        // Building the context from an explicit device list keeps the real library's own notion of
        // a GPU out of it.
        const std::vector<cl_device_id> gpus = scriptedGpus();
        if (gpus.empty()) {
            if (status != nullptr) *status = CL_DEVICE_NOT_FOUND;
            return nullptr;
        }
        // The real clCreateContext is resolved in the real library, so this library's
        // clCreateContext is not entered and the context is tracked exactly once. A null result on
        // failure is skipped by trackCreated.
        cl_context context = REAL(clCreateContext)(list.data(), static_cast<cl_uint>(gpus.size()),
                                                   gpus.data(), notify, user, status);
        trackCreated(context);
        return context;
    }
    // Other device types go to the real library's own type filter, with only the platform swapped.
    cl_context context = REAL(clCreateContextFromType)(list.data(), type, notify, user, status);
    trackCreated(context);
    return context;
}

cl_context clCreateContext(const cl_context_properties* properties, cl_uint count,
                           const cl_device_id* devices,
                           void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* user,
                           cl_int* status) {
    // No failure can be injected here; the call only swaps a scripted platform for the real one
    // and tracks the result.
    const std::vector<cl_context_properties> list = realProperties(properties);
    cl_context context = REAL(clCreateContext)(list.data(), count, devices, notify, user, status);
    trackCreated(context);
    return context;
}

// The Inside lives for the whole real call, so overlapping calls from several threads raise the
// high mark.
#define ZC_PASS_STATUS(name, params, args)                                                                   \
    cl_int name params {                                                                                     \
        if (cl_int status = injected(#name)) return status;                                                  \
        Inside inside;                                                                                       \
        return REAL(name) args;                                                                              \
    }
// The params must name the status pointer errcode_ret, because an injected failure is reported
// through it. The returned object is tracked, and a null one is skipped.
#define ZC_PASS_OBJECT(type, name, params, args)                                                             \
    type name params {                                                                                       \
        if (cl_int status = injected(#name)) {                                                               \
            if (errcode_ret != nullptr) *errcode_ret = status;                                               \
            return nullptr;                                                                                  \
        }                                                                                                    \
        type object = REAL(name) args;                                                                       \
        trackCreated(object);                                                                                \
        return object;                                                                                       \
    }
// A retain or release that the library took counts for the caller's references.
#define ZC_PASS_REFERENCE(name, type, track)                                                                 \
    cl_int name(type object) {                                                                               \
        if (cl_int status = injected(#name)) return status;                                                  \
        Inside inside;                                                                                       \
        const cl_int status = REAL(name)(object);                                                            \
        if (status == CL_SUCCESS) track(object);                                                             \
        return status;                                                                                       \
    }
// An enqueue whose last argument asks for an event.
#define ZC_PASS_ENQUEUE(name, params, args)                                                                  \
    cl_int name params {                                                                                     \
        if (cl_int status = injected(#name)) return status;                                                  \
        Inside inside;                                                                                       \
        return trackEvent(REAL(name) args, e);                                                               \
    }

// Each line below defines the exported function of that name with the signature from cl.h. Enqueue
// params must name their event pointer e, and creating params must name errcode_ret.
ZC_PASS_STATUS(clGetContextInfo, (cl_context c, cl_context_info q, size_t n, void* v, size_t* s),
               (c, q, n, v, s))
ZC_PASS_REFERENCE(clRetainContext, cl_context, trackRetained)
ZC_PASS_REFERENCE(clReleaseContext, cl_context, trackReleased)
ZC_PASS_OBJECT(cl_command_queue, clCreateCommandQueue,
               (cl_context c, cl_device_id d, cl_command_queue_properties p, cl_int* errcode_ret),
               (c, d, p, errcode_ret))
ZC_PASS_REFERENCE(clReleaseCommandQueue, cl_command_queue, trackReleased)
ZC_PASS_STATUS(clFinish, (cl_command_queue q), (q))
ZC_PASS_STATUS(clFlush, (cl_command_queue q), (q))
ZC_PASS_OBJECT(cl_program, clCreateProgramWithSource,
               (cl_context c, cl_uint n, const char** t, const size_t* l, cl_int* errcode_ret),
               (c, n, t, l, errcode_ret))
ZC_PASS_STATUS(clBuildProgram,
               (cl_program p, cl_uint n, const cl_device_id* d, const char* o,
                void(CL_CALLBACK* f)(cl_program, void*), void* u),
               (p, n, d, o, f, u))
ZC_PASS_STATUS(clGetProgramBuildInfo,
               (cl_program p, cl_device_id d, cl_program_build_info q, size_t n, void* v, size_t* s),
               (p, d, q, n, v, s))
ZC_PASS_STATUS(clGetProgramInfo, (cl_program p, cl_program_info q, size_t n, void* v, size_t* s),
               (p, q, n, v, s))
ZC_PASS_REFERENCE(clReleaseProgram, cl_program, trackReleased)
ZC_PASS_OBJECT(cl_mem, clCreateBuffer, (cl_context c, cl_mem_flags f, size_t n, void* h, cl_int* errcode_ret),
               (c, f, n, h, errcode_ret))
ZC_PASS_REFERENCE(clReleaseMemObject, cl_mem, trackReleased)
ZC_PASS_ENQUEUE(clEnqueueReadBuffer,
                (cl_command_queue q, cl_mem m, cl_bool b, size_t o, size_t n, void* h, cl_uint w,
                 const cl_event* l, cl_event* e),
                (q, m, b, o, n, h, w, l, e))
ZC_PASS_ENQUEUE(clEnqueueWriteBuffer,
                (cl_command_queue q, cl_mem m, cl_bool b, size_t o, size_t n, const void* h, cl_uint w,
                 const cl_event* l, cl_event* e),
                (q, m, b, o, n, h, w, l, e))
ZC_PASS_ENQUEUE(clEnqueueReadBufferRect,
                (cl_command_queue q, cl_mem m, cl_bool b, const size_t* bo, const size_t* ho, const size_t* r,
                 size_t brp, size_t bsp, size_t hrp, size_t hsp, void* h, cl_uint w, const cl_event* l,
                 cl_event* e),
                (q, m, b, bo, ho, r, brp, bsp, hrp, hsp, h, w, l, e))
ZC_PASS_ENQUEUE(clEnqueueWriteBufferRect,
                (cl_command_queue q, cl_mem m, cl_bool b, const size_t* bo, const size_t* ho, const size_t* r,
                 size_t brp, size_t bsp, size_t hrp, size_t hsp, const void* h, cl_uint w, const cl_event* l,
                 cl_event* e),
                (q, m, b, bo, ho, r, brp, bsp, hrp, hsp, h, w, l, e))
ZC_PASS_ENQUEUE(clEnqueueCopyBuffer,
                (cl_command_queue q, cl_mem s, cl_mem d, size_t so, size_t dof, size_t n, cl_uint w,
                 const cl_event* l, cl_event* e),
                (q, s, d, so, dof, n, w, l, e))
ZC_PASS_ENQUEUE(clEnqueueCopyBufferRect,
                (cl_command_queue q, cl_mem s, cl_mem d, const size_t* so, const size_t* dof, const size_t* r,
                 size_t srp, size_t ssp, size_t drp, size_t dsp, cl_uint w, const cl_event* l, cl_event* e),
                (q, s, d, so, dof, r, srp, ssp, drp, dsp, w, l, e))
ZC_PASS_ENQUEUE(clEnqueueMarkerWithWaitList, (cl_command_queue q, cl_uint w, const cl_event* l, cl_event* e),
                (q, w, l, e))
ZC_PASS_REFERENCE(clRetainEvent, cl_event, trackRetained)
ZC_PASS_REFERENCE(clReleaseEvent, cl_event, trackReleased)
ZC_PASS_STATUS(clWaitForEvents, (cl_uint n, const cl_event* l), (n, l))
ZC_PASS_STATUS(clGetEventInfo, (cl_event e, cl_event_info q, size_t n, void* v, size_t* s), (e, q, n, v, s))
ZC_PASS_STATUS(clGetEventProfilingInfo, (cl_event e, cl_profiling_info q, size_t n, void* v, size_t* s),
               (e, q, n, v, s))
ZC_PASS_OBJECT(cl_kernel, clCreateKernel, (cl_program p, const char* name, cl_int* errcode_ret),
               (p, name, errcode_ret))
ZC_PASS_REFERENCE(clReleaseKernel, cl_kernel, trackReleased)
ZC_PASS_STATUS(clSetKernelArg, (cl_kernel k, cl_uint i, size_t n, const void* v), (k, i, n, v))
ZC_PASS_STATUS(clGetKernelInfo, (cl_kernel k, cl_kernel_info q, size_t n, void* v, size_t* s),
               (k, q, n, v, s))
ZC_PASS_STATUS(clGetKernelArgInfo,
               (cl_kernel k, cl_uint i, cl_kernel_arg_info q, size_t n, void* v, size_t* s),
               (k, i, q, n, v, s))
cl_int clCreateKernelsInProgram(cl_program p, cl_uint n, cl_kernel* k, cl_uint* r) {
    if (cl_int status = injected("clCreateKernelsInProgram")) return status;
    Inside inside;
    // The count goes into a local so the kernels can be tracked even when the caller passes a null
    // r.
    cl_uint made = 0;
    const cl_int status = REAL(clCreateKernelsInProgram)(p, n, k, &made);
    if (r != nullptr && status == CL_SUCCESS) *r = made;
    // Only min(made, n) handles were written into k. A null k is a count-only query that creates
    // nothing, so nothing is tracked.
    for (cl_uint i = 0; status == CL_SUCCESS && k != nullptr && i < made && i < n; ++i) trackCreated(k[i]);
    return status;
}
ZC_PASS_STATUS(clGetKernelWorkGroupInfo,
               (cl_kernel k, cl_device_id d, cl_kernel_work_group_info q, size_t n, void* v, size_t* s),
               (k, d, q, n, v, s))
ZC_PASS_ENQUEUE(clEnqueueNDRangeKernel,
                (cl_command_queue q, cl_kernel k, cl_uint dims, const size_t* o, const size_t* g,
                 const size_t* l, cl_uint w, const cl_event* wl, cl_event* e),
                (q, k, dims, o, g, l, w, wl, e))

} // extern "C"

namespace {
// The script starts in its reset state.
const bool scriptReady = [] {
    // Runs during this library's static initialization. script and scriptLock are declared earlier
    // in the same file, so they are constructed first, and every call sees the reset state instead
    // of a zero platformCount.
    clfwdReset();
    return true;
}();
} // namespace
