// Work estimates of the engine's operations, in abstract units of roughly 1,024 pixel operations, so
// that a job running several operations in a row can show one progress bar; plus the progress and
// adaptation-state accessors the job thread uses around a job.
#include <algorithm>
#include <cmath>

#include "core/ProcessorTopology.h"
#include "engine/FilterEngine.h"
#include "image/Image.h"

namespace {

// Float to a unit count: truncation, with NaN and out-of-range values clamped first.
int64_t truncUnits(float value) {
    if (!(value > 0.0f)) return 0;
    if (value >= 4.0e18f) return static_cast<int64_t>(4.0e18);
    return static_cast<int64_t>(value);
}

// Small amounts still count as one unit, so that no step weighs nothing.
int64_t unitsAtLeastOne(int64_t operations) {
    return operations < 1024 ? 1 : operations >> 10;
}

// Source frames per distinct picture for slow-shutter footage: a = 1 / rate, or 1 when Slow Shutter is
// off; the rate is the detected one in adaptive detection, else the preset's.
float slowShutterFrames(const FilterSettings& settings, float detectedRate) {
    if (settings.slowShutter == 0) return 1.0f;
    const float rate = settings.slowShutterDetection != 0 ? detectedRate : settings.slowShutterFrameRate;
    return 1.0f / std::max(0.1f, rate);
}

} // namespace

float FilterEngine::progress() const {
    return progressValue.load(std::memory_order_relaxed);
}

void FilterEngine::getAutoTuneState(AutoTuneState& out) const {
    out = autoTune;
}

int64_t FilterEngine::autoFineTuneWork(int64_t width, int64_t height) const {
    const int64_t threads = std::max<int64_t>(1, analysisThreadCount.load(std::memory_order_relaxed));
    float units = static_cast<float>(width) * static_cast<float>(height);
    units = units * 0.2f;
    units = units / static_cast<float>(threads);
    units = units * 0.5f;
    return truncUnits(units) >> 10;
}

int64_t FilterEngine::autoFineTuneWorkForImage(const Image& image) const {
    return autoFineTuneWork(image.width, image.height);
}

int64_t FilterEngine::findAreaWorkForImage(const Image& image) const {
    return 2 * autoFineTuneWork(image.width, image.height);
}

int64_t FilterEngine::autoBuildProfileWorkForImage(const Image&) const {
    return 300;
}

int64_t FilterEngine::buildProfileWorkForImage(const Image& image) const {
    return (image.width * 3 * image.height) >> 10;
}

int64_t FilterEngine::spatialWork(int64_t width, int64_t height, uint8_t mono,
                                  const FilterSettings* s) const {
    const FilterSettings& own = s != nullptr ? *s : *settings;
    const FilterSettings& r = tuningAssistInForce(own) ? TuningAssistFilterSettings : own;
    // Four or five levels cost more than three; a mono image filters one channel in place of three.
    float perPixel = activeLevelCount(own, 0) > 3 ? 1.15f : 1.0f;
    if (mono != 0) perPixel -= 0.5f;
    perPixel = perPixel * static_cast<float>(static_cast<int64_t>(r.spatialQualityMode) + 1);
    const float pixels = static_cast<float>(width) * static_cast<float>(height);
    return unitsAtLeastOne(truncUnits(pixels * perPixel));
}

int64_t FilterEngine::spatialWorkForImage(const Image& image, const FilterSettings* s) const {
    return spatialWork(image.width, image.height, image.mono ? 1 : 0, s);
}

int64_t FilterEngine::temporalWork(int64_t width, int64_t height, const FilterSettings* s) const {
    const FilterSettings& own = s != nullptr ? *s : *settings;
    float units = static_cast<float>(own.radius) * 0.1f;
    units = units * 2.0f;
    units = units * static_cast<float>(width);
    units = units * static_cast<float>(height);
    return unitsAtLeastOne(truncUnits(units));
}

int64_t FilterEngine::temporalWorkForImage(const Image& image, const FilterSettings* s) const {
    return temporalWork(image.width, image.height, s);
}

int64_t slowShutterFactor(const FilterSettings& settings, float detectedRate) {
    return std::min<int64_t>(5, truncUnits(slowShutterFrames(settings, detectedRate) + 0.95f));
}

int64_t slowShutterDustFactor(const FilterSettings& settings, float detectedRate) {
    const int64_t frames = truncUnits(slowShutterFrames(settings, detectedRate) + 0.95f);
    int64_t factor = 1;
    if (settings.dustAndScratchesMode == 0)
        factor = frames;
    else if (settings.dustAndScratchesMode == 1)
        factor = 2 * frames;
    return std::min<int64_t>(5, factor);
}
