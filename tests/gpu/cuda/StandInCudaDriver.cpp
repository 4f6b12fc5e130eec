// A stand-in CUDA driver for tests, built as libcuda.so.1 and found through the library path. It keeps
// contexts per thread as the driver does, uses host memory as device memory, copies synchronously,
// keeps streams and events, loads modules from cubin images (ELF files for the CUDA machine) with their
// globals, answers the one function attribute the program asks for (threads per block), checks
// kernel names and the parameter block against the image's own records, records launches, and answers
// scripted statuses. It refuses what the driver refuses, so that the back end's tests stay meaningful.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "StandInCudaScript.h"
#include "gpu/cuda/CudaDriver.h"

// Marks the driver entry points and script functions for export with default visibility, so that
// dlsym finds them by their plain C names even when the rest of the library is built hidden.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Where one kernel parameter sits in the parameter block and how many bytes it takes, both in
// bytes, as read from the image's parameter records.
struct Parameter {
    uint32_t offset;
    uint32_t size;
};

// One function symbol of a loaded image; its address, cast to CUfunction, is the handle the
// program gets back, and it lives until its module is dropped.
struct Kernel {
    std::string name;
    uint32_t parameterBytes = 0;       // end of the last parameter in the block
    std::vector<Parameter> parameters; // by ordinal
};

// A module global (a constant table, for one): host memory standing in for the module's, zero-filled
// at load and freed at unload.
struct Global {
    std::string name;
    uint64_t size;
    unsigned char* memory = nullptr;
};

struct Context;

// A loaded image, owned by the context that was current at load. Its address is the CUmodule
// handle; it owns its Kernel objects and each global's memory, which dropModule frees.
struct Module {
    Context* context;
    std::vector<Kernel*> kernels;
    std::vector<Global> globals;
};

// Timing and completion state of one event; time holds the shared clock's value at the last
// record, and pending makes queries answer not ready until a synchronise clears it.
struct Event {
    Context* context;
    unsigned flags;
    bool recorded = false;
    bool pending = false;
    float time = 0;
};

// device is an index into State::devices. A scripted sticky status lands in sticky and is then
// returned by every call that takes the context through STANDIN_CONTEXT, until the context is
// destroyed.
struct Context {
    int device;
    CUresult sticky = kCudaSuccess;
};

// free is the device's free memory before any allocation; freeMemory subtracts live allocations
// from it on each query.
struct Device {
    std::string name;
    int major, minor;
    uint64_t total, free;
    int maxThreads;
};

// One cuMemAlloc_v2 block, keyed in State::allocations by its start address and dropped with its
// context.
struct Allocation {
    uint64_t size; // rounded as asked
    Context* context;
};

struct State {
    std::recursive_mutex mutex;
    int driverVersion = 12000;
    bool initialised = false;
    std::vector<Device> devices;
    std::set<Context*> contexts;
    std::set<Module*> modules;
    std::set<CUstream> streams;
    std::map<CUstream, Context*> streamContext;
    // Keyed and valued by the same pointer, so an event handle is looked up before it is
    // dereferenced and an unknown handle is refused instead of read.
    std::map<Event*, Event*> events;
    std::map<uint64_t, Allocation> allocations; // by address
    std::set<void*> hostBlocks;
    std::map<uintptr_t, uint64_t> registered;                         // start, size
    std::map<std::string, std::vector<std::pair<int, int>>> failures; // function: (countdown, status)
    std::set<std::string> crashes;
    // Counts every entry through enter, including calls that then fail, by function name;
    // standInCount reads it.
    std::map<std::string, int64_t> calls;
    std::vector<StandInLaunch> launches;
    std::map<std::string, int> kernelMaxThreads; // scripted per kernel name
    // Copied into each event at record time; true makes recorded events report not ready until
    // synchronised.
    bool eventsPending = false;
    // Milliseconds added to clock by each cuEventRecord, so the elapsed time between two records
    // is this step times the records made between them.
    float clockStep = 0.5f;
    float clock = 0;
};

// Made with new and never deleted, so the state is not destroyed at exit and calls made late in
// process teardown still find it.
State& state() {
    static State* s = new State();
    return *s;
}

// The calling thread's context stack, as the driver keeps one per thread; its back is the current
// context.
thread_local std::vector<Context*> tStack;

Context* current() {
    return tStack.empty() ? nullptr : tStack.back();
}

// Counts the call, then answers a scripted crash or status; 0 when the call goes ahead.
CUresult enter(const char* function) {
    // Counting comes before the scripted lookup, so a call that fails by script still shows in
    // standInCount.
    State& s = state();
    ++s.calls[function];
    auto found = s.failures.find(function);
    if (found == s.failures.end()) return kCudaSuccess;
    // Each call decrements the countdowns in order until one reaches zero, which fires once and is
    // erased; entries after it are not decremented on that call. Example:
    // standInFail("cuMemAlloc_v2", 3, 2) lets two calls through and makes the third return 2. A
    // countdown scripted at zero or below never reaches zero here.
    for (auto it = found->second.begin(); it != found->second.end(); ++it) {
        if (--it->first == 0) {
            const int status = it->second;
            found->second.erase(it);
            // A sticky status poisons the calling thread's current context, so later context-bound
            // calls keep returning it, as a real context does after such a fault.
            if (isStickyCudaStatus(status) && current() != nullptr) current()->sticky = status;
            return status;
        }
    }
    return kCudaSuccess;
}

// A scripted crash happens before the lock is taken: the catcher jumps out of the call.
void crashWhenScripted(const char* function) {
    bool crash;
    {
        std::lock_guard<std::recursive_mutex> guard(state().mutex);
        // Erasing the name makes the crash fire on the next call only; the guard's scope ends
        // before the signal is raised, so a handler that jumps out leaves the mutex free.
        crash = state().crashes.erase(function) != 0;
    }
    if (crash) std::raise(SIGSEGV);
}

// Order matters: the crash check runs unlocked, the call is counted and scripted statuses are
// answered even before cuInit, and only then does an uninitialised driver refuse. The guard it
// declares stays held to the end of the calling function.
#define STANDIN_ENTER(name)                                                                                  \
    crashWhenScripted(name);                                                                                 \
    std::lock_guard<std::recursive_mutex> guard(state().mutex);                                              \
    if (CUresult scripted = enter(name)) return scripted;                                                    \
    if (!state().initialised) return kCudaNotInitialized

