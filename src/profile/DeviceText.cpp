/*
 * Turns camera EXIF facts and video frame formats into the texts of a noise profile and of the
 * viewer's tool tip. Small locale-free formatters (integers through to_chars, fixed-point floats,
 * space trimming) feed per-field value texts. deviceInfoText and videoProfileText join those into
 * lines. Their char-buffer overloads build the whole string first and then pass it through
 * copyToFixedField. Nothing here keeps state between calls.
 */
#include "profile/DeviceText.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "plat/CodePage.h"

namespace {

// A camera string from its fixed array; a record without a terminator is read to the array's end.
template <size_t N> std::string_view fieldText(const char (&field)[N]) {
    // strnlen stops at the first zero byte or at N, so a full field of N bytes gives a view of all
    // N.
    return std::string_view(field, strnlen(field, N));
}

// NaN gives 0; values beyond the 32-bit range are clamped (the conversion is undefined there).
int32_t clampToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<int32_t>(value);
}

std::string int64ToStdString(int64_t value) {
    // 24 bytes hold the longest 64-bit decimal, the 20 characters of the most negative value;
    // to_chars writes no terminator, so the string ends at result.ptr.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// Height as shown in a frame size: a single field counts twice, stacked fields are the whole frame.
// Scan types outside 0..3 are shown as stacked interlaced fields.
int64_t frameHeight(int64_t height, int32_t scanType) {
    // Example: height 288 with scan type 1 shows as 576, while with scan type 3 it stays 288.
    return (scanType == 1 || scanType == 2) ? 2 * height : height;
}

const char* scanLetter(int32_t scanType) {
    // Only scan type 0 is progressive; every other value, out-of-range ones included, is shown as
    // interlaced.
    return scanType == 0 ? "p" : "i";
}

} // namespace

std::string intToStdString(int32_t value) {
    return int64ToStdString(value);
}

std::string floatToStdString(double value, int decimals) {
    // Zero or negative decimals give an integer text: 2.7 with 0 decimals gives "2".
    if (decimals <= 0) return intToStdString(clampToInt32(value));
    // Fixed notation as printf's "%#.*f" gives it in the "C" locale, whatever locale the process
    // runs in. The buffer holds any double's integer part plus the decimals kept below.
    if (decimals > 20) decimals = 20;
    char buffer[400];
    // Example: 1.5 with 2 decimals gives "1.50".
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    // On a conversion error the result is empty rather than a partial text.
    if (result.ec != std::errc()) return std::string();
    return std::string(buffer, result.ptr);
}

std::string trimSpaces(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    // An empty or all-space text leaves begin equal to end and yields an empty string.
    return std::string(text.substr(begin, end - begin));
}

int64_t copyToFixedField(std::string_view text, char* field, int64_t size) {
    if (field == nullptr || size < 1) return 0;
    // The field is cleared whole first, so the byte after the copied text is always a zero
    // terminator and no old bytes stay behind.
    std::memset(field, 0, static_cast<size_t>(size));
    size_t length = text.find('\0');
    if (length == std::string_view::npos) length = text.size();
    // Example: "abc" into a field of size 3 stores "ab" and a zero and returns 2; size 1 stores
    // only the terminator.
    if (length > static_cast<uint64_t>(size - 1)) length = static_cast<size_t>(size - 1);
    std::memcpy(field, text.data(), length);
    return static_cast<int64_t>(length);
}

std::string lightSourceText(int32_t code) {
    switch (code) {
    case 0:
        return "Default";
    case 1:
        return "Daylight";
    case 2:
        return "Fluorescent";
    case 3:
        return "Tungsten";
    case 17:
        return "Standard light A";
    case 18:
        return "Standard light B";
    case 19:
        return "Standard light C";
    case 20:
        return "D55";
    case 21:
        return "D65";
    case 22:
        return "D75";
    default:
        // Codes without a name keep their number visible: 4 gives "code(4)".
        return "code(" + intToStdString(code) + ")";
    }
}

std::string exposureTimeText(float seconds) {
    const double t = seconds;
    // Times below a tenth of a second show as a fraction: 0.004 has reciprocal 250 and gives
    // "1/250 sec". Zero, negative and longer times take the two-decimal form, so 0.5 gives "0.50
    // sec".
    if (t > 0.0 && t < 0.1) {
        // The reciprocal in single precision, rounded to nearest with ties to even.
        const float reciprocal = 1.0f / seconds;
        const float rounded = std::nearbyint(reciprocal);
        return "1/" + intToStdString(clampToInt32(rounded)) + " sec";
    }
    return floatToStdString(seconds, 2) + " sec";
}

std::string highIsoNoiseReductionText(int32_t code) {
    switch (code) {
    case 0:
        return "Off";
    case 1:
        return "Minimal";
    case 2:
        return "Low";
    case 4:
        return "Normal";
    case 6:
        return "High";
    default:
        // Unlisted codes, 3 and 5 among them, show as the bare number.
        return intToStdString(code);
    }
}

std::string sharpnessText(int32_t code) {
    switch (code) {
    case 0:
        return "Normal";
    case 1:
        return "Soft";
    case 2:
        return "Hard";
    case 3:
        return "None";
    default:
        // Maker notes give levels 0..9 as 128..137.
        if (code >= 128 && code <= 137) return intToStdString(code - 128);
        return intToStdString(code);
    }
}

std::string compressionText(int32_t bitsPerPixel) {
    // 255 marks uncompressed data; any other value is a bit count, so 1 gives "1 bit/pixel" and 12
    // gives "12 bits/pixel".
    if (bitsPerPixel == 255) return "Uncompressed";
    std::string text = intToStdString(bitsPerPixel) + " bit";
    if (bitsPerPixel > 1) text += "s";
    return text + "/pixel";
}

