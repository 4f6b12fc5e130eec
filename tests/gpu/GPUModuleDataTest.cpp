// Per-thread kernel records: found by thread, removed in order, parked under a token and adopted by
// another thread, never more than the registry holds.
#include <gtest/gtest.h>

#include <vector>

#include "Worker.h"
#include "gpu/kernels/GPUModuleData.h"

namespace {

struct Record {
    int id;
};

TEST(GPUModuleDataTest, RecordsFollowThreadsThroughParkingAndAdoption) {
    GPUModuleData<Record> registry;
    Record a{1}, b{2}, c{3};
    Worker first, second, third;
    first.run([&] { EXPECT_TRUE(registry.append(&a)); });
    second.run([&] { EXPECT_TRUE(registry.append(&b)); });
    third.run([&] { EXPECT_TRUE(registry.append(&c)); });
    EXPECT_EQ(registry.find(), nullptr);
    first.run([&] { EXPECT_EQ(registry.find(), &a); });

    // Two contexts parked under their tokens; adopting the second gives exactly its record.
    first.run([&] { registry.park(0xA); });
    second.run([&] { registry.park(0xB); });
    EXPECT_EQ(registry.find(), nullptr);
    registry.adopt(0xB);
    EXPECT_EQ(registry.find(), &b);
    registry.adopt(0x99); // no such token: nothing changes
    EXPECT_EQ(registry.find(), &b);
    first.run([&] { EXPECT_EQ(registry.find(), nullptr); });
    third.run([&] { registry.adopt(0xA); });
    third.run([&] { EXPECT_EQ(registry.find(), &a); }); // the thread's first entry in order wins

    // Removing the entry at index 0 keeps the others in order.
    third.run([&] { EXPECT_EQ(registry.removeCallingThread(), &a); });
    third.run([&] { EXPECT_EQ(registry.find(), &c); });
    EXPECT_EQ(registry.entryCount(), 2);
    EXPECT_EQ(registry.removeCallingThread(), &b);
    third.run([&] { EXPECT_EQ(registry.removeCallingThread(), &c); });
    EXPECT_EQ(registry.entryCount(), 0);
    EXPECT_EQ(registry.removeCallingThread(), nullptr);
}

TEST(GPUModuleDataTest, AFullRegistryRefusesAnotherRecord) {
    GPUModuleData<Record> registry;
    std::vector<Record> records(GPUModuleData<Record>::kMaxEntries + 1, Record{0});
    for (int i = 0; i < GPUModuleData<Record>::kMaxEntries; ++i) {
        EXPECT_TRUE(registry.append(&records[i]));
        registry.park(static_cast<uint64_t>(i + 1));
    }
    EXPECT_FALSE(registry.append(&records.back()));
    EXPECT_EQ(registry.entryCount(), GPUModuleData<Record>::kMaxEntries);
    registry.adopt(GPUModuleData<Record>::kMaxEntries);
    EXPECT_EQ(registry.find(), &records[GPUModuleData<Record>::kMaxEntries - 1]);
}

} // namespace
