#include "core/Interpolator.h"

#include <algorithm>

#include "core/Numeric.h"

namespace {

template <typename T> void release(std::vector<T>& table) {
    std::vector<T>().swap(table); // frees the storage, unlike clear()
}

} // namespace

template <typename T> void LinearInterpolator<T>::clear() {
    count = 0;
    release(xs);
    release(ys);
    lowLine[0] = lowLine[1] = T{};
    highLine[0] = highLine[1] = T{};
}

template <typename T> void LinearInterpolator<T>::setPoints(const T* x, const T* y, int n) {
    clear();
    if (x == nullptr || y == nullptr || n <= 0) return;
    count = n;
    xs.assign(x, x + n);
    ys.assign(y, y + n);
    if (n == 1) {
        // Flat lines at the single sample, so that value() gives it everywhere.
        lowLine[0] = highLine[0] = ys[0];
        return;
    }
    PolyFit(xs.data(), ys.data(), 2, lowLine, 2);
    PolyFit(xs.data() + (n - 2), ys.data() + (n - 2), 2, highLine, 2);
}

template <typename T> T LinearInterpolator<T>::value(T x) const {
    if (count <= 0) return T{};
    if (x < xs[0]) return PolyEval(x, lowLine, 2);
    if (x >= xs[count - 1]) return PolyEval(x, highLine, 2);
    for (int32_t i = 1; i < count; ++i) {
        if (xs[i - 1] <= x && x < xs[i]) {
            const T f = (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
            return f * ys[i] + (1 - f) * ys[i - 1];
        }
    }
    // Only reached for a NaN x or abscissae that are not increasing.
    return PolyEval(x, highLine, 2);
}

template <typename T> void SplineInterpolator<T>::clear() {
    count = 0;
    release(a);
    release(b);
    release(c);
    release(d);
    release(knots);
}

template <typename T> void SplineInterpolator<T>::setPoints(const T* x, const T* y, int n) {
    clear();
    if (x == nullptr || y == nullptr || n <= 0) return;
    count = n;
    // Zero-filled, so the coefficients of the last knot (which starts no segment) are defined.
    a.assign(y, y + n);
    knots.assign(x, x + n);
    b.assign(n, T{});
    c.assign(n, T{});
    d.assign(n, T{});
    if (n < 2) return;

    std::vector<T> h(n - 1);
    for (int i = 0; i + 1 < n; ++i) h[i] = x[i + 1] - x[i];

    // Tridiagonal system mu_j M_{j-1} + 2 M_j + lambda_j M_{j+1} = delta_j with M_0 = M_{n-1} = 0,
    // solved by forward elimination into M_j = p_j M_{j+1} + q_j.
    std::vector<T> p(n, T{});
    std::vector<T> q(n, T{});
    for (int j = 1; j + 1 < n; ++j) {
        const T span = h[j - 1] + h[j];
        const T lambda = h[j] / span;
        const T mu = 1 - lambda;
        const T delta = 6 * ((y[j + 1] - y[j]) / h[j] - (y[j] - y[j - 1]) / h[j - 1]) / span;
        const T g = mu * p[j - 1] + 2;
        p[j] = -lambda / g;
        q[j] = (delta - mu * q[j - 1]) / g;
    }

    T mNext = 0; // M_{n-1}
    for (int i = n - 1; i >= 1; --i) {
        const T m = p[i - 1] * mNext + q[i - 1]; // M_{i-1}
        const T hi = h[i - 1];
        d[i - 1] = (mNext - m) / (6 * hi);
        c[i - 1] = m / 2;
        b[i - 1] = (y[i] - y[i - 1]) / hi - (d[i - 1] * hi + c[i - 1]) * hi;
        mNext = m;
    }
}

template <typename T> T SplineInterpolator<T>::value(T x) const {
    if (count <= 0) return T{};
    // Number of knots strictly below x; a point on a knot belongs to the segment ending there.
    const auto s = static_cast<int32_t>(std::lower_bound(knots.begin(), knots.end(), x) - knots.begin());
    const int32_t k = std::clamp<int32_t>(s - 1, 0, std::max<int32_t>(count - 2, 0));
    const T t = x - knots[k];
    return ((d[k] * t + c[k]) * t + b[k]) * t + a[k];
}

template class BaseInterpolator<double>;
template class LinearInterpolator<double>;
template class SplineInterpolator<double>;
