// Texts that tell the user which camera or video source a noise profile was made for: the device
// name and description of a profile, the camera tool tip of the image viewer, and the default name
// the task suggests for a profile file. Camera strings are used as the EXIF block gives them (no
// code-page conversion); numbers are formatted without regard to the locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/Image.h"
#include "imageio/ImageFileData.h"

// What deviceInfoText builds.
enum DeviceInfoTextMode : int {
    kDeviceInfoFull = 0,        // maker and model lines plus the detail lines (the tool tip)
    kDeviceInfoName = 1,        // Make, a space, Model
    kDeviceInfoDescription = 2, // the detail lines
};

// Camera facts as text in the given mode. An invalid record, or any other mode, gives "".
std::string deviceInfoText(const ExifDeviceInfo& info, int mode);
// The same into a caller field of `capacity` bytes through copyToFixedField (cut at capacity - 1
// bytes, always zero-terminated). Returns the number of text bytes stored.
int64_t deviceInfoText(const ExifDeviceInfo& info, int mode, char* out, int64_t capacity);

// Description of a profile measured on video frames. Height is that of one field for scan types 1
// and 2 and of the whole frame for 0 and 3; gamma kind 0 is gamma corrected, anything else linear.
// The text ends with a line break.
std::string videoProfileText(uint32_t width, uint32_t height, int32_t scanType, int32_t gammaKind);
// The same into a caller field (see deviceInfoText). Returns the number of text bytes stored.
int64_t videoProfileText(uint32_t width, uint32_t height, int32_t scanType, int32_t gammaKind, char* out,
                         int64_t capacity);

// "Unspecified device (WxHp)" or "(WxHi)" from the image's size and scan type.
std::u16string defaultDeviceName(const Image& image);

// Value formatters of the detail lines.
std::string lightSourceText(int32_t code);
std::string exposureTimeText(float seconds);
std::string highIsoNoiseReductionText(int32_t code);
std::string sharpnessText(int32_t code);
std::string compressionText(int32_t bitsPerPixel);
std::string exposureIndexText(float exposureIndex);

// Decimal integer.
std::string intToStdString(int32_t value);
// Fixed-point with `decimals` decimals (always with a decimal point); with 0 decimals the value
// truncated toward zero as an integer (NaN gives 0, values beyond the 32-bit range are clamped).
std::string floatToStdString(double value, int decimals);
// Removes leading and trailing spaces (byte 32 only; tabs and line breaks stay).
std::string trimSpaces(std::string_view text);

// Fills the field of `size` bytes with zeros and copies the text's bytes up to its first zero byte,
// at most size - 1 of them; longer texts are cut (possibly inside a multi-byte character). A size
// below 1 writes nothing. Returns the number of bytes copied.
int64_t copyToFixedField(std::string_view text, char* field, int64_t size);

// Text of the process's ANSI code page (up to its first zero byte) as wide text; null or empty
// gives "".
std::u16string ansiToWideString(const char* text);