std::string exposureIndexText(float exposureIndex) {
    // Truncated like every 0-decimal float here: 199.9 gives "199".
    return intToStdString(clampToInt32(exposureIndex));
}

std::string deviceInfoText(const ExifDeviceInfo& info, int mode) {
    // An invalid record yields an empty text in every mode, before any field is read.
    if (!info.valid) return std::string();
    std::string text;

    // A mode outside the three values matches neither block and returns an empty text.
    if (mode == kDeviceInfoFull || mode == kDeviceInfoName) {
        const std::string make = trimSpaces(fieldText(info.make));
        const std::string model = trimSpaces(fieldText(info.model));
        // Presence is judged on the strings as stored, before trimming.
        if (!fieldText(info.make).empty() && !fieldText(info.model).empty()) {
            // Full mode gives two labelled lines. Name mode gives one line with no break, so a
            // record lacking either string gives an empty name.
            if (mode == kDeviceInfoFull)
                text += "Device maker: " + make + "\nDevice model: " + model + "\n";
            else
                text += make + " " + model;
        }
    }

    if (mode == kDeviceInfoFull || mode == kDeviceInfoDescription) {
        if (!fieldText(info.software).empty())
            text += "Software: " + trimSpaces(fieldText(info.software)) + "\n";
        // Each detail line appears only when its valid flag is set, always in this fixed order.
        if (info.isoValid) text += "ISO level: " + intToStdString(info.iso) + "\n";
        if (info.exposureIndexValid)
            text += "Exposure Index: " + exposureIndexText(info.exposureIndex) + "\n";
        if (info.compressionValid) text += "Compression: " + compressionText(info.compression) + "\n";
        if (info.sharpnessValid) text += "Sharpness: " + sharpnessText(info.sharpness) + "\n";
        if (info.highIsoNoiseReductionValid)
            text += "High ISO NR: " + highIsoNoiseReductionText(info.highIsoNoiseReduction) + "\n";
        if (info.exposureTimeValid) text += "Exposure time: " + exposureTimeText(info.exposureTime) + "\n";
        if (info.lightSourceValid) text += "White balance: " + lightSourceText(info.lightSource) + "\n";
        // Files with an Exif sub-directory are camera files; only other files show their resolution.
        if (!info.hasExifDirectory) {
            // Not-a-number never compares equal, so it takes the two-line form.
            if (info.resolutionX == info.resolutionY) {
                // Two decimals: a resolution of 300 gives "Resolution: 300.00 dpi".
                text += "Resolution: " + floatToStdString(info.resolutionX, 2) + " dpi\n";
            } else {
                text += "Resolution X: " + floatToStdString(info.resolutionX, 2) + " dpi\n";
                text += "Resolution Y: " + floatToStdString(info.resolutionY, 2) + " dpi\n";
            }
        }
    }

    // Drops the break after the last line, so "ISO level: 100\n" ends with "100"; name-mode text
    // has no break to drop.
    if (text.size() > 1 && text.back() == '\n') text.pop_back();
    return text;
}

int64_t deviceInfoText(const ExifDeviceInfo& info, int mode, char* out, int64_t capacity) {
    // The full string is built before copying, so a small capacity only shortens what is stored.
    return copyToFixedField(deviceInfoText(info, mode), out, capacity);
}

std::string videoProfileText(uint32_t width, uint32_t height, int32_t scanType, int32_t gammaKind) {
    // w and h are the values as passed; only the Frame size line uses the displayed height from
    // frameHeight.
    const std::string w = int64ToStdString(width);
    const std::string h = int64ToStdString(height);
    std::string text = "Frame size:\t" + w + "x" + int64ToStdString(frameHeight(height, scanType)) + " " +
                       scanLetter(scanType) + "\n";
    text += scanType == 0 ? "Scan type:\tProgressive\n" : "Scan type:\tInterlaced\n";
    text += gammaKind == 0 ? "Gamma:\tGamma corrected\n" : "Gamma:\tLinear\n";
    text += "Profiled with:\t";
    // Example: 720 by 288 with scan type 1 gives "Frame size:\t720x576 i" and "One field
    // (720x288)". 720 by 576 with scan type 3 gives "720x576 i" and "Two fields (720x288x2)", the
    // half height coming from integer division.
    switch (scanType) {
    case 0:
        text += "Full frame (" + w + "x" + h + ")\n";
        break;
    case 1:
    case 2:
        text += "One field (" + w + "x" + h + ")\n";
        break;
    default:
        text += "Two fields (" + w + "x" + int64ToStdString(height / 2) + "x2)\n";
        break;
    }
    return text;
}

int64_t videoProfileText(uint32_t width, uint32_t height, int32_t scanType, int32_t gammaKind, char* out,
                         int64_t capacity) {
    return copyToFixedField(videoProfileText(width, height, scanType, gammaKind), out, capacity);
}

// Example: a 1920 by 540 image of scan type 2 gives "Unspecified device (1920x1080i)".
std::u16string defaultDeviceName(const Image& image) {
    const std::string name = "Unspecified device (" + int64ToStdString(image.width) + "x" +
                             int64ToStdString(frameHeight(image.height, image.scanType)) +
                             scanLetter(image.scanType) + ")";
    return std::u16string(name.begin(), name.end()); // plain ASCII: one wide character per byte
}

std::u16string ansiToWideString(const char* text) {
    // Null and empty inputs return before the code-page conversion is called.
    if (text == nullptr || text[0] == '\0') return std::u16string();
    return plat::ansiToWide(std::string_view(text));
}
