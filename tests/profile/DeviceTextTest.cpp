/*
 * Checks the routines that turn a camera's EXIF record into text: the full device text, the name
 * alone and the description without maker and model. It also covers the single-value formatters
 * behind each line, the video profile summary, default device names, the fixed-size field copier
 * and the code page 1252 conversion. Text routines that write into a caller's char buffer cut the
 * text to the buffer size minus one and terminate it, and the tests check that nothing after that
 * point is written. The last tests check that ImageIO::writeExifBlock finds the TIFF bytes behind
 * the Exif header of the first APP1 marker and writes a block that readFromExif can read back.
 */
#include "profile/DeviceText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffError.h"

namespace {

// Zero-fills the whole array and copies at most N - 1 characters, so the field always ends with a
// zero.
template <size_t N> void setField(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

// A record marked valid with only the maker and model set by this helper.
ExifDeviceInfo camera(const char* make, const char* model) {
    ExifDeviceInfo info;
    info.valid = 1;
    setField(info.make, make);
    setField(info.model, model);
    return info;
}

// A camera file with every value the texts use.
ExifDeviceInfo fullCamera() {
    // Maker, model and software carry spaces on both sides, which the texts must trim.
    ExifDeviceInfo info = camera("  Acme Optics ", "Z-9 ");
    setField(info.software, " Firmware 1.2 ");
    info.isoValid = 1;
    info.iso = 800;
    info.exposureIndexValid = 1;
    info.exposureIndex = 640.7f;
    info.compressionValid = 1;
    info.compression = 4;
    info.sharpnessValid = 1;
    info.sharpness = 131;
    info.highIsoNoiseReductionValid = 1;
    info.highIsoNoiseReduction = 4;
    info.exposureTimeValid = 1;
    info.exposureTime = 0.004f;
    info.lightSourceValid = 1;
    info.lightSource = 21;
    info.resolutionX = 300.0f;
    info.resolutionY = 300.0f;
    return info;
}

// Expected values traced from fullCamera: exposure index 640.7 is cut to 640, sharpness 131 shows
// as 3, time 0.004 s as 1/250 and light source 21 as D65. With no EXIF directory, the two equal
// 300 dpi resolutions give a single line.
TEST(DeviceInfoText, FullRecordInEveryMode) {
    const ExifDeviceInfo info = fullCamera();
    const std::string details = "Software: Firmware 1.2\n"
                                "ISO level: 800\n"
                                "Exposure Index: 640\n"
                                "Compression: 4 bits/pixel\n"
                                "Sharpness: 3\n"
                                "High ISO NR: Normal\n"
                                "Exposure time: 1/250 sec\n"
                                "White balance: D65\n"
                                "Resolution: 300.00 dpi";
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoFull),
              "Device maker: Acme Optics\nDevice model: Z-9\n" + details);
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoName), "Acme Optics Z-9");
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoDescription), details);
    // Mode 3 is none of the three modes and gives an empty text.
    EXPECT_EQ(deviceInfoText(info, 3), "");
}

TEST(DeviceInfoText, InvalidRecordGivesNothing) {
    ExifDeviceInfo info = fullCamera();
    info.valid = 0;
    for (int mode = 0; mode <= 2; ++mode) EXPECT_EQ(deviceInfoText(info, mode), "") << mode;
}

// Without a model there is no name, and the full text has no maker or model lines. With an EXIF
// directory, no resolution line is shown either, so only the ISO line remains.
TEST(DeviceInfoText, MakeWithoutModelHasNoNameAndNoMakerLines) {
    ExifDeviceInfo info = camera("Acme", "");
    info.hasExifDirectory = 1;
    info.isoValid = 1;
    info.iso = 100;
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoName), "");
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoFull), "ISO level: 100");
}

// Maker and model alone make the whole full text, and the line break after the model is dropped.
// The description, which follows them, is empty.
TEST(DeviceInfoText, MakerAndModelAloneLoseTheFinalLineBreak) {
    ExifDeviceInfo info = camera("Acme", "Z");
    info.hasExifDirectory = 1;
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoFull), "Device maker: Acme\nDevice model: Z");
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoDescription), "");
}

// Both arrays are filled to their ends with no zero. The name reads each whole array and stops
// there, giving 32 maker characters and 40 model characters.
TEST(DeviceInfoText, UnterminatedStringsAreReadToTheirArraysEnd) {
    ExifDeviceInfo info;
    info.valid = 1;
    std::memset(info.make, 'M', sizeof(info.make));
    std::memset(info.model, 'N', sizeof(info.model));
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoName), std::string(32, 'M') + " " + std::string(40, 'N'));
}

