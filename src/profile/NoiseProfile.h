// The device noise profile: per colour channel and frequency level how strong and how structured the
// noise is, how it varies with brightness, where the profile came from and, optionally, the noise sample
// it was built from. One plain record; it owns its sample buffers and camera metadata and copies them
// deeply. Its bytes enter the content checksum, so it is zero-initialised, padding included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

class Image;
class ImageIO;
class MemFile;

// The marker of a statistics value that was never measured.
inline constexpr float kUnsetStatistic = -1000000.0f;

// No number a profile stores lies farther from zero than the unset marker: a statistic or curve factor
// beyond it comes only from damage, and squaring it overflows into black frames.
inline constexpr float kLargestStoredMagnitude = -kUnsetStatistic;

// Caller tag of the noise-sample planes. They come from Malloc and go back with Free.
inline constexpr uint32_t kNoiseSampleTag = 0x4E53504Cu;

// An owned block of bytes from the program allocator.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { clear(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    void clear();
    void assign(const void* bytes, uint64_t n);
    void copyFrom(const ByteBuffer& other) { assign(other.data, other.size); }
    void allocate(uint64_t n);
    bool empty() const { return size == 0; }

    uint8_t* data = nullptr;
    uint64_t size = 0;
};

// Noise measurements of one channel: levels L 0-4, direction plans P 0-4, angles A 0-15.
struct NoiseStatistics {
    float noiseMean[5];
    float noiseQ99[5];
    float noiseMedian[5];
    float scaleSpread[5][8];
    float textureQ99[5][5];
    float directionQ99[5][5][16];
    float residualQ99[5][5];
    float directionQ99Wide[5][5][16];
    float directionQ99Widest[5][5][16];
    // The block-matching section.
    float patternScore[5][8];
    int8_t patternOffsets[5][8][64]; // 24 (x, y) pairs; the remaining 16 bytes keep the reset value
    float matchContrastLow[2][5];
    float matchContrastHigh[2][5];

    static constexpr int kMeasuredFloats = 1305; // floats 0-1304: the noise measurements

    float* floats() { return noiseMean; }
    const float* floats() const { return noiseMean; }

    void reset();
    void clearBlockMatchingSection();
    void upgradeUnsetMarkers();
};
static_assert(sizeof(NoiseStatistics) == 8020);
static_assert(offsetof(NoiseStatistics, patternScore) == 5220);
static_assert(offsetof(NoiseStatistics, patternOffsets) == 5380);
static_assert(offsetof(NoiseStatistics, matchContrastLow) == 7940);
static_assert(offsetof(NoiseStatistics, matchContrastHigh) == 7980);

// One point of a brightness curve (stored as is in profile files).
struct EqualizerPoint {
    // Most measurements one point counts. Far above what fine-tuning merges into a point, exact as a
    // float, and far enough below the int32 limit that counting on never overflows. Files holding
    // more (or a negative count) are damaged.
    static constexpr int32_t kMaxCount = 1 << 24;

    float value; // noise level at this brightness, as a factor of the statistics
    float levelFactors[5];
    int32_t count; // measurements merged into the point; 0 = none
    // Set when the value did not come from a measurement: entered by the user (init) or filled in by
    // the curve fit. Every stored measurement clears it.
    uint8_t userSet;
    // The clipping flag of the last measurement stored in the point.
    uint8_t clipped;
    uint8_t outOfRange; // value above 3.0
    uint8_t reserved;

    void init(float x);
    void addMeasurement(float x, const float levelFactors[5], bool clipped, int32_t mode);
    // What a merge may keep: a measurement that was neither entered by the user nor clipped.
    bool holdsGoodMeasurement() const { return count != 0 && !userSet && !clipped; }
    // What the curve fit fills the other points from: a good measurement that is not out of range.
    bool holdsUsableMeasurement() const { return count > 0 && !userSet && !clipped && !outOfRange; }
};
static_assert(sizeof(EqualizerPoint) == 32);
static_assert(offsetof(EqualizerPoint, count) == 24);
static_assert(offsetof(EqualizerPoint, userSet) == 28);
static_assert(offsetof(EqualizerPoint, clipped) == 29);
static_assert(offsetof(EqualizerPoint, outOfRange) == 30);

class ProfileEqualizer;

// The copy of the three curves kept to undo the last automatic change.
struct EqualizerSnapshot {
    EqualizerPoint points[27];
    static void capture(ProfileEqualizer& equalizer);
    static void restore(ProfileEqualizer& equalizer);
};

// How new measurements enter a point.
enum EqualizerMergeMode : int32_t {
    kMergeKeepLarger = 0,
    kMergeKeepSmaller = 1,
    kMergeAverage = 2,
    kMergeReplace = 3
};

