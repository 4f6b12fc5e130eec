/*
 * Exercises the noise-profile writer and reader through their memory and file entry points.
 * Profiles are filled by readyProfile, written with blob, read back with load, and compared field
 * by field or as raw snapshots. The refusal tests hand-build files with Crafted at chosen version
 * codes and with damaged fields. They check both the numeric result and that a refused load leaves
 * the target byte for byte as it was, through snapshot or unchanged. The results seen here are 0
 * for success, 1 for a file that cannot be opened or created, 2 for damaged input, 3 for not a
 * profile or a save buffer that is too small, 4 for versions too old to read, 5 for a newer
 * version, and 6 for an old file that carries no sample.
 */
#include "profile/NoiseProfile.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/MemFile.h"
#include "image/Image.h"
#include "plat/Clock.h"
#include "profile/NoiseSampleCoder.h"
#include "profile/PresetFile.h"
#include "profile/VersionSignature.h"

#include "CraftedProfile.h"

namespace fs = std::filesystem;

namespace {

using ProfilePtr = std::unique_ptr<NoiseProfile>;

// Size that saveToMemory reports for a default-constructed profile with the sample included; the
// size tests and the area test measure against it.
constexpr int64_t kEmptyBlobBytes = 49711;
// Capacity of the host's clip record. Saving with includeSample false into this buffer succeeds
// only while the reported size stays at or below it.
constexpr int64_t kClipSettingsBlobBytes = 60000;

ProfilePtr newProfile() {
    return std::make_unique<NoiseProfile>();
}

// Zero-fills the whole field, then copies at most capacity - 1 bytes, so the text is always
// terminated and no bytes of earlier text remain for the raw memcmp comparisons to catch. With
// capacity 50 and a 60-byte text, 49 bytes are kept.
void setText(char* field, size_t capacity, const std::string& text) {
    std::memset(field, 0, capacity);
    std::memcpy(field, text.data(), std::min(text.size(), capacity - 1));
}

// A built, ready profile with every stored part set to something recognisable.
ProfilePtr readyProfile(bool withSample = true, bool withMetadata = true) {
    // Values are chosen so that every index and every record differs, and a swapped or dropped
    // field shows up in a comparison.
    ProfilePtr p = newProfile();
    for (int k = 0; k < 6; ++k) {
        float* f = p->statistics[k].floats();
        // Each measured float is 0.25 x index + record number. For example, record 2, float 4
        // holds 3.0.
        for (int i = 0; i < NoiseStatistics::kMeasuredFloats; ++i) f[i] = 0.25f * static_cast<float>(i) + k;
        // Two single fields outside the measured-float run are also set, so they take part in the
        // comparisons.
        p->statistics[k].patternOffsets[1][2][3] = static_cast<int8_t>(k - 3);
        p->statistics[k].matchContrastHigh[1][4] = 9.5f + k;
    }
    for (int k = 0; k < 3; ++k) {
        // Channel tables have 51 entries, and each reserved word repeats byte k + 1, for example
        // 0x02020202 for k = 1.
        for (int i = 0; i < 51; ++i) p->channelTables[k][i] = 0.5f * static_cast<float>(i) - k;
        p->reservedWords[k] = 0x01010101u * static_cast<uint32_t>(k + 1);
        // Nine points per curve. userSet is 1 on odd points, clipped on points 0, 3 and 6, and
        // outOfRange only on point 8; count is 3i + k.
        for (int i = 0; i < 9; ++i) {
            EqualizerPoint& point = p->equalizer.curves[k][i];
            point.value = 1.0f + 0.125f * static_cast<float>(i + k);
            for (int l = 0; l < 5; ++l) point.levelFactors[l] = 0.5f + 0.1f * static_cast<float>(l + i);
            point.count = i * 3 + k;
            point.userSet = static_cast<uint8_t>(i % 2);
            point.clipped = static_cast<uint8_t>(i % 3 == 0);
            point.outOfRange = static_cast<uint8_t>(i == 8);
        }
    }
    p->colorModel = 2;
    p->sampleLevelCount = 4;
    p->clipping[0] = 1;
    p->clipping[2] = 1;
    p->ready = 1;
    setText(p->deviceName, sizeof p->deviceName, "Test camera");
    setText(p->description, sizeof p->description, "ISO 800\nf/2.8");
    p->sourceSignature = 0xDEADBEEF;
    p->scanType = 1;
    p->sourceWidth = 4000;
    p->sourceHeight = 3000;
    p->gammaKind = 1;
    // This area differs from the 24 x 16 sample on purpose, so tests can see a loaded sample
    // replace it.
    p->areaWidth = 200;
    p->areaHeight = 150;
    // Reserved bytes run from 1 to 52, none of them zero, so a reader that clears them is
    // detectable.
    for (int i = 0; i < 52; ++i) p->reserved[i] = static_cast<uint8_t>(i + 1);
    if (withMetadata) {
        // 300 bytes of metadata with byte i = 7i mod 256.
        Bytes exif(300);
        for (size_t i = 0; i < exif.size(); ++i) exif[i] = static_cast<uint8_t>(i * 7);
        p->cameraMetadata.assign(exif.data(), exif.size());
    }
    if (withSample) {
        Image image;
        // A 24 x 16 8-bit, three-plane image. Pixel i of plane k is i(k + 1) mod 256, so pixel 5
        // of plane 1 is 10, the value the old-version test decodes.
        image.allocate(24, 16, kDepth8u, false, false, false);
        for (int k = 0; k < 3; ++k) {
            for (int i = 0; i < 24 * 16; ++i)
                static_cast<uint8_t*>(image.planes[k])[i] = static_cast<uint8_t>(i * (k + 1));
        }
        NoiseProfile::storeNoiseSample(*p, image);
    }
    // The checksum is refreshed last, so it covers every field set above.
    p->refreshChecksum();
    return p;
}

Bytes blob(const NoiseProfile& p, bool includeSample = true) {
    // Two calls: the first passes a null buffer only to learn the size (it returns 3, as BlobSizes
    // shows), and the second writes into a buffer of exactly that size and must return 0.
    int64_t size = 0;
    NoiseProfile::saveToMemory(p, nullptr, 0, &size, includeSample);
    Bytes out(static_cast<size_t>(size));
    EXPECT_EQ(NoiseProfile::saveToMemory(p, out.data(), size, &size, includeSample), 0);
    return out;
}

// One load's outcome, keeping the result code and the rebuild flag apart so tests can check each.
struct Loaded {
    int result;
    bool needsRebuild;
};

Loaded load(NoiseProfile& target, const Bytes& data, size_t length = SIZE_MAX) {
    // The flag starts true, so a false on return shows the loader itself wrote it.
    bool rebuild = true;
    // The length is clamped to the data, so the default means the whole blob and a smaller value
    // simulates a cut-short input.
    const int r = NoiseProfile::loadFromMemory(target, data.data(),
                                               static_cast<int64_t>(std::min(length, data.size())), &rebuild);
    return {r, rebuild};
}

// Every byte of the record plus the blocks it owns: "exactly as it was".
Bytes snapshot(const NoiseProfile& p) {
    // Starts with the record's raw bytes, padding and pointer values included, so a refused load
    // that only reallocated a block still counts as a change.
    Bytes s(reinterpret_cast<const uint8_t*>(&p), reinterpret_cast<const uint8_t*>(&p) + sizeof p);
    // Then each owned block's contents in a fixed order: the three sample planes and then the
    // metadata. A null block adds nothing.
    for (int k = 0; k < 3; ++k) {
        if (p.samplePlanes[k])
            s.insert(s.end(), p.samplePlanes[k], p.samplePlanes[k] + p.samplePlaneSizes[k]);
    }
    if (p.cameraMetadata.data)
        s.insert(s.end(), p.cameraMetadata.data, p.cameraMetadata.data + p.cameraMetadata.size);
    return s;
}

// snapshot() without building a copy, for loops over many loads.
bool unchanged(const NoiseProfile& p, const Bytes& before) {
    // Walks the record and blocks in the same order as snapshot, comparing in place instead of
    // building a second copy.
    size_t at = sizeof p;
    // The record is compared first. It holds the pointers and sizes, so after it matches, the
    // block lengths used below are the ones snapshot used.
    if (before.size() < at || std::memcmp(before.data(), &p, at) != 0) return false;
    auto same = [&](const uint8_t* data, size_t n) {
        if (!data) return true;
        // The remaining-length check comes before the memcmp, so a longer block cannot read past
        // the end of before.
        if (before.size() - at < n || std::memcmp(before.data() + at, data, n) != 0) return false;
        at += n;
        return true;
    };
    for (int k = 0; k < 3; ++k) {
        if (!same(p.samplePlanes[k], static_cast<size_t>(p.samplePlaneSizes[k]))) return false;
    }
    // The position must land exactly on the end, so a snapshot with extra trailing bytes does not
    // pass as unchanged.
    return same(p.cameraMetadata.data, p.cameraMetadata.size) && at == before.size();
}

// Compares only what the file stores. The area and contentChecksum are left out because a loaded
// sample replaces the area and the checksum follows from it.
void expectSameStoredContents(const NoiseProfile& a, const NoiseProfile& b) {
    EXPECT_EQ(std::memcmp(a.statistics, b.statistics, sizeof a.statistics), 0);
    EXPECT_EQ(std::memcmp(a.channelTables, b.channelTables, sizeof a.channelTables), 0);
    EXPECT_EQ(std::memcmp(a.reservedWords, b.reservedWords, sizeof a.reservedWords), 0);
    EXPECT_EQ(std::memcmp(a.equalizer.curves, b.equalizer.curves, sizeof a.equalizer.curves), 0);
    EXPECT_EQ(std::memcmp(a.clipping, b.clipping, sizeof a.clipping), 0);
    EXPECT_EQ(a.colorModel, b.colorModel);
    EXPECT_EQ(a.sampleLevelCount, b.sampleLevelCount);
    EXPECT_EQ(a.ready, b.ready);
    EXPECT_STREQ(a.deviceName, b.deviceName);
    EXPECT_STREQ(a.description, b.description);
    EXPECT_EQ(a.sourceSignature, b.sourceSignature);
    EXPECT_EQ(a.scanType, b.scanType);
    EXPECT_EQ(a.sourceWidth, b.sourceWidth);
    EXPECT_EQ(a.sourceHeight, b.sourceHeight);
    EXPECT_EQ(a.gammaKind, b.gammaKind);
    EXPECT_EQ(std::memcmp(a.reserved, b.reserved, sizeof a.reserved), 0);
    // Asserted rather than expected, because the plane comparisons below read both sides' planes
    // and so rely on both having a sample.
    ASSERT_EQ(a.hasNoiseSample, b.hasNoiseSample);
    if (a.hasNoiseSample) {
        EXPECT_EQ(a.sampleWidth, b.sampleWidth);
        EXPECT_EQ(a.sampleHeight, b.sampleHeight);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(a.samplePlaneSizes[k], b.samplePlaneSizes[k]);
            EXPECT_EQ(
                std::memcmp(a.samplePlanes[k], b.samplePlanes[k], static_cast<size_t>(a.samplePlaneSizes[k])),
                0);
        }
    }
    // The metadata bytes are compared only when there are any, so two empty blocks with null data
    // are never passed to memcmp.
    ASSERT_EQ(a.cameraMetadata.size, b.cameraMetadata.size);
    if (a.cameraMetadata.size) {
        EXPECT_EQ(std::memcmp(a.cameraMetadata.data, b.cameraMetadata.data, a.cameraMetadata.size), 0);
    }
}

