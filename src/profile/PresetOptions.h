// The preset preferences that the filter-settings records read at the moment of use. The full options
// object writes into this record when it loads and applies the preferences.
#pragma once

#include <QString>

#include <cstdint>
#include <filesystem>

struct PresetOptions {
    // 1: the default preset is the file named by DefaultPreset; any other value: the built-in default.
    int32_t DefPresetMethod = 0;
    // Full path of the user's default preset file; may be empty.
    QString DefaultPreset;
};

// The one process-wide record.
PresetOptions& presetOptions();

// Converts a toolkit path to a native file-system path. '/' stays the separator on Linux.
std::filesystem::path toNativeWidePath(const QString& path);
