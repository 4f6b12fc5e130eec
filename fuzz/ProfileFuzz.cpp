// Noise profile files and blobs (shorter inputs without their float blocks, see withMeasurementBlocks),
// and what the system then does with a loaded profile: its quality, the
// decoded noise sample, the device texts, the curve fit, copies, and writing it back. A refused input
// leaves the caller's profile alone; whatever is accepted holds fields the rest of the system may trust,
// is written again in a form the reader accepts, and reads back to the same content (checksum) and,
// written once more, to the same bytes.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "core/MemFile.h"
#include "image/ColorModel.h"
#include "image/Image.h"
#include "profile/NoiseProfile.h"
#include "profile/NoiseSampleCoder.h"

namespace {

// The profile a failed load must leave as it was: texts and a small sample of its own.
std::unique_ptr<NoiseProfile> makeUntouched() {
    auto p = std::make_unique<NoiseProfile>();
    std::strcpy(p->deviceName, "untouched");
    std::strcpy(p->description, "a profile no input gives");
    Image sample;
    sample.allocate(8, 6, kDepth8u, false, false);
    for (int k = 0; k < 3; ++k) std::memset(sample.planes[k], 40 + k, 48);
    sample.updateSignature();
    NoiseProfile::storeNoiseSample(*p, sample);
    p->refreshChecksum();
    return p;
}

// The record's bytes from one member offset up to another.
std::string_view bytes(const NoiseProfile& p, size_t from, size_t to) {
    return std::string_view(reinterpret_cast<const char*>(&p) + from, to - from);
}

// Byte for byte, except for the addresses of the owned blocks, whose contents are compared instead.
bool sameRecord(const NoiseProfile& a, const NoiseProfile& b) {
    constexpr size_t kSizes = offsetof(NoiseProfile, samplePlaneSizes);
    constexpr size_t kMetadata = offsetof(NoiseProfile, cameraMetadata);
    constexpr size_t kTexts = offsetof(NoiseProfile, deviceName);
    if (bytes(a, kSizes, kMetadata) != bytes(b, kSizes, kMetadata)) return false;
    if (bytes(a, kTexts, sizeof(NoiseProfile)) != bytes(b, kTexts, sizeof(NoiseProfile))) return false;
    for (int k = 0; k < 3; ++k) {
        if ((a.samplePlanes[k] == nullptr) != (b.samplePlanes[k] == nullptr)) return false;
        if (a.samplePlanes[k] && std::memcmp(a.samplePlanes[k], b.samplePlanes[k],
                                             static_cast<size_t>(a.samplePlaneSizes[k])) != 0)
            return false;
    }
    return a.cameraMetadata.size == b.cameraMetadata.size &&
           (a.cameraMetadata.size == 0 ||
            std::memcmp(a.cameraMetadata.data, b.cameraMetadata.data, a.cameraMetadata.size) == 0);
}

std::vector<uint8_t> saveToMemory(const NoiseProfile& p) {
    int64_t size = -1;
    FUZZ_CHECK(NoiseProfile::saveToMemory(p, nullptr, 0, &size, true) == 3);
    FUZZ_CHECK(size > 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    int64_t written = -1;
    FUZZ_CHECK(NoiseProfile::saveToMemory(p, bytes.data(), size, &written, true) == 0 && written == size);
    return bytes;
}

bool terminated(const char* field, size_t n) {
    return std::memchr(field, 0, n) != nullptr;
}

void checkTrustedFields(const NoiseProfile& p) {
    FUZZ_CHECK(terminated(p.deviceName, sizeof p.deviceName));
    FUZZ_CHECK(terminated(p.description, sizeof p.description));
    FUZZ_CHECK(p.colorModel >= 0 && p.colorModel < kColorModelCount);
    FUZZ_CHECK(p.sampleLevelCount >= 0 && p.sampleLevelCount <= 5);
    FUZZ_CHECK(p.cameraMetadata.size <= NoiseProfile::kMaxCameraMetadata);
    FUZZ_CHECK(p.cameraMetadata.empty() == (p.cameraMetadata.data == nullptr));
    if (!p.hasNoiseSample) {
        // No size without planes, or the sample decoder would make a picture from nothing.
        FUZZ_CHECK(p.sampleWidth == 0 && p.sampleHeight == 0);
        for (int k = 0; k < 3; ++k) FUZZ_CHECK(p.samplePlanes[k] == nullptr && p.samplePlaneSizes[k] == 0);
    } else {
        FUZZ_CHECK(p.sampleWidth >= 1 && p.sampleWidth <= NoiseProfile::kMaxSampleSide);
        FUZZ_CHECK(p.sampleHeight >= 1 && p.sampleHeight <= NoiseProfile::kMaxSampleSide);
        for (int k = 0; k < 3; ++k) {
            FUZZ_CHECK(p.samplePlanes[k] != nullptr);
            FUZZ_CHECK(p.samplePlaneSizes[k] >= 1 && p.samplePlaneSizes[k] <= kMaxCodedPlaneBytes);
        }
    }
}

bool storable(const float* v, size_t n, float low) {
    for (size_t i = 0; i < n; ++i) {
        if (!(v[i] >= low && v[i] <= kLargestStoredMagnitude)) return false; // NaN fails too
    }
    return true;
}

// What a read hands on: numbers the stages can square, no statistic or tolerance beyond the unset
// marker's size, no curve factor below 0. (Edits in memory may go past; the writer bounds them.)
void checkReadNumbers(const NoiseProfile& p) {
    for (const NoiseStatistics& s : p.statistics) {
        FUZZ_CHECK(storable(s.floats(), NoiseStatistics::kMeasuredFloats, kUnsetStatistic));
        FUZZ_CHECK(storable(&s.patternScore[0][0], 5 * 8, kUnsetStatistic));
        FUZZ_CHECK(storable(&s.matchContrastLow[0][0], 2 * 5, kUnsetStatistic));
        FUZZ_CHECK(storable(&s.matchContrastHigh[0][0], 2 * 5, kUnsetStatistic));
    }
    for (const auto& table : p.channelTables) FUZZ_CHECK(storable(table, 51, kUnsetStatistic));
    for (const auto& curve : p.equalizer.curves) {
        for (const EqualizerPoint& point : curve)
            FUZZ_CHECK(storable(&point.value, 1, 0.0f) && storable(point.levelFactors, 5, 0.0f));
    }
}

void use(const NoiseProfile& p) {
    const float q = p.quality();
    FUZZ_CHECK(q >= 0.0f && q <= 1.0f);
    float overall, raw, levels[5], c1, c2, c3;
    p.qualityDetails(&overall, &raw, levels, &c1, &c2, &c3);
    (void)equalizerQuality(p.equalizer);

    // Large samples decode through the same code as small ones and would slow every run down; the
    // sample target decodes samples of every size.
    if (int64_t{p.sampleWidth} * p.sampleHeight <= 64 * 64) {
        Image sample;
        NoiseProfile::decodeNoiseSample(p, sample);
        if (p.hasNoiseSample)
            FUZZ_CHECK(sample.width == p.sampleWidth && sample.height == p.sampleHeight);
        else
            FUZZ_CHECK(sample.planes[0] == nullptr);
    }

    // The editor refills the curves, files fine-tuning measurements into them by every merge mode and
    // renames the profile, on a copy; the changed profile still writes what the reader accepts.
    NoiseProfile copy;
    copy = p;
    copy.refreshChecksum();
    FUZZ_CHECK(copy.contentChecksum == p.contentChecksum);
    copy.equalizer.autoComplete(false);
    copy.equalizer.autoComplete(true);
    const float factors[5] = {1.0f, 0.9f, 0.8f, 1.1f, 1.0f};
    for (int32_t mode : {kMergeKeepLarger, kMergeKeepSmaller, kMergeAverage, kMergeReplace}) {
        copy.equalizer.mergeMode = mode;
        for (int i = 0; i < 9; ++i) {
            const float b = 32.0f * static_cast<float>(i);
            copy.equalizer.addChannelMeasurements(0.9f, 1.0f, 1.1f, factors, factors, factors, b, b, b, 0, 0,
                                                  0);
        }
    }
    (void)copy.quality();
    copy.setDeviceNameMode(true);
    copy.setDeviceNameMode(false);
    copy.refreshChecksum();
    checkTrustedFields(copy);
    MemFile storage(&standardAllocator());
    NoiseProfile::write(copy, storage, true, false);
    NoiseProfile back;
    FUZZ_CHECK(NoiseProfile::loadFromMemory(back, storage.data(), storage.size(), nullptr) == 0);
    FUZZ_CHECK(back.contentChecksum == copy.contentChecksum);
    checkTrustedFields(copy);
}

// Shorter inputs are taken as profiles without their measurement blocks (six statistics blocks and
// the three channel tables, 48,732 bytes of floats), which go back in as zero bytes after the colour
// model byte. Mutations then land on the header, texts, counts, curves, sample and trailer that the
// reader checks, instead of mostly on floats. No current profile is this short.
constexpr size_t kCompactLimit = 16384;
constexpr size_t kMeasurementBytes = 6 * sizeof(NoiseStatistics) + sizeof(NoiseProfile::channelTables);

std::vector<uint8_t> withMeasurementBlocks(const uint8_t* data, size_t size) {
    std::vector<uint8_t> full(data, data + size);
    const uint8_t* name =
        size > 12 ? static_cast<const uint8_t*>(std::memchr(data + 12, 0, size - 12)) : nullptr;
    const uint8_t* end = data + size;
    const uint8_t* description =
        name ? static_cast<const uint8_t*>(std::memchr(name + 1, 0, static_cast<size_t>(end - name - 1)))
             : nullptr;
    if (description && description + 2 <= end) {
        const size_t at = static_cast<size_t>(description + 2 - data); // after the colour model byte
        full.insert(full.begin() + static_cast<std::ptrdiff_t>(at), kMeasurementBytes, uint8_t{0});
    }
    return full;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<NoiseProfile> untouched = makeUntouched();
    static const std::filesystem::path path = fuzz::tempPath("profile.dnp");

    std::vector<uint8_t> expanded;
    if (size < kCompactLimit) {
        expanded = withMeasurementBlocks(data, size);
        data = expanded.data();
        size = expanded.size();
    }

    NoiseProfile profile;
    profile = *untouched;
    bool needsRebuild = false;
    const int result = NoiseProfile::loadFromMemory(profile, data, static_cast<int64_t>(size), &needsRebuild);
    FUZZ_CHECK(result == 0 || result == 2 || result == 3 || result == 4 || result == 5 || result == 6);
    if (result != 0 && result != 6) {
        FUZZ_CHECK(sameRecord(profile, *untouched));
        return 0;
    }
    FUZZ_CHECK(!needsRebuild || profile.hasNoiseSample);
    checkTrustedFields(profile);
    checkReadNumbers(profile);
    use(profile);

    // Written back, it loads as a current profile with the same content, and writes the same bytes.
    const std::vector<uint8_t> written = saveToMemory(profile);
    NoiseProfile back;
    FUZZ_CHECK(NoiseProfile::loadFromMemory(back, written.data(), static_cast<int64_t>(written.size()),
                                            &needsRebuild) == 0);
    FUZZ_CHECK(!needsRebuild);
    FUZZ_CHECK(back.contentChecksum == profile.contentChecksum);
    MemFile again(&standardAllocator());
    NoiseProfile::write(back, again, true, false);
    FUZZ_CHECK(again.size() == static_cast<int64_t>(written.size()) &&
               std::memcmp(again.data(), written.data(), written.size()) == 0);

    // The same through a file, which is written with a random key.
    FUZZ_CHECK(NoiseProfile::saveToFile(profile, path, true) == 0);
    NoiseProfile fromFile;
    FUZZ_CHECK(NoiseProfile::loadFromFile(fromFile, path, nullptr) == 0);
    FUZZ_CHECK(fromFile.contentChecksum == profile.contentChecksum);

    // Without the sample, as the host's clip record keeps it.
    MemFile bare(&standardAllocator());
    NoiseProfile::write(profile, bare, false, false);
    NoiseProfile bareBack;
    FUZZ_CHECK(NoiseProfile::loadFromMemory(bareBack, bare.data(), bare.size(), nullptr) == 0);
    NoiseProfile withoutSample;
    withoutSample = profile;
    withoutSample.dropNoiseSample();
    FUZZ_CHECK(bareBack.contentChecksum == withoutSample.contentChecksum);
    return 0;
}
