// Small numeric helpers the viewers share: the one rounding rule for doubles to integers and the fuzzy
// comparison of rectangles in image coordinates.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

// Doubles to integers with halves upward (9.5 -> 10, -0.5 -> 0, -2.5 -> -2). NaN is 0 and values beyond
// the target type's range are clamped to it.
template <typename Int = int> Int roundHalfUp(double value) {
    static_assert(std::is_integral_v<Int> && std::is_signed_v<Int>);
    const double rounded = std::floor(value + 0.5);
    if (std::isnan(rounded)) return 0;
    // 2^(bits - 1) is exact as a double, unlike the type's maximum for 64 bits.
    constexpr double kLimit = -static_cast<double>(std::numeric_limits<Int>::min());
    if (rounded >= kLimit) return std::numeric_limits<Int>::max();
    if (rounded <= -kLimit) return std::numeric_limits<Int>::min();
    return static_cast<Int>(rounded);
}

// A point with each coordinate rounded half up.
inline QPoint roundedPoint(const QPointF& p) {
    return QPoint(roundHalfUp(p.x()), roundHalfUp(p.y()));
}

// Two numbers equal up to a relative 1e-9 (absolute near zero).
inline bool fuzzyEqual(double a, double b) {
    return std::abs(a - b) <= 1e-9 * std::max({1.0, std::abs(a), std::abs(b)});
}

// Two rectangles whose four numbers are fuzzily equal.
inline bool sameRect(const QRectF& a, const QRectF& b) {
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y()) && fuzzyEqual(a.width(), b.width()) &&
           fuzzyEqual(a.height(), b.height());
}
