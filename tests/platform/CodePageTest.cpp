/*
 * Tests plat::ansiCharToWide against code page 1252 with a table of spot values and a sweep of all
 * 256 bytes: bytes outside 0x80-0x9F keep their value, and inside that range exactly five
 * undefined positions do. It also checks that plat::ansiToWide converts an empty string and text
 * with an embedded zero byte.
 */
#include "plat/CodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePage, TableOf1252) {
    struct Case {
        uint8_t byte;
        char16_t wide;
    };
    const Case cases[] = {
        {0x00, 0x0000},
        {0x41, 0x0041},
        {0x7F, 0x007F},
        {0x80, 0x20AC},
        {0x82, 0x201A},
        {0x83, 0x0192},
        {0x85, 0x2026},
        {0x88, 0x02C6},
        {0x8A, 0x0160},
        {0x8C, 0x0152},
        {0x8E, 0x017D},
        {0x91, 0x2018},
        {0x94, 0x201D},
        {0x96, 0x2013},
        {0x97, 0x2014},
        {0x99, 0x2122},
        {0x9C, 0x0153},
        {0x9E, 0x017E},
        {0x9F, 0x0178},
        {0xA0, 0x00A0},
        {0xE9, 0x00E9},
        {0xFF, 0x00FF},
        // The positions 1252 leaves undefined keep the byte's code point.
        {0x81, 0x0081},
        {0x8D, 0x008D},
        {0x8F, 0x008F},
        {0x90, 0x0090},
        {0x9D, 0x009D},
    };
    // The byte is printed as an int, so failures show a number rather than a raw character.
    for (const Case& c : cases) EXPECT_EQ(plat::ansiCharToWide(c.byte), c.wide) << int(c.byte);

    // Outside 0x80-0x9F the page is Latin-1; inside it, only the undefined positions stay C1 controls.
    int controlsKept = 0;
    for (int byte = 0; byte < 256; ++byte) {
        const char16_t wide = plat::ansiCharToWide(static_cast<uint8_t>(byte));
        if (byte < 0x80 || byte > 0x9F)
            EXPECT_EQ(wide, char16_t(byte)) << byte;
        else if (wide == char16_t(byte))
            ++controlsKept;
        else
            EXPECT_GE(wide, 0x0100) << byte;
    }
    // These are the five undefined positions listed at the end of the table.
    EXPECT_EQ(controlsKept, 5);
}

TEST(CodePage, TextConvertsEveryByte) {
    EXPECT_EQ(plat::ansiToWide(""), u"");
    // The explicit length of 9 keeps the embedded zero byte and the byte after it, so conversion
    // must not stop at a zero. The output also has 9 units, one per byte.
    EXPECT_EQ(plat::ansiToWide(std::string_view("\x93na\xEFve\x94\0\x80", 9)),
              std::u16string(u"\u201Cna\u00EFve\u201D\0\u20AC", 9));
}

} // namespace
