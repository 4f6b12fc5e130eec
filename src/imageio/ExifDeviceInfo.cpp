// Camera facts from a TIFF main directory and its Exif sub-directory, with the ISO and a few settings
// that only the maker notes of some camera makers carry reliably.
//
// Maker notes are private structures whose counts and offsets come straight from the file, so every
// read of a note goes through NoteView, which answers false instead of reading outside the note's
// bytes: an entry or value outside the note is skipped, a count outside it makes the note malformed.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "imageio/ImageFileData.h"
#include "imageio/ImageIO.h"
#include "imageio/MemoryTiffReader.h"
#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffTagEntry.h"

namespace {

enum ExifTagNumber : uint32_t {
    kTagMake = 271,
    kTagModel = 272,
    kTagSoftware = 305,
    kTagExposureTime = 33434,
    kTagExposureProgram = 34850,
    kTagIsoSpeedRatings = 34855,
    kTagSensitivityType = 34864,
    kTagStandardOutputSensitivity = 34865,
    kTagRecommendedExposureIndex = 34866,
    kTagCompressedBitsPerPixel = 37122,
    kTagShutterSpeedValue = 37377,
    kTagApertureValue = 37378,
    kTagMeteringMode = 37383,
    kTagLightSource = 37384,
    kTagFlash = 37385,
    kTagPixelXDimension = 40962,
    kTagPixelYDimension = 40963,
    kTagExposureIndex = 41493,
    kTagContrast = 41992,
    kTagSaturation = 41993,
    kTagSharpness = 41994,
};

constexpr float kLn2 = 0.69314718f;

int32_t clampToInt32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Truncation toward zero, NaN as 0, clamped to the 32-bit range.
int32_t truncateToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Nearest integer, halves upward.
int32_t roundToInt32(double v) {
    return truncateToInt32(std::floor(v + 0.5));
}

// A float-valued entry (RATIONAL, SRATIONAL, FLOAT): its value, or the first of a list.
bool floatValue(const TiffTagEntry* entry, float& out) {
    if (const auto* single = dynamic_cast<const TiffTagEntryT<float>*>(entry)) {
        out = single->value;
        return true;
    }
    if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<float>>*>(entry)) {
        if (list->value.empty()) return false;
        out = list->value[0];
        return true;
    }
    return false;
}

template <typename T> bool firstInteger(const TiffTagEntry& entry, int64_t& out) {
    if (const auto* single = dynamic_cast<const TiffTagEntryT<T>*>(&entry)) {
        out = single->value;
        return true;
    }
    if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<T>>*>(&entry)) {
        out = list->value.empty() ? 0 : list->value[0];
        return true;
    }
    return false;
}

// The entry when it is present with the SHORT type.
const TiffTagEntry* shortTag(const TiffDirectory& dir, uint32_t tag) {
    const TiffTagEntry* entry = dir.findTag(tag);
    return entry && entry->type == kTiffShort ? entry : nullptr;
}

// The bytes of an UNDEFINED entry (count 1 keeps a single byte, which no reader here wants).
const std::vector<char>* undefinedBytes(const TiffDirectory& dir, uint32_t tag) {
    const auto* entry = dynamic_cast<const TiffTagEntryT<std::vector<char>>*>(dir.findTag(tag));
    return entry && entry->type == kTiffUndefined ? &entry->value : nullptr;
}

// A zero-terminated text of at most `maxChars` characters, upper-cased (ASCII).
std::string upperCased(const char* text, size_t maxChars) {
    std::string out(text, text ? strnlen(text, maxChars) : 0);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool contains(std::string_view text, const char* word) {
    return text.find(word) != std::string_view::npos;
}

template <size_t N> void copyText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::strncpy(field, text.c_str(), N - 1); // stops at an embedded zero as the C text would
}

// Bounded reads of a maker note in its byte order.
struct NoteView {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint32_t fileOffset = 0; // where the note lay in its TIFF structure
    bool bigEndian = false;

