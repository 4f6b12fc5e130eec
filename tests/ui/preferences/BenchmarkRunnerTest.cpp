// The benchmark runner: one thread at a time, stop with and without waiting, log lines reaching every
// runner of a benchmark in order before the result, and a runner deleted in mid-search.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStringList>
#include <memory>

#include "ScriptedBenchmark.h"
#include "ui/preferences/BenchmarkRunner.h"

namespace {

// The application object queued calls need, for one test.
class TestApplication {
public:
    // QCoreApplication keeps references to argc and argv. They are therefore members declared
    // before application_, which by declaration order are built first and destroyed last.
    TestApplication() : application_(argc_, argv_) {}

private:
    int argc_ = 1;
    char name_[8] = "zc_test";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication application_;
};

// Each test gets its own application, created before the test body runs and destroyed after it.
class BenchmarkRunnerTest : public ::testing::Test {
    TestApplication application;
};

// Records a runner's signals, in arrival order, as they reach the GUI thread.
struct Recorder : QObject {
    QStringList events;
    // A line logged with end false gets a trailing "|", marking it as left open for more text. For
    // example, "1 core: |" is followed by "1".
    explicit Recorder(BenchmarkRunner* runner) {
        connect(runner, &BenchmarkRunner::logMessage, this,
                [this](const QString& m, bool end) { events << (end ? m : m + "|"); });
        connect(runner, &BenchmarkRunner::bestParametersDetected, this,
                [this](bool e) { events << QString("result %1").arg(e); });
        connect(runner, &BenchmarkRunner::measured, this,
                [this](bool e) { events << QString("measured %1").arg(e); });
        connect(runner, &BenchmarkRunner::stopped, this, [this] { events << "stopped"; });
    }
};

} // namespace

// While a measurement runs, a second measure and a detectBestParameters call are ignored. Only one
// result and one stop arrive, and the benchmark's run count stays at 5.
TEST_F(BenchmarkRunnerTest, MeasureRunsOneThreadAtATime) {
    GlobalsSandbox globals(0, 1);
    ScriptedBenchmark b(1);
    BenchmarkRunner runner(nullptr, &b);
    Recorder rec(&runner);
    runner.measure();
    EXPECT_TRUE(runner.isRunning());
    runner.measure();
    runner.detectBestParameters(1);
    ASSERT_TRUE(waitFor([&] { return rec.events.contains("stopped"); }));
    EXPECT_EQ(rec.events, (QStringList{"measured 0", "stopped"}));
    EXPECT_EQ(b.runCount.load(), 5);
    EXPECT_FALSE(runner.isRunning());
}

// stop(true) blocks until the thread ends. On return the runner is not running, the benchmark is
// Idle, and "stopped" is already recorded.
TEST_F(BenchmarkRunnerTest, StopWithWaitEndsTheThreadWithoutResult) {
    GlobalsSandbox globals(0, 1);
    ScriptedBenchmark b(1);
    b.blockUntilTerminated = true;
    BenchmarkRunner runner(nullptr, &b);
    Recorder rec(&runner);
    runner.measure();
    ASSERT_TRUE(waitFor([&] { return b.running.load(); }));
    runner.stop(true);
    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(b.currentState(), Benchmark::Idle);
    EXPECT_EQ(rec.events, QStringList{"stopped"});
    // Processing events afterwards shows that no result was queued behind the stop.
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.events, QStringList{"stopped"}) << "no result after a stop";
}

// stop(false) only asks the benchmark to stop and then returns; the termination lines and the stop
// arrive later.
TEST_F(BenchmarkRunnerTest, StopWithoutWaitOnlyRequests) {
    GlobalsSandbox globals(0, 1);
    ScriptedBenchmark b(2);
    b.blockUntilTerminated = true;
    BenchmarkRunner runner(nullptr, &b);
    Recorder rec(&runner);
    runner.detectBestParameters(1);
    ASSERT_TRUE(waitFor([&] { return b.running.load(); }));
    runner.stop(false);
    ASSERT_TRUE(waitFor([&] { return rec.events.contains("stopped"); }));
    ASSERT_GE(rec.events.size(), 3);
    EXPECT_EQ(rec.events.mid(rec.events.size() - 3),
              (QStringList{"terminated", "Detection of best combination terminated", "stopped"}));
}

// Two runners share one benchmark. The log reaches both, but the result and the stop reach only
// the runner that started the search.
TEST_F(BenchmarkRunnerTest, LogLinesReachEveryRunnerInOrderBeforeTheResult) {
    GlobalsSandbox globals(0, 1);
    ScriptedBenchmark b(2, true);
    BenchmarkRunner first(nullptr, &b);
    BenchmarkRunner second(nullptr, &b);
    Recorder a(&first), c(&second);
    second.detectBestParameters(1);
    // The dialog's progress timer reads the benchmark while the search runs.
    ASSERT_TRUE(waitFor([&] {
        const float progress = b.progress();
        EXPECT_TRUE(progress >= 0.0f && progress <= 1.0f);
        return c.events.contains("stopped");
    }));
    const QStringList expected{QString(kBenchmarkLogTitle),
                               "",
                               "Detecting the best combination of performance settings:",
                               "running the test data set on up to 2 CPU cores",
                               "",
                               "1 core: |",
                               "1",
                               "2 cores: |",
                               "1",
                               "",
                               "Best combination: 1 core",
                               "result 0",
                               "stopped"};
    EXPECT_EQ(c.events, expected);
    EXPECT_EQ(a.events, expected.mid(0, expected.size() - 2)) << "the other runner gets the log only";
}

// Deleting a runner mid-search stops the benchmark and removes that runner from the log's
// receivers, so the later forwardLog reaches only the survivor.
TEST_F(BenchmarkRunnerTest, DeletingARunnerMidSearchStopsAndUnregistersIt) {
    GlobalsSandbox globals(0, 4);
    ScriptedBenchmark b(2);
    b.blockUntilTerminated = true;
    BenchmarkRunner survivor(nullptr, &b);
    Recorder rec(&survivor);
    auto runner = std::make_unique<BenchmarkRunner>(nullptr, &b);
    runner->detectBestParameters(1);
    ASSERT_TRUE(waitFor([&] { return b.running.load(); }));
    runner.reset();
    EXPECT_EQ(b.currentState(), Benchmark::Idle);
    // The filter thread count keeps the sandbox's value of 4 after the deletion.
    EXPECT_EQ(filterThreadCount.load(), 4);
    BenchmarkRunner::forwardLog(&b, "later", true);
    ASSERT_TRUE(waitFor([&] { return rec.events.contains("later"); }));
    EXPECT_EQ(rec.events.back(), "later");
}
