// The plug-in description the host reads to find the effect: its kind, names, category, interface
// versions and the hidden host parameter. The module carries it in its own ELF section, ".pipl",
// where the host's loader looks for it without calling into the module.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::size_t kPluginDescriptionBytes = 394;

const std::array<uint8_t, kPluginDescriptionBytes>& pluginDescription();