class ProfileEqualizer {
public:
    void reset();
    void autoComplete(bool refillUserSet);
    // Files one measurement per colour channel c into curve c, at the point of the channel's brightness
    // (0..255 scale), merged by mergeMode.
    void addChannelMeasurements(float value0, float value1, float value2, const float levels0[5],
                                const float levels1[5], const float levels2[5], float brightness0,
                                float brightness1, float brightness2, uint8_t clipped0, uint8_t clipped1,
                                uint8_t clipped2);

    EqualizerSnapshot snapshot;
    int32_t mergeMode;
    EqualizerPoint curves[3][9]; // curve k belongs to channel k; point i stands for brightness 32·i
    uint8_t snapshotHeld;
};

// Point score of the 27 points, negative results as 0.
float equalizerQuality(const ProfileEqualizer& equalizer);

// Fills the points of one curve that hold no usable measurement from the usable ones. With
// refillUserSet false the points with userSet are left as they are; with true they are filled too.
// Filled points get userSet 1, count 0 and unit level factors.
void fitEqualizerCurve(ProfileEqualizer& equalizer, EqualizerPoint curve[9], bool refillUserSet);

class NoiseProfile {
public:
    static constexpr int kMaxSampleSide = 512;
    static constexpr int kNameBytes = 51;
    static constexpr int kDescriptionBytes = 501;
    static constexpr uint64_t kMaxCameraMetadata = 786432;

    NoiseProfile();
    ~NoiseProfile();
    NoiseProfile(const NoiseProfile&) = delete;
    NoiseProfile& operator=(const NoiseProfile& source);

    void clear();
    void resetData();
    void dropNoiseSample();
    void setDeviceInfo(const ImageIO& source, bool videoMode);
    void setDeviceNameMode(bool videoMode);
    // 0 written (or no block to write), 1 the file cannot be opened, 2 a write error (the codes of a
    // profile save).
    int saveExifToFile(const std::filesystem::path& path) const;
    float quality() const;
    void qualityDetails(float* overall, float* raw, float levels[5], float* channel1, float* channel2,
                        float* channel3) const;
    void refreshChecksum();

    // The noise sample.
    static void storeNoiseSample(NoiseProfile& profile, const Image& image);
    static void decodeNoiseSample(const NoiseProfile& profile, Image& image);

    // The serial form, in files and in the host's clip record.
    static void write(const NoiseProfile& profile, MemFile& storage, bool includeSample, bool randomKey);
    static int read(NoiseProfile& profile, MemFile& storage, bool* needsRebuild);
    static int saveToMemory(const NoiseProfile& profile, void* buffer, int64_t capacity, int64_t* size,
                            bool includeSample);
    static int saveToFile(const NoiseProfile& profile, const std::filesystem::path& path, bool includeSample);
    static int loadFromMemory(NoiseProfile& profile, const void* data, int64_t length, bool* needsRebuild);
    static int loadFromFile(NoiseProfile& profile, const std::filesystem::path& path, bool* needsRebuild);
    // The check of a profile's numbers that every read applies: curve factors below 0 become 0 (the
    // curves' lowest factor); false when a number is past saving (a statistic, tolerance or curve
    // factor that is not finite or lies beyond kLargestStoredMagnitude, a level count or point count
    // outside its bounds). Numbers in range keep their bits.
    static bool clampToStoredRanges(NoiseProfile& profile);

    // Fields, in the record's order.
    uint8_t* samplePlanes[3]; // owned (Malloc); null when absent, valid while hasNoiseSample is set
    int32_t samplePlaneSizes[3];
    int32_t sampleWidth;
    int32_t sampleHeight;
    uint8_t byteOrderMarker;
    int32_t colorModel;
    // 0-2: the R, G, B planes, paired with the channel tables; 3-5: the colour-model channels, read by
    // the filter stages and quality().
    NoiseStatistics statistics[6];
    float channelTables[3][51];
    uint32_t reservedWords[3];
    uint8_t ready;
    int32_t sampleLevelCount;
    uint8_t clipping[3]; // R, G, B
    ProfileEqualizer equalizer;
    uint8_t hasNoiseSample;
    uint32_t sourceSignature;
    int32_t scanType;
    uint32_t sourceWidth;
    uint32_t sourceHeight;
    int32_t gammaKind;
    int32_t areaWidth;
    int32_t areaHeight;
    uint8_t reserved[52];
    ByteBuffer cameraMetadata;
    char deviceName[kNameBytes];         // UTF-8, always zero-terminated
    char description[kDescriptionBytes]; // UTF-8, always zero-terminated
    uint32_t contentChecksum;
};

// The numeric block from colorModel through clipping is checksummed and copied as one piece, padding
// included.
static_assert(offsetof(NoiseProfile, statistics) == offsetof(NoiseProfile, colorModel) + 4);
static_assert(offsetof(NoiseProfile, clipping) + 3 - offsetof(NoiseProfile, colorModel) == 48759);

// Work steps the benchmark adds for a profile with the flag set.
inline int benchmarkExtraSteps(int flag) {
    return flag == 1 ? 7 : 0;
}
