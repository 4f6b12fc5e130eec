/*
 * Fits least-squares polynomials by building the normal equations and solving them with Cramer's
 * rule, evaluates them, and supplies a table-based normal quantile, a clamped linear ramp and rank
 * selection by byte histograms. polyFitImpl fills 6-wide rows that SolveByCramer and Determinant
 * read, so every matrix here keeps rows of kPolyMaxCoefficients whatever n is. Determinant
 * recurses by cofactor expansion, which is why n is capped at 6. No state is kept between calls.
 */
#include "core/Numeric.h"

#include <algorithm>
#include <cstring>

namespace {

// Probit at i / 100 rounded to 3 decimals for i = 1..99, with the ends held at -2.5 and 2.5.
// clang-format off
constexpr float kNormalQuantiles[101] = { // ten entries per row
    -2.500f, -2.326f, -2.054f, -1.881f, -1.751f, -1.645f, -1.555f, -1.476f, -1.405f, -1.341f,
    -1.282f, -1.227f, -1.175f, -1.126f, -1.080f, -1.036f, -0.994f, -0.954f, -0.915f, -0.878f,
    -0.842f, -0.806f, -0.772f, -0.739f, -0.706f, -0.674f, -0.643f, -0.613f, -0.583f, -0.553f,
    -0.524f, -0.496f, -0.468f, -0.440f, -0.412f, -0.385f, -0.358f, -0.332f, -0.305f, -0.279f,
    -0.253f, -0.228f, -0.202f, -0.176f, -0.151f, -0.126f, -0.100f, -0.075f, -0.050f, -0.025f,
    0.000f, 0.025f, 0.050f, 0.075f, 0.100f, 0.126f, 0.151f, 0.176f, 0.202f, 0.228f,
    0.253f, 0.279f, 0.305f, 0.332f, 0.358f, 0.385f, 0.412f, 0.440f, 0.468f, 0.496f,
    0.524f, 0.553f, 0.583f, 0.613f, 0.643f, 0.674f, 0.706f, 0.739f, 0.772f, 0.806f,
    0.842f, 0.878f, 0.915f, 0.954f, 0.994f, 1.036f, 1.080f, 1.126f, 1.175f, 1.227f,
    1.282f, 1.341f, 1.405f, 1.476f, 1.555f, 1.645f, 1.751f, 1.881f, 2.054f, 2.326f,
    2.500f,
};
// clang-format on

using Row6 = double[kPolyMaxCoefficients];

// x^e by repeated squaring; x^0 is 1 also for x = 0.
double powerBySquaring(double x, int e) {
    // Example e = 5 (binary 101): result = x and x becomes x²; then x becomes x⁴; then result = x
    // · x⁴ = x⁵. The last squaring is skipped once no bit remains.
    double result = 1.0;
    while (e > 0) {
        if (e & 1) result *= x;
        e >>= 1;
        if (e > 0) x *= x;
    }
    return result;
}

template <typename Sample> void polyFitImpl(const Sample* x, const Sample* y, int m, double* c, int n) {
    if (n <= 0) return;
    const int fitted = std::min(n, kPolyMaxCoefficients);
    // Coefficients past the fitted ones are zeroed, so all of c[0..n) is written.
    for (int i = fitted; i < n; ++i) c[i] = 0.0;

    Row6 A[kPolyMaxCoefficients] = {};
    double r[kPolyMaxCoefficients] = {};
    // A[i][j] = Σ x^(i+j) and r[i] = Σ y·x^i. Example with 2 coefficients and samples (0, 1), (1,
    // 3): A = [[2, 1], [1, 1]], r = [4, 3], which solves to c = [1, 2], the line y = 1 + 2x.
    for (int i = 0; i < fitted; ++i) {
        double sum = 0.0;
        for (int k = 0; k < m; ++k) sum += static_cast<double>(y[k]) * powerBySquaring(x[k], i);
        r[i] = sum;
        for (int j = 0; j < fitted; ++j) {
            double s = 0.0;
            for (int k = 0; k < m; ++k) s += powerBySquaring(x[k], i + j);
            A[i][j] = s;
        }
    }
    SolveByCramer(A, r, c, fitted);
}

uint32_t radixSelect(const uint32_t* values, int64_t count, int64_t k, uint32_t maxValue, bool largest) {
    if (values == nullptr || count <= 0) return 0;
    k = std::clamp<int64_t>(k, 0, count - 1);
    // Bytes needed for maxValue: 255 needs 1, 1000 needs 2; bytes above these are never examined.
    const int bytes = maxValue < 256u ? 1 : maxValue <= 65535u ? 2 : maxValue < 16777216u ? 3 : 4;
    uint32_t result = 0;
    for (int pos = bytes - 1; pos >= 0; --pos) {
        const int shift = pos * 8;
        // The examined bytes above this one; they must equal those already fixed in the result.
        const auto above =
            static_cast<uint32_t>(((uint64_t{1} << (bytes * 8)) - 1) & ~((uint64_t{1} << (shift + 8)) - 1));
        // Example with 2 bytes: the pass at shift 8 has above = 0, and the pass at shift 0 has
        // above = 0xFF00.
        int64_t histogram[256] = {};
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t v = values[i];
            if ((v & above) == result) ++histogram[(v >> shift) & 0xFFu];
        }
        // k < number of values matching the prefix holds on every pass, so some bin is always chosen.
        int64_t running = 0;
        for (int step = 0; step < 256; ++step) {
            const int bin = largest ? 255 - step : step;
            running += histogram[bin];
            // Example for Smallest with k = 3 and bins 0:2, 1:4: running reaches 2, then 6 > 3, so
            // bin 1 is fixed and k becomes 1, the rank within that bin.
            if (running > k) {
                result |= static_cast<uint32_t>(bin) << shift;
                k -= running - histogram[bin];
                break;
            }
        }
    }
    return result;
}

} // namespace

