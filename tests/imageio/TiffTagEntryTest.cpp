// Tag entries: every field type read from and written to a structure of either byte order, the
// rational conversions and the text form.
#include "imageio/tiff/TiffTagEntry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TiffTestSupport.h"
#include "imageio/tiff/TiffImageFile.h"

namespace {

using tifftest::Builder;
using tifftest::Bytes;

uint64_t bitsOf(float v) {
    return std::bit_cast<uint32_t>(v);
}
uint64_t bitsOf(double v) {
    return std::bit_cast<uint64_t>(v);
}

// Whether the writer puts `count` values of the type into the value field.
bool fitsInline(uint16_t type, uint32_t count) {
    switch (type) {
    case kTiffByte:
    case kTiffAscii:
    case kTiffSByte:
    case kTiffUndefined:
        return count <= 4;
    case kTiffShort:
    case kTiffSShort:
        return count <= 2;
    case kTiffLong:
    case kTiffSLong:
    case kTiffFloat:
        return count <= 1;
    default:
        return false;
    }
}

// A structure of one directory with one entry: header, count, the entry, the next link (26 bytes),
// then the out-of-line values. `numbers` are the stored numbers in order (a rational is two).
Bytes oneEntryStructure(bool big, uint32_t tag, uint16_t type, uint32_t count,
                        const std::vector<uint64_t>& numbers) {
    const int size =
        type == kTiffRational || type == kTiffSRational ? 4 : static_cast<int>(tiffFieldSize(type));
    Builder values(big);
    for (uint64_t n : numbers) values.put(n, size);
    Builder b(big);
    b.header(8);
    b.u16(1);
    if (fitsInline(type, count))
        b.entryBytes(tag, type, count, values.bytes);
    else
        b.entry(tag, type, count, 26);
    b.u32(0);
    if (!fitsInline(type, count)) b.raw(values.bytes);
    return b.bytes;
}

struct FieldCase {
    uint32_t tag;
    uint16_t type;
    uint32_t count;
    std::vector<uint64_t> numbers;
    const char* text;      // the entry's text form after reading
    uint16_t readType = 0; // the type it reads as, when widened
};

const FieldCase kFieldCases[] = {
    {700, kTiffByte, 3, {1, 2, 3}, "{700,1,3,([1,2,3])}"},
    {700, kTiffByte, 1, {200}, "{700,1,1,(200)}"},
    {700, kTiffByte, 6, {1, 2, 3, 4, 5, 6}, "{700,1,6,([1,2,3,4,5,6])}"},
    {305, kTiffAscii, 3, {'a', 'b', 0}, "{305,2,3,(ab)}"},
    {271, kTiffAscii, 7, {'C', 'a', 'm', 'e', 'r', 'a', 0}, "{271,2,7,(Camera)}"},
    {259, kTiffShort, 1, {1}, "{259,3,1,(1)}"},
    {700, kTiffShort, 2, {10, 11}, "{700,3,2,([10,11])}"},
    {700, kTiffShort, 3, {1, 2, 65535}, "{700,3,3,([1,2,65535])}"},
    {700, kTiffSShort, 2, {0xFFFB, 7}, "{700,8,2,([-5,7])}"},
    {700, kTiffLong, 1, {70000}, "{700,4,1,(70000)}"},
    {700, kTiffLong, 0, {}, "{700,4,0,([])}"},
    {700, kTiffLong, 2, {1, 0xFFFFFFFF}, "{700,4,2,([1,4294967295])}"},
    {700, kTiffSLong, 1, {0xFFFFFFF7}, "{700,9,1,(-9)}"},
    {700, kTiffSLong, 3, {0xFFFFFFFF, 0, 2}, "{700,9,3,([-1,0,2])}"},
    {282, kTiffRational, 1, {300, 1}, "{282,5,1,(300)}"},
    {700, kTiffRational, 2, {1, 2, 3, 2}, "{700,5,2,([0.5,1.5])}"},
    {700, kTiffRational, 0, {}, "{700,5,0,([])}"},
    {700, kTiffSRational, 2, {0xFFFFFFFD, 2, 2, 1}, "{700,10,2,([-1.5,2])}"},
    {700, kTiffSByte, 2, {0xFF, 5}, "{700,6,2,([-1,5])}"},
    {36864, kTiffUndefined, 4, {'0', '2', '2', '0'}, "{36864,7,4,([48,50,50,48])}"},
    {700, kTiffUndefined, 5, {9, 8, 7, 6, 5}, "{700,7,5,([9,8,7,6,5])}"},
    {700, kTiffFloat, 1, {bitsOf(1.5f)}, "{700,11,1,(1.5)}"},
    {700, kTiffFloat, 2, {bitsOf(0.25f), bitsOf(-2.0f)}, "{700,11,2,([0.25,-2])}"},
    {700, kTiffDouble, 1, {bitsOf(2.25)}, "{700,12,1,(2.25)}"},
    {700, kTiffDouble, 2, {bitsOf(0.5), bitsOf(-1e10)}, "{700,12,2,([0.5,-1e+10])}"},
    // SHORT forms of the tags that TIFF 6.0 allows as SHORT or LONG read and write as LONG.
    {256, kTiffShort, 1, {640}, "{256,4,1,(640)}", kTiffLong},
    {279, kTiffShort, 2, {100, 200}, "{279,4,2,([100,200])}", kTiffLong},
};

// Every field type, in both byte orders: the bytes read into the expected entry, and that entry
// written into a new structure gives the same bytes (a widened SHORT gives its LONG form).
TEST(TiffTagEntry, EveryFieldTypeReadsAndWritesByteExactInBothOrders) {
    for (const FieldCase& c : kFieldCases) {
        for (const bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.text) + (big ? " MM" : " II"));
            const Bytes input = oneEntryStructure(big, c.tag, c.type, c.count, c.numbers);
            TiffImageFile file;
            tifftest::openBytes(file, input);
            ASSERT_EQ(file.directoryCount(), 1u);
            const TiffTagEntry* entry = file.directory(0)->findTag(c.tag);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(tifftest::printed(entry), c.text);
            const uint16_t readType = c.readType ? c.readType : c.type;
            EXPECT_EQ(entry->type, readType);

            const Bytes written = tifftest::writeStructure(
                [&](TiffImageFile& out) { out.appendDirectory()->addTag(*entry); }, big);
            EXPECT_EQ(written, oneEntryStructure(big, c.tag, readType, c.count, c.numbers));
            file.close();
        }
    }
}

