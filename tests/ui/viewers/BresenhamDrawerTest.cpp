// The renderer against a deliberately plain per-pixel reference (source position by integer division, one
// formula per pixel), on every depth kind and mode, at magnifying and reducing zooms, with alpha, mono
// sources and the alternative image with and without a mask; the vector packer against the plain one; and
// the values the user reads under the cursor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QStyle>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "VectorLevels.h"
#include "app/AppContext.h"
#include "core/MemoryStack.h"
#include "image/Image.h"
#include "ui/viewers/BresenhamDrawer.h"
#include "ui/viewers/ImageWithLevels.h"
#include "ui/viewers/ViewerModes.h"
#include "ui/widgets/ApplicationStylist.h"
#include "ui/widgets/DPICapable.h"

#include "../widgets/ScopedStylist.h"

namespace {

// Used as a float sample and as a zoom and area coordinate in the bad-input cases.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Random samples in every plane; float images get values outside 0..255 and one NaN, 16-bit ones reach
// 65535.
void fillRandom(Image& image, int64_t width, int64_t height, int32_t depth, bool mono, bool alpha,
                uint32_t seed) {
    image.allocate(width, height, depth, mono, alpha);
    std::mt19937 rng(seed);
    // Plane 3 holds alpha, so four planes are filled only for images with alpha.
    const int planeCount = alpha ? 4 : 3;
    for (int k = 0; k < planeCount; ++k) {
        // A mono image gets samples in plane 0 only; planes 1 and 2 are not written here.
        if (k > 0 && k < 3 && mono) continue;
        for (int64_t i = 0; i < width * height; ++i) {
            // One draw per sample, so the same seed gives the same image every run.
            const uint32_t x = rng();
            if (depth == kDepth8u)
                static_cast<uint8_t*>(image.planes[k])[i] = static_cast<uint8_t>(x);
            else if (depth == kDepth16u)
                static_cast<uint16_t*>(image.planes[k])[i] = x % 7 == 0 ? 65535 : static_cast<uint16_t>(x);
            else
                static_cast<float*>(image.planes[k])[i] = static_cast<float>(x % 3000) * 0.1f - 20.0f;
        }
        // Index width + 1 is the pixel at (1, 1), which gets a NaN in every float plane filled.
        if (depth == kDepth32f) static_cast<float*>(image.planes[k])[width + 1] = kNaN;
    }
    // The signature is computed after all samples are written, so it covers the final contents.
    image.updateSignature();
}

// Returns a sample as the reference works with it: 8-bit as 0 to 255, 16-bit scaled by
// kSample16ToFloat, float as stored. Rows are width samples apart.
float sampleAt(const Image* image, int plane, int64_t x, int64_t y) {
    const int64_t i = y * image->width + x;
    switch (image->depthKind) {
    case kDepth8u:
        return static_cast<const uint8_t*>(image->planes[plane])[i];
    case kDepth16u:
        return static_cast<const uint16_t*>(image->planes[plane])[i] * kSample16ToFloat;
    default:
        return static_cast<const float*>(image->planes[plane])[i];
    }
}

// Clamps to 0 to 255 and rounds with nearbyint, which in the default rounding mode sends ties to
// the even neighbour: 2.5 gives 2, 3.5 gives 4.
uint32_t toByte(float x) {
    x = x > 0.0f ? x : 0.0f; // NaN -> 0
    x = x < 255.0f ? x : 255.0f;
    return static_cast<uint32_t>(std::nearbyint(x));
}

// The renderer's output for one target pixel, written out plainly.
uint32_t referencePixel(const BresenhamDrawer& d, int64_t sx, int64_t sy, float background) {
    const Image* src = d.source;
    // Which image each value comes from, and the blend towards the alternative image.
    QRect region = d.altRect;
    const bool masked = d.overlay != nullptr;
    if (masked) region &= d.overlayRect;
    // useAlt must be set and an alternative image present; otherwise the weight stays 0 and every
    // value comes from the source.
    const bool inAlt = d.useAlt && d.altImage && region.contains(int(sx), int(sy));
    // m is the blend weight from 0 to 255. It is read from the mask at the pixel's offset inside
    // overlayRect, or is 255, the alternative image outright, when there is no mask.
    const float m = !inAlt   ? 0.0f
                    : masked ? sampleAt(d.overlay, 0, sx - d.overlayRect.left(), sy - d.overlayRect.top())
                             : 255.0f;
    // Offsets into the alternative image, which sits at altRect's top-left corner.
    const int64_t ax = sx - d.altRect.left(), ay = sy - d.altRect.top();
    // The alternative value is passed as a callable so the alternative image is read only inside
    // the region, where ax and ay are in range. With m = 128, s = 100 and a = 201 the result is
    // (100 · 127 + 201 · 128) / 255 ≈ 150.7.
    auto mixed = [&](float s, auto altValue) {
        if (!inAlt) return s;
        const float a = altValue();
        return masked ? (s * (255.0f - m) + a * m) * 0.003921569f : a;
    };
    auto plane = [&](int k) {
        return mixed(sampleAt(src, k, sx, sy), [&] { return sampleAt(d.altImage, k, ax, ay); });
    };
    // An absent levels image on either side reads 127.
    auto levelsValue = [&](int k) {
        const float s = d.levelsImage ? sampleAt(d.levelsImage, k, sx, sy) : 127.0f;
        return mixed(s, [&] { return d.altLevelsImage ? sampleAt(d.altLevelsImage, k, ax, ay) : 127.0f; });
    };

    const int mode = d.mode;
    float c[3];
    // Colour mode 0 applies scale[0] and offset[0] to each plane. Every other case derives one
    // value v and spreads it over the three channels with per-channel scale and offset.
    if (mode == 0 && !src->mono) {
        for (int k = 0; k < 3; ++k) c[k] = plane(k) * d.scale[0] + d.offset[0];
    } else {
        float v;
        // Modes 4 to 6 on colour sources use Y = 0.2989R + 0.5866G + 0.1145B, or the scaled
        // differences R − Y and B − Y.
        if (mode >= 4 && mode <= 6 && !src->mono) {
            const float r = plane(0), g = plane(1), b = plane(2);
            const float y = (0.2989f * r + 0.5866f * g) + 0.1145f * b;
            v = mode == 4 ? y : mode == 5 ? (r - y) * 0.71316504f : (b - y) * 0.56465274f;
        } else if ((mode >= 7 && mode <= 9) || mode >= 16 || (mode >= 10 && !src->mono)) {
            v = levelsValue((mode - 7) % 3);
        } else {
            // Modes 0 and 1 read plane 0, mode 2 plane 1 and any other mode plane 2. Mono sources
            // in modes 0 and 4 to 6 also end up here.
            v = plane(mode == 0 || mode == 1 ? 0 : mode == 2 ? 1 : 2);
        }
        for (int k = 0; k < 3; ++k) c[k] = v * d.scale[k] + d.offset[k];
    }
    // Channels blend toward the background by alpha / 255. Alpha itself is mixed like the colour
    // planes, and an alternative image without alpha counts as opaque.
    if (src->hasAlpha()) {
        const float alpha = mixed(sampleAt(src, 3, sx, sy), [&] {
            return d.altImage->hasAlpha() ? sampleAt(d.altImage, 3, ax, ay) : 255.0f;
        });
        const float w = alpha * 0.003921569f;
        for (float& x : c) x = x * w + background * (1.0f - w);
    }
    // Packs as 0xffRRGGBB, the word layout of QImage::Format_RGB32.
    return 0xff000000u | (toByte(c[0]) << 16) | (toByte(c[1]) << 8) | toByte(c[2]);
}

// Compares a drawing with the reference; the first difference is reported with its place.
void expectMatchesReference(const BresenhamDrawer& d, const QImage& target, const QRectF& area, double zoom,
                            float background, const std::string& what) {
    // SW and SH are the scaled image's size in target pixels; for W = 53 at zoom 1/3,
    // llround(17.67) gives 18.
    const int64_t W = d.source->width, H = d.source->height;
    const int64_t SW = std::llround(W * zoom), SH = std::llround(H * zoom);
    // x0 and y0 are the area's origin times the zoom, rounded half up, giving the first target
    // pixel's place in the scaled image; for the middle area at zoom 2, floor(15.9 · 2 + 0.5) =
    // 32.
    const int64_t x0 = static_cast<int64_t>(std::floor(zoom * area.x() + 0.5));
    const int64_t y0 = static_cast<int64_t>(std::floor(zoom * area.y() + 0.5));
    // Target pixels outside the scaled image must hold the background, the same byte in all three
    // channels.
    const uint32_t backgroundWord = 0xff000000u | toByte(background) * 0x010101u;
    for (int j = 0; j < target.height(); ++j) {
        const auto* line = reinterpret_cast<const uint32_t*>(target.constScanLine(j));
        for (int i = 0; i < target.width(); ++i) {
            const int64_t x = x0 + i, y = y0 + j;
            const bool inside = x >= 0 && x < SW && y >= 0 && y < SH;
            const uint32_t expected =
                inside ? referencePixel(d, x * W / SW, y * H / SH, background) : backgroundWord;
            if (line[i] != expected) {
                ADD_FAILURE() << what << ": target (" << i << ", " << j << ") is " << std::hex << line[i]
                              << ", expected " << expected;
                // Only the first mismatch is reported, so one wrong mode gives one message rather
                // than one per pixel.
                return;
            }
        }
    }
}

// One source configuration: the source's depth, colour or mono, and alpha, the kind and depth of
// the alternative image, and which area is exposed.
struct Scene {
    const char* what;
    int32_t depth;
    bool mono;
    bool alpha;
    int alt; // 0 none, 1 alternative image, 2 alternative image through a mask
    // Also the depth of the alternative levels image; it has no effect when alt is 0.
    int32_t altDepth;
    bool overhang; // the exposed area reaches past the image on every side
};

// Every mode at zooms 1, 2, 1/3, 0.05 and 8, on the vector and the plain path, pixel for pixel.
TEST(BresenhamDrawer, MatchesThePlainReference) {
    // The width and height are odd, so zooms such as 1/3 do not divide them evenly.
    constexpr int64_t W = 53, H = 41;
    const Scene scenes[] = {
        {"8-bit", kDepth8u, false, false, 0, kDepth8u, false},
        {"16-bit", kDepth16u, false, false, 0, kDepth8u, false},
        {"float", kDepth32f, false, false, 0, kDepth8u, false},
        {"8-bit mono", kDepth8u, true, false, 0, kDepth8u, false},
        {"16-bit alpha", kDepth16u, false, true, 0, kDepth8u, false},
        {"8-bit, float alternative", kDepth8u, false, false, 1, kDepth32f, false},
        {"float alpha, masked 8-bit alternative", kDepth32f, false, true, 2, kDepth8u, false},
        {"16-bit mono, masked 16-bit alternative", kDepth16u, true, false, 2, kDepth16u, false},
        {"8-bit alpha, overhanging area", kDepth8u, false, true, 1, kDepth16u, true},
    };
    const double zooms[] = {1.0, 2.0, 1.0 / 3.0, 0.05, 8.0};
    // One stack serves every draw; pushCount is checked after each draw, so every draw must give
    // back all it pushed.
    GrowingMemoryStack stack;
    // Each image takes the next seed, so the images differ from one another but repeat exactly
    // from run to run.
    uint32_t seed = 1;
    for (const Scene& scene : scenes) {
        Image source, alt, mask;
        ImageWithLevels levels, altLevels;
        fillRandom(source, W, H, scene.depth, scene.mono, scene.alpha, seed++);
        // The levels image matches the source's size and depth but is always colour and has no
        // alpha.
        fillRandom(levels, W, H, scene.depth, false, false, seed++);
        BresenhamDrawer drawer(&source, &stack);
        drawer.levelsImage = &levels;
        if (scene.alt) {
            // The alternative image lies wholly inside the 53 × 41 source.
            drawer.altRect = QRect(12, 9, 25, 20);
            // The alternative image gets alpha only with an alpha source and a depth other than
            // 16-bit. The overhanging scene's 16-bit alternative therefore takes the reference's
            // opaque fallback.
            fillRandom(alt, 25, 20, scene.altDepth, false, scene.alpha && scene.altDepth != kDepth16u,
                       seed++);
            fillRandom(altLevels, 25, 20, scene.altDepth, false, false, seed++);
            drawer.altImage = &alt;
            drawer.altLevelsImage = &altLevels;
        }
        if (scene.alt == 2) {
            // The mask rectangle reaches above altRect and past its right edge, so only the
            // overlap is blended; see referencePixel.
            drawer.overlayRect = QRect(15, 7, 30, 18);
            fillRandom(mask, 30, 18, kDepth8u, true, false, seed++);
            drawer.overlay = &mask;
        }
        // The overhanging area runs from −3.3 to 57.7 across and −2 to 44 down, past all four
        // edges of the 53 × 41 source. The other area covers the middle, from 15.9 to 47.7 across.
        const QRectF area = scene.overhang ? QRectF(-3.3, -2.0, W + 8.0, H + 5.0)
                                           : QRectF(W * 0.3, H * 0.25, W * 0.6, H * 0.7);
        for (double zoom : zooms) {
            // The target has the area's size at this zoom and is at least one pixel each way; at
            // zoom 0.05 the middle area of 31.8 × 28.7 gives 2 × 1.
            QImage target(std::max(1, int(std::lround(area.width() * zoom))),
                          std::max(1, int(std::lround(area.height() * zoom))), QImage::Format_RGB32);
            for (int mode = 0; mode < kViewerModeCount; ++mode) {
                drawer.mode = mode;
                // Scale and offset come from computeDrawerLevels for each mode, so the test covers
                // whatever levels it yields rather than fixed ones.
                computeDrawerLevels(mode, 37, &source, &levels, drawer.scale, drawer.offset);
                for (VectorLevel level : {VectorLevel::Plain, VectorLevel::SSE2}) {
                    VectorLevelScope path(level);
                    // The fill's top byte is not ff, while every expected word has ff there. Any
                    // pixel the drawer leaves unwritten therefore fails the comparison.
                    target.fill(0xdeadbeef);
                    drawer.draw(&target, area, zoom);
                    const std::string what = std::string(scene.what) + ", zoom " + std::to_string(zoom) +
                                             ", mode " + std::to_string(mode) + ", " + vectorLevelName(level);
                    expectMatchesReference(drawer, target, area, zoom, 255.0f, what);
                    // The draw must pop everything it pushed, on both paths.
                    ASSERT_EQ(stack.pushCount, 0) << what;
                    // The whole test stops at the first failure, so later zooms and modes do not
                    // pile up reports.
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// Absent planes read 127; alpha 0 shows the theme's background (255, or 89 in the reduced theme); bad
// targets, zooms and areas never crash and leave the background.
TEST(BresenhamDrawer, AbsentPlanesBackgroundAndBadInput) {
    Image source;
    // Every pixel has colour 200 and alpha 0, so it is fully transparent and may show only the
    // background.
    source.allocate(4, 2, kDepth8u, false, true);
    for (int k = 0; k < 4; ++k) std::memset(source.planes[k], k == 3 ? 0 : 200, 8);
    Image noAlpha;
    fillRandom(noAlpha, 4, 2, kDepth8u, false, false, 7);
    // No memory stack is given here, and the draws below must still produce pixels.
    BresenhamDrawer drawer(&noAlpha, nullptr);
    QImage target(4, 2, QImage::Format_RGB32);
    auto pixel = [&](int x, int y) { return reinterpret_cast<const uint32_t*>(target.constScanLine(y))[x]; };

    drawer.mode = 12; // a levels mode without a levels image: 127 through the identity
    drawer.draw(&target, QRectF(0, 0, 4, 2), 1.0);
    // 127 in every channel packs as 0xff7f7f7f.
    EXPECT_EQ(pixel(3, 1), 0xff7f7f7fu);

    drawer.source = &source;
    drawer.mode = 0;
    drawer.draw(&target, QRectF(0, 0, 4, 2), 1.0);
    // Alpha 0 leaves the background of 255 in every channel.
    EXPECT_EQ(pixel(1, 1), 0xffffffffu);
    {
        // The reduced theme, as the editor installs it.
        ScopedStylist scoped;
        DPICapableWidget<QWidget, QWidget*> dpiSource{nullptr};
        // The background follows the installed theme; under the reduced one it is 89, which is
        // 0x59 in each channel.
        scoped.stylist->setReducedBrightnessTheme(0.2f, &dpiSource);
        drawer.draw(&target, QRectF(0, 0, 4, 2), 1.0);
        EXPECT_EQ(pixel(2, 0), 0xff595959u);
    }

    drawer.source = &noAlpha;
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        QRectF area;
        double zoom;
    } const cases[] = {
        {"zoom 0", QRectF(0, 0, 4, 2), 0.0},
        {"negative zoom", QRectF(0, 0, 4, 2), -2.0},
        {"NaN zoom", QRectF(0, 0, 4, 2), double(kNaN)},
        {"infinite zoom", QRectF(0, 0, 4, 2), inf},
        {"huge zoom", QRectF(0, 0, 4, 2), 1e300},
        {"area far away", QRectF(1e18, -1e18, 4, 2), 1.0},
        {"NaN area", QRectF(double(kNaN), 0, 4, 2), 1.0},
        {"tiny zoom", QRectF(0, 0, 4, 2), 0.01},
    };
    // The target is zeroed first, so the white at both corners was written by this draw and is not
    // left over.
    for (const Case& c : cases) {
        target.fill(0u);
        drawer.draw(&target, c.area, c.zoom);
        EXPECT_EQ(pixel(0, 0), 0xffffffffu) << c.what;
        EXPECT_EQ(pixel(3, 1), 0xffffffffu) << c.what;
    }

    // Images that cannot be read where they are said to lie are left out, never read past their end.
    ImageWithLevels smallLevels;
    // Each of these is too small for the place it is said to cover. The 2 × 2 levels image sits
    // against a 4 × 2 source, and the 2 × 1 alternative image is given a 100 × 100 altRect. The
    // overlay has no pixels at all.
    fillRandom(smallLevels, 2, 2, kDepth8u, false, false, 9);
    Image smallAlt, emptyImage;
    fillRandom(smallAlt, 2, 1, kDepth8u, false, false, 10);
    drawer.levelsImage = &smallLevels;
    drawer.altImage = &smallAlt;
    drawer.altRect = QRect(-5, -5, 100, 100);
    drawer.overlay = &emptyImage;
    // Mode 0 reads the source, mode 7 levels plane 0 and mode 18 levels plane (18 − 7) % 3 = 2. No
    // result is checked; these draws only have to complete.
    for (int mode : {0, 7, 18}) {
        drawer.mode = mode;
        drawer.draw(&target, QRectF(-1, -1, 4, 2), 1.0);
    }
    // A null image, an indexed 8-bit target and a null pointer must each be accepted by draw.
    QImage nullTarget, narrowTarget(3, 3, QImage::Format_Indexed8);
    drawer.draw(&nullTarget, QRectF(0, 0, 4, 2), 1.0);
    drawer.draw(&narrowTarget, QRectF(0, 0, 4, 2), 1.0);
    drawer.draw(nullptr, QRectF(0, 0, 4, 2), 1.0);
    // Without a source, the target still receives the background.
    drawer.source = nullptr;
    drawer.draw(&target, QRectF(0, 0, 4, 2), 1.0);
    EXPECT_EQ(pixel(1, 1), 0xffffffffu);
}

// The vector packer gives the plain one's words, on rows of every remainder and on extreme values (ties,
// beyond the range, infinities, NaN), and writes nothing past the whole groups of four.
TEST(BresenhamDrawer, VectorPackerEqualsPlain) {
    // The comparison means something only when the vector path is available.
    ASSERT_TRUE(useSSE2());
    const float inf = std::numeric_limits<float>::infinity();
    // The values include ties on both sides of an integer, values just beyond 0 and 255, huge
    // finite values, both infinities and NaN.
    const float extremes[] = {0.5f,  1.5f,   2.5f, 254.5f, 255.5f, -0.5f,
                              1e30f, -1e30f, inf,  -inf,   kNaN,   300.0f};
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> value(-40.0f, 300.0f);
    // These counts hit each remainder modulo four several times, plus longer rows of 13 and 67.
    for (int count : {1, 2, 3, 4, 5, 6, 7, 8, 13, 67}) {
        for (bool withAlpha : {false, true}) {
            std::vector<float> p[4];
            for (auto& row : p) {
                row.resize(count);
                // About one value in four is an extreme; the rest spread from −40 to 300.
                for (float& x : row) x = rng() % 4 == 0 ? extremes[rng() % std::size(extremes)] : value(rng);
            }
            // Scale and offset switch between the identity and a slight stretch with −0.5 offset,
            // which moves where the ties fall.
            const float scale = rng() % 2 ? 1.0f : 1.0039216f, offset = rng() % 2 ? 0.0f : -0.5f;
            const float* alpha = withAlpha ? p[3].data() : nullptr;
            // Both buffers have one extra word and are pre-filled, so writes past the row show up.
            std::vector<uint32_t> plain(count + 1, 0xabcdef01u), vector(count + 1, 0xabcdef01u);
            packPlanesToRgb32Plain(p[0].data(), p[1].data(), p[2].data(), alpha, plain.data(), scale, offset,
                                   89.0f, count);
            packPlanesToRgb32(p[0].data(), p[1].data(), p[2].data(), alpha, vector.data(), scale, offset,
                              89.0f, count);
            // whole is count rounded down to a multiple of four; for a count of 13 it is 12. Only
            // those words are compared. The vector packer must leave words 12 and 13 untouched.
            const int whole = count & ~3;
            for (int i = 0; i < whole; ++i)
                ASSERT_EQ(vector[i], plain[i])
                    << "count " << count << ", pixel " << i << ", alpha " << withAlpha;
            for (int i = whole; i <= count; ++i) ASSERT_EQ(vector[i], 0xabcdef01u) << "count " << count;
            // The plain packer must not write past count either.
            ASSERT_EQ(plain[count], 0xabcdef01u);
        }
    }
    // Ties go to the even neighbour; NaN packs as 0.
    const float r[4] = {0.5f, 1.5f, 2.5f, 254.5f}, g[4] = {255.5f, -0.5f, kNaN, 3.5f}, b[4] = {0, 0, 0, 0};
    uint32_t words[4];
    // r 0.5 gives 0 and g 255.5 clamps to 255 (0xff00ff00). r 1.5 gives 2 and g −0.5 gives 0. r
    // 2.5 gives 2 and the NaN in g gives 0. r 254.5 gives 254 (fe) and g 3.5 gives 4.
    packPlanesToRgb32(r, g, b, nullptr, words, 1.0f, 0.0f, 0.0f, 4);
    EXPECT_EQ(words[0], 0xff00ff00u);
    EXPECT_EQ(words[1], 0xff020000u);
    EXPECT_EQ(words[2], 0xff020000u);
    EXPECT_EQ(words[3], 0xfffe0400u);
}

// The values under the cursor: the source outside the alternative region; inside, a mask of 0 gives the
// source, 255 the alternative image, and between them a blend, rounded half up for 8-bit images.
TEST(BresenhamDrawer, PixelValuesFollowTheMask) {
    Image source, alt8, alt16, mask;
    source.allocate(6, 1, kDepth16u, false, false);
    for (int k = 0; k < 3; ++k)
        for (int x = 0; x < 6; ++x) static_cast<uint16_t*>(source.planes[k])[x] = 257 * 100; // 100.0
    alt8.allocate(4, 1, kDepth8u, false, false);
    alt16.allocate(4, 1, kDepth16u, false, false);
    for (int k = 0; k < 3; ++k) {
        // Both alternative images hold 201 in every plane; alt16 stores 257 · 201, so it reads as
        // 201 as well.
        std::memset(alt8.planes[k], 201, 4);
        for (int x = 0; x < 4; ++x) static_cast<uint16_t*>(alt16.planes[k])[x] = 257 * 201;
    }
    // A one-row mono mask with the weights 0, 128 and 255.
    mask.allocate(3, 1, kDepth8u, true, false);
    const uint8_t maskValues[3] = {0, 128, 255};
    std::memcpy(mask.planes[0], maskValues, 3);

    BresenhamDrawer drawer(&source, nullptr);
    // altRect covers columns 1 to 4 and the mask covers 2 to 4. Column 1 lies inside altRect but
    // outside the mask, and the case for it expects the source.
    drawer.altRect = QRect(1, 0, 4, 1);
    drawer.overlay = &mask;
    drawer.overlayRect = QRect(2, 0, 3, 1); // mask 0 at column 2, 128 at 3, 255 at 4
    struct Case {
        const char* what;
        const Image* alt;
        bool useAlt;
        int col;
        float value;
        int depth;
    } const cases[] = {
        {"left of the region", &alt8, true, 0, 100.0f, kDepth16u},
        {"alternative, outside the mask", &alt8, true, 1, 100.0f, kDepth16u},
        {"mask 0", &alt8, true, 2, 100.0f, kDepth16u},
        {"mask 128, 8-bit", &alt8, true, 3, 151.0f, kDepth8u}, // 150.6
        {"mask 128, 16-bit", &alt16, true, 3, (128.0f * 201.0f + 127.0f * 100.0f) * 0.003921569f, kDepth16u},
        {"mask 255", &alt8, true, 4, 201.0f, kDepth8u},
        {"alternative switched off", &alt8, false, 4, 100.0f, kDepth16u},
        {"right of the region", &alt8, true, 5, 100.0f, kDepth16u},
    };
    // For mask 128 the blend is (100 · 127 + 201 · 128) / 255 ≈ 150.7. An 8-bit alternative
    // reports 151 and its own depth; a 16-bit one keeps the unrounded value. Wherever the mask
    // weight is above 0, the depth reported is the alternative image's.
    for (const Case& c : cases) {
        drawer.altImage = c.alt;
        drawer.useAlt = c.useAlt;
        float r, g, b, a;
        int depth = -1;
        // depth starts at −1, so a call that leaves it unset fails the depth check.
        drawer.pixelValuesAt(c.col, 0, r, g, b, a, depth);
        EXPECT_NEAR(r, c.value, 1e-3) << c.what;
        EXPECT_NEAR(b, c.value, 1e-3) << c.what;
        // Neither image has alpha, so a reads as fully opaque.
        EXPECT_NEAR(a, 255.0f, 1e-3) << c.what;
        EXPECT_EQ(depth, c.depth) << c.what;
    }
    float r, g, b, a;
    int depth;
    // Column 6 lies past the six-wide source, and r must come back as 0.
    drawer.pixelValuesAt(6, 0, r, g, b, a, depth); // outside the image
    EXPECT_EQ(r, 0.0f);
}

} // namespace
