// One-dimensional interpolators over samples with strictly increasing abscissae, behind one interface:
// piecewise linear with straight-line continuation outside the samples, and a natural cubic spline.
// Only the double instantiations are built.
#pragma once

#include <cstdint>
#include <vector>

template <typename T> class BaseInterpolator {
public:
    virtual void clear() = 0;
    virtual ~BaseInterpolator() = default;
    // Replaces the samples with copies of x[0..n) and y[0..n).
    virtual void setPoints(const T* x, const T* y, int n) = 0;
    virtual T value(T x) const = 0;
};

// Linear between neighbouring samples; outside them, the straight lines through the first two and through
// the last two samples. A single sample gives its value everywhere; no samples give 0.
template <typename T> class LinearInterpolator : public BaseInterpolator<T> {
public:
    LinearInterpolator() = default;
    void clear() override;
    void setPoints(const T* x, const T* y, int n) override;
    T value(T x) const override;

private:
    int32_t count = 0;
    std::vector<T> xs;
    std::vector<T> ys;
    T lowLine[2] = {};  // {c0, c1} through samples 0 and 1
    T highLine[2] = {}; // {c0, c1} through samples count - 2 and count - 1
};

// Natural cubic spline (second derivative 0 at both ends). Segment i, knots[i] <= x <= knots[i + 1], is
// a[i] + b[i] t + c[i] t^2 + d[i] t^3 with t = x - knots[i]. Points below the first knot use segment 0 and
// points beyond the last knot use the last segment. A single knot gives its value everywhere; no knots
// give 0.
template <typename T> class SplineInterpolator : public BaseInterpolator<T> {
public:
    SplineInterpolator() = default;
    void clear() override;
    void setPoints(const T* x, const T* y, int n) override;
    T value(T x) const override;

private:
    int32_t count = 0;
    std::vector<T> a;
    std::vector<T> b;
    std::vector<T> c;
    std::vector<T> d;
    std::vector<T> knots;
};

extern template class BaseInterpolator<double>;
extern template class LinearInterpolator<double>;
extern template class SplineInterpolator<double>;
