/*
 * Fills the points of a nine-point equalizer curve that hold no usable measurement from those that
 * do. Measured indices and values are gathered first. One source spreads its value to every point.
 * Two or more are joined by a line or parabola between the first and last source and extended
 * outward by a line or a constant. Each filled point is marked user-set, with its count reset and
 * its level factors set to 1.
 */
#include <cstdint>

#include "core/Numeric.h"
#include "profile/NoiseProfile.h"

namespace {

constexpr int kPoints = 9;

// A line or parabola through points given by index and value.
struct Polynomial {
    double c[3] = {0.0, 0.0, 0.0};
    int n = 0;

    void fit(const float* x, const float* y, int m, int coefficients) {
        n = coefficients;
        PolyFitFloat(x, y, m, c, n);
    }
    float at(int i) const { return static_cast<float>(PolyEval(static_cast<double>(i), c, n)); }
};

} // namespace

void fitEqualizerCurve(ProfileEqualizer& /*equalizer*/, EqualizerPoint curve[9], bool refillUserSet) {
    float x[kPoints];
    float y[kPoints];
    bool source[kPoints];
    int m = 0;
    for (int i = 0; i < kPoints; ++i) {
        source[i] = curve[i].holdsUsableMeasurement();
        if (source[i]) {
            x[m] = static_cast<float>(i);
            y[m] = curve[i].value;
            ++m;
        }
    }
    // With no measured point there is nothing to fit from, and the curve is left untouched.
    if (m == 0) return;

    auto fill = [&](int i, float v) {
        EqualizerPoint& p = curve[i];
        // Measured points never change; points the user already set change only when refillUserSet
        // is true.
        if (source[i] || (!refillUserSet && p.userSet)) return;
        if (!(v > 0.0f)) v = 0.0f; // also a value the fit could not give
        p.value = v;
        for (float& f : p.levelFactors) f = 1.0f;
        p.count = 0;
        p.userSet = 1;
        p.outOfRange = v > 3.0f ? 1 : 0;
    };

    if (m == 1) {
        for (int i = 0; i < kPoints; ++i) fill(i, y[0]);
        return;
    }

    const int first = static_cast<int>(x[0]);
    const int last = static_cast<int>(x[m - 1]);

    Polynomial inner;
    // Two sources give a line, three or more a parabola fitted to all of them.
    inner.fit(x, y, m, m == 2 ? 2 : 3);
    for (int i = first + 1; i < last; ++i) fill(i, inner.at(i));

    // Outside the sources a parabola runs away quickly: a line when the gap is short, else the
    // nearest measured value.
    if (first > 0) {
        // Example: sources at 2 and 5 fill points 0 and 1 from the line through the first two
        // sources; a first source at 3 or later copies its value instead.
        if (first < 3) {
            Polynomial line;
            line.fit(x, y, 2, 2);
            for (int i = 0; i < first; ++i) fill(i, line.at(i));
        } else {
            for (int i = 0; i < first; ++i) fill(i, y[0]);
        }
    }
    if (last < kPoints - 1) {
        // The same rule at the end: a last source at 6 or 7 extends the line through the last two
        // sources, while an earlier last source copies its value.
        if (last < 6) {
            for (int i = last + 1; i < kPoints; ++i) fill(i, y[m - 1]);
        } else {
            Polynomial line;
            line.fit(x + m - 2, y + m - 2, 2, 2);
            for (int i = last + 1; i < kPoints; ++i) fill(i, line.at(i));
        }
    }
}