// The calling thread's context, or the status the driver gives without a usable one.
#define STANDIN_CONTEXT(variable)                                                                            \
    Context* variable = current();                                                                           \
    if (variable == nullptr) return kCudaInvalidContext;                                                     \
    if (variable->sticky != kCudaSuccess) return variable->sticky

// Written with subtractions so that address + bytes is never formed and cannot wrap. Example:
// start 1000, size 64, address 1040: 24 bytes fit (24 <= 64 - 40), 25 do not; an empty range at
// 1064, the end, still counts as inside.
bool insideBlock(uint64_t address, uint64_t bytes, uint64_t start, uint64_t size) {
    return address >= start && address - start <= size && bytes <= size - (address - start);
}

// The whole range lies inside one live allocation or one global of a loaded module.
bool deviceRange(uint64_t address, uint64_t bytes) {
    auto& allocations = state().allocations;
    // upper_bound finds the first allocation starting after address; stepping back gives the last
    // one starting at or before it, the only allocation that could hold the range.
    auto it = allocations.upper_bound(address);
    if (it != allocations.begin()) {
        --it;
        if (insideBlock(address, bytes, it->first, it->second.size)) return true;
    }
    // Module globals are host memory too, so copies to and from a constant table pass the same
    // range check as allocations.
    for (Module* module : state().modules)
        for (const Global& global : module->globals)
            if (insideBlock(address, bytes, reinterpret_cast<uint64_t>(global.memory), global.size))
                return true;
    return false;
}

// A null stream is the default stream and always accepted; any other must be a live stream handle.
bool validStream(CUstream stream) {
    return stream == nullptr || state().streams.count(stream) != 0;
}

// ---- Cubin images ----

