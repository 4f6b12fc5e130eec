// The serial form of a noise profile, shared by the *.dnp files and the blob in the host's clip record.
// Both come from outside, so the reader checks every count and size against the data before it uses
// it and builds the result in a temporary profile: the target changes only on success (and on the
// "old profile without sample" result, which hands the caller the readable part).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/Allocator.h"
#include "core/MemFile.h"
#include "image/ColorModel.h"
#include "plat/Clock.h"
#include "plat/CodePage.h"
#include "profile/NoiseProfile.h"
#include "profile/NoiseSampleCoder.h"
#include "profile/PresetFile.h"
#include "profile/VersionSignature.h"

// The statistics blocks, tables and curves are stored as their memory images.
static_assert(std::endian::native == std::endian::little, "profile blocks are stored little-endian");

// Converts a NUL-terminated field of n bytes from the system's ANSI code page to UTF-8 in place. Text
// whose UTF-8 form does not fit is cut before the first character that would not fit whole; the field
// always ends in a NUL.
void ansiToUtf8(char* field, int64_t n);

namespace {

constexpr int kHeaderBytes = 12;
constexpr int kCurveBytes = 9 * 32;
constexpr int kOldCurveBytes = 9 * 28;
constexpr int kOldPointBytes = 28;
constexpr uint64_t kMaxMetadataBytes = NoiseProfile::kMaxCameraMetadata;
constexpr int kMaxLevelCount = 5;

// Key byte of the blobs and the fallback of a random key that came out as 0. Any non-zero value
// works (readers take the key from the header), but it must stay fixed so that two saves of one
// profile give identical bytes.
constexpr uint8_t kFixedKeyByte = 0x5B;

// Header flags.
constexpr uint8_t kFlagSample = 0x01;
constexpr uint8_t kFlagMetadata = 0x02;
constexpr uint8_t kFlagReadyValid = 0x04;
constexpr uint8_t kFlagReady = 0x08;

// Version indices where the layout changes.
constexpr int32_t kOldestProfileIndex = 5;
constexpr int32_t kSignatureIndex = 7;     // the source signature is stored from here on
constexpr int32_t kCurrentLayoutIndex = 9; // statistics, tables and 32-byte points from here on
constexpr int32_t kLastMinusOneIndex = 10; // unset values were stored as -1.0 up to here
constexpr int32_t kUtf8Index = 12;         // texts were in the ANSI code page before

uint8_t randomKeyByte() {
    int64_t counter = 0;
    plat::queryPerformanceCounter(counter);
    return static_cast<uint8_t>(counter);
}

void putU32(MemFile& storage, uint32_t value) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    storage.write(bytes, 4);
}

bool getU32(MemFile& storage, uint32_t& value) {
    uint8_t bytes[4];
    if (!storage.read(bytes, 4)) return false;
    value =
        uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    return true;
}

bool getI32(MemFile& storage, int32_t& value) {
    uint32_t u;
    if (!getU32(storage, u)) return false;
    value = static_cast<int32_t>(u);
    return true;
}

int64_t remaining(const MemFile& storage) {
    return storage.size() - storage.position();
}

// Reads and drops a scrambled block of n bytes.
bool skipBlock(MemFile& storage, int64_t n) {
    if (remaining(storage) < n) return false;
    storage.seek(storage.position() + n, false);
    return true;
}

// Text length of a field that the writer stores with its NUL: at most capacity - 1 bytes.
int64_t fieldTextLength(const char* field, int64_t capacity) {
    const void* zero = std::memchr(field, 0, static_cast<size_t>(capacity));
    return zero ? static_cast<const char*>(zero) - field : capacity - 1;
}

