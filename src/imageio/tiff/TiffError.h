// The one exception type of the TIFF library: a numeric code and a formatted message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

// Codes of TiffError.
enum TiffErrorCode : int32_t {
    kTiffErrUsage = 1,             // wrong use or unsupported structure
    kTiffErrNoMemory = 1001,       // no memory for image-data buffers
    kTiffErrNoImageWidth = 1002,   // ImageWidth missing before image data is written
    kTiffErrNoPlanarConfig = 1003, // PlanarConfiguration missing before image data is written
    kTiffErrBadByteCount = 1004,   // invalid strip or tile byte count
    kTiffErrBadDirectory = 3002,   // bad directory, or a float that cannot become a rational
    kTiffErrTagNotFound = 3003,    // "Tag %d not found."
    kTiffErrOpen = 4001,           // open, mode or close failure
    kTiffErrRead = 4002,           // read failure
    kTiffErrWrite = 4003,          // write beyond a memory block
    kTiffErrSeek = 4004,           // seek failure while reading image data
    kTiffErrHeader = 5001,         // bad or unwritable header
};

class TiffError : public std::exception {
public:
    TiffError(int32_t code, std::string message, std::string context = {}, int32_t number = 0);
    TiffError(int32_t code, const char* message, const char* context = "", int32_t number = 0);
    ~TiffError() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    virtual const char* message() const noexcept { return message_.c_str(); }

    int32_t code() const { return code_; }
    int32_t number() const { return number_; }
    const std::string& context() const { return context_; }

private:
    int32_t code_;
    int32_t number_;
    std::string context_;
    std::string message_;
};

// printf-style formatting of a message, without a length limit.
std::string tiffFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Throws TiffError 3003 "Tag %d not found." for the tag.
[[noreturn]] void throwTagNotFound(uint32_t tag);