// The value classes follow the count rule: count 1 is a single value, any other count a list.
TEST(TiffTagEntry, ReadValuesTakeTheClassOfTheirTypeAndCount) {
    const Bytes single = oneEntryStructure(true, 700, kTiffShort, 1, {5});
    const Bytes pair = oneEntryStructure(true, 700, kTiffShort, 2, {5, 6});
    const Bytes text = oneEntryStructure(true, 305, kTiffAscii, 4, {'a', 'b', 'c', 0});
    TiffImageFile a, b, c;
    tifftest::openBytes(a, single);
    tifftest::openBytes(b, pair);
    tifftest::openBytes(c, text);
    EXPECT_NE(dynamic_cast<TiffTagEntryT<unsigned short>*>(a.directory(0)->findTag(700)), nullptr);
    const auto* list =
        dynamic_cast<TiffTagEntryT<std::vector<unsigned short>>*>(b.directory(0)->findTag(700));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->value, (std::vector<unsigned short>{5, 6}));
    const auto* s = dynamic_cast<TiffTagEntryT<std::string>*>(c.directory(0)->findTag(305));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value, "abc");
    a.close();
    b.close();
    c.close();
}

TEST(TiffTagEntry, FloatToRationalFollowsTheContinuedFractionOfTheFloat) {
    struct Case {
        float value;
        uint32_t numerator, denominator;
    };
    const Case cases[] = {
        {72.0f, 72, 1},
        {0.5f, 1, 2},
        {1.5f, 3, 2},
        {300.0f, 300, 1},
        {0.0f, 0, 1},
        // The tolerance is finer than a float: the fraction is that of the float nearest to 0.1.
        {0.1f, 6710886, 67108859},
        {4.5e9f, 4294967295u, 1},
    };
    for (const Case& c : cases) {
        uint32_t n = 0, d = 0;
        floatToRational(c.value, kTiffRationalTolerance, n, d);
        EXPECT_EQ(n, c.numerator) << c.value;
        EXPECT_EQ(d, c.denominator) << c.value;
        if (c.value > 0 && c.value < 4e9f) {
            EXPECT_LE(std::fabs(double(n) / d / c.value - 1.0), kTiffRationalTolerance) << c.value;
        }
    }

    struct Bad {
        float value;
        const char* message;
    };
    const Bad bad[] = {
        {5e10f, "Cannot convert floating point number to rational: 5.000000e+10"},
        {1e-11f, "Cannot convert floating point number to rational: 1.000000e-11"},
        {-1.0f, "Cannot convert floating point number to rational: -1.000000e+00"},
        {std::numeric_limits<float>::quiet_NaN(), "Cannot convert floating point number to rational: nan"},
        {std::numeric_limits<float>::infinity(), "Cannot convert floating point number to rational: inf"},
    };
    for (const Bad& b : bad) {
        uint32_t n = 0, d = 0;
        const TiffError e = tifftest::raised([&] { floatToRational(b.value, kTiffRationalTolerance, n, d); });
        EXPECT_EQ(e.code(), 3002);
        EXPECT_STREQ(e.what(), b.message);
    }
}