// ---- Round trips ----

TEST(ProfileFile, WriteReadRoundTripOfAReadyProfile) {
    const ProfilePtr source = readyProfile();
    ASSERT_EQ(source->hasNoiseSample, 1);
    const Bytes bytes = blob(*source);
    EXPECT_EQ(blob(*source), bytes); // the fixed key: two saves give identical bytes

    // The target starts filled with values of its own, so the load must overwrite every stored
    // field rather than find them already equal.
    ProfilePtr target = readyProfile(false, false);
    const Loaded r = load(*target, bytes);
    EXPECT_EQ(r.result, 0);
    // A current-layout file needs no rebuild.
    EXPECT_FALSE(r.needsRebuild);
    expectSameStoredContents(*source, *target);
    // The profiling area becomes the sample's size.
    EXPECT_EQ(target->areaWidth, 24);
    EXPECT_EQ(target->areaHeight, 16);
    // The source's area is set to the sample size and its checksum refreshed, so the checksum
    // comparison covers every other field.
    source->areaWidth = 24;
    source->areaHeight = 16;
    source->refreshChecksum();
    EXPECT_EQ(target->contentChecksum, source->contentChecksum);

    // Without the sample: the same profile minus the sample; the area stays as stored.
    ProfilePtr noSample = newProfile();
    // Saved without its sample, so the reader meets a current file that has metadata but no
    // planes.
    EXPECT_EQ(load(*noSample, blob(*source, false)).result, 0);
    EXPECT_EQ(noSample->hasNoiseSample, 0);
    EXPECT_EQ(noSample->cameraMetadata.size, 300u);
    // 24, because the source's area was set to the sample size above.
    EXPECT_EQ(noSample->areaWidth, 24);

    // Over a profile that had a sample, no size of the old sample stays behind to decode from.
    ProfilePtr hadSample = readyProfile();
    EXPECT_EQ(load(*hadSample, blob(*source, false)).result, 0);
    EXPECT_EQ(hadSample->hasNoiseSample, 0);
    EXPECT_EQ(hadSample->sampleWidth, 0);
    EXPECT_EQ(hadSample->sampleHeight, 0);
    Image decoded;
    // The sample sizes are cleared along with the flag, so decoding yields no image instead of
    // reading stale planes.
    NoiseProfile::decodeNoiseSample(*hadSample, decoded);
    EXPECT_FALSE(decoded.allocated);
}

