#include "kernels/DirectionalFilter.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "image/RowConversions.h"
#include "image/RowPrimitives.h"

namespace {

constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

// The row and column primitives take an int radius. Beyond this any row or column is shorter than its
// window, so such radii only ever reach the scalar loop; capping keeps 2r + 1 from overflowing.
constexpr int64_t kRadiusCap = INT_MAX;

// Moving average of one row or column shorter than its window (count < 2r + 1), with the same rule as
// the primitives: samples beyond either end are the end sample, or 0 with zeroEdges.
void boxFilterShort(const float* src, float* dst, int64_t stride, int64_t count, int64_t r, bool zeroEdges) {
    const float w = 1.0f / static_cast<float>(2 * r + 1);
    const float first = zeroEdges ? 0.0f : src[0];
    const float last = zeroEdges ? 0.0f : src[(count - 1) * stride];
    // inside = sum of the samples of window i that lie in the row.
    float inside = 0.0f;
    for (int64_t j = 0; j <= std::min(r, count - 1); ++j) inside += src[j * stride];
    for (int64_t i = 0; i < count; ++i) {
        const int64_t before = std::max<int64_t>(r - i, 0);
        const int64_t after = std::max<int64_t>(i + r - (count - 1), 0);
        dst[i * stride] =
            (inside + static_cast<float>(before) * first + static_cast<float>(after) * last) * w;
        if (i + 1 + r < count) inside += src[(i + 1 + r) * stride];
        if (i - r >= 0) inside -= src[(i - r) * stride];
    }
}

} // namespace

DirectionalFilter::DirectionalFilter(int64_t width, int64_t height, float angle) {
    clear();
    setup(width, height, angle);
}

void DirectionalFilter::clear() {
    stepCount = 0;
    lineCount = 0;
    width = 0;
    height = 0;
    angle = 0.0f;
    horizontal = 0;
    vertical = 0;
}

bool DirectionalFilter::setup(int64_t width_, int64_t height_, float angle_) {
    width = width_;
    height = height_;
    angle = angle_;
    stepCount = 0;
    lineCount = 0;
    horizontal = 0;
    vertical = 0;
    if (width < 0 || height < 0) return false;

    if (std::fabs(angle) < 0.01f) {
        horizontal = 1;
        return true;
    }
    if (std::fabs(kHalfPi - angle) < 0.01f) {
        vertical = 1;
        return true;
    }
    if (!(angle >= 0.0f && angle <= kPi)) return false; // also NaN

    // Past pi/2 the lines are mirrored: they run right to left (near the horizontal) or upwards.
    const bool mirrored = angle > kHalfPi;
    const float theta = mirrored ? kPi - angle : angle;
    const bool nearHorizontal = static_cast<double>(theta) <= 0.7853981633974483;
    const int64_t n = nearHorizontal ? width : height;
    const int64_t cross = nearHorizontal ? height : width;
    if (n == 0 || cross == 0) return true; // an empty plane: nothing to filter
    if (n > kMaxSteps) return false;
    const float t = static_cast<float>(nearHorizontal ? std::tan(static_cast<double>(theta))
                                                      : std::tan(static_cast<double>(kHalfPi - theta)));

    // v[k]: the cross position of step k relative to the line's base. It must start at 0 and rise by at
    // most 1 per step for every pixel to lie on exactly one line.
    int32_t v[kMaxSteps];
    for (int64_t k = 0; k < n; ++k) {
        const float x = static_cast<float>(k) * t + 0.26f;
        v[k] = static_cast<int32_t>(std::nearbyint(x));
        const int32_t rise = k == 0 ? v[0] : v[k] - v[k - 1];
        if (rise < 0 || rise > 1) return false;
    }
    const int64_t rise = v[n - 1];
    if (cross + rise > kMaxLines) return false;

    // firstAt[u] = first step with v == u, lastAt[u] = last step with v == u.
    int32_t firstAt[kMaxSteps];
    int32_t lastAt[kMaxSteps];
    for (int64_t k = n - 1; k >= 0; --k) firstAt[v[k]] = static_cast<int32_t>(k);
    for (int64_t k = 0; k < n; ++k) lastAt[v[k]] = static_cast<int32_t>(k);

    for (int64_t k = 0; k < n; ++k) {
        const int64_t along = mirrored ? n - 1 - k : k;
        stepOffset[k] = static_cast<uint32_t>(nearHorizontal ? along + width * v[k] : width * along + v[k]);
    }
    // Lines in order of their base b: step k lies at cross position b + v[k], in the plane for
    // 0 <= b + v[k] < cross.
    for (int64_t b = -rise; b < cross; ++b) {
        const int64_t kFirst = b >= 0 ? 0 : firstAt[-b];
        const int64_t kLast = cross - 1 - b >= rise ? n - 1 : lastAt[cross - 1 - b];
        Line& line = lines[b + rise];
        line.start = static_cast<int32_t>(nearHorizontal ? b * width : b);
        line.firstStep = static_cast<uint32_t>(kFirst);
        line.length = static_cast<uint32_t>(kLast - kFirst + 1);
    }
    stepCount = n;
    lineCount = cross + rise;
    return true;
}