    bool inside(uint64_t at, uint64_t bytes) const { return at <= size && bytes <= size - at; }
    bool u16(uint64_t at, uint16_t& v) const {
        if (!inside(at, 2)) return false;
        v = bigEndian ? static_cast<uint16_t>(data[at] << 8 | data[at + 1])
                      : static_cast<uint16_t>(data[at] | data[at + 1] << 8);
        return true;
    }
    bool u32(uint64_t at, uint32_t& v) const {
        uint16_t a = 0, b = 0;
        if (!u16(at, a) || !u16(at + 2, b)) return false;
        v = bigEndian ? (uint32_t{a} << 16 | b) : (uint32_t{b} << 16 | a);
        return true;
    }
    bool startsWith(const char* text, size_t n) const { return size >= n && std::memcmp(data, text, n) == 0; }
};

// One 12-byte entry of a note; `at` is where it starts (its value field lies at at + 8).
struct NoteEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;
    uint64_t at = 0;
};

bool readEntry(const NoteView& note, uint64_t at, NoteEntry& e) {
    e.at = at;
    return note.inside(at, 12) && note.u16(at, e.tag) && note.u16(at + 2, e.type) &&
           note.u32(at + 4, e.count) && note.u32(at + 8, e.value);
}

// The Exif directory's maker note as a view in the structure's byte order; false when there is none
// to read (absent, not UNDEFINED bytes, or without the offset it was read from).
bool findMakerNote(const TiffDirectory* exif, NoteView& note) {
    if (!exif) return false;
    const std::vector<char>* bytes = undefinedBytes(*exif, kTiffTagMakerNote);
    if (!bytes || exif->makerNoteOffset() == 0) return false;
    note.data = reinterpret_cast<const uint8_t*>(bytes->data());
    note.size = bytes->size();
    note.fileOffset = exif->makerNoteOffset();
    note.bigEndian = exif->stream() != nullptr && exif->stream()->bigEndian != 0;
    return true;
}

// The entry count at `at`. A count above the limit is tried byte-swapped; when that fits, the note is
// in the opposite byte order. False for a count outside the note or above the limit either way.
bool entryCount(NoteView& note, uint64_t at, uint32_t limit, uint16_t& count) {
    if (!note.u16(at, count)) return false;
    if (count <= limit) return true;
    count = static_cast<uint16_t>(count >> 8 | count << 8);
    if (count > limit) return false;
    note.bigEndian = !note.bigEndian;
    return true;
}

// Camera-settings ISO codes (index 16 of Canon tag 1).
int32_t canonSettingsIso(uint16_t v) {
    switch (v) {
    case 16:
        return 50;
    case 17:
        return 100;
    case 18:
        return 200;
    case 19:
        return 400;
    case 20:
        return 800;
    default:
        break;
    }
    if (v >= 16385 && (v & 0x3FFF) <= 6400) return v & 0x3FFF;
    return 0;
}

// Shot-information ISO (Canon tag 4) from its values 1 and 2, in the APEX-like scale of 1/32 steps
// where thirds are written as 12 and 20. Sets `done` when the entry settles the scan.
int32_t canonShotIso(int16_t a, int16_t b, bool& done) {
    done = false;
    if (b == 0) return 0;
    done = true;
    const int32_t sum = int32_t{a} + b;
    const int32_t m = sum > 0 ? sum : b;
    const int32_t n = m < 0 ? -m : m;
    const int32_t f = n & 31;
    const double fraction = f == 12 ? 32.0 / 3.0 : f == 20 ? 64.0 / 3.0 : static_cast<double>(f);
    const double u = (m < 0 ? -1.0 : 1.0) * (n - f + fraction) / 32.0;
    if (u < 3.0 || u > 16.0) return 0;
    return roundToInt32(3.125 * std::pow(2.0, u));
}

// Pentax ISO codes as (code, ISO): a scale index, a code from 258 up, or the ISO itself.
constexpr uint16_t kPentaxIso[][2] = {
    {3, 50},    {50, 50},    {258, 50},    {4, 64},     {5, 80},    {6, 100},   {100, 100},  {260, 100},
    {7, 125},   {125, 125},  {8, 160},     {160, 160},  {9, 200},   {200, 200}, {262, 200},  {10, 250},
    {250, 250}, {11, 320},   {320, 320},   {12, 400},   {264, 400}, {400, 400}, {13, 500},   {14, 640},
    {15, 800},  {266, 800},  {800, 800},   {16, 1000},  {17, 1250}, {18, 1600}, {268, 1600}, {1600, 1600},
    {21, 3200}, {270, 3200}, {3200, 3200}, {22, 4000},  {23, 5000}, {24, 6400}, {259, 70},   {261, 140},
    {263, 280}, {265, 560},  {267, 1100},  {269, 2200},
};

