// The host frame job's output, byte for byte, on a fixed window: speed work on the row primitives, the
// kernels and the stages must leave every sample as it is. The checksums below were taken from the
// engine before that work began; a change that moves any of them changes what users see.
//
// Every vector level runs in turn (the plain paths forced, then the vector paths this processor has),
// at one and at four worker threads. The window is an odd-sized, panned, noisy picture of radius 2 with
// the temporal and spatial stages on, as 8-bit and as 16-bit frames; two jobs slide over it, so the
// second finds the frame handed over by prepareNextFrame in the motion stage's cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "VectorLevels.h"
#include "core/Checksum.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"
#include "kernels/NoiseStatisticsKernel.h"

namespace {

constexpr int64_t kWidth = 211;
constexpr int64_t kHeight = 157;
constexpr int64_t kRadius = 2;
constexpr int64_t kWindow = 2 * kRadius + 1;
// One window plus the frame handed over during the first job.
constexpr int64_t kFrames = kWindow + 1;
constexpr float kSigma = 6.0f;

// The inputs come from integer hashing and float arithmetic alone (no library sine, cosine or logarithm),
// so that the frames, and with them the checksums, are the same with any C library.

uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Pseudo-random levels in [-1, 1] on a lattice of the given cell size, blended by a smooth step.
float valueNoise(float u, float v, float cell, uint32_t seed) {
    const float fu = u / cell;
    const float fv = v / cell;
    const float iu = std::floor(fu);
    const float iv = std::floor(fv);
    const auto level = [seed](float a, float b) {
        const uint32_t h = mix(static_cast<uint32_t>(static_cast<int32_t>(a)) * 0x9e3779b1u ^
                               mix(static_cast<uint32_t>(static_cast<int32_t>(b)) + seed));
        return static_cast<float>(h >> 8) * (2.0f / 16777216.0f) - 1.0f;
    };
    const float tu = fu - iu;
    const float tv = fv - iv;
    const float su = tu * tu * (3.0f - 2.0f * tu);
    const float sv = tv * tv * (3.0f - 2.0f * tv);
    const float top = level(iu, iv) + su * (level(iu + 1.0f, iv) - level(iu, iv));
    const float bottom = level(iu, iv + 1.0f) + su * (level(iu + 1.0f, iv + 1.0f) - level(iu, iv + 1.0f));
    return top + sv * (bottom - top);
}

// Noise of standard deviation 1: the sum of twelve uniform numbers, less 6.
class Noise {
public:
    explicit Noise(uint32_t seed) : engine_(seed) {}
    float operator()() {
        float sum = 0.0f;
        for (int i = 0; i < 12; ++i) sum += static_cast<float>(engine_() >> 8) * (1.0f / 16777216.0f);
        return sum - 6.0f;
    }

private:
    std::mt19937 engine_;
};

// Texture and slanted hard-edged bands, panned by a fraction of a pixel per frame in both directions, so
// that the motion search finds vectors that are neither zero nor whole and the directional filters find
// edges.
float pannedPicture(int64_t frame, int64_t x, int64_t y, int k) {
    const float u = static_cast<float>(x) - 1.75f * static_cast<float>(frame);
    const float v = static_cast<float>(y) - 0.5f * static_cast<float>(frame);
    const uint32_t seed = 11u * static_cast<uint32_t>(k);
    const bool bright = (static_cast<int32_t>(std::floor((u + 0.6f * v) / 40.0f)) & 1) != 0;
    return 128.0f + 45.0f * valueNoise(u, v, 9.0f, 1u + seed) + 25.0f * valueNoise(u, v, 31.0f, 5u + seed) +
           (bright ? 25.0f : -25.0f);
}

// Frame i of the window at the given depth (8-bit or 16-bit), noise from its own seed.
void makeFrame(Image& image, int64_t frame, int32_t depth) {
    image.allocate(kWidth, kHeight, depth, false, false);
    Noise noise(500 + static_cast<uint32_t>(frame));
    const float scale = depth == kDepth16u ? 257.0f : 1.0f;
    const float top = depth == kDepth16u ? 65535.0f : 255.0f;
    for (int k = 0; k < 3; ++k) {
        for (int64_t y = 0; y < kHeight; ++y) {
            for (int64_t x = 0; x < kWidth; ++x) {
                const float value = std::clamp(
                    std::round((pannedPicture(frame, x, y, k) + kSigma * noise()) * scale), 0.0f, top);
                if (depth == kDepth16u)
                    static_cast<uint16_t*>(image.planes[k])[y * kWidth + x] = static_cast<uint16_t>(value);
                else
                    static_cast<uint8_t*>(image.planes[k])[y * kWidth + x] = static_cast<uint8_t>(value);
            }
        }
    }
    image.updateSignature();
}

// The profile is an input here: measured once from a flat patch with the frames' noise, on the vector
// paths (the plain ones take seconds under the sanitizers), whatever level the test has forced.
const NoiseProfile& guardProfile() {
    static const NoiseProfile* profile = [] {
        VectorLevelScope vector(VectorLevel::SSE2);
        Noise noise(7);
        return profileFromFlatPatch(128, [&] { return kSigma * noise(); });
    }();
    return *profile;
}

// Two frame jobs on a fresh engine: frames 0-4, handing frame 5 over meanwhile, then frames 1-5. The
// checksum covers the colour planes of both outputs.
uint32_t filterWindow(const std::vector<std::unique_ptr<Image>>& frames, int64_t threads) {
    ThreadCounts counts(threads);
    NoiseProfile profile;
    profile = guardProfile();
    FilterSettings settings = frameJobSettings(kRadius);
    FilterEngine engine;
    wireEngine(engine, &profile, &settings);

    std::vector<uint32_t> sums;
    Image output;
    for (int64_t job = 0; job < 2; ++job) {
        Image* window[kWindow];
        for (int64_t i = 0; i < kWindow; ++i) window[i] = frames[job + i].get();
        engine.startFrameJob(window, &output, 1000 + job);
        if (job == 0) engine.prepareNextFrame(frames[kWindow].get());
        EXPECT_EQ(engine.waitFrameJob(), 1) << "job " << job;
        EXPECT_EQ(output.depthKind, frames[0]->depthKind);
        const int64_t bytes = output.width * output.height * output.bytesPerSample;
        for (int k = 0; k < 3; ++k) sums.push_back(checksum32(output.planes[k], bytes));
    }
    expectStacksBalanced(engine);
    return checksum32(sums.data(), static_cast<int64_t>(sums.size() * sizeof(uint32_t)));
}

// The vector levels, in the order of the expected checksums; a level the processor lacks is skipped.
constexpr VectorLevel kLevels[] = {VectorLevel::Plain, VectorLevel::SSE2, VectorLevel::AVX2};
constexpr size_t kLevelCount = std::size(kLevels);

struct GuardCase {
    const char* name;
    int32_t depth;
    uint32_t checksum[kLevelCount];
};

void PrintTo(const GuardCase& c, std::ostream* os) {
    *os << c.name;
}

class OutputGuard : public testing::TestWithParam<GuardCase> {};

TEST_P(OutputGuard, FrameJobOutputIsUnchangedAtEveryVectorLevelAndThreadCount) {
    const GuardCase& c = GetParam();
    std::vector<std::unique_ptr<Image>> frames;
    for (int64_t i = 0; i < kFrames; ++i) {
        frames.push_back(std::make_unique<Image>());
        makeFrame(*frames.back(), i, c.depth);
    }
    for (size_t l = 0; l < kLevelCount; ++l) {
        const VectorLevel level = kLevels[l];
        if (level > hardwareVectorLevel()) continue;
        SCOPED_TRACE(vectorLevelName(level));
        VectorLevelScope scope(level);
        for (int64_t threads : {1, 4}) {
            const uint32_t got = filterWindow(frames, threads);
            EXPECT_EQ(got, c.checksum[l]) << "threads " << threads << ", got 0x" << std::hex << got;
        }
    }
}

// The levels agree on 8-bit frames. On 16-bit frames (samples off the integers) the last bit of the colour
// conversions shows: their vector bodies use the neighbouring factors 0.713165 and 0.5646527 and form green
// in another order than the scalar formulas, so plain keeps its own sum.
INSTANTIATE_TEST_SUITE_P(
    Windows, OutputGuard,
    testing::Values(GuardCase{"8-bit", kDepth8u, {0x1ca86a4bu, 0x1ca86a4bu, 0x1ca86a4bu}},
                    GuardCase{"16-bit", kDepth16u, {0xb42ee631u, 0xece752c4u, 0xece752c4u}}),
    [](const testing::TestParamInfo<GuardCase>& info) {
        return info.param.depth == kDepth8u ? std::string("Frames8Bit") : std::string("Frames16Bit");
    });

} // namespace
