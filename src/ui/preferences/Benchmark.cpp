/*
 * Times the filter engine on a test data set under chosen performance settings: a CPU core count
 * plus a subset of GPU devices. measure() times the one configuration in `settings`, while
 * detectBestParameters() walks every candidate that PerformanceSettings::firstCandidate and
 * nextCandidate produce for a scope and keeps the fastest in bestSettings. Both first move `state`
 * from Idle by compare-exchange, save the global thread count and live GPU settings, apply each
 * candidate globally, time it in timeConfiguration, then restore the globals and the process
 * priority, also when an exception passes through. progress() can be read meanwhile, built from
 * doneRuns against run counts derived from cpuOnlyCount and gpuCombinationCount.
 */
#include "ui/preferences/Benchmark.h"

#include <algorithm>
#include <vector>

#include "core/GPUApi.h"
#include "core/PreciseTimer.h"
#include "core/ProcessorTopology.h"
#include "engine/FilterEngine.h"
#include "gpu/GPUManager.h"
#include "image/Image.h"
#include "kernels/BandFilter.h"
#include "profile/NoiseProfile.h"

// Shared by all instances: the constructor copies the frame format from it and the destructor
// writes it back, so a new Benchmark starts with the previous one's format.
Benchmark::TestFormat Benchmark::lastTestFormat;