float NormalQuantile(float p) {
    // Only NaN compares unequal to itself.
    if (p != p) return 0.0f;
    p = std::clamp(p, 0.0f, 1.0f);
    // Kept in single precision on purpose: 0.975 must land on 98.0, i.e. round up to q[98].
    const float scaled = p * 100.0f;
    const float shifted = scaled + 0.5f;
    // The clamp keeps the index in 0..100, since 100.5 truncates to 100; p = 0.5 gives 50.5, so
    // index 50 and 0.0.
    return kNormalQuantiles[static_cast<int>(shifted)];
}

void PolyFit(const double* x, const double* y, int m, double* c, int n) {
    polyFitImpl(x, y, m, c, n);
}

void PolyFitFloat(const float* x, const float* y, int m, double* c, int n) {
    polyFitImpl(x, y, m, c, n);
}

void SolveByCramer(const double (*A)[kPolyMaxCoefficients], const double* r, double* c, int n) {
    n = std::min(n, kPolyMaxCoefficients);
    if (n <= 0) return;
    // Cramer's rule: c[i] = det(A with column i replaced by r) / D.
    const double D = Determinant(A, n);
    Row6 column[kPolyMaxCoefficients];
    for (int i = 0; i < n; ++i) {
        // Only the first n rows are copied; columns past n are never read by Determinant.
        std::memcpy(column, A, sizeof(Row6) * n);
        for (int row = 0; row < n; ++row) column[row][i] = r[row];
        c[i] = Determinant(column, n) / D;
    }
}

double Determinant(const double (*A)[kPolyMaxCoefficients], int n) {
    n = std::min(n, kPolyMaxCoefficients);
    if (n <= 0) return 1.0;
    if (n == 1) return A[0][0];
    Row6 minor[kPolyMaxCoefficients - 1];
    double sum = 0.0;
    // For each row j the minor drops row j and column 0, and the signs alternate by row. For [[a,
    // b], [c, d]]: j = 0 adds a·d, j = 1 subtracts c·b.
    for (int j = 0; j < n; ++j) {
        for (int row = 0, out = 0; row < n; ++row) {
            if (row == j) continue;
            for (int col = 1; col < n; ++col) minor[out][col - 1] = A[row][col];
            ++out;
        }
        const double term = A[j][0] * Determinant(minor, n - 1);
        sum += (j & 1) ? -term : term;
    }
    return sum;
}

double PolyEval(double x, const double* c, int count) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += c[i] * powerBySquaring(x, i);
    return sum;
}

float SoftStep(float a, float b, float c) {
    if (b == 0.0f) return a * c > 0.0f ? 1.0f : 0.0f;
    // Equals (a / b + c − 1) / (2c). Example a = b = 1, c = 0.5: 1 − 0.5 = 0.5.
    const float t = a * (0.5f / b / c) + (c - 1.0f) * 0.5f / c;
    if (!(t > 0.0f)) return 0.0f; // also maps NaN
    return t < 1.0f ? t : 1.0f;
}

uint32_t RadixSelectLargest(const uint32_t* values, int64_t count, int64_t k, uint32_t maxValue) {
    return radixSelect(values, count, k, maxValue, true);
}

uint32_t RadixSelectSmallest(const uint32_t* values, int64_t count, int64_t k, uint32_t maxValue) {
    return radixSelect(values, count, k, maxValue, false);
}
