/*
 * Finds CUDA devices, then OpenCL devices, and shares them among threads through a pool of two
 * slots per device. A thread takes a slot with acquireSlot, which binds a new context or a parked
 * one and gives the thread the slot's memory stack. releaseSlot parks the context again. Settings
 * changes and requests to destroy contexts are held in pendingAction until every slot is free,
 * because they destroy parked contexts. The slot table, the pending state and liveGPUSettings are
 * guarded by lock. The free functions at the end read the published gpuManager to format and parse
 * the device option text.
 */
#include "gpu/GPUManager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/ErrorReport.h"
#include "gpu/GPUInterface.h"

// The detection text is cleared by each manager's constructor. The error counts are indexed by
// device and outlive any one manager until resetErrorCounts. parseGPUDeviceList and
// formatGPUDeviceList read gpuManager.
std::string gpuDetectionLog;
int64_t gpuErrorCounts[GPUSettings::kMaxDevices] = {};
constinit std::atomic<GPUManager*> gpuManager{nullptr};

// One static back end per API is shared by every manager. Index 1 is OpenCL, and any other value
// selects entry 0.
GPUBackEnd& gpuBackEnd(int api) {
    static GPUBackEnd backEnds[2];
    return backEnds[api == 1 ? 1 : 0];
}

// Only one trailing backslash is dropped, so "a\\\\" becomes "a\\". An empty path is returned
// unchanged.
std::u16string stripTrailingBackslash(const std::u16string& path) {
    if (!path.empty() && path.back() == u'\\') return path.substr(0, path.size() - 1);
    return path;
}

namespace {

// As in gpuBackEnd, only 1 selects OpenCL.
std::atomic<GPUApi*>& apiPointer(int api) {
    return api == 1 ? openclApi : cudaApi;
}

// Sets the thread's interface for the memory stack while a slot's context is bound, and restores it.
class ApiIndexScope {
public:
    // The copy operations are deleted so that the saved index is restored exactly once.
    explicit ApiIndexScope(int api) : saved_(currentGPUApiIndex()) { setCurrentGPUApiIndex(api); }
    ~ApiIndexScope() { setCurrentGPUApiIndex(saved_); }
    ApiIndexScope(const ApiIndexScope&) = delete;
    ApiIndexScope& operator=(const ApiIndexScope&) = delete;

private:
    int saved_;
};

// Appends to out without clearing it. Every '\\', ';' and '=' gets a backslash in front, so "a;b"
// becomes "a\\;b" and cannot split an entry of the option text.
void escapeName(const std::string& name, std::string& out) {
    for (char c : name) {
        if (c == '\\' || c == ';' || c == '=') out += '\\';
        out += c;
    }
}

// The first occurrence of key whose leading ';' is a separator (not written as "\;").
size_t findKey(const std::string& text, const std::string& key) {
    // A run of backslashes before the match pairs up into escaped backslashes. With an even count,
    // as in "x\\\\;key", the ';' is a real separator. With an odd count it is escaped, and the
    // search moves on one character.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t backslashes = 0;
        for (size_t i = at; i > 0 && text[i - 1] == '\\'; --i) ++backslashes;
        if (backslashes % 2 == 0) return at;
    }
    return std::string::npos;
}