int32_t pentaxIso(uint16_t v) {
    for (const auto& [code, iso] : kPentaxIso)
        if (code == v) return iso;
    return 0;
}

// Sharpness of a Nikon note's tag 6; -1 for "automatic" and anything unknown.
int32_t nikonSharpness(const std::string& text) {
    const std::string t(text.c_str()); // up to an embedded zero, as the camera's C text
    if (t == "NONE  ") return 3;
    if (t == "LOW   ") return 1;
    if (t == "NORMAL") return 0;
    if (t == "HIGH  ") return 2;
    return -1;
}

// The kind-16 Nikon note: a TIFF structure of its own, 10 bytes in. TiffError escapes to the caller.
void readNikonTiffNote(const NoteView& note, const std::string& model, int32_t& iso, int32_t& sharpness,
                       int32_t& noiseReduction) {
    if (note.size <= 10) throw TiffError(kTiffErrHeader, "Nikon maker note too short");
    MemoryTiffReader reader;
    reader.open(note.data + 10, note.size - 10);
    const TiffDirectory* d = reader.directory(0);
    if (!d) return;

    bool lookAt37 = true;
    if (const TiffTagEntry* e = d->findTag(2)) {
        const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned short>>*>(e);
        if (e->type == kTiffShort && list && list->value.size() >= 2) {
            const uint16_t v = list->value[0] < 2 ? list->value[1] : list->value[0];
            if (v >= 2) iso = v;
        } else if (const std::vector<char>* b = undefinedBytes(*d, 2);
                   b && b->size() >= 4 && (*b)[0] == 0 && (*b)[1] == 0 && (*b)[2] == 0 && (*b)[3] == 0) {
            if (contains(model, "D300")) {
                iso = 100;
                lookAt37 = false;
            }
        }
    }
    if (iso == 0 && lookAt37) {
        if (const std::vector<char>* b = undefinedBytes(*d, 37); b && !b->empty()) {
            const double steps = static_cast<uint8_t>((*b)[0]);
            iso = roundToInt32(100.0 * std::pow(2.0, steps / 12.0 - 5.0));
        }
    }
    if (const auto* text = dynamic_cast<const TiffTagEntryT<std::string>*>(d->findTag(6)))
        sharpness = nikonSharpness(text->value);
    if (const std::vector<char>* b = undefinedBytes(*d, 35); b && b->size() > 50) {
        const auto byte = static_cast<int8_t>((*b)[50]);
        if (byte <= -119) sharpness = static_cast<uint8_t>(byte);
    }
    if (const TiffTagEntry* e = shortTag(*d, 177)) {
        const int64_t v = ExifDeviceInfo::integerTagValue(e);
        if (v == 0 || v == 1 || v == 2 || v == 4 || v == 6) noiseReduction = static_cast<int32_t>(v);
    }
}

// CompressedBitsPerPixel: a fraction below 1 is taken as per byte, so it is counted in bits.
void readCompressedBitsPerPixel(const TiffDirectory& dir, ExifDeviceInfo& info) {
    float x = 0;
    if (!floatValue(dir.findTag(kTagCompressedBitsPerPixel), x)) return;
    if (x > 0 && x < 1) x *= 8;
    info.compression = truncateToInt32(x);
    info.compressionValid = 1;
}

void setIso(ExifDeviceInfo& info, int64_t v) {
    info.iso = clampToInt32(v);
    info.isoValid = 1;
    info.valid = 1;
}