TEST(TiffTagEntry, RationalToFloatDividesInSinglePrecision) {
    EXPECT_EQ(rationalToFloat(0, 5, false), 0.0f);
    EXPECT_EQ(rationalToFloat(5, 0, false), 0.0f);
    EXPECT_EQ(rationalToFloat(5, 0, true), 0.0f);
    EXPECT_EQ(rationalToFloat(1, 3, false), 1.0f / 3.0f);
    EXPECT_EQ(rationalToFloat(0xFFFFFFFDu, 2, true), -1.5f);
    EXPECT_EQ(rationalToFloat(0xFFFFFFFDu, 2, false), 4294967293.0f / 2.0f);
}

TEST(TiffTagEntry, TextFormAndClonesOfEveryKindOfValue) {
    const TiffTagEntryT<unsigned short> compression(259, kTiffShort, 1, 1);
    const TiffTagEntryT<char> sbyte(700, kTiffSByte, 1, -3);
    const TiffTagEntryT<std::vector<unsigned char>> bytes(700, kTiffByte, 2, {0, 255});
    const TiffTagEntryT<std::string> text(271, kTiffAscii, 6, "Maker");
    const TiffTagEntryT<std::vector<double>> doubles(700, kTiffDouble, 2, {0.125, 1e300});
    const TiffTagEntryT<std::vector<int>> none(700, kTiffSLong, 0, {});
    EXPECT_EQ(tifftest::printed(&compression), "{259,3,1,(1)}");
    EXPECT_EQ(tifftest::printed(&sbyte), "{700,6,1,(-3)}");
    EXPECT_EQ(tifftest::printed(&bytes), "{700,1,2,([0,255])}");
    EXPECT_EQ(tifftest::printed(&text), "{271,2,6,(Maker)}");
    EXPECT_EQ(tifftest::printed(&doubles), "{700,12,2,([0.125,1e+300])}");
    EXPECT_EQ(tifftest::printed(&none), "{700,9,0,([])}");

    std::unique_ptr<TiffTagEntry> copy(text.clone());
    const auto* typed = dynamic_cast<TiffTagEntryT<std::string>*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->value, "Maker");
    EXPECT_EQ(typed->tag, 271u);
    EXPECT_EQ(typed->count, 6u);
}

// Entries that break the count or class rule are refused instead of writing a wrong structure.
TEST(TiffTagEntry, EntriesBreakingTheCountOrClassRuleAreNotWritten) {
    const TiffTagEntryT<std::string> shortCount(271, kTiffAscii, 3, "Maker");
    const TiffTagEntryT<unsigned int> wrongClass(700, kTiffShort, 1, 5);
    const TiffTagEntryT<std::vector<unsigned short>> wrongLength(700, kTiffShort, 3, {1, 2});
    for (const TiffTagEntry* entry :
         std::vector<const TiffTagEntry*>{&shortCount, &wrongClass, &wrongLength}) {
        std::vector<uint8_t> buffer(256);
        TiffImageFile file;
        file.openMemory(buffer.data(), 256, "w");
        file.appendDirectory()->addTag(*entry);
        const TiffError e = tifftest::raised([&] { file.close(); });
        EXPECT_EQ(e.code(), 1) << tifftest::printed(entry);
        delete file.directory(0); // a failed close leaves its directories to the caller
    }
}

} // namespace
