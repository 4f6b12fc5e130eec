// Filter preset files (*.nfp): a 14-byte header (version code, kind tag, eight zero bytes) followed by
// one FilterSettings record, byte for byte. Files are read and written whole through a MemFile.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/MemFile.h"
#include "profile/FilterSettings.h"

// Kind tags of the file header: presets, and the profile files' tag that very old presets carry.
inline constexpr uint16_t kPresetKindTag = 0x2DFA;
inline constexpr uint16_t kProfileKindTag = 0xA38C;
inline constexpr int64_t kPresetHeaderSize = 14;
inline constexpr int64_t kPresetFileSize = kPresetHeaderSize + static_cast<int64_t>(sizeof(FilterSettings));

// Writes the preset file's bytes to storage: false when storage takes no more.
bool writePreset(const FilterSettings& settings, MemFile& storage);
// 0 saved, 1 the file cannot be opened for writing, 2 writing failed. The record is not changed.
int savePresetFile(const FilterSettings& settings, const std::filesystem::path& path);
// 1 when the file cannot be opened or read whole, otherwise the result of readPreset. out is written
// only when the result is 0.
int loadPresetFile(FilterSettings& out, const std::filesystem::path& path);
// Reads a preset from storage positioned at the start of the file: 0 success, 2 header or record cut
// short, 3 not a preset file, 4 a version too old to use, 5 an unknown (newer) version. out is written
// only on success; the loaded record is upgraded to the current version and its information text
// always ends in a zero byte.
int readPreset(FilterSettings& out, MemFile& storage);
