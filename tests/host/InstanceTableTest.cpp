// The instances behind the host's handles and the table of the 16 most recently used ones, with the
// host layer linked in and the stand-in host's records in place of a real host's.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "HostClip.h"
#include "HostLayout.h"
#include "HostTestFrames.h"
#include "StandInHost.h"
#include "host/FilterInstance.h"
#include "host/PluginEntry.h"
#include "image/Image.h"
#include "imageio/ImageIO.h"

using zhost::StandInHost;
using zhost::VideoRecord;

namespace {

class InstanceTable : public ::testing::Test {
protected:
    // The table is cleared before and after every test, so entries left by one test never shift
    // the positions another test checks; each test assumes it starts from an all-null table.
    void SetUp() override { clearInstanceTable(); }
    void TearDown() override { clearInstanceTable(); }

    // An instance holding frame memory, as after a render.
    std::unique_ptr<FilterInstance> busyInstance() {
        auto instance = std::make_unique<FilterInstance>();
        // Both buffers that holdsFrames inspects are allocated here, so a later false result can
        // only come from a release by the table or by releaseFrameBuffers.
        instance->windowA[0]->allocate(16, 16, 0, false, true, false);
        instance->output->allocate(16, 16, 0, false, true, false);
        return instance;
    }
    static bool holdsFrames(const FilterInstance& instance) {
        // True only while both buffers are allocated; the tests read false as the instance's
        // frames having been released.
        return instance.windowA[0]->allocated && instance.output->allocated;
    }
    static std::vector<FilterInstance*> table() {
        // Copies all kInstanceTableSize slots, empty ones included; entries[0] is the most
        // recently touched instance, as the first test checks.
        FilterInstance* entries[kInstanceTableSize];
        instanceTableSnapshot(entries);
        return std::vector<FilterInstance*>(entries, entries + kInstanceTableSize);
    }
};

// Holds an instance's lock on another thread, as a render inside it would.
class LockHolder {
public:
    // Returns only after the other thread reports that it holds the lock, so any code run after
    // construction sees the instance busy.
    explicit LockHolder(FilterInstance& instance) : instance_(instance) {
        thread_ = std::thread([this] {
            instance_.lock.lock(0, 1);
            held_.store(true);
            while (!release_.load()) std::this_thread::yield();
            instance_.lock.unlock();
        });
        while (!held_.load()) std::this_thread::yield();
    }
    // Lets the thread unlock and waits for it, so the lock is free again when the holder's scope
    // ends; the instance must outlive the holder.
    ~LockHolder() {
        release_.store(true);
        thread_.join();
    }

private:
    FilterInstance& instance_;
    std::thread thread_;
    // held_ goes true once the lock is taken; release_ tells the thread to give the lock back.
    std::atomic<bool> held_{false}, release_{false};
};

} // namespace

TEST_F(InstanceTable, SeventeenthInstancePushesTheFirstOutAndItReleasesItsFrames) {
    std::vector<std::unique_ptr<FilterInstance>> instances;
    for (int i = 0; i < 17; ++i) instances.push_back(busyInstance());
    for (int i = 0; i < 16; ++i) touchInstance(instances[i].get());
    // Sixteen touches fill the table exactly, so nothing has been pushed out yet.
    EXPECT_TRUE(holdsFrames(*instances[0]));
    // Worked: the table holds instances 15 down to 0; touching 16 shifts each entry down one, and
    // instance 0 falls off the end. Having no other entry, it loses its frames, which leaves
    // entries[i] as instances[16 - i].
    touchInstance(instances[16].get());
    EXPECT_FALSE(holdsFrames(*instances[0]));
    for (int i = 1; i < 17; ++i) EXPECT_TRUE(holdsFrames(*instances[i])) << i;
    const auto entries = table();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(entries[i], instances[16 - i].get()) << i;
}

TEST_F(InstanceTable, AnInstanceStillInAnEntryOrBusyKeepsItsFrames) {
    auto a = busyInstance();
    auto b = busyInstance();
    auto c = busyInstance();
    // a in the first and the last entry: dropping out of the last one releases nothing.
    touchInstance(a.get());
    // One touch of a, fourteen of b, then a again and c make 17 touches, so the first a drops out
    // while a still sits in entry 1.
    for (int i = 0; i < 14; ++i) touchInstance(b.get());
    touchInstance(a.get());
    touchInstance(c.get());
    EXPECT_TRUE(holdsFrames(*a));
    // Pushed out for good while a render holds it: skipped, the frames stay.
    for (int i = 0; i < 14; ++i) touchInstance(b.get()); // a now in the last entry only
    {
        LockHolder render(*a);
        // The table now reads fourteen b, then c, then a in the last entry, so this touch pushes a
        // out while the other thread holds its lock.
        touchInstance(c.get());
    }
    EXPECT_TRUE(holdsFrames(*a));
    // The entry is gone even though the frames were kept.
    for (FilterInstance* entry : table()) EXPECT_NE(entry, a.get());
}

