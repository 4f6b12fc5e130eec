// `zephra-host edit`: opens the filter's editor on a clip as a video editor does when its user opens
// the filter's dialog (the module's setup), and keeps what the user applied in a clip settings file, the
// clip's settings record as a host keeps it in its project. `denoise --clip-settings` renders with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "HostTool.h"

struct FilterSettings;
class NoiseProfile;

namespace zhost {

struct EditOptions {
    // The clip and how it is set up, as for denoise (output, radius, frames and ext unused). Its
    // clipSettingsFile is where the record goes; when that file exists, the clip starts from it.
    DenoiseOptions clip;
    int32_t atFrame = 0; // the timeline's current time: the frame the editor opens on
};

// 0 when the user applied settings (written, or the file already held them); 1 when the editor was
// cancelled (Cancel, Escape, a stop) and nothing was written, or on any failure, said on err.
int runEdit(const EditOptions& options, ToolContext& context);

// Where edit keeps the clip's record when not told: the input's name with ".zcs" added ("clip/" and
// "clip" give "clip.zcs", "clip.y4m" gives "clip.y4m.zcs"). Empty for standard input.
std::filesystem::path defaultClipSettingsFile(const std::string& input);

// Reads a clip settings file: exactly one record, whose preset and profile the module's own reader
// takes, and whose profile checksum is as the module leaves it. The record's bytes, and the preset (as
// the module upgrades it) and profile it holds; false with the reason, the outputs untouched.
bool readClipSettingsFile(const std::filesystem::path& path, std::vector<uint8_t>& record,
                          FilterSettings& preset, NoiseProfile& profile, std::string& error);

// Writes the record as every output is written (writeFileBeside): under a temporary name beside path, or
// beside the target of a link, renamed over it, so that a failed write never leaves a part of a record
// under the name; to a named pipe or a device at once.
bool writeClipSettingsFile(const std::filesystem::path& path, const uint8_t* record, std::size_t size,
                           std::string& error);

// The editor is a window: false with what to do when the toolkit would find no display for it (the
// toolkit's platform needs a display server, and neither DISPLAY nor WAYLAND_DISPLAY names one).
bool editorDisplayAvailable(std::string& error);

} // namespace zhost
