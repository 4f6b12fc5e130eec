#include "ShippedPresets.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "NewOutput.h"
#include "core/MemFile.h"
#include "profile/FilterSettings.h"
#include "profile/PresetFile.h"

namespace fs = std::filesystem;

namespace zhost {

namespace {

struct ShippedPreset {
    const char* place; // under the preset folder
    void (*adjust)(FilterSettings&);
};

// Each one the built-in preset with a few changes.
constexpr ShippedPreset kShippedPresets[] = {
    {"General/Default.nfp", [](FilterSettings&) {}},
    {"General/Temporal filter only.nfp",
     [](FilterSettings& s) {
         s.enableSpatialFilter = 0;
         s.enableTemporalFilter = 1;
     }},
    {"Advanced/Wide temporal window.nfp",
     [](FilterSettings& s) {
         s.enableTemporalFilter = 1;
         s.radius = 3;
     }},
};

// Written whole to a new file beside its name, then put under that name only where no file came under it
// since (a rename that replaces nothing, or a hard link where the file system has no such rename): a
// preset list read meanwhile never shows half a file, and a preset the user saved meanwhile stays.
bool writeShippedPreset(const ShippedPreset& shipped, const fs::path& file, std::string& reason) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        reason = ec.message();
        return false;
    }
    FilterSettings settings = BuiltInFilterSettings;
    shipped.adjust(settings);
    MemFile bytes(1024, &standardAllocator());
    NewOutput made;
    if (!writePreset(settings, bytes)) {
        reason = std::strerror(ENOMEM);
        return false;
    }
    if (!made.makeFile(file, reason) || !made.write(bytes.data(), std::size_t(bytes.size()), reason) ||
        !made.finish(reason))
        return false;
    // A file that came under the name meanwhile stays.
    bool taken = false;
    return made.putInPlaceUnlessTaken(taken, reason);
}

} // namespace

bool writeShippedPresets(const fs::path& folder, std::string& error) {
    std::string failures;
    int failed = 0;
    for (const ShippedPreset& shipped : kShippedPresets) {
        const fs::path file = folder / shipped.place;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(file, ec))) continue;
        std::string reason;
        // Each one that cannot be written is named; the others are still written.
        if (writeShippedPreset(shipped, file, reason)) continue;
        if (failed++ > 0) failures += "; ";
        failures += file.string();
        failures += ": ";
        failures += reason;
    }
    if (failed == 0) return true;
    error = failed == 1 ? "cannot write the shipped preset " : "cannot write the shipped presets ";
    error += failures;
    return false;
}

} // namespace zhost
