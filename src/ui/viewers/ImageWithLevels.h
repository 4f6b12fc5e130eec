// An image that carries the display levels of its three planes: the frequency and assist images that the
// viewers show are drawn through these levels.
#pragma once

#include "image/Image.h"

class ImageWithLevels : public Image {
public:
    static constexpr float kLevelNotSet = -999.0f;

    ImageWithLevels();
    ~ImageWithLevels() override;
    // Releases the planes and forgets the levels.
    void release() override;
    // Planes and fields of the other image, then its levels.
    void copyFrom(const ImageWithLevels& other);
    using Image::copyFrom;
    // The low and high levels of planes 1 to 3; either pointer may be null.
    void levels(float low[3], float high[3]) const;

    // Written by the frequency-image job; kLevelNotSet until then.
    float lowLevels[3];
    float highLevels[3];
};