TEST(DeviceInfoText, ResolutionLines) {
    struct Case {
        uint8_t hasExifDirectory;
        float x, y;
        const char* text;
    };
    const float nan = std::nanf("");
    // Without an EXIF directory, equal X and Y give one line and different values give two. NaN
    // never equals itself, so it takes the two-line form. With an EXIF directory, no resolution
    // line is written.
    const Case cases[] = {
        {0, 72.0f, 72.0f, "Resolution: 72.00 dpi"},
        {0, 300.0f, 600.0f, "Resolution X: 300.00 dpi\nResolution Y: 600.00 dpi"},
        {0, nan, nan, "Resolution X: nan dpi\nResolution Y: nan dpi"},
        {0, 0.0f, 0.0f, "Resolution: 0.00 dpi"}, // a file that gave none
        {1, 300.0f, 600.0f, ""},
    };
    for (const Case& c : cases) {
        ExifDeviceInfo info = camera("Acme", "Z");
        info.hasExifDirectory = c.hasExifDirectory;
        info.resolutionX = c.x;
        info.resolutionY = c.y;
        EXPECT_EQ(deviceInfoText(info, kDeviceInfoDescription), c.text) << c.x << " " << c.y;
    }
}

TEST(DeviceInfoText, ExifFileWithOnlyIsoSpeed) {
    ExifDeviceInfo info = camera("Acme", "Z");
    info.hasExifDirectory = 1;
    info.isoValid = 1;
    info.iso = 200;
    info.resolutionX = 72.0f; // present but not shown for camera files
    info.resolutionY = 72.0f;
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoDescription), "ISO level: 200");
}

TEST(DeviceInfoText, FieldOutputIsCutAndTerminated) {
    ExifDeviceInfo info = camera(std::string(31, 'a').c_str(), std::string(39, 'b').c_str());
    std::vector<char> buffer(64, '\x7f');
    // Buffer size 51: 31 a's, a space and 18 of the 39 b's make 50 characters, followed by the
    // zero at index 50. The count of characters is returned, and byte 51 keeps its fill.
    EXPECT_EQ(deviceInfoText(info, kDeviceInfoName, buffer.data(), 51), 50);
    EXPECT_EQ(std::string(buffer.data()), std::string(31, 'a') + " " + std::string(18, 'b'));
    EXPECT_EQ(buffer[50], '\0');
    EXPECT_EQ(buffer[51], '\x7f');
}

