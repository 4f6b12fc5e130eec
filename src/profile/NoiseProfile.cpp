/*
 * Holds a device noise profile: per-channel noise statistics, three nine-point equalizer curves,
 * an optional three-plane noise sample and a camera metadata block, plus a checksum over them. The
 * members from colorModel to clipping are handled as raw bytes. The constructor zeroes the whole
 * object so that padding is fixed, operator= copies that span with memcpy, and refreshChecksum
 * hashes it. The sample planes and metadata are deep-copied, and the whole-profile setters here
 * end by calling refreshChecksum. quality and qualityDetails only read the equalizer points and
 * statistics to derive scores.
 */
#include "profile/NoiseProfile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Allocator.h"
#include "core/Checksum.h"
#include "core/Numeric.h"
#include "image/ColorModel.h"
#include "imageio/ImageFileData.h"
#include "imageio/ImageIO.h"
#include "profile/DeviceText.h"

namespace {

// Allocation tags passed to Malloc: the first labels the metadata buffer, the second the scratch
// block in setDeviceInfo.
constexpr uint32_t kCameraMetadataTag = 0x45584946u;
constexpr uint32_t kExifScratchTag = 0x45584653u;

// A measured point weighs three times a user-set one. With 3 curves of 9 points, 27 measured,
// unflagged points give a score of exactly 1.
constexpr float kPointWeight = 1.0f / 27.0f;
constexpr float kUserSetPointWeight = 1.0f / 81.0f;

// The numeric block that is checksummed and copied in one piece.
constexpr size_t kCoreBegin = offsetof(NoiseProfile, colorModel);
// This relies on the members from colorModel through clipping being contiguous. Any member
// declared between them is copied and checksummed as part of the block.
constexpr size_t kCoreEnd = offsetof(NoiseProfile, clipping) + sizeof(NoiseProfile::clipping);

// Treats an array of any rank as one flat run of floats, so it only fits arrays whose elements are
// all float.
template <typename Array> void fillFloats(Array& a, float v) {
    float* p = reinterpret_cast<float*>(&a);
    std::fill(p, p + sizeof(a) / sizeof(float), v);
}

template <typename Array> void replaceFloats(Array& a, float from, float to) {
    float* p = reinterpret_cast<float*>(&a);
    std::replace(p, p + sizeof(a) / sizeof(float), from, to);
}

void freeSamplePlanes(NoiseProfile& p) {
    for (int k = 0; k < 3; ++k) {
        // Pointers and sizes are reset after freeing, so a later call or the destructor finds
        // nothing left to free.
        if (p.samplePlanes[k]) Free(p.samplePlanes[k]);
        p.samplePlanes[k] = nullptr;
        p.samplePlaneSizes[k] = 0;
    }
}

// The sample's size belongs to its planes: whenever they go, it goes too, so that nothing decodes a
// stale size from missing data.
void dropSample(NoiseProfile& p) {
    freeSamplePlanes(p);
    p.hasNoiseSample = 0;
    p.sampleWidth = 0;
    p.sampleHeight = 0;
}

// Point score: measured points raise it, flagged ones lower it.
float pointScore(const ProfileEqualizer& eq) {
    float s = 0.0f;
    for (const auto& curve : eq.curves) {
        for (const EqualizerPoint& p : curve) {
            // The order of the tests decides the score. A clipped or out-of-range point costs 1/27
            // even if it was measured, and a zero value costs 1/81. Untouched points, with no
            // count and no user flag, add nothing.
            if (p.clipped || p.outOfRange)
                s -= kPointWeight;
            else if (p.value == 0.0f)
                s -= kUserSetPointWeight;
            else if (p.count != 0)
                s += kPointWeight;
            else if (p.userSet)
                s += kUserSetPointWeight;
        }
    }
    return s;
}

// A colour model read from outside may be anything; the tables have three entries.
int checkedModel(int32_t model) {
    // Guards the indexing of ColorModelLumaFlags and ColorModelVariance: an out-of-range model
    // reads entry 0.
    return model >= 0 && model < kColorModelCount ? model : 0;
}

// Size factor of the profiling area: 0 at 2 pixels, 1 at 16, then one more per doubling up to 5 at 256.
// Smaller (or negative) sides give 0; 64-bit arithmetic keeps any stored side from overflowing.
float areaSizeFactor(int32_t width, int32_t height) {
    static constexpr int64_t kThresholds[6] = {2, 16, 32, 64, 128, 256};
    // Example: a 24x40 area gives t = 24. The loop stops at i = 2 because 24 < 32, so factor = 1 +
    // (24 - 16) / 16 = 1.5. A side of 1 gives (1 - 2) / 14, which is clamped to 0.
    const int64_t t = std::min<int64_t>(width, height);
    if (t >= 256) return 5.0f;
    float factor = 5.0f;
    for (int i = 1; i < 6; ++i) {
        if (t < kThresholds[i]) {
            factor = static_cast<float>(i - 1) + static_cast<float>(t - kThresholds[i - 1]) /
                                                     static_cast<float>(kThresholds[i] - kThresholds[i - 1]);
            break;
        }
    }
    return std::clamp(factor, 0.0f, 5.0f);
}

// Uniformity of one channel's spatial statistics: q in 0..1, 1 for noise that looks like noise.
float channelQuality(const NoiseStatistics& b, bool brightness) {
    // Brightness channels are scanned from level 1 with expected spread 0.3, colour channels from
    // level 2 with 0.6. At each later scale the expected spread shrinks by a factor of 0.6, for
    // example 0.3, 0.18, 0.108.
    const int firstLevel = brightness ? 1 : 2;
    const float step0 = brightness ? 0.3f : 0.6f;
    const float divisor = brightness ? 1.8f : 2.6999998f;
    float sum = 0.0f;
    int count = 0;
    for (int L = firstLevel; L <= 4; ++L) {
        // A level with almost no measured noise ends the whole scan, so later levels are ignored
        // even if they hold data.
        if (b.noiseQ99[L] < 0.00001f) break;
        float m = 1.0f;
        float o = step0;
        for (int j = 1; j <= 7; ++j) {
            const float v = b.scaleSpread[L][j];
            // A negative spread ends this level's scale scan but still lets the level count.
            if (v < 0.0f) break;
            m = std::max(std::fabs(v) / o, m);
            o *= 0.6f;
        }
        const float r = std::fabs(b.noiseQ99[L] / b.noiseMedian[L]) / divisor;
        // m starts at 1, so every counted level adds at least 1, and a, the average, is never
        // below 1.
        sum += std::max(r, m);
        ++count;
    }
    // With no level counted, a is taken as 1, the same as a perfectly uniform channel.
    const float a = count ? sum / static_cast<float>(count) : 1.0f;
    float q = SoftStep(a, 2.0f, -0.25f);
    // Maps a colour channel's q from 0..1 into 0.5..1, so it moves the product in quality less
    // than a brightness channel does.
    if (!brightness) q = q * 0.5f + 0.5f;
    return q;
}

} // namespace