// Three curves of nine 28-byte points (value, four level factors, count, three flags) into the current
// 32-byte points; the fifth level factor becomes 1.0.
bool readOldCurves(MemFile& storage, uint8_t key, ProfileEqualizer& equalizer) {
    uint8_t block[kOldCurveBytes];
    for (int k = 0; k < 3; ++k) {
        if (!storage.readScrambled(block, kOldCurveBytes, key)) return false;
        for (int i = 0; i < 9; ++i) {
            const uint8_t* old = block + i * kOldPointBytes;
            EqualizerPoint& point = equalizer.curves[k][i];
            std::memcpy(&point.value, old, 4);
            std::memcpy(point.levelFactors, old + 4, 16);
            point.levelFactors[4] = 1.0f;
            std::memcpy(&point.count, old + 20, 4);
            point.userSet = old[24];
            point.clipped = old[25];
            point.outOfRange = old[26];
        }
    }
    return true;
}

// The version's body from after the colour-model byte up to and including the end mark.
bool readBlocks(MemFile& storage, int32_t v, uint8_t key, NoiseProfile& t) {
    if (v >= kCurrentLayoutIndex) {
        for (NoiseStatistics& block : t.statistics) {
            if (!storage.readScrambled(&block, sizeof block, key)) return false;
        }
        for (auto& table : t.channelTables) {
            if (!storage.readScrambled(table, sizeof table, key)) return false;
        }
        if (!storage.readScrambled(&t.sampleLevelCount, 4, key)) return false;
        for (uint8_t& flag : t.clipping) {
            if (!storage.readScrambled(&flag, 1, key)) return false;
        }
        for (uint32_t& word : t.reservedWords) {
            if (!storage.readScrambled(&word, 4, key)) return false;
        }
        for (auto& curve : t.equalizer.curves) {
            if (!storage.readScrambled(curve, kCurveBytes, key)) return false;
        }
    } else {
        // Blocks of measurements the current statistics replaced; the profile is rebuilt instead.
        if (v <= 6 && !skipBlock(storage, 864)) return false;
        if (v == 7 && !skipBlock(storage, 2400)) return false;
        if (!skipBlock(storage, 4279)) return false;
        if (!readOldCurves(storage, key, t.equalizer)) return false;
    }
    uint8_t endMark;
    return storage.readScrambled(&endMark, 1, key);
}

bool withinStoredMagnitude(const float* values, size_t n) {
    // Written so that NaN fails too.
    return std::all_of(values, values + n, [](float v) { return std::fabs(v) <= kLargestStoredMagnitude; });
}

template <typename Array> bool withinStoredMagnitude(const Array& a) {
    return withinStoredMagnitude(reinterpret_cast<const float*>(&a), sizeof a / sizeof(float));
}

// What the writer stores of a factor that the reader would refuse or clamp: NaN as 0 too.
float storableCurveFactor(float factor) {
    return factor >= 0.0f ? std::min(factor, kLargestStoredMagnitude) : 0.0f;
}

// A curve factor scales the measured noise: 0 is the curves' lowest, so one below it is brought up.
bool clampCurveFactor(float& factor) {
    if (!std::isfinite(factor) || factor > kLargestStoredMagnitude) return false;
    if (factor < 0.0f) factor = 0.0f;
    return true;
}

bool readSample(MemFile& storage, NoiseProfile& t) {
    uint32_t width, height;
    if (!getU32(storage, width) || !getU32(storage, height)) return false;
    if (width < 1 || height < 1 || width > NoiseProfile::kMaxSampleSide ||
        height > NoiseProfile::kMaxSampleSide) {
        return false;
    }
    const int64_t m = int64_t{width} * height;
    // The buffers belong to t from the start, so a later failure frees them with it.
    t.hasNoiseSample = 1;
    t.sampleWidth = static_cast<int32_t>(width);
    t.sampleHeight = static_cast<int32_t>(height);
    for (int k = 0; k < 3; ++k) {
        uint32_t n;
        if (!getU32(storage, n)) return false;
        if (n > kMaxCodedPlaneBytes || n < minCodedPlaneBytes(m) || n > remaining(storage)) return false;
        t.samplePlanes[k] = static_cast<uint8_t*>(Malloc(n, kNoiseSampleTag));
        t.samplePlaneSizes[k] = static_cast<int32_t>(n);
        if (!storage.read(t.samplePlanes[k], n)) return false;
    }
    return true;
}

