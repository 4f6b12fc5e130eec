// The OpenCL implementations of the four kernel sets: per thread, the kernels of the set's program in
// slot order with their work-group limits and the constant-table buffers; every kernel operation sets
// the kernel's arguments and enqueues it on the calling thread's command queue without waiting.
#include "gpu/kernels/OpenCLKernelSets.h"

#include <algorithm>
#include <cstdio>

#include "gpu/GPUInterface.h"
#include "gpu/kernels/GPUModuleData.h"
#include "gpu/opencl/OpenCLFunctions.h"

namespace {

constexpr uint64_t kOpenCLRegistryId = 0x87AE411F;

// One per thread holding a context, created by createThreadData and found through the set's
// registry.
template <int Set> struct OpenCLKernelThreadData {
    static constexpr const GPUKernelSetDescription& description = GPUKernelSetTraits<Set>::description;
    static constexpr int kKernels = description.kernelCount;
    // At least one, so the table arrays are never zero-sized for a set that has no constant
    // tables.
    static constexpr int kTables = std::max(description.tableCount, 1);

    // Kept so that error codes from launch and upload name the device the record was made for.
    uint8_t device = 0;
    // Indexed by kernel slot in description order; limits() hands this array out as is.
    uint64_t workGroupSize[kKernels] = {};
    cl_kernel kernel[kKernels] = {};
    // constantBuffer stays null and constantBufferSize 0 until upload first writes that table;
    // constantLimit holds the description's byte size for the table and caps every upload.
    cl_mem constantBuffer[kTables] = {};
    uint64_t constantLimit[kTables] = {};
    uint64_t constantBufferSize[kTables] = {};

    // Releases what the record owns; statuses are not looked at, the context goes with it.
    void release() {
        // Without the OpenCL function table nothing can be released, so the handles are left as
        // they are.
        const OpenCLFunctions* cl = openclFunctions();
        if (cl == nullptr) return;
        for (cl_kernel& k : kernel)
            if (k != nullptr) {
                cl->clReleaseKernel(k);
                k = nullptr;
            }
        for (cl_mem& buffer : constantBuffer)
            if (buffer != nullptr) {
                cl->clReleaseMemObject(buffer);
                buffer = nullptr;
            }
    }
};

template <int Set> using OpenCLRegistry = GPUModuleData<OpenCLKernelThreadData<Set>>;

// One registry per set, each with its own lock, so the sets' per-thread records never share
// entries.
template <int Set> constinit ZIStatic<OpenCLRegistry<Set>> openclRegistry{40, kOpenCLRegistryId};

// dynamic_cast yields null when interface object 1 is not a BB1, and every caller treats that as
// no interface.
BB1* openclInterface() {
    return dynamic_cast<BB1*>(gpuApiObject(1));
}

// Any set number other than the first three gets the motion class name.
const char* className(int set) {
    switch (set) {
    case kMathKernelSet:
        return GPUKernelSetTraits<kMathKernelSet>::description.openclClass;
    case kFilterKernelSet:
        return GPUKernelSetTraits<kFilterKernelSet>::description.openclClass;
    case kSADFilterKernelSet:
        return GPUKernelSetTraits<kSADFilterKernelSet>::description.openclClass;
    default:
        return GPUKernelSetTraits<kMotionKernelSet>::description.openclClass;
    }
}

// Builds the "class::operation" text, logs the code with the optional tag, then throws; callers
// rely on it never returning.
[[noreturn]] void fail(uint32_t code, int set, const char* operation, const char* tag) {
    const GPUKernelLocation location(className(set), operation);
    logGPUError(code, location.text, tag);
    throw GPUError{code};
}

constexpr uint32_t kNoRecord = GPUError::compose(1, GPUError::kNoDevice, gekThreadIsNotInitialized);

// Every launch, limits and upload call goes through here, so a thread without a record fails
// before touching OpenCL.
template <int Set> OpenCLKernelThreadData<Set>* callingThreadRecord(const char* operation) {
    OpenCLKernelThreadData<Set>* record = openclRegistry<Set>->find();
    if (record == nullptr) fail(kNoRecord, Set, operation, nullptr);
    return record;
}

// ---- Callbacks the OpenCL interface calls ----

template <int Set> bool isDeviceSupported(int device) {
    // A device counts as supported only when its name is one of the known families; a failed name
    // query throws GPUError, which is caught and means unsupported.
    BB1* api = openclInterface();
    if (api == nullptr) return false;
    char name[BB1::kNameCapacity] = {};
    try {
        api->getDeviceName(device, name, 1);
    } catch (const GPUError&) {
        return false;
    }
    return openclFamilySlot(name) >= 0;
}

// Asks about the current device rather than one passed in, and reads the OpenCL column (1) of the
// set's cache.
template <int Set> bool selectImage(const uint8_t** image, uint64_t* size) {
    *image = nullptr;
    *size = 0;
    BB1* api = openclInterface();
    if (api == nullptr) return false;
    char name[BB1::kNameCapacity] = {};
    api->getDeviceName(api->getCurrentDeviceNumber(), name, 1);
    const int slot = openclFamilySlot(name);
    if (slot < 0) return false;
    return gpuDeviceImageCache(Set, 1).get(slot, image, size);
}

// Creates the kernels in the order of the description, so record->kernel[k] matches slot k in
// launch.
template <int Set> bool createThreadData(int device, cl_device_id id, cl_program program) {
    const OpenCLFunctions* cl = openclFunctions();
    if (cl == nullptr) return false;
    using Record = OpenCLKernelThreadData<Set>;
    auto* record = new Record;
    record->device = static_cast<uint8_t>(device);
    for (int t = 0; t < Record::description.tableCount; ++t)
        record->constantLimit[t] = Record::description.tables[t].bytes;
    bool complete = true;
    // Stops at the first kernel that cannot be created or whose work-group size cannot be read;
    // the loop condition ends it on the second case.
    for (int k = 0; k < Record::kKernels && complete; ++k) {
        cl_int status = CL_SUCCESS;
        record->kernel[k] = cl->clCreateKernel(program, Record::description.kernels[k].name, &status);
        if (status != CL_SUCCESS || record->kernel[k] == nullptr) {
            record->kernel[k] = nullptr;
            complete = false;
            break;
        }
        size_t groupSize = 0;
        status = cl->clGetKernelWorkGroupInfo(record->kernel[k], id, CL_KERNEL_WORK_GROUP_SIZE,
                                              sizeof groupSize, &groupSize, nullptr);
        complete = status == CL_SUCCESS;
        record->workGroupSize[k] = groupSize;
    }
    // A record that cannot be kept releases the kernels it made; the interface then ends the context.
    if (!complete || !openclRegistry<Set>->append(record)) {
        record->release();
        delete record;
        return false;
    }
    return true;
}

template <int Set> void destroyThreadData() {
    // A thread with no record does nothing; otherwise the entry is removed first and its OpenCL
    // objects released after.
    if (OpenCLKernelThreadData<Set>* record = openclRegistry<Set>->removeCallingThread()) {
        record->release();
        delete record;
    }
}

template <int Set> void adoptThreadData(uint64_t token) {
    openclRegistry<Set>->adopt(token);
}

template <int Set> void parkThreadData(uint64_t token) {
    openclRegistry<Set>->park(token);
}

// Register and unregister both pass these same six callbacks.
template <int Set> OpenCLModuleCallbacks callbacks() {
    return {&isDeviceSupported<Set>, &selectImage<Set>,     &createThreadData<Set>,
            &destroyThreadData<Set>, &adoptThreadData<Set>, &parkThreadData<Set>};
}

template <int Set, class Object> void registerSet() {
    BB1::registerModule(callbacks<Set>());
    // One object per set for the whole process; it holds no state.
    static Object object;
    // Column 1 of the set's table is its OpenCL object, a function-local static created on first
    // registration.
    GPUKernelSetTraits<Set>::table()[1] = &object;
}

template <int Set> void unregisterSet() {
    // The unpacked programs are freed before the module is unregistered.
    gpuDeviceImageCache(Set, 1).clear();
    BB1::unregisterModule(callbacks<Set>());
}

} // namespace