// ---- ByteBuffer ----

void ByteBuffer::clear() {
    if (data) Free(data);
    data = nullptr;
    size = 0;
}

void ByteBuffer::allocate(uint64_t n) {
    // Frees the old content first. A request for 0 bytes leaves an empty buffer with null data.
    clear();
    if (n == 0) return;
    data = static_cast<uint8_t*>(Malloc(static_cast<int64_t>(n), kCameraMetadataTag));
    size = n;
}

void ByteBuffer::assign(const void* bytes, uint64_t n) {
    // Copy before freeing, so that bytes from inside this buffer survive.
    uint8_t* fresh = nullptr;
    if (bytes && n > 0) {
        fresh = static_cast<uint8_t*>(Malloc(static_cast<int64_t>(n), kCameraMetadataTag));
        std::memcpy(fresh, bytes, n);
    }
    clear();
    data = fresh;
    // With null bytes or n = 0 the buffer ends up empty, never with a size but no data.
    size = fresh ? n : 0;
}

// ---- NoiseStatistics ----

void NoiseStatistics::reset() {
    fillFloats(noiseMean, kUnsetStatistic);
    fillFloats(noiseQ99, kUnsetStatistic);
    fillFloats(noiseMedian, kUnsetStatistic);
    fillFloats(scaleSpread, kUnsetStatistic);
    fillFloats(textureQ99, kUnsetStatistic);
    fillFloats(directionQ99, kUnsetStatistic);
    fillFloats(residualQ99, kUnsetStatistic);
    fillFloats(directionQ99Wide, kUnsetStatistic);
    fillFloats(directionQ99Widest, kUnsetStatistic);
    clearBlockMatchingSection();
}

void NoiseStatistics::clearBlockMatchingSection() {
    // The block-matching section uses -1, not kUnsetStatistic, as its unset marker. Its offsets
    // get 0xFF in every byte.
    fillFloats(patternScore, -1.0f);
    std::memset(patternOffsets, 0xFF, sizeof(patternOffsets));
    fillFloats(matchContrastLow, -1.0f);
    fillFloats(matchContrastHigh, -1.0f);
}

