// The toolkit-side front of a benchmark: starts a measurement or a best-combination search on a worker
// thread, lets the GUI stop it, and reports results, the thread's end and log lines as signals that reach
// the GUI thread as queued calls. A process-wide registry maps each benchmark to the runners built on it,
// so the log lines a benchmark writes on the worker thread reach every one of them.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <string>

class Benchmark;
class BenchmarkThread;

// The title line of every search log.
extern const char* const kBenchmarkLogTitle;

class BenchmarkRunner : public QObject {
    Q_OBJECT

public:
    BenchmarkRunner(QObject* parent, Benchmark* benchmark);
    // Stops a running thread (terminate, then wait) and leaves the registry.
    ~BenchmarkRunner() override;

    // Ignored while a thread exists.
    void detectBestParameters(int scope);
    void measure();
    bool isRunning() const { return thread != nullptr; }
    // Requests termination; with wait, returns only after the thread has ended and stopped was emitted.
    void stop(bool wait);

    Benchmark* benchmarkObject() const { return benchmark; }
    // Drives another benchmark from now on (only while no thread runs) and moves the runner's registry
    // entry to it, so its log lines reach this runner.
    void setBenchmark(Benchmark* newBenchmark);
    int searchScope() const { return scope; }

    // The log function of every search: emits logMessage on every runner registered for the benchmark.
    static void forwardLog(Benchmark* benchmark, const std::string& text, bool endCurrentLine);

Q_SIGNALS:
    void bestParametersDetected(bool gpuErrorOccurred);
    void measured(bool gpuErrorOccurred);
    void stopped();
    void logMessage(const QString& message, bool endCurrentLine);

public Q_SLOTS:
    void onThreadFinished();

private:
    friend class BenchmarkThread;
    void start(int mode);

    int32_t scope = 0;
    Benchmark* benchmark = nullptr; // not owned
    BenchmarkThread* thread = nullptr;
};

class BenchmarkThread : public QThread {
    Q_OBJECT

public:
    static constexpr uint32_t kStackSize = 0x120000;

    // mode 1 search, 2 measure.
    BenchmarkThread(BenchmarkRunner* runner, int mode);

protected:
    void run() override;

private:
    BenchmarkRunner* runner;
    int32_t mode;
};