TEST(ProfileFile, FilesUseARandomKeyByteThatIsNeverZero) {
    // mkdtemp replaces the X's in place and creates a fresh private folder, so runs do not
    // collide.
    char pattern[] = "/tmp/profilefile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const ProfilePtr source = readyProfile();
    const Bytes fixed = blob(*source);

    // Static, so the capture-free callbacks below can read it without capturing.
    static int64_t counter;
    // A fake counter source: the first callback reports the test's counter and the second always
    // reports 1,000,000, so saveToFile's key depends only on counter.
    static const plat::CounterSource fake{[](int64_t& v) {
                                              v = counter;
                                              return true;
                                          },
                                          [](int64_t& v) {
                                              v = 1000000;
                                              return true;
                                          }};
    plat::setCounterSource(&fake);
    const struct {
        int64_t counter;
        uint8_t expectedKey;
    } cases[] = {{0x1234, 0x34}, {0x7700, fixed[7]}};
    for (const auto& c : cases) {
        counter = c.counter;
        const fs::path path = folder / "a.dnp";
        ASSERT_EQ(NoiseProfile::saveToFile(*source, path, true), 0);
        std::ifstream in(path, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), {});
        // Scrambling changes bytes but not the length.
        ASSERT_EQ(file.size(), fixed.size());
        EXPECT_EQ(file[7], c.expectedKey);
        // Only the key byte and the scrambled bytes differ from the blob.
        EXPECT_TRUE(std::equal(file.begin(), file.begin() + 7, fixed.begin()));
        // The file equals the blob exactly when its key byte equals the blob's.
        EXPECT_EQ((file[7] == fixed[7]), (file == fixed));

        ProfilePtr target = newProfile();
        bool rebuild = true;
        EXPECT_EQ(NoiseProfile::loadFromFile(*target, path, &rebuild), 0);
        EXPECT_FALSE(rebuild);
        expectSameStoredContents(*source, *target);
    }
    // The real counter source is restored, so later tests do not see the fake.
    plat::setCounterSource(nullptr);

    bool rebuild = false;
    ProfilePtr target = newProfile();
    // A missing file and a folder that does not exist both give result 1.
    EXPECT_EQ(NoiseProfile::loadFromFile(*target, folder / "missing.dnp", &rebuild), 1);
    EXPECT_EQ(NoiseProfile::saveToFile(*source, folder / "no" / "such" / "folder.dnp", true), 1);
    // Removes the folder and its file whatever the cases left behind.
    fs::remove_all(folder);
}

TEST(ProfileFile, BlobSizes) {
    const ProfilePtr p = newProfile();
    int64_t size = 0;
    // A null buffer makes the call return 3 while still reporting the full size.
    EXPECT_EQ(NoiseProfile::saveToMemory(*p, nullptr, 0, &size, true), 3);
    EXPECT_EQ(size, kEmptyBlobBytes);

    setText(p->deviceName, sizeof p->deviceName, "abc");
    setText(p->description, sizeof p->description, std::string(500, 'd'));
    NoiseProfile::saveToMemory(*p, nullptr, 0, &size, true);
    // Each text adds its own length: 3 bytes of name plus 500 of description give 503.
    EXPECT_EQ(size, kEmptyBlobBytes + 503);

    // The host's clip record holds 60,000 bytes: with empty texts up to 10,285 bytes of metadata fit.
    setText(p->deviceName, sizeof p->deviceName, "");
    setText(p->description, sizeof p->description, "");
    Bytes clipRecord(kClipSettingsBlobBytes);
    // 49,711 + 4 + 10,285 = 60,000, which fits, while one more metadata byte needs 60,001 and
    // fails with 3.
    for (const auto& [metadataBytes, expected] : {std::pair<uint64_t, int>{10285, 0}, {10286, 3}}) {
        const Bytes exif(metadataBytes, 0xE5);
        p->cameraMetadata.assign(exif.data(), exif.size());
        EXPECT_EQ(NoiseProfile::saveToMemory(*p, clipRecord.data(), kClipSettingsBlobBytes, &size, false),
                  expected);
        // The size is reported on failure too. Without the sample, the blob is the empty blob plus
        // 4 bytes plus the metadata.
        EXPECT_EQ(size, kEmptyBlobBytes + 4 + static_cast<int64_t>(metadataBytes));
    }
}

