// What an image file carries besides its samples, as far as an ImageIO holds it: the saved JPEG
// markers, the kept TIFF structure and directory, and the camera facts from EXIF data. The readers,
// the TIFF code and the EXIF code that fill these live in the image-files library above this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct jpeg_decompress_struct;

// One saved JPEG marker: its data block (from Malloc, owned by the list), marker code and size.
struct ImageMarker {
    uint8_t* data;
    uint8_t code;
    uint32_t size;
};

// Up to 32 saved JPEG markers. The JPEG reader fills it; ImageIO only empties it.
class ImageMarkerList {
public:
    static constexpr int32_t kMaxMarkers = 32;

    ImageMarkerList() = default;
    ~ImageMarkerList() { clear(); }
    ImageMarkerList(const ImageMarkerList&) = delete;
    ImageMarkerList& operator=(const ImageMarkerList&) = delete;

    // Frees every entry's data block with Free and empties the list.
    void clear();
    // Replaces the list with copies of the markers a JPEG decompressor saved, in file order, at most
    // kMaxMarkers of them. Returns 1.
    int assignFromJpeg(jpeg_decompress_struct* decompressor);
    // The first marker whose code is the low byte of `code`, or null.
    const ImageMarker* find(int code) const;
    // Appends a copy of `size` bytes as a marker with that code. A full list refuses it (false) and
    // nothing is allocated.
    bool add(uint8_t code, const void* bytes, uint32_t size);

    ImageMarker entries[kMaxMarkers] = {};
    int32_t count = 0;
};

// The kept TIFF structure and directory (src/imageio/tiff/). Deleting a TiffImageFile releases its
// stream but never its directories; a kept directory is deleted on its own.
class TiffImageFile;
class TiffDirectory;
class TiffTagEntry;

// Camera facts read from EXIF data: a plain 316-byte record, all zero when nothing is known. Every
// value has a flag that says it was read; a value counts only with its flag set. Strings are
// zero-terminated within their arrays. The padding is spelled out (the offsets below leave no gap), so
// the record has no hidden bytes: zeroing the fields zeroes all 316.
struct ExifDeviceInfo {
    uint8_t valid = 0; // set when the maker's name (or another main fact) was read
    char make[32] = {};
    char model[40] = {};
    char software[96] = {};
    uint8_t pad0[3] = {};
    int32_t height = 0;
    int32_t width = 0;
    float resolutionX = 0; // dots per inch
    float resolutionY = 0;
    int32_t orientation = 0;
    uint8_t orientationValid = 0;
    uint8_t hasExifDirectory = 0;
    uint8_t flashFired = 0;
    uint8_t flashValid = 0;
    float exposureTime = 0; // seconds
    uint8_t exposureTimeValid = 0;
    uint8_t pad1[3] = {};
    float fNumber = 0;
    uint8_t fNumberValid = 0;
    uint8_t pad2[3] = {};
    int32_t lightSource = 0;
    uint8_t lightSourceValid = 0;
    uint8_t pad3[3] = {};
    int32_t meteringMode = 0;
    uint8_t meteringModeValid = 0;
    uint8_t pad4[3] = {};
    int32_t exposureProgram = 0;
    uint8_t exposureProgramValid = 0;
    uint8_t pad5[3] = {};
    int32_t iso = 0;
    uint8_t isoValid = 0;
    uint8_t pad6[3] = {};
    float exposureIndex = 0;
    uint8_t exposureIndexValid = 0;
    uint8_t pad7[3] = {};
    int32_t compression = 0; // compressed bits per pixel, 255 for an uncompressed source
    uint8_t compressionValid = 0;
    uint8_t pad8[3] = {};
    int32_t sharpness = 0;
    uint8_t sharpnessValid = 0;
    uint8_t pad9[3] = {};
    int32_t contrast = 0;
    uint8_t contrastValid = 0;
    uint8_t pad10[3] = {};
    int32_t saturation = 0;
    uint8_t saturationValid = 0;
    uint8_t pad11[3] = {};
    int32_t highIsoNoiseReduction = 0;
    uint8_t highIsoNoiseReductionValid = 0;
    uint8_t pad12[3] = {};
    uint8_t reserved[24] = {}; // room for further facts without changing the record's size

    // Marks every fact absent: all 316 bytes zero.
    void clear() { *this = ExifDeviceInfo{}; }
    // Parses an EXIF block (a TIFF structure in memory) into the facts without clearing them first;
    // true when the record is valid afterwards. An empty block adds nothing; a damaged one adds what
    // was read before the damage.
    bool readFromExif(const uint8_t* data, uint64_t size);
    // The block's main directory 0 into the facts; every TIFF error is swallowed.
    void parseExifBlock(const uint8_t* data, uint64_t size);
    // A TIFF main directory and its Exif sub-directory (with the maker notes) into the facts; nothing
    // for null. Facts the directory lacks keep their values.
    void readFromDirectory(const TiffDirectory* directory);

