// Process-wide name tables of the viewers, the pages and the benchmark. An entry's index is the value
// that views, pages and settings use for that mode or layout.
#pragma once

#include <array>
#include <string_view>

// View modes: shown names and the keys that name their icons and stored states.
inline constexpr std::array<std::u16string_view, 7> ViewModeNames = {
    u"Normal", u"Assist", u"RGB", u"YCrCb", u"Y Freq", u"Cr Freq", u"Cb Freq"};
inline constexpr std::array<std::u16string_view, 7> ViewModeKeys = {
    u"ModeNormal",   u"ChannelYCrCbLowSum", u"ChannelRGB",   u"ChannelYCrCb",
    u"ChannelYFreq", u"ChannelCrFreq",      u"ChannelCbFreq"};

// Viewer layouts.
inline constexpr std::array<std::u16string_view, 3> ViewerLayoutNames = {u"2 x 2", u"1+3 Bottom", u"1+3 Right"};
inline constexpr std::array<std::u16string_view, 3> ViewerLayoutKeys = {u"2x2", u"1+3b", u"1+3r"};

// Quality modes of a measured configuration.
inline constexpr std::array<const char*, 3> QualityModeNames = {"Normal", "High", "Highest"};

// The reserved name of the built-in default preset.
inline constexpr std::u16string_view DefaultPresetName = u"default";