// ISOSpeedRatings. Some makers' cameras write a code below 50 in place of the sensitivity (1/200 of
// it); the makers that write small true values are excepted.
void readIsoSpeedRatings(const TiffDirectory& exif, ExifDeviceInfo& info) {
    const TiffTagEntry* e = exif.findTag(kTagIsoSpeedRatings);
    if (!e || (e->type != kTiffShort && e->type != kTiffLong) || e->count == 0) return;
    int64_t v = ExifDeviceInfo::integerTagValue(e);
    if (v == 0 || v == 65535) return;
    const std::string_view make(info.make, strnlen(info.make, sizeof info.make));
    if (!make.empty() && !contains(make, "Apple") && !contains(make, "samsung") && !contains(make, "NIKON") &&
        v < 50)
        v *= 200;
    setIso(info, v);
}

// One LONG or SHORT value of a tag that must hold exactly one of that type.
bool singleValue(const TiffDirectory& dir, uint32_t tag, uint16_t type, int64_t& v) {
    const TiffTagEntry* e = dir.findTag(tag);
    if (!e || e->type != type || e->count != 1) return false;
    v = ExifDeviceInfo::integerTagValue(e);
    return true;
}

void readMakerNotes(const TiffDirectory& exif, ExifDeviceInfo& info) {
    const std::string make = upperCased(info.make, 31);
    const bool noExposureIndex = !info.exposureIndexValid;
    if (contains(make, "CANON")) {
        int32_t iso = 0;
        if (!info.isoValid && noExposureIndex && ExifDeviceInfo::readCanonMakerNote(&exif, iso) && iso != 0)
            setIso(info, iso);
    } else if (contains(make, "NIKON")) {
        int32_t iso = 0, sharpness = ExifDeviceInfo::kNoMakerNoteValue, noiseReduction = -1;
        if (ExifDeviceInfo::readNikonMakerNote(&exif, info.model, iso, sharpness, noiseReduction)) {
            // A 16-bit ISOSpeedRatings cannot hold the higher sensitivities the note knows.
            if (noExposureIndex && iso != 0 && (iso > 65535 || !info.isoValid)) setIso(info, iso);
            if (sharpness >= 0) {
                info.sharpness = sharpness;
                info.sharpnessValid = 1;
            } else if (sharpness == -1) {
                info.sharpness = -1; // "automatic": the EXIF Sharpness is not taken either
                info.sharpnessValid = 0;
            }
            info.highIsoNoiseReduction = noiseReduction >= 0 ? noiseReduction : -1;
            info.highIsoNoiseReductionValid = noiseReduction >= 0 ? 1 : 0;
        }
    } else if (contains(make, "CASIO")) {
        int32_t iso = 0;
        if (ExifDeviceInfo::readCasioMakerNote(&exif, iso) && noExposureIndex && iso != 0) setIso(info, iso);
    }
    if (contains(make, "PENTAX") || contains(make, "ASAHI")) {
        int32_t iso = 0;
        if (ExifDeviceInfo::readPentaxMakerNote(&exif, iso) && noExposureIndex && iso != 0) setIso(info, iso);
    }
}