template <typename T> T read(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// 1 << 28 is 268435456 bytes; header offsets and sizes above it are refused, which keeps the image
// + offset + at sums below far from wrapping.
constexpr uint64_t kImageLimit = uint64_t{1} << 28;

// Kernels of an ELF image for the CUDA machine: its function symbols, each with the parameter block
// that its ".nv.info.<name>" section describes; and its globals: the object symbols with a size (the
// compiler puts __constant__ variables there). False for anything else.
bool parseCubin(const unsigned char* image, std::vector<Kernel*>& kernels, std::vector<Global>& globals) {
    // ELF identification: the magic bytes, class 2 (64-bit) and data 1 (little-endian), as the
    // fixed-width reads below assume.
    if (std::memcmp(image,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        image[4] != 2 || image[5] != 1)
        return false;
    // The ELF header's machine field at offset 18 must be 190; anything else is refused as an
    // image for another machine.
    if (read<uint16_t>(image + 18) != 190) return false;
    // ELF64 header fields: section header table offset, entry size, entry count and index of the
    // section-name string table.
    const uint64_t shoff = read<uint64_t>(image + 40);
    const uint16_t shentsize = read<uint16_t>(image + 58);
    const uint16_t shnum = read<uint16_t>(image + 60);
    const uint16_t shstrndx = read<uint16_t>(image + 62);
    // Only 64-byte section headers are accepted, the size the field offsets read below are laid
    // out for.
    if (shentsize != 64 || shnum == 0 || shstrndx >= shnum || shoff > kImageLimit) return false;
    struct Section {
        uint32_t name, type, link;
        uint64_t offset, size, entsize;
    };
    std::vector<Section> sections(shnum);
    for (int i = 0; i < shnum; ++i) {
        // Reads from each ELF64 section header the name offset (0), type (4), link (40), file
        // offset (24), size (32) and entry size (56).
        const unsigned char* h = image + shoff + uint64_t{64} * i;
        sections[i] = {read<uint32_t>(h),      read<uint32_t>(h + 4),  read<uint32_t>(h + 40),
                       read<uint64_t>(h + 24), read<uint64_t>(h + 32), read<uint64_t>(h + 56)};
        if (sections[i].offset > kImageLimit || sections[i].size > kImageLimit) return false;
    }
    // A name from a string table section: empty when the index lies past the table, and never read
    // past the table's end even without a terminating NUL.
    auto text = [&](const Section& strings, uint32_t at) -> std::string {
        if (at >= strings.size) return {};
        const char* begin = reinterpret_cast<const char*>(image + strings.offset + at);
        return std::string(begin, strnlen(begin, strings.size - at));
    };
    const Section& names = sections[shstrndx];
    std::map<std::string, std::vector<Parameter>> layouts; // kernel name: parameters by ordinal
    for (const Section& section : sections) {
        const std::string name = text(names, section.name);
        // First pass: each ".nv.info.<kernel>" section gives that kernel's parameter layout, kept
        // by name until the symbol pass below can attach it.
        if (name.rfind(".nv.info.", 0) != 0) continue;
        std::vector<Parameter> parameters;
        // Entries are walked by length: four header bytes, plus a payload of the stated size when
        // the format byte is 4; other formats take only the header. An entry whose payload runs
        // past the section refuses the whole image.
        for (uint64_t at = 0; at + 4 <= section.size;) {
            const unsigned char* entry = image + section.offset + at;
            const uint8_t format = entry[0];
            const uint8_t attribute = entry[1];
            const uint16_t size = read<uint16_t>(entry + 2);
            uint64_t length = 4;
            if (format == 4) {
                length += size;
                if (at + length > section.size) return false;
                // A parameter record: ordinal at payload byte 4, block offset at byte 6, and the
                // size in bits 18 to 31 of the word at byte 8. Example: a packed word of
                // 0x00200000 gives (0x00200000 >> 18) & 0x3FFF = 8 bytes.
                if (attribute == 0x17 && size >= 12) {
                    const uint16_t ordinal = read<uint16_t>(entry + 4 + 4);
                    const uint16_t offset = read<uint16_t>(entry + 4 + 6);
                    const uint32_t packed = read<uint32_t>(entry + 4 + 8);
                    // Ordinals are capped at 255, which bounds the resize below; missing ordinals
                    // stay as zero offset and zero size.
                    if (ordinal >= 256) return false;
                    if (parameters.size() <= ordinal) parameters.resize(ordinal + 1u, Parameter{0, 0});
                    parameters[ordinal] = {offset, (packed >> 18) & 0x3FFF};
                }
            }
            at += length;
        }
        // Drops the nine characters of ".nv.info.", so ".nv.info.add" files its layout under
        // "add".
        layouts[name.substr(9)] = parameters;
    }
    for (const Section& section : sections) {
        // Second pass: only symbol tables (type 2 with 24-byte entries) whose linked string table
        // exists.
        if (section.type != 2 || section.entsize != 24 || section.link >= shnum) continue;
        const Section& strings = sections[section.link];
        // Starts at 24 to skip symbol 0, the null symbol; the low four bits of st_info at byte 4
        // give the symbol type, 1 for objects and 2 for functions.
        for (uint64_t at = 24; at + 24 <= section.size; at += 24) {
            const unsigned char* symbol = image + section.offset + at;
            const int type = symbol[4] & 0xF;
            const std::string name = text(strings, read<uint32_t>(symbol));
            if (name.empty()) continue;
            if (type == 1) {
                const uint64_t size = read<uint64_t>(symbol + 16);
                // Only objects with a size become globals, memory not yet allocated;
                // cuModuleLoadData gives each one zeroed memory after the parse succeeds.
                if (size == 0) continue;
                if (size > kImageLimit) return false;
                globals.push_back({name, size, nullptr});
                continue;
            }
            if (type != 2) continue;
            // operator[] yields an empty layout for a function without an info section, so such a
            // kernel takes no parameters.
            auto* kernel = new Kernel{name, 0, layouts[name]};
            // The block ends where the furthest parameter ends. Example: parameters at {0, 8} and
            // {8, 4} give parameterBytes 12.
            for (const Parameter& p : kernel->parameters)
                kernel->parameterBytes = std::max(kernel->parameterBytes, p.offset + p.size);
            kernels.push_back(kernel);
        }
    }
    return true;
}

// A kernel of any loaded module, whatever its context.
Kernel* anyKernel(CUfunction function) {
    // Ignores the owning context, unlike findKernel; used where the call needs no current context,
    // such as attribute queries and the script's parameter lookup.
    for (Module* module : state().modules)
        for (Kernel* kernel : module->kernels)
            if (reinterpret_cast<CUfunction>(kernel) == function) return kernel;
    return nullptr;
}

// The most threads per block a kernel takes: the scripted value for its name, else the device's.
int kernelMaxThreads(const Kernel& kernel, int device) {
    // A scripted value applies to every loaded kernel with that name, in any module or context.
    auto found = state().kernelMaxThreads.find(kernel.name);
    if (found != state().kernelMaxThreads.end()) return found->second;
    return state().devices[static_cast<size_t>(device)].maxThreads;
}

// Accepts a kernel only if its module belongs to the given context, so a launch with a function
// from another context fails as an invalid handle.
Kernel* findKernel(CUfunction function, Context* context) {
    for (Module* module : state().modules)
        if (module->context == context)
            for (Kernel* kernel : module->kernels)
                if (reinterpret_cast<CUfunction>(kernel) == function) return kernel;
    return nullptr;
}

void dropModule(Module* module) {
    // std::free of a null pointer does nothing, so a module dropped while its globals are only
    // partly allocated is also released fully.
    for (Kernel* kernel : module->kernels) delete kernel;
    for (Global& global : module->globals) std::free(global.memory);
    state().modules.erase(module);
    delete module;
}

// Everything made in a context goes with it.
void dropContext(Context* context) {
    State& s = state();
    // The iterator is advanced before dropModule erases the module from the same set, so the loop
    // never steps from an erased element.
    for (auto it = s.modules.begin(); it != s.modules.end();) {
        Module* module = *it++;
        if (module->context == context) dropModule(module);
    }
    // Allocations, streams and events of the context are released here as well; host blocks and
    // registrations belong to no context and are left for standInReset.
    for (auto it = s.allocations.begin(); it != s.allocations.end();) {
        if (it->second.context == context) {
            std::free(reinterpret_cast<void*>(it->first));
            it = s.allocations.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = s.streamContext.begin(); it != s.streamContext.end();) {
        if (it->second == context) {
            s.streams.erase(it->first);
            delete[] reinterpret_cast<char*>(it->first);
            it = s.streamContext.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = s.events.begin(); it != s.events.end();) {
        if (it->second->context == context) {
            delete it->second;
            it = s.events.erase(it);
        } else {
            ++it;
        }
    }
    s.contexts.erase(context);
    delete context;
}

CUresult copy2D(const CUDA_MEMCPY2D* c) {
    // A row wider than either pitch is refused before anything else; an empty copy then succeeds
    // without the memory types or pointers being checked.
    if (c == nullptr || c->WidthInBytes > c->srcPitch || c->WidthInBytes > c->dstPitch)
        return kCudaInvalidValue;
    if (c->Height == 0 || c->WidthInBytes == 0) return kCudaSuccess;
    // Byte offset of the first copied byte, and the span from it to the end of the last row.
    // Example: srcY 2, srcPitch 256, srcXInBytes 4, Height 3, WidthInBytes 100 give srcFirst 516
    // and srcSpan 2 * 256 + 100 = 612.
    const uint64_t srcFirst = c->srcY * c->srcPitch + c->srcXInBytes;
    const uint64_t dstFirst = c->dstY * c->dstPitch + c->dstXInBytes;
    const uint64_t srcSpan = (c->Height - 1) * c->srcPitch + c->WidthInBytes;
    const uint64_t dstSpan = (c->Height - 1) * c->dstPitch + c->WidthInBytes;
    const unsigned char* src;
    unsigned char* dst;
    // Device sides are checked to lie within one allocation or global across the whole span; host
    // sides can only be checked for null.
    if (c->srcMemoryType == kCudaMemoryTypeHost) {
        if (c->srcHost == nullptr) return kCudaInvalidValue;
        src = static_cast<const unsigned char*>(c->srcHost) + srcFirst;
    } else if (c->srcMemoryType == kCudaMemoryTypeDevice) {
        if (!deviceRange(c->srcDevice + srcFirst, srcSpan)) return kCudaInvalidValue;
        src = reinterpret_cast<const unsigned char*>(c->srcDevice) + srcFirst;
    } else {
        return kCudaInvalidValue;
    }
    if (c->dstMemoryType == kCudaMemoryTypeHost) {
        if (c->dstHost == nullptr) return kCudaInvalidValue;
        dst = static_cast<unsigned char*>(c->dstHost) + dstFirst;
    } else if (c->dstMemoryType == kCudaMemoryTypeDevice) {
        if (!deviceRange(c->dstDevice + dstFirst, dstSpan)) return kCudaInvalidValue;
        dst = reinterpret_cast<unsigned char*>(c->dstDevice) + dstFirst;
    } else {
        return kCudaInvalidValue;
    }
    // memmove row by row, so a copy whose source and destination overlap in the same block still
    // copies each row as it was read.
    for (size_t row = 0; row < c->Height; ++row)
        std::memmove(dst + row * c->dstPitch, src + row * c->srcPitch, c->WidthInBytes);
    return kCudaSuccess;
}

} // namespace

// ---- Script ----

STANDIN_EXPORT void standInReset(int driverVersion) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mutex);
    while (!s.contexts.empty()) dropContext(*s.contexts.begin());
    for (void* block : s.hostBlocks) std::free(block);
    s.hostBlocks.clear();
    s.registered.clear();
    s.devices.clear();
    s.failures.clear();
    s.crashes.clear();
    s.calls.clear();
    s.launches.clear();
    s.kernelMaxThreads.clear();
    s.eventsPending = false;
    s.clockStep = 0.5f;
    s.clock = 0;
    s.initialised = false;
    s.driverVersion = driverVersion;
    // Clears only the calling thread's context stack; other threads keep their stacks.
    tStack.clear();
}

STANDIN_EXPORT void standInAddDevice(const char* name, int major, int minor, uint64_t totalBytes,
                                     uint64_t freeBytes, int maxThreadsPerBlock) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    // Devices are numbered in the order they are added, from 0; cuDeviceGet hands out these
    // indices.
    state().devices.push_back({name, major, minor, totalBytes, freeBytes, maxThreadsPerBlock});
}

