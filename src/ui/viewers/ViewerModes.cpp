#include "ui/viewers/ViewerModes.h"

#include <algorithm>
#include <cmath>

#include "image/Image.h"
#include "ui/viewers/ImageWithLevels.h"

namespace {

const char* const kModeNames[kViewerModeCount] = {
    "Normal", "R",      "G",        "B",         "Y",         "Cr",     "Cb",
    "Y High", "Y Mid",  "Y Low",    "Cr High",   "Cr Mid",    "Cr Low", "Cb High",
    "Cb Mid", "Cb Low", "Y Assist", "Cr Assist", "Cb Assist",
};

// Output ranges of the red, green and blue channel per range group.
enum RangeGroup { kFull, kRed, kGreen, kBlue, kCr, kCb };
constexpr ChannelRange kGroupRanges[6][3] = {
    {{0, 255}, {0, 255}, {0, 255}},  // full
    {{0, 255}, {0, 200}, {0, 200}},  // red
    {{0, 200}, {0, 255}, {0, 200}},  // green
    {{0, 200}, {0, 200}, {0, 255}},  // blue
    {{32, 255}, {0, 215}, {0, 225}}, // Cr
    {{0, 235}, {0, 225}, {16, 255}}, // Cb
};
constexpr RangeGroup kModeRangeGroup[kViewerModeCount] = {
    kFull, kRed,  kGreen, kBlue, kFull, kCr, kCb,           // image, R, G, B, Y, Cr, Cb
    kFull, kFull, kFull,  kCr,   kCr,   kCr, kCb, kCb, kCb, // the bands
    kFull, kCr,   kCb,                                      // the assist images
};

// Modes of split views 1..3 per group (group 2 differs between the 2 x 2 layout and the others).
constexpr int kSplitModes[kViewerModeGroupCount][3] = {
    {0, 0, 0}, {16, 17, 18}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15},
};
constexpr int kRgbSplitModes2x2[3] = {2, 1, 3};

} // namespace

QString viewerModeName(int mode) {
    if (mode < 0 || mode >= kViewerModeCount) return QString();
    return QString::fromLatin1(kModeNames[mode]);
}

int viewModeForSplitView(int group, int layout, int index) {
    if (group < 1 || group >= kViewerModeGroupCount || layout < 0 || layout >= kViewerLayoutCount ||
        index < 1 || index > 3)
        return 0;
    if (group == 2 && layout == 0) return kRgbSplitModes2x2[index - 1];
    return kSplitModes[group][index - 1];
}

const QStringList& viewerModeGroupNames() {
    static const QStringList names = {"Normal", "Assist", "RGB", "YCrCb", "Y Freq", "Cr Freq", "Cb Freq"};
    return names;
}

const QStringList& viewerModeGroupKeys() {
    static const QStringList keys = {"ModeNormal",   "ChannelYCrCbLowSum", "ChannelRGB",   "ChannelYCrCb",
                                     "ChannelYFreq", "ChannelCrFreq",      "ChannelCbFreq"};
    return keys;
}

const QStringList& viewerLayoutNames() {
    static const QStringList names = {"2 x 2", "1+3 Bottom", "1+3 Right"};
    return names;
}

const QStringList& viewerLayoutKeys() {
    static const QStringList keys = {"2x2", "1+3b", "1+3r"};
    return keys;
}

void viewerModeOutputRanges(int mode, ChannelRange out[3]) {
    const RangeGroup group = mode >= 0 && mode < kViewerModeCount ? kModeRangeGroup[mode] : kFull;
    for (int c = 0; c < 3; ++c) out[c] = kGroupRanges[group][c];
}