namespace {

// At least 1, so a topology reporting zero processors still leaves one core to test.
int64_t machineProcessors() {
    return std::max<int64_t>(1, processorTopology().logicalProcessorCount);
}

int deviceCountOf(const GPUSettings& gpu) {
    return std::min<int>(gpu.deviceCount, GPUSettings::kMaxDevices);
}

std::string gpuDisplayName(int device) {
    if (GPUManager* manager = gpuManager.load()) return manager->deviceDisplayName(device);
    return "GPU " + std::to_string(device);
}

// Leaves the subset {device 0}, which is also the first subset nextGpuSubset yields when it starts
// with every device disabled.
void enableOnlyFirstDevice(GPUSettings& gpu) {
    for (int i = 0; i < deviceCountOf(gpu); ++i) gpu.deviceEnabled[i] = 0;
    gpu.deviceEnabled[0] = 1;
    gpu.enabledDeviceCount = 1;
}

// Multiplying before dividing keeps each step exact, because the running product is always
// divisible by i; binomial(4, 2) gives 1*3/1 = 3, then 3*4/2 = 6.
int64_t binomial(int64_t n, int64_t k) {
    int64_t r = 1;
    for (int64_t i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

} // namespace

std::string countText(int64_t n, const std::string& word) {
    if (n == 1) return "1 " + word;
    return std::to_string(n) + " " + word + "s";
}

// ---- PerformanceSettings ----

PerformanceSettings::PerformanceSettings() : cores(filterThreadCount.load()), gpu(liveGPUSettings) {}

// With no device the text is only the core count, whatever the mode; with no GPUManager, mode 2
// with 3 cores and devices 0 and 2 gives "CPU (3 cores) and GPU (GPU 0, GPU 2)".
std::string PerformanceSettings::description() const {
    const std::string coreText = countText(cores, "core");
    if (gpu.deviceCount == 0) return coreText;
    std::string devices;
    for (int i = 0; i < deviceCountOf(gpu); ++i) {
        if (!gpu.deviceEnabled[i]) continue;
        if (!devices.empty()) devices += ", ";
        devices += gpuDisplayName(i);
    }
    if (mode == 0) return "CPU only (" + coreText + ")";
    if (mode == 1) return "GPU only (" + devices + ")";
    return "CPU (" + coreText + ") and GPU (" + devices + ")";
}

bool PerformanceSettings::nextGpuSubset() {
    return nextGpuSubset(machineProcessors());
}

// Treats deviceEnabled as a binary counter with device 0 as the lowest bit. It clears the leading
// run of enabled devices and enables the first disabled one, so {0,1} of three becomes {2}.
// Subsets with more devices than processors are skipped. Incrementing past all-enabled wraps to
// none enabled and returns false, which ends the enumeration.
bool PerformanceSettings::nextGpuSubset(int64_t processors) {
    const int count = deviceCountOf(gpu);
    do {
        int i = 0;
        while (i < count && gpu.deviceEnabled[i]) gpu.deviceEnabled[i++] = 0;
        if (i < count) gpu.deviceEnabled[i] = 1;
        int enabled = 0;
        for (int d = 0; d < count; ++d) enabled += gpu.deviceEnabled[d] ? 1 : 0;
        gpu.enabledDeviceCount = static_cast<uint8_t>(enabled);
    } while (gpu.enabledDeviceCount > processors);
    return gpu.enabledDeviceCount != 0;
}

bool PerformanceSettings::firstCandidate(int scope) {
    return firstCandidate(scope, machineProcessors());
}

// Scopes 0 and 1 start CPU only at 1 core. Scope 3 starts at half the processors rounded up, 8
// giving 4 and 5 giving 3. Any other scope skips CPU only and starts GPU only with the first
// device subset, returning false when there is none.
bool PerformanceSettings::firstCandidate(int scope, int64_t processors) {
    for (int i = 0; i < deviceCountOf(gpu); ++i) gpu.deviceEnabled[i] = 0;
    gpu.enabledDeviceCount = 0;
    gpu.useOnlyGPU = 0;
    if (scope == 0 || scope == 1) {
        mode = 0;
        cores = 1;
        return true;
    }
    if (scope == 3) {
        mode = 0;
        cores = (processors + 1) / 2;
        return true;
    }
    mode = 1;
    cores = processors;
    gpu.useOnlyGPU = 1;
    return nextGpuSubset(processors);
}

bool PerformanceSettings::nextCandidate(int scope) {
    return nextCandidate(scope, machineProcessors());
}

// Mode 0 counts cores up to processors. Only scopes 0 and 3 then go on to mode 1, which runs
// through every GPU-only subset, and after that to mode 2. In mode 2 each subset is paired with
// core counts up to processors, starting at 1 for {0} and at the subset's device count for later
// subsets, matching the processors - i + 1 counted per subset in gpuCombinationCount.
bool PerformanceSettings::nextCandidate(int scope, int64_t processors) {
    const bool mixedScope = scope == 0 || scope == 3;
    switch (mode) {
    case 0:
        if (cores < processors) {
            ++cores;
            return true;
        }
        if (gpu.deviceCount == 0 || !mixedScope) return false;
        mode = 1;
        gpu.useOnlyGPU = 1;
        enableOnlyFirstDevice(gpu);
        return true;
    case 1:
        if (nextGpuSubset(processors)) return true;
        if (!mixedScope) return false;
        mode = 2;
        cores = 1;
        gpu.useOnlyGPU = 0;
        enableOnlyFirstDevice(gpu);
        return true;
    case 2:
        if (cores < processors) {
            ++cores;
            return true;
        }
        if (!nextGpuSubset(processors)) return false;
        cores = gpu.enabledDeviceCount;
        return true;
    default:
        return false;
    }
}

// ---- Benchmark ----

Benchmark::Benchmark(int kind, bool htmlOutput)
    : kind(kind), engine(std::make_unique<FilterEngine>()), profile(std::make_unique<NoiseProfile>()),
      htmlOutput(htmlOutput) {
    profile->colorModel = kind;
    bitDepth = lastTestFormat.bitDepth;
    width = lastTestFormat.width;
    height = lastTestFormat.height;
    interlaced = lastTestFormat.interlaced;
}

Benchmark::~Benchmark() {
    lastTestFormat.bitDepth = bitDepth;
    lastTestFormat.width = width;
    lastTestFormat.height = height;
    lastTestFormat.interlaced = interlaced;
    profile.reset();
    engine.reset();
}

// Like every setter here, ignored unless Idle, so a running test's parameters cannot change under
// it.
void Benchmark::setBitDepth(int value) {
    if (state.load() == Idle) bitDepth = value;
}

void Benchmark::setFrameSize(int64_t w, int64_t h) {
    if (state.load() != Idle) return;
    width = w;
    height = h;
}

void Benchmark::setInterlaced(bool value) {
    if (state.load() == Idle) interlaced = value;
}

void Benchmark::setPerformanceSettings(const PerformanceSettings& performance) {
    if (state.load() == Idle) settings = performance;
}

void Benchmark::setFilterSettings(const FilterSettings& filterSettings) {
    if (state.load() == Idle) testSettings = filterSettings;
}

void Benchmark::initDefaultTestFormat(const Image& frame) {
    lastTestFormat.bitDepth = frame.depthKind;
    lastTestFormat.width = frame.width;
    // Scan types 1 and 2 double the stored height, so a 1920x540 frame with scanType 1 is stored
    // as 1920x1080; any nonzero scan type marks it interlaced.
    lastTestFormat.height = (frame.scanType == 1 || frame.scanType == 2) ? frame.height * 2 : frame.height;
    lastTestFormat.interlaced = frame.scanType != 0;
    lastTestFormat.initialised = true;
}

// The set terminationCleared makes the next start keep terminateRequested instead of resetting it,
// so a terminate() issued after this call and before the start still stops that start.
void Benchmark::clearTermination() {
    terminateRequested.store(false);
    terminationCleared.store(true);
}

void Benchmark::terminate() {
    terminateRequested.store(true);
    engine->requestStop();
}

float Benchmark::runProgress() {
    return engine->progress();
}

// Without a GPUManager there is nothing to apply, which counts as success.
bool Benchmark::applyGpuSettings(const GPUSettings& gpu) {
    GPUManager* manager = gpuManager.load();
    if (!manager) return true;
    return manager->applySettings(gpu, true) != 0;
}

int64_t Benchmark::processorCount() const {
    return machineProcessors();
}

int64_t Benchmark::elapsedMicroseconds(const PreciseTimer& timer) const {
    return timer.elapsedUs();
}

std::string Benchmark::deviceName(int device) const {
    return gpuDisplayName(device);
}

bool Benchmark::gpuStageFailed() const {
    return engine->gpuStageFailed.load() != 0;
}

void Benchmark::log(const std::string& text, bool endCurrentLine) {
    if (logFunction) logFunction(this, text, endCurrentLine);
}

// Scopes 0 and 1 try every core count 1..n. Scope 3 tries only the upper half, which is n/2 + 1
// counts (8 gives 4..8, five counts). Scope 2 tries none.
int64_t Benchmark::cpuOnlyCount(int scope, int64_t processors) {
    if (scope == 0 || scope == 1) return processors;
    if (scope == 3) return processors / 2 + 1;
    return 0;
}

int64_t Benchmark::gpuCombinationCount(int scope) {
    return gpuCombinationCount(scope, machineProcessors(), deviceCountOf(liveGPUSettings));
}

// For each subset size i there are C(devices, i) GPU-only candidates, plus, in mixed scopes,
// processors - i + 1 core counts for each of them. With 4 processors, 2 devices and scope 0 that
// is (2 + 4*2) + (1 + 3*1) = 14.
int64_t Benchmark::gpuCombinationCount(int scope, int64_t processors, int64_t devices) {
    if (scope < 0 || scope == 1 || scope > 3) return 0;
    const bool mixed = scope == 0 || scope == 3;
    int64_t total = 0;
    for (int64_t i = 1; i <= std::min(devices, processors); ++i) {
        const int64_t subsets = binomial(devices, i);
        total += subsets;
        if (mixed) total += (processors - i + 1) * subsets;
    }
    return total;
}

float Benchmark::progress() const {
    const int32_t current = state.load();
    if (current == Idle) return 0.0f;
    // runProgress and totalRuns are not const, hence the cast.
    auto* self = const_cast<Benchmark*>(this);
    float done = static_cast<float>(doneRuns.load());
    // Adds the engine's fraction of the run in progress, so progress moves within a run.
    if (inRun.load()) done += self->runProgress();
    double total;
    if (current == Measuring) {
        // A search's total weighs every CPU-only candidate by its run count and every GPU
        // candidate by the GPU run count, using the processor and device counts that runSearch
        // stored.
        total = static_cast<double>(self->totalRuns(settings.gpu.enabledDeviceCount != 0));
    } else {
        const int64_t n = searchProcessors.load();
        total =
            static_cast<double>(self->totalRuns(false)) * cpuOnlyCount(scope, n) +
            static_cast<double>(self->totalRuns(true)) * gpuCombinationCount(scope, n, searchDevices.load());
    }
    if (total <= 0.0) return 0.0f;
    return static_cast<float>(std::clamp(done / total, 0.0, 1.0));
}

// The first warmupRuns runs are counted in doneRuns but add no speed. After a GPU stage failure
// the remaining runs are counted as done so progress still reaches its total, but a terminated run
// is not counted. With workPerRun 2e6 and 500000 us the speed is 4e6 per second.
void Benchmark::timeConfiguration(bool gpu, std::vector<float>& speeds) {
    engine->clearGpuFailure();
    engine->spatialTuning.cycle = 0;
    engine->temporalTuning.cycle = 0;
    const int64_t n = totalRuns(gpu);
    const int64_t w = warmupRuns(gpu);
    PreciseTimer timer;
    for (int64_t j = 0; j < n; ++j) {
        timer.restart();
        engine->resetProgress();
        engine->clearGpuFailure();
        inRun.store(true);
        runOnce();
        inRun.store(false);
        const int64_t elapsedUs = elapsedMicroseconds(timer);
        if (terminateRequested.load()) break;
        if (gpuStageFailed()) {
            doneRuns.fetch_add(n - j);
            break;
        }
        doneRuns.fetch_add(1);
        // Microseconds, at least one: a very short run must not give an infinite speed.
        if (j >= w)
            speeds.push_back(static_cast<float>(static_cast<double>(workPerRun()) * 1e6 /
                                                static_cast<double>(std::max<int64_t>(1, elapsedUs))));
    }
}

void Benchmark::prepare(BenchmarkLogFunction logFn, const char* title) {
    engine->setProfile(profile.get());
    engine->setDefaultChannelParams(&kDefaultChannelParams);
    engine->setFilterSettings(&testSettings);
    // Raised here and lowered again in release(), which both run paths call on every exit.
    RaiseProcessPriority();
    if (!logFn) return;
    const int64_t n = processorCount();
    const int devices = deviceCountOf(liveGPUSettings);
    auto line = [&](const std::string& text) { logFn(this, text, true); };
    if (title) {
        line(title);
        line("");
    }
    if (!htmlOutput) line(settingsTable(true, false));
    line("Detecting the best combination of performance settings:");
    std::string running = "running the test data set on up to " + countText(n, "CPU core");
    if (devices > 0) running += " and on up to " + countText(devices, "GPU");
    line(running);
    for (int i = 0; i < devices; ++i) {
        std::string memory = "? MB currently available";
        if (GPUManager* manager = gpuManager.load()) {
            try {
                int64_t total = 0, available = 0;
                bool known = false;
                manager->deviceMemory(i, &total, &available, &known);
                // When the manager cannot tell the available memory, the total is reported as
                // available; a GPUError leaves "? MB".
                if (known)
                    memory = std::to_string(available >> 20) + " MB currently available (" +
                             std::to_string(total >> 20) + " MB total)";
                else
                    memory = std::to_string(total >> 20) + " MB currently available";
            } catch (const GPUError&) {
            }
        }
        line(deviceName(i) + ": " + memory + ", using up to " +
             std::to_string(liveGPUSettings.memoryPercent[i]) + "%");
    }
    line("");
}

void Benchmark::release() {
    RestoreProcessPriority();
}

void Benchmark::restoreGlobals() {
    filterThreadCount.store(savedSettings.cores);
    applyGpuSettings(savedSettings.gpu);
}

void Benchmark::measure() {
    int32_t expected = Idle;
    // Fails unless Idle, so a call during another measure or search returns at once without
    // touching anything.
    if (!state.compare_exchange_strong(expected, Measuring)) return;
    doneRuns.store(0);
    // Consumes the flag set by clearTermination; otherwise any earlier terminate request is
    // dropped at this start.
    if (!terminationCleared.exchange(false)) terminateRequested.store(false);
    gpuErrorOccurred.store(false);
    runMeasure();
    state.store(Idle);
}

void Benchmark::detectBestParameters(BenchmarkLogFunction logFn, const char* title, int searchScope) {
    int32_t expected = Idle;
    if (!state.compare_exchange_strong(expected, Searching)) return;
    scope = searchScope;
    doneRuns.store(0);
    if (!terminationCleared.exchange(false)) terminateRequested.store(false);
    gpuErrorOccurred.store(false);
    logFunction = logFn;
    runSearch(title);
    logFunction = nullptr;
    state.store(Idle);
}

void Benchmark::stopWithoutTestData() {
    if (hasTestData()) return;
    log("Could not prepare the test data");
    // The loops check this flag before timing anything, so a missing data set ends the run as if
    // terminated.
    terminateRequested.store(true);
}

void Benchmark::runMeasure() {
    prepare(nullptr, nullptr);
    stopWithoutTestData();
    engine->clearGpuFailure();
    savedSettings.cores = filterThreadCount.load();
    savedSettings.gpu = liveGPUSettings;
    // Clamped to 1..processors whatever the stored core count.
    filterThreadCount.store(std::clamp<int64_t>(settings.cores, 1, processorCount()));
    applyGpuSettings(settings.gpu);
    speed = 0.0f;
    float fastest = 0.0f;
    try {
        if (!terminateRequested.load()) {
            std::vector<float> speeds;
            timeConfiguration(settings.gpu.enabledDeviceCount != 0, speeds);
            for (float s : speeds) fastest = std::max(fastest, s);
        }
    } catch (...) {
        restoreGlobals();
        release();
        // Resetting to Idle here matters because the exception skips the caller's store to Idle.
        state.store(Idle);
        throw;
    }
    restoreGlobals();
    release();
    if (gpuStageFailed())
        gpuErrorOccurred.store(true);
    else if (!terminateRequested.load())
        speed = fastest;
}

void Benchmark::runSearch(const char* title) {
    const int64_t n = std::max<int64_t>(1, processorCount());
    PerformanceSettings candidate = settings;
    candidate.mode = 0;
    const int devices = deviceCountOf(candidate.gpu);
    // Published for progress(), which another thread may call during the search.
    searchProcessors.store(n);
    searchDevices.store(devices);

    prepare(logFunction, title);
    stopWithoutTestData();
    savedSettings.cores = filterThreadCount.load();
    savedSettings.gpu = liveGPUSettings;
    speed = 0.0f;
    candidate.firstCandidate(scope, n);

    if (scope == 3 && n > 2) {
        if (n < 5)
            log("Skipping CPU only mode with 1 core");
        else
            log("Skipping CPU only modes with 1 - " + std::to_string((n - 1) / 2) + " cores");
    }

    bool found = false;
    const int64_t count = cpuOnlyCount(scope, n) + gpuCombinationCount(scope, n, devices);
    std::vector<float> speeds;
    try {
        // Bounded by the counted candidate total, which matches what nextCandidate enumerates, so
        // its return value is not needed.
        for (int64_t c = 0; c < count && !terminateRequested.load(); ++c) {
            filterThreadCount.store(candidate.cores);
            if (!applyGpuSettings(candidate.gpu)) {
                log("Could not change parameters - filtration is in progress");
                terminateRequested.store(true);
                break;
            }
            log(candidate.description() + ": ", false);
            speeds.clear();
            timeConfiguration(candidate.gpu.enabledDeviceCount != 0, speeds);
            if (terminateRequested.load()) {
                log("terminated");
                break;
            }
            if (gpuStageFailed()) {
                log("error");
            } else {
                std::sort(speeds.begin(), speeds.end());
                // The upper median for an even count: four sorted speeds give index 2.
                const float median = speeds.empty() ? 0.0f : speeds[speeds.size() / 2];
                log(speedText(median));
                // Strictly greater, so a tie keeps the earlier candidate, which has fewer cores
                // within its mode.
                if (median > speed) {
                    speed = median;
                    bestSettings = candidate;
                    found = true;
                }
            }
            candidate.nextCandidate(scope, n);
        }
    } catch (...) {
        restoreGlobals();
        release();
        logFunction = nullptr;
        state.store(Idle);
        throw;
    }
    restoreGlobals();
    release();

    if (terminateRequested.load()) {
        log("Detection of best combination terminated");
    } else if (found) {
        log("");
        log("Best combination: " + bestSettings.description());
    } else {
        log("Could not detect best combination because of GPU errors");
        gpuErrorOccurred.store(true);
    }
}