void NoiseStatistics::upgradeUnsetMarkers() {
    // Older files marked unmeasured values with -1; only the noise measurements are affected.
    replaceFloats(noiseMean, -1.0f, kUnsetStatistic);
    replaceFloats(noiseQ99, -1.0f, kUnsetStatistic);
    replaceFloats(noiseMedian, -1.0f, kUnsetStatistic);
    replaceFloats(scaleSpread, -1.0f, kUnsetStatistic);
    replaceFloats(textureQ99, -1.0f, kUnsetStatistic);
    replaceFloats(directionQ99, -1.0f, kUnsetStatistic);
    replaceFloats(residualQ99, -1.0f, kUnsetStatistic);
    replaceFloats(directionQ99Wide, -1.0f, kUnsetStatistic);
    replaceFloats(directionQ99Widest, -1.0f, kUnsetStatistic);
}

// ---- EqualizerPoint ----

void EqualizerPoint::init(float x) {
    value = x;
    std::fill(std::begin(levelFactors), std::end(levelFactors), 1.0f);
    count = 0;
    userSet = 1;
    clipped = 0;
    // A value above 3 marks the point out of range, which makes pointScore count it as a penalty.
    outOfRange = x > 3.0f ? 1 : 0;
}

void EqualizerPoint::addMeasurement(float x, const float f[5], bool isClipped, int32_t mode) {
    auto store = [&] {
        value = x;
        std::copy(f, f + 5, levelFactors);
        count = 1;
        userSet = 0;
        outOfRange = x > 3.0f ? 1 : 0;
        clipped = isClipped ? 1 : 0;
    };
    // Without a good measurement, every merge mode stores x, even a clipped one.
    const bool good = holdsGoodMeasurement();
    switch (mode) {
    case kMergeKeepLarger:
        // Once a good value is held, only an unclipped larger value replaces it; keep-smaller
        // below works the same way in reverse.
        if (!good || (x > value && !isClipped)) store();
        break;
    case kMergeKeepSmaller:
        if (!good || (x < value && !isClipped)) store();
        break;
    case kMergeAverage:
        if (!good) {
            store();
        } else if (!isClipped) {
            // Example: a held 2.0 averaged with x = 1.0 gives 1.5. count stops at kMaxCount, and
            // clipped x is ignored once a good value is held.
            value = (value + x) * 0.5f;
            for (int l = 0; l < 5; ++l) levelFactors[l] = (levelFactors[l] + f[l]) * 0.5f;
            if (count < kMaxCount) ++count;
            userSet = 0;
            outOfRange = value > 3.0f ? 1 : 0;
        }
        break;
    case kMergeReplace:
        store();
        break;
    // An unknown mode leaves the point unchanged.
    default:
        break;
    }
}

// ---- ProfileEqualizer ----

void ProfileEqualizer::reset() {
    for (auto& curve : curves) {
        for (EqualizerPoint& p : curve) {
            // Neutral points (value 1, factors 1, neither measured nor user-set) score 0 in
            // pointScore. Only the snapshot flag is cleared, not the snapshot's data.
            p.value = 1.0f;
            std::fill(std::begin(p.levelFactors), std::end(p.levelFactors), 1.0f);
            p.count = 0;
            p.userSet = 0;
            p.clipped = 0;
            p.outOfRange = 0;
        }
    }
    snapshotHeld = 0;
}

void ProfileEqualizer::autoComplete(bool refillUserSet) {
    // Each curve is fitted on its own, in order 0 to 2.
    for (auto& curve : curves) fitEqualizerCurve(*this, curve, refillUserSet);
}

void ProfileEqualizer::addChannelMeasurements(float value0, float value1, float value2,
                                              const float levels0[5], const float levels1[5],
                                              const float levels2[5], float brightness0, float brightness1,
                                              float brightness2, uint8_t clipped0, uint8_t clipped1,
                                              uint8_t clipped2) {
    const float values[3] = {value0, value1, value2};
    const float* const levels[3] = {levels0, levels1, levels2};
    const float brightness[3] = {brightness0, brightness1, brightness2};
    const uint8_t clipped[3] = {clipped0, clipped1, clipped2};
    for (int c = 0; c < 3; ++c) {
        // Point i stands for brightness 32 i: round to the nearest. The comparisons keep NaN in bin 0.
        const float x = (brightness[c] + 16.0f) * 0.03125f;
        int bin = 0;
        if (x > 8.0f) {
            bin = 8;
        } else if (x > 0.0f) {
            bin = static_cast<int>(x);
        }
        // The equalizer's mergeMode decides whether this measurement replaces, averages with or is
        // compared to the point's value.
        curves[c][bin].addMeasurement(values[c], levels[c], clipped[c] != 0, mergeMode);
    }
}