    // An integer tag's value: SHORT, LONG, SSHORT or SLONG (the first of a list); 0 for any other type
    // and for null.
    static int64_t integerTagValue(const TiffTagEntry* entry);

    // The maker-note readers take the Exif directory; 1 when the note was usable or absent, 0 when it
    // was malformed (then nothing it held is to be used). They read only inside the note's bytes.
    // What they found goes to the out values; an ISO of 0 means none.
    static int readCanonMakerNote(const TiffDirectory* exif, int32_t& iso);
    // `sharpness`: kNoMakerNoteValue when the note has none, -1 for "automatic or unknown", else the
    // value; `noiseReduction`: -1 when the note has none.
    static int readNikonMakerNote(const TiffDirectory* exif, const char* model, int32_t& iso,
                                  int32_t& sharpness, int32_t& noiseReduction);
    static int readCasioMakerNote(const TiffDirectory* exif, int32_t& iso);
    static int readPentaxMakerNote(const TiffDirectory* exif, int32_t& iso);
    // The layout of a Nikon note by the camera model and the note's first bytes: 15 (entries at byte
    // 0), 16 (a TIFF structure 10 bytes in), 17 (entries after an 8-byte header) or 0 (unknown).
    static int nikonMakerNoteKind(const char* model, const uint8_t* note, uint64_t size);

    static constexpr int32_t kNoMakerNoteValue = -2;
};

static_assert(std::is_trivially_copyable_v<ExifDeviceInfo> && std::is_standard_layout_v<ExifDeviceInfo>);
static_assert(sizeof(ExifDeviceInfo) == 316);
static_assert(offsetof(ExifDeviceInfo, valid) == 0);
static_assert(offsetof(ExifDeviceInfo, make) == 1);
static_assert(offsetof(ExifDeviceInfo, model) == 33);
static_assert(offsetof(ExifDeviceInfo, software) == 73);
static_assert(offsetof(ExifDeviceInfo, height) == 172);
static_assert(offsetof(ExifDeviceInfo, width) == 176);
static_assert(offsetof(ExifDeviceInfo, resolutionX) == 180);
static_assert(offsetof(ExifDeviceInfo, resolutionY) == 184);
static_assert(offsetof(ExifDeviceInfo, orientation) == 188);
static_assert(offsetof(ExifDeviceInfo, orientationValid) == 192);
static_assert(offsetof(ExifDeviceInfo, hasExifDirectory) == 193);
static_assert(offsetof(ExifDeviceInfo, flashFired) == 194);
static_assert(offsetof(ExifDeviceInfo, flashValid) == 195);
static_assert(offsetof(ExifDeviceInfo, exposureTime) == 196);
static_assert(offsetof(ExifDeviceInfo, exposureTimeValid) == 200);
static_assert(offsetof(ExifDeviceInfo, fNumber) == 204);
static_assert(offsetof(ExifDeviceInfo, fNumberValid) == 208);
static_assert(offsetof(ExifDeviceInfo, lightSource) == 212);
static_assert(offsetof(ExifDeviceInfo, lightSourceValid) == 216);
static_assert(offsetof(ExifDeviceInfo, meteringMode) == 220);
static_assert(offsetof(ExifDeviceInfo, meteringModeValid) == 224);
static_assert(offsetof(ExifDeviceInfo, exposureProgram) == 228);
static_assert(offsetof(ExifDeviceInfo, exposureProgramValid) == 232);
static_assert(offsetof(ExifDeviceInfo, iso) == 236);
static_assert(offsetof(ExifDeviceInfo, isoValid) == 240);
static_assert(offsetof(ExifDeviceInfo, exposureIndex) == 244);
static_assert(offsetof(ExifDeviceInfo, exposureIndexValid) == 248);
static_assert(offsetof(ExifDeviceInfo, compression) == 252);
static_assert(offsetof(ExifDeviceInfo, compressionValid) == 256);
static_assert(offsetof(ExifDeviceInfo, sharpness) == 260);
static_assert(offsetof(ExifDeviceInfo, sharpnessValid) == 264);
static_assert(offsetof(ExifDeviceInfo, contrast) == 268);
static_assert(offsetof(ExifDeviceInfo, contrastValid) == 272);
static_assert(offsetof(ExifDeviceInfo, saturation) == 276);
static_assert(offsetof(ExifDeviceInfo, saturationValid) == 280);
static_assert(offsetof(ExifDeviceInfo, highIsoNoiseReduction) == 284);
static_assert(offsetof(ExifDeviceInfo, highIsoNoiseReductionValid) == 288);
static_assert(offsetof(ExifDeviceInfo, reserved) == 292);