TEST(ProfileFile, AreaSidesOfTheSavedEmptyBlob) {
    // Ready, nothing measured: quality = 0.5 x size factor / 5, the level count 3 standing in for the
    // factor when a side is 0.
    ProfilePtr source = newProfile();
    // Ready with level count 3 and no measurements, so quality depends only on the two area sides
    // read back.
    source->ready = 1;
    source->sampleLevelCount = 3;
    const Bytes saved = blob(*source);
    // The empty blob, so the fixed width offset computed from the end points at the right bytes.
    ASSERT_EQ(static_cast<int64_t>(saved.size()), kEmptyBlobBytes);
    // The area sides are the last two source words, before the 52 reserved bytes.
    const size_t widthAt = saved.size() - 52 - 8;

    // Any negative side is refused with 2. A zero side uses the level count: 0.5 x 3 / 5 = 0.3,
    // whatever the other side. 16 x 16 gives 0.1 and 256 x 256 gives 0.5, and the largest sides do
    // not push quality past 0.5.
    const struct {
        int32_t width;
        int32_t height;
        int result;
        float quality;
    } cases[] = {
        {INT32_MIN, 16, 2, 0.0f},
        {16, INT32_MIN, 2, 0.0f},
        {-1000, 1000, 2, 0.0f},
        {-1000, -1000, 2, 0.0f},
        {256, -1, 2, 0.0f},
        {0, 0, 0, 0.3f},
        {0, 256, 0, 0.3f},
        {1, 1, 0, 0.0f},
        {2, 2, 0, 0.0f},
        {9, 300, 0, 0.05f},
        {16, 16, 0, 0.1f},
        {256, 256, 0, 0.5f},
        {INT32_MAX, INT32_MAX, 0, 0.5f},
    };
    // A filled target whose snapshot must survive every refused case unchanged.
    ProfilePtr target = readyProfile();
    const Bytes before = snapshot(*target);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        Bytes bytes = saved;
        // The sides are patched in host byte order, four bytes each, into a copy of the saved
        // blob.
        std::memcpy(bytes.data() + widthAt, &c.width, 4);
        std::memcpy(bytes.data() + widthAt + 4, &c.height, 4);
        if (c.result != 0) {
            EXPECT_EQ(load(*target, bytes).result, c.result);
            // A refused area leaves the target exactly as it was.
            EXPECT_EQ(snapshot(*target), before);
            continue;
        }
        // Accepted cases load into a fresh profile, so the target stays fit for the snapshot
        // comparison.
        ProfilePtr loaded = newProfile();
        ASSERT_EQ(load(*loaded, bytes).result, 0);
        EXPECT_EQ(loaded->areaWidth, c.width);
        EXPECT_EQ(loaded->areaHeight, c.height);
        const float q = loaded->quality();
        EXPECT_NEAR(q, c.quality, 1e-6f);
        // Whatever the sides, quality stays within 0 to 1.
        EXPECT_TRUE(q >= 0.0f && q <= 1.0f) << q;
    }
}

TEST(ProfileFile, NumbersTheReaderRefusesAreWrittenWithinItsBounds) {
    // The writer is given values the reader refuses and must bring them into range as it writes.
    ProfilePtr p = readyProfile(false, false);
    p->equalizer.curves[0][1].count = -3;
    p->equalizer.curves[2][7].count = INT32_MAX;
    p->equalizer.curves[0][2].value = std::numeric_limits<float>::infinity();
    p->equalizer.curves[1][3].levelFactors[2] = std::numeric_limits<float>::quiet_NaN();
    p->areaWidth = -5;
    ProfilePtr t = newProfile();
    ASSERT_EQ(load(*t, blob(*p)).result, 0);
    // A negative count is written as 0, INT32_MAX as kMaxCount, infinity as
    // kLargestStoredMagnitude, NaN as 0, and a negative area width as 0.
    EXPECT_EQ(t->equalizer.curves[0][1].count, 0);
    EXPECT_EQ(t->equalizer.curves[2][7].count, EqualizerPoint::kMaxCount);
    EXPECT_EQ(t->equalizer.curves[0][2].value, kLargestStoredMagnitude);
    EXPECT_EQ(t->equalizer.curves[1][3].levelFactors[2], 0.0f);
    // An untouched point passes through unchanged.
    EXPECT_EQ(t->equalizer.curves[1][5].count, p->equalizer.curves[1][5].count);
    EXPECT_EQ(t->areaWidth, 0);
    // The height keeps its value; only the negative side is changed.
    EXPECT_EQ(t->areaHeight, 150);
    EXPECT_EQ(p->equalizer.curves[0][1].count, -3); // the source is left as it was
}

TEST(ProfileFile, SamplesTooLargeForTheReaderAreNeverWritten) {
    // A random 512 x 512 sample codes to more than a stored plane may hold: the profile keeps no
    // sample, and what is written from it loads.
    Image random;
    random.allocate(512, 512, kDepth8u, false, false, false);
    // A fixed seed keeps the random sample, and so its coded size, the same on every run.
    std::mt19937 rng(1);
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 512 * 512; ++i)
            static_cast<uint8_t*>(random.planes[k])[i] = static_cast<uint8_t>(rng());
    }
    ProfilePtr p = readyProfile(true, false);
    // Storing the oversized sample leaves the profile with no sample at all.
    NoiseProfile::storeNoiseSample(*p, random);
    EXPECT_EQ(p->hasNoiseSample, 0);
    ProfilePtr target = newProfile();
    EXPECT_EQ(load(*target, blob(*p)).result, 0);
    EXPECT_EQ(target->hasNoiseSample, 0);

    // The smallest sample is kept whole and loads.
    Image one;
    one.allocate(1, 1, kDepth8u, false, false, false);
    std::memset(one.planes[0], 7, 1);
    std::memset(one.planes[1], 8, 1);
    std::memset(one.planes[2], 9, 1);
    // Stored over the profile that lost its sample, so this also shows storing works again after a
    // drop.
    NoiseProfile::storeNoiseSample(*p, one);
    ASSERT_EQ(p->hasNoiseSample, 1);
    EXPECT_EQ(load(*target, blob(*p)).result, 0);
    Image decoded;
    NoiseProfile::decodeNoiseSample(*target, decoded);
    // Plane 2 held 9, which comes back whole.
    EXPECT_EQ(static_cast<uint8_t*>(decoded.planes[2])[0], 9);
}