void EqualizerSnapshot::capture(ProfileEqualizer& equalizer) {
    // This copies every curve, so after capture the snapshot matches the curves byte for byte; the
    // static_assert below keeps both copies the same size.
    std::memcpy(equalizer.snapshot.points, equalizer.curves, sizeof(equalizer.curves));
    equalizer.snapshotHeld = 1;
}

void EqualizerSnapshot::restore(ProfileEqualizer& equalizer) {
    std::memcpy(equalizer.curves, equalizer.snapshot.points, sizeof(equalizer.curves));
    equalizer.snapshotHeld = 0;
}

static_assert(sizeof(EqualizerSnapshot::points) == sizeof(ProfileEqualizer::curves));

float equalizerQuality(const ProfileEqualizer& equalizer) {
    // A negative point score is floored to 0 here; quality applies the same floor to its own copy.
    return std::max(pointScore(equalizer), 0.0f);
}

// ---- NoiseProfile ----

NoiseProfile::NoiseProfile() {
    // Every byte, padding included, enters the checksum or the copies: start from zero whatever the
    // memory held. All-zero bytes are also the empty state of the metadata buffer.
    std::memset(static_cast<void*>(this), 0, sizeof(NoiseProfile));
    // mergeMode starts as replace, so the first measurements simply overwrite the neutral points.
    colorModel = 1;
    for (NoiseStatistics& s : statistics) s.reset();
    equalizer.reset();
    equalizer.mergeMode = kMergeReplace;
}

NoiseProfile::~NoiseProfile() {
    freeSamplePlanes(*this);
}

NoiseProfile& NoiseProfile::operator=(const NoiseProfile& source) {
    if (this == &source) return *this;
    // Frees this profile's own planes before the copy and clears its sample size, so a source
    // without a sample leaves none here.
    dropSample(*this);
    std::memcpy(reinterpret_cast<char*>(this) + kCoreBegin,
                reinterpret_cast<const char*>(&source) + kCoreBegin, kCoreEnd - kCoreBegin);
    // The snapshot and mergeMode live inside the equalizer, so they come along with the curves.
    equalizer = source.equalizer;

    hasNoiseSample = source.hasNoiseSample;
    if (hasNoiseSample) {
        sampleWidth = source.sampleWidth;
        sampleHeight = source.sampleHeight;
        for (int k = 0; k < 3; ++k) {
            const int32_t n = source.samplePlaneSizes[k];
            samplePlaneSizes[k] = n;
            if (n > 0 && source.samplePlanes[k]) {
                // Each plane gets its own allocation, so the two profiles never share sample
                // memory.
                samplePlanes[k] = static_cast<uint8_t*>(Malloc(n, kNoiseSampleTag));
                std::memcpy(samplePlanes[k], source.samplePlanes[k], static_cast<size_t>(n));
            }
        }
    }
    cameraMetadata.copyFrom(source.cameraMetadata);

    sourceSignature = source.sourceSignature;
    scanType = source.scanType;
    sourceWidth = source.sourceWidth;
    sourceHeight = source.sourceHeight;
    gammaKind = source.gammaKind;
    areaWidth = source.areaWidth;
    areaHeight = source.areaHeight;
    std::memcpy(reserved, source.reserved, sizeof(reserved));
    std::memcpy(deviceName, source.deviceName, sizeof(deviceName));
    std::memcpy(description, source.description, sizeof(description));
    // The content is now identical to the source's, so its checksum is copied rather than
    // recomputed.
    contentChecksum = source.contentChecksum;
    return *this;
}

void NoiseProfile::clear() {
    // The texts are wiped before resetData, so the checksum it refreshes already covers the empty
    // texts.
    std::memset(deviceName, 0, sizeof(deviceName));
    std::memset(description, 0, sizeof(description));
    resetData();
    sourceSignature = 0;
    scanType = 0;
    sourceWidth = 0;
    sourceHeight = 0;
    gammaKind = 0;
}