void computeDrawerLevels(int mode, int levelAdjustment, Image* source, const ImageWithLevels* levels,
                         float scale[3], float offset[3]) {
    ChannelRange ranges[3];
    viewerModeOutputRanges(mode, ranges);
    float mid[3], span[3];
    for (int c = 0; c < 3; ++c) {
        mid[c] = static_cast<float>(ranges[c].low + ranges[c].high) / 2.0f;
        span[c] = static_cast<float>(ranges[c].high - ranges[c].low + 1);
    }
    const float v = static_cast<float>(std::clamp(levelAdjustment, 0, 100));

    if (mode >= 0 && mode <= 4) {
        // The image's own value range; an image without samples (or with non-finite ones) counts as 0..255.
        float mn = 0.0f, mx = 255.0f;
        if (source && source->holdsPixels() && source->depthKind >= kDepth8u &&
            source->depthKind <= kDepth32f) {
            source->valueRange(&mn, &mx);
            // 16-bit statistics are divided by 255, not 257: a full-range image gives 257 at the top.
            if (source->depthKind == kDepth16u) {
                mn /= 255.0f;
                mx /= 255.0f;
            }
            if (!std::isfinite(mn) || !std::isfinite(mx)) {
                mn = 0.0f;
                mx = 255.0f;
            }
        }
        const float t = std::fabs(v - 50.0f) / 50.0f;
        const float q = 0.33f * (mx - mn);
        float lowIn, highIn; // H and J: the input interval
        if (v <= 50.0f) {
            lowIn = t * (mx - q);
            highIn = t * mx + (1.0f - t) * 255.0f;
        } else {
            lowIn = t * mn;
            highIn = t * (mn + q) + (1.0f - t) * 255.0f;
        }
        if (highIn == lowIn) {
            for (int c = 0; c < 3; ++c) scale[c] = 1.0f;
            offset[0] = static_cast<float>(ranges[0].low);
            offset[1] = 0.0f;
            offset[2] = static_cast<float>(ranges[2].low);
            return;
        }
        for (int c = 0; c < 3; ++c) {
            const float h = span[c] / 2.0f;
            float bottom, top; // K and the top of the output interval
            if (v <= 50.0f) {
                bottom = mid[c] - h;
                top = (mid[c] + h - 64.0f) * t + (mid[c] + h) * (1.0f - t);
            } else {
                bottom = 64.0f * t + mid[c] - h;
                top = mid[c] + h;
            }
            scale[c] = (top - bottom) / (highIn - lowIn);
            offset[c] = bottom - scale[c] * lowIn;
            if (!std::isfinite(scale[c]) || !std::isfinite(offset[c])) {
                scale[c] = 0.0f;
                offset[c] = mid[c];
            }
        }
        return;
    }

    if (mode >= 7 && mode < kViewerModeCount) {
        const float gain = v > 50.0f ? v * 0.04f - 1.0f : v * 0.013333334f + 0.33333334f;
        float lo = 0.0f, hi = 255.0f;
        if (levels) {
            const int plane = (mode - 7) % 3;
            const float low = levels->lowLevels[plane], high = levels->highLevels[plane];
            // Levels not computed yet (or not numbers) leave the plain 0..255 mapping.
            if (low != ImageWithLevels::kLevelNotSet && high != ImageWithLevels::kLevelNotSet &&
                std::isfinite(low) && std::isfinite(high)) {
                lo = low;
                hi = high;
                // A flat plane: the swapped interval puts its one value on the channel's middle.
                if (lo == hi) {
                    lo = low + 1.0f;
                    hi = low - 1.0f;
                }
            }
        }
        for (int c = 0; c < 3; ++c) {
            const float h = span[c] * gain / 2.0f;
            scale[c] = 2.0f * h / (hi - lo);
            offset[c] = (mid[c] - h) - scale[c] * lo;
            // Levels too close together for a finite scale: the plane shows as the middle value.
            if (!std::isfinite(scale[c]) || !std::isfinite(offset[c])) {
                scale[c] = 0.0f;
                offset[c] = mid[c];
            }
        }
        return;
    }

    if (mode == 5 || mode == 6) {
        const float u = v / 50.0f;
        for (int c = 0; c < 3; ++c) {
            const float h = span[c] * u / 2.0f;
            scale[c] = 2.0f * h / 256.0f;
            offset[c] = (mid[c] - h) + 128.0f * scale[c];
        }
        return;
    }

    for (int c = 0; c < 3; ++c) {
        scale[c] = v / 50.0f;
        offset[c] = 128.0f;
    }
}
