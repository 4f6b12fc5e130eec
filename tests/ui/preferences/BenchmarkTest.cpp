// The benchmark: candidate enumeration and its counts, the median of a search against the maximum of
// a measurement, the refusal and GPU-failure texts, and the globals after a terminated run.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "ScriptedBenchmark.h"
#include "image/Image.h"

namespace {

struct LogLine {
    std::string text;
    bool endsLine;
};
// Filled by recordLog and read back by logLines and bodyLines; BenchmarkRun::SetUp empties it, and
// tests that run more than one search clear it again between runs.
std::vector<LogLine> gLog;

// Has the shape of the logger that detectBestParameters takes; it ignores the benchmark pointer
// and keeps each piece in order.
void recordLog(Benchmark*, const std::string& text, bool endCurrentLine) {
    gLog.push_back({text, endCurrentLine});
}

// The log joined into lines ("a: " + "b" gives "a: b").
std::vector<std::string> logLines() {
    // Pieces are glued until one ends its line, so a description and the result logged after it
    // end up on one line.
    std::vector<std::string> lines;
    bool open = false;
    for (const LogLine& l : gLog) {
        if (open)
            lines.back() += l.text;
        else
            lines.push_back(l.text);
        // A piece with endsLine false leaves the line open. For example, {"a: ", false} then {"b",
        // true} pushes "a: ", appends "b" to give "a: b", and closes the line. An empty log gives
        // no lines.
        open = !l.endsLine;
    }
    return lines;
}

// The lines after the header (which ends with the first empty line after the running line).
std::vector<std::string> bodyLines() {
    std::vector<std::string> lines = logLines();
    // rfind with position 0 matches only a prefix, so this finds the first line that begins with
    // the running text.
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind("running the test data set", 0) == 0) {
            size_t j = i + 1;
            while (j < lines.size() && !lines[j].empty()) ++j;
            // Skips the running line and the lines up to the first empty one, then returns what
            // follows that empty line. Without a running line the result is empty.
            return {lines.begin() + static_cast<std::ptrdiff_t>(j + 1), lines.end()};
        }
    return {};
}

// Walks every candidate of one scope for n cores and g GPU devices through firstCandidate and
// nextCandidate, collecting descriptions. limit stops a loop that never ends, and each step checks
// that enabled devices and cores stay within 1..n.
std::vector<std::string> enumerate(int64_t n, int g, int scope, int64_t limit = 1000) {
    PerformanceSettings p;
    p.gpu = GPUSettings{};
    p.gpu.deviceCount = static_cast<uint8_t>(g);
    std::vector<std::string> out;
    // A scope with no candidate, such as scope 2 with no device, gives an empty list.
    if (!p.firstCandidate(scope, n)) return out;
    do {
        EXPECT_LE(p.gpu.enabledDeviceCount, n);
        EXPECT_GE(p.cores, 1);
        EXPECT_LE(p.cores, n);
        out.push_back(p.description());
    } while (static_cast<int64_t>(out.size()) < limit && p.nextCandidate(scope, n));
    return out;
}

} // namespace