void readExifDirectory(const TiffDirectory& exif, ExifDeviceInfo& info) {
    info.hasExifDirectory = 1;
    if (info.width == 0)
        info.width = clampToInt32(ExifDeviceInfo::integerTagValue(exif.findTag(kTagPixelXDimension)));
    if (info.height == 0)
        info.height = clampToInt32(ExifDeviceInfo::integerTagValue(exif.findTag(kTagPixelYDimension)));

    float t = 0, v = 0;
    bool haveTime = floatValue(exif.findTag(kTagExposureTime), t);
    if (!haveTime && floatValue(exif.findTag(kTagShutterSpeedValue), v)) {
        t = 1.0f / std::exp(v * kLn2);
        haveTime = true;
    }
    if (haveTime && t > 0 && std::isfinite(t)) {
        info.exposureTime = t;
        info.exposureTimeValid = 1;
        info.valid = 1;
    }

    if (floatValue(exif.findTag(kTagExposureIndex), v)) {
        info.exposureIndex = v;
        info.exposureIndexValid = 1;
        info.valid = 1;
    }

    readIsoSpeedRatings(exif, info);
    int64_t type = 0, value = 0;
    if (!info.isoValid && singleValue(exif, kTagSensitivityType, kTiffShort, type) && type == 1 &&
        singleValue(exif, kTagStandardOutputSensitivity, kTiffLong, value) && value != 0)
        setIso(info, value);
    // A recommended index is taken only where ISOSpeedRatings cannot hold it.
    if (!info.isoValid && singleValue(exif, kTagRecommendedExposureIndex, kTiffLong, value) && value > 65535)
        setIso(info, value);

    readMakerNotes(exif, info);

    if (const TiffTagEntry* e = shortTag(exif, kTagExposureProgram)) {
        info.exposureProgram = clampToInt32(ExifDeviceInfo::integerTagValue(e));
        info.exposureProgramValid = 1;
    }
    if (const TiffTagEntry* e = exif.findTag(kTagLightSource)) {
        info.lightSource = clampToInt32(ExifDeviceInfo::integerTagValue(e));
        info.lightSourceValid = 1;
    }
    if (const TiffTagEntry* e = shortTag(exif, kTagFlash)) {
        info.flashFired = (ExifDeviceInfo::integerTagValue(e) & 7) != 0 ? 1 : 0;
        info.flashValid = 1;
    }
    if (floatValue(exif.findTag(kTagApertureValue), v) && v < 12) {
        info.fNumber = std::exp(v * kLn2 / 2);
        info.fNumberValid = 1;
    }
    if (const TiffTagEntry* e = exif.findTag(kTagMeteringMode)) {
        info.meteringMode = clampToInt32(ExifDeviceInfo::integerTagValue(e));
        info.meteringModeValid = 1;
    }

    if (!info.sharpnessValid && info.sharpness != -1) {
        if (const TiffTagEntry* e = shortTag(exif, kTagSharpness)) {
            info.sharpness = clampToInt32(ExifDeviceInfo::integerTagValue(e));
            info.sharpnessValid = 1;
        }
    }
    if (const TiffTagEntry* e = shortTag(exif, kTagContrast)) {
        info.contrast = clampToInt32(ExifDeviceInfo::integerTagValue(e));
        info.contrastValid = 1;
    }
    if (const TiffTagEntry* e = shortTag(exif, kTagSaturation)) {
        info.saturation = clampToInt32(ExifDeviceInfo::integerTagValue(e));
        info.saturationValid = 1;
    }

    readCompressedBitsPerPixel(exif, info);
}

} // namespace

int64_t ExifDeviceInfo::integerTagValue(const TiffTagEntry* entry) {
    if (!entry) return 0;
    if (entry->type != kTiffShort && entry->type != kTiffLong && entry->type != kTiffSShort &&
        entry->type != kTiffSLong)
        return 0;
    int64_t v = 0;
    if (firstInteger<unsigned short>(*entry, v) || firstInteger<unsigned int>(*entry, v) ||
        firstInteger<short>(*entry, v) || firstInteger<int>(*entry, v))
        return v;
    return 0;
}

bool ExifDeviceInfo::readFromExif(const uint8_t* data, uint64_t size) {
    if (data != nullptr && size > 0) parseExifBlock(data, size);
    return valid != 0;
}

void ExifDeviceInfo::parseExifBlock(const uint8_t* data, uint64_t size) {
    if (data == nullptr || size == 0) return;
    try {
        MemoryTiffReader reader;
        reader.open(data, size);
        readFromDirectory(reader.directory(0));
    } catch (...) {
        // A damaged block gives what was read before the damage.
    }
}

