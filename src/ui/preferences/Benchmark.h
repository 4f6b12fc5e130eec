// The processing-speed measurement: a base that times one combination of CPU workers and GPU devices
// (measure, keeps the fastest run) or searches every combination of a scope for the fastest one
// (detectBestParameters, keeps the upper median of each combination's runs). A subclass supplies the
// test data and one run on it.
//
// Both entries run on a worker thread and change the process-wide CPU worker count and the live GPU
// settings while they run; both are restored at the end, also after a termination. terminate and
// progress are called from the GUI thread while the worker runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/GPUSettings.h"
#include "profile/FilterSettings.h"

class Benchmark;
class FilterEngine;
class Image;
class NoiseProfile;
class PreciseTimer;

// One log text of a search. endCurrentLine false: the text opens a line that a later text completes.
using BenchmarkLogFunction = void (*)(Benchmark* benchmark, const std::string& text, bool endCurrentLine);

// One combination of CPU workers and GPU devices.
struct PerformanceSettings {
    int32_t mode = 0;  // 0 CPU only, 1 GPU only, 2 CPU and GPU
    int64_t cores = 1; // CPU worker count, 1 .. logical processor count
    GPUSettings gpu{}; // the search writes deviceEnabled, enabledDeviceCount and useOnlyGPU only

    // From the globals: mode 0, the current worker count, the live GPU settings.
    PerformanceSettings();

    // "4 cores", "CPU only (1 core)", "GPU only (A, B)", "CPU (2 cores) and GPU (A)".
    std::string description() const;

    // Candidate enumeration over a scope: 0 all combinations, 1 CPU only, 2 GPU only, 3 all but the
    // CPU-only counts below half of the processors. processors = the logical processor count (the
    // overloads without it read the machine's). The device count is gpu.deviceCount.
    bool firstCandidate(int scope);
    bool firstCandidate(int scope, int64_t processors);
    bool nextCandidate(int scope);
    bool nextCandidate(int scope, int64_t processors);
    // The next device subset in binary order (device 0 lowest) with at most processors devices; false
    // when the subsets wrapped to the empty one.
    bool nextGpuSubset();
    bool nextGpuSubset(int64_t processors);
};

// "1 core", "4 cores".
std::string countText(int64_t n, const std::string& word);

class Benchmark {
public:
    enum State : int32_t { Idle = 0, Searching = 1, Measuring = 2 };

    // The test format shared by all benchmarks: a new one starts from it, each destructor writes its own
    // back (all but initialised).
    struct TestFormat {
        bool initialised = false;
        bool interlaced = false;
        int32_t bitDepth = 0; // 0 8-bit, 1 16-bit, 2 32-bit float
        int64_t width = 0;
        int64_t height = 0;
    };
    static TestFormat lastTestFormat;

    // kind selects the subclass's built-in test preset (the subclass copies it into testSettings) and is
    // the colour-model index of the test profile.
    Benchmark(int kind, bool htmlOutput);
    virtual ~Benchmark();
    Benchmark(const Benchmark&) = delete;
    Benchmark& operator=(const Benchmark&) = delete;

    // Ignored unless idle.
    void setBitDepth(int bitDepth);
    void setFrameSize(int64_t width, int64_t height);
    void setInterlaced(bool interlaced);
    void setPerformanceSettings(const PerformanceSettings& performance);
    void setFilterSettings(const FilterSettings& filterSettings);
    std::pair<int64_t, int64_t> frameSize() const { return {width, height}; }

    // lastTestFormat from a clip frame (interlaced scan types 1 and 2 count double height).
    static void initDefaultTestFormat(const Image& frame);

    // Both run to their end on the calling thread; ignored unless idle.
    void measure();
    void detectBestParameters(BenchmarkLogFunction log, const char* title, int scope);

    // Any thread: stops the running entry after the current run (and the current run at the engine's
    // next check).
    void terminate();
    // Clears a stop request ahead of a run started on another thread: a terminate() that comes before
    // that run's entry is then kept, not cleared by the entry.
    void clearTermination();
    // 0..1, an estimate for a progress display. Any thread.
    float progress() const;