// The two static counts must add up to the number of distinct candidates the enumeration yields.
// For N=8 and G=2 in scope 0 there are 8 CPU-only candidates and 26 GPU candidates: 3 GPU-only
// sets, 2 single GPUs × 8 core counts, and the pair with cores 2..8, which is 7.
TEST(BenchmarkCandidates, EnumerationMatchesCountsForEveryScope) {
    struct Case {
        int64_t n;
        int g;
        int scope;
        int64_t cpuOnly;
        int64_t gpuCombinations;
    };
    // With N=4 and G=3, the 7 GPU-only sets are followed by each set of k GPUs paired with cores
    // k..N (3×4 + 3×3 + 1×2). With N=1, only sets of one device fit. Scope 3 keeps the GPU count
    // of scope 0 but fewer CPU-only candidates (5 of 8).
    const Case cases[] = {
        {8, 1, 0, 8, 9},     {8, 2, 0, 8, 26}, {8, 2, 3, 5, 26},
        {8, 2, 1, 8, 0},     {8, 2, 2, 0, 3},  {4, 3, 0, 4, 7 + 3 * 4 + 3 * 3 + 1 * 2},
        {1, 2, 0, 1, 2 + 2}, {1, 2, 2, 0, 2},  {2, 0, 3, 2, 0},
        {4, 0, 0, 4, 0},     {4, 0, 2, 0, 0},  {3, 1, 3, 2, 1 + 3},
        {8, 1, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("N=" + std::to_string(c.n) + " G=" + std::to_string(c.g) +
                     " scope=" + std::to_string(c.scope));
        EXPECT_EQ(Benchmark::cpuOnlyCount(c.scope, c.n), c.cpuOnly);
        EXPECT_EQ(Benchmark::gpuCombinationCount(c.scope, c.n, c.g), c.gpuCombinations);
        // Scope 4 has zero for both counts and is not enumerated.
        if (c.scope > 3) continue;
        const std::vector<std::string> seen = enumerate(c.n, c.g, c.scope);
        EXPECT_EQ(static_cast<int64_t>(seen.size()), c.cpuOnly + c.gpuCombinations);
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size())
            << "a candidate repeats";
    }
}

// The order is CPU-only by cores, then GPU-only sets (singles before the pair), then each GPU set
// with its core counts. Scope 3 descriptions carry no "CPU only" prefix.
TEST(BenchmarkCandidates, OrderAndDescriptions) {
    EXPECT_EQ(enumerate(4, 1, 0),
              (std::vector<std::string>{"CPU only (1 core)", "CPU only (2 cores)", "CPU only (3 cores)",
                                        "CPU only (4 cores)", "GPU only (GPU 0)",
                                        "CPU (1 core) and GPU (GPU 0)", "CPU (2 cores) and GPU (GPU 0)",
                                        "CPU (3 cores) and GPU (GPU 0)", "CPU (4 cores) and GPU (GPU 0)"}));
    EXPECT_EQ(enumerate(2, 2, 0),
              (std::vector<std::string>{"CPU only (1 core)", "CPU only (2 cores)", "GPU only (GPU 0)",
                                        "GPU only (GPU 1)", "GPU only (GPU 0, GPU 1)",
                                        "CPU (1 core) and GPU (GPU 0)", "CPU (2 cores) and GPU (GPU 0)",
                                        "CPU (1 core) and GPU (GPU 1)", "CPU (2 cores) and GPU (GPU 1)",
                                        "CPU (2 cores) and GPU (GPU 0, GPU 1)"}));
    EXPECT_EQ(enumerate(8, 0, 3),
              (std::vector<std::string>{"4 cores", "5 cores", "6 cores", "7 cores", "8 cores"}));
}

class BenchmarkRun : public ::testing::Test {
protected:
    void SetUp() override { gLog.clear(); }
};

// The warm-up value is dropped. Sorted, the timed values are 10, 11, 12, 30; the search takes the
// upper of the two middle values (12), and a measurement takes the largest (30). Both candidates
// score 12.
TEST_F(BenchmarkRun, SearchTakesUpperMedianMeasureTakesMaximum) {
    GlobalsSandbox globals(0, 3);
    ScriptedBenchmark b(2);
    // Warm-up 999 is not timed; timed 10, 12, 11, 30: the search uses 12, the measurement 30.
    b.work = {999, 10, 12, 11, 30};
    std::vector<float> progress;
    // Records progress before each run: ten runs over the two candidates, rising by 0.1.
    b.onRun = [&](ScriptedBenchmark& s, int64_t) {
        progress.push_back(s.progress());
        s.setFrameSize(7, 7); // ignored while running
    };
    b.detectBestParameters(recordLog, "Title", 1);
    EXPECT_FLOAT_EQ(b.resultSpeed(), 12.0f);
    // A later candidate with an equal median does not replace the earlier one, so 1 core stays
    // best.
    EXPECT_EQ(b.bestCombination().cores, 1) << "an equal median later in the order must not replace the best";
    EXPECT_FALSE(b.gpuErrorWasSeen());
    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "Title", "", "table", "Detecting the best combination of performance settings:",
                              "running the test data set on up to 2 CPU cores", "", "1 core: 12",
                              "2 cores: 12", "", "Best combination: 1 core"}));
    EXPECT_EQ(progress, (std::vector<float>{0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}));
    EXPECT_NE(b.frameSize().first, 7);
    // The search changes the thread count while it runs but ends with the sandbox's value of 3.
    EXPECT_EQ(filterThreadCount.load(), 3);

    // Resetting runCount restarts the scripted work list at the warm-up value, so measure sees the
    // same times.
    b.runCount = 0;
    b.measure();
    EXPECT_FLOAT_EQ(b.resultSpeed(), 30.0f);
    EXPECT_EQ(b.progress(), 0.0f);
}