// A decimal number as the C library reads one: leading blanks, a sign, digits up to the first other
// character. Saturates instead of overflowing.
int64_t readDecimal(const std::string& text, size_t from, size_t to) {
    size_t i = from;
    while (i < to && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < to && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < to && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Digits past the 10th are still consumed but ignored. "12345678901" reads as 1234567890.
        // An empty or digitless range gives 0.
        if (value < 1000000000) value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

} // namespace

// Null when the device's API found nothing usable or its interface has been deleted.
GPUApi* GPUManager::apiObject(int d) const {
    return apiPointer(apiOfDevice(d)).load(std::memory_order_acquire);
}

// ---- Detection ----

void GPUManager::detectApi(int api, int& position) {
    // count refers straight to the live settings field and is zeroed first, so every early return
    // leaves this API at 0 devices.
    GPUBackEnd& backEnd = gpuBackEnd(api);
    const int first = position;
    uint8_t& count = api == 0 ? liveGPUSettings.cudaDeviceCount : liveGPUSettings.openclDeviceCount;
    count = 0;
    if (backEnd.probe == nullptr || backEnd.create == nullptr || !backEnd.probe(gpuDetectionLog)) return;
    GPUApi* object = nullptr;
    try {
        object = backEnd.create();
        if (object == nullptr) return;
        // The interface is published before init and before any device is tested, so it is
        // reachable while they run.
        apiPointer(api).store(object, std::memory_order_release);
        object->init();
        const int apiCount = object->getDeviceCount();
        // The device limit is shared by both APIs. Because CUDA is detected first, it can use up
        // the table before OpenCL is probed.
        for (int i = 0; i < apiCount && position < GPUSettings::kMaxDevices; ++i) {
            if (object->testDevice(i, gpuDetectionLog)) {
                liveGPUSettings.deviceNumber[position++] = static_cast<uint8_t>(i);
                gpuDetectionLog += "Check passed - will attempt to use the device\n";
            } else {
                gpuDetectionLog += "Check failed - will not use the device\n";
            }
        }
    } catch (const GPUError&) {
        // An error rolls back every device this API had accepted, so a partly tested API
        // contributes none.
        position = first;
    }
    count = static_cast<uint8_t>(position - first);
    // An API with no passing device is unpublished and deleted, which makes apiObject return null
    // for it.
    if (count == 0 && object != nullptr) {
        apiPointer(api).store(nullptr, std::memory_order_release);
        delete object;
    }
}

GPUManager::GPUManager(ThreadDataFactory factory, ThreadDataDeleter deleter, const char* logHeader)
    : threadDataFactory(factory), threadDataDeleter(deleter) {
    gpuDetectionLog.clear();
    if (logHeader != nullptr) {
        gpuDetectionLog += logHeader;
        gpuDetectionLog += "\n\n";
    }
    // The back end appends its messages to the log only while detection runs.
    gpuLogTarget = &gpuDetectionLog;
    int position = 0;
    // CUDA is detected first, so device indices 0 to cudaDevices-1 are CUDA and the rest are
    // OpenCL.
    detectApi(0, position);
    gpuDetectionLog += "\n";
    detectApi(1, position);
    gpuLogTarget = nullptr;
    liveGPUSettings.deviceCount =
        static_cast<uint8_t>(liveGPUSettings.cudaDeviceCount + liveGPUSettings.openclDeviceCount);

    devices = liveGPUSettings.deviceCount;
    cudaDevices = liveGPUSettings.cudaDeviceCount;
    std::memcpy(deviceNumbers, liveGPUSettings.deviceNumber, sizeof deviceNumbers);
    // Three devices give six slots, all free. A memory cache value of -1 means the limit has not
    // been computed yet.
    slotCount = freeSlots = 2 * static_cast<uint64_t>(devices);
    for (uint64_t i = 0; i < slotCount; ++i) slots[i].stack = new GPUMemoryStack();
    for (int64_t& limit : memoryLimitCache) limit = -1;

    const char* tmp = std::getenv("TMP");
    if (tmp != nullptr) {
        std::u16string wide;
        // Each byte is widened on its own, so multibyte text becomes one char16_t per byte.
        for (const char* c = tmp; *c != 0; ++c) wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
        tempFolder = stripTrailingBackslash(wide);
    }
}

GPUManager::~GPUManager() {
    {
        ZICriticalSectionGuard guard(lock);
        for (uint64_t i = 0; i < slotCount; ++i) {
            GPUSlot& s = slots[i];
            // Slots still owned by a thread are skipped. Only free slots with a parked context are
            // bound and destroyed here.
            if (s.owner != 0 || s.parked == 0) continue;
            const int d = deviceOfSlot(static_cast<int>(i));
            GPUApi* api = apiObject(d);
            const uint64_t parked = s.parked;
            s.parked = 0;
            if (api == nullptr) continue;
            ApiIndexScope scope(apiOfDevice(d));
            try {
                api->acquireContext(parked);
                s.stack->freeUnusedBlocks();
                api->destroyContext();
            } catch (const GPUError&) {
                // Shutting down: the back end's destructor ends what is left.
            }
        }
        // Thread data and stacks are deleted for every slot, including owned ones.
        for (uint64_t i = 0; i < slotCount; ++i) {
            if (slots[i].threadData != nullptr && threadDataDeleter != nullptr)
                threadDataDeleter(slots[i].threadData);
            slots[i].threadData = nullptr;
            delete slots[i].stack;
            slots[i].stack = nullptr;
        }
    }
    // The interfaces are deleted last, after every use of a context above.
    delete openclApi.exchange(nullptr);
    delete cudaApi.exchange(nullptr);
}

// ---- Slots ----

int GPUManager::slotOfCaller() const {
    // Linear scan by owner id, where 0 marks a free slot. Every caller holds lock.
    const uint64_t me = gpuThreadId();
    for (uint64_t i = 0; i < slotCount; ++i)
        if (slots[i].owner == me) return static_cast<int>(i);
    return -1;
}

// Returns 1 with *stack and *api set. Returns 0 when the caller already holds a slot, when no slot
// qualifies, or on failure with noThrow. *api is also an input when onlyThisApi is set.
int GPUManager::acquireSlot(GPUMemoryStack** stack, int* api, int64_t threadsLimit, bool noThrow,
                            bool onlyThisApi) {
    *stack = nullptr;
    int taken = -1;
    uint64_t parked = 0;
    {
        ZICriticalSectionGuard guard(lock);
        const int64_t limit = threadsLimit != 0 ? threadsLimit : liveGPUSettings.threadsPerDevice;
        if (slotOfCaller() >= 0 || freeSlots == 0 || slotCount == 0) return 0;
        for (uint64_t i = 0; i < slotCount; ++i) {
            const int d = deviceOfSlot(static_cast<int>(i));
            // A slot's level is its index divided by the device count. With 2 devices, slots 0 and
            // 1 are level 0 and slots 2 and 3 are level 1. A limit of 1 therefore allows one
            // thread per device.
            const int64_t level = static_cast<int64_t>(i) / devices;
            if (!liveGPUSettings.deviceEnabled[d] || level >= limit || slots[i].owner != 0) continue;
            if (onlyThisApi && apiOfDevice(d) != *api) continue;
            taken = static_cast<int>(i);
            break;
        }
        if (taken < 0) return 0;
        // The slot is reserved under the lock, and the context is made after the lock is left so
        // that other threads are not blocked.
        --freeSlots;
        parked = slots[taken].parked;
        slots[taken].parked = 0;
        slots[taken].owner = gpuThreadId();
    }

    const int d = deviceOfSlot(taken);
    const int slotApi = apiOfDevice(d);
    GPUApi* object = apiObject(d);
    try {
        if (object == nullptr) throw GPUError::make(slotApi, GPUError::kNoDevice, gekNotInitialized);
        if (parked != 0)
            object->acquireContext(parked);
        else
            object->createContext(deviceNumbers[d], d, tempFolder, false);
    } catch (const GPUError&) {
        // A half-made context must not stay bound to this thread: the back end drops whatever it holds.
        if (object != nullptr && parked == 0) {
            // A failure undoes the reservation and puts the parked handle back so the context is
            // not lost.
            try {
                object->destroyContext();
            } catch (const GPUError&) {
            }
        }
        {
            ZICriticalSectionGuard guard(lock);
            ++freeSlots;
            slots[taken].parked = parked;
            slots[taken].owner = 0;
        }
        if (noThrow) return 0;
        throw;
    }
    // The thread's interface index is set only once a context is bound.
    setCurrentGPUApiIndex(slotApi);

    // Thread data is made once per slot and kept across acquisitions until the manager is
    // destroyed. If the factory fails, the slot is released through releaseSlot, which works
    // because the caller now owns it.
    if (slots[taken].threadData == nullptr && threadDataFactory != nullptr) {
        try {
            slots[taken].threadData = threadDataFactory(slotApi);
        } catch (const GPUError&) {
            releaseSlot(true);
            if (noThrow) return 0;
            throw;
        }
    }
    *stack = slots[taken].stack;
    *api = slotApi;
    return 1;
}

// Parks the caller's context outside the lock, then frees the slot under the lock and runs any
// pending action. The first error is rethrown unless noThrow is set. A caller with no slot returns
// at once.
void GPUManager::releaseSlot(bool noThrow) {
    int taken;
    {
        ZICriticalSectionGuard guard(lock);
        taken = slotOfCaller();
        if (taken < 0) return;
        // Errors while freeing blocks are swallowed by the stack itself.
        if (liveGPUSettings.freeMemoryOnRelease) slots[taken].stack->freeUnusedBlocks();
    }
    const int d = deviceOfSlot(taken);
    GPUApi* object = apiObject(d);
    uint64_t parked = 0;
    bool failed = false;
    GPUError failure{0};
    try {
        if (object != nullptr) object->releaseContext(&parked);
    } catch (const GPUError& e) {
        // The slot must not stay with this thread for ever: its context is ended instead of parked.
        failed = true;
        failure = e;
        parked = 0;
        try {
            object->destroyContext();
        } catch (const GPUError&) {
        }
    }
    // The thread's interface index goes back to 0 even after a failure.
    setCurrentGPUApiIndex(0);

    ZICriticalSectionGuard guard(lock);
    slots[taken].owner = 0;
    slots[taken].parked = parked;
    ++freeSlots;
    // The code treats slots d and d+devices as device d's pair. The cached limit is dropped only
    // when both are free, so the next query reads free memory again.
    if (slots[d].owner == 0 && slots[d + devices].owner == 0) memoryLimitCache[d] = -1;
    try {
        runPendingActionIfIdle();
    } catch (const GPUError& e) {
        if (!failed) {
            failed = true;
            failure = e;
        }
    }
    if (failed && !noThrow) throw failure;
}

// Action 1 installs pendingSettings and then destroys parked contexts, and action 2 only destroys
// them. Both run only when every slot is free. The action is cleared first, so a throw from
// destroyAllParked does not repeat it.
void GPUManager::runPendingActionIfIdle() {
    if (freeSlots != slotCount || pendingAction == 0) return;
    const int action = pendingAction;
    pendingAction = 0;
    destroyRequested = false;
    if (action == 1) liveGPUSettings = pendingSettings;
    destroyAllParked();
}

void GPUManager::destroyAllParked() {
    for (uint64_t i = 0; i < slotCount; ++i) {
        GPUSlot& s = slots[i];
        if (s.parked == 0) continue;
        const uint64_t parked = s.parked;
        s.parked = 0;
        // The slot is marked as the caller's while its context is bound to this thread.
        s.owner = gpuThreadId();
        const int d = deviceOfSlot(static_cast<int>(i));
        GPUApi* object = apiObject(d);
        ApiIndexScope scope(apiOfDevice(d));
        bool bound = false;
        try {
            if (object == nullptr)
                throw GPUError::make(apiOfDevice(d), GPUError::kNoDevice, gekNotInitialized);
            object->acquireContext(parked);
            bound = true;
            s.stack->freeUnusedBlocks();
            object->destroyContext();
        } catch (const GPUError&) {
            // A bound context is parked again. An unbound one keeps its old handle. Later slots
            // stay parked because of the rethrow.
            if (bound) {
                // Park it again so that the slot can still be taken or ended later.
                uint64_t again = 0;
                try {
                    object->releaseContext(&again);
                } catch (const GPUError&) {
                }
                s.parked = again;
            } else {
                s.parked = parked;
            }
            s.owner = 0;
            throw;
        }
        s.owner = 0;
    }
}

// Returns 1 when settings are in force and 0 when they are deferred until every slot is free. When
// settings can be applied at once, parked contexts are destroyed so that later slots start fresh.
int GPUManager::applySettings(const GPUSettings& settings, bool noThrow) {
    ZICriticalSectionGuard guard(lock);
    if (settings == liveGPUSettings) {
        // The user went back to what is in force: a waiting record would override it later.
        if (pendingAction == 1) pendingAction = destroyRequested ? 2 : 0;
        return 1;
    }
    // The same record is already waiting, so nothing changes.
    if (pendingAction == 1 && settings == pendingSettings) return 1;
    pendingSettings = settings;
    if (pendingAction != 0 || freeSlots < slotCount) {
        // A waiting destroy request is remembered, so it comes back if the user later reverts to
        // the live settings.
        if (pendingAction == 2) destroyRequested = true;
        pendingAction = 1;
        return 0;
    }
    liveGPUSettings = pendingSettings;
    try {
        destroyAllParked();
    } catch (const GPUError&) {
        if (noThrow) return 0;
        throw;
    }
    return 1;
}

void GPUManager::destroyParkedContexts(bool noThrow) {
    ZICriticalSectionGuard guard(lock);
    // Either pending action already destroys parked contexts.
    if (pendingAction != 0) return;
    // While any slot is in use, the destroy is deferred as action 2.
    if (freeSlots < slotCount) {
        pendingAction = 2;
        return;
    }
    try {
        destroyAllParked();
    } catch (const GPUError&) {
        if (!noThrow) throw;
    }
}

// Counts the slots acquireSlot could take under the same rules, but without the per-API filter.
uint64_t GPUManager::freeSlotCount(int64_t threadsLimit) {
    ZICriticalSectionGuard guard(lock);
    const int64_t limit = threadsLimit != 0 ? threadsLimit : liveGPUSettings.threadsPerDevice;
    if (freeSlots == 0) return 0;
    uint64_t count = 0;
    for (uint64_t i = 0; i < slotCount; ++i) {
        const int d = deviceOfSlot(static_cast<int>(i));
        if (liveGPUSettings.deviceEnabled[d] && static_cast<int64_t>(i) / devices < limit &&
            slots[i].owner == 0)
            ++count;
    }
    return count;
}

int GPUManager::currentAPI() {
    ZICriticalSectionGuard guard(lock);
    const int taken = slotOfCaller();
    // A caller without a slot gets 0, the same value as CUDA.
    return taken >= 0 ? apiOfDevice(deviceOfSlot(taken)) : 0;
}

int GPUManager::currentDeviceIndex() {
    ZICriticalSectionGuard guard(lock);
    const int taken = slotOfCaller();
    return taken >= 0 ? deviceOfSlot(taken) : -1;
}

void* GPUManager::currentThreadData() {
    ZICriticalSectionGuard guard(lock);
    const int taken = slotOfCaller();
    return taken >= 0 ? slots[taken].threadData : nullptr;
}

uint64_t GPUManager::currentDeviceMemoryLimit() {
    ZICriticalSectionGuard guard(lock);
    const int taken = slotOfCaller();
    if (taken < 0) return 0;
    const int d = deviceOfSlot(taken);
    // Computed once per device until both of its slots are free. With 80 percent and 4,000,000,000
    // bytes free, the limit is 3.2e9, rounded through float precision.
    if (memoryLimitCache[d] == -1) {
        int64_t total = 0;
        int64_t free = -1;
        bool reported = false;
        deviceMemory(d, &total, &free, &reported);
        const int64_t base = reported ? free : total;
        const float limit =
            static_cast<float>(liveGPUSettings.memoryPercent[d]) / 100.0f * static_cast<float>(base);
        // A limit that is not positive is stored as 0.
        memoryLimitCache[d] = limit > 0.0f ? static_cast<int64_t>(static_cast<uint64_t>(limit)) : 0;
    }
    return static_cast<uint64_t>(memoryLimitCache[d]);
}

// Writes 0, -1 and false when the device is out of range or has no interface.
void GPUManager::deviceMemory(int device, int64_t* total, int64_t* free, bool* reported) {
    *total = 0;
    *free = -1;
    *reported = false;
    if (device < 0 || device >= devices) return;
    GPUApi* object = apiObject(device);
    if (object == nullptr) return;
    object->getDeviceMemory(deviceNumbers[device], -1, total, free);
    *reported = *free != -1;
    // Bytes held in the device's two stacks count as free because this process can reuse them.
    // total is left unchanged.
    if (*reported) {
        ZICriticalSectionGuard guard(lock);
        *free += slots[device].stack->heldBytes() + slots[device + devices].stack->heldBytes();
    }
}

// ---- Names and the option text ----

std::string GPUManager::deviceDisplayName(int device) {
    // Each call fetches every device's name. Duplicate names are numbered in index order, so two
    // devices named X at indices 0 and 2 become "X #1" and "X #2". Indices from devices upward
    // give an empty name.
    if (device < 0 || device >= devices) return std::string();
    auto apiName = [this](int d) {
        char name[128] = {};
        if (GPUApi* object = apiObject(d)) object->getDeviceName(deviceNumbers[d], name, 0);
        // The name ends in a terminator even when the back end fills the whole buffer.
        name[127] = 0;
        return std::string(name);
    };
    const std::string name = apiName(device);
    int same = 0;
    int lower = 0;
    for (int d = 0; d < devices; ++d) {
        if (d == device || apiName(d) != name) continue;
        ++same;
        if (d < device) ++lower;
    }
    return same > 0 ? name + " #" + std::to_string(lower + 1) : name;
}

// Produces text such as "A=1,80;B=0,50" with escaped names. It emits one entry for each of the
// settings' devices, not the manager's.
std::string GPUManager::formatDeviceList(const GPUSettings& settings) {
    std::string text;
    const int count = std::min<int>(settings.deviceCount, GPUSettings::kMaxDevices);
    for (int d = 0; d < count; ++d) {
        if (d > 0) text += ';';
        escapeName(deviceDisplayName(d), text);
        text += '=';
        text += settings.deviceEnabled[d] ? '1' : '0';
        text += ',';
        text += std::to_string(settings.memoryPercent[d]);
    }
    return text;
}

void GPUManager::parseDeviceList(const std::string& text, GPUSettings& settings,
                                 const int64_t* defaultPercents) {
    // Wrapping the text in ';' gives the first and last entries separators on both sides, so every
    // key starting with ';' can match and the percent search always finds a closing ';'.
    const std::string work = ";" + text + ";";
    int enabled = 0;
    const int count = std::min<int>(settings.deviceCount, GPUSettings::kMaxDevices);
    for (int d = 0; d < count; ++d) {
        bool on = false;
        // A device with no entry, or with an index from devices upward, ends up disabled at its
        // default percent.
        int64_t percent = defaultPercents[d];
        if (d < devices) {
            std::string key = ";";
            escapeName(deviceDisplayName(d), key);
            key += '=';
            const size_t at = findKey(work, key);
            if (at != std::string::npos) {
                size_t i = at + key.size();
                // Any flag other than '1' disables the device.
                on = i < work.size() && work[i] == '1';
                // The percent belongs to this entry only when a ',' follows the flag.
                if (i + 1 < work.size() && work[i + 1] == ',') {
                    const size_t from = i + 2;
                    const size_t to = work.find(';', from);
                    if (to != std::string::npos) {
                        const int64_t value = readDecimal(work, from, to);
                        // Tracing ";GPU=1,80;" with key ";GPU=": the device is on and its percent
                        // is 80. Values outside 5 to 100 keep the default.
                        if (value >= 5 && value <= 100) percent = value;
                    }
                }
            }
        }
        settings.deviceEnabled[d] = on ? 1 : 0;
        settings.memoryPercent[d] = percent;
        if (on) ++enabled;
    }
    settings.enabledDeviceCount = static_cast<uint8_t>(enabled);
}

// ---- Errors ----

void GPUManager::countError() {
    ZICriticalSectionGuard guard(lock);
    const int taken = slotOfCaller();
    if (taken < 0) return;
    const int d = deviceOfSlot(taken);
    // A device's third error disables it in the live settings. Because the enabled check fails on
    // later errors, the error is logged only once.
    if (++gpuErrorCounts[d] >= 3 && liveGPUSettings.deviceEnabled[d]) {
        liveGPUSettings.deviceEnabled[d] = 0;
        if (liveGPUSettings.enabledDeviceCount > 0) --liveGPUSettings.enabledDeviceCount;
        LogError(kTooManyGPUErrorsText, nullptr, -1);
    }
}

void GPUManager::resetErrorCounts() {
    ZICriticalSectionGuard guard(lock);
    for (int64_t& count : gpuErrorCounts) count = 0;
}

// Without a manager, every entry is set to disabled at the default percent.
void parseGPUDeviceList(const std::string& text, GPUSettings& settings, int64_t defaultPercent) {
    int64_t defaults[GPUSettings::kMaxDevices];
    for (int64_t& d : defaults) d = defaultPercent;
    if (GPUManager* manager = gpuManager.load(std::memory_order_acquire)) {
        manager->parseDeviceList(text, settings, defaults);
        return;
    }
    const int count = std::min<int>(settings.deviceCount, GPUSettings::kMaxDevices);
    for (int d = 0; d < count; ++d) {
        settings.deviceEnabled[d] = 0;
        settings.memoryPercent[d] = defaultPercent;
    }
    settings.enabledDeviceCount = 0;
}

std::string formatGPUDeviceList(const GPUSettings& settings) {
    // Without a manager, the text is empty.
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    return manager != nullptr ? manager->formatDeviceList(settings) : std::string();
}