bool readMetadata(MemFile& storage, uint8_t key, NoiseProfile& t) {
    uint32_t n;
    if (!getU32(storage, n)) return false;
    if (n > kMaxMetadataBytes || n > remaining(storage)) return false;
    if (n == 0) return true;
    t.cameraMetadata.allocate(n);
    return storage.readScrambled(t.cameraMetadata.data, n, key);
}

// Appends the UTF-8 form of code point c when it fits before end; false when it does not.
bool putUtf8(char*& out, const char* end, char32_t c) {
    uint8_t bytes[4];
    int count;
    if (c < 0x80) {
        bytes[0] = static_cast<uint8_t>(c);
        count = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        bytes[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        count = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        count = 3;
    } else {
        bytes[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
        bytes[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        count = 4;
    }
    if (end - out < count) return false;
    std::memcpy(out, bytes, static_cast<size_t>(count));
    out += count;
    return true;
}

} // namespace

void ansiToUtf8(char* field, int64_t n) {
    if (!field || n <= 0) return;
    // One wide character per byte; the last of the n is forced to 0, so at most n - 1 remain.
    std::u16string wide =
        plat::ansiToWide(std::string_view(field, static_cast<size_t>(fieldTextLength(field, n))));
    if (wide.size() > static_cast<size_t>(n - 1)) wide.resize(static_cast<size_t>(n - 1));

    char* out = field;
    const char* end = field + n - 1; // the last byte stays for the NUL
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c == 0) break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // an unpaired half of a pair
        }
        if (!putUtf8(out, end, c)) break;
    }
    std::memset(out, 0, static_cast<size_t>(field + n - out));
}

void NoiseProfile::write(const NoiseProfile& profile, MemFile& storage, bool includeSample, bool randomKey) {
    const NoiseProfile& p = profile; // only read: writing never changes the source

    uint8_t key = randomKey ? randomKeyByte() : 0;
    if (key == 0) key = kFixedKeyByte;

    // Only parts that the reader accepts are written, so a written profile always loads again.
    bool withSample = includeSample && p.hasNoiseSample && p.sampleWidth >= 1 && p.sampleHeight >= 1 &&
                      p.sampleWidth <= kMaxSampleSide && p.sampleHeight <= kMaxSampleSide;
    for (int k = 0; k < 3 && withSample; ++k) {
        withSample = p.samplePlanes[k] && p.samplePlaneSizes[k] <= kMaxCodedPlaneBytes &&
                     p.samplePlaneSizes[k] >= minCodedPlaneBytes(int64_t{p.sampleWidth} * p.sampleHeight);
    }
    const bool withMetadata = !p.cameraMetadata.empty() && p.cameraMetadata.size <= kMaxMetadataBytes;

    uint8_t flags = kFlagReadyValid;
    if (withSample) flags |= kFlagSample;
    if (withMetadata) flags |= kFlagMetadata;
    if (p.ready) flags |= kFlagReady;

    uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, CurrentVersionCode, 4);
    header[4] = static_cast<uint8_t>(kProfileKindTag & 0xFF);
    header[5] = static_cast<uint8_t>(kProfileKindTag >> 8);
    header[6] = flags;
    header[7] = key;
    storage.write(header, kHeaderBytes);

    const uint8_t zero = 0;
    storage.write(p.deviceName, fieldTextLength(p.deviceName, kNameBytes));
    storage.write(&zero, 1);
    storage.write(p.description, fieldTextLength(p.description, kDescriptionBytes));
    storage.write(&zero, 1);
    const uint8_t colorModel = static_cast<uint8_t>(p.colorModel);
    storage.write(&colorModel, 1);

    for (const NoiseStatistics& block : p.statistics) storage.writeScrambled(&block, sizeof block, key);
    for (const auto& table : p.channelTables) storage.writeScrambled(table, sizeof table, key);
    storage.writeScrambled(&p.sampleLevelCount, 4, key);
    for (const uint8_t& flag : p.clipping) storage.writeScrambled(&flag, 1, key);
    for (const uint32_t& word : p.reservedWords) storage.writeScrambled(&word, 4, key);
    // Counts and factors the reader would refuse come only from a direct edit or a run-away ratio, never
    // from a measurement: store them within the bounds.
    EqualizerPoint curves[3][9];
    std::memcpy(curves, p.equalizer.curves, sizeof curves);
    for (auto& curve : curves) {
        for (EqualizerPoint& point : curve) {
            point.count = std::clamp(point.count, 0, EqualizerPoint::kMaxCount);
            point.value = storableCurveFactor(point.value);
            for (float& factor : point.levelFactors) factor = storableCurveFactor(factor);
        }
    }
    for (const auto& curve : curves) storage.writeScrambled(curve, kCurveBytes, key);
    const uint8_t endMark = 1;
    storage.writeScrambled(&endMark, 1, key);

    if (withSample) {
        putU32(storage, static_cast<uint32_t>(p.sampleWidth));
        putU32(storage, static_cast<uint32_t>(p.sampleHeight));
        for (int k = 0; k < 3; ++k) {
            putU32(storage, static_cast<uint32_t>(p.samplePlaneSizes[k]));
            storage.write(p.samplePlanes[k], p.samplePlaneSizes[k]);
        }
    }
    if (withMetadata) {
        putU32(storage, static_cast<uint32_t>(p.cameraMetadata.size));
        storage.writeScrambled(p.cameraMetadata.data, static_cast<int64_t>(p.cameraMetadata.size), key);
    }

    putU32(storage, p.sourceSignature);
    putU32(storage, static_cast<uint32_t>(p.scanType));
    putU32(storage, p.sourceWidth);
    putU32(storage, p.sourceHeight);
    putU32(storage, static_cast<uint32_t>(p.gammaKind));
    putU32(storage, static_cast<uint32_t>(std::max(p.areaWidth, 0)));
    putU32(storage, static_cast<uint32_t>(std::max(p.areaHeight, 0)));
    storage.write(p.reserved, sizeof p.reserved);
}

