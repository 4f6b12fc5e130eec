// What the kernel suites on PoCL share: one GPU slot per suite, planes placed between guard elements
// (so a launch that writes past its plane, or a buffer offset of 0 taken for granted, shows), and the
// random planes the kernels are fed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "../../engine/EngineTestSupport.h"
#include "PoclSlot.h"

// A suite's GPU slot on PoCL, started once for all its tests. A test skips where PoCL gave no slot, and
// the buffers it made are released after it.
class PoclSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { slot = new PoclSlot; }
    static void TearDownTestSuite() {
        delete slot;
        slot = nullptr;
    }
    void SetUp() override {
        if (!slot->held()) GTEST_SKIP() << "no GPU slot on PoCL: " << gpuDetectionLog;
    }
    void TearDown() override {
        if (slot != nullptr && slot->held()) slot->release();
    }

    static inline PoclSlot* slot = nullptr;
};

// The guard elements around a device plane: `front` before it (so the plane's buffer offset is not 0
// when front > 0) and `back` after it, every one holding `value`.
template <class T> struct Guards {
    size_t front;
    size_t back;
    T value;
};

// `values` in a fresh buffer between guards; the buffer's offset points at the first of them.
template <class T>
GPUBuffer placeGuarded(PoclSlot& slot, const std::vector<T>& values, const Guards<T>& guards) {
    std::vector<T> all(guards.front, guards.value);
    all.insert(all.end(), values.begin(), values.end());
    all.insert(all.end(), guards.back, guards.value);
    GPUBuffer buffer = slot.upload(all);
    buffer.offset += static_cast<int64_t>(guards.front);
    return buffer;
}

// Everything a placed buffer of n values holds as the device holds it, its guards included.
template <class T>
std::vector<T> downloadGuarded(PoclSlot& slot, const GPUBuffer& placed, size_t n, const Guards<T>& guards) {
    const GPUBuffer whole{placed.handle, placed.offset - static_cast<int64_t>(guards.front), placed.shift};
    return slot.download<T>(whole, guards.front + n + guards.back);
}

// The n values of a placed buffer. A guard whose bytes changed fails the calling test, which is told how
// many changed and where the first one lies from the plane's start.
template <class T>
std::vector<T> fetchGuarded(PoclSlot& slot, const GPUBuffer& placed, size_t n, const Guards<T>& guards) {
    const std::vector<T> all = downloadGuarded(slot, placed, n, guards);
    size_t changed = 0;
    int64_t first = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i >= guards.front && i < guards.front + n) continue;
        if (std::memcmp(&all[i], &guards.value, sizeof(T)) == 0) continue;
        if (changed++ == 0) first = static_cast<int64_t>(i) - static_cast<int64_t>(guards.front);
    }
    if (changed != 0)
        ADD_FAILURE() << "a launch wrote " << changed << " guard elements around a plane of " << n
                      << ", the first at " << first;
    return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(guards.front),
                          all.begin() + static_cast<std::ptrdiff_t>(guards.front + n));
}

// n samples drawn evenly from [lo, hi).
inline std::vector<float> uniformPlane(std::mt19937& rng, size_t n, float lo, float hi) {
    std::uniform_real_distribution<float> value(lo, hi);
    std::vector<float> plane(n);
    for (float& v : plane) v = value(rng);
    return plane;
}

// n samples of magnitudes drawn evenly from [lo, hi), each of a random sign.
inline std::vector<float> signedPlane(std::mt19937& rng, size_t n, float lo, float hi) {
    std::uniform_real_distribution<float> magnitude(lo, hi);
    std::vector<float> plane(n);
    for (float& v : plane) v = (rng() & 1) != 0 ? magnitude(rng) : -magnitude(rng);
    return plane;
}

// Largest and mean absolute difference of two planes (NaN counts as infinitely far).
struct Difference {
    double largest = 0.0;
    double mean = 0.0;
};
inline Difference differenceOf(const std::vector<float>& a, const std::vector<float>& b) {
    Difference d;
    for (size_t i = 0; i < a.size(); ++i) {
        const double e = std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
        d.largest = std::isnan(e) ? INFINITY : std::max(d.largest, e);
        d.mean += e;
    }
    d.mean /= static_cast<double>(a.size());
    return d;
}
// The same over the three colour planes of two images of one geometry, on the 8-bit scale.
inline Difference differenceOf(const Image& a, const Image& b) {
    Difference d;
    const int64_t n = a.width * a.height;
    for (int k = 0; k < 3; ++k) {
        for (int64_t i = 0; i < n; ++i) {
            const double e = std::fabs(static_cast<double>(sampleOnByteScale(a, k, i)) -
                                       static_cast<double>(sampleOnByteScale(b, k, i)));
            d.largest = std::isnan(e) ? INFINITY : std::max(d.largest, e);
            d.mean += e;
        }
    }
    d.mean /= static_cast<double>(3 * n);
    return d;
}

// The textured picture of the engine tests (channel 0) crossed by diagonal lines of `amplitude`, two
// samples wide every `period` samples along x + slope * y, with the test images' noise: a float plane on
// the 8-bit scale.
inline std::vector<float> texturedPlaneWithLines(int64_t width, int64_t height, uint32_t seed, int64_t slope,
                                                 int64_t period, float amplitude) {
    const auto picture = texturedPicture(0);
    Gauss gauss(seed);
    std::vector<float> plane(static_cast<size_t>(width * height));
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x)
            plane[static_cast<size_t>(y * width + x)] = picture(x, y, 0) +
                                                        ((x + slope * y) % period < 2 ? amplitude : 0.0f) +
                                                        kTestNoiseSigma * gauss();
    return plane;
}