STANDIN_EXPORT void standInFail(const char* function, int nth, int status) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    // Several statuses may be queued for one function; enter decides which fires when.
    state().failures[function].push_back({nth, status});
}

STANDIN_EXPORT void standInCrash(const char* function) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    state().crashes.insert(function);
}

STANDIN_EXPORT void standInEventsPending(int pending) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    state().eventsPending = pending != 0;
}

STANDIN_EXPORT void standInEventClockStep(float milliseconds) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    state().clockStep = milliseconds;
}

STANDIN_EXPORT int64_t standInCount(const char* what) {
    State& s = state();
    std::lock_guard<std::recursive_mutex> guard(s.mutex);
    const std::string w = what;
    // Known names count live objects; "stack" is the calling thread's stack depth; any other name
    // is read as a function name and gives its call count, 0 if never called.
    if (w == "contexts") return static_cast<int64_t>(s.contexts.size());
    if (w == "allocations") return static_cast<int64_t>(s.allocations.size());
    if (w == "streams") return static_cast<int64_t>(s.streams.size());
    if (w == "events") return static_cast<int64_t>(s.events.size());
    if (w == "modules") return static_cast<int64_t>(s.modules.size());
    if (w == "hostBlocks") return static_cast<int64_t>(s.hostBlocks.size());
    if (w == "registered") return static_cast<int64_t>(s.registered.size());
    if (w == "launches") return static_cast<int64_t>(s.launches.size());
    if (w == "stack") return static_cast<int64_t>(tStack.size());
    auto found = s.calls.find(w);
    return found == s.calls.end() ? 0 : found->second;
}

STANDIN_EXPORT int64_t standInAllocationSize(uint64_t pointer) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    // Only an allocation's start address is found; an address inside a block, or a freed one,
    // gives -1.
    auto found = state().allocations.find(pointer);
    return found == state().allocations.end() ? -1 : static_cast<int64_t>(found->second.size);
}

STANDIN_EXPORT void standInKernelMaxThreads(const char* kernel, int maxThreads) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    state().kernelMaxThreads[kernel] = maxThreads;
}

STANDIN_EXPORT int standInFunctionParameters(CUfunction function, uint32_t* offsets, uint32_t* sizes,
                                             int capacity) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    const Kernel* kernel = anyKernel(function);
    if (kernel == nullptr) return -1;
    const int count = static_cast<int>(kernel->parameters.size());
    // Fills at most capacity entries but returns the kernel's full parameter count, so a call with
    // capacity 0 asks for the count alone; an unknown function handle gives -1.
    for (int i = 0; i < count && i < capacity; ++i) {
        offsets[i] = kernel->parameters[static_cast<size_t>(i)].offset;
        sizes[i] = kernel->parameters[static_cast<size_t>(i)].size;
    }
    return count;
}

STANDIN_EXPORT int standInLaunch(int index, StandInLaunch* out) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    // Launches are indexed in the order they succeeded; out of range gives 0 and leaves *out
    // untouched.
    if (index < 0 || static_cast<size_t>(index) >= state().launches.size()) return 0;
    *out = state().launches[index];
    return 1;
}

// ---- Initialisation and devices ----

STANDIN_EXPORT CUresult cuInit(unsigned flags) {
    // Cannot use STANDIN_ENTER, whose initialisation check would refuse the very call that
    // initialises.
    crashWhenScripted("cuInit");
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    if (CUresult scripted = enter("cuInit")) return scripted;
    if (flags != 0) return kCudaInvalidValue;
    // The driver is marked initialised even with no devices, so later calls then fail on devices
    // or contexts instead of initialisation.
    state().initialised = true;
    return state().devices.empty() ? kCudaNoDevice : kCudaSuccess;
}

