// The viewers' renderer: draws a part of a planar image into a 32-bit RGB QImage at any zoom, in any
// view mode, with an optional alternative image inside a rectangle (blended through a mask image when one
// is set) and an optional alpha plane over the theme's background. Sampling is nearest-neighbour with an
// integer error term, so no floating-point coordinate ever drifts; rows are packed four pixels at a time.
#pragma once

#include <QRect>
#include <QRectF>

#include <cstdint>

class GrowingMemoryStack;
class Image;
class ImageWithLevels;
class QImage;

class AbstractDrawer {
public:
    virtual ~AbstractDrawer() = default;
    // Renders `area` of the source (in source pixels) at `zoom` into `target` (Format_RGB32, the area's
    // size in screen pixels); every row of the target is written. Target pixels outside the scaled image,
    // and all of them when there is nothing to draw (no samples, a zoom or area that is not a finite,
    // drawable size), show the theme's background level.
    virtual void draw(QImage* target, const QRectF& area, double zoom) = 0;
    // One source pixel as the user sees it (alternative image and mask applied), with the depth kind of
    // the image the values came from; zeros for a position outside the source.
    virtual void pixelValuesAt(int col, int row, float& r, float& g, float& b, float& a, int& depthKind) = 0;
};

class BresenhamDrawer : public AbstractDrawer {
public:
    // With a null stack the drawer makes and owns one.
    BresenhamDrawer(const Image* source, GrowingMemoryStack* stack);
    ~BresenhamDrawer() override;
    BresenhamDrawer(const BresenhamDrawer&) = delete;
    BresenhamDrawer& operator=(const BresenhamDrawer&) = delete;

    void draw(QImage* target, const QRectF& area, double zoom) override;
    void pixelValuesAt(int col, int row, float& r, float& g, float& b, float& a, int& depthKind) override;

    // Set directly by the owning view; none of the images is owned.
    const Image* source;
    const Image* altImage = nullptr;
    const ImageWithLevels* levelsImage = nullptr;
    const ImageWithLevels* altLevelsImage = nullptr;
    const Image* overlay = nullptr;
    QRect overlayRect;
    QRect altRect;
    int mode = 0;
    int variant = 0;
    uint32_t altSignature = 0;
    float scale[3] = {1.0f, 1.0f, 1.0f};
    float offset[3] = {0.0f, 0.0f, 0.0f};
    bool useAlt = true;
    GrowingMemoryStack* memoryStack;
    bool ownsMemoryStack;
};

// Packs `count` pixels (a multiple of 4 is packed, the rest is the caller's) of three float planes into
// 0xFFRRGGBB words (the toolkit's 32-bit RGB format): q = p * scale + offset, blended with `background` by
// alpha / 255 when `alpha` is given, clamped to 0..255 and rounded to nearest with ties to even. No alignment
// is needed. The vector and the plain path give the same words.
void packPlanesToRgb32(const float* p1, const float* p2, const float* p3, const float* alpha, uint32_t* out,
                       float scale, float offset, float background, int64_t count);
// The plain path alone, for comparison and for the last pixels of a row: it packs all `count` pixels by the
// same formulas.
void packPlanesToRgb32Plain(const float* p1, const float* p2, const float* p3, const float* alpha,
                            uint32_t* out, float scale, float offset, float background, int64_t count);