// Statistics, colorModel, area sizes and texts are kept; only the equalizer, the sample, the
// metadata and the source fields are reset.
void NoiseProfile::resetData() {
    equalizer.reset();
    ready = 0;
    dropSample(*this);
    cameraMetadata.clear();
    sourceSignature = 0;
    scanType = 0;
    sourceWidth = 0;
    sourceHeight = 0;
    gammaKind = 0;
    refreshChecksum();
}

void NoiseProfile::dropNoiseSample() {
    dropSample(*this);
    refreshChecksum();
}

void NoiseProfile::setDeviceInfo(const ImageIO& source, bool videoMode) {
    {
        // The scratch block goes back whatever the writer does.
        std::unique_ptr<uint8_t, void (*)(uint8_t*)> scratch(
            static_cast<uint8_t*>(Malloc(static_cast<int64_t>(kMaxCameraMetadata), kExifScratchTag)),
            [](uint8_t* p) { Free(p); });
        // A block that does not fit (or a damaged source block) leaves none: keeping the previous
        // image's block would describe this profile with another camera.
        int64_t n = 0;
        // Any exception from the writer counts as an empty block.
        try {
            n = ImageIO::writeExifBlock(source, scratch.get(), static_cast<int64_t>(kMaxCameraMetadata));
        } catch (...) {
            n = 0;
        }
        // A negative result stores nothing, and the clamp keeps assign inside the scratch block.
        n = std::clamp<int64_t>(n, 0, static_cast<int64_t>(kMaxCameraMetadata));
        cameraMetadata.assign(scratch.get(), static_cast<uint64_t>(n));
    }
    sourceSignature = source.signature;
    scanType = source.scanType;
    sourceWidth = static_cast<uint32_t>(source.width);
    sourceHeight = static_cast<uint32_t>(source.height);
    gammaKind = source.gammaKind;
    // Rebuilds the name and description from the new fields and refreshes the checksum.
    setDeviceNameMode(videoMode);
}

void NoiseProfile::setDeviceNameMode(bool videoMode) {
    // copyToFixedField zero-fills the field and keeps its last byte 0, so a cut never loses the end.
    if (videoMode) {
        // Video mode derives the description from frame size, scan type and gamma, with a fixed
        // device name.
        videoProfileText(sourceWidth, sourceHeight, scanType, gammaKind, description, kDescriptionBytes);
        copyToFixedField("Unspecified device", deviceName, kNameBytes);
    } else {
        ExifDeviceInfo info;
        info.clear();
        // If the metadata does not parse or is not valid, the name and description keep their
        // previous text.
        if (info.readFromExif(cameraMetadata.data, cameraMetadata.size) && info.valid) {
            deviceInfoText(info, kDeviceInfoName, deviceName, kNameBytes);
            deviceInfoText(info, kDeviceInfoDescription, description, kDescriptionBytes);
        }
    }
    refreshChecksum();
}

int NoiseProfile::saveExifToFile(const std::filesystem::path& path) const {
    // Returns 0 without creating a file when there is no metadata, 1 when the file cannot be
    // opened, and 2 when the write or the close fails.
    if (cameraMetadata.empty()) return 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    const bool written = std::fwrite(cameraMetadata.data, 1, cameraMetadata.size, f) == cameraMetadata.size;
    // The file is closed even after a short write.
    return std::fclose(f) == 0 && written ? 0 : 2;
}

float NoiseProfile::quality() const {
    // A profile that is not ready always scores 0.
    if (!ready) return 0.0f;
    const float s = pointScore(equalizer);
    const int model = checkedModel(colorModel);
    float q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = channelQuality(statistics[3 + k], ColorModelLumaFlags[model * 3 + k] != 0);
    // Example: with all q = 1 and s = 1, (1.5^3 + 0.25) / 3.625 = 1, times 1, gives e = 1. With q
    // = 0 and s <= 0, 0.375 / 3.625 * 0.5 gives about 0.052.
    const float e =
        ((q[0] + 0.5f) * (q[1] + 0.5f) * (q[2] + 0.5f) + 0.25f) / 3.625f * (std::max(s, 0.0f) * 0.5f + 0.5f);
    // Without an area size, sampleLevelCount stands in as the factor. A factor of 5 leaves e
    // unchanged after the division by 5.
    const float factor = areaWidth != 0 && areaHeight != 0 ? areaSizeFactor(areaWidth, areaHeight)
                                                           : static_cast<float>(sampleLevelCount);
    float result = e * factor / 5.0f;
    for (uint8_t c : clipping) {
        // Each clipped channel halves the result; three give an eighth.
        if (c) result *= 0.5f;
    }
    return result;
}