// Real timing of very short runs must still give a positive, finite speed.
TEST_F(BenchmarkRun, ShortRunsGiveAFiniteSpeed) {
    GlobalsSandbox globals(0, 1);
    ScriptedBenchmark b(1);
    b.realTimer = true;
    b.measure();
    EXPECT_GT(b.resultSpeed(), 0.0f);
    EXPECT_TRUE(std::isfinite(b.resultSpeed()));
}

// In scope 0 one working CPU-only candidate wins and no GPU error is flagged. In scope 2 every
// candidate is a GPU one, so the refusal text appears and the flag is set.
TEST_F(BenchmarkRun, GpuFailuresAndRefusal) {
    {
        SCOPED_TRACE("one GPU failing, the CPU-only candidate wins");
        GlobalsSandbox globals(1, 1);
        ScriptedBenchmark b(1);
        b.failGpuRuns = true;
        b.detectBestParameters(recordLog, nullptr, 0);
        EXPECT_EQ(bodyLines(), (std::vector<std::string>{"CPU only (1 core): 1", "GPU only (GPU 0): error",
                                                         "CPU (1 core) and GPU (GPU 0): error", "",
                                                         "Best combination: CPU only (1 core)"}));
        EXPECT_FALSE(b.gpuErrorWasSeen());
        gLog.clear();
        b.detectBestParameters(recordLog, nullptr, 2);
        EXPECT_EQ(bodyLines(),
                  (std::vector<std::string>{"GPU only (GPU 0): error",
                                            "Could not detect best combination because of GPU errors"}));
        EXPECT_TRUE(b.gpuErrorWasSeen());

        // Forcing device 0 on by hand makes a single measurement fail too: the flag is set and the
        // speed is 0.
        PerformanceSettings gpuOnly = b.performanceSettings();
        gpuOnly.gpu.deviceEnabled[0] = 1;
        gpuOnly.gpu.enabledDeviceCount = 1;
        b.setPerformanceSettings(gpuOnly);
        b.measure();
        EXPECT_TRUE(b.gpuErrorWasSeen());
        EXPECT_EQ(b.resultSpeed(), 0.0f);
    }
    {
        // No device in GPU-only scope: nothing runs, yet the GPU-error text and flag still appear.
        SCOPED_TRACE("no device, GPU-only scope");
        gLog.clear();
        GlobalsSandbox globals(0, 1);
        ScriptedBenchmark b(4);
        b.detectBestParameters(recordLog, nullptr, 2);
        EXPECT_EQ(b.runCount.load(), 0);
        EXPECT_EQ(bodyLines(),
                  (std::vector<std::string>{"Could not detect best combination because of GPU errors"}));
        EXPECT_TRUE(b.gpuErrorWasSeen());
    }
    {
        // The second apply is refused, so the search terminates. The third applied entry puts the
        // saved GPU settings back and the thread count returns to 2.
        SCOPED_TRACE("the manager refuses new settings");
        gLog.clear();
        GlobalsSandbox globals(1, 2);
        ScriptedBenchmark b(2);
        b.applyAnswers = {true, false};
        b.detectBestParameters(recordLog, nullptr, 0);
        EXPECT_EQ(bodyLines(),
                  (std::vector<std::string>{"CPU only (1 core): 1",
                                            "Could not change parameters - filtration is in progress",
                                            "Detection of best combination terminated"}));
        EXPECT_TRUE(b.terminationRequested());
        EXPECT_EQ(filterThreadCount.load(), 2);
        ASSERT_EQ(b.applied.size(), 3u);
        EXPECT_TRUE(b.applied.back() == liveGPUSettings) << "the saved GPU settings go back in force";
    }
}