void ExifDeviceInfo::readFromDirectory(const TiffDirectory* d) {
    if (!d) return;
    const auto text = [&](uint32_t tag) {
        return dynamic_cast<const TiffTagEntryT<std::string>*>(d->findTag(tag));
    };
    if (const auto* e = text(kTagMake)) {
        copyText(make, e->value);
        valid = 1;
    }
    if (const auto* e = text(kTagModel)) {
        copyText(model, e->value);
        valid = 1;
    }
    if (const auto* e = text(kTagSoftware)) {
        copyText(software, e->value);
        valid = 1;
    }

    if (const TiffTagEntry* e = d->findTag(kTiffTagOrientation);
        e && (e->type == kTiffShort || e->type == kTiffLong)) {
        const int64_t v = integerTagValue(e);
        const bool known = v >= 1 && v <= 8;
        orientation = known ? static_cast<int32_t>(v) : 0;
        orientationValid = known ? 1 : 0;
    }

    readCompressedBitsPerPixel(*d, *this);

    if (width == 0) width = clampToInt32(integerTagValue(d->findTag(kTiffTagImageWidth)));
    if (height == 0) height = clampToInt32(integerTagValue(d->findTag(kTiffTagImageLength)));

    float x = 0, y = 0;
    if (floatValue(d->findTag(kTiffTagXResolution), x) && floatValue(d->findTag(kTiffTagYResolution), y)) {
        if (integerTagValue(d->findTag(kTiffTagResolutionUnit)) == 3) { // dots per centimetre
            x *= 2.54f;
            y *= 2.54f;
        }
        resolutionX = x;
        resolutionY = y;
        valid = 1;
    }

    if (const TiffDirectory* exif = d->subDirectory(kTiffTagExifIFD, 0)) readExifDirectory(*exif, *this);

    if (d->findTag(kTiffTagCompression) && integerTagValue(d->findTag(kTiffTagCompression)) == 1) {
        compression = 255; // uncompressed
        compressionValid = 1;
    }
}

int ExifDeviceInfo::readCanonMakerNote(const TiffDirectory* exif, int32_t& iso) {
    iso = 0;
    NoteView note;
    if (!findMakerNote(exif, note)) return 1;
    uint16_t count = 0;
    if (!entryCount(note, 0, 180, count)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        NoteEntry e;
        if (!readEntry(note, 2 + 12ull * i, e)) break; // this and every later entry lie outside
        if (e.type != kTiffShort || (e.tag != 1 && e.tag != 4)) continue;
        const uint32_t needed = e.tag == 1 ? 16 : 2; // the highest index read
        if (e.count <= needed) continue;
        // The values lie out of line, at file offsets.
        if (e.value < note.fileOffset) continue;
        const uint64_t start = e.value - note.fileOffset;
        if (!note.inside(start, 2ull * e.count)) continue;
        if (e.tag == 1) {
            uint16_t v = 0;
            note.u16(start + 2 * 16, v);
            iso = canonSettingsIso(v);
            if (iso != 0) return 1;
        } else {
            uint16_t a = 0, b = 0;
            note.u16(start + 2, a);
            note.u16(start + 4, b);
            bool done = false;
            iso = canonShotIso(static_cast<int16_t>(a), static_cast<int16_t>(b), done);
            if (done) return 1;
        }
    }
    return 1;
}

int ExifDeviceInfo::readNikonMakerNote(const TiffDirectory* exif, const char* model, int32_t& iso,
                                       int32_t& sharpness, int32_t& noiseReduction) {
    iso = 0;
    sharpness = kNoMakerNoteValue;
    noiseReduction = -1;
    NoteView note;
    if (!findMakerNote(exif, note)) return 1;
    const int kind = nikonMakerNoteKind(model, note.data, note.size);
    if (note.size < 9) return 1;
    constexpr uint32_t kLimit = 50;
    if (kind == 17 || kind == 15) {
        const uint64_t countAt = kind == 17 ? 8 : 0;
        uint16_t count = 0;
        if (!entryCount(note, countAt, kLimit, count)) return 0;
        for (uint32_t i = 0; i < count; ++i) {
            NoteEntry e;
            if (!readEntry(note, countAt + 2 + 12ull * i, e)) break;
            if (e.type != kTiffShort || e.tag != (kind == 17 ? 6 : 2)) continue;
            uint16_t first = 0, second = 0;
            note.u16(e.at + 8, first);
            note.u16(e.at + 10, second);
            if (kind == 17) {
                iso = first == 0 ? 80 : first == 2 ? 160 : first == 4 ? 320 : first == 5 ? 100 : 0;
            } else if (first < 2) {
                iso = second;
            }
            return 1;
        }
        return 1;
    }
    if (kind != 16) return 1;
    try {
        readNikonTiffNote(note, upperCased(model, 39), iso, sharpness, noiseReduction);
    } catch (const TiffError&) {
        iso = 0;
        sharpness = kNoMakerNoteValue;
        noiseReduction = -1;
        return 0;
    }
    return 1;
}

