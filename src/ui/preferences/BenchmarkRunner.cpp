/*
 * Drives a Benchmark from a QThread. start clears any earlier stop request and launches a
 * BenchmarkThread, whose run calls the search or the measurement and emits the matching result
 * signal unless termination was requested. The thread's finished signal is connected to
 * onThreadFinished, which joins and deletes the thread and then emits stopped. stop(true) and the
 * destructor call onThreadFinished themselves when the thread is still set after stopThread. A
 * locked multimap from benchmark to runners lets the static forwardLog find every runner of the
 * benchmark that wrote a log line.
 */
#include "ui/preferences/BenchmarkRunner.h"

#include <QMultiMap>

#include "app/AppContext.h"
#include "app/RecentDirs.h"
#include "app/ZEThread.h"
#include "core/Locks.h"
#include "core/ZIStatic.h"
#include "ui/preferences/Benchmark.h"

const char* const kBenchmarkLogTitle = kGpuLogHeader;

namespace {

using RunnerMap = QMultiMap<Benchmark*, BenchmarkRunner*>;

// A runner sits under the key of the benchmark it drives. The constructor adds the entry, and
// setBenchmark and the destructor remove every entry whose value is this runner.
constinit ZIStatic<RunnerMap> gRunnerRegistry{1000, 0x6B3E91D4};
constinit ZIStatic<ZICriticalSection> gRunnerRegistryLock{1000, 0x6B3E91D5};

// Runs f on the map under its lock; nothing once the registry is gone at exit.
template <class F> void withRegistry(F&& f) {
    ZICriticalSection* lock = gRunnerRegistryLock.get();
    RunnerMap* map = gRunnerRegistry.get();
    if (!lock || !map) return;
    // The guard holds the lock for all of f, so the worker's log emits never overlap the GUI
    // thread's inserts and erases.
    ZICriticalSectionGuard guard(*lock);
    f(*map);
}

} // namespace

BenchmarkRunner::BenchmarkRunner(QObject* parent, Benchmark* benchmark)
    : QObject(parent), benchmark(benchmark) {
    withRegistry([&](RunnerMap& map) { map.insert(benchmark, this); });
}

BenchmarkRunner::~BenchmarkRunner() {
    if (thread) {
        // Terminating first lets the worker return from the benchmark entry. If the thread is
        // still set after stopThread, onThreadFinished joins and deletes it here, because the
        // runner is going away.
        if (benchmark) benchmark->terminate();
        stopThread(thread, this);
        if (thread) onThreadFinished();
    }
    withRegistry([&](RunnerMap& map) {
        // Entries are erased by value, since this runner's key is not at hand. erase returns the
        // next iterator, so no entry is skipped.
        for (auto it = map.begin(); it != map.end();) it = it.value() == this ? map.erase(it) : std::next(it);
    });
}

void BenchmarkRunner::setBenchmark(Benchmark* newBenchmark) {
    // run reads benchmark on the worker, so the benchmark is not swapped while a thread exists.
    if (thread) return;
    withRegistry([&](RunnerMap& map) {
        for (auto it = map.begin(); it != map.end();) it = it.value() == this ? map.erase(it) : std::next(it);
        map.insert(newBenchmark, this);
    });
    benchmark = newBenchmark;
}

void BenchmarkRunner::start(int mode) {
    if (thread || !benchmark) return;
    // A stop asked for before the thread reaches the benchmark must survive the benchmark's entry.
    benchmark->clearTermination();
    // thread is set before the thread starts, so isRunning is true at once and a second start
    // returns early.
    thread = new BenchmarkThread(this, mode);
    thread->start(QThread::InheritPriority);
}

void BenchmarkRunner::detectBestParameters(int newScope) {
    if (thread) return;
    // scope is stored before start because run reads it on the worker. While a thread exists,
    // scope stays unchanged.
    scope = newScope;
    start(1);
}

void BenchmarkRunner::measure() {
    start(2);
}

void BenchmarkRunner::stop(bool wait) {
    if (!thread) return;
    if (benchmark) benchmark->terminate();
    if (wait) {
        stopThread(thread, this);
        // The finished call may have been delivered elsewhere already; end the thread here otherwise.
        if (thread) onThreadFinished();
    }
}

void BenchmarkRunner::onThreadFinished() {
    // thread is cleared before wait, so a second call returns here. This covers the case where
    // finished is delivered after stop or the destructor already ran this.
    if (!thread) return;
    BenchmarkThread* finishedThread = thread;
    thread = nullptr;
    // wait blocks until run has returned, so the delete never hits a running thread.
    finishedThread->wait();
    delete finishedThread;
    Q_EMIT stopped();
}

void BenchmarkRunner::forwardLog(Benchmark* benchmark, const std::string& text, bool endCurrentLine) {
    // The text is converted once, outside the lock. find gives the first entry for the benchmark,
    // and the key check ends the walk at the next key.
    const QString message = toQString(text);
    withRegistry([&](RunnerMap& map) {
        for (auto it = map.find(benchmark); it != map.end() && it.key() == benchmark; ++it)
            Q_EMIT it.value()->logMessage(message, endCurrentLine);
    });
}

BenchmarkThread::BenchmarkThread(BenchmarkRunner* runner, int mode)
    : QThread(runner), runner(runner), mode(mode) {
    setStackSize(kStackSize);
    connect(this, &QThread::finished, runner, &BenchmarkRunner::onThreadFinished);
}

void BenchmarkThread::run() {
    Benchmark* benchmark = runner->benchmark;
    if (!benchmark) return;
    if (mode == 1) {
        benchmark->detectBestParameters(&BenchmarkRunner::forwardLog, kBenchmarkLogTitle, runner->scope);
        // A terminated run emits no result signal. Only stopped follows, through finished.
        if (!benchmark->terminationRequested())
            Q_EMIT runner->bestParametersDetected(benchmark->gpuErrorWasSeen());
    } else if (mode == 2) {
        benchmark->measure();
        if (!benchmark->terminationRequested()) Q_EMIT runner->measured(benchmark->gpuErrorWasSeen());
    }
}
