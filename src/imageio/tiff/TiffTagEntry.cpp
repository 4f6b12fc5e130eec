/*
 * Converts between TIFF field types and their sizes, and between rationals and floats;
 * floatToRational finds a fraction by continued fractions, stopping once the relative error is
 * small enough.
 */
#include "imageio/tiff/TiffTagEntry.h"

#include <cmath>
#include <utility>

#include "imageio/tiff/TiffError.h"

uint32_t tiffFieldSize(uint32_t type) {
    // Indexed by field type, 0 standing for no type: RATIONAL (5) gives 8; types 13 and above give
    // 0.
    static constexpr uint8_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < 13 ? kSizes[type] : 0;
}

float rationalToFloat(uint32_t numerator, uint32_t denominator, bool isSigned) {
    if (numerator == 0 || denominator == 0) return 0.0f;
    if (isSigned)
        return static_cast<float>(static_cast<int32_t>(numerator)) /
               static_cast<float>(static_cast<int32_t>(denominator));
    return static_cast<float>(numerator) / static_cast<float>(denominator);
}

namespace {

// trunc(x) as a 32-bit unsigned number; out-of-range values saturate instead of being undefined.
uint32_t truncToU32(double x) {
    // Not-a-number and values at or below zero give 0.
    if (!(x > 0.0)) return 0;
    if (x >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
}

// The 32-bit terms wrap after some 46 rounds at most; a few more rounds cannot improve anything.
constexpr int kMaxRounds = 64;

} // namespace

void floatToRational(float value, double tolerance, uint32_t& numerator, uint32_t& denominator) {
    const double v = value;
    // Zero skips every check and, since a starts at 0, ends as 0/1 at once.
    if (v != 0.0 &&
        (std::isnan(v) || v < 0.0 || v < 3e-10 || v > 4e10 || tolerance < 0.0 || std::isnan(tolerance)))
        throw TiffError(kTiffErrBadDirectory,
                        tiffFormat("Cannot convert floating point number to rational: %e", v));
    // Values above 4e10 have already thrown, so this covers the range up to that bound.
    if (v >= 4294967295.0) {
        numerator = 0xFFFFFFFFu;
        denominator = 1;
        return;
    }
    uint32_t a = truncToU32(v), b = 1; // lower fraction a/b
    uint32_t c = a + 1, d = 1;         // upper fraction c/d
    // Stops when a/b equals the value exactly or after 64 rounds; 0.5 ends as 1/2 in the second
    // round.
    for (int round = 0; round < kMaxRounds && static_cast<double>(b) * v != static_cast<double>(a); ++round) {
        double x = (static_cast<double>(c) - static_cast<double>(d) * v) /
                   (static_cast<double>(b) * v - static_cast<double>(a));
        if (!(x > 1.0)) {
            std::swap(a, c);
            std::swap(b, d);
        }
        const double err = std::fabs(1.0 - static_cast<double>(a) / (static_cast<double>(b) * v));
        if (err <= tolerance) break;
        double t = 10.0;
        while (err * t < 1.0) t *= 10.0;
        // The error is also rounded to one significant digit: 0.00034 reaches t = 10000 and
        // becomes 0.0003.
        const double rounded = std::trunc(t * err + 0.5) / t;
        if (rounded <= tolerance) break;
        if (x < 1.0) x = 1.0 / x;
        const uint32_t k = truncToU32(x);
        c += k * a;
        d += k * b;
        a += c;
        b += d;
    }
    numerator = a;
    denominator = b;
}