// ---- Launches ----

template <int Set>
void OpenCLLauncher<Set>::launch(int slot, const GPUDim3& grid, const GPUDim3& block,
                                 const GPUKernelArgument* arguments, int count) {
    // slot picks both the kernel's signature here and its handle in the calling thread's record.
    const GPUKernelSignature& kernel = GPUKernelSetTraits<Set>::description.kernels[slot];
    OpenCLKernelThreadData<Set>* record = callingThreadRecord<Set>(kernel.name);
    BB1* api = openclInterface();
    if (api == nullptr) fail(kNoRecord, Set, kernel.name, nullptr);
    cl_command_queue queue = api->queue();
    const OpenCLFunctions& cl = *openclFunctions();
    cl_kernel handle = record->kernel[slot];

    cl_int status = CL_SUCCESS;
    // Names the failing step in the error report: "A<n>" for argument n, "E" for the enqueue.
    char tag[16] = {};
    {
        // Setting the arguments and enqueuing happen under the interface's lock as one step.
        BB1::OldDeviceLock lock(*api);
        for (int i = 0; i < count && status == CL_SUCCESS; ++i) {
            status = cl.clSetKernelArg(handle, static_cast<cl_uint>(i), arguments[i].size, arguments[i].data);
            if (status != CL_SUCCESS) std::snprintf(tag, sizeof tag, "A%d", i);
        }
        // The set's constant buffers follow the caller's arguments; with 3 arguments and 2 tables
        // they take positions 3 and 4, and kernel.tables[t] picks which of the set's tables goes
        // to each.
        for (int t = 0; t < kernel.tableCount && status == CL_SUCCESS; ++t) {
            const int position = count + t;
            status = cl.clSetKernelArg(handle, static_cast<cl_uint>(position), sizeof(cl_mem),
                                       &record->constantBuffer[kernel.tables[t]]);
            if (status != CL_SUCCESS) std::snprintf(tag, sizeof tag, "A%d", position);
        }
        if (status == CL_SUCCESS) {
            // OpenCL wants the total work-item count per dimension, so each grid size is widened
            // to size_t and multiplied by the block size: grid 10 with block 16 gives 160.
            const size_t global[3] = {size_t{grid.x} * block.x, size_t{grid.y} * block.y,
                                      size_t{grid.z} * block.z};
            const size_t local[3] = {block.x, block.y, block.z};
            // No wait list and no event, so the call returns once the kernel is queued.
            status = cl.clEnqueueNDRangeKernel(queue, handle, 3, nullptr, global, local, 0, nullptr, nullptr);
            if (status != CL_SUCCESS) std::snprintf(tag, sizeof tag, "E");
        }
    }
    if (status != CL_SUCCESS)
        fail(GPUError::compose(1, record->device, gekNativeError, status), Set, kernel.name, tag);
    // Flags the queue as having unfinished work, since the launch did not wait.
    api->markAsNotSynchronized();
}

