/*
 * Tests computeProcessorTopology on hand-built processor reports, then the detection entry point,
 * the switch that forces plain code paths, PreciseTimer and the process priority raise/restore
 * pair. The platform layer is replaced through setter hooks: setProcessorReportSource,
 * setCounterSource and setPrioritySource each take a fake, and passing nullptr puts the system
 * back. The fakes read globals that each test sets before acting, so fixtures reset those globals
 * in SetUp and uninstall the fake in TearDown, leaving the real system for later tests.
 */
#include "core/ProcessorTopology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <unistd.h>
#include <vector>

#include "core/PreciseTimer.h"
#include "plat/Clock.h"
#include "plat/Priority.h"
#include "plat/Topology.h"

namespace {

// ---- processor topology ----

// An extended report: `cores` cores of `perCore` logical processors each, and the given groups.
plat::ProcessorReport extendedReport(int cores, int perCore, std::vector<int64_t> groups) {
    plat::ProcessorReport r;
    r.systemProcessorCount = 3; // must not be used while a query answered
    r.extendedQueryAvailable = true;
    r.extendedQuerySucceeded = true;
    // Each core gets a single mask with the low perCore bits set, e.g. perCore 2 gives 0x3, which
    // the cases below count as two logical processors on one core.
    for (int c = 0; c < cores; ++c) r.cores.push_back({{(uint64_t{1} << perCore) - 1}});
    r.hasGroupRecord = !groups.empty();
    r.activeGroupCount = static_cast<int64_t>(groups.size());
    // A shift by 64 is undefined for a 64-bit value, so a full group takes all bits; a group of 32
    // gets 0xFFFFFFFF.
    for (int64_t n : groups) r.groups.push_back({n, n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1});
    return r;
}

// Only compared by address in the tests; it reports success without doing anything.
bool fakeSetAffinity(uint64_t, const plat::GroupAffinity&) {
    return true;
}

// In every case the worker count is the core count plus half the extra logical processors, rounded
// down, e.g. 80 + 48 / 2 = 104 and 1 + 1 / 2 = 1. Logical processors are capped at 128, and the
// 160 spread over groups of 64, 64 and 32 becomes 51, 51 and 26, still summing to 128. Without a
// group record, one group holds every logical processor; without a usable query,
// systemProcessorCount serves as both core and logical count. Only the first 16 groups are kept,
// while the counts still come from the 40 cores.
TEST(ProcessorTopology, CountsWorkersAndRescalesGroups) {
    plat::ProcessorReport neither;
    neither.systemProcessorCount = 6;

    plat::ProcessorReport plainOld;
    plainOld.systemProcessorCount = 5;
    plainOld.plainQueryAvailable = true;
    plainOld.osMajorVersion = 5; // too old: its answer is not asked for
    plainOld.plainCoreMasks = {0x3, 0x3};

    plat::ProcessorReport plainNew = plainOld;
    plainNew.osMajorVersion = 6;

    // The extended query exists but failed: no fall-back to the plain query.
    plat::ProcessorReport extendedFailed = plainNew;
    extendedFailed.extendedQueryAvailable = true;

    plat::ProcessorReport manyGroups = extendedReport(40, 1, std::vector<int64_t>(20, 2));

    struct Case {
        const char* name;
        plat::ProcessorReport report;
        int64_t cores, logical, extra, workers;
        std::vector<int64_t> groups;
    };
    const Case cases[] = {
        {"8 cores, 16 logical", extendedReport(8, 2, {16}), 8, 16, 8, 12, {16}},
        {"6 cores, no multithreading", extendedReport(6, 1, {6}), 6, 6, 0, 6, {6}},
        {"1 core, 2 logical", extendedReport(1, 2, {2}), 1, 2, 1, 1, {2}},
        {"160 logical on 80 cores", extendedReport(80, 2, {64, 64, 32}), 80, 128, 48, 104, {51, 51, 26}},
        {"no group record", extendedReport(4, 2, {}), 4, 8, 4, 6, {8}},
        {"neither query", neither, 6, 6, 0, 6, {6}},
        {"plain query on an old system", plainOld, 5, 5, 0, 5, {5}},
        {"plain query", plainNew, 2, 4, 2, 3, {4}},
        {"extended query failed", extendedFailed, 5, 5, 0, 5, {5}},
        {"groups beyond 16", manyGroups, 40, 40, 0, 40, std::vector<int64_t>(16, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two flags passed here come back as hasSSE2 and hasSSE41, checked below.
        const ProcessorTopology t = computeProcessorTopology(c.report, true, false);
        EXPECT_EQ(t.coreCount, c.cores);
        EXPECT_EQ(t.logicalProcessorCount, c.logical);
        EXPECT_EQ(t.extraLogicalCount, c.extra);
        EXPECT_EQ(t.defaultThreadCount, c.workers);
        // Only the first groupCount entries of groupProcessors are meaningful, so the comparison
        // copies just that prefix.
        EXPECT_EQ(std::vector<int64_t>(t.groupProcessors, t.groupProcessors + t.groupCount), c.groups);
        EXPECT_TRUE(t.hasSSE2);
        EXPECT_FALSE(t.hasSSE41);
    }
}

// The home group and the affinity callback are taken from the report only when there are several
// groups; group 1 holds 64 processors and so gets all 64 mask bits, while group 2 holds 32.
TEST(ProcessorTopology, HomeGroupAndAffinityOnlyWithSeveralGroups) {
    plat::ProcessorReport several = extendedReport(80, 2, {64, 64, 32});
    several.threadGroupKnown = true;
    several.currentThreadGroup = 2;
    several.setGroupAffinity = &fakeSetAffinity;
    ProcessorTopology t = computeProcessorTopology(several, false, false);
    EXPECT_EQ(t.homeGroup, 2);
    EXPECT_EQ(t.setGroupAffinity, &fakeSetAffinity);
    EXPECT_EQ(t.groupMask[1], ~uint64_t{0});
    EXPECT_EQ(t.groupMask[2], 0xFFFFFFFFu);

    several.threadGroupKnown = false; // the thread's group cannot be asked
    EXPECT_EQ(computeProcessorTopology(several, false, false).homeGroup, 0);

    plat::ProcessorReport one = extendedReport(8, 2, {16});
    one.threadGroupKnown = true;
    one.currentThreadGroup = 2;
    one.setGroupAffinity = &fakeSetAffinity;
    t = computeProcessorTopology(one, false, false);
    EXPECT_EQ(t.homeGroup, 0);
    EXPECT_EQ(t.setGroupAffinity, nullptr);
}

// Installed as the report source, so DetectProcessorTopology sees the same 8-core, 16-logical
// machine on every call.
plat::ProcessorReport fakeMachine() {
    return extendedReport(8, 2, {16});
}

TEST(ProcessorTopology, DetectionPublishesTheResultAndResetsTheWorkerCounts) {
    // Starting the worker counts away from the default shows that detection overwrites both with
    // defaultThreadCount.
    filterThreadCount.store(3);
    analysisThreadCount.store(5);
    plat::setProcessorReportSource(&fakeMachine);
    DetectProcessorTopology();
    // Uninstalling the fake here makes the second detection below read this machine.
    plat::setProcessorReportSource(nullptr);
    EXPECT_EQ(processorTopology().logicalProcessorCount, 16);
    EXPECT_EQ(processorTopology().defaultThreadCount, 12);
    EXPECT_EQ(filterThreadCount.load(), 12);
    EXPECT_EQ(analysisThreadCount.load(), 12);

    // This machine, as the system reports it: every online processor counted once, in one group.
    DetectProcessorTopology();
    const ProcessorTopology& t = processorTopology();
    // Clamped to 1..128 to match the cap on logical processors seen in the 160-processor case.
    const int64_t online = std::clamp<int64_t>(sysconf(_SC_NPROCESSORS_ONLN), 1, 128);
    EXPECT_EQ(t.logicalProcessorCount, online);
    EXPECT_GE(t.coreCount, 1);
    EXPECT_LE(t.coreCount, t.logicalProcessorCount);
    EXPECT_EQ(t.groupCount, 1);
    EXPECT_EQ(t.groupProcessors[0], t.logicalProcessorCount);
    EXPECT_EQ(filterThreadCount.load(), t.defaultThreadCount);
}

TEST(ProcessorTopology, PlainPathsCanBeForced) {
    // Read before forcing, so the final check compares against whatever this machine detected.
    const bool sse2 = processorTopology().hasSSE2;
    setForcePlainPaths(true);
    EXPECT_FALSE(useSSE2());
    EXPECT_FALSE(useSSE41());
    setForcePlainPaths(false);
    EXPECT_EQ(useSSE2(), sse2);
}

// ---- PreciseTimer ----

int64_t gFakeCounter = 0;
bool gCounterWorks = true;
bool gFrequencyWorks = true;
// The value is written even when the reading is reported as failed.
bool fakeCounter(int64_t& v) {
    v = gFakeCounter;
    return gCounterWorks;
}
// A fixed 3,000,000 ticks per second keeps the conversions below exact to work out.
bool fakeFrequency(int64_t& v) {
    v = 3000000;
    return gFrequencyWorks;
}
const plat::CounterSource kFakeClock{&fakeCounter, &fakeFrequency};

class PreciseTimerTest : public testing::Test {
protected:
    void SetUp() override {
        gFakeCounter = 1000;
        gCounterWorks = gFrequencyWorks = true;
        plat::setCounterSource(&kFakeClock);
    }
    void TearDown() override { plat::setCounterSource(nullptr); }
};

// 7,500,000 ticks / 3,000,000 per second = 2.5 s, i.e. 2500 ms and 2,500,000 us.
TEST_F(PreciseTimerTest, ConvertsTicksAndTruncates) {
    PreciseTimer timer;
    gFakeCounter += 7500000; // 2.5 s at 3 MHz
    EXPECT_EQ(timer.elapsedMs(), 2500);
    EXPECT_EQ(timer.elapsedUs(), 2500000);
    ASSERT_TRUE(timer.restart());
    // 2999 ticks come to 999.67 us, and both units truncate: 999 us and 0 ms.
    gFakeCounter += 2999; // 0.9997 ms
    EXPECT_EQ(timer.elapsedMs(), 0);
    EXPECT_EQ(timer.elapsedUs(), 999);
}

TEST_F(PreciseTimerTest, ElapsedIsZeroWithoutAFrequency) {
    PreciseTimer timer;
    gFakeCounter += 3000000;
    gFrequencyWorks = false;
    EXPECT_EQ(timer.elapsedMs(), 0);
    EXPECT_EQ(timer.elapsedUs(), 0);
}

// The start reading fails, so the count runs from 0: 6000 ticks at 3 MHz = 2 ms.
TEST_F(PreciseTimerTest, FailedReadingStartsFromZero) {
    gCounterWorks = false;
    PreciseTimer timer;
    EXPECT_FALSE(timer.restart());
    gCounterWorks = true;
    gFakeCounter = 6000;
    EXPECT_EQ(timer.elapsedMs(), 2);
}

// 0x1234567890 keeps only its low 32 bits, 0x34567890.
TEST_F(PreciseTimerTest, CounterLowIsTheLow32Bits) {
    gFakeCounter = 0x1234567890;
    EXPECT_EQ(PerformanceCounterLow(), 0x34567890u);
}

// Real clock: only lower bounds are checked, since the sleep may overshoot.
TEST(PreciseTimer, SystemClockAdvances) {
    PreciseTimer timer;
    usleep(3000);
    EXPECT_GE(timer.elapsedUs(), 3000);
    EXPECT_GE(timer.elapsedMs(), 3);
}

// ---- process priority ----

plat::PriorityClass gClass = plat::PriorityClass::Normal;
int gSetCalls = 0;
bool gSetWorks = true;
plat::PriorityClass fakeGet() {
    return gClass;
}
// Every call is counted, refused ones too; the class changes only when gSetWorks is set.
bool fakeSet(plat::PriorityClass c) {
    ++gSetCalls;
    if (gSetWorks) gClass = c;
    return gSetWorks;
}
const plat::PrioritySource kFakePriority{&fakeGet, &fakeSet};

class ProcessPriority : public testing::Test {
protected:
    // Starting from BelowNormal makes a restore visible as something other than Normal.
    void SetUp() override {
        gClass = plat::PriorityClass::BelowNormal;
        gSetCalls = 0;
        gSetWorks = true;
        plat::setPrioritySource(&kFakePriority);
    }
    void TearDown() override { plat::setPrioritySource(nullptr); }
};

// Only the outermost raise and the outermost restore reach the system, hence two set calls in all.
TEST_F(ProcessPriority, NestedRaisesRestoreTheSavedClassAtTheOutermostRestore) {
    RaiseProcessPriority();
    EXPECT_EQ(gClass, plat::PriorityClass::High);
    RaiseProcessPriority();
    RestoreProcessPriority();
    EXPECT_EQ(gClass, plat::PriorityClass::High);
    RestoreProcessPriority();
    EXPECT_EQ(gClass, plat::PriorityClass::BelowNormal);
    EXPECT_EQ(gSetCalls, 2);
}

TEST_F(ProcessPriority, RestoreWithoutRaiseDoesNothing) {
    RestoreProcessPriority();
    RestoreProcessPriority();
    EXPECT_EQ(gSetCalls, 0);
    // The extra restores did not leave a debt: the next raise still raises.
    RaiseProcessPriority();
    EXPECT_EQ(gClass, plat::PriorityClass::High);
    RestoreProcessPriority();
    EXPECT_EQ(gClass, plat::PriorityClass::BelowNormal);
}

// In the first half the class no longer reads High at restore time, so restore leaves it alone.
// The count of 2 is the first raise plus the refused raise; neither restore made a call.
TEST_F(ProcessPriority, ClassChangedByOthersMeanwhileIsLeftAlone) {
    RaiseProcessPriority();
    gClass = plat::PriorityClass::AboveNormal;
    RestoreProcessPriority();
    EXPECT_EQ(gClass, plat::PriorityClass::AboveNormal);

    gSetWorks = false; // the raise was refused: nothing to put back
    gClass = plat::PriorityClass::Normal;
    RaiseProcessPriority();
    RestoreProcessPriority();
    EXPECT_EQ(gClass, plat::PriorityClass::Normal);
    EXPECT_EQ(gSetCalls, 2);
}

} // namespace
