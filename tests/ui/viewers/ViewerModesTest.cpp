// View modes: the split-view table and the display transform of every mode family, checked as the renderer
// applies it (sample × scale + offset, clamped, rounded to nearest with ties to even).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "image/Image.h"
#include "ui/viewers/ImageWithLevels.h"
#include "ui/viewers/ViewerModes.h"

#include <QStringList>

namespace {

struct Transform {
    float scale[3];
    float offset[3];
};

Transform levelsFor(int mode, int level, Image* source, const ImageWithLevels* levels = nullptr) {
    Transform t;
    computeDrawerLevels(mode, level, source, levels, t.scale, t.offset);
    return t;
}

int shown(float sample, const Transform& t, int c) {
    float x = sample * t.scale[c] + t.offset[c];
    x = std::fmin(std::fmax(x, 0.0f), 255.0f);
    return static_cast<int>(std::nearbyint(x));
}

// A one-row image holding the given values in all three planes.
template <class T> void fillImage(Image& image, int32_t depth, std::initializer_list<T> values) {
    image.allocate(static_cast<int64_t>(values.size()), 1, depth, false, false);
    for (int k = 0; k < 3; ++k) std::memcpy(image.planes[k], values.begin(), values.size() * sizeof(T));
    image.updateSignature();
}

TEST(ViewerModes, SplitViewsAndTables) {
    EXPECT_EQ(viewerModeName(0), "Normal");
    EXPECT_EQ(viewerModeName(18), "Cb Assist");
    EXPECT_TRUE(viewerModeName(19).isEmpty());
    EXPECT_TRUE(viewerModeName(-1).isEmpty());
    // Keys double as icon names, so a stray character loses the menus' icons.
    const auto joined = [](const QStringList& list) { return list.join(QLatin1Char('|')).toStdString(); };
    EXPECT_EQ(joined(viewerModeGroupNames()), "Normal|Assist|RGB|YCrCb|Y Freq|Cr Freq|Cb Freq");
    EXPECT_EQ(joined(viewerModeGroupKeys()), "ModeNormal|ChannelYCrCbLowSum|ChannelRGB|ChannelYCrCb|"
                                             "ChannelYFreq|ChannelCrFreq|ChannelCbFreq");
    EXPECT_EQ(joined(viewerLayoutNames()), "2 x 2|1+3 Bottom|1+3 Right");
    EXPECT_EQ(joined(viewerLayoutKeys()), "2x2|1+3b|1+3r");

    struct Case {
        int group, layout, index, mode;
    } const cases[] = {{2, 0, 1, 2},  {2, 0, 2, 1}, {2, 0, 3, 3},   // RGB in 2 x 2 puts G first
                       {2, 1, 1, 1},  {2, 2, 2, 2}, {1, 2, 3, 18},  // the other layouts keep R, G, B order
                       {6, 0, 3, 15}, {4, 1, 1, 7},                 //
                       {0, 0, 1, 0},  {3, 0, 0, 0}, {3, 0, 4, 0},   // single group, view 0, beyond view 3
                       {7, 0, 1, 0},  {3, 3, 1, 0}, {-1, 0, 1, 0}}; // unknown group or layout
    for (const Case& c : cases)
        EXPECT_EQ(viewModeForSplitView(c.group, c.layout, c.index), c.mode)
            << c.group << "/" << c.layout << "/" << c.index;
}

// Display bytes at exact points: the neutral level reproduces 8-bit values, the tinted
// single-channel ranges, the signed Cr/Cb mapping with its ties, flat levels planes and the fallbacks.
TEST(ViewerModes, DisplayedBytes) {
    Image ramp;
    ramp.allocate(256, 1, kDepth8u, false, false);
    for (int k = 0; k < 3; ++k)
        for (int x = 0; x < 256; ++x) static_cast<uint8_t*>(ramp.planes[k])[x] = static_cast<uint8_t>(x);
    ramp.updateSignature();
    const Transform neutral = levelsFor(0, 50, &ramp);
    for (int x = 0; x < 256; ++x)
        for (int c = 0; c < 3; ++c) ASSERT_EQ(shown(static_cast<float>(x), neutral, c), x) << x;

    ImageWithLevels flat; // a flat band: low = high = 40
    ImageWithLevels band; // levels 20..60
    ImageWithLevels unset;
    for (int k = 0; k < 3; ++k) {
        flat.lowLevels[k] = flat.highLevels[k] = 40.0f;
        band.lowLevels[k] = 20.0f;
        band.highLevels[k] = 60.0f;
    }
    struct Case {
        const char* what;
        int mode, level;
        const ImageWithLevels* levels;
        float sample;
        int r, g, b;
    } const cases[] = {
        {"R of white", 1, 50, nullptr, 255.0f, 255, 200, 200},
        {"G of white", 2, 50, nullptr, 255.0f, 200, 255, 200},
        {"B of black", 3, 50, nullptr, 0.0f, 0, 0, 0},
        {"Cr -128", 5, 50, nullptr, -128.0f, 32, 0, 0},
        {"Cr +128", 5, 50, nullptr, 128.0f, 255, 216, 226},
        {"Cb 0 (middle)", 6, 50, nullptr, 0.0f, 118, 112, 136},
        {"Cr 0 at level 0 (flat)", 5, 0, nullptr, 0.0f, 144, 108, 112},
        {"flat Y band", 8, 50, &flat, 40.0f, 128, 128, 128},
        {"flat Cr band", 11, 50, &flat, 40.0f, 144, 108, 112},
        {"band low end", 7, 50, &band, 20.0f, 0, 0, 0},
        {"band high end", 9, 50, &band, 60.0f, 255, 255, 255},
        {"no levels image: 0..255", 16, 50, nullptr, 255.0f, 255, 255, 255},
        {"levels not computed yet", 16, 50, &unset, 0.0f, 0, 0, 0},
        {"unknown mode: grey", 19, 50, nullptr, 0.0f, 128, 128, 128},
    };
    for (const Case& c : cases) {
        const Transform t = levelsFor(c.mode, c.level, &ramp, c.levels);
        EXPECT_EQ(shown(c.sample, t, 0), c.r) << c.what;
        EXPECT_EQ(shown(c.sample, t, 1), c.g) << c.what;
        EXPECT_EQ(shown(c.sample, t, 2), c.b) << c.what;
    }
}

// Levels 0 and 100 in the image modes: the top (or bottom) third of the image's own value range is spread
// over the channel, darkened (or lifted) by up to 64 levels. 16-bit statistics are divided by 255, so a
// full-range 16-bit image reaches 257.
TEST(ViewerModes, BrightnessSpreadsUseTheImageRange) {
    Image narrow, wide16, flatZero;
    fillImage<uint8_t>(narrow, kDepth8u, {10, 100, 200});
    fillImage<uint16_t>(wide16, kDepth16u, {0, 65535});
    fillImage<uint8_t>(flatZero, kDepth8u, {0, 0});
    struct Case {
        const char* what;
        int mode, level;
        Image* image;
        float in1, out1, in2, out2; // two inputs and where they land before rounding (red channel)
    } const cases[] = {
        {"level 0: top third", 0, 0, &narrow, 200.0f - 0.33f * 190.0f, -0.5f, 200.0f, 191.5f},
        {"level 100: bottom third", 4, 100, &narrow, 10.0f, 63.5f, 10.0f + 0.33f * 190.0f, 255.5f},
        {"16-bit over 255", 0, 0, &wide16, 257.0f - 0.33f * 257.0f, -0.5f, 257.0f, 191.5f},
        {"level 25: halfway", 1, 25, &narrow, 0.5f * (200.0f - 0.33f * 190.0f), -0.5f, 0.5f * 200.0f + 127.5f,
         223.5f},
        {"no source: 0..255", 0, 50, nullptr, 0.0f, -0.5f, 255.0f, 255.5f},
    };
    for (const Case& c : cases) {
        const Transform t = levelsFor(c.mode, c.level, c.image);
        EXPECT_NEAR(c.in1 * t.scale[0] + t.offset[0], c.out1, 1e-3) << c.what;
        EXPECT_NEAR(c.in2 * t.scale[0] + t.offset[0], c.out2, 1e-3) << c.what;
    }

    // An empty value range at 0 with level 100 gives J == H: identity scales, offsets at the range bottoms.
    const Transform same = levelsFor(1, 100, &flatZero);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(same.scale[c], 1.0f);
        EXPECT_EQ(same.offset[c], 0.0f);
    }

    // Gains of the levels modes: 1/3 at level 0, 1 at 50, 3 at 100, around the channel's middle.
    const Transform g0 = levelsFor(7, 0, nullptr), g50 = levelsFor(7, 50, nullptr),
                    g100 = levelsFor(7, 100, nullptr);
    EXPECT_NEAR(g0.scale[0] * 3.0f, g50.scale[0], 1e-5);
    EXPECT_NEAR(g100.scale[0], 3.0f * g50.scale[0], 1e-5);
    EXPECT_NEAR(127.5f * g100.scale[0] + g100.offset[0], 127.5f, 1e-3);
}

} // namespace
