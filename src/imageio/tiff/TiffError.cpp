/*
 * Builds TiffError values from owned strings or C strings, and formats printf-style messages into
 * a std::string for them.
 */
#include "imageio/tiff/TiffError.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

TiffError::TiffError(int32_t code, std::string message, std::string context, int32_t number)
    : code_(code), number_(number), context_(std::move(context)), message_(std::move(message)) {}

// Null pointers are stored as empty strings.
TiffError::TiffError(int32_t code, const char* message, const char* context, int32_t number)
    : code_(code), number_(number), context_(context ? context : ""), message_(message ? message : "") {}

std::string tiffFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call below consumes args, so the writing call needs this untouched copy.
    va_copy(again, args);
    // The null, zero-size call only measures the length, without the terminator; an empty or
    // failed format leaves the text empty.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // One extra byte holds the terminator vsnprintf writes, then is trimmed off: "Tag 7 not
        // found." measures 16, is written into 17, and ends at 16.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

void throwTagNotFound(uint32_t tag) {
    throw TiffError(kTiffErrTagNotFound, tiffFormat("Tag %d not found.", static_cast<int>(tag)));
}