TEST_F(BenchmarkRun, TerminationRestoresGlobals) {
    GlobalsSandbox globals(1, 3);
    const GPUSettings saved = liveGPUSettings;
    ScriptedBenchmark b(4);
    // Run 7 falls in the second candidate, which is why its line reads "terminated".
    b.onRun = [](ScriptedBenchmark& s, int64_t run) {
        if (run == 7) s.terminate();
    };
    b.detectBestParameters(recordLog, nullptr, 0);
    EXPECT_EQ(bodyLines(), (std::vector<std::string>{"CPU only (1 core): 1", "CPU only (2 cores): terminated",
                                                     "Detection of best combination terminated"}));
    EXPECT_EQ(filterThreadCount.load(), 3);
    EXPECT_TRUE(b.applied.back() == saved);
    EXPECT_EQ(b.currentState(), Benchmark::Idle);

    // A later entry clears the request; a measurement terminated in its first run reports no speed.
    b.runCount = 0;
    // measure clears the request on entry, then the first run asks to stop again, so only one run
    // happens and no speed is reported.
    b.onRun = [](ScriptedBenchmark& s, int64_t) { s.terminate(); };
    PerformanceSettings two = b.performanceSettings();
    two.cores = 2;
    b.setPerformanceSettings(two);
    b.measure();
    EXPECT_EQ(b.runCount.load(), 1);
    EXPECT_EQ(b.resultSpeed(), 0.0f);
    EXPECT_FALSE(b.gpuErrorWasSeen());
    EXPECT_EQ(filterThreadCount.load(), 3);

    // A stop asked for between a thread's start and its entry into the benchmark is kept.
    b.runCount = 0;
    b.onRun = nullptr;
    // A request made before entry keeps the first measure from running at all; only the following
    // entry clears it.
    b.clearTermination();
    b.terminate();
    b.measure();
    EXPECT_EQ(b.runCount.load(), 0);
    EXPECT_TRUE(b.terminationRequested());
    b.measure();
    EXPECT_GT(b.runCount.load(), 0) << "the next entry clears the request again";
}

// A field-based frame (scanType 2) of height 288 becomes a 576-line interlaced default. The
// benchmark writes its own format back to lastTestFormat when destroyed, and the saved value is
// restored so other tests do not see the change.
TEST(BenchmarkFormat, TestFormatComesFromTheFrameAndGoesBack) {
    const Benchmark::TestFormat saved = Benchmark::lastTestFormat;
    Image frame;
    frame.width = 720;
    frame.height = 288;
    frame.depthKind = 1;
    frame.scanType = 2;
    Benchmark::initDefaultTestFormat(frame);
    EXPECT_EQ(Benchmark::lastTestFormat.height, 576);
    EXPECT_TRUE(Benchmark::lastTestFormat.interlaced);
    {
        // This inner scope ends the benchmark's life before lastTestFormat is checked.
        ScriptedBenchmark b(1);
        EXPECT_EQ(b.frameSize(), (std::pair<int64_t, int64_t>{720, 576}));
        EXPECT_EQ(b.bitDepthValue(), 1);
        b.setFrameSize(1920, 1080);
        b.setInterlaced(false);
    }
    EXPECT_EQ(Benchmark::lastTestFormat.width, 1920);
    EXPECT_FALSE(Benchmark::lastTestFormat.interlaced);
    EXPECT_TRUE(Benchmark::lastTestFormat.initialised);
    Benchmark::lastTestFormat = saved;
}