// Answers with no crash check and no initialisation check, so the version can be read before
// cuInit.
STANDIN_EXPORT CUresult cuDriverGetVersion(int* version) {
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    if (CUresult scripted = enter("cuDriverGetVersion")) return scripted;
    if (version == nullptr) return kCudaInvalidValue;
    *version = state().driverVersion;
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuDeviceGetCount(int* count) {
    STANDIN_ENTER("cuDeviceGetCount");
    *count = static_cast<int>(state().devices.size());
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    STANDIN_ENTER("cuDeviceGet");
    // Any ordinal outside the added devices returns 101.
    if (ordinal < 0 || static_cast<size_t>(ordinal) >= state().devices.size()) return 101;
    *device = ordinal;
    return kCudaSuccess;
}

// Declares d for the device, so only one use fits in a scope; a device outside the added ones
// returns 101 from the calling function.
#define STANDIN_DEVICE(device)                                                                               \
    if ((device) < 0 || static_cast<size_t>(device) >= state().devices.size()) return 101;                   \
    const Device& d = state().devices[static_cast<size_t>(device)]

STANDIN_EXPORT CUresult cuDeviceGetName(char* name, int length, CUdevice device) {
    STANDIN_ENTER("cuDeviceGetName");
    STANDIN_DEVICE(device);
    if (name == nullptr || length <= 0) return kCudaInvalidValue;
    // Copies at most length - 1 bytes and always terminates. Example: length 4 and device name
    // "Stand" give "Sta".
    std::strncpy(name, d.name.c_str(), static_cast<size_t>(length) - 1);
    name[length - 1] = 0;
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuDeviceComputeCapability(int* major, int* minor, CUdevice device) {
    STANDIN_ENTER("cuDeviceComputeCapability");
    STANDIN_DEVICE(device);
    *major = d.major;
    *minor = d.minor;
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuDeviceTotalMem_v2(size_t* bytes, CUdevice device) {
    STANDIN_ENTER("cuDeviceTotalMem_v2");
    STANDIN_DEVICE(device);
    *bytes = d.total;
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuDeviceGetAttribute(int* value, int attribute, CUdevice device) {
    STANDIN_ENTER("cuDeviceGetAttribute");
    STANDIN_DEVICE(device);
    // The only device attribute answered is the maximum threads per block; any other is an invalid
    // value.
    if (attribute != kCudaDeviceAttributeMaxThreadsPerBlock) return kCudaInvalidValue;
    *value = d.maxThreads;
    return kCudaSuccess;
}

// ---- Contexts ----

STANDIN_EXPORT CUresult cuCtxCreate_v2(CUcontext* context, unsigned flags, CUdevice device) {
    // A new context becomes current by being pushed onto the calling thread's stack; its handle is
    // the Context address, and it starts with no sticky status.
    STANDIN_ENTER("cuCtxCreate_v2");
    STANDIN_DEVICE(device);
    (void)d;
    if (context == nullptr || flags != 0) return kCudaInvalidValue;
    auto* made = new Context{device};
    state().contexts.insert(made);
    tStack.push_back(made);
    *context = reinterpret_cast<CUcontext>(made);
    return kCudaSuccess;
}

// Any live context may be destroyed from any thread, even if it is not current; every copy of it
// on the calling thread's stack is removed first.
STANDIN_EXPORT CUresult cuCtxDestroy_v2(CUcontext context) {
    STANDIN_ENTER("cuCtxDestroy_v2");
    auto* c = reinterpret_cast<Context*>(context);
    if (state().contexts.count(c) == 0) return kCudaInvalidContext;
    // Destroying a context unbinds it from the calling thread.
    for (auto it = tStack.begin(); it != tStack.end();) it = *it == c ? tStack.erase(it) : it + 1;
    dropContext(c);
    return kCudaSuccess;
}

// The same context may be pushed more than once; each push needs its own pop.
STANDIN_EXPORT CUresult cuCtxPushCurrent_v2(CUcontext context) {
    STANDIN_ENTER("cuCtxPushCurrent_v2");
    auto* c = reinterpret_cast<Context*>(context);
    if (state().contexts.count(c) == 0) return kCudaInvalidContext;
    tStack.push_back(c);
    return kCudaSuccess;
}

// A null output discards the popped context; popping an empty stack is an invalid context.
STANDIN_EXPORT CUresult cuCtxPopCurrent_v2(CUcontext* context) {
    STANDIN_ENTER("cuCtxPopCurrent_v2");
    if (tStack.empty()) return kCudaInvalidContext;
    if (context != nullptr) *context = reinterpret_cast<CUcontext>(tStack.back());
    tStack.pop_back();
    return kCudaSuccess;
}

// Copies and launches finish inside their calls, so synchronising only completes the current
// context's pending events.
STANDIN_EXPORT CUresult cuCtxSynchronize() {
    STANDIN_ENTER("cuCtxSynchronize");
    STANDIN_CONTEXT(c);
    for (auto& [key, event] : state().events)
        if (event->context == c) event->pending = false;
    return kCudaSuccess;
}

// ---- Modules and launches ----

STANDIN_EXPORT CUresult cuModuleLoadData(CUmodule* module, const void* image) {
    // The image's length is unknown here; parsing reads only within the header-given offsets,
    // which are capped at kImageLimit.
    STANDIN_ENTER("cuModuleLoadData");
    STANDIN_CONTEXT(c);
    if (module == nullptr || image == nullptr) return kCudaInvalidValue;
    auto* made = new Module{c, {}, {}};
    if (!parseCubin(static_cast<const unsigned char*>(image), made->kernels, made->globals)) {
        // On a refused image the kernels parsed so far are freed; globals have no memory yet, so
        // none is freed.
        for (Kernel* kernel : made->kernels) delete kernel;
        delete made;
        return kCudaInvalidImage;
    }
    // The module joins the set before its globals are allocated, so dropModule can take it out
    // again when calloc fails; 2 is the status the error-text table below calls out of memory.
    state().modules.insert(made);
    for (Global& global : made->globals) {
        global.memory = static_cast<unsigned char*>(std::calloc(1, global.size));
        if (global.memory == nullptr) {
            dropModule(made);
            return 2;
        }
    }
    *module = reinterpret_cast<CUmodule>(made);
    return kCudaSuccess;
}

// Needs no current context: any loaded module can be unloaded, and its kernel handles and global
// addresses become unknown to later calls.
STANDIN_EXPORT CUresult cuModuleUnload(CUmodule module) {
    STANDIN_ENTER("cuModuleUnload");
    auto* m = reinterpret_cast<Module*>(module);
    if (state().modules.count(m) == 0) return kCudaInvalidHandle;
    dropModule(m);
    return kCudaSuccess;
}

// The module must belong to the calling thread's current context; the function handle returned is
// its Kernel's address, and names are compared exactly.
STANDIN_EXPORT CUresult cuModuleGetFunction(CUfunction* function, CUmodule module, const char* name) {
    STANDIN_ENTER("cuModuleGetFunction");
    STANDIN_CONTEXT(c);
    auto* m = reinterpret_cast<Module*>(module);
    if (state().modules.count(m) == 0 || m->context != c) return kCudaInvalidHandle;
    if (function == nullptr || name == nullptr) return kCudaInvalidValue;
    for (Kernel* kernel : m->kernels)
        if (kernel->name == name) {
            *function = reinterpret_cast<CUfunction>(kernel);
            return kCudaSuccess;
        }
    return kCudaNotFound;
}

// The address handed out is the global's host memory, which deviceRange accepts, so copies to a
// __constant__ table land in the module's own storage.
STANDIN_EXPORT CUresult cuModuleGetGlobal_v2(CUdeviceptr* pointer, size_t* bytes, CUmodule module,
                                             const char* name) {
    STANDIN_ENTER("cuModuleGetGlobal_v2");
    STANDIN_CONTEXT(c);
    auto* m = reinterpret_cast<Module*>(module);
    if (state().modules.count(m) == 0 || m->context != c) return kCudaInvalidHandle;
    if (name == nullptr) return kCudaInvalidValue;
    for (const Global& global : m->globals)
        if (global.name == name) {
            // Either out pointer may be null, as the driver allows.
            if (pointer != nullptr) *pointer = reinterpret_cast<CUdeviceptr>(global.memory);
            if (bytes != nullptr) *bytes = global.size;
            return kCudaSuccess;
        }
    return kCudaNotFound;
}

// Needs no current context and ignores sticky statuses; the kernel may belong to any context. A
// null value is refused before the handle is checked.
STANDIN_EXPORT CUresult cuFuncGetAttribute(int* value, int attribute, CUfunction function) {
    STANDIN_ENTER("cuFuncGetAttribute");
    if (value == nullptr) return kCudaInvalidValue;
    Kernel* kernel = anyKernel(function);
    if (kernel == nullptr) return kCudaInvalidHandle;
    if (attribute != kCudaFunctionAttributeMaxThreadsPerBlock) return kCudaInvalidValue;
    // The device of the kernel's owning module decides the default limit; anyKernel found the
    // kernel in some module, so the loop always finds its owner.
    int device = 0;
    for (Module* module : state().modules)
        for (Kernel* k : module->kernels)
            if (k == kernel) device = module->context->device;
    *value = kernelMaxThreads(*kernel, device);
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuLaunchKernel(CUfunction function, unsigned gridX, unsigned gridY, unsigned gridZ,
                                       unsigned blockX, unsigned blockY, unsigned blockZ,
                                       unsigned sharedBytes, CUstream stream, void** parameters,
                                       void** extra) {
    // Checks run in the driver's order before anything is recorded, so a refused launch leaves
    // launches unchanged.
    STANDIN_ENTER("cuLaunchKernel");
    STANDIN_CONTEXT(c);
    Kernel* kernel = findKernel(function, c);
    if (kernel == nullptr || !validStream(stream)) return kCudaInvalidHandle;
    if (gridX == 0 || gridY == 0 || gridZ == 0 || blockX == 0 || blockY == 0 || blockZ == 0)
        return kCudaInvalidValue;
    // The product is taken in 64 bits, so large block sizes cannot wrap past the limit. Example:
    // 32 x 8 x 4 = 1024 threads pass a limit of 1024, while 32 x 8 x 5 = 1280 do not.
    const uint64_t threads = uint64_t{blockX} * blockY * blockZ;
    if (threads > static_cast<uint64_t>(kernelMaxThreads(*kernel, c->device))) return kCudaInvalidValue;
    // Zero-initialised, so gaps between parameters read as zero and strncpy with one byte less
    // than the buffer leaves the kernel name terminated.
    StandInLaunch launch{};
    std::strncpy(launch.kernel, kernel->name.c_str(), sizeof launch.kernel - 1);
    const unsigned grid[3] = {gridX, gridY, gridZ};
    const unsigned block[3] = {blockX, blockY, blockZ};
    std::memcpy(launch.grid, grid, sizeof grid);
    std::memcpy(launch.block, block, sizeof block);
    launch.sharedBytes = sharedBytes;
    launch.stream = reinterpret_cast<uint64_t>(stream);
    // A kernel whose parameter block is larger than the launch record can hold cannot be launched
    // here.
    if (kernel->parameterBytes > sizeof launch.parameters) return kCudaInvalidValue;
    if (extra != nullptr) {
        // The packed form: the block must be exactly the kernel's.
        const void* buffer = nullptr;
        const size_t* size = nullptr;
        // Reads at most 16 slots as key and value pairs, stopping at the end marker; any key other
        // than buffer pointer or buffer size is refused, and giving both forms at once is refused.
        for (int i = 0; i < 16 && extra[i] != kCudaLaunchParamEnd; i += 2) {
            if (extra[i] == kCudaLaunchParamBufferPointer)
                buffer = extra[i + 1];
            else if (extra[i] == kCudaLaunchParamBufferSize)
                size = static_cast<const size_t*>(extra[i + 1]);
            else
                return kCudaInvalidValue;
        }
        if (parameters != nullptr || buffer == nullptr || size == nullptr || *size != kernel->parameterBytes)
            return kCudaInvalidValue;
        std::memcpy(launch.parameters, buffer, *size);
    } else if (kernel->parameterBytes != 0) {
        // Pointer form: the driver reads each parameter by the size the image gives, so a short one is
        // read past its end (the address sanitizer sees it).
        if (parameters == nullptr) return kCudaInvalidValue;
        // Each argument pointer is copied by the image's size to the image's offset in the block;
        // a null argument refuses the launch. A kernel without parameters ignores parameters
        // entirely.
        for (size_t i = 0; i < kernel->parameters.size(); ++i) {
            const Parameter& p = kernel->parameters[i];
            if (parameters[i] == nullptr) return kCudaInvalidValue;
            std::memcpy(launch.parameters + p.offset, parameters[i], p.size);
        }
    }
    launch.parameterBytes = kernel->parameterBytes;
    launch.parameterCount = static_cast<uint32_t>(kernel->parameters.size());
    state().launches.push_back(launch);
    return kCudaSuccess;
}

// ---- Memory ----

static uint64_t freeMemory(int device) {
    // The device's scripted free bytes less all live allocations of contexts on that device,
    // floored at zero. Example: free 1000 with blocks of 300 and 200 gives 500. Module globals are
    // not counted.
    const Device& d = state().devices[static_cast<size_t>(device)];
    uint64_t used = 0;
    for (auto& [address, allocation] : state().allocations)
        if (allocation.context->device == device) used += allocation.size;
    return used > d.free ? 0 : d.free - used;
}

// Both figures are for the device of the calling thread's current context.
STANDIN_EXPORT CUresult cuMemGetInfo_v2(size_t* freeBytes, size_t* totalBytes) {
    STANDIN_ENTER("cuMemGetInfo_v2");
    STANDIN_CONTEXT(c);
    *freeBytes = freeMemory(c->device);
    *totalBytes = state().devices[static_cast<size_t>(c->device)].total;
    return kCudaSuccess;
}

// Requests above the device's remaining free memory fail with 2 before any host memory is taken;
// the block is keyed by its address and owned by the current context.
STANDIN_EXPORT CUresult cuMemAlloc_v2(CUdeviceptr* pointer, size_t bytes) {
    STANDIN_ENTER("cuMemAlloc_v2");
    STANDIN_CONTEXT(c);
    if (pointer == nullptr || bytes == 0) return kCudaInvalidValue;
    if (bytes > freeMemory(c->device)) return 2;
    void* block = std::malloc(bytes);
    if (block == nullptr) return 2;
    *pointer = reinterpret_cast<CUdeviceptr>(block);
    state().allocations[*pointer] = {bytes, c};
    return kCudaSuccess;
}

// Only a block's start address is accepted, from any context, though a usable current context is
// still required.
STANDIN_EXPORT CUresult cuMemFree_v2(CUdeviceptr pointer) {
    STANDIN_ENTER("cuMemFree_v2");
    STANDIN_CONTEXT(c);
    auto found = state().allocations.find(pointer);
    if (found == state().allocations.end()) return kCudaInvalidValue;
    std::free(reinterpret_cast<void*>(pointer));
    state().allocations.erase(found);
    return kCudaSuccess;
}

// Only the low three flag bits are accepted; host blocks belong to no context and outlive context
// destruction until freed or reset.
STANDIN_EXPORT CUresult cuMemHostAlloc(void** pointer, size_t bytes, unsigned flags) {
    STANDIN_ENTER("cuMemHostAlloc");
    STANDIN_CONTEXT(c);
    if (pointer == nullptr || bytes == 0 || (flags & ~7u) != 0) return kCudaInvalidValue;
    *pointer = std::malloc(bytes);
    if (*pointer == nullptr) return 2;
    state().hostBlocks.insert(*pointer);
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuMemFreeHost(void* pointer) {
    STANDIN_ENTER("cuMemFreeHost");
    STANDIN_CONTEXT(c);
    if (state().hostBlocks.erase(pointer) == 0) return kCudaInvalidValue;
    std::free(pointer);
    return kCudaSuccess;
}

// Only the low four flag bits are accepted. A range overlapping any registered one returns 712.
// Example: with [1000, 1100) registered, a start of 1050 overlaps, while a start of 1100 does not.
// The memory itself is never touched.
STANDIN_EXPORT CUresult cuMemHostRegister_v2(void* pointer, size_t bytes, unsigned flags) {
    STANDIN_ENTER("cuMemHostRegister_v2");
    STANDIN_CONTEXT(c);
    if (pointer == nullptr || bytes == 0 || (flags & ~15u) != 0) return kCudaInvalidValue;
    const uintptr_t start = reinterpret_cast<uintptr_t>(pointer);
    for (auto& [at, size] : state().registered)
        if (start < at + size && at < start + bytes) return 712;
    state().registered[start] = bytes;
    return kCudaSuccess;
}

// Only the exact start address of a registration removes it; any other pointer returns 713.
STANDIN_EXPORT CUresult cuMemHostUnregister(void* pointer) {
    STANDIN_ENTER("cuMemHostUnregister");
    STANDIN_CONTEXT(c);
    if (state().registered.erase(reinterpret_cast<uintptr_t>(pointer)) == 0) return 713;
    return kCudaSuccess;
}

// ---- Copies ----

STANDIN_EXPORT CUresult cuMemcpyHtoD_v2(CUdeviceptr destination, const void* source, size_t bytes) {
    // The device side must lie within one allocation or global; the host side is checked only for
    // null, and the copy is complete on return.
    STANDIN_ENTER("cuMemcpyHtoD_v2");
    STANDIN_CONTEXT(c);
    if (!deviceRange(destination, bytes) || source == nullptr) return kCudaInvalidValue;
    std::memcpy(reinterpret_cast<void*>(destination), source, bytes);
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuMemcpyDtoH_v2(void* destination, CUdeviceptr source, size_t bytes) {
    STANDIN_ENTER("cuMemcpyDtoH_v2");
    STANDIN_CONTEXT(c);
    if (!deviceRange(source, bytes) || destination == nullptr) return kCudaInvalidValue;
    std::memcpy(destination, reinterpret_cast<const void*>(source), bytes);
    return kCudaSuccess;
}

// memmove, so source and destination may overlap within one allocation.
STANDIN_EXPORT CUresult cuMemcpyDtoD_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes) {
    STANDIN_ENTER("cuMemcpyDtoD_v2");
    STANDIN_CONTEXT(c);
    if (!deviceRange(source, bytes) || !deviceRange(destination, bytes)) return kCudaInvalidValue;
    std::memmove(reinterpret_cast<void*>(destination), reinterpret_cast<const void*>(source), bytes);
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuMemcpy2D_v2(const CUDA_MEMCPY2D* copy) {
    STANDIN_ENTER("cuMemcpy2D_v2");
    STANDIN_CONTEXT(c);
    return copy2D(copy);
}

// The asynchronous forms check the stream first, then copy at once, so the data is in place when
// the call returns and stream ordering needs no modelling.
STANDIN_EXPORT CUresult cuMemcpyHtoDAsync_v2(CUdeviceptr destination, const void* source, size_t bytes,
                                             CUstream stream) {
    STANDIN_ENTER("cuMemcpyHtoDAsync_v2");
    STANDIN_CONTEXT(c);
    if (!validStream(stream)) return kCudaInvalidHandle;
    if (!deviceRange(destination, bytes) || source == nullptr) return kCudaInvalidValue;
    std::memcpy(reinterpret_cast<void*>(destination), source, bytes);
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuMemcpyDtoHAsync_v2(void* destination, CUdeviceptr source, size_t bytes,
                                             CUstream stream) {
    STANDIN_ENTER("cuMemcpyDtoHAsync_v2");
    STANDIN_CONTEXT(c);
    if (!validStream(stream)) return kCudaInvalidHandle;
    if (!deviceRange(source, bytes) || destination == nullptr) return kCudaInvalidValue;
    std::memcpy(destination, reinterpret_cast<const void*>(source), bytes);
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuMemcpyDtoDAsync_v2(CUdeviceptr destination, CUdeviceptr source, size_t bytes,
                                             CUstream stream) {
    STANDIN_ENTER("cuMemcpyDtoDAsync_v2");
    STANDIN_CONTEXT(c);
    if (!validStream(stream)) return kCudaInvalidHandle;
    if (!deviceRange(source, bytes) || !deviceRange(destination, bytes)) return kCudaInvalidValue;
    std::memmove(reinterpret_cast<void*>(destination), reinterpret_cast<const void*>(source), bytes);
    return kCudaSuccess;
}

STANDIN_EXPORT CUresult cuMemcpy2DAsync_v2(const CUDA_MEMCPY2D* copy, CUstream stream) {
    STANDIN_ENTER("cuMemcpy2DAsync_v2");
    STANDIN_CONTEXT(c);
    if (!validStream(stream)) return kCudaInvalidHandle;
    return copy2D(copy);
}

// ---- Streams and events ----

STANDIN_EXPORT CUresult cuStreamCreate(CUstream* stream, unsigned flags) {
    // Each stream handle is a fresh one-byte heap block, giving a distinct non-null address; only
    // flags 0 and 1 are accepted, and the stream belongs to the current context.
    STANDIN_ENTER("cuStreamCreate");
    STANDIN_CONTEXT(c);
    if (stream == nullptr || flags > 1) return kCudaInvalidValue;
    *stream = reinterpret_cast<CUstream>(new char[1]);
    state().streams.insert(*stream);
    state().streamContext[*stream] = c;
    return kCudaSuccess;
}

// Null, the default stream, cannot be destroyed; no current context is needed.
STANDIN_EXPORT CUresult cuStreamDestroy_v2(CUstream stream) {
    STANDIN_ENTER("cuStreamDestroy_v2");
    if (stream == nullptr || state().streams.erase(stream) == 0) return kCudaInvalidHandle;
    state().streamContext.erase(stream);
    delete[] reinterpret_cast<char*>(stream);
    return kCudaSuccess;
}

static Event* findEvent(CUevent event) {
    auto found = state().events.find(reinterpret_cast<Event*>(event));
    return found == state().events.end() ? nullptr : found->second;
}

// Work is never deferred, so waiting has nothing to order; the call only checks its handles and
// that flags are 0.
STANDIN_EXPORT CUresult cuStreamWaitEvent(CUstream stream, CUevent event, unsigned flags) {
    STANDIN_ENTER("cuStreamWaitEvent");
    STANDIN_CONTEXT(c);
    if (!validStream(stream) || findEvent(event) == nullptr) return kCudaInvalidHandle;
    return flags == 0 ? kCudaSuccess : kCudaInvalidValue;
}

// Only the low three flag bits are accepted; a new event is unrecorded and not pending.
STANDIN_EXPORT CUresult cuEventCreate(CUevent* event, unsigned flags) {
    STANDIN_ENTER("cuEventCreate");
    STANDIN_CONTEXT(c);
    if (event == nullptr || (flags & ~7u) != 0) return kCudaInvalidValue;
    auto* made = new Event{c, flags};
    state().events[made] = made;
    *event = reinterpret_cast<CUevent>(made);
    return kCudaSuccess;
}

// Each record advances the shared clock and stamps the event with it. Example: with step 0.5,
// recording start then end stamps 0.5 and 1.0, and their elapsed time is 0.5.
STANDIN_EXPORT CUresult cuEventRecord(CUevent event, CUstream stream) {
    STANDIN_ENTER("cuEventRecord");
    STANDIN_CONTEXT(c);
    Event* e = findEvent(event);
    if (e == nullptr || !validStream(stream)) return kCudaInvalidHandle;
    e->recorded = true;
    e->pending = state().eventsPending;
    state().clock += state().clockStep;
    e->time = state().clock;
    return kCudaSuccess;
}

// Erases by key before deleting, so the handle is unknown to any later call.
STANDIN_EXPORT CUresult cuEventDestroy_v2(CUevent event) {
    STANDIN_ENTER("cuEventDestroy_v2");
    Event* e = findEvent(event);
    if (e == nullptr) return kCudaInvalidHandle;
    state().events.erase(e);
    delete e;
    return kCudaSuccess;
}

// An event never recorded is not pending, so it reports complete.
STANDIN_EXPORT CUresult cuEventQuery(CUevent event) {
    STANDIN_ENTER("cuEventQuery");
    Event* e = findEvent(event);
    if (e == nullptr) return kCudaInvalidHandle;
    return e->pending ? kCudaNotReady : kCudaSuccess;
}

// Clears pending whether or not the event was ever recorded.
STANDIN_EXPORT CUresult cuEventSynchronize(CUevent event) {
    STANDIN_ENTER("cuEventSynchronize");
    Event* e = findEvent(event);
    if (e == nullptr) return kCudaInvalidHandle;
    e->pending = false;
    return kCudaSuccess;
}

// Checks in order: known handles and output, timing not disabled on either event, both recorded,
// neither pending. The result is end minus start, so it is negative when end was recorded first.
STANDIN_EXPORT CUresult cuEventElapsedTime(float* milliseconds, CUevent start, CUevent end) {
    STANDIN_ENTER("cuEventElapsedTime");
    Event* a = findEvent(start);
    Event* b = findEvent(end);
    if (a == nullptr || b == nullptr || milliseconds == nullptr) return kCudaInvalidHandle;
    if ((a->flags | b->flags) & kCudaEventDisableTiming) return kCudaInvalidHandle;
    if (!a->recorded || !b->recorded) return kCudaInvalidHandle;
    if (a->pending || b->pending) return kCudaNotReady;
    *milliseconds = b->time - a->time;
    return kCudaSuccess;
}

// ---- Texts ----

STANDIN_EXPORT CUresult cuGetErrorString(CUresult status, const char** text) {
    // Needs no initialisation; a status missing from the table, or a null text pointer, is an
    // invalid value and leaves *text untouched.
    std::lock_guard<std::recursive_mutex> guard(state().mutex);
    if (CUresult scripted = enter("cuGetErrorString")) return scripted;
    static const std::map<CUresult, const char*> texts = {
        {0, "no error"},           {1, "invalid argument"},          {2, "out of memory"},
        {3, "not initialized"},    {100, "no CUDA-capable device"},  {200, "invalid device image"},
        {201, "invalid context"},  {400, "invalid resource handle"}, {500, "named symbol not found"},
        {600, "device not ready"}, {700, "illegal memory access"},   {719, "unspecified launch failure"},
    };
    auto found = texts.find(status);
    if (text == nullptr || found == texts.end()) return kCudaInvalidValue;
    *text = found->second;
    return kCudaSuccess;
}
