// Tag entries: the tag number, field type and count of a TIFF directory entry together with its values,
// held in one of seventeen value classes chosen by the field type and the count.
//
// Count rule: an entry of count 1 holds a single value; any other count (0 included) holds a list of
// that length. ASCII is always a std::string whose count is its length plus one.
// Class rule: BYTE -> unsigned char; SBYTE, UNDEFINED -> char; SHORT -> unsigned short; SSHORT ->
// short; LONG -> unsigned int; SLONG -> int; RATIONAL, SRATIONAL, FLOAT -> float; DOUBLE -> double.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// TIFF field types.
enum TiffFieldType : uint16_t {
    kTiffByte = 1,
    kTiffAscii = 2,
    kTiffShort = 3,
    kTiffLong = 4,
    kTiffRational = 5,
    kTiffSByte = 6,
    kTiffUndefined = 7,
    kTiffSShort = 8,
    kTiffSLong = 9,
    kTiffSRational = 10,
    kTiffFloat = 11,
    kTiffDouble = 12,
};

// Bytes of one value of a field type; 0 for an unknown type.
uint32_t tiffFieldSize(uint32_t type);

class TiffTagEntry {
public:
    TiffTagEntry(uint32_t tag, uint16_t type, uint32_t count) : tag(tag), type(type), count(count) {}
    virtual ~TiffTagEntry() = default;
    // A new entry of the same class with equal tag, type, count and value; the caller owns it.
    virtual TiffTagEntry* clone() const = 0;
    // "{tag,type,count,(value)}", lists as "[a,b]".
    virtual std::ostream& print(std::ostream& out) const = 0;

    uint32_t tag;
    uint16_t type;
    uint32_t count;

protected:
    TiffTagEntry(const TiffTagEntry&) = default;
    TiffTagEntry& operator=(const TiffTagEntry&) = default;
};

namespace tiffdetail {
template <typename T> inline void printValue(std::ostream& out, const T& v) {
    out << v;
}
inline void printValue(std::ostream& out, const char& v) {
    out << static_cast<int>(v);
}
inline void printValue(std::ostream& out, const unsigned char& v) {
    out << static_cast<unsigned>(v);
}
} // namespace tiffdetail

// "[a,b,c]".
template <typename T> std::ostream& printValueList(std::ostream& out, const std::vector<T>& values) {
    out << '[';
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out << ',';
        tiffdetail::printValue(out, values[i]);
    }
    return out << ']';
}

template <typename T> class TiffTagEntryT : public TiffTagEntry {
public:
    TiffTagEntryT(uint32_t tag, uint16_t type, uint32_t count, T value)
        : TiffTagEntry(tag, type, count), value(std::move(value)) {}

    TiffTagEntry* clone() const override { return new TiffTagEntryT<T>(*this); }

    std::ostream& print(std::ostream& out) const override {
        out << '{' << tag << ',' << type << ',' << count << ",(";
        printOne(out, value);
        return out << ")}";
    }

    T value;

private:
    template <typename U> static void printOne(std::ostream& out, const std::vector<U>& v) {
        printValueList(out, v);
    }
    template <typename U> static void printOne(std::ostream& out, const U& v) {
        tiffdetail::printValue(out, v);
    }
};

// Numerator over denominator in single precision; 0 when either is 0. `isSigned` reads both as
// signed 32-bit numbers (SRATIONAL).
float rationalToFloat(uint32_t numerator, uint32_t denominator, bool isSigned);

// The fraction nearest to the value within the relative tolerance, by continued fractions on the
// value widened to double. Throws TiffError 3002 for a value that is negative, not a number, below
// 3e-10 or above 4e10 (zero passes), or for a negative tolerance.
void floatToRational(float value, double tolerance, uint32_t& numerator, uint32_t& denominator);

// Tolerance with which entries are written.
inline constexpr double kTiffRationalTolerance = 3e-10;
