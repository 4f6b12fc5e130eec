// Gaussian samples from a fixed generator (the library's normal distribution is not the same everywhere).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

class Gauss {
public:
    explicit Gauss(uint32_t seed) : engine_(seed) {}
    float operator()() {
        const double u1 = (static_cast<double>(engine_()) + 1.0) / 4294967296.0;
        const double u2 = static_cast<double>(engine_()) / 4294967296.0;
        return static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2));
    }

private:
    std::mt19937 engine_;
};
