// The process's ANSI code page: Windows code page 1252, through a fixed table of our own so that the
// result does not depend on the system's locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// One byte of code page 1252 as a UTF-16 unit. 0x80-0x9F follow code page 1252; its five undefined
// positions (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the code point of the byte, as the system's
// conversion does. Every other byte is Latin-1.
char16_t ansiCharToWide(uint8_t byte);
// Every byte of the text (embedded zeros included) converted with ansiCharToWide.
std::u16string ansiToWide(std::string_view text);

} // namespace plat