// ---- Versions ----

TEST(ProfileFile, CurrentLayoutVersions) {
    ProfilePtr body = readyProfile(false, false);
    // The -1 values mark statistics that versions 800 and 801 turn into kUnsetStatistic. The -1.5
    // value and the pattern score must pass through unchanged.
    body->statistics[3].noiseMean[0] = -1.0f;
    body->statistics[3].noiseQ99[0] = -1.5f;
    body->statistics[5].directionQ99Widest[4][4][15] = -1.0f; // the last measured float
    body->statistics[5].patternScore[0][0] = -1.0f;           // "none" in the block-matching section

    const struct {
        const char* code;
        bool upgradesUnset;
        bool convertsTexts;
    } cases[] = {{"800", true, true}, {"801", true, true}, {"802", false, true}, {"805", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Crafted file;
        file.code = c.code;
        file.body = body.get();
        file.name = "Caf\xE9 \x80";
        // 500 bytes, each converting to two, so the conversion must cut the result.
        file.description = std::string(500, '\xE9');
        ProfilePtr t = newProfile();
        const Loaded r = load(*t, file.build());
        ASSERT_EQ(r.result, 0);
        EXPECT_FALSE(r.needsRebuild);
        EXPECT_EQ(t->ready, 1);

        const float unset = c.upgradesUnset ? kUnsetStatistic : -1.0f;
        EXPECT_EQ(t->statistics[3].noiseMean[0], unset);
        EXPECT_EQ(t->statistics[5].directionQ99Widest[4][4][15], unset);
        EXPECT_EQ(t->statistics[3].noiseQ99[0], -1.5f);
        EXPECT_EQ(t->statistics[5].patternScore[0][0], -1.0f);
        EXPECT_EQ(t->statistics[4].noiseMedian[2], body->statistics[4].noiseMedian[2]);
        EXPECT_EQ(std::memcmp(t->equalizer.curves, body->equalizer.curves, sizeof body->equalizer.curves), 0);
        EXPECT_EQ(t->sampleLevelCount, 4);
        // The source signature and height come from Crafted's own source words, not from the body.
        EXPECT_EQ(t->sourceSignature, 0xCAFEu);
        EXPECT_EQ(t->sourceHeight, 480u);

        if (c.convertsTexts) {
            // Code page 1252 to UTF-8; 500 two-byte characters are cut to the 250 that fit whole.
            EXPECT_STREQ(t->deviceName, "Caf\xC3\xA9 \xE2\x82\xAC");
            std::string expected;
            for (int i = 0; i < 250; ++i) expected += "\xC3\xA9";
            EXPECT_EQ(std::string(t->description), expected);
            // Codes that convert texts carry no area and no reserved bytes, so these read as zero.
            // Code 805 carries Crafted's 77 x 66 and reserved byte 9.
            EXPECT_EQ(t->areaWidth, 0);
            EXPECT_EQ(t->areaHeight, 0);
            EXPECT_EQ(t->reserved[0], 0);
        } else {
            EXPECT_STREQ(t->deviceName, "Caf\xE9 \x80");
            EXPECT_EQ(t->areaWidth, 77);
            EXPECT_EQ(t->areaHeight, 66);
            EXPECT_EQ(t->reserved[0], 9);
        }
    }
}

// A 50-byte stored name must convert into the name field without splitting a character and with a
// terminator kept.
TEST(ProfileFile, TextConversionCutsOnCharacterBoundaries) {
    const ProfilePtr body = readyProfile(false, false);
    const struct {
        std::string stored;
        std::string expected;
    } cases[] = {
        {std::string(50, '\xE9'),
         [] {
             std::string s;
             for (int i = 0; i < 25; ++i) s += "\xC3\xA9";
             return s;
         }()},
        // Three-byte characters: the seventeenth would end past the 50 text bytes.
        {std::string(50, '\x80'),
         [] {
             std::string s;
             for (int i = 0; i < 16; ++i) s += "\xE2\x82\xAC";
             return s;
         }()},
        {"x" + std::string(49, '\x80'),
         [] {
             // The leading single byte leaves room for only 16 three-byte characters, 49 bytes in
             // all.
             std::string s = "x";
             for (int i = 0; i < 16; ++i) s += "\xE2\x82\xAC";
             return s;
         }()},
        {"", ""},
    };
    for (const auto& c : cases) {
        Crafted file;
        file.code = "802";
        file.body = body.get();
        file.name = c.stored;
        ProfilePtr t = newProfile();
        ASSERT_EQ(load(*t, file.build()).result, 0);
        EXPECT_EQ(std::string(t->deviceName), c.expected);
        // The field's last byte is always zero, whatever the text.
        EXPECT_EQ(t->deviceName[NoiseProfile::kNameBytes - 1], 0);
    }
}

TEST(ProfileFile, OldVersionsAreUpgradedOrReportedForRebuilding) {
    const ProfilePtr body = readyProfile(true, false);
    ProfilePtr fresh = newProfile();

    for (const char* code : {"20q", "20r", "301", "502"}) {
        // Source signatures are carried only from codes whose index is 7 or more; the others read
        // 0.
        const int32_t v = signatureIndex(code);
        for (bool withSample : {true, false}) {
            SCOPED_TRACE(std::string(code) + (withSample ? " with sample" : " without sample"));
            Crafted file;
            file.code = code;
            file.body = body.get();
            file.name = "Sc\xE4nner";
            // Each code is tried with and without a sample. Only a sample lets the old profile
            // load with result 0 and a rebuild request.
            if (withSample) addSample(file, *body);
            file.metadata = CraftedPlane{5, {1, 2, 3, 4, 5}};

            ProfilePtr t = readyProfile(false, false);
            const Loaded r = load(*t, file.build());
            // Without a sample the result is 6 and no rebuild is requested. Either way, ready is
            // cleared.
            EXPECT_EQ(r.result, withSample ? 0 : 6);
            EXPECT_EQ(r.needsRebuild, withSample);
            EXPECT_EQ(t->ready, 0);
            EXPECT_EQ(t->hasNoiseSample, withSample ? 1 : 0);
            EXPECT_STREQ(t->deviceName, "Sc\xC3\xA4nner");
            EXPECT_STREQ(t->description, "Line 1\nLine 2");
            EXPECT_EQ(t->colorModel, 2);
            EXPECT_EQ(t->cameraMetadata.size, 5u);
            EXPECT_EQ(t->sourceSignature, v >= 7 ? 0xCAFEu : 0u);
            EXPECT_EQ(t->scanType, 0);
            // The area is taken from the sample when there is one, otherwise it is 0.
            EXPECT_EQ(t->areaWidth, withSample ? 24 : 0);
            // Old measurements are not carried over: the statistics and tables are as new.
            EXPECT_EQ(std::memcmp(t->statistics, fresh->statistics, sizeof fresh->statistics), 0);
            // The level count is reset along with the statistics.
            EXPECT_EQ(t->sampleLevelCount, 0);

            // Old 28-byte points: four level factors, the fifth becomes 1.0.
            for (int k = 0; k < 3; ++k) {
                for (int i = 0; i < 9; ++i) {
                    const EqualizerPoint& got = t->equalizer.curves[k][i];
                    const EqualizerPoint& want = body->equalizer.curves[k][i];
                    EXPECT_EQ(got.value, want.value);
                    // The first four factors are 16 bytes, compared raw against the body's.
                    EXPECT_EQ(std::memcmp(got.levelFactors, want.levelFactors, 16), 0);
                    EXPECT_EQ(got.levelFactors[4], 1.0f);
                    EXPECT_EQ(got.count, want.count);
                    EXPECT_EQ(got.userSet, want.userSet);
                    EXPECT_EQ(got.clipped, want.clipped);
                    EXPECT_EQ(got.outOfRange, want.outOfRange);
                }
            }
            if (withSample) {
                Image decoded;
                NoiseProfile::decodeNoiseSample(*t, decoded);
                // Plane 1, pixel 5 was written as 5 x 2 = 10 and survives the old-layout sample
                // path.
                EXPECT_EQ(static_cast<uint8_t*>(decoded.planes[1])[5], 10);
            }
        }
    }
}

TEST(ProfileFile, ReadyFlagOfTheCurrentLayout) {
    const ProfilePtr body = readyProfile(false, false);
    const struct {
        uint8_t flags;
        uint8_t ready;
    } cases[] = {{0x00, 1}, {0x08, 1}, {0x04, 0}, {0x0C, 1}, {0xF0, 1}, {0xF4, 0}};
    for (const auto& c : cases) {
        for (const char* code : {"800", "805"}) {
            Crafted file;
            file.code = code;
            file.body = body.get();
            file.flags = c.flags;
            ProfilePtr t = newProfile();
            ASSERT_EQ(load(*t, file.build()).result, 0) << int{c.flags};
            EXPECT_EQ(t->ready, c.ready) << int{c.flags} << " " << code;
        }
    }
}

// ---- Refused input ----

TEST(ProfileFile, HeaderDecidesWhatIsReadable) {
    const ProfilePtr body = readyProfile(false, false);
    const struct {
        const char* code;
        uint16_t tag;
        int expected;
    } cases[] = {
        {"805", 0x2DFA, 3},                     // a valid code without the kind tag: not a profile
        {"999", 0xA38C, 5},                     // the kind tag with an unknown code: a newer version
        {"999", 0x2DFA, 3}, {"10h", 0x2DFA, 4}, // versions 0 to 2 whatever their tag
        {"10h", 0xA38C, 4}, {"\x40\x20\x3B", 0x0000, 4}, {"\x40\x20\x2E", 0xA38C, 4},
        {"11h", 0x2DFA, 3}, {"11h", 0xA38C, 4},          {"20p", 0xA38C, 4},
    };
    // Every refused header must leave this filled target byte for byte unchanged.
    ProfilePtr target = readyProfile();
    target->refreshChecksum();
    const Bytes before = snapshot(*target);
    for (const auto& c : cases) {
        Crafted file;
        file.code = c.code;
        file.tag = c.tag;
        file.body = body.get();
        EXPECT_EQ(load(*target, file.build()).result, c.expected) << c.code << " " << c.tag;
        EXPECT_EQ(snapshot(*target), before) << c.code;
    }

    // Version 2 reads the strings and the colour byte first: cut there, the file is damaged.
    Crafted old;
    old.code = "10h";
    old.body = body.get();
    const Bytes bytes = old.build();
    // The colour byte's offset is 12 header bytes followed by the name and the description, each
    // with its terminator.
    const size_t colourByte = 12 + old.name.size() + 1 + old.description.size() + 1;
    // With the colour byte present, the file is reported as too old (4). One byte shorter, it is
    // damaged (2), and so are the shorter cuts below.
    EXPECT_EQ(load(*target, bytes, colourByte + 1).result, 4);
    EXPECT_EQ(load(*target, bytes, colourByte).result, 2);
    EXPECT_EQ(load(*target, bytes, 14).result, 2);
    EXPECT_EQ(load(*target, bytes, 5).result, 2);
    EXPECT_EQ(snapshot(*target), before);
}

TEST(ProfileFile, DamagedCountsAndSizesAreRefused) {
    const ProfilePtr body = readyProfile(false, false);
    ProfilePtr sampleSource = newProfile();
    {
        Image image;
        image.allocate(4, 4, kDepth8u, false, false, false);
        for (int k = 0; k < 3; ++k) std::memset(image.planes[k], 40 * k, 16);
        NoiseProfile::storeNoiseSample(*sampleSource, image);
        ASSERT_EQ(sampleSource->hasNoiseSample, 1);
    }
    ProfilePtr badLevels = readyProfile(false, false);
    badLevels->sampleLevelCount = 6;
    ProfilePtr negativeLevels = readyProfile(false, false);
    negativeLevels->sampleLevelCount = -1;
    // Builds a body that differs from the valid one only in one point's count.
    auto withCount = [](int k, int i, int32_t count) {
        ProfilePtr p = readyProfile(false, false);
        p->equalizer.curves[k][i].count = count;
        return p;
    };
    const ProfilePtr countAboveBound = withCount(2, 8, EqualizerPoint::kMaxCount + 1);
    const ProfilePtr countAtBound = withCount(0, 0, EqualizerPoint::kMaxCount);
    const ProfilePtr countIntMax = withCount(1, 3, INT32_MAX);
    const ProfilePtr countNegative = withCount(1, 4, -1);

    const struct {
        const char* name;
        std::function<void(Crafted&)> edit;
        int expected;
    } cases[] = {
        {"valid", [](Crafted&) {}, 0},
        {"width 513", [](Crafted& c) { (*c.sampleSize)[0] = 513; }, 2},
        {"width 512", [](Crafted& c) { (*c.sampleSize)[0] = 512; }, 0},
        {"height 0", [](Crafted& c) { (*c.sampleSize)[1] = 0; }, 2},
        {"width 0", [](Crafted& c) { (*c.sampleSize)[0] = 0; }, 2},
        {"plane of 262,145 bytes",
         [](Crafted& c) {
             c.planes[1] = {262145, Bytes(262145, 1)};
         },
         2},
        {"plane of 262,144 bytes",
         [](Crafted& c) {
             c.planes[1] = {262144, Bytes(262144, 1)};
         },
         0},
        {"empty plane",
         [](Crafted& c) {
             c.planes[2] = {0, {}};
         },
         2},
        {"plane shorter than the closing bytes",
         [](Crafted& c) {
             c.planes[0] = {3, {1, 2, 3}};
         },
         2},
        {"plane size beyond the data", [](Crafted& c) { c.planes[2].storedSize = 1000; }, 2},
        {"plane size 0xFFFFFFFF", [](Crafted& c) { c.planes[0].storedSize = 0xFFFFFFFF; }, 2},
        {"metadata of 786,433 bytes",
         [](Crafted& c) {
             c.metadata = CraftedPlane{786433, Bytes(786433, 2)};
         },
         2},
        {"metadata of 786,432 bytes",
         [](Crafted& c) {
             c.metadata = CraftedPlane{786432, Bytes(786432, 2)};
         },
         0},
        {"metadata size beyond the data", [](Crafted& c) { c.metadata->storedSize = 5000; }, 2},
        {"empty metadata block",
         [](Crafted& c) {
             // An empty metadata block is accepted, unlike an empty sample plane.
             c.metadata = CraftedPlane{0, {}};
         },
         0},
        {"name of 50 bytes", [](Crafted& c) { c.name = std::string(50, 'n'); }, 0},
        {"name of 51 bytes", [](Crafted& c) { c.name = std::string(51, 'n'); }, 2},
        {"description of 500 bytes", [](Crafted& c) { c.description = std::string(500, 'd'); }, 0},
        {"description of 501 bytes", [](Crafted& c) { c.description = std::string(501, 'd'); }, 2},
        {"description of 5000 bytes", [](Crafted& c) { c.description = std::string(5000, 'd'); }, 2},
        {"colour model 3", [](Crafted& c) { c.colorModel = 3; }, 2},
        {"level count 6", [&](Crafted& c) { c.body = badLevels.get(); }, 2},
        {"level count -1", [&](Crafted& c) { c.body = negativeLevels.get(); }, 2},
        {"point count above the bound", [&](Crafted& c) { c.body = countAboveBound.get(); }, 2},
        {"point count at the bound", [&](Crafted& c) { c.body = countAtBound.get(); }, 0},
        {"point count INT32_MAX", [&](Crafted& c) { c.body = countIntMax.get(); }, 2},
        {"point count -1", [&](Crafted& c) { c.body = countNegative.get(); }, 2},
        {"old-layout point count above the bound",
         [&](Crafted& c) {
             c.code = "502";
             c.body = countAboveBound.get();
         },
         2},
        {"old-layout point count at the bound",
         [&](Crafted& c) {
             c.code = "502";
             c.body = countAtBound.get();
         },
         0},
        // Refused before the sample's size replaces it.
        {"negative area width with a sample", [](Crafted& c) { c.sourceInfo[5] = 0xFFFFFFFF; }, 2},
    };
    ProfilePtr target = readyProfile();
    target->refreshChecksum();
    const Bytes before = snapshot(*target);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Crafted file;
        file.body = body.get();
        addSample(file, *sampleSource);
        // Every case starts from a valid file with a sample and three metadata bytes, then applies
        // one edit.
        file.metadata = CraftedPlane{3, {7, 7, 7}};
        c.edit(file);
        ProfilePtr scratch = readyProfile();
        // Accepted files load into a scratch profile. Refused ones load into the target, which
        // must stay as its snapshot.
        NoiseProfile& into = c.expected == 0 ? *scratch : *target;
        EXPECT_EQ(load(into, file.build()).result, c.expected);
        // Checked after every case, accepted ones included, so a load into scratch that touched
        // the target would also show.
        EXPECT_EQ(snapshot(*target), before);
    }
}