void DirectionalFilter::apply(const float* source, float* destination, int64_t radius,
                              uint8_t fixedWeight) const {
    // A cleared filter, or one whose setup was refused, has neither a flag nor steps.
    if (!horizontal && !vertical && stepCount == 0) return;
    if (width <= 0 || height <= 0) return;
    if (radius <= 0) {
        CopyBytes(destination, source, width * height * static_cast<int64_t>(sizeof(float)));
        return;
    }
    if (horizontal)
        applyHorizontal(source, destination, radius, fixedWeight);
    else if (vertical)
        applyVertical(source, destination, radius, fixedWeight);
    else
        applySlanted(source, destination, radius, fixedWeight);
}

void DirectionalFilter::applyHorizontal(const float* source, float* destination, int64_t radius,
                                        uint8_t fixedWeight) const {
    if (width <= 0 || height <= 0) return;
    if (radius <= 0) {
        CopyBytes(destination, source, width * height * static_cast<int64_t>(sizeof(float)));
        return;
    }
    const int64_t r = std::min(radius, kRadiusCap);
    const bool zeroEdges = fixedWeight != 0;
    if (width < 2 * r + 1) {
        for (int64_t y = 0; y < height; ++y)
            boxFilterShort(source + y * width, destination + y * width, 1, width, r, zeroEdges);
        return;
    }
    if (r == 1 && width % 4 == 0 && width >= 12) {
        for (int64_t y = 0; y < height; ++y)
            Average3Row(source + y * width, destination + y * width, width, zeroEdges);
        return;
    }
    const int ri = static_cast<int>(r);
    int64_t y = 0;
    for (; y + 3 <= height; y += 3)
        BoxFilterRows3(source + y * width, destination + y * width, width, ri, zeroEdges);
    for (; y < height; ++y) BoxFilterRow(source + y * width, destination + y * width, width, ri, zeroEdges);
}

void DirectionalFilter::applyVertical(const float* source, float* destination, int64_t radius,
                                      uint8_t fixedWeight) const {
    if (width <= 0 || height <= 0) return;
    if (radius <= 0) {
        CopyBytes(destination, source, width * height * static_cast<int64_t>(sizeof(float)));
        return;
    }
    const int64_t r = std::min(radius, kRadiusCap);
    const bool zeroEdges = fixedWeight != 0;
    if (height < 2 * r + 1) {
        for (int64_t x = 0; x < width; ++x)
            boxFilterShort(source + x, destination + x, width, height, r, zeroEdges);
        return;
    }
    const int ri = static_cast<int>(r);
    int64_t x = 0;
    if (width % 4 == 0 && width >= 8)
        for (; x + 8 <= width; x += 8)
            BoxFilterColumns8(source + x, destination + x, width, height, ri, zeroEdges);
    for (; x + 4 <= width; x += 4)
        BoxFilterColumns4(source + x, destination + x, width, height, ri, zeroEdges);
    for (; x < width; ++x) BoxFilterColumn(source + x, destination + x, width, height, ri, zeroEdges);
}

