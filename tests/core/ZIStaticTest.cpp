#include "core/ZIStatic.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "core/ErrorReport.h"
#include "core/Locks.h"

namespace {

// ---- creation races ----

std::atomic<int> gSlowCreates{0};
struct Slow {
    Slow() {
        gSlowCreates.fetch_add(1);
        // Keeps the creation window open so that the other threads meet the static uncreated.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};
constinit ZIStatic<Slow> gSlow{1000, 0x5101};

TEST(ZIStatic, ThreadsMeetingAnUncreatedStaticCreateItOnce) {
    ASSERT_EQ(gSlow.state(), BaseZIStatic::kNotCreated);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::array<Slow*, kThreads> seen{};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            seen[i] = gSlow.get();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(gSlowCreates.load(), 1);
    for (Slow* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(gSlow.state(), BaseZIStatic::kCreated);
}

// A create that uses a second uncreated static: the inner one is created and enters the table first.
struct Inner {
    int value = 42;
};
constinit ZIStatic<Inner> gInner{1000, 0x5102};
struct Outer {
    Outer() {
        innerValue = gInner->value;
        innerState = gInner.state();
        tableDuringCreate = ZIStaticManager::createdCount();
    }
    int innerValue = 0;
    int32_t innerState = 0;
    int64_t tableDuringCreate = 0;
};
constinit ZIStatic<Outer> gOuter{1000, 0x5103};

TEST(ZIStatic, CreateThatUsesAnotherStaticCreatesBothInnerFirst) {
    ASSERT_EQ(gInner.state(), BaseZIStatic::kNotCreated);
    const int64_t before = ZIStaticManager::createdCount();
    Outer* outer = gOuter.get();
    EXPECT_EQ(outer->innerValue, 42);
    EXPECT_EQ(outer->innerState, BaseZIStatic::kCreated);
    EXPECT_EQ(outer->tableDuringCreate, before + 1); // the inner static already in, the outer not yet
    EXPECT_EQ(ZIStaticManager::createdCount(), before + 2);
    EXPECT_EQ(gOuter.get(), outer);
}

// A thread that finds the static already created takes the lock-free path: the state alone must make
// the constructor's writes visible to it (the thread-sanitizer build checks the ordering).
struct Published {
    Published() {
        for (int i = 0; i < 16; ++i) values[i] = 3 * i + 1;
        last = 77;
    }
    int values[16];
    int last;
};
constinit ZIStatic<Published> gPublished{1000, 0x5104};

TEST(ZIStatic, ThreadReachingACreatedStaticWithoutTheLockSeesWhatItsConstructorWrote) {
    ASSERT_EQ(gPublished.state(), BaseZIStatic::kNotCreated);
    std::array<int, 16> values{};
    int last = 0;
    // Started before the creation, so that only the static's own state orders the two threads.
    std::thread reader([&] {
        while (gPublished.state() != BaseZIStatic::kCreated) std::this_thread::yield();
        const Published* p = gPublished.get();
        for (int i = 0; i < 16; ++i) values[i] = p->values[i];
        last = p->last;
    });
    gPublished.get();
    reader.join();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(values[i], 3 * i + 1) << i;
    EXPECT_EQ(last, 77);
}

// ---- exit order (child processes: destruction happens once, at the end of the process) ----

template <int Order> struct Noisy {
    ~Noisy() { std::fprintf(stderr, "destroyed %d\n", Order); }
};
constinit ZIStatic<Noisy<5>> gOrder5{5, 0x5105};
constinit ZIStatic<Noisy<7>> gNeverUsed{7, 0x5107};
constinit ZIStatic<Noisy<10>> gOrder10{10, 0x5110};
constinit ZIStatic<Noisy<50>> gOrder50{50, 0x5150};
constinit ZIStatic<Noisy<1000>> gOrder1000{1000, 0x5199};

TEST(ZIStaticExitOrder, DestroyedAtExitByDecreasingOrderWhateverTheCreationOrder) {
    // A never-used static (order 7) would appear between 10 and 5.
    EXPECT_EXIT(
        {
            gOrder10.get();
            gOrder5.get();
            gOrder1000.get();
            gOrder50.get();
            std::fprintf(stderr, "end of work\n");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "end of work\ndestroyed 1000\ndestroyed 50\ndestroyed 10\ndestroyed 5\n");
}

constinit ZIStatic<ZICriticalSectionChecked> gJobLock{1000, 0x8C194E31};

TEST(ZIStaticExitOrder, CheckedLockStillHeldAtExitIsReported) {
    EXPECT_EXIT(
        {
            ASSERT_TRUE(gJobLock->tryLock(0));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "\\[Zephra Video\\]\nError: Error: 9AB770\nID1: 0x0\nID2: 0x0");
}

// ---- fatal stops ----

constinit ZIStatic<int> gNeverSetUp{0, 0xABC};
constinit ZIStatic<int> gUsedAfterDestruction{1000, 0x5201};
constinit ZIStatic<int> gCreatedAfterDestroyAll{1000, 0x5202};
template <int N> constinit ZIStatic<int> gMany{1000, 0x6000 + N};

template <int... N> void createStatics(int64_t wanted, std::integer_sequence<int, N...>) {
    std::array<ZIStatic<int>*, sizeof...(N)> all{&gMany<N>...};
    for (int64_t i = 0; i < wanted; ++i) all[i]->get();
}

TEST(ZIStaticFatal, MisuseStopsTheProcess) {
    const auto stopped = testing::ExitedWithCode(kFatalStopExitCode);
    EXPECT_EXIT(gNeverSetUp.get(), stopped,
                "\\[Assertion failed!\\]\nError: ZIStatic not initialized\nID1: 0x31A46B14\nID2: 0xABC");
    EXPECT_EXIT(
        {
            gUsedAfterDestruction.get();
            ZIStaticManager::destroyAll();
            gUsedAfterDestruction.get();
        },
        stopped, "Error: Global object already destroyed\nID1: 0x59E19A10\nID2: 0x5201");
    EXPECT_EXIT(
        {
            ZIStaticManager::destroyAll();
            gCreatedAfterDestroyAll.get();
        },
        stopped, "Error: ZIStaticManager not initialized\nID1: 0x8470E193\nID2: 0x5202");
    EXPECT_EXIT(
        {
            // Fill the table to its 64 entries, whatever was created before, then create one more.
            const int64_t free = ZIStaticManager::kMaxStatics - ZIStaticManager::createdCount();
            createStatics(free, std::make_integer_sequence<int, ZIStaticManager::kMaxStatics>());
            std::fprintf(stderr, "table full\n");
            gMany<64>.get();
        },
        stopped, "table full\n.*Error: numStaticsF out of range\nID1: 0x5501F2A1\nID2: 0x6040");
}

} // namespace