int NoiseProfile::read(NoiseProfile& profile, MemFile& storage, bool* needsRebuild) {
    if (needsRebuild) *needsRebuild = false;

    uint8_t header[kHeaderBytes];
    if (!storage.read(header, kHeaderBytes)) return 2;
    char code[4];
    std::memcpy(code, header, 4);
    const int32_t v = signatureIndex(code);
    const uint16_t tag = static_cast<uint16_t>(header[4] | header[5] << 8);
    const uint8_t flags = header[6];
    const uint8_t key = header[7];

    if (tag == kProfileKindTag) {
        if (v == -1) return 5;
    } else if (v == -1 || v > 2) {
        return 3;
    }
    if (v <= 1) return 4;

    // About 50 KB: kept off the stack.
    auto t = std::make_unique<NoiseProfile>();
    if (!storage.readString(t->deviceName, kNameBytes)) return 2;
    if (!storage.readString(t->description, kDescriptionBytes)) return 2;
    uint8_t colorModel;
    if (!storage.read(&colorModel, 1)) return 2;
    t->colorModel = colorModel;
    if (v < kOldestProfileIndex) return 4;
    // Both pick tables by index further on.
    if (colorModel >= kColorModelCount) return 2;

    if (!readBlocks(storage, v, key, *t)) return 2;
    if (!clampToStoredRanges(*t)) return 2;
    if ((flags & kFlagSample) && !readSample(storage, *t)) return 2;
    if ((flags & kFlagMetadata) && !readMetadata(storage, key, *t)) return 2;

    if (v >= kSignatureIndex && !getU32(storage, t->sourceSignature)) return 2;
    if (v >= kCurrentLayoutIndex) {
        uint32_t width, height;
        if (!getI32(storage, t->scanType) || !getU32(storage, width) || !getU32(storage, height) ||
            !getI32(storage, t->gammaKind) || !getI32(storage, t->areaWidth) ||
            !getI32(storage, t->areaHeight) || !storage.read(t->reserved, sizeof t->reserved)) {
            return 2;
        }
        t->sourceWidth = width;
        t->sourceHeight = height;
    }

    if (v <= kLastMinusOneIndex) {
        for (NoiseStatistics& block : t->statistics) block.upgradeUnsetMarkers();
    }
    if (v < kUtf8Index) {
        ansiToUtf8(t->deviceName, kNameBytes);
        ansiToUtf8(t->description, kDescriptionBytes);
        t->areaWidth = 0;
        t->areaHeight = 0;
        std::memset(t->reserved, 0, sizeof t->reserved);
    }
    // The writer never stores a negative side; one here is damage, whether or not a sample replaces it.
    if (t->areaWidth < 0 || t->areaHeight < 0) return 2;
    if (t->hasNoiseSample) {
        t->areaWidth = t->sampleWidth;
        t->areaHeight = t->sampleHeight;
    }

    int result = 0;
    if (v >= kCurrentLayoutIndex) {
        // Writers before the ready bit existed stored only ready profiles.
        t->ready = (flags & kFlagReadyValid) ? ((flags & kFlagReady) ? 1 : 0) : 1;
    } else {
        t->ready = 0;
        if (t->hasNoiseSample) {
            if (needsRebuild) *needsRebuild = true;
        } else {
            result = 6;
        }
    }
    profile = *t;
    return result;
}