TEST_F(InstanceTable, ReleaseOtherInstancesSkipsTheCallerAndBusyOnes) {
    auto self = busyInstance();
    auto idle = busyInstance();
    auto busy = busyInstance();
    touchInstance(idle.get());
    touchInstance(busy.get());
    touchInstance(self.get());
    // From the newest, the table now reads idle, self, busy, idle.
    touchInstance(idle.get()); // idle in two entries
    {
        LockHolder render(*busy);
        // busy stays locked for the whole call, so it counts as busy here.
        releaseOtherInstances(self.get());
    }
    EXPECT_TRUE(holdsFrames(*self));
    EXPECT_FALSE(holdsFrames(*idle));
    EXPECT_TRUE(holdsFrames(*busy));
    const auto entries = table();
    // Every entry of idle goes, not only one of them; busy and self keep theirs.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), idle.get()), 0);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), busy.get()), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), self.get()), 1);
}

TEST_F(InstanceTable, CaptureFramesSurviveWhileSetupCaptures) {
    auto instance = busyInstance();
    instance->captureFrames[5]->allocate(16, 16, 0, false, true, false);
    // A nonzero captureMode keeps the capture frames through a release while the other frames
    // still go; at 0 they are released with the rest.
    instance->captureMode = 1;
    instance->releaseFrameBuffers();
    EXPECT_TRUE(instance->captureFrames[5]->allocated);
    EXPECT_FALSE(instance->output->allocated);
    instance->captureMode = 0;
    instance->releaseFrameBuffers();
    EXPECT_FALSE(instance->captureFrames[5]->allocated);
}

TEST_F(InstanceTable, DisposeClearsEveryEntryAndGivesTheHandleBack) {
    StandInHost host;
    host.suiteConfig.hostKind = 0x54455354; // neither a newer nor an older host
    zhost::PluginModule module;
    // The linked-in entry is attached directly, so the clips call it without loading the built
    // module.
    module.attach(reinterpret_cast<zhost::PluginModule::Entry>(&xFilter));
    IndexedFrames frames;
    zhost::HostClip a(host, module, frames, zhost::PixelFormat::Bgra8, {});
    zhost::HostClip b(host, module, frames, zhost::PixelFormat::Bgra8, {});
    ASSERT_EQ(a.createSettings(), 0);
    ASSERT_EQ(b.createSettings(), 0);
    // Dispose before any render: nothing to do.
    EXPECT_EQ(a.dispose(), 0);
    // The first dispose had no instance to give back, so no handle was disposed.
    EXPECT_EQ(host.counters.handlesDisposed.load(), 0);

    zhost::FrameBuffer out(48, 48, zhost::PixelFormat::Bgra8);
    ASSERT_EQ(a.render(0, out), 0);
    ASSERT_EQ(b.render(0, out), 0);
    // Rendering a, b, a leaves the table reading a, b, a from the newest, so a appears twice.
    ASSERT_EQ(a.render(1, out), 0);
    auto instance = [](zhost::HostClip& clip) {
        // The instance handle's block holds only a FilterInstance pointer, which the size check
        // below confirms.
        return *static_cast<FilterInstance**>(*clip.instanceHandle());
    };
    FilterInstance* instanceA = instance(a);
    auto entries = table();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), instanceA), 2);
    EXPECT_EQ(host.handleSize(a.instanceHandle()), sizeof(void*));

    const int64_t disposed = host.counters.handlesDisposed.load();
    EXPECT_EQ(a.dispose(), 0);
    EXPECT_EQ(a.instanceHandle(), nullptr);
    entries = table();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), instanceA), 0);
    // b stays at index 1, so a's entries are emptied in place rather than the later entries moving
    // up.
    EXPECT_EQ(entries[1], instance(b));
    // Exactly one handle is given back, and the clip's instance handle reads null afterwards.
    EXPECT_EQ(host.counters.handlesDisposed.load(), disposed + 1);
}

TEST_F(InstanceTable, RefusedInstanceHandleLeavesTheRecordAlone) {
    StandInHost host;
    auto a = host.newVideoRecord();
    host.refuseHandles(1);
    // With the handle refused, selector 0 still returns 0, but no instance handle is stored in the
    // record and no instance enters the table.
    EXPECT_EQ(xFilter(0, static_cast<HostVideoRecord**>(a->handle())), 0);
    EXPECT_EQ(a->instanceHandle(), nullptr);
    for (FilterInstance* entry : table()) EXPECT_EQ(entry, nullptr);
}
