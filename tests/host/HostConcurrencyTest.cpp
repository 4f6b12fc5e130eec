// The host layer under concurrent calls: the first call of the process and dispose against calls
// inside the instance or queued for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "HostClip.h"
#include "HostLayout.h"
#include "HostTestFrames.h"
#include "StandInHost.h"
#include "host/FilterInstance.h"
#include "host/GlobalInit.h"
#include "host/PluginEntry.h"
#include "profile/FilterSettings.h"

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

namespace {

// A video record of its own and the instance its first render made: the module's entry called directly,
// without frames.
class BareRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(xFilter(0, video), 0);
        instance = instanceOf(**video);
        ASSERT_NE(instance, nullptr);
    }

    StandInHost host;
    std::unique_ptr<zhost::VideoRecord> record = host.newVideoRecord();
    HostVideoRecord** video = static_cast<HostVideoRecord**>(record->handle());
    FilterInstance* instance = nullptr;
};

} // namespace

TEST_F(BareRecord, DisposeWaitsForTheCallInsideTheInstance) {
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

namespace {

// Temporal filter on, radius 1: every jump fetches four frames.
void radiusOne(zhost::HostClip& clip) {
    FilterSettings preset = BuiltInFilterSettings;
    preset.enableTemporalFilter = 1;
    preset.radius = 1;
    std::memcpy(clip.clipSettings() + 40, &preset, sizeof preset);
}

// IndexedFrames that can hold a frame inside the frame callback until the test opens the gate: a render
// fetching that frame stays inside its instance, holding the instance's lock.
class GatedFrames : public IndexedFrames {
public:
    void hold(int32_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        gate_ = index;
    }
    bool render(int32_t index, int32_t field, zhost::FrameBuffer& into) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (index == gate_) {
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        }
        lock.unlock();
        return IndexedFrames::render(index, field, into);
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(2), [this] { return entered_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    int32_t gate_ = -1;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false, open_ = false;
};

// Polls a state the module offers no event for; returns as soon as it holds.
bool eventually(const std::function<bool()>& holds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// A clip at radius 1 on the module linked into this process, and the instance its first frame made.
class QueuedCalls : public ::testing::Test {
protected:
    void SetUp() override {
        host.suiteConfig.hostKind = 0x54455354; // neither a newer nor an older host
        module.attach(reinterpret_cast<zhost::PluginModule::Entry>(&xFilter));
        ASSERT_EQ(clip.createSettings(), 0);
        radiusOne(clip);
        zhost::FrameBuffer first(48, 48, zhost::PixelFormat::Bgra8);
        ASSERT_EQ(clip.render(0, first), 0);
        instance = *static_cast<FilterInstance**>(*clip.instanceHandle());
    }

    StandInHost host;
    zhost::PluginModule module;
    GatedFrames frames;
    zhost::HostClip clip{host, module, frames, zhost::PixelFormat::Bgra8, {}};
    FilterInstance* instance = nullptr;
};

} // namespace

TEST_F(QueuedCalls, WaitingRenderCallsAreServedByTimelinePosition) {
    // Held as a running render would; four calls queue up in an arbitrary order.
    instance->lock.lock(0, 1);
    clip.clearCallbackTimes();
    const int32_t order[4] = {30, 10, 25, 15};
    std::vector<std::thread> renders;
    std::vector<std::unique_ptr<zhost::FrameBuffer>> outs;
    for (int32_t index : order) {
        outs.push_back(std::make_unique<zhost::FrameBuffer>(48, 48, zhost::PixelFormat::Bgra8));
        zhost::FrameBuffer* out = outs.back().get();
        renders.emplace_back([this, index, out] { clip.render(index, *out); });
    }
    while (instance->lock.waitingCount() < 4) std::this_thread::yield();
    instance->lock.unlock();
    for (std::thread& t : renders) t.join();

    // Every call jumps, so it fetches frames index - 1 .. index + 2 while it holds the lock: the calls'
    // fetches come in groups of four, in the order the calls were served.
    const std::vector<int32_t> fetched = clip.callbackTimes();
    ASSERT_EQ(fetched.size(), 16u);
    std::vector<int32_t> served;
    for (std::size_t i = 0; i < fetched.size(); i += 4) served.push_back(fetched[i] / 1000 + 1);
    EXPECT_EQ(served, (std::vector<int32_t>{10, 15, 25, 30}));
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(outs[k]->pixels()[0], uint8_t(order[k] * 5));
}

TEST(HostConcurrency, InstancesRenderSideBySide) {
    StandInHost host;
    host.suiteConfig.hostKind = 0x54455354;
    zhost::PluginModule module;
    module.attach(reinterpret_cast<zhost::PluginModule::Entry>(&xFilter));
    IndexedFrames frames;
    std::vector<std::unique_ptr<zhost::HostClip>> clips;
    for (int i = 0; i < 3; ++i) {
        clips.push_back(std::make_unique<zhost::HostClip>(host, module, frames, zhost::PixelFormat::Bgra8,
                                                          zhost::ClipTiming{}));
        ASSERT_EQ(clips.back()->createSettings(), 0);
        radiusOne(*clips.back());
    }
    std::vector<std::thread> renders;
    std::atomic<int> wrong{0};
    for (auto& clip : clips)
        renders.emplace_back([&clip, &wrong] {
            zhost::FrameBuffer out(48, 48, zhost::PixelFormat::Bgra8);
            for (int32_t i = 0; i < 12; ++i)
                if (clip->render(i, out) != 0 || out.pixels()[0] != uint8_t(i * 5)) ++wrong;
        });
    for (std::thread& t : renders) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(QueuedCalls, DisposeLeavesTheInstanceToTheRendersQueuedForIt) {
    const int64_t live = liveInstanceCount();
    frames.hold(20);
    clip.clearCallbackTimes();
    std::vector<std::thread> threads;
    struct Call {
        int32_t index;
        std::unique_ptr<zhost::FrameBuffer> out;
        std::atomic<int32_t> result{-1};
    };
    Call calls[4];
    auto render = [&](Call& call, int32_t index) {
        call.index = index;
        call.out = std::make_unique<zhost::FrameBuffer>(48, 48, zhost::PixelFormat::Bgra8);
        threads.emplace_back([this, &call] { call.result.store(clip.render(call.index, *call.out)); });
    };
    std::atomic<int32_t> disposed{-1};
    bool ready = false;
    {
        // Frame 19 fetches frame 20 while it holds the lock, and stays there; three renders queue up
        // behind it, then dispose.
        render(calls[0], 19);
        if (frames.waitEntered()) {
            render(calls[1], 5);
            render(calls[2], 3);
            render(calls[3], 4);
            if (eventually([&] { return instance->lock.waitingCount() == 3; })) {
                threads.emplace_back([&] { disposed.store(clip.dispose()); });
                ready = eventually([&] { return instance->lock.waitingCount() == 4; });
            }
        }
        frames.open();
        for (std::thread& t : threads) t.join();
    }
    ASSERT_TRUE(ready) << "the calls did not queue up";

    EXPECT_EQ(disposed.load(), 0);
    EXPECT_EQ(clip.instanceHandle(), nullptr);
    // The call inside finished its frame (no profile: the current frame, unfiltered); the queued ones
    // passed their source frames through without asking for any.
    for (const Call& call : calls) {
        EXPECT_EQ(call.result.load(), 0) << call.index;
        EXPECT_EQ(call.out->pixels()[0], uint8_t(call.index * 5)) << call.index;
    }
    EXPECT_EQ(clip.callbackTimes(), (std::vector<int32_t>{18000, 19000, 20000, 21000}));
    // The last one out deleted it, and no table entry points to it.
    EXPECT_EQ(liveInstanceCount(), live - 1);
    FilterInstance* table[kInstanceTableSize];
    instanceTableSnapshot(table);
    for (FilterInstance* entry : table) EXPECT_NE(entry, instance);
}

TEST_F(QueuedCalls, ARenderWhileTheHandleIsGivenBackPassesItsFrameThrough) {
    // The host renders the clip on another thread while dispose gives the handle back: the handle still
    // names the instance, which must still be there, marked.
    const int64_t live = liveInstanceCount();
    void** const handle = clip.instanceHandle();
    zhost::FrameBuffer out(48, 48, zhost::PixelFormat::Bgra8);
    std::atomic<int32_t> rendered{-1};
    host.beforeModuleDisposesHandle = [&](void** given) {
        if (given != handle) return;
        std::thread render([&] { rendered.store(clip.render(7, out)); });
        render.join();
    };
    clip.clearCallbackTimes();
    EXPECT_EQ(clip.dispose(), 0);
    host.beforeModuleDisposesHandle = nullptr;

    EXPECT_EQ(rendered.load(), 0);
    EXPECT_EQ(out.pixels()[0], uint8_t(7 * 5)); // its source frame
    EXPECT_TRUE(clip.callbackTimes().empty());
    EXPECT_EQ(liveInstanceCount(), live - 1);
    EXPECT_EQ(clip.instanceHandle(), nullptr);
}

TEST_F(QueuedCalls, ACallStartedAfterDisposeMarkedTheInstancePassesItsFrameThrough) {
    // Frame 19 stays inside the instance while it fetches frame 20; dispose marks the instance and waits
    // for it; then a render starts. It must neither wait for the instance nor make another for the clip.
    const int64_t live = liveInstanceCount();
    frames.hold(20);
    clip.clearCallbackTimes();
    zhost::FrameBuffer insideOut(48, 48, zhost::PixelFormat::Bgra8), lateOut(48, 48, zhost::PixelFormat::Bgra8);
    std::vector<std::thread> threads;
    std::atomic<int32_t> disposed{-1}, late{-1};
    bool marked = false, lateLeft = false;
    threads.emplace_back([&] { clip.render(19, insideOut); });
    if (frames.waitEntered()) {
        threads.emplace_back([&] { disposed.store(clip.dispose()); });
        marked = eventually([&] { return instance->lock.waitingCount() == 1; });
        if (marked) {
            threads.emplace_back([&] { late.store(clip.render(5, lateOut)); });
            lateLeft = eventually([&] { return late.load() != -1; });
        }
    }
    frames.open();
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(marked) << "dispose did not come";

    EXPECT_TRUE(lateLeft) << "the late call waited for the instance";
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(lateOut.pixels()[0], uint8_t(5 * 5));
    EXPECT_EQ(disposed.load(), 0);
    // Only the call inside fetched frames.
    EXPECT_EQ(clip.callbackTimes(), (std::vector<int32_t>{18000, 19000, 20000, 21000}));
    EXPECT_EQ(liveInstanceCount(), live - 1);
    EXPECT_EQ(clip.instanceHandle(), nullptr);
}

TEST_F(QueuedCalls, ACallInsideThatPutsTheInstanceBackInTheTableLeavesNoEntryBehind) {
    // A render inside the instance, held before it moves the instance to the front of the table, while
    // dispose clears the instance's entries and waits: the entry the render then makes must go with the
    // instance, whoever of the two leaves last.
    const int64_t live = liveInstanceCount();
    auto record = host.newVideoRecord();
    record->set<void**>(zhost::layout::kSettingsHandle, clip.settingsHandle());
    record->set<void**>(zhost::layout::kInstanceHandle, clip.instanceHandle());
    std::atomic<int32_t> disposed{-1};
    std::thread disposer;
    {
        InstanceUse use(**static_cast<HostVideoRecord**>(record->handle()));
        ASSERT_EQ(use.instance(), instance);
        InstanceLock inside(*instance, 0);
        disposer = std::thread([&] { disposed.store(clip.dispose()); });
        const bool waiting = eventually([&] { return instance->lock.waitingCount() == 1; });
        touchInstance(instance);
        EXPECT_TRUE(waiting) << "dispose did not come";
    }
    disposer.join();

    EXPECT_EQ(disposed.load(), 0);
    EXPECT_EQ(liveInstanceCount(), live - 1);
    FilterInstance* table[kInstanceTableSize];
    instanceTableSnapshot(table);
    for (FilterInstance* entry : table) EXPECT_NE(entry, instance);
}

namespace {

// Two disposes at once, of `video` and of `other` (the same record, or another one naming the same
// handle), while a call is inside the instance: one waits for the call, the other finds the first one's
// mark; the host gets the handle back once, and both records let go of it.
void disposeTwiceWhileACallIsInside(StandInHost& host, FilterInstance* instance, zhost::VideoRecord& record,
                                    zhost::VideoRecord& otherRecord) {
    auto* video = static_cast<HostVideoRecord**>(record.handle());
    auto* other = static_cast<HostVideoRecord**>(otherRecord.handle());
    void** const handle = record.instanceHandle();
    const int64_t live = liveInstanceCount();
    std::atomic<int> givenBack{0};
    host.beforeModuleDisposesHandle = [&](void** given) {
        if (given == handle) givenBack.fetch_add(1);
    };

    // Held as a call inside would.
    instance->lock.lock(0, 1);
    std::atomic<int32_t> results[2] = {-1, -1};
    std::atomic<int> left{0};
    std::thread first([&] {
        results[0].store(xFilter(3, video));
        left.fetch_add(1);
    });
    std::thread second([&] {
        results[1].store(xFilter(3, other));
        left.fetch_add(1);
    });
    const bool oneWaits = eventually([&] { return instance->lock.waitingCount() == 1 && left.load() == 1; });
    instance->lock.unlock();
    first.join();
    second.join();
    host.beforeModuleDisposesHandle = nullptr;
    EXPECT_TRUE(oneWaits);

    EXPECT_EQ(results[0].load(), 0);
    EXPECT_EQ(results[1].load(), 0);
    EXPECT_EQ(record.instanceHandle(), nullptr);
    EXPECT_EQ(otherRecord.instanceHandle(), nullptr);
    EXPECT_EQ(givenBack.load(), 1);
    EXPECT_EQ(liveInstanceCount(), live - 1);
}

} // namespace

TEST_F(BareRecord, TwoDisposesOfOneRecordGiveTheHandleBackOnce) {
    disposeTwiceWhileACallIsInside(host, instance, *record, *record);
}

TEST_F(BareRecord, TwoDisposesOfOneHandleGiveItBackOnce) {
    auto other = host.newVideoRecord();
    other->set<void**>(zhost::layout::kInstanceHandle, record->instanceHandle());
    disposeTwiceWhileACallIsInside(host, instance, *record, *other);
}