void NoiseProfile::qualityDetails(float* overall, float* raw, float levels[5], float* channel1,
                                  float* channel2, float* channel3) const {
    float v[3][3];
    ColorModelVariance[checkedModel(colorModel)](&v[0][0], &v[0][1], &v[0][2], &v[1][0], &v[1][1], &v[1][2],
                                                 &v[2][0], &v[2][1], &v[2][2]);
    float sumOverall = 0.0f;
    float sumRaw = 0.0f;
    float channel[3] = {0.0f, 0.0f, 0.0f};
    for (int L = 0; L < 5; ++L) {
        float n2[3];
        float t2[3][9]; // squared noise of channel k at point i
        for (int k = 0; k < 3; ++k) {
            const float n = statistics[k].noiseMean[L];
            n2[k] = n * n;
            for (int i = 0; i < 9; ++i) {
                const EqualizerPoint& p = equalizer.curves[k][i];
                // The noise after the equalizer: the measured level noise scaled by the point's
                // level factor and value.
                const float t = n * p.levelFactors[L] * p.value;
                t2[k][i] = t * t;
            }
        }
        float e = 0.0f;
        for (int i = 0; i < 9; ++i) {
            // Averages over the 9 points and sums over channels, so levels[L] is the root of that
            // per-level sum.
            for (int k = 0; k < 3; ++k) e += t2[k][i] / 9.0f;
        }
        levels[L] = std::sqrt(e);
        sumOverall += e;
        sumRaw += n2[0] + n2[1] + n2[2];
        for (int c = 0; c < 3; ++c) {
            const float m = statistics[3 + c].noiseMean[L];
            // A level without measured noise adds nothing (rather than 0/0 to every later value).
            const float expected = v[c][0] * n2[0] + v[c][1] * n2[1] + v[c][2] * n2[2];
            const float w = expected > 0.0f ? m * m / expected : 0.0f;
            float sum = 0.0f;
            for (int i = 0; i < 9; ++i)
                sum += (v[c][0] * t2[0][i] + v[c][1] * t2[1][i] + v[c][2] * t2[2][i]) * w / 9.0f;
            channel[c] += sum;
        }
    }
    *overall = std::sqrt(sumOverall);
    *raw = std::sqrt(sumRaw);
    for (float& c : channel) c = std::sqrt(c);
    const float n = std::sqrt(channel[0] * channel[0] + channel[1] * channel[1] + channel[2] * channel[2]);
    if (n != 0.0f) {
        // Rescales the channel values so their vector length equals overall. If all of them are
        // zero, they stay zero.
        for (float& c : channel) c *= *overall / n;
    }
    *channel1 = channel[0];
    *channel2 = channel[1];
    *channel3 = channel[2];
}

void NoiseProfile::refreshChecksum() {
    const char* base = reinterpret_cast<const char*>(this);
    // The sum runs 1 + core block, then each curve, then 1, the six 4-byte fields, texts, metadata
    // and sample. Unsigned wrap-around is well defined. sourceSignature, mergeMode and the
    // snapshot are not hashed.
    uint32_t c = 1u + checksum32(base + kCoreBegin, static_cast<int64_t>(kCoreEnd - kCoreBegin));
    for (const auto& curve : equalizer.curves) c += checksum32(curve, sizeof(curve));
    c += 1u;
    for (const void* field : {static_cast<const void*>(&scanType), static_cast<const void*>(&sourceWidth),
                              static_cast<const void*>(&sourceHeight), static_cast<const void*>(&gammaKind),
                              static_cast<const void*>(&areaWidth), static_cast<const void*>(&areaHeight)}) {
        // Each listed field is hashed as exactly 4 bytes.
        c += checksum32(field, 4);
    }
    // Same as checksumString on the zero-terminated text; the bound only guards a damaged field.
    c += blobChecksum(deviceName, static_cast<int64_t>(strnlen(deviceName, sizeof(deviceName))));
    c += blobChecksum(description, static_cast<int64_t>(strnlen(description, sizeof(description))));
    if (!cameraMetadata.empty())
        c += checksum32(cameraMetadata.data, static_cast<int64_t>(cameraMetadata.size));
    if (hasNoiseSample) {
        // Planes are hashed only while hasNoiseSample is set. dropSample clears it, so freed
        // planes are never read here.
        for (int k = 0; k < 3; ++k) c += checksum32(samplePlanes[k], samplePlaneSizes[k]);
    }
    contentChecksum = c;
}
