// The host layer under concurrent calls: the first call of the process and dispose against a call
// still inside the instance.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "StandInHost.h"
#include "host/FilterInstance.h"
#include "host/GlobalInit.h"
#include "host/PluginEntry.h"

using zhost::StandInHost;

namespace {

int twoFirstCalls() {
    StandInHost host;
    auto a = host.newVideoRecord();
    auto b = host.newVideoRecord();
    std::atomic<int> ready{0};
    auto caller = [&](zhost::VideoRecord& record) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        xFilter(6, static_cast<HostVideoRecord**>(record.handle()));
    };
    std::thread first(caller, std::ref(*a));
    std::thread second(caller, std::ref(*b));
    first.join();
    second.join();
    return globalInitCount() == 1 && globalInitDone() ? 0 : 1;
}

} // namespace

TEST(HostConcurrency, TwoFirstCallsAtOnceInitialiseOnce) {
    EXPECT_EXIT(std::_Exit(twoFirstCalls()), ::testing::ExitedWithCode(0), "");
}

TEST(HostConcurrency, DisposeWaitsForTheCallInsideTheInstance) {
    StandInHost host;
    auto record = host.newVideoRecord();
    auto* video = static_cast<HostVideoRecord**>(record->handle());
    ASSERT_EQ(xFilter(0, video), 0);
    FilterInstance* instance = instanceOf(**video);
    ASSERT_NE(instance, nullptr);

    std::atomic<bool> held{false}, finished{false};
    std::thread render([&] {
        instance->lock.lock(0, 1);
        held.store(true);
        // Stay inside until dispose is waiting for the lock.
        while (instance->lock.waitingCount() == 0) std::this_thread::yield();
        finished.store(true);
        instance->lock.unlock();
    });
    while (!held.load()) std::this_thread::yield();
    EXPECT_EQ(xFilter(3, video), 0);
    EXPECT_TRUE(finished.load());
    render.join();
    EXPECT_EQ(record->instanceHandle(), nullptr);
}