TEST(ValueTexts, Formatters) {
    struct Case {
        std::string actual;
        const char* expected;
    };
    // Unknown light codes show as code(n). Times that show in fractional form become 1/n, with n
    // being 1/t rounded (0.0333 gives 30), while 0.1 s and longer, and 0, take two decimals.
    // Sharpness 128 to 137 shows as 0 to 9. Compression 1 takes the singular. floatToStdString
    // cuts toward zero, gives 0 for NaN and stops at INT32_MAX. trimSpaces removes spaces only,
    // not tabs or newlines.
    const Case cases[] = {
        {lightSourceText(0), "Default"},
        {lightSourceText(3), "Tungsten"},
        {lightSourceText(4), "code(4)"},
        {lightSourceText(19), "Standard light C"},
        {lightSourceText(22), "D75"},
        {lightSourceText(-1), "code(-1)"},
        {exposureTimeText(0.004f), "1/250 sec"},
        {exposureTimeText(0.0333f), "1/30 sec"},
        {exposureTimeText(0.1f), "0.10 sec"},
        {exposureTimeText(0.5f), "0.50 sec"},
        {exposureTimeText(2.0f), "2.00 sec"},
        {exposureTimeText(0.0f), "0.00 sec"},
        // 1/t is exactly 10.5 and 12.5 in single precision: ties go to the even neighbour.
        {exposureTimeText(1.0f / 10.5f), "1/10 sec"},
        {exposureTimeText(1.0f / 12.5f), "1/12 sec"},
        {highIsoNoiseReductionText(0), "Off"},
        {highIsoNoiseReductionText(1), "Minimal"},
        {highIsoNoiseReductionText(3), "3"},
        {highIsoNoiseReductionText(6), "High"},
        {sharpnessText(0), "Normal"},
        {sharpnessText(3), "None"},
        {sharpnessText(128), "0"},
        {sharpnessText(130), "2"},
        {sharpnessText(137), "9"},
        {sharpnessText(138), "138"},
        {sharpnessText(127), "127"},
        {compressionText(255), "Uncompressed"},
        {compressionText(0), "0 bit/pixel"},
        {compressionText(1), "1 bit/pixel"},
        {compressionText(8), "8 bits/pixel"},
        {exposureIndexText(99.9f), "99"},
        {exposureIndexText(-3.7f), "-3"},
        {intToStdString(-2147483647 - 1), "-2147483648"},
        {floatToStdString(300.0, 2), "300.00"},
        {floatToStdString(-0.125, 1), "-0.1"},
        {floatToStdString(3.9, 0), "3"},
        {floatToStdString(-3.9, 0), "-3"},
        {floatToStdString(std::nan(""), 0), "0"},
        {floatToStdString(1e12, 0), "2147483647"},
        {trimSpaces("  a b  "), "a b"},
        {trimSpaces("\t a \n"), "\t a \n"},
        {trimSpaces("   "), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// The second argument is the stored height. Scan types 1 and 2 hold one field, so the frame height
// is doubled, and type 3 holds two stacked fields, so each field is half the height. Type 0 is
// progressive and full frame. A non-zero fourth argument, 1 or 7 here, gives Linear gamma.
TEST(VideoProfileText, ScanTypesAndGamma) {
    EXPECT_EQ(videoProfileText(1920, 540, 1, 0), "Frame size:\t1920x1080 i\n"
                                                 "Scan type:\tInterlaced\n"
                                                 "Gamma:\tGamma corrected\n"
                                                 "Profiled with:\tOne field (1920x540)\n");
    EXPECT_EQ(videoProfileText(720, 576, 3, 0), "Frame size:\t720x576 i\n"
                                                "Scan type:\tInterlaced\n"
                                                "Gamma:\tGamma corrected\n"
                                                "Profiled with:\tTwo fields (720x288x2)\n");
    EXPECT_EQ(videoProfileText(1280, 720, 0, 1), "Frame size:\t1280x720 p\n"
                                                 "Scan type:\tProgressive\n"
                                                 "Gamma:\tLinear\n"
                                                 "Profiled with:\tFull frame (1280x720)\n");
    EXPECT_EQ(videoProfileText(720, 243, 2, 7), "Frame size:\t720x486 i\n"
                                                "Scan type:\tInterlaced\n"
                                                "Gamma:\tLinear\n"
                                                "Profiled with:\tOne field (720x243)\n");
    // An odd stacked height halves downwards.
    EXPECT_NE(videoProfileText(720, 487, 3, 0).find("\tTwo fields (720x243x2)\n"), std::string::npos);
}

TEST(VideoProfileText, FieldOutputIsCutAndTerminated) {
    char field[16];
    std::memset(field, 'x', sizeof(field));
    // Size 11 keeps the first ten characters and a zero at index 10. The 10 returned is that
    // count, and index 11 keeps its fill.
    EXPECT_EQ(videoProfileText(1920, 540, 1, 0, field, 11), 10);
    EXPECT_STREQ(field, "Frame size");
    EXPECT_EQ(field[11], 'x');
}

// The name shows the full frame: types 1 and 2 double the stored height, type 3 keeps it, and any
// non-zero type is marked i.
TEST(DefaultDeviceName, FromSizeAndScanType) {
    struct Case {
        int64_t width, height;
        int32_t scanType;
        const char16_t* name;
    };
    const Case cases[] = {
        {1920, 1080, 0, u"Unspecified device (1920x1080p)"},
        {1920, 540, 1, u"Unspecified device (1920x1080i)"},
        {720, 288, 2, u"Unspecified device (720x576i)"},
        {720, 576, 3, u"Unspecified device (720x576i)"},
    };
    for (const Case& c : cases) {
        Image image;
        image.width = c.width;
        image.height = c.height;
        image.scanType = c.scanType;
        EXPECT_EQ(defaultDeviceName(image), c.name) << c.scanType;
    }
}

TEST(CopyToFixedField, CutsAtSizeMinusOneAndClearsTheRest) {
    std::vector<char> field(520, '\x55');
    const std::string longText(600, 'd');
    // Size 501 copies 500 bytes and a zero. Byte 501 lies outside the field and keeps its fill.
    EXPECT_EQ(copyToFixedField(longText, field.data(), 501), 500);
    EXPECT_EQ(std::string(field.data()), std::string(500, 'd'));
    EXPECT_EQ(field[500], '\0');
    EXPECT_EQ(field[501], '\x55');

    // A shorter text leaves zeros, not the old content, behind it.
    EXPECT_EQ(copyToFixedField("short", field.data(), 501), 5);
    for (int i = 5; i < 501; ++i) ASSERT_EQ(field[i], '\0') << i;

    // The copy ends at the text's first zero byte.
    EXPECT_EQ(copyToFixedField(std::string_view("ab\0cd", 5), field.data(), 51), 2);
    EXPECT_EQ(field[3], '\0');

    // Cut on a byte boundary, even inside a two-byte UTF-8 character.
    const std::string accented = std::string(49, 'e') + "\xC3\xA9";
    EXPECT_EQ(copyToFixedField(accented, field.data(), 51), 50);
    EXPECT_EQ(field[49], '\xC3');
    EXPECT_EQ(field[50], '\0');

    // Size 1 holds only the terminating zero. Size 0 writes nothing at all, not even a zero.
    EXPECT_EQ(copyToFixedField("abc", field.data(), 1), 0);
    EXPECT_EQ(field[0], '\0');
    field[0] = 'k';
    EXPECT_EQ(copyToFixedField("abc", field.data(), 0), 0);
    EXPECT_EQ(field[0], 'k');
}

// nullptr and an empty string both give an empty text. Bytes 0x80 to 0x9F map to the code page's
// own characters, not to the same code points.
TEST(AnsiToWideString, ConvertsCodePage1252UpToTheFirstZero) {
    EXPECT_EQ(ansiToWideString(nullptr), u"");
    EXPECT_EQ(ansiToWideString(""), u"");
    EXPECT_EQ(ansiToWideString("caf\xE9 \x80\x99"), u"caf\u00E9 \u20AC\u2122");
    // Passed as a C string, the text ends at its first zero, so only "ab" is converted.
    EXPECT_EQ(ansiToWideString("ab\0cd"), u"ab");
    // No fixed buffer limits the length.
    const std::string longText(10000, '\x9F');
    EXPECT_EQ(ansiToWideString(longText.c_str()), std::u16string(10000, u'\u0178'));
}

// An ImageIO with the given JPEG markers.
void addMarker(ImageIO& image, uint8_t code, const std::string& bytes) {
    // An ASSERT in a void helper ends only this helper on failure, not the calling test.
    ASSERT_TRUE(image.markers.add(code, bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// A TIFF structure whose main directory holds Make "Zephra", as a camera's APP1 holds it after the
// "Exif" header.
const std::string kCameraTiff("II*\0\x08\0\0\0\x01\0\x0F\x01\x02\0\x07\0\0\0\x1A\0\0\0\0\0\0\0Zephra\0", 33);

TEST(WriteExifBlock, WritesTheTagsOfTheApp1ExifMarker) {
    ImageIO image;
    addMarker(image, 0xE0, std::string("Exif\0\0JFIF", 10)); // not APP1
    addMarker(image, 0xE1, std::string("Exif\0\0", 6) + kCameraTiff);

    std::vector<uint8_t> out(256, 0xEE);
    // Returns the number of bytes written. The byte at that count must still hold the 0xEE fill,
    // and readFromExif must find the Make tag in what was written.
    const int64_t n = ImageIO::writeExifBlock(image, out.data(), 256);
    ASSERT_GT(n, 8);
    ASSERT_LT(n, 256);
    EXPECT_EQ(out[static_cast<size_t>(n)], 0xEE); // nothing beyond the count
    ExifDeviceInfo info;
    EXPECT_TRUE(info.readFromExif(out.data(), static_cast<uint64_t>(n)));
    EXPECT_STREQ(info.make, "Zephra");

    // Too small a buffer gets no partial block: the writer raises the TIFF library's error.
    std::vector<uint8_t> small(static_cast<size_t>(n - 1));
    // One byte short of the size needed: the write throws rather than returning a shorter count.
    EXPECT_THROW(ImageIO::writeExifBlock(image, small.data(), n - 1), TiffError);
}

// Each case returns 0 and writes nothing: no markers, a first APP1 that is not Exif, or a header
// under six bytes. A second APP1 behind a non-Exif one is never looked at, and a full header with
// no TIFF bytes throws instead.
TEST(WriteExifBlock, NothingToWrite) {
    std::vector<uint8_t> out(64, 0);
    ImageIO plain;
    EXPECT_EQ(ImageIO::writeExifBlock(plain, out.data(), 64), 0);

    ImageIO xmpFirst; // only the first APP1 counts
    addMarker(xmpFirst, 0xE1, std::string("http://ns.example/xmp\0<x/>", 27));
    addMarker(xmpFirst, 0xE1, std::string("Exif\0\0", 6) + kCameraTiff);
    EXPECT_EQ(ImageIO::writeExifBlock(xmpFirst, out.data(), 64), 0);

    ImageIO cutShort; // an Exif header cut short holds no TIFF bytes
    addMarker(cutShort, 0xE1, std::string("Exif\0", 5));
    EXPECT_EQ(ImageIO::writeExifBlock(cutShort, out.data(), 64), 0);

    ImageIO headerOnly; // a whole header with nothing behind it is a damaged TIFF structure
    addMarker(headerOnly, 0xE1, std::string("Exif\0\0", 6));
    EXPECT_THROW(ImageIO::writeExifBlock(headerOnly, out.data(), 64), TiffError);
}

} // namespace
