#include "profile/VersionSignature.h"

#include <cstring>

// The first two codes are not letters and digits, so they are given as byte values.
constinit const std::array<VersionSignature, VersionSignatureCount> VersionSignatures = {{
    {{'\x40', '\x20', '\x2E', 0}, "1.0 beta 4"},
    {{'\x40', '\x20', '\x3B', 0}, "1.0"},
    {"10h", "1.1"},
    {"11h", "2.0b"},
    {"20p", "2.0"},
    {"20q", "2.1"},
    {"20r", "4.0"},
    {"301", "5.0"},
    {"502", "8.0"},
    {"800", "zv4.1"},
    {"801", "zi8.0"},
    {"802", "zi8.1"},
    {"805", ""},
}};

int32_t signatureIndex(const char* code) {
    if (code == nullptr) return -1;
    // The fourth byte is not compared: old writers did not always store the NUL.
    for (int32_t i = VersionSignatureCount - 1; i >= 0; --i) {
        if (std::memcmp(code, VersionSignatures[i].code, 3) == 0) return i;
    }
    return -1;
}
