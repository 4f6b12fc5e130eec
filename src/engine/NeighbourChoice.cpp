// The neighbour rules the host frame pipeline and the temporal preview share: which compensated
// neighbours may enter the temporal average, and how many source frames repeat one picture.
#include "engine/NeighbourChoice.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Numeric.h"
#include "image/Image.h"

namespace {

// Entry 8 of a statistics block: the noise of frequency level 3.
constexpr int kLevel3Noise = 8;
constexpr float kOutlierFactor = 3.0f;
constexpr float kRepeatRatioCentre = 1.6f;
constexpr float kRepeatRatioWidth = 0.25f;
constexpr float kMostRepeatFactor = 2.0f;

int64_t clampedRadius(int64_t radius) {
    return std::clamp<int64_t>(radius, 0, kMaxNeighbours / 2);
}

bool isCleared(const Image* image) {
    return image == nullptr || image->signature == kClearedImageSignature;
}

// Signature 0 was never computed: it says nothing about the content, so it never matches.
bool sameContent(const Image* a, const Image* b) {
    return a != nullptr && b != nullptr && a->signature != 0 && a->signature == b->signature;
}

// Work index of the neighbour at time offset d (d != 0).
int64_t workIndexOf(int64_t d) {
    return d > 0 ? 2 * (d - 1) : -2 * d - 1;
}

} // namespace

void ensureWindowSignatures(Image* const* frames, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        Image* frame = frames[i];
        if (frame != nullptr && frame->signature == 0 && frame->allocated && frame->planes[0] != nullptr)
            frame->updateSignature();
    }
}

int64_t neighbourTimeOffset(int64_t k) {
    return k % 2 == 0 ? k / 2 + 1 : -(k / 2 + 1);
}

void chooseNeighbours(const Image* current, Image* const* neighbours, int64_t radius,
                      const NeighbourMotionStats* stats, const NoiseProfile& profile, bool slowShutter,
                      uint8_t* excluded, float* scores) {
    radius = clampedRadius(radius);
    const int64_t count = 2 * radius;
    if (count == 0) return;

    float noise[3];
    for (int c = 0; c < 3; ++c) noise[c] = std::fabs(profile.statistics[c].floats()[kLevel3Noise]);

    for (int64_t k = 0; k < count; ++k) {
        const Image* neighbour = neighbours[k];
        bool out = isCleared(neighbour);
        // With Slow Shutter the repeats are the footage's nature and carry the averaging; otherwise a
        // repeated picture would count its noise twice.
        if (!out && !slowShutter) {
            out = sameContent(neighbour, current);
            for (int64_t j = 0; j < k && !out; ++j) out = sameContent(neighbour, neighbours[j]);
        }
        excluded[k] = out ? 1 : 0;

        float s = 0.0f;
        // std::max keeps the noise value when the residual is NaN.
        for (int c = 0; c < 3; ++c) s += std::max(noise[c], stats[k].meanDiffGained[c]);
        scores[k] = s;
    }

    // A neighbour that matches far worse than the better half of the window shows other content.
    std::vector<float> sorted(scores, scores + count);
    std::sort(sorted.begin(), sorted.end());
    float sum = 0.0f;
    for (int64_t i = 0; i < radius; ++i) sum += sorted[i];
    const float limit = kOutlierFactor * (sum / static_cast<float>(radius));
    for (int64_t k = 0; k < count; ++k)
        if (scores[k] > limit) excluded[k] = 1;
}

void windowRepeatMeasures(Image* const* frames, int64_t radius, const NeighbourMotionStats* stats,
                          int64_t* measures, uint8_t* usable) {
    radius = clampedRadius(radius);
    for (int64_t p = 0; p < 2 * radius; ++p) {
        // The frame of the pair farther from the current one was measured against the other.
        const int64_t farther = p < radius ? p : p + 1;
        const int64_t measure = stats[workIndexOf(farther - radius)].repeatSad;
        measures[p] = measure;
        const bool cleared =
            (p != radius && isCleared(frames[p])) || (p + 1 != radius && isCleared(frames[p + 1]));
        // -1: the motion run did not measure this pair.
        usable[p] = !cleared && measure >= 0 ? 1 : 0;
    }
}

float adaptiveRepeatFactor(const int64_t* measures, const uint8_t* usable, int64_t count, float* high) {
    if (high != nullptr) *high = 0.0f;
    std::vector<int64_t> values;
    for (int64_t p = 0; p < count && static_cast<int64_t>(values.size()) < kMaxNeighbours; ++p)
        if (usable[p] != 0) values.push_back(measures[p]);
    const int64_t n = static_cast<int64_t>(values.size());
    if (n < 2) return 1.0f;

    std::sort(values.begin(), values.end());
    const int64_t half = n / 2;
    double lowSum = 0.0;
    double highSum = 0.0;
    for (int64_t i = 0; i < half; ++i) {
        lowSum += static_cast<double>(values[i]);
        highSum += static_cast<double>(values[n - 1 - i]);
    }
    const float lo = static_cast<float>(lowSum / static_cast<double>(half));
    const float hi = static_cast<float>(highSum / static_cast<double>(half));
    if (high != nullptr) *high = hi;

    if (lo == 0.0f) return hi == 0.0f ? 1.0f : kMostRepeatFactor;
    return std::min(kMostRepeatFactor, 1.0f + SoftStep(hi / lo, kRepeatRatioCentre, kRepeatRatioWidth));
}
