// A benchmark whose runs are scripted: each run's work comes from a list (every run "takes" one second,
// so a run's speed is its work), the processor count is fixed, GPU runs can be made to fail, the device
// manager's answers are scripted and every GPU record put in force is recorded.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/GPUSettings.h"
#include "core/ProcessorTopology.h"
#include "engine/FilterEngine.h"
#include "ui/preferences/Benchmark.h"

class ScriptedBenchmark : public Benchmark {
public:
    explicit ScriptedBenchmark(int64_t processors, bool html = false)
        : Benchmark(1, html), processors(processors) {}

    std::vector<float> work; // work of run i (cycled); empty: 1
    int64_t runs = 5;
    int64_t warmups = 1;
    bool failGpuRuns = false;
    bool realTimer = false;
    std::function<void(ScriptedBenchmark&, int64_t run)> onRun;
    std::vector<bool> applyAnswers; // answer of call i; past the end: true
    std::vector<GPUSettings> applied;
    std::atomic<int64_t> runCount{0};
    std::atomic<bool> blockUntilTerminated{false};
    std::atomic<bool> running{false};

    float workPerRun() override {
        if (work.empty()) return 1.0f;
        return work[static_cast<size_t>(runCount.load() - 1) % work.size()];
    }
    void runOnce() override {
        const int64_t run = runCount.fetch_add(1);
        running.store(true);
        if (onRun) onRun(*this, run);
        if (failGpuRuns && current.enabledDeviceCount != 0) engine->gpuStageFailed.store(1);
        // Held until the test stops it; the minute is only a way out of a broken test, never reached by
        // a working one however busy the machine.
        for (int i = 0; i < 6000 && blockUntilTerminated.load() && !terminationRequested(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int64_t warmupRuns(bool) override { return warmups; }
    int64_t totalRuns(bool) override { return runs; }
    float runProgress() override { return 0.0f; }
    std::string speedText(float s) override { return std::to_string(static_cast<int>(s)); }
    std::string describeResult(const std::string& text, int64_t, int64_t, bool, int, int) override {
        return text;
    }
    std::string settingsTable(bool, bool) override { return htmlOutputOn() ? "<b>table</b>" : "table"; }

protected:
    bool applyGpuSettings(const GPUSettings& gpu) override {
        const size_t call = applied.size();
        applied.push_back(gpu);
        const bool ok = call >= applyAnswers.size() || applyAnswers[call];
        if (ok) current = gpu;
        return ok;
    }
    int64_t processorCount() const override { return processors; }
    int64_t elapsedMicroseconds(const PreciseTimer& timer) const override {
        return realTimer ? Benchmark::elapsedMicroseconds(timer) : 1000000;
    }

private:
    int64_t processors;
    GPUSettings current = liveGPUSettings;
};

// Sets the live device count and the worker count for a test and puts both back afterwards.
class GlobalsSandbox {
public:
    GlobalsSandbox(int devices, int64_t workers)
        : savedGpu(liveGPUSettings), savedWorkers(filterThreadCount.load()) {
        liveGPUSettings.deviceCount = static_cast<uint8_t>(devices);
        filterThreadCount.store(workers);
    }
    ~GlobalsSandbox() {
        liveGPUSettings = savedGpu;
        filterThreadCount.store(savedWorkers);
    }

private:
    GPUSettings savedGpu;
    int64_t savedWorkers;
};

// Runs the event loop until the condition holds, for at most a minute (far above what any working road
// needs, so only a fault runs into it); gives the condition's last value.
inline bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}