bool NoiseProfile::clampToStoredRanges(NoiseProfile& profile) {
    NoiseProfile& p = profile;
    if (p.sampleLevelCount < 0 || p.sampleLevelCount > kMaxLevelCount) return false;
    // Negative statistics are extrapolated values or the unset marker and tolerances are only compared,
    // so any sign is kept: only numbers the stages cannot compute with are refused.
    for (const NoiseStatistics& s : p.statistics) {
        if (!withinStoredMagnitude(s.floats(), NoiseStatistics::kMeasuredFloats) ||
            !withinStoredMagnitude(s.patternScore) || !withinStoredMagnitude(s.matchContrastLow) ||
            !withinStoredMagnitude(s.matchContrastHigh)) {
            return false;
        }
    }
    if (!withinStoredMagnitude(p.channelTables)) return false;
    for (auto& curve : p.equalizer.curves) {
        for (EqualizerPoint& point : curve) {
            // Counts beyond the bound would overflow when averaging.
            if (point.count < 0 || point.count > EqualizerPoint::kMaxCount) return false;
            if (!clampCurveFactor(point.value)) return false;
            for (float& factor : point.levelFactors) {
                if (!clampCurveFactor(factor)) return false;
            }
        }
    }
    return true;
}

int NoiseProfile::saveToMemory(const NoiseProfile& profile, void* buffer, int64_t capacity, int64_t* size,
                               bool includeSample) {
    MemFile storage(262144, &standardAllocator());
    write(profile, storage, includeSample, false);
    if (size) *size = storage.size();
    if (!buffer || capacity < storage.size()) return 3;
    std::memcpy(buffer, storage.data(), static_cast<size_t>(storage.size()));
    return 0;
}

int NoiseProfile::saveToFile(const NoiseProfile& profile, const std::filesystem::path& path,
                             bool includeSample) {
    MemFile storage(262144, &standardAllocator());
    write(profile, storage, includeSample, true);
    return storage.save(path); // 0 saved, 1 cannot open, 2 write failed
}

int NoiseProfile::loadFromMemory(NoiseProfile& profile, const void* data, int64_t length,
                                 bool* needsRebuild) {
    MemFile storage(&standardAllocator());
    if (data && length > 0) storage.write(data, length);
    storage.seek(0, false);
    const int result = read(profile, storage, needsRebuild);
    profile.refreshChecksum();
    return result;
}

int NoiseProfile::loadFromFile(NoiseProfile& profile, const std::filesystem::path& path, bool* needsRebuild) {
    MemFile storage(&standardAllocator());
    if (!storage.load(path)) return 1;
    storage.seek(0, false);
    const int result = read(profile, storage, needsRebuild);
    profile.refreshChecksum();
    return result;
}
