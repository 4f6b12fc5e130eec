// A new clip record filled from a default profile too large for the record's profile area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "host/ClipSettings.h"
#include "image/Image.h"
#include "profile/NoiseProfile.h"

// A profile whose saved form is larger than the record's profile area even without a noise sample:
// the record must hold an empty profile's saved form, not the first kProfileBlobBytes of the large
// one.
TEST(ClipSettingsRecord, ProfileTooLargeEvenWithoutItsSampleGivesAnEmptyProfileNotATornOne) {
    NoiseProfile large;
    std::vector<uint8_t> metadata(70000, 0x5A);
    large.cameraMetadata.assign(metadata.data(), metadata.size());
    large.ready = 1;
    int64_t needed = 0;
    // With no buffer and zero room the call returns 3 and reports through `needed` the bytes the
    // full form takes; 70000 bytes of metadata alone push it past the area.
    ASSERT_EQ(NoiseProfile::saveToMemory(large, nullptr, 0, &needed, true), 3);
    ASSERT_GT(needed, ClipSettings::kProfileBlobBytes);

    auto clip = std::make_unique<ClipSettings>();
    // Every byte starts as 0xCD, so any byte of the area that initClipSettings leaves unwritten
    // fails the byte-for-byte comparison below.
    std::memset(static_cast<void*>(clip.get()), 0xCD, sizeof(ClipSettings));
    initClipSettings(*clip, DefaultFilterSettings, large);

    NoiseProfile empty;
    // The expected area is zero-filled with the empty profile saved at its start, so the bytes
    // past the empty profile's size must be zero in the record too.
    std::vector<uint8_t> expected(ClipSettings::kProfileBlobBytes, 0);
    int64_t size = 0;
    ASSERT_EQ(NoiseProfile::saveToMemory(empty, expected.data(), int64_t(expected.size()), &size, true), 0);
    EXPECT_EQ(std::memcmp(clip->profileBlob, expected.data(), expected.size()), 0);
    EXPECT_EQ(clip->profileChecksum, -1);
    EXPECT_EQ(clip->clipFrameOffset, ClipSettings::kOffsetUnset);
}

// A profile that fits only without its noise sample keeps everything else: the sample is dropped,
// not the profile.
TEST(ClipSettingsRecord, ProfileWhoseSampleDoesNotFitIsStoredWithoutIt) {
    // A noisy sample codes to more than the area holds.
    Image sample;
    sample.allocate(512, 512, kDepth8u, false, false, false);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(128.0f, 40.0f);
    for (int c = 0; c < 3; ++c) {
        auto* p = static_cast<uint8_t*>(sample.planes[c]);
        for (int i = 0; i < 512 * 512; ++i) p[i] = uint8_t(std::clamp(noise(rng), 0.0f, 255.0f));
    }
    NoiseProfile profile;
    NoiseProfile::storeNoiseSample(profile, sample);
    ASSERT_EQ(profile.hasNoiseSample, 1);
    profile.ready = 1;
    profile.areaWidth = 64;
    int64_t withSample = 0;
    NoiseProfile::saveToMemory(profile, nullptr, 0, &withSample, true);
    ASSERT_GT(withSample, ClipSettings::kProfileBlobBytes);

    auto clip = std::make_unique<ClipSettings>();
    initClipSettings(*clip, DefaultFilterSettings, profile);
    NoiseProfile loaded;
    bool rebuild = false;
    // Loading reads the whole area, so the stored form must parse within kProfileBlobBytes.
    ASSERT_EQ(
        NoiseProfile::loadFromMemory(loaded, clip->profileBlob, ClipSettings::kProfileBlobBytes, &rebuild),
        0);
    EXPECT_EQ(loaded.ready, 1);
    EXPECT_EQ(loaded.areaWidth, 64);
    EXPECT_EQ(loaded.hasNoiseSample, 0);
}