void DirectionalFilter::applySlanted(const float* source, float* destination, int64_t radius,
                                     uint8_t fixedWeight) const {
    const int64_t r = std::min(radius, kRadiusCap);
    const bool fixed = fixedWeight != 0;
    const double fixedWeightD = 1.0 / static_cast<double>(2 * r + 1);
    const float fixedWeightF = 1.0f / static_cast<float>(2 * r + 1);

    // Running sums only serve lines of at least 2r + 1 steps, so the weights of windows cut at a line's
    // end are needed only while 2r + 1 <= kMaxSteps, which bounds r below kMaxWeights.
    constexpr int64_t kMaxWeights = kMaxSteps / 2;
    double cutWeight[kMaxWeights]; // cutWeight[q] = 1 / (r + 1 + q): window cut at a line end
    const bool anyLong = 2 * r + 1 <= stepCount;
    if (anyLong)
        for (int64_t q = 0; q <= r; ++q)
            cutWeight[q] = fixed ? fixedWeightD : 1.0 / static_cast<double>(r + 1 + q);

    for (int64_t li = 0; li < lineCount; ++li) {
        const Line& line = lines[li];
        const int64_t m = line.length;
        const int64_t start = line.start;
        const uint32_t* offsets = stepOffset + line.firstStep;
        auto s = [&](int64_t i) { return source[start + offsets[i]]; };
        auto d = [&](int64_t i) -> float& { return destination[start + offsets[i]]; };

        if (m >= 2 * r + 1) {
            // Long line: a running sum in double, so that it does not drift along the line.
            double sum = 0.0;
            for (int64_t i = 0; i < r; ++i) sum += s(i);
            for (int64_t p = 0; p <= r; ++p) {
                sum += s(p + r);
                d(p) = static_cast<float>(sum * cutWeight[p]);
            }
            for (int64_t p = r + 1; p < m - r; ++p) {
                // Only one add per step on the sum's dependency chain; the difference of the two floats
                // is formed in double beside it.
                sum += static_cast<double>(s(p + r)) - static_cast<double>(s(p - r - 1));
                d(p) = static_cast<float>(sum * fixedWeightD);
            }
            for (int64_t p = m - r; p < m; ++p) {
                sum -= s(p - r - 1);
                d(p) = static_cast<float>(sum * cutWeight[m - 1 - p]);
            }
            continue;
        }

        // Short line: every window is cut at one end at least; float sums.
        auto weight = [&](int64_t samples) {
            return fixed ? fixedWeightF : 1.0f / static_cast<float>(samples);
        };
        if (r + 1 >= m) {
            float total = 0.0f;
            for (int64_t i = 0; i < m; ++i) total += s(i);
            const float value = total * weight(m);
            for (int64_t p = 0; p < m; ++p) d(p) = value;
            continue;
        }
        // r + 1 < m <= 2r: prefix sums, then the whole line, then suffix sums.
        float prefix = 0.0f;
        for (int64_t i = 0; i < r; ++i) prefix += s(i);
        for (int64_t p = 0; p < m - r; ++p) {
            prefix += s(p + r);
            d(p) = prefix * weight(p + r + 1);
        }
        const float whole = prefix * weight(m); // the prefix now spans the whole line
        for (int64_t p = m - r; p <= r; ++p) d(p) = whole;
        float suffix = 0.0f;
        for (int64_t i = m - r; i < m; ++i) suffix += s(i);
        for (int64_t p = m - 1; p > r; --p) {
            suffix += s(p - r);
            d(p) = suffix * weight(m - p + r);
        }
    }
}