TEST(ProfileFile, NumbersTheFilterCannotUseAreRefused) {
    // Statistics and tolerances may have either sign (extrapolated values, the unset marker); curve
    // factors scale the noise, so below 0 they are taken as 0. Anything not finite, or farther from zero
    // than the unset marker, is refused.
    using Field = float& (*)(NoiseProfile&);
    const struct {
        const char* name;
        Field field;
        bool curveFactor;
    } groups[] = {
        {"noise quantile", [](NoiseProfile& p) -> float& { return p.statistics[0].noiseQ99[1]; }, false},
        {"last measured statistic",
         [](NoiseProfile& p) -> float& { return p.statistics[5].directionQ99Widest[4][4][15]; }, false},
        {"pattern score", [](NoiseProfile& p) -> float& { return p.statistics[3].patternScore[4][7]; },
         false},
        {"low match contrast",
         [](NoiseProfile& p) -> float& { return p.statistics[2].matchContrastLow[0][3]; }, false},
        {"high match contrast",
         [](NoiseProfile& p) -> float& { return p.statistics[4].matchContrastHigh[1][4]; }, false},
        {"tolerance", [](NoiseProfile& p) -> float& { return p.channelTables[2][50]; }, false},
        {"point value", [](NoiseProfile& p) -> float& { return p.equalizer.curves[1][4].value; }, true},
        {"level factor", [](NoiseProfile& p) -> float& { return p.equalizer.curves[2][8].levelFactors[4]; },
         true},
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // A NaN expectation stands for a refusal, since no loaded value compares equal to it.
    constexpr float kRefused = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        float stored;
        float statistic; // what loads, kRefused for a refusal
        float factor;
    } values[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN(), kRefused, kRefused},
        {"+inf", kInf, kRefused, kRefused},
        {"-inf", -kInf, kRefused, kRefused},
        {"1e30", 1e30f, kRefused, kRefused},
        {"-1e30", -1e30f, kRefused, 0.0f},
        // The bound is 1,000,000; the next float past it is 1,000,000.0625.
        {"just past 1,000,000", 1000000.0625f, kRefused, kRefused},
        {"just below -1,000,000", -1000000.0625f, kRefused, 0.0f},
        {"1,000,000", 1000000.0f, 1000000.0f, 1000000.0f},
        {"the unset marker", kUnsetStatistic, kUnsetStatistic, 0.0f},
        {"-2.5", -2.5f, -2.5f, 0.0f},
        {"-0", -0.0f, -0.0f, -0.0f},
    };
    ProfilePtr target = readyProfile();
    const Bytes before = snapshot(*target);
    for (const auto& g : groups) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(g.name) + " " + v.name);
            ProfilePtr p = readyProfile(false, false);
            g.field(*p) = v.stored;
            Crafted file; // the writer would bring curve factors into range
            file.body = p.get();
            const float expected = g.curveFactor ? v.factor : v.statistic;
            // The expected NaN marks the refused cases, which must give 2 and leave the target
            // untouched.
            if (std::isnan(expected)) {
                EXPECT_EQ(load(*target, file.build()).result, 2);
                EXPECT_EQ(snapshot(*target), before);
                continue;
            }
            ProfilePtr loaded = newProfile();
            ASSERT_EQ(load(*loaded, file.build()).result, 0);
            // Compared by bit pattern, so -0 must come back as -0, not as +0.
            EXPECT_EQ(std::bit_cast<uint32_t>(g.field(*loaded)), std::bit_cast<uint32_t>(expected));
        }
    }
    // The old layout's curves pass the same check.
    ProfilePtr p = readyProfile(false, false);
    // A NaN in an old-layout curve factor is refused too, rather than taken as 0.
    p->equalizer.curves[0][2].levelFactors[3] = std::numeric_limits<float>::quiet_NaN();
    Crafted old;
    old.code = "502";
    old.body = p.get();
    EXPECT_EQ(load(*target, old.build()).result, 2);
    EXPECT_EQ(snapshot(*target), before);
}

