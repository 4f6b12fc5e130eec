// The format versions of stored profiles, presets and settings records, oldest first. A stored
// three-character code is looked up here; its position (the version index) decides whether the item
// is readable and which upgrade steps it needs.
#pragma once

#include <array>
#include <cstdint>

struct VersionSignature {
    char code[4];   // three characters and a NUL
    char label[20]; // NUL-padded; kept with the code, never read
};
static_assert(sizeof(VersionSignature) == 24);

inline constexpr int32_t VersionSignatureCount = 13;
extern const std::array<VersionSignature, VersionSignatureCount> VersionSignatures;

// The current version: every writer stores this code.
inline constexpr int32_t CurrentVersionIndex = 12;
inline constexpr char CurrentVersionCode[4] = "805";

// Version index 0..12 of a stored code (first three bytes compared, newest entry first), or -1 when
// the code is unknown or the pointer is null.
int32_t signatureIndex(const char* code);
