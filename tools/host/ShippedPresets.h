// The filter presets an installation ships: the ones the install-once copy holds, and the ones
// zephra-host offers in the editor's preset list.
#pragma once

#include <filesystem>
#include <string>

namespace zhost {

// Writes each shipped preset that FOLDER does not hold yet under its place there (General/Default.nfp,
// General/Temporal filter only.nfp, Advanced/Wide temporal window.nfp). A file already under a preset's
// name, such as one the user saved over it, is left as it is, also when another process writes it at
// the same time. False when any cannot be written, with each one's name and reason; the others are
// written all the same.
bool writeShippedPresets(const std::filesystem::path& folder, std::string& error);

} // namespace zhost
