// A new clip record filled from a default profile too large for the record's profile area.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/ClipSettings.h"
#include "profile/NoiseProfile.h"

TEST(ClipSettingsRecord, ProfileTooLargeForTheAreaGivesAnEmptyProfileNotATornOne) {
    NoiseProfile large;
    std::vector<uint8_t> metadata(70000, 0x5A);
    large.cameraMetadata.assign(metadata.data(), metadata.size());
    large.ready = 1;
    int64_t needed = 0;
    ASSERT_EQ(NoiseProfile::saveToMemory(large, nullptr, 0, &needed, true), 3);
    ASSERT_GT(needed, ClipSettings::kProfileBlobBytes);

    auto clip = std::make_unique<ClipSettings>();
    std::memset(static_cast<void*>(clip.get()), 0xCD, sizeof(ClipSettings));
    initClipSettings(*clip, DefaultFilterSettings, large);

    NoiseProfile empty;
    std::vector<uint8_t> expected(ClipSettings::kProfileBlobBytes, 0);
    int64_t size = 0;
    ASSERT_EQ(NoiseProfile::saveToMemory(empty, expected.data(), int64_t(expected.size()), &size, true), 0);
    EXPECT_EQ(std::memcmp(clip->profileBlob, expected.data(), expected.size()), 0);
    EXPECT_EQ(clip->profileChecksum, -1);
    EXPECT_EQ(clip->clipFrameOffset, ClipSettings::kOffsetUnset);
}
