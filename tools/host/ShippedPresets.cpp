#include "ShippedPresets.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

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

} // namespace

bool writeShippedPresets(const fs::path& folder, std::string& error) {
    for (const ShippedPreset& shipped : kShippedPresets) {
        const fs::path file = folder / shipped.place;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(file, ec))) continue;
        const auto failed = [&](const std::string& why) {
            error = "cannot write the shipped preset " + file.string() + ": " + why;
            return false;
        };
        fs::create_directories(file.parent_path(), ec);
        if (ec) return failed(ec.message());
        // Written whole beside its name, then linked under it: a preset list read meanwhile never shows
        // half a file, and a file that came under the name since stays.
        const fs::path partial =
            file.parent_path() / ("." + file.filename().string() + ".partial-" + std::to_string(::getpid()));
        FilterSettings settings = BuiltInFilterSettings;
        shipped.adjust(settings);
        errno = 0;
        if (savePresetFile(settings, partial) != 0) {
            const std::string why = errno != 0 ? std::strerror(errno) : "the write failed";
            fs::remove(partial, ec);
            return failed(why);
        }
        const int linked = ::link(partial.c_str(), file.c_str());
        const int linkError = errno;
        fs::remove(partial, ec);
        if (linked != 0 && linkError != EEXIST) return failed(std::strerror(linkError));
    }
    return true;
}

} // namespace zhost