int ExifDeviceInfo::nikonMakerNoteKind(const char* model, const uint8_t* note, uint64_t size) {
    static const char* const kOwnTiff[] = {
        "D100",  "D200",  "D300",  "D2H",   "D2X",   "D3",    "D4",    "D5",    "D60",   "D7",    "D8",
        "D90",   "E2000", "E2100", "E2200", "E3100", "E3200", "E3500", "E3700", "E4100", "E4200", "E4300",
        "E4500", "E4600", "E4800", "E5200", "E5400", "E5600", "E5700", "E5900", "E7600", "E7900", "E8400",
        "E8700", "E8800", "AW1",   "L1",    "L2",    "L3",    "L4",    "L5",    "L6",    "L7",    "L8",
        "P1",    "P2",    "P3",    "P4",    "P5",    "P6",    "P7",    "P8",    "P9",    "SQ",    "S01",
        "S1",    "S2",    "S3",    "S4",    "S5",    "S6",    "S7",    "S8",    "S9"};
    static const char* const kPlainEntries[] = {"D1X",  "D1H",  "D1 ",  "E5000", "E995",
                                                "E990", "E885", "E880", "E775"};
    static const char* const kEightByteHeader[] = {"E950", "E900", "E800", "E700"};

    const std::string m = upperCased(model, 39);
    if (m.empty()) return 0;
    const auto any = [&](const auto& words) {
        for (const char* w : words)
            if (contains(m, w)) return true;
        return false;
    };
    int kind = any(kOwnTiff) ? 16 : any(kPlainEntries) ? 15 : any(kEightByteHeader) ? 17 : 0;
    // Later firmware writes the TIFF form whatever the model list says; it announces itself.
    if (kind != 17 && !contains(m, "COOLSCAN") && note != nullptr && size > 6 &&
        std::memcmp(note, "Nikon\0", 6) == 0)
        kind = 16;
    return kind;
}

int ExifDeviceInfo::readCasioMakerNote(const TiffDirectory* exif, int32_t& iso) {
    iso = 0;
    NoteView note;
    if (!findMakerNote(exif, note) || note.size <= 8) return 1;
    note.bigEndian = true; // whatever the file's order
    const bool qvc = note.startsWith("QVC\0", 4);
    const uint64_t countAt = qvc ? 6 : 0;
    const uint16_t isoTag = qvc ? 0x3014 : 0x0014;
    uint16_t count = 0;
    if (!note.u16(countAt, count)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        NoteEntry e;
        if (!readEntry(note, countAt + 2 + 12ull * i, e)) break;
        if (e.tag != isoTag || e.type != kTiffShort) continue;
        uint16_t first = 0, second = 0;
        note.u16(e.at + 8, first);
        note.u16(e.at + 10, second);
        iso = first != 0 ? first : second;
        return 1;
    }
    return 1;
}

int ExifDeviceInfo::readPentaxMakerNote(const TiffDirectory* exif, int32_t& iso) {
    iso = 0;
    NoteView note;
    if (!findMakerNote(exif, note) || note.size <= 8) return 1;
    const bool aoc = note.startsWith("AOC\0", 4);
    if (aoc) {
        if (note.data[4] == 'M' && note.data[5] == 'M') note.bigEndian = true;
        if (note.data[4] == 'I' && note.data[5] == 'I') note.bigEndian = false;
    }
    const uint64_t countAt = aoc ? 6 : 0;
    uint16_t count = 0;
    if (!entryCount(note, countAt, 180, count)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        NoteEntry e;
        if (!readEntry(note, countAt + 2 + 12ull * i, e)) break;
        if ((e.tag != 0x3014 && e.tag != 0x0014) || e.type != kTiffShort) continue;
        uint16_t v = 0;
        note.u16(e.at + 8, v);
        iso = pentaxIso(v);
        return 1;
    }
    return 1;
}

void ImageIO::readCameraData(const TiffDirectory* directory) {
    try {
        camera.readFromDirectory(directory);
    } catch (...) {
        // Camera facts never fail a read: the block keeps what was filled.
    }
    if (!camera.compressionValid && (sourceKind == kSourceBmp || sourceKind == kSourceTiff)) {
        camera.compression = 255;
        camera.compressionValid = 1;
    }
}