template <int Set> const uint64_t* OpenCLLauncher<Set>::limits() {
    // The work-group size of each kernel, indexed by slot.
    return callingThreadRecord<Set>("uOi6jA")->workGroupSize;
}

template <int Set> void OpenCLLauncher<Set>::upload(const void* source, int index, uint64_t bytes) {
    constexpr const char* kOperation = "MbtI3Sv";
    OpenCLKernelThreadData<Set>* record = callingThreadRecord<Set>(kOperation);
    // The index and size are checked before anything else, so a zero-byte upload to a bad table
    // still fails.
    if (index < 0 || index >= GPUKernelSetTraits<Set>::description.tableCount ||
        bytes > record->constantLimit[index])
        fail(GPUError::compose(1, record->device, gekIncorrectSymbolSize), Set, kOperation, nullptr);
    if (bytes == 0) return;
    BB1* api = openclInterface();
    if (api == nullptr) fail(kNoRecord, Set, kOperation, nullptr);
    cl_command_queue queue = api->queue();
    cl_context context = api->context();
    const OpenCLFunctions& cl = *openclFunctions();

    cl_int status = CL_SUCCESS;
    const char* tag = nullptr;
    {
        BB1::OldDeviceLock lock(*api);
        // A table's buffer only grows; a smaller upload reuses it.
        if (record->constantBufferSize[index] < bytes) {
            if (record->constantBufferSize[index] != 0) {
                status = cl.clReleaseMemObject(record->constantBuffer[index]);
                record->constantBuffer[index] = nullptr;
                record->constantBufferSize[index] = 0;
                // The record's fields are cleared whether or not the release succeeds, so no freed
                // handle stays in it.
                if (status != CL_SUCCESS) tag = "1";
            }
            if (status == CL_SUCCESS) {
                cl_mem buffer = cl.clCreateBuffer(context, CL_MEM_READ_ONLY, bytes, nullptr, &status);
                if (status == CL_SUCCESS) {
                    record->constantBuffer[index] = buffer;
                    record->constantBufferSize[index] = bytes;
                } else {
                    tag = "2";
                }
            }
        }
        if (status == CL_SUCCESS) {
            // A blocking write, so the source can be reused as soon as upload returns.
            status = cl.clEnqueueWriteBuffer(queue, record->constantBuffer[index], CL_TRUE, 0, bytes, source,
                                             0, nullptr, nullptr);
            if (status != CL_SUCCESS) tag = "3";
        }
    }
    if (status != CL_SUCCESS)
        fail(GPUError::compose(1, record->device, gekNativeError, status), Set, kOperation, tag);
}