TEST(ProfileFile, EveryCutShortFileIsDamaged) {
    ProfilePtr source = readyProfile();
    // A full current blob with sample and metadata, so every section is cut at some length.
    const Bytes bytes = blob(*source);
    ProfilePtr target = readyProfile(false, true);
    target->refreshChecksum();
    const Bytes before = snapshot(*target);
    // The reader itself, without the loader's checksum refresh: the target must not be touched at all.
    for (size_t length = 0; length < bytes.size(); ++length) {
        // A fresh memory file per length holds only the first length bytes. It is rewound because
        // writing leaves the position at the end.
        MemFile storage(&standardAllocator());
        storage.write(bytes.data(), static_cast<int64_t>(length));
        storage.seek(0, false);
        bool rebuild = true;
        // Every cut length, from 0 up to one byte short, reads as damaged.
        ASSERT_EQ(NoiseProfile::read(*target, storage, &rebuild), 2) << "length " << length;
        ASSERT_TRUE(unchanged(*target, before)) << "length " << length;
    }
    // The whole blob loads, so the refusals above came from the cuts alone.
    EXPECT_EQ(load(*target, bytes).result, 0);
}

TEST(ProfileFile, ScrambledFilesNeverCrashTheReader) {
    // Random byte changes in valid files of the current and an old layout: whatever the reader makes
    // of them, it answers with one of its results and stays inside its buffers.
    const ProfilePtr source = readyProfile();
    Crafted old;
    old.code = "502";
    old.body = source.get();
    addSample(old, *source);
    old.metadata = CraftedPlane{4, {1, 2, 3, 4}};
    // A fixed seed makes the scrambled inputs the same on every run.
    std::mt19937 rng(3);
    ProfilePtr target = newProfile();
    for (const Bytes& valid : {blob(*source), old.build()}) {
        for (int round = 0; round < 300; ++round) {
            Bytes bytes = valid;
            const int changes = 1 + static_cast<int>(rng() % 8);
            for (int i = 0; i < changes; ++i) {
                // Mostly in the header, texts, sample and metadata, where the counts and sizes live.
                const size_t at = rng() % 2 ? rng() % 64 : bytes.size() - 1 - rng() % 2000;
                bytes[at] = static_cast<uint8_t>(rng());
            }
            const int r = load(*target, bytes).result;
            // Result 1 is left out because it is only a file result, never one from memory.
            EXPECT_TRUE(r >= 0 && r <= 6 && r != 1) << r;
        }
    }
}

} // namespace