    // GPU combinations a search of the scope visits, for processors logical processors and devices
    // GPUs (the overload without them reads the machine's count and the live device count).
    static int64_t gpuCombinationCount(int scope);
    static int64_t gpuCombinationCount(int scope, int64_t processors, int64_t devices);
    // CPU-only combinations a search of the scope visits.
    static int64_t cpuOnlyCount(int scope, int64_t processors);

    // Results, read after a run.
    float resultSpeed() const { return speed; }
    const PerformanceSettings& bestCombination() const { return bestSettings; }
    bool gpuErrorWasSeen() const { return gpuErrorOccurred.load(); }
    bool terminationRequested() const { return terminateRequested.load(); }
    int32_t currentState() const { return state.load(); }
    const PerformanceSettings& performanceSettings() const { return settings; }
    const FilterSettings& filterSettings() const { return testSettings; }
    int kindValue() const { return kind; }
    bool htmlOutputOn() const { return htmlOutput; }
    void setHtmlOutput(bool on) { htmlOutput = on; }
    int32_t bitDepthValue() const { return bitDepth; }
    bool interlacedValue() const { return interlaced; }

    // ---- What a subclass supplies ----

    // Work units of one run (speed = work per second).
    virtual float workPerRun() = 0;
    // Wires the engine, raises the process priority and writes the search's header; overrides call it
    // first.
    virtual void prepare(BenchmarkLogFunction log, const char* title);
    // Restores the process priority; overrides call it last.
    virtual void release();
    // False when prepare could not make the test data (no frame size, no memory): nothing is timed then.
    virtual bool hasTestData() const { return true; }
    virtual void runOnce() = 0;
    virtual int64_t warmupRuns(bool gpu) = 0;
    virtual int64_t totalRuns(bool gpu) = 0;
    // Progress of the run in flight, 0..1: the engine's progress.
    virtual float runProgress();
    virtual std::string speedText(float speed) = 0;
    virtual std::string describeResult(const std::string& text, int64_t width, int64_t height,
                                       bool interlaced, int bitDepth, int radius) = 0;
    virtual std::string settingsTable(bool details, bool brief) = 0;

protected:
    // Puts GPU settings in force through the device manager; false when the manager keeps them pending
    // because filtering is in progress. True (and nothing done) without a manager.
    virtual bool applyGpuSettings(const GPUSettings& gpu);
    // The logical processor count the search enumerates over.
    virtual int64_t processorCount() const;
    // Microseconds since the run's start.
    virtual int64_t elapsedMicroseconds(const PreciseTimer& timer) const;
    // The device display name (the manager's, or "GPU " + index without one).
    virtual std::string deviceName(int device) const;

    // Times one configuration: clears the GPU failure, resets the engine's job-count tuning, runs
    // totalRuns, keeps the speeds of the runs after the warm-ups. Stops on termination or GPU failure.
    void timeConfiguration(bool gpu, std::vector<float>& speeds);
    bool gpuStageFailed() const;
    void log(const std::string& text, bool endCurrentLine = true);
    void runMeasure();
    // Ends a run as stopped, with a log line, when prepare made no test data.
    void stopWithoutTestData();
    void runSearch(const char* title);
    void restoreGlobals();

    int32_t kind;
    std::atomic<bool> terminateRequested{false};
    std::atomic<bool> terminationCleared{false}; // by clearTermination, for the next entry
    std::atomic<bool> gpuErrorOccurred{false};
    PerformanceSettings savedSettings;
    PerformanceSettings bestSettings;
    std::unique_ptr<FilterEngine> engine;
    std::unique_ptr<NoiseProfile> profile;
    FilterSettings testSettings{};
    std::atomic<int64_t> doneRuns{0};
    std::atomic<bool> inRun{false};
    PerformanceSettings settings;
    float speed = 0.0f;
    std::atomic<int32_t> state{Idle};
    std::atomic<int32_t> scope{0}; // read by progress() on the GUI thread
    int32_t bitDepth = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool interlaced = false;
    bool htmlOutput = false;
    BenchmarkLogFunction logFunction = nullptr;
    // The processor and device counts the running search enumerates over (for progress).
    std::atomic<int64_t> searchProcessors{1};
    std::atomic<int64_t> searchDevices{0};
};
