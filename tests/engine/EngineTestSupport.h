// Helpers shared by the engine tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../support/Gauss.h"
#include "../support/Recorders.h"
#include "core/ErrorReport.h"
#include "core/MemoryStack.h"
#include "core/ProcessorTopology.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "kernels/NoiseStatisticsKernel.h"
#include "kernels/TerminateNotifier.h"
#include "profile/NoiseProfile.h"

// What the code wrote to the error console, without the title line of its first opening.
inline std::vector<std::string> logged(const ConsoleRecorder& console) {
    std::vector<std::string> lines;
    for (const std::string& line : console.writes())
        if (line.rfind(kErrorConsoleTitle, 0) != 0) lines.push_back(line);
    return lines;
}

// Sets both worker counts for one scope and puts the previous ones back.
class ThreadCounts {
public:
    explicit ThreadCounts(int64_t n)
        : filter_(filterThreadCount.load()), analysis_(analysisThreadCount.load()) {
        set(n);
    }
    ~ThreadCounts() {
        filterThreadCount.store(filter_);
        analysisThreadCount.store(analysis_);
    }
    ThreadCounts(const ThreadCounts&) = delete;
    ThreadCounts& operator=(const ThreadCounts&) = delete;
    void set(int64_t n) {
        filterThreadCount.store(n);
        analysisThreadCount.store(n);
    }

private:
    int64_t filter_;
    int64_t analysis_;
};

// Noise of the test images: the measured profile and makeNoisyImage agree on it.
inline constexpr float kTestNoiseSigma = 4.0f;

// A new profile measured on a side x side flat patch at 128 plus the generator's noise, the same
// statistics in every block the stages read.
template <class NoiseFn> NoiseProfile* profileFromFlatPatch(int64_t side, NoiseFn&& noise) {
    std::vector<float> patch(side * side);
    for (float& v : patch) v = 128.0f + noise();
    auto* p = new NoiseProfile;
    GrowingMemoryStack stack;
    measureNoiseStatistics(nullptr, patch.data(), side, side, &p->statistics[0], 5, -1, stack);
    for (int b = 1; b < 6; ++b) p->statistics[b] = p->statistics[0];
    p->colorModel = 1;
    return p;
}

// A profile measured on a flat patch with the same noise as the test images.
inline const NoiseProfile& measuredProfile() {
    static NoiseProfile* profile = [] {
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, kTestNoiseSigma);
        return profileFromFlatPatch(256, [&] { return noise(rng); });
    }();
    return *profile;
}

// A smooth picture with noise of the profile's strength, 8-bit RGB.
inline void makeNoisyImage(Image& image, int64_t width, int64_t height, uint32_t seed) {
    image.allocate(width, height, kDepth8u, false, false);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, kTestNoiseSigma);
    for (int k = 0; k < 3; ++k) {
        auto* plane = static_cast<uint8_t*>(image.planes[k]);
        for (int64_t y = 0; y < height; ++y) {
            for (int64_t x = 0; x < width; ++x) {
                const float base = 60.0f + 120.0f * static_cast<float>(x + y * (k + 1)) /
                                               static_cast<float>(width + height * (k + 1));
                plane[y * width + x] =
                    static_cast<uint8_t>(std::clamp(base + noise(rng), 0.0f, 255.0f) + 0.5f);
            }
        }
    }
}

// An 8-bit RGB image: value(x, y, plane) plus Gaussian noise of sigma, rounded and clamped.
inline void makeImage(Image& image, int64_t width, int64_t height, float sigma, uint32_t seed,
                      const std::function<float(int64_t, int64_t, int)>& value) {
    image.allocate(width, height, kDepth8u, false, false);
    Gauss gauss(seed);
    for (int k = 0; k < 3; ++k) {
        auto* plane = static_cast<uint8_t*>(image.planes[k]);
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x)
                plane[y * width + x] = static_cast<uint8_t>(
                    std::clamp(std::round(value(x, y, k) + sigma * gauss()), 0.0f, 255.0f));
    }
    image.updateSignature();
}

// Texture the motion search can lock onto, shifted right by `shift` whole pixels.
inline std::function<float(int64_t, int64_t, int)> texturedPicture(int64_t shift) {
    return [shift](int64_t x, int64_t y, int k) {
        const float u = static_cast<float>(x - shift);
        const float v = static_cast<float>(y);
        return 128.0f + 40.0f * std::sin(0.21f * u + 0.05f * k) * std::cos(0.17f * v) +
               20.0f * std::sin(0.07f * (u + 2.0f * v));
    };
}

// Sample i of plane k on the 0..255 scale (16-bit samples divided by 257).
inline float sampleOnByteScale(const Image& image, int k, int64_t i) {
    switch (image.depthKind) {
    case kDepth8u:
        return static_cast<const uint8_t*>(image.planes[k])[i];
    case kDepth16u:
        return static_cast<const uint16_t*>(image.planes[k])[i] * kSample16ToFloat;
    default:
        return static_cast<const float*>(image.planes[k])[i];
    }
}

// Same geometry and kind, the same planes present, and every present plane byte for byte equal.
inline bool samePlanes(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height || a.mono != b.mono || a.depthKind != b.depthKind)
        return false;
    const size_t bytes = static_cast<size_t>(a.width * a.height * a.bytesPerSample);
    for (int k = 0; k < 4; ++k) {
        if ((a.planes[k] == nullptr) != (b.planes[k] == nullptr)) return false;
        if (a.planes[k] != nullptr && std::memcmp(a.planes[k], b.planes[k], bytes) != 0) return false;
    }
    return true;
}

// Wires an engine as every owner does: its profile, the default parameter table and its settings.
inline void wireEngine(FilterEngine& engine, NoiseProfile* profile, FilterSettings* settings) {
    engine.setProfile(profile);
    engine.setDefaultChannelParams(&kDefaultChannelParams);
    engine.setFilterSettings(settings);
}

// Both stages on at the given radius, with nothing that makes frames depend on earlier frames or on the
// thread count (noise adaptation measures per thread share), no slow shutter and no dust pass.
inline FilterSettings frameJobSettings(int32_t radius) {
    FilterSettings settings = BuiltInFilterSettings;
    settings.enableSpatialFilter = 1;
    settings.enableTemporalFilter = 1;
    settings.radius = radius;
    settings.adaptToChangingNoise = 0;
    settings.slowShutter = 0;
    settings.dustAndScratches = 0;
    return settings;
}

// Every worker stack of the engine back at depth 0.
inline void expectStacksBalanced(const FilterEngine& engine) {
    ASSERT_NE(engine.workerStacks, nullptr);
    for (int64_t i = 0; i < kEngineWorkerStacks; ++i) {
        EXPECT_EQ(engine.workerStacks[i].depth[0], 0) << "stack " << i;
        EXPECT_EQ(engine.workerStacks[i].depth[1], 0) << "stack " << i;
    }
}

// A notifier that answers with a scripted sequence (then no) and counts the questions.
class ScriptedNotifier : public TerminateNotifier {
public:
    explicit ScriptedNotifier(std::vector<bool> answers) : answers_(std::move(answers)) {}
    bool shouldStop() override {
        const bool answer = asked < answers_.size() ? answers_[asked] : false;
        ++asked;
        return answer;
    }
    size_t asked = 0;

private:
    std::vector<bool> answers_;
};
