/*
 * Keeps three low and three high display levels beside the image's planes. Construction and
 * release set all six to kLevelNotSet, a copy takes them along with the planes, and levels() hands
 * them out.
 */
#include "ui/viewers/ImageWithLevels.h"

#include <algorithm>

namespace {

void forgetLevels(float* low, float* high) {
    std::fill(low, low + 3, ImageWithLevels::kLevelNotSet);
    std::fill(high, high + 3, ImageWithLevels::kLevelNotSet);
}

} // namespace

ImageWithLevels::ImageWithLevels() {
    forgetLevels(lowLevels, highLevels);
}

ImageWithLevels::~ImageWithLevels() = default;

void ImageWithLevels::release() {
    Image::release();
    forgetLevels(lowLevels, highLevels);
}

void ImageWithLevels::copyFrom(const ImageWithLevels& other) {
    // A copy onto itself changes nothing, so it is skipped.
    if (&other == this) return;
    Image::copyFrom(other);
    std::copy(other.lowLevels, other.lowLevels + 3, lowLevels);
    std::copy(other.highLevels, other.highLevels + 3, highLevels);
}

void ImageWithLevels::levels(float low[3], float high[3]) const {
    if (low) std::copy(lowLevels, lowLevels + 3, low);
    if (high) std::copy(highLevels, highLevels + 3, high);
}