// Explicit instantiations for the four sets, whose definitions live only in this file.
template struct OpenCLLauncher<kMathKernelSet>;
template struct OpenCLLauncher<kFilterKernelSet>;
template struct OpenCLLauncher<kSADFilterKernelSet>;
template struct OpenCLLauncher<kMotionKernelSet>;

// ---- Registration ----

void registerOpenCLMathKernels() {
    registerSet<kMathKernelSet, zu6a9d>();
}
void unregisterOpenCLMathKernels() {
    unregisterSet<kMathKernelSet>();
}
void registerOpenCLFilterKernels() {
    registerSet<kFilterKernelSet, F3a1th1>();
}
void unregisterOpenCLFilterKernels() {
    unregisterSet<kFilterKernelSet>();
}
void registerOpenCLSADFilterKernels() {
    registerSet<kSADFilterKernelSet, iK2vSl>();
}
void unregisterOpenCLSADFilterKernels() {
    unregisterSet<kSADFilterKernelSet>();
}
void registerOpenCLMotionKernels() {
    registerSet<kMotionKernelSet, gA15fAh>();
}
void unregisterOpenCLMotionKernels() {
    unregisterSet<kMotionKernelSet>();
}

// Any other set number has no registry and counts 0.
int openclKernelRecordCount(int set) {
    switch (set) {
    case kMathKernelSet:
        return openclRegistry<kMathKernelSet>->entryCount();
    case kFilterKernelSet:
        return openclRegistry<kFilterKernelSet>->entryCount();
    case kSADFilterKernelSet:
        return openclRegistry<kSADFilterKernelSet>->entryCount();
    case kMotionKernelSet:
        return openclRegistry<kMotionKernelSet>->entryCount();
    default:
        return 0;
    }
}
