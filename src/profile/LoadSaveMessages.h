// Texts shown in the error box when a preset or profile file operation fails. Each builder takes the
// file path (may be empty) and the operation's result code; callers build a text only for codes other
// than 0. A code the builder does not know adds nothing.
#pragma once

#include <string>
#include <string_view>

// For the result of savePresetFile.
std::u16string presetSaveErrorText(std::u16string_view path, int code);
// For the result of loadPresetFile.
std::u16string presetLoadErrorText(std::u16string_view path, int code);
// For the result of NoiseProfile::saveToFile.
std::u16string profileSaveErrorText(std::u16string_view path, int code);
// For the result of NoiseProfile::loadFromFile.
std::u16string profileLoadErrorText(std::u16string_view path, int code);
